// The fractal-noise images and the paint cells: their line steps, the noise
// over a crop against the full frame, the amplitude and offset, frequency 0,
// plane variants, and painting that does not depend on the worker count.
#include <gtest/gtest.h>

#include <vector>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "platform/threads.h"
#include "routines/noise.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using Plane = std::vector<int16_t>;

// A render of a frame fw x fh whose temp image is the box (x0, y0, w, h).
struct Frame {
  Frame(int fw, int fh, int x0, int y0, int w, int h) {
    frame_width = fw;
    frame_height = fh;
    frame_aspect = static_cast<float>(fh) / static_cast<float>(fw);
    temp_width = w;
    temp_height = h;
    temp_pixel_count = w * h;
    temp_raster_info->x0 = x0;
    temp_raster_info->y0 = y0;
    temp_raster_info->width = w;
    temp_raster_info->height = h;
  }
  ~Frame() { *temp_raster_info = Q_RasterInfo{}; }
};

class NoiseImages : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fill_rand_table();
    fill_sqrt_tables();
    nri_set_thread_count(GetParam());
    mp_init();
    y_scale = inv_y_scale = 1.0f;
    anamorphic_p = 0;
  }
  // n planes of noise over the current temp image.
  std::vector<Plane> noise(int n, float f, float octaves, float sx, float sy, int32_t seed,
                           float amp, float offset, float fy = -1.0f) {
    std::vector<Plane> planes(n, Plane(static_cast<size_t>(temp_pixel_count), -1));
    std::vector<int16_t *> ptrs;
    for (auto &p : planes) ptrs.push_back(p.data());
    set_fnoise_images(ptrs.data(), n, f, fy < 0 ? f : fy, octaves, sx, sy, seed, amp, offset);
    return planes;
  }
};

TEST(NoiseLines, StretchAndResample) {
  // Midpoints, then the B-spline smoothing of the points in between.
  const int16_t d[4] = {0, 400, 800, 0};
  int16_t s[5];
  stretch_and_smooth_line(d, 4, s);
  EXPECT_EQ(s[0], 200);
  EXPECT_EQ(s[2], 600);
  EXPECT_EQ(s[4], 400);
  EXPECT_EQ(s[1], (200 + 800 + 600 + 1) >> 2);
  EXPECT_EQ(s[3], (600 + 1600 + 400 + 1) >> 2);
  // Quarter steps between 0 and 400.
  const int16_t line[3] = {0, 400, 400};
  int16_t out[4];
  resample_line_quarters(line, 0, 4096, 4, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[2], 200);
  EXPECT_EQ(out[3], 300);
}

TEST_P(NoiseImages, CropEqualsTheFullFrame) {
  std::vector<Plane> full;
  {
    Frame f(160, 120, 0, 0, 160, 120);
    full = noise(2, 3.0f, 5.0f, 0.2f, -0.1f, 77, 1.0f, 0.5f);
  }
  struct Box {
    int x0, y0, w, h;
  };
  for (Box b : {Box{37, 21, 50, 40}, Box{0, 0, 9, 120}, Box{150, 100, 10, 20}}) {
    Frame f(160, 120, b.x0, b.y0, b.w, b.h);
    const auto crop = noise(2, 3.0f, 5.0f, 0.2f, -0.1f, 77, 1.0f, 0.5f);
    for (int k = 0; k < 2; k++)
      for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++)
          ASSERT_EQ(crop[k][y * b.w + x], full[k][(y + b.y0) * 160 + x + b.x0])
              << k << " " << x << "," << y << " in box " << b.x0 << "," << b.y0;
  }
}

TEST_P(NoiseImages, AmplitudeOffsetAndVariants) {
  Frame f(96, 64, 0, 0, 96, 64);
  const auto a = noise(4, 2.0f, 4.0f, 0.0f, 0.0f, 5, 1.0f, 0.5f);
  const auto b = noise(1, 2.0f, 4.0f, 0.0f, 0.0f, 5, 1.0f, 0.0f);
  int differ01 = 0;
  for (int i = 0; i < temp_pixel_count; i++) {
    ASSERT_EQ(a[0][i], b[0][i] + 2048);  // noise and noise2 at amplitude 1.0
    ASSERT_GT(a[0][i], 2048 - 4096);
    ASSERT_LT(a[0][i], 2048 + 4096);
    ASSERT_EQ(a[2][i], a[3][i]);  // planes 2 and 3 share a variant
    differ01 += a[0][i] != a[1][i];
  }
  EXPECT_GT(differ01, temp_pixel_count / 2);
  // Amplitude 0.5: a quarter of the signed noise, no offset.
  const auto h = noise(1, 2.0f, 4.0f, 0.0f, 0.0f, 5, 0.5f, 0.5f);
  int near = 0;
  for (int i = 0; i < temp_pixel_count; i++) near += std::abs(h[0][i] - b[0][i] / 2) <= 2;
  EXPECT_GT(near, temp_pixel_count * 9 / 10);
  // The same seed gives the same noise; another seed other noise.
  const auto again = noise(1, 2.0f, 4.0f, 0.0f, 0.0f, 5, 1.0f, 0.5f);
  const auto other = noise(1, 2.0f, 4.0f, 0.0f, 0.0f, 6, 1.0f, 0.5f);
  EXPECT_EQ(again[0], a[0]);
  EXPECT_NE(other[0], a[0]);
}

