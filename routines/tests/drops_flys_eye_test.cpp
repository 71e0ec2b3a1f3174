// Drops and fly's eye: the blob search and its centroids in closed form,
// blobs whose fill would nest thousands of levels deep, the ripple of one
// centre against a direct evaluation of its formula, and the fly's-eye
// cells and weights for the zooms whose result is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "routines/drops.h"
#include "routines/flys_eye.h"
#include "runtime/testing/testing.h"

namespace {

// A temp image of W x H at the frame's origin, square pixels.
class Geometry : public ::testing::Test {
 protected:
  void size(int w, int h) {
    temp_width = w;
    temp_height = h;
    frame_width = w;
    frame_height = h;
    *temp_raster_info = Q_RasterInfo{};
    temp_raster_info->width = w;
    temp_raster_info->height = h;
    temp_raster_info->x1 = w - 1;
    temp_raster_info->y1 = h - 1;
    y_scale = 1.0f;
    inv_y_scale = 1.0f;
  }
  void TearDown() override {
    clear_centroid_array();
    y_scale = inv_y_scale = 1.0f;  // a case may set another pixel aspect
  }
  vztest::ScratchConfigDir config_;
};

// --- Blob search -------------------------------------------------------------------

class Blobs : public Geometry {
 protected:
  void SetUp() override { size(40, 30); }
  std::vector<int16_t> plane = std::vector<int16_t>(40 * 30, 0);
  void put(int x, int y, int16_t v) { plane[static_cast<size_t>(y) * 40 + x] = v; }
  void search(int limit) {
    drops_max_centroids = limit;
    process_bw_centroids(plane.data(), append_centroid_to_array);
  }
};

TEST_F(Blobs, NoBlobNoCentre) {
  put(3, 3, -4096);
  search(10);
  EXPECT_EQ(drops_n_centroids, 0);
}

TEST_F(Blobs, OneBlobIsItsWeightedCentre) {
  // Column 10 weighs 1.0, column 12 weighs 3.0, joined through row 5.
  for (int y = 5; y <= 8; y++) put(10, y, 4096);
  put(11, 5, 2048);
  for (int y = 5; y <= 8; y++) put(12, y, 12288);
  search(10);
  ASSERT_EQ(drops_n_centroids, 1);
  const double m = 4 * 1.0 + 0.5 + 4 * 3.0;
  const double cx = (4 * 10.0 + 0.5 * 11 + 12 * 12.0) / m;
  const double cy = (1.0 * (5 + 6 + 7 + 8) + 0.5 * 5 + 3.0 * (5 + 6 + 7 + 8)) / m;
  EXPECT_NEAR(drops_centroids[0].x, (cx - 20.0) / 20.0, 1e-6);
  EXPECT_NEAR(drops_centroids[0].y, (cy - 15.0) / 20.0, 1e-6);
  EXPECT_NEAR(drops_centroids[0].weight, 1000.0 * m / (40.0 * 40.0), 1e-4);
  for (int16_t v : plane) EXPECT_EQ(v, 0) << "the search zeroes the blob";
}

TEST_F(Blobs, DiagonalNeighboursAreSeparateBlobs) {
  put(4, 4, 4096);
  put(5, 5, 4096);
  put(6, 4, 4096);
  search(10);
  EXPECT_EQ(drops_n_centroids, 3);
}

TEST_F(Blobs, TheLimitKeepsTheFirstBlobsInScanOrder) {
  put(30, 2, 4096);  // row 2: first
  put(1, 9, 4096);   // row 9: second
  put(5, 20, 4096);  // row 20: left alone
  search(2);
  ASSERT_EQ(drops_n_centroids, 2);
  EXPECT_NEAR(drops_centroids[0].x, (30.0 - 20.0) / 20.0, 1e-6);
  EXPECT_NEAR(drops_centroids[1].y, (9.0 - 15.0) / 20.0, 1e-6);
  EXPECT_EQ(plane[20 * 40 + 5], 4096);
  // A limit below 1 still takes one blob.
  search(0);
  EXPECT_EQ(drops_n_centroids, 1);
}

TEST_F(Blobs, CentresFollowTheTempImagesOriginAndPixelAspect) {
  temp_raster_info->x0 = 4;
  temp_raster_info->y0 = 2;
  y_scale = 2.0f;
  put(16, 13, 4096);
  search(10);
  ASSERT_EQ(drops_n_centroids, 1);
  EXPECT_NEAR(drops_centroids[0].x, 0.0, 1e-6);
  EXPECT_NEAR(drops_centroids[0].y, 0.0, 1e-6);
}

TEST_F(Blobs, AZeroStartIsReported) {
  vztest::ErrorCapture capture;
  float m = 0, mx = 0, my = 0;
  add_to_bw_centroid(3, 3, plane.data(), 1, &m, &mx, &my);
  EXPECT_TRUE(capture.has(8, "add_to_bw_centroid: warning, start point was 0"));
  EXPECT_EQ(m, 0.0f);
}

// A serpentine and a comb one pixel wide over a large plane: one blob each,
// whose span walk would branch once per row or tooth.
TEST_F(Geometry, LongWindingBlobsAreTakenWhole) {
  const int W = 1024, H = 2048;
  size(W, H);
  std::vector<int16_t> plane(static_cast<size_t>(W) * H, 0);
  long pixels = 0;
  for (int y = 0; y < H; y += 2) {
    for (int x = 0; x < W; x++) plane[static_cast<size_t>(y) * W + x] = 4096;
    pixels += W;
    if (y + 1 < H) {
      plane[static_cast<size_t>(y + 1) * W + ((y / 2) % 2 ? 0 : W - 1)] = 4096;
      pixels++;
    }
  }
  drops_max_centroids = 1000;
  process_bw_centroids(plane.data(), append_centroid_to_array);
  ASSERT_EQ(drops_n_centroids, 1);
  EXPECT_NEAR(drops_centroids[0].weight, 1000.0 * pixels / (double(W) * W), 1e-2);
  for (int16_t v : plane) ASSERT_EQ(v, 0);

  // Comb: a spine along the top row with teeth hanging down from every
  // other column, taken from a start at the bottom of the first tooth.
  std::fill(plane.begin(), plane.end(), 0);
  for (int x = 0; x < W; x++) plane[static_cast<size_t>(H - 1) * W + x] = 4096;
  for (int x = 0; x < W; x += 2)
    for (int y = 0; y < H - 1; y++) plane[static_cast<size_t>(y) * W + x] = 4096;
  float m = 0, mx = 0, my = 0;
  add_to_bw_centroid(0, 0, plane.data(), 1, &m, &mx, &my);
  EXPECT_NEAR(m, W + (W / 2.0) * (H - 1), 1.0);
  for (int16_t v : plane) ASSERT_EQ(v, 0);
}

// --- Ripple per line ------------------------------------------------------------------

// A drops node with coords lines of its own and two planes.
struct DropsLine {
  node n{};
  node coords{};
  std::vector<fix> xs, ys;
  fix *lines[4] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<int16_t> out_x, out_y;
  void run(const std::vector<std::pair<fix, fix>> &at) {
    xs.clear();
    ys.clear();
    for (auto &p : at) {
      xs.push_back(p.first);
      ys.push_back(p.second);
    }
    lines[0] = xs.data();
    lines[1] = ys.data();
    out_x.assign(at.size(), 0);
    out_y.assign(at.size(), 0);
    n.args[1] = &coords;
    n.arg_lines[1] = lines;
    n.images[0] = out_x.data();
    n.images[1] = out_y.data();
    n.image_pos = 0;
    n_pixels = static_cast<int32_t>(at.size());
    drops_process_pixel_2(&n);
    EXPECT_EQ(n.image_pos, n_pixels);
  }
};

TEST_F(Geometry, WithoutCentresTheCoordinatesPassThrough) {
  size(64, 48);
  clear_centroid_array();
  DropsLine d;
  d.run({{-4096, 100}, {123, -2047}, {4095, 4095}});
  EXPECT_EQ(d.out_x, (std::vector<int16_t>{-4096, 123, 4095}));
  EXPECT_EQ(d.out_y, (std::vector<int16_t>{100, -2047, 4095}));
}

// One centre at the origin through the whole image function's constants:
// the displacement against the formula evaluated directly, a pixel on the
// inner ring edge (window one half), and the centre itself (no direction).
TEST_F(Geometry, OneCentreRipplesAsItsFormulaSays) {
  size(64, 48);
  drops_max_centroids = 10;
  std::vector<int16_t> plane(64 * 48, 0);
  plane[24 * 64 + 32] = 4096;  // a one-pixel blob at the frame centre
  // Arguments as the node gives them: amplitude, (frequency, 1), phase,
  // rotate 0, radii, softness, max centres.
  fix amplitude[4] = {2048, 2048, 2048, 2048}, frequency[4] = {12288, 4096, 4096, 4096};
  fix ph[4] = {1024, 1024, 1024, 1024}, rot[4] = {0, 0, 0, 0};
  fix rads[4] = {819, 3686, 3686, 3686}, soft[4] = {410, 1229, 1229, 1229};
  process_bw_centroids(plane.data(), append_centroid_to_array);
  ASSERT_EQ(drops_n_centroids, 1);
  const float w = drops_centroids[0].weight;
  EXPECT_NEAR(w, 1000.0f / (64.0f * 64.0f), 1e-6f);
  drops_centroids[0].weight = 1.0f;  // a visible displacement
  set_drops_constants(amplitude, frequency, ph, rot, rads, soft);
  DropsLine d;
  const double ea = 2048 / 4096.0, ef = 12288 / 4096.0, ephi = 1024 / 4096.0;
  const double ein = 819 / 4096.0, eout = 3686 / 4096.0, esin = 410 / 4096.0, esout = 1229 / 4096.0;
  const double cx = drops_centroids[0].x, cy = drops_centroids[0].y;
  std::vector<std::pair<fix, fix>> at = {{1000, 300}, {-2500, 1200}, {300, -3000}};
  // On the inner ring edge: d = r_in exactly along x.
  at.push_back({static_cast<fix>(std::lround((cx - ein) * 4096.0)), static_cast<fix>(std::lround(cy * 4096.0))});
  d.run(at);
  for (size_t i = 0; i < at.size(); i++) {
    const double X = at[i].first / 4096.0, Y = at[i].second / 4096.0;
    const double dx = cx - X, dy = cy - Y, dd = std::sqrt(dx * dx + dy * dy);
    const double t = std::min((dd - ein) / esin, (eout - dd) / esout);
    const double e = t < -0.5 ? 0 : t <= 0.5 ? t + 0.5 : 1;
    const double g = e < 0.5 ? 2 * e * e : 4 * e - 2 * e * e - 1;
    const double k = std::sin((ef * dd - ephi) * 6.28318530718) * g * ea;
    EXPECT_NEAR(d.out_x[i], (X + dx / dd * k) * 4096.0, 2.0) << i;
    EXPECT_NEAR(d.out_y[i], (Y + dy / dd * k) * 4096.0, 2.0) << i;
    if (i == 3) { EXPECT_NEAR(g, 0.5, 0.01); }
  }
  // At the centre itself nothing moves.
  d.run({{static_cast<fix>(std::lround(cx * 4096.0)), static_cast<fix>(std::lround(cy * 4096.0))}});
  EXPECT_NEAR(d.out_x[0], cx * 4096.0, 0.6);
  EXPECT_NEAR(d.out_y[0], cy * 4096.0, 0.6);
}

// --- Fly's eye ------------------------------------------------------------------------

void flys_constants(fix freq, fix inside, fix overall, fix softness, fix rotate = 0, int width = 720) {
  const int32_t f[2] = {freq, freq}, s[2] = {0, 0};
  set_flys_eye_constants(f, s, rotate, inside, 0, overall, softness, width);
}

TEST(FlysEye, EdgeWidthRunsFromOnePixelToHalfACell) {
  flys_constants(12 * 4096, 4096, 4096, 4096);
  EXPECT_FLOAT_EQ(flys_eye_k.inv_edge, 2.0f);
  // Softness 0: one pixel of 720 in cells of 2 / 6 frame units.
  flys_constants(12 * 4096, 4096, 4096, 0);
  EXPECT_NEAR(1.0f / flys_eye_k.inv_edge, 2.0f / (720.0f * (8192.0f / (12 * 4096.0f))), 1e-6f);
}

TEST(FlysEye, FrequencyZeroStaysFinite) {
  flys_constants(0, 8192, 4096, 0);
  float u[3], v[3], w[3];
  set_flys_eye_uv(0.3f, -0.2f, u, v, w);
  for (int k = 0; k < 3; k++)
    if (w[k] > 0) {
      EXPECT_TRUE(std::isfinite(u[k]));
      EXPECT_TRUE(std::isfinite(v[k]));
    }
  EXPECT_TRUE(std::isfinite(flys_eye_k.inv_edge));
}

// Random positions at several softnesses and a tile rotation: weights in
// 0 .. 1 summing to at most 1; with zooms of 1 every cell reads the pixel's
// own position; with an inside zoom of 0 each reads its cell's centre,
// which lies within one cell period of the position.
TEST(FlysEye, WeightsAndSamplingPositions) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
  for (fix soft : {0, 1000, 4096})
    for (fix rotate : {0, 30 * 4096}) {
      int deep = 0;
      for (int i = 0; i < 2000; i++) {
        const float x = pos(rng), y = pos(rng);
        float u[3], v[3], w[3];
        flys_constants(10 * 4096, 4096, 4096, soft, rotate);
        set_flys_eye_uv(x, y, u, v, w);
        float sum = 0;
        for (int k = 0; k < 3; k++) {
          EXPECT_GE(w[k], 0.0f);
          EXPECT_LE(w[k], 1.0f);
          sum += w[k];
          if (w[k] > 0) {
            EXPECT_NEAR(u[k], x, 1e-5f);
            EXPECT_NEAR(v[k], y, 1e-5f);
          }
        }
        EXPECT_LE(sum, 1.0f + 1e-6f);
        if (w[0] == 1.0f || w[1] == 1.0f || w[2] == 1.0f) deep++;
        flys_constants(10 * 4096, 0, 4096, soft, rotate);
        set_flys_eye_uv(x, y, u, v, w);
        for (int k = 0; k < 3; k++)
          if (w[k] > 0) { EXPECT_LT(std::hypot(u[k] - x, v[k] - y), 2.0f / 10.0f * 1.01f); }
      }
      if (soft == 0) { EXPECT_GT(deep, 1800) << "sharp edges: almost every pixel inside one cell"; }
    }
}

