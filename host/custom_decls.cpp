// Custom effects' toolbox tab and parameter panels, declared through the
// host's user-interface functions at user-interface start-up.
#include "host/custom_decls.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/abort.h"
#include "host/host_internal.h"
#include "host/host_services.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/hashtable.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "platform/nrihost/nriui.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/names.h"

// Indexed by column number, which starts at 1, so define_tweaker_columns never reads entry 0.
// compute_tremor_column_info fills the widths and the count anew for each panel.
int tweaker_column_widths[PANEL_MAX_COLUMNS] = {};
int tweaker_column_count = 0;

namespace {

// The answer of vazadara_get_file_popup_names.
std::string file_popup_names_buffer;

// Slider ends that mean "none given".
constexpr float NO_SLIDER_MIN = -1000000.0f;
// Both ends are compared exactly, so a parameter that really asks for 1000000 is treated as having
// no end of its own.
constexpr float NO_SLIDER_MAX = 1000000.0f;
// 1/720 in single precision: slider ends of centred screen parameters are
// written as fractions of the default frame size.
constexpr float INV_720 = 0.0013888889f;
// Radio labels passed at most.
constexpr int MAX_RADIO_LABELS = 6;

// The position in the table is the type number; type_name answers "unknown" for a number outside
// it, which keeps the difference reports printable.
const char *const kTypeNames[] = {"unknown", "float", "int",        "color",
                                  "popup",   "boolean", "pushbutton", "none"};

const char *type_name(int type) { return (type >= 0 && type <= 7) ? kTypeNames[type] : "unknown"; }

std::string spaced_title(const char *name) {
  if (!name) return std::string();
  // Twice the length leaves room for a space beside every character, plus the terminator.
  std::vector<char> out(2 * strlen(name) + 1);
  return name_to_title_with_spaces(name, out.data());
}

// The name must not be null. The toolbox item and the panel both get their node name through here,
// so that the two agree.
std::string legal_identifier(const char *name) {
  std::vector<char> out(strlen(name) + 1);
  return make_legal_c_identifier(name, out.data());
}

genotype *record_genotype(Globals *g, int index) {
  // Checked against the record's own count as well as the array size, so a negative index or one
  // past the loaded effects gives null, which callers test for.
  if (!g || index < 0 || index >= g->n_effects || index >= MAX_GLOBALS_EFFECTS) return nullptr;
  return g->genotypes[index];
}

// Suffix of component k of p.
const char *component_suffix(const Param *p, int k) {
  // Both tables have four entries and the guard below is the only limit, so MAX_PARAM_CHANNELS
  // must not grow past 4 without extending them.
  static const char *const kColour[] = {"Red", "Green", "Blue", "Alpha"};
  static const char *const kVector[] = {"X", "Y", "Z", "W"};
  if (k < 0 || k >= MAX_PARAM_CHANNELS) return "";
  if (p->type == PARAM_TYPE_COLOR) return kColour[k];
  if (p->ui_channels > 1) return kVector[k];
  return "";
}

// State name i of component k, or null.
const char *state_name(const Param *p, int k, int i) {
  // Each component's names are followed by one spare entry, hence the stride of count + 1. With 3
  // states, component 1 starts at entry 4 and its state 2 is entry 6.
  int index = (p->n_state_names + 1) * k + i;
  if (i < 0 || i >= p->n_state_names || index < 0 || index >= MAX_STATE_NAMES) return nullptr;
  return p->state_names[index];
}

bool has_group_p(const genotype *g, const Param *p) {
  // Group 255 means no group at all; a number beyond the genotype's groups is treated the same
  // way.
  return p->group != 255 && p->group < g->n_groups && p->group < MAX_PARAM_GROUP_NUMBER;
}
bool opens_group_p(const Param *p) { return (p->group_flags & 0x38) != 0; }
bool closes_group_p(const Param *p) { return (p->page_flags & 0x07) != 0; }

// Reports every difference between p and the earlier parameter of the same
// name.
void report_differences(const genotype *g, const Param *p, const Param *prev) {
  // Differences are only reported. The caller then skips p, so the control declared for the
  // earlier parameter stands for both.
  const char *e = g->name.c_str();
  const char *n = p->name ? p->name : "";
  if (p->slider_min != prev->slider_min)
    Q_error(8, "%s.%s: slider min is %g, but it was %g in prev effect.", e, n, p->slider_min,
            prev->slider_min);
  if (p->slider_max != prev->slider_max)
    Q_error(8, "%s.%s: slider max is %g, but it was %g in prev effect.", e, n, p->slider_max,
            prev->slider_max);
  if (p->step != prev->step)
    Q_error(8, "%s.%s: step is %g, but it was %g in prev effect.", e, n, p->step, prev->step);
  if (p->type != prev->type)
    Q_error(8, "%s.%s: type is %s, but it was %s in prev effect.", e, n, type_name(p->type),
            type_name(prev->type));
  if (p->type == PARAM_TYPE_POPUP && p->n_state_names != prev->n_state_names)
    Q_error(8, "%s.%s: %d states, but it was %d in prev effect.", e, n, p->n_state_names,
            prev->n_state_names);
  if (p->page != prev->page)
    Q_error(8, "%s.%s: on page %d, but it was on p.%d in prev effect.", e, n, p->page, prev->page);
  if (p->group != prev->group)
    Q_error(8, "%s.%s: in group %d, but it was in group %d in prev effect.", e, n, p->group,
            prev->group);
  if (p->type == PARAM_TYPE_POPUP && p->n_channels > 0) {
    for (int k = 0; k < p->ui_channels && k < MAX_PARAM_CHANNELS; k++)
      for (int i = 0; i < p->n_state_names; i++) {
        const char *a = state_name(p, k, i);
        // A state the earlier parameter lacks is passed over, as the differing count has been
        // reported above. state_name uses each parameter's own stride, so the components still
        // pair up when the counts differ.
        const char *b = (i < prev->n_state_names) ? state_name(prev, k, i) : nullptr;
        if (!a || !b || strcmp(a, b) == 0) continue;
        Q_error(8, "%s.%s: state %d, channel %d differs: %s vs %s.", e, n, i, k, a, b);
      }
  }
}

// The slider of a float component: ends as text and value, notch and
// granularity.
void declare_float(const Param *p, int k, const std::string &panel) {
  // Component 0 is measured against the frame's width, the later ones against its height.
  const char *D = k == 0 ? "defaultWidth" : "defaultHeight";
  float min = p->slider_min, max = p->slider_max;
  bool no_min = min == NO_SLIDER_MIN, no_max = max == NO_SLIDER_MAX;
  int mode = param_screen_mode(p);
  // The ends are kept twice: as text, which may name the default frame size for the host to work
  // out, and as numbers, which the notch and granularity calculations need. In the numbers 720
  // stands for either default size.
  std::string low, high, notch;
  float low_v, high_v;
  // In these modes the slider runs from 0 to the frame size with its notch in the middle, for
  // instance "defaultWidth/2". An end given by the parameter is written as a plain number.
  if (mode == 1 || mode == 4) {
    low = no_min ? "0" : string_printf("%g", min);
    low_v = no_min ? 0.0f : min;
    high = no_max ? D : string_printf("%g", max);
    high_v = no_max ? 720.0f : max;
    notch = string_printf("%s/2", D);
  } else {
    // Here the slider runs to both sides of zero. A given end becomes a fraction of the frame, so
    // 360 is written "0.5*defaultWidth", and zero is written plainly as "0".
    if (mode == 2 || mode == 5) {
      low = no_min ? string_printf("-%s", D)
                   : (min == 0.0f ? "0" : string_printf("%g*%s", min * INV_720, D));
      low_v = no_min ? -720.0f : min;
      high = no_max ? D : (max == 0.0f ? "0" : string_printf("%g*%s", max * INV_720, D));
      high_v = no_max ? 720.0f : max;
    } else {
      // Without given ends the range is 5000 steps to either side: a step of 0.01 gives -50 to 50.
      low_v = no_min ? -5000.0f * p->step : min;
      high_v = no_max ? 5000.0f * p->step : max;
      low = string_printf("%g", low_v);
      high = string_printf("%g", high_v);
    }
    notch = string_printf("%g", calc_slider_notch(low_v, high_v, p->name));
  }
  std::string granularity = string_printf("%g", calc_slider_granularity(low_v, high_v));
  nuiDefSlider(panel.c_str(), low.c_str(), high.c_str(), granularity.c_str(), notch.c_str(), "-1",
               nullptr);
  nriDefStdPCtrl(panel.c_str());
  // The test finds "speed" anywhere in the name, in lower case only.
  if (p->name && strstr(p->name, "speed")) nriDefNoKeyPCtrl(panel.c_str());
}

// Declares the controls of component k of p.
void declare_controls(const genotype *g, const Param *p, int k, const std::string &node_name,
                      const std::string &effect_title, const std::string &param_title) {
  std::string value_name = param_title + component_suffix(p, k);
  // A value has two plugs. For node N, effect E and value sizeX the panel control is "N.sizeX" and
  // its holder "N_plugs.E_sizeX". Popups, toggles and buttons are declared on both, sliders on the
  // panel alone.
  std::string panel = string_printf("%s.%s", node_name.c_str(), value_name.c_str());
  std::string holder = string_printf("%s%s.%s", node_name.c_str(), "_plugs",
                                     (effect_title + "_" + value_name).c_str());
  (void)g;
  switch (p->type) {
    case PARAM_TYPE_FLOAT: {
      declare_float(p, k, panel);
      if (value_name == "blurAmount") nuiGroupExcludeControl(panel.c_str());
      int mode = param_screen_mode(p);
      // The on-screen point belongs to the parameter as a whole, so its name carries no X or Y
      // suffix.
      if (p->n_channels == 2 && (mode == 1 || mode == 4))
        nuiAddPointOsc(string_printf("%s.%s", node_name.c_str(), param_title.c_str()).c_str());
      break;
    }
    case PARAM_TYPE_INT: {
      // The same rule as for floats, 5000 steps to either side when no end is given, but turned
      // into whole numbers: a step of 1 gives -5000 to 5000.
      int low = p->slider_min == NO_SLIDER_MIN ? float_to_int_sat(-5000.0f * p->step)
                                               : float_to_int_sat(p->slider_min);
      int high = p->slider_max == NO_SLIDER_MAX ? float_to_int_sat(5000.0f * p->step)
                                                : float_to_int_sat(p->slider_max);
      nuiDefSlider(panel.c_str(), string_printf("%d", low).c_str(),
                   string_printf("%d", high).c_str(), "-1", "-1", "-1", nullptr);
      nriDefStdPCtrl(panel.c_str());
      if (value_name == "blurAmount") nuiGroupExcludeControl(panel.c_str());
      break;
    }
    case PARAM_TYPE_COLOR: {
      // The group and the colour widget take the parameter's name without a suffix. Only Red,
      // Green and Blue go into the group; an alpha component stays outside it.
      std::string base = string_printf("%s.%s", node_name.c_str(), param_title.c_str());
      nuiPushControlGroup(base.c_str());
      for (const char *c : {"Red", "Green", "Blue"}) nuiGroupControl((base + c).c_str());
      nuiPopControlGroup();
      nuiPushControlWidget(base.c_str(), "nuiConnectColorTriplet()");
      break;
    }
    case PARAM_TYPE_POPUP:
      if (p->group_flags & PARAM_RADIO) {
        std::string labels[MAX_RADIO_LABELS];
        int n = 0;
        // Labels pair the state number with its name, as in "0|Off". States past the sixth are
        // left out, and a missing name gives an empty label so that the numbers stay right.
        for (int i = 0; i < p->n_state_names && n < MAX_RADIO_LABELS; i++) {
          const char *s = state_name(p, k, i);
          labels[n++] = string_printf("%d|%s", i, s ? s : "");
        }
        // The count covers the four arguments after it plus the labels in use. All six strings are
        // passed regardless, the unused ones empty.
        for (const std::string *plug : {&holder, &panel})
          nuxDefRadioBtnOCtrl(4 + n, plug->c_str(), 0, 1, 1, labels[0].c_str(), labels[1].c_str(),
                              labels[2].c_str(), labels[3].c_str(), labels[4].c_str(),
                              labels[5].c_str());
      } else {
        std::string choices;
        if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
          const char *const *names = nullptr;
          int n = param_get_fromfile_popup_names(p, &names);
          for (int i = 0; i < n && names; i++) {
            if (i) choices += "|";
            // A missing name still takes its place between the bars, so later choices keep their
            // numbers. In the built-in list below, a missing name ends the list.
            choices += names[i] ? names[i] : "";
          }
        } else {
          for (int i = 0; i < p->n_state_names; i++) {
            const char *s = state_name(p, k, i);
            if (!s) break;
            if (i) choices += "|";
            choices += s;
          }
        }
        nuxDefMultiChoice(holder.c_str(), choices.c_str(), 0);
        nuxDefMultiChoice(panel.c_str(), choices.c_str(), 0);
      }
      break;
    case PARAM_TYPE_BOOLEAN:
      nuxDefToggle(1, holder.c_str(), 0);
      nuxDefToggle(1, panel.c_str(), 0);
      break;
    case PARAM_TYPE_BUTTON: {
      const char *v = value_name.c_str();
      // Three pictures named after the value, in the order off, off with focus, on. Renaming a
      // button parameter therefore changes the icon files it looks for.
      std::string icons =
          string_printf("vazadara/%s.off.nri|vazadara/%s.off.focus.nri|vazadara/%s.on.nri", v, v, v);
      nuxDefButtonCtrl(holder.c_str(), 0, 1, icons.c_str());
      nuxDefButtonCtrl(panel.c_str(), 0, 1, icons.c_str());
      break;
    }
    default:
      break;
  }
}

