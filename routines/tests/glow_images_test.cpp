// Glow, gradient and edge images: the glow's early return and glow-alone
// branch, that a glow never darkens the scaled source, gradients of constant
// planes and ramps (with tall pixels), and the edge distance against a
// brute-force nearest-seed search, each at several worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/tests/filters_fixture.h"
#include "routines/glow_images.h"

namespace {

using ftest::plane;

// Checks the glow, gradient and edge-distance routines on small synthetic planes of fixed-point
// samples in which 4096 stands for 1.0. A test calls size() first, then passes raw plane pointers,
// and the image planes are overwritten in place. Expected results are constants, a step-by-step
// recomputation, or brute_distance() passed through expected_value(). set_edge_dist_image()
// receives no width or height, so it depends on the preceding size() call. anamorphic_p is shared
// global state, and the tests that set it to 1 put it back to 0 for the ones that follow.
class glow_images_test : public ftest::filters_test {};

TEST_F(glow_images_test, glow_1_brightness_zero_leaves_the_image) {
  size(19, 13);
  const plane src = ftest::random_plane(19 * 13, 1);
  for (fix b : {0, -4096}) {
    plane p = src, w(19 * 13, 0);
    // The threshold is 0 and the radii are wide, so a glow that did run would alter the random
    // samples. Negative brightness must behave like zero.
    glow_image_1(p.data(), w.data(), 0, 4 * 4096, 4 * 4096, b, 4096, 0, 19, 13);
    EXPECT_EQ(p, src);
  }
}

TEST_F(glow_images_test, glow_1_source_scale_zero_is_the_glow_alone) {
  const int w = 23, h = 17;
  size(w, h);
  const plane src = ftest::random_plane(w * h, 2);
  plane p = src, work(w * h, 0);
  glow_image_1(p.data(), work.data(), 1024, 3 * 4096, 2 * 4096, 8192, 0, 1, w, h);
  // The thresholded copy blurred with brightness as its scale.
  plane t = src;
  // The gain comes from the library's own helper, so this test pins how the steps combine and not
  // the gain formula itself.
  const int gain = scale_for_threshold_1(1024);
  // Samples at or below the threshold become 0. One at 3072 keeps 2048, which is multiplied by the
  // gain, and the shift by 12 takes the 4096 scale back out.
  for (auto &v : t) v = static_cast<int16_t>((std::max(v - 1024, 0) * gain) >> 12);
  plane expect(w * h);
  blur_image(t.data(), expect.data(), 3 * 4096, 2 * 4096, 0, 3, 8192, 1, 0, w, h);
  EXPECT_EQ(p, expect);
}

TEST_F(glow_images_test, glow_never_darkens_the_source_at_scale_one) {
  const int w = 31, h = 21;
  size(w, h);
  for (uint32_t seed : {3u, 4u}) {
    // Sources up to 1.0: the screen darkens values above 1.0.
    const plane src = ftest::random_plane(w * h, seed, -2048, 4096);
    const auto one = same_at_every_worker_count({src, plane(w * h)}, [&](std::vector<plane> &p) {
      glow_image_1(p[0].data(), p[1].data(), 512, 5 * 4096, 3 * 4096, 3 * 4096, 4096, 0, w, h);
    });
    for (int i = 0; i < w * h; i++) EXPECT_GE(one[0][i], src[i]) << i;
    // Planes 0 to 2 are the images and 3 to 5 their work planes, the order in which the lambda
    // below splits them.
    std::vector<plane> planes = {src, ftest::random_plane(w * h, seed + 10), ftest::random_plane(w * h, seed + 20),
                                 plane(w * h), plane(w * h), plane(w * h)};
    const std::vector<plane> before = planes;
    const auto three = same_at_every_worker_count(planes, [&](std::vector<plane> &p) {
      int16_t *im[3] = {p[0].data(), p[1].data(), p[2].data()};
      int16_t *wk[3] = {p[3].data(), p[4].data(), p[5].data()};
      // Each channel gets its own threshold, radii and brightness, so parameters mixed up between
      // channels would show. The third channel's brightness of 0 is what the exact comparison at
      // the end of the test relies on.
      const fix thr[3] = {0, 1024, 2048}, br[3] = {4096, 8192, 0};
      const int rx[3] = {4096, 3 * 4096, 6 * 4096}, ry[3] = {4096, 2 * 4096, 5 * 4096};
      glow_image_3(im, wk, thr, rx, ry, br, 4096, 1, w, h);
    });
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < w * h; i++)
        EXPECT_GE(three[c][i], before[c][i]) << c << " " << i;
    EXPECT_EQ(three[2], before[2]);  // brightness 0: the scaled source
  }
}

