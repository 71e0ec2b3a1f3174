// The colour span fill: the plain encodings of one colour written into the
// slots of each type's family, pixels spaced by any step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/fix_to_host.h"
#include "convert/tests/fix_to_host_test_util.h"

namespace {

// Compares a colour fill with a byte pattern saved before the call. Each pixel has four slots in
// the order A, B, G, R, and the slot width comes from the pixel type. A test fills bytes through
// set_pixels, then get decodes a slot that should be written and kept checks one that should still
// hold the pattern.
struct Pixels {
  int slot;
  std::vector<uint8_t> bytes, canary;
  // A type that reports zero bytes per channel gets one-byte slots, so the buffer is never empty.
  Pixels(int ptype, int count) : slot(ptype_bytes_per_channel(ptype) ? ptype_bytes_per_channel(ptype) : 1) {
    bytes.resize(static_cast<size_t>(count) * 4 * slot);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0x77 ^ (i * 13));
    canary = bytes;
  }
  double get(int j, int s) const {
    return f2h::read_slot(bytes.data() + (static_cast<size_t>(j) * 4 + s) * slot, slot);
  }
  bool kept(int j, int s) const {
    // Raw bytes are compared because the pattern read as a float could be NaN, which never equals
    // itself.
    size_t o = (static_cast<size_t>(j) * 4 + s) * slot;
    return memcmp(bytes.data() + o, canary.data() + o, slot) == 0;
  }
};

Q_RasterInfo raster_of(int ptype) {
  Q_RasterInfo r = {};
  r.ptype = ptype;
  return r;
}

// Far outside every expected value in the table, so an exact comparison can pick it out.
constexpr double KEEP = -1e9;

// Slots A, B, G, R of each written type for a colour (r, g, b, a).
TEST(FixToHostFill, WritesTheFamilySlotsWithThePlainEncodings) {
  struct Case {
    int ptype;
    fix r, g, b, a;
    // Runs opposite to the r, g, b, a inputs: want[0] belongs to a and want[3] to r.
    double want[4];  // A, B, G, R; KEEP: not written
  };
  // 8-bit slots hold v >> 4 clamped to 0..255, so 1000 gives 62. 16-bit slots hold v * 16 + (v >>
  // 8) after clamping, so 2000 gives 32000 + 7 = 32007. Float slots hold v / 4096 unclamped.
  // Luminance types take g alone.
  const Case cases[] = {
      {PTYPE_RGBA8, -5, 4095, 4096, 70000, {255, 255, 255, 0}},
      {PTYPE_RGBA16, 16, 15, 65535, -1, {0, 65535, 240, 256}},
      {PTYPE_RGBAF, -5, 4095, 4096, 70000, {17.08984375, 1.0, 0.999755859375, -0.001220703125}},
      {PTYPE_RGB8, 1000, 2000, 3000, 4000, {KEEP, 187, 125, 62}},
      {PTYPE_L16, 1000, 2000, 3000, 4000, {KEEP, KEEP, 32007, KEEP}},
      {PTYPE_LA8, 1000, 2000, 3000, 4000, {250, KEEP, 125, KEEP}},
      {PTYPE_LAF, 1000, 2048, 3000, 1024, {0.25, KEEP, 0.5, KEEP}},
      {PTYPE_A16, 1000, 2000, 3000, 2048, {32776, KEEP, KEEP, KEEP}},
      {PTYPE_AF, 1000, 2000, 3000, -4096, {-1.0, KEEP, KEEP, KEEP}},
      {PTYPE_LF, 1000, 8192, 3000, 4000, {KEEP, KEEP, 2.0, KEEP}},
      {PTYPE_RGB16, 4095, 0, 2048, 0, {KEEP, 32776, 0, 65535}},
      {PTYPE_RGBF, 4096, 0, 2048, 0, {KEEP, 0.5, 0.0, 1.0}},
      {PTYPE_A8, 0, 0, 0, 2048, {128, KEEP, KEEP, KEEP}},
      {PTYPE_L8, 0, 16, 0, 0, {KEEP, KEEP, 1, KEEP}},
      {PTYPE_LA16, 0, 4095, 0, 16, {256, KEEP, 65535, KEEP}},
  };
  for (const Case &c : cases) {
    Pixels px(c.ptype, 3);
    Q_RasterInfo r = raster_of(c.ptype);
    // The step is in bytes, so one pixel is four slots wide.
    set_pixels(c.r, c.g, c.b, c.a, px.bytes.data(), &r, 3, 4 * px.slot);
    for (int j = 0; j < 3; j++)
      for (int s = 0; s < 4; s++) {
        if (c.want[s] == KEEP)
          EXPECT_TRUE(px.kept(j, s)) << c.ptype << " slot " << s;
        else
          EXPECT_EQ(px.get(j, s), c.want[s]) << c.ptype << " slot " << s;
      }
  }
}

// A step of two pixels writes every other pixel; count 0 and unconverted
// types write nothing.
TEST(FixToHostFill, StepAndCount) {
  Pixels px(PTYPE_RGBA8, 5);
  Q_RasterInfo r = raster_of(PTYPE_RGBA8);
  // Three pixels at 8 bytes apart land on pixels 0, 2 and 4 of the five.
  set_pixels(4095, 4095, 4095, 4095, px.bytes.data(), &r, 3, 8);
  for (int j = 0; j < 5; j++)
    for (int s = 0; s < 4; s++) {
      if (j % 2 == 0)
        EXPECT_EQ(px.get(j, s), 255);
      else
        EXPECT_TRUE(px.kept(j, s));
    }
  Pixels none(PTYPE_RGBA8, 2);
  // r still names a writable type, so only the zero count holds the write back.
  set_pixels(1, 2, 3, 4, none.bytes.data(), &r, 0, 4);
  for (int pt : std::initializer_list<int>{0, PTYPE_BGRA8, PTYPE_BGR8, PTYPE_BGRA16, PTYPE_ARGB16, PTYPE_RGBA16Z, 21, -1}) {
    Q_RasterInfo o = raster_of(pt);
    set_pixels(1, 2, 3, 4, none.bytes.data(), &o, 2, 4);
  }
  // One check covers all the calls above, since they share this buffer.
  EXPECT_EQ(none.bytes, none.canary);
}

}  // namespace
