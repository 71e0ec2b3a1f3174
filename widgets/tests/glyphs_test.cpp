// Primitives, glyphs and the glyph library: boxes, hit tests, and what a
// glyph draws in each drawing state.
#include "widgets/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "runtime/luts.h"
#include "widgets/gfx.h"
#include "widgets/tests/gl_fixture.h"

using namespace widgets;

namespace {
// The constructor fills the math tables while file-scope objects are being built, so they are
// ready before the first test body runs.
struct Tables {
  Tables() { init_math_tables(); }
} tables;

TEST(Primitives, HitTests) {
  // The third argument adds to the slop: 3 + 4 = 7 is still a hit, so the limit is inclusive, and
  // 7.01 misses.
  Dot dot(0, 0, 3);
  EXPECT_TRUE(dot.hit_p(7, 0, 4));
  EXPECT_FALSE(dot.hit_p(7.01f, 0, 4));
  // Only the outline counts. Points 0.05 inside or outside radius 1 hit with a slop of 0.1, and
  // the centre misses.
  Circle c(0, 0, 1);
  EXPECT_TRUE(c.hit_p(0.95f, 0, 0.1f));
  EXPECT_TRUE(c.hit_p(0, 1.05f, 0.1f));
  EXPECT_FALSE(c.hit_p(0, 0, 0.1f));
  Ellipse e(0, 0, 2, 1, 0);
  EXPECT_TRUE(e.hit_p(2.05f, 0, 0.1f));
  EXPECT_FALSE(e.hit_p(1, 0, 0.1f));
  // With both radii zero the ellipse acts as a point, so the plain distance to (1, 1) decides.
  Ellipse point(1, 1, 0, 0, 0);
  EXPECT_TRUE(point.hit_p(1.05f, 1, 0.1f));
  EXPECT_FALSE(point.hit_p(1.2f, 1, 0.1f));
  Line l(0, 0, 1, 0);
  EXPECT_TRUE(l.hit_p(1.05f, 0, 0.1f));
  EXPECT_FALSE(l.hit_p(1.2f, 0, 0.1f));
}

TEST(Primitives, Boxes) {
  BBox b = Ellipse(1, 2, 3, 1, 0).bbox();
  EXPECT_EQ(b.x, -2);
  EXPECT_EQ(b.h, 2);
  // A tilted ellipse gets a box from its larger radius in y as well: 2 - 3 = -1 and 2 * 3 = 6. At
  // angle 0 the height was 2 * 1.
  b = Ellipse(1, 2, 3, 1, 30).bbox();
  EXPECT_EQ(b.y, -1);
  EXPECT_EQ(b.h, 6);
  // The end points run downwards in both coordinates, and the box still starts at the smaller ones
  // with a positive size.
  b = Line(2, 5, 1, 3).bbox();
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 3);
  EXPECT_EQ(b.w, 1);
  EXPECT_EQ(b.h, 2);
  b = line_01xmid.box;  // the origin is always inside
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_FLOAT_EQ(b.w, 0.6f);
  EXPECT_EQ(b.h, 0);
}

TEST(GlyphLibrary, ThirtySixWithSharedPrimitives) {
  std::set<std::string> names;
  for (const GlyphEntry &e : glyph_library) {
    names.insert(e.name);
    EXPECT_FALSE(e.glyph->primitives.empty()) << e.name;
    EXPECT_EQ(e.glyph->style, std::string(e.name).find("_dash") != std::string::npos ? 1 : 0)
        << e.name;
  }
  // The set drops repeated names, so this counts distinct names and not table rows.
  EXPECT_EQ(names.size(), 36u);
  EXPECT_EQ(line_01x.primitives[0], line_01x_crop.primitives[0]);
  EXPECT_EQ(single_ellipse.primitives[0], ellipse_blue.primitives[0]);
  EXPECT_EQ(circle_cross.primitives, circle_cross_crop.primitives);
  EXPECT_EQ(circle_cross.primitives.size(), 5u);
  EXPECT_EQ(cross.primitives.size(), 4u);
  EXPECT_EQ(fancy_corner.primitives.size(), 10u);
  EXPECT_EQ(curved_double_arrow.primitives.size(), 7u);
  EXPECT_EQ(v_curved_double_arrow.primitives.size(), 6u);
  EXPECT_EQ(star8.primitives.size(), 8u);
  EXPECT_EQ(line_with_dots.primitives.size(), 3u);
  EXPECT_FLOAT_EQ(Color::default_color.r, 0.9f);
  EXPECT_FLOAT_EQ(Color::green.g, 0.9f);
  EXPECT_FLOAT_EQ(Color::blue.b, 1);
  EXPECT_FLOAT_EQ(ellipse_green.color.r, 0.1f);
}

