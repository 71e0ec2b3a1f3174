// What the files of the image filters share: float-to-integer conversions
// that never leave the int range, and the 16-bit saturation.
#pragma once

#include <cstdint>

#include "runtime/types.h"

// trunc(f) toward zero as int32; values beyond the int32 range (and NaN,
// as 0) are clamped instead of being undefined.
inline int32_t vzf_float_to_int_trunc(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483520.0f) return 2147483520;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// v clamped to -32767 .. 32767.
inline int16_t vzf_saturate16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}
inline int16_t vzf_saturate16_64(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}

// trunc(f) saturated to -32767 .. 32767.
inline int16_t vzf_float_to_short_sat(float f) {
  if (!(f == f)) return 0;
  if (f >= 32767.0f) return 32767;
  if (f <= -32767.0f) return -32767;
  return static_cast<int16_t>(static_cast<int32_t>(f));
}

// The low 16 bits of v.
inline int16_t vzf_wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Wrapping 32-bit add, subtract and multiply.
inline int32_t vzf_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t vzf_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t vzf_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The frame a plane of width x height belongs to. While the plane is the
// render's temp plane, that is the display frame, with the plane's first
// column and row at the temp raster's corner: a region's plane is cut to
// what the region needs, and takes the whole frame's radius caps and the
// frame's grid phases. Any other plane (a mask, a reduced level's plane) is
// a frame of its own.
struct plane_frame {
  int width, height;  // the frame's size, pixels
  int x0, y0;         // the frame position of the plane's first column and row
};
plane_frame frame_of_plane(int width, int height);

// The size of a defocus kernel of radii rx, ry (pixels) and the given shape:
// the radii widened or narrowed per axis by the shape (a hexagon by 1.1 across
// its corners and 0.9526 across its flat sides, turned a quarter for shape 2;
// an octagon by 0.97368, turned an eighth by 1.0539; other shapes keep them),
// each at least 0.001; the cell weights' edge (full up to inner, nothing from
// outer, fix pixels from the centre); and the quadrant's columns and rows
// (the centre and the cells beyond it), at most half of width and height.
struct defocus_kernel_size {
  float rx, ry;
  fix inner, outer;
  int cols, rows;
};
defocus_kernel_size defocus_kernel_size_of(float rx, float ry, int subpixel, int width, int height,
                                           int shape);

// Replaces each of count samples s of plane by gamma_table's entry (entry 0
// below 0, entry 4095 from 4096 up), stored as 16 bits.
void apply_gamma_table(int16_t *plane, int count);
