// Kernels that build values from elements, change a value's element count,
// pick out or swap elements, or pass an argument through: every result
// element is a copy of an argument element, 0 or 1.0, except the luma of
// monochrome_a_4, the rgb-maximum alpha of alpha_from_rgb_max_*, and the
// per-line frame choice of interlace_xx1.
//
// Elements are read exactly as named (no clamped index, except for the
// colour of v3_to_v4_x1). A copied element from a line argument is one block
// copy; from a constant argument one fill; the constant test is made on the
// argument the element comes from.
#include "kernels/kernels2_internal.h"
#include "runtime/fixvec.h"

namespace {

using a1 = std::array<fix, 1>;
using a3 = std::array<fix, 3>;

// Result element i = element j of argument k.
inline void put(node *n, int i, int k, int j) { copy_arg_channel(n, k, j, i); }

// Result elements 0 .. elnum - 1 = elements 0 .. elnum - 1 of argument k.
inline void copy_arg(node *n, int k) {
  for (int i = 0; i < n->elnum; ++i) put(n, i, k, i);
}

// The alpha of alpha_from_rgb_max: 0, the maximum m itself, or (s m) >> 12.
inline fix rgb_max_alpha(fix s, fix m) { return (s * m) >> 12; }

inline fix max3(fix a, fix b, fix c) {
  const fix m = b > a ? b : a;
  return c > m ? c : m;
}

}  // namespace

void v2_11(node *n) {
  put(n, 0, 0, 0);
  put(n, 1, 1, 0);
}

void v3_111(node *n) {
  put(n, 0, 0, 0);
  put(n, 1, 1, 0);
  put(n, 2, 2, 0);
}

void v4_1111(node *n) {
  put(n, 0, 0, 0);
  put(n, 1, 1, 0);
  put(n, 2, 2, 0);
  put(n, 3, 3, 0);
}

// The colour of argument 0 (a scalar repeated), the alpha from element 0 of
// argument 1.
void v3_to_v4_x1(node *n) {
  const int count = arg_elnum(n, 0);
  for (int i = 0; i < 3; ++i) put(n, i, 0, clamped_element(i, count));
  put(n, 3, 1, 0);
}

void v4_to_v3_4(node *n) {
  for (int i = 0; i < 3; ++i) put(n, i, 0, i);
}

void copy_bytes_const(const uint8_t *a, const fix *, uint8_t *d, ptrdiff_t pixels, int alpha, bool) {
  if (a != d) {
    if (alpha == BYTE_ALPHA_KEPT) {
      for (ptrdiff_t i = 0; i < pixels; ++i) std::memcpy(d + 4 * i + 1, a + 4 * i + 1, 3);
      return;
    }
    std::memcpy(d, a, 4 * static_cast<size_t>(pixels));
  }
  if (alpha == BYTE_ALPHA_OPAQUE)
    for (ptrdiff_t i = 0; i < pixels; ++i) d[4 * i] = 255;
}

void coerce_up_12(node *n) {
  put(n, 0, 0, 0);
  put(n, 1, 0, 0);
}

void coerce_up_13(node *n) {
  for (int i = 0; i < 3; ++i) put(n, i, 0, 0);
}

void coerce_up_14(node *n) {
  for (int i = 0; i < 4; ++i) put(n, i, 0, 0);
}

// A 2-vector raised to 3: (x, y, 0).
void coerce_up_23(node *n) {
  put(n, 0, 0, 0);
  put(n, 1, 0, 1);
  set_channel_const(n, 2, 0);
}

// A luma with alpha raised to 4: (l, l, l, a).
void coerce_up_24(node *n) {
  for (int i = 0; i < 3; ++i) put(n, i, 0, 0);
  put(n, 3, 0, 1);
}

// rgb raised to rgba: opaque.
void coerce_up_34(node *n) {
  for (int i = 0; i < 3; ++i) put(n, i, 0, i);
  set_channel_const(n, 3, FIX_ONE);
}

void coerce_up_a1_12(node *n) {
  put(n, 0, 0, 0);
  set_channel_const(n, 1, FIX_ONE);
}

void coerce_up_a1_14(node *n) {
  for (int i = 0; i < 3; ++i) put(n, i, 0, 0);
  set_channel_const(n, 3, FIX_ONE);
}

void coerce_to_alpha_4(node *n) { put(n, 0, 0, 3); }

void copy_2_to_1(node *n) { put(n, 0, 0, 1); }

void transpose_2(node *n) {
  put(n, 0, 0, 1);
  put(n, 1, 0, 0);
}

// (luma of the colour, the colour's alpha).
void monochrome_a_4(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels, [](const a3 &c) { return a1{fix_luma(c[0], c[1], c[2])}; },
      arg_vec<3>(n, 0));
  put(n, 1, 0, 3);
}

// Arguments rgb (3 or 4 elements), scale (its first value, once): the colour,
// then an alpha of scale times the largest of red, green and blue. An rgba
// argument's own alpha is never read.
void alpha_from_rgb_max_31(node *n) {
  const fix s = arg_param(n, 1, 0);
  for (int i = 0; i < 3; ++i) put(n, i, 0, i);
  if (s == 0) {
    set_channel_const(n, 3, 0);
  } else if (s == FIX_ONE) {
    vec_pixels<1>(
        std::array<fix *, 1>{n->line[3]}, n_pixels,
        [](const a3 &c) { return a1{max3(c[0], c[1], c[2])}; }, arg_vec<3>(n, 0));
  } else {
    vec_pixels<1>(
        std::array<fix *, 1>{n->line[3]}, n_pixels,
        [s](const a3 &c) { return a1{rgb_max_alpha(s, max3(c[0], c[1], c[2]))}; },
        arg_vec<3>(n, 0));
  }
}

// Arguments value (1 element), scale: the grey (v, v, v) and an alpha of
// scale times v.
void alpha_from_rgb_max_11(node *n) {
  const fix s = arg_param(n, 1, 0);
  for (int i = 0; i < 3; ++i) put(n, i, 0, 0);
  if (s == 0) {
    set_channel_const(n, 3, 0);
  } else if (s == FIX_ONE) {
    put(n, 3, 0, 0);
  } else {
    kernel_pixels(
        n->line[3], n_pixels, [s](fix v) { return rgb_max_alpha(s, v); },
        arg_operand_element(n, 0, 0));
  }
}

void copy_x(node *n) { copy_arg(n, 0); }
void copy_2nd_arg_xx(node *n) { copy_arg(n, 1); }
void copy_3rd_arg_xxx(node *n) { copy_arg(n, 2); }

// Arguments frame1, frame2, dominance: each line from frame1 or frame2 by
// the parity of its row. The dominance is read once (its value when
// constant, else its first value on the line); only an integer part of 1
// swaps the frames.
void interlace_xx1(node *n) {
  const fix d = arg_constant_p(n, 2) ? n->arg_values[2][0] : arg_param(n, 2, 0);
  const int32_t swap = (d >> 12) == 1 ? 1 : 0;
  const int32_t frame = (kernel_line_row(n) & 1) ^ swap;
  copy_arg(n, frame);
}
