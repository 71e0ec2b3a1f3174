// The values the compositing texts compute, through the real kernels: each
// text is compiled, its inputs are given one constant colour each (as the
// colour outside the images), and the background-pixel walk evaluates every
// node once. The layer modes are compared with the standard blend formulas
// of compositing on opaque colours, within two levels of 8 bits, and a few
// operations and colour operations with their closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "evaluator/fold.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "language/globals.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"

namespace {

using rgb = std::array<double, 3>;

// The constant colours of the inputs, as fix, in input order.
fix_v4 input_colours[4];

void constant_source(int source, fix_v4 out) {
  for (int i = 0; i < 4; i++) out[i] = input_colours[source][i];
}
void no_noise_cache(node *) {}

class RegistryBlendValues : public testing::Test {
 protected:
  void SetUp() override {
    vztest::use_full_catalogue();
    n_pixels = 0;
    bg_pixel_render = {&n_pixels, constant_source, no_noise_cache, no_noise_cache};
  }

  // The text of effect `effect` of node type `type` whose inputs are `inputs`.
  static const char *find_text(const char *type, const std::string &effect, const std::string &inputs) {
    const char *const *texts = registry_texts(registry_find_node_type(type));
    if (!texts) return nullptr;
    std::string head = "(def_effect " + effect + "(" + inputs + ")";
    for (int k = 0; texts[k]; k++)
      if (strncmp(texts[k], head.c_str(), head.size()) == 0) return texts[k];
    return nullptr;
  }

