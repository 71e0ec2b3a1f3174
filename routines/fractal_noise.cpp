// One-dimensional fractal noise and random waves: pure functions of a seed
// and a single-precision position, hashed from the random table, for
// flicker, jitter, wandering and random events.
#include <cmath>
#include <mutex>

#include "routines/noise.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"

// Turns a seed and a position into repeatable values in two ways. The noise functions hash the
// lattice points around the position, blend them, and add octaves that halve in amplitude and
// double in frequency. The wave functions, apart from random_square_wave_b, shift the position by
// a per-seed phase, find the table period that holds it, and hash seed and period into values that
// stay fixed through that period. The table is shared state, filled once by the first lookup, so
// the lookup has to come before a read of the table.
random_wave_period random_wave_periods[1024];

namespace {

constexpr double TWO_M30 = 1.0 / 1073741824.0;  // 2^-30
constexpr double TWO_M31 = 1.0 / 2147483648.0;  // 2^-31

// u(h): (h AND 0x3fffffff) x 2^-30, in [0, 1).
inline double unit(uint32_t h) { return static_cast<double>(h & 0x3fffffff) * TWO_M30; }

// floorf(p) as int; NaN reads as 0 and the result is held to int32.
inline int32_t floor_int(float p) {
  if (std::isnan(p)) return 0;
  const double f = std::floor(static_cast<double>(p));
  // The limits are tested in double, where both are exact, because casting an out-of-range value
  // to int32 is undefined.
  if (f < -2147483648.0) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(f);
}

// The octave's shift in [-0.25, 0.25).
inline float octave_shift(int32_t seed, int32_t i) {
  const uint32_t h = scramble_bits(static_cast<uint32_t>(seed) + 701u + static_cast<uint32_t>(i));
  return static_cast<float>(static_cast<double>(h & 0x3fffffff) * TWO_M31 - 0.25);
}

// The seed's phase offset, 0 <= off < 100.
inline float phase_offset(int32_t seed) {
  const uint32_t h = scramble_bits(static_cast<uint32_t>(seed) + 1021u);
  return static_cast<float>(static_cast<double>(h & 0x3fffffff) * 100.0 * TWO_M30);
}

// lo + (hi - lo) x u(h).
inline float hash_in_range(uint32_t h, float lo, float hi) {
  // A masked hash of 2^29 is halfway: lo 2 and hi 6 give 4.
  const double v = static_cast<double>(h & 0x3fffffff) * static_cast<double>(hi - lo) * TWO_M30;
  return static_cast<float>(static_cast<double>(lo) + v);
}

std::once_flag periods_once;

void build_periods() {
  uint32_t h = scramble_bits(7070);
  float sum = 0.0f;
  for (auto &rec : random_wave_periods) {
    h = scramble_bits(h + 7070);
    const float r = static_cast<float>(unit(h));
    // Squaring favours short periods: r = 0.5 gives 0.25 before scaling.
    rec.length = r * r;
    rec.hash = h;
    sum += rec.length;
  }
  // Makes the lengths add up to about 1024, a mean of 1: a raw sum of 512 gives scale 2.
  const float scale = 1.0f / (sum * (1.0f / 1024.0f));
  float pos = 0.0f;
  for (auto &rec : random_wave_periods) {
    rec.start = pos;
    rec.length = rec.length * scale;
    // The search computes a period's end with this same sum, so each end meets the next start
    // without a gap.
    pos += rec.length;
  }
}

// The period of off(seed) + t: its index, cycle, key and place in the cycle.
struct wave_place {
  int32_t k, c;
  uint32_t key;
  float q;  // position within the cycle
};
wave_place find_wave_place(int32_t seed, float t) {
  const float p = phase_offset(seed) + t;
  wave_place w;
  get_random_wave_period(p, &w.k, &w.c);
  // Adding the cycle gives a period a different key each time the table repeats, so values do not
  // simply recur every 1024 units.
  w.key = random_wave_periods[w.k].hash + static_cast<uint32_t>(w.c);
  // The same clamp as the search, so q matches the searched position.
  float pc = std::isnan(p) ? 0.0f : p;
  if (pc < -2147483648.0f) pc = -2147483648.0f;
  if (pc > 2147482624.0f) pc = 2147482624.0f;
  w.q = pc - static_cast<float>(w.c * 1024);
  return w;
}

}  // namespace

void build_random_wave_periods() { std::call_once(periods_once, build_periods); }

void get_random_wave_period(float position, int32_t *index, int32_t *cycle) {
  // NaN and huge positions would make the cycle and its base overflow.
  if (std::isnan(position)) position = 0.0f;
  if (position < -2147483648.0f) position = -2147483648.0f;
  // 2^31 - 1024 is the largest multiple of 1024 that fits int32, so c * 1024 below cannot
  // overflow.
  if (position > 2147482624.0f) position = 2147482624.0f;
  // Flooring keeps q non-negative for negative positions: -1 gives cycle -1 and q 1023, while 1500
  // gives cycle 1 and q 476.
  const int32_t c = static_cast<int32_t>(floorf(position * (1.0f / 1024.0f)));
  const float q = position - static_cast<float>(c * 1024);
  build_random_wave_periods();
  int32_t lo = 0, hi = 1024;
  int32_t result = -1;
  while (lo < hi) {
    const int32_t mid = (lo + hi) >> 1;
    const random_wave_period &r = random_wave_periods[mid];
    if (q >= r.start && q < r.start + r.length) {
      result = mid;
      break;
    }
    // The containment test has failed, so a q above this start lies past the period's end.
    if (q > r.start) lo = mid + 1;
    else hi = mid;
  }
  if (result < 0) result = lo;
  // Rounding can leave the lengths' sum just below 1024: a position past the
  // last period's end belongs to the last period.
  if (result > 1023) result = 1023;
  *index = result;
  *cycle = c;
}

