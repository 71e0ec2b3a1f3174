// The warp effects rendered through vzhost and the module on crops of the
// shipped photographs: every effect at its defaults (and a few settings)
// moves pixels and gives the same bytes in one band on one thread as in bands
// of 7 rows on 4 threads; a puddle without amplitude hands back its source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The warps, shake, lens distortions, kaleidoscopes and motion blurs built on
// the chroma and blur warps, in groups small enough for one test each.
const effect_case kWarpCases[] = {
    {"Q_Warps", "Warp_Bubble", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Bubble", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Bubble2", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Waves2", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Transform", {"Source=a"}, {"rotate=20", "swivel=15", "shear=.2,0"}},
    {"Q_Warps", "Warp_Transform", {"Source=a", "Mask=b"}, {"scale=.7,.7"}},
    {"Q_Warps", "Warp_Perspective", {"Source=a"}, {}},
};
const effect_case kMoreWarpCases[] = {
    {"Q_Warps", "Warp_Puff", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Puff", {"Source=a"}, {"direction=1"}},
    {"Q_Warps", "Warp_Polar", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Chroma", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Chroma", {"Source=a"}, {}},
    {"Q_Warps", "Warp_Chroma", {"Source=a"}, {"filter_=1", "white_balance=1", "wrap=2,2"}},
    {"Q_Warps", "Warp_Magnify", {"Source=a", "Mask=b"}, {}},
    {"Q_Warps", "Warp_Magnify", {"Source=a"}, {}},
};
const effect_case kShakeAndDistortCases[] = {
    {"Q_Shake", "Shake", {"Source=a"}, {}},
    {"Q_Shake", "Shake", {"Source=a"}, {"motion_blur=1", "motion_blur_length=3"}},
    {"Q_Distort", "Distort", {"Source=a", "Lens=b", "Mask=b"}, {}},
    {"Q_Distort", "Distort", {"Source=a", "Lens=b"}, {"fine=1"}},
    {"Q_Distort", "Distort_Blur", {"Source=a", "Lens=b"}, {}},
    {"Q_Distort", "Distort_Blur", {"Source=a", "Lens=b", "Mask=b"}, {"subpixel=0", "wrap=0,0"}},
    {"Q_Distort", "Distort_Chroma", {"Source=a", "Lens=b"}, {}},
    {"Q_Distort", "Distort_Chroma", {"Source=a", "Lens=b"}, {"filter=0"}},
    {"Q_Distort", "Distort_RGB", {"Source=a", "Lens=b"}, {}},
};
const effect_case kKaleidoAndMotionCases[] = {
    {"Q_Kaleido", "Kaleido_Triangles", {"Source=a"}, {}},
    {"Q_Kaleido", "Kaleido_Squares", {"Source=a"}, {"z_dist=1.5"}},
    {"Q_Kaleido", "Kaleido_Diamonds", {"Source=a"}, {}},
    {"Q_Kaleido", "Kaleido_Oct", {"Source=a"}, {}},
    {"Q_Kaleido", "Kaleido_Polar", {"Source=a"}, {}},
    {"Q_BlurMotion", "Blur_Motion", {"Source=a", "Mask=b"}, {}},
    {"Q_BlurMotion", "Blur_Motion", {"Source=a"}, {}},
    {"Q_BlurMotion", "Blur_Motion", {"Source=a"}, {"blur_res=2", "subpixel=0", "wrap=1,1"}},
    {"Q_BlurMoCurves", "Transform_and_Blur", {"Source=a"}, {"rotate=10", "z_dist=1.2"}},
};

class WarpEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_sample_crops();
  }
};

