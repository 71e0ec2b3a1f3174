// The box-filter blur: its pass plan, its sums against a direct 64-bit box
// sum over the same plan (pre-shifts and subpixel blends included), the
// closed-form cases, edge modes, fields, pixel aspect, and the same result
// at any worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "evaluator/setup.h"
#include "filters/tests/filters_fixture.h"
#include "language/user_abort.h"

namespace {

using BoxBlur = ftest::filters_test;
using ftest::plane;

// --- A direct reference -------------------------------------------------------

int mirror_index(int j, int n) { return j < 0 ? -j - 1 : (j >= n ? 2 * n - 1 - j : j); }

// Direct box sum of radius r, 64-bit, then wrapped to 32 bits.
std::vector<int32_t> direct_box(const std::vector<int32_t> &v, int r, int edge_mode) {
  const int n = static_cast<int>(v.size());
  std::vector<int32_t> out(v.size());
  for (int i = 0; i < n; i++) {
    int64_t s = 0;
    for (int j = i - r; j <= i + r; j++) {
      if (edge_mode == 1)
        s += v[mirror_index(j, n)];
      else if (j >= 0 && j < n)
        s += v[j];
    }
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
  }
  return out;
}

void direct_line(std::vector<int32_t> &line, const blur_pass_plan &p) {
  for (int k = 0; k < p.n_passes; k++) {
    for (auto &v : line) v >>= p.pass_shift[k];
    std::vector<int32_t> hi = direct_box(line, p.hi_rad[k], p.edge_mode);
    if (p.subpixel && p.lo_rad[k] != p.hi_rad[k]) {
      std::vector<int32_t> lo = direct_box(line, p.lo_rad[k], p.edge_mode);
      for (size_t i = 0; i < line.size(); i++) {
        const float a = static_cast<float>(lo[i]) * p.lo_weight[k];
        const float b = static_cast<float>(hi[i]) * p.frac;
        line[i] = static_cast<int32_t>(a + b);
      }
    } else {
      line = hi;
    }
  }
}

// The long-image sums of blur_to_long_image, by direct sums over the plan
// the library builds for the same arguments.
std::vector<int32_t> direct_sums(const plane &src, int w, int h, int xr, int yr, int edge,
                                 int passes, int sub, int fields, int32_t *weight) {
  std::vector<int32_t> img(src.begin(), src.end());
  int32_t W = 4096;
  blur_pass_plan px{}, py{};
  if (xr >= 1) {
    build_blur_pass_plan(&px, xr, (w >> 1) - 1, passes, sub, edge, &W);
    for (int y = 0; y < h; y++) {
      std::vector<int32_t> line(img.begin() + y * w, img.begin() + (y + 1) * w);
      direct_line(line, px);
      std::copy(line.begin(), line.end(), img.begin() + y * w);
    }
  }
  const int R = fields ? yr >> 1 : yr;
  if (R > 0) {
    build_blur_pass_plan(&py, R, fields ? (h >> 2) - 1 : (h >> 1) - 1, passes, sub, edge, &W);
    for (int x = 0; x < w; x++) {
      for (int f = 0; f < (fields ? 2 : 1); f++) {
        const int step = fields ? 2 : 1;
        std::vector<int32_t> line;
        for (int y = f; y < h; y += step) line.push_back(img[y * w + x]);
        direct_line(line, py);
        int i = 0;
        for (int y = f; y < h; y += step) img[y * w + x] = line[i++];
      }
    }
  }
  *weight = W;
  return img;
}

// --- Pass plans -------------------------------------------------------------------

TEST_F(BoxBlur, RadiusSplitOverPasses) {
  int r[3];
  set_n_pass_blur_rads(10, 3, 100, r);
  EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{3, 3, 4}));
  set_n_pass_blur_rads(2, 3, 100, r);
  EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{0, 1, 1}));
  set_n_pass_blur_rads(100, 3, 10, r);  // cap (10 >> 1) - 1 = 4
  EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{4, 4, 4}));
  set_n_pass_blur_rads(5, 2, 3, r);  // cap 0
  EXPECT_EQ(std::vector<int>(r, r + 2), (std::vector<int>{0, 0}));
}

