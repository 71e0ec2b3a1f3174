// Glyphs: small drawings made of primitives (lines, circles, ellipses, dots)
// in their own unit-sized coordinates, placed by a mat2 transform. The glyph
// library is a fixed set of 36 named glyphs built at load, with the eight
// named colours and the drawing state GS shared by a widget and its glyphs.
//
// Principles shared by these classes:
// - A primitive's box and hit test are in its glyph's own coordinates; its
//   drawing goes through the drawing layer (gfx.h) under the glyph's
//   transform.
// - Library primitives live for the whole process and are shared by every
//   copy of a glyph; a glyph never owns or frees its primitives.
// - User-interface thread only.
#pragma once

#include <vector>

#include "widgets/xform.h"

namespace widgets {

struct Color {
  float r, g, b;  // each 0 to 1
  static const Color default_color, crop, red, green, yellow, blue, black, white;
};

// A box: corner (x, y), width w and height h.
struct BBox {
  float x, y, w, h;
};

class GraphicPrimitive {
 public:
  virtual ~GraphicPrimitive() = default;
  virtual BBox bbox() const { return BBox{0, 0, 0, 0}; }
  // True when (x, y) lies within tolerance t of the primitive.
  virtual bool hit_p(float x, float y, float t) const = 0;
  virtual void draw() const = 0;
};

class Ellipse : public GraphicPrimitive {
 public:
  Ellipse(float cx, float cy, float rx, float ry, float angle)
      : cx(cx), cy(cy), rx(rx), ry(ry), angle(angle) {}
  BBox bbox() const override;
  bool hit_p(float x, float y, float t) const override;
  void draw() const override;
  float cx, cy, rx, ry, angle;  // centre, radii, rotation in degrees
};

class Circle : public GraphicPrimitive {
 public:
  Circle(float cx, float cy, float radius) : cx(cx), cy(cy), radius(radius) {}
  BBox bbox() const override;
  bool hit_p(float x, float y, float t) const override;
  void draw() const override;
  float cx, cy, radius;
};

class Dot : public GraphicPrimitive {
 public:
  Dot(float x, float y, float size) : x(x), y(y), size(size) {}
  BBox bbox() const override;
  bool hit_p(float x, float y, float t) const override;
  void draw() const override;
  float x, y, size;  // position; radius in output units
};

class Line : public GraphicPrimitive {
 public:
  Line(float x0, float y0, float x1, float y1) : x0(x0), y0(y0), x1(x1), y1(y1) {}
  BBox bbox() const override;
  bool hit_p(float x, float y, float t) const override;
  void draw() const override;
  float x0, y0, x1, y1;
};

// The box that covers both.
BBox bbox_union(const BBox &a, const BBox &b);

class Glyph {
 public:
  Glyph(int n, GraphicPrimitive **prims, Color colour, int style);
  Glyph(GraphicPrimitive *prim, Color colour, int style);
  // Copies the box, the primitive pointers, the style and the colour; the
  // copy's transform is the identity until its widget sets it.
  Glyph(const Glyph &o);
  Glyph &operator=(const Glyph &) = delete;
  // True when the point, in the parent's coordinates, lies within a slop of
  // 6 parent units (times sqrt 2) of a primitive.
  bool hit_p(float x, float y) const;
  // Draws the primitives under the transform, in the colour and width that
  // GS asks for; a pressed glyph gets red dashes over it.
  void draw() const;

  BBox box;                                   // union of the primitives' boxes and the origin
  std::vector<GraphicPrimitive *> primitives; // shared, not owned
  mat2 transform;                             // glyph to parent coordinates
  int style;                                  // 1 for the _dash glyphs; not used in drawing
  Color color;
};

// The drawing state of the region being drawn.
struct GraphicsState {
  bool hilight = false;     // the region is hilighted: drawn yellow
  float line_width = 1.0f;  // 2 for the pressed region
};
extern GraphicsState GS;

// The glyph library.
extern Glyph simple_cross, simple_cross_dash, simple_cross_dash_green, single_line, line_01x,
    line_01xmid, line_01xmid_orange, line_01y, line_01x_green, line_01y_green, line_01x_crop,
    single_circle, single_circle_green, single_ellipse, ellipse_white, ellipse_white_dash,
    ellipse_red, ellipse_green, ellipse_blue, circle_cross, circle_cross_crop, cross, star8,
    v_double_arrow, v_double_arrow_green, v_double_arrow_white, double_arrow, curved_double_arrow,
    v_curved_double_arrow, box, fancy_corner, fancy_corner_green, X, line_with_dots, corner_lb,
    corner_lb_crop;

// The 36 library glyphs in the order they are built, with their names.
struct GlyphEntry {
  const char *name;
  Glyph *glyph;
};
extern const GlyphEntry glyph_library[36];

}  // namespace widgets
