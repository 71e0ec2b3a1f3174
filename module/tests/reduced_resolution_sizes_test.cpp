// The effects that can work at a reduced resolution (their *_res choice of
// 1/2 or 1/4; the glare both at centroids and convolved) on frames of
// awkward sizes: one pixel, sides of 2^k + 1 (whose last column and row the
// reduced grid lands on exactly) and primes. Every render must succeed;
// under AddressSanitizer a read past a plane aborts vzhost, so this is the
// sweep that keeps such reads out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

struct ReducedCase {
  const char *node, *effect, *res;
  const char *set = nullptr;  // another setting, or none
  const char *name = nullptr;  // the case's name when the effect has several
};

const ReducedCase kReducedCases[] = {
    {"Q_BlurMotion", "Blur_Motion", "blur_res"},
    {"Q_BlurMoCurves", "Transform_and_Blur", "blur_res"},
    {"Q_BlurMoCurves", "Blur_Only", "blur_res"},
    {"Q_Streaks", "Streaks", "streaks_res"},
    {"Q_Rays", "Rays", "rays_res"},
    {"Q_EdgeRays", "EdgeRays", "rays_res"},
    {"Q_Glare", "Glare", "glare_res"},
    {"Q_Glare", "Glare", "glare_res", "convolve=2", "Glare_Convolved"},
};

void PrintTo(const ReducedCase &c, std::ostream *os) {
  *os << c.node << " " << c.effect << (c.set != nullptr ? std::string(" ") + c.set : "");
}

// A frame with detail everywhere: a diagonal ramp per channel with a bright
// spot, so that the streaks, rays and glares have something to spread.
void write_frame(const std::string &file, int w, int h) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool spot = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) <= 4;
      ppm.push_back(static_cast<char>(spot ? 255 : (x * 37 + y * 11) % 200));
      ppm.push_back(static_cast<char>(spot ? 255 : (x * 5 + y * 29) % 180));
      ppm.push_back(static_cast<char>(spot ? 250 : (x * 13 + y * 7 + 60) % 220));
    }
  std::ofstream(file, std::ios::binary) << ppm;
}

class ReducedResolutionSizesTest : public vztest::ModuleHostTest,
                                   public ::testing::WithParamInterface<ReducedCase> {
 protected:
  // The shipped glare types beside the scratch settings.
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    copy_shipped({"q_glares.text"});
  }
};

// Half and quarter resolution on each size: the render succeeds with a
// picture of the frame's size.
TEST_P(ReducedResolutionSizesTest, EveryReducedLevelRendersFramesOfAnySize) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {3, 3}, {5, 5}, {17, 5}, {7, 13}, {41, 31}, {45, 29}};
  const ReducedCase &c = GetParam();
  for (const Size s : sizes) {
    const std::string in = path("in.ppm"), out = path("out.ppm");
    write_frame(in, s.w, s.h);
    for (const char *level : {"1", "2"}) {
      SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", " + c.res + "=" + level);
      std::remove(out.c_str());
      std::vector<std::string> args{"--node", c.node, "--effect", c.effect, "--input", "Source=" + in, "--set",
                                    std::string(c.res) + "=" + level, "--out", out};
      if (c.set != nullptr) args.insert(args.end(), {"--set", c.set});
      const vztest::RunResult r = vzhost(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const vztest::Image img = vztest::read_ppm(out);
      EXPECT_EQ(img.width, s.w);
      EXPECT_EQ(img.height, s.h);
    }
  }
}

std::string reduced_name(const ::testing::TestParamInfo<ReducedCase> &info) {
  return info.param.name != nullptr ? info.param.name : info.param.effect;
}

INSTANTIATE_TEST_SUITE_P(Effects, ReducedResolutionSizesTest, ::testing::ValuesIn(kReducedCases), reduced_name);

}  // namespace
