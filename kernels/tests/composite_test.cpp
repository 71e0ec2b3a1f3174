// comp_premult, comp_rgba and comp_rgba1, and the channel helpers.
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

// One row of the value table: a kernel, its inputs for a single pixel and the exact result. Values
// are fixed point with 4096 as 1.0, so 2048 is a half and 4095 is one step below 1.0.
struct Case {
  const char *name;
  node_line_fun kernel;
  // Element count of the result, which out must match in length: 4 for rgba, 3 for rgb, 1 for
  // grey.
  int r;
  // The length of each entry is that argument's element count and so sets the shape.
  // comp_premult_xxx serves several shapes, and the digits in a row's name give those lengths: 431
  // is an rgba back, an rgb front and a one-element matte.
  std::vector<V> args;  // back, front[, matte]
  V out;
};

// A blended result is front + (back * (4096 - alpha) >> 12). With alpha 4094 the weight is 2, so a
// back of 4096 gives 2 and 2048 gives 1. The shift rounds down: -1 at weight 2048 gives -1, not 0,
// which turns a front of 100 into 99. Alphas of 4095 and up replace the back, and alphas of 0 and
// below leave it at full weight.
TEST(Composite, TableOfValues) {
  // Rows worth care when a kernel changes: a clear grey front is dropped over rgb and rgba backs
  // but still added over a grey one (1000 and -500 give 500). In premult 341 the result alpha is
  // 4096 even though the front alpha is 0 and the matte is 2048, because a back without alpha
  // makes the result opaque. In premult 431 the matte stands in for the front's alpha, so a back
  // alpha of 100 with matte -7 gives 93.
  const Case cases[] = {
      // rgba over rgba: the three regimes.
      {"44 alpha 4095 is opaque",
       comp_rgba_44,
       4,
       {{100, 200, 300, 4096}, {7, 8, 9, 4095}},
       {7, 8, 9, 4096}},
      {"44 alpha 4094 blends",
       comp_rgba_44,
       4,
       {{4096, 0, 2048, 4096}, {0, 0, 0, 4094}},
       {2, 0, 1, 4096}},
      {"44 alpha 0 adds", comp_rgba_44, 4, {{10, 20, 30, 1234}, {1, 2, 3, 0}}, {11, 22, 33, 1234}},
      {"44 alpha -300 adds",
       comp_rgba_44,
       4,
       {{10, 20, 30, 1234}, {1, 2, 3, -300}},
       {11, 22, 33, 1234}},
      {"44 blend term floors",
       comp_rgba_44,
       4,
       {{-1, -1, -1, 0}, {100, 100, 100, 2048}},
       {99, 99, 99, 2048}},
      {"44 half over half",
       comp_rgba_44,
       4,
       {{4096, 4096, 4096, 4096}, {2048, 0, 1024, 2048}},
       {4096, 2048, 3072, 4096}},
      {"44 front above 1.0",
       comp_rgba_44,
       4,
       {{0, 0, 0, 0}, {9000, -5, 0, 5000}},
       {9000, -5, 0, 4096}},
      // rgba front over rgb and grey backs: always opaque.
      {"34 clear front", comp_rgba_34, 4, {{10, 20, 30}, {1, 2, 3, 0}}, {11, 22, 33, 4096}},
      {"34 blended",
       comp_rgba_34,
       4,
       {{4096, 4096, 4096}, {1000, 0, 0, 1024}},
       {4072, 3072, 3072, 4096}},
      {"14 blended", comp_rgba_14, 4, {{4096}, {1000, 0, 2048, 2048}}, {3048, 2048, 4096, 4096}},
      {"14 clear", comp_rgba_14, 4, {{500}, {1, 2, 3, 0}}, {501, 502, 503, 4096}},
      // A grey front, its own alpha.
      {"41 clear keeps the back", comp_rgba_41, 4, {{10, 20, 30, 40}, {-500}}, {10, 20, 30, 40}},
      {"41 opaque", comp_rgba_41, 4, {{10, 20, 30, 40}, {5000}}, {5000, 5000, 5000, 4096}},
      {"41 blended", comp_rgba_41, 4, {{4096, 0, 2048, 4096}, {1024}}, {4096, 1024, 2560, 4096}},
      {"31 clear keeps the back", comp_rgba_31, 3, {{10, 20, 30}, {0}}, {10, 20, 30}},
      {"31 opaque", comp_rgba_31, 3, {{10, 20, 30}, {4095}}, {4095, 4095, 4095}},
      {"31 blended", comp_rgba_31, 3, {{4096, 0, -4096}, {2048}}, {4096, 2048, 0}},
      {"11 clear adds", comp_rgba_11, 1, {{1000}, {-500}}, {500}},
      {"11 opaque", comp_rgba_11, 1, {{1000}, {4100}}, {4100}},
      {"11 blended", comp_rgba_11, 1, {{4096}, {1024}}, {4096}},
      // An rgb front is opaque: the back is not read.
      {"43", comp_rgba_43, 4, {{10, 20, 30, 40}, {1, 2, 3}}, {1, 2, 3, 4096}},
      {"33", comp_rgba_33, 3, {{10, 20, 30}, {1, 2, 3}}, {1, 2, 3}},
      {"13", comp_rgba_13, 3, {{10}, {-1, 5000, 3}}, {-1, 5000, 3}},
      // comp_premult: back, front, matte.
      {"premult 441 opaque",
       comp_premult_xxx,
       4,
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {4095}},
       {5, 6, 7, 8}},
      {"premult 441 clear",
       comp_premult_xxx,
       4,
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {-100}},
       {6, 8, 10, 12}},
      {"premult 441 blended",
       comp_premult_xxx,
       4,
       {{4096, 4096, 4096, 4096}, {0, 1, 2, 3}, {3072}},
       {1024, 1025, 1026, 1027}},
      {"premult 341 alpha 1.0",
       comp_premult_xxx,
       4,
       {{4096, 4096, 4096}, {0, 0, 0, 0}, {2048}},
       {2048, 2048, 2048, 4096}},
      {"premult 431 matte is the front alpha",
       comp_premult_xxx,
       4,
       {{0, 0, 0, 100}, {1, 2, 3}, {4096}},
       {1, 2, 3, 4096}},
      {"premult 431 clear matte",
       comp_premult_xxx,
       4,
       {{0, 0, 0, 100}, {1, 2, 3}, {-7}},
       {1, 2, 3, 93}},
      {"premult 431 blended",
       comp_premult_xxx,
       4,
       {{0, 0, 0, 4096}, {1, 2, 3}, {1024}},
       {1, 2, 3, 4096}},
      {"premult 141 scalar back",
       comp_premult_xxx,
       4,
       {{4096}, {0, 0, 0, 1024}, {1024}},
       {3072, 3072, 3072, 4096}},
      {"premult 411 scalar front",
       comp_premult_xxx,
       4,
       {{4096, 0, 0, 4096}, {100}, {2048}},
       {2148, 100, 100, 2148}},
      {"premult 333 per colour",
       comp_premult_xxx,
       3,
       {{4096, 4096, 4096}, {0, 0, 0}, {4096, 0, 2048}},
       {0, 4096, 2048}},
      {"premult 131", comp_premult_xxx, 3, {{4096}, {1, 2, 3}, {2048}}, {2049, 2050, 2051}},
      {"premult 311", comp_premult_xxx, 3, {{4096, 0, 8192}, {10}, {2048}}, {2058, 10, 4106}},
      {"premult 111", comp_premult_xxx, 1, {{4096}, {10}, {1}}, {4105}},
  };
  // Every row runs even after a mismatch, and the name in the message tells which one failed.
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.args), c.out) << c.name;
}

