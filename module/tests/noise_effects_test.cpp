// Generated noise through vzhost and the plug-in module: every generated
// image and the fog renders the same to the byte in one band on one worker
// and in bands of 7 rows on 4 workers; noise over a region of interest is
// the same region of the full frame; animated noise repeats for a frame and
// changes with the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

using vztest::read_file;

class NoiseEffectsTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_ppm("bg.ppm", 72, 48, 0);
    write_ppm("z.ppm", 72, 48, 1);
  }
  // A 3-channel image of w x h; kind 0 a colour ramp, kind 1 a vertical ramp.
  void write_ppm(const std::string &name, int w, int h, int kind) {
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++)
          data.push_back(static_cast<char>(kind ? y * 255 / (h - 1) : (x * 3 + y * 2 + c * 40) % 256));
    std::ofstream(path(name), std::ios::binary) << data;
  }
  // A 3-channel w x h image whose samples f(x, y, c) gives (y counts down).
  template <class F>
  void write_image(const std::string &name, int w, int h, F f) {
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++) data.push_back(static_cast<char>(f(x, y, c)));
    std::ofstream(path(name), std::ios::binary) << data;
  }
  // vzhost's output bytes; empty after a failure, which is recorded.
  std::string render(std::vector<std::string> args) {
    const std::string out = path("out.ppm");
    std::remove(out.c_str());
    args.push_back("--out");
    args.push_back(out);
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    return r.status == 0 ? read_file(out) : "";
  }
};

struct Effect {
  const char *node, *effect, *inputs;
};
const Effect kEffects[] = {
    {"Q_Clouds", "Clouds", "Background=bg.ppm"},
    {"Q_Clouds", "Clouds_Mult_Color", "Background=bg.ppm"},
    {"Q_Clouds", "Clouds_Color_Smooth", "Background=bg.ppm"},
    {"Q_Clouds", "Clouds_Perspective", "Background=bg.ppm"},
    {"Q_Clouds", "Clouds_Vortex", "Background=bg.ppm"},
    {"Q_Clouds", "Clouds_Psyko", "Background=bg.ppm"},
    {"Q_Textures", "Texture_Spots", "Background=bg.ppm"},
    {"Q_Textures", "Texture_Cells", "Background=bg.ppm"},
    {"Q_Textures", "Texture_Noise_Emboss", "Background=bg.ppm"},
    {"Q_Gradient", "Gradient", "Background=bg.ppm"},
    {"Q_Gradient", "Gradient_Radial", "Background=bg.ppm"},
    {"Q_ZFog", "Linear", "Source=bg.ppm ZBuffer=z.ppm"},
    {"Q_ZFog", "Exponential", "Source=bg.ppm ZBuffer=z.ppm"},
    {"Q_Sparkles", "Sparkles", "Background=bg.ppm"},
    {"Q_Sparkles", "Sparkles_Color", "Background=bg.ppm Mask=z.ppm"},
    {"Q_EdgeFlash", "EdgeFlash", "Foreground=bg.ppm Background=z.ppm Matte=z.ppm"},
};

std::vector<std::string> base_args(const NoiseEffectsTest &t, const Effect &e,
                                   const std::string &dir) {
  std::vector<std::string> args = {"--node", e.node, "--effect", e.effect};
  std::string inputs = e.inputs;
  size_t at = 0;
  while (at < inputs.size()) {
    size_t end = inputs.find(' ', at);
    if (end == std::string::npos) end = inputs.size();
    const std::string one = inputs.substr(at, end - at);
    const size_t eq = one.find('=');
    args.push_back("--input");
    args.push_back(one.substr(0, eq + 1) + dir + "/" + one.substr(eq + 1));
    at = end + 1;
  }
  (void)t;
  return args;
}

