// Parameter and control plugs: holder plugs made once per parameter, visible
// plugs rebuilt per selected effect, the clip mode, loading defaults, the
// help page and the hold-level button.
#include "host/plugs.h"

#include <cstring>
#include <vector>

#include "evaluator/render_context.h"
#include "host/host_internal.h"
#include "host/host_services.h"
#include "host/my_nadic.h"
#include "host/panel_layout.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "runtime/alerts.h"
#include "runtime/files.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/names.h"

// Keeps two layers of host plugs in step for an effect node: lasting holder plugs that parameters
// read through, and visible plugs that are thrown away and remade when the selection brings other
// parameters. Holders must exist before a rebuild, because the rebuild takes each value's name,
// type and current expression from them and then connects each holder to its new visible plug. The
// remaining operations act on the result: they size the output from the clip mode, put defaults
// back through the visible plugs, and open help. All of them share one EffectNodePlugs record,
// whose wrappers the parameters point at without owning them.
const char *const LOAD_DEFAULTS_PLUG_NAME = "com.corvexa.vazadara.loadDefaults";

void (*hold_level_copy_fun)() = nullptr;

namespace {

int value_count(const Param *p) {
  // The clamp keeps every per-value loop inside the parameter's fixed arrays, whatever n_channels
  // says.
  return p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
}

// The host plug type of a parameter, or 0 for a type without plugs.
int plug_type_of(const Param *p) {
  switch (p->type) {
    case PARAM_TYPE_FLOAT:
    case PARAM_TYPE_COLOR:
      return NRiId::Float;
    case PARAM_TYPE_INT:
    case PARAM_TYPE_BOOLEAN:
    case PARAM_TYPE_BUTTON:
      return NRiId::Int;
    case PARAM_TYPE_POPUP:
      // A radio popup carries its item number, while other popups carry the item's name as text,
      // so defaults are written differently for the two.
      return (p->group_flags & PARAM_RADIO) ? NRiId::Int : NRiId::String;
    default:
      return 0;
  }
}

// The item name a string popup shows for value j set to item `item`; "" for
// an item it does not have.
const char *popup_item_text(const Param *p, int j, int item) {
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
    const char *const *names = nullptr;
    int n = param_get_fromfile_popup_names(p, &names);
    return (names && item >= 0 && item < n && names[item]) ? names[item] : "";
  }
  int n = p->n_state_names;
  if (item < 0 || item >= n) return "";
  // Each value has its own run of n names followed by one extra slot, hence the stride of n + 1.
  // With 3 names, value 0 uses slots 0 to 2 and value 1 starts at 4, so its item 2 is slot 6.
  int index = (n + 1) * j + item;
  if (index < 0 || index >= MAX_STATE_NAMES || !p->state_names[index]) return "";
  return p->state_names[index];
}

bool has_text(const char *s) { return s && *s; }

// The host plug behind a parameter's plug wrapper, or null.
NRiPlug *host_plug_of(ParamPlug *plug) {
  // The cast gives null both for a null pointer and for a wrapper of another class, so callers
  // need only one test.
  auto *h = dynamic_cast<HostParamPlug *>(plug);
  return h ? h->plug() : nullptr;
}

// The comparison is strict: a host at exactly 2.9 already counts as new.
bool old_host_p() { return host_version_number() < HELP_URL_HOST_VERSION; }

// Genotype `index` of the record, or null.
genotype *record_genotype(Globals *g, int index) {
  // The index is checked against the record's own count and the array's capacity, so an
  // out-of-range selection yields null instead of a stray read.
  if (!g || index < 0 || index >= g->n_effects || index >= MAX_GLOBALS_EFFECTS) return nullptr;
  return g->genotypes[index];
}

bool same_params_p(const genotype *a, const genotype *b) {
  if (a->n_params != b->n_params) return false;
  // Parameters are compared by address and in order: two effects match only if they share the very
  // same Param objects.
  for (int i = 0; i < a->n_params && i < MAX_GENOTYPE_PARAMS; i++)
    if (a->params[i] != b->params[i]) return false;
  return true;
}

// Deletes a plug of the node and clears the pointer.
void delete_plug(NRiPlug *&plug) {
  delete plug;
  plug = nullptr;
}

// The expression of plug, or fallback when there is none.
NRiName expression_or(NRiPlug *plug, const char *fallback) {
  return plug ? plug->getExpression() : NRiName(fallback);
}

// Input i's host name: name_to_input_title of the table's input name.
std::string input_title(EffectTable *table, int i) {
  const char *name = table ? table_get_input_name_i(table, i) : nullptr;
  if (!name) return std::string();
  std::vector<char> out(strlen(name) + 8);
  // The result becomes a std::string before the local buffer goes away, so callers may keep it.
  return name_to_input_title(name, out.data());
}

}  // namespace

