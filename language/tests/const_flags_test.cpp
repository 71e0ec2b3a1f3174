// Constant flags with the numbering of `if` nodes whose condition is
// constant, time-variation flags at compile time and per render, and the
// invalidation of cached images under nodes that start to vary.
#include "language/const_flags.h"

#include <gtest/gtest.h>

#include <string>

#include "language/param.h"
#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::compile_text;
using passtest::find_node;
using vztest::ErrorCapture;

// Compiles one-line effect definitions and checks the flag bits and `if` numbers that the passes
// leave on the nodes. Node 0 is the root, the expression bound to `dest`, and named bindings are
// looked up by name. Most tests compile, alter one input of a pass (a change bit, a parameter
// value, a reference count or a flag), run that pass again and read the bits. The last argument of
// set_genotype_time_vary_flags chooses compile time (1) or render time (0), and the two modes
// treat changed parameters differently.
class ConstFlagsTest : public passtest::PassesTest {
};

bool flag(const node *n, uint8_t bit) { return (n->flags & bit) != 0; }

// Marks the nodes of all types, inputs included, so that a bit found clear after a pass was
// cleared by that pass and was not simply unset before it.
void set_all_images_valid(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags |= NODE_IMAGES_VALID;
}

// param_index counts from 1 and 0 means that the node has no parameter, hence the subtraction:
// index 1 is params[0]. An unknown name or a node without a parameter gives null.
Param *param_of(const genotype *g, const char *name) {
  node *n = find_node(g, name);
  return n && n->param_index > 0 ? g->params[n->param_index - 1] : nullptr;
}

TEST_F(ConstFlagsTest, ConstantNodes) {
  struct Case {
    const char *expr;
    bool constant;
  } cases[] = {
      {"(+ 1 2)", true},
      {"(+ x 1)", false},        // an input node is never constant
      {"(noise 1)", false},      // never_constant_p, even with constant arguments
      {"(+ Output 1)", true},    // an output reference counts as constant
      {"(frame_time)", true},    // no value arguments
      {"(+ (+ 1 2) (+ 3 x))", false},
  };
  for (const Case &c : cases) {
    auto g = compile_text(std::string("(def_effect T (Source) dest = ") + c.expr + ")");
    ASSERT_TRUE(g) << c.expr;
    const node *root = &g->nodes[0];
    EXPECT_EQ(flag(root, NODE_CONSTANT_P), c.constant) << c.expr;
    // Straight after compilation the render-time flag and its compile-time copy agree; they can
    // part only when the flag is computed again later.
    EXPECT_EQ(flag(root, NODE_COMPILE_CONSTANT_P), c.constant) << c.expr;
  }
}

