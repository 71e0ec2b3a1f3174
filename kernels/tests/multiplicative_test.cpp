// *, /, mod, round, bounce and the floating-point forms of * and /.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

constexpr fix MIN = INT32_MIN;
constexpr fix MAX = INT32_MAX;

// f(a, b) for one-element a and b: as lines over two pixels, and folded.
fix scalar(node_line_fun k, fix a, fix b) {
  // Two equal pixels are used so that the comparison below can look at pixel 1, which is right
  // only if the kernel advanced along its lines. On a mismatch the test fails but the folded value
  // is still returned.
  KernelCall line(1, {L1({a, a}), L1({b, b})}, 2);
  line.run(k);
  KernelCall folded(1, {C({a}), C({b})}, 1);
  folded.run(k);
  EXPECT_EQ(line.line(0)[1], folded.n().value[0]) << a << " " << b;
  return folded.n().value[0];
}

struct ScalarCase {
  const char *name;
  node_line_fun kernel;
  fix a, b, out;
};

TEST(K1Multiplicative, TableOfValues) {
  // For a negative a, mod adds the size of b to the remainder, even a zero one: -4096 by 4096
  // gives 4096, not 0. Round is a minus mod, hence -4096 - 4096 = -8192, and MIN by -1 wraps to
  // MAX. Bounce folds the value back and forth between 0 and b: 5120 by 4096 gives 8192 - 5120 =
  // 3072.
  const ScalarCase cases[] = {
      {"1.0 * 1.0", mult_xx, 4096, 4096, 4096},
      {"0.5 * 0.5", mult_xx, 2048, 2048, 1024},
      {"3 * 0.5", mult_xx, 3, 2048, 1},
      {"-1 * 0.5", mult_xx, -1, 2048, -1},
      {"0.3 * 0.3", mult_xx, 1229, 1229, 368},
      {"16 * 8 wraps", mult_xx, 16 * 4096, 8 * 4096, -524288},
      {"big 3 * 0.5", mult_big_xx, 3, 2048, 2},
      {"big 0.3 * 0.3", mult_big_xx, 1229, 1229, 369},
      {"big 16 * 8", mult_big_xx, 16 * 4096, 8 * 4096, 524288},
      {"big out of range", mult_big_xx, 1024 * 4096, 1024 * 4096, MIN},
      {"1 / 3", div_xx, 4096, 12288, 1365},
      {"-1 / 3", div_xx, -4096, 12288, -1365},
      {"2 / 3", div_xx, 8192, 12288, 2730},
      {"1 / 0", div_xx, 4096, 0, 16777216},
      {"-128.0 / -1 raw wraps", div_xx, -524288, -1, MIN},
      {"big 2 / 3", div_big_xx, 8192, 12288, 2731},
      {"big 1 / 0", div_big_xx, 4096, 0, 16777216},
      {"mod 1.5 1", mod_xx, 6144, 4096, 2048},
      {"mod -0.25 1", mod_xx, -1024, 4096, 3072},
      {"mod -1 1", mod_xx, -4096, 4096, 4096},
      {"mod 0.5 -1", mod_xx, 2048, -4096, 2048},
      {"mod -0.5 -1", mod_xx, -2048, -4096, 2048},
      {"mod by 0", mod_xx, 12345, 0, 0},
      {"mod MIN -1", mod_xx, MIN, -1, 1},
      {"round 1.75 0.5", round_xx, 7168, 2048, 6144},
      {"round -0.25 0.5", round_xx, -1024, 2048, -2048},
      {"round -1 0.5", round_xx, -4096, 2048, -6144},
      {"round -1 1", round_xx, -4096, 4096, -8192},
      {"round by 0", round_xx, 12345, 0, 12345},
      {"round MIN -1", round_xx, MIN, -1, MAX},
      {"bounce 1.5 1", bounce_xx, 6144, 4096, 2048},
      {"bounce -0.25 1", bounce_xx, -1024, 4096, 1024},
      {"bounce 2 1", bounce_xx, 8192, 4096, 0},
      {"bounce 1.25 1", bounce_xx, 5120, 4096, 3072},
      {"bounce by 0", bounce_xx, 5120, 0, 0},
  };
  for (const ScalarCase &c : cases) EXPECT_EQ(scalar(c.kernel, c.a, c.b), c.out) << c.name;
}

TEST(K1Multiplicative, RoundPlusModIsTheValue) {
  const fix values[] = {0, 1, -1, 4095, -4096, 7168, -7168, 123456, MIN, MAX};
  // Step 0 belongs to the rule too: mod gives 0 and round returns the value itself.
  const fix steps[] = {1, -1, 3, 2048, -2048, 4096, 1000000, MIN, MAX, 0};
  // The sum is taken in unsigned arithmetic because it may wrap, which is undefined for signed
  // integers. For MIN by -1, round gives MAX and mod gives 1, and MAX + 1 wraps back to MIN.
  for (fix a : values)
    for (fix b : steps)
      EXPECT_EQ(static_cast<fix>(static_cast<uint32_t>(scalar(round_xx, a, b)) +
                                 static_cast<uint32_t>(scalar(mod_xx, a, b))),
                a)
          << a << " " << b;
}

