// Parameter options: ranges and sliders, kinds, popup items, screen modes,
// widget requests, pages and columns, groups, and the messages of bad
// options, read through whole definitions as the reader meets them.
#include "language/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/tests/reader_testutil.h"
#include "runtime/memory.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

namespace {

using readertest::GenotypePtr;
using readertest::read_def;
using vztest::ErrorCapture;

// Fixture for reading one definition named Opt per call. The two helpers differ in the root they
// append: read_params refers to one parameter, so the others bring "is not referenced" warnings,
// while read_all refers to every name it is given. Messages collect in errors for the whole test
// body.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { readertest::use_small_catalogue(); }

  // Reads "(def_effect Opt () <assignments> dest = (neg <first>))".
  GenotypePtr read_params(const std::string &assignments, const char *first = "a") {
    // The option list stands right after the value it belongs to, so "a = 1 (min 0)" goes in
    // unchanged. The parameter called first must be among the assignments, since the root refers
    // to it.
    return read_def("(def_effect Opt () " + assignments + " dest = (neg " + first + "))");
  }

  // Reads the assignments with a root that adds up the named parameters, so
  // that none is unreferenced.
  GenotypePtr read_all(const std::string &assignments, const std::vector<std::string> &names) {
    // Starting from the constant 0 keeps each step a two-operand sum: names {a, b} give "(+ a 0)"
    // and then "(+ b (+ a 0))". An empty list leaves the root "0".
    std::string sum = "0";
    for (const std::string &n : names) sum = "(+ " + n + " " + sum + ")";
    return read_def("(def_effect Opt () " + assignments + " dest = " + sum + ")");
  }

  // Google Test builds a new fixture for each test, so messages do not leak between tests. Within
  // a test they add up, which is why the loops call clear() before each case.
  ErrorCapture errors;
};

// The value must not be a real expectation in any float column, because the loop compares with it
// exactly; the lowest bounds in use are -1e6, -10 and -5. It is small enough to convert to float
// without rounding.
const int NONE = -1000;  // a field a case does not check

// Shows how the slider follows the range where it has no setting of its own: slider_min takes the
// .01 given as min, while slider_max 1 leaves the upper bound at its default of 1000000.
TEST_F(OptionsTest, RangeAndSlider) {
  GenotypePtr g = read_params("match_level = .5 (min .01 slider_max 1 hold_level)", "match_level");
  // ASSERT rather than EXPECT, because the next line dereferences g and a refused definition comes
  // back as null.
  ASSERT_NE(g, nullptr);
  const Param *p = g->params[0];
  EXPECT_FLOAT_EQ(p->min, 0.01f);
  EXPECT_EQ(p->max, 1000000.0f);
  EXPECT_FLOAT_EQ(p->slider_min, 0.01f);
  EXPECT_EQ(p->slider_max, 1.0f);
  EXPECT_EQ(p->mode_flags, PARAM_HOLD_LEVEL);
  EXPECT_EQ(errors.count(), 0u);
}

