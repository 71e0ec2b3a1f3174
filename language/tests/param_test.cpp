// The parameter model: creation and release, lookup, node values, defaults,
// change tracking, data-file popup names, sliders and shareability.
#include "language/param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "language/tests/param_testutil.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

using paramtest::copy;
using paramtest::ScopedParamContext;
using paramtest::TestGenotype;
using vztest::ErrorCapture;
using vztest::ScratchConfigDir;

namespace {

// Checks what each type starts with. A colour has three value channels behind a single UI channel,
// and only boolean and button get a max of 1. The other types start with min and max both 0, so
// tests that push a value through a plug or a default set max first.
TEST(ParamNew, DefaultsByType) {
  struct Case {
    int type;
    int n_channels, ui_channels;
    float max;
  } cases[] = {
      {PARAM_TYPE_FLOAT, 1, 1, 0.0f},   {PARAM_TYPE_INT, 1, 1, 0.0f},
      {PARAM_TYPE_COLOR, 3, 1, 0.0f},   {PARAM_TYPE_POPUP, 1, 1, 0.0f},
      {PARAM_TYPE_BOOLEAN, 1, 1, 1.0f}, {PARAM_TYPE_BUTTON, 1, 1, 1.0f},
  };
  for (const Case &c : cases) {
    // The name must come from the runtime allocator, because param_free releases it along with the
    // record.
    char *name = copy("level");
    Param *p = param_new(c.type, name);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->name, name) << "the name is taken over, not copied";
    EXPECT_EQ(p->n_channels, c.n_channels);
    EXPECT_EQ(p->ui_channels, c.ui_channels);
    EXPECT_EQ(p->refcount, 1);
    EXPECT_EQ(p->page, 255);
    EXPECT_EQ(p->normalize_scale, 1.0f);
    EXPECT_EQ(p->min, 0.0f);
    EXPECT_EQ(p->max, c.max);
    EXPECT_EQ(p->widgets, nullptr);
    EXPECT_EQ(p->node, nullptr);
    EXPECT_EQ(param_free(p), 1);
  }
}

// The record is filled with a nonzero pattern first, so a zero field afterwards proves that
// param_init cleared it. Page is 0 here, while param_new leaves it at 255.
TEST(ParamNew, InitClearsTheRecord) {
  Param p;
  memset(static_cast<void *>(&p), 0x5A, sizeof p);
  param_init(&p);
  EXPECT_EQ(p.refcount, 1);
  EXPECT_EQ(p.n_channels, 1);
  EXPECT_EQ(p.ui_channels, 1);
  EXPECT_EQ(p.normalize_scale, 1.0f);
  EXPECT_EQ(p.name, nullptr);
  EXPECT_EQ(p.page, 0);
  EXPECT_EQ(p.values[3], 0.0f);
}

// param_free drops one reference and returns 0 while others remain, with the name still readable.
// It returns 1 once the record is gone, so p must not be touched after that. Null also yields 1.
TEST(ParamFree, KeepsTheRecordWhileReferencesRemain) {
  Param *p = param_new(PARAM_TYPE_FLOAT, copy("amount"));
  EXPECT_EQ(param_add_ref(p), p);
  EXPECT_EQ(p->refcount, 2);
  EXPECT_EQ(param_free(p), 0);
  EXPECT_EQ(p->refcount, 1);
  EXPECT_STREQ(p->name, "amount");
  EXPECT_EQ(param_free(p), 1);
  EXPECT_EQ(param_free(nullptr), 1);
}