TEST_F(NoiseEffectsTest, SameForEveryBandHeightAndThreadCount) {
  for (const Effect &e : kEffects) {
    SCOPED_TRACE(e.effect);
    std::vector<std::string> one = base_args(*this, e, dir), banded = one;
    for (const char *a : {"--threads", "1"}) one.push_back(a);
    for (const char *a : {"--tile", "7", "--threads", "4"}) banded.push_back(a);
    const std::string whole = render(one);
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(render(banded) == whole);
  }
}

TEST_F(NoiseEffectsTest, RegionOfInterestIsTheSameRegionOfTheFullFrame) {
  // Clouds (a noise image), spots and cells (noise bodies with caches).
  for (int k : {0, 6, 7}) {
    SCOPED_TRACE(kEffects[k].effect);
    std::vector<std::string> args = base_args(*this, kEffects[k], dir);
    const std::string whole = render(args);
    const std::string head = "P6\n72 48\n255\n";
    ASSERT_EQ(whole.substr(0, head.size()), head);
    ASSERT_EQ(whole.size(), head.size() + 72 * 48 * 3);
    // Columns 10 .. 49 and rows 5 .. 34 counted from the bottom.
    args.push_back("--roi");
    args.push_back("10,5,50,35");
    const std::string roi = render(args);
    const std::string roi_head = "P6\n40 30\n255\n";
    ASSERT_EQ(roi.substr(0, roi_head.size()), roi_head);
    ASSERT_EQ(roi.size(), roi_head.size() + 40 * 30 * 3);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40 * 3; x++) {
        const int frame_row = 48 - 1 - (5 + (30 - 1 - y));
        ASSERT_EQ(roi[roi_head.size() + y * 120 + x], whole[head.size() + frame_row * 216 + 30 + x])
            << x << "," << y;
      }
  }
}

TEST_F(NoiseEffectsTest, NoiseRepeatsForAFrameAndMovesWithTheFrame) {
  std::vector<std::string> args = base_args(*this, kEffects[0], dir);
  args.push_back("--frame");
  std::vector<std::string> f3 = args, f4 = args;
  f3.push_back("3");
  f4.push_back("4");
  const std::string a = render(f3), b = render(f3), c = render(f4);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

// The largest channel of pixel (x, y) of a binary PPM of width w.
int max_channel(const std::string &ppm, int w, int x, int y) {
  size_t at = 0;
  for (int lines = 0; lines < 3; lines++) at = ppm.find('\n', at) + 1;
  const size_t p = at + (static_cast<size_t>(y) * w + x) * 3;
  int m = 0;
  for (int c = 0; c < 3; c++) m = std::max(m, static_cast<int>(static_cast<unsigned char>(ppm[p + c])));
  return m;
}

// Sparkles on black: bright star cores scattered over part of the frame, not
// a mesh of dim rays everywhere; density and frequency change how many.
TEST_F(NoiseEffectsTest, SparklesAreScatteredBrightStars) {
  const int w = 480, h = 320;
  write_image("black.ppm", w, h, [](int, int, int) { return 0; });
  auto tiles_lit = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--node", "Q_Sparkles", "--effect", "Sparkles", "--input",
                                     "Background=" + path("black.ppm")};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = render(args);
    int tiles = 0;
    for (int ty = 0; ty < h / 32; ty++)
      for (int tx = 0; tx < w / 32; tx++) {
        bool bright = false;
        for (int y = ty * 32; y < ty * 32 + 32 && !bright; y++)
          for (int x = tx * 32; x < tx * 32 + 32 && !bright; x++)
            bright = max_channel(out, w, x, y) >= 200;
        tiles += bright;
      }
    return tiles;
  };
  const int all = (w / 32) * (h / 32);
  const int lit = tiles_lit({});
  EXPECT_GE(lit, all / 20);
  EXPECT_LE(lit, all / 2);
  EXPECT_LT(tiles_lit({"--set", "density=.2"}), lit);
  EXPECT_GT(tiles_lit({"--set", "frequency=50"}), lit);
}