TEST_F(BoxBlur, PlanGainsAndSubpixelWeights) {
  blur_pass_plan p{};
  int32_t W = 4096;
  build_blur_pass_plan(&p, 10 * 4096, 49, 3, 0, 1, &W);
  EXPECT_EQ(W, 4096 * 7 * 7 * 9);
  EXPECT_EQ(p.pass_shift[0] + p.pass_shift[1] + p.pass_shift[2], 0);
  W = 4096;
  build_blur_pass_plan(&p, 6144, 49, 1, 1, 1, &W);  // 1.5 px with subpixel
  EXPECT_EQ(p.lo_rad[0], 1);
  EXPECT_EQ(p.hi_rad[0], 2);
  EXPECT_FLOAT_EQ(p.frac, 0.5f);
  EXPECT_EQ(W, 4096 * 5);
  EXPECT_FLOAT_EQ(p.lo_weight[0], 5.0f / 3.0f * 0.5f);
  W = 4096;
  build_blur_pass_plan(&p, 2047, 49, 1, 0, 1, &W);  // rounds to 0 without subpixel
  EXPECT_EQ(p.hi_rad[0], 0);
  EXPECT_EQ(W, 4096);
  // A big radius on a long line: the pre-shifts keep the gain below 2^30.
  W = 4096;
  build_blur_pass_plan(&p, 600 * 4096, 2000, 3, 0, 1, &W);
  EXPECT_GT(p.pass_shift[0] + p.pass_shift[1] + p.pass_shift[2], 0);
  EXPECT_LT(W, 1 << 30);
}

// --- Sums against the direct reference -------------------------------------------------

struct blur_case {
  int w, h, xr, yr, edge, passes, sub, fields;
};

TEST_F(BoxBlur, SumsEqualDirectBoxSumsBitForBit) {
  const blur_case cases[] = {
      {37, 23, 3 * 4096, 2 * 4096, 1, 3, 0, 0}, {37, 23, 3 * 4096, 2 * 4096, 0, 3, 0, 0},
      {64, 50, 6144, 5000, 1, 1, 1, 0},         {64, 50, 5121, 9000, 0, 2, 1, 0},
      {40, 17, 100 * 4096, 100 * 4096, 1, 3, 0, 0},  // capped on both axes
      {300, 9, 250 * 4096, 4096, 1, 3, 1, 0},   // pre-shifts on x
      {20, 16, 2 * 4096, 4 * 4096, 1, 3, 0, 1}, {21, 15, 8192, 8192 + 100, 0, 2, 1, 1},
      {1, 1, 4096 * 5, 4096 * 5, 1, 3, 0, 0},   {2, 3, 4096 * 5, 4096 * 5, 1, 3, 1, 0},
      {3, 2, 4096 * 5, 4096 * 5, 0, 2, 0, 1},   {5, 7, 4096, 4096, 1, 1, 0, 0},
      {70, 600, 3 * 4096, 250 * 4096, 1, 3, 1, 0},  // pre-shifts on y, full and short strips
      {100, 61, 5000, 9000, 0, 2, 1, 1},          {96, 33, 4096, 7 * 4096 + 5, 1, 1, 1, 1},
  };
  for (const blur_case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r " << c.xr << "," << c.yr
                                      << " edge " << c.edge << " passes " << c.passes
                                      << " sub " << c.sub << " fields " << c.fields);
    size(c.w, c.h);
    const plane src = ftest::random_plane(c.w * c.h, c.w * 31 + c.h, -4096, 8192);
    int32_t want_w = 0;
    const std::vector<int32_t> want =
        direct_sums(src, c.w, c.h, c.xr, c.yr, c.edge, c.passes, c.sub, c.fields, &want_w);
    for (int workers : {1, 4, 8}) {
      nri_set_thread_count(workers);
      blur_to_long_image(src.data(), c.xr, c.yr, c.edge, c.passes, c.sub, c.fields, c.w, c.h);
      EXPECT_EQ(long_image_weight, want_w);
      std::vector<int32_t> got(long_image_buffer, long_image_buffer + c.w * c.h);
      EXPECT_EQ(got, want) << workers << " workers";
    }
  }
}

