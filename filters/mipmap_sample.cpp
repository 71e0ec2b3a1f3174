// Reads of the mipmap pyramid: the bilinear read of one block, the blend
// across blocks by level coordinates, and the mapping from language
// positions through the edge modes onto block (0, 0); the top level's reads
// also a line at a time, in a loop the compiler vectorises.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "evaluator/render_context.h"
#include "filters/mipmap.h"
#include "nodefuns/nodefuns.h"
#include "runtime/clones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// g++ 12 warns of the deliberately undefined upper lanes that its own
// 512-bit intrinsics (permutes, casts from narrower vectors) start from.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// The widest steps the line reads take here.
inline int line_read_level() {
  const int cpu = vz_vector_level();
  return mipmap_line_read_level < cpu ? mipmap_line_read_level : cpu;
}

// Position clamped to -4096 .. max.
inline int32_t clamp_pos(int32_t p, int32_t max) { return p < -4096 ? -4096 : p > max ? max : p; }

// Bilinear read of block (i, j) at (x, y), already clamped, C channels of
// pixels E samples apart. A position on the far border (x of the level's
// width, y of its height) has fraction 0 there, and the neighbour past it,
// outside the block, is never written: a zero fraction reads the same pixel
// again instead, at weight 0 all the same.
template <int C, int E>
inline void bilinear_ce(int i, int j, int32_t x, int32_t y, int32_t *out) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = x - ix * 4096, fy = y - iy * 4096;
  const int e = fx != 0 ? E : 0;
  const int16_t *p00 = mipmap_state.level_row[j] + static_cast<ptrdiff_t>(iy + 1) * mipmap_state.row_length +
                       mipmap_state.level_x_offset[i] + (ix + 1) * E;
  const int16_t *p01 = fy != 0 ? p00 + mipmap_state.row_length : p00;
  const int32_t d = (fx * fy) >> 12;
  const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
  for (int c = 0; c < C; c++)
    out[c] = (w00 * p00[c] + w10 * p00[e + c] + w01 * p01[c] + d * p01[e + c]) >> 12;
}

// Any channel count up to the pixel's samples.
inline void bilinear(int channels, int i, int j, int32_t x, int32_t y, int32_t *out) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = x - ix * 4096, fy = y - iy * 4096;
  const int e = fx != 0 ? mipmap_state.elnum : 0;
  const int16_t *p00 = mipmap_pixel(i, j, ix, iy);
  const int16_t *p01 = fy != 0 ? p00 + mipmap_state.row_length : p00;
  const int32_t d = (fx * fy) >> 12;
  const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
  for (int c = 0; c < channels; c++)
    out[c] = (w00 * p00[c] + w10 * p00[e + c] + w01 * p01[c] + d * p01[e + c]) >> 12;
}

inline void border_out(int channels, int16_t *out) {
  for (int c = 0; c < channels; c++) out[c] = static_cast<int16_t>(global_border_color[c]);
}

// Position at level g from a position at level 0: ((x + 2048) >> g) - 2048.
inline int32_t level_pos(int32_t x, int g) { return ((x + 2048) >> g) - 2048; }

// Edge rule of one axis on a 16-bit frame fraction: false when bounded and
// outside -65536 .. 131072.
inline bool edge(int32_t *t, int32_t wrap, int32_t mirror) {
  if (wrap) {
    if (mirror && (*t & 0x10000))
      *t = ~*t & 0xFFFF;
    else
      *t &= 0xFFFF;
    return true;
  }
  return *t >= -65536 && *t <= 131072;
}

// The levels a read at (x, y) with level positions (lx, ly) blends, and its
// positions on each.
struct level_pick {
  int g, l, g1, l1;          // x and y level, and the next ones up
  int32_t fgx, fgy;          // fractions towards the next levels
  int32_t xg, yl, xg1, yl1;  // positions on those levels
};

inline level_pick pick_levels(int32_t x, int32_t y, int32_t lx, int32_t ly) {
  const mipmap_state_rec &m = mipmap_state;
  lx = lx >= 0 ? (lx < m.max_x_level ? lx : m.max_x_level) : 0;
  ly = ly >= 0 ? (ly < m.max_y_level ? ly : m.max_y_level) : 0;
  if (lx < 0) lx = 0;
  if (ly < 0) ly = 0;
  level_pick p;
  p.g = lx >> 12, p.l = ly >> 12;
  p.fgx = lx - p.g * 4096, p.fgy = ly - p.l * 4096;
  // The next level up may not exist at the last level (fraction 0 there).
  p.g1 = p.g + 1 < m.n_x_levels ? p.g + 1 : p.g;
  p.l1 = p.l + 1 < m.n_y_levels ? p.l + 1 : p.l;
  const int32_t xg_raw = level_pos(x, p.g), yl_raw = level_pos(y, p.l);
  p.xg = clamp_pos(xg_raw, m.level_max_x[p.g]);
  p.yl = clamp_pos(yl_raw, m.level_max_y[p.l]);
  p.xg1 = p.g1 == p.g ? p.xg : clamp_pos((xg_raw >> 1) - 1024, m.level_max_x[p.g1]);
  p.yl1 = p.l1 == p.l ? p.yl : clamp_pos((yl_raw >> 1) - 1024, m.level_max_y[p.l1]);
  return p;
}

// The blend of the levels' bilinear samples s1 (g, l), s2 (g1, l1) and the
// third corner that sample3(g or g1, l or l1, x, y, s3) gives.
template <class Sample3>
inline void blend_levels(const level_pick &p, int channels, const int32_t *s1, const int32_t *s2,
                         Sample3 sample3, int16_t *out) {
  int32_t s3[4];
  if (p.fgy + 1 < p.fgx) {
    sample3(p.g1, p.l, p.xg1, p.yl, s3);
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(((4096 - p.fgx) * s1[c] + p.fgy * s2[c] + (p.fgx - p.fgy) * s3[c]) >> 12);
  } else if (p.fgx + 1 < p.fgy) {
    sample3(p.g, p.l1, p.xg, p.yl1, s3);
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(((4096 - p.fgy) * s1[c] + p.fgx * s2[c] + (p.fgy - p.fgx) * s3[c]) >> 12);
  } else {
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(s1[c] + (((s2[c] - s1[c]) * p.fgx) >> 12));
  }
}

template <int C, int E>
void read_levels(int32_t x, int32_t y, int32_t lx, int32_t ly, int16_t *out) {
  const level_pick p = pick_levels(x, y, lx, ly);
  int32_t s1[4], s2[4];
  bilinear_ce<C, E>(p.g, p.l, p.xg, p.yl, s1);
  bilinear_ce<C, E>(p.g1, p.l1, p.xg1, p.yl1, s2);
  blend_levels(p, C, s1, s2,
               [](int g, int l, int32_t xg, int32_t yl, int32_t *s3) { bilinear_ce<C, E>(g, l, xg, yl, s3); },
               out);
}

// The generic read for channel counts below the pixel's samples.
void read_levels_any(int channels, int32_t x, int32_t y, int32_t lx, int32_t ly, int16_t *out) {
  const level_pick p = pick_levels(x, y, lx, ly);
  int32_t s1[4], s2[4];
  bilinear(channels, p.g, p.l, p.xg, p.yl, s1);
  bilinear(channels, p.g1, p.l1, p.xg1, p.yl1, s2);
  blend_levels(p, channels, s1, s2,
               [channels](int g, int l, int32_t xg, int32_t yl, int32_t *s3) { bilinear(channels, g, l, xg, yl, s3); },
               out);
}

