// The drawing layer: its transform stack, its tessellation counts, and what
// it draws in a headless OpenGL context (llvmpipe through EGL's surfaceless
// platform).
#include "widgets/gfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "runtime/luts.h"
#include "runtime/testing/testing.h"
#include "widgets/tests/gl_fixture.h"

namespace {
// The constructor of this static object fills the math tables before main starts running tests.
struct Tables {
  Tables() { init_math_tables(); }
} tables;

TEST(GfxStack, FullAndEmpty) {
  vztest::ErrorCapture errs;
  gfx_xform_stack_clear();
  for (int i = 0; i < 7; i++) gfx_xform_stack_push();
  EXPECT_EQ(errs.count(), 0u);
  EXPECT_EQ(gfx_xform_stack_depth(), 7);
  // The eighth push must be refused without changing the depth; the seven entries already saved
  // stay usable.
  gfx_xform_stack_push();
  EXPECT_TRUE(errs.has(8, "gfx_xform_stack_push: stack is full (7 entries)."));
  EXPECT_EQ(gfx_xform_stack_depth(), 7);
  gfx_xform_stack_clear();
  gfx_pop_matrix();
  EXPECT_TRUE(errs.has(8, "gfx_xform_stack_pop: stack is empty."));
  // Depth counts saved entries and not the current transform, so it is 0 here and must not drop to
  // -1.
  EXPECT_EQ(gfx_xform_stack_depth(), 0);
}

TEST(GfxStack, PushCopiesTop) {
  gfx_xform_stack_clear();
  gfx_translate(5, 6);
  gfx_push_matrix();
  gfx_scale(2, 2);
  EXPECT_EQ(gfx_xform_stack_top()->a, 2);
  // The scale applies inside the existing translation, so tx stays 5 instead of becoming 10.
  EXPECT_EQ(gfx_xform_stack_top()->tx, 5);
  gfx_pop_matrix();
  EXPECT_EQ(gfx_xform_stack_top()->a, 1);
  gfx_set_matrix_identity();
  EXPECT_EQ(gfx_xform_stack_top()->tx, 0);
}

// Slice counts are held between 11 and the second argument, ellipse points between 12 and 79. NaN
// and negative sizes take the minimum and infinity the maximum; converting NaN or infinity
// straight to an integer would be undefined behaviour.
TEST(GfxCounts, Slices) {
  EXPECT_EQ(gfx_disk_slices(100, 301), 50);  // r = 25 under a scale of 4
  EXPECT_EQ(gfx_disk_slices(1, 301), 11);
  EXPECT_EQ(gfx_disk_slices(10000, 301), 301);
  // The same size gave 50 above, so here the limit of 41 decides.
  EXPECT_EQ(gfx_disk_slices(100, 41), 41);
  EXPECT_EQ(gfx_disk_slices(1, 41), 11);
  EXPECT_EQ(gfx_disk_slices(NAN, 301), 11);
  EXPECT_EQ(gfx_disk_slices(INFINITY, 301), 301);
  EXPECT_EQ(gfx_disk_slices(-5, 41), 11);
  EXPECT_EQ(gfx_ellipse_points(1), 12);
  EXPECT_EQ(gfx_ellipse_points(1e8f), 79);
  EXPECT_EQ(gfx_ellipse_points(NAN), 12);
  EXPECT_EQ(gfx_ellipse_points(INFINITY), 79);
}

// Making the context asks Mesa for software rendering without its on-disk
// shader cache through the environment, and puts the environment back.
TEST(GfxContext, MakingItLeavesTheEnvironmentAsItWas) {
  vztest::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  vztest::ScopedEnv cache("MESA_SHADER_CACHE_DISABLE", "false");
  // 64 by 48 differs from the default size, which forces test_gl to build a new context. A context
  // kept from an earlier test would pass without running the code under test.
  ASSERT_NE(test_gl(64, 48), nullptr);
  // One variable starts unset and one set, covering both ways of restoring: removing it and
  // putting the old value back.
  EXPECT_EQ(getenv("LIBGL_ALWAYS_SOFTWARE"), nullptr);
  EXPECT_STREQ(getenv("MESA_SHADER_CACHE_DISABLE"), "false");
}

// Everything drawn below starts from a cleared context and identity
// transforms; the projection maps pixels one to one.
class GfxDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context belongs to test_gl and is shared between tests, so the fixture resets it here
    // and does not delete it.
    gl = test_gl();
    ASSERT_NE(gl, nullptr);
    gl->clear(0, 0, 0);
    gfx_xform_stack_clear();
    // White makes the red channel read 255 in the tests that set no colour of their own.
    glColor3f(1, 1, 1);
  }
  NRiOffscreenGL *gl = nullptr;
};

TEST_F(GfxDraw, LineLightsItsMidpoint) {
  gfx_start_drawing();
  gfx_color_3f(1, 0, 0);
  // Half coordinates are pixel centres, so y = 20.5 lies squarely in row 20.
  gfx_line(10.5f, 20.5f, 90.5f, 20.5f);
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 50, 20), 255);
  EXPECT_EQ(red_at(gl, 50, 30), 0);
}

TEST_F(GfxDraw, LineThroughTheStack) {
  // The order is part of the test: scaling before translating would draw from 80.5 to 120.5 and
  // leave pixel 60 dark.
  gfx_translate(40, 0);
  gfx_scale(2, 1);
  gfx_start_drawing();
  gfx_line(0.25f, 60.5f, 20.25f, 60.5f);  // drawn from x = 40.5 to 80.5
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 60, 60), 255);
  EXPECT_EQ(red_at(gl, 30, 60), 0);
}

