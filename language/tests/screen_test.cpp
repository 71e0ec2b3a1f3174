// Screen-mode conversions: the two mappings in every mode, their guards, and
// the widgets' wrappers with the render geometry.
#include "language/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "language/tests/param_testutil.h"

using paramtest::ScopedParamContext;

namespace {

// 1.11111 as the single-precision constant the defaults use.
float aspect_1_11111() {
  uint32_t bits = 0x3F8E38DA;
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// A stack Param of the given screen mode (no owned memory).
Param screen_param(int mode, int type = PARAM_TYPE_FLOAT) {
  Param p;
  param_init(&p);
  p.type = type;
  p.n_channels = 2;
  p.mode_flags = static_cast<uint8_t>(mode);
  p.min = -1000000.0f;
  p.max = 1000000.0f;
  return p;
}

struct ConversionCase {
  int mode;
  int channel;
  float v, w, h, a, sx, sy;
  int flags;
  float to_param;  // screen_to_param_value
};

class ScreenToParam : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ScreenToParam, MapsPixelsToParameterUnits) {
  const ConversionCase &c = GetParam();
  Param p = screen_param(c.mode);
  p.normalize_scale = 2.0f;
  EXPECT_FLOAT_EQ(screen_to_param_value(&p, c.channel, c.v, c.w, c.h, c.a, c.sx, c.sy, c.flags),
                  c.to_param);
}

const float A = 1.11111f;

INSTANTIATE_TEST_SUITE_P(
    Modes, ScreenToParam,
    ::testing::Values(
        // mode 0: the value itself
        ConversionCase{0, 0, 123.5f, 720, 486, A, 0.5f, 0.5f, 1, 123.5f},
        // mode 1: scaled only with flags bit 0
        ConversionCase{1, 0, 100, 720, 486, A, 0.5f, 0.25f, 0, 100},
        ConversionCase{1, 0, 100, 720, 486, A, 0.5f, 0.25f, 1, 50},
        ConversionCase{1, 1, 100, 720, 486, A, 0.5f, 0.25f, 1, 25},
        // an axis scale at or below 0.0001 counts as 1.0
        ConversionCase{1, 0, 100, 720, 486, A, 0.0001f, 0.5f, 1, 100},
        ConversionCase{1, 1, 100, 720, 486, A, 0.5f, 0.0f, 1, 100},
        // mode 2: from the frame centre
        ConversionCase{2, 0, 400, 720, 486, A, 1, 1, 0, 40},
        ConversionCase{2, 1, 200, 720, 486, A, 1, 1, 0, -43},
        ConversionCase{2, 0, 400, 720, 486, A, 0.5f, 1, 1, -160},
        ConversionCase{2, 1, 400, 720, 486, A, 1, 0.00001f, 1, 157},
        // mode 3: the positive axis scale, flags or not
        ConversionCase{3, 0, 100, 720, 486, A, 0.5f, 0.25f, 0, 50},
        ConversionCase{3, 1, 100, 720, 486, A, 0.5f, 0.25f, 0, 25},
        ConversionCase{3, 1, 100, 720, 486, A, 0.5f, -2.0f, 0, 100},
        // mode 4: normalised to the frame width
        ConversionCase{4, 0, 360, 720, 486, A, 1, 1, 1, 0},
        ConversionCase{4, 0, 720, 720, 486, A, 1, 1, 1, 1},
        ConversionCase{4, 0, 0, 720, 486, A, 1, 1, 1, -1},
        ConversionCase{4, 1, 243, 720, 486, A, 1, 1, 1, 0},
        ConversionCase{4, 1, 486, 720, 486, 2.0f, 1, 1, 1, 243.0f * (2.0f / 720.0f) * 2.0f},
        // mode 5: a size; y times sy' a / sx'
        ConversionCase{5, 0, 90, 720, 486, A, 1, 1, 1, 0.5f},
        ConversionCase{5, 1, 90, 720, 486, 2.0f, 1, 1, 1, 1.0f},
        ConversionCase{5, 1, 90, 720, 486, 2.0f, 0.5f, 0.25f, 1, 0.5f},
        ConversionCase{5, 1, 90, 720, 486, 2.0f, 0.00001f, 0.25f, 1, 0.25f},
        // mode 6: x -1..1 across, y -g..g with g = (h sy) / (w sx) a
        ConversionCase{6, 0, 0, 720, 486, A, 1, 1, 1, -1},
        ConversionCase{6, 0, 720, 720, 486, A, 1, 1, 1, 1},
        ConversionCase{6, 1, 0, 720, 486, 2.0f, 1, 1, 1, -1.35f},
        ConversionCase{6, 1, 486, 720, 486, 2.0f, 1, 1, 1, 1.35f},
        ConversionCase{6, 1, 486, 720, 486, 2.0f, 0.5f, 1, 1, 2.7f},
        // mode 7: distance from the centre
        ConversionCase{7, 0, 360, 720, 486, A, 1, 1, 1, 1},
        ConversionCase{7, 0, 180, 720, 486, A, 1, 1, 1, 0.5f},
        ConversionCase{7, 1, 243, 720, 486, 2.0f, 1, 1, 1, 1.35f}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) {
      return "Mode" + std::to_string(info.param.mode) + (info.param.channel == 1 ? "Y" : "X") +
             "Case" + std::to_string(info.index);
    });

TEST(ScreenConversion, NormalizeCentreAndEdgesMatchTheReferenceFrame) {
  Param p = screen_param(4);
  float a = aspect_1_11111();
  EXPECT_EQ(screen_to_param_value(&p, 0, 360, 720, 486, a, 1, 1, 1), 0.0f);
  EXPECT_EQ(screen_to_param_value(&p, 0, 720, 720, 486, a, 1, 1, 1), 1.0f);
  EXPECT_EQ(screen_to_param_value(&p, 1, 243, 720, 486, a, 1, 1, 1), 0.0f);
  EXPECT_EQ(param_value_to_screen(&p, 0, 0, 720, 486, a, 1, 1, 1), 360.0f);
  EXPECT_EQ(param_value_to_screen(&p, 1, 0, 720, 486, a, 1, 1, 1), 243.0f);
}

TEST(ScreenConversion, Mode6YRangeIsHeightOverWidthTimesAspect) {
  Param p = screen_param(6);
  float a = aspect_1_11111();
  float g = 486.0f * 1.0f / (720.0f * 1.0f) * a;
  EXPECT_FLOAT_EQ(screen_to_param_value(&p, 1, 0, 720, 486, a, 1, 1, 1), -g);
  EXPECT_FLOAT_EQ(screen_to_param_value(&p, 1, 486, 720, 486, a, 1, 1, 1), g);
}

TEST(ScreenConversion, Mode1HalvesWithScaleHalfAndDoublesBack) {
  Param p = screen_param(1);
  EXPECT_EQ(screen_to_param_value(&p, 0, 10, 720, 486, 1, 0.5f, 1, 0), 10.0f);
  EXPECT_EQ(param_value_to_screen(&p, 0, 10, 720, 486, 1, 0.5f, 1, 0), 10.0f);
  EXPECT_EQ(screen_to_param_value(&p, 0, 10, 720, 486, 1, 0.5f, 1, 1), 5.0f);
  EXPECT_EQ(param_value_to_screen(&p, 0, 5, 720, 486, 1, 0.5f, 1, 1), 10.0f);
}

// Every mode's two mappings are inverse to each other when the axis scales
// are equal.
TEST(ScreenConversion, RoundTripInEveryMode) {
  const float values[] = {-300.0f, 0.0f, 17.25f, 360.0f, 700.0f};
  for (int mode = 0; mode <= 7; mode++) {
    Param p = screen_param(mode);
    p.normalize_scale = 3.0f;
    for (int channel = 0; channel < 2; channel++) {
      for (float v : values) {
        float param = screen_to_param_value(&p, channel, v, 640, 480, 1.25f, 0.5f, 0.5f, 1);
        float back = param_value_to_screen(&p, channel, param, 640, 480, 1.25f, 0.5f, 0.5f, 1);
        EXPECT_NEAR(back, v, 1e-3) << "mode " << mode << " channel " << channel << " v " << v;
      }
    }
  }
}

// Modes that divide by the frame size do not convert without a frame, and a
// conversion that would not be finite leaves the value alone.
TEST(ScreenConversion, NoConversionWithoutAFrameOrWithAZeroDivisor) {
  struct Case {
    int mode, channel;
    float w, h, a, normalize_scale, sx;
  } cases[] = {
      {4, 0, 0, 486, 1, 1, 1},   {4, 1, 0, 486, 1, 1, 1},  {5, 0, 0, 486, 1, 1, 1},
      {6, 0, 0, 486, 1, 1, 1},   {6, 1, 720, 0, 1, 1, 1},  {7, 0, 0, 486, 1, 1, 1},
      {7, 1, 720, 0, 1, 1, 1},   {4, 0, -5, 486, 1, 1, 1}, {4, 0, NAN, 486, 1, 1, 1},
      {4, 1, 720, 486, 0, 1, 1}, {5, 0, 720, 486, 1, 0, 1}, {6, 1, 720, 486, 1, 1, 0},
  };
  for (const Case &c : cases) {
    Param p = screen_param(c.mode);
    p.normalize_scale = c.normalize_scale;
    float to_screen = param_value_to_screen(&p, c.channel, 0.75f, c.w, c.h, c.a, c.sx, 1, 1);
    float to_param = screen_to_param_value(&p, c.channel, 0.75f, c.w, c.h, c.a, c.sx, 1, 1);
    EXPECT_TRUE(std::isfinite(to_screen)) << "mode " << c.mode << " w " << c.w << " h " << c.h;
    EXPECT_TRUE(std::isfinite(to_param)) << "mode " << c.mode << " w " << c.w << " h " << c.h;
    if (!(c.w > 0) || !(c.h > 0)) {
      EXPECT_EQ(to_screen, 0.75f);
      EXPECT_EQ(to_param, 0.75f);
    }
  }
}

TEST(ScreenXform, ScreenToParamClampsRoundsAndToggles) {
  ScopedParamContext ctx;
  ctx.context.globals_p = 1;
  ctx.frame(720, 486, aspect_1_11111());
  struct Case {
    int type, mode;
    float min, max, x, expected;
  } cases[] = {
      {PARAM_TYPE_BOOLEAN, 0, 0, 1, 0, 1},       {PARAM_TYPE_BOOLEAN, 0, 0, 1, 1, 0},
      {PARAM_TYPE_BOOLEAN, 0, 0, 1, 0.5f, 0},    {PARAM_TYPE_INT, 0, 0, 10, 2.6f, 3},
      {PARAM_TYPE_INT, 0, 0, 10, 2.4f, 2},       {PARAM_TYPE_INT, 0, 0, 10, 12, 10},
      {PARAM_TYPE_POPUP, 0, 0, 3, 1.5f, 2},      {PARAM_TYPE_POPUP, 0, 0, 3, -1, 0},
      {PARAM_TYPE_FLOAT, 0, 0, 1, NAN, 0},       {PARAM_TYPE_FLOAT, 0, -1, 1, 0.25f, 0.25f},
      {PARAM_TYPE_COLOR, 4, 0, 1, 0.75f, 0.75f}, {PARAM_TYPE_BUTTON, 0, 0, 1, 3, 1},
      // a float below min gives the converted min: pixel 180 of 720 is -0.5
      {PARAM_TYPE_FLOAT, 4, 180, 1000, 100, -0.5f},
      {PARAM_TYPE_FLOAT, 4, -1000, 1000, 360, 0},
      // an int rounds first, then converts: pixel 540 is 0.5
      {PARAM_TYPE_INT, 4, -1000, 1000, 539.6f, 0.5f},
  };
  for (const Case &c : cases) {
    Param p = screen_param(c.mode, c.type);
    p.min = c.min;
    p.max = c.max;
    EXPECT_FLOAT_EQ(param_xform_screen_to_param(&p, 0, c.x), c.expected)
        << "type " << c.type << " mode " << c.mode << " x " << c.x;
  }
}

TEST(ScreenXform, ParamToScreenConvertsNumbersOnlyAndDoesNotClamp) {
  ScopedParamContext ctx;
  ctx.context.globals_p = 1;
  ctx.frame(720, 486);
  Param p = screen_param(4);
  p.min = -0.5f;
  p.max = 0.5f;
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&p, 0, 1.0f), 720.0f);
  p.type = PARAM_TYPE_INT;
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&p, 0, -1.0f), 0.0f);
  p.type = PARAM_TYPE_COLOR;
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&p, 0, 1.0f), 1.0f);
  p.type = PARAM_TYPE_FLOAT;
  p.mode_flags = 0;
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&p, 0, 7.0f), 7.0f);
}

