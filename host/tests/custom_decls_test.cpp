// Custom effects' toolbox and panel declarations, recorded by the host
// stand-in's user-interface layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "evaluator/driver_services.h"
#include "host/custom_decls.h"
#include "host/tests/host_globals_scope.h"
#include "host/tests/host_testutil.h"
#include "language/compile.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "platform/nrihost/nri.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace {

using hosttest::make_genotype;
using hosttest::make_param;
using hosttest::Record;
using Calls = std::vector<std::string>;

// The new page's index is the number of pages added before it, and a parameter's page field refers
// to that index.
void add_page(genotype *g, const char *name, int vspace = 0, int hspace = 0) {
  page &pg = g->pages[g->n_pages++];
  pg.name = malloc_copy_string_func(name, 0, 0, 0);
  pg.vspace = (int16_t)vspace;
  pg.hspace = (int16_t)hspace;
}

bool has_call(const std::string &call) {
  Calls all = nri_ui_calls();
  return std::find(all.begin(), all.end(), call) != all.end();
}

int count_prefix(const std::string &prefix) {
  int n = 0;
  // rfind with position 0 can match at the start of the string alone, so this adds 1 for a call
  // that begins with the prefix.
  for (const std::string &c : nri_ui_calls()) n += c.rfind(prefix, 0) == 0;
  return n;
}

// Declares the panel of a hand-built custom effect.
void declare(Record &rec, const char *node_name) {
  globals_scope scope(&rec.g);
  // Clearing first means that nri_ui_calls() afterwards holds this panel's calls and nothing from
  // an earlier declaration.
  nri_ui_clear();
  // Only the first genotype is passed, but in the tests whose record has two genotypes the
  // parameters of the second are compared as well.
  setup_custom_param_uis(rec.g.genotypes[0], node_name);
}

TEST(DeclPanel, AColourIsPlacedAndGroupedWithItsThreeChannels) {
  Param *tint = make_param(PARAM_TYPE_COLOR, "tint");
  // Page 0 becomes column 1. A parameter left at make_param's page, 255, gets no nuiDefPCtrlLoc
  // call, as the tests below without pages show.
  tint->page = 0;
  genotype *g = make_genotype("MyGlow", {"Source"}, {tint});
  add_page(g, "Main", 4, 3);
  Record rec({g}, "MyGlow");
  declare(rec, "MyGlow");
  // Title "tint" 36 + "Green" 45 = 81; the colour control 81 + 115; the help
  // buttons share column 1 and need 81 + 129.
  EXPECT_EQ(nri_ui_calls(), (Calls{
      "nuiDefTweakerNumCol(MyGlow, 1)",
      "nuiDefTweakerCol(MyGlow, 1, Main, 4, 213, -1)",
      "nuiDefPCtrlLoc(MyGlow.tintRed, 1)",
      "nuiPushControlGroup(MyGlow.tint)",
      "nuiGroupControl(MyGlow.tintRed)",
      "nuiGroupControl(MyGlow.tintGreen)",
      "nuiGroupControl(MyGlow.tintBlue)",
      "nuiPopControlGroup()",
      "nuiPushControlWidget(MyGlow.tint, nuiConnectColorTriplet())",
      "nuiDefPCtrlLoc(MyGlow.VazadaraHelp, 1)",
      "nuxDefButtonCtrl(MyGlow.VazadaraHelp, 0, 1, vazadara/vazadaraHelp.off.nri|vazadara/vazadaraHelp.off.focus.nri|vazadara/vazadaraHelp.on.nri)",
      "nuiDefPCtrlLoc(MyGlow.loadDefaults, 1)",
      "nuxDefButtonCtrl(MyGlow.loadDefaults, 0, 1, vazadara/loadDefaults.off.nri|vazadara/loadDefaults.off.focus.nri|vazadara/loadDefaults.on.nri)",
  }));
  EXPECT_EQ(tweaker_column_count, 1);
  // The stored width is indexed by the column number, which starts at 1, and excludes the page's
  // hspace: the 213 in the nuiDefTweakerCol call is 210 + 3.
  EXPECT_EQ(tweaker_column_widths[1], 210);
}

