// Glint streaks: a star of streaks through the bright parts of an image. The
// source is blurred into a copy, the copy thresholded and renormalised, and
// for each of four directions (x, y, "\" and "/") the copy is smeared along
// the direction by the directional box filters and screened, times a
// per-direction amount, over the source. The rgb glint can split each
// channel's streak into two displaced copies (the rainbow fringes).
#include <cstdint>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "filters/streaks.h"
#include "language/user_abort.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

// Directions in the order of dir_size and dir_brightness.
enum { kDirX = 0, kDirY = 1, kDirDiag1 = 2, kDirDiag2 = 3 };

// Argument slots of the threshold worker.
int16_t *gt_plane = nullptr;
int gt_threshold = 0;
int gt_gain = 0;
int gt_count = 0;

// c = max(0, ((c - threshold) * gain) >> 12), 32-bit arithmetic, stored as
// 16 bits.
int forked_glint_threshold_1() {
  int start = 0, count = 0;
  get_processor_chunk(gt_count, &start, &count);
  for (int i = start; i < start + count; i++) {
    const int32_t v = vzf_mul(vzf_sub(gt_plane[i], gt_threshold), gt_gain) >> 12;
    gt_plane[i] = vzf_wrap16(v < 0 ? 0 : v);
  }
  return 0;
}

// The streak of one direction along x or y: three zero-edge box passes of
// total radius r (fix pixels, each pass at most half the frame's line), then
// the double shift.
void streak_set_up(int16_t *streak, bool axis_y, int r, int shift, int width, int height) {
  const int64_t R64 = (static_cast<int64_t>(r) + 2048) >> 12;
  const int R = R64 < 0 ? 0 : (R64 > INT32_MAX ? INT32_MAX : static_cast<int>(R64));
  int radii[3] = {0, 0, 0};
  const plane_frame frame = frame_of_plane(width, height);
  set_n_pass_blur_rads(R, 3, axis_y ? frame.height : frame.width, radii);
  directional_box_filter(streak, axis_y ? 1 : 0, radii, 3, 0, shift >> 12, width, height);
}

// The vertical size factor: halved with tall pixels.
int y_size_factor(int s) { return anamorphic_p ? static_cast<int>(s * 0.5) : s; }
// The diagonal amount's size factor: trunc(s * 1.333) in double precision.
int diag_amount_factor(int s) {
  const double v = static_cast<double>(s) * 1.333;
  return v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<int>(v));
}

size_t plane_bytes(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
}

}  // namespace

void glint_image_1(int16_t *plane, int16_t *copy, int16_t *streak, int threshold, int blur_radius,
                   int size, int brightness, const int dir_size[4], const int dir_brightness[4],
                   int width, int height, int source_scale) {
  if (width <= 0 || height <= 0) return;
  const int count = width * height;
  const unsigned bytes = static_cast<unsigned>(plane_bytes(width, height));
  blur_image(plane, copy, blur_radius, blur_radius, 1, 3, 4096, 1, 0, width, height);
  if (source_scale != 4096) scale_image(plane, source_scale, width, height);
  gt_plane = copy;
  gt_threshold = threshold;
  gt_gain = scale_for_threshold_1(threshold);
  gt_count = count;
  fork_processes(forked_glint_threshold_1);

  for (int d = kDirX; d <= kDirY; d++) {
    const int f = d == kDirY ? y_size_factor(dir_size[d]) : dir_size[d];
    const fix amount = fix_mult_safe3(brightness, dir_brightness[d], f);
    if (amount <= 0) continue;
    mp_memcpy_fun(streak, copy, bytes);
    const int r = fix_mult_safe(size, f);
    if (r > 0) streak_set_up(streak, d == kDirY, r, 0, width, height);
    scale_and_screen(plane, streak, amount, count);
  }
  for (int d = kDirDiag1; d <= kDirDiag2; d++) {
    const fix amount =
        fix_mult_safe3(brightness, dir_brightness[d], diag_amount_factor(dir_size[d]));
    if (amount <= 0) continue;
    diag_blur_image(copy, streak, d == kDirDiag1 ? 1 : 2, fix_mult_safe(size, dir_size[d]), 0,
                    width, height);
    scale_and_screen(plane, streak, amount, count);
  }
}

void glint_image_3(int16_t *planes[3], int16_t *copies[3], int16_t *streak,
                   const int thresholds[3], int blur_radius, const int sizes[3],
                   const int brightnesses[3], const int shift_distances[3], const int dir_size[4],
                   const int dir_brightness[4], int width, int height, int source_scale) {
  if (width <= 0 || height <= 0) return;
  const int count = width * height;
  const unsigned bytes = static_cast<unsigned>(plane_bytes(width, height));
  for (int c = 0; c < 3; c++) {
    blur_image(planes[c], copies[c], blur_radius, blur_radius, 1, 3, 4096, 1, 0, width, height);
    if (source_scale != 4096) scale_image(planes[c], source_scale, width, height);
  }
  const int gain = scale_for_threshold_3(thresholds);
  if (thresholds[0] != 0 || thresholds[1] != 0 || thresholds[2] != 0)
    threshold_images_3(copies, thresholds, gain, count);

  for (int c = 0; c < 3; c++) {
    if (brightnesses[c] <= 0) continue;
    for (int d = kDirX; d <= kDirDiag2; d++) {
      const bool diag = d >= kDirDiag1;
      const int f = d == kDirY ? y_size_factor(dir_size[d])
                               : (diag ? diag_amount_factor(dir_size[d]) : dir_size[d]);
      const fix amount = fix_mult_safe3(brightnesses[c], dir_brightness[d], f);
      if (amount <= 0) continue;
      if (!diag) {
        mp_memcpy_fun(streak, copies[c], bytes);
        if (check_pointer_abort()) return;
        const int shift = fix_mult_safe(shift_distances[c], f);
        const int r = fix_mult_safe(sizes[c], f);
        if (r > 0 || shift != 0) streak_set_up(streak, d == kDirY, r, shift, width, height);
        if (check_pointer_abort()) return;
      } else {
        diag_blur_image(copies[c], streak, d == kDirDiag1 ? 1 : 2,
                        fix_mult_safe(sizes[c], dir_size[d]),
                        fix_mult_safe(shift_distances[c], dir_size[d]), width, height);
        if (check_pointer_abort()) return;
      }
      scale_and_screen(planes[c], streak, amount, count);
    }
  }
}
