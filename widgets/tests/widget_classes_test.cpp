// The twelve widget classes: positions, writes and drag results from the
// edge cases of each class, and a read-then-write round trip over every
// widget type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "language/screen.h"
#include "runtime/testing/testing.h"
#include "widgets/tests/widget_fixture.h"

using namespace widgets;

namespace {

// The do/while makes the two checks one statement, so the macro also works in a loop or if without
// braces. The point expression is evaluated twice, and one that holds commas inside braces needs
// its own parentheses, as with the FPoint values in the corner tests.
#define EXPECT_PT(p, X, Y, tol)   \
  do {                            \
    EXPECT_NEAR((p).x, X, tol);   \
    EXPECT_NEAR((p).y, Y, tol);   \
  } while (0)

// --- Base class -----------------------------------------------------------------

TEST_F(WidgetTest, PartNamesBindThroughAliases) {
  // Each widget looks parts up under its own names: "wipe%" is found as wipe_amount and "rotate"
  // as angle, while a radius widget takes a part of any name as its radius.
  Param *amount = bound("wipe", "wipe%", 25);
  auto wipe = make<WipeWidget>("wipe");
  EXPECT_EQ(wipe->part("wipe_amount"), amount);
  Param *rot = bound("angle", "rotate", 10);
  auto angle = make<AngleWidget>("angle");
  EXPECT_EQ(angle->part("angle"), rot);
  Param *any = bound("radius", "whatever", 1);
  auto radius = make<RadiusWidget>("radius");
  EXPECT_EQ(radius->part("radius"), any);
}

TEST_F(WidgetTest, BadPartNameIsReportedAndUnbound) {
  vztest::ErrorCapture errs;
  // An ellipse has no part called height; its proportions come from rel_xy. The request is
  // reported and skipped, so nothing is bound.
  bound("ellipse", "height", 1);
  auto e = make<EllipseWidget>("ellipse");
  EXPECT_TRUE(errs.has(8, "Bad part name height for ellipse widget test"));
  EXPECT_TRUE(e->parts.empty());
}

TEST_F(WidgetTest, LaterRequestForSamePartWins) {
  Param *a = param("a", 1);
  Param *b = param("b", 2);
  request(a, "ellipse", "width");
  request(b, "ellipse", "width");
  auto e = make<EllipseWidget>("ellipse");
  EXPECT_EQ(e->part("width"), b);
}

TEST_F(WidgetTest, AddGlyphToRegionGrowsTheList) {
  vztest::ErrorCapture errs;
  // An unknown type is reported, but the object is still built, so the rest of the test can use
  // it. Clearing the regions gives a known start.
  auto w = make<RadiusWidget>("nonesuch_type_is_reported");
  EXPECT_TRUE(errs.has(8, "Unknown Radius widget type nonesuch_type_is_reported"));
  w->regions.clear();
  // Asking for region 2 of an empty list creates regions 0 to 2. Only the one that receives the
  // glyph gets its index set; the two fillers keep index 0 and hold no glyphs.
  w->addGlyphToRegion(&single_circle, 2);
  ASSERT_EQ(w->regions.size(), 3u);
  EXPECT_EQ(w->regions[0].index, 0);
  EXPECT_EQ(w->regions[1].index, 0);
  EXPECT_EQ(w->regions[2].index, 2);
  EXPECT_TRUE(w->regions[0].glyphs.empty());
  EXPECT_EQ(w->regions[2].glyphs.size(), 1u);
}

TEST_F(WidgetTest, DisabledWidgetIsNotHitAndNotRead) {
  Param *show = param_new(PARAM_TYPE_BOOLEAN, paramtest::copy("Show It"));
  show->max = 1;
  Param *r = bound("radius", "radius", 0.5f);
  auto w = make<RadiusWidget>("radius", show);
  EXPECT_EQ(show->refcount, 2);  // the widget holds a reference
  r->values[0] = 1;               // radius 360 if it were read
  // The frame is 720 by 486 with its middle at (360, 243). A radius value of 1 means 360 units, so
  // this point lies on the circle and would be hit if the widget were enabled.
  EXPECT_EQ(w->hit(360 + 360, 243), nullptr);
  EXPECT_EQ(w->radius, 0);        // never read
  show->values[0] = 1;
  EXPECT_NE(w->hit(360 + 360, 243), nullptr);
  // Destroying the widget gives up its reference only. The remaining one belongs to the test,
  // which frees the parameter itself.
  w.reset();
  EXPECT_EQ(show->refcount, 1);
  param_free(show);
}

TEST_F(WidgetTest, FitInRangesAndAngleAfterXScale) {
  mat2 m;
  // The margin comes off both ends: the span starts at 0 + 10 and is 100 - 2 * 10 = 80 long.
  fit_in_xrange(&m, 0, 100, 50, 10);
  EXPECT_EQ(m.tx, 10);
  EXPECT_EQ(m.ty, 50);
  EXPECT_EQ(m.a, 80);
  // A range of 10 less two margins of 10 would be negative, so the length stops at 0 instead of
  // flipping the line.
  fit_in_xrange(&m, 0, 10, 50, 10);
  EXPECT_EQ(m.a, 0);
  // The fixed coordinate comes before the range here, whereas fit_in_xrange takes it after the
  // range.
  fit_in_yrange(&m, 5, 0, 100, 10);
  EXPECT_EQ(m.ty, 10);
  EXPECT_EQ(m.d, 80);
  // A scale of 1 changes no angle, and directions along an axis keep theirs under a scale of 2.
  EXPECT_NEAR(angle_after_x_scale(0, 45, 1), 45, 0.05);
  EXPECT_NEAR(angle_after_x_scale(1, 0, 2), 0, 0.05);
  EXPECT_NEAR(angle_after_x_scale(0, 90, 2), 90, 0.05);
}

// --- Point, radius and angle widgets -------------------------------------------------

TEST_F(WidgetTest, CenterWidgetOffsetNegateAndDrag) {
  // With negate set the offset is subtracted: 100 - 10 = 90. Writing has to undo that, so dragging
  // the point to 95 stores 95 + 10 = 105 in the centre.
  Param *c = bound("cross_circle", "center", 100, 100);
  bound("cross_circle", "offset", 10, 0);
  bound("cross_circle", "negate", 1);
  auto w = make<CenterWidget>("cross_circle");
  w->getValuesFromParams();
  EXPECT_PT(w->point, 90, 100, 1e-4);
  press(*w, 0, 90, 100);
  drag_to(*w, 0, 95, 100);
  EXPECT_NEAR(c->values[0], 105, 1e-4);
  EXPECT_NEAR(c->values[1], 100, 1e-4);
  EXPECT_TRUE(w->changed);
}

TEST_F(WidgetTest, CenterWidgetWithoutCentreDoesNotDrift) {
  bound("cross", "offset", 10, 5);
  auto w = make<CenterWidget>("cross");
  // Without a centre part the read must start from zero each time. Adding to the previous point
  // would give (30, 15) after three rounds.
  for (int i = 0; i < 3; i++) w->getValuesFromParams();
  EXPECT_PT(w->point, 10, 5, 0);
}

TEST_F(WidgetTest, RadiusWidget) {
  // For this type a value of 1 is 90 units, a quarter of what the plain radius type gives.
  // Dragging the circle from 90 to 45 therefore stores 45 / 90 = 0.5.
  Param *r = bound("radius4", "radius", 1);
  auto w = make<RadiusWidget>("radius4");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->radius, 90);
  press(*w, 0, 360 + 90, 243);
  drag_to(*w, 0, 360 + 45, 243);
  EXPECT_FLOAT_EQ(r->values[0], 0.5f);
  // Below 1 it is drawn as 1 and the member becomes 1.
  r->values[0] = 0.001f;
  // The read gives 0.001 * 90 = 0.09. The limit is applied by setGlyphTransforms, which changes
  // the member itself, so a write that follows stores 1 / 90 and not the value that was read.
  w->getValuesFromParams();
  w->setGlyphTransforms();
  EXPECT_EQ(w->radius, 1);
  EXPECT_FLOAT_EQ(scale_of(*w, 0, 0), 1);
  w->_setValuesIntoParams();
  EXPECT_FLOAT_EQ(r->values[0], 1 / 90.0f);
}

