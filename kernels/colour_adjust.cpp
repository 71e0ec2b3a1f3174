// Kernels of the colour adjustments sat_scale, hue_shift and
// hue_shift_preserve_luma, over an rgb colour (_31) or an rgba colour (_41,
// whose alpha passes through). Argument 0 is the colour, argument 1 the one
// scale or shift that applies to all three components at a pixel. The
// per-pixel work is the colour routines' of runtime/fixvec.h; nothing is
// clamped. The hue shifts of a colour on lines run through the routines' line
// forms, which give the per-pixel results bit for bit.
#include "kernels/kernels2_internal.h"
#include "runtime/fixvec.h"

namespace {

using a1 = std::array<fix, 1>;
using a3 = std::array<fix, 3>;

// Colour elements 0 to 2 of the result from routine(r, g, b, k, ...).
template <void (*Routine)(fix, fix, fix, fix, fix *, fix *, fix *)>
void adjust_31(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels,
      [](const a3 &c, const a1 &k) {
        a3 r;
        Routine(c[0], c[1], c[2], k[0], &r[0], &r[1], &r[2]);
        return r;
      },
      arg_vec<3>(n, 0), arg_vec<1>(n, 1));
}

// The same, then the colour's alpha copied (or, when constant, filled).
template <void (*Routine)(fix, fix, fix, fix, fix *, fix *, fix *)>
void adjust_41(node *n) {
  adjust_31<Routine>(n);
  copy_arg_channel(n, 0, 3, 3);
}

// The hue shifts through their line forms; a constant colour (one value for
// every pixel) takes the per-pixel routine.
using line_routine = void (*)(const fix *, const fix *, const fix *, const revs *, int, fix *, fix *, fix *,
                              int);
template <line_routine Line, void (*Routine)(fix, fix, fix, fix, fix *, fix *, fix *)>
void shift_lines_31(node *n) {
  if (arg_constant_p(n, 0)) {
    adjust_31<Routine>(n);
    return;
  }
  Line(arg_line(n, 0, 0), arg_line(n, 0, 1), arg_line(n, 0, 2), arg_line(n, 1, 0),
       arg_constant_p(n, 1) ? 0 : 1, n->line[0], n->line[1], n->line[2], n_pixels);
}

template <line_routine Line, void (*Routine)(fix, fix, fix, fix, fix *, fix *, fix *)>
void shift_lines_41(node *n) {
  shift_lines_31<Line, Routine>(n);
  copy_arg_channel(n, 0, 3, 3);
}

}  // namespace

void sat_scale_31(node *n) { adjust_31<fix_saturation_scale_ptrs>(n); }
void sat_scale_41(node *n) { adjust_41<fix_saturation_scale_ptrs>(n); }
void hue_shift_31(node *n) { shift_lines_31<fix_hue_shift_line, fix_hue_shift_ptrs>(n); }
void hue_shift_41(node *n) { shift_lines_41<fix_hue_shift_line, fix_hue_shift_ptrs>(n); }
void hue_shift_preserve_luma_31(node *n) {
  shift_lines_31<fix_hue_shift_preserve_luma_line, fix_hue_shift_preserve_luma_ptrs>(n);
}
void hue_shift_preserve_luma_41(node *n) {
  shift_lines_41<fix_hue_shift_preserve_luma_line, fix_hue_shift_preserve_luma_ptrs>(n);
}

void hue_shift_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha, bool) {
  fix_hue_shift_bytes(a, c[3], d, pixels, alpha, false);
}
void hue_shift_preserve_luma_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha,
                                         bool) {
  fix_hue_shift_bytes(a, c[3], d, pixels, alpha, true);
}
