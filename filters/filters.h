// The image filters: the long image, sample-wise arithmetic on short-image
// planes, the box-filter blur and what is built on it (z-blur, sharpen, band
// pass), the short-image pyramid, and the lens-blur defocus with its kernel
// and gamma tables. The evaluator's image node functions of the blur family
// call them once per render.
//
// Principles shared by these functions:
// - Planes are int16 fix samples (4096 = 1.0), row-major, index y * width + x;
//   the temp-image planes are temp_width x temp_height. Radii are fix pixels
//   (4096 = one pixel) unless a function says otherwise.
// - Front ends run on the evaluating (main) thread, store their arguments in
//   file-scope slots and fork their workers with fork_processes; every worker
//   writes only its own band (samples, rows or columns from
//   get_processor_chunk), so results never depend on the worker count.
// - "Wraps" means the low 16 bits of a 32-bit result are stored;
//   "saturated" means it is clamped to -32767 .. 32767 (never -32768).
// - Arithmetic is 32-bit two's complement unless a function says 64-bit;
//   >> rounds toward minus infinity, / truncates toward zero.
// - A user abort makes the long-running front ends return early with their
//   destination partly written; the caller abandons the render. Scratch
//   buffers are freed and process-wide state put back on every exit,
//   including an abort that unwinds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/types.h"

// --- Long image --------------------------------------------------------------
//
// One process-wide int32 plane, allocated on demand, grown and never shrunk,
// shared with the mipmap pyramid. Its contents persist until overwritten.

constexpr int long_image_bit_budget = 30;

extern int32_t *long_image_buffer;  // the samples, or null
extern int32_t long_image_bytes;    // allocated size of the buffer in bytes
extern int32_t long_image_width;    // size of the current contents in samples
extern int32_t long_image_height;
extern int32_t long_image_weight;   // gain of the sums of the last blur_to_long_image
extern int32_t long_image_owned;    // 1 when this code allocated the buffer

// The mipmap pyramid's view of the same block: set whenever the long image
// allocates, cleared whenever it frees.
extern void *mipmap_buffer;
extern int32_t mipmap_alloc_bytes;

// Makes the buffer hold at least width x height int32 samples, then sets
// long_image_width and long_image_height. Sizes are computed in 64 bits; a
// block above 2^31 - 1 bytes is reported as out of memory for images and
// aborts with code -100.
void maybe_make_long_image(int width, int height);
// Makes the buffer hold at least `bytes` bytes and returns it; the content
// size variables are left alone.
void *maybe_make_long_image_bytes(size_t bytes);
// Frees the buffer (owned or not) and clears the size variables except
// long_image_weight; without a buffer it does nothing.
void free_long_image();
// The pyramid's allocation taking over the shared block: the long image's
// buffer and size become these; owned, width and height are kept.
void long_image_adopt_buffer(void *buffer, int32_t bytes);

// Typed views of the block: at least `count` samples of the type, growing
// the buffer when needed. Other routines use the long image as each of these.
int32_t *long_image_int32(size_t count);
float *long_image_float(size_t count);
int16_t *long_image_int16(size_t count);
uint8_t *long_image_uint8(size_t count);

// dst[i] = trunc(float(src[i]) * factor), single precision, over count samples.
void scale_short_to_long_image(const int16_t *src, int32_t *dst, float factor, int count);
// Normalises the sums of the last blur so the long image holds the blurred
// plane times scale / 4096.
void divide_long_image(fix scale);
// shift = max(0, 30 - bit_length(a)), weight = (a << shift) / scale (+-1 when
// that is 0). A scale of 0 is reported ("Warning set_shift_and_weight_for_divide
// has scale = 0.") at level 8 and gives weight 0.
void set_shift_and_weight_for_divide(int *shift_out, int *weight_out, int a, int scale);

// --- Image-plane arithmetic ----------------------------------------------------

void scale_image(int16_t *p, fix scale, int width, int height);  // saturated
void add_images(int16_t *a, const int16_t *b, int count);          // a += b, wraps
void screen_images(int16_t *a, const int16_t *b, int count);
void scale_and_screen(int16_t *a, const int16_t *b, fix k, int count);
void threshold_images_3(int16_t *planes[3], const int thresholds[3], int gain, int count);
void subtract_images_scale_and_offset(int16_t *a, const int16_t *b, fix scale, fix offset,
                                      int count);