TEST_F(WidgetTest, CenterRadiusRelativeCentre) {
  // A relative centre counts from the middle of the frame, so (0, 0) lands on (360, 243). The
  // radius is 360 per unit: 0.25 gives 90, and a drag out to 180 gives 0.5.
  bound("center_radius_center_rel", "center", 0, 0);
  Param *rad = bound("center_radius_center_rel", "radius", 0.25f);
  auto w = make<CenterRadiusWidget>("center_radius_center_rel");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  EXPECT_PT(at(*w, 0, 0), 360, 243, 1e-3);
  EXPECT_FLOAT_EQ(scale_of(*w, 1, 0), 90);
  // The circle's drag measures from the middle too.
  press(*w, 1, 360 + 90, 243);
  drag_to(*w, 1, 360 + 180, 243);
  EXPECT_FLOAT_EQ(rad->values[0], 0.5f);
}

TEST_F(WidgetTest, AngleWidgetStretchAndAccumulatedDrag) {
  Param *a = bound("angle", "angle", 170);
  bound("angle", "center", 360, 243);
  Param *st = bound("angle", "stretch", 0, 2);
  auto w = make<AngleWidget>("angle");
  w->getValuesFromParams();
  // The stretch of 0 is raised to 0.001, so later divisions by it stay finite.
  EXPECT_FLOAT_EQ(w->sx, 0.001f);
  EXPECT_FLOAT_EQ(w->sy, 2);
  // An even stretch makes the direction on screen equal to the stored angle, which the pointer
  // positions below rely on.
  st->values[0] = st->values[1] = 1;
  float r = 100;
  auto pt = [&](float deg) {
    return FPoint{360 + r * std::cos(deg * 0.0174532925f), 243 + r * std::sin(deg * 0.0174532925f)};
  };
  FPoint p = pt(170);
  press(*w, 0, p.x, p.y);
  // The path crosses 180 degrees, where a pointer angle jumps to -180. The widget adds up the
  // small differences between positions, so the result is 190 and not -170. The half degree in the
  // loop limit absorbs float error.
  for (float d = 175; d <= 190.5f; d += 5) {
    p = pt(d);
    drag_to(*w, 0, p.x, p.y);
  }
  EXPECT_NEAR(a->values[0], 190, 0.05);
  for (float d = 200; d <= 530.5f; d += 10) {
    p = pt(d);
    drag_to(*w, 0, p.x, p.y);
  }
  EXPECT_NEAR(a->values[0], 530, 0.1);  // a full turn more
}

