// Frame access: the frames a time warp visits and the field modes in use.
#include <gtest/gtest.h>

#include "evaluator/converter_hooks.h"
#include "filters/tests/filters_fixture.h"
#include "filters/time_warp.h"
#include "nodefuns/kernel_decls.h"

namespace {

TEST(TimeWarp, FrameRange) {
  struct Case {
    fix lo, hi;
    int interp, first, last;
  } cases[] = {
      {3 * 4096, 3 * 4096, 1, 3, 3},          // 3.0 with interp: frame 3 only
      {3 * 4096 + 1024, 3 * 4096 + 1024, 1, 3, 4},  // 3.25: 3, then 4 blended
      {3 * 4096 + 1024, 3 * 4096 + 1024, 0, 3, 3},  // without interp: 3
      {-5 * 4096, -4096, 1, 0, 0},            // negative frames count as 0
      {6144, 17203, 1, 1, 5},                 // 1.5 .. 4.2 with interp: 1 to 5
      {6144, 17203, 0, 1, 4},                 // without: 1 to 4
  };
  temp_pixel_count = 4;
  for (const Case &c : cases) {
    int first, last;
    time_warp_frame_range(c.lo, c.hi, c.interp, &first, &last);
    EXPECT_EQ(first, c.first) << c.lo;
    EXPECT_EQ(last, c.last) << c.lo;
  }
  temp_pixel_count = 0;
}

TEST(TimeWarp, RevFieldModeOutsideItsRangeIsZero) {
  for (int v : {0, 1, 2, 3, 4}) EXPECT_EQ(interlace_rev_mode(v * 4096), v);
  for (int v : {5, 9, -1, 100}) EXPECT_EQ(interlace_rev_mode(v * 4096), 0);
}

}  // namespace

// --- Copying rows of other frames ---------------------------------------------

namespace {

// Frames served by the test: frame f of input 0 is a W x H buffer of int32
// samples, four a pixel, whose channel e at (x, y) holds f * 1000 + e * 100 +
// y * 10 + x. Frames above max_frame cannot be loaded.
constexpr int W = 6, H = 5;
int max_frame = 9;
std::vector<int> loads;
std::vector<int32_t> frame_store;
Q_RasterInfo frame_raster;
char dummy_buffer;

int32_t sample(int f, int e, int x, int y) { return f * 1000 + e * 100 + y * 10 + x; }

void *test_get_buffer(long) { return &dummy_buffer; }
void *test_load(int input, int frame, void *) {
  loads.push_back(frame);
  if (input != 0 || frame > max_frame) return nullptr;
  frame_store.assign(W * H * 4, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int e = 0; e < 4; e++) frame_store[(y * W + x) * 4 + e] = sample(frame, e, x, y);
  altframe_raster_info = &frame_raster;
  return frame_store.data();
}
void test_release(void *) {}

void read_int32_pixels(Q_RasterInfo *, const void *src, int32_t **lines, int end, int, int begin, int,
                       int elnum, int) {
  const int32_t *p = static_cast<const int32_t *>(src);
  for (int k = begin; k < end; k++)
    for (int e = 0; e < elnum; e++) lines[e][k - begin] = p[k * 4 + e];
}
void background_of_test(Q_RasterInfo *, int32_t elnum, int32_t out[4]) {
  for (int e = 0; e < elnum; e++) out[e] = -7;
}

class FrameCopy : public ftest::filters_test {
 protected:
  void SetUp() override {
    ftest::filters_test::SetUp();
    size(W, H);
    clear_converter_hooks();
    convert_native_to_fix_line_hook = read_int32_pixels;
    get_src_bg_pixel_hook = background_of_test;
    frame_raster = Q_RasterInfo{};
    frame_raster.width = W;
    frame_raster.height = H;
    frame_raster.x1 = W - 1;
    frame_raster.y1 = H - 1;
    frame_raster.bytes_per_pixel = 16;
    frame_raster.bits_per_channel = 32;
    frame_raster.sample_step = 1;
    saved_ = frame_hooks;
    frame_hooks = {test_get_buffer, test_load, test_release};
    altframe_raster_info = nullptr;
    loads.clear();
    max_frame = 9;
  }
  void TearDown() override {
    frame_hooks = saved_;
    altframe_raster_info = nullptr;
    clear_converter_hooks();
    ftest::filters_test::TearDown();
  }
  // A node of fun with a clip of e elements and the given constant arguments;
  // its planes are planes_.
  node *build(e2test::test_genotype &g, fun_info *f, int e, std::vector<fix> consts,
              std::vector<int> args, node_line_fun kernel) {
    g.input(0, VAR_IMAGE1, e)->bg_pixel[0] = 55;
    for (int k = 1; k < 4; k++) g.at(0)->bg_pixel[k] = 55;
    for (size_t k = 0; k < consts.size(); k++) g.constant((int)k + 1, 1, consts[k]);
    node *n = g.function((int)consts.size() + 1, f, e, args, kernel);
    g.link();
    for (int i = 0; i < e; i++) {
      planes_[i].assign(W * H, 0);
      n->images[i] = planes_[i].data();
    }
    n->image_count = (int8_t)e;
    return n;
  }
  frame_access_hooks saved_;
  std::vector<int16_t> planes_[4];
};

TEST_F(FrameCopy, ConstantFrameCopiesItsRows) {
  for (int e : {1, 3, 4}) {
    fun_info f = e2test::make_fun("time_warp", 3);
    e2test::test_genotype g(4);
    node *n = build(g, &f, e, {3 * 4096, 0}, {0, 1, 2}, time_warp_x11);
    loads.clear();
    time_warp_x11(n);
    EXPECT_EQ(loads, std::vector<int>{3});
    for (int c = 0; c < e; c++)
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) ASSERT_EQ(planes_[c][y * W + x], sample(3, c, x, y)) << e;
  }
}