TEST(DeclPanel, ScreenSlidersUseTheDefaultFrameSize) {
  // Two channels give the controls centerX and centerY; the first is measured against the frame's
  // width, the second against its height, and both start in the middle.
  Param *center = make_param(PARAM_TYPE_FLOAT, "center", 2);
  center->mode_flags = 1;  // screen
  genotype *g = make_genotype("Spot", {"Source"}, {center});
  Record rec({g}, "Spot");
  declare(rec, "Spot");
  EXPECT_EQ(nri_ui_calls(), (Calls{
      "nuiDefSlider(Spot.centerX, 0, defaultWidth, 0.01, defaultWidth/2, -1, null)",
      "nriDefStdPCtrl(Spot.centerX)",
      "nuiAddPointOsc(Spot.center)",
      "nuiDefSlider(Spot.centerY, 0, defaultHeight, 0.01, defaultHeight/2, -1, null)",
      "nriDefStdPCtrl(Spot.centerY)",
      "nuiAddPointOsc(Spot.center)",
  }));
}

// One row is a parameter's screen mode, slider range, step and name, with the slider call it must
// lead to.
struct SliderCase {
  int mode;
  float smin, smax, step;
  const char *name;
  const char *expected;
};

TEST(DeclPanel, SliderEndsByScreenMode) {
  // A range of -1000000 to 1000000 counts as unlimited: it becomes -50 to 50 in mode 0 and minus
  // to plus defaultWidth in mode 2. Limited ends in modes 2 and 5 become fractions of a 720 wide
  // frame: 360 / 720 gives 0.5*defaultWidth, and -72 / 720 gives -0.1*defaultWidth. Modes 3 and 4
  // keep their limited ends as plain numbers.
  const SliderCase cases[] = {
      {0, -1000000, 1000000, 0.01f, "amount", "nuiDefSlider(E.amount, -50, 50, 0.01, 100, -1, null)"},
      {0, 0, 1, 0.01f, "amount", "nuiDefSlider(E.amount, 0, 1, 0.0001, 0, -1, null)"},
      {3, 0, 360, 1, "angle", "nuiDefSlider(E.angle, 0, 360, 0.01, 90, -1, null)"},
      {4, 10, 100, 1, "amount", "nuiDefSlider(E.amount, 10, 100, 0.01, defaultWidth/2, -1, null)"},
      {2, -1000000, 1000000, 1, "offset", "nuiDefSlider(E.offset, -defaultWidth, defaultWidth, 0.01, 1000, -1, null)"},
      {5, 0, 360, 1, "offset", "nuiDefSlider(E.offset, 0, 0.5*defaultWidth, 0.01, 0, -1, null)"},
      {2, -72, 0, 1, "offset", "nuiDefSlider(E.offset, -0.1*defaultWidth, 0, 0.01, 100, -1, null)"},
  };
  for (const SliderCase &c : cases) {
    Param *p = make_param(PARAM_TYPE_FLOAT, c.name);
    p->mode_flags = (uint8_t)c.mode;
    p->slider_min = c.smin;
    p->slider_max = c.smax;
    p->step = c.step;
    Record rec({make_genotype("E", {"Source"}, {p})}, "E");
    declare(rec, "E");
    Calls calls = nri_ui_calls();
    // An empty list must stop the test here, because calls[0] is read next.
    ASSERT_FALSE(calls.empty());
    // The slider is the first call for a parameter, so the later calls need no comparison here.
    EXPECT_EQ(calls[0], c.expected) << c.mode << " " << c.name;
  }
}

