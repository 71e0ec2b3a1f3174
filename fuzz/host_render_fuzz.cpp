// Fuzz target: effect texts rendered through the host adapter. The input is
// one or two definition texts (split at the first line holding only "%%");
// a node type made of them gets a node whose inputs read small synthetic
// images, and the node renders its frame whole and in bands, then goes.
// Nodes of earlier inputs have rendered and gone in the same process, as in
// a host that deletes nodes between renders.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/abort.h"
#include "host/tests/effect_node_fixtures.h"
#include "platform/threads.h"

namespace {

int ramp(int x, int y, int s) { return (x * 37 + y * 11 + s * 70) % 256; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vzfuzz::start_plugin_once();
  vzfuzz::quiet_errors();
  static bool once = (nri_set_thread_count(2), true);
  (void)once;
  std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> texts;
  size_t split = input.find("\n%%\n");
  if (split == std::string::npos) {
    texts.push_back(input);
  } else {
    texts.push_back(input.substr(0, split));
    texts.push_back(input.substr(split + 4));
  }
  std::vector<const char *> ptrs;
  for (const std::string &t : texts) ptrs.push_back(t.c_str());
  hostb::NodeType type("Q_FzNode", ptrs);
  hostb::TestEffectNode *node = nullptr;
  host_catch_abort(0, [&]() {
    node = new hostb::TestEffectNode(type.info);
    return 0;
  });
  if (!node) return 0;
  std::vector<hostb::ReadNode *> readers;
  for (int i = 0; i < node->getNbInputs() && i < 4; i++) {
    // Inputs of several sizes and channel sets.
    static const int active[4] = {0xf, 0x7, 0xf, 0x8};
    readers.push_back(new hostb::ReadNode(7 + 3 * i, 5 + i, active[i], ramp, "fz"));
    node->getInput(i)->connect(readers.back()->out);
  }
  host_catch_abort(0, [&]() {
    // At most a small corner of a large frame (a generator's frame is the
    // default size).
    int w = node->output_plug->width()->asInt(), h = node->output_plug->height()->asInt();
    if (w <= 0 || h <= 0) return 0;
    hostb::render(node->output_plug, 0, NRiIRect(0, 0, std::min(w, 16), std::min(h, 12)));
    hostb::render(node->output_plug, 2, NRiIRect(std::min(w, 16) / 3, 0, std::min(w, 16), std::min(h, 7)));
    return 0;
  });
  delete node;
  for (hostb::ReadNode *r : readers) delete r;
  return 0;
}