EffectNodePlugs::~EffectNodePlugs() = default;

const char *param_value_suffix(const Param *p, int j) {
  static const char *const kColour[] = {"Red", "Green", "Blue", "Alpha"};
  static const char *const kVector[] = {"X", "Y", "Z", "W"};
  if (j < 0 || j >= MAX_PARAM_CHANNELS) return "";
  // Colour is tested before the count, so even a one-value colour gets "Red", whereas a one-value
  // float gets no suffix. A float with 3 values gets X, Y and Z.
  if (p->type == PARAM_TYPE_COLOR) return kColour[j];
  if (p->n_channels > 1) return kVector[j];
  return "";
}

void create_shake_params(EffectNodePlugs &s, Param *p) {
  // A first holder already in place marks the parameter as done, so a parameter met again through
  // another effect is not given a second set.
  if (!p || p->plugs[0] || p->n_channels == 0 || !s.param_node) return;
  genotype *g = current_globals ? current_globals->effect_genotype : nullptr;
  std::string P = param_title_of(p->name);
  std::string E = g ? param_title_of(g->name.c_str()) : std::string();
  int n = value_count(p);
  for (int j = 0; j < n; j++) {
    std::string suffix = param_value_suffix(p, j);
    std::string value_name = P + suffix;
    if (p->plug_names[j]) free_check_fun(p->plug_names[j], 0, 0);
    // The name without the effect prefix is stored for the visible plug, and this happens even for
    // types that get no plug. Title "Size" with two values gives "SizeX" and "SizeY"; under effect
    // title "Blur" the holders are "Blur_SizeX" and "Blur_SizeY".
    p->plug_names[j] = malloc_copy_string_func(value_name.c_str(), 0, 0, 0);

    int type = plug_type_of(p);
    if (type == 0) continue;
    std::string plug_name = E + "_" + value_name;
    NRiPlug *plug = s.param_node->addPlug(plug_name.c_str(), type, NRiPlug::kOut, 0, 0);
    switch (p->type) {
      case PARAM_TYPE_FLOAT:
      case PARAM_TYPE_COLOR:
      case PARAM_TYPE_INT:
      case PARAM_TYPE_BOOLEAN:
        // A default expression takes precedence over the numeric default.
        if (has_text(p->default_exprs[j]))
          plug->set(p->default_exprs[j]);
        else
          plug->set(p->defaults[j]);
        break;
      case PARAM_TYPE_POPUP:
        if (p->group_flags & PARAM_RADIO)
          plug->set(p->defaults[j]);
        else
          plug->set(popup_item_text(p, j, float_to_int_sat(p->defaults[j])));
        break;
      default:  // a button
        plug->set(0);
        break;
    }
    p->plug_type = type;
    s.holder_wrappers.push_back(std::make_unique<HostParamPlug>(plug));
    // The parameter keeps a raw pointer to the wrapper. Growth of the vector is harmless because
    // only the unique_ptr moves, not the wrapper it owns.
    p->plugs[j] = s.holder_wrappers.back().get();
    // Makes the output's cache identity depend on the holder, so a changed value is not answered
    // with an old cached result.
    if (s.effect_node) s.effect_node->output_plug->cacheId()->addDependency(plug);
  }
}

void create_shake_params_callback(Param *p, void *user) {
  create_shake_params(*static_cast<EffectNodePlugs *>(user), p);
}

