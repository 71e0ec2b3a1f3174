// The image node functions of the blur family (blur, blur_channels,
// masked_blur, defocus, band_pass, sharpen, z_blur) and of gamma and
// extract_field. Each checks its planes, evaluates its image argument into
// its own planes, reads its scalar parameters from the constant values of
// its arguments (distances through fix_distance, capped at 64.0), and runs
// the filter on temp_width x temp_height planes.
#include <cstdint>
#include <cstdlib>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/fixmath.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

namespace {

// Component i of argument k's constant value.
fix arg(node *n, int k, int i) { return n->arg_values[k][i]; }

// passes(f) = iclamp((f >> 12) + 1, 1, 3).
int passes(fix f) { return iclamp((f >> 12) + 1, 1, 3); }

// Evaluates argument k into planes first .. of the node.
void eval_arg(node *n, int k, int first) {
  eval_node_tree_into_images(n->args[k], n->images + first, n->image_index + first, 1);
}

// Copies each plane the image did not fill from the one before it.
void spread_planes(node *n, int filled) {
  const unsigned bytes = static_cast<unsigned>(short_image_size);
  for (int i = filled < 1 ? 1 : filled; i < n->elnum; i++)
    mp_memcpy_fun(n->images[i], n->images[i - 1], bytes);
}

int image_elnum(node *n) {
  const int m = n->args[0] ? n->args[0]->elnum : n->elnum;
  return m < n->elnum ? m : n->elnum;
}

// --- masked_blur's per-sample steps ----------------------------------------

const int16_t *mb_mask = nullptr;
const int16_t *mb_blurred_mask = nullptr;
int16_t *mb_value = nullptr;
int16_t *mb_work = nullptr;

// The samples of the step in progress, taken by the workers piece by piece
// as they come free (every sample on its own); cleared before each fork.
mp_claims mb_claims;
constexpr int kMinClaimSamples = 16384;

void fork_claimed(mp_worker_fun worker) {
  mp_claims_reset(&mb_claims);
  fork_processes(worker);
}

// work = value weighted by the mask.
int forked_masked_blur_weigh() {
  const int grain = mp_claim_grain(temp_pixel_count, kMinClaimSamples);
  int start = 0, count = 0;
  while (claim_processor_chunk(&mb_claims, temp_pixel_count, grain, &start, &count))
    for (int p = start; p < start + count; p++) {
      const int32_t m = mb_mask[p];
      if (m <= 0)
        mb_work[p] = 0;
      else if (m < 4095)
        mb_work[p] = static_cast<int16_t>((m * mb_work[p]) >> 12);
    }
  return 0;
}

// value = the normalised blur where the mask is, blended by the mask.
int forked_masked_blur_blend() {
  const int grain = mp_claim_grain(temp_pixel_count, kMinClaimSamples);
  int start = 0, count = 0;
  while (claim_processor_chunk(&mb_claims, temp_pixel_count, grain, &start, &count))
    for (int p = start; p < start + count; p++) {
      const int32_t m = mb_mask[p];
      if (m <= 0) continue;
      int32_t v = mb_work[p];
      const int32_t b = mb_blurred_mask[p];
      if (b > 0 && b < 4095) v = vzf_saturate16((v * 4096) / b);
      const int32_t r = m >= 4095 ? v : fix_interp(mb_value[p], v, m);
      mb_value[p] = vzf_saturate16(r);
    }
  return 0;
}

void z_blur_run(node *n, bool smooth) {
  const int e = n->elnum;
  int16_t **P = n->images;
  const int nx = fix_distance(arg(n, 4, 0)), ny = fix_distance(arg(n, 4, 1));
  const int fx = fix_distance(arg(n, 5, 0)), fy = fix_distance(arg(n, 5, 1));
  const int layers = arg(n, 6, 0) >> 12;
  const int z_near = arg(n, 2, 0), z_far = arg(n, 3, 0);
  eval_node_tree_into_images(n->args[1], P + 2 * e + 3, n->image_index + 2 * e + 3, 1);
  if (smooth) {
    z_blur_smooth_images(P, e, P[2 * e + 3], P + 2 * e, z_near, z_far, nx, ny, fx, fy, layers);
  } else {
    z_blur_images(P + e, e, P[2 * e + 3], P + 2 * e, P, z_near, z_far, nx, ny, fx, fy, layers);
  }
}

}  // namespace

// blur (image, amount, filter_shape, scale, subpixel)
void blur_xx1x1(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  const int rx = fix_distance(arg(n, 1, 0)), ry = fix_distance(arg(n, 1, 1));
  const int k = passes(arg(n, 2, 0));
  const int sp = arg(n, 4, 0) > 0 ? 1 : 0;
  for (int i = 0; i < e; i++)
    blur_image(n->images[i], n->images[i], rx, ry, blur_edge_mode, k, arg(n, 3, i), sp, 0,
               temp_width, temp_height);
}

