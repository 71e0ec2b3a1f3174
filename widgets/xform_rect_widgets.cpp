// The transform rectangle widgets: where an inner rectangle of the frame
// lands under the inverse of a scale, rotation and shift about a centre.
#include <cmath>
#include <cstring>

#include "evaluator/render_context.h"
#include "runtime/errors.h"
#include "widgets/widget_classes.h"

namespace widgets {

namespace {
// Shows and edits a scale, rotation and shift about a centre by drawing the inverse of that
// transform over the frame. Values are read from the parameters, the shift being held in
// normalised units; startDrag records the state at the press, drag changes the fields from it, and
// the setters write them back. Both widgets place their glyphs through blur_inv_xform, the
// rectangle turning and scaling while the cross only moves the shift. A drag relies on the values
// its startDrag saved, so the press must come first.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
bool finite(const mat2 &m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.tx) && std::isfinite(m.ty);
}
// Whether the hit glyph of an edge region is one of its lines along x.
bool horizontal_edge(WidgetRegion const &r) {
  // Relies on the constructor adding the two y lines to region 1 before the two x lines; changing
  // that order would measure edge drags along the wrong axis.
  return r.glyphs.size() >= 4 && (r.hit_glyph == r.glyphs[2].get() || r.hit_glyph == r.glyphs[3].get());
}
// (pixel y scale * y pixel scale) / (hw * x pixel scale) and its inverse times hw * hw.
float y_norm(float hw) {
  return (float)((double)y_scale * render_info->y_pixel_scale / ((double)hw * render_info->x_pixel_scale));
}
// The reciprocal of y_norm for the same hw, which is what makes norm_to_screen undo
// screen_to_norm.
float y_screen(float hw) {
  return (float)((double)hw / ((double)y_scale * render_info->y_pixel_scale) * render_info->x_pixel_scale);
}
}  // namespace

// --- Transforms ---------------------------------------------------------------

void RectWidget::screen_to_norm(mat2 *m) {
  float W = frame_W(), H = frame_H(), hw = 0.5f * W;
  *m = Xf().S(1 / hw, y_norm(hw)).T(-0.5f * W, -0.5f * H);
}

void RectWidget::norm_to_screen(mat2 *m) {
  float W = frame_W(), H = frame_H(), hw = 0.5f * W;
  *m = Xf().T(0.5f * W, 0.5f * H).S(hw, y_screen(hw));
}

void RectWidget::blur_fwd_xform(mat2 *m, FPoint c, FPoint shift, float scale, float angle) {
  mat2 s2n, n2s;
  screen_to_norm(&s2n);
  norm_to_screen(&n2s);
  float cn[2] = {c.x, c.y};
  // The centre is normalised in place, as the shift already is in those units and the two are
  // subtracted below.
  xform_xform_f2(&s2n, cn, cn);
  *m = Xf().M(n2s).T(cn[0] - shift.x, cn[1] - shift.y).S(scale).R(-angle).T(-cn[0], -cn[1]).M(s2n);
}

// Undoes blur_fwd_xform by applying the opposite steps in reverse order. It divides by scale, so a
// scale of 0 gives non-finite entries and callers have to guard against it.
void RectWidget::blur_inv_xform(mat2 *m, FPoint c, FPoint shift, float scale, float angle) {
  mat2 s2n, n2s;
  screen_to_norm(&s2n);
  norm_to_screen(&n2s);
  float cn[2] = {c.x, c.y};
  xform_xform_f2(&s2n, cn, cn);
  *m = Xf().M(n2s).T(cn[0], cn[1]).R(angle).S(1 / scale).T(shift.x - cn[0], shift.y - cn[1]).M(s2n);
}

// --- RectWidget ---------------------------------------------------------------------

RectWidget::RectWidget(const char *name, Param *enable) : Widget(name, enable) {}

