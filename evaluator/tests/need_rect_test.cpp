// Need-rect propagation: the pass over genotypes compiled from definition
// text with the full catalogue (what each image input must supply for a
// wanted output region), and every need-rect rule of the catalogue applied to
// one node with chosen argument values.
#include "evaluator/need_rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "evaluator/render_context.h"
#include "language/language.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"
#include "nodefuns/testing/full_catalogue.h"

namespace {

constexpr int U = RECT_UNBOUNDED;

rect R(int x0, int x1, int y0, int y1) {
  rect r{};
  r.x0 = static_cast<int16_t>(x0);
  r.x1 = static_cast<int16_t>(x1);
  r.y0 = static_cast<int16_t>(y0);
  r.y1 = static_cast<int16_t>(y1);
  return r;
}
rect empty_rect() {
  rect r{};
  r.empty = 1;
  return r;
}
const rect FULL = R(-U, U, -U, U);
const rect EMPTY = empty_rect();
// The output region every case asks for: columns 100..199, rows 50..149.
const rect DEST = R(100, 199, 50, 149);

std::string str(const rect &r) {
  if (r.empty) return "EMPTY";
  return "(" + std::to_string(r.x0) + " " + std::to_string(r.x1) + ", " + std::to_string(r.y0) +
         " " + std::to_string(r.y1) + ")";
}

// The render values the rules read.
struct render_values {
  int32_t width = 800;         // frame_width
  float inv_y = 1.0f;          // inv_y_scale; non-square pixels when not 1
  int32_t display_w = 720;
  int32_t display_h = 576;
};
void set_render_values(const render_values &v) {
  frame_width = v.width;
  inv_y_scale = v.inv_y;
  nonsquare_pixels_p = v.inv_y != 1.0f;
  anamorphic_p = v.inv_y < 1.0f / 1.6f;  // pixels more than 1.6 times as tall as wide
  display_width = v.display_w;
  display_height = v.display_h;
}

const fun_info *find_fun(const char *name) {
  for (int i = 0; i < n_fun_infos; i++)
    if (strcmp(fun_infos[i].name, name) == 0) return &fun_infos[i];
  ADD_FAILURE() << "no node function " << name;
  return nullptr;
}

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

class NeedRectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static Globals state;
    init_globals_members(&state);
    current_globals = &state;
    vztest::use_full_catalogue();
    set_render_values(render_values{});
  }

  // Compiles the first definition of text with every function node enabled,
  // as the render set-up leaves them.
  static genotype_ptr compile(const std::string &text) {
    open_reading_from_string(text.c_str());
    char name[64];
    if (read_to_next_def(name, sizeof name) != 0) return nullptr;
    genotype_ptr g(read_genotype_1(name));
    if (g)
      for (int i = 0; i < g->n_nodes; i++)
        if (g->nodes[i].type == NODE_FUNCTION) g->nodes[i].flags |= NODE_ENABLED;
    return g;
  }

  // What image input `input` must supply for dest, within the full frame.
  static rect input_need(genotype *g, int input) {
    rect r = FULL;
    get_genotype_input_need_rect(g, input, &r);
    return r;
  }
};

}  // namespace

// --- The pass over compiled genotypes ---------------------------------------

