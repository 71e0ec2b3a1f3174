// sat_scale, hue_shift and hue_shift_preserve_luma over rgb and rgba.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::one_pixel;
using k2test::V;

struct Case {
  const char *name;
  node_line_fun kernel;
  int r;
  // One entry per argument, holding its elements at a single pixel; the scale or shift is a
  // one-element entry.
  std::vector<V> args;  // colour, scale or shift
  V out;
};

TEST(ColourAdjust, TableOfValues) {
  // Saturation moves each channel away from the luma: red has luma 1280, so scale 2.0 gives 1280 +
  // 2 * (4096 - 1280) = 6912 and 1280 - 2 * 1280 = -1280, with no clamping. Grey 2048 at scale 1
  // gives 2047, which fits two products rounded down separately: 2048 * 1 / 4096 is 0 and 2048 *
  // 4095 / 4096 is 2047. The luma-preserving shift turns red into 2, 4096, 0 and then scales it,
  // 4096 becoming 2560.
  const Case cases[] = {
      {"sat 0 gives the luma", sat_scale_31, 3, {{4096, 0, 0}, {0}}, {1280, 1280, 1280}},
      {"sat 1.0 keeps", sat_scale_31, 3, {{4096, 0, 0}, {4096}}, {4096, 0, 0}},
      {"sat 2.0 unclamped", sat_scale_31, 3, {{4096, 0, 0}, {8192}}, {6912, -1280, -1280}},
      {"sat -1.0 mirrors", sat_scale_31, 3, {{4096, 0, 0}, {-4096}}, {-1536, 2560, 2560}},
      {"sat grey 0", sat_scale_31, 3, {{2048, 2048, 2048}, {0}}, {2048, 2048, 2048}},
      {"sat grey 0.5", sat_scale_31, 3, {{2048, 2048, 2048}, {2048}}, {2048, 2048, 2048}},
      {"sat grey 2.0", sat_scale_31, 3, {{2048, 2048, 2048}, {8192}}, {2048, 2048, 2048}},
      {"sat grey odd scale", sat_scale_31, 3, {{2048, 2048, 2048}, {1}}, {2047, 2047, 2047}},
      {"sat_41 alpha passes", sat_scale_41, 4, {{4096, 0, 0, 2048}, {0}}, {1280, 1280, 1280, 2048}},
      {"hue red +1024", hue_shift_31, 3, {{4096, 0, 0}, {1024}}, {2048, 4096, 0}},
      {"hue red +1365", hue_shift_31, 3, {{4096, 0, 0}, {1365}}, {2, 4096, 0}},
      {"hue -1024 turns as 3072", hue_shift_31, 3, {{4096, 0, 0}, {-1024}}, {2048, 0, 4096}},
      {"hue 3072", hue_shift_31, 3, {{4096, 0, 0}, {3072}}, {2048, 0, 4096}},
      {"hue grey", hue_shift_31, 3, {{2048, 2048, 2048}, {777}}, {2048, 2048, 2048}},
      {"hue_41 alpha passes", hue_shift_41, 4, {{4096, 0, 0, -5}, {1024}}, {2048, 4096, 0, -5}},
      {"hue luma red +1365", hue_shift_preserve_luma_31, 3, {{4096, 0, 0}, {1365}}, {1, 2560, 0}},
      {"hue luma grey",
       hue_shift_preserve_luma_31,
       3,
       {{2048, 2048, 2048}, {1000}},
       {2048, 2048, 2048}},
      {"hue luma_41 alpha passes",
       hue_shift_preserve_luma_41,
       4,
       {{4096, 0, 0, 4096}, {1365}},
       {1, 2560, 0, 4096}},
  };
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

TEST(ColourAdjust, PreserveLumaGivesThePlainShiftWhenTheShiftedLumaIsNotPositive) {
  // Negative colours come back negative, with a luma at or below 0.
  const V colour = {-4096, -2048, 0};
  // Covers no turn, a partial turn and a half turn, 2048 being half of 4096.
  for (fix shift : {0, 700, 2048}) {
    // The expected value is hue_shift_31's own result, so this checks only that the two kernels
    // agree; the table above fixes what hue_shift_31 returns.
    EXPECT_EQ(one_pixel(hue_shift_preserve_luma_31, 3, {colour, {shift}}),
              one_pixel(hue_shift_31, 3, {colour, {shift}}))
        << shift;
  }
}

TEST(ColourAdjust, ConstantAndLineArgumentsAgree) {
  // Four element lines of five pixels: pure red, mid grey, a negative colour, a dark colour, and
  // one with channels outside 0 to 4096. The alphas include negative values, which must pass
  // through too.
  const Lines rgba = {{4096, 2048, -4096, 100, 9000},
                      {0, 2048, -2048, 200, 0},
                      {0, 2048, 0, 300, -1},
                      {2048, 4096, 0, -1, 7}};
  // Shares the colour lines of rgba, so the three- and four-element kernels are run on the same
  // colours.
  const Lines rgb = {rgba[0], rgba[1], rgba[2]};
  // One scale per pixel: red meets 0, grey 1.0, the negative colour 2.0, the dark one -1.0 and the
  // last the odd scale 1.
  const Lines k = {{0, 4096, 8192, -4096, 1}};
  // Includes a negative shift and 5000, which is more than a full turn, so wrapping is exercised
  // in both directions.
  const Lines shift = {{1024, 1365, -1024, 5000, 0}};
  expect_agreement(sat_scale_31, 3, {rgb, k}, "sat_scale_31");
  expect_agreement(sat_scale_41, 4, {rgba, k}, "sat_scale_41");
  expect_agreement(hue_shift_31, 3, {rgb, shift}, "hue_shift_31");
  expect_agreement(hue_shift_41, 4, {rgba, shift}, "hue_shift_41");
  expect_agreement(hue_shift_preserve_luma_31, 3, {rgb, shift}, "hue_shift_preserve_luma_31");
  expect_agreement(hue_shift_preserve_luma_41, 4, {rgba, shift}, "hue_shift_preserve_luma_41");
}

TEST(ColourAdjust, ConstantRgbaGivesItsAlphaEverywhere) {
  // The colour is one constant pixel and the scale a line, so the colour results vary along the
  // line although the colour does not.
  ktest::KernelCall call(4, {ktest::C({4096, 0, 0, 2048}), ktest::L1({0, 4096, 8192})}, 3);
  call.run(sat_scale_41);
  // The constant alpha must be written at every pixel, not just the first.
  EXPECT_EQ(call.line(3), (V{2048, 2048, 2048}));
  // Red at scales 0, 1.0 and 2.0 gives the same values as the matching table rows: 1280, 4096 and
  // 6912.
  EXPECT_EQ(call.line(0), (V{1280, 4096, 6912}));
  EXPECT_FALSE(call.wrote_past_end());
}

}  // namespace
