// The blur warp: the edge-mode fetchers, the line averages along a segment
// and the image node function "blur_warp" that runs them per pixel,
// optionally at a reduced resolution.
#include "filters/blur_warp.h"

#include <cstdint>
#include <optional>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "filters/mipmap.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/clones.h"
#include "runtime/fixmath.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VZ_BLUR_WARP_GATHERS 1
#include <immintrin.h>
#else
#define VZ_BLUR_WARP_GATHERS 0
#endif

int32_t blur_warp_start_weight = 4096;
int32_t blur_warp_end_weight = 4096;
int32_t blur_warp_scale = 4096;
fix blur_warp_wrap[2] = {0, 0};
int32_t blur_warp_subpixel_p = 0;
int blur_warp_walks = BLUR_WARP_ALL_WALKS;

void set_blur_warp_values(fix e0, fix e1, fix scale, fix wrap_x, fix wrap_y, fix subpixel) {
  int64_t D = static_cast<int64_t>(e0) + e1;
  if (D == 0) D = 1;
  blur_warp_start_weight = static_cast<int32_t>((static_cast<int64_t>(e0) * 8192) / D);
  blur_warp_end_weight = static_cast<int32_t>((static_cast<int64_t>(e1) * 8192) / D);
  blur_warp_scale = scale;
  blur_warp_wrap[0] = wrap_x;
  blur_warp_wrap[1] = wrap_y;
  blur_warp_subpixel_p = subpixel > 0 ? 1 : 0;
}

namespace {

enum edge_mode { BOUNDED, WRAPPED, MIRRORED };

inline edge_mode mode_of(fix w) { return w > 4096 ? MIRRORED : w > 0 ? WRAPPED : BOUNDED; }

inline int32_t clamp_i64(int64_t v, int64_t lim) {
  return static_cast<int32_t>(v > lim ? lim : v < -lim ? -lim : v);
}

// Positions beyond this (in fix pixels) are clamped: far outside stays far
// outside, and no later sum or step overflows.
constexpr int64_t POS_LIMIT = int64_t{1} << 29;

template <int E>
inline void border_out(int16_t *out) {
  for (int e = 0; e < E; e++) out[e] = static_cast<int16_t>(global_border_color[e]);
}

// --- Fetchers ------------------------------------------------------------------

// Folds a normalised axis position (0 .. 8192 spans the frame); false when a
// bounded axis lies beyond eight frame widths.
inline bool fold_axis(int32_t a, edge_mode m, int32_t *u) {
  if (m == BOUNDED) {
    if (static_cast<uint32_t>(a) + 65536u > 131072u) return false;
    *u = a;
    return true;
  }
  int32_t t = a & 8191;
  if (m == MIRRORED && (a & 8192)) t = 8191 - t;
  *u = t;
  return true;
}

template <int E>
void read_xy(int16_t *const *P, fix x, fix y, const fix *wrap, int16_t *out) {
  const edge_mode mx = mode_of(wrap[0]), my = mode_of(wrap[1]);
  const int32_t yf = static_cast<int32_t>((static_cast<int64_t>(y) * inv_aspect_y_scale_fix) >> 12);
  int32_t U, V;
  if (!fold_axis(x + 4096, mx, &U) || !fold_axis(yf + 4096, my, &V)) return border_out<E>(out);
  const int32_t px = static_cast<int32_t>(((static_cast<int64_t>(U) * frame_width) >> 1) - 2048 - temp_x0_fix);
  const int32_t py = static_cast<int32_t>(((static_cast<int64_t>(V) * frame_height) >> 1) - 2048 - temp_y0_fix);
  const int W = temp_width, H = temp_height;
  const int32_t ix = px >> 12, iy = py >> 12;
  if (ix < -1 || ix >= W || iy < -1 || iy >= H) return border_out<E>(out);
  const int32_t fx = px - ix * 4096, fy = py - iy * 4096;
  const int32_t wxy = (fx * fy) >> 12;
  int32_t w00 = 4096 - fx - fy + wxy, w10 = fx - wxy, w01 = fy - wxy, w11 = wxy;
  int32_t c0 = ix, c1 = ix + 1, r0 = iy, r1 = iy + 1;
  if (ix == -1) {
    if (mx == MIRRORED) {
      c0 = 0;
    } else if (mx == WRAPPED) {
      c0 = W - 1;
    } else {
      c0 = 0;
      w00 = w01 = 0;
    }
  } else if (c1 == W) {
    if (mx == MIRRORED) {
      c1 = W - 1;
    } else if (mx == WRAPPED) {
      c1 = 0;
    } else {
      c1 = 0;
      w10 = w11 = 0;
    }
  }
  if (iy == -1) {
    if (my == MIRRORED) {
      r0 = 0;
    } else if (my == WRAPPED) {
      r0 = H - 1;
    } else {
      r0 = 0;
      w00 = w10 = 0;
    }
  } else if (r1 == H) {
    if (my == MIRRORED) {
      r1 = H - 1;
    } else if (my == WRAPPED) {
      r1 = 0;
    } else {
      r1 = 0;
      w01 = w11 = 0;
    }
  }
  const ptrdiff_t a = static_cast<ptrdiff_t>(r0) * W, b = static_cast<ptrdiff_t>(r1) * W;
  for (int e = 0; e < E; e++) {
    const int16_t *p = P[e];
    const int32_t v = ((p[a + c0] * w00) >> 12) + ((p[a + c1] * w10) >> 12) + ((p[b + c1] * w11) >> 12) +
                      ((p[b + c0] * w01) >> 12);
    out[e] = vzf_wrap16(v);
  }
}

// --- Line averages ---------------------------------------------------------------

// The two axes of an average: the major one is stepped a pixel at a time,
// the minor one fractionally.
struct axes {
  int major_size, minor_size;   // pixels
  ptrdiff_t major_stride, minor_stride;
  edge_mode major_mode, minor_mode;
};

inline axes vertical_axes() {
  return {temp_height, temp_width, temp_width, 1, mode_of(blur_warp_wrap[1]), mode_of(blur_warp_wrap[0])};
}
inline axes horizontal_axes() {
  return {temp_width, temp_height, 1, temp_width, mode_of(blur_warp_wrap[0]), mode_of(blur_warp_wrap[1])};
}

template <int E>
inline void finish(const int64_t *sum, int64_t wsum, int16_t *out) {
  if (wsum == 0) {
    for (int e = 0; e < E; e++) out[e] = 0;
    return;
  }
  const float k = static_cast<float>(blur_warp_scale) / static_cast<float>(wsum);
  for (int e = 0; e < E; e++)
    out[e] = static_cast<int16_t>(fix_clamp_to_short(vzf_float_to_int_trunc(static_cast<float>(sum[e]) * k)));
}

// Folds the minor position by its edge mode; false when it is outside.
inline bool fold_minor(int32_t *n, int32_t *sn, const axes &a) {
  const int32_t lim = a.minor_size * 4096;
  if (*n >= lim) {
    if (a.minor_mode == MIRRORED) {
      *n = 2 * lim - *n - 1;
      *sn = -*sn;
    } else if (a.minor_mode == WRAPPED) {
      *n -= lim;
    } else {
      return false;
    }
  } else if (*n < 0) {
    if (a.minor_mode == MIRRORED) {
      *n = -*n;
      *sn = -*sn;
    } else if (a.minor_mode == WRAPPED) {
      *n += lim;
    } else {
      return false;
    }
  }
  // A step of more than the image's size can still leave it outside.
  return *n >= 0 && *n < lim;
}

// Folds the major pixel index; false when it is outside.
inline bool fold_major(int32_t *m, int32_t *dir, const axes &a) {
  if (*m >= a.major_size) {
    if (a.major_mode == MIRRORED) {
      *m = a.major_size - 1;
      *dir = -1;
    } else if (a.major_mode == WRAPPED) {
      *m = 0;
    } else {
      return false;
    }
  } else if (*m < 0) {
    if (a.major_mode == MIRRORED) {
      *m = 0;
      *dir = 1;
    } else if (a.major_mode == WRAPPED) {
      *m = a.major_size - 1;
    } else {
      return false;
    }
  }
  return true;
}

// --- Walks whose every sample lies inside --------------------------------------
//
// Where the whole walk stays inside the image no sample needs folding or a
// border value, and the per-step classification of the stepwise walks below
// changes nothing: these loops read the same samples with the same weights.
// The sums are integers, so their order does not matter.

// The source planes with the strides of one kind: VERT steps rows along the
// major axis and blends a column's right neighbour; else it steps columns and
// blends the row below.
template <int E, bool VERT>
struct inside_planes {
  const int16_t *p[E];
  ptrdiff_t W;  // row length
  bool small;   // byte offsets fit 31 bits: 32-bit lanes hold them

