// The hue shift line forms on 16-bit lanes for AVX2 and AVX-512: the lane
// helpers of each instruction set, the block code of runtime/hue_lanes.inc
// built once under each, and the choice of the widest the machine runs.
//
// Every step is an exact integer operation on values proved in range, or one
// correctly rounded float operation (conversion of an exact integer,
// division, product, truncation), so both builds give the same bits as the
// per-pixel routines on every machine (runtime/tests/hue_line_test.cpp holds
// each level this machine runs to them).
#include "runtime/hue_lanes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "runtime/clones.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VZ_HUE_LANES 1
#include <immintrin.h>
#else
#define VZ_HUE_LANES 0
#endif

#if VZ_HUE_LANES

// The block code keeps a step's vectors for each block in a std::array, which
// drops the vector types' aliasing attribute that only their loads and stores
// through pointers need.
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---------------------------------------------------------------------------
// AVX2: 16 pixels per block, masks as vectors.

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes_avx2 {

using V = __m256i;   // 16 lanes of 16 bits, or 8 of 32
using VF = __m256;   // 8 float lanes
using M = __m256i;   // a 16-bit lane mask
constexpr int kBlock = 16;

#define VZ_LANE [[gnu::always_inline]] inline
VZ_LANE V load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
VZ_LANE void store(int32_t *p, V x) { _mm256_storeu_si256(reinterpret_cast<V *>(p), x); }
VZ_LANE bool all_below_4096(V a, V b, V c, V d, V e, V f, V high20) {
  const V any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)),
                                _mm256_or_si256(e, f));
  return _mm256_testz_si256(any, high20);
}
VZ_LANE void launder(V *v) { asm("" : "+x"(*v)); }
VZ_LANE V pack(V a, V b) { return _mm256_packus_epi32(a, b); }
VZ_LANE V pack_signed(V a, V b) { return _mm256_packs_epi32(a, b); }
VZ_LANE V splat(int16_t x) { return _mm256_set1_epi16(x); }
VZ_LANE V splat32(int32_t x) { return _mm256_set1_epi32(x); }
VZ_LANE V add(V a, V b) { return _mm256_add_epi16(a, b); }
VZ_LANE V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
VZ_LANE V and_(V a, V b) { return _mm256_and_si256(a, b); }
VZ_LANE V or_(V a, V b) { return _mm256_or_si256(a, b); }
// The bits of a where m has them, of b elsewhere.
VZ_LANE V select_bits(V m, V a, V b) { return _mm256_or_si256(_mm256_and_si256(m, a), _mm256_andnot_si256(m, b)); }
VZ_LANE V max_s(V a, V b) { return _mm256_max_epi16(a, b); }
VZ_LANE V min_s(V a, V b) { return _mm256_min_epi16(a, b); }
VZ_LANE V max_u(V a, V b) { return _mm256_max_epu16(a, b); }
VZ_LANE V min_u(V a, V b) { return _mm256_min_epu16(a, b); }
VZ_LANE V subs_u(V a, V b) { return _mm256_subs_epu16(a, b); }
VZ_LANE V abs16(V a) { return _mm256_abs_epi16(a); }
VZ_LANE V mulhi_u(V a, V b) { return _mm256_mulhi_epu16(a, b); }
VZ_LANE V mullo(V a, V b) { return _mm256_mullo_epi16(a, b); }
template <int k>
VZ_LANE V slli(V a) {
  return _mm256_slli_epi16(a, k);
}
template <int k>
VZ_LANE V srli(V a) {
  return _mm256_srli_epi16(a, k);
}
template <int k>
VZ_LANE V srai(V a) {
  return _mm256_srai_epi16(a, k);
}
template <int k>
VZ_LANE V srai32(V a) {
  return _mm256_srai_epi32(a, k);
}
template <int k>
VZ_LANE V srli32(V a) {
  return _mm256_srli_epi32(a, k);
}
// The masks and selects as generic vector code, which the compiler knows to
// hold all-ones or zero lanes (the blend intrinsic makes it test them again).
typedef int16_t v16hi_t __attribute__((vector_size(32)));
VZ_LANE M cmpeq(V a, V b) { return reinterpret_cast<M>(reinterpret_cast<v16hi_t>(a) == reinterpret_cast<v16hi_t>(b)); }
VZ_LANE V blend(M m, V if_set, V if_clear) {
  return reinterpret_cast<V>(reinterpret_cast<v16hi_t>(m) ? reinterpret_cast<v16hi_t>(if_set)
                                                          : reinterpret_cast<v16hi_t>(if_clear));
}
// a - b where m is set, x elsewhere.
VZ_LANE V sub_where(M m, V x, V a, V b) { return blend(m, sub(a, b), x); }
VZ_LANE V unpack_lo(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
VZ_LANE V unpack_hi(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
VZ_LANE VF to_float(V x) { return _mm256_cvtepi32_ps(x); }
VZ_LANE V truncate(VF x) { return _mm256_cvttps_epi32(x); }
VZ_LANE VF div(VF a, VF b) { return _mm256_div_ps(a, b); }
VZ_LANE VF mul(VF a, VF b) { return _mm256_mul_ps(a, b); }
VZ_LANE VF over4096(VF x) {
  return _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_castps_si256(x), _mm256_set1_epi32(12 << 23)));
}
VZ_LANE M above_zero32(V x) { return _mm256_cmpgt_epi32(x, _mm256_setzero_si256()); }
VZ_LANE V select32(M m, V if_set, V if_clear) { return _mm256_blendv_epi8(if_clear, if_set, m); }

