// Need-rect sufficiency: for an output region, the region the need-rect pass
// asks of each image input must be all the output reads. Each effect is
// compiled with the full catalogue and rendered over the region through the
// pixel loop and the real converters twice, once from the real inputs and
// once with every input pixel outside the input's need rect replaced by
// noise; the region's bytes must be the same. Effects whose node functions
// are still stand-ins are left out (and named) until their kernels exist.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/testing/render_setup.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/need_rect.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "filters/filters.h"
#include "filters/warps.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "nodefuns/kernel_decls.h"
#include "platform/threads.h"
#include "runtime/testing/testing.h"

namespace {

// The frame of the current case: 40 x 30 unless a case sets another.
constexpr int DEFAULT_FRAME_W = 40;
constexpr int DEFAULT_FRAME_H = 30;
int FRAME_W = DEFAULT_FRAME_W;
int FRAME_H = DEFAULT_FRAME_H;
constexpr int N_INPUTS = 2;

// Effects that read their inputs where the output is, and effects that read
// them elsewhere (offsets and warps). `pointwise` rows must always render;
// `reads` has bit i set when the effect reads input i.
struct effect_case {
  const char *text;
  bool pointwise;
  int reads;
};
const effect_case kEffects[] = {
    {"(def_effect Same_Fx (Source) dest = Source)", true, 1},
    {"(def_effect Scale_Fx (Source) amount = 0.5 dest = (* Source amount))", true, 1},
    {"(def_effect Ramp_Fx (Source) amount = 0.35 dest = (+ (* Source amount) (* x 0.25)))", true, 1},
    {"(def_effect Ygrad_Fx (Source) dest = (interp Source (* Source 0.5) (+ 0.5 y)))", true, 1},
    {"(def_effect Screen_Fx (Source) amount = 0.35 dest = (clamp (screen Source (* Source amount)) "
     "0 1))",
     true, 1},
    {"(def_effect Hue_Fx (Source) amount = 0.55 dest = (hue_shift (sat_scale Source amount) 0.1))",
     true, 1},
    {"(def_effect Cond_Fx (Source) dest = (if+ (- x y) Source (max Source 0.25)))", true, 1},
    {"(def_effect Dist_Fx (Source) dest = (* Source (dist (v2 x y) (v2 0.2 -0.1))))", true, 1},
    {"(def_effect Mix_Fx (Source Matte) dest = (interp Source Matte (+ 0.5 (* x 0.5))))", true, 3},
    {"(def_effect Matte_Fx (Source Matte) dest = (* Matte 0.75))", true, 2},
    // Constant offsets: (40 * 1024) >> 13 = 5 and (40 * -614) >> 13 = -3
    // pixels; wrapping in y; an offset reaching past the frame.
    {"(def_effect Offset_Fx (Source) dest = (warp_rel Source [0.25 -0.15] [0 0] 0))", false, 1},
    {"(def_effect Offset_Wrap_Fx (Source) dest = (warp_rel Source [0.25 -0.15] [0 1] 0))", false, 1},
    {"(def_effect Offset_Far_Fx (Source) dest = (warp_rel Source [3 0.5] [0 0] 0))", false, 1},
    // Varying offsets and coordinates, filtered reads, wrapping warps.
    {"(def_effect Offset_Var_Fx (Source) dest = (warp_rel Source (v2 (* x 0.1) 0.05) [0 0] 0))",
     false, 1},
    {"(def_effect Offset_Filt_Fx (Source) dest = (warp_rel Source [0.25 -0.15] [0 0] 1))", false, 1},
    {"(def_effect Warp_Fx (Source) dest = (warp Source (* xy 0.9) [0 0] 0))", false, 1},
    {"(def_effect Warp_Wrap_Fx (Source) dest = (warp Source (* xy 1.7) [1 1] 0))", false, 1},
    // Lenses and drops: image functions that read their image anywhere.
    {"(def_effect Flys_Fx (Source) dest = (flys_eye Source xy [6 5] [0.1 0] 10 2 0 1 0.3 [0 0]))", false,
     1},
    {"(def_effect Drops_Fx (Source Matte) dest = (warp Source (drops (monochrome Matte) xy 0.5 [3 1] 0 0 "
     "[0.1 0.8] [0.1 0.2] 5) [0 0] 0))",
     false, 3},
    // Paths between two positions: colour spreads and segment averages, at
    // full and at reduced resolution, bounded and wrapping.
    {"(def_effect Chroma_Fx (Source) dest = (chroma_warp Source (* xy .8) (* xy 1.1) [0 0] 5 [1 0 0] "
     "[0 1 0] [0 0 1] 0 1))",
     false, 1},
    {"(def_effect Chroma_Filt_Fx (Source) dest = (chroma_warp_filter Source (* xy .8) (+ xy [.1 .05]) "
     "[.5 .5] [0 0] [1 1] 4 [1 0 0] [0 1 0] [0 0 1] 1 1))",
     false, 1},
    {"(def_effect Blur_Warp_Fx (Source) dest = (blur_warp Source (- xy [.2 .1]) (+ xy [.1 0]) [1 1] 1 "
     "[0 0] 0 0))",
     false, 1},
    {"(def_effect Blur_Warp_Sub_Fx (Source) dest = (blur_warp Source (* xy .7) xy [1 2] 1 [1 1] 1 0))",
     false, 1},
    {"(def_effect Blur_Warp_Res_Fx (Source) dest = (blur_warp Source (* xy .9) (* xy 1.1) [1 1] 1 "
     "[0 0] 1 1))",
     false, 1},
};

// Output regions, inclusive: inside, at the corners, one pixel, the frame.
struct region {
  int x0, y0, x1, y1;
};
// (of the current frame, at least 21 x 13).
std::vector<region> frame_regions() {
  return {{5, 3, 20, 12},           {0, 0, 0, 0},
          {FRAME_W - 1, FRAME_H - 1, FRAME_W - 1, FRAME_H - 1},
          {12, FRAME_H - 10, FRAME_W - 1, FRAME_H - 1},
          {0, 0, 9, FRAME_H - 1},   {0, 0, FRAME_W - 1, FRAME_H - 1}};
}
const std::vector<region> kRegions = frame_regions();

int channel_set_of(int ptype) {
  const int c = ptype_channels(ptype);
  if (c & CHANNEL_LUMA) return c & CHANNEL_ALPHA ? CSET_LA : CSET_L;
  if (c & CHANNEL_RGB) return c & CHANNEL_ALPHA ? CSET_RGBA : CSET_RGB;
  return CSET_A;
}

// A descriptor of the whole frame in ptype, with stride samples of row pad.
Q_RasterInfo frame_raster(int ptype, int stride) {
  Q_RasterInfo r{};
  r.width = FRAME_W, r.height = FRAME_H, r.x0 = 0, r.y0 = 0;
  r.x1 = FRAME_W - 1, r.y1 = FRAME_H - 1;
  r.ptype = ptype;
  r.bits_per_channel = 8 * ptype_bytes_per_channel(ptype);
  r.channel_set = channel_set_of(ptype);
  r.bytes_per_pixel = 4 * ptype_bytes_per_channel(ptype);
  r.sample_step = 1;
  r.stride = stride;
  r.const_a = 1.0f;
  return r;
}

size_t raster_bytes(const Q_RasterInfo &r) {
  return static_cast<size_t>(raster_row_bytes(&r)) * static_cast<size_t>(r.height);
}

// A byte of noise: a hash of seed, pixel and slot, never of evaluation order.
uint8_t noise_byte(uint32_t seed, int x, int y, int slot) {
  uint32_t h = seed * 0x9e3779b9u ^ static_cast<uint32_t>(x) * 0x85ebca6bu ^
               static_cast<uint32_t>(y) * 0xc2b2ae35u ^ static_cast<uint32_t>(slot) * 0x27d4eb2fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return static_cast<uint8_t>(h >> 8);
}

// The input pictures: smooth gradients with varying alpha, different per
// input.
std::vector<uint8_t> input_picture(const Q_RasterInfo &r, int input) {
  std::vector<uint8_t> pixels(raster_bytes(r));
  for (int y = 0; y < FRAME_H; y++)
    for (int x = 0; x < FRAME_W; x++) {
      uint8_t *p = pixels.data() + raster_pixel_offset(&r, x, y);
      p[0] = static_cast<uint8_t>(255 - 5 * x - 40 * input);  // A
      p[1] = static_cast<uint8_t>(6 * x + 7 * y + 60 * input);  // B
      p[2] = static_cast<uint8_t>(230 - 7 * y);                 // G
      p[3] = static_cast<uint8_t>((x * y * 13 + 90 * input) & 255);  // R
    }
  return pixels;
}

// pixels with every pixel outside need (inclusive frame pixels) replaced by
// noise; all of them when need is empty.
std::vector<uint8_t> noise_outside(std::vector<uint8_t> pixels, const Q_RasterInfo &r,
                                   const rect &need, uint32_t seed) {
  for (int y = 0; y < FRAME_H; y++)
    for (int x = 0; x < FRAME_W; x++) {
      if (!need.empty && x >= need.x0 && x <= need.x1 && y >= need.y0 && y <= need.y1) continue;
      uint8_t *p = pixels.data() + raster_pixel_offset(&r, x, y);
      for (int s = 0; s < 4; s++) p[s] = noise_byte(seed, x, y, s);
    }
  return pixels;
}

std::string str(const rect &r) {
  if (r.empty) return "EMPTY";
  return "(" + std::to_string(r.x0) + " " + std::to_string(r.x1) + ", " + std::to_string(r.y0) +
         " " + std::to_string(r.y1) + ")";
}

std::string str(const region &g) {
  return "region (" + std::to_string(g.x0) + " " + std::to_string(g.x1) + ", " +
         std::to_string(g.y0) + " " + std::to_string(g.y1) + ")";
}

// The stand-in a node of g runs instead of a missing kernel, or null.
const char *missing_kernel_of(const genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION) continue;
    for (int k = 0; k < n_missing_node_funs; k++)
      if (missing_node_funs[k].fun == n->line_fun || missing_node_funs[k].fun == n->image_fun)
        return missing_node_funs[k].name;
  }
  return nullptr;
}

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

