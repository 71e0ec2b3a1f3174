// The parameter model: creation and release of Param records, lookup in a
// genotype, value access and change tracking, defaults, the data-file popup
// name lists and the slider helpers. The host side of the values
// (param_set_values, param_get_from_buttons) is in param_host.cpp.
#include "language/param.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "language/genotype.h"
#include "language/screen.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"

// ---------------------------------------------------------------------------
// The parameter context.

namespace {

param_context_fun context_fun = nullptr;  // installed by the evaluator; null: none

// The genotype foreach_param is visiting when no Globals record is current.
genotype *visiting_genotype = nullptr;

// Number of usable entries of g's params array.
int params_count(const genotype *g) {
  // A negative count reads as an empty array and one above MAX_GENOTYPE_PARAMS is cut to it, so
  // the loops below can index params without a bounds check of their own. Entries within the count
  // may still be null.
  int n = g->n_params;
  if (n < 0) return 0;
  return n > MAX_GENOTYPE_PARAMS ? MAX_GENOTYPE_PARAMS : n;
}

// Capped because values, defaults and a node's value array are walked with this count and have
// four entries. A count of 0 stays 0.
int channel_count(const Param *p) {
  return p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
}

// Keeps null out of strcmp and of the %s fields in messages.
const char *param_name_or_empty(const Param *p) { return p->name ? p->name : ""; }

}  // namespace

param_context_fun set_param_context_fun(param_context_fun fun) {
  param_context_fun old = context_fun;
  context_fun = fun;
  return old;
}

void get_param_context(param_context *ctx) {
  *ctx = param_context{};
  ctx->globals_name = "";
  ctx->y_scale = 1.0f;
  ctx->x_pixel_scale = 1.0;
  ctx->y_pixel_scale = 1.0;
  ctx->downsample = 1;
  // Runs after the defaults are in place, so a describer needs to set just the fields it knows.
  if (context_fun) context_fun(ctx);
  if (!ctx->globals_name) ctx->globals_name = "";
}

genotype *param_current_genotype() {
  param_context c;
  get_param_context(&c);
  // The test is on the address of the field, not on its content: when a record is current but its
  // effect_genotype is null, the result is null and visiting_genotype is not consulted.
  if (c.effect_genotype) return *c.effect_genotype;
  return visiting_genotype;
}

const char *param_genotype_name(const genotype *g) { return g ? g->name.c_str() : ""; }

// ---------------------------------------------------------------------------
// Creation and ownership.

Param *param_new(int type, char *name) {
  Param *p = static_cast<Param *>(malloc_check_fun(sizeof(Param), 0, 0));
  param_init(p);
  p->type = type;
  p->name = name;
  // param_init leaves min and max at 0, and values are clamped to that range, so without this a
  // boolean could never become 1. Other types keep the range 0 to 0 until their creator fills it
  // in.
  if (type == PARAM_TYPE_BOOLEAN || type == PARAM_TYPE_BUTTON) p->max = 1.0f;
  if (type == PARAM_TYPE_COLOR) p->n_channels = 3;
  // Page 0 is a real index, so the zeroed field cannot stand for "no page".
  p->page = 255;
  return p;
}

void param_init(Param *p) {
  // Clearing by bytes is valid because Param holds plain fields only; a member with a constructor,
  // such as a std::string, would break it. Nothing is released first, so calling this on a record
  // in use loses the strings and widgets it owns.
  memset(static_cast<void *>(p), 0, sizeof(Param));
  p->refcount = 1;
  p->n_channels = 1;
  p->ui_channels = 1;
  p->normalize_scale = 1.0f;
}

Param *param_add_ref(Param *p) {
  p->refcount++;
  return p;
}

static void free_string(char *s) {
  if (s) free_check_fun(s, 0, 0);
}

