// Fixed-point tables and the scalar helpers of runtime/fixmath.h that are not
// inline: the interpolated square roots, the arctangent, logarithms and
// powers, the float-safe products, and the integer folds and roundings.
#include "runtime/fixmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/random.h"

int32_t sqrt_table[FIX_TABLE_SIZE];
int32_t sin_table[FIX_TABLE_SIZE];
int32_t atan_table[FIX_TABLE_SIZE];

void fill_sqrt_tables() {
  for (int i = 0; i < FIX_TABLE_SIZE; i++) {
    float root = sqrtf(static_cast<float>(i) * (1.0f / 4096.0f));
    sqrt_table[i] = float_to_int_sat(root * 16777216.0f + 0.5f);
  }
}

void fill_sin_table() {
  for (int i = 0; i < FIX_TABLE_SIZE; i++) {
    float t = static_cast<float>(i) * (1.0f / 4096.0f);
    float s = static_cast<float>(sin(static_cast<double>(t) * 6.28318530718));
    sin_table[i] = float_to_fix_round(s);
  }
}

void fill_atan_table() {
  for (int i = 0; i < FIX_TABLE_SIZE; i++) {
    float a = atanf(static_cast<float>(4 * i) * (1.0f / 4096.0f));
    float r = static_cast<float>(static_cast<double>(a) * 0.15915494309188485);
    atan_table[i] = float_to_fix_round(r);
  }
}

// ---------------------------------------------------------------------------
// Square roots. Every range of the argument picks a table index i and a
// fraction f of k bits from the bits just below the index bits; the
// interpolated root with 24 fraction bits is
//   v = T[i] + (((T[i+1] - T[i]) * f) >> k),
// and each range shifts v, with rounding, to its result. Indices stay within
// 0..1024 and the products within 32 bits in every range.

static inline int32_t sqrt_lerp(int32_t i, int32_t f, int k) {
  int32_t lo = sqrt_table[i];
  return lo + (((sqrt_table[i + 1] - lo) * f) >> k);
}

// range of n                i        f (k bits)            result
// 0 .. 0x3FF                n        none                  (T[n] + 0x800) >> 12
// 0x400 .. 0x3FFF           n >> 4   n & 0xF (4)           (v + 0x200) >> 10
// 0x4000 .. 0x3FFFF         n >> 8   n & 0xFF (8)          (v + 0x80) >> 8
// 0x40000 .. 0x3FFFFF       n >> 12  (n >> 2) & 0x3FF (10) (v + 0x20) >> 6
// 0x400000 .. 0x3FFFFFF     n >> 16  (n >> 6) & 0x3FF (10) (v + 8) >> 4
// 0x4000000 .. 0x3FFFFFFF   n >> 20  (n >> 10) & 0x3FF (10) (v + 2) >> 2
// 0x40000000 and above      n >> 24  (n >> 14) & 0x3FF (10) v
fix fix_sqrt(fix n) {
  if (n < 0) return 0;
  if (n < 0x400) return (sqrt_table[n] + 0x800) >> 12;
  if (n < 0x4000) return (sqrt_lerp(n >> 4, n & 0xF, 4) + 0x200) >> 10;
  if (n < 0x40000) return (sqrt_lerp(n >> 8, n & 0xFF, 8) + 0x80) >> 8;
  if (n < 0x400000) return (sqrt_lerp(n >> 12, (n >> 2) & 0x3FF, 10) + 0x20) >> 6;
  if (n < 0x4000000) return (sqrt_lerp(n >> 16, (n >> 6) & 0x3FF, 10) + 8) >> 4;
  if (n < 0x40000000) return (sqrt_lerp(n >> 20, (n >> 10) & 0x3FF, 10) + 2) >> 2;
  return sqrt_lerp(n >> 24, (n >> 14) & 0x3FF, 10);
}

// range of n                i        f (k bits)            result
// 0 .. 0x3FFF               n >> 4   n & 0xF (4)           (v + 0x8000) >> 16
// 0x4000 .. 0x3FFFF         n >> 8   n & 0xFF (8)          (v + 0x2000) >> 14
// 0x40000 .. 0x3FFFFF       n >> 12  (n >> 2) & 0x3FF (10) (v + 0x800) >> 12
// 0x400000 .. 0x3FFFFFF     n >> 16  (n >> 6) & 0x3FF (10) (v + 0x200) >> 10
// 0x4000000 .. 0x3FFFFFFF   n >> 20  (n >> 10) & 0x3FF (10) (v + 0x80) >> 8
// 0x40000000 and above      n >> 22  (n >> 12) & 0x3FF (10) (v + 0x40) >> 7
fix fixfix_sqrt(fixfix n) {
  if (n < 0) return 0x10000;
  if (n < 0x4000) return (sqrt_lerp(n >> 4, n & 0xF, 4) + 0x8000) >> 16;
  if (n < 0x40000) return (sqrt_lerp(n >> 8, n & 0xFF, 8) + 0x2000) >> 14;
  if (n < 0x400000) return (sqrt_lerp(n >> 12, (n >> 2) & 0x3FF, 10) + 0x800) >> 12;
  if (n < 0x4000000) return (sqrt_lerp(n >> 16, (n >> 6) & 0x3FF, 10) + 0x200) >> 10;
  if (n < 0x40000000) return (sqrt_lerp(n >> 20, (n >> 10) & 0x3FF, 10) + 0x80) >> 8;
  return (sqrt_lerp(n >> 22, (n >> 12) & 0x3FF, 10) + 0x40) >> 7;
}

