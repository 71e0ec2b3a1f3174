// Kernels of the additive operators +, -, diff and the rgb variants add_rgb
// and subtract_rgb, in the binary shapes of kernel.h. + and - treat an rgb
// value as opaque (its missing alpha counts 1.0); add_rgb and subtract_rgb
// count it as 0, so the rgba argument's alpha comes through.
#include "kernels/kernel.h"

namespace {

inline fix add(fix a, fix b) { return a + b; }
inline fix sub(fix a, fix b) { return a - b; }
inline fix diff(fix a, fix b) { return kernel_abs(a - b); }

const auto add_f = [](fix a, fix b) { return add(a, b); };
const auto sub_f = [](fix a, fix b) { return sub(a, b); };
const auto diff_f = [](fix a, fix b) { return diff(a, b); };
// Their 16-bit forms, for codes 0..4096.
const auto add16 = [](int16_t a, int16_t b) { return static_cast<int16_t>(a + b); };
const auto sub16 = [](int16_t a, int16_t b) { return static_cast<int16_t>(a - b); };
const auto diff16 = [](int16_t a, int16_t b) { return static_cast<int16_t>(a > b ? a - b : b - a); };

// The rgb-only shape: element-wise, but an argument that lacks the result's
// alpha counts as the constant 0 for that element (the first argument is
// tested first, and only one is replaced): element 3 of a 4-element result
// for an argument of fewer than 4 elements, element 1 of a 2-element result
// for a 1-element argument.
template <class F>
void binary_rgb_xx(node *n, const F &f) {
  const int np = n_pixels;
  const int r = n->elnum;
  const int a_count = arg_elnum(n, 0);
  const int b_count = arg_elnum(n, 1);
  for (int i = 0; i < r; ++i) {
    kernel_operand a = arg_operand(n, 0, i);
    kernel_operand b = arg_operand(n, 1, i);
    if (r == 4 && i == 3) {
      if (a_count < 4) {
        a = zero_operand();
      } else if (b_count < 4) {
        b = zero_operand();
      }
    } else if (r == 2 && i == 1) {
      if (a_count == 1) {
        a = zero_operand();
      } else if (b_count == 1) {
        b = zero_operand();
      }
    }
    // An addition with a constant 0, or a subtraction of one, is a copy.
    if (b.constant && b.line[0] == 0 && !a.constant) {
      kernel_copy_line(n, i, np, a);
    } else {
      kernel_pixels(n->line[i], np, f, a, b);
    }
  }
}

}  // namespace

KERNEL_CLONES void add_xx(node *n) { binary_xx(n, add_f); }
VZ_DEFINE_BYTE_PASSES(add_xx, add_f, add16)
VZ_DEFINE_LAYER_PASS(add_xx, add16)
// Alpha 1.0 + α.
KERNEL_CLONES void add_34(node *n) { binary_34(n, add_f); }
// Alpha α + 1.0.
KERNEL_CLONES void add_43(node *n) { binary_43(n, add_f); }
// Alpha α, whichever argument has it.
KERNEL_CLONES void add_rgb_xx(node *n) { binary_rgb_xx(n, add_f); }

KERNEL_CLONES void sub_xx(node *n) { binary_xx(n, sub_f); }
VZ_DEFINE_BYTE_PASSES(sub_xx, sub_f, sub16)
// Alpha 1.0 - α.
KERNEL_CLONES void sub_34(node *n) { binary_34(n, sub_f); }
// Alpha α - 1.0.
KERNEL_CLONES void sub_43(node *n) { binary_43(n, sub_f); }
// Alpha -α for rgb - rgba, α for rgba - rgb.
KERNEL_CLONES void sub_rgb_xx(node *n) { binary_rgb_xx(n, sub_f); }

// |a - b| of the wrapped difference.
KERNEL_CLONES void diff_xx(node *n) { binary_xx(n, diff_f); }
VZ_DEFINE_BYTE_PASSES(diff_xx, diff_f, diff16)
VZ_DEFINE_LAYER_PASS(diff_xx, diff16)
// Alpha |1.0 - α|.
KERNEL_CLONES void diff_34(node *n) { binary_34(n, diff_f); }
// Alpha |α - 1.0|.
KERNEL_CLONES void diff_43(node *n) { binary_43(n, diff_f); }
