// The image node functions of glint and rainbow_glint: the source is
// evaluated into the node's planes (rgb variants: at most three elements, a
// one-element source copied into green and blue), the lengths turned into
// fix pixels of the frame, and the glint drawn in place.
#include <algorithm>
#include <cstdint>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "filters/streaks.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

fix arg(node *n, int k, int i) { return n->arg_values[k][i]; }

int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A pre-blur distance in fix pixels: (W x a) >> 5, not capped.
int32_t pre_blur_distance(fix a) { return sat32((static_cast<int64_t>(frame_width) * a) >> 5); }

// The rgb evaluation: at most three elements into planes 0 .. 2; a
// one-element image is copied into planes 1 and 2.
void eval_rgb(node *n) {
  {
    max_eval_image_planes_scope three(3);
    eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  }
  if (n->args[0] != nullptr && n->args[0]->elnum == 1) {
    const unsigned bytes = static_cast<unsigned>(short_image_size);
    mp_memcpy_fun(n->images[1], n->images[0], bytes);
    mp_memcpy_fun(n->images[2], n->images[0], bytes);
  }
}

void four(node *n, int k, int out[4]) {
  for (int i = 0; i < 4; i++) out[i] = arg(n, k, i);
}

}  // namespace

// glint (image, threshold, pre_blur, size, brightness, ray_sizes,
// ray_brightnesses, scale_source), one element.
void glint_11111441(node *n) {
  check_node_image_count(n, 3);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  int sizes[4], brightnesses[4];
  four(n, 5, sizes);
  four(n, 6, brightnesses);
  glint_image_1(n->images[0], n->images[1], n->images[2], arg(n, 1, 0),
                pre_blur_distance(arg(n, 2, 0)), fix_distance(arg(n, 3, 0)),
                sat32(static_cast<int64_t>(arg(n, 4, 0)) * 4), sizes, brightnesses, temp_width,
                temp_height, arg(n, 7, 0));
}

// glint (same arguments), rgb.
void glint_xx1xx441(node *n) {
  check_node_image_count(n, 7);
  eval_rgb(n);
  int thresholds[3], size[3], br[3], spread[3] = {0, 0, 0};
  for (int c = 0; c < 3; c++) {
    thresholds[c] = arg(n, 1, c);
    size[c] = fix_distance(arg(n, 3, c));
    br[c] = sat32(static_cast<int64_t>(arg(n, 4, c)) * 4);
  }
  int sizes[4], brightnesses[4];
  four(n, 5, sizes);
  four(n, 6, brightnesses);
  int16_t **P = n->images;
  int16_t *planes[3] = {P[0], P[1], P[2]}, *copies[3] = {P[3], P[4], P[5]};
  glint_image_3(planes, copies, P[6], thresholds, pre_blur_distance(arg(n, 2, 0)), size, br,
                spread, sizes, brightnesses, temp_width, temp_height, arg(n, 7, 0));
}

// rainbow_glint (image, threshold, pre_blur, size, brightness, ray_sizes,
// ray_brightnesses, color_spread, scale_source): the rgb glint at half the
// size, each channel's streak split by its own shift.
void rainbow_glint_xx11x4421(node *n) {
  check_node_image_count(n, 7);
  eval_rgb(n);
  const int64_t capped = std::min<int64_t>(arg(n, 3, 0), 262144);
  const int32_t s = sat32((capped * frame_width) >> 4);
  const int32_t a = fix_mult_safe(arg(n, 7, 0), s), b = fix_mult_safe(arg(n, 7, 1), s);
  int thresholds[3], size[3] = {s, s, s}, br[3];
  int spread[3] = {a, static_cast<int>((static_cast<int64_t>(a) + b) >> 1), b};
  for (int c = 0; c < 3; c++) {
    thresholds[c] = arg(n, 1, c);
    br[c] = sat32(static_cast<int64_t>(arg(n, 4, c)) * 4);
  }
  int sizes[4], brightnesses[4];
  four(n, 5, sizes);
  four(n, 6, brightnesses);
  int16_t **P = n->images;
  int16_t *planes[3] = {P[0], P[1], P[2]}, *copies[3] = {P[3], P[4], P[5]};
  glint_image_3(planes, copies, P[6], thresholds, pre_blur_distance(arg(n, 2, 0)), size, br,
                spread, sizes, brightnesses, temp_width, temp_height, arg(n, 8, 0));
}
