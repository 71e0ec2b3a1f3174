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

struct effect_case {
  const char *node, *effect;
  std::vector<std::string> inputs;  // NAME=a, NAME=b: the two crops
  std::vector<std::string> sets;
};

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

class WarpEffectsTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = VZ_SAMPLES_DIR;
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 128, 96);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 128, 96);
  }

  // Renders and returns the output file's bytes (empty after a failure,
  // which the test records).
  std::string render(const effect_case &c, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--node", c.node, "--effect", c.effect};
    for (const std::string &in : c.inputs) {
      args.push_back("--input");
      args.push_back(in.substr(0, in.size() - 1) + path(in.substr(in.size() - 1) + ".ppm"));
    }
    for (const std::string &s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = path("out.ppm");
    unlink(out.c_str());
    args.push_back("--out");
    args.push_back(out);
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    return r.status == 0 ? read_file(out) : std::string();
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
