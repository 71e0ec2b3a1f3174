// Film scratches: the picture does not depend on workers or tiling, the
// stretches keep their place on the strip from frame to frame, the segment
// order is strict, and parameters that leave nothing to draw change nothing.
#include "routines/scratches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "platform/threads.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "routines/tests/temp_frame_testutil.h"
#include "runtime/runner.h"

namespace {

using Plane = std::vector<int16_t>;

// The film-damage effect's scratch settings: many dark scratches and a few
// light ones.
scratch_params dark_params() {
  scratch_params p{};
  p.seed = 1234;
  p.count = 6.0f;
  p.length = 2.0f;
  p.width[0] = 1.5f;
  p.width[1] = 1.0f;
  p.width[2] = 1.0f;
  p.width[3] = 150.0f;
  p.white = 0.0f;
  p.luma[0] = 0.2f;
  p.luma[1] = 0.1f;
  p.luma[2] = 3.0f;
  p.alpha[0] = 1.0f;
  p.alpha[1] = 0.2f;
  p.alpha[2] = 0.3f;
  p.alpha[3] = 5.0f;
  p.gaps = 0.28f;
  p.gaps_freq = 120.0f;
  p.area[0] = -1.0f;
  p.area[1] = 1.0f;
  p.area[2] = 1.0f;
  p.area[3] = 0.1f;
  p.taper = 0.1f;
  return p;
}

class Scratches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch code takes its frame box, frame number and vertical scale from globals instead
    // of arguments, so each test starts from known values here and TearDown puts neutral ones
    // back.
    fill_rand_table();
    mp_init();
    y_scale = inv_y_scale = 1.0f;
  }
  void TearDown() override {
    nri_set_thread_count(1);
    frame_number = 0.0f;
    *temp_raster_info = Q_RasterInfo{};
    *render_info = Q_RenderInfo{};
  }
  void set_frame(int fw, int fh, int x0, int y0, int w, int h) {
    vztest::set_temp_frame(fw, fh, x0, y0, w, h);
  }
  // A grey 2-plane frame of 131 x 83 with scratches, rendered in tiles.
  std::vector<Plane> render(const scratch_params &p, int threads, int tile_w, int tile_h, float frame) {
    // The count is set before mp_init on each call, so one test can compare a render on 1 worker
    // with one on 4.
    nri_set_thread_count(threads);
    mp_init();
    frame_number = frame;
    const int fw = 131, fh = 83;
    // The frame starts at 0 while the tiles start at 2000, so a pixel that no tile filled would
    // count as darker instead of passing for untouched grey.
    std::vector<Plane> out(2, Plane(fw * fh, 0));
    for (int ty = 0; ty < fh; ty += tile_h)
      for (int tx = 0; tx < fw; tx += tile_w) {
        // The last column and row of tiles are cut to the frame: with 17 x 11 tiles the final one
        // is 131 - 119 = 12 wide and 83 - 77 = 6 high.
        const int w = std::min(tile_w, fw - tx), h = std::min(tile_h, fh - ty);
        set_frame(fw, fh, tx, ty, w, h);
        std::vector<Plane> planes(2, Plane(w * h, 2000));
        int16_t *pl[2] = {planes[0].data(), planes[1].data()};
        render_scratches(pl, 2, &p);
        for (int e = 0; e < 2; e++)
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) out[e][(ty + y) * fw + tx + x] = planes[e][y * w + x];
      }
    return out;
  }
};

TEST_F(Scratches, SameAtAnyWorkerCountAndTiling) {
  const scratch_params p = dark_params();
  auto base = render(p, 1, 131, 83, 3.0f);
  size_t darker = 0, lighter = 0;
  for (int16_t v : base[0]) {
    darker += v < 2000;
    lighter += v > 2000;
  }
  EXPECT_GT(darker, 40u);
  EXPECT_EQ(lighter, 0u);
  EXPECT_EQ(base[0], base[1]);
  EXPECT_EQ(render(p, 4, 131, 83, 3.0f), base);
  EXPECT_EQ(render(p, 3, 131, 7, 3.0f), base);
  EXPECT_EQ(render(p, 2, 17, 11, 3.0f), base);
  // Another frame must give another picture; otherwise the equalities above would also hold for an
  // effect that ignored the frame number.
  EXPECT_NE(render(p, 1, 131, 83, 4.0f), base);
}