  // dest of the text for the given input colours (rgb, alpha 1.0).
  static rgb evaluate(const char *text, const std::vector<rgb> &inputs) {
    for (size_t k = 0; k < inputs.size(); k++) {
      for (int c = 0; c < 3; c++) input_colours[k][c] = (fix)lround(inputs[k][c] * 4096);
      input_colours[k][3] = 4096;
    }
    vztest::ErrorCapture quiet;
    genotype *g = make_genotype_from_string(text);
    EXPECT_NE(g, nullptr);
    if (!g) return {-1, -1, -1};
    for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags |= NODE_ENABLED;
    eval_genotype_background_pixels(g);
    rgb out;
    const node *dest = &g->nodes[0];
    for (int c = 0; c < 3; c++) out[c] = dest->bg_pixel[std::min(c, dest->elnum - 1)] / 4096.0;
    free_genotype(g);
    return out;
  }
};

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Luma with the weights of the colour kernels.
double lum(const rgb &c) { return (5 * c[0] + 8 * c[1] + 3 * c[2]) / 16; }
rgb set_lum(rgb c, double l) {
  double d = l - lum(c);
  for (double &v : c) v += d;
  double L = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0)
    for (double &v : c) v = L + (v - L) * L / (L - n);
  if (x > 1)
    for (double &v : c) v = L + (v - L) * (1 - L) / (x - L);
  return c;
}
double sat(const rgb &c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
rgb set_sat(rgb c, double s) {
  double n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (double &v : c) v = x > n ? (v - n) * s / (x - n) : 0;
  return c;
}

// Separable blend formulas B(cb, cs): backdrop cb, layer cs.
using separable = std::function<double(double, double)>;

double soft_light(double b, double s) {
  if (s <= .5) return b - (1 - 2 * s) * b * (1 - b);
  double d = b <= .25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  return b + (2 * s - 1) * (d - b);
}

struct Mode {
  const char *name;
  separable f;
};
const Mode kSeparable[] = {
    {"Normal", [](double, double s) { return s; }},
    {"Multiply", [](double b, double s) { return b * s; }},
    {"Screen", [](double b, double s) { return b + s - b * s; }},
    {"Overlay", [](double b, double s) { return b <= .5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }},
    {"Soft_Light", soft_light},
    {"Hard_Light", [](double b, double s) { return s <= .5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }},
    {"Color_Dodge", [](double b, double s) { return b + s >= 1 ? 1 : b / (1 - s); }},
    {"Color_Burn",
     [](double b, double s) { return s <= 0 ? (b >= 1 ? 1 : 0) : 1 - std::min(1.0, (1 - b) / s); }},
    {"Darken", [](double b, double s) { return std::min(b, s); }},
    {"Lighten", [](double b, double s) { return std::max(b, s); }},
    {"Add", [](double b, double s) { return b + s; }},
    {"Subtract", [](double b, double s) { return b - s; }},
    {"Difference", [](double b, double s) { return std::fabs(b - s); }},
    {"Exclusion", [](double b, double s) { return b + s - 2 * b * s; }},
    {"Linear_Dodge", [](double b, double s) { return b + s; }},
    {"Linear_Burn", [](double b, double s) { return b + s - 1; }},
    {"Linear_Light", [](double b, double s) { return b + 2 * s - 1; }},
    {"Vivid_Light",
     [](double b, double s) {
       if (s > .5) return s >= 1 ? 1.0 : b / (2 * (1 - s));
       return s <= 0 ? (b >= 1 ? 1.0 : 0.0) : 1 - (1 - b) / (2 * s);
     }},
    {"Pin_Light", [](double b, double s) { return std::clamp(b, 2 * s - 1, 2 * s); }},
};

// Colour pairs (layer, backdrop) that cross every branch of the formulas.
const std::pair<rgb, rgb> kPairs[] = {
    {{0.2, 0.5, 0.9}, {0.7, 0.3, 0.1}},
    {{0.8, 0.1, 0.45}, {0.25, 0.6, 1.0}},
    {{0.0, 1.0, 0.6}, {0.5, 0.0, 0.2}},
    {{0.35, 0.65, 0.05}, {0.9, 0.15, 0.55}},
};

// Two levels of 8 bits.
constexpr double kTolerance = 2.0 / 255;

TEST_F(RegistryBlendValues, SeparableLayerModesFollowTheStandardFormulas) {
  for (const Mode &m : kSeparable) {
    for (bool with_matte : {false, true}) {
      const char *text = find_text("Q_Layer", m.name,
                                   with_matte ? "Foreground Background Matte" : "Foreground Background");
      ASSERT_NE(text, nullptr) << m.name;
      for (const auto &[fg, bg] : kPairs) {
        std::vector<rgb> inputs = {fg, bg};
        if (with_matte) inputs.push_back({1, 1, 1});  // the matte: fully covered
        rgb got = evaluate(text, inputs);
        for (int c = 0; c < 3; c++)
          EXPECT_NEAR(clamp01(got[c]), clamp01(m.f(bg[c], fg[c])), kTolerance)
              << m.name << (with_matte ? " with Matte" : "") << " channel " << c << " layer "
              << fg[c] << " backdrop " << bg[c];
      }
    }
  }
}

// The layer modes whose blend is one element-wise kernel, and Normal,
// compile at their defaults to the arrays the layer passes take over where
// both layers are opaque: the Foreground in front, the Background behind.
// Modes of other blends keep their arrays.
TEST_F(RegistryBlendValues, LayerModesOfOneBlendKernelHaveLayerPasses) {
  // A render state with two rgba inputs, put back at the end.
  struct State {
    Globals state;
    Globals *previous = current_globals;
    State() {
      init_globals_members(&state);
      state.var_elnums[VAR_IMAGE1] = state.var_elnums[VAR_IMAGE2] = 4;
      current_globals = &state;
    }
    ~State() {
      forget_eval_nodes_array();
      n_eval_nodes = 0;
      current_globals = previous;
    }
  } render;
  const struct {
    const char *name;
    byte_pair_fun pass;
  } kModes[] = {{"Multiply", mult_xx_layer_bytes},
                {"Screen", screen_xx_layer_bytes},
                {"Darken", min_xx_layer_bytes},
                {"Lighten", max_xx_layer_bytes},
                {"Add", add_xx_layer_bytes},
                {"Difference", diff_xx_layer_bytes},
                {"Normal", over_layer_bytes},
                {"Subtract", nullptr},
                {"Overlay", nullptr},
                {"Dissolve", nullptr}};
  for (const auto &m : kModes) {
    const char *text = find_text("Q_Layer", m.name, "Foreground Background");
    ASSERT_NE(text, nullptr) << m.name;
    vztest::ErrorCapture quiet;
    genotype *g = make_genotype_from_string(text);
    ASSERT_NE(g, nullptr) << m.name;
    render.state.effect_genotype = g;
    set_genotype_pass_args_and_constant_values(g);
    set_eval_nodes_array(&g->nodes[0], 0);
    int back = -1, front = -1;
    const byte_pair_fun pass =
        n_eval_nodes > 0 ? byte_layer_kernel(eval_nodes_array[n_eval_nodes - 1], &back, &front) : nullptr;
    EXPECT_EQ(pass, m.pass) << m.name;
    if (m.pass != nullptr) {
      EXPECT_EQ(front, VAR_IMAGE1) << m.name;
      EXPECT_EQ(back, VAR_IMAGE2) << m.name;
    }
    forget_eval_nodes_array();
    render.state.effect_genotype = nullptr;
    free_genotype(g);
  }
}

TEST_F(RegistryBlendValues, NonSeparableLayerModesFollowTheStandardFormulas) {
  struct NonSeparable {
    const char *name;
    std::function<rgb(const rgb &, const rgb &)> f;  // (backdrop, layer)
  };
  const NonSeparable modes[] = {
      {"Hue", [](const rgb &b, const rgb &s) { return set_lum(set_sat(s, sat(b)), lum(b)); }},
      {"Saturation", [](const rgb &b, const rgb &s) { return set_lum(set_sat(b, sat(s)), lum(b)); }},
      {"Chroma", [](const rgb &b, const rgb &s) { return set_lum(s, lum(b)); }},
      {"Luminance", [](const rgb &b, const rgb &s) { return set_lum(b, lum(s)); }},
  };
  for (const NonSeparable &m : modes) {
    const char *text = find_text("Q_Layer", m.name, "Foreground Background");
    ASSERT_NE(text, nullptr) << m.name;
    for (const auto &[fg, bg] : kPairs) {
      rgb got = evaluate(text, {fg, bg});
      rgb want = m.f(bg, fg);
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(clamp01(got[c]), clamp01(want[c]), kTolerance) << m.name << " channel " << c;
    }
  }
}

// Near-grey layers over saturated backdrops (and the other way round): the
// saturation or the distance below zero or above one that the formulas
// divide by is small, so any rounding ahead of the division is magnified.
TEST_F(RegistryBlendValues, NonSeparableLayerModesStayExactNearGrey) {
  struct NonSeparable {
    const char *name;
    std::function<rgb(const rgb &, const rgb &)> f;  // (backdrop, layer)
  };
  const NonSeparable modes[] = {
      {"Hue", [](const rgb &b, const rgb &s) { return set_lum(set_sat(s, sat(b)), lum(b)); }},
      {"Saturation", [](const rgb &b, const rgb &s) { return set_lum(set_sat(b, sat(s)), lum(b)); }},
      {"Chroma", [](const rgb &b, const rgb &s) { return set_lum(s, lum(b)); }},
      {"Luminance", [](const rgb &b, const rgb &s) { return set_lum(b, lum(s)); }},
  };
  const rgb greys[] = {{0.5, 0.502, 0.498},   {0.1, 0.104, 0.1},     {0.9, 0.9, 0.896},
                       {0.25, 0.25, 0.2539}, {0.7, 0.6961, 0.7039}, {0.02, 0.0239, 0.02},
                       {0.98, 0.98, 0.9761}, {0.6, 0.61, 0.6}};
  const rgb saturated[] = {{1, 0, 0},       {0, 0, 1},          {0.95, 0.05, 0.9}, {0.1, 0.95, 0.2},
                           {1, 0.85, 0.02}, {0.02, 0.3, 0.95}, {0.9, 0.4, 0.0},   {0.0, 0.8, 0.8}};
  for (const NonSeparable &m : modes) {
    const char *text = find_text("Q_Layer", m.name, "Foreground Background");
    ASSERT_NE(text, nullptr) << m.name;
    double worst = 0;
    for (const rgb &g : greys)
      for (const rgb &c : saturated)
        for (bool grey_layer : {true, false}) {
          // Both on the 8-bit grid, as the images give them, and then on the
          // grid of fix values the texts compute from: the reference sees
          // exactly the inputs the text sees.
          rgb fg = grey_layer ? g : c, bg = grey_layer ? c : g;
          for (double &v : fg) v = std::round(std::round(v * 255) / 255 * 4096) / 4096;
          for (double &v : bg) v = std::round(std::round(v * 255) / 255 * 4096) / 4096;
          rgb got = evaluate(text, {fg, bg});
          rgb want = m.f(bg, fg);
          for (int ch = 0; ch < 3; ch++) {
            double err = std::fabs(clamp01(got[ch]) - clamp01(want[ch]));
            worst = std::max(worst, err);
            EXPECT_LE(err, kTolerance) << m.name << " layer (" << fg[0] << " " << fg[1] << " " << fg[2]
                                       << ") backdrop (" << bg[0] << " " << bg[1] << " " << bg[2]
                                       << ") channel " << ch;
          }
        }
    RecordProperty(std::string(m.name) + "_worst_levels", std::to_string(worst * 255));
  }
}

TEST_F(RegistryBlendValues, OpacityAndMatteMixTheModeOverTheBackground) {
  const char *text = find_text("Q_Layer", "Multiply", "Foreground Background Matte");
  ASSERT_NE(text, nullptr);
  rgb fg = {0.8, 0.4, 0.2}, bg = {0.5, 0.5, 1.0};
  for (double matte : {0.0, 0.25, 0.5, 1.0}) {
    rgb got = evaluate(text, {fg, bg, {matte, matte, matte}});
    for (int c = 0; c < 3; c++) {
      // The layer's colour counts as premultiplied by the matte.
      double cs = matte > 0 ? fg[c] / matte : fg[c];
      double want = bg[c] * (1 - matte) + matte * bg[c] * cs;
      EXPECT_NEAR(got[c], want, kTolerance) << "matte " << matte << " channel " << c;
    }
  }
}

TEST_F(RegistryBlendValues, MathOperationsComputeWhatTheyAreNamed) {
  struct Op {
    const char *name;
    std::function<double(double, double)> f;
  };
  const Op ops[] = {
      {"Add", [](double a, double b) { return a + b; }},
      {"Subtract", [](double a, double b) { return a - b; }},
      {"Multiply", [](double a, double b) { return a * b; }},
      {"Divide", [](double a, double b) { return a / b; }},
      {"Screen", [](double a, double b) { return a + b - a * b; }},
      {"Average", [](double a, double b) { return (a + b) / 2; }},
      {"Overlay", [](double a, double b) { return b <= .5 ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b); }},
      {"Minimum", [](double a, double b) { return std::min(a, b); }},
      {"Maximum", [](double a, double b) { return std::max(a, b); }},
      {"Difference", [](double a, double b) { return std::fabs(a - b); }},
      {"Xor", [](double a, double b) { return a + b - 2 * a * b; }},
      {"Mod", [](double a, double b) { return std::fmod(a, b); }},
      {"Round", [](double a, double b) { return std::floor(a / b) * b; }},
  };
  rgb a = {0.75, 0.3, 0.9}, b = {0.5, 0.6, 0.25};
  for (const Op &op : ops) {
    const char *text = find_text("Q_MathOps", op.name, "SourceA SourceB");
    ASSERT_NE(text, nullptr) << op.name;
    rgb got = evaluate(text, {a, b});
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], op.f(a[c], b[c]), 1.0 / 1024) << op.name << " " << c;
  }
}

