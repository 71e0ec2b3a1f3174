// screen_to_norm, screen_to_norm_scale, direction, xy_to_polar,
// polar_to_xy, hsv_to_rgb, rgb_to_hsv and monochrome_3.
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

// A frame of w x h pixels rendered at scale s (1.0 full, 0.5 half).
void set_render(ktest::ScopedRenderContext &context, int w, int h, double s) {
  // The size is in rendered pixels, so 360 x 243 at scale 0.5 shows the same picture as 720 x 486
  // at 1.0.
  context.set_frame(w, h);
  render_info->x_pixel_scale = s;
  render_info->y_pixel_scale = s;
  render_info->pix_scale = s;
}

// A constant-only kernel run by constant folding on a constant argument.
V fold(node_line_fun k, int r, V arg) {
  ktest::KernelCall call(r, {ktest::C(arg)}, 1);
  call.run(k);
  EXPECT_FALSE(call.wrote_past_end());
  V v = call.value();
  // Brings the value to exactly r elements, so that it can be compared with a list of r numbers.
  v.resize(static_cast<size_t>(r));
  return v;
}

// Both axes are divided by half the frame width, 360, so x runs from -1.0 to 1.0 and y only to 243
// / 360, which is 2765. The scale kernels do not move the origin: 36 / 360 = 0.1 gives 410.
TEST(Screen, ScreenToNormAtFullResolution) {
  ktest::ScopedRenderContext context;
  set_render(context, 720, 486, 1.0);
  EXPECT_EQ(fold(screen_to_norm_2, 2, {0, 243 * 4096}), (V{-4096, 0}));
  EXPECT_EQ(fold(screen_to_norm_2, 2, {720 * 4096, 0}), (V{4096, -2765}));
  EXPECT_EQ(fold(screen_to_norm_2, 2, {360 * 4096, 486 * 4096}), (V{0, 2765}));
  EXPECT_EQ(fold(screen_to_norm_scale_1, 1, {36 * 4096}), (V{410}));
  EXPECT_EQ(fold(screen_to_norm_scale_2, 2, {36 * 4096, 36 * 4096}), (V{410, 410}));
}

// Positions are still given in full-size pixels, so the results equal those at full resolution
// although the frame has half as many pixels.
TEST(Screen, ScreenToNormAtHalfResolution) {
  ktest::ScopedRenderContext context;
  set_render(context, 360, 243, 0.5);
  EXPECT_EQ(fold(screen_to_norm_2, 2, {0, 243 * 4096}), (V{-4096, 0}));
  EXPECT_EQ(fold(screen_to_norm_2, 2, {720 * 4096, 0}), (V{4096, -2765}));
  EXPECT_EQ(fold(screen_to_norm_scale_1, 1, {36 * 4096}), (V{410}));
  // The two-element form uses neither pixel scale.
  EXPECT_EQ(fold(screen_to_norm_scale_2, 2, {36 * 4096, 36 * 4096}), (V{819, 819}));
}

// A pixel aspect of 2.0 doubles y and leaves x alone: 243 * 2 / 360 = 1.35 gives 5530.
TEST(Screen, ScreenToNormFollowsThePixelAspect) {
  ktest::ScopedRenderContext context;
  set_render(context, 720, 486, 1.0);
  context.set_pixel_aspect(2.0f);
  EXPECT_EQ(fold(screen_to_norm_2, 2, {720 * 4096, 0}), (V{4096, -5530}));
  EXPECT_EQ(fold(screen_to_norm_scale_2, 2, {36 * 4096, 36 * 4096}), (V{410, 819}));
}

struct Case {
  const char *name;
  node_line_fun kernel;
  // Number of output elements, which is also the length of out.
  int r;
  // One list per argument, holding that argument's elements for a single pixel.
  std::vector<V> args;
  V out;
};