// Declares one custom effect's panel from its compiled genotype g, through
// the scratch render state rec (made current by the caller).
void declare_custom_effect(Globals *rec, genotype *g, const char *effect_name,
                           const std::string &node_name) {
  // The genotype and the table are needed only while the panel is declared.
  struct Cleanup {
    Globals *rec;
    // Runs after an abort too, so the next effect always finds an empty record. The name is reset
    // because it points into a string owned by the caller.
    ~Cleanup() {
      free_effect_table(rec->effect_table);
      rec->effect_table = nullptr;
      if (rec->genotypes[0]) free_genotype(rec->genotypes[0]);
      rec->genotypes[0] = nullptr;
      rec->effect_genotype = nullptr;
      rec->n_effects = 0;
      rec->effect_i = -1;
      rec->name = nullptr;
    }
  } cleanup{rec};
  // From here the record owns g and the cleanup frees it; the caller must not. The record has to
  // be filled before setup_custom_param_uis, which takes the effects from current_globals.
  rec->genotypes[0] = g;
  rec->effect_genotype = g;
  rec->effect_i = 0;
  rec->n_effects = 1;
  rec->name = effect_name;
  genotype *const genotypes[1] = {g};
  rec->effect_table = create_effect_table_from_genotypes(effect_name, genotypes, 1);
  setup_custom_param_uis(g, node_name.c_str());
}

}  // namespace

