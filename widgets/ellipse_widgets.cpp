// The ellipse and glint widgets.
#include <cmath>
#include <cstring>

#include "language/param.h"
#include "runtime/errors.h"
#include "widgets/widget_classes.h"

namespace widgets {

namespace {
// Two on-screen controls that show effect parameters as ellipses, lines and arrows and let the
// user drag them. Each constructor binds parameters to named parts and gives numbered regions
// their glyphs; those numbers then select the behaviour in setGlyphTransforms, startDrag and drag.
// getValuesFromParams turns parameters into members in display units, and _setValuesIntoParams
// does the inverse, so a scale changed in one must change in the other. startDrag records in grab
// how far the pointer is from the shape, and drag takes that off again so that nothing jumps at
// the press.
bool has(const char *s, const char *sub) { return s && std::strstr(s, sub); }
float len(float x, float y) { return std::sqrt(x * x + y * y); }
}  // namespace

// --- EllipseWidget ------------------------------------------------------------

EllipseWidget::EllipseWidget(const char *type, const char *name, Param *enable, int n,
                             ParamWidgetData **p)
    : Widget(name, enable) {
  // Has to run first, because the part lookups below depend on the parts it sets up.
  construct_basic_widget(n, p, type, EllipseWidget_part_names, EllipseWidget_parts_set);
  width_handle = part("rel_width") != nullptr;
  height_handle = part("rel_height") != nullptr;
  // The order gives precedence: a rel_xy part turns on both handles, and "no_handles" in the type
  // overrides every part.
  if (part("rel_xy")) width_handle = height_handle = true;
  if (has(type, "no_handles")) width_handle = height_handle = false;
  Glyph *ell = &single_ellipse, *arrow = &v_double_arrow;
  if (has(type, "green")) {
    ell = &ellipse_green;
    arrow = &v_double_arrow_green;
  } else if (has(type, "red")) {
    ell = &ellipse_red;
  } else if (has(type, "white")) {
    ell = &ellipse_white;
    arrow = &v_double_arrow_white;
  }
  // Region 2 is the ellipse, 1 the width handle and 0 the height handle. Regions 0 and 1 get a
  // glyph only when their handle is wanted, which setGlyphTransforms checks again before placing
  // them.
  addGlyphToRegion(ell, 2);
  if (width_handle) addGlyphToRegion(arrow, 1);
  if (height_handle) addGlyphToRegion(arrow, 0);
  // The type is searched for substrings and the first match wins, so a type with both "scale4" and
  // "_rad" gets 4. With no match, scale keeps its initial value.
  if (has(type, "scale4")) scale = 4;
  else if (has(type, "scale2")) scale = 2;
  else if (has(type, "lensflare")) scale = 0.75f;
  else if (has(type, "_rad")) scale = 2;
  freq_mode = has(type, "_freq");
}

void EllipseWidget::getValuesFromParams() {
  float W = frame_W();
  FPoint M = frame_M();
  if (Param *p = part("offset")) {
    offset = FPoint{position(p, 0), position(p, 1)};
    // In modes 3 and 5 the value is used as an offset as it stands; in the others it is a
    // position, made relative to M here.
    int mode = param_screen_mode(p);
    if (mode != 3 && mode != 5) offset = FPoint{offset.x - M.x, offset.y - M.y};
  }
  if (Param *p = part("center"))
    centre = FPoint{position(p, 0), position(p, 1)};
  else
    centre = M;
  centre = FPoint{centre.x + offset.x, centre.y + offset.y};
  if (Param *p = part("width")) {
    float o = value(p, 0);
    if (o < 0) o = 0;
    float h = (float)((int)W / 2);
    // In frequency mode the radius falls as the value grows: with a frame width of 1920, scale 2
    // and value 4 it is 960 / 4 * 2 = 480. Value 0 would divide by zero, so it gets a hundred
    // times the half width instead. Otherwise the radius is proportional: value 0.5 at scale 2
    // gives 0.5 * 960 * 2 * 0.25 = 240.
    if (freq_mode)
      drawn_radius = o == 0 ? h * 100 * scale : h / o * scale;
    else
      drawn_radius = o * (0.5f * W) * scale * 0.25f;
  }
  // Kept before the edge is taken off, since _setValuesIntoParams needs both radii. With outer
  // radius 200 and edge 0.25 the drawn radius is 150, and 1 - 150 / 200 gives back 0.25.
  outer_radius = drawn_radius;
  if (Param *p = part("edge_width")) {
    float e = value(p, 0);
    drawn_radius = e > 1 ? 0 : (1 - e) * drawn_radius;
  }
  if (Param *p = part("angle")) angle = value(p, 0);
  if (Param *p = part("rel_xy")) {
    rel_width = value(p, 0);
    rel_height = value(p, 1);
  } else {
    if (Param *p = part("rel_width")) rel_width = value(p, 0);
    if (Param *p = part("rel_height")) rel_height = value(p, 0);
  }
}

void EllipseWidget::_setValuesIntoParams() {
  float W = frame_W();
  // When there is an edge_width part, the ellipse drawn is the inner edge, so a drag changes the
  // edge and leaves the width parameter alone.
  if (Param *p = part("edge_width")) {
    // An outer radius of 0 has no edge width to give.
    if (outer_radius != 0) write(p, 0, 1 - drawn_radius / outer_radius);
  } else if (Param *p = part("width")) {
    if (freq_mode) {
      float h = (float)((int)W / 2);
      // Undoes the frequency formula: radius 480 at scale 2 gives q = 240, and 960 / 240 = 4. A
      // radius of 0 has no finite frequency, so 0.001 is written.
      float q = (1 / scale) * drawn_radius;
      write(p, 0, q == 0 ? 0.001f : h / q);
    } else {
      write(p, 0, drawn_radius / (0.5f * W * scale * 0.25f));
    }
  }
  if (Param *p = part("rel_xy")) {
    write(p, 0, rel_width);
    write(p, 1, rel_height);
  } else {
    if (Param *p = part("rel_width")) write(p, 0, rel_width);
    if (Param *p = part("rel_height")) write(p, 0, rel_height);
  }
}

void EllipseWidget::startDrag(WidgetRegion const &r, float x, float y) {
  saved_radius = drawn_radius;
  saved_angle = angle;
  saved_rel_width = rel_width;
  // The height ratio with frame_k applied, as pointer positions include that factor; drag takes it
  // out again with frame_inv_k.
  saved_q0 = rel_height * frame_k();
  if (r.index == 0 || r.index == 1) {
    // The pointer is turned into the ellipse's own axes without subtracting the centre. The centre
    // adds the same amount to u or v at the press and during the drag, so it ends up in grab and
    // cancels. With radius 100 and rel_width 1, a press at u = 620 makes grab 520, and moving to u
    // = 670 gives (670 - 520) / 100 = 1.5.
    mat2 m = Xf().R(-angle);
    float u, v;
    xform_xform2(&m, x, y, &u, &v);
    if (r.index == 1) grab = u - drawn_radius * rel_width;
    if (r.index == 0) grab = v - saved_q0 * drawn_radius;
  } else if (r.index == 2) {
    float dx = x - centre.x, dy = y - centre.y, px, py;
    approx_closest_point_on_ellipse(&px, &py, dx, dy, drawn_radius * rel_width,
                                    saved_q0 * drawn_radius, angle);
    grab = dist_between_pts(dx, dy, px, py);
    // The distance gets a sign: negative for a press inside the ellipse, positive outside.
    if (dx * dx + dy * dy < px * px + py * py) grab = -grab;
  }
}

void EllipseWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0 || r.index == 1) {
    mat2 m = Xf().R(-angle);
    float u, v;
    xform_xform2(&m, x, y, &u, &v);
    // A zero radius cannot be divided by, so the ratios stay as they were.
    if (drawn_radius > 0) {
      if (r.index == 1) rel_width = (u - grab) / drawn_radius;
      if (r.index == 0) rel_height = (float)((double)((v - grab) / drawn_radius) * frame_inv_k());
    }
  } else if (r.index == 2) {
    float dx = x - centre.x, dy = y - centre.y, px, py;
    // Measured against the ellipse as it was at the press, so the reference does not move with the
    // radius being changed. For a circle of saved radius 100 pressed at distance 110, grab is 10;
    // dragging to 160 gives (160 - 10) * 100 / 100 = 150.
    approx_closest_point_on_ellipse(&px, &py, dx, dy, saved_radius * saved_rel_width,
                                    saved_radius * saved_q0, saved_angle);
    float lp = len(px, py);
    if (lp > 0) drawn_radius = std::fabs(len(dx, dy) - grab) * saved_radius / lp;
  }
}

