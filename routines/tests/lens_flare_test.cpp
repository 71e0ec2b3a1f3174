// Lens-flare drawing: the ray generator's sequence, the blob's raised-cosine
// profile, spots' colour knots, the choice of drawing per element, rays'
// pair counts and seeds, the end of a ray fan at an interrupt, the hot-spot
// search, the front end's guards, and the same planes at every worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filters/tests/filters_fixture.h"
#include "language/user_abort.h"
#include "routines/lens_flare.h"
#include "runtime/testing/source_path.h"

namespace {

using ftest::plane;

class lens_flare_test : public ftest::filters_test {
 protected:
  int w_ = 0, h_ = 0;
  std::vector<plane> p_;
  int16_t *ptr_[3];
  void frame(int w, int h) {
    w_ = w, h_ = h;
    size(w, h);
    p_.assign(3, plane(static_cast<size_t>(w * h), 0));
    for (int c = 0; c < 3; c++) ptr_[c] = p_[c].data();
  }
  int at(int c, int x, int y) const { return p_[c][y * w_ + x]; }
  long sum(int c) const {
    long s = 0;
    for (int16_t v : p_[c]) s += v;
    return s;
  }
};

LensFlareSpot make_spot(std::vector<float> radii, float center = 1.0f, int hexagon = 0) {
  LensFlareSpot s{};
  s.center = center;
  s.hexagon = hexagon;
  s.n_radii = static_cast<int>(radii.size());
  for (size_t k = 0; k < radii.size(); k++) {
    s.radii[k] = radii[k];
    s.colors[3 * k] = s.colors[3 * k + 1] = s.colors[3 * k + 2] = 1.0f;
  }
  return s;
}

LensFlareRays make_rays(int number, int seed) {
  LensFlareRays r{};
  r.center = 1.0f;
  r.color[0] = r.color[1] = r.color[2] = 1.0f;
  r.ray_number = number;
  r.jitter_angles = 0.5f;
  r.radius_min = 0.1f;
  r.radius_max = 0.3f;
  r.ray_width = 0.02f;
  r.rand_seed = seed;
  return r;
}

const float ONE[3] = {1, 1, 1};

TEST(lens_flare_rand, follows_the_generator_sequence) {
  uint32_t s = 7;
  for (uint32_t want : {179561u, 186995u, 647609u, 154478u}) {
    const float u = lens_flare_rand(&s);
    EXPECT_EQ(s, want);
    EXPECT_EQ(u, static_cast<float>(want) * 1.4005112e-6f);
  }
  // A negative seed wraps in the first product.
  s = static_cast<uint32_t>(-7);
  for (uint32_t want : {122217u, 220196u, 260130u}) {
    lens_flare_rand(&s);
    EXPECT_EQ(s, want);
  }
}

TEST_F(lens_flare_test, blob_follows_the_raised_cosine_profile) {
  frame(41, 41);
  LensFlareSpot s = make_spot({0.1f});  // r = 10 pixels at hw 100
  add_blob_to_images(&s, ptr_, 20, 20, ONE, 1.0f, 1.0f, 100, 100, 0, 41);
  for (int k = 0; k <= 12; k++) {
    const double d = k;
    const double want = d <= 10 ? 4096 * (1 + std::cos(M_PI * std::sqrt(d / 10))) / 2 : 0;
    // Within one 8-bit level (16 in fix); the table square root and cosine
    // keep it within 2 in fix.
    EXPECT_NEAR(at(0, 20 + k, 20), want, 2.0) << k;
    EXPECT_NEAR(at(1, 20, 20 - k), want, 2.0) << k;
    EXPECT_NEAR(at(0, 20 + k, 20) / 16.0, want / 16.0, 1.0) << k;
  }
  // Elliptic with hh = hw / 2: half as tall.
  frame(41, 41);
  add_blob_to_images(&s, ptr_, 20, 20, ONE, 1.0f, 1.0f, 100, 50, 0, 41);
  EXPECT_GT(at(0, 20, 24), 0);
  EXPECT_EQ(at(0, 20, 26), 0);
  EXPECT_GT(at(0, 29, 20), 0);
}

TEST_F(lens_flare_test, spot_profile_hits_its_knots) {
  frame(61, 61);
  LensFlareSpot s = make_spot({0.1f, 0.2f});
  s.colors[3] = s.colors[4] = s.colors[5] = 0.5f;  // second radius at half
  add_spot_to_images(&s, ptr_, 30, 30, ONE, 1.0f, 1.0f, 100, 100, 0, 61);
  EXPECT_EQ(at(0, 30, 30), 0);                // inside R0 - 1.5 px
  EXPECT_NEAR(at(0, 40, 30), 4096, 2);        // at R0
  EXPECT_NEAR(at(0, 45, 30), 3072, 3);        // half way to R1
  EXPECT_NEAR(at(0, 50, 30), 2048, 2);        // at R1
  EXPECT_EQ(at(0, 52, 30), 0);                // beyond R1 + 1.5 px
}

TEST_F(lens_flare_test, decreasing_radii_abort_the_drawing) {
  frame(21, 21);
  LensFlareSpot s = make_spot({0.2f, 0.1f});
  vztest::ErrorCapture errors;
  EXPECT_EQ(vztest::abort_code([&] { add_spot_to_images(&s, ptr_, 10, 10, ONE, 1, 1, 50, 50, 0, 21); }), 1);
  EXPECT_TRUE(errors.has(8, "Flare radii are not in order!"));
  LensFlareSpot one = make_spot({0.1f});
  add_spot_to_images(&one, ptr_, 10, 10, ONE, 1, 1, 50, 50, 0, 21);
  EXPECT_TRUE(errors.has(8, "lens_flare color_number should be >= 2."));
}

TEST_F(lens_flare_test, hexagon_has_flat_sides_and_pointed_ends) {
  frame(61, 61);
  LensFlareSpot s = make_spot({0.15f, 0.2f}, 1.0f, 1);
  add_hex_spot_to_images(&s, ptr_, 30, 30, ONE, 1.0f, 1.0f, 100, 100, 0, 61);
  // Flat side at x = 20 px, corner at y = 20 / 0.866 = 23 px.
  EXPECT_GT(at(0, 49, 30), 0);
  EXPECT_EQ(at(0, 53, 30), 0);
  EXPECT_GT(at(0, 30, 30 + 22), 0);
  // The corner reaches beyond a circle's outer 21.5 px, and ends there.
  EXPECT_GT(at(0, 30, 30 + 24), 0);
  EXPECT_EQ(at(0, 30, 30 + 26), 0);
  EXPECT_EQ(at(0, 30, 30 - 26), 0);
  EXPECT_EQ(at(0, 30, 30 - 24), at(0, 30, 30 + 24));
}

TEST_F(lens_flare_test, rays_pairs_and_seeds) {
  LensFlareRays r7 = make_rays(7, 5), r6 = make_rays(6, 5), r1 = make_rays(1, 5);
  auto draw = [&](const LensFlareRays &r) {
    frame(101, 101);
    add_rays_to_images(&r, ptr_, 50, 50, ONE, 1.0f, 1.0f, 150, 150, 0, 0, 0, 101);
    return p_;
  };
  const auto a = draw(r7), b = draw(r6);
  EXPECT_EQ(a, b);
  EXPECT_GT(sum(0), 0);
  draw(r1);
  EXPECT_EQ(sum(0), 0);
  const auto c = draw(make_rays(6, 6));
  EXPECT_NE(c, a);
  // Core mode: 6 rays drawn plain, 8 rays get the dim core.
  frame(101, 101);
  add_rays_to_images(&r6, ptr_, 50, 50, ONE, 1.0f, 1.0f, 150, 150, 0, 1, 0, 101);
  EXPECT_EQ(p_, a);
  LensFlareRays r8 = make_rays(8, 5);
  frame(101, 101);
  add_rays_to_images(&r8, ptr_, 50, 50, ONE, 1.0f, 1.0f, 150, 150, 0, 0, 0, 101);
  const auto plain = p_;
  frame(101, 101);
  add_rays_to_images(&r8, ptr_, 50, 50, ONE, 1.0f, 1.0f, 150, 150, 0, 1, 0, 101);
  EXPECT_LT(at(0, 50, 50), plain[0][50 * 101 + 50]);
}

// The poll clock of the interrupt tests: every reading is a new question to
// the host, and the host answers "interrupted" from reading interrupt_at on.
int clock_readings = 0;
int interrupt_at = 0;
uint32_t interrupting_clock() {
  if (++clock_readings == interrupt_at) hoststub_set_check_abort(1);
  return static_cast<uint32_t>(clock_readings) * 100u;
}

// Puts the real poll clock back, however the test ends.
struct poll_clock_scope {
  explicit poll_clock_scope(int at) {
    clock_readings = 0;
    interrupt_at = at;
    set_abort_poll_clock(interrupting_clock);
  }
  ~poll_clock_scope() { set_abort_poll_clock(nullptr); }
};

// A ray set's count comes from the file, up to 2^31: an interrupt ends the
// fan within a few pairs, whether it came before the fan or during it, and
// leaves the rays drawn so far.
TEST_F(lens_flare_test, an_interrupt_ends_a_ray_fan_within_a_few_pairs) {
  // Far more rays than a few pairs; the first poll is the clock's reading 1.
  const LensFlareRays r = make_rays(400000, 5);
  for (int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    poll_clock_scope clock(at);
    hoststub_set_check_abort(0);
    clear_abort_requested();
    frame(101, 101);
    add_rays_to_images(&r, ptr_, 50, 50, ONE, 1.0f, 1.0f, 150, 150, 0, 0, 0, 101);
    EXPECT_EQ(abort_requested_p(), 1);
    EXPECT_EQ(clock_readings, at);
    if (at == 1)
      EXPECT_EQ(sum(0), 0);
    else
      EXPECT_GT(sum(0), 0);
  }
  hoststub_set_check_abort(0);
  clear_abort_requested();
}

TEST_F(lens_flare_test, a_whole_flare_is_the_same_at_every_worker_count) {
  LensFlareSpot blob = make_spot({0.05f}, 1.0f), ring = make_spot({0.1f, 0.12f, 0.13f}, 0.4f),
                hex = make_spot({0.06f, 0.08f}, -0.5f, 1), hex1 = make_spot({0.04f}, 0.2f, 1);
  LensFlareRays rays = make_rays(24, 3), rays2 = make_rays(12, 9);
  rays2.center = 0.5f;
  LensFlareDesc d{};
  strcpy(d.name, "test");
  d.n_spots = 4;
  d.spots[0] = &blob, d.spots[1] = &ring, d.spots[2] = &hex, d.spots[3] = &hex1;
  d.n_rays = 2;
  d.rays[0] = &rays, d.rays[1] = &rays2;
  frame(97, 71);
  const float hot[3] = {1, 0.8f, 0.6f}, other[3] = {0.5f, 0.6f, 0.9f}, rc[3] = {1, 1, 1};
  auto out = same_at_every_worker_count(p_, [&](std::vector<plane> &pl) {
    int16_t *q[3] = {pl[0].data(), pl[1].data(), pl[2].data()};
    draw_lens_flare(q, &d, 70, 20, 48, 35, 1.0f / 1.2f, 0.8f, 90, 80, 10, hot, other, rc, 1, 1);
  });
  long s = 0;
  for (auto v : out[0]) {
    EXPECT_LE(v, 4096);
    s += v;
  }
  EXPECT_GT(s, 0);
  // The hot spot holds the blob's peak.
  EXPECT_GT(out[0][20 * 97 + 70], 3000);
}

TEST_F(lens_flare_test, front_end_guards) {
  frame(32, 24);
  vztest::ErrorCapture errors;
  vztest::StderrCapture err;
  p_[0][5] = 77;
  // No lens-flare file in the scratch configuration: nothing to draw, planes cleared.
  draw_lens_flare_type(ptr_, 3, 0, 0, 0, 0, 1, 1, 0.2f, 0.2f, 0, ONE, ONE, ONE, 0);
  EXPECT_EQ(sum(0), 0);
  EXPECT_TRUE(errors.has(8, "lens flare type 3 is out of bounds: 0 - 0."));
  (void)err.text();
}

TEST_F(lens_flare_test, hot_spot_is_the_mean_of_the_maxima) {
  frame(20, 10);
  p_[0][3 * 20 + 4] = 900;
  p_[0][7 * 20 + 16] = 900;
  p_[0][5 * 20 + 5] = 899;
  float x = -1, y = -1;
  for (int workers : {1, 4}) {
    nri_set_thread_count(workers);
    find_image_hot_spot(ptr_[0], 0, &x, &y);
    EXPECT_FLOAT_EQ(x, 10.0f);
    EXPECT_FLOAT_EQ(y, 5.0f);
  }
  nri_set_thread_count(1);
  std::fill(p_[0].begin(), p_[0].end(), static_cast<int16_t>(-20000));
  find_image_hot_spot(ptr_[0], 0, &x, &y);
  EXPECT_FLOAT_EQ(x, 10.0f);
  EXPECT_FLOAT_EQ(y, 5.0f);
}

}  // namespace

