// The image node functions of lens_flare and lens_flare_auto: each checks
// its three planes, reads its constant arguments as floats (v x 2^-12) and
// draws the flare of lens_flare.h into its planes.
#include <cstdint>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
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