TEST(DeclPanel, IntSlidersAndSpecialNames) {
  Param *count = make_param(PARAM_TYPE_INT, "count");
  count->step = 1;
  // An integer slider drops the fraction of its end, so 12.7 becomes 12. Its unlimited lower end
  // becomes -5000, where a float slider would get -50.
  count->slider_max = 12.7f;
  // This parameter and the next differ in nothing but their names, so the extra
  // nuiGroupExcludeControl and nriDefNoKeyPCtrl calls come from the names alone. In plug names an
  // underscore is dropped and the letter after it capitalised: blur_amount becomes blurAmount.
  Param *blur = make_param(PARAM_TYPE_FLOAT, "blur_amount");
  Param *speed = make_param(PARAM_TYPE_FLOAT, "wind_speed");
  Record rec({make_genotype("E", {"Source"}, {count, blur, speed})}, "E");
  declare(rec, "E");
  EXPECT_EQ(nri_ui_calls(), (Calls{
      "nuiDefSlider(E.count, -5000, 12, -1, -1, -1, null)",
      "nriDefStdPCtrl(E.count)",
      "nuiDefSlider(E.blurAmount, -50, 50, 0.01, 100, -1, null)",
      "nriDefStdPCtrl(E.blurAmount)",
      "nuiGroupExcludeControl(E.blurAmount)",
      "nuiDefSlider(E.windSpeed, -50, 50, 0.01, 100, -1, null)",
      "nriDefStdPCtrl(E.windSpeed)",
      "nriDefNoKeyPCtrl(E.windSpeed)",
  }));
}

TEST(DeclPanel, ChoicesTogglesAndButtonsAreDeclaredOnBothPlugs) {
  Param *radio = make_param(PARAM_TYPE_POPUP, "shape");
  radio->group_flags |= PARAM_RADIO;
  // Eight states, but the radio control takes labels for the first six only.
  hosttest::set_states(radio, {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"});
  Param *popup = make_param(PARAM_TYPE_POPUP, "mode");
  hosttest::set_states(popup, {"Soft", "Hard"});
  Param *toggle = make_param(PARAM_TYPE_BOOLEAN, "invert");
  Param *button = make_param(PARAM_TYPE_BUTTON, "reset_all");
  Record rec({make_genotype("Big Glow", {"Source"}, {radio, popup, toggle, button})}, "BigGlow");
  declare(rec, "BigGlow");
  // The first argument of nuxDefRadioBtnOCtrl counts the arguments after it: the plug, three
  // numbers and the labels, here 4 + 6 = 10. Unlike the sliders above, these controls are declared
  // twice, first on the BigGlow_plugs node under a prefixed name and then on the effect node
  // itself.
  const std::string labels = "0|s0, 1|s1, 2|s2, 3|s3, 4|s4, 5|s5";
  EXPECT_EQ(nri_ui_calls(), (Calls{
      "nuxDefRadioBtnOCtrl(10, BigGlow_plugs.bigGlow_shape, 0, 1, 1, " + labels + ")",
      "nuxDefRadioBtnOCtrl(10, BigGlow.shape, 0, 1, 1, " + labels + ")",
      "nuxDefMultiChoice(BigGlow_plugs.bigGlow_mode, Soft|Hard, 0)",
      "nuxDefMultiChoice(BigGlow.mode, Soft|Hard, 0)",
      "nuxDefToggle(1, BigGlow_plugs.bigGlow_invert, 0)",
      "nuxDefToggle(1, BigGlow.invert, 0)",
      "nuxDefButtonCtrl(BigGlow_plugs.bigGlow_resetAll, 0, 1, vazadara/resetAll.off.nri|vazadara/resetAll.off.focus.nri|vazadara/resetAll.on.nri)",
      "nuxDefButtonCtrl(BigGlow.resetAll, 0, 1, vazadara/resetAll.off.nri|vazadara/resetAll.off.focus.nri|vazadara/resetAll.on.nri)",
  }));
}

TEST(DeclPanel, ARadioPopupWithoutStatesPassesNoLabels) {
  Param *radio = make_param(PARAM_TYPE_POPUP, "shape");
  radio->group_flags |= PARAM_RADIO;
  Record rec({make_genotype("E", {"Source"}, {radio})}, "E");
  declare(rec, "E");
  // With no labels the argument count is 4 + 0, and the call ends after the three numbers.
  EXPECT_EQ(nri_ui_calls(), (Calls{"nuxDefRadioBtnOCtrl(4, E_plugs.e_shape, 0, 1, 1)",
                                   "nuxDefRadioBtnOCtrl(4, E.shape, 0, 1, 1)"}));
}

TEST(DeclPanel, GroupsArePushedAndPoppedUnlessTheHostRunsTremor) {
  hosttest::HostGlobalsScope globals;
  // Both rounds build the same panel; only gui.trm differs.
  for (int tremor : {0, 1}) {
    NRiGlobals::ref("gui.trm")->set(tremor);
    Param *a = make_param(PARAM_TYPE_BOOLEAN, "edge");
    a->group = 0;
    a->group_flags |= 0x08;  // opens the group
    Param *b = make_param(PARAM_TYPE_BOOLEAN, "soft");
    b->group = 0;
    b->page_flags |= 0x01;  // closes it
    genotype *g = make_genotype("E", {"Source"}, {a, b});
    g->groups[0].name = malloc_copy_string_func("edge", 0, 0, 0);
    g->n_groups = 1;
    Record rec({g}, "E");
    declare(rec, "E");
    // The list is built in call order: the push comes before the toggles of the opening parameter,
    // the pop after those of the closing one. The four toggle declarations are the same in both
    // rounds.
    Calls expected;
    if (!tremor) expected.push_back("nuiPushControlGroup(E.edge)");
    expected.insert(expected.end(), {"nuxDefToggle(1, E_plugs.e_edge, 0)", "nuxDefToggle(1, E.edge, 0)"});
    if (!tremor) expected.push_back("nuiGroupControl(E.soft)");  // "edge" is the group's own name
    expected.insert(expected.end(), {"nuxDefToggle(1, E_plugs.e_soft, 0)", "nuxDefToggle(1, E.soft, 0)"});
    if (!tremor) expected.push_back("nuiPopControlGroup()");
    EXPECT_EQ(nri_ui_calls(), expected) << tremor;
  }
}

TEST(DeclPanel, TwoInputsGetTheClipModeRadioButtons) {
  Record rec({make_genotype("Mix", {"Front", "Back"}, {})}, "Mix");
  declare(rec, "Mix");
  // Choice 0 is Auto and the inputs follow from 1 in the definition's order, so two inputs make
  // three labels and an argument count of 4 + 3 = 7.
  EXPECT_EQ(nri_ui_calls(), (Calls{"nuxDefRadioBtnOCtrl(7, Mix.clipMode, 0, 1, 1, 0|Auto, 1|Front, 2|Back)"}));
}

TEST(DeclPanel, ARepeatedParameterIsComparedAndNotDeclaredAgain) {
  Param *a1 = make_param(PARAM_TYPE_FLOAT, "amount");
  Param *a2 = make_param(PARAM_TYPE_FLOAT, "amount");
  // This is the one difference between the two parameters; the first keeps make_param's minimum of
  // -1000000, which the message prints as -1e+06.
  a2->slider_min = 0;
  Record rec({make_genotype("One", {"Source"}, {a1}), make_genotype("Two", {"Source"}, {a2})}, "E");
  vztest::ErrorCapture errors;
  declare(rec, "E");
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {8, "Two.amount: slider min is 0, but it was -1e+06 in prev effect."}}));
  // The first effect's declaration stands, and the second effect's differing minimum does not lead
  // to another slider.
  EXPECT_EQ(count_prefix("nuiDefSlider(E.amount"), 1);
}

