// The scanline loop end to end: a point-wise effect compiled from text with
// the full catalogue, evaluated over a 2048 x 1556 frame into an rgba8 host
// raster through the real converters, at one worker and at eight. Reports
// Mpixels/s of output (wall-clock rate).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/elnum_ctx.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "convert/testing/render_setup.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int W = 2048;
constexpr int H = 1556;

// Effect 0 is the smallest tree, one multiply; effect 1 a point-wise tree
// of TREE_FUNCTION_NODES function nodes (arithmetic and colour kernels) that
// all read the input, so none of them folds into a constant or a cached
// plane.
constexpr int TREE_FUNCTION_NODES = 20;
const char *const kEffects[] = {
    "(def_effect Scale_Fx (Source) dest = (* Source 0.5))",
    "(def_effect Tree20_Fx (Source) dest = "
    "(clamp "
    " (+ (+ (+ (* (screen Source (* Source 0.35)) 0.6) "
    "          (* (hue_shift (sat_scale (max Source 0.1) 0.8) 0.05) 0.4)) "
    "       (* (overlay (min (abs (- Source 0.5)) 0.45) (sqrt Source)) 0.5)) "
    "    (* (- 1 (min Source 0.9)) 0.3)) "
    " 0 1))",
    "(def_effect Offset_Fx (Source) dest = (+ (* Source 0.5) 0.0627451))",
};
const char *const kEffectNames[] = {"scale", "tree20", "scale_offset"};


// Function nodes of g that the pixel loop evaluates: not constant.
int function_node_count(const genotype *g) {
  int count = 0;
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION && !(g->nodes[i].flags & NODE_CONSTANT_P)) count++;
  return count;
}

Q_RasterInfo frame_raster() {
  Q_RasterInfo r{};
  r.width = W, r.height = H, r.x1 = W - 1, r.y1 = H - 1;
  r.ptype = PTYPE_RGBA8;
  r.bits_per_channel = 8;
  r.channel_set = CSET_RGBA;
  r.bytes_per_pixel = 4;
  r.sample_step = 1;
  r.const_a = 1.0f;
  return r;
}

struct Setup {
  Globals state;
  Q_RasterInfo input_rinfo = frame_raster();
  std::vector<uint8_t> input = std::vector<uint8_t>((size_t)W * H * 4);
  std::vector<uint8_t> output = std::vector<uint8_t>((size_t)W * H * 4);

  Setup() {
    init_globals_members(&state);
    current_globals = &state;
    vztest::use_engine();
    state.var_elnums[VAR_IMAGE1] = 4;
    for (size_t i = 0; i < input.size(); i++) input[i] = (uint8_t)(i * 2654435761u >> 24);
    *temp_raster_info = frame_raster();
    *dest_raster_info = frame_raster();
    vztest::set_whole_frame(W, H);
    input_raster_infos[0] = input_rinfo;
    source_images[0] = input.data();
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

genotype *compile(const char *text) {
  open_reading_from_string(text);
  char name[64];
  if (read_to_next_def(name, sizeof name) != 0) return nullptr;
  return read_genotype_1(name);
}

void BM_PixelLoop(benchmark::State &state) {
  Setup &s = setup();
  genotype *g = compile(kEffects[state.range(0)]);
  if (!g) {
    state.SkipWithError("the effect does not compile");
    return;
  }
  if (state.range(0) == 1 && function_node_count(g) != TREE_FUNCTION_NODES) {
    const std::string why = "the tree has " + std::to_string(function_node_count(g)) +
                            " function nodes, not " + std::to_string(TREE_FUNCTION_NODES);
    free_genotype(g);
    state.SkipWithError(why.c_str());
    return;
  }
  nri_set_thread_count((int)state.range(1));
  s.state.effect_genotype = g;
  set_genotype_pass_args_and_constant_values(g);
  rendering_to_dest_p = 0;
  set_eval_image_nodes_array(g);
  eval_all_image_nodes(g);
  int planes = 0;  // nodes read from cached planes instead of evaluated per line
  for (int i = 0; i < g->n_nodes; i++) planes += g->nodes[i].image_count > 0 ? 1 : 0;
  state.SetLabel(std::string(kEffectNames[state.range(0)]) + ", " +
                 std::to_string(function_node_count(g)) + " function nodes, " +
                 std::to_string(planes) + " cached");
  rendering_to_dest_p = 1;
  crop_to_render_rect_p = 1;
  dest_buffer = s.output.data();
  bool first = true;
  for (auto _ : state) {
    eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, first ? 1 : 0);
    first = false;
    benchmark::DoNotOptimize(s.output.data());
  }
  dest_buffer = nullptr;
  rendering_to_dest_p = 0;
  s.state.effect_genotype = nullptr;
  free_all_temp_images();
  free_genotype(g);
  // Output pixels per second of wall-clock time, in millions.
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * W * H * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixelLoop)
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->ArgNames({"effect", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