// Checks only that the ways of passing the same arguments agree with each other; the expected
// numbers themselves are pinned by TableOfValues. A shape added to a kernel needs a row there as
// well as a call here.
TEST(Composite, ConstantAndLineArgumentsAgree) {
  // Front alphas and weights across all three regimes.
  const Lines back4 = {{4096, -8, 100, 0, 9000},
                       {0, 4096, 7, 2048, -1},
                       {2048, 1, 2, 3, 4},
                       {4096, 2048, 0, -50, 4096}};
  // The narrower backs reuse lines of back4, so the shapes see the same colours. Each inner list
  // is one element over five pixels, not one pixel.
  const Lines back3 = {back4[0], back4[1], back4[2]};
  const Lines back1 = {back4[1]};
  // The last line is the alpha: 4095 is opaque, 4094 is the highest value that still blends, 0 and
  // -300 are clear, and 2048 is a half. Neighbouring pixels thus take different branches within
  // one line.
  const Lines front4 = {
      {1, 2, 3, 4, 5}, {4096, 0, 10, 20, 30}, {-1, 2048, 7, 8, 9}, {4095, 4094, 0, -300, 2048}};
  const Lines front3 = {front4[0], front4[1], front4[2]};
  // A grey front is its own alpha, so this one line has to cover opaque (5000), clear (-500 and 0)
  // and blended (2048 and 4094).
  const Lines front1 = {{5000, -500, 0, 2048, 4094}};
  // The weight 1 is the smallest that blends: the back keeps 4095/4096 of its value.
  const Lines matte1 = {{4095, 0, -100, 1, 3000}};
  expect_agreement(comp_rgba_44, 4, {back4, front4}, "44");
  expect_agreement(comp_rgba_34, 4, {back3, front4}, "34");
  expect_agreement(comp_rgba_14, 4, {back1, front4}, "14");
  expect_agreement(comp_rgba_41, 4, {back4, front1}, "41");
  expect_agreement(comp_rgba_31, 3, {back3, front1}, "31");
  expect_agreement(comp_rgba_11, 1, {back1, front1}, "11");
  expect_agreement(comp_rgba_43, 4, {back4, front3}, "43");
  expect_agreement(comp_rgba_33, 3, {back3, front3}, "33");
  expect_agreement(comp_rgba_13, 3, {back1, front3}, "13");
  // One kernel handles all the shapes below, so only the element counts of the arguments and the
  // result tell these calls apart.
  expect_agreement(comp_premult_xxx, 4, {back4, front4, matte1}, "premult 441");
  expect_agreement(comp_premult_xxx, 4, {back4, front3, matte1}, "premult 431");
  expect_agreement(comp_premult_xxx, 4, {back3, front4, matte1}, "premult 341");
  expect_agreement(comp_premult_xxx, 4, {back1, front4, matte1}, "premult 141");
  expect_agreement(comp_premult_xxx, 4, {back4, front1, matte1}, "premult 411");
  expect_agreement(comp_premult_xxx, 3, {back3, front3, matte1}, "premult 331");
  expect_agreement(comp_premult_xxx, 1, {back1, front1, matte1}, "premult 111");
}