// --- The top level a line at a time ---------------------------------------------
//
// One pixel's read with every choice made by arithmetic (the offsets of the
// right and lower neighbours are 0 at a zero fraction, as above), so that the
// loop vectorises: the same int32 sums as bilinear_ce, in any order of
// pixels. B is the address of pixel (-1, -1) of block (0, 0). Samples are
// loaded two at a time as a 32-bit word (low half first), which the
// vectoriser gathers where it cannot gather 16-bit samples; a one-channel
// pixel's word takes the sample after it as its unused half (the block ends
// with spare samples).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pair loads take the low half first");

inline int32_t pair_at(const int16_t *p) {
  int32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}
inline int32_t low_of(int32_t w) { return static_cast<int16_t>(w); }
inline int32_t high_of(int32_t w) { return w >> 16; }
inline int16_t blend(int32_t w00, int32_t w10, int32_t w01, int32_t d, int32_t a, int32_t b, int32_t c,
                     int32_t e) {
  return static_cast<int16_t>((w00 * a + w10 * b + w01 * c + d * e) >> 12);
}

template <int E>
VZ_CLONES void top_line(const int16_t *__restrict B, int32_t L, int32_t max_x,
                                            int32_t max_y, const int32_t *__restrict X,
                                            const int32_t *__restrict Y, int n, int16_t *__restrict o0,
                                            int16_t *__restrict o1, int16_t *__restrict o2,
                                            int16_t *__restrict o3) {
  for (int i = 0; i < n; i++) {
    const int32_t x = X[i] < -4096 ? -4096 : X[i] > max_x ? max_x : X[i];
    const int32_t y = Y[i] < -4096 ? -4096 : Y[i] > max_y ? max_y : Y[i];
    const int32_t ix = x >> 12, iy = y >> 12;
    const int32_t fx = x & 4095, fy = y & 4095;
    const int32_t a = (iy + 1) * L + (ix + 1) * E;
    const int32_t b = a + (fx != 0 ? E : 0);
    const int32_t c = a + (fy != 0 ? L : 0);
    const int32_t e = c + (fx != 0 ? E : 0);
    const int32_t d = (fx * fy) >> 12;
    const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
    const int32_t pa = pair_at(B + a), pb = pair_at(B + b), pc = pair_at(B + c), pe = pair_at(B + e);
    o0[i] = blend(w00, w10, w01, d, low_of(pa), low_of(pb), low_of(pc), low_of(pe));
    if (E >= 2) o1[i] = blend(w00, w10, w01, d, high_of(pa), high_of(pb), high_of(pc), high_of(pe));
    if (E == 3) {
      // Samples 1 and 2: the third channel is the high half.
      const int32_t qa = pair_at(B + a + 1), qb = pair_at(B + b + 1), qc = pair_at(B + c + 1),
                    qe = pair_at(B + e + 1);
      o2[i] = blend(w00, w10, w01, d, high_of(qa), high_of(qb), high_of(qc), high_of(qe));
    }
    if (E == 4) {
      const int32_t qa = pair_at(B + a + 2), qb = pair_at(B + b + 2), qc = pair_at(B + c + 2),
                    qe = pair_at(B + e + 2);
      o2[i] = blend(w00, w10, w01, d, low_of(qa), low_of(qb), low_of(qc), low_of(qe));
      o3[i] = blend(w00, w10, w01, d, high_of(qa), high_of(qb), high_of(qc), high_of(qe));
    }
  }
}

#if defined(__SSE2__)
// The four-sample pixels of the top level, the same sums as top_line<4> by
// whole pixels: one 16-byte load takes a pixel and its right neighbour, two
// rows give the four corners, and pmaddwd forms w00 * p00 + w01 * p01 and
// w10 * p10 + d * p11 per channel from samples interleaved with the row
// below (weights 0 .. 4096 and samples of 16 bits: every product and sum
// is exact in 32 bits, as in the scalar read). A first pass over a chunk
// makes each pixel's offsets and weight pairs in a loop that vectorises; at
// the right border (x of the width, fraction 0) the pair starts one pixel
// to the left with the weights swapped, so that no sample past the block is
// loaded. The lines a few rows below the ones read are prefetched: a warp's
// next lines mostly read there, and in a displaced read the rows taken jump
// within a line too often for the hardware to find the stream.
constexpr int kQuadChunk = 256;
constexpr int kPrefetchRows = 4;

// The first pass over m positions: offsets A (top row) and C (row below)
// and the weight pairs W0, W1 of each pixel.
template <int E = 4>
[[gnu::always_inline]] inline void quad_offsets(int32_t L, int32_t max_x, int32_t max_y,
                                                const int32_t *__restrict X, const int32_t *__restrict Y, int m,
                                                int32_t *__restrict A, int32_t *__restrict C,
                                                int32_t *__restrict W0, int32_t *__restrict W1) {
  for (int i = 0; i < m; i++) {
    const int32_t x = X[i] < -4096 ? -4096 : X[i] > max_x ? max_x : X[i];
    const int32_t y = Y[i] < -4096 ? -4096 : Y[i] > max_y ? max_y : Y[i];
    const int32_t fx = x & 4095, fy = y & 4095;
    const int32_t d = (fx * fy) >> 12;
    const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
    const bool right = x == max_x;  // fraction 0 there
    const int32_t a = ((y >> 12) + 1) * L + ((x >> 12) + (right ? 0 : 1)) * E;
    A[i] = a;
    C[i] = a + (fy != 0 ? L : 0);
    // Low halves weigh the left pixel's samples, high halves the row
    // below's; W0 for the left pixel, W1 for the right one.
    const int32_t left_w = right ? 0 : w00, left_w01 = right ? 0 : w01;
    const int32_t right_w = right ? w00 : w10, right_d = right ? w01 : d;
    W0[i] = static_cast<int32_t>(static_cast<uint32_t>(left_w) | static_cast<uint32_t>(left_w01) << 16);
    W1[i] = static_cast<int32_t>(static_cast<uint32_t>(right_w) | static_cast<uint32_t>(right_d) << 16);
  }
}

// Channel sums of pixel i: 4 int32.
[[gnu::always_inline]] inline __m128i quad_pixel(const int16_t *B, const int32_t *A, const int32_t *C,
                                                 const int32_t *W0, const int32_t *W1, int i) {
  const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + A[i]));
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + C[i]));
  const __m128i left = _mm_unpacklo_epi16(top, low), rightp = _mm_unpackhi_epi16(top, low);
  const __m128i s = _mm_add_epi32(_mm_madd_epi16(left, _mm_set1_epi32(W0[i])),
                                  _mm_madd_epi16(rightp, _mm_set1_epi32(W1[i])));
  return _mm_srai_epi32(s, 12);
}

// Lines of a few rows below the pixel at offset c: a warp reads them for the
// lines to come (a hint; an address past the block loads nothing and cannot
// fault).
[[gnu::always_inline]] inline void prefetch_below(const int16_t *B, int32_t c, int32_t L) {
  _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(B) +
                                              2 * static_cast<uintptr_t>(c + kPrefetchRows * ptrdiff_t{L})),
               _MM_HINT_T0);
}

// The pixels past the last whole group of a chunk, one at a time.
[[gnu::always_inline]] inline void quad_tail(const int16_t *B, const int32_t *A, const int32_t *C,
                                             const int32_t *W0, const int32_t *W1, int i, int m,
                                             int16_t *q0, int16_t *q1, int16_t *q2, int16_t *q3) {
  for (; i < m; i++) {
    alignas(16) int16_t s[8];
    const __m128i p = quad_pixel(B, A, C, W0, W1, i);
    _mm_store_si128(reinterpret_cast<__m128i *>(s), _mm_packs_epi32(p, p));
    q0[i] = s[0];
    q1[i] = s[1];
    q2[i] = s[2];
    q3[i] = s[3];
  }
}

