// The effect table of a node type: building it from the compiled genotypes,
// the input-mask arithmetic, and the popup and genotype lookups the host
// adapter and the shared-parameter set-up make.
#include "language/effect_table.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "language/param.h"
#include "language/shared_params.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {

// A printable form of a name that may be null.
const char *shown(const char *s) { return s ? s : "(null)"; }

// Counted entries: from index 0 up to the first missing or empty one.
int count_names(char *const *names, int capacity) {
  int n = 0;
  while (n < capacity && names[n] && names[n][0]) n++;
  return n;
}

// The input mask of a list of names. With add, names the table does not
// know yet are stored in its first free input slots.
int input_mask_of_names(EffectTable *t, const char *const *names, int n, bool add) {
  int mask = 0;
  // Names match ignoring case, and slots fill without gaps, so when the inner loop finds nothing,
  // i is the first free slot. With "A" and "B" stored, adding "b" and "C" gives bit 1 and then bit
  // 2, a mask of 6.
  for (int k = 0; k < n; k++) {
    const char *name = names[k];
    if (!name || !name[0]) {
      Q_error(8, "Null name in effect table for %s input %d\n", shown(t->plugin_name), k);
      continue;
    }
    int i = 0;
    bool found = false;
    for (; i < MAX_EFFECT_TABLE_INPUTS && t->input_names[i]; i++) {
      if (strcasecmp(t->input_names[i], name) == 0) {
        mask |= 1 << i;
        found = true;
        break;
      }
    }
    // Without add, an unknown name simply contributes no bit and the table stays as it was.
    if (found || !add) continue;
    // A full table ends the scan at once: later names are not looked up, even those already
    // stored, and the bits gathered so far are returned.
    if (i >= MAX_EFFECT_TABLE_INPUTS) {
      Q_error(8, "%s: Too many input names", shown(t->plugin_name));
      return mask;
    }
    t->input_names[i] = malloc_copy_string_func(name, 0, 0, 0);
    mask |= 1 << i;
  }
  return mask;
}

// The input mask of a genotype's own input names.
int genotype_input_mask(EffectTable *t, const genotype *g, bool add) {
  const char *names[MAX_GENOTYPE_INPUTS];
  // The count is clamped to the local array's size. The pointers stay owned by the genotype's
  // strings, so they serve only for the call below.
  int n = g->n_inputs < 0 ? 0 : g->n_inputs > MAX_GENOTYPE_INPUTS ? MAX_GENOTYPE_INPUTS : g->n_inputs;
  for (int k = 0; k < n; k++) names[k] = g->input_names[k].c_str();
  return input_mask_of_names(t, names, n, add);
}

// The effect name of popup entry i, or null outside the array.
char *effect_name_at(const EffectTable *t, int i) {
  if (i < 0 || i >= MAX_EFFECTS_PER_PLUGIN) return nullptr;
  return t->effect_names[i];
}

// Genotype i of the current Globals record, or null.
genotype *globals_genotype(int i) {
  param_context c;
  get_param_context(&c);
  if (!c.genotypes || i < 0 || i >= c.n_genotypes) return nullptr;
  return c.genotypes[i];
}

}  // namespace

// --- Building and lifetime ---------------------------------------------

EffectTable *create_effect_table(const char *plugin_name) {
  auto *t = static_cast<EffectTable *>(malloc_check_fun(sizeof(EffectTable), 0, 0));
  // Zeroing makes every name slot null, which is what the searches and counts take as the end of
  // the list.
  memset(static_cast<void *>(t), 0, sizeof *t);
  // Only the pointer is kept and free_effect_table does not free it, so the caller's string must
  // outlive the table.
  t->plugin_name = plugin_name;
  t->refcount = 1;
  // A negative count means "not counted yet"; table_get_n_effects fills it in on demand.
  t->n_effects = -1;
  return t;
}

