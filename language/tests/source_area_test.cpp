// Source-area and skip-pixel analysis: which function nodes may be
// evaluated over the crop rectangle only, and whether the inputs are read
// beyond the output region or by image nodes at all.
#include "language/source_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::compile_text;
using passtest::find_node;

class SourceAreaTest : public passtest::PassesTest {
};

bool skips(const node *n) { return (n->flags & NODE_ENABLE_SKIP_PIXELS_P) != 0; }

struct Case {
  const char *body;          // assignments after "(def_effect T (Source) "
  const char *skipping;      // nodes that keep the flag, blank separated
  const char *not_skipping;  // nodes that lose it
  bool more_area;            // GENOTYPE_MORE_SOURCE_AREA_NEEDED_P
  int inputs_more;           // get_genotype_inputs_more_source_area_needed_p
  int full_inputs;           // get_genotype_full_inputs_needed_for_image_pass_p
};

std::vector<std::string> words(const char *s) {
  std::vector<std::string> out;
  std::string w;
  for (const char *p = s;; p++) {
    if (*p == ' ' || *p == '\0') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  return out;
}

TEST_F(SourceAreaTest, SkipFlagsAndQueries) {
  const Case cases[] = {
      {"a = (+ Source 0.5) dest = (copy a)", "_copy a", "", false, 0, 0},
      // The blur reads beyond its region: the addition below it loses the flag.
      {"a = (+ Source 0.5) dest = (blur a 5)", "_blur", "a", true, 1, 1},
      // A blur of a constant expression: no input below it.
      {"a = (+ 0.5 0.25) dest = (+ Source (blur a 5))", "_+", "", true, 0, 0},
      // A preserved root that does not vary loses the flag, and so does
      // everything below it.
      {"p = 0.5 a = (noise p) dest = (blur a 3)", "", "_blur a", true, 0, 0},
      // An image node over a ramp made from parameters does not read the inputs.
      {"p = 0.5 r = (v3 x y p) b = (blur r 3) dest = (+ Source b)", "_+", "b r", true, 0, 0},
      // Reached along two paths: kept only when every path allows it.
      {"v = (+ Source 1) dest = (+ v (blur v 3))", "_+ _blur", "v", true, 1, 1},
      // A steady shared node under a varying root must be complete.
      {"p = 0.5 c = (copy (noise p)) dest = (+ Source c)", "_+", "c", false, 0, 0},
  };
  for (const Case &c : cases) {
    std::string text = std::string("(def_effect T (Source) ") + c.body + ")";
    auto g = compile_text(text);
    ASSERT_TRUE(g) << text;
    for (const std::string &n : words(c.skipping)) {
      ASSERT_TRUE(find_node(g.get(), n)) << text << " " << n;
      EXPECT_TRUE(skips(find_node(g.get(), n))) << text << " " << n;
    }
    for (const std::string &n : words(c.not_skipping)) {
      ASSERT_TRUE(find_node(g.get(), n)) << text << " " << n;
      EXPECT_FALSE(skips(find_node(g.get(), n))) << text << " " << n;
    }
    EXPECT_EQ((g->flags & GENOTYPE_MORE_SOURCE_AREA_NEEDED_P) != 0, c.more_area) << text;
    EXPECT_EQ(get_genotype_inputs_more_source_area_needed_p(g.get()), c.inputs_more) << text;
    EXPECT_EQ((g->more_flags & MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P) != 0, c.inputs_more == 1)
        << text;
    EXPECT_EQ(get_genotype_full_inputs_needed_for_image_pass_p(g.get()), c.full_inputs) << text;
  }
}

TEST_F(SourceAreaTest, TheGenotypeFlagIsNeverCleared) {
  auto g = compile_text("(def_effect T (Source) dest = (+ Source 0.5))");
  ASSERT_TRUE(g);
  g->flags |= GENOTYPE_MORE_SOURCE_AREA_NEEDED_P;
  set_genotype_more_source_area_needed_p(g.get());
  EXPECT_TRUE(g->flags & GENOTYPE_MORE_SOURCE_AREA_NEEDED_P);
}

TEST_F(SourceAreaTest, SourceBelowANode) {
  auto g = compile_text("(def_effect T (Source) a = (+ x 1) b = (+ a Source) dest = (+ b a))");
  ASSERT_TRUE(g);
  EXPECT_EQ(does_node_tree_contain_source_input_p(&g->nodes[0]), 1);
  EXPECT_EQ(does_node_tree_contain_source_input_p(find_node(g.get(), "b")), 1);
  EXPECT_EQ(does_node_tree_contain_source_input_p(find_node(g.get(), "a")), 0);
  EXPECT_EQ(does_node_tree_contain_source_input_p(find_node(g.get(), "_image")), 0);  // not itself
}

TEST_F(SourceAreaTest, TheRecursiveStepHonoursEnable) {
  auto g = compile_text("(def_effect T (Source) a = (+ Source 1) b = (copy a) dest = (+ b 1))");
  ASSERT_TRUE(g);
  node *a = find_node(g.get(), "a"), *b = find_node(g.get(), "b");
  set_node_tree_enable_skip_pixels_p(b, 1);
  EXPECT_TRUE(skips(b) && skips(a));
  set_node_tree_enable_skip_pixels_p(b, 0);
  EXPECT_FALSE(skips(b) || skips(a));
  b->flags |= NODE_ENABLE_SKIP_PIXELS_P;
  set_node_tree_enable_skip_pixels_p(b, 1);  // a, already clear, is not visited again
  EXPECT_TRUE(skips(b));
  EXPECT_FALSE(skips(a));
}

TEST_F(SourceAreaTest, SharedSubtreesAreWalkedInLinearTime) {
  // 40 levels of (+ a a) under a blur: exponential walks would not end.
  std::string text = "(def_effect T (Source) a0 = (+ Source 1) ";
  for (int k = 1; k <= 40; k++)
    text += "a" + std::to_string(k) + " = (+ a" + std::to_string(k - 1) + " a" +
            std::to_string(k - 1) + ") ";
  text += "dest = (+ a40 (blur a40 3)))";
  auto g = compile_text(text);
  ASSERT_TRUE(g);
  for (int k = 0; k <= 40; k++) EXPECT_FALSE(skips(find_node(g.get(), "a" + std::to_string(k)))) << k;
  EXPECT_EQ(get_genotype_inputs_more_source_area_needed_p(g.get()), 1);
  EXPECT_EQ(does_node_tree_contain_source_input_p(&g->nodes[0]), 1);
}

}  // namespace
