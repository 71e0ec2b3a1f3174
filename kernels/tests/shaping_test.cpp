// hotspots, posterize, spotlight, get_curve_val and set_one_x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"
#include "language/genotype.h"
#include "language/param.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::one_pixel;
using k2test::V;

struct Case {
  const char *name;
  node_line_fun kernel;
  int r;
  std::vector<V> args;
  V out;
};

TEST(Shaping, HotspotsTable) {
  const Case cases[] = {
      {"11 above", hotspots_11, 1, {{3000}, {1000}}, {2000}},
      {"11 below", hotspots_11, 1, {{999}, {1000}}, {0}},
      {"13 first threshold", hotspots_11, 1, {{3000}, {1000, 0, 0}}, {2000}},
      {"21 example", hotspots_21, 2, {{2048, 1024}, {1024}}, {682, 341}},
      {"21 all below", hotspots_21, 2, {{1024, 1000}, {1024}}, {0, 0}},
      {"31 negatives do not count in the total",
       hotspots_31,
       3,
       {{4096, -4096, 0}, {2048}},
       {2048, -2048, 0}},
      {"31 all at the threshold", hotspots_31, 3, {{5, 5, 5}, {5}}, {0, 0, 0}},
      {"33 per channel", hotspots_33, 3, {{4096, 4096, 4096}, {0, 4096, 8192}}, {1365, 1365, 1365}},
      {"43 alpha not read", hotspots_33, 3, {{4096, 0, 0, 99999}, {2048, 0, 0}}, {2048, 0, 0}},
      {"negative total", hotspots_21, 2, {{-4096, -100}, {-8192}}, {0, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

// posterize of one value: step d, smooth m, phase p.
fix posterize(fix v, fix d, fix m, fix p) {
  return one_pixel(posterize_xxxx, 1, {{v}, {d}, {m}, {p}})[0];
}

TEST(Shaping, PosterizeHardSteps) {
  EXPECT_EQ(posterize(1229, 1024, 0, 0), 1024);  // 0.3 -> 0.25
  EXPECT_EQ(posterize(1638, 1024, 0, 0), 2048);  // 0.4 -> 0.5
  EXPECT_EQ(posterize(511, 1024, 0, 0), 0);
  EXPECT_EQ(posterize(512, 1024, 0, 0), 1024);  // the riser is half a step up
  EXPECT_EQ(posterize(-512, 1024, 0, 0), 0);
  EXPECT_EQ(posterize(-513, 1024, 0, 0), -1024);
  // v - p + h an exact negative multiple: one step below it.
  EXPECT_EQ(posterize(-1535, 1024, 0, 0), -1024);
  EXPECT_EQ(posterize(-1536, 1024, 0, 0), -2048);
  EXPECT_EQ(posterize(1229, 1024, 0, 100), 1124);  // levels phase + k step
}

TEST(Shaping, PosterizeStepZeroOrSmoothOneCopies) {
  EXPECT_EQ(posterize(1229, 0, 0, 0), 1229);
  EXPECT_EQ(posterize(1229, 1024, 4096, 0), 1229);
  EXPECT_EQ(posterize(-77, 1024, 5000, 300), -77);
  // Below 4096 the soft form applies: smooth 0.5 flattens the step.
  EXPECT_EQ(posterize(100, 1024, 2048, 0), 0);
}

TEST(Shaping, PosterizeSoftSteps) {
  // smooth 0.5 with step 0.25: the riser ramps over 0.125 centred on 0.125.
  // f = 4096 / 2048 = 2; l - base - h scaled by 2, limited to +-h.
  for (fix v : {0, 100, 255, 256, 300, 512, 700, 767, 768, 1000, 1023, 1024}) {
    const fix base = (v / 1024) * 1024;
    fix r = (v - base - 512) * 2;
    r = r < -512 ? -512 : (r >= 512 ? 512 : r);
    EXPECT_EQ(posterize(v, 1024, 2048, 0), base + 512 + r) << v;
  }
  // Far from a riser the soft form gives the hard levels.
  EXPECT_EQ(posterize(100, 1024, 2048, 0), 0);
  EXPECT_EQ(posterize(1000, 1024, 2048, 0), 1024);
  EXPECT_EQ(posterize(512, 1024, 2048, 0), 512);  // the middle of the riser
}

TEST(Shaping, PosterizeChoosesElementsByTheClampedIndex) {
  // 3111: one step for three values; 1113: one value, three phases.
  EXPECT_EQ(one_pixel(posterize_xxxx, 3, {{1229, 1638, 0}, {1024}, {0}, {0}}), (V{1024, 2048, 0}));
  EXPECT_EQ(one_pixel(posterize_xxxx, 3, {{1229}, {1024}, {0}, {0, 100, 1000}}),
            (V{1024, 1124, 1000}));
  EXPECT_EQ(one_pixel(posterize_xxxx, 3, {{1229, 1229, 1229}, {1024, 0, 2048}, {0}, {0}}),
            (V{1024, 1229, 2048}));
}

TEST(Shaping, Spotlight) {
  // Light along z, surface vector along it, 10 and 20 degrees, no falloff.
  EXPECT_EQ(
      one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {0, 0, 8192}, {10 * 4096}, {20 * 4096}, {0}}),
      (V{4096}));
  // Beyond the outer angle: 0.
  EXPECT_EQ(
      one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {4096, 0, 0}, {10 * 4096}, {20 * 4096}, {0}}),
      (V{0}));
  // Inner angle 0 and outer 90 degrees at 45 degrees: t = 0.5, 1 - 2 * 0.25.
  const V at45 =
      one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {4096, 0, 4096}, {0}, {90 * 4096}, {0}});
  EXPECT_NEAR(at45[0], 2048, 2);
  // A falloff power of 1.0 at distance 2: half.
  EXPECT_EQ(one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {0, 0, 8192}, {0}, {20 * 4096}, {4096}}),
            (V{2048}));
  // Close to the light the falloff is limited to 7.99.
  EXPECT_EQ(one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {0, 0, 40}, {0}, {20 * 4096}, {8192}}),
            (V{static_cast<fix>(7.99f * 4096.0f)}));
  // Equal inner and outer angles give a hard-edged cone.
  EXPECT_EQ(
      one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {0, 0, 4096}, {10 * 4096}, {10 * 4096}, {0}}),
      (V{4096}));
  EXPECT_EQ(
      one_pixel(spotlight_33111, 1, {{0, 0, 4096}, {0, 4096, 0}, {10 * 4096}, {10 * 4096}, {0}}),
      (V{0}));
}