// With a Globals record the frame is widened by downsample / pixel scale and
// the axis scales are 1; without one the scales are 1 / downsample times the
// pixel scales.
TEST(ScreenXform, GeometryFollowsTheRenderState) {
  ScopedParamContext ctx;
  ctx.frame(360, 243);
  ctx.context.x_pixel_scale = 0.5;
  ctx.context.y_pixel_scale = 0.5;
  ctx.context.downsample = 1;
  Param normalize = screen_param(4);
  Param screen = screen_param(1);

  ctx.context.globals_p = 1;
  EXPECT_FLOAT_EQ(param_xform_screen_to_param(&normalize, 0, 360), 0.0f);
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&normalize, 0, 1), 720.0f);
  EXPECT_FLOAT_EQ(param_xform_screen_to_param(&screen, 0, 100), 100.0f);

  ctx.context.globals_p = 0;
  ctx.context.downsample = 2;
  EXPECT_FLOAT_EQ(param_xform_screen_to_param(&normalize, 0, 180), 0.0f);
  // sx = (1 / 2) * 0.5
  EXPECT_FLOAT_EQ(param_xform_screen_to_param(&screen, 0, 100), 25.0f);
  EXPECT_FLOAT_EQ(param_xform_param_to_screen(&screen, 0, 25), 100.0f);
}

// A zero downsample or pixel scale counts as 1 instead of dividing by zero.
TEST(ScreenXform, ZeroDownsampleAndPixelScaleCountAsOne) {
  ScopedParamContext ctx;
  ctx.frame(720, 486);
  ctx.context.downsample = 0;
  ctx.context.x_pixel_scale = 0.0;
  ctx.context.y_pixel_scale = 0.0;
  Param p = screen_param(4);
  ctx.context.globals_p = 1;
  EXPECT_FLOAT_EQ(param_xform_screen_to_param(&p, 0, 720), 1.0f);
  ctx.context.globals_p = 0;
  float v = param_xform_screen_to_param(&p, 1, 243);
  EXPECT_TRUE(std::isfinite(v));
}

TEST(ScreenXform, WithoutAnyRenderStateNothingIsConverted) {
  Param p = screen_param(4);
  EXPECT_EQ(param_xform_screen_to_param(&p, 0, 42), 42.0f);
  EXPECT_EQ(param_xform_param_to_screen(&p, 0, 42), 42.0f);
}

}  // namespace