VZ_CLONES void top_line_quads(const int16_t *__restrict B, int32_t L, int32_t max_x, int32_t max_y,
                              const int32_t *__restrict X, const int32_t *__restrict Y, int n,
                              int16_t *__restrict o0, int16_t *__restrict o1, int16_t *__restrict o2,
                              int16_t *__restrict o3) {
  alignas(16) int32_t A[kQuadChunk], C[kQuadChunk], W0[kQuadChunk], W1[kQuadChunk];
  for (int k = 0; k < n; k += kQuadChunk) {
    const int m = n - k < kQuadChunk ? n - k : kQuadChunk;
    quad_offsets(L, max_x, max_y, X + k, Y + k, m, A, C, W0, W1);
    int16_t *__restrict q0 = o0 + k, *__restrict q1 = o1 + k, *__restrict q2 = o2 + k, *__restrict q3 = o3 + k;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
      prefetch_below(B, C[i], L);
      // The sums lie between the corners' samples, so the packs never clamp.
      const __m128i p01 = _mm_packs_epi32(quad_pixel(B, A, C, W0, W1, i), quad_pixel(B, A, C, W0, W1, i + 1));
      const __m128i p23 =
          _mm_packs_epi32(quad_pixel(B, A, C, W0, W1, i + 2), quad_pixel(B, A, C, W0, W1, i + 3));
      const __m128i t0 = _mm_unpacklo_epi16(p01, p23), t1 = _mm_unpackhi_epi16(p01, p23);
      const __m128i c01 = _mm_unpacklo_epi16(t0, t1), c23 = _mm_unpackhi_epi16(t0, t1);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(q0 + i), c01);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(q1 + i), _mm_unpackhi_epi64(c01, c01));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(q2 + i), c23);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(q3 + i), _mm_unpackhi_epi64(c23, c23));
    }
    quad_tail(B, A, C, W0, W1, i, m, q0, q1, q2, q3);
  }
}

#if defined(__x86_64__)
#define VZ_HAVE_WIDE_QUADS 1
// The same read two pixels per 256-bit step, pixels i and i + 4 of a group
// of eight in the low and high halves, so that the packs and unpacks of each
// half form the planes of four pixels as above and one 64-bit permute joins
// the halves' planes. Every sum is the same pmaddwd sum as in the 128-bit
// steps.
//
// Three-sample pixels the same way: the 16-byte load of a pixel and its
// right neighbour takes two samples past them (the rest of the row, or the
// row after it: every block row is followed by more of the buffer), which a
// byte shuffle replaces by the third sample again, so that the fourth sum of
// each pixel repeats its third and only defined samples reach a sum.
template <int E>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pixel_pair_sums(const int16_t *B, const int32_t *A,
                                                                            const int32_t *C, __m256i w0,
                                                                            __m256i w1, __m256i spread, int i) {
  __m256i top = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(B + A[i]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + A[i + 4])), 1);
  __m256i low = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(B + C[i]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + C[i + 4])), 1);
  if constexpr (E == 3) {
    top = _mm256_shuffle_epi8(top, spread);
    low = _mm256_shuffle_epi8(low, spread);
  } else {
    (void)spread;
  }
  const __m256i left = _mm256_unpacklo_epi16(top, low), rightp = _mm256_unpackhi_epi16(top, low);
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(left, w0), _mm256_madd_epi16(rightp, w1));
  return _mm256_srai_epi32(s, 12);
}

// E (3 or 4) planes of n pixels; o3 is unused for three.
template <int E>
[[gnu::target("avx2")]] void top_line_wide(const int16_t *__restrict B, int32_t L, int32_t max_x, int32_t max_y,
                                           const int32_t *__restrict X, const int32_t *__restrict Y, int n,
                                           int16_t *__restrict o0, int16_t *__restrict o1,
                                           int16_t *__restrict o2, int16_t *__restrict o3) {
  static_assert(E == 3 || E == 4);
  alignas(32) int32_t A[kQuadChunk], C[kQuadChunk], W0[kQuadChunk], W1[kQuadChunk];
  // Weight j of a group to the low half, weight j + 4 to the high half.
  const __m256i s0 = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4), s1 = _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5);
  const __m256i s2 = _mm256_setr_epi32(2, 2, 2, 2, 6, 6, 6, 6), s3 = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);
  // Three samples: samples 0 1 2 2 3 4 5 5 of each half.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11,  //
                                          0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11);
  for (int k = 0; k < n; k += kQuadChunk) {
    const int m = n - k < kQuadChunk ? n - k : kQuadChunk;
    quad_offsets<E>(L, max_x, max_y, X + k, Y + k, m, A, C, W0, W1);
    int16_t *__restrict q0 = o0 + k, *__restrict q1 = o1 + k, *__restrict q2 = o2 + k;
    int16_t *__restrict q3 = E == 4 ? o3 + k : nullptr;
    int i = 0;
    for (; i + 8 <= m; i += 8) {
      prefetch_below(B, C[i], L);
      prefetch_below(B, C[i + 4], L);
      const __m256i w0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(W0 + i));
      const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(W1 + i));
      const __m256i r0 = pixel_pair_sums<E>(B, A, C, _mm256_permutevar8x32_epi32(w0, s0),
                                            _mm256_permutevar8x32_epi32(w1, s0), spread, i);
      const __m256i r1 = pixel_pair_sums<E>(B, A, C, _mm256_permutevar8x32_epi32(w0, s1),
                                            _mm256_permutevar8x32_epi32(w1, s1), spread, i + 1);
      const __m256i r2 = pixel_pair_sums<E>(B, A, C, _mm256_permutevar8x32_epi32(w0, s2),
                                            _mm256_permutevar8x32_epi32(w1, s2), spread, i + 2);
      const __m256i r3 = pixel_pair_sums<E>(B, A, C, _mm256_permutevar8x32_epi32(w0, s3),
                                            _mm256_permutevar8x32_epi32(w1, s3), spread, i + 3);
      // Halves: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7; the packs never clamp.
      const __m256i p01 = _mm256_packs_epi32(r0, r1), p23 = _mm256_packs_epi32(r2, r3);
      const __m256i t0 = _mm256_unpacklo_epi16(p01, p23), t1 = _mm256_unpackhi_epi16(p01, p23);
      // Channels 0 and 1 (2 and 3) of pixels 0 .. 3 | 4 .. 7, then of 0 .. 7.
      const __m256i c01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(t0, t1), 0xD8);
      const __m256i c23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(t0, t1), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q0 + i), _mm256_castsi256_si128(c01));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q1 + i), _mm256_extracti128_si256(c01, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q2 + i), _mm256_castsi256_si128(c23));
      if constexpr (E == 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(q3 + i), _mm256_extracti128_si256(c23, 1));
    }
    if constexpr (E == 4) {
      quad_tail(B, A, C, W0, W1, i, m, q0, q1, q2, q3);
    } else {
      // The rest one pixel at a time, as top_line<3> reads it.
      for (; i < m; i++) {
        const int32_t a = A[i], c = C[i];
        const int32_t w0 = W0[i], w1 = W1[i];
        const int32_t lw = static_cast<int16_t>(w0), lw01 = w0 >> 16, rw = static_cast<int16_t>(w1), rd = w1 >> 16;
        int16_t *const q[3] = {q0, q1, q2};
        for (int e = 0; e < 3; e++)
          q[e][i] =
              static_cast<int16_t>((lw * B[a + e] + lw01 * B[c + e] + rw * B[a + 3 + e] + rd * B[c + 3 + e]) >> 12);
      }
    }
  }
}

