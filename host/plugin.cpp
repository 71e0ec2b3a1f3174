// The plug-in object, its start-up and the custom effects' declarations, and
// the wiring of the engine's hooks that the host adapter owns.
#include "host/plugin.h"
#include "host/overlay_control.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/fix_to_host.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/driver_services.h"
#include "evaluator/globals.h"
#include "evaluator/image_eval.h"
#include "evaluator/render_vars.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "filters/filters.h"
#include "filters/time_warp.h"
#include "host/host_internal.h"
#include "host/host_services.h"
#include "host/plugs.h"
#include "host/my_nadic.h"
#include "kernels/kernel_hooks.h"
#include "language/compile.h"
#include "language/driver.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/effect_load.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "nodefuns/nodefuns.h"
#include "routines/film.h"
#include "routines/flare_files.h"
#include "routines/flicker.h"
#include "routines/stamps.h"
#include "runtime/diaglog.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/hostservices.h"
#include "runtime/names.h"
#include "runtime/runner.h"

// Brings the plug-in up inside the host and turns custom effects into functions of the host's
// script language. vazadara_plugin_static_init wires the engine's hooks, fills the globals that
// the constructor reads, and then builds the plug-in object; that order must hold. The constructor
// loads the engine's tables and, when custom effects exist, calls setup_customs, which runs the
// text from make_custom_declarations through the host's compiler. The object is destroyed at exit,
// which frees the engine's data.
const char *const VAZADARA_BANNER =
    "Corvexa Vazadara Plug-ins v2.03 for Shake 4.10\n"
    "build " __DATE__;

NRiPlug *product_info_plug = nullptr;
double host_version = 0.0;
NRiPlug *customs_included_plug = nullptr;
NRiName plugin_name;

// Raw aligned storage, so the object is not built during static initialisation but only when
// placement new runs in the start-up.
alignas(NRxVazadaraPlugin) unsigned char vazadaraPlugin[sizeof(NRxVazadaraPlugin)];

namespace {

// The object in vazadaraPlugin's storage, or null.
NRxVazadaraPlugin *plugin_object = nullptr;
bool static_init_done = false;
bool engine_wired = false;

constexpr int MAX_CUSTOM_PLUGINS = 5;

void destroy_plugin_object() {
  if (!plugin_object) return;
  // The destructor is called by hand because the storage is static and must not be deleted.
  // Clearing the pointer turns a second call into a no-op, as when the exit handler follows a test
  // that has already destroyed the object.
  plugin_object->~NRxVazadaraPlugin();
  plugin_object = nullptr;
}

std::string legal_identifier(const char *name) {
  std::vector<char> out(strlen(name ? name : "") + 1);
  make_legal_c_identifier(name ? name : "", out.data());
  return out.data();
}

std::string param_title(const char *name) {
  std::vector<char> out(strlen(name ? name : "") + 8);
  name_to_param_title(name, out.data());
  return out.data();
}

const char *value_suffix(const Param *p, int l) {
  static const char *const kColour[] = {"Red", "Green", "Blue", "Alpha"};
  static const char *const kVector[] = {"X", "Y", "Z", "W"};
  if (l < 0 || l > 3) return "";
  // Colour is tested before the channel count, so even a one-channel colour gets a suffix, while
  // other single values keep the bare title. Value 1 of a three-channel float titled Pos becomes
  // PosY.
  if (p->type == PARAM_TYPE_COLOR) return kColour[l];
  if (p->n_channels > 1) return kVector[l];
  return "";
}

bool radio_p(const Param *p) { return (p->group_flags & PARAM_RADIO) != 0; }
// The two kinds of popup are declared differently: a radio popup passes an item number, a string
// popup the item's name.
bool string_popup_p(const Param *p) { return p->type == PARAM_TYPE_POPUP && !radio_p(p); }

// The item name of a string popup's value l at its default; "" when it has
// none.
std::string default_item(const Param *p, int l) {
  int item = float_to_int_sat(p->defaults[l]);
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
    const char *const *names = nullptr;
    int n = param_get_fromfile_popup_names(p, &names);
    return (names && item >= 0 && item < n && names[item]) ? names[item] : "";
  }
  // Each value has its own block of n_state_names + 1 entries: with three names, item 2 of value 1
  // is at 4 + 2 = 6.
  int index = (p->n_state_names + 1) * l + item;
  if (item < 0 || item >= p->n_state_names || index < 0 || index >= MAX_STATE_NAMES || !p->state_names[index])
    return "";
  return p->state_names[index];
}

// Lets a unique_ptr release a loaded genotype through free_genotype, also when the stack unwinds.
struct GenotypeFree {
  void operator()(genotype *g) const { free_genotype(g); }
};

// --- Stand-ins for what this build does not have -------------------------

