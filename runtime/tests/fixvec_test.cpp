// Fixed-point vectors, colour conversions and lighting terms, checked with
// closed-form values worked out from their formulas.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/testing/capture.h"

namespace {

// Keeps the sweeps' results alive.
volatile int64_t sink_value;

// Fills the square root, sine and arctangent tables before each test body, since gtest builds a
// fresh fixture per test and may run one alone or in another order. In the values below 4096
// stands for 1.0, and for angles and hues 4096 is one whole turn.
class FixVec : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_sqrt_tables();
    fill_sin_table();
    fill_atan_table();
  }
};

// Channels on the 4096 = 1.0 scale, signed and not limited to 0 .. 1: the tables below hold
// negative inputs and results such as 5888 and -2304.
struct Rgb {
  fix r, g, b;
};

// The argument v is expanded three times, so pass a plain variable rather than a call. The
// do/while (0) makes the three checks one statement, and because EXPECT_EQ does not end the test,
// a wrong x still lets y and z report.
#define EXPECT_V3(v, x, y, z)  \
  do {                         \
    EXPECT_EQ((v)[0], (x));    \
    EXPECT_EQ((v)[1], (y));    \
    EXPECT_EQ((v)[2], (z));    \
  } while (0)

// ---------------------------------------------------------------------------
// Vectors.

TEST_F(FixVec, LengthsShiftEachSquareBeforeSumming) {
  fix_v3 unit = {4096, 0, 0};
  EXPECT_EQ(fix_3d_vector_mag_sq(unit), 4096);
  EXPECT_EQ(fix_3d_vector_mag(unit), 4096);
  // 3.0 squares to 12288 * 12288 >> 12 = 36864 (9.0) and 4.0 to 65536 (16.0). The sum is 102400
  // (25.0), whose root is 20480 (5.0).
  fix_v3 v345 = {3 * 4096, 4 * 4096, 0};
  EXPECT_EQ(fix_3d_vector_mag_sq(v345), 25 * 4096);
  EXPECT_EQ(fix_3d_vector_mag(v345), 5 * 4096);
  fix_v3 tiny = {63, 63, 63};  // each 63*63 = 3969 shifts to 0
  EXPECT_EQ(fix_3d_vector_mag_sq(tiny), 0);
  // Squaring drops the sign: each -2048 gives 4194304 >> 12 = 1024, and two of them make 2048
  // (0.5).
  fix_v3 neg = {-2048, -2048, 0};
  EXPECT_EQ(fix_3d_vector_mag_sq(neg), 2048);
}

TEST_F(FixVec, DotAndCrossProducts) {
  fix_v3 a = {4096, 2048, 0}, b = {2048, 4096, 4096};
  EXPECT_EQ(fix_3d_vector_dot_product(a, b), 4096);
  fix_v3 ones = {1, 1, 1}, minus = {-1, -1, -1};
  EXPECT_EQ(fix_3d_vector_dot_product(ones, ones), 0);
  EXPECT_EQ(fix_3d_vector_dot_product(ones, minus), -3);  // each term rounds down

  fix_v3 x = {4096, 0, 0}, y = {0, 4096, 0}, out;
  fix_3d_vector_cross_product(x, y, out);
  EXPECT_V3(out, 0, 0, 4096);
  fix_3d_vector_cross_product(y, x, out);
  EXPECT_V3(out, 0, 0, -4096);
  // In real numbers (2, 1, 0) x (0, 2, 1) = (1, -2, 4). Writing p[0] = 4096 before the second
  // component is worked out would turn that component into -4096 instead of -8192, so the inputs
  // must be read before they are overwritten.
  fix_v3 p = {8192, 4096, 0}, q = {0, 8192, 4096};
  fix_3d_vector_cross_product(p, q, p);  // output aliases the first input
  EXPECT_V3(p, 4096, -8192, 16384);
}

