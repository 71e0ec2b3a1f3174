// Unary, level-of-detail, coordinate-factor and background-pixel kernels.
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

// Checks the one-argument kernels, the level-of-detail logs, the frame and pixel scale factors and
// the background pixel lookup against fixed-point values in which 4096 is 1.0. The table test runs
// each kernel over a line and again value by value as constants, so the two forms must agree. The
// later tests set up a ScopedRenderContext and then change the global render_info or
// input_raster_infos before running, because the expected results depend on that state. MIN and
// MAX are the 32-bit limits, used where negation wraps.
constexpr fix MIN = INT32_MIN;
constexpr fix MAX = INT32_MAX;

// in and out pair up by index, one entry for each pixel of the line, so they must have the same
// length.
struct UnaryCase {
  const char *name;
  node_line_fun kernel;
  V in;
  V out;
};

// MIN has no positive counterpart, so abs and negate leave it as it is, and 4096 - MIN wraps to
// MIN + 4096. Angles count 4096 to a turn: 512 is 45 degrees, with sine 0.7071 * 4096 = 2896. The
// mipmap log ignores the sign and is linear between powers of two, so 1.5 gives 0.5 (2048) rather
// than 0.585; zero gives -32.0.
TEST(K1Unary, TableOfValues) {
  const UnaryCase cases[] = {
      {"abs", abs_x, {5, -5, 0, -4096, MIN, MAX}, {5, 5, 0, 4096, MIN, MAX}},
      {"negate", negate_x, {5, -5, 0, MAX, MIN}, {-5, 5, 0, -MAX, MIN}},
      {"one_minus", one_minus_x, {4096, -4096, 0, 1024, MIN}, {0, 8192, 4096, 3072, MIN + 4096}},
      {"sin", sin_x, {0, 1024, 2048, 3072, 5120, -1024, 512},
       {0, 4096, 0, -4096, 4096, -4096, 2896}},
      {"cos", cos_x, {0, 1024, 2048, 4096, -2048}, {4096, 0, -4096, 4096, -4096}},
      {"nsin", nsin_x, {0, 1024, 3072, 2048}, {2048, 4096, 0, 2048}},
      {"ncos", ncos_x, {0, 2048, 1024}, {4096, 0, 2048}},
      {"sqrt", sqrt_x, {4096, 16384, 1, 0, -5, MIN}, {4096, 8192, 64, 0, 0, 0}},
      {"log_for_mipmap", log_for_mipmap_1or2, {4096, -4096, 8192, 6144, 0, 2048},
       {0, 0, 4096, 2048, -131072, -4096}},
  };
  for (const UnaryCase &c : cases) {
    const int np = static_cast<int>(c.in.size());
    KernelCall call(1, {L1(c.in)}, np);
    call.run(c.kernel);
    EXPECT_EQ(call.line(0), c.out) << c.name;
    EXPECT_FALSE(call.wrote_past_end()) << c.name;
    // Folded one value at a time, the same.
    for (int k = 0; k < np; ++k) {
      KernelCall one(1, {C({c.in[k]})}, 1);
      one.run(c.kernel);
      EXPECT_EQ(one.n().value[0], c.out[k]) << c.name << " at " << c.in[k];
    }
  }
}

// Signs alternate between elements and pixels, so an element left out or a pixel mixed up would
// show.
TEST(K1Unary, EveryElementIsMapped) {
  KernelCall call(4, {L({{1, -1}, {-2, 2}, {3, -3}, {-4, 4}})}, 2);
  call.run(abs_x);
  EXPECT_EQ(call.pixel(0), (V{1, 2, 3, 4}));
  EXPECT_EQ(call.pixel(1), (V{1, 2, 3, 4}));
  KernelCall two(2, {L({{4096, 8192}, {-4096, 0}})}, 2);
  two.run(log_for_mipmap_1or2);
  EXPECT_EQ(two.pixel(0), (V{0, 0}));
  EXPECT_EQ(two.pixel(1), (V{4096, -131072}));
}

TEST(K1Unary, LogForMipmap4) {
  ktest::ScopedRenderContext context;
  KernelCall call(2, {L({{4096, 0}, {4096, 0}, {4096, 0}, {4096, 0}})}, 2);
  call.run(log_for_mipmap_4);
  // The numbers fit a length taken as the larger part plus half the smaller: 1 + 0.5 = 1.5, whose
  // linear log is 0.5, then halved to 0.25, which is 1024.
  EXPECT_EQ(call.pixel(0), (V{1024, 1024}));
  EXPECT_EQ(call.pixel(1), (V{-65536, -65536}));  // a zero vector
  // Non-square pixels: a1 is scaled by y_scale, a2 by its reciprocal.
  context.set_pixel_aspect(2.0f);
  call.run(log_for_mipmap_4);
  // a1 becomes 2.0, giving 2.5, log 1.25 and half of it 2560; a2 becomes 0.5, giving 1.25, log
  // 0.25 and half of it 512.
  EXPECT_EQ(call.pixel(0), (V{2560, 512}));
  EXPECT_FALSE(call.wrote_past_end());
}

