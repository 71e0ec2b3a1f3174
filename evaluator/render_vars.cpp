// Saving and restoring the render context of one node instance, and the
// render geometry printer.
#include "evaluator/render_vars.h"

#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/elnum_ctx.h"
#include "runtime/abort.h"
#include "runtime/debug.h"
#include "runtime/errors.h"

// Both hooks are constant-initialized, so a hook installed during another file's static
// initialization is not overwritten later.
save_filter_render_state_fun save_filter_render_state_hook = nullptr;
restore_filter_render_state_fun restore_filter_render_state_hook = nullptr;

namespace {

// Copies one variable or array between the process-wide context and the
// block; the same list serves both directions, so no item can be saved
// without being restored.
template <typename T>
void move_var(T &global, T &saved, bool saving) {
  // T is deduced from both arguments, so a block field whose type differs from its variable does
  // not compile. Arrays are copied whole, and pointers are copied as pointers, without what they
  // point to.
  if (saving) memcpy(&saved, &global, sizeof(T));
  else memcpy(&global, &saved, sizeof(T));
}

// A new context variable needs a field in render_vars and one line here. The items are
// independent, so their order does not matter. n_pixels is not in the list, as it belongs to each
// thread.
void move_all(render_vars *v, bool saving) {
  move_var(input_raster_infos, v->input_raster_infos, saving);
  move_var(source_images, v->source_images, saving);
  move_var(eval_out_planes, v->eval_out_planes, saving);

  // Only the addresses of the alpha and z sources are kept, so those buffers must still exist when
  // a restored instance reads them.
  move_var(alpha_src_buffer, v->alpha_src_buffer, saving);
  move_var(alpha_src_rinfo, v->alpha_src_rinfo, saving);
  move_var(alpha_src_set_p, v->alpha_src_set_p, saving);
  move_var(alpha_src_fix_p, v->alpha_src_fix_p, saving);
  move_var(z_src_buffer, v->z_src_buffer, saving);
  move_var(z_src_set_p, v->z_src_set_p, saving);

  move_var(frame_number, v->frame_number, saving);
  move_var(total_frames, v->total_frames, saving);
  move_var(frame_time, v->frame_time, saving);
  move_var(total_time, v->total_time, saving);
  move_var(percent_time, v->percent_time, saving);
  move_var(frames_per_second, v->frames_per_second, saving);
  // The offset is stored as computed, so a restore does not need set_static_frame_offset to run
  // again.
  move_var(static_frame_offset, v->static_frame_offset, saving);

  // Derived values travel with the values they come from, such as temp_pixel_count with temp_width
  // and temp_height. Nothing is recomputed on restore, so dropping one of them would leave it at
  // another instance's value.
  move_var(temp_width, v->temp_width, saving);
  move_var(temp_height, v->temp_height, saving);
  move_var(temp_pixel_count, v->temp_pixel_count, saving);
  move_var(temp_x0_fix, v->temp_x0_fix, saving);
  move_var(temp_y0_fix, v->temp_y0_fix, saving);
  move_var(display_width, v->display_width, saving);
  move_var(display_height, v->display_height, saving);
  move_var(frame_width, v->frame_width, saving);
  move_var(frame_height, v->frame_height, saving);
  move_var(frame_aspect, v->frame_aspect, saving);
  move_var(frame_aspect_fix, v->frame_aspect_fix, saving);
  move_var(inv_frame_aspect_fix, v->inv_frame_aspect_fix, saving);
  move_var(y_scale, v->y_scale, saving);
  move_var(inv_y_scale, v->inv_y_scale, saving);
  move_var(y_scale_fix, v->y_scale_fix, saving);
  move_var(inv_y_scale_fix, v->inv_y_scale_fix, saving);
  move_var(aspect_y_scale_fix, v->aspect_y_scale_fix, saving);
  move_var(inv_aspect_y_scale_fix, v->inv_aspect_y_scale_fix, saving);
  move_var(nonsquare_pixels_p, v->nonsquare_pixels_p, saving);
  move_var(anamorphic_p, v->anamorphic_p, saving);
  move_var(display_pixel_size, v->display_pixel_size, saving);
  move_var(temp_images_changed_p, v->temp_images_changed_p, saving);

  move_var(current_field, v->current_field, saving);
  move_var(field_rendering, v->field_rendering, saving);
  move_var(field_image_p, v->field_image_p, saving);
  move_var(field_image_even_p, v->field_image_even_p, saving);
  move_var(temp_image_y_offset, v->temp_image_y_offset, saving);

  move_var(short_image_size, v->short_image_size, saving);
  move_var(pixel_step, v->pixel_step, saving);
  move_var(rendering_to_dest_p, v->rendering_to_dest_p, saving);
  move_var(crop_to_render_rect_p, v->crop_to_render_rect_p, saving);
  move_var(n_eval_nodes, v->n_eval_nodes, saving);
  // All MAX_EVAL_NODES entries are copied whatever n_eval_nodes says. The entries are node
  // pointers, so the nodes must outlive the block.
  move_var(eval_nodes_array, v->eval_nodes_array, saving);
  move_var(eval_nodes_array_root, v->eval_nodes_array_root, saving);
  move_var(eval_nodes_array_cache_flag, v->eval_nodes_array_cache_flag, saving);
  move_var(dest_buffer, v->dest_buffer, saving);
  move_var(max_eval_image_planes, v->max_eval_image_planes, saving);

  // These three are pointers to process-wide records, and the records' contents are copied, not
  // the pointers. The pointers must be non-null, and code that holds one of them sees the restored
  // values.
  move_var(*dest_raster_info, v->dest_raster_info, saving);
  move_var(*temp_raster_info, v->temp_raster_info, saving);
  move_var(*render_info, v->render_info, saving);
}

}  // namespace

