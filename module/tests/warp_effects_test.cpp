// The warp effects rendered through vzhost and the module on crops of the
// shipped photographs: every effect at its defaults (and a few settings)
// moves pixels and gives the same bytes in one band on one thread as in bands
// of 7 rows on 4 threads; a puddle without amplitude hands back its source.
#include <gtest/gtest.h>

#include <cmath>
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
    {"Q_Warps", "Warp_Puddle", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Puddle", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Puddle", {"Source=a"}, {"filter=0", "wrap=1,0"}},
    {"Q_Warps", "Warp_Waves", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Waves", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Waves", {"Source=a"}, {"filter=0", "wrap=0,0"}},
    {"Q_Warps", "Warp_Vortex", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Vortex", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Fish_Eye", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Fish_Eye", {"Source=a"}, {"amount=-2"}},
    {"Q_Warps", "Warp_Repeat", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Repeat", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Repeat", {"Source=a"}, {"filter_=1", "steps=6", "exposure_bias=.8"}},
};

class WarpEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = VZ_SAMPLES_DIR;
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 128, 96);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 128, 96);
  }
};

TEST_F(WarpEffectsTest, SameBytesInAnyBandsOnAnyThreads) {
  for (const effect_case &c : kCases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.effect + " with " + std::to_string(c.inputs.size()) +
                 " inputs");
    const std::string one = render(c, {"--threads", "1"});
    ASSERT_FALSE(one.empty());
    EXPECT_FALSE(one == read_file(path("a.ppm"))) << "the warp moved something";
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
  }
}

// With no amplitude the puddle's coordinates are the pixel's own: filtered
// or not, the source comes back.
TEST_F(WarpEffectsTest, PuddleWithoutAmplitudeIsTheSource) {
  for (const char *filter : {"filter=1", "filter=0"}) {
    const effect_case c = {"Q_Warps", "Warp_Puddle", {"Source=a"}, {"amplitude=0", filter}};
    EXPECT_TRUE(render(c, {}) == read_file(path("a.ppm"))) << filter;
  }
}

}  // namespace
