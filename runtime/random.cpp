// The process-wide generator and the scramble table of runtime/random.h.
#include "runtime/random.h"

#include "runtime/fixmath.h"

// Every draw goes through next_state, which moves the shared state by one rand_step, and then
// scales the result to the range asked for. fill_rand_table uses the same path, so it replaces any
// seed set before its first call.
std::atomic<int32_t> rand_state{0};
uint32_t rand_table[256];
bool rand_table_filled_p = false;

// The single-precision constant nearest 1/714025.
static constexpr float RAND_SCALE = 1.4005112e-06f;

void seed_random(int32_t seed) { rand_state.store(seed, std::memory_order_relaxed); }

int32_t rand_step(int32_t x) {
  // From 0 the states run 150889, then 560608. The largest state gives 2924793193 here, which fits
  // 32 bits only when unsigned.
  uint32_t t = static_cast<uint32_t>(x) * 4096u + 150889u;
  return static_cast<int32_t>(t % 714025u);
}

// Advances rand_state by one step and returns the new state.
static inline int32_t next_state() {
  int32_t x = rand_step(rand_state.load(std::memory_order_relaxed));
  rand_state.store(x, std::memory_order_relaxed);
  return x;
}

float frand1() { return static_cast<float>(next_state()) * RAND_SCALE; }

float frand(float lo, float hi) {
  float u = static_cast<float>(next_state()) * RAND_SCALE;
  return lo + u * (hi - lo);
}

int irand(int n) {
  float x = static_cast<float>(next_state());
  return float_to_int_sat(x * static_cast<float>(n) * RAND_SCALE);
}

int irand_range(int lo, int hi) {
  float x = static_cast<float>(next_state());
  return lo + float_to_int_sat(x * static_cast<float>(hi - lo) * RAND_SCALE);
}

int random_boolean(float p) {
  float u = static_cast<float>(next_state()) * RAND_SCALE;
  return u < p ? 1 : 0;
}

uint32_t rand_ulong() {
  // Separate statements fix the order of the draws, which a single expression would leave
  // unspecified.
  uint32_t x1 = static_cast<uint32_t>(next_state());
  uint32_t x2 = static_cast<uint32_t>(next_state());
  uint32_t x3 = static_cast<uint32_t>(next_state());
  return (x1 >> 2) + (x2 << 8) + (x3 << 18);
}

void fill_rand_table() {
  if (rand_table_filled_p) return;
  seed_random(0);
  for (int i = 0; i < 256; i++) rand_table[i] = rand_ulong();
  // A plain bool gives no ordering between threads, so the first fill must finish before workers
  // read the table.
  rand_table_filled_p = true;
}
