// Every transition effect rendered through vzhost and the module on two
// photograph crops of the same size, From (a) and To (b):
// - over mix_percent 0, 2, ..., 100 (one render of 51 frames) the picture
//   moves from From to To in small steps, on the crops, on the crops at a
//   quarter of their brightness and from black to white: per pixel, how far
//   the output has moved is |out - From| / (|out - From| + |out - To|), and
//   the mean of that over the pixels where From and To differ changes by at
//   most a small share of the frame from one step to the next, and never
//   falls by much;
// - mix_percent 0 gives From and 100 gives To, byte for byte, and at 50 both
//   images show;
// - the output is the same in one band on one thread as in bands of 7 rows on
//   4 threads.
// Besides: the noise transitions take a plain frame over evenly, the soft
// and bordered wipes keep their end points with zero softness and zero
// border and with the largest ones, and Dissolve_Luma's pattern still
// divides soundly at zero softness.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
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
    write_pair(kPhotographs);
  }

  // The pairs From (a.ppm) -> To (b.ppm) the pace is held on: two
  // photograph crops; the same crops at a quarter of their brightness; a
  // black frame and a white one.
  enum pair_kind { kPhotographs, kDarkPhotographs, kBlackToWhite };
  void write_pair(pair_kind kind) {
    const std::string samples = vztest::source_path("samples");
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 72);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 96, 72);
    from = read_ppm(path("a.ppm"));
    to = read_ppm(path("b.ppm"));
    if (kind == kPhotographs) return;
    for (size_t i = 0; i < from.samples.size(); i++) {
      from.samples[i] = kind == kDarkPhotographs ? from.samples[i] / 4 : 0;
      to.samples[i] = kind == kDarkPhotographs ? to.samples[i] / 4 : 255;
    }
    write_ppm(path("a.ppm"), from);
    write_ppm(path("b.ppm"), to);
  }

  static void write_ppm(const std::string &name, const Image &img) {
    std::ofstream f(name, std::ios::binary);
    f << "P6\n" << img.width << " " << img.height << "\n255\n";
    f.write(reinterpret_cast<const char *>(img.samples.data()), static_cast<std::streamsize>(img.samples.size()));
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

  // The output's images at mix_percent 0, 2, ..., 100: one render of the
  // frames 0 to 50 with the mix running 2 a frame. Empty after a failure.
  std::vector<Image> mix_sequence(const transition &t, const std::vector<std::string> &sets) {
    std::vector<std::string> args = {"--node", t.node, "--effect", t.effect, "--input", "From=" + path("a.ppm"),
                                     "--input", "To=" + path("b.ppm"), "--set", "mix_percent=Linear(0,0@0,100@50)"};
    for (const std::string &s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    for (const char *a : {"--frames", "0-50", "--out"}) args.push_back(a);
    args.push_back(path("f%d.ppm"));
    const vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    std::vector<Image> frames;
    if (r.status != 0) return frames;
    for (int k = 0; k <= 50; k++) frames.push_back(read_ppm(path("f" + std::to_string(k) + ".ppm")));
    return frames;
  }

  // The pace checks of MovesFromFromToToInSmallSteps on the current pair;
  // both_in_the_middle: at 50 both images show.
  void moves_in_small_steps(const transition &t, bool both_in_the_middle);

  Image from, to;
};

// The largest share of the frame that one step of 2 in mix_percent may move
// the picture by: an even transition moves it by 2 in 100 a step, so this
// allows four times the even pace where a transition runs fastest, and
// catches a plateau of noise that switches at once or an effect that is
// already strongly there at 2.
constexpr double kLargestStep = .08;

// Calls visit(d_from, d_to) for each RGB pixel where From and To differ by at
// least 24 summed over the channels, with out's distances from From and from
// To, each summed over the channels.
template <typename Visit>
void for_each_pixel_apart(const Image &out, const Image &from, const Image &to, Visit visit) {
  for (size_t p = 0; p + 2 < from.samples.size(); p += 3) {
    int apart = 0, d_from = 0, d_to = 0;
    for (size_t c = p; c < p + 3; c++) {
      apart += std::abs(from.samples[c] - to.samples[c]);
      d_from += std::abs(out.samples[c] - from.samples[c]);
      d_to += std::abs(out.samples[c] - to.samples[c]);
    }
    if (apart >= 24) visit(d_from, d_to);
  }
}

// How far out has moved from From towards To, per pixel
// |out - From| / (|out - From| + |out - To|) with the distances summed over
// the channels, averaged over the pixels where From and To differ by at
// least 24 in the sum (where they are alike the share means nothing).
double progress(const Image &out, const Image &from, const Image &to) {
  double sum = 0;
  size_t pixels = 0;
  for_each_pixel_apart(out, from, to, [&](int d_from, int d_to) {
    sum += d_from + d_to ? static_cast<double>(d_from) / (d_from + d_to) : .5;
    pixels++;
  });
  return pixels ? sum / static_cast<double>(pixels) : 0;
}

// Settings that keep a transition's picture still apart from the mix: the
// clouds of Wipe_Clouds drift with the time, and each frame of the sequence
// is a later time.
std::vector<std::string> still_settings(const transition &t) {
  if (std::string(t.effect) == "Wipe_Clouds") return {"shift_speed=0,0"};
  return {};
}

TEST_P(TransitionEffectsTest, MovesFromFromToToInSmallSteps) {
  const transition &t = GetParam();
  for (pair_kind kind : {kPhotographs, kDarkPhotographs, kBlackToWhite}) {
    SCOPED_TRACE(kind == kPhotographs ? "photographs" : kind == kDarkPhotographs ? "dark photographs" : "black to white");
    write_pair(kind);
    // On a flat pair a pattern-driven transition (a luma dissolve) may
    // rightly make its whole change before or after the middle.
    moves_in_small_steps(t, kind != kBlackToWhite);
  }
}

void TransitionEffectsTest::moves_in_small_steps(const transition &t, bool both_in_the_middle) {
  ASSERT_EQ(from.samples.size(), to.samples.size());
  const std::vector<Image> frames = mix_sequence(t, still_settings(t));
  ASSERT_EQ(frames.size(), 51u);
  const double apart = mean_distance(from, to);
  double last = 0, largest = 0;
  int largest_at = 0;
  for (int k = 0; k <= 50; k++) {
    const int mix = 2 * k;
    SCOPED_TRACE("mix_percent " + std::to_string(mix));
    const Image &out = frames[static_cast<size_t>(k)];
    ASSERT_EQ(out.samples.size(), from.samples.size());
    if (mix == 0) {
      EXPECT_TRUE(out.samples == from.samples) << "0 is not From";
    }
    if (mix == 100) {
      EXPECT_TRUE(out.samples == to.samples) << "100 is not To";
    }
    if (mix == 50 && both_in_the_middle) {
      EXPECT_GT(mean_distance(out, from), .05 * apart) << "From only";
      EXPECT_GT(mean_distance(out, to), .05 * apart) << "To only";
    }
    const double now = progress(out, from, to);
    if (k > 0) {
      EXPECT_GE(now, last - .02) << "the picture goes back towards From";
      if (std::abs(now - last) > largest) {
        largest = std::abs(now - last);
        largest_at = mix;
      }
    }
    last = now;
  }
  EXPECT_LE(largest, kLargestStep) << "the step from mix_percent " << largest_at - 2 << " to " << largest_at
                                   << " moves the picture by " << largest;
}

TEST_P(TransitionEffectsTest, SameBytesInAnyBandsOnAnyThreads) {
  const transition &t = GetParam();
  const bool family = std::string(t.node) == "Q_Wipes" || std::string(t.node) == "Q_Dissolves";
  // The families at mix_percent 37 and 71, frames 0 and 1 of one run; the
  // others at 37.
  const std::vector<double> mixes = family ? std::vector<double>{37, 71} : std::vector<double>{37};
  const effect_case c = {t.node, t.effect, {"From=a", "To=b"},
                         {family ? "mix_percent=Linear(0,37@0,71@1)" : "mix_percent=37"}};
  const std::vector<std::string> one = render_frames(c, {"--threads", "1"}, static_cast<int>(mixes.size()));
  ASSERT_EQ(one.size(), mixes.size());
  const std::vector<std::string> bands =
      render_frames(c, {"--tile", "7", "--threads", "4"}, static_cast<int>(mixes.size()));
  ASSERT_EQ(bands.size(), mixes.size());
  for (size_t k = 0; k < mixes.size(); k++) {
    SCOPED_TRACE("mix_percent " + std::to_string(mixes[k]));
    ASSERT_FALSE(one[k].empty());
    EXPECT_TRUE(bands[k] == one[k]) << "bands of 7 rows, 4 threads";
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
    const std::string samples = vztest::source_path("samples");
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 72);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 96, 72);
    from = read_ppm(path("a.ppm"));
    to = read_ppm(path("b.ppm"));
  }
  // The output's images at the mixes, frame k of one run at mixes[k] (empty
  // images after a failure).
  std::vector<Image> at(const extreme_case &c, const std::vector<int> &mixes) {
    std::vector<std::string> sets = c.sets;
    std::string curve = "mix_percent=Linear(0";
    for (size_t k = 0; k < mixes.size(); k++) curve += "," + std::to_string(mixes[k]) + "@" + std::to_string(k);
    sets.push_back(curve + ")");
    const effect_case e = {c.t.node, c.t.effect, {"From=a", "To=b"}, sets};
    std::vector<Image> images(mixes.size());
    if (render_frames(e, {}, static_cast<int>(mixes.size())).size() == mixes.size())
      for (size_t k = 0; k < mixes.size(); k++) images[k] = read_ppm(path("out" + std::to_string(k) + ".ppm"));
    return images;
  }
  Image from, to;
};