void define_tweaker_columns(genotype *g, const char *node_name, int count, const int *widths) {
  if (count <= 0 || !g) return;
  nuiDefTweakerNumCol(node_name, string_printf("%d", count).c_str());
  // The spacing starts from page 0 of g and then follows the last page found, so a column without
  // a page of its own repeats the spacing of the column before it.
  int vspace = g->pages[0].vspace;
  int hspace = g->pages[0].hspace;
  Globals *rec = current_globals;
  EffectTable *table = rec ? rec->effect_table : nullptr;
  int n_effects = table ? table_get_n_effects(table) : 0;
  genotype *first = record_genotype(rec, 0);
  for (int c = 1; c <= count; c++) {
    // Columns count from 1 and pages from 0: column 1 shows page 0.
    int page = c - 1;
    std::string title;
    bool found = false;
    // The first effect that has this page, without the flag tested below, gives the column its
    // title and spacing; later effects aren't asked.
    for (int e = 0; e < n_effects && page < MAX_GENOTYPE_PAGES; e++) {
      genotype *ge = record_genotype(rec, get_first_effect_from_table(table, e));
      if (!ge || page >= ge->n_pages || (ge->pages[page].flags & 0x01)) continue;
      title = spaced_title(ge->pages[page].name);
      vspace = ge->pages[page].vspace;
      hspace = ge->pages[page].hspace;
      found = true;
      break;
    }
    // With no such page the title falls back to the first effect's entry, while the spacing is
    // left alone.
    if (!found && first && page < MAX_GENOTYPE_PAGES) title = spaced_title(first->pages[page].name);
    // A width of 0, or a column past the end of the table, becomes 10 before the spacing is added:
    // with an hspace of 5 the host is told 15.
    int width = (c < PANEL_MAX_COLUMNS && widths) ? widths[c] : 0;
    if (width == 0) width = 10;
    nuiDefTweakerCol(node_name, string_printf("%d", c).c_str(), title.c_str(),
                     string_printf("%d", vspace).c_str(), string_printf("%d", width + hspace).c_str(),
                     "-1");
  }
}

