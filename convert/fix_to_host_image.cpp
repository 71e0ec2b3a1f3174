// Whole images back to the host: fix_images_to_native_image hands the crop
// rows of a rendered short image to the workers; each picks one dest img
// converter by ptype, element count and output-LUT flag and writes the
// pieces of rows it takes by the slot table of the private header. One- and three-element
// images into la*/rgba* take alpha mode 2 from the alpha source, row by row.
#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "convert/convert_internal.h"
#include "convert/fix_to_host.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

using namespace fth;

// --- Run parameters: written by the launcher, read by the workers ----------

static const int16_t *const *run_planes;  // elnum planes, laid out by temp_raster_info
static int run_elnum;                     // 1..4 (others are reported)
static const Q_RasterInfo *run_dest;      // destination raster
static uint8_t *run_pixels;               // its pixel (x0, y0)
static int run_alpha_mode;                // 1, 2 or 3
static int run_use_lut;                   // non-zero: output-LUT encodings
static mp_claims row_claims;              // the crop rows, taken piece by piece

// The smallest piece of rows a worker takes at a time.
constexpr int MIN_CLAIM_ROWS = 4;

// Slot A of the crop columns of row y of dest (pixel is the crop x0 pixel)
// from the alpha source, when one is set.
static void row_alpha_from_source(const Q_RasterInfo *dest, uint8_t *pixel, int y) {
  if (!alpha_src_set_p || alpha_src_rinfo == nullptr) return;
  set_row_alpha_from_source(pixel, render_info->crop_x0, render_info->crop_x1, y, dest,
                            alpha_src_buffer, alpha_src_rinfo);
}

namespace {

// A dest img converter: planes, destination raster, its pixels, alpha mode,
// first row, end row (exclusive); rows are destination row numbers. False
// when it refused the alpha mode (reported).
typedef bool (*img_converter)(const int16_t *const *planes, const Q_RasterInfo *dest,
                              uint8_t *pixels, int alpha_mode, int first, int end);

// The row walk of one (type, variant, slot feeds) combination over the crop
// columns of rows first..end-1. Destination pixel (x, y) lies at
// pixels + (y - D.y0) * pitch + (x - D.x0) * P, with P from the ptype and
// pitch = D.width * P + D.stride * D.bits / 8; its sample is index
// (x - T.x0) + (y - T.y0) * T.width of every plane. With RowAlpha the row's
// alpha comes from the alpha source before its colour is written.
template <typename Slot, bool Lut, slot_feed A, slot_feed B, slot_feed G, slot_feed R,
          bool RowAlpha>
void img_rows(const int16_t *const *planes, const Q_RasterInfo *dest, uint8_t *pixels, int first,
              int end) {
  const Q_RasterInfo *T = temp_raster_info;
  const int x0 = render_info->crop_x0;
  const ptrdiff_t columns = static_cast<ptrdiff_t>(render_info->crop_x1) - x0 + 1;
  if (columns <= 0 || first >= end) return;
  constexpr ptrdiff_t P = 4 * sizeof(Slot);
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(dest->width) * P +
                          static_cast<ptrdiff_t>(dest->stride) * dest->bits_per_channel / 8;
  uint8_t *row = pixels + (static_cast<ptrdiff_t>(first) - dest->y0) * pitch +
                 (static_cast<ptrdiff_t>(x0) - dest->x0) * P;
  ptrdiff_t sample = (static_cast<ptrdiff_t>(first) - T->y0) * T->width +
                     (static_cast<ptrdiff_t>(x0) - T->x0);
  const int16_t *elements[4];
  gather_elements<A, B, G, R>(planes, elements);
  for (int y = first; y < end; y++, row += pitch, sample += T->width) {
    if constexpr (RowAlpha) row_alpha_from_source(dest, row, y);
    const int16_t *row_elements[4];
    for (int k = 0; k < 4; k++) row_elements[k] = elements[k] ? elements[k] + sample : nullptr;
    put_row<Slot, Lut, A, B, G, R>(row, row_elements, columns);
  }
}

// The dest img converter of elnum elements into HOST_TYPES[T]: the alpha
// check once, before any row (also for an empty range), then one row walk.
template <int E, int T, bool Lut>
bool dest_img_convert(const int16_t *const *planes, const Q_RasterInfo *dest, uint8_t *pixels,
                      int alpha_mode, int first, int end) {
  constexpr host_type type = HOST_TYPES[T];
  constexpr slot_map m = slot_map_for(E, type.family);
  using Slot = depth_slot_t<type.depth>;
  auto refuse = [&] {
    Q_error(8, "dest img converter: invalid alpha mode %d for %d -> %s", alpha_mode, E,
            type.msg_name);
    return false;
  };
  if constexpr (m.modes == MODES_IGNORED) {
    img_rows<Slot, Lut, m.a, m.b, m.g, m.r, false>(planes, dest, pixels, first, end);
  } else if constexpr (m.modes == MODE_1_ONLY) {
    if (alpha_mode != 1) return refuse();
    img_rows<Slot, Lut, m.a, m.b, m.g, m.r, false>(planes, dest, pixels, first, end);
  } else {
    switch (alpha_mode) {
      case 1: img_rows<Slot, Lut, m.a, m.b, m.g, m.r, false>(planes, dest, pixels, first, end); break;
      case 2: img_rows<Slot, Lut, KEEP, m.b, m.g, m.r, true>(planes, dest, pixels, first, end); break;
      case 3: img_rows<Slot, Lut, OPAQUE, m.b, m.g, m.r, false>(planes, dest, pixels, first, end); break;
      default: return refuse();
    }
  }
  return true;
}

// converters[elnum - 1][host type index][variant]: variant 0 plain, 1 LUT.
typedef std::array<std::array<img_converter, 2>, N_HOST_TYPES> converter_row;

template <int E, size_t... T>
constexpr converter_row make_row(std::index_sequence<T...>) {
  return {{{&dest_img_convert<E, int(T), false>, &dest_img_convert<E, int(T), true>}...}};
}

constexpr std::array<converter_row, 4> IMG_CONVERTERS = {
    make_row<1>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<2>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<3>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<4>(std::make_index_sequence<N_HOST_TYPES>{}),
};

}  // namespace

