// The light effects (lens flares, spot light, glare) rendered through vzhost
// and the module on crops of the shipped photographs, with the shipped lens
// and glare libraries in the configuration folder: every lens and glare type
// draws something at the defaults and gives the same bytes in one band on
// one thread as in bands of 7 rows on 4 threads; a flare's hot spot lands
// where its hotspot parameter (or the brightest spot of Track) puts it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::effect_case;
using vztest::Image;
using vztest::read_file;
using vztest::read_ppm;
using vztest::write_crop;

// The names of the descriptions of a shipped lens-flare or glare file.
std::vector<std::string> names_in(const std::string &file) {
  std::ifstream in(vztest::source_path("config/" + file));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w, name;
    if (words >> w && w == "begin" && words >> name) names.push_back(name);
  }
  return names;
}

class LightEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    copy_shipped({"q_lensflares.text", "q_glares.text"});
    const std::string samples = vztest::source_path("samples");
    write_crop(samples + "/rocket.ppm", path("a.ppm"), 220, 270, 120, 90);
    write_crop(samples + "/astronaut.ppm", path("b.ppm"), 170, 70, 120, 90);
  }

  // Renders c in one band on one thread and in bands of 7 rows on 4
  // threads, expects the same bytes, and returns them.
  std::string same_bytes(const effect_case &c) {
    const std::string one = render(c, {"--threads", "1"});
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
    return one;
  }

  // Every fourth lens from `part` on: the flare at the defaults, and the
  // auto-tracked flare (on Track, or on the background itself with the
  // other combine and tinted whites, by turns).
  void lenses(size_t part) {
    const std::vector<std::string> names = names_in("q_lensflares.text");
    ASSERT_GE(names.size(), 12u);
    const std::string input = read_file(path("a.ppm"));
    for (size_t i = part; i < names.size(); i += 4) {
      const std::string &lens = names[i];
      SCOPED_TRACE(lens);
      EXPECT_TRUE(same_bytes({"Q_LensFlare", "LensFlare", {"Background=a"}, {"lens=" + lens}}) != input)
          << "the flare draws nothing";
      const effect_case tracked =
          i % 2 == 0 ? effect_case{"Q_LensFlare", "LensFlareAutoTrack", {"Background=a", "Track=b"},
                                   {"lens=" + lens}}
                     : effect_case{"Q_LensFlare", "LensFlareAutoTrack", {"Background=a"},
                                   {"lens=" + lens, "combine=1", "tint_bg_whites=1"}};
      EXPECT_TRUE(same_bytes(tracked) != input);
    }
  }

  // Every third glare type from `part` on, at the centroids and convolved
  // at half resolution over a background.
  void glares(size_t part) {
    const std::vector<std::string> names = names_in("q_glares.text");
    ASSERT_GE(names.size(), 6u);
    const std::string input = read_file(path("a.ppm"));
    for (size_t i = part; i < names.size(); i += 3) {
      const std::string &type = names[i];
      SCOPED_TRACE(type);
      EXPECT_TRUE(same_bytes({"Q_Glare", "Glare", {"Source=a"}, {"type=" + type}}) != input);
      EXPECT_TRUE(same_bytes({"Q_Glare", "Glare", {"Source=a", "Background=b"},
                              {"type=" + type, "convolve=Even_if_slow", "glare_res=1/2"}}) != input);
    }
  }

  // A black (or one-dot) PPM of w x h; the dot at column x, row y counted
  // up from the bottom.
  void write_frame(const std::string &name, int w, int h, int dot_x = -1, int dot_y = -1) {
    std::ofstream f(path(name), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int r = 0; r < h; r++)
      for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 3; ch++)
          f.put(x == dot_x && h - 1 - r == dot_y ? static_cast<char>(255) : 0);
  }

  // The brightest pixel of out.ppm (sum of r, g and b; first in scan
  // order), as a column and a row counted up from the bottom.
  std::pair<int, int> brightest() {
    const Image out = read_ppm(path("out.ppm"));
    int best = -1, bx = -1, by = -1;
    for (int r = 0; r < out.height; r++)
      for (int x = 0; x < out.width; x++) {
        const size_t i = (static_cast<size_t>(r) * out.width + x) * 3;
        const int v = out.samples[i] + out.samples[i + 1] + out.samples[i + 2];
        if (v > best) best = v, bx = x, by = out.height - 1 - r;
      }
    return {bx, by};
  }
};

