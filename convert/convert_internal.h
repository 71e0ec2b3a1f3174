// What the converter files share and nothing outside needs: the host pixel
// layout, the sample rules from host samples to fix, the constant-channel
// table, and the pixel loops that the line path (lines of int32 fix) and the
// image path (planes of int16 fix) both instantiate.
//
// Host pixel layout. Every host pixel holds four slots of one width, in
// memory order A (alpha), B (blue), G (green), R (red):
//
//   types                          slot      sample                    pixel
//   a8 rgb8 rgba8 l8 la8           1 byte    unsigned 0..255           4 bytes
//   a16 rgb16 rgba16 l16 la16      2 bytes   unsigned 0..65535, native 8 bytes
//   af rgbf rgbaf lf laf           4 bytes   float, 1.0 = full         16 bytes
//
// Luminance is slot G. A type's channels occupy their slots; the other slots
// are present but never read.
//
// Sample rules (host sample -> fix, 4096 = 1.0):
//   8-bit v               (v << 4) | (v >> 4)      0 -> 0, 128 -> 2056, 255 -> 4095
//   16-bit v              v >> 4                   65535 -> 4095
//   float v, line         trunc(v * 4096f)         NaN, inf or out of int32 -> INT32_MIN
//   float v, plane        trunc(v * 4096f) saturated to [-32768, 32767]; NaN -> 0
// With the input look-up table, colour and luminance samples (never alpha
// samples) are mapped instead:
//   8-bit v               input_lut_256[v]
//   16-bit v              input_lut_4096[v >> 4]
//   float v               input_lut_4096[lut_index(v)]
// A channel the host supplies as a constant takes one value per call from the
// raster's constant colour by the float rule of its target, or with the table
// input_lut_4096[lut_index(c)] -- alpha constants included. Luminance
// constants come from the constant colour's blue.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/convert.h"
#include "convert/simd8.h"
#include "evaluator/raster.h"
#include "runtime/clones.h"
#include "runtime/fixmath.h"
#include "runtime/luts.h"

#ifndef VZ_CONVERT_HIDDEN
#define VZ_CONVERT_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace convert_detail {

// --- Sample rules --------------------------------------------------------

// The input-table index of a float: 0 below 0 and for NaN, else
// trunc(v * 4096f) limited to 4095 (so 1.0 and above, and +inf, give 4095).
inline int32_t lut_index(float v) {
  float p = v * 4096.0f;
  if (!(p > 0.0f)) return 0;
  if (p >= 4095.0f) return 4095;
  return static_cast<int32_t>(p);
}

// True while both input tables exist; a caller's LUT flag is honoured only
// then, so a stale flag can never index a missing table.
inline bool input_lut_ready() { return input_lut_256 != nullptr && input_lut_4096 != nullptr; }

// Where converted values go: int32 lines for the evaluator's pixel loop.
struct LineTarget {
  typedef int32_t sample;
  // trunc(v * 4096f) saturated to the int32 range (+inf and 2^19 and above
  // give INT32_MAX, -inf and below -2^19 INT32_MIN); NaN gives 0.
  static int32_t from_float(float v) {
    float p = v * 4096.0f;
    if (p != p) return 0;
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(p);
  }
  static int32_t store(int32_t v) { return v; }
};

// int16 planes of a short image. Values that do not fit saturate, so a
// highlight of 8.0 or more stays bright instead of wrapping negative.
struct PlaneTarget {
  typedef int16_t sample;
  // trunc(v * 4096f) saturated to [-32768, 32767]; NaN gives 0.
  static int32_t from_float(float v) {
    float p = v * 4096.0f;
    // Each comparison is written so that a NaN takes the bound: the clamps
    // compile to min and max, the conversion sees only values in range, and
    // the NaN is mapped to 0 at the end without a branch.
    float q = p < 32767.0f ? p : 32767.0f;
    q = q > -32768.0f ? q : -32768.0f;
    int32_t i = static_cast<int32_t>(q);
    return p == p ? i : 0;
  }
  static int16_t store(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
  }
};

// One slot of the pixel at p: slot 0 A, 1 B, 2 G, 3 R. Read through memcpy
// so a host buffer of any alignment is read without undefined behaviour.
template <class T>
inline T load_slot(const uint8_t *p, int slot) {
  T v;
  memcpy(&v, p + slot * sizeof(T), sizeof(T));
  return v;
}

// An 8-bit sample held in a 32-bit value (0..255), so that the rule below
// is computed on whole words and never narrowed to bytes and widened again.
struct byte_sample {
  uint32_t v;
};

// An alpha sample (never mapped through a table).
template <class Target>
inline int32_t alpha_sample(byte_sample s) { return static_cast<int32_t>((s.v << 4) | (s.v >> 4)); }
template <class Target>
inline int32_t alpha_sample(uint8_t v) { return alpha_sample<Target>(byte_sample{v}); }
template <class Target>
inline int32_t alpha_sample(uint16_t v) { return v >> 4; }
template <class Target>
inline int32_t alpha_sample(float v) { return Target::from_float(v); }

