// Glare: the region search (4-connected regions, brightness-weighted
// centres, colours normalised by the frame width, huge and ragged regions),
// the stamping convolution against a direct sum, the cost estimate and its
// refusal, the front end's guards, and the same planes at every worker
// count on both paths and at reduced resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/tests/filters_fixture.h"
#include "language/config.h"
#include "language/user_abort.h"
#include "routines/glare.h"

namespace {

using ftest::plane;

struct region_call {
  float x, y, c[3];
};
std::vector<region_call> calls;
void record(float x, float y, const float colour[3]) {
  calls.push_back({x, y, {colour[0], colour[1], colour[2]}});
}

class glare_test : public ftest::filters_test {
 protected:
  int w_ = 0, h_ = 0;
  std::vector<plane> p_;  // 0..2 image planes, 3..5 scratch
  int16_t *img_[3], *scr_[3];
  std::string saved_glares_;

  void SetUp() override {
    ftest::filters_test::SetUp();
    saved_glares_ = glares_file_path;
    free_all_glares();
    glares_file_path = config_.path() + "/q_glares.text";
    calls.clear();
  }
  void TearDown() override {
    free_glare_mask();
    free_all_glares();
    glares_file_path = saved_glares_;
    ftest::filters_test::TearDown();
  }
  void glares(const std::string &text) {
    free_all_glares();
    config_.write_file("q_glares.text", text);
  }
  void frame(int w, int h) {
    w_ = w, h_ = h;
    size(w, h);
    frame_width = w;
    frame_height = h;
    p_.assign(6, plane(static_cast<size_t>(w * h), 0));
    bind(p_);
  }
  void bind(std::vector<plane> &p) {
    for (int c = 0; c < 3; c++) {
      img_[c] = p[c].data();
      scr_[c] = p[c + 3].data();
    }
  }
  int16_t &at(int c, int x, int y) { return p_[c][y * w_ + x]; }
  void dot(int x, int y, int v) {
    for (int c = 0; c < 3; c++) at(c, x, y) = static_cast<int16_t>(v);
  }
  long sum(const plane &p) const {
    long s = 0;
    for (int16_t v : p) s += v;
    return s;
  }
};

size_t count_at(const vztest::ErrorCapture &e, int level) {
  size_t n = 0;
  for (const auto &r : e.records()) n += r.level == level;
  return n;
}
std::string all_texts(const vztest::ErrorCapture &e) {
  std::string s;
  for (const auto &t : e.texts()) s += t + "\n";
  return s;
}

const fix THR[3] = {2048, 2048, 2048};
const fix ONE[3] = {4096, 4096, 4096};

TEST_F(glare_test, corner_neighbours_are_two_regions_edge_neighbours_one) {
  frame(12, 10);
  dot(2, 2, 4096);
  dot(3, 3, 4096);  // touches (2, 2) at a corner only
  dot(7, 5, 4096);
  dot(8, 5, 2048);  // shares an edge with (7, 5)
  process_centroids(img_, record);
  ASSERT_EQ(calls.size(), 3u);
  const float k = 10000.0f / (12.0f * 12.0f);
  EXPECT_FLOAT_EQ(calls[0].x, 2);
  EXPECT_FLOAT_EQ(calls[0].y, 2);
  EXPECT_FLOAT_EQ(calls[0].c[0], k);
  EXPECT_FLOAT_EQ(calls[1].x, 3);
  EXPECT_FLOAT_EQ(calls[1].y, 3);
  // Brightness-weighted: (7 x 3 + 8 x 1.5) / 4.5.
  EXPECT_FLOAT_EQ(calls[2].x, (7 * 3.0f + 8 * 1.5f) / 4.5f);
  EXPECT_FLOAT_EQ(calls[2].y, 5);
  EXPECT_FLOAT_EQ(calls[2].c[1], 1.5f * k);
  EXPECT_EQ(sum(p_[0]) + sum(p_[1]) + sum(p_[2]), 0);  // every region cleared
}

TEST_F(glare_test, a_region_without_positive_brightness_is_cleared_unseen) {
  frame(6, 4);
  at(0, 1, 1) = 100;
  at(1, 1, 1) = -300;  // lit (red positive), but r + g + b < 0
  at(0, 4, 2) = 50;
  at(2, 4, 2) = -50;  // r + g + b == 0
  process_centroids(img_, record);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(at(0, 1, 1), 0);
  EXPECT_EQ(at(1, 1, 1), 0);
  EXPECT_EQ(at(0, 4, 2), 0);
}

TEST_F(glare_test, huge_and_ragged_regions_are_one_region_each) {
  // A comb: teeth one column wide joined at the bottom, and a spiral-ish
  // serpentine that a nested fill would follow thousands of levels deep.
  frame(1200, 900);
  for (int x = 0; x < 600; x += 2)
    for (int y = 0; y < 900; y++) dot(x, y, 4096);
  for (int x = 0; x < 600; x++) dot(x, 0, 4096);
  for (int y = 0; y < 900; y += 2) {
    for (int x = 700; x < 1200; x++) dot(x, y, 100);
    dot((y / 2) % 2 ? 700 : 1199, y + 1 < 900 ? y + 1 : y, 100);
  }
  process_centroids(img_, record);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NEAR(calls[0].x, 299.0, 0.01);  // teeth at 0, 2, .. 598 and the bar
  EXPECT_NEAR(calls[1].x, 949.5, 0.5);
  EXPECT_EQ(sum(p_[0]), 0);
}

TEST_F(glare_test, a_start_point_that_is_not_lit_is_reported) {
  frame(4, 4);
  vztest::ErrorCapture errors;
  int64_t sums[3] = {0, 0, 0};
  double sx = 0, sy = 0;
  add_to_centroid(1, 1, img_, 1, sums, &sx, &sy);
  EXPECT_TRUE(errors.has(7, "add_to_centroid: start point was 0"));
  EXPECT_EQ(sums[0], 0);
}

TEST_F(glare_test, stamping_matches_a_direct_sum_and_is_not_mirrored) {
  frame(9, 7);
  // An asymmetric 5 x 3 mask; two source pixels, one near the corner.
  const int mw = 5, mh = 3;
  std::vector<float> m(mw * mh);
  for (int i = 0; i < mw * mh; i++) m[i] = static_cast<float>(100 * (i + 1));
  float *mask[3] = {m.data(), m.data(), m.data()};
  for (int c = 3; c < 6; c++) {
    at(c, 4, 3) = 4096;
    at(c, 0, 0) = 2048;
  }
  const float scale[3] = {0.5f, 0, 1.0f};
  std::vector<plane> first;
  // 1, 3 and 8 workers, and 8 host threads with parallel work off (the
  // worker then runs once inline and must stamp every row).
  for (int workers : {1, 3, 8, -8}) {
    nri_set_thread_count(workers < 0 ? -workers : workers);
    multi_process_enable = workers > 0 ? 1 : 0;
    for (int c = 0; c < 3; c++) std::fill(p_[c].begin(), p_[c].end(), static_cast<int16_t>(c == 2 ? 1000 : 0));
    convolve_images_3(scr_, w_, h_, mask, mw, mh, scale, img_, 1);
    if (first.empty()) first = p_;
    EXPECT_EQ(p_, first) << workers;
  }
  multi_process_enable = 1;
  nri_set_thread_count(1);
  for (int y = 0; y < h_; y++)
    for (int x = 0; x < w_; x++) {
      double f = 0;
      for (auto [sx, sy, v] : {std::tuple{4, 3, 4096}, std::tuple{0, 0, 2048}}) {
        const int j = x - sx + mw / 2, i = y - sy + mh / 2;
        if (j >= 0 && j < mw && i >= 0 && i < mh) f += v * 0.5 / 4096 * m[i * mw + j];
      }
      EXPECT_EQ(at(0, x, y), static_cast<int>(f)) << x << "," << y;  // screen over 0
      EXPECT_EQ(at(1, x, y), 0);                                      // scale 0: left alone
    }
  // Not mirrored: the mask's top-left cell lands up-left of the pixel.
  EXPECT_EQ(at(0, 2, 2), static_cast<int>(2048 / 4096.0 * 100));
  // Blue screens over 1000 with twice the stamp.
  const float f = 4096 * 1.0f / 4096 * m[1 * mw + 2];
  EXPECT_EQ(at(2, 4, 3), static_cast<int>(1000 + f - f * 1000 / 4096.0f));
  // The add combine adds, saturated.
  for (int c = 0; c < 3; c++) std::fill(p_[c].begin(), p_[c].end(), static_cast<int16_t>(32500));
  convolve_images_3(scr_, w_, h_, mask, mw, mh, scale, img_, 0);
  EXPECT_EQ(at(0, 4, 3), 32767);  // 32500 + 400
  EXPECT_EQ(at(0, 2, 2), 32500 + 50);
  EXPECT_EQ(at(0, 8, 6), 32500);
}

TEST_F(glare_test, add_scaled_mask_writes_only_its_rows) {
  const int w = 6, h = 5;
  std::vector<float> img(w * h, 0), mask(3 * 3, 1.0f);
  for (int k = 0; k < 2; k++)
    add_scaled_mask_to_float_image(mask.data(), 2.0f, 3, 3, img.data(), w, h, -1, 1, k, 2);
  float total = 0;
  for (float v : img) total += v;
  EXPECT_FLOAT_EQ(total, 2.0f * 2 * 3);  // two columns inside, three rows
  std::vector<float> only_odd(w * h, 0);
  add_scaled_mask_to_float_image(mask.data(), 1.0f, 3, 3, only_odd.data(), w, h, 0, 0, 1, 2);
  for (int x = 0; x < 3; x++) {
    EXPECT_EQ(only_odd[0 * w + x], 0.0f);
    EXPECT_EQ(only_odd[1 * w + x], 1.0f);
    EXPECT_EQ(only_odd[2 * w + x], 0.0f);
  }
}

TEST_F(glare_test, estimate_counts_lit_pixels_at_any_worker_count) {
  frame(40, 30);
  for (int i = 0; i < 123; i++) p_[i % 3][i * 7] = 5;
  p_[1][0] = -4;
  for (int workers : {1, 3, 8}) {
    nri_set_thread_count(workers);
    EXPECT_FLOAT_EQ(estimate_convolve_3_time(img_, w_ * h_, 1000), 123 * 1000 * 1e-7f);
  }
}

const char *kGlares =
    "begin Star blob radii 0.2 x 1 1 1\n"
    "  rays color 1 .8 .6 ray_number 8 jitter_angles .3 start_angle 10 radius_range .6 1\n"
    "  ray_width .05 rand_seed 4 end\n"
    "begin Ring ring radii .4 .5 .6 x 0 0 0 1 1 1 0 0 0 end\n";

TEST_F(glare_test, guards_clear_the_planes) {
  frame(20, 16);
  vztest::ErrorCapture errors;
  const fix zero[3] = {0, 0, 0};
  auto run = [&](const fix *colour, int sx, int type) {
    for (auto &p : p_) std::fill(p.begin(), p.end(), static_cast<int16_t>(4096));
    glare_image_3(img_, scr_, 3, THR, 0, sx, 4 << 12, colour, 4096, type, 0, 0, 0);
    return sum(p_[0]) + sum(p_[1]) + sum(p_[2]);
  };
  EXPECT_EQ(run(zero, 4 << 12, 0), 0);
  EXPECT_EQ(run(ONE, 0, 0), 0);
  // No glare file: reported once, nothing drawn, no abort.
  EXPECT_EQ(run(ONE, 4 << 12, 0), 0);
  ASSERT_EQ(count_at(errors, 8), 1u);
  // Named as the glare file's loader, not the lens flares' reader.
  EXPECT_EQ(errors.texts()[0].rfind("maybe_load_glares: Can't open file ", 0), 0u) << errors.texts()[0];
  glares(kGlares);
  EXPECT_GT(run(ONE, 4 << 12, 0), 0);
  // An unknown type is reported and drawn as type 0.
  const plane type0 = p_[0];
  run(ONE, 4 << 12, 7);
  EXPECT_TRUE(errors.has(8, "glare type 7 is out of bounds: 0 - 2."));
  EXPECT_EQ(p_[0], type0);
}

TEST_F(glare_test, a_lone_pixel_gets_its_glare_centred_on_it_with_a_capped_colour) {
  frame(64, 48);
  glares(kGlares);
  dot(40, 20, 4096);
  dot(41, 20, 4096);
  glare_image_3(img_, scr_, 3, THR, 0, 10 << 12, 10 << 12, ONE, 4096, 1, 0, 0, 0);
  // The ring of radius .5 x 10 px around the centre (40.5, 20): bright at
  // 5 px, dark at the centre. Its colour: 2 x 10000 / 64^2 = 4.9, capped to 1.
  EXPECT_EQ(at(0, 40, 20), 0);
  EXPECT_NEAR(at(0, 45, 20), 2048, 100);  // 4.5 px: half way from radius 4 to 5
  EXPECT_NEAR(at(0, 36, 20), 2048, 100);
  EXPECT_NEAR(at(0, 40, 25), 2048 + 2048 * 0.5 / 1, 1100);  // 5 px below, near 5.02
  EXPECT_EQ(p_[0], p_[2]);  // a white ring
  // Below 0.005 after the scale: nothing.
  frame(64, 48);
  dot(40, 20, 4096);
  const fix dim[3] = {1, 1, 1};  // 1 / 4096 x 2.4: below 0.005
  glare_image_3(img_, scr_, 3, THR, 0, 10 << 12, 10 << 12, dim, 4096, 1, 0, 0, 0);
  EXPECT_EQ(sum(p_[0]), 0);
}

TEST_F(glare_test, one_element_source_gives_three_equal_channels) {
  frame(50, 40);
  glares(kGlares);
  for (int x = 10; x < 14; x++) at(0, x, 30) = 4096;
  at(1, 3, 3) = 4096;  // not part of a one-element source
  glare_image_3(img_, scr_, 1, THR, 0, 8 << 12, 8 << 12, ONE, 4096, 1, 0, 0, 0);
  EXPECT_GT(sum(p_[0]), 0);
  EXPECT_EQ(p_[0], p_[1]);
  EXPECT_EQ(p_[0], p_[2]);
}

TEST_F(glare_test, too_slow_a_convolution_is_refused_unless_insisted) {
  frame(60, 60);
  glares(kGlares);
  vztest::ErrorCapture errors;
  auto fill = [&] {
    for (int c = 0; c < 6; c++) std::fill(p_[c].begin(), p_[c].end(), static_cast<int16_t>(c < 3 ? 4096 : 0));
  };
  // Mask 121 x 121 over 3600 lit pixels: E = 5.3, runs.
  fill();
  glare_image_3(img_, scr_, 3, THR, 0, 60 << 12, 60 << 12, ONE, 4096, 0, 1, 0, 0);
  EXPECT_EQ(count_at(errors, 7), 0u);
  EXPECT_GT(sum(p_[0]), 0);
  // A larger frame with a large mask: E above 100.
  frame(400, 300);
  glares(kGlares);
  fill();
  glare_image_3(img_, scr_, 3, THR, 0, 300 << 12, 300 << 12, ONE, 4096, 0, 1, 0, 1);
  // At half resolution: 200 x 150 lit pixels, a 303 x 301 mask.
  char want[160];
  snprintf(want, sizeof want,
           "Convolve would be slow: %.0f/%.0f, aborting.(Use convolve: Even_if_slow to proceed.)",
           static_cast<double>(30000.0f * 91203.0f * 1e-7f), 100.0);
  EXPECT_TRUE(errors.has(7, want)) << all_texts(errors);
  EXPECT_EQ(sum(p_[0]) + sum(p_[1]) + sum(p_[2]), 0);
  EXPECT_EQ(temp_width, 400);  // resolution restored
  EXPECT_EQ(reduced_resolution_active(), 0);
}

TEST_F(glare_test, same_planes_at_every_worker_count_on_both_paths) {
  frame(97, 61);
  glares(kGlares);
  const plane src = ftest::random_plane(97 * 61, 5, 0, 4096);
  const plane src2 = ftest::random_plane(97 * 61, 6, 0, 4096);
  struct path_case {
    int type, convolve, res;
  };
  for (path_case pc : {path_case{0, 0, 0}, path_case{1, 0, 1}, path_case{0, 2, 0}, path_case{0, 1, 2}}) {
    SCOPED_TRACE(std::to_string(pc.convolve) + " res " + std::to_string(pc.res));
    std::vector<plane> in(6, plane(97 * 61, 0));
    in[0] = src;
    in[1] = src2;
    in[2] = src;
    const fix thr[3] = {2600, 2700, 2800};
    const fix colour[3] = {4096, 3000, 2000};
    auto out = same_at_every_worker_count(in, [&](std::vector<plane> &pl) {
      bind(pl);
      glare_image_3(img_, scr_, 3, thr, 4096, 12 << 12, 8 << 12, colour, 3000, pc.type, pc.convolve,
                    30 << 12, pc.res);
    });
    EXPECT_GT(sum(out[0]), 0);
    EXPECT_EQ(temp_width, 97);
  }
}

TEST_F(glare_test, res_factor_is_clamped_to_0_to_4) {
  frame(64, 40);
  glares(kGlares);
  const plane src = ftest::random_plane(64 * 40, 9, 0, 4096);
  auto run = [&](int res) {
    for (int c = 0; c < 3; c++) p_[c] = src;
    glare_image_3(img_, scr_, 3, THR, 0, 10 << 12, 10 << 12, ONE, 4096, 0, 0, 0, res);
    return p_[0];
  };
  EXPECT_EQ(run(7), run(4));
  EXPECT_EQ(run(-3), run(0));
  EXPECT_NE(run(1), run(0));
}

TEST_F(glare_test, the_mask_is_cached_by_its_key) {
  frame(80, 60);
  glares(kGlares);
  maybe_load_glares();
  const LensFlareDesc *g = get_glares()[0];
  maybe_make_glare_mask(g, 10, 10, 1, 0);
  EXPECT_EQ(glare_mask_width(), 2 * 11 + 1);  // trunc(10 x 1 + 1.5)
  EXPECT_EQ(glare_mask_height(), 23);
  const float *m = glare_mask_plane(0);
  // White blob of radius 2 px at the centre; the mask is in fix units.
  EXPECT_FLOAT_EQ(m[11 * 23 + 11], 4096.0f);
  maybe_make_glare_mask(g, 10, 10, 1, 0);
  EXPECT_EQ(glare_mask_plane(0), m);
  maybe_make_glare_mask(g, 10, 5, 1, 0);
  EXPECT_EQ(glare_mask_height(), 2 * 6 + 1);
  EXPECT_EQ(temp_width, 80);
  EXPECT_EQ(temp_height, 60);
  // Built during a user abort: left unfinished and rebuilt by the next call.
  request_user_abort();
  maybe_make_glare_mask(g, 12, 12, 1, 0);
  hoststub_set_check_abort(0);
  clear_abort_requested();
  maybe_make_glare_mask(g, 12, 12, 1, 0);
  EXPECT_EQ(glare_mask_width(), 2 * 13 + 1);
  EXPECT_FLOAT_EQ(glare_mask_plane(0)[13 * 27 + 13], 4096.0f);
}

}  // namespace
