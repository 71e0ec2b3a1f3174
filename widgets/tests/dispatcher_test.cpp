// The dispatcher: hit testing, hilighting, press, drag, release, the
// combined mouse events, the changed flags, and drawing in a headless
// OpenGL context.
#include "widgets/dispatcher.h"

#include <gtest/gtest.h>

#include "runtime/testing/testing.h"
#include "widgets/tests/gl_fixture.h"
#include "widgets/tests/widget_fixture.h"

using namespace widgets;

namespace {

// A centre-radius widget that counts its drag calls.
class Counting : public CenterRadiusWidget {
 public:
  using CenterRadiusWidget::CenterRadiusWidget;
  // Both overrides count and then forward to the base class, so the widget still behaves like a
  // plain CenterRadiusWidget.
  void startDrag(WidgetRegion const &r, float x, float y) override {
    starts++;
    CenterRadiusWidget::startDrag(r, x, y);
  }
  void drag(WidgetRegion const &r, float x, float y) override {
    drags++;
    CenterRadiusWidget::drag(r, x, y);
  }
  int starts = 0, drags = 0;
};

// Widget 0: a radius circle of 90 around the middle (360, 243); widget 1: a
// cross at (100, 100) with a circle of radius 36 around it.
class Dispatch : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    bound("radius4", "radius", 1);
    // The order of the two add_widget calls fixes the indices: the tests reach this widget as
    // d.widgets[0].
    d.add_widget(make<RadiusWidget>("radius4").release());
    bound("center_radius", "center", 100, 100);
    // A value of 0.1 is a radius of 36 pixels, 0.1 of half the 720 frame width.
    rad = param("rad2", 0.1f);
    request(rad, "center_radius", "radius");
    second = make<Counting>("center_radius").release();
    d.add_widget(second);
  }
  WidgetDispatcher d;
  Counting *second = nullptr;
  Param *rad = nullptr;
};

TEST_F(Dispatch, PressThatMissesClearsEverything) {
  // Leftover hilight and press states are planted by hand, so the -1 results below prove that the
  // missed press reset them.
  d.widgets[0]->hilighted = 0;
  second->pressed = 1;
  EXPECT_EQ(d.dispatch_press_event(600, 50, 0), 0);
  EXPECT_EQ(d.widgets[0]->hilighted, -1);
  EXPECT_EQ(second->pressed, -1);
  EXPECT_EQ(d.current_widget, nullptr);
  EXPECT_EQ(d.dispatch_drag_event(610, 50, 0), 0);
  EXPECT_EQ(second->drags, 0);
  EXPECT_STREQ(d.get_current_widget_name(), "(none)");
}

TEST_F(Dispatch, PressOnSecondWidgetsCircleThenDragAndRelease) {
  // (136, 100) is 36 pixels right of the cross, on the circle, which is region 1.
  EXPECT_EQ(d.dispatch_press_event(136, 100, 0), 1);
  EXPECT_EQ(d.current_widget, second);
  EXPECT_EQ(d.current_region, 1);
  EXPECT_EQ(second->hilighted, 1);
  EXPECT_EQ(second->pressed, 1);
  EXPECT_EQ(second->starts, 1);
  EXPECT_EQ(d.dispatch_move_event(300, 300, 0), 1);  // hovering during a drag
  EXPECT_EQ(d.dispatch_drag_event(172, 100, 0), 0);
  // Repeating the same position must not reach the widget again, hence a single counted drag.
  EXPECT_EQ(d.dispatch_drag_event(172, 100, 0), 0);
  EXPECT_EQ(second->drags, 1);
  // The pointer is now 72 pixels from the centre, and 72 / 360 = 0.2.
  EXPECT_FLOAT_EQ(rad->values[0], 0.2f);
  EXPECT_TRUE(d.haveAnyParamValuesChanged());
  // Asking clears the changed flag, so the second call reports nothing.
  EXPECT_FALSE(d.haveAnyParamValuesChanged());
  EXPECT_EQ(d.dispatch_release_event(172, 100, 0), 0);
  EXPECT_EQ(second->pressed, -1);
  // Release ends the press but leaves the hilight, as the pointer is still on the circle.
  EXPECT_EQ(second->hilighted, 1);
  EXPECT_FALSE(d.pressed);
  EXPECT_STREQ(d.get_current_widget_name(), "test");
}

