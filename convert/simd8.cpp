// The AVX2 loop of the 8-bit line conversion (see simd8.h), built for its
// own instruction set and chosen at run time.
#include "convert/simd8.h"

#include <atomic>

#include "runtime/clones.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define VZ_SIMD8_X86 1
#include <immintrin.h>
#else
#define VZ_SIMD8_X86 0
#endif

namespace convert_simd {

namespace {

int machine_level() { return VZ_SIMD8_X86 && vz_vector_level() >= VZ_VECTORS_AVX2 ? LEVEL_AVX2 : LEVEL_NONE; }

// The highest level a test allows; the machine's level otherwise.
std::atomic<int> level_limit{LEVEL_AVX2};

#if VZ_SIMD8_X86

#define VZ_AVX2 __attribute__((target("avx2")))

// Pixels ahead of the one being converted whose cache line is asked for
// (1 KiB of 4-byte pixels): rows may still be on their way from memory.
constexpr ptrdiff_t AHEAD = 256;

// Shuffle control that sets every byte of dword j to byte `slot` of pixel j,
// in each 128-bit lane (four pixels a lane).
VZ_AVX2 inline __m256i spread_control(int slot) {
  return _mm256_add_epi32(_mm256_set1_epi32(slot * 0x01010101),
                          _mm256_setr_epi32(0, 0x04040404, 0x08080808, 0x0c0c0c0c, 0, 0x04040404, 0x08080808,
                                            0x0c0c0c0c));
}

// N lines from 16 pixels an iteration (one cache line of host bytes).
template <int N>
VZ_AVX2 ptrdiff_t to_lines(const uint8_t *p, int32_t *const *out, const int8_t *slots, ptrdiff_t m) {
  __m256i control[N];
  int32_t *o[N];
  for (int k = 0; k < N; k++) {
    control[k] = spread_control(slots[k]);
    o[k] = out[k];
  }
  const ptrdiff_t whole = m & ~ptrdiff_t{15};
  for (ptrdiff_t i = 0; i < whole; i += 16) {
    __builtin_prefetch(p + 4 * (i + AHEAD));
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4 * i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4 * i + 32));
    for (int k = 0; k < N; k++) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o[k] + i),
                          _mm256_srli_epi32(_mm256_shuffle_epi8(v0, control[k]), 20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o[k] + i + 8),
                          _mm256_srli_epi32(_mm256_shuffle_epi8(v1, control[k]), 20));
    }
  }
  return whole;
}

#endif  // VZ_SIMD8_X86

}  // namespace

int level() {
  const int found = machine_level();
  const int limit = level_limit.load(std::memory_order_relaxed);
  return limit < found ? limit : found;
}

int limit_level(int want) {
  const int previous = level();
  level_limit.store(want < LEVEL_NONE ? LEVEL_NONE : want, std::memory_order_relaxed);
  return previous;
}

ptrdiff_t bytes_to_lines(const uint8_t *p, int32_t *const *out, const int8_t *slots, int n, ptrdiff_t m) {
#if VZ_SIMD8_X86
  if (n < 1 || n > 4 || m < 16 || level() != LEVEL_AVX2) return 0;
  switch (n) {
    case 1: return to_lines<1>(p, out, slots, m);
    case 2: return to_lines<2>(p, out, slots, m);
    case 3: return to_lines<3>(p, out, slots, m);
    default: return to_lines<4>(p, out, slots, m);
  }
#else
  (void)p, (void)out, (void)slots, (void)n, (void)m;
  return 0;
#endif
}

}  // namespace convert_simd
