// The drop warp and the fly's-eye lenses rendered through vzhost and the
// module on crops of the shipped photographs: every effect at its defaults
// and a few settings moves pixels and gives the same bytes in one band on
// one thread as in bands of 7 rows on 4 threads; drops without a bright
// centre hand back their source.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::effect_case;
using vztest::read_file;
using vztest::write_crop;

const effect_case kCases[] = {
    {"Q_WarpDrops", "Warp_Drops", {"Source=a", "Centers=c", "Mask=b"}, {}},
    {"Q_WarpDrops", "Warp_Drops", {"Source=a", "Centers=c"}, {}},
    {"Q_WarpDrops", "Warp_Drops", {"Source=a", "Centers=c"},
     {"rel_height=.5", "rotate_rel_h=30", "max_centers=1", "filter=0", "wrap=1,1"}},
    {"Q_FlysEye", "Hex", {"Source=a"}, {}},
    {"Q_FlysEye", "Hex", {"Source=a"}, {"edge_softness=1", "tile_rotate=20", "inside_rotate=45", "filter=0"}},
    {"Q_FlysEye", "Rect", {"Source=a"}, {}},
    {"Q_FlysEye", "Rect", {"Source=a"}, {"inside_zdist=4", "overall_zdist=0", "wrap=1"}},
    {"Q_FlysEye", "Circles", {"Source=a"}, {}},
    {"Q_FlysEye", "Circles", {"Source=a"}, {"circle_overlap=4", "edge_softness=.5", "circle_radius=.5"}},
};

// An 8-bit PPM of w x h, black but for white squares of 3 x 3 at the points.
void write_spots(const std::string &to, int w, int h, const std::vector<std::pair<int, int>> &at) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3, 0);
  for (auto [x, y] : at)
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++)
        for (int c = 0; c < 3; c++) px[(static_cast<size_t>(y + dy) * w + x + dx) * 3 + c] = 255;
  std::ofstream f(to, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char *>(px.data()), static_cast<std::streamsize>(px.size()));
}

class DropsFlysEyeEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_sample_crops();
    write_spots(path("c.ppm"), 128, 96, {{30, 20}, {90, 40}, {60, 80}});
  }
};

TEST_F(DropsFlysEyeEffectsTest, SameBytesInAnyBandsOnAnyThreads) {
  for (const effect_case &c : kCases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.effect + " with " + std::to_string(c.inputs.size()) +
                 " inputs and " + std::to_string(c.sets.size()) + " settings");
    const std::string one = render(c, {"--threads", "1"});
    ASSERT_FALSE(one.empty());
    EXPECT_FALSE(one == read_file(path("a.ppm"))) << "the effect moved something";
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
  }
}

// Centers without a spot above the threshold: no drop, the coordinates are
// the pixels' own, and the source comes back, filtered or not. The frame is
// 128 x 64, whose pixel centres are whole fix coordinates (at other widths
// they are rounded, and the bilinear read blends in a trace of the
// neighbours).
TEST_F(DropsFlysEyeEffectsTest, DropsWithoutCentresAreTheSource) {
  write_crop(vztest::source_path("samples/astronaut.ppm"), path("s.ppm"), 150, 60, 128, 64);
  write_spots(path("k.ppm"), 128, 64, {});
  for (const char *filter : {"filter=1", "filter=0"}) {
    const effect_case c = {"Q_WarpDrops", "Warp_Drops", {"Source=s", "Centers=k"}, {filter}};
    EXPECT_TRUE(render(c, {}) == read_file(path("s.ppm"))) << filter;
  }
}

// Every parameter changes the picture: each setting away from the default
// gives other bytes than the defaults.
TEST_F(DropsFlysEyeEffectsTest, EveryParameterChangesTheDrops) {
  const effect_case base = {"Q_WarpDrops", "Warp_Drops", {"Source=a", "Centers=c"}, {}};
  const std::string plain = render(base, {});
  for (const char *set : {"frequency=5", "amplitude=2", "rel_height=.5", "rotate_rel_h=40", "threshold_cntrs=.99",
                          "max_centers=1", "phase_start=.3", "inner_radius=10", "inner_softness=20",
                          "outer_radius=20", "outer_softness=4", "z_dist=1.2", "wrap=0,0", "filter=0"}) {
    effect_case c = base;
    c.sets = {set};
    EXPECT_FALSE(render(c, {}) == plain) << set;
  }
}

}  // namespace