// The one pixel of a mixed-shape call over line arguments.
V mixed(node_line_fun k, const V &a, const V &b) {
  // Each element value is repeated over two pixels, and the second pixel is returned, so a kernel
  // that fails to advance shows up.
  std::vector<std::vector<fix>> la, lb;
  for (fix v : a) la.push_back({v, v});
  for (fix v : b) lb.push_back({v, v});
  KernelCall call(4, {L(la), L(lb)}, 2);
  call.run(k);
  EXPECT_FALSE(call.wrote_past_end());
  return call.pixel(1);
}

// The side without an alpha counts as 4096: div_34 gives 4096 * 4096 / 2048 = 8192, and mod_34
// gives 4096 mod 3072 = 1024. The copy cases use alphas such as 1 << 20, whose product with 4096
// is 2^32 and would wrap to 0 if it were computed in 32 bits instead of copied.
TEST(K1Multiplicative, AlphaOfTheMixedShapes) {
  struct Case {
    const char *name;
    node_line_fun kernel;
    V a, b;
    fix alpha;
  } cases[] = {
      {"mult_34 copies", mult_34, {4096, 4096, 4096}, {1, 2, 3, 1 << 20}, 1 << 20},
      {"mult_43 copies", mult_43, {1, 2, 3, -(1 << 21)}, {4096, 4096, 4096}, -(1 << 21)},
      {"div_34 half", div_34, {4096, 4096, 4096}, {4096, 4096, 4096, 2048}, 8192},
      {"div_34 zero", div_34, {4096, 4096, 4096}, {4096, 4096, 4096, 0}, 16777216},
      {"div_43 copies", div_43, {4096, 4096, 4096, 1 << 22}, {4096, 4096, 4096}, 1 << 22},
      {"mod_34", mod_34, {1, 1, 1}, {1, 1, 1, 3072}, 1024},
      {"mod_34 zero", mod_34, {1, 1, 1}, {1, 1, 1, 0}, 0},
      {"mod_43", mod_43, {1, 1, 1, -1}, {1, 1, 1}, 4095},
      {"round_34", round_34, {1, 1, 1}, {1, 1, 1, 3072}, 3072},
      {"round_34 zero", round_34, {1, 1, 1}, {1, 1, 1, 0}, 4096},
      {"round_43", round_43, {1, 1, 1, -1}, {1, 1, 1}, -4096},
      {"round_43 clears low bits", round_43, {1, 1, 1, 8191}, {1, 1, 1}, 4096},
      {"bounce_43", bounce_43, {1, 1, 1, 5120}, {1, 1, 1}, 3072},
      {"bounce_34", bounce_34, {1, 1, 1}, {1, 1, 1, 3072}, 2048},
      {"mult_big 34", mult_big_xx, {4096, 4096, 4096}, {1, 2, 3, 3000}, 3000},
      {"mult_big 43", mult_big_xx, {1, 2, 3, -3000}, {4096, 4096, 4096}, -3000},
      {"div_big 34", div_big_xx, {4096, 4096, 4096}, {4096, 4096, 4096, 2048}, 8192},
      {"div_big 43", div_big_xx, {4096, 4096, 4096, 2048}, {4096, 4096, 4096}, 2048},
  };
  for (const Case &c : cases) EXPECT_EQ(mixed(c.kernel, c.a, c.b)[3], c.alpha) << c.name;
  // Colours are the plain formula: 0.5 * (1, 2, 3) raw.
  EXPECT_EQ(mixed(mult_34, {2048, 2048, 2048}, {2, 4, 6, 4096}), (V{1, 2, 3, 4096}));
  // Red is 4096 * 4096 / 8192 = 2048, and the dividend's alpha of 4096 passes through unchanged.
  EXPECT_EQ(mixed(div_43, {4096, 8192, -4096, 4096}, {8192, 8192, 8192}),
            (V{2048, 4096, -2048, 4096}));
}

// The three-element line lacks an alpha, so the result's alpha is 1.0 * 0.5 = 2048 at both pixels.
// At pixel 1, 3 * 0.5 = 1.5 rounds to 2.
TEST(K1Multiplicative, BigKernelsOverAConstantAndALine) {
  KernelCall call(4, {L({{4096, 8192}, {1, 3}, {0, -2}}), C({2048, 2048, 2048, 2048})}, 2);
  call.run(mult_big_xx);
  EXPECT_EQ(call.pixel(0), (V{2048, 1, 0, 2048}));  // 0.5 raw rounds away from 0
  EXPECT_EQ(call.pixel(1), (V{4096, 2, -1, 2048}));
  // The one-element dividend is reused for three divisors. The zero divisor gives 8192 * 4096, and
  // the negative one gives -2731, the mirror image of the first, so rounding is symmetric about 0.
  KernelCall both(3, {C({8192}), C({12288, 0, -12288})}, 1);
  both.run(div_big_xx);
  EXPECT_EQ(both.value()[0], 2731);
  EXPECT_EQ(both.value()[1], 8192 * 4096);
  EXPECT_EQ(both.value()[2], -2731);
}

}  // namespace
