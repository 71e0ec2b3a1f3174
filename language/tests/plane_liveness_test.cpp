// The plane-liveness check (plane_liveness.h) over every compiled fixture of
// the language's tests, and its own test: placements broken by hand are
// found, sound ones pass.
#include "plane_liveness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::compile_text;
using passtest::find_node;
using passtest::node_index;

// The definitions the loading, driver and effect-loading tests compile,
// beside the compile passes' forty fixtures.
const char *other_definitions() {
  return R"(
(def_effect A (Source) amount = 0.5 dest = (+ Source amount))
(def_effect B (Source Back) dest = (+ Source Back))
(def_effect First (Source Mask) (mask_color combines_2_inputs) dest = (+ Source Mask))
(def_effect Second (Source) (luma_alpha_ok) dest = (+ Source 1))
(def_effect Third (Source Back Mask) (mask_rgba) dest = (+ Source Back))
(def_effect Blurred (Source) dest = (blur Source 3))
(def_effect Recompiled (Source) p = 0.5 b = (blur (+ Source p) 3) dest = (+ b (blur b 2)))
(define NoCustom dest = 0)
(define Two_Words (Source) dest = (+ Source 1))
(def_effect MyGlow (Source Mask) (rgba_ok) amount = 0.5 dest = (+ Source Mask))
(def_effect Radius_Image (Source) dest = (blur Source (grey (blur Source 1))))
(def_effect Radius_Shared (Source) r = (grey (blur Source 1)) dest = (+ (blur Source r) (blur r 2)))
(def_effect Kept_Pair (Source) p = 0.5 c1 = (z_blur (v3 (noise p) 0 0) 2) c2 = (z_blur (v3 (noise p) 1 0) 3) dest = (+ (+ Source c1) c2))
(def_effect Wide_Kept (Source) p = 0.5 w = (wide (v3 (noise p) 0 0)) c = (blur (noise p) 2) dest = (+ (+ Source w) c))
(def_effect Nested_Ifs (Source) p = 0.5 q = 0.25 dest = (if+ p (if+ q (blur Source 1) (z_blur Source 2)) (blur (blur Source 3) 4)))
)";
}

class PlaneLivenessTest : public passtest::PassesTest {};

TEST_F(PlaneLivenessTest, EveryCompiledFixtureIsSound) {
  vztest::ErrorCapture errors;  // the fixtures' expected warnings
  for (int elnum : {3, 4}) {
    globals_or_defaults()->var_elnums[VAR_IMAGE1] = (uint8_t)elnum;
    globals_or_defaults()->var_elnums[VAR_IMAGE2] = (uint8_t)elnum;
    globals_or_defaults()->var_elnums[VAR_IMAGE3] = (uint8_t)elnum;
    for (const char *text : {passtest::fixture_text(), other_definitions()}) {
      auto all = passtest::compile_all(text);
      ASSERT_GE(all.size(), 15u);
      for (size_t i = 0; i < all.size(); i++) {
        ASSERT_TRUE(all[i]) << "definition " << i << " elnum " << elnum;
        EXPECT_EQ(liveness::check_planes(all[i].get()), std::vector<std::string>{})
            << all[i]->name << " elnum " << elnum;
      }
    }
  }
}

std::string id(const genotype *g, const char *name) {
  return std::string(name) + "#" + std::to_string(node_index(g, find_node(g, name)));
}

TEST_F(PlaneLivenessTest, APlaneOverwrittenBeforeTheLinePassReadsItIsFound) {
  auto g = compile_text("(def_effect T (Source) a = (blur Source 1) b = (blur Source 2) dest = (+ a b))");
  ASSERT_TRUE(g);
  node *b = find_node(g.get(), "b");
  ASSERT_EQ(b->image_index, 3);
  b->image_index = 2;  // its first plane is a's last
  EXPECT_EQ(liveness::check_planes(g.get()),
            std::vector<std::string>{id(g.get(), "b") + " writes over " + id(g.get(), "a") +
                                     " before its last read"});
}

