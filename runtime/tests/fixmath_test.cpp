// Fixed-point arithmetic: the three tables, the interpolated square roots,
// trigonometry, logarithms and powers, float-safe products and the integer
// folds, checked against closed-form values and sweeps of the exact maths.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "runtime/abort.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/testing/testing.h"

namespace {

// Keeps the sweeps' results alive.
volatile int64_t sink_value;

// The tables are globals shared by the whole program, so the fixture fills all three before each
// test. Any test then works when run alone or in a different order. Suites that use plain TEST
// call only helpers whose expected values are checked without this setup.
class FixMath : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_sqrt_tables();
    fill_sin_table();
    fill_atan_table();
  }
};

// One row for a one-argument function. Values are raw integers in which 4096 stands for 1.0,
// unless the function under test takes a plain integer.
struct Case1 {
  int32_t a;
  int32_t want;
};
// One row for a two-argument function, with a and b in call order. For the arctangent that makes a
// the y coordinate and b the x coordinate.
struct Case2 {
  int32_t a, b;
  int32_t want;
};

// ---------------------------------------------------------------------------
// Tables.

TEST_F(FixMath, TableEndpointsAndInteriorValues) {
  // Entry i holds sqrt(i / 4096) scaled by 2^24, so entry 1 is 16777216 / 64 = 262144.
  EXPECT_EQ(sqrt_table[0], 0);
  EXPECT_EQ(sqrt_table[1], 262144);      // sqrt(1/4096) = 1/64
  EXPECT_EQ(sqrt_table[256], 4194304);   // sqrt(1/16) = 1/4
  EXPECT_EQ(sqrt_table[1024], 8388608);  // sqrt(1/4) = 1/2
  // The index counts 4096ths of a turn and stops at 1024, a quarter turn. Values are scaled so
  // that 4096 is 1.0.
  EXPECT_EQ(sin_table[0], 0);
  EXPECT_EQ(sin_table[256], 1567);  // sin(pi/8) = 0.382683 -> 1567.47
  EXPECT_EQ(sin_table[512], 2896);  // sin(pi/4) = 0.707107 -> 2896.31
  EXPECT_EQ(sin_table[1024], 4096);
  // Here the index is the tangent times 1024 and the value is an angle in 4096ths of a turn, so a
  // tangent of 1 at entry 1024 gives an eighth of a turn, 512.
  EXPECT_EQ(atan_table[0], 0);
  EXPECT_EQ(atan_table[512], 302);  // atan(0.5) / 2pi * 4096 = 302.2
  EXPECT_EQ(atan_table[1024], 512);
}

TEST_F(FixMath, TablesFollowTheExactFunctionsWithinOneUnit) {
  for (int i = 0; i <= 1024; i++) {
    // A tolerance of a whole unit accepts a truncated or a rounded root. The sine and arctangent
    // bounds of half a unit accept only the nearest integer, with 1e-3 spare for floating-point
    // noise.
    EXPECT_NEAR(sqrt_table[i], std::sqrt(i / 4096.0) * 16777216.0, 1.0) << i;
    EXPECT_NEAR(sin_table[i], std::sin(i / 4096.0 * 2 * M_PI) * 4096.0, 0.5 + 1e-3) << i;
    EXPECT_NEAR(atan_table[i], std::atan(i / 1024.0) / (2 * M_PI) * 4096.0, 0.5 + 1e-3) << i;
    if (i > 0) {
      // Neighbours may be equal, hence GE and not GT: the arctangent table climbs only from 0 to
      // 512 over 1024 steps, so many entries must repeat.
      EXPECT_GE(sqrt_table[i], sqrt_table[i - 1]);
      EXPECT_GE(sin_table[i], sin_table[i - 1]);
      EXPECT_GE(atan_table[i], atan_table[i - 1]);
    }
  }
}

TEST_F(FixMath, FillingAgainWritesTheSameValues) {
  int32_t s[FIX_TABLE_SIZE], n[FIX_TABLE_SIZE], t[FIX_TABLE_SIZE];
  // The copies are taken first because the fill functions overwrite the global tables in place.
  // SetUp has already filled them once, so this compares a first fill with a second.
  for (int i = 0; i < FIX_TABLE_SIZE; i++) s[i] = sqrt_table[i], n[i] = sin_table[i], t[i] = atan_table[i];
  fill_sqrt_tables();
  fill_sin_table();
  fill_atan_table();
  for (int i = 0; i < FIX_TABLE_SIZE; i++) {
    EXPECT_EQ(sqrt_table[i], s[i]);
    EXPECT_EQ(sin_table[i], n[i]);
    EXPECT_EQ(atan_table[i], t[i]);
  }
}

// ---------------------------------------------------------------------------
// Float to int and to fix.