RectWidget::RectWidget(const char *type, const char *name, Param *enable, int n,
                       ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, RectWidget_part_names, RectWidget_parts_set);
  bool plain = is(type, "rect") || is(type, "rect_pix") || is(type, "rect_fullsize") ||
               is(type, "rect_pix_fullsize");
  bool green = is(type, "rect_green") || is(type, "rect_green_fullsize");
  if (plain || green) {
    // Glyph order matters: setGlyphTransforms places corners and lines by these indices.
    for (int i = 0; i < 4; i++) addGlyphToRegion(green ? &fancy_corner_green : &fancy_corner, 0);
    for (int i = 0; i < 2; i++) addGlyphToRegion(green ? &line_01y_green : &line_01y, 1);
    for (int i = 0; i < 2; i++) addGlyphToRegion(green ? &line_01x_green : &line_01x, 1);
    pixel_shift = is(type, "rect_pix");
  } else {
    Q_error(8, "Unknown Rect widget type %s", type ? type : "(null)");
  }
  // At 0.8 the corners sit at 0.2 and 0.8 of the frame; at 1 they are the frame's own corners.
  frame_fraction = type && std::strstr(type, "_fullsize") ? 1.0f : 0.8f;
}

void RectWidget::getValuesFromParams() {
  float hw = 0.5f * frame_W();
  // A part that is not bound leaves its field as it was, so z_dist starts at 1 and rotation at 0.
  if (Param *p = part("z_dist")) z_dist = value(p, 0);
  if (Param *p = part("rotate")) rotation = value(p, 0);
  if (Param *p = part("shift")) {
    shift = FPoint{value(p, 0), value(p, 1)};
    // With a frame width of 1920, a stored x shift of 96 becomes 0.1; write_shift multiplies it
    // back.
    if (pixel_shift) {
      shift.x /= hw;
      shift.y *= y_norm(hw);
    }
  }
  if (Param *p = part("center"))
    centre = FPoint{position(p, 0), position(p, 1)};
  else
    centre = frame_M();
}

void RectWidget::write_shift() {
  Param *p = part("shift");
  if (!p) return;
  float hw = 0.5f * frame_W();
  // The conversion works on copies, so the field stays normalised for the transforms.
  float x = shift.x, y = shift.y;
  if (pixel_shift) {
    x = x * hw;
    y = y * y_screen(hw);
  }
  write(p, 0, x);
  write(p, 1, y);
}

void RectWidget::_setValuesIntoParams() {
  if (Param *p = part("z_dist")) write(p, 0, z_dist);
  if (Param *p = part("rotate")) write(p, 0, rotation);
  // The centre is read but not written back, since no drag here moves it.
  write_shift();
}

void RectWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    // Keeps the angle between pointer and rotation, so the rectangle does not jump at the press.
    grab_angle = xform_norm_180(pointer_angle(x - centre.x, y - centre.y) - rotation);
  } else if (r.index == 1) {
    bool horizontal = horizontal_edge(r);
    // The inverse transform and start_scale both divide by z_dist.
    if (z_dist == 0) z_dist = 0.0001f;
    // Saved once so that every later distance is measured against the same axes, even though the
    // drag itself changes z_dist.
    blur_inv_xform(&saved, centre, shift, z_dist, rotation);
    d0 = perp_dist_from_center(x, y, &saved, centre, horizontal);
    start_scale = 1 / z_dist;
  }
}

void RectWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    // Adds only the shortest turn, so the rotation can run past 180 without a jump: with rotation
    // 170, grab 0 and the pointer at -170, the difference -340 folds to 20 and gives 190.
    rotation = rotation + xform_norm_180(pointer_angle(x - centre.x, y - centre.y) - rotation - grab_angle);
  } else if (r.index == 1) {
    // A press on the centre line has no distance to scale by.
    if (d0 == 0 || !std::isfinite(d0)) return;
    float d = perp_dist_from_center(x, y, &saved, centre, horizontal_edge(r));
    float ratio = std::fabs(d / d0);
    // A press within 10 units of the centre line would make the ratio jumpy, so only a tenth of
    // its change counts: d0 = 5 and d = 15 give 1.2 instead of 3.
    float e = std::fabs(d0) >= 10 ? ratio : (ratio - 1) * 0.1f + 1;
    e = e * start_scale;
    if (!std::isfinite(e)) return;
    // The drawn size goes as 1 / z_dist: starting at z_dist 2, doubling the distance gives e = 2 *
    // 0.5 = 1 and z_dist 1. Dragging onto the centre line can make e 0, which becomes a large
    // finite distance.
    z_dist = e != 0 ? 1 / e : 10000;
  }
}

