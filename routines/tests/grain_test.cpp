// Grain: the same frame and seed give the same grain at any thread count and
// tiling; frames differ; the two fields of a frame differ when grain is held
// per field and agree when it is held per frame; the field numbers of the
// hold modes.
#include <gtest/gtest.h>

#include <vector>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "platform/threads.h"
#include "routines/film.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

using Plane = std::vector<int16_t>;

struct Frame {
  Frame(int fw, int fh, int x0, int y0, int w, int h) {
    frame_width = fw;
    frame_height = fh;
    temp_width = w;
    temp_height = h;
    temp_pixel_count = w * h;
    short_image_size = 2 * w * h;
    temp_raster_info->x0 = x0;
    temp_raster_info->y0 = y0;
    temp_raster_info->width = w;
    temp_raster_info->height = h;
  }
  ~Frame() { *temp_raster_info = Q_RasterInfo{}; }
};

class Grain : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fill_rand_table();
    nri_set_thread_count(GetParam());
    mp_init();
    current_field = field_rendering = field_image_p = 0;
    free_film_lut_cache();
    FilmLookParams p{};
    p.grain_only = 1;
    for (int c = 0; c < 3; c++) {
      p.grain_amp[c] = 0.2f;
      p.midtone_pos[c] = 0.5f;
    }
    p.grain_amp_darks = p.grain_amp_brights = 0.5f;
    update_film_luts(&p);
  }
  void TearDown() override { free_film_lut_cache(); }
  // Grain on a mid-grey box (x0, y0, w, h) of a 40 x 30 frame.
  Plane grain(float frame, int hold, int32_t seed, fix blur = 0, int x0 = 0, int y0 = 0,
              int w = 40, int h = 30) {
    Frame f(40, 30, x0, y0, w, h);
    frame_number = frame;
    Plane P(w * h, 2048), S(w * h, 0);
    int even, odd;
    get_grain_field_seeds(hold, 0, &even, &odd);
    add_grain_to_plane(P.data(), S.data(), 1, blur, 0, seed, even, odd);
    return P;
  }
};

TEST_P(Grain, SameFrameAndSeedSameGrain) {
  Plane a = grain(5, 0, 77), b = grain(5, 0, 77);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Plane(a.size(), 2048));
  EXPECT_NE(a, grain(6, 0, 77));
  EXPECT_NE(a, grain(5, 0, 78));
}

TEST_P(Grain, TilesMatchTheWholeFrame) {
  Plane whole = grain(3, 0, 9);
  Plane tile = grain(3, 0, 9, 0, 0, 7, 40, 7);
  for (int r = 0; r < 7; r++)
    for (int x = 0; x < 40; x++) ASSERT_EQ(tile[r * 40 + x], whole[(r + 7) * 40 + x]);
}

TEST_P(Grain, FieldsDifferOnlyWhenHeldPerField) {
  // Rendering one field at a time: each field's whole image takes that
  // field's number.
  field_rendering = 1;
  current_field = 1;
  Plane f1 = grain(4, 0, 1);
  current_field = 2;
  Plane f2 = grain(4, 0, 1);
  EXPECT_NE(f1, f2);
  current_field = 1;
  Plane h1 = grain(4, 1, 1);
  current_field = 2;
  Plane h2 = grain(4, 1, 1);
  EXPECT_EQ(h1, h2);
  field_rendering = current_field = 0;
}

TEST_P(Grain, BlurredGrainIsRepeatableAndSmoother) {
  Plane a = grain(2, 0, 5, 4096 / 40), b = grain(2, 0, 5, 4096 / 40);
  EXPECT_EQ(a, b);
  Plane sharp = grain(2, 0, 5);
  auto energy = [](const Plane &p) {
    double e = 0;
    for (size_t i = 1; i < p.size(); i++) e += (p[i] - p[i - 1]) * (double)(p[i] - p[i - 1]);
    return e;
  };
  EXPECT_LT(energy(a), energy(sharp));
}

TEST(GrainFields, HoldModes) {
  frame_height = 30;
  current_field = field_rendering = 0;
  int e, o;
  frame_number = 10;
  get_grain_field_seeds(0, 0, &e, &o);
  EXPECT_EQ(e, 20);
  EXPECT_EQ(o, 21);
  get_grain_field_seeds(1, 0, &e, &o);
  EXPECT_EQ(e, 20);
  EXPECT_EQ(o, 20);
  // 3:2 pulldown at 0, frame 10: k = 8, a = 34, b = 35 -> 2*6+1, 2*7+0.
  get_grain_field_seeds(2, 0, &e, &o);
  EXPECT_EQ(e, 13);
  EXPECT_EQ(o, 14);
  get_grain_field_seeds(2, 1, &e, &o);
  EXPECT_EQ(e, 14);
  EXPECT_EQ(o, 13);
  // A 576-row frame swaps the two.
  frame_height = 576;
  get_grain_field_seeds(0, 0, &e, &o);
  EXPECT_EQ(e, 21);
  EXPECT_EQ(o, 20);
  frame_height = 0;
}

INSTANTIATE_TEST_SUITE_P(Threads, Grain, ::testing::Values(1, 4));

}  // namespace