  inside_planes(int16_t *const *P, const axes &a) : W(VERT ? a.major_stride : a.minor_stride) {
    for (int e = 0; e < E; e++) p[e] = P[e];
    small = static_cast<int64_t>(a.major_size) * a.minor_size < (int64_t{1} << 29);
  }
  // Offset of major index m and minor pixel i.
  ptrdiff_t at(int32_t m, int32_t i) const { return VERT ? m * W + i : i * W + m; }
  // The plain sample at offset o.
  void plain(ptrdiff_t o, int32_t *v) const {
    for (int e = 0; e < E; e++) v[e] = p[e][o];
  }
  // The blend at offset o of the minor pixel and its neighbour with the
  // fraction f (0 .. 4095): t0 + ((f * (t1 - t0)) >> 12), within t0 .. t1.
  void blend(ptrdiff_t o, int32_t f, int32_t *v) const {
    const ptrdiff_t nb = VERT ? 1 : W;
    for (int e = 0; e < E; e++) {
      const int32_t t0 = p[e][o], t1 = p[e][o + nb];
      v[e] = t0 + ((f * (t1 - t0)) >> 12);
    }
  }
};

// How the samples between the two ends of an inside walk are weighed.
enum middle_weights {
  UNIT_WEIGHTS,      // every one 4096: added as it is
  CONSTANT_WEIGHTS,  // every one q: (v * q) >> 12
  RAMPED_WEIGHTS,    // q = w >> 8 with w growing by dw: (v * q) >> 12
};

// Adds the blends of `steps` samples from major index m (moving by dir) and
// minor position n (moving by sn) to sum, weighed by WT; returns their
// weight sum. |v| <= 32768 so (v * 4096) >> 12 is v: a q of 4096 needs no
// test of its own.
template <int E, bool VERT, middle_weights WT>
int64_t subpixel_middle(const inside_planes<E, VERT> &pl, int32_t m, int32_t dir, int32_t n, int32_t sn,
                        int32_t w, int32_t dw, int32_t steps, int64_t *sum) {
  int64_t acc[E] = {};
  int64_t wsum = 0;
  const int32_t q = w >> 8;
  ptrdiff_t o = pl.at(m, 0);
  const ptrdiff_t step = VERT ? dir * pl.W : dir;
  for (int32_t k = 0; k < steps; k++) {
    const int32_t i = n >> 12;
    int32_t v[E];
    pl.blend(o + (VERT ? i : i * pl.W), n & 4095, v);
    if constexpr (WT == RAMPED_WEIGHTS) {
      const int32_t qk = w >> 8;
      for (int e = 0; e < E; e++) acc[e] += (v[e] * qk) >> 12;
      wsum += qk;
      w += dw;
    } else if constexpr (WT == CONSTANT_WEIGHTS) {
      for (int e = 0; e < E; e++) acc[e] += (v[e] * q) >> 12;
    } else {
      for (int e = 0; e < E; e++) acc[e] += v[e];
    }
    o += step;
    n += sn;
  }
  for (int e = 0; e < E; e++) sum[e] += acc[e];
  return WT == RAMPED_WEIGHTS ? wsum : static_cast<int64_t>(q) * steps;
}

#if VZ_BLUR_WARP_GATHERS
// The same sums as subpixel_middle, eight samples at a time, for the
// 8 * (steps / 8) first samples; the caller adds the rest. Each lane gathers
// the pixel pair (t0 low, t1 high) as one 32-bit word: side by side in a row
// for VERT, from two rows otherwise (the row below read as the high half of
// the word that ends with it, so that no read passes either end of the
// plane). madd of the pair with (-f, f) is f * (t1 - t0) exactly, as the
// fraction is below 4096. Lane sums are flushed to 64 bits before they can
// overflow: |v| < 2^19 even with wrapped weights.
template <int E, bool VERT, middle_weights WT>
[[gnu::target("avx2")]] int64_t subpixel_middle_wide(const inside_planes<E, VERT> &pl, int32_t m, int32_t dir,
                                                     int32_t n, int32_t sn, int32_t w, int32_t dw, int32_t steps,
                                                     int64_t *sum) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int32_t step = VERT ? dir * static_cast<int32_t>(pl.W) : dir;
  __m256i nv = _mm256_add_epi32(_mm256_set1_epi32(n), _mm256_mullo_epi32(lane, _mm256_set1_epi32(sn)));
  __m256i ov = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(pl.at(m, 0))),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(step)));
  __m256i wv = _mm256_add_epi32(_mm256_set1_epi32(w), _mm256_mullo_epi32(lane, _mm256_set1_epi32(dw)));
  const __m256i nstep = _mm256_set1_epi32(vzf_mul(8, sn)), ostep = _mm256_set1_epi32(8 * step);
  const __m256i wstep = _mm256_set1_epi32(vzf_mul(8, dw));
  const __m256i rowv = _mm256_set1_epi32(static_cast<int32_t>(pl.W));
  const __m256i rowv2 = _mm256_set1_epi32(static_cast<int32_t>(2 * pl.W - 2));
  const __m256i low = _mm256_set1_epi32(0xFFFF), frac = _mm256_set1_epi32(4095);
  const __m256i qc = _mm256_set1_epi32(w >> 8);
  int64_t wsum = 0;
  const int32_t blocks = steps / 8;
  for (int32_t b0 = 0; b0 < blocks; b0 += 2048) {
    const int32_t b1 = blocks - b0 < 2048 ? blocks : b0 + 2048;
    __m256i acc[E], qsum = _mm256_setzero_si256();
    for (int e = 0; e < E; e++) acc[e] = _mm256_setzero_si256();
    for (int32_t b = b0; b < b1; b++) {
      const __m256i i = _mm256_srai_epi32(nv, 12);
      const __m256i f = _mm256_and_si256(nv, frac);
      const __m256i coeff =
          _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_and_si256(_mm256_sub_epi32(_mm256_setzero_si256(), f), low));
      const __m256i idx = _mm256_add_epi32(ov, VERT ? i : _mm256_mullo_epi32(i, rowv));
      // The byte offset of the word that ends with the pixel below.
      const __m256i idx2 = _mm256_add_epi32(idx, idx);
      __m256i q = qc;
      if constexpr (WT == RAMPED_WEIGHTS) {
        q = _mm256_srai_epi32(wv, 8);
        qsum = _mm256_add_epi32(qsum, q);
        wv = _mm256_add_epi32(wv, wstep);
      }
      for (int e = 0; e < E; e++) {
        const int *base = reinterpret_cast<const int *>(pl.p[e]);
        __m256i g = _mm256_i32gather_epi32(base, idx, 2);
        if constexpr (!VERT) {
          const __m256i below = _mm256_i32gather_epi32(base, _mm256_add_epi32(idx2, rowv2), 1);
          g = _mm256_blend_epi16(g, below, 0xAA);
        }
        const __m256i t0 = _mm256_srai_epi32(_mm256_slli_epi32(g, 16), 16);
        __m256i v = _mm256_add_epi32(t0, _mm256_srai_epi32(_mm256_madd_epi16(g, coeff), 12));
        if constexpr (WT != UNIT_WEIGHTS) v = _mm256_srai_epi32(_mm256_mullo_epi32(v, q), 12);
        acc[e] = _mm256_add_epi32(acc[e], v);
      }
      nv = _mm256_add_epi32(nv, nstep);
      ov = _mm256_add_epi32(ov, ostep);
    }
    for (int e = 0; e < E; e++) {
      alignas(32) int32_t l[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(l), acc[e]);
      for (int32_t x : l) sum[e] += x;
    }
    if constexpr (WT == RAMPED_WEIGHTS) {
      alignas(32) int32_t l[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(l), qsum);
      for (int32_t x : l) wsum += x;
    }
  }
  const int32_t done = 8 * blocks;
  return WT == RAMPED_WEIGHTS ? wsum : static_cast<int64_t>(w >> 8) * done;
}
#endif

