// Scalar fixed-point arithmetic: the square-root, sine and arctangent tables
// and the helpers that kernels, filters, effect routines, the evaluator and
// the effect reader call instead of re-deriving shifts and roundings.
//
// The 12-bit fixed-point rules (the one place they are written down):
//
// - fix: signed 32-bit, 12 fraction bits; 4096 is 1.0, 2048 is 0.5, -4096 is
//   -1.0. Range [-524288.0, 524288.0). Whole images hold samples in 16-bit
//   planes; a fix stored into a plane is first saturated by
//   fix_clamp_to_short to [-32767, 32767] (-32768 is never produced).
// - fixfix: signed 32-bit, 24 fraction bits: the unshifted product of two fix
//   values. fixfix_sqrt brings it back to fix.
// - revs: an angle as a fix fraction of a turn: 4096 a turn, 1024 a quarter.
//   The trigonometric lookups read only the low 12 bits (bits 0-9 index the
//   quarter wave, bit 10 mirrors it, bit 11 gives the sign), so every angle is
//   taken modulo 4096 there. fix_atan_revs returns angles in [-2048, 2048].
// - Wrap: sums, differences and products are plain 32-bit two's-complement
//   arithmetic and wrap on overflow (the build uses -fwrapv). A product of
//   two fix values comes back to fix by an arithmetic shift right by 12,
//   which rounds toward minus infinity. Nothing saturates unless its comment
//   says so. Integer divisions truncate toward zero; INT_MIN / -1 wraps to
//   INT_MIN instead of trapping (int_div_wrap).
// - Float to fix: the float is multiplied by 4096.0 in single precision, the
//   product widened to double, 0.5 with the sign of the input added in
//   double, and the sum truncated toward zero: halves round away from zero
//   (0.5/4096 gives 1, -0.5/4096 gives -1, -0.0 gives 0).
// - Saturation of floats: every float that becomes an int goes through
//   float_to_int_sat, which truncates toward zero and gives -2147483648 for
//   a NaN, an infinity or a value whose truncation lies outside int32. No
//   other saturation happens silently.
// - The _safe helpers avoid 32-bit overflow by computing in floating point,
//   or guard a zero divisor. Single or double precision is used exactly as
//   each comment says.
//
// The tables are process-wide and filled at start-up (fill_sqrt_tables,
// fill_sin_table, fill_atan_table) before any lookup; afterwards they are only
// read, so every helper here is re-entrant. fix_rand_range advances the
// shared generator of runtime/random.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/types.h"

// Size of each lookup table: entries 0..1024 inclusive.
constexpr int FIX_TABLE_SIZE = 1025;

// sqrt_table[i] = sqrt(i / 4096) with 24 fraction bits: 0 .. 8388608.
extern int32_t sqrt_table[FIX_TABLE_SIZE];
// sin_table[i] = sin(i / 4096 turn) as fix: the quarter wave, 0 .. 4096.
extern int32_t sin_table[FIX_TABLE_SIZE];
// atan_table[i] = atan(i / 1024) in revs: 0 .. 512 (one eighth of a turn).
extern int32_t atan_table[FIX_TABLE_SIZE];

// Entry i = trunc(sqrtf(i * 2^-12) * 16777216.0f + 0.5f), single precision.
void fill_sqrt_tables();
// Entry i = float_to_fix_round((float)sin((double)(i * 2^-12f) * 6.28318530718)).
void fill_sin_table();
// Entry i = float_to_fix_round((float)(atanf(4i * 2^-12f) * 0.15915494309188485)).
void fill_atan_table();

// ---------------------------------------------------------------------------
// Conversions.