bool wide_quads_supported() { return line_read_level() >= VZ_VECTORS_AVX2; }
#endif
#endif

// The level tables of a line read across the levels: sample offsets of the
// blocks' rows and columns from the buffer's start, and the clamps.
struct level_tables {
  int32_t row[MIPMAP_MAX_LEVELS], col[MIPMAP_MAX_LEVELS];
  int32_t max_x[MIPMAP_MAX_LEVELS], max_y[MIPMAP_MAX_LEVELS];
  int32_t L, n_x, n_y, max_xl, max_yl;
};

// clamp_pos for max >= -4096, as a minimum and a maximum.
inline int32_t clamp_to(int32_t p, int32_t max) {
  const int32_t q = p < max ? p : max;
  return q > -4096 ? q : -4096;
}

// A line read across the levels runs in two steps over chunks of positions.
// The first, a loop the compiler vectorises, makes every choice of
// read_levels by arithmetic: for each of the three bilinear reads the
// sample offsets of its four pixels (the right and lower neighbours at a
// zero fraction are the pixel itself, as in bilinear_ce) and its weights as
// int16 pairs, and the weights of the blend (the plain blend s1 + (s2 - s1)
// * fgx >> 12 is the blend of weights 4096 - fgx, fgx and 0: the same floor).
// The second reads each pixel's channels as one vector and sums with
// multiply-adds of int16 pairs: the same int32 sums, none of which can
// overflow (weights 0 .. 4096 summing to 4096, samples int16).
//
// Pixels of three and four samples are read a pixel pair at a time, as the
// top level's quads are: one 16-byte load takes a pixel and its right
// neighbour, the same load on the row below the lower two, and the taps and
// weights are those of the pair (at the right border, fraction 0, the pair
// starts one pixel to the left with the weights swapped, so that no sample
// past the block reaches a sum).
constexpr int kLevelsChunk = 128;

struct levels_chunk {
  // Each row 3 entries longer than the chunk: a position's weights are
  // loaded with the next three's (unused past the chunk's count).
  // One and two samples: offsets of pixels 00, 10, 01, 11 of reads 1 .. 3,
  // their weights w00 | w10 << 16 (top) and w01 | d << 16 (low). Three and
  // four: offsets of the pairs on the upper and lower rows (taps 0 and 1),
  // the left pixel's weights upper | lower << 16 (top), the right one's
  // (low).
  int32_t tap[3][4][kLevelsChunk];
  int32_t top[3][kLevelsChunk + 3];
  int32_t low[3][kLevelsChunk + 3];
  int32_t mix[3][kLevelsChunk + 3];  // the blend's weight of read 1 .. 3 (low half)
  int32_t L;                         // the buffer's row length
};

inline int32_t pair16(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(lo) & 0xFFFFu) | (static_cast<uint32_t>(hi) << 16));
}

template <int E>
[[gnu::always_inline]] inline void bilinear_taps(const level_tables &t, int32_t block, int32_t x, int32_t y,
                                                 levels_chunk &k, int r, int i) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = x & 4095, fy = y & 4095;
  const int32_t a = block + (iy + 1) * t.L + (ix + 1) * E;
  const int32_t dx = fx != 0 ? E : 0, dy = fy != 0 ? t.L : 0;
  const int32_t d = (fx * fy) >> 12;
  k.tap[r][0][i] = a;
  k.tap[r][1][i] = a + dx;
  k.tap[r][2][i] = a + dy;
  k.tap[r][3][i] = a + dy + dx;
  k.top[r][i] = pair16(d - fx - fy + 4096, fx - d);
  k.low[r][i] = pair16(fy - d, d);
}

// The pair taps of a read of a block whose x clamp is max_x (x already
// clamped to it).
template <int E>
[[gnu::always_inline]] inline void pair_taps(const level_tables &t, int32_t block, int32_t x, int32_t y,
                                             int32_t max_x, levels_chunk &k, int r, int i) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = x & 4095, fy = y & 4095;
  const int32_t d = (fx * fy) >> 12;
  const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
  const bool right = x == max_x;
  const int32_t a = block + (iy + 1) * t.L + (ix + (right ? 0 : 1)) * E;
  k.tap[r][0][i] = a;
  k.tap[r][1][i] = a + (fy != 0 ? t.L : 0);
  k.top[r][i] = pair16(right ? 0 : w00, right ? 0 : w01);
  k.low[r][i] = pair16(right ? w00 : w10, right ? w01 : d);
}

// The taps of read r: by pairs for three and four samples.
template <int E>
[[gnu::always_inline]] inline void read_taps(const level_tables &t, int32_t block, int32_t x, int32_t y,
                                             int32_t max_x, levels_chunk &k, int r, int i) {
  if constexpr (E >= 3)
    pair_taps<E>(t, block, x, y, max_x, k, r, i);
  else
    bilinear_taps<E>(t, block, x, y, k, r, i);
}

// How a chunk's positions find their levels' table entries: read from the
// tables for each; all between levels (g, l) and the next ones up, the
// entries read once; or all within a few levels of (g, l), the entries of
// those levels read once and each position's chosen among them.
enum class level_span_kind { any, uniform, near };
constexpr int kNearLevels = 4;  // levels g .. g + 3 (the next ones up of g + 2 included)

// The tables' entries of levels base .. base + kNearLevels - 1 (the last
// level's where past it).
struct near_tables {
  int32_t row[kNearLevels], col[kNearLevels], max_x[kNearLevels], max_y[kNearLevels];
};

inline near_tables near_entries(const level_tables &t, int32_t g, int32_t l) {
  near_tables w;
  for (int j = 0; j < kNearLevels; j++) {
    const int32_t gj = g + j < MIPMAP_MAX_LEVELS ? g + j : MIPMAP_MAX_LEVELS - 1;
    const int32_t lj = l + j < MIPMAP_MAX_LEVELS ? l + j : MIPMAP_MAX_LEVELS - 1;
    w.row[j] = t.row[lj];
    w.col[j] = t.col[gj];
    w.max_x[j] = t.max_x[gj];
    w.max_y[j] = t.max_y[lj];
  }
  return w;
}

// Entry j (0 .. kNearLevels - 1) of a near table, by choices the loop
// vectorises.
inline int32_t near_entry(const int32_t *w, int32_t j) {
  return j == 0 ? w[0] : j == 1 ? w[1] : j == 2 ? w[2] : w[3];
}

