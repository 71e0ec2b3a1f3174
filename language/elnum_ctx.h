// The element-count context of compilation: the element counts that input
// variables and output references have in the render in progress, the
// genotype's record of the counts it was bound for, and the re-binding when
// a render comes with other counts. Also the table of the four source
// images, and small queries about a genotype's inputs.
//
// Shared rules:
// - The counts belong to the render state (Globals) of the node instance
//   being worked on; the passes reach it through globals_or_defaults().
// - A genotype whose re-binding failed is marked (MORE_BINDING_INVALID): it
//   must not be rendered until a later re-binding succeeds. Every operation
//   here runs on the host's main thread, between renders.
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "language/globals.h"

// --- The render state as the compile passes see it ------------------------

constexpr int N_VARS = N_GLOBALS_VARS;  // input variables: x, y, xy, source images 1 to 4

// The counts the reader gives input and output-reference nodes, read from
// the render state the compiler works on (globals_or_defaults; the reader's
// element-count hook).
void compile_state_reader_elnums(uint8_t var_elnums[7], uint8_t *default_image_elnum);

// --- Source images --------------------------------------------------------

// The pixel sources of images 1 to 4 registered for the render in progress.
extern void *source_images[4];

// Registers source image number (1 to 4) with its element count. A number
// above 4 or a null image is reported and aborts; a number below 1 is
// reported and nothing is stored.
void init_source_image(void *image, int number, int elnum);
// var_elnums[number + 2] = elnum; a number outside 1 to 4 is reported and
// changes nothing.
void set_source_image_elnum(int number, int elnum);
// default_image_elnum = 4 when elnum is 4, else 3.
void set_default_image_elnum(int elnum);
// Reports "freeing source images." and frees the four sources (checked
// allocator), clearing them.
void free_source_images();

// --- The counts a genotype was bound for -------------------------------------

// Bit of genotype more_flags: the last re-binding failed, so some kernels do
// not match their arguments' element counts. Set and cleared only here.
constexpr uint8_t MORE_BINDING_INVALID = 0x80;

// Records the current counts as the ones g is bound for.
void update_genotype_source_elnums(genotype *g);
// Gives input and output-reference nodes their current counts and binds
// every function node again; the first node that fails, or null. Records
// nothing.
node *reset_genotype_elnums(genotype *g);
// Re-binds g when the current counts differ from those it was bound for, or
// when its last re-binding failed: new kernels, element counts, image counts
// and indices and, with with_temp_images, new temp planes (every cached image
// invalid). A failure is reported, marks g (MORE_BINDING_INVALID) and aborts
// with code 1, so that the render asking for it fails.
void maybe_update_genotype_elnums_1(genotype *g, int with_temp_images);
void maybe_update_genotype_elnums(genotype *g);                  // without temp planes
void maybe_update_genotype_elnums_and_temp_images(genotype *g);  // with temp planes
// 1 while g's kernels match its arguments (no failed re-binding pending).
int genotype_binding_valid_p(const genotype *g);
// The render driver's check before g is rendered: a genotype whose binding
// is invalid is reported ("%s: its kernels do not match the element counts of
// its inputs; not rendered.") at level 8 and aborts with code 1.
void check_genotype_binding_valid(const genotype *g);

// --- Queries --------------------------------------------------------------

// The highest source image number (1 to 4) an input node of g reads; 0 when
// none.
int genotype_max_image_number(const genotype *g);
// The input index (0 to 3) when g's root, followed through pass-through
// arguments, is a source image input; else -1.
int does_genotype_just_pass_input(const genotype *g);
// Whether the host may ignore the metadata of input i (see elnum_ctx.cpp).
int ignore_input_metadata_p(const genotype *g, int i);