// trunc(x) as int32; -2147483648 when x is NaN, infinite, or its truncation
// lies outside [-2147483648, 2147483647] (what the x86 conversion gives).
// Every float-to-int conversion in the engine goes through this.
inline int32_t float_to_int_sat(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// trunc((double)(x * 4096.0f) + copysign(0.5, x)): x to fix, halves away
// from zero; saturates as float_to_int_sat.
inline fix float_to_fix_round(float x) {
  float scaled = x * 4096.0f;
  double half = std::signbit(x) ? -0.5 : 0.5;
  return float_to_int_sat(static_cast<double>(scaled) + half);
}

// a / b truncating toward zero, with INT_MIN / -1 giving INT_MIN (wrapped)
// instead of trapping. b must not be 0.
inline int32_t int_div_wrap(int32_t a, int32_t b) {
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

// a % b with the sign of a; x % -1 is 0 for every x (no trap). b must not be 0.
inline int32_t int_mod_wrap(int32_t a, int32_t b) {
  if (b == -1) return 0;
  return a % b;
}

// ---------------------------------------------------------------------------
// Square roots by sqrt_table, linearly interpolated between entries.
// Each has its own table of argument ranges in fixmath.cpp.

// sqrt(n * 4096): the square root of a fix as fix. n < 0 gives 0.
// 4096 -> 4096, 16384 -> 8192, 1 -> 64.
fix fix_sqrt(fix n);
// sqrt(n / 2^24) * 4096: the square root of a fixfix as fix. n < 0 gives
// 65536 (16.0), so a sum of squares that overflowed reads as a long length.
fix fixfix_sqrt(fixfix n);
// sqrt(n) * 4096 for a plain integer n; n < 0 gives 0. From 0x400000 up it
// is float_to_fix_round(sqrtf((float)n)).
fix fix_sqrt_of_int32(int32_t n);

// ---------------------------------------------------------------------------
// Trigonometry by sin_table and atan_table (angles in revs).

// sin(a): i = a & 0x3FF, mirrored to 1024 - i when a & 0x400, the entry
// negated when a & 0x800. Result in [-4096, 4096].
inline fix fix_sin_revs(revs a) {
  int i = a & 0x3FF;
  if (a & 0x400) i = 1024 - i;
  fix v = sin_table[i];
  return (a & 0x800) ? -v : v;
}

// cos(a) = fix_sin_revs(a + 1024).
inline fix fix_cos_revs(revs a) { return fix_sin_revs(a + 1024); }

// (fix_sin_revs(a) >> 1) + 2048: the sine mapped to [0, 4096].
inline fix fix_nsin(revs a) { return (fix_sin_revs(a) >> 1) + 2048; }

// (fix_cos_revs(a) >> 1) + 2048: the cosine mapped to [0, 4096].
inline fix fix_ncos(revs a) { return (fix_cos_revs(a) >> 1) + 2048; }

// The angle of the point (x, y) in revs, by octant from atan_table at index
// ((min(|x|,|y|) << 12) / max(|x|,|y|)) >> 2 (no interpolation). (0, 0)
// gives 0; the axes give 0, 1024, 2048 (negative x) and -1024; the diagonals
// +-512 and +-1536. A point just below the negative x axis gives -2048, so
// the result lies in [-2048, 2048]. Magnitudes of 2^19 and more are divided
// in 64 bits, so the index never leaves the table.
revs fix_atan_revs(fix y, fix x);

// ---------------------------------------------------------------------------
// Logarithm, powers and exponent.

// trunc(logf(|a| * 2^-12) / logf(|b| * 2^-12) * 4096.0f), single precision,
// saturated by float_to_int_sat. |a| == 4096 gives 0 at once. So a == 0 gives
// -2147483648, |b| == 4096 gives -2147483648 for other a, b == 0 gives 0.
fix fix_log(fix a, fix b);
// log2(|a| / 4096) as fix, piecewise linear between powers of two: with p
// the bit pattern of the float a * 2097152.0f, ((p & 0x1FFFFFFF) >> 11) -
// 0x20000. 4096 -> 0, 8192 -> 4096, 6144 -> 2048, 2048 -> -4096, 0 -> -131072.
fix fix_log2_approx(fix a);
// The inverse: the float with bit pattern ((a + 0x20000) << 11) | 0x40000000,
// times 2^-21, truncated (float_to_int_sat). 0 -> 4096, 4096 -> 8192.
// Meaningful for a in [-32.0, 32.0).
fix fix_exp2_approx(fix a);
// trunc((float)pow((double)(a * 2^-12f), (double)(b * 2^-12f)) * 4096.0f):
// operands scaled in single, pow in double, narrowed to single before the
// multiplication; saturated by float_to_int_sat (so 0 to a negative power and
// results of 524288.0 and more give -2147483648).
fix fix_expt(fix a, fix b);
// fix_expt(|a|, b), |a| taken in single precision (|INT_MIN| is 2^31).
fix fix_expt_safe(fix a, fix b);
// a^b for a >= 0 by repeated square roots (fraction bits 0-11 of |b|) and
// squarings (bits 12-16), without floating point; for b < 0 the result is
// 0x1000000 / d, or 0xFFFF when d <= 0. a < 0 reports "fix_expt: x was
// negative." at level 7 and aborts with code 1.
fix old_fix_expt(fix a, fix b);

// ---------------------------------------------------------------------------
// Products, quotients and conversions.

// v = (float_to_fix_round(r), float_to_fix_round(g), float_to_fix_round(b)).
void set_fix_color(fix_v3 v, float r, float g, float b);

// An 8-bit host sample as fix and back, by the converters' plain rules (no
// tables): v spread over 12 bits, (v << 4) | (v >> 4) (0 -> 0, 128 -> 2056,
// 255 -> 4095); a fix clamped to [0, 4095] and its top 8 bits kept.
inline fix fix_from_byte(uint32_t v) { return static_cast<fix>((v << 4) | (v >> 4)); }
inline int32_t fix_code12(fix v) { return v < 0 ? 0 : v > 4095 ? 4095 : v; }
inline uint8_t byte_from_fix(fix v) { return static_cast<uint8_t>(fix_code12(v) >> 4); }

// trunc((double)p + copysign(0.5, p)) with p = (float)a * (float)b * 2^-12f
// in single precision: a * b / 4096 without 32-bit overflow, halves away
// from zero; saturated by float_to_int_sat.
inline fix fix_mult_safe(fix a, fix b) {
  float p = static_cast<float>(a) * static_cast<float>(b) * (1.0f / 4096.0f);
  return float_to_int_sat(static_cast<double>(p) + (std::signbit(p) ? -0.5 : 0.5));
}

// a * b * c / 2^24 the same way: (float)a * b * c * 5.9604645e-08f.
fix fix_mult_safe3(fix a, fix b, fix c);
// float_to_fix_round((float)a / (float)b), b == 0 read as 1.0: a / b as fix
// without overflow.
fix fix_divide_big_safe(fix a, fix b);
// (a << 12) / b in 32-bit integers, truncating; b == 0 gives a << 12 and
// b == -1 the wrapped negation. The shift wraps for |a| >= 2^19 (128.0);
// fix_divide_big_safe is the overflow-free form.
fix fix_divide_safe(fix a, fix b);

// a + (((b - a) * t) >> 12): linear interpolation, t = 4096 gives b.
inline fix fix_interp(fix a, fix b, fix t) { return a + (((b - a) * t) >> 12); }

// a + (1.0 - a) * b, 32-bit product: 1.0 with anything gives 1.0, 0 gives
// the other value; nothing is clamped.
inline fix fix_screen(fix a, fix b) { return a + (((4096 - a) * b) >> 12); }

// Overlay of a over b: b <= 2048 gives ((a * b) >> 12) * 2 (shifted before
// doubling, so always even); else 2 * (b + ((a * (4096 - b)) >> 12)) - 4096.
inline fix fix_overlay(fix a, fix b) {
  if (b <= 2048) return ((a * b) >> 12) * 2;
  fix s = b + ((a * (4096 - b)) >> 12);
  return 2 * s - 4096;
}

// The colour as 0xRRGGBB; each channel c gives 0 if c < 0, 255 if c >= 4096,
// else c >> 4.
int32_t pack_fix_color(const fix_v3 v);
// 0xVVVVVV with v's channel byte as in pack_fix_color.
int32_t pack_fix_grey(fix v);

// ---------------------------------------------------------------------------
// Clamps, folds and roundings (all integer).

// The smaller of a and b (b when equal).
inline fix fix_min(fix a, fix b) { return b <= a ? b : a; }
// The larger of a and b.
inline fix fix_max(fix a, fix b) { return b >= a ? b : a; }
// lo if x < lo, else hi if x > hi, else x (lo wins when lo > hi).
inline fix fix_clamp(fix x, fix lo, fix hi) { return x < lo ? lo : (x > hi ? hi : x); }
// x saturated to [-32767, 32767], the range of a 16-bit plane sample.
inline int fix_clamp_to_short(fix x) {
  if (x < -32767) return -32767;
  if (x > 32767) return 32767;
  return x;
}

// Triangle wave of period 2|b| between 0 and |b|: r = a mod 2|b| (in
// [0, 2|b|)); r if r <= |b|, else 2|b| - r. b == 0 gives 0. Computed in 64
// bits when 2|b| would not fit in 32 (only a = b = INT_MIN then gives 2^31,
// which wraps to INT_MIN).
fix fix_bounce(fix a, fix b);
// a rounded down to a multiple of b: (a / b) * b for a >= 0; (a / b) * b - |b|
// for a < 0, which lowers a negative exact multiple too (-8, 4 gives -12).
// b == 0 gives a unchanged (as fix_round_safe); b == -1 gives a for a >= 0
// and a - 1 (wrapping) for a < 0.
fix fix_round_fun(fix a, fix b);
// fix_round_fun, with b == 0 giving a unchanged.
fix fix_round_safe(fix a, fix b);
// The remainder matching fix_round_fun: b == 0 gives 0; a % b for a >= 0;
// (a % b) + |b| for a < 0, in (0, |b|] (-8, 4 gives 4). x % -1 is 0.
fix fix_mod_safe(fix a, fix b);

// One generator step, then lo + trunc((float)x * (float)(hi - lo) *
// 1.4005112e-06f), x the new state: the same as irand_range.
int fix_rand_range(int lo, int hi);
