// The byte table pass: 4-byte pixels of 8-bit samples through one table of
// 256 bytes per slot. Where the machine has byte permutes across a whole
// vector (AVX-512 VBMI) a table sits in four registers and 64 bytes are
// looked up at once; elsewhere byte by byte. A lookup is exact, so both give
// the same bytes.
#include <cstddef>
#include <cstdint>

#include "kernels/kernel.h"
#include "runtime/clones.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VZ_BYTE_PERMUTES 1
#include <immintrin.h>
#else
#define VZ_BYTE_PERMUTES 0
#endif

namespace {

// The tables the pass looks up, one per distinct row among the slots (the
// pixel loop gives equal tables as one row), each with the slots it serves;
// the alpha slot left as it is in d when `keep` (the destination's own alpha
// in a destination apart from a).
struct slot_groups {
  const uint8_t *table[4];
  uint8_t slots[4];  // bit s: slot s
  int count = 0;
  bool keep = false;
};

// The identity and the opaque alpha, for the alpha slot's rules.
struct fixed_tables {
  uint8_t same[256], opaque[256];
  fixed_tables() {
    for (int v = 0; v < 256; v++) same[v] = static_cast<uint8_t>(v), opaque[v] = 255;
  }
};
const fixed_tables kFixed;

slot_groups group_slots(const uint8_t *a, const uint8_t *const tables[4], const uint8_t *d, int alpha) {
  const uint8_t *by_slot[4] = {tables[0], tables[1], tables[2], tables[3]};
  slot_groups g;
  if (alpha == BYTE_ALPHA_OPAQUE) by_slot[0] = kFixed.opaque;
  if (alpha == BYTE_ALPHA_KEPT) {
    if (a == d)
      by_slot[0] = kFixed.same;  // the byte read is the byte kept
    else
      by_slot[0] = nullptr, g.keep = true;
  }
  for (int s = 0; s < 4; s++) {
    if (by_slot[s] == nullptr) continue;
    int k = 0;
    while (k < g.count && g.table[k] != by_slot[s]) k++;
    if (k == g.count) g.table[g.count] = by_slot[s], g.slots[g.count++] = 0;
    g.slots[k] = static_cast<uint8_t>(g.slots[k] | 1u << s);
  }
  return g;
}

void table_bytes_plain(const uint8_t *a, const slot_groups &g, uint8_t *d, ptrdiff_t pixels) {
  const uint8_t *by_slot[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < g.count; k++)
    for (int s = 0; s < 4; s++)
      if (g.slots[k] & (1u << s)) by_slot[s] = g.table[k];
  for (ptrdiff_t i = 0; i < pixels; ++i) {
    const uint8_t *p = a + 4 * i;
    uint8_t *q = d + 4 * i;
    const uint8_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    if (!g.keep) q[0] = by_slot[0][b0];
    q[1] = by_slot[1][b1];
    q[2] = by_slot[2][b2];
    q[3] = by_slot[3][b3];
  }
}

#if VZ_BYTE_PERMUTES
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")

struct lanes_table {
  __m512i t0, t1, t2, t3;
  __mmask64 slots;
};

// Bytes x through the table: the low seven bits pick one of two 128-byte
// halves' entries, the top bit the half.
[[gnu::always_inline]] inline __m512i look_up(const lanes_table &t, __m512i x) {
  const __m512i lo = _mm512_permutex2var_epi8(t.t0, x, t.t1);
  const __m512i hi = _mm512_permutex2var_epi8(t.t2, x, t.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

template <int Groups, bool Keep>
[[gnu::always_inline]] inline void table_bytes_lanes_of(const uint8_t *a, const slot_groups &g, uint8_t *d,
                                                        ptrdiff_t n) {
  lanes_table t[Groups];
  for (int k = 0; k < Groups; k++) {
    t[k].t0 = _mm512_loadu_si512(g.table[k]);
    t[k].t1 = _mm512_loadu_si512(g.table[k] + 64);
    t[k].t2 = _mm512_loadu_si512(g.table[k] + 128);
    t[k].t3 = _mm512_loadu_si512(g.table[k] + 192);
    uint64_t bits = 0;
    for (int s = 0; s < 4; s++)
      if (g.slots[k] & (1u << s)) bits |= 0x1111111111111111ull << s;
    t[k].slots = bits;
  }
  const __mmask64 alpha_slots = 0x1111111111111111ull;
  const auto one = [&](__m512i x, __m512i old) {
    __m512i r = look_up(t[0], x);
    for (int k = 1; k < Groups; k++) r = _mm512_mask_blend_epi8(t[k].slots, r, look_up(t[k], x));
    if constexpr (Keep) r = _mm512_mask_blend_epi8(alpha_slots, r, old);
    return r;
  };
  ptrdiff_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(a + i);
    const __m512i old = Keep ? _mm512_loadu_si512(d + i) : x;
    _mm512_storeu_si512(d + i, one(x, old));
  }
  if (i < n) {
    const __mmask64 m = (1ull << (n - i)) - 1;  // n - i < 64
    const __m512i x = _mm512_maskz_loadu_epi8(m, a + i);
    const __m512i old = Keep ? _mm512_maskz_loadu_epi8(m, d + i) : x;
    _mm512_mask_storeu_epi8(d + i, m, one(x, old));
  }
}

template <bool Keep>
void table_bytes_lanes_keep(const uint8_t *a, const slot_groups &g, uint8_t *d, ptrdiff_t n) {
  switch (g.count) {
    case 1:
      return table_bytes_lanes_of<1, Keep>(a, g, d, n);
    case 2:
      return table_bytes_lanes_of<2, Keep>(a, g, d, n);
    case 3:
      return table_bytes_lanes_of<3, Keep>(a, g, d, n);
    default:
      return table_bytes_lanes_of<4, Keep>(a, g, d, n);
  }
}

void table_bytes_lanes(const uint8_t *a, const slot_groups &g, uint8_t *d, ptrdiff_t pixels) {
  if (g.keep)
    table_bytes_lanes_keep<true>(a, g, d, 4 * pixels);
  else
    table_bytes_lanes_keep<false>(a, g, d, 4 * pixels);
}

#pragma GCC pop_options
#endif  // VZ_BYTE_PERMUTES

}  // namespace

int table_bytes_level() {
#if VZ_BYTE_PERMUTES
  return vz_vector_byte_permutes() ? 1 : 0;
#else
  return 0;
#endif
}

void table_bytes_at(int level, const uint8_t *a, const uint8_t *const tables[4], uint8_t *d, ptrdiff_t pixels,
                    int alpha) {
  if (pixels <= 0) return;
  const slot_groups g = group_slots(a, tables, d, alpha);
#if VZ_BYTE_PERMUTES
  if (level >= 1 && table_bytes_level() >= 1) return table_bytes_lanes(a, g, d, pixels);
#else
  (void)level;
#endif
  table_bytes_plain(a, g, d, pixels);
}

void table_bytes(const uint8_t *a, const uint8_t *const tables[4], uint8_t *d, ptrdiff_t pixels, int alpha) {
  table_bytes_at(table_bytes_level(), a, tables, d, pixels, alpha);
}
