// Bolt trees: subdivision, the length cut and width taper, smoothing,
// branches, repeatability, the point budget and failed growth.
#include <cmath>

#include "routines/tests/lightning_test_util.h"
#include "runtime/testing/testing.h"

namespace {

using ltest::LightningTest;

// Grows single bolts and checks their points, radii, visible range and branches against
// hand-worked numbers or bounds. A bolt comes from make_bolt, which subdivides between two ends
// under the zap_ globals, or from straight_bolt, whose even spacing makes the expected indices
// easy to work out. Radii and visible range are then set by set_bolt_widths_and_length, which the
// branch test calls before make_branches_for_bolt. Seeds, shape settings and point counters are
// shared globals, so the tests that grow bolts begin with default_shape.
struct BoltFree {
  void operator()(bolt *b) const { free_bolt_tree(b); }
};
using bolt_ptr = std::unique_ptr<bolt, BoltFree>;

void default_shape() {
  zap_seed = 123;
  zap_bolt_seed = 456;
  zap_wrinkle_amp = 0.3f;
  zap_curve_amp = 0.15f;
  zap_width_vary = 0.0f;
  zap_branchiness = 0.0f;
  zap_branch_angle = 0.7f;
  zap_branch_length = 0.5f;
  init_max_dist_vars(100.0f, 0.0f);
}

TEST_F(LightningTest, ShortBoltHasItsTwoEnds) {
  default_shape();
  // The ends are sqrt(1.5 * 1.5 + 1.2 * 1.2), about 1.92, apart: under the limit of 2.0, so
  // nothing is subdivided.
  vector_3d a{1, 1, 0}, b{2.5f, 2.2f, 0};
  bolt_ptr bl(make_bolt(&a, &b, 2.0f));
  ASSERT_EQ(bl->point_count, 2);
  EXPECT_FLOAT_EQ(bl->points[0].x, 1.0f);
  EXPECT_FLOAT_EQ(bl->points[1].y, 2.2f);
  // make_bolt writes to the caller's end point: z went in as 0 and comes back as 1.
  EXPECT_EQ(a.z, 1.0f);
  EXPECT_EQ(total_points, 2);
}

TEST_F(LightningTest, LongBoltIsHalvedIntoShortSegments) {
  default_shape();
  total_points = 0;
  vector_3d a{0, 0, 0}, b{100, 0, 0};
  bolt_ptr bl(make_bolt(&a, &b, 2.0f));
  // Segments of at most 2 units need 50 of them to span 100, hence at least 51 points; 2049 is
  // 2^11 + 1, the points of eleven rounds of halving.
  ASSERT_GT(bl->point_count, 50);
  ASSERT_LE(bl->point_count, 2049);
  EXPECT_FLOAT_EQ(bl->points[0].x, 0.0f);
  EXPECT_FLOAT_EQ(bl->points[bl->point_count - 1].x, 100.0f);
  for (int i = 1; i < bl->point_count; i++) {
    const float d = vector_2d_distance(&bl->points[i - 1], &bl->points[i]);
    EXPECT_LE(d, 2.0f + 1e-4f) << i;
  }
  EXPECT_EQ(total_points, bl->point_count);
  // The same seed and parameters give the same bolt; another seed another one.
  vector_3d c{0, 0, 0}, d{100, 0, 0};
  // The seeds are not set again before this call, so equal points also show that a bolt does not
  // depend on those grown before it.
  bolt_ptr again(make_bolt(&c, &d, 2.0f));
  ASSERT_EQ(again->point_count, bl->point_count);
  for (int i = 0; i < bl->point_count; i++) EXPECT_EQ(again->points[i].y, bl->points[i].y);
  zap_bolt_seed = 457;
  bolt_ptr other(make_bolt(&c, &d, 2.0f));
  bool differs = other->point_count != bl->point_count;
  // When the counts differ the loop is skipped, so the shorter bolt is not read past its end.
  for (int i = 0; !differs && i < bl->point_count; i++) differs = other->points[i].y != bl->points[i].y;
  EXPECT_TRUE(differs);
}

// Point i lies at x = i, so n points span n - 1 units and an index equals the distance from the
// start.
bolt_ptr straight_bolt(int n) {
  bolt_ptr b(make_empty_bolt());
  for (int i = 0; i < n; i++) {
    vector_3d p{(float)i, 0, 1.0f};
    add_point_to_bolt(&p, b.get());
  }
  return b;
}

TEST_F(LightningTest, LengthCutAndStartOffset) {
  struct Case {
    int n;
    float start, end;
    int count, first;
  };
  // An end of 0.5 keeps points 0 to 50, which is 51, while 0.005 keeps none at all. A start offset
  // only moves first_point and leaves point_count whole; in the last case first_point equals the
  // count, so no point is left to show.
  for (const Case &c : {Case{101, 0, 0.5f, 51, 0}, Case{101, 0, 0.005f, 0, 0}, Case{101, 0, 1.0f, 101, 0},
                        Case{101, 0.5f, 1.0f, 101, 50}, Case{101, 0.99f, 1.0f, 101, 99},
                        Case{10, 0.95f, 1.0f, 10, 10}}) {
    bolt_ptr b = straight_bolt(c.n);
    set_bolt_widths_and_length(b.get(), 2.0f, c.start, c.end, 0.0f);
    EXPECT_EQ(b->full_point_count, c.n);
    EXPECT_EQ(b->point_count, c.count) << c.start << " " << c.end;
    EXPECT_EQ(b->first_point, c.first) << c.start << " " << c.end;
  }
}

TEST_F(LightningTest, RadiiAndTaper) {
  bolt_ptr b = straight_bolt(10);
  set_bolt_widths_and_length(b.get(), 2.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_FLOAT_EQ(b->points[0].z, (float)(1.0 * 0.33) * 2.0f);
  EXPECT_FLOAT_EQ(b->points[5].z, 2.0f);
  EXPECT_FLOAT_EQ(b->points[9].z, (float)(1.0 * 0.33) * 2.0f);

  bolt_ptr t = straight_bolt(10);
  set_bolt_widths_and_length(t.get(), 2.0f, 0.0f, 1.0f, 0.5f);
  EXPECT_EQ(t->points[9].z, 0.0f);
  // A pointiness of 0.5 tapers over half of the 10 points: the step is 2 / 5 = 0.4, giving 0, 0.4,
  // 0.8 and so on from the tip back to the full 2.0 at point 4.
  const float step = 2.0f / (10 * 0.5f);
  EXPECT_FLOAT_EQ(t->points[8].z, step);
  EXPECT_FLOAT_EQ(t->points[7].z, 2 * step);
  EXPECT_FLOAT_EQ(t->points[4].z, 2.0f);

  bolt_ptr s = straight_bolt(10);
  set_bolt_widths_and_length(s.get(), 2.0f, 0.3f, 1.0f, 0.0f);
  EXPECT_EQ(s->points[2].z, 0.0f);
  EXPECT_FLOAT_EQ(s->points[3].z, (float)(1.0 * 0.33) * 2.0f);
}

TEST_F(LightningTest, WideBoltsAreSmoothed) {
  bolt_ptr b = straight_bolt(5);
  b->points[2].y = 3.0f;
  set_bolt_widths_and_length(b.get(), 3.0f, 0, 1, 0);
  EXPECT_EQ(b->points[2].y, 3.0f);  // 3.0 or less: not smoothed
  bolt_ptr w = straight_bolt(5);
  w->points[2].y = 3.0f;
  set_bolt_widths_and_length(w.get(), 4.0f, 0, 1, 0);  // one partial pass, f = 0.5
  // The weights are 1/6, 2/3, 1/6, so the spike of 3 becomes 2 and its neighbour 0.5. Both come
  // from the values before the pass; feeding the new neighbour into point 2 would give more than
  // 2.
  const float side = 0.5f / 3.0f, centre = 1.0f - 2.0f * side;
  EXPECT_FLOAT_EQ(w->points[2].y, 3.0f * centre);
  EXPECT_FLOAT_EQ(w->points[1].y, 3.0f * side);
  EXPECT_EQ(w->points[0].y, 0.0f);
  EXPECT_EQ(w->points[4].y, 0.0f);
}

TEST_F(LightningTest, BranchesFollowTheBranchiness) {
  default_shape();
  total_points = 0;
  max_total_points = 1000000;
  vector_3d a{0, 0, 0}, b{200, 0, 0};
  bolt_ptr bl(make_bolt(&a, &b, 3.0f));
  set_bolt_widths_and_length(bl.get(), 3.0f, 0, 1, 0);
  make_branches_for_bolt(bl.get(), 0, 1, 0.0f, 0, bl->full_point_count - 1, 1.0f);
  EXPECT_EQ(bl->branch_count, 0);
  zap_branchiness = 2.0f;
  init_max_dist_vars(200.0f, 0.0f);
  make_branches_for_bolt(bl.get(), 0, 1, 6.0f, 0, bl->full_point_count - 1, 1.0f);
  EXPECT_GT(bl->branch_count, 0);
  EXPECT_LE(bl->branch_count, 6);
  for (int i = 0; i < bl->branch_count; i++) {
    const bolt *c = bl->branches[i];
    EXPECT_EQ(c->end_pointiness, 1.0f);
    EXPECT_GE(vector_2d_distance(&c->points[0], &c->points[c->full_point_count - 1]), 2.0f - 1e-3f);
  }
  EXPECT_GT(bolt_tree_total_points(bl.get()), bl->point_count);
}

TEST_F(LightningTest, PointBudgetFromTheRenderWidth) {
  EXPECT_EQ(init_total_points(), 1000000);
  render_info->full_x1 = 1439;
  EXPECT_EQ(init_total_points(), 2000000);
  render_info->downsample = 0;  // unset: counts as 1
  EXPECT_EQ(init_total_points(), 2000000);
  EXPECT_EQ(total_points, 0);
}

TEST_F(LightningTest, FailedGrowthReportsAndAbortsOutOfMemory) {
  vztest::ErrorCapture errors;
  // The cast comes before the shift because 3 << 30 does not fit a 32-bit int.
  EXPECT_EQ(vztest::abort_code([] { lightning_grow(nullptr, (int64_t)3 << 30); }), -100);
  ASSERT_FALSE(errors.records().empty());
  EXPECT_EQ(errors.records().back().level, 8);
}

}  // namespace