class NeedRectSufficiency : public ::testing::Test {
 protected:
  void SetUp() override {
    init_globals_members(&state_);
    current_globals = &state_;
    vztest::use_engine();
    install_filter_hooks();  // the warps' mipmap pyramid
    nri_set_thread_count(1);
    for (int i = 0; i < N_INPUTS; i++) state_.var_elnums[VAR_IMAGE1 + i] = 4;
    use_frame(DEFAULT_FRAME_W, DEFAULT_FRAME_H);
  }
  // The frame of the following renders, with its input pictures.
  void use_frame(int w, int h) {
    FRAME_W = w;
    FRAME_H = h;
    for (int i = 0; i < N_INPUTS; i++) {
      input_raster_infos[i] = frame_raster(PTYPE_RGBA8, 0);
      pictures_[i] = input_picture(input_raster_infos[i], i);
    }
    *temp_raster_info = frame_raster(PTYPE_RGBA8, 0);
    vztest::set_whole_frame(FRAME_W, FRAME_H);
  }
  void TearDown() override {
    FRAME_W = DEFAULT_FRAME_W;
    FRAME_H = DEFAULT_FRAME_H;
    genotype_.reset();
    free_all_temp_images();
    for (int i = 0; i < N_INPUTS; i++) {
      source_images[i] = nullptr;
      input_raster_infos[i] = Q_RasterInfo{};
    }
    clear_converter_hooks();
    current_globals = nullptr;
  }

