// Render invariance: small point-wise effects compiled from definition text
// with the full catalogue, rendered through the pixel loop and the real
// converters into host rasters, must give the same bytes at every worker
// count, for one tile and for many tiles of odd sizes, and for two
// instances rendering alternately.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/testing/render_setup.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/render_vars.h"
#include "evaluator/rows.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/compile.h"
#include "language/elnum_ctx.h"
#include "language/funinfo.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

constexpr int FRAME_W = 37;  // odd sizes, so no band or tile is even
constexpr int FRAME_H = 23;

// The point-wise fixture effects; each reads its one rgba input.
const char *const kFixtures[] = {
    "(def_effect Scale_Fx (Source) amount = 0.5 dest = (* Source amount))",
    "(def_effect Ramp_Fx (Source) amount = 0.35 dest = (+ (* Source amount) (* x 0.25)))",
    "(def_effect Ygrad_Fx (Source) dest = (interp Source (* Source 0.5) (+ 0.5 y)))",
    "(def_effect Screen_Fx (Source) amount = 0.35 dest = (clamp (screen Source (* Source amount)) "
    "0 1))",
    "(def_effect Hue_Fx (Source) amount = 0.55 dest = (hue_shift (sat_scale Source amount) 0.1))",
    "(def_effect Cond_Fx (Source) dest = (if+ (- x y) Source (max Source 0.25)))",
    "(def_effect Dist_Fx (Source) dest = (* Source (dist (v2 x y) (v2 0.2 -0.1))))",
    // The conditional takes c's line for strips where its value is one
    // value (the right of the frame), and chooses pixel by pixel in others;
    // c is read after it.
    "(def_effect Share_Fx (Source) c = (coerce_to_v3 Source) "
    "dest = (+ (if> (max (get_alpha Source) 0.6) 0.7 (* c 0.5) c) (* c 0.25)))",
    // m is one value over the top and bottom rows and over the right of the
    // others: the division, the conditional and the layering ask whether its
    // line is one value, row after row and strip after strip in the same
    // lines.
    "(def_effect Unpremult_Fx (Source) c = (coerce_to_v3 Source) "
    "m = (max (get_alpha Source) (+ 0.3 (* 4 (* y y)))) "
    "dest = (comp_premult (* c 0.5) (if> m 0 (/ c m) c) m))",
};

// --- Set-up --------------------------------------------------------------------

// The real converters behind the evaluator's hooks.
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

// The input: an rgba8 picture with a rounded gradient and varying alpha.
struct input_picture {
  Q_RasterInfo rinfo = frame_raster(PTYPE_RGBA8, 0);
  std::vector<uint8_t> pixels;
  input_picture() {
    pixels.resize(raster_bytes(rinfo));
    for (int y = 0; y < FRAME_H; y++)
      for (int x = 0; x < FRAME_W; x++) {
        uint8_t *p = pixels.data() + raster_pixel_offset(&rinfo, x, y);
        p[0] = static_cast<uint8_t>(255 - 5 * x);         // A
        p[1] = static_cast<uint8_t>(11 * x + 7 * y);      // B
        p[2] = static_cast<uint8_t>(200 - 8 * y);         // G
        p[3] = static_cast<uint8_t>((x * y * 13) & 255);  // R
      }
  }
};

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

// One tile: a crop rectangle, inclusive.
struct tile {
  int x0, y0, x1, y1;
};
std::vector<tile> one_tile() { return {{0, 0, FRAME_W - 1, FRAME_H - 1}}; }
// Bands of 5, 7 and 11 rows, the last two bands split at column 17.
std::vector<tile> odd_tiles() {
  return {{0, 0, FRAME_W - 1, 4},
          {0, 5, 16, 11},
          {17, 5, FRAME_W - 1, 11},
          {0, 12, 16, 22},
          {17, 12, FRAME_W - 1, 22}};
}

class RenderInvariance : public ::testing::Test {
 protected:
  void SetUp() override {
    init_globals_members(&state_);
    current_globals = &state_;
    vztest::use_engine();
    nri_set_thread_count(1);
    state_.var_elnums[VAR_IMAGE1] = 4;
    set_frame();
  }
  void TearDown() override {
    for (auto &g : genotypes_) g.reset();
    free_all_temp_images();
    for (int i = 0; i < 2; i++) {
      source_images[i] = nullptr;
      input_raster_infos[i] = Q_RasterInfo{};
    }
    clear_converter_hooks();
    current_globals = nullptr;
  }

  // Temp raster, render geometry and the input, all over the whole frame.
  void set_frame() {
    *temp_raster_info = frame_raster(PTYPE_RGBA8, 0);
    vztest::set_whole_frame(FRAME_W, FRAME_H);
    input_raster_infos[0] = input_.rinfo;
    source_images[0] = input_.pixels.data();
  }