#include "runtime/hue_lanes.inc"

}  // namespace lanes_avx2
#pragma GCC pop_options

// ---------------------------------------------------------------------------
// AVX-512 (F and BW): 32 pixels per block, masks in mask registers.

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace lanes_avx512 {

using V = __m512i;    // 32 lanes of 16 bits, or 16 of 32
using VF = __m512;    // 16 float lanes
using M = __mmask32;  // a 16-bit lane mask
constexpr int kBlock = 32;
// Every 32-bit lane: the zero-masked forms below with it are the plain
// operations (the plain forms draw a false uninitialised-value warning from
// GCC 12's headers).
constexpr __mmask16 kAll16 = 0xFFFF;

VZ_LANE V load(const int32_t *p) { return _mm512_loadu_si512(p); }
VZ_LANE void store(int32_t *p, V x) { _mm512_storeu_si512(p, x); }
VZ_LANE bool all_below_4096(V a, V b, V c, V d, V e, V f, V high20) {
  const V any =
      _mm512_or_si512(_mm512_ternarylogic_epi32(a, b, c, 0xFE), _mm512_ternarylogic_epi32(d, e, f, 0xFE));
  return _mm512_test_epi32_mask(any, high20) == 0;
}
VZ_LANE void launder(V *v) { asm("" : "+v"(*v)); }
VZ_LANE V pack(V a, V b) { return _mm512_packus_epi32(a, b); }
VZ_LANE V pack_signed(V a, V b) { return _mm512_packs_epi32(a, b); }
VZ_LANE V splat(int16_t x) { return _mm512_set1_epi16(x); }
VZ_LANE V splat32(int32_t x) { return _mm512_set1_epi32(x); }
VZ_LANE V add(V a, V b) { return _mm512_add_epi16(a, b); }
VZ_LANE V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
VZ_LANE V and_(V a, V b) { return _mm512_and_si512(a, b); }
VZ_LANE V or_(V a, V b) { return _mm512_or_si512(a, b); }
VZ_LANE V select_bits(V m, V a, V b) { return _mm512_ternarylogic_epi32(a, m, b, 0xE2); }
VZ_LANE V max_s(V a, V b) { return _mm512_max_epi16(a, b); }
VZ_LANE V min_s(V a, V b) { return _mm512_min_epi16(a, b); }
VZ_LANE V max_u(V a, V b) { return _mm512_max_epu16(a, b); }
VZ_LANE V min_u(V a, V b) { return _mm512_min_epu16(a, b); }
VZ_LANE V subs_u(V a, V b) { return _mm512_subs_epu16(a, b); }
VZ_LANE V abs16(V a) { return _mm512_abs_epi16(a); }
VZ_LANE V mulhi_u(V a, V b) { return _mm512_mulhi_epu16(a, b); }
VZ_LANE V mullo(V a, V b) { return _mm512_mullo_epi16(a, b); }
template <int k>
VZ_LANE V slli(V a) {
  return _mm512_slli_epi16(a, k);
}
template <int k>
VZ_LANE V srli(V a) {
  return _mm512_srli_epi16(a, k);
}
template <int k>
VZ_LANE V srai(V a) {
  return _mm512_srai_epi16(a, k);
}
template <int k>
VZ_LANE V srai32(V a) {
  return _mm512_maskz_srai_epi32(kAll16, a, k);
}
template <int k>
VZ_LANE V srli32(V a) {
  return _mm512_maskz_srli_epi32(kAll16, a, k);
}
VZ_LANE M cmpeq(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
VZ_LANE V blend(M m, V if_set, V if_clear) { return _mm512_mask_blend_epi16(m, if_clear, if_set); }
VZ_LANE V sub_where(M m, V x, V a, V b) { return _mm512_mask_sub_epi16(x, m, a, b); }
VZ_LANE V unpack_lo(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
VZ_LANE V unpack_hi(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
VZ_LANE VF to_float(V x) { return _mm512_maskz_cvtepi32_ps(kAll16, x); }
VZ_LANE V truncate(VF x) { return _mm512_maskz_cvttps_epi32(kAll16, x); }
VZ_LANE VF div(VF a, VF b) { return _mm512_div_ps(a, b); }
VZ_LANE VF mul(VF a, VF b) { return _mm512_mul_ps(a, b); }
VZ_LANE VF over4096(VF x) {
  return _mm512_castsi512_ps(_mm512_sub_epi32(_mm512_castps_si512(x), _mm512_set1_epi32(12 << 23)));
}
VZ_LANE __mmask16 above_zero32(V x) { return _mm512_cmpgt_epi32_mask(x, _mm512_setzero_si512()); }
VZ_LANE V select32(__mmask16 m, V if_set, V if_clear) { return _mm512_mask_blend_epi32(m, if_clear, if_set); }

#include "runtime/hue_lanes.inc"

}  // namespace lanes_avx512
#pragma GCC pop_options

#undef VZ_LANE

#endif  // VZ_HUE_LANES

int hue_lanes_level() {
#if VZ_HUE_LANES
  return vz_vector_level() >= VZ_VECTORS_AVX512BW ? 2 : vz_vector_level() >= VZ_VECTORS_AVX2 ? 1 : 0;
#else
  return 0;
#endif
}

void hue_lanes_line(int level, bool keep_luma, hue_line_fn portable, const fix *r, const fix *g,
                    const fix *b, const revs *shift, int shift_step, fix *out_r, fix *out_g, fix *out_b,
                    int n) {
#if VZ_HUE_LANES
  if (level >= 2 && hue_lanes_level() >= 2)
    return lanes_avx512::run_line(keep_luma, portable, r, g, b, shift, shift_step, out_r, out_g, out_b, n);
  if (level >= 1 && hue_lanes_level() >= 1)
    return lanes_avx2::run_line(keep_luma, portable, r, g, b, shift, shift_step, out_r, out_g, out_b, n);
#else
  (void)level;
  (void)keep_luma;
#endif
  portable(r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

ptrdiff_t hue_lanes_bytes(int level, bool keep_luma, const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n,
                          int alpha) {
#if VZ_HUE_LANES
  if (level >= 2 && hue_lanes_level() >= 2) return lanes_avx512::run_bytes(keep_luma, src, shift, dst, n, alpha);
  if (level >= 1 && hue_lanes_level() >= 1) return lanes_avx2::run_bytes(keep_luma, src, shift, dst, n, alpha);
#else
  (void)level, (void)keep_luma, (void)src, (void)shift, (void)dst, (void)n, (void)alpha;
#endif
  return 0;
}
