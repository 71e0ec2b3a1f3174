// Background pixels: the value each node of a genotype takes outside the
// data of its inputs, where the inputs show only their own background pixels.
// The host asks for the output's background pixel, and the warp samplers use
// their image's as the colour outside it. One walk computes every node's, from
// the last node to the first, so each argument's value already holds its own
// background pixel when its user is computed.
#include <cmath>
#include <cstring>

#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/fixvec.h"

bg_pixel_render_link bg_pixel_render = {};

fix global_border_color[4] = {0, 0, 0, 0};
int global_border_color_p = 0;

namespace {

constexpr fix kHalf = 2048;      // 0.5
constexpr fix kEdgeDist = 16384;  // 4.0: the distance outside every edge

const char *node_name(const node *n) { return n->name != nullptr ? n->name : "?"; }

// A node the walk cannot compute is a broken invariant of the compiled tree.
[[noreturn]] void broken(const node *n, const char *what) {
  Q_error(8, "eval_genotype_background_pixels: %s %s", node_name(n), what);
  abort_to_top_level_cxx(1);
}

// The value of argument k, which the walk has set to its background pixel.
const fix *arg_value(const node *n, int k) {
  if (k >= n->arg_number || n->arg_values[k] == nullptr) broken(n, "lacks an argument it reads");
  return n->arg_values[k];
}

void set_all(node *n, fix v) {
  for (int i = 0; i < 4; i++) n->value[i] = v;
}

void scale_arg0_by(node *n, int k) {
  fix_v4 a, b;
  memcpy(a, arg_value(n, 0), sizeof a);
  memcpy(b, arg_value(n, k), sizeof b);
  scale_fix_v4(n->value, a, b);
}

// Restores the kernels' line length to 0 (outside evaluation) however the
// walk ends, an abort included.
class LineLengthOfOne {
 public:
  explicit LineLengthOfOne(int32_t *n_pixels) : n_pixels_(n_pixels) { *n_pixels_ = 1; }
  ~LineLengthOfOne() { *n_pixels_ = 0; }
  LineLengthOfOne(const LineLengthOfOne &) = delete;
  LineLengthOfOne &operator=(const LineLengthOfOne &) = delete;

 private:
  int32_t *n_pixels_;
};

[[noreturn]] void link_missing(const char *what) {
  Q_error(8, "eval_genotype_background_pixels: no %s in the render link", what);
  abort_to_top_level_cxx(1);
}

void call_kernel(node *n, node_line_fun f) {
  if (f == nullptr) broken(n, "has no kernel");
  f(n);
}

// Gives a node a noise cache for the length of one kernel call.
class NoiseCache {
 public:
  explicit NoiseCache(node *n) : n_(n) { bg_pixel_render.make_node_noise_cache(n_); }
  ~NoiseCache() { bg_pixel_render.free_node_noise_cache(n_); }
  NoiseCache(const NoiseCache &) = delete;
  NoiseCache &operator=(const NoiseCache &) = delete;

 private:
  node *n_;
};

void function_background_pixel(node *n) {
  const fun_info *f = n->fun_info;
  if (f == nullptr) broken(n, "has no node function");
  const bool constant = (n->flags & NODE_CONSTANT_P) != 0;
  if (f->background_pixel_fun != nullptr) {
    f->background_pixel_fun(n);
  } else if (f->image_fun_p || f->category == 0x1000) {
    set_all(n, 0);
  } else if (constant && strcmp(f->name, "*") == 0) {
    // Floating-point product and quotient, so a constant does not overflow.
    mult_big_xx(n);
  } else if (constant && strcmp(f->name, "/") == 0) {
    div_big_xx(n);
  } else {
    call_kernel(n, n->line_fun);
  }
}

void input_background_pixel(node *n) {
  if (n->var_index >= VAR_X && n->var_index <= VAR_XY) {
    set_all(n, 0);  // the coordinate variables x, y and xy
  } else if (n->var_index >= VAR_IMAGE1 && n->var_index <= VAR_IMAGE4) {
    if (bg_pixel_render.source_bg_pixel == nullptr) link_missing("source background pixel");
    bg_pixel_render.source_bg_pixel(n->var_index - VAR_IMAGE1, n->value);
  } else {
    broken(n, "reads an input variable that does not exist");
  }
}

}  // namespace

void eval_genotype_background_pixels(genotype *g) {
  if (bg_pixel_render.n_pixels == nullptr) link_missing("line length");
  LineLengthOfOne line_length(bg_pixel_render.n_pixels);
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    node *n = &g->nodes[i];
    if ((n->flags & NODE_ENABLED) == 0) continue;
    if (n->type == NODE_FUNCTION)
      function_background_pixel(n);
    else if (n->type == NODE_INPUT)
      input_background_pixel(n);
    // Constants and output references keep their value.
    memcpy(n->bg_pixel, n->value, sizeof n->bg_pixel);
  }
}

void set_global_border_color_from_node(node *n) {
  int any = 0;
  for (int i = 0; i < 4; i++) {
    global_border_color[i] = n->bg_pixel[i];
    if (n->bg_pixel[i] != 0) any = 1;
  }
  global_border_color_p = any;
}

// ---- The rules --------------------------------------------------------------

// The image argument's background pixel, all four components.
void copy_from_arg0(node *n) { memcpy(n->value, arg_value(n, 0), sizeof n->value); }

// The image argument's background pixel scaled by the node's scale argument:
// each component (a * b) >> 12.
void scale_arg0_by_arg3(node *n) { scale_arg0_by(n, 3); }
void scale_arg0_by_arg4(node *n) { scale_arg0_by(n, 4); }
void scale_arg0_by_arg5(node *n) { scale_arg0_by(n, 5); }
void scale_arg0_by_arg7(node *n) { scale_arg0_by(n, 7); }
void scale_arg0_by_arg8(node *n) { scale_arg0_by(n, 8); }

void zero_background_pixel_fun(node *n) { set_all(n, 0); }
void half_background_pixel_fun(node *n) { set_all(n, kHalf); }
void edge_dist_background_pixel_fun(node *n) { set_all(n, kEdgeDist); }

// base to the power, per element below the node's element count: both as
// single-precision fractions, the power in double precision, the result
// narrowed to single precision and rounded to fix. Elements from the node's
// count up keep their value.
void gamma_background_pixel_fun(node *n) {
  const fix *base = arg_value(n, 0);
  const fix *power = arg_value(n, 1);
  const int count = n->elnum < 4 ? n->elnum : 4;
  for (int i = 0; i < count; i++) {
    const float a = static_cast<float>(base[i]) / 4096.0f;
    const float b = static_cast<float>(power[i]) / 4096.0f;
    const float r = static_cast<float>(pow(static_cast<double>(a), static_cast<double>(b)));
    n->value[i] = float_to_fix_round(r);
  }
}

// The noise at constant coordinates, computed by the node's own kernel with
// a noise cache made for the call; with varying coordinates the average
// noise: 0 for the 2-element noise, 0.5 for the others.
void warped_noise_background_pixel_fun(node *n) {
  const node *coords = n->arg_number > 0 ? n->args[0] : nullptr;
  if (coords != nullptr && (coords->flags & NODE_CONSTANT_P) != 0) {
    if (bg_pixel_render.make_node_noise_cache == nullptr ||
        bg_pixel_render.free_node_noise_cache == nullptr)
      link_missing("noise cache");
    NoiseCache cache(n);
    call_kernel(n, n->fun_ptr);
    return;
  }
  set_all(n, n->elnum == 2 ? 0 : kHalf);
}