TEST_P(NoiseImages, ZeroXFrequencyVariesOnlyInY) {
  Frame f(64, 48, 0, 0, 64, 48);
  const auto p = noise(1, 0.0f, 3.0f, 0.0f, 0.0f, 9, 1.0f, 0.5f, 2.0f);
  bool varies = false;
  for (int y = 0; y < 48; y++) {
    for (int x = 1; x < 64; x++) ASSERT_EQ(p[0][y * 64 + x], p[0][y * 64]);
    if (y > 0 && p[0][y * 64] != p[0][(y - 1) * 64]) varies = true;
  }
  EXPECT_TRUE(varies);
  // Huge frequencies are held to the pixel grid; tiny images still fill.
  const auto big = noise(1, 1e6f, 8.0f, 0.0f, 0.0f, 9, 1.0f, 0.5f);
  Frame tiny(3, 2, 0, 0, 3, 2);
  const auto t = noise(1, 5.0f, 8.0f, 0.0f, 0.0f, 9, 1.0f, 0.5f);
  for (int16_t v : t[0]) EXPECT_NE(v, -1);
}

// --- Paint cells ---------------------------------------------------------------

class PaintCells : public NoiseImages {};

// A test picture: a diagonal ramp with a bright square.
Plane picture(int w, int h, int k) {
  Plane p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p[y * w + x] = static_cast<int16_t>(((x * 37 + y * 11 + k * 500) % 4096) +
                                          (x > w / 3 && x < w / 2 && y > h / 4 ? 2000 : 0));
  return p;
}

std::vector<Plane> paint(int w, int h, int elnum, fix f, fix follow, int32_t seed,
                         const int16_t *gradient, Plane *depth_out = nullptr) {
  std::vector<Plane> planes;
  std::vector<int16_t *> ptrs;
  for (int k = 0; k < elnum; k++) planes.push_back(picture(w, h, k));
  for (auto &p : planes) ptrs.push_back(p.data());
  Plane depth(static_cast<size_t>(w) * h);
  set_paint_image(ptrs.data(), elnum, gradient, depth.data(), f, f, follow, seed);
  if (depth_out) *depth_out = depth;
  return planes;
}

TEST_P(PaintCells, CentresKeepTheirColourAndUnreachedPixelsStay) {
  Frame fr(120, 80, 0, 0, 120, 80);
  Plane depth;
  const auto out = paint(120, 80, 3, 10 * 32 * 4096, 0, 3, nullptr, &depth);
  const auto src = picture(120, 80, 0);
  int centres = 0, changed = 0;
  for (int i = 0; i < 120 * 80; i++) {
    if (depth[i] == 0) {
      centres++;
      ASSERT_EQ(out[0][i], src[i]);
    }
    if (depth[i] == 32767) { ASSERT_EQ(out[0][i], src[i]); }
    changed += out[0][i] != src[i];
  }
  EXPECT_GT(centres, 50);
  EXPECT_GT(changed, 120 * 80 / 2);
}

TEST_P(PaintCells, SameForAnyWorkerCount) {
  Frame fr(150, 90, 0, 0, 150, 90);
  const Plane grad = picture(150, 90, 2);
  for (fix follow : {0, 8192, -12288}) {
    nri_set_thread_count(1);
    mp_init();
    const auto one = paint(150, 90, 2, 12 * 32 * 4096, follow, 11, grad.data());
    nri_set_thread_count(5);
    mp_init();
    const auto five = paint(150, 90, 2, 12 * 32 * 4096, follow, 11, grad.data());
    EXPECT_EQ(one, five) << follow;
  }
}

TEST_P(PaintCells, ThinPlanesAndBadCounts) {
  // A plane one pixel wide or high: the gradient along that axis is 0 and
  // nothing outside the plane is read (the sanitizer watches).
  for (auto [w, h] : {std::pair{1, 40}, std::pair{40, 1}}) {
    Frame fr(w, h, 0, 0, w, h);
    const Plane grad(static_cast<size_t>(w) * h, 1000);
    const auto out = paint(w, h, 1, 3 * 32 * 4096, 4096, 1, grad.data());
    EXPECT_EQ(out[0].size(), static_cast<size_t>(w) * h);
  }
  Frame fr(10, 10, 0, 0, 10, 10);
  vztest::ErrorCapture errors;
  int16_t *none[1] = {nullptr};
  Plane depth(100);
  set_paint_image(none, 5, nullptr, depth.data(), 4096, 4096, 0, 0);
  EXPECT_TRUE(errors.has(8, "paint_image_number is 5 should be 1 to 4.\n"));
}

INSTANTIATE_TEST_SUITE_P(Workers, NoiseImages, ::testing::Values(1, 4));
INSTANTIATE_TEST_SUITE_P(Workers, PaintCells, ::testing::Values(1, 4));

}  // namespace