int param_free(Param *p) {
  if (!p) return 1;
  int before = p->refcount--;
  // before is the count ahead of the decrement. With two holders the first call sees 2, leaves 1
  // and returns 0; the second sees 1 and goes on to free the record.
  if (before >= 2) return 0;
  if (!(p->flags & PARAM_STATE_NAMES_NOT_OWNED)) {
    // The whole array is walked instead of stopping at the first null, because each channel's run
    // of names ends with its own null entry.
    for (char *&s : p->state_names) {
      free_string(s);
      s = nullptr;
    }
  }
  // These two arrays have no "not owned" bit, so they are released with the record. The plugs and
  // set_plugs pointers are left alone because the parameter does not own them.
  for (int i = 0; i < MAX_PARAM_CHANNELS; i++) {
    free_string(p->plug_names[i]);
    free_string(p->default_exprs[i]);
  }
  if (!(p->flags & PARAM_NAME_NOT_OWNED)) free_string(p->name);
  // Ownership has two levels here: the parameter's flag spares the whole list, while a request's
  // own flag spares just its five strings and the request itself is still freed.
  if (!(p->flags & PARAM_WIDGETS_NOT_OWNED)) {
    ParamWidgetData *w = p->widgets;
    while (w) {
      // Read before the request is freed, since w cannot be touched afterwards.
      ParamWidgetData *next = w->next;
      if (!(w->widget_flags & WIDGET_STRINGS_NOT_OWNED)) {
        free_string(w->part_name);
        free_string(w->widget_name);
        free_string(w->widget_type);
        free_string(w->param_name);
        free_string(w->use_wenable);
      }
      free_check_fun(w, 0, 0);
      w = next;
    }
  }
  free_check_fun(p, 0, 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Lookup.

Param *get_param_at_index(genotype *g, int i) {
  int n = params_count(g);
  if (i < 0 || i >= n) {
    Q_error(8, "get_param_at_index(%s, %d): index out of range [0,%d)", g->name.c_str(), i, n);
    return nullptr;
  }
  return g->params[i];
}

Param *get_param_by_name(genotype *g, const char *name) {
  if (!name || !*name) {
    Q_error(8, "get_param_by_name(%s): name is null", g->name.c_str());
    return nullptr;
  }
  int n = params_count(g);
  for (int i = 0; i < n; i++) {
    Param *p = g->params[i];
    if (p && p->name && strcmp(p->name, name) == 0) return p;
  }
  return nullptr;
}

// Compares addresses, not names, so a different record with the same name is not found.
int get_param_index(genotype *g, const Param *p) {
  int n = params_count(g);
  for (int i = 0; i < n; i++)
    if (g->params[i] == p) return i;
  return -1;
}

namespace {

// Makes g the genotype being worked on, and puts the previous one back at the
// end of the scope (also when the callback aborts).
class VisitGenotype {
 public:
  explicit VisitGenotype(genotype *g) {
    param_context c;
    get_param_context(&c);
    // The address is kept so that the destructor restores the same record's field even if another
    // record has become current by then. That record must outlive the visit.
    slot_ = c.effect_genotype;
    if (slot_) {
      saved_slot_ = *slot_;
      *slot_ = g;
    }
    // Saved as well as replaced, so that a callback may itself call foreach_param: the inner visit
    // hands the outer genotype back when it ends.
    saved_visiting_ = visiting_genotype;
    visiting_genotype = g;
  }
  ~VisitGenotype() {
    if (slot_) *slot_ = saved_slot_;
    visiting_genotype = saved_visiting_;
  }
  // A copy would run the restore a second time, possibly after a later visit had begun.
  VisitGenotype(const VisitGenotype &) = delete;
  VisitGenotype &operator=(const VisitGenotype &) = delete;

 private:
  genotype **slot_ = nullptr;
  genotype *saved_slot_ = nullptr;
  genotype *saved_visiting_ = nullptr;
};

}  // namespace

void foreach_param(genotype *g, param_fun fn, void *user) {
  VisitGenotype visit(g);
  // The count is taken once, so parameters that the callback appends are not visited.
  int n = params_count(g);
  for (int i = 0; i < n; i++)
    if (g->params[i]) fn(g->params[i], user);
}

// ---------------------------------------------------------------------------
// Values.

static bool channel_ok(const Param *p, int i, const char *who) {
  // The limit is the array size, not p's own n_channels: reading channel 2 of a one-channel
  // parameter passes without a message and yields whatever that entry holds.
  if (i >= 0 && i < MAX_PARAM_CHANNELS) return true;
  Q_error(8, "%s(%s): channel %d out of range [0,%d)", who, param_name_or_empty(p), i,
          MAX_PARAM_CHANNELS);
  return false;
}

float param_get_value(Param *p, int i) {
  param_get_from_buttons(p);
  return param_get_value_nosync(p, i);
}

float param_get_value_nosync(const Param *p, int i) {
  if (!channel_ok(p, i, "param_get_value")) return 0.0f;
  return p->values[i];
}

double param_get_value_c1(Param *p, int i) {
  param_get_from_buttons(p);
  return param_get_value_c1_nosync(p, i);
}

double param_get_value_c1_nosync(const Param *p, int i) {
  // Tested before the channel check, so a colour gives its packed value for any index, even one
  // outside the array.
  if (p->type == PARAM_TYPE_COLOR) {
    if (i != 0)
      Q_error(7, "param_get_value_c1(%s): getting channel %d of a packed color.",
              param_name_or_empty(p), i);
    return pack_float_color(p->values[0], p->values[1], p->values[2]);
  }
  if (!channel_ok(p, i, "param_get_value_c1")) return 0.0;
  return p->values[i];
}

int param_set_value(Param *p, int i, float v, unsigned mode) {
  return param_set_values(p, i, 1, &v, mode);
}

// The parameter node n stands for in g, or null.
static Param *node_param(genotype *g, const node *n) {
  // param_index counts from 1, with 0 meaning that the node has no parameter: index 3 is
  // params[2]. The entry found may itself be null, which callers treat like no parameter.
  int k = n->param_index;
  if (k <= 0 || k > params_count(g)) return nullptr;
  return g->params[k - 1];
}

int node_get_param_vals(genotype *g, node *n) {
  Param *p = node_param(g, n);
  if (!p) return 0;
  param_get_from_buttons(p);
  int count = channel_count(p);
  int changed = 0;
  fix last = 0;
  for (int i = 0; i < count; i++) {
    fix v = float_to_fix_round(p->values[i]);
    // Compared after rounding to fix, so a host change too small to alter the fix value does not
    // count as a change.
    if (v != n->value[i]) {
      n->value[i] = v;
      changed = 1;
    }
    last = v;
  }
  // Spreads the last channel over the rest: a one-channel parameter of 0.5 puts 2048 in all four
  // entries. These writes do not set changed, as the value they repeat was already compared above.
  if (count > 0)
    for (int i = count; i < 4; i++) n->value[i] = last;
  return changed;
}

int all_nodes_get_param_vals(genotype *g) {
  int changed = 0;
  int n = params_count(g);
  for (int i = 0; i < n; i++) {
    Param *p = g->params[i];
    // Relies on set_param_node_ptrs having run for g, since that is what fills in p->node.
    if (p && p->node) changed |= node_get_param_vals(g, p->node);
  }
  return changed;
}

int node_set_param_vals(genotype *g, node *n, unsigned mode) {
  Param *p = node_param(g, n);
  if (!p) return 0;
  float values[4];
  // A fix value of 4096 is 1.0, so 6144 becomes 1.5. All four entries are converted, but just the
  // parameter's own channels are passed on.
  for (int i = 0; i < 4; i++) values[i] = n->value[i] / 4096.0f;
  return param_set_values(p, 0, channel_count(p), values, mode);
}

int all_nodes_set_param_vals(genotype *g, unsigned mode) {
  int result = 0;
  int n = params_count(g);
  for (int i = 0; i < n; i++) {
    Param *p = g->params[i];
    if (p && p->node) result |= node_set_param_vals(g, p->node, mode);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Defaults and change tracking.

// Screen-mode defaults are pixel positions in this reference frame.
constexpr float DEFAULT_FRAME_WIDTH = 720.0f;
constexpr float DEFAULT_FRAME_HEIGHT = 486.0f;
constexpr float DEFAULT_FRAME_ASPECT = 1.11111f;  // bit pattern 0x3F8E38DA

int param_set_value_to_default(Param *p, unsigned mode) {
  if (!p || param_transition_kind(p) != 0) return 0;
  int count = channel_count(p);
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (param_screen_mode(p) != 0) {
    param_context c;
    get_param_context(&c);
    // A downsample of 2 gives a scale of 0.5; zero or a negative factor falls back to 1, which
    // avoids the division.
    float s = c.downsample > 0 ? static_cast<float>(1.0 / c.downsample) : 1.0f;
    for (int i = 0; i < count; i++)
      values[i] = screen_to_param_value(p, i, p->defaults[i], DEFAULT_FRAME_WIDTH,
                                        DEFAULT_FRAME_HEIGHT, DEFAULT_FRAME_ASPECT, s, s, 1);
    // The values are in parameter units now: they must reach the plugs
    // through the screen conversion, not be taken as pixels a second time.
    mode |= PARAM_SET_PARAM_UNITS;
  } else {
    for (int i = 0; i < count; i++) values[i] = p->defaults[i];
  }
  return param_set_values(p, 0, count, values, mode);
}

int all_params_set_value_to_default(genotype *g, unsigned mode) {
  int result = 0;
  int n = params_count(g);
  for (int i = 0; i < n; i++)
    if (g->params[i]) result |= param_set_value_to_default(g->params[i], mode);
  return result;
}

// The current value of channel i: the node's when the parameter has one,
// else the synced value.
static float current_value(const Param *p, int i) {
  // With a node, a host edit shows up here only after node_get_param_vals has copied it in, which
  // is why the callers skip the host sync in that case.
  if (p->node) return p->node->value[i] / 4096.0f;
  return p->values[i];
}

void param_set_prev_value(Param *p) {
  if (!p->node) param_get_from_buttons(p);
  // Saves all four entries whatever the channel count, matching the loop in param_value_changed_p.
  for (int i = 0; i < 4; i++) p->prev_values[i] = current_value(p, i);
}

void all_params_set_prev_values(genotype *g) {
  int n = params_count(g);
  for (int i = 0; i < n; i++)
    if (g->params[i]) param_set_prev_value(g->params[i]);
}

int param_value_changed_p(Param *p) {
  if (!p) return 0;
  if (!p->node) param_get_from_buttons(p);
  for (int i = 0; i < 4; i++)
    if (p->prev_values[i] != current_value(p, i)) return 1;
  return 0;
}

void set_param_node_ptrs(genotype *g) {
  int n_params = params_count(g);
  // Cleared first, so that a parameter no node stands for does not keep a pointer from an earlier
  // call.
  for (int i = 0; i < n_params; i++)
    if (g->params[i]) g->params[i]->node = nullptr;
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->param_index == 0) continue;
    Param *p = node_param(g, n);
    if (!p) {
      Q_error(8, "set_param_node_ptrs(%s): node %d has no param %d", g->name.c_str(), i,
              n->param_index);
      continue;
    }
    // Points straight into g's nodes, so it is good only while they stay where they are. If
    // several nodes name one parameter, the last one wins.
    p->node = n;
  }
}

void params_noop() {}

// ---------------------------------------------------------------------------
// Data-file popups.

namespace {

// The name list of one data-file kind: copies of the loaded records' names,
// so the list never points into records that were freed or reloaded.
struct popup_names_cache {
  // Tells a list that was never built from one built with no records, as names is empty in both
  // cases.
  bool built = false;
  std::vector<std::string> names;     // record i's name
  std::vector<const char *> pointers;  // names' texts, then a null entry
};

fromfile_popup_source popup_sources[N_FROMFILE_POPUP_KINDS];
bool popup_source_set[N_FROMFILE_POPUP_KINDS];
popup_names_cache popup_caches[N_FROMFILE_POPUP_KINDS];

int source_count(const fromfile_popup_source &s) {
  int n = s.count ? s.count() : 0;
  return n < 0 ? 0 : n;
}

void build_popup_cache(int kind) {
  const fromfile_popup_source &s = popup_sources[kind];
  popup_names_cache &c = popup_caches[kind];
  // Must come before the count, which covers loaded records only.
  if (s.maybe_load) s.maybe_load();
  int n = source_count(s);
  c.names.clear();
  c.pointers.clear();
  for (int i = 0; i < n; i++) {
    const char *name = s.name ? s.name(i) : nullptr;
    // A missing name becomes an empty string instead of being skipped, so that item i still
    // matches record i.
    c.names.push_back(name ? name : "");
  }
  // Done in a second pass because growing names can move its strings, which would leave pointers
  // taken earlier dangling.
  for (const std::string &name : c.names) c.pointers.push_back(name.c_str());
  c.pointers.push_back(nullptr);
  c.built = true;
}

}  // namespace

void set_fromfile_popup_source(int kind, const fromfile_popup_source *source) {
  if (kind < 0 || kind >= N_FROMFILE_POPUP_KINDS) return;
  popup_source_set[kind] = source != nullptr;
  popup_sources[kind] = source ? *source : fromfile_popup_source{};
  // Lists handed out earlier for this kind become invalid here.
  popup_caches[kind] = popup_names_cache{};
}

int get_file_popup_type(const Param *p) {
  if (p->popup_flags & PARAM_POPUP_LENS_FLARES) return 0;
  if (p->popup_flags & PARAM_POPUP_GLARES) return 1;
  if (p->popup_flags & PARAM_POPUP_NEG_FILMS) return 2;
  if (p->popup_flags & PARAM_POPUP_PRINT_FILMS) return 3;
  return 0;
}

int param_get_fromfile_popup_names(const Param *p, const char *const **names) {
  return get_fromfile_popup_names_for_type(get_file_popup_type(p), names);
}

int get_fromfile_popup_names_for_type(int kind, const char *const **names) {
  if (kind < 0 || kind >= N_FROMFILE_POPUP_KINDS || !popup_source_set[kind]) {
    if (names) *names = nullptr;
    return 0;
  }
  // The length test below cannot notice a reload that yields the same number of records; that case
  // depends on free_fromfile_popup_names being called.
  popup_names_cache &c = popup_caches[kind];
  // A list whose length no longer matches the loaded records is stale: the
  // data file was reloaded.
  if (!c.built || static_cast<int>(c.names.size()) != source_count(popup_sources[kind]))
    build_popup_cache(kind);
  // The array belongs to the cache and dies at the next rebuild or reset, so callers should fetch
  // it again instead of keeping it. For three records it has four entries, the last null, and 3 is
  // returned.
  if (names) *names = c.pointers.data();
  return static_cast<int>(c.names.size());
}

void free_fromfile_popup_names() {
  // The sources stay registered, so the next request loads and builds the list again.
  for (popup_names_cache &c : popup_caches) c = popup_names_cache{};
}

// ---------------------------------------------------------------------------
// Sliders.

// The slider range: max - min, or its magnitude (with a warning) when min is
// above max.
static float slider_range(float min, float max) {
  if (min > max) {
    printf("*** calc_slider_granularity: min %g > max %g \n", min, max);
    return min - max;
  }
  return max - min;
}

float calc_slider_granularity(float min, float max) {
  float range = slider_range(min, max);
  // The thresholds are strict: a range of exactly 10 gets 0.001, and a slider from 0 to 1 gets
  // 0.0001. A min of 5 with a max of 0 counts as a range of 5.
  if (range > 10.0f) return static_cast<float>(pow(10.0, -2.0));
  if (range > 1.0f) return static_cast<float>(pow(10.0, -3.0));
  return static_cast<float>(pow(10.0, -4.0));
}

int calc_slider_digits(float min, float max) {
  float range = slider_range(min, max);
  // Keep these thresholds in step with calc_slider_granularity, so that the digits shown can
  // express one step: 2 digits for 0.01, 3 for 0.001, 4 for 0.0001.
  if (range > 10.0f) return 2;
  if (range > 1.0f) return 3;
  return 4;
}

int param_shareable_p(const Param *p1, const Param *p2, std::string *message) {
  const char *why = nullptr;
  // The null checks come first because the later tests read both records. The first mismatch found
  // is the one reported, and message is left untouched when the two are shareable.
  if (!p1 || p1->type == PARAM_TYPE_UNKNOWN) {
    why = "p1 is of unknown type";
  } else if (!p2 || p2->type == PARAM_TYPE_UNKNOWN) {
    why = "p2 is of unknown type";
  } else if (p1->n_channels != p2->n_channels) {
    why = "n_channels differ";
  } else if (strcmp(param_name_or_empty(p1), param_name_or_empty(p2)) != 0) {
    why = "names differ";
  } else if (p1->defaults[0] != p2->defaults[0] || p1->defaults[1] != p2->defaults[1] ||
             p1->defaults[2] != p2->defaults[2]) {
    why = "default values differ";
  }
  if (!why) return 1;
  if (message) *message = why;
  return 0;
}
