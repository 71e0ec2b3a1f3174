// Shared parameters: the merge of same-named shared parameters across the
// effects of a node type, the widget requests' effect bits, and the
// diagnostics for definitions that disagree.
#include "language/shared_params.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "language/tests/param_testutil.h"
#include "runtime/testing/testing.h"

using paramtest::add_widget;
using paramtest::count_widgets;
using paramtest::ScopedParamContext;
using paramtest::TestGenotype;
using vztest::ErrorCapture;
using vztest::ScratchConfigDir;
using vztest::StderrCapture;

namespace {

// Builds small in-memory effects, runs the sharing pass over them, and checks which Param each
// effect ends up pointing at and what was reported. Tests create effects with effect(), in the
// order that gives each its number, fill them through amount() or add(), then call run(), which
// hands raw genotype pointers to the pass and returns its stderr text. Mismatch messages arrive as
// that text, while other errors land in errors_. The last tests skip run() and call the table
// functions directly, two of them through a render context. Merging is proved by pointer identity
// and refcount, not by equal values.
class SharedParams : public ::testing::Test {
 protected:
  // A new effect genotype named name.
  TestGenotype &effect(const char *name) {
    effects_.emplace_back(new TestGenotype(name));
    return *effects_.back();
  }
  // Shared amount, range [0, 1], slider [0, 1], default 0.5, page 0.
  static Param *amount(TestGenotype &g, const char *name = "amount", int n_channels = 1) {
    // Two params built here with the same arguments agree in everything the pass compares, so a
    // test can change one field of the second and expect only the diagnostic for that field.
    Param *p = g.add(PARAM_TYPE_FLOAT, name, n_channels);
    p->flags |= PARAM_SHARED;
    p->max = 1.0f;
    p->slider_max = 1.0f;
    p->defaults[0] = 0.5f;
    p->page = 0;
    return p;
  }
  // The pointers are borrowed from effects_ and hold only while it is unchanged, so take the list
  // after the last effect() call.
  std::vector<genotype *> list() const {
    std::vector<genotype *> out;
    for (const auto &e : effects_) out.push_back(e->get());
    return out;
  }
  // Runs the pass and returns what it printed on standard error.
  std::string run(int flags = 0) {
    std::vector<genotype *> effects = list();
    // The capture has to exist before the pass runs, or its messages would miss the returned text.
    StderrCapture err;
    set_up_shared_params_for_genotypes(effects.data(), static_cast<int>(effects.size()), flags);
    return err.text();
  }

  // The shared-parameter table is process-wide and points into this test's
  // genotypes: empty it before they go.
  void TearDown() override { reset_shared_params(); }

  ScratchConfigDir config_;
  ErrorCapture errors_;
  // The position here is the effect number seen in effect_list and in widget mask bits. Each
  // genotype is held by pointer so that references returned by effect() stay valid when the vector
  // grows.
  std::vector<std::unique_ptr<TestGenotype>> effects_;
};

TEST_F(SharedParams, EqualSharedParamsBecomeOne) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Glow Soft");
  Param *pa = amount(a);
  amount(b);
  EXPECT_EQ(run(), "");
  // The first effect keeps its own Param and the second is redirected to it, which gives the
  // refcount of 2: one reference per effect.
  EXPECT_EQ(a->params[0], pa);
  EXPECT_EQ(b->params[0], pa);
  EXPECT_EQ(pa->refcount, 2);
  shared_param_record *r = is_param_shared("amount");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->param, pa);
  EXPECT_EQ(r->effect_list, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(r->n_effects, 2);
  EXPECT_EQ(errors_.count(), 0u);
}

// With flags 0 the structure is checked twice, so one disagreement yields the same message two
// times. The merge still happens, and the second effect loses its 2-channel version.
TEST_F(SharedParams, ChannelMismatchIsPrintedTwiceAndTheFirstWins) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Glow Soft");
  Param *first = amount(a, "amount", 1);
  amount(b, "amount", 2);
  const std::string message =
      "ERROR: checking Glow Soft: mismatch in shared param \"amount\" (nchannels doesn't match):\n"
      "  old: 1 ch (type 1), pg 0.\n"
      "  new: 2 ch (type 1), pg 0.\n";
  EXPECT_EQ(run(), message + message);
  EXPECT_EQ(b->params[0], first);
  EXPECT_EQ(first->n_channels, 1);
  EXPECT_EQ(first->refcount, 2);
}