TEST(FixConvert, FloatToIntSaturatesToIntMin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double x;
    int32_t want;
  } cases[] = {
      {0.0, 0},
      {-1.9, -1},
      {1.9, 1},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},  // truncates into range
      {-2147483649.0, INT32_MIN},
      {1e10, INT32_MIN},
      {-1e10, INT32_MIN},
      {inf, INT32_MIN},
      {-inf, INT32_MIN},
      {nan, INT32_MIN},
  };
  // Fractions are cut toward zero before the range counts, so 2147483647.9 still gives INT32_MAX
  // while 2147483648.0 does not fit. Everything out of range, on either side, and NaN give
  // INT32_MIN, so a caller can't tell that result from a genuine -2147483648.
  for (const auto &c : cases) EXPECT_EQ(float_to_int_sat(c.x), c.want) << c.x;
}

TEST(FixConvert, FloatToFixRoundsHalvesAwayFromZero) {
  struct {
    float x;
    fix want;
  } cases[] = {
      {1.0f, 4096},
      {-1.0f, -4096},
      {0.5f / 4096, 1},
      {-0.5f / 4096, -1},
      {0.25f / 4096, 0},
      {-0.25f / 4096, 0},
      {1.5f / 4096, 2},
      {-1.5f / 4096, -2},
      {0.0f, 0},
      {-0.0f, 0},
      {100.0f, 409600},
      {524287.0f, 2147479552},
      {524288.0f, INT32_MIN},  // 2^31 does not fit
      {-524288.0f, INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MIN},
  };
  // The input is multiplied by 4096 and then rounded: 1.5f / 4096 becomes 1.5 and gives 2. 524287
  // * 4096 = 2147479552 still fits. -524288 * 4096 is exactly INT32_MIN, so that row is a valid
  // result that happens to equal the overflow value.
  for (const auto &c : cases) EXPECT_EQ(float_to_fix_round(c.x), c.want) << c.x;
}

TEST(FixConvert, SetFixColorRoundsEachChannel) {
  fix_v3 v = {1, 2, 3};
  set_fix_color(v, 0.5f, -0.25f, 1.0f);
  EXPECT_EQ(v[0], 2048);
  EXPECT_EQ(v[1], -1024);
  EXPECT_EQ(v[2], 4096);
}

// ---------------------------------------------------------------------------
// Square roots.

TEST_F(FixMath, FixSqrtClosedForms) {
  // With 4096 as 1.0, the raw result is sqrt(a * 4096): 16384 is 4.0 and gives 8192, which is 2.0.
  // For 1023 the exact root is about 2046.9998 and 2047 is expected, so the result is not simply
  // cut down. Negative input gives 0.
  const Case1 cases[] = {
      {0, 0},           {-1, 0},        {INT32_MIN, 0},       {1, 64},
      {4, 128},         {1023, 2047},   {4096, 4096},         {16384, 8192},
      {65536, 16384},   {1048576, 65536}, {16777216, 262144}, {268435456, 1048576},
      {1073741824, 2097152},
  };
  for (const auto &c : cases) EXPECT_EQ(fix_sqrt(c.a), c.want) << c.a;
}

TEST_F(FixMath, FixSqrtStaysCloseAcrossEveryRange) {
  // Every range of the argument, including its two ends.
  for (int64_t n = 1; n <= INT32_MAX; n = n * 9 / 8 + 1) {
    // Testing n and n - 1 covers a pair of neighbours at each stop. The + 1 in the step keeps n
    // moving while n * 9 / 8 still truncates back to n, and 64-bit arithmetic keeps n * 9 from
    // overflowing near INT32_MAX.
    for (int64_t m : {n, n - 1}) {
      // The first stop is n = 1, whose lower neighbour is 0. The closed-form cases cover that.
      if (m < 1) continue;
      double exact = std::sqrt(static_cast<double>(m) * 4096.0);
      // The single unit covers rounding of small roots, and the relative part covers the
      // interpolation error, which grows with the root.
      EXPECT_NEAR(fix_sqrt(static_cast<fix>(m)), exact, 1.0 + exact * 2e-4) << m;
    }
  }
  // The sweep need not land on INT32_MAX, so the top end is checked apart. The root there is about
  // 2965821, and 2e-4 of it is about 593, which makes 600 the same tolerance as above.
  EXPECT_NEAR(fix_sqrt(INT32_MAX), std::sqrt(2147483647.0 * 4096.0), 600.0);
}

TEST_F(FixMath, FixfixSqrtClosedForms) {
  // The raw result is the plain root of the raw argument: 67108864 gives 8192. Negative input
  // gives 65536 here, where fix_sqrt gives 0.
  const Case1 cases[] = {
      {-5, 65536},   {INT32_MIN, 65536}, {0, 0},          {4096, 64},
      {16777216, 4096}, {67108864, 8192}, {1073741824, 32768}, {16384, 128},
  };
  for (const auto &c : cases) EXPECT_EQ(fixfix_sqrt(c.a), c.want) << c.a;
}

