// The image node functions of lens_flare, lens_flare_auto and glare: each
// checks its planes, reads its constant arguments as floats (v x 2^-12) and
// draws the flare of lens_flare.h into its planes.
#include <algorithm>
#include <cstdint>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "routines/glare.h"
#include "routines/lens_flare.h"

namespace {

fix arg(node *n, int k, int i) { return n->arg_values[k][i]; }
float f(fix v) { return static_cast<float>(v) * (1.0f / 4096.0f); }
void f3(node *n, int k, float out[3]) {
  for (int i = 0; i < 3; i++) out[i] = f(arg(n, k, i));
}

}  // namespace

// lens_flare (type, hotspot, pivot, gamma, saturation, scale_size, rotate,
// hotspot_color, other_color, rays_color): drawn from nothing.
void lens_flare_12211x1xxx(node *n) {
  check_node_image_count(n, 3);
  float hot[3], other[3], rays[3];
  f3(n, 7, hot);
  f3(n, 8, other);
  f3(n, 9, rays);
  draw_lens_flare_type(n->images, arg(n, 0, 0) >> 12, f(arg(n, 1, 0)), f(arg(n, 1, 1)),
                       f(arg(n, 2, 0)), f(arg(n, 2, 1)), f(arg(n, 3, 0)), f(arg(n, 4, 0)),
                       f(arg(n, 5, 0)), f(arg(n, 5, 1)), f(arg(n, 6, 0)), hot, other, rays, 0);
}

// lens_flare_auto (image, pre_blur, type, pivot, gamma, saturation,
// scale_size, rotate, hotspot_color, other_color, rays_color, shift): the
// flare on the image's brightest spot, replacing the image.
void lens_flare_auto_111211x1xxx2(node *n) {
  check_node_image_count(n, 3);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  const int64_t blur = (static_cast<int64_t>(arg(n, 1, 0)) * frame_width) >> 3;
  float hx = 0, hy = 0;
  find_image_hot_spot(n->images[0], static_cast<int>(blur > INT32_MAX ? INT32_MAX : blur), &hx,
                      &hy);
  hx += f(arg(n, 11, 0));
  hy += f(arg(n, 11, 1));
  float hot[3], other[3], rays[3];
  f3(n, 8, hot);
  f3(n, 9, other);
  f3(n, 10, rays);
  draw_lens_flare_type(n->images, arg(n, 2, 0) >> 12, hx, hy, f(arg(n, 3, 0)), f(arg(n, 3, 1)),
                       f(arg(n, 4, 0)), f(arg(n, 5, 0)), f(arg(n, 6, 0)), f(arg(n, 6, 1)),
                       f(arg(n, 7, 0)), hot, other, rays, 1);
}

// glare (image, threshold, pre_blur, size, brightness, saturation, type,
// convolve?, rotate, res_factor): at most three elements of the image are
// evaluated and the glare replaces them in the first three planes; the last
// three are the glare's work planes.
void glare_xx1xx11111(node *n) {
  check_node_image_count(n, 6);
  {
    max_eval_image_planes_scope three(3);
    eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  }
  const int elnum = n->args[0] != nullptr ? std::min<int>(3, n->args[0]->elnum) : 1;
  const int64_t W = frame_width;
  auto sat = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  const int pre = sat((W * arg(n, 2, 0)) >> 5);
  const int sx = sat((W * arg(n, 3, 0)) >> 2), sy = sat((W * arg(n, 3, 1)) >> 2);
  fix thr[3], br[3];
  for (int c = 0; c < 3; c++) {
    thr[c] = arg(n, 1, c);
    br[c] = arg(n, 4, c);
  }
  int16_t *image[3] = {n->images[0], n->images[1], n->images[2]};
  int16_t *work[3] = {n->images[3], n->images[4], n->images[5]};
  glare_image_3(image, work, elnum, thr, pre, sx, sy, br, arg(n, 5, 0), arg(n, 6, 0) >> 12,
                arg(n, 7, 0) >> 12, arg(n, 8, 0), arg(n, 9, 0) >> 12);
}