// a = a + ((k * (a - b)) >> 12) (k = 4096: 2a - b), wraps.
void image_add_scaled_difference(int16_t *a, const int16_t *b, fix k, int count);
// Depths into layer numbers 0 .. n_layers - 1 over temp_pixel_count samples.
void set_zbuffer_to_layer_numbers(int16_t *z, int n_layers, int near_z, int far_z);
void set_image_if_layer_n(int16_t *dst, const int16_t *layers, int n, int count);
void copy_image_if_layer_n(int16_t *dst, const int16_t *layers, const int16_t *src, int n,
                           int count);
void composite_premult_images(int16_t *dst, const int16_t *src, const int16_t *alpha, int count);
void image_divide_if_plus(int16_t *a, const int16_t *b, int count);
// The smooth z-blur's step blend (forked_interp_using_z); the product
// k * (z - z0) is formed in 64 bits and clamped before the blend.
void interp_using_z(const int16_t *src, const int16_t *z, int16_t *dst, int z0, int64_t k,
                    int count);
void set_monochrome_image(const int16_t *r, const int16_t *g, const int16_t *b, int16_t *dst,
                          int count);
void clamp_image_max(int16_t *a, int max, int count);
int scale_for_threshold_1(int t);
int scale_for_threshold_3(const int t[3]);

// --- Box-filter blur -----------------------------------------------------------

// edge_mode 1: mirrored (sample -1 is sample 0); anything else: zero outside.
constexpr int blur_edge_mode = 1;

// dst = blur of src times scale / 4096 (src and dst may be the same plane).
// n_passes is clamped to 1 .. 3 (box, triangle, about Gaussian).
void blur_image(const int16_t *src, int16_t *dst, int x_radius, int y_radius, int edge_mode,
                int n_passes, fix scale, int subpixel, int fields, int width, int height);
// Leaves the unnormalised sums in the long image and their gain in
// long_image_weight. n_passes must be 1 .. 3.
void blur_to_long_image(const int16_t *src, int x_radius, int y_radius, int edge_mode,
                        int n_passes, int subpixel, int fields, int width, int height);

// Line primitives.
// radii[k] = min((radius - radii[0] - .. - radii[k-1]) / (n - k), cap), cap =
// max(0, (length >> 1) - 1).
void set_n_pass_blur_rads(int radius, int n_passes, int length, int *radii);
void shift_line_buffer_vals(int32_t *line, int shift, int n);
// Box sums of radius r over n samples, 0 <= r, 2r + 1 <= n.
void box_filter_line_reflect_edge(const int32_t *src, int32_t *dst, int r, int n);
void box_filter_line_black_edge(const int32_t *src, int32_t *dst, int r, int n);
void interp_line_buffers(int32_t *a, const int32_t *b, float wa, float wb, int n);
// Frees the per-worker scratch that the blur keeps between calls.
void free_blur_scratch();
// Bytes of scratch each worker needs to blur a width x height plane (the y
// passes gather strips of 128 columns, three int32 rows per plane row).
size_t blur_scratch_bytes(int width, int height);
// Bytes of scratch worker `worker` holds now (0 when none).
size_t blur_scratch_held(int worker);
// Makes the scratch of every worker of the coming fork at least `bytes`
// long; a block that cannot be allocated ends the call as exhausted memory.
void ensure_blur_scratch(size_t bytes);

// The pass plan of one axis, as the workers use it.
struct blur_pass_plan {
  int n_passes;       // 1 .. 3
  int lo_rad[3];      // box radii of the lower integer radius, per pass
  int hi_rad[3];      // box radii of the upper integer radius, per pass
  int pass_shift[3];  // right shift of every value before the pass
  float lo_weight[3]; // weight of the lower-radius sums
  float frac;         // fraction of the radius (subpixel)
  int subpixel;
  int edge_mode;
};
// Builds the plan for radius R (fix pixels) over cap `cap`, multiplying the
// gain *W by each pass's box size after its pre-shift.
void build_blur_pass_plan(blur_pass_plan *plan, int R, int cap, int n_passes, int subpixel,
                          int edge_mode, int32_t *W);

// --- Z-blur, sharpen and band pass ----------------------------------------------