TEST(DeclPanel, EveryDifferenceOfARepeatedPopupIsReported) {
  Param *a1 = make_param(PARAM_TYPE_POPUP, "mode");
  hosttest::set_states(a1, {"Soft", "Hard"});
  Param *a2 = make_param(PARAM_TYPE_POPUP, "mode");
  // State names are compared by index as far as both lists reach: index 0 agrees, index 1 is Firm
  // against Hard, and index 2 exists in the second list alone, so it shows up just in the count of
  // states.
  hosttest::set_states(a2, {"Soft", "Firm", "Hard"});
  a2->page = 1;
  a2->step = 2;
  Record rec({make_genotype("One", {"Source"}, {a1}), make_genotype("Two", {"Source"}, {a2})}, "E");
  vztest::ErrorCapture errors;
  declare(rec, "E");
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{
                                "Two.mode: step is 2, but it was 0.01 in prev effect.",
                                "Two.mode: 3 states, but it was 2 in prev effect.",
                                "Two.mode: on page 1, but it was on p.255 in prev effect.",
                                "Two.mode: state 1, channel 0 differs: Firm vs Hard.",
                            }));
}

TEST(DeclPanel, AnEffectWithoutPagesHasNoColumnsButItsControls) {
  Param *on = make_param(PARAM_TYPE_BOOLEAN, "on");
  Record rec({make_genotype("E", {"Source"}, {on})}, "E");
  declare(rec, "E");
  // With no page there is no nuiDefTweakerNumCol call, and the VazadaraHelp and loadDefaults
  // buttons, which the colour test gets along with its column, are missing too.
  EXPECT_EQ(nri_ui_calls(), (Calls{"nuxDefToggle(1, E_plugs.e_on, 0)", "nuxDefToggle(1, E.on, 0)"}));
}

