// Helpers for the host-to-fix converter tests: host image buffers built slot
// by slot, stand-in input look-up tables, and starting the runner with a
// given number of workers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "evaluator/raster.h"
#include "platform/threads.h"
#include "runtime/luts.h"
#include "runtime/runner.h"

namespace h2f {

// Slots of a host pixel, in memory order.
enum { SLOT_A = 0, SLOT_B = 1, SLOT_G = 2, SLOT_R = 3 };

// A descriptor for a host raster of ptype over the box (x0, y0) + w x h,
// with `stride` slots of padding after each row.
inline Q_RasterInfo make_info(int32_t ptype, int32_t w, int32_t h, int32_t x0 = 0, int32_t y0 = 0,
                              int32_t stride = 0) {
  Q_RasterInfo r;
  memset(&r, 0, sizeof r);
  int slot = ptype_bytes_per_channel(ptype);
  r.ptype = ptype;
  r.width = w;
  r.height = h;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x0 + w - 1;
  r.y1 = y0 + h - 1;
  r.bits_per_channel = 8 * slot;
  r.bytes_per_pixel = 4 * slot;
  r.sample_step = 1;
  r.stride = stride;
  int flags = ptype_channels(ptype);
  r.channel_set = flags == (CHANNEL_RGB | CHANNEL_ALPHA) ? CSET_RGBA
                  : flags == CHANNEL_RGB               ? CSET_RGB
                  : flags == CHANNEL_ALPHA             ? CSET_A
                  : flags == CHANNEL_LUMA              ? CSET_L
                  : flags == (CHANNEL_LUMA | CHANNEL_ALPHA) ? CSET_LA
                                                            : CSET_NONE;
  return r;
}

// A host image: its descriptor and its bytes (rows with padding).
struct HostImage {
  Q_RasterInfo info;
  std::vector<uint8_t> bytes;

  explicit HostImage(const Q_RasterInfo &r)
      : info(r), bytes(static_cast<size_t>(raster_row_bytes(&r) * r.height), 0) {}

  uint8_t *pixel(int c, int r) { return bytes.data() + raster_pixel_offset(&info, c, r); }

  // Stores v into one slot: truncated to the slot's integer type, or as a float.
  void set(int c, int r, int slot, double v) {
    uint8_t *p = pixel(c, r);
    switch (info.bits_per_channel) {
      case 8: p[slot] = static_cast<uint8_t>(v); break;
      case 16: {
        uint16_t u = static_cast<uint16_t>(v);
        memcpy(p + 2 * slot, &u, 2);
        break;
      }
      default: {
        float f = static_cast<float>(v);
        memcpy(p + 4 * slot, &f, 4);
        break;
      }
    }
  }
};

// Input tables with values no plain rule gives: entry i of the 8-bit table
// is 5000 + i, of the 12-bit table 10000 + i (entry 4096 repeats 4095).
// Installed for the scope, with use_input_lut set.
class FakeInputLut {
 public:
  FakeInputLut() : t256_(256), t4096_(4097) {
    for (int i = 0; i < 256; i++) t256_[i] = 5000 + i;
    for (int i = 0; i < 4096; i++) t4096_[i] = 10000 + i;
    t4096_[4096] = t4096_[4095];
    old256_ = input_lut_256;
    old4096_ = input_lut_4096;
    old_use_ = use_input_lut;
    input_lut_256 = t256_.data();
    input_lut_4096 = t4096_.data();
    use_input_lut = 1;
  }
  ~FakeInputLut() {
    input_lut_256 = old256_;
    input_lut_4096 = old4096_;
    use_input_lut = old_use_;
  }
  FakeInputLut(const FakeInputLut &) = delete;
  FakeInputLut &operator=(const FakeInputLut &) = delete;

 private:
  std::vector<int32_t> t256_, t4096_;
  int32_t *old256_, *old4096_;
  int old_use_;
};

// Starts the runner with n host workers.
inline void start_workers(int n) {
  nri_set_thread_count(n);
  mp_init();
}

}  // namespace h2f
