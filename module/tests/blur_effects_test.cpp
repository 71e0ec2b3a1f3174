// The blur, defocus, sharpen and posterize effects rendered through vzhost
// and the module on crops of the shipped photographs: every effect at its
// defaults gives the same bytes in one band on one thread as in bands of 7
// rows on 4 threads and of 64 rows on 8 threads; Blur with no amount hands
// back its source; a blur keeps the mean and lowers the gradient energy;
// Defocus_Prism defocuses every channel at every separation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::read_file;
using vztest::Image;
using vztest::read_ppm;
using vztest::write_crop;
using vztest::effect_case;


const effect_case kCases[] = {
    {"Q_Blurs", "Blur", {"Source=a"}, {}},
    {"Q_Blurs", "Blur", {"Source=a", "Mask=b"}, {}},
    {"Q_Blurs", "Blur_Channels", {"Source=a"}, {}},
    {"Q_Blurs", "Blur_Channels", {"Source=a", "Mask=b"}, {}},
    {"Q_Blurs", "Blur_Chroma", {"Source=a"}, {}},
    {"Q_Blurs", "Blur_Chroma", {"Source=a", "Mask=b"}, {}},
    {"Q_RackDefocus", "Rack_Defocus", {"Source=a"}, {}},
    {"Q_RackDefocus", "Rack_Defocus", {"Source=a"}, {"subpixel=1", "shape=2", "defocus_width=6"}},
    {"Q_RackDefocus", "Defocus_Prism", {"Source=a"}, {}},
    {"Q_RackDfComp", "Rack_Df_Comp", {"Foreground=a", "Background=b", "Matte=b"}, {}},
    {"Q_RackDfComp", "Rack_Df_Comp", {"Foreground=a", "Background=b"}, {"defocus_background=4"}},
    {"Q_SoftFocus", "Soft_Focus", {"Source=a"}, {}},
    {"Q_EdgeBlur", "EdgeBlur", {"Source=a"}, {}},
    {"Q_EdgeBlur", "EdgeBlur", {"Source=a", "Matte=b"}, {}},
    {"Q_Sharpen", "Sharpen", {"Source=a"}, {}},
    {"Q_ZDepthCueBlur", "ZDepth_Cue_Blur", {"Source=a", "ZBuffer=b"}, {}},
    {"Q_ZDepthCueBlur", "ZDepth_Cue_Blur", {"Source=a", "ZBuffer=b"}, {"layer_mode=0", "fog_far=.5"}},
    {"Q_BandPass", "Band_Pass", {"Source=a"}, {}},
    {"Q_Posterize", "Posterize", {"Source=a"}, {}},
};

class BlurEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_sample_crops();
  }
};

// One case per effect and input set, each its own test.
class BlurEffectsBandsTest : public BlurEffectsTest,
                             public ::testing::WithParamInterface<effect_case> {};

TEST_P(BlurEffectsBandsTest, SameBytesInAnyBandsOnAnyThreads) {
  const effect_case &c = GetParam();
  const std::string one = render(c, {"--threads", "1"});
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
  EXPECT_TRUE(render(c, {"--tile", "64", "--threads", "8"}) == one) << "bands of 64 rows, 8 threads";
}

INSTANTIATE_TEST_SUITE_P(Effects, BlurEffectsBandsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<effect_case> &info) {
                           return std::string(info.param.node).substr(2) + "_" + info.param.effect +
                                  "_" + std::to_string(info.index);
                         });

TEST_F(BlurEffectsTest, BlurOfNothingIsTheSource) {
  const effect_case c = {"Q_Blurs", "Blur", {"Source=a"}, {"blur_amount=0"}};
  EXPECT_TRUE(render(c, {}) == read_file(path("a.ppm")));
}

TEST_F(BlurEffectsTest, BlurKeepsTheMeanAndLowersTheGradientEnergy) {
  const effect_case c = {"Q_Blurs", "Blur", {"Source=a"}, {}};
  render(c, {});
  const Image out = read_ppm(path("out.ppm"));
  const Image in = read_ppm(path("a.ppm"));
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  for (int ch = 0; ch < 3; ch++) {
    double mean_in = 0, mean_out = 0, energy_in = 0, energy_out = 0;
    for (int y = 0; y < in.height; y++)
      for (int x = 0; x < in.width; x++) {
        const size_t i = (static_cast<size_t>(y) * in.width + x) * 3 + ch;
        mean_in += in.samples[i];
        mean_out += out.samples[i];
        if (x + 1 < in.width) {
          energy_in += std::pow(in.samples[i + 3] - in.samples[i], 2);
          energy_out += std::pow(out.samples[i + 3] - out.samples[i], 2);
        }
      }
    const double n = static_cast<double>(in.width) * in.height;
    EXPECT_NEAR(mean_out / n, mean_in / n, 1.0) << "channel " << ch;
    EXPECT_LT(energy_out, energy_in / 4) << "channel " << ch;
  }
}

// Defocus_Prism spreads each colour over a disc of its own size: whatever the
// separation, every channel of a small white point is defocused, none stays
// at full value, and each still carries some of the point's light.
TEST_F(BlurEffectsTest, DefocusPrismDefocusesEveryChannelAtEverySeparation) {
  const int w = 64, h = 64;
  {
    std::ofstream f(path("p.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 3; ch++)
          f.put(static_cast<char>(std::abs(x - 32) <= 1 && std::abs(y - 32) <= 1 ? 255 : 0));
  }
  for (const char *sep : {"chroma_sep=-.8", "chroma_sep=-.5", "chroma_sep=0", "chroma_sep=.5", "chroma_sep=.8"}) {
    SCOPED_TRACE(sep);
    render({"Q_RackDefocus", "Defocus_Prism", {"Source=p"}, {sep, "defocus_width=4"}}, {});
    const Image out = read_ppm(path("out.ppm"));
    ASSERT_EQ(out.width, w);
    for (int ch = 0; ch < 3; ch++) {
      int peak = 0;
      for (size_t i = static_cast<size_t>(ch); i < out.samples.size(); i += 3)
        peak = std::max<int>(peak, out.samples[i]);
      EXPECT_LT(peak, 255) << "channel " << ch;
      EXPECT_GT(peak, 0) << "channel " << ch;
    }
  }
}

}  // namespace
