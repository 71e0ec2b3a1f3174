// Constant folding: closed-form values of constant subtrees, the special
// folds of "*", "/", noise and image functions, pass-through resolution and
// the enabled marks.
#include "evaluator/fold.h"

#include <gtest/gtest.h>

#include "evaluator/converter_hooks.h"
#include "evaluator/tests/image_node_fixtures.h"
#include "runtime/testing/testing.h"

using e2test::abort_code;
using e2test::make_fun;
using e2test::test_genotype;

namespace {

// Builds small node arrays by hand, runs set_genotype_pass_args_and_constant_values on them and
// checks the nodes' values, flags and pass_arg. Nodes are identified by array index, with the root
// at 0, and argument lists hold such indices; link() follows the node set-up and precedes the
// fold. Stub kernels report back through line_length_seen and noise_calls, or leave a telltale
// value when the fold should have bypassed them.
int32_t line_length_seen = -1;

// Element-wise sum of two arguments over n_pixels values.
void add_kernel(node *n) {
  line_length_seen = n_pixels;
  for (int e = 0; e < n->elnum; e++)
    for (int k = 0; k < n_pixels; k++)
      n->line[e][k] = n->arg_lines[0][e][k] + n->arg_lines[1][e][k];
}
// A kernel that must not run.
void wrong_kernel(node *n) {
  // Writing sample 0 is enough, since the fold runs kernels with a line length of 1; a folded
  // value of -12345 would show that this kernel ran.
  for (int e = 0; e < 4; e++) n->line[e][0] = -12345;
}
void throwing_kernel(node *) { abort_to_top_level_cxx(1); }

std::vector<std::string> noise_calls;
void noise_kernel(node *n) {
  // misc_ptr is set by make_cache and cleared by free_cache, so the text tells whether the kernel
  // ran between the two.
  noise_calls.push_back(n->misc_ptr ? "kernel with cache" : "kernel without cache");
  n->line[0][0] = 777;
}
// Its address serves as a non-null misc_ptr, with no allocation to release.
int noise_cache_token = 0;
void make_cache(node *n) {
  noise_calls.push_back("make");
  n->misc_ptr = &noise_cache_token;
}
void free_cache(node *n) {
  noise_calls.push_back("free");
  n->misc_ptr = nullptr;
}

// Offers argument 0 for pass-through; the fold still applies its element-count and plane rules
// before accepting it.
int32_t pass_arg_0(node *) { return 0; }

class FoldTest : public e2test::render_state_test {};

TEST_F(FoldTest, ConstantSubtreeFoldsToItsClosedForm) {
  // (+ (+ 1.0 2.5) 0.25) over three elements, and a non-constant sibling.
  fun_info add = make_fun("+", 2);
  test_genotype t(6);
  // Node 0 adds 1 and 5, and node 1 adds 2 and 4. Node 5 is an image input, so folding has to stop
  // at node 1.
  t.function(0, &add, 3, {1, 5}, add_kernel);
  t.function(1, &add, 3, {2, 4}, add_kernel);
  t.constant(2, 3, 4096, 8192, -4096);
  t.constant(3, 3, 0, 0, 0);  // unreachable
  t.constant(4, 3, 10240, 1024, 0);
  t.input(5, VAR_IMAGE1, 3);
  t.link();
  set_genotype_pass_args_and_constant_values(t.get());
  // The fold raises the global line length to 1 for the kernel call and must put it back to 0.
  EXPECT_EQ(n_pixels, 0);
  EXPECT_EQ(line_length_seen, 1);
  node *sum = t.at(1);
  EXPECT_TRUE(sum->flags & NODE_CONSTANT_P);
  // Element by element: 4096 + 10240 = 14336, 8192 + 1024 = 9216 and -4096 + 0 = -4096.
  EXPECT_EQ(sum->value[0], 14336);  // 3.5
  EXPECT_EQ(sum->value[1], 9216);   // 2.25
  EXPECT_EQ(sum->value[2], -4096);
  EXPECT_EQ(sum->value[3], 4096);  // an rgb constant gets alpha 1.0
  EXPECT_EQ(sum->line[0], &sum->value[0]);
  EXPECT_FALSE(t.at(0)->flags & NODE_CONSTANT_P);
  // Enabled: the root and its non-constant inputs, nothing constant.
  EXPECT_TRUE(t.at(0)->flags & NODE_ENABLED);
  EXPECT_TRUE(t.at(5)->flags & NODE_ENABLED);
  EXPECT_FALSE(sum->flags & NODE_ENABLED);
  EXPECT_FALSE(t.at(3)->flags & NODE_ENABLED);
}

TEST_F(FoldTest, ProductAndQuotientUseTheOverflowSafeKernels) {
  fun_info mul = make_fun("*", 2), div = make_fun("/", 2);
  test_genotype t(5);
  t.function(0, &div, 1, {1, 4}, wrong_kernel);
  t.function(1, &mul, 1, {2, 3}, wrong_kernel);
  t.constant(2, 1, 100 * 4096);  // 100.0
  t.constant(3, 1, 50 * 4096);   // 50.0: the product overflows 32-bit fix products
  t.constant(4, 1, 8 * 4096);    // 8.0
  t.link();
  set_genotype_pass_args_and_constant_values(t.get());
  // The raw product 409600 * 204800 is 83886080000, beyond 32 bits, but divided by 4096 it is
  // 20480000, which fits. Dividing 5000 by 8 then gives 625 at the root.
  EXPECT_EQ(t.at(1)->value[0], 5000 * 4096);
  EXPECT_EQ(t.at(0)->value[0], 625 * 4096);
  EXPECT_EQ(t.at(0)->value[3], 625 * 4096);  // one element padded into all four
}

TEST_F(FoldTest, ConstantImageFunctions) {
  // The arguments are 1000 and 3000, so index 0 gives glow 1000 and index 1 gives blur 3000.
  // stains and band_pass ignore the 1000 at their index and fold to 0 and 2048.
  struct {
    const char *name;
    int category;
    int image_arg_index;
    fix expected;
  } cases[] = {
      {"stains", 0x20, 0, 0},  // zero-image functions
      {"band_pass", 0x10, 0, 2048},
      {"blur", 0x10, 1, 3000},  // the image argument's value
      {"glow", 0x10, 0, 1000},
  };
  for (const auto &c : cases) {
    fun_info f = make_fun(c.name, 2, c.category);
    f.image_fun_p = 1;
    f.image_arg_index = static_cast<int8_t>(c.image_arg_index);
    test_genotype t(3);
    t.function(0, &f, 1, {1, 2}, wrong_kernel);
    t.constant(1, 1, 1000);
    t.constant(2, 1, 3000);
    t.link();
    set_genotype_pass_args_and_constant_values(t.get());
    for (int e = 0; e < 4; e++) EXPECT_EQ(t.at(0)->value[e], c.expected) << c.name;
  }
}

TEST_F(FoldTest, ImageFunctionWithoutImageArgumentAborts) {
  fun_info f = make_fun("blur", 1, 0x10);
  f.image_fun_p = 1;
  f.image_arg_index = -1;
  test_genotype t(2);
  t.function(0, &f, 1, {1}, wrong_kernel);
  t.constant(1, 1, 1000);
  t.link();
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { set_genotype_pass_args_and_constant_values(t.get()); }), 1);
  EXPECT_TRUE(errors.has(8, "set_genotype_constant_vals: image_arg_index < 0"));
  EXPECT_EQ(n_pixels, 0);
}

