// Fixed-point vectors, colour and lighting: products, lengths and rotation of
// three- and four-element fix vectors, the colour-space helpers (HSV both
// ways, hue shift with and without keeping the luma, saturation scaling) and
// the lighting terms of embossing and shading.
//
// Shared rules (the fix rules of runtime/fixmath.h apply throughout):
// - Every product is (a * b) >> 12 in 32-bit wrapping arithmetic, and sums
//   add the already-shifted terms, unless a comment says the products are
//   summed before the shift.
// - fix_v3 holds x, y, z or r, g, b; fix_v4 holds r, g, b, a.
// - Luma of r, g, b: L = (g + ((r + b) >> 1) + ((r - b) >> 3)) >> 1, the
//   shifts arithmetic and in this order: (5r + 8g + 3b) / 16 up to truncation.
// - HSV (h, s, v) in fix: h the hue in revs, 0..4095 (0 red, 1365 green,
//   2730 blue); s the saturation (4096 full); v the value. A colour whose most
//   negative component outweighs its largest is converted negated: v is then
//   the colour's minimum (negative), and converting back gives a negated
//   colour again.
// - The _ptrs forms take and return channels separately so kernels can call
//   them per pixel on channel lines; the record forms take fix_v3. Outputs
//   may be the same records or variables as inputs.
// - All functions are pure and re-entrant except the two that print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/floatvec.h"
#include "runtime/types.h"

// ---------------------------------------------------------------------------
// Vectors.

// (x*x >> 12) + (y*y >> 12) + (z*z >> 12).
fix fix_3d_vector_mag_sq(const fix_v3 v);
// fix_sqrt(fix_3d_vector_mag_sq(v)).
fix fix_3d_vector_mag(const fix_v3 v);
// (ax*bx >> 12) + (ay*by >> 12) + (az*bz >> 12).
fix fix_3d_vector_dot_product(const fix_v3 a, const fix_v3 b);
// out = ((ay*bz >> 12) - (az*by >> 12), (az*bx >> 12) - (ax*bz >> 12),
//        (ax*by >> 12) - (ay*bx >> 12)).
void fix_3d_vector_cross_product(const fix_v3 a, const fix_v3 b, fix_v3 out);
// Each component c of v becomes (s * c) >> 12.
void scale_fix_3d_vector(fix_v3 v, fix s);
// d = fix_3d_vector_mag(v); d <= 0 gives (0, 0, 4096); else each component c
// becomes (c * 4096) / d, truncating.
void fix_normalize_3d_vector(fix_v3 v);

// The point (x, y, z) rotated about the axis (ax, ay, az) through the origin
// by angle (revs). The part along the axis is kept; the part across it comes
// out with length 1.0 (4096) whatever its length before. With the sums of
// unshifted products N = (ax*ax + ay*ay + az*az) >> 12 and A = fix_sqrt(N):
//   t = ((x*ax + y*ay + z*az) & ~0xFFF) / N; P = (a * t) >> 12; Q = p - P;
//   K = (Qx*Qx + Qy*Qy + Qz*Qz) >> 12; Ql = fix_sqrt(K);
//   Kc = (cos << 12) / Ql; Ks = ((((-sin) << 12) / Ql) << 12) / A;
//   x' = ((((az*Qy - ay*Qz) >> 12) * Ks) >> 12) + ((Qx*Kc) >> 12) + Px,
//   and y', z' alike with (ax*Qz - az*Qx) and (ay*Qx - ax*Qy).
// The point is returned unchanged when N or K is 0 (a zero axis, or a part
// across the axis that squares to less than 1/4096), and also when A or Ql is
// 0 because a sum of squares overflowed 32 bits (axis components of about
// 6.4 and more), where the divisions would have no divisor.
void fix_rotate_3d_vector_about_axis_ptrs(fix x, fix y, fix z, fix ax, fix ay, fix az, revs angle,
                                          fix *out_x, fix *out_y, fix *out_z);
// The same on records, differing only in: N = fix_3d_vector_mag_sq(axis) and
// the test is on A == 0; t = (fix_3d_vector_dot_product(p, axis) << 12) / N;
// K = fix_3d_vector_mag_sq(Q) and the test is on Ql == 0; each cross term
// shifts its two products before subtracting, ((Qy*az) >> 12) - ((Qz*ay) >> 12).
// When a test fails, out is a copy of p.
void fix_rotate_3d_vector_about_axis(const fix_v3 p, const fix_v3 axis, revs angle, fix_v3 out);