TEST_F(NeedRectTest, InputRegionsOfCompiledEffects) {
  struct Case {
    const char *what;
    const char *text;
    render_values values;
    int input;
    rect want;
  } cases[] = {
      {"point-wise: identity", "(def_effect P (Source Matte) dest = (+ (* Source 0.5) Matte))", {}, 0,
       DEST},
      {"point-wise: second input", "(def_effect P (Source Matte) dest = (+ (* Source 0.5) Matte))", {},
       1, DEST},
      {"input used by no node", "(def_effect P (Source Other) dest = (* Source 0.5))", {}, 1, EMPTY},
      // 0.5 of an 800-pixel frame: (2048 * 800) >> 3 = 50 pixels.
      {"blur", "(def_effect B (Source) amount = 0.5 dest = (blur Source amount 0 1 0))", {}, 0,
       R(50, 249, 0, 199)},
      {"blur, x and y amounts", "(def_effect B (Source) dest = (blur Source [0.5 0.25] 0 1 0))", {}, 0,
       R(50, 249, 25, 174)},
      {"blur, pixels twice as tall", "(def_effect B (Source) dest = (blur Source 0.5 0 1 0))",
       {800, 0.5f}, 0, R(50, 249, 25, 174)},
      {"blur of a blur adds up",
       "(def_effect B (Source) dest = (blur (+ (blur Source 0.25 0 1 0) 0.1) 0.5 0 1 0))", {}, 0,
       R(25, 274, -25, 224)},
      {"blur of 0 passes the region", "(def_effect B (Source) dest = (blur Source 0 0 1 0))", {}, 0,
       DEST},
      {"blur amount above 64 counts as 64",
       "(def_effect B (Source) dest = (blur Source 100 0 1 0))", {}, 0,
       R(100 - 6400, 199 + 6400, 50 - 6400, 149 + 6400)},
      {"negative blur amount needs no margin",
       "(def_effect B (Source) dest = (blur Source -0.5 0 1 0))", {}, 0, DEST},
      // 64.0 x 8192 is 2^31: the reach saturates instead of wrapping negative.
      {"blur reach overflowing 32 bits", "(def_effect B (Source) dest = (blur Source 64 0 1 0))",
       {8192}, 0, FULL},
      {"warp wrapping in x", "(def_effect W (Source) dest = (warp Source xy [1 0] 0))", {}, 0,
       R(0, 719, -U, U)},
      {"warp not wrapping", "(def_effect W (Source) dest = (warp Source xy [0 0] 0))", {}, 0, FULL},
      // Offset (0.1, -0.05): (800 * 410) >> 13 = 40 and (800 * -205) >> 13 =
      // -21 pixels; the moved region is one pixel larger at its upper sides
      // and one at its lower sides (the sampler may land just below it).
      {"constant offset", "(def_effect T (Source) dest = (warp_rel Source [0.1 -0.05] [0 0] 0))", {},
       0, R(100, 240, 28, 149)},
      {"constant offset, wrapping in y",
       "(def_effect T (Source) dest = (warp_rel Source [0.1 -0.05] [0 1] 0))", {}, 0,
       R(100, 240, 0, 575)},
      {"offset overflowing 32 bits",
       "(def_effect T (Source) dest = (warp_rel Source [100 0] [0 0] 0))", {8192}, 0,
       R(100, U, 49, 150)},
      // The root itself is the input node.
      {"output is the input", "(def_effect I (Source) dest = Source)", {}, 0, DEST},
      {"constant blur of a constant reads no input",
       "(def_effect C (Source) dest = (+ Source (blur 0.5 0.25 0 1 0)))", {}, 0, DEST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_render_values(c.values);
    genotype_ptr g = compile(c.text);
    ASSERT_NE(g, nullptr);
    set_genotype_need_rects(g.get(), &DEST);
    EXPECT_EQ(str(input_need(g.get(), c.input)), str(c.want));
    for (int i = 0; i < g->n_nodes; i++) {
      if (g->nodes[i].flags & NODE_CONSTANT_P) {
        EXPECT_EQ(g->nodes[i].need_rect, nullptr) << "constant node " << i << " got a rect";
      }
    }
  }
}


TEST_F(NeedRectTest, TheDestinationProducerIsFollowedThroughPassArgs) {
  genotype_ptr g = compile("(def_effect P (Source) dest = (blur (+ Source 0.1) 0.5 0 1 0))");
  ASSERT_NE(g, nullptr);
  // The render set-up found that the blur passes its image through.
  g->nodes[0].pass_arg = 0;
  set_genotype_need_rects(g.get(), &DEST);
  EXPECT_EQ(str(*g->nodes[0].need_rect), "EMPTY");
  EXPECT_EQ(str(*g->nodes[0].args[0]->need_rect), str(DEST));
  EXPECT_EQ(str(input_need(g.get(), 0)), str(DEST));
}

TEST_F(NeedRectTest, AConstantOutputSeedsNothing) {
  genotype_ptr g = compile("(def_effect K (Source) dest = (+ 0.5 (* 0.5 0.5)))");
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->nodes[0].flags & NODE_CONSTANT_P);
  set_genotype_need_rects(g.get(), &DEST);
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].need_rect) {
      EXPECT_TRUE(g->nodes[i].need_rect->empty) << i;
    }
  EXPECT_EQ(str(input_need(g.get(), 0)), "EMPTY");
}

TEST_F(NeedRectTest, DisabledNodesRunNoRule) {
  genotype_ptr g = compile("(def_effect B (Source) dest = (blur Source 0.5 0 1 0))");
  ASSERT_NE(g, nullptr);
  g->nodes[0].flags &= static_cast<uint8_t>(~NODE_ENABLED);
  set_genotype_need_rects(g.get(), &DEST);
  EXPECT_EQ(str(*g->nodes[0].need_rect), str(DEST));
  EXPECT_EQ(str(input_need(g.get(), 0)), "EMPTY");
}

TEST_F(NeedRectTest, EveryPassStartsFromEmptyRects) {
  genotype_ptr g = compile("(def_effect B (Source) dest = (blur Source 0.5 0 1 0))");
  ASSERT_NE(g, nullptr);
  set_genotype_need_rects(g.get(), &DEST);
  const rect *first = g->nodes[1].need_rect;
  const rect small = R(0, 9, 0, 9);
  set_genotype_need_rects(g.get(), &small);
  EXPECT_EQ(g->nodes[1].need_rect, first);  // allocated once, kept by the node
  EXPECT_EQ(str(input_need(g.get(), 0)), str(R(-50, 59, -50, 59)));
  const rect none = EMPTY;
  set_genotype_need_rects(g.get(), &none);
  EXPECT_EQ(str(input_need(g.get(), 0)), "EMPTY");
  set_genotype_need_rects(nullptr, &DEST);  // no effect, no crash
}

