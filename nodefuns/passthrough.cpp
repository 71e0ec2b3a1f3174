// Pass-through rules: for particular argument values a node function reduces
// to one of its arguments (adding a constant 0, multiplying by a constant 1,
// blurring by 0, warping by the pixel's own coordinates). Each rule proposes
// the index of that argument or -1; the constant-folding pass decides whether
// to take it. Rules are tried in order and the first that applies answers.
//
// Constant comparisons look at all four components of a value, whatever the
// element counts: a constant's components past its element count are filled
// when it is made. An argument slot that is missing counts as not constant
// and matches no element count, so a malformed node never passes anything.
#include <cstdint>

#include "language/genotype.h"
#include "nodefuns/nodefuns.h"

namespace {

constexpr int32_t kOne = 4096;  // 1.0 in fix

// Argument k of n, or null when n has no such argument.
const node *arg(const node *n, int k) {
  if (k < 0 || k >= n->arg_number) return nullptr;
  return n->args[k];
}

bool constant_p(const node *a) { return a != nullptr && (a->flags & NODE_CONSTANT_P) != 0; }

// A constant whose four components all equal v.
bool constant_all_p(const node *a, int32_t v) {
  return constant_p(a) && a->value[0] == v && a->value[1] == v && a->value[2] == v &&
         a->value[3] == v;
}

bool zero_p(const node *a) { return constant_all_p(a, 0); }
bool one_p(const node *a) { return constant_all_p(a, kOne); }

// The element count of argument a, or 0 when it is missing.
int elnum_of(const node *a) { return a != nullptr ? a->elnum : 0; }

bool equal_values_p(const node *a, const node *b) {
  for (int i = 0; i < 4; i++)
    if (a->value[i] != b->value[i]) return false;
  return true;
}

// k when the node has argument k to pass through, else -1.
int32_t propose(const node *n, int k) { return arg(n, k) != nullptr ? k : -1; }

// Component 0 of argument k's value; false when the argument is missing.
bool value0(const node *n, int k, float *out) {
  const node *a = arg(n, k);
  if (a == nullptr) return false;
  *out = static_cast<float>(a->value[0]);
  return true;
}

}  // namespace

// copy, force_no_cache: always the value itself.
int32_t pass_arg0(node *n) { return propose(n, 0); }

// The coercions: nothing to change when the counts already agree.
int32_t coerce_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  return a0 != nullptr && n->elnum == a0->elnum ? 0 : -1;
}

// Element access and statistics of a single element.
int32_t element_pass_arg_fun(node *n) { return elnum_of(arg(n, 0)) == 1 ? 0 : -1; }

// +, add_rgb, comp_rgba.
int32_t add_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 1))) return 0;
  if (zero_p(arg(n, 0))) return 1;
  return -1;
}

// -, subtract_rgb.
int32_t subtract_pass_arg_fun(node *n) { return zero_p(arg(n, 1)) ? 0 : -1; }

// hue_shift, hue_shift_preserve_luma, rotate, shear: a zero angle or shear.
int32_t rotate_pass_arg_fun(node *n) { return zero_p(arg(n, 1)) ? 0 : -1; }

// warp_rel: a zero offset.
int32_t warp_rel_pass_arg_fun(node *n) { return zero_p(arg(n, 1)) ? 0 : -1; }

// dot, cross: a zero vector gives zero.
int32_t vmult_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 0))) return 0;
  if (zero_p(arg(n, 1))) return 1;
  return -1;
}

// *, scale_rgb: a zero factor gives itself, a factor of one the other factor.
int32_t mult_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  if (zero_p(a0)) return 0;
  if (one_p(a1)) return 0;
  if (zero_p(a1)) return 1;
  if (one_p(a0)) return 1;
  return -1;
}

// /: zero divided stays zero; a divisor of one changes nothing.
int32_t divide_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 0))) return 0;
  if (one_p(arg(n, 1))) return 0;
  return -1;
}

// expt, gamma: a zero base, or a power of one.
int32_t expt_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 0))) return 0;
  if (one_p(arg(n, 1))) return 0;
  return -1;
}

// *+ (value * scale + offset).
int32_t mult_add_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  if (zero_p(a0)) return propose(n, 2);
  if (zero_p(a1)) return propose(n, 2);
  if (!zero_p(arg(n, 2))) return -1;
  if (one_p(a1)) return 0;
  if (one_p(a0)) return 1;
  return -1;
}

// screen, screen_clamp: a zero layer changes nothing, a white one wins.
int32_t screen_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  if (zero_p(a1)) return 0;
  if (zero_p(a0)) return 1;
  if (one_p(a1)) return 1;
  if (one_p(a0)) return 0;
  return -1;
}

// sat_scale: a scale of one, or a value without colour.
int32_t sat_scale_pass_arg_fun(node *n) {
  if (one_p(arg(n, 1))) return 0;
  const node *a0 = arg(n, 0);
  if (a0 != nullptr && a0->elnum <= 2) return 0;
  return -1;
}

// interp (from, to, percent).
int32_t interp_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  const node *a2 = arg(n, 2);
  if (constant_p(a2)) {
    if (zero_p(a2)) return 0;
    if (one_p(a2)) return 1;
  }
  if (!constant_p(a0)) return -1;
  if (constant_p(a1) && equal_values_p(a0, a1)) return 0;
  if (zero_p(a0) && one_p(a1)) return propose(n, 2);
  return -1;
}

