// Parameter and control plugs: holder plugs, visible plugs per selected
// effect, the clip mode, loading defaults, the help page and the hold-level
// button.
#include <gtest/gtest.h>

#include <string>

#include "host/host_services.h"
#include "host/plugs.h"
#include "host/tests/host_globals_scope.h"
#include "host/tests/host_testutil.h"
#include "runtime/files.h"
#include "runtime/testing/testing.h"

namespace {

using hosttest::make_genotype;
using hosttest::make_param;
using hosttest::Record;
using hosttest::TestNode;

// A null pointer gives null through dynamic_cast, as does a ParamPlug of another class, so callers
// can compare the result without a check of their own.
NRiPlug *host_plug(ParamPlug *p) {
  auto *h = dynamic_cast<HostParamPlug *>(p);
  return h ? h->plug() : nullptr;
}

// A plug that was not found gives "(none)", so a comparison fails with a readable text and does
// not crash the test run.
std::string expr(NRiPlug *p) { return p ? p->getExpression().c_str() : "(none)"; }

// Names are turned from words and underscores into one run: "Big Glow" and "center_pos" give
// bigGlow_centerPos, followed by X, Y or Z when the parameter has several values.
TEST(PlugsHolder, EveryValueGetsAHolderPlugNamedByEffectParameterAndSuffix) {
  Param *center = make_param(PARAM_TYPE_FLOAT, "center_pos", 3);
  center->defaults[0] = 0.5f;
  // A default expression wins over the number for that value only. Index 0 therefore shows "0.5",
  // index 1 ".25*width", and index 2, where nothing was set, "0".
  center->default_exprs[1] = malloc_copy_string_func(".25*width", 0, 0, 0);
  // With a count of 1 the colour gets just its Red plug.
  Param *tint = make_param(PARAM_TYPE_COLOR, "tint", 1);
  Param *count = make_param(PARAM_TYPE_INT, "count");
  count->defaults[0] = 3;
  Param *radio = make_param(PARAM_TYPE_POPUP, "shape");
  // This flag changes how the popup is held: a radio popup is an Int plug with the index, here
  // "1", while a plain popup is a String plug with the item's text, here "Hard" for index 1 of
  // Soft and Hard.
  radio->group_flags |= PARAM_RADIO;
  radio->defaults[0] = 1;
  Param *popup = make_param(PARAM_TYPE_POPUP, "mode");
  hosttest::set_states(popup, {"Soft", "Hard"});
  popup->defaults[0] = 1;
  Param *button = make_param(PARAM_TYPE_BUTTON, "reset");
  // A parameter of unknown type must be passed over: it gets no plug and does not add to the plug
  // count checked below.
  Param *odd = make_param(PARAM_TYPE_UNKNOWN, "odd");
  Record rec({make_genotype("Big Glow", {"Source"}, {center, tint, count, radio, popup, button, odd})});
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 1, {"Source"});
  node.make_holder_plugs();

  // One row for each value: j is the index within the parameter, plug_name the full name on
  // param_node, and value_name the part after the effect's name, which is also kept in plug_names.
  struct Expect {
    Param *p;
    int j;
    const char *plug_name, *value_name;
    int type;
    const char *expression;
  };
  const Expect cases[] = {
      {center, 0, "bigGlow_centerPosX", "centerPosX", NRiId::Float, "0.5"},
      {center, 1, "bigGlow_centerPosY", "centerPosY", NRiId::Float, ".25*width"},
      {center, 2, "bigGlow_centerPosZ", "centerPosZ", NRiId::Float, "0"},
      {tint, 0, "bigGlow_tintRed", "tintRed", NRiId::Float, "0"},
      {count, 0, "bigGlow_count", "count", NRiId::Int, "3"},
      {radio, 0, "bigGlow_shape", "shape", NRiId::Int, "1"},
      {popup, 0, "bigGlow_mode", "mode", NRiId::String, "Hard"},
      {button, 0, "bigGlow_reset", "reset", NRiId::Int, "0"},
  };
  for (const Expect &c : cases) {
    SCOPED_TRACE(c.plug_name);
    NRiPlug *plug = node.param_node->getPlug(c.plug_name);
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(host_plug(c.p->plugs[c.j]), plug);
    EXPECT_STREQ(c.p->plug_names[c.j], c.value_name);
    EXPECT_EQ(plug->getType(), c.type);
    EXPECT_EQ(c.p->plug_type, c.type);
    EXPECT_EQ(expr(plug), c.expression);
    // The output's cache id has to depend on every holder. Otherwise a changed value would leave
    // the id as it was, and an image made with the old value could be taken as current.
    EXPECT_TRUE(node.output_plug->cacheId()->dependsOn(plug));
  }
  EXPECT_EQ(odd->plugs[0], nullptr);
  // Three for center_pos and one each for tint, count, shape, mode and reset make 8.
  EXPECT_EQ(node.param_node->getNbPlugs(), 8);

