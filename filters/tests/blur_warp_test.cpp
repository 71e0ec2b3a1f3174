// The blur warp's parts on planes written directly: the edge-mode fetchers
// (exact at pixel centres, periodic wrap and mirror, the half-pixel fade and
// the border beyond a bounded axis) and the line averages (closed-form means
// over rows and columns, coverage weights of the subpixel ends, the end
// weights, the border darkening, wrapped and mirrored walks, and the
// symmetry of the vertical and horizontal kinds).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/blur_warp.h"
#include "filters/tests/filters_fixture.h"
#include "nodefuns/nodefuns.h"

namespace {

constexpr int W = 16;

class BlurWarp : public ftest::filters_test {
 protected:
  void SetUp() override {
    ftest::filters_test::SetUp();
    size(W, W);
    for (int e = 0; e < 4; e++) {
      planes_[e] = ftest::random_plane(W * W, 7u + e, 0, 4095);
      ptr_[e] = planes_[e].data();
    }
    set_border(0, 0, 0, 0);
    set_blur_warp_values(4096, 4096, 4096, 0, 0, 0);
  }
  void TearDown() override {
    set_border(0, 0, 0, 0);
    ftest::filters_test::TearDown();
  }
  void set_border(fix r, fix g, fix b, fix a) {
    global_border_color[0] = r;
    global_border_color[1] = g;
    global_border_color[2] = b;
    global_border_color[3] = a;
    global_border_color_p = (r | g | b | a) != 0;
  }
  int16_t at(int e, int x, int y) const { return planes_[e][static_cast<size_t>(y) * W + x]; }
  // Frame coordinate of a pixel centre (the temp image is the frame).
  static fix centre(int c) { return -4096 + (2 * c + 1) * 4096 / W; }
  std::vector<int16_t> planes_[4];
  int16_t *ptr_[4] = {};
};

TEST_F(BlurWarp, FetchAtPixelCentresIsThePixel) {
  const fix bounded[2] = {0, 0};
  for (int y = 0; y < W; y += 3)
    for (int x = 0; x < W; x += 2) {
      int16_t out[4];
      read_short_image_xy_4(ptr_, centre(x), centre(y), bounded, out);
      for (int e = 0; e < 4; e++) EXPECT_EQ(out[e], at(e, x, y)) << x << "," << y;
    }
}

TEST_F(BlurWarp, FetchWrapsAndMirrorsPeriodically) {
  const fix wrap[2] = {4096, 4096}, mirror[2] = {4097, 4097};
  int16_t a[3], b[3];
  for (fix y : {-3000, 0, 1234}) {
    read_short_image_xy_3(ptr_, 4096, y, wrap, a);
    read_short_image_xy_3(ptr_, -4096, y, wrap, b);
    EXPECT_EQ(std::vector<int16_t>(a, a + 3), std::vector<int16_t>(b, b + 3));
    read_short_image_xy_3(ptr_, 1000, y, wrap, a);
    read_short_image_xy_3(ptr_, 1000 + 8192, y + 2 * 8192, wrap, b);
    EXPECT_EQ(std::vector<int16_t>(a, a + 3), std::vector<int16_t>(b, b + 3));
  }
  // Mirrored: x = 4096 + d reads where 4096 - d does, to one unit of folding
  // (a sixteenth of a pixel step here, so within a few levels).
  for (fix d : {256, 700, 2000}) {
    read_short_image_xy_1(ptr_, 4096 + d, 0, mirror, a);
    read_short_image_xy_1(ptr_, 4096 - d, 0, mirror, b);
    EXPECT_NEAR(a[0], b[0], 8) << d;
    read_short_image_xy_1(ptr_, -4096 - d, 512, mirror, a);
    read_short_image_xy_1(ptr_, -4096 + d, 512, mirror, b);
    EXPECT_NEAR(a[0], b[0], 8) << d;
  }
}

TEST_F(BlurWarp, FetchFadesHalfAPixelBeyondABoundedEdgeThenGivesTheBorder) {
  set_border(111, 222, 333, 444);
  const fix bounded[2] = {0, 0};
  int16_t out[4];
  // The frame's left edge: half of the edge pixel.
  read_short_image_xy_4(ptr_, -4096, centre(5), bounded, out);
  for (int e = 0; e < 4; e++) EXPECT_EQ(out[e], at(e, 0, 5) / 2);
  read_short_image_xy_4(ptr_, centre(3), 4096, bounded, out);
  for (int e = 0; e < 4; e++) EXPECT_EQ(out[e], at(e, 3, W - 1) / 2);
  // More than a pixel beyond the outermost centre, and eight frames away.
  for (fix x : {-4096 - 1024, 4096 + 2048, 9 * 8192}) {
    read_short_image_xy_4(ptr_, x, 0, bounded, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{111, 222, 333, 444})) << x;
  }
}