  genotype *compile(const char *text) {
    genotype_.reset();
    open_reading_from_string(text);
    char name[64];
    if (read_to_next_def(name, sizeof name) != 0) return nullptr;
    genotype_.reset(read_genotype_1(name));
    return genotype_.get();
  }

  // The render start: constants folded, enabled flags set, image nodes
  // evaluated into planes from the current inputs.
  void start_render(genotype *g) {
    current_globals->effect_genotype = g;
    set_genotype_pass_args_and_constant_values(g);
    rendering_to_dest_p = 0;
    set_eval_image_nodes_array(g);
    eval_all_image_nodes(g);
  }

  // What each input must supply for the output region, within the frame,
  // as the host adapter asks it after the render set-up.
  void need_rects(genotype *g, const region &out, rect need[N_INPUTS]) {
    free_all_temp_images();
    // Image nodes that evaluate an input into their own planes (the blur
    // warp) read it during the set-up.
    for (int i = 0; i < N_INPUTS; i++) source_images[i] = pictures_[i].data();
    start_render(g);
    for (int i = 0; i < N_INPUTS; i++) source_images[i] = nullptr;
    rect dest;
    set_rect(&dest, out.x0, out.y0, out.x1, out.y1);
    set_genotype_need_rects(g, &dest);
    for (int i = 0; i < N_INPUTS; i++) {
      set_rect(&need[i], 0, 0, FRAME_W - 1, FRAME_H - 1);
      get_genotype_input_need_rect(g, i, &need[i]);
    }
  }