  // A second pass makes nothing new.
  node.make_holder_plugs();
  EXPECT_EQ(node.param_node->getNbPlugs(), 8);
}

// Here make_param gets no count, and the colour has its three values.
TEST(PlugsHolder, ColourValuesAreNamedRedGreenBlue) {
  Param *tint = make_param(PARAM_TYPE_COLOR, "tint");
  Record rec({make_genotype("Glow", {"Source"}, {tint})});
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 1, {"Source"});
  node.make_holder_plugs();
  EXPECT_NE(node.param_node->getPlug("glow_tintRed"), nullptr);
  EXPECT_NE(node.param_node->getPlug("glow_tintGreen"), nullptr);
  EXPECT_NE(node.param_node->getPlug("glow_tintBlue"), nullptr);
}

// A node of two effects: Glow (amount, size) and Wide (amount only).
struct TwoEffects {
  // The order of the members matters: the genotypes in rec take the parameters, and scope and node
  // both take rec.g. Destruction runs the other way, so the node goes before the record it refers
  // to.
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *size = make_param(PARAM_TYPE_FLOAT, "size", 2);
  // Both genotypes list amount, so the second one takes its own reference to the shared parameter.
  Record rec{{make_genotype("Glow", {"Source"}, {amount, size}),
              make_genotype("Wide", {"Source"}, {param_add_ref(amount)})}};
  globals_scope scope{&rec.g};
  TestNode node{&rec.g, 1, {"Source"}};
  TwoEffects() {
    // The default has to be set before the holders are made, because make_holder_plugs writes it
    // into the new plug as its expression.
    amount->defaults[0] = 0.25f;
    node.make_holder_plugs();
  }
};

// Each value has two plugs. The visible one sits on the node and is recorded in set_plugs; the
// holder sits on param_node, is recorded in plugs, and takes the visible one as its input. Glow
// shows three: amount, sizeX and sizeY.
TEST(PlugsVisible, TheSelectedEffectsValuesGetVisiblePlugsThatTheHoldersFollow) {
  TwoEffects t;
  notify_effect_popup(t.node);
  ASSERT_EQ(t.node.shown_genotype, t.rec.g.genotypes[0]);
  ASSERT_EQ(t.node.node_plugs.getLength(), 3);
  const char *names[] = {"amount", "sizeX", "sizeY"};
  Param *params[] = {t.amount, t.size, t.size};
  // The index of the value within its parameter: sizeX and sizeY are values 0 and 1 of the same
  // Param.
  int values[] = {0, 0, 1};
  for (int i = 0; i < 3; i++) {
    NRiPlug *visible = t.node.getPlug(names[i]);
    ASSERT_NE(visible, nullptr) << names[i];
    EXPECT_EQ(static_cast<NRiPlug *>(t.node.node_plugs[i]), visible);
    EXPECT_EQ(host_plug(params[i]->set_plugs[values[i]]), visible);
    EXPECT_EQ(host_plug(params[i]->plugs[values[i]])->getInput(), visible);
  }
  EXPECT_EQ(expr(t.node.getPlug("amount")), "0.25");
  // What the user sets on the visible plug reaches the engine.
  t.node.getPlug("amount")->set(0.75f);
  EXPECT_EQ(param_get_value(t.amount, 0), 0.75f);
  // Control plugs: load defaults and, with this host (4.1), no help button.
  ASSERT_NE(t.node.load_defaults_plug, nullptr);
  EXPECT_EQ(t.node.getPlug(LOAD_DEFAULTS_PLUG_NAME), t.node.load_defaults_plug);
  EXPECT_EQ(t.node.getPlug("VazadaraHelp"), nullptr);
  EXPECT_EQ(t.node.getPlug("_dummy_"), nullptr);
  EXPECT_EQ(t.node.clip_mode_plug, nullptr);  // one input
}