TEST_F(FixMath, FixfixSqrtIsTheSquareRootOfTheRawValue) {
  for (int64_t n = 1; n <= INT32_MAX; n = n * 9 / 8 + 1) {
    for (int64_t m : {n, n - 1}) {
      if (m < 1) continue;
      // Below 16 the root is interpolated between entries 0 and 1 of the table.
      double exact = std::sqrt(static_cast<double>(m));
      // A straight line from 0 at 0 to 4 at 16 passes through 1 at 4, where the true root is 2.
      // The error of one unit, plus rounding to an integer, needs more room than the general bound
      // allows for such small roots.
      double slack = m < 16 ? 1.5 : 1.0 + exact * 2e-4;
      EXPECT_NEAR(fixfix_sqrt(static_cast<fixfix>(m)), exact, slack) << m;
    }
  }
}

TEST_F(FixMath, FixSqrtOfInt32ClosedForms) {
  // The argument is a plain integer and only the result is fixed-point: 9 gives 3 * 4096 = 12288.
  // Zero and negative input give 0.
  const Case1 cases[] = {
      {-3, 0},         {0, 0},           {1, 4096},        {4, 8192},         {9, 12288},
      {1024, 131072},  {65536, 1048576}, {1048576, 4194304}, {16777216, 16777216},
      {1 << 30, 134217728},
  };
  for (const auto &c : cases) EXPECT_EQ(fix_sqrt_of_int32(c.a), c.want) << c.a;
  for (int64_t n = 1; n <= INT32_MAX; n = n * 5 / 4 + 1) {
    // The exact root is scaled by 4096 after it is taken, unlike the fix_sqrt sweep, which scales
    // the argument inside the root.
    double exact = std::sqrt(static_cast<double>(n)) * 4096.0;
    EXPECT_NEAR(fix_sqrt_of_int32(static_cast<int32_t>(n)), exact, 1.0 + exact * 2e-4) << n;
  }
}

// ---------------------------------------------------------------------------
// Trigonometry.

TEST_F(FixMath, SineAndCosineClosedForms) {
  // A whole turn is 4096 units, so 1024 is a quarter. Angles outside one turn wrap: 4096 + 1024
  // gives the same 4096 as 1024, and -1024 gives the same -4096 as 3072.
  const Case1 sines[] = {
      {0, 0},          {512, 2896},     {1024, 4096},  {2048, 0},   {3072, -4096},
      {-1024, -4096},  {4096 + 1024, 4096}, {-4096, 0}, {1536, 2896}, {2560, -2896},
  };
  for (const auto &c : sines) EXPECT_EQ(fix_sin_revs(c.a), c.want) << c.a;
  const Case1 cosines[] = {{0, 4096}, {1024, 0}, {2048, -4096}, {3072, 0}, {512, 2896}};
  for (const auto &c : cosines) EXPECT_EQ(fix_cos_revs(c.a), c.want) << c.a;
  EXPECT_EQ(fix_sin_revs(4096 + 512), fix_sin_revs(512));
  EXPECT_EQ(fix_sin_revs(INT32_MIN), 0);  // only the low 12 bits count
}

TEST_F(FixMath, SineFollowsTheExactSineOverAWholeTurn) {
  // The range spans three whole turns, one of them negative, so wrapping is tested on both sides
  // of zero.
  for (int a = -4096; a < 8192; a++) {
    double exact = std::sin(a / 4096.0 * 2 * M_PI) * 4096.0;
    EXPECT_NEAR(fix_sin_revs(a), exact, 0.5 + 1e-3) << a;
    // Exact equality requires rounding that treats both signs alike. Cutting toward minus infinity
    // would make the two sides differ by one.
    EXPECT_EQ(fix_sin_revs(a), -fix_sin_revs(-a)) << a;
    EXPECT_EQ(fix_cos_revs(a), fix_sin_revs(a + 1024)) << a;
  }
}

TEST_F(FixMath, NormalisedSineAndCosineSpanZeroToOne) {
  // The sine is halved and moved up by 2048, which maps -4096..4096 onto 0..4096. For 512 that is
  // 2896 / 2 + 2048 = 3496.
  const Case1 nsin[] = {{0, 2048}, {1024, 4096}, {2048, 2048}, {3072, 0}, {512, 3496}};
  for (const auto &c : nsin) EXPECT_EQ(fix_nsin(c.a), c.want) << c.a;
  const Case1 ncos[] = {{0, 4096}, {1024, 2048}, {2048, 0}, {3072, 2048}};
  for (const auto &c : ncos) EXPECT_EQ(fix_ncos(c.a), c.want) << c.a;
  // The shift is arithmetic: -2896 >> 1 is -1448.
  EXPECT_EQ(fix_nsin(2560), 600);
}