TEST_F(NeedRectTest, InputQueryNarrowsTheCallersRect) {
  genotype_ptr g = compile("(def_effect B (Source) dest = (blur Source 0.5 0 1 0))");
  ASSERT_NE(g, nullptr);
  set_genotype_need_rects(g.get(), &DEST);  // input 0 needs (50 249, 0 199)
  struct Case {
    rect domain;
    int input;
    rect want;
  } cases[] = {
      {R(0, 120, 0, 100), 0, R(50, 120, 0, 100)},
      {R(300, 400, 0, 100), 0, EMPTY},          // no overlap
      {R(0, 9, 0, 9), 1, EMPTY},                // an input no node reads
      {R(0, 9, 0, 9), 7, EMPTY},                // no such input
      {FULL, 0, R(50, 249, 0, 199)},
  };
  for (const Case &c : cases) {
    rect r = c.domain;
    get_genotype_input_need_rect(g.get(), c.input, &r);
    EXPECT_EQ(str(r), str(c.want)) << str(c.domain) << " input " << c.input;
  }
  // An input needed everywhere leaves the caller's rect as it was.
  genotype_ptr w = compile("(def_effect W (Source) dest = (warp Source xy [0 0] 0))");
  ASSERT_NE(w, nullptr);
  set_genotype_need_rects(w.get(), &DEST);
  rect domain = R(0, 120, 0, 100);
  get_genotype_input_need_rect(w.get(), 0, &domain);
  EXPECT_EQ(str(domain), str(R(0, 120, 0, 100)));

  rect kept = R(1, 2, 3, 4);
  kept.empty = 1;
  get_genotype_input_need_rect(g.get(), 0, &kept);  // an empty rect is left alone
  EXPECT_EQ(kept.x0, 1);
  EXPECT_EQ(kept.y1, 4);
  get_genotype_input_need_rect(g.get(), 0, nullptr);
}