// One row per option list, applied to "a = 0.5". The first row, with no options, gives the
// defaults that the other rows depart from: type 1, range and slider 0 to 1e6, step 0.001 and no
// flags.
TEST_F(OptionsTest, OptionWords) {
  // Later words act on what earlier ones set: "shared not_shared" ends with flag 0x80 cleared. The
  // four file-name popups share bit 0x80 and add one bit of their own, 0x08, 0x10, 0x20 or 0x40.
  // The row with hr, percent and only_if_full_frames expects those words to be accepted while all
  // the checked fields keep their defaults.
  const struct {
    const char *options;
    int type;
    // slider_range widens the range when it reaches outside it: min -2 max 3 with slider_range -5
    // 8 ends as -5 to 8. Inside the range it moves just the slider, as max 10 with slider_range 1
    // 2 shows. slider_min does not widen: -3 under a min of 0 becomes 0. A min of * stands for
    // -1e6.
    float min, max, slider_min, slider_max, step;
    // These five columns are compared in all rows, with no NONE escape, so a new row has to state
    // 0 for a field its option leaves alone.
    int flags, popup_flags, mode_flags, group_flags, page_flags;
  } cases[] = {
      // options                  type  min  max  smin  smax  step  flags popup mode group page
      {"", 1, 0, 1e6f, 0, 1e6f, 0.001f, 0, 0, 0, 0, 0},
      {"(angle)", 1, -1e6f, 1e6f, -1e6f, 1e6f, 0.1f, 0, 0, 0, 0, 0},
      {"(angle_of_rays)", 1, -1e6f, 1e6f, -1e6f, 1e6f, 0.1f, 0, 0, 0, 0, 0},
      {"(min * max 5)", 1, -1e6f, 5, -1e6f, 5, 0.001f, 0, 0, 0, 0, 0},
      {"(min -2 max 3 slider_range -5 8)", 1, -5, 8, -5, 8, 0.001f, 0, 0, 0, 0, 0},
      {"(max 10 slider_range 1 2)", 1, 0, 10, 1, 2, 0.001f, 0, 0, 0, 0, 0},
      {"(step 0.25 slider_min -3)", 1, 0, 1e6f, 0, 1e6f, 0.25f, 0, 0, 0, 0, 0},
      {"(int)", 2, 0, 1e6f, 0, 1e6f, 1.0f, 0, 0, 0, 0, 0},
      {"(boolean)", 5, 0, 1e6f, 0, 1e6f, 0.001f, 0, 0, 0, 0, 0},
      {"(button go)", 1, 0, 1e6f, 0, 1e6f, 0.001f, 0, 0, 0, 0, 0},
      {"(shared)", 1, 0, 1e6f, 0, 1e6f, 0.001f, 0x80, 0, 0, 0, 0},
      {"(shared not_shared)", 1, 0, 1e6f, 0, 1e6f, 0.001f, 0, 0, 0, 0, 0},
      {"(lens_flare_names)", 4, NONE, NONE, NONE, NONE, NONE, 0, 0x88, 0, 0, 0},
      {"(glare_names)", 4, NONE, NONE, NONE, NONE, NONE, 0, 0x90, 0, 0, 0},
      {"(neg_film_names)", 4, NONE, NONE, NONE, NONE, NONE, 0, 0xA0, 0, 0, 0},
      {"(print_film_names)", 4, NONE, NONE, NONE, NONE, NONE, 0, 0xC0, 0, 0, 0},
      {"(pointer_set)", 1, NONE, NONE, NONE, NONE, NONE, 0, 0x01, 0, 0, 0},
      {"(autotrans)", 1, -10, 110, 0, 100, 0.02f, 0, 0, 0x10, 0, 0},
      {"(autotrans_hermite)", 1, -10, 110, -10, 110, 0.02f, 0, 0, 0x20, 0, 0},
      {"(autotrans_spline)", 1, -10, 110, -10, 110, 0.02f, 0, 0, 0x20, 0, 0},
      {"(set_hold_level)", 6, NONE, NONE, NONE, NONE, NONE, 0x20, 0, 0x48, 0, 0},
      {"(hold_level ignore)", 1, NONE, NONE, NONE, NONE, NONE, 0, 0, 0x88, 0, 0},
      {"(doc_group)", 1, NONE, NONE, NONE, NONE, NONE, 0, 0, 0, 0, 0x08},
      {"(hr percent only_if_full_frames)", 1, 0, 1e6f, 0, 1e6f, 0.001f, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    // Without this, a message from one failing case would also fail the count check of the cases
    // after it.
    errors.clear();
    GenotypePtr g = read_params(std::string("a = 0.5 ") + c.options);
    // A refused case ends the whole test here, while the EXPECT checks below let the remaining
    // rows run. The option text is added to each failure because the line number is the same for
    // all rows.
    ASSERT_NE(g, nullptr) << c.options;
    EXPECT_EQ(errors.count(), 0u) << c.options;
    const Param *p = g->params[0];
    EXPECT_EQ(p->type, c.type) << c.options;
    if (c.min != NONE) {
      EXPECT_FLOAT_EQ(p->min, c.min) << c.options;
    }
    if (c.max != NONE) {
      EXPECT_FLOAT_EQ(p->max, c.max) << c.options;
    }
    if (c.slider_min != NONE) {
      EXPECT_FLOAT_EQ(p->slider_min, c.slider_min) << c.options;
    }
    if (c.slider_max != NONE) {
      EXPECT_FLOAT_EQ(p->slider_max, c.slider_max) << c.options;
    }
    if (c.step != NONE) {
      EXPECT_FLOAT_EQ(p->step, c.step) << c.options;
    }
    EXPECT_EQ(p->flags, c.flags) << c.options;
    EXPECT_EQ(p->popup_flags, c.popup_flags) << c.options;
    EXPECT_EQ(p->mode_flags, c.mode_flags) << c.options;
    EXPECT_EQ(p->group_flags, c.group_flags) << c.options;
    EXPECT_EQ(p->page_flags, c.page_flags) << c.options;
  }
}

// share_all stands before the first assignment and acts on the parameters after it. The option
// list of b is read later than that, so its not_shared wins for b alone.
TEST_F(OptionsTest, ShareAllMakesEveryParameterShared) {
  GenotypePtr g = read_def("(def_effect S () (share_all) a = 1 b = 2 (not_shared) dest = (+ a b))");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->params[0]->flags, PARAM_SHARED);
  EXPECT_EQ(g->params[1]->flags, 0);
}