TEST_F(FoldTest, NoiseFoldsWithACacheAroundTheKernel) {
  make_node_noise_cache_hook = make_cache;
  free_node_noise_cache_hook = free_cache;
  fun_info f = make_fun("fnoise", 1, 0x1000);
  test_genotype t(2);
  t.function(0, &f, 1, {1}, noise_kernel);
  t.constant(1, 1, 1000);
  t.link();
  noise_calls.clear();
  set_genotype_pass_args_and_constant_values(t.get());
  // The cache has to exist before the kernel runs and may be freed only after it.
  EXPECT_EQ(noise_calls, (std::vector<std::string>{"make", "kernel with cache", "free"}));
  EXPECT_EQ(t.at(0)->value[0], 777);
  clear_converter_hooks();
}

TEST_F(FoldTest, AbortInAKernelLeavesTheLineLengthAtZero) {
  fun_info f = make_fun("boom", 1);
  test_genotype t(2);
  t.function(0, &f, 1, {1}, throwing_kernel);
  t.constant(1, 1, 1000);
  t.link();
  EXPECT_EQ(abort_code([&] { set_genotype_pass_args_and_constant_values(t.get()); }), 1);
  // The abort skips whatever follows the kernel call, so the reset to 0 has to happen during
  // unwinding as well.
  EXPECT_EQ(n_pixels, 0);
}