// No effect routines: the noise weights have no table to fill.
void no_dist_weight_table() {}

// The background pixel of source image `source` for the background-pixel
// walk: the source descriptor's constant pixel in the source's element order.
void source_bg_pixel(int source, fix_v4 out) {
  // A source number out of range leaves these zeros as the answer.
  int32_t v[4] = {0, 0, 0, 0};
  if (source >= 0 && source < N_INPUT_RASTERS) {
    int elnum = current_globals ? current_globals->var_elnums[VAR_IMAGE1 + source] : 4;
    get_src_bg_pixel(&input_raster_infos[source], elnum, v);
  }
  for (int e = 0; e < 4; e++) out[e] = v[e];
}

}  // namespace

NRxVazadaraPlugin *vazadara_plugin() { return plugin_object; }

void host_wire_engine() {
  if (engine_wired) return;
  engine_wired = true;
  // Where a hook is tested first, one already in place is kept; the installs without a test run
  // regardless.
  if (!driver_svc.eval_all_image_nodes) install_evaluator_driver_services();
  if (!table_builders.fill_dist_weight_table) table_builders.fill_dist_weight_table = no_dist_weight_table;
  install_compile_passes();
  install_genotype_ref_reader();
  install_temp_plane_pools();
  install_image_plane_readers();
  install_evaluation_setup();
  install_param_context_describer();
  register_config_reader();
  register_runner_abort_poll();
  // The converters and the kernels' noise caches, unless a test has put its
  // own in their place.
  if (!convert_fix_line_to_native_hook) install_converter_hooks();
  if (!make_node_noise_cache_hook) install_kernel_hooks();
  if (!save_filter_render_state_hook) install_filter_hooks();
  install_light_hooks();
  install_film_type_hooks();
  install_stamp_hooks();
  hold_level_copy_fun = [] { set_hold_value_for_flicker(); };
  frame_hooks = {get_altframe_buffer_ptr, load_other_frame_into_buffer, release_altframe_buffer_ptr};
  if (!bg_pixel_render.n_pixels) bg_pixel_render.n_pixels = &n_pixels;
  if (!bg_pixel_render.source_bg_pixel) bg_pixel_render.source_bg_pixel = source_bg_pixel;
  host_install_engine_hooks();
}

NRxVazadaraPlugin::NRxVazadaraPlugin() : NRxPlugin(plugin_name) {
  NRiProductInfo *info = product_info_plug ? static_cast<NRiProductInfo *>(product_info_plug->asPtr()) : nullptr;
  // Going through float limits the precision: 4.1 is stored as about 4.0999999, which matters for
  // exact comparisons.
  host_version = info ? (double)(float)info->version : 0.0;
  // An abort during loading skips the remaining steps of this block, but the object still gets
  // constructed.
  host_catch_abort_void([&] {
    init_tables_and_globals();
    install_shake_handlers();
    if (maybe_get_custom_genotype_infos() > 0) setup_customs();
  });
}

NRxVazadaraPlugin::~NRxVazadaraPlugin() {
  host_catch_abort_void([] { free_all_for_exit(); });
}

