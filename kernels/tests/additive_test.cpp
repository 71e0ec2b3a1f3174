// +, -, diff and the rgb variants add_rgb and subtract_rgb.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::Arg;
using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

// Both ends of the fix range are needed because sums are expected to wrap: MAX + 1 must come out
// as MIN, and MIN - 1 as MAX.
constexpr fix MIN = INT32_MIN;
constexpr fix MAX = INT32_MAX;

// One pixel of a two-argument kernel over line arguments a and b (one value
// per element), with the result's element count r.
V one_pixel(node_line_fun k, int r, const V &a, const V &b) {
  // Each value is repeated over two pixels, so both arguments reach the kernel as lines and never
  // as constants.
  std::vector<std::vector<fix>> la, lb;
  for (fix v : a) la.push_back({v, v});
  for (fix v : b) lb.push_back({v, v});
  KernelCall call(r, {L(la), L(lb)}, 2);
  call.run(k);
  EXPECT_FALSE(call.wrote_past_end());
  // Both pixels have the same inputs, so a difference can only come from their position in the
  // line. The pixel returned then stands for both.
  EXPECT_EQ(call.pixel(0), call.pixel(1));
  return call.pixel(1);
}

struct Case {
  const char *name;
  node_line_fun kernel;
  int r;
  // The sizes of a and b are the arguments' element counts. out needs exactly r values, because
  // whole vectors are compared.
  V a, b, out;
};

TEST(K1Additive, TableOfValues) {
  // 4096 is 1.0. In the _34 and _43 kernels a missing alpha counts as 1.0: add_34 gives 4096 +
  // 4096 = 8192, and sub_34 with alpha 2048 gives 4096 - 2048 = 2048. In the rgb variants it
  // counts as 0, so add_rgb keeps 2048, while subtract_rgb of an rgba from an rgb gives 0 - 4096 =
  // -4096.
  const Case cases[] = {
      {"wraps", add_xx, 1, {MAX}, {1}, {MIN}},
      {"sub wraps", sub_xx, 1, {MIN}, {1}, {MAX}},
      {"add 44", add_xx, 4, {1, 2, 3, 4}, {10, 20, 30, 40}, {11, 22, 33, 44}},
      {"add 41 reaches alpha", add_xx, 4, {1, 2, 3, 4096}, {1024}, {1025, 1026, 1027, 5120}},
      {"add 21 reaches alpha", add_xx, 2, {100, 4096}, {5}, {105, 4101}},
      {"add 13", add_xx, 3, {7}, {1, 2, 3}, {8, 9, 10}},
      {"rgb + opaque rgba", add_34, 4, {1, 2, 3}, {10, 20, 30, 4096}, {11, 22, 33, 8192}},
      {"opaque rgba + rgb", add_43, 4, {10, 20, 30, 4096}, {1, 2, 3}, {11, 22, 33, 8192}},
      {"opaque rgba - rgb", sub_43, 4, {10, 20, 30, 4096}, {1, 2, 3}, {9, 18, 27, 0}},
      {"rgb - opaque rgba", sub_34, 4, {10, 20, 30}, {1, 2, 3, 4096}, {9, 18, 27, 0}},
      {"rgb - half rgba", sub_34, 4, {0, 0, 0}, {0, 0, 0, 2048}, {0, 0, 0, 2048}},
      {"add_rgb rgb rgba", add_rgb_xx, 4, {1, 2, 3}, {10, 20, 30, 2048}, {11, 22, 33, 2048}},
      {"add_rgb rgba rgb", add_rgb_xx, 4, {10, 20, 30, 2048}, {1, 2, 3}, {11, 22, 33, 2048}},
      {"subtract_rgb rgba rgb", sub_rgb_xx, 4, {10, 20, 30, 2048}, {1, 2, 3}, {9, 18, 27, 2048}},
      {"subtract_rgb rgb rgba", sub_rgb_xx, 4, {10, 20, 30}, {1, 2, 3, 4096}, {9, 18, 27, -4096}},
      {"add_rgb 21 keeps alpha", add_rgb_xx, 2, {100, 3000}, {5}, {105, 3000}},
      {"add_rgb 12 keeps alpha", add_rgb_xx, 2, {5}, {100, 3000}, {105, 3000}},
      {"subtract_rgb 12 negates alpha", sub_rgb_xx, 2, {5}, {100, 3000}, {-95, -3000}},
      {"add_rgb 33", add_rgb_xx, 3, {1, 2, 3}, {4, 5, 6}, {5, 7, 9}},
      {"diff self", diff_xx, 1, {12345}, {12345}, {0}},
      {"diff 0 -1.0", diff_xx, 1, {0}, {-4096}, {4096}},
      {"diff -1.0 0", diff_xx, 1, {-4096}, {0}, {4096}},
      {"diff wraps", diff_xx, 1, {MAX}, {-1}, {MIN}},
      {"diff_34", diff_34, 4, {5, 5, 5}, {1, 9, 5, 6144}, {4, 4, 0, 2048}},
      {"diff_43", diff_43, 4, {5, 5, 5, 0}, {1, 9, 5}, {4, 4, 0, 4096}},
  };
  for (const Case &c : cases) EXPECT_EQ(one_pixel(c.kernel, c.r, c.a, c.b), c.out) << c.name;
}

TEST(K1Additive, AConstantFirstArgumentMeetsEveryPixel) {
  // The four pixels differ, so the constant must be reused at each position: 4096 - 1024 is 3072,
  // and 4096 - (-4096) is 8192.
  KernelCall call(1, {C({4096}), L1({0, 1024, 4096, -4096})}, 4);
  call.run(sub_xx);
  EXPECT_EQ(call.line(0), (V{4096, 3072, 0, 8192}));
}

TEST(K1Additive, AConstantRgbaGivesOneAlphaEverywhere) {
  KernelCall call(4, {L({{1, 2}, {3, 4}, {5, 6}}), C({10, 20, 30, 4096})}, 2);
  call.run(add_34);
  EXPECT_EQ(call.pixel(0), (V{11, 23, 35, 8192}));
  EXPECT_EQ(call.pixel(1), (V{12, 24, 36, 8192}));
  // The second kernel runs on the same call, so its results replace those of add_34. At pixel 1
  // the first colour is 2 - 10 = -8.
  call.run(sub_rgb_xx);
  EXPECT_EQ(call.pixel(1), (V{-8, -16, -24, -4096}));
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(K1Additive, AddRgbWithAConstantZeroCopiesTheLine) {
  // The constant has three elements and the line four, so the alphas 7 and 8 must also come
  // through unchanged.
  KernelCall call(4, {L({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), C({0, 0, 0})}, 2);
  call.run(add_rgb_xx);
  EXPECT_EQ(call.pixel(0), (V{1, 3, 5, 7}));
  EXPECT_EQ(call.pixel(1), (V{2, 4, 6, 8}));
  call.run(sub_rgb_xx);
  EXPECT_EQ(call.pixel(1), (V{2, 4, 6, 8}));
}

}  // namespace