TEST_F(FoldTest, PassThroughRules) {
  // root(+) reads p, which may pass its argument q through.
  struct {
    const char *what;
    // p has 3 elements, so a 1 here is a mismatch, which blocks the pass-through unless q is
    // constant.
    int q_elnum;
    bool q_constant;
    bool q_input;
    // With planes of its own, p gives way to an input q but not to a function q.
    int p_images;
    int expected_pass_arg;
  } cases[] = {
      {"same elnum, no planes", 3, false, false, 0, 0},
      {"other elnum", 1, false, false, 0, -1},
      {"other elnum but constant", 1, true, false, 0, 0},
      {"owns planes, function argument", 3, false, false, 3, -1},
      {"owns planes, input argument", 3, false, true, 3, 0},
  };
  for (const auto &c : cases) {
    // p's second argument is never constant, so p is constant only when it
    // takes over a constant q.
    fun_info add = make_fun("+", 2), pass = make_fun("mix", 2), other = make_fun("neg", 1);
    pass.pass_arg_fun = pass_arg_0;
    test_genotype t(5);
    t.function(0, &add, 3, {1, 4}, add_kernel);
    t.function(1, &pass, 3, {2, 3}, wrong_kernel);
    e2test::test_genotype::planes(t.at(1), c.p_images, 0);
    if (c.q_constant)
      t.constant(2, c.q_elnum, 500);
    else if (c.q_input)
      t.input(2, VAR_IMAGE2, c.q_elnum);
    else
      t.function(2, &other, c.q_elnum, {3}, wrong_kernel);
    t.input(3, VAR_IMAGE1, 3);
    t.input(4, VAR_IMAGE1, 3);
    t.link();
    set_genotype_pass_args_and_constant_values(t.get());
    node *p = t.at(1);
    EXPECT_EQ(p->pass_arg, c.expected_pass_arg) << c.what;
    // A constant q is left out here because p then becomes constant itself and the root goes on
    // reading p.
    if (c.expected_pass_arg == 0 && !c.q_constant) {
      // The user reads q directly.
      EXPECT_EQ(t.at(0)->args[0], t.at(2)) << c.what;
      // The node, its values and its lines are reached through separate pointers, so all three
      // must be redirected; a stale one would still lead to p.
      EXPECT_EQ(t.at(0)->arg_values[0], t.at(2)->value) << c.what;
      EXPECT_EQ(t.at(0)->arg_lines[0], t.at(2)->line) << c.what;
      EXPECT_FALSE(p->flags & NODE_ENABLED) << c.what;
    } else {
      EXPECT_EQ(t.at(0)->args[0], p) << c.what;
    }
    if (c.q_constant) {
      // A constant passed through makes the node constant with its values.
      EXPECT_TRUE(p->flags & NODE_CONSTANT_P) << c.what;
      EXPECT_EQ(p->value[0], 500) << c.what;
      // The single element of q is spread over all four values of p.
      EXPECT_EQ(p->value[3], 500) << c.what;
    }
  }
}

TEST_F(FoldTest, RootFollowedThroughPassArgForEnabledMarks) {
  fun_info pass = make_fun("copy", 1), add = make_fun("+", 2);
  pass.pass_arg_fun = pass_arg_0;
  test_genotype t(4);
  t.function(0, &pass, 3, {1}, wrong_kernel);
  t.function(1, &add, 3, {2, 3}, add_kernel);
  t.input(2, VAR_IMAGE1, 3);
  t.input(3, VAR_IMAGE2, 3);
  t.link();
  set_genotype_pass_args_and_constant_values(t.get());
  EXPECT_EQ(t.at(0)->pass_arg, 0);
  // Node 0 merely hands on node 1, so marking starts at node 1 and reaches both inputs from there.
  EXPECT_FALSE(t.at(0)->flags & NODE_ENABLED);
  for (int i = 1; i < 4; i++) EXPECT_TRUE(t.at(i)->flags & NODE_ENABLED) << i;
}

}  // namespace
