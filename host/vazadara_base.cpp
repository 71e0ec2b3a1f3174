// The effect node base class: building a node from its node type's record,
// the effect selector, notifications, saving, tear-down, and the handlers
// through which the engine's messages reach the host.
#include "host/vazadara_base.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "evaluator/globals.h"
#include "evaluator/idle_list.h"
#include "host/host_internal.h"
#include "host/host_services.h"
#include "host/plugin_info.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/driver.h"
#include "language/effect_load.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/source_area.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/luts.h"
#include "runtime/names.h"

namespace {

// The plug flag that lets the host store a string plug's value as it is.
constexpr int PLUG_FLAG_STORED_TEXT = 0x20000;

// Once per process: the configuration summary and the loaded message.
bool config_summary_pending = true;
// Guards init_luts as well as the message, so raising it again makes the next init call init_luts
// once more.
bool loaded_message_pending = true;
// The engine's handlers have not been installed yet.
bool handlers_pending = true;

// The plug title of a name, as a string.
std::string param_title(const char *name) {
  // The buffer is the name's length plus 8 bytes, so the title may be at most 7 characters longer
  // than the name, with one byte for the terminator. A null name counts as empty here.
  std::vector<char> out(strlen(name ? name : "") + 8);
  name_to_param_title(name, out.data());
  return out.data();
}

std::string input_title(const char *name) {
  // The same margin of 8 bytes as in param_title. An input without a name is converted as an empty
  // string.
  std::vector<char> out(strlen(name ? name : "") + 8);
  name_to_input_title(name ? name : "", out.data());
  return out.data();
}

// Raises a flag for a scope.
class FlagScope {
 public:
  // Keeps the old value instead of assuming false, so a nested scope leaves the flag raised until
  // the outermost one ends. The destructor also restores it when an exception passes through.
  explicit FlagScope(bool &flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = old_; }
  // A copy would restore the flag a second time, possibly after someone else had changed it.
  FlagScope(const FlagScope &) = delete;
  FlagScope &operator=(const FlagScope &) = delete;

 private:
  bool &flag_;
  bool old_;
};

// Accepts null because some plugs exist on certain nodes only, such as the custom name; serialize
// can then call it without testing each one.
void set_hidden(NRiPlug *p, bool hidden) {
  if (p) p->setFlag(NRiPlug::kHidden, hidden ? 1 : 0, 1);
}

}  // namespace

int dod_pass = 0;

Q_VazadaraBase::Q_VazadaraBase() { effect_node = this; }

// Tear-down runs with this node's record current, because free_all_effects takes no argument. The
// record may be null if init stopped before making it.
Q_VazadaraBase::~Q_VazadaraBase() {
  if (globals) {
    current_globals = globals;
    free_all_effects();
    // Entries are looked up by the record's address, so this has to come before the record is
    // freed.
    tb_list_find_and_delete_globals(&the_tb_free_list, globals);
    globals->owner_node = nullptr;
    free_globals(globals);
    // The record is gone, so the current pointer must not go on naming it. Another node has to
    // call make_current before it uses the engine.
    current_globals = nullptr;
    globals = nullptr;
  }
  // The wrappers go before the plugs they wrap.
  visible_values.clear();
  node_plugs.clear();
}

// Stores null when the node has no record, so callers such as shake_select_effect_i test globals
// afterwards.
void Q_VazadaraBase::make_current() { current_globals = globals; }

EffectTable *Q_VazadaraBase::table() const { return globals ? globals->effect_table : nullptr; }

genotype *Q_VazadaraBase::selected_genotype() const { return globals ? globals->effect_genotype : nullptr; }