// range of n                i        f (k bits)            result
// 0 .. 0x3FF                n        none                  (T[n] + 0x20) >> 6
// 0x400 .. 0x3FFF           n >> 4   n & 0xF (4)           (v + 8) >> 4
// 0x4000 .. 0x3FFFF         n >> 8   n & 0xFF (8)          (v + 2) >> 2
// 0x40000 .. 0x3FFFFF       n >> 12  (n >> 2) & 0x3FF (10) v
// 0x400000 and above        -        -                     float_to_fix_round(sqrtf(n))
fix fix_sqrt_of_int32(int32_t n) {
  if (n < 0) return 0;
  if (n < 0x400) return (sqrt_table[n] + 0x20) >> 6;
  if (n < 0x4000) return (sqrt_lerp(n >> 4, n & 0xF, 4) + 8) >> 4;
  if (n < 0x40000) return (sqrt_lerp(n >> 8, n & 0xFF, 8) + 2) >> 2;
  if (n < 0x400000) return sqrt_lerp(n >> 12, (n >> 2) & 0x3FF, 10);
  return float_to_fix_round(sqrtf(static_cast<float>(n)));
}

// ---------------------------------------------------------------------------
// Arctangent.

// atan_table entry for p / q, 0 <= p <= q, q > 0: index ((p << 12) / q) >> 2.
// While q < 2^19 the shift fits 32 bits and the division is the plain 32-bit
// one; larger magnitudes (beyond what callers should pass) divide in 64 bits.
static inline int32_t atan_ratio(uint32_t p, uint32_t q) {
  uint32_t index;
  if (q < 0x80000u)
    index = static_cast<uint32_t>(static_cast<int32_t>(p << 12) / static_cast<int32_t>(q)) >> 2;
  else
    index = static_cast<uint32_t>((static_cast<uint64_t>(p) << 12) / q) >> 2;
  return atan_table[index];
}

// signs          condition    result
// x >= 0, y >= 0  x > y        t(y/x)
// x >= 0, y >= 0  x <= y       1024 - t(x/y)
// x >= 0, y < 0   x > |y|      -t(|y|/x)
// x >= 0, y < 0   x <= |y|     t(x/|y|) - 1024
// x < 0, y >= 0   y < |x|      2048 - t(y/|x|)
// x < 0, y >= 0   y >= |x|     1024 + t(|x|/y)
// x < 0, y < 0    |x| > |y|    t(|y|/|x|) - 2048
// x < 0, y < 0    |x| <= |y|   -1024 - t(|x|/|y|)
revs fix_atan_revs(fix y, fix x) {
  if (x == 0 && y == 0) return 0;
  // Magnitudes as unsigned, so that |INT_MIN| is 2^31.
  uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  uint32_t ay = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
  if (x >= 0) {
    if (y >= 0) return ax > ay ? atan_ratio(ay, ax) : 1024 - atan_ratio(ax, ay);
    return ax > ay ? -atan_ratio(ay, ax) : atan_ratio(ax, ay) - 1024;
  }
  if (y >= 0) return ay < ax ? 2048 - atan_ratio(ay, ax) : 1024 + atan_ratio(ax, ay);
  return ax > ay ? atan_ratio(ay, ax) - 2048 : -1024 - atan_ratio(ax, ay);
}

// ---------------------------------------------------------------------------
// Logarithm, powers and exponent.

fix fix_log(fix a, fix b) {
  float ma = fabsf(static_cast<float>(a));
  if (ma == 4096.0f) return 0;
  float mb = fabsf(static_cast<float>(b));
  float q = logf(ma * (1.0f / 4096.0f)) / logf(mb * (1.0f / 4096.0f));
  return float_to_int_sat(q * 4096.0f);
}

fix fix_log2_approx(fix a) {
  float f = static_cast<float>(a) * 2097152.0f;
  uint32_t p;
  memcpy(&p, &f, sizeof p);
  return static_cast<fix>((p & 0x1FFFFFFFu) >> 11) - 0x20000;
}

fix fix_exp2_approx(fix a) {
  uint32_t p = ((static_cast<uint32_t>(a) + 0x20000u) << 11) | 0x40000000u;
  float f;
  memcpy(&f, &p, sizeof f);
  return float_to_int_sat(f * 4.76837158203125e-07f);
}

// pow of two fix operands already scaled to floats, back to fix.
static inline fix expt_of_floats(float base, float power) {
  float r = static_cast<float>(pow(static_cast<double>(base), static_cast<double>(power)));
  return float_to_int_sat(r * 4096.0f);
}

