// Kernels of the conditionals: if+ and if+_coerce (then where value > 0),
// if> and if>_coerce (then where value > limit, signed) and if_eq (then where
// value equals value2 in every element). if+ and if> test per position and
// per element; the chosen operand's value is copied unchanged.
#include "kernels/kernel.h"

// value > 0 chooses then, else else. The test uses the clamped index; then
// and else count 1.0 for a missing alpha (element 3).
KERNEL_CLONES void if_plus_xxx(node *n) {
  const int np = n_pixels;
  const auto f = [](fix v, fix t, fix e) { return v > 0 ? t : e; };
  for (int i = 0; i < n->elnum; ++i) {
    const kernel_operand value = arg_operand(n, 0, i);
    const kernel_operand then_op = arg_operand_alpha_one(n, 1, i);
    const kernel_operand else_op = arg_operand_alpha_one(n, 2, i);
    if (value.constant) {
      // One choice for the whole element: a block copy or a fill.
      kernel_copy_line(n, i, np, value.line[0] > 0 ? then_op : else_op);
    } else {
      kernel_pixels(n->line[i], np, f, value, then_op, else_op);
    }
  }
}

// value > limit chooses then, else else. value and limit use the clamped
// index; then and else follow the luma-alpha and alpha rules. Flattened, so
// that the sixteen pixel loops (one per constancy of the four operands) are
// built into each clone rather than called once for all.
KERNEL_CLONES __attribute__((flatten)) void if_gt_xxxx(node *n) {
  const int np = n_pixels;
  const int r = n->elnum;
  const auto f = [](fix v, fix l, fix t, fix e) { return v > l ? t : e; };
  if_gt_choice choice;
  for (int i = 0; i < r; ++i) {
    const kernel_operand value = arg_operand(n, 0, i);
    const kernel_operand limit = arg_operand(n, 1, i);
    const kernel_operand then_op = arg_operand_luma_alpha(n, 2, i, r);
    const kernel_operand else_op = arg_operand_luma_alpha(n, 3, i, r);
    if (choice.once_for_line(value, limit, np)) {
      kernel_copy_line(n, i, np, value.line[0] > limit.line[0] ? then_op : else_op);
    } else {
      kernel_pixels(n->line[i], np, f, value, limit, then_op, else_op);
    }
  }
}

// The value of an operand at position k.
static inline fix operand_at(const kernel_operand &op, int k) {
  return op.constant ? op.line[0] : op.line[k];
}

// then when value and value2 have the same element count and are equal in
// every element, else otherwise. With value and value2 constant (the folded
// case, or the pixel loop when the pass-through rule could not decide) the
// choice is made once for the node; when either varies it is made at every
// position.
void if_eq_xxxx(node *n) {
  const int np = n_pixels;
  const int count = arg_elnum(n, 0);
  const bool same_count = count == arg_elnum(n, 1);
  if (!same_count || (arg_constant_p(n, 0) && arg_constant_p(n, 1))) {
    bool equal = same_count;
    for (int j = 0; j < count && equal; ++j) equal = arg_param(n, 0, j) == arg_param(n, 1, j);
    const int chosen = equal ? 2 : 3;
    for (int e = 0; e < n->elnum; ++e) kernel_copy_line(n, e, np, arg_operand(n, chosen, e));
    return;
  }
  kernel_operand value[4];
  kernel_operand value2[4];
  for (int j = 0; j < count; ++j) {
    value[j] = arg_operand_element(n, 0, j);
    value2[j] = arg_operand_element(n, 1, j);
  }
  for (int e = 0; e < n->elnum; ++e) {
    const kernel_operand then_op = arg_operand(n, 2, e);
    const kernel_operand else_op = arg_operand(n, 3, e);
    fix *out = n->line[e];
    for (int k = 0; k < np; ++k) {
      bool equal = true;
      for (int j = 0; j < count && equal; ++j)
        equal = operand_at(value[j], k) == operand_at(value2[j], k);
      out[k] = equal ? operand_at(then_op, k) : operand_at(else_op, k);
    }
  }
}
