// A node whose output is 0x0 (its input is empty): the render loop asks for
// no band, the exec opens and closes, and nothing divides by the band height.
#include <gtest/gtest.h>

#include "host/tests/effect_node_fixtures.h"
#include "runtime/testing/testing.h"

namespace {

TEST(EmptyOutput, ANodeAnsweringZeroByZeroRendersNoBand) {
  vztest::ScratchConfigDir config;
  hostb::start_plugin();
  hostb::NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  hostb::ReadNode reader(0, 0, 0xf, [](int, int, int) { return 9; });
  hostb::TestEffectNode node(type.info);
  node.getInput(0u)->connect(reader.out);
  for (int band : {0, 4}) {
    hostb::Rendered r = hostb::render(node.output_plug, band);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.pixels.empty());
  }
}

}  // namespace
