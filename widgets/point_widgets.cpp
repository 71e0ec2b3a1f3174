// The point, radius, centre-radius and angle widgets.
#include <cmath>
#include <cstring>

#include "runtime/errors.h"
#include "widgets/widget_classes.h"

namespace widgets {

namespace {
// Implements on-screen handles for a point, a radius, a centre with a radius, and an angle. Each
// constructor binds its parameter parts and picks glyphs by the type name. From there,
// getValuesFromParams turns parameters into frame coordinates, setGlyphTransforms draws from those
// members, startDrag and drag change them, and _setValuesIntoParams applies the inverse conversion
// to store them. startDrag must run before drag, because it records the gap between pointer and
// handle that drag subtracts. A change to a conversion in one direction needs the matching change
// in the other.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
}  // namespace

// --- CenterWidget -------------------------------------------------------------

CenterWidget::CenterWidget(const char *type, const char *name, Param *enable, int n,
                           ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, CenterWidget_part_names, CenterWidget_parts_set);
  // Several type names share one glyph, so the type is matched by string and only the glyph
  // pointer differs from row to row.
  struct {
    const char *type;
    Glyph *glyph;
  } rows[] = {{"simple_cross", &simple_cross},   {"cross_circle", &circle_cross},
              {"cross_circle_offset_frac", &circle_cross}, {"cross", &cross},
              {"star8", &star8},                 {"single_hline", &single_line},
              {"single_circle", &single_circle}};
  for (auto &r : rows)
    if (is(type, r.type)) {
      addGlyphToRegion(r.glyph, 0);
      return;
    }
  Q_error(8, "Unknown center widget type %s", type ? type : "(null)");
}

// The handle sits at the centre plus the offset, or minus it when negate is set. With centre (100,
// 50), offset (10, 0) and negate on, point becomes (90, 50). A part that is not bound leaves its
// member as it was.
void CenterWidget::getValuesFromParams() {
  if (Param *p = part("negate")) negate = value(p, 0) != 0;
  if (Param *p = part("offset")) offset = FPoint{position(p, 0), position(p, 1)};
  if (Param *p = part("center")) centre = FPoint{position(p, 0), position(p, 1)};
  point = negate ? FPoint{centre.x - offset.x, centre.y - offset.y}
                 : FPoint{centre.x + offset.x, centre.y + offset.y};
}

// Undoes the offset with the opposite sign: point (90, 50) with offset (10, 0) and negate gives
// back centre (100, 50). Only the center part is written; offset and negate are inputs.
void CenterWidget::_setValuesIntoParams() {
  centre = negate ? FPoint{point.x + offset.x, point.y + offset.y}
                  : FPoint{point.x - offset.x, point.y - offset.y};
  if (Param *p = part("center")) {
    write_position(p, 0, centre.x);
    write_position(p, 1, centre.y);
  }
}

// Keeps the pointer's distance from the handle, so the handle does not jump to the pointer on the
// first drag.
void CenterWidget::startDrag(WidgetRegion const &, float x, float y) {
  grab = FPoint{x - point.x, y - point.y};
}

void CenterWidget::drag(WidgetRegion const &, float x, float y) {
  point = FPoint{x - grab.x, y - grab.y};
}

// The scale is a constant 25, so the handle's size does not follow any parameter.
bool CenterWidget::setGlyphTransforms() {
  if (regions.empty()) return false;
  place(0, 0, Xf().T(point.x, point.y).S(25));
  return true;
}

// --- RadiusWidget ---------------------------------------------------------------

RadiusWidget::RadiusWidget(const char *type, const char *name, Param *enable, int n,
                           ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, RadiusWidget_part_names, RadiusWidget_parts_set);
  // The scale column lets one class serve parameters that are drawn at a half, a quarter or an
  // eighth of their size.
  struct {
    const char *type;
    Glyph *glyph;
    float scale;
  } rows[] = {{"radius", &single_circle, 1},      {"radius_green", &single_circle_green, 1},
              {"radius2", &single_circle, 0.5f},  {"radius4", &single_circle, 0.25f},
              {"radius8", &single_circle, 0.125f}};
  for (auto &r : rows)
    if (is(type, r.type)) {
      addGlyphToRegion(r.glyph, 0);
      radius_scale = r.scale;
      return;
    }
  Q_error(8, "Unknown Radius widget type %s", type ? type : "(null)");
}

void RadiusWidget::getValuesFromParams() {
  if (Param *p = part("radius")) radius = value(p, 0) * (0.5f * frame_W()) * radius_scale;
}

void RadiusWidget::_setValuesIntoParams() {
  if (Param *p = part("radius")) write(p, 0, radius / (0.5f * frame_W() * radius_scale));
}

// The circle is centred on the frame midpoint, so only the pointer's distance from there counts.
// Grabbing 5 outside the ring stores 5, which drag takes off again.
void RadiusWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  FPoint M = frame_M();
  grab = dist_between_pts(M.x, M.y, x, y) - radius;
}

void RadiusWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  FPoint M = frame_M();
  radius = dist_between_pts(M.x, M.y, x, y) - grab;
}

bool RadiusWidget::setGlyphTransforms() {
  if (regions.empty()) return false;
  // The clamp changes the member itself, not just the drawing, so the circle keeps a size that can
  // be grabbed and a later store writes the clamped radius.
  if (radius < 1) radius = 1;
  FPoint M = frame_M();
  place(0, 0, Xf().T(M.x, M.y).S(radius));
  return true;
}

// --- CenterRadiusWidget ------------------------------------------------------------