TEST_F(SharedParams, FlagBit0SkipsTheSecondStructureCheck) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Glow Soft");
  amount(a);
  Param *p = amount(b);
  p->type = PARAM_TYPE_INT;
  // The same kind of mismatch as in the channel test, but with bit 0 set the text is expected
  // once.
  EXPECT_EQ(run(1),
            "ERROR: checking Glow Soft: mismatch in shared param \"amount\" (button-type doesn't "
            "match):\n  old: 1 ch (type 1), pg 0.\n  new: 1 ch (type 2), pg 0.\n");
}

// Only the first difference is named, in the order type, channels, group, page. Each row therefore
// also differs in later fields: the first row changes all four and still reports just button-type,
// while the last changes the page alone.
TEST_F(SharedParams, StructureWordsInOrder) {
  struct Case {
    int type, n_channels, group, page;
    const char *word;
    const char *new_line;
  } cases[] = {
      {2, 2, 1, 1, "button-type", "  new: 2 ch (type 2), pg 1.\n"},
      {1, 2, 1, 1, "nchannels", "  new: 2 ch (type 1), pg 1.\n"},
      {1, 1, 1, 1, "group", "  new: 1 ch (type 1), pg 1.\n"},
      {1, 1, 0, 255, "page", "  new: 1 ch (type 1), pg -1.\n"},
  };
  for (const Case &c : cases) {
    effects_.clear();
    TestGenotype &a = effect("Glow");
    TestGenotype &b = effect("Rays");
    amount(a);
    Param *p = amount(b);
    p->type = c.type;
    p->n_channels = static_cast<uint8_t>(c.n_channels);
    p->group = static_cast<uint8_t>(c.group);
    // The page is stored in one byte, and 255 is the value the message shows as pg -1.
    p->page = static_cast<uint8_t>(c.page);
    EXPECT_EQ(run(1), std::string("ERROR: checking Rays: mismatch in shared param \"amount\" (") +
                          c.word + " doesn't match):\n  old: 1 ch (type 1), pg 0.\n" + c.new_line)
        << c.word;
  }
}

TEST_F(SharedParams, ValueMismatches) {
  struct Case {
    float slider_min, slider_max, default0, min, max;
    std::string printed;
  } cases[] = {
      {0.25f, 1, 0.5f, 0, 1,
       "ERROR: Rays vals: mismatch in shared param slider min:\n  old amount: 0\n  new amount: 0.25\n"},
      {0, 2, 0.7f, 0, 1,
       "ERROR: Rays vals: mismatch in shared param slider max:\n  old amount: 1\n  new amount: 2\n"},
      {0, 1, 0.75f, 0.1f, 1,
       "ERROR: Rays: checking vals: mismatch in shared param default val, channel 0:\n"
       "  old amount: default[0]=0.5\n  new amount: default[0]=0.75\n"
       "ERROR: Rays vals: mismatch in shared param min bound:\n  old amount: 0\n  new amount: 0.1\n"},
      {0, 1, 0.5f, 0, 3,
       "ERROR: Rays vals: mismatch in shared param max bound:\n  old amount: 1\n  new amount: 3\n"},
  };
  for (const Case &c : cases) {
    effects_.clear();
    TestGenotype &a = effect("Glow");
    TestGenotype &b = effect("Rays");
    Param *first = amount(a);
    Param *p = amount(b);
    p->slider_min = c.slider_min;
    p->slider_max = c.slider_max;
    p->defaults[0] = c.default0;
    p->min = c.min;
    p->max = c.max;
    // Runs with flags 0, yet each value message is expected once, unlike the structure messages.
    EXPECT_EQ(run(), c.printed);
    EXPECT_EQ(b->params[0], first) << "merged regardless";
    // The surviving Param keeps its own bounds; in the last row the second effect's max of 3 is
    // reported and then dropped.
    EXPECT_EQ(first->max, 1.0f);
  }
}

TEST_F(SharedParams, UnmarkedParamsWithASharedNameAreMergedToo) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  // Left unmarked on purpose, but given the same values as amount() so that the merge has nothing
  // to report.
  Param *plain = a.add(PARAM_TYPE_FLOAT, "amount");
  plain->max = 1.0f;
  plain->slider_max = 1.0f;
  plain->defaults[0] = 0.5f;
  plain->page = 0;
  Param *shared = amount(b);
  Param *alone_a = a.add(PARAM_TYPE_FLOAT, "radius");
  Param *alone_b = b.add(PARAM_TYPE_FLOAT, "radius");
  EXPECT_EQ(run(), "");
  // The marked Param survives even though it belongs to the later effect; being first counts only
  // among marked ones.
  EXPECT_EQ(a->params[0], shared);
  EXPECT_TRUE(shared->flags & PARAM_SHARED);
  EXPECT_EQ(shared->refcount, 2);
  EXPECT_EQ(is_param_shared("amount")->effect_list, (std::vector<uint8_t>{0, 1}));
  // A name that no effect marks shared is never merged.
  EXPECT_EQ(a->params[1], alone_a);
  EXPECT_EQ(b->params[1], alone_b);
  EXPECT_EQ(is_param_shared("radius"), nullptr);
}