TEST_F(BlurWarp, EndWeightsFromTheEndsBrightness) {
  struct Case {
    fix e0, e1;
    int32_t s, e;
  } cases[] = {{4096, 4096, 4096, 4096}, {8192, 4096, 5461, 2730}, {0, 0, 0, 0}};
  for (const Case &c : cases) {
    set_blur_warp_values(c.e0, c.e1, 4096, 0, 0, 0);
    EXPECT_EQ(blur_warp_start_weight, c.s);
    EXPECT_EQ(blur_warp_end_weight, c.e);
  }
  set_blur_warp_values(1, 1, 4096, 0, 0, 1);
  EXPECT_EQ(blur_warp_subpixel_p, 1);
}

TEST_F(BlurWarp, PlainAveragesAreTheMeanOfTheNearestPixels) {
  for (fix scale : {4096, 2048}) {
    set_blur_warp_values(4096, 4096, scale, 0, 0, 0);
    // Rows 2 .. 12 of column 5 (x slightly off the centre rounds to it).
    int16_t out[2];
    get_vert_line_ave_2(ptr_, 5 * 4096 + 300, 2 * 4096, 5 * 4096 + 300, 12 * 4096, out);
    for (int e = 0; e < 2; e++) {
      int64_t sum = 0;
      for (int y = 2; y <= 12; y++) sum += at(e, 5, y);
      const float want = static_cast<float>(sum) * (static_cast<float>(scale) / (11.0f * 4096.0f));
      EXPECT_EQ(out[e], static_cast<int16_t>(static_cast<int32_t>(want))) << scale;
    }
    // Columns 9 down to 1 of row 7, walking left.
    get_horiz_line_ave_1(ptr_, 9 * 4096, 7 * 4096, 1 * 4096, 7 * 4096, out);
    int64_t sum = 0;
    for (int x = 1; x <= 9; x++) sum += at(0, x, 7);
    const float want = static_cast<float>(sum) * (static_cast<float>(scale) / (9.0f * 4096.0f));
    EXPECT_EQ(out[0], static_cast<int16_t>(static_cast<int32_t>(want)));
  }
}

TEST_F(BlurWarp, SubpixelEndsWeighTheirCoverage) {
  set_blur_warp_values(4096, 4096, 4096, 0, 0, 1);
  auto model = [&](int c, int r0, int r1, int32_t q0, int32_t q1) {
    int64_t sum = 0, wsum = 0;
    for (int y = r0; y <= r1; y++) {
      const int32_t q = y == r0 ? q0 : y == r1 ? q1 : 4096;
      const int32_t v = at(0, c, y);
      sum += q == 4096 ? v : (v * q) >> 12;
      wsum += q;
    }
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(sum) * (4096.0f / static_cast<float>(wsum))));
  };
  int16_t out[1];
  get_vert_line_ave_subpixel_1(ptr_, 6 * 4096, 3 * 4096, 6 * 4096, 13 * 4096, out);
  EXPECT_EQ(out[0], model(6, 3, 13, 4096, 4096));
  get_vert_line_ave_subpixel_1(ptr_, 6 * 4096, 3 * 4096 + 2048, 6 * 4096, 13 * 4096 + 2048, out);
  EXPECT_EQ(out[0], model(6, 3, 14, 2048, 2048));
  // Upwards over the same rows gives the same mean.
  get_vert_line_ave_subpixel_1(ptr_, 6 * 4096, 13 * 4096 + 2048, 6 * 4096, 3 * 4096 + 2048, out);
  EXPECT_EQ(out[0], model(6, 3, 14, 2048, 2048));
}

TEST_F(BlurWarp, HorizontalKindsAreTheVerticalOnesTransposed) {
  std::vector<int16_t> t[4];
  int16_t *tp[4];
  for (int e = 0; e < 4; e++) {
    t[e].resize(W * W);
    for (int y = 0; y < W; y++)
      for (int x = 0; x < W; x++) t[e][static_cast<size_t>(x) * W + y] = at(e, x, y);
    tp[e] = t[e].data();
  }
  struct Seg {
    fix a0, b0, a1, b1;
  } segs[] = {{2 * 4096, 3 * 4096 + 100, 13 * 4096 + 77, 9 * 4096},
              {14 * 4096, 1000, 1 * 4096 + 555, 4 * 4096},
              {-3 * 4096, 5 * 4096, 20 * 4096, 9 * 4096}};
  for (int sub : {0, 1})
    for (fix wrap : {0, 4096, 4097}) {
      set_blur_warp_values(4096, 8192, 4096, wrap, wrap, sub);
      for (const Seg &s : segs) {
        int16_t h[4], v[4];
        if (sub) {
          get_horiz_line_ave_subpixel_4(ptr_, s.a0, s.b0, s.a1, s.b1, h);
          get_vert_line_ave_subpixel_4(tp, s.b0, s.a0, s.b1, s.a1, v);
        } else {
          get_horiz_line_ave_4(ptr_, s.a0, s.b0, s.a1, s.b1, h);
          get_vert_line_ave_4(tp, s.b0, s.a0, s.b1, s.a1, v);
        }
        EXPECT_EQ(std::vector<int16_t>(h, h + 4), std::vector<int16_t>(v, v + 4))
            << "subpixel " << sub << " wrap " << wrap << " from " << s.a0;
      }
    }
}

