// Kernel binding: the first combination whose argument element counts equal
// the arguments' counts wins, per argument position; failures report every
// argument's count; image functions read their planes through the plane
// reader of the current sample step; restriction masks.
#include "language/bind.h"

#include <gtest/gtest.h>

#include <string>

#include "language/reader.h"
#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using passtest::find_node;
using passtest::kernel_id;
using vztest::ErrorCapture;

// Compiles short effect definitions and checks what binding leaves in the nodes: the element
// count, the kernel pointers fun_ptr and line_fun, and image_fun. The root of dest is g->nodes[0];
// other nodes are looked up by name. Several tests first compile a good definition, then alter a
// count or a pointer by hand and call the binding functions directly to provoke a failure. An
// ErrorCapture must be alive before the failing call to collect its messages, and abort_code gives
// 1 when the call under test aborts.
class BindTest : public passtest::PassesTest {
};

TEST_F(BindTest, FirstMatchingCombinationPerArgumentPosition) {
  struct Case {
    const char *inputs;  // input list of the definition
    const char *expr;    // dest
    int elnum;           // bound element count of the root
    int kernel;          // id of the bound kernel
  } cases[] = {
      {"(Source)", "(+ Source 0.5)", 3, 31},           // 3 and 1: 31>3
      {"(Source)", "(+ 0.5 Source)", 3, 13},           // 1 and 3: 13>3
      {"(Source)", "(+ (copy [1 2 3 4]) Source)", 4, 43},  // 4 and 3: 43>4, not the earlier 34>4
      {"(Source)", "(+ Source (copy [1 2 3 4]))", 4, 34},
      {"(Source)", "(+ xy xy)", 2, 22},
      {"()", "(frame_time)", 1, 11000},                // no arguments: combination 0
      {"(Source)", "(grey Source)", 1, 18031},
  };
  // Each row is compiled on its own, so a binding cannot carry over from the row before.
  for (const Case &c : cases) {
    std::string text = std::string("(def_effect T ") + c.inputs + " dest = " + c.expr + ")";
    auto g = compile_text(text);
    ASSERT_TRUE(g) << text;
    node *root = &g->nodes[0];
    EXPECT_EQ(root->elnum, c.elnum) << text;
    EXPECT_EQ(kernel_id(root->fun_ptr), c.kernel) << text;
    // An ordinary function gets the same kernel in both pointers and no image_fun. Image functions
    // differ in all three, as the sample step test shows.
    EXPECT_EQ(kernel_id(root->line_fun), c.kernel) << text;
    EXPECT_EQ(root->image_fun, nullptr) << text;
  }
}

TEST_F(BindTest, ZeroArgumentFunctionIgnoresTheInputs) {
  // Has to be set before the compile, because binding reads the input's element count then. With
  // Source at 4 the sum of a 1 and a 4 element argument binds kernel 14, while the call without
  // arguments stays at count 1.
  globals_or_defaults()->var_elnums[VAR_IMAGE1] = 4;
  auto g = compile_text("(def_effect T (Source) dest = (+ (frame_time) Source))");
  ASSERT_TRUE(g);
  node *ft = find_node(g.get(), "_frame_time");
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->elnum, 1);
  EXPECT_EQ(kernel_id(ft->fun_ptr), 11000);
  EXPECT_EQ(kernel_id(g->nodes[0].fun_ptr), 14);
}

TEST_F(BindTest, NoMatchingCombinationReportsEveryArgumentAndFailsTheEffect) {
  ErrorCapture errors;
  // Both variables are copies of xy and so have 2 elements, a pairing that pair does not offer.
  // Two level-8 messages follow: one lists the counts by argument name, the other names the
  // effect, with the underscore of Bad_One shown as a space.
  auto g = compile_text("(def_effect Bad_One (Source) a = xy b = (copy xy) dest = (pair a b))");
  EXPECT_FALSE(g);
  EXPECT_TRUE(errors.has(8, "pair arg elnums: a has 2, b has 2.\n")) << errors.texts().size();
  EXPECT_TRUE(errors.has(8, "In Bad One: _pair has an invalid combo of arg types."));
}

