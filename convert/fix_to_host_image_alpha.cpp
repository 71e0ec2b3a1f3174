// Alpha written back to the host from an effect's alpha source: the constant
// alpha of a run, the alpha copy between pixel types of any depth, and the
// split of a destination row against the alpha source's box that uses both.
// The scanline path (after each line) and the image path (before each row)
// share the split, so both give the same alpha.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/convert_internal.h"
#include "convert/fix_to_host.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"

using namespace fth;

namespace {

// Full-scale multipliers of float alpha into integer slots, and the
// reciprocals of integer alpha into float slots (single precision).
constexpr float SCALE_8 = 255.99f;     // 255.99000549316406
constexpr float SCALE_16 = 65535.99f;  // 65535.98828125
constexpr float RECIP_8 = 1.0f / 255.0f;
constexpr float RECIP_16 = 1.0f / 65535.0f;

// Float alpha limited to 0..1 before it meets an integer slot (NaN gives 0),
// so trunc(alpha * scale) always lands inside the slot's range.
inline float unit_alpha(float alpha) { return !(alpha > 0.0f) ? 0.0f : alpha > 1.0f ? 1.0f : alpha; }

// Alpha of one depth converted to another:
//   from \ into   8-bit                 16-bit                 float
//   8-bit         v                     v * 257                v * (1/255)
//   16-bit        v >> 8                v                      v * (1/65535)
//   float         trunc(v * 255.99)     trunc(v * 65535.99)    v
template <typename Into, typename From>
Into convert_alpha(From v) {
  if constexpr (std::is_same_v<Into, From>) {
    return v;
  } else if constexpr (std::is_same_v<From, uint8_t>) {
    if constexpr (std::is_same_v<Into, uint16_t>) return static_cast<uint16_t>(v * 257);
    else return static_cast<float>(v) * RECIP_8;
  } else if constexpr (std::is_same_v<From, uint16_t>) {
    if constexpr (std::is_same_v<Into, uint8_t>) return static_cast<uint8_t>(v >> 8);
    else return static_cast<float>(v) * RECIP_16;
  } else {
    const float scale = std::is_same_v<Into, uint8_t> ? SCALE_8 : SCALE_16;
    return static_cast<Into>(float_to_int_sat(unit_alpha(v) * scale));
  }
}

// The destination types of both alpha operations, the source types of the
// copy, with their slot depth. Returns -1 for any other type.
//   ptype: rgba8 la8 | rgba16 la16 | rgbaf laf   (destination and source)
//          a8        | a16         | af          (source only)
host_depth alpha_depth(int32_t ptype, bool as_source) {
  switch (ptype) {
    case PTYPE_RGBA8: case PTYPE_LA8: return DEPTH_8;
    case PTYPE_RGBA16: case PTYPE_LA16: return DEPTH_16;
    case PTYPE_RGBAF: case PTYPE_LAF: return DEPTH_F;
    case PTYPE_A8: return as_source ? DEPTH_8 : host_depth(-1);
    case PTYPE_A16: return as_source ? DEPTH_16 : host_depth(-1);
    case PTYPE_AF: return as_source ? DEPTH_F : host_depth(-1);
    default: return host_depth(-1);
  }
}

template <typename Slot>
void fill_alpha(uint8_t *dest, int count, Slot a) {
  for (ptrdiff_t i = 0; i < count; i++) store_slot<Slot>(dest + i * 4 * ptrdiff_t(sizeof(Slot)), SLOT_A, a);
}

template <typename Into, typename From>
void copy_alpha_run(uint8_t *dest, const uint8_t *src, int count) {
  // A render into its own source copies each alpha onto itself: nothing to do.
  if constexpr (std::is_same_v<Into, From>)
    if (dest == src) return;
  constexpr ptrdiff_t DP = 4 * sizeof(Into), SP = 4 * sizeof(From);
  for (ptrdiff_t i = 0; i < count; i++)
    store_slot<Into>(dest + i * DP, SLOT_A, convert_alpha<Into>(load_slot<From>(src + i * SP, SLOT_A)));
}

// 8-bit alpha into 8-bit pixels, each pixel read and written as one 32-bit
// word: slot A from the source word, the other bytes kept. Integer only, so
// built for AVX2 and the baseline alike; the runs must not overlap.
VZ_CLONES void copy_alpha_8bit_words(uint8_t *__restrict dest, const uint8_t *__restrict src,
                                     ptrdiff_t count) {
  constexpr uint32_t a_mask = std::endian::native == std::endian::little ? 0xffu : 0xffu << 24;
  for (ptrdiff_t i = 0; i < count; i++) {
    uint32_t d, s;
    memcpy(&d, dest + i * 4, sizeof d);
    memcpy(&s, src + i * 4, sizeof s);
    d = (d & ~a_mask) | (s & a_mask);
    memcpy(dest + i * 4, &d, sizeof d);
  }
}

template <>
void copy_alpha_run<uint8_t, uint8_t>(uint8_t *dest, const uint8_t *src, int count) {
  if (dest == src || count <= 0) return;  // each alpha onto itself, or nothing
  const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t bytes = static_cast<uintptr_t>(count) * 4;
  if (d + bytes <= s || s + bytes <= d) return copy_alpha_8bit_words(dest, src, count);
  // Overlapping runs: one byte at a time, in order.
  for (ptrdiff_t i = 0; i < count; i++) dest[i * 4 + SLOT_A] = src[i * 4 + SLOT_A];
}

template <typename Into>
void copy_alpha_from(uint8_t *dest, const uint8_t *src, host_depth src_depth, int count) {
  switch (src_depth) {
    case DEPTH_8: return copy_alpha_run<Into, uint8_t>(dest, src, count);
    case DEPTH_16: return copy_alpha_run<Into, uint16_t>(dest, src, count);
    case DEPTH_F: return copy_alpha_run<Into, float>(dest, src, count);
  }
}

}  // namespace