TEST_F(PlaneLivenessTest, InPlaceOnlyThroughTheImageArgument) {
  // The outer blur reads the inner one through its image argument: writing
  // over it is sound. Reading it through the radius is not.
  auto chain = compile_text("(def_effect T (Source) i = (blur Source 1) dest = (blur i 2))");
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->nodes[0].image_index, find_node(chain.get(), "i")->image_index);
  EXPECT_EQ(liveness::check_planes(chain.get()), std::vector<std::string>{});

  auto radius = compile_text(
      "(def_effect T (Source) i = (blur Source 1) r = (grey i) dest = (blur Source r))");
  ASSERT_TRUE(radius);
  EXPECT_EQ(liveness::check_planes(radius.get()), std::vector<std::string>{});
  node *i = find_node(radius.get(), "i");
  radius->nodes[0].image_index = i->image_index;
  EXPECT_EQ(liveness::check_planes(radius.get()),
            std::vector<std::string>{"_blur#0 writes over " + id(radius.get(), "i") +
                                     " before its last read"});
}

TEST_F(PlaneLivenessTest, PreservedNodesMustNotWriteOverEachOther) {
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 c1 = (blur (noise p) 1) c2 = (blur (noise p) 2) "
      "dest = (+ (+ Source c1) c2))");
  ASSERT_TRUE(g);
  node *c1 = find_node(g.get(), "c1"), *c2 = find_node(g.get(), "c2");
  ASSERT_TRUE(c1->preserve && c2->preserve);
  EXPECT_EQ(liveness::check_planes(g.get()), std::vector<std::string>{});
  // c1 gets scratch planes reaching into c2's result.
  c1->image_count = (int8_t)(c2->image_index - c1->image_index + 1);
  std::vector<std::string> found = liveness::check_planes(g.get());
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "preserved " + id(g.get(), "c1") + " writes over preserved " + id(g.get(), "c2"));
}

TEST_F(PlaneLivenessTest, OneBranchIfsMayShareButBothBranchesMayNot) {
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 a = (blur Source 1) b = (blur Source 2) dest = (if+ p a b))");
  ASSERT_TRUE(g);
  node *a = find_node(g.get(), "a"), *b = find_node(g.get(), "b");
  ASSERT_EQ(a->image_index, b->image_index);  // only one of them runs
  EXPECT_EQ(liveness::check_planes(g.get()), std::vector<std::string>{});

  // A vector condition may pick per component: both branches run, and the
  // check holds them apart.
  auto h = compile_text(
      "(def_effect T (Source) a = (blur Source 1) b = (blur Source 2) dest = (if+ [1 0 1] a b))");
  ASSERT_TRUE(h);
  EXPECT_EQ(liveness::check_planes(h.get()), std::vector<std::string>{});
  find_node(h.get(), "b")->image_index = find_node(h.get(), "a")->image_index;
  EXPECT_EQ(liveness::check_planes(h.get()),
            std::vector<std::string>{id(h.get(), "b") + " writes over " + id(h.get(), "a") +
                                     " before its last read"});
}

// A branch of a one-branch `if` that is also read outside the `if` runs in
// every render, so it cannot share its planes with the other branch. The
// placement shares them today (see the report to the temp-index owner);
// enable once it keeps them apart.
TEST_F(PlaneLivenessTest, ABranchAlsoReadOutsideItsIfKeepsItsPlanes) {
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 a = (blur Source 1) b = (blur Source 2) "
      "dest = (+ (if+ p a b) (+ a b)))");
  ASSERT_TRUE(g);
  EXPECT_EQ(liveness::check_planes(g.get()), std::vector<std::string>{});
}

TEST_F(PlaneLivenessTest, PlanesOutsideThePools) {
  auto g = compile_text("(def_effect T (Source) dest = (+ Source (blur Source 1)))");
  ASSERT_TRUE(g);
  node *blur = &g->nodes[0];
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].image_count > 0) blur = &g->nodes[i];
  std::string name = std::string(blur->name) + "#" + std::to_string(node_index(g.get(), blur));
  blur->image_index = 98;
  EXPECT_EQ(liveness::check_planes(g.get()), std::vector<std::string>{name + " lies outside its pool"});
  blur->image_index = 1;
  EXPECT_EQ(liveness::check_planes(g.get()),
            std::vector<std::string>{name + " lies beyond the genotype's plane count"});
}

}  // namespace