// Works from the effect table in current_globals, so the caller must have made a filled record
// current. Column layout comes first, then one control set per distinct parameter name over all
// effects, then the help buttons and the clip mode.
void setup_custom_param_uis(genotype *, const char *node_name_text) {
  std::string node_name = node_name_text ? node_name_text : "";
  int label_column = 0, help_column = 0;
  compute_tremor_column_info("", nullptr, node_name.c_str(), &label_column, &help_column,
                             &tweaker_column_count, tweaker_column_widths, PANEL_MAX_COLUMNS);
  Globals *rec = current_globals;
  EffectTable *table = rec ? rec->effect_table : nullptr;
  define_tweaker_columns(record_genotype(rec, 0), node_name.c_str(), tweaker_column_count,
                         tweaker_column_widths);

  bool tremor = is_tremor_gui_p() != 0;
  // Maps a parameter's name to its first occurrence. Effects can share a parameter; only the first
  // is declared, and later ones are just compared with it.
  name_hash_table seen;
  init_table(&seen, 100);
  int n_effects = table ? table_get_n_effects(table) : 0;
  for (int e = 0; e < n_effects; e++) {
    genotype *ge = record_genotype(rec, get_first_effect_from_table(table, e));
    if (!ge) continue;
    std::string effect_title = param_title_of(ge->name.c_str());
    for (int i = 0; i < ge->n_params && i < MAX_GENOTYPE_PARAMS; i++) {
      Param *p = ge->params[i];
      // The name is the key in the table and the root of every control name, so a parameter
      // without one can't be declared.
      if (!p || !p->name) continue;
      if (const Param *prev = static_cast<const Param *>(table_find(p->name, &seen))) {
        report_differences(ge, p, prev);
        continue;
      }
      table_insert(p->name, p, &seen);
      std::string param_title = param_title_of(p->name);
      bool grouped = has_group_p(ge, p);
      std::string group_title =
          grouped ? param_title_of(ge->groups[p->group].name) : std::string();
      int components = p->ui_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->ui_channels;
      for (int k = 0; k < components; k++) {
        std::string value_name = param_title + component_suffix(p, k);
        std::string panel = string_printf("%s.%s", node_name.c_str(), value_name.c_str());
        if (tweaker_column_count > 0)
          nuiDefPCtrlLoc(panel.c_str(), string_printf("%d", p->page + 1).c_str());
        if (grouped && !tremor) {
          if (opens_group_p(p))
            nuiPushControlGroup(
                string_printf("%s.%s", node_name.c_str(), group_title.c_str()).c_str());
          const char *group_name = ge->groups[p->group].name;
          // Colours stay out here because declare_controls builds a group of their own for them. A
          // parameter named like its group isn't added to it either.
          if (p->type != PARAM_TYPE_COLOR && (!group_name || strcmp(p->name, group_name) != 0))
            nuiGroupControl(panel.c_str());
        }
        declare_controls(ge, p, k, node_name, effect_title, param_title);
      }
      if (closes_group_p(p) && grouped && !tremor) nuiPopControlGroup();
    }
  }

  // A help column of 0 means the layout has none, and then neither the help nor the defaults
  // button is declared.
  if (help_column > 0) {
    std::string column = string_printf("%d", help_column);
    std::string help = string_printf("%s.VazadaraHelp", node_name.c_str());
    std::string defaults = string_printf("%s.loadDefaults", node_name.c_str());
    nuiDefPCtrlLoc(help.c_str(), column.c_str());
    nuxDefButtonCtrl(help.c_str(), 0, 1,
                     "vazadara/vazadaraHelp.off.nri|vazadara/vazadaraHelp.off.focus.nri|"
                     "vazadara/vazadaraHelp.on.nri");
    nuiDefPCtrlLoc(defaults.c_str(), column.c_str());
    nuxDefButtonCtrl(defaults.c_str(), 0, 1,
                     "vazadara/loadDefaults.off.nri|vazadara/loadDefaults.off.focus.nri|"
                     "vazadara/loadDefaults.on.nri");
  }
  // A clip mode is a choice between the first two inputs, so it appears only from two inputs on.
  // The 7 is the four fixed arguments plus three labels.
  if (table && table_get_n_inputs(table) > 1) {
    const char *in0 = table_get_input_name_i(table, 0);
    const char *in1 = table_get_input_name_i(table, 1);
    std::string clip = string_printf("%s.clipMode", node_name.c_str());
    nuxDefRadioBtnOCtrl(7, clip.c_str(), 0, 1, 1, "0|Auto",
                        string_printf("1|%s", in0 ? in0 : "").c_str(),
                        string_printf("2|%s", in1 ? in1 : "").c_str());
  }
  free_table(&seen, nullptr);
}