void set_alpha_const(void *dest, int ptype, int count, float alpha) {
  uint8_t *d = static_cast<uint8_t *>(dest);
  switch (alpha_depth(ptype, false)) {
    case DEPTH_8: return fill_alpha<uint8_t>(d, count, convert_alpha<uint8_t>(alpha));
    case DEPTH_16: return fill_alpha<uint16_t>(d, count, convert_alpha<uint16_t>(alpha));
    case DEPTH_F: return fill_alpha<float>(d, count, alpha);
    default: return;  // no alpha slot to fill: nothing written, nothing reported
  }
}

void copy_alpha(void *dest, int dest_ptype, const void *src, int src_ptype, int count) {
  const host_depth into = alpha_depth(dest_ptype, false);
  if (into < 0) {
    Q_error(8, "No alpha-copy func defined for type %d", dest_ptype);
    return;
  }
  const host_depth from = alpha_depth(src_ptype, true);
  if (from < 0) {
    Q_error(8, "No alpha-copy func defined for %s to type %d",
            HOST_TYPES[host_type_index(dest_ptype)].msg_name, src_ptype);
    return;
  }
  uint8_t *d = static_cast<uint8_t *>(dest);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  switch (into) {
    case DEPTH_8: return copy_alpha_from<uint8_t>(d, s, from, count);
    case DEPTH_16: return copy_alpha_from<uint16_t>(d, s, from, count);
    case DEPTH_F: return copy_alpha_from<float>(d, s, from, count);
  }
}

// The span x0..x1 of row y split against the source's box: the constant
// alpha before and after it, the copy inside it. Destination pixels are
// stepped by the size that the destination ptype gives (as the converters
// write them); the source is addressed by its own row layout.
void set_row_alpha_from_source(uint8_t *row, int x0, int x1, int y, const Q_RasterInfo *dest_rinfo,
                               const uint8_t *asrc_buffer, const Q_RasterInfo *asrc) {
  if (x0 > x1) return;
  const int dest_ptype = dest_rinfo->ptype;
  const float const_alpha = asrc->const_a;
  const int total = x1 - x0 + 1;
  const int r = y - asrc->y0;
  const bool outside = r < 0 || r >= asrc->height || x1 < asrc->x0 || x0 > asrc->x1 ||
                       asrc_buffer == nullptr || !(ptype_channels(asrc->ptype) & CHANNEL_ALPHA) ||
                       (asrc->constbg & CONSTBG_ALPHA);
  if (outside) {
    set_alpha_const(row, dest_ptype, total, const_alpha);
    return;
  }
  const int before = asrc->x0 > x0 ? asrc->x0 - x0 : 0;
  const int after = x1 > asrc->x1 ? x1 - asrc->x1 : 0;
  const int inside = total - before - after;
  const ptrdiff_t P = 4 * ptype_bytes_per_channel(dest_ptype);
  const uint8_t *src = asrc_buffer + raster_pixel_offset(asrc, x0 > asrc->x0 ? x0 - asrc->x0 : 0, r);
  if (before > 0) set_alpha_const(row, dest_ptype, before, const_alpha);
  if (inside > 0) copy_alpha(row + before * P, dest_ptype, src, asrc->ptype, inside);
  if (after > 0) set_alpha_const(row + static_cast<ptrdiff_t>(before + inside) * P, dest_ptype, after,
                                 const_alpha);
}
