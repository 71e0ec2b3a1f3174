// Small integer, float, bit and colour helpers used all over the engine. All
// are pure and thread-safe. Integer helpers work on int32 (arithmetic wraps,
// the build uses -fwrapv); float helpers work in single precision and each
// comment gives the formula, including what a NaN argument yields.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// a if a < b, else b.
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
// a if b < a, else b.
inline int32_t imax(int32_t a, int32_t b) { return b < a ? a : b; }
// lo if x < lo; else hi if x > hi; else x (the lower bound is tested first).
inline int32_t iclamp(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }
// -a if a < 0, else a (iabs(INT32_MIN) wraps to INT32_MIN).
inline int32_t iabs(int32_t a) { return a < 0 ? (int32_t)(0u - (uint32_t)a) : a; }

// b if b < a, else a.
inline float fmin2(float a, float b) { return b < a ? b : a; }
// b if b > a, else a.
inline float fmax2(float a, float b) { return b > a ? b : a; }
// lo unless x >= lo (so NaN gives lo); then hi if hi < x, else x.
inline float fclamp(float x, float lo, float hi) {
  if (!(x >= lo)) return lo;
  return hi < x ? hi : x;
}
// x with its sign bit cleared.
inline float fabs1(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  bits &= 0x7fffffffu;
  memcpy(&x, &bits, sizeof bits);
  return x;
}
// out_lo + (x - in_lo) / (in_hi - in_lo) * (out_hi - out_lo); out_lo when the
// input range is 0 or NaN.
inline float frescale(float x, float in_lo, float in_hi, float out_lo, float out_hi) {
  float d = in_hi - in_lo;
  if (d == 0.0f || std::isnan(d)) return out_lo;
  return out_lo + (x - in_lo) / d * (out_hi - out_lo);
}
// v = frescale(...): out_lo if out_lo > v, else the smaller of out_hi and v
// (a NaN v gives out_hi); for a 0 or NaN input range the smaller of out_hi
// and out_lo.
inline float frescale_clamp(float x, float in_lo, float in_hi, float out_lo, float out_hi) {
  float d = in_hi - in_lo;
  if (d == 0.0f || std::isnan(d)) return out_hi < out_lo ? out_hi : out_lo;
  float v = out_lo + (x - in_lo) / d * (out_hi - out_lo);
  if (out_lo > v) return out_lo;
  return v < out_hi ? v : out_hi;
}
// a + (b - a) * t.
inline float finterp(float a, float b, float t) { return a + (b - a) * t; }
// sqrtf((x2 - x1)^2 + (y2 - y1)^2).
inline float f_2d_distance(float x1, float y1, float x2, float y2) {
  float dx = x2 - x1, dy = y2 - y1;
  return sqrtf(dx * dx + dy * dy);
}
// b * (a/b - floor(a/b)): the remainder with the sign of b.
inline float f_floor_mod(float a, float b) {
  float q = a / b;
  return b * (q - floorf(q));
}
// x - floor(x), in [0, 1).
inline float f_floor_mod1(float x) { return x - floorf(x); }

// Number of significant bits: 0 for 0, 32 for any negative value.
int bit_length(int32_t x);
// Number of set bits of the 32-bit pattern, 0 to 32.
int bit_count(int32_t x);
// Prints the n low bits of x to standard output, most significant first, then
// a newline (bits above bit 31 print as 0; n <= 0 prints only the newline).
void print_bits(int32_t x, int n);

// Packs three components into 0xRRGGBB: c < 0 or NaN gives 0, c > 1 gives
// 255, else (int)(c * 255 + 0.5) in single precision.
int32_t pack_float_color(float r, float g, float b);
// Each byte of bits 16-23, 8-15, 0-7 times 1/255 (product in double).
void unpack_float_color(int32_t rgb, float *r_out, float *g_out, float *b_out);
