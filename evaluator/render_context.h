// The render context: the process-wide values of the render in progress that
// the kernels and image operations read (line length, frame and time, frame
// and image sizes, field state, pixel aspect, pixel scales, the inputs'
// background pixels, the static-noise frame offset, the parameters of the
// effect being rendered and the animation-curve lookup). The host adapter
// sets them through the evaluator's set-up (setup.h) before constant
// folding; the render-variable save block (render_vars.h) copies them per
// node instance.
//
// Principles shared by these values:
// - Everything here except n_pixels is written on the host's main thread
//   only, before workers start, and only read while they run.
// - n_pixels is per thread: every worker of the pixel loop stores its own
//   tile's line length, and constant folding stores 1 on the main thread.
// - Initial values are those a process sees before any render: 30 frames at
//   30 frames per second, square pixels, a square frame of size 0.
#pragma once

#include <cstdint>

#include "runtime/types.h"

struct Param;     // an effect parameter (language/param.h)
struct genotype;  // a compiled effect (language/genotype.h)

// --- Line length --------------------------------------------------------

// Values a kernel computes per element in the call in progress: the tile's
// line width in the pixel loop, 1 while constants are folded or background
// pixels are evaluated, 0 outside evaluation. Kernels read it once on entry.
extern thread_local constinit int32_t n_pixels;

// Whether a kernel that copies an argument's line into an element of its
// own may give that element the argument's line instead. Only the pixel
// loop allows it (per worker): it gives every node its own lines back before
// the node runs, and keeps every line a node may share until the nodes after
// it have read it.
extern thread_local constinit bool lines_may_be_shared;

// --- Frame and time -----------------------------------------------------

extern float frame_number;       // current frame of the node's image plug (0)
extern float total_frames;       // end - start + 1 of its time range (30)
extern float frames_per_second;  // frame rate of the host's current script (30)
extern float frame_time;         // frame_number / frames_per_second, seconds (0)
extern float total_time;         // total_frames / frames_per_second (1)
extern float percent_time;       // position of the frame in its range, 0 .. 1 (0)

// Added by the static-noise kernels to their sample index so that static
// changes from frame to frame: (int) frame_number * temp_pixel_count, the
// product taken in unsigned 32-bit arithmetic. Set at every render start.
extern int32_t static_frame_offset;
// Sets static_frame_offset from frame_number and temp_pixel_count.
void set_static_frame_offset();

// --- Frame and image geometry -------------------------------------------

extern int32_t temp_width;        // size of the render's internal images, pixels (0)
extern int32_t temp_height;
extern int32_t temp_pixel_count;  // temp_width * temp_height (0)
extern int32_t display_width;     // display size, pixels (0)
extern int32_t display_height;
extern int32_t frame_width;       // the render's full frame, pixels (0)
extern int32_t frame_height;
extern float frame_aspect;        // frame height / frame width (1.0)
extern fix frame_aspect_fix;      // frame_aspect as fix, rounded (4096)
extern fix inv_frame_aspect_fix;  // 1 / frame_aspect as fix, rounded (4096)
extern int32_t short_image_size;  // bytes of one short-image plane: temp_pixel_count * 2 (0)
extern int32_t display_pixel_size;  // replication factor of the display pixel writers (1)
// The temp raster's box origin (x0, y0) in the frame, as fix; set with the
// sizes while temp_raster_info has a width (0).
extern fix temp_x0_fix;
extern fix temp_y0_fix;

// --- Fields ---------------------------------------------------------------

// The field being rendered: 0 when whole frames are rendered, else 1 or 2;
// field-aware loops skip the rows y with (y & 1) + 1 == current_field (0).
extern int32_t current_field;
// With a node's field flag: loops keep to render_info's downsampled box (0).
extern int32_t field_rendering;
// The temp images hold one field of an interlaced frame (0); with it,
// field_image_even_p says image row r is frame row 2r (1) or 2r + 1 (0).
extern int32_t field_image_p;
extern int32_t field_image_even_p;
extern float temp_image_y_offset;  // rows between the temp images and the frame (0)