  // Renders the output region of g from the given input pictures in ptype
  // with the given worker count; returns the raster (pre-filled with 0xa5).
  std::vector<uint8_t> render(genotype *g, std::vector<uint8_t> inputs[N_INPUTS], int ptype,
                              const region &out, int workers) {
    for (int i = 0; i < N_INPUTS; i++) source_images[i] = inputs[i].data();
    *dest_raster_info = frame_raster(ptype, 3);
    std::vector<uint8_t> bytes(raster_bytes(*dest_raster_info), 0xa5);
    nri_set_thread_count(workers);
    free_all_temp_images();  // every render evaluates its image nodes afresh
    // The tile's crop rectangle is set before the image nodes run: those
    // that fill only the crop rectangle (the warps) must see this tile's.
    render_info->crop_x0 = out.x0, render_info->crop_y0 = out.y0;
    render_info->crop_x1 = out.x1, render_info->crop_y1 = out.y1;
    start_render(g);
    rendering_to_dest_p = 1;
    crop_to_render_rect_p = 1;
    dest_buffer = bytes.data();
    eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, 1);
    dest_buffer = nullptr;
    rendering_to_dest_p = 0;
    for (int i = 0; i < N_INPUTS; i++) source_images[i] = nullptr;
    return bytes;
  }

  // The bytes of the region's pixels, row by row.
  static std::vector<uint8_t> region_bytes(const std::vector<uint8_t> &bytes, const region &out) {
    const Q_RasterInfo &r = *dest_raster_info;
    std::vector<uint8_t> kept;
    for (int y = out.y0; y <= out.y1; y++) {
      const uint8_t *row = bytes.data() + raster_pixel_offset(&r, out.x0, y);
      kept.insert(kept.end(), row, row + static_cast<ptrdiff_t>(out.x1 - out.x0 + 1) * r.bytes_per_pixel);
    }
    return kept;
  }

  // Noise (seeded from seed) outside each input's need rect for out leaves
  // the region's bytes as they are, rendered to each output type at each
  // worker count.
  void expect_need_rects_suffice(genotype *g, const region &out, uint32_t seed, std::initializer_list<int> ptypes,
                                 std::initializer_list<int> worker_counts) {
    rect need[N_INPUTS];
    need_rects(g, out, need);
    std::vector<uint8_t> noisy[N_INPUTS];
    for (int i = 0; i < N_INPUTS; i++)
      noisy[i] = noise_outside(pictures_[i], input_raster_infos[i], need[i], seed + static_cast<uint32_t>(i));
    for (int ptype : ptypes) {
      for (int workers : worker_counts) {
        const std::vector<uint8_t> want = render(g, pictures_, ptype, out, workers);
        const std::vector<uint8_t> got = render(g, noisy, ptype, out, workers);
        EXPECT_EQ(region_bytes(got, out), region_bytes(want, out))
            << "need rects " << str(need[0]) << " " << str(need[1]) << ", " << ptype_to_str(ptype) << ", "
            << workers << " workers";
      }
    }
  }

  Globals state_;
  std::vector<uint8_t> pictures_[N_INPUTS];
  genotype_ptr genotype_;
  vztest::ScratchConfigDir config_;
};