void save_render_vars(render_vars *v) {
  // Checked before anything is copied, so a missing hook leaves the block unchanged.
  if (save_filter_render_state_hook == nullptr) {
    Q_error(8, "save_filter_render_state_hook: not installed");
    abort_to_top_level_cxx(1);
  }
  move_all(v, true);
  // Fills v->filters, the one part of the block that move_all does not write.
  save_filter_render_state_hook(&v->filters);
}

void restore_render_vars(const render_vars *v) {
  // Tested before the copy, so a missing hook does not leave the context half restored.
  if (restore_filter_render_state_hook == nullptr) {
    Q_error(8, "restore_filter_render_state_hook: not installed");
    abort_to_top_level_cxx(1);
  }
  // The cast only lets both directions share one list; with saving false the block is just read.
  // Restoring a zeroed block writes zeros, not the start-up values: y_scale becomes 0, not 1.
  move_all(const_cast<render_vars *>(v), false);
  restore_filter_render_state_hook(&v->filters);
}

void print_render_info(const char *label, const Q_RenderInfo *info) {
  // Only info may be null; label goes to %s as it is and must be a valid string.
  if (info == nullptr) {
    print_dbg(" %s render info: NULL.\n", label);
    return;
  }
  print_dbg(" %s render info: pix scale: %g,\n\tcroprect=(%d,%d)->(%d,%d); full_ren=(%d,%d)->(%d,%d)\n",
            label, info->pix_scale, info->crop_x0, info->crop_y0, info->crop_x1, info->crop_y1,
            info->full_x0, info->full_y0, info->full_x1, info->full_y1);
  // One differing corner coordinate is enough to print the line; when both boxes agree it is left
  // out, as the crop rectangle was already printed.
  if (info->down_x0 != info->crop_x0 || info->down_y0 != info->crop_y0 ||
      info->down_x1 != info->crop_x1 || info->down_y1 != info->crop_y1)
    print_dbg("\tdownsampled = (%d,%d)->(%d,%d)\n", info->down_x0, info->down_y0, info->down_x1,
              info->down_y1);
  print_dbg("\tscaled_full = %d x %d, pixel scales=%g x %g (%g)\n", info->scaled_full_width,
            info->scaled_full_height, info->x_pixel_scale, info->y_pixel_scale, info->pix_scale);
}
