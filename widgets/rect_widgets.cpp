// The corner rectangle and centre-size rectangle widgets: an axis-aligned
// rectangle with corner, edge and centre handles (and, for
// "rect_shift_scale", four arrows).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/errors.h"
#include "widgets/widget_classes.h"

namespace widgets {

namespace {
// Implements two draggable axis-based rectangles, one held as four sides and the other as a centre
// and a size. Both number their regions alike: 0 to 3 are corners, 4 to 7 edges and 8 the centre,
// and the drag and drawing code depends on that order. Parameters are read into members, startDrag
// takes a snapshot, drag recomputes from that snapshot and the pointer, and _setValuesIntoParams
// converts back. The centre-size form also has a shift-and-scale mode with four arrow regions, 9
// to 12, and its own units for centre and size.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
// Multiplies in double and rounds once to float, so the factor is not rounded to float first.
float dmul(double a, float b) { return (float)(a * (double)b); }
}  // namespace

const float SimpleRectWidget::CORNER_OFFSET = 30.0000019073486328125f;
const float RectCSzWidget::CORNER_OFFSET = 12.5f;

// --- SimpleRectWidget ------------------------------------------------------------

SimpleRectWidget::SimpleRectWidget(const char *type, const char *name, Param *enable, int n,
                                   ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, SimpleRectWidget_part_names, SimpleRectWidget_parts_set);
  if (is(type, "simple_rect") || is(type, "simple_rect_transform")) {
    addGlyphToRegion(&circle_cross_crop, 8);
    // The order of the calls fixes the glyph numbers within a region: the first one added is glyph
    // 0 on the outline, the second is glyph 1, drawn slightly inside it.
    for (unsigned r = 0; r < 4; r++) {
      addGlyphToRegion(&corner_lb_crop, r);
      addGlyphToRegion(&corner_lb_crop, r);
    }
    for (unsigned r = 4; r < 8; r++) {
      addGlyphToRegion(&line_01x_crop, r);
      addGlyphToRegion(&line_01xmid, r);
    }
  } else if (is(type, "simple_rect_1")) {
    addGlyphToRegion(&circle_cross, 8);
    for (unsigned r = 0; r < 4; r++) addGlyphToRegion(&corner_lb, r);
    for (unsigned r = 4; r < 8; r++) addGlyphToRegion(&line_01x, r);
    plain = true;
  } else {
    Q_error(8, "Unknown SimpleRect widget type %s", type ? type : "(null)");
  }
}

// A combined left_bottom or right_top part wins over the separate sides, which are looked up only
// when it is absent. The two corners are decided independently, so a widget may mix the forms.
void SimpleRectWidget::getValuesFromParams() {
  if (Param *p = part("left_bottom")) {
    L = value(p, 0);
    B = value(p, 1);
  } else {
    if (Param *p = part("left")) L = value(p, 0);
    if (Param *p = part("bottom")) B = value(p, 0);
  }
  if (Param *p = part("right_top")) {
    R = value(p, 0);
    T = value(p, 1);
  } else {
    if (Param *p = part("right")) R = value(p, 0);
    if (Param *p = part("top")) T = value(p, 0);
  }
}

// Sorts copies of the sides, so the stored left is never greater than the stored right even when a
// drag has pulled one side past the other. The members stay crossed, which lets the drag go on
// without the sides swapping roles. L = 300 and R = 200 are stored as left 200 and right 300.
void SimpleRectWidget::_setValuesIntoParams() {
  float l = std::min(L, R), r = std::max(L, R), b = std::min(B, T), t = std::max(B, T);
  if (Param *p = part("left_bottom")) {
    write(p, 0, l);
    write(p, 1, b);
  } else {
    if (Param *p = part("left")) write(p, 0, l);
    if (Param *p = part("bottom")) write(p, 0, b);
  }
  if (Param *p = part("right_top")) {
    write(p, 0, r);
    write(p, 1, t);
  } else {
    if (Param *p = part("right")) write(p, 0, r);
    if (Param *p = part("top")) write(p, 0, t);
  }
}

