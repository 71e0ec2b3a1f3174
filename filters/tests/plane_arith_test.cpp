// Sample-wise plane arithmetic: each operation's closed-form values, its
// wrap or saturation, and its no-op cases; the same at any worker count.
#include <gtest/gtest.h>

#include "filters/tests/filters_fixture.h"

namespace {

using PlaneArith = ftest::filters_test;
using ftest::plane;

// Planes hold 4.12 fixed point, so a scale of 8192 is 2.0 and 20000 becomes 40000, which is
// clamped to 32767. The negative limit is -32767, not -32768, so that both signs clip alike. The
// calls work in place, and each expectation starts from the result of the one before.
TEST_F(PlaneArith, ScaleImageSaturatesSymmetrically) {
  plane p = {20000, -20000, 1000, -1};
  scale_image(p.data(), 8192, 4, 1);
  EXPECT_EQ(p, (plane{32767, -32767, 2000, -2}));
  scale_image(p.data(), 4096, 4, 1);
  EXPECT_EQ(p, (plane{32767, -32767, 2000, -2}));
  scale_image(p.data(), 2048, 4, 1);  // truncated toward zero
  // -32767 at half scale is -16383.5, and it must give -16383; a plain arithmetic shift would
  // round down to -16384 and turn -2 * 0.5 into the same -1 only by luck of being exact.
  EXPECT_EQ(p, (plane{16383, -16383, 1000, -1}));
  scale_image(p.data(), 0, 4, 1);
  EXPECT_EQ(p, (plane{0, 0, 0, 0}));
}

TEST_F(PlaneArith, ScreenAndScaleAndScreen) {
  plane a = {4096, 0, 2048};
  const plane b = {1000, 4096, 2048};
  // Screening is a + b - a * b / 4096, written back to the first plane. Where either input is 4096
  // the result is 4096, and two halves give 4096 - 1024 = 3072.
  screen_images(a.data(), b.data(), 3);
  EXPECT_EQ(a, (plane{4096, 4096, 2048 + 1024}));
  plane c = {0, 100, 100};
  const plane d = {4096, 0, -5};
  // Samples of the second plane that are zero or negative leave the first plane alone, so both
  // 100s survive.
  scale_and_screen(c.data(), d.data(), 4096, 3);
  EXPECT_EQ(c, (plane{4096, 100, 100}));
  plane e = {1000};
  const plane f = {2048};
  scale_and_screen(e.data(), f.data(), 4096, 1);  // s = 2048
  EXPECT_EQ(e[0], 2048 + ((2048 * 1000) >> 12));
  scale_and_screen(e.data(), f.data(), 0, 1);  // k 0: nothing
  EXPECT_EQ(e[0], 2048 + 500);
}

TEST_F(PlaneArith, SubtractScaleAndOffsetWrapsOnlyAtUnitScale) {
  plane a = {20000, 31000};
  const plane b = {0, 0};
  plane a1 = a;
  // With b all zero this is a * scale + offset: 20000 * 2 + 2048 = 42048, which saturates. At unit
  // scale the sum 31000 + 2048 is stored modulo 65536 instead, and callers see -32488.
  subtract_images_scale_and_offset(a1.data(), b.data(), 8192, 2048, 2);
  EXPECT_EQ(a1[0], 32767);
  plane a2 = a;
  subtract_images_scale_and_offset(a2.data(), b.data(), 4096, 2048, 2);
  EXPECT_EQ(a2[1], static_cast<int16_t>(33048 - 65536));
}

TEST_F(PlaneArith, AddScaledDifference) {
  plane a = {1000, 1000};
  const plane b = {900, 1100};
  plane a1 = a;
  // The result is a + k * (a - b), which pushes a away from b: 1000 against 900 moves up by 100 at
  // k = 1.0 and by 50 at k = 0.5.
  image_add_scaled_difference(a1.data(), b.data(), 4096, 2);
  EXPECT_EQ(a1, (plane{1100, 900}));
  image_add_scaled_difference(a.data(), b.data(), 2048, 2);
  EXPECT_EQ(a, (plane{1050, 950}));
}

TEST_F(PlaneArith, ThresholdImages3) {
  plane r = {3072, 4096, 100}, g = {3072, 4096, 100}, bl = {3072, 4096, 100};
  int16_t *planes[3] = {r.data(), g.data(), bl.data()};
  const int t[3] = {2048, 2048, 2048};
  // The gain stretches what lies above the threshold back to full range: 4096 * 4096 / (4096 -
  // 2048) = 8192.
  const int gain = scale_for_threshold_3(t);
  EXPECT_EQ(gain, 8192);
  threshold_images_3(planes, t, gain, 3);
  // The excess 3072 - 2048 = 1024 doubles to 2048, and 2048 / 3072 in 4096ths is 2730. Then 3072 *
  // 2730 >> 12 is 2047, one short of 2048 because both steps truncate.
  EXPECT_EQ(r[0], 2047);  // k = 2730
  EXPECT_EQ(r[1], 4096);  // k >= 4096: unchanged
  EXPECT_EQ(r[2], 0);     // below every threshold: black
  plane x = {4096}, y = {4096}, z = {4096};
  int16_t *p2[3] = {x.data(), y.data(), z.data()};
  const int full[3] = {4096, 4096, 4096};
  threshold_images_3(p2, full, scale_for_threshold_3(full), 1);
  EXPECT_EQ(x[0], 0);
  // 4096 - 4064 = 32 and 4096 * 4096 / 32 = 524288. Thresholds nearer to or past 4096 give this
  // same gain, which keeps the divisor away from zero.
  EXPECT_EQ(scale_for_threshold_1(4064), 524288);
  EXPECT_EQ(scale_for_threshold_1(5000), 524288);
  EXPECT_EQ(scale_for_threshold_1(0), 4096);
}

TEST_F(PlaneArith, ZBufferLayers) {
  size(8, 1);
  plane z = {-10, 0, 2048, 4095, 4096, 9000, 1, 3000};
  // The call takes no sample count, so size() must set the frame to the plane's length first. The
  // nearest layer has the highest number, n - 1, and depths outside the bounds fall in the end
  // layers.
  set_zbuffer_to_layer_numbers(z.data(), 4, 0, 4096);
  EXPECT_EQ(z[0], 3);
  EXPECT_EQ(z[1], 3);
  EXPECT_EQ(z[2], 2);
  EXPECT_EQ(z[4], 0);
  EXPECT_EQ(z[5], 0);
  // Reversed bounds work on negated depths: the same layers mirrored.
  plane w = {10, 0, -2048, -4096};
  size(4, 1);
  set_zbuffer_to_layer_numbers(w.data(), 4, 0, -4096);
  EXPECT_EQ(w, (plane{3, 3, 2, 0}));
  plane e = {-1, 0, 1, 5};
  // A depth equal to the shared bound counts as far: with n = 5, only -1 gets layer 4, while 0 and
  // beyond get 0.
  set_zbuffer_to_layer_numbers(e.data(), 5, 0, 0);  // near = far: n - 1 or 0
  EXPECT_EQ(e, (plane{4, 0, 0, 0}));
}

TEST_F(PlaneArith, LayerMasksCompositeAndDivide) {
  const plane layers = {0, 1, 1, 2};
  const plane src = {10, 20, 30, 40};
  plane m(4), c(4);
  set_image_if_layer_n(m.data(), layers.data(), 1, 4);
  EXPECT_EQ(m, (plane{0, 4096, 4096, 0}));
  copy_image_if_layer_n(c.data(), layers.data(), src.data(), 1, 4);
  EXPECT_EQ(c, (plane{0, 20, 30, 0}));
  plane dst = {4096, 4096, 4096, 4096};
  const plane s = {1000, 1000, 1000, 1000};
  const plane alpha = {2048, 4096, 0, -1};
  // The source is already multiplied by its alpha, so it is added whole: 4096 * (1 - 0.5) + 1000 =
  // 3048. Alpha of zero or less keeps the destination and adds nothing, even though the source
  // here is 1000.
  composite_premult_images(dst.data(), s.data(), alpha.data(), 4);
  EXPECT_EQ(dst, (plane{3048, 1000, 4096, 4096}));
  plane a = {1000, 1000, 1000};
  const plane b = {2048, 0, -5};
  // 1000 * 4096 / 2048 = 2000. Divisors of zero or less skip the division and keep the sample.
  image_divide_if_plus(a.data(), b.data(), 3);
  EXPECT_EQ(a, (plane{2000, 1000, 1000}));
  plane q = {5000, -3, 4096};
  clamp_image_max(q.data(), 4096, 3);
  EXPECT_EQ(q, (plane{4096, -3, 4096}));
  const plane r = {4096}, g = {4096}, bb = {4096};
  plane mono(1);
  set_monochrome_image(r.data(), g.data(), bb.data(), mono.data(), 1);
  EXPECT_EQ(mono[0], 4096);
}

TEST_F(PlaneArith, InterpUsingZBlendsByDepthAndNeverOverflows) {
  const plane src = {100, 100, 100, 100};
  const plane z = {0, 4, 8, 32767};
  plane dst = {900, 900, 900, 900};
  // k = 1024: e = z >> 2 ... (k * z) >> 12 = z / 4.
  interp_using_z(src.data(), z.data(), dst.data(), 0, 1024 * 4096, 4);
  EXPECT_EQ(dst[0], 100);                       // e = 0: the step's blur
  // For depth 4 the weight is (1024 * 4096 * 4) >> 12 = 4096, exactly 1.0, so the blend gives back
  // all of dst. Depth 8 gives 8192, past the blend range.
  EXPECT_EQ(dst[1], 100 + ((4096 * 800) >> 12));  // e = 4096: kept
  EXPECT_EQ(dst[2], 900);                       // e > 4096: kept
  // Equal depths: k = (n - 1) * 2^24 would wrap a 32-bit product.
  plane d2 = {900, 900, 900, 900};
  const plane z2 = {0, 1, -1, 32767};
  interp_using_z(src.data(), z2.data(), d2.data(), 0, int64_t{3} << 24, 4);
  // Depth 1 already gives a weight of 3 * 4096, so dst is kept, while 0 and -1 take src. At 32767
  // the product needs about 41 bits, so it must be formed in 64 bits.
  EXPECT_EQ(d2, (plane{100, 900, 100, 900}));
}

TEST_F(PlaneArith, SameAtEveryWorkerCount) {
  size(97, 13);
  const int n = 97 * 13;
  auto out = same_at_every_worker_count(
      {ftest::random_plane(n, 1, -8000, 8000), ftest::random_plane(n, 2, -8000, 8000)},
      [&](std::vector<plane> &p) {
        // The order matters: the second plane is read by the first two operations before the last
        // two overwrite it. Scaling by 5000 can take samples to about 9765, so the layer step also
        // meets depths beyond its bounds.
        screen_images(p[0].data(), p[1].data(), n);
        subtract_images_scale_and_offset(p[0].data(), p[1].data(), 3000, 2048, n);
        scale_image(p[1].data(), 5000, 97, 13);
        set_zbuffer_to_layer_numbers(p[1].data(), 7, -4096, 4096);
      });
  EXPECT_EQ(out.size(), 2u);
}

}  // namespace
