// A render state for the widget tests: a current Globals record whose
// selected genotype holds the test's parameters, and a render geometry of a
// given frame size with square pixels at full scale.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "evaluator/globals.h"
#include "evaluator/render_context.h"
#include "language/tests/param_testutil.h"
#include "runtime/luts.h"
#include "widgets/widgets.h"

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_math_tables();
    globals = init_globals();
    g = std::make_unique<paramtest::TestGenotype>("Widget Test");
    globals->effect_genotype = g->get();
    frame(720, 486);
  }
  void TearDown() override {
    globals->effect_genotype = nullptr;
    g.reset();
    free_globals(globals);
    y_scale = 1;
  }
  // A new, empty genotype for the parameters that follow (parameter names
  // must be unique within one).
  void fresh() {
    requests.clear();
    g = std::make_unique<paramtest::TestGenotype>("Widget Test");
    globals->effect_genotype = g->get();
  }
  // The render's full box w x h, pixel scales 1, pixel aspect 1.
  void frame(int w, int h) {
    *render_info = Q_RenderInfo{};
    render_info->full_x1 = w - 1;
    render_info->full_y1 = h - 1;
    render_info->crop_x1 = w - 1;
    render_info->crop_y1 = h - 1;
    render_info->scaled_full_width = w;
    render_info->scaled_full_height = h;
    render_info->x_pixel_scale = render_info->y_pixel_scale = render_info->pix_scale = 1;
    render_info->downsample = 1;
    y_scale = 1;
  }
  // A float parameter with two values and a wide range, and a request for it.
  Param *param(const char *name, float v0, float v1 = 0, int mode = 0) {
    Param *p = g->add(PARAM_TYPE_FLOAT, name, 2);
    p->min = -1e7f;
    p->max = 1e7f;
    p->values[0] = v0;
    p->values[1] = v1;
    p->mode_flags = (uint8_t)mode;
    return p;
  }
  // A request for part of a widget of type on p; collected for make().
  ParamWidgetData *request(Param *p, const char *type, const char *part) {
    ParamWidgetData *w = paramtest::add_widget(p, type, part, "");
    w->effect_mask = ~(uint64_t)0;
    requests.push_back(w);
    return w;
  }
  // The parameter bound under its own name as the part.
  Param *bound(const char *type, const char *part, float v0, float v1 = 0, int mode = 0) {
    Param *p = param(part, v0, v1, mode);
    request(p, type, part);
    return p;
  }
  template <class C>
  std::unique_ptr<C> make(const char *type, Param *enable = nullptr) {
    auto w = std::make_unique<C>(type, "test", enable, (int)requests.size(), requests.data());
    requests.clear();
    return w;
  }
  // The image of (x, y) under glyph gi of region r.
  static widgets::FPoint at(widgets::Widget &w, unsigned r, unsigned gi, float x = 0, float y = 0) {
    widgets::FPoint p;
    xform_xform2(&w.regions[r].glyphs[gi]->transform, x, y, &p.x, &p.y);
    return p;
  }
  // The length of the glyph's unit x axis.
  static float scale_of(widgets::Widget &w, unsigned r, unsigned gi) {
    const mat2 &m = w.regions[r].glyphs[gi]->transform;
    return std::sqrt(m.a * m.a + m.b * m.b);
  }
  // A drag as the dispatcher does it: press, then steps of read, drag, write.
  static void press(widgets::Widget &w, unsigned r, float x, float y) {
    w.getValuesFromParams();
    w.setGlyphTransforms();
    w.startDrag(w.regions[r], x, y);
  }
  static void drag_to(widgets::Widget &w, unsigned r, float x, float y) {
    w.getValuesFromParams();
    w.drag(w.regions[r], x, y);
    w._setValuesIntoParams();
  }

  Globals *globals = nullptr;
  std::unique_ptr<paramtest::TestGenotype> g;
  std::vector<ParamWidgetData *> requests;
};

// Values for every canonical part name, in the parameter's own units.
inline const std::map<std::string, std::pair<float, float>> kPartValues = {
    {"center", {300, 200}},     {"offset", {360, 243}},       {"negate", {0, 0}},
    {"width", {1, 0}},          {"angle", {30, 0}},       {"rel_xy", {1, 0.5f}},
    {"rel_width", {1, 0}},      {"rel_height", {0.5f, 0}}, {"edge_width", {0.25f, 0}},
    {"stretch", {1, 1}},        {"radius", {0.5f, 0}},    {"size", {0.5f, 100}},
    {"size_x", {1, 0}},         {"size_y", {0.8f, 0}},    {"size_xy", {1, 0.8f}},
    {"size_diag1", {1, 0}},     {"size_diag2", {0.9f, 0}}, {"size_red", {1.1f, 0}},
    {"size_green", {1, 0}},     {"size_blue", {0.9f, 0}}, {"size_alpha", {0.7f, 0}},
    {"z_dist", {1.5f, 0}},      {"rotate", {20, 0}},      {"shift", {0.1f, 0.05f}},
    {"left_bottom", {100, 50}}, {"right_top", {300, 250}}, {"left", {100, 0}},
    {"bottom", {50, 0}},        {"right", {300, 0}},      {"top", {250, 0}},
    {"scale", {0.5f, 0}},       {"scale_rel", {1, 1}},    {"slice_width", {1, 0}},
    {"wipe_amount", {40, 0}},   {"grad_add", {1, 0}},     {"edge_softness", {0, 0}},
    {"border_width", {0, 0}},   {"grad_angle", {30, 0}},  {"autotrans_p", {0, 0}},
};

inline const char *const *parts_set_of(const char *base) {
  static const std::map<std::string, const char *const *> m = {
      {"center", widgets::CenterWidget_parts_set},       {"center_radius", widgets::CenterRadiusWidget_parts_set},
      {"radius", widgets::RadiusWidget_parts_set},       {"wipe", widgets::WipeWidget_parts_set},
      {"rect", widgets::RectWidget_parts_set},           {"rectshift", widgets::RectshiftWidget_parts_set},
      {"ellipse", widgets::EllipseWidget_parts_set},     {"glint", widgets::GlintWidget_parts_set},
      {"angle", widgets::AngleWidget_parts_set},         {"simple_rect", widgets::SimpleRectWidget_parts_set},
      {"rect_c_sz", widgets::RectCSzWidget_parts_set},   {"timeslice", widgets::TimesliceWidget_parts_set}};
  return m.at(base);
}