// blur_image's output is the direct sums scaled by scale / gain, truncated
// and saturated to 16 bits, whichever way its passes are run (the one-pass
// plans sum straight from the source and into the destination), in place or
// not, at any worker count.
TEST_F(BoxBlur, ImageEqualsScaledDirectSums) {
  const blur_case cases[] = {
      {37, 23, 3 * 4096, 2 * 4096, 1, 1, 0, 0},   {37, 23, 3 * 4096, 2 * 4096, 0, 1, 0, 0},
      {700, 40, 9 * 4096, 6 * 4096, 1, 1, 0, 0},  // strips of the y pass and a short last one
      {64, 50, 6144, 5000, 1, 1, 1, 0},           {64, 50, 5121, 9000, 0, 1, 1, 0},
      {40, 17, 100 * 4096, 100 * 4096, 1, 1, 0, 0},  // capped on both axes
      {900, 700, 300 * 4096, 300 * 4096, 1, 1, 0, 0},  // a pre-shift on y
      {300, 9, 250 * 4096, 4096, 0, 1, 0, 0},     {1, 1, 4096 * 5, 4096 * 5, 1, 1, 0, 0},
      {2, 3, 4096 * 5, 4096 * 5, 0, 1, 0, 0},     {37, 23, 3 * 4096, 2 * 4096, 1, 3, 0, 0},
      {20, 16, 2 * 4096, 4 * 4096, 1, 1, 0, 1},   {75, 40, 6144, 10000, 1, 3, 1, 0},
      {70, 600, 3 * 4096, 250 * 4096, 0, 3, 0, 0},  {65, 30, 5 * 4096, 9 * 4096 + 77, 1, 2, 1, 1},
      // Sweeps tall enough for the workers to take their rows in pieces
      // (at 3 workers only for the second), row counts no piece divides.
      {50, 400, 3 * 4096, 2 * 4096, 1, 1, 0, 0},  {50, 397, 2 * 4096, 3 * 4096, 0, 1, 0, 0},
  };
  for (const blur_case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r " << c.xr << "," << c.yr
                                      << " edge " << c.edge << " passes " << c.passes
                                      << " sub " << c.sub << " fields " << c.fields);
    size(c.w, c.h);
    const plane src = ftest::random_plane(c.w * c.h, c.w * 17 + c.h, -4096, 8192);
    int32_t gain = 0;
    const std::vector<int32_t> sums =
        direct_sums(src, c.w, c.h, c.xr, c.yr, c.edge, c.passes, c.sub, c.fields, &gain);
    const fix scale = 3000;
    const float f = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                    (static_cast<float>(gain) * (1.0f / 4096.0f));
    plane want(src.size());
    for (size_t i = 0; i < want.size(); i++) {
      const float x = std::min(std::max(static_cast<float>(sums[i]) * f, -32767.0f), 32767.0f);
      want[i] = static_cast<int16_t>(static_cast<int32_t>(x));
    }
    for (int workers : {1, 3, 8}) {
      nri_set_thread_count(workers);
      plane out(src.size(), 0), in_place = src;
      blur_image(src.data(), out.data(), c.xr, c.yr, c.edge, c.passes, scale, c.sub, c.fields,
                 c.w, c.h);
      EXPECT_EQ(out, want) << workers << " workers";
      blur_image(in_place.data(), in_place.data(), c.xr, c.yr, c.edge, c.passes, scale, c.sub,
                 c.fields, c.w, c.h);
      EXPECT_EQ(in_place, want) << workers << " workers, in place";
    }
  }
}

