// The effect table: columns per input set, popup order, lookups of a
// genotype by popup entry and connected inputs, the consistency report, and
// the shared-parameter pass over the first variant of each effect.
#include "language/effect_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "language/shared_params.h"
#include "language/tests/param_testutil.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

using paramtest::ScopedParamContext;
using paramtest::TestGenotype;
using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;

namespace {

// A table freed at the end of the scope.
struct TablePtr {
  // Takes over the one reference the caller holds, so a test that wraps a table must not free it
  // as well.
  explicit TablePtr(EffectTable *t) : t(t) {}
  ~TablePtr() { free_effect_table(t); }
  EffectTable *operator->() const { return t; }
  // Lets the wrapper be passed straight to the table functions, which take a plain pointer.
  operator EffectTable *() const { return t; }
  EffectTable *t;
};

// Tables wrapped inside a test body are released first, then TearDown empties the shared-parameter
// table, and after that the members go. The genotypes are therefore still alive while the
// process-wide table lets go of them.
class EffectTableTest : public ::testing::Test {
 protected:
  // Adds one definition with the given input names.
  int add(EffectTable *t, const char *effect, std::vector<const char *> inputs, int index) {
    // The result is 2 when the definition was filed and 1 when its column already held that
    // effect. With no inputs the count is 0 and the data pointer may be null.
    return add_to_effect_table(t, effect, inputs.data(), static_cast<int>(inputs.size()), index);
  }
  // The four definitions A(Source), A(Source Mask), B(Source), B(Source Mask).
  EffectTable *worked_example() {
    // The caller gets the table's single reference. The checks are EXPECT, not ASSERT, so the
    // table is returned even when an add gives the wrong result.
    EffectTable *t = create_effect_table(kPlugin);
    EXPECT_EQ(add(t, "A", {"Source"}, 0), 2);
    EXPECT_EQ(add(t, "A", {"Source", "Mask"}, 1), 2);
    EXPECT_EQ(add(t, "B", {"Source"}, 2), 2);
    EXPECT_EQ(add(t, "B", {"Source", "Mask"}, 3), 2);
    return t;
  }
  // A genotype named name with the given inputs, kept for the test.
  genotype *effect(const char *name, std::vector<const char *> inputs) {
    // Held by pointer, so a genotype handed out earlier stays where it is when the vector grows.
    genotypes_.emplace_back(new TestGenotype(name));
    genotype *g = genotypes_.back()->get();
    // The names are borrowed, not copied: callers pass string literals, which outlive the
    // genotype.
    for (size_t k = 0; k < inputs.size(); k++) g->input_names[k] = inputs[k];
    g->n_inputs = static_cast<int8_t>(inputs.size());
    return g;
  }
  // Genotypes come out in creation order, so the order of the effect() calls in a test fixes the
  // genotype index of each one.
  std::vector<genotype *> list() const {
    std::vector<genotype *> out;
    for (const auto &g : genotypes_) out.push_back(g->get());
    return out;
  }
  // A column's key is the bit mask of its input set: bit i stands for the table's input i. With
  // Source as input 0 and Mask as input 1, Source alone gives 1 and both give 3.
  static std::vector<int> keys(EffectTable *t) {
    std::vector<int> out;
    for (EffectTableColumn *c = t->columns; c; c = c->next) out.push_back(c->key);
    return out;
  }
  // Entries are shown as "name=genotype index" in list order. When n is past the last column the
  // walk ends on null and the result is empty, so a missing column shows up as a failed
  // comparison, not a crash.
  static std::vector<std::string> column(EffectTable *t, int n) {
    EffectTableColumn *c = t->columns;
    while (c && n-- > 0) c = c->next;
    std::vector<std::string> out;
    for (EffectTableEntry *e = c ? c->entries : nullptr; e; e = e->next)
      out.push_back((e->name ? e->name : "(null)") + std::string("=") + std::to_string(e->genotype_index));
    return out;
  }

  // The shared-parameter table is process-wide and points into this test's
  // genotypes: empty it before they go.
  void TearDown() override { reset_shared_params(); }

