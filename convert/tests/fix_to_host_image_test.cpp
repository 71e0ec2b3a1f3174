// Whole images back to the host: the launcher's row bands, the addressing of
// planes and padded destination rows, the slot tables with and without the
// alpha source, the rejections and their per-worker messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/fix_to_host.h"
#include "convert/tests/fix_to_host_test_util.h"
#include "platform/threads.h"
#include "runtime/luts.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using namespace f2h;

void install_test_luts() {
  install_luts([](int c) { return static_cast<uint8_t>((c * 7) & 0xFF); }, [](int c) { return (c * 3) % 4096; });
}

// A destination raster (box x0..x0+w-1, y0..y0+h-1, stride pad) filled with
// a canary pattern.
struct Image {
  Q_RasterInfo info = {};
  Depth depth;
  ptrdiff_t P, pitch;
  std::vector<uint8_t> bytes, canary;
  Image(int ptype, int x0, int y0, int w, int h, int stride) : depth(depth_of(ptype)) {
    info.ptype = ptype;
    info.x0 = x0, info.y0 = y0, info.width = w, info.height = h;
    info.x1 = x0 + w - 1, info.y1 = y0 + h - 1;
    info.bits_per_channel = 8 * slot_bytes(depth);
    info.bytes_per_pixel = 4 * slot_bytes(depth);
    info.stride = stride;
    P = info.bytes_per_pixel;
    pitch = w * P + stride * info.bits_per_channel / 8;
    bytes.resize(static_cast<size_t>(pitch * h));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0x5A ^ (i * 29));
    canary = bytes;
  }
  size_t offset(int x, int y, int s) const {
    return static_cast<size_t>((y - info.y0) * pitch + (x - info.x0) * P + s * slot_bytes(depth));
  }
  uint8_t *pixel(int x, int y) { return bytes.data() + offset(x, y, 0); }
  double slot(int x, int y, int s) const {
    return read_slot(bytes.data() + offset(x, y, s), slot_bytes(depth));
  }
  bool kept(int x, int y, int s) const {
    size_t o = offset(x, y, s);
    return memcmp(bytes.data() + o, canary.data() + o, slot_bytes(depth)) == 0;
  }
  bool unchanged() const { return bytes == canary; }
  // True when every byte outside the crop pixels (padding included) is as before.
  bool unchanged_outside(int cx0, int cy0, int cx1, int cy1) const {
    std::vector<bool> in_crop(bytes.size(), false);
    for (int y = cy0; y <= cy1; y++)
      for (int x = cx0; x <= cx1; x++)
        for (ptrdiff_t b = 0; b < P; b++) in_crop[offset(x, y, 0) + b] = true;
    for (size_t i = 0; i < bytes.size(); i++)
      if (!in_crop[i] && bytes[i] != canary[i]) return false;
    return true;
  }
};

// Four planes laid out by a temp raster (origin tx0, ty0, width tw, th rows)
// with samples over the whole int16 range.
struct Planes {
  Q_RasterInfo temp = {};
  std::vector<int16_t> data[4];
  const int16_t *ptr[4];
  Planes(int tx0, int ty0, int tw, int th) {
    temp.x0 = tx0, temp.y0 = ty0, temp.width = tw, temp.height = th;
    temp.x1 = tx0 + tw - 1, temp.y1 = ty0 + th - 1;
    const int16_t values[] = {-32768, -5, 0, 15, 16, 1000, 2048, 4094, 4095, 4096, 30000, 32767, -1};
    for (int k = 0; k < 4; k++) {
      data[k].resize(static_cast<size_t>(tw) * th);
      for (size_t i = 0; i < data[k].size(); i++) data[k][i] = values[(i * 5 + 3 * k) % 13];
      ptr[k] = data[k].data();
    }
  }
  int16_t sample(int k, int x, int y) const {
    return data[k][static_cast<size_t>((y - temp.y0) * temp.width + (x - temp.x0))];
  }
};

void set_crop(int x0, int y0, int x1, int y1) {
  render_info->crop_x0 = x0, render_info->crop_y0 = y0;
  render_info->crop_x1 = x1, render_info->crop_y1 = y1;
  render_info->downsample = 1;
}