TEST_F(RegistryBlendValues, ColourOperationsAtTheirDefaults) {
  rgb src = {0.6, 0.3, 0.15};
  double y = lum(src);
  struct Case {
    const char *effect;
    rgb want;
  };
  const Case cases[] = {
      {"Hue_Sat_Bright", src},                            // all defaults leave the colour
      {"Gamma", src},                                     // gamma 1 from gamma 1
      {"Tint", src},                                      // black to white
      {"Invert", {1 - src[0], 1 - src[1], 1 - src[2]}},   // luma and chroma inverted
      {"Clamp_Chroma", {y + 0.5 * 0 + (src[0] - y), y + (src[1] - y), y + (src[2] - y)}},
      {"Solarize", {1 - src[0], src[1], src[2]}},         // above .5 inverted
      {"Monochrome", {0.3 * 0.6 + 0.5 * 0.3 + 0.2 * 0.15, 0.3 * 0.6 + 0.5 * 0.3 + 0.2 * 0.15,
                      0.3 * 0.6 + 0.5 * 0.3 + 0.2 * 0.15}},
      {"Threshold", {1, 0, 0}},                           // (x - .5) / .2 + .5, clamped
  };
  for (const Case &k : cases) {
    const char *text = find_text("Q_ColorOps", k.effect, "Source");
    ASSERT_NE(text, nullptr) << k.effect;
    rgb got = evaluate(text, {src});
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], k.want[c], 1.0 / 512) << k.effect << " " << c;
  }
}