// dissolve (from, to, percent): a percent at or beyond either end.
int32_t dissolve_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  const node *a2 = arg(n, 2);
  if (constant_p(a2)) {
    const int32_t *p = a2->value;
    if (p[0] <= 0 && p[1] <= 0 && p[2] <= 0 && p[3] <= 0) return 0;
    if (p[0] >= kOne && p[1] >= kOne && p[2] >= kOne && p[3] >= kOne) return 1;
  }
  if (constant_p(a0) && constant_p(a1) && equal_values_p(a0, a1)) return 0;
  return -1;
}

// if+, if+_coerce (value, then, else): a constant condition of one sign.
int32_t if_plus_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  if (!constant_p(a0)) return -1;
  const int32_t *v = a0->value;
  if (v[0] > 0 && v[1] > 0 && v[2] > 0 && v[3] > 0) return 1;
  if (v[0] <= 0 && v[1] <= 0 && v[2] <= 0 && v[3] <= 0) return 2;
  return -1;
}

// if>, if>_coerce (value, limit, then, else).
int32_t if_gt_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  if (!constant_p(a0) || !constant_p(a1)) return -1;
  int greater = 0;
  for (int i = 0; i < 4; i++)
    if (a0->value[i] > a1->value[i]) greater++;
  if (greater == 4) return 2;
  if (greater == 0) return 3;
  return -1;
}

// if_eq (value, value2, then, else).
int32_t if_eq_pass_arg_fun(node *n) {
  const node *a0 = arg(n, 0);
  const node *a1 = arg(n, 1);
  if (!constant_p(a0) || !constant_p(a1)) return -1;
  int equal = 0;
  for (int i = 0; i < 4; i++)
    if (a0->value[i] == a1->value[i]) equal++;
  if (equal == 4) return 2;
  if (equal == 0) return 3;
  return -1;
}

// if_has_alpha (value, then, else): chosen by the value's element count.
int32_t if_has_alpha_pass_arg_fun(node *n) {
  const int e = elnum_of(arg(n, 0));
  return propose(n, e == 2 || e == 4 ? 1 : 2);
}

// comp_rgba1 (back, front): a front without alpha is the result.
int32_t comp_rgba1_pass_arg_fun(node *n) {
  const node *a1 = arg(n, 1);
  return a1 != nullptr && a1->elnum <= 3 ? 1 : -1;
}

// v3_to_v4_if4, alpha_from_rgb_max: no alpha is added for an odd type count.
int32_t v3_to_v4_if4_pass_arg_fun(node *n) {
  const int e = elnum_of(arg(n, 2));
  return e == 1 || e == 3 ? 0 : -1;
}

// v3_to_v4_if4_a: as above for 3; a grey value asked for as grey gives alpha.
int32_t v3_to_v4_if4_a_pass_args_fun(node *n) {
  const int e2 = elnum_of(arg(n, 2));
  if (e2 == 3) return 0;
  if (elnum_of(arg(n, 0)) == 1 && e2 == 1) return propose(n, 1);
  return -1;
}

// posterize (value, step, smooth, phase).
int32_t posterize_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 1))) return 0;
  if (one_p(arg(n, 2))) return 0;
  return -1;
}

// blur (image, amount, filter_shape, scale, subpixel).
int32_t blur_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 1)) && one_p(arg(n, 3))) return 0;
  if (zero_p(arg(n, 3))) return 3;
  return -1;
}

// noise2: a zero scale gives the zero scale.
int32_t noise2_pass_arg_fun(node *n) { return zero_p(arg(n, 4)) ? 4 : -1; }

// warp, warp_filter: coordinates that are the pixel's own ("xy").
int32_t warp_pass_arg_fun(node *n) {
  const node *a1 = arg(n, 1);
  return a1 != nullptr && a1->type == NODE_INPUT && a1->var_index == VAR_XY ? 0 : -1;
}

// no_pass_vars (value, log_res_factor): keeps an input variable from being
// passed through unless the resolution factor is zero.
int32_t no_pass_vars_pass_arg_fun(node *n) {
  if (zero_p(arg(n, 1))) return 0;
  const node *a0 = arg(n, 0);
  if (a0 == nullptr || a0->type == NODE_INPUT) return -1;
  return 0;
}

// stains, dust: the image passes when the stamps have no density, opacity
// or size (each a setting plus half its variation), computed in single
// precision from component 0 of arguments 6 to 11.
int32_t stamps_pass_arg_fun(node *n) {
  float v[12];
  for (int k = 6; k < 12; k++)
    if (!value0(n, k, &v[k])) return -1;
  const float density = v[8] / 4096.0f + v[9] / 8192.0f;
  const float opacity = v[6] / 4096.0f + v[7] / 8192.0f;
  const float size = v[10] / 4096.0f + v[11] / 8192.0f;
  if (density > 0.0f && opacity > 0.0f && size > 0.0f) return -1;
  return 0;
}

// hairs: the image passes without hairs, opacity or size.
int32_t hairs_pass_arg_fun(node *n) {
  float opacity, max_hairs, scale, vary_scale;
  if (!value0(n, 3, &opacity) || !value0(n, 4, &max_hairs) || !value0(n, 7, &scale) ||
      !value0(n, 8, &vary_scale))
    return -1;
  if (max_hairs == 0.0f || opacity == 0.0f) return 0;
  if (scale / 4096.0f + vary_scale / 8192.0f > 0.0f) return -1;
  return 0;
}
