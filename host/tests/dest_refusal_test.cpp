// An output the destination cannot take: two elements while the effect's
// alpha mode is not 1 would leave every row unwritten. The render fails,
// reported once through the error path, at every band height and thread
// count; an output of one or three elements renders as before.
#include <gtest/gtest.h>

#include <string>

#include "host/tests/effect_node_fixtures.h"
#include "platform/threads.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::Rendered;
using hostb::TestEffectNode;

namespace {

class DestRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }
  vztest::ScratchConfigDir config;
};

int ramp(int x, int y, int s) { return (x * 7 + y * 13 + s * 50) % 256; }

TEST_F(DestRefusalTest, TwoElementsWithAlphaModeTwoFailTheRenderWithOneReport) {
  NodeType type("Q_HbPair", {"(def_effect Pair (Source) dest=(v2 0.5 0.25))"});
  ReadNode reader(12, 9, 0xf, ramp);
  TestEffectNode node(type.info);
  node.getInput(0u)->connect(reader.out);
  for (int threads : {1, 4}) {
    nri_set_thread_count(threads);
    for (int band : {0, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, band " + std::to_string(band));
      vztest::ErrorCapture errors;
      Rendered r = hostb::render(node.output_plug, band);
      EXPECT_FALSE(r.ok);
      int refusals = 0, converter = 0;
      for (const std::string &t : errors.texts()) {
        refusals += t == "Pair: an output of 2 elements cannot be written with alpha mode 2.";
        converter += t.find("converter") != std::string::npos;
      }
      EXPECT_EQ(refusals, 1) << testing::PrintToString(errors.texts());
      EXPECT_EQ(converter, 0);
      EXPECT_TRUE(errors.has(8, "Pair: an output of 2 elements cannot be written with alpha mode 2."));
    }
  }
}

TEST_F(DestRefusalTest, OneAndThreeElementsStillRender) {
  NodeType type("Q_HbOne", {"(def_effect One (Source) dest=(element_of Source 1))",
                            "(def_effect Three (Source) dest=(v3 0.5 0.25 0.75))"});
  ReadNode reader(12, 9, 0xf, ramp);
  TestEffectNode node(type.info);
  node.getInput(0u)->connect(reader.out);
  for (const char *effect : {"One", "Three"}) {
    SCOPED_TRACE(effect);
    node.effect_plug->set(effect);
    vztest::ErrorCapture errors;
    Rendered r = hostb::render(node.output_plug, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(errors.count(), 0u) << testing::PrintToString(errors.texts());
  }
}

}  // namespace