  genotype *compile(const char *text) {
    open_reading_from_string(text);
    char name[64];
    if (read_to_next_def(name, sizeof name) != 0) return nullptr;
    genotypes_.emplace_back(read_genotype_1(name));
    return genotypes_.back().get();
  }

  // Renders g into a fresh raster of ptype over tiles with the given worker
  // count; returns the raster's bytes (pre-filled with 0xa5).
  std::vector<uint8_t> render(genotype *g, int ptype, const std::vector<tile> &tiles, int workers) {
    *dest_raster_info = frame_raster(ptype, 3);
    std::vector<uint8_t> out(raster_bytes(*dest_raster_info), 0xa5);
    nri_set_thread_count(workers);
    free_all_temp_images();  // every render evaluates its image nodes afresh
    start_render(g);
    rendering_to_dest_p = 1;
    crop_to_render_rect_p = 1;
    dest_buffer = out.data();
    bool first = true;
    for (const tile &t : tiles) {
      render_info->crop_x0 = t.x0, render_info->crop_y0 = t.y0;
      render_info->crop_x1 = t.x1, render_info->crop_y1 = t.y1;
      eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, first ? 1 : 0);
      first = false;
    }
    dest_buffer = nullptr;
    rendering_to_dest_p = 0;
    return out;
  }

  // The render start: constants folded, the image nodes (the compile passes
  // make time-invariant shared subtrees into images) evaluated into planes.
  void start_render(genotype *g) {
    current_globals->effect_genotype = g;
    set_genotype_pass_args_and_constant_values(g);
    rendering_to_dest_p = 0;
    set_eval_image_nodes_array(g);
    eval_all_image_nodes(g);
  }

  Globals state_;
  input_picture input_;
  std::vector<genotype_ptr> genotypes_;
  vztest::ScratchConfigDir config_;
};

void set_byte_passes_and_strips(bool passes, int32_t strip) {
  set_pixel_loop_byte_passes(passes);
  set_pixel_loop_strip_width(strip);
}

// The pixel loop's byte passes and strip width, and the fixture's one rgba
// source, put back at the end of a test that renders two sources.
struct TwoSourceScope {
  int32_t strip = pixel_loop_strip_width();
  bool passes = set_pixel_loop_byte_passes(true);
  ~TwoSourceScope() {
    set_pixel_loop_strip_width(strip);
    set_pixel_loop_byte_passes(passes);
    current_globals->var_elnums[VAR_IMAGE1] = 4;
    current_globals->var_elnums[VAR_IMAGE2] = 0;
  }
};

// Bytes of pixel (x, y) of a rendered raster.
const uint8_t *pixel_at(const std::vector<uint8_t> &bytes, const Q_RasterInfo &r, int x, int y) {
  return bytes.data() + raster_pixel_offset(&r, x, y);
}

TEST_F(RenderInvariance, EveryFixtureCompilesAndWritesEveryPixel) {
  int with_image_nodes = 0;  // fixtures whose x and y subtrees become cached planes
  for (const char *text : kFixtures) {
    genotype *g = compile(text);
    ASSERT_NE(g, nullptr) << text;
    std::vector<uint8_t> out = render(g, PTYPE_RGBA8, one_tile(), 1);
    const Q_RasterInfo r = *dest_raster_info;
    // Every pixel is written: its four bytes are not all the fill, and the
    // row pads are.
    int untouched = 0, distinct = 0;
    uint32_t first = 0;
    for (int y = 0; y < FRAME_H; y++) {
      for (int x = 0; x < FRAME_W; x++) {
        uint32_t v;
        std::memcpy(&v, pixel_at(out, r, x, y), 4);
        if (v == 0xa5a5a5a5u) untouched++;
        if (x == 0 && y == 0)
          first = v;
        else if (v != first)
          distinct++;
      }
      const uint8_t *pad = pixel_at(out, r, FRAME_W, y);
      for (int k = 0; k < 3; k++) ASSERT_EQ(pad[k], 0xa5) << text << " row " << y;
    }
    EXPECT_EQ(untouched, 0) << text;
    EXPECT_GT(distinct, FRAME_W) << text;  // a picture, not one colour
    for (int i = 0; i < g->n_nodes; i++)
      if (g->nodes[i].image_count > 0) {
        with_image_nodes++;
        break;
      }
  }
  EXPECT_GE(with_image_nodes, 3);
}

