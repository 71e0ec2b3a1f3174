// The region and matte averages: clamped rectangles, the float sums at any
// worker count, and the hold-level copy without a measurement.
#include <gtest/gtest.h>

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

TEST(HoldLevel, WithoutAnEffectNothingHappens) {
  Globals *saved = current_globals;
  current_globals = nullptr;
  vztest::ErrorCapture errors;
  EXPECT_EQ(set_hold_value_for_flicker(), nullptr);
  EXPECT_EQ(errors.count(), 0u);
  current_globals = saved;
}

INSTANTIATE_TEST_SUITE_P(Threads, Averages, ::testing::Values(1, 5));

}  // namespace
