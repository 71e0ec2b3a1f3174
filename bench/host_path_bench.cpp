// Registry effects through the host path on a 2048 x 1556 8-bit RGBA frame:
// the plug-in module loaded as vzhost loads it, a node built by the node
// type's entry function on reading nodes that hold the frames, and whole
// frames rendered into a host image by vzhost's render loop, at 1 and 8
// workers of the host's pool. Reports Mpixels/s of output (wall-clock rate).
// The frames are the sample photographs scaled to 2048 x 1556 by
// ../shared/peers/run.sh (in /dev/shm/peers-frames) when they are there, a
// fixed pattern otherwise.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/threads.h"
#include "tools/imagefile.h"
#include "tools/vzmodule.h"
#include "tools/vzrender.h"

namespace {

constexpr int W = 2048;
constexpr int H = 1556;

// node, effect name, parameter titles and values to set, inputs, label.
// Hue Sat Bright at hue 0 and saturation 1 folds to a point-wise scale of
// the colour (alpha passed through): brightness 0.5 is colour x 0.5, and
// with offsetDarks 0.0627451 it is colour x 0.5 + 0.0627451 (16/255); at
// its defaults it is the identity.
struct Setting {
  const char *param, *value;
};
struct Case {
  const char *node, *effect;
  std::vector<Setting> settings;
  int inputs;
  const char *label;
};
const Case kCases[] = {
    {"Q_ColorOps", "Hue Sat Bright", {{"hueShift", "0.3"}}, 1, "Q_ColorOps Hue Sat Bright hueShift 0.3"},
    {"Q_MathOps", "Multiply", {}, 2, "Q_MathOps Multiply"},
    {"Q_Layer", "Multiply", {}, 2, "Q_Layer Multiply"},
    {"Q_ColorOps", "Hue Sat Bright", {{"brightness", "0.5"}}, 1, "point: colour x 0.5"},
    {"Q_ColorOps",
     "Hue Sat Bright",
     {{"brightness", "0.5627451"}, {"offsetDarks", "0.0627451"}},
     1,
     "point: colour x 0.5 + 0.0627451"},
    // Nothing to compute: the host path's own cost (the host's fill of the
    // input into the output, which the engine leaves in place), the floor
    // under every row above.
    {"Q_ColorOps", "Hue Sat Bright", {}, 1, "floor: identity"},
    // The plain layering of one picture over another.
    {"Q_Layer", "Normal", {}, 2, "Q_Layer Normal"},
};

VzImage frame(const char *name, unsigned seed) {
  VzImage im;
  std::string err;
  const std::string path = std::string("/dev/shm/peers-frames/") + name;
  if (vz_read_image(path, &im, &err) && im.width == W && im.height == H && im.channels == 4 && im.bytes == 1)
    return im;
  im = VzImage();
  im.width = W, im.height = H, im.channels = 4, im.bytes = 1;
  im.samples.resize((size_t)W * H * 4);
  for (size_t i = 0; i < im.samples.size(); i++)
    im.samples[i] = (i & 3) == 3 ? 255 : (unsigned char)((i + seed) * 2654435761u >> 24);
  return im;
}

void *module() {
  static void *m = [] {
    setenv("DODADIVA_DOROD_ADO", VZHOST_CONFIG_DIR, 0);
    std::string err;
    void *h = vz_open_module(VZMODULE_PATH, &err);
    if (!h) fprintf(stderr, "host_path_bench: %s\n", err.c_str());
    return h;
  }();
  return m;
}

// The output plug of a node of c on reading nodes, or null with why.
NRiIPlug *build(const Case &c, std::string *why) {
  void *m = module();
  if (!m) return *why = "the module does not load", nullptr;
  VzEntry entry = vz_find_entry(m, c.node);
  if (!entry) return *why = "no entry function", nullptr;
  NRiNode *probe = vz_probe_node(entry, c.node, why);
  if (!probe) return nullptr;
  if (NRiPlug *sel = vz_node_selector(probe)) sel->set(c.effect);
  std::vector<std::string> texts{"2.03", c.effect};
  for (const VzParam &p : vz_node_params(probe))
    for (NRiPlug *pl : p.plugs) {
      std::string text = pl->getExpression().c_str();
      for (const Setting &st : c.settings)
        if (pl->getName() == NRiName(st.param)) text = st.value;
      texts.push_back(text);
    }
  const size_t n_inputs = vz_node_inputs(probe).size();
  delete probe;
  static const VzImage a = frame("a_rgba.pam", 0), b = frame("b_rgba.pam", 77);
  std::vector<NRiIPlug *> images(n_inputs, nullptr);
  for (int i = 0; i < c.inputs && (size_t)i < n_inputs; i++) {
    VzImage input = i == 0 ? a : b;  // the reader keeps its own image
    VzReadNode *reader = new VzReadNode(std::move(input), i == 0 ? "a" : "b");
    reader->setParent(NRiNode::getRoot());
    images[(size_t)i] = reader->getOutput();
  }
  NRiIPlug *out = vz_call_entry(entry, images, texts);
  if (!out) *why = "the entry function rejected its arguments";
  return out;
}

void BM_HostPath(benchmark::State &state) {
  const Case &c = kCases[state.range(0)];
  std::string why;
  NRiIPlug *out = build(c, &why);
  if (!out) {
    state.SkipWithError(why.c_str());
    return;
  }
  nri_set_thread_count((int)state.range(1));
  state.SetLabel(c.label);
  VzRenderSetup setup;
  VzFrame image;  // kept, so that its pixels are not allocated anew every frame
  for (auto _ : state) {
    if (!vz_render_frame(out, 1, setup, &image, &why) || image.width != W || image.height != H) {
      state.SkipWithError(("the render failed: " + why).c_str());
      break;
    }
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * W * H * 1e-6,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostPath)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 8}})
    ->ArgNames({"effect", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