TEST_F(BlurWarp, ABoundedAxisDarkensTowardsAZeroBorder) {
  // Flat 1000: half the samples outside give half the value.
  std::vector<int16_t> flat(W * W, 1000);
  int16_t *fp[1] = {flat.data()};
  int16_t out[1];
  get_horiz_line_ave_1(fp, 8 * 4096, 4 * 4096, 23 * 4096, 4 * 4096, out);
  EXPECT_EQ(out[0], 500);
  set_border(3000, 0, 0, 0);
  get_horiz_line_ave_1(fp, 8 * 4096, 4 * 4096, 23 * 4096, 4 * 4096, out);
  EXPECT_EQ(out[0], 2000);
  // Wrapped or mirrored, every sample is inside.
  for (fix wrap : {4096, 4097}) {
    set_blur_warp_values(4096, 4096, 4096, wrap, wrap, 0);
    get_horiz_line_ave_1(fp, 8 * 4096, 4 * 4096, 23 * 4096, 4 * 4096, out);
    EXPECT_EQ(out[0], 1000) << wrap;
    set_blur_warp_values(4096, 4096, 4096, wrap, wrap, 1);
    get_horiz_line_ave_1(fp, 8 * 4096, 4 * 4096, 23 * 4096, 4 * 4096, out);
    EXPECT_EQ(out[0], 1000) << wrap;
  }
}

TEST_F(BlurWarp, WrappedAndMirroredWalksFollowTheirCopies) {
  // Wrapped: columns 12 .. 15 then 0 .. 3 of row 6.
  set_blur_warp_values(4096, 4096, 4096, 4096, 4096, 0);
  int16_t out[1];
  get_horiz_line_ave_1(ptr_, 12 * 4096, 6 * 4096, 19 * 4096, 6 * 4096, out);
  int64_t sum = 0;
  for (int x : {12, 13, 14, 15, 0, 1, 2, 3}) sum += at(0, x, 6);
  EXPECT_EQ(out[0], static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(sum) *
                                                               (4096.0f / (8.0f * 4096.0f)))));
  // Mirrored: columns 12 .. 15, 15 again, then 14 .. 12.
  set_blur_warp_values(4096, 4096, 4096, 4097, 4097, 0);
  get_horiz_line_ave_1(ptr_, 12 * 4096, 6 * 4096, 19 * 4096, 6 * 4096, out);
  sum = 0;
  for (int x : {12, 13, 14, 15, 15, 14, 13, 12}) sum += at(0, x, 6);
  EXPECT_EQ(out[0], static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(sum) *
                                                               (4096.0f / (8.0f * 4096.0f)))));
}

TEST_F(BlurWarp, AZeroWeightSumGivesZero) {
  // Start weight 0 and a one-sample segment: no weight at all.
  set_blur_warp_values(0, 4096, 4096, 0, 0, 0);
  int16_t out[1] = {123};
  get_vert_line_ave_1(ptr_, 4 * 4096, 4 * 4096, 4 * 4096 + 100, 4 * 4096 + 200, out);
  EXPECT_EQ(out[0], 0);
}

TEST_F(BlurWarp, WeightsRampFromStartToEnd) {
  // Ends (1, 0): the start counts, the end does not; on a ramp image the
  // weighted mean lies nearer the start than the plain mean.
  std::vector<int16_t> ramp(W * W);
  for (int y = 0; y < W; y++)
    for (int x = 0; x < W; x++) ramp[static_cast<size_t>(y) * W + x] = static_cast<int16_t>(x * 200);
  int16_t *rp[1] = {ramp.data()};
  int16_t plain[1], toward_start[1], toward_end[1];
  get_horiz_line_ave_1(rp, 2 * 4096, 3 * 4096, 12 * 4096, 3 * 4096, plain);
  set_blur_warp_values(4096, 0, 4096, 0, 0, 0);
  get_horiz_line_ave_1(rp, 2 * 4096, 3 * 4096, 12 * 4096, 3 * 4096, toward_start);
  set_blur_warp_values(0, 4096, 4096, 0, 0, 0);
  get_horiz_line_ave_1(rp, 2 * 4096, 3 * 4096, 12 * 4096, 3 * 4096, toward_end);
  EXPECT_EQ(plain[0], 1400);
  EXPECT_LT(toward_start[0], 1400 - 200);
  EXPECT_GT(toward_end[0], 1400 + 200);
}

}  // namespace