// A colour or luminance sample, plain or through the input tables.
template <class Target, bool LUT>
inline int32_t colour_sample(byte_sample s) {
  if constexpr (LUT) return input_lut_256[s.v];
  else return alpha_sample<Target>(s);
}
template <class Target, bool LUT>
inline int32_t colour_sample(uint8_t v) { return colour_sample<Target, LUT>(byte_sample{v}); }
template <class Target, bool LUT>
inline int32_t colour_sample(uint16_t v) {
  if constexpr (LUT) return input_lut_4096[v >> 4];
  else return v >> 4;
}
template <class Target, bool LUT>
inline int32_t colour_sample(float v) {
  if constexpr (LUT) return input_lut_4096[lut_index(v)];
  else return Target::from_float(v);
}

// A constant channel c of the raster's constant colour.
template <class Target, bool LUT>
inline int32_t constant_value(float c) {
  if constexpr (LUT) return input_lut_4096[lut_index(c)];
  else return Target::from_float(c);
}

// The constants of one call, worked out once before the pixel loop.
struct pixel_consts {
  int32_t r, g, b, a;  // red, green, blue, alpha
  int32_t l;           // luminance: from the constant colour's blue
};

template <class Target, bool LUT>
inline pixel_consts make_consts(const Q_RasterInfo *rinfo) {
  pixel_consts k;
  k.r = constant_value<Target, LUT>(rinfo->const_r);
  k.g = constant_value<Target, LUT>(rinfo->const_g);
  k.b = constant_value<Target, LUT>(rinfo->const_b);
  k.a = constant_value<Target, LUT>(rinfo->const_a);
  k.l = k.b;
  return k;
}

// --- What each output element receives -----------------------------------

// Source families of the 15 converted pixel types.
enum family : int8_t { FAM_NONE = -1, FAM_A, FAM_L, FAM_LA, FAM_RGB, FAM_RGBA };

// Sample encodings.
enum encoding : int8_t { ENC_8, ENC_16, ENC_F };

// The family and encoding of a pixel type; FAM_NONE for "   ?", bgr8,
// bgra8, bgra16, argb16, rgba16z and values outside 0..20.
struct ptype_class {
  family fam;
  encoding enc;
};
inline ptype_class classify_ptype(int32_t ptype) {
  switch (ptype) {
    case PTYPE_A8: return {FAM_A, ENC_8};
    case PTYPE_A16: return {FAM_A, ENC_16};
    case PTYPE_AF: return {FAM_A, ENC_F};
    case PTYPE_L8: return {FAM_L, ENC_8};
    case PTYPE_L16: return {FAM_L, ENC_16};
    case PTYPE_LF: return {FAM_L, ENC_F};
    case PTYPE_LA8: return {FAM_LA, ENC_8};
    case PTYPE_LA16: return {FAM_LA, ENC_16};
    case PTYPE_LAF: return {FAM_LA, ENC_F};
    case PTYPE_RGB8: return {FAM_RGB, ENC_8};
    case PTYPE_RGB16: return {FAM_RGB, ENC_16};
    case PTYPE_RGBF: return {FAM_RGB, ENC_F};
    case PTYPE_RGBA8: return {FAM_RGBA, ENC_8};
    case PTYPE_RGBA16: return {FAM_RGBA, ENC_16};
    case PTYPE_RGBAF: return {FAM_RGBA, ENC_F};
    default: return {FAM_NONE, ENC_8};
  }
}

// The element counts each family converts to (same for lines and planes):
//
//   family   1      2      3        4
//   a        A      -      A A A    A A A A
//   l        L      -      L L L    -
//   la       L      L A    L L L    L L L A
//   rgb      -      -      R G B    -
//   rgba     -      -      R G B    R G B A
//
// An alpha-only source is replicated into every element and still counts as
// alpha (never mapped); luminance is replicated into red, green and blue;
// alpha is dropped for one or three elements.
constexpr bool family_converts(family f, int n) {
  switch (f) {
    case FAM_A: return n == 1 || n == 3 || n == 4;
    case FAM_L: return n == 1 || n == 3;
    case FAM_LA: return n >= 1 && n <= 4;
    case FAM_RGB: return n == 3;
    case FAM_RGBA: return n == 3 || n == 4;
    default: return false;
  }
}

// The constant cases: which channels come from the constant colour, by the
// exact value of constbg (whole values, not bits). Any other value reads
// every channel from the pixels.
//
//   family, n       constbg: colour / luminance const   constbg: alpha const
//   a, 1 3 4        -                                   1
//   l, 1 3          2                                   -
//   la, 1 3         2                                   -
//   la, 2 4         2 or 3                              1 or 3
//   rgb, 3          4                                   -
//   rgba, 3         4                                   -
//   rgba, 4         4 or 5                              1 or 5
inline bool colour_constant(family f, int n, int32_t constbg) {
  switch (f) {
    case FAM_L: return constbg == 2;
    case FAM_LA: return (n == 2 || n == 4) ? (constbg == 2 || constbg == 3) : constbg == 2;
    case FAM_RGB: return constbg == 4;
    case FAM_RGBA: return n == 4 ? (constbg == 4 || constbg == 5) : constbg == 4;
    default: return false;
  }
}
inline bool alpha_constant(family f, int n, int32_t constbg) {
  switch (f) {
    case FAM_A: return constbg == 1;
    case FAM_LA: return (n == 2 || n == 4) && (constbg == 1 || constbg == 3);
    case FAM_RGBA: return n == 4 && (constbg == 1 || constbg == 5);
    default: return false;
  }
}

