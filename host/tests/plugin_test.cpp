// The plug-in object and start-up, the custom effects' declarations, and
// the generic entry function.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/tests/effect_node_fixtures.h"
#include "language/globals.h"
#include "runtime/testing/alone.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::TestEffectNode;

namespace {

// The member is built before each test body runs, so the scratch directory is in place before
// start_plugin. A test that needs custom effects must write q_config.text before that call.
class PluginTest : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir config;
};

TEST_F(PluginTest, StartUpBuildsThePluginObjectOnce) {
  hostb::start_plugin();
  ASSERT_NE(vazadara_plugin(), nullptr);
  // Both pointers are compared as void * so that only the address counts, not the declared types.
  EXPECT_EQ(static_cast<void *>(vazadara_plugin()), static_cast<void *>(vazadaraPlugin));
  EXPECT_EQ(NRxPlugin::getPlugins().size(), 1u);
  EXPECT_STREQ(vazadara_plugin()->getName().c_str(), VAZADARA_BANNER);
  EXPECT_NE(NRiGlobals::find("Q_Custom_1in._vazadara_included_p"), nullptr);
  // The expected value goes through float on purpose: 4.1 as a float widens to about 4.0999999,
  // which is too far from the double 4.1 for EXPECT_DOUBLE_EQ to accept.
  EXPECT_DOUBLE_EQ(host_version, (double)(float)4.1);
  hostb::start_plugin();
  // The first call already made one plug-in object. A second call that built another would raise
  // the count to 2.
  EXPECT_EQ(NRxPlugin::getPlugins().size(), 1u);
  // Without custom effects the compiler is never used.
  EXPECT_TRUE(NRiCmplr::getExecuted().empty());
}

TEST_F(PluginTest, EngineErrorsReachTheHostAfterStartUp) {
  hostb::start_plugin();
  // The capture starts after start-up, so the count of one message below covers the Q_error call
  // alone.
  NRiErrorCapture capture;
  Q_error(7, "something odd");
  ASSERT_EQ(capture.getMessages().size(), 1u);
  EXPECT_EQ(capture.getMessages()[0], "Warning:\a something odd\n");
}

TEST_F(PluginTest, CustomEffectIsDeclaredAsAScriptFunction) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  config.write_file("q_config.text",
                    "(def_effect MyGlow (Source Background) amount=1.5 tint=[1 0.5 0] (color) dest=(* Source amount))\n");
  hostb::start_plugin();
  std::vector<NRiCmplr::Record> executed = NRiCmplr::getExecuted();
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_STREQ(executed[0].name.c_str(), "VazadaraCustom");
  // The colour [1 0.5 0] is spread over three float arguments with the suffixes Red, Green and
  // Blue. The two inputs select Q_Custom_2in and bring a clipMode argument at the end, which the
  // one-input declarations in the tests below do not have.
  EXPECT_STREQ(executed[0].text.c_str(),
               "image MyGlow(image Source=0,image Background=0,float amount=1.5,float tintRed=1,float tintGreen=0.5,"
               "float tintBlue=0, int clipMode=0)\n"
               " {return Q_Custom_2in(Source,Background,\"MyGlow\",-1,amount,tintRed,tintGreen,tintBlue, clipMode);}\n\n");
  EXPECT_EQ(current_globals, nullptr);
}

// The default 1 counts from zero, so among Red and Green it gives "Green" as the declared default.
// In the call, the argument is a string holding the parameter's name after a colon, not the bare
// variable.
TEST_F(PluginTest, StringPopupIsDeclaredByItsDefaultItemAndPassedByName) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  config.write_file("q_config.text", "(def_effect Pick (Source) mode=1 (popup Red Green) dest=Source)\n");
  hostb::start_plugin();
  std::vector<NRiCmplr::Record> executed = NRiCmplr::getExecuted();
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_STREQ(executed[0].text.c_str(),
               "image Pick(image Source=0,const char * mode=\"Green\")\n"
               " {return Q_Custom_1in(Source,\"Pick\",-1,\": mode\");}\n\n");
}

TEST_F(PluginTest, AtMostFiveCustomEffectsAreDeclared) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  std::string text;
  // Seven effects, C0 to C6, go into the file. With the limit of five, C0 to C4 are kept, so the
  // checks below look on both sides of the border: C4 must be declared and C5 must not.
  for (int i = 0; i < 7; i++)
    text += "(def_effect C" + std::to_string(i) + " (Source) level=" + std::to_string(i) + " dest=Source)\n";
  config.write_file("q_config.text", text);
  // The warning is raised during start-up, so the capture has to exist before start_plugin is
  // called.
  NRiErrorCapture errors;
  hostb::start_plugin();
  std::vector<std::string> m = errors.getMessages();
  EXPECT_NE(std::find(m.begin(), m.end(), "Warning:\a Too many custom plugins; only 5 allowed.\n"), m.end());
  std::vector<NRiCmplr::Record> executed = NRiCmplr::getExecuted();
  // The declarations of all kept effects are compiled as one piece of text, hence a single record
  // and not five.
  ASSERT_EQ(executed.size(), 1u);
  std::string decl = executed[0].text.c_str();
  EXPECT_NE(decl.find("image C4("), std::string::npos);
  EXPECT_EQ(decl.find("image C5("), std::string::npos);
}