TEST_F(BindTest, FailedNodeKeepsItsPreviousBinding) {
  auto g = compile_text("(def_effect T (Source) dest = (rgb_only Source))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  ASSERT_EQ(kernel_id(root->fun_ptr), 16003);
  // Changes the argument behind the binding's back: 3 elements bound kernel 16003, 4 have no
  // combination.
  root->args[0]->elnum = 4;
  ErrorCapture errors;
  EXPECT_EQ(set_node_fun_ptr_and_elnum(g.get(), root), -1);
  // The whole list is compared, so binding a single node reports only the counts. The message that
  // names the effect is not part of this call.
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"rgb_only arg elnums: _image has 4.\n"});
  EXPECT_EQ(root->elnum, 3);
  EXPECT_EQ(kernel_id(root->fun_ptr), 16003);
  // The pass over the whole genotype signals failure by returning the node that failed, and null
  // when all nodes bound.
  EXPECT_EQ(set_genotype_fun_ptr_and_elnums(g.get()), root);
}

TEST_F(BindTest, GenotypeBindingStopsAtTheFirstFailureFromTheEnd) {
  auto g = compile_text("(def_effect T (Source) a = (rgb_only Source) dest = (+ a 1))");
  ASSERT_TRUE(g);
  // Binding again after a good compile must succeed, so the failure below comes from the altered
  // count alone.
  EXPECT_EQ(set_genotype_fun_ptr_and_elnums(g.get()), nullptr);
  node *a = find_node(g.get(), "a");
  // The pass does not restore this count on the image node, which is why a then fails: rgb_only
  // has no combination for 1 element.
  a->args[0]->elnum = 1;
  g->nodes[0].elnum = 2;  // a stale count: binding would set it back to 3
  ErrorCapture errors;
  EXPECT_EQ(set_genotype_fun_ptr_and_elnums(g.get()), a);
  EXPECT_EQ(g->nodes[0].elnum, 2);  // the root, before a in the array, was not reached
}

// Lives outside the test because plane_readers holds its address: the step is looked up through
// the pointer when a node is bound, not when the readers are installed.
int32_t test_pixel_step = 1;

TEST_F(BindTest, ImageFunctionReadsItsPlanesThroughTheReaderOfTheSampleStep) {
  plane_readers = {passtest::k<90001>, passtest::k<90002>, &test_pixel_step};
  for (int step : {1, 2}) {
    test_pixel_step = step;
    auto g = compile_text("(def_effect T (Source) dest = (blur Source 5))");
    ASSERT_TRUE(g);
    node *root = &g->nodes[0];
    EXPECT_EQ(kernel_id(root->image_fun), 2031);
    EXPECT_EQ(kernel_id(root->fun_ptr), step == 1 ? 90001 : 90002);
    EXPECT_EQ(root->line_fun, nullptr);  // left as it was
    // Swaps the step, 1 to 2 or 2 to 1, without compiling again. The call below must then pick the
    // other reader from the current value.
    test_pixel_step = 3 - step;
    set_image_node_line_fun(root);
    EXPECT_EQ(kernel_id(root->fun_ptr), step == 1 ? 90002 : 90001);
  }
  // The readers are process-wide, so they are cleared for the tests that follow.
  plane_readers = {nullptr, nullptr, nullptr};
}

TEST_F(BindTest, FunctionLookupIsExactAndCaseSensitive) {
  // The lookup gives the table entry itself, not a copy, so the addresses can be compared.
  EXPECT_EQ(get_fun_info_from_name("blur"), &fun_infos[2]);
  EXPECT_EQ(get_fun_info_from_name("Blur"), nullptr);
  EXPECT_EQ(get_fun_info_from_name("blu"), nullptr);
  EXPECT_EQ(get_fun_info_from_name(nullptr), nullptr);
  // After clearing, a name that was found a moment ago gives null, like an unknown one.
  clear_fun_info_array();
  EXPECT_EQ(get_fun_info_from_name("blur"), nullptr);
}