// A channel mismatch gives a message but does not refuse the definition. The effect differs by
// option: color is applied to the scalar b anyway, while the name lists are not applied to a
// 2-vector, as the checks on c show.
TEST_F(OptionsTest, ColorAndScalarOnlyOptionsWarnAboutChannels) {
  GenotypePtr g = read_params("a = [1 1 1] (color) b = 1 (color) c = [1 1] (glare_names) "
                              "d = [1 1] (print_film_names) e = [1 1] (lens_flare_names)");
  ASSERT_NE(g, nullptr);
  // The order is part of the check. Option messages come while the parameters are read, and the
  // unreferenced warnings follow in parameter order. There is none for a, which the root uses.
  // print_film_names reports itself as 'film_type_names'.
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{
                                "For Opt 'color' should only be used with 3-vectors.",
                                "'glare_names' should only be used with scalars.",
                                "'film_type_names' should only be used with scalars.",
                                "'lens_flare_names' should only be used with scalars.",
                                "*** Warning: in Opt, 'b' is not referenced.",
                                "*** Warning: in Opt, 'c' is not referenced.",
                                "*** Warning: in Opt, 'd' is not referenced.",
                                "*** Warning: in Opt, 'e' is not referenced."}));
  EXPECT_EQ(g->params[0]->type, PARAM_TYPE_COLOR);
  // Three channels are shown as one control once the parameter is a colour.
  EXPECT_EQ(g->params[0]->ui_channels, 1);
  EXPECT_EQ(g->params[1]->type, PARAM_TYPE_COLOR);
  // c stays a plain float with no popup flags, so the glare_names request left nothing behind.
  EXPECT_EQ(g->params[2]->type, PARAM_TYPE_FLOAT);
  EXPECT_EQ(g->params[2]->popup_flags, 0);
}