// subpixel_middle in 256-bit steps where the processor has them and the
// walk is long enough to gain from them.
template <int E, bool VERT, middle_weights WT>
int64_t subpixel_run(const inside_planes<E, VERT> &pl, int32_t m, int32_t dir, int32_t n, int32_t sn, int32_t w,
                     int32_t dw, int32_t steps, int64_t *sum) {
  int64_t wsum = 0;
#if VZ_BLUR_WARP_GATHERS
  if (steps >= 16 && (blur_warp_walks & BLUR_WARP_WIDE_WALKS) && pl.small && vz_vector_level() >= VZ_VECTORS_AVX2) {
    wsum = subpixel_middle_wide<E, VERT, WT>(pl, m, dir, n, sn, w, dw, steps, sum);
    const int32_t done = steps & ~7;
    m += done * dir;
    n = vzf_add(n, vzf_mul(done, sn));
    w = vzf_add(w, vzf_mul(done, dw));
    steps -= done;
  }
#endif
  return wsum + subpixel_middle<E, VERT, WT>(pl, m, dir, n, sn, w, dw, steps, sum);
}

// The plain samples of `steps` steps from major index m (moving by dir) and
// minor position ns (moving by sn), all 4096 (dw 0) or weighed from w by
// dw, added to sum; returns their weight sum.
template <int E, bool VERT>
int64_t plain_middle(const inside_planes<E, VERT> &pl, int32_t m, int32_t dir, int32_t ns, int32_t sn,
                     int32_t w, int32_t dw, int32_t steps, int64_t *sum) {
  int64_t acc[E] = {};
  int64_t wsum = 0;
  ptrdiff_t o = pl.at(m, 0);
  const ptrdiff_t step = VERT ? dir * pl.W : dir;
  if (dw == 0) {
    for (int32_t k = 0; k < steps; k++) {
      const int32_t i = ns >> 12;
      int32_t v[E];
      pl.plain(o + (VERT ? i : i * pl.W), v);
      for (int e = 0; e < E; e++) acc[e] += v[e];
      o += step;
      ns += sn;
    }
    wsum = static_cast<int64_t>(4096) * steps;
  } else {
    for (int32_t k = 0; k < steps; k++) {
      const int32_t i = ns >> 12, q = w >> 8;
      int32_t v[E];
      pl.plain(o + (VERT ? i : i * pl.W), v);
      for (int e = 0; e < E; e++) acc[e] += (v[e] * q) >> 12;
      wsum += q;
      o += step;
      ns += sn;
      w += dw;
    }
  }
  for (int e = 0; e < E; e++) sum[e] += acc[e];
  return wsum;
}