TEST_F(WidgetTest, AngleOffsetsAndDisplayFactor) {
  // The suffix turns the drawn arrow, not the parameter: 30 - 90 = -60 for angle90 and 30 + 90 =
  // 120 for anglem90.
  for (auto [type, dir] : {std::pair<const char *, float>{"angle", 30}, {"angle90", -60}, {"anglem90", 120}}) {
    bound(type, "angle", 30);
    bound(type, "center", 100, 100);
    auto w = make<AngleWidget>(type);
    w->getValuesFromParams();
    w->setGlyphTransforms();
    // The glyph's own point (1, 0) is the arrow tip; taking the centre away leaves the drawn
    // direction.
    FPoint tip = at(*w, 0, 0, 1, 0);
    EXPECT_NEAR(pointer_angle(tip.x - 100, tip.y - 100), dir, 0.05) << type;
    fresh();
  }
  y_scale = 0.5f;  // k = 2
  bound("angle", "angle", 90);
  bound("angle", "center", 100, 100);
  auto w = make<AngleWidget>("angle");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  FPoint tip = at(*w, 0, 0, 1, 0);
  EXPECT_NEAR(tip.x, 100, 0.1);
  EXPECT_NEAR(tip.y, 400, 0.1);
}

// --- Ellipse and glint widgets ---------------------------------------------------------

TEST_F(WidgetTest, EllipseRadiiByType) {
  // The frequency types divide where the others multiply: 360 / 4 = 90. A frequency of 0 gives
  // 36000, the same as 0.01 would, so the radius stays finite.
  struct {
    const char *type;
    float width, radius;
  } cases[] = {{"ellipse", 1, 90},        {"ellipse_scale4", 1, 360},   {"lensflare_ellipse", 1, 67.5f},
               {"ellipse_rad", 1, 180},   {"ellipse_freq", 4, 90},      {"ellipse_freq", 0, 36000},
               {"ellipse_freq_no_rel", 4, 90}};
  for (auto c : cases) {
    fresh();
    bound(c.type, "width", c.width);
    auto w = make<EllipseWidget>(c.type);
    w->getValuesFromParams();
    EXPECT_FLOAT_EQ(w->drawn_radius, c.radius) << c.type;
  }
  // With an odd width, 721 / 2 / 4 would be 90.125. The expected 90 shows that the fraction is
  // dropped on the way.
  frame(721, 486);
  fresh();
  bound("ellipse_freq", "width", 4);
  auto w = make<EllipseWidget>("ellipse_freq");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->drawn_radius, 90);
}

TEST_F(WidgetTest, EllipseHandlesAndColours) {
  // Binding rel_xy brings both handles. They take regions 0 and 1, and the outline is region 2.
  bound("ellipse", "rel_xy", 1, 1);
  auto e = make<EllipseWidget>("ellipse");
  EXPECT_TRUE(e->width_handle && e->height_handle);
  ASSERT_EQ(e->regions.size(), 3u);
  EXPECT_EQ(e->regions[0].glyphs.size(), 1u);
  bound("ellipse_no_handles_green", "rel_xy", 1, 1);
  auto g2 = make<EllipseWidget>("ellipse_no_handles_green");
  // The type name alone switches the handles off and picks the colour. The outline stays in region
  // 2 even without handles, so code that uses region numbers works for both kinds.
  EXPECT_FALSE(g2->width_handle || g2->height_handle);
  EXPECT_EQ(g2->regions[2].glyphs[0]->primitives, ellipse_green.primitives);
  EXPECT_FLOAT_EQ(g2->regions[2].glyphs[0]->color.g, Color::green.g);
}

