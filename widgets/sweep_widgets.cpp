// The wipe and time-slice widgets: a straight edge sweeping across the
// frame at an angle.
#include <cmath>
#include <cstring>

#include "evaluator/render_context.h"
#include "runtime/errors.h"
#include "widgets/widget_classes.h"

namespace widgets {

namespace {
// A null first argument compares unequal, so a widget made with a null type falls through to its
// constructor's error report instead of reaching strcmp.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
float sdist(float x, float y, const FLine &l) { return dist_from_point_to_line(x, y, &l); }
// Keeps the frame_W() quotients from dividing by zero: inputs below 0.0001, negative ones
// included, become 0.0004, which is 4 * 0.0001. guarded_abs tests the magnitude instead, so -2
// gives -8 there but 0.0004 here.
float guarded(float v) { return v >= 0.0001f ? 4 * v : 0.0004f; }
float guarded_abs(float v) { return std::fabs(v) >= 0.0001f ? 4 * v : 0.0004f; }
// The line through M at the angle: direction angle + 90.
FLine line_through_middle(float angle) {
  FPoint M = frame_M();
  FLine l;
  center_theta_to_line_info(M.x, M.y, angle + 90, &l);
  return l;
}
float angle_around_middle(float x, float y) {
  FPoint M = frame_M();
  return pointer_angle(x - M.x, y - M.y);
}
}  // namespace

// --- WipeWidget ---------------------------------------------------------------

WipeWidget::WipeWidget(const char *type, const char *name, Param *enable, int n,
                       ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, WipeWidget_part_names, WipeWidget_parts_set);
  if (is(type, "wipe") || is(type, "wipe_with_edge")) {
    addGlyphToRegion(&circle_cross, 0);
    addGlyphToRegion(&curved_double_arrow, 2);
    addGlyphToRegion(&curved_double_arrow, 2);
    // The order of these two lines matters: startDrag tells the edges apart by comparing the hit
    // glyph with glyph 0 of this region.
    addGlyphToRegion(&single_line, 1);
    addGlyphToRegion(&single_line, 1);
    if (is(type, "wipe_with_edge")) {
      with_edge = true;
      edge_scale = 0.5f;
    }
    return;
  }
  Q_error(8, "Unknown Wipe widget type %s", type ? type : "(null)");
}

// Moves the middle line along its normal (dy, -dx) by o, which runs from -e at amt 0 to e at amt
// 1, and returns the full travel 2 * e. With e = 200, amt 0.75 gives o = 100 and a result of 400.
float WipeWidget::wipe_line_coords(float a, float amt, float extra, FLine *line) {
  FPoint M = frame_M();
  *line = line_through_middle(a);
  float c = line->dx, s = line->dy;
  // The signs of dx and dy pick a corner for which the horizontal and vertical parts of the
  // distance add up instead of cancelling, which makes it a farthest corner. At amt 0 and 1 the
  // line therefore lies extra beyond the frame's corners.
  float fx = s <= 0 ? frame_W() : 0;
  float fy = c >= 0 ? frame_H() : 0;
  float e = std::fabs(sdist(fx, fy, *line)) + extra;
  float o = (2 * amt - 1) * e;
  line->x = M.x + o * s;
  line->y = M.y - o * c;
  return 2 * e;
}

// Measures from the line at amt 0 and divides by the full travel, so extra must be the value the
// line was placed with: 300 pixels along a travel of 400 is 0.75.
float WipeWidget::compute_wipe_amount_from_xy(float a, float extra, float x, float y) {
  FLine l;
  float length = wipe_line_coords(a, 0, extra, &l);
  return sdist(x, y, l) / length;
}

void WipeWidget::wipe_amount_and_angle_to_center(float amt, float a, float extra, FPoint *out) {
  FLine l;
  wipe_line_coords(a, amt, extra, &l);
  *out = FPoint{l.x, l.y};
}

// With a frame width of 720, g = 2 and a larger width of 10, the distance is 10 + 720 / 8 = 100;
// distance_to_grad_add turns that back into 720 / 360 = 2.
float WipeWidget::grad_add_to_distance(float g, float a, float b) {
  return std::fmax(a, b) + frame_W() / guarded(g);
}

float WipeWidget::distance_to_grad_add(float d, float a, float b) {
  return frame_W() / guarded(d - std::fmax(a, b));
}

// Softness and border width are read before grad_add because the distance is built from them. An
// absent parameter leaves its field as it was.
void WipeWidget::getValuesFromParams() {
  float hw = 0.5f * frame_W();
  if (Param *p = part("edge_softness")) edge_softness = value(p, 0) * hw;
  if (Param *p = part("border_width")) border_width = value(p, 0) * hw;
  if (Param *p = part("grad_angle")) angle = value(p, 0);
  if (Param *p = part("wipe_amount")) amount = value(p, 0) * 0.01f;
  if (Param *p = part("grad_add")) {
    float g = value(p, 0);
    distance = with_edge ? g * hw * edge_scale : grad_add_to_distance(g, border_width, edge_softness);
  }
  if (Param *p = part("autotrans_p")) autotrans = value(p, 0) > 0.5f;
  // Has to follow the wipe_amount read, which it overrides.
  if (autotrans) amount = percent_time;
}

