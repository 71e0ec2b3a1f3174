// Gathering widget requests into widget records, the Show parameters, and
// creating the widgets of a dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/testing/testing.h"
#include "widgets/tests/widget_fixture.h"

using namespace widgets;

namespace {

// Builds requests in a genotype and gathers them into widget records. Tests add requests first,
// then gather, then make the Show parameters, and create widgets last, since each step reads what
// the one before it left.
class Requests : public WidgetTest {
 protected:
  // A request with widget name, instance number and default.
  ParamWidgetData *req(Param *p, const char *type, const char *part, int instance = -1,
                       int def = 3, const char *name = "") {
    ParamWidgetData *w = request(p, type, part);
    // An empty name keeps the one that request() set. Otherwise the old string is freed before its
    // pointer is overwritten, or it would leak.
    if (*name) {
      free_check_fun(w->widget_name, 0, 0);
      w->widget_name = paramtest::copy(name);
    }
    w->default_number = (int8_t)instance;
    // The default sits in bits 1 and 2, so they are cleared with ~6 before the new value is
    // shifted in: 3 sets both bits, 1 sets only the lower, and the other flags survive.
    w->widget_flags = (uint8_t)((w->widget_flags & ~6) | ((def & 3) << 1));
    return w;
  }
  // Runs the gathering, checks that the count it returns is the one stored in the genotype, then
  // hands back the records with their number in n.
  widget_info *gather(int *n) {
    EXPECT_EQ(get_all_widgets_info(g->get()), g->get()->n_widget_slots);
    return get_genotype_widgets_info(g->get(), n);
  }
};

TEST_F(Requests, TypeTableAndCreationRows) {
  int n = 0;
  // A null type name ends the table. Column 0 is the type and column 1 its base type, which must
  // have a creation row.
  for (; widget_type_table[n][0]; n++) {
    const char *base = widget_type_table[n][1];
    EXPECT_NE(get_widget_creation_info_elt(base), nullptr) << base;
    EXPECT_STREQ(get_widget_base_type_name(widget_type_table[n][0]), base);
  }
  EXPECT_EQ(n, 58);
  // This is the name of a library glyph, not of a widget type, so the lookup gives null.
  EXPECT_EQ(get_widget_base_type_name("ellipse_blue"), nullptr);
  EXPECT_EQ(get_widget_creation_info_elt("nothing"), nullptr);
  EXPECT_STREQ(get_widget_creation_info_elt("simple_rect")->key_part, "left_bottom");
  // Radius widgets have no key part, so their name has to come from another part;
  // NamesFromAliasesAndFirstParts covers that.
  EXPECT_EQ(get_widget_creation_info_elt("radius")->key_part, nullptr);
}

TEST_F(Requests, SameTypeSharesOneWidget) {
  req(param("pos", 1, 2), "cross_circle", "center");
  req(param("off", 0, 0), "cross_circle", "offset");
  int n;
  widget_info *w = gather(&n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(w[0].n_parts, 2);
  EXPECT_STREQ(w[0].widget_name, "pos");  // the key part's parameter
}

TEST_F(Requests, NewTypesOpenWidgetsInOrder) {
  req(param("size", 1), "ellipse", "width");
  req(param("pos", 1, 2), "cross_circle", "center");
  int n;
  widget_info *w = gather(&n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(w[0].type_name, "ellipse");
  EXPECT_STREQ(w[1].type_name, "cross_circle");
}

TEST_F(Requests, InstanceNumbersLeaveGaps) {
  // Instance numbers are used as record indexes: 0 and 2 make three records with an empty one
  // between. Its null type name marks it as unused, and creation passes over it, which gives two
  // widgets.
  req(param("a", 1), "ellipse", "width", 0);
  req(param("b", 1), "radius", "radius", 2);
  int n;
  widget_info *w = gather(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(w[1].type_name, nullptr);
  create_wenable_params_for_genotype(g->get());
  std::unique_ptr<WidgetDispatcher> d(create_widgets_for_genotype(g->get(), nullptr));
  EXPECT_EQ(d->widgets.size(), 2u);
}

TEST_F(Requests, MixingNumberedAndUnnumberedIsReported) {
  vztest::ErrorCapture errs;
  req(param("a", 1), "ellipse", "width", 0);
  req(param("b", 1), "radius", "radius");
  int n;
  gather(&n);
  EXPECT_TRUE(errs.has(7, "Mixing instance-number and non-numbered widgets in same plugin, part radius of radius has no instance (param b)"));
}

TEST_F(Requests, ConflictingDefaultsLastWins) {
  vztest::ErrorCapture errs;
  // Both requests land in one ellipse record. The first says default off (0), the second default
  // on (1); the clash is reported and the later value stays.
  req(param("a", 1), "ellipse", "width", -1, 0, "ring");
  req(param("b", 1, 1), "ellipse", "rel_xy", -1, 1);
  int n;
  widget_info *w = gather(&n);
  EXPECT_TRUE(errs.has(7, "Conflicting default_on_p settings for ring (ellipse)"));
  EXPECT_EQ(w[0].flags, WIDGET_INFO_DEFAULT_ON | WIDGET_INFO_DEFAULT_GIVEN);
  create_wenable_params_for_genotype(g->get());
  ASSERT_NE(w[0].enable_param, nullptr);
  EXPECT_STREQ(w[0].enable_param->name, "Show ring");
  EXPECT_EQ(w[0].enable_param->values[0], 1);  // a default-on widget shows
  // 0x61 covers bits 0, 5 and 6. Masking first demands those three and leaves the other flags
  // open.
  EXPECT_EQ(w[0].enable_param->flags & 0x61, 0x61);
}

TEST_F(Requests, OtherConflictsAreReportedAndFirstWins) {
  vztest::ErrorCapture errs;
  Param *a = param("a", 1), *b = param("b", 1);
  ParamWidgetData *r1 = req(a, "ellipse", "width", 0, 3, "one");
  // Sharing instance 0 forces both requests into one record although type, name, enable name and
  // enabling parameter all differ, so a single gathering yields four reports.
  ParamWidgetData *r2 = req(b, "radius", "rel_xy", 0, 3, "two");
  r1->use_wenable = paramtest::copy("e1");
  r2->use_wenable = paramtest::copy("e2");
  r1->widget_flags |= WIDGET_ENABLE_HERE;
  r2->widget_flags |= WIDGET_ENABLE_HERE;
  int n;
  widget_info *w = gather(&n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(w[0].widget_name, "one");
  EXPECT_STREQ(w[0].type_name, "ellipse");
  EXPECT_STREQ(w[0].enable_name, "e1");
  EXPECT_EQ(w[0].wenable_here, a);
  EXPECT_TRUE(errs.has(7, "Already saw widget 0 name one, b wants to call it two.\n"));
  EXPECT_TRUE(errs.has(7, "Mismatched widget type names for ellipse vs radius, seen while looking at part rel_xy in param b; may be instance numbering problem?"));
  EXPECT_TRUE(errs.has(7, "widget 0 (one) already has other enable name e1; param b says e2.\n"));
  EXPECT_TRUE(errs.has(7, "widget 0 (one) already has a wenable_here on a; can't add it to b"));
}

TEST_F(Requests, MissingKeyPartIsReportedWithTheParts) {
  vztest::ErrorCapture errs;
  // The key part of a glow is size, and neither request supplies it. The record therefore keeps a
  // null name, and the Show parameter falls back to "unnamed".
  req(param("sx", 1), "glow", "size_x");
  req(param("c", 0, 0), "glow", "center");
  int n;
  widget_info *w = gather(&n);
  EXPECT_EQ(w[0].widget_name, nullptr);
  EXPECT_TRUE(errs.has(8, "Widget Test: missing part size, so can't get widget name for type 'glow' (base type glint).\n  Found the following parts:"));
  EXPECT_TRUE(errs.has(0, "  'size_x' on param sx (mask ffffffff)\n"));
  create_wenable_params_for_genotype(g->get());
  EXPECT_STREQ(w[0].enable_param->name, "Show unnamed");
}

TEST_F(Requests, NamesFromAliasesAndFirstParts) {
  req(param("mix_it", 50), "wipe", "mix_percent");
  int n;
  widget_info *w = gather(&n);
  EXPECT_STREQ(w[0].widget_name, "mix_it");
  fresh();
  // With no key part to look for, the first part's parameter gives the name, even though "foo" is
  // no known part name.
  req(param("anything", 1), "radius", "foo");
  w = gather(&n);
  EXPECT_STREQ(w[0].widget_name, "anything");
}

TEST_F(Requests, CentreWidgetsGetNoShowAndNoWidget) {
  req(param("pos", 1, 2), "cross_circle", "center");
  req(param("size", 1), "ellipse", "width");
  int n;
  widget_info *w = gather(&n);
  create_wenable_params_for_genotype(g->get());
  // The centre widget keeps its record but gets no Show parameter and no widget, so indexes differ
  // from here on: record 1 becomes d->widgets[0].
  EXPECT_EQ(w[0].enable_param, nullptr);
  ASSERT_NE(w[1].enable_param, nullptr);
  EXPECT_STREQ(w[1].enable_param->name, "Show size");
  std::unique_ptr<WidgetDispatcher> d(create_widgets_for_genotype(g->get(), nullptr));
  ASSERT_EQ(d->widgets.size(), 1u);
  EXPECT_NE(dynamic_cast<EllipseWidget *>(d->widgets[0]), nullptr);
  EXPECT_EQ(d->widgets[0]->get_enable(), w[1].enable_param);
  EXPECT_NE(d->widgets[0]->part("width"), nullptr);
}

TEST_F(Requests, UnknownTypeIsReportedAtCreation) {
  vztest::ErrorCapture errs;
  req(param("a", 1), "sparkle", "width");
  int n;
  gather(&n);
  // Gathering accepts the unknown type name. The error appears only when creation looks up the
  // type, and the dispatcher then comes back empty instead of null.
  create_wenable_params_for_genotype(g->get());
  std::unique_ptr<WidgetDispatcher> d(create_widgets_for_genotype(g->get(), nullptr));
  EXPECT_TRUE(d->widgets.empty());
  EXPECT_TRUE(errs.has(8, "No such widget type name as sparkle"));
}

TEST_F(Requests, RequestsBeyondTheRecordsAreRejected) {
  vztest::ErrorCapture errs;
  // Records run from 0 to 19, so 20 is the first index out of range. The request is dropped and no
  // record is opened, hence n is 0.
  req(param("far", 1), "ellipse", "width", 20);
  int n;
  gather(&n);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(errs.has(7, "Widget instance 20 of ellipse is beyond the 20 widgets of an effect; part width in param far ignored"));
  fresh();
  errs.clear();
  // Unnumbered requests of one type share a record, which holds 12 parts. The thirteenth is
  // dropped with a single error.
  for (int i = 0; i < 13; i++) req(param(("p" + std::to_string(i)).c_str(), 1), "ellipse", "width");
  widget_info *w = gather(&n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(w[0].n_parts, 12);
  EXPECT_EQ(errs.count(), 1u);
  fresh();
  errs.clear();
  // Each new type name opens its own record, so type0 to type19 fill all 20 and type20 finds no
  // room. The names need not exist, as gathering does not check them.
  for (int i = 0; i < 21; i++)
    req(param(("q" + std::to_string(i)).c_str(), 1), ("type" + std::to_string(i)).c_str(), "width");
  gather(&n);
  EXPECT_EQ(n, 20);
  EXPECT_TRUE(errs.has(7, "No room for another widget (20 in use); part width of type20 in param q20 ignored"));
}

TEST_F(Requests, RegatheringKeepsLiveWidgetsSafe) {
  req(param("size", 1), "ellipse", "width");
  int n;
  gather(&n);
  create_wenable_params_for_genotype(g->get());
  std::unique_ptr<WidgetDispatcher> d(create_widgets_for_genotype(g->get(), nullptr));
  Param *show = d->widgets[0]->get_enable();
  // One reference belongs to the widget record and one to the live widget.
  EXPECT_EQ(show->refcount, 2);
  // A second overlay gathers again and makes its own Show parameters.
  gather(&n);
  EXPECT_EQ(show->refcount, 1);  // only the widget holds it now
  create_wenable_params_for_genotype(g->get());
  EXPECT_TRUE(d->widgets[0]->isEnabled());
  // This reads the records without gathering again. The widget still holds the old parameter, so
  // its address can't have been reused and comparing the pointers is meaningful.
  EXPECT_NE(get_genotype_widgets_info(g->get(), &n)[0].enable_param, show);
  d.reset();  // drops the last reference
}

TEST_F(Requests, EffectMaskSelectsRequests) {
  // Without an effect table every request counts; with one, only those
  // whose mask has the genotype's effect index (see the registry tests).
  ParamWidgetData *w = req(param("size", 1), "ellipse", "width");
  // A mask of 0 selects no effect at all, so the request would be lost if the mask were consulted
  // here.
  w->effect_mask = 0;
  int n;
  gather(&n);
  EXPECT_EQ(n, 1);
}

}  // namespace
