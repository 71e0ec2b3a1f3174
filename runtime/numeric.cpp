// Bit and colour helpers (the integer and float helpers are inline in
// numeric.h).
#include "runtime/numeric.h"

#include <bit>
#include <cstdio>

int bit_length(int32_t x) {
  if (x == 0) return 0;
  return 32 - std::countl_zero((uint32_t)x);
}

int bit_count(int32_t x) { return std::popcount((uint32_t)x); }

void print_bits(int32_t x, int n) {
  for (int i = n - 1; i >= 0; i--) putchar(i < 32 && (((uint32_t)x >> i) & 1u) ? '1' : '0');
  putchar('\n');
}

namespace {
// One component of a packed colour: 0 for c < 0 or NaN, 255 for c > 1, else
// the truncation of c * 255 + 0.5 (single precision; at most 255.5 here).
int32_t color_byte(float c) {
  if (!(c >= 0.0f)) return 0;
  if (c > 1.0f) return 255;
  return (int32_t)(c * 255.0f + 0.5f);
}
}  // namespace

int32_t pack_float_color(float r, float g, float b) {
  return (color_byte(r) << 16) | (color_byte(g) << 8) | color_byte(b);
}

void unpack_float_color(int32_t rgb, float *r_out, float *g_out, float *b_out) {
  const double scale = 1.0 / 255.0;
  *r_out = (float)(((rgb >> 16) & 0xff) * scale);
  *g_out = (float)(((rgb >> 8) & 0xff) * scale);
  *b_out = (float)((rgb & 0xff) * scale);
}