// --- Gradients ------------------------------------------------------------------

TEST_F(glow_images_test, constant_plane_has_no_gradient) {
  const int w = 9, h = 7;
  size(w, h);
  // The 5s in gy make sure the zeros expected below were really written by the routine.
  plane p(w * h, 1234), gy(w * h, 5);
  set_grad_images(p.data(), p.data(), gy.data(), 2 * 4096, 4096, 0, w, h);
  EXPECT_EQ(p, plane(w * h, 0));
  EXPECT_EQ(gy, plane(w * h, 0));
  plane e(w * h, 1234);
  edge_detect_image(e.data(), e.data(), 0, 4096, 0, w, h);
  EXPECT_EQ(e, plane(w * h, 0));
  plane d(w * h, 1234);
  grad_direction_image(d.data(), d.data(), 0, 100, 0, w, h);
  // A flat plane has angle 0, from which the offset 100 is subtracted. The mask wraps -100 to
  // 3996, so a direction stays within 0 to 4095.
  EXPECT_EQ(d, plane(w * h, static_cast<int16_t>((0 - 100) & 4095)));
}

TEST_F(glow_images_test, ramps_give_the_same_slope_at_the_edges_and_half_with_tall_pixels) {
  const int w = 12, h = 10;
  size(w, h);
  plane col(w * h), row(w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      col[y * w + x] = static_cast<int16_t>(100 * x);
      row[y * w + x] = static_cast<int16_t>(100 * y);
    }
  plane gx = col, gy(w * h);
  set_grad_images(gx.data(), gx.data(), gy.data(), 0, 4096, 0, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The slope is not halved: 100 per column reads as 200, the difference across two columns.
      // The edge columns, which lack one neighbour, must give the same 200.
      EXPECT_EQ(gx[y * w + x], 200) << x;
      EXPECT_EQ(gy[y * w + x], 0);
    }
  plane a = row, b(w * h);
  set_grad_images(a.data(), a.data(), b.data(), 0, 4096, 0, w, h);
  EXPECT_EQ(b[5 * w + 3], 200);
  EXPECT_EQ(b[0 * w + 3], 200);
  EXPECT_EQ(b[(h - 1) * w + 3], 200);
  // With tall pixels a row step covers twice the distance, so the same ramp of 100 per row reads
  // 100 instead of 200.
  anamorphic_p = 1;
  plane c = row, d(w * h);
  set_grad_images(c.data(), c.data(), d.data(), 0, 4096, 0, w, h);
  EXPECT_EQ(d[5 * w + 3], 100);
  anamorphic_p = 0;
  // The edge magnitude of the column ramp is the slope.
  plane e = col;
  edge_detect_image(e.data(), e.data(), 0, 4096, 0, w, h);
  EXPECT_NEAR(e[4 * w + 4], 200, 1);
  // In a direction: the projection on (1, 0).
  plane f = col;
  grad_in_direction_image(f.data(), f.data(), 0, 4096, 0, 0, w, h);
  EXPECT_EQ(f[4 * w + 4], 200);
}