TEST_F(RenderInvariance, ScaleFixtureHalvesTheInput) {
  genotype *g = compile(kFixtures[0]);
  ASSERT_NE(g, nullptr);
  std::vector<uint8_t> out = render(g, PTYPE_RGBA8, one_tile(), 3);
  const Q_RasterInfo r = *dest_raster_info;
  for (int y = 0; y < FRAME_H; y++)
    for (int x = 0; x < FRAME_W; x++) {
      const uint8_t *in = input_.pixels.data() + raster_pixel_offset(&input_.rinfo, x, y);
      const uint8_t *o = pixel_at(out, r, x, y);
      for (int s = 0; s < 4; s++) {
        // 8-bit code c reads as fix (c * 4096 + 127) / 255 or so; halved and
        // written back as (v >> 4) it lands within one code of c / 2.
        EXPECT_NEAR(o[s], in[s] / 2, 1) << x << "," << y << " slot " << s;
      }
    }
}

TEST_F(RenderInvariance, SameBytesAtEveryWorkerCountAndTiling) {
  const int ptypes[] = {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF, PTYPE_LA8, PTYPE_RGB16};
  for (const char *text : kFixtures) {
    genotype *g = compile(text);
    ASSERT_NE(g, nullptr) << text;
    for (int ptype : ptypes) {
      const std::vector<uint8_t> reference = render(g, ptype, one_tile(), 1);
      for (int workers : {1, 2, 3, 8}) {
        EXPECT_EQ(render(g, ptype, one_tile(), workers), reference)
            << text << " " << ptype_to_str(ptype) << " one tile, " << workers << " workers";
        EXPECT_EQ(render(g, ptype, odd_tiles(), workers), reference)
            << text << " " << ptype_to_str(ptype) << " odd tiles, " << workers << " workers";
      }
    }
  }
}

// Point-wise arrays run strip by strip; those that read coordinates or
// planes run whole rows. Either way the bytes are those of whole rows, also
// with the output's alpha taken from an alpha source.
TEST_F(RenderInvariance, SameBytesInStripsAsInWholeRows) {
  struct StripWidthScope {
    int32_t saved = pixel_loop_strip_width();
    ~StripWidthScope() { set_pixel_loop_strip_width(saved); }
  } restore;
  const int ptypes[] = {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF, PTYPE_LA8};
  for (const char *text : kFixtures) {
    genotype *g = compile(text);
    ASSERT_NE(g, nullptr) << text;
    for (int ptype : ptypes) {
      set_pixel_loop_strip_width(0);
      const std::vector<uint8_t> reference = render(g, ptype, one_tile(), 1);
      for (int strip : {1, 5, 16, 36}) {
        set_pixel_loop_strip_width(strip);
        for (int workers : {1, 3}) {
          EXPECT_EQ(render(g, ptype, one_tile(), workers), reference)
              << text << " " << ptype_to_str(ptype) << " strips of " << strip << ", " << workers << " workers";
          EXPECT_EQ(render(g, ptype, odd_tiles(), workers), reference)
              << text << " " << ptype_to_str(ptype) << " odd tiles in strips of " << strip;
        }
      }
    }
  }
  genotype *g = compile("(def_effect Rgb_Fx (Source) dest = (sat_scale (coerce_to_v3 Source) 0.7))");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->nodes[0].elnum, 3);
  set_effect_copy_alpha_src(input_.pixels.data(), &input_.rinfo);
  set_pixel_loop_strip_width(0);
  const std::vector<uint8_t> reference = render(g, PTYPE_RGBA8, one_tile(), 1);
  for (int strip : {1, 7}) {
    set_pixel_loop_strip_width(strip);
    EXPECT_EQ(render(g, PTYPE_RGBA8, odd_tiles(), 3), reference) << "alpha source, strips of " << strip;
  }
  clear_alpha_z_srcs();
}

// The pixel loop evaluates (+ (* v s) o) in one pass where nothing else
// reads the product: the bytes of *+, in strips and in whole rows. A
// product that is read twice is made as before.
TEST_F(RenderInvariance, ProductAndSumInOnePassMatchMultiplyAdd) {
  const char *const kPairs[][2] = {
      {"(def_effect Pa_Fx (Source) dest = (+ (* (coerce_to_v3 Source) 0.35) 0.1))",
       "(def_effect Pb_Fx (Source) dest = (*+ (coerce_to_v3 Source) 0.35 0.1))"},
      {"(def_effect Qa_Fx (Source) dest = (+ (* (coerce_to_v3 Source) (v3 0.2 0.5 0.9)) (v3 0.1 0 -0.05)))",
       "(def_effect Qb_Fx (Source) dest = (*+ (coerce_to_v3 Source) (v3 0.2 0.5 0.9) (v3 0.1 0 -0.05)))"},
      {"(def_effect Ra_Fx (Source) dest = (+ (* (coerce_to_v3 Source) (+ x 0.5)) (* y 0.25)))",
       "(def_effect Rb_Fx (Source) dest = (*+ (coerce_to_v3 Source) (+ x 0.5) (* y 0.25)))"},
      {"(def_effect Sa_Fx (Source) p = (* Source 0.6) dest = (+ p (* p 0.5)))",
       "(def_effect Sb_Fx (Source) dest = (+ (* Source 0.6) (* (* Source 0.6) 0.5)))"},
  };
  for (const auto &pair : kPairs) {
    genotype *a = compile(pair[0]);
    genotype *b = compile(pair[1]);
    ASSERT_NE(a, nullptr) << pair[0];
    ASSERT_NE(b, nullptr) << pair[1];
    const std::vector<uint8_t> want = render(b, PTYPE_RGBA16, one_tile(), 1);
    for (int workers : {1, 3}) {
      EXPECT_EQ(render(a, PTYPE_RGBA16, one_tile(), workers), want) << pair[0] << ", " << workers << " workers";
      EXPECT_EQ(render(a, PTYPE_RGBA16, odd_tiles(), workers), want) << pair[0] << ", odd tiles";
    }
  }
}

