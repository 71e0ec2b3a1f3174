// Kernels of the three-argument arithmetic functions: *+ (multiply and add),
// interp (linear interpolation that extrapolates), dissolve (a cross-fade
// that returns an end operand unchanged at and beyond the ends) and
// slow_in_out (an ease-in, ease-out curve over 0 .. 1.0). One kernel body
// serves every element-count combination of its function.
#include <cstdint>

#include "kernels/kernel.h"

namespace {
// ((value * scale) >> 12) + offset, wrapping.
const auto mult_add_f = [](fix v, fix s, fix o) { return ((v * s) >> 12) + o; };
}  // namespace

// *+, every argument by the clamped index.
KERNEL_CLONES void mult_add_xxx(node *n) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i)
    kernel_pixels(n->line[i], np, mult_add_f, arg_operand(n, 0, i), arg_operand(n, 1, i),
                  arg_operand(n, 2, i));
}

// add(mult(v, s), o) is ((v * s) >> 12) + o, both wrapping: the *+ formula.
// The product has the sum's element count, so its element i is the
// product of its arguments' clamped elements i, as mult_add_xxx reads them.
KERNEL_CLONES void mult_then_add_xx(node *sum, const node *product) {
  const int np = n_pixels;
  for (int i = 0; i < sum->elnum; ++i)
    kernel_pixels(sum->line[i], np, mult_add_f, arg_operand(product, 0, i), arg_operand(product, 1, i),
                  arg_operand(sum, 1, i));
}

// from + (((to - from) * percent) >> 12). For element 3 a from or to with
// fewer than four elements counts 1.0.
KERNEL_CLONES void interp_xxx(node *n) {
  const int np = n_pixels;
  const auto f = [](fix from, fix to, fix p) { return fix_interp(from, to, p); };
  for (int i = 0; i < n->elnum; ++i)
    kernel_pixels(n->line[i], np, f, arg_operand_alpha_one(n, 0, i),
                  arg_operand_alpha_one(n, 1, i), arg_operand(n, 2, i));
}

// percent <= 0 gives from, percent >= 4095 gives to (unchanged), otherwise
// the interp formula. from and to follow the luma-alpha and alpha rules.
KERNEL_CLONES void dissolve_xxx(node *n) {
  const int np = n_pixels;
  const int r = n->elnum;
  const auto f = [](fix from, fix to, fix p) {
    if (p <= 0) return from;
    if (p >= 4095) return to;
    return fix_interp(from, to, p);
  };
  for (int i = 0; i < r; ++i) {
    const kernel_operand from = arg_operand_luma_alpha(n, 0, i, r);
    const kernel_operand to = arg_operand_luma_alpha(n, 1, i, r);
    const kernel_operand percent = arg_operand(n, 2, i);
    if (percent.constant && percent.line[0] <= 0) {
      kernel_copy_line(n, i, np, from);
    } else if (percent.constant && percent.line[0] >= 4095) {
      kernel_copy_line(n, i, np, to);
    } else {
      kernel_pixels(n->line[i], np, f, from, to, percent);
    }
  }
}

// The ease-in, ease-out curve at a: 0 below 0, 4096 above 4096, else zero
// slope at both ends, with slow parts of lengths in_slowness / 2 and
// out_slowness / 2 and constant speed between them.
static fix slow_in_out(fix a, fix in_slowness, fix out_slowness) {
  if (a < 0) return 0;
  if (a > 4096) return 4096;
  fix c = in_slowness >> 1;
  fix d = out_slowness >> 1;
  if (c < 0) c = 0;
  if (d < 0) d = 0;
  const fix s = c + d;  // c, d < 2^30, so no overflow
  if (s > 4096) {
    // Scaled in 64 bits so that long slow parts keep their proportions
    // instead of wrapping; afterwards c + d <= 4096.
    c = static_cast<fix>(static_cast<int64_t>(c) * 4096 / s);
    d = static_cast<fix>(static_cast<int64_t>(d) * 4096 / s);
  }
  const fix g = ((c + d) >> 1) - d - c + 4096;  // distance at full speed, >= 2048
  if (a < c) {
    // The divisor is 0 only for c == 1, where a is 0: the curve's start.
    const fix divisor = (g * c) >> 12;
    if (divisor <= 0) return 0;
    return (((a * a) & ~0xFFF) / divisor) >> 1;
  }
  if (a > 4096 - d) {
    // The divisor is 0 only for d == 1, where a is 4096: the curve's end.
    const fix divisor = (g * d) >> 12;
    if (divisor <= 0) return 4096;
    const fix b = 4096 - a;
    return 4096 - ((((b * b) & ~0xFFF) / divisor) >> 1);
  }
  return ((a - (c >> 1)) * 4096) / g;
}

// Constant-only in use (all three arguments constant, folded once); an
// argument that varies gives the curve at every position.
void slow_in_out_111(node *n) {
  const int np = n_pixels;
  kernel_pixels(n->line[0], np, slow_in_out, arg_operand_element(n, 0, 0),
                arg_operand_element(n, 1, 0), arg_operand_element(n, 2, 0));
}