// The choices of n positions; G and Lv the levels of a uniform chunk, the
// least levels of a near one.
template <int E, level_span_kind Kind>
[[gnu::always_inline]] inline void choose_levels(const level_tables &t, int32_t G, int32_t Lv,
                                                 const int32_t *__restrict X, const int32_t *__restrict Y,
                                                 const int32_t *__restrict LX, const int32_t *__restrict LY, int n,
                                                 levels_chunk &__restrict k) {
  constexpr bool Uniform = Kind == level_span_kind::uniform, Near = Kind == level_span_kind::near;
  const near_tables w = Near ? near_entries(t, G, Lv) : near_tables{};
  for (int i = 0; i < n; i++) {
    int32_t lx = LX[i] < t.max_xl ? LX[i] : t.max_xl, ly = LY[i] < t.max_yl ? LY[i] : t.max_yl;
    lx = lx < 0 ? 0 : lx;
    ly = ly < 0 ? 0 : ly;
    const int32_t g = Uniform ? G : lx >> 12, l = Uniform ? Lv : ly >> 12;
    const int32_t fgx = lx & 4095, fgy = ly & 4095;
    const int32_t g1 = g + 1 < t.n_x ? g + 1 : g;
    const int32_t l1 = l + 1 < t.n_y ? l + 1 : l;
    const int32_t xg_raw = ((X[i] + 2048) >> g) - 2048, yl_raw = ((Y[i] + 2048) >> l) - 2048;
    // Every table load unconditional: a load under a choice keeps the loop
    // from vectorising.
    const int32_t mx = Near ? near_entry(w.max_x, g - G) : t.max_x[g];
    const int32_t my = Near ? near_entry(w.max_y, l - Lv) : t.max_y[l];
    const int32_t mx1 = Near ? near_entry(w.max_x, g1 - G) : t.max_x[g1];
    const int32_t my1 = Near ? near_entry(w.max_y, l1 - Lv) : t.max_y[l1];
    const int32_t xg = clamp_to(xg_raw, mx);
    const int32_t yl = clamp_to(yl_raw, my);
    const int32_t xg1_other = clamp_to((xg_raw >> 1) - 1024, mx1);
    const int32_t yl1_other = clamp_to((yl_raw >> 1) - 1024, my1);
    const int32_t xg1 = g1 == g ? xg : xg1_other;
    const int32_t yl1 = l1 == l ? yl : yl1_other;
    const bool across_x = fgy + 1 < fgx, across_y = (!across_x) & (fgx + 1 < fgy);
    // The blocks' offsets likewise, the third read's chosen between two.
    const int32_t row = Near ? near_entry(w.row, l - Lv) : t.row[l];
    const int32_t row1 = Near ? near_entry(w.row, l1 - Lv) : t.row[l1];
    const int32_t col = Near ? near_entry(w.col, g - G) : t.col[g];
    const int32_t col1 = Near ? near_entry(w.col, g1 - G) : t.col[g1];
    read_taps<E>(t, row + col, xg, yl, mx, k, 0, i);
    // At whole level coordinates the blend takes the first read alone: the
    // second is that read again, at weight 0 all the same, so that a read of
    // block (0, 0) at level coordinates 0 takes samples of that block alone.
    const bool whole = (fgx | fgy) == 0;
    read_taps<E>(t, whole ? row + col : row1 + col1, whole ? xg : xg1, whole ? yl : yl1, whole ? mx : mx1, k, 1,
                 i);
    read_taps<E>(t, across_x ? row + col1 : row1 + col, across_x ? xg1 : xg, across_x ? yl : yl1,
                 across_x ? mx1 : mx, k, 2, i);
    const bool three = across_x | across_y;
    const int32_t w1 = across_x ? 4096 - fgx : 4096 - fgy, w2 = across_x ? fgy : fgx;
    const int32_t w3 = across_x ? fgx - fgy : fgy - fgx;
    k.mix[0][i] = three ? w1 : 4096 - fgx;
    k.mix[1][i] = three ? w2 : fgx;
    k.mix[2][i] = three ? w3 : 0;
  }
}

template <int E>
VZ_CLONES void levels_choose(const level_tables &t, const int32_t *__restrict X, const int32_t *__restrict Y,
                             const int32_t *__restrict LX, const int32_t *__restrict LY, int n,
                             levels_chunk &__restrict k) {
  // The levels' range over the positions: most chunks of a smooth level
  // plane lie between one pair of levels.
  int32_t g_lo = INT32_MAX, g_hi = 0, l_lo = INT32_MAX, l_hi = 0;
  for (int i = 0; i < n; i++) {
    int32_t lx = LX[i] < t.max_xl ? LX[i] : t.max_xl, ly = LY[i] < t.max_yl ? LY[i] : t.max_yl;
    lx = (lx < 0 ? 0 : lx) >> 12;
    ly = (ly < 0 ? 0 : ly) >> 12;
    g_lo = lx < g_lo ? lx : g_lo;
    g_hi = lx > g_hi ? lx : g_hi;
    l_lo = ly < l_lo ? ly : l_lo;
    l_hi = ly > l_hi ? ly : l_hi;
  }
  if (g_lo == g_hi && l_lo == l_hi)
    choose_levels<E, level_span_kind::uniform>(t, g_lo, l_lo, X, Y, LX, LY, n, k);
  else if (g_hi - g_lo < kNearLevels - 1 && l_hi - l_lo < kNearLevels - 1)
    choose_levels<E, level_span_kind::near>(t, g_lo, l_lo, X, Y, LX, LY, n, k);
  else
    choose_levels<E, level_span_kind::any>(t, 0, 0, X, Y, LX, LY, n, k);
}

// The E (1 or 2) samples at p in the low lanes, zeros above: only the
// pixel's own samples are loaded, for a pixel on the far border is followed
// by samples that no build writes.
template <int E>
[[gnu::always_inline]] inline __m128i load_pixel(const int16_t *p) {
  static_assert(E <= 2);
  if (E == 1) return _mm_cvtsi32_si128(static_cast<uint16_t>(p[0]));
  int32_t w;
  memcpy(&w, p, sizeof w);
  return _mm_cvtsi32_si128(w);
}

// The int32 at lane J of w in every lane.
template <int J>
[[gnu::always_inline]] inline __m128i lane(__m128i w) {
  return _mm_shuffle_epi32(w, J * 0x55);
}

// The weights of four positions from i on, a vector per table.
struct levels_weights {
  __m128i top[3], low[3], mix[3];
};

inline levels_weights weights_at(const levels_chunk &k, int i) {
  levels_weights w;
  for (int r = 0; r < 3; r++) {
    w.top[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&k.top[r][i]));
    w.low[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&k.low[r][i]));
    w.mix[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&k.mix[r][i]));
  }
  return w;
}

// A pixel pair of three or four samples from p: the left pixel's samples
// in lanes 0 .. 2 (3), the right one's in lanes 4 .. 6 (7); for three, lane
// 3 holds the right pixel's first sample and lane 7 a zero (unread
// channels), and no sample past the pair is loaded.
template <int E>
[[gnu::always_inline]] inline __m128i load_pair(const int16_t *p) {
  if (E == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                            _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2)), 16));
}

// Read r of position i + J: its channels' int32 sums >> 12.
template <int E, int J>
[[gnu::always_inline]] inline __m128i bilinear_sum(const int16_t *__restrict B, const levels_chunk &k,
                                                   const levels_weights &w, int r, int i) {
  if constexpr (E >= 3) {
    const __m128i upper = load_pair<E>(B + k.tap[r][0][i + J]), lower = load_pair<E>(B + k.tap[r][1][i + J]);
    const __m128i left = _mm_madd_epi16(_mm_unpacklo_epi16(upper, lower), lane<J>(w.top[r]));
    const __m128i rightp = _mm_madd_epi16(_mm_unpackhi_epi16(upper, lower), lane<J>(w.low[r]));
    return _mm_srai_epi32(_mm_add_epi32(left, rightp), 12);
  } else {
    const __m128i p00 = load_pixel<E>(B + k.tap[r][0][i + J]), p10 = load_pixel<E>(B + k.tap[r][1][i + J]);
    const __m128i p01 = load_pixel<E>(B + k.tap[r][2][i + J]), p11 = load_pixel<E>(B + k.tap[r][3][i + J]);
    const __m128i upper = _mm_madd_epi16(_mm_unpacklo_epi16(p00, p10), lane<J>(w.top[r]));
    const __m128i lower = _mm_madd_epi16(_mm_unpacklo_epi16(p01, p11), lane<J>(w.low[r]));
    return _mm_srai_epi32(_mm_add_epi32(upper, lower), 12);
  }
}