TEST_F(RenderInvariance, AlphaFromTheAlphaSourceIsTheSameAtEveryWorkerCount) {
  // A three-element effect whose alpha comes from the input.
  genotype *g = compile("(def_effect Rgb_Fx (Source) dest = (* (coerce_to_v3 Source) (+ 1 x)))");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->nodes[0].elnum, 3);
  set_effect_copy_alpha_src(input_.pixels.data(), &input_.rinfo);
  const std::vector<uint8_t> reference = render(g, PTYPE_RGBA8, one_tile(), 1);
  const Q_RasterInfo r = *dest_raster_info;
  for (int y = 0; y < FRAME_H; y++)
    for (int x = 0; x < FRAME_W; x++)
      ASSERT_EQ(pixel_at(reference, r, x, y)[0], 255 - 5 * x) << x << "," << y;  // slot A copied
  for (int workers : {2, 3, 8}) {
    EXPECT_EQ(render(g, PTYPE_RGBA8, one_tile(), workers), reference) << workers;
    EXPECT_EQ(render(g, PTYPE_RGBA8, odd_tiles(), workers), reference) << workers;
  }
  clear_alpha_z_srcs();
}

TEST_F(RenderInvariance, TwoInstancesRenderingAlternatelyMatchEachAlone) {
  // The image filters keep nothing for these effects.
  save_filter_render_state_hook = [](filter_render_state *s) { *s = filter_render_state{}; };
  restore_filter_render_state_hook = [](const filter_render_state *) {};
  genotype *ga = compile(kFixtures[1]);
  ASSERT_NE(ga, nullptr);
  Globals state_b;
  init_globals_members(&state_b);
  state_b.var_elnums[VAR_IMAGE1] = 4;
  genotype *gb;
  {
    globals_scope scope(&state_b);
    gb = compile(kFixtures[5]);
  }
  ASSERT_NE(gb, nullptr);
  state_.effect_genotype = ga;

  nri_set_thread_count(3);
  const std::vector<uint8_t> alone_a = render(ga, PTYPE_RGBA16, odd_tiles(), 3);
  std::vector<uint8_t> alone_b;
  {
    globals_scope scope(&state_b);
    alone_b = render(gb, PTYPE_RGBA16, odd_tiles(), 3);
  }

  // Alternate tile by tile; each instance keeps its render context in its
  // own save block between its steps.
  *dest_raster_info = frame_raster(PTYPE_RGBA16, 3);
  std::vector<uint8_t> out_a(raster_bytes(*dest_raster_info), 0xa5), out_b = out_a;
  render_vars vars_a{}, vars_b{};
  struct instance {
    Globals *state;
    genotype *g;
    std::vector<uint8_t> *out;
    render_vars *vars;
  };
  instance instances[2] = {{&state_, ga, &out_a, &vars_a}, {&state_b, gb, &out_b, &vars_b}};
  for (instance &in : instances) {
    globals_scope scope(in.state);
    start_render(in.g);
    rendering_to_dest_p = 1;
    crop_to_render_rect_p = 1;
    dest_buffer = in.out->data();
    set_eval_nodes_array(&in.g->nodes[0], 0);
    save_render_vars(in.vars);
  }
  for (const tile &t : odd_tiles())
    for (instance &in : instances) {
      globals_scope scope(in.state);
      restore_render_vars(in.vars);
      render_info->crop_x0 = t.x0, render_info->crop_y0 = t.y0;
      render_info->crop_x1 = t.x1, render_info->crop_y1 = t.y1;
      eval_node_tree_pixel_loop(&in.g->nodes[0], nullptr, 0, 0);
      save_render_vars(in.vars);
    }
  dest_buffer = nullptr;
  rendering_to_dest_p = 0;
  EXPECT_EQ(out_a, alone_a);
  EXPECT_EQ(out_b, alone_b);
  EXPECT_NE(out_a, out_b);
  globals_scope scope(&state_b);
  free_all_temp_images();
}