TEST_F(BindTest, ArgumentRestrictionMasks) {
  auto g = compile_text("(def_effect T (Source) dest = (+ Source 0.5))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];  // args: 3 and 1 elements
  fun_info *fi = root->fun_info;
  // An extra restriction code on argument 1. It is or-ed into the answers for that argument only,
  // so the rows for argument 0 do not show it.
  fi->arg_restrictions[1] = 16;
  // In both masks a count of n is bit n-1: 1, 2, 4 and 8 stand for 1 to 4 elements. The counts of
  // earlier arguments are taken as fixed. For argument 1 with any result, a first count of 3
  // leaves 33, 31 and 34, so 4 + 1 + 8, plus the code 16, is 29; asking for result 3 drops 34 and
  // gives 21.
  struct Case {
    int i, returns, mask;
  } cases[] = {
      {0, 0xF, 0xF},       // every first count occurs
      {0, 0x1, 0x1},       // result 1 only: 11>1
      {0, 0x2, 0x3},       // result 2: 22, 21, 12
      {1, 0xF, 0x1 | 0x4 | 0x8 | 16},  // first arg 3: 33>3, 31>3, 34>4; code added
      {1, 0x4, 0x1 | 0x4 | 16},      // result 3 only: 33>3, 31>3
  };
  for (const Case &c : cases)
    EXPECT_EQ(get_node_arg_i_restrictions(root, fi, c.i, c.returns), c.mask) << c.i << " " << c.returns;
}

TEST_F(BindTest, ArgumentRestrictionErrorsAbort) {
  auto g = compile_text("(def_effect T (Source) dest = (+ Source 0.5))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  fun_info *fi = root->fun_info;
  struct Case {
    const node *n;
    const fun_info *fi;
    int i, returns;
    const char *message;
  } cases[] = {
      {nullptr, fi, 0, 1, "get_node_arg_i_restrictions: node is NULL."},
      {root, nullptr, 0, 1, "get_node_arg_i_restrictions: fun is NULL."},
      {root, &fun_infos[1], 0, 1, "get_node_arg_i_restrictions: fun != node->fun_info."},
      {root, fi, 0, 0, "get_node_arg_i_restrictions: return_type_restrictions is <= zero."},
      {root, fi, 1, 0x2, "get_node_arg_i_restrictions(_+ arg 1): no combo match."},
      {root, fi, 5, 0xF, "get_node_arg_i_restrictions: node _+ has no arg 5."},
  };
  for (const Case &c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { get_node_arg_i_restrictions(c.n, c.fi, c.i, c.returns); }), 1)
        << c.message;
    EXPECT_TRUE(errors.has(8, c.message)) << c.message;
  }
  // Done after the loop, whose rows need the real count of 3. A query about argument 1 depends on
  // argument 0 being bound already, so a count of 0 there is an error.
  root->args[0]->elnum = 0;
  ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { get_node_arg_i_restrictions(root, fi, 1, 0xF); }), 1);
  EXPECT_TRUE(errors.has(8, "get_node_arg_i_restrictions: node _+ arg 0 elnum 0 <= 0."));
}

TEST_F(BindTest, BrokenNodesAbortInsteadOfReadingGarbage) {
  auto g = compile_text("(def_effect T (Source) dest = (+ Source 0.5))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0];
  {
    node copy = *root;
    copy.args[1] = nullptr;
    ErrorCapture errors;
    // An unlinked argument aborts, unlike a count mismatch, which is reported and returned as -1.
    EXPECT_EQ(abort_code([&] { set_node_fun_ptr_and_elnum(g.get(), &copy); }), 1);
    EXPECT_TRUE(errors.has(8, "set_node_fun_ptr_and_elnum: node _+ argument 1 is not linked."));
  }
  {
    node copy = *root;
    // Only the copy loses its function; the compiled root keeps its own pointer.
    copy.fun_info = nullptr;
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { set_node_fun_ptr_and_elnum(g.get(), &copy); }), 1);
    EXPECT_TRUE(errors.has(8, "set_node_fun_ptr_and_elnum: node _+ has no function."));
  }
}

}  // namespace