// The blended channels of position i + J as int32 (each within int16: the
// multiply-adds take the sums' low halves, their high halves weighted 0).
template <int E, int J>
[[gnu::always_inline]] inline __m128i levels_pixel(const int16_t *__restrict B, const levels_chunk &k,
                                                   const levels_weights &w, int i) {
  const __m128i s1 = bilinear_sum<E, J>(B, k, w, 0, i), s2 = bilinear_sum<E, J>(B, k, w, 1, i);
  const __m128i s3 = bilinear_sum<E, J>(B, k, w, 2, i);
  const __m128i a = _mm_madd_epi16(s1, lane<J>(w.mix[0]));
  const __m128i b = _mm_madd_epi16(s2, lane<J>(w.mix[1]));
  const __m128i c = _mm_madd_epi16(s3, lane<J>(w.mix[2]));
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), c), 12);
}

template <int E>
VZ_CLONES void levels_read(const int16_t *__restrict B, const levels_chunk &k, int from, int n,
                           int16_t *__restrict o0, int16_t *__restrict o1, int16_t *__restrict o2,
                           int16_t *__restrict o3) {
  int16_t *const o[4] = {o0, o1, o2, o3};
  int i = from;
  // Four positions at a time: their channels turned into a row per channel.
  for (; i + 4 <= n; i += 4) {
    // The rows below the reads', which a warp's next lines mostly read.
    for (int r = 0; r < 3; r++) prefetch_below(B, k.tap[r][E >= 3 ? 1 : 2][i], k.L);
    const levels_weights w = weights_at(k, i);
    const __m128i ab = _mm_packs_epi32(levels_pixel<E, 0>(B, k, w, i), levels_pixel<E, 1>(B, k, w, i));
    const __m128i cd = _mm_packs_epi32(levels_pixel<E, 2>(B, k, w, i), levels_pixel<E, 3>(B, k, w, i));
    const __m128i t0 = _mm_unpacklo_epi16(ab, cd), t1 = _mm_unpackhi_epi16(ab, cd);
    const __m128i c01 = _mm_unpacklo_epi16(t0, t1), c23 = _mm_unpackhi_epi16(t0, t1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o[0] + i), c01);
    if (E >= 2) _mm_storel_epi64(reinterpret_cast<__m128i *>(o[E >= 2 ? 1 : 0] + i), _mm_unpackhi_epi64(c01, c01));
    if (E >= 3) _mm_storel_epi64(reinterpret_cast<__m128i *>(o[E >= 3 ? 2 : 0] + i), c23);
    if (E >= 4) _mm_storel_epi64(reinterpret_cast<__m128i *>(o[E >= 4 ? 3 : 0] + i), _mm_unpackhi_epi64(c23, c23));
  }
  // The last few one at a time, their weights from a chunk's spare room.
  for (; i < n; i++) {
    const levels_weights w = weights_at(k, i);
    alignas(16) int16_t s[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(s), _mm_packs_epi32(levels_pixel<E, 0>(B, k, w, i), _mm_setzero_si128()));
    for (int c = 0; c < E; c++) o[c][i] = s[c];
  }
}

#if defined(__x86_64__)
#define VZ_HAVE_WIDE_LEVELS 1
// The read of pixels of three and four samples by 512-bit steps: four
// positions' pixel pairs side by side, one in each 128-bit lane, so that
// each lane makes the same multiply-adds as levels_read does for its
// position; sixteen positions a step, whose int16 results one permutation
// per two channels turns into planes. Three-sample pairs are loaded 16 bytes
// at a time and a byte shuffle spreads the left pixel to lanes 0 .. 2 and the
// right one to 4 .. 6, repeating the third sample of each in the unread
// channel, so that the two samples past the pair never reach a sum.

// Where sample q of the planes of channels c0, c0 + 1 (q / 16 the channel,
// q % 16 the position) lies in the packs of the four groups' results: groups
// 0, 1 in the first pack, 2, 3 in the second (index + 32); within a pack,
// lane j holds position j of the even group, then of the odd group.
struct plane_order {
  int16_t index[2][32];
};
constexpr plane_order make_plane_order() {
  plane_order p{};
  for (int h = 0; h < 2; h++)
    for (int q = 0; q < 32; q++) {
      const int c = 2 * h + q / 16, pos = q % 16, g = pos / 4, j = pos % 4;
      p.index[h][q] = static_cast<int16_t>((g >= 2 ? 32 : 0) + j * 8 + (g & 1 ? 4 : 0) + c);
    }
  return p;
}
alignas(64) constexpr plane_order kPlaneOrder = make_plane_order();

template <int E>
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i pairs_512(const int16_t *B,
                                                                                 const int32_t *off,
                                                                                 __m512i spread) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(B + off[0])));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + off[1])), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + off[2])), 2);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + off[3])), 3);
  if constexpr (E == 3) {
    v = _mm512_shuffle_epi8(v, spread);
  } else {
    (void)spread;
  }
  return v;
}

// The blended channels of positions i + 4g .. i + 4g + 3 as int32, a lane
// each; W the weights of positions i .. i + 15.
template <int E>
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i levels_group_512(
    const int16_t *__restrict B, const levels_chunk &k, const __m512i (&W)[3][3], __m512i spread, int i, int g) {
  const __m512i at = _mm512_add_epi32(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                      _mm512_set1_epi32(4 * g));
  __m512i acc = _mm512_setzero_si512();
  for (int r = 0; r < 3; r++) {
    // The rows below the reads', which a warp's next lines mostly read.
    prefetch_below(B, k.tap[r][1][i + 4 * g], k.L);
    const __m512i upper = pairs_512<E>(B, &k.tap[r][0][i + 4 * g], spread);
    const __m512i lower = pairs_512<E>(B, &k.tap[r][1][i + 4 * g], spread);
    const __m512i left = _mm512_madd_epi16(_mm512_unpacklo_epi16(upper, lower), _mm512_permutexvar_epi32(at, W[r][0]));
    const __m512i rightp =
        _mm512_madd_epi16(_mm512_unpackhi_epi16(upper, lower), _mm512_permutexvar_epi32(at, W[r][1]));
    const __m512i sum = _mm512_srai_epi32(_mm512_add_epi32(left, rightp), 12);
    acc = _mm512_add_epi32(acc, _mm512_madd_epi16(sum, _mm512_permutexvar_epi32(at, W[r][2])));
  }
  return _mm512_srai_epi32(acc, 12);
}

template <int E>
[[gnu::target("avx512f,avx512bw")]] void levels_read_wide(const int16_t *__restrict B, const levels_chunk &k,
                                                          int n, int16_t *__restrict o0, int16_t *__restrict o1,
                                                          int16_t *__restrict o2, int16_t *__restrict o3) {
  static_assert(E == 3 || E == 4);
  const __m512i spread =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11));
  const __m512i order01 = _mm512_load_si512(kPlaneOrder.index[0]);
  const __m512i order23 = _mm512_load_si512(kPlaneOrder.index[1]);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512i W[3][3];
    for (int r = 0; r < 3; r++) {
      W[r][0] = _mm512_loadu_si512(&k.top[r][i]);
      W[r][1] = _mm512_loadu_si512(&k.low[r][i]);
      W[r][2] = _mm512_loadu_si512(&k.mix[r][i]);
    }
    // The blends lie between the samples read, so the packs never clamp.
    const __m512i p01 =
        _mm512_packs_epi32(levels_group_512<E>(B, k, W, spread, i, 0), levels_group_512<E>(B, k, W, spread, i, 1));
    const __m512i p23 =
        _mm512_packs_epi32(levels_group_512<E>(B, k, W, spread, i, 2), levels_group_512<E>(B, k, W, spread, i, 3));
    const __m512i c01 = _mm512_permutex2var_epi16(p01, order01, p23);
    const __m512i c23 = _mm512_permutex2var_epi16(p01, order23, p23);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o0 + i), _mm512_castsi512_si256(c01));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o1 + i), _mm512_extracti64x4_epi64(c01, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o2 + i), _mm512_castsi512_si256(c23));
    if constexpr (E == 4) _mm256_storeu_si256(reinterpret_cast<__m256i *>(o3 + i), _mm512_extracti64x4_epi64(c23, 1));
  }
  if (i < n) levels_read<E>(B, k, i, n, o0, o1, o2, o3);
}

