// Sample-by-sample operations on short-image planes that the blur family and
// the effect routines combine: scaling, screening, adding and subtracting,
// thresholds, depth layers and premultiplied compositing. Each front end
// stores its arguments in the slots below and forks its worker, which works
// on its band of the samples in place.
#include <algorithm>
#include <cstdint>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

// Argument slots, written by a front end on the main thread before its fork.
struct arith_slots {
  // Written by the workers; only the three-plane threshold writes through planes3 instead. Slots
  // an operation does not use keep values from earlier calls, so a worker may read only what its
  // own front end sets.
  int16_t *a;
  const int16_t *b;
  const int16_t *c;
  int16_t *planes3[3];
  // Usually a factor with 4096 as 1.0, but the layer numbering uses it as a negate flag and the
  // clamp as its maximum.
  int32_t k;
  int32_t offset;
  int32_t n;
  int32_t lo, hi, step;
  int32_t thresholds[3];
  int64_t k64;
  float f;
  int count;
} S;

// The calling worker's band [start, end) of S.count samples.
struct band {
  int start, end;
};
// Turns the start and length from get_processor_chunk into a half-open range, so S.count must be
// set before the fork.
band my_band() {
  int start = 0, count = 0;
  get_processor_chunk(S.count, &start, &count);
  return {start, start + count};
}

int forked_scale_image() {
  const band r = my_band();
  if (S.k == 0) {
    for (int i = r.start; i < r.end; i++) S.a[i] = 0;
    return 0;
  }
  const float f = S.f;
  for (int i = r.start; i < r.end; i++)
    S.a[i] = vzf_float_to_short_sat(f * static_cast<float>(S.a[i]));
  return 0;
}

int forked_add_images() {
  const band r = my_band();
  for (int i = r.start; i < r.end; i++) S.a[i] = vzf_wrap16(S.a[i] + S.b[i]);
  return 0;
}

// Computes a + b * (1 - a) with 4096 as 1.0: two samples of 2048 give 2048 + 1024 = 3072.
int forked_screen_images() {
  const band r = my_band();
  for (int i = r.start; i < r.end; i++) {
    const int32_t a = S.a[i];
    S.a[i] = vzf_wrap16(a + ((S.b[i] * (4096 - a)) >> 12));
  }
  return 0;
}

int forked_scale_and_screen() {
  const band r = my_band();
  const int32_t k = S.k;
  for (int i = r.start; i < r.end; i++) {
    const int32_t b = S.b[i];
    if (b <= 0) continue;
    // Both factors carry 12 fraction bits, so the product carries 24 and 16777216 stands for 1.0.
    // With k = 2048 and b = 4096, e is 8388608 and s is 2048.
    const int32_t e = vzf_mul(k, b);
    if (e < 16777216) {
      const int32_t s = e >> 12;
      S.a[i] = vzf_wrap16(s + (((4096 - s) * S.a[i]) >> 12));
    } else {
      // A full-strength screen gives 4096 whatever the sample held, even if it was above 4096.
      S.a[i] = 4096;
    }
  }
  return 0;
}

// Scales a pixel by gain * excess / sum, one factor for all three channels so that their
// proportions hold. With thresholds of 2048 and gain 8192, (3072, 1024, 0) has excess 1024 and sum
// 4096, so k = 2048 and the result is (1536, 512, 0).
int forked_threshold_images_3() {
  const band r = my_band();
  const int32_t gain = S.k;
  int16_t *R = S.planes3[0], *G = S.planes3[1], *B = S.planes3[2];
  for (int i = r.start; i < r.end; i++) {
    const int32_t c[3] = {R[i], G[i], B[i]};
    int32_t excess = 0, sum = 0;
    for (int j = 0; j < 3; j++) {
      if (c[j] > S.thresholds[j]) excess += c[j] - S.thresholds[j];
      if (c[j] > 0) sum += c[j];
    }
    // Pixels with nothing over a threshold go black; testing sum as well keeps the division below
    // from dividing by zero.
    if (excess <= 0 || sum <= 0) {
      R[i] = G[i] = B[i] = 0;
      continue;
    }
    const int32_t k = vzf_mul(gain, excess) / sum;
    // A factor of 1.0 or more leaves the pixel as it is, so this step never brightens.
    if (k < 4096) {
      R[i] = vzf_wrap16(vzf_mul(c[0], k) >> 12);
      G[i] = vzf_wrap16(vzf_mul(c[1], k) >> 12);
      B[i] = vzf_wrap16(vzf_mul(c[2], k) >> 12);
    }
  }
  return 0;
}

