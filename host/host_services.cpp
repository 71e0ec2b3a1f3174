// The host services the engine calls: the host allocator chosen once per
// process, the interrupt query, the host's and the script's answers, the
// animated-parameter lookup and the unserved other-frame hooks.
#include "host/host_services.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "evaluator/render_context.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/screen.h"
#include "language/temp_bind.h"
#include "platform/nrihost/nri.h"
#include "runtime/errors.h"

namespace {

// 0 until decided; then SHAKE_MALLOC_*. Decided on the allocation path, which
// the engine's memory lock serialises; the atomic keeps other readers sound.
std::atomic<int> malloc_type{0};

int decide_malloc_type() {
  int type = malloc_type.load();
  if (type != 0) return type;
  type = SHAKE_MALLOC_C;
  if (const char *value = getenv("VAZADARA_USE_MALLOC_TYPE")) {
    switch (tolower((unsigned char)value[0])) {
      case 'c':
        type = SHAKE_MALLOC_C;
        break;
      case 'p':
        type = SHAKE_MALLOC_P;
        break;
      case 's':
        type = SHAKE_MALLOC_SYSTEM;
        break;
      case 't':
        type = SHAKE_MALLOC_T;
        break;
      default:
        Q_error(7, "Unknown malloc type %s, should be s/p/t/c\n", value);
        break;
    }
  }
  int expected = 0;
  // Two first calls at once: the first decision stands (the message may
  // then be reported twice, which is harmless).
  if (!malloc_type.compare_exchange_strong(expected, type)) return expected;
  return type;
}

// The integer global plug so named, referenced once per process.
NRiPlug *int_global(const char *name) { return NRiGlobals::ref(name, NRiId::Int, 1); }

NRiPlug *run_level_plug() {
  static NRiPlug *plug = int_global("sys.runLevel");
  return plug;
}
NRiPlug *branding_plug() {
  static NRiPlug *plug = int_global("gui.branding");
  return plug;
}
NRiPlug *trm_plug() {
  static NRiPlug *plug = int_global("gui.trm");
  return plug;
}
NRiPlug *field_rendering_plug() {
  static NRiPlug *plug = int_global("script.fieldRendering");
  return plug;
}
NRiPlug *current_field_plug() {
  static NRiPlug *plug = int_global("script.currentField");
  return plug;
}

int int_of(NRiPlug *plug) { return plug ? plug->asInt() : 0; }

// The dummy other-frame buffer: every bit set, never dereferenced.
void *const kAltFrameBuffer = reinterpret_cast<void *>(~uintptr_t{0});

}  // namespace

// --- Memory ---------------------------------------------------------------

int shake_malloc_type() { return decide_malloc_type(); }

void *shake_malloc(size_t size) {
  switch (decide_malloc_type()) {
    case SHAKE_MALLOC_SYSTEM:
      return malloc(size);
    case SHAKE_MALLOC_P:
      return NRiCache::p_malloc(size);
    case SHAKE_MALLOC_T:
      return NRiCache::t_malloc(size);
    default:
      return NRiCache::c_malloc(size);
  }
}

void shake_free(void *block) {
  switch (decide_malloc_type()) {
    case SHAKE_MALLOC_SYSTEM:
      free(block);
      break;
    case SHAKE_MALLOC_P:
      NRiCache::p_free(block);
      break;
    case SHAKE_MALLOC_T:
      NRiCache::t_free(block);
      break;
    default:
      NRiCache::c_free(block);
      break;
  }
}

void reset_shake_malloc_type_for_testing() { malloc_type = 0; }

// --- Interrupt --------------------------------------------------------------

int shake_check_abort() {
  Globals *g = current_globals;
  if (!g || !g->owner_node) return 0;
  return static_cast<NRiNode *>(g->owner_node)->checkInterrupt();
}

// --- Host and script queries --------------------------------------------------

int shake_bg_p() { return int_of(run_level_plug()) == 0 ? 1 : 0; }

int is_tremor_p() {
  int b = int_of(branding_plug());
  return (b == 1 || b == 2) ? 1 : 0;
}

int is_tremor_gui_p() { return int_of(trm_plug()) != 0 ? 1 : 0; }

int get_shake_field_rendering() { return int_of(field_rendering_plug()); }

int get_shake_current_field() { return int_of(current_field_plug()); }

NRiScript *get_script() {
  NRiPlug *plug = NRiGlobals::ref("script.currentScript", NRiId::Ptr, 1);
  return plug ? static_cast<NRiScript *>(plug->asPtr()) : nullptr;
}

int script_default_width() {
  NRiScript *s = get_script();
  return s ? s->defaultWidthPlug()->asInt() : 0;
}

int script_default_height() {
  NRiScript *s = get_script();
  return s ? s->defaultHeightPlug()->asInt() : 0;
}

NRiPlug *script_pixel_aspect_plug() {
  NRiScript *s = get_script();
  return s ? s->defaultAspectPlug() : nullptr;
}

float script_pixel_aspect_ratio(float a, float b) {
  NRiPlug *plug = script_pixel_aspect_plug();
  float aspect = plug ? plug->asFloat() : 1.0f;
  return aspect * a / b;
}

double host_version_number() {
  NRiPlug *plug = NRiGlobals::find("sys.productInfo");
  const NRiProductInfo *info = plug ? static_cast<const NRiProductInfo *>(plug->asPtr()) : nullptr;
  if (!info) return 0.0;
  double version = info->version;  // read by value: the field is packed
  return version;
}

// The background-render flag: nothing in this plug-in sets it.
int render_node_p() { return 0; }

// --- Diagnostic log -----------------------------------------------------------

write_host_info_writer write_host_info_fun = nullptr;

void write_host_info_to_log(void *arg) {
  if (write_host_info_fun) write_host_info_fun(arg);
}

// --- Parameter plugs -------------------------------------------------------------

float host_curve_value_at_rel_frame(Param *p, int i, float rel_frame) {
  if (!p || i < 0 || i >= p->n_channels || i >= MAX_PARAM_CHANNELS) return 0.0f;
  ParamPlug *plug = p->plugs[i];
  if (!plug) return p->values[i];
  float v = plug->get_float_at(rel_frame + frame_number);
  if (p->type != PARAM_TYPE_FLOAT) return v;
  param_context c;
  get_param_context(&c);
  return screen_to_param_value(p, i, v, static_cast<float>(c.full_width),
                               static_cast<float>(c.full_height), c.y_scale,
                               static_cast<float>(c.x_pixel_scale),
                               static_cast<float>(c.y_pixel_scale), 1);
}

// --- Other frames -----------------------------------------------------------------

int node_temp_image_dirty_p(genotype *, node *) { return 0; }

void *get_altframe_buffer_ptr(long) { return kAltFrameBuffer; }

void release_altframe_buffer_ptr(void *) {}

void *load_other_frame_into_buffer(int, int, void *) { return nullptr; }

void host_install_engine_hooks() {
  curve_value_at_rel_frame_hook = host_curve_value_at_rel_frame;
  node_temp_image_dirty_hook = node_temp_image_dirty_p;
}