// How many of the next `most` samples, from major index m (moving by dir)
// and minor position n (moving by sn), lie inside without folding: major
// index within 0 .. M - 1 and minor position within 0 .. lim - 1. The walk
// is straight, so they are the first ones up to where either axis leaves.
inline int32_t inside_run(int32_t m, int32_t dir, int32_t n, int32_t sn, int32_t M, int64_t lim, int32_t most) {
  if (most <= 0 || m < 0 || m >= M || n < 0 || n >= lim) return 0;
  int64_t run = dir > 0 ? M - m : m + 1;
  if (sn > 0) {
    const int64_t r = (lim - 1 - n) / sn + 1;
    if (r < run) run = r;
  } else if (sn < 0) {
    const int64_t r = n / -static_cast<int64_t>(sn) + 1;
    if (r < run) run = r;
  }
  return run < most ? static_cast<int32_t>(run) : most;
}

// How many of the next `most` samples, from major index m (moving by dir)
// and minor position n (moving by sn), lie beyond a bounded axis where both
// taps read the border: major index outside 0 .. M - 1, or minor pixel
// outside -1 .. N - 1. A straight walk that is outside stays so until it
// crosses back in on that axis. Runs are cut where n would pass the int32
// range, which the stepwise walk wraps.
inline int32_t outside_run(int32_t m, int32_t dir, int32_t n, int32_t sn, int32_t M, int32_t N, int32_t most) {
  if (most <= 0) return 0;
  constexpr int64_t ALL = INT64_MAX;
  int64_t rm = 0, rn = 0;
  if (m < 0)
    rm = dir < 0 ? ALL : -static_cast<int64_t>(m);
  else if (m >= M)
    rm = dir > 0 ? ALL : static_cast<int64_t>(m) - M + 1;
  const int64_t lo = -4096, hi = static_cast<int64_t>(N) * 4096;
  if (n < lo)
    rn = sn <= 0 ? ALL : (lo - n + sn - 1) / sn;
  else if (n >= hi)
    rn = sn >= 0 ? ALL : (n - hi) / -static_cast<int64_t>(sn) + 1;
  int64_t run = rm > rn ? rm : rn;
  if (run > most) run = most;
  if (run <= 0) return 0;
  const int64_t n_last = n + (run - 1) * static_cast<int64_t>(sn);
  if (n_last < INT32_MIN || n_last > INT32_MAX) return 0;
  return static_cast<int32_t>(run);
}

// Adds `steps` border samples weighed by WT to sum; returns their weight sum.
template <int E, middle_weights WT>
int64_t border_middle(int32_t w, int32_t dw, int32_t steps, int64_t *sum) {
  int32_t b[E];
  for (int e = 0; e < E; e++) b[e] = static_cast<int16_t>(global_border_color[e]);
  if constexpr (WT == RAMPED_WEIGHTS) {
    int64_t wsum = 0;
    for (int32_t k = 0; k < steps; k++) {
      const int32_t q = w >> 8;
      for (int e = 0; e < E; e++) sum[e] += (b[e] * q) >> 12;
      wsum += q;
      w += dw;
    }
    return wsum;
  } else {
    const int32_t q = w >> 8;
    for (int e = 0; e < E; e++)
      sum[e] += static_cast<int64_t>(WT == UNIT_WEIGHTS ? b[e] : (b[e] * q) >> 12) * steps;
    return static_cast<int64_t>(q) * steps;
  }
}