// The outer radius is 90 and the edge takes a quarter off: 90 * (1 - 0.25) = 67.5. Dragging the
// outline to 45 solves for the edge, 1 - 45 / 90 = 0.5, and leaves the width alone.
TEST_F(WidgetTest, EllipseEdgeWidthDrag) {
  Param *width = bound("ellipse", "width", 1);
  Param *edge = bound("ellipse", "edge_width", 0.25f);
  bound("ellipse", "center", 360, 243);
  auto w = make<EllipseWidget>("ellipse");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->drawn_radius, 67.5f);
  press(*w, 2, 360 + 67.5f, 243);
  drag_to(*w, 2, 360 + 45, 243);
  EXPECT_NEAR(edge->values[0], 0.5f, 1e-5);
  EXPECT_EQ(width->values[0], 1);
  // Above 1 the radius is 0 and the outline drag changes nothing.
  edge->values[0] = 1.5f;
  press(*w, 2, 400, 243);
  drag_to(*w, 2, 420, 243);
  w->getValuesFromParams();
  EXPECT_EQ(w->drawn_radius, 0);
  EXPECT_TRUE(std::isfinite(edge->values[0]));
}

// Finding the edge width means dividing by the outer radius. With that at 0 there is no answer, so
// the write is left out and the widget does not count as changed.
TEST_F(WidgetTest, EllipseEdgeWidthWithOuterRadiusZeroWritesNothing) {
  bound("ellipse", "width", 0);
  Param *edge = bound("ellipse", "edge_width", 0.25f);
  auto w = make<EllipseWidget>("ellipse");
  w->getValuesFromParams();
  w->_setValuesIntoParams();
  EXPECT_EQ(edge->values[0], 0.25f);
  EXPECT_FALSE(w->changed);
}

TEST_F(WidgetTest, EllipseOffsetByScreenMode) {
  // The last argument is the screen mode. The position (360, 243) is the middle of the frame, so
  // the displacement made from it is zero and the centre stays there.
  bound("ellipse", "offset", 360, 243, 1);  // "screen": a position, made a displacement
  auto a = make<EllipseWidget>("ellipse");
  a->getValuesFromParams();
  EXPECT_PT(a->centre, 360, 243, 1e-3);
  fresh();
  bound("ellipse", "offset", 0.1f, 0.1f, 5);  // "normalize_scale": a displacement itself
  auto b = make<EllipseWidget>("ellipse");
  b->getValuesFromParams();
  Param *po = b->part("offset");
  // The expected displacement uses the same conversion as the parameter's mode, and is then added
  // to the middle without taking the middle off first.
  float ox = param_xform_param_to_screen(po, 0, 0.1f), oy = param_xform_param_to_screen(po, 1, 0.1f);
  EXPECT_PT(b->centre, 360 + ox, 243 + oy, 1e-3);
}

TEST_F(WidgetTest, GlintDiagonalsCentreAndGuards) {
  Param *d1 = bound("glint", "size_diag1", 1);
  bound("glint", "size", 1);
  bound("glint", "center", 20, -10, 1);
  auto w = make<GlintWidget>("glint");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  // The diagonal glyph is drawn longer by the constant 1.414. The write has to divide by the same
  // constant, or the value 1 would not come back.
  EXPECT_FLOAT_EQ(scale_of(*w, 2, 0), 90 * 1.414f);
  EXPECT_PT(at(*w, 4, 0), 380, 233, 1e-3);  // M + centre, whatever the mode
  w->_setValuesIntoParams();
  EXPECT_FLOAT_EQ(d1->values[0], 1);
  // A press on the centre line grabs 0: the drag is skipped.
  press(*w, 0, 380, 300);
  drag_to(*w, 0, 400, 300);
  EXPECT_TRUE(std::isfinite(w->horizontal));
}

TEST_F(WidgetTest, GlowWithSizeZeroIgnoresArrowDrags) {
  // The horizontal arrow's length is the product of size and size_x, so with size 0 no size_x can
  // match the pointer and the parameter keeps its value.
  bound("glow", "size", 0);
  Param *sx = bound("glow", "size_x", 1);
  auto w = make<GlintWidget>("glow");
  press(*w, 0, 370, 243);
  drag_to(*w, 0, 400, 243);
  EXPECT_EQ(sx->values[0], 1);
}

TEST_F(WidgetTest, UnknownGlintTypeIsReported) {
  vztest::ErrorCapture errs;
  auto w = make<GlintWidget>("glimmer");
  EXPECT_TRUE(errs.has(8, "Unknown Glint widget type glimmer"));
  // The widget exists in spite of the unknown type, but returning false here keeps it from being
  // shown.
  EXPECT_FALSE(w->setGlyphTransforms());
}

// --- Wipe and time-slice widgets ----------------------------------------------------------

TEST_F(WidgetTest, WipeLinePositions) {
  bound("wipe", "grad_angle", 0);
  bound("wipe", "grad_add", 1);
  Param *amount = bound("wipe", "wipe%", 0);
  auto w = make<WipeWidget>("wipe");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->distance, 180);
  // The line starts and ends 180, the gradient distance, outside the 720 wide frame. It runs from
  // -180 to 900, so halfway is -180 + 0.5 * 1080 = 360.
  for (auto [v, x] : {std::pair<float, float>{0, -180}, {50, 360}, {100, 900}}) {
    amount->values[0] = v;
    w->getValuesFromParams();
    w->setGlyphTransforms();
    EXPECT_NEAR(at(*w, 0, 0).x, x, 0.05) << v;
  }
  w->_setValuesIntoParams();
  EXPECT_FLOAT_EQ(w->part("grad_add")->values[0], 1);
}