TEST_F(FixMath, ArctangentOctantsAndAxes) {
  // (y, x) -> revs
  const Case2 cases[] = {
      {0, 0, 0},          {0, 5, 0},            {0, -5, 2048},       {7, 0, 1024},
      {-7, 0, -1024},     {4096, 4096, 512},    {4096, 0, 1024},     {-4096, 0, -1024},
      {0, -4096, 2048},   {4096, -4096, 1536},  {-4096, -4096, -1536}, {-4096, 4096, -512},
      {4096, 8192, 302},  {8192, 4096, 722},    {-4096, 8192, -302}, {4096, -8192, 1746},
      {-1, -4096, -2048}, {1, -4096, 2048},     {-4096, -8192, -1746}, {-8192, -4096, -1326},
  };
  // The smaller ratio comes from the table and the octant adjusts it: (4096, 8192) has ratio 0.5
  // and gives 302, (8192, 4096) gives 1024 - 302 = 722, and (4096, -8192) gives 2048 - 302 = 1746.
  // On the negative x axis y = 0 gives 2048, while y = -1 gives -2048, so both ends of the range
  // occur. The origin gives 0.
  for (const auto &c : cases) EXPECT_EQ(fix_atan_revs(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, ArctangentOfLargeMagnitudesStaysInTheTable) {
  const Case2 cases[] = {
      {INT32_MIN, INT32_MIN, -1536}, {INT32_MAX, INT32_MAX, 512}, {1 << 20, 1 << 20, 512},
      {INT32_MIN, 0, -1024},         {0, INT32_MIN, 2048},         {INT32_MAX, 1, 1024},
      {1 << 30, -(1 << 30), 1536},   {(1 << 29), (1 << 30), 302},
  };
  // The magnitude of INT32_MIN does not fit in an int32_t, and scaling such values up for a table
  // index would not fit either. Equal magnitudes must still give ratio 1 and so 512 before the
  // quadrant is applied, as in -2048 + 512 = -1536.
  for (const auto &c : cases) EXPECT_EQ(fix_atan_revs(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, ArctangentInvertsSineAndCosine) {
  // The sweep starts at -2047 because -2048 and 2048 are the same direction. Steps of 7 land
  // exactly on 2048 at the end, since 4095 = 585 * 7.
  for (int a = -2047; a <= 2048; a += 7) {
    double t = a / 4096.0 * 2 * M_PI;
    // At radius 100000 one angle unit spans about 153 coordinate steps, so rounding the
    // coordinates hardly moves the angle and the one-unit tolerance is left for the function
    // itself.
    fix y = static_cast<fix>(std::lround(std::sin(t) * 100000.0));
    fix x = static_cast<fix>(std::lround(std::cos(t) * 100000.0));
    EXPECT_NEAR(fix_atan_revs(y, x), a, 1.0) << a;
  }
}

// ---------------------------------------------------------------------------
// Logarithm, powers and exponent.

TEST_F(FixMath, LogarithmToAnyBase) {
  // (value, base) -> log
  const Case2 cases[] = {
      {16384, 8192, 8192},    {32768, 8192, 12288},   {8192, 16384, 2048},
      {-16384, -8192, 8192},  {4096, 8192, 0},        {4096, 0, 0},
      {4096, 4096, 0},        {-4096, 12345, 0},      {0, 8192, INT32_MIN},
      {8192, 4096, INT32_MIN}, {8192, -4096, INT32_MIN}, {8192, 0, 0},
      {2048, 8192, -4096},
  };
  // With 8192 as 2.0, the log of 16384 (4.0) is 2.0, or 8192. Signs are ignored. A value of one
  // gives 0 even to base one or zero, but another value to base one divides by a zero logarithm
  // and gives INT32_MIN. Base zero has an infinite logarithm, so 8192 to base 0 gives 0.
  for (const auto &c : cases) EXPECT_EQ(fix_log(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, Log2ApproxIsExactAtPowersOfTwoAndLinearBetween) {
  const Case1 cases[] = {
      {4096, 0},  {8192, 4096}, {2048, -4096}, {6144, 2048}, {0, -131072},
      {-8192, 4096}, {1, -49152}, {1 << 30, 73728}, {12288, 6144},
  };
  // The exponent is exact and the fraction is taken as linear: 6144 is 1.5 and gives 0.5 (2048),
  // where the true logarithm is about 0.585. Zero gives -131072, which is -32.0, and the sign of
  // the input is ignored.
  for (const auto &c : cases) EXPECT_EQ(fix_log2_approx(c.a), c.want) << c.a;
}

TEST_F(FixMath, Exp2ApproxInvertsLog2Approx) {
  const Case1 cases[] = {{0, 4096}, {4096, 8192}, {-4096, 2048}, {2048, 6144}, {-49152, 1}, {73728, 1 << 30}};
  for (const auto &c : cases) EXPECT_EQ(fix_exp2_approx(c.a), c.want) << c.a;
  // The round trip keeps the 13 leading bits of the value.
  EXPECT_EQ(fix_exp2_approx(fix_log2_approx(1 << 30)), 1 << 30);
  // Values below 8192 have at most 13 significant bits, a leading one and 12 fraction bits, so
  // none are lost on the way through the logarithm.
  for (int x = 1; x < 8192; x++) EXPECT_EQ(fix_exp2_approx(fix_log2_approx(x)), x) << x;
  for (int64_t x = 8192; x < (1 << 24); x = x * 7 / 5 + 3) {  // exact as a float
    int drop = 0;
    while ((x >> (13 + drop)) != 0) drop++;
    // drop is the number of bits beyond the leading 13, and the mask clears them. The second value
    // of the sweep, 11471, has 14 bits, so drop is 1 and the round trip gives 11470.
    int32_t kept = static_cast<int32_t>(x) & ~((1 << drop) - 1);
    EXPECT_EQ(fix_exp2_approx(fix_log2_approx(static_cast<fix>(x))), kept) << x;
  }
}

TEST_F(FixMath, PowerInSingleAndDoublePrecision) {
  // (base, power) -> base^power
  const Case2 cases[] = {
      {8192, 8192, 16384},  {2048, 8192, 1024},   {8192, 2048, 5792},    {-8192, 8192, 16384},
      {-8192, 4096, -8192}, {12345, 0, 4096},     {0, 0, 4096},          {0, 4096, 0},
      {0, -4096, INT32_MIN}, {8192, 19 * 4096, INT32_MIN}, {8192, 18 * 4096, 1073741824},
      {-8192, 2048, INT32_MIN},  // a negative base to a fractional power is NaN
      {16384, -2048, 2048},
  };
  // Results are cut, not rounded: the root of 2.0 is about 5792.6 and gives 5792. Two to the 18th
  // is 2^30 and fits, while two to the 19th would be 2^31 and gives INT32_MIN, as does zero to a
  // negative power. Zero to the power zero gives 1.0.
  for (const auto &c : cases) EXPECT_EQ(fix_expt(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, SafePowerUsesTheMagnitudeOfTheBase) {
  const Case2 cases[] = {
      {-8192, 8192, 16384}, {-8192, 4096, 8192}, {-8192, 2048, 5792}, {8192, 2048, 5792},
      {0, -4096, INT32_MIN}, {-2048, 8192, 1024}, {INT32_MIN, 0, 4096},
  };
  // Dropping the sign avoids NaN for fractional powers, but odd powers lose it too: -2.0 to the
  // power 1 gives 8192, where fix_expt gives -8192.
  for (const auto &c : cases) EXPECT_EQ(fix_expt_safe(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, OldPowerByRootsAndSquarings) {
  const Case2 cases[] = {
      {8192, -4096, 2048},   {8192, 4096, 8192},     {8192, 8192, 16384},  {8192, 12288, 32768},
      {16384, 2048, 8192},   {8192, 0, 4096},        {8192, -8192, 1024},  {0, 4096, 0},
      {0, -4096, 0xFFFF},    {8192, 0x20000 + 4096, 8192}, {65536, 1024, 8192},  // 16^(1/4) = 2
      {8192, 16384, 65536},  {4096, 12345, 4096},    {INT32_MAX, INT32_MIN, 4096},
  };
  // This version differs from fix_expt at the edges. Zero to a negative power gives 0xFFFF instead
  // of INT32_MIN, and 0x20000 + 4096, a power of 33.0, acts like 1.0. INT32_MIN as a power
  // likewise acts like 0 and gives 4096.
  for (const auto &c : cases) EXPECT_EQ(old_fix_expt(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F(FixMath, OldPowerOfANegativeBaseReportsAndAborts) {
  vztest::ScratchConfigDir config;
  // The capture is created before the failing call so that it is in place when the error is
  // reported.
  vztest::ErrorCapture errors;
  try {
    old_fix_expt(-1, 4096);
    // The abort arrives here as an exception. FAIL also returns from the test, so the checks below
    // run only after a throw.
    FAIL() << "no abort";
  } catch (const VerorudaZuradOzudazuru &e) {
    EXPECT_EQ(e.code, 1);
  }
  // ASSERT stops the test unless there is exactly one error, so texts()[0] below has an element to
  // read.
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(7, "fix_expt: x was negative.")) << errors.texts()[0];
}

// ---------------------------------------------------------------------------
// Products, quotients and conversions.

TEST(FixArith, SafeProductsRoundHalvesAwayFromZero) {
  const Case2 cases[] = {
      {4096, 4096, 4096},     {8192, 8192, 16384},      {1, 2048, 1},         {-1, 2048, -1},
      {1, 2047, 0},           {-1, 2047, 0},            {0, 12345, 0},        {1 << 20, 1 << 20, 1 << 28},
      {1 << 24, 1 << 24, INT32_MIN}, {-4096, 4096, -4096}, {3, 2048, 2},       {-3, 2048, -2},
  };
  // The product is divided by 4096 and rounded: 1 * 2048 is exactly half a unit and gives 1, while
  // 1 * 2047 falls short and gives 0. 2^24 * 2^24 / 2^12 = 2^36 does not fit and gives INT32_MIN.
  for (const auto &c : cases) EXPECT_EQ(fix_mult_safe(c.a, c.b), c.want) << c.a << ", " << c.b;
  EXPECT_EQ(fix_mult_safe3(4096, 4096, 4096), 4096);
  // Three factors are divided by 2^24 together and rounded once, so 2^23 is half a unit and gives
  // 1. Chaining two fix_mult_safe calls would round 1 * 1 to 0 first and lose the result.
  EXPECT_EQ(fix_mult_safe3(1, 1, 1 << 23), 1);
  EXPECT_EQ(fix_mult_safe3(-1, 1, 1 << 23), -1);
  EXPECT_EQ(fix_mult_safe3(8192, 8192, 8192), 32768);
  EXPECT_EQ(fix_mult_safe3(1 << 24, 1 << 24, 1 << 24), INT32_MIN);
}

TEST(FixArith, BigSafeQuotientInFloat) {
  const Case2 cases[] = {
      {3, 0, 12288},    {4096, 8192, 2048}, {1, 3, 1365},       {-1, 3, -1365}, {2, 3, 2731},
      {1, 8192, 1},     {-1, 8192, -1},     {INT32_MAX, 1, INT32_MIN}, {-5, 0, -20480},
  };
  // The quotient is a * 4096 / b, rounded: 2 / 3 is 2730.67 and gives 2731. A zero divisor gives a
  // * 4096, as if b were the integer 1, so 3 gives 12288.
  for (const auto &c : cases) EXPECT_EQ(fix_divide_big_safe(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST(FixArith, SafeQuotientInIntegersNeverTraps) {
  const Case2 cases[] = {
      {3, 0, 12288},        {4096, 8192, 2048},   {1, 3, 1365},        {-1, 3, -1365},
      {2, 3, 2730},         {-524288, -1, INT32_MIN},  // (a << 12) is INT_MIN: wraps
      {INT32_MIN, -1, 0},   {1 << 19, 1, INT32_MIN},   // the shift wraps
      {5, -1, -20480},      {-5, 0, -20480},
  };
  // Integer division cuts toward zero, so 2 / 3 gives 2730 where the float version gives 2731.
  // Overflow also differs, as the shifted value wraps: INT32_MIN << 12 loses all its bits, hence
  // 0.
  for (const auto &c : cases) EXPECT_EQ(fix_divide_safe(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST(FixArith, IntegerDivisionHelpersWrapInsteadOfTrapping) {
  // The true quotient 2^31 does not fit in 32 bits. Plain C++ division leaves this case undefined
  // and x86 traps on it, so the helpers must handle a divisor of -1 themselves.
  EXPECT_EQ(int_div_wrap(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(int_div_wrap(7, -1), -7);
  EXPECT_EQ(int_div_wrap(-7, 2), -3);
  EXPECT_EQ(int_mod_wrap(INT32_MIN, -1), 0);
  EXPECT_EQ(int_mod_wrap(-7, 2), -1);
}

TEST(FixArith, InterpolationAndOverlay) {
  EXPECT_EQ(fix_interp(0, 4096, 2048), 2048);
  EXPECT_EQ(fix_interp(100, 200, 0), 100);
  EXPECT_EQ(fix_interp(100, 200, 4096), 200);
  EXPECT_EQ(fix_interp(0, -1, 2048), -1);  // the shift rounds toward minus infinity
  // The weight is not limited to 0..4096: -4096 extrapolates one full step backwards from the
  // first value.
  EXPECT_EQ(fix_interp(0, 8192, -4096), -8192);
  // (front, back)
  const Case2 overlays[] = {
      {2048, 2048, 2048}, {2048, 3072, 3072}, {4096, 1024, 2048}, {3, 2048, 2},
      {0, 4096, 4096},    {4096, 4096, 4096}, {0, 3072, 2048},    {4096, 3072, 4096},
  };
  // The back value picks the formula. Below one half it is 2 * front * back: 4096 over 1024 gives
  // 2048. Above it is 1 - 2 * (1 - front) * (1 - back): 0 over 3072 gives 1 - 2 * 0.25, or 2048.
  for (const auto &c : overlays) EXPECT_EQ(fix_overlay(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST(FixArith, PackedColours) {
  const struct {
    fix r, g, b;
    int32_t want;
  } cases[] = {
      {4096, 2048, -1, 0xFF8000}, {4095, 16, 15, 0xFF0100}, {0, 0, 0, 0},
      {8192, 4096, 5000, 0xFFFFFF}, {INT32_MIN, INT32_MAX, 16, 0x00FF01},
  };
  // Each channel loses its low 4 bits and is limited to 0..255, with red in the high byte. 2048 /
  // 16 is 0x80, 15 gives 0, and 4096 / 16 = 256 must be limited to 0xFF or it would spill into the
  // next channel.
  for (const auto &c : cases) {
    fix_v3 v = {c.r, c.g, c.b};
    EXPECT_EQ(pack_fix_color(v), c.want) << c.r << " " << c.g << " " << c.b;
  }
  const Case1 greys[] = {{2048, 0x808080}, {-5, 0}, {5000, 0xFFFFFF}, {4095, 0xFFFFFF}, {15, 0}, {16, 0x010101}};
  for (const auto &c : greys) EXPECT_EQ(pack_fix_grey(c.a), c.want) << c.a;
}

// ---------------------------------------------------------------------------
// Clamps, folds and roundings.

TEST(FixFold, MinMaxAndClamps) {
  EXPECT_EQ(fix_min(3, -4), -4);
  EXPECT_EQ(fix_max(3, -4), 3);
  EXPECT_EQ(fix_min(INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(fix_max(INT32_MIN, INT32_MAX), INT32_MAX);
  EXPECT_EQ(fix_clamp(5, 0, 4096), 5);
  EXPECT_EQ(fix_clamp(-5, 0, 4096), 0);
  EXPECT_EQ(fix_clamp(5000, 0, 4096), 4096);
  EXPECT_EQ(fix_clamp(5, 10, 0), 10);  // lo is tested first
  EXPECT_EQ(fix_clamp(-5, 10, 0), 10);
  // The lower limit is -32767, not -32768, so the range is symmetric and a clamped value can be
  // negated and still fit in a short.
  const Case1 shorts[] = {
      {-40000, -32767}, {32768, 32767}, {-32768, -32767}, {32767, 32767}, {-32767, -32767},
      {0, 0},           {INT32_MIN, -32767}, {INT32_MAX, 32767},
  };
  for (const auto &c : shorts) EXPECT_EQ(fix_clamp_to_short(c.a), c.want) << c.a;
}

TEST(FixFold, BounceIsATriangleWave) {
  const Case2 cases[] = {
      {5, 4, 3},   {-1, 4, 1},   {4, 4, 4},    {8, 4, 0},   {9, -4, 1},  {-9, 4, 1},
      {0, 4, 0},   {3, 4, 3},    {7, 0, 0},    {-7, 0, 0},  {INT32_MIN, 0, 0},
      {5, 0x40000000, 5},         {INT32_MAX, 0x40000000, 1},  {-1, INT32_MIN, 1},
      {INT32_MAX, INT32_MIN, INT32_MAX}, {-5, 0x3FFFFFFF, 5},  {INT32_MIN, 4, 0},
  };
  // The wave climbs from 0 to the magnitude of b and falls back, with a period of twice that
  // magnitude: 5 with b = 4 is one past the peak and gives 3, and 8 gives 0. Signs of both
  // arguments are ignored, and b = 0 gives 0. For b = 0x40000000 the period is 2^31, which no
  // longer fits in an int32_t.
  for (const auto &c : cases) EXPECT_EQ(fix_bounce(c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST(FixFold, RoundDownAndModulo) {
  // (a, b) -> rounded, remainder
  const struct {
    fix a, b, round, mod;
  } cases[] = {
      {-8, 4, -12, 4},  {7, 4, 4, 3},    {8, 4, 8, 0},     {-7, 4, -8, 1},
      {7, -4, 4, 3},    {-7, -4, -8, 1}, {0, 4, 0, 0},     {-1, 4096, -4096, 4095},
      {5, -1, 5, 0},    {-5, -1, -6, 1}, {INT32_MIN, -1, INT32_MAX, 1},
  };
  // Negative values drop a full step even when they are already a multiple: -8 with step 4 gives
  // -12 and remainder 4, not -8 and 0. The sign of b is ignored. INT32_MIN with step 1 goes one
  // below the range and wraps to INT32_MAX.
  for (const auto &c : cases) {
    EXPECT_EQ(fix_round_fun(c.a, c.b), c.round) << c.a << ", " << c.b;
    EXPECT_EQ(fix_round_safe(c.a, c.b), c.round) << c.a << ", " << c.b;
    EXPECT_EQ(fix_mod_safe(c.a, c.b), c.mod) << c.a << ", " << c.b;
  }
  // A step of zero returns the value unchanged with remainder 0, so the two parts still add up to
  // the value.
  for (fix x : {0, 5, -5, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(fix_round_safe(x, 0), x);
    EXPECT_EQ(fix_round_fun(x, 0), x);
    EXPECT_EQ(fix_mod_safe(x, 0), 0);
  }
}

TEST(FixFold, RoundedPartPlusRemainderGivesTheValue) {
  for (fix a = -50; a <= 50; a++)
    for (fix b : {-7, -3, -2, -1, 1, 2, 3, 7, 4096}) {
      EXPECT_EQ(fix_round_fun(a, b) + fix_mod_safe(a, b), a) << a << ", " << b;
      fix m = fix_mod_safe(a, b);
      fix mag = b < 0 ? -b : b;
      // The remainder's range depends on the sign of a. It is 0 up to but not including the step
      // for zero and above, and 1 up to and including the step below zero, because exact negative
      // multiples drop a further step.
      if (a >= 0) {
        EXPECT_TRUE(m >= 0 && m < mag) << a << ", " << b;
      } else {
        EXPECT_TRUE(m > 0 && m <= mag) << a << ", " << b;
      }
    }
}

TEST(FixFold, RandomRangeIsTheGeneratorsRange) {
  seed_random(12345);
  int first = fix_rand_range(-100, 100);
  // The state is saved because seeding again replaces it. Comparing it with one rand_step from the
  // seed shows that a call draws exactly one number, so replacing one function with the other
  // keeps the later sequence.
  int32_t state = rand_state;
  seed_random(12345);
  EXPECT_EQ(irand_range(-100, 100), first);
  EXPECT_EQ(rand_state, state);
  EXPECT_EQ(state, rand_step(12345));
  seed_random(0);
  EXPECT_EQ(fix_rand_range(5, 15), 7);  // 5 + trunc(150889 * 10 / 714025)
}

// Every helper over extreme arguments: the sanitizers fail the test on any
// trap, overflow of a float conversion or out-of-table read.
TEST_F(FixMath, ExtremeArgumentsNeverTrap) {
  const fix extremes[] = {INT32_MIN, INT32_MIN + 1, -524288, -65536, -4097, -4096, -1, 0, 1,
                          4095, 4096, 65535, 524287, 524288, 0x40000000, INT32_MAX - 1, INT32_MAX};
  int64_t sink = 0;
  // Each value goes through the one-argument helpers, and then each ordered pair goes through the
  // rest. Passing a again as the third argument also gives fix_clamp crossed limits and fix_interp
  // weights far outside 0..4096.
  for (fix a : extremes) {
    sink += fix_sqrt(a) + fixfix_sqrt(a) + fix_sqrt_of_int32(a) + fix_sin_revs(a) + fix_cos_revs(a) +
            fix_nsin(a) + fix_ncos(a) + fix_log2_approx(a) + fix_exp2_approx(a) + fix_clamp_to_short(a) +
            pack_fix_grey(a);
    for (fix b : extremes) {
      sink += fix_atan_revs(a, b) + fix_log(a, b) + fix_expt(a, b) + fix_expt_safe(a, b) + fix_mult_safe(a, b) +
              fix_mult_safe3(a, b, a) + fix_divide_big_safe(a, b) + fix_divide_safe(a, b) +
              fix_interp(a, b, a) + fix_overlay(a, b) + fix_bounce(a, b) + fix_round_fun(a, b) +
              fix_round_safe(a, b) + fix_mod_safe(a, b) + fix_clamp(a, b, a);
      // A negative base makes old_fix_expt report an error and abort, which would end the sweep,
      // so only bases from zero up are passed.
      if (a >= 0) sink += old_fix_expt(a, b);
      fix_v3 v = {a, b, a};
      sink += pack_fix_color(v);
      int r = fix_atan_revs(a, b);
      EXPECT_TRUE(r >= -2048 && r <= 2048) << a << ", " << b;
      int k = fix_bounce(a, b);
      if (b != INT32_MIN) {
        // The magnitude of b is taken in 64 bits for the comparison, so negating it can't
        // overflow.
        EXPECT_TRUE(k >= 0 && k <= (b < 0 ? -(int64_t)b : b)) << a << ", " << b;
      }
    }
  }
  // A volatile write must be carried out, so the compiler can't drop the sum and, with it, calls
  // whose results are not otherwise checked.
  sink_value = sink;
}

}  // namespace
