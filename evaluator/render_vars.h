// The per-instance save block of the render context (render_vars) and the
// render geometry printer. Several effect nodes render in turn in one
// process, and one node's render spans several host calls (one per tile),
// while the evaluator keeps its render context in process-wide variables.
// So each node instance keeps one block: save_render_vars copies the
// process-wide context into it after each render step, and
// restore_render_vars copies it back before the instance continues.
//
// Principles shared by these functions:
// - The block covers every process-wide variable of the render in progress:
//   descriptors, source images, the image evaluation's output planes, alpha
//   and z sources, frame and time, sizes and aspect, field state, the pixel
//   loop's parameters and node array, and the image filters' share (through
//   the hooks below). Its layout is private to this file pair; a zeroed
//   block is a valid empty one.
// - The long image of the image filters is never carried across instances:
//   after a restore none exists, and the next filter that needs one makes it.
// - Main thread only, never while workers run.
#pragma once

#include <cstdint>

#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"

// --- The image filters' share --------------------------------------------

// What the image filters keep of the render context: the long image's
// settings and the frame-access word of the time-warp node functions.
struct filter_render_state {
  int32_t *long_image_buffer;  // the long image, or null
  int32_t long_image_bytes;    // its allocated size
  int32_t long_image_width;    // the size of its contents
  int32_t long_image_height;
  int32_t long_image_weight;   // gain of the sums of the last blur
  int32_t long_image_owned;    // 1 when allocated by the long-image code
  uint32_t frame_access_word;  // state word of the frame-access node functions
};

// Copies the filters' state into *s (save side).
typedef void (*save_filter_render_state_fun)(filter_render_state *s);
// Restore side: puts s->frame_access_word back, frees the long image and the
// mipmap pyramid (free_long_image, free_mipmap_elements), then sets
// long_image_width, long_image_height and long_image_weight from *s.
typedef void (*restore_filter_render_state_fun)(const filter_render_state *s);
// Installed by the image filters. A null hook is reported at level 8
// ("<hook name>: not installed") and aborts with code 1.
extern save_filter_render_state_fun save_filter_render_state_hook;
extern restore_filter_render_state_fun restore_filter_render_state_hook;

// --- The save block ------------------------------------------------------

struct render_vars {
  // Descriptors and sources.
  Q_RasterInfo input_raster_infos[N_INPUT_RASTERS];  // the inputs' descriptors
  void *source_images[4];                            // pixel sources of images 1 to 4
  int16_t *eval_out_planes[4];                       // planes of the running image evaluation
  const uint8_t *alpha_src_buffer;                   // alpha and z sources
  const Q_RasterInfo *alpha_src_rinfo;
  int32_t alpha_src_set_p;
  int32_t alpha_src_fix_p;
  const void *z_src_buffer;
  int32_t z_src_set_p;
  // Frame and time.
  float frame_number, total_frames, frame_time, total_time, percent_time, frames_per_second;
  int32_t static_frame_offset;
  // Sizes and aspect.
  int32_t temp_width, temp_height, temp_pixel_count;
  fix temp_x0_fix, temp_y0_fix;
  int32_t display_width, display_height, frame_width, frame_height;
  float frame_aspect;
  fix frame_aspect_fix, inv_frame_aspect_fix;
  float y_scale, inv_y_scale;
  fix y_scale_fix, inv_y_scale_fix, aspect_y_scale_fix, inv_aspect_y_scale_fix;
  int32_t nonsquare_pixels_p, anamorphic_p;
  int32_t display_pixel_size;
  int32_t temp_images_changed_p;
  // Fields.
  int32_t current_field, field_rendering, field_image_p, field_image_even_p;
  float temp_image_y_offset;
  // Image evaluation and the pixel loop.
  int32_t short_image_size;
  int32_t pixel_step;
  int32_t rendering_to_dest_p;
  int32_t crop_to_render_rect_p;
  int32_t n_eval_nodes;
  node *eval_nodes_array[MAX_EVAL_NODES];
  node *eval_nodes_array_root;
  int32_t eval_nodes_array_cache_flag;
  uint8_t *dest_buffer;
  int32_t max_eval_image_planes;
  // The process-wide descriptors.
  Q_RasterInfo dest_raster_info;
  Q_RasterInfo temp_raster_info;
  Q_RenderInfo render_info;
  // The image filters' share.
  filter_render_state filters;
};

// Copies the process-wide render context into *v.
void save_render_vars(render_vars *v);
// Copies *v back into the process-wide render context, then has the filters
// free the long image and the mipmap pyramid and restore the long image's
// sizes (restore_filter_render_state_hook).
void restore_render_vars(const render_vars *v);

// Prints one render geometry through the debug output:
// " <label> render info: pix scale: %g,\n\tcroprect=(x0,y0)->(x1,y1); full_ren=(x0,y0)->(x1,y1)\n",
// "\tdownsampled = (x0,y0)->(x1,y1)\n" when that box differs from the crop
// rectangle, and "\tscaled_full = W x H, pixel scales=%g x %g (%g)\n"; a null
// record prints " <label> render info: NULL.\n".
void print_render_info(const char *label, const Q_RenderInfo *info);
