// The evaluator's side of the render driver: the driver (language/driver.h)
// and the start-up tables (language/compile.h) live in the effect language,
// which cannot call the evaluator, so the evaluator fills their records with
// its own functions here. The host adapter calls
// install_evaluator_driver_services once at start-up, before the first
// effect is loaded.
#include "evaluator/driver_services.h"

#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/compile.h"
#include "language/driver.h"

namespace {

void set_rendering_to_dest(int on) { rendering_to_dest_p = on ? 1 : 0; }
void set_crop_to_render_rect(int on) { crop_to_render_rect_p = on ? 1 : 0; }
void set_dest_pixels(void *pixels) { dest_buffer = static_cast<uint8_t *>(pixels); }

// The host adapter fills the destination and temp raster descriptors and
// the render geometry before a render and zeroes them after one; a render
// without a box in either raster has not been set up.
int descriptors_present() {
  return dest_raster_info && temp_raster_info && render_info && dest_raster_info->width > 0 &&
         dest_raster_info->height > 0 && temp_raster_info->width > 0 &&
         temp_raster_info->height > 0;
}

}  // namespace

void install_evaluator_driver_services() {
  driver_services s = {};
  s.set_eval_image_nodes_array = set_eval_image_nodes_array;
  s.set_genotype_pass_args_and_constant_values = set_genotype_pass_args_and_constant_values;
  s.eval_all_image_nodes = eval_all_image_nodes;
  s.eval_node_tree_pixel_loop = eval_node_tree_pixel_loop;
  s.free_all_temp_images = free_all_temp_images;
  s.set_static_frame_offset = set_static_frame_offset;
  s.set_rendering_to_dest_p = set_rendering_to_dest;
  s.set_crop_to_render_rect_p = set_crop_to_render_rect;
  s.set_dest_buffer = set_dest_pixels;
  s.render_descriptors_present_p = descriptors_present;
  s.dest_output_refusal = dest_output_refusal;
  install_driver_services(s);

  table_builders.def_all_node_funs = def_all_node_funs;
  table_builders.clear_temp_image_array = clear_temp_image_array;
}
