// *+, interp, dissolve and slow_in_out.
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

// Checks the three-argument kernels in fixed point with 12 fraction bits, where 4096 is 1.0,
// against worked values. scalar3 runs a kernel over a two-pixel line whose second pixel holds the
// arguments, then again with the same arguments as constants; it expects equal results and returns
// the constant one, so a scalar expectation covers both forms. The tests for differing element
// counts, constant percents and whole curves build a KernelCall themselves. A call has to be run
// before its lines or values are read.
fix scalar3(node_line_fun k, fix a, fix b, fix c) {
  KernelCall line(1, {L1({0, a}), L1({0, b}), L1({0, c})}, 2);
  line.run(k);
  KernelCall folded(1, {C({a}), C({b}), C({c})}, 1);
  folded.run(k);
  EXPECT_EQ(line.line(0)[1], folded.n().value[0]) << a << " " << b << " " << c;
  return folded.n().value[0];
}

// Products are shifted down by 12 bits, which floors: -1 * 1 gives -1, not 0. interp follows
// percent beyond both ends, while dissolve stops at from and to. They also differ at 4095: interp
// gives 1000 + (2000 * 4095 >> 12) = 2999, but dissolve already counts that percent as full and
// gives exactly 3000.
TEST(K1Ternary, TableOfValues) {
  struct Case {
    const char *name;
    node_line_fun kernel;
    fix a, b, c, out;
  } cases[] = {
      {"*+ remap 0.5", mult_add_xxx, 2048, 8192, -4096, 0},
      {"*+ remap 1", mult_add_xxx, 4096, 8192, -4096, 4096},
      {"*+ floors", mult_add_xxx, -1, 1, 0, -1},
      {"interp quarter", interp_xxx, 0, 4096, 1024, 1024},
      {"interp below", interp_xxx, 0, 4096, -2048, -2048},
      {"interp above", interp_xxx, 0, 4096, 6144, 6144},
      {"interp 4095", interp_xxx, 1000, 3000, 4095, 2999},
      {"interp 4096", interp_xxx, 1000, 3000, 4096, 3000},
      {"dissolve 4095", dissolve_xxx, 1000, 3000, 4095, 3000},
      {"dissolve half", dissolve_xxx, 1000, 3000, 2048, 2000},
      {"dissolve below", dissolve_xxx, 1000, 3000, -100, 1000},
      {"dissolve 0", dissolve_xxx, 1000, 3000, 0, 1000},
      {"dissolve above", dissolve_xxx, 1000, 3000, 10000, 3000},
      {"dissolve 1", dissolve_xxx, 1000, 3000, 1, 1000},
  };
  for (const auto &c : cases) EXPECT_EQ(scalar3(c.kernel, c.a, c.b, c.c), c.out) << c.name;
}

// In L the outer list runs over elements and the inner lists over pixels. The one-element constant
// 2.0 serves both elements, so pixel 0 is 8192 + 1 and 4096 + 3.
TEST(K1Ternary, MultAddTwoElementCombinations) {
  KernelCall call(2, {L({{4096, 8192}, {2048, 2048}}), C({8192}), L({{1, 2}, {3, 4}})}, 2);
  call.run(mult_add_xxx);
  EXPECT_EQ(call.pixel(0), (V{8193, 4099}));
  EXPECT_EQ(call.pixel(1), (V{16386, 4100}));
}

TEST(K1Ternary, InterpFillsAMissingAlphaWithOne) {
  // 114>4: alpha 1.0 whatever percent holds.
  KernelCall a(4, {C({0}), C({4096}), L({{0, 5000}, {1, 1}, {2, 2}, {3, 3}})}, 2);
  a.run(interp_xxx);
  EXPECT_EQ(a.line(3), (V{4096, 4096}));
  // Percent 5000 carries the result past to: 4096 * 5000 >> 12 = 5000.
  EXPECT_EQ(a.line(0), (V{0, 5000}));
  // 341>4: from an opaque alpha to the alpha of to.
  KernelCall b(4, {L({{0, 0}, {0, 0}, {0, 0}}), L({{8, 8}, {8, 8}, {8, 8}, {1000, 1000}}),
                   L1({0, 4096})},
               2);
  b.run(interp_xxx);
  EXPECT_EQ(b.line(3), (V{4096, 1000}));
  EXPECT_EQ(b.line(0), (V{0, 8}));
  EXPECT_FALSE(b.wrote_past_end());
}

