// Temp image index assignment: in-place results over the image argument,
// mipmapped functions that may not reuse it, the branches of one-branch ifs
// sharing planes, shared nodes in the preserved pool, scratch planes, the
// pool limits, and the plane-liveness check over the fixture definitions.
#include "language/temp_index.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::compile_text;
using passtest::find_node;
using passtest::plane_liveness_violations;
using vztest::ErrorCapture;

class TempIndexTest : public passtest::PassesTest {
};

struct PlaceCase {
  const char *body;       // assignments after "(def_effect T (Source) "
  int max_image_index;
  int max_shared_image_index;
  // Nodes and where they must be: name, image_index, preserve.
  std::vector<std::tuple<const char *, int, int>> nodes;
};

TEST_F(TempIndexTest, Placement) {
  const PlaceCase cases[] = {
      // The outer blur writes over its argument's planes.
      {"a = (blur Source 5) dest = (blur a 3)", 3, 0, {{"a", 0, 0}, {"_blur", 0, 0}}},
      // A mipmapped function may not.
      {"a = (mip_blur Source 5) dest = (mip_blur a 3)", 6, 0, {{"a", 0, 0}, {"_mip_blur", 3, 0}}},
      // The first shared node goes to the preserved pool; the ordinary count ignores it.
      {"p = 0.5 c = (blur (noise p) 3) dest = (+ Source c)", 0, 1, {{"c", 0, 1}}},
      // Both branches of a one-branch if start at the same index.
      {"p = 0.5 a = (blur Source 5) b = (blur Source 9) dest = (if+ p a b)", 3, 0,
       {{"a", 0, 0}, {"b", 0, 0}}},
      // A node with 4 planes and 3 elements: the next node starts 3 planes after it.
      {"a = (halo Source 5) b = (blur Source 3) dest = (+ a b)", 6, 0, {{"a", 0, 0}, {"b", 3, 0}}},
  };
  for (const PlaceCase &c : cases) {
    std::string text = std::string("(def_effect T (Source) ") + c.body + ")";
    auto g = compile_text(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(g->max_image_index, c.max_image_index) << text;
    EXPECT_EQ(g->max_shared_image_index, c.max_shared_image_index) << text;
    for (auto &[name, index, preserve] : c.nodes) {
      const node *n = find_node(g.get(), name);
      ASSERT_TRUE(n) << text << " " << name;
      EXPECT_EQ(n->image_index, index) << text << " " << name;
      EXPECT_EQ(n->preserve, preserve) << text << " " << name;
    }
    EXPECT_EQ(plane_liveness_violations(g.get()), std::vector<std::string>{}) << text;
  }
}

TEST_F(TempIndexTest, ScratchPlanesAreReusedButCounted) {
  globals_or_defaults()->var_elnums[VAR_IMAGE1] = 4;
  auto g = compile_text("(def_effect T (Source) a = (halo Source 5) b = (blur Source 3) dest = (+ a b))");
  ASSERT_TRUE(g);
  const node *a = find_node(g.get(), "a"), *b = find_node(g.get(), "b");
  EXPECT_EQ(a->image_count, 5);
  EXPECT_EQ(a->image_index, 0);
  EXPECT_EQ(a->next_image_index, 4);
  EXPECT_EQ(b->image_index, 4);
  EXPECT_EQ(g->max_image_index, 8);
  EXPECT_EQ(get_genotype_total_image_count(g.get()), 8 + 1);
  EXPECT_EQ(plane_liveness_violations(g.get()), std::vector<std::string>{});
}

TEST_F(TempIndexTest, BothBranchesRunWhenTheConditionDiffersPerComponent) {
  // A three-element constant condition may select per component: both
  // branches are evaluated, so they may not share planes.
  auto g = compile_text(
      "(def_effect T (Source) a = (blur Source 5) b = (blur Source 9) dest = (if+ [1 0 1] a b))");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->nodes[0].if_kind, 2);
  EXPECT_EQ(find_node(g.get(), "a")->image_index, 0);
  EXPECT_EQ(find_node(g.get(), "b")->image_index, 3);
  EXPECT_EQ(g->max_image_index, 6);
  EXPECT_EQ(plane_liveness_violations(g.get()), std::vector<std::string>{});
}

TEST_F(TempIndexTest, AnIfWithItsOwnPlanesEvaluatesBothBranches) {
  ErrorCapture errors;
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 a = (blur Source 5) b = (blur Source 9) i = (if+ p a b) "
      "dest = (+ (blur i 3) (blur i 7)))");
  ASSERT_TRUE(g);
  const node *i = find_node(g.get(), "i");
  EXPECT_EQ(i->if_kind, 2);
  EXPECT_EQ(i->image_count, 3);
  EXPECT_TRUE(errors.has(7, "*** WARNING T if+ p has cache images, use (copy (if+...)) instead. \n"));
  EXPECT_NE(find_node(g.get(), "a")->image_index, find_node(g.get(), "b")->image_index);
  EXPECT_EQ(plane_liveness_violations(g.get()), std::vector<std::string>{});
}

