// Image conversion from a host buffer to a short image: one int16 plane per
// element, laid out like the render's temp images. The launcher fills the
// rows above and below the source's box with its constant colour and runs the
// worker, which converts a band of rows per thread through a source converter
// picked from the selection table, filling the columns left and right of the
// box. This file also holds the converters to one and two planes.
#include <climits>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "language/elnum_ctx.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

using namespace convert_detail;

namespace {

// --- Converters to one and two planes ------------------------------------------

// One plane holds luminance or alpha; two hold luminance and alpha. An la
// source to one plane drops its alpha, and behaves exactly as the l source
// of its depth. Constants: alpha-only types take the alpha constant with
// constbg 1; luminance takes the blue constant with constbg 2; la to two
// planes takes luminance with 2 or 3 and alpha with 1 or 3.
//
//   ptype      1 plane               2 planes
const source_converter_pair one_two_plane_table[N_PTYPES][2] = {
    {{}, {}},                                                          // "   ?"
    {VZ_CONVERTER_PAIR(ENC_8, FAM_A, 1), {}},                          // a8
    {{}, {}},                                                          // rgb8
    {{}, {}},                                                          // bgr8
    {{}, {}},                                                          // rgba8
    {{}, {}},                                                          // bgra8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_A, 1), {}},                         // a16
    {{}, {}},                                                          // rgb16
    {{}, {}},                                                          // rgba16
    {{}, {}},                                                          // bgra16
    {{}, {}},                                                          // argb16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_A, 1), {}},                          // af
    {{}, {}},                                                          // rgbf
    {{}, {}},                                                          // rgbaf
    {{}, {}},                                                          // rgba16z
    {VZ_CONVERTER_PAIR(ENC_8, FAM_L, 1), {}},                          // l8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_L, 1), {}},                         // l16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_L, 1), {}},                          // lf
    {VZ_CONVERTER_PAIR(ENC_8, FAM_L, 1), VZ_CONVERTER_PAIR(ENC_8, FAM_LA, 2)},    // la8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_L, 1), VZ_CONVERTER_PAIR(ENC_16, FAM_LA, 2)},  // la16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_L, 1), VZ_CONVERTER_PAIR(ENC_F, FAM_LA, 2)},    // laf
};

// The message for a converted type with an unsupported plane count, by
// ptype (null: the type has no converter at all).
const char *const no_converter_message[N_PTYPES] = {
    nullptr,                                                // "   ?"
    "No source converter defined for a8 to vlen=%d",       // a8
    "No source converter defined for rgb8 to vlen=%d",     // rgb8
    nullptr,                                                // bgr8
    "No source converter defined for rgba8 to vlen=%d",    // rgba8
    nullptr,                                                // bgra8
    "No source converter defined for a16 to vlen=%d",      // a16
    "No source converter defined for rgb16 to vlen=%d",    // rgb16
    "No source converter defined for rgba16 to vlen=%d",   // rgba16
    nullptr,                                                // bgra16
    nullptr,                                                // argb16
    "No source converter defined for af to vlen=%d",       // af
    "No source converter defined for rgbf to vlen=%d",     // rgbf
    "No source converter defined for rgbaf to vlen=%d",    // rgbaf
    nullptr,                                                // rgba16z
    "No source converter defined for l8 to vlen=%d",       // l8
    "No source converter defined for l16 to vlen=%d",      // l16
    "No source converter defined for lf to vlen=%d",       // lf
    "No source converter defined for la8 to vlen=%d",      // la8
    "No source converter defined for la16 to vlen=%d",     // la16
    "No source converter defined for laf to vlen=%d",      // laf
};

// The fill values outside the source's box: plane c takes constant
// component c (red, green, blue, alpha), rounded, never through the table.
void fill_values(const Q_RasterInfo *s, int16_t fill[4]) {
  fill[0] = plane_fill_value(s->const_r);
  fill[1] = plane_fill_value(s->const_g);
  fill[2] = plane_fill_value(s->const_b);
  fill[3] = plane_fill_value(s->const_a);
}

// Sets count samples of each of the first n planes from start, on the
// calling thread.
void fill_span(int16_t **planes, int n, ptrdiff_t start, ptrdiff_t count, const int16_t fill[4]) {
  if (count <= 0) return;
  for (int c = 0; c < n; c++)
    for (ptrdiff_t i = 0; i < count; i++) planes[c][start + i] = fill[c];
}

ptrdiff_t clamp_index(ptrdiff_t v, ptrdiff_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// A descriptor whose size disagrees with its box, or whose pixel size is not
// four slots of its type, would send the converters outside the buffers.
bool box_consistent(const Q_RasterInfo *r) {
  return r->width >= 1 && r->height >= 1 && r->x1 - r->x0 + 1 == r->width &&
         r->y1 - r->y0 + 1 == r->height;
}
bool source_consistent(const Q_RasterInfo *r) {
  if (!box_consistent(r)) return false;
  if (classify_ptype(r->ptype).fam == FAM_NONE) return true;  // refused later, never read
  int slot = ptype_bytes_per_channel(r->ptype);
  return r->bytes_per_pixel == 4 * slot && r->bits_per_channel == 8 * slot && r->stride >= 0;
}

}  // namespace

source_converter select_source_converter(int32_t ptype, int32_t count, int32_t lut) {
  if (ptype < 0 || ptype >= N_PTYPES || count < 1 || count > 4) return nullptr;
  source_converter_pair pair = count <= 2 ? one_two_plane_table[ptype][count - 1]
                                          : three_four_plane_converters(ptype, count);
  bool use_lut = lut != 0 && input_lut_ready();
  return use_lut ? pair.lut : pair.plain;
}

// --- The worker -----------------------------------------------------------------

// The rows of the run in progress, taken by the workers piece by piece; the
// launcher clears the counter before it forks.
static mp_claims row_claims;
// The smallest piece of rows a worker takes at a time.
constexpr int MIN_CLAIM_ROWS = 4;

int forked_native_image_to_fix_images() {
  Q_RasterInfo *S = convert_job.raster;
  int16_t **planes = convert_job.planes;
  const uint8_t *buffer = static_cast<const uint8_t *>(convert_job.buffer);
  int32_t count = convert_job.count;
  const Q_RasterInfo *T = temp_raster_info;
  const int32_t s = render_sample_step();
  const int32_t e = render_sample_phase();
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(T->width) + T->stride;

  // The rows both boxes share, taken in pieces as the worker comes free:
  // every row is converted on its own.
  int32_t y_low = T->y0 > S->y0 ? T->y0 : S->y0;
  int32_t y_high = T->y1 < S->y1 ? T->y1 : S->y1;
  int32_t rows = (y_high - y_low + s) / s;
  const int grain = mp_claim_grain(rows, MIN_CLAIM_ROWS);
  int k0 = 0, kn = 0;
  const auto next_rows = [&](int32_t *y_first, int32_t *y_end) {
    if (!claim_processor_chunk(&row_claims, rows, grain, &k0, &kn)) return false;
    *y_first = y_low + s * k0 + e;
    *y_end = *y_first + s * kn;
    return true;
  };
  int32_t y_first = 0, y_end = 0;

  int16_t fill[4];
  fill_values(S, fill);

  source_converter convert = select_source_converter(S->ptype, count, convert_job.lut);
  if (convert == nullptr) {
    const char *message = S->ptype >= 0 && S->ptype < N_PTYPES ? no_converter_message[S->ptype]
                                                               : nullptr;
    if (message != nullptr)
      Q_error(8, message, count);
    else
      Q_error(8, "No source converter defined for %s", ptype_to_str(static_cast<unsigned>(S->ptype)));
    // The rows still get a defined value: the constant colour.
    while (next_rows(&y_first, &y_end))
      for (int32_t y = y_first; y < y_end; y += s)
        fill_span(planes, count, (y - T->y0) * pitch, T->width, fill);
    return 0;
  }

  // Columns.
  int32_t x_first = T->x0 > S->x0 ? T->x0 : S->x0;
  int32_t x_last = T->x1 < S->x1 ? T->x1 : S->x1;
  int32_t n = x_last - x_first + 1;
  int32_t left = S->x0 - T->x0 > 0 ? S->x0 - T->x0 : 0;
  int32_t right = T->x1 - S->x1 > 0 ? T->x1 - S->x1 : 0;
  int32_t step_flag = ((n - 1) / s + 1 > (n + s - e - 1) / s) ? 1 : 0;

  // Source addressing, each row clamped into the buffer.
  const ptrdiff_t bpp = S->bytes_per_pixel;
  const ptrdiff_t row_bytes = raster_row_bytes(S);
  const ptrdiff_t col_off = clamp_index(x_first - S->x0, S->width - 1) * bpp;
  const ptrdiff_t last_off = clamp_index(S->y1 - S->y0, S->height - 1) * row_bytes + col_off;
  // A piece is one contiguous run in both the buffer and the planes.
  const bool contiguous = s == 1 && e == 0 && S->stride == 0 && T->stride == 0 && S->x0 == T->x0 &&
                          S->x1 == T->x1 && S->y0 == T->y0 && S->y1 == T->y1;

  while (next_rows(&y_first, &y_end)) {
    ptrdiff_t whole = static_cast<ptrdiff_t>(S->width) * (y_end - y_first);
    if (contiguous && whole <= INT32_MAX) {
      ptrdiff_t off = clamp_index(y_first - S->y0, S->height - 1) * S->width * bpp;
      convert(buffer, planes, static_cast<int32_t>(whole), off,
              static_cast<ptrdiff_t>(y_first - S->y0) * T->width, 1, 0, 0, S);
      continue;
    }
    ptrdiff_t src_off = clamp_index(y_first - S->y0, S->height - 1) * row_bytes + col_off;
    if (src_off > last_off) src_off = last_off;
    ptrdiff_t row_off = static_cast<ptrdiff_t>(y_first - T->y0) * pitch;
    for (int32_t y = y_first; y < y_end; y += s) {
      fill_span(planes, count, row_off, left, fill);
      convert(buffer, planes, n, src_off, row_off + (x_first - T->x0), s, e, step_flag, S);
      fill_span(planes, count, row_off + (S->x1 - T->x0 + s), right, fill);
      src_off += s * row_bytes;
      if (src_off > last_off) src_off = last_off;
      row_off += pitch;
    }
  }
  return 0;
}

// --- The launcher --------------------------------------------------------------

void native_buffer_to_fix_images(const void *buffer, int32_t count, Q_RasterInfo *rinfo,
                                 int16_t **planes, int32_t use_lut) {
  const Q_RasterInfo *T = temp_raster_info;
  const Q_RasterInfo *S = rinfo;
  if (count < 1 || count > 4 || rinfo == nullptr || planes == nullptr || !box_consistent(T) || T->stride < 0) {
    Q_error(8, "native_image_to_fix_images: bad plane count %d, temp raster or target", count);
    abort_to_top_level_cxx(1);
  }
  for (int c = 0; c < count; c++)
    if (planes[c] == nullptr) {
      Q_error(8, "native_image_to_fix_images: NULL plane %d", c);
      abort_to_top_level_cxx(1);
    }
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(T->width) + T->stride;
  // Samples of rows y0 .. y0 + n - 1 of a plane, without the last row's padding.
  auto row_samples = [&](int32_t n) { return n > 0 ? n * pitch - T->stride : 0; };
  int16_t fill[4];
  fill_values(S, fill);

  if (S->x0 > T->x1 || S->x1 < T->x0 || S->y0 > T->y1 || S->y1 < T->y0) {
    for (int c = 0; c < count; c++) fill_plane_samples(planes[c], 0, row_samples(T->height), fill[c]);
    return;
  }
  if (buffer == nullptr || !source_consistent(S)) {
    Q_error(8, "native_image_to_fix_images: bad source raster %s %dx%d (%d,%d->%d,%d)",
            ptype_to_str(static_cast<unsigned>(S->ptype)), S->width, S->height, S->x0, S->y0,
            S->x1, S->y1);
    abort_to_top_level_cxx(1);
  }
  if (S->y0 > T->y0) {
    int32_t above = (S->y0 < T->y1 ? S->y0 : T->y1) - T->y0;
    for (int c = 0; c < count; c++) fill_plane_samples(planes[c], 0, above * pitch, fill[c]);
  }

  convert_job.raster = rinfo;
  convert_job.planes = planes;
  convert_job.buffer = const_cast<void *>(buffer);
  convert_job.count = count;
  convert_job.lut = use_lut;
  mp_claims_reset(&row_claims);
  fork_processes(forked_native_image_to_fix_images);

  if (S->y1 < T->y1) {
    int32_t below = T->y1 - (S->y1 > T->y0 ? S->y1 : T->y0);
    ptrdiff_t start = static_cast<ptrdiff_t>(S->y1 - T->y0 + 1) * pitch;
    for (int c = 0; c < count; c++) fill_plane_samples(planes[c], start, row_samples(below), fill[c]);
  }
}

void native_image_to_fix_images(int32_t src_index, int32_t count, Q_RasterInfo *rinfo,
                                int16_t **planes, int32_t use_lut) {
  if (src_index < 0 || src_index > 3) {
    Q_error(8, "native_image_to_fix_images: bad source index %d", src_index);
    abort_to_top_level_cxx(1);
  }
  native_buffer_to_fix_images(source_images[src_index], count, rinfo, planes, use_lut);
}
