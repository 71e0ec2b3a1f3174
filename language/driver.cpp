// The render driver: selection, set-up, start, output tile and finish of the
// selected effect, over the evaluator's services.
#include "language/driver.h"

#include "language/const_flags.h"
#include "language/elnum_ctx.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

driver_services driver_svc = {};

driver_services install_driver_services(const driver_services &services) {
  driver_services previous = driver_svc;
  // The caller can pass the returned copy back in to restore the earlier services.
  driver_svc = services;
  return previous;
}

namespace {

// Clears the runner's forked flag now and again when the step ends, also
// when an abort unwinds through it.
class forked_flag_clear {
 public:
  forked_flag_clear() { mp_forked_flag = 0; }
  ~forked_flag_clear() { mp_forked_flag = 0; }
  forked_flag_clear(const forked_flag_clear &) = delete;
  forked_flag_clear &operator=(const forked_flag_clear &) = delete;
};

// Refuses a step whose service is missing.
template <class F>
F need(F service, const char *step, const char *name) {
  if (!service) {
    Q_error(8, "%s: the evaluator's %s is not installed.", step, name);
    abort_to_top_level_cxx(1);
  }
  return service;
}
// Turns the member's name into text, so the report names exactly the service that is missing.
#define NEED(step, member) need(driver_svc.member, step, #member)

}  // namespace

void select_effect_i(int i, int build) {
  Globals *gl = current_globals;
  if (!gl) {
    Q_error(8, "select_effect_i: no render state is current.");
    return;
  }
  // Both range checks come before anything is written, so a refused index leaves the previous
  // selection in force.
  if (i > MAX_GLOBALS_EFFECTS - 1) {
    Q_error(8, "select_effect_i: %d > MAX_EFFECTS_PER_PLUGIN.", i);
    return;
  }
  if (i < 0) {
    Q_error(8, "select_effect_i: %d < 0.", i);
    return;
  }
  genotype *g = gl->genotypes[i];
  // Stored before the null test, so an empty entry also drops the old selection and the set-up,
  // start and tile steps then refuse to run; effect_i and effect_n_inputs keep their former
  // values.
  gl->effect_genotype = g;
  if (!g) {
    // The image-node order belongs to the previous selection.
    gl->flags &= (uint8_t)~GLOBALS_IMAGE_NODES_SET;
    Q_error(8, "select_effect_i: no effect at %d.", i);
    return;
  }
  gl->effect_n_inputs = g->n_inputs;
  gl->effect_i = (int16_t)i;
  // The old order lists another selection's nodes. With build 0 the flag stays clear, and
  // perform_effect_start refuses until a selection builds the order.
  gl->flags &= (uint8_t)~GLOBALS_IMAGE_NODES_SET;
  if (build) NEED("select_effect_i", set_eval_image_nodes_array)(g);
  set_param_node_ptrs(g);
}

void perform_effect_setup() {
  forked_flag_clear forked;
  Globals *gl = current_globals;
  genotype *g = gl ? gl->effect_genotype : nullptr;
  if (!g) {
    Q_error(8, "perform_effect_setup: Globals->effect_genotype is NULL.");
    return;
  }
  // Fetched before any work, so a missing service aborts while the nodes are still unchanged.
  auto fold = NEED("perform_effect_setup", set_genotype_pass_args_and_constant_values);
  check_genotype_binding_valid(g);
  // Values must be in the nodes before folding, which computes constant subtrees from them.
  all_nodes_get_param_vals(g);
  fold(g);
  set_genotype_time_vary_flags(g, 0);
  // Set last, so an abort in an earlier step does not mark the render as begun.
  gl->flags |= GLOBALS_IN_RENDER;
}

int perform_effect_start() {
  forked_flag_clear forked;
  Globals *gl = current_globals;
  genotype *g = gl ? gl->effect_genotype : nullptr;
  if (!g) {
    Q_error(8, "perform_effect: Globals->effect_genotype is NULL.");
    return -1;
  }
  if (!(gl->flags & GLOBALS_IMAGE_NODES_SET)) {
    Q_error(8, "perform_effect: eval_image_nodes has not been set.");
    return -1;
  }
  // All four are looked up before the first is called, so a missing one cannot leave the
  // evaluation half started.
  auto present = NEED("perform_effect_start", render_descriptors_present_p);
  auto set_offset = NEED("perform_effect_start", set_static_frame_offset);
  auto set_to_dest = NEED("perform_effect_start", set_rendering_to_dest_p);
  auto eval_images = NEED("perform_effect_start", eval_all_image_nodes);
  if (!present()) {
    Q_error(8,
            "perform_effect: doing nothing, dest_raster_info or render_info or temp_raster_info "
            "is null.");
    return -1;
  }
  check_genotype_binding_valid(g);
  // Comes after the descriptor check because the offset depends on the temp image's pixel count.
  set_offset();
  // Image nodes render into temp planes; the flag may still be 1 from an output tile of an earlier
  // render.
  set_to_dest(0);
  eval_images(g);
  return 0;
}

int perform_effect_output_tile(void *dest_pixels, int first_tile) {
  // A user abort counts as success here and is tested before the selection or any service is
  // looked at.
  if (abort_requested_p()) return 0;
  forked_flag_clear forked;
  Globals *gl = current_globals;
  genotype *g = gl ? gl->effect_genotype : nullptr;
  // nodes[0] is the root evaluated below, so at least one node must exist.
  if (!g || g->n_nodes < 1 || !g->nodes) {
    Q_error(8, "perform_effect_output_tile: Globals->effect_genotype is NULL.");
    return -1;
  }
  auto set_buffer = NEED("perform_effect_output_tile", set_dest_buffer);
  auto set_crop = NEED("perform_effect_output_tile", set_crop_to_render_rect_p);
  auto set_to_dest = NEED("perform_effect_output_tile", set_rendering_to_dest_p);
  auto loop = NEED("perform_effect_output_tile", eval_node_tree_pixel_loop);
  check_genotype_binding_valid(g);
  // An output the destination refuses would leave every pixel unwritten:
  // the render fails, reported once, on its first tile.
  int elnum = 0, mode = 0;
  // This service is optional: when it is null the check is skipped instead of aborting. Later
  // tiles of a refused output also return -1, but silently.
  if (driver_svc.dest_output_refusal && driver_svc.dest_output_refusal(&g->nodes[0], &elnum, &mode)) {
    if (first_tile)
      Q_error(8, "%s: an output of %d elements cannot be written with alpha mode %d.", g->name.c_str(), elnum,
              mode);
    return -1;
  }
  // The buffer and both region flags must be in place before the loop, which works from them.
  set_buffer(dest_pixels);
  set_crop(1);
  set_to_dest(1);
  // first_tile is passed as the loop's build argument, so it is non-zero for the first tile and 0
  // for the rest.
  loop(&g->nodes[0], nullptr, 0, first_tile);
  return 0;
}

int perform_effect_finish() {
  forked_flag_clear forked;
  Globals *gl = current_globals;
  // Unlike the other steps, finishing without a render state is neither reported nor a failure.
  if (!gl) return 0;
  // Done after the render because set-up compares current values with the previous ones; storing
  // them earlier would hide the changes.
  if (gl->effect_genotype) all_params_set_prev_values(gl->effect_genotype);
  gl->flags &= (uint8_t)~GLOBALS_IN_RENDER;
  return 0;
}
