// The stylising effects rendered through vzhost and the module on crops of
// the shipped photographs, with the shipped stamp collections: every effect
// at its defaults (and a few settings) changes the picture and gives the
// same bytes in one band on one thread as in bands of 7 rows on 4 threads;
// film damage changes from frame to frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::effect_case;
using vztest::read_file;
using vztest::write_crop;

const effect_case kCases[] = {
    {"Q_DogVision", "DogVision", {"Source=a"}, {}},
    {"Q_DogVision", "DogVision", {"Source=a"}, {"channels=1", "blur_channel2=.02", "rotate_channels=.3"}},
    {"Q_Vignette", "Vignette", {"Source=a"}, {}},
    {"Q_Vignette", "Vignette", {"Source=a"}, {"combine=3", "squareness=1", "color=1,.5,0"}},
    {"Q_FilmDamage", "FilmDamage", {"Source=a"}, {}},
    {"Q_FilmDamage", "FilmDamage", {"Source=a"},
     {"shake_amplitude=.02", "defocus=1", "stain_negative=1", "dust_on_negative=1", "hairs=20", "grain_mono=1"}},
    {"Q_Cartoon", "Cartoon", {"Source=a"}, {}},
    {"Q_Cartoon", "CartoonPaint", {"Source=a"}, {}},
    {"Q_BleachBypass", "BleachBypass", {"Source=a"}, {}},
    {"Q_BleachBypass", "BleachBypass", {"Source=a"}, {"soft_focus=.02", "sharpen=.5", "amount=.5"}},
    {"Q_Mosaic", "Mosaic", {"Source=a", "Mask=b"}, {}},
    {"Q_Mosaic", "Mosaic", {"Source=a"}, {}},
    {"Q_HalfTone", "Half_Tone", {"Source=a"}, {}},
    {"Q_HalfTone", "Half_Tone_Color", {"Source=a"}, {"dots_color=1"}},
    {"Q_HalfTone", "Half_Tone_Rings", {"Source=a"}, {}},
    {"Q_HalfTone", "Etching", {"Source=a"}, {}},
    {"Q_ScanLines", "Color", {"Source=a"}, {}},
    {"Q_ScanLines", "Mono", {"Source=a"}, {"add_noise=.3"}},
    {"Q_JpegDamage", "JpegDamage", {"Source=a"}, {}},
    {"Q_JpegDamage", "JpegDamage", {"Source=a"}, {"error_rate=2", "res_factor=2,3", "high_freq_scale=4"}},
};

class StyliseEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_sample_crops();
    // The shipped stamp collections in the scratch configuration folder.
    copy_shipped({"stamps"});
  }
};

// One case a test, so each stays short on a loaded machine.
class StyliseCaseTest : public StyliseEffectsTest, public ::testing::WithParamInterface<int> {};

TEST_P(StyliseCaseTest, SameBytesInAnyBandsOnAnyThreads) {
  const effect_case &c = kCases[GetParam()];
  std::string sets;
  for (const std::string &s : c.sets) sets += " " + s;
  SCOPED_TRACE(std::string(c.node) + " " + c.effect + sets);
  const std::string one = render(c, {"--threads", "1"});
  ASSERT_FALSE(one.empty());
  EXPECT_FALSE(one == read_file(path("a.ppm"))) << "the effect changed the picture";
  EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
}

INSTANTIATE_TEST_SUITE_P(Effects, StyliseCaseTest,
                         ::testing::Range(0, static_cast<int>(sizeof kCases / sizeof kCases[0])));

// Dust, hairs, scratches, flicker and grain come and go from frame to frame;
// the same frame comes back the same.
TEST_F(StyliseEffectsTest, FilmDamageChangesBetweenFrames) {
  const effect_case c = {"Q_FilmDamage", "FilmDamage", {"Source=a"}, {}};
  const std::string f1 = render(c, {"--frame", "1"});
  const std::string f2 = render(c, {"--frame", "2"});
  ASSERT_FALSE(f1.empty());
  EXPECT_FALSE(f1 == f2);
  EXPECT_TRUE(render(c, {"--frame", "1", "--threads", "3"}) == f1);
}

}  // namespace
