// Parameter panel layout: estimated widths, slider notches, the clip-mode
// test and the column widths of an effect table.
#include <gtest/gtest.h>

#include "host/panel_layout.h"
#include "host/tests/host_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using hosttest::make_genotype;
using hosttest::make_param;
using hosttest::Record;

void add_page(genotype *g, const char *name) {
  g->pages[g->n_pages].name = name ? malloc_copy_string_func(name, 0, 0, 0) : nullptr;
  g->n_pages++;
}

TEST(PanelLayout, TextWidthsAreWholeUnitsTimesTheScale) {
  EXPECT_EQ(text_width("Glow", 9), 27);  // 1 + 0.5 + 1 + 1.1 = 3.6
  EXPECT_EQ(text_width("iii", 7), 21);   // 3.9
  EXPECT_EQ(text_width("", 9), 0);
  EXPECT_EQ(text_width(nullptr, 9), 0);
  EXPECT_EQ(text_width("WMm", 1), 3);    // 3.9
  EXPECT_EQ(text_width("rr", 1), 3);     // 3.2
  EXPECT_EQ(text_width("a. b", 10), 30); // 1 + 0.2 + 0.8 + 1 = 3.0
  EXPECT_FLOAT_EQ(text_units("lI"), 1.0f);
}

struct NotchCase {
  float min, max;
  const char *name;
  float notch;
};

TEST(PanelLayout, SliderNotchesFollowTheFirstRuleThatApplies) {
  const NotchCase cases[] = {
      {0, 1, "angle", 0},      {0, 8, "amount", 1},      {0, 10, "relative", 1},
      {0, 10, "amount", 0},    {0, 360, "angle", 90},    {0, 180, "dir_x", 90},
      {0, 360, "amount", 0},   {-50, 50, "amount", 100}, {-50, 150, "amount", 1000},
      {-200, 0, "amount", 1000}, {-10, 360, "roll", 90}, {0, 100, nullptr, 0},
  };
  for (const NotchCase &c : cases)
    EXPECT_EQ(calc_slider_notch(c.min, c.max, c.name), c.notch)
        << c.min << ".." << c.max << " " << (c.name ? c.name : "(null)");
}

TEST(PanelLayout, TitleWidthsCountComponentsAndColours) {
  Param *f = make_param(PARAM_TYPE_FLOAT, "blur_amount");  // blurAmount: 10.4 units
  EXPECT_EQ(param_title_width(f), 90);
  Param *v = make_param(PARAM_TYPE_FLOAT, "center", 2);  // 6.6 units, plus "X"
  EXPECT_EQ(param_title_width(v), 54 + 9);
  Param *c = make_param(PARAM_TYPE_COLOR, "tint");  // 4.3 units, plus "Green" 5.6
  EXPECT_EQ(param_title_width(c), 36 + 45);
  for (Param *p : {f, v, c}) param_free(p);
}

TEST(PanelLayout, ControlWidthsByType) {
  Param *f = make_param(PARAM_TYPE_FLOAT, "a");
  Param *b = make_param(PARAM_TYPE_BOOLEAN, "a");
  Param *button = make_param(PARAM_TYPE_BUTTON, "a");
  Param *c = make_param(PARAM_TYPE_COLOR, "tint");
  Param *radio = make_param(PARAM_TYPE_POPUP, "mode");
  radio->group_flags |= PARAM_RADIO;
  hosttest::set_states(radio, {"On", "Off"});
  Param *popup = make_param(PARAM_TYPE_POPUP, "mode");
  hosttest::set_states(popup, {"On", "Wide"});
  Param *empty_radio = make_param(PARAM_TYPE_POPUP, "mode");
  empty_radio->group_flags |= PARAM_RADIO;
  Param *empty_popup = make_param(PARAM_TYPE_POPUP, "mode");
  Param *unknown = make_param(PARAM_TYPE_UNKNOWN, "ab");

  EXPECT_EQ(param_width(f, 50), 155);
  EXPECT_EQ(param_width(b, 50), 119);
  EXPECT_EQ(param_width(button, 50), 0);
  EXPECT_EQ(param_width(c, 10), 125);  // tw + 115 beats 7 * 4 + 60
  EXPECT_EQ(param_width(c, 0), 115);
  EXPECT_EQ(param_width(radio, 10), 10 + 69 + 14 + 21 + 23);
  EXPECT_EQ(param_width(popup, 10), 10 + 80 + 28);  // "Wide": 4.6 units
  EXPECT_EQ(param_width(empty_radio, 10), 56);
  EXPECT_EQ(param_width(empty_popup, 10), 90);
  EXPECT_EQ(param_width(unknown, 10), 9 * 18 + 5);
  for (Param *p : {f, b, button, c, radio, popup, empty_radio, empty_popup, unknown}) param_free(p);
}

