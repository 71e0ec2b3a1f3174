// The noise bodies: the weight table, the lattice hash, the solid noises'
// octave amplitudes against a direct sum, the caches and their empty marks,
// spots and voronoi, and the node-array caches.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "language/funinfo.h"
#include "routines/noise.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/testing/testing.h"

namespace {

struct NoiseBodies : ::testing::Test {
  void SetUp() override {
    fill_rand_table();
    fill_sqrt_tables();
    fill_sin_table();
    fill_dist_weight_table();
  }
  // A fresh cache.
  std::unique_ptr<noise_cache> cache() {
    auto c = std::make_unique<noise_cache>();
    clear_noise_cache(c.get());
    return c;
  }
};

TEST_F(NoiseBodies, WeightTable) {
  EXPECT_EQ(dist_weight_table[0], 4096);
  EXPECT_EQ(dist_weight_table[1152], 2048);
  EXPECT_EQ(dist_weight_table[4536], 1);
  EXPECT_EQ(dist_weight_table[4537], 0);
  EXPECT_EQ(dist_weight_table[4607], 0);
  EXPECT_EQ(dist_weight_cutoff, 9074);
  for (int i = 1; i < DIST_WEIGHT_TABLE_SIZE; i++)
    ASSERT_LE(dist_weight_table[i], dist_weight_table[i - 1]) << i;
  fill_dist_weight_table();  // idempotent
  EXPECT_EQ(dist_weight_cutoff, 9074);
  EXPECT_EQ(dist_weight_table[1152], 2048);
}

TEST_F(NoiseBodies, LatticeHashJitters) {
  int32_t a[3], b[2], c[1];
  const uint32_t h = scramble_bits2(5u ^ (7u << 4), 3u);
  EXPECT_EQ(fix_scramble_bits_v3(3, 7, 5, a), a[2]);
  fix_scramble_bits_v2(3, 7, 5, b);
  fix_scramble_bits_v1(3, 7, 5, c);
  EXPECT_EQ(a[0], static_cast<int32_t>(h & 0x1fff) - 4096);
  EXPECT_EQ(a[1], static_cast<int32_t>((h >> 16) & 0x1fff) - 4096);
  EXPECT_EQ(a[2], static_cast<int32_t>(((h + rand_table[h & 0xff]) >> 8) & 0x1fff) - 4096);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_EQ(c[0], a[0]);
}

// The solid noise written out directly from the description, without the
// cache: the oracle of the cached bodies.
fix reference_solid(fix x, fix y, fix octaves, int32_t seed, int element) {
  const int32_t n = ((octaves + 4095) >> 12) - 1;
  int32_t R = 0;
  for (int32_t i = 0; i <= n; i++) {
    const int32_t X = x << i, Y = y << i;
    const int32_t cx = (X + 2048) & ~4095, cy = (Y + 2048) & ~4095;
    int32_t S = 0, V = 0;
    for (int b = -1; b <= 1; b++)
      for (int a = -1; a <= 1; a++) {
        const int32_t ex = X - cx - 4096 * a, ey = Y - cy - 4096 * b;
        const int32_t s = ((ex * ex) >> 12) + ((ey * ey) >> 12);
        if (s >= 9074) continue;
        const int32_t w = dist_weight_table[s >> 1];
        int32_t j[3];
        fix_scramble_bits_v3((cx >> 12) + a, (cy >> 12) + b, seed ^ i, j);
        S += w;
        V += (w * j[element]) >> 12;
      }
    const int32_t A = i == 0 ? 4096 : (i < n ? 4096 >> i : (octaves - 4096 * n) >> i);
    R += (V * ((A << 12) / S)) >> 12;
  }
  return (R >> 1) + 2048;
}

TEST_F(NoiseBodies, SolidNoiseMatchesTheDirectSum) {
  auto c1 = cache(), c3 = cache();
  for (fix oct : {4096, 6144, 8192, 32768}) {
    clear_noise_cache(c1.get());
    clear_noise_cache(c3.get());
    for (int k = 0; k < 300; k++) {
      const fix x = k * 173 - 20000, y = (k * 977) % 30011 - 9000;
      fix v1, v3[3];
      fix_solid_noise_v1(x, y, oct, 99, &v1, c1.get());
      fix_solid_noise_v3(x, y, oct, 99, v3, c3.get());
      ASSERT_EQ(v1, reference_solid(x, y, oct, 99, 0)) << k << " " << oct;
      for (int e = 0; e < 3; e++) ASSERT_EQ(v3[e], reference_solid(x, y, oct, 99, e));
    }
  }
}

TEST_F(NoiseBodies, OctaveAmplitudes) {
  // Octaves 0 run nothing: every result is 2048.
  auto c = cache();
  fix out[3];
  fix_solid_noise_v3(12345, 678, 0, 1, out, c.get());
  EXPECT_EQ(out[0], 2048);
  EXPECT_EQ(out[2], 2048);
  // More than 8 octaves are held to 8.
  fix a, b;
  clear_noise_cache(c.get());
  fix_solid_noise_v1(5000, 7000, 90000, 3, &a, c.get());
  clear_noise_cache(c.get());
  fix_solid_noise_v1(5000, 7000, 32768, 3, &b, c.get());
  EXPECT_EQ(a, b);
  // v2 scales every octave by scale: scale 4096 is v3's first two results.
  fix v2[2], v3[3];
  auto c2 = cache();
  clear_noise_cache(c.get());
  fix_solid_noise_v2(4000, -9000, 12288, 8, 4096, v2, c2.get());
  fix_solid_noise_v3(4000, -9000, 12288, 8, v3, c.get());
  EXPECT_EQ(v2[0], v3[0]);
  EXPECT_EQ(v2[1], v3[1]);
  // Scale 0 gives 2048.
  clear_noise_cache(c2.get());
  fix_solid_noise_v2(4000, -9000, 12288, 8, 0, v2, c2.get());
  EXPECT_EQ(v2[0], 2048);
}

TEST_F(NoiseBodies, RepeatedQueryComesFromTheCache) {
  auto c = cache();
  fix a, b;
  fix_solid_noise_v1(100, 200, 8192, 1, &a, c.get());
  fix_solid_noise_v1(100, 200, 8192, 2, &b, c.get());  // another seed: still cached
  EXPECT_EQ(a, b);
  EXPECT_EQ(fix_spots(900, 900, 1000, 1, c.get()), fix_spots(900, 900, 1000, 2, c.get()));
}

TEST_F(NoiseBodies, EmptyMarksAreNeverTakenForARealQuery) {
  // A first query at (-32000, -32000) computes its value.
  for (int32_t seed : {1, 2, 3}) {
    auto c = cache();
    fix v;
    fix_solid_noise_v1(-32000, -32000, 4096, seed, &v, c.get());
    EXPECT_EQ(v, reference_solid(-32000, -32000, 4096, seed, 0));
    auto d = cache();
    const fix vor = fix_voronoi(-32000, -32000, 0, seed, d.get());
    auto e = cache();
    fix_voronoi(-31000, -32000, 0, seed, e.get());
    EXPECT_EQ(vor, fix_voronoi(-32000, -32000, 0, seed, e.get()));
    EXPECT_GT(vor, 0);
  }
  // The lattice point (-32000, -32000) is hashed, not read from an empty entry.
  const fix x = -32000 * 4096, y = -32000 * 4096;
  auto c = cache();
  fix v;
  fix_solid_noise_v1(x + 100, y - 50, 4096, 7, &v, c.get());
  EXPECT_EQ(v, reference_solid(x + 100, y - 50, 4096, 7, 0));
}

TEST_F(NoiseBodies, MissingCacheAborts) {
  vztest::ErrorCapture errors;
  fix out[3];
  EXPECT_EQ(vztest::abort_code([&] { fix_solid_noise_v2(0, 0, 4096, 0, 4096, out, nullptr); }),
            1);
  EXPECT_EQ(vztest::abort_code([&] { fix_spots(0, 0, 1000, 0, nullptr); }), 1);
  EXPECT_EQ(vztest::abort_code([&] { fix_voronoi(0, 0, 0, 0, nullptr); }), 1);
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"fix_solid_noise: noise_cache is NULL.",
                                                       "fix_spots: noise_cache is NULL.",
                                                       "fix_voronoi: noise_cache is NULL."}));
}