// The middle sum of the last horizontal subpixel walk of a line that had
// one: a straight walk along a row pair (no minor step), equal end weights,
// every sample inside. Every middle sample then weighs the same and its
// value depends on its column alone, so the next pixel's walk, the same one
// moved by a whole pixel along x, has the same middle sum less the column
// that leaves and plus the one that enters.
template <int E>
struct running_middle {
  bool valid = false;
  int32_t r0 = 0, count = 0, dir = 0, n = 0, fs = 0, fe = 0, w = 0;  // the walk
  int64_t sum[E] = {};  // samples 1 .. count - 2
};

// Adds sign times the middle sample at column c to sum.
template <int E>
void add_middle_sample(const inside_planes<E, false> &pl, int32_t c, int32_t n, int32_t q, int sign, int64_t *sum) {
  int32_t v[E];
  pl.blend(pl.at(c, n >> 12), n & 4095, v);
  for (int e = 0; e < E; e++) sum[e] += sign * static_cast<int64_t>(q == 4096 ? v[e] : (v[e] * q) >> 12);
}

// The horizontal subpixel average of a walk that rm can carry (see
// running_middle): false when it cannot, and rm is then left alone.
template <int E>
bool running_subpixel(const inside_planes<E, false> &pl, const axes &a, int32_t r0, int32_t r1, int32_t dir,
                      int32_t count, int32_t fs, int32_t fe, int32_t n, int32_t w, running_middle<E> *rm,
                      int16_t *out) {
  if (count < 3 || r0 < 0 || r0 >= a.major_size || r1 < 0 || r1 >= a.major_size || n < 0 ||
      n >= static_cast<int64_t>(a.minor_size - 1) * 4096)
    return false;
  const int32_t q = w >> 8;
  const int32_t s = r0 - rm->r0;
  if (rm->valid && rm->count == count && rm->dir == dir && rm->n == n && rm->fs == fs && rm->fe == fe &&
      rm->w == w && (s == 1 || s == -1)) {
    // The middle columns were lo .. hi; now each moves by s.
    const int32_t c1 = rm->r0 + dir, c2 = rm->r0 + (count - 2) * dir;
    const int32_t lo = c1 < c2 ? c1 : c2, hi = c1 < c2 ? c2 : c1;
    add_middle_sample<E>(pl, s > 0 ? lo : hi, n, q, -1, rm->sum);
    add_middle_sample<E>(pl, s > 0 ? hi + 1 : lo - 1, n, q, 1, rm->sum);
  } else {
    for (int e = 0; e < E; e++) rm->sum[e] = 0;
    if (q == 4096)
      subpixel_run<E, false, UNIT_WEIGHTS>(pl, r0 + dir, dir, n, 0, w, 0, count - 2, rm->sum);
    else
      subpixel_run<E, false, CONSTANT_WEIGHTS>(pl, r0 + dir, dir, n, 0, w, 0, count - 2, rm->sum);
  }
  rm->valid = true;
  rm->r0 = r0;
  rm->count = count;
  rm->dir = dir;
  rm->n = n;
  rm->fs = fs;
  rm->fe = fe;
  rm->w = w;
  // The ends, weighed by their coverage.
  int64_t sum[4] = {0, 0, 0, 0};
  for (int e = 0; e < E; e++) sum[e] = rm->sum[e];
  add_middle_sample<E>(pl, r0, n, 4096 - fs, 1, sum);
  add_middle_sample<E>(pl, r1, n, 4096 - fe, 1, sum);
  finish<E>(sum, static_cast<int64_t>(q) * (count - 2) + (4096 - fs) + (4096 - fe), out);
  return true;
}

// --- Stepwise walks ------------------------------------------------------------

// The plain average: m0, n0 .. m1, n1 are the major and minor positions.
template <int E, bool VERT>
void plain_ave(int16_t *const *P, const axes &a, int32_t m0, int32_t n0, int32_t m1, int32_t n1,
               int16_t *out) {
  const int32_t ms = m0 + 2048, me = m1 + 2048;
  int32_t ns = n0 + 2048;
  const int32_t ne = n1 + 2048;
  const int32_t MS = a.major_size * 4096, NS = a.minor_size * 4096;
  const bool start_out = ms < 0 || ms >= MS || ns < 0 || ns >= NS;
  const bool end_out = me < 0 || me >= MS || ne < 0 || ne >= NS;
  const bool checking = start_out || end_out;
  bool inside = !start_out;
  int32_t im = ms >> 12;
  int32_t dir = (me >> 12) >= im ? 1 : -1;
  const int32_t d = (me >> 12) - im;
  const int32_t count = (d < 0 ? -d : d) + 1;
  int32_t sn = (ne - ns) / count;
  const int32_t S = blur_warp_start_weight, Ew = blur_warp_end_weight;
  int32_t w = S * 256;
  const int32_t dw = ((Ew - S) * 256) / count;
  int64_t sum[4] = {0, 0, 0, 0}, wsum = 0;
  const bool runs = (blur_warp_walks & BLUR_WARP_INSIDE_WALKS) != 0;
  const inside_planes<E, VERT> pl(P, a);
  const int64_t lim = static_cast<int64_t>(a.minor_size) * 4096;
  for (int32_t k = 0; k < count; k++) {
    // Samples that lie inside without folding (all of them when the ends
    // do) are read as a run.
    if (runs && inside) {
      const int32_t J = checking ? inside_run(im, dir, ns, sn, a.major_size, lim, count - k) : count - k;
      if (J > 0) {
        wsum += plain_middle<E, VERT>(pl, im, dir, ns, sn, w, dw, J, sum);
        im += J * dir;
        ns += J * sn;
        w += J * dw;
        k += J - 1;
        if (k + 1 < count && checking) {
          const bool nin = fold_minor(&ns, &sn, a);
          const bool min = fold_major(&im, &dir, a);
          inside = nin && min;
        }
        continue;
      }
    }
    const int32_t q = dw == 0 ? 4096 : w >> 8;
    wsum += q;
    const ptrdiff_t idx = inside ? im * a.major_stride + (ns >> 12) * a.minor_stride : 0;
    for (int e = 0; e < E; e++) {
      const int32_t v = inside ? P[e][idx] : static_cast<int16_t>(global_border_color[e]);
      sum[e] += dw == 0 ? v : (v * q) >> 12;
    }
    ns += sn;
    im += dir;
    w += dw;
    if (!checking) {
      inside = true;
    } else {
      const bool nin = fold_minor(&ns, &sn, a);
      const bool min = fold_major(&im, &dir, a);
      inside = nin && min;
    }
  }
  finish<E>(sum, wsum, out);
}

