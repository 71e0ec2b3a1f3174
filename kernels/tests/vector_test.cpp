// element_of, lengths, normalize, dot, cross, distances and element
// reductions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::one_pixel;
using k2test::V;

// One row of the value table: a kernel, its inputs for a single pixel, and the exact raw integers
// expected back. Values are fixed point with 12 fraction bits, so 4096 is 1.0 and 2048 is 0.5.
struct Case {
  const char *name;
  node_line_fun kernel;
  // Number of output elements, not pixels; it has to equal the size of out.
  int r;
  // One inner vector per kernel argument, in argument order, holding that argument's elements.
  std::vector<V> args;
  V out;
};

// Results are compared exactly, so the rows pin rounding and 32-bit wrapping as well as the
// mathematics. A kernel change that is more accurate but moves a last bit fails here: (3, 4)
// normalizes to 2457 and 3276, the truncated forms of 2457.6 and 3276.8.
TEST(Vector, TableOfValues) {
  // Several rows fix where the 12-bit shift falls. For (46, 46) each square is 2116, which shifts
  // to 0, so mag_squared_2 gives 0; dist_squared_22 adds first, and 4232 >> 12 is 1. Selectors
  // floor, then wrap by the element count: -2048 becomes index -1, the last element. In mag (10,
  // 10) the sum 3355443200 exceeds INT32_MAX, so 65536 is expected instead of the true length,
  // near 57926. A zero vector normalizes to (0, 0) in two elements but to (0, 0, 1.0) in three.
  const Case cases[] = {
      {"element_of 1.0", element_of_3x, 1, {{10, 20, 30}, {4096}}, {20}},
      {"element_of 2.7", element_of_3x, 1, {{10, 20, 30}, {11059}}, {30}},
      {"element_of 3.0 wraps", element_of_3x, 1, {{10, 20, 30}, {12288}}, {10}},
      {"element_of -1.0", element_of_3x, 1, {{10, 20, 30}, {-4096}}, {30}},
      {"element_of -0.5 rounds down", element_of_3x, 1, {{10, 20, 30}, {-2048}}, {30}},
      {"element_of 2x 5.0", element_of_2x, 1, {{10, 20}, {20480}}, {20}},
      {"element_of 2x -2.0", element_of_2x, 1, {{10, 20}, {-8192}}, {10}},
      {"element_of 4x -1.0", element_of_4x, 1, {{1, 2, 3, 4}, {-4096}}, {4}},
      {"element_of 4x 6.0", element_of_4x, 1, {{1, 2, 3, 4}, {24576}}, {3}},
      {"element_of 3 selectors", element_of_4x, 3, {{1, 2, 3, 4}, {0, 12288, 4096}}, {1, 4, 2}},
      {"mag_squared (0.5, 0.5)", mag_squared_2, 1, {{2048, 2048}}, {2048}},
      {"mag_squared tiny squares vanish", mag_squared_2, 1, {{1, 1}}, {0}},
      {"mag_squared (46, 46)", mag_squared_2, 1, {{46, 46}}, {0}},
      {"mag_squared_3", mag_squared_3, 1, {{4096, 8192, -4096}}, {24576}},
      {"mag (3, 4)", mag_2, 1, {{12288, 16384}}, {20480}},
      {"mag (10, 10) wraps to 16.0", mag_2, 1, {{40960, 40960}}, {65536}},
      {"mag_3 (2, 3, 6)", mag_3, 1, {{8192, 12288, 24576}}, {28672}},
      {"normalize_2 zero", normalize_2, 2, {{0, 0}}, {0, 0}},
      {"normalize_2 (3, 4)", normalize_2, 2, {{12288, 16384}}, {2457, 3276}},
      {"normalize_2 short", normalize_2, 2, {{1024, 0}}, {4096, 0}},
      {"normalize_2 wrapped", normalize_2, 2, {{65536, 65536}}, {0, 0}},
      {"normalize_3 zero", normalize_3, 3, {{0, 0, 0}}, {0, 0, 4096}},
      {"normalize_3 (1, 2, 2)", normalize_3, 3, {{4096, 8192, 8192}}, {1365, 2730, 2730}},
      {"dot_22", dot_22, 1, {{4096, 2048}, {8192, -4096}}, {6144}},
      {"dot_33", dot_33, 1, {{4096, 4096, 4096}, {1, 2, 3}}, {6}},
      {"dot_44 includes alpha", dot_44, 1, {{4096, 0, 0, 4096}, {1024, 5, 5, 1024}}, {2048}},
      {"dot_13", dot_13, 1, {{4096}, {4096, 8192, 12288}}, {24576}},
      {"dot_31", dot_31, 1, {{4096, 8192, 12288}, {4096}}, {24576}},
      {"dot_13 one product", dot_13, 1, {{2048}, {1, 1, 1}}, {1}},
      {"cross_22", cross_22, 1, {{4096, 0}, {0, 4096}}, {4096}},
      {"cross_33 x y", cross_33, 3, {{4096, 0, 0}, {0, 4096, 0}}, {0, 0, 4096}},
      {"cross_33 y x", cross_33, 3, {{0, 4096, 0}, {4096, 0, 0}}, {0, 0, -4096}},
      {"cross_33 y z", cross_33, 3, {{0, 4096, 0}, {0, 0, 4096}}, {4096, 0, 0}},
      {"dist_squared_11", dist_squared_11, 1, {{8192}, {20480}}, {36864}},
      {"dist_11", dist_11, 1, {{8192}, {20480}}, {12288}},
      {"dist_11 wraps", dist_11, 1, {{INT32_MAX}, {-1}}, {INT32_MIN}},
      {"dist_squared_22 sums first", dist_squared_22, 1, {{0, 0}, {46, 46}}, {1}},
      {"dist_squared_33 shifts each", dist_squared_33, 1, {{0, 0, 0}, {46, 46, 0}}, {0}},
      {"dist_22", dist_22, 1, {{0, 0}, {12288, 16384}}, {20480}},
      {"dist_33", dist_33, 1, {{4096, 4096, 4096}, {12288, 16384, 28672}}, {28672}},
      {"max_element_2", max_element_2, 1, {{-5, -9}}, {-5}},
      {"max_element_3", max_element_3, 1, {{1, 7, 3}}, {7}},
      {"max_element_4 ignores alpha", max_element_4, 1, {{819, 2048, 410, 4096}}, {2048}},
      {"min_element_2", min_element_2, 1, {{-5, -9}}, {-9}},
      {"min_element_3", min_element_3, 1, {{1, 7, -3}}, {-3}},
      {"min_element_4 ignores alpha", min_element_4, 1, {{819, 2048, 410, -4096}}, {410}},
      {"ave_element_2 floors", ave_element_2, 1, {{-1, 0}}, {-1}},
      {"ave_element_3 of ones", ave_element_3, 1, {{4096, 4096, 4096}}, {4095}},
      {"ave_element_4 includes alpha", ave_element_4, 1, {{4096, 4096, 4096, 0}}, {3072}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, each identified by its
  // name.
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

// No expected values are listed here; the table above holds those. Inputs are stored per element,
// then per pixel, and every line has six entries, so a pixel is read down a column.
TEST(Vector, ConstantAndLineArgumentsAgree) {
  // The columns cover distinct cases: (3.0, 4.0) has an exact length, column 2 is the zero vector,
  // (46, 46) has squares below one unit, and (40960, 40960) overflows the sum of squares.
  const Lines v2 = {{12288, -4096, 0, 46, 1024, 40960}, {16384, 2048, 0, 46, -1, 40960}};
  const Lines w2 = {{0, 4096, 7, -46, 5000, 1}, {8192, -8192, 0, 3, 2, 1}};
  // The third line is 0 in column 2 as well, which keeps a zero vector among the three-element
  // inputs.
  const Lines v3 = {v2[0], v2[1], {4096, 0, 0, 1, -2048, 8}};
  const Lines w3 = {w2[0], w2[1], {1, 2, 3, 4, 5, 6}};
  // Column 4 is (1024, -1, -2048, 2048), where the fourth element is the largest, and column 2 has
  // -7 as its smallest. These are the pixels where ignoring alpha matters to the max and min
  // kernels.
  const Lines v4 = {v3[0], v3[1], v3[2], {4096, 0, -7, 9, 2048, 1}};
  const Lines w4 = {w3[0], w3[1], w3[2], {3, 3, 3, 3, 3, 3}};
  const Lines s1 = {{4096, 2048, -4096, 0, 1, 12288}};
  const Lines t1 = {{7, -8, 9, 4096, 0, 3}};
  // Whole, fractional, negative and out-of-range selectors: 0, 1.0, 2.7, -0.5, 3.0 and -2.0.
  const Lines sel1 = {{0, 4096, 11059, -2048, 12288, -8192}};
  // One selector line per output element, so this goes with a result size of 3.
  const Lines sel3 = {sel1[0], {4096, 4096, 0, 0, -1, -4096}, {8192, 1, 2, 3, 20480, 0}};
  for (node_line_fun k : {element_of_2x}) {
    expect_agreement(k, 1, {v2, sel1}, "element_of_2x");
    // The output may have more elements than the source. In column 0 the selectors are 0, 1 and 2,
    // and index 2 wraps to 0, giving (12288, 16384, 12288).
    expect_agreement(k, 3, {v2, sel3}, "element_of_2x 3");
  }
  expect_agreement(element_of_3x, 1, {v3, sel1}, "element_of_3x");
  expect_agreement(element_of_3x, 3, {v3, sel3}, "element_of_3x 3");
  // Column 4 selects 3, -1 and 5, which wrap to 3, 3 and 1, giving (2048, 2048, -1).
  expect_agreement(element_of_4x, 3, {v4, sel3}, "element_of_4x 3");
  expect_agreement(mag_squared_2, 1, {v2}, "mag_squared_2");
  expect_agreement(mag_squared_3, 1, {v3}, "mag_squared_3");
  expect_agreement(mag_2, 1, {v2}, "mag_2");
  expect_agreement(mag_3, 1, {v3}, "mag_3");
  expect_agreement(normalize_2, 2, {v2}, "normalize_2");
  expect_agreement(normalize_3, 3, {v3}, "normalize_3");
  expect_agreement(dot_22, 1, {v2, w2}, "dot_22");
  expect_agreement(dot_33, 1, {v3, w3}, "dot_33");
  expect_agreement(dot_44, 1, {v4, w4}, "dot_44");
  // The single-element operand comes first for dot_13 and second for dot_31, so the same data is
  // passed in swapped order.
  expect_agreement(dot_13, 1, {s1, v3}, "dot_13");
  expect_agreement(dot_31, 1, {v3, s1}, "dot_31");
  expect_agreement(cross_22, 1, {v2, w2}, "cross_22");
  expect_agreement(cross_33, 3, {v3, w3}, "cross_33");
  expect_agreement(dist_squared_11, 1, {s1, t1}, "dist_squared_11");
  expect_agreement(dist_squared_22, 1, {v2, w2}, "dist_squared_22");
  expect_agreement(dist_squared_33, 1, {v3, w3}, "dist_squared_33");
  expect_agreement(dist_11, 1, {s1, t1}, "dist_11");
  expect_agreement(dist_22, 1, {v2, w2}, "dist_22");
  expect_agreement(dist_33, 1, {v3, w3}, "dist_33");
  expect_agreement(max_element_2, 1, {v2}, "max_element_2");
  expect_agreement(max_element_3, 1, {v3}, "max_element_3");
  expect_agreement(max_element_4, 1, {v4}, "max_element_4");
  expect_agreement(min_element_2, 1, {v2}, "min_element_2");
  expect_agreement(min_element_3, 1, {v3}, "min_element_3");
  expect_agreement(min_element_4, 1, {v4}, "min_element_4");
  expect_agreement(ave_element_2, 1, {v2}, "ave_element_2");
  expect_agreement(ave_element_3, 1, {v3}, "ave_element_3");
  expect_agreement(ave_element_4, 1, {v4}, "ave_element_4");
}

TEST(Vector, ElementOfPicksPerPixel) {
  // Each source line holds one repeated value, so an output value tells which element was picked.
  // The selector changes at every pixel, and its last entry, -1.0, wraps to element 2.
  const auto out = expect_agreement(
      element_of_3x, 1, {{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, {{0, 4096, 8192, -4096}}});
  EXPECT_EQ(out[0], (V{1, 2, 3, 3}));
}

TEST(Vector, ElementOfConstantSelectorCopiesTheLine) {
  // Two output elements over three pixels, with the vector in lines and the selectors constant.
  // Selectors 2.0 and -1.0 both resolve to index 2, so both outputs must equal the third source
  // line in full.
  ktest::KernelCall call(2, {ktest::L({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), ktest::C({8192, -4096})},
                         3);
  call.run(element_of_3x);
  EXPECT_EQ(call.line(0), (V{7, 8, 9}));
  EXPECT_EQ(call.line(1), (V{7, 8, 9}));
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(Vector, ConstantFoldingWritesValueCells) {
  // With the only argument constant, the result is read from value() rather than from an output
  // line.
  ktest::KernelCall call(1, {ktest::C({12288, 16384})}, 1);
  call.run(mag_2);
  // 12288 and 16384 are 3.0 and 4.0, so the length is 5.0, or 20480.
  EXPECT_EQ(call.value()[0], 20480);
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(Vector, NoPixelsWritesNothing) {
  // The pixel count is 0 and the lines are empty, so even a write to the first pixel would be out
  // of bounds.
  ktest::KernelCall call(3, {ktest::L({{}, {}, {}}), ktest::L({{}, {}, {}})}, 0);
  call.run(cross_33);
  EXPECT_FALSE(call.wrote_past_end());
  ktest::KernelCall sel(1, {ktest::L({{}, {}, {}}), ktest::L({{}})}, 0);
  sel.run(element_of_3x);
  EXPECT_FALSE(sel.wrote_past_end());
}

}  // namespace