TEST_F(NeedRectSufficiency, NoiseOutsideTheNeedRectLeavesTheOutputRegionUnchanged) {
  int rendered = 0;
  for (const effect_case &e : kEffects) {
    SCOPED_TRACE(e.text);
    genotype *g = compile(e.text);
    ASSERT_NE(g, nullptr);
    if (const char *missing = missing_kernel_of(g)) {
      EXPECT_FALSE(e.pointwise) << "needs the missing " << missing;
      std::cout << "[ SKIPPED  ] " << e.text << ": " << missing << " is not available\n";
      continue;
    }
    rendered++;
    for (const region &out : kRegions) {
      SCOPED_TRACE(str(out));
      expect_need_rects_suffice(g, out, 17u, {PTYPE_RGBA8, PTYPE_RGBA16}, {1, 3});
    }
  }
  int pointwise = 0;
  for (const effect_case &e : kEffects) pointwise += e.pointwise ? 1 : 0;
  EXPECT_GE(rendered, pointwise);
}

// The segment averages at every reduced level (1/2 to 1/16) on frames whose
// sides leave a remainder of one at the level (41 x 31 at half size, 45 x 29
// at a quarter, 33 x 17 at every level): the reduced grid's last column then
// lies on the frame's last column, and a read at the reduced pixel's centre
// would fall past the row. Noise outside the need rect leaves the region
// unchanged here too (and under AddressSanitizer nothing is read past a
// plane).
TEST_F(NeedRectSufficiency, ReducedLevelsOnOddFramesReadOnlyTheirNeedRects) {
  struct frame_size {
    int w, h;
  };
  for (const frame_size f : {frame_size{41, 31}, frame_size{45, 29}, frame_size{33, 17}}) {
    use_frame(f.w, f.h);
    for (int level = 1; level <= 4; level++) {
      const std::string text = "(def_effect Blur_Warp_Level_Fx (Source) dest = (blur_warp Source "
                               "(- xy (* (monochrome Source) [.1 .05])) (+ xy [.1 0]) [1 1] 1 [0 0] 1 " +
                               std::to_string(level) + "))";
      SCOPED_TRACE(std::to_string(f.w) + " x " + std::to_string(f.h) + ", level " + std::to_string(level));
      genotype *g = compile(text.c_str());
      ASSERT_NE(g, nullptr);
      for (const region &out : frame_regions()) {
        SCOPED_TRACE(str(out));
        expect_need_rects_suffice(g, out, 29u, {PTYPE_RGBA8}, {1, 3});
      }
    }
  }
}

// An input read only inside the segment ends (Matte here) is not made into
// planes: at a reduced level its pixels are copied from the input itself, at
// the full-resolution pixels the stepped plane reads take, never the reduced
// positions taken as full-resolution ones. Noise outside its need rect leaves
// the region unchanged, from 8- and 16-bit inputs.
TEST_F(NeedRectSufficiency, AnInputReadOnlyInsideTheSegmentEndsReadsItsNeedRect) {
  struct frame_size {
    int w, h;
  };
  for (const frame_size f : {frame_size{41, 31}, frame_size{33, 17}}) {
    for (int level = 1; level <= 4; level++) {
      const std::string text = "(def_effect Blur_Warp_Ends_Fx (Source Matte) dest = (blur_warp Source "
                               "(- xy (* (monochrome Matte) [.1 .05])) (+ xy [.1 0]) [1 1] 1 [0 0] 1 " +
                               std::to_string(level) + "))";
      genotype *g = compile(text.c_str());
      ASSERT_NE(g, nullptr);
      for (int ptype : {PTYPE_RGBA8, PTYPE_RGBA16}) {
        SCOPED_TRACE(std::to_string(f.w) + " x " + std::to_string(f.h) + ", level " + std::to_string(level) +
                     ", " + ptype_to_str(ptype));
        use_frame(f.w, f.h);
        for (int i = 0; i < N_INPUTS; i++) {
          input_raster_infos[i] = frame_raster(ptype, 0);
          pictures_[i] = input_picture(input_raster_infos[i], i);
        }
        for (const region &out : frame_regions()) {
          SCOPED_TRACE(str(out));
          expect_need_rects_suffice(g, out, 41u, {PTYPE_RGBA8}, {3});
        }
      }
    }
  }
}

