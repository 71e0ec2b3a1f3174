// Row-level helpers of the pixel loop: clipping a span of one row against a
// raster's box, filling the lines of one source image for one row (the
// inside part converted from the host's pixel type, the parts before and
// after it set to the source's background pixel), and writing a destination
// row's alpha from the render's alpha source.
//
// Principles shared by these functions:
// - Spans are inclusive [x0, x1] in frame pixels; results are int32 counts.
// - A raster's pixel (x, y) lies ((y - y0) x width + (x - x0)) x
//   bytes_per_pixel + (y - y0) x stride x bits_per_channel / 8 bytes from its
//   buffer (the division truncating toward zero), as raster.h says.
// - They run on the worker threads, each on its own lines and rows; the
//   descriptors are only read. Conversions go through the converter hooks.
#pragma once

#include <cstdint>

#include "evaluator/raster.h"
#include "runtime/types.h"

// Clips the span [x0, x1] of row y against rinfo's box. When the row or the
// span misses the box, n_before = the span's length, n_inside = n_after = 0
// and pixel_index and row_pad are left alone. Otherwise pixel_index is the
// sample index of the first inside pixel ((y - y0) x width + first inside x
// - box x0), row_pad the stride bytes of the rows above, and n_before,
// n_inside, n_after split the span.
void clip_src_dest(const Q_RasterInfo *rinfo, int32_t x0, int32_t x1, int32_t y,
                   int32_t *pixel_index, int32_t *row_pad, int32_t *n_before, int32_t *n_inside,
                   int32_t *n_after);

// Clips the span [x0, x1] against [lo, hi]: a span that misses gives
// n_before = its length and 0 for the others; else n_before = max(0, lo -
// x0), n_after = max(0, x1 - hi), n_inside the rest and first_offset =
// max(0, x0 - lo).
void clip1(int32_t lo, int32_t hi, int32_t x0, int32_t x1, int32_t *n_before, int32_t *first_offset,
           int32_t *n_inside, int32_t *n_after);

// The address in buffer of pixel x0 of the source row that copy_into_src_buf
// reads for row y, when the source holds every pixel x0 .. x1 of it; null
// otherwise, and for a null buffer.
const uint8_t *src_run_address(const uint8_t *buffer, const Q_RasterInfo *rinfo, int32_t x0, int32_t x1, int32_t y,
                               int32_t row_offset);

// Fills lines[e][0 .. x1 - x0] (e < elnum) with row y + row_offset (y1 of
// the box when that lies in [y, y + row_offset)) of the source rinfo whose
// pixel (x0, y0) is at buffer. Pixels outside the box, and all of them for a
// null buffer, get the source's background pixel. step is the render's
// downsample factor (1). elnum outside 1..4 is reported at level 8 and
// aborts with code 1.
void copy_into_src_buf(const uint8_t *buffer, Q_RasterInfo *rinfo, int32_t x0, int32_t x1,
                       int32_t y, int32_t *lines[4], int32_t step, int32_t row_offset,
                       int32_t elnum);

// Writes the alpha of destination pixels x0..x1 of one destination row (row
// points at pixel x0) from row y of the alpha source: the copy inside the
// source's box, the source's constant alpha before and after it, and over
// the whole span when the source has no alpha channel or a constant one.
// Nothing happens when x0 > x1.
void set_dest_alpha(uint8_t *row, int32_t x0, int32_t x1, int32_t y, const Q_RasterInfo *dest_rinfo,
                    const uint8_t *asrc_buffer, const Q_RasterInfo *asrc_rinfo);
