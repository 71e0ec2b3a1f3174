// The image node functions of glow, the gradient family, emboss and
// edge_dist. Each checks its planes, evaluates its image argument into its
// own planes, turns its constant arguments into pixels and gains, and runs
// the routine of glow_images.h in place. emboss then lights the gradients
// line by line through the node's per-pixel loop.
#include <algorithm>
#include <cstdint>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "routines/glow_images.h"
#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/runner.h"

namespace {

fix arg(node *n, int k, int i) { return n->arg_values[k][i]; }

int32_t sat32(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// gscale(s) = trunc(s x pix_scale x 36), the gradient scale of a parameter.
int32_t gscale(fix s) { return sat32(static_cast<double>(s) * render_info->pix_scale * 36.0); }

void eval_into(node *n, int first) {
  eval_node_tree_into_images(n->args[0], n->images + first, n->image_index + first, 1);
}

// emboss's lighting constants for the line functions, written on the main
// thread before the pixel loop and only read inside it.
fix_v3 emboss_light = {0, 0, 4096};
fix emboss_spec = 0;
fix emboss_shininess = 4096;

}  // namespace

// glow (image, threshold, width_xy, width, brightness, scale_source,
// subpixel), one element.
void glow_1121111(node *n) {
  check_node_image_count(n, 2);
  eval_into(n, 0);
  const int32_t base = fix_distance(arg(n, 3, 0));
  const int rx = fix_mult_safe(base, arg(n, 2, 0)), ry = fix_mult_safe(base, arg(n, 2, 1));
  glow_image_1(n->images[0], n->images[1], arg(n, 1, 0), rx, ry, arg(n, 4, 0), arg(n, 5, 0),
               arg(n, 6, 0) > 0 ? 1 : 0, temp_width, temp_height);
}

// glow (same arguments), rgb: at most three elements of the image, a
// one-element image copied into green and blue.
void glow_xx2xx11(node *n) {
  check_node_image_count(n, 6);
  {
    max_eval_image_planes_scope three(3);
    eval_into(n, 0);
  }
  int16_t **P = n->images;
  if (n->args[0] != nullptr && n->args[0]->elnum == 1) {
    const unsigned bytes = static_cast<unsigned>(short_image_size);
    mp_memcpy_fun(P[1], P[0], bytes);
    mp_memcpy_fun(P[2], P[0], bytes);
  }
  fix thr[3], br[3];
  int rx[3], ry[3];
  for (int c = 0; c < 3; c++) {
    const int32_t base = fix_distance(arg(n, 3, c));
    rx[c] = fix_mult_safe(base, arg(n, 2, 0));
    ry[c] = fix_mult_safe(base, arg(n, 2, 1));
    thr[c] = arg(n, 1, c);
    br[c] = arg(n, 4, c);
  }
  int16_t *image[3] = {P[0], P[1], P[2]}, *work[3] = {P[3], P[4], P[5]};
  glow_image_3(image, work, thr, rx, ry, br, arg(n, 5, 0), arg(n, 6, 0) > 0 ? 1 : 0, temp_width,
               temp_height);
}

// grad (image, pre_blur, scale, subpixel_blur): the x and y gradients.
void grad_1111(node *n) {
  check_node_image_count(n, 2);
  eval_into(n, 0);
  set_grad_images(n->images[0], n->images[0], n->images[1], fix_distance(arg(n, 1, 0)),
                  gscale(arg(n, 2, 0)), arg(n, 3, 0), temp_width, temp_height);
}

// edge_detect (image, pre_blur, scale, subpixel_blur): per element.
void edge_detect_x111(node *n) {
  check_node_image_count(n, n->elnum);
  eval_into(n, 0);
  for (int i = 0; i < n->elnum; i++)
    edge_detect_image(n->images[i], n->images[i], fix_distance(arg(n, 1, 0)), gscale(arg(n, 2, 0)),
                      arg(n, 3, 0), temp_width, temp_height);
}

// grad_direction (image, pre_blur, offset, subpixel_blur): per element.
void grad_direction_x111(node *n) {
  check_node_image_count(n, n->elnum);
  eval_into(n, 0);
  for (int i = 0; i < n->elnum; i++)
    grad_direction_image(n->images[i], n->images[i], fix_distance(arg(n, 1, 0)), arg(n, 2, 0),
                         arg(n, 3, 0), temp_width, temp_height);
}

// grad_in_direction (image, direction, pre_blur, subpixel_blur): per element.
void grad_in_direction_x211(node *n) {
  check_node_image_count(n, n->elnum);
  eval_into(n, 0);
  const int32_t dx = gscale(arg(n, 1, 0));
  const int32_t dy = sat32(render_info->pix_scale * static_cast<double>(arg(n, 1, 1)) * 36.0);
  for (int i = 0; i < n->elnum; i++)
    grad_in_direction_image(n->images[i], n->images[i], fix_distance(arg(n, 2, 0)), dx, dy,
                            arg(n, 3, 0), temp_width, temp_height);
}

// edge_dist (image, scale): the distance to the nearest positive pixel.
void edge_dist_11(node *n) {
  check_node_image_count(n, 2);
  eval_into(n, 0);
  set_edge_dist_image(n->images[0], n->images[1], arg(n, 1, 0), 0, 0);
}

// One line of emboss, three elements: the gradients in planes 0 and 1 become
// the lit red, green and blue of planes 0 .. 2.
void emboss_111xx2111_process_pixel(node *n) {
  const int k = n_pixels;
  const int p = n->image_pos;
  int16_t **P = n->images;
  const node *surface = n->args[3];
  const bool constant = surface == nullptr || (surface->flags & NODE_CONSTANT_P) != 0;
  int32_t *const *lines = n->arg_lines[3];
  const int32_t *light = n->arg_values[4];
  const int32_t gains[3] = {light[0], light[1], light[2]};
  for (int i = 0; i < k; i++) {
    fix_v3 colour;
    if (constant) {
      for (int c = 0; c < 3; c++) colour[c] = n->arg_values[3][c];
    } else if (surface->elnum == 1) {
      colour[0] = colour[1] = colour[2] = lines[0][i];
    } else {
      for (int c = 0; c < 3; c++) colour[c] = lines[c][i];
    }
    const int32_t nx = -static_cast<int32_t>(P[0][p + i]);
    const int32_t ny = -static_cast<int32_t>(P[1][p + i]);
    const fix len = fix_sqrt(((nx * nx) >> 12) + 4096 + ((ny * ny) >> 12));
    const float q = 4096.0f / static_cast<float>(len);
    const fix_v3 normal = {static_cast<fix>(static_cast<float>(nx) * q),
                           static_cast<fix>(static_cast<float>(ny) * q),
                           static_cast<fix>(q * 4096.0f)};
    fix_light_3d(normal, colour, gains, emboss_light, emboss_spec, emboss_shininess, &P[0][p + i],
                 &P[1][p + i], &P[2][p + i]);
  }
  n->image_pos = p + k;
}

// Four elements: as three, then the surface colour's alpha line into plane 3.
void emboss_1114x2111_process_pixel(node *n) {
  const int p = n->image_pos;
  emboss_111xx2111_process_pixel(n);
  const node *surface = n->args[3];
  int16_t *alpha = n->images[3];
  if (surface != nullptr && (surface->flags & NODE_CONSTANT_P) == 0 && surface->elnum == 4) {
    const int32_t *line = n->arg_lines[3][3];
    for (int i = 0, end = n_pixels; i < end; i++) alpha[p + i] = static_cast<int16_t>(line[i]);
  } else {
    const int16_t a = static_cast<int16_t>(n->arg_values[3][3]);
    for (int i = 0, end = n_pixels; i < end; i++) alpha[p + i] = a;
  }
}

// emboss (height_map, pre_blur, scale_height, surface_color, light_color,
// light_direction, specular, shininess, subpixel_blur): the height map's
// gradients lit by a directional light.
void emboss_111xx2111(node *n) {
  check_node_image_count(n, std::max<int>(2, n->elnum));
  eval_into(n, 0);
  set_grad_images(n->images[0], n->images[0], n->images[1], fix_distance(arg(n, 1, 0)),
                  gscale(arg(n, 2, 0)), arg(n, 8, 0), temp_width, temp_height);
  emboss_light[0] = arg(n, 5, 0);
  emboss_light[1] = arg(n, 5, 1);
  emboss_light[2] = 2048;
  fix_normalize_3d_vector(emboss_light);
  emboss_spec = std::clamp(arg(n, 6, 0), 0, 4096);
  emboss_shininess = std::max(static_cast<int32_t>(std::clamp<int64_t>(
                                  static_cast<int64_t>(arg(n, 7, 0)) * 8, INT32_MIN, INT32_MAX)),
                              4096);
  image_process_pixels_loop(n, nullptr, nullptr, emboss_111xx2111_process_pixel,
                            emboss_1114x2111_process_pixel);
}