// All modes but normalize_scale open the lower bound to -1e6, so that positions left of or below
// the origin are allowed; normalize_scale keeps the default 0. The step becomes 0.5 except in
// modes 3 and 4, which keep 0.001.
TEST_F(OptionsTest, ScreenModes) {
  const struct {
    const char *option;
    int mode;
    float min, step;
  } cases[] = {
      {"screen", 1, -1e6f, 0.5f},          {"screen_center", 2, -1e6f, 0.5f},
      {"screen_center0", 3, -1e6f, 0.001f}, {"normalize", 4, -1e6f, 0.001f},
      {"normalize_scale 2", 5, 0, 0.5f},   {"screen_to_norm", 6, -1e6f, 0.5f},
      {"screen_center_to_norm", 7, -1e6f, 0.5f},
  };
  for (const auto &c : cases) {
    errors.clear();
    GenotypePtr g = read_params(std::string("a = [1 2] (") + c.option + ")");
    ASSERT_NE(g, nullptr) << c.option;
    EXPECT_EQ(errors.count(), 0u) << c.option;
    const Param *p = g->params[0];
    EXPECT_EQ(param_screen_mode(p), c.mode) << c.option;
    // Exact comparison is fine here because -1e6 and 0 have exact float values, unlike a step such
    // as 0.001.
    EXPECT_EQ(p->min, c.min) << c.option;
    EXPECT_FLOAT_EQ(p->step, c.step) << c.option;
    // The normalize_scale row is the one that carries a number, 2, and it is mode 5. The other
    // modes must leave the scale at 1.
    EXPECT_EQ(p->normalize_scale, c.mode == 5 ? 2.0f : 1.0f) << c.option;
  }
  // A scalar gets the mode and the message; an explicit step stays.
  GenotypePtr g = read_params("a = 1 (step 2 screen)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"For a: screen modes should only be used with 2-vectors."});
  EXPECT_EQ(param_screen_mode(g->params[0]), 1);
  EXPECT_EQ(g->params[0]->step, 2.0f);
}

// Underscores in an unquoted item become spaces, so a_b is stored as "a b". With no explicit max,
// the upper bound is the index of the last item: two items give max 1.
TEST_F(OptionsTest, PopupItems) {
  GenotypePtr g = read_params("a = 0 (popup a_b c)");
  ASSERT_NE(g, nullptr);
  const Param *p = g->params[0];
  EXPECT_EQ(p->type, PARAM_TYPE_POPUP);
  EXPECT_EQ(p->n_state_names, 2);
  EXPECT_EQ(p->max, 1.0f);
  EXPECT_EQ(p->step, 0.01f);
  EXPECT_STREQ(p->state_names[0], "a b");
  EXPECT_STREQ(p->state_names[1], "c");
  // A null entry closes the items of a channel, so n items take n + 1 entries of the table.
  EXPECT_EQ(p->state_names[2], nullptr);

  // Radio items, a quoted item, and "widget" ending the items.
  g = read_params("a = 0 (radio \"Soft Edge\" hard widget dot max 4)");
  ASSERT_NE(g, nullptr);
  // p pointed into the definition that g held before, so it has to be fetched again after the
  // assignment.
  p = g->params[0];
  EXPECT_EQ(p->group_flags, PARAM_RADIO);
  EXPECT_EQ(p->n_state_names, 2);
  EXPECT_STREQ(p->state_names[0], "Soft Edge");
  EXPECT_STREQ(p->state_names[1], "hard");
  // Once "widget" has ended the items, the words after it are read as options again. The explicit
  // max 4 then replaces the 1 that two items would give.
  EXPECT_EQ(p->max, 4.0f);
  ASSERT_NE(p->widgets, nullptr);
  EXPECT_STREQ(p->widgets->widget_type, "dot");
}

// The table has 20 entries shared by all channels, including the null ends. Too many items are
// reported but the definition is still read, with the items that fit.
TEST_F(OptionsTest, PopupItemsOverflow) {
  // One channel holds 19 items; the 20th is dropped with a message.
  std::string items;
  for (int i = 0; i < 20; i++) items += " i" + std::to_string(i);
  GenotypePtr g = read_params("a = 0 (popup" + items + ")");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"Opt a state_name overflow: i19."});
  EXPECT_EQ(g->params[0]->n_state_names, 19);
  EXPECT_STREQ(g->params[0]->state_names[18], "i18");
  // Entry 19 is the null end, which is why a single channel gets 19 items and not 20.
  EXPECT_EQ(g->params[0]->state_names[19], nullptr);

  // Three channels hold 6 items each, which take 21 entries with their ends:
  // the table keeps 20.
  errors.clear();
  g = read_params("a = [0 0 0] (popup i0 i1 i2 i3 i4 i5 i6)");
  ASSERT_NE(g, nullptr);
  // Two messages come from this one list: i6 is dropped as the seventh item, and then the six that
  // remain need (6 + 1) * 3 = 21 entries, one more than the table has.
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{{8, "Opt a state_name overflow: i6."},
                                               {9, "a: Too many state names (21, should be <20)"}}));
  const Param *p = g->params[0];
  EXPECT_EQ(p->n_state_names, 6);
  // Channel c starts at entry 7 * c, that is at 0, 7 and 14, and its null end is at 7 * c + 6.
  EXPECT_STREQ(p->state_names[0], "i0");
  EXPECT_EQ(p->state_names[6], nullptr);
  EXPECT_STREQ(p->state_names[7], "i0");
  EXPECT_EQ(p->state_names[13], nullptr);
  EXPECT_STREQ(p->state_names[14], "i0");
  // This is the last item of the third channel and also the last entry of the table. Its null end
  // would be entry 20, so code that walks this channel must stop by count and not wait for a null.
  EXPECT_STREQ(p->state_names[19], "i5");
}

