// Background pixels: the walk over a genotype, the rules of the catalogue and
// the border colour of the warp samplers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace {

using v4 = std::array<int32_t, 4>;

v4 of(const fix *p) { return {p[0], p[1], p[2], p[3]}; }

// Searches the table that def_all_node_funs fills, so that call has to come first. An unknown name
// records a test failure and returns null; the test then carries on with that null.
const fun_info *find_fun(const char *name) {
  for (int i = 0; i < n_fun_infos; i++)
    if (strcmp(fun_infos[i].name, name) == 0) return &fun_infos[i];
  ADD_FAILURE() << "no node function " << name;
  return nullptr;
}

// What the render link gives the walk in these tests.
v4 source_backgrounds[4];
// Both counters are zeroed in SetUp, so each test counts only its own caches.
int noise_caches_made = 0;
int noise_caches_freed = 0;
int noise_cache;  // what misc_ptr points at while a cache exists

void test_source_bg_pixel(int source, fix_v4 out) {
  for (int i = 0; i < 4; i++) out[i] = source_backgrounds[source][i];
}
// Setting misc_ptr is how a kernel can tell that its cache exists while it runs; the matching free
// clears it again.
void test_make_noise_cache(node *n) {
  noise_caches_made++;
  n->misc_ptr = &noise_cache;
}
void test_free_noise_cache(node *n) {
  noise_caches_freed++;
  n->misc_ptr = nullptr;
}

// A genotype whose nodes the test builds one by one; every node starts
// enabled, with its lines on its value as outside a pixel loop.
class Tree {
 public:
  explicit Tree(int count) : nodes_(count) {
    for (node &n : nodes_) {
      for (int e = 0; e < 4; e++) n.line[e] = &n.value[e];
      n.flags = NODE_ENABLED;
      n.elnum = 1;
    }
    // The genotype borrows the vector's storage, and the nodes hold pointers into one another. The
    // vector gets its full size at construction and is not resized afterwards, since growing it
    // would leave all of these pointers dangling.
    g_.nodes = nodes_.data();
    g_.n_nodes = count;
    g_.node_capacity = count;
  }
  node &operator[](int i) { return nodes_[i]; }
  genotype *g() { return &g_; }

  // Arguments are given as node indices and appended after those already present, so a second call
  // on the same node would extend its list. Since the walk runs from the last node to the first,
  // an argument needs a higher index than its user to be ready in time. The returned reference
  // lets a test replace the kernel afterwards.
  node &function(int i, const char *name, int elnum, std::initializer_list<int> args) {
    node &n = nodes_[i];
    n.type = NODE_FUNCTION;
    n.fun_info = const_cast<fun_info *>(find_fun(name));
    n.elnum = static_cast<int8_t>(elnum);
    for (int a : args) {
      const int k = n.arg_number++;
      n.args[k] = &nodes_[a];
      n.arg_index[k] = static_cast<int16_t>(a);
      // The value and line pointers alias the argument's own storage, so a background pixel the
      // walk writes into an argument is seen by its user without a copy.
      n.arg_values[k] = nodes_[a].value;
      n.arg_lines[k] = nodes_[a].line;
    }
    return n;
  }
  node &constant(int i, v4 value, int elnum = 4) {
    node &n = nodes_[i];
    n.type = NODE_CONSTANT;
    // The flag is added to the existing ones, which keeps the node enabled for the walk.
    n.flags |= NODE_CONSTANT_P;
    n.elnum = static_cast<int8_t>(elnum);
    // All four components are filled whatever the element count, so a rule that reads past elnum
    // still finds defined numbers.
    for (int e = 0; e < 4; e++) n.value[e] = value[e];
    return n;
  }
  node &input(int i, int var_index, int elnum) {
    node &n = nodes_[i];
    n.type = NODE_INPUT;
    n.var_index = static_cast<int8_t>(var_index);
    n.elnum = static_cast<int8_t>(elnum);
    return n;
  }

 private:
  std::vector<node> nodes_;
  genotype g_{};
};

// Runs f and returns the code carried by the abort it throws. When nothing is thrown it records a
// failure and returns 0, which also differs from the 1 that the callers expect.
template <typename F>
int abort_code_of(F f) {
  try {
    f();
  } catch (const VerorudaZuradOzudazuru &e) {
    return e.code;
  }
  ADD_FAILURE() << "no abort";
  return 0;
}

