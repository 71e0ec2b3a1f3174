// Fuzz target: the arguments of a script call (effect name, parameter value
// texts, clip mode) read into a node's plugs. The input's lines are the
// version and then the arguments; the argument count is the line count.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/abort.h"
#include "host/script_call.h"
#include "host/tests/effect_node_fixtures.h"

namespace {

const char *kTexts[] = {
    "(def_effect Mix (Source Background) amount = 0.5 (slider_max 2) count = 3 (int) "
    "tint = [1 0.5 0.25] (color) mode = 1 (radio Add Screen Over) on = 1 (boolean) "
    "dest = (+ Source (* Background (* amount (* count (* tint (* mode on)))))))",
    "(def_effect Lift (Source Background) lift = 0.1 dest = (+ Source lift))",
};

int call(EffectNodePlugs &s, const char *version, int n, ...) {
  va_list ap;
  va_start(ap, n);
  int r = set_params_from_args(s, version, n, ap);
  va_end(ap);
  return r;
}

constexpr int MAX_ARGS = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vzfuzz::start_plugin_once();
  vzfuzz::quiet_errors();
  static hostb::NodeType type("Q_FzMix", {kTexts[0], kTexts[1]});
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\n') {
      if (lines.size() > MAX_ARGS) break;
      lines.emplace_back();
    } else {
      lines.back() += (char)data[i];
    }
  }
  std::string version = lines[0];
  std::vector<const char *> a(MAX_ARGS, "");
  int n = 0;
  for (size_t i = 1; i < lines.size() && n < MAX_ARGS; i++) a[n++] = lines[i].c_str();
  // One node takes every call, as a script may set a node's values again;
  // making a node per input would spend the time on the compiler.
  static hostb::TestEffectNode *node = nullptr;
  if (!node)
    host_catch_abort(0, [&]() {
      node = new hostb::TestEffectNode(type.info);
      return 0;
    });
  if (!node) return 0;
  host_catch_abort(0, [&]() {
    return call(*node, version.c_str(), n, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                a[10], a[11]);
  });
  return 0;
}
