// One-dimensional fractal noise, the random period table and the random
// waves, and the sawtooth-plus-noise signal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "routines/noise.h"
#include "runtime/random.h"

namespace {

struct FractalNoise : ::testing::Test {
  void SetUp() override { fill_rand_table(); }
};

double unit(uint32_t h) { return static_cast<double>(h & 0x3fffffff) / 1073741824.0; }

TEST_F(FractalNoise, OneOctaveAtLatticeCrossings) {
  // Octave 0 has frequency 1 and shift s: at x = n - s the term is 2 v - 1
  // with v the lattice value of n, from whichever side x comes.
  for (int32_t seed : {0, 17, -5}) {
    const float s = static_cast<float>(
        static_cast<double>(scramble_bits(static_cast<uint32_t>(seed) + 701u) & 0x3fffffff) /
            2147483648.0 -
        0.25);
    for (int n : {3, 10, -4}) {
      const float x = static_cast<float>(n) - s;
      if (x + s != static_cast<float>(n)) continue;  // not exactly on the crossing
      const double v = unit(scramble_bits2(static_cast<uint32_t>(seed + n), 0));
      EXPECT_NEAR(fnoise1(seed, x, 1), 2.0 * v - 1.0, 1e-6) << seed << " " << n;
      const float below = std::nextafter(x, -1e9f), above = std::nextafter(x, 1e9f);
      EXPECT_NEAR(fnoise1(seed, below, 1), 2.0 * v - 1.0, 1e-4);
      EXPECT_NEAR(fnoise1(seed, above, 1), 2.0 * v - 1.0, 1e-4);
    }
  }
}

TEST_F(FractalNoise, RangeAndContinuity) {
  for (int oct : {1, 3, 8}) {
    float prev = fnoise1(9, 0.0f, oct);
    for (int k = 1; k < 4000; k++) {
      const float x = k * 0.01f;
      const float v = fnoise1(9, x, oct), q = qfnoise1(9, x, oct);
      ASSERT_GE(v, -1.0f);
      ASSERT_LE(v, 1.0f);
      ASSERT_GE(q, -1.0f);
      ASSERT_LE(q, 1.0f);
      ASSERT_LT(std::fabs(v - prev), 0.2f) << x;
      prev = v;
    }
  }
}

TEST_F(FractalNoise, FewerThanOneOctaveGivesZero) {
  for (int oct : {0, -3}) {
    EXPECT_EQ(fnoise1(1, 2.5f, oct), 0.0f);
    EXPECT_EQ(qfnoise1(1, 2.5f, oct), 0.0f);
  }
  // qfnoise1 with one octave: 2v - 1 of the B-spline blend.
  const float q = qfnoise1(4, 7.3f, 1);
  EXPECT_GE(q, -1.0f);
  EXPECT_LE(q, 1.0f);
}

TEST_F(FractalNoise, PeriodTable) {
  build_random_wave_periods();
  double sum = 0.0;
  for (int k = 0; k < 1024; k++) {
    ASSERT_GE(random_wave_periods[k].length, 0.0f);
    if (k > 0) {
      ASSERT_FLOAT_EQ(random_wave_periods[k].start,
                      random_wave_periods[k - 1].start + random_wave_periods[k - 1].length);
    }
    sum += random_wave_periods[k].length;
  }
  EXPECT_NEAR(sum, 1024.0, 0.01);
  EXPECT_EQ(random_wave_periods[0].start, 0.0f);
  // Every position of a cycle finds the period that holds it, also beyond
  // the last period's rounded end.
  for (float q = 0.0f; q < 1024.0f; q += 0.37f) {
    int32_t k, c;
    get_random_wave_period(q + 2048.0f, &k, &c);
    ASSERT_EQ(c, 2);
    ASSERT_GE(k, 0);
    ASSERT_LE(k, 1023);
    const auto &r = random_wave_periods[k];
    if (k < 1023) { ASSERT_TRUE(q >= r.start && q < r.start + r.length + 1e-3f) << q; }
  }
  int32_t k, c;
  get_random_wave_period(std::nextafter(1024.0f, 0.0f), &k, &c);
  EXPECT_LE(k, 1023);
  // NaN and huge positions are held, never converted out of range.
  for (float p : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                  std::numeric_limits<float>::infinity()}) {
    get_random_wave_period(p, &k, &c);
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 1023);
  }
  EXPECT_TRUE(std::isfinite(random_square_wave(3, 1e30f, 0.0f, 1.0f)));
}