int forked_subtract_images_scale_and_offset() {
  const band r = my_band();
  const int32_t scale = S.k, offset = S.offset;
  if (scale == 4096) {
    for (int i = r.start; i < r.end; i++) S.a[i] = vzf_wrap16(S.a[i] + offset - S.b[i]);
  } else {
    for (int i = r.start; i < r.end; i++)
      S.a[i] = vzf_saturate16(vzf_add(offset, vzf_mul(scale, S.a[i] - S.b[i]) >> 12));
  }
  return 0;
}

// Moves a away from b by k times their difference; a negative k moves it towards b. With k =
// -2048, a = 1000 and b = 2000, the result is 1500.
int forked_image_add_scaled_difference() {
  const band r = my_band();
  const int32_t k = S.k;
  if (k == 4096) {
    for (int i = r.start; i < r.end; i++) S.a[i] = vzf_wrap16(2 * S.a[i] - S.b[i]);
  } else {
    for (int i = r.start; i < r.end; i++)
      S.a[i] = vzf_wrap16(S.a[i] + (vzf_mul(k, S.a[i] - S.b[i]) >> 12));
  }
  return 0;
}

// Replaces each depth with a layer number: 0 at or beyond hi, n - 1 below lo, and numbers rising
// from 1 as depth falls from hi to lo. With n = 6, lo = 0, hi = 4096 and step = 16384, depth 2048
// gives (33554432 >> 24) + 1 = 3.
int forked_set_zbuffer_to_layer_numbers() {
  const band r = my_band();
  const int32_t n = S.n, lo = S.lo, hi = S.hi, step = S.step;
  const bool negate = S.k != 0;
  for (int i = r.start; i < r.end; i++) {
    const int32_t g = negate ? -static_cast<int32_t>(S.a[i]) : S.a[i];
    int32_t layer;
    if (g < lo)
      layer = n - 1;
    else if (g < hi)
      layer = (vzf_mul(step, hi - g) >> 24) + 1;
    else
      layer = 0;
    S.a[i] = vzf_wrap16(layer);
  }
  return 0;
}

int forked_set_image_if_layer_n() {
  const band r = my_band();
  const int16_t n = static_cast<int16_t>(S.n);
  for (int i = r.start; i < r.end; i++) S.a[i] = S.b[i] == n ? 4096 : 0;
  return 0;
}

int forked_copy_image_if_layer_n() {
  const band r = my_band();
  const int16_t n = static_cast<int16_t>(S.n);
  for (int i = r.start; i < r.end; i++) S.a[i] = S.b[i] == n ? S.c[i] : 0;
  return 0;
}

// The source is added unscaled because it is already multiplied by its alpha; only the destination
// is weighted by 1 - alpha. Where alpha is zero or negative the destination stays, whatever the
// source holds.
int forked_composite_premult_images() {
  const band r = my_band();
  for (int i = r.start; i < r.end; i++) {
    const int32_t alpha = S.c[i];
    if (alpha >= 4096)
      S.a[i] = S.b[i];
    else if (alpha > 0)
      S.a[i] = vzf_wrap16((((4096 - alpha) * S.a[i]) >> 12) + S.b[i]);
  }
  return 0;
}