TEST_F(FixVec, ScaleAndNormalize) {
  // The last component is the smallest positive step: 1 * 2048 >> 12 is 0, so scaling down can
  // lose it altogether.
  fix_v3 v = {4096, -4096, 1};
  scale_fix_3d_vector(v, 2048);
  EXPECT_V3(v, 2048, -2048, 0);

  // A vector with no length has no direction, so the result falls back to the unit z vector.
  // Callers get a vector of length 1.0 even here.
  fix_v3 zero = {0, 0, 0};
  fix_normalize_3d_vector(zero);
  EXPECT_V3(zero, 0, 0, 4096);
  fix_v3 v345 = {3 * 4096, 4 * 4096, 0};
  fix_normalize_3d_vector(v345);
  EXPECT_V3(v345, 2457, 3276, 0);  // 0.6 and 0.8, truncated
  // The exact value is -2457.6. Division truncates it to -2457, where a right shift would have
  // rounded down to -2458, so the sign must not change the magnitude.
  fix_v3 n345 = {-3 * 4096, 4 * 4096, 0};
  fix_normalize_3d_vector(n345);
  EXPECT_V3(n345, -2457, 3276, 0);  // toward zero
  fix_v3 tiny = {63, 0, 0};         // length 0 after the shifted square
  fix_normalize_3d_vector(tiny);
  EXPECT_V3(tiny, 0, 0, 4096);
}

// One rotation: the point p, the axis to turn about, the angle with 1024 as a quarter turn, and
// the expected point. The axis need not have length 1.0.
struct Rotation {
  fix_v3 p, axis;
  revs angle;
  fix_v3 want;
};

const Rotation kRotations[] = {
    {{4096, 0, 0}, {0, 0, 4096}, 1024, {0, 4096, 0}},     // x turns toward y about z
    {{4096, 0, 0}, {0, 0, 4096}, 0, {4096, 0, 0}},
    {{4096, 0, 0}, {0, 0, 4096}, 2048, {-4096, 0, 0}},
    {{4096, 0, 0}, {0, 0, 4096}, -1024, {0, -4096, 0}},
    {{0, 4096, 0}, {4096, 0, 0}, 1024, {0, 0, 4096}},     // y toward z about x
    {{8192, 0, 4096}, {0, 0, 4096}, 0, {4096, 0, 4096}},  // the part across comes out 1.0 long
    {{4096, 0, 0}, {0, 0, 8192}, 1024, {0, 4096, 0}},     // a longer axis is divided out
    {{4096, 0, 8192}, {0, 0, 4096}, 1024, {0, 4096, 8192}},
};

TEST_F(FixVec, RotationAboutAnAxis) {
  for (const auto &c : kRotations) {
    fix x, y, z;
    fix_rotate_3d_vector_about_axis_ptrs(c.p[0], c.p[1], c.p[2], c.axis[0], c.axis[1], c.axis[2], c.angle, &x,
                                         &y, &z);
    EXPECT_EQ(x, c.want[0]) << c.angle;
    EXPECT_EQ(y, c.want[1]) << c.angle;
    EXPECT_EQ(z, c.want[2]) << c.angle;
    // The same case goes through the array form, which must agree exactly here. These axes lie
    // along x or z, so the roundings that separate the two forms do not show.
    fix_v3 out;
    fix_rotate_3d_vector_about_axis(c.p, c.axis, c.angle, out);
    EXPECT_V3(out, c.want[0], c.want[1], c.want[2]);
  }
}