// --- The pixel loops -------------------------------------------------------

// How a pixel loop reads the slots of one pixel: straight from host memory
// (any slot type), or, for 8-bit pixels, from the whole pixel loaded once as
// one 32-bit word. Both give the same sample for every slot; the word form
// lets the compiler run the loop as shifts and masks on vectors of pixels.
template <class T>
struct memory_slots {
  const uint8_t *p;
  T operator[](int slot) const { return load_slot<T>(p, slot); }
};
struct word_slots {
  uint32_t w;  // the four bytes of the pixel, in native byte order
  byte_sample operator[](int slot) const {
    const int shift = std::endian::native == std::endian::little ? 8 * slot : 24 - 8 * slot;
    return {(w >> shift) & 0xffu};
  }
};

// The values of one pixel for its N elements, in element order; px[k] is
// slot k of the pixel.
template <class Target, class T, bool LUT, family F, int N, bool KC, bool KA, class Slots>
inline void pixel_values(const Slots &px, const int32_t kv[4], int32_t v[4]) {
  // Element roles: the a family is alpha in every element; la and rgba have
  // alpha in element 1 (of two) or 3 (of four); the rest is colour, and
  // luminance fills every colour element.
  constexpr bool all_alpha = F == FAM_A;
  constexpr int alpha_elem = F == FAM_A ? -1 : ((F == FAM_LA && N == 2) ? 1 : (N == 4 ? 3 : -1));
  constexpr int ncolour = alpha_elem >= 0 ? N - 1 : N;
  constexpr bool rgb = F == FAM_RGB || F == FAM_RGBA;
  if constexpr (all_alpha) {
    int32_t a = KA ? kv[3] : alpha_sample<Target>(px[0]);
    for (int e = 0; e < N; e++) v[e] = a;
    return;
  }
  if constexpr (alpha_elem >= 0) v[alpha_elem] = KA ? kv[3] : alpha_sample<Target>(px[0]);
  if constexpr (KC) {
    for (int e = 0; e < ncolour; e++) v[e] = kv[ncolour == 1 ? 2 : e];  // luminance: the blue slot
  } else if constexpr (rgb) {
    v[0] = colour_sample<Target, LUT>(px[3]);
    v[1] = colour_sample<Target, LUT>(px[2]);
    v[2] = colour_sample<Target, LUT>(px[1]);
  } else {
    int32_t l = colour_sample<Target, LUT>(px[2]);
    for (int e = 0; e < ncolour; e++) v[e] = l;
  }
}

template <class Target, class T, bool LUT, family F, int N, bool KC, bool KA>
void convert_pixels_into(const uint8_t *__restrict p, typename Target::sample *__restrict o0,
                         typename Target::sample *__restrict o1,
                         typename Target::sample *__restrict o2,
                         typename Target::sample *__restrict o3, ptrdiff_t m, const int32_t kv[4]);

// The slot that element e of a pixel reads (0 A, 1 B, 2 G, 3 R), or -1 when
// it takes a constant; and that constant. The same choices as pixel_values.
template <family F, int N, bool KC, bool KA>
constexpr int element_slot(int e) {
  constexpr int alpha_elem = F == FAM_A ? -1 : ((F == FAM_LA && N == 2) ? 1 : (N == 4 ? 3 : -1));
  if (F == FAM_A || e == alpha_elem) return KA ? -1 : 0;
  if (KC) return -1;
  return F == FAM_RGB || F == FAM_RGBA ? 3 - e : 2;
}
template <family F, int N>
inline int32_t element_constant(int e, const int32_t kv[4]) {
  constexpr int alpha_elem = F == FAM_A ? -1 : ((F == FAM_LA && N == 2) ? 1 : (N == 4 ? 3 : -1));
  constexpr int ncolour = alpha_elem >= 0 ? N - 1 : N;
  if (F == FAM_A || e == alpha_elem) return kv[3];
  return kv[ncolour == 1 ? 2 : e];
}

// The leading pixels of an 8-bit run into int32 lines by the vector loops
// of simd8.h (the elements that read a slot) and constant fills (the
// others); returns how many pixels are done.
template <family F, int N, bool KC, bool KA>
inline ptrdiff_t lines_by_vectors(const uint8_t *p, int32_t *const (&o)[4], ptrdiff_t m, const int32_t kv[4]) {
  int32_t *read[4] = {};
  int8_t slots[4] = {};
  int n = 0;
  for (int e = 0; e < N; e++) {
    const int slot = element_slot<F, N, KC, KA>(e);
    if (slot < 0) continue;
    read[n] = o[e];
    slots[n++] = static_cast<int8_t>(slot);
  }
  if (n == 0) return 0;
  const ptrdiff_t done = convert_simd::bytes_to_lines(p, read, slots, n, m);
  for (int e = 0; e < N; e++)
    if (element_slot<F, N, KC, KA>(e) < 0) {
      const int32_t c = element_constant<F, N>(e, kv);
      for (ptrdiff_t i = 0; i < done; i++) o[e][i] = c;
    }
  return done;
}

