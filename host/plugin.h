// The plug-in object and the plug-in's start-up. When the host loads the
// module, four initialisers run in this order from one place
// (vazadara_load_module, in the module's load unit): the overlay widgets'
// glyphs, this file's start-up (vazadara_plugin_static_init), MyNadic's class
// registration and the node-type registry. This file's part takes the host's
// product information, constructs the one plug-in object vazadaraPlugin
// (which prepares the engine and declares the user's custom effects to the
// host's script compiler) and defines the customs' global plug.
//
// Also here: the generic script entry function of a node class, which every
// exported Q_<Node> instantiates, and the engine's hooks that the host
// adapter wires at start-up.
//
// Principles:
// - Nothing here lets an exception out to the host: the engine's abort and
//   a failed allocation end the step quietly (start-up) or answer null (an
//   entry function), and no half-built node is left behind.
// - Main thread only, during load, unload and script calls.
#pragma once

#include <cstdarg>
#include <new>

#include "host/abort.h"
#include "host/script_call.h"
#include "host/vazadara_base.h"
#include "platform/nrihost/nri.h"

// The plug-in object.
class NRxVazadaraPlugin : public NRxPlugin {
 public:
  NRxVazadaraPlugin();
  ~NRxVazadaraPlugin() override;
  // Declares the custom effects of the configuration file to the host's
  // script compiler (at most five).
  void setup_customs();

  int customs_status = 0;  // the compiler's answer to the declarations; not read
  NRiCmplr compiler;       // the plug-in's own script compiler
};

// The one plug-in object, constructed in place by the start-up; exported.
extern "C" unsigned char vazadaraPlugin[];
// The constructed object, or null before the start-up (and after unload).
NRxVazadaraPlugin *vazadara_plugin();

// The host's product information plug and version (0 without a record), the
// customs' global plug and the plug-in's banner.
extern NRiPlug *product_info_plug;
extern double host_version;
extern NRiPlug *customs_included_plug;
extern NRiName plugin_name;
extern const char *const VAZADARA_BANNER;

// This file's static initialiser: product information, banner, plug-in
// object (its destructor registered for unload), the customs' global plug
// and the overlay control's registration under its identifier 10. Runs once;
// later calls do nothing.
void vazadara_plugin_static_init();

// The custom effects' declaration text (what setup_customs hands the
// compiler) for the first n custom effects of the configuration file, n at
// most 5. Needs a current render state; compiles each effect.
std::string make_custom_declarations(int n);

// Wires the engine's hooks that belong to the host adapter and those whose
// subsystems this build lacks (each only while it is not installed): the
// evaluator's driver services, the converters, the background-pixel link,
// the filters' share of the render variables, the configuration reader of
// the runner and the host services. Runs once.
void host_wire_engine();

// The diagnostic log's host line.
void write_host_info_impl(void *arg);

// --- Entry functions ---------------------------------------------------------

// Builds a node of class Node with k image inputs from a script call with n
// arguments (args positioned on the first image): constructs the node (its
// constructor runs init), hangs it under the root, connects the k images,
// and hands the rest to the script-call protocol. Answers the node's output
// plug, or null when the protocol refused the arguments (the node stays) or
// the engine aborted (the node is destroyed first). Exceptions other than the
// abort and a failed allocation pass through unchanged.
template <class Node>
NRiIPlug *vazadara_entry(int n, int k, va_list args) {
  Node *node = host_catch_abort(static_cast<Node *>(nullptr), [] { return new Node; });
  if (!node) return nullptr;
  bool ok = false;
  bool finished = host_catch_abort_void([&] {
    node->setParent(NRiNode::getRoot());
    for (int i = 0; i < k; i++) {
      NRiIPlug *image = va_arg(args, NRiIPlug *);
      if (NRiIPlug *in = node->getInput((unsigned)i)) in->connect(image);
    }
    const char *version = va_arg(args, const char *);
    ok = set_params_from_args(*node, version, n, args) != 0;
  });
  if (!finished) {
    delete node;
    return nullptr;
  }
  return ok ? node->output_plug : nullptr;
}

// --- Test support ------------------------------------------------------------
// Destroys the plug-in object now (as the unload would) so a test can check
// what its destructor frees; the start-up can then run again.
void vazadara_plugin_destroy_for_testing();