// Each case renders a share of the types, so the cases stay short when
// they run side by side.
TEST_F(LightEffectsTest, LensesOfPart1GiveTheSameBytesInAnyBandsOnAnyThreads) { lenses(0); }
TEST_F(LightEffectsTest, LensesOfPart2GiveTheSameBytesInAnyBandsOnAnyThreads) { lenses(1); }
TEST_F(LightEffectsTest, LensesOfPart3GiveTheSameBytesInAnyBandsOnAnyThreads) { lenses(2); }
TEST_F(LightEffectsTest, LensesOfPart4GiveTheSameBytesInAnyBandsOnAnyThreads) { lenses(3); }

TEST_F(LightEffectsTest, GlaresOfPart1GiveTheSameBytesInAnyBandsOnAnyThreads) { glares(0); }
TEST_F(LightEffectsTest, GlaresOfPart2GiveTheSameBytesInAnyBandsOnAnyThreads) { glares(1); }
TEST_F(LightEffectsTest, GlaresOfPart3GiveTheSameBytesInAnyBandsOnAnyThreads) { glares(2); }

TEST_F(LightEffectsTest, GlaresOverABackgroundUnderAMaskGiveTheSameBytes) {
  same_bytes({"Q_Glare", "Glare", {"Source=a", "Background=b", "Mask=b"}, {"threshold=.3"}});
  same_bytes({"Q_Glare", "Glare", {"Source=b", "Background=a"}, {"convolve=YES", "rotate=30"}});
  same_bytes({"Q_Glare", "Glare", {"Source=b", "Mask=a"}, {"glare_res=1/4", "threshold=.5"}});
}

TEST_F(LightEffectsTest, SpotLightGivesTheSameBytesInAnyBandsOnAnyThreads) {
  const std::string input = read_file(path("b.ppm"));
  for (const char *combine : {"Lights_Only", "Mult", "Add", "Screen", "Overlay"}) {
    SCOPED_TRACE(combine);
    const std::string out = same_bytes({"Q_SpotLight", "SpotLight", {"Background=b"},
                                        {std::string("combine=") + combine, "light2_enable=1",
                                         "falloff_power1=1.5"}});
    EXPECT_TRUE(out != input);
  }
}

TEST_F(LightEffectsTest, TheHotSpotLandsWhereItsParameterPutsIt) {
  write_frame("k.ppm", 101, 81);
  for (auto [x, y] : {std::pair{30, 50}, std::pair{70, 20}, std::pair{50, 40}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    render({"Q_LensFlare", "LensFlare", {"Background=k"},
            {"lens=Prime_50mm", "hotspot=" + std::to_string(x) + "," + std::to_string(y)}},
           {});
    const auto [bx, by] = brightest();
    EXPECT_NEAR(bx, x, 1);
    EXPECT_NEAR(by, y, 1);
  }
}

TEST_F(LightEffectsTest, TheTrackedHotSpotLandsOnTheBrightestSpotShifted) {
  write_frame("k.ppm", 101, 81);
  write_frame("t.ppm", 101, 81, 64, 23);
  for (auto [sx, sy] : {std::pair{0, 0}, std::pair{-20, 15}}) {
    SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy));
    render({"Q_LensFlare", "LensFlareAutoTrack", {"Background=k", "Track=t"},
            {"lens=Prime_50mm", "blur_for_auto=0",
             "hotspot_shift=" + std::to_string(sx) + "," + std::to_string(sy)}},
           {});
    const auto [bx, by] = brightest();
    EXPECT_NEAR(bx, 64 + sx, 1);
    EXPECT_NEAR(by, 23 + sy, 1);
  }
}

// Without their data files the glare and the flare cannot draw what they are
// asked: vzhost refuses them before rendering.
TEST_F(LightEffectsTest, AMissingGlareLibraryIsRefusedBeforeRendering) {
  unlink(path("q_glares.text").c_str());
  unlink(path("q_lensflares.text").c_str());
  const vztest::RunResult r = vzhost({"--node", "Q_Glare", "--effect", "Glare", "--input",
                                      "Source=" + path("a.ppm"), "--out", path("out.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("has no q_glares.text"), std::string::npos) << r.err;
  EXPECT_EQ(access(path("out.ppm").c_str(), F_OK), -1);
  const vztest::RunResult f = vzhost({"--node", "Q_LensFlare", "--input", "Background=" + path("a.ppm"),
                                      "--out", path("out.ppm")});
  EXPECT_NE(f.status, 0);
  EXPECT_NE(f.err.find("has no q_lensflares.text"), std::string::npos) << f.err;
  EXPECT_EQ(access(path("out.ppm").c_str(), F_OK), -1);
}

}  // namespace
