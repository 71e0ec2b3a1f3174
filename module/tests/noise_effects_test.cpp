// Generated noise through vzhost and the plug-in module: every generated
// image and the fog renders the same to the byte in one band on one worker
// and in bands of 7 rows on 4 workers; noise over a region of interest is
// the same region of the full frame; animated noise repeats for a frame and
// changes with the frame.
#include <gtest/gtest.h>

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

}  // namespace
