// The region and matte averages: clamped rectangles, exact sums at any worker
// count (also over a full HD frame, where a float sum loses the half level),
// and the hold-level copy without a measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "language/globals.h"
#include "platform/threads.h"
#include "routines/flicker.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

class Averages : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    nri_set_thread_count(GetParam());
    mp_init();
  }
};

TEST_P(Averages, RectAndMatte) {
  const int W = 13, H = 9;
  std::vector<int16_t> p(W * H), m(W * H, 4096);
  for (int i = 0; i < W * H; i++) p[i] = (int16_t)(i * 7 % 300);
  double want = 0;
  for (int y = 2; y < 7; y++)
    for (int x = 3; x < 11; x++) want += p[y * W + x];
  want /= 40.0;
  EXPECT_NEAR(ave_in_short_image_rect(p.data(), 3, 2, 11, 7, W, H), want, 1e-3);
  // A matte of 1.0 everywhere gives the plain sum.
  double all = 0;
  for (int16_t v : p) all += v;
  EXPECT_NEAR(ave_in_short_image_x_matte(p.data(), m.data(), 0, 0, W, H, W, H), all / (W * H), 1e-3);
  // Half weight where the matte is 2048.
  std::fill(m.begin(), m.end(), 2048);
  EXPECT_NEAR(ave_in_short_image_x_matte(p.data(), m.data(), 0, 0, W, H, W, H), all / (W * H) / 2,
              1e-3);
}

// A 1920 x 1080 plane of 2047 and 2048 in turn: the mean is 2047.5 exactly,
// and so is every worker count's answer. Half the matte halves it.
TEST_P(Averages, FullHdMeanIsExact) {
  const int W = 1920, H = 1080;
  std::vector<int16_t> p((size_t)W * H), m((size_t)W * H, 4096);
  for (size_t i = 0; i < p.size(); i++) p[i] = (int16_t)(2047 + (i & 1));
  EXPECT_EQ(ave_in_short_image_rect(p.data(), 0, 0, W, H, W, H), 2047.5f);
  EXPECT_EQ(ave_in_short_image_x_matte(p.data(), m.data(), 0, 0, W, H, W, H), 2047.5f);
  std::fill(m.begin(), m.end(), 2048);
  EXPECT_EQ(ave_in_short_image_x_matte(p.data(), m.data(), 0, 0, W, H, W, H), 1023.75f);
  // A region of it: 1001 x 777 pixels starting on a 2048.
  const double n = 1001.0 * 777.0;
  double sum = 0;
  for (int y = 100; y < 877; y++)
    for (int x = 1; x < 1002; x++) sum += p[(size_t)y * W + x];
  EXPECT_EQ(ave_in_short_image_rect(p.data(), 1, 100, 1002, 877, W, H), (float)(sum / n));
}

TEST(HoldLevel, WithoutAnEffectNothingHappens) {
  Globals *saved = current_globals;
  current_globals = nullptr;
  vztest::ErrorCapture errors;
  EXPECT_EQ(set_hold_value_for_flicker(), nullptr);
  EXPECT_EQ(errors.count(), 0u);
  current_globals = saved;
}

INSTANTIATE_TEST_SUITE_P(Threads, Averages, ::testing::Values(1, 2, 3, 4, 5, 8));

}  // namespace