int forked_image_divide_if_plus() {
  const band r = my_band();
  // The quotient is rescaled so 4096 is 1.0: 1024 over 2048 gives 2048. Samples with a zero or
  // negative divisor are left alone.
  for (int i = r.start; i < r.end; i++)
    if (S.b[i] > 0) S.a[i] = vzf_wrap16((S.a[i] * 4096) / S.b[i]);
  return 0;
}

// The smooth z-blur's blend of one step: a = dst, b = src, c = z.
int forked_interp_using_z() {
  const band r = my_band();
  const int64_t k = S.k64;
  const int32_t z0 = S.offset;
  for (int i = r.start; i < r.end; i++) {
    // e is the weight of the existing dst sample: zero or less takes src, above 4096 keeps dst,
    // and 1024 gives src plus a quarter of the difference.
    int64_t e = (k * (static_cast<int32_t>(S.c[i]) - z0)) >> 12;
    if (e <= 0) {
      S.a[i] = S.b[i];
    } else if (e <= 4096) {
      const int32_t src = S.b[i];
      S.a[i] = vzf_wrap16(src + ((static_cast<int32_t>(e) * (S.a[i] - src)) >> 12));
    }
  }
  return 0;
}

int forked_set_monochrome_image() {
  const band r = my_band();
  for (int i = r.start; i < r.end; i++) {
    const int32_t R = S.planes3[0][i], G = S.planes3[1][i], B = S.planes3[2][i];
    // The shifts amount to 5/16 R + 1/2 G + 3/16 B. The weights sum to one, so an equal triple of
    // 4096 stays 4096.
    S.a[i] = vzf_wrap16((G >> 1) + ((R + B) >> 2) + ((R - B) >> 4));
  }
  return 0;
}

int forked_clamp_image_max() {
  const band r = my_band();
  const int32_t m = S.k;
  for (int i = r.start; i < r.end; i++)
    if (S.a[i] > m) S.a[i] = static_cast<int16_t>(m);
  return 0;
}

// Call this last, once the slots are filled. There is a single set of slots, so two operations
// must not overlap.
void run(mp_worker_fun worker, int count) {
  if (count <= 0) return;
  S.count = count;
  fork_processes(worker);
}

}  // namespace

void scale_image(int16_t *p, fix scale, int width, int height) {
  if (scale == 4096) return;
  // The product is taken in 64 bits so that oversized dimensions are rejected here instead of
  // overflowing the int count.
  const int64_t count = static_cast<int64_t>(width) * height;
  if (count <= 0 || count > INT32_MAX) return;
  S.a = p;
  S.k = scale;
  S.f = static_cast<float>(scale) * (1.0f / 4096.0f);
  run(forked_scale_image, static_cast<int>(count));
}

void add_images(int16_t *a, const int16_t *b, int count) {
  S.a = a;
  S.b = b;
  run(forked_add_images, count);
}

void screen_images(int16_t *a, const int16_t *b, int count) {
  S.a = a;
  S.b = b;
  run(forked_screen_images, count);
}

void scale_and_screen(int16_t *a, const int16_t *b, fix k, int count) {
  if (k == 0) return;
  S.a = a;
  S.b = b;
  S.k = k;
  run(forked_scale_and_screen, count);
}

void threshold_images_3(int16_t *planes[3], const int thresholds[3], int gain, int count) {
  // With all thresholds at zero the planes stay untouched and gain is ignored.
  if (thresholds[0] == 0 && thresholds[1] == 0 && thresholds[2] == 0) return;
  for (int j = 0; j < 3; j++) {
    S.planes3[j] = planes[j];
    S.thresholds[j] = thresholds[j];
  }
  S.k = gain;
  run(forked_threshold_images_3, count);
}

void subtract_images_scale_and_offset(int16_t *a, const int16_t *b, fix scale, fix offset,
                                      int count) {
  S.a = a;
  S.b = b;
  S.k = scale;
  S.offset = offset;
  run(forked_subtract_images_scale_and_offset, count);
}

