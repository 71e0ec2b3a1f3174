// Every transition effect rendered through vzhost and the module on two
// photograph crops of the same size, From (a) and To (b):
// - mix_percent 0 gives From and 100 gives To, byte for byte;
// - at 50 both images show;
// - the share of To, measured as the mean distance to From over the sum of
//   the mean distances to From and to To, grows with mix_percent over 0, 10,
//   ..., 100 (0, 25, ..., 100 for the single transitions);
// - the output is the same in one band on one thread as in bands of 7 rows on
//   4 threads.
// Besides: the soft and bordered wipes keep their end points with zero
// softness and zero border and with the largest ones, and Dissolve_Luma's
// pattern still divides soundly at zero softness.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::effect_case;
using vztest::Image;
using vztest::read_ppm;
using vztest::write_crop;

struct transition {
  const char *node, *effect;
};

const transition kTransitions[] = {
    {"Q_Wipes", "Wipe_Line"},
    {"Q_Wipes", "Wipe_Circle"},
    {"Q_Wipes", "Wipe_Rectangle"},
    {"Q_Wipes", "Wipe_Star"},
    {"Q_Wipes", "Wipe_Clock"},
    {"Q_Wipes", "Wipe_Wedge"},
    {"Q_Wipes", "Wipe_Double_Wedge"},
    {"Q_Wipes", "Wipe_Four_Wedges"},
    {"Q_Wipes", "Wipe_Dots"},
    {"Q_Wipes", "Wipe_Checker"},
    {"Q_Wipes", "Wipe_Stripes"},
    {"Q_Wipes", "Wipe_Blobs"},
    {"Q_Wipes", "Wipe_Cells"},
    {"Q_Wipes", "Wipe_Pixelate"},
    {"Q_Wipes", "Wipe_Diffuse"},
    {"Q_Wipes", "Wipe_Bubble"},
    {"Q_Wipes", "Wipe_Clouds"},
    {"Q_Wipes", "Wipe_Rings"},
    {"Q_Wipes", "Wipe_Tiles"},
    {"Q_Wipes", "Swish_Pan"},
    {"Q_Dissolves", "Dissolve_Static"},
    {"Q_Dissolves", "Dissolve_Speckle"},
    {"Q_Dissolves", "Dissolve_Diffuse"},
    {"Q_Dissolves", "Dissolve_Bubble"},
    {"Q_Dissolves", "Dissolve_Waves"},
    {"Q_Dissolves", "Dissolve_Puddle"},
    {"Q_Dissolves", "Dissolve_Vortex"},
    {"Q_Dissolves", "Dissolve_Blur"},
    {"Q_Dissolves", "Dissolve_Luma"},
    {"Q_Dissolves", "Dissolve_Film"},
    {"Q_Dissolves", "Dissolve_Glow"},
    {"Q_WipeLine", "Wipe_Line"},
    {"Q_WipeCircle", "Wipe_Circle"},
    {"Q_WipeRectangle", "Wipe_Rectangle"},
    {"Q_WipeStar", "Wipe_Star"},
    {"Q_WipeClock", "Wipe_Clock"},
    {"Q_WipeWedge", "Wipe_Wedge"},
    {"Q_WipeDoubleWedge", "Wipe_Double_Wedge"},
    {"Q_WipeFourWedges", "Wipe_Four_Wedges"},
    {"Q_WipeDots", "Wipe_Dots"},
    {"Q_WipeChecker", "Wipe_Checker"},
    {"Q_WipeStripes", "Wipe_Stripes"},
    {"Q_WipeBlobs", "Wipe_Blobs"},
    {"Q_WipeCells", "Wipe_Cells"},
    {"Q_WipePixelate", "Wipe_Pixelate"},
    {"Q_WipeDiffuse", "Wipe_Diffuse"},
    {"Q_WipeBubble", "Wipe_Bubble"},
    {"Q_WipeClouds", "Wipe_Clouds"},
    {"Q_WipeRings", "Wipe_Rings"},
    {"Q_WipeTiles", "Wipe_Tiles"},
    {"Q_SwishPan", "SwishPan"},
    {"Q_DissolveStatic", "Dissolve_Static"},
    {"Q_DissolveSpeckle", "Dissolve_Speckle"},
    {"Q_DissolveDiffuse", "Dissolve_Diffuse"},
    {"Q_DissolveBubble", "Dissolve_Bubble"},
    {"Q_DissolveWaves", "Dissolve_Waves"},
    {"Q_DissolvePuddle", "Dissolve_Puddle"},
    {"Q_DissolveVortex", "Dissolve_Vortex"},
    {"Q_DissolveBlur", "Dissolve_Blur"},
    {"Q_DissolveLuma", "Dissolve_Luma"},
    {"Q_DissolveFilm", "Dissolve_Film"},
    {"Q_DissolveGlow", "Dissolve_Glow"},
};

