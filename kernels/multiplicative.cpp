// Kernels of *, scale_rgb, /, mod, round and bounce in the binary shapes of
// kernel.h, and the floating-point forms of * and / that constant folding and
// the background-pixel evaluation call directly, where the 32-bit pixel
// kernels would overflow. The pixel kernels form products and shifted
// dividends in 32 bits (exact below 128.0 in magnitude) and wrap beyond.
#include <cmath>

#include "kernels/kernel.h"

namespace {

// (a * b) >> 12: rounds toward minus infinity.
inline fix mult(fix a, fix b) { return (a * b) >> 12; }

// a / b truncating toward zero, with a / -1 the wrapped negation (so that
// -2^31 / -1 gives -2^31) and a / 0 giving a: int_div_wrap for every b != 0,
// in a form the compiler vectorises (integer division has no vector
// instruction). The divisor 0 becomes 1 before dividing, and the one
// quotient outside int32, 2^31 (from -2^31 / -1), is held at 2^31 - 1 before
// the conversion, so no conversion is undefined; adding 1 back wraps it to
// -2^31. Masks and min stand in for branches: under a branch the compiler
// keeps a division or conversion scalar (either may raise a floating-point
// exception), and the loop would not vectorise.
//
// Why the double quotient is exact: a and d are int32, so both convert to
// double exactly. For d == 1 and d == -1 the quotient is a or -a, exact (at
// most 2^31 in magnitude). For |d| >= 2 the true quotient x = a / d has
// |x| <= 2^30. If x is an integer it is representable and the division,
// being correctly rounded, returns it. Otherwise x lies strictly between two
// consecutive integers q and q + 1 in magnitude (q its truncation; both
// representable) and, as a fraction with denominator |d|, at least 1 / |d|
// from each. Rounding is monotonic, so the computed quotient lies in
// [q, q + 1] in magnitude, and it is within half an ulp of x, at most
// |x| * 2^-53 <= 2^-22 / |d|, of x: it cannot reach q + 1, and its
// truncation is q. The AVX2 and baseline clones perform the same IEEE
// operations, so they give the same results.
inline fix quotient_wrap(fix a, fix b) {
  constexpr double INT_TOP = 2147483647.0;
  const fix d = b | static_cast<fix>(b == 0);
  const double x = static_cast<double>(a) / static_cast<double>(d);
  const fix q = static_cast<fix>(x < INT_TOP ? x : INT_TOP);
  const uint32_t over = (a == INT32_MIN) & (b == -1);
  return static_cast<fix>(static_cast<uint32_t>(q) + over);
}

// (a << 12) / b truncating; b == 0 gives a << 12. A quotient that does not
// fit (-2^31 / -1) wraps.
inline fix divide(fix a, fix b) { return quotient_wrap(kernel_shl(a, 12), b); }

// One divisor for a whole line: the quotients by multiplication with its
// reciprocal, nudged half a step (1 / (2|d|)) away from zero before
// truncation, instead of a division per value. Equal to quotient_wrap(a, b)
// for every int32 a and every b but -1.
//
// Why: d is b, or 1 for b == 0; inv = fl(1 / d) and half = |inv| / 2
// (exact scaling). For a == 0 the product is a zero and the nudge +-half
// truncates to 0. Otherwise let t = a / d, and take t > 0 (every step is
// symmetric in sign, and the product x has the sign of t, being within
// 2^-20 / |d| of it while |t| >= 1 / |d|). With t = q + f, q its
// truncation, f is 0 or in [1 / |d|, 1 - 1 / |d|] (t is a fraction with
// denominator |d|). Two roundings give x = t(1 + e1)(1 + e2), |e| <= 2^-53,
// so |x - t| <= 2^-51.9 t <= 2^-20.9 / |d| as t <= 2^31 / |d|. The sum
// S = x + half is then within (1/2 +- 2^-20) / |d| above t: above
// q + 0.49 / |d| and below q + 1 - 0.49 / |d|. Its rounding moves it by at
// most 2^-53 S <= 2^-22 / |d| + 2^-53, less than 0.49 / |d| for every
// |d| <= 2^31, so fl(S) stays strictly between q and q + 1 and truncates to
// q. (For d == 1 every step is exact: |a| + 1/2 needs 33 bits.) Every
// fl(S) then truncates into int32 (|y| <= 2^31 - 1/2 for d == 1, below 2^30 + 1
// otherwise), so each conversion is defined. d == -1, whose one quotient
// outside int32 must wrap, is not divided at all: the caller negates. The
// nudge takes the sign of x by copysign, not by a branch, so the loop
// vectorises.
struct reciprocal {
  double inv;   // 1 / d
  double half;  // |inv| / 2
};
// b must not be -1.
inline reciprocal make_reciprocal(fix b) {
  const fix d = b == 0 ? 1 : b;
  const double inv = 1.0 / static_cast<double>(d);
  return {inv, 0.5 * std::fabs(inv)};
}
inline fix quotient_recip(fix a, const reciprocal &r) {
  const double x = static_cast<double>(a) * r.inv;
  return static_cast<fix>(x + std::copysign(r.half, x));
}

// All ones when b != 0, else 0: masks instead of selects on b, so that
// nothing lets the compiler skip the division for b == 0.
inline fix nonzero_mask(fix b) { return -static_cast<fix>(b != 0); }

// a minus the largest multiple of |b| at or below it: in [0, |b|), or |b|
// for a negative exact multiple. b == 0 gives 0. The remainder a - q * b
// (wrapping) is int_mod_wrap(a, b) for b != 0: exact for |b| >= 1, and 0
// for b == -1, where q * b wraps back to a.
inline fix mod(fix a, fix b) {
  const fix r = a - b * quotient_wrap(a, b);
  const fix m = a >= 0 ? r : r + kernel_abs(b);
  return m & nonzero_mask(b);
}

// The largest multiple of |b| at or below a (the next one below for a
// negative exact multiple). b == 0 gives a: the multiple is then 0, and a
// is added back.
inline fix round_down(fix a, fix b) {
  const fix m = b * quotient_wrap(a, b);
  const fix r = a >= 0 ? m : m - kernel_abs(b);
  return r + (a & ~nonzero_mask(b));
}

const auto mult_f = [](fix a, fix b) { return mult(a, b); };
const auto div_f = [](fix a, fix b) { return divide(a, b); };
const auto mod_f = [](fix a, fix b) { return mod(a, b); };
const auto round_f = [](fix a, fix b) { return round_down(a, b); };
const auto bounce_f = [](fix a, fix b) { return fix_bounce(a, b); };
const auto mult_big_f = [](fix a, fix b) { return fix_mult_safe(a, b); };
const auto div_big_f = [](fix a, fix b) { return fix_divide_big_safe(a, b); };

// Element-wise in floating point, where a three-element argument's missing
// alpha counts 1.0 for element 3 of a four-element result (the first
// argument tested first), so the mixed combinations are covered too.
template <class F>
void binary_big_xx(node *n, const F &f) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i) {
    kernel_operand a = arg_operand(n, 0, i);
    kernel_operand b = arg_operand(n, 1, i);
    if (n->elnum == 4 && i == 3) {
      if (arg_elnum(n, 0) == 3) {
        a = one_operand();
      } else if (arg_elnum(n, 1) == 3) {
        b = one_operand();
      }
    }
    kernel_pixels(n->line[i], np, f, a, b);
  }
}

}  // namespace

