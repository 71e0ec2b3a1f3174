// Glow of one or three planes: threshold, box-filter blur, then either the
// glow alone or the glow screened over the scaled source. The two variants
// order their arithmetic differently: the one-plane glow applies the
// brightness inside the blur and screens the blurred glow unscaled; the
// three-plane glow blurs at unit scale and applies the brightness, capped at
// 1.0, in the screen step.
#include <cstdint>

#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "language/user_abort.h"
#include "routines/glow_images.h"
#include "runtime/runner.h"

namespace {

// Argument slots of the threshold worker.
int16_t *gw_plane = nullptr;
fix gw_threshold = 0;
int gw_gain = 0;
int gw_count = 0;

// s = (max(s - threshold, 0) * gain) >> 12, stored as 16 bits unclamped.
int forked_glow_threshold_1() {
  int start = 0, count = 0;
  get_processor_chunk(gw_count, &start, &count);
  for (int i = start; i < start + count; i++) {
    int32_t d = vzf_sub(gw_plane[i], gw_threshold);
    if (d < 0) d = 0;
    gw_plane[i] = vzf_wrap16(vzf_mul(d, gw_gain) >> 12);
  }
  return 0;
}

}  // namespace

void glow_image_1(int16_t *image, int16_t *work, fix threshold, int x_radius, int y_radius,
                  fix brightness, fix source_scale, int subpixel, int width, int height) {
  if (brightness <= 0 || width <= 0 || height <= 0) return;
  const int count = width * height;
  mp_memcpy_fun(work, image, static_cast<unsigned>(count) * 2u);
  gw_plane = work;
  gw_threshold = threshold;
  gw_gain = scale_for_threshold_1(threshold);
  gw_count = count;
  fork_processes(forked_glow_threshold_1);
  if (abort_requested_p()) return;  // the render is abandoned
  if (source_scale != 0) {
    blur_image(work, work, x_radius, y_radius, 0, 3, brightness, subpixel, 0, width, height);
    scale_image(image, source_scale, width, height);
    screen_images(image, work, count);
  } else {
    blur_image(work, image, x_radius, y_radius, 0, 3, brightness, subpixel, 0, width, height);
  }
}

void glow_image_3(int16_t *image[3], int16_t *work[3], const fix threshold[3],
                  const int x_radius[3], const int y_radius[3], const fix brightness[3],
                  fix source_scale, int subpixel, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const int count = width * height;
  for (int c = 0; c < 3; c++) {
    if (abort_requested_p()) return;  // the render is abandoned
    mp_memcpy_fun(work[c], image[c], static_cast<unsigned>(count) * 2u);
  }
  const int gain = scale_for_threshold_3(threshold);
  threshold_images_3(work, threshold, gain, count);
  for (int c = 0; c < 3; c++) {
    if (abort_requested_p()) return;  // the render is abandoned
    if (source_scale != 0) {
      blur_image(work[c], work[c], x_radius[c], y_radius[c], 0, 3, 4096, subpixel, 0, width,
                 height);
      scale_image(image[c], source_scale, width, height);
      scale_and_screen(image[c], work[c], brightness[c], count);
    } else {
      blur_image(work[c], image[c], x_radius[c], y_radius[c], 0, 3, brightness[c], subpixel, 0,
                 width, height);
    }
  }
}