namespace {

// The shipped libraries: every record reads without a message and draws
// something, the same at any worker count.
TEST_F(lens_flare_test, shipped_libraries_read_and_draw) {
  for (int with_center : {1, 0}) {
    const std::string path =
        vztest::source_path(with_center ? "config/q_lensflares.text" : "config/q_glares.text");
    LensFlareDesc *table[LENS_FLARE_MAX_DESCS] = {};
    vztest::ErrorCapture errors;
    const int n =
        load_lens_flares_from_file(path.c_str(), table, LENS_FLARE_MAX_DESCS, with_center);
    EXPECT_EQ(errors.count(), 0u) << path;
    EXPECT_GE(n, with_center ? 12 : 6) << path;
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(table[i]->name);
      frame(120, 80);
      auto out = same_at_every_worker_count(p_, [&](std::vector<plane> &pl) {
        int16_t *q[3] = {pl[0].data(), pl[1].data(), pl[2].data()};
        draw_lens_flare(q, table[i], 80, 25, 60, 40, 1, 1, 30, 30, 0, ONE, ONE, ONE, 1,
                        with_center ? 0 : 1);
      });
      long s = 0;
      for (auto v : out[0]) s += v;
      EXPECT_GT(s, 0);
      EXPECT_GT(out[0][25 * 120 + 80], 1000);  // the hot spot is lit
      free_lens_flare(table[i]);
    }
    EXPECT_EQ(errors.count(), 0u) << path;
  }
}

}  // namespace
