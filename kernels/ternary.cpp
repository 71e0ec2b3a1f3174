// Kernels of the three-argument arithmetic functions: *+ (multiply and add),
// interp (linear interpolation that extrapolates), dissolve (a cross-fade
// that returns an end operand unchanged at and beyond the ends) and
// slow_in_out (an ease-in, ease-out curve over 0 .. 1.0). One kernel body
// serves every element-count combination of its function.
#include <cstdint>

#include "kernels/kernel.h"
#include "runtime/fixvec.h"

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

namespace {

// The operand for result element i of a one-element argument k of n that
// weights every element of a wider result: read once as a constant when its
// line is one value (see uniform_operand), resolved once per call.
struct weight_operand {
  bool one;  // argument k has one element and the result more: op serves every element
  kernel_operand op;
  weight_operand(const node *n, int k, int np)
      : one(n->elnum > 1 && arg_elnum(n, k) == 1 && !arg_constant_p(n, k)),
        op(one ? uniform_operand(arg_operand_element(n, k, 0), np) : kernel_operand{}) {}
  kernel_operand at(const node *n, int k, int i) const { return one ? op : arg_operand(n, k, i); }
};

// (* (interp from to percent) w): the interp node p is argument K of the *
// node c, of c's element count; element i is the product of interp's
// element i (its alpha rule included) and w's clamped element i, as the two
// kernels would give them.
template <int K>
inline void interp_then_mult(node *c, const node *p) {
  const int np = n_pixels;
  const weight_operand percent(p, 2, np);
  const weight_operand w(c, 1 - K, np);
  const auto f = [](fix from, fix to, fix t, fix wv) { return (fix_interp(from, to, t) * wv) >> 12; };
  for (int i = 0; i < c->elnum; ++i)
    kernel_pixels(c->line[i], np, f, arg_operand_alpha_one(p, 0, i), arg_operand_alpha_one(p, 1, i),
                  percent.at(p, 2, i), w.at(c, 1 - K, i));
}

KERNEL_CLONES __attribute__((flatten)) void interp_then_mult_0(node *c, const node *p) { interp_then_mult<0>(c, p); }
KERNEL_CLONES __attribute__((flatten)) void interp_then_mult_1(node *c, const node *p) { interp_then_mult<1>(c, p); }

}  // namespace

node_pair_fun pair_kernel(const node *c, int k, const node *p) {
  if (c->elnum != p->elnum || c->arg_number < 2) return nullptr;
  if (c->line_fun == add_xx && c->arg_number == 2 && k == 0 && p->line_fun == mult_xx && p->arg_number == 2)
    return mult_then_add_xx;
  if (c->line_fun == mult_xx && c->arg_number == 2 && p->line_fun == interp_xxx && p->arg_number == 3)
    return k == 0 ? interp_then_mult_0 : interp_then_mult_1;
  if (c->line_fun == if_gt_xxxx && c->arg_number == 4 && k == 2 && p->line_fun == div_xx && p->arg_number == 2)
    return div_then_if_gt_xxxx;
  return nullptr;
}

byte_pair_fun byte_pair_kernel(const node *n) {
  if (n == nullptr || n->fun_ptr != n->line_fun || n->arg_number != 2 || n->n_value_args != 2 || n->image_count > 0)
    return nullptr;
  for (int k = 0; k < 2; k++)
    if (n->args[k] == nullptr || n->args[k]->elnum != n->elnum || arg_constant_p(n, k)) return nullptr;
#define VZ_BYTE_PAIR_CASE(name) \
  if (n->line_fun == name) return name##_bytes;
  VZ_BYTE_PAIR_KERNELS(VZ_BYTE_PAIR_CASE)
#undef VZ_BYTE_PAIR_CASE
  return nullptr;
}

byte_const_fun byte_const_kernel(const node *n, int *source_arg, fix consts[4]) {
  if (n == nullptr || n->fun_ptr != n->line_fun || n->arg_number != 2 || n->n_value_args != 2 || n->image_count > 0 ||
      n->args[0] == nullptr || n->args[1] == nullptr)
    return nullptr;
  const bool c0 = arg_constant_p(n, 0), c1 = arg_constant_p(n, 1);
  if (c0 == c1) return nullptr;
  // The hue shifts of a colour of the node's count by one shift, where the
  // machine runs their lane code (elsewhere their line forms are quicker).
  const bool keep_luma = n->line_fun == hue_shift_preserve_luma_31 || n->line_fun == hue_shift_preserve_luma_41;
  if (keep_luma || n->line_fun == hue_shift_31 || n->line_fun == hue_shift_41) {
    if (c0 || arg_elnum(n, 0) != n->elnum || fix_hue_line_level() == 0) return nullptr;
    for (int e = 0; e < 4; e++) consts[e] = arg_line(n, 1, 0)[0];
    *source_arg = 0;
    return keep_luma ? hue_shift_preserve_luma_bytes_const : hue_shift_bytes_const;
  }
  const int k = c0 ? 0 : 1;  // the constant
  if (arg_elnum(n, 1 - k) != n->elnum) return nullptr;
  byte_const_fun f = nullptr;
#define VZ_BYTE_CONST_CASE(name) \
  if (n->line_fun == name) f = name##_bytes_const;
  VZ_BYTE_PAIR_KERNELS(VZ_BYTE_CONST_CASE)
#undef VZ_BYTE_CONST_CASE
  if (f == nullptr) return nullptr;
  for (int e = 0; e < 4; e++) consts[e] = arg_operand(n, k, e < n->elnum ? e : n->elnum - 1).line[0];
  *source_arg = 1 - k;
  return f;
}

