// min, max and the bitwise xor, and, or.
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

// The bitwise cases work on the raw integers: -1 has all bits set, so and with 4095 gives 4095 and
// xor with 4096 gives -4097. The INT32_MIN and INT32_MAX pair would break a comparison done by
// subtracting.
TEST(K1MinMax, TableOfValues) {
  struct Case {
    node_line_fun kernel;
    fix a, b, out;
  } cases[] = {
      {min_xx, -1, 0, -1},       {max_xx, -4096, 0, 0},      {min_xx, 5, 5, 5},
      {max_xx, 7, -7, 7},        {and_xx, 4096, 2048, 0},    {or_xx, 4096, 2048, 6144},
      {xor_xx, 4096, 4096, 0},   {xor_xx, -1, 4096, -4097},  {and_xx, -1, 4095, 4095},
      {or_xx, 4096, 2048, 6144}, {min_xx, INT32_MIN, INT32_MAX, INT32_MIN},
  };
  for (const Case &c : cases) {
    // The second pixel swaps the operands, so one call checks both orders.
    KernelCall call(1, {L1({c.a, c.b}), L1({c.b, c.a})}, 2);
    call.run(c.kernel);
    EXPECT_EQ(call.line(0), (V{c.out, c.out})) << c.a << " " << c.b;  // symmetric
  }
}

// The single element serves all three results: at pixel 0, 1, 5, 9 against 4 give 1, 4, 4.
TEST(K1MinMax, ThreeElementsAgainstOne) {
  KernelCall call(3, {L({{1, 9}, {5, 5}, {9, 1}}), L1({4, 6})}, 2);
  call.run(min_xx);
  EXPECT_EQ(call.pixel(0), (V{1, 4, 4}));
  EXPECT_EQ(call.pixel(1), (V{6, 5, 1}));
}

// The three-element side has no alpha and counts as 4096, so min of 8192 gives 4096 and or of 2048
// gives 6144.
TEST(K1MinMax, AlphaOfTheMixedShapes) {
  struct Case {
    node_line_fun kernel;
    bool rgba_first;
    V alphas, out;
  } cases[] = {
      {min_34, false, {8192, 2048}, {4096, 2048}},
      {min_43, true, {8192, 2048}, {4096, 2048}},
      {max_43, true, {2048, 8192}, {4096, 8192}},
      {max_34, false, {2048, 8192}, {4096, 8192}},
      {and_43, true, {4096, 2048, 6144}, {4096, 0, 4096}},
      {and_34, false, {4096, 2048, 6144}, {4096, 0, 4096}},
      {or_34, false, {0, 2048}, {4096, 6144}},
      {or_43, true, {0, 2048}, {4096, 6144}},
      {xor_34, false, {4096, 0}, {0, 4096}},
      {xor_43, true, {4096, 0}, {0, 4096}},
  };
  for (const Case &c : cases) {
    const int np = static_cast<int>(c.alphas.size());
    const V zero(c.alphas.size(), 0);
    // Zero colours tell that rule apart from index clamping, which would use blue's 0 and make min
    // return 0.
    ktest::Arg rgb = L({zero, zero, zero});
    ktest::Arg rgba = L({zero, zero, zero, c.alphas});
    KernelCall call(4, c.rgba_first ? std::vector<ktest::Arg>{rgba, rgb}
                                    : std::vector<ktest::Arg>{rgb, rgba},
                    np);
    call.run(c.kernel);
    EXPECT_EQ(call.line(3), c.out);
    EXPECT_FALSE(call.wrote_past_end());
  }
}

// The constant's alpha is combined once per pixel, min(8192, 4096) = 4096, and must fill the whole
// line. Colour 0 still varies: 1 against 0, 5, 9 gives 0, 1, 1.
TEST(K1MinMax, AConstantRgbaAlphaIsWrittenToEveryPixel) {
  KernelCall call(4, {C({1, 2, 3, 8192}), L({{0, 5, 9}, {0, 5, 9}, {0, 5, 9}})}, 3);
  call.run(min_43);
  EXPECT_EQ(call.line(3), (V{4096, 4096, 4096}));
  EXPECT_EQ(call.line(0), (V{0, 1, 1}));
}

}  // namespace