TEST_F(FixVec, RotationLeavesDegenerateCasesUnchanged) {
  // (point, axis): a zero axis, a point on the axis, a part across the axis
  // that squares to less than 1/4096, and an axis whose squared length
  // overflows 32 bits (no divisor left).
  const Rotation cases[] = {
      {{100, 200, 300}, {0, 0, 0}, 512, {100, 200, 300}},
      {{0, 0, 4096}, {0, 0, 4096}, 512, {0, 0, 4096}},
      {{63, 0, 4096}, {0, 0, 4096}, 512, {63, 0, 4096}},
      {{100, 200, 300}, {46341, 0, 0}, 512, {100, 200, 300}},
  };
  for (const auto &c : cases) {
    fix x, y, z;
    fix_rotate_3d_vector_about_axis_ptrs(c.p[0], c.p[1], c.p[2], c.axis[0], c.axis[1], c.axis[2], c.angle, &x,
                                         &y, &z);
    EXPECT_EQ(x, c.want[0]);
    EXPECT_EQ(y, c.want[1]);
    EXPECT_EQ(z, c.want[2]);
  }
  // out starts as ones so the check can tell a copied point from an output that was never written:
  // with a zero axis the input point must still be stored.
  fix_v3 p = {100, 200, 300}, zero = {0, 0, 0}, out = {1, 1, 1};
  fix_rotate_3d_vector_about_axis(p, zero, 512, out);
  EXPECT_V3(out, 100, 200, 300);
  fix_v3 on_axis = {0, 0, 4096}, axis = {0, 0, 4096};
  fix_rotate_3d_vector_about_axis(on_axis, axis, 512, on_axis);  // in place
  EXPECT_V3(on_axis, 0, 0, 4096);
}

TEST_F(FixVec, RecordRotationShiftsCrossTermsSeparately) {
  // Axis components that are not multiples of 4096 make the two forms
  // round differently; each must still keep the part along the axis and
  // bring the part across it to length 1.0.
  fix_v3 p = {4096, 4096, 0}, axis = {1000, 3000, 2000};
  // The angles cover no turn, a small one, a quarter, a half and one past three quarters. The two
  // forms are compared with each other rather than with closed-form values, and may differ by up
  // to 8/4096, about 0.002, per component.
  for (revs angle : {0, 300, 1024, 2048, 3500}) {
    fix_v3 out;
    fix_rotate_3d_vector_about_axis(p, axis, angle, out);
    fix x, y, z;
    fix_rotate_3d_vector_about_axis_ptrs(p[0], p[1], p[2], axis[0], axis[1], axis[2], angle, &x, &y, &z);
    EXPECT_NEAR(out[0], x, 8) << angle;
    EXPECT_NEAR(out[1], y, 8) << angle;
    EXPECT_NEAR(out[2], z, 8) << angle;
  }
}

TEST_F(FixVec, PrintsComponentsAsReals) {
  fix_v3 v = {4096, 2048, -1024};
  // Capturing has to start before the print call, and captured_stdout() then hands back the text.
  // The expected line has a space between the closing bracket and the newline.
  vztest::capture_stdout();
  print_fix_v3(v, "light");
  EXPECT_EQ(vztest::captured_stdout(), "light <1 0.5 -0.25> \n");
}

TEST_F(FixVec, FourElementHelpers) {
  fix_v4 v = {1, 2, 3, 4};
  EXPECT_EQ(clear_fix_v4(v), &v[0]);
  // The OR of the four elements is 0 only when each of them is 0, so one check covers the whole
  // vector.
  EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0);
  set_fix_v4(v, -7);
  EXPECT_TRUE(v[0] == -7 && v[1] == -7 && v[2] == -7 && v[3] == -7);
  fix_v4 src = {4096, 2048, -4096, 8192}, dst;
  copy_fix_v4(dst, src);
  EXPECT_TRUE(dst[0] == 4096 && dst[1] == 2048 && dst[2] == -4096 && dst[3] == 8192);
  // The gains apply element by element: 4096 * 2048 >> 12 = 2048, and the smallest gain, 1, takes
  // -4096 to exactly -1.
  fix_v4 gain = {2048, 2048, 1, 4096}, out;
  scale_fix_v4(out, src, gain);
  EXPECT_TRUE(out[0] == 2048 && out[1] == 1024 && out[2] == -1 && out[3] == 8192);
}

// ---------------------------------------------------------------------------
// Colour.

