// The effect node base class: what init builds, the effect selector,
// saving, tear-down and the small helpers.
#include <gtest/gtest.h>

#include <string>

#include "evaluator/idle_list.h"
#include "host/tests/effect_node_fixtures.h"
#include "language/globals.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::TestEffectNode;

namespace {

// Both definitions have the same input and the parameter "amount"; they differ in name and
// default. In a type built from {kGain, kDim}, Gain is effect 0 and Dim effect 1, and the index
// checks below rely on that order.
const char *kGain = "(def_effect Gain (Source) amount=0.5 dest=(* Source amount))";
const char *kDim = "(def_effect Dim (Source) amount=0.25 dest=(* Source amount))";

// The config member is constructed with the fixture, so it exists before SetUp calls start_plugin
// and outlives the nodes that a test body creates.
class BaseTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }
  vztest::ScratchConfigDir config;
};

TEST_F(BaseTest, InitBuildsVersionHiddenSelectorAndParameterPlugs) {
  NodeType type("Q_HbGain", {kGain});
  TestEffectNode node(type.info);
  NRiPlug *version = node.getPlug("version");
  ASSERT_NE(version, nullptr);
  EXPECT_FLOAT_EQ(version->asFloat(), 2.03f);
  EXPECT_TRUE(version->hasFlag(NRiPlug::kHidden));
  ASSERT_NE(node.effect_plug, nullptr);
  EXPECT_STREQ(node.effect_plug->getName().c_str(), "effect");
  // With nothing selected yet, the selector holds the name of the first definition.
  EXPECT_STREQ(node.effect_plug->asString().c_str(), "Gain");
  // One effect name: the selector stays out of the panel.
  EXPECT_TRUE(node.effect_plug->hasFlag(NRiPlug::kHidden));
  EXPECT_NE(node.getPlug("amount"), nullptr);
  EXPECT_EQ(node.getNbInputs(), 1);
  EXPECT_STREQ(node.getInput(0u)->getName().c_str(), "Source");
  ASSERT_NE(node.param_node, nullptr);
  EXPECT_EQ(node.param_node->getParent(), &node);
  EXPECT_EQ(node.globals->owner_node, static_cast<void *>(&node));
}

TEST_F(BaseTest, SeveralEffectsShowTheSelectorAndRadioMakesItAnInteger) {
  NodeType two("Q_HbTwo", {kGain, kDim});
  TestEffectNode node(two.info);
  EXPECT_FALSE(node.effect_plug->hasFlag(NRiPlug::kHidden));
  EXPECT_EQ(node.effect_plug->getType(), NRiId::String);

  // The radio option stands in the first definition alone, yet it turns the selector of the whole
  // node type into an integer.
  NodeType radio("Q_HbRadio", {"(def_effect Gain (Source) (effect_select_with_radio) amount=0.5 dest=(* Source amount))", kDim});
  TestEffectNode r(radio.info);
  EXPECT_EQ(r.effect_plug->getType(), NRiId::Int);
  EXPECT_TRUE(r.effect_is_index);
  // An index outside the list is clamped to its ends: with two effects 7 gives 1, and -3 gives 0.
  r.effect_plug->set(7);
  EXPECT_EQ(r.get_effect_popup(), 1);
  r.effect_plug->set(-3);
  EXPECT_EQ(r.get_effect_popup(), 0);
}

TEST_F(BaseTest, UnknownEffectNameIsRetriedWithColonThenReported) {
  NodeType two("Q_HbTwo", {kGain, kDim});
  TestEffectNode node(two.info);
  vztest::ErrorCapture errors;
  {
    QuietSet quiet(node);
    node.effect_plug->set("Dim");
  }
  EXPECT_EQ(node.get_effect_popup(), 1);
  {
    QuietSet quiet(node);
    node.effect_plug->set("Nothing");
  }
  // The failed lookup answers effect 0 and rewrites the selector, so the unknown name stays
  // visible as ": Nothing" and is not replaced by "Gain".
  EXPECT_EQ(node.get_effect_popup(), 0);
  EXPECT_STREQ(node.effect_plug->asString().c_str(), ": Nothing");
  EXPECT_TRUE(errors.has(7, "Effect Nothing not found (no effect by that name in this plug-in)"));
  // Clearing separates the two lookups. The second one searches for the rewritten name, fails
  // again and reports once more, now with the colon in the message.
  errors.clear();
  EXPECT_EQ(node.get_effect_popup(), 0);
  EXPECT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(7, "Effect : Nothing not found (no effect by that name in this plug-in)"));
}

TEST_F(BaseTest, SelectingTheSelectedEffectWithoutForceKeepsHoldReady) {
  NodeType two("Q_HbTwo", {kGain, kDim});
  TestEffectNode node(two.info);
  node.shake_select_effect_i(1, 0);
  // The flag is raised by hand as a marker: a selection that really changes the effect drops it.
  node.hold_ready = true;
  node.shake_select_effect_i(1, 0);
  EXPECT_TRUE(node.hold_ready);
  // Forcing the effect that is already selected keeps the flag as well; the change from 1 to 0
  // below clears it.
  node.shake_select_effect_i(1, 1);
  EXPECT_TRUE(node.hold_ready);
  node.shake_select_effect_i(0, 0);
  EXPECT_FALSE(node.hold_ready);
  EXPECT_EQ(node.globals->effect_i, 0);
}