  static constexpr const char *kPlugin = "Q_Glow";
  ScratchConfigDir config_;
  ErrorCapture errors_;
  std::vector<std::unique_ptr<TestGenotype>> genotypes_;
};

TEST_F(EffectTableTest, WorkedExampleLayout) {
  TablePtr t(worked_example());
  EXPECT_STREQ(table_get_plugin_name(t), kPlugin);
  EXPECT_EQ(table_get_n_inputs(t), 2);
  EXPECT_STREQ(table_get_input_name_i(t, 0), "Source");
  EXPECT_STREQ(table_get_input_name_i(t, 1), "Mask");
  EXPECT_EQ(table_get_input_name_i(t, 2), nullptr);
  EXPECT_EQ(table_get_all_inputs_mask(t), 3);
  EXPECT_EQ(keys(t), (std::vector<int>{1, 3}));
  // Both columns list the effects in popup order, so the position in a column and the popup index
  // agree. Popup 1 is B in either one, with genotype 2 or 3 depending on the inputs.
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"A=0", "B=2"}));
  EXPECT_EQ(column(t, 1), (std::vector<std::string>{"A=1", "B=3"}));
  EXPECT_EQ(table_get_n_effects(t), 2);
  EXPECT_STREQ(table_get_effect_name_i(t, 0), "A");
  EXPECT_STREQ(table_get_effect_name_i(t, 1), "B");
  // Entries hold the table's own name pointers.
  EXPECT_EQ(t->columns->entries->name, t->effect_names[0]);
  // Comparing pointers, not text, shows that the second column reuses the name stored when B was
  // first added.
  EXPECT_EQ(t->columns->next->entries->next->name, t->effect_names[1]);
  EXPECT_EQ(table_is_input_i_optional(t, 0), 0);
  // Mask is missing from column 1, which makes it optional; Source is in both columns and is not.
  // The optional mask is then 1 << 1 = 2.
  EXPECT_EQ(table_is_input_i_optional(t, 1), 1);
  EXPECT_EQ(table_get_optional_input_mask(t), 2);
  EXPECT_EQ(get_first_effect_from_table(t, 0), 0);
  // The first variant of B is the one in the first column, genotype 2, and not genotype 3 from the
  // column with Mask.
  EXPECT_EQ(get_first_effect_from_table(t, 1), 2);
  check_table_consistency(t);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, GenotypeLookups) {
  TablePtr t(worked_example());
  struct Case {
    int popup, connected, expected;
  };
  // The connected bits are cut down to the table's inputs, here mask 3, and the remainder must
  // equal a column key. For 0xF0 | 1 that leaves 1, for -1 it leaves 3, and for 0x10 it leaves 0,
  // which has no column. Mask alone is 2 and has none either: a lookup does not fall back to a
  // column with fewer inputs.
  const Case cases[] = {
      {1, 3, 3}, {1, 1, 2}, {0, 3, 1}, {0, 1, 0},
      // Bits beyond the node type's inputs change nothing.
      {1, 3 | 0x10, 3}, {1, 1 | 0xF0, 2}, {0, -1, 1}, {0, 0x7FFFFFFC | 1, 0},
      // No column for these input sets.
      {0, 0, -1}, {1, 2, -1}, {0, 0x10, -1},
      // Popup indices outside the table.
      {2, 3, -1}, {-1, 3, -1}, {49, 1, -1}, {1000, 1, -1}, {-2147483647 - 1, 1, -1},
  };
  // One table serves all the rows, so the lookups must leave it unchanged and must fail without a
  // report.
  for (const Case &c : cases)
    EXPECT_EQ(get_genotype_index_from_table(t, c.popup, c.connected), c.expected)
        << "popup " << c.popup << " connected " << c.connected;
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, InputNamesMatchIgnoringCaseQueriesByNameDoNot) {
  TablePtr t(create_effect_table(kPlugin));
  EXPECT_EQ(add(t, "Glow", {"Source", "Mask"}, 0), 2);
  // The lower-case names resolve to the inputs already registered by Glow, so the table stays at
  // two inputs and this definition lands in the same column, key 3.
  EXPECT_EQ(add(t, "Soft", {"source", "mask"}, 1), 2);
  EXPECT_EQ(table_get_n_inputs(t), 2);
  EXPECT_EQ(keys(t), (std::vector<int>{3}));
  EXPECT_EQ(table_get_input_index(t, "Mask"), 1);
  // Queries by name compare exactly, so callers have to use the spelling that was registered
  // first.
  EXPECT_EQ(table_get_input_index(t, "mask"), -1);
  EXPECT_EQ(table_get_input_index(t, nullptr), -1);
  // Effect names also match ignoring case while the table is built.
  EXPECT_EQ(add(t, "GLOW", {"Source"}, 2), 2);
  EXPECT_EQ(table_get_n_effects(t), 2);
  EXPECT_EQ(get_effect_index_from_name(t, "Soft"), 1);
  EXPECT_EQ(get_effect_index_from_name(t, "soft"), -1);
  EXPECT_EQ(get_effect_index_from_name(t, nullptr), -1);
  // The popup lookup of a genotype ignores case between entry and popup name.
  EXPECT_EQ(get_genotype_index_from_table(t, 0, 1), 2);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, EffectCountStopsAtFirstEmptyNameAndIsCached) {
  TablePtr t(create_effect_table(kPlugin));
  // The names are written straight into the array, bypassing add_to_effect_table, so the count
  // keeps its starting value of -1, meaning not counted yet, until the first query.
  t->effect_names[0] = malloc_copy_string_func("A", 0, 0, 0);
  t->effect_names[1] = malloc_copy_string_func("", 0, 0, 0);
  t->effect_names[2] = malloc_copy_string_func("C", 0, 0, 0);
  EXPECT_EQ(t->n_effects, -1);
  EXPECT_EQ(table_get_n_effects(t), 1);
  EXPECT_EQ(t->n_effects, 1);
  // C lies behind the empty slot and so outside the count of 1. The name search stops at that
  // count and does not find it.
  EXPECT_EQ(get_effect_index_from_name(t, "C"), -1);
}

