// Filters built from the box-filter blur and one sample-wise step: the
// depth blur in its smooth and layered forms, the unsharp mask, and the band
// pass (a difference of two blurs centred on 0.5).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

namespace {

// The radius of step i of n between the b radius (step 0) and the a radius
// (step n - 1), in fix pixels.
int step_radius(int rb, int ra, float t) {
  // The sign is dropped, so a negative radius blurs like its positive twin. INT32_MIN has no
  // positive counterpart in 32 bits and becomes INT32_MAX.
  const int v = vzf_float_to_int_trunc(finterp(static_cast<float>(rb), static_cast<float>(ra), t));
  return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
}

void blur3(const int16_t *src, int16_t *dst, int xr, int yr, int edge_mode) {
  blur_image(src, dst, xr, yr, edge_mode, 3, 4096, 0, 0, temp_width, temp_height);
}

}  // namespace

// Works in place, plane by plane: scratch[1] starts as the b-radius blur, and each later step
// merges in a fresh blur of the still untouched plane according to z. Needs two scratch planes.
void z_blur_smooth_images(int16_t **planes, int n_planes, int16_t *z, int16_t **scratch, int z_a,
                          int z_b, int x_radius_a, int y_radius_a, int x_radius_b,
                          int y_radius_b, int n_steps) {
  if (x_radius_a == 0 && y_radius_a == 0 && x_radius_b == 0 && y_radius_b == 0) return;
  // At least two steps, since n - 1 is a divisor below.
  const int n = n_steps > 2 ? n_steps : 2;
  // Equal depths would divide by zero, so a span of one fix unit stands in.
  const float D = z_a == z_b ? 1.0f : static_cast<float>(z_b - z_a);
  // Steps per unit of depth as fix; kept in 64 bits (equal depths give
  // (n - 1) x 2^24, which no 32-bit product survives).
  const double kd = std::trunc(static_cast<double>(static_cast<float>(n - 1) / (D * (1.0f / 4096.0f)) * 4096.0f));
  // For 5 steps over a depth span of 4096 (1.0), k is 16384, or 4.0 in fix; it is negative when
  // z_b lies below z_a. The clamp comes before the cast because converting an out-of-range double
  // is undefined.
  const int64_t k = kd > 9.0e15 ? int64_t{9000000000000000} : kd < -9.0e15 ? -int64_t{9000000000000000} : static_cast<int64_t>(kd);
  const int count = temp_pixel_count;
  for (int p = 0; p < n_planes; p++) {
    for (int i = 0; i < n; i++) {
      const float t = static_cast<float>(i) / static_cast<float>(n - 1);
      const int xr = step_radius(x_radius_b, x_radius_a, t);
      const int yr = step_radius(y_radius_b, y_radius_a, t);
      if (i == 0) {
        blur3(planes[p], scratch[1], xr, yr, 1);
        continue;
      }
      blur3(planes[p], scratch[0], xr, yr, 1);
      const int zi = vzf_float_to_int_trunc(finterp(static_cast<float>(z_b), static_cast<float>(z_a), t));
      interp_using_z(scratch[0], z, scratch[1], zi, k, count);
    }
    mp_memcpy_fun(planes[p], scratch[1], static_cast<unsigned>(count) * 2u);
  }
}

// Cuts the picture into n depth layers, blurs each with its own radius and composites them from
// layer 0 up. dst must not share memory with src, which is read again for each layer after dst is
// first written.
void z_blur_images(int16_t **src, int n_planes, int16_t *z, int16_t **scratch, int16_t **dst,
                   int z_a, int z_b, int x_radius_a, int y_radius_a, int x_radius_b,
                   int y_radius_b, int n_steps) {
  const unsigned bytes = static_cast<unsigned>(short_image_size);
  const int count = temp_pixel_count;
  if (x_radius_a == 0 && y_radius_a == 0 && x_radius_b == 0 && y_radius_b == 0) {
    for (int p = 0; p < n_planes; p++) mp_memcpy_fun(dst[p], src[p], bytes);
    return;
  }
  const int n = n_steps > 2 ? n_steps : 2;
  // From here z is read as layer numbers, no longer as depths. With two layers z_a plays no part
  // in the split.
  set_zbuffer_to_layer_numbers(z, n, n <= 2 ? z_b : z_a, z_b);
  for (int i = 0; i < n; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    const int xr = step_radius(x_radius_b, x_radius_a, t);
    const int yr = step_radius(y_radius_b, y_radius_a, t);
    set_image_if_layer_n(scratch[0], z, i, count);
    // The matte gets the same blur as the layer's picture, so their soft edges agree when
    // composited.
    blur3(scratch[0], scratch[0], xr, yr, 0);
    if (i == 0)
      mp_memcpy_fun(scratch[2], scratch[0], bytes);
    else
      screen_images(scratch[2], scratch[0], count);
    for (int p = 0; p < n_planes; p++) {
      copy_image_if_layer_n(scratch[1], z, src[p], i, count);
      // Layer 0 writes dst outright, so its earlier content doesn't matter.
      if (i == 0) {
        blur3(scratch[1], dst[p], xr, yr, 0);
      } else {
        blur3(scratch[1], scratch[1], xr, yr, 0);
        composite_premult_images(dst[p], scratch[1], scratch[0], count);
      }
    }
  }
  // scratch[2] holds the joint coverage of the blurred mattes; dividing by it restores brightness
  // where they don't add up to full.
  for (int p = 0; p < n_planes; p++) image_divide_if_plus(dst[p], scratch[2], count);
}

void sharpen_image(int16_t *plane, int16_t *scratch, int radius, fix amount, int width,
                   int height) {
  // A negative amount isn't stopped here, only zero.
  if (radius <= 0 || amount == 0) return;
  blur_image(plane, scratch, radius, radius, 1, 3, 4096, 0, 0, width, height);
  const int64_t count = static_cast<int64_t>(width) * height;
  image_add_scaled_difference(plane, scratch, amount, static_cast<int>(count));
}

void band_pass_image(int16_t *plane, int16_t *scratch, int x_radius_1, int y_radius_1,
                     int x_radius_2, int y_radius_2, fix scale, int width, int height) {
  // This blur must come first, because the next one overwrites plane. Equal radii cancel out to a
  // flat 2048, which is 0.5 in fix.
  blur_image(plane, scratch, x_radius_2, y_radius_2, 1, 3, 4096, 0, 0, width, height);
  blur_image(plane, plane, x_radius_1, y_radius_1, 1, 3, 4096, 0, 0, width, height);
  const int64_t count = static_cast<int64_t>(width) * height;
  subtract_images_scale_and_offset(plane, scratch, scale, 2048, static_cast<int>(count));
}
