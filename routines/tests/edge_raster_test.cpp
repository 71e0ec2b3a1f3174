// The polygon edge rasterizer: exact coverage of dyadic rectangles, the
// anti-aliased profile, signed areas of loops, area sums against the
// shoelace formula, band independence and hostile coordinates.
#include <cmath>
#include <limits>
#include <random>

#include "routines/tests/lightning_test_util.h"

namespace {

using ltest::EdgeSet;
using ltest::LightningTest;
using ltest::rasterize;

// Draws closed loops of edges into small planes and compares the coverage, where 4096 is a fully
// covered sample and row y starts at y times the width. Direction carries the sign: a loop that
// runs down its left side, as rect returns it, adds coverage, and the reversed loop takes it away.
// The contributions of all loops are summed and the result is held to 0 to 4096. The last argument
// of rasterize turns antialiasing on. The final test leaves the planes aside and checks how
// make_rect_edges projects and clips a rectangle.
std::vector<std::pair<float, float>> rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};  // down the left side
}

TEST_F(LightningTest, ThinRectangleCoversHalfOfTwoSamples) {
  EdgeSet s;
  // The loop fills rows 0.25 to 0.75, half of row 0, so samples 2 and 3 get 4096 / 2 = 2048.
  // Sample 4 stays 0 because sample x covers x up to x + 1.
  s.add_loop({{2, 0.25f}, {2, 0.75f}, {4, 0.75f}, {4, 0.25f}});
  auto p = rasterize(s, 8, 3, 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(p[y * 8 + x], (y == 0 && (x == 2 || x == 3)) ? 2048 : 0) << x << "," << y;
}

TEST_F(LightningTest, RectangleRowHasHalfAndFullSamples) {
  EdgeSet s;
  s.add_loop(rect(2.5f, 0, 5.5f, 2));
  auto p = rasterize(s, 8, 4, 0);
  // From 2.5 to 5.5 the span takes half of sample 2, all of 3 and 4, and half of 5.
  const int want[8] = {0, 0, 2048, 4096, 4096, 2048, 0, 0};
  for (int x = 0; x < 8; x++) EXPECT_EQ(p[8 + x], want[x]) << x;
  for (int x = 0; x < 8; x++) EXPECT_EQ(p[3 * 8 + x], 0);
}

TEST_F(LightningTest, ReversedLoopGivesNothingAndCutsHoles) {
  EdgeSet rev;
  auto r = rect(2.5f, 0, 5.5f, 2);
  std::reverse(r.begin(), r.end());
  rev.add_loop(r);
  // Alone, a reversed loop sums to negative coverage, which is held at 0.
  for (int16_t v : rasterize(rev, 8, 4, 0)) EXPECT_EQ(v, 0);

  EdgeSet hole;
  hole.add_loop(rect(0, 0, 10, 10));
  auto inner = rect(3, 3, 6, 6);
  std::reverse(inner.begin(), inner.end());
  hole.add_loop(inner);
  auto p = rasterize(hole, 12, 12, 0);
  // Inside the hole +4096 and -4096 cancel; sample (8, 8), beyond the hole, shows that the outer
  // coverage resumes.
  EXPECT_EQ(p[4 * 12 + 4], 0);
  EXPECT_EQ(p[1 * 12 + 1], 4096);
  EXPECT_EQ(p[8 * 12 + 8], 4096);
}

// Many loops meeting at one pixel saturate instead of wrapping, and
// cancelling loops cancel exactly.
TEST_F(LightningTest, StackedLoopsSaturateWithoutWrapping) {
  struct Case {
    int forward, backward;
    int16_t inside;
  };
  // Nine loops sum to 36864, more than an int16_t holds. The case of 10 forward and 9 backward
  // must give 4096, so the limit may be applied only to the final sum: limiting the forward loops
  // to 4096 first would leave 0.
  for (const Case &c : {Case{1, 0, 4096}, Case{9, 0, 4096}, Case{40, 0, 4096}, Case{9, 9, 0},
                        Case{10, 9, 4096}, Case{0, 12, 0}}) {
    EdgeSet s;
    for (int i = 0; i < c.forward; i++) s.add_loop(rect(1.5f, 1.25f, 6.5f, 5.75f));
    auto back = rect(1.5f, 1.25f, 6.5f, 5.75f);
    std::reverse(back.begin(), back.end());
    for (int i = 0; i < c.backward; i++) s.add_loop(back);
    auto p = rasterize(s, 8, 8, 0);
    EXPECT_EQ(p[3 * 8 + 3], c.inside) << c.forward << " forward, " << c.backward << " backward";
    EXPECT_EQ(p[3 * 8 + 7], 0);
    for (int16_t v : p) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 4096);
    }
  }
}