TEST_F(FrameCopy, FractionalFrameBlendsTheNextFrame) {
  fun_info f = e2test::make_fun("time_warp", 3);
  e2test::test_genotype g(4);
  node *n = build(g, &f, 3, {3 * 4096 + 1024, 4096}, {0, 1, 2}, time_warp_x11);
  time_warp_x11(n);
  EXPECT_EQ(loads, (std::vector<int>{3, 4}));
  // 3.25: a quarter of the way from frame 3 to frame 4 (1000 apart).
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < W * H; i++) ASSERT_EQ(planes_[c][i], sample(3, c, i % W, i / W) + 250);
  // Without interp only frame 3 is read.
  e2test::test_genotype g2(4);
  n = build(g2, &f, 3, {3 * 4096 + 1024, 0}, {0, 1, 2}, time_warp_x11);
  loads.clear();
  time_warp_x11(n);
  EXPECT_EQ(loads, std::vector<int>{3});
  EXPECT_EQ(planes_[1][7], sample(3, 1, 1, 1));
}

TEST_F(FrameCopy, AFrameThatCannotBeLoadedLeavesTheBackground) {
  max_frame = 3;
  fun_info f = e2test::make_fun("get_frame", 3);
  e2test::test_genotype g(4);
  node *n = build(g, &f, 3, {3 * 4096 + 2048, 4096}, {0, 1, 2}, get_frame_x11);
  get_frame_x11(n);
  EXPECT_EQ(loads, (std::vector<int>{3, 4}));
  EXPECT_EQ(planes_[0][0], sample(3, 0, 0, 0));  // frame 3 only: frame 4 is missing
  max_frame = 0;
  e2test::test_genotype g2(4);
  n = build(g2, &f, 3, {3 * 4096, 0}, {0, 1, 2}, get_frame_x11);
  get_frame_x11(n);
  for (int c = 0; c < 3; c++) EXPECT_EQ(planes_[c], std::vector<int16_t>(W * H, 55));
}

TEST_F(FrameCopy, SameRowsAtEveryWorkerCount) {
  fun_info f = e2test::make_fun("time_warp", 3);
  std::vector<int16_t> first;
  for (int workers : {1, 3, 8}) {
    nri_set_thread_count(workers);
    e2test::test_genotype g(4);
    node *n = build(g, &f, 4, {2 * 4096 + 3000, 4096}, {0, 1, 2}, time_warp_x11);
    time_warp_x11(n);
    if (first.empty()) first = planes_[3];
    EXPECT_EQ(planes_[3], first) << workers;
  }
}