TEST_F(EffectTableTest, AddingAnEffectNameRecountsEffects) {
  TablePtr t(create_effect_table(kPlugin));
  // This query caches a count of 0. Adding A must discard it, or the next query would still answer
  // 0.
  EXPECT_EQ(table_get_n_effects(t), 0);
  add(t, "A", {}, 0);
  EXPECT_EQ(table_get_n_effects(t), 1);
  // A missing name list files the definition under no inputs.
  EXPECT_EQ(add_to_effect_table(t, "B", nullptr, 3, 1), 2);
  EXPECT_EQ(table_get_n_effects(t), 2);
  EXPECT_EQ(keys(t), (std::vector<int>{0}));
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"A=0", "B=1"}));
}

TEST_F(EffectTableTest, ReferenceCounting) {
  // A null table is accepted by both calls: adding a reference gives 0 and freeing does nothing.
  EXPECT_EQ(effect_table_add_ref(nullptr), 0);
  free_effect_table(nullptr);
  EffectTable *t = worked_example();
  EXPECT_EQ(t->refcount, 1);
  EXPECT_EQ(effect_table_add_ref(t), 2);
  // Gives back the second reference only. The count drops from 2 to 1, and the effect query below
  // shows that the contents are still there.
  free_effect_table(t);
  EXPECT_EQ(t->refcount, 1);
  EXPECT_EQ(table_get_n_effects(t), 2);
  free_effect_table(t);  // the last reference frees everything (the leak check sees it)
}

TEST_F(EffectTableTest, DuplicateInOneColumnIsRefused) {
  TablePtr t(create_effect_table(kPlugin));
  EXPECT_EQ(add(t, "Glow", {"Source"}, 0), 2);
  // Both the effect and the input name match ignoring case, so this falls on the existing entry.
  // The return value 1 marks the refusal, the report quotes the name as passed in, and the first
  // entry keeps genotype 0.
  EXPECT_EQ(add(t, "glow", {"SOURCE"}, 1), 1);
  EXPECT_EQ(errors_.records(), (std::vector<ErrorRecord>{{8, "Effect glow: some version already in table!\n"}}));
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"Glow=0"}));
  // The same name in another column is a variant, not a duplicate.
  EXPECT_EQ(add(t, "Glow", {"Source", "Mask"}, 2), 2);
}

