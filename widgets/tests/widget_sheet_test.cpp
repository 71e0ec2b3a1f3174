// Every one of the 58 widget types drawn in a headless OpenGL context, in
// its own colour, then with every region hilighted and with every region
// pressed: the drawing restores the GL state, every type lights pixels, every
// region's hilight shows, and each type's three states are written side by
// side as a PNG for a person to look at (kept in $VZ_SNAPSHOT_DIR, else
// written in the test's temporary folder, which goes with the program's).
//
// A widget hilights one region at a time, and drawing it again draws its
// other regions plain over the last one's hilight; so each region is drawn
// hilighted on its own and the tile gathers the pixels that each of those
// drawings changes.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nriviewer/nriglcontext.h"
#include "runtime/testing/testing.h"
#include "widgets/tests/gl_fixture.h"
#include "widgets/tests/widget_fixture.h"

using namespace widgets;

namespace {

// Tiles show a 720 x 486 frame at a quarter of its size.
constexpr int kTileW = 180, kTileH = 122;

// A tile's RGB bytes, top row first.
using Tile = std::vector<uint8_t>;

int lit(const Tile &t) {
  int n = 0;
  for (size_t i = 0; i < t.size(); i += 3) n += t[i] > 60 || t[i + 1] > 60 || t[i + 2] > 60;
  return n;
}

bool yellow(const Tile &t, size_t i) { return t[i] == 255 && t[i + 1] == 255 && t[i + 2] == 0; }

int count_yellow(const Tile &t) {
  int n = 0;
  for (size_t i = 0; i < t.size(); i += 3) n += yellow(t, i);
  return n;
}

// Draws the frame and the widget, with the region hilighted and the region
// pressed (-1 for none), into the cleared framebuffer of one tile; checks
// that the drawing leaves the GL state as it found it.
Tile draw_tile(NRiOffscreenGL *gl, Widget &w, int hilighted, int pressed, const char *type) {
  gl->clear(0.12f, 0.12f, 0.12f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glScalef(0.25f, 0.25f, 1);
  gfx_xform_stack_clear();
  gfx_start_drawing();
  gfx_color_3f(0.3f, 0.3f, 0.3f);  // the frame
  float xs[5] = {0, 719, 719, 0, 0}, ys[5] = {0, 0, 485, 485, 0};
  gfx_lines(5, xs, ys);
  gfx_end_drawing();
  w.hilighted = hilighted;
  w.pressed = pressed;
  gfx_start_drawing();
  w.draw();
  gfx_end_drawing();
  EXPECT_EQ(gfx_xform_stack_depth(), 0) << type;
  glLoadIdentity();
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1) << type;
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << type;
  std::vector<uint8_t> px = gl->read();  // RGBA, bottom row first
  Tile t((size_t)kTileW * kTileH * 3);
  for (int y = 0; y < kTileH; y++)
    for (int x = 0; x < kTileW; x++)
      for (int c = 0; c < 3; c++)
        t[((size_t)y * kTileW + x) * 3 + c] = px[((size_t)(kTileH - 1 - y) * kTileW + x) * 4 + c];
  return t;
}

TEST_F(WidgetTest, EveryTypeDrawsEveryRegionHilightedAndRestoresTheGlState) {
  NRiOffscreenGL *gl = test_gl(kTileW, kTileH);
  ASSERT_NE(gl, nullptr);
  std::string dir = getenv("VZ_SNAPSHOT_DIR") ? getenv("VZ_SNAPSHOT_DIR") : vztest::temp_folder("widgets-");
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
      // The blue ellipse apart from the white one (0.9 of the size), which
      // is drawn over it and would hide its hilight.
      if (!strcmp(base, "glint") && !strcmp(*p, "size_blue")) v = {0.8f, 0};
      bound(type, *p, v.first, v.second);
    }
    std::unique_ptr<Widget> w(
        get_widget_creation_info_elt(base)->factory(type, type, nullptr, (int)requests.size(), requests.data()));
    requests.clear();

    // Plain, then every region hilighted, then every region pressed: each
    // state's tile is the plain one with the pixels that each region's own
    // drawing in that state changes.
    const Tile plain = draw_tile(gl, *w, -1, -1, type);
    Tile states[3] = {plain, plain, plain};
    int regions_drawn = 0;
    for (int state = 1; state < 3; state++) {
      std::vector<Tile> passes;
      for (size_t r = 0; r < w->regions.size(); r++) {
        passes.push_back(draw_tile(gl, *w, (int)r, state > 1 ? (int)r : -1, type));
        const WidgetRegion &region = w->regions[r];
        if (state == 1 && region.placed && !region.glyphs.empty()) {
          regions_drawn++;
          EXPECT_GT(count_yellow(passes.back()), 0) << type << " region " << r << " shows no hilight";
        }
      }
      // A pixel some region draws yellow stays yellow: regions that overlap
      // do not hide each other's hilight.
      for (const Tile &pass : passes)
        for (size_t k = 0; k < pass.size(); k += 3)
          if (memcmp(&pass[k], &plain[k], 3) != 0 && !yellow(states[state], k))
            memcpy(&states[state][k], &pass[k], 3);
      if (state == 1) {
        int missing = 0;
        for (const Tile &pass : passes)
          for (size_t k = 0; k < pass.size(); k += 3) missing += yellow(pass, k) && !yellow(states[1], k);
        EXPECT_EQ(missing, 0) << type << ": the hilighted tile lacks some region's hilight";
      }
    }
    if (regions_drawn > 0) {
      EXPECT_GT(count_yellow(states[1]), 0) << type;
      EXPECT_GT(count_yellow(states[2]), 0) << type;
    }
    EXPECT_EQ(count_yellow(plain), 0) << type;

    // The three tiles side by side.
    Tile sheet((size_t)3 * kTileW * kTileH * 3);
    for (int state = 0; state < 3; state++)
      for (int y = 0; y < kTileH; y++)
        memcpy(&sheet[((size_t)y * 3 * kTileW + state * kTileW) * 3], &states[state][(size_t)y * kTileW * 3],
               (size_t)kTileW * 3);
    EXPECT_GT(lit(sheet), 300) << type;
    char name[128];
    snprintf(name, sizeof name, "/widget-%02d-%s.png", i, type);
    EXPECT_TRUE(nri_write_png_rgb(dir + name, 3 * kTileW, kTileH, sheet.data())) << type;
  }
}

}  // namespace
