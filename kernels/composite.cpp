// Kernels of the layering functions comp_premult, comp_rgba and comp_rgba1,
// and the channel helpers they are partly made of. The front is
// premultiplied: the result is the front plus the back scaled by one minus
// the front's coverage. The coverage (a matte, the front's alpha, or a
// scalar front's own value) sorts each pixel into one of three regimes:
// opaque above 4094, clear at 0 or below, blended in between. Nothing is
// divided or clamped; the blend term (b * (4096 - w)) >> 12 wraps in 32 bits
// and rounds toward minus infinity.
#include "kernels/kernels2_internal.h"

namespace {

// Coverage above this is opaque (4095 counts as fully covering).
constexpr fix OPAQUE_ABOVE = 4094;

// Front f over back b under the weight w.
inline fix comp_over(fix f, fix b, fix w) {
  if (w > OPAQUE_ABOVE) return f;
  if (w <= 0) return f + b;
  return f + ((b * (FIX_ONE - w)) >> 12);
}

// Alpha of an rgba front over an rgba back: 4096 opaque, the back's alpha
// clear (the front's alpha is not added), else a + ba * (1 - a).
inline fix comp_alpha_44(fix a, fix ba) {
  if (a > OPAQUE_ABOVE) return FIX_ONE;
  if (a <= 0) return ba;
  return a + ((ba * (FIX_ONE - a)) >> 12);
}

// A scalar front s, its own alpha, over a back element x: s opaque, x
// unchanged clear, else s + x * (1 - s).
inline fix comp_scalar_over(fix s, fix x) {
  if (s > OPAQUE_ABOVE) return s;
  if (s <= 0) return x;
  return s + ((x * (FIX_ONE - s)) >> 12);
}

// The same for the alpha of comp_rgba_41: 4096 when opaque.
inline fix comp_scalar_over_alpha(fix s, fix x) {
  if (s > OPAQUE_ABOVE) return FIX_ONE;
  if (s <= 0) return x;
  return s + ((x * (FIX_ONE - s)) >> 12);
}

// Colour element c of an rgba front (argument 1) over the back element
// `back_e` (argument 0), weighted by the front's alpha.
void comp_front_alpha_colour(node *n, int np, int c, int back_e) {
  kernel_pixels(
      n->line[c], np, [](fix f, fix b, fix a) { return comp_over(f, b, a); },
      arg_operand_element(n, 1, c), arg_operand_element(n, 0, back_e),
      arg_operand_element(n, 1, 3));
}

// comp_rgba_41 and comp_rgba_31: a scalar front (argument 1, element 0) over
// the first `count` elements of the back (argument 0); with_alpha gives
// element 3 the alpha rule. A constant front puts the whole line in one
// regime, so the lines are copied or filled.
void comp_scalar_front(node *n, int count, bool with_alpha) {
  const int np = n_pixels;
  const kernel_operand s = arg_operand_element(n, 1, 0);
  if (s.constant && s.line[0] <= 0) {
    for (int i = 0; i < count; ++i) copy_arg_channel(n, 0, i, i);
    return;
  }
  if (s.constant && s.line[0] > OPAQUE_ABOVE) {
    for (int i = 0; i < count; ++i)
      set_channel_const(n, i, with_alpha && i == 3 ? FIX_ONE : s.line[0]);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (with_alpha && i == 3) {
      kernel_pixels(
          n->line[i], np, [](fix sv, fix x) { return comp_scalar_over_alpha(sv, x); }, s,
          arg_operand_element(n, 0, i));
    } else {
      kernel_pixels(
          n->line[i], np, [](fix sv, fix x) { return comp_scalar_over(sv, x); }, s,
          arg_operand_element(n, 0, i));
    }
  }
}

// comp_rgba_43, _33 and _13: an rgb front is opaque, so the result is its
// colour; the back is not read.
void comp_rgb_front(node *n) {
  for (int c = 0; c < 3; ++c) copy_arg_channel(n, 1, c, c);
}

}  // namespace

void copy_arg_channel(node *n, int k, int j, int i) {
  kernel_copy(n->line[i], n_pixels, arg_operand_element(n, k, j));
}

void set_channel_const(node *n, int i, fix value) { kernel_fill(n->line[i], n_pixels, value); }

// Arguments back, front, matte. Element i takes the clamped element of each;
// the alpha of an rgb back is 1.0, and an rgb front's missing alpha is the
// matte itself.
void comp_premult_xxx(node *n) {
  const int np = n_pixels;
  const int back_count = arg_elnum(n, 0);
  const int front_count = arg_elnum(n, 1);
  for (int i = 0; i < n->elnum; ++i) {
    if (i == 3 && back_count == 3) {
      kernel_fill(n->line[3], np, FIX_ONE);
      return;
    }
    const kernel_operand b = arg_operand(n, 0, i);
    const kernel_operand m = arg_operand(n, 2, i);
    const kernel_operand f = (i == 3 && front_count == 3) ? m : arg_operand(n, 1, i);
    kernel_pixels(
        n->line[i], np, [](fix bv, fix fv, fix mv) { return comp_over(fv, bv, mv); }, b, f, m);
  }
}

// rgba front over rgba back.
void comp_rgba_44(node *n) {
  const int np = n_pixels;
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, c);
  kernel_pixels(
      n->line[3], np, [](fix a, fix ba) { return comp_alpha_44(a, ba); },
      arg_operand_element(n, 1, 3), arg_operand_element(n, 0, 3));
}

// rgba front over rgb back: opaque result.
void comp_rgba_34(node *n) {
  const int np = n_pixels;
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, c);
  kernel_fill(n->line[3], np, FIX_ONE);
}

// rgba front over a grey back, whose one value serves every colour: opaque.
void comp_rgba_14(node *n) {
  const int np = n_pixels;
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, 0);
  kernel_fill(n->line[3], np, FIX_ONE);
}

// A grey front, its own alpha, over an rgba back, alpha included.
void comp_rgba_41(node *n) { comp_scalar_front(n, 4, true); }

// A grey front, its own alpha, over an rgb back.
void comp_rgba_31(node *n) { comp_scalar_front(n, 3, false); }

// A scalar front, its own alpha, over a scalar back; a clear front adds.
void comp_rgba_11(node *n) {
  kernel_pixels(
      n->line[0], n_pixels, [](fix b, fix s) { return comp_over(s, b, s); },
      arg_operand_element(n, 0, 0), arg_operand_element(n, 1, 0));
}

// An rgb front over an rgba back: the front's colour, opaque.
void comp_rgba_43(node *n) {
  comp_rgb_front(n);
  set_channel_const(n, 3, FIX_ONE);
}

// An rgb front over an rgb back: the front.
void comp_rgba_33(node *n) { comp_rgb_front(n); }

// An rgb front over a grey back: the front.
void comp_rgba_13(node *n) { comp_rgb_front(n); }