// Adding a duplicate by hand just returns 1, but building from a genotype list turns that result
// into an exception with code 1. Genotypes 0 and 2 collide here; Soft between them is filed
// without complaint.
TEST_F(EffectTableTest, DuplicateDefinitionFailsOnlyTheNodeCreation) {
  effect("Glow", {"Source"});
  effect("Soft", {"Source"});
  effect("Glow", {"Source"});
  std::vector<genotype *> gs = list();
  // Starts at 0 so that a call which does not throw fails the check on the code below.
  int code = 0;
  try {
    // The result is dropped because the call is expected to throw before it returns a table.
    create_effect_table_from_genotypes(kPlugin, gs.data(), 3);
  } catch (const VerorudaZuradOzudazuru &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(errors_.records(),
            (std::vector<ErrorRecord>{
                {8, "Effect Glow: some version already in table!\n"},
                {9, "Glow: effect already in effect table.  Probably duplicated in def file."}}));
}

TEST_F(EffectTableTest, BuiltFromGlobals) {
  effect("A", {"Source"});
  effect("A", {"Source", "Mask"});
  effect("B", {"Source"});
  // The lower-case mask must resolve to the Mask input of genotype 1; otherwise it would become a
  // third input and open a third column.
  effect("B", {"Source", "mask"});
  std::vector<genotype *> gs = list();
  // The record has to be in place before the table is built, and has to stay for the lookups,
  // because turning a genotype index into an effect index goes through the genotype's name.
  ScopedParamContext ctx;
  ctx.context.genotypes = gs.data();
  ctx.context.n_genotypes = 4;
  TablePtr t(create_effect_table_from_globals(kPlugin));
  EXPECT_EQ(keys(t), (std::vector<int>{1, 3}));
  EXPECT_EQ(column(t, 1), (std::vector<std::string>{"A=1", "B=3"}));
  // Genotype 3 is a variant of B, so its effect index is 1; genotype index and effect index are
  // different numberings.
  EXPECT_EQ(get_effect_index_from_table(t, 3), 1);
  EXPECT_EQ(get_effect_index_from_table(t, 0), 0);
  EXPECT_EQ(get_effect_index_from_genotype(t, gs[2]), 1);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, WithoutGlobalsTheTableIsEmpty) {
  // With no parameter context set up there are no genotypes to file. That counts as an empty
  // table, not as an error.
  TablePtr t(create_effect_table_from_globals(kPlugin));
  EXPECT_EQ(t->columns, nullptr);
  EXPECT_EQ(table_get_n_effects(t), 0);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, EffectIndexOfUnknownGenotypeReportsAndChecks) {
  TablePtr t(create_effect_table(kPlugin));
  add(t, "A", {"Source"}, 0);
  add(t, "B", {"Source"}, 1);
  // Leaves the second column with A but no B, so the table is lopsided and the consistency check
  // has something to report.
  add(t, "A", {"Source", "Mask"}, 2);
  // The lookup by genotype compares names exactly, so "a" does not find A.
  genotype *g = effect("a", {});
  // A failed lookup also runs the consistency check, hence three reports. The column counts are 2
  // and 1, and the last report compares 3 entries with 2 columns times 1 member.
  EXPECT_EQ(get_effect_index_from_genotype(t, g), -1);
  EXPECT_EQ(errors_.records(),
            (std::vector<ErrorRecord>{
                {8, "get_effect_index_from_genotype: genotype a not found in table.\n"},
                {8, "Q_Glow: Column 1 has 1 effects, prev column had 2."},
                {8, "Q_Glow: 3 total effects, but 2 columns of 1 members."}}));
  errors_.clear();
  // An index with no genotype behind it (no Globals record here).
  EXPECT_EQ(get_effect_index_from_table(t, 7), -1);
  EXPECT_TRUE(errors_.has(8, "get_effect_index_from_genotype: genotype (null) not found in table.\n"));
}

TEST_F(EffectTableTest, ConsistencyReports) {
  TablePtr t(create_effect_table(""));
  add(t, "A", {"Source"}, 0);
  add(t, "B", {"Source"}, 1);
  // B goes in before A in the second column, the reverse of the popup order set by the first. Both
  // columns still hold two effects, so the counts agree and only the order is reported, once for
  // each displaced entry.
  add(t, "B", {"Source", "Mask"}, 2);
  add(t, "A", {"Source", "Mask"}, 3);
  check_table_consistency(t);
  EXPECT_EQ(errors_.records(),
            (std::vector<ErrorRecord>{
                {8, "effect table: bad plugin name"},
                {8, ": effect B with mask 3 out of order.  Since it's 0 down in its effect table column, "
                    "I expected it to be A."},
                {8, ": effect A with mask 3 out of order.  Since it's 1 down in its effect table column, "
                    "I expected it to be B."}}));
}

TEST_F(EffectTableTest, InputNameFaults) {
  TablePtr t(create_effect_table(kPlugin));
  // Empty and null names are skipped with a report naming their position.
  EXPECT_EQ(add(t, "A", {"Source", "", nullptr, "Mask"}, 0), 2);
  EXPECT_EQ(keys(t), (std::vector<int>{3}));
  // A fifth name stops the mask at the names before it.
  EXPECT_EQ(add(t, "B", {"In3", "In4", "In5", "Source"}, 1), 2);
  EXPECT_EQ(table_get_n_inputs(t), 4);
  EXPECT_EQ(keys(t), (std::vector<int>{3, 12}));
  EXPECT_EQ(errors_.records(), (std::vector<ErrorRecord>{{8, "Null name in effect table for Q_Glow input 1\n"},
                                                         {8, "Null name in effect table for Q_Glow input 2\n"},
                                                         {8, "Q_Glow: Too many input names"}}));
  errors_.clear();
  // Input queries outside the table.
  EXPECT_EQ(table_get_input_name_i(t, -1), nullptr);
  EXPECT_EQ(table_get_input_name_i(t, 4), nullptr);
  // The optional query looks the input up by name, so an index outside the table arrives there as
  // a null name and gets reported. The name query above returns null silently, which is why just
  // two texts are expected.
  EXPECT_EQ(table_is_input_i_optional(t, 4), 0);
  EXPECT_EQ(table_is_input_i_optional(t, -1), 0);
  EXPECT_EQ(errors_.texts(), (std::vector<std::string>{"Internal error: name (null) not found in table for Q_Glow\n",
                                                       "Internal error: name (null) not found in table for Q_Glow\n"}));
  // Columns 3 and 12 share no input, so each of the four is missing from one of them: 3 | 12 = 15.
  EXPECT_EQ(table_get_optional_input_mask(t), 15);
  EXPECT_EQ(table_has_mask_input(t), 0);
  EXPECT_EQ(table_input_i_is_obeymatte(t, 0), 0);
}

TEST_F(EffectTableTest, TooManyEffects) {
  TablePtr t(create_effect_table(kPlugin));
  // Fills the table exactly to its limit. The error count checked afterwards shows that the last
  // permitted effect raises no report.
  for (int i = 0; i < MAX_EFFECTS_PER_PLUGIN; i++) add(t, ("E" + std::to_string(i)).c_str(), {}, i);
  EXPECT_EQ(errors_.count(), 0u);
  // The name no longer fits, and that is reported, yet the definition is still filed and the
  // result is 2. Callers cannot detect the overflow from the return value.
  EXPECT_EQ(add(t, "E49", {}, 49), 2);
  EXPECT_EQ(errors_.records(), (std::vector<ErrorRecord>{{8, "Q_Glow: too many effects in single plug-in\n"}}));
  errors_.clear();
  EXPECT_EQ(table_get_n_effects(t), 49);
  EXPECT_EQ(get_effect_index_from_name(t, "E49"), -1);
  EXPECT_EQ(get_first_effect_from_table(t, 48), 48);
  // No popup index reaches the overflowed entry.
  for (int popup : {49, 50, -1}) {
    EXPECT_EQ(get_first_effect_from_table(t, popup), -1);
    EXPECT_EQ(get_genotype_index_from_table(t, popup, 0), -1);
  }
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{"get_first_effect_from_table: effect (popup) index 49 not found in table.\n",
                                      "get_first_effect_from_table: effect (popup) index 50 not found in table.\n",
                                      "get_first_effect_from_table: effect (popup) index -1 not found in table.\n"}));
  EXPECT_EQ(table_get_effect_name_i(t, 49), nullptr);
  EXPECT_EQ(table_get_effect_name_i(t, -1), nullptr);
}

