// The scanline loop end to end: a point-wise effect compiled from text with
// the full catalogue, evaluated over a 512 x 512 frame into an rgba8 host
// raster through the real converters, at several worker counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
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

constexpr int W = 512;
constexpr int H = 512;

const char *const kEffects[] = {
    "(def_effect Scale_Fx (Source) amount = 0.5 dest = (* Source amount))",
    "(def_effect Screen_Fx (Source) amount = 0.35 dest = (clamp (screen Source (* Source amount)) "
    "0 1))",
    "(def_effect Hue_Fx (Source) amount = 0.55 dest = (hue_shift (sat_scale Source amount) 0.1))",
};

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
  nri_set_thread_count((int)state.range(1));
  s.state.effect_genotype = g;
  set_genotype_pass_args_and_constant_values(g);
  rendering_to_dest_p = 0;
  set_eval_image_nodes_array(g);
  eval_all_image_nodes(g);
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
  state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_PixelLoop)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})
    ->ArgNames({"effect", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