// A lone element-wise node of two 8-bit sources runs as its byte pass
// wherever both sources hold the pixels (the second covers part of the
// frame, so rows and strips also go the usual way): the bytes of the lines
// converted in and out, at every worker count, tiling and strip width, for
// four elements from rgba8 and three from rgba8 or rgb8. Destination types
// whose slots differ are converted as before. The hue shifts by a constant
// shift likewise.
TEST_F(RenderInvariance, TwoSourceNodesAsBytePassesMatchConvertedLines) {
  TwoSourceScope restore;
  // The second source: pixels 4..29 of rows 2..19, samples of another ramp.
  Q_RasterInfo second = frame_raster(PTYPE_RGBA8, 2);
  second.x0 = 4, second.x1 = 29, second.y0 = 2, second.y1 = 19;
  second.width = 26, second.height = 18;
  std::vector<uint8_t> pixels(raster_bytes(second));
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
  source_images[1] = pixels.data();

  struct Sources {
    int elnum;
    int32_t ptype;
  };
  const char *const kOps[] = {"+", "-", "diff", "*", "screen", "screen_clamp", "min", "max"};
  for (const Sources &in : {Sources{4, PTYPE_RGBA8}, Sources{3, PTYPE_RGBA8}, Sources{3, PTYPE_RGB8}}) {
    input_raster_infos[0].ptype = second.ptype = in.ptype;
    input_raster_infos[0].channel_set = second.channel_set = channel_set_of(in.ptype);
    input_raster_infos[1] = second;
    current_globals->var_elnums[VAR_IMAGE1] = current_globals->var_elnums[VAR_IMAGE2] = in.elnum;
    // Each operator between the sources, and between a source and a
    // constant either way round; the pixels a pass takes in strips of 5
    // (the first source covers the frame) and in the tile inside both.
    const std::string k = in.elnum == 4 ? "(v4 0.1 0.55 0.9 0.3)" : "(v3 1.2 -0.1 0.45)";
    struct Form {
      std::string args;
      int64_t in_strips, in_tile;
    };
    const Form kForms[] = {{"SourceA SourceB", 25 * 18, 22 * 16},
                           {"SourceA " + k, FRAME_W * FRAME_H, 22 * 16},
                           {k + " SourceB", 25 * 18, 22 * 16}};
    // The hue shifts of a source by a constant shift, where the machine runs
    // their byte forms.
    const Form kHueForms[] = {{"SourceA 0.3", FRAME_W * FRAME_H, 22 * 16}, {"SourceB -0.45", 25 * 18, 22 * 16}};
    std::vector<std::pair<std::string, Form>> cases;
    for (const char *op : kOps)
      for (const Form &form : kForms) cases.push_back({op, form});
    for (const char *op : {"hue_shift", "hue_shift_preserve_luma"})
      for (const Form &form : kHueForms) cases.push_back({op, fix_hue_line_level() > 0 ? form : Form{form.args, 0, 0}});
    // A source itself, in whole rows: none lies inside the second source.
    cases.push_back({"", {"SourceA", FRAME_W * FRAME_H, 22 * 16}});
    cases.push_back({"", {"SourceB", 0, 22 * 16}});
    for (const auto &[op, form] : cases) {
      const std::string text =
          "(def_effect Bp_Fx (SourceA SourceB) dest = " + (op.empty() ? form.args : "(" + op + " " + form.args + ")") +
          ")";
      genotype *g = compile(text.c_str());
      ASSERT_NE(g, nullptr) << text;
      ASSERT_EQ(g->nodes[0].elnum, in.elnum) << text;
      for (int ptype : {PTYPE_RGBA8, PTYPE_RGB8, PTYPE_RGBA16, PTYPE_LA8}) {
        const bool passes = ptype == PTYPE_RGBA8 || (ptype == PTYPE_RGB8 && in.elnum == 3);
        const std::string what = "(" + op + " " + form.args + ") of " + ptype_to_str(in.ptype) + " x " +
                                 std::to_string(in.elnum) + " into " + ptype_to_str(ptype);
        set_byte_passes_and_strips(false, 1024);
        const std::vector<uint8_t> reference = render(g, ptype, one_tile(), 1);
        // Strips of 5: those of columns 5..29 lie in both sources, in rows
        // 2..19; whole rows of a tile inside the second source's box.
        set_byte_passes_and_strips(true, 5);
        int64_t before = pixel_loop_byte_pass_pixels();
        EXPECT_EQ(render(g, ptype, one_tile(), 1), reference) << what;
        EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, passes ? form.in_strips : 0) << what;
        set_byte_passes_and_strips(true, 0);
        before = pixel_loop_byte_pass_pixels();
        const std::vector<uint8_t> inside = render(g, ptype, {{6, 3, 27, 18}}, 3);
        EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, passes ? form.in_tile : 0) << what;
        for (int y = 3; y <= 18; y++)
          for (int x = 6; x <= 27; x++)
            ASSERT_EQ(std::memcmp(pixel_at(inside, *dest_raster_info, x, y),
                                  pixel_at(reference, *dest_raster_info, x, y), 4 * ptype_bytes_per_channel(ptype)),
                      0)
                << what << " at " << x << "," << y;
        for (int strip : {0, 5, 16})
          for (int workers : {2, 3, 8}) {
            set_byte_passes_and_strips(true, strip);
            EXPECT_EQ(render(g, ptype, odd_tiles(), workers), reference)
                << what << ", odd tiles, strips of " << strip << ", " << workers << " workers";
          }
      }
    }
  }
  // A node over one source twice; three elements with the destination's
  // alpha from an alpha source, written after the pass.
  for (const char *text : {"(def_effect Sq_Fx (SourceA SourceB) dest = (* SourceB SourceB))",
                           "(def_effect Ct_Fx (SourceA SourceB) dest = (* SourceA (v3 0.5 0.25 1.5)))"}) {
    genotype *g = compile(text);
    ASSERT_NE(g, nullptr) << text;
    set_effect_copy_alpha_src(pixels.data(), &second);
    set_byte_passes_and_strips(false, 1024);
    const std::vector<uint8_t> reference = render(g, PTYPE_RGBA8, one_tile(), 1);
    set_byte_passes_and_strips(true, 7);
    const int64_t before = pixel_loop_byte_pass_pixels();
    EXPECT_EQ(render(g, PTYPE_RGBA8, odd_tiles(), 3), reference) << text;
    EXPECT_GT(pixel_loop_byte_pass_pixels(), before) << text;
    clear_alpha_z_srcs();
  }
}