// Works in two passes: every effect gets its toolbox item first, then each genotype is loaded and
// its panel declared. One scratch record serves all effects in turn, and the scope puts the
// earlier render state back at the end.
extern "C" void do_vazadara_init_ui() {
  int count = maybe_get_custom_genotype_infos();
  Globals rec;
  init_globals_members(&rec);
  globals_scope scope(&rec);

  nuiPushToolBox("Corvexa");
  for (int i = 0; i < count; i++) {
    const custom_genotype_info *info = get_custom_genotype_info_n(i);
    if (!info) continue;
    std::string n = legal_identifier(info->name);
    // The button is labelled "@" plus the identifier, and pressing it runs the identifier as a
    // call, such as "MyGlow()".
    nuiToolBoxItem(("@" + n).c_str(), string_printf("%s()", n.c_str()).c_str(), 0);
  }
  nuiPopToolBox();

  for (int i = 0; i < count; i++) {
    const custom_genotype_info *info = get_custom_genotype_info_n(i);
    if (!info) continue;
    std::string n = legal_identifier(info->name);
    std::string effect_name = info->name;
    // Each effect has its own catch, so an abort while loading or declaring one costs only that
    // panel and the loop goes on with the next.
    host_catch_abort_void([&]() {
      genotype *g = load_nth_genotype_in_file(get_config_file_path(), i);
      // An effect that doesn't load gets no panel, though its toolbox item was declared in the
      // first pass.
      if (!g) return;
      declare_custom_effect(&rec, g, effect_name.c_str(), n);
    });
  }
}

// The host calls these two: an abort (or a failed allocation) stops the
// declarations or the listing and goes no further.
extern "C" void vazadara_init_ui() { host_catch_abort_void(do_vazadara_init_ui); }

// The answer points into a buffer shared by all calls, so it holds only until the next call; a
// host that needs it longer must copy it.
extern "C" const char *vazadara_get_file_popup_names(int kind) {
  file_popup_names_buffer.clear();
  bool done = host_catch_abort_void([&]() {
    const char *const *names = nullptr;
    int n = get_fromfile_popup_names_for_type(kind, &names);
    for (int i = 0; i < n && names; i++) {
      if (i) file_popup_names_buffer += "|";
      file_popup_names_buffer += names[i] ? names[i] : "";
    }
  });
  // An abort can leave half a list in the buffer; clearing it gives the host an empty string
  // instead.
  if (!done) file_popup_names_buffer.clear();
  return file_popup_names_buffer.c_str();
}