TEST_F(TempIndexTest, PreservedNodesKeepTheirScratchPlanes) {
  // c1 is re-evaluated while c2's kept result must survive: c1's scratch
  // planes may not lie under c2's.
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 c1 = (z_blur (v3 (noise p) 0 0) 2) "
      "c2 = (blur (v3 (noise p) 1 0) 3) dest = (+ (+ Source c1) c2))");
  ASSERT_TRUE(g);
  const node *c1 = find_node(g.get(), "c1"), *c2 = find_node(g.get(), "c2");
  ASSERT_EQ(c1->preserve, 1);
  ASSERT_EQ(c2->preserve, 1);
  EXPECT_EQ(c1->image_index, 0);
  EXPECT_EQ(c1->image_count, 10);
  EXPECT_EQ(c2->image_index, 10);
  EXPECT_EQ(g->max_shared_image_index, 13);
  EXPECT_EQ(assign_genotype_image_indices(g.get()), 13);
  EXPECT_EQ(get_genotype_total_image_count(g.get()), 0 + 13 + 1);
  EXPECT_EQ(plane_liveness_violations(g.get()), std::vector<std::string>{});
}

std::string chain_of_blurs(int n) {
  std::string text = "(def_effect T (Source) dest = ";
  for (int k = 1; k < n; k++) text += "(+ (blur Source " + std::to_string(k) + ") ";
  text += "(blur Source " + std::to_string(n) + ")" + std::string(n - 1, ')') + ")";
  return text;
}

TEST_F(TempIndexTest, OrdinaryPoolLimit) {
  {
    auto g = compile_text(chain_of_blurs(33));  // 33 live results of 3 planes: 99
    ASSERT_TRUE(g);
    EXPECT_EQ(g->max_image_index, 99);
  }
  ErrorCapture errors;
  auto g = compile_text(chain_of_blurs(34));
  EXPECT_FALSE(g);
  EXPECT_TRUE(errors.has(8, "In T: the image nodes need 102 ordinary temp images, the pool holds 100."));
}

TEST_F(TempIndexTest, PreservedPoolLimit) {
  auto text = [](int n) {
    std::string t = "(def_effect T (Source) p = 0.5 s0 = Source ";
    for (int k = 1; k <= n; k++) {
      std::string ks = std::to_string(k);
      t += "c" + ks + " = (blur (v3 (noise p) " + ks + " 0) 2) s" + ks + " = (+ s" +
           std::to_string(k - 1) + " c" + ks + ") ";
    }
    return t + "dest = s" + std::to_string(n) + ")";
  };
  {
    auto g = compile_text(text(6));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->max_shared_image_index, 18);
  }
  ErrorCapture errors;
  auto g = compile_text(text(7));
  EXPECT_FALSE(g);
  EXPECT_TRUE(errors.has(8, "In T: the image nodes need 21 preserved temp images, the pool holds 20."));
}

TEST_F(TempIndexTest, RecountWithoutReferencesKeepsTheReferenceCounts) {
  auto g = compile_text("(def_effect T (Source) v = (+ Source 1) dest = (+ (blur v 5) (blur v 9)))");
  ASSERT_TRUE(g);
  node *v = find_node(g.get(), "v");
  ASSERT_EQ(v->refcount, 2);
  v->refcount = 3;
  EXPECT_EQ(set_genotype_image_counts_and_indices(g.get(), 0), 0);
  EXPECT_EQ(v->refcount, 3);
  EXPECT_EQ(set_genotype_image_counts_and_indices(g.get(), 1), 0);
  EXPECT_EQ(v->refcount, 2);
}

TEST_F(TempIndexTest, EveryFixturePassesThePlaneLivenessCheck) {
  for (int elnum : {3, 4}) {
    globals_or_defaults()->var_elnums[VAR_IMAGE1] = (uint8_t)elnum;
    globals_or_defaults()->var_elnums[VAR_IMAGE2] = (uint8_t)elnum;
    auto all = passtest::compile_all(passtest::fixture_text());
    ASSERT_EQ(all.size(), 40u);
    for (size_t i = 0; i < all.size(); i++) {
      ASSERT_TRUE(all[i]) << "definition " << i;
      EXPECT_EQ(plane_liveness_violations(all[i].get()), std::vector<std::string>{})
          << all[i]->name << " elnum " << elnum;
    }
  }
}

TEST_F(TempIndexTest, TheLivenessCheckFindsOverlaps) {
  auto g = compile_text("(def_effect T (Source) a = (blur Source 1) b = (blur Source 2) dest = (+ a b))");
  ASSERT_TRUE(g);
  node *a = find_node(g.get(), "a"), *b = find_node(g.get(), "b");
  ASSERT_EQ(b->image_index, 3);
  b->image_index = 1;  // over a, which the line pass still reads
  EXPECT_EQ(plane_liveness_violations(g.get()),
            std::vector<std::string>{"b#" + std::to_string(passtest::node_index(g.get(), b)) +
                                     " overwrites a#" +
                                     std::to_string(passtest::node_index(g.get(), a)) +
                                     " before its last read"});

  // The two branches of a per-component if, placed as if one branch ran.
  auto h = compile_text(
      "(def_effect T (Source) a = (blur Source 5) b = (blur Source 9) dest = (if+ [1 0 1] a b))");
  ASSERT_TRUE(h);
  find_node(h.get(), "b")->image_index = 0;
  EXPECT_EQ(plane_liveness_violations(h.get()).size(), 1u);

  // Preserved planes that overlap.
  auto s = compile_text(
      "(def_effect T (Source) p = 0.5 c1 = (z_blur (v3 (noise p) 0 0) 2) "
      "c2 = (blur (v3 (noise p) 1 0) 3) dest = (+ (+ Source c1) c2))");
  ASSERT_TRUE(s);
  find_node(s.get(), "c2")->image_index = 3;
  EXPECT_EQ(plane_liveness_violations(s.get()).size(), 1u);
}

}  // namespace
