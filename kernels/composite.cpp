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

// The regimes below are written as selects rather than branches, so that
// the pixel loops vectorise.

// Front f over back b under the weight w.
inline fix comp_over(fix f, fix b, fix w) {
  const fix blended = (b * (FIX_ONE - w)) >> 12;
  const fix added = w <= 0 ? b : blended;
  return f + (w > OPAQUE_ABOVE ? 0 : added);
}

// Alpha of an rgba front over an rgba back: 4096 opaque, the back's alpha
// clear (the front's alpha is not added), else a + ba * (1 - a).
inline fix comp_alpha_44(fix a, fix ba) {
  const fix blended = a + ((ba * (FIX_ONE - a)) >> 12);
  const fix partial = a <= 0 ? ba : blended;
  return a > OPAQUE_ABOVE ? FIX_ONE : partial;
}

// A scalar front s, its own alpha, over a back element x: s opaque, x
// unchanged clear, else s + x * (1 - s).
inline fix comp_scalar_over(fix s, fix x) {
  const fix blended = s + ((x * (FIX_ONE - s)) >> 12);
  const fix partial = s <= 0 ? x : blended;
  return s > OPAQUE_ABOVE ? s : partial;
}

// The same for the alpha of comp_rgba_41: 4096 when opaque.
inline fix comp_scalar_over_alpha(fix s, fix x) {
  const fix blended = s + ((x * (FIX_ONE - s)) >> 12);
  const fix partial = s <= 0 ? x : blended;
  return s > OPAQUE_ABOVE ? FIX_ONE : partial;
}

// Whether every one of the np weights is opaque: the smallest of each block
// of 256 pixels is tested, so that the scan has no branch per pixel and a
// line that blends early stops early.
KERNEL_CLONES bool all_opaque(const fix *w, int np) {
  constexpr int BLOCK = 256;
  for (int from = 0; from < np; from += BLOCK) {
    const int to = np - from < BLOCK ? np : from + BLOCK;
    fix lo = w[from];
    for (int k = from + 1; k < to; ++k) lo = w[k] < lo ? w[k] : lo;
    if (lo <= OPAQUE_ABOVE) return false;
  }
  return true;
}

// Whether a weight operand is opaque at every pixel of the line: a constant
// by its value, a line by a scan. Where it is, every regime above gives its
// opaque result, so a kernel copies or fills the whole line instead (the
// usual case: the alpha of an opaque layer). A line of one value is that
// value's regime; whether it is one value the pixel loop remembers for the
// line, which other nodes often ask as well (the divisor and condition of
// the layer's unpremultiplication).
bool operand_opaque(const kernel_operand &w, int np) {
  if (w.constant) return w.line[0] > OPAQUE_ABOVE;
  if (line_uniform(w.line, np)) return w.line[0] > OPAQUE_ABOVE;
  return all_opaque(w.line, np);
}

// Colour element c of an rgba front (argument 1) over the back element
// `back_e` (argument 0), weighted by the front's alpha; `opaque` when that
// alpha is opaque over the whole line.
KERNEL_CLONES void comp_front_alpha_colour(node *n, int np, int c, int back_e, bool opaque) {
  const kernel_operand f = arg_operand_element(n, 1, c);
  if (opaque) {
    kernel_copy_line(n, c, np, f);
    return;
  }
  kernel_pixels(
      n->line[c], np, [](fix fv, fix b, fix a) { return comp_over(fv, b, a); }, f,
      arg_operand_element(n, 0, back_e), arg_operand_element(n, 1, 3));
}