// The same by 256-bit steps: positions i + J and i + 4 + J side by side, so
// that the packs and unpacks of each half form the planes of four positions
// as in levels_read and one 64-bit permute joins the halves (as
// top_line_wide does).
template <int E>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pairs_256(const int16_t *B, int32_t lo, int32_t hi,
                                                                     __m256i spread) {
  __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(B + lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(B + hi)), 1);
  if constexpr (E == 3) {
    v = _mm256_shuffle_epi8(v, spread);
  } else {
    (void)spread;
  }
  return v;
}

template <int E>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i levels_pair_256(const int16_t *__restrict B,
                                                                           const levels_chunk &k,
                                                                           const __m256i (&W)[3][3],
                                                                           __m256i spread, int i, int J) {
  const __m256i at = _mm256_setr_epi32(J, J, J, J, J + 4, J + 4, J + 4, J + 4);
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < 3; r++) {
    prefetch_below(B, k.tap[r][1][i + J], k.L);
    const __m256i upper = pairs_256<E>(B, k.tap[r][0][i + J], k.tap[r][0][i + 4 + J], spread);
    const __m256i lower = pairs_256<E>(B, k.tap[r][1][i + J], k.tap[r][1][i + 4 + J], spread);
    const __m256i left =
        _mm256_madd_epi16(_mm256_unpacklo_epi16(upper, lower), _mm256_permutevar8x32_epi32(W[r][0], at));
    const __m256i rightp =
        _mm256_madd_epi16(_mm256_unpackhi_epi16(upper, lower), _mm256_permutevar8x32_epi32(W[r][1], at));
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(left, rightp), 12);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(sum, _mm256_permutevar8x32_epi32(W[r][2], at)));
  }
  return _mm256_srai_epi32(acc, 12);
}

template <int E>
[[gnu::target("avx2")]] void levels_read_avx2(const int16_t *__restrict B, const levels_chunk &k, int n,
                                              int16_t *__restrict o0, int16_t *__restrict o1,
                                              int16_t *__restrict o2, int16_t *__restrict o3) {
  static_assert(E == 3 || E == 4);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11,  //
                                          0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i W[3][3];
    for (int r = 0; r < 3; r++) {
      W[r][0] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&k.top[r][i]));
      W[r][1] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&k.low[r][i]));
      W[r][2] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&k.mix[r][i]));
    }
    // Halves: positions 0, 1 | 4, 5 and 2, 3 | 6, 7; the packs never clamp.
    const __m256i p01 =
        _mm256_packs_epi32(levels_pair_256<E>(B, k, W, spread, i, 0), levels_pair_256<E>(B, k, W, spread, i, 1));
    const __m256i p23 =
        _mm256_packs_epi32(levels_pair_256<E>(B, k, W, spread, i, 2), levels_pair_256<E>(B, k, W, spread, i, 3));
    const __m256i t0 = _mm256_unpacklo_epi16(p01, p23), t1 = _mm256_unpackhi_epi16(p01, p23);
    const __m256i c01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(t0, t1), 0xD8);
    const __m256i c23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(t0, t1), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o0 + i), _mm256_castsi256_si128(c01));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o1 + i), _mm256_extracti128_si256(c01, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o2 + i), _mm256_castsi256_si128(c23));
    if constexpr (E == 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(o3 + i), _mm256_extracti128_si256(c23, 1));
  }
  if (i < n) levels_read<E>(B, k, i, n, o0, o1, o2, o3);
}
#endif

// The positions two chunks on from X and Y: a long line's positions come
// from planes too large for the cache (a hint, as prefetch_below; an address
// past the line loads nothing).
inline void prefetch_positions(const int32_t *X, const int32_t *Y) {
  constexpr uintptr_t ahead = 2 * kLevelsChunk * sizeof(int32_t);
  for (uintptr_t q = 0; q < kLevelsChunk * sizeof(int32_t); q += 64) {
    _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(X) + ahead + q), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(Y) + ahead + q), _MM_HINT_T0);
  }
}

// read_levels<E, E> for n positions.
template <int E>
void levels_line(const int16_t *B, const level_tables &t, const int32_t *X, const int32_t *Y, const int32_t *LX,
                 const int32_t *LY, int n, int16_t *const *out) {
  levels_chunk k;
  k.L = t.L;
#if defined(VZ_HAVE_WIDE_LEVELS)
  const int level = E >= 3 ? line_read_level() : VZ_VECTORS_BASELINE;
#endif
  for (int j = 0; j < n; j += kLevelsChunk) {
    const int c = n - j < kLevelsChunk ? n - j : kLevelsChunk;
    prefetch_positions(X + j, Y + j);
    levels_choose<E>(t, X + j, Y + j, LX + j, LY + j, c, k);
#if defined(VZ_HAVE_WIDE_LEVELS)
    if constexpr (E >= 3) {
      if (level >= VZ_VECTORS_AVX512BW) {
        levels_read_wide<E>(B, k, c, out[0] + j, out[1] + j, out[2] + j, E >= 4 ? out[3] + j : nullptr);
        continue;
      }
      if (level >= VZ_VECTORS_AVX2) {
        levels_read_avx2<E>(B, k, c, out[0] + j, out[1] + j, out[2] + j, E >= 4 ? out[3] + j : nullptr);
        continue;
      }
    }
#endif
    levels_read<E>(B, k, 0, c, out[0] + j, E >= 2 ? out[1] + j : nullptr, E >= 3 ? out[2] + j : nullptr,
                   E >= 4 ? out[3] + j : nullptr);
  }
}

// The uv mapping of a line: fix pixel positions, and a flag for each
// position outside a bounded axis.
VZ_CLONES void uv_to_xy_line(const fix *__restrict U, const fix *__restrict V, int n, int32_t *__restrict X,
                             int32_t *__restrict Y, uint8_t *__restrict outside) {
  const mipmap_state_rec &m = mipmap_state;
  const int64_t u0 = m.uv_u0, v0 = m.uv_v0, su = m.uv_u_scale16, sv = m.uv_v_scale16;
  const int64_t ay = inv_aspect_y_scale_fix, fw = frame_width, fh = frame_height;
  const int64_t x0 = int64_t{temp_x0_fix} + 2048, y0 = int64_t{temp_y0_fix} + 2048;
  const int32_t wx = mipmap_wrap_x, mx = mipmap_mirror_x, wy = mipmap_wrap_y, my = mipmap_mirror_y;
  for (int i = 0; i < n; i++) {
    int32_t tx = static_cast<int32_t>(((static_cast<fix>(U[i] - u0)) * su) >> 12);
    const fix vf = static_cast<fix>((static_cast<int64_t>(V[i]) * ay) >> 12);
    int32_t ty = static_cast<int32_t>(((static_cast<fix>(vf - v0)) * sv) >> 12);
    const bool out_x = !wx && (tx < -65536 || tx > 131072);
    const bool out_y = !wy && (ty < -65536 || ty > 131072);
    const int32_t fold_x = mx && (tx & 0x10000) ? ~tx & 0xFFFF : tx & 0xFFFF;
    const int32_t fold_y = my && (ty & 0x10000) ? ~ty & 0xFFFF : ty & 0xFFFF;
    tx = wx ? fold_x : tx;
    ty = wy ? fold_y : ty;
    X[i] = static_cast<int32_t>(((tx * fw) >> 4) - x0);
    Y[i] = static_cast<int32_t>(((ty * fh) >> 4) - y0);
    outside[i] = out_x || out_y;
  }
}

}  // namespace