// The steps build on one another: the table is made from the loaded definitions, the inputs and
// the selector read the table, and the notification in step 16 needs the plugs to be in place.
void Q_VazadaraBase::init(PluginInfo *info) {
  // 1. The parameter holder, a child of the node.
  param_node = newPlugsNode();
  addChild(param_node);

  // 2. Dependencies of the output's answers.
  output_plug->bpixel()->addDependency(output_plug->cacheId());
  output_plug->dod()->addDependency(output_plug->width());
  output_plug->dod()->addDependency(output_plug->height());

  // 3. The render state.
  globals = init_globals();
  globals->owner_node = this;

  // 4. The host node's pixel scales.
  x_pixel_scale = xPixelScalePlug()->asFloat();
  y_pixel_scale = yPixelScalePlug()->asFloat();

  // 5. The effect definitions.
  if (info->is_custom) {
    // The lookup may give null, in which case the node type's own name is used for the record.
    custom_genotype_info *ci = get_custom_genotype_info_n(info->custom_index);
    load_nth_effect_from_file(info->custom_index, get_config_file_path());
    globals->name = ci ? ci->name : info->name;
    globals->n_effects = 1;
    globals->kind_flags |= GLOBALS_CUSTOM_EFFECT;
    group = 0;
  } else {
    globals->name = info->name;
    int n = 0;
    // Stops at the first null text as well as at either limit, so n counts the strings really
    // stored. With n_effects 5 and texts[3] null, n ends at 3.
    while (info->texts && n < info->n_effects && n < MAX_GLOBALS_EFFECTS && info->texts[n]) {
      globals->effect_strings[n] = info->texts[n];
      n++;
    }
    globals->n_effects = (int16_t)n;
    group = info->group;
    // Takes no arguments, so the strings and their count must already be in the record.
    load_effects_from_strings();
  }
  // A node type whose definitions gave no effect cannot make a node.
  if (!globals->genotypes[0]) abort_to_top_level_cxx(1);

  // 6. The effect table.
  globals->effect_table = create_effect_table_from_globals(globals->name);
  EffectTable *t = globals->effect_table;
  set_up_shared_params(t, 0);

  // 7. The image inputs.
  for (int i = 0; i < table_get_n_inputs(t); i++)
    addInput(NRiName(input_title(table_get_input_name_i(t, i)).c_str()));

  genotype *first = globals->genotypes[0];

  // 8. Custom effects show their name.
  if (globals->kind_flags & GLOBALS_CUSTOM_EFFECT) {
    custom_name_plug = addPlug("customName", NRiId::String, NRiPlug::kOut, 0, 0);
    custom_name_plug->set(globals->name);
    custom_name_plug->setFlag(PLUG_FLAG_STORED_TEXT, 0, 0);
    custom_name_plug->setFlag(NRiPlug::kHidden, 1, 1);
  }

  // 9. The version.
  version_plug = addPlug("version", NRiId::Float, NRiPlug::kOut, 0, 0);
  version_plug->set(VAZADARA_NODE_VERSION);
  version_plug->setFlag(NRiPlug::kHidden, 1, 1);

  // 10. The effect selector.
  const char *label = (first && first->effect_popup_name) ? first->effect_popup_name : "effect";
  std::string selector = param_title(label);
  if (first && (first->effect_flags & EFFECT_SELECT_WITH_RADIO)) {
    // The plug's type and effect_is_index are set together; get_effect_popup relies on the flag to
    // decide whether to read an integer or a name.
    effect_plug = addPlug(selector.c_str(), NRiId::Int, NRiPlug::kOut, 0, 0);
    effect_is_index = true;
    effect_plug->set(0);
  } else {
    effect_plug = addPlug(selector.c_str(), NRiId::String, NRiPlug::kOut, 0, 0);
    const char *name0 = table_get_effect_name_i(t, 0);
    effect_plug->set(name0 ? name0 : "");
  }
  // Raised after the starting value is stored; the first handling of the selector is the direct
  // call in step 16.
  effect_plug->setFlag(NRiPlug::kNotify, 1, 0);
  // A change of effect has to change the output's cache id, or the host could reuse an image made
  // by the previous effect.
  output_plug->cacheId()->addDependency(effect_plug);

  // 11. One effect name: the selector stays out of the panel.
  if (table_get_n_effects(t) == 1) effect_plug->setFlag(NRiPlug::kHidden, 1, 1);

  // 12. Holder plugs of every effect's parameters.
  for (int i = 0; i < table_get_n_effects(t); i++) {
    // Turns a popup index into a genotype index. For genotypes named A, A, B the table has two
    // names, and popup index 1 gives genotype 2. Variants after the first get no plugs here; step
    // 14 lets them share the first one's parameters.
    int gi = get_first_effect_from_table(t, i);
    if (gi < 0 || gi >= globals->n_effects) continue;
    // The class has two bases, so the cast hands over the address of the EffectNodePlugs part and
    // not that of the whole node.
    foreach_param(globals->genotypes[gi], create_shake_params_callback, static_cast<EffectNodePlugs *>(this));
  }

  // 13. Effects whose result depends on the time.
  if (first && (first->flags & (GENOTYPE_GET_PREV_DEST_P | GENOTYPE_TIME_VARY_P)))
    output_plug->cacheId()->addDependency(output_plug->time());

  // 14. Variants share their first variant's parameters.
  for (int i = 0; i < globals->n_effects; i++) {
    genotype *gi = globals->genotypes[i];
    if (!gi) continue;
    // Finds the first genotype of the same name. For A, A, B the one at index 1 gives 0 and goes
    // on to share, while 0 and 2 find themselves and are passed over.
    int fi = get_first_effect_from_table(t, get_effect_index_from_name(t, gi->name.c_str()));
    if (fi < 0 || fi == i || fi >= globals->n_effects || !globals->genotypes[fi]) continue;
    genotype *gf = globals->genotypes[fi];
    if (gi->n_params != gf->n_params) {
      Q_error(8, "Param mismatch: %d has %d, first one, %d, has %d", i, gi->n_params, fi, gf->n_params);
      // Parameters beyond the first one's count are given up.
      for (int j = gf->n_params; j < gi->n_params; j++) {
        // With 5 parameters here and 3 in the first variant, entries 3 and 4 are released and
        // cleared, and the count drops to 3.
        if (gi->params[j]) param_free(gi->params[j]);
        gi->params[j] = nullptr;
      }
      gi->n_params = gf->n_params;
    }
    for (int j = 0; j < gi->n_params; j++) {
      // A slot that already holds the first variant's parameter must be left alone: going on would
      // release it and then take it up again.
      if (gi->params[j] == gf->params[j]) continue;
      if (gi->params[j]) param_free(gi->params[j]);
      gi->params[j] = gf->params[j];
      // Each variant that shares a parameter holds a reference of its own, to balance the
      // param_free made on its behalf.
      if (gf->params[j]) param_add_ref(gf->params[j]);
    }
  }

  // 15. The help page address, for hosts that take it as a plug.
  if (host_version_number() >= HELP_URL_HOST_VERSION) {
    help_plug = addPlug("_helpURL", NRiId::String, NRiPlug::kOut, 0, 0);
    help_plug->set(make_help_url(*this, first).c_str());
    help_plug->setFlag(NRiPlug::kHidden, 1, 1);
  }

  // 16. Show the selected effect's plugs.
  {
    FlagScope script(in_script_call);
    // Called directly, since nothing has changed the selector since its notify flag was raised.
    // The scope around it puts in_script_call back even if the handler throws.
    notify(effect_plug);
  }

  // 17, 18. Once per process.
  if (config_summary_pending) {
    // Lowered before the work, so an empty summary also uses up the one chance to print.
    config_summary_pending = false;
    std::string summary = make_config_summary_string();
    if (!summary.empty())
      printf("Vazadara config settings: %s\n\tSee %s/q_config.text for info.\n", summary.c_str(),
             get_config_dir());
  }
  if (loaded_message_pending) {
    // Runs before the flag is lowered, so if it does not return normally the next node's init
    // tries again.
    init_luts();
    printf("Loaded Vazadara Plug-ins v%s.\n", "2.03 for Shake 4.10");
    loaded_message_pending = false;
  }
}