TEST_F(FixVec, LumaShiftsInOrder) {
  // The weights are 5/16 for red, 1/2 for green and 3/16 for blue. They add up to 1, so white
  // keeps a luma of exactly 1.0; the next three checks isolate one weight each.
  EXPECT_EQ(fix_luma(4096, 4096, 4096), 4096);
  EXPECT_EQ(fix_luma(4096, 0, 0), 1280);   // (2048 + 512) >> 1
  EXPECT_EQ(fix_luma(0, 4096, 0), 2048);
  EXPECT_EQ(fix_luma(0, 0, 4096), 768);    // (2048 - 512) >> 1
  EXPECT_EQ(fix_luma(-1, 0, 0), -1);       // every shift rounds down
}

// Read in both directions: RgbToHsv feeds rgb in and expects h, s, v, while HsvToRgb feeds h, s, v
// in and expects rgb.
struct HsvCase {
  Rgb rgb;
  fix h, s, v;
};

TEST_F(FixVec, RgbToHsv) {
  // Hue is the position in sixths of a turn, truncated: green is 4096 / 3 = 1365 and magenta 4096
  // * 5 / 6 = 3413. For (2048, 4096, 0) green leads, so the position is 2 - 0.5 = 1.5 sixths, or
  // 1024. Greys have no hue and report 0 for h and s. In (-4096, 0, 0) the value comes out
  // negative with full saturation, which lets the way back restore the colour.
  const HsvCase cases[] = {
      {{4096, 0, 0}, 0, 4096, 4096},        {{0, 4096, 0}, 1365, 4096, 4096},
      {{0, 0, 4096}, 2730, 4096, 4096},     {{4096, 4096, 0}, 682, 4096, 4096},  // tie goes to red
      {{4096, 0, 4096}, 3413, 4096, 4096},  {{0, 4096, 4096}, 2048, 4096, 4096}, // tie goes to green
      {{0, 0, 0}, 0, 0, 0},                 {{2048, 2048, 2048}, 0, 0, 2048},
      {{-4096, 0, 0}, 0, 4096, -4096},      {{4096, 2048, 2048}, 0, 2048, 4096},
      {{-4096, -4096, -4096}, 0, 0, -4096}, {{2048, 4096, 0}, 1024, 4096, 4096},
  };
  for (const auto &c : cases) {
    fix h, s, v;
    fix_rgb_to_hsv_ptrs(c.rgb.r, c.rgb.g, c.rgb.b, &h, &s, &v);
    EXPECT_EQ(h, c.h) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
    EXPECT_EQ(s, c.s) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
    EXPECT_EQ(v, c.v) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
    fix_v3 rgb = {c.rgb.r, c.rgb.g, c.rgb.b}, hsv;
    fix_rgb_to_hsv(rgb, hsv);
    EXPECT_V3(hsv, c.h, c.s, c.v);
  }
}

TEST_F(FixVec, HsvToRgb) {
  // h * 6 gives q, whose whole part over 4096 is the sector and whose rest is f. For h = 1365, q =
  // 8190, which is sector 1 with f = 4094, so red is 4096 - 4094 = 2: the truncated hue of green
  // does not quite return to pure green. With zero saturation the hue is ignored and the channels
  // equal v.
  const HsvCase cases[] = {
      {{4096, 0, 0}, 0, 4096, 4096},      {{-4096, 0, 0}, 0, 4096, -4096},
      {{0, 4096, 4096}, 0, -4096, 4096},  // negative saturation: half a turn
      {{0, 4096, 4096}, 2048, 4096, 4096}, {{2, 4096, 0}, 1365, 4096, 4096},
      {{777, 777, 777}, 1234, 0, 777},    {{4096, 2048, 2048}, 0, 2048, 4096},
      {{4096, 0, 2052}, 3754, 4096, 4096},  // sector 5: q = 22524, f = 2044
      {{0, 1024, 4096}, 2560, 4096, 4096},  // sector 3: q = 15360, f = 3072
  };
  for (const auto &c : cases) {
    fix r, g, b;
    fix_hsv_to_rgb_ptrs(c.h, c.s, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.rgb.r) << c.h << " " << c.s << " " << c.v;
    EXPECT_EQ(g, c.rgb.g) << c.h << " " << c.s << " " << c.v;
    EXPECT_EQ(b, c.rgb.b) << c.h << " " << c.s << " " << c.v;
    fix_v3 hsv = {c.h, c.s, c.v}, rgb;
    fix_hsv_to_rgb(hsv, rgb);
    EXPECT_V3(rgb, c.rgb.r, c.rgb.g, c.rgb.b);
  }
}