TEST_F(NeedRectSufficiency, PointWiseEffectsNeedExactlyTheOutputRegion) {
  // The cases above would pass with full need rects too; a point-wise effect
  // must ask for no more than the region, and nothing of an input it does
  // not read.
  for (const effect_case &e : kEffects) {
    if (!e.pointwise) continue;
    SCOPED_TRACE(e.text);
    genotype *g = compile(e.text);
    ASSERT_NE(g, nullptr);
    for (const region &out : kRegions) {
      SCOPED_TRACE(str(out));
      rect need[N_INPUTS];
      need_rects(g, out, need);
      rect want;
      set_rect(&want, out.x0, out.y0, out.x1, out.y1);
      rect none{};
      none.empty = 1;
      for (int i = 0; i < N_INPUTS; i++)
        EXPECT_EQ(str(need[i]), str(e.reads & (1 << i) ? want : none)) << "input " << i;
    }
  }
}

TEST_F(NeedRectSufficiency, NoiseInsideTheNeedRectChangesTheOutput) {
  // The comparison can see the input: noise over the whole input changes
  // the region of every effect that reads it.
  for (const effect_case &e : kEffects) {
    if (!e.pointwise) continue;
    SCOPED_TRACE(e.text);
    genotype *g = compile(e.text);
    ASSERT_NE(g, nullptr);
    const region out = kRegions[0];
    rect none{};
    none.empty = 1;
    std::vector<uint8_t> noisy[N_INPUTS];
    for (int i = 0; i < N_INPUTS; i++)
      noisy[i] = noise_outside(pictures_[i], input_raster_infos[i], none, 17u + i);
    EXPECT_NE(region_bytes(render(g, noisy, PTYPE_RGBA8, out, 1), out),
              region_bytes(render(g, pictures_, PTYPE_RGBA8, out, 1), out));
  }
}

// A chroma warp that aborts (here because a stray table is in place) frees
// the table as the abort unwinds, so the next render finds none.
TEST_F(NeedRectSufficiency, AnAbortedChromaWarpLeavesNoTable) {
  genotype *g = compile(
      "(def_effect Chroma_Abort_Fx (Source) dest = (chroma_warp Source (* xy .8) xy [0 0] 4 [1 0 0] "
      "[0 1 0] [0 0 1] 0 1))");
  ASSERT_NE(g, nullptr);
  const region out = kRegions[0];
  const std::vector<uint8_t> want = render(g, pictures_, PTYPE_RGBA8, out, 1);
  const int rgb[3][3] = {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
  set_chroma_warp_color_scales(4, rgb[0], rgb[1], rgb[2], 0, 4096);
  {
    vztest::ErrorCapture errors;
    EXPECT_EQ(vztest::abort_code([&] { render(g, pictures_, PTYPE_RGBA8, out, 1); }), 1);
    EXPECT_TRUE(errors.has(8, "set_chroma_warp_color_scales: was already set."));
  }
  EXPECT_EQ(chroma_warp_color_scales, nullptr);
  rendering_to_dest_p = 0;
  crop_to_render_rect_p = 0;
  dest_buffer = nullptr;
  for (int i = 0; i < N_INPUTS; i++) source_images[i] = nullptr;
  EXPECT_EQ(region_bytes(render(g, pictures_, PTYPE_RGBA8, out, 1), out), region_bytes(want, out));
}

}  // namespace