void z_blur_smooth_images(int16_t **planes, int n_planes, int16_t *z, int16_t **scratch, int z_a,
                          int z_b, int x_radius_a, int y_radius_a, int x_radius_b,
                          int y_radius_b, int n_steps);
void z_blur_images(int16_t **src, int n_planes, int16_t *z, int16_t **scratch, int16_t **dst,
                   int z_a, int z_b, int x_radius_a, int y_radius_a, int x_radius_b,
                   int y_radius_b, int n_steps);
void sharpen_image(int16_t *plane, int16_t *scratch, int radius, fix amount, int width,
                   int height);
void band_pass_image(int16_t *plane, int16_t *scratch, int x_radius_1, int y_radius_1,
                     int x_radius_2, int y_radius_2, fix scale, int width, int height);

// --- Short-image pyramid ---------------------------------------------------------

// Level n of W x H is ((W + 2^n - 1) >> n) x ((H + 2^n - 1) >> n), packed at
// the start of a full-size plane.
void average_down_short_images(int16_t *planes[], int n_planes, int levels, int16_t *scratch);
void interpolate_up_short_images(int16_t *planes[], int n_planes, int levels, int16_t *scratch);
// Saves the render's resolution globals and scales them to `levels` (1 .. 4);
// restore puts back every saved value. One level at a time: a second save
// before the restore is reported at level 8 and ignored.
void save_originals_and_scale_res_globals(unsigned levels);
void restore_original_res_globals();
// 1 while a reduced level is active.
int reduced_resolution_active();

// Saves and scales the resolution globals for a scope; the destructor
// restores them, also when an abort unwinds.
class reduced_resolution_scope {
 public:
  explicit reduced_resolution_scope(unsigned levels) { save_originals_and_scale_res_globals(levels); }
  ~reduced_resolution_scope() { restore_original_res_globals(); }
  reduced_resolution_scope(const reduced_resolution_scope &) = delete;
  reduced_resolution_scope &operator=(const reduced_resolution_scope &) = delete;
};

// --- Defocus kernel, gamma tables and rendering ------------------------------------

// Kernel tables (one quadrant), current for the last make_circle_tables.
extern int16_t *circles_table;        // rows x cols weights, 4096 = full
extern int32_t *circles_row_extent;   // per row: last full column, -1 for none
extern float *circles_area_table;     // rows x cols: out_factor / visible area
extern int32_t circles_cols, circles_rows;

void make_circle_tables(float rx, float ry, float out_factor, int subpixel, int width, int height,
                        int shape);
void fill_circles_table_with_circle(float rx, float ry, int subpixel, fix inner, fix outer);
void fill_circles_table_with_hex_or_oct(float rx, float ry, int subpixel, int shape);
void fill_circles_table_with_hexr_or_octr(float rx, float ry, int subpixel, int shape);
void fill_circles_area_table(float out_factor);
void free_circle_tables();

extern int32_t *gamma_table;   // 4097 entries, forward
extern int32_t *gamma_table2;  // 4097 entries, inverse times the output scale
void set_gamma_table(float power, float scale);
void set_gamma_table2(float power, float scale);
float gamma_table2_lookup(float x);
int32_t gamma_table2_max();
float get_defocus_gamma_scale(float rx, float ry, float gamma);
// Raises a temp-image plane (temp_pixel_count samples) to gamma / 4096 in place.
void gamma_image(int16_t *plane, fix gamma);
void free_gamma_table();

// The radius is capped to fit in half the frame, frame_width x frame_height
// (the plane's own size when those are 0), so that a region's plane, cut to
// what the region needs, takes the radius of the whole frame's; a frame of
// one row or column (not a region's plane of one) is only scaled.
void defocus_image(int16_t *src, int16_t *dst, float rx, float ry, float gamma, float scale,
                   int subpixel, int width, int height, int field_flag, int shape, int frame_width = 0,
                   int frame_height = 0);
void fill_long_image_with_hsums(const int16_t *plane, int width, int height);
void defocus_normalize_row(int16_t *out, const int32_t *sums, const float *factors, int x0,
                           int left_end, int right_start, int x1, int width);

// --- Start-up ----------------------------------------------------------------------

// Installs the filters into the evaluator's hooks: the long image
// (long_image_hook) and the save and restore of the filters' render state.
void install_filter_hooks();
// Frees every cache of the filters (long image, kernel and gamma tables).
void free_filter_caches();