TEST_F(FixVec, HsvRoundTripStaysClose) {
  // Nine levels per channel from -1.0 to 2.0, so 729 colours, many outside 0 .. 1. The hue is
  // truncated to whole units and one unit is six units of q, so an exact return cannot be
  // expected; 16/4096 is the allowed error.
  for (fix r = -4096; r <= 8192; r += 1536)
    for (fix g = -4096; g <= 8192; g += 1536)
      for (fix b = -4096; b <= 8192; b += 1536) {
        fix h, s, v, r2, g2, b2;
        fix_rgb_to_hsv_ptrs(r, g, b, &h, &s, &v);
        fix_hsv_to_rgb_ptrs(h, s, v, &r2, &g2, &b2);
        EXPECT_NEAR(r2, r, 16) << r << " " << g << " " << b;
        EXPECT_NEAR(g2, g, 16) << r << " " << g << " " << b;
        EXPECT_NEAR(b2, b, 16) << r << " " << g << " " << b;
      }
}

// A colour, the turn to add to its hue, and the expected colour. Both the plain shift and the one
// that keeps the luma use it.
struct ShiftCase {
  Rgb in;
  revs shift;
  Rgb want;
};

TEST_F(FixVec, HueShift) {
  // Shifts wrap: 4096 acts like 0 and -2048 like 2048. A grey has no saturation, so no shift moves
  // it. In the last case 1365 + 1366 = 2731 and q = 2731 * 6 = 16386, which is sector 4 with f =
  // 2, hence the red of 2.
  const ShiftCase cases[] = {
      {{4096, 0, 0}, 2048, {0, 4096, 4096}},   {{4096, 0, 0}, 0, {4096, 0, 0}},
      {{4096, 0, 0}, 4096, {4096, 0, 0}},      {{4096, 0, 0}, -2048, {0, 4096, 4096}},
      {{2048, 2048, 2048}, 700, {2048, 2048, 2048}}, {{0, 0, 0}, 700, {0, 0, 0}},
      {{-4096, 0, 0}, 0, {-4096, 0, 0}},       {{-4096, 0, 0}, 2048, {0, -4096, -4096}},
      {{0, 4096, 0}, 1366, {2, 0, 4096}},       // green plus a third of a turn: q = 16386
  };
  for (const auto &c : cases) {
    fix r, g, b;
    fix_hue_shift_ptrs(c.in.r, c.in.g, c.in.b, c.shift, &r, &g, &b);
    EXPECT_EQ(r, c.want.r) << c.shift;
    EXPECT_EQ(g, c.want.g) << c.shift;
    EXPECT_EQ(b, c.want.b) << c.shift;
  }
}

TEST_F(FixVec, RecordHueShiftMatchesTheChannelForm) {
  // Seven levels per channel and six shifts, including a negative one. Equality is exact here,
  // unlike in the rotation test, so a change in rounding must be made to the array form and the
  // channel form together.
  for (fix r = -4096; r <= 8192; r += 2048)
    for (fix g = -4096; g <= 8192; g += 2048)
      for (fix b = -4096; b <= 8192; b += 2048)
        for (revs shift : {0, 100, 1365, 2048, 4000, -300}) {
          fix_v3 in = {r, g, b}, out;
          fix_hue_shift(in, shift, out);
          fix rr, gg, bb;
          fix_hue_shift_ptrs(r, g, b, shift, &rr, &gg, &bb);
          EXPECT_V3(out, rr, gg, bb);
          fix_hue_shift_preserve_luma(in, shift, out);
          fix_hue_shift_preserve_luma_ptrs(r, g, b, shift, &rr, &gg, &bb);
          EXPECT_V3(out, rr, gg, bb);
        }
}