TEST_F(glow_images_test, narrow_planes_read_nothing_outside) {
  for (auto [w, h] : {std::pair{1, 6}, std::pair{6, 1}, std::pair{1, 1}}) {
    size(w, h);
    plane p = ftest::random_plane(w * h, 7), q(w * h);
    set_grad_images(p.data(), p.data(), q.data(), 4096, 4096, 0, w, h);
    // With a single column there is no horizontal neighbour, so the gradient must be 0 whatever
    // the samples are. The braces keep the macro's own if/else from pairing with this if.
    if (w == 1) { EXPECT_EQ(p, plane(w * h, 0)); }
    if (h == 1) { EXPECT_EQ(q, plane(w * h, 0)); }
  }
}

TEST_F(glow_images_test, gradients_match_at_every_worker_count) {
  const int w = 33, h = 27;
  size(w, h);
  const plane src = ftest::random_plane(w * h, 8);
  same_at_every_worker_count({src, plane(w * h)}, [&](std::vector<plane> &p) {
    set_grad_images(p[0].data(), p[0].data(), p[1].data(), 3 * 4096 + 100, 8192, 1, w, h);
  });
  same_at_every_worker_count({src}, [&](std::vector<plane> &p) {
    grad_direction_image(p[0].data(), p[0].data(), 2 * 4096, 300, 0, w, h);
  });
  same_at_every_worker_count({src}, [&](std::vector<plane> &p) {
    grad_in_direction_image(p[0].data(), p[0].data(), 4096, 9000, -3000, 0, w, h);
  });
}

// --- Edge distance -----------------------------------------------------------------

// Brute force: the distance to the nearest positive pixel, in columns.
std::vector<double> brute_distance(const plane &mask, int w, int h, double s) {
  // The value 1e30 remains where the mask has no positive pixel, and expected_value() turns it
  // into 32767. The search visits every pair of pixels, about a million for a 32 x 32 mask, so
  // keep masks small.
  std::vector<double> d(static_cast<size_t>(w) * h, 1e30);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int sy = 0; sy < h; sy++)
        for (int sx = 0; sx < w; sx++)
          if (mask[sy * w + sx] > 0)
            d[y * w + x] = std::min(d[y * w + x], std::hypot(double(x - sx), s * double(y - sy)));
  return d;
}

// The value the routine writes for a distance of d columns.
int expected_value(double d, int w, fix scale) {
  // With w = 32 and scale 1024, f is 4096 / (16 * 1024) = 0.25, so one column is worth 1024 and 10
  // columns give 10240. Needs w of at least 2 and a nonzero scale, or the divisor is 0.
  const float f = 4096.0f / (static_cast<float>(w >> 1) * static_cast<float>(scale));
  const float v = static_cast<float>(d) * f * 4096.0f;
  // Saturates at the int16 maximum; in the example above that happens from 32 columns on. Smaller
  // values are truncated, not rounded.
  return v >= 32767.0f ? 32767 : static_cast<int>(v);
}

TEST_F(glow_images_test, edge_distance_of_single_seeds_is_exact) {
  const int w = 32, h = 32;
  size(w, h);
  std::mt19937 rng(12);
  for (int tall : {0, 1}) {
    anamorphic_p = tall;
    for (int trial = 0; trial < 20; trial++) {
      plane m(w * h, 0);
      m[rng() % (w * h)] = 4096;
      // Must run before the routine, which overwrites the mask with distances. With tall pixels a
      // seed 3 rows straight above counts as 6 columns away.
      const auto brute = brute_distance(m, w, h, tall ? 2.0 : 1.0);
      plane work(w * h);
      set_edge_dist_image(m.data(), work.data(), 1024, 0, 0);
      for (int i = 0; i < w * h; i++)
        ASSERT_NEAR(m[i], expected_value(brute[i], w, 1024), 1) << i << " trial " << trial;
    }
  }
  anamorphic_p = 0;
}

