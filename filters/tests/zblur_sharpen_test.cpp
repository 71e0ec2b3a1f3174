// Z-blur in both forms, sharpen and band pass: their closed-form cases and
// the same result at any worker count.
#include <gtest/gtest.h>

#include "filters/tests/filters_fixture.h"

namespace {

using ZBlurSharpen = ftest::filters_test;
using ftest::plane;

TEST_F(ZBlurSharpen, SharpenFlatPlanes) {
  size(40, 30);
  plane p(1200, 1000), s(1200, 5);
  // On a flat plane the blur equals the source, so the difference that sharpening adds is zero.
  // The blur is left in the second plane, whose 5s turn into 1000.
  sharpen_image(p.data(), s.data(), 4096, 4096, 40, 30);
  EXPECT_EQ(p, plane(1200, 1000));
  sharpen_image(p.data(), s.data(), 0, 4096, 40, 30);  // radius 0: untouched
  EXPECT_EQ(s[0], 1000);
  // A fresh scratch plane shows that radius 0 returns without writing to it; the earlier one
  // already held the blur of the first call.
  plane q(1200, 7);
  sharpen_image(p.data(), q.data(), 0, 4096, 40, 30);
  EXPECT_EQ(q, plane(1200, 7));
}

TEST_F(ZBlurSharpen, SharpenRaisesAnEdge) {
  size(20, 1);
  plane p(20, 1000);
  for (int x = 10; x < 20; x++) p[x] = 3000;
  plane s(20);
  // Sharpening adds the sample's difference from its blur. Beside the step, the blur pulls 1000 up
  // and 3000 down, so the results overshoot both levels. The ends are about ten pixels from the
  // step, out of the blur's reach, and stay exact.
  sharpen_image(p.data(), s.data(), 2 * 4096, 4096, 20, 1);
  EXPECT_LT(p[9], 1000);
  EXPECT_GT(p[10], 3000);
  EXPECT_EQ(p[0], 1000);
  EXPECT_EQ(p[19], 3000);
}

TEST_F(ZBlurSharpen, BandPassIsHalfOnFlatPlanes) {
  size(16, 12);
  for (auto radii : {std::pair{0, 4096}, std::pair{0, 0}, std::pair{4096, 8 * 4096}}) {
    // The planes are rebuilt for every pair because the result overwrites the input; otherwise
    // later pairs would start from 2048, the very value expected.
    plane p(192, 1700), s(192);
    band_pass_image(p.data(), s.data(), radii.first, radii.first, radii.second, radii.second, 4096,
                    16, 12);
    for (int16_t v : p) ASSERT_EQ(v, 2048);
  }
  plane p(192, 1700), s(192);
  // The gain of 2.0 applies to the difference of the two blurs and not to the 2048 added to it, or
  // this would give 4096.
  band_pass_image(p.data(), s.data(), 0, 0, 4096, 4096, 8192, 16, 12);
  EXPECT_EQ(p, plane(192, 2048));
}

TEST_F(ZBlurSharpen, ZBlurWithoutRadiiChangesNothing) {
  size(8, 4);
  plane a = ftest::random_plane(32, 1), z = ftest::random_plane(32, 2);
  const plane a0 = a, z0 = z;
  plane s0(32), s1(32), s2(32), d(32);
  int16_t *planes[1] = {a.data()};
  int16_t *scratch[3] = {s0.data(), s1.data(), s2.data()};
  // This form works in place, while z_blur_images writes to separate destination planes. The
  // second call can reuse the source only because the first left it unchanged.
  z_blur_smooth_images(planes, 1, z.data(), scratch, 0, 4096, 0, 0, 0, 0, 3);
  EXPECT_EQ(a, a0);
  int16_t *dst[1] = {d.data()};
  z_blur_images(planes, 1, z.data(), scratch, dst, 0, 4096, 0, 0, 0, 0, 3);
  EXPECT_EQ(d, a0);
  EXPECT_EQ(z, z0);
}

// A depth ramp across x: near samples keep their detail, far ones are blurred.
TEST_F(ZBlurSharpen, ZBlurFollowsDepth) {
  const int w = 64, h = 32;
  size(w, h);
  plane img(w * h), z(w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The picture is a checkerboard of 2 x 2 squares of 0 and 4096, so a wide blur tends to
      // their mean, 2048. Depth jumps from 0 to 4096 at the middle column.
      img[y * w + x] = static_cast<int16_t>(((x / 2 + y / 2) & 1) ? 4096 : 0);
      z[y * w + x] = static_cast<int16_t>(x < w / 2 ? 0 : 4096);
    }
  for (int smooth : {0, 1}) {
    auto out = same_at_every_worker_count({img, z}, [&](std::vector<plane> &p) {
      plane s0(w * h), s1(w * h), s2(w * h), d(w * h);
      int16_t *planes[1] = {p[0].data()};
      int16_t *scratch[3] = {s0.data(), s1.data(), s2.data()};
      if (smooth) {
        z_blur_smooth_images(planes, 1, p[1].data(), scratch, 0, 4096, 0, 0, 4 * 4096, 4 * 4096, 3);
      } else {
        int16_t *dst[1] = {d.data()};
        z_blur_images(planes, 1, p[1].data(), scratch, dst, 0, 4096, 0, 0, 4 * 4096, 4 * 4096, 3);
        // The helper compares the planes it passed in, so the separate destination is copied back
        // to be checked like the in-place form.
        p[0] = d;
      }
    });
    const plane &o = out[0];
    // Near side (z = z_a = 0): radius 0, the checkerboard stays.
    EXPECT_EQ(o[10 * w + 4], img[10 * w + 4]) << smooth;
    // In row 10, columns 4 and 6 fall in neighbouring squares, 4096 and 0, so both colours are
    // checked.
    EXPECT_EQ(o[10 * w + 6], img[10 * w + 6]) << smooth;
    // Far side (z = z_b): blurred towards grey.
    EXPECT_NEAR(o[10 * w + 50], 2048, 600) << smooth;
  }
}

TEST_F(ZBlurSharpen, SmoothZBlurWithEqualDepthsDoesNotWrap) {
  const int w = 32, h = 8;
  size(w, h);
  plane img = ftest::random_plane(w * h, 3), z(w * h);
  // Depths alternate between far sides of the shared depth 100, so neighbouring samples need
  // different radii, and the large distances strain the weight's product.
  for (int i = 0; i < w * h; i++) z[i] = static_cast<int16_t>(i % 2 ? 32000 : -32000);
  plane s0(w * h), s1(w * h), s2(w * h);
  int16_t *planes[1] = {img.data()};
  int16_t *scratch[3] = {s0.data(), s1.data(), s2.data()};
  plane far_blur(w * h);
  blur_image(img.data(), far_blur.data(), 0, 0, 1, 3, 4096, 0, 0, w, h);
  // The source is saved because the next call overwrites it, and the reference blur must be made
  // from the original samples.
  const plane src = img;
  z_blur_smooth_images(planes, 1, z.data(), scratch, 100, 100, 2 * 4096, 2 * 4096, 0, 0, 4);
  plane near_blur(w * h);
  blur_image(src.data(), near_blur.data(), 2 * 4096, 2 * 4096, 1, 3, 4096, 0, 0, w, h);
  // Far beyond the depth: the b radii (0); in front of it: the a radii.
  for (int i = 0; i < w * h; i++) {
    // The match is exact: with equal depths there is no range to blend over, so each sample is
    // either the untouched source or the full near blur.
    if (z[i] > 100)
      ASSERT_EQ(img[i], src[i]) << i;
    else
      ASSERT_EQ(img[i], near_blur[i]) << i;
  }
}

}  // namespace
