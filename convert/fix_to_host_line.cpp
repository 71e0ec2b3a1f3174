// Scanlines back to the host: convert_fix_line_to_native picks one dest
// converter per row by element count, destination ptype and output-LUT flag,
// and that converter writes the row by the slot table of the private header.
// The evaluator's workers call it once for every evaluated line of a tile.
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "convert/convert_internal.h"
#include "convert/fix_to_host.h"
#include "runtime/errors.h"

using namespace fth;

namespace {

// A dest converter: element lines, first destination pixel, pixel count,
// alpha mode.
typedef void (*dest_converter)(const fix *const *lines, uint8_t *dest, int count, int alpha_mode);

// The row loop of one (type, variant, slot feeds) combination: pixel j from
// line value j, no decision per pixel.
template <typename Slot, bool Lut, slot_feed A, slot_feed B, slot_feed G, slot_feed R>
void line_loop(const fix *const *lines, uint8_t *dest, int count) {
  const fix *elements[4];
  gather_elements<A, B, G, R>(lines, elements);
  put_row<Slot, Lut, A, B, G, R>(dest, elements, count);
}

// The dest converter of elnum elements into HOST_TYPES[T]: the alpha check
// once, before anything is written (also for count 0), then one row loop.
template <int E, int T, bool Lut>
void dest_convert(const fix *const *lines, uint8_t *dest, int count, int alpha_mode) {
  constexpr host_type type = HOST_TYPES[T];
  constexpr slot_map m = slot_map_for(E, type.family);
  using Slot = depth_slot_t<type.depth>;
  auto refuse = [&] {
    Q_error(8, "dest converter: invalid alpha mode %d for %d -> %s", alpha_mode, E,
            type.msg_name);
  };
  if constexpr (m.modes == MODES_IGNORED) {
    line_loop<Slot, Lut, m.a, m.b, m.g, m.r>(lines, dest, count);
  } else if constexpr (m.modes == MODE_1_ONLY) {
    if (alpha_mode != 1) return refuse();
    line_loop<Slot, Lut, m.a, m.b, m.g, m.r>(lines, dest, count);
  } else {
    switch (alpha_mode) {
      case 1: return line_loop<Slot, Lut, m.a, m.b, m.g, m.r>(lines, dest, count);
      case 2: return line_loop<Slot, Lut, KEEP, m.b, m.g, m.r>(lines, dest, count);
      case 3: return line_loop<Slot, Lut, OPAQUE, m.b, m.g, m.r>(lines, dest, count);
      default: return refuse();
    }
  }
}

// converters[elnum - 1][host type index][variant]: variant 0 plain, 1 LUT.
typedef std::array<std::array<dest_converter, 2>, N_HOST_TYPES> converter_row;

template <int E, size_t... T>
constexpr converter_row make_row(std::index_sequence<T...>) {
  return {{{&dest_convert<E, int(T), false>, &dest_convert<E, int(T), true>}...}};
}

constexpr std::array<converter_row, 4> LINE_CONVERTERS = {
    make_row<1>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<2>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<3>(std::make_index_sequence<N_HOST_TYPES>{}),
    make_row<4>(std::make_index_sequence<N_HOST_TYPES>{}),
};

}  // namespace

void convert_fix_line_to_native(const fix *const lines[4], void *dest, int elnum,
                                const Q_RasterInfo *dest_rinfo, int count, int /*replicate*/,
                                int alpha_mode, int use_output_lut) {
  if (elnum < 1 || elnum > 4) return;
  int t = host_type_index(dest_rinfo->ptype);
  if (t < 0) return;
  const int variant = use_output_lut != 0 && output_lut_ready() ? 1 : 0;
  LINE_CONVERTERS[elnum - 1][t][variant](lines, static_cast<uint8_t *>(dest),
                                                             count, alpha_mode);
}