// Naming the channels of a 4-vector popup gives one level 7 message per channel, e 0 to e 3, yet
// the definition is accepted.
TEST_F(OptionsTest, FourChannelPopupsAreReported) {
  GenotypePtr g = read_params("a = [0 0 0 0] (popup one)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {7, "set_elnum_name: bad vars e 0  elnum 4 \n"},
                                  {7, "set_elnum_name: bad vars e 1  elnum 4 \n"},
                                  {7, "set_elnum_name: bad vars e 2  elnum 4 \n"},
                                  {7, "set_elnum_name: bad vars e 3  elnum 4 \n"}}));
  // The items are still copied for the fourth channel: one item and its end take 2 entries per
  // channel, so channel 3 starts at entry 6.
  EXPECT_STREQ(g->params[0]->state_names[6], "one");
}

// Three requests on one parameter. Words after a widget belong to that widget until the next
// "widget", but max 3 at the end is a parameter option again. "cross.center" splits at the dot
// into type and part.
TEST_F(OptionsTest, WidgetRequests) {
  GenotypePtr g = read_params(
      "a = [0 0] (widget cross.center name c1 wenable here default_on 2 "
      "widget box use_wenable c1 default_off widget ring wenable 5 7 max 3)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.count(), 0u);
  const Param *p = g->params[0];
  EXPECT_EQ(p->max, 3.0f);
  // Newest first.
  const ParamWidgetData *ring = p->widgets;
  ASSERT_NE(ring, nullptr);
  EXPECT_STREQ(ring->widget_type, "ring");
  // With no dot in the request, the part takes the name of the parameter.
  EXPECT_STREQ(ring->part_name, "a");
  // A widget without a name word gets an empty string here, not null. The widget made by
  // pointer_set differs: its name is null.
  EXPECT_STREQ(ring->widget_name, "");
  // wenable takes two numbers here, the enable number 5 and then the default number 7. Where
  // neither is given, as for box, both stay -1.
  EXPECT_EQ(ring->enable_number, 5);
  EXPECT_EQ(ring->default_number, 7);
  // 0x06 is what a widget has when nothing is said about its default. default_off clears both
  // bits, as box shows below.
  EXPECT_EQ(ring->widget_flags, 0x06);
  const ParamWidgetData *box = ring->next;
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->use_wenable, "c1");
  EXPECT_EQ(box->enable_number, -1);
  EXPECT_EQ(box->default_number, -1);
  EXPECT_EQ(box->widget_flags, 0x00);
  const ParamWidgetData *cross = box->next;
  ASSERT_NE(cross, nullptr);
  EXPECT_STREQ(cross->widget_type, "cross");
  EXPECT_STREQ(cross->part_name, "center");
  EXPECT_STREQ(cross->widget_name, "c1");
  EXPECT_STREQ(cross->param_name, "a");
  EXPECT_EQ(cross->use_wenable, nullptr);
  // The number after default_on becomes the default number, and bit 0x02 stays set beside the flag
  // that "here" adds.
  EXPECT_EQ(cross->default_number, 2);
  EXPECT_EQ(cross->widget_flags, WIDGET_ENABLE_HERE | 0x02);
  EXPECT_EQ(cross->next, nullptr);
}

// pointer_set asks for a widget without any widget word. It is filled in with no name and no
// enable numbers, so code reading the list must cope with a null widget_name.
TEST_F(OptionsTest, PointerSetAddsTheCentreWidget) {
  GenotypePtr g = read_params("a = [0 0] (pointer_set)");
  ASSERT_NE(g, nullptr);
  const ParamWidgetData *w = g->params[0]->widgets;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->next, nullptr);
  EXPECT_STREQ(w->widget_type, "cross_circle");
  EXPECT_STREQ(w->part_name, "center");
  EXPECT_EQ(w->widget_name, nullptr);
  EXPECT_EQ(w->enable_number, -1);
  EXPECT_EQ(w->default_number, -1);
  EXPECT_EQ(w->widget_flags, 0x06);
  // An explicit widget replaces it.
  g = read_params("a = [0 0] (pointer_set widget dot)");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->params[0]->widgets->widget_type, "dot");
  // The list has a single entry, which shows that the explicit request takes the place of the
  // implied one instead of being added in front of it.
  EXPECT_EQ(g->params[0]->widgets->next, nullptr);
}

