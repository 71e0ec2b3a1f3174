// The script-call protocol: argument count, effect name, parameter values,
// clip mode and the compatibility rules for older scripts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "host/script_call.h"
#include "host/tests/host_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using hosttest::make_genotype;
using hosttest::make_param;
using hosttest::Record;
using hosttest::TestNode;

// The count n is passed on as the script's argument count: the node's image inputs, the version,
// and the strings that follow. A one-input node given three strings thus passes 1 + 1 + 3 = 5, and
// a two-input node given two strings passes 2 + 1 + 2 = 5.
int call(EffectNodePlugs &s, const char *version, int n, ...) {
  va_list ap;
  va_start(ap, n);
  int result = set_params_from_args(s, version, n, ap);
  va_end(ap);
  return result;
}

// Gives the expression text rather than a number, so that an expression such as ".25*width" can be
// compared as the script wrote it. A plug that is not a HostParamPlug gives "(none)", which fails
// a comparison instead of crashing the test.
std::string holder(Param *p, int j) {
  auto *h = dynamic_cast<HostParamPlug *>(p->plugs[j]);
  return h ? h->plug()->getExpression().c_str() : "(none)";
}

// The plugs init makes, on a test node over rec.
struct Node {
  TestNode node;
  Node(Record &rec, int n_inputs, std::vector<std::string> inputs, bool index_selector = false)
      : node(&rec.g, n_inputs, inputs) {
    // The node under test works on rec's state, so rec has to outlive this object. Nothing puts
    // the previous record back; a Node built later makes its own record the current one.
    current_globals = &rec.g;
    node.version_plug = node.addPlug("version", NRiId::Float);
    node.version_plug->set(SCRIPT_CALL_VERSION);
    // Has to agree with the type of the plug made next: Int when the selector holds a popup index,
    // String when it holds a name.
    node.effect_is_index = index_selector;
    node.effect_plug = node.addPlug("effect", index_selector ? NRiId::Int : NRiId::String);
    if (index_selector)
      node.effect_plug->set(0);
    else
      node.effect_plug->set(table_get_effect_name_i(rec.g.effect_table, 0));
    // Raised once the first value is in, the same order as in init. The tests look at the notified
    // list, so set-up should leave no entry there.
    node.effect_plug->setFlag(NRiPlug::kNotify, 1, 0);
    // From here on holder() has something to read: each holder starts from its parameter's
    // default, which is why defaults are changed before the Node is built.
    node.make_holder_plugs();
  }
};

// Two inputs and the version make a minimum of 3, so a count of 2 is refused with result 0 and a
// single level 8 error.
TEST(ScriptCall, TooFewArgumentsAreRejectedNamingTheMinimum) {
  Record rec({make_genotype("Mix", {"Front", "Back"}, {make_param(PARAM_TYPE_FLOAT, "mix")})}, "Q_Mix");
  Node n(rec, 2, {"Front", "Back"});
  vztest::ErrorCapture errors;
  EXPECT_EQ(call(n.node, "1.5", 2), 0);
  // An ASSERT, because the next check reads the first record and must not run on an empty list.
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.records()[0],
            (vztest::ErrorRecord{8, "Vazadara Q_Mix: not enough arguments; need at least 3\n"}));
  EXPECT_EQ(n.node.version_plug->asFloat(), 1.5f);  // only the version was set
  EXPECT_TRUE(n.node.notified.empty());
}

// One input and the version would make 2. The custom-effect flag raises the minimum to 3, so a
// count of 2 fails and 3 passes.
TEST(ScriptCall, ACustomEffectNodeNeedsOneMoreArgument) {
  Record rec({make_genotype("Mine", {"Source"}, {})}, "MyGlow");
  rec.g.kind_flags |= GLOBALS_CUSTOM_EFFECT;
  Node n(rec, 1, {"Source"});
  vztest::ErrorCapture errors;
  EXPECT_EQ(call(n.node, "2.0", 2), 0);
  EXPECT_TRUE(errors.has(8, "Vazadara MyGlow: not enough arguments; need at least 3\n"));
  EXPECT_EQ(call(n.node, "2.0", 3), 1);
}