namespace {

// The kernels whose line i is made of their arguments' elements i alone (by
// the clamped index), with the number of arguments they take.
struct point_kernel {
  node_line_fun fun;
  int args;
};
#define VZ_POINT_KERNEL_OF_TWO(name) {name, 2},
// clang-format off
const point_kernel kPointKernels[] = {
    VZ_BYTE_PAIR_KERNELS(VZ_POINT_KERNEL_OF_TWO)
    {abs_x, 1}, {negate_x, 1}, {one_minus_x, 1},
    {div_xx, 2}, {round_xx, 2}, {expt_xx, 2}, {overlay_xx, 2},
    {clamp_xxx, 3}, {interp_xxx, 3},
    {if_gt_xxxx, 4},
};
// clang-format on
#undef VZ_POINT_KERNEL_OF_TWO

}  // namespace

int point_table_var(node *const *nodes, int count) {
  if (count < 1) return -1;
  const int elnum = nodes[count - 1]->elnum;
  int var = -1;
  for (int j = 0; j < count; j++) {
    const node *n = nodes[j];
    if (n == nullptr || n->elnum != elnum || n->fun_ptr != n->line_fun || n->image_count > 0 ||
        n->n_value_args != n->arg_number)
      return -1;
    bool known = false;
    for (const point_kernel &k : kPointKernels) known = known || (n->line_fun == k.fun && n->arg_number == k.args);
    if (!known) return -1;
    // Element i reads element i of each argument that is not a constant.
    for (int k = 0; k < n->arg_number; k++) {
      const node *a = n->args[k];
      if (a == nullptr) return -1;
      if (node_constant_p(a)) continue;
      if (a->elnum != elnum) return -1;
      if (a->type == NODE_INPUT) {
        if (a->image_count > 0 || a->var_index < VAR_IMAGE1 || a->var_index > VAR_IMAGE1 + 3 ||
            (var >= 0 && a->var_index != var))
          return -1;
        var = a->var_index;
        continue;
      }
      int i = 0;
      while (i < j && nodes[i] != a) i++;
      if (i == j) return -1;  // not a node evaluated before this one
    }
  }
  return var;
}

// from + (((to - from) * percent) >> 12). For element 3 a from or to with
// fewer than four elements counts 1.0.
// A one-element percent of a wider result (the alpha of a layer) that is one
// value over the line is read as that value, once; 0 gives from itself.
KERNEL_CLONES void interp_xxx(node *n) {
  const int np = n_pixels;
  const auto f = [](fix from, fix to, fix p) { return fix_interp(from, to, p); };
  if (n->elnum > 1 && arg_elnum(n, 2) == 1 && !arg_constant_p(n, 2)) {
    const kernel_operand p = uniform_operand(arg_operand_element(n, 2, 0), np);
    if (p.constant) {
      const fix pv = p.line[0];
      for (int i = 0; i < n->elnum; ++i) {
        const kernel_operand from = arg_operand_alpha_one(n, 0, i);
        const kernel_operand to = arg_operand_alpha_one(n, 1, i);
        if (pv == 0) {
          kernel_copy_line(n, i, np, from);  // from + ((d * 0) >> 12) is from
        } else {
          kernel_pixels(n->line[i], np, f, from, to, p);
        }
      }
      return;
    }
  }
  for (int i = 0; i < n->elnum; ++i)
    kernel_pixels(n->line[i], np, f, arg_operand_alpha_one(n, 0, i),
                  arg_operand_alpha_one(n, 1, i), arg_operand(n, 2, i));
}

// percent <= 0 gives from, percent >= 4095 gives to (unchanged), otherwise
// the interp formula. from and to follow the luma-alpha and alpha rules. A
// one-element percent line of a wider result that is one value over the
// line (the coverage of an opaque layer) chooses once.
KERNEL_CLONES void dissolve_xxx(node *n) {
  const int np = n_pixels;
  const int r = n->elnum;
  const auto f = [](fix from, fix to, fix p) {
    if (p <= 0) return from;
    if (p >= 4095) return to;
    return fix_interp(from, to, p);
  };
  const bool weight = r > 1 && arg_elnum(n, 2) == 1 && !arg_constant_p(n, 2);
  const kernel_operand one_percent = weight ? uniform_operand(arg_operand_element(n, 2, 0), np) : kernel_operand{};
  for (int i = 0; i < r; ++i) {
    const kernel_operand from = arg_operand_luma_alpha(n, 0, i, r);
    const kernel_operand to = arg_operand_luma_alpha(n, 1, i, r);
    const kernel_operand percent = weight ? one_percent : arg_operand(n, 2, i);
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
