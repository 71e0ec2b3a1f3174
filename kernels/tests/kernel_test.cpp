// The kernel convention: clamped element indices, constant arguments, the
// line length of 1 under constant folding, and the argument checks with
// their exact messages; line_uniform and what it remembers within a step
// of the pixel loop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "evaluator/line_facts.h"
#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"
#include "runtime/testing/testing.h"

namespace {

using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

TEST(K1Convention, FoldingAConstantSumLeavesItInTheValueCell) {
  KernelCall call(1, {C({1024}), C({2048})}, 1);
  call.run(add_xx);
  EXPECT_EQ(call.n().value[0], 3072);
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(K1Convention, AOneElementArgumentReachesEveryResultElement) {
  KernelCall call(4, {L({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), L1({100, 200})}, 2);
  call.run(add_xx);
  EXPECT_EQ(call.pixel(0), (V{101, 103, 105, 107}));
  EXPECT_EQ(call.pixel(1), (V{202, 204, 206, 208}));
}

// Result element 3 clamps to index 2 of a three-element argument and so yields 3 + 0 = 3. In this
// generic kernel the missing fourth element is not taken as 1.0, unlike the _34 and _43 kernels.
TEST(K1Convention, AThreeElementArgumentGivesItsThirdToTheFourth) {
  KernelCall call(4, {L({{1}, {2}, {3}}), C({0})}, 1);
  call.run(add_xx);
  EXPECT_EQ(call.value(), (V{1, 2, 3, 3}));
}

TEST(K1Convention, AConstantIsAppliedToEveryPixel) {
  // The constant node's value cell is read once; its other cells (padding)
  // are never read as pixels.
  KernelCall call(1, {C({4096}), L1({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})}, 10);
  call.arg(0).value[1] = 99999;
  call.arg(0).value[2] = 99999;
  call.run(sub_xx);
  EXPECT_EQ(call.line(0), (V{4096, 4095, 4094, 4093, 4092, 4091, 4090, 4089, 4088, 4087}));
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(K1Convention, ConstantAndLineArgumentsGiveTheSameValues) {
  // The two extremes make the arithmetic overflow, so wrapping has to agree between both forms as
  // well. The minimum is written as a subtraction because 2147483648 does not fit in an int.
  const V a = {-7, 0, 4096, 123456, -2147483647 - 1, 2147483647, 5, 6, 9};
  const fix b = 3000;
  KernelCall line_call(1, {L1(a), L1(V(a.size(), b))}, static_cast<int>(a.size()));
  KernelCall const_call(1, {L1(a), C({b})}, static_cast<int>(a.size()));
  // Both calls are reused, so each kernel overwrites the result lines left by the one before it.
  for (node_line_fun k : {add_xx, sub_xx, mult_xx, div_xx, mod_xx, min_xx, screen_xx}) {
    line_call.run(k);
    const_call.run(k);
    EXPECT_EQ(line_call.line(0), const_call.line(0));
  }
}

// With a length of 0 the result blocks consist of guard cells alone, and wrote_past_end() checks
// them from index 0 in all four lines. A loop that did one pixel before testing its count would be
// caught here.
TEST(K1Convention, NoPixelsWritesNothing) {
  for (node_line_fun k : {add_xx, mult_43, if_plus_xxx, interp_xxx, abs_x}) {
    // Three arguments are supplied so that the same call serves kernels that take fewer.
    KernelCall call(4, {L({{}, {}, {}, {}}), L({{}, {}, {}, {}}), L({{}, {}, {}, {}})}, 0);
    call.run(k);
    EXPECT_FALSE(call.wrote_past_end());
  }
}

TEST(K1Convention, SetNodeValueScalarFillsFourCells) {
  // The node starts zeroed, so a cell that was skipped would read as 0 instead of 2048.
  node n{};
  set_node_value_scalar(&n, 2048);
  EXPECT_EQ((V{n.value[0], n.value[1], n.value[2], n.value[3]}), (V{2048, 2048, 2048, 2048}));
}

// --- Argument checks ----------------------------------------------------

// A node named `name` over argument nodes of the given element counts.
struct CheckNode {
  // Builds just enough of a node for the argument checks: name, element counts and pointers. The
  // flags stay 0, so neither the node nor its arguments count as constant until a test says so.
  // The object must not be copied or moved, since n.line points into its own value cells.
  explicit CheckNode(const char *name, std::vector<int> arg_elnums, int elnum) {
    args.resize(arg_elnums.size());
    n.name = const_cast<char *>(name);
    n.elnum = static_cast<int8_t>(elnum);
    n.arg_number = static_cast<int8_t>(arg_elnums.size());
    // args already has its final size here, so the addresses stored in n.args stay valid.
    for (size_t k = 0; k < arg_elnums.size(); ++k) {
      args[k].elnum = static_cast<int8_t>(arg_elnums[k]);
      for (int e = 0; e < 4; ++e) args[k].line[e] = &args[k].value[e];
      n.args[k] = &args[k];
    }
    // Lines on the value cells are the one-pixel layout; tests of longer lines must point them at
    // a block of their own.
    for (int e = 0; e < 4; ++e) n.line[e] = &n.value[e];
  }
  node n{};
  // Holds the nodes that n.args points to. Growing it after construction could move them and leave
  // those pointers dangling.
  std::vector<node> args;
};

// The reported name is the node's name, an underscore and one digit per argument's element count,
// so counts 4, 4, 1 give n_441. A wrong return count is reported at level 8.
TEST(K1Convention, ReturnElnumMessageNamesTheArgumentDigits) {
  vztest::ErrorCapture errors;
  CheckNode c("n", {4, 4, 1}, 3);
  check_return_elnum(&c.n, 4);
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{{8, "n_441 has return elnum 3 expected 4"}}));
}

// Argument indices in the message count from 0: index 1 is the second argument, with 2 elements
// where 3 were expected. The name's own leading underscore is kept.
TEST(K1Convention, ArgElnumMessageIsAtLevelSeven) {
  vztest::ErrorCapture errors;
  CheckNode c("_warp", {1, 2}, 1);
  check_arg_elnum(&c.n, 1, 3);
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{{7, "_warp_12 has arg 1 elnum 2, expected 3"}}));
}