TEST_F(FractalNoise, SquareWaveIsConstantWithinAPeriod) {
  const int32_t seed = 21;
  const float off = static_cast<float>(
      static_cast<double>(scramble_bits(seed + 1021u) & 0x3fffffff) * 100.0 / 1073741824.0);
  build_random_wave_periods();
  int changes = 0;
  float prev = random_square_wave(seed, 0.0f, -2.0f, 3.0f);
  float prev_b = random_square_wave(seed, 0.0f, 0.0f, 1.0f);
  for (int i = 1; i < 4000; i++) {
    const float t = i * 0.05f;
    const float v = random_square_wave(seed, t, -2.0f, 3.0f);
    const float b = random_square_wave(seed, t, 0.0f, 1.0f);
    ASSERT_GE(v, -2.0f);
    ASSERT_LT(v, 3.0f);
    // Different bounds change at the same moments.
    ASSERT_EQ(v != prev, b != prev_b) << t;
    if (v != prev) {
      // A change means a period start lies in (previous position, position].
      changes++;
      const float p0 = off + t - 0.05f, p1 = off + t;
      int32_t k0, c0, k1, c1;
      get_random_wave_period(p0, &k0, &c0);
      get_random_wave_period(p1, &k1, &c1);
      ASSERT_TRUE(k0 != k1 || c0 != c1) << t;
    }
    prev = v;
    prev_b = b;
  }
  EXPECT_GT(changes, 50);
  float v1, v2;
  random_square_wave2(seed, 7.5f, -1.0f, 1.0f, &v1, &v2);
  EXPECT_EQ(v1, random_square_wave(seed, 7.5f, -1.0f, 1.0f));
  EXPECT_NE(v1, v2);
  // The start time is within a cycle.
  const float st = random_square_wave_start_time(seed, 5000.0f);
  EXPECT_GE(st, 0.0f);
  EXPECT_LT(st, 1024.0f);
}

TEST_F(FractalNoise, SawtoothWithoutSlopeIsTheSquareWave) {
  for (int i = 0; i < 200; i++) {
    const float t = i * 0.7f;
    EXPECT_EQ(random_sawtooth_wave(5, t, -1.0f, 2.0f, 0.0f, 0.0f, 0.2f),
              random_square_wave(5, t, -1.0f, 2.0f));
  }
  const float b = random_square_wave_b(5, 12.0f);
  EXPECT_GE(b, 0.0f);
  EXPECT_LT(b, 1.0f);
}

TEST_F(FractalNoise, SawtoothNoiseSoftThreshold) {
  float v, d;
  // Weights 0: the mix is 0 at both times, so both outputs are 0 for any
  // threshold, 0 and negative ones included.
  for (float thr : {0.5f, 0.0f, -0.5f}) {
    random_sawtooth_noise(3, 10.0f, -1, 1, -1, 1, 4.0f, 0.0f, 0.0f, thr, 1.0f, 1.0f, &v, &d);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(d, 0.0f);
  }
  // A threshold above any mix gives 0.
  random_sawtooth_noise(3, 10.0f, -1, 1, -1, 1, 4.0f, 0.1f, 0.1f, 5.0f, 1.0f, 1.0f, &v, &d);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(d, 0.0f);
  // No threshold: the value is the mix of the wave and the noise.
  random_sawtooth_noise(3, 10.0f, -1, 1, -1, 1, 4.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2.0f, &v, &d);
  const uint32_t h = scramble_bits(3u + 1021u);
  const float E = static_cast<float>(unit(h) * 100.0) + 10.0f;
  EXPECT_EQ(v, fnoise1(3, E * 2.0f, 4));
  EXPECT_EQ(d, v - fnoise1(3, (E - 1.0f) * 2.0f, 4));
  // Octaves below one give 0 rather than not-a-number.
  random_sawtooth_noise(3, 10.0f, -1, 1, -1, 1, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 2.0f, &v, &d);
  EXPECT_EQ(v, 0.0f);
}

TEST_F(FractalNoise, TableBuildIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<float> got(8);
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&got, i] { got[i] = random_square_wave(1, 33.0f, 0.0f, 1.0f); });
  for (auto &t : threads) t.join();
  for (float g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
