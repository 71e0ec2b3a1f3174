// Alpha written back to the host: the constant alpha of a run, the copy of
// alpha between pixel types and depths, its messages, the clamp of float
// alpha into integer slots, and the split of a row against the alpha
// source's box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/fix_to_host.h"
#include "convert/tests/fix_to_host_test_util.h"
#include "runtime/testing/testing.h"

namespace {

// count pixels of a ptype, filled with a canary pattern.
struct Span {
  int ptype, slot;
  std::vector<uint8_t> bytes, canary;
  Span(int pt, int count) : ptype(pt), slot(ptype_bytes_per_channel(pt)) {
    bytes.resize(static_cast<size_t>(count) * 4 * slot);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0x3C ^ (i * 41));
    canary = bytes;
  }
  double a(int j) const {
    return f2h::read_slot(bytes.data() + static_cast<size_t>(j) * 4 * slot, slot);
  }
  void set_a(int j, double v) {
    uint8_t *p = bytes.data() + static_cast<size_t>(j) * 4 * slot;
    if (slot == 1) *p = static_cast<uint8_t>(v);
    if (slot == 2) {
      uint16_t s = static_cast<uint16_t>(v);
      memcpy(p, &s, 2);
    }
    if (slot == 4) {
      float f = static_cast<float>(v);
      memcpy(p, &f, 4);
    }
  }
  // Only slot A of pixels may differ from the canary.
  bool only_alpha_changed() const {
    for (size_t i = 0; i < bytes.size(); i++)
      if ((i / slot) % 4 != 0 && bytes[i] != canary[i]) return false;
    return true;
  }
  bool unchanged() const { return bytes == canary; }
};

class FixToHostAlpha : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