// Every move is computed from this snapshot and not from the previous move, so rounding does not
// build up during a drag.
void SimpleRectWidget::startDrag(WidgetRegion const &, float x, float y) {
  press = FPoint{x, y};
  pL = L;
  pB = B;
  pR = R;
  pT = T;
}

void SimpleRectWidget::drag(WidgetRegion const &r, float x, float y) {
  // Which sides each region moves: L, B, R, T.
  static const bool sides[9][4] = {{1, 1, 0, 0}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 0},
                                   {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}};
  // The table has nine rows, so any other index must be turned away before it is used.
  if (r.index < 0 || r.index > 8) return;
  const bool *s = sides[r.index];
  // A side keeps its original distance from the pointer. With L = 100 pressed at x = 104, a
  // pointer at 150 puts L at 146. For region 8 all four sides move, which shifts the rectangle
  // without resizing it.
  if (s[0]) L = x + pL - press.x;
  if (s[1]) B = y + pB - press.y;
  if (s[2]) R = x + pR - press.x;
  if (s[3]) T = y + pT - press.y;
}

bool SimpleRectWidget::setGlyphTransforms() {
  if (regions.size() < 9) return false;
  const float CO = CORNER_OFFSET;
  // e is the gap left at each end of an edge for the corner glyphs, and f is the corner size. The
  // plain form has smaller corners but twice the gap.
  float e = plain ? CO + CO : CO, f = plain ? 18.75f : 25.0f;
  // The inner outline lies 8 inside the outer one. In a rectangle narrower than 8 the inset
  // shrinks to the full width, so the inner line lands on the opposite side and not beyond it.
  float hx = std::min(R - L, 8.0f), hy = std::min(T - B, 8.0f);
  place(0, 0, Xf().T(L, B).S(f));
  place(0, 1, Xf().T(L + hx, B + hy).S(f - 10));
  place(1, 0, Xf().T(L, T).R(-90).S(f));
  place(1, 1, Xf().T(L + hx, T - hy).R(-90).S(f - 10));
  place(2, 0, Xf().T(R, T).R(180).S(f));
  place(2, 1, Xf().T(R - hx, T - hy).R(180).S(f - 10));
  place(3, 0, Xf().T(R, B).R(90).S(f));
  place(3, 1, Xf().T(R - hx, B + hy).R(90).S(f - 10));
  // An edge line covers what remains between the two gaps: a height of 200 with a gap of 30 leaves
  // about 140. A rectangle too small for both gaps gets length 0 instead of a line running
  // backwards.
  float v = std::max(0.0f, T - B - 2 * e), u = std::max(0.0f, R - L - 2 * e);
  place(4, 0, Xf().T(L, B + e).S(v).R(90));
  place(4, 1, Xf().T(L + hx, B + e).S(v).R(90));
  place(6, 0, Xf().T(R, B + e).S(v).R(90));
  place(6, 1, Xf().T(R - hx, B + e).S(v).R(90));
  place(5, 0, Xf().T(L + e, T).S(u));
  place(5, 1, Xf().T(L + e, T - hy).S(u));
  place(7, 0, Xf().T(L + e, B).S(u));
  place(7, 1, Xf().T(L + e, B + hy).S(u));
  place(8, 0, Xf().T((L + R) * 0.5f, 0.5f * (B + T)).S(20));
  return true;
}

// --- RectCSzWidget ------------------------------------------------------------------

RectCSzWidget::RectCSzWidget(const char *type, const char *name, Param *enable, int n,
                             ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, RectCSzWidget_part_names, RectCSzWidget_parts_set);
  if (is(type, "rect_center_size") || is(type, "rect_size") || is(type, "rect_shift_scale")) {
    addGlyphToRegion(&circle_cross, 8);
    for (unsigned r = 0; r < 4; r++) addGlyphToRegion(&corner_lb, r);
    for (unsigned r = 4; r < 8; r++) addGlyphToRegion(&line_01x, r);
    // "rect_size" has no movable centre; setGlyphTransforms uses this to leave region 8 unplaced.
    centre_handle = !is(type, "rect_size");
    if (is(type, "rect_shift_scale")) {
      shift_scale = true;
      for (unsigned r = 9; r < 13; r++) {
        addGlyphToRegion(&line_01x, r);
        addGlyphToRegion(&v_double_arrow, r);
      }
      // These are added to the glyphs given above, so in this mode an edge holds four, two plain
      // lines as 0 and 1 and two orange ones as 2 and 3. setGlyphTransforms places them by those
      // numbers.
      for (unsigned r = 4; r < 8; r++) {
        addGlyphToRegion(&line_01x, r);
        addGlyphToRegion(&line_01xmid_orange, r);
        addGlyphToRegion(&line_01xmid_orange, r);
      }
      for (unsigned r = 0; r < 4; r++) addGlyphToRegion(&corner_lb, r);
    }
  } else {
    Q_error(8, "Unknown RectCSz widget type %s", type ? type : "(null)");
  }
}