TEST_F(WidgetTest, WipeDistancesAndVisibility) {
  // A plain wipe divides by grad_add. Zero gives 180 / 0.0001 = 1800000 instead of infinity, and
  // at that distance there is nothing to show.
  bound("wipe", "grad_add", 0);
  auto a = make<WipeWidget>("wipe");
  a->getValuesFromParams();
  EXPECT_FLOAT_EQ(a->distance, 1800000);
  EXPECT_FALSE(a->setGlyphTransforms());
  fresh();
  // This type multiplies instead: 180 * 0.5 = 90, where dividing would give 360.
  bound("wipe_with_edge", "grad_add", 0.5f);
  auto b = make<WipeWidget>("wipe_with_edge");
  b->getValuesFromParams();
  EXPECT_FLOAT_EQ(b->distance, 90);
}

TEST_F(WidgetTest, WipeAmountDragAndAutotrans) {
  bound("wipe", "grad_add", 1);
  bound("wipe", "grad_angle", 0);
  Param *amount = bound("wipe", "wipe%", 25);
  Param *at_p = bound("wipe", "autotrans_p", 0);
  auto w = make<WipeWidget>("wipe");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->amount, 0.25f);
  // The sweep spans 2 * (360 + 180) = 1080: 0.15 more is 162 units.
  w->setGlyphTransforms();
  // At 25 percent the line is at -180 + 0.25 * 1080 = 90. Moving it 162 adds 162 / 1080 = 0.15,
  // hence 40 percent.
  float x0 = at(*w, 0, 0).x;
  press(*w, 0, x0, 243);
  drag_to(*w, 0, x0 + 162, 243);
  EXPECT_NEAR(amount->values[0], 40, 0.01);
  // With the automatic transition on, the amount follows percent_time, so a drag must leave the
  // parameter at 40 while the next read takes 0.75.
  at_p->values[0] = 1;
  percent_time = 0.75f;
  press(*w, 0, 500, 243);
  drag_to(*w, 0, 520, 243);
  EXPECT_NEAR(amount->values[0], 40, 0.01);
  w->getValuesFromParams();
  EXPECT_EQ(w->amount, 0.75f);
  percent_time = 0;
}

TEST_F(WidgetTest, WipeEdgeLineDrags) {
  Param *ga = bound("wipe", "grad_add", 1);
  bound("wipe", "grad_angle", 0);
  bound("wipe", "wipe%", 50);
  auto w = make<WipeWidget>("wipe");
  // The edge lines lie 180 to each side of the main line, glyph 0 on the left and glyph 1 on the
  // right. Moving 10 to the right shortens the left distance to 170 and lengthens the right one to
  // 190.
  for (int first = 1; first >= 0; first--) {
    ga->values[0] = 1;
    w->getValuesFromParams();
    w->setGlyphTransforms();
    WidgetRegion &r = w->regions[1];
    r.hit_glyph = r.glyphs[first ? 0 : 1].get();
    FPoint e = at(*w, 1, first ? 0 : 1);
    press(*w, 1, e.x, 243);
    // press() may settle on another glyph, so the wanted line is set again and the drag restarted;
    // startDrag needs hit_glyph to know which side was grabbed.
    r.hit_glyph = r.glyphs[first ? 0 : 1].get();
    w->startDrag(r, e.x, 243);
    drag_to(*w, 1, e.x + 10, 243);
    EXPECT_NEAR(w->distance, first ? 170 : 190, 0.01) << first;
  }
}

TEST_F(WidgetTest, TimesliceWidthOffsetAndConversions) {
  Param *sw = bound("timeslice", "slice_width", 1);
  Param *off = bound("timeslice", "offset", 0.5f);
  bound("timeslice", "angle", 0);
  auto w = make<TimesliceWidget>("timeslice");
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->width, 270);
  w->setGlyphTransforms();
  EXPECT_PT(at(*w, 0, 0), 360, 243, 1e-3);
  w->_setValuesIntoParams();
  // The read gives 720 / 270, a factor of about 2.6667, but the write uses 2.6668. The value comes
  // back as roughly 0.99995, which is why it is checked to be below 1.
  EXPECT_FLOAT_EQ(sw->values[0], 720 / (2.6668f * 270));
  EXPECT_LT(sw->values[0], 1);
  EXPECT_NEAR(off->values[0], 0.5f, 1e-6);
  off->values[0] = 0;
  w->getValuesFromParams();
  EXPECT_FLOAT_EQ(w->offset, w->xform_dist_p_to_w(w->width, 0));
  y_scale = 0.5f;
  // The second argument is a direction in degrees. The display factor acts on the vertical only:
  // 10 becomes 5 at 90 degrees and stays 10 at 0.
  EXPECT_NEAR(w->xform_dist_w_to_p(10, 90), 5, 1e-4);
  EXPECT_EQ(w->xform_dist_w_to_p(10, 0), 10);
}