// comp_rgba_41 and comp_rgba_31: a scalar front (argument 1, element 0) over
// the first `count` elements of the back (argument 0); with_alpha gives
// element 3 the alpha rule. A front that puts the whole line in the clear or
// opaque regime makes the lines copies or fills.
KERNEL_CLONES void comp_scalar_front(node *n, int count, bool with_alpha) {
  const int np = n_pixels;
  const kernel_operand s = arg_operand_element(n, 1, 0);
  if (s.constant && s.line[0] <= 0) {
    for (int i = 0; i < count; ++i) copy_arg_channel(n, 0, i, i);
    return;
  }
  if (operand_opaque(s, np)) {
    for (int i = 0; i < count; ++i) {
      if (with_alpha && i == 3) {
        kernel_fill(n->line[i], np, FIX_ONE);
      } else {
        kernel_copy_line(n, i, np, s);
      }
    }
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

// Arguments back, front, matte. Element i takes the clamped element of each;
// the alpha of an rgb back is 1.0, and an rgb front's missing alpha is the
// matte itself. A matte opaque over the whole line makes the line a copy of
// the front; the matte line shared by several elements is scanned once.
KERNEL_CLONES void comp_premult_xxx(node *n) {
  const int np = n_pixels;
  const int back_count = arg_elnum(n, 0);
  const int front_count = arg_elnum(n, 1);
  const fix *scanned = nullptr;  // the matte line last scanned, and its verdict
  bool scanned_opaque = false;
  for (int i = 0; i < n->elnum; ++i) {
    if (i == 3 && back_count == 3) {
      kernel_fill(n->line[3], np, FIX_ONE);
      return;
    }
    const kernel_operand b = arg_operand(n, 0, i);
    const kernel_operand m = arg_operand(n, 2, i);
    const kernel_operand f = (i == 3 && front_count == 3) ? m : arg_operand(n, 1, i);
    if (m.line != scanned) {
      scanned = m.line;
      scanned_opaque = operand_opaque(m, np);
    }
    if (scanned_opaque) {
      kernel_copy_line(n, i, np, f);
    } else {
      kernel_pixels(
          n->line[i], np, [](fix bv, fix fv, fix mv) { return comp_over(fv, bv, mv); }, b, f, m);
    }
  }
}

// rgba front over rgba back.
KERNEL_CLONES void comp_rgba_44(node *n) {
  const int np = n_pixels;
  const bool opaque = operand_opaque(arg_operand_element(n, 1, 3), np);
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, c, opaque);
  if (opaque) {
    kernel_fill(n->line[3], np, FIX_ONE);
    return;
  }
  kernel_pixels(
      n->line[3], np, [](fix a, fix ba) { return comp_alpha_44(a, ba); },
      arg_operand_element(n, 1, 3), arg_operand_element(n, 0, 3));
}

// rgba front over rgb back: opaque result.
void comp_rgba_34(node *n) {
  const int np = n_pixels;
  const bool opaque = operand_opaque(arg_operand_element(n, 1, 3), np);
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, c, opaque);
  kernel_fill(n->line[3], np, FIX_ONE);
}

// rgba front over a grey back, whose one value serves every colour: opaque.
void comp_rgba_14(node *n) {
  const int np = n_pixels;
  const bool opaque = operand_opaque(arg_operand_element(n, 1, 3), np);
  for (int c = 0; c < 3; ++c) comp_front_alpha_colour(n, np, c, 0, opaque);
  kernel_fill(n->line[3], np, FIX_ONE);
}

// A grey front, its own alpha, over an rgba back, alpha included.
void comp_rgba_41(node *n) { comp_scalar_front(n, 4, true); }

// A grey front, its own alpha, over an rgb back.
void comp_rgba_31(node *n) { comp_scalar_front(n, 3, false); }

