// The effect table of a node type: which effect definition (genotype) runs
// for an effect picked in the node's effect selector and the set of optional
// inputs that are connected. The host adapter builds it once per node from
// the compiled genotypes, fills the selector and the input plugs from it, and
// maps the selector's value and the connected inputs to a genotype index.
//
// Principles shared by these operations:
// - Input masks: bit i stands for input name i of the table. A definition is
//   filed in the column whose key is the mask of all its input names; every
//   lookup ANDs the connected-input mask with the all-inputs mask first, so
//   bits of inputs the node type does not have never change the answer.
// - Input names match without regard to letter case ("mask" and "Mask" are
//   one input), and so do effect names while the table is built and when a
//   genotype is looked up by popup entry. table_get_input_index and the
//   effect-index lookups by name compare exactly.
// - Popup index k is entry k of effect_names: the distinct effect names in
//   the order of their first definition. Every column holds one entry per
//   popup entry, in popup order (check_table_consistency verifies this).
// - An index outside the table's arrays is never used to index them: name
//   queries give null, lookups give -1 (after a report where stated).
// - Faults are reported through Q_error at level 8 and never repaired.
// - Main thread only; a table never changes after it is built.
#pragma once

#include <cstdint>

#include "language/genotype.h"

constexpr int MAX_EFFECTS_PER_PLUGIN = 49;       // distinct effect names per node type
constexpr int MAX_EFFECT_TABLE_INPUTS = MAX_GENOTYPE_INPUTS;  // distinct input names

// One definition of a column: an effect name and its genotype.
struct EffectTableEntry {
  char *name;                // the table's own pointer (the effect_names entry); null after overflow
  int32_t genotype_index;    // index into the Globals record's genotypes
  EffectTableEntry *next;    // next entry of the column, in insertion order
};

// The definitions made for one set of inputs.
struct EffectTableColumn {
  int32_t key;               // input mask of the definitions' input names
  EffectTableEntry *entries; // head of the entry list, in insertion order
  EffectTableColumn *next;   // next column, in creation order
};

struct EffectTable {
  const char *plugin_name;   // the node type's name; not owned (the Globals record's name)
  EffectTableColumn *columns;  // head of the column list, in creation order
  char *input_names[MAX_EFFECT_TABLE_INPUTS];     // owned copies, first appearance order; free: null
  char *effect_names[MAX_EFFECTS_PER_PLUGIN];     // owned copies, popup order; free: null
  int32_t refcount;          // starts at 1; the table is freed when it drops to 0
  int32_t n_effects;         // cached table_get_n_effects; -1 until counted
};

// --- Building and lifetime ---------------------------------------------

// An empty table with refcount 1.
EffectTable *create_effect_table(const char *plugin_name);
// Files every genotype of the array, in order, under its input names
// (genotypes[i]->input_names, n_inputs of them) with genotype index i. A
// second definition of one effect name in one column reports "Effect %s:
// some version already in table!\n" at level 8 and "%s: effect already in
// effect table.  Probably duplicated in def file." at level 9, frees the
// table and unwinds with abort_to_top_level_cxx(1): only the creation of the
// node in progress fails. A null genotype is reported and skipped.
EffectTable *create_effect_table_from_genotypes(const char *plugin_name, genotype *const *genotypes,
                                                int n_genotypes);
// The same over the genotypes of the current Globals record, as the
// parameter context (language/param.h) describes them.
EffectTable *create_effect_table_from_globals(const char *plugin_name);
// Adds one definition: 2 when added, 1 (after a report) when its column
// already has an effect of that name.
int add_to_effect_table(EffectTable *table, const char *effect_name, const char *const *input_names,
                        int n_inputs, int genotype_index);
// Drops one reference; at zero frees the whole table. Null is ignored.
void free_effect_table(EffectTable *table);
// Adds one reference and returns the new count; 0 for null.
int effect_table_add_ref(EffectTable *table);
// Reports layout faults (level 8): bad plugin name, columns of different
// lengths, entries out of popup order.
void check_table_consistency(EffectTable *table);

// --- Inputs --------------------------------------------------------------

const char *table_get_plugin_name(EffectTable *table);
// Input names from index 0 up to the first missing or empty one (0 to 4).
int table_get_n_inputs(EffectTable *table);
// (1 << table_get_n_inputs) - 1.
int table_get_all_inputs_mask(EffectTable *table);
// Input name i, or null (also for i outside 0..3).
const char *table_get_input_name_i(EffectTable *table, int i);
// Index of the name among the counted input names (exact), or -1.
int table_get_input_index(EffectTable *table, const char *name);
// 1 when some column's key lacks input i, else 0.
int table_is_input_i_optional(EffectTable *table, int i);
// Bit i set for every optional input i.
int table_get_optional_input_mask(EffectTable *table);
// Whether g uses input i of the table; caches g's mask in input_used_mask
// (MORE_INPUT_USED_MASK_VALID). 0 for i outside 0..3 or a null g.
int table_is_input_used_in_genotype(EffectTable *table, int i, genotype *g);
// Always 0.
int table_has_mask_input(EffectTable *table);
int table_input_i_is_obeymatte(EffectTable *table, int i);

// --- Effects -------------------------------------------------------------

// Effect names from index 0 up to the first missing or empty one, counted
// once and cached.
int table_get_n_effects(EffectTable *table);
// Popup entry i, or null (also for i outside 0..48).
const char *table_get_effect_name_i(EffectTable *table, int i);
// Popup index of the name (exact), or -1.
int get_effect_index_from_name(EffectTable *table, const char *name);
// Popup index of g's name (exact); when absent, reports, checks the table
// and gives -1.
int get_effect_index_from_genotype(EffectTable *table, genotype *g);
// The same for genotype genotype_index of the current Globals record.
int get_effect_index_from_table(EffectTable *table, int genotype_index);
// Genotype index of the first entry, over all columns in order, of popup
// entry popup_index; -1 after a level-8 report when there is none.
int get_first_effect_from_table(EffectTable *table, int popup_index);
// Genotype index for popup entry popup_index with the inputs of
// connected_mask connected; -1 when the table has none.
int get_genotype_index_from_table(EffectTable *table, int popup_index, int connected_mask);

// --- Shared parameters ---------------------------------------------------

// Runs set_up_shared_params_for_genotypes (language/shared_params.h) over the
// first variant of every popup entry: genotypes[get_first_effect_from_table
// (table, k)] of the current Globals record for k < table_get_n_effects. When
// one of them cannot be found the pass is not run (level-8 report), since the
// popup indices it records would no longer match the selector's.
void set_up_shared_params(EffectTable *table, int flags);