// A one-element argument weighting every element of a wider result (a matte
// or an alpha, such as that of an opaque layer) that is one value over the
// line is read as that value, once.
KERNEL_CLONES void mult_xx(node *n) {
  const int np = n_pixels;
  const int r = n->elnum;
  for (int k = 0; k < 2 && r > 1; ++k) {
    if (arg_elnum(n, k) != 1 || arg_constant_p(n, k)) continue;
    const kernel_operand w = uniform_operand(arg_operand_element(n, k, 0), np);
    if (!w.constant) continue;
    const fix wv = w.line[0];
    for (int i = 0; i < r; ++i)
      kernel_pixels(n->line[i], np, [wv](fix a) { return mult(a, wv); }, arg_operand(n, 1 - k, i));
    return;
  }
  binary_xx(n, mult_f);
}
// Alpha α, copied.
KERNEL_CLONES void mult_34(node *n) { binary_34_copy_alpha(n, mult_f); }
KERNEL_CLONES void mult_43(node *n) { binary_43_copy_alpha(n, mult_f); }
VZ_DEFINE_BYTE_PASSES(mult_xx, mult_f, product16)
VZ_DEFINE_LAYER_PASS(mult_xx, product16)

namespace {

// out[k] = (a[k] << 12) / 4095 for a line of values that all lie in
// [0, 2^19), where the shift does not wrap; returns false, with `out`
// unspecified, when some value lies outside.
//
// Why: for 0 <= x < 2^19, x * 4096 / 4095 = x + x / 4095, and with
// x = 4095k + r (0 <= r < 4095, k < 4096) x >> 12 is k - 1 when r < k and
// k otherwise, so x + (x >> 12) + 1 = 4096k + r + 1 - [r < k], whose
// remainder by 4096 lies in [0, 4095]: shifted right by 12 it gives k, the
// quotient of x by 4095. Values out of range wrap harmlessly (-fwrapv) and
// are caught by the bits they set.
KERNEL_CLONES bool over_4095_in_range(fix *__restrict out, const fix *__restrict a, int np) {
  uint32_t seen = 0;
  for (int k = 0; k < np; ++k) {
    const fix x = a[k];
    seen |= static_cast<uint32_t>(x);
    out[k] = x + ((x + (x >> 12) + 1) >> 12);
  }
  return (seen >> 19) == 0;
}

// Line `out` = divide(a, b). A divisor that is one value over the line (a
// constant, or a line such as the alpha of an opaque layer) divides through
// its reciprocal; the divisor line last found to vary or not is remembered
// in *checked / *uniform, as the elements of a node often share it.
KERNEL_CLONES void div_line(fix *out, int np, kernel_operand a, kernel_operand b,
                            const fix **checked, bool *uniform) {
  bool one_value = b.constant;
  if (!one_value && np > 1) {
    if (b.line != *checked) {
      *checked = b.line;
      *uniform = line_uniform(b.line, np);
    }
    one_value = *uniform;
  }
  if (one_value && b.line[0] == -1) {
    const auto negate = [](fix av) {
      return static_cast<fix>(0u - static_cast<uint32_t>(kernel_shl(av, 12)));
    };
    kernel_pixels(out, np, negate, a);
  } else if (one_value && (b.line[0] == 0 || (b.line[0] > 0 && b.line[0] <= FIX_ONE &&
                                                 (b.line[0] & (b.line[0] - 1)) == 0))) {
    // 0 (read as 1) or 2^k with k <= 12, such as the alpha of an opaque
    // layer: a << 12 (wrapped) is a multiple of 2^12 as an int32, so its
    // quotient by 2^k is exact and is the arithmetic shift.
    const int k = b.line[0] == 0 ? 0 : __builtin_ctz(static_cast<unsigned>(b.line[0]));
    kernel_pixels(out, np, [k](fix av) { return kernel_shl(av, 12) >> k; }, a);
  } else if (one_value && b.line[0] == FIX_ONE - 1) {
    // 4095, the alpha of an opaque 8- or 16-bit layer: a line of dividends
    // in [0, 2^19) by shifts and adds; anything else (or a line that strays
    // out of that range) by C's division by a constant, which truncates as
    // quotient_wrap does, never overflows, and vectorises as a multiply-high.
    if (a.constant || !over_4095_in_range(out, a.line, np))
      kernel_pixels(out, np, [](fix av) { return kernel_shl(av, 12) / (FIX_ONE - 1); }, a);
  } else if (one_value) {
    const reciprocal r = make_reciprocal(b.line[0]);
    kernel_pixels(out, np, [r](fix av) { return quotient_recip(kernel_shl(av, 12), r); }, a);
  } else {
    kernel_pixels(out, np, div_f, a, b);
  }
}

// The colour elements 0-2 of div_34 and div_43.
void div_colours(node *n, int np) {
  const fix *checked = nullptr;
  bool uniform = false;
  for (int i = 0; i < 3; ++i)
    div_line(n->line[i], np, arg_operand_element(n, 0, i), arg_operand_element(n, 1, i), &checked,
             &uniform);
}

}  // namespace