TEST(DeclColumns, TitlesAndSpacingsComeFromThePages) {
  genotype *g = make_genotype("E", {"Source"}, {});
  add_page(g, "glow_look", 6, 2);
  add_page(g, "Colours", 8, 4);
  Record rec({g}, "E");
  globals_scope scope(&rec.g);
  nri_ui_clear();
  // Entry 0 is unused because columns count from 1. Column 1 comes out as 100 + 2 = 102. The empty
  // column 2 is given 10, so 10 + 4 = 14. Column 3 has no page of its own: its title is empty and
  // it takes the spacings of the last page, giving 50 + 4 = 54.
  const int widths[PANEL_MAX_COLUMNS] = {0, 100, 0, 50};
  define_tweaker_columns(g, "E", 3, widths);
  EXPECT_EQ(nri_ui_calls(), (Calls{
      "nuiDefTweakerNumCol(E, 3)",
      "nuiDefTweakerCol(E, 1, glow look, 6, 102, -1)",
      "nuiDefTweakerCol(E, 2, Colours, 8, 14, -1)",
      "nuiDefTweakerCol(E, 3, , 8, 54, -1)",
  }));
  nri_ui_clear();
  // Zero columns produce no call at all, not even nuiDefTweakerNumCol with 0.
  define_tweaker_columns(g, "E", 0, widths);
  EXPECT_TRUE(nri_ui_calls().empty());
}

// --- Start-up through the configuration file -------------------------------

void no_weights() {}

struct ConfigFixture {
  vztest::ScratchConfigDir dir;
  explicit ConfigFixture(const std::string &text) {
    // Configuration and custom effects are process-wide, so what an earlier test read is dropped
    // before this test's file is written.
    reset_config_for_testing();
    free_custom_genotype_infos();
    dir.write_file("q_config.text", text);
    // What the plug-in object's start-up builds before the host starts its
    // user interface: the engine's tables and the node-function catalogue.
    install_evaluator_driver_services();
    // The replacement has to stand between the two calls: after the installation, which could
    // otherwise put another builder in its place, and before the tables are built.
    table_builders.fill_dist_weight_table = no_weights;
    init_tables_and_globals();
    // From here on the record holds just what the test's own vazadara_init_ui call declares.
    nri_ui_clear();
  }
  // The same two resets keep this configuration from reaching later tests. The directory member is
  // destroyed after this body has run.
  ~ConfigFixture() {
    free_custom_genotype_infos();
    reset_config_for_testing();
  }
};

TEST(DeclStartup, WithoutCustomEffectsOnlyTheTabIsDeclared) {
  ConfigFixture config("multi_process_enable: 1\n");
  // A state of the caller's own is made current to check that vazadara_init_ui puts back what it
  // found; the tests below do the same with a null pointer.
  Globals mine;
  init_globals_members(&mine);
  current_globals = &mine;
  vazadara_init_ui();
  EXPECT_EQ(nri_ui_calls(), (Calls{"nuiPushToolBox(Corvexa)", "nuiPopToolBox()"}));
  EXPECT_EQ(current_globals, &mine);
  // The state is a local variable, so the global pointer must not keep its address after the test
  // returns.
  current_globals = nullptr;
}