TEST(PlugsVisible, VariantsSharingEveryParameterKeepThePlugsUntouched) {
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Record rec({make_genotype("Glow", {"Source"}, {amount}),
              make_genotype("Glow", {"Source", "Mask"}, {param_add_ref(amount)})});
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 2, {"Source", "Mask"});
  node.make_holder_plugs();
  notify_effect_popup(node);
  NRiPlug *visible = node.getPlug("amount");
  // An expression is used and not the number 6, so a rebuild that carried over only the value
  // would show. The pointer check below also rules out a new plug of the same name.
  visible->set("2*3");
  // The index is changed by hand in place of a choice in the popup. notify_effect_popup then moves
  // shown_genotype on, even though the plugs can stay because both variants have the same
  // parameters.
  node.genotype_index = 1;
  notify_effect_popup(node);
  EXPECT_EQ(node.shown_genotype, rec.g.genotypes[1]);
  EXPECT_EQ(node.getPlug("amount"), visible);
  EXPECT_EQ(expr(visible), "2*3");
  EXPECT_EQ(node.node_plugs.getLength(), 1);
}

TEST(PlugsVisible, ARebuildCarriesTheExpressionsAndDropsThePlugsOfTheOldEffect) {
  TwoEffects t;
  notify_effect_popup(t.node);
  // The text "0.5+0.25" must survive as written. After the rebuild 0.75 would be the same value,
  // but the user's expression would be lost.
  t.node.getPlug("amount")->set("0.5+0.25");
  t.node.getPlug("sizeX")->set(3.0f);
  t.node.genotype_index = 1;
  notify_effect_popup(t.node);
  EXPECT_EQ(t.node.shown_genotype, t.rec.g.genotypes[1]);
  EXPECT_EQ(t.node.node_plugs.getLength(), 1);
  EXPECT_EQ(t.node.getPlug("sizeX"), nullptr);
  EXPECT_EQ(expr(t.node.getPlug("amount")), "0.5+0.25");
  // The hidden effect's parameter no longer points at a deleted plug, and
  // its holder keeps the value.
  EXPECT_EQ(t.size->set_plugs[0], nullptr);
  EXPECT_EQ(t.size->set_plugs[1], nullptr);
  // The holder had followed sizeX, which was set to 3. When that plug is deleted the holder loses
  // its input but must keep the last value, not fall back to the default 0.
  EXPECT_EQ(host_plug(t.size->plugs[0])->asFloat(), 3.0f);
  float v = 9.0f;
  // Both entries of set_plugs are null at this point, so the engine's write has to accept a
  // parameter that has no visible plug.
  EXPECT_EQ(param_set_values(t.size, 0, 1, &v, 1), 1);  // writes no plug
}

TEST(PlugsVisible, TheHoldLevelButtonIsNotifiedAndDroppedWithItsEffect) {
  Param *hold = make_param(PARAM_TYPE_BUTTON, "set_hold_level");
  hold->flags |= PARAM_SET_HOLD_LEVEL;
  Param *other = make_param(PARAM_TYPE_FLOAT, "amount");
  Record rec({make_genotype("Flicker", {"Source"}, {hold}), make_genotype("Plain", {"Source"}, {other})});
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 1, {"Source"});
  node.make_holder_plugs();
  notify_effect_popup(node);
  ASSERT_NE(node.hold_level_plug, nullptr);
  EXPECT_EQ(node.hold_level_plug, node.getPlug("setHoldLevel"));
  EXPECT_TRUE(node.hold_level_plug->hasFlag(NRiPlug::kNotify));
  node.genotype_index = 1;
  notify_effect_popup(node);
  // hold_level_plug points straight at a visible plug. When the rebuild deletes that plug the
  // pointer must be cleared too, or a later notification would be compared with a plug that no
  // longer exists.
  EXPECT_EQ(node.hold_level_plug, nullptr);
}

// The counter is kept outside the test so that the plain function installed as the hook can reach
// it.
int hold_copies = 0;
void count_hold_copy() { hold_copies++; }