// With a single effect in the table no name is expected. The values go to the parameters in order,
// and a parameter with two components takes two of them: amount gets "0.5", size gets ".25*width"
// and "3".
TEST(ScriptCall, WithOneEffectNameTheValuesFollowTheVersion) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *size = make_param(PARAM_TYPE_FLOAT, "size", 2);
  Record rec({make_genotype("Glow", {"Source"}, {amount, size})}, "Q_Glow");
  Node n(rec, 1, {"Source"});
  EXPECT_EQ(call(n.node, "1.0", 5, "0.5", ".25*width", "3"), 1);
  EXPECT_EQ(holder(amount, 0), "0.5");
  EXPECT_EQ(holder(size, 0), ".25*width");
  EXPECT_EQ(holder(size, 1), "3");
  // A call that succeeds replaces the script's "1.0" with the current version, whereas the refused
  // call in the first test leaves the script's own version in the plug.
  EXPECT_EQ(n.node.version_plug->asFloat(), SCRIPT_CALL_VERSION);
  // Three values were set, yet one notification is expected, and it is for the selector.
  ASSERT_EQ(n.node.notified.size(), 1u);
  EXPECT_EQ(n.node.notified[0], n.node.effect_plug);
  EXPECT_FALSE(n.node.in_script_call);
}

// The first call has one value for two parameters; the second has four, of which "3" and "4" find
// no parameter.
TEST(ScriptCall, MissingTrailingValuesLeaveTheirParametersAndSurplusIsIgnored) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *size = make_param(PARAM_TYPE_FLOAT, "size");
  // A default other than zero shows that size was left alone and not reset to 0.
  size->defaults[0] = 7;
  Record rec({make_genotype("Glow", {"Source"}, {amount, size})}, "Q_Glow");
  Node n(rec, 1, {"Source"});
  EXPECT_EQ(call(n.node, "1.0", 3, "0.5"), 1);
  EXPECT_EQ(holder(amount, 0), "0.5");
  EXPECT_EQ(holder(size, 0), "7");
  EXPECT_EQ(call(n.node, "1.0", 6, "1", "2", "3", "4"), 1);
  EXPECT_EQ(holder(size, 0), "2");
}

// With two names in the table the first string is the effect's name. The count of 4 is one input,
// the version, the name and one value; that value reaches spread, while the first effect's amount
// stays at 0.
TEST(ScriptCall, TheEffectNameSelectsTheEffectWhoseValuesAreRead) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *spread = make_param(PARAM_TYPE_FLOAT, "spread");
  Record rec({make_genotype("Glow", {"Source"}, {amount}), make_genotype("Wide", {"Source"}, {spread})},
             "Q_Glows");
  Node n(rec, 1, {"Source"});
  EXPECT_EQ(call(n.node, "2.0", 4, "Wide", "0.8"), 1);
  EXPECT_EQ(std::string(n.node.effect_plug->asString().c_str()), "Wide");
  EXPECT_EQ(holder(spread, 0), "0.8");
  EXPECT_EQ(holder(amount, 0), "0");
}

// The mark is the same ": " prefix that get_effect_popup writes into the selector. The value after
// an unknown name goes to the first effect, here to amount.
TEST(ScriptCall, AnUnknownEffectNameIsKeptWithAColonAndTheFirstEffectIsUsed) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *spread = make_param(PARAM_TYPE_FLOAT, "spread");
  Record rec({make_genotype("Glow", {"Source"}, {amount}), make_genotype("Wide", {"Source"}, {spread})},
             "Q_Glows");
  Node n(rec, 1, {"Source"});
  EXPECT_EQ(call(n.node, "2.0", 4, "Bogus", "0.8"), 1);
  EXPECT_EQ(std::string(n.node.effect_plug->asString().c_str()), ": Bogus");
  EXPECT_EQ(holder(amount, 0), "0.8");
  // Already marked: not marked again.
  EXPECT_EQ(call(n.node, "2.0", 4, ": Bogus", "0.6"), 1);
  EXPECT_EQ(std::string(n.node.effect_plug->asString().c_str()), ": Bogus");
  EXPECT_EQ(holder(amount, 0), "0.6");
  // A long name is kept whole.
  std::string long_name(300, 'x');
  // At 300 characters the name is well past the 125 that get_effect_popup is willing to mark, yet
  // the call stores all 302 characters, mark included.
  EXPECT_EQ(call(n.node, "2.0", 4, long_name.c_str(), "0.4"), 1);
  EXPECT_EQ(std::string(n.node.effect_plug->asString().c_str()), ": " + long_name);
}

// The index is read from the string: "1" picks Wide, and "-4" falls back to Glow. "9" also falls
// back to Glow and reports an error, whereas get_effect_popup would limit a 9 in the selector to
// the last index, 1.
TEST(ScriptCall, AnIndexSelectorTakesThePopupIndex) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *spread = make_param(PARAM_TYPE_FLOAT, "spread");
  Record rec({make_genotype("Glow", {"Source"}, {amount}), make_genotype("Wide", {"Source"}, {spread})},
             "Q_Glows");
  Node n(rec, 1, {"Source"}, true);
  EXPECT_EQ(call(n.node, "2.0", 4, "1", "0.8"), 1);
  EXPECT_EQ(holder(spread, 0), "0.8");
  EXPECT_EQ(call(n.node, "2.0", 4, "-4", "0.3"), 1);
  EXPECT_EQ(holder(amount, 0), "0.3");
  vztest::ErrorCapture errors;
  EXPECT_EQ(call(n.node, "2.0", 4, "9", "0.2"), 1);
  EXPECT_TRUE(errors.has(8, "get_first_effect_from_table: effect (popup) index 9 not found in table.\n"));
  EXPECT_EQ(holder(amount, 0), "0.2");
}

