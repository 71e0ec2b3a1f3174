// The parameter model: every user-visible setting of an effect is a Param.
// The effect reader creates one per parameter assignment, the option reader
// fills its range, kind, user-interface options and widget requests, and the
// host adapter gives each channel a host plug (see plugs.h). The values the
// user edits live in those plugs, so every read of a value first pulls the
// plugs into the record (param_get_from_buttons) and every write goes out
// through them (param_set_values). Parameters are reference-counted because
// the effects of one node type may share them (shared_params.h).
//
// Principles shared by the functions below:
// - A Param and its strings (name, state_names, plug_names, default_exprs and
//   the five strings of each widget request) are allocated with the checked
//   allocator (malloc_check_fun, malloc_copy_string_func) and released by
//   param_free, which honours the "not owned" bits.
// - Values are in the parameter's own units; a screen-mode parameter stores
//   its normalised form (screen.h). Host plugs hold the screen form.
// - The mode word of every set operation reaches param_set_values unchanged;
//   only its bit PARAM_SET_PARAM_UNITS is read, other bits are ignored.
// - Everything runs on the host's main thread, never while workers run;
//   workers see parameter values only as the fix values copied into nodes.
// - Broken invariants (bad indices, missing names) are reported at level 8
//   and the call returns null, 0 or 0.0 without touching anything.
#pragma once

#include <cstdint>
#include <string>

#include "language/plugs.h"

struct genotype;  // a compiled effect definition (language/genotype.h)
struct node;      // one node of a genotype's tree (language/genotype.h)

constexpr int MAX_PARAM_CHANNELS = 4;
constexpr int MAX_STATE_NAMES = 20;  // entries of state_names, null ends included

// Param type.
constexpr int PARAM_TYPE_UNKNOWN = 0;
constexpr int PARAM_TYPE_FLOAT = 1;
constexpr int PARAM_TYPE_INT = 2;
constexpr int PARAM_TYPE_COLOR = 3;
constexpr int PARAM_TYPE_POPUP = 4;
constexpr int PARAM_TYPE_BOOLEAN = 5;
constexpr int PARAM_TYPE_BUTTON = 6;

// Bits of Param flags.
constexpr uint8_t PARAM_NAME_NOT_OWNED = 0x02;
constexpr uint8_t PARAM_STATE_NAMES_NOT_OWNED = 0x04;
constexpr uint8_t PARAM_WIDGETS_NOT_OWNED = 0x10;
constexpr uint8_t PARAM_SET_HOLD_LEVEL = 0x20;  // the "Set Hold Level" button
constexpr uint8_t PARAM_SHARED = 0x80;

// Bits of Param popup_flags. A data-file popup has PARAM_POPUP_FROM_FILE and
// one kind bit.
constexpr uint8_t PARAM_POPUP_POINTER_SET = 0x01;
constexpr uint8_t PARAM_POPUP_LENS_FLARES = 0x08;
constexpr uint8_t PARAM_POPUP_GLARES = 0x10;
constexpr uint8_t PARAM_POPUP_NEG_FILMS = 0x20;
constexpr uint8_t PARAM_POPUP_PRINT_FILMS = 0x40;
constexpr uint8_t PARAM_POPUP_FROM_FILE = 0x80;

// Bits of Param mode_flags: bits 0-2 the screen mode, bits 4-5 the
// automatic-transition kind.
constexpr uint8_t PARAM_SCREEN_MODE_MASK = 0x07;
constexpr uint8_t PARAM_IGNORE = 0x08;
constexpr uint8_t PARAM_TRANSITION_MASK = 0x30;
constexpr uint8_t PARAM_SET_HOLD_LEVEL_MODE = 0x40;
constexpr uint8_t PARAM_HOLD_LEVEL = 0x80;

// Bits of Param group_flags: bits 3-5 groups started here (modulo 8).
constexpr uint8_t PARAM_RADIO = 0x02;
constexpr uint8_t PARAM_GROUP_OPEN = 0x40;