CenterRadiusWidget::CenterRadiusWidget(const char *type, const char *name, Param *enable, int n,
                                       ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, CenterRadiusWidget_part_names, CenterRadiusWidget_parts_set);
  // Region 0 is the centre cross and region 1 the ring; startDrag, drag and setGlyphTransforms
  // rely on this numbering.
  if (is(type, "center_radius") || is(type, "center_radius_center_rel") ||
      is(type, "center_radius_yscale")) {
    addGlyphToRegion(&simple_cross, 0);
    addGlyphToRegion(&single_circle, 1);
    relative = is(type, "center_radius_center_rel");
    return;
  }
  Q_error(8, "Unknown CenterRadius widget type %s", type ? type : "(null)");
}

void CenterRadiusWidget::getValuesFromParams() {
  if (Param *p = part("radius")) radius = value(p, 0) * 0.5f * frame_W();
  if (Param *p = part("center"))
    centre = FPoint{position(p, 0), position(p, 1)};
  else
    centre = frame_M();
}

void CenterRadiusWidget::_setValuesIntoParams() {
  if (Param *p = part("radius")) write(p, 0, radius / (0.5f * frame_W()));
  if (Param *p = part("center")) {
    write_position(p, 0, centre.x);
    write_position(p, 1, centre.y);
  }
}

// In relative mode the centre is measured from the frame midpoint, so the pointer is moved into
// that space before it is compared. drag has to make the same shift, or the grab offsets would not
// match.
void CenterRadiusWidget::startDrag(WidgetRegion const &r, float x, float y) {
  FPoint M = frame_M();
  FPoint p = relative ? FPoint{x - M.x, y - M.y} : FPoint{x, y};
  if (r.index == 0) centre_grab = FPoint{p.x - centre.x, p.y - centre.y};
  if (r.index == 1) radius_grab = dist_between_pts(p.x, p.y, centre.x, centre.y) - radius;
}

void CenterRadiusWidget::drag(WidgetRegion const &r, float x, float y) {
  FPoint M = frame_M();
  FPoint p = relative ? FPoint{x - M.x, y - M.y} : FPoint{x, y};
  if (r.index == 0) centre = FPoint{p.x - centre_grab.x, p.y - centre_grab.y};
  if (r.index == 1) radius = dist_between_pts(p.x, p.y, centre.x, centre.y) - radius_grab;
}

bool CenterRadiusWidget::setGlyphTransforms() {
  if (regions.size() < 2) return false;
  FPoint M = frame_M();
  // P carries the midpoint shift for relative mode and is the identity otherwise. Each handle
  // starts from a copy of it.
  Xf P;
  if (relative) P.T(M.x, M.y);
  place(0, 0, Xf(P).T(centre.x, centre.y).S(25));
  // A drag through the centre can make radius negative. Only the drawn size is held at 0 here; the
  // member keeps its value.
  place(1, 0, Xf(P).T(centre.x, centre.y).S(radius > 0 ? radius : 0));
  return true;
}

// --- AngleWidget ------------------------------------------------------------------

AngleWidget::AngleWidget(const char *type, const char *name, Param *enable, int n,
                         ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, AngleWidget_part_names, AngleWidget_parts_set);
  // The offset turns the drawn line only. The angle member and the stored parameter stay without
  // it.
  struct {
    const char *type;
    float offset;
  } rows[] = {{"angle", 0}, {"angle90", -90}, {"anglem90", 90}};
  for (auto &r : rows)
    if (is(type, r.type)) {
      addGlyphToRegion(&line_01x, 0);
      addGlyphToRegion(&v_curved_double_arrow, 0);
      angle_offset = r.offset;
      return;
    }
  Q_error(8, "Unknown Angle widget type %s", type ? type : "(null)");
}

void AngleWidget::getValuesFromParams() {
  if (Param *p = part("angle")) angle = value(p, 0);
  if (Param *p = part("center"))
    centre = FPoint{position(p, 0), position(p, 1)};
  else
    centre = frame_M();
  if (Param *p = part("stretch")) {
    sx = value(p, 0);
    sy = value(p, 1);
    // pointer_phi divides by both stretch factors, so a zero is replaced by a small value.
    if (sx == 0) sx = 0.001f;
    if (sy == 0) sy = 0.001f;
  }
}

void AngleWidget::_setValuesIntoParams() {
  if (Param *p = part("angle")) write(p, 0, angle);
}

// Divides the stretch out before measuring, which mirrors setGlyphTransforms, where the stretch is
// applied after the rotation.
float AngleWidget::pointer_phi(float x, float y) const {
  return pointer_angle((x - centre.x) / sx, (y - centre.y) / sy);
}

void AngleWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  grab_angle = xform_norm_180(pointer_phi(x, y) - angle);
}

void AngleWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index != 0) return;
  // Adds the short way round to the current angle instead of assigning the pointer angle, so turns
  // accumulate. With no grab offset, angle 175 and a pointer at -170, the difference -345 becomes
  // 15 and the angle goes on to 190.
  angle = angle + xform_norm_180(pointer_phi(x, y) - angle - grab_angle);
}

bool AngleWidget::setGlyphTransforms() {
  if (regions.empty()) return false;
  // Sends the unit x vector through rotation and then stretch to find the direction seen on
  // screen. The line and arrow are turned to that direction but are not stretched themselves, so
  // they keep their length.
  mat2 Q = Xf().S(sx, sy).R(angle + angle_offset);
  float qx, qy;
  xform_xform2(&Q, 1, 0, &qx, &qy);
  float psi = pointer_angle(qx, qy);
  float k = frame_k();
  place(0, 0, Xf().T(centre.x, centre.y).S(1, k).R(psi).S(150));
  // The arrow sits at the far end of the 150 long line, hence the shift by 150 after the rotation.
  place(0, 1, Xf().T(centre.x, centre.y).S(1, k).R(psi).T(150, 0).S(12));
  return true;
}

}  // namespace widgets