fix fix_expt(fix a, fix b) {
  return expt_of_floats(static_cast<float>(a) * (1.0f / 4096.0f),
                        static_cast<float>(b) * (1.0f / 4096.0f));
}

fix fix_expt_safe(fix a, fix b) {
  return expt_of_floats(fabsf(static_cast<float>(a)) * (1.0f / 4096.0f),
                        static_cast<float>(b) * (1.0f / 4096.0f));
}

// 1. a < 0: report and abort.
// 2. e = |b|; d = a if bit 12 (1.0) of e is set, else 4096.
// 3. r = a; for bit n = 11 down to 0: r = fix_sqrt(r) (a^(1/2), a^(1/4), ...),
//    and d = (d * r) >> 12 when bit n of e is set.
// 4. g = (a * a) >> 12 for bit 13, squared again for each bit 14 .. 16 up to
//    the highest set one; d = (d * g) >> 12 for each set bit. Bits 17 and
//    above of e are not looked at.
// 5. b >= 0: d; else 0x1000000 / d, or 0xFFFF when d <= 0.
fix old_fix_expt(fix a, fix b) {
  if (a < 0) {
    Q_error(7, "fix_expt: x was negative.");
    abort_to_top_level_cxx(1);
  }
  uint32_t e = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  fix d = (e & 0x1000u) ? a : 4096;
  fix r = a;
  for (int n = 11; n >= 0 && (e & ((2u << n) - 1u)) != 0; n--) {
    r = fix_sqrt(r);
    if (e & (1u << n)) d = (d * r) >> 12;
  }
  int h = 0;  // highest set bit among 13..16, 0 for none
  for (int l = 13; l <= 16; l++)
    if (e & (1u << l)) h = l;
  if (h != 0) {
    fix g = (a * a) >> 12;
    if (e & 0x2000u) d = (d * g) >> 12;
    for (int l = 14; l <= h; l++) {
      g = (g * g) >> 12;
      if (e & (1u << l)) d = (d * g) >> 12;
    }
  }
  if (b >= 0) return d;
  return d <= 0 ? 0xFFFF : 0x1000000 / d;
}

// ---------------------------------------------------------------------------
// Products, quotients and conversions.

void set_fix_color(fix_v3 v, float r, float g, float b) {
  v[0] = float_to_fix_round(r);
  v[1] = float_to_fix_round(g);
  v[2] = float_to_fix_round(b);
}

fix fix_mult_safe3(fix a, fix b, fix c) {
  float p = static_cast<float>(a) * static_cast<float>(b) * static_cast<float>(c) * 5.9604645e-08f;
  return float_to_int_sat(static_cast<double>(p) + (std::signbit(p) ? -0.5 : 0.5));
}

fix fix_divide_big_safe(fix a, fix b) {
  float divisor = b == 0 ? 1.0f : static_cast<float>(b);
  return float_to_fix_round(static_cast<float>(a) / divisor);
}

fix fix_divide_safe(fix a, fix b) {
  fix shifted = static_cast<fix>(static_cast<uint32_t>(a) << 12);
  if (b == 0) return shifted;
  return int_div_wrap(shifted, b);
}

// One channel byte: 0 below 0, 255 from 1.0 up, else c >> 4.
static inline int32_t pack_channel(fix c) {
  if (c < 0) return 0;
  if (c >= 4096) return 255;
  return c >> 4;
}

int32_t pack_fix_color(const fix_v3 v) {
  return (pack_channel(v[0]) << 16) | (pack_channel(v[1]) << 8) | pack_channel(v[2]);
}

int32_t pack_fix_grey(fix v) { return pack_channel(v) * 0x010101; }

// ---------------------------------------------------------------------------
// Clamps, folds and roundings.

fix fix_bounce(fix a, fix b) {
  if (b == 0) return 0;
  if (b > -0x40000000 && b < 0x40000000) {
    fix m = b < 0 ? -b : b;
    fix p = 2 * m;
    fix r = a % p;
    if (r < 0) r += p;
    return r > m ? p - r : r;
  }
  // 2|b| does not fit 32 bits: the same fold in 64 bits.
  int64_t m = b < 0 ? -static_cast<int64_t>(b) : static_cast<int64_t>(b);
  int64_t p = 2 * m;
  int64_t r = a % p;
  if (r < 0) r += p;
  return static_cast<fix>(r > m ? p - r : r);
}

fix fix_round_fun(fix a, fix b) {
  if (b == 0) return a;
  fix multiple = b == -1 ? a : (a / b) * b;
  if (a >= 0) return multiple;
  fix mag = b < 0 ? -b : b;
  return multiple - mag;
}

fix fix_round_safe(fix a, fix b) {
  if (b == 0) return a;
  return fix_round_fun(a, b);
}

fix fix_mod_safe(fix a, fix b) {
  if (b == 0) return 0;
  fix rem = int_mod_wrap(a, b);
  if (a >= 0) return rem;
  fix mag = b < 0 ? -b : b;
  return rem + mag;
}

int fix_rand_range(int lo, int hi) { return irand_range(lo, hi); }
