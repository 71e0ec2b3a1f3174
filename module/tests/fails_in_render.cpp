// Q_FailsInRender, a node type that only the tests' build of the plug-in
// module (VazadaraVEvezFailing) has: its effects compile, make a node and
// answer the host's questions, and then fail inside their render, where the
// engine reports and unwinds to the host adapter:
//   TooManyLineNodes   a per-line tree of more function nodes than the line
//                      loop takes ("eval_nodes_array overflow"), at the
//                      first output tile;
//   TooManyImageNodes  more image nodes than the image-node order takes
//                      ("eval_image_nodes_array overflow"), as the first
//                      output tile sets the render up.
// It is built like the registry's node types: the record QS_<Node>::pinfo,
// the parameter holder and the exported entry function Q_<Node>.
#include <cstdarg>
#include <string>

#include "evaluator/pixel_loop.h"
#include "host/plugin.h"
#include "host/plugin_info.h"
#include "host/vazadara_base.h"
#include "language/globals.h"
#include "platform/nrihost/nri.h"

namespace {

// (op ... (op core arg1) ... argN), n forms deep; "%d" in an argument is
// replaced by the form's number (1 innermost), so that no two forms are the
// same.
std::string nested(const std::string &op, const std::string &core, const std::string &arg, int n) {
  std::string text;
  for (int i = 0; i < n; i++) text += "(" + op + " ";
  text += core;
  for (int i = 1; i <= n; i++) {
    std::string a = arg;
    size_t at = a.find("%d");
    if (at != std::string::npos) a.replace(at, 2, std::to_string(i));
    text += " " + a + ")";
  }
  return text;
}

// One node more than each limit.
const std::string kLineNodes = "(def_effect TooManyLineNodes (Source) (rgba_ok)\n  dest = " +
                               nested("+", "Source", "%d", MAX_EVAL_NODES + 1) + ")\n";
const std::string kImageNodes = "(def_effect TooManyImageNodes (Source) (rgba_ok)\n  dest = " +
                                nested("blur", "Source", "%d 0 1 0", MAX_EVAL_IMAGE_NODES + 1) + ")\n";

const char *texts[] = {kLineNodes.c_str(), kImageNodes.c_str(), nullptr};
char type_name[] = "Q_FailsInRender";

}  // namespace

class Q_FailsInRender_plugs : public NRiNode {
 public:
  static NRiClassName thisClassName;
  NRiNode *newInstance() override { return new Q_FailsInRender_plugs; }
  const NRiClassName *getClassName() override { return &thisClassName; }
};

// Exported, as the registry's records are, for vzhost to read the texts.
class __attribute__((visibility("default"))) QS_FailsInRender : public Q_VazadaraBase {
 public:
  QS_FailsInRender() { init(&pinfo); }
  static PluginInfo pinfo;
  static NRiClassName thisClassName;
  NRiNode *newInstance() override { return new QS_FailsInRender; }
  const NRiClassName *getClassName() override { return &thisClassName; }
  NRiNode *newPlugsNode() override { return new Q_FailsInRender_plugs; }
};

NRiClassName Q_FailsInRender_plugs::thisClassName = {nullptr};
NRiClassName QS_FailsInRender::thisClassName = {nullptr};
PluginInfo QS_FailsInRender::pinfo(type_name, 2, 0, texts, nullptr);

// The class names are registered at the first call, after the module's load.
extern "C" __attribute__((visibility("default"))) NRiIPlug *Q_FailsInRender(int n, ...) {
  static const bool registered = [] {
    Q_FailsInRender_plugs::thisClassName = NRiClassName::registerClassName("Q_FailsInRender_plugs", "NRiNode");
    QS_FailsInRender::thisClassName = NRiClassName::registerClassName("Q_FailsInRender", "Q_VazadaraBase");
    return true;
  }();
  (void)registered;
  va_list ap;
  va_start(ap, n);
  NRiIPlug *out = vazadara_entry<QS_FailsInRender>(n, 1, ap);
  va_end(ap);
  return out;
}