// Mean absolute difference of two images' samples.
double mean_distance(const Image &x, const Image &y) {
  double sum = 0;
  for (size_t i = 0; i < x.samples.size(); i++) sum += std::abs(x.samples[i] - y.samples[i]);
  return sum / static_cast<double>(x.samples.size());
}

class TransitionEffectsTest : public vztest::EffectCaseTest,
                              public ::testing::WithParamInterface<transition> {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = VZ_SAMPLES_DIR;
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 72);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 96, 72);
    from = read_ppm(path("a.ppm"));
    to = read_ppm(path("b.ppm"));
  }

  // The output's image at a mix, with more settings; empty after a failure.
  Image at(const transition &t, double mix, std::vector<std::string> sets = {},
           const std::vector<std::string> &extra = {}) {
    char value[64];
    snprintf(value, sizeof value, "mix_percent=%g", mix);
    sets.push_back(value);
    const effect_case c = {t.node, t.effect, {"From=a", "To=b"}, sets};
    if (render(c, extra).empty()) return Image();
    return read_ppm(path("out.ppm"));
  }

  Image from, to;
};

TEST_P(TransitionEffectsTest, RunsFromFromToToSteadily) {
  const transition &t = GetParam();
  ASSERT_EQ(from.samples.size(), to.samples.size());
  const double apart = mean_distance(from, to);
  double last_share = -1;
  // A single transition's text is its family's but for the default of the
  // mix (the registry's tests hold them to that), so it runs fewer steps.
  const bool family = std::string(t.node) == "Q_Wipes" || std::string(t.node) == "Q_Dissolves";
  for (int mix = 0; mix <= 100; mix += family ? 10 : 25) {
    SCOPED_TRACE("mix_percent " + std::to_string(mix));
    const Image out = at(t, mix);
    ASSERT_EQ(out.samples.size(), from.samples.size());
    if (mix == 0) EXPECT_TRUE(out.samples == from.samples) << "0 is not From";
    if (mix == 100) EXPECT_TRUE(out.samples == to.samples) << "100 is not To";
    const double d_from = mean_distance(out, from), d_to = mean_distance(out, to);
    const double share = d_from / (d_from + d_to);
    if (mix == 50) {
      EXPECT_GT(d_from, .05 * apart) << "From only";
      EXPECT_GT(d_to, .05 * apart) << "To only";
    }
    EXPECT_GE(share, last_share - .02) << "the share of To falls";
    last_share = share;
  }
}

TEST_P(TransitionEffectsTest, SameBytesInAnyBandsOnAnyThreads) {
  const transition &t = GetParam();
  const bool family = std::string(t.node) == "Q_Wipes" || std::string(t.node) == "Q_Dissolves";
  for (double mix : {37.0, 71.0}) {
    if (!family && mix > 50) break;
    SCOPED_TRACE("mix_percent " + std::to_string(mix));
    const char mix_set[] = "mix_percent=";
    const effect_case c = {t.node, t.effect, {"From=a", "To=b"}, {mix_set + std::to_string(mix)}};
    const std::string one = render(c, {"--threads", "1"});
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
  }
}

std::string case_name(const ::testing::TestParamInfo<transition> &info) {
  std::string name = std::string(info.param.node) + "_" + info.param.effect;
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Every, TransitionEffectsTest, ::testing::ValuesIn(kTransitions), case_name);

// The end points hold at the extremes of the softness and border parameters:
// zero softness and border (the edge then is one pixel wide), and the
// largest ones; and at the extremes of the band widths, amounts and
// softnesses of the other transitions.
struct extreme_case {
  transition t;
  std::vector<std::string> sets;
};