TEST(Glyph, HitUnderTransform) {
  Glyph g(simple_cross);
  EXPECT_EQ(g.transform.a, 1);  // a copy starts at the identity
  // The translation comes before the scale, so the glyph's origin lands on (100, 100) and one
  // glyph unit spans 25: x = 1 maps to 125.
  xform_identity2(&g.transform);
  xform_translate2(&g.transform, 100, 100);
  xform_scale_unif2(&g.transform, 25);
  // The slop is 6 * sqrt 2 parent units, whatever the scale.
  EXPECT_TRUE(g.hit_p(110, 100 + 8.4f));
  // 6 * 1.414 is about 8.49, so 8.4 and 8.6 lie just either side of the limit.
  EXPECT_FALSE(g.hit_p(110, 100 + 8.6f));
  EXPECT_TRUE(g.hit_p(125 + 8.4f, 100));
  EXPECT_FALSE(g.hit_p(125 + 8.6f, 100));
  g.transform = mat2{0, 0, 0, 0, 100, 100};  // zero determinant
  EXPECT_FALSE(g.hit_p(100, 100));
}

// The pixels a glyph draws, by colour.
struct Colours {
  int orange = 0, yellow = 0, red = 0, other = 0;
};
// Pixels are four bytes each. Black is the background and is skipped; yellow and red must match
// exactly, while orange is accepted over a range.
Colours count(NRiOffscreenGL *gl) {
  Colours c;
  std::vector<uint8_t> px = gl->read();
  for (size_t i = 0; i < px.size(); i += 4) {
    int r = px[i], g = px[i + 1], b = px[i + 2];
    if (!r && !g && !b) continue;
    if (r == 255 && g == 255 && b == 0) c.yellow++;
    else if (r == 255 && g == 0 && b == 0) c.red++;
    else if (r > 200 && g > 80 && g < 120) c.orange++;
    else c.other++;
  }
  return c;
}

class GlyphDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = test_gl();
    ASSERT_NE(gl, nullptr);
    gl->clear(0, 0, 0);
    gfx_xform_stack_clear();
    g = std::make_unique<Glyph>(single_line);
    xform_identity2(&g->transform);
    // The half puts the line on the centre of pixel row 64, the row that the dash test reads.
    xform_translate2(&g->transform, 64, 64.5f);
    xform_scale_unif2(&g->transform, 40);
  }
  // The drawing state is global, so it goes back to its defaults after the glyph is drawn and one
  // test's highlight or width can't leak into the next.
  void draw(bool hilight, float width) {
    GS.hilight = hilight;
    GS.line_width = width;
    gfx_start_drawing();
    g->draw();
    gfx_end_drawing();
    GS = GraphicsState();
  }
  NRiOffscreenGL *gl = nullptr;
  std::unique_ptr<Glyph> g;
};

TEST_F(GlyphDraw, OwnColour) {
  draw(false, 1);
  Colours c = count(gl);
  EXPECT_GT(c.orange, 70);
  EXPECT_EQ(c.yellow + c.red + c.other, 0);
  EXPECT_EQ(gfx_xform_stack_depth(), 0);
}

TEST_F(GlyphDraw, HilightedIsYellow) {
  draw(true, 1);
  Colours c = count(gl);
  EXPECT_GT(c.yellow, 70);
  EXPECT_EQ(c.orange + c.red, 0);
}

TEST_F(GlyphDraw, PressedGetsRedDashesOverYellow) {
  // Pressed has no flag of its own here: it is the highlight together with a line width of 2.
  draw(true, 2);
  Colours c = count(gl);
  EXPECT_GT(c.yellow, 60);
  EXPECT_GT(c.red, 60);
  EXPECT_EQ(c.orange, 0);
  // Runs of four red and four yellow along the line.
  int runs = 0;
  uint8_t prev = 0;
  for (int x = 30; x < 98; x++) {
    uint8_t px[4];
    gl->pixel(x, 64, px);
    // Green is 255 in yellow and 0 in red, so a change of it marks a new run. The 68 columns hold
    // 68 / 4 = 17 runs of four, and the limit of 14 leaves room for the ends.
    if (px[1] != prev) runs++;
    prev = px[1];
  }
  EXPECT_GE(runs, 14);
}

TEST_F(GlyphDraw, WideButNotHilightedIsItsOwnColour) {
  draw(false, 2);
  Colours c = count(gl);
  EXPECT_GT(c.orange, 140);  // two pixels wide
  EXPECT_EQ(c.yellow + c.red, 0);
}
}  // namespace
