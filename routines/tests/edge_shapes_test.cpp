// Edge shapes and bolt node trees: tracing of rectangles and arches, the
// windowed mode and its display, surface points, and the joining, measuring
// and emission of node trees.
#include <cmath>

#include "routines/tests/lightning_test_util.h"

namespace {

using ltest::LightningTest;

struct ListFree {
  void operator()(shape_list *l) const { free_shape_list(l); }
};
using list_ptr = std::unique_ptr<shape_list, ListFree>;

struct Plane {
  int w, h;
  std::vector<int16_t> v;
  Plane(int w_, int h_) : w(w_), h(h_), v((size_t)w_ * h_, 0) {}
  void fill(int x0, int y0, int x1, int y1, int16_t value) {  // inclusive
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) v[(size_t)y * w + x] = value;
  }
  int16_t at(int x, int y) const { return v[(size_t)y * w + x]; }
};

TEST_F(LightningTest, FilledRectangleGivesOneOutline) {
  for (int threads : {1, 3}) {
    setup_threads(threads);
    Plane p(20, 16);
    const int rx = 4, ry = 3, w = 9, h = 7;
    p.fill(rx, ry, rx + w - 1, ry + h - 1, 4096);
    list_ptr l(find_edge_shapes(p.v.data(), p.w, p.h, 2048, 10, 8, 20, 1, 0));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->n_shapes, 1);
    const shape *s = l->shapes[0];
    EXPECT_EQ(s->n_points, 2 * (w - 2) + 2 * (h - 2));
    EXPECT_EQ(l->n_points_total, s->n_points);
    EXPECT_EQ(s->points[0].x, rx + 1);
    EXPECT_EQ(s->points[0].y, ry);
    EXPECT_EQ(s->points[1].x, rx + 2);
    EXPECT_EQ(s->anchor, (w - 2) / 2);
    EXPECT_EQ(s->n_skipped, 0);
    // The far column comes after the first row, then the last row backwards.
    EXPECT_EQ(s->points[w - 2].x, rx + w - 1);
    EXPECT_EQ(s->points[w - 2].y, ry + 1);
    // Traced pixels keep their value without flags; the corners are untouched.
    EXPECT_EQ(p.at(rx + 1, ry), 4096);
    EXPECT_EQ(p.at(rx, ry), 4096);
  }
}

TEST_F(LightningTest, NothingAboveTheThresholdGivesNoShapes) {
  Plane p(12, 10);
  p.fill(2, 2, 8, 7, 1000);
  list_ptr l(find_edge_shapes(p.v.data(), p.w, p.h, 2048, 6, 5, 12, 1, 0));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->n_shapes, 0);
  EXPECT_EQ(l->shapes, nullptr);
  for (int y = 1; y < 9; y++)
    for (int x = 1; x < 11; x++) EXPECT_EQ(p.at(x, y), 0);
}

TEST_F(LightningTest, ThinLinesAndLonePixelsAreNoEdges) {
  Plane p(16, 12);
  p.fill(2, 5, 13, 5, 4096);
  p.fill(8, 9, 8, 9, 4096);
  list_ptr l(find_edge_shapes(p.v.data(), p.w, p.h, 100, 8, 6, 16, 1, 0));
  EXPECT_EQ(l->n_shapes, 0);
}

TEST_F(LightningTest, ArchIsTracedFromFootToFoot) {
  // An upside-down U whose feet leave the scan window at the bottom.
  Plane p(24, 20);
  p.fill(4, 3, 19, 8, 4096);
  p.fill(4, 9, 8, 19, 4096);
  p.fill(15, 9, 19, 19, 4096);
  list_ptr l(find_edge_shapes(p.v.data(), p.w, p.h, 2048, 12, 10, 24, 1, 0));
  ASSERT_GE(l->n_shapes, 1);
  const shape *s = l->shapes[0];
  // One end at the bottom of one foot, the other at the bottom of the other.
  EXPECT_EQ(s->points[0].y, 18.0f);
  EXPECT_EQ(s->points[s->n_points - 1].y, 18.0f);
  EXPECT_NE(s->points[0].x < 12, s->points[s->n_points - 1].x < 12);
  // The anchor is still the middle of the run along the start row.
  EXPECT_EQ(s->points[s->anchor].y, 3.0f);
  EXPECT_EQ(s->points[s->anchor].x, 5.0f + 7.0f);
}

TEST_F(LightningTest, WindowedModeKeepsFacingPointsNearTheCentre) {
  Plane p(40, 30);
  p.fill(20, 5, 35, 24, 4096);
  // Centre left of the object: only its left side faces it.
  list_ptr l(find_edge_shapes(p.v.data(), p.w, p.h, 2048, 5, 15, 30, 0, 0));
  ASSERT_GE(l->n_shapes, 1);
  float best = 1e30f;
  for (int i = 0; i < l->n_shapes; i++) {
    const shape *s = l->shapes[i];
    for (int j = 0; j < s->n_points; j++) {
      EXPECT_EQ(s->points[j].x, 20.0f);
      best = fminf(best, s->points[j].z);
    }
  }
  const shape *s0 = l->shapes[0];
  EXPECT_EQ(s0->points[s0->anchor].z, best);
  EXPECT_EQ(s0->points[s0->anchor].y, 15.0f);

  Plane q(40, 30);
  q.fill(20, 5, 35, 24, 4096);
  EXPECT_EQ(find_edge_shapes(q.v.data(), q.w, q.h, 2048, 5, 15, 30, 0, 1), nullptr);
  EXPECT_EQ(q.at(20, 15), 4096);   // facing, inside the radius
  EXPECT_EQ(q.at(35, 15), 750);    // other side: beyond the radius of 30
  EXPECT_EQ(q.at(27, 5), 1500);    // top edge, inside, not facing
  EXPECT_EQ(q.at(27, 15), 750);    // interior
  EXPECT_EQ(q.at(5, 15), 0);
}