// Writes one function per effect that forwards its arguments to the host function for its input
// count. For an effect Glow with input Source and one value titled Amount, the text is image
// Glow(image Source=0,float Amount=1) followed by {return Q_Custom_1in(Source,"Glow",-1,Amount);}.
std::string make_custom_declarations(int n) {
  std::string decl;
  for (int i = 0; i < n; i++) {
    custom_genotype_info *info = get_custom_genotype_info_n(i);
    if (!info) continue;
    std::string N = legal_identifier(info->name);
    // The clamped count is also the number in the Q_Custom name called below, so the two must stay
    // in step.
    int n_inputs = info->n_inputs < 0 ? 0 : info->n_inputs > CUSTOM_MAX_INPUTS ? CUSTOM_MAX_INPUTS : info->n_inputs;
    std::vector<std::string> I;
    for (int j = 0; j < n_inputs; j++) I.push_back(legal_identifier(info->input_names[j]));

    std::string head = string_printf("image %s(", N.c_str());
    for (const std::string &in : I) head += string_printf("image %s=0,", in.c_str());

    // If the load gives null, the function is still declared, with its inputs and no values.
    std::unique_ptr<genotype, GenotypeFree> g(load_nth_genotype_in_file(get_config_file_path(), i));
    std::string values, args;
    // The values are counted beforehand so that the loop below puts a comma after each but the
    // last. Both passes must skip null parameters and cap channels at 4 alike; parameters with 3
    // and 1 channels give 4 values and three commas.
    int total = 0;
    if (g)
      for (int k = 0; k < g->n_params && k < MAX_GENOTYPE_PARAMS; k++)
        if (g->params[k]) total += g->params[k]->n_channels > 4 ? 4 : g->params[k]->n_channels;
    int seen = 0;
    for (int k = 0; g && k < g->n_params && k < MAX_GENOTYPE_PARAMS; k++) {
      Param *p = g->params[k];
      if (!p) continue;
      int nv = p->n_channels > 4 ? 4 : p->n_channels;
      for (int l = 0; l < nv; l++) {
        std::string V = param_title(p->name) + value_suffix(p, l);
        const char *T = (p->type == PARAM_TYPE_INT || p->type == PARAM_TYPE_BOOLEAN ||
                         p->type == PARAM_TYPE_BUTTON || (p->type == PARAM_TYPE_POPUP && radio_p(p)))
                            ? "int"
                        : p->type == PARAM_TYPE_POPUP ? "const char *"
                                                      : "float";
        // A default expression wins over the numeric default for every type and is written as a
        // quoted string.
        if (p->default_exprs[l] && p->default_exprs[l][0])
          values += string_printf("%s %s=\"%s\"", T, V.c_str(), p->default_exprs[l]);
        else if (string_popup_p(p))
          values += string_printf("%s %s=\"%s\"", T, V.c_str(), default_item(p, l).c_str());
        else
          values += string_printf("%s %s=%g", T, V.c_str(), (double)p->defaults[l]);
        // A string popup is passed as a quoted string holding a colon and the value's name, such
        // as ": Mode"; other values are passed as the bare name.
        args += string_printf(string_popup_p(p) ? "\": %s\"" : "%s", V.c_str());
        if (++seen < total) {
          values += ",";
          args += ",";
        }
      }
    }
    // An effect without values leaves no comma in front of the parenthesis.
    if (total == 0 && !head.empty() && head.back() == ',') head.pop_back();
    decl += head + values;
    if (g && n_inputs > 1 && input_name_to_vlen(g.get(), g->input_names[1].c_str(), g->name.c_str()) > 0) {
      decl += ", int clipMode=0";
      args += ", clipMode";
    }
    decl += string_printf(")\n {return Q_Custom_%din(", n_inputs);
    for (const std::string &in : I) decl += string_printf("%s,", in.c_str());
    decl += string_printf("\"%s\",-1", N.c_str());
    // With a clip mode but no values, args already begins with a comma, and a second one would
    // break the call.
    if (!args.empty() && args[0] != ',') decl += ",";
    decl += string_printf("%s);}\n\n", args.c_str());
  }
  return decl;
}

void NRxVazadaraPlugin::setup_customs() {
  int n = maybe_get_custom_genotype_infos();
  if (n <= 0) return;
  if (n > MAX_CUSTOM_PLUGINS) {
    Q_error(7, "Too many custom plugins; only %d allowed.", MAX_CUSTOM_PLUGINS);
    // The surplus is reported and dropped; the first five effects are still declared.
    n = MAX_CUSTOM_PLUGINS;
  }
  init_tables_and_globals();
  Globals scratch;
  init_globals_members(&scratch);
  // Genotypes are loaded with scratch as the current render state. The scope is declared after
  // scratch and so ends before it, which keeps the current state from pointing at a destroyed
  // record.
  globals_scope scope(&scratch);
  std::string decl = make_custom_declarations(n);
  NRiValue value;
  customs_status = compiler.execute(NRiScope::getGlobal(), NRiType::null, value, NRiName(decl), NRiName("VazadaraCustom"));
}

void write_host_info_impl(void *) {
  // The plug is read afresh instead of using host_version, so this works without a plug-in object;
  // missing information prints as 0.
  NRiProductInfo *info = product_info_plug ? static_cast<NRiProductInfo *>(product_info_plug->asPtr()) : nullptr;
  float version = info ? (float)info->version : 0.0f;
  float date = info ? (float)info->buildDate : 0.0f;
  printf_to_log("%s version %g (build date %.4f)\n", is_tremor_p() ? "Tremor" : "Shake", (double)version, (double)date);
}

void vazadara_plugin_static_init() {
  if (static_init_done) return;
  // Set before the work begins, so a nested call made during construction returns at once.
  static_init_done = true;
  host_wire_engine();
  product_info_plug = NRiGlobals::ref("sys.productInfo", NRiId::Ptr, 1);
  plugin_name = NRiName::getString(VAZADARA_BANNER);
  plugin_object = new (vazadaraPlugin) NRxVazadaraPlugin;
  atexit(destroy_plugin_object);
  customs_included_plug = NRiGlobals::def("Q_Custom_1in._vazadara_included_p", 0);
  register_overlay_control();
}

void vazadara_plugin_destroy_for_testing() {
  destroy_plugin_object();
  // engine_wired stays set, so a later start-up builds a new object but keeps the hooks as they
  // are.
  static_init_done = false;
}