// blur_channels (image, amount, channel_amount, filter_shape, scale, subpixel)
void blur_channels_xxx1x1(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  const int bx = fix_distance(arg(n, 1, 0)), by = fix_distance(arg(n, 1, 1));
  const int k = passes(arg(n, 3, 0));
  const int sp = arg(n, 5, 0) > 0 ? 1 : 0;
  for (int i = 0; i < e; i++) {
    const int rx = std::abs(fix_mult_safe(bx, arg(n, 2, i)));
    const int ry = std::abs(fix_mult_safe(by, arg(n, 2, i)));
    blur_image(n->images[i], n->images[i], rx, ry, blur_edge_mode, k, arg(n, 4, i), sp, 0,
               temp_width, temp_height);
  }
}

// masked_blur (image, mask, amount, filter_shape, subpixel)
void masked_blur_x1x11(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 3);
  const int rx = fix_distance(arg(n, 2, 0)), ry = fix_distance(arg(n, 2, 1));
  const int k = passes(arg(n, 3, 0));
  const int sp = arg(n, 4, 0) > 0 ? 1 : 0;
  int16_t **P = n->images;
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  eval_arg(n, 1, e + 1);
  blur_image(P[e + 1], P[e + 2], rx, ry, 0, k, 4096, sp, 0, temp_width, temp_height);
  const unsigned bytes = static_cast<unsigned>(short_image_size);
  for (int i = 0; i < e; i++) {
    mp_memcpy_fun(P[e], P[i], bytes);
    mb_mask = P[e + 1];
    mb_blurred_mask = P[e + 2];
    mb_value = P[i];
    mb_work = P[e];
    fork_claimed(forked_masked_blur_weigh);
    blur_image(P[e], P[e], rx, ry, 0, k, 4096, sp, 0, temp_width, temp_height);
    mb_mask = P[e + 1];
    mb_blurred_mask = P[e + 2];
    mb_value = P[i];
    mb_work = P[e];
    fork_claimed(forked_masked_blur_blend);
  }
}

// defocus (image, radius, gamma, scale, subpixel, shape)
void defocus_xx1111(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 1);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  const float rx = static_cast<float>(fix_distance(arg(n, 1, 0))) * (1.0f / 4096.0f);
  const float ry = static_cast<float>(fix_distance(arg(n, 1, 1))) * (1.0f / 4096.0f);
  const int sp = arg(n, 4, 0) > 0 ? 1 : 0;
  const int shape = arg(n, 5, 0) >> 12;
  const int field = (n->flags & NODE_ENABLE_SKIP_PIXELS_P) ? 1 : 0;
  for (int i = 0; i < e; i++)
    defocus_image(n->images[i], n->images[e], rx, ry,
                  static_cast<float>(arg(n, 2, i)) * (1.0f / 4096.0f),
                  static_cast<float>(arg(n, 3, i)) * (1.0f / 4096.0f), sp, temp_width,
                  temp_height, field, shape, display_width, display_height);
}

// band_pass (image, blur_amount1, blur_amount2, scale)
void band_pass_xxx1(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 1);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  const int r1x = fix_distance(arg(n, 1, 0)), r1y = fix_distance(arg(n, 1, 1));
  const int r2x = fix_distance(arg(n, 2, 0)), r2y = fix_distance(arg(n, 2, 1));
  const fix s = vzf_mul(arg(n, 3, 0), 2);
  for (int i = 0; i < e; i++)
    band_pass_image(n->images[i], n->images[e], r1x, r1y, r2x, r2y, s, temp_width, temp_height);
}

// sharpen (image, scale, granularity)
void sharpen_x11(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 1);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  const int g = fix_distance(arg(n, 2, 0));
  const fix s = arg(n, 1, 0);
  for (int i = 0; i < e; i++) sharpen_image(n->images[i], n->images[e], g, s, temp_width, temp_height);
}

// z_blur (image, zbuffer, z_near, z_far, blur_near, blur_far, n_layers, combine)
void z_blur_x111xx11(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, 2 * e + 4);
  const bool smooth = (arg(n, 7, 0) >> 12) != 0;
  if (smooth) {
    eval_arg(n, 0, 0);
    spread_planes(n, image_elnum(n));
  } else {
    eval_arg(n, 0, e);
    const int m = image_elnum(n);
    const unsigned bytes = static_cast<unsigned>(short_image_size);
    for (int i = m < 1 ? 1 : m; i < e; i++) mp_memcpy_fun(n->images[e + i], n->images[e + i - 1], bytes);
  }
  z_blur_run(n, smooth);
}

// gamma (base, power)
void gamma_xx(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  for (int i = 0; i < e; i++) gamma_image(n->images[i], arg(n, 1, i));
}

// extract_field (image, field)
void extract_field_x1(node *n) {
  const int field = (arg(n, 1, 0) >> 12) & 1;
  const int e = n->elnum;
  check_node_image_count(n, e);
  eval_arg(n, 0, 0);
  spread_planes(n, image_elnum(n));
  for (int i = 0; i < e; i++) extract_field_image(n->images[i], field);
}