int add_to_effect_table(EffectTable *table, const char *effect_name, const char *const *input_names,
                        int n_inputs, int genotype_index) {
  if (!effect_name) effect_name = "";
  if (!input_names || n_inputs < 0) n_inputs = 0;
  int key = input_mask_of_names(table, input_names, n_inputs, true) & table_get_all_inputs_mask(table);

  EffectTableColumn *col = table->columns;
  EffectTableColumn *last = nullptr;
  // There is one column per distinct input mask. The loop leaves last at the tail, so a new column
  // is appended and columns keep the order in which their masks first appeared, which
  // get_first_effect_from_table relies on for its choice.
  for (; col && col->key != key; col = col->next) last = col;
  if (!col) {
    col = static_cast<EffectTableColumn *>(malloc_check_fun(sizeof(EffectTableColumn), 0, 0));
    col->key = key;
    col->entries = nullptr;
    col->next = nullptr;
    if (last)
      last->next = col;
    else
      table->columns = col;
  }

  EffectTableEntry *last_entry = nullptr;
  // An effect may appear once per input mask, so only this column is searched for a duplicate. The
  // same name in another column is the variant for other inputs. The walk also finds the tail for
  // the append below.
  for (EffectTableEntry *e = col->entries; e; e = e->next) {
    if (e->name && strcasecmp(e->name, effect_name) == 0) {
      Q_error(8, "Effect %s: some version already in table!\n", effect_name);
      return 1;
    }
    last_entry = e;
  }

  char *name = nullptr;
  int i = 0;
  // All variants of an effect share the one string held in effect_names, in the spelling that came
  // first. Later code compares these pointers instead of the text, so an entry must not get a copy
  // of its own.
  for (; i < MAX_EFFECTS_PER_PLUGIN && table->effect_names[i]; i++) {
    if (strcasecmp(table->effect_names[i], effect_name) == 0) {
      name = table->effect_names[i];
      break;
    }
  }
  if (!name) {
    if (i < MAX_EFFECTS_PER_PLUGIN) {
      name = table->effect_names[i] = malloc_copy_string_func(effect_name, 0, 0, 0);
      table->n_effects = -1;  // a new popup entry: count again when asked
    } else {
      Q_error(8, "%s: too many effects in single plug-in\n", shown(table->plugin_name));
    }
  }

  // When the popup array is full, name is still null here; the entry is linked all the same, and
  // look-ups by name pass over it.
  auto *e = static_cast<EffectTableEntry *>(malloc_check_fun(sizeof(EffectTableEntry), 0, 0));
  e->name = name;
  e->genotype_index = genotype_index;
  e->next = nullptr;
  if (last_entry)
    last_entry->next = e;
  else
    col->entries = e;
  return 2;
}

EffectTable *create_effect_table_from_genotypes(const char *plugin_name, genotype *const *genotypes,
                                                int n_genotypes) {
  EffectTable *table = create_effect_table(plugin_name);
  for (int i = 0; i < n_genotypes; i++) {
    genotype *g = genotypes ? genotypes[i] : nullptr;
    if (!g) {
      // The skipped position still counts, so the entries that follow keep their true index in the
      // genotypes array.
      Q_error(8, "%s: no effect at %d for the effect table", shown(plugin_name), i);
      continue;
    }
    const char *names[MAX_GENOTYPE_INPUTS];
    int n = g->n_inputs < 0 ? 0 : g->n_inputs > MAX_GENOTYPE_INPUTS ? MAX_GENOTYPE_INPUTS : g->n_inputs;
    for (int k = 0; k < n; k++) names[k] = g->input_names[k].c_str();
    if (add_to_effect_table(table, g->name.c_str(), names, n, i) == 1) {
      // The table is released before the abort because control does not come back from it and the
      // caller has not yet received the pointer. The message uses the genotype's own name, not the
      // table's copy.
      Q_error(9, "%s: effect already in effect table.  Probably duplicated in def file.", g->name.c_str());
      // Only the node being created fails; the process and other nodes go on.
      free_effect_table(table);
      abort_to_top_level_cxx(1);
    }
  }
  return table;
}

EffectTable *create_effect_table_from_globals(const char *plugin_name) {
  param_context c;
  get_param_context(&c);
  // With no genotypes array the count is 0, and the result is an empty table, not null. The stored
  // indexes are positions in the current record's array.
  return create_effect_table_from_genotypes(plugin_name, c.genotypes, c.genotypes ? c.n_genotypes : 0);
}

void free_effect_table(EffectTable *table) {
  if (!table) return;
  // Each holder gives up its reference through this function; only the last call goes on to free
  // the memory.
  if (--table->refcount > 0) return;
  EffectTableColumn *col = table->columns;
  while (col) {
    EffectTableEntry *e = col->entries;
    while (e) {
      EffectTableEntry *next = e->next;
      // The entry's name is left alone, since it points into effect_names and is freed once with
      // that array below.
      free_check_fun(e, 0, 0);
      e = next;
    }
    EffectTableColumn *next = col->next;
    free_check_fun(col, 0, 0);
    col = next;
  }
  for (char *name : table->input_names)
    if (name) free_check_fun(name, 0, 0);
  for (char *name : table->effect_names)
    if (name) free_check_fun(name, 0, 0);
  free_check_fun(table, 0, 0);
}