// Each case renders in one band on one thread and in bands of 7 rows on 4
// threads: the two give the same bytes, and differ from the source. The
// cases are split over several tests, each its own process.
class MoreWarpEffectsTest : public WarpEffectsTest {
 protected:
  void expect_same_in_any_bands(const effect_case *cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
      const effect_case &c = cases[k];
      SCOPED_TRACE(std::string(c.node) + " " + c.effect + " with " + std::to_string(c.inputs.size()) +
                   " inputs");
      const std::string one = render(c, {"--threads", "1"});
      ASSERT_FALSE(one.empty());
      EXPECT_FALSE(one == read_file(path("a.ppm"))) << "the effect changed something";
      EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
    }
  }
  template <size_t N>
  void expect_same_in_any_bands(const effect_case (&cases)[N]) {
    expect_same_in_any_bands(cases, N);
  }
};

constexpr size_t kHalf = std::size(kCases) / 2;

TEST_F(MoreWarpEffectsTest, SameBytesInAnyBandsOnAnyThreads) { expect_same_in_any_bands(kCases, kHalf); }

TEST_F(MoreWarpEffectsTest, TheOtherCasesGiveTheSameBytesInAnyBandsOnAnyThreads) {
  expect_same_in_any_bands(kCases + kHalf, std::size(kCases) - kHalf);
}

TEST_F(MoreWarpEffectsTest, WarpsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  expect_same_in_any_bands(kWarpCases);
}

TEST_F(MoreWarpEffectsTest, MoreWarpsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  expect_same_in_any_bands(kMoreWarpCases);
}

TEST_F(MoreWarpEffectsTest, ShakeAndDistortionsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  expect_same_in_any_bands(kShakeAndDistortCases);
}

TEST_F(MoreWarpEffectsTest, KaleidoscopesAndMotionBlursGiveTheSameBytesInAnyBandsOnAnyThreads) {
  expect_same_in_any_bands(kKaleidoAndMotionCases);
}

// Three chroma steps along a path of no length give each channel one read of
// full weight: the source. Nothing animated, the motion blur alone leaves the
// source as it is. (On a square frame, where frame positions of the pixel
// centres are exact in both axes.)
TEST_F(WarpEffectsTest, StillPathsGiveTheSource) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("s.ppm"), 150, 60, 128, 128);
  const effect_case cases[] = {
      {"Q_Warps", "Warp_Chroma", {"Source=s"}, {"from_z_dist=1", "steps=3"}},
      {"Q_BlurMoCurves", "Blur_Only", {"Source=s"}, {"rotate=20", "z_dist=1.3"}},
      {"Q_BlurMoCurves", "Transform_and_Blur", {"Source=s"}, {}},
  };
  for (const effect_case &c : cases) {
    SCOPED_TRACE(c.effect);
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == read_file(path("s.ppm")));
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


// The source's centre is the centre of the kaleidoscope's first triangle,
// and every mirrored triangle shows it once: a bright dot at the centre of a
// black frame comes back in many places over the frame at the defaults.
TEST_F(WarpEffectsTest, TriangleKaleidoscopeFillsTheFrameWithTiles) {
  const int w = 128, h = 96;
  {
    std::ofstream f(path("d.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 3; ch++)
          f.put(static_cast<char>(std::abs(2 * x + 1 - w) <= 8 && std::abs(2 * y + 1 - h) <= 8 ? 255 : 0));
  }
  render({"Q_Kaleido", "Kaleido_Triangles", {"Source=d"}, {}}, {});
  const Image out = read_ppm(path("out.ppm"));
  ASSERT_EQ(out.width, w);
  // The bright spots, each a 4-connected set of pixels above grey.
  std::vector<int> seen(static_cast<size_t>(w) * h);
  int spots = 0;
  for (int start = 0; start < w * h; start++) {
    if (seen[start] || out.samples[static_cast<size_t>(start) * 3] <= 64) continue;
    spots++;
    std::vector<int> todo{start};
    seen[start] = 1;
    while (!todo.empty()) {
      const int i = todo.back();
      todo.pop_back();
      const int x = i % w, y = i / w;
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto &n : next) {
        if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
        const int k = n[1] * w + n[0];
        if (!seen[k] && out.samples[static_cast<size_t>(k) * 3] > 64) {
          seen[k] = 1;
          todo.push_back(k);
        }
      }
    }
  }
  EXPECT_GE(spots, 8) << spots;
}

}  // namespace