// The subpixel average.
template <int E, bool VERT>
void subpixel_ave(int16_t *const *P, const axes &a, int32_t m0, int32_t n0, int32_t m1, int32_t n1,
                  int16_t *out, running_middle<E> *rm = nullptr) {
  int32_t mlen = m1 - m0;
  int32_t r0, r1, fs, fe, dir;
  if (mlen > 0) {
    r0 = m0 >> 12;
    r1 = (m1 + 4095) >> 12;
    fs = m0 - r0 * 4096;
    fe = r1 * 4096 - m1;
    dir = 1;
  } else {
    r0 = (m0 + 4095) >> 12;
    r1 = m1 >> 12;
    fs = r0 * 4096 - m0;
    fe = m1 - r1 * 4096;
    mlen = -mlen;
    dir = -1;
  }
  const int32_t count = (r1 >= r0 ? r1 - r0 : r0 - r1) + 1;
  // A zero major length has no slope: the minor position stays put.
  int32_t sn = mlen == 0 ? 0 : float_to_fix_round(static_cast<float>(n1 - n0) / static_cast<float>(mlen));
  int32_t n = n0 - static_cast<int32_t>((static_cast<int64_t>(fs) * sn) >> 12);
  const int32_t S = blur_warp_start_weight, Ew = blur_warp_end_weight;
  int32_t w = S * 256, dw = (Ew - S) * 256;
  if (dw != 0) {
    dw = float_to_fix_round(static_cast<float>(dw) / static_cast<float>(mlen + 4096));
    w -= fix_mult_safe(fs, dw);
  }
  int64_t sum[4] = {0, 0, 0, 0}, wsum = 0;
  const bool runs = (blur_warp_walks & BLUR_WARP_INSIDE_WALKS) != 0;
  const inside_planes<E, VERT> pl(P, a);
  const int64_t lim = static_cast<int64_t>(a.minor_size - 1) * 4096;
  if constexpr (!VERT) {
    if (rm && sn == 0 && dw == 0 && runs && (blur_warp_walks & BLUR_WARP_RUNNING_SUMS) &&
        running_subpixel<E>(pl, a, r0, r1, dir, count, fs, fe, n, w, rm, out))
      return;
  }
  const int N = a.minor_size, M = a.major_size;
  const int32_t last_col = (n1 + sn) >> 12;
  const bool checking = (n >> 12) < 0 || (n >> 12) > N - 1 || r0 < 0 || r0 > M - 1 || last_col <= 0 ||
                        last_col >= N - 1 || r1 < 0 || r1 > M - 1;
  const bool bounded = a.minor_mode == BOUNDED && a.major_mode == BOUNDED;
  int32_t row = r0;
  for (int32_t k = 0; k < count; k++) {
    bool col_in = true, row_in = true;
    if (checking) {
      col_in = fold_minor(&n, &sn, a);
      row_in = fold_major(&row, &dir, a);
    }
    // Samples between the ends that lie inside without folding, with their
    // neighbours, are read as a run; so are those beyond a bounded axis
    // when neither axis folds.
    if (runs && k > 0) {
      const middle_weights wt = dw != 0 ? RAMPED_WEIGHTS : (w >> 8) == 4096 ? UNIT_WEIGHTS : CONSTANT_WEIGHTS;
      int32_t J = inside_run(row, dir, n, sn, M, lim, count - 1 - k);
      if (J > 0) {
        if (wt == RAMPED_WEIGHTS)
          wsum += subpixel_run<E, VERT, RAMPED_WEIGHTS>(pl, row, dir, n, sn, w, dw, J, sum);
        else if (wt == UNIT_WEIGHTS)
          wsum += subpixel_run<E, VERT, UNIT_WEIGHTS>(pl, row, dir, n, sn, w, 0, J, sum);
        else
          wsum += subpixel_run<E, VERT, CONSTANT_WEIGHTS>(pl, row, dir, n, sn, w, 0, J, sum);
      } else if (checking && bounded) {
        J = outside_run(row, dir, n, sn, M, N, count - 1 - k);
        if (wt == RAMPED_WEIGHTS)
          wsum += border_middle<E, RAMPED_WEIGHTS>(w, dw, J, sum);
        else if (wt == UNIT_WEIGHTS)
          wsum += border_middle<E, UNIT_WEIGHTS>(w, dw, J, sum);
        else
          wsum += border_middle<E, CONSTANT_WEIGHTS>(w, dw, J, sum);
      }
      if (J > 0) {
        row += J * dir;
        n += J * sn;
        w += J * dw;
        k += J - 1;
        continue;
      }
    }
    const int32_t in = n >> 12, fn = n - in * 4096;
    if (col_in && (in < 0 || in >= N)) col_in = false;
    if (row_in && (row < 0 || row >= M)) row_in = false;
    const bool inside = col_in && row_in;
    int32_t nb = in + 1;
    bool nb_in;
    if (checking) {
      if (inside && in == N - 1) {
        nb_in = a.minor_mode != BOUNDED;
        nb = a.minor_mode == MIRRORED ? N - 1 : 0;
      } else if (in == -1) {
        nb = 0;
        nb_in = row_in;
      } else {
        nb_in = inside;
      }
    } else {
      nb_in = inside && nb < N;
    }
    const ptrdiff_t base = static_cast<ptrdiff_t>(row) * a.major_stride;
    int32_t q = w >> 8;
    if (k == 0) q = dw != 0 ? (q * (4096 - fs)) >> 12 : 4096 - fs;
    if (k == count - 1) q = (dw != 0 || count == 1) ? (q * (4096 - fe)) >> 12 : 4096 - fe;
    for (int e = 0; e < E; e++) {
      const int32_t border = static_cast<int16_t>(global_border_color[e]);
      const int32_t t0 = inside ? P[e][base + in * a.minor_stride] : border;
      const int32_t t1 = nb_in ? P[e][base + nb * a.minor_stride] : border;
      int32_t v = t0 + ((fn * (t1 - t0)) >> 12);
      if (q != 4096) v = (v * q) >> 12;
      sum[e] += v;
    }
    wsum += q;
    row += dir;
    n += sn;
    w += dw;
  }
  finish<E>(sum, wsum, out);
}