void WipeWidget::_setValuesIntoParams() {
  if (Param *p = part("grad_angle")) write(p, 0, angle);
  // Under autotrans the amount is percent_time, so writing it back would overwrite the parameter's
  // own value with the clock.
  if (!autotrans)
    if (Param *p = part("wipe_amount")) write(p, 0, 100 * amount);
  if (Param *p = part("grad_add")) {
    float hw = 0.5f * frame_W();
    write(p, 0, with_edge ? distance / (hw * edge_scale)
                          : distance_to_grad_add(distance, border_width, edge_softness));
  }
}

void WipeWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    float length = wipe_line_coords(angle, 0, distance, &wipe_line);
    amount_grab = sdist(x, y, wipe_line) / length - amount;
  } else if (r.index == 1) {
    FLine l0;
    // Extra is 0 because the distance itself changes during this drag; a reference line placed by
    // it would shift between events.
    wipe_line_coords(angle, 0, 0, &l0);
    float sign = (!r.glyphs.empty() && r.hit_glyph == r.glyphs[0].get()) ? -1.0f : 1.0f;
    distance_grab = sdist(x, y, l0) - sign * distance;
  } else if (r.index == 2) {
    angle_grab = xform_norm_180(angle_around_middle(x, y) - angle);
  }
}

void WipeWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    float length = wipe_line_coords(angle, 0, distance, &wipe_line);
    if (length != 0) amount = sdist(x, y, wipe_line) / length - amount_grab;
  } else if (r.index == 1) {
    wipe_line_coords(angle, 0, 0, &wipe_line);
    // For a press on glyph 0 at s with distance 50, the grab is s + 50; moving to s - 10 gives
    // |-60| = 60. The absolute value keeps the distance positive when the pointer crosses to the
    // other side.
    distance = std::fabs(sdist(x, y, wipe_line) - distance_grab);
  } else if (r.index == 2) {
    // Adds the shortest turn since the last event, so the angle can run past 180 without a jump:
    // from 170 with grab 0, a pointer at -170 gives -340, wrapped to 20, and the angle becomes
    // 190.
    angle = angle + xform_norm_180(angle_around_middle(x, y) - angle - angle_grab);
  }
}

bool WipeWidget::setGlyphTransforms() {
  if (regions.size() < 3) return false;
  // The negated comparison refuses NaN as well as huge distances. A grad_add of 0 ends here
  // without an edge, since 720 / 0.0004 is 1800000.
  if (!(distance <= 1000)) return false;
  float W = frame_W(), H = frame_H(), k = frame_k();
  float a2 = y_scale_angle(angle, 1);
  wipe_line_coords(a2, amount, distance, &wipe_line);
  float px = wipe_line.x, py = wipe_line.y;
  float D = 0.6f * std::sqrt(W * W + H * H);
  place(0, 0, Xf().T(px, py).S(1, k).R(angle).S(25));
  place(1, 0, Xf().T(px, py).S(1, k).R(angle + 90).T(0, distance).S(D));
  place(1, 1, Xf().T(px, py).S(1, k).R(angle + 90).T(0, -distance).S(D));
  place(2, 0, Xf().T(px, py).S(1, k).R(angle + 90).T(100, 0).S(12));
  place(2, 1, Xf().T(px, py).S(1, k).R(angle - 90).T(100, 0).S(12));
  return true;
}

// --- TimesliceWidget ---------------------------------------------------------------

TimesliceWidget::TimesliceWidget(const char *type, const char *name, Param *enable, int n,
                                 ParamWidgetData **p)
    : Widget(name, enable) {
  construct_basic_widget(n, p, type, TimesliceWidget_part_names, TimesliceWidget_parts_set);
  if (is(type, "timeslice")) {
    addGlyphToRegion(&circle_cross, 0);
    addGlyphToRegion(&single_line, 1);
    addGlyphToRegion(&single_line, 1);
    addGlyphToRegion(&curved_double_arrow, 2);
    addGlyphToRegion(&curved_double_arrow, 2);
    return;
  }
  Q_error(8, "Unknown Timeslice widget type %s", type ? type : "(null)");
}

// The length of a vector of length d at angle a once its y part is multiplied by frame_k(). With a
// factor of 2, d stays d at 0 degrees and becomes 2 * d at 90.
float TimesliceWidget::xform_dist_p_to_w(float d, float a) {
  float th = (float)((double)a * 0.017453292519944444);
  float c = cosf(th), s = frame_k() * sinf(th);
  return d * std::sqrt(c * c + s * s);
}

// Undoes xform_dist_p_to_w for the same a: phi is the direction after the y scaling, and dividing
// its sine by k removes that scaling. With k = 2 and a = 90, d is halved.
float TimesliceWidget::xform_dist_w_to_p(float d, float a) {
  float th = (float)((double)a * 0.017453292519944444);
  float k = frame_k();
  float y = k * sinf(th), c = cosf(th);
  if (y == 0) return d;
  if (c == 0) return (float)((double)d * frame_inv_k());
  float phi = std::atan2(y, c);
  float s = sinf(phi) / k, cc = cosf(phi);
  return d * std::sqrt(cc * cc + s * s);
}

