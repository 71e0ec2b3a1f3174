// if+, if>, their _coerce forms and if_eq.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

// Zero counts as false: the values 0 and -1 take the constant else, while 1, the smallest positive
// fix, already takes then. The constant else is repeated wherever it is chosen.
TEST(K1Conditional, IfPlusTestsAboveZero) {
  KernelCall call(1, {L1({0, 1, -1, 4096}), L1({10, 11, 12, 13}), C({-7})}, 4);
  call.run(if_plus_xxx);
  EXPECT_EQ(call.line(0), (V{-7, 11, -7, 13}));
  EXPECT_FALSE(call.wrote_past_end());
}

// Equal values fail the test, so 5 against 5 takes else (20). Two negatives compare by value:
// -4096 is above -8192 and takes then.
TEST(K1Conditional, IfGreaterIsSignedAndStrict) {
  KernelCall call(1, {L1({5, 6, -4096, 4}), L1({5, 5, -8192, 5}), C({1}), L1({20, 21, 22, 23})},
                  4);
  call.run(if_gt_xxxx);
  EXPECT_EQ(call.line(0), (V{20, 1, 1, 23}));
}

// The test has one element and the branches four, so a single decision per pixel must move all
// four elements together.
TEST(K1Conditional, OneValueChoosesAllFourElements) {
  // if+ 144>4.
  KernelCall call(4, {L1({1, -1}), L({{1, 1}, {2, 2}, {3, 3}, {4, 4}}),
                      L({{5, 5}, {6, 6}, {7, 7}, {8, 8}})},
                  2);
  call.run(if_plus_xxx);
  EXPECT_EQ(call.pixel(0), (V{1, 2, 3, 4}));
  EXPECT_EQ(call.pixel(1), (V{5, 6, 7, 8}));
}

// The filled-in alpha applies only to the branch that lacks one: pixel 0 takes the rgb then and
// gets 4096, while pixel 1 keeps the else's own alpha of 8.
TEST(K1Conditional, IfPlusCoerceCountsAMissingAlphaAsOne) {
  // 134>4: then is rgb.
  KernelCall call(4, {L1({1, 0}), L({{1, 1}, {2, 2}, {3, 3}}), L({{5, 5}, {6, 6}, {7, 7}, {8, 8}})},
                  2);
  call.run(if_plus_xxx);
  EXPECT_EQ(call.pixel(0), (V{1, 2, 3, 4096}));
  EXPECT_EQ(call.pixel(1), (V{5, 6, 7, 8}));
  // 114>4: a one-element then.
  KernelCall one(4, {C({1}), C({9}), C({5, 6, 7, 8})}, 1);
  one.run(if_plus_xxx);
  // The single 9 spreads over the three colours but not into alpha, which becomes 1.0.
  EXPECT_EQ(one.value(), (V{9, 9, 9, 4096}));
}

// Each channel decides alone, so one pixel can mix both branches: 100, 300 and 200 against 200
// give else, then, else, the last because equal is not greater.
TEST(K1Conditional, IfGreaterPerChannel) {
  // 3133>3: each channel against the one limit.
  KernelCall call(3, {C({100, 300, 200}), C({200}), C({1, 2, 3}), C({-1, -2, -3})}, 1);
  call.run(if_gt_xxxx);
  EXPECT_EQ(call.value()[0], -1);
  EXPECT_EQ(call.value()[1], 2);
  EXPECT_EQ(call.value()[2], -3);
  KernelCall lines(3, {L({{100, 300}, {300, 100}, {200, 201}}), C({200}), C({1, 2, 3}),
                       C({-1, -2, -3})},
                   2);
  // The same rule with varying values, where a channel's choice also changes between pixels: blue
  // is 200 at pixel 0 (else) and 201 at pixel 1 (then).
  lines.run(if_gt_xxxx);
  EXPECT_EQ(lines.pixel(0), (V{-1, 2, -3}));
  EXPECT_EQ(lines.pixel(1), (V{1, -2, 3}));
}