// A scalar front, its own alpha, over a scalar back; a clear front adds.
KERNEL_CLONES void comp_rgba_11(node *n) {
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

// --- The layer passes ------------------------------------------------------

namespace {

// Whether x runs kernel `fun` itself (no planes, no plane reader) with
// `elnum` elements.
bool runs(const node *x, node_line_fun fun, int elnum) {
  return x != nullptr && x->type == NODE_FUNCTION && x->line_fun == fun && x->fun_ptr == fun && x->elnum == elnum &&
         x->image_count == 0;
}

// The variable of a four-element source x, or -1.
int source_var(const node *x) {
  return x != nullptr && x->type == NODE_INPUT && x->elnum == 4 && x->image_count == 0 && x->var_index >= VAR_IMAGE1 &&
                 x->var_index <= VAR_IMAGE4
             ? x->var_index
             : -1;
}

// The variable of the source whose alpha x is (get_alpha), or -1.
int alpha_var(const node *x) { return runs(x, coerce_to_alpha_4, 1) ? source_var(x->args[0]) : -1; }

// The variable of the source whose colour x is (coerce_to_v3), or -1.
int colour_var(const node *x) { return runs(x, v4_to_v3_4, 3) ? source_var(x->args[0]) : -1; }

// The variable of the source whose colour x unpremultiplies,
// (if> α 0 (/ c α) c) with c the source's colour and α its alpha, or -1.
int unpremultiplied_var(const node *x) {
  if (!runs(x, if_gt_xxxx, 3) || x->arg_number != 4) return -1;
  const node *alpha = x->args[0], *limit = x->args[1], *quotient = x->args[2];
  const int var = colour_var(x->args[3]);
  if (var < 0 || alpha_var(alpha) != var || !node_constant_p(limit) || limit->elnum != 1 || limit->value[0] != 0 ||
      !runs(quotient, div_xx, 3) || quotient->arg_number != 2 || colour_var(quotient->args[0]) != var ||
      alpha_var(quotient->args[1]) != var)
    return -1;
  return var;
}

}  // namespace

KERNEL_CLONES bool over_layer_bytes(const uint8_t *back, const uint8_t *front, uint8_t *d, ptrdiff_t pixels,
                                    int alpha) {
  return layer_bytes(back, front, d, pixels, alpha, [](uint8_t, uint8_t f) { return f; });
}

// The output node of a layer text at its defaults, over two four-element
// sources (the front's alpha α, the back's β; c the colours, bu and fu the
// unpremultiplied ones):
//   (v3_to_v4_if4 (comp_premult c_back (* (interp fu (blend bu fu) β) α) α)
//                 (screen α β) back)
// or, laying the front over the back without a blend,
//   (v3_to_v4_if4 (comp_premult c_back c_front α) (screen α β) back).
// The comp_premult's back and the last argument are not read where α is
// opaque, nor is the order of the alphas: the pass runs only where both are.
byte_pair_fun byte_layer_kernel(const node *out, int *back_var, int *front_var) {
  if (!runs(out, v3_to_v4_x1, 4) || out->arg_number != 3) return nullptr;
  const node *over = out->args[0], *alpha = out->args[1];
  if (!runs(alpha, screen_xx, 1) || alpha->arg_number != 2 || !runs(over, comp_premult_xxx, 3) || over->arg_number != 3)
    return nullptr;
  // Every alpha read is one of the two layers'.
  const auto layers_alpha = [&](const node *x) {
    const int v = alpha_var(x);
    return v == *back_var || v == *front_var;
  };
  const int front_colour = colour_var(over->args[1]);
  if (front_colour >= 0) {
    *back_var = colour_var(over->args[0]);
    *front_var = front_colour;
    const bool plain = *back_var >= 0 && *back_var != front_colour && layers_alpha(over->args[2]) &&
                       layers_alpha(alpha->args[0]) && layers_alpha(alpha->args[1]);
    return plain ? over_layer_bytes : nullptr;
  }
  const node *weighted = over->args[1];
  if (!runs(weighted, mult_xx, 3) || weighted->arg_number != 2) return nullptr;
  const int k = runs(weighted->args[0], interp_xxx, 3) ? 0 : 1;
  const node *mix = weighted->args[k];
  if (!runs(mix, interp_xxx, 3) || mix->arg_number != 3) return nullptr;
  const node *blend = mix->args[1];
  if (blend == nullptr || blend->type != NODE_FUNCTION || blend->fun_ptr != blend->line_fun || blend->elnum != 3 ||
      blend->image_count != 0 || blend->arg_number != 2)
    return nullptr;
  const int back = unpremultiplied_var(blend->args[0]);
  const int front = unpremultiplied_var(blend->args[1]);
  if (back < 0 || front < 0 || back == front || unpremultiplied_var(mix->args[0]) != front) return nullptr;
  *back_var = back;
  *front_var = front;
  if (!layers_alpha(mix->args[2]) || !layers_alpha(weighted->args[1 - k]) || !layers_alpha(over->args[2]) ||
      !layers_alpha(alpha->args[0]) || !layers_alpha(alpha->args[1]))
    return nullptr;
  byte_pair_fun f = nullptr;
#define VZ_LAYER_CASE(name) \
  if (blend->line_fun == name) f = name##_layer_bytes;
  VZ_LAYER_BLEND_KERNELS(VZ_LAYER_CASE)
#undef VZ_LAYER_CASE
  return f;
}