// The temp image is sized from the inputs' regions, so a node drawn from its
// place in the frame and needed beyond them (a blurred noise, a blurred
// coordinate) widens what each input that is read at all supplies; an input
// no node reads stays empty, and the output's domain is not widened.
TEST_F(NeedRectTest, DrawnNodesNeededBeyondTheInputsWidenTheInputsRegions) {
  // 0.5 of an 800-pixel frame reaches 50 pixels; 0.25 reaches 25.
  const rect blurred_50 = R(50, 249, 0, 199);
  struct Case {
    const char *what;
    const char *text;
    int input;
    rect want;
  } cases[] = {
      {"blurred noise beside the input",
       "(def_effect N (Source) dest = (+ Source (blur (noise 10 1 [0 0] .23) 0.5 0 1 0)))", 0, blurred_50},
      {"blurred noise beside a blurred input, the larger reach",
       "(def_effect N (Source) dest = (+ (blur Source 0.25 0 1 0) (blur (noise 10 1 [0 0] .23) 0.5 0 1 0)))",
       0, blurred_50},
      {"blurred noise, both inputs",
       "(def_effect N (Source Matte) dest = (* (+ Source Matte) (blur (noise 10 1 [0 0] .23) 0.5 0 1 0)))",
       1, blurred_50},
      {"blurred noise, an input no node reads",
       "(def_effect N (Source Other) dest = (+ Source (blur (noise 10 1 [0 0] .23) 0.5 0 1 0)))", 1, EMPTY},
      {"blurred coordinates", "(def_effect N (Source) dest = (+ Source (blur (* x 2) 0.5 0 1 0)))", 0,
       blurred_50},
      {"noise needed where the output is", "(def_effect N (Source) dest = (+ Source (noise 10 1 [0 0] .23)))",
       0, DEST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    genotype_ptr g = compile(c.text);
    ASSERT_NE(g, nullptr);
    set_genotype_need_rects(g.get(), &DEST);
    EXPECT_EQ(str(input_need(g.get(), c.input)), str(c.want));
  }
  genotype_ptr g = compile("(def_effect N (Source) dest = (+ Source (blur (noise 10 1 [0 0] .23) 0.5 0 1 0)))");
  ASSERT_NE(g, nullptr);
  computing_out_dod = 1;
  set_genotype_need_rects(g.get(), &DEST);
  const rect dod = input_need(g.get(), 0);
  computing_out_dod = 0;
  EXPECT_EQ(str(dod), str(DEST));
}

// --- Every rule of the catalogue on one node ------------------------------

namespace {

// One argument of the node under test: a non-constant image (which gets a
// rect) or a constant value.
struct arg_desc {
  bool image;
  int32_t v[4];
};
arg_desc I() { return {true, {0, 0, 0, 0}}; }
arg_desc V(int32_t a) { return {false, {a, a, a, a}}; }
arg_desc V(int32_t a, int32_t b) { return {false, {a, b, b, b}}; }
arg_desc V(int32_t a, int32_t b, int32_t c, int32_t d) { return {false, {a, b, c, d}}; }
std::vector<arg_desc> operator*(int count, arg_desc a) { return std::vector<arg_desc>(count, a); }
std::vector<arg_desc> args(std::initializer_list<std::vector<arg_desc>> groups) {
  std::vector<arg_desc> out;
  for (const auto &g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}
std::vector<arg_desc> one(arg_desc a) { return {a}; }

// Runs the catalogue's rule of fun on a node needed over DEST and returns
// the rects of its image arguments, in argument order.
std::vector<std::string> run_rule(const char *fun, int elnum, const std::vector<arg_desc> &desc) {
  const fun_info *fi = find_fun(fun);
  if (fi == nullptr || fi->need_rect_fun == nullptr) return {"no rule"};
  std::vector<node> a(desc.size());
  std::vector<rect> rects(desc.size(), EMPTY);
  node n{};
  n.type = NODE_FUNCTION;
  n.fun_info = const_cast<fun_info *>(fi);
  n.elnum = static_cast<int8_t>(elnum);
  n.arg_number = static_cast<int8_t>(desc.size());
  rect own = DEST;
  n.need_rect = &own;
  for (size_t k = 0; k < desc.size(); k++) {
    if (desc[k].image) {
      a[k].type = NODE_INPUT;
      a[k].var_index = VAR_IMAGE1;
      a[k].elnum = 3;
      a[k].need_rect = &rects[k];
    } else {
      a[k].type = NODE_CONSTANT;
      a[k].flags = NODE_CONSTANT_P | NODE_COMPILE_CONSTANT_P;
      a[k].elnum = 4;
      for (int e = 0; e < 4; e++) a[k].value[e] = desc[k].v[e];
    }
    n.args[k] = &a[k];
  }
  fi->need_rect_fun(&n);
  std::vector<std::string> out;
  for (size_t k = 0; k < desc.size(); k++)
    if (desc[k].image) out.push_back(str(rects[k]));
  EXPECT_EQ(str(own), str(DEST)) << fun << ": the node's own rect changed";
  return out;
}

std::vector<std::string> want(std::initializer_list<rect> rs) {
  std::vector<std::string> out;
  for (const rect &r : rs) out.push_back(str(r));
  return out;
}

}  // namespace

TEST_F(NeedRectTest, EveryRuleOfTheCatalogue) {
  const render_values tall{800, 0.5f};  // pixels twice as tall as wide
  const rect wrap_x = R(0, 719, -U, U);
  const rect wrap_y = R(-U, U, 0, 575);
  // W = 800: an amount of 0.5 reaches 50 pixels, 0.25 reaches 25.
  struct Case {
    const char *what;
    const char *fun;
    int elnum;
    std::vector<arg_desc> a;
    std::vector<std::string> want;
    render_values values;
  } cases[] = {
      {"blur", "blur", 3, args({one(I()), one(V(2048, 1024)), 3 * V(0)}), want({R(50, 249, 25, 174)}), {}},
      {"blur, tall pixels", "blur", 3, args({one(I()), one(V(2048)), 3 * V(0)}),
       want({R(50, 249, 25, 174)}), tall},
      {"defocus", "defocus", 3, args({one(I()), one(V(2048, 1024)), 4 * V(0)}),
       want({R(50, 249, 25, 174)}), {}},
      // The kernel's shape widens or narrows each radius (50 and 25 pixels):
      // the hexagon by 1.1 and 0.9526, the turned hexagon the other way
      // round, the octagon by 0.97368, the turned one by 1.0539; subpixel
      // edges take one more cell, and a kernel stretched in y (ratio 0.5)
      // half a cell more in y.
      {"defocus, hexagon", "defocus", 3, args({one(I()), one(V(2048, 1024)), 3 * V(0), one(V(4096))}),
       want({R(45, 254, 26, 173)}), {}},
      {"defocus, turned hexagon", "defocus", 3,
       args({one(I()), one(V(2048, 1024)), 3 * V(0), one(V(2 * 4096))}), want({R(52, 247, 23, 176)}), {}},
      {"defocus, octagon", "defocus", 3,
       args({one(I()), one(V(2048, 1024)), 3 * V(0), one(V(3 * 4096))}), want({R(51, 248, 26, 173)}), {}},
      {"defocus, turned octagon", "defocus", 3,
       args({one(I()), one(V(2048, 1024)), 3 * V(0), one(V(4 * 4096))}), want({R(47, 252, 24, 175)}), {}},
      {"defocus, circle, subpixel", "defocus", 3,
       args({one(I()), one(V(2048, 1024)), 2 * V(0), one(V(4096)), one(V(0))}),
       want({R(49, 250, 25, 174)}), {}},
      {"defocus, turned hexagon, subpixel", "defocus", 3,
       args({one(I()), one(V(2048, 1024)), 2 * V(0), one(V(4096)), one(V(2 * 4096))}),
       want({R(52, 247, 22, 177)}), {}},
      {"defocus, tall pixels", "defocus", 3, args({one(I()), one(V(2048)), 4 * V(0)}),
       want({R(50, 249, 25, 174)}), tall},
      // Radii fitted into half the 720 x 576 frame: 286.5 pixels each way.
      {"defocus wider than half the frame", "defocus", 3, args({one(I()), one(V(32768)), 4 * V(0)}),
       want({R(-187, 486, -237, 436)}), {}},
      {"defocus of radius 0", "defocus", 3, args({one(I()), one(V(0, 2048)), 4 * V(0)}), want({DEST}), {}},
      // The largest channel amount over the node's three elements: 1.0.
      {"blur_channels", "blur_channels", 3,
       args({one(I()), one(V(2048)), one(V(1024, 4096, 2048, 8192)), 3 * V(0)}),
       want({R(50, 249, 0, 199)}), {}},
      {"blur_channels, four elements", "blur_channels", 4,
       args({one(I()), one(V(2048)), one(V(1024, 4096, 2048, 8192)), 3 * V(0)}),
       want({R(0, 299, -50, 249)}), {}},
      {"blur_channels, negative amounts", "blur_channels", 3,
       args({one(I()), one(V(2048)), one(V(-4096)), 3 * V(0)}), want({DEST}), {}},
      {"masked_blur", "masked_blur", 3, args({one(I()), one(I()), one(V(2048, 1024)), 2 * V(0)}),
       want({R(50, 249, 25, 174), R(50, 249, 25, 174)}), {}},
      // The larger magnitude of the near and far radii per axis.
      // Blended smoothly (combine 1.0), the depth is read where the output
      // is; in layers (combine 0), its masks are blurred with the image.
      {"z_blur, smooth", "z_blur", 3,
       args({one(I()), one(I()), 2 * V(0), one(V(-2048, -1024)), one(V(1024, 2048)), one(V(0)),
             one(V(4096))}),
       want({R(50, 249, 0, 199), DEST}), {}},
      {"z_blur, layers", "z_blur", 3,
       args({one(I()), one(I()), 2 * V(0), one(V(-2048, -1024)), one(V(1024, 2048)), 2 * V(0)}),
       want({R(50, 249, 0, 199), R(50, 249, 0, 199)}), {}},
      {"z_blur, layers, tall pixels", "z_blur", 3,
       args({one(I()), one(I()), 2 * V(0), one(V(-2048, -1024)), one(V(1024, 2048)), 2 * V(0)}),
       want({R(50, 249, 25, 174), R(50, 249, 25, 174)}), tall},
      {"band_pass", "band_pass", 3, args({one(I()), one(V(1024, 2048)), one(V(2048, 1024)), one(V(0))}),
       want({R(50, 249, 0, 199)}), {}},
      {"sharpen", "sharpen", 3, args({one(I()), one(V(4096)), one(V(2048))}),
       want({R(50, 249, 0, 199)}), {}},
      // Gradients: the pre-blur and one pixel more.
      {"grad", "grad", 2, args({one(I()), one(V(2048)), 2 * V(0)}), want({R(49, 250, -1, 200)}), {}},
      {"grad without pre-blur", "grad", 2, args({one(I()), one(V(0)), 2 * V(0)}),
       want({R(99, 200, 49, 150)}), {}},
      {"grad, negative pre-blur", "grad", 2, args({one(I()), one(V(-2048)), 2 * V(0)}),
       want({R(99, 200, 49, 150)}), {}},
      {"edge_detect", "edge_detect", 1, args({one(I()), one(V(2048)), 2 * V(0)}),
       want({R(49, 250, -1, 200)}), {}},
      {"grad_direction", "grad_direction", 1, args({one(I()), one(V(2048)), 2 * V(0)}),
       want({R(49, 250, -1, 200)}), {}},
      {"grad_direction, tall pixels", "grad_direction", 1, args({one(I()), one(V(2048)), 2 * V(0)}),
       want({R(49, 250, 24, 175)}), tall},
      {"grad_in_direction", "grad_in_direction", 1, args({one(I()), one(I()), one(V(2048)), one(V(0))}),
       want({R(49, 250, -1, 200), DEST}), {}},
      // The light colour (argument 4) gets nothing from the rule.
      {"emboss", "emboss", 3, args({one(I()), one(V(2048)), one(V(0)), one(I()), one(I()), 4 * V(0)}),
       want({R(49, 250, -1, 200), DEST, EMPTY}), {}},
      {"grad_for_mipmap", "grad_for_mipmap", 2, args({one(I()), 2 * V(0)}),
       want({R(99, 200, 49, 150)}), {}},
      // Largest width 0.5 (component 3 is not a width) scaled by width_xy.
      {"glow", "glow", 3,
       args({one(I()), one(V(0)), one(V(4096, 2048)), one(V(1024, 2048, 512, 99999)), 3 * V(0)}),
       want({R(50, 249, 25, 174)}), {}},
      {"glow, tall pixels", "glow", 3,
       args({one(I()), one(V(0)), one(V(4096, 2048)), one(V(1024, 2048, 512, 99999)), 3 * V(0)}),
       want({R(50, 249, 37, 162)}), tall},
      // Pre-blur (41 * 800) >> 5 = 1025 fix pixels, plus 50 and 25 pixels of rays.
      {"glint", "glint", 3,
       args({one(I()), one(V(0)), one(V(41)), one(V(2048)), one(V(0)),
             one(V(4096, 2048, 1024, 512)), 2 * V(0)}),
       want({R(49, 250, 24, 175)}), {}},
      // Pixels twice as tall: 1025 + 102400 fix halved is 13 rows, and the
      // diagonals' half rows one more.
      {"glint, tall pixels", "glint", 3,
       args({one(I()), one(V(0)), one(V(41)), one(V(2048)), one(V(0)),
             one(V(4096, 2048, 1024, 512)), 2 * V(0)}),
       want({R(49, 250, 36, 163)}), tall},
      // Size (2048 * 800) >> 4 = 102400 widened by half (spread 0.5): 153600.
      {"rainbow_glint", "rainbow_glint", 3,
       args({one(I()), one(V(0)), one(V(41)), one(V(2048)), one(V(0)),
             one(V(4096, 2048, 1024, 512)), one(V(0)), one(V(-2048, 1024)), one(V(0))}),
       want({R(62, 237, 30, 169)}), {}},
      // Warps: the image everywhere, one frame on a wrapping axis; the other
      // non-constant arguments where the output is.
      {"warp, wrap x", "warp", 3, args({one(I()), one(I()), one(V(4096, 0)), one(V(0))}),
       want({wrap_x, DEST}), {}},
      {"warp, wrap y", "warp", 3, args({one(I()), one(I()), one(V(0, 4096)), one(V(0))}),
       want({wrap_y, DEST}), {}},
      {"warp, no wrap", "warp", 3, args({one(I()), one(I()), one(V(0, 0)), one(V(0))}),
       want({FULL, DEST}), {}},
      {"warp_rel, constant offset", "warp_rel", 3,
       args({one(I()), one(V(410, -205)), one(V(0, 0)), one(V(0))}), want({R(100, 240, 28, 149)}), {}},
      {"warp_rel, constant offset, filtered", "warp_rel", 3,
       args({one(I()), one(V(410, -205)), one(V(0, 0)), one(V(2048))}), want({FULL}), {}},
      {"warp_rel, varying offset", "warp_rel", 3,
       args({one(I()), one(I()), one(V(0, 4096)), one(V(0))}), want({wrap_y, DEST}), {}},
      {"warp_filter", "warp_filter", 3, args({one(I()), one(I()), one(I()), one(V(4096, 0))}),
       want({wrap_x, DEST, DEST}), {}},
      {"chroma_warp", "chroma_warp", 3, args({3 * I(), one(V(4096, 0)), 6 * V(0)}),
       want({wrap_x, DEST, DEST}), {}},
      {"repeat_warp", "repeat_warp", 3, args({3 * I(), one(V(0)), one(V(4096, 0)), one(V(0))}),
       want({wrap_x, DEST, DEST}), {}},
      {"blur_warp", "blur_warp", 3, args({3 * I(), 2 * V(0), one(V(4096, 0)), 2 * V(0)}),
       want({wrap_x, DEST, DEST}), {}},
      {"chroma_warp_filter", "chroma_warp_filter", 3,
       args({3 * I(), 2 * V(0), one(V(4096, 0)), 6 * V(0)}), want({wrap_x, DEST, DEST}), {}},
      {"repeat_warp_filter", "repeat_warp_filter", 3,
       args({3 * I(), 3 * V(0), one(V(4096, 0)), one(V(0))}), want({wrap_x, DEST, DEST}), {}},
      {"flys_eye", "flys_eye", 3, args({2 * I(), 7 * V(0), one(V(4096, 0))}), want({wrap_x, DEST}),
       {}},
      // Whole-image functions.
      {"lens_flare_auto", "lens_flare_auto", 3, args({2 * I(), 10 * V(0)}), want({FULL, DEST}), {}},
      {"ave_in_rect", "ave_in_rect", 3, args({3 * I()}), want({FULL, DEST, DEST}), {}},
      {"drops", "drops", 3, args({3 * I(), 6 * V(0)}), want({FULL, FULL, EMPTY}), {}},
      {"ave_in_matte", "ave_in_matte", 3, args({2 * I()}), want({FULL, FULL}), {}},
      {"paint", "paint", 3, args({2 * I(), 4 * V(0)}), want({FULL, EMPTY}), {}},
      {"edge_dist", "edge_dist", 1, args({2 * I()}), want({FULL, EMPTY}), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_render_values(c.values);
    EXPECT_EQ(run_rule(c.fun, c.elnum, c.a), c.want);
  }
}

TEST_F(NeedRectTest, NoRuleWritesIntoAConstantArgument) {
  // A node folded to a constant for this render may still own the rect of
  // an earlier render; the rules leave it alone.
  node image{}, amount{}, n{};
  rect stale = R(1, 2, 3, 4);
  image.type = NODE_FUNCTION;
  image.flags = NODE_CONSTANT_P;
  image.need_rect = &stale;
  amount.type = NODE_CONSTANT;
  amount.flags = NODE_CONSTANT_P;
  amount.elnum = 1;
  amount.value[0] = 2048;
  rect own = DEST;
  n.type = NODE_FUNCTION;
  n.arg_number = 2;
  n.args[0] = &image;
  n.args[1] = &amount;
  n.need_rect = &own;
  blur_need_rect_fun(&n);
  paint_need_rect_fun(&n);
  warp_wrap2_need_rect_fun(&n);
  copy_node_need_rect_to_args(&n, 0);
  EXPECT_EQ(str(stale), str(R(1, 2, 3, 4)));
}

TEST_F(NeedRectTest, TheCatalogueInstallsEachRule) {
  struct Row {
    const char *fun;
    need_rect_fun rule;
  } rows[] = {
      {"blur", blur_need_rect_fun},
      {"defocus", defocus_need_rect_fun},
      {"blur_channels", blur_channels_need_rect_fun},
      {"masked_blur", masked_blur_need_rect_fun},
      {"z_blur", depth_cue_blur_need_rect_fun},
      {"band_pass", band_pass_need_rect_fun},
      {"sharpen", sharpen_need_rect_fun},
      {"grad", grad_need_rect_fun},
      {"edge_detect", edge_detect_need_rect_fun},
      {"grad_direction", grad_direction_need_rect_fun},
      {"grad_in_direction", grad_in_direction_need_rect_fun},
      {"emboss", emboss_need_rect_fun},
      {"grad_for_mipmap", grad_for_mipmap_need_rect_fun},
      {"glow", glow_need_rect_fun},
      {"glint", glint_need_rect_fun},
      {"rainbow_glint", rainbow_glint_need_rect_fun},
      {"glare", glare_need_rect_fun},
      {"warp", warp_wrap2_need_rect_fun},
      {"warp_rel", warp_rel_need_rect_fun},
      {"warp_filter", warp_wrap3_need_rect_fun},
      {"chroma_warp", warp_wrap3_need_rect_fun},
      {"repeat_warp", warp_wrap4_need_rect_fun},
      {"blur_warp", blur_warp_need_rect_fun},
      {"chroma_warp_filter", warp_wrap5_need_rect_fun},
      {"repeat_warp_filter", warp_wrap6_need_rect_fun},
      {"flys_eye", warp_wrap9_need_rect_fun},
      {"lens_flare_auto", arg0_full_need_rect_fun},
      {"ave_in_rect", arg0_full_need_rect_fun},
      {"jpeg_damage", arg0_full_need_rect_fun},
      {"zap_to", arg0_full_need_rect_fun},
      {"zap_from", arg0_full_need_rect_fun},
      {"drops", arg0_and_arg1_full_need_rect_fun},
      {"ave_in_matte", arg0_and_arg1_full_need_rect_fun},
      {"zap_from_mask", arg0_and_arg1_full_need_rect_fun},
      {"paint", paint_need_rect_fun},
      {"edge_dist", edge_dist_need_rect_fun},
      {"film_effect", film_effect_need_rect_fun},
      {"grain", grain_need_rect_fun},
  };
  int with_rule = 0;
  for (int i = 0; i < n_fun_infos; i++)
    if (fun_infos[i].need_rect_fun != nullptr) with_rule++;
  EXPECT_EQ(with_rule, static_cast<int>(std::size(rows)));
  for (const Row &r : rows) {
    const fun_info *fi = find_fun(r.fun);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->need_rect_fun, r.rule) << r.fun;
  }
}

// --- Glare -------------------------------------------------------------------

namespace {

int hook_calls = 0;
int hook_type = -1;
float hook_radius = 2.0f;
int hook_found = 1;
int test_glare_radius(int type, float *radius) {
  hook_calls++;
  hook_type = type;
  *radius = hook_radius;
  return hook_found;
}

}  // namespace

TEST_F(NeedRectTest, GlareReachesTheRadiusOfItsType) {
  // size 0.25: (800 * 1024) >> 2 fix = 50.0 pixels per unit of radius; pre-blur
  // (800 * 41) >> 5 = 1025 fix, one pixel. Radius 2.0:
  // (int)(50 * 2 + 1.5 + 1) + 1 = 103 pixels each way.
  constexpr int32_t kEvenIfSlow = 8192, kWeighed = 4096;
  struct Case {
    const char *what;
    int32_t convolve;
    int out_dod;
    bool hook;
    int found;
    render_values values;
    int32_t size;
    rect want;
    int32_t res = 0;
  } cases[] = {
      {"convolved", kEvenIfSlow, 0, true, 1, {}, 1024, R(-3, 302, -53, 252)},
      {"centroids while rendering", 0, 0, true, 1, {}, 1024, FULL},
      {"centroids for the output's domain", 0, 1, true, 1, {}, 1024, R(-3, 302, -53, 252)},
      {"negative convolve? draws at centroids", -4096, 0, true, 1, {}, 1024, FULL},
      // Weighing the cost counts the bright pixels of the whole frame.
      {"convolved after weighing the cost", kWeighed, 0, true, 1, {}, 1024, FULL},
      {"weighed, for the output's domain", kWeighed, 1, true, 1, {}, 1024, R(-3, 302, -53, 252)},
      // A reduced level's grid starts at the frame's corner; its domain
      // reaches 3 * 2^L pixels further.
      {"convolved at half resolution", kEvenIfSlow, 0, true, 1, {}, 1024, FULL, 4096},
      {"convolved at a quarter, for the output's domain", kEvenIfSlow, 1, true, 1, {}, 1024,
       R(-15, 314, -65, 264), 8192},
      {"a level past the last acts as the last", kEvenIfSlow, 1, true, 1, {}, 1024,
       R(-51, 350, -101, 300), 7 * 4096},
      {"a level below 0 acts as full resolution", kEvenIfSlow, 0, true, 1, {}, 1024,
       R(-3, 302, -53, 252), -4096},
      {"no glare table", kEvenIfSlow, 0, false, 1, {}, 1024, FULL},
      {"type not loaded", kEvenIfSlow, 0, true, 0, {}, 1024, FULL},
      // (int)((100 + 2.5) * 0.5) + 1 = 52 rows.
      {"tall pixels", kEvenIfSlow, 0, true, 1, {800, 0.5f}, 1024, R(-3, 302, -2, 201)},
      // 8192 * 100.0 overflows 32 bits; the reach saturates to the full rect.
      {"reach overflowing 32 bits", kEvenIfSlow, 0, true, 1, {8192}, 409600, FULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_render_values(c.values);
    computing_out_dod = c.out_dod;
    glare_max_radius_hook = c.hook ? test_glare_radius : nullptr;
    hook_found = c.found;
    hook_type = -1;
    EXPECT_EQ(run_rule("glare", 3,
                       args({one(I()), one(V(0)), one(V(41)), one(V(c.size)), one(V(4096)),
                             one(V(0)), one(V(3 * 4096 + 100)), one(V(c.convolve)), one(V(0)),
                             one(V(c.res))})),
              want({c.want}));
    if (c.hook && c.want.x0 != FULL.x0) {
      EXPECT_EQ(hook_type, 3);  // the integer part of type
    }
  }
  computing_out_dod = 0;
  glare_max_radius_hook = nullptr;
}

// --- Reach arithmetic ----------------------------------------------------------

TEST_F(NeedRectTest, ReachArithmeticSaturates) {
  frame_width = 8192;
  EXPECT_EQ(need_rect_scaled(262144), 268435456);       // 2^31 >> 3, no wrap
  EXPECT_EQ(need_rect_scaled(1000000), 268435456);      // capped at 64.0
  EXPECT_EQ(need_rect_scaled(-4096), -4194304);         // no lower cap
  frame_width = 1 << 20;
  EXPECT_EQ(need_rect_scaled(262144), INT32_MAX);       // 2^35: saturated
  EXPECT_EQ(need_rect_times_width(INT32_MIN, 0), INT32_MIN);
  frame_width = 800;
  EXPECT_EQ(need_rect_scaled(2048), 204800);            // identical where 32 bits suffice

  EXPECT_EQ(need_rect_cap(300000), 262144);
  EXPECT_EQ(need_rect_cap(-5), -5);
  EXPECT_EQ(need_rect_pix(4096), 1);
  EXPECT_EQ(need_rect_pix(4097), 2);
  EXPECT_EQ(need_rect_pix(0), 0);
  EXPECT_EQ(need_rect_pix(-5000), 0);                   // negative reaches are 0
  EXPECT_EQ(need_rect_pix(INT32_MAX), 524288);          // 32-bit + 4095 would wrap

  nonsquare_pixels_p = 0;
  inv_y_scale = 0.5f;
  EXPECT_EQ(need_rect_aspect(1001), 1001);
  nonsquare_pixels_p = 1;
  EXPECT_EQ(need_rect_aspect(1001), 500);               // truncated
  EXPECT_EQ(need_rect_aspect(-1001), -500);
  inv_y_scale = 4.0f;
  EXPECT_EQ(need_rect_aspect(INT32_MAX), INT32_MAX);
  inv_y_scale = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(need_rect_aspect(5), INT32_MAX);

  EXPECT_EQ(need_rect_float_reach(102.9f), 102);
  EXPECT_EQ(need_rect_float_reach(-3.0f), 0);
  EXPECT_EQ(need_rect_float_reach(1e10f), INT32_MAX);
  EXPECT_EQ(need_rect_float_reach(std::numeric_limits<float>::quiet_NaN()), INT32_MAX);
}