int effect_table_add_ref(EffectTable *table) {
  if (!table) return 0;
  return ++table->refcount;
}

// This only reports; it changes nothing in the table. The first pass compares column lengths, the
// second the order of entries within each column.
void check_table_consistency(EffectTable *table) {
  if (!table) return;
  const char *pname = shown(table->plugin_name);
  if (!table->plugin_name || !table->plugin_name[0]) Q_error(8, "effect table: bad plugin name");

  int column_number = 0;
  int prev = 0;
  int total = 0;
  int last_len = 0;
  for (EffectTableColumn *col = table->columns; col; col = col->next, column_number++) {
    int n = 0;
    for (EffectTableEntry *e = col->entries; e; e = e->next) n++;
    // The first column has no predecessor, and prev is 0 then, so it is not compared. After an
    // empty column the comparison is skipped too.
    if (prev > 0 && n != prev)
      Q_error(8, "%s: Column %d has %d effects, prev column had %d.", pname, column_number, n, prev);
    prev = n;
    total += n;
    last_len = n;
  }
  // The length of the last column stands for all of them. Columns of 3 and 2 entries total 5, but
  // 2 * 2 is 4, so the mismatch is reported.
  if (column_number * last_len != total)
    Q_error(8, "%s: %d total effects, but %d columns of %d members.", pname, total, column_number, last_len);

  for (EffectTableColumn *col = table->columns; col; col = col->next) {
    int k = 0;
    for (EffectTableEntry *e = col->entries; e; e = e->next, k++) {
      char *expected = effect_name_at(table, k);
      // Pointers are compared, which works because entries share the effect_names strings. Entry k
      // of every column is expected to be popup effect k, so definitions must list their effects
      // in the same order for each input set.
      if (e->name != expected)
        Q_error(8,
                "%s: effect %s with mask %x out of order.  Since it's %d down in its effect table "
                "column, I expected it to be %s.",
                pname, shown(e->name), static_cast<unsigned>(col->key), k, shown(expected));
    }
  }
}

// --- Inputs --------------------------------------------------------------

const char *table_get_plugin_name(EffectTable *table) { return table->plugin_name; }

int table_get_n_inputs(EffectTable *table) { return count_names(table->input_names, MAX_EFFECT_TABLE_INPUTS); }

// One bit is set per counted input: three inputs give (1 << 3) - 1 = 7, and none give 0.
int table_get_all_inputs_mask(EffectTable *table) { return (1 << table_get_n_inputs(table)) - 1; }

const char *table_get_input_name_i(EffectTable *table, int i) {
  if (i < 0 || i >= MAX_EFFECT_TABLE_INPUTS) return nullptr;
  return table->input_names[i];
}

// The match is exact, case included, unlike the one that builds masks, so the caller must pass the
// spelling the table stored.
int table_get_input_index(EffectTable *table, const char *name) {
  if (!name) return -1;
  int n = table_get_n_inputs(table);
  for (int i = 0; i < n; i++)
    if (strcmp(table->input_names[i], name) == 0) return i;
  return -1;
}

int table_is_input_i_optional(EffectTable *table, int i) {
  const char *name = table_get_input_name_i(table, i);
  // Looking up the input's own stored name yields its single bit. An index without a name leaves b
  // at 0, which is reported and answered as not optional.
  int b = name ? input_mask_of_names(table, &name, 1, false) : 0;
  if (b == 0) {
    Q_error(8, "Internal error: name %s not found in table for %s\n", shown(name), shown(table->plugin_name));
    return 0;
  }
  // An input is optional as soon as one column does without it. With keys 1 and 3, input 0 is in
  // both and is required, while input 1 (bit value 2) is absent from key 1 and is optional.
  for (EffectTableColumn *col = table->columns; col; col = col->next)
    if ((col->key & b) == 0) return 1;
  return 0;
}

int table_get_optional_input_mask(EffectTable *table) {
  int mask = 0;
  int n = table_get_n_inputs(table);
  for (int i = 0; i < n; i++)
    if (table_is_input_i_optional(table, i)) mask |= 1 << i;
  return mask;
}

