// The zap and draw_grid kernels on a node of constant arguments: empty
// cases, single cells, grids behind the viewer, repeatability and seeds.
#include <array>

#include "evaluator/raster.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "routines/tests/lightning_test_util.h"

namespace {

using ltest::LightningTest;

constexpr int W = 96, H = 64;

// A node of one plane and constant arguments (fix values, 4096 = 1.0).
struct KernelNode {
  node n{};
  std::vector<std::array<int32_t, 4>> values;
  std::vector<int16_t> plane = std::vector<int16_t>(W * H, -7);
  explicit KernelNode(std::vector<std::array<double, 2>> args) {
    values.resize(args.size());
    n.name = const_cast<char *>("kernel");
    n.arg_number = (int8_t)args.size();
    for (size_t k = 0; k < args.size(); k++) {
      values[k] = {(int32_t)(args[k][0] * 4096.0), (int32_t)(args[k][1] * 4096.0), 0, 0};
      n.arg_values[k] = values[k].data();
    }
    n.image_count = 1;
    n.images[0] = plane.data();
  }
  long sum() const {
    long s = 0;
    for (int16_t v : plane) s += v;
    return s;
  }
};

class KernelTest : public LightningTest {
 protected:
  void SetUp() override {
    LightningTest::SetUp();
    temp_width = W;
    temp_height = H;
    frame_width = W;
    frame_height = H;
    *temp_raster_info = Q_RasterInfo{};
    temp_raster_info->width = W;
    temp_raster_info->height = H;
    temp_raster_info->x1 = W - 1;
    temp_raster_info->y1 = H - 1;
    render_info->full_x1 = W - 1;
  }
};

// boxes, line_width, center, size, z_dist, latitude, swing, roll, tele, major spacing, major width
std::vector<std::array<double, 2>> grid_args(double nx, double ny, double latitude = 0) {
  return {{nx, ny}, {40, 40}, {0, 0}, {0.8, 0.5}, {1, 0}, {latitude, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}};
}

TEST_F(KernelTest, GridWithoutBoxesDrawsNothing) {
  for (auto boxes : {std::array<double, 2>{0, 4}, {3, 0}, {-2, -2}}) {
    KernelNode k(grid_args(boxes[0], boxes[1]));
    draw_grid_x(&k.n);
    EXPECT_EQ(k.sum(), 0);
  }
}

TEST_F(KernelTest, OneBoxIsFourLines) {
  KernelNode k(grid_args(1, 1));
  draw_grid_x(&k.n);
  // The cell spans 0.8 x 0.5 of the half width around the centre: x 9.6 ..
  // 86.4, y 8 .. 56, with lines of half width 40 x 0.0012 x 0.8 x 48 = 1.8 pixels.
  EXPECT_EQ(k.plane[32 * W + 48], 0);            // the hole
  EXPECT_EQ(k.plane[32 * W + 3], 0);             // outside
  EXPECT_EQ(k.plane[32 * W + 9], 4096);          // the left line
  EXPECT_EQ(k.plane[32 * W + 86], 4096);         // the right line
  EXPECT_EQ(k.plane[8 * W + 48], 4096);          // the lower line
  EXPECT_EQ(k.plane[56 * W + 48], 4096);         // the upper line
  for (int16_t v : k.plane) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 4096);
  }
}

TEST_F(KernelTest, GridBehindTheViewerDrawsNothing) {
  std::vector<std::array<double, 2>> a = grid_args(6, 4);
  a[4] = {-1, 0};  // z_dist: the whole grid behind the near plane
  KernelNode k(a);
  draw_grid_x(&k.n);
  EXPECT_EQ(k.sum(), 0);
  KernelNode tilted(grid_args(6, 4, 70));  // seen at a grazing angle: still drawn, cut at the near plane
  draw_grid_x(&tilted.n);
  EXPECT_GT(tilted.sum(), 0);
}

// start, end, vary_end, bolts, width_vary, end_pointiness, start_len, wrinkle_curve, branchiness,
// branch_ang_len, seed_phase
std::vector<std::array<double, 2>> zap_args(double bolts, double seed, double phase = 0) {
  return {{-0.6, -0.3}, {0.6, 0.3}, {0.1, 0}, {bolts, 0}, {0.2, 0}, {0.1, 0}, {0, 1}, {1, 0.5}, {1, 0},
          {0.7, 0.5}, {seed, phase}};
}

TEST_F(KernelTest, ZapDrawsRepeatableBolts) {
  KernelNode none(zap_args(0, 0.1));
  zap_x(&none.n);
  EXPECT_EQ(none.sum(), 0);

  KernelNode a(zap_args(3, 0.1)), b(zap_args(3, 0.1)), c(zap_args(3, 0.2)), d(zap_args(3, 0.1, 0.5));
  zap_x(&a.n);
  zap_x(&b.n);
  zap_x(&c.n);
  zap_x(&d.n);
  EXPECT_GT(a.sum(), 0);
  EXPECT_EQ(a.plane, b.plane);
  EXPECT_NE(a.plane, c.plane);
  EXPECT_NE(a.plane, d.plane);
  for (int16_t v : a.plane) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 4096);
  }
}

TEST_F(KernelTest, ZapOnAWrongImageCountAborts) {
  KernelNode k(zap_args(1, 0.1));
  k.n.image_count = 2;
  k.n.images[1] = k.plane.data();
  vztest::ErrorCapture errors;
  EXPECT_EQ(vztest::abort_code([&] { zap_x(&k.n); }), 1);
  ASSERT_FALSE(errors.records().empty());
  EXPECT_EQ(errors.records().back().text, "node kernel has image_count 2, expected 1.");
}

TEST_F(KernelTest, ZapWithEndsOnTopOfEachOtherAndNoVary) {
  std::vector<std::array<double, 2>> a = zap_args(2, 0.3);
  a[1] = a[0];   // end = start
  a[2] = {0, 0};  // vary_end 0
  KernelNode k(a);
  zap_x(&k.n);
  for (int16_t v : k.plane) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 4096);
  }
}

}  // namespace