TEST(PanelLayout, TheClipModeNeedsASecondInputThatIsNotTheMask) {
  struct Case {
    std::vector<std::string> inputs;
    int expected;
  };
  const Case cases[] = {
      {{"Source"}, 0},
      {{"Front", "Back"}, 1},
      {{"Source", "Mask"}, 0},
      {{"Source", "Matte"}, 0},  // no default element count
      {{"Source", "Source2"}, 1},
  };
  for (const Case &c : cases) {
    Record rec({make_genotype("A", c.inputs, {})});
    EXPECT_EQ(has_clip_mode_p(&rec.g, rec.g.genotypes[0]), c.expected) << c.inputs.back();
  }
  EXPECT_EQ(has_clip_mode_p(nullptr, nullptr), 0);
}

TEST(PanelLayout, ColumnsOfOneEffectWithOnePage) {
  genotype *g = make_genotype("Glow", {"Source"}, {make_param(PARAM_TYPE_FLOAT, "amount")});
  add_page(g, "Main");
  g->params[0]->page = 0;
  Record rec({g});
  globals_scope scope(&rec.g);
  int lc = -1, hc = -1, count = -1;
  int widths[PANEL_MAX_COLUMNS];
  compute_tremor_column_info("", nullptr, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  EXPECT_EQ(lc, 1);
  EXPECT_EQ(hc, 1);
  EXPECT_EQ(count, 1);
  // Title "amount" is 6.3 units (54); the slider is 54 + 105; the help
  // buttons in the same column need 54 + 129.
  EXPECT_EQ(widths[1], 183);
  EXPECT_EQ(widths[0], 0);
  EXPECT_EQ(widths[2], 0);
}

TEST(PanelLayout, AnEffectWithoutPagesHasNoColumns) {
  genotype *g = make_genotype("Glow", {"Source"}, {make_param(PARAM_TYPE_FLOAT, "amount")});
  Record rec({g});
  globals_scope scope(&rec.g);
  int lc, hc, count;
  int widths[PANEL_MAX_COLUMNS];
  compute_tremor_column_info("", nullptr, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  EXPECT_EQ(hc, 0);
  EXPECT_EQ(count, 0);
  for (int c = 1; c < PANEL_MAX_COLUMNS; c++) EXPECT_EQ(widths[c], 0) << c;

  g->flags |= GENOTYPE_PAGE_AFTER;
  compute_tremor_column_info("", nullptr, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  EXPECT_EQ(hc, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(widths[1], 129);
}

TEST(PanelLayout, DifferentPageNamesAreReportedOnceAndTheFirstStays) {
  genotype *a = make_genotype("Alpha", {"Source"}, {});
  add_page(a, "Main");
  add_page(a, "Colour");
  genotype *b = make_genotype("Beta", {"Source"}, {});
  add_page(b, "Main");
  add_page(b, "Shape");
  genotype *c = make_genotype("Gamma", {"Source"}, {});
  add_page(c, "Main");
  add_page(c, "");
  Record rec({a, b, c});
  globals_scope scope(&rec.g);
  vztest::ErrorCapture errors;
  int lc, hc, count;
  int widths[PANEL_MAX_COLUMNS];
  const char *names[] = {"Alpha", "Beta", "Gamma"};
  compute_tremor_column_info("", names, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.records()[0],
            (vztest::ErrorRecord{7, "Page name mismatch: genotype 1 has page 1='Shape', was 'Colour'"}));
  EXPECT_EQ(hc, 2);
  // Three effects with a plain selector: the widest name is "Gamma" (5.6
  // units, 35) and the label column's title width is 0.
  EXPECT_EQ(widths[1], 35 + 80);
  EXPECT_EQ(widths[2], 129);
}

TEST(PanelLayout, TheRadioSelectorGrowsWithEveryName) {
  genotype *a = make_genotype("A", {"Source"}, {});
  add_page(a, "Main");
  a->effect_flags |= EFFECT_SELECT_WITH_RADIO;
  genotype *b = make_genotype("B", {"Source"}, {});
  add_page(b, "Main");
  Record rec({a, b});
  globals_scope scope(&rec.g);
  int lc, hc, count;
  int widths[PANEL_MAX_COLUMNS];
  const char *names[] = {"Glow", "Wide"};  // 21 + 23, then 28 + 23, on top of 46
  compute_tremor_column_info("", names, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  EXPECT_EQ(lc, 1);
  EXPECT_EQ(hc, 1);
  EXPECT_EQ(widths[1], std::max(46 + 21 + 23 + 28 + 23, 129));

  a->effect_flags |= EFFECT_SELECT_WITH_YES_NO;
  compute_tremor_column_info("", names, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  EXPECT_EQ(widths[1], std::max(21 + 14 + 92, 129));
}

TEST(PanelLayout, TheHelpColumnMakesRoomForTheClipModeButtons) {
  genotype *g = make_genotype("Mix", {"Front", "Back"}, {});
  add_page(g, "Main");
  Record rec({g});
  globals_scope scope(&rec.g);
  int lc, hc, count;
  int widths[PANEL_MAX_COLUMNS];
  compute_tremor_column_info("", nullptr, "", &lc, &hc, &count, widths, PANEL_MAX_COLUMNS);
  // "Union" 5.3, "Front" 5.6, "Back" 4: 51 + (35 + 23) + (35 + 23) + (28 + 23) - 5.
  EXPECT_EQ(widths[1], 51 + 58 + 58 + 51 - 5);
}

}  // namespace