TEST_F(LightningTest, AntialiasedProfileAcrossAVerticalSide) {
  EdgeSet s;
  // The rectangle overruns the plane at the top, right and bottom, so only its left side at x = 10
  // shows. Antialiasing spreads that step over samples 9 and 10 as 1/8 and 7/8, which still add up
  // to 4096.
  s.add_loop(rect(10, -5, 40, 40));
  auto p = rasterize(s, 20, 20, 1);
  for (int y = 2; y < 18; y++) {
    EXPECT_EQ(p[y * 20 + 8], 0);
    EXPECT_EQ(p[y * 20 + 9], 512);
    EXPECT_EQ(p[y * 20 + 10], 3584);
    for (int x = 11; x < 20; x++) EXPECT_EQ(p[y * 20 + x], 4096);
  }
}

TEST_F(LightningTest, NoEdgesClearsThePlane) {
  EdgeSet s;
  for (int16_t v : rasterize(s, 5, 4, 0)) EXPECT_EQ(v, 0);
  for (int16_t v : rasterize(s, 5, 4, 1)) EXPECT_EQ(v, 0);
}

// The coverage of a simple polygon sums to 4096 times its area, give or take
// one unit per truncated term.
TEST_F(LightningTest, CoverageSumsToTheShoelaceArea) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; trial++) {
    // A star-shaped polygon around (20, 15): simple by construction.
    std::uniform_real_distribution<float> radius(3.0f, 12.0f);
    // The trials use 5 to 13 corners. With radii up to 12 around (20, 15) the polygon stays within
    // x 8 to 32 and y 3 to 27, so the 40 x 30 plane cuts off none of its area.
    const int n = 5 + trial % 9;
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < n; i++) {
      const double a = 6.283185307179586 * i / n;
      const float r = radius(rng);
      pts.push_back({20.0f + r * (float)cos(a), 15.0f + r * (float)sin(a)});
    }
    double area = 0.0;
    for (int i = 0; i < n; i++) {
      const auto &a = pts[i], &b = pts[(i + 1) % n];
      area += (double)a.first * b.second - (double)b.first * a.second;
    }
    area = 0.5 * area;
    if (area < 0) std::reverse(pts.begin(), pts.end());  // keep it positive in image rows
    EdgeSet s;
    s.add_loop(pts);
    // The loop's orientation decides the sign; use whichever is positive.
    auto p = rasterize(s, 40, 30, 0);
    long long sum = 0;
    for (int16_t v : p) sum += v;
    // A loop wound the negative way is held to 0 in every sample, and with radii of at least 3 a
    // positive one cannot sum to 0, so a zero sum means the loop must be turned round. The sum is
    // still 0 and can be added to directly.
    if (sum == 0) {
      std::reverse(pts.begin(), pts.end());
      EdgeSet t;
      t.add_loop(pts);
      p = rasterize(t, 40, 30, 0);
      for (int16_t v : p) sum += v;
    }
    // Terms: per edge and row it crosses, one per column it touches plus two.
    long long terms = 0;
    for (int i = 0; i < n; i++) {
      const auto &a = pts[i], &b = pts[(i + 1) % n];
      // The additions cover partly crossed rows: an edge from y 0.9 to 3.4 has a height of 2.5 and
      // crosses four rows, 2 + 2.
      const long long rows = (long long)fabs(b.second - a.second) + 2;
      const long long cols = (long long)fabs(b.first - a.first) + 3;
      terms += rows * cols;
    }
    EXPECT_NEAR((double)sum, 4096.0 * fabs(area), (double)terms) << "trial " << trial;
  }
}