// The loop of 8-bit pixels without the input tables: the same loop over
// pixels read as whole words, all integer, so built for AVX2 and the
// baseline alike.
template <class Target, family F, int N, bool KC, bool KA>
VZ_CLONES void convert_8bit_into(
    const uint8_t *__restrict p, typename Target::sample *__restrict o0, typename Target::sample *__restrict o1,
    typename Target::sample *__restrict o2, typename Target::sample *__restrict o3, ptrdiff_t m,
    const int32_t kv[4]) {
  const int32_t k[4] = {kv[0], kv[1], kv[2], kv[3]};
  // Lines take whole vectors of pixels by the shuffle loops first.
  ptrdiff_t start = 0;
  if constexpr (std::is_same_v<Target, LineTarget>) {
    int32_t *const o[4] = {o0, o1, o2, o3};
    start = lines_by_vectors<F, N, KC, KA>(p, o, m, k);
  }
  // In blocks of 64 pixels (four cache lines), each asking for the cache
  // lines 1 KiB ahead: one core's stream of host rows waits on memory
  // otherwise. A prefetch changes no result, and a prefetch past the row's
  // end reads nothing.
  constexpr ptrdiff_t BLOCK = 64, AHEAD = 1024;
  for (ptrdiff_t from = start; from < m; from += BLOCK) {
    const ptrdiff_t to = m - from < BLOCK ? m : from + BLOCK;
    for (ptrdiff_t b = 0; b < BLOCK * 4; b += 64) __builtin_prefetch(p + from * 4 + AHEAD + b);
    for (ptrdiff_t i = from; i < to; i++) {
      uint32_t w;
      memcpy(&w, p + i * 4, sizeof w);
      int32_t v[4];
      pixel_values<Target, uint8_t, false, F, N, KC, KA>(word_slots{w}, k, v);
      o0[i] = Target::store(v[0]);
      if constexpr (N > 1) o1[i] = Target::store(v[1]);
      if constexpr (N > 2) o2[i] = Target::store(v[2]);
      if constexpr (N > 3) o3[i] = Target::store(v[3]);
    }
  }
}

// The loop proper. Separate restrict-qualified outputs let the compiler
// keep the source and the lines apart; outputs from N on are null.
template <class Target, class T, bool LUT, family F, int N, bool KC, bool KA>
void convert_pixels_into(const uint8_t *__restrict p, typename Target::sample *__restrict o0,
                         typename Target::sample *__restrict o1,
                         typename Target::sample *__restrict o2,
                         typename Target::sample *__restrict o3, ptrdiff_t m, const int32_t kv[4]) {
  if constexpr (std::is_same_v<T, uint8_t> && !LUT) {
    return convert_8bit_into<Target, F, N, KC, KA>(p, o0, o1, o2, o3, m, kv);
  }
  constexpr ptrdiff_t bpp = 4 * sizeof(T);
  const int32_t k[4] = {kv[0], kv[1], kv[2], kv[3]};
  for (ptrdiff_t i = 0; i < m; i++) {
    int32_t v[4];
    if constexpr (sizeof(T) == 1) {
      uint32_t w;
      memcpy(&w, p + i * bpp, sizeof w);
      pixel_values<Target, T, LUT, F, N, KC, KA>(word_slots{w}, k, v);
    } else {
      pixel_values<Target, T, LUT, F, N, KC, KA>(memory_slots<T>{p + i * bpp}, k, v);
    }
    o0[i] = Target::store(v[0]);
    if constexpr (N > 1) o1[i] = Target::store(v[1]);
    if constexpr (N > 2) o2[i] = Target::store(v[2]);
    if constexpr (N > 3) o3[i] = Target::store(v[3]);
  }
}

// Converts m pixels from p (consecutive, 4 slots of T each) into element
// first .. first + m - 1 of out[0 .. N-1]. KC: colour or luminance from the
// constants; KA: alpha from the constants. Every choice is made at compile
// time, so the loop tests nothing per pixel.
template <class Target, class T, bool LUT, family F, int N, bool KC, bool KA>
void convert_pixels(const uint8_t *p, typename Target::sample *const *out, ptrdiff_t first,
                    ptrdiff_t m, const pixel_consts &k) {
  static_assert(family_converts(F, N), "no conversion for this family and count");
  constexpr bool rgb = F == FAM_RGB || F == FAM_RGBA;
  // Constants by slot: red, green, blue (the luminance constant in all three
  // for l and la), alpha.
  const int32_t kv[4] = {rgb ? k.r : k.l, rgb ? k.g : k.l, rgb ? k.b : k.l, k.a};
  typename Target::sample *o[4] = {};
  for (int i = 0; i < N; i++) o[i] = out[i] + first;
  convert_pixels_into<Target, T, LUT, F, N, KC, KA>(p, o[0], o[1], o[2], o[3], m, kv);
}