// Below version 1.9 the first string is a value although the table has two names, so the selector
// stays on the first effect, Gradient.
TEST(ScriptCall, OldGradientScriptsNameNoEffect) {
  Param *a = make_param(PARAM_TYPE_FLOAT, "a");
  Param *b = make_param(PARAM_TYPE_FLOAT, "b");
  Param *c = make_param(PARAM_TYPE_FLOAT, "c");
  Record rec({make_genotype("Gradient", {"Source"}, {a, b}), make_genotype("Radial", {"Source"}, {c})},
             "Q_Gradient");
  Node n(rec, 1, {"Source"});
  EXPECT_EQ(call(n.node, "1.8", 4, "0.1", "0.2"), 1);
  EXPECT_EQ(std::string(n.node.effect_plug->asString().c_str()), "Gradient");
  EXPECT_EQ(holder(a, 0), "0.1");
  EXPECT_EQ(holder(b, 0), "0");  // one value fewer than given
  // From 1.9 on the name is read.
  EXPECT_EQ(call(n.node, "1.9", 4, "Radial", "0.7"), 1);
  EXPECT_EQ(holder(c, 0), "0.7");
}

TEST(ScriptCall, OldWarpChromaScriptsSkipTheColourBalance) {
  struct Case {
    const char *version;
    bool skipped;
  };
  // The version plug holds a float: 0.9501 reads as 0.95010000467..., which
  // is above 0.9501 in double precision.
  const Case cases[] = {{"0.95", true}, {"0.9501", false}, {"0.96", false}, {"0", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    // The parameters, record and node are made afresh for each version, so values set in one case
    // cannot show up in the next.
    Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
    Param *color1 = make_param(PARAM_TYPE_FLOAT, "color1");
    Param *bright = make_param(PARAM_TYPE_FLOAT, "brightness");
    Param *edge = make_param(PARAM_TYPE_FLOAT, "edge");
    bright->defaults[0] = 1;
    Record rec({make_genotype("Warp Chroma", {"Source"}, {amount, color1, bright, edge})}, "Q_Warp");
    Node n(rec, 1, {"Source"});
    EXPECT_EQ(call(n.node, c.version, 5, "5", "6", "7"), 1);
    EXPECT_EQ(holder(amount, 0), "5");
    // In the skipped case "6" passes over color1 and brightness and lands in edge, and "7" has no
    // parameter left. Brightness starts at 1 so that being skipped can be told from being set to
    // 0.
    if (c.skipped) {
      EXPECT_EQ(holder(color1, 0), "0");
      EXPECT_EQ(holder(bright, 0), "1");
      EXPECT_EQ(holder(edge, 0), "6");
    } else {
      // Otherwise the three values fill the first three parameters in order, and edge, the fourth,
      // keeps its default of 0.
      EXPECT_EQ(holder(color1, 0), "6");
      EXPECT_EQ(holder(bright, 0), "7");
      EXPECT_EQ(holder(edge, 0), "0");
    }
  }
}

// Two inputs, the version and mix make 4, so the fifth argument is the clip mode. The same call is
// made twice because the first one runs before the clip-mode plug exists.
TEST(ScriptCall, OneMoreArgumentSetsTheClipModeWhenTheNodeHasOne) {
  Param *mix = make_param(PARAM_TYPE_FLOAT, "mix");
  Record rec({make_genotype("Dissolve", {"Front", "Back"}, {mix})}, "Q_Dissolve");
  Node n(rec, 2, {"Front", "Back"});
  EXPECT_EQ(call(n.node, "2.0", 5, "0.5", "2"), 1);  // no clip-mode plug yet: ignored
  EXPECT_EQ(holder(mix, 0), "0.5");
  ASSERT_NE(n.node.clip_mode_plug, nullptr);  // made by the notification
  // Still 0, not 2: the extra argument of the first call was dropped and not saved up for the new
  // plug.
  EXPECT_EQ(n.node.clip_mode_plug->asInt(), 0);
  EXPECT_EQ(call(n.node, "2.0", 5, "0.5", "2"), 1);
  EXPECT_EQ(n.node.clip_mode_plug->asInt(), 2);
}

}  // namespace