// Effects 0, 1 and 2 own mask bits 0x1, 0x2 and 0x4. A request equal in type and name to one
// already on the surviving Param adds its bit there; a different one is appended to the list.
TEST_F(SharedParams, WidgetRequestsGetEffectBitsAndMerge) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  TestGenotype &c = effect("Rings");
  Param *pa = amount(a, "center", 2);
  add_widget(pa, "cross_circle", "center", "");
  Param *pb = amount(b, "center", 2);
  add_widget(pb, "cross_circle", "center", "");  // the same request
  add_widget(pb, "cross_circle", "center", "b");  // another instance
  Param *pc = amount(c, "center", 2);
  add_widget(pc, "ellipse", "center", nullptr);
  Param *other = c.add(PARAM_TYPE_FLOAT, "size");
  add_widget(other, "radius", "size", "");
  EXPECT_EQ(run(), "");

  EXPECT_EQ(b->params[0], pa);
  EXPECT_EQ(c->params[0], pa);
  EXPECT_EQ(pa->refcount, 3);
  ASSERT_EQ(count_widgets(pa), 3);
  ParamWidgetData *w = pa->widgets;
  EXPECT_STREQ(w->widget_name, "");
  // Effects 0 and 1 both asked for this cross_circle, so the mask is 0x1 | 0x2.
  EXPECT_EQ(w->effect_mask, 0x3u);
  w = w->next;
  EXPECT_STREQ(w->widget_name, "b");
  EXPECT_EQ(w->effect_mask, 0x2u);
  EXPECT_EQ(w->widget_flags & WIDGET_STRINGS_NOT_OWNED, 0) << "the copy owns the strings";
  w = w->next;
  EXPECT_STREQ(w->widget_type, "ellipse");
  EXPECT_EQ(w->widget_name, nullptr);
  EXPECT_EQ(w->effect_mask, 0x4u);
  // This parameter is neither shared nor merged, yet its request is stamped with the bit of effect
  // 2.
  EXPECT_EQ(other->widgets->effect_mask, 0x4u) << "every request gets its effect's bit";
}

TEST_F(SharedParams, EffectBitsBeyond32) {
  std::vector<Param *> params;
  for (int k = 0; k < 40; k++) {
    TestGenotype &g = effect("Effect");
    Param *p = g.add(PARAM_TYPE_FLOAT, "amount");
    p->flags |= PARAM_SHARED;
    add_widget(p, "cross_circle", "amount", "");
  }
  EXPECT_EQ(run(), "");
  Param *shared = effects_[0]->get()->params[0];
  EXPECT_EQ(shared->refcount, 40);
  EXPECT_EQ(count_widgets(shared), 1);
  // Forty identical requests collapse into one with bits 0 to 39 set. The 1 must be 64 bits wide,
  // because shifting a 32-bit value by 40 is undefined.
  EXPECT_EQ(shared->widgets->effect_mask, (uint64_t{1} << 40) - 1);
  EXPECT_EQ(is_param_shared("amount")->n_effects, 40);
}

// 45 a names, 45 b names and c0 to c9 fill the table to exactly 100, so c10 and c11 are refused.
TEST_F(SharedParams, AtMostAHundredNames) {
  ScopedParamContext ctx;
  // The context is here for its globals_name, which the error text quotes; the effects themselves
  // still go in through run().
  ctx.context.globals_name = "Q_Glow";
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  for (int i = 0; i < 45; i++) amount(a, ("a" + std::to_string(i)).c_str());
  for (int i = 0; i < 45; i++) amount(b, ("b" + std::to_string(i)).c_str());
  for (int i = 0; i < 12; i++) amount(b, ("c" + std::to_string(i)).c_str());
  EXPECT_EQ(run(), "");
  // Both messages say 101 because a refused name does not raise the count: c11 is again the
  // would-be 101st.
  EXPECT_EQ(errors_.texts(), (std::vector<std::string>{"Too many shared params in Q_Glow (c10=101)\n",
                                                       "Too many shared params in Q_Glow (c11=101)\n"}));
  EXPECT_EQ(errors_.records()[0].level, 8);
  // The last name that fits, at index 45 + 9 = 54 of the second effect.
  EXPECT_EQ(is_param_shared("c9")->param, b->params[54]);
  EXPECT_EQ(is_param_shared("c10"), nullptr);
}