// Plasma's colours flow: across the texture alone at the defaults, hardly a
// pair of horizontal neighbours differs by more than 64 levels in a channel
// and none by more than 128 (a contour map of flat fills steps by that much
// along every contour), and no part of it is black.
TEST_F(NoiseEffectsTest, PlasmaColoursFlowWithoutStepsOrGaps) {
  const int w = 480, h = 320;
  write_image("black.ppm", w, h, [](int, int, int) { return 0; });
  const std::string out = render({"--node", "Q_Textures", "--effect", "Texture_Plasma", "--input",
                                  "Background=" + path("black.ppm"), "--set", "combine=0"});
  ASSERT_EQ(out.size(), 15 + static_cast<size_t>(w) * h * 3);
  const size_t at = out.size() - static_cast<size_t>(w) * h * 3;
  auto sample = [&](int x, int y, int c) {
    return static_cast<int>(static_cast<unsigned char>(out[at + (static_cast<size_t>(y) * w + x) * 3 + c]));
  };
  long pairs = 0, steps = 0, cliffs = 0, dark = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      dark += max_channel(out, w, x, y) < 16;
      if (x == 0) continue;
      int jump = 0;
      for (int c = 0; c < 3; c++) jump = std::max(jump, std::abs(sample(x, y, c) - sample(x - 1, y, c)));
      pairs++;
      steps += jump > 64;
      cliffs += jump > 128;
    }
  EXPECT_LE(steps, pairs / 100) << "neighbours more than 64 levels apart";
  EXPECT_EQ(cliffs, 0) << "neighbours more than 128 levels apart";
  EXPECT_LE(dark, static_cast<long>(w) * h / 100) << "black gaps";
}

// EdgeFlash: an opaque foreground cut out by the Matte picks up the bright
// background's light just inside the matte's edge, and lights the background
// just outside it; far from the edge nothing changes. Without a Matte the
// foreground's alpha is the edge, and an inverted matte there means no flash.
TEST_F(NoiseEffectsTest, EdgeFlashLightsBothSidesOfTheEdge) {
  const int w = 200, h = 120;
  write_image("fg.ppm", w, h, [](int, int, int) { return 60; });
  write_image("bright.ppm", w, h, [](int, int, int) { return 200; });
  write_image("half.ppm", w, h, [](int x, int, int) { return x < 100 ? 255 : 0; });
  std::vector<std::string> base = {"--node", "Q_EdgeFlash", "--input", "Foreground=" + path("fg.ppm"),
                                   "--input", "Background=" + path("bright.ppm"), "--input",
                                   "Matte=" + path("half.ppm"), "--set", "flash_width=8", "--set",
                                   "output=Foreground"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return render(a);
  };
  const std::string flash = with({});
  const std::string dark = with({"--set", "fg_flash_amp=0", "--set", "bg_flash_amp=0"});
  ASSERT_FALSE(flash.empty());
  ASSERT_FALSE(dark.empty());
  // The foreground layer: lit at its edge (x 99), unchanged deep inside.
  EXPECT_GE(max_channel(flash, w, 99, 60), max_channel(dark, w, 99, 60) + 40);
  EXPECT_EQ(max_channel(flash, w, 20, 60), max_channel(dark, w, 20, 60));
  // The background layer: lit just outside (x 100), unchanged far away.
  base.back() = "output=Background";
  const std::string bg_flash = with({}), bg_dark = with({"--set", "bg_flash_amp=0"});
  EXPECT_NE(max_channel(bg_flash, w, 100, 60), max_channel(bg_dark, w, 100, 60));
  EXPECT_EQ(max_channel(bg_flash, w, 180, 60), max_channel(bg_dark, w, 180, 60));
  // Inverting the matte moves the edge's lit side to the right half.
  const std::string inverted = with({"--set", "invert_matte=1"});
  EXPECT_TRUE(inverted != bg_flash);
}

}  // namespace
