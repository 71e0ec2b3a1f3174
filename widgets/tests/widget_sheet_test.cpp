// Every one of the 58 widget types drawn in a headless OpenGL context, in
// its own colour, hilighted and pressed: the drawing restores the GL state,
// every type lights pixels, and each type's tile is written as a PNG for a
// person to look at ($VZ_SNAPSHOT_DIR, else the system's temporary folder).
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/testing/testing.h"
#include "widgets/tests/gl_fixture.h"
#include "widgets/tests/widget_fixture.h"

using namespace widgets;

namespace {

// Tiles show a 720 x 486 frame at a quarter of its size.
constexpr int kTileW = 180, kTileH = 122;

int lit(NRiOffscreenGL *gl) {
  std::vector<uint8_t> px = gl->read();
  int n = 0;
  for (size_t i = 0; i < px.size(); i += 4) n += px[i] > 60 || px[i + 1] > 60 || px[i + 2] > 60;
  return n;
}

TEST_F(WidgetTest, EveryTypeDrawsAndRestoresTheGlState) {
  NRiOffscreenGL *gl = test_gl(3 * kTileW, kTileH);
  ASSERT_NE(gl, nullptr);
  std::string dir = getenv("VZ_SNAPSHOT_DIR") ? getenv("VZ_SNAPSHOT_DIR") : "/tmp";
  for (int i = 0; widget_type_table[i][0]; i++) {
    const char *type = widget_type_table[i][0], *base = widget_type_table[i][1];
    fresh();
    for (const char *const *p = parts_set_of(base); *p; p++) {
      auto v = kPartValues.at(*p);
      // The time slice's offset is a fraction of the slice, not a position.
      if (!strcmp(base, "timeslice") && !strcmp(*p, "offset")) v = {0.3f, 0};
      // Sizes and centres that keep the other kinds inside the frame.
      if (!strcmp(base, "rect_c_sz") && !strcmp(*p, "size")) v = {200, 100};
      if (!strcmp(type, "rect_shift_scale") && !strcmp(*p, "center")) v = {10, 20};
      if (!strcmp(base, "glint") && !strcmp(*p, "center")) v = {-60, -40};
      if (!strcmp(base, "glint") && !strcmp(*p, "size")) v = {2, 0};
      bound(type, *p, v.first, v.second);
    }
    std::unique_ptr<Widget> w(
        get_widget_creation_info_elt(base)->factory(type, type, nullptr, (int)requests.size(), requests.data()));
    requests.clear();
    gl->clear(0.12f, 0.12f, 0.12f);
    // Three states side by side: plain, hilighted, pressed (every region).
    for (int state = 0; state < 3; state++) {
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glTranslatef((float)(state * kTileW), 0, 0);
      glScalef(0.25f, 0.25f, 1);
      gfx_xform_stack_clear();
      gfx_start_drawing();
      gfx_color_3f(0.3f, 0.3f, 0.3f);  // the frame
      float xs[5] = {0, 719, 719, 0, 0}, ys[5] = {0, 0, 485, 485, 0};
      gfx_lines(5, xs, ys);
      gfx_end_drawing();
      for (size_t r = 0; r < w->regions.size(); r++) {
        w->hilighted = state > 0 ? (int)r : -1;
        w->pressed = state > 1 ? (int)r : -1;
        gfx_start_drawing();
        w->draw();
        gfx_end_drawing();
      }
      EXPECT_EQ(gfx_xform_stack_depth(), 0) << type;
    }
    glLoadIdentity();
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1) << type;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << type;
    EXPECT_GT(lit(gl), 300) << type;
    char name[128];
    snprintf(name, sizeof name, "/i27-widget-%02d-%s.png", i, type);
    EXPECT_TRUE(gl->writePNG(dir + name)) << type;
  }
}

}  // namespace