TEST_P(TransitionExtremesTest, KeepTheEndPoints) {
  const extreme_case c = extreme_cases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(std::string(c.t.effect) + " " + c.sets[0]);
  // Beyond the ends (the wipes' mix runs from -10 to 110) the mix holds the
  // end.
  const bool wipes = std::string(c.t.node) == "Q_Wipes";
  const std::vector<Image> out = at(c, wipes ? std::vector<int>{0, 100, 50, -10, 110} : std::vector<int>{0, 100, 50});
  EXPECT_TRUE(out[0].samples == from.samples) << "0 is not From";
  EXPECT_TRUE(out[1].samples == to.samples) << "100 is not To";
  EXPECT_EQ(out[2].samples.size(), from.samples.size());
  if (wipes) {
    EXPECT_TRUE(out[3].samples == from.samples) << "-10 is not From";
    EXPECT_TRUE(out[4].samples == to.samples) << "110 is not To";
  }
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

// The noise transitions switch each pixel as the mix passes its level of
// noise, so on a plain frame (From black, To white) the share of the frame
// that is To shows how evenly the levels are spread over the mix: no
// plateau of noise may switch at once, so no step of 2 takes more than 5 in
// 100 of the frame.
TEST_F(TransitionEndPointsTest, NoiseTransitionsTakeAPlainFrameEvenly) {
  for (const char *name : {"a.ppm", "b.ppm"}) {
    std::ofstream f(path(name), std::ios::binary);
    f << "P6\n96 72\n255\n" << std::string(96 * 72 * 3, name[0] == 'a' ? '\0' : '\xff');
  }
  for (const transition &t : {transition{"Q_Wipes", "Wipe_Blobs"}, transition{"Q_Wipes", "Wipe_Clouds"},
                              transition{"Q_Dissolves", "Dissolve_Speckle"}}) {
    SCOPED_TRACE(t.effect);
    const std::vector<Image> frames = mix_sequence(t, still_settings(t));
    ASSERT_EQ(frames.size(), 51u);
    double last = 0;
    for (int k = 0; k <= 50; k++) {
      const Image &out = frames[static_cast<size_t>(k)];
      ASSERT_EQ(out.samples.size(), 96u * 72 * 3);
      double sum = 0;
      for (unsigned char v : out.samples) sum += v;
      const double share = sum / (255.0 * static_cast<double>(out.samples.size()));
      EXPECT_LE(std::abs(share - last), .05) << "from mix_percent " << 2 * k - 2 << " to " << 2 * k;
      last = share;
    }
    EXPECT_EQ(last, 1.0);
  }
}

// Wipe_Clouds' clouds have a soft edge, but behind it each pixel is From's
// or To's: from mix_percent 10 to 90 at most 8 in 100 of the pixels (where
// From and To differ) are a mix of the two, and the rest is From or To
// (within 6 levels summed over the channels). Near the ends the picture is
// the near end's with a few whole patches of the other, not a ghost of it:
// at 10 some To shows and at 90 some From is left.
TEST_F(TransitionEndPointsTest, CloudsWipeLeavesFromOrToBehindItsSoftEdge) {
  const transition t = {"Q_Wipes", "Wipe_Clouds"};
  const std::vector<Image> frames = mix_sequence(t, still_settings(t));
  ASSERT_EQ(frames.size(), 51u);
  for (int mix = 10; mix <= 90; mix += 10) {
    SCOPED_TRACE("mix_percent " + std::to_string(mix));
    const Image &out = frames[static_cast<size_t>(mix / 2)];
    ASSERT_EQ(out.samples.size(), from.samples.size());
    size_t pixels = 0, from_pixels = 0, to_pixels = 0;
    for_each_pixel_apart(out, from, to, [&](int d_from, int d_to) {
      pixels++;
      from_pixels += d_from <= 6;
      to_pixels += d_to <= 6 && d_from > 6;
    });
    ASSERT_GT(pixels, 0u);
    const double from_share = static_cast<double>(from_pixels) / static_cast<double>(pixels);
    const double to_share = static_cast<double>(to_pixels) / static_cast<double>(pixels);
    EXPECT_GE(from_share + to_share, .92) << "a translucent mix of From and To";
    if (mix == 10) {
      EXPECT_GT(to_share, 0) << "no To yet";
      EXPECT_GE(from_share, .85);
    }
    if (mix == 90) {
      EXPECT_GE(from_share, .02) << "no From left";
      EXPECT_GE(to_share, .8);
    }
  }
}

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