// Arrays of element-wise nodes over one source and constants: each element
// of the result depends on the same element of the source alone, so the
// pixel loop finds the byte each source byte gives, once, and looks the
// rows up in those tables. Every byte value in every slot, every element
// count the passes take, at every worker count, tiling and strip width; the
// same arrays with other constants one after the other (the tables are
// kept between renders for the same array and constants only); arrays that
// mix elements, read a coordinate or a second source get no table. Where
// the machine has no byte permutes, only a lone node's own byte pass runs.
TEST_F(RenderInvariance, PointArraysOfOneSourceRunAsByteTables) {
  TwoSourceScope restore;
  const Q_RasterInfo frame = frame_raster(PTYPE_RGBA8, 1);
  std::vector<uint8_t> pixels(raster_bytes(frame));
  for (int y = 0; y < FRAME_H; y++)
    for (int x = 0; x < FRAME_W; x++)
      for (int c = 0; c < 4; c++)
        pixels[raster_pixel_offset(&frame, x, y) + c] = static_cast<uint8_t>((y * FRAME_W + x) * 3 + 85 * c);
  input_raster_infos[0] = input_raster_infos[1] = frame;
  source_images[0] = source_images[1] = pixels.data();
  constexpr int64_t kAll = FRAME_W * FRAME_H;
  struct Sources {
    int elnum;
    int32_t ptype;
  };
  for (const Sources &in : {Sources{4, PTYPE_RGBA8}, Sources{3, PTYPE_RGBA8}, Sources{3, PTYPE_RGB8}}) {
    input_raster_infos[0].ptype = input_raster_infos[1].ptype = in.ptype;
    input_raster_infos[0].channel_set = input_raster_infos[1].channel_set = channel_set_of(in.ptype);
    current_globals->var_elnums[VAR_IMAGE1] = current_globals->var_elnums[VAR_IMAGE2] = in.elnum;
    const std::string k = in.elnum == 4 ? "(v4 0.5 0.6 1.7 0.9)" : "(v3 0.5 1.6 -0.2)";
    const std::string k2 = in.elnum == 4 ? "(v4 0.25 0.8 1.1 1.3)" : "(v3 0.9 0.4 2.2)";
    const std::string one_element = in.elnum == 4 ? "(get_alpha SourceA)" : "(monochrome SourceA)";
    const struct {
      std::string dest;
      bool table;
    } kCases[] = {
        {"(+ (* SourceA " + k + ") 0.06)", true},  // a product and a sum in one pass
        {"(+ (* SourceA " + k2 + ") -0.3)", true},
        {"(min (max (* SourceA 1.3) 0.1) 0.9)", true},
        {"(- (screen SourceA 0.3) (diff " + k + " SourceA))", true},
        {"(max (- SourceA 0.2) (* SourceA " + k2 + "))", true},
        {"(screen_clamp (- 1 SourceA) " + k2 + ")", true},
        {"(* SourceA 0.5)", true},  // a lone node: its own byte pass elsewhere
        {"(clamp (/ (- SourceA 0.1) 0.8) 0 1)", true},
        {"(interp SourceA " + k2 + " 0.3)", true},
        {"(if> SourceA " + k + " (one_minus SourceA) SourceA)", true},
        {"(+ (expt SourceA 0.6) 0.02)", true},
        {"(negate (abs (- SourceA 0.5)))", true},
        {"(round (overlay SourceA 0.3) 0.125)", true},
        {"(mod SourceA 0.3)", false},
        {"(* SourceA " + one_element + ")", false},
        {"(+ (* SourceA 0.5) (* x 0.25))", false},
        {"(+ (* SourceA 0.5) (* SourceB 0.25))", false},
        {"(/ (+ SourceA 0.1) " + k + ")", true},
    };
    for (const auto &c : kCases) {
      genotype *g = compile(("(def_effect Pt_Fx (SourceA SourceB) dest = " + c.dest + ")").c_str());
      ASSERT_NE(g, nullptr) << c.dest;
      for (int ptype : {PTYPE_RGBA8, PTYPE_RGB8, PTYPE_RGBA16}) {
        const bool lone = c.dest == "(* SourceA 0.5)";
        const bool passes = c.table && (table_bytes_level() > 0 || lone) &&
                            (ptype == PTYPE_RGBA8 || (ptype == PTYPE_RGB8 && in.elnum == 3));
        const std::string what = c.dest + " of " + ptype_to_str(in.ptype) + " x " + std::to_string(in.elnum) +
                                 " into " + ptype_to_str(ptype);
        set_byte_passes_and_strips(false, 1024);
        const std::vector<uint8_t> reference = render(g, ptype, one_tile(), 1);
        set_byte_passes_and_strips(true, 0);
        const int64_t before = pixel_loop_byte_pass_pixels();
        EXPECT_EQ(render(g, ptype, one_tile(), 1), reference) << what;
        EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, passes ? kAll : 0) << what;
        for (int strip : {5, 16})
          for (int workers : {1, 3, 8}) {
            set_byte_passes_and_strips(true, strip);
            EXPECT_EQ(render(g, ptype, odd_tiles(), workers), reference)
                << what << ", odd tiles, strips of " << strip << ", " << workers << " workers";
          }
      }
    }
    // The first two arrays differ only in their constants: rendered in turn
    // by the same workers, each gives its own bytes.
    genotype *one = compile(("(def_effect Pt1_Fx (SourceA SourceB) dest = " + kCases[0].dest + ")").c_str());
    genotype *two = compile(("(def_effect Pt2_Fx (SourceA SourceB) dest = (+ (* SourceA " + k2 + ") 0.06))").c_str());
    ASSERT_TRUE(one != nullptr && two != nullptr);
    set_byte_passes_and_strips(false, 1024);
    const std::vector<uint8_t> ref_one = render(one, PTYPE_RGBA8, one_tile(), 2);
    const std::vector<uint8_t> ref_two = render(two, PTYPE_RGBA8, one_tile(), 2);
    ASSERT_NE(ref_one, ref_two);
    set_byte_passes_and_strips(true, 0);
    for (int round = 0; round < 2; round++) {
      EXPECT_EQ(render(one, PTYPE_RGBA8, one_tile(), 2), ref_one) << in.elnum;
      EXPECT_EQ(render(two, PTYPE_RGBA8, one_tile(), 2), ref_two) << in.elnum;
    }
  }
}

