// The chroma warp's table of per-step channel weights: one band per colour
// at three steps, white balance normalising each channel to the gain, the
// fallback of a channel whose colours sum to nothing, and the refusal of a
// second table while one is in place.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/tests/filters_fixture.h"
#include "filters/warps.h"

namespace {

class ChromaWarp : public ftest::filters_test {
 protected:
  void TearDown() override {
    free_chroma_warp_color_scales();
    ftest::filters_test::TearDown();
  }
  static constexpr int red[3] = {4096, 0, 0};
  static constexpr int green[3] = {0, 4096, 0};
  static constexpr int blue[3] = {0, 0, 4096};
  static constexpr int white[3] = {4096, 4096, 4096};
  static constexpr int black[3] = {0, 0, 0};
};

TEST_F(ChromaWarp, ThreeStepsGiveOneColourEach) {
  set_chroma_warp_color_scales(3, red, green, blue, 0, 4096);
  ASSERT_NE(chroma_warp_color_scales, nullptr);
  for (int k = 0; k < 3; k++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(chroma_warp_color_scales[k][c], k == c ? 16.0f : 0.0f) << k << c;
}

TEST_F(ChromaWarp, ChannelWeightsSumToSixteenTimesTheGain) {
  struct Case {
    int n;
    const int *c1, *c2, *c3;
    int wb, brightness;
    float want[3];
  } cases[] = {
      {3, white, white, white, 1, 4096, {16, 16, 16}},
      {7, white, white, white, 1, 4096, {16, 16, 16}},
      {20, red, green, blue, 1, 2048, {8, 8, 8}},
      {10, red, green, blue, 0, 4096, {16, 16, 16}},
      {5, white, white, white, 0, 4096, {48, 48, 48}},
      // Colours summing to 0 in every channel: 0.33333 each.
      {6, black, black, black, 1, 4096, {16 * 0.99999f, 16 * 0.99999f, 16 * 0.99999f}},
      {8, red, green, blue, 0, 0, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    set_chroma_warp_color_scales(c.n, c.c1, c.c2, c.c3, c.wb, c.brightness);
    for (int ch = 0; ch < 3; ch++) {
      float s = 0;
      for (int k = 0; k < c.n; k++) {
        EXPECT_GE(chroma_warp_color_scales[k][ch], 0.0f);
        s += chroma_warp_color_scales[k][ch];
      }
      EXPECT_NEAR(s, c.want[ch], 1e-3f) << ch;
    }
    // The start band leads red, the end band blue.
    if (c.c1 == red && c.brightness > 0) {
      EXPECT_GT(chroma_warp_color_scales[0][0], chroma_warp_color_scales[c.n - 1][0]);
      EXPECT_LT(chroma_warp_color_scales[0][2], chroma_warp_color_scales[c.n - 1][2]);
    }
    free_chroma_warp_color_scales();
  }
}

TEST_F(ChromaWarp, ASecondTableIsRefused) {
  vztest::ErrorCapture errors;
  set_chroma_warp_color_scales(4, red, green, blue, 0, 4096);
  EXPECT_EQ(vztest::abort_code([] { set_chroma_warp_color_scales(4, red, green, blue, 0, 4096); }), 1);
  EXPECT_TRUE(errors.has(8, "set_chroma_warp_color_scales: was already set."));
  free_chroma_warp_color_scales();
  EXPECT_EQ(chroma_warp_color_scales, nullptr);
  EXPECT_EQ(vztest::abort_code([] { set_chroma_warp_color_scales(4, red, green, blue, 0, 4096); }), 0);
}

}  // namespace
