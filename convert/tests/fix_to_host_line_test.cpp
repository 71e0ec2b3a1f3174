// Scanlines back to the host: the dispatcher, the six sample encodings, the
// slot tables of one to four elements under every alpha mode, the messages,
// and that only the named slots of a canary-filled row change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "convert/fix_to_host.h"
#include "convert/tests/fix_to_host_test_util.h"
#include "runtime/luts.h"
#include "runtime/testing/testing.h"

namespace {

using namespace f2h;

// Distinctive output tables: entry c of the 8-bit table is 255 - c / 16 and
// of the 12-bit table 4095 - c, so a LUT value never equals the plain one
// except by design.
void install_test_luts() {
  install_luts([](int c) { return static_cast<uint8_t>(255 - c / 16); }, [](int c) { return 4095 - c; });
}

// A row of host pixels filled with a canary pattern.
struct Row {
  Depth depth;
  int count;
  std::vector<uint8_t> bytes, canary;
  Row(Depth d, int n) : depth(d), count(n), bytes(static_cast<size_t>(n) * 4 * slot_bytes(d)) {
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    canary = bytes;
  }
  size_t slot_offset(int j, int s) const { return (static_cast<size_t>(j) * 4 + s) * slot_bytes(depth); }
  double slot(int j, int s) const {
    return read_slot(bytes.data() + slot_offset(j, s), slot_bytes(depth));
  }
  bool slot_kept(int j, int s) const {
    size_t o = slot_offset(j, s);
    return memcmp(bytes.data() + o, canary.data() + o, slot_bytes(depth)) == 0;
  }
  bool unchanged() const { return bytes == canary; }
};

// Values that cross every clamp, each line shifted so elements differ.
const long VALUES[] = {-5, -1, 0, 15, 16, 1000, 2048, 4094, 4095, 4096, 5000, 40000, -4096, 8192};
constexpr int N_VALUES = sizeof VALUES / sizeof VALUES[0];

struct Lines {
  std::vector<fix> data[4];
  const fix *ptr[4];
  explicit Lines(int n) {
    for (int k = 0; k < 4; k++) {
      data[k].resize(n);
      for (int j = 0; j < n; j++) data[k][j] = static_cast<fix>(VALUES[(j + 3 * k) % N_VALUES]);
      ptr[k] = data[k].data();
    }
  }
};

Q_RasterInfo raster_of(int ptype) {
  Q_RasterInfo r = {};
  r.ptype = ptype;
  r.bits_per_channel = 8 * ptype_bytes_per_channel(ptype);
  r.bytes_per_pixel = 4 * ptype_bytes_per_channel(ptype);
  return r;
}

class FixToHostLine : public ::testing::Test {
 protected:
  void SetUp() override { install_test_luts(); }
  void TearDown() override {
    output_lut_8bit = nullptr;
    output_lut_4096 = nullptr;
  }
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

// Every element count, written type, variant and alpha mode against the
// tables: the named slots hold the encodings, every other slot keeps its
// canary, a refused mode leaves the row alone and reports once.
TEST_F(FixToHostLine, EveryConversionFollowsItsSlotTable) {
  const int modes[] = {1, 2, 3, 0, 4, 7, -1};
  for (int elnum = 1; elnum <= 4; elnum++)
    for (const TypeCase &t : TYPES)
      for (int lut = 0; lut < 2; lut++)
        for (int mode : modes) {
          SCOPED_TRACE(std::to_string(elnum) + " -> " + t.msg + " lut " + std::to_string(lut) +
                       " mode " + std::to_string(mode));
          errors_.clear();
          Lines lines(N_VALUES);
          Row row(t.depth, N_VALUES);
          Q_RasterInfo r = raster_of(t.ptype);
          convert_fix_line_to_native(lines.ptr, row.bytes.data(), elnum, &r, N_VALUES, 1, mode,
                                     lut ? 5 : 0);
          Expect e = expected(elnum, t.fam, mode);
          if (!e.accepted) {
            EXPECT_TRUE(row.unchanged());
            ASSERT_EQ(errors_.count(), 1u);
            EXPECT_EQ(errors_.records()[0],
                      (vztest::ErrorRecord{8, "dest converter: invalid alpha mode " +
                                                  std::to_string(mode) + " for " +
                                                  std::to_string(elnum) + " -> " + t.msg}));
            continue;
          }
          EXPECT_EQ(errors_.count(), 0u);
          for (int j = 0; j < N_VALUES; j++)
            for (int s = 0; s < 4; s++) {
              int feed = e.slot[s];
              if (feed == KEPT) {
                EXPECT_TRUE(row.slot_kept(j, s)) << "pixel " << j << " slot " << s;
              } else if (feed == OPQ) {
                EXPECT_EQ(row.slot(j, s), opaque(t.depth)) << "pixel " << j;
              } else {
                // Slot A never goes through a table.
                bool use_lut = lut && s != 0;
                EXPECT_EQ(row.slot(j, s), encode(t.depth, lines.data[feed][j], use_lut))
                    << "pixel " << j << " slot " << s;
              }
            }
        }
}

// The closed-form values of each plain encoding, through grey into rgba*
// (A, B, G and R all carry the value under mode 1).
TEST_F(FixToHostLine, PlainEncodingsGiveTheirClosedFormValues) {
  struct Case {
    int ptype;
    fix v;
    double want;
  };
  const Case cases[] = {
      {PTYPE_RGBA8, -1, 0},       {PTYPE_RGBA8, 15, 0},          {PTYPE_RGBA8, 16, 1},
      {PTYPE_RGBA8, 2048, 128},   {PTYPE_RGBA8, 4095, 255},      {PTYPE_RGBA8, 4096, 255},
      {PTYPE_RGBA16, 0, 0},       {PTYPE_RGBA16, 16, 256},       {PTYPE_RGBA16, 2048, 32776},
      {PTYPE_RGBA16, 4095, 65535}, {PTYPE_RGBA16, 9000, 65535},  {PTYPE_RGBA16, -7, 0},
      {PTYPE_RGBAF, 2048, 0.5},   {PTYPE_RGBAF, 4096, 1.0},      {PTYPE_RGBAF, -1, -0.000244140625},
      {PTYPE_RGBAF, 8192, 2.0},   {PTYPE_RGBAF, 5000, 1.220703125},
  };
  for (const Case &c : cases) {
    Q_RasterInfo r = raster_of(c.ptype);
    Depth d = c.ptype == PTYPE_RGBA8 ? D8 : c.ptype == PTYPE_RGBA16 ? D16 : DF;
    Row row(d, 1);
    const fix *lines[4] = {&c.v, nullptr, nullptr, nullptr};
    convert_fix_line_to_native(lines, row.bytes.data(), 1, &r, 1, 1, 1, 0);
    for (int s = 0; s < 4; s++) EXPECT_EQ(row.slot(0, s), c.want) << c.ptype << " " << c.v;
  }
}

// With the LUT: a negative value takes entry 0, 4096 and above entry 4095;
// the 16-bit LUT spreads entries 4095 and 2048 to 65535 and 32776.
TEST_F(FixToHostLine, LutEncodingsClampTheIndexAndSpreadTheEntry) {
  lut12[0] = 17;
  lut12[4095] = 4095;
  lut12[1000] = 2048;
  lut8[0] = 9;
  lut8[4095] = 201;
  const fix v[4] = {-300, 1000, 4096, 70000};
  const fix *lines[4] = {v, nullptr, nullptr, nullptr};

  Q_RasterInfo l16 = raster_of(PTYPE_L16);
  Row r16(D16, 4);
  convert_fix_line_to_native(lines, r16.bytes.data(), 1, &l16, 4, 1, 1, 1);
  EXPECT_EQ(r16.slot(0, 2), 17 * 16 + 0);
  EXPECT_EQ(r16.slot(1, 2), 32776);
  EXPECT_EQ(r16.slot(2, 2), 65535);
  EXPECT_EQ(r16.slot(3, 2), 65535);

  Q_RasterInfo lf = raster_of(PTYPE_LF);
  Row rf(DF, 4);
  convert_fix_line_to_native(lines, rf.bytes.data(), 1, &lf, 4, 1, 1, 1);
  EXPECT_EQ(rf.slot(0, 2), 17 / 4096.0);
  EXPECT_EQ(rf.slot(1, 2), 0.5);
  EXPECT_EQ(rf.slot(3, 2), 4095 / 4096.0);

  Q_RasterInfo l8 = raster_of(PTYPE_L8);
  Row r8(D8, 4);
  convert_fix_line_to_native(lines, r8.bytes.data(), 1, &l8, 4, 1, 1, 1);
  EXPECT_EQ(r8.slot(0, 2), 9);
  EXPECT_EQ(r8.slot(2, 2), 201);
  EXPECT_EQ(r8.slot(3, 2), 201);
}

// Alpha never goes through the tables: alpha-only rows are byte-identical
// with the flag on and off, and slot A of la*/rgba* too.
TEST_F(FixToHostLine, AlphaIgnoresTheLut) {
  Lines lines(N_VALUES);
  for (const TypeCase &t : TYPES) {
    if (t.fam == L || t.fam == RGB) continue;
    for (int elnum = 1; elnum <= 4; elnum++) {
      Row plain(t.depth, N_VALUES), with_lut(t.depth, N_VALUES);
      Q_RasterInfo r = raster_of(t.ptype);
      convert_fix_line_to_native(lines.ptr, plain.bytes.data(), elnum, &r, N_VALUES, 1, 1, 0);
      convert_fix_line_to_native(lines.ptr, with_lut.bytes.data(), elnum, &r, N_VALUES, 1, 1, -3);
      for (int j = 0; j < N_VALUES; j++)
        EXPECT_EQ(plain.slot(j, 0), with_lut.slot(j, 0)) << t.msg << " " << elnum << " " << j;
      if (t.fam == A) {
        EXPECT_EQ(plain.bytes, with_lut.bytes) << t.msg;
      }
    }
  }
}

// Unconverted types and element counts write and report nothing.
TEST_F(FixToHostLine, UnconvertedTypesAndCountsAreIgnoredSilently) {
  Lines lines(4);
  const int ptypes[] = {0, PTYPE_BGR8, PTYPE_BGRA8, PTYPE_BGRA16, PTYPE_ARGB16, PTYPE_RGBA16Z, 21, -1};
  for (int pt : ptypes)
    for (int elnum = 0; elnum <= 5; elnum++) {
      Row row(DF, 4);
      Q_RasterInfo r = raster_of(pt);
      convert_fix_line_to_native(lines.ptr, row.bytes.data(), elnum, &r, 4, 1, 9, 1);
      EXPECT_TRUE(row.unchanged()) << pt;
    }
  for (int elnum : {0, 5, -2}) {
    Row row(D8, 4);
    Q_RasterInfo r = raster_of(PTYPE_RGBA8);
    convert_fix_line_to_native(lines.ptr, row.bytes.data(), elnum, &r, 4, 1, 0, 0);
    EXPECT_TRUE(row.unchanged());
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// count 0: nothing written; an accepted mode reports nothing, a refused one
// still reports.
TEST_F(FixToHostLine, CountZeroStillChecksTheMode) {
  Lines lines(1);
  Row row(D8, 1);
  Q_RasterInfo la8 = raster_of(PTYPE_LA8);
  convert_fix_line_to_native(lines.ptr, row.bytes.data(), 3, &la8, 0, 1, 2, 0);
  EXPECT_EQ(errors_.count(), 0u);
  convert_fix_line_to_native(lines.ptr, row.bytes.data(), 3, &la8, 0, 1, 0, 0);
  EXPECT_EQ(errors_.texts(), std::vector<std::string>{"dest converter: invalid alpha mode 0 for 3 -> la8"});
  Q_RasterInfo rgbaf = raster_of(PTYPE_RGBAF);
  convert_fix_line_to_native(lines.ptr, row.bytes.data(), 4, &rgbaf, 0, 1, 2, 0);
  EXPECT_EQ(errors_.texts().back(), "dest converter: invalid alpha mode 2 for 4 -> rgbaF");
  EXPECT_TRUE(row.unchanged());
}

// Worked rows: luminance is the green element alone, alpha-only types take
// red from three elements, and la8 under mode 2 keeps A, B and R.
TEST_F(FixToHostLine, WorkedRows) {
  const fix red[3] = {4095, 2000, 4095}, green[3] = {0, 0, 16}, blue[3] = {4095, 0, 15};
  const fix *rgb[4] = {red, green, blue, nullptr};

  Q_RasterInfo l8 = raster_of(PTYPE_L8);
  Row rl(D8, 3);
  convert_fix_line_to_native(rgb, rl.bytes.data(), 3, &l8, 3, 1, 1, 0);
  EXPECT_EQ(rl.slot(0, 2), 0);
  EXPECT_EQ(rl.slot(2, 2), 1);

  Q_RasterInfo a8 = raster_of(PTYPE_A8);
  Row ra(D8, 3);
  convert_fix_line_to_native(rgb, ra.bytes.data(), 3, &a8, 3, 1, 1, 1);
  EXPECT_EQ(ra.slot(1, 0), 125);

  Q_RasterInfo rgb8 = raster_of(PTYPE_RGB8);
  Row rr(D8, 3);
  convert_fix_line_to_native(rgb, rr.bytes.data(), 3, &rgb8, 3, 1, 9, 0);
  EXPECT_EQ(rr.slot(2, 3), 255);
  EXPECT_EQ(rr.slot(2, 2), 1);
  EXPECT_EQ(rr.slot(2, 1), 0);
  EXPECT_TRUE(rr.slot_kept(2, 0));

  Q_RasterInfo la8 = raster_of(PTYPE_LA8);
  Row rla(D8, 3);
  convert_fix_line_to_native(rgb, rla.bytes.data(), 3, &la8, 3, 1, 2, 0);
  for (int j = 0; j < 3; j++) {
    EXPECT_TRUE(rla.slot_kept(j, 0));
    EXPECT_TRUE(rla.slot_kept(j, 1));
    EXPECT_TRUE(rla.slot_kept(j, 3));
    EXPECT_EQ(rla.slot(j, 2), green[j] >> 4);
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// Each line value feeds exactly one pixel: a longer line is not read past
// count, and the pixel after the run keeps its content.
TEST_F(FixToHostLine, WritesExactlyCountPixels) {
  Lines lines(8);
  Row row(D16, 8);
  Q_RasterInfo r = raster_of(PTYPE_RGBA16);
  convert_fix_line_to_native(lines.ptr, row.bytes.data(), 4, &r, 5, 1, 1, 0);
  EXPECT_EQ(row.slot(4, 3), encode(D16, lines.data[0][4], false));
  EXPECT_EQ(row.slot(4, 0), encode(D16, lines.data[3][4], false));
  for (int s = 0; s < 4; s++) {
    EXPECT_TRUE(row.slot_kept(5, s));
    EXPECT_TRUE(row.slot_kept(7, s));
  }
}

// A LUT flag without the tables (never loaded, or freed) gives the plain
// encodings instead of reading a missing table.
TEST_F(FixToHostLine, LutFlagWithoutTablesUsesThePlainEncodings) {
  Lines lines(N_VALUES);
  for (const TypeCase &t : TYPES) {
    Row plain(t.depth, N_VALUES), flagged(t.depth, N_VALUES);
    Q_RasterInfo r = raster_of(t.ptype);
    convert_fix_line_to_native(lines.ptr, plain.bytes.data(), 3, &r, N_VALUES, 1, 1, 0);
    output_lut_4096 = nullptr;  // the 8-bit table alone is not enough
    convert_fix_line_to_native(lines.ptr, flagged.bytes.data(), 3, &r, N_VALUES, 1, 1, 1);
    output_lut_8bit = nullptr;
    Row none(t.depth, N_VALUES);
    convert_fix_line_to_native(lines.ptr, none.bytes.data(), 3, &r, N_VALUES, 1, 1, 1);
    EXPECT_EQ(plain.bytes, flagged.bytes) << t.msg;
    EXPECT_EQ(plain.bytes, none.bytes) << t.msg;
    install_test_luts();
  }
}

}  // namespace