// With an rgb matte each colour has its own weight. Pixel 0 has mattes 4096, 0 and 2048 over a
// back of 1.0 and a black front, which leaves 0, 4096 and 2048 of the back; pixel 1 has 0, 2048
// and 4096 and leaves 4096, 2048 and 0.
TEST(Composite, PremultWithAnRgbMatteWeightsEachColour) {
  const Lines back = {{4096, 4096}, {4096, 4096}, {4096, 4096}};
  const Lines front = {{0, 0}, {0, 0}, {0, 0}};
  const Lines matte = {{4096, 0}, {0, 2048}, {2048, 4096}};
  const auto out = expect_agreement(comp_premult_xxx, 3, {back, front, matte}, "333");
  // The result is listed by element, then pixel, so the first pair is red at pixels 0 and 1.
  EXPECT_EQ(out, (std::vector<V>{{0, 4096}, {4096, 2048}, {2048, 0}}));
}

// A constant front settles the regime once for the whole line, so no pixel needs blending in
// either call.
TEST(Composite, ConstantScalarFrontCopiesOrFillsWholeLines) {
  // A clear constant front returns the back's lines exactly.
  ktest::KernelCall clear(
      4, {ktest::L({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}), ktest::C({-1})}, 3);
  clear.run(comp_rgba_41);
  EXPECT_EQ(clear.line(0), (V{1, 2, 3}));
  EXPECT_EQ(clear.line(3), (V{10, 11, 12}));
  // An opaque constant front fills colour with itself and alpha with 1.0.
  ktest::KernelCall opaque(4, {ktest::L({{1, 2}, {4, 5}, {7, 8}, {10, 11}}), ktest::C({5000})}, 2);
  opaque.run(comp_rgba_41);
  // Alpha is 4096 and not the front's 5000: an opaque front yields exactly 1.0.
  EXPECT_EQ(opaque.pixel(0), (V{5000, 5000, 5000, 4096}));
  EXPECT_EQ(opaque.pixel(1), (V{5000, 5000, 5000, 4096}));
  EXPECT_FALSE(opaque.wrote_past_end());
}

// When both arguments are constant the result is read from the node's value cells instead of its
// lines. At weight 2048 the back halves to 2048, 0 and 1024, and alpha is 2048 + 2048 = 4096.
TEST(Composite, ConstantFoldingWritesValueCells) {
  ktest::KernelCall call(4, {ktest::C({4096, 0, 2048, 4096}), ktest::C({0, 0, 0, 2048})}, 1);
  call.run(comp_rgba_44);
  EXPECT_EQ(call.value(), (V{2048, 0, 1024, 4096}));
}

// With a pixel count of 0 the lines are empty, so even a single store would land past their end.
TEST(Composite, NoPixelsWritesNothing) {
  ktest::KernelCall call(
      4, {ktest::L({{}, {}, {}, {}}), ktest::L({{}, {}, {}, {}}), ktest::L({{}})}, 0);
  call.run(comp_premult_xxx);
  EXPECT_FALSE(call.wrote_past_end());
  ktest::KernelCall rgba(4, {ktest::L({{}, {}, {}, {}}), ktest::L({{}})}, 0);
  rgba.run(comp_rgba_41);
  EXPECT_FALSE(rgba.wrote_past_end());
}

TEST(Composite, ChannelHelpers) {
  ktest::KernelCall call(3, {ktest::L({{1, 2, 3}, {4, 5, 6}}), ktest::C({7, 8})}, 3);
  {
    // The helpers are called directly rather than through run(), so the pixel count has to be set
    // here for as long as they execute.
    ktest::ScopedNPixels np(3);
    copy_arg_channel(&call.n(), 0, 1, 0);  // line copied
    copy_arg_channel(&call.n(), 1, 1, 1);  // constant broadcast
    set_channel_const(&call.n(), 2, -9);
  }
  EXPECT_EQ(call.line(0), (V{4, 5, 6}));
  EXPECT_EQ(call.line(1), (V{8, 8, 8}));
  EXPECT_EQ(call.line(2), (V{-9, -9, -9}));
  EXPECT_FALSE(call.wrote_past_end());
}

}  // namespace