// Bits of Param page_flags: bits 0-2 groups ended here (modulo 8).
constexpr uint8_t PARAM_DOC_GROUP = 0x08;
constexpr uint8_t PARAM_PAGE_OPEN = 0x10;

// Bit of the mode word of the set operations: the values are in parameter
// units and are turned into host units before they reach the plugs.
constexpr unsigned PARAM_SET_PARAM_UNITS = 0x10;

// Bits of ParamWidgetData widget_flags: bits 1-2 the enable default (0 off,
// 1 on, 3 neither given).
constexpr uint8_t WIDGET_STRINGS_NOT_OWNED = 0x08;
constexpr uint8_t WIDGET_ENABLE_HERE = 0x10;

// One on-screen widget request of a parameter (filled by the option reader,
// read by the overlay widgets). The five strings are owned unless
// WIDGET_STRINGS_NOT_OWNED is set.
struct ParamWidgetData {
  ParamWidgetData *next;   // next request of the same parameter
  char *part_name;         // widget part, the parameter's name, or "center"
  char *widget_name;       // instance name ("" when not given); null for the implicit centre
  char *widget_type;       // widget kind, e.g. "cross_circle"
  char *param_name;        // copy of the owning parameter's name
  char *use_wenable;       // widget whose enable switch this one follows; may be null
  int8_t default_number;   // number after the enable default; -1 when absent
  uint64_t effect_mask;    // bit k: the request applies to effect k (popup index, < 64)
  int8_t enable_number;    // number after "wenable"; -1 when absent
  uint8_t widget_flags;    // bits above
};

// One effect parameter. Created zeroed by param_new; fields in this order.
struct Param {
  int32_t type;                  // PARAM_TYPE_*
  char *name;                    // as written in the definition; owned unless PARAM_NAME_NOT_OWNED
  uint8_t n_channels;            // number of values, 1 to 4 (3 for a colour)
  uint8_t ui_channels;           // channels shown separately (1 for a colour)
  int16_t refcount;              // holders; 1 after creation
  float values[4];               // current values in parameter units
  float defaults[4];             // defaults as written (screen modes: pixels of a 720 x 486 frame)
  float min, max;                // every value written here is clamped to [min, max]
  float step;                    // slider step
  float normalize_scale;         // extra factor of screen mode 5; 1.0 by default
  float prev_values[4];          // values at the last param_set_prev_value
  char *plug_names[4];           // host plug names per channel (made by the host adapter); owned
  ParamWidgetData *widgets;      // widget requests; owned unless PARAM_WIDGETS_NOT_OWNED
  char *default_exprs[4];        // per-channel default given as an expression text; owned
  ParamPlug *plugs[4];           // holder plugs per channel (read by param_get_from_buttons); not owned
  ParamPlug *set_plugs[4];       // visible plugs per channel (written by param_set_values); not owned
  int32_t plug_type;             // host type of the plugs (PLUG_TYPE_*)
  uint8_t flags;                 // PARAM_NAME_NOT_OWNED ... PARAM_SHARED
  uint8_t popup_flags;           // PARAM_POPUP_*
  uint8_t mode_flags;            // screen mode, ignore, transition kind, hold level
  uint8_t group_flags;           // radio, groups started here, group open
  uint8_t page_flags;            // groups ended here, documentation group, page open
  int8_t n_state_names;          // popup item names per channel
  char *state_names[MAX_STATE_NAMES];  // channel c: entries (n+1)c .. (n+1)c+n-1, then a null entry
  struct node *node;             // the selected genotype's node standing for this parameter, or null
  float slider_min, slider_max;  // slider range of the user interface
  uint8_t page;                  // page index; 255 when none
  uint8_t group;                 // innermost parameter group
};

// Screen mode (0 to 7) and automatic-transition kind (0 to 3) of p.
inline int param_screen_mode(const Param *p) { return p->mode_flags & PARAM_SCREEN_MODE_MASK; }
inline int param_transition_kind(const Param *p) { return (p->mode_flags & PARAM_TRANSITION_MASK) >> 4; }

