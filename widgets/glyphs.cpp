// The named colours, the four primitives, glyphs and the glyph library (see
// glyphs.h). The library is built at load in table order, after the colours
// and GS, from primitives that live until the process ends.
#include "widgets/glyphs.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "widgets/gfx.h"

namespace widgets {

const Color Color::default_color{0.9f, 0.4f, 0.1f};
const Color Color::crop{0.8f, 0.8f, 0.4f};
const Color Color::red{1, 0, 0};
const Color Color::green{0.1f, 0.9f, 0};
const Color Color::yellow{1, 1, 0};
const Color Color::blue{0.4f, 0.4f, 1};
const Color Color::black{0, 0, 0};
const Color Color::white{1, 1, 1};

// Glyph::draw reads this on each call, so it has to be set before the glyph is drawn. With the
// defaults a glyph appears in its own colour at width 1.
GraphicsState GS;

// --- Primitives -------------------------------------------------------------

BBox Ellipse::bbox() const {
  if (angle == 0) return BBox{cx - rx, cy - ry, 2 * rx, 2 * ry};
  // For a rotated ellipse the box is a square on the larger radius, which covers it at any angle
  // without trigonometry: radii 3 and 1 give a 6 by 6 box, larger than strictly needed.
  float m = std::max(rx, ry);
  return BBox{cx - m, cy - m, 2 * m, 2 * m};
}

// Takes the point into the space where the ellipse is a unit circle, moves it radially onto that
// circle, maps the result back and measures the gap in glyph coordinates. With radii 2 and 1 at
// the origin, (3, 0) becomes (1.5, 0), then (1, 0), then (2, 0), a distance of 1. For unequal
// radii the point found need not be the nearest one, so the distance can come out larger than the
// true one, not smaller.
bool Ellipse::hit_p(float x, float y, float t) const {
  // With both radii zero the matrix below has no inverse, so the ellipse is tested as a single
  // point. The comparison is strict here: a tolerance of 0 hits nothing.
  if (rx == 0 && ry == 0) {
    float dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy < t * t;
  }
  mat2 m, inv;
  xform_identity2(&m);
  xform_translate2(&m, cx, cy);
  xform_rotate2(&m, angle);
  xform_scale2(&m, rx, ry);
  // A single zero radius also flattens the matrix, and such an ellipse is not hit at all.
  if (xform_inverse2(&m, &inv) == 0) return false;
  float px, py;
  xform_xform2(&inv, x, y, &px, &py);
  float len = std::sqrt(px * px + py * py);
  if (len >= 0.00001f) {
    px /= len;
    py /= len;
  } else {
    // At the centre there is no direction to follow and the division would blow up, so the rim
    // point at the end of the first radius is used instead.
    px = 1;
    py = 0;
  }
  float qx, qy;
  xform_xform2(&m, px, py, &qx, &qy);
  // Squares are compared to save a root, which relies on t not being negative.
  return (qx - x) * (qx - x) + (qy - y) * (qy - y) <= t * t;
}

void Ellipse::draw() const { gfx_ellipse(cx, cy, rx, ry, angle); }

BBox Circle::bbox() const { return BBox{cx - radius, cy - radius, 2 * radius, 2 * radius}; }
bool Circle::hit_p(float x, float y, float t) const {
  return dist2_from_point_to_circle(x, y, cx, cy, radius) <= t * t;
}
void Circle::draw() const { gfx_circle(cx, cy, radius); }

// The box covers the position alone, because size is in output units and has no fixed extent in
// glyph coordinates.
BBox Dot::bbox() const { return BBox{x, y, 0, 0}; }
bool Dot::hit_p(float px, float py, float t) const {
  return (px - x) * (px - x) + (py - y) * (py - y) <= (size + t) * (size + t);
}
void Dot::draw() const { gfx_dot(x, y, size); }

BBox Line::bbox() const {
  // Taking the minimum and the absolute difference makes the order of the end points irrelevant:
  // (1, 1) to (1, -1) gives corner (1, -1), width 0 and height 2.
  return BBox{std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}
bool Line::hit_p(float x, float y, float t) const {
  return dist2_from_point_to_line_seg(x, y, x0, y0, x1, y1) <= t * t;
}
void Line::draw() const { gfx_line(x0, y0, x1, y1); }

// Works on edges and converts back to a width and height at the end. A box of zero size is not
// treated as empty; it still counts as a point that the union must cover.
BBox bbox_union(const BBox &a, const BBox &b) {
  float l = std::min(a.x, b.x), bo = std::min(a.y, b.y);
  float r = std::max(a.x + a.w, b.x + b.w), t = std::max(a.y + a.h, b.y + b.h);
  return BBox{l, bo, r - l, t - bo};
}

// --- Glyph ------------------------------------------------------------------

Glyph::Glyph(int n, GraphicPrimitive **prims, Color colour, int style)
    : box{0, 0, 0, 0}, transform{1, 0, 0, 1, 0, 0}, style(style), color(colour) {
  // The box starts as a point at the origin, so a primitive away from it stretches the box back
  // there: a line from x = 0.4 to 0.6 yields a box from 0 to 0.6. It is computed once, so later
  // changes to the primitives would not reach it.
  for (int i = 0; i < n; i++) {
    primitives.push_back(prims[i]);
    box = bbox_union(box, prims[i]->bbox());
  }
}

// Passing the address of the parameter is fine, since the other constructor copies the pointer out
// of the array before this one returns.
Glyph::Glyph(GraphicPrimitive *prim, Color colour, int style) : Glyph(1, &prim, colour, style) {}

Glyph::Glyph(const Glyph &o)
    : box(o.box), primitives(o.primitives), transform{1, 0, 0, 1, 0, 0}, style(o.style),
      color(o.color) {}

// The point is taken into glyph coordinates once, and the box and primitives are then tested
// there.
bool Glyph::hit_p(float x, float y) const {
  mat2 inv;
  float det = xform_inverse2(&transform, &inv);
  // A nearly flat transform cannot be inverted usefully, so the glyph counts as missed. A uniform
  // scale of 0.0005 has a determinant of 0.00000025 and falls under this limit.
  if (std::fabs(det) < 0.000001f) return false;
  float px, py, qx, qy;
  xform_xform2(&inv, x, y, &px, &py);
  // A step of 6 parent units is carried through the inverse to find its length in glyph
  // coordinates. At a uniform scale of 3 it shrinks to 2, so t is about 2.83. The step runs along
  // x, so under uneven scaling that direction sets the tolerance for both axes.
  xform_xform2(&inv, x + 6, y, &qx, &qy);
  float t = std::sqrt(2.0f) * dist_between_pts(qx, qy, px, py);
  // A cheap rejection before the primitives are visited; the box is widened by t so that points
  // just outside an edge still reach the exact tests.
  if (px < box.x - t || px > box.x + box.w + t || py < box.y - t || py > box.y + box.h + t)
    return false;
  for (const GraphicPrimitive *p : primitives)
    if (p->hit_p(px, py, t)) return true;
  return false;
}

void Glyph::draw() const {
  // The push keeps the glyph's transform away from its siblings; the pop at the end brings back
  // the parent's.
  gfx_push_matrix();
  gfx_mult_matrix(&transform);
  Color c = color;
  bool pressed = false;
  if (GS.hilight) {
    c = Color::yellow;
    // A region counts as pressed when it is both hilighted and drawn wider than 1. A width of 2
    // without the hilight gives thick lines in the glyph's own colour and no dashes.
    pressed = GS.line_width > 1;
  }
  // Colour and width are set before the primitives, which draw with whatever OpenGL holds. They
  // are not put back afterwards, so each glyph sets its own.
  gfx_color_3f(c.r, c.g, c.b);
  gfx_line_width(GS.line_width);
  for (const GraphicPrimitive *p : primitives) p->draw();
  if (pressed) {
    // The pattern alternates runs of four pixels, so the yellow of the first pass shows through
    // between the red dashes. It applies to lines; filled dots are simply repainted red.
    gfx_stipple_pattern(0xF0F0);
    gfx_stipple_on();
    gfx_color_3f(Color::red.r, Color::red.g, Color::red.b);
    for (const GraphicPrimitive *p : primitives) p->draw();
    // Left on, the stipple would dash the lines of whatever is drawn next.
    gfx_stipple_off();
  }
  gfx_pop_matrix();
}

// --- The library --------------------------------------------------------------

namespace {
// Every primitive of the library, never freed: a plain array, so the
// primitives stay reachable after the glyphs' own destructors have run.
GraphicPrimitive *library_primitives[128];
// Set to zero before any of the initialisers below run, so keep can count on it while the library
// is being built.
int n_library_primitives = 0;
GraphicPrimitive *keep(GraphicPrimitive *p) {
  // The tables below register 62 primitives. Past 128 a primitive would still be returned and work
  // in its glyph, but would not be recorded here.
  if (n_library_primitives < 128) library_primitives[n_library_primitives++] = p;
  return p;
}
GraphicPrimitive *L(float x0, float y0, float x1, float y1) {
  return keep(new Line(x0, y0, x1, y1));
}

// A list of primitive pointers for building glyphs, written in braces either as pointers or as
// other lists to be joined in order. Joining copies pointers, so the parts go on sharing the same
// primitives.
struct Prims {
  std::vector<GraphicPrimitive *> v;
  Prims(std::initializer_list<GraphicPrimitive *> l) : v(l) {}
  Prims(std::initializer_list<Prims> parts) {
    for (const Prims &p : parts) v.insert(v.end(), p.v.begin(), p.v.end());
  }
};
Glyph make(const Prims &p, Color c, int style = 0) {
  // The cast is needed because the Glyph constructor takes a non-const array; it just reads the
  // pointers and copies them into its own vector.
  return Glyph((int)p.v.size(), const_cast<GraphicPrimitive **>(p.v.data()), c, style);
}

const Prims p_cross2{L(-1, 0, 1, 0), L(0, -1, 0, 1)};
// Picks the horizontal stroke by position, so p_cross2 must be defined first and keep that stroke
// at index 0; single_line is built from it.
GraphicPrimitive *const p_hline = p_cross2.v[0];
GraphicPrimitive *const p_01x = L(0, 0, 1, 0);
// A short piece centred on x = 0.5, the middle of the unit line p_01x.
GraphicPrimitive *const p_01xmid = L(0.4f, 0, 0.6f, 0);
GraphicPrimitive *const p_01y = L(0, 0, 0, 1);
GraphicPrimitive *const p_circle1 = keep(new Circle(0, 0, 1));
// Looks like p_circle1 at first, but it is drawn through gfx_ellipse and stretches with both
// scales of the transform, while a Circle stays round.
GraphicPrimitive *const p_ellipse1 = keep(new Ellipse(0, 0, 1, 1, 0));
// The arms start 0.2 from the centre, leaving a gap that keeps the exact spot visible.
const Prims p_cross4{L(-0.2f, 0, -1, 0), L(0.2f, 0, 1, 0), L(0, -0.2f, 0, -1), L(0, 0.2f, 0, 1)};
const Prims p_circle_cross{p_cross4, Prims{keep(new Circle(0, 0, 0.5f))}};
// The diagonal arms run from 0.3 to 0.7 on each axis, about 0.42 to 0.99 from the centre, so their
// tips lie close to the circle of the straight arms' 0.9.
const Prims p_star8{L(-0.9f, 0, -0.2f, 0),      L(0.2f, 0, 0.9f, 0),         L(0, -0.9f, 0, -0.2f),
                    L(0, 0.2f, 0, 0.9f),        L(0.3f, 0.3f, 0.7f, 0.7f),   L(-0.3f, -0.3f, -0.7f, -0.7f),
                    L(-0.3f, 0.3f, -0.7f, 0.7f), L(0.3f, -0.3f, 0.7f, -0.7f)};
const Prims p_v_double_arrow{L(0, 1, 0, -1), L(0, 1, 0.2f, 0.5f), L(0, 1, -0.2f, 0.5f),
                             L(0, -1, -0.2f, -0.5f), L(0, -1, 0.2f, -0.5f)};
// Differs from p_v_double_arrow in its heads: these barbs go 0.25 both across and down, at 45
// degrees, where the other's are 0.2 across and 0.5 down.
const Prims p_double_arrow{L(0, 1, 0.25f, 0.75f), L(0, 1, -0.25f, 0.75f), L(0, -1, 0, 1),
                           L(0, -1, 0.25f, -0.75f), L(0, -1, -0.25f, -0.75f)};
// The bend is made of three straight pieces: a vertical middle from -0.5 to 0.5 and an end on each
// side leaning to x = -0.25, where the barbs attach.
const Prims p_curved_double_arrow{L(0, -0.5f, 0, 0.5f),       L(0, 0.5f, -0.25f, 1),
                                  L(-0.25f, 1, -0.3f, 0.68f), L(-0.25f, 1, 0.1f, 0.75f),
                                  L(0, -0.5f, -0.25f, -1),    L(-0.25f, -1, -0.3f, -0.68f),
                                  L(-0.25f, -1, 0.1f, -0.75f)};
const Prims p_v_curved_double_arrow{L(0, 0, -0.2f, 1),          L(0, 0, -0.2f, -1),
                                    L(-0.2f, 1, 0, 0.5f),       L(-0.2f, 1, -0.4f, 0.5f),
                                    L(-0.2f, -1, -0.4f, -0.5f), L(-0.2f, -1, 0, -0.5f)};
// Four separate edges, each starting where the previous one ended, form the closed outline of a
// square with side 2.
const Prims p_box{L(-1, -1, -1, 1), L(-1, 1, 1, 1), L(1, 1, 1, -1), L(1, -1, -1, -1)};
// Two edges meet at the origin; four segments then bend across the corner from (-0.91, 0.23) to
// (0.23, -0.91), with two barbs at either end. The drawing is symmetric under swapping x and y, so
// an edit on one half needs its mirror on the other.
const Prims p_fancy_corner{L(-1, 0, 0, 0),
                           L(0, 0, 0, -1),
                           L(-0.91f, 0.23f, -0.5f, 0),
                           L(-0.5f, 0, -0.22f, -0.22f),
                           L(-0.22f, -0.22f, 0, -0.5f),
                           L(0, -0.5f, 0.23f, -0.91f),
                           L(-0.91f, 0.23f, -0.72f, 0.2f),
                           L(-0.91f, 0.23f, -0.8f, 0.09f),
                           L(0.23f, -0.91f, 0.2f, -0.72f),
                           L(0.23f, -0.91f, 0.09f, -0.8f)};
const Prims p_X{L(-1, -1, 1, 1), L(-1, 1, 1, -1)};
// The line scales with the glyph, while the dots keep an output radius of 2 at any scale.
const Prims p_line_with_dots{L(-1, 0, 1, 0), keep(new Dot(-1, 0, 2)), keep(new Dot(1, 0, 2))};
// Reuses the two unit lines already registered instead of making new ones, so altering either
// primitive would also alter the line_01x and line_01y glyphs.
const Prims p_corner_lb{p_01x, p_01y};
}  // namespace

// Variants of a shape share its primitives and differ in the colour copied into each glyph. These
// are built during start-up in the order written, after the lists above; initialisers in other
// source files cannot rely on them being ready.
Glyph simple_cross = make(p_cross2, Color::default_color);
Glyph simple_cross_dash = make(p_cross2, Color::default_color, 1);
Glyph simple_cross_dash_green = make(p_cross2, Color::green, 1);
Glyph single_line = make({p_hline}, Color::default_color);
Glyph line_01x = make({p_01x}, Color::default_color);
Glyph line_01xmid = make({p_01xmid}, Color::crop);
Glyph line_01xmid_orange = make({p_01xmid}, Color::default_color);
Glyph line_01y = make({p_01y}, Color::default_color);
Glyph line_01x_green = make({p_01x}, Color::green);
Glyph line_01y_green = make({p_01y}, Color::green);
Glyph line_01x_crop = make({p_01x}, Color::crop);
Glyph single_circle = make({p_circle1}, Color::default_color);
Glyph single_circle_green = make({p_circle1}, Color::green);
Glyph single_ellipse = make({p_ellipse1}, Color::default_color);
Glyph ellipse_white = make({p_ellipse1}, Color::white);
Glyph ellipse_white_dash = make({p_ellipse1}, Color::white, 1);
Glyph ellipse_red = make({p_ellipse1}, Color::red);
Glyph ellipse_green = make({p_ellipse1}, Color::green);
Glyph ellipse_blue = make({p_ellipse1}, Color::blue);
Glyph circle_cross = make(p_circle_cross, Color::default_color);
Glyph circle_cross_crop = make(p_circle_cross, Color::crop);
Glyph cross = make(p_cross4, Color::default_color);
Glyph star8 = make(p_star8, Color::default_color);
Glyph v_double_arrow = make(p_v_double_arrow, Color::default_color);
Glyph v_double_arrow_green = make(p_v_double_arrow, Color::green);
Glyph v_double_arrow_white = make(p_v_double_arrow, Color::white);
Glyph double_arrow = make(p_double_arrow, Color::default_color);
Glyph curved_double_arrow = make(p_curved_double_arrow, Color::default_color);
Glyph v_curved_double_arrow = make(p_v_curved_double_arrow, Color::default_color);
Glyph box = make(p_box, Color::default_color);
Glyph fancy_corner = make(p_fancy_corner, Color::default_color);
Glyph fancy_corner_green = make(p_fancy_corner, Color::green);
Glyph X = make(p_X, Color::default_color);
Glyph line_with_dots = make(p_line_with_dots, Color::default_color);
Glyph corner_lb = make(p_corner_lb, Color::default_color);
Glyph corner_lb_crop = make(p_corner_lb, Color::crop);

// The entries are addresses, so the table itself does not depend on the glyphs having been built.
// The bound is fixed: an extra entry fails to compile, but a missing one would leave a null name
// and glyph at the end.
const GlyphEntry glyph_library[36] = {
    {"simple_cross", &simple_cross},
    {"simple_cross_dash", &simple_cross_dash},
    {"simple_cross_dash_green", &simple_cross_dash_green},
    {"single_line", &single_line},
    {"line_01x", &line_01x},
    {"line_01xmid", &line_01xmid},
    {"line_01xmid_orange", &line_01xmid_orange},
    {"line_01y", &line_01y},
    {"line_01x_green", &line_01x_green},
    {"line_01y_green", &line_01y_green},
    {"line_01x_crop", &line_01x_crop},
    {"single_circle", &single_circle},
    {"single_circle_green", &single_circle_green},
    {"single_ellipse", &single_ellipse},
    {"ellipse_white", &ellipse_white},
    {"ellipse_white_dash", &ellipse_white_dash},
    {"ellipse_red", &ellipse_red},
    {"ellipse_green", &ellipse_green},
    {"ellipse_blue", &ellipse_blue},
    {"circle_cross", &circle_cross},
    {"circle_cross_crop", &circle_cross_crop},
    {"cross", &cross},
    {"star8", &star8},
    {"v_double_arrow", &v_double_arrow},
    {"v_double_arrow_green", &v_double_arrow_green},
    {"v_double_arrow_white", &v_double_arrow_white},
    {"double_arrow", &double_arrow},
    {"curved_double_arrow", &curved_double_arrow},
    {"v_curved_double_arrow", &v_curved_double_arrow},
    {"box", &box},
    {"fancy_corner", &fancy_corner},
    {"fancy_corner_green", &fancy_corner_green},
    {"X", &X},
    {"line_with_dots", &line_with_dots},
    {"corner_lb", &corner_lb},
    {"corner_lb_crop", &corner_lb_crop},
};

}  // namespace widgets