// wenable accepts "here" or a number, and any other word such as "maybe" ends the reading. The
// message names the widget, the definition and the parameter.
TEST_F(OptionsTest, ABadEnableNumberRefusesTheDefinition) {
  EXPECT_EQ(read_params("a = 1 (widget dot name d1 wenable maybe)"), nullptr);
  EXPECT_EQ(errors.texts(),
            std::vector<std::string>{"Syntax error reading widget d1 enable in Opt.a: bad number\n"});
}

// Each of these gives exactly one message and a null result. The level does not tell whether a
// definition is refused: level 7 refuses here, while the nested group message, also level 7, does
// not.
TEST_F(OptionsTest, BadOptionsRefuseTheDefinition) {
  const struct {
    const char *options;
    int level;
    const char *message;
  } cases[] = {
      {"(min low)", 8, "For Opt bad min bound: 'low'."},
      {"(max high)", 8, "For Opt non-number max bound: 'high'."},
      {"(slider_min s)", 8, "For Opt non-number slider_min: 's'."},
      {"(slider_max s)", 8, "For Opt non-number slider_max: 's'."},
      {"(slider_range s 1)", 8, "For Opt non-number slider_range min: 's'."},
      {"(slider_range 1 s)", 8, "For Opt non-number slider_range max: 's'."},
      {"(step s)", 8, "For Opt bad step value: 's'."},
      {"(normalize_scale s)", 7, "For Opt bad normalize_scale value: 's'."},
      {"(param_hspace s)", 7, "For Opt bad param_hspace"},
      {"(param_vspace s)", 7, "For Opt bad param_vspace"},
      {"(column_n s)", 7, "For Opt bad column_n 's'"},
      {"(wobble)", 8, "For Opt a got 'wobble', expected min, max, step, popup, color..."},
  };
  for (const auto &c : cases) {
    errors.clear();
    EXPECT_EQ(read_params(std::string("a = 1 ") + c.options), nullptr) << c.options;
    // Comparing the whole list also proves that nothing is reported after the refusal, such as a
    // warning about a parameter not referenced.
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{c.level, c.message}}))
        << c.options;
  }
}

// A definition that names no page still gets two entries: page 0, unnamed with flag 0x01, and the
// unnamed page 1 on which both parameters are placed.
TEST_F(OptionsTest, TheFirstParameterGetsAPage) {
  GenotypePtr g = read_all("a = 1 b = 2", {"a", "b"});
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->n_pages, 2);
  EXPECT_EQ(g->pages[0].flags, 0x01);
  EXPECT_STREQ(g->pages[0].name, "");
  EXPECT_EQ(g->pages[1].flags, 0);
  EXPECT_STREQ(g->pages[1].name, "");
  EXPECT_EQ(g->params[0]->page, 1);
  EXPECT_EQ(g->params[1]->page, 1);
}