void RectCSzWidget::getValuesFromParams() {
  float W = frame_W(), H = frame_H();
  FPoint M = frame_M();
  if (Param *p = part("negate")) negate = value(p, 0) != 0;
  if (Param *p = part("offset")) {
    offset = FPoint{position(p, 0), position(p, 1)};
    int mode = param_screen_mode(p);
    // Outside these two modes the offset was read as a position in the frame, so the midpoint is
    // taken off to leave a displacement that can be added to the centre.
    if (mode != 3 && mode != 5) offset = FPoint{offset.x - M.x, offset.y - M.y};
  }
  Param *pc = part("center");
  if (pc) centre0 = FPoint{position(pc, 0), position(pc, 1)};
  if (!shift_scale) {
    // The displayed centre is always derived from the undisplaced one, so a
    // widget without a center part does not drift from draw to draw.
    centre = negate ? FPoint{centre0.x - offset.x, centre0.y - offset.y}
                    : FPoint{centre0.x + offset.x, centre0.y + offset.y};
  } else if (pc) {
    // Here the center part is a percentage of the frame measured from its midpoint, with y
    // reversed. In a 1920 wide frame an x of 25 gives 960 + 480 = 1440. Without a center part,
    // centre keeps its value.
    centre = FPoint{0.5f * W + W * 0.01f * centre0.x, 0.5f * H + H * -0.01f * centre0.y};
  }
  if (shift_scale) {
    Param *ps = part("scale"), *pr = part("scale_rel");
    if (ps && pr) {
      float s = value(ps, 0);
      // The size is the frame size times the common scale times the relative scale of the axis:
      // 1000 wide, scale 0.5 and relative 0.5 give 250. Both parts must be bound, or the size
      // stays as it was.
      sx = W * (s * value(pr, 0));
      sy = H * (s * value(pr, 1));
    }
  } else if (Param *p = part("size")) {
    sx = position(p, 0);
    sy = position(p, 1);
  }
  if (Param *p = part("angle")) angle = value(p, 0);
}

void RectCSzWidget::_setValuesIntoParams() {
  float W = frame_W(), H = frame_H();
  Param *pc = part("center");
  // Inverts the two centre formulas of getValuesFromParams. For the percentage form, 1440 in a
  // 1920 wide frame goes back to 100 * 480 / 1920 = 25.
  if (!shift_scale)
    centre0 = negate ? FPoint{centre.x + offset.x, centre.y + offset.y}
                     : FPoint{centre.x - offset.x, centre.y - offset.y};
  else if (pc)
    centre0 = FPoint{(1 / W) * 100 * (centre.x - 0.5f * W), (1 / H) * -100 * (centre.y - 0.5f * H)};
  if (pc) {
    write_position(pc, 0, centre0.x);
    write_position(pc, 1, centre0.y);
  }
  if (shift_scale) {
    Param *ps = part("scale"), *pr = part("scale_rel");
    // An edge drag changes the common scale and leaves the relative scales alone. The other
    // regions do the reverse, so last_region, set by drag, decides which parameter is written.
    if (last_region >= 4 && last_region <= 7) {
      if (ps && pr) {
        float r0 = value(pr, 0);
        // The scale is taken from the width alone: a width of 250 in a 1000 wide frame with
        // relative scale 0.5 gives 0.5. The test before it avoids dividing by zero when the
        // relative scale is 0.
        if (W * r0 != 0) write(ps, 0, sx / (W * r0));
      }
    } else if (pr && ps) {
      float s = value(ps, 0);
      // A scale of 0 leaves no relative scale to derive.
      if (s != 0) {
        write_position(pr, 0, (1 / (W * s)) * sx);
        write_position(pr, 1, (1 / (H * s)) * sy);
      }
    }
  } else {
    // Pulling a handle past the centre makes a size negative. The size is mirrored here, in the
    // member too, so the stored value is not negative.
    sx = std::fabs(sx);
    sy = std::fabs(sy);
    if (Param *p = part("size")) {
      write_position(p, 0, sx);
      write_position(p, 1, sy);
    }
  }
}