// The one-pass blur against the plain formula: the box sum over
// (2 rx + 1) x (2 ry + 1) samples, mirrored or black beyond the edges, with
// each radius capped at half its side less one, times scale / (4096 (2 rx + 1)
// (2 ry + 1)), truncated and saturated to 16 bits. Radii 0, 1, 2, 5 and 100
// on odd and tiny sizes, samples over the whole 16-bit range, scales that
// saturate, in place or not, at 1, 3 and 8 workers.
TEST_F(BoxBlur, OnePassEqualsPlainBoxFormula) {
  const int sizes[][2] = {{1, 1},    {2, 3},     {3, 2},     {7, 5},
                          {13, 211}, {211, 13}, {257, 129}, {203, 203}};
  const int radii[] = {0, 1, 2, 5, 100};
  uint32_t seed = 1;
  for (const auto &sz : sizes)
    for (int rx : radii)
      for (int ry : radii)
        for (int edge : {1, 0}) {
          const int w = sz[0], h = sz[1];
          // Not every pairing on the large sizes: enough of them to cover
          // each radius on each axis.
          if (w * h > 3000 && rx != ry && rx != 0 && ry != 5) continue;
          const fix scale = (seed & 1) ? 4096 : 40000;
          SCOPED_TRACE(::testing::Message() << w << "x" << h << " r " << rx << "," << ry << " edge "
                                            << edge << " scale " << scale);
          size(w, h);
          const plane src = ftest::random_plane(w * h, seed++, -32767, 32767);
          auto cap = [](int r, int n) { return std::min(r, std::max(0, (n >> 1) - 1)); };
          const int cx = cap(rx, w), cy = ry > 0 ? cap(ry, h) : 0;
          auto at = [&](int x, int y) -> int64_t {
            if (edge == 1) {
              x = mirror_index(x, w);
              y = mirror_index(y, h);
            } else if (x < 0 || x >= w || y < 0 || y >= h) {
              return 0;
            }
            return src[static_cast<size_t>(y) * w + x];
          };
          // Sums along x, then those summed along y, both in 64 bits.
          std::vector<int64_t> rows(static_cast<size_t>(w) * (h + 2 * cy));
          for (int y = -cy; y < h + cy; y++)
            for (int x = 0; x < w; x++) {
              int64_t s = 0;
              for (int k = -cx; k <= cx; k++) s += at(x + k, y);
              rows[static_cast<size_t>(y + cy) * w + x] = s;
            }
          const int32_t gain = 4096 * (2 * cx + 1) * (2 * cy + 1);
          const float f = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                          (static_cast<float>(gain) * (1.0f / 4096.0f));
          plane want(src.size());
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              int64_t s = 0;
              for (int k = -cy; k <= cy; k++) s += rows[static_cast<size_t>(y + k + cy) * w + x];
              const float v = std::min(std::max(static_cast<float>(static_cast<int32_t>(s)) * f,
                                                -32767.0f),
                                       32767.0f);
              want[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(static_cast<int32_t>(v));
            }
          for (int workers : {1, 3, 8}) {
            nri_set_thread_count(workers);
            plane out(src.size(), 0), in_place = src;
            blur_image(src.data(), out.data(), rx * 4096, ry * 4096, edge, 1, scale, 0, 0, w, h);
            ASSERT_EQ(out, want) << workers << " workers";
            blur_image(in_place.data(), in_place.data(), rx * 4096, ry * 4096, edge, 1, scale, 1, 0,
                       w, h);
            ASSERT_EQ(in_place, want) << workers << " workers, in place, subpixel";
            if (rx > 0 || ry > 0) {
              EXPECT_EQ(long_image_weight, gain);
            }
          }
        }
}

// --- Closed-form cases -------------------------------------------------------------

TEST_F(BoxBlur, ImpulseOfOnePassIsThreeThirds) {
  size(9, 1);
  plane p(9, 0);
  p[4] = 4096;
  blur_image(p.data(), p.data(), 4096, 0, 1, 1, 4096, 0, 0, 9, 1);
  EXPECT_EQ(p, (plane{0, 0, 0, 1365, 1365, 1365, 0, 0, 0}));
}

TEST_F(BoxBlur, EdgeModes) {
  size(6, 1);
  const plane p = {600, 0, 0, 0, 0, 300};
  plane m(6), z(6);
  blur_image(p.data(), m.data(), 4096, 0, 1, 1, 4096, 0, 0, 6, 1);
  blur_image(p.data(), z.data(), 4096, 0, 0, 1, 4096, 0, 0, 6, 1);
  EXPECT_EQ(m[0], 400);  // (600 + 600 + 0) / 3
  EXPECT_EQ(z[0], 200);  // (0 + 600 + 0) / 3
  EXPECT_EQ(m[5], 200);
  EXPECT_EQ(z[5], 100);
}

TEST_F(BoxBlur, NoRadiusCopiesAndScales) {
  size(4, 2);
  const plane p = {1, -2, 3000, -20000, 5, 6, 7, 8};
  plane d(8, 99);
  blur_image(p.data(), d.data(), 0, -5, 1, 3, 4096, 0, 0, 4, 2);
  EXPECT_EQ(d, p);
  blur_image(p.data(), d.data(), 0, 0, 1, 3, 8192, 0, 0, 4, 2);
  EXPECT_EQ(d[3], -32767);
  EXPECT_EQ(d[2], 6000);
  blur_image(p.data(), d.data(), 50000, 50000, 1, 3, 0, 0, 0, 4, 2);
  EXPECT_EQ(d, plane(8, 0));
}