template <int E>
void vert_ave(int16_t *const *P, fix x0, fix y0, fix x1, fix y1, int16_t *out) {
  plain_ave<E, true>(P, vertical_axes(), y0, x0, y1, x1, out);
}
template <int E>
void horiz_ave(int16_t *const *P, fix x0, fix y0, fix x1, fix y1, int16_t *out) {
  plain_ave<E, false>(P, horizontal_axes(), x0, y0, x1, y1, out);
}
template <int E>
void vert_ave_sub(int16_t *const *P, fix x0, fix y0, fix x1, fix y1, int16_t *out) {
  subpixel_ave<E, true>(P, vertical_axes(), y0, x0, y1, x1, out);
}
template <int E>
void horiz_ave_sub(int16_t *const *P, fix x0, fix y0, fix x1, fix y1, int16_t *out,
                   running_middle<E> *rm = nullptr) {
  subpixel_ave<E, false>(P, horizontal_axes(), x0, y0, x1, y1, out, rm);
}

}  // namespace

#define VZ_BLUR_WARP_MEMBERS(N)                                                                     \
  void read_short_image_xy_##N(int16_t *const *p, fix x, fix y, const fix *w, int16_t *o) {       \
    read_xy<N>(p, x, y, w, o);                                                                      \
  }                                                                                                 \
  void get_vert_line_ave_##N(int16_t *const *p, fix x0, fix y0, fix x1, fix y1, int16_t *o) {      \
    vert_ave<N>(p, x0, y0, x1, y1, o);                                                              \
  }                                                                                                 \
  void get_horiz_line_ave_##N(int16_t *const *p, fix x0, fix y0, fix x1, fix y1, int16_t *o) {     \
    horiz_ave<N>(p, x0, y0, x1, y1, o);                                                             \
  }                                                                                                 \
  void get_vert_line_ave_subpixel_##N(int16_t *const *p, fix x0, fix y0, fix x1, fix y1,           \
                                      int16_t *o) {                                                 \
    vert_ave_sub<N>(p, x0, y0, x1, y1, o);                                                          \
  }                                                                                                 \
  void get_horiz_line_ave_subpixel_##N(int16_t *const *p, fix x0, fix y0, fix x1, fix y1,          \
                                       int16_t *o) {                                                \
    horiz_ave_sub<N>(p, x0, y0, x1, y1, o);                                                         \
  }
VZ_BLUR_WARP_MEMBERS(1)
VZ_BLUR_WARP_MEMBERS(2)
VZ_BLUR_WARP_MEMBERS(3)
VZ_BLUR_WARP_MEMBERS(4)
#undef VZ_BLUR_WARP_MEMBERS

namespace {

template <int E>
void horiz_aves_sub(int16_t *const *P, const fix *x0, const fix *y0, const fix *x1, const fix *y1, int n,
                    int16_t *const *out) {
  running_middle<E> rm;
  for (int i = 0; i < n; i++) {
    int16_t o[4];
    horiz_ave_sub<E>(P, x0[i], y0[i], x1[i], y1[i], o, &rm);
    for (int e = 0; e < E; e++) out[e][i] = o[e];
  }
}

}  // namespace

void get_horiz_line_aves_subpixel(int elements, int16_t *const *planes, const fix *x0, const fix *y0,
                                  const fix *x1, const fix *y1, int n, int16_t *const *out) {
  switch (elements) {
    case 1: return horiz_aves_sub<1>(planes, x0, y0, x1, y1, n, out);
    case 2: return horiz_aves_sub<2>(planes, x0, y0, x1, y1, n, out);
    case 3: return horiz_aves_sub<3>(planes, x0, y0, x1, y1, n, out);
    case 4: return horiz_aves_sub<4>(planes, x0, y0, x1, y1, n, out);
    default: return;
  }
}