// Prints "%s <%.4g %.4g %.4g> \n" with the label and the components / 4096
// to standard output.
void print_fix_v3(const fix_v3 v, const char *label);

// All four components 0; returns v.
fix *clear_fix_v4(fix_v4 v);
// All four components c.
void set_fix_v4(fix_v4 v, fix c);
// dst = src.
void copy_fix_v4(fix_v4 dst, const fix_v4 src);
// out[i] = (a[i] * b[i]) >> 12 for i = 0..3.
void scale_fix_v4(fix_v4 out, const fix_v4 a, const fix_v4 b);

// ---------------------------------------------------------------------------
// Colour, fix.

// The luma L of the shared rules.
inline fix fix_luma(fix r, fix g, fix b) { return (g + ((r + b) >> 1) + ((r - b) >> 3)) >> 1; }

// RGB to HSV:
// 1. M = max(r, g, b), m = min(r, g, b); v = M.
// 2. M < -m: v = m, and the rest works on the negated colour (M' = -m,
//    m' = -M, r, g, b negated).
// 3. M == 0: s = 0, h = 0.
// 4. Else d = M - m, s = (d * 4096) / M; s == 0 gives h = 0.
// 5. Else the hue in sixths, 4096 a sixth: M == r: H = ((g - b) << 12) / d,
//    plus 24576 when negative; else M == g: ((b - r) << 12) / d + 8192; else
//    ((r - g) << 12) / d + 16384 (ties go to red, then green).
// 6. h = trunc((float)H * 0.1666667f).
void fix_rgb_to_hsv_ptrs(fix r, fix g, fix b, fix *h, fix *s, fix *v);
// The same; hsv receives h, s, v in that order.
void fix_rgb_to_hsv(const fix_v3 rgb, fix_v3 hsv);

// HSV to RGB:
// 1. s == 0 gives (v, v, v).
// 2. q = ((h - (s < 0 ? 2048 : 0)) & 0xFFF) * 6 (a negative s turns the hue
//    half a turn and counts by its magnitude); sector q >> 12, f = q & 0xFFF.
// 3. c = (v * |s|) >> 12; p = v - c; fall = v - ((f * c) >> 12);
//    rise = v - ((c * (4096 - f)) >> 12).
// 4. Sectors 0..5 give (v, rise, p), (fall, v, p), (p, v, rise),
//    (p, fall, v), (rise, p, v), (v, p, fall).
void fix_hsv_to_rgb_ptrs(fix h, fix s, fix v, fix *r, fix *g, fix *b);
void fix_hsv_to_rgb(const fix_v3 hsv, fix_v3 rgb);

// RGB to HSV (steps 1-5), the hue turned by shift (revs), back to RGB with
// v the value of the conversion. A grey or black colour (s == 0 or v == 0)
// gives (v, v, v); a colour converted negated comes back negative.
void fix_hue_shift_ptrs(fix r, fix g, fix b, revs shift, fix *out_r, fix *out_g, fix *out_b);
void fix_hue_shift(const fix_v3 rgb, revs shift, fix_v3 out);
// fix_hue_shift_ptrs over a line: pixel i takes (r[i], g[i], b[i]) and the
// shift shift[i * shift_step] (shift_step 0 for one shift for the whole line,
// 1 for a line of shifts) and writes out_r[i], out_g[i], out_b[i], bit for bit as
// fix_hue_shift_ptrs would. The output lines must not overlap the input
// lines. n <= 0 writes nothing.
void fix_hue_shift_line(const fix *r, const fix *g, const fix *b, const revs *shift, int shift_step,
                        fix *out_r, fix *out_g, fix *out_b, int n);

// Where the machine has AVX2 (level 1) or AVX-512 (level 2), the two line
// forms run blocks whose channels all lie in 0 .. 4095 on 16-bit lanes,
// otherwise portable code (level 0), with the same results.
// fix_hue_line_level() is the level they take; the _at forms run at a level
// up to it (a higher one falls back), so tests can hold each level the
// machine runs to the per-pixel routines.
int fix_hue_line_level();
void fix_hue_shift_line_at(int level, const fix *r, const fix *g, const fix *b, const revs *shift, int shift_step,
                           fix *out_r, fix *out_g, fix *out_b, int n);
