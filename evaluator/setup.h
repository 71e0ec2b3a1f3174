// Evaluation set-up: the setters of the render context that the host
// adapter (and the configuration reader, for the pixel aspect) calls before
// a render: temp-image, display and frame sizes, the pixel aspect, the time
// of the frame, and the alpha and z sources that the destination's alpha can
// be copied from. Also the pass-through rule by which a node that passes one
// argument on unchanged stands for that argument.
//
// Principles shared by these functions:
// - The variables they set live in render_context.h (sizes, aspect, time) or
//   here (alpha and z sources); each keeps its value until set again and is
//   saved and restored per node instance with the render variables
//   (render_vars.h).
// - A setter given a value it cannot use reports it at level 8 and changes
//   nothing at all; it does not abort.
// - Main thread only, before workers start.
#pragma once

#include <cstdint>

#include "evaluator/raster.h"
#include "language/genotype.h"

// --- Frame geometry ------------------------------------------------------

// Sets, in this order: display_width/height, frame_width/height,
// temp_width/height, temp_pixel_count, short_image_size, frame_aspect =
// aspect_h / aspect_w with its fix forms, display_pixel_size and the
// aspect-times-y-scale fix values; then temp_x0_fix and temp_y0_fix from
// temp_raster_info's box when that has a width. The host adapter passes the
// temp raster's size, the render's scaled full size three times, and 1.
// Refused (level 8, nothing changes): any argument 0 ("set_display_dim_globals:
// dim should never be 0."), any argument below 0 ("set_display_dim_globals:
// dim should never be negative."), and a temp raster whose plane would not
// fit 2^31 - 1 bytes ("set_display_dim_globals: temp size %d x %d is too large.").
void set_display_dim_globals(int temp_w, int temp_h, int display_w, int display_h, int aspect_w,
                             int aspect_h, int frame_w, int frame_h, int pixel_size);

// Sets y_scale and what derives from it (inverse, fix forms, the
// aspect-times-y-scale values, nonsquare_pixels_p, anamorphic_p). When the
// value differs from the current record's cached_y_scale, the record's
// temp_images_genotype is cleared (so the cached images are rebuilt) and the
// value cached. Refused (level 8, nothing changes): 0 ("set_pixel_aspect_ratio:
// y_scale should not be 0."), and a negative or non-finite value
// ("set_pixel_aspect_ratio: y_scale %g is not a usable pixel aspect.").
void set_pixel_aspect_ratio(float y_scale);

// Sets frame_number = time, total_frames = frames, frame_time and total_time
// (divided by frames_per_second), and percent_time: (time - start) /
// (end - start) clamped to [0, 1] when end > start (a NaN position reads as
// 0), otherwise 1 when start < time, else 0. The host adapter passes the
// current frame, the clip length end - start + 1 and the clip's first and
// last frame.
void set_global_time_info(float time, float frames, float start, float end);

// --- Alpha and z sources ---------------------------------------------------

// The destination's alpha is copied from the alpha source when the effect
// leaves its alpha to the input (alpha mode 2). Nothing here reads the z
// source; it is kept with the render state.
extern int alpha_src_set_p;                  // an alpha source is set
extern const uint8_t *alpha_src_buffer;      // its pixel (x0, y0)
extern const Q_RasterInfo *alpha_src_rinfo;  // its descriptor
extern int alpha_src_fix_p;                  // the alpha source holds fix planes, not host pixels
extern int z_src_set_p;                      // a z source is set
extern const void *z_src_buffer;             // its pixels

// alpha_src_set_p = 0, alpha_src_rinfo = null, z_src_set_p = 0,
// alpha_src_fix_p = 0; the buffers are left as they are.
void clear_alpha_z_srcs();
// Makes buffer and rinfo the render's alpha source and sets alpha_src_set_p.
void set_effect_copy_alpha_src(const uint8_t *buffer, const Q_RasterInfo *rinfo);
// Makes buffer the render's z source and sets z_src_set_p; returns buffer.
const void *set_effect_copy_z_src(const void *buffer);

// --- The destination's alpha ---------------------------------------------------

// The alpha mode the destination converters get for an output of elnum
// elements: 1 for four elements; else, when the selected effect's alpha
// follows its rgba_mode (MORE_ALPHA_FOLLOWS_RGBA_MODE), that mode, with
// RGBA_DEFAULT becoming SET_ALPHA_TO_ONE while no alpha source is set; else
// RGBA_DEFAULT.
int dest_output_alpha_mode(int elnum);
// 1 when the destination converters would refuse every row of an output of
// elnum elements with alpha mode `mode` into a raster of dest's type, and so
// write no pixel: two or four elements take only mode 1; one or three
// elements into a type with alpha and colour (or luminance) take modes 1 to
// 3. A raster without a type refuses nothing.
int dest_output_refused_p(int elnum, int mode, const Q_RasterInfo *dest);
// The render driver's check before an output tile: 1 when the output of root
// (and of the node it passes through to) is refused into dest_raster_info,
// with its element count and alpha mode in *elnum and *mode.
int dest_output_refusal(node *root, int *elnum, int *mode);

// --- Pass-through ------------------------------------------------------------

// The node that stands for n: while the node is not constant and its
// pass_arg is >= 0, it is replaced by that argument. A pass_arg that names
// no argument is reported at level 7 ("maybe_pass_through_args: node %s,
// pass_arg %d >= arg_number %d") and the walk stops at that node, which is
// returned. A null n gives null.
node *maybe_pass_through_args(node *n);

// --- Start-up -----------------------------------------------------------

// Hands set_pixel_aspect_ratio to the configuration reader
// (config_pixel_aspect_ratio_fun) and installs the parameter-context
// describer (install_param_context_describer). Calling it again changes
// nothing.
void install_evaluation_setup();

// Exported for the host's debug menu; does nothing.
extern "C" void clear_globals_for_debug_test();