TEST_F(NoiseBodies, SpotsRadiusRules) {
  auto c = cache();
  for (fix r : {0, 63, -500}) {
    EXPECT_EQ(fix_spots(2048, 2048, r, 1, c.get()), 0);
    EXPECT_EQ(c->has_last, 0);  // the cache is not touched
    EXPECT_EQ(c->entries[0][0], NOISE_CACHE_EMPTY);
  }
  // Spot values lie in [0, 4096]; far from every centre they are 0, and a
  // spot's own centre is its brightest point.
  int zeros = 0, hits = 0;
  for (int y = 0; y < 8 * 4096; y += 331)
    for (int x = 0; x < 8 * 4096; x += 257) {
      const fix v = fix_spots(x, y, 1024, 5, c.get());
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 4096);
      (v == 0 ? zeros : hits)++;
    }
  EXPECT_GT(zeros, 0);
  EXPECT_GT(hits, 0);
  // The centre of the first layer's spot in cell (2, 3).
  int32_t j[2];
  int32_t entry[5] = {NOISE_CACHE_EMPTY, NOISE_CACHE_EMPTY, 0, 0, 0};
  get_cached_spots_sample(entry, 2, 3, 5, j);
  const int32_t J = 4096 - 2 * 1024;
  const fix cx = 2 * 4096 + ((j[0] * J) >> 12), cy = 3 * 4096 + ((j[1] * J) >> 12);
  EXPECT_EQ(fix_spots(cx, cy, 1024, 5, c.get()), 4096);
}

