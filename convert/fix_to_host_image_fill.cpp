// The colour span fill: one colour, given as fix red, green, blue and alpha,
// encoded once with the plain encodings and written into a run of host pixels
// spaced by any number of bytes. The fill of the destination outside the crop
// rectangle uses it for each run of a row.
#include <cstddef>

#include "convert/convert_internal.h"
#include "convert/fix_to_host.h"

using namespace fth;

namespace {

// Slots written, by channel family (a slot not named keeps its content):
//   a     A alpha
//   l     G green
//   la    A alpha, G green
//   rgb   B blue, G green, R red
//   rgba  A alpha, B blue, G green, R red
template <typename Slot>
void fill_run(host_family family, const fix colour[4], uint8_t *dest, int count, ptrdiff_t step) {
  using enc = plain_enc<Slot>;
  const Slot r = enc::encode(colour[0]), g = enc::encode(colour[1]), b = enc::encode(colour[2]),
             a = enc::encode(colour[3]);
  const bool has_a = family == FAM_A || family == FAM_LA || family == FAM_RGBA;
  const bool has_g = family != FAM_A;
  const bool has_rb = family == FAM_RGB || family == FAM_RGBA;
  for (ptrdiff_t i = 0; i < count; i++) {
    uint8_t *pixel = dest + i * step;
    if (has_a) store_slot<Slot>(pixel, SLOT_A, a);
    if (has_rb) store_slot<Slot>(pixel, SLOT_B, b);
    if (has_g) store_slot<Slot>(pixel, SLOT_G, g);
    if (has_rb) store_slot<Slot>(pixel, SLOT_R, r);
  }
}

}  // namespace

void set_pixels(fix red, fix green, fix blue, fix alpha, void *dest, const Q_RasterInfo *raster,
                int count, int step) {
  const int t = host_type_index(raster->ptype);
  if (t < 0) return;  // not a written type: nothing changes
  const fix colour[4] = {red, green, blue, alpha};
  uint8_t *d = static_cast<uint8_t *>(dest);
  switch (HOST_TYPES[t].depth) {
    case DEPTH_8: return fill_run<uint8_t>(HOST_TYPES[t].family, colour, d, count, step);
    case DEPTH_16: return fill_run<uint16_t>(HOST_TYPES[t].family, colour, d, count, step);
    case DEPTH_F: return fill_run<float>(HOST_TYPES[t].family, colour, d, count, step);
  }
}