TEST_F(GfxDraw, StippleGivesRunsOfFour) {
  gfx_start_drawing();
  gfx_stipple_pattern(0xF0F0);
  gfx_stipple_on();
  gfx_line(0.5f, 40.5f, 64.5f, 40.5f);
  gfx_stipple_off();
  gfx_end_drawing();
  std::string runs;
  // 32 pixels show the 16-bit pattern twice, so its repetition is checked too.
  for (int x = 0; x < 32; x++) runs += red_at(gl, x, 40) ? '#' : '.';
  // Bit 0 of the pattern is the first pixel: 0xF0F0 starts with four off.
  EXPECT_EQ(runs, "....####....####....####....####");
}

TEST_F(GfxDraw, FilledDotCoversItsCentre) {
  gfx_scale(3, 3);  // the dot's size is not transformed
  gfx_start_drawing();
  gfx_dot(20, 20, 4);
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 60, 60), 255);
  EXPECT_EQ(red_at(gl, 63, 60), 255);
  // (60, 60) is the transformed centre. Had the size been scaled as well, a radius of 12 would
  // light this pixel 6 away.
  EXPECT_EQ(red_at(gl, 66, 60), 0);
}

TEST_F(GfxDraw, CircleOutlineAndFilledCircle) {
  gfx_start_drawing();
  gfx_circle(64, 64, 30);
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 64, 64), 0);
  // Rounding may put the outline one column to either side of 94, so a hit in one of the three
  // columns is enough.
  int lit = red_at(gl, 94, 64) | red_at(gl, 93, 64) | red_at(gl, 95, 64);
  EXPECT_EQ(lit, 255);
  gl->clear(0, 0, 0);
  gfx_start_drawing();
  gfx_circle_filled(64, 64, 10);
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 64, 64), 255);
  EXPECT_EQ(red_at(gl, 64, 80), 0);
}

TEST_F(GfxDraw, EllipseKeepsTheStackAndIsClosed) {
  gfx_translate(1, 1);
  gfx_start_drawing();
  gfx_ellipse(63, 63, 40, 20, 0);
  gfx_end_drawing();
  // Drawing may use the stack internally, but must hand back both its depth and the caller's
  // translation.
  EXPECT_EQ(gfx_xform_stack_depth(), 0);
  EXPECT_EQ(gfx_xform_stack_top()->tx, 1);
  // The translation moves the centre to (64, 64), so the outline crosses near x = 104 on the right
  // and y = 84 at the top.
  int right = red_at(gl, 103, 64) | red_at(gl, 104, 64) | red_at(gl, 102, 64);
  int top = red_at(gl, 64, 84) | red_at(gl, 64, 83) | red_at(gl, 64, 85);
  EXPECT_EQ(right, 255);
  EXPECT_EQ(top, 255);
  EXPECT_EQ(red_at(gl, 64, 64), 0);
}

TEST_F(GfxDraw, RectFilledStaysAxisAligned) {
  gfx_translate(64, 64);
  gfx_rotate(90);
  gfx_start_drawing();
  // The second corner lies left of the first after the turn, so the fill must cope with x running
  // backwards. Without the rotation the area would be x 64 to 84, leaving (59, 74) dark.
  gfx_rect_filled(0, 0, 20, 10);  // corners (64, 64) and (54, 84)
  gfx_end_drawing();
  EXPECT_EQ(red_at(gl, 59, 74), 255);
  EXPECT_EQ(red_at(gl, 55, 83), 255);
  EXPECT_EQ(red_at(gl, 70, 74), 0);
}

TEST_F(GfxDraw, VertexIgnoresTheStack) {
  gfx_translate(100, 100);
  float a[2] = {10.5f, 5.5f}, b[2] = {30.5f, 5.5f};
  gfx_start_drawing();
  gfx_begin_line_strip();
  gfx_vertex_2fv(a);
  gfx_vertex_2fv(b);
  gfx_end_line_strip();
  gfx_end_drawing();
  // With the translation applied, the strip would start at x = 110 and y = 105, far from this
  // pixel.
  EXPECT_EQ(red_at(gl, 20, 5), 255);
}

TEST_F(GfxDraw, DrawingPassRestoresGlState) {
  GLint depth0 = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth0);
  glColor3f(0.25f, 0.5f, 0.75f);
  glLineWidth(1);
  gfx_start_drawing();
  gfx_color_3f(1, 0, 0);
  gfx_line_width(3);
  gfx_stipple_pattern(0xF0F0);
  gfx_stipple_on();
  gfx_circle(64, 64, 20);
  gfx_dot(10, 10, 3);
  gfx_ellipse(64, 64, 10, 5, 30);
  int stipple = 0;
  // Read while the pass is still open, because gfx_end_drawing puts the previous stipple state
  // back.
  gfx_get_stipple(&stipple);
  EXPECT_EQ(stipple, 0xF0F0);
  gfx_end_drawing();
  // GL_CURRENT_COLOR returns four floats, so the array needs room for alpha although it is not
  // compared.
  GLfloat colour[4], width = 0;
  glGetFloatv(GL_CURRENT_COLOR, colour);
  glGetFloatv(GL_LINE_WIDTH, &width);
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_FLOAT_EQ(colour[0], 0.25f);
  EXPECT_FLOAT_EQ(colour[2], 0.75f);
  EXPECT_EQ(width, 1);
  EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
  EXPECT_EQ(depth, depth0);
  // OpenGL keeps an error until it is read, so this one check also covers the earlier calls of the
  // test.
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
}  // namespace