TEST_F(Dispatch, HoverResults) {
  // (450, 243) is 90 right of the middle, on widget 0's circle. The result stays 3 while hovering
  // there, is 2 for the move that leaves it, and 0 once nothing was hilighted.
  EXPECT_EQ(d.dispatch_move_event(450, 243, 0), 3);
  EXPECT_EQ(d.widgets[0]->hilighted, 0);
  EXPECT_EQ(d.dispatch_move_event(450, 243, 0), 3);
  EXPECT_EQ(d.dispatch_move_event(600, 50, 0), 2);
  EXPECT_EQ(d.widgets[0]->hilighted, -1);
  EXPECT_EQ(d.dispatch_move_event(600, 50, 0), 0);
}

// The last argument is the button state; press, drag and release follow from its change between
// calls. 0x1000 marks a press that hit, 0x2000 a drag and 0x3000 a release, while a press over
// nothing yields the bare 0x8000.
TEST_F(Dispatch, MouseEventCodes) {
  EXPECT_EQ(d.dispatch_mouse_event(600, 50, 1), 0x8000);  // down over nothing
  EXPECT_EQ(d.dispatch_mouse_event(600, 50, 0), 0x8000 | 0x3000);
  EXPECT_EQ(d.dispatch_mouse_event(136, 100, 1), 0x8000 | 0x1000 | 1);
  EXPECT_EQ(d.dispatch_mouse_event(150, 100, 1), 0x8000 | 0x2000);
  EXPECT_EQ(d.dispatch_mouse_event(150, 100, 0), 0x8000 | 0x3000);
  EXPECT_EQ(second->starts, 1);
}

TEST_F(Dispatch, DisabledDispatcherIgnoresEvents) {
  disable_dispatcher(&d);
  EXPECT_EQ(d.dispatch_press_event(136, 100, 0), 0);
  EXPECT_EQ(d.dispatch_move_event(136, 100, 0), 0);
  // Even 0x8000 is absent while disabled, which tells this case from a press over nothing.
  EXPECT_EQ(d.dispatch_mouse_event(136, 100, 1), 0);
  EXPECT_FALSE(d.checkHit(136, 100));
  enable_dispatcher(&d);
  EXPECT_TRUE(d.checkHit(136, 100));
  disable_dispatcher(nullptr);
}

TEST_F(Dispatch, FreeFunctionsWithoutCurrentDispatcher) {
  set_current_dispatcher(nullptr);
  EXPECT_EQ(dispatch_press_event(136, 100, 0), 0);
  EXPECT_EQ(dispatch_mouse_event(136, 100, 1), 0);
  // Without a dispatcher the name is empty; a dispatcher with no current widget answers "(none)"
  // instead.
  EXPECT_STREQ(get_current_widget_name(), "");
  EXPECT_EQ(have_any_param_values_changed(nullptr), 0);
  EXPECT_EQ(params_may_have_changed(), 0);
  free_widget_dispatcher(nullptr);
  set_current_dispatcher(&d);
  EXPECT_EQ(dispatch_move_event(450, 243, 0), 3);
  EXPECT_STREQ(get_current_widget_name(), "test");
  // The current dispatcher is global while d dies with this test, so leaving it set would hand
  // later tests a dangling pointer.
  set_current_dispatcher(nullptr);
}

// The number of lit pixels of the framebuffer.
int lit(NRiOffscreenGL *gl) {
  std::vector<uint8_t> px = gl->read();
  int n = 0;
  // Pixels are four bytes each; the fourth is left out, so a cleared pixel counts as dark whatever
  // its alpha.
  for (size_t i = 0; i < px.size(); i += 4) n += px[i] || px[i + 1] || px[i + 2];
  return n;
}

TEST_F(Dispatch, RedrawDrawsOnlyWhenAsked) {
  frame(128, 128);  // the widgets in the context's pixels
  NRiOffscreenGL *gl = test_gl();
  ASSERT_NE(gl, nullptr);
  gl->clear(0, 0, 0);
  gfx_xform_stack_clear();
  d.redraw(true);
  EXPECT_EQ(lit(gl), 0);
  disable_dispatcher(&d);
  d.redraw(false);
  EXPECT_EQ(lit(gl), 0);
  enable_dispatcher(&d);
  // The dispatcher is enabled again first, so ready is the one condition left that can hold back
  // drawing.
  d.ready = false;
  d.redraw(false);
  EXPECT_EQ(lit(gl), 0);
  d.ready = true;
  d.redraw(false);
  // A loose bound, since the exact number of pixels depends on how lines are rasterized.
  EXPECT_GT(lit(gl), 100);
  EXPECT_EQ(gfx_xform_stack_depth(), 0);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
