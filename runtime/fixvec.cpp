// Fixed-point vectors, colour and lighting of runtime/fixvec.h. Every result
// is computed into locals before it is stored, so outputs may alias inputs.
#include "runtime/fixvec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clones.h"
#include "runtime/fixmath.h"
#include "runtime/hue_lanes.h"

// ---------------------------------------------------------------------------
// Vectors.

fix fix_3d_vector_mag_sq(const fix_v3 v) {
  return ((v[0] * v[0]) >> 12) + ((v[1] * v[1]) >> 12) + ((v[2] * v[2]) >> 12);
}

fix fix_3d_vector_mag(const fix_v3 v) { return fix_sqrt(fix_3d_vector_mag_sq(v)); }

fix fix_3d_vector_dot_product(const fix_v3 a, const fix_v3 b) {
  return ((a[0] * b[0]) >> 12) + ((a[1] * b[1]) >> 12) + ((a[2] * b[2]) >> 12);
}

void fix_3d_vector_cross_product(const fix_v3 a, const fix_v3 b, fix_v3 out) {
  fix x = ((a[1] * b[2]) >> 12) - ((a[2] * b[1]) >> 12);
  fix y = ((a[2] * b[0]) >> 12) - ((a[0] * b[2]) >> 12);
  fix z = ((a[0] * b[1]) >> 12) - ((a[1] * b[0]) >> 12);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void scale_fix_3d_vector(fix_v3 v, fix s) {
  for (int i = 0; i < 3; i++) v[i] = (s * v[i]) >> 12;
}

void fix_normalize_3d_vector(fix_v3 v) {
  fix d = fix_3d_vector_mag(v);
  if (d <= 0) {
    v[0] = 0;
    v[1] = 0;
    v[2] = 4096;
    return;
  }
  for (int i = 0; i < 3; i++) v[i] = (v[i] * 4096) / d;
}

void fix_rotate_3d_vector_about_axis_ptrs(fix x, fix y, fix z, fix ax, fix ay, fix az, revs angle,
                                          fix *out_x, fix *out_y, fix *out_z) {
  fix n = (ax * ax + ay * ay + az * az) >> 12;
  fix a = n == 0 ? 0 : fix_sqrt(n);
  if (a == 0) {  // zero axis, or its squared length overflowed
    *out_x = x;
    *out_y = y;
    *out_z = z;
    return;
  }
  fix t = int_div_wrap((x * ax + y * ay + z * az) & ~0xFFF, n);
  fix px = (ax * t) >> 12, py = (ay * t) >> 12, pz = (az * t) >> 12;
  fix qx = x - px, qy = y - py, qz = z - pz;
  fix k = (qx * qx + qy * qy + qz * qz) >> 12;
  fix ql = k == 0 ? 0 : fix_sqrt(k);
  if (ql == 0) {  // no part across the axis, or its square overflowed
    *out_x = x;
    *out_y = y;
    *out_z = z;
    return;
  }
  fix kc = (fix_sin_revs(angle + 1024) << 12) / ql;
  fix ks = (((-fix_sin_revs(angle)) << 12) / ql << 12) / a;
  *out_x = ((((az * qy - ay * qz) >> 12) * ks) >> 12) + ((qx * kc) >> 12) + px;
  *out_y = ((((ax * qz - az * qx) >> 12) * ks) >> 12) + ((qy * kc) >> 12) + py;
  *out_z = ((((ay * qx - ax * qy) >> 12) * ks) >> 12) + ((qz * kc) >> 12) + pz;
}

void fix_rotate_3d_vector_about_axis(const fix_v3 p, const fix_v3 axis, revs angle, fix_v3 out) {
  fix n = fix_3d_vector_mag_sq(axis);
  fix a = fix_sqrt(n);
  if (a == 0) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return;
  }
  fix t = int_div_wrap(fix_3d_vector_dot_product(p, axis) << 12, n);
  fix_v3 pp = {(axis[0] * t) >> 12, (axis[1] * t) >> 12, (axis[2] * t) >> 12};
  fix_v3 q = {p[0] - pp[0], p[1] - pp[1], p[2] - pp[2]};
  fix ql = fix_sqrt(fix_3d_vector_mag_sq(q));
  if (ql == 0) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return;
  }
  fix kc = (fix_cos_revs(angle) << 12) / ql;
  fix ks = (((-fix_sin_revs(angle)) << 12) / ql << 12) / a;
  fix x = (((((q[1] * axis[2]) >> 12) - ((q[2] * axis[1]) >> 12)) * ks) >> 12) + ((q[0] * kc) >> 12) + pp[0];
  fix y = (((((q[2] * axis[0]) >> 12) - ((q[0] * axis[2]) >> 12)) * ks) >> 12) + ((q[1] * kc) >> 12) + pp[1];
  fix z = (((((q[0] * axis[1]) >> 12) - ((q[1] * axis[0]) >> 12)) * ks) >> 12) + ((q[2] * kc) >> 12) + pp[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void print_fix_v3(const fix_v3 v, const char *label) {
  printf("%s <%.4g %.4g %.4g> \n", label, v[0] / 4096.0, v[1] / 4096.0, v[2] / 4096.0);
}

fix *clear_fix_v4(fix_v4 v) {
  v[0] = v[1] = v[2] = v[3] = 0;
  return v;
}

void set_fix_v4(fix_v4 v, fix c) { v[0] = v[1] = v[2] = v[3] = c; }

void copy_fix_v4(fix_v4 dst, const fix_v4 src) {
  for (int i = 0; i < 4; i++) dst[i] = src[i];
}

void scale_fix_v4(fix_v4 out, const fix_v4 a, const fix_v4 b) {
  for (int i = 0; i < 4; i++) out[i] = (a[i] * b[i]) >> 12;
}

// ---------------------------------------------------------------------------
// Colour, fix.

// Steps 1-5 of the RGB to HSV conversion: the hue H in sixths of a turn
// (4096 a sixth, 0 when undefined), the saturation and the signed value.
struct hsv_sixths {
  fix hue_sixths;  // 0 .. 24575
  fix s;           // saturation, 0 .. 4096 for colours in range
  fix v;           // the largest channel, or the smallest when negated
};

static inline hsv_sixths rgb_to_hsv_sixths(fix r, fix g, fix b) {
  fix hi = fix_max(fix_max(r, g), b);
  fix lo = fix_min(fix_min(r, g), b);
  hsv_sixths out = {0, 0, hi};
  if (hi < -lo) {
    out.v = lo;
    fix old_hi = hi;
    hi = -lo;
    lo = -old_hi;
    r = -r;
    g = -g;
    b = -b;
  }
  if (hi == 0) return out;
  fix d = hi - lo;
  out.s = int_div_wrap(d * 4096, hi);
  if (out.s == 0) return out;
  if (hi == r) {
    out.hue_sixths = int_div_wrap((g - b) << 12, d);
    if (out.hue_sixths < 0) out.hue_sixths += 24576;
  } else if (hi == g) {
    out.hue_sixths = int_div_wrap((b - r) << 12, d) + 8192;
  } else {
    out.hue_sixths = int_div_wrap((r - g) << 12, d) + 16384;
  }
  return out;
}

// trunc((float)H * 0.1666667f): sixths of a turn to revs.
static inline fix sixths_to_revs(fix hue_sixths) {
  return float_to_int_sat(static_cast<float>(hue_sixths) * 0.1666667f);
}

// Steps 3-4 of HSV to RGB for q = hue * 6 (sector q >> 12, fraction q & 0xFFF).
static inline void hsv_sector_to_rgb(fix q, fix s, fix v, fix *r, fix *g, fix *b) {
  fix f = q & 0xFFF;
  fix c = (v * (s < 0 ? -s : s)) >> 12;
  fix p = v - c;
  fix fall = v - ((f * c) >> 12);
  fix rise = v - ((c * (4096 - f)) >> 12);
  fix rr, gg, bb;
  switch (q >> 12) {
    case 0: rr = v, gg = rise, bb = p; break;
    case 1: rr = fall, gg = v, bb = p; break;
    case 2: rr = p, gg = v, bb = rise; break;
    case 3: rr = p, gg = fall, bb = v; break;
    case 4: rr = rise, gg = p, bb = v; break;
    default: rr = v, gg = p, bb = fall; break;
  }
  *r = rr;
  *g = gg;
  *b = bb;
}

void fix_rgb_to_hsv_ptrs(fix r, fix g, fix b, fix *h, fix *s, fix *v) {
  hsv_sixths c = rgb_to_hsv_sixths(r, g, b);
  *h = sixths_to_revs(c.hue_sixths);
  *s = c.s;
  *v = c.v;
}

void fix_rgb_to_hsv(const fix_v3 rgb, fix_v3 hsv) {
  fix h, s, v;
  fix_rgb_to_hsv_ptrs(rgb[0], rgb[1], rgb[2], &h, &s, &v);
  hsv[0] = h;
  hsv[1] = s;
  hsv[2] = v;
}

void fix_hsv_to_rgb_ptrs(fix h, fix s, fix v, fix *r, fix *g, fix *b) {
  if (s == 0) {
    *r = *g = *b = v;
    return;
  }
  fix q = ((h - (s < 0 ? 2048 : 0)) & 0xFFF) * 6;
  hsv_sector_to_rgb(q, s, v, r, g, b);
}

void fix_hsv_to_rgb(const fix_v3 hsv, fix_v3 rgb) {
  fix r, g, b;
  fix_hsv_to_rgb_ptrs(hsv[0], hsv[1], hsv[2], &r, &g, &b);
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}

void fix_hue_shift_ptrs(fix r, fix g, fix b, revs shift, fix *out_r, fix *out_g, fix *out_b) {
  hsv_sixths c = rgb_to_hsv_sixths(r, g, b);
  if (c.v == 0 || c.s == 0) {
    *out_r = *out_g = *out_b = c.v;
    return;
  }
  fix q = ((shift + sixths_to_revs(c.hue_sixths)) & 0xFFF) * 6;
  hsv_sector_to_rgb(q, c.s, c.v, out_r, out_g, out_b);
}

void fix_hue_shift(const fix_v3 rgb, revs shift, fix_v3 out) {
  fix_v3 hsv;
  fix_rgb_to_hsv(rgb, hsv);
  hsv[0] += shift;
  fix_hsv_to_rgb(hsv, out);
}

// ---------------------------------------------------------------------------
// The hue shift over a line.
//
// The same steps as fix_hue_shift_ptrs written so that the compiler can run
// several pixels per instruction: every branch becomes a select between
// values computed for all pixels, and the two divisions go through floating
// point lanes.
//
// Division through floating point: let a and b be int32, b not 0 or -1, and
// both exactly representable (|x| <= 2^53 in double; |x| <= 2^24 in float,
// whose significand has p = 24 bits; double has p = 53). If |a| < 2^p,
// trunc(a / b) computed in that format equals a / b. The conversions are
// exact. If b divides a, the quotient is an integer below 2^p and the
// division gives it exactly. Otherwise a / b = n + t / b with 0 < |t| < |b|,
// so the quotient is at least 1 / |b| away from every integer, while the
// rounded division is within |a / b| * 2^-p < 1 / |b| of it: it lies
// strictly between the same two integers and truncates to n. Its magnitude is
// at most |a|, so the conversion back to int32 is in range, except for
// a = INT_MIN and b = -1, which never divides: b == -1 takes the divisor 1
// and is negated in wrapping arithmetic afterwards (int_div_wrap's INT_MIN /
// -1 == INT_MIN). b == 0 takes the divisor 1 and its result is never used
// (the scalar code does not divide there).
//
// Double lanes hold every int32. Float lanes, twice as many per instruction,
// serve a block whose channels all lie in 0 .. 4095 (what 8-bit and 16-bit
// input gives): then 0 <= lo <= hi <= 4095, d = hi - lo <= 4095, and the
// dividends d * 4096 and (difference of two channels) * 4096 stay below
// 4095 * 4096 < 2^24 in magnitude, the divisors hi and d below 2^12.
//
// Sixths to revs: trunc((float)h * 0.1666667f) is computed exactly as the
// scalar code does (float product, truncated; the product is below 2^29 in
// magnitude, so float_to_int_sat never saturates it).
//
// Keeping the luma: the scalar form's single-precision quotient and products,
// and its saturating conversion as a select (INT_MIN outside the int32
// range). Nothing there is NaN or infinite: with l1 >= 1 the quotient is at
// most 2^31 in magnitude, and so is each channel.
//
// Only correctly rounded IEEE operations appear (conversions, division,
// products, no contraction), so the AVX2 copy and the baseline give the same
// bits.
//
// This is the portable form. Where the machine has AVX2 or AVX-512 the public
// line forms run whole blocks of in-range pixels in 16-bit lanes
// (runtime/hue_lanes.cpp) and hand every other block and the last pixels here.
namespace {

// c ? a : b as a mask blend, so no select grows into a branch.
[[gnu::always_inline]] inline fix blend(bool c, fix a, fix b) {
  const fix m = -static_cast<fix>(c);
  return (a & m) | (b & ~m);
}

// int_div_wrap(a, b) for b != 0: in float lanes for the channels of a block
// in 0 .. 4095 (InRange, where b is never -1), else in double lanes.
template <bool InRange>
[[gnu::always_inline]] inline fix div_exact(fix a, fix b) {
  if constexpr (InRange) {  // b >= 0 here
    return static_cast<fix>(static_cast<float>(a) / static_cast<float>(fix_max(b, 1)));
  } else {
    const double divisor = static_cast<double>(blend((b == 0) | (b == -1), 1, b));
    const fix q = static_cast<fix>(static_cast<double>(a) / divisor);
    return blend(b == -1, static_cast<fix>(0u - static_cast<uint32_t>(a)), q);
  }
}

// trunc(x) as float_to_int_sat gives it for a finite float x: INT_MIN outside
// the int32 range (floats near -2^31 are 128 apart, so x > -2^31 - 1 is
// x >= -2^31).
[[gnu::always_inline]] inline fix finite_float_to_int_sat(float x) {
  const bool in = (x >= -2147483648.0f) & (x < 2147483648.0f);
  return blend(in, static_cast<fix>(in ? x : 0.0f), INT32_MIN);
}

// One pixel of fix_hue_shift_ptrs, or with KeepLuma of
// fix_hue_shift_preserve_luma_ptrs, branch free. InRange: r, g, b lie in
// 0 .. 4095, so the colour is never negated and divides in float lanes.
template <bool InRange, bool KeepLuma>
[[gnu::always_inline]] inline void hue_shift_pixel(fix r, fix g, fix b, revs shift, fix *out_r, fix *out_g,
                                                   fix *out_b) {
  // RGB to HSV, a colour whose most negative channel outweighs its largest
  // negated first.
  const fix hi0 = fix_max(fix_max(r, g), b);
  const fix lo0 = fix_min(fix_min(r, g), b);
  const bool neg = !InRange && hi0 < -lo0;
  const fix v = blend(neg, lo0, hi0);
  const fix hi = blend(neg, -lo0, hi0);
  const fix lo = blend(neg, -hi0, lo0);
  const fix rn = blend(neg, -r, r);
  const fix gn = blend(neg, -g, g);
  const fix bn = blend(neg, -b, b);
  const fix d = hi - lo;
  const fix s = div_exact<InRange>(d * 4096, hi);
  // In range, hi == 0 or v == 0 gives d == 0, and d == 0 gives s == 0, so
  // that c below is 0 and every sector gives (v, v, v): grey needs no select
  // there. Otherwise hi >= d >= 1 gives s >= 4096 * d / hi >= 1.
  const bool grey = !InRange && ((hi == 0) | (s == 0) | (v == 0));
  const bool at_r = hi == rn;
  const bool at_g = !at_r & (hi == gn);
  const fix num = blend(at_r, gn - bn, blend(at_g, bn - rn, rn - gn));
  fix h = div_exact<InRange>(num * 4096, d) + blend(at_r, 0, blend(at_g, 8192, 16384));
  // In range only the red sector can fall below 0: the others add at least
  // 8192 to a quotient of at least -4096. Out of range wrapped products can
  // break that, so the scalar form's test of at_r stays there.
  h += InRange ? (h >> 31) & 24576 : blend(at_r & (h < 0), 24576, 0);
  const fix h_revs = static_cast<fix>(static_cast<float>(h) * 0.1666667f);
  // HSV to RGB at the turned hue.
  const fix q = ((shift + h_revs) & 0xFFF) * 6;
  const fix c = (v * (InRange ? s : blend(s < 0, -s, s))) >> 12;
  fix out_rr, out_gg, out_bb;
  if constexpr (InRange) {
    // Each channel is v - ((c * w) >> 12) with its weight w in 0 .. 4096 a
    // tent of q: over the sectors 0..5 (fraction f) red takes 0, f, 4096,
    // 4096, 4096 - f, 0; green 4096 - f, 0, 0, f, 4096, 4096; blue 4096,
    // 4096, 4096 - f, 0, 0, f. w == 4096 gives p = v - c, w == f gives fall,
    // w == 4096 - f gives rise, as the selects below. In range c <= 4095, so
    // c * w stays below 2^24.
    const fix wr = fix_min(fix_max(8192 - std::abs(q - 12288), 0), 4096);
    const fix wg = fix_min(fix_max(std::abs(q - 8192) - 4096, 0), 4096);
    const fix wb = fix_min(fix_max(std::abs(q - 16384) - 4096, 0), 4096);
    out_rr = v - ((c * wr) >> 12);
    out_gg = v - ((c * wg) >> 12);
    out_bb = v - ((c * wb) >> 12);
  } else {
    const fix sector = q >> 12;
    const fix f = q & 0xFFF;
    const fix p = v - c;
    const fix fall = v - ((f * c) >> 12);
    const fix rise = v - ((c * (4096 - f)) >> 12);
    // Sectors 0..5 give (v, rise, p), (fall, v, p), (p, v, rise),
    // (p, fall, v), (rise, p, v), (v, p, fall).
    const fix rr =
        blend(sector == 1, fall, blend(sector == 4, rise, blend((sector > 1) & (sector < 4), p, v)));
    const fix gg = blend(sector == 0, rise, blend(sector == 3, fall, blend(sector < 3, v, p)));
    const fix bb = blend(sector == 2, rise, blend(sector == 5, fall, blend(sector > 2, v, p)));
    out_rr = blend(grey, v, rr);
    out_gg = blend(grey, v, gg);
    out_bb = blend(grey, v, bb);
  }
  if constexpr (KeepLuma) {
    // Rescaled to the input's luma in single precision, as the scalar form.
    const fix l0 = fix_luma(r, g, b);
    const fix l1 = fix_luma(out_rr, out_gg, out_bb);
    const bool rescale = (l1 != l0) & (l1 > 0);
    const float x = static_cast<float>(l0) / static_cast<float>(blend(rescale, l1, 1));
    out_rr = blend(rescale, finite_float_to_int_sat(static_cast<float>(out_rr) * x), out_rr);
    out_gg = blend(rescale, finite_float_to_int_sat(static_cast<float>(out_gg) * x), out_gg);
    out_bb = blend(rescale, finite_float_to_int_sat(static_cast<float>(out_bb) * x), out_bb);
  }
  *out_r = out_rr;
  *out_g = out_gg;
  *out_b = out_bb;
}

// Pixels per block: a whole number of vectors at every width, so each block
// runs as straight vector code with no scalar remainder.
constexpr int kHueBlock = 16;

template <bool InRange, bool KeepLuma>
[[gnu::always_inline]] inline void hue_shift_block_in(const fix *__restrict r, const fix *__restrict g,
                                                      const fix *__restrict b, const revs *__restrict shift,
                                                      fix *__restrict out_r, fix *__restrict out_g,
                                                      fix *__restrict out_b) {
  for (int j = 0; j < kHueBlock; ++j)
    hue_shift_pixel<InRange, KeepLuma>(r[j], g[j], b[j], shift[j], &out_r[j], &out_g[j], &out_b[j]);
}

// Whether every channel of the n pixels lies in 0 .. 4095.
[[gnu::always_inline]] inline bool channels_in_range(const fix *__restrict r, const fix *__restrict g,
                                                     const fix *__restrict b, int n) {
  uint32_t bits = 0;
  for (int j = 0; j < n; ++j) bits |= static_cast<uint32_t>(r[j] | g[j] | b[j]);
  return bits < 4096;
}

// One block, in float lanes when every channel lies in 0 .. 4095.
template <bool KeepLuma>
[[gnu::always_inline]] inline void hue_shift_block(const fix *__restrict r, const fix *__restrict g,
                                                   const fix *__restrict b, const revs *__restrict shift,
                                                   fix *__restrict out_r, fix *__restrict out_g,
                                                   fix *__restrict out_b) {
  if (channels_in_range(r, g, b, kHueBlock))
    hue_shift_block_in<true, KeepLuma>(r, g, b, shift, out_r, out_g, out_b);
  else
    hue_shift_block_in<false, KeepLuma>(r, g, b, shift, out_r, out_g, out_b);
}

// The whole blocks of a line whose channels all lie in 0 .. 4095 (what 8-bit
// and 16-bit input gives) as one loop with no test per block, so that the
// constants of the vector code stay in registers across the line. n is a
// multiple of kHueBlock, which lets the vector loop run with no remainder.
template <bool KeepLuma>
[[gnu::always_inline]] inline void hue_shift_blocks_in_range(const fix *__restrict r, const fix *__restrict g,
                                                             const fix *__restrict b,
                                                             const revs *__restrict shift, int shift_step,
                                                             fix *__restrict out_r, fix *__restrict out_g,
                                                             fix *__restrict out_b, int n) {
  n &= -kHueBlock;
  if (shift_step == 0) {
    const revs k = shift[0];
    for (int i = 0; i < n; ++i)
      hue_shift_pixel<true, KeepLuma>(r[i], g[i], b[i], k, &out_r[i], &out_g[i], &out_b[i]);
  } else {
    for (int i = 0; i < n; ++i)
      hue_shift_pixel<true, KeepLuma>(r[i], g[i], b[i], shift[i], &out_r[i], &out_g[i], &out_b[i]);
  }
}

template <bool KeepLuma>
[[gnu::always_inline]] inline void hue_shift_line(const fix *r, const fix *g, const fix *b, const revs *shift,
                                                  int shift_step, fix *out_r, fix *out_g, fix *out_b, int n) {
  revs shifts[kHueBlock];
  if (shift_step == 0 && n > 0)
    for (int j = 0; j < kHueBlock; ++j) shifts[j] = shift[0];
  int i = 0;
  const int whole = n > 0 ? n - n % kHueBlock : 0;
  if (whole > 0 && channels_in_range(r, g, b, whole)) {
    hue_shift_blocks_in_range<KeepLuma>(r, g, b, shift, shift_step, out_r, out_g, out_b, whole);
    i = whole;
  }
  for (; i + kHueBlock <= n; i += kHueBlock) {
    const revs *k = shift_step == 0 ? shifts : shift + i;
    hue_shift_block<KeepLuma>(r + i, g + i, b + i, k, out_r + i, out_g + i, out_b + i);
  }
  if (i >= n) return;
  // The last pixels through the same block, on copies padded with black.
  const int m = n - i;
  fix in[3][kHueBlock] = {}, out[3][kHueBlock];
  for (int j = 0; j < m; ++j) in[0][j] = r[i + j];
  for (int j = 0; j < m; ++j) in[1][j] = g[i + j];
  for (int j = 0; j < m; ++j) in[2][j] = b[i + j];
  if (shift_step != 0) {
    for (int j = 0; j < m; ++j) shifts[j] = shift[i + j];
    for (int j = m; j < kHueBlock; ++j) shifts[j] = 0;
  }
  hue_shift_block<KeepLuma>(in[0], in[1], in[2], shifts, out[0], out[1], out[2]);
  for (int j = 0; j < m; ++j) {
    out_r[i + j] = out[0][j];
    out_g[i + j] = out[1][j];
    out_b[i + j] = out[2][j];
  }
}

// The portable line forms (every block of 16 pixels in 32-bit lanes).
VZ_CLONES void portable_hue_shift_line(const fix *r, const fix *g, const fix *b, const revs *shift, int shift_step,
                                       fix *out_r, fix *out_g, fix *out_b, int n) {
  hue_shift_line<false>(r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

VZ_CLONES void portable_hue_shift_preserve_luma_line(const fix *r, const fix *g, const fix *b, const revs *shift,
                                                     int shift_step, fix *out_r, fix *out_g, fix *out_b, int n) {
  hue_shift_line<true>(r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

}  // namespace

int fix_hue_line_level() { return hue_lanes_level(); }

void fix_hue_shift_line_at(int level, const fix *r, const fix *g, const fix *b, const revs *shift, int shift_step,
                           fix *out_r, fix *out_g, fix *out_b, int n) {
  hue_lanes_line(level, false, portable_hue_shift_line, r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

void fix_hue_shift_preserve_luma_line_at(int level, const fix *r, const fix *g, const fix *b, const revs *shift,
                                         int shift_step, fix *out_r, fix *out_g, fix *out_b, int n) {
  hue_lanes_line(level, true, portable_hue_shift_preserve_luma_line, r, g, b, shift, shift_step, out_r, out_g,
                 out_b, n);
}

void fix_hue_shift_line(const fix *r, const fix *g, const fix *b, const revs *shift, int shift_step, fix *out_r,
                        fix *out_g, fix *out_b, int n) {
  fix_hue_shift_line_at(hue_lanes_level(), r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

void fix_hue_shift_preserve_luma_line(const fix *r, const fix *g, const fix *b, const revs *shift,
                                      int shift_step, fix *out_r, fix *out_g, fix *out_b, int n) {
  fix_hue_shift_preserve_luma_line_at(hue_lanes_level(), r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

namespace {

// The hue shift of at most 64 4-byte pixels through the portable line form:
// all of them read before any is written, for dst == src.
VZ_CLONES void hue_shift_bytes_chunk(const uint8_t *src, revs shift, uint8_t *dst, int n, int alpha, bool keep_luma) {
  constexpr int kChunk = 64;
  fix in[3][kChunk], out[3][kChunk];
  uint32_t px[kChunk], keep[kChunk];
  std::memcpy(px, src, 4 * static_cast<size_t>(n));
  if (alpha == 1) std::memcpy(keep, dst, 4 * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    in[0][j] = fix_from_byte(px[j] >> 24);
    in[1][j] = fix_from_byte((px[j] >> 16) & 0xFF);
    in[2][j] = fix_from_byte((px[j] >> 8) & 0xFF);
  }
  if (keep_luma)
    portable_hue_shift_preserve_luma_line(in[0], in[1], in[2], &shift, 0, out[0], out[1], out[2], n);
  else
    portable_hue_shift_line(in[0], in[1], in[2], &shift, 0, out[0], out[1], out[2], n);
  const uint32_t *a = alpha == 1 ? keep : px;
  for (int j = 0; j < n; ++j) {
    const uint32_t a8 = alpha == 2 ? 255u : a[j] & 0xFF;
    px[j] = a8 | static_cast<uint32_t>(byte_from_fix(out[2][j])) << 8 |
            static_cast<uint32_t>(byte_from_fix(out[1][j])) << 16 |
            static_cast<uint32_t>(byte_from_fix(out[0][j])) << 24;
  }
  std::memcpy(dst, px, 4 * static_cast<size_t>(n));
}

}  // namespace

void fix_hue_shift_bytes_at(int level, const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n, int alpha,
                            bool keep_luma) {
  ptrdiff_t i = hue_lanes_bytes(level, keep_luma, src, shift, dst, n, alpha);
  // The rest a chunk at a time.
  for (; i < n; i += 64)
    hue_shift_bytes_chunk(src + 4 * i, shift, dst + 4 * i, n - i < 64 ? static_cast<int>(n - i) : 64, alpha, keep_luma);
}

void fix_hue_shift_bytes(const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n, int alpha, bool keep_luma) {
  fix_hue_shift_bytes_at(hue_lanes_level(), src, shift, dst, n, alpha, keep_luma);
}

void fix_hue_shift_preserve_luma_ptrs(fix r, fix g, fix b, revs shift, fix *out_r, fix *out_g,
                                      fix *out_b) {
  fix l0 = fix_luma(r, g, b);
  fix rr, gg, bb;
  fix_hue_shift_ptrs(r, g, b, shift, &rr, &gg, &bb);
  fix l1 = fix_luma(rr, gg, bb);
  if (l1 != l0 && l1 > 0) {
    float x = static_cast<float>(l0) / static_cast<float>(l1);
    rr = float_to_int_sat(static_cast<float>(rr) * x);
    gg = float_to_int_sat(static_cast<float>(gg) * x);
    bb = float_to_int_sat(static_cast<float>(bb) * x);
  }
  *out_r = rr;
  *out_g = gg;
  *out_b = bb;
}

void fix_hue_shift_preserve_luma(const fix_v3 rgb, revs shift, fix_v3 out) {
  fix_hue_shift_preserve_luma_ptrs(rgb[0], rgb[1], rgb[2], shift, &out[0], &out[1], &out[2]);
}

void fix_saturation_scale_ptrs(fix r, fix g, fix b, fix k, fix *out_r, fix *out_g, fix *out_b) {
  fix l = fix_luma(r, g, b);
  if (k == 0) {
    *out_r = *out_g = *out_b = l;
    return;
  }
  fix m = (l * (4096 - k)) >> 12;
  *out_r = m + ((r * k) >> 12);
  *out_g = m + ((g * k) >> 12);
  *out_b = m + ((b * k) >> 12);
}

void fix_saturation_scale(const fix_v3 rgb, fix k, fix_v3 out) {
  fix_saturation_scale_ptrs(rgb[0], rgb[1], rgb[2], k, &out[0], &out[1], &out[2]);
}

void old_fix_saturation_scale(const fix_v3 rgb, fix k, fix_v3 out) {
  fix hi = fix_max(fix_max(rgb[0], rgb[1]), rgb[2]);
  fix_v3 res = {rgb[0], rgb[1], rgb[2]};
  for (int i = 0; i < 3; i++)
    if (res[i] != hi) res[i] = fix_max(0, hi - (((hi - res[i]) * k) >> 12));
  out[0] = res[0];
  out[1] = res[1];
  out[2] = res[2];
}

// ---------------------------------------------------------------------------
// Colour, float.

void float_saturation_scale(const vector_3d *rgb, float k, vector_3d *out) {
  float l = static_cast<float>(static_cast<double>(rgb->x) * 0.3 + static_cast<double>(rgb->y) * 0.5 +
                               static_cast<double>(rgb->z) * 0.2);
  if (k == 0.0f) {
    out->x = out->y = out->z = l;
    return;
  }
  float m = static_cast<float>(static_cast<double>(l) * (1.0 - static_cast<double>(k)));
  vector_3d res = {rgb->x * k + m, rgb->y * k + m, rgb->z * k + m};
  *out = res;
}

// ---------------------------------------------------------------------------
// Lighting.

fix fix_light_flat(fix d, fix spec, fix e) {
  fix d0 = fix_max(d, 0);
  if (spec > 0 && d > 0) return d0 + ((spec * fix_expt(fix_max(2 * d0 - d, 0), e)) >> 12);
  return d0;
}

fix fix_light_1d(const fix_v3 n, fix diffuse, fix scale, const fix_v3 l, fix spec, fix e) {
  fix g = fix_max(fix_3d_vector_dot_product(n, l), 0);
  if (spec <= 0 || g == 0) return (scale * ((g * diffuse) >> 12)) >> 12;
  fix r = fix_max(((n[2] * g) >> 12) * 2 - l[2], 0);
  if (r > 4096) printf("reflect_z > 1  %g \n", r / 4096.0);
  return (scale * (((spec * fix_expt(r, e)) >> 12) + ((g * diffuse) >> 12))) >> 12;
}

void fix_light_3d(const fix_v3 n, const fix_v3 colour, const int32_t gains[3], const fix_v3 l, fix spec,
                  fix e, int16_t *out_r, int16_t *out_g, int16_t *out_b) {
  fix g = fix_max(fix_3d_vector_dot_product(n, l), 0);
  fix f = 0;
  if (spec > 0 && g != 0) f = (spec * fix_expt(fix_max(((n[2] * g) >> 12) * 2 - l[2], 0), e)) >> 12;
  int16_t *outs[3] = {out_r, out_g, out_b};
  for (int i = 0; i < 3; i++) *outs[i] = static_cast<int16_t>(((f + ((g * colour[i]) >> 12)) * gains[i]) >> 12);
}