// Interlacing: which frame row each temp row takes.
TEST_F(FrameCopy, InterlacedFieldsTakeTheirRows) {
  struct Case {
    int field0, field1, rev, dom;
    int expect_frame[H], expect_row[H];  // per temp row; row -1: average of the rows beside it
  } cases[] = {
      // Fields matching their rows: even rows from frame 2, odd rows from frame 5.
      {0, 1, 0, 0, {2, 5, 2, 5, 2}, {0, 1, 2, 3, 4}},
      // Dominance 1 inverts both field bits and writes odd rows first.
      {0, 1, 0, 1, {5, 2, 5, 2, 5}, {0, 1, 2, 3, 4}},
      // The other field of frame 5 on odd rows, rev 1: the row below (y - 1).
      {0, 0, 1, 0, {2, 5, 2, 5, 2}, {0, 0, 2, 2, 4}},
      // rev 2: the row above (y + 1).
      {0, 0, 2, 0, {2, 5, 2, 5, 2}, {0, 2, 2, 4, 4}},
      // rev 0: the average of the rows beside it.
      {0, 0, 0, 0, {2, 5, 2, 5, 2}, {0, -1, 2, -1, 4}},
  };
  for (const Case &c : cases) {
    fun_info f = e2test::make_fun("interlace_get_frames", 8);
    e2test::test_genotype g(9);
    g.input(0, VAR_IMAGE1, 1);
    g.input(3, VAR_IMAGE1, 1);
    for (int k = 0; k < 4; k++) g.at(0)->bg_pixel[k] = g.at(3)->bg_pixel[k] = 55;
    g.constant(1, 1, 2 * 4096);
    g.constant(2, 1, c.field0 * 4096);
    g.constant(4, 1, 5 * 4096);
    g.constant(5, 1, c.field1 * 4096);
    g.constant(6, 1, c.rev * 4096);
    g.constant(7, 1, c.dom * 4096);
    node *n = g.function(8, &f, 1, {0, 1, 2, 3, 4, 5, 6, 7}, interlace_get_frames_x11x1111);
    g.link();
    planes_[0].assign(W * H, 0);
    n->images[0] = planes_[0].data();
    n->image_count = 1;
    loads.clear();
    interlace_get_frames_x11x1111(n);
    EXPECT_EQ(loads, (std::vector<int>{2, 5}));
    for (int y = 0; y < H; y++) {
      const int fr = c.expect_frame[y], row = c.expect_row[y];
      const int want = row >= 0 ? sample(fr, 0, 1, row) : (sample(fr, 0, 1, y - 1) + sample(fr, 0, 1, y + 1)) >> 1;
      EXPECT_EQ(planes_[0][y * W + 1], want) << "rev " << c.rev << " dom " << c.dom << " row " << y;
    }
  }
}

TEST_F(FrameCopy, InterlacingOneFrameTwiceLoadsItOnce) {
  fun_info f = e2test::make_fun("interlace_get_frames", 8);
  e2test::test_genotype g(9);
  g.input(0, VAR_IMAGE1, 1);
  g.input(3, VAR_IMAGE1, 1);
  g.constant(1, 1, 4 * 4096);
  g.constant(2, 1, 0);
  g.constant(4, 1, 4 * 4096);
  g.constant(5, 1, 4096);
  g.constant(6, 1, 0);
  g.constant(7, 1, 0);
  node *n = g.function(8, &f, 1, {0, 1, 2, 3, 4, 5, 6, 7}, interlace_get_frames_x11x1111);
  g.link();
  planes_[0].assign(W * H, 0);
  n->images[0] = planes_[0].data();
  n->image_count = 1;
  interlace_get_frames_x11x1111(n);
  EXPECT_EQ(loads, std::vector<int>{4});
  for (int y = 0; y < H; y++) EXPECT_EQ(planes_[0][y * W], sample(4, 0, 0, y));
}

}  // namespace
