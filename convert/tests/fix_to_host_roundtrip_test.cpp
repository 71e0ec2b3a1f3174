// Host -> fix -> host round trips: every 8-bit sample, every 16-bit sample
// that the 12-bit fix scale represents ((c << 4) | (c >> 8)), and float
// multiples of 1/4096 come back unchanged, by scanlines and by whole images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/fix_to_host.h"
#include "platform/threads.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

// The element count that carries every channel of a type, and its data slots
// (A, B, G, R).
struct TypeCase {
  int ptype;
  int elnum;
  bool slots[4];
};
const TypeCase TYPES[] = {
    {PTYPE_A8, 1, {true, false, false, false}},   {PTYPE_L8, 1, {false, false, true, false}},
    {PTYPE_LA8, 2, {true, false, true, false}},   {PTYPE_RGB8, 3, {false, true, true, true}},
    {PTYPE_RGBA8, 4, {true, true, true, true}},   {PTYPE_A16, 1, {true, false, false, false}},
    {PTYPE_L16, 1, {false, false, true, false}},  {PTYPE_LA16, 2, {true, false, true, false}},
    {PTYPE_RGB16, 3, {false, true, true, true}},  {PTYPE_RGBA16, 4, {true, true, true, true}},
    {PTYPE_AF, 1, {true, false, false, false}},   {PTYPE_LF, 1, {false, false, true, false}},
    {PTYPE_LAF, 2, {true, false, true, false}},   {PTYPE_RGBF, 3, {false, true, true, true}},
    {PTYPE_RGBAF, 4, {true, true, true, true}},
};

// The n-th exactly representable sample of a type's depth, for n = 0 .. 4095;
// the four slots of pixel n take values n, n + 1000, n + 2000, n + 3000
// (mod 4096), so that channels never coincide.
void put_sample(uint8_t *p, int slot_bytes, int n) {
  n &= 4095;
  if (slot_bytes == 1) {
    *p = static_cast<uint8_t>(n & 255);
  } else if (slot_bytes == 2) {
    uint16_t v = static_cast<uint16_t>((n << 4) | (n >> 8));
    memcpy(p, &v, 2);
  } else {
    // k / 4096 for k in -2560 .. 7677: below zero and above one, all exact.
    float f = static_cast<float>((n - 1024) * 5 / 2) / 4096.0f;
    memcpy(p, &f, 4);
  }
}

Q_RasterInfo raster(int ptype, int x0, int y0, int w, int h, int stride) {
  Q_RasterInfo r = {};
  int slot = ptype_bytes_per_channel(ptype);
  r.ptype = ptype;
  r.x0 = x0, r.y0 = y0, r.width = w, r.height = h, r.x1 = x0 + w - 1, r.y1 = y0 + h - 1;
  r.bits_per_channel = 8 * slot;
  r.bytes_per_pixel = 4 * slot;
  r.stride = stride;
  return r;
}

// Compares the data slots of every pixel of two rasters of one layout.
void expect_data_slots_equal(const TypeCase &t, const Q_RasterInfo &r, const std::vector<uint8_t> &a,
                             const std::vector<uint8_t> &b) {
  int slot = ptype_bytes_per_channel(t.ptype);
  for (int y = 0; y < r.height; y++)
    for (int x = 0; x < r.width; x++)
      for (int s = 0; s < 4; s++) {
        if (!t.slots[s]) continue;
        ptrdiff_t o = raster_pixel_offset(&r, x, y) + s * slot;
        ASSERT_EQ(memcmp(a.data() + o, b.data() + o, slot), 0)
            << ptype_to_str(t.ptype) << " pixel " << x << "," << y << " slot " << s;
      }
}

class FixToHostRoundTrip : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

// Scanlines: 4096 pixels of one row, into fix lines and back.
TEST_F(FixToHostRoundTrip, ScanlinesAreExact) {
  const int n = 4096;
  for (const TypeCase &t : TYPES) {
    SCOPED_TRACE(ptype_to_str(t.ptype));
    Q_RasterInfo r = raster(t.ptype, 0, 0, n, 1, 0);
    int slot = ptype_bytes_per_channel(t.ptype);
    std::vector<uint8_t> host(static_cast<size_t>(n) * 4 * slot), back(host.size(), 0xCD);
    for (int j = 0; j < n; j++)
      for (int s = 0; s < 4; s++) put_sample(host.data() + (j * 4 + s) * slot, slot, j + 1000 * s);
    std::vector<int32_t> lines[4];
    int32_t *out[4];
    for (int k = 0; k < 4; k++) {
      lines[k].assign(n, 0);
      out[k] = lines[k].data();
    }
    convert_native_to_fix_line(&r, host.data(), out, n, 1, 0, 0, t.elnum, 0);
    const fix *in[4] = {out[0], out[1], out[2], out[3]};
    convert_fix_line_to_native(in, back.data(), t.elnum, &r, n, 1, 1, 0);
    expect_data_slots_equal(t, r, host, back);
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// Whole images: a padded host raster into planes and back, on three workers.
TEST_F(FixToHostRoundTrip, WholeImagesAreExact) {
  nri_set_thread_count(3);
  mp_init();
  const int w = 64, h = 64;
  Q_RasterInfo temp = {};
  temp.x0 = -3, temp.y0 = 5, temp.width = w, temp.height = h;
  temp.x1 = temp.x0 + w - 1, temp.y1 = temp.y0 + h - 1;
  *temp_raster_info = temp;
  render_info->crop_x0 = temp.x0, render_info->crop_x1 = temp.x1;
  render_info->crop_y0 = temp.y0, render_info->crop_y1 = temp.y1;
  render_info->downsample = 1;
  for (const TypeCase &t : TYPES) {
    SCOPED_TRACE(ptype_to_str(t.ptype));
    Q_RasterInfo r = raster(t.ptype, temp.x0, temp.y0, w, h, 3);
    int slot = ptype_bytes_per_channel(t.ptype);
    std::vector<uint8_t> host(static_cast<size_t>(raster_row_bytes(&r) * h), 0), back(host.size(), 0xCD);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int s = 0; s < 4; s++)
          put_sample(host.data() + raster_pixel_offset(&r, x, y) + s * slot, slot, y * w + x + 1000 * s);
    std::vector<int16_t> data[4];
    int16_t *planes[4];
    for (int k = 0; k < 4; k++) {
      data[k].assign(static_cast<size_t>(w) * h, 0);
      planes[k] = data[k].data();
    }
    native_buffer_to_fix_images(host.data(), t.elnum, &r, planes, 0);
    const int16_t *in[4] = {planes[0], planes[1], planes[2], planes[3]};
    fix_images_to_native_image(in, t.elnum, &r, back.data(), 1, 0);
    expect_data_slots_equal(t, r, host, back);
  }
  EXPECT_EQ(errors_.count(), 0u);
}

}  // namespace