namespace {

inline bool constant_arg(const node *n, int k) { return (n->args[k]->flags & NODE_CONSTANT_P) != 0; }

// One line of E elements: the output in planes 0 .. E-1, the source in
// planes E .. 2E-1.
template <int E>
void blur_warp_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  const bool cf = constant_arg(n, 1), ct = constant_arg(n, 2);
  const fix *FX = n->arg_lines[1][0], *FY = n->arg_lines[1][1];
  const fix *TX = n->arg_lines[2][0], *TY = n->arg_lines[2][1];
  int16_t *const *src = n->images + E;
  const edge_mode mx = mode_of(blur_warp_wrap[0]), my = mode_of(blur_warp_wrap[1]);
  const int32_t scale = blur_warp_scale;
  const bool sub = blur_warp_subpixel_p == 1;
  const int64_t fw = frame_width, fh = frame_height, fys = inv_aspect_y_scale_fix;
  running_middle<E> rm;
  for (int32_t i = 0; i < count; i++) {
    const int fi = cf ? 0 : i, ti = ct ? 0 : i;
    const fix x0 = FX[fi], y0 = FY[fi], x1 = TX[ti], y1 = TY[ti];
    int16_t out[4];
    bool zero = x1 == x0 && y1 == y0;
    int32_t px = 0, py = 0, ddx = 0, ddy = 0;
    if (!zero) {
      int64_t dx = static_cast<int64_t>(x1) - x0;
      int64_t dy = ((static_cast<int64_t>(y1) - y0) * fys) >> 12;
      int64_t A = static_cast<int64_t>(x0) + 4096;
      int64_t B = ((static_cast<int64_t>(y0) * fys) >> 12) + 4096;
      if (mx != BOUNDED) {
        const bool odd = (A & 8192) != 0;
        A &= 8191;
        if (mx == MIRRORED && odd) {
          A = 8191 - A;
          dx = -dx;
        }
      }
      if (my != BOUNDED) {
        const bool odd = (B & 8192) != 0;
        B &= 8191;
        if (my == MIRRORED && odd) {
          B = 8191 - B;
          dy = -dy;
        }
      }
      const int64_t PX = ((A * fw) >> 1) - 2048 - temp_x0_fix;
      const int64_t PY = ((B * fh) >> 1) - 2048 - temp_y0_fix;
      const int64_t DX = (dx * fw) >> 1, DY = (dy * fh) >> 1;
      px = clamp_i64(PX, POS_LIMIT);
      py = clamp_i64(PY, POS_LIMIT);
      ddx = clamp_i64(PX + DX, POS_LIMIT) - px;
      ddy = clamp_i64(PY + DY, POS_LIMIT) - py;
      // A segment shorter than a unit once in pixels is read as a point.
      zero = ddx == 0 && ddy == 0;
    }
    if (zero) {
      read_xy<E>(src, x0, y0, blur_warp_wrap, out);
      if (scale != 4096)
        for (int e = 0; e < E; e++) out[e] = vzf_wrap16((scale * out[e]) >> 12);
    } else {
      const int32_t adx = ddx < 0 ? -ddx : ddx, ady = ddy < 0 ? -ddy : ddy;
      if (adx < ady) {
        if (sub)
          vert_ave_sub<E>(src, px, py, px + ddx, py + ddy, out);
        else
          vert_ave<E>(src, px, py, px + ddx, py + ddy, out);
      } else {
        if (sub)
          horiz_ave_sub<E>(src, px, py, px + ddx, py + ddy, out, &rm);
        else
          horiz_ave<E>(src, px, py, px + ddx, py + ddy, out);
      }
    }
    for (int e = 0; e < E; e++) n->images[e][p + i] = out[e];
  }
  n->image_pos = p + (count > 0 ? count : 0);
}

// Interpolating the reduced planes back up reads, for the full-resolution
// plane index i, the reduced indices floor(i / 2^L) to ceil(i / 2^L). The
// reduced crop rectangle is widened to hold all of them for the full crop
// rectangle, so that no sample the interpolation reads is left unwritten.
void cover_what_interpolation_reads(const Q_RenderInfo &full, const Q_RasterInfo &full_temp, int L) {
  const int32_t b = 1 << L;
  const auto floor_div = [b](int32_t v) { return v >= 0 ? v / b : -((-v + b - 1) / b); };
  const auto ceil_div = [b](int32_t v) { return v >= 0 ? (v + b - 1) / b : -(-v / b); };
  Q_RenderInfo &ri = *render_info;
  const Q_RasterInfo &tr = *temp_raster_info;
  const int32_t x0 = tr.x0 + floor_div(full.crop_x0 - full_temp.x0);
  const int32_t x1 = tr.x0 + ceil_div(full.crop_x1 - full_temp.x0);
  const int32_t y0 = tr.y0 + floor_div(full.crop_y0 - full_temp.y0);
  const int32_t y1 = tr.y0 + ceil_div(full.crop_y1 - full_temp.y0);
  if (ri.crop_x0 > x0) ri.crop_x0 = x0;
  if (ri.crop_x1 < x1) ri.crop_x1 = x1;
  if (ri.crop_y0 > y0) ri.crop_y0 = y0;
  if (ri.crop_y1 < y1) ri.crop_y1 = y1;
}

}  // namespace

void blur_warp_x2221211(node *n) {
  fix L = n->arg_lines[7][0][0] >> 12;
  if (L < 0) L = 0;
  if (L > 4) L = 4;
  const int E = n->elnum;
  check_node_image_count(n, 2 * E);
  eval_node_tree_into_images(n->args[0], n->images + E, n->image_index + E, 1);
  set_global_border_color_from_node(n->args[0]);
  if (L > 0) average_down_short_images(n->images + E, E, L, n->images[0]);
  set_blur_warp_values(n->arg_lines[3][0][0], n->arg_lines[3][1][0], n->arg_lines[4][0][0],
                       n->arg_lines[5][0][0], n->arg_lines[5][1][0], n->arg_lines[6][0][0]);
  {
    // The resolution globals are scaled for the loop and put back when it
    // returns or an abort unwinds through it.
    std::optional<reduced_resolution_scope> reduced;
    if (L > 0) {
      const Q_RenderInfo full = *render_info;
      const Q_RasterInfo full_temp = *temp_raster_info;
      reduced.emplace(static_cast<unsigned>(L));
      cover_what_interpolation_reads(full, full_temp, L);
    }
    mipmap_set_uv_scales();
    image_process_pixels_loop(n, blur_warp_line<1>, blur_warp_line<2>, blur_warp_line<3>,
                              blur_warp_line<4>);
  }
  if (L > 0) interpolate_up_short_images(n->images, E, L, n->images[E]);
}
