// The render driver: the narrow interface through which the host adapter
// runs the selected effect of a node instance. Per exec of a node:
//   select_effect_i (any number of times) -> perform_effect_setup ->
//   perform_effect_start -> perform_effect_output_tile (once per tile, the
//   first with first_tile 1) -> perform_effect_finish.
// The render-state flag GLOBALS_IN_RENDER is set from set-up to finish.
//
// Principles shared by these functions:
// - They work on the current render state (current_globals) and on the
//   process-wide descriptors of the render (destination and temp rasters,
//   render geometry) that the host adapter fills before calling; they take
//   no record argument.
// - The evaluation itself belongs to the evaluator, which builds on this
//   library; the driver reaches it through the services record below, which
//   the evaluator installs (evaluator/driver_services.cpp). A step that needs
//   a service that is not installed reports it at level 8 and aborts with
//   code 1.
// - Misuse (no current render state, no selected genotype, an index outside
//   the genotype array, a genotype whose kernels no longer match its inputs)
//   is reported at level 8 and refused; nothing is read out of bounds.
// - Each step clears the parallel runner's forked flag on entry and on exit
//   (also when an abort unwinds through it), so that a run cut short by an
//   abort cannot leave the next run believing it is nested.
// - Main thread only; the evaluation they start runs on the runner's workers.
#pragma once

#include "language/genotype.h"

// --- What the driver needs of the evaluator --------------------------------

// Per-line output function of a pixel-loop run (the evaluator's
// pixel_loop_out_fun); the driver passes none.
typedef void (*driver_line_out_fun)(node *out, int32_t index);

// Each member stands for the evaluator function of the same name.
struct driver_services {
  // Lists the genotype's image nodes in evaluation order into the current
  // render state and sets GLOBALS_IMAGE_NODES_SET.
  void (*set_eval_image_nodes_array)(genotype *g);
  // Resolves pass-through arguments and folds constant subtrees.
  void (*set_genotype_pass_args_and_constant_values)(genotype *g);
  // Evaluates the image nodes whose planes do not hold their current value.
  void (*eval_all_image_nodes)(genotype *g);
  // Evaluates root over the region of the run; see evaluator/pixel_loop.h.
  void (*eval_node_tree_pixel_loop)(node *root, driver_line_out_fun out_fun, int cache_flag,
                                    int build);
  // Frees every temp plane of the current render state.
  void (*free_all_temp_images)();
  // Sets the static-noise frame offset from the frame number and the temp
  // image's pixel count.
  void (*set_static_frame_offset)();
  // The pixel loop's flags: cover the destination raster's crop rectangle;
  // cover only the crop rectangle of the temp raster.
  void (*set_rendering_to_dest_p)(int on);
  void (*set_crop_to_render_rect_p)(int on);
  // First byte of the host destination raster's pixels.
  void (*set_dest_buffer)(void *pixels);
  // 1 when the destination raster, the render geometry and the temp raster
  // descriptors are all set.
  int (*render_descriptors_present_p)();
  // 1 when the destination cannot take root's output (every row would be
  // refused), with the output's element count and alpha mode; may be null.
  int (*dest_output_refusal)(node *root, int *elnum, int *mode);
};

// The installed services; all members null until the evaluator installs
// them.
extern driver_services driver_svc;
// Replaces the installed services (a copy is kept) and returns the previous
// ones; tests install fakes this way.
driver_services install_driver_services(const driver_services &services);

// --- The steps -------------------------------------------------------------

// Makes genotype effect_i of the current render state the selected one, sets
// effect_n_inputs and effect_i, drops the image-node order and, with
// build_image_nodes non-zero, builds it again; then links every parameter to
// the node that reads it. An index from MAX_GLOBALS_EFFECTS on
// ("select_effect_i: %d > MAX_EFFECTS_PER_PLUGIN.") or below 0
// ("select_effect_i: %d < 0.") changes nothing; an empty entry ("select_effect_i:
// no effect at %d.") leaves the selection empty. All at level 8.
void select_effect_i(int effect_i, int build_image_nodes);

// Per-render preparation of the selected genotype: parameter values into
// their nodes, pass-through arguments and constant folding, the per-render
// time-variation flags; sets GLOBALS_IN_RENDER. Without a selected genotype
// it reports "perform_effect_setup: Globals->effect_genotype is NULL." at
// level 8 and does nothing.
void perform_effect_setup();

// Evaluates the image nodes of the selected genotype: 0, or -1 after a
// level-8 report when there is no selection, no image-node order or a
// render descriptor is missing (nothing is evaluated then).
int perform_effect_start();

// Evaluates the selected genotype into one tile of the host's output buffer.
// Returns 0, also after a user abort, which leaves the buffer untouched; -1
// when the destination cannot take the output (dest_output_refusal), reported
// at level 8 on the first tile only ("%s: an output of %d elements cannot be
// written with alpha mode %d.").
int perform_effect_output_tile(void *dest_pixels, int first_tile);

// Stores the parameters' current values as their previous values and clears
// GLOBALS_IN_RENDER. Returns 0.
int perform_effect_finish();
