// The need-rect pass over a genotype, the per-input query that the host
// adapter asks afterwards, the warp rule that several node functions share,
// and the saturating reach arithmetic of the rules (need_rect_rules.cpp).
#include "evaluator/need_rect.h"

#include <cmath>

#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "runtime/memory.h"

int computing_out_dod = 0;
glare_max_radius_fun glare_max_radius_hook = nullptr;

namespace {

bool constant_node_p(const node *n) { return (n->flags & NODE_CONSTANT_P) != 0; }
// The variable of an image input (VAR_IMAGE1 .. VAR_IMAGE4).
bool image_var_p(int var_index) { return var_index >= VAR_IMAGE1 && var_index < VAR_IMAGE1 + 4; }

// The default rule: every non-constant argument is needed where n is.
void default_need_rect_rule(node *n) {
  for (int k = 0; k < n->arg_number; k++) need_rect_same(n, k);
}

}  // namespace

// --- The pass -------------------------------------------------------------

void set_genotype_need_rects(genotype *g, const rect *dest) {
  if (g == nullptr || g->nodes == nullptr) return;
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (constant_node_p(n)) continue;
    if (n->need_rect == nullptr)
      n->need_rect = static_cast<rect *>(malloc_check_fun(sizeof(rect), 0, 0));
    n->need_rect->empty = 1;
  }
  if (g->n_nodes < 1) return;

  node *producer = maybe_pass_through_args(&g->nodes[0]);
  if (dest != nullptr && producer != nullptr && !constant_node_p(producer) &&
      producer->need_rect != nullptr)
    *producer->need_rect = *dest;

  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (constant_node_p(n) || n->type != NODE_FUNCTION || !(n->flags & NODE_ENABLED)) continue;
    if (n->fun_info != nullptr && n->fun_info->need_rect_fun != nullptr)
      n->fun_info->need_rect_fun(n);
    else
      default_need_rect_rule(n);
  }
}

void get_genotype_input_need_rect(genotype *g, int input, rect *r) {
  rect acc{};
  acc.empty = 1;
  if (g != nullptr && g->nodes != nullptr) {
    for (int i = 0; i < g->n_nodes; i++) {
      const node *n = &g->nodes[i];
      if (n->type != NODE_INPUT || n->var_index != VAR_IMAGE1 + input) continue;
      rect_union(n->need_rect, &acc);
    }
    // The host sizes the temp image from the inputs' regions, and the nodes
    // that draw their pixels from their place in the frame (noise, the
    // coordinates, and what is made of them alone) are drawn over the temp
    // image only. When one of them is needed beyond the inputs' regions (a
    // blurred noise), an input that is read at all supplies that region
    // too, so that the node is drawn wherever it is needed, as over the
    // whole frame. The output's domain is not widened by it.
    if (!acc.empty && !computing_out_dod)
      for (int i = 0; i < g->n_nodes; i++) {
        const node *n = &g->nodes[i];
        if (n->type == NODE_FUNCTION ? !(n->flags & NODE_ENABLED)
                                     : n->type != NODE_INPUT || image_var_p(n->var_index))
          continue;
        if (!constant_node_p(n)) rect_union(n->need_rect, &acc);
      }
  }
  if (r == nullptr || r->empty) return;
  if (acc.empty) {
    r->empty = 1;
    return;
  }
  rect_intersection(&acc, r);
}

void copy_node_need_rect_to_args(node *n, int first) {
  if (n == nullptr) return;
  for (int k = first < 0 ? 0 : first; k < n->arg_number; k++) need_rect_same(n, k);
}

void set_warp_need_rect(node *n, int wrap_arg) {
  if (n == nullptr) return;
  need_rect_full(n, 0);
  copy_node_need_rect_to_args(n, 1);
  rect *image = need_rect_of_arg(n, 0);
  if (image == nullptr) return;
  // A wrapping axis reads the display frame repeated, so exactly one frame
  // of it is needed. Without a known frame size the axis stays unbounded.
  if (need_rect_arg_value(n, wrap_arg, 0) > 0 && display_width > 0) {
    image->x0 = 0;
    image->x1 = static_cast<int16_t>(display_width - 1 > RECT_UNBOUNDED ? RECT_UNBOUNDED
                                                                         : display_width - 1);
  }
  if (need_rect_arg_value(n, wrap_arg, 1) > 0 && display_height > 0) {
    image->y0 = 0;
    image->y1 = static_cast<int16_t>(display_height - 1 > RECT_UNBOUNDED ? RECT_UNBOUNDED
                                                                          : display_height - 1);
  }
}

// --- Reach arithmetic -----------------------------------------------------

int32_t need_rect_sat(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

fix need_rect_cap(fix a) { return a < 262144 ? a : 262144; }

int32_t need_rect_times_width(int64_t v, int shift) {
  // |v| < 2^33 and |frame_width| <= 2^31, so the product fits in 64 bits.
  return need_rect_sat((v * frame_width) >> shift);
}

int32_t need_rect_scaled(fix a) { return need_rect_times_width(need_rect_cap(a), 3); }

int32_t need_rect_aspect(int32_t v) {
  if (!nonsquare_pixels_p) return v;
  const float p = static_cast<float>(v) * inv_y_scale;
  if (std::isnan(p) || p >= 2147483648.0f) return INT32_MAX;
  if (p <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(p);
}

int32_t need_rect_pix(int64_t v) {
  const int64_t p = (v + 4095) >> 12;
  return p <= 0 ? 0 : need_rect_sat(p);
}

int32_t need_rect_float_reach(float v) {
  if (std::isnan(v) || v >= 2147483648.0f) return INT32_MAX;
  if (v <= 0.0f) return 0;
  return static_cast<int32_t>(v);
}

// --- Rule helpers ---------------------------------------------------------

rect *need_rect_of_arg(node *n, int k) {
  if (n == nullptr || k < 0 || k >= n->arg_number || k >= MAX_ARG_NUMBER) return nullptr;
  node *a = n->args[k];
  if (a == nullptr || constant_node_p(a)) return nullptr;
  return a->need_rect;
}

fix need_rect_arg_value(const node *n, int k, int e) {
  if (n == nullptr || k < 0 || k >= n->arg_number || k >= MAX_ARG_NUMBER || e < 0 || e > 3)
    return 0;
  const node *a = n->args[k];
  if (a == nullptr) return 0;
  // Read as if padded: a one- or two-element value repeats its last element
  // and a three-element one has alpha 1.0, whether or not the constant was
  // padded yet (literal numbers are padded only by the render set-up).
  if (e >= a->elnum && a->elnum >= 1 && a->elnum <= 3)
    return a->elnum == 3 ? FIX_ONE : a->value[a->elnum - 1];
  return a->value[e];
}

void need_rect_grow(node *n, int k, int32_t dx, int32_t dy) {
  rect *dst = need_rect_of_arg(n, k);
  if (dst == nullptr || n->need_rect == nullptr) return;
  rect_expand_and_union(n->need_rect, dx < 0 ? 0 : dx, dy < 0 ? 0 : dy, dst);
}

void need_rect_full(node *n, int k) { set_rect_full(need_rect_of_arg(n, k)); }

void need_rect_same(node *n, int k) {
  rect *dst = need_rect_of_arg(n, k);
  if (dst == nullptr || n->need_rect == nullptr) return;
  rect_union(n->need_rect, dst);
}