// Turns the selector's value into a popup index and falls back to 0. An unknown name is also
// rewritten in the plug with a ": " mark, so a read can change the selector.
int Q_VazadaraBase::get_effect_popup() {
  EffectTable *t = table();
  if (!t) return 0;
  int n = table_get_n_effects(t);
  if (effect_is_index) {
    int v = effect_plug->asInt();
    // Values outside the range are limited without an error: with three effects -4 gives 0 and 9
    // gives 2. An empty table gives 0.
    if (v < 0) return 0;
    if (v > n - 1) return n > 0 ? n - 1 : 0;
    return v;
  }
  std::string s = effect_plug->asString().c_str();
  int i = get_effect_index_from_name(t, s.c_str());
  if (i >= 0) return i;
  // The name was marked earlier. It is reported again, but a second mark is not put in front of
  // it.
  if (!s.empty() && s[0] == ':') {
    Q_error(7, "Effect %s not found (no effect by that name in this plug-in)", s.c_str());
    return 0;
  }
  // Longer names are reported and left as they are, so a marked name is at most 125 + 2 = 127
  // characters.
  if (s.size() > 125) {
    Q_error(7, "Effect %s not found (no effect by that name in this plug-in)", s.c_str());
    return 0;
  }
  std::string back;
  {
    // Setting the plug may notify the node. While quiet_set is up, notify goes straight to the
    // base class, so the rewrite does not start the effect handler again.
    QuietSet quiet(*this);
    effect_plug->set((": " + s).c_str());
    back = effect_plug->asString().c_str();
  }
  i = get_effect_index_from_name(t, back.c_str());
  if (i >= 0) return i;
  Q_error(7, "Effect %s not found (no effect by that name in this plug-in)", s.c_str());
  return 0;
}

