// The widget base class: one on-screen control bound to a few effect
// parameters. It owns its regions (the separately grabbable handles, each a
// list of glyph copies), binds its named parts to parameters, draws and
// hit-tests the regions, and declares the virtual operations through which
// the dispatcher drives a drag. Also the per-class part-name tables and the
// small geometry several widget classes share.
//
// Principles shared by the widget classes:
// - Coordinates are those of the overlay: the viewer's image space.
// - Drawing and hit testing read the parameters and place the glyphs first
//   (getValuesFromParams, then setGlyphTransforms); a drag step reads, drags
//   and writes (getValuesFromParams, drag, _setValuesIntoParams).
// - A part is bound when the parts map holds a parameter under its canonical
//   name; unbound parts are skipped and the members they would set keep
//   their values.
// - Writes go through param_set_value with the flags 21; the changed flag is
//   set when one is accepted. A value that is not finite is never written.
// - User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "language/param.h"
#include "widgets/glyphs.h"
#include "widgets/xform.h"

namespace widgets {

// A shared, reference-counted pointer: copies share one record of the object
// and a count; the last one deletes both.
template <class T>
class counted_ptr {
 public:
  counted_ptr() = default;
  explicit counted_ptr(T *p) : rec_(p ? new Rec{p, 1} : nullptr) {}
  counted_ptr(const counted_ptr &o) : rec_(o.rec_) {
    if (rec_) rec_->count++;
  }
  counted_ptr &operator=(const counted_ptr &o) {
    if (o.rec_) o.rec_->count++;
    release();
    rec_ = o.rec_;
    return *this;
  }
  ~counted_ptr() { release(); }
  T *get() const { return rec_ ? rec_->object : nullptr; }
  T *operator->() const { return get(); }
  T &operator*() const { return *get(); }
  int use_count() const { return rec_ ? rec_->count : 0; }

 private:
  struct Rec {
    T *object;
    int count;
  };
  void release() {
    if (rec_ && --rec_->count == 0) {
      delete rec_->object;
      delete rec_;
    }
    rec_ = nullptr;
  }
  Rec *rec_ = nullptr;
};

struct WidgetRegion {
  int index = 0;                            // position in the widget's region list
  std::vector<counted_ptr<Glyph>> glyphs;   // copies of library glyphs
  Glyph *hit_glyph = nullptr;               // the glyph the last successful hit test found
  bool placed = true;                       // false: setGlyphTransforms left it unplaced; not drawn or hit
};

// The sentinel that ends a part-name table.
extern const char *const PART_NAMES_END;

class Widget {
 public:
  // Keeps a reference to the enable parameter (dropped by the destructor).
  Widget(const char *name, Param *enable);
  virtual ~Widget();
  Widget(const Widget &) = delete;
  Widget &operator=(const Widget &) = delete;

  virtual void startDrag(WidgetRegion const &region, float x, float y);
  virtual void drag(WidgetRegion const &region, float x, float y) = 0;
  virtual void endDrag(WidgetRegion const &region, float x, float y);
  virtual void getValuesFromParams() = 0;
  virtual void _setValuesIntoParams() = 0;
  // False: nothing to show (neither drawn nor hit).
  virtual bool setGlyphTransforms() = 0;

  // Binds parts from the n requests through the class's part-name table.
  void construct_basic_widget(int n, ParamWidgetData **parts, const char *type_name,
                              const char *const *part_names, const char *const *parts_set);
  void draw();
  WidgetRegion *hit(float x, float y);
  // Adds a copy of a library glyph to region n (the list grows as needed).
  void addGlyphToRegion(Glyph *glyph, unsigned n);
  bool isEnabled();
  static float perp_dist_from_center(float x, float y, const mat2 *m, FPoint centre,
                                     bool horizontal);

  const char *get_name() const { return name_.c_str(); }
  Param *get_enable() const { return enable_; }
  // The parameter bound to a canonical part name, or null.
  Param *part(const char *canonical) const;

  std::string name_;                   // the widget's name (a copy)
  Param *enable_;                      // "Show" parameter, one reference held; may be null
  std::vector<WidgetRegion> regions;   // handles, by index
  std::map<std::string, Param *> parts;  // canonical part name -> parameter
  int hilighted = -1;                  // hilighted region, -1 for none
  int pressed = -1;                    // pressed region, -1 for none
  bool changed = false;                // a write was accepted; the dispatcher clears it

 protected:
  // value(p, i), position(p, i), write(p, i, v) and write_position(p, i, v)
  // of the shared conventions.
  static float value(Param *p, int i);
  static float position(Param *p, int i);
  void write(Param *p, int i, float v);
  void write_position(Param *p, int i, float v);
  // The glyph g of region r, or null when the region has no such glyph.
  Glyph *glyph(unsigned r, unsigned g);
  // Sets glyph g of region r (when it exists) to the transform.
  void place(unsigned r, unsigned g, const mat2 &m);
};

// Frame quantities of the current render: W and H of the full render box,
// the middle M = (W/2, H/2) and the display y factor k.
float frame_W();
float frame_H();
FPoint frame_M();
float frame_k();
// (pixel y scale * y pixel scale) / x pixel scale, in double: 1/k.
double frame_inv_k();
// The pointer angle of (dx, dy) in degrees.
float pointer_angle(float dx, float dy);

// Builders of the T, R, S notation: each returns the identity post-multiplied
// by its steps in order.
struct Xf {
  mat2 m{1, 0, 0, 1, 0, 0};
  Xf &T(float x, float y) { xform_translate2(&m, x, y); return *this; }
  Xf &R(float a) { xform_rotate2(&m, a); return *this; }
  Xf &S(float s) { xform_scale_unif2(&m, s); return *this; }
  Xf &S(float sx, float sy) { xform_scale2(&m, sx, sy); return *this; }
  Xf &M(const mat2 &o) { xform_concat2(&o, &m); return *this; }
  operator const mat2 &() const { return m; }
};

// fit_in_xrange: T(a + d, c) S(max(b - a - 2d, 0)); fit_in_yrange: T(a, b +
// d) S(max(c - b - 2d, 0)).
void fit_in_xrange(mat2 *m, float a, float b, float c, float d);
void fit_in_yrange(mat2 *m, float a, float b, float c, float d);
// The direction of the unit vector at the angle after its x component is
// scaled by the pixel y scale (flag non-zero) or its inverse.
float y_scale_angle(float degrees, int flag);

// The part-name tables and their second lists.
extern const char *const CenterWidget_part_names[], *const CenterWidget_parts_set[];
extern const char *const EllipseWidget_part_names[], *const EllipseWidget_parts_set[];
extern const char *const AngleWidget_part_names[], *const AngleWidget_parts_set[];
extern const char *const CenterRadiusWidget_part_names[], *const CenterRadiusWidget_parts_set[];
extern const char *const GlintWidget_part_names[], *const GlintWidget_parts_set[];
extern const char *const RadiusWidget_part_names[], *const RadiusWidget_parts_set[];
extern const char *const RectCSzWidget_part_names[], *const RectCSzWidget_parts_set[];
extern const char *const RectWidget_part_names[], *const RectWidget_parts_set[];
extern const char *const RectshiftWidget_part_names[], *const RectshiftWidget_parts_set[];
extern const char *const SimpleRectWidget_part_names[], *const SimpleRectWidget_parts_set[];
extern const char *const TimesliceWidget_part_names[], *const TimesliceWidget_parts_set[];
extern const char *const WipeWidget_part_names[], *const WipeWidget_parts_set[];

}  // namespace widgets

float angle_after_x_scale(int flag, float degrees, float y_scale);