// Over an even matte, shrinking, growing and blurring change nothing, so the
// matte operations give the matte itself.
TEST_F(RegistryBlendValues, MatteOperationsOnAnEvenMatte) {
  rgb src = {0.6, 0.3, 0.15};
  double y = lum(src);  // the matte of an image without alpha is its luma
  const char *ops = find_text("Q_MatteOps", "Matte_Ops", "Source");
  ASSERT_NE(ops, nullptr);
  rgb got = evaluate(ops, {src});  // output Matte
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], y, 1.0 / 512) << c;

  const char *comp = find_text("Q_MatteOpsComp", "Matte_Ops_Comp", "Foreground Background Matte");
  ASSERT_NE(comp, nullptr);
  rgb fg = {1, 0.5, 0}, bg = {0, 0.5, 1};
  got = evaluate(comp, {fg, bg, {0.25, 0.25, 0.25}});
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], bg[c] + (fg[c] - bg[c]) * 0.25, 1.0 / 512) << c;
}

// Without a Matte the comp takes the foreground's alpha, and a foreground
// without alpha is opaque, as in the other comps: it covers the background,
// which invert_matte brings back.
TEST_F(RegistryBlendValues, MatteCompOfAForegroundWithoutAlphaIsOpaque) {
  const char *comp = find_text("Q_MatteOpsComp", "Matte_Ops_Comp", "Foreground Background");
  ASSERT_NE(comp, nullptr);
  rgb fg = {1, 0.5, 0}, bg = {0, 0.5, 1};
  rgb got = evaluate(comp, {fg, bg});
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], fg[c], 1.0 / 512) << c;
  std::string inverted = comp;
  // The parameter's default is the first 0 after its name.
  const size_t name = inverted.find("invert_matte");
  ASSERT_NE(name, std::string::npos);
  const size_t zero = inverted.find('0', name);
  ASSERT_NE(zero, std::string::npos);
  inverted[zero] = '1';
  got = evaluate(inverted.c_str(), {fg, bg});
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], bg[c], 1.0 / 512) << c;
}

}  // namespace