TEST_F(SharedParams, LongNamesAreSharedWhole) {
  std::string long_name(200, 'n');
  std::string other_long = long_name;
  // The names first differ at index 150, so comparing only a shorter prefix would merge them and b
  // would get p instead of q.
  other_long[150] = 'm';
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  Param *p = amount(a, long_name.c_str());
  Param *q = amount(b, other_long.c_str());
  EXPECT_EQ(run(), "");
  EXPECT_EQ(b->params[0], q) << "names that differ past 63 characters stay apart";
  EXPECT_EQ(is_param_shared(long_name.c_str())->param, p);
}

TEST_F(SharedParams, RememberAndReset) {
  TestGenotype &a = effect("Glow");
  Param *p = a.add(PARAM_TYPE_FLOAT, "amount");
  // With 0 an unmarked parameter is left out of the table; with 1 it is marked PARAM_SHARED and
  // entered.
  remember_shared_param(p, 0);
  EXPECT_EQ(is_param_shared("amount"), nullptr);
  remember_shared_param(p, 1);
  EXPECT_TRUE(p->flags & PARAM_SHARED);
  ASSERT_NE(is_param_shared("amount"), nullptr);
  EXPECT_EQ(is_param_shared("amount")->param, p);
  // Lookup is case-sensitive, and a null name finds nothing.
  EXPECT_EQ(is_param_shared("Amount"), nullptr);
  EXPECT_EQ(is_param_shared(nullptr), nullptr);
  reset_shared_params();
  EXPECT_EQ(is_param_shared("amount"), nullptr);
}

// The per-effect operations work on the genotypes of the current render state.
TEST_F(SharedParams, PerEffectOperations) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  a.add(PARAM_TYPE_FLOAT, "amount");
  Param *pb = b.add(PARAM_TYPE_FLOAT, "amount");
  pb->max = 2.0f;
  // Declared before ctx so that the array outlives the context that points at it.
  std::vector<genotype *> genotypes = list();
  ScopedParamContext ctx;
  ctx.context.globals_p = 1;
  ctx.context.globals_name = "Q_Glow";
  ctx.context.genotypes = genotypes.data();
  ctx.context.n_genotypes = 2;

  // Enters only parameters already marked, and amount is not, so the table stays empty until the
  // next call marks and enters it.
  remember_shared_params_for_effect(0);
  EXPECT_EQ(is_param_shared("amount"), nullptr);
  make_all_params_shared_for_effect(0);
  EXPECT_EQ(is_param_shared("amount")->param, a->params[0]);
  StderrCapture err;
  // Effect 1 is compared with the table entry made from effect 0, whose max is still 0, although
  // its own amount was never marked.
  check_shared_params_for_effect(1);
  EXPECT_EQ(err.text(),
            "ERROR: Rays vals: mismatch in shared param max bound:\n  old amount: 0\n  new amount: 2\n");
  // Valid effect numbers are 0 and 1, so 2 is reported through the error channel rather than
  // stderr.
  check_shared_params_for_effect(2);
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{"check_shared_params_for_effect(2): no such effect in Q_Glow"}));
}

// Effects with the same name are variants, so effect 2 follows effect 0 and Rays between them is
// untouched. Parameters are paired by position: index 0 matches by name and is shared without any
// PARAM_SHARED mark, while index 1 differs and is only reported.
TEST_F(SharedParams, NonFirstVariantsTakeTheFirstVariantsParams) {
  TestGenotype &a = effect("Glow");
  TestGenotype &b = effect("Rays");
  TestGenotype &a2 = effect("Glow");
  Param *amount_a = a.add(PARAM_TYPE_FLOAT, "amount");
  Param *radius_a = a.add(PARAM_TYPE_FLOAT, "radius");
  Param *rays = b.add(PARAM_TYPE_FLOAT, "amount");
  a2.add(PARAM_TYPE_FLOAT, "amount");
  Param *size = a2.add(PARAM_TYPE_FLOAT, "size");
  std::vector<genotype *> genotypes = list();
  ScopedParamContext ctx;
  ctx.context.globals_p = 1;
  ctx.context.genotypes = genotypes.data();
  ctx.context.n_genotypes = 3;
  set_non_first_genotype_params_to_first();
  EXPECT_EQ(a2->params[0], amount_a);
  EXPECT_EQ(amount_a->refcount, 2);
  EXPECT_EQ(a2->params[1], size) << "a different parameter keeps its place";
  EXPECT_EQ(radius_a->refcount, 1);
  EXPECT_EQ(b->params[0], rays);
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{"Glow(Glow): param 1 name mismatch in effects which should only "
                                      "differ in optional inputs: size in effect 2 vs radius in 0"}));
}

}  // namespace