// The size and centre at the press are the base for each later drag call, so a resize is not
// compounded from one move to the next.
void RectCSzWidget::startDrag(WidgetRegion const &, float x, float y) {
  press = FPoint{x, y};
  press_centre = centre;
  press_sx = sx;
  press_sy = sy;
}

void RectCSzWidget::drag(WidgetRegion const &r, float x, float y) {
  // F and G are the press point minus the pointer, so they are positive when the pointer has gone
  // left or down. The signs in the switch below follow from that.
  float F = press.x - x, G = press.y - y;
  int region = r.index;
  last_region = region;
  if (shift_scale) {
    Param *ps = part("scale"), *pr = part("scale_rel");
    float s = ps ? value(ps, 0) : 1;
    // At a scale below 0.1 a corner drag is handled as a drag of the left or right edge. That
    // makes the store write the scale itself, not relative scales divided by a tiny number.
    // Written as a negated test, it also catches NaN.
    if (!(s >= 0.1f)) {
      if (region == 0 || region == 1) region = 4;
      if (region == 2 || region == 3) region = 6;
      last_region = region;
    }
    float r0 = pr ? value(pr, 0) : 1, r1 = pr ? value(pr, 1) : 1;
    if (region == 4 || region == 6) G = r0 != 0 ? r1 * (F / r0) : 0;
    if (region == 5 || region == 7) F = r1 != 0 ? r0 * (-G / r1) : 0;
    // The arrow regions change one axis only: 9 and 10 the width, 11 and 12 the height.
    if (region == 9 || region == 10) G = 0;
    if (region == 11 || region == 12) F = 0;
  } else {
    if (region == 4 || region == 6) G = 0;
    if (region == 5 || region == 7) F = 0;
  }
  // The factor 2 keeps the centre fixed, since both sides move when one is dragged. Pulling the
  // left edge out by 10 from a width of 100 gives 120. Regions share a case when their signs
  // agree, the unused axis having been zeroed above.
  switch (region) {
    case 0: sx = press_sx + 2 * F; sy = press_sy + 2 * G; break;
    case 1: case 4: case 5: case 9: case 11: sx = press_sx + 2 * F; sy = press_sy - 2 * G; break;
    case 2: sx = press_sx - 2 * F; sy = press_sy - 2 * G; break;
    case 3: case 6: case 7: case 10: case 12: sx = press_sx - 2 * F; sy = press_sy + 2 * G; break;
    case 8: centre = FPoint{x - press.x + press_centre.x, y - press.y + press_centre.y}; break;
    default: return;
  }
  if (shift_scale) {
    // In this mode the size stops at 0 and does not flip over, unlike the mirrored size of the
    // other types.
    if (sx < 0) sx = 0;
    if (sy < 0) sy = 0;
  }
}

