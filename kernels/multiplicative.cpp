// Kernels of *, scale_rgb, /, mod, round and bounce in the binary shapes of
// kernel.h, and the floating-point forms of * and / that constant folding and
// the background-pixel evaluation call directly, where the 32-bit pixel
// kernels would overflow. The pixel kernels form products and shifted
// dividends in 32 bits (exact below 128.0 in magnitude) and wrap beyond.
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

KERNEL_CLONES void mult_xx(node *n) { binary_xx(n, mult_f); }
// Alpha α, copied.
KERNEL_CLONES void mult_34(node *n) { binary_34_copy_alpha(n, mult_f); }
KERNEL_CLONES void mult_43(node *n) { binary_43_copy_alpha(n, mult_f); }

KERNEL_CLONES void div_xx(node *n) { binary_xx(n, div_f); }
// Alpha 1.0 / α: 16777216 / α, or 16777216 for α == 0.
KERNEL_CLONES void div_34(node *n) { binary_34(n, div_f); }
// Alpha α, copied.
KERNEL_CLONES void div_43(node *n) { binary_43_copy_alpha(n, div_f); }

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