bool EllipseWidget::setGlyphTransforms() {
  // The frame_k scaling comes before the rotation in the chain, and all three glyphs share it, so
  // the handles stay on the ellipse's axes.
  Xf P = Xf().T(centre.x, centre.y).S(1, frame_k()).R(angle);
  place(2, 0, Xf(P).S(drawn_radius * rel_width, drawn_radius * rel_height));
  // S(12) gives the arrows a size that does not depend on the radius; the width handle is the same
  // vertical arrow turned by 90 degrees.
  if (height_handle) place(0, 0, Xf(P).T(0, drawn_radius * rel_height).S(12));
  if (width_handle) place(1, 0, Xf(P).T(drawn_radius * rel_width, 0).S(12).R(90));
  return true;
}

// --- GlintWidget ----------------------------------------------------------------

GlintWidget::GlintWidget(const char *type, const char *name, Param *enable, int n,
                         ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, GlintWidget_part_names, GlintWidget_parts_set);
  struct Row {
    const char *type;
    bool lines, colours, arrows, alpha, glow, xy;
    float scale;
  } rows[] = {
      {"glint", true, true, false, false, false, false, 0.25f},
      {"glint_no_rgb", true, false, false, false, false, false, 0.25f},
      {"glow", false, true, true, false, true, true, 0.25f},
      {"glow_noxy", false, true, false, false, true, false, 0.5f},
      {"glow_noxy_small", false, true, false, false, true, false, 0.25f},
      {"glow_alpha", false, true, true, true, true, true, 0.125f},
  };
  // Types must match a row exactly here, not by substring as in EllipseWidget. A null or unlisted
  // type adds no glyphs and ends in the error below.
  for (const Row &r : rows) {
    if (!type || std::strcmp(type, r.type) != 0) continue;
    // Region 4 is the overall size, 5 to 7 are red, green and blue, and 8 is alpha. Regions 0 to 3
    // are lines in a glint; in a glow with handles, 0 is the horizontal arrow and 1 the vertical
    // one, the reverse of EllipseWidget.
    addGlyphToRegion(&ellipse_white, 4);
    if (r.lines)
      for (unsigned i = 0; i < 4; i++) addGlyphToRegion(&line_with_dots, i);
    if (r.colours) {
      addGlyphToRegion(&ellipse_red, 5);
      addGlyphToRegion(&ellipse_green, 6);
      addGlyphToRegion(&ellipse_blue, 7);
    }
    if (r.alpha) addGlyphToRegion(&ellipse_white_dash, 8);
    if (r.arrows) {
      addGlyphToRegion(&v_double_arrow, 0);
      addGlyphToRegion(&v_double_arrow, 1);
    }
    glow = r.glow;
    xy_handles = r.xy;
    alpha_ellipse = r.alpha;
    colour_ellipses = r.colours;
    size_scale = r.scale;
    return;
  }
  Q_error(8, "Unknown Glint widget type %s", type ? type : "(null)");
}