void image_add_scaled_difference(int16_t *a, const int16_t *b, fix k, int count) {
  S.a = a;
  S.b = b;
  S.k = k;
  run(forked_image_add_scaled_difference, count);
}

void set_zbuffer_to_layer_numbers(int16_t *z, int n_layers, int near_z, int far_z) {
  // When far_z is the smaller, both limits and every depth are negated, so the worker can rely on
  // lo <= hi.
  const bool negate = far_z < near_z;
  const int32_t lo = negate ? -near_z : near_z;
  const int32_t hi = negate ? -far_z : far_z;
  S.a = z;
  S.n = n_layers;
  S.lo = lo;
  S.hi = hi;
  S.k = negate ? 1 : 0;
  // With equal limits no depth falls between them, so step is never used and zero avoids the
  // division.
  S.step = lo == hi ? 0 : fix_divide_big_safe(vzf_mul(n_layers - 2, 4096), hi - lo);
  // The length comes from temp_pixel_count, not an argument, so z must hold at least that many
  // samples.
  run(forked_set_zbuffer_to_layer_numbers, temp_pixel_count);
}

void set_image_if_layer_n(int16_t *dst, const int16_t *layers, int n, int count) {
  S.a = dst;
  S.b = layers;
  S.n = n;
  run(forked_set_image_if_layer_n, count);
}

void copy_image_if_layer_n(int16_t *dst, const int16_t *layers, const int16_t *src, int n,
                           int count) {
  S.a = dst;
  S.b = layers;
  S.c = src;
  S.n = n;
  run(forked_copy_image_if_layer_n, count);
}

void composite_premult_images(int16_t *dst, const int16_t *src, const int16_t *alpha, int count) {
  S.a = dst;
  S.b = src;
  S.c = alpha;
  run(forked_composite_premult_images, count);
}

void image_divide_if_plus(int16_t *a, const int16_t *b, int count) {
  S.a = a;
  S.b = b;
  run(forked_image_divide_if_plus, count);
}

void interp_using_z(const int16_t *src, const int16_t *z, int16_t *dst, int z0, int64_t k,
                    int count) {
  // Products beyond these bounds give the same blend as the bounds: e <= 0
  // or e > 4096 either way.
  const int64_t limit = int64_t{1} << 40;
  S.a = dst;
  S.b = src;
  S.c = z;
  S.offset = z0;
  // With z0 in the 16-bit range the depth difference is under 2^16, so the worker's product stays
  // below 2^56 and fits in 64 bits.
  S.k64 = std::clamp<int64_t>(k, -limit, limit);
  run(forked_interp_using_z, count);
}

void set_monochrome_image(const int16_t *r, const int16_t *g, const int16_t *b, int16_t *dst,
                          int count) {
  // The casts only fit the shared slot type; the worker just reads these planes.
  S.planes3[0] = const_cast<int16_t *>(r);
  S.planes3[1] = const_cast<int16_t *>(g);
  S.planes3[2] = const_cast<int16_t *>(b);
  S.a = dst;
  run(forked_set_monochrome_image, count);
}

void clamp_image_max(int16_t *a, int max, int count) {
  S.a = a;
  S.k = max;
  run(forked_clamp_image_max, count);
}

// Gives 1 / (1 - t) with 4096 as 1.0, so t = 2048 yields 8192. The floor of 32 caps the result at
// 524288 and covers t at or above 4096.
int scale_for_threshold_1(int t) { return 16777216 / std::max(32, 4096 - t); }

// The lowest threshold leaves the largest divisor and so the smallest gain: {1024, 2048, 3072}
// gives 16777216 / 3072 = 5461.
int scale_for_threshold_3(const int t[3]) {
  return 16777216 / std::max(32, 4096 - std::min({t[0], t[1], t[2]}));
}