// The blend of two layers as the layering texts compile it at their
// defaults, SourceA the front and SourceB the back, for a blend of the
// unpremultiplied colours bu and fu or without one (the front laid over the
// back as it is): where both layers are opaque it runs as
// a layer pass, which must give the bytes of the array for every pair of
// colour bytes, at every worker count, tiling and strip width. A strip
// holding a pixel that is not opaque takes the array's way, and so do
// destinations whose slots differ (four elements into rgb8 or rgba16).
TEST_F(RenderInvariance, OpaqueLayerBlendsAsBytePassesMatchTheirArrays) {
  TwoSourceScope restore;
  const Q_RasterInfo frame = frame_raster(PTYPE_RGBA8, 0);
  std::vector<uint8_t> front(raster_bytes(frame)), back(raster_bytes(frame));
  input_raster_infos[0] = input_raster_infos[1] = frame;
  source_images[0] = front.data();
  source_images[1] = back.data();
  current_globals->var_elnums[VAR_IMAGE2] = 4;
  // The front over the back through a blend, or without one.
  const auto layer_text = [](const std::string &blend) {
    const std::string front = blend.empty() ? "f3" : "(* (interp fu " + blend + " ab) m)";
    return "(def_effect Ly_Fx (SourceA SourceB) f3 = (coerce_to_v3 SourceA) b3 = (coerce_to_v3 SourceB) "
           "m = (get_alpha SourceA) ab = (get_alpha SourceB) fu = (if> m 0 (/ f3 m) f3) "
           "bu = (if> ab 0 (/ b3 ab) b3) dest = (v3_to_v4_if4 (comp_premult b3 " +
           front + " m) (screen m (get_alpha SourceB)) SourceB))";
  };
  constexpr int kPixels = FRAME_W * FRAME_H;
  // Colour pair q of render r: back byte q & 255, front byte q >> 8; 26
  // renders of 3 pairs a pixel cover all 65536.
  const auto fill = [&](int r) {
    for (int y = 0; y < FRAME_H; y++)
      for (int x = 0; x < FRAME_W; x++) {
        const size_t at = raster_pixel_offset(&frame, x, y);
        front[at] = back[at] = 255;
        for (int c = 1; c < 4; c++) {
          const int q = ((r * kPixels + y * FRAME_W + x) * 3 + c - 1) & 0xffff;
          back[at + c] = static_cast<uint8_t>(q & 255);
          front[at + c] = static_cast<uint8_t>(q >> 8);
        }
      }
  };
  struct Case {
    std::string blend;
    bool pass;
  };
  const Case kCases[] = {{"(* bu fu)", true},
                         {"(screen bu fu)", true},
                         {"(min bu fu)", true},
                         {"(max bu fu)", true},
                         {"(+ bu fu)", true},
                         {"(diff bu fu)", true},
                         {"", true},
                         // No layer pass: a blend without one, the front first.
                         {"(- bu fu)", false},
                         {"(* fu bu)", false}};
  for (const Case &c : kCases) {
    genotype *g = compile(layer_text(c.blend).c_str());
    ASSERT_NE(g, nullptr) << layer_text(c.blend);
    for (int r = 0; r < (c.pass ? 26 : 1); r++) {
      fill(r);
      for (int ptype : {PTYPE_RGBA8, PTYPE_RGB8, PTYPE_RGBA16}) {
        const std::string what = c.blend + " into " + ptype_to_str(ptype) + ", render " + std::to_string(r);
        set_byte_passes_and_strips(false, 1024);
        const std::vector<uint8_t> reference = render(g, ptype, one_tile(), 1);
        const int64_t taken = c.pass && ptype == PTYPE_RGBA8 ? kPixels : 0;
        set_byte_passes_and_strips(true, 0);
        int64_t before = pixel_loop_byte_pass_pixels();
        ASSERT_EQ(render(g, ptype, one_tile(), 1), reference) << what;
        EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, taken) << what;
        if (r % 13 != 0) continue;
        for (int strip : {5, 16})
          for (int workers : {2, 3, 8}) {
            set_byte_passes_and_strips(true, strip);
            before = pixel_loop_byte_pass_pixels();
            EXPECT_EQ(render(g, ptype, odd_tiles(), workers), reference)
                << what << ", odd tiles, strips of " << strip << ", " << workers << " workers";
            EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, taken) << what;
          }
      }
    }
  }
  // A front pixel of alpha 254 at (12, 7): with strips of 5, only the strip
  // of columns 10..14 of its row takes the array's way.
  genotype *g = compile(layer_text("(* bu fu)").c_str());
  ASSERT_NE(g, nullptr);
  fill(3);
  front[raster_pixel_offset(&frame, 12, 7)] = 254;
  set_byte_passes_and_strips(false, 1024);
  const std::vector<uint8_t> reference = render(g, PTYPE_RGBA8, one_tile(), 1);
  set_byte_passes_and_strips(true, 5);
  const int64_t before = pixel_loop_byte_pass_pixels();
  EXPECT_EQ(render(g, PTYPE_RGBA8, one_tile(), 1), reference);
  EXPECT_EQ(pixel_loop_byte_pass_pixels() - before, kPixels - 5);
}

TEST_F(RenderInvariance, DestAlphaFromAnRgbSourceIsItsConstantAlpha) {
  Q_RasterInfo dest = frame_raster(PTYPE_RGBA8, 0);
  Q_RasterInfo asrc = frame_raster(PTYPE_RGB8, 0);
  asrc.const_a = 0.5f;
  std::vector<uint8_t> row(4 * FRAME_W, 9), source(raster_bytes(asrc), 200);
  set_dest_alpha(row.data() + 4 * 3, 3, 10, 4, &dest, source.data(), &asrc);
  for (int x = 0; x < FRAME_W; x++)
    EXPECT_EQ(row[static_cast<size_t>(4 * x)], x >= 3 && x <= 10 ? 127 : 9) << x;
  EXPECT_EQ(row[4 * 5 + 1], 9);  // colour slots untouched
}

}  // namespace