// alpha * 255.99 and alpha * 65535.99 truncated, float as given.
TEST_F(FixToHostAlpha, ConstantAlphaEncodings) {
  struct Case {
    int ptype;
    float alpha;
    double want;
  };
  const Case cases[] = {
      {PTYPE_RGBA8, 1.0f, 255},       {PTYPE_LA8, 0.5f, 127},        {PTYPE_RGBA8, 1.0f / 255, 1},
      {PTYPE_RGBA16, 1.0f, 65535},    {PTYPE_LA16, 0.5f, 32767},     {PTYPE_RGBA16, 1.0f / 255, 257},
      {PTYPE_RGBAF, 0.25f, 0.25},     {PTYPE_LAF, 1.5f, 1.5},        {PTYPE_LAF, -0.5f, -0.5},
      // Outside 0..1 into integer slots: clamped; NaN gives 0.
      {PTYPE_RGBA8, 2.0f, 255},       {PTYPE_LA8, -0.25f, 0},        {PTYPE_RGBA16, 7.0f, 65535},
      {PTYPE_LA16, -3.0f, 0},         {PTYPE_RGBA8, std::numeric_limits<float>::quiet_NaN(), 0},
      {PTYPE_LA16, std::numeric_limits<float>::infinity(), 65535},
  };
  for (const Case &c : cases) {
    Span run(c.ptype, 3);
    set_alpha_const(run.bytes.data(), c.ptype, 3, c.alpha);
    for (int j = 0; j < 3; j++) EXPECT_EQ(run.a(j), c.want) << c.ptype << " " << c.alpha;
    EXPECT_TRUE(run.only_alpha_changed());
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// Types without a destination alpha slot, and count 0, are left alone silently.
TEST_F(FixToHostAlpha, ConstantAlphaIgnoresOtherTypes) {
  for (int ptype : std::initializer_list<int>{PTYPE_RGB8, PTYPE_L16, PTYPE_A8, PTYPE_BGRA8, PTYPE_AF, 0, 33}) {
    Span run(PTYPE_RGBAF, 2);
    set_alpha_const(run.bytes.data(), ptype, 2, 0.5f);
    EXPECT_TRUE(run.unchanged()) << ptype;
  }
  Span run(PTYPE_RGBA8, 2);
  set_alpha_const(run.bytes.data(), PTYPE_RGBA8, 0, 0.5f);
  EXPECT_TRUE(run.unchanged());
  EXPECT_EQ(errors_.count(), 0u);
}

// The depth conversions of the copy, with their worked values.
TEST_F(FixToHostAlpha, CopyConvertsBetweenDepths) {
  struct Case {
    int src_ptype;
    double v;
    int dest_ptype;
    double want;
  };
  const Case cases[] = {
      {PTYPE_LA16, 32768, PTYPE_RGBA8, 128},   {PTYPE_LA16, 65535, PTYPE_RGBA8, 255},
      {PTYPE_LA16, 255, PTYPE_RGBA8, 0},       {PTYPE_A8, 128, PTYPE_LA16, 32896},
      {PTYPE_A8, 255, PTYPE_LA16, 65535},      {PTYPE_A8, 0, PTYPE_LA16, 0},
      {PTYPE_RGBAF, 0.25, PTYPE_RGBA8, 63},    {PTYPE_RGBAF, 0.25, PTYPE_LA16, 16383},
      {PTYPE_RGBA8, 128, PTYPE_LAF, 128.0f * (1.0f / 255.0f)},
      {PTYPE_A16, 32768, PTYPE_RGBAF, 32768.0f * (1.0f / 65535.0f)},
      {PTYPE_LA8, 255, PTYPE_RGBAF, 1.0},      {PTYPE_RGBA16, 65535, PTYPE_LAF, 1.0},
      {PTYPE_AF, 1.5, PTYPE_RGBAF, 1.5},       {PTYPE_LAF, 1.5, PTYPE_LAF, 1.5},
      {PTYPE_RGBA8, 77, PTYPE_LA8, 77},        {PTYPE_A16, 1234, PTYPE_RGBA16, 1234},
      // Float alpha outside 0..1 into integer slots is clamped.
      {PTYPE_AF, 1.5, PTYPE_RGBA8, 255},       {PTYPE_AF, -0.5, PTYPE_LA16, 0},
      {PTYPE_LAF, 1e30, PTYPE_RGBA16, 65535},
  };
  for (const Case &c : cases) {
    Span src(c.src_ptype, 2), dest(c.dest_ptype, 2);
    src.set_a(0, c.v);
    src.set_a(1, c.v);
    copy_alpha(dest.bytes.data(), c.dest_ptype, src.bytes.data(), c.src_ptype, 2);
    EXPECT_EQ(dest.a(0), c.want) << c.src_ptype << " -> " << c.dest_ptype << " " << c.v;
    EXPECT_EQ(dest.a(1), c.want);
    EXPECT_TRUE(dest.only_alpha_changed());
  }
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(FixToHostAlpha, CopyOfNanAlphaIntoIntegerSlotsGivesZero) {
  Span src(PTYPE_RGBAF, 1), dest(PTYPE_RGBA16, 1);
  src.set_a(0, std::numeric_limits<double>::quiet_NaN());
  copy_alpha(dest.bytes.data(), PTYPE_RGBA16, src.bytes.data(), PTYPE_RGBAF, 1);
  EXPECT_EQ(dest.a(0), 0);
}

// Unsupported destination types report the type; unsupported sources report
// by the destination's name; a destination check comes first.
TEST_F(FixToHostAlpha, CopyRejectionsAreReported) {
  struct Case {
    int dest_ptype, src_ptype;
    const char *text;
  };
  const Case cases[] = {
      {PTYPE_LAF, PTYPE_RGB8, "No alpha-copy func defined for laF to type 2"},
      {PTYPE_A8, PTYPE_RGBA8, "No alpha-copy func defined for type 1"},
      {PTYPE_RGB16, PTYPE_BGRA8, "No alpha-copy func defined for type 7"},
      {PTYPE_RGBA8, PTYPE_BGRA8, "No alpha-copy func defined for rgba8 to type 5"},
      {PTYPE_RGBA16, PTYPE_ARGB16, "No alpha-copy func defined for rgba16 to type 10"},
      {PTYPE_RGBAF, PTYPE_RGBA16Z, "No alpha-copy func defined for rgbaF to type 14"},
      {PTYPE_LA8, PTYPE_L8, "No alpha-copy func defined for la8 to type 15"},
      {PTYPE_LA16, PTYPE_BGRA16, "No alpha-copy func defined for la16 to type 9"},
      {PTYPE_LAF, 40, "No alpha-copy func defined for laF to type 40"},
      {-3, PTYPE_RGBA8, "No alpha-copy func defined for type -3"},
  };
  for (const Case &c : cases) {
    errors_.clear();
    Span dest(PTYPE_RGBAF, 2), src(PTYPE_RGBAF, 2);
    copy_alpha(dest.bytes.data(), c.dest_ptype, src.bytes.data(), c.src_ptype, 2);
    EXPECT_TRUE(dest.unchanged());
    const std::vector<vztest::ErrorRecord> want = {{8, c.text}};
    EXPECT_EQ(errors_.records(), want);
  }
}

// --- One row against the alpha source's box --------------------------------

// An 8-bit alpha source, box columns sx0..sx1, rows sy0..sy1, with a padded
// row; slot A of column c, row r of the box holds 100 + 10 * c + r.
struct Source {
  Q_RasterInfo info = {};
  std::vector<uint8_t> bytes;
  Source(int ptype, int sx0, int sx1, int sy0, int sy1, int stride) {
    info.ptype = ptype;
    info.x0 = sx0, info.x1 = sx1, info.y0 = sy0, info.y1 = sy1;
    info.width = sx1 - sx0 + 1, info.height = sy1 - sy0 + 1;
    info.bits_per_channel = 8 * ptype_bytes_per_channel(ptype);
    info.bytes_per_pixel = 4 * ptype_bytes_per_channel(ptype);
    info.stride = stride;
    info.const_a = 0.25f;
    bytes.assign(static_cast<size_t>(raster_row_bytes(&info) * info.height), 0xEE);
    for (int r = 0; r < info.height; r++)
      for (int c = 0; c < info.width; c++)
        bytes[static_cast<size_t>(raster_pixel_offset(&info, c, r))] = static_cast<uint8_t>(100 + 10 * c + r);
  }
};

TEST_F(FixToHostAlpha, RowSplitsBeforeInsideAndAfterTheBox) {
  Source src(PTYPE_LA8, 12, 13, 21, 22, 3);
  Q_RasterInfo dest = {};
  dest.ptype = PTYPE_RGBA16;
  dest.bytes_per_pixel = 8;
  // Row 21, columns 10..15: constant, copy of source columns 0 and 1, constant.
  Span row(PTYPE_RGBA16, 6);
  set_row_alpha_from_source(row.bytes.data(), 10, 15, 21, &dest, src.bytes.data(), &src.info);
  const double k = 16383;  // 0.25 * 65535.99
  const double want[6] = {k, k, 100 * 257, 110 * 257, k, k};
  for (int j = 0; j < 6; j++) EXPECT_EQ(row.a(j), want[j]) << j;
  EXPECT_TRUE(row.only_alpha_changed());

  // Row 22 of a span that starts inside the box: copy from column 1, row 1.
  Span row2(PTYPE_RGBA16, 3);
  set_row_alpha_from_source(row2.bytes.data(), 13, 15, 22, &dest, src.bytes.data(), &src.info);
  EXPECT_EQ(row2.a(0), 111 * 257);
  EXPECT_EQ(row2.a(1), k);

  // Rows outside the box, and spans beside it, take the constant throughout.
  for (int y : {20, 23}) {
    Span r(PTYPE_RGBA16, 6);
    set_row_alpha_from_source(r.bytes.data(), 10, 15, y, &dest, src.bytes.data(), &src.info);
    for (int j = 0; j < 6; j++) EXPECT_EQ(r.a(j), k);
  }
  Span beside(PTYPE_RGBA16, 2);
  set_row_alpha_from_source(beside.bytes.data(), 14, 15, 21, &dest, src.bytes.data(), &src.info);
  EXPECT_EQ(beside.a(0), k);
  EXPECT_EQ(errors_.count(), 0u);
}

// An empty span writes nothing; a source without alpha, one marked constant
// or one without pixels gives the constant over the whole span.
TEST_F(FixToHostAlpha, RowWithoutUsableSourceAlphaTakesTheConstant) {
  Q_RasterInfo dest = {};
  dest.ptype = PTYPE_LA8;
  dest.bytes_per_pixel = 4;
  Span empty(PTYPE_LA8, 2);
  Source src(PTYPE_RGBA8, 0, 3, 0, 0, 0);
  set_row_alpha_from_source(empty.bytes.data(), 3, 2, 0, &dest, src.bytes.data(), &src.info);
  EXPECT_TRUE(empty.unchanged());

  for (int variant = 0; variant < 3; variant++) {
    Source s(variant == 0 ? PTYPE_RGB8 : PTYPE_RGBA8, 0, 3, 0, 0, 0);
    if (variant == 1) s.info.constbg = CONSTBG_ALPHA | CONSTBG_RGB;
    Span row(PTYPE_LA8, 4);
    set_row_alpha_from_source(row.bytes.data(), 0, 3, 0, &dest, variant == 2 ? nullptr : s.bytes.data(),
                              &s.info);
    for (int j = 0; j < 4; j++) EXPECT_EQ(row.a(j), 63) << variant;
  }
  EXPECT_EQ(errors_.count(), 0u);
}

}  // namespace