TEST_F(FixVec, HueShiftKeepingLuma) {
  // Red has luma 1280 and cyan 2048 + 768 = 2816, so each lit channel becomes 4096 * 1280 / 2816 =
  // 1861.8, truncated to 1861. In the last case the shifted luma is -2816, and the shifted colour
  // is returned without rescaling.
  const ShiftCase cases[] = {
      {{4096, 0, 0}, 2048, {0, 1861, 1861}},         // cyan 2816 rescaled by 1280 / 2816
      {{4096, 0, 0}, 0, {4096, 0, 0}},               // same luma: unchanged
      {{2048, 2048, 2048}, 900, {2048, 2048, 2048}},
      {{-4096, 0, 0}, 2048, {0, -4096, -4096}},      // shifted luma <= 0: kept
  };
  for (const auto &c : cases) {
    fix r, g, b;
    fix_hue_shift_preserve_luma_ptrs(c.in.r, c.in.g, c.in.b, c.shift, &r, &g, &b);
    EXPECT_EQ(r, c.want.r) << c.shift;
    EXPECT_EQ(g, c.want.g) << c.shift;
    EXPECT_EQ(b, c.want.b) << c.shift;
  }
}

// k is the saturation factor, with 4096 leaving the colour as it is. The two saturation tests
// share the type but expect different results for the same k.
struct SatCase {
  Rgb in;
  fix k;
  Rgb want;
};

TEST_F(FixVec, SaturationAroundTheLuma) {
  // Each channel becomes luma + k * (channel - luma). The luma of (4096, 2048, 0) is 1280 + 1024 =
  // 2304, so k = 2.0 gives 2 * 4096 - 2304 = 5888 for red and -2304 for blue. Nothing is clamped,
  // and a negative k mirrors the channels around the luma.
  const SatCase cases[] = {
      {{4096, 2048, 0}, 0, {2304, 2304, 2304}},
      {{4096, 4096, 4096}, 0, {4096, 4096, 4096}},
      {{4096, 2048, 0}, 4096, {4096, 2048, 0}},
      {{4096, 2048, 0}, 8192, {5888, 1792, -2304}},
      {{4096, 2048, 0}, -4096, {512, 2560, 4608}},
      {{4096, 2048, 0}, 2048, {3200, 2176, 1152}},
  };
  for (const auto &c : cases) {
    fix r, g, b;
    fix_saturation_scale_ptrs(c.in.r, c.in.g, c.in.b, c.k, &r, &g, &b);
    EXPECT_EQ(r, c.want.r) << c.k;
    EXPECT_EQ(g, c.want.g) << c.k;
    EXPECT_EQ(b, c.want.b) << c.k;
    fix_v3 v = {c.in.r, c.in.g, c.in.b};
    fix_saturation_scale(v, c.k, v);  // in place
    EXPECT_V3(v, c.want.r, c.want.g, c.want.b);
  }
}