TEST(Shaping, LineAndConstantArgumentsAgree) {
  const Lines v1 = {{3000, 999, -5, 0, 4096, 1 << 20}};
  const Lines v2 = {v1[0], {1024, 1000, 5000, -1, 0, 7}};
  const Lines v3 = {v1[0], v2[1], {0, 4096, -4096, 2048, 1, 2}};
  const Lines v4 = {v1[0], v2[1], v3[2], {1, 1, 1, 1, 1, 1}};
  const Lines t1 = {V(6, 1000)};
  const Lines t3 = {V(6, 1000), V(6, 0), V(6, -2000)};
  expect_agreement(hotspots_11, 1, {v1, t1}, "hotspots_11");
  expect_agreement(hotspots_11, 1, {v1, t3}, "hotspots_13");
  expect_agreement(hotspots_21, 2, {v2, t1}, "hotspots_21");
  expect_agreement(hotspots_31, 3, {v3, t1}, "hotspots_31");
  expect_agreement(hotspots_33, 3, {v3, t3}, "hotspots_33");
  expect_agreement(hotspots_33, 3, {v4, t3}, "hotspots_43");
  for (fix smooth : {0, 1024, -2048, 4095, 4096}) {
    expect_agreement(posterize_xxxx, 3, {v3, {V(6, 1024)}, {V(6, smooth)}, {V(6, 300)}},
                     "posterize 3111");
    expect_agreement(posterize_xxxx, 3, {v3, t3, {V(6, smooth)}, t3}, "posterize 3313");
    expect_agreement(posterize_xxxx, 2, {v2, {V(6, -1024), V(6, 512)}, {V(6, smooth)}, t1},
                     "posterize 2211");
  }
  const Lines light = {V(6, 0), V(6, 1000), V(6, 4000)};
  expect_agreement(spotlight_33111, 1, {light, v3, {V(6, 20000)}, {V(6, 90000)}, {V(6, 2048)}},
                   "spotlight");
  expect_agreement(set_one_x, 3, {v3}, "set_one_x");
}

TEST(Shaping, SetOneWritesOneEverywhere) {
  ktest::KernelCall call(4, {ktest::L({{1, 2, 3}})}, 3);
  call.run(set_one_x);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(call.line(e), (V{4096, 4096, 4096}));
  EXPECT_FALSE(call.wrote_past_end());
}

genotype *curve_genotype = nullptr;
void curve_context(param_context *ctx) { ctx->effect_genotype = &curve_genotype; }
float curve(Param *p, int element, float rel_frame) {
  return p->values[element] + rel_frame * 0.5f;
}

TEST(Shaping, GetCurveValReadsTheParametersCurve) {
  ktest::ScopedRenderContext context;
  genotype g;
  Param p{};
  p.n_channels = 3;
  p.values[0] = 0.25f;
  p.values[1] = -1.0f;
  p.values[2] = 2.0f;
  g.n_params = 1;
  g.params[0] = &p;
  curve_genotype = &g;
  param_context_fun old = set_param_context_fun(curve_context);
  curve_value_at_rel_frame_hook = curve;
  ktest::KernelCall call(3, {ktest::C({1, 2, 3}), ktest::C({-8192})}, 1);
  call.arg(0).param_index = 1;
  call.run(get_curve_val_x1);
  // rel_frame -2: each element minus 1.0.
  EXPECT_EQ(call.value()[0], -3072);
  EXPECT_EQ(call.value()[1], -8192);
  EXPECT_EQ(call.value()[2], 4096);
  EXPECT_FALSE(call.wrote_past_end());
  set_param_context_fun(old);
  curve_genotype = nullptr;
}

TEST(Shaping, GetCurveValWithoutAParameterGivesTheArgumentsValue) {
  ktest::KernelCall call(2, {ktest::C({1234, -5}), ktest::C({4096})}, 1);
  call.run(get_curve_val_x1);
  EXPECT_EQ(call.value()[0], 1234);
  EXPECT_EQ(call.value()[1], -5);
  EXPECT_FALSE(call.wrote_past_end());
}

}  // namespace