TEST(FlysEye, NeighbouringPixelsInOneCellShareItsCentre) {
  flys_constants(10 * 4096, 0, 4096, 0);
  float u[3], v[3], w[3], u2[3], v2[3], w2[3];
  set_flys_eye_uv(0.0f, 0.0f, u, v, w);  // the origin is a lattice point
  ASSERT_EQ(w[0], 1.0f);
  EXPECT_NEAR(u[0], 0.0f, 1e-6f);
  EXPECT_NEAR(v[0], 0.0f, 1e-6f);
  set_flys_eye_uv(0.01f, -0.02f, u2, v2, w2);
  ASSERT_EQ(w2[0] + w2[1] + w2[2], 1.0f);
  for (int k = 0; k < 3; k++)
    if (w2[k] == 1.0f) {
      EXPECT_NEAR(u2[k], 0.0f, 1e-6f);
      EXPECT_NEAR(v2[k], 0.0f, 1e-6f);
    }
}

}  // namespace

namespace {

// A node given the wrong number of planes stops the render with the
// frame's message before anything is evaluated or written.
TEST(DropsAndFlysEye, AWrongPlaneCountAbortsTheRender) {
  vztest::ScratchConfigDir config;
  std::vector<int16_t> p0(16, 7), p1(16, 7), p2(16, 7);
  node n{};
  n.name = const_cast<char *>("drops");
  n.elnum = 2;
  n.image_count = 3;
  n.images[0] = p0.data();
  n.images[1] = p1.data();
  n.images[2] = p2.data();
  vztest::ErrorCapture capture;
  EXPECT_EQ(vztest::abort_code([&] { drops_121211221(&n); }), 1);
  EXPECT_TRUE(capture.has(8, "node drops has image_count 3, expected 2."));
  n.name = const_cast<char *>("flys_eye");
  n.elnum = 3;
  n.image_count = 2;
  EXPECT_EQ(vztest::abort_code([&] { flys_eye_x(&n); }), 1);
  EXPECT_TRUE(capture.has(8, "node flys_eye has image_count 2, expected 3."));
  EXPECT_EQ(p0, std::vector<int16_t>(16, 7));
}

}  // namespace
