// Kernels of *, scale_rgb, /, mod, round and bounce in the binary shapes of
// kernel.h, and the floating-point forms of * and / that constant folding and
// the background-pixel evaluation call directly, where the 32-bit pixel
// kernels would overflow. The pixel kernels form products and shifted
// dividends in 32 bits (exact below 128.0 in magnitude) and wrap beyond.
#include "kernels/kernel.h"

namespace {

// (a * b) >> 12: rounds toward minus infinity.
inline fix mult(fix a, fix b) { return (a * b) >> 12; }

// (a << 12) / b truncating; b == 0 gives a << 12. A quotient that does not
// fit (-2^31 / -1) wraps.
inline fix divide(fix a, fix b) {
  const fix shifted = kernel_shl(a, 12);
  return b == 0 ? shifted : int_div_wrap(shifted, b);
}

// a minus the largest multiple of |b| at or below it: in [0, |b|), or |b|
// for a negative exact multiple. b == 0 gives 0.
inline fix mod(fix a, fix b) {
  if (b == 0) return 0;
  const fix r = int_mod_wrap(a, b);
  return a >= 0 ? r : r + kernel_abs(b);
}

// The largest multiple of |b| at or below a (the next one below for a
// negative exact multiple). b == 0 gives a. round(a, b) + mod(a, b) == a.
inline fix round_down(fix a, fix b) {
  if (b == 0) return a;
  const fix m = b * int_div_wrap(a, b);
  return a >= 0 ? m : m - kernel_abs(b);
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

void div_xx(node *n) { binary_xx(n, div_f); }
// Alpha 1.0 / α: 16777216 / α, or 16777216 for α == 0.
void div_34(node *n) { binary_34(n, div_f); }
// Alpha α, copied.
void div_43(node *n) { binary_43_copy_alpha(n, div_f); }

void mod_xx(node *n) { binary_xx(n, mod_f); }
// Alpha mod(1.0, α).
void mod_34(node *n) { binary_34(n, mod_f); }
// Alpha mod(α, 1.0).
void mod_43(node *n) { binary_43(n, mod_f); }

void round_xx(node *n) { binary_xx(n, round_f); }
// Alpha round(1.0, α).
void round_34(node *n) { binary_34(n, round_f); }
// Alpha round(α, 1.0).
void round_43(node *n) { binary_43(n, round_f); }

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
