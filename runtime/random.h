// Random numbers: one process-wide linear congruential generator, and the
// 256-word table built from it with a fixed seed that feeds scramble_bits and
// scramble_bits2, the repeatable hashes that noise, grain and film damage
// use to turn coordinates, frames and seeds into pseudo-random values.
//
// The generator: x' = (x * 4096 + 150889) mod 714025, the product and sum in
// unsigned 32-bit arithmetic (wrapping), the remainder unsigned; after any
// step the state lies in [0, 714025). The uniform value of a step is
// u = (float)x' * 1.4005112e-06f (the float nearest 1/714025), in [0, 1).
// Every draw below takes exactly one step unless its comment says otherwise.
//
// rand_state is read and written without a lock: draws on several threads
// interleave in no particular order but never fail. Workers that need
// repeatable values use the scramble hashes, which only read the table.
#pragma once

#include <atomic>
#include <cstdint>

// The generator state, in [0, 714025) after any step.
extern std::atomic<int32_t> rand_state;
// 256 pseudo-random words, the same in every process once filled.
extern uint32_t rand_table[256];
// Set by fill_rand_table once rand_table is filled.
extern bool rand_table_filled_p;

// rand_state = seed.
void seed_random(int32_t seed);
// The step applied to x: ((uint32)x * 4096 + 150889) % 714025. Leaves
// rand_state alone.
int32_t rand_step(int32_t x);
// u.
float frand1();
// lo + u * (hi - lo), single precision, in that order.
float frand(float lo, float hi);
// trunc((float)x' * (float)n * 1.4005112e-06f), left to right: [0, n) for n > 0.
int irand(int n);
// lo + trunc((float)x' * (float)(hi - lo) * 1.4005112e-06f).
int irand_range(int lo, int hi);
// 1 when u < p, else 0.
int random_boolean(float p);
// Three steps x1, x2, x3: (x1 >> 2) + (x2 << 8) + (x3 << 18), wrapping.
uint32_t rand_ulong();
// Once per process: rand_state = 0, then rand_table[0..255] = rand_ulong()
// in order; rand_state is left at the last step. Later calls do nothing.
void fill_rand_table();

// Four rounds of x = (x >> 8) + rand_table[x & 0xFF] (logical shift,
// wrapping addition). Pure once the table is filled.
inline uint32_t scramble_bits(uint32_t x) {
  x = (x >> 8) + rand_table[x & 0xFF];
  x = (x >> 8) + rand_table[x & 0xFF];
  x = (x >> 8) + rand_table[x & 0xFF];
  x = (x >> 8) + rand_table[x & 0xFF];
  return x;
}

// scramble_bits(x) + y (wrapping), then four more rounds.
inline uint32_t scramble_bits2(uint32_t x, uint32_t y) { return scramble_bits(scramble_bits(x) + y); }