class FixToHostImage : public ::testing::Test {
 protected:
  void SetUp() override { install_test_luts(); }
  void TearDown() override {
    output_lut_8bit = nullptr;
    output_lut_4096 = nullptr;
    alpha_src_set_p = 0;
    alpha_src_rinfo = nullptr;
  }
  static void workers(int n) {
    nri_set_thread_count(n);
    mp_init();
  }
  // Runs the launcher with dest as the render's destination raster.
  static void run(const Planes &planes, int elnum, Image &dest, int mode, int lut) {
    *temp_raster_info = planes.temp;
    *dest_raster_info = dest.info;
    fix_images_to_native_image(planes.ptr, elnum, dest_raster_info, dest.bytes.data(), mode, lut);
  }
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

// Every element count, type, variant and mode against the tables, on a
// padded destination whose box and crop differ from the planes' origin;
// everything outside the crop rows (and the padding) keeps its canary.
TEST_F(FixToHostImage, EveryConversionFollowsItsSlotTable) {
  workers(1);
  const int modes[] = {1, 2, 3, 0, 4, -1};
  Planes planes(-1, -2, 11, 10);
  for (int elnum = 1; elnum <= 4; elnum++)
    for (const TypeCase &t : TYPES)
      for (int lut = 0; lut < 2; lut++)
        for (int mode : modes) {
          SCOPED_TRACE(std::to_string(elnum) + " -> " + t.msg + " lut " + std::to_string(lut) +
                       " mode " + std::to_string(mode));
          errors_.clear();
          Image dest(t.ptype, 2, 1, 5, 5, 3);
          set_crop(2, 2, 6, 4);
          run(planes, elnum, dest, mode, lut);
          Expect e = expected(elnum, t.fam, mode);
          if (!e.accepted) {
            EXPECT_TRUE(dest.unchanged());
            const std::vector<vztest::ErrorRecord> want = {
                {8, "dest img converter: invalid alpha mode " + std::to_string(mode) + " for " +
                        std::to_string(elnum) + " -> " + t.msg}};
            EXPECT_EQ(errors_.records(), want);
            continue;
          }
          EXPECT_EQ(errors_.count(), 0u);
          EXPECT_TRUE(dest.unchanged_outside(2, 2, 6, 4));
          for (int y = 2; y <= 4; y++)
            for (int x = 2; x <= 6; x++)
              for (int s = 0; s < 4; s++) {
                int feed = e.slot[s];
                if (feed == KEPT)
                  EXPECT_TRUE(dest.kept(x, y, s)) << x << "," << y << " slot " << s;
                else if (feed == OPQ)
                  EXPECT_EQ(dest.slot(x, y, s), opaque(t.depth));
                else
                  EXPECT_EQ(dest.slot(x, y, s),
                            encode(t.depth, planes.sample(feed, x, y), lut && s != 0))
                      << x << "," << y << " slot " << s;
              }
        }
}

// The plane origin and width place the samples: temp origin (-1, -1), width
// 6, crop (0, 0)..(3, 3): pixel (0, 0) takes sample 7.
TEST_F(FixToHostImage, PlaneAddressingFollowsTheTempRaster) {
  workers(1);
  Q_RasterInfo temp = {};
  temp.x0 = -1, temp.y0 = -1, temp.width = 6, temp.height = 6;
  std::vector<int16_t> plane(36);
  for (int i = 0; i < 36; i++) plane[i] = static_cast<int16_t>(i * 16);
  const int16_t *planes[1] = {plane.data()};
  Image dest(PTYPE_A8, 0, 0, 4, 4, 0);
  set_crop(0, 0, 3, 3);
  *temp_raster_info = temp;
  fix_images_to_native_image(planes, 1, &dest.info, dest.bytes.data(), 1, 0);
  EXPECT_EQ(dest.slot(0, 0, 0), 7);
  EXPECT_EQ(dest.slot(3, 0, 0), 10);
  EXPECT_EQ(dest.slot(0, 1, 0), 13);
  EXPECT_EQ(dest.slot(3, 3, 0), 28);
}

// Row pitch: width * P + stride * bits / 8; 18 bytes for 8-bit width 4 with
// stride 2, 36 for 16-bit. The pad bytes are never written.
TEST_F(FixToHostImage, RowPitchIncludesThePadding) {
  workers(1);
  Planes planes(0, 0, 4, 2);
  for (int ptype : {PTYPE_RGBA8, PTYPE_RGBA16}) {
    Image dest(ptype, 0, 0, 4, 2, 2);
    EXPECT_EQ(dest.pitch, ptype == PTYPE_RGBA8 ? 18 : 36);
    set_crop(0, 0, 3, 1);
    run(planes, 4, dest, 1, 0);
    Depth d = dest.depth;
    EXPECT_EQ(dest.slot(0, 1, 3), encode(d, planes.sample(0, 0, 1), false));
    EXPECT_EQ(dest.slot(3, 1, 0), encode(d, planes.sample(3, 3, 1), false));
    EXPECT_TRUE(dest.unchanged_outside(0, 0, 3, 1));
  }
}

// A negative stride shortens the pitch (the division truncates toward zero).
TEST_F(FixToHostImage, NegativeStrideShortensThePitch) {
  workers(1);
  Planes planes(0, 0, 2, 2);
  Image dest(PTYPE_A16, 0, 0, 2, 2, -1);  // pitch 2 * 8 - 2 = 14
  ASSERT_EQ(dest.pitch, 14);
  set_crop(0, 0, 0, 1);
  run(planes, 1, dest, 1, 0);
  EXPECT_EQ(dest.slot(0, 1, 0), encode(D16, planes.sample(0, 0, 1), false));
}

// The 16-bit sample range: extremes into float and 8-bit, and the 16-bit
// spread of 1, 256 and 4094.
TEST_F(FixToHostImage, SixteenBitSamplesEncodeOverTheirWholeRange) {
  workers(1);
  const int16_t v[6] = {-32768, 32767, 1, 256, 4094, 4097};
  const int16_t *planes[1] = {v};
  Q_RasterInfo temp = {};
  temp.width = 6, temp.height = 1;
  *temp_raster_info = temp;
  set_crop(0, 0, 5, 0);
  Image f(PTYPE_AF, 0, 0, 6, 1, 0), b(PTYPE_A8, 0, 0, 6, 1, 0), s(PTYPE_A16, 0, 0, 6, 1, 0);
  fix_images_to_native_image(planes, 1, &f.info, f.bytes.data(), 1, 0);
  fix_images_to_native_image(planes, 1, &b.info, b.bytes.data(), 1, 0);
  fix_images_to_native_image(planes, 1, &s.info, s.bytes.data(), 1, 0);
  EXPECT_EQ(f.slot(0, 0, 0), -8.0);
  EXPECT_EQ(f.slot(1, 0, 0), 7.999755859375);
  EXPECT_EQ(f.slot(5, 0, 0), 1.000244140625);
  EXPECT_EQ(b.slot(0, 0, 0), 0);
  EXPECT_EQ(b.slot(1, 0, 0), 255);
  EXPECT_EQ(s.slot(2, 0, 0), 16);
  EXPECT_EQ(s.slot(3, 0, 0), 4097);
  EXPECT_EQ(s.slot(4, 0, 0), 65519);
}

// Unconverted types are reported by every worker; a converted type with an
// element count outside 1..4 reports its "conv for 4" message.
TEST_F(FixToHostImage, RejectionsAreReportedOncePerWorker) {
  workers(3);
  Planes planes(0, 0, 4, 6);
  set_crop(0, 0, 3, 5);
  Image bgra8(PTYPE_BGRA8, 0, 0, 4, 6, 0);
  run(planes, 4, bgra8, 1, 0);
  EXPECT_TRUE(bgra8.unchanged());
  EXPECT_EQ(errors_.texts(), std::vector<std::string>(3, "No fix->native converters for pixel type 5 = bgra8"));

  errors_.clear();
  Image odd(PTYPE_RGBA8, 0, 0, 4, 6, 0);
  odd.info.ptype = 21;
  run(planes, 3, odd, 1, 0);
  EXPECT_TRUE(odd.unchanged());
  EXPECT_EQ(errors_.texts(), std::vector<std::string>(3, "No fix->native converters for pixel type 21 = 15??"));

  for (int elnum : {0, 5}) {
    errors_.clear();
    Image l16(PTYPE_L16, 0, 0, 4, 6, 0);
    run(planes, elnum, l16, 1, 0);
    EXPECT_TRUE(l16.unchanged());
    EXPECT_EQ(errors_.texts(), std::vector<std::string>(3, "No fix->native conv for 4 to l16"));
  }

  errors_.clear();
  Image laf(PTYPE_LAF, 0, 0, 4, 6, 0);
  run(planes, 2, laf, 3, 1);
  EXPECT_TRUE(laf.unchanged());
  EXPECT_EQ(errors_.texts(), std::vector<std::string>(3, "dest img converter: invalid alpha mode 3 for 2 -> laF"));
}

// An empty crop writes and reports nothing; a refused mode still reports
// although no row is written.
TEST_F(FixToHostImage, EmptyCropWritesNothing) {
  workers(2);
  Planes planes(0, 0, 4, 4);
  Image dest(PTYPE_RGBA16, 0, 0, 4, 4, 0);
  set_crop(0, 2, 3, 1);  // no rows
  run(planes, 4, dest, 1, 0);
  set_crop(2, 0, 1, 3);  // no columns
  run(planes, 3, dest, 2, 1);
  EXPECT_TRUE(dest.unchanged());
  EXPECT_EQ(errors_.count(), 0u);
  set_crop(0, 2, 3, 1);
  run(planes, 3, dest, 0, 0);
  EXPECT_TRUE(dest.unchanged());
  EXPECT_EQ(errors_.count(), 2u);
}

// More workers than rows: the first workers take one row each, and the
// result is the same as with one worker.
TEST_F(FixToHostImage, MoreWorkersThanRows) {
  Planes planes(0, 0, 5, 3);
  set_crop(0, 0, 4, 2);
  workers(1);
  Image one(PTYPE_RGBF, 0, 0, 5, 3, 1);
  run(planes, 3, one, 1, 1);
  nri_set_thread_count(8);
  Image eight(PTYPE_RGBF, 0, 0, 5, 3, 1);
  run(planes, 3, eight, 1, 1);
  EXPECT_EQ(one.bytes, eight.bytes);
  EXPECT_FALSE(one.unchanged());
  EXPECT_EQ(errors_.count(), 0u);
}

// Workers take the crop rows in pieces as they come free: a tall crop off
// row 0 whose row count no piece size divides, every row from its own plane
// row, nothing outside the crop touched.
TEST_F(FixToHostImage, TallCropWritesEveryRowOfEveryPiece) {
  Planes planes(-2, -7, 6, 50);
  for (int n : {1, 2, 3, 8}) {
    workers(n);
    Image dest(PTYPE_RGBA8, -2, -7, 6, 50, 1);
    set_crop(-1, -4, 3, 36);
    run(planes, 4, dest, 1, 0);
    for (int y = -4; y <= 36; y++)
      for (int x = -1; x <= 3; x++)
        for (int k = 0; k < 4; k++)
          ASSERT_EQ(dest.slot(x, y, 3 - k), encode(dest.depth, planes.sample(k, x, y), false))
              << n << " workers, plane " << k << " at " << x << "," << y;
    EXPECT_TRUE(dest.unchanged_outside(-1, -4, 3, 36)) << n << " workers";
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// --- Alpha from the alpha source under mode 2 --------------------------------

// An alpha source raster whose slot A holds 10 * column + row (8-bit).
struct AlphaSource {
  Q_RasterInfo info = {};
  std::vector<uint8_t> bytes;
  AlphaSource(int ptype, int x0, int x1, int y0, int y1) {
    info.ptype = ptype;
    info.x0 = x0, info.x1 = x1, info.y0 = y0, info.y1 = y1;
    info.width = x1 - x0 + 1, info.height = y1 - y0 + 1;
    info.bits_per_channel = 8, info.bytes_per_pixel = 4;
    info.const_a = 0.5f;  // 127 in an 8-bit slot
    bytes.assign(static_cast<size_t>(info.width) * info.height * 4, 0);
    for (int r = 0; r < info.height; r++)
      for (int c = 0; c < info.width; c++) bytes[(r * info.width + c) * 4] = static_cast<uint8_t>(10 * c + r);
  }
  void install() { set_effect_copy_alpha_src(bytes.data(), &info); }
};

// Destination box columns 10..15, rows 20..23 (the crop the same).
struct AlphaCase {
  int ax0, ax1, ay0, ay1;
  // Expected A of row y, column x: -1 constant, else the source column.
  int (*source_column)(int x, int y, const AlphaCase &c);
};
int inside_box(int x, int y, const AlphaCase &c) {
  return (y >= c.ay0 && y <= c.ay1 && x >= c.ax0 && x <= c.ax1) ? x - c.ax0 : -1;
}

TEST_F(FixToHostImage, ModeTwoSplitsEachRowAgainstTheAlphaSource) {
  workers(2);
  Planes planes(10, 20, 6, 4);
  set_crop(10, 20, 15, 23);
  const AlphaCase cases[] = {
      {12, 13, 21, 22, inside_box},  // constant, copy of 2, constant
      {8, 11, 20, 23, inside_box},   // copy of columns 10, 11 from source pixels 2, 3
      {30, 40, 20, 23, inside_box},  // all constant
  };
  for (const AlphaCase &c : cases) {
    for (int elnum : {1, 3}) {
      AlphaSource src(PTYPE_RGBA8, c.ax0, c.ax1, c.ay0, c.ay1);
      src.install();
      Image dest(PTYPE_RGBA8, 10, 20, 6, 4, 0);
      run(planes, elnum, dest, 2, 0);
      for (int y = 20; y <= 23; y++)
        for (int x = 10; x <= 15; x++) {
          int col = c.source_column(x, y, c);
          double want = col < 0 ? 127 : 10 * col + (y - c.ay0);
          EXPECT_EQ(dest.slot(x, y, 0), want) << x << "," << y;
          EXPECT_EQ(dest.slot(x, y, 3), encode(D8, planes.sample(0, x, y), false));
        }
    }
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// Without an alpha source mode 2 keeps every A slot and writes the colour.
TEST_F(FixToHostImage, ModeTwoWithoutAlphaSourceKeepsAlpha) {
  workers(1);
  Planes planes(0, 0, 3, 2);
  set_crop(0, 0, 2, 1);
  Image dest(PTYPE_LA16, 0, 0, 3, 2, 0);
  run(planes, 1, dest, 2, 0);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_TRUE(dest.kept(x, y, 0));
      EXPECT_TRUE(dest.kept(x, y, 1));
      EXPECT_TRUE(dest.kept(x, y, 3));
      EXPECT_EQ(dest.slot(x, y, 2), encode(D16, planes.sample(0, x, y), false));
    }
}

// A source that marks its alpha constant, or has no alpha, gives its constant
// alpha over the whole row, as the scanline path does.
TEST_F(FixToHostImage, ConstantOrMissingSourceAlphaGivesTheConstant) {
  workers(1);
  Planes planes(0, 0, 4, 2);
  set_crop(0, 0, 3, 1);
  for (int variant = 0; variant < 2; variant++) {
    AlphaSource src(variant == 0 ? PTYPE_RGBA8 : PTYPE_RGB8, 0, 3, 0, 1);
    if (variant == 0) src.info.constbg = CONSTBG_ALPHA;
    src.info.const_a = 1.0f;
    src.install();
    Image dest(PTYPE_LAF, 0, 0, 4, 2, 0);
    run(planes, 3, dest, 2, 0);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 4; x++) EXPECT_EQ(dest.slot(x, y, 0), 1.0) << variant;
  }
  EXPECT_EQ(errors_.count(), 0u);
}

// The row alpha covers the crop columns only, even where the destination box
// is wider: pixels left and right of the crop keep their alpha.
TEST_F(FixToHostImage, RowAlphaStaysInsideTheCropColumns) {
  workers(1);
  Planes planes(0, 0, 8, 2);
  set_crop(2, 0, 5, 1);
  AlphaSource src(PTYPE_RGBA8, 0, 7, 0, 1);
  src.install();
  Image dest(PTYPE_RGBA8, 0, 0, 8, 2, 0);
  run(planes, 1, dest, 2, 0);
  EXPECT_TRUE(dest.unchanged_outside(2, 0, 5, 1));
  for (int x = 2; x <= 5; x++) EXPECT_EQ(dest.slot(x, 1, 0), 10 * x + 1);
}

// A LUT flag without both tables gives the plain encodings.
TEST_F(FixToHostImage, LutFlagWithoutTablesUsesThePlainEncodings) {
  workers(2);
  Planes planes(0, 0, 4, 3);
  set_crop(0, 0, 3, 2);
  Image plain(PTYPE_RGBA16, 0, 0, 4, 3, 0), flagged(PTYPE_RGBA16, 0, 0, 4, 3, 0);
  run(planes, 3, plain, 1, 0);
  output_lut_8bit = nullptr;
  run(planes, 3, flagged, 1, 1);
  EXPECT_EQ(plain.bytes, flagged.bytes);
}

}  // namespace