// Everything a record owns is released with it, and nothing it does not own
// (the sanitizer catches both a leak and a bad free).
TEST(ParamFree, ReleasesWhatItOwnsOnly) {
  static char fixed_name[] = "Show center";
  static char fixed_item[] = "fixed item";
  static char fixed_type[] = "cross_circle";
  Param *p = param_new(PARAM_TYPE_POPUP, fixed_name);
  // The name is a static array. Without this flag param_free would hand it to the allocator, which
  // is a bad free.
  p->flags |= PARAM_NAME_NOT_OWNED;
  p->state_names[0] = copy("one");
  p->state_names[1] = copy("two");
  // Plug names and default expressions have no ownership flag set here, so they must be heap
  // copies that go with the record.
  p->plug_names[0] = copy("Show_center");
  p->default_exprs[0] = copy("GetDefaultAspect()");
  paramtest::add_widget(p, "cross_circle", "center", "");
  ParamWidgetData *borrowed = paramtest::add_widget(p, "x", "y", "z");
  // The strings that add_widget allocated are released by hand, because the flag set below makes
  // param_free leave this request's strings alone and they would leak.
  free_check_fun(borrowed->widget_type, 0, 0);
  borrowed->widget_type = fixed_type;
  free_check_fun(borrowed->part_name, 0, 0);
  free_check_fun(borrowed->widget_name, 0, 0);
  free_check_fun(borrowed->param_name, 0, 0);
  borrowed->part_name = borrowed->widget_name = borrowed->param_name = nullptr;
  // The flag belongs to one request and covers its strings only. The request block itself is still
  // released by param_free, as is the other request with all its strings.
  borrowed->widget_flags |= WIDGET_STRINGS_NOT_OWNED;
  EXPECT_EQ(param_free(p), 1);

  // The opposite mix: here the name is owned and the state names are not, so the two flags are
  // shown to work independently.
  Param *q = param_new(PARAM_TYPE_POPUP, copy("kind"));
  q->flags |= PARAM_STATE_NAMES_NOT_OWNED;
  q->state_names[0] = fixed_item;
  EXPECT_EQ(param_free(q), 1);
}

// Members are destroyed in reverse order, so the genotype is freed while the error capture and the
// scratch directory still exist.
class ParamLookup : public ::testing::Test {
 protected:
  ScratchConfigDir config_;
  ErrorCapture errors_;
  TestGenotype g_{"My Glow"};
};

// A null slot inside the array counts towards n_params and is a valid index: it returns null
// without a report. Only -1 and 2, which lie outside [0,2), are reported, at level 8.
TEST_F(ParamLookup, IndexOutOfRangeIsReported) {
  Param *a = g_.add(PARAM_TYPE_FLOAT, "amount");
  g_->params[g_->n_params++] = nullptr;
  EXPECT_EQ(get_param_at_index(g_.get(), 0), a);
  EXPECT_EQ(get_param_at_index(g_.get(), 1), nullptr);
  EXPECT_EQ(errors_.count(), 0u);
  EXPECT_EQ(get_param_at_index(g_.get(), -1), nullptr);
  EXPECT_EQ(get_param_at_index(g_.get(), 2), nullptr);
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{"get_param_at_index(My Glow, -1): index out of range [0,2)",
                                      "get_param_at_index(My Glow, 2): index out of range [0,2)"}));
  EXPECT_EQ(errors_.records()[0].level, 8);
}

// The slots are amount, null, radius, amount. A name lookup steps over the hole and stops at slot
// 0, so the second amount can only be found by pointer, which gives index 3.
TEST_F(ParamLookup, ByNameIsExactAndTheFirstWins) {
  Param *a = g_.add(PARAM_TYPE_FLOAT, "amount");
  g_->params[g_->n_params++] = nullptr;
  Param *b = g_.add(PARAM_TYPE_FLOAT, "radius");
  Param *a2 = g_.add(PARAM_TYPE_FLOAT, "amount");
  EXPECT_EQ(get_param_by_name(g_.get(), "amount"), a);
  EXPECT_EQ(get_param_by_name(g_.get(), "radius"), b);
  // The match is case-sensitive and covers the whole name, so neither a different capital nor a
  // prefix is accepted. Such a miss returns null silently.
  EXPECT_EQ(get_param_by_name(g_.get(), "Radius"), nullptr);
  EXPECT_EQ(get_param_by_name(g_.get(), "amoun"), nullptr);
  EXPECT_EQ(errors_.count(), 0u);
  EXPECT_EQ(get_param_by_name(g_.get(), ""), nullptr);
  EXPECT_EQ(get_param_by_name(g_.get(), nullptr), nullptr);
  EXPECT_TRUE(errors_.has(8, "get_param_by_name(My Glow): name is null"));
  // The empty name and the null name each add one report, unlike a name that is simply not found.
  EXPECT_EQ(errors_.count(), 2u);
  EXPECT_EQ(get_param_index(g_.get(), a2), 3);
  EXPECT_EQ(get_param_index(g_.get(), b), 2);
  Param other;
  param_init(&other);
  EXPECT_EQ(get_param_index(g_.get(), &other), -1);
}