// Chooses the loop for the call's constant case (once per call) and runs it.
template <class Target, class T, bool LUT, family F, int N>
void convert_run(int32_t constbg, const uint8_t *p, typename Target::sample *const *out,
                 ptrdiff_t first, ptrdiff_t m, const pixel_consts &k) {
  bool kc = colour_constant(F, N, constbg);
  bool ka = alpha_constant(F, N, constbg);
  if (kc && ka) convert_pixels<Target, T, LUT, F, N, true, true>(p, out, first, m, k);
  else if (kc) convert_pixels<Target, T, LUT, F, N, true, false>(p, out, first, m, k);
  else if (ka) convert_pixels<Target, T, LUT, F, N, false, true>(p, out, first, m, k);
  else convert_pixels<Target, T, LUT, F, N, false, false>(p, out, first, m, k);
}

// --- Image path --------------------------------------------------------------

// The sample type of an encoding.
template <encoding E> struct encoding_sample;
template <> struct encoding_sample<ENC_8> { typedef uint8_t type; };
template <> struct encoding_sample<ENC_16> { typedef uint16_t type; };
template <> struct encoding_sample<ENC_F> { typedef float type; };

// One source converter: converts pixel count - phase pixels (nothing when
// that is not above 0) from source + offset into element first + i of each of
// its N planes. The step and step flag are part of the calling convention
// and carry nothing. Constants are worked out once per call.
template <encoding E, bool LUT, family F, int N>
void plane_converter(const uint8_t *source, int16_t **planes, int32_t n, ptrdiff_t offset,
                     ptrdiff_t first, int32_t step, int32_t phase, int32_t step_flag,
                     Q_RasterInfo *rinfo) {
  (void)step;
  (void)step_flag;
  ptrdiff_t m = static_cast<ptrdiff_t>(n) - phase;
  if (m <= 0) return;
  pixel_consts k = make_consts<PlaneTarget, LUT>(rinfo);
  convert_run<PlaneTarget, typename encoding_sample<E>::type, LUT, F, N>(
      rinfo->constbg, source + offset, planes, first, m, k);
}

// A plain and an input-table member of one (pixel type, plane count).
struct source_converter_pair {
  source_converter plain;
  source_converter lut;
};

#define VZ_CONVERTER_PAIR(E, F, N) \
  { &convert_detail::plane_converter<E, false, F, N>, &convert_detail::plane_converter<E, true, F, N> }

}  // namespace convert_detail

// The 3- and 4-plane members for a pixel type (null members when there are
// none); count must be 3 or 4.
VZ_CONVERT_HIDDEN convert_detail::source_converter_pair three_four_plane_converters(int32_t ptype,
                                                                                   int32_t count);

// --- The parameter block of the image launcher and the fills ---------------

// Written by the calling thread before a fork_processes run of the image
// worker or of a fill, and only read while the workers run. The engine runs
// one such job at a time, from the main thread.
struct convert_job_block {
  int32_t index;          // fills: first sample to fill
  Q_RasterInfo *raster;   // conversion: source raster descriptor
  int16_t **planes;       // conversion: target planes
  void *buffer;           // conversion: native buffer; plane fill: the plane
  int32_t count;          // conversion: plane count; fills: samples to fill
  int32_t lut;            // conversion: use the input tables
  int32_t value;          // plane fill: the 16-bit value
  float *float_buffer;    // float fill: the buffer
  float float_value;      // float fill: the value
};
VZ_CONVERT_HIDDEN extern convert_job_block convert_job;

// The render's sample step and phase. The render geometry always has step 1
// and phase 0, and the row formulas of the image path carry both.
inline int32_t render_sample_step() { return 1; }
inline int32_t render_sample_phase() { return 0; }

// Fills count samples of plane from index start with value: by the parallel
// byte fill when both bytes of the value are equal, on the workers from 1024
// samples on, else in a plain loop.
VZ_CONVERT_HIDDEN void fill_plane_samples(int16_t *plane, ptrdiff_t start, ptrdiff_t count,
                                          int16_t value);

// A float constant as a plane sample: rounded half away from zero, saturated
// to [-32768, 32767], NaN giving 0.
inline int16_t plane_fill_value(float c) {
  float p = c * 4096.0f;
  if (p != p) return 0;
  if (p >= 32767.0f) return 32767;
  if (p <= -32768.0f) return -32768;
  return static_cast<int16_t>(float_to_fix_round(c));
}

// ===========================================================================
// Back to the host (scanlines and whole images): host pixel slots, the six
// sample encodings and the one slot table that both paths follow.