TEST(K1Convention, MatchingChecksReportNothing) {
  vztest::ErrorCapture errors;
  CheckNode c("ok", {4, 1}, 4);
  // The expected counts are given in argument order, with the return count last.
  check_2args(&c.n, 4, 1, 4);
  check_arg_number(&c.n, 2);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(K1Convention, Check2ArgsOnThreeArgumentsReportsAllAndGoesOn) {
  vztest::ErrorCapture errors;
  CheckNode c("t", {3, 2, 1}, 2);
  // A wrong argument count does not end the check. The return count is compared next, then the two
  // expected arguments; argument 1 matches and stays silent. The third argument is not compared,
  // yet its digit still appears in t_321. The count message uses the bare name.
  check_2args(&c.n, 4, 2, 4);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "t has arg_number 3 expected 2"},
                                  {8, "t_321 has return elnum 2 expected 4"},
                                  {7, "t_321 has arg 0 elnum 3, expected 4"},
                              }));
}

TEST(K1Convention, Check8ArgsComparesEveryArgument) {
  vztest::ErrorCapture errors;
  CheckNode c("w", {4, 1, 1, 1, 1, 1, 1, 1}, 4);
  // The 2 stands in the fourth argument position, reported as index 3. The other seven arguments
  // and the final return count of 4 match, so exactly one record is expected.
  check_8args(&c.n, 4, 1, 1, 2, 1, 1, 1, 1, 4);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {7, "w_41111111 has arg 3 elnum 1, expected 2"}}));
}