float fnoise1(int32_t seed, float x, int32_t octaves) {
  if (octaves < 1) return 0.0f;
  float sum = 0.0f, total = 0.0f, a = 1.0f, f = 1.0f;
  for (int32_t i = 0; i < octaves; i++) {
    const float s = octave_shift(seed, i);
    const float p = f * x + s;
    const int32_t n = floor_int(p);
    const uint32_t us = static_cast<uint32_t>(seed) + static_cast<uint32_t>(n);
    // The octave index is part of the hash, so each octave has its own lattice values.
    const float va = static_cast<float>(unit(scramble_bits2(us, static_cast<uint32_t>(i))));
    const float vb = static_cast<float>(unit(scramble_bits2(us + 1u, static_cast<uint32_t>(i))));
    const float v = va + (vb - va) * (p - static_cast<float>(n));
    // Maps v from 0..1 to -a..a: with a = 1, v = 0.75 adds 0.5. Dividing by the amplitude total at
    // the end undoes the growth from more octaves.
    sum = static_cast<float>(static_cast<double>(sum) +
                             static_cast<double>(a + a) * (static_cast<double>(v) - 0.5));
    total += a;
    f = f + f;
    a = a * 0.5f;
  }
  return sum / total;
}

float qfnoise1(int32_t seed, float x, int32_t octaves) {
  if (octaves < 1) return 0.0f;
  float sum = 0.0f, total = 0.0f, a = 1.0f, f = 1.0f;
  for (int32_t i = 0; i < octaves; i++) {
    const float s = octave_shift(seed, i);
    const float p = f * x + s;
    // Rounds to the nearest lattice point, so w runs from 0 to 1 across the cell centred on n.
    const int32_t n = floor_int(static_cast<float>(std::floor(static_cast<double>(p) + 0.5)));
    const float w = p - static_cast<float>(n) + 0.5f;
    const uint32_t us = static_cast<uint32_t>(seed) + static_cast<uint32_t>(n);
    const float vm = static_cast<float>(unit(scramble_bits(us - 1u)));
    const float vz = static_cast<float>(unit(scramble_bits(us)));
    const float vp = static_cast<float>(unit(scramble_bits(us + 1u)));
    const float w2 = w * w;
    const float om = 1.0f - w;
    // Quadratic B-spline weights, which sum to 1: w = 0.5 gives 0.125, 0.75 and 0.125. Value and
    // slope stay continuous between cells.
    const float outer = vp * w2 * 0.5f + vm * (om * om) * 0.5f;
    const double middle = static_cast<double>(vz) * (static_cast<double>(w - w2) + 0.5);
    const float v = static_cast<float>(static_cast<double>(outer) + middle);
    sum = sum + (2.0f * v - 1.0f) * a;
    total += a;
    f = f + f;
    a = a * 0.5f;
  }
  return sum / total;
}

uint32_t random_square_wave_seed(int32_t seed, float t) {
  const wave_place w = find_wave_place(seed, t);
  return scramble_bits2(static_cast<uint32_t>(seed), w.key);
}

float random_square_wave(int32_t seed, float t, float lo, float hi) {
  return hash_in_range(random_square_wave_seed(seed, t), lo, hi);
}

void random_square_wave2(int32_t seed, float t, float lo, float hi, float *value1,
                         float *value2) {
  const wave_place w = find_wave_place(seed, t);
  const uint32_t h1 = scramble_bits2(static_cast<uint32_t>(seed), w.key);
  *value1 = hash_in_range(h1, lo, hi);
  // Chains from the first hash, so value1 equals random_square_wave for the same arguments and
  // value2 gets a separate draw.
  const uint32_t h2 = scramble_bits2(h1, w.key);
  *value2 = hash_in_range(h2, lo, hi);
}

float random_square_wave_start_time(int32_t seed, float t) {
  const wave_place w = find_wave_place(seed, t);
  // Measured from the beginning of the 1024-unit cycle; neither the cycle base nor the seed's
  // phase offset is included.
  return random_wave_periods[w.k].start;
}

float random_square_wave_b(int32_t seed, float t) {
  const float n = fnoise1(seed, t, 4);
  // The noise's sign picks the clock: steps 4 units long when positive, otherwise 2. At t = 10
  // that is j = 2 or j = 5. A sign change can also switch the value in mid-step.
  const int32_t j = n > 0.0f ? floor_int(0.03f + 0.25f * t) : floor_int(0.1f + 0.5f * t);
  return static_cast<float>(unit(scramble_bits2(static_cast<uint32_t>(seed),
                                                static_cast<uint32_t>(j))));
}

float random_sawtooth_wave(int32_t seed, float t, float lo, float hi, float slope_lo,
                           float slope_hi, float threshold) {
  const wave_place w = find_wave_place(seed, t);
  const uint32_t h = scramble_bits2(static_cast<uint32_t>(seed), w.key);
  const float level = hash_in_range(h, lo, hi);
  const float r = static_cast<float>(unit(scramble_bits(h)));
  float slope = slope_lo;
  if (!(threshold > std::fabs(r))) {
    // r is never negative; at r = 0 its sign counts as 0.
    const float sign = r > 0.0f ? 1.0f : 0.0f;
    // With slopes 0 to 2 and threshold 0.25, r = 0.75 gives slope 1; an r below the threshold
    // keeps slope_lo.
    slope = slope_lo + (slope_hi - slope_lo) * (r - sign * threshold);
  }
  // The ramp starts at level when the period begins and grows with the distance into it, so the
  // result can leave lo..hi.
  return level + slope * (w.q - random_wave_periods[w.k].start);
}
