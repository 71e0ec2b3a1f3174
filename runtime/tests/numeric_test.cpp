// Integer, float, bit and colour helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "runtime/runtime.h"
#include "runtime/testing/capture.h"

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(NumericInt, MinMaxClampAbs) {
  struct Case {
    int32_t a, b, min, max;
  } cases[] = {{1, 2, 1, 2}, {2, 1, 1, 2}, {-5, -5, -5, -5}, {INT_MIN, INT_MAX, INT_MIN, INT_MAX}};
  for (const Case &c : cases) {
    EXPECT_EQ(imin(c.a, c.b), c.min);
    EXPECT_EQ(imax(c.a, c.b), c.max);
  }
  struct Clamp {
    // With the bounds reversed the lower one wins whatever x is: both 5 and -5 clamped to 10 and 0
    // give 10.
    int32_t x, lo, hi, want;
  } clamps[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 10}, {-5, 10, 0, 10},
                {0, 0, 0, 0}};
  for (const Clamp &c : clamps) EXPECT_EQ(iclamp(c.x, c.lo, c.hi), c.want) << c.x << " " << c.lo << " " << c.hi;
  EXPECT_EQ(iabs(-7), 7);
  EXPECT_EQ(iabs(7), 7);
  EXPECT_EQ(iabs(0), 0);
  EXPECT_EQ(iabs(INT_MIN), INT_MIN);  // wraps, as the engine's int arithmetic does
}

