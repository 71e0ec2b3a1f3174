// The widget base class, the part-name tables, the frame quantities and the
// geometry helpers the widget classes share (see widget.h).
#include "widgets/widget.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/globals.h"
#include "language/screen.h"
#include "runtime/errors.h"
#include "runtime/luts.h"
#include "widgets/gfx.h"

namespace widgets {

// The genotype that widgets being created bind their parts in (requests.cpp).
extern genotype *widget_binding_genotype;

// Null already separates groups, so the end needs another value: an all-ones address that is only
// compared, never read as a string.
const char *const PART_NAMES_END = reinterpret_cast<const char *>(~(uintptr_t)0);

// Groups separated by null entries; the first name of a group is canonical.
#define E PART_NAMES_END
const char *const CenterWidget_part_names[] = {"center", nullptr, "offset", nullptr, "negate", nullptr, E};
// Holds canonical names only and ends with a plain null, so it can be walked without the sentinel.
// Binding does not consult it.
const char *const CenterWidget_parts_set[] = {"center", "offset", "negate", nullptr};
// Aliases share a key: a request for "rotate" is stored under "angle", and one for "rel_x" under
// "rel_width".
const char *const EllipseWidget_part_names[] = {
    "width", nullptr, "angle", "rotate", nullptr, "rel_xy", nullptr, "rel_width", "rel_x", nullptr,
    "rel_height", "rel_y", nullptr, "offset", nullptr, "edge_width", nullptr, "center", nullptr, E};
const char *const EllipseWidget_parts_set[] = {"width", "angle", "rel_xy", "rel_width", "rel_height",
                                               "offset", "edge_width", "center", nullptr};
const char *const AngleWidget_part_names[] = {"angle", "rotate", nullptr, "center", nullptr,
                                              "stretch", nullptr, E};
const char *const AngleWidget_parts_set[] = {"angle", "center", "stretch", nullptr};
const char *const CenterRadiusWidget_part_names[] = {"center", nullptr, "radius", nullptr, E};
const char *const CenterRadiusWidget_parts_set[] = {"center", "radius", nullptr};
const char *const GlintWidget_part_names[] = {
    "size", nullptr, "size_x", nullptr, "size_y", nullptr, "size_xy", nullptr, "size_diag1", nullptr,
    "size_diag2", nullptr, "size_red", nullptr, "size_green", nullptr, "size_blue", nullptr,
    "size_alpha", nullptr, "center", nullptr, E};
const char *const GlintWidget_parts_set[] = {"size", "size_x", "size_y", "size_xy", "size_diag1",
                                             "size_diag2", "size_red", "size_green", "size_blue",
                                             "size_alpha", "center", nullptr};
// The "*" entry accepts whatever part name a request carries, even an empty one. "radius" must
// stay in front of it, because the first name of the group becomes the key.
const char *const RadiusWidget_part_names[] = {"radius", "*", nullptr, E};
const char *const RadiusWidget_parts_set[] = {"radius", nullptr};
const char *const RectCSzWidget_part_names[] = {"center", nullptr, "negate", nullptr, "offset", nullptr,
                                                "size", nullptr, "angle", nullptr, "scale", nullptr,
                                                "scale_rel", nullptr, E};
const char *const RectCSzWidget_parts_set[] = {"center", "negate", "offset", "size",
                                               "angle", "scale", "scale_rel", nullptr};
const char *const RectWidget_part_names[] = {"z_dist", nullptr, "rotate", nullptr, "shift", nullptr,
                                             "center", nullptr, E};
const char *const RectWidget_parts_set[] = {"z_dist", "rotate", "shift", "center", nullptr};
const char *const RectshiftWidget_part_names[] = {"z_dist", nullptr, "rotate", nullptr, "shift",
                                                  nullptr, "center", nullptr, E};
const char *const RectshiftWidget_parts_set[] = {"z_dist", "rotate", "shift", "center", nullptr};
const char *const SimpleRectWidget_part_names[] = {"left_bottom", nullptr, "right_top", nullptr,
                                                   "left", nullptr, "bottom", nullptr, "right",
                                                   nullptr, "top", nullptr, E};
const char *const SimpleRectWidget_parts_set[] = {"left_bottom", "right_top", "left", "bottom",
                                                  "right", "top", nullptr};
const char *const TimesliceWidget_part_names[] = {"angle", nullptr, "slice_width", nullptr,
                                                  "offset", nullptr, E};
const char *const TimesliceWidget_parts_set[] = {"angle", "slice_width", "offset", nullptr};
// All spellings of the first group fill one key, so if two requests use different ones, the later
// request replaces the earlier.
const char *const WipeWidget_part_names[] = {
    "wipe_amount", "wipe%", "wipe_amt", "mix_percent", "wipe_percent", nullptr, "grad_add", nullptr,
    "edge_softness", nullptr, "border_width", nullptr, "grad_angle", nullptr, "autotrans_p",
    "auto_trans", nullptr, E};
const char *const WipeWidget_parts_set[] = {"wipe_amount", "grad_add", "edge_softness", "border_width",
                                            "grad_angle", "autotrans_p", nullptr};
#undef E

// --- Frame quantities --------------------------------------------------------

float frame_W() { return (float)(render_info->full_x1 - render_info->full_x0 + 1); }
// The box corners are inclusive, hence the + 1: rows 0 to 485 make a height of 486.
float frame_H() { return (float)(render_info->full_y1 - render_info->full_y0 + 1); }
FPoint frame_M() { return FPoint{0.5f * frame_W(), 0.5f * frame_H()}; }
float frame_k() {
  return (float)(render_info->x_pixel_scale / ((double)y_scale * render_info->y_pixel_scale));
}
// Computed from the scales in double rather than as 1 / frame_k(), which has already been rounded
// to float. With y_scale 2 and equal pixel scales, k is 0.5 and this is 2.
double frame_inv_k() {
  return (double)y_scale * render_info->y_pixel_scale / render_info->x_pixel_scale;
}

// The result lies between -180 and 180, so it jumps by a full turn where the pointer crosses the
// negative x axis: (-1, 0) gives 180, a point just below it nearly -180.
float pointer_angle(float dx, float dy) {
  float a = (float)std::atan2((double)dy, (double)dx);
  return (float)((double)a * 57.29577951307855);
}

// --- Widget -------------------------------------------------------------------

Widget::Widget(const char *name, Param *enable) : name_(name ? name : ""), enable_(enable) {
  if (enable_) param_add_ref(enable_);
}

// The parts map holds plain pointers on which no reference was taken, so clearing it releases no
// parameter. Only the enable parameter has a reference to give back.
Widget::~Widget() {
  parts.clear();
  regions.clear();
  if (enable_) param_free(enable_);
}

void Widget::startDrag(WidgetRegion const &, float, float) {}
void Widget::endDrag(WidgetRegion const &, float, float) {}

// Looks up each request's part name in the table and stores the parameter under the first name of
// the matching group. Requests without a parameter name are passed over silently, unknown part
// names are reported, and the remaining requests are still bound.
void Widget::construct_basic_widget(int n, ParamWidgetData **reqs, const char *type_name,
                                    const char *const *part_names, const char *const *) {
  for (int i = 0; i < n; i++) {
    ParamWidgetData *w = reqs[i];
    if (!w || !w->param_name) continue;
    const char *part_name = w->part_name ? w->part_name : "";
    const char *canonical = nullptr;
    const char *group_first = nullptr;
    for (const char *const *e = part_names; *e != PART_NAMES_END; e++) {
      if (!*e) {
        group_first = nullptr;
        continue;
      }
      // The first name after a separator is remembered until the next null, so a match on a later
      // alias still yields the canonical name.
      if (!group_first) group_first = *e;
      if (std::strcmp(*e, "*") == 0 || std::strcmp(*e, part_name) == 0) {
        canonical = group_first;
        break;
      }
    }
    if (!canonical) {
      Q_error(8, "Bad part name %s for %s widget %s", part_name, type_name ? type_name : "(null)",
              name_.c_str());
      continue;
    }
    // The genotype set for widget creation takes precedence over the current effect's; with
    // neither, the part is stored as null.
    genotype *g = widget_binding_genotype ? widget_binding_genotype
                  : current_globals           ? current_globals->effect_genotype
                                              : nullptr;
    parts[canonical] = g ? get_param_by_name(g, w->param_name) : nullptr;
  }
}

// Null means either that no request named the part or that its parameter was not found; callers
// need not tell these apart.
Param *Widget::part(const char *canonical) const {
  auto it = parts.find(canonical);
  return it == parts.end() ? nullptr : it->second;
}

bool Widget::isEnabled() { return !enable_ || param_get_value(enable_, 0) != 0; }

void Widget::draw() {
  if (!isEnabled()) return;
  getValuesFromParams();
  if (!setGlyphTransforms()) return;
  // Draws from the last region to the first, so region 0 ends on top, in agreement with hit(),
  // which tries region 0 first. Testing before decrementing keeps the unsigned index from
  // wrapping, also for an empty list.
  for (size_t i = regions.size(); i-- > 0;) {
    WidgetRegion &r = regions[i];
    if (!r.placed) continue;
    GS.hilight = r.index == hilighted;
    GS.line_width = r.index == pressed ? 2.0f : 1.0f;
    for (counted_ptr<Glyph> &g : r.glyphs) g->draw();
  }
  // Restores the default state so that the hilight and line width of the last region do not carry
  // over to whatever is drawn next.
  GS = GraphicsState();
}

// The lowest-numbered region under the point wins, so region order is also grab priority. The
// returned pointer points into the regions vector and becomes invalid when addGlyphToRegion makes
// the list grow.
WidgetRegion *Widget::hit(float x, float y) {
  if (!isEnabled()) return nullptr;
  getValuesFromParams();
  if (!setGlyphTransforms()) return nullptr;
  for (WidgetRegion &r : regions) {
    if (!r.placed) continue;
    for (counted_ptr<Glyph> &g : r.glyphs)
      if (g->hit_p(x, y)) {
        r.hit_glyph = g.get();
        return &r;
      }
  }
  return nullptr;
}

// The region gets its own copy, so placing it leaves the library glyph's transform alone. Starting
// with n = 2 on an empty list also creates regions 0 and 1, which keep index 0 and no glyphs until
// they are filled themselves.
void Widget::addGlyphToRegion(Glyph *g, unsigned n) {
  if (regions.size() < n + 1) regions.resize(n + 1);
  regions[n].index = (int)n;
  regions[n].glyphs.push_back(counted_ptr<Glyph>(new Glyph(*g)));
}

// Measures from the line through c along the transformed x axis (horizontal) or y axis. Only the
// direction goes through the matrix, hence no translation, and it is normalised so that the
// matrix's scale does not affect the distance. The result is signed.
float Widget::perp_dist_from_center(float x, float y, const mat2 *m, FPoint c, bool horizontal) {
  FLine l{c.x, c.y, 0, 0};
  xform_xform_no_translate2(m, horizontal ? 1.0f : 0.0f, horizontal ? 0.0f : 1.0f, &l.dx, &l.dy);
  line_norm2(&l);
  return dist_from_point_to_line(x, y, &l);
}

float Widget::value(Param *p, int i) { return param_get_value(p, i); }

float Widget::position(Param *p, int i) {
  return param_xform_param_to_screen(p, i, param_get_value(p, i));
}

// A null parameter is ignored, so drag code can write unbound parts without checking. The changed
// flag is only ever raised here; a refused write does not cancel an earlier accepted one.
void Widget::write(Param *p, int i, float v) {
  if (!p || !std::isfinite(v)) return;
  if (param_set_value(p, i, v, 21)) changed = true;
}

// Checks the screen value before converting it; write() then checks the converted value as well.
void Widget::write_position(Param *p, int i, float v) {
  if (!p || !std::isfinite(v)) return;
  write(p, i, param_xform_screen_to_param(p, i, v));
}

Glyph *Widget::glyph(unsigned r, unsigned g) {
  if (r >= regions.size() || g >= regions[r].glyphs.size()) return nullptr;
  return regions[r].glyphs[g].get();
}

// Does nothing when the glyph does not exist, so callers may place handles unconditionally.
void Widget::place(unsigned r, unsigned g, const mat2 &m) {
  if (Glyph *gl = glyph(r, g)) gl->transform = m;
}

// --- Shared geometry -------------------------------------------------------------

void fit_in_xrange(mat2 *m, float a, float b, float c, float d) {
  // With a = 100, b = 300, c = 50 and d = 10, the origin goes to (110, 50) and the scale is 180,
  // so a unit-wide glyph spans x from 110 to 290.
  xform_identity2(m);
  xform_translate2(m, a + d, c);
  // When the margins exceed the range, the glyph shrinks to a point; a negative scale would mirror
  // it.
  float s = b - a - 2 * d;
  xform_scale_unif2(m, s > 0 ? s : 0);
}

// Here a is the fixed x, and b to c is the range.
void fit_in_yrange(mat2 *m, float a, float b, float c, float d) {
  xform_identity2(m);
  xform_translate2(m, a, b + d);
  float s = c - b - 2 * d;
  xform_scale_unif2(m, s > 0 ? s : 0);
}

float y_scale_angle(float degrees, int flag) { return angle_after_x_scale(flag, degrees, y_scale); }

}  // namespace widgets

float angle_after_x_scale(int flag, float degrees, float ys) {
  float s = flag ? -1.0f : 1.0f;
  float th = degrees * 0.017453292f;
  float c = fast_cosf(th), n = fast_sinf(th);
  // In the second and fourth quadrants, the same change of x turns the direction the opposite way.
  if ((c > 0 && n < 0) || (c < 0 && n > 0)) s = -s;
  float k = flag ? ys : 1.0f / ys;
  // Law of cosines: A and B are the squared lengths of the two vectors, and c * (k - 1) is the
  // distance between their tips.
  float A = (k * c) * (k * c) + n * n, B = c * c + n * n;
  float g = (A + B - c * (k - 1) * (k - 1) * c) / (2 * std::sqrt(A * B));
  // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN.
  if (g > 1) g = 1;
  if (g < -1) g = -1;
  return degrees + s * std::acos(g) * 57.29578f;
}