namespace fth {

// Slots of a host pixel in memory order; slot k starts k * slot width bytes in.
enum host_slot : int { SLOT_A = 0, SLOT_B = 1, SLOT_G = 2, SLOT_R = 3 };

// Stores one slot value; memcpy, so host buffers need no particular alignment.
template <typename Slot>
inline void store_slot(uint8_t *pixel, int slot, Slot value) {
  memcpy(pixel + slot * sizeof(Slot), &value, sizeof(Slot));
}
template <typename Slot>
inline Slot load_slot(const uint8_t *pixel, int slot) {
  Slot value;
  memcpy(&value, pixel + slot * sizeof(Slot), sizeof(Slot));
  return value;
}

// c: a fix value limited to the 12-bit code range 0..4095 (signed compare).
inline int32_t code12(int32_t v) { return v < 0 ? 0 : v > 4095 ? 4095 : v; }
// A 12-bit code spread over 16 bits: 0 -> 0, 2048 -> 32776, 4095 -> 65535.
inline uint16_t spread16(int32_t c) { return static_cast<uint16_t>((c << 4) | (c >> 8)); }
constexpr float INV_4096 = 1.0f / 4096.0f;  // 0.000244140625

// The plain encodings (used for alpha always, for colour without the LUT).
template <typename Slot>
struct plain_enc;
template <>
struct plain_enc<uint8_t> {
  static constexpr uint8_t opaque = 255;
  static uint8_t encode(int32_t v) { return static_cast<uint8_t>(code12(v) >> 4); }  // c >> 4
};
template <>
struct plain_enc<uint16_t> {
  static constexpr uint16_t opaque = 65535;
  static uint16_t encode(int32_t v) { return spread16(code12(v)); }  // (c << 4) | (c >> 8)
};
template <>
struct plain_enc<float> {
  static constexpr float opaque = 1.0f;
  static float encode(int32_t v) { return static_cast<float>(v) * INV_4096; }  // no clamp
};

// The output-LUT encodings of colour and luminance.
template <typename Slot>
struct lut_enc;
template <>
struct lut_enc<uint8_t> {
  static uint8_t encode(int32_t v) { return output_lut_8bit[code12(v)]; }
};
template <>
struct lut_enc<uint16_t> {
  static uint16_t encode(int32_t v) { return spread16(output_lut_4096[code12(v)]); }
};
template <>
struct lut_enc<float> {
  static float encode(int32_t v) { return static_cast<float>(output_lut_4096[code12(v)]) * INV_4096; }
};

// True while both output tables exist; a caller's output-LUT flag is
// honoured only then, so a stale flag never indexes a missing table.
inline bool output_lut_ready() { return output_lut_8bit != nullptr && output_lut_4096 != nullptr; }

template <typename Slot, bool Lut>
using colour_enc = std::conditional_t<Lut, lut_enc<Slot>, plain_enc<Slot>>;

// Slot widths of the written types.
enum host_depth : int8_t { DEPTH_8, DEPTH_16, DEPTH_F };
template <host_depth D>
using depth_slot_t =
    std::conditional_t<D == DEPTH_8, uint8_t, std::conditional_t<D == DEPTH_16, uint16_t, float>>;

// Channel families of the written types.
enum host_family : int8_t { FAM_A, FAM_L, FAM_LA, FAM_RGB, FAM_RGBA };

// The 15 written ptypes. msg_name is the spelling of the alpha-mode and
// alpha-copy messages (float types with a capital F).
struct host_type {
  int32_t ptype;
  host_depth depth;
  host_family family;
  const char *msg_name;
};
//   ptype          depth     family    message name
inline constexpr host_type HOST_TYPES[] = {
    {PTYPE_A8, DEPTH_8, FAM_A, "a8"},          {PTYPE_A16, DEPTH_16, FAM_A, "a16"},
    {PTYPE_AF, DEPTH_F, FAM_A, "aF"},          {PTYPE_L8, DEPTH_8, FAM_L, "l8"},
    {PTYPE_L16, DEPTH_16, FAM_L, "l16"},       {PTYPE_LF, DEPTH_F, FAM_L, "lF"},
    {PTYPE_LA8, DEPTH_8, FAM_LA, "la8"},       {PTYPE_LA16, DEPTH_16, FAM_LA, "la16"},
    {PTYPE_LAF, DEPTH_F, FAM_LA, "laF"},       {PTYPE_RGB8, DEPTH_8, FAM_RGB, "rgb8"},
    {PTYPE_RGB16, DEPTH_16, FAM_RGB, "rgb16"}, {PTYPE_RGBF, DEPTH_F, FAM_RGB, "rgbF"},
    {PTYPE_RGBA8, DEPTH_8, FAM_RGBA, "rgba8"}, {PTYPE_RGBA16, DEPTH_16, FAM_RGBA, "rgba16"},
    {PTYPE_RGBAF, DEPTH_F, FAM_RGBA, "rgbaF"},
};
inline constexpr int N_HOST_TYPES = sizeof HOST_TYPES / sizeof HOST_TYPES[0];

// Index into HOST_TYPES of a ptype; -1 for a type that is never written.
constexpr int host_type_index(int32_t ptype) {
  for (int i = 0; i < N_HOST_TYPES; i++)
    if (HOST_TYPES[i].ptype == ptype) return i;
  return -1;
}

// What feeds one slot: element (line or plane) 0..3, the opaque value, or
// nothing (the slot keeps its content).
enum slot_feed : int8_t { E0 = 0, E1 = 1, E2 = 2, E3 = 3, OPAQUE = 4, KEEP = 5 };

// Alpha modes a conversion accepts.
enum alpha_modes : int8_t {
  MODES_IGNORED,  // the mode is never examined
  MODE_1_ONLY,    // anything but 1 is reported and nothing written
  MODES_1_2_3,    // 1: slot A as in the table; 2: KEEP; 3: OPAQUE; others reported
};

// What one host pixel receives from the elements of one pixel, by element
// count and channel family; the same for scanlines and whole images. Colour
// slots take the colour encoding (LUT or plain), slot A the plain one.
struct slot_map {
  int elnum;
  host_family family;
  slot_feed a, b, g, r;  // a: slot A under mode 1
  alpha_modes modes;
};
//  elnum family     A       B     G     R     alpha modes
inline constexpr slot_map SLOT_MAPS[] = {
    {1, FAM_A,    E0,     KEEP, KEEP, KEEP, MODES_IGNORED},
    {1, FAM_L,    KEEP,   KEEP, E0,   KEEP, MODES_IGNORED},
    {1, FAM_LA,   E0,     KEEP, E0,   KEEP, MODES_1_2_3},
    {1, FAM_RGB,  KEEP,   E0,   E0,   E0,   MODES_IGNORED},
    {1, FAM_RGBA, E0,     E0,   E0,   E0,   MODES_1_2_3},
    {2, FAM_A,    E1,     KEEP, KEEP, KEEP, MODE_1_ONLY},
    {2, FAM_L,    KEEP,   KEEP, E0,   KEEP, MODE_1_ONLY},
    {2, FAM_LA,   E1,     KEEP, E0,   KEEP, MODE_1_ONLY},
    {2, FAM_RGB,  KEEP,   E0,   E0,   E0,   MODE_1_ONLY},
    {2, FAM_RGBA, E1,     E0,   E0,   E0,   MODE_1_ONLY},
    {3, FAM_A,    E0,     KEEP, KEEP, KEEP, MODES_IGNORED},  // red
    {3, FAM_L,    KEEP,   KEEP, E1,   KEEP, MODES_IGNORED},  // green alone
    {3, FAM_LA,   OPAQUE, KEEP, E1,   KEEP, MODES_1_2_3},
    {3, FAM_RGB,  KEEP,   E2,   E1,   E0,   MODES_IGNORED},
    {3, FAM_RGBA, OPAQUE, E2,   E1,   E0,   MODES_1_2_3},
    {4, FAM_A,    E3,     KEEP, KEEP, KEEP, MODE_1_ONLY},
    {4, FAM_L,    KEEP,   KEEP, E1,   KEEP, MODE_1_ONLY},    // green alone
    {4, FAM_LA,   E3,     KEEP, E1,   KEEP, MODE_1_ONLY},
    {4, FAM_RGB,  KEEP,   E2,   E1,   E0,   MODE_1_ONLY},
    {4, FAM_RGBA, E3,     E2,   E1,   E0,   MODE_1_ONLY},
};

constexpr slot_map slot_map_for(int elnum, host_family family) {
  for (const slot_map &m : SLOT_MAPS)
    if (m.elnum == elnum && m.family == family) return m;
  return {0, family, KEEP, KEEP, KEEP, KEEP, MODES_IGNORED};
}

// True when feed k (an element) supplies one of the four slots.
template <slot_feed A, slot_feed B, slot_feed G, slot_feed R>
constexpr bool feeds_element(int k) {
  return A == k || B == k || G == k || R == k;
}

// The element pointers that a pixel loop reads, copied out of the caller's
// array before the loop (so that stores into host bytes cannot make the
// compiler reload them); elements that feed no slot are never read, since
// the caller's array may hold fewer than four.
template <slot_feed A, slot_feed B, slot_feed G, slot_feed R, typename Sample>
inline void gather_elements(const Sample *const *src, const Sample *(&elements)[4]) {
  for (int k = 0; k < 4; k++)
    elements[k] = feeds_element<A, B, G, R>(k) ? src[k] : nullptr;
}

// Writes one pixel: slot A from feed A with the plain encoding (or opaque),
// slots B, G, R from their feeds with the colour encoding. Each element that
// feeds a colour slot is encoded once. src[k][i] is element k of this pixel.
template <typename Slot, bool Lut, slot_feed A, slot_feed B, slot_feed G, slot_feed R,
          typename Sample>
inline void put_pixel(uint8_t *pixel, const Sample *const (&src)[4], ptrdiff_t i) {
  using enc = colour_enc<Slot, Lut>;
  Slot colour[4] = {};
  auto encode_if_used = [&](auto k) {
    constexpr int e = decltype(k)::value;
    if constexpr (B == e || G == e || R == e) colour[e] = enc::encode(src[e][i]);
  };
  encode_if_used(std::integral_constant<int, 0>{});
  encode_if_used(std::integral_constant<int, 1>{});
  encode_if_used(std::integral_constant<int, 2>{});
  encode_if_used(std::integral_constant<int, 3>{});
  if constexpr (A != KEEP && B != KEEP && G != KEEP && R != KEEP) {
    // Every slot written: one store of the whole pixel.
    Slot whole[4];
    if constexpr (A == OPAQUE)
      whole[SLOT_A] = plain_enc<Slot>::opaque;
    else
      whole[SLOT_A] = plain_enc<Slot>::encode(src[A][i]);
    whole[SLOT_B] = colour[B];
    whole[SLOT_G] = colour[G];
    whole[SLOT_R] = colour[R];
    memcpy(pixel, whole, sizeof whole);
    return;
  }
  if constexpr (A == OPAQUE)
    store_slot<Slot>(pixel, SLOT_A, plain_enc<Slot>::opaque);
  else if constexpr (A != KEEP)
    store_slot<Slot>(pixel, SLOT_A, plain_enc<Slot>::encode(src[A][i]));
  if constexpr (B != KEEP) store_slot<Slot>(pixel, SLOT_B, colour[B]);
  if constexpr (G != KEEP) store_slot<Slot>(pixel, SLOT_G, colour[G]);
  if constexpr (R != KEEP) store_slot<Slot>(pixel, SLOT_R, colour[R]);
}

// Rows of 8- or 16-bit pixels without a table, each pixel read and written
// as one 32- or 64-bit word: the slots that a feed names get their encoding,
// the others keep their content (read back and written unchanged). The same
// bytes as put_pixel, but loops the compiler vectorises; integer only, so
// built for AVX2 and the baseline alike. Element pointers that feed no slot
// (and ea when slot A is opaque) are never read; none may overlap the row.
template <typename Slot, slot_feed A, slot_feed B, slot_feed G, slot_feed R, typename Sample>
VZ_CLONES void put_int_words(const Sample *__restrict ea, const Sample *__restrict eb,
                             const Sample *__restrict eg, const Sample *__restrict er,
                             uint8_t *__restrict d, ptrdiff_t count) {
  static_assert(std::is_same_v<Slot, uint8_t> || std::is_same_v<Slot, uint16_t>);
  typedef std::conditional_t<sizeof(Slot) == 1, uint32_t, uint64_t> word;
  constexpr int BITS = 8 * sizeof(Slot);
  constexpr bool little = std::endian::native == std::endian::little;
  constexpr int shift[4] = {little ? 0 : 3 * BITS, little ? BITS : 2 * BITS, little ? 2 * BITS : BITS,
                            little ? 3 * BITS : 0};
  constexpr word ones = (word{1} << BITS) - 1;
  auto code = [](int32_t v) { return word{plain_enc<Slot>::encode(v)}; };
  constexpr word kept = (A == KEEP ? ones << shift[SLOT_A] : 0u) | (B == KEEP ? ones << shift[SLOT_B] : 0u) |
                        (G == KEEP ? ones << shift[SLOT_G] : 0u) | (R == KEEP ? ones << shift[SLOT_R] : 0u);
  // In blocks of 64 pixels, each asking for the row's cache lines 1 KiB
  // ahead (for writing): a prefetch changes no byte, and one past the row's
  // end touches nothing.
  constexpr ptrdiff_t BLOCK = 64, AHEAD = 1024;
  for (ptrdiff_t from = 0; from < count; from += BLOCK) {
    const ptrdiff_t to = count - from < BLOCK ? count : from + BLOCK;
    for (ptrdiff_t b = 0; b < BLOCK * (ptrdiff_t)sizeof(word); b += 64)
      __builtin_prefetch(d + from * sizeof(word) + AHEAD + b, 1);
    for (ptrdiff_t j = from; j < to; j++) {
      word w = 0;
      if constexpr (kept != 0) {
        memcpy(&w, d + j * sizeof(word), sizeof w);
        w &= kept;
      }
      if constexpr (A == OPAQUE) w |= word{plain_enc<Slot>::opaque} << shift[SLOT_A];
      else if constexpr (A != KEEP) w |= code(ea[j]) << shift[SLOT_A];
      if constexpr (B != KEEP) w |= code(eb[j]) << shift[SLOT_B];
      if constexpr (G != KEEP) w |= code(eg[j]) << shift[SLOT_G];
      if constexpr (R != KEEP) w |= code(er[j]) << shift[SLOT_R];
      memcpy(d + j * sizeof(word), &w, sizeof w);
    }
  }
}

// A row of count pixels from elements (src[k][i]: element k of pixel i) by
// the feeds, each pixel as put_pixel writes it; 8- and 16-bit rows without a
// table go through the word loop.
template <typename Slot, bool Lut, slot_feed A, slot_feed B, slot_feed G, slot_feed R,
          typename Sample>
inline void put_row(uint8_t *row, const Sample *const (&src)[4], ptrdiff_t count) {
  if constexpr (!std::is_same_v<Slot, float> && !Lut) {
    auto feed = [&](slot_feed f) { return f <= E3 ? src[f] : nullptr; };
    put_int_words<Slot, A, B, G, R, Sample>(feed(A), feed(B), feed(G), feed(R), row, count);
  } else {
    constexpr ptrdiff_t P = 4 * sizeof(Slot);
    for (ptrdiff_t i = 0; i < count; i++) put_pixel<Slot, Lut, A, B, G, R>(row + i * P, src, i);
  }
}

}  // namespace fth
