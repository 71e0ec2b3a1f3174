// Generated noise end to end on a 2048 x 1556 frame: the Clouds effect at its
// defaults (fractal-noise image of 8 octaves between two colours, screened
// over the background), and per-pixel solid noise through the noise bodies
// and their node caches, at one worker and at 8. Each iteration makes the
// noise image again and runs the scanline loop into an rgba8 host raster.
// Reports Mpixels/s of output (wall-clock rate).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/testing/render_setup.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/elnum_ctx.h"
#include "kernels/kernel_hooks.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int W = 2048;
constexpr int H = 1556;

// Clouds at its defaults, its parameters written in as constants: frequency
// 2 x (0.4, 1), 8 octaves, seed .234, colours black to white, combine Screen.
const char *const kEffects[] = {
    "(def_effect Clouds_Fx (Background) "
    " tex = (interp [0 0 0] [1 1 1] (noise (* 2 (v2 .4 1)) 8 [0 0] .234)) "
    " dest = (screen (clamp tex 0 1) Background))",
    "(def_effect SolidNoise_Fx (Background) "
    " dest = (screen (warp_noise xy 8 4 .234) Background))",
};
const char *const kEffectNames[] = {"clouds", "warp_noise"};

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
  std::vector<uint8_t> input = std::vector<uint8_t>((size_t)W * H * 4);
  std::vector<uint8_t> output = std::vector<uint8_t>((size_t)W * H * 4);

  Setup() {
    init_globals_members(&state);
    current_globals = &state;
    vztest::use_engine();
    install_kernel_hooks();
    state.var_elnums[VAR_IMAGE1] = 4;
    for (size_t i = 0; i < input.size(); i++) input[i] = (uint8_t)(i * 2654435761u >> 24);
    *temp_raster_info = frame_raster();
    *dest_raster_info = frame_raster();
    vztest::set_whole_frame(W, H);
    input_raster_infos[0] = frame_raster();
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

void BM_Noise(benchmark::State &state) {
  Setup &s = setup();
  genotype *g = compile(kEffects[state.range(0)]);
  if (!g) {
    state.SkipWithError("the effect does not compile");
    return;
  }
  nri_set_thread_count((int)state.range(1));
  s.state.effect_genotype = g;
  set_genotype_pass_args_and_constant_values(g);
  state.SetLabel(kEffectNames[state.range(0)]);
  bool first = true;
  for (auto _ : state) {
    // The noise image is made anew, as on a new frame.
    for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags &= ~NODE_IMAGES_VALID;
    rendering_to_dest_p = 0;
    set_eval_image_nodes_array(g);
    eval_all_image_nodes(g);
    rendering_to_dest_p = 1;
    crop_to_render_rect_p = 1;
    dest_buffer = s.output.data();
    eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, first ? 1 : 0);
    first = false;
    benchmark::DoNotOptimize(s.output.data());
  }
  dest_buffer = nullptr;
  rendering_to_dest_p = 0;
  s.state.effect_genotype = nullptr;
  free_all_temp_images();
  free_genotype(g);
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * W * H * 1e-6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Noise)
    ->ArgNames({"effect", "workers"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