TEST(Screen, TableOfValues) {
  ktest::ensure_kernel_tables();
  // The offset rows show that the offset is subtracted and the angle wrapped to one turn: 0 - 1024
  // gives 3072. For orange, saturation is (2048 - 512) / 2048 = 0.75, or 3072, and hue is a sixth
  // of a turn times 512 / 1536, or 227. The monochrome weights 1280, 2048 and 768 add up to 4096,
  // so white stays 1.0.
  const Case cases[] = {
      {"direction +y", direction_21, 1, {{0, 4096}, {0}}, {1024}},
      {"direction -x", direction_21, 1, {{-4096, 0}, {0}}, {2048}},
      {"direction -y", direction_21, 1, {{0, -4096}, {0}}, {3072}},
      {"direction zero", direction_21, 1, {{0, 0}, {0}}, {0}},
      {"direction offset", direction_21, 1, {{4096, 0}, {1024}}, {3072}},
      {"xy_to_polar (3, 4)",
       xy_to_polar_21,
       2,
       {{12288, 16384}, {0}},
       {fix_atan_revs(16384, 12288), 20480}},
      {"xy_to_polar offset", xy_to_polar_21, 2, {{0, -4096}, {1024}}, {2048, 4096}},
      {"xy_to_polar wraps to 16.0", xy_to_polar_21, 2, {{40960, 40960}, {0}}, {512, 65536}},
      {"polar_to_xy quarter", polar_to_xy_2, 2, {{1024, 8192}}, {0, 8192}},
      {"polar_to_xy -quarter", polar_to_xy_2, 2, {{-1024, 4096}}, {0, -4096}},
      {"polar_to_xy low 12 bits", polar_to_xy_2, 2, {{4096 + 2048, 4096}}, {-4096, 0}},
      {"rgb_to_hsv green", rgb_to_hsv_3, 3, {{0, 4096, 0}}, {1365, 4096, 4096}},
      {"hsv_to_rgb green", hsv_to_rgb_3, 3, {{1365, 4096, 4096}}, {2, 4096, 0}},
      {"rgb_to_hsv orange", rgb_to_hsv_3, 3, {{2048, 1024, 512}}, {227, 3072, 2048}},
      {"rgb_to_hsv black", rgb_to_hsv_3, 3, {{0, 0, 0}}, {0, 0, 0}},
      {"rgb_to_hsv grey", rgb_to_hsv_3, 3, {{-7, -7, -7}}, {0, 0, -7}},
      {"hsv_to_rgb negative saturation", hsv_to_rgb_3, 3, {{0, -4096, 4096}}, {0, 4096, 4096}},
      {"hsv_to_rgb grey", hsv_to_rgb_3, 3, {{5000, 0, 2048}}, {2048, 2048, 2048}},
      {"rgb_to_hsv negated colour", rgb_to_hsv_3, 3, {{-4096, -2048, 0}}, {341, 4096, -4096}},
      {"hsv_to_rgb negative value", hsv_to_rgb_3, 3, {{341, 4096, -4096}}, {-4096, -2046, 0}},
      {"monochrome white", monochrome_3, 1, {{4096, 4096, 4096}}, {4096}},
      {"monochrome red", monochrome_3, 1, {{4096, 0, 0}}, {1280}},
      {"monochrome green", monochrome_3, 1, {{0, 4096, 0}}, {2048}},
      {"monochrome blue", monochrome_3, 1, {{0, 0, 4096}}, {768}},
      {"monochrome ignores alpha", monochrome_3, 1, {{4096, 0, 0, 99}}, {1280}},
  };
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

TEST(Screen, XyToPolarAngleIsTheArctangentInRevs) {
  // atan2(4, 3) is 604.5 revs; the table gives one of its neighbours.
  const V out = one_pixel(xy_to_polar_21, 2, {{12288, 16384}, {0}});
  // The table row for (3, 4) takes its expected angle from fix_atan_revs itself; this check ties
  // it to an independent number, and the tolerance admits both 604 and 605.
  EXPECT_NEAR(out[0], 604.5, 1.0);
}

TEST(Screen, ConstantAndLineArgumentsAgree) {
  // One row per element and one column per pixel; the columns include the zero-offset axis cases
  // and the length that wraps.
  const Lines v2 = {{0, 4096, -4096, 12288, 40960, -1}, {4096, 0, -4096, 16384, 40960, 5}};
  const Lines off = {{0, 1024, -5000, 4095, 4096, 77}};
  const Lines rgb = {
      {4096, 0, -4096, 2048, 7, 9000}, {0, 4096, -2048, 1024, 7, -3}, {0, 0, 0, 512, 7, 4096}};
  // Holds hues beyond one turn and below zero, and negative saturation and value, which the kernel
  // has to treat alike in both argument forms.
  const Lines hsv = {{0, 1365, 341, 5000, -1024, 2730},
                     {4096, -4096, 4096, 0, 2048, 8192},
                     {4096, 4096, -4096, 2048, 1000, -7}};
  expect_agreement(direction_21, 1, {v2, off}, "direction_21");
  expect_agreement(xy_to_polar_21, 2, {v2, off}, "xy_to_polar_21");
  expect_agreement(polar_to_xy_2, 2, {v2}, "polar_to_xy_2");
  expect_agreement(rgb_to_hsv_3, 3, {rgb}, "rgb_to_hsv_3");
  expect_agreement(hsv_to_rgb_3, 3, {hsv}, "hsv_to_rgb_3");
  expect_agreement(monochrome_3, 1, {rgb}, "monochrome_3");
}

// Offsets of several turns in either direction must still give 0..4095. Half a turn with offset
// -9000, for example, is 2048 + 9000 = 11048, which wraps to 2856.
TEST(Screen, DirectionIsAlwaysInOneTurn) {
  const Lines v2 = {{-1, -4096, 4096, 0}, {0, -1, -4096, 4096}};
  const Lines off = {{-9000, 4096 * 3, -1, 2048}};
  const std::vector<V> out = expect_agreement(direction_21, 1, {v2, off});
  for (fix a : out[0]) {
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 4095);
  }
}

TEST(Screen, NoPixelsWritesNothing) {
  // All three element lines are empty, so any write at all would land past the end.
  ktest::KernelCall call(3, {ktest::L({{}, {}, {}})}, 0);
  call.run(hsv_to_rgb_3);
  EXPECT_FALSE(call.wrote_past_end());
}

}  // namespace