// Filled by record_visit through the user pointer of foreach_param: the names in visiting order
// and the genotype that was current during each call.
struct Visit {
  std::vector<std::string> names;
  std::vector<genotype *> current;
};

// Needs a parameter with a name, since a std::string cannot be built from a null pointer.
void record_visit(Param *p, void *user) {
  auto *v = static_cast<Visit *>(user);
  v->names.push_back(p->name);
  v->current.push_back(param_current_genotype());
}

// The null slot between a and b is skipped rather than passed to the callback. With no render
// state the current genotype goes back to null after the walk.
TEST(ForeachParam, VisitsNonNullParamsWithTheGenotypeCurrent) {
  TestGenotype g;
  g.add(PARAM_TYPE_FLOAT, "a");
  g->params[g->n_params++] = nullptr;
  g.add(PARAM_TYPE_INT, "b");
  Visit v;
  foreach_param(g.get(), record_visit, &v);
  EXPECT_EQ(v.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.current, (std::vector<genotype *>{g.get(), g.get()}));
  EXPECT_EQ(param_current_genotype(), nullptr);
}

TEST(ForeachParam, SetsAndRestoresTheSelectedGenotypeOfTheRenderState) {
  TestGenotype g, selected;
  g.add(PARAM_TYPE_FLOAT, "a");
  // The context holds the address of this pointer, so foreach_param can swap the selection in
  // place and put it back. It is declared before ctx so that it outlives the installed context.
  genotype *effect_genotype = selected.get();
  ScopedParamContext ctx;
  ctx.context.globals_p = 1;
  ctx.context.effect_genotype = &effect_genotype;
  Visit v;
  foreach_param(g.get(), record_visit, &v);
  EXPECT_EQ(v.current, (std::vector<genotype *>{g.get()}));
  EXPECT_EQ(effect_genotype, selected.get());
  EXPECT_EQ(param_current_genotype(), selected.get());
}

TEST(ParamValues, PackedColourAndItsChannelWarning) {
  ScratchConfigDir config;
  ErrorCapture errors;
  Param *p = param_new(PARAM_TYPE_COLOR, copy("tint"));
  p->values[0] = 1.0f;
  p->values[1] = 0.5f;
  p->values[2] = 0.0f;
  // Red lands in the highest byte: 1.0 gives 255, 0.5 gives 128 and 0.0 gives 0, so the value is
  // 255 * 65536 + 128 * 256 = 16744448.
  EXPECT_EQ(param_get_value_c1(p, 0), 16744448.0);
  EXPECT_EQ(errors.count(), 0u);
  // A packed colour has one value, so asking for channel 2 returns the same number and adds a
  // level 7 warning.
  EXPECT_EQ(param_get_value_c1_nosync(p, 2), 16744448.0);
  EXPECT_TRUE(errors.has(7, "param_get_value_c1(tint): getting channel 2 of a packed color."));
  // Packing depends on the type alone. With the same three values stored, a float parameter
  // returns the plain channel value.
  p->type = PARAM_TYPE_FLOAT;
  EXPECT_EQ(param_get_value_c1(p, 1), 0.5);
  EXPECT_EQ(param_get_value(p, 0), 1.0f);
  EXPECT_EQ(param_get_value_nosync(p, 1), 0.5f);
  param_free(p);
}

// The limit is the four values a record can store, not n_channels, which is 1 here. Reads outside
// [0,4) return 0 and are reported.
TEST(ParamValues, ChannelOutsideTheRecordIsReported) {
  ScratchConfigDir config;
  ErrorCapture errors;
  Param *p = param_new(PARAM_TYPE_FLOAT, copy("amount"));
  EXPECT_EQ(param_get_value_nosync(p, 4), 0.0f);
  EXPECT_EQ(param_get_value(p, -1), 0.0f);
  EXPECT_EQ(errors.count(), 2u);
  EXPECT_TRUE(errors.has(8, "param_get_value(amount): channel 4 out of range [0,4)"));
  param_free(p);
}