class BackgroundPixelTest : public testing::Test {
 protected:
  void SetUp() override {
    def_all_node_funs();
    // The walk sets the line length to 1 while it runs. Starting from 0 lets a test tell a
    // restored length from one left behind.
    n_pixels = 0;
    noise_caches_made = noise_caches_freed = 0;
    // The link is filled anew before each test because one test sets its members to null.
    bg_pixel_render = {&n_pixels, test_source_bg_pixel, test_make_noise_cache,
                       test_free_noise_cache};
  }
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

// Blur's scale is argument 3, which is node 4 here. At 2.0 it turns 2048 into 2048 * 8192 / 4096 =
// 4096, and the alpha of 4096 into 8192. That is above 1.0 and has to stay so.
TEST_F(BackgroundPixelTest, BlurScalesItsSourcesBackgroundWithoutClamping) {
  source_backgrounds[0] = {2048, 2048, 2048, 4096};
  Tree t(6);
  t.function(0, "blur", 4, {1, 2, 3, 4, 5});
  t.input(1, VAR_IMAGE1, 4);
  t.constant(2, {0, 0, 0, 0}, 1);
  t.constant(3, {0, 0, 0, 0}, 1);
  t.constant(4, {8192, 8192, 8192, 8192}, 1);  // scale 2.0
  t.constant(5, {0, 0, 0, 0}, 1);
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(of(t[0].bg_pixel), (v4{4096, 4096, 4096, 8192}));
  EXPECT_EQ(of(t[0].value), (v4{4096, 4096, 4096, 8192}));
  EXPECT_EQ(of(t[1].bg_pixel), (v4{2048, 2048, 2048, 4096}));
  EXPECT_EQ(of(t[4].bg_pixel), (v4{8192, 8192, 8192, 8192}));
  EXPECT_EQ(n_pixels, 0);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(BackgroundPixelTest, SourcesAreReadByTheirInputNumber) {
  source_backgrounds[2] = {1, 2, 3, 4};
  source_backgrounds[3] = {5, 6, 7, 8};
  Tree t(4);
  t.input(0, VAR_IMAGE3, 4);
  t.input(1, VAR_IMAGE4, 4);
  // The stale 99 here and in the next input shows that the walk writes zeros for coordinate inputs
  // instead of leaving their old value.
  t.input(2, VAR_XY, 2).value[0] = 99;
  t.input(3, VAR_Y, 1);
  t[3].value[2] = 99;
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(of(t[0].bg_pixel), (v4{1, 2, 3, 4}));
  EXPECT_EQ(of(t[1].bg_pixel), (v4{5, 6, 7, 8}));
  EXPECT_EQ(of(t[2].bg_pixel), (v4{0, 0, 0, 0}));
  EXPECT_EQ(of(t[3].bg_pixel), (v4{0, 0, 0, 0}));
}

TEST_F(BackgroundPixelTest, DisabledNodesKeepTheirBackground) {
  Tree t(2);
  t.function(0, "copy", 4, {1});
  t.constant(1, {1, 2, 3, 4});
  // Clearing the flags disables only node 0. Its argument is still enabled and still gets its
  // background pixel.
  t[0].flags = 0;
  for (int i = 0; i < 4; i++) t[0].bg_pixel[i] = 9;
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(of(t[0].bg_pixel), (v4{9, 9, 9, 9}));
  EXPECT_EQ(of(t[1].bg_pixel), (v4{1, 2, 3, 4}));
}

TEST_F(BackgroundPixelTest, FixedRulesAndImageFunctionDefaults) {
  const struct {
    const char *function;
    int elnum;
    int32_t expected;
  } cases[] = {
      {"noise", 1, 2048},  {"noise3", 3, 2048}, {"noise2", 2, 0},     {"static", 1, 2048},
      {"static2", 2, 0},   {"static3", 3, 2048}, {"spots", 1, 0},     {"voronoi", 1, 0},
      {"band_pass", 1, 2048}, {"edge_dist", 1, 16384}, {"grad", 2, 0}, {"spotlight", 1, 0},
      {"zap", 1, 0},
  };
  for (const auto &c : cases) {
    Tree t(1);
    // The nodes have no arguments, so these rules must manage without reading one.
    t.function(0, c.function, c.elnum, {});
    // Filling the value with 77 exposes a component that a rule fails to write. All four are
    // checked, even for functions with one element.
    for (int i = 0; i < 4; i++) t[0].value[i] = 77;
    eval_genotype_background_pixels(t.g());
    const int32_t e = c.expected;
    EXPECT_EQ(of(t[0].bg_pixel), (v4{e, e, e, e})) << c.function;
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// A pixel coordinate varies over the picture, so there is no single position to sample. The result
// is then a fixed 2048 (0.5), or 0 for warp_noise2, and no noise cache is built.
TEST_F(BackgroundPixelTest, WarpedNoiseOverVaryingCoordinatesIsItsAverage) {
  const struct {
    const char *function;
    int elnum;
    int32_t expected;
  } cases[] = {{"warp_noise", 1, 2048}, {"warp_noise2", 2, 0}, {"warp_noise3", 3, 2048}};
  for (const auto &c : cases) {
    Tree t(2);
    t.function(0, c.function, c.elnum, {1});
    t.input(1, VAR_XY, 2);
    eval_genotype_background_pixels(t.g());
    const int32_t e = c.expected;
    EXPECT_EQ(of(t[0].bg_pixel), (v4{e, e, e, e})) << c.function;
  }
  EXPECT_EQ(noise_caches_made, 0);
}

int32_t n_pixels_seen = -1;
bool cache_seen = false;
// Notes the line length and the cache pointer during the call, because the walk has put both back
// by the time the test can look.
void fake_noise_kernel(node *n) {
  n_pixels_seen = n_pixels;
  cache_seen = n->misc_ptr == &noise_cache;
  n->value[0] = 1234;
  n->value[1] = n->value[2] = n->value[3] = 0;
}

// With constant coordinates the noise has one value everywhere, so the walk runs the kernel for a
// single pixel. The cache must exist before that call and be freed once after it, leaving misc_ptr
// null.
TEST_F(BackgroundPixelTest, WarpedNoiseAtConstantCoordinatesRunsItsKernelWithACache) {
  Tree t(2);
  t.function(0, "warp_noise", 1, {1}).fun_ptr = fake_noise_kernel;
  t.constant(1, {4096, 8192, 0, 0}, 2);
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(of(t[0].bg_pixel), (v4{1234, 0, 0, 0}));
  EXPECT_EQ(n_pixels_seen, 1);
  EXPECT_TRUE(cache_seen);
  EXPECT_EQ(noise_caches_made, 1);
  EXPECT_EQ(noise_caches_freed, 1);
  EXPECT_EQ(t[0].misc_ptr, nullptr);
}

// In fixed point, 0.25 to the power 0.5 is 0.5, or 2048; 1.0 squared stays 4096, and zero stays
// zero. The node has three elements, so the fourth component keeps its earlier 55.
TEST_F(BackgroundPixelTest, GammaRaisesEachElementOfTheNode) {
  Tree t(3);
  t.function(0, "gamma", 3, {1, 2});
  t.constant(1, {1024, 4096, 0, 4096});  // 0.25, 1.0, 0, 1.0
  t.constant(2, {2048, 8192, 2048, 2048});  // 0.5, 2.0, 0.5, 0.5
  t[0].value[3] = 55;
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(of(t[0].bg_pixel), (v4{2048, 4096, 0, 55}));
}

int32_t add_kernel_calls = 0;
// Reads and writes index 0 of each line only, which is enough for a line length of 1. The lines
// point at the nodes' values, so the sum lands directly in the value.
void fake_add_kernel(node *n) {
  add_kernel_calls++;
  n_pixels_seen = n_pixels;
  for (int i = 0; i < 4; i++) n->line[i][0] = n->arg_lines[0][i][0] + n->arg_lines[1][i][0];
}

TEST_F(BackgroundPixelTest, OtherFunctionsRunTheirLineKernelOnce) {
  source_backgrounds[0] = {100, 200, 300, 400};
  Tree t(3);
  t.function(0, "+", 4, {1, 2}).line_fun = fake_add_kernel;
  t.input(1, VAR_IMAGE1, 4);
  t.constant(2, {1, 1, 1, 1});
  add_kernel_calls = 0;
  eval_genotype_background_pixels(t.g());
  EXPECT_EQ(add_kernel_calls, 1);
  EXPECT_EQ(n_pixels_seen, 1);
  EXPECT_EQ(of(t[0].bg_pixel), (v4{101, 201, 301, 401}));
  EXPECT_EQ(n_pixels, 0);
}

// A constant product bypasses the line kernel bound to the node and goes to mult_big_xx. The bound
// fake adds, so it would give 12288 where 1.0 * 2.0 gives 8192, and its call count must stay 0.
// While mult_big_xx is listed as a placeholder, the test expects that placeholder's abort instead.
TEST_F(BackgroundPixelTest, ConstantProductsUseTheFloatingPointKernel) {
  Tree t(3);
  node &n = t.function(0, "*", 1, {1, 2});
  n.flags |= NODE_CONSTANT_P;
  n.line_fun = fake_add_kernel;
  t.constant(1, {4096, 4096, 4096, 4096}, 1);
  t.constant(2, {8192, 8192, 8192, 8192}, 1);
  add_kernel_calls = 0;
  bool missing = false;
  // The count leaves out the closing null entry, so strcmp is not handed a null name.
  for (int i = 0; i < n_missing_node_funs; i++)
    if (strcmp(missing_node_funs[i].name, "mult_big_xx") == 0) missing = true;
  if (missing) {
    EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
    EXPECT_TRUE(errors_.has(8, "node function mult_big_xx is not available"));
  } else {
    eval_genotype_background_pixels(t.g());
    EXPECT_EQ(t[0].bg_pixel[0], 8192);
  }
  EXPECT_EQ(add_kernel_calls, 0);
  EXPECT_EQ(n_pixels, 0);  // restored after an abort too
}

TEST_F(BackgroundPixelTest, ScaleRulesMultiplyArgumentZeroByTheirArgument) {
  const struct {
    background_pixel_fun rule;
    int scale_arg;
  } cases[] = {{scale_arg0_by_arg3, 3}, {scale_arg0_by_arg4, 4}, {scale_arg0_by_arg5, 5},
               {scale_arg0_by_arg7, 7}, {scale_arg0_by_arg8, 8}};
  for (const auto &c : cases) {
    Tree t(10);
    node &n = t[0];
    n.arg_number = 9;
    for (int k = 0; k < 9; k++) {
      // Argument k lives in node k + 1. Arguments other than 0 and the tested scale stay zero, so
      // a rule that reads the wrong one produces zeros and fails.
      t.constant(k + 1, {0, 0, 0, 0});
      n.arg_values[k] = t[k + 1].value;
    }
    // Products are taken component by component and divided by 4096: 4096 * 8192 gives 8192, 2048
    // * 2048 gives 1024, -4096 * 4096 gives -4096 and 8192 * -2048 gives -4096.
    for (int i = 0; i < 4; i++) t[1].value[i] = v4{4096, 2048, -4096, 8192}[i];
    for (int i = 0; i < 4; i++) t[c.scale_arg + 1].value[i] = v4{8192, 2048, 4096, -2048}[i];
    c.rule(&n);
    EXPECT_EQ(of(n.value), (v4{8192, 1024, -4096, -4096})) << c.scale_arg;
  }
}

// The fourth component is copied although both nodes have three elements.
TEST_F(BackgroundPixelTest, CopyFromArgumentZeroTakesAllFourComponents) {
  Tree t(2);
  t.function(0, "warp", 3, {1});
  t.constant(1, {1, 2, 3, 4}, 3);
  copy_from_arg0(&t[0]);
  EXPECT_EQ(of(t[0].value), (v4{1, 2, 3, 4}));
}

// Each block breaks one thing: an input number that matches no variable, a missing argument, and a
// missing kernel. The messages are compared as one list, so the blocks must keep this order. A
// node without a name is reported as "?".
TEST_F(BackgroundPixelTest, BrokenTreesAreReportedAndAbort) {
  {
    Tree t(1);
    t.input(0, 9, 1);
    t[0].name = const_cast<char *>("odd");
    EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
  }
  {
    Tree t(1);
    t.function(0, "warp", 1, {});  // copy_from_arg0 without its argument
    EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
  }
  {
    Tree t(1);
    t.function(0, "abs", 1, {});  // no kernel bound
    EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
  }
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{
                "eval_genotype_background_pixels: odd reads an input variable that does not exist",
                "eval_genotype_background_pixels: ? lacks an argument it reads",
                "eval_genotype_background_pixels: ? has no kernel",
            }));
  EXPECT_EQ(n_pixels, 0);
}

TEST_F(BackgroundPixelTest, AMissingRenderLinkIsReported) {
  Tree t(1);
  t.input(0, VAR_IMAGE1, 4);
  bg_pixel_render.source_bg_pixel = nullptr;
  EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
  // Both members are null by now, and the expected message names the line length, so that member
  // is checked before the source callback.
  bg_pixel_render.n_pixels = nullptr;
  EXPECT_EQ(abort_code_of([&] { eval_genotype_background_pixels(t.g()); }), 1);
  EXPECT_EQ(errors_.texts(),
            (std::vector<std::string>{
                "eval_genotype_background_pixels: no source background pixel in the render link",
                "eval_genotype_background_pixels: no line length in the render link",
            }));
}

// The flag follows any non-zero component, so a lone -5 sets it. The second call shows that it is
// also cleared when the colour goes back to zero. The node's value stays zero throughout, which
// proves that the colour comes from bg_pixel.
TEST_F(BackgroundPixelTest, BorderColourFollowsTheNodesBackground) {
  node n{};
  for (int i = 0; i < 4; i++) n.bg_pixel[i] = (i == 2) ? -5 : 0;
  set_global_border_color_from_node(&n);
  EXPECT_EQ(of(global_border_color), (v4{0, 0, -5, 0}));
  EXPECT_EQ(global_border_color_p, 1);
  n.bg_pixel[2] = 0;
  set_global_border_color_from_node(&n);
  EXPECT_EQ(of(global_border_color), (v4{0, 0, 0, 0}));
  EXPECT_EQ(global_border_color_p, 0);
}

}  // namespace