// ---------------------------------------------------------------------------
// What the parameter model needs of the render state. The evaluator owns the
// current Globals record, the frame geometry and the render descriptor; it
// installs a function that describes them (set_param_context_fun). Without
// one, no Globals record is current and there is no render descriptor.

struct param_context {
  int globals_p;                  // 1 when a Globals record is current
  const char *globals_name;       // its name ("" when none); used in messages
  genotype **effect_genotype;     // address of its effect_genotype field; null when none
  genotype *const *genotypes;     // its genotypes, one per effect definition; null when none
  int n_genotypes;                // entries of genotypes
  float frame_width;              // full frame width at the render scale; 0 when unknown
  float frame_height;             // full frame height at the render scale; 0 when unknown
  float y_scale;                  // pixel aspect of the render; 1.0 by default
  int render_info_p;              // 1 when a render descriptor is set
  int full_width, full_height;    // its full render box, x1 - x0 + 1 and y1 - y0 + 1
  int scaled_full_width;          // the host's output width at full size
  int scaled_full_height;         // the host's output height at full size
  double x_pixel_scale;           // proxy scales of the render; 1.0 by default
  double y_pixel_scale;
  int downsample;                 // integer downsample factor; 1 by default
};

typedef void (*param_context_fun)(param_context *ctx);

// Installs the describer (null removes it); returns the previous one.
param_context_fun set_param_context_fun(param_context_fun fun);
// Fills ctx with the defaults above, then lets the installed describer fill
// in what it knows.
void get_param_context(param_context *ctx);
// The genotype being worked on: the current Globals record's effect_genotype
// when a record is current, else the one foreach_param is visiting (null
// outside). Messages about parameters name it.
genotype *param_current_genotype();
// The genotype's name for messages; "" for null.
const char *param_genotype_name(const genotype *g);

// ---------------------------------------------------------------------------
// Creation and ownership.

// A zeroed record with refcount 1, one channel (three for a colour), one user
// interface channel, normalize_scale 1.0, max 1.0 for a boolean or button and
// page 255. The name pointer is taken over, not copied.
Param *param_new(int type, char *name);
// Clears p and sets refcount 1, n_channels 1, ui_channels 1, normalize_scale 1.0.
void param_init(Param *p);
// refcount + 1; returns p.
Param *param_add_ref(Param *p);
// Drops one reference: returns 0 while others remain, 1 when the record and
// what it owns were freed or p is null.
int param_free(Param *p);

// ---------------------------------------------------------------------------
// Lookup in a genotype's params array (entries may be null).

// Entry i; outside [0, n_params) reports "get_param_at_index(%s, %d): index
// out of range [0,%d)" at level 8 and returns null.
Param *get_param_at_index(genotype *g, int i);
// The first entry whose name equals name exactly; null when none. A null or
// empty name reports "get_param_by_name(%s): name is null" at level 8.
Param *get_param_by_name(genotype *g, const char *name);
// Position of p in g's params, or -1.
int get_param_index(genotype *g, const Param *p);

typedef void (*param_fun)(Param *p, void *user);
// Calls fn(p, user) for each non-null parameter of g in order, with g made
// the genotype being worked on for the duration.
void foreach_param(genotype *g, param_fun fn, void *user);

// ---------------------------------------------------------------------------
// Values. The plain getters sync from the host first.

float param_get_value(Param *p, int i);
float param_get_value_nosync(const Param *p, int i);
// For a colour the packed colour 0xRRGGBB of values 0-2 (reading a channel
// other than 0 reports "param_get_value_c1(%s): getting channel %d of a packed
// color." at level 7 and still returns it); otherwise values[i].
double param_get_value_c1(Param *p, int i);
double param_get_value_c1_nosync(const Param *p, int i);
// param_set_values(p, i, 1, &v, mode).
int param_set_value(Param *p, int i, float v, unsigned mode);

// Copies the parameter bound to node n (its param_index) into the node's
// value as fix; entries from n_channels up repeat the last one. Returns 1
// when a value changed, else 0 (also when n has no parameter in g).
int node_get_param_vals(genotype *g, struct node *n);
// The same for the node of every parameter of g that has one; OR of the flags.
int all_nodes_get_param_vals(genotype *g);
// The reverse: the node's value / 4096 written through param_set_values with
// mode; 0 when the node has no parameter.
int node_set_param_vals(genotype *g, struct node *n, unsigned mode);
int all_nodes_set_param_vals(genotype *g, unsigned mode);