bool RectWidget::setGlyphTransforms() {
  if (regions.size() < 2) return false;
  float W = frame_W(), H = frame_H();
  mat2 V;
  // The limit of 0.1 affects only the drawing, which is enlarged at most ten times; z_dist keeps
  // its real value.
  blur_inv_xform(&V, centre, shift, z_dist > 0.1f ? z_dist : 0.1f, rotation);
  float f = frame_fraction, g = 1 - f;
  FPoint c[4] = {{W * f, H * f}, {W * g, H * f}, {W * g, H * g}, {W * f, H * g}};
  xform_xform_vfpoint2(&V, 4, c, c);
  // Only the corner points go through V; the glyphs are placed outside it and so keep a scale of
  // 25 at any z_dist. The quarter turns follow the order of the corners in c.
  for (unsigned i = 0; i < 4; i++) place(0, i, Xf().T(c[i].x, c[i].y).R(90.0f * i + rotation).S(25));
  // Leaves 40 frame units free at each end for the corners: with H = 1000 and f = 0.8 the side is
  // 600, the scale 520 and the start 240. The lines are placed inside V, so they stretch with the
  // rectangle.
  float lv = H * (f - g) - 80, lh = W * (f - g) - 80;
  place(1, 0, Xf().M(V).T(W * g, H * g + 40).S(lv));
  place(1, 1, Xf().M(V).T(W * f, H * g + 40).S(lv));
  place(1, 2, Xf().M(V).T(W * g + 40, H * g).S(lh));
  place(1, 3, Xf().M(V).T(W * g + 40, H * f).S(lh));
  return true;
}

// --- RectshiftWidget -----------------------------------------------------------------

RectshiftWidget::RectshiftWidget(const char *type, const char *name, Param *enable, int n,
                                 ParamWidgetData **p)
    : RectWidget(name, enable) {
  construct_basic_widget(n, p, type, RectshiftWidget_part_names, RectshiftWidget_parts_set);
  if (is(type, "rectshift") || is(type, "rectshift_pix")) {
    addGlyphToRegion(&simple_cross_dash, 0);
    pixel_shift = is(type, "rectshift_pix");
  } else if (is(type, "rectshift_green")) {
    addGlyphToRegion(&simple_cross_dash_green, 0);
  } else {
    Q_error(8, "Unknown Rectshift widget type %s", type ? type : "(null)");
  }
}

// Writes the shift alone, so moving the cross leaves the distance and rotation parameters
// untouched.
void RectshiftWidget::_setValuesIntoParams() { write_shift(); }

void RectshiftWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  mat2 F, s2n;
  blur_fwd_xform(&F, centre, shift, z_dist, rotation);
  screen_to_norm(&s2n);
  xform_concat2(&s2n, &F);
  saved = F;
  press_pointer = FPoint{x, y};
  press_shift = shift;
}

void RectshiftWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  float d[2] = {x - press_pointer.x, y - press_pointer.y};
  // A movement has no position, so only the linear part applies. With z_dist 2, rotation 0 and a
  // half width of 960, moving 96 along x adds 0.2 to the shift.
  xform_xform_no_translate_f2(&saved, d, d);
  if (!std::isfinite(d[0]) || !std::isfinite(d[1])) return;
  // Counted from the press values rather than the last event, so rounding does not build up during
  // a long drag.
  shift = FPoint{press_shift.x + d[0], press_shift.y + d[1]};
}

bool RectshiftWidget::setGlyphTransforms() {
  if (regions.empty()) return false;
  float W = frame_W();
  FPoint M = frame_M();
  mat2 V;
  // Unlike the rectangle, z_dist is used here without the 0.1 limit, which is why the result is
  // tested before it is placed.
  blur_inv_xform(&V, centre, shift, z_dist, rotation);
  mat2 m = Xf().M(V).T(M.x, M.y).S(0.45f * W, 0.45f * frame_H());
  // A z distance of 0 has no inverse: nothing to show.
  if (!finite(m)) return false;
  place(0, 0, m);
  return true;
}

}  // namespace widgets