// a opens page 0. column_n 3 counts from 0, so b goes to page 3 and the skipped pages 1 and 2 are
// filled in with flag 1. column_top and column then add pages 4 and 5.
TEST_F(OptionsTest, PagesAndColumns) {
  GenotypePtr g = read_all(
      "a = 1 (page_open Main) b = 1 (column_n 3) c = 1 (column_top) d = 1 (column) e = 1",
      {"a", "b", "c", "d", "e"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.count(), 0u);
  const struct {
    const char *name;
    int flags;
  } pages[] = {{"Main", 0}, {"", 1}, {"", 1}, {" ", 0}, {"", 0}, {" ", 0}};
  ASSERT_EQ(g->n_pages, 6);
  for (int k = 0; k < 6; k++) {
    EXPECT_STREQ(g->pages[k].name, pages[k].name) << k;
    EXPECT_EQ(g->pages[k].flags, pages[k].flags) << k;
  }
  // e has no page option and stays on page 5, the last one opened.
  const int param_pages[] = {0, 3, 4, 5, 5};
  for (int k = 0; k < 5; k++) EXPECT_EQ(g->params[k]->page, param_pages[k]) << k;
  EXPECT_EQ(g->params[0]->page_flags, PARAM_PAGE_OPEN);
  EXPECT_EQ(g->flags & GENOTYPE_PAGE_AFTER, 0);
}

TEST_F(OptionsTest, AColumnAfterAParameterIsPreparedNotCounted) {
  GenotypePtr g = read_all("a = 1 (page P) b = 1 (column_after)", {"a", "b"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flags & GENOTYPE_PAGE_AFTER, GENOTYPE_PAGE_AFTER);
  EXPECT_EQ(g->n_pages, 1);
  // Entry 1 is beyond n_pages, yet it is already named as a column. The genotype flag is what
  // tells that it has been prepared.
  EXPECT_STREQ(g->pages[1].name, " ");
  EXPECT_EQ(g->params[1]->page, 0);
}

// column_n 0 asks for a page before the current page 2, so d stays where it is. The warning goes
// to standard output and not to the error capture, so the output must be captured before the read.
TEST_F(OptionsTest, ColumnsThatGoBackwardsAreIgnored) {
  vztest::capture_stdout();
  GenotypePtr g = read_all("a = 1 (page A) b = 1 (page B) c = 1 (page C) d = 1 (column_n 0)",
                           {"a", "b", "c", "d"});
  EXPECT_EQ(vztest::captured_stdout(), "Warning: Opt column_n of column_n goes backwards\n");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n_pages, 3);
  EXPECT_EQ(g->params[3]->page, 2);
}

// Page indexes run from 0 to 6. column_n 6 therefore fills the table exactly, and column_n 7 would
// need an eighth entry.
TEST_F(OptionsTest, PagesStopAtSeven) {
  GenotypePtr g = read_all("a = 1 (column_n 6) b = 1 (param_hspace 5 param_vspace 6)", {"a", "b"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n_pages, MAX_GENOTYPE_PAGES);
  EXPECT_EQ(current_param_hspace, 5);
  EXPECT_EQ(current_param_vspace, 6);

  // The three ways to go past the end: a direct index, a new page, and column_after, which is
  // refused although it would not count its page, because it too needs an entry.
  const char *refused[] = {"a = 1 (column_n 7)", "a = 1 (column_n 6) b = 1 (page P)",
                           "a = 1 (column_n 6) b = 1 (column_after)"};
  for (const char *text : refused) {
    errors.clear();
    EXPECT_EQ(read_all(text, {"a"}), nullptr) << text;
    EXPECT_EQ(errors.texts(),
              std::vector<std::string>{"too many pages (7 is max) in Opt: fix in genotype.h"})
        << text;
  }
}

// The spacing is kept in the globals current_param_hspace and current_param_vspace, which reading
// a new definition does not reset. The second definition sets no spacing and still gets 3 and 4,
// so results depend on what was read before.
TEST_F(OptionsTest, SpacingCarriesOverToLaterPagesAndDefinitions) {
  GenotypePtr g = read_all("a = 1 (param_hspace 3 param_vspace 4 page P) b = 1 (column)", {"a", "b"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pages[0].hspace, 3);
  EXPECT_EQ(g->pages[0].vspace, 4);
  EXPECT_EQ(g->pages[1].hspace, 3);
  g = read_all("a = 1", {"a"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pages[1].hspace, 3);
  EXPECT_EQ(g->pages[1].vspace, 4);
}

// A parameter that closes a group still belongs to it: c is in Inner and d in Look. Closing Look
// under the name Other is reported but closes it all the same, so e can start a group of its own.
TEST_F(OptionsTest, Groups) {
  GenotypePtr g = read_all(
      "a = 1 (group_start_open Look) b = 1 (group_start Inner) c = 1 (group_end Inner) "
      "d = 1 (group_end Other) e = 1 (doc_group_name Docs)",
      {"a", "b", "c", "d", "e"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {7, "Nested groups in Opt"},
                                  {7, "Opt d group_end Other, expected Look"}}));
  ASSERT_EQ(g->n_groups, 3);
  EXPECT_STREQ(g->groups[0].name, "Look");
  EXPECT_EQ(g->groups[0].enclosing, nullptr);
  EXPECT_STREQ(g->groups[1].name, "Inner");
  // enclosing points into the groups array of the same genotype, so it is valid just as long as
  // that genotype. Inner keeps this link although the nesting was reported.
  EXPECT_EQ(g->groups[1].enclosing, &g->groups[0]);
  EXPECT_EQ(g->groups[2].index, 2);
  EXPECT_EQ(g->groups[2].enclosing, nullptr);
  const struct {
    // group_start gives 0x08 and group_start_open adds 0x40, hence 0x48 for a. Page flag 1 marks
    // the parameters that close a group.
    int group, group_flags, page_flags;
  } params[] = {{0, 0x48, 0}, {1, 0x08, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, PARAM_DOC_GROUP}};
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(g->params[k]->group, params[k].group) << k;
    EXPECT_EQ(g->params[k]->group_flags, params[k].group_flags) << k;
    EXPECT_EQ(g->params[k]->page_flags, params[k].page_flags) << k;
  }
  // This is a global, so a group still open here would be seen by the next definition read.
  EXPECT_EQ(current_param_group, nullptr);
}

TEST_F(OptionsTest, GroupMistakes) {
  // Closing a group that is not open is reported and ignored.
  GenotypePtr g = read_all("a = 1 (group_end Look)", {"a"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"Opt a group_end without group_start"});
  EXPECT_EQ(g->params[0]->page_flags, 0);

  errors.clear();
  // Here the two options stand on one parameter. doc_group_name needs a parameter outside any
  // group, and unlike a stray group_end this mistake refuses the definition.
  EXPECT_EQ(read_all("a = 1 (group_start G doc_group_name D)", {"a"}), nullptr);
  EXPECT_EQ(errors.texts(),
            std::vector<std::string>{"Can't use doc_group_name with param that's in a group!"});

  // The table holds 21 groups; a 22nd is refused.
  std::string groups;
  std::vector<std::string> names;
  for (int k = 0; k < MAX_PARAM_GROUP_NUMBER; k++) {
    std::string n = "p" + std::to_string(k);
    // Each parameter opens and closes its own group, for example "p0 = 1 (group_start G0 group_end
    // G0) ". That fills the table without nesting, so no message is expected.
    groups += n + " = 1 (group_start G" + std::to_string(k) + " group_end G" + std::to_string(k) + ") ";
    names.push_back(n);
  }
  errors.clear();
  g = read_all(groups, names);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n_groups, MAX_PARAM_GROUP_NUMBER);
  EXPECT_EQ(errors.count(), 0u);
  for (const char *extra : {"q = 1 (group_start Last)", "q = 1 (doc_group_name Last)"}) {
    errors.clear();
    // q must be in the sum for this read, and it is taken out again so that the second round
    // starts from the same names.
    names.push_back("q");
    EXPECT_EQ(read_all(groups + extra, names), nullptr) << extra;
    names.pop_back();
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                    {7, "Too many groups in Opt, up MAX_PARAM_GROUP_NUMBER"}}))
        << extra;
  }
}