std::vector<extreme_case> extreme_cases() {
  const std::vector<std::string> none = {"edge_softness=0", "border_width=0", "border_softness=0"};
  const std::vector<std::string> most = {"edge_softness=180", "border_width=180", "border_softness=90",
                                         "border_opacity=1"};
  std::vector<extreme_case> cases;
  for (const char *effect : {"Wipe_Line", "Wipe_Circle", "Wipe_Rectangle", "Wipe_Star", "Wipe_Clock", "Wipe_Wedge",
                             "Wipe_Double_Wedge", "Wipe_Four_Wedges", "Wipe_Dots", "Wipe_Checker",
                             "Wipe_Stripes", "Wipe_Blobs", "Wipe_Cells", "Wipe_Rings", "Wipe_Tiles"}) {
    cases.push_back({{"Q_Wipes", effect}, none});
    cases.push_back({{"Q_Wipes", effect}, most});
  }
  cases.push_back({{"Q_Wipes", "Wipe_Pixelate"}, {"edge_width=0", "chunky=2", "pixel_frequency=.1"}});
  cases.push_back({{"Q_Wipes", "Wipe_Diffuse"}, {"edge_width=0", "diffuse_amount=360"}});
  cases.push_back({{"Q_Wipes", "Wipe_Bubble"}, {"edge_width=0", "bubble_amount=10"}});
  cases.push_back({{"Q_Wipes", "Swish_Pan"}, {"overlap=0", "blur_amount=100"}});
  cases.push_back({{"Q_Dissolves", "Dissolve_Luma"}, {"softness=0"}});
  cases.push_back({{"Q_Dissolves", "Dissolve_Luma"}, {"softness=1", "smooth_pattern=180"}});
  cases.push_back({{"Q_Dissolves", "Dissolve_Puddle"}, {"inner_softness=0", "outer_softness=0"}});
  cases.push_back({{"Q_Dissolves", "Dissolve_Blur"}, {"blur_amount=360"}});
  return cases;
}

class TransitionEndPointsTest : public TransitionEffectsTest {};
class TransitionExtremesTest : public vztest::EffectCaseTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = VZ_SAMPLES_DIR;
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 72);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 96, 72);
    from = read_ppm(path("a.ppm"));
    to = read_ppm(path("b.ppm"));
  }
  Image at(const extreme_case &c, double mix) {
    std::vector<std::string> sets = c.sets;
    sets.push_back("mix_percent=" + std::to_string(mix));
    const effect_case e = {c.t.node, c.t.effect, {"From=a", "To=b"}, sets};
    if (render(e, {}).empty()) return Image();
    return read_ppm(path("out.ppm"));
  }
  Image from, to;
};

TEST_P(TransitionExtremesTest, KeepTheEndPoints) {
  const extreme_case c = extreme_cases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(std::string(c.t.effect) + " " + c.sets[0]);
  EXPECT_TRUE(at(c, 0).samples == from.samples) << "0 is not From";
  EXPECT_TRUE(at(c, 100).samples == to.samples) << "100 is not To";
  // Beyond the ends (the wipes' mix runs from -10 to 110) the mix holds the
  // end.
  if (std::string(c.t.node) == "Q_Wipes") {
    EXPECT_TRUE(at(c, -10).samples == from.samples) << "-10 is not From";
    EXPECT_TRUE(at(c, 110).samples == to.samples) << "110 is not To";
  }
  EXPECT_EQ(at(c, 50).samples.size(), from.samples.size());
}

INSTANTIATE_TEST_SUITE_P(Every, TransitionExtremesTest,
                         ::testing::Range(0, static_cast<int>(extreme_cases().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                           const extreme_case c = extreme_cases()[static_cast<size_t>(i.param)];
                           std::string name = std::string(c.t.effect) + "_" + std::to_string(i.param);
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Dissolve_Luma with zero softness switches each pixel at once: at 50 all
// but a few pixels are From's or To's.
TEST_F(TransitionEndPointsTest, LumaDissolveWithoutSoftnessSwitchesEachPixel) {
  const Image half = at({"Q_Dissolves", "Dissolve_Luma"}, 50, {"softness=0", "use_luma_of=4"});
  ASSERT_EQ(half.samples.size(), from.samples.size());
  size_t from_pixels = 0, to_pixels = 0, neither = 0;
  for (size_t p = 0; p < half.samples.size(); p += 3) {
    bool is_from = true, is_to = true;
    for (int c = 0; c < 3; c++) {
      is_from = is_from && half.samples[p + c] == from.samples[p + c];
      is_to = is_to && half.samples[p + c] == to.samples[p + c];
    }
    neither += !is_from && !is_to;
    from_pixels += is_from;
    to_pixels += is_to;
  }
  EXPECT_GT(from_pixels, 0u);
  EXPECT_GT(to_pixels, 0u);
  EXPECT_LE(neither, half.samples.size() / 3 / 100);
}

}  // namespace