TEST(DeclStartup, EachCustomEffectGetsAToolboxItemAndItsPanel) {
  // The hyphen of My-Glow is dropped to form the node name MyGlow. The first effect has a page and
  // one input, the second no page but two inputs, so that between them they need both columns and
  // a clip mode control.
  ConfigFixture config(
      "(def_effect My-Glow (Source) amount = 1 (page Main) dest = Source)\n"
      "(def_effect Second (Source Back) on = 1 (boolean) dest = Source)\n");
  vztest::ErrorCapture errors;  // the reader's notes on unused parameters
  vazadara_init_ui();
  Calls all = nri_ui_calls();
  // The next check copies four elements from the start of the list, which must exist.
  ASSERT_GE(all.size(), 4u);
  // The toolbox is completed for both effects before the first panel call.
  EXPECT_EQ(Calls(all.begin(), all.begin() + 4),
            (Calls{"nuiPushToolBox(Corvexa)", "nuiToolBoxItem(@MyGlow, MyGlow(), 0)",
                   "nuiToolBoxItem(@Second, Second(), 0)", "nuiPopToolBox()"}));
  EXPECT_TRUE(has_call("nuiDefTweakerNumCol(MyGlow, 1)"));
  EXPECT_TRUE(has_call("nuiDefPCtrlLoc(MyGlow.amount, 1)"));
  EXPECT_TRUE(has_call("nriDefStdPCtrl(MyGlow.amount)"));
  EXPECT_TRUE(has_call("nuxDefToggle(1, Second.on, 0)"));
  EXPECT_TRUE(has_call("nuxDefRadioBtnOCtrl(7, Second.clipMode, 0, 1, 1, 0|Auto, 1|Source, 2|Back)"));
  EXPECT_EQ(current_globals, nullptr);
}

TEST(DeclStartup, AnEffectThatFailsToCompileGetsNoPanelAndTheOthersStill) {
  ConfigFixture config(
      "(def_effect Broken (Source) dest = (no_such_function Source))\n"
      "(def_effect Fine (Source) on = 1 (boolean) dest = Source)\n");
  vztest::ErrorCapture errors;
  vazadara_init_ui();
  // The toolbox item does not depend on the effect compiling; just the panel is lost.
  EXPECT_TRUE(has_call("nuiToolBoxItem(@Broken, Broken(), 0)"));
  EXPECT_EQ(count_prefix("nuxDefToggle(1, Broken."), 0);
  EXPECT_TRUE(has_call("nuxDefToggle(1, Fine.on, 0)"));
  // The compile failure is reported as an error and does not leave vazadara_init_ui as an
  // exception, which is why the second effect is still reached.
  EXPECT_GT(errors.count(), 0u);
  EXPECT_EQ(current_globals, nullptr);
}

// --- Data-file item names ------------------------------------------------------

int two() { return 2; }
// Together with the count of two, the indices 0 and 1 give Sun and Moon.
const char *flare_name(int i) { return i == 0 ? "Sun" : "Moon"; }
void nothing() {}

TEST(DeclPopupNames, TheItemsOfAKindAreJoinedWithBars) {
  // The entries are the loader, the item count and the name by index. The source is registered by
  // address, so it is static to stay valid for as long as it is registered.
  static const fromfile_popup_source flares = {nothing, two, flare_name};
  set_fromfile_popup_source(0, &flares);
  EXPECT_STREQ(vazadara_get_file_popup_names(0), "Sun|Moon");
  // Kinds 1 and 9 were given no source here; they answer an empty string and not a null pointer,
  // which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(vazadara_get_file_popup_names(1), "");
  EXPECT_STREQ(vazadara_get_file_popup_names(9), "");
  // The registration is global, so it is taken back for the tests that follow.
  set_fromfile_popup_source(0, nullptr);
}

void aborting_load() { abort_to_top_level_cxx(1); }

TEST(DeclPopupNames, ALoadThatAbortsAnswersNoItems) {
  // The count and name functions would still yield "Sun|Moon", so the empty answer below shows
  // that they are not used once the loader has aborted. Nothing in the test catches the abort: it
  // has to end inside vazadara_get_file_popup_names.
  static const fromfile_popup_source glares = {aborting_load, two, flare_name};
  set_fromfile_popup_source(1, &glares);
  EXPECT_STREQ(vazadara_get_file_popup_names(1), "");
  set_fromfile_popup_source(1, nullptr);
}

}  // namespace