TEST_F(EffectTableTest, InputUsedInGenotypeIsCached) {
  TablePtr t(worked_example());
  // The lower-case name matches the table's Mask, input 1, so the computed mask is 1 << 1 = 2.
  genotype *g = effect("B", {"mask"});
  // The first query computes the mask for all inputs at once and stores it in the genotype, even
  // though the answer for this input is 0.
  EXPECT_EQ(table_is_input_used_in_genotype(t, 0, g), 0);
  EXPECT_EQ(table_is_input_used_in_genotype(t, 1, g), 1);
  EXPECT_EQ(g->input_used_mask, 2);
  EXPECT_TRUE(g->more_flags & MORE_INPUT_USED_MASK_VALID);
  // The cached mask is what counts afterwards.
  g->input_names[0] = "Source";
  EXPECT_EQ(table_is_input_used_in_genotype(t, 0, g), 0);
  // Indices outside the inputs and a null genotype.
  EXPECT_EQ(table_is_input_used_in_genotype(t, -1, g), 0);
  EXPECT_EQ(table_is_input_used_in_genotype(t, 4, g), 0);
  EXPECT_EQ(table_is_input_used_in_genotype(t, 31, g), 0);
  EXPECT_EQ(table_is_input_used_in_genotype(t, 0, nullptr), 0);
  EXPECT_EQ(errors_.count(), 0u);
}