float TimesliceWidget::offset_to_pixels(float o, float w, float a) {
  return xform_dist_p_to_w((o + 1) * w, a);
}

// Inverse of offset_to_pixels; w must not be 0. With k = 1 and w = 60, 90 pixels give 1.5 - 1 =
// 0.5.
float TimesliceWidget::offset_to_slices(float pixels, float w, float a) {
  return xform_dist_w_to_p((1 / w) * pixels, a) - 1;
}

void TimesliceWidget::ts_line_coords(float a, float o, FLine *line) {
  *line = line_through_middle(a);
  line->x = line->x + o * line->dy;
  line->y = line->y - o * line->dx;
}

float TimesliceWidget::compute_offset_from_xy(float a, float x, float y) {
  work_line = line_through_middle(a);
  return sdist(x, y, work_line);
}

void TimesliceWidget::offset_and_angle_to_center(float o, float a, FPoint *out) {
  ts_line_coords(a, o, &work_line);
  *out = FPoint{work_line.x, work_line.y};
}

// The formula is its own inverse, so both directions share it: with a width of 720, 2 gives 90 and
// 90 gives 2.
float TimesliceWidget::grad_add_to_distance(float x) { return frame_W() / guarded_abs(x); }
float TimesliceWidget::distance_to_grad_add(float x) { return frame_W() / guarded_abs(x); }

// The order matters: offset needs both the angle and the width. With k = 1 and width 90, an offset
// parameter of 0.25 becomes 0.5 * 90 = 45, and 0.5 puts the slice in the middle.
void TimesliceWidget::getValuesFromParams() {
  if (Param *p = part("angle")) angle = y_scale_angle(value(p, 0), 0);
  if (Param *p = part("slice_width")) width = frame_W() / guarded_abs(value(p, 0)) * 1.5f;
  if (Param *p = part("offset")) offset = xform_dist_p_to_w((1 - 2 * value(p, 0)) * width, angle);
}

void TimesliceWidget::_setValuesIntoParams() {
  if (Param *p = part("angle")) write(p, 0, y_scale_angle(angle, 1));
  // 2.6668 is 4 * 0.6667, undoing the factors 4 and 1.5 of the read: width 90 in a frame of 720
  // gives back about 3.
  if (Param *p = part("slice_width"))
    write(p, 0, frame_W() / (std::fabs(0.6667f * width) >= 0.0001f ? 2.6668f * width : 0.0004f));
  // A slice of width 0 has no offset in slices.
  if (Param *p = part("offset"))
    if (width != 0) write(p, 0, (xform_dist_w_to_p((1 / width) * offset, angle) - 1) * -0.5f);
}

void TimesliceWidget::startDrag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    FLine l0 = line_through_middle(angle);
    offset_grab = sdist(x, y, l0) - offset;
  } else if (r.index == 1) {
    // centre_line has to last until the drag events. It is separate from work_line because
    // setGlyphTransforms overwrites work_line between them.
    ts_line_coords(angle, offset, &centre_line);
    saved_offset = offset;
    saved_width = width;
    float sign = (!r.glyphs.empty() && r.hit_glyph == r.glyphs[0].get()) ? -1.0f : 1.0f;
    ts_line_coords(angle, sign * width + offset, &work_line);
    width_grab = sdist(x, y, work_line);
  } else if (r.index == 2) {
    angle_grab = xform_norm_180(angle_around_middle(x, y) - angle);
  }
}

void TimesliceWidget::drag(WidgetRegion const &r, float x, float y) {
  if (r.index == 0) {
    work_line = line_through_middle(angle);
    offset = sdist(x, y, work_line) - offset_grab;
  } else if (r.index == 1) {
    width = std::fabs(sdist(x, y, centre_line) - width_grab);
  } else if (r.index == 2) {
    angle = angle + xform_norm_180(angle_around_middle(x, y) - angle - angle_grab);
  }
}

bool TimesliceWidget::setGlyphTransforms() {
  if (regions.size() < 3) return false;
  float wd = xform_dist_p_to_w(width, angle);
  if (!(width <= 1000)) return false;
  float W = frame_W(), H = frame_H();
  ts_line_coords(angle, offset, &work_line);
  float px = work_line.x, py = work_line.y;
  float D = std::sqrt(W * W + H * H);
  // No y scaling by frame_k() here, unlike the wipe: the angle was already converted by
  // y_scale_angle when it was read.
  place(0, 0, Xf().T(px, py).R(angle).S(25));
  place(1, 0, Xf().T(px, py).R(angle + 90).T(0, wd).S(0.6f * D));
  place(1, 1, Xf().T(px, py).R(angle + 90).T(0, -wd).S(0.6f * D));
  place(2, 0, Xf().T(px, py).R(angle + 90).T(100, 0).S(12));
  place(2, 1, Xf().T(px, py).R(angle - 90).T(100, 0).S(12));
  return true;
}

}  // namespace widgets