TEST(K1Ternary, DissolveElementRules) {
  // 241>4: the luma-alpha from against an rgba to.
  KernelCall la(4, {L({{0, 0}, {4096, 4096}}), C({4096, 4096, 4096, 0}), C({2048})}, 2);
  la.run(dissolve_xxx);
  // Luma rises from 0 to 4096 while alpha falls from 4096 to 0, so both are 2048 halfway.
  EXPECT_EQ(la.pixel(0), (V{2048, 2048, 2048, 2048}));
  // 421>4: the same the other way round.
  KernelCall al(4, {C({4096, 4096, 4096, 0}), L({{0, 0}, {4096, 4096}}), L1({2048, 4096})}, 2);
  al.run(dissolve_xxx);
  EXPECT_EQ(al.pixel(0), (V{2048, 2048, 2048, 2048}));
  // Percent 4096 gives to itself: its luma 0 on the three colours and its second element as alpha.
  EXPECT_EQ(al.pixel(1), (V{0, 0, 0, 4096}));
  // 341>4: an rgb from has an opaque alpha.
  KernelCall rgb(4, {C({0, 0, 0}), C({4096, 4096, 4096, 0}), C({2048})}, 1);
  rgb.run(dissolve_xxx);
  EXPECT_EQ(rgb.value(), (V{2048, 2048, 2048, 2048}));
  // 141>4: a one-element from gives its value to the colours, 1.0 to alpha.
  KernelCall one(4, {C({1000}), C({3000, 3000, 3000, 0}), C({0})}, 1);
  one.run(dissolve_xxx);
  EXPECT_EQ(one.value(), (V{1000, 1000, 1000, 4096}));
}

// A constant percent at or beyond an end must reproduce one input exactly over the whole line, and
// 4095 already belongs to the upper end.
TEST(K1Ternary, DissolveWithAConstantPercentCopies) {
  const V from = {1, 2, 3, 4, 5};
  const V to = {50, 60, 70, 80, 90};
  for (fix p : {-5, 0}) {
    KernelCall call(1, {L1(from), L1(to), C({p})}, 5);
    call.run(dissolve_xxx);
    EXPECT_EQ(call.line(0), from);
  }
  for (fix p : {4095, 4096, 100000}) {
    KernelCall call(1, {L1(from), L1(to), C({p})}, 5);
    call.run(dissolve_xxx);
    EXPECT_EQ(call.line(0), to);
  }
  // A constant from has no line to copy, so its 7 must be spread over all five pixels.
  KernelCall fill(1, {C({7}), L1(to), C({0})}, 5);
  fill.run(dissolve_xxx);
  EXPECT_EQ(fill.line(0), V(5, 7));
  EXPECT_FALSE(fill.wrote_past_end());
}

fix slow(fix a, fix in, fix out) { return scalar3(slow_in_out_111, a, in, out); }

TEST(K1Ternary, SlowInOut) {
  // With no slowness at either end the curve is the identity.
  for (fix a = 0; a <= 4096; a += 128) EXPECT_EQ(slow(a, 0, 0), a) << a;
  // Equal slow parts meet in the middle: a quarter of the way gives 2 * 0.25 * 0.25 = 0.125, which
  // is 512, and three quarters gives the mirror image, 4096 - 512 = 3584.
  EXPECT_EQ(slow(1024, 4096, 4096), 512);
  EXPECT_EQ(slow(2048, 4096, 4096), 2048);
  EXPECT_EQ(slow(3072, 4096, 4096), 3584);
  EXPECT_EQ(slow(1024, 6144, 6144), 512);
  EXPECT_EQ(slow(2048, 6144, 6144), 2048);
  EXPECT_EQ(slow(3072, 6144, 6144), 3584);
  // The value fits a slow part half as long as the argument, here 1024, followed by a straight run
  // of slope 8/7: at the join 8/7 * 1024 / 2 = 585.1.
  EXPECT_EQ(slow(1024, 2048, 0), 585);
  // Positions outside 0 to 4096 are held at the ends for any slowness, including none.
  for (fix in : {0, 3, 4096, 100000}) {
    EXPECT_EQ(slow(-5, in, in), 0);
    EXPECT_EQ(slow(5000, in, in), 4096);
  }
  // The ends of the curve with the shortest slow parts (c or d of 1).
  EXPECT_EQ(slow(0, 2, 0), 0);
  EXPECT_EQ(slow(0, 3, 3), 0);
  EXPECT_EQ(slow(4096, 0, 2), 4096);
  EXPECT_EQ(slow(4096, 3, 3), 4096);
  // Very long slow parts keep their proportions: the same as 4096 and 4096.
  EXPECT_EQ(slow(1024, 0x7FFFFFFF, 0x7FFFFFFF), 512);
  EXPECT_EQ(slow(3072, 0x7FFFFFFF, 0x7FFFFFFF), 3584);
  // Negative slowness counts as none.
  EXPECT_EQ(slow(1000, -4096, -4096), 1000);
}

// Rounding must not make the curve step back, even where a slow part is very short or huge. Both
// slownesses are constants here and only the position varies, unlike in scalar3, where all three
// arguments are of one kind.
TEST(K1Ternary, SlowInOutIsMonotonic) {
  const fix slownesses[] = {0, 2, 3, 100, 2048, 4096, 8191, 1 << 20, 0x7FFFFFFF};
  V values;
  for (fix a = 0; a <= 4096; a += 4) values.push_back(a);
  const int np = static_cast<int>(values.size());
  for (fix in : slownesses) {
    for (fix out : slownesses) {
      KernelCall call(1, {L1(values), C({in}), C({out})}, np);
      call.run(slow_in_out_111);
      const V curve = call.line(0);
      EXPECT_EQ(curve.front(), 0) << in << " " << out;
      for (int k = 1; k < np; ++k)
        EXPECT_GE(curve[k], curve[k - 1]) << values[k] << " " << in << " " << out;
    }
  }
}

}  // namespace