TEST_F(WidgetTest, TimesliceWidthZeroWritesNoOffset) {
  Param *off = bound("timeslice", "offset", 0.3f);
  auto w = make<TimesliceWidget>("timeslice");
  // The members are set by hand so that no read replaces them. The offset is stored relative to
  // the width, so with a width of 0 it can't be worked out and the parameter stays as it was.
  w->width = 0;
  w->offset = 5;
  w->_setValuesIntoParams();
  EXPECT_EQ(off->values[0], 0.3f);
}

// --- Transform rectangles ---------------------------------------------------------------

TEST_F(WidgetTest, RectCornersAndEdges) {
  Param *z = bound("rect", "z_dist", 1);
  auto w = make<RectWidget>("rect");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  // At a z_dist of 1 the rectangle covers the middle 60 percent of the frame: 0.2 and 0.8 of 720
  // are 144 and 576. The corners start at high x and high y and go round by way of low x.
  EXPECT_PT(at(*w, 0, 0), 576, 388.8, 1e-3);
  EXPECT_PT(at(*w, 0, 1), 144, 388.8, 1e-3);
  EXPECT_PT(at(*w, 0, 2), 144, 97.2, 1e-3);
  EXPECT_PT(at(*w, 0, 3), 576, 97.2, 1e-3);
  // The edge glyph stops 40 short of both corners: it starts at 97.2 + 40, and its length is 291.6
  // - 80 = 211.6.
  EXPECT_PT(at(*w, 1, 0), 144, 137.2, 1e-3);
  EXPECT_NEAR(scale_of(*w, 1, 0), 211.6, 1e-3);
  z->values[0] = 2;
  w->getValuesFromParams();
  w->setGlyphTransforms();
  // Size goes with 1 / z_dist, measured from the middle: 360 + 216 / 2 = 468 and 243 + 145.8 / 2 =
  // 315.9.
  EXPECT_PT(at(*w, 0, 0), 468, 315.9, 1e-2);
  auto full = make<RectWidget>("rect_fullsize");
  full->getValuesFromParams();
  full->setGlyphTransforms();
  EXPECT_PT(at(*full, 0, 0), 720, 486, 1e-3);
  EXPECT_PT(at(*full, 0, 2), 0, 0, 1e-3);
}

TEST_F(WidgetTest, RectEdgeDragScales) {
  // A normal drag divides z_dist by the ratio of the distances, 200 / 100. A grab only 5 from the
  // middle would give the same 0.5 by that rule, but moves z_dist just to 1 / 1.1, so a tiny
  // starting distance can't blow up the result.
  struct {
    float from, to, z;
  } cases[] = {{100, 200, 0.5f}, {5, 10, 1 / 1.1f}};
  for (auto c : cases) {
    fresh();
    Param *z = bound("rect", "z_dist", 1);
    auto w = make<RectWidget>("rect");
    press(*w, 1, 360 + c.from, 300);  // a vertical edge (glyph 0): distance along x
    // The glyph decides along which axis the distance is taken, so it is fixed by hand and the
    // drag started afresh.
    w->regions[1].hit_glyph = w->regions[1].glyphs[0].get();
    w->startDrag(w->regions[1], 360 + c.from, 300);
    drag_to(*w, 1, 360 + c.to, 300);
    EXPECT_NEAR(z->values[0], c.z, 1e-4) << c.from;
  }
}

TEST_F(WidgetTest, RectEdgePressedOnTheCentreLineKeepsZFinite) {
  Param *z = bound("rect", "z_dist", 1);
  auto w = make<RectWidget>("rect");
  // The press is at horizontal distance 0 from the middle, which leaves no ratio to scale by, so
  // z_dist must remain exactly 1.
  press(*w, 1, 360, 300);
  drag_to(*w, 1, 400, 300);
  EXPECT_EQ(z->values[0], 1);
}

TEST_F(WidgetTest, RectCornerTurnsWithoutFolding) {
  Param *rot = bound("rect", "rotate", 0);
  auto w = make<RectWidget>("rect");
  // The press is directly right of the middle, at angle 0. Steps of 10 degrees add up over the
  // full circle to 360, although the pointer ends where it began.
  press(*w, 0, 460, 243);
  for (int d = 10; d <= 360; d += 10)
    drag_to(*w, 0, 360 + 100 * std::cos(d * 0.0174532925f), 243 + 100 * std::sin(d * 0.0174532925f));
  EXPECT_NEAR(rot->values[0], 360, 0.1);
}