TEST(K1Unary, LogForMipmapRotate) {
  ktest::ScopedRenderContext context;
  struct Case {
    fix rotate, scale;
    float y_scale;
    fix e0, e1;
  } cases[] = {
      {0, 4096, 1.0f, 0, 0},
      {0, 8192, 1.0f, 2048, 2048},
      {90 * 4096, 4096, 2.0f, 2048, -2048},
  };
  for (const Case &c : cases) {
    context.set_pixel_aspect(c.y_scale);
    KernelCall call(2, {C({c.rotate}), C({c.scale})}, 1);
    call.run(log_for_mipmap_rotate_11);
    EXPECT_EQ(call.value()[0], c.e0) << c.rotate << " " << c.scale;
    EXPECT_EQ(call.value()[1], c.e1) << c.rotate << " " << c.scale;
    // Over a line of varying arguments, each pixel gets the same value.
    KernelCall line(2, {L1({c.rotate, c.rotate}), L1({c.scale, c.scale})}, 2);
    line.run(log_for_mipmap_rotate_11);
    EXPECT_EQ(line.pixel(1), (V{c.e0, c.e1}));
  }
}

// These kernels take no arguments and read only the render state. Two elements are asked for, yet
// all four value slots are compared, so the last two must be 0.
TEST(K1Unary, CoordinateFactors) {
  ktest::ScopedRenderContext context;
  context.set_frame(720, 486);
  render_info->x_pixel_scale = 0.5;
  render_info->y_pixel_scale = 0.25;
  struct Case {
    node_line_fun kernel;
    V value;
  } cases[] = {
      {get_frame_half_dims, {360 * 4096, 243 * 4096, 0, 0}},
      {get_pixel_coords_scale, {2048, 1024, 0, 0}},
      {get_transform_scale, {4096, 4096, 0, 0}},
  };
  for (const Case &c : cases) {
    KernelCall call(2, {}, 1);
    call.run(c.kernel);
    EXPECT_EQ(call.value(), c.value);
  }
}

// The element count selects the channels: one reads alpha, two read green and alpha, three or four
// read red, green, blue and alpha. Slots past the second repeat alpha in the two-element form.
// Conversion drops the fraction: 0.6 * 4096 = 2457.6 becomes 2457. The index is floored to a whole
// input, so raw -1 becomes -1 and yields zeros instead of reading input 0.
TEST(K1Unary, BackgroundPixelOfAnInput) {
  ktest::ScopedRenderContext context;
  input_raster_infos[0].const_r = 0.2f;
  input_raster_infos[0].const_g = 0.4f;
  input_raster_infos[0].const_b = 0.6f;
  input_raster_infos[0].const_a = 1.0f;
  input_raster_infos[3].const_g = -0.5f;
  input_raster_infos[3].const_a = 0.25f;
  struct Case {
    fix index;
    int elnum;
    V value;
  } cases[] = {
      {2048, 2, {1638, 4096, 4096, 4096}},  // index 0.5 reads input 0
      {0, 1, {4096, 4096, 4096, 4096}},
      {0, 3, {819, 1638, 2457, 4096}},
      {0, 4, {819, 1638, 2457, 4096}},
      {3 * 4096, 2, {-2048, 1024, 1024, 1024}},
      {4 * 4096, 4, {0, 0, 0, 0}},  // no fifth input
      {-1, 4, {0, 0, 0, 0}},        // index -1 (raw) is input -1
  };
  for (const Case &c : cases) {
    KernelCall call(c.elnum, {C({c.index}), C(V(static_cast<size_t>(c.elnum), 0))}, 1);
    call.run(get_bg_pixel_1x);
    EXPECT_EQ(call.value(), c.value) << c.index << " " << c.elnum;
  }
  // An index that varies: the value of its first pixel, on every pixel.
  KernelCall line(3, {L1({0, 4096, 8192}), C({0, 0, 0})}, 3);
  line.run(get_bg_pixel_1x);
  // The result is expected both in the constant value, with its alpha slot filled, and on the
  // three-element line.
  EXPECT_EQ(line.value(), (V{819, 1638, 2457, 4096}));
  EXPECT_EQ(line.pixel(2), (V{819, 1638, 2457}));
  EXPECT_FALSE(line.wrote_past_end());
}

}  // namespace