TEST_F(ConstFlagsTest, RenderTimeConstantFlagLeavesTheCompileTimeCopy) {
  auto g = compile_text("(def_effect T (Source) dest = (+ 1 2))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  // Only the argument's render-time bit is cleared, and the root alone is recomputed from it. The
  // cast brings the complement, which is an int, back to the width of the flags.
  root->args[0]->flags &= (uint8_t)~NODE_CONSTANT_P;
  set_node_constant_flag(root);
  EXPECT_FALSE(flag(root, NODE_CONSTANT_P));
  EXPECT_TRUE(flag(root, NODE_COMPILE_CONSTANT_P));
}

TEST_F(ConstFlagsTest, NumberedIfNodes) {
  struct Case {
    const char *expr;
    // In these cases 2 belongs to the form with one operand before its two branches and 3 to the
    // form with two operands; -1 marks an ordinary node.
    int if_kind;
  } cases[] = {
      {"(if+ p (+ Source 1) (+ Source 2))", 2},
      {"(if> p q (+ Source 1) Source)", 3},
      {"(if_eq p q (+ Source 1) Source)", 3},
      {"(if> (grey Source) q (+ Source 1) Source)", -1},  // first operand not constant
      {"(if+ (grey Source) Source Source)", -1},
      {"(if_has_alpha [1 1 1] (+ Source 1) Source)", -1},  // begins with "if", no match
      {"(if+_coerce p (+ Source 1) Source)", -1},          // the names match exactly
      {"(if+ p [1 0 0] [0 1 0])", -1},                     // constant itself
  };
  for (const Case &c : cases) {
    // p and q are parameters, so a condition on them is the same over the whole image, while (grey
    // Source) differs from pixel to pixel.
    auto g = compile_text(std::string("(def_effect T (Source) p = 0.5 q = 0.25 dest = ") + c.expr +
                          ")");
    ASSERT_TRUE(g) << c.expr;
    EXPECT_EQ(g->nodes[0].if_kind, c.if_kind) << c.expr;
    // An ordinary node's index is left unchecked. In the other cases the root is the first
    // numbered node, so its index is 0.
    if (c.if_kind >= 0) {
      EXPECT_EQ(g->nodes[0].if_index, 0) << c.expr;
    }
  }
}

TEST_F(ConstFlagsTest, TheTwentyFirstNumberedIfIsReportedAndStaysOrdinary) {
  std::string text = "(def_effect Many_Ifs (Source) p = 0.5 ";
  for (int k = 1; k <= 21; k++)
    text += "i" + std::to_string(k) + " = (if+ p (+ Source " + std::to_string(k) + ") Source) ";
  text += "dest = ";
  // Nests the sums as (+ i1 (+ i2 ... (+ i20 i21))), so that all 21 nodes are reachable from the
  // root. The loop opens 20 parentheses, which the next line closes, together with the one of
  // def_effect.
  for (int k = 1; k < 21; k++) text += "(+ i" + std::to_string(k) + " ";
  text += "i21" + std::string(20, ')') + ")";
  ErrorCapture errors;
  auto g = compile_text(text);
  ASSERT_TRUE(g);
  // The underscore in Many_Ifs is printed as a space.
  EXPECT_TRUE(errors.has(7, "Many Ifs has 20 'if' funs, expected < 20. \n"));
  int numbered = 0, ordinary = 0, seen = 0;
  for (int k = 1; k <= 21; k++) {
    node *n = find_node(g.get(), "i" + std::to_string(k));
    ASSERT_TRUE(n);
    if (n->if_kind == 2) {
      numbered++;
      // Collects the indices as bits. A duplicate would leave a gap: 20 numbered nodes fill bits 0
      // to 19 only when their indices all differ. The test does not fix which of the 21 nodes
      // stays ordinary.
      seen |= 1 << n->if_index;
    } else {
      EXPECT_EQ(n->if_kind, -1);
      ordinary++;
    }
  }
  EXPECT_EQ(numbered, 20);
  EXPECT_EQ(ordinary, 1);
  EXPECT_EQ(seen, (1 << 20) - 1);  // indices 0 to 19, each once
}

TEST_F(ConstFlagsTest, InputsVaryByTheirChangeBits) {
  auto g = compile_text("(def_effect T (Source) a = (+ x 1) dest = (+ Source a))");
  ASSERT_TRUE(g);
  node *a = find_node(g.get(), "a");
  // `a` depends on x alone, which does not vary at compile time; the root also reads the image,
  // which does.
  EXPECT_FALSE(flag(a, NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIED_P));

  // The value 2 has bit 0 clear, so the image counts as unchanged, while 1 marks x as changed. The
  // roles are thus swapped from compile time, and the root now varies through `a`.
  globals_or_defaults()->var_changes[VAR_IMAGE1] = 2;  // only bit 0 counts
  globals_or_defaults()->var_changes[VAR_X] = 1;
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_TRUE(flag(a, NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIES_P));
  EXPECT_FALSE(flag(find_node(g.get(), "_image"), NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIED_P));  // the compile-time copy stays
}

// There is no image input here, so the variation can come only from the function. ConstantNodes
// finds (frame_time) constant, which shows that the constant and the time-variation flags are
// independent.
TEST_F(ConstFlagsTest, TimeVaryingFunctionsVary) {
  auto g = compile_text("(def_effect T () dest = (+ (frame_time) 1))");
  ASSERT_TRUE(g);
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(find_node(g.get(), "_frame_time"), NODE_TIME_VARIES_P));
}