void notify_effect_popup(EffectNodePlugs &s) {
  genotype *g = record_genotype(s.globals, s.plugs_genotype_index());
  if (!g || !s.effect_node) return;
  if (s.shown_genotype) {
    if (s.shown_genotype == g) return;
    // With identical parameters the existing plugs already fit, so only the remembered genotype
    // changes and the user's values stay untouched.
    if (same_params_p(s.shown_genotype, g)) {
      s.shown_genotype = g;
      return;
    }
  }
  MyNadic *node = s.effect_node;

  // The parameters stop pointing at the plugs that are about to go.
  for (auto &[p, j] : s.visible_values)
    if (p->set_plugs[j] && host_plug_of(p->set_plugs[j])) p->set_plugs[j] = nullptr;
  // The list goes only after the loop above has used it to clear the parameters' pointers. That
  // loop looks inside the wrappers, so they must still be alive then and are released further
  // down.
  s.visible_values.clear();
  for (int i = 0; i < s.node_plugs.getLength(); i++) delete static_cast<NRiPlug *>(s.node_plugs[i]);
  s.node_plugs.clear();
  s.visible_wrappers.clear();
  // This pointed at one of the plugs just deleted; it is set again only if the new effect has a
  // hold-level parameter.
  s.hold_level_plug = nullptr;

  for (int i = 0; i < g->n_params && i < MAX_GENOTYPE_PARAMS; i++) {
    Param *p = g->params[i];
    if (!p) continue;
    int n = value_count(p);
    for (int j = 0; j < n; j++) {
      NRiPlug *holder = host_plug_of(p->plugs[j]);
      if (!holder || !p->plug_names[j]) continue;
      NRiPlug *plug = node->addPlug(p->plug_names[j], p->plug_type, NRiPlug::kOut, 0, 0);
      if (p->flags & PARAM_SET_HOLD_LEVEL) {
        s.hold_level_plug = plug;
        plug->setFlag(NRiPlug::kNotify, 1, 0);
      }
      s.node_plugs.append(plug);
      // The expression is read before connecting, because afterwards the holder follows the new
      // plug, which has no value of its own yet. Writing it to the visible plug below carries the
      // holder's setting over.
      NRiName expr = holder->getExpression();
      holder->connect(plug);
      // Lasts to the end of this loop pass, so the write of the carried-over expression is not
      // taken for a user edit.
      QuietSet quiet(s);
      s.visible_wrappers.push_back(std::make_unique<HostParamPlug>(plug));
      p->set_plugs[j] = s.visible_wrappers.back().get();
      s.visible_values.emplace_back(p, j);
      plug->set(expr);
    }
  }

  if (has_clip_mode_p(s.globals, g)) {
    // The old plug's expression is saved before the plug is deleted, so the user's choice survives
    // the rebuild; the first time it starts at "0". An effect without a clip mode leaves an
    // existing plug alone.
    NRiName expr = expression_or(s.clip_mode_plug, "0");
    delete_plug(s.clip_mode_plug);
    s.clip_mode_plug = node->addPlug("clipMode", NRiId::Int, NRiPlug::kOut, 0, 0);
    s.clip_mode_plug->set(expr);
    node->output_plug->cacheId()->addDependency(s.clip_mode_plug);
    QuietSet quiet(s);
    s.clip_mode_plug->setFlag(NRiPlug::kNotify, 1, 0);
  }

  {
    NRiName expr = expression_or(s.load_defaults_plug, "0");
    delete_plug(s.load_defaults_plug);
    s.load_defaults_plug = node->addPlug(LOAD_DEFAULTS_PLUG_NAME, NRiId::Int, NRiPlug::kOut, 0, 0);
    s.load_defaults_plug->set(expr);
    QuietSet quiet(s);
    s.load_defaults_plug->setFlag(NRiPlug::kNotify, 1, 0);
  }

  if (old_host_p()) {
    delete_plug(s.help_plug);
    s.help_plug = node->addPlug("VazadaraHelp", NRiId::Int, NRiPlug::kOut, 0, 0);
    QuietSet quiet(s);
    // The button's notification is what can trigger the help page; newer hosts instead get the
    // address written into a hidden plug that must already exist.
    s.help_plug->setFlag(NRiPlug::kNotify, 1, 0);
  } else if (s.help_plug) {
    s.help_plug->set(make_help_url(s, g).c_str());
    s.help_plug->setFlag(NRiPlug::kHidden, 1, 1);
  }

  // Adding and removing a plug makes the host's panel show the new set.
  delete node->addPlug("_dummy_", NRiId::Int, NRiPlug::kOut, 0, 0);
  s.shown_genotype = g;
}

void set_clip_mode(EffectNodePlugs &s) {
  MyNadic *node = s.effect_node;
  if (!s.clip_mode_plug || !node || node->getNbInputs() < 2) return;
  int v = s.clip_mode_plug->asInt();
  // The stored mode starts at -1, so the first call applies even mode 0, and later calls with the
  // same mode do nothing.
  if (v == s.clip_mode) return;
  s.clip_mode = v;
  NRiIPlug *out = node->output_plug;
  if (v == 1 || v == 2) {
    // Modes 1 and 2 tie the output size to input 0 and input 1 respectively. Values outside 0 to 2
    // are remembered but leave the size as it was.
    NRiIPlug *in = node->getInput((unsigned)(v - 1));
    out->width()->connect(in->width());
    out->height()->connect(in->height());
  } else if (v == 0) {
    EffectTable *table = s.globals ? s.globals->effect_table : nullptr;
    std::string a = input_title(table, 0), b = input_title(table, 1);
    const char *A = a.c_str(), *B = b.c_str();
    // Only active inputs count, unless neither is active, when the larger of both is used. With
    // widths 720 and 1920, only the first active gives 720; both or neither active gives 1920,
    // each before the pixel-unit factor.
    std::string width = string_printf(
        "((%s.active==0 && %s.active==0)  ? max(%s.width, %s.width)  : max((%s.active>0 ? "
        "%s.width : 0), (%s.active>0 ? %s.width : 0)))* xPixelUnit",
        A, B, A, B, A, A, B, B);
    std::string height = string_printf(
        "((%s.active==0 && %s.active==0) ? max(%s.height, %s.height)  : max((%s.active>0 ? "
        "%s.height : 0), (%s.active>0 ? %s.height : 0)))* xPixelUnit",
        A, B, A, B, A, A, B, B);
    // The link left by mode 1 or 2 is cut before the expression is written, so the size follows
    // the expression rather than one input.
    out->width()->connect(nullptr);
    out->width()->set(width.c_str());
    out->height()->connect(nullptr);
    out->height()->set(height.c_str());
  }
}