void fix_hue_shift_preserve_luma_line_at(int level, const fix *r, const fix *g, const fix *b, const revs *shift,
                                         int shift_step, fix *out_r, fix *out_g, fix *out_b, int n);

// The hue shift (R, G, B), rescaled to the input's luma L0: with L1 the luma
// of (R, G, B), L1 == L0 or L1 <= 0 gives (R, G, B); otherwise
// x = (float)L0 / (float)L1 and each channel becomes trunc((float)C * x).
void fix_hue_shift_preserve_luma_ptrs(fix r, fix g, fix b, revs shift, fix *out_r, fix *out_g,
                                      fix *out_b);
void fix_hue_shift_preserve_luma(const fix_v3 rgb, revs shift, fix_v3 out);
// fix_hue_shift_preserve_luma_ptrs over a line, as fix_hue_shift_line.
void fix_hue_shift_preserve_luma_line(const fix *r, const fix *g, const fix *b, const revs *shift,
                                      int shift_step, fix *out_r, fix *out_g, fix *out_b, int n);

// The hue shift, or the one keeping the luma, of n 4-byte pixels of 8-bit
// samples (slot 0 alpha, then blue, green, red) from src into dst: each
// colour byte v goes in as the 12-bit code (v << 4) | (v >> 4) and comes out
// as its result clamped to 0 .. 4095 and shifted right by 4, the results of
// the per-pixel routines. The alpha byte is src's (alpha 0), dst's own (1)
// or 255 (2). dst may be src itself but must not overlap it otherwise. The
// _at form runs at a lane level up to fix_hue_line_level().
void fix_hue_shift_bytes(const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n, int alpha, bool keep_luma);
void fix_hue_shift_bytes_at(int level, const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n, int alpha,
                            bool keep_luma);

// Saturation around the luma L: k == 0 gives (L, L, L); otherwise with
// m = (L * (4096 - k)) >> 12 each channel c becomes m + ((c * k) >> 12).
// 4096 keeps the colour (up to rounding), more oversaturates, negative k
// inverts around the grey.
void fix_saturation_scale_ptrs(fix r, fix g, fix b, fix k, fix *out_r, fix *out_g, fix *out_b);
void fix_saturation_scale(const fix_v3 rgb, fix k, fix_v3 out);
// Saturation relative to the largest channel M: each channel c != M becomes
// max(0, M - (((M - c) * k) >> 12)); channels equal to M are copied.
void old_fix_saturation_scale(const fix_v3 rgb, fix k, fix_v3 out);

// ---------------------------------------------------------------------------
// Colour, float.

// On r, g, b floats: L = (float)(r*0.3 + g*0.5 + b*0.2) in double; k == 0
// gives (L, L, L); otherwise m = (float)(L * (1.0 - k)) in double and each
// channel c becomes c*k + m in single precision.
void float_saturation_scale(const vector_3d *rgb, float k, vector_3d *out);

// ---------------------------------------------------------------------------
// Lighting (n a surface normal, l the light vector).

// d0 = max(d, 0); spec > 0 and d > 0 give
// d0 + ((spec * fix_expt(max(2*d0 - d, 0), e)) >> 12); else d0.
fix fix_light_flat(fix d, fix spec, fix e);
// g = max(n.l, 0). spec <= 0 or g == 0: (scale * ((g * diffuse) >> 12)) >> 12.
// Else r = max(((n.z * g) >> 12) * 2 - l.z, 0) (a value above 4096 prints
// "reflect_z > 1  %g \n" with r / 4096 to standard output and is kept), and
// the result is (scale * (((spec * fix_expt(r, e)) >> 12) + ((g * diffuse) >> 12))) >> 12.
fix fix_light_1d(const fix_v3 n, fix diffuse, fix scale, const fix_v3 l, fix spec, fix e);
// g = max(n.l, 0); f = 0, or when spec > 0 and g != 0,
// f = (spec * fix_expt(max(((n.z * g) >> 12) * 2 - l.z, 0), e)) >> 12.
// Channel i: ((f + ((g * colour[i]) >> 12)) * gains[i]) >> 12, keeping its
// low 16 bits (no saturation).
void fix_light_3d(const fix_v3 n, const fix_v3 colour, const int32_t gains[3], const fix_v3 l, fix spec,
                  fix e, int16_t *out_r, int16_t *out_g, int16_t *out_b);
