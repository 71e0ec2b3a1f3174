// The overlay control end to end: the factory registered under id 10, the
// viewer's gestures through the host stand-in's test viewer (pick, move,
// endInteraction), the coordinates through the view matrix, one dispatcher
// per effect, and snapshots of the drawn controls in a headless OpenGL
// context.
#include "host/overlay_control.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/plugs.h"
#include "host/tests/effect_node_fixtures.h"
#include "host/tests/host_globals_scope.h"
#include "language/globals.h"
#include "language/param.h"
#include "platform/nriviewer/nriviewer.h"
#include "runtime/testing/testing.h"
#include "widgets/requests.h"

namespace {

const char *kRing =
    "(def_effect Ring (Source) size=1 (min 0 max 100 widget ellipse.width) dest=(* Source size))";
const char *kDisc =
    "(def_effect Disc (Source) radius=0.25 (min 0 max 10 widget radius.radius) dest=(* Source radius))";
const char *kPlain = "(def_effect Gain (Source) amount=0.5 dest=(* Source amount))";

// The viewer shows a 720 x 486 image at zoom 1, 20 pixels in from its corner.
constexpr float kPan = 20;

class OverlayControl : public ::testing::Test {
 protected:
  void SetUp() override {
    config.write_file("q_config.text", "multi_process_enable: 0\n");
    hostb::start_plugin();
    NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(1);  // with the user interface
    viewer.setView(1, kPan, kPan);
  }
  hosttest::HostGlobalsScope globals;  // the run level set above
  // The value of the node's parameter by name in the selected effect.
  float value(hostb::TestEffectNode &node, const char *name) {
    globals_scope scope(node.globals);
    for (int i = 0; i < node.globals->n_effects; i++)
      if (Param *p = get_param_by_name(node.globals->genotypes[i], name)) return param_get_value(p, 0);
    return NAN;
  }
  vztest::ScratchConfigDir config;
  NRiTestViewer viewer{760, 526};
};

TEST_F(OverlayControl, RegisteredUnderTen) {
  int n = 0;
  for (const NRiOverlayControl::Registration &r : NRiOverlayControl::getRegistered())
    if (r.factory == VazadaraOverlayControl::createControl) {
      n++;
      EXPECT_EQ(r.id, 10);
    }
  EXPECT_EQ(n, 1);
}

TEST_F(OverlayControl, OnlyNodesWithWidgetsAndOnlyWithTheUserInterface) {
  hostb::NodeType plain("Q_OcPlain", {kPlain});
  hostb::TestEffectNode pnode(plain.info);
  EXPECT_EQ(viewer.view(&pnode, 720, 486), 0);

  hostb::NodeType ring("Q_OcRing", {kRing});
  hostb::TestEffectNode rnode(ring.info);
  EXPECT_EQ(viewer.view(&rnode, 720, 486), 1);
  NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(0);
  EXPECT_EQ(viewer.view(&rnode, 720, 486), 0);
  NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(1);
  NRiNode other;
  EXPECT_EQ(viewer.view(&other, 720, 486), 0);
  viewer.overlay().removeSizePlugs();
  EXPECT_EQ(viewer.view(&rnode, 720, 486), 0);
}

TEST_F(OverlayControl, TransformCursorInvertsTheView) {
  NRiM4f view;
  view.m[0][0] = 2;
  view.m[1][1] = 2;
  view.m[3][0] = 10;
  view.m[3][1] = -4;
  NRiV2<float> p = transform_cursor(NRiV2<float>(30, 16), view);
  EXPECT_FLOAT_EQ(p.x, 10);
  EXPECT_FLOAT_EQ(p.y, 10);
}

TEST_F(OverlayControl, HoverPressDragReleaseOnAnEllipse) {
  hostb::NodeType ring("Q_OcRing2", {kRing});
  hostb::TestEffectNode node(ring.info);
  ASSERT_EQ(viewer.view(&node, 720, 486), 1);
  // Width 1 in a frame 720 wide draws a radius of 90 around the middle.
  EXPECT_EQ(viewer.hover(100, 100), 0);
  int redraws = viewer.getNbRedraws();
  EXPECT_EQ(viewer.hover(450, 243), 1);
  EXPECT_EQ(viewer.getNbRedraws(), redraws + 1);  // the hilight changed: one redraw
  EXPECT_EQ(viewer.hover(450, 244), 1);
  EXPECT_EQ(viewer.getNbRedraws(), redraws + 2);  // still a change by the dispatcher's rule
  EXPECT_EQ(viewer.press(450, 243), 1);
  EXPECT_EQ(viewer.drag(465, 243), 0);
  EXPECT_EQ(viewer.drag(480, 243), 0);  // 30 pixels outward
  viewer.release();
  EXPECT_NEAR(value(node, "size"), 120.0f / 90.0f, 1e-4);
  EXPECT_EQ(viewer.hover(480, 243), 1);  // the outline followed
  EXPECT_EQ(viewer.hover(450, 243), 0);
}

TEST_F(OverlayControl, ShowParameterHidesTheWidget) {
  hostb::NodeType ring("Q_OcRing3", {kRing});
  hostb::TestEffectNode node(ring.info);
  ASSERT_EQ(viewer.view(&node, 720, 486), 1);
  auto *control = static_cast<VazadaraOverlayControl *>(viewer.getControl(0));
  widgets::WidgetDispatcher *d;
  {
    globals_scope scope(node.globals);
    d = control->get_dispatcher();
  }
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->widgets.size(), 1u);
  Param *show = d->widgets[0]->get_enable();
  ASSERT_NE(show, nullptr);
  EXPECT_STREQ(show->name, "Show size");
  EXPECT_EQ(show->values[0], 1);
  show->values[0] = 0;
  EXPECT_EQ(viewer.hover(450, 243), 0);
}