KERNEL_CLONES void div_xx(node *n) {
  const int np = n_pixels;
  const fix *checked = nullptr;
  bool uniform = false;
  for (int i = 0; i < n->elnum; ++i)
    div_line(n->line[i], np, arg_operand(n, 0, i), arg_operand(n, 1, i), &checked, &uniform);
}
// out[k] stays where v[k] > l[k] and becomes e[k] elsewhere, for the
// operands v, l, e; a loop per constancy of the three.
template <class V, class L, class E>
inline void keep_where_greater_run(fix *out, int np, V v, L l, E e) {
  for (int k = 0; k < np; ++k) out[k] = v[k] > l[k] ? out[k] : e[k];
}
template <unsigned I, class... S>
inline void keep_where_greater(fix *out, int np, const kernel_operand (&ops)[3], S... s) {
  if constexpr (I == 3) {
    keep_where_greater_run(out, np, s...);
  } else if (ops[I].constant) {
    keep_where_greater<I + 1>(out, np, ops, s..., kernel_detail::const_src{ops[I].line[0]});
  } else {
    keep_where_greater<I + 1>(out, np, ops, s..., kernel_detail::line_src{ops[I].line});
  }
}

// (if> value limit (/ a b) else): the / node p, of the if> node c's element
// count, is c's then argument. Element i is p's quotient where value > limit,
// else's element (by if>'s luma-alpha rule) elsewhere; a value line of one
// value over a constant limit (the alpha of an opaque layer, or of a clear
// one) chooses once for the line, so the quotients are made only where
// chosen.
KERNEL_CLONES void div_then_if_gt_xxxx(node *c, const node *p) {
  const int np = n_pixels;
  const int r = c->elnum;
  const fix *checked = nullptr;  // div_line's divisor memory
  bool uniform = false;
  if_gt_choice choice;
  for (int i = 0; i < r; ++i) {
    const kernel_operand value = arg_operand(c, 0, i);
    const kernel_operand limit = arg_operand(c, 1, i);
    const kernel_operand else_op = arg_operand_luma_alpha(c, 3, i, r);
    const bool once = choice.once_for_line(value, limit, np);
    if (once && !(value.line[0] > limit.line[0])) {
      kernel_copy_line(c, i, np, else_op);
      continue;
    }
    fix *out = c->line[i];
    div_line(out, np, arg_operand(p, 0, i), arg_operand(p, 1, i), &checked, &uniform);
    if (once) continue;
    // Where value <= limit, else's value instead (out holds the quotients).
    const kernel_operand ops[] = {value, limit, else_op};
    keep_where_greater<0>(out, np, ops);
  }
}