int table_is_input_used_in_genotype(EffectTable *table, int i, genotype *g) {
  if (!g || i < 0 || i >= MAX_EFFECT_TABLE_INPUTS) return 0;
  // The mask is worked out once and kept in the genotype. Its bits follow the input order of the
  // table passed on that first call, so later calls must use a table with the same order.
  if (!(g->more_flags & MORE_INPUT_USED_MASK_VALID)) {
    g->input_used_mask = static_cast<uint8_t>(genotype_input_mask(table, g, false));
    g->more_flags |= MORE_INPUT_USED_MASK_VALID;
  }
  return (g->input_used_mask >> i) & 1;
}

int table_has_mask_input(EffectTable *) { return 0; }

int table_input_i_is_obeymatte(EffectTable *, int) { return 0; }

// --- Effects -------------------------------------------------------------

int table_get_n_effects(EffectTable *table) {
  // Adding a popup entry resets the count to -1, so the cached value is renewed on the next
  // request.
  if (table->n_effects < 0) table->n_effects = count_names(table->effect_names, MAX_EFFECTS_PER_PLUGIN);
  return table->n_effects;
}

const char *table_get_effect_name_i(EffectTable *table, int i) { return effect_name_at(table, i); }

int get_effect_index_from_name(EffectTable *table, const char *name) {
  if (!name) return -1;
  int n = table_get_n_effects(table);
  for (int i = 0; i < n; i++)
    if (strcmp(table->effect_names[i], name) == 0) return i;
  return -1;
}

int get_effect_index_from_genotype(EffectTable *table, genotype *g) {
  // A null genotype becomes a null name, which finds nothing and takes the same reporting path as
  // an unknown one, ending in -1.
  const char *name = g ? g->name.c_str() : nullptr;
  int i = get_effect_index_from_name(table, name);
  if (i < 0) {
    Q_error(8, "get_effect_index_from_genotype: genotype %s not found in table.\n", shown(name));
    check_table_consistency(table);
  }
  return i;
}

int get_effect_index_from_table(EffectTable *table, int genotype_index) {
  // An index outside the current record's genotypes turns into null and so also ends as a reported
  // -1.
  return get_effect_index_from_genotype(table, globals_genotype(genotype_index));
}

int get_first_effect_from_table(EffectTable *table, int popup_index) {
  // A free popup slot holds null, as do the entries of a name that did not
  // fit; neither is an effect, so null never matches.
  char *name = effect_name_at(table, popup_index);
  if (name) {
    // Columns are walked in the order they were added, so an effect with several variants yields
    // the one whose input mask came first in the table.
    for (EffectTableColumn *col = table->columns; col; col = col->next)
      for (EffectTableEntry *e = col->entries; e; e = e->next)
        if (e->name == name) return e->genotype_index;
  }
  Q_error(8, "get_first_effect_from_table: effect (popup) index %d not found in table.\n", popup_index);
  return -1;
}

int get_genotype_index_from_table(EffectTable *table, int popup_index, int connected_mask) {
  // Bits beyond the known inputs are dropped, then the key must match exactly; no column with
  // fewer inputs is tried instead. With two inputs, a connected mask of 6 becomes 6 & 3 = 2 and
  // needs a column with key 2.
  int key = connected_mask & table_get_all_inputs_mask(table);
  EffectTableColumn *col = table->columns;
  while (col && col->key != key) col = col->next;
  // Here -1 is a plain answer without a report: no variant exists for these connections, or the
  // popup index names no effect.
  if (!col) return -1;
  const char *name = effect_name_at(table, popup_index);
  if (!name) return -1;
  for (EffectTableEntry *e = col->entries; e; e = e->next)
    if (e->name && strcasecmp(e->name, name) == 0) return e->genotype_index;
  return -1;
}

// --- Shared parameters ---------------------------------------------------

void set_up_shared_params(EffectTable *table, int flags) {
  param_context c;
  get_param_context(&c);
  int n = table_get_n_effects(table);
  std::vector<genotype *> effects;
  effects.reserve(static_cast<size_t>(n));
  // Each popup effect is represented by a single genotype, its first variant, and the list keeps
  // popup order.
  for (int k = 0; k < n; k++) {
    int i = get_first_effect_from_table(table, k);
    genotype *g = (c.genotypes && i >= 0 && i < c.n_genotypes) ? c.genotypes[i] : nullptr;
    // One missing genotype ends the whole set-up before anything is handed on, so the shared
    // parameters are never built from a partial list.
    if (!g) {
      Q_error(8, "set_up_shared_params: no genotype for effect %d in %s", k, shown(table->plugin_name));
      return;
    }
    effects.push_back(g);
  }
  set_up_shared_params_for_genotypes(effects.data(), n, flags);
}
