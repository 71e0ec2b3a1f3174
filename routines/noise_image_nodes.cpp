// The image node functions of noise, noise2 and paint: they read their
// constant arguments, evaluate the image argument into the node's planes
// and run the fractal-noise or paint-cell operation over the temp image.
#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "nodefuns/kernel_decls.h"
#include "routines/noise.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

// The image filters' blur. Until they are linked in the reference stays
// null, and a paint that needs a blur stops with a message.
__attribute__((weak)) void blur_image(const int16_t *src, int16_t *dst, int x_radius,
                                      int y_radius, int edge_mode, int n_passes, fix scale,
                                      int subpixel, int fields, int width, int height);

namespace {

// Element e of argument k's constant value; a one-element value serves
// every element.
inline fix arg_value(const node *n, int k, int e = 0) {
  const node *a = n->args[k];
  return a->value[a->elnum > e ? e : 0];
}
// v x 2^-12 in single precision.
inline float as_float(fix v) { return static_cast<float>(v) * (1.0f / 4096.0f); }

void noise_images(node *n, float amplitude, float offset) {
  const int count = n->elnum;
  check_node_image_count(n, count);
  set_fnoise_images(n->images, count, as_float(2 * arg_value(n, 0, 0)),
                    as_float(2 * arg_value(n, 0, 1)), as_float(arg_value(n, 1)),
                    as_float(arg_value(n, 2, 0)), as_float(arg_value(n, 2, 1)), arg_value(n, 3),
                    amplitude, offset);
}

void blur_plane(int16_t *plane, int radius) {
  if (blur_image == nullptr) {
    Q_error(8, "node function %s is not available", "blur_image");
    abort_to_top_level_cxx(1);
  }
  blur_image(plane, plane, radius, radius, 1, 3, 4096, 0, 0, temp_width, temp_height);
}

}  // namespace

// noise(frequency, octaves, shift, rand_seed): noise around 0.5.
void fnoise_x121(node *n) { noise_images(n, 1.0f, 0.5f); }

// noise2(frequency, octaves, shift, rand_seed, scale): signed noise times scale.
void fnoise2_x1211(node *n) { noise_images(n, as_float(arg_value(n, 4)), 0.0f); }

// paint(image, frequency, pre_blur, follow_grad, grad_blur, rand_seed).
void paint_x11111(node *n) {
  const int count = n->elnum;
  check_node_image_count(n, count + 2);
  const fix fx = arg_value(n, 1, 0);
  const fix fy = arg_value(n, 1, 1) * (anamorphic_p ? 64 : 32);
  const int32_t pb = fix_distance(arg_value(n, 2));
  const fix fg = arg_value(n, 3);
  const int32_t gb = fix_distance(arg_value(n, 4));
  const int32_t seed = arg_value(n, 5);
  int16_t **P = n->images;
  eval_node_tree_into_images(n->args[0], P, n->image_index, 1);
  if (fg != 0) {
    int16_t *guide = P[count];
    if (count == 1) {
      for (int i = 0; i < temp_pixel_count; i++) guide[i] = P[0][i];
    } else if (count == 2) {
      for (int i = 0; i < temp_pixel_count; i++)
        guide[i] = static_cast<int16_t>((P[0][i] + P[1][i]) >> 1);
    } else {
      make_monochome_image(guide, P, temp_pixel_count);
    }
    if (gb > 0) blur_plane(guide, gb);
  }
  if (pb > 0)
    for (int e = 0; e < count; e++) blur_plane(P[e], pb);
  set_paint_image(P, count, P[count], P[count + 1], fx * 32, fy, fg, seed);
}
