// A render state for the widget tests: a current Globals record whose
// selected genotype holds the test's parameters, and a render geometry of a
// given frame size with square pixels at full scale.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