// Alpha 1.0 / α: 16777216 / α, or 16777216 for α == 0.
KERNEL_CLONES void div_34(node *n) {
  const int np = n_pixels;
  div_colours(n, np);
  kernel_pixels(n->line[3], np, [](fix a) { return divide(FIX_ONE, a); },
                arg_operand_element(n, 1, 3));
}
// Alpha α, copied.
KERNEL_CLONES void div_43(node *n) {
  const int np = n_pixels;
  div_colours(n, np);
  kernel_copy_line(n, 3, np, arg_operand_element(n, 0, 3));
}

KERNEL_CLONES void mod_xx(node *n) { binary_xx(n, mod_f); }
// Alpha mod(1.0, α).
KERNEL_CLONES void mod_34(node *n) { binary_34(n, mod_f); }
// Alpha mod(α, 1.0).
KERNEL_CLONES void mod_43(node *n) { binary_43(n, mod_f); }

KERNEL_CLONES void round_xx(node *n) { binary_xx(n, round_f); }
// Alpha round(1.0, α).
KERNEL_CLONES void round_34(node *n) { binary_34(n, round_f); }
// Alpha round(α, 1.0).
KERNEL_CLONES void round_43(node *n) { binary_43(n, round_f); }

void bounce_xx(node *n) { binary_xx(n, bounce_f); }
// Alpha fix_bounce(1.0, α).
void bounce_34(node *n) { binary_34(n, bounce_f); }
// Alpha fix_bounce(α, 1.0).
void bounce_43(node *n) { binary_43(n, bounce_f); }

// Constant * nodes: the product in single precision, rounded half away from 0.
void mult_big_xx(node *n) { binary_big_xx(n, mult_big_f); }
// Constant / nodes: the quotient in single precision, a divisor of 0 read as
// 1 (raw), rounded half away from 0.
void div_big_xx(node *n) { binary_big_xx(n, div_big_f); }
