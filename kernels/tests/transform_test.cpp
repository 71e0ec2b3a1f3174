// rotate, vortex, axis_rotate, shear, perspective, perspective_alpha, tilt
// and tilt_alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"
#include "runtime/fixvec.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::one_pixel;
using k2test::V;

// A vector line argument of several pixels, (x, y) each.
Lines vec_lines(std::vector<std::pair<fix, fix>> pts) {
  Lines l(2);
  for (auto [x, y] : pts) {
    l[0].push_back(x);
    l[1].push_back(y);
  }
  return l;
}

// One argument repeated over np pixels.
Lines same(V value, size_t np) {
  Lines l;
  for (fix v : value) l.push_back(V(np, v));
  return l;
}

// The render box the horizon masks read: w pixels wide at pixel scale s.
void set_render_box(int w, double s, int divisor) {
  render_info->full_x0 = 0;
  render_info->full_x1 = w - 1;
  render_info->pix_scale = s;
  render_info->downsample = divisor;
}

TEST(Transform, RotateTable) {
  struct Case {
    V v;
    fix revs;
    V centre;
    V out;
  };
  const Case cases[] = {
      {{4096, 0}, 0, {0, 0}, {4096, 0}},
      {{12345, -678}, 0, {100, 200}, {12345, -678}},
      {{4096, 0}, 1024, {0, 0}, {0, 4096}},
      {{4096, 0}, 2048, {0, 0}, {-4096, 0}},
      {{8192, 4096}, 1024, {4096, 4096}, {4096, 8192}},
      {{4096, 0}, 5120, {0, 0}, {0, 4096}},
      // The sine is negated before its product: (-s * dy) >> 12 floors.
      {{0, 1}, 1024, {0, 0}, {-1, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(one_pixel(rotate_212, 2, {c.v, {c.revs}, c.centre}), c.out);
}

TEST(Transform, RotateAgreesWhateverIsConstant) {
  const Lines v = vec_lines({{4096, 0}, {-7, 9000}, {1, 1}, {12288, -4096}, {0, 0}});
  const Lines r = {{0, 1024, 333, -2048, 5000}};
  const Lines c = vec_lines({{0, 0}, {4096, 4096}, {-1, 2}, {8192, 0}, {7, 7}});
  expect_agreement(rotate_212, 2, {v, r, c}, "rotate");
}

TEST(Transform, Vortex) {
  // At the centre with r0 <= 0 the divisor is 1: the angle is A + R * 4096.
  // Here R = 0.25 turn per unit, A = 0: d = 0 keeps the point at the centre.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{4096, 4096}, {1024}, {4096, 4096}, {0}, {0}}),
            (V{4096, 4096}));
  // Far from the centre with no twist: unchanged.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{8192, 0}, {0}, {0, 0}, {0}, {0}}), (V{8192, 0}));
  // Distance 2.0, R = 1.0: angle 4096 * 4096 / 8192 = half a turn.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{8192, 0}, {4096}, {0, 0}, {0}, {0}}), (V{-8192, 0}));
  // The offset turns too: a quarter turn at distance 1.0 with R = 0.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{4096, 0}, {0}, {0, 0}, {0}, {1024}}), (V{0, 4096}));
  // Inside 2 r0 the distance is floored: d = 1.0, r0 = 1.0 gives
  // 1.0 + (1.0 / 1.0) / 4 = 1.25, so R = 1.25 makes a whole turn.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{4096, 0}, {5120}, {0, 0}, {4096}, {0}}), (V{4096, 0}));
  // At the centre with r0 > 0 the distance is r0: R = 0.5, r0 = 1.0 is half
  // a turn, which leaves the centre where it is.
  EXPECT_EQ(one_pixel(vortex_21211, 2, {{0, 0}, {2048}, {0, 0}, {4096}, {0}}), (V{0, 0}));
}

TEST(Transform, VortexLines) {
  const Lines v = vec_lines({{4096, 0}, {0, 0}, {8192, 4096}, {-3, 5}, {40960, 40960}});
  expect_agreement(vortex_21211, 2,
                   {v, same({4096}, 5), same({100, -200}, 5), same({2048}, 5), same({77}, 5)},
                   "vortex");
}

TEST(Transform, AxisRotate) {
  // About z by a quarter turn: x to y.
  EXPECT_EQ(one_pixel(axis_rotate_xxx, 3, {{4096, 0, 0}, {0, 0, 4096}, {1024}}), (V{0, 4096, 0}));
  // A 2-element axis is (ax, ay, 0); a 2-element value is (x, y, 0).
  EXPECT_EQ(one_pixel(axis_rotate_xxx, 3, {{0, 4096}, {4096, 0}, {1024}}),
            one_pixel(axis_rotate_xxx, 3, {{0, 4096, 0}, {4096, 0, 0}, {1024}}));
  // A 1-element value is (x, 0, 0).
  EXPECT_EQ(one_pixel(axis_rotate_xxx, 3, {{4096}, {0, 0, 4096}, {2048}}),
            one_pixel(axis_rotate_xxx, 3, {{4096, 0, 0}, {0, 0, 4096}, {2048}}));
  // A zero axis returns the value unchanged.
  EXPECT_EQ(one_pixel(axis_rotate_xxx, 3, {{1, 2, 3}, {0, 0, 0}, {1024}}), (V{1, 2, 3}));
  // The part along the axis is kept.
  EXPECT_EQ(one_pixel(axis_rotate_xxx, 3, {{0, 0, 8192}, {0, 0, 4096}, {700}}), (V{0, 0, 8192}));
}

TEST(Transform, AxisRotateAgreesWhateverIsConstant) {
  ktest::ensure_kernel_tables();
  const Lines v3 = {{4096, 0, 1000, -4096}, {0, 4096, 2000, 5}, {0, 0, 3000, 7}};
  const Lines v2 = {v3[0], v3[1]};
  const Lines v1 = {v3[0]};
  const Lines a3 = {{0, 4096, 1, 0}, {0, 0, 2, 4096}, {4096, 0, 3, 0}};
  const Lines a2 = {a3[0], {4096, 0, 2, 1}};
  const Lines r = {{1024, 0, -700, 4096}};
  for (const Lines *v : {&v1, &v2, &v3}) {
    for (const Lines *a : {&a2, &a3}) {
      const auto out = expect_agreement(axis_rotate_xxx, 3, {*v, *a, r}, "axis_rotate");
      for (size_t p = 0; p < 4; ++p) {
        fix x = (*v)[0][p], y = v->size() > 1 ? (*v)[1][p] : 0, z = v->size() > 2 ? (*v)[2][p] : 0;
        fix ax = (*a)[0][p], ay = (*a)[1][p], az = a->size() > 2 ? (*a)[2][p] : 0;
        fix ox, oy, oz;
        fix_rotate_3d_vector_about_axis_ptrs(x, y, z, ax, ay, az, r[0][p], &ox, &oy, &oz);
        EXPECT_EQ((V{out[0][p], out[1][p], out[2][p]}), (V{ox, oy, oz}));
      }
    }
  }
}

TEST(Transform, Shear) {
  EXPECT_EQ(one_pixel(shear_22, 2, {{4096, 8192}, {2048, -4096}}), (V{8192, 4096}));
  const Lines v = vec_lines({{4096, 8192}, {-1, 1}, {0, 0}, {40960, -3}});
  const Lines s = vec_lines({{2048, -4096}, {1, 1}, {4096, 4096}, {-2048, 0}});
  expect_agreement(shear_22, 2, {v, s}, "shear");
}

TEST(Transform, PerspectiveFlat) {
  // latitude 0: theta 0, sin 0, cos 1.0; den = -4096 everywhere.
  // D = 1.0 (f = 4096 > 0, den < 0): k = (4096 << 12) / 4096 = 4096,
  // so (x, y) comes back as (L x, m + L y) with L = 1.0 and m = 0.
  EXPECT_EQ(one_pixel(perspective_2111, 2, {{8192, -4096}, {4096}, {0}, {4096}}), (V{8192, -4096}));
  // D = 2.0: k = 8192 doubles the position.
  EXPECT_EQ(one_pixel(perspective_2111, 2, {{8192, -4096}, {8192}, {0}, {4096}}),
            (V{16384, -8192}));
}

TEST(Transform, PerspectiveZeroDenominator) {
  // latitude -1.0: theta = 1024 (a quarter turn), sin 1.0, cos 0; with
  // y = 0, den = 0 and k = f << 12 = (D cos) << 12 = 0.
  EXPECT_EQ(one_pixel(perspective_2111, 2, {{4096, 0}, {4096}, {-4096}, {4096}}), (V{0, 4096}));
}

TEST(Transform, PerspectiveLines) {
  const Lines v = vec_lines({{4096, 0}, {0, 4096}, {-8192, 2048}, {1, -1}, {0, 0}, {40960, 40960}});
  for (fix lat : {0, 1024, -2048, 3000}) {
    expect_agreement(perspective_2111, 2, {v, same({8192}, 6), same({lat}, 6), same({6144}, 6)},
                     "perspective");
    expect_agreement(perspective_alpha_2111, 1,
                     {v, same({8192}, 6), same({lat}, 6), same({6144}, 6)}, "perspective_alpha");
  }
}

TEST(Transform, PerspectiveAlpha) {
  ktest::ensure_kernel_tables();
  ktest::ScopedRenderContext context;
  set_render_box(720, 1.0, 1);
  // latitude 0: t = 0, so a = -cos * slope = -4096 * slope. D = 1.0 gives
  // f = 4096 >= 1, slope = -g: a = 4096 g, at least 4 * 4096, so 1.0.
  EXPECT_EQ(one_pixel(perspective_alpha_2111, 1, {{0, 12345}, {4096}, {0}, {4096}}), (V{4096}));
  // D = -1.0: f < 1, slope = g, a negative: 0.
  EXPECT_EQ(one_pixel(perspective_alpha_2111, 1, {{0, 12345}, {-4096}, {0}, {4096}}), (V{0}));
  // D = 0: f = 0 clears the line.
  EXPECT_EQ(one_pixel(perspective_alpha_2111, 1, {{0, 12345}, {0}, {0}, {4096}}), (V{0}));
  // A ramp: latitude -1.0 gives sin 1.0, cos 0, t = -L; f = D cos = 0 would
  // clear, so tilt less: latitude -0.5 (theta 512).
  // g = trunc(720 * 1.0 * 0.36 / (L / 4096)) with L = 1.0: 259.
  const fix s = fix_sin_revs(512), c = fix_cos_revs(512);
  const fix t = -((4096 * s) >> 12);
  for (fix y : {0, -10, -20, -100, 40, 4096, -3388, -3500}) {
    const fix den = ((t * y) >> 12) - c;
    const fix a = den * -259;
    const fix want = a < 0 ? 0 : (a > 4096 ? 4096 : a);
    EXPECT_EQ(one_pixel(perspective_alpha_2111, 1, {{0, y}, {4096}, {-2048}, {4096}}), (V{want}))
        << y;
  }
}

TEST(Transform, PerspectiveAlphaRampIsAtLeastFour) {
  ktest::ensure_kernel_tables();
  ktest::ScopedRenderContext context;
  set_render_box(1, 0.01, 1);  // g would be 0: the floor of 4 applies
  const fix s = fix_sin_revs(512), c = fix_cos_revs(512);
  const fix t = -((4096 * s) >> 12);
  const fix y = -3388;  // on the ramp: den about -0.12
  const fix den = ((t * y) >> 12) - c;
  const fix a = den * -4;
  ASSERT_GT(a, 0);
  ASSERT_LT(a, 4096);
  EXPECT_EQ(one_pixel(perspective_alpha_2111, 1, {{0, y}, {4096}, {-2048}, {4096}}), (V{a}));
}

// tilt's arguments: vector, tilt, lens_angle, shift, rotate, scale, shear, wrap.
std::vector<V> tilt_args(V v, V tilt, fix lens, V shift, fix rotate, V scale, V shear, V wrap) {
  return {v, tilt, {lens}, shift, {rotate}, scale, shear, wrap};
}

TEST(Transform, TiltWithoutTiltIsShiftThenScale) {
  // (x + shift) * scale, limited to +-63.9 where wrap is 0.
  EXPECT_EQ(one_pixel(tilt_22121222, 2,
                      tilt_args({4096, -8192}, {0, 0}, 4096, {2048, 4096}, 0, {8192, 12288}, {0, 0},
                                {0, 0})),
            (V{12288, -12288}));
  const fix limit = float_to_fix_round(63.9f);
  EXPECT_EQ(one_pixel(tilt_22121222, 2,
                      tilt_args({409600, -409600}, {0, 0}, 4096, {0, 0}, 0, {4096, 4096}, {0, 0},
                                {0, 4095})),
            (V{limit, -limit}));
  // A wrap of 1.0 leaves the axis unlimited.
  EXPECT_EQ(one_pixel(tilt_22121222, 2,
                      tilt_args({409600, -409600}, {0, 0}, 4096, {0, 0}, 0, {4096, 4096}, {0, 0},
                                {4096, -4096})),
            (V{409600, -409600}));
}

TEST(Transform, TiltRotatesAndShears) {
  // rotate 90 degrees: (1, 0) to (0, 1), up to single-precision rounding.
  const V r = one_pixel(
      tilt_22121222, 2,
      tilt_args({4096, 0}, {0, 0}, 4096, {0, 0}, 90 * 4096, {4096, 4096}, {0, 0}, {0, 0}));
  EXPECT_EQ(r, (V{0, 4096}));
  // shear (0.5, 0): x + 0.5 y.
  EXPECT_EQ(
      one_pixel(tilt_22121222, 2,
                tilt_args({4096, 8192}, {0, 0}, 4096, {0, 0}, 0, {4096, 4096}, {2048, 0}, {0, 0})),
      (V{8192, 8192}));
}

TEST(Transform, TiltLinesAgree) {
  const Lines v =
      vec_lines({{4096, 0}, {0, 4096}, {-8192, 2048}, {1, -1}, {0, 0}, {40960, -40960}});
  for (V tilt : {V{0, 0}, V{30 * 4096, 0}, V{10 * 4096, -20 * 4096}}) {
    const auto args = std::vector<Lines>{v,
                                         same(tilt, 6),
                                         same({4096}, 6),
                                         same({1024, -2048}, 6),
                                         same({45 * 4096}, 6),
                                         same({4096, 8192}, 6),
                                         same({1024, 0}, 6),
                                         same({0, 4096}, 6)};
    expect_agreement(tilt_22121222, 2,
                     {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]},
                     "tilt");
    expect_agreement(tilt_alpha_221, 1, {v, same(tilt, 6), same({4096}, 6)}, "tilt_alpha");
  }
}

TEST(Transform, TiltAlpha) {
  ktest::ScopedRenderContext context;
  set_render_box(720, 1.0, 1);
  // No tilt, lens > 0: 1.0 everywhere.
  EXPECT_EQ(one_pixel(tilt_alpha_221, 1, {{12345, -999}, {0, 0}, {4096}}), (V{4096}));
  // A tilt of 90 degrees puts cos(alpha) near 0: the line is cleared.
  EXPECT_EQ(one_pixel(tilt_alpha_221, 1, {{0, 0}, {90 * 4096, 0}, {4096}}), (V{0}));
}

TEST(Transform, TiltAlphaRamp) {
  ktest::ScopedRenderContext context;
  set_render_box(720, 1.0, 1);
  // tilt 30 degrees about x (ty' = 0): ux = 1, uy = 0. With lens 1.0,
  // a = ((-X) * (-sin) - cos) * g, g = -max(4, 720 * 0.36 * 1.0) (F > 0).
  const float alpha = static_cast<float>(30.0 * 0.017453292519944444);
  const float sa = std::sin(alpha), ca = std::cos(alpha);
  const float ux = 30.0f * static_cast<float>(1.0 / 30.0);
  const float g = -static_cast<float>(720.0 * 1.0 * 0.36000001430511475 / 1.0);
  for (fix x : {0, 4096, 8192, 9000, 7000, 7090, 7095, -4096}) {
    const float xf = static_cast<float>(x) * (1.0f / 4096.0f);
    const float a = ((xf * -ux + 0.0f * -0.0f) * -(1.0f * sa) - ca) * g;
    const fix want = a < 0.0f ? 0 : float_to_fix_round(a < 1.0f ? a : 1.0f);
    EXPECT_EQ(one_pixel(tilt_alpha_221, 1, {{x, 0}, {30 * 4096, 0}, {4096}}), (V{want})) << x;
  }
}

TEST(Transform, TiltWithZeroLensGivesNoUndefinedValues) {
  // The reciprocal of a zero lens is infinite; results follow the saturating
  // float-to-fix conversion and nothing traps.
  const V r = one_pixel(
      tilt_22121222, 2,
      tilt_args({4096, 4096}, {4096 * 10, 0}, 0, {0, 0}, 0, {4096, 4096}, {0, 0}, {4096, 4096}));
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(one_pixel(tilt_alpha_221, 1, {{4096, 4096}, {4096 * 10, 0}, {0}}).size(), 1u);
}

TEST(Transform, NoPixelsWritesNothing) {
  ktest::KernelCall call(2, {ktest::L({{}, {}}), ktest::C({4096}), ktest::C({0, 0})}, 0);
  call.run(rotate_212);
  EXPECT_FALSE(call.wrote_past_end());
}

}  // namespace