TEST(ParamValues, GetReadsThePlugsFirst) {
  MemoryPlug plug;
  Param *p = param_new(PARAM_TYPE_FLOAT, copy("amount"));
  p->max = 10.0f;
  p->plugs[0] = &plug;
  plug.set_float(2.5f);
  EXPECT_EQ(param_get_value(p, 0), 2.5f);
  plug.set_float(3.5f);
  // The order matters: the nosync read must come before the next param_get_value, which pulls 3.5
  // from the plug into the record. Until then the record holds the 2.5 of the previous read.
  EXPECT_EQ(param_get_value_nosync(p, 0), 2.5f);
  EXPECT_EQ(param_get_value(p, 0), 3.5f);
  param_free(p);
}

// Node values are fixed point with 4096 as 1.0, so 0.5 is stored as 2048. A node's param_index
// counts from 1, with 0 meaning no parameter. The result is 1 when the node's values changed and 0
// when they already matched.
TEST(NodeParamVals, CopiesFixValuesAndPadsTheLastOne) {
  TestGenotype g;
  Param *p = g.add(PARAM_TYPE_FLOAT, "amount");
  Param *v2 = g.add(PARAM_TYPE_FLOAT, "center", 2);
  g.make_nodes(3);
  g->nodes[1].param_index = 1;
  g->nodes[2].param_index = 2;
  p->values[0] = 0.5f;
  EXPECT_EQ(node_get_param_vals(g.get(), &g->nodes[1]), 1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(g->nodes[1].value[i], 2048);
  EXPECT_EQ(node_get_param_vals(g.get(), &g->nodes[1]), 0);

  v2->values[0] = 0.25f;
  v2->values[1] = -0.5f;
  EXPECT_EQ(node_get_param_vals(g.get(), &g->nodes[2]), 1);
  // 0.25 * 4096 = 1024 and -0.5 * 4096 = -2048. The parameter has two channels, so the last one is
  // repeated in components 2 and 3.
  EXPECT_EQ(g->nodes[2].value[0], 1024);
  EXPECT_EQ(g->nodes[2].value[1], -2048);
  EXPECT_EQ(g->nodes[2].value[2], -2048);
  EXPECT_EQ(g->nodes[2].value[3], -2048);

  // Not a parameter node, or a parameter index beyond the genotype's.
  EXPECT_EQ(node_get_param_vals(g.get(), &g->nodes[0]), 0);
  // The genotype has two parameters, so index 3 is one past the end: the call returns 0 and leaves
  // the node's value as it was.
  g->nodes[0].param_index = 3;
  EXPECT_EQ(node_get_param_vals(g.get(), &g->nodes[0]), 0);
  EXPECT_EQ(g->nodes[0].value[0], 0);
}

TEST(NodeParamVals, AllNodesAndTheReverse) {
  TestGenotype g;
  Param *a = g.add(PARAM_TYPE_FLOAT, "a");
  Param *b = g.add(PARAM_TYPE_FLOAT, "b");
  // This parameter has no node, so the walks run on a genotype with more parameters than parameter
  // nodes.
  g.add(PARAM_TYPE_FLOAT, "unbound");
  a->max = b->max = 10.0f;
  g.make_nodes(3);
  g->nodes[1].param_index = 1;
  g->nodes[2].param_index = 2;
  set_param_node_ptrs(g.get());
  a->values[0] = 1.0f;
  EXPECT_EQ(all_nodes_get_param_vals(g.get()), 1);
  EXPECT_EQ(g->nodes[1].value[0], 4096);
  EXPECT_EQ(all_nodes_get_param_vals(g.get()), 0);

  // The reverse direction divides by 4096: 6144 becomes 1.5 here, and 8192 becomes 2.0 below. Both
  // fit in the max of 10 set above.
  g->nodes[2].value[0] = 6144;
  EXPECT_EQ(node_set_param_vals(g.get(), &g->nodes[2], 0), 1);
  EXPECT_EQ(b->values[0], 1.5f);
  EXPECT_EQ(node_set_param_vals(g.get(), &g->nodes[0], 0), 0);
  g->nodes[1].value[0] = 8192;
  EXPECT_EQ(all_nodes_set_param_vals(g.get(), 0), 1);
  EXPECT_EQ(a->values[0], 2.0f);
}

// Index 1 of node 2 selects the first parameter. Index 7 exceeds the two parameters, so node 3 is
// reported and binds nothing, while nodes 0 and 1, with index 0, pass without a report.
TEST(SetParamNodePtrs, BindsEachParameterToItsNode) {
  ScratchConfigDir config;
  ErrorCapture errors;
  TestGenotype g;
  Param *a = g.add(PARAM_TYPE_FLOAT, "a");
  Param *b = g.add(PARAM_TYPE_FLOAT, "b");
  node stale{};
  b->node = &stale;
  g.make_nodes(4);
  g->nodes[2].param_index = 1;
  g->nodes[3].param_index = 7;
  set_param_node_ptrs(g.get());
  EXPECT_EQ(a->node, &g->nodes[2]);
  EXPECT_EQ(b->node, nullptr) << "a parameter without a node in this genotype keeps no old node";
  EXPECT_EQ(errors.texts(),
            (std::vector<std::string>{"set_param_node_ptrs(Test Effect): node 3 has no param 7"}));
  params_noop();
}

class ParamDefaults : public ::testing::Test {
 protected:
  ScratchConfigDir config_;
  ErrorCapture errors_;
  TestGenotype g_;
};

// An integer parameter rounds its default, so 2.5 becomes 3 in the record, and the set plug
// receives the same 3. A null parameter returns 0.
TEST_F(ParamDefaults, PlainDefaultsGoThroughTheSetter) {
  MemoryPlug plug(PLUG_TYPE_INT);
  Param *p = g_.add(PARAM_TYPE_INT, "count");
  p->max = 100.0f;
  p->defaults[0] = 2.5f;
  p->set_plugs[0] = &plug;
  EXPECT_EQ(param_set_value_to_default(p, 0), 1);
  EXPECT_EQ(p->values[0], 3.0f);
  EXPECT_EQ(plug.get_int(), 3);
  EXPECT_EQ(param_set_value_to_default(nullptr, 0), 0);
}

TEST_F(ParamDefaults, AutomaticTransitionsKeepTheirValue) {
  for (int kind : {1, 2}) {
    Param *p = g_.add(PARAM_TYPE_FLOAT, "time");
    // The transition kind sits above the low four bits of mode_flags, giving 0x10 and 0x20. Either
    // one makes the default of 50 be ignored, although it lies within the range.
    p->mode_flags = static_cast<uint8_t>(kind << 4);
    p->min = -10.0f;
    p->max = 110.0f;
    p->defaults[0] = 50.0f;
    p->values[0] = 7.0f;
    EXPECT_EQ(param_set_value_to_default(p, 0), 0);
    EXPECT_EQ(p->values[0], 7.0f);
  }
}

// A normalize default at the centre of the 720 x 486 reference frame is
// (0, 0) in parameter units, and it stays the centre of whatever frame is
// being rendered: the plugs get that frame's centre.
TEST_F(ParamDefaults, NormalizeCentreDefaultLandsAtTheCentre) {
  // The first three rows vary the frame size and the last two the mode. None of them may move the
  // stored value away from (0, 0).
  struct Case {
    int w, h;
    unsigned mode;
  } cases[] = {{720, 486, 0}, {1440, 972, 0}, {640, 480, 0}, {720, 486, PARAM_SET_PARAM_UNITS},
               {720, 486, 21}};
  for (const Case &c : cases) {
    ScopedParamContext ctx;
    ctx.frame(c.w, c.h);
    MemoryPlug x, y;
    Param *p = g_.add(PARAM_TYPE_FLOAT, "center", 2);
    p->mode_flags = 4;
    p->min = -1000000.0f;
    p->max = 1000000.0f;
    p->defaults[0] = 360.0f;
    p->defaults[1] = 243.0f;
    p->set_plugs[0] = &x;
    p->set_plugs[1] = &y;
    EXPECT_EQ(param_set_value_to_default(p, c.mode), 1);
    EXPECT_EQ(p->values[0], 0.0f) << c.w << "x" << c.h;
    EXPECT_EQ(p->values[1], 0.0f) << c.w << "x" << c.h;
    // The record holds parameter units while the plugs hold pixels of the current frame: a 1440 x
    // 972 frame gives (720, 486) and a 640 x 480 frame gives (320, 240).
    EXPECT_EQ(x.get_float(), c.w / 2.0f);
    EXPECT_EQ(y.get_float(), c.h / 2.0f);
  }
}

// Without a render in progress the default still reaches the record as
// (0, 0): the reader sets defaults before any frame is known.
TEST_F(ParamDefaults, NormalizeDefaultWithoutARender) {
  Param *p = g_.add(PARAM_TYPE_FLOAT, "center", 2);
  p->mode_flags = 4;
  p->min = -1000000.0f;
  p->max = 1000000.0f;
  p->defaults[0] = 360.0f;
  p->defaults[1] = 243.0f;
  EXPECT_EQ(param_set_value_to_default(p, 0), 1);
  EXPECT_EQ(p->values[0], 0.0f);
  EXPECT_EQ(p->values[1], 0.0f);
}

// Screen-mode defaults are read at the render's downsample: a corner default
// at downsample 2 is half as far from the origin.
TEST_F(ParamDefaults, ScreenDefaultsFollowTheDownsample) {
  ScopedParamContext ctx;
  ctx.context.downsample = 2;
  Param *p = g_.add(PARAM_TYPE_FLOAT, "offset", 2);
  p->mode_flags = 1;
  p->min = -1000000.0f;
  p->max = 1000000.0f;
  p->defaults[0] = 100.0f;
  p->defaults[1] = 40.0f;
  EXPECT_EQ(param_set_value_to_default(p, 0), 1);
  EXPECT_EQ(p->values[0], 50.0f);
  EXPECT_EQ(p->values[1], 20.0f);
  // Changing the context in place is enough, because the installed callback copies it out again at
  // each query.
  ctx.context.downsample = 0;  // no downsample known: 1
  EXPECT_EQ(param_set_value_to_default(p, 0), 1);
  EXPECT_EQ(p->values[0], 100.0f);
}

// The result is 1 if at least one parameter took its default. The null slot and the transition are
// passed over, so a genotype holding only a transition gives 0.
TEST_F(ParamDefaults, AllParamsOrTheirResults) {
  Param *a = g_.add(PARAM_TYPE_FLOAT, "a");
  a->max = 10.0f;
  a->defaults[0] = 4.0f;
  g_->params[g_->n_params++] = nullptr;
  Param *t = g_.add(PARAM_TYPE_FLOAT, "t");
  t->mode_flags = 0x10;
  EXPECT_EQ(all_params_set_value_to_default(g_.get(), 0), 1);
  EXPECT_EQ(a->values[0], 4.0f);
  TestGenotype only_transitions;
  Param *u = only_transitions.add(PARAM_TYPE_FLOAT, "t");
  u->mode_flags = 0x20;
  EXPECT_EQ(all_params_set_value_to_default(only_transitions.get(), 0), 0);
}

// Without a node, the live plug value is compared with the stored previous value. Checking does
// not store anything new, so a change is seen until the previous values are set again.
TEST(ParamChanges, TracksPlugValuesWithoutANode) {
  TestGenotype g;
  MemoryPlug plug;
  Param *p = g.add(PARAM_TYPE_FLOAT, "amount");
  p->max = 10.0f;
  p->plugs[0] = &plug;
  plug.set_float(1.0f);
  param_set_prev_value(p);
  EXPECT_EQ(p->prev_values[0], 1.0f);
  EXPECT_EQ(param_value_changed_p(p), 0);
  plug.set_float(2.0f);
  EXPECT_EQ(param_value_changed_p(p), 1);
  all_params_set_prev_values(g.get());
  EXPECT_EQ(param_value_changed_p(p), 0);
  EXPECT_EQ(param_value_changed_p(nullptr), 0);
}

// With a node bound, its four components are tracked as value / 4096, even though the parameter
// has two channels. A change in component 3 alone therefore counts.
TEST(ParamChanges, TracksTheNodeValueWhenBound) {
  TestGenotype g;
  Param *p = g.add(PARAM_TYPE_FLOAT, "amount", 2);
  g.make_nodes(2);
  g->nodes[1].param_index = 1;
  set_param_node_ptrs(g.get());
  g->nodes[1].value[0] = 2048;
  g->nodes[1].value[3] = -4096;
  param_set_prev_value(p);
  EXPECT_EQ(p->prev_values[0], 0.5f);
  EXPECT_EQ(p->prev_values[3], -1.0f);
  p->values[0] = 9.0f;  // the record's own value is not what counts
  EXPECT_EQ(param_value_changed_p(p), 0);
  g->nodes[1].value[3] = 0;
  EXPECT_EQ(param_value_changed_p(p), 1);
}

// Bits 0x08, 0x10, 0x20 and 0x40 stand for kinds 0 to 3. Kind 0 is also the answer when none of
// them is set, so a result of 0 does not prove that the popup is a file popup. With 0x08 and 0x10
// both set the answer is 0 as well.
TEST(FilePopups, KindFromThePopupFlags) {
  struct Case {
    uint8_t flags;
    int kind;
  } cases[] = {{0x88, 0}, {0x90, 1}, {0xA0, 2}, {0xC0, 3}, {0x80, 0}, {0x00, 0}, {0x98, 0}};
  for (const Case &c : cases) {
    Param p;
    param_init(&p);
    p.popup_flags = c.flags;
    EXPECT_EQ(get_file_popup_type(&p), c.kind) << int(c.flags);
  }
}

// A data-file source whose records the test controls.
struct FakeRecords {
  // A popup source is made of plain function pointers that carry no state, so the records must be
  // static. They outlast a test, which is why each test assigns names before using them.
  static inline std::vector<std::string> names;
  static inline int loads = 0;
  static void maybe_load() { loads++; }
  static int count() { return static_cast<int>(names.size()); }
  static const char *name(int i) { return names[i].c_str(); }
};

// Reads one entry past the n names to check the terminator, so the array must hold n + 1 pointers.
std::vector<std::string> list(const char *const *names, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(names[i]);
  EXPECT_EQ(names[n], nullptr) << "the list is null-terminated";
  return out;
}

TEST(FilePopups, NamesOfTheLoadedRecords) {
  // The source table is shared by the whole process, so sources left by other tests are removed
  // first. The loop over kinds without a source below depends on this.
  for (int kind = 0; kind < N_FROMFILE_POPUP_KINDS; kind++) set_fromfile_popup_source(kind, nullptr);
  FakeRecords::names = {"Sun", "Spot"};
  FakeRecords::loads = 0;
  fromfile_popup_source source{FakeRecords::maybe_load, FakeRecords::count, FakeRecords::name};
  set_fromfile_popup_source(1, &source);

  const char *const *names = nullptr;
  EXPECT_EQ(get_fromfile_popup_names_for_type(1, &names), 2);
  EXPECT_EQ(list(names, 2), (std::vector<std::string>{"Sun", "Spot"}));
  EXPECT_EQ(FakeRecords::loads, 1);
  // The list is kept; the names output is optional.
  EXPECT_EQ(get_fromfile_popup_names_for_type(1, nullptr), 2);
  EXPECT_EQ(FakeRecords::loads, 1);

  Param p;
  param_init(&p);
  p.popup_flags = 0x90;
  EXPECT_EQ(param_get_fromfile_popup_names(&p, &names), 2);

  // Kinds without a source, and unknown kinds, have no names.
  for (int kind : {0, 2, 3, -1, 4}) {
    // Starts from a non-null pointer so that the null check proves the call wrote the output. The
    // pointer is never read through.
    names = reinterpret_cast<const char *const *>(&p);
    EXPECT_EQ(get_fromfile_popup_names_for_type(kind, &names), 0) << kind;
    EXPECT_EQ(names, nullptr);
  }
}

TEST(FilePopups, ReloadedRecordsAreListedAfresh) {
  FakeRecords::names = {"Sun", "Spot"};
  fromfile_popup_source source{FakeRecords::maybe_load, FakeRecords::count, FakeRecords::name};
  set_fromfile_popup_source(0, &source);
  const char *const *names = nullptr;
  EXPECT_EQ(get_fromfile_popup_names_for_type(0, &names), 2);
  // The file was reloaded with another number of records.
  FakeRecords::names = {"A", "B", "C"};
  // A changed record count is noticed without help: the kept list has 2 names and the source now
  // reports 3, so the list is rebuilt.
  EXPECT_EQ(get_fromfile_popup_names_for_type(0, &names), 3);
  EXPECT_EQ(list(names, 3), (std::vector<std::string>{"A", "B", "C"}));
  // Same count, other names: the data file's reload forgets the lists.
  FakeRecords::names = {"X", "Y", "Z"};
  free_fromfile_popup_names();
  EXPECT_EQ(get_fromfile_popup_names_for_type(0, &names), 3);
  EXPECT_EQ(list(names, 3), (std::vector<std::string>{"X", "Y", "Z"}));
  FakeRecords::names.clear();
  EXPECT_EQ(get_fromfile_popup_names_for_type(0, &names), 0);
  // A source with no records still gives a list holding just the terminator, whereas a kind
  // without a source gives a null list pointer.
  EXPECT_EQ(names[0], nullptr);
}

// The range width picks the step: above 10 it is 0.01, above 1 it is 0.001, and otherwise 0.0001,
// with 2, 3 or 4 digits to match. The limits belong to the finer step, so a width of 10.5 gives 2
// digits and a width of 10 gives 3.
TEST(Sliders, GranularityAndDigitsByRange) {
  struct Case {
    float min, max;
    float granularity;
    int digits;
  } cases[] = {
      {0, 100, 0.01f, 2},  {0, 10.5f, 0.01f, 2}, {0, 10, 0.001f, 3},  {0, 5, 0.001f, 3},
      {-1, 1, 0.001f, 3},  {0, 1, 0.0001f, 4},   {0.5f, 0.5f, 0.0001f, 4},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(calc_slider_granularity(c.min, c.max), c.granularity) << c.min << " " << c.max;
    EXPECT_EQ(calc_slider_digits(c.min, c.max), c.digits) << c.min << " " << c.max;
  }
  EXPECT_EQ(calc_slider_granularity(0, 100), static_cast<float>(pow(10.0, -2.0)));
}

// A range from 5 down to 0 is treated as width 5. The digits call prints the warning of
// calc_slider_granularity too, since it works from that result, and each call warns once.
TEST(Sliders, BackwardsRangeWarnsAndUsesItsMagnitude) {
  vztest::capture_stdout();
  EXPECT_EQ(calc_slider_granularity(5, 0), 0.001f);
  EXPECT_EQ(calc_slider_digits(100, 0), 2);
  EXPECT_EQ(vztest::captured_stdout(),
            "*** calc_slider_granularity: min 5 > max 0 \n"
            "*** calc_slider_granularity: min 100 > max 0 \n");
}

TEST(ParamShareable, ReasonsInOrder) {
  auto make = [](int type, const char *name, int n, float d0) {
    Param *p = param_new(type, copy(name));
    p->n_channels = static_cast<uint8_t>(n);
    p->defaults[0] = d0;
    return p;
  };
  // Rows with several differences fix the order of the checks: a and b with 1 and 2 channels
  // report the channels, and the next row reports the names although its types and defaults differ
  // too. A shareable pair leaves the reason empty.
  struct Case {
    Param *a, *b;
    int expected;
    const char *why;
  } cases[] = {
      {make(1, "a", 1, 0), make(1, "a", 1, 0), 1, ""},
      {make(0, "a", 1, 0), make(0, "a", 1, 0), 0, "p1 is of unknown type"},
      {make(1, "a", 1, 0), make(0, "a", 1, 0), 0, "p2 is of unknown type"},
      {make(1, "a", 1, 0), make(1, "b", 2, 0), 0, "n_channels differ"},
      {make(1, "a", 2, 0), make(2, "b", 2, 1), 0, "names differ"},
      {make(1, "a", 2, 0), make(1, "a", 2, 1), 0, "default values differ"},
  };
  for (Case &c : cases) {
    std::string why;
    EXPECT_EQ(param_shareable_p(c.a, c.b, &why), c.expected);
    EXPECT_EQ(why, c.why);
    param_free(c.a);
    param_free(c.b);
  }
  Param *p = make(1, "a", 1, 0);
  Param *q = make(1, "a", 1, 0);
  q->defaults[3] = 5.0f;  // only the first three defaults count
  EXPECT_EQ(param_shareable_p(p, q, nullptr), 1);
  // Index 2 is the last default that is compared, so this change alone makes the pair unshareable.
  // The reason output may be null.
  q->defaults[2] = 5.0f;
  EXPECT_EQ(param_shareable_p(p, q, nullptr), 0);
  EXPECT_EQ(param_shareable_p(nullptr, q, nullptr), 0);
  param_free(p);
  param_free(q);
}

}  // namespace