TEST_F(Scratches, LightScratchesBrighten) {
  scratch_params p = dark_params();
  p.white = 1.0f;
  p.luma[0] = 0.0f;
  auto img = render(p, 2, 131, 83, 3.0f);
  size_t darker = 0, lighter = 0;
  for (int16_t v : img[0]) {
    darker += v < 2000;
    lighter += v > 2000;
  }
  EXPECT_GT(lighter, 40u);
  EXPECT_EQ(darker, 0u);
}

TEST_F(Scratches, NothingToDrawLeavesThePlanes) {
  const std::vector<Plane> grey(2, Plane(131 * 83, 2000));
  const float nan = std::nanf("");
  // Cases 0 and 1 set the count to 0 and -2, 2 the length to 0, 3 the first width to 0, 4 and 5
  // the first alpha to 0 and NaN.
  for (int k = 0; k < 6; k++) {
    scratch_params p = dark_params();
    float *field[] = {&p.count, &p.count, &p.length, &p.width[0], &p.alpha[0], &p.alpha[0]};
    *field[k] = k == 5 ? nan : (k == 1 ? -2.0f : 0.0f);
    EXPECT_EQ(render(p, 2, 131, 83, 3.0f), grey) << k;
  }
}

TEST_F(Scratches, StretchesKeepTheirPlaceOnTheStrip) {
  // A stretch inside both windows appears one frame height higher in the
  // next frame, at the same columns.
  set_frame(200, 100, 0, 0, 200, 100);
  scratch_params p = dark_params();
  p.count = 0.5f;  // one slot
  p.length = 0.5f;
  p.area[3] = 0.0f;  // no weave
  int matched = 0;
  // A given seed may place no stretch in the narrow band compared below, so 30 are tried, and the
  // final check on matched keeps the test from passing with nothing compared.
  for (int seed = 0; seed < 30; seed++) {
    p.seed = seed;
    scratch_segment *a = nullptr, *b = nullptr;
    frame_number = 10.0f;
    const int na = find_scratch_segments(&p, &a);
    frame_number = 11.0f;
    const int nb = find_scratch_segments(&p, &b);
    // Starts within 1e-3 of each other are taken as the same stretch in both lists; the limits
    // 10.85 and 11.15 keep to stretches near strip position 11, which both frames can reach.
    for (int i = 0; i < na; i++)
      for (int j = 0; j < nb; j++)
        if (a[i].start > 10.85f && a[i].end < 11.15f && fabsf(a[i].start - b[j].start) < 1e-3f) {
          EXPECT_NEAR(b[j].y0, a[i].y0 - 100.0f, 0.1f);
          EXPECT_NEAR(b[j].x0, a[i].x0, 0.1f);
          matched++;
        }
    // The list must come sorted: a result of 1 would mean a segment stands before one it should
    // follow. A list of 0 or 1 segments passes without a comparison.
    for (int i = 1; i < nb; i++) EXPECT_LT(compare_scratch_segments(&b[i - 1], &b[i]), 1);
    free_check_fun(a, 0, 0);
    free_check_fun(b, 0, 0);
  }
  EXPECT_GT(matched, 0);
}

TEST(ScratchOrder, StrictByTopThenLeft) {
  scratch_segment a{}, b{};
  a.y0 = 1;
  b.y0 = 2;
  EXPECT_EQ(compare_scratch_segments(&a, &b), -1);
  EXPECT_EQ(compare_scratch_segments(&b, &a), 1);
  // With equal tops the left edge decides: 5 sorts after 3, whichever segment is the first
  // argument.
  b.y0 = 1;
  a.x0 = 5;
  b.x0 = 3;
  EXPECT_EQ(compare_scratch_segments(&a, &b), 1);
  EXPECT_EQ(compare_scratch_segments(&b, &a), -1);
  b.x0 = 5;
  EXPECT_EQ(compare_scratch_segments(&a, &b), -1);  // never 0
}

}  // namespace