TEST_F(BoxBlur, FlatFieldStaysFlatWithMirroredEdges) {
  size(61, 47);
  for (int sub : {0, 1})
    for (int passes : {1, 2, 3})
      for (int r : {4096, 3 * 4096 + 1000, 20 * 4096, 200 * 4096}) {
        plane p(61 * 47, 1000);
        blur_image(p.data(), p.data(), r, r, 1, passes, 4096, sub, 0, 61, 47);
        for (int16_t v : p) ASSERT_TRUE(v == 1000 || v == 999) << v << " r " << r;
        EXPECT_EQ(p.front(), p.back());
      }
}

TEST_F(BoxBlur, MeanKeptAndGradientEnergyLowered) {
  const int w = 80, h = 60;
  size(w, h);
  const plane src = ftest::random_plane(w * h, 7, 0, 4096);
  plane dst(src.size());
  blur_image(src.data(), dst.data(), 3 * 4096, 3 * 4096, 1, 3, 4096, 0, 0, w, h);
  auto mean = [](const plane &p) {
    double s = 0;
    for (int16_t v : p) s += v;
    return s / p.size();
  };
  auto energy = [&](const plane &p) {
    double e = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x + 1 < w; x++) e += std::pow(p[y * w + x + 1] - p[y * w + x], 2);
    return e;
  };
  EXPECT_NEAR(mean(dst), mean(src), 16.0);  // 16 = one 8-bit level
  EXPECT_LT(energy(dst), energy(src) / 10);
}

TEST_F(BoxBlur, FieldsNeverMix) {
  size(3, 8);
  plane p(24);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 3; x++) p[y * 3 + x] = static_cast<int16_t>(y & 1 ? 4000 : 0);
  blur_image(p.data(), p.data(), 0, 8192, 1, 1, 4096, 0, 1, 3, 8);
  for (int y = 0; y < 8; y++) EXPECT_EQ(p[y * 3], y & 1 ? 4000 : 0) << y;
}

TEST_F(BoxBlur, PixelAspectScalesTheYRadius) {
  size(1, 9);
  set_pixel_aspect_ratio(2.0f);
  plane p(9, 0);
  p[4] = 4096;
  // y radius 1 px becomes 0.5 px, which rounds to a 1 px box.
  blur_image(p.data(), p.data(), 0, 4096, 1, 1, 4096, 0, 0, 1, 9);
  EXPECT_EQ(p[3], 1365);
  set_pixel_aspect_ratio(1.0f);
}

TEST_F(BoxBlur, AbortRequestedLeavesDestinationUnwritten) {
  size(8, 6);
  const plane p = ftest::random_plane(48, 3);
  plane d(48, 7);
  e2test::request_user_abort();
  blur_image(p.data(), d.data(), 4096, 4096, 1, 3, 4096, 0, 0, 8, 6);
  EXPECT_EQ(d, plane(48, 7));
}

}  // namespace

namespace {

// The y passes run over strips of 32 columns through two buffers of 32-bit
// rows: 256 bytes a plane row. A plane of 8,388,608 rows needs more than
// 2^31 - 1 bytes, and the scratch then holds all of it, not a block cut short.
TEST_F(BoxBlur, ScratchOfATallPlaneIsSizedInFull) {
  EXPECT_EQ(blur_scratch_bytes(1, 8388607), size_t{8388607} * 256);
  EXPECT_LE(blur_scratch_bytes(1, 8388607), size_t{INT32_MAX});
  EXPECT_EQ(blur_scratch_bytes(1, 8388608), size_t{8388608} * 256);
  EXPECT_GT(blur_scratch_bytes(1, 8388608), size_t{INT32_MAX});
  EXPECT_EQ(blur_scratch_bytes(3000, 2), size_t{36000});
  // One worker: the block is reserved, not touched.
  const size_t big = blur_scratch_bytes(1, 8388608);
  ensure_blur_scratch(big);
  EXPECT_EQ(blur_scratch_held(0), big);
  free_blur_scratch();
  EXPECT_EQ(blur_scratch_held(0), size_t{0});
}

}  // namespace
