// The twelve widget classes. Each constructor takes (type name, widget name,
// enable parameter, part count, parts), binds its parts through its
// part-name table and chooses its glyphs by the type name; a type name the
// class does not know is reported at level 8 and leaves the widget without
// glyphs (its setGlyphTransforms then answers false).
//
// The frame quantities W, H, M and k are read from the current render at each
// use (widget.h). Divisions that a drag or a write could make by zero skip
// that step and keep the values finite.
#pragma once

#include "widgets/widget.h"

namespace widgets {

// A draggable point, displaced by an offset (never created by the creation
// code; it stands in the creation table's center row).
class CenterWidget : public Widget {
 public:
  CenterWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint point{0, 0};   // displayed position: the centre moved by the offset
  FPoint offset{0, 0};  // overlay units
  bool negate = false;  // the offset is subtracted
  FPoint grab{0, 0};    // pointer - point at the press
  FPoint centre{0, 0};  // the undisplaced centre, as read or as last written
};

// A circle around the frame middle whose radius is dragged.
class RadiusWidget : public Widget {
 public:
  RadiusWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  float radius = 0;        // overlay units
  float radius_scale = 1;  // 1, 0.5, 0.25 or 0.125 by type
  float grab = 0;          // distance - radius at the press
};

// A draggable centre with a circle whose radius is dragged.
class CenterRadiusWidget : public Widget {
 public:
  CenterRadiusWidget(const char *type, const char *name, Param *enable, int n,
                     ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint centre{0, 0};
  float radius = 0;
  bool relative = false;  // the centre is measured from the frame middle
  FPoint centre_grab{0, 0};
  float radius_grab = 0;
};

// A dial line from a centre whose angle is dragged.
class AngleWidget : public Widget {
 public:
  AngleWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint centre{0, 0};
  float angle = 0;  // degrees, accumulated, never folded
  float sx = 1, sy = 1;  // stretch
  float angle_offset = 0;  // 0, -90 or +90 by type
  float grab_angle = 0;
 private:
  float pointer_phi(float x, float y) const;
};

// An ellipse of a size, proportions and rotation around a centre, with arrow
// handles for its relative width (region 1) and height (region 0).
class EllipseWidget : public Widget {
 public:
  EllipseWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  float drawn_radius = 0;  // shown and dragged
  float outer_radius = 0;  // from the width part, before the edge width
  float rel_height = 1, rel_width = 1;
  FPoint centre{0, 0};
  float angle = 0;
  FPoint offset{0, 0};
  bool width_handle = false, height_handle = false;
  bool freq_mode = false;  // the width part is a frequency
  float scale = 1;
  // Drag state.
  float saved_radius = 0, saved_angle = 0, saved_rel_width = 0, grab = 0, saved_q0 = 0;
};

// The size of a glint or glow: size ellipse, colour ellipses, ray lines
// (glint layout) or size arrows (glow layout).
class GlintWidget : public Widget {
 public:
  GlintWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint centre{0, 0};  // offset from the frame middle
  float size = 0;
  float horizontal = 1, vertical = 1;
  float diag1 = 1.414f, diag2 = 1.414f;
  float f[4] = {1, 1, 1, 1};  // red, green, blue, alpha factors (regions 5 to 8)
  bool glow = false, xy_handles = false, alpha_ellipse = false, colour_ellipses = true;
  float size_scale = 1;
  float saved_factor = 0, grab = 0;
 private:
  float *line_member(int region);
  float projection(int region, float l, float m) const;
};

// The line of a wipe transition.
class WipeWidget : public Widget {
 public:
  WipeWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  float wipe_line_coords(float angle, float amount, float extra, FLine *line);
  float compute_wipe_amount_from_xy(float angle, float extra, float x, float y);
  void wipe_amount_and_angle_to_center(float amount, float angle, float extra, FPoint *out);
  float grad_add_to_distance(float g, float a, float b);
  float distance_to_grad_add(float d, float a, float b);
  float xform_dist_p_to_w(float d, float angle) { (void)angle; return d; }
  float angle = 0, distance = 0, amount = 0, edge_softness = 0, border_width = 0;
  bool autotrans = false, with_edge = false;
  float edge_scale = 1;
  float amount_grab = 0, distance_grab = 0, angle_grab = 0;
  FLine wipe_line{0, 0, 0, 0};
};

// A slice of the frame at an angle.
class TimesliceWidget : public Widget {
 public:
  TimesliceWidget(const char *type, const char *name, Param *enable, int n,
                  ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  float xform_dist_p_to_w(float d, float angle);
  float xform_dist_w_to_p(float d, float angle);
  float offset_to_pixels(float o, float width, float angle);
  float offset_to_slices(float pixels, float width, float angle);
  void ts_line_coords(float angle, float offset, FLine *line);
  float compute_offset_from_xy(float angle, float x, float y);
  void offset_and_angle_to_center(float offset, float angle, FPoint *out);
  float grad_add_to_distance(float x);
  float distance_to_grad_add(float x);
  float offset = 0, angle = 0, width = 0;
  float offset_grab = 0, saved_offset = 0, saved_width = 0, width_grab = 0, angle_grab = 0;
  FLine centre_line{0, 0, 0, 0}, work_line{0, 0, 0, 0};
};

// Where an inner rectangle of the frame lands under the inverse of the
// similarity transform built from z_dist, rotate, shift and center.
class RectWidget : public Widget {
 public:
  RectWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  static void screen_to_norm(mat2 *m);
  static void norm_to_screen(mat2 *m);
  static void blur_fwd_xform(mat2 *m, FPoint centre, FPoint shift, float scale, float angle);
  static void blur_inv_xform(mat2 *m, FPoint centre, FPoint shift, float scale, float angle);
  FPoint centre{0, 0};
  FPoint shift{0, 0};  // normalised units
  float rotation = 0;
  float z_dist = 1;
  bool pixel_shift = false;
  float frame_fraction = 1;
  float grab_angle = 0, d0 = 0, start_scale = 0;
  mat2 saved{1, 0, 0, 1, 0, 0};
 protected:
  RectWidget(const char *name, Param *enable);  // for the shift widget
  void write_shift();
};

// A dashed cross under the same transform that drags the shift.
class RectshiftWidget : public RectWidget {
 public:
  RectshiftWidget(const char *type, const char *name, Param *enable, int n,
                  ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint press_shift{0, 0}, press_pointer{0, 0};
};

// An axis-aligned rectangle given by its sides, with nine handles.
class SimpleRectWidget : public Widget {
 public:
  static const float CORNER_OFFSET;
  SimpleRectWidget(const char *type, const char *name, Param *enable, int n,
                   ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  float L = 0, B = 0, R = 0, T = 0;
  bool plain = false;
  FPoint press{0, 0};
  float pL = 0, pB = 0, pR = 0, pT = 0;
};

// A rectangle given by a centre and a size, turned by an angle.
class RectCSzWidget : public Widget {
 public:
  static const float CORNER_OFFSET;
  RectCSzWidget(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts);
  void startDrag(WidgetRegion const &r, float x, float y) override;
  void drag(WidgetRegion const &r, float x, float y) override;
  void getValuesFromParams() override;
  void _setValuesIntoParams() override;
  bool setGlyphTransforms() override;
  FPoint centre{0, 0};  // displayed centre, overlay coordinates
  float sx = 0, sy = 0;
  float angle = 0;
  FPoint offset{0, 0};
  bool negate = false, centre_handle = true, shift_scale = false;
  FPoint press{0, 0}, press_centre{0, 0};
  float press_sx = 0, press_sy = 0;
  int last_region = 0;
  FPoint centre0{0, 0};  // the undisplaced centre (percentages for rect_shift_scale)
};

}  // namespace widgets