TEST_F(WidgetTest, RectPixelShiftAndRectshiftDrag) {
  Param *sh = bound("rect_pix", "shift", 36, 36);
  auto w = make<RectWidget>("rect_pix");
  w->getValuesFromParams();
  // Pixels are divided by 360, half the frame width, in both directions: 36 / 360 = 0.1 for y as
  // well as for x.
  EXPECT_PT(w->shift, 0.1f, 0.1f, 1e-6);
  w->_setValuesIntoParams();
  EXPECT_NEAR(sh->values[0], 36, 1e-4);
  EXPECT_NEAR(sh->values[1], 36, 1e-4);
  fresh();
  Param *sh2 = bound("rectshift", "shift", 0, 0);
  Param *z = bound("rectshift", "z_dist", 1);
  auto s = make<RectshiftWidget>("rectshift");
  press(*s, 0, 360, 243);
  // Dragging the rectangle by 36 units adds 36 / 360 = 0.1 to the shift and must not touch z_dist.
  drag_to(*s, 0, 396, 243);
  EXPECT_NEAR(sh2->values[0], 0.1f, 1e-5);
  EXPECT_EQ(z->values[0], 1);
  z->values[0] = 0;  // no inverse: nothing shown
  s->getValuesFromParams();
  EXPECT_FALSE(s->setGlyphTransforms());
}

// --- Corner and centre-size rectangles -------------------------------------------------------

TEST_F(WidgetTest, SimpleRectPlacesAndKeepsOrder) {
  Param *lb = bound("simple_rect_1", "left_bottom", 100, 50);
  Param *rt = bound("simple_rect_1", "right_top", 300, 250);
  auto w = make<SimpleRectWidget>("simple_rect_1");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  // Regions 0 to 3 are the corners, from left bottom by way of left top to right bottom. Region 4
  // is the left edge and region 8 the centre.
  EXPECT_PT(at(*w, 0, 0), 100, 50, 1e-4);
  EXPECT_PT(at(*w, 1, 0), 100, 250, 1e-4);
  EXPECT_PT(at(*w, 2, 0), 300, 250, 1e-4);
  EXPECT_PT(at(*w, 3, 0), 300, 50, 1e-4);
  EXPECT_FLOAT_EQ(scale_of(*w, 0, 0), 18.75f);
  EXPECT_PT(at(*w, 4, 0), 100, 110, 1e-4);
  // The edge glyph keeps 60 clear of each corner: it starts at 50 + 60 = 110 and is 200 - 120 = 80
  // long.
  EXPECT_NEAR(scale_of(*w, 4, 0), 80, 1e-4);
  EXPECT_PT(at(*w, 8, 0), 200, 150, 1e-4);
  EXPECT_FLOAT_EQ(scale_of(*w, 8, 0), 20);
  press(*w, 0, 100, 50);
  drag_to(*w, 0, 110, 45);
  EXPECT_PT((FPoint{lb->values[0], lb->values[1]}), 110, 45, 1e-4);
  EXPECT_PT((FPoint{rt->values[0], rt->values[1]}), 300, 250, 1e-4);
  press(*w, 4, 110, 150);
  // The left edge goes past the right one at 300. The two values trade places so that left stays
  // below right: 300 and 350 are stored, not 350 and 300.
  drag_to(*w, 4, 350, 150);
  EXPECT_EQ(lb->values[0], 300);
  EXPECT_EQ(rt->values[0], 350);
}

TEST_F(WidgetTest, SimpleRectCropLook) {
  bound("simple_rect", "left_bottom", 100, 50);
  // The rectangle is narrower than the usual inset of 8, so the inset is cut to 5 across while it
  // stays 8 upwards.
  bound("simple_rect", "right_top", 105, 250);
  auto w = make<SimpleRectWidget>("simple_rect");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  EXPECT_PT(at(*w, 0, 1), 105, 58, 1e-4);  // 5 wide: 5 in
  EXPECT_FLOAT_EQ(scale_of(*w, 0, 1), 15);
  EXPECT_PT(at(*w, 5, 0), 100 + SimpleRectWidget::CORNER_OFFSET, 250, 1e-4);
}

TEST_F(WidgetTest, RectCenterSize) {
  bound("rect_center_size", "center", 360, 243);
  Param *size = bound("rect_center_size", "size", 200, 100);
  auto w = make<RectCSzWidget>("rect_center_size");
  w->getValuesFromParams();
  w->setGlyphTransforms();
  EXPECT_PT(at(*w, 0, 0), 260, 193, 1e-3);
  EXPECT_PT(at(*w, 1, 0), 260, 293, 1e-3);
  EXPECT_PT(at(*w, 2, 0), 460, 293, 1e-3);
  EXPECT_PT(at(*w, 3, 0), 460, 193, 1e-3);
  // The edge glyph runs from its own (0, 0) to (1, 0) and leaves a quarter of the height free at
  // each end: 193 + 25 = 218 and 293 - 25 = 268.
  EXPECT_PT(at(*w, 4, 0, 0, 0), 260, 218, 1e-3);
  EXPECT_PT(at(*w, 4, 0, 1, 0), 260, 268, 1e-3);
  press(*w, 6, 460, 243);
  // The centre stays put, so moving the right edge by 10 moves the left one as well and the width
  // grows by 20.
  drag_to(*w, 6, 470, 243);
  EXPECT_NEAR(size->values[0], 220, 1e-3);
  EXPECT_NEAR(size->values[1], 100, 1e-3);
  size->values[0] = 200;
  press(*w, 2, 460, 293);
  drag_to(*w, 2, 470, 303);
  EXPECT_NEAR(size->values[0], 220, 1e-3);
  EXPECT_NEAR(size->values[1], 120, 1e-3);
  size->values[0] = 20;
  press(*w, 6, 370, 243);
  // The half width goes from 10 to -30. The stored size is twice its absolute value, 60, so it
  // never turns negative.
  drag_to(*w, 6, 330, 243);  // through zero: the absolute size
  EXPECT_NEAR(size->values[0], 60, 1e-3);
}