// Any split of the rows into bands gives the same picture.
TEST_F(LightningTest, BandsRenderTheSameRows) {
  EdgeSet s;
  s.add_loop({{1.3f, 0.7f}, {4.1f, 17.9f}, {22.6f, 13.2f}, {17.0f, 2.25f}});
  auto hole = rect(8, 6, 12, 9);
  std::reverse(hole.begin(), hole.end());
  s.add_loop(hole);
  for (int aa = 0; aa < 2; aa++) {
    auto whole = rasterize(s, 24, 20, aa);
    // Coverage is never -1, so a row that no band writes fails the comparison. The slab call takes
    // no antialias argument, so it has to follow the rasterize call of the same pass. The last
    // band starts at 18 and holds two rows.
    std::vector<int16_t> banded(whole.size(), -1);
    for (int start = 0; start < 20; start += 3)
      render_edges_into_image_slab(s.pointers.data(), s.size(), banded.data(), 24, start,
                                   start + 3 < 20 ? start + 3 : 20);
    EXPECT_EQ(banded, whole) << "antialias " << aa;
  }
}

TEST_F(LightningTest, NonFiniteAndHugeCoordinatesAreSafe) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EdgeSet s;
  s.add_loop({{2, 2}, {2, 6}, {6, 6}, {6, 2}});
  s.add_loop({{nan, 1}, {3, inf}, {-inf, -1e30f}});
  s.add_loop({{-1e30f, -1e30f}, {-1e30f, 1e30f}, {1e30f, 1e30f}, {1e30f, -1e30f}});
  // Near 1e9 floats are 64 apart, so 1e9f + 1 equals 1e9f and that edge is vertical; -3e9 lies
  // below the int32_t range. Only the bounds of the result are checked, as such loops have no
  // meaningful picture.
  s.add_loop({{1e9f, 3.5f}, {1e9f + 1, 4.5f}, {-3e9f, 7.0f}});
  for (int aa = 0; aa < 2; aa++) {
    auto p = rasterize(s, 10, 10, aa);
    for (int16_t v : p) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 4096);
    }
  }
}

TEST_F(LightningTest, EdgesWhollyRightOfTheImageAreNeverActivated) {
  EdgeSet s;
  s.add_loop(rect(30, 0, 40, 10));
  for (int16_t v : rasterize(s, 10, 10, 0)) EXPECT_EQ(v, 0);
  EdgeSet left;
  // Edges on this side cannot be ignored one by one: coverage carries on to the right, so a single
  // side would fill rows 2 to 4.
  left.add_loop(rect(-20, 2, -10, 5));  // left of the image: cancels within each row
  for (int16_t v : rasterize(left, 10, 10, 0)) EXPECT_EQ(v, 0);
}

TEST_F(LightningTest, RectEdgesClipAtTheNearPlane) {
  grid_half_frame_width = 10.0f;
  grid_tele_lens_width = 1.0f;
  grid_center_x = 10.0f;
  grid_center_y = 10.0f;
  raster_edge rec[8];
  raster_edge *e[8];
  for (int i = 0; i < 8; i++) e[i] = &rec[i];
  // The corners are a and b, each plus q or r. Their z values here are -1.5 and -1, all behind the
  // viewer, so no edge is made.
  vector_3d a{0, 0, -1}, b{1, 0, -1}, q{0, 0, -0.5f}, r{0, 1, 0};
  EXPECT_EQ(make_rect_edges(e, &a, &b, &q, &r), 0);
  vector_3d a2{-0.5f, -0.5f, 1}, b2{0.5f, -0.5f, 1}, q2{0, 0, 0}, r2{0, 1, 0};
  EXPECT_EQ(make_rect_edges(e, &a2, &b2, &q2, &r2), 4);
  // Corner a + q is at -0.5 with depth 1, which projects to 10 + 10 * -0.5 = 5.
  EXPECT_FLOAT_EQ(rec[0].x0, 5.0f);
  EXPECT_FLOAT_EQ(rec[0].y0, 5.0f);
  vector_3d b3{0.5f, -0.5f, -1}, r3{0, 1, 2};  // only corner b + q behind the plane
  // Clipping replaces the one hidden corner by two points on the near plane, so four edges become
  // five, and they must still form a closed loop.
  EXPECT_EQ(make_rect_edges(e, &a2, &b3, &q2, &r3), 5);
  for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(rec[i].x1, rec[(i + 1) % 5].x0);
}

}  // namespace