void GlintWidget::getValuesFromParams() {
  // With a frame width of 1920, size_scale 0.25 and a value of 1, size is 240. The other members
  // are factors on it.
  if (Param *p = part("size")) size = (0.5f * frame_W()) * size_scale * value(p, 0);
  if (Param *p = part("size_xy")) {
    horizontal = value(p, 0);
    vertical = value(p, 1);
  } else {
    if (Param *p = part("size_x")) horizontal = value(p, 0);
    if (Param *p = part("size_y")) vertical = value(p, 0);
  }
  // A line at 45 degrees needs about 1.414 times the length to reach as far along each axis as a
  // straight one. The 0.7072136 in _setValuesIntoParams is 1 / 1.414 and has to follow any change
  // here.
  if (Param *p = part("size_diag1")) diag1 = value(p, 0) * 1.414f;
  if (Param *p = part("size_diag2")) diag2 = value(p, 0) * 1.414f;
  const char *colours[4] = {"size_red", "size_green", "size_blue", "size_alpha"};
  for (int j = 0; j < 4; j++)
    if (Param *p = part(colours[j])) f[j] = value(p, 0);
  // Relative to frame_M, which the methods below add; EllipseWidget's centre already includes it.
  if (Param *p = part("center")) centre = FPoint{value(p, 0), value(p, 1)};
}

void GlintWidget::_setValuesIntoParams() {
  if (Param *p = part("size")) write(p, 0, size / ((0.5f * frame_W()) * size_scale));
  if (Param *p = part("size_xy")) {
    write(p, 0, horizontal);
    write(p, 1, vertical);
  } else {
    if (Param *p = part("size_x")) write(p, 0, horizontal);
    if (Param *p = part("size_y")) write(p, 0, vertical);
  }
  if (Param *p = part("size_diag1")) write(p, 0, 0.7072136f * diag1);
  if (Param *p = part("size_diag2")) write(p, 0, 0.7072136f * diag2);
  const char *colours[4] = {"size_red", "size_green", "size_blue", "size_alpha"};
  for (int j = 0; j < 4; j++)
    if (Param *p = part(colours[j])) write(p, 0, f[j]);
}