TEST_F(OverlayControl, EachEffectHasItsOwnDispatcher) {
  hostb::NodeType two("Q_OcTwo", {kRing, kDisc});
  hostb::TestEffectNode node(two.info);
  ASSERT_EQ(viewer.view(&node, 720, 486), 1);
  auto *control = static_cast<VazadaraOverlayControl *>(viewer.getControl(0));
  EXPECT_EQ(control->n_dispatchers, 2);
  EXPECT_EQ(viewer.hover(450, 243), 1);  // the ring
  EXPECT_NE(control->dispatchers[0], nullptr);
  EXPECT_EQ(control->dispatchers[1], nullptr);
  node.effect_plug->set("Disc");
  EXPECT_EQ(viewer.hover(450, 243), 1);  // the disc's circle: 0.25 * 360 = 90 as well
  EXPECT_NE(control->dispatchers[1], nullptr);
  EXPECT_EQ(viewer.hover(360 + 45, 243), 0);
}

// The number of pixels of a colour in the framebuffer.
int count(NRiOffscreenGL &gl, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px = gl.read();
  int n = 0;
  for (size_t i = 0; i < px.size(); i += 4) n += px[i] == r && px[i + 1] == g && px[i + 2] == b;
  return n;
}

TEST_F(OverlayControl, SnapshotsOfTheHilightedAndPressedStates) {
  std::string why;
  ASSERT_TRUE(viewer.makeContext(&why)) << why;
  hostb::NodeType ring("Q_OcRing4", {kRing});
  hostb::TestEffectNode node(ring.info);
  ASSERT_EQ(viewer.view(&node, 720, 486), 1);
  // The snapshots are for a person to look at: kept in $VZ_SNAPSHOT_DIR when
  // set, else written in the test's temporary folder, which goes with the
  // program's.
  std::string dir = getenv("VZ_SNAPSHOT_DIR") ? getenv("VZ_SNAPSHOT_DIR") : vztest::temp_folder("overlay-");
  viewer.paint();
  EXPECT_GT(count(viewer.gl(), 230, 102, 26), 200);  // orange outline
  EXPECT_EQ(count(viewer.gl(), 255, 255, 0), 0);
  EXPECT_TRUE(viewer.snapshot(dir + "/overlay-ring-plain.png"));
  ASSERT_EQ(viewer.hover(450, 243), 1);
  viewer.paint();
  EXPECT_GT(count(viewer.gl(), 255, 255, 0), 200);  // hilighted: yellow
  EXPECT_TRUE(viewer.snapshot(dir + "/overlay-ring-hilighted.png"));
  ASSERT_EQ(viewer.press(450, 243), 1);
  viewer.drag(465, 243);
  viewer.paint();
  EXPECT_GT(count(viewer.gl(), 255, 0, 0), 200);  // pressed: red dashes over yellow
  EXPECT_GT(count(viewer.gl(), 255, 255, 0), 200);
  EXPECT_TRUE(viewer.snapshot(dir + "/overlay-ring-pressed.png"));
  viewer.release();
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