// Only argument 0 exists, and it matches. Arguments 1 and 2 are absent and are reported with 0
// elements, after the message about the count.
TEST(K1Convention, AMissingArgumentCountsAsNoElements) {
  vztest::ErrorCapture errors;
  CheckNode c("m", {2}, 2);
  check_3args(&c.n, 2, 1, 1, 2);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "m has arg_number 1 expected 3"},
                                  {7, "m_2 has arg 1 elnum 0, expected 1"},
                                  {7, "m_2 has arg 2 elnum 0, expected 1"},
                              }));
}

// The node has no arguments and a matching return count, so a check for k arguments gives one
// count message and k element messages. The checks for 2, 3 and 8 arguments are exercised by the
// tests above.
TEST(K1Convention, Check1To9ArgsUseTheirCount) {
  vztest::ErrorCapture errors;
  CheckNode c("z", {}, 1);
  check_1args(&c.n, 1, 1);
  check_4args(&c.n, 1, 1, 1, 1, 1);
  check_5args(&c.n, 1, 1, 1, 1, 1, 1);
  check_6args(&c.n, 1, 1, 1, 1, 1, 1, 1);
  check_7args(&c.n, 1, 1, 1, 1, 1, 1, 1, 1);
  check_9args(&c.n, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  std::vector<std::string> counts;
  // Level 8 picks out the count messages; the element mismatches are at level 7.
  for (const auto &r : errors.records())
    if (r.level == 8) counts.push_back(r.text);
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "z has arg_number 0 expected 1", "z has arg_number 0 expected 4",
                        "z has arg_number 0 expected 5", "z has arg_number 0 expected 6",
                        "z has arg_number 0 expected 7", "z has arg_number 0 expected 9"}));
  // Six count messages plus 1 + 4 + 5 + 6 + 7 + 9 = 32 element messages, 38 in total.
  EXPECT_EQ(errors.count(), 6u + 1 + 4 + 5 + 6 + 7 + 9);
}

TEST(K1Convention, LineCheckWithNoPixelsAndNoLine) {
  vztest::ErrorCapture errors;
  CheckNode c("_add", {1, 1}, 3);
  // Index 2 is the last of the node's three elements, so the null line is one the node would
  // write.
  c.n.line[2] = nullptr;
  ktest::ScopedNPixels np(0);
  check_node_line_fun(&c.n);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "_add n_pixels: 0 \n"},
                                  {8, "_add line[2] is NULL.\n"},
                              }));
}

// The check accepts the node while both lines point at value cells. Moving line[1] to a separate
// block must then fail, because with one pixel the result would no longer land in the value cell
// that folding reads.
TEST(K1Convention, LineCheckOfOnePixelWantsTheValueCell) {
  vztest::ErrorCapture errors;
  CheckNode c("_x", {1}, 2);
  fix block[8];
  ktest::ScopedNPixels np(1);
  check_node_line_fun(&c.n);
  EXPECT_EQ(errors.count(), 0u);
  c.n.line[1] = block;
  check_node_line_fun(&c.n);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "_x n_pixels = 1 but line[1] does not point to value.\n"}}));
}

TEST(K1Convention, LineCheckOfALineWantsABlockAndAVaryingArgument) {
  vztest::ErrorCapture errors;
  CheckNode c("_mul", {1, 1}, 1);
  // With both arguments constant the result would be the same at each pixel, which the check
  // reports for a line longer than 1.
  c.args[0].flags = NODE_CONSTANT_P;
  c.args[1].flags = NODE_CONSTANT_P;
  ktest::ScopedNPixels np(16);
  check_node_line_fun(&c.n);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "_mul n_pixels > 1 but line[0] points to value.\n"},
                                  {8, "_mul n_pixels > 1 but both args are constant"},
                              }));
  // Both complaints are cured at once. Argument 0 stays constant, which shows that one varying
  // argument is enough.
  errors.clear();
  fix block[16];
  c.n.line[0] = block;
  c.args[1].flags = 0;
  check_node_line_fun(&c.n);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(K1Convention, ConstantOnlyCheck) {
  vztest::ErrorCapture errors;
  CheckNode c("_get_frame_width", {}, 1);
  {
    // The inner scope puts n_pixels back before the passing case sets it to 1. The flags are still
    // 0 here, so both conditions fail and both messages are expected.
    ktest::ScopedNPixels np(5);
    check_constant_only_fun(&c.n);
  }
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{
                {8, "_get_frame_width is const only but n_pixels is 5. \n"},
                {8, "_get_frame_width is const only but n->constant_p is false. \n"},
            }));
  errors.clear();
  c.n.flags = NODE_CONSTANT_P;
  ktest::ScopedNPixels np(1);
  check_constant_only_fun(&c.n);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(K1Convention, NPixelsIsPerThread) {
  ktest::ScopedNPixels np(7);
  // Starting from -1 shows that the 0 below was really read in the new thread. Joining before the
  // checks makes it safe to read seen here, and the 99 written there must not reach this thread's
  // 7.
  int32_t seen = -1;
  std::thread([&seen] {
    seen = n_pixels;
    n_pixels = 99;
  }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(n_pixels, 7);
}

}  // namespace