TEST_F(FixVec, SaturationAgainstTheLargestChannel) {
  // Here the fixed point is the largest channel: k = 0.5 moves 2048 to 4096 - 2048 / 2 = 3072. At
  // k = 2.0 blue would reach -4096 and is stored as 0. The largest channel is passed through
  // unclamped, which is why -100 survives in the last case while the other two become 0.
  const SatCase cases[] = {
      {{4096, 2048, 0}, 2048, {4096, 3072, 2048}},
      {{4096, 2048, 0}, 8192, {4096, 0, 0}},
      {{4096, 2048, 0}, 0, {4096, 4096, 4096}},
      {{1000, 3000, 3000}, 4096, {1000, 3000, 3000}},
      {{-100, -200, -300}, 8192, {-100, 0, 0}},
  };
  for (const auto &c : cases) {
    fix_v3 v = {c.in.r, c.in.g, c.in.b};
    old_fix_saturation_scale(v, c.k, v);
    EXPECT_V3(v, c.want.r, c.want.g, c.want.b);
  }
}

TEST_F(FixVec, FloatSaturation) {
  vector_3d c = {1.0f, 0.5f, 0.0f}, out;
  float_saturation_scale(&c, 0.0f, &out);
  // The weights are 0.3, 0.5 and 0.2, giving 0.55. The sum is formed in double and narrowed once,
  // because the EXPECT_EQ checks below demand the very same float.
  const float l = static_cast<float>(1.0 * 0.3 + 0.5 * 0.5 + 0.0 * 0.2);
  EXPECT_EQ(out.x, l);
  EXPECT_EQ(out.y, l);
  EXPECT_EQ(out.z, l);
  float_saturation_scale(&c, 1.0f, &out);
  EXPECT_EQ(out.x, 1.0f);
  EXPECT_EQ(out.y, 0.5f);
  EXPECT_EQ(out.z, 0.0f);
  // The luma must be taken from c before c.x is overwritten. Each channel becomes 2 * channel -
  // 0.55, so x is 1.45 and z is -0.55.
  float_saturation_scale(&c, 2.0f, &c);  // in place
  const float m = static_cast<float>(static_cast<double>(l) * (1.0 - 2.0));
  EXPECT_EQ(c.x, 2.0f + m);
  EXPECT_EQ(c.y, 1.0f + m);
  EXPECT_EQ(c.z, m);
  EXPECT_FLOAT_EQ(c.x, 1.45f);
}

// ---------------------------------------------------------------------------
// Lighting.

TEST_F(FixVec, FlatLight) {
  // (d, spec, e) -> light
  const struct {
    fix d, spec, e, want;
  } cases[] = {
      {-5, 4096, 4096, 0}, {2048, 0, 4096, 2048}, {2048, 4096, 4096, 4096},
      {2048, 4096, 8192, 3072}, {2048, -4096, 4096, 2048}, {0, 4096, 4096, 0},
      {4096, 2048, 4096, 6144},
  };
  for (const auto &c : cases) EXPECT_EQ(fix_light_flat(c.d, c.spec, c.e), c.want) << c.d << " " << c.spec;
}

TEST_F(FixVec, OneChannelLight) {
  fix_v3 up = {0, 0, 4096}, light = {0, 0, 4096}, behind = {0, 0, -4096};
  vztest::capture_stdout();
  // With the normal along the light the reflection is exactly 1.0, which is still not above one,
  // so the captured output must stay empty. The highlight of 4096 is added in full to the 2048,
  // giving 6144.
  EXPECT_EQ(fix_light_1d(up, 2048, 4096, light, 0, 4096), 2048);
  EXPECT_EQ(fix_light_1d(up, 2048, 2048, light, 0, 4096), 1024);
  EXPECT_EQ(fix_light_1d(up, 2048, 4096, light, 4096, 4096), 6144);
  EXPECT_EQ(fix_light_1d(up, 2048, 4096, behind, 4096, 4096), 0);  // facing away
  EXPECT_EQ(vztest::captured_stdout(), "");
}

TEST_F(FixVec, OneChannelLightReportsAReflectionAboveOne) {
  // A normal of length 2.0 breaks the unit-length assumption and pushes the reflection to 7.0. The
  // base colour is 0, so the returned 28672 is the highlight alone: the excess is reported but not
  // clamped.
  fix_v3 n = {0, 0, 8192}, l = {0, 0, 4096};
  vztest::capture_stdout();
  // g = 8192, r = 32768 - 4096 = 28672 (7.0), kept.
  EXPECT_EQ(fix_light_1d(n, 0, 4096, l, 4096, 4096), 28672);
  EXPECT_EQ(vztest::captured_stdout(), "reflect_z > 1  7 \n");
}

