// Moving image planes under a scale and an offset. A source position s lands
// at s * scale + offset in the destination (with a mirror flag at
// offset + (width - s) * scale); pixel i covers [i, i + 1). Samples outside
// the source count as 0, so interpolation fades to 0 over one source pixel.
#pragma once

#include <cstdint>

// Draws the matte src (src_width x src_height, src_stride samples a row)
// scaled, offset and optionally mirrored into the rows [row_begin, row_end)
// of the n_planes destination planes (dst_width columns, dst_stride samples a
// row), blending plane p towards colours[p] (1.0 = full) by the matte times
// opacity. Only the rows of the band change, so workers with separate bands
// may call it at once. Non-positive or NaN scales or opacity change nothing.
void transform_and_comp_image(const int16_t *src, int16_t **dst_planes, int n_planes, int src_width,
                              int src_height, int src_stride, int dst_width, int row_begin, int row_end,
                              int dst_stride, float scale_x, float scale_y, float offset_x, float offset_y,
                              int flip_x, int flip_y, const float *colours, float opacity);

// The same with the destination planes standing at column dst_x0 and row
// dst_y0 of the frame that the offsets are measured in: every frame pixel
// gets the same value whichever tile holds it.
void transform_and_comp_image_at(const int16_t *src, int16_t **dst_planes, int n_planes, int src_width,
                                 int src_height, int src_stride, int dst_width, int row_begin, int row_end,
                                 int dst_stride, float scale_x, float scale_y, float offset_x, float offset_y,
                                 int flip_x, int flip_y, const float *colours, float opacity, int dst_x0,
                                 int dst_y0);

// Resamples the n_planes source planes into the dst_width x dst_height area
// of the destination planes on the worker threads: linear interpolation
// where it enlarges, area averaging where it shrinks, plain copies for whole
// shifts at scale 1. Every destination sample is written; degenerate
// geometry (a scale not above 0, a source wholly outside) clears the area.
// Called from the main thread, one call at a time.
void transform_images(int16_t *const *src_planes, int16_t *const *dst_planes, int n_planes, int src_width,
                      int src_height, int src_stride, int dst_width, int dst_height, int dst_stride, float scale_x,
                      float scale_y, float offset_x, float offset_y);
