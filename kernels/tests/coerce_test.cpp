// Constructors, coercions, alpha pickers, channel copies, the rgb-maximum
// alpha, monochrome_a_4 and interlace.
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

// Pins the exact results of kernels that build, widen, narrow and copy vectors, derive an alpha or
// luma from a colour, and choose between two frames. Values are fixed point with 4096 as 1.0. A
// table of single pixels goes through one_pixel, and expect_agreement then gives the same kernels
// arguments four pixels long. The remaining tests drive ktest::KernelCall themselves: they build
// arguments as element lines or constants, attach expr_vars where interlace needs a row, run the
// kernel, and only then read the result lines by element.
struct Case {
  const char *name;
  node_line_fun kernel;
  // Number of result elements asked for, which may be fewer than an argument has: copy_x with r 3
  // takes the first three of {1, 2, 3, 4}.
  int r;
  // One entry per kernel argument, each holding that argument's elements at a single pixel, so
  // {{1, 2, 3}, {9}} is a three-element vector followed by a scalar.
  std::vector<V> args;
  // The r expected elements of the one pixel, compared exactly, so a rounding change of a single
  // unit fails.
  V out;
};

// The rgb-maximum rows fix the rounding as well as the choice of channel. The largest of -3, -4096
// and -5 is -3, and -3 * 2048 / 4096 is -1.5, which must round down to -2. In the same way -4097
// at half scale gives -2049, not -2048.
TEST(Coerce, TableOfValues) {
  // Widening rules differ by source size: one element is repeated, two elements going to four are
  // luma and alpha, but two going to three are a plain vector padded with 0. The a1 forms put 4096
  // in the last element where coerce_up_12 and coerce_up_14 repeat the value.
  const Case cases[] = {
      {"v2", v2_11, 2, {{1}, {2}}, {1, 2}},
      {"v3", v3_111, 3, {{1}, {2}, {3}}, {1, 2, 3}},
      {"v4", v4_1111, 4, {{1}, {2}, {3}, {4}}, {1, 2, 3, 4}},
      {"v3_to_v4 31", v3_to_v4_x1, 4, {{1, 2, 3}, {9}}, {1, 2, 3, 9}},
      {"v3_to_v4 11 repeats the scalar", v3_to_v4_x1, 4, {{5}, {9}}, {5, 5, 5, 9}},
      {"v3_to_v4 13 red becomes alpha", v3_to_v4_x1, 4, {{5}, {7, 8, 9}}, {5, 5, 5, 7}},
      {"v3_to_v4 41 replaces alpha", v3_to_v4_x1, 4, {{1, 2, 3, 4}, {9}}, {1, 2, 3, 9}},
      {"v4_to_v3", v4_to_v3_4, 3, {{1, 2, 3, 4}}, {1, 2, 3}},
      {"coerce_up_12", coerce_up_12, 2, {{6}}, {6, 6}},
      {"coerce_up_13", coerce_up_13, 3, {{6}}, {6, 6, 6}},
      {"coerce_up_14 alpha is the value", coerce_up_14, 4, {{6}}, {6, 6, 6, 6}},
      {"coerce_up_23 a vector", coerce_up_23, 3, {{1, 2}}, {1, 2, 0}},
      {"coerce_up_24 a luma with alpha", coerce_up_24, 4, {{1, 2}}, {1, 1, 1, 2}},
      {"coerce_up_34 opaque", coerce_up_34, 4, {{1, 2, 3}}, {1, 2, 3, 4096}},
      {"coerce_up_a1_12", coerce_up_a1_12, 2, {{6}}, {6, 4096}},
      {"coerce_up_a1_14", coerce_up_a1_14, 4, {{6}}, {6, 6, 6, 4096}},
      {"coerce_to_alpha_4", coerce_to_alpha_4, 1, {{1, 2, 3, 4}}, {4}},
      {"coerce_to_alpha of rgb is green", copy_2_to_1, 1, {{1, 2, 3}}, {2}},
      {"transpose", transpose_2, 2, {{1, 2}}, {2, 1}},
      {"monochrome_a white", monochrome_a_4, 2, {{4096, 4096, 4096, 77}}, {4096, 77}},
      {"monochrome_a red", monochrome_a_4, 2, {{4096, 0, 0, 77}}, {1280, 77}},
      {"copy_x 3 of 4", copy_x, 3, {{1, 2, 3, 4}}, {1, 2, 3}},
      {"copy_2nd", copy_2nd_arg_xx, 3, {{9, 9, 9, 9}, {1, 2, 3}}, {1, 2, 3}},
      {"copy_2nd one element", copy_2nd_arg_xx, 1, {{9}, {1}, {7}}, {1}},
      {"copy_3rd", copy_3rd_arg_xxx, 3, {{9, 9, 9}, {8, 8, 8, 8}, {1, 2, 3}}, {1, 2, 3}},
      {"rgb max scale 0",
       alpha_from_rgb_max_31,
       4,
       {{4096, 1024, -8192}, {0}},
       {4096, 1024, -8192, 0}},
      {"rgb max scale 1.0", alpha_from_rgb_max_31, 4, {{1, 3000, 2}, {4096}}, {1, 3000, 2, 3000}},
      {"rgb max scale 0.5",
       alpha_from_rgb_max_31,
       4,
       {{4096, 1024, -8192}, {2048}},
       {4096, 1024, -8192, 2048}},
      {"rgb max negative",
       alpha_from_rgb_max_31,
       4,
       {{-3, -4096, -5}, {2048}},
       {-3, -4096, -5, -2}},
      {"rgb max of rgba ignores alpha",
       alpha_from_rgb_max_31,
       4,
       {{1, 2, 3, 9999}, {4096}},
       {1, 2, 3, 3}},
      {"grey max", alpha_from_rgb_max_11, 4, {{-4097}, {2048}}, {-4097, -4097, -4097, -2049}},
      {"grey max scale 1.0",
       alpha_from_rgb_max_11,
       4,
       {{-4097}, {4096}},
       {-4097, -4097, -4097, -4097}},
      {"grey max scale 0", alpha_from_rgb_max_11, 4, {{-4097}, {0}}, {-4097, -4097, -4097, 0}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row by its
  // name.
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

// Here the outer index of a Lines value is the element and the inner one the pixel, the reverse of
// reading a table row. No expected numbers are given; the table above supplies those for single
// pixels.
TEST(Coerce, ConstantAndLineArgumentsAgree) {
  const Lines s1 = {{1, -2, 4096, 7}};
  const Lines s1b = {{10, 20, 30, 40}};
  // Wider arguments reuse the lines of the narrower ones and give each element different values,
  // so a kernel that takes the wrong element gives a different result.
  const Lines v2 = {s1[0], {5, 6, 7, 8}};
  const Lines v3 = {s1[0], v2[1], {-9, 0, 9, 99}};
  const Lines v4 = {s1[0], v2[1], v3[2], {4096, 2048, 0, -1}};
  // The scale is the same at all four pixels on purpose. A line scale is taken from its first
  // pixel for the whole line, so varying values would make the line form differ from a constant of
  // each pixel's own scale.
  const Lines scale = {{2048, 2048, 2048, 2048}};
  expect_agreement(v2_11, 2, {s1, s1b}, "v2");
  expect_agreement(v3_111, 3, {s1, s1b, s1}, "v3");
  expect_agreement(v4_1111, 4, {s1, s1b, s1, s1b}, "v4");
  expect_agreement(v3_to_v4_x1, 4, {v3, s1b}, "v3_to_v4 31");
  expect_agreement(v3_to_v4_x1, 4, {s1, v3}, "v3_to_v4 13");
  // Both arguments are wider than needed: the fourth element of v4 is dropped and the first
  // element of v3 becomes the alpha.
  expect_agreement(v3_to_v4_x1, 4, {v4, v3}, "v3_to_v4 43");
  expect_agreement(v4_to_v3_4, 3, {v4}, "v4_to_v3");
  expect_agreement(coerce_up_12, 2, {s1}, "coerce_up_12");
  expect_agreement(coerce_up_13, 3, {s1}, "coerce_up_13");
  expect_agreement(coerce_up_14, 4, {s1}, "coerce_up_14");
  expect_agreement(coerce_up_23, 3, {v2}, "coerce_up_23");
  expect_agreement(coerce_up_24, 4, {v2}, "coerce_up_24");
  expect_agreement(coerce_up_34, 4, {v3}, "coerce_up_34");
  expect_agreement(coerce_up_a1_12, 2, {s1}, "coerce_up_a1_12");
  expect_agreement(coerce_up_a1_14, 4, {s1}, "coerce_up_a1_14");
  expect_agreement(coerce_to_alpha_4, 1, {v4}, "coerce_to_alpha_4");
  expect_agreement(copy_2_to_1, 1, {v3}, "copy_2_to_1");
  expect_agreement(transpose_2, 2, {v2}, "transpose_2");
  expect_agreement(monochrome_a_4, 2, {v4}, "monochrome_a_4");
  expect_agreement(copy_x, 4, {v4}, "copy_x");
  // The ignored first argument is wider than the copied one, so the result has to follow the
  // second argument's elements.
  expect_agreement(copy_2nd_arg_xx, 3, {v4, v3}, "copy_2nd_arg_xx");
  expect_agreement(copy_3rd_arg_xxx, 4, {s1, v3, v4}, "copy_3rd_arg_xxx");
  expect_agreement(alpha_from_rgb_max_31, 4, {v3, scale}, "alpha_from_rgb_max_31");
  // Scales of 1.0 and, below, 0 are run besides the half scale, since there the alpha is the
  // maximum itself or plain 0.
  expect_agreement(alpha_from_rgb_max_31, 4, {v4, {V(4, 4096)}}, "alpha_from_rgb_max_31 1.0");
  expect_agreement(alpha_from_rgb_max_11, 4, {s1, scale}, "alpha_from_rgb_max_11");
  expect_agreement(alpha_from_rgb_max_11, 4, {s1, {V(4, 0)}}, "alpha_from_rgb_max_11 0");
}

TEST(Coerce, ALineScaleIsReadOncePerLine) {
  // The red line is 4096 at all three pixels, so the maximum never changes and only the scale
  // could make the alphas differ.
  ktest::KernelCall call(
      4, {ktest::L({{4096, 4096, 4096}, {0, 0, 0}, {0, 0, 0}}), ktest::L1({2048, 4096, 0})}, 3);
  call.run(alpha_from_rgb_max_31);
  // The first scale, 2048, applies to the whole line. Reading the scale at each pixel would give
  // 2048, 4096, 0.
  EXPECT_EQ(call.line(3), (V{2048, 2048, 2048}));
}

TEST(Coerce, CopiesMixLinesAndConstants) {
  // The scalar varies along the line while the alpha is a constant holding one value, so the
  // kernel must step through the first and spread the second over all three pixels.
  ktest::KernelCall call(4, {ktest::L1({1, 2, 3}), ktest::C({9})}, 3);
  call.run(v3_to_v4_x1);
  EXPECT_EQ(call.line(0), (V{1, 2, 3}));
  EXPECT_EQ(call.line(2), (V{1, 2, 3}));
  EXPECT_EQ(call.line(3), (V{9, 9, 9}));
  EXPECT_FALSE(call.wrote_past_end());
}

// interlace of two frames on a line of the given row, with the dominance
// as a constant argument.
V interlace_row(int32_t row, fix dominance, bool frame2_constant = false) {
  // The row is the last field of the view and the only one these tests vary. The view is a local
  // that the call refers to by pointer, so it has to outlive run().
  kernel_expr_vars_view vars{nullptr, nullptr, 0, row};
  // Frame 1 is all ones and frame 2 all twos, so the returned values name the frame that was
  // chosen.
  std::vector<ktest::Arg> args = {ktest::L1({1, 1, 1}),
                                  frame2_constant ? ktest::C({2}) : ktest::L1({2, 2, 2}),
                                  ktest::C({dominance})};
  ktest::KernelCall call(1, args, 3);
  // Must be set before run(), since the kernel has no argument that carries the row.
  call.n().expr_vars = &vars;
  call.run(interlace_xx1);
  EXPECT_FALSE(call.wrote_past_end());
  return call.line(0);
}

TEST(Coerce, InterlaceChoosesTheFrameByRowParity) {
  EXPECT_EQ(interlace_row(0, 0), (V{1, 1, 1}));
  EXPECT_EQ(interlace_row(1, 0), (V{2, 2, 2}));
  // A negative odd row counts as odd. A test such as row % 2 == 1 would fail here, because -3 % 2
  // is -1 in C++.
  EXPECT_EQ(interlace_row(-3, 0), (V{2, 2, 2}));
  // Only an integer part of 1 swaps the frames.
  EXPECT_EQ(interlace_row(0, 4096), (V{2, 2, 2}));
  // The swap works on top of the parity: row 1 would take frame 2, and a dominance of 1.0 turns
  // that back to frame 1.
  EXPECT_EQ(interlace_row(1, 4096), (V{1, 1, 1}));
  // 6144 is 1.5, whose integer part is 1, so it swaps. 8192, -4096 and 2048 have integer parts 2,
  // -1 and 0 and do not.
  EXPECT_EQ(interlace_row(0, 6144), (V{2, 2, 2}));
  EXPECT_EQ(interlace_row(0, 8192), (V{1, 1, 1}));
  EXPECT_EQ(interlace_row(0, -4096), (V{1, 1, 1}));
  EXPECT_EQ(interlace_row(0, 2048), (V{1, 1, 1}));
  // A constant frame is written across the line.
  EXPECT_EQ(interlace_row(7, 0, true), (V{2, 2, 2}));
}

TEST(Coerce, InterlaceGivesElementZeroOfWiderFrames) {
  // Row 1 with dominance 0 selects the second frame, so the expected value is that frame's element
  // 0.
  kernel_expr_vars_view vars{nullptr, nullptr, 0, 1};
  ktest::KernelCall call(
      1, {ktest::L({{1, 1}, {5, 5}, {6, 6}}), ktest::L({{2, 2}, {7, 7}, {8, 8}}), ktest::C({0})},
      2);
  call.n().expr_vars = &vars;
  call.run(interlace_xx1);
  // The values 5 to 8 fill the other elements, so a read from the wrong element line would show up
  // here.
  EXPECT_EQ(call.line(0), (V{2, 2}));
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(Coerce, InterlaceReadsALineDominanceOnce) {
  kernel_expr_vars_view vars{nullptr, nullptr, 0, 0};
  // The dominance line starts with 1.0 and then drops to 0. On row 0 the first value selects frame
  // 2 for both pixels; reading it per pixel would give 2, 1.
  ktest::KernelCall call(1, {ktest::L1({1, 1}), ktest::L1({2, 2}), ktest::L1({4096, 0})}, 2);
  call.n().expr_vars = &vars;
  call.run(interlace_xx1);
  EXPECT_EQ(call.line(0), (V{2, 2}));
}

TEST(Coerce, NoPixelsWritesNothing) {
  // With a length of 0 there is no first pixel, so a kernel that reads its scale once per line
  // must cope with an empty scale line. There are no results to compare, only the check for writes
  // past the end.
  ktest::KernelCall call(4, {ktest::L({{}, {}, {}}), ktest::L({{}})}, 0);
  call.run(alpha_from_rgb_max_31);
  EXPECT_FALSE(call.wrote_past_end());
  ktest::KernelCall c2(4, {ktest::L({{}})}, 0);
  c2.run(coerce_up_a1_14);
  EXPECT_FALSE(c2.wrote_past_end());
}

}  // namespace
