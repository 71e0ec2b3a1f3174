// The process-wide generator, the scramble table built from it with seed 0,
// and the repeatable scramble hashes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "runtime/random.h"

namespace {

// The generator step computed independently in 64 bits.
int32_t reference_step(int32_t x) {
  // The product is formed in 64 bits and then cut to its low 32, so the wrap is explicit. A state
  // below 714025 never wraps (714024 * 4096 + 150889 = 2924793193), but it does pass INT32_MAX, so
  // a step done in signed 32-bit arithmetic would overflow.
  uint64_t t = (static_cast<uint64_t>(static_cast<uint32_t>(x)) * 4096u + 150889u) & 0xFFFFFFFFu;
  return static_cast<int32_t>(t % 714025u);
}

TEST(Random, StepClosedForms) {
  EXPECT_EQ(rand_step(0), 150889);
  EXPECT_EQ(rand_step(150889), 560608);
  EXPECT_EQ(rand_step(-1), 146793);  // 0xFFFFFFFF * 4096 wraps
  for (int32_t x : {1, 714024, INT32_MAX, INT32_MIN, -714025, 123456789})
    EXPECT_EQ(rand_step(x), reference_step(x)) << x;
}

TEST(Random, StepLeavesTheStateAlone) {
  seed_random(42);
  rand_step(7);
  EXPECT_EQ(rand_state, 42);
}

TEST(Random, FillBuildsTheFixedTable) {
  rand_table_filled_p = false;  // filled once per process: fill it as the first call does
  fill_rand_table();
  EXPECT_TRUE(rand_table_filled_p);
  EXPECT_EQ(rand_table[0], 0xF1F2735Au);
  EXPECT_EQ(rand_table[1], 0xF8ABA961u);
  EXPECT_EQ(rand_table[2], 0xAA47ADAAu);
  EXPECT_EQ(rand_table[3], 0x3448C2ECu);
  EXPECT_EQ(rand_state, 288442);
  // Every entry is rand_ulong of the chain started at 0.
  int32_t x = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t x1 = static_cast<uint32_t>(x = reference_step(x));
    uint32_t x2 = static_cast<uint32_t>(x = reference_step(x));
    uint32_t x3 = static_cast<uint32_t>(x = reference_step(x));
    // The sum wraps at 32 bits, and the top bits of x3 << 18 are lost. For entry 0 the steps are
    // 150889, 560608 and 96857, and 37722 + 143515648 + 3915644928 = 0xF1F2735A.
    EXPECT_EQ(rand_table[i], (x1 >> 2) + (x2 << 8) + (x3 << 18)) << i;
  }
  // 256 entries at three steps each make 768 steps, and the fill leaves the generator at the end
  // of that chain.
  EXPECT_EQ(x, 288442);
}

TEST(Random, SecondFillChangesNothing) {
  fill_rand_table();
  uint32_t copy[256];
  for (int i = 0; i < 256; i++) copy[i] = rand_table[i];
  // A fill that ran again would restart from 0 and leave 288442 in the state, so a surviving 99
  // shows that the second call returned early.
  seed_random(99);
  fill_rand_table();
  EXPECT_EQ(rand_state, 99);
  for (int i = 0; i < 256; i++) EXPECT_EQ(rand_table[i], copy[i]) << i;
}

TEST(Random, ScrambleClosedForms) {
  fill_rand_table();
  EXPECT_EQ(scramble_bits(0), 0x08F52E04u);
  EXPECT_EQ(scramble_bits(1), 0xDAAA7C6Du);
  EXPECT_EQ(scramble_bits2(0, 0), 0xEFBAE577u);
  EXPECT_EQ(scramble_bits2(1, 2), 0xE6449EF6u);
}

TEST(Random, ScrambleIsFourTableRounds) {
  fill_rand_table();
  for (uint32_t x : {0u, 1u, 255u, 256u, 0xDEADBEEFu, 0xFFFFFFFFu, 0x80000000u}) {
    uint32_t v = x;
    // The low byte picks the entry and the other three bytes move down. From 0 the first round
    // gives rand_table[0], so the second is indexed by its low byte, 0x5A.
    for (int round = 0; round < 4; round++) v = (v >> 8) + rand_table[v & 0xFF];
    EXPECT_EQ(scramble_bits(x), v) << x;
    // v is already scramble_bits(x) here, so the two-argument hash scrambles x, adds y and
    // scrambles again; swapping x and y generally gives another value.
    for (uint32_t y : {0u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(scramble_bits2(x, y), scramble_bits(v + y)) << x << " " << y;
  }
}

TEST(Random, ScrambleDoesNotDependOnTheGenerator) {
  fill_rand_table();
  uint32_t before = scramble_bits2(12345, 678);
  seed_random(31337);
  for (int i = 0; i < 10; i++) frand1();
  EXPECT_EQ(scramble_bits2(12345, 678), before);
}

TEST(Random, DrawsFromSeedZero) {
  // Each draw takes one step from 0 to x' = 150889.
  const float u = 150889.0f * 1.4005112e-06f;  // 0.21132...
  seed_random(0);
  EXPECT_EQ(frand1(), u);
  EXPECT_EQ(rand_state, 150889);
  seed_random(0);
  EXPECT_EQ(frand(-1.0f, 3.0f), -1.0f + u * 4.0f);
  seed_random(0);
  // The draw of 0.2113 scales to 2.113, and the fraction is dropped.
  EXPECT_EQ(irand(10), 2);
  seed_random(0);
  EXPECT_EQ(irand_range(5, 15), 7);
  seed_random(0);
  // -15 + 2.113 is -12.887, and the result is the integer below it; truncating that sum toward
  // zero would give -12.
  EXPECT_EQ(irand_range(-15, -5), -13);
  seed_random(0);
  EXPECT_EQ(random_boolean(0.5f), 1);
  seed_random(0);
  EXPECT_EQ(random_boolean(0.2f), 0);
  seed_random(0);
  EXPECT_EQ(rand_ulong(), 0xF1F2735Au);
  EXPECT_EQ(rand_state, rand_step(rand_step(150889)));
}

TEST(Random, UniformValuesStayInUnitRangeForAnySeed) {
  // Seeds outside 0..714024 are accepted as they are; the first step brings the state into range.
  for (int32_t seed : {0, 1, -1, INT32_MAX, INT32_MIN, 714024, 714025, 123456789}) {
    seed_random(seed);
    for (int i = 0; i < 2000; i++) {
      float u = frand1();
      ASSERT_GE(u, 0.0f) << seed;
      ASSERT_LT(u, 1.0f) << seed;
      ASSERT_GE(rand_state, 0);
      ASSERT_LT(rand_state, 714025);
    }
  }
}

TEST(Random, IntegerDrawsStayInTheirRanges) {
  seed_random(7);
  bool saw_low = false, saw_high = false;
  for (int i = 0; i < 20000; i++) {
    int k = irand(10);
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 10);
    saw_low |= k == 0;
    saw_high |= k == 9;
    int r = irand_range(-3, 4);
    ASSERT_GE(r, -3);
    ASSERT_LT(r, 4);
  }
  // Bounds alone would also pass for a generator stuck on one value, so both end values must turn
  // up.
  EXPECT_TRUE(saw_low);
  EXPECT_TRUE(saw_high);
  seed_random(7);
  for (int i = 0; i < 1000; i++) {
    EXPECT_EQ(random_boolean(0.0f), 0);
    EXPECT_EQ(random_boolean(1.0f), 1);
  }
}

}  // namespace