// Genotypes 0 to 3 are two variants each of A and B. The pass visits the first variant of each
// effect, genotypes 0 and 2, and merges their shared parameters of the same name.
TEST_F(EffectTableTest, SharedParamsUseFirstVariantOfEachEffect) {
  genotype *a1 = effect("A", {"Source"});
  genotype *a2 = effect("A", {"Source", "Mask"});
  genotype *b1 = effect("B", {"Source"});
  effect("B", {"Source", "Mask"});
  auto shared_amount = [](genotype *g) {
    Param *p = param_new(PARAM_TYPE_FLOAT, paramtest::copy("amount"));
    p->n_channels = 1;
    p->flags |= PARAM_SHARED;
    g->params[g->n_params++] = p;
    return p;
  };
  Param *pa = shared_amount(a1);
  Param *pa2 = shared_amount(a2);
  // The returned pointer is not kept, because this parameter is replaced by pa during the pass and
  // must not be used afterwards.
  shared_amount(b1);
  std::vector<genotype *> gs = list();
  ScopedParamContext ctx;
  ctx.context.genotypes = gs.data();
  ctx.context.n_genotypes = 4;
  TablePtr t(create_effect_table_from_globals(kPlugin));
  set_up_shared_params(t, 0);
  // B's own parameter has given way to A's, so both genotypes hold the same object and its
  // reference count is 2.
  EXPECT_EQ(b1->params[0], pa);
  EXPECT_EQ(a2->params[0], pa2);  // not a first variant: untouched
  EXPECT_EQ(pa->refcount, 2);
  shared_param_record *r = is_param_shared("amount");
  ASSERT_NE(r, nullptr);
  // The list holds effect indices, 0 for A and 1 for B, not the genotype indices 0 and 2.
  EXPECT_EQ(r->effect_list, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(EffectTableTest, SharedParamsRefusedWhenAGenotypeIsMissing) {
  effect("A", {});
  TablePtr t(create_effect_table(kPlugin));
  add(t, "A", {}, 0);
  // The table itself accepts any index; the gap only shows when the pass asks for the genotype.
  // The report names effect 1, the popup index of B, not genotype 5.
  add(t, "B", {}, 5);  // no genotype 5 in the record
  std::vector<genotype *> gs = list();
  ScopedParamContext ctx;
  ctx.context.genotypes = gs.data();
  ctx.context.n_genotypes = 1;
  set_up_shared_params(t, 0);
  EXPECT_EQ(errors_.records(), (std::vector<ErrorRecord>{{8, "set_up_shared_params: no genotype for effect 1 in Q_Glow"}}));
}

}  // namespace
