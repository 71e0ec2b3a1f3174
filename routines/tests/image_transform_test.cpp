// Resampling planes under a scale and an offset: whole shifts are copies,
// fractional shifts interpolate with one fraction, shrinking averages, and
// the result does not depend on the number of workers.
#include "routines/image_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

using Plane = std::vector<int16_t>;

// A w x h plane with distinct samples.
Plane ramp(int w, int h) {
  Plane p((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p[(size_t)y * w + x] = (int16_t)(100 * y + 7 * x + 50);
  return p;
}

Plane transform(const Plane &src, int sw, int sh, int dw, int dh, float sx, float sy, float ox, float oy,
                int threads = 1) {
  nri_set_thread_count(threads);
  mp_init();
  Plane dst((size_t)dw * dh, -1);
  int16_t *s[1] = {const_cast<int16_t *>(src.data())};
  int16_t *d[1] = {dst.data()};
  transform_images(s, d, 1, sw, sh, sw, dw, dh, dw, sx, sy, ox, oy);
  nri_set_thread_count(1);
  return dst;
}

TEST(TransformImages, WholeShiftIsACopy) {
  const Plane src = ramp(8, 6);
  const Plane out = transform(src, 8, 6, 8, 6, 1, 1, 3, -2);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) {
      const int sx = x - 3, sy = y + 2;
      const int16_t want = sx >= 0 && sx < 8 && sy >= 0 && sy < 6 ? src[(size_t)sy * 8 + sx] : 0;
      EXPECT_EQ(out[(size_t)y * 8 + x], want) << x << "," << y;
    }
  // A wider destination at offset 0: zero from the source's width on.
  const Plane wide = transform(src, 8, 6, 11, 6, 1, 1, 0, 0);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 11; x++) EXPECT_EQ(wide[(size_t)y * 11 + x], x < 8 ? src[(size_t)y * 8 + x] : 0);
}

TEST(TransformImages, FractionalShiftInterpolatesWithOneFraction) {
  const Plane src = ramp(8, 4);
  const Plane out = transform(src, 8, 4, 8, 4, 1, 1, 0.25f, 0);
  // Column x reads source position x - 0.25: 3/4 of x, 1/4 of x - 1.
  for (int y = 0; y < 4; y++)
    for (int x = 1; x < 8; x++) {
      const int a = src[(size_t)y * 8 + x - 1], b = src[(size_t)y * 8 + x];
      EXPECT_EQ(out[(size_t)y * 8 + x], (int16_t)(a + (((b - a) * 3072) >> 12))) << x;
    }
}

TEST(TransformImages, HalvingAveragesPairs) {
  const Plane src = ramp(8, 8);
  const Plane out = transform(src, 8, 8, 4, 4, 0.5f, 0.5f, 0, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      double sum = 0;
      for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) sum += src[(size_t)(2 * y + j) * 8 + 2 * x + i];
      EXPECT_NEAR(out[(size_t)y * 4 + x], sum / 4, 1.0) << x << "," << y;
    }
}

TEST(TransformImages, EnlargingFadesToZeroOneSourcePixelOut) {
  Plane src(4 * 4, 4096);
  const Plane out = transform(src, 4, 4, 16, 16, 2, 2, 4, 4);
  EXPECT_EQ(out[8 * 16 + 8], 4096);  // inside
  EXPECT_EQ(out[0], 0);              // far outside
  EXPECT_EQ(out[8 * 16 + 1], 0);
  const int16_t edge = out[8 * 16 + 3];  // within one source pixel of the edge
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 4096);
}

TEST(TransformImages, DegenerateGeometryClears) {
  const Plane src = ramp(6, 6);
  for (float s : {0.0f, -1.0f, std::nanf("")}) {
    EXPECT_EQ(transform(src, 6, 6, 6, 6, s, 1, 0, 0), Plane(36, 0));
    EXPECT_EQ(transform(src, 6, 6, 6, 6, 1, s, 0, 0), Plane(36, 0));
  }
  EXPECT_EQ(transform(src, 6, 6, 6, 6, 1, 1, -100, 0), Plane(36, 0));
  EXPECT_EQ(transform(src, 6, 6, 6, 6, 1, 1, 0, 100), Plane(36, 0));
}

TEST(TransformImages, SameOnAnyNumberOfWorkers) {
  const Plane src = ramp(37, 29);
  struct Case {
    float sx, sy, ox, oy;
  } cases[] = {{1, 1, 5, -3}, {1, 1, 2.5f, 1.25f}, {2.3f, 1.7f, -3.1f, 2.2f}, {0.4f, 0.6f, 1.5f, -0.7f},
               {0.3f, 2.1f, 0, 0}, {1.9f, 0.2f, 3, 3}};
  for (const Case &c : cases) {
    const Plane one = transform(src, 37, 29, 41, 33, c.sx, c.sy, c.ox, c.oy, 1);
    EXPECT_EQ(transform(src, 37, 29, 41, 33, c.sx, c.sy, c.ox, c.oy, 4), one) << c.sx << " " << c.sy;
    EXPECT_EQ(transform(src, 37, 29, 41, 33, c.sx, c.sy, c.ox, c.oy, 3), one) << c.sx << " " << c.sy;
    for (int16_t v : one) EXPECT_NE(v, -1);  // every sample written
  }
}

}  // namespace