TEST_F(NoiseBodies, VoronoiBordersAndCentres) {
  auto c = cache();
  // At a cell's own centre the pattern is at its lowest (0 when F1 = 0).
  int32_t j[2];
  fix_scramble_bits_v2(4, 6, 11, j);
  const fix ox = (j[0] * 1638) >> 12, oy = (j[1] * 1638) >> 12;
  EXPECT_EQ(fix_voronoi(4 * 4096 - ox, 6 * 4096 - oy, 0, 11, c.get()), 0);
  // Values stay in [0, 4096]; walking between two centres crosses 4096 or near.
  fix top = 0;
  for (int x = 0; x < 4 * 4096; x += 37) {
    const fix v = fix_voronoi(x, 1000, 0, 11, c.get());
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 4096);
    top = std::max(top, v);
  }
  EXPECT_GT(top, 3900);
  // A rotation moves the centres.
  auto d = cache();
  int differ = 0;
  for (int x = 0; x < 4 * 4096; x += 397)
    differ += fix_voronoi(x, 1000, 0, 11, c.get()) != fix_voronoi(x, 1000, 512, 11, d.get());
  EXPECT_GT(differ, 0);
}

TEST_F(NoiseBodies, NodeArrayCaches) {
  fun_info noise{}, plain{};
  noise.category = NOISE_CATEGORY;
  node a{}, b{}, k{}, p{};
  a.type = b.type = k.type = p.type = NODE_FUNCTION;
  a.fun_info = b.fun_info = k.fun_info = &noise;
  p.fun_info = &plain;
  k.flags = NODE_CONSTANT_P;
  int stale = 0;
  b.misc_ptr = &stale;
  node *arr[] = {&a, &b, &k, &p};
  vztest::ErrorCapture errors;
  make_nodes_array_noise_caches(arr, 4);
  EXPECT_TRUE(errors.has(8, "make_nodes_array_caches: warning misc_ptr was set."));
  EXPECT_NE(a.misc_ptr, nullptr);
  EXPECT_NE(b.misc_ptr, nullptr);
  EXPECT_NE(b.misc_ptr, &stale);
  EXPECT_EQ(k.misc_ptr, nullptr);  // a constant noise node gets none
  EXPECT_EQ(p.misc_ptr, nullptr);
  free_nodes_array_noise_caches(arr, 4);
  EXPECT_EQ(a.misc_ptr, nullptr);
  EXPECT_EQ(b.misc_ptr, nullptr);
}

}  // namespace