// The notification does two things on different terms: it makes the node's globals current each
// time, but calls the copy hook only once hold_ready is set. The first call therefore changes
// current_globals and leaves the count at 0.
TEST(PlugsVisible, TheHoldLevelCopyWaitsForARenderedTile) {
  Param *hold = make_param(PARAM_TYPE_BUTTON, "set_hold_level");
  Record rec({make_genotype("Flicker", {"Source"}, {hold})});
  TestNode node(&rec.g, 1, {"Source"});
  hold_level_copy_fun = count_hold_copy;
  current_globals = nullptr;
  notify_set_hold_level_plug(node);
  EXPECT_EQ(current_globals, &rec.g);  // made current
  EXPECT_EQ(hold_copies, 0);
  node.hold_ready = true;
  notify_set_hold_level_plug(node);
  EXPECT_EQ(hold_copies, 1);
  // The hook is global, so it is taken out again before other tests run.
  hold_level_copy_fun = nullptr;
}

// A node type with Front and Back: it offers the clip mode.
struct Mixer {
  // As in TwoEffects, the members are declared in the order in which they need each other. The
  // constructor then makes the holders before the visible plugs, since the holders are connected
  // to those.
  Param *mix = make_param(PARAM_TYPE_FLOAT, "mix");
  Record rec{{make_genotype("Dissolve", {"Front", "Back"}, {mix})}, "Q_Dissolve"};
  globals_scope scope{&rec.g};
  TestNode node{&rec.g, 2, {"Front", "Back"}};
  Mixer() {
    node.make_holder_plugs();
    notify_effect_popup(node);
  }
};

TEST(PlugsClipMode, AnEffectWithAClipModeGetsTheSelector) {
  Mixer m;
  ASSERT_NE(m.node.clip_mode_plug, nullptr);
  EXPECT_EQ(m.node.getPlug("clipMode"), m.node.clip_mode_plug);
  EXPECT_EQ(expr(m.node.clip_mode_plug), "0");
  EXPECT_TRUE(m.node.clip_mode_plug->hasFlag(NRiPlug::kNotify));
  EXPECT_TRUE(m.node.output_plug->cacheId()->dependsOn(m.node.clip_mode_plug));
}

// Mode 0 stands for the union of the inputs, and a mode n above 0 links the output size to input n
// - 1. So mode 2 follows getInput(1), Back, and mode 1 follows getInput(0), Front.
TEST(PlugsClipMode, TheModeLinksTheOutputSizeToAnInputOrToTheUnionExpression) {
  Mixer m;
  NRiIPlug *out = m.node.output_plug;
  m.node.clip_mode_plug->set(2);  // notifies the node
  EXPECT_EQ(m.node.clip_mode, 2);
  EXPECT_EQ(out->width()->getInput(), m.node.getInput(1u)->width());
  EXPECT_EQ(out->height()->getInput(), m.node.getInput(1u)->height());
  m.node.clip_mode_plug->set(1);
  EXPECT_EQ(out->width()->getInput(), m.node.getInput(0u)->width());

  // An applied value changes nothing.
  out->width()->connect(nullptr);
  // The link is cut by hand while mode 1 is still the applied one. As set_clip_mode sees no change
  // of mode it does not connect again, and the empty input proves that it did nothing.
  set_clip_mode(m.node);
  EXPECT_EQ(out->width()->getInput(), nullptr);

  m.node.clip_mode_plug->set(0);
  // The size can't have a link and an expression at once, so going back to mode 0 has to drop the
  // input.
  EXPECT_EQ(out->width()->getInput(), nullptr);
  // An input with active 0 counts as width 0 unless both are inactive. With Front 720 wide and
  // inactive and Back 640 wide and active, the result is 640 times xPixelUnit; with both inactive
  // it is 720 times xPixelUnit.
  EXPECT_EQ(expr(out->width()),
            "((Front.active==0 && Back.active==0)  ? max(Front.width, Back.width)  : "
            "max((Front.active>0 ? Front.width : 0), (Back.active>0 ? Back.width : 0)))* xPixelUnit");
  EXPECT_EQ(expr(out->height()),
            "((Front.active==0 && Back.active==0) ? max(Front.height, Back.height)  : "
            "max((Front.active>0 ? Front.height : 0), (Back.active>0 ? Back.height : 0)))* xPixelUnit");
}