bool GlintWidget::setGlyphTransforms() {
  // Region 4 is placed on every path below, so at least five regions must exist.
  if (regions.size() < 5) return false;
  FPoint M = frame_M();
  FPoint G{M.x + centre.x, M.y + centre.y};
  float k = frame_k();
  int n_colours = alpha_ellipse ? 4 : 3;
  if (glow) {
    if (xy_handles) {
      place(0, 0, Xf().T(G.x + 0.9f * size * horizontal, G.y).S(12).R(90));
      place(1, 0, Xf().T(G.x, G.y + 0.9f * size * vertical * k).S(12));
    }
    place(4, 0, Xf().T(G.x, G.y).S(0.9f * size * horizontal, 0.9f * size * vertical * k));
    if (colour_ellipses)
      for (int j = 0; j < n_colours; j++)
        place(5 + j, 0, Xf().T(G.x, G.y).S(f[j] * size * horizontal, f[j] * size * vertical * k));
  } else {
    place(4, 0, Xf().T(G.x, G.y).S(0.9f * size));
    place(0, 0, Xf().T(G.x, G.y).S(size * horizontal));
    place(1, 0, Xf().T(G.x, G.y).S(size * vertical).R(90));
    place(2, 0, Xf().T(G.x, G.y).S(size * diag1).R(-45));
    place(3, 0, Xf().T(G.x, G.y).S(size * diag2).R(45));
    if (colour_ellipses)
      for (int j = 0; j < n_colours; j++) place(5 + j, 0, Xf().T(G.x, G.y).S(size * f[j]));
  }
  return true;
}

float *GlintWidget::line_member(int region) {
  switch (region) {
    case 0: return &horizontal;
    case 1: return &vertical;
    case 2: return &diag1;
    default: return &diag2;
  }
}

// Gives a pointer offset's extent along a line's direction. The diagonals' constant factor does
// not matter to drag, which divides one projection by another.
float GlintWidget::projection(int region, float l, float m) const {
  switch (region) {
    case 0: return l;
    case 1: return m;
    case 2: return (l - m) * 1.4142135f;
    default: return (l + m) * 1.4142135f;
  }
}

void GlintWidget::startDrag(WidgetRegion const &r, float x, float y) {
  FPoint M = frame_M();
  float l = x - (M.x + centre.x), m = y - (M.y + centre.y);
  float k = frame_k();
  if (r.index >= 0 && r.index <= 3) {
    if (glow) {
      // Handles are drawn at 0.9 of the extent but grab is measured from the full extent, and the
      // difference cancels in drag. With size 100 and horizontal 1, a press at l = 90 gives grab
      // -10, and moving to 140 gives (140 + 10) / 100 = 1.5.
      grab = r.index == 1 ? m - size * vertical * k : l - size * horizontal;
    } else {
      // For a line, saved_factor is the member's own value and grab a projection, so drag scales
      // by a ratio: from 50 to 75 turns 1 into 1.5. The ratio's sign is dropped, so crossing the
      // centre does not make the factor negative.
      saved_factor = *line_member(r.index);
      grab = projection(r.index, l, m);
    }
  } else if (r.index >= 4 && r.index <= 8) {
    // For an ellipse, saved_factor is instead a radius: size itself, or size times the colour's
    // factor, with region 5 using f[0].
    float o = r.index == 4 ? size : size * f[r.index - 5];
    float a = glow ? o * horizontal : o, b = glow ? o * vertical * k : o;
    float px, py;
    approx_closest_point_on_ellipse(&px, &py, l, m, a, b, 0);
    grab = dist_between_pts(l, m, px, py);
    if (l * l + m * m < px * px + py * py) grab = -grab;
    saved_factor = o;
  }
}

void GlintWidget::drag(WidgetRegion const &r, float x, float y) {
  FPoint M = frame_M();
  float l = x - (M.x + centre.x), m = y - (M.y + centre.y);
  float k = frame_k();
  if (r.index >= 0 && r.index <= 3) {
    if (!glow) {
      // A press on the glint's centre line grabs 0: nothing to scale by.
      if (grab != 0) *line_member(r.index) = std::fabs(projection(r.index, l, m) / grab) * saved_factor;
    } else if (r.index == 1) {
      if (size > 0) vertical = (m - grab) / (size * k);
    } else if (r.index == 0) {
      if (size > 0) horizontal = (l - grab) / size;
    }
  } else if (r.index >= 4 && r.index <= 8) {
    float s = saved_factor;
    float a = glow ? s * horizontal : s, b = glow ? s * vertical * k : s;
    float px, py;
    approx_closest_point_on_ellipse(&px, &py, l, m, a, b, 0);
    // Zero when the ellipse has shrunk to its centre; nothing is changed then, as there is no
    // length to scale by.
    float lp = len(px, py);
    if (lp > 0) {
      if (r.index == 4)
        size = (len(l, m) - grab) * s / lp;
      else if (size != 0)
        f[r.index - 5] = (len(l, m) - grab) * s / (lp * size);
    }
  }
}

}  // namespace widgets