int forked_fix_images_to_native_image() {
  const int16_t *const *planes = run_planes;
  const int elnum = run_elnum;
  const Q_RasterInfo *dest = run_dest;
  uint8_t *pixels = run_pixels;
  const int alpha_mode = run_alpha_mode;
  const int use_lut = run_use_lut;

  const int crop_y0 = render_info->crop_y0, crop_y1 = render_info->crop_y1;
  const int rows = crop_y1 - crop_y0 + 1;

  const int t = host_type_index(dest->ptype);
  if (t < 0) {
    Q_error(8, "No fix->native converters for pixel type %d = %s", dest->ptype,
            ptype_to_str(static_cast<unsigned>(dest->ptype)));
    return 0;
  }
  if (elnum < 1 || elnum > 4) {
    Q_error(8, "No fix->native conv for 4 to %s", ptype_to_str(static_cast<unsigned>(dest->ptype)));
    return 0;
  }
  const int variant = use_lut != 0 && output_lut_ready() ? 1 : 0;
  const img_converter convert = IMG_CONVERTERS[elnum - 1][t][variant];
  // The crop rows in pieces taken as the worker comes free; a worker that
  // finds none left still checks the alpha mode (an empty range).
  const int grain = mp_claim_grain(rows, MIN_CLAIM_ROWS);
  int start = 0, count = 0;
  if (!claim_processor_chunk(&row_claims, rows, grain, &start, &count)) {
    convert(planes, dest, pixels, alpha_mode, crop_y0, crop_y0);
    return 0;
  }
  do {
    const int first = crop_y0 + start;
    if (!convert(planes, dest, pixels, alpha_mode, first, first + count)) break;
  } while (claim_processor_chunk(&row_claims, rows, grain, &start, &count));
  return 0;
}

void fix_images_to_native_image(const int16_t *const *planes, int elnum,
                                const Q_RasterInfo *dest_rinfo, uint8_t *dest_pixels,
                                int alpha_mode, int use_output_lut) {
  run_planes = planes;
  run_elnum = elnum;
  run_dest = dest_rinfo;
  run_pixels = dest_pixels;
  run_alpha_mode = alpha_mode;
  run_use_lut = use_output_lut;
  mp_claims_reset(&row_claims);
  fork_processes(forked_fix_images_to_native_image);
}

// The crop columns of row y, not the destination box: the row alpha follows
// the same rule and covers the same pixels as a scanline's alpha copy.
void set_dest_row_alpha(uint8_t *pixel, int y) { row_alpha_from_source(dest_raster_info, pixel, y); }
