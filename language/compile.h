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

// --- Start-up tables ---------------------------------------------------------

// Builders of tables that live in later subsystems (the node-function
// catalogue, the effect routines' noise weights, the evaluator's temp image
// array); each member stands for the function of the same name. The
// evaluator installs the catalogue and the temp image array
// (evaluator/driver_services.cpp), the start-up wiring the noise weights.
struct start_up_table_builders {
  void (*fill_dist_weight_table)();
  void (*def_all_node_funs)();
  void (*clear_temp_image_array)();
};
extern start_up_table_builders table_builders;

// Builds every process-wide table, in this order: the fixed-point sine,
// square-root and arctangent tables, the noise distance weights, the random
// table, the float maths tables, the node-function table, a clear temp image
// array; then seeds the random generator from the time in seconds, installs
// the compile sequence and the "#ref" reader into the reader, and sets
// tables_initialized_p. Each call rebuilds them all. A builder that is not
// installed is reported ("init_tables_and_globals: %s is not installed.") at
// level 8 and aborts with code 1, leaving tables_initialized_p as it was.
void init_tables_and_globals();

// Runs the passes again on a compiled genotype after its parameter values or
// its inputs' element counts changed: parameter values into nodes, argument
// pointers, the re-binding when the input counts differ (elnum_ctx.h), image
// counts and indices again when redo_images is non-zero, then the render
// driver's set-up on the selected genotype.
void recompile_genotype(genotype *g, int redo_images);
