// Glare: a glare description (a record of the glare table, flare_files.h)
// put on the bright parts of an image with the lens-flare drawing. Either
// every 4-connected bright region gets one glare at its brightness-weighted
// centre ("centroids"), or the glare is drawn once into a mask that every
// bright pixel stamps, scaled by its value ("convolution").
//
// Planes are int16 fix samples of the temp-image size, row-major. The front
// end runs on the main thread; the pre-blur, threshold, mask drawing, cost
// estimate, stamping and combine run on the worker threads, each worker
// writing only its own rows or samples, so the result does not depend on the
// worker count. The region search runs on the main thread.
#pragma once

#include <cstdint>

#include "routines/flare_files.h"
#include "runtime/types.h"

// Renders the glare of the count (1 or 3) source planes held in planes into
// planes; scratch holds three work planes. threshold and colour are three
// fix values each; pre_blur, size_x and size_y are fix pixels; saturation
// and rotate (degrees) are fix; type, convolve (0 centroids, 1 convolution
// refused when too slow, 2 convolution always) and res_factor (0 .. 4, the
// glare made at 1/2^res_factor resolution) are integers.
void glare_image_3(int16_t *planes[3], int16_t *scratch[3], int count, const fix threshold[3],
                   int pre_blur, int size_x, int size_y, const fix colour[3], fix saturation,
                   int type, int convolve, fix rotate, int res_factor);

// What the region search calls once per region: the region's centre in
// temp-image pixels and its colour (sums / 4096, times 10000 / W^2).
typedef void (*centroid_draw_fun)(float x, float y, const float colour[3]);

// Finds every lit region (some sample positive, 4-connected) of the three
// planes, clears it and calls draw once for it. A region whose summed
// r + g + b is not positive has no centre and is cleared without a call.
void process_centroids(int16_t *planes[3], centroid_draw_fun draw);
// Accumulates and clears the 4-connected lit region through (x, y): the
// sums of its samples, and of x and y weighted by (r + g + b) / 4096. The
// fill keeps its pending spans on an explicit stack, so any region size is
// safe. direction is the first row step (1 or -1); the result does not
// depend on it.
void add_to_centroid(int x, int y, int16_t *planes[3], int direction, int64_t sums[3],
                     double *sum_x, double *sum_y);
// Draws the current glare (set by glare_image_3) at (x, y) with colour.
void draw_glare_at_centroid(float x, float y, const float colour[3]);

// The cached glare mask: three float planes of mask width x mask height in
// fix units (4096.0 = 1.0), rebuilt when the glare record, the half-extents
// (pixels), the saturation or the rotation changes.
void maybe_make_glare_mask(const LensFlareDesc *glare, float size_x, float size_y,
                           float saturation, float rotate);
void convert_glare_mask_to_floats();
int glare_mask_width();
int glare_mask_height();
float *glare_mask_plane(int channel);
void free_glare_mask();

// Stamps mask (centred on each source pixel with a positive sample) into a
// float accumulator per channel whose scale is positive, each stamp scaled
// by sample x scale / 4096, then screens (screen 1) or adds the accumulator
// into dst, saturated to -32767 .. 32767. Channels with scale <= 0 are left.
void convolve_images_3(int16_t *src[3], int width, int height, float *mask[3], int mask_width,
                       int mask_height, const float scale[3], int16_t *dst[3], int screen);
// The cost of a convolution: lit pixels x mask size x 1e-7.
float estimate_convolve_3_time(int16_t *planes[3], int pixel_count, int mask_size);
// One stamp: image cells (corner_x + j, corner_y + i) inside the image get
// factor x mask[i][j] added, only in rows congruent to worker_index modulo
// worker_count.
void add_scaled_mask_to_float_image(const float *mask, float factor, int mask_width,
                                    int mask_height, float *image, int width, int height,
                                    int corner_x, int corner_y, int worker_index,
                                    int worker_count);