TEST(PlugsClipMode, TheSelectorKeepsItsValueThroughARebuild) {
  hosttest::HostGlobalsScope globals;
  Param *other = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *mix = make_param(PARAM_TYPE_FLOAT, "mix");
  Record rec({make_genotype("Dissolve", {"Front", "Back"}, {mix}),
              make_genotype("Fade", {"Front", "Back"}, {other})});
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 2, {"Front", "Back"});
  node.make_holder_plugs();
  notify_effect_popup(node);
  node.clip_mode_plug->set(2);
  // Setting this plug runs the loading of defaults through the node's notification. That puts the
  // mode back to 0, so it is set to 2 once more below to give the rebuild a value other than the
  // default to keep.
  node.load_defaults_plug->set(1);  // loads the defaults: clip mode back to 0
  node.clip_mode_plug->set(2);
  node.genotype_index = 1;
  notify_effect_popup(node);
  EXPECT_EQ(node.clip_mode_plug->asInt(), 2);
  EXPECT_EQ(node.getPlug("clipMode"), node.clip_mode_plug);
}

TEST(PlugsDefaults, LoadingDefaultsResetsValuesClipModeAndBumpsTheSyncPlugs) {
  hosttest::HostGlobalsScope globals;
  Mixer m;
  m.mix->defaults[0] = 0.5f;
  Param *expr_param = make_param(PARAM_TYPE_FLOAT, "width_frac", 2);
  expr_param->default_exprs[0] = malloc_copy_string_func("defaultWidth/4", 0, 0, 0);
  expr_param->defaults[1] = 0.125f;
  genotype *g = m.rec.g.genotypes[0];
  // The parameter joins a genotype whose plugs already exist, so its holders are made separately
  // by create_shake_params on the next line.
  g->params[g->n_params++] = expr_param;
  create_shake_params(m.node, expr_param);
  // The selected genotype is still the same one, and notify_effect_popup would keep the present
  // plugs. Clearing shown_genotype forces a rebuild that includes the added parameter.
  m.node.shown_genotype = nullptr;
  notify_effect_popup(m.node);

  m.node.getPlug("mix")->set(0.9f);
  m.node.getPlug("widthFracX")->set(1.0f);
  m.node.getPlug("widthFracY")->set(1.0f);
  m.node.clip_mode_plug->set(1);
  NRiPlug *syncs[] = {NRiGlobals::def("gui._beginInteractSync", 0),
                      NRiGlobals::def("gui._inInteractSync", 0),
                      NRiGlobals::def("gui._endInteractSync", 0)};
  // Starting at 5 makes the expected 6 mean exactly one increment for each plug, and rules out a
  // plain reset to 1.
  for (NRiPlug *s : syncs) s->set(5);
  // load_defaults works on effect_genotype. Without it the call would do nothing, as the next test
  // shows.
  m.rec.g.effect_genotype = g;

  load_defaults(m.node);

  EXPECT_EQ(m.node.getPlug("mix")->asFloat(), 0.5f);
  EXPECT_EQ(m.mix->values[0], 0.5f);
  EXPECT_EQ(expr(m.node.getPlug("widthFracX")), "defaultWidth/4");
  // The expression is put back as text and then evaluated: defaultWidth is 720 here, and 720 / 4
  // gives 180. The parameter's own values array must receive the same result.
  EXPECT_EQ(m.node.getPlug("widthFracX")->asFloat(), 180.0f);
  EXPECT_EQ(m.node.getPlug("widthFracY")->asFloat(), 0.125f);
  EXPECT_EQ(expr_param->values[0], 180.0f);
  EXPECT_EQ(m.node.clip_mode_plug->asInt(), 0);
  for (NRiPlug *s : syncs) EXPECT_EQ(s->asInt(), 6);
  ASSERT_EQ(m.node.render_infos.size(), 1u);
  // The corners are inclusive, so a width of 720 ends at 719. One entry means that the render
  // information was set once.
  EXPECT_EQ(m.node.render_infos[0], (std::array<int, 4>{0, 0, 719, 485}));
}