TEST_F(FixVec, ThreeChannelLightKeepsTheLow16Bits) {
  fix_v3 up = {0, 0, 4096}, light = {0, 0, 4096}, colour = {4096, 2048, 0};
  int32_t gains[3] = {4096, 8192, 4096};
  int16_t r, g, b;
  fix_light_3d(up, colour, gains, light, 0, 4096, &r, &g, &b);
  EXPECT_EQ(r, 4096);
  EXPECT_EQ(g, 4096);
  EXPECT_EQ(b, 0);
  // The highlight is added to each channel before its gain: green is (2048 + 4096) * 2.0 = 12288,
  // and blue lights up although its colour is 0.
  fix_light_3d(up, colour, gains, light, 4096, 4096, &r, &g, &b);  // specular f = 4096
  EXPECT_EQ(r, 8192);
  EXPECT_EQ(g, 12288);
  EXPECT_EQ(b, 4096);
  // The products are cut to int16_t without saturating: 40000 - 65536 = -25536. Red and green
  // exceed the range through the gain, blue through the colour.
  int32_t big[3] = {65536, 40000, 4096};
  fix_v3 white = {4096, 4096, 40000};
  fix_light_3d(up, white, big, light, 0, 4096, &r, &g, &b);
  EXPECT_EQ(r, 0);       // 65536 wraps to 0
  EXPECT_EQ(g, -25536);  // 40000 wraps
  EXPECT_EQ(b, -25536);
}

// Every vector, colour and lighting helper over extreme components: the
// sanitizers fail the test on any trap or invalid conversion.
TEST_F(FixVec, ExtremeComponentsNeverTrap) {
  // The values sit at the edges of 32-bit arithmetic: 46341 is the first integer whose square
  // exceeds INT32_MAX, and 524288 * 4096 is exactly 2^31, while 524287 * 4096 still fits. All 1331
  // triples of them are run.
  const fix extremes[] = {INT32_MIN, -524288, -46341, -4096, -1, 0, 1, 4096, 46341, 524287, INT32_MAX};
  int64_t sink = 0;
  for (fix a : extremes)
    for (fix b : extremes)
      for (fix c : extremes) {
        // w holds the same three values in another order, so products also mix unlike extremes.
        fix_v3 v = {a, b, c}, w = {c, a, b}, out;
        int16_t r16, g16, b16;
        int32_t gains[3] = {a, b, c};
        fix x, y, z;
        sink += fix_3d_vector_mag(v) + fix_3d_vector_dot_product(v, w);
        fix_3d_vector_cross_product(v, w, out);
        fix_normalize_3d_vector(out);
        fix_rotate_3d_vector_about_axis_ptrs(a, b, c, c, a, b, a, &x, &y, &z);
        fix_rotate_3d_vector_about_axis(v, w, b, out);
        fix_rgb_to_hsv_ptrs(a, b, c, &x, &y, &z);
        fix_hsv_to_rgb_ptrs(a, b, c, &x, &y, &z);
        fix_hue_shift_ptrs(a, b, c, a, &x, &y, &z);
        fix_hue_shift_preserve_luma_ptrs(a, b, c, b, &x, &y, &z);
        fix_saturation_scale_ptrs(a, b, c, a, &x, &y, &z);
        old_fix_saturation_scale(v, c, out);
        sink += fix_light_flat(a, b, c) + fix_light_1d(v, a, b, w, c, 4096);
        fix_light_3d(v, w, gains, v, a, 4096, &r16, &g16, &b16);
        sink += x + y + z + out[0] + r16;
      }
  sink_value = sink;
}

}  // namespace