// ---------------------------------------------------------------------------
// Defaults and change tracking.

// Sets p to its defaults through param_set_values (screen-mode defaults are
// read as pixels of a 720 x 486 frame of aspect 1.11111 and converted once).
// 0 for null or a parameter with an automatic-transition kind.
int param_set_value_to_default(Param *p, unsigned mode);
// The same for every parameter of g; OR of the results.
int all_params_set_value_to_default(genotype *g, unsigned mode);
void param_set_prev_value(Param *p);
void all_params_set_prev_values(genotype *g);
// 1 when a current value differs from prev_values; 0 for null.
int param_value_changed_p(Param *p);
// Points each parameter of g at the node of g that stands for it (parameters
// without such a node get null). Called when an effect is selected.
void set_param_node_ptrs(genotype *g);
// Does nothing; the host adapter calls it after the selected effect changed.
void params_noop();

// ---------------------------------------------------------------------------
// Popups whose items are the names of records loaded from a data file.
// Kinds: 0 lens flares, 1 glares, 2 negative film types, 3 print film types.

constexpr int N_FROMFILE_POPUP_KINDS = 4;

// How the data-file popups reach the loaded records of one kind: load the
// kind's file when it is not loaded yet, count the records, name record i.
// The effect routines register one source per kind.
struct fromfile_popup_source {
  void (*maybe_load)();
  int (*count)();
  const char *(*name)(int i);
};
// Registers the source of a kind (null removes it) and drops that kind's cache.
void set_fromfile_popup_source(int kind, const fromfile_popup_source *source);

// 0 for PARAM_POPUP_LENS_FLARES, else 1 for glares, 2 negative films, 3 print films, else 0.
int get_file_popup_type(const Param *p);
int param_get_fromfile_popup_names(const Param *p, const char *const **names);
// The names of the loaded records of a kind, null-terminated, and their count.
// The list is kept until free_fromfile_popup_names and rebuilt when the number
// of loaded records changes. An unknown kind, or one without a source, gives
// 0 and null. names may be null.
int get_fromfile_popup_names_for_type(int kind, const char *const **names);
// Forgets the four lists; a data file that is freed or reloaded calls it.
void free_fromfile_popup_names();

// ---------------------------------------------------------------------------
// Sliders. A min above max prints "*** calc_slider_granularity: min %g > max
// %g \n" on standard output and the range's magnitude is used.

// 0.01 when the range is above 10, 0.001 when above 1, else 0.0001.
float calc_slider_granularity(float min, float max);
// 2, 3 or 4 decimal places by the same thresholds.
int calc_slider_digits(float min, float max);

// 1 when the two may stand for one another; else 0 and, when message is not
// null, the reason: "p1 is of unknown type", "p2 is of unknown type",
// "n_channels differ", "names differ" or "default values differ".
int param_shareable_p(const Param *p1, const Param *p2, std::string *message);

// ---------------------------------------------------------------------------
// The host side of the values (exported by the plug-in).

// Writes n values into channels first .. first + n - 1 of p (n clipped to the
// channel count) and into its visible plugs: clamped to [min, max], int and
// popup values rounded, booleans 0 or 1, a string popup's plug given the item
// name. With PARAM_SET_PARAM_UNITS in mode the values are first turned into
// screen units. Returns 0 for a first channel outside [0, n_channels], for a
// button, and for a colour unless exactly its 3 channels are given (that
// reports "Trying to set %d channels of color %s starting with %d\n" at level
// 8); otherwise 1.
int param_set_values(Param *p, int first, int n, const float *values, unsigned mode);
// Pulls the values of p's holder plugs into values (clamped, converted from
// screen units, a string popup's item name turned back into its index).
// Channels without a plug keep their value. Returns 1.
int param_get_from_buttons(Param *p);