bool RectCSzWidget::setGlyphTransforms() {
  if (regions.size() < 9) return false;
  float cx = centre.x, cy = centre.y, a = angle;
  float x0 = cx + (-0.5f * sx), x1 = x0 + sx, y0 = cy + (-0.5f * sy), y1 = y0 + sy;
  float Wp = x1 - x0, Hp = y1 - y0;
  float hx = std::min(Wp, 8.0f), hy = std::min(Hp, 8.0f);
  float xm = x0 + 0.5f * Wp, ym = y0 + 0.5f * Hp;
  // Turns about the rectangle's centre: the centre is moved to the origin, the rotation applied,
  // and the centre moved back. Handles built on a copy of Rr turn with the angle.
  Xf Rr = Xf().T(cx, cy).R(a).T(-cx, -cy);
  place(0, 0, Xf(Rr).T(x0, y0).S(25));
  place(1, 0, Xf(Rr).T(x0, y1).R(-90).S(25));
  place(2, 0, Xf(Rr).T(x1, y1).R(180).S(25));
  place(3, 0, Xf(Rr).T(x1, y0).R(90).S(25));
  place(0, 1, Xf().T(x0 + hx, y0 + hy).S(15));
  place(1, 1, Xf().T(x0 + hx, y1 - hy).R(-90).S(15));
  place(2, 1, Xf().T(x1 - hx, y1 - hy).R(180).S(15));
  place(3, 1, Xf().T(x1 - hx, y0 + hy).R(90).S(15));
  if (!shift_scale) {
    place(4, 0, Xf(Rr).T(x0, y0).R(90).T(25, 0).S(Hp - 50));
    place(5, 0, Xf(Rr).T(x0 + 25, y1).S(Wp - 50));
    place(6, 0, Xf(Rr).T(x1, y0).R(90).T(25, 0).S(Hp - 50));
    place(7, 0, Xf(Rr).T(x0 + 25, y0).S(Wp - 50));
  } else {
    // Each edge is drawn as two pieces with room for an arrow between them. With Hp = 160, p is
    // 50: the first piece runs from 27.5 to 72.5 and the second from 87.5 to 132.5, so both ends
    // are left 27.5 clear.
    float p = (Hp - 50 - 10) * 0.5f, q = (Wp - 50 - 10) * 0.5f;
    float p05 = dmul(0.05, p), p09 = dmul(0.9, p), p105 = dmul(1.05, p);
    float q05 = dmul(0.05, q), q09 = dmul(0.9, q), q105 = dmul(1.05, q);
    float xs[2] = {x0, x1}, xi[2] = {x0 + hx, x1 - hx};
    for (int s = 0; s < 2; s++) {
      unsigned r = s ? 6 : 4;
      place(r, 0, Xf(Rr).T(xs[s], y0).R(90).T(25 + p05, 0).S(p09));
      place(r, 1, Xf(Rr).T(xs[s], y0).R(90).T(35 + p105, 0).S(p09));
      // The orange glyphs 2 and 3 split the inner edge into two halves that meet at its middle.
      place(r, 2, Xf().T(xi[s], y0).S(std::max(0.0f, y1 + Hp * -0.5f - y0)).R(90));
      place(r, 3, Xf().T(xi[s], ym).S(std::max(0.0f, y1 - ym)).R(90));
    }
    float ys[2] = {y1, y0}, yi[2] = {y1 - hy, y0 + hy};
    for (int s = 0; s < 2; s++) {
      unsigned r = s ? 7 : 5;
      place(r, 0, Xf(Rr).T(25 + x0 + q05, ys[s]).S(q09));
      place(r, 1, Xf(Rr).T(25 + x0 + 10 + q105, ys[s]).S(q09));
      place(r, 2, Xf().T(x0, yi[s]).S(std::max(0.0f, x1 + Wp * -0.5f - x0)));
      place(r, 3, Xf().T(xm, yi[s]).S(std::max(0.0f, x1 - xm)));
    }
    for (int s = 0; s < 2; s++) {
      unsigned r = s ? 10 : 9;
      // The short line runs from 5 below the middle of the edge to 5 above it, in the gap between
      // the two pieces, and the arrow sits on the middle.
      place(r, 0, Xf(Rr).T(xs[s], y0).R(90).T(0.5f * Hp - 5, 0).S(10));
      place(r, 1, Xf().T(xs[s], y0).R(90).T(0.5f * Hp, 0).S(12));
    }
    float ya[2] = {y1, y0};
    for (int s = 0; s < 2; s++) {
      unsigned r = s ? 12 : 11;
      place(r, 0, Xf(Rr).T(xm - 5, ya[s]).S(10));
      place(r, 1, Xf().T(xm, ya[s]).S(12));
    }
  }
  // The centre glyph of "rect_size" is never placed: neither drawn nor hit.
  regions[8].placed = centre_handle;
  if (centre_handle) place(8, 0, Xf(Rr).T(cx, cy).S(20));
  return true;
}

}  // namespace widgets