// The digits in each name are the element counts of value, limit, then and else. A two-element
// branch spreads its first value over the colours and uses its second as alpha, so 100, 200
// becomes 100, 100, 100, 200.
TEST(K1Conditional, IfGreaterCoerceElementRules) {
  // 10 is above the limit of 5 and 0 is not, so pixel 0 shows the then branch and pixel 1 the else
  // branch in one run.
  const ktest::Arg value = L1({10, 0});
  const ktest::Arg limit = C({5});
  const ktest::Arg rgba = C({5, 6, 7, 8});
  struct Case {
    const char *name;
    ktest::Arg then_arg, else_arg;
    // Expected pixels when the value is above the limit and when it is not.
    V above, below;
  } cases[] = {
      {"1124 luma-alpha then", C({100, 200}), rgba, {100, 100, 100, 200}, {5, 6, 7, 8}},
      {"1142 luma-alpha else", rgba, C({100, 200}), {5, 6, 7, 8}, {100, 100, 100, 200}},
      {"1123 rgb else", C({100, 200}), C({1, 2, 3}), {100, 100, 100, 200}, {1, 2, 3, 4096}},
      {"1132 rgb then", C({1, 2, 3}), C({100, 200}), {1, 2, 3, 4096}, {100, 100, 100, 200}},
      {"1114 one then", C({9}), rgba, {9, 9, 9, 4096}, {5, 6, 7, 8}},
      {"1141 one else", rgba, C({9}), {5, 6, 7, 8}, {9, 9, 9, 4096}},
      {"1134 rgb then", C({1, 2, 3}), rgba, {1, 2, 3, 4096}, {5, 6, 7, 8}},
      {"1144", rgba, C({1, 2, 3, 4}), {5, 6, 7, 8}, {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    KernelCall call(4, {value, limit, c.then_arg, c.else_arg}, 2);
    call.run(if_gt_xxxx);
    EXPECT_EQ(call.pixel(0), c.above) << c.name;
    EXPECT_EQ(call.pixel(1), c.below) << c.name;
    EXPECT_FALSE(call.wrote_past_end()) << c.name;
  }
}

// Nine pixels leave a remainder for a copy done in groups of 2, 4 or 8, so the end of the line is
// checked too.
TEST(K1Conditional, AConstantTestCopiesTheChosenLine) {
  const V t = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const V e = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
  KernelCall plus(1, {C({1}), L1(t), L1(e)}, 9);
  plus.run(if_plus_xxx);
  EXPECT_EQ(plus.line(0), t);
  KernelCall gt(1, {C({1}), C({1}), L1(t), L1(e)}, 9);
  gt.run(if_gt_xxxx);
  // 1 is not greater than 1, so the whole else line is copied.
  EXPECT_EQ(gt.line(0), e);
  KernelCall fill(1, {C({0}), L1(t), C({42})}, 9);
  fill.run(if_plus_xxx);
  EXPECT_EQ(fill.line(0), V(9, 42));
  EXPECT_FALSE(fill.wrote_past_end());
}

// The comparison covers all elements: 1, 2, 3, 4 against 1, 2, 3, 5 differs only in the last one
// and still takes else.
TEST(K1Conditional, IfEqDecidesOnceForConstants) {
  KernelCall same(1, {C({1, 2, 3, 4}), C({1, 2, 3, 4}), C({10}), C({20})}, 1);
  same.run(if_eq_xxxx);
  EXPECT_EQ(same.n().value[0], 10);
  KernelCall differ(1, {C({1, 2, 3, 4}), C({1, 2, 3, 5}), C({10}), C({20})}, 1);
  differ.run(if_eq_xxxx);
  EXPECT_EQ(differ.n().value[0], 20);
  KernelCall rgb(3, {C({1, 2, 3, 4}), C({1, 2, 3, 4}), C({7, 8, 9}), C({0, 0, 0})}, 1);
  rgb.run(if_eq_xxxx);
  EXPECT_EQ(rgb.value()[0], 7);
  EXPECT_EQ(rgb.value()[2], 9);
  // Zero and zero are equal, whether then is constant or varies.
  KernelCall varying(1, {C({0}), C({0}), L1({5, 6, 7}), C({-1})}, 3);
  varying.run(if_eq_xxxx);
  EXPECT_EQ(varying.line(0), (V{5, 6, 7}));
  EXPECT_FALSE(varying.wrote_past_end());
}

// Only the two pixels equal to 3 take then; 0 and 4, on either side of it, take the constant -1.
TEST(K1Conditional, IfEqWithAVaryingValueChoosesPerPosition) {
  KernelCall call(1, {L1({0, 3, 3, 4}), C({3}), L1({10, 11, 12, 13}), C({-1})}, 4);
  call.run(if_eq_xxxx);
  EXPECT_EQ(call.line(0), (V{-1, 11, 12, -1}));
  // 4411>1: equal only where every element matches.
  KernelCall four(1, {L({{1, 1, 1}, {2, 2, 0}, {3, 3, 3}, {4, 5, 4}}), C({1, 2, 3, 4}), C({1}),
                      C({0})},
                  3);
  four.run(if_eq_xxxx);
  // Pixel 1 is 1, 2, 3, 5 and pixel 2 is 1, 0, 3, 4, so one differing element, wherever it sits,
  // is enough for else.
  EXPECT_EQ(four.line(0), (V{1, 0, 0}));
  EXPECT_FALSE(four.wrote_past_end());
}

}  // namespace
