// Switching effects on one render state, as a user does who picks another
// effect on a node: each render compiles its effect anew, makes its image
// nodes, and runs the scanline loop over several frames, building the loop's
// node array on the first and reusing it on the others. Nothing the engine
// keeps from the effect before may leak into the next one: every effect
// renders the same bytes whatever was rendered before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/testing/render_setup.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "kernels/kernel_hooks.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "platform/threads.h"
#include "runtime/testing/testing.h"

namespace {

constexpr int W = 61;
constexpr int H = 37;

// Generated noise made as an image node and read by the loop; noise made
// per pixel from the coordinates; a point-wise mix of the source; and one
// whose image node is the whole output.
const char *const kEffects[] = {
    "(def_effect Clouds_Fx (Background) "
    " tex = (interp [0 0 0] [1 1 1] (noise (* 2 (v2 .4 1)) 8 [0 0] .234)) "
    " dest = (screen (clamp tex 0 1) Background))",
    "(def_effect SolidNoise_Fx (Background) "
    " dest = (screen (warp_noise xy 8 4 .234) Background))",
    "(def_effect Mix_Fx (Background) dest = (+ (* Background .5) (* (v3 x y .25) .5)))",
    "(def_effect Blur_Fx (Background) dest = (blur Background [3 2] 1 1 0))",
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

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

class EffectSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    init_globals_members(&state_);
    current_globals = &state_;
    vztest::use_engine();
    install_kernel_hooks();
    state_.var_elnums[VAR_IMAGE1] = 4;
    input_.resize((size_t)W * H * 4);
    for (size_t i = 0; i < input_.size(); i++) input_[i] = (uint8_t)(i * 2654435761u >> 24);
    *temp_raster_info = frame_raster();
    *dest_raster_info = frame_raster();
    vztest::set_whole_frame(W, H);
    input_raster_infos[0] = frame_raster();
    source_images[0] = input_.data();
  }
  void TearDown() override {
    free_all_temp_images();
    source_images[0] = nullptr;
    input_raster_infos[0] = Q_RasterInfo{};
    dest_buffer = nullptr;
    rendering_to_dest_p = 0;
    nri_set_thread_count(1);
    clear_converter_hooks();
    current_globals = nullptr;
  }

  static genotype *compile(const char *text) {
    open_reading_from_string(text);
    char name[64];
    if (read_to_next_def(name, sizeof name) != 0) return nullptr;
    return read_genotype_1(name);
  }

  // Compiles the effect and renders `frames` frames of it with `workers`
  // workers; the bytes of the last frame.
  std::vector<uint8_t> render(const char *text, int workers, int frames) {
    genotype_ptr g(compile(text));
    EXPECT_NE(g, nullptr) << text;
    if (!g) return {};
    nri_set_thread_count(workers);
    state_.effect_genotype = g.get();
    set_genotype_pass_args_and_constant_values(g.get());
    std::vector<uint8_t> out((size_t)W * H * 4, 0xa5);
    for (int frame = 0; frame < frames; frame++) {
      // The image nodes are made anew, as on a new frame.
      for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags &= ~NODE_IMAGES_VALID;
      rendering_to_dest_p = 0;
      set_eval_image_nodes_array(g.get());
      eval_all_image_nodes(g.get());
      rendering_to_dest_p = 1;
      crop_to_render_rect_p = 1;
      dest_buffer = out.data();
      eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, frame == 0 ? 1 : 0);
    }
    dest_buffer = nullptr;
    rendering_to_dest_p = 0;
    state_.effect_genotype = nullptr;
    free_all_temp_images();
    return out;
  }

  Globals state_;
  std::vector<uint8_t> input_;
};

TEST_F(EffectSwitch, EveryEffectRendersTheSameAfterAnyOther) {
  constexpr int n = sizeof kEffects / sizeof kEffects[0];
  for (int workers : {1, 3}) {
    // Each effect alone first, over three frames: the first frame builds the
    // loop's array, the others reuse it, and all give the same bytes.
    std::vector<uint8_t> alone[n];
    for (int e = 0; e < n; e++) {
      alone[e] = render(kEffects[e], workers, 1);
      EXPECT_EQ(render(kEffects[e], workers, 3), alone[e]) << kEffects[e] << ", " << workers << " workers";
    }
    // Then every effect right after every other.
    for (int before = 0; before < n; before++)
      for (int after = 0; after < n; after++) {
        if (before == after) continue;
        render(kEffects[before], workers, 3);
        EXPECT_EQ(render(kEffects[after], workers, 3), alone[after])
            << kEffects[after] << " after " << kEffects[before] << ", " << workers << " workers";
      }
  }
}

}  // namespace