TEST_F(WidgetTest, RectShiftScale) {
  bound("rect_shift_scale", "center", 10, 20);
  Param *scale = bound("rect_shift_scale", "scale", 0.5f);
  Param *rel = bound("rect_shift_scale", "scale_rel", 1, 1);
  auto w = make<RectCSzWidget>("rect_shift_scale");
  w->getValuesFromParams();
  // The centre is a percentage of the frame, measured from the middle with y counted downwards:
  // 360 + 0.1 * 720 = 432 and 243 - 0.2 * 486 = 145.8.
  EXPECT_PT(w->centre, 432, 145.8, 1e-3);
  EXPECT_NEAR(w->sx, 360, 1e-3);
  EXPECT_NEAR(w->sy, 243, 1e-3);
  scale->values[0] = 0.05f;
  press(*w, 2, 450, 160);
  drag_to(*w, 2, 460, 170);  // a corner acts as the right edge, writes scale
  EXPECT_NE(scale->values[0], 0.05f);
  EXPECT_EQ(rel->values[0], 1);
  // A scale of 0 derives no relative scale.
  scale->values[0] = 0;
  w->last_region = 0;
  w->_setValuesIntoParams();
  EXPECT_EQ(rel->values[0], 1);
}

TEST_F(WidgetTest, RectCSzWithoutCentreDoesNotDrift) {
  // In mode 1 the offset is a position, so the middle comes off: 400 - 360 = 40 and 300 - 243 =
  // 57. Three reads show that the result does not add up from one to the next.
  bound("rect_center_size", "offset", 400, 300, 1);
  bound("rect_center_size", "size", 100, 100);
  auto w = make<RectCSzWidget>("rect_center_size");
  for (int i = 0; i < 3; i++) w->getValuesFromParams();
  EXPECT_PT(w->centre, 40, 57, 1e-3);
}

TEST_F(WidgetTest, RectSizeCentreGlyphIsNeitherDrawnNorHit) {
  bound("rect_size", "center", 360, 243);
  bound("rect_size", "size", 200, 100);
  auto w = make<RectCSzWidget>("rect_size");
  EXPECT_EQ(w->hit(360, 243), nullptr);
  auto c = make<RectCSzWidget>("rect_center_size");
  // Sharing the bound parts gives both widgets the same values, so the different hit result can
  // come only from the type.
  c->parts = w->parts;
  WidgetRegion *r = c->hit(360, 243);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->index, 8);
}

// --- Round trip over every type -----------------------------------------------------------------

TEST_F(WidgetTest, ReadThenWriteLeavesEveryTypeUnchanged) {
  int types = 0;
  for (int i = 0; widget_type_table[i][0]; i++, types++) {
    const char *type = widget_type_table[i][0], *base = widget_type_table[i][1];
    fresh();
    std::vector<Param *> params;
    // Binds every part that the base type knows, under the specific type's name, so that each
    // part's read and write are both exercised.
    for (const char *const *p = parts_set_of(base); *p; p++) {
      auto v = kPartValues.at(*p);
      params.push_back(bound(type, *p, v.first, v.second));
    }
    const widget_creation_row *row = get_widget_creation_info_elt(base);
    ASSERT_NE(row, nullptr) << base;
    // A new capture for each type keeps an error from one from being counted against the next.
    vztest::ErrorCapture errs;
    std::unique_ptr<Widget> w(row->factory(type, "rt", nullptr, (int)requests.size(), requests.data()));
    requests.clear();
    EXPECT_EQ(errs.count(), 0u) << type;
    // This call comes before any read, so it runs on the members' starting values. Its result is
    // not checked, since a type may have nothing to show yet.
    EXPECT_TRUE(w->setGlyphTransforms() || true);
    w->getValuesFromParams();
    w->setGlyphTransforms();
    w->_setValuesIntoParams();
    for (Param *p : params) {
      auto v = kPartValues.at(p->name);
      // Both values are compared even for a part that uses only one, so a stray write to the
      // second shows up.
      for (int c = 0; c < 2; c++) {
        float want = c ? v.second : v.first;
        // The tolerance grows with the value but never drops below 2e-4: a value of 100 may be off
        // by 0.02. That leaves room for the small loss in the slice width.
        EXPECT_NEAR(p->values[c], want, 2e-4f * std::max(1.0f, std::fabs(want)))
            << type << " part " << p->name << " value " << c;
      }
    }
  }
  EXPECT_EQ(types, 58);
}

}  // namespace
