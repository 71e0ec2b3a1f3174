// The compile sequence: the passes that turn a genotype the reader has
// built (nodes resolved, ordered with every argument after its user, lines
// and argument pointers set) into one the evaluator can run, in this fixed
// order:
//   0. no node passes an argument through (pass_arg -1) until the render
//      set-up decides;
//   1. kernel binding (bind.h);
//   2. the input element counts it was bound for (elnum_ctx.h);
//   3. constant flags and `if` numbering (const_flags.h);
//   4. time-variation flags, compile-time run (const_flags.h);
//   5. the genotype becomes the current render state's selected effect;
//   6. image counts, reference counts and temp image indices (temp_index.h);
//   7. skip-pixel flags (source_area.h);
//   8. the inputs' source-area bit of more_flags (source_area.h).
// Binding reads the argument pointers; image counts read the element counts
// and the constant flags; reference counts read the `if` numbering and the
// time-variation flags; the skip-pixel pass reads the preserve flags of the
// index assignment and the time-variation flags.
//
// Main thread only: the passes share process-wide scratch.
#pragma once

#include "language/genotype.h"

// Runs the sequence on g; name is the effect name as written. 0, or -1
// after a report ("In %s: %s has an invalid combo of arg types." when a node
// cannot be bound; the temp-pool report when the image nodes need more
// planes than a pool holds); the reader then frees g.
int compile_genotype_passes(genotype *g, const char *name);
// Non-zero: every pass is followed by a listing of the genotype's nodes on
// the debug stream (print_dbg). 0 by default.
extern int compile_dump_p;

// Installs the sequence as the reader's compile step and the current render
// state's element counts as the reader's counts.
void install_compile_passes();
