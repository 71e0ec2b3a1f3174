// The matte operations rendered through vzhost and the module: shrinking or
// growing a matte moves its edge and leaves the matte full inside the moved
// edge and empty outside it, with the soft edge only at the edge.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::Image;
using vztest::read_ppm;

constexpr int kWidth = 160, kHeight = 120;
constexpr double kCentreX = 80, kCentreY = 60, kRadius = 35;

// Signed distance of a pixel centre from the disc's edge, positive outside.
double edge_distance(int x, int y) { return std::hypot(x - kCentreX, y - kCentreY) - kRadius; }

void write_level(const std::string &file, int level) {
  std::ofstream f(file, std::ios::binary);
  f << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  for (int i = 0; i < kWidth * kHeight * 3; i++) f.put(static_cast<char>(level));
}

class CompositingEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_level(path("w.ppm"), 255);
    write_level(path("k.ppm"), 0);
    // The matte: a disc, as a one-channel PGM (P5) and as a PPM.
    std::ofstream pgm(path("d.pgm"), std::ios::binary), ppm(path("d.ppm"), std::ios::binary);
    pgm << "P5\n" << kWidth << " " << kHeight << "\n255\n";
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        const char v = static_cast<char>(edge_distance(x, y) < 0 ? 255 : 0);
        pgm.put(v);
        for (int ch = 0; ch < 3; ch++) ppm.put(v);
      }
  }

  // The share of white (0 to 1) in the red channel of the rendered frame,
  // the worst well inside and well outside the edge moved by `move` pixels.
  struct Shares {
    double inside = 1, outside = 0;
  };
  Shares shares(const std::vector<std::string> &args, double move) {
    std::vector<std::string> all = args;
    all.push_back("--out");
    all.push_back(path("out.ppm"));
    const vztest::RunResult r = vzhost(all);
    EXPECT_EQ(r.status, 0) << r.err;
    const Image out = read_ppm(path("out.ppm"));
    EXPECT_EQ(out.width, kWidth);
    Shares s;
    if (out.width != kWidth) return s;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        const double d = edge_distance(x, y) - move;  // from the moved edge
        const double share = out.samples[(static_cast<size_t>(y) * kWidth + x) * 3] / 255.0;
        if (d <= -5) s.inside = std::min(s.inside, share);
        if (d >= 3) s.outside = std::max(s.outside, share);
      }
    return s;
  }
};

TEST_F(CompositingEffectsTest, ShrinkOrGrowMovesTheMatteEdgeWithoutAGhost) {
  const struct {
    double move;
    const char *set;
  } cases[] = {
      {-10, "edge_softness=1"},  {10, "edge_softness=1"}, {-10, "edge_softness=.01"},
      {10, "edge_softness=.01"}, {-3, "edge_softness=1"}, {3, "edge_softness=1"},
      {-10, "filter=0"},         {10, "filter=2"},        {0, "edge_softness=1"},
  };
  for (const auto &c : cases) {
    const std::string grow = "shrink_grow=" + std::to_string(static_cast<int>(c.move));
    SCOPED_TRACE(grow + " " + c.set);
    // White over black through the PGM matte: the white's share is the matte.
    const Shares comp =
        shares({"--node", "Q_MatteOpsComp", "--input", "Foreground=" + path("w.ppm"), "--input",
                "Background=" + path("k.ppm"), "--input", "Matte=" + path("d.pgm"), "--set", grow, "--set", c.set},
               c.move);
    EXPECT_GE(comp.inside, 0.98) << "Matte_Ops_Comp";
    EXPECT_LE(comp.outside, 0.02) << "Matte_Ops_Comp";
    // The matte alone, from the disc's luma.
    const Shares alone =
        shares({"--node", "Q_MatteOps", "--input", "Source=" + path("d.ppm"), "--set", grow, "--set", c.set}, c.move);
    EXPECT_GE(alone.inside, 0.98) << "Matte_Ops";
    EXPECT_LE(alone.outside, 0.02) << "Matte_Ops";
  }
}

}  // namespace
