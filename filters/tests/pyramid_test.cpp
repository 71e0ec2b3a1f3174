// The short-image pyramid: the 1-2-1 reduction, the interpolating expansion,
// and the save, scaling and restore of the resolution globals (also when an
// abort unwinds past the scope).
#include <gtest/gtest.h>

#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "filters/tests/filters_fixture.h"

namespace {

using Pyramid = ftest::filters_test;
using ftest::plane;

// A 5 x 3 plane reduces to 3 x 2, since odd sizes round up. The result is packed at the start of
// the same plane with a stride of 3, so the expected values are computed from a copy of the
// source.
TEST_F(Pyramid, ReductionWeighsEdgeRowsTwice) {
  size(5, 3);
  plane p = ftest::random_plane(15, 11, 0, 4096);
  const plane src = p;
  plane scratch(15);
  int16_t *planes[1] = {p.data()};
  average_down_short_images(planes, 1, 1, scratch.data());
  // Coordinates past an edge repeat the edge sample. For output row 0 the row above is row 0
  // again, so it weighs 1 + 2 = 3 of 4 and row 1 weighs 1.
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : x > 4 ? 4 : x;
    y = y < 0 ? 0 : y > 2 ? 2 : y;
    return static_cast<int32_t>(src[y * 5 + x]);
  };
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      int32_t s = 0;
      const int wt[3] = {1, 2, 1};
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) s += wt[dy + 1] * wt[dx + 1] * at(2 * x + dx, 2 * y + dy);
      // The weights add up to 16. Adding 7 rather than 8 rounds exact halves down: a sum of 24
      // gives 1, and 25 gives 2.
      EXPECT_EQ(p[y * 3 + x], (s + 7) >> 4) << x << "," << y;
    }
}

// The odd sizes shrink unevenly, 23 to 12, 6, 3, 2 and 17 to 9, 5, 3, 2, so expansion must return
// to the exact size at each level. Rounding must not drift either: (16 * 1234 + 7) >> 4 is 1234.
TEST_F(Pyramid, FlatPlanesStayFlatAtEveryLevel) {
  size(23, 17);
  for (int levels = 1; levels <= 4; levels++) {
    plane p(23 * 17, 1234), scratch(23 * 17);
    int16_t *planes[1] = {p.data()};
    average_down_short_images(planes, 1, levels, scratch.data());
    interpolate_up_short_images(planes, 1, levels, scratch.data());
    EXPECT_EQ(p, plane(23 * 17, 1234)) << levels;
  }
}

TEST_F(Pyramid, ExpansionInterpolatesRowsAndColumns) {
  // Widths 7 and 8 both come from four reduced samples, packed at the start of the row. Width 8
  // ends on a column with no right neighbour, which repeats 401. The midpoint of 300 and 401 is
  // truncated to 350.
  for (int w : {7, 8}) {
    size(w, 1);
    plane p(w, 0), scratch(w);
    p[0] = 100, p[1] = 200, p[2] = 300, p[3] = 401;
    int16_t *planes[1] = {p.data()};
    interpolate_up_short_images(planes, 1, 1, scratch.data());
    plane want = {100, 150, 200, 250, 300, 350, 401};
    if (w == 8) want.push_back(401);
    EXPECT_EQ(p, want) << w;
  }
  // A single column tests the vertical step alone: 20 and 31 give 25, and the sixth row repeats
  // the last sample.
  size(1, 6);
  plane q = {10, 20, 31, 0, 0, 0}, scratch(6);
  int16_t *planes[1] = {q.data()};
  interpolate_up_short_images(planes, 1, 1, scratch.data());
  EXPECT_EQ(q, (plane{10, 15, 20, 25, 31, 31}));
}

TEST_F(Pyramid, SameAtEveryWorkerCount) {
  size(101, 77);
  same_at_every_worker_count({ftest::random_plane(101 * 77, 5)}, [](std::vector<plane> &p) {
    plane scratch(p[0].size());
    int16_t *planes[1] = {p[0].data()};
    average_down_short_images(planes, 1, 3, scratch.data());
    interpolate_up_short_images(planes, 1, 3, scratch.data());
  });
}

TEST_F(Pyramid, SaveScalesAndRestoreReturnsEverything) {
  set_size(701, 300, -3, 0);
  render_info->crop_x0 = 10;
  render_info->crop_x1 = 709;
  render_info->crop_y1 = 299;
  render_info->down_x1 = 700;
  render_info->down_y1 = 299;
  render_info->pix_scale = 1.0;
  // Whole structs are copied before scaling and compared bytewise after the restore, so fields
  // this test never names are covered too.
  const Q_RenderInfo ri = *render_info;
  const Q_RasterInfo tr = *temp_raster_info;
  const int32_t tw = temp_width, fw = frame_width, dw = display_width;
  const fix ay = aspect_y_scale_fix, iay = inv_aspect_y_scale_fix, x0f = temp_x0_fix;
  save_originals_and_scale_res_globals(2);
  EXPECT_EQ(reduced_resolution_active(), 1);
  // Two levels divide by 4 and sizes round up: 701 / 4 = 175.25 becomes 176. The origin rounds
  // down instead, so -3 / 4 becomes -1 and the reduced raster still covers the left edge.
  EXPECT_EQ(temp_width, 176);
  EXPECT_EQ(temp_height, 75);
  EXPECT_EQ(temp_pixel_count, 176 * 75);
  EXPECT_EQ(render_info->crop_x0, -2);
  EXPECT_EQ(render_info->crop_x1, 176);
  EXPECT_EQ(temp_raster_info->x0, -1);
  EXPECT_EQ(pixel_step, 4);
  EXPECT_EQ(full_res_raster_width, 701);
  EXPECT_DOUBLE_EQ(render_info->pix_scale, 0.25);
  {
    vztest::ErrorCapture errors;
    // A second save would record the reduced values as the originals. The refused call reports one
    // error and leaves the first level in force.
    save_originals_and_scale_res_globals(1);  // nested: refused
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_EQ(temp_width, 176);
  }
  // One restore is enough, because the refused save needs no restore of its own.
  restore_original_res_globals();
  EXPECT_EQ(reduced_resolution_active(), 0);
  EXPECT_EQ(memcmp(render_info, &ri, sizeof ri), 0);
  EXPECT_EQ(memcmp(temp_raster_info, &tr, sizeof tr), 0);
  EXPECT_EQ(temp_width, tw);
  EXPECT_EQ(frame_width, fw);
  EXPECT_EQ(display_width, dw);
  EXPECT_EQ(aspect_y_scale_fix, ay);
  EXPECT_EQ(inv_aspect_y_scale_fix, iay);
  EXPECT_EQ(temp_x0_fix, x0f);
  EXPECT_EQ(pixel_step, 1);
}

TEST_F(Pyramid, ScopeRestoresWhenAnAbortUnwinds) {
  size(64, 32);
  EXPECT_EQ(vztest::abort_code([] {
              // The scope object lives inside the lambda, so its destructor has to undo the
              // scaling while the abort unwinds. The checks after the call see the globals with no
              // explicit restore.
              reduced_resolution_scope level(2);
              EXPECT_EQ(temp_width, 16);
              abort_to_top_level_cxx(-100);
            }),
            -100);
  EXPECT_EQ(temp_width, 64);
  EXPECT_EQ(pixel_step, 1);
  EXPECT_EQ(reduced_resolution_active(), 0);
}

}  // namespace