TEST(NumericFloat, MinMaxClamp) {
  EXPECT_EQ(fmin2(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(fmin2(2.0f, 1.0f), 1.0f);
  EXPECT_EQ(fmax2(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(fmax2(2.0f, 1.0f), 2.0f);
  // NaN: the comparison fails, so the first argument comes back.
  EXPECT_EQ(fmin2(3.0f, kNaN), 3.0f);
  EXPECT_EQ(fmax2(3.0f, kNaN), 3.0f);
  struct Clamp {
    float x, lo, hi, want;
  } clamps[] = {{0.5f, 0, 1, 0.5f}, {-1, 0, 1, 0},   {2, 0, 1, 1},        {kNaN, 0, 1, 0},
                {kInf, 0, 1, 1},    {-kInf, 0, 1, 0}, {0.5f, 1, 0, 1}};
  for (const Clamp &c : clamps) EXPECT_EQ(fclamp(c.x, c.lo, c.hi), c.want) << c.x;
}

TEST(NumericFloat, AbsClearsSignBit) {
  EXPECT_EQ(fabs1(-2.5f), 2.5f);
  EXPECT_EQ(fabs1(2.5f), 2.5f);
  // Negative zero compares equal to zero, so only the sign bit can show that it was cleared. NaN
  // equals nothing, itself included, and is tested by its properties too.
  EXPECT_FALSE(std::signbit(fabs1(-0.0f)));
  EXPECT_FALSE(std::signbit(fabs1(-kNaN)));
  EXPECT_TRUE(std::isnan(fabs1(-kNaN)));
  EXPECT_EQ(fabs1(-kInf), kInf);
}

TEST(NumericFloat, Rescale) {
  struct Case {
    // The plain form carries on past the output range, so 5 mapped from 0..1 to 0..1 stays 5,
    // while the clamped form stops at 1. Inside the range they agree: 3 is halfway from 2 to 4,
    // which gives 50 out of 0..100.
    float x, in_lo, in_hi, out_lo, out_hi, plain, clamped;
  } cases[] = {
      {2, 1, 1, 7, 9, 7, 7},            // empty input range: out_lo; clamped: min(out_hi, out_lo)
      {2, 1, 1, 9, 7, 9, 7},
      {0.5f, 0, 1, 10, 20, 15, 15},
      {5, 0, 1, 0, 1, 5, 1},
      {-5, 0, 1, 0, 1, -5, 0},
      {3, 2, 4, 0, 100, 50, 50},
      {2, kNaN, 1, 7, 9, 7, 7},         // NaN input range
  };
  for (const Case &c : cases) {
    EXPECT_EQ(frescale(c.x, c.in_lo, c.in_hi, c.out_lo, c.out_hi), c.plain) << c.x;
    EXPECT_EQ(frescale_clamp(c.x, c.in_lo, c.in_hi, c.out_lo, c.out_hi), c.clamped) << c.x;
  }
  // The NaN ends at the upper bound here, whereas fclamp sends it to the lower one.
  EXPECT_EQ(frescale_clamp(kNaN, 0, 1, 0, 1), 1.0f);  // a NaN value never escapes the range
}

TEST(NumericFloat, InterpDistanceFloorMod) {
  EXPECT_EQ(finterp(2, 6, 0.25f), 3.0f);
  EXPECT_EQ(finterp(2, 6, 0), 2.0f);
  EXPECT_EQ(finterp(2, 6, 1), 6.0f);
  EXPECT_EQ(f_2d_distance(0, 0, 3, 4), 5.0f);
  EXPECT_EQ(f_2d_distance(1, 1, -2, -3), 5.0f);
  struct Mod {
    // The result takes the sign of the divisor, unlike C's fmod. For -1 and 3 the quotient floors
    // to -1, giving -1 + 3 = 2; for 5 and -3 it floors to -2, giving 5 - 6 = -1.
    float a, b, want;
  } mods[] = {{-1, 3, 2}, {7, 3, 1}, {6, 3, 0}, {5, -3, -1}, {-0.5f, 1, 0.5f}};
  for (const Mod &m : mods) EXPECT_FLOAT_EQ(f_floor_mod(m.a, m.b), m.want) << m.a << " " << m.b;
  EXPECT_EQ(f_floor_mod1(-0.25f), 0.75f);
  EXPECT_EQ(f_floor_mod1(2.5f), 0.5f);
  EXPECT_EQ(f_floor_mod1(3.0f), 0.0f);
}

TEST(NumericBits, LengthAndCount) {
  struct Case {
    int32_t x;
    // The length is the position of the highest set bit counted from 1, and both values work on
    // the 32-bit pattern, so a negative number has length 32. For example, 256 has length 9 and
    // one set bit, and -256 is 0xffffff00 with 24 set bits.
    int length, count;
  } cases[] = {{0, 0, 0},         {1, 1, 1},       {2, 2, 1},          {255, 8, 8},
               {256, 9, 1},       {-1, 32, 32},    {INT_MIN, 32, 1},   {INT_MAX, 31, 31},
               {0x40000000, 31, 1}, {-256, 32, 24}};
  for (const Case &c : cases) {
    EXPECT_EQ(bit_length(c.x), c.length) << c.x;
    EXPECT_EQ(bit_count(c.x), c.count) << c.x;
  }
}

TEST(NumericBits, PrintBits) {
  struct Case {
    int32_t x;
    int n;
    // The lowest n bits, highest first. A count of zero or less leaves just the newline, and
    // places beyond the 32nd print as 0, not as copies of the sign bit.
    const char *out;
  } cases[] = {{5, 4, "0101\n"},  {5, 0, "\n"},  {5, -3, "\n"}, {-1, 3, "111\n"},
               {INT_MIN, 32, "10000000000000000000000000000000\n"},
               {-1, 34, "0011111111111111111111111111111111\n"}};
  for (const Case &c : cases) {
    vztest::capture_stdout();
    print_bits(c.x, c.n);
    EXPECT_EQ(vztest::captured_stdout(), c.out) << c.x << " " << c.n;
  }
}

TEST(NumericColor, PackClampsAndRounds) {
  struct Case {
    float r, g, b;
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Each channel is clamped to
    // 0..1 and rounded: 0.5 * 255 = 127.5 becomes 128 (0x80), and 0.002 * 255 = 0.51 becomes 1.
    // NaN packs as 0.
    int32_t packed;
  } cases[] = {{1.5f, 0.5f, -0.1f, 0xff8000}, {0, 0, 0, 0},          {1, 1, 1, 0xffffff},
               {kNaN, kInf, -kInf, 0x00ff00}, {0.002f, 0.001f, 1.0001f, 0x0100ff}};
  for (const Case &c : cases) EXPECT_EQ(pack_float_color(c.r, c.g, c.b), c.packed) << std::hex << c.packed;
}

TEST(NumericColor, UnpackIsByteOver255) {
  // Starting at -1, which no byte unpacks to, shows up a channel that was not written.
  float r = -1, g = -1, b = -1;
  unpack_float_color(0xff8000, &r, &g, &b);
  EXPECT_EQ(r, 1.0f);
  // The expected value is worked out in double and then narrowed, because the comparison is exact
  // and float arithmetic could differ in the last bit.
  EXPECT_EQ(g, (float)(128 * (1.0 / 255.0)));
  EXPECT_NEAR(g, 0.50196f, 1e-5);
  EXPECT_EQ(b, 0.0f);
  // Bits above 23 are ignored.
  unpack_float_color((int32_t)0xff010203, &r, &g, &b);
  EXPECT_EQ(r, (float)(1 * (1.0 / 255.0)));
  EXPECT_EQ(g, (float)(2 * (1.0 / 255.0)));
  EXPECT_EQ(b, (float)(3 * (1.0 / 255.0)));
}

TEST(NumericColor, RoundTripOfEveryByte) {
  for (int v = 0; v < 256; v++) {
    float r, g, b;
    // Green runs against the other two and never equals them, since v and 255 - v cannot match for
    // a whole number, so a mix-up with green is caught. For v = 10 the colour is 0x0af50a.
    unpack_float_color(v << 16 | (255 - v) << 8 | v, &r, &g, &b);
    EXPECT_EQ(pack_float_color(r, g, b), v << 16 | (255 - v) << 8 | v) << v;
  }
}