void Q_VazadaraBase::shake_select_effect_i(int effect_i, int force) {
  make_current();
  if (!globals) return;
  // An equal index is not enough to return early: with no genotype selected yet, the selection
  // still has to be made.
  if (effect_i == globals->effect_i && !force && globals->effect_genotype) return;
  // Compared before select_effect_i runs, while the record still holds the old index. Selecting
  // the same effect again by force keeps hold_ready.
  if (effect_i != globals->effect_i) hold_ready = false;
  select_effect_i(effect_i, force);
  genotype *g = globals->effect_genotype;
  int mode = 0;
  // The need for more or full inputs is tested first, so mode 2 wins when the effect also renders
  // everywhere. Mode 1 also covers nodes without inputs, and the rest, a missing genotype
  // included, get mode 0.
  if (g && ((g->more_flags & MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P) ||
            get_genotype_full_inputs_needed_for_image_pass_p(g)))
    mode = 2;
  else if ((g && (g->flags & GENOTYPE_RENDERS_EVERYWHERE)) || getNbInputs() == 0)
    mode = 1;
  setMode(mode);
}

int Q_VazadaraBase::notify(NRiPlug *p) {
  // Values the node sets itself under quiet_set skip the handlers below but still reach the base
  // class.
  if (quiet_set) return NRiNode::notify(p);
  if (p == effect_plug) {
    notify_effect_popup(*this);
  } else if (p && p == help_plug && host_version_number() < HELP_URL_HOST_VERSION) {
    notify_help_plug(*this);
  } else if (p && p == load_defaults_plug) {
    load_defaults(*this);
  } else if (p && p == clip_mode_plug) {
    set_clip_mode(*this);
  } else if (p && p == hold_level_plug) {
    notify_set_hold_level_plug(*this);
  }
  // Reached after whichever handler ran, so the base class sees the plugs as the handler left
  // them, and its result is the one returned.
  return NRiNode::notify(p);
}

// Turns the hidden flags round while the base class writes the node: the version and custom name
// are shown, and the load-defaults button is hidden. The help plug joins in only on older hosts;
// on newer ones it is left as init set it.
int Q_VazadaraBase::serialize(NRiFile &file, int indent) {
  bool old_host = host_version_number() < HELP_URL_HOST_VERSION;
  set_hidden(version_plug, false);
  if (old_host) set_hidden(help_plug, true);
  set_hidden(load_defaults_plug, true);
  set_hidden(custom_name_plug, false);
  int result = NRiNode::serialize(file, indent);
  // These are fixed states, not remembered ones, so a version plug that was made visible elsewhere
  // is hidden again after a save.
  set_hidden(custom_name_plug, true);
  set_hidden(version_plug, true);
  if (old_host) set_hidden(help_plug, false);
  set_hidden(load_defaults_plug, false);
  return result;
}

// Writes render_info, which the plug functions use, and leaves the exec's node_render_info
// untouched.
void Q_VazadaraBase::plugs_set_render_info(NRiIPlug *output, int x0, int y0, int x1, int y1) {
  shake_set_render_info(render_info, output, x0, y0, x1, y1);
}

int shake_error_handler(int level, const char *text) {
  char buffer[2048];
  // The limit of 2038 stays 10 bytes below the buffer's size. The result is then printed through
  // "%s", so percent signs in a message are not taken as format codes.
  format_err_message(level, text ? text : "", buffer, 2038);
  NRiSys::error("%s\n", buffer);
  return 0;
}

// Messages carry no level of their own and are formatted as level 5; the title is ignored.
int shake_message_handler(const char *message, const char *) {
  char buffer[2048];
  format_err_message(5, message ? message : "", buffer, 2038);
  NRiSys::error("%s\n", buffer);
  return 0;
}

void install_shake_handlers() {
  // Calls after the first do nothing, so handlers that other code installs later are not replaced.
  if (!handlers_pending) return;
  Q_set_err_handler(shake_error_handler);
  set_display_message_handler(shake_message_handler);
  handlers_pending = false;
}

const char *blank_string(int n) {
  static const char blanks[] = "                                                                ";
  static_assert(sizeof blanks == 65);
  if (n < 0) n = 0;
  if (n > 64) n = 64;
  // With n = 3 the pointer is at offset 61, leaving three blanks and the terminator; n = 0 or less
  // gives the empty string, and n = 70 gives all 64. The storage is static, so the caller must not
  // free it.
  return blanks + (64 - n);
}

// Leaves handlers_pending as it is, so a test that resets these flags does not cause the handlers
// to be installed again.
void reset_vazadara_base_once_flags_for_testing() {
  config_summary_pending = true;
  loaded_message_pending = true;
}