// Builds the genotype by hand, so that setup_param_page can be called for a later parameter while
// the first has no page, an order the reader does not produce in the tests above.
TEST_F(OptionsTest, PageSetUpAndPanelSpace) {
  GenotypePtr g(new_genotype());
  g->name = "Opt";
  Param *a = param_new(PARAM_TYPE_FLOAT, malloc_copy_string_func("a", 0, 0, 0));
  Param *b = param_new(PARAM_TYPE_POPUP, malloc_copy_string_func("b", 0, 0, 0));
  g->params[g->n_params++] = a;
  g->params[g->n_params++] = b;
  // b is the second parameter and a has no page yet. The call reports this but succeeds with 0,
  // and an entry is made ahead of "Late", which therefore gets index 1.
  EXPECT_EQ(setup_param_page(b, nullptr, g.get(), "Late", 1), 0);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {7, "in Opt, page at b but none at 1st param a."}}));
  EXPECT_EQ(g->n_pages, 2);
  EXPECT_STREQ(g->pages[1].name, "Late");

  // The space does not grow alike for all types: three boolean channels take 1.98, less than two
  // popup channels at 2.8, and a three-channel colour takes the same 1.0 as a single int.
  const struct {
    int type, channels;
    float space;
  } cases[] = {{PARAM_TYPE_POPUP, 2, 2.8f}, {PARAM_TYPE_BOOLEAN, 3, 1.98f},
               {PARAM_TYPE_FLOAT, 2, 2.5f}, {PARAM_TYPE_COLOR, 3, 1.0f}, {PARAM_TYPE_INT, 1, 1.0f}};
  for (const auto &c : cases) {
    a->type = c.type;
    a->n_channels = (uint8_t)c.channels;
    EXPECT_FLOAT_EQ(param_space_of_node(a), c.space) << c.type;
  }
}

}  // namespace