TEST_F(PluginTest, CustomEffectWithoutValuesLeavesNoStrayComma) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  config.write_file("q_config.text", "(def_effect Plain (Source) dest=Source)\n");
  hostb::start_plugin();
  std::vector<NRiCmplr::Record> executed = NRiCmplr::getExecuted();
  ASSERT_EQ(executed.size(), 1u);
  // With no values the argument list closes right after -1. A separator written without a value
  // behind it would make the declaration invalid.
  EXPECT_STREQ(executed[0].text.c_str(), "image Plain(image Source=0)\n {return Q_Custom_1in(Source,\"Plain\",-1);}\n\n");
}

// Whether the loader aborts or reports and goes on, start-up ends normally and
// no render state is left current.
TEST_F(PluginTest, CustomEffectThatDoesNotCompileEndsStartUpQuietly) {
  config.write_file("q_config.text", "(def_effect Broken (Source) dest=(no_such_function Source))\n");
  vztest::ErrorCapture errors;
  EXPECT_NO_THROW(hostb::start_plugin());
  ASSERT_NE(vazadara_plugin(), nullptr);
  EXPECT_EQ(current_globals, nullptr);
}

// The entry function pattern every Q_<Node> instantiates.
struct EntryType {
  // EntryNode's default constructor reads this pointer, so a test must assign the record of its
  // own NodeType before it calls call_entry.
  static PluginInfo *info;
};
PluginInfo *EntryType::info = nullptr;

class EntryNode : public TestEffectNode {
 public:
  // vazadara_entry is given the node class but no record, so the class has to find its record by
  // itself without constructor arguments.
  EntryNode() : TestEffectNode(EntryType::info) {}
};

// The first parameter tells the entry how many arguments follow, as a va_list carries no length.
// Null inputs are cast to NRiIPlug * by the callers so that the type passed matches an input plug.
NRiIPlug *call_entry(int n, ...) {
  va_list ap;
  va_start(ap, n);
  NRiIPlug *out = vazadara_entry<EntryNode>(n, 1, ap);
  va_end(ap);
  return out;
}

TEST_F(PluginTest, EntryFunctionBuildsConnectsAndSetsTheNode) {
  hostb::start_plugin();
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  EntryType::info = type.info;
  ReadNode reader(8, 8, 0xf, [](int, int, int) { return 50; });
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  // Three arguments follow the count: the input plug, "2.03" and the value for amount. The last
  // one replaces the default 0.5, which is why 0.75 is expected below.
  NRiIPlug *out = call_entry(3, reader.out, "2.03", "0.75");
  ASSERT_NE(out, nullptr);
  // The entry puts the new node under the root, so the test has to delete it at the end or it
  // would stay there for the tests that follow.
  EXPECT_EQ(root->getNbChildren(), before + 1);
  auto *node = dynamic_cast<Q_VazadaraBase *>(out->getOwner());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getInput(0u)->getImageSource(), reader.out);
  EXPECT_FLOAT_EQ(node->getPlug("amount")->asFloat(), 0.75f);
  delete node;
}

TEST_F(PluginTest, EntryFunctionRefusedArgumentsKeepTheNodeAndAnswerNull) {
  hostb::start_plugin();
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  EntryType::info = type.info;
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  vztest::ErrorCapture errors;
  // The count says 1 although two arguments are passed. The entry answers null, yet the node it
  // built stays under the root.
  EXPECT_EQ(call_entry(1, static_cast<NRiIPlug *>(nullptr), "2.03"), nullptr);
  EXPECT_EQ(root->getNbChildren(), before + 1);
  // The new node is the last child, at index count - 1. It can't be reached through the result,
  // which is null, so it is looked up and deleted this way.
  delete root->getChild(root->getNbChildren() - 1);
}

// Unlike refused arguments, an effect that does not compile aborts while the node is being made.
// The exception must stop inside the entry, and the half-built node must be gone from the root, so
// the child count is the same as before.
TEST_F(PluginTest, EntryFunctionAbortLeavesNoNodeAndNoException) {
  hostb::start_plugin();
  NodeType bad("Q_HbBad", {"(def_effect Bad (Source) dest=(no_such_function Source))"});
  EntryType::info = bad.info;
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  vztest::ErrorCapture errors;
  NRiIPlug *out = nullptr;
  EXPECT_NO_THROW(out = call_entry(2, static_cast<NRiIPlug *>(nullptr), "2.03"));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(root->getNbChildren(), before);
}

}  // namespace