TEST_F(ConstFlagsTest, ParametersVaryWithTransitionsOrAfterAChange) {
  auto g = compile_text("(def_effect T () p = 0.5 q = 0.25 dest = (+ p q))");
  ASSERT_TRUE(g);
  node *p = find_node(g.get(), "p"), *q = find_node(g.get(), "q");
  Param *pp = param_of(g.get(), "p"), *qp = param_of(g.get(), "q");
  ASSERT_TRUE(pp && qp);
  EXPECT_FALSE(flag(p, NODE_TIME_VARIES_P));
  EXPECT_FALSE(flag(&g->nodes[0], NODE_TIME_VARIES_P));

  pp->mode_flags |= 0x10;  // an automatic transition
  // Makes the previous values equal to the current ones, so that the transition is the only reason
  // left for p to vary.
  all_params_set_prev_values(g.get());
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_TRUE(flag(p, NODE_TIME_VARIES_P));
  EXPECT_FALSE(flag(q, NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(&g->nodes[0], NODE_TIME_VARIES_P));
  set_genotype_time_vary_flags(g.get(), 1);  // a transition varies at compile time too
  EXPECT_TRUE(flag(p, NODE_TIME_VARIED_P));

  // Removes bit 0x10 set above, together with 0x20, so p stops varying. The previous value of q is
  // still 0.25, which makes 0.75 a change.
  pp->mode_flags &= (uint8_t)~0x30;
  qp->values[0] = 0.75f;  // the user changed q since the last render
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_FALSE(flag(p, NODE_TIME_VARIES_P));
  EXPECT_TRUE(flag(q, NODE_TIME_VARIES_P));
  set_genotype_time_vary_flags(g.get(), 1);  // at compile time a change does not count
  EXPECT_FALSE(flag(q, NODE_TIME_VARIES_P));
  // Once 0.75 is also the previous value, the same render-time run no longer sees a change in q.
  all_params_set_prev_values(g.get());
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_FALSE(flag(q, NODE_TIME_VARIES_P));
}

// The tree is dest = b + c, where b blurs r, the noise of p, and c blurs s, the noise of q. Only p
// changes, so the root, b and r vary while c and s stay steady, yet the images of c and s are
// dropped as well.
TEST_F(ConstFlagsTest, StartingToVaryInvalidatesTheImagesBelowExceptShared) {
  auto g = compile_text(
      "(def_effect T () p = 0.5 q = 0.25 r = (noise p) s = (noise q) b = (blur r 5) c = (blur s 3) "
      "dest = (+ b c))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  node *b = find_node(g.get(), "b"), *c = find_node(g.get(), "c");
  node *r = find_node(g.get(), "r"), *s = find_node(g.get(), "s");
  ASSERT_EQ(root->refcount, 2);  // a steady root is kept
  ASSERT_EQ(c->refcount, 1);
  all_params_set_prev_values(g.get());
  param_of(g.get(), "p")->values[0] = 0.6f;

  set_all_images_valid(g.get());
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_TRUE(flag(b, NODE_TIME_VARIES_P));
  EXPECT_FALSE(flag(c, NODE_TIME_VARIES_P));
  // The root's reference count of 2 does not spare it, since it is itself a node that started to
  // vary.
  EXPECT_FALSE(flag(root, NODE_IMAGES_VALID));
  EXPECT_FALSE(flag(b, NODE_IMAGES_VALID));
  EXPECT_FALSE(flag(r, NODE_IMAGES_VALID));
  EXPECT_FALSE(flag(c, NODE_IMAGES_VALID));  // under the root, which started to vary
  EXPECT_FALSE(flag(s, NODE_IMAGES_VALID));

  // The second run clears again although b and the root already varied after the first, so
  // clearing does not wait for a fresh flip of the render-time flag.
  c->refcount = 2;  // a shared node keeps its images; the nodes below it do not
  set_all_images_valid(g.get());
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_TRUE(flag(c, NODE_IMAGES_VALID));
  EXPECT_FALSE(flag(s, NODE_IMAGES_VALID));
}

// The chain is dest, d, c, s. The walk clears d, finds c already invalid and goes no deeper, so
// the bit forced onto s survives. Code that invalidates a node must therefore also invalidate what
// lies below it, or later walks will miss it.
TEST_F(ConstFlagsTest, ClearingStopsAtANodeWithImagesButNoValidImages) {
  auto g = compile_text(
      "(def_effect T () q = 0.25 s = (noise q) c = (blur s 3) d = (copy c) dest = (+ d 1))");
  ASSERT_TRUE(g);
  node *c = find_node(g.get(), "c"), *s = find_node(g.get(), "s"), *d = find_node(g.get(), "d");
  set_all_images_valid(g.get());
  c->flags &= (uint8_t)~NODE_IMAGES_VALID;
  clear_node_tree_image_flags(&g->nodes[0]);
  EXPECT_FALSE(flag(d, NODE_IMAGES_VALID));
  EXPECT_TRUE(flag(s, NODE_IMAGES_VALID));  // nothing below c was cached
}

TEST_F(ConstFlagsTest, SharedSubtreesAreClearedInLinearTime) {
  // 40 levels of (+ a a): a walk that visits a node once per path would not end.
  std::string text = "(def_effect T (Source) a0 = (+ Source 1) ";
  // Each level refers twice to the one below, so a0 is reached over 2^40 paths, about 1.1 million
  // million.
  for (int k = 1; k <= 40; k++)
    text += "a" + std::to_string(k) + " = (+ a" + std::to_string(k - 1) + " a" +
            std::to_string(k - 1) + ") ";
  text += "dest = (+ a40 1))";
  auto g = compile_text(text);
  ASSERT_TRUE(g);
  set_all_images_valid(g.get());
  // With a count of 1 no node is taken as shared, so the walk has no reason to spare any of them.
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].refcount = 1;
  clear_node_tree_image_flags(&g->nodes[0]);
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION) {
      EXPECT_FALSE(flag(&g->nodes[i], NODE_IMAGES_VALID)) << i;
    }

  // The render-time run clears the same trees from every varying node.
  set_all_images_valid(g.get());
  // Without the compile-time copy, nodes that vary now count as having started to vary, which
  // triggers the clearing.
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags &= (uint8_t)~NODE_TIME_VARIED_P;
  set_genotype_time_vary_flags(g.get(), 0);
  EXPECT_FALSE(flag(&g->nodes[0], NODE_IMAGES_VALID));
}

}  // namespace