TEST_F(BaseTest, SavedScriptHoldsVersionButNotTheButtons) {
  NodeType type("Q_HbGain", {kGain});
  TestEffectNode node(type.info);
  NRiFile file;
  node.serialize(file, 0);
  const std::string &text = file.getText();
  // Being hidden in the panel must not keep "version" out of the saved text, while the two buttons
  // are left out.
  EXPECT_NE(text.find("version"), std::string::npos);
  EXPECT_EQ(text.find("loadDefaults"), std::string::npos);
  EXPECT_EQ(text.find("VazadaraHelp"), std::string::npos);
  // Afterwards the panel hides "version" again.
  EXPECT_TRUE(node.getPlug("version")->hasFlag(NRiPlug::kHidden));
}

TEST_F(BaseTest, DestructionLeavesNoIdleElementAndNoCurrentState) {
  NodeType type("Q_HbGain", {kGain});
  ReadNode reader(8, 8, 0xf, [](int, int, int) { return 9; });
  auto *node = new TestEffectNode(type.info);
  node->getInput(0u)->connect(reader.out);
  ASSERT_TRUE(hostb::render(node->output_plug).ok);
  // The pointer is fetched before the delete because the node cannot be read afterwards; from then
  // on the test uses it as a search key and does not dereference it.
  Globals *g = node->globals;
  // The render must have left an idle element for this state, or finding none after the delete
  // would prove nothing.
  EXPECT_NE(tb_list_find_globals(&the_tb_free_list, g), nullptr);
  delete node;
  EXPECT_EQ(tb_list_find_globals(&the_tb_free_list, g), nullptr);
  EXPECT_EQ(current_globals, nullptr);
  EXPECT_EQ(the_tb_free_list.head, nullptr);
}

TEST_F(BaseTest, ADefinitionThatDoesNotCompileLeavesNoNode) {
  NodeType bad("Q_HbBad", {"(def_effect Bad (Source) dest=(no_such_function Source))"});
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  vztest::ErrorCapture errors;
  // The constructor throws, so the destructor of TestEffectNode does not run. What construction
  // had already added to the root must be gone again, hence the comparison of child counts.
  EXPECT_THROW(TestEffectNode node(bad.info), VerorudaZuradOzudazuru);
  EXPECT_EQ(root->getNbChildren(), before);
  EXPECT_EQ(current_globals, nullptr);
}

TEST_F(BaseTest, ConfigSummaryAndLoadedMessageArePrintedOncePerProcess) {
  // The flags last for the whole process and earlier tests may have built nodes already, so
  // without this reset the message might not appear at all.
  reset_vazadara_base_once_flags_for_testing();
  NodeType type("Q_HbGain", {kGain});
  vztest::capture_stdout();
  { TestEffectNode a(type.info); }
  { TestEffectNode b(type.info); }
  std::string out = vztest::captured_stdout();
  const std::string loaded = "Loaded Vazadara Plug-ins v2.03 for Shake 4.10.\n";
  // Equal first and last positions mean at most one occurrence. They are also equal when the text
  // is missing, which the next check rules out.
  EXPECT_EQ(out.find(loaded), out.rfind(loaded));
  EXPECT_NE(out.find(loaded), std::string::npos);
}

TEST(BlankString, KeepsTheAskedNumberOfBlanks) {
  EXPECT_STREQ(blank_string(0), "");
  EXPECT_EQ(std::string(blank_string(64)), std::string(64, ' '));
  // Asking for 5 after 64 would show a longer result left over from the earlier call. Outside 0 to
  // 64 the count is clamped: -4 gives no blanks, 100 gives 64.
  EXPECT_EQ(std::string(blank_string(5)), std::string(5, ' '));
  EXPECT_STREQ(blank_string(-4), "");
  EXPECT_EQ(std::string(blank_string(100)), std::string(64, ' '));
}

TEST(ShakeErrorHandler, FormatsByLevelForTheHost) {
  NRiErrorCapture capture;
  shake_error_handler(8, "bad thing\n");
  shake_message_handler("hello", nullptr);
  std::vector<std::string> m = capture.getMessages();
  ASSERT_EQ(m.size(), 2u);
  // The error text brings its own newline and gets none added, whereas the plain message "hello"
  // receives one.
  EXPECT_EQ(m[0], "Error:\a bad thing\n");
  EXPECT_EQ(m[1], "\ahello\n");
}

}  // namespace

namespace {

TEST_F(BaseTest, VariantsShareTheFirstVariantsParametersAndMismatchesAreReported) {
  NodeType type("Q_HbVar", {
                               "(def_effect Mix (Source Mask) amount=0.5 dest=(* Source amount))",
                               "(def_effect Mix (Source) amount=0.5 extra=2 dest=(* Source amount))",
                           });
  vztest::ErrorCapture errors;
  TestEffectNode node(type.info);
  ASSERT_EQ(node.globals->n_effects, 2);
  genotype *g0 = node.globals->genotypes[0];
  genotype *g1 = node.globals->genotypes[1];
  EXPECT_TRUE(errors.has(8, "Param mismatch: 1 has 2, first one, 0, has 1"));
  // The second variant was written with two parameters. "extra" is cut off and its "amount" is
  // replaced by the first variant's Param object, so the pointers match and not merely the values.
  EXPECT_EQ(g1->n_params, 1);
  EXPECT_EQ(g1->params[0], g0->params[0]);
}

}  // namespace