void load_defaults(EffectNodePlugs &s) {
  genotype *g = s.globals ? s.globals->effect_genotype : nullptr;
  if (!g || !s.effect_node) return;
  NRiIPlug *out = s.effect_node->output_plug;
  int w = out->width()->asInt();
  int h = out->height()->asInt();
  // The box is inclusive, hence the minus 1: a width of 1920 at pixel scale 2 gives 960 pixels and
  // a last column of 959.
  int x1 = float_to_int_sat((float)w * (1.0f / s.x_pixel_scale)) - 1;
  int y1 = float_to_int_sat((float)h / s.y_pixel_scale) - 1;
  s.plugs_set_render_info(out, 0, 0, x1, y1);

  for (int i = 0; i < g->n_params && i < MAX_GENOTYPE_PARAMS; i++) {
    Param *p = g->params[i];
    if (!p) continue;
    int n = value_count(p);
    bool any_expr = false;
    // One expression among the values is enough to send the whole parameter down the
    // value-by-value path, since the whole-parameter reset is used only when there are none.
    for (int j = 0; j < n; j++) any_expr = any_expr || has_text(p->default_exprs[j]);
    if (!any_expr) {
      param_set_value_to_default(p, 1);
      continue;
    }
    for (int j = 0; j < n; j++) {
      if (has_text(p->default_exprs[j])) {
        // An expression can only be written to a visible plug, so a value without one is skipped
        // here. Any incoming link is cut first.
        if (NRiPlug *visible = host_plug_of(p->set_plugs[j])) {
          visible->connect(nullptr);
          visible->set(p->default_exprs[j]);
        }
      } else {
        param_set_value(p, j, p->defaults[j], 1);
      }
    }
    param_get_from_buttons(p);
  }
  if (s.clip_mode_plug) s.clip_mode_plug->set(0);
  bump_interact_sync_plugs();
}

std::string make_help_url(EffectNodePlugs &s, genotype *g) {
  if (!g) return "<no doc available>";
  std::string page;
  if (s.globals && (s.globals->kind_flags & GLOBALS_CUSTOM_EFFECT)) {
    page = "Custom";
  } else {
    const char *type_name = (s.globals && s.globals->name) ? s.globals->name : "";
    // Drops the two-character prefix, so "Q_Blur" becomes "Blur"; a shorter name gives an empty
    // string instead of reading past its end.
    const char *bare = strlen(type_name) >= 2 ? type_name + 2 : "";
    char out[DOCFILE_NAME_MAX + 1];
    page = get_docfile_name(g->name.c_str(), type_name, plugin_has_doc_page_per_effect_p(bare), out,
                            nullptr);
  }
  const char *dir = get_config_dir();
  if (old_host_p()) return string_printf("%s/docs/%s.html", dir, page.c_str());
  return string_printf("file://localhost%s/../docs/%s.html", dir, page.c_str());
}

void notify_help_plug(EffectNodePlugs &s) {
  genotype *g = s.globals ? s.globals->effect_genotype : nullptr;
  if (!g) return;
  browse_url(make_help_url(s, g).c_str());
}

void notify_set_hold_level_plug(EffectNodePlugs &s) {
  // The copy hook takes no arguments, so this node's render state is made current before it runs.
  current_globals = s.globals;
  if (s.hold_ready && s.globals && s.globals->effect_genotype && hold_level_copy_fun)
    hold_level_copy_fun();
}

void bump_interact_sync_plugs() {
  // The three globals are looked up once, on the first call, and the pointers are kept for later
  // calls.
  static NRiPlug *begin = NRiGlobals::def("gui._beginInteractSync", 0);
  static NRiPlug *in = NRiGlobals::def("gui._inInteractSync", 0);
  static NRiPlug *end = NRiGlobals::def("gui._endInteractSync", 0);
  for (NRiPlug *plug : {begin, in, end}) plug->set(plug->asInt() + 1);
}
