// Image counts of image-function nodes and the reference count per pass:
// reads within one pass count once, reads by two passes make a node shared,
// the branches of a numbered if are alternatives, and steady nodes under
// varying ones are kept between renders.
#include "language/image_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using passtest::find_node;
using vztest::ErrorCapture;

class ImageNodesTest : public passtest::PassesTest {
};

struct RefCase {
  const char *body;     // assignments after the input list
  const char *node;     // the node looked at
  int refcount;
  int image_count;
  int preserve;
};

TEST_F(ImageNodesTest, ReferenceCountsPerPass) {
  const RefCase cases[] = {
      // Two reads from the line pass are one pass.
      {"v = (+ Source 1) dest = (+ v v)", "v", 1, 0, 0},
      // Read by the passes of two image nodes: shared, one plane per element.
      {"v = (+ Source 1) dest = (+ (blur v 5) (blur v 9))", "v", 2, 3, 1},
      // The else branch of a numbered if is an alternative to its then branch.
      {"p = 0.5 v = (+ Source 1) dest = (if+ p (blur v 5) (blur v 9))", "v", 1, 0, 0},
      // Without a constant condition both branches run: two passes.
      {"v = (+ Source 1) dest = (if+ (grey Source) (blur v 5) (blur v 9))", "v", 2, 3, 1},
      // An image node and its argument pass.
      {"dest = (blur (+ Source 1) 5)", "_blur", 1, 3, 0},
      // A steady argument of a varying node is kept between renders.
      {"p = 0.5 c = (blur (noise p) 3) dest = (+ Source c)", "c", 2, 1, 1},
      // A root that neither is constant nor varies is kept.
      {"p = 0.5 dest = (blur (noise p) 3)", "_blur", 2, 1, 1},
      // A varying root keeps its steady function arguments, not the varying ones.
      {"p = 0.5 dest = (+ (frame_time) (noise p))", "_noise", 2, 1, 1},
      // frame_time has no value arguments: constant, so no pass counts it.
      {"p = 0.5 dest = (+ (frame_time) (noise p))", "_frame_time", 0, 0, 0},
  };
  for (const RefCase &c : cases) {
    std::string text = std::string("(def_effect T (Source) ") + c.body + ")";
    auto g = compile_text(text);
    ASSERT_TRUE(g) << text;
    const node *n = find_node(g.get(), c.node);
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(n->refcount, c.refcount) << text;
    EXPECT_EQ(n->image_count, c.image_count) << text;
    EXPECT_EQ(n->preserve, c.preserve) << text;
  }
}

TEST_F(ImageNodesTest, ImageCountsOfImageFunctions) {
  struct Case {
    int source_elnum;
    const char *expr;
    int image_count;
  } cases[] = {
      {3, "(blur Source 5)", 3},
      {4, "(blur Source 5)", 4},
      {3, "(z_blur Source 5)", 10},  // 2 per element and 4 more
      {4, "(z_blur Source 5)", 12},
      {3, "(wide Source)", 10},
      {3, "(blur 0.5 5)", 0},  // constant: folded, no planes
  };
  for (const Case &c : cases) {
    globals_or_defaults()->var_elnums[VAR_IMAGE1] = (uint8_t)c.source_elnum;
    auto g = compile_text(std::string("(def_effect T (Source) dest = ") + c.expr + ")");
    ASSERT_TRUE(g) << c.expr;
    EXPECT_EQ(g->nodes[0].image_count, c.image_count) << c.expr << " " << c.source_elnum;
  }
}

TEST_F(ImageNodesTest, LeastImageCount) {
  auto g = compile_text("(def_effect T (Source) dest = (blur (grey Source) 5))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  EXPECT_EQ(root->image_count, 1);
  root->fun_info->min_images = 5;
  set_node_image_count(root);
  EXPECT_EQ(root->image_count, 5);
  root->flags |= NODE_CONSTANT_P;
  set_node_image_count(root);
  EXPECT_EQ(root->image_count, 0);
}

TEST_F(ImageNodesTest, MoreThanTwelvePlanesAborts) {
  globals_or_defaults()->var_elnums[VAR_IMAGE1] = 4;
  ErrorCapture errors;
  EXPECT_EQ(abort_code([] { compile_text("(def_effect T (Source) dest = (wide Source))"); }), 1);
  EXPECT_TRUE(errors.has(8, "_wide has image_count 13 > MAX_NODE_IMAGE_COUNT 12"));
}

TEST_F(ImageNodesTest, LeavingIfBranchesCountsNodesOutsideTheMask) {
  auto g = compile_text("(def_effect T (Source) a = (+ Source 1) dest = (copy a))");
  ASSERT_TRUE(g);
  node *a = find_node(g.get(), "a");
  a->refcount = 1;
  a->if_mask = 0x4;
  reset_node_tree_left_if_branches(a, 0x1, 1);  // not in the branch: one more reader
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(a->if_mask, 0x4);
  reset_node_tree_left_if_branches(a, 0x4, 0);  // in it: moved out, not counted
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(a->if_mask, 0);
}

TEST_F(ImageNodesTest, ReferenceCountStopsAtItsLargestValue) {
  auto g = compile_text("(def_effect T (Source) dest = (blur (+ Source 1) 5))");
  ASSERT_TRUE(g);
  node *v = find_node(g.get(), "_+");
  ASSERT_TRUE(v);
  v->refcount = 127;
  v->visited = 5;
  v->if_mask = 0;
  set_node_tree_image_node_refs(v, 6);
  EXPECT_EQ(v->refcount, 127);
}

}  // namespace
