// The plug-in module's load: the four initialisers of the plug-in, run in
// this order from this one place when the host loads the module.
//   1. the overlay widgets' glyphs and colours (none in this build);
//   2. the host adapter's start-up: product information, banner, the plug-in
//      object vazadaraPlugin, the customs' global plug;
//   3. MyNadic's class registration under NRiMonadic;
//   4. the node-type registry: records, class names and mixer types.
#include "host/my_nadic.h"
#include "host/plugin.h"
#include "registry/node_types.h"

namespace {

void vazadara_load_module() {
  vazadara_plugin_static_init();
  my_nadic_register_class();
  registry_register_node_types();
}

// Runs the load when the host loads the module.
struct ModuleLoad {
  ModuleLoad() { vazadara_load_module(); }
} module_load;

}  // namespace

// The user-interface entry points live in the host adapter's library and
// nothing inside the module calls them; naming them here keeps them in.
#include "host/custom_decls.h"

namespace {
__attribute__((used)) void *const kept_exports[] = {
    reinterpret_cast<void *>(&vazadara_init_ui),
    reinterpret_cast<void *>(&do_vazadara_init_ui),
    reinterpret_cast<void *>(&vazadara_get_file_popup_names),
};
}  // namespace
