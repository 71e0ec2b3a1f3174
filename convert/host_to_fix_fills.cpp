// The small services around the conversions: a source's background pixel,
// which element of an internal value feeds each host output channel, the
// parallel fills of 16-bit planes and float runs, and setting the alpha of a
// whole host image.
#include <atomic>
#include <cstring>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

convert_job_block convert_job;

// --- Background pixel ---------------------------------------------------------

// The constant colour as fix (rounded), by element count and channel set. A
// background luminance is the constant's green.
//
//   elnum  channel set                    result
//   1      l or la                        G
//   1      any other                      A
//   2      any                            G A
//   3      a                              A A A
//   3      l or la                        G G G
//   3      any other                      R G B
//   4      a                              A A A A
//   4      la                             G G G A
//   4      any other (l included)         R G B A
void get_src_bg_pixel(Q_RasterInfo *rinfo, int32_t elnum, int32_t out[4]) {
  // Rounded to fix, saturated to the int32 range; NaN gives 0.
  auto to_fix = [](float c) -> fix {
    float p = c * 4096.0f;
    if (p != p) return 0;
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p <= -2147483648.0f) return INT32_MIN;
    return float_to_fix_round(c);
  };
  fix r = to_fix(rinfo->const_r);
  fix g = to_fix(rinfo->const_g);
  fix b = to_fix(rinfo->const_b);
  fix a = to_fix(rinfo->const_a);
  int32_t set = rinfo->channel_set;
  bool luma = set == CSET_L || set == CSET_LA;
  switch (elnum) {
    case 1:
      out[0] = luma ? g : a;
      break;
    case 2:
      out[0] = g;
      out[1] = a;
      break;
    case 3:
      if (set == CSET_A) out[0] = out[1] = out[2] = a;
      else if (luma) out[0] = out[1] = out[2] = g;
      else out[0] = r, out[1] = g, out[2] = b;
      break;
    case 4:
      if (set == CSET_A) out[0] = out[1] = out[2] = out[3] = a;
      else if (set == CSET_LA) out[0] = out[1] = out[2] = g, out[3] = a;
      else out[0] = r, out[1] = g, out[2] = b, out[3] = a;
      break;
    default:
      break;
  }
}

// --- Output channels ------------------------------------------------------------

namespace {

constexpr int8_t NO = -1;

// Element feeding channels r, g, b, a, by channel set and element count
// (index elnum - 1).
const int8_t output_channel_table[N_CHANNEL_SETS][4][4] = {
    // "  ?"
    {{NO, NO, NO, NO}, {NO, NO, NO, NO}, {NO, NO, NO, NO}, {NO, NO, NO, NO}},
    // rgb
    {{0, 0, 0, NO}, {0, 0, 0, NO}, {0, 1, 2, NO}, {0, 1, 2, NO}},
    // rgba
    {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2, NO}, {0, 1, 2, 3}},
    // a
    {{NO, NO, NO, 0}, {NO, NO, NO, 1}, {NO, NO, NO, 0}, {NO, NO, NO, 3}},
    // rgbaz
    {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2, NO}, {0, 1, 2, 3}},
    // l
    {{0, 0, 0, NO}, {0, 0, 0, NO}, {1, 1, 1, NO}, {1, 1, 1, NO}},
    // la
    {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, NO}, {1, 1, 1, 3}},
};

}  // namespace

extern "C" int32_t fix_output_channel(Q_RasterInfo *rinfo, int32_t elnum, char letter) {
  int32_t set = rinfo->channel_set;
  if (set < 0 || set >= N_CHANNEL_SETS || elnum < 1 || elnum > 4) return -1;
  int channel;
  switch (letter) {
    case 'r': channel = 0; break;
    case 'g': channel = 1; break;
    case 'b': channel = 2; break;
    case 'a': channel = 3; break;
    default: return -1;
  }
  return output_channel_table[set][elnum - 1][channel];
}

// --- Plane fill ---------------------------------------------------------------------

// Sets count samples from plane + start to value: two samples per 32-bit
// store, with a leading sample alone when the first is not 4-byte aligned and
// a trailing odd sample alone.
static void set_samples(int16_t *plane, ptrdiff_t start, ptrdiff_t count, int16_t value) {
  int16_t *p = plane + start;
  int16_t *stop = p + count;
  if (count <= 0) return;
  if ((reinterpret_cast<uintptr_t>(p) & 3) != 0) *p++ = value;
  uint16_t u = static_cast<uint16_t>(value);
  uint32_t pair = (static_cast<uint32_t>(u) << 16) | u;
  for (; stop - p >= 2; p += 2) memcpy(p, &pair, sizeof pair);
  if (p < stop) *p = value;
}

// The samples of the fill in progress, taken by the workers piece by piece:
// set by the launchers below for their run (a fill forked by another caller
// splits its samples in equal bands). The smallest piece.
static mp_claims fill_claims;
static std::atomic<mp_claims *> fill_pieces{nullptr};
constexpr int MIN_CLAIM_SAMPLES = 16384;

namespace {
// The launchers' pieces for one run, withdrawn however the run ends.
struct fill_pieces_scope {
  fill_pieces_scope() {
    mp_claims_reset(&fill_claims);
    fill_pieces.store(&fill_claims);
  }
  ~fill_pieces_scope() { fill_pieces.store(nullptr); }
};
}  // namespace