TEST_F(LightningTest, SurfacePointsFollowTheOutlineLengths) {
  list_ptr l(make_empty_shape_list());
  for (int n : {30, 10, 60}) {
    shape *s = make_empty_shape();
    for (int i = 0; i < n; i++) add_point_to_shape(s, (float)i, 0, 0);
    add_shape_to_shape_list(s, l.get());
  }
  EXPECT_EQ(l->n_points_total, 100);
  assign_shapes_n_surface_points(l.get(), 10);
  EXPECT_EQ(l->shapes[0]->n_surface_points, 3);
  EXPECT_EQ(l->shapes[1]->n_surface_points, 1);
  EXPECT_EQ(l->shapes[2]->n_surface_points, 6);
  assign_shapes_n_surface_points(l.get(), 0);
  EXPECT_EQ(l->shapes[2]->n_surface_points, 6);
  qsort(l->shapes, 3, sizeof(shape *), shape_compare_size_function);
  EXPECT_EQ(l->shapes[0]->n_points, 60);
  EXPECT_EQ(l->shapes[2]->n_points, 10);
}

// --- Node trees -----------------------------------------------------------------------

TEST_F(LightningTest, TwoLeavesGetAParent) {
  std::vector<bolt_node> nodes(4, bolt_node{});
  nodes[0].x = 10, nodes[0].y = 1, nodes[0].weight = 101;
  nodes[1].x = -10, nodes[1].y = 1, nodes[1].weight = 101;
  EXPECT_EQ(build_bolt_node_tree(nodes.data(), 2), 3);
  EXPECT_EQ(nodes[2].child1, &nodes[0]);
  EXPECT_EQ(nodes[0].parent, &nodes[2]);
  EXPECT_FLOAT_EQ(nodes[0].sibling_dist2, 400.0f);
}

TEST_F(LightningTest, OppositeLeavesStayApartAndNearOnesJoin) {
  std::vector<bolt_node> nodes(6, bolt_node{});
  const float pts[3][2] = {{20, 0}, {-20, 0}, {20, 3}};
  for (int i = 0; i < 3; i++) {
    nodes[i].x = pts[i][0], nodes[i].y = pts[i][1];
    nodes[i].weight = pts[i][0] * pts[i][0] + pts[i][1] * pts[i][1];
  }
  const int count = build_bolt_node_tree(nodes.data(), 3);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(nodes[1].parent, nullptr);
  EXPECT_EQ(nodes[0].parent, &nodes[3]);
  EXPECT_EQ(nodes[2].parent, &nodes[3]);

  zap_seed = 5;
  zap_bolt_seed = 9;
  zap_bolt_width = 2.0f;
  zap_start_frac = 0.0f;
  zap_end_frac = 1.0f;
  zap_end_pointiness = 0.2f;
  zap_branchiness = 0.0f;
  zap_wrinkle_amp = zap_curve_amp = 0.3f;
  init_max_dist_vars(40.0f, 0.0f);
  total_points = 0;
  max_total_points = 1000000;
  set_bolt_nodes_positions(nodes.data(), count);
  bolt *tree = make_empty_bolt();
  const vector_3d source{0, 0, 1};
  make_bolts_from_node_array(nodes.data(), count, tree, &source);
  // One bolt per root; the pair's second child forks a side bolt off its
  // parent's bolt.
  ASSERT_EQ(tree->branch_count, 2);
  EXPECT_EQ(tree->branches[0]->branch_count + tree->branches[1]->branch_count, 1);
  EXPECT_EQ(nodes[1].bolt, tree->branches[0]);
  for (int i = 0; i < count; i++) {
    EXPECT_TRUE(std::isfinite(nodes[i].start_ratio));
    EXPECT_GE(nodes[i].start_ratio, 0.0f);
    EXPECT_LE(nodes[i].start_ratio, 1.0f);
  }
  free_bolt_tree(tree);
}

TEST_F(LightningTest, NodeOnItsParentKeepsAFiniteStartRatio) {
  std::vector<bolt_node> nodes(6, bolt_node{});
  // Two leaves on top of each other join into a parent at their position.
  nodes[0].x = 10, nodes[0].y = 0, nodes[0].weight = 100;
  nodes[1].x = 10, nodes[1].y = 0, nodes[1].weight = 100;
  const int count = build_bolt_node_tree(nodes.data(), 2);
  nodes[2].x = 10;  // the parent lies on its children
  zap_branchiness = 1.0f;
  bolt *tree = make_empty_bolt();
  const vector_3d source{10, 0, 1};
  total_points = 0;
  make_bolts_from_node_array(nodes.data(), count, tree, &source);
  for (int i = 0; i < count; i++) EXPECT_TRUE(std::isfinite(nodes[i].start_ratio)) << i;
  free_bolt_tree(tree);
}

TEST_F(LightningTest, EmptyNodeArray) {
  zap_branchiness = 0.5f;
  bolt *tree = make_empty_bolt();
  const vector_3d source{0, 0, 1};
  make_bolts_from_node_array(nullptr, 0, tree, &source);
  EXPECT_FLOAT_EQ(zap_branchiness_per_length, 0.5f / 0.01f);
  EXPECT_EQ(tree->branch_count, 0);
  free_bolt_tree(tree);
}

}  // namespace