namespace {
// Sets the pixel loop's step number for a scope and puts 0 back.
struct line_facts_step_scope {
  // Scopes of this kind do not nest: the end of an inner one leaves the step at 0, not at the
  // outer scope's number.
  explicit line_facts_step_scope(uint64_t step) { line_facts_step = step; }
  ~line_facts_step_scope() { line_facts_step = 0; }
};
}  // namespace

// Outside the pixel loop every call scans; within a step the answer for a
// line (and length) holds until the step changes, whatever the values do,
// and a line of another length or address is scanned for itself.
TEST(LineUniform, RemembersALineOnlyWithinOneStep) {
  V v(700, 4095);
  EXPECT_TRUE(line_uniform(v.data(), 700));
  // The step is 0 here, so this change is seen at once, and so is its undoing.
  v[650] = 4094;
  EXPECT_FALSE(line_uniform(v.data(), 700));
  v[650] = 4095;
  EXPECT_TRUE(line_uniform(v.data(), 700));
  {
    // Step numbers far above any the pixel loop gives a thread, new ones
    // for every run of the test.
    static uint64_t first_step = uint64_t{1} << 62;
    const uint64_t step = first_step;
    // One run uses two numbers, step and step + 1. If a repeated run in the same process reused
    // them, an answer remembered from the earlier run could match a line at the same address.
    first_step += 2;
    line_facts_step_scope scope(step);
    EXPECT_TRUE(line_uniform(v.data(), 700));
    v[650] = 4094;
    EXPECT_TRUE(line_uniform(v.data(), 700));   // remembered: the step says the line has not changed
    EXPECT_FALSE(line_uniform(v.data(), 651));  // another length is scanned
    // Index 650 holds the odd pixel. A length of 650 ends just before it and is uniform, while 651
    // includes it.
    EXPECT_TRUE(line_uniform(v.data(), 650));
    // The line shifted by one pixel still covers the odd value, and its new address keeps it from
    // taking the answer remembered for v.
    EXPECT_FALSE(line_uniform(v.data() + 1, 699));
    line_facts_step = step + 1;
    EXPECT_FALSE(line_uniform(v.data(), 700));  // a new step scans again
    // The line is uniform again, but the false found in this step stands: negative answers are
    // remembered too.
    v[650] = 4095;
    EXPECT_FALSE(line_uniform(v.data(), 700));
    // Many lines in one step, each answered for itself.
    std::vector<V> lines(9, V(300, 7));
    for (size_t i = 0; i < lines.size(); i += 2) lines[i][299] = 8;
    // The second round repeats the same questions within one step, so answers that are remembered
    // must not be mixed up between lines.
    for (int round = 0; round < 2; round++)
      for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(line_uniform(lines[i].data(), 300), i % 2 == 1) << round << " " << i;
  }
  // The scope's end restores 0 even though the step was advanced inside it.
  EXPECT_EQ(line_facts_step, 0u);
  v[650] = 4094;
  EXPECT_FALSE(line_uniform(v.data(), 700));
}