int mipmap_line_read_level = VZ_VECTORS_AVX512BW;

void mipmap_read_xy_toplevel(int channels, int32_t x, int32_t y, int16_t *out) {
  int32_t r[4];
  bilinear(channels, 0, 0, clamp_pos(x, mipmap_state.level_max_x[0]),
           clamp_pos(y, mipmap_state.level_max_y[0]), r);
  for (int c = 0; c < channels; c++) out[c] = static_cast<int16_t>(r[c]);
}

void mipmap_read_xy_levels(int channels, int32_t x, int32_t y, int32_t lx, int32_t ly,
                           int16_t *out) {
  if (channels == mipmap_state.elnum) {
    switch (channels) {
      case 1: return read_levels<1, 1>(x, y, lx, ly, out);
      case 2: return read_levels<2, 2>(x, y, lx, ly, out);
      case 3: return read_levels<3, 3>(x, y, lx, ly, out);
      case 4: return read_levels<4, 4>(x, y, lx, ly, out);
      default: break;
    }
  }
  read_levels_any(channels, x, y, lx, ly, out);
}

void mipmap_read_xy_toplevel_line(int channels, const int32_t *x, const int32_t *y, int n,
                                  int16_t *const *out) {
  const mipmap_state_rec &m = mipmap_state;
  if (n <= 0) return;
  if (channels == m.elnum && channels >= 1 && channels <= 4) {
    const int16_t *B = m.level_row[0];
    const int32_t L = m.row_length, mx = m.level_max_x[0], my = m.level_max_y[0];
    switch (channels) {
      case 1: return top_line<1>(B, L, mx, my, x, y, n, out[0], nullptr, nullptr, nullptr);
      case 2: return top_line<2>(B, L, mx, my, x, y, n, out[0], out[1], nullptr, nullptr);
      case 3:
#if defined(VZ_HAVE_WIDE_QUADS)
        if (wide_quads_supported())
          return top_line_wide<3>(B, L, mx, my, x, y, n, out[0], out[1], out[2], nullptr);
#endif
        return top_line<3>(B, L, mx, my, x, y, n, out[0], out[1], out[2], nullptr);
      default:
#if defined(__SSE2__)
#if defined(VZ_HAVE_WIDE_QUADS)
        if (wide_quads_supported())
          return top_line_wide<4>(B, L, mx, my, x, y, n, out[0], out[1], out[2], out[3]);
#endif
        return top_line_quads(B, L, mx, my, x, y, n, out[0], out[1], out[2], out[3]);
#else
        return top_line<4>(B, L, mx, my, x, y, n, out[0], out[1], out[2], out[3]);
#endif
    }
  }
  int16_t s[4];
  for (int i = 0; i < n; i++) {
    mipmap_read_xy_toplevel(channels, x[i], y[i], s);
    for (int c = 0; c < channels; c++) out[c][i] = s[c];
  }
}

void mipmap_read_xy_levels_line(int channels, const int32_t *x, const int32_t *y, const int32_t *lx,
                                const int32_t *ly, int n, int16_t *const *out) {
  const mipmap_state_rec &m = mipmap_state;
  if (n <= 0) return;
  if (channels != m.elnum || channels < 1 || channels > 4) {
    int16_t s[4];
    for (int i = 0; i < n; i++) {
      mipmap_read_xy_levels(channels, x[i], y[i], lx[i], ly[i], s);
      for (int c = 0; c < channels; c++) out[c][i] = s[c];
    }
    return;
  }
  level_tables t;
  for (int k = 0; k < MIPMAP_MAX_LEVELS; k++) {
    t.row[k] = k < m.n_y_levels ? static_cast<int32_t>(m.level_row[k] - m.buffer) : 0;
    t.col[k] = k < m.n_x_levels ? m.level_x_offset[k] : 0;
    t.max_x[k] = m.level_max_x[k];
    t.max_y[k] = m.level_max_y[k];
  }
  t.L = m.row_length;
  t.n_x = m.n_x_levels;
  t.n_y = m.n_y_levels;
  t.max_xl = m.max_x_level;
  t.max_yl = m.max_y_level;
  const int16_t *B = m.buffer;
  switch (channels) {
    case 1: return levels_line<1>(B, t, x, y, lx, ly, n, out);
    case 2: return levels_line<2>(B, t, x, y, lx, ly, n, out);
    case 3: return levels_line<3>(B, t, x, y, lx, ly, n, out);
    default: return levels_line<4>(B, t, x, y, lx, ly, n, out);
  }
}

bool mipmap_uv_to_xy(fix u, fix v, int32_t *x, int32_t *y) {
  const mipmap_state_rec &m = mipmap_state;
  int32_t tx = static_cast<int32_t>((static_cast<int64_t>(u - m.uv_u0) * m.uv_u_scale16) >> 12);
  if (!edge(&tx, mipmap_wrap_x, mipmap_mirror_x)) return false;
  const fix vf = static_cast<fix>((static_cast<int64_t>(v) * inv_aspect_y_scale_fix) >> 12);
  int32_t ty = static_cast<int32_t>((static_cast<int64_t>(vf - m.uv_v0) * m.uv_v_scale16) >> 12);
  if (!edge(&ty, mipmap_wrap_y, mipmap_mirror_y)) return false;
  *x = static_cast<int32_t>(((static_cast<int64_t>(tx) * frame_width) >> 4) - temp_x0_fix - 2048);
  *y = static_cast<int32_t>(((static_cast<int64_t>(ty) * frame_height) >> 4) - temp_y0_fix - 2048);
  return true;
}

void mipmap_read_uv_toplevel(int channels, fix u, fix v, int16_t *out) {
  int32_t x, y;
  if (!mipmap_uv_to_xy(u, v, &x, &y)) return border_out(channels, out);
  mipmap_read_xy_toplevel(channels, x, y, out);
}

void mipmap_read_uv_toplevel_line(int channels, const fix *u, const fix *v, int n, int16_t *const *out) {
  int32_t X[MIPMAP_LINE_CHUNK], Y[MIPMAP_LINE_CHUNK];
  uint8_t outside[MIPMAP_LINE_CHUNK];
  for (int k = 0; k < n; k += MIPMAP_LINE_CHUNK) {
    const int c = n - k < MIPMAP_LINE_CHUNK ? n - k : MIPMAP_LINE_CHUNK;
    uv_to_xy_line(u + k, v + k, c, X, Y, outside);
    int16_t *o[4];
    for (int e = 0; e < channels; e++) o[e] = out[e] + k;
    mipmap_read_xy_toplevel_line(channels, X, Y, c, o);
    for (int i = 0; i < c; i++)
      if (outside[i])
        for (int e = 0; e < channels; e++) o[e][i] = static_cast<int16_t>(global_border_color[e]);
  }
}

void mipmap_read_uv_levels(int channels, fix u, fix v, fix hx, fix hy, int16_t *out) {
  int32_t x, y;
  if (!mipmap_uv_to_xy(u, v, &x, &y)) return border_out(channels, out);
  if (hx <= 1 && hy <= 1)
    mipmap_read_xy_toplevel(channels, x, y, out);
  else
    mipmap_read_xy_levels(channels, x, y, 2 * hx, 2 * hy, out);
}