TEST_F(glow_images_test, edge_distance_of_random_masks_stays_close_to_the_nearest_seed) {
  const int w = 32, h = 32;
  size(w, h);
  std::mt19937 rng(5);
  double worst = 0;
  for (int trial = 0; trial < 40; trial++) {
    plane m(w * h, 0);
    const int seeds = 1 + static_cast<int>(rng() % 40);
    // Draws may hit the same pixel twice, so the mask can hold fewer seeds than drawn, but never
    // none. Values start at 1 because any positive sample is a seed, however small.
    for (int k = 0; k < seeds; k++) m[rng() % (w * h)] = static_cast<int16_t>(1 + rng() % 4096);
    const auto brute = brute_distance(m, w, h, 1.0);
    plane work(w * h);
    set_edge_dist_image(m.data(), work.data(), 4096 / 64, 0, 0);
    // scale 1/64: one column is 4096 * 64 / 16 = 16384 / 16... in units.
    const double unit = expected_value(1.0, w, 4096 / 64);
    for (int i = 0; i < w * h; i++) {
      // One column is worth 4096 / (16 * 64) * 4096 = 16384 here, so two columns already saturate.
      // Such pixels no longer carry a distance that can be compared.
      if (brute[i] * unit >= 32767) continue;
      const double got = m[i] / unit;
      // The slack of 0.01 column covers truncation to whole units, each only 1/16384 of a column.
      EXPECT_GE(got, brute[i] - 0.01) << i;  // never nearer than the nearest seed
      worst = std::max(worst, got - brute[i]);
    }
  }
  // The routine may settle on a seed that is not quite the nearest; this bounds the excess over
  // all trials to half a column.
  EXPECT_LT(worst, 0.5);
}

TEST_F(glow_images_test, edge_distance_without_seeds_and_on_wide_frames) {
  size(16, 8);
  // Negative samples are not seeds, so every pixel ends at the saturated value.
  plane m(16 * 8, -5), work(16 * 8);
  set_edge_dist_image(m.data(), work.data(), 4096, 0, 0);
  EXPECT_EQ(m, plane(16 * 8, 32767));
  // Wider than int16 vector components allow.
  const int w = 9000, h = 3;
  size(w, h);
  plane wide(w * h, 0);
  wide[1 * w + 0] = 4096;
  plane wk(w * h);
  set_edge_dist_image(wide.data(), wk.data(), 4096, 0, 0);
  // Here 8999 * 4096 / 4500 is about 8191.09, so 8191 is expected, with no tolerance.
  EXPECT_EQ(wide[1 * w + 8999], expected_value(8999.0, w, 4096));
  // One row away is 4096 / 4500, about 0.91, which truncates to 0.
  EXPECT_EQ(wide[0], expected_value(1.0, w, 4096));
  // Scale 0: every value 0.
  size(16, 8);
  plane z(16 * 8, 0);
  z[20] = 4096;
  // Scale 0 is a case of its own, since the formula in expected_value() would divide by zero.
  set_edge_dist_image(z.data(), work.data(), 0, 0, 0);
  EXPECT_EQ(z, plane(16 * 8, 0));
}

TEST_F(glow_images_test, edge_distance_with_the_frame_as_seed) {
  const int w = 10, h = 6;
  size(w, h);
  plane m(w * h, 0), work(w * h);
  // The mask holds no seed, so all distances come from the border, switched on by the 1. One step
  // is worth 4096 / (5 * 512) * 4096 = 6553.6, stored as 6553.
  set_edge_dist_image(m.data(), work.data(), 4096 / 8, 1, 0);
  // The bottom row is one row step from the border.
  for (int x = 0; x < w; x++) EXPECT_EQ(m[(h - 1) * w + x], expected_value(1.0, w, 4096 / 8));
  // The corner is also one step away, not 0: the border lies just outside the frame, and the
  // straight step to it beats the diagonal.
  EXPECT_EQ(m[0], expected_value(1.0, w, 4096 / 8));
}

}  // namespace