// The next part of the job's samples for this worker: a claimed piece, or
// once its band.
static bool next_fill_part(bool *banded, int *k0, int *kn) {
  mp_claims *pieces = fill_pieces.load(std::memory_order_relaxed);
  if (pieces != nullptr) {
    const int grain = mp_claim_grain(convert_job.count, MIN_CLAIM_SAMPLES);
    return claim_processor_chunk(pieces, convert_job.count, grain, k0, kn);
  }
  if (*banded) return false;
  *banded = true;
  get_processor_chunk(convert_job.count, k0, kn);
  return *kn > 0;
}

int forked_fill_plane() {
  bool banded = false;
  int k0 = 0, kn = 0;
  while (next_fill_part(&banded, &k0, &kn))
    set_samples(static_cast<int16_t *>(convert_job.buffer),
                static_cast<ptrdiff_t>(convert_job.index) + k0, kn,
                static_cast<int16_t>(convert_job.value));
  return 0;
}

void fill_plane_samples(int16_t *plane, ptrdiff_t start, ptrdiff_t count, int16_t value) {
  if (count <= 0) return;
  uint16_t u = static_cast<uint16_t>(value);
  if ((u & 0xff) == (u >> 8) && count * 2 <= static_cast<ptrdiff_t>(UINT32_MAX)) {
    mp_memset_fun(plane + start, u & 0xff, static_cast<unsigned>(count * 2));
    return;
  }
  if (count >= 1024 && start + count <= INT32_MAX) {
    convert_job.buffer = plane;
    convert_job.index = static_cast<int32_t>(start);
    convert_job.count = static_cast<int32_t>(count);
    convert_job.value = value;
    fill_pieces_scope pieces;
    fork_processes(forked_fill_plane);
    return;
  }
  set_samples(plane, start, count, value);
}

// --- Float fill ---------------------------------------------------------------------

int forked_fill_float() {
  const float v = convert_job.float_value;
  bool banded = false;
  int k0 = 0, kn = 0;
  while (next_fill_part(&banded, &k0, &kn)) {
    float *p = convert_job.float_buffer + static_cast<ptrdiff_t>(convert_job.index) + k0;
    for (int i = 0; i < kn; i++) p[i] = v;
  }
  return 0;
}

void fill_constant_float(float *buffer, int32_t start, int32_t n, float value) {
  if (n <= 0) return;
  float *p = buffer + start;
  if (!(value < 0.0f || value > 0.0f)) {
    // 0, -0.0 and NaN all leave all-zero bits. The byte fill takes at most
    // 4 GB a call.
    size_t bytes = static_cast<size_t>(n) * sizeof(float);
    uint8_t *b = reinterpret_cast<uint8_t *>(p);
    const size_t most = size_t(1) << 30;
    while (bytes > 0) {
      size_t chunk = bytes < most ? bytes : most;
      mp_memset_fun(b, 0, static_cast<unsigned>(chunk));
      b += chunk;
      bytes -= chunk;
    }
    return;
  }
  if (n >= 1024) {
    convert_job.float_buffer = buffer;
    convert_job.index = start;
    convert_job.count = n;
    convert_job.float_value = value;
    fill_pieces_scope pieces;
    fork_processes(forked_fill_float);
    return;
  }
  for (int32_t i = 0; i < n; i++) p[i] = value;
}

// --- Alpha of a whole host image ---------------------------------------------------

namespace {

// Writes v into slot A (the first slot) of count pixels bpp bytes apart.
template <class T>
void set_alpha_slots(uint8_t *p, ptrdiff_t count, ptrdiff_t bpp, T v) {
  for (ptrdiff_t i = 0; i < count; i++, p += bpp) memcpy(p, &v, sizeof v);
}

template <class T>
void set_alpha_image(uint8_t *buffer, const Q_RasterInfo *rinfo, T v) {
  ptrdiff_t bpp = rinfo->bytes_per_pixel;
  ptrdiff_t pad = (static_cast<ptrdiff_t>(rinfo->stride) * rinfo->bits_per_channel) / 8;
  if (pad == 0) {
    set_alpha_slots(buffer, static_cast<ptrdiff_t>(rinfo->width) * rinfo->height, bpp, v);
    return;
  }
  ptrdiff_t row_bytes = raster_row_bytes(rinfo);
  for (int32_t y = 0; y < rinfo->height; y++)
    set_alpha_slots(buffer + y * row_bytes, rinfo->width, bpp, v);
}

}  // namespace

// Slot A receives, by type:
//   a8 rgba8 la8        byte: 0 below 0, else min(alpha, 4095) >> 4
//   a16 rgba16 la16     word: m = 0 below 0, else min(alpha, 4095); (m << 4) | (m >> 8)
//   af rgbaf laf        float: alpha / 4096, not clamped
//   others              nothing
void set_native_alpha(uint8_t *buffer, Q_RasterInfo *rinfo, int32_t alpha) {
  int32_t m = alpha < 0 ? 0 : (alpha > 4095 ? 4095 : alpha);
  switch (rinfo->ptype) {
    case PTYPE_A8:
    case PTYPE_RGBA8:
    case PTYPE_LA8:
      set_alpha_image(buffer, rinfo, static_cast<uint8_t>(m >> 4));
      break;
    case PTYPE_A16:
    case PTYPE_RGBA16:
    case PTYPE_LA16:
      set_alpha_image(buffer, rinfo, static_cast<uint16_t>((m << 4) | (m >> 8)));
      break;
    case PTYPE_AF:
    case PTYPE_RGBAF:
    case PTYPE_LAF:
      set_alpha_image(buffer, rinfo, static_cast<float>(alpha) / 4096.0f);
      break;
    default:
      break;
  }
}