// The clip mode is set to 1 first, so that an early return can be told from a reset to 0.
TEST(PlugsDefaults, NothingHappensWithoutASelectedGenotype) {
  Mixer m;
  m.rec.g.effect_genotype = nullptr;
  m.node.clip_mode_plug->set(1);
  load_defaults(m.node);
  EXPECT_EQ(m.node.clip_mode_plug->asInt(), 1);
  EXPECT_TRUE(m.node.render_infos.empty());
}

// The first call finds no such globals and has to define them at 0 before adding 1; the second
// call adds to the same plugs, which gives 2.
TEST(PlugsSync, EachSyncPlugIsDefinedAndIncremented) {
  hosttest::HostGlobalsScope globals;
  bump_interact_sync_plugs();
  bump_interact_sync_plugs();
  EXPECT_EQ(NRiGlobals::find("gui._beginInteractSync")->asInt(), 2);
  EXPECT_EQ(NRiGlobals::find("gui._inInteractSync")->asInt(), 2);
  EXPECT_EQ(NRiGlobals::find("gui._endInteractSync")->asInt(), 2);
}

TEST(PlugsHelp, TheHelpAddressNamesTheEffectsPage) {
  vztest::ScratchConfigDir dir;
  Record rec({make_genotype("Glow", {"Source"}, {})}, "Q_Glows");
  TestNode node(&rec.g, 1, {"Source"});
  // A null genotype is allowed and gives a fixed text, so a caller can ask before an effect has
  // been selected.
  EXPECT_EQ(make_help_url(node, nullptr), "<no doc available>");
  EXPECT_EQ(make_help_url(node, rec.g.genotypes[0]),
            "file://localhost" + dir.path() + "/../docs/Glow.html");
  // With this flag the effect's own name is no longer used: all custom effects share the page
  // Custom.html.
  rec.g.kind_flags |= GLOBALS_CUSTOM_EFFECT;
  EXPECT_EQ(make_help_url(node, rec.g.genotypes[0]),
            "file://localhost" + dir.path() + "/../docs/Custom.html");
}

TEST(PlugsHelp, OlderHostsGetAFilePathAndAHelpButton) {
  hosttest::HostGlobalsScope globals;
  // The version must be set before the plugs are built, since it decides whether a help button is
  // made. 2.8 lies below the border of 2.9 checked further down.
  globals.set_host_version(2.8);
  vztest::ScratchConfigDir dir;
  Param *amount = make_param(PARAM_TYPE_FLOAT, "amount");
  Record rec({make_genotype("Glow", {"Source"}, {amount})}, "Q_Glows");
  globals_scope scope(&rec.g);
  rec.g.kind_flags |= GLOBALS_CUSTOM_EFFECT;
  TestNode node(&rec.g, 1, {"Source"});
  ASSERT_LT(host_version_number(), 2.9);
  // For the older host the result is a plain path with docs inside the configuration directory,
  // not a file address with docs beside it.
  EXPECT_EQ(make_help_url(node, rec.g.genotypes[0]), dir.path() + "/docs/Custom.html");
  node.make_holder_plugs();
  notify_effect_popup(node);
  ASSERT_NE(node.help_plug, nullptr);
  EXPECT_EQ(node.getPlug("VazadaraHelp"), node.help_plug);
  EXPECT_EQ(node.help_plug->getType(), NRiId::Int);
  EXPECT_TRUE(node.help_plug->hasFlag(NRiPlug::kNotify));
}

TEST(PlugsHelp, NewerHostsKeepTheAddressInTheHiddenPlug) {
  vztest::ScratchConfigDir dir;
  Record rec({make_genotype("Glow", {"Source"}, {}), make_genotype("Soft", {"Source"}, {})}, "Q_Glows");
  globals_scope scope(&rec.g);
  TestNode node(&rec.g, 1, {"Source"});
  // The plug is added by hand before the notification, which then only has to fill it. With index
  // 1 selected it must name the page of Soft and not that of Glow, the first genotype.
  node.help_plug = node.addPlug("_helpURL", NRiId::String);
  node.genotype_index = 1;
  notify_effect_popup(node);
  EXPECT_EQ(std::string(node.help_plug->asString().c_str()),
            "file://localhost" + dir.path() + "/../docs/Soft.html");
  EXPECT_TRUE(node.help_plug->hasFlag(NRiPlug::kHidden));
}

}  // namespace