// --- Pixel aspect -------------------------------------------------------

extern float y_scale;               // pixel aspect ratio (1.0)
extern float inv_y_scale;           // 1 / y_scale (1.0)
extern fix y_scale_fix;             // y_scale as fix, rounded (4096)
extern fix inv_y_scale_fix;         // inv_y_scale as fix, rounded (4096)
extern fix aspect_y_scale_fix;      // frame_aspect * y_scale as fix, rounded (4096)
extern fix inv_aspect_y_scale_fix;  // 1 / (frame_aspect * y_scale) as fix, rounded (4096)
extern int32_t nonsquare_pixels_p;  // y_scale != 1.0 (0)
extern int32_t anamorphic_p;        // y_scale > 1.6 (0)

// --- Raster descriptors -------------------------------------------------

// One host image buffer: its box in frame pixels, pixel type, channels, row
// layout and the constant pixel standing for channels the host does not
// supply. The kernels read only the constant pixel of the input descriptors.
struct Q_RasterInfo {
  int32_t width, height;    // columns and rows of the box
  int32_t x0, y0;           // first column and row, frame pixels
  int32_t x1, y1;           // last column and row, inclusive
  int32_t ptype;            // pixel type, 0 to 20
  int32_t bits_per_channel; // 8, 16 or 32
  int32_t channel_set;      // channel set, 0 to 6
  int32_t bytes_per_pixel;  // 4 * bytes per channel
  int32_t sample_step;      // pixel spacing, 1
  int32_t stride;           // extra channel samples after each row
  float const_r, const_g, const_b, const_a, const_z;  // the constant (background) pixel
  int32_t constbg;          // constant channels: 0x01 alpha, 0x02 luminance, 0x04 rgb
  int32_t wrap_x, wrap_y, wrap_width, wrap_height;      // wrap box
  int32_t wrap_x2, wrap_y2, wrap_width2, wrap_height2;  // copies of the wrap box
  int32_t wrap_outside;     // 1 when the wrap box does not cover the box
};

constexpr int N_INPUT_RASTERS = 4;
// The descriptors of the image inputs, in input order; zero when not set.
extern Q_RasterInfo input_raster_infos[N_INPUT_RASTERS];

// The geometry of one render.
struct Q_RenderInfo {
  int32_t full_x0, full_x1, full_y0, full_y1;  // full render box, inclusive
  int32_t crop_x0, crop_y0, crop_x1, crop_y1;  // crop rectangle of the current tile
  int32_t down_x0, down_y0, down_x1, down_y1;  // downsampled rectangle
  int32_t scaled_full_width, scaled_full_height;  // the host's output at full size
  int32_t dod_x0, dod_y0, dod_x1, dod_y1;      // the host's domain of definition
  double pix_scale;                            // overall pixel scale
  double x_pixel_scale, y_pixel_scale;         // proxy scales: 1.0 full, 0.5 half
  int32_t downsample;                          // integer downsample factor, 1 for none
  int32_t row_offset;                          // subtracted from rows to address sources
};

// The current render's geometry; points at a process-wide record (never
// null), all zero until the host adapter fills it.
extern Q_RenderInfo *render_info;

// --- Parameters and animation curves ------------------------------------

// The parameter that a node's param_index (1 + its index in the parameter
// list) names, in the genotype being rendered; null for index 0, an index
// past the list, or when no genotype is being rendered.
Param *render_param(int32_t param_index);

// The value of element `element` (0 to 3) of parameter p at the current
// frame plus rel_frame, as the host's animation curve gives it, in parameter
// units. The host adapter installs the lookup; without one the parameter's
// current value is returned. A null p or an element outside its channels
// gives 0.
typedef float (*curve_value_fun)(Param *p, int element, float rel_frame);
extern curve_value_fun curve_value_at_rel_frame_hook;
float get_curve_value_at_rel_frame(Param *p, int element, float rel_frame);
