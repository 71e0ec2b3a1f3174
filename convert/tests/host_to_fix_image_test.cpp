/*
 * Checks the conversion of a host image into one to four planes of 16-bit fix samples, where 1.0
 * is 4096. The global temp raster gives the destination box: a test sets it with set_temp, fills a
 * HostImage, and convert allocates matching planes and runs the conversion. Where the source box
 * overlaps the temp box, samples come from pixels or constants; the rest is filled with the
 * constant colour. Several tests repeat the work with different worker counts, which must not
 * change the samples. The last tests cover refused types and counts, bad descriptors and images
 * looked up by index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "language/elnum_ctx.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

using namespace h2f;

namespace {

// No expected sample in these tests equals this value (23130), so a sample the conversion skipped
// shows up as a mismatch instead of passing by luck.
constexpr int16_t CANARY = 0x5a5a;
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// count canary-filled planes of the temp raster's size.
struct Planes {
  std::vector<int16_t> data[4];
  // Entries from count up stay null. The pointers aim at the vectors' heap storage, which a move
  // hands over intact, so a Planes returned by value stays usable; a copy would get its own
  // storage but keep pointers into the original's.
  int16_t *ptr[4] = {};
  Planes(int count, int samples) {
    for (int c = 0; c < count; c++) {
      data[c].assign(samples, CANARY);
      ptr[c] = data[c].data();
    }
  }
  // Takes raster coordinates, not offsets into the plane, and reads the temp raster as it is now,
  // so call it before the next set_temp. With the box at (10, 20) and width 12, pixel (13, 22) is
  // at index 2 * 12 + 3 = 27.
  int16_t at(int c, int x, int y) const {
    return data[c][(y - temp_raster_info->y0) * temp_raster_info->width + (x - temp_raster_info->x0)];
  }
};

// Replaces the global destination box, which later conversions then use. It has to run before
// convert, which sizes its planes from it.
void set_temp(int x0, int y0, int w, int h) {
  *temp_raster_info = make_info(PTYPE_RGBA16, w, h, x0, y0);
}

// Runs the conversion of img into count planes over the current temp raster.
Planes convert(HostImage &img, int count, int lut = 0) {
  Planes p(count, temp_raster_info->width * temp_raster_info->height);
  native_buffer_to_fix_images(img.bytes.data(), count, &img.info, p.ptr, lut);
  return p;
}

// x1 and y1 are the last column and row of the box, so both ends count as inside.
bool inside(const Q_RasterInfo &s, int x, int y) {
  return x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1;
}

}  // namespace

TEST(HostToFixImage, SelectionTable) {
  // Plane counts 1..4 per converted type: 1 has a converter.
  struct Row {
    int32_t ptype;
    // has[k] stands for k + 1 planes.
    int has[4];
  } rows[] = {
      {PTYPE_A8, {1, 0, 1, 1}},   {PTYPE_A16, {1, 0, 1, 1}},   {PTYPE_AF, {1, 0, 1, 1}},
      {PTYPE_L8, {1, 0, 1, 0}},   {PTYPE_L16, {1, 0, 1, 0}},   {PTYPE_LF, {1, 0, 1, 0}},
      {PTYPE_LA8, {1, 1, 1, 1}},  {PTYPE_LA16, {1, 1, 1, 1}},  {PTYPE_LAF, {1, 1, 1, 1}},
      {PTYPE_RGB8, {0, 0, 1, 0}}, {PTYPE_RGB16, {0, 0, 1, 0}}, {PTYPE_RGBF, {0, 0, 1, 0}},
      {PTYPE_RGBA8, {0, 0, 1, 1}}, {PTYPE_RGBA16, {0, 0, 1, 1}}, {PTYPE_RGBAF, {0, 0, 1, 1}},
      {PTYPE_NONE, {0, 0, 0, 0}}, {PTYPE_BGR8, {0, 0, 0, 0}},  {PTYPE_BGRA8, {0, 0, 0, 0}},
      {PTYPE_BGRA16, {0, 0, 0, 0}}, {PTYPE_ARGB16, {0, 0, 0, 0}}, {PTYPE_RGBA16Z, {0, 0, 0, 0}},
      {21, {0, 0, 0, 0}},         {-1, {0, 0, 0, 0}},
  };
  // Held for the whole test so that tables are present when the flag value 1 asks for a mapped
  // converter.
  FakeInputLut lut;
  for (const Row &row : rows)
    for (int count = 0; count <= 5; count++) {
      // Counts 0 and 5 lie just outside the range; testing the range first also keeps has[count -
      // 1] within its four entries.
      bool want = count >= 1 && count <= 4 && row.has[count - 1];
      source_converter plain = select_source_converter(row.ptype, count, 0);
      source_converter mapped = select_source_converter(row.ptype, count, 1);
      EXPECT_EQ(plain != nullptr, want) << row.ptype << " to " << count;
      EXPECT_EQ(mapped != nullptr, want) << row.ptype << " to " << count;
      if (want) {
        // Holds for the alpha types too, although their samples are not mapped: plain and mapped
        // are separate functions for every accepted pair.
        EXPECT_NE(plain, mapped);
      }
    }
  // l and la share their one-plane converter.
  EXPECT_EQ(select_source_converter(PTYPE_L8, 1, 0), select_source_converter(PTYPE_LA8, 1, 0));
  EXPECT_EQ(select_source_converter(PTYPE_L16, 1, 1), select_source_converter(PTYPE_LA16, 1, 1));
}

TEST(HostToFixImage, OneAndTwoPlaneMembers) {
  // la8 to 2: luminance from slot G, alpha from slot A; la to 1 drops alpha.
  set_temp(0, 0, 3, 1);
  HostImage la(make_info(PTYPE_LA8, 3, 1));
  const int lum[3] = {0, 128, 255}, alpha[3] = {255, 1, 0};
  for (int x = 0; x < 3; x++) la.set(x, 0, SLOT_G, lum[x]), la.set(x, 0, SLOT_A, alpha[x]);
  Planes two = convert(la, 2);
  Planes one = convert(la, 1);
  // An 8-bit v becomes (v << 4) | (v >> 4), so that 255 reaches 4095 and not 4080: 128 gives 2048
  // + 8 = 2056, and 1 gives 16.
  const int16_t lum_fix[3] = {0, 2056, 4095}, alpha_fix[3] = {4095, 16, 0};
  for (int x = 0; x < 3; x++) {
    EXPECT_EQ(two.at(0, x, 0), lum_fix[x]);
    EXPECT_EQ(two.at(1, x, 0), alpha_fix[x]);
    EXPECT_EQ(one.at(0, x, 0), lum_fix[x]);
  }
  // With the table: luminance 255 takes table[255], alpha 255 stays 4095.
  FakeInputLut lut;
  Planes mapped = convert(la, 2, 1);
  // The fake table for bytes holds 5000 + v, and 8-bit luminance indexes it directly, without
  // first becoming a fix value.
  EXPECT_EQ(mapped.at(0, 2, 0), 5000 + 255);
  EXPECT_EQ(mapped.at(1, 0, 0), 4095);
  // a16 to 1 plane: alpha, never mapped.
  HostImage a16(make_info(PTYPE_A16, 3, 1));
  a16.set(1, 0, SLOT_A, 32768);
  // 32768 >> 4 is 2048; a mapped sample would be 10000 + 2048 instead.
  EXPECT_EQ(convert(a16, 1, 1).at(0, 1, 0), 2048);
}

TEST(HostToFixImage, FloatSamplesSaturate) {
  // af to 1 plane: 0.5 -> 2048; 8.0 and above stay bright (32767) instead of
  // wrapping to -32768; NaN -> 0.
  const float samples[] = {0.5f, 8.0f, 8.5f, 100.0f, INF, -8.0f, -9.0f, -INF, NaN, 7.9999f};
  // A plane sample spans -32768 to 32767, that is -8.0 to just under 8.0. The input -8.0 lands
  // exactly on the low end, while 7.9999 * 4096 = 32767.6 gives the top value without reaching
  // 8.0.
  const int16_t want[] = {2048, 32767, 32767, 32767, 32767, -32768, -32768, -32768, 0, 32767};
  const int n = 10;
  set_temp(0, 0, n, 1);
  HostImage af(make_info(PTYPE_AF, n, 1));
  for (int x = 0; x < n; x++) af.set(x, 0, SLOT_A, samples[x]);
  Planes p = convert(af, 1);
  for (int x = 0; x < n; x++) EXPECT_EQ(p.at(0, x, 0), want[x]) << samples[x];
}

TEST(HostToFixImage, LutIndexForFloats) {
  // lf to 1 plane with the table: 1.0 and 2.0 read entry 4095; -0.1 and NaN entry 0.
  FakeInputLut lut;
  const float samples[] = {1.0f, 2.0f, -0.1f, NaN, 0.5f};
  // Entries hold 10000 + index. 1.0 * 4096 = 4096 is one past the last entry, so the index has to
  // be limited; 0.5 gives index 2048 and needs no limit.
  const int16_t want[] = {10000 + 4095, 10000 + 4095, 10000, 10000, 10000 + 2048};
  set_temp(0, 0, 5, 1);
  HostImage lf(make_info(PTYPE_LF, 5, 1));
  for (int x = 0; x < 5; x++) lf.set(x, 0, SLOT_G, samples[x]);
  Planes p = convert(lf, 1, 1);
  for (int x = 0; x < 5; x++) EXPECT_EQ(p.at(0, x, 0), want[x]) << samples[x];
}

TEST(HostToFixImage, ConstantLuminance) {
  set_temp(0, 0, 4, 1);
  HostImage la(make_info(PTYPE_LA8, 4, 1));
  for (int x = 0; x < 4; x++) la.set(x, 0, SLOT_G, 255);
  // 0.25 * 4096 = 1024, while the pixels hold 255, which converts to 4095, so the result tells
  // which of the two was read.
  la.info.const_b = 0.25f;
  la.info.constbg = 2;
  EXPECT_EQ(convert(la, 1).at(0, 2, 0), 1024);
  la.info.constbg = 3;  // only 2 makes one plane constant
  EXPECT_EQ(convert(la, 1).at(0, 2, 0), 4095);
}

TEST(HostToFixImage, ConvertedTruncatesFillRounds) {
  // l8 to one plane, constbg 2, red and blue 0.5 / 4096: inside the box the
  // blue constant truncated (0), outside the red constant rounded (1).
  set_temp(0, 0, 4, 3);
  // Covers columns 1 to 2 of row 1, which leaves a border to fill on all four sides of the 4 by 3
  // temp box.
  HostImage l8(make_info(PTYPE_L8, 2, 1, 1, 1));
  l8.info.constbg = 2;
  // Half of one fix step, the point where truncating and rounding give different results.
  l8.info.const_r = 0.5f / 4096;
  l8.info.const_b = 0.5f / 4096;
  Planes p = convert(l8, 1);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(p.at(0, x, y), inside(l8.info, x, y) ? 0 : 1) << x << "," << y;
}

TEST(HostToFixImage, BoxOutsideTempFillsEverything) {
  vztest::ErrorCapture errors;
  start_workers(4);
  set_temp(0, 0, 40, 30);
  for (int32_t ptype : {PTYPE_RGBA8, PTYPE_BGRA8}) {
    // The source starts at column 100 while the temp box ends at column 39, so no pixel is wanted.
    HostImage img(make_info(ptype, 5, 5, 100, 0));
    img.info.const_r = 0.5f, img.info.const_g = 0.25f, img.info.const_b = 513.0f / 4096;
    img.info.const_a = 1.0f;
    Planes p = convert(img, 4);
    // 1.0 fills as 4096, one more than the 4095 that the largest 8-bit sample gives.
    const int16_t want[4] = {2048, 1024, 513, 4096};
    for (int c = 0; c < 4; c++)
      for (int16_t v : p.data[c]) ASSERT_EQ(v, want[c]) << ptype_to_str(ptype) << " plane " << c;
  }
  // bgra8 has no converter, yet no error is expected: with a source box that misses the temp box
  // there is only filling to do.
  EXPECT_EQ(errors.count(), 0u);
}

TEST(HostToFixImage, OffsetBoxFillsAroundIt) {
  // A source 3 columns right and 2 rows lower than the temp box, ending
  // before its right and bottom edges.
  for (int workers : {1, 2, 3, 8}) {
    start_workers(workers);
    set_temp(10, 20, 12, 9);
    HostImage img(make_info(PTYPE_RGB8, 6, 4, 13, 22, 5));
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        // Each channel encodes the position, so a shifted row or column shows. Source pixel (2, 1)
        // has red 21, which converts to 336 | 1 = 337.
        img.set(x, y, SLOT_R, 10 * x + y);
        img.set(x, y, SLOT_G, 100 + x);
        img.set(x, y, SLOT_B, 200 + y);
      }
    // 513 cannot come from an 8-bit sample, since 31 expands to 497 and 32 to 514, so a red fill
    // is not mistaken for a pixel. The -1.0 checks that fills keep their sign.
    img.info.const_r = 513.0f / 4096, img.info.const_g = 0.0f, img.info.const_b = -1.0f;
    Planes p = convert(img, 3);
    for (int y = 20; y < 29; y++)
      for (int x = 10; x < 22; x++) {
        int sx = x - 13, sy = y - 22;
        bool in = inside(img.info, x, y);
        // Outside the source box sx and sy can be negative or too large; v is then unused, because
        // want takes fill.
        int v[3] = {10 * sx + sy, 100 + sx, 200 + sy};
        const int16_t fill[3] = {513, 0, -4096};
        for (int c = 0; c < 3; c++) {
          int16_t want = in ? static_cast<int16_t>((v[c] << 4) | (v[c] >> 4)) : fill[c];
          ASSERT_EQ(p.at(c, x, y), want) << workers << " workers, plane " << c << " at " << x << "," << y;
        }
      }
  }
}

TEST(HostToFixImage, SourceLargerThanTemp) {
  // A source covering the temp box and more, with padding in its rows.
  for (int workers : {1, 3, 8}) {
    start_workers(workers);
    set_temp(5, 5, 7, 6);
    HostImage img(make_info(PTYPE_LA16, 20, 20, 0, 0, 3));
    // Luminance is 16 times the pixel's index in the source, so the 16-bit rule v >> 4 gives the
    // index back. A wrong start offset or row stride yields another number: the first temp pixel,
    // (5, 5), must hold 5 + 20 * 5 = 105.
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) img.set(x, y, SLOT_G, 16 * (x + 20 * y)), img.set(x, y, SLOT_A, 16 * y);
    Planes p = convert(img, 2);
    for (int y = 5; y < 11; y++)
      for (int x = 5; x < 12; x++) {
        ASSERT_EQ(p.at(0, x, y), x + 20 * y) << workers;
        ASSERT_EQ(p.at(1, x, y), y) << workers;
      }
  }
}

TEST(HostToFixImage, EqualBoxesWholeBands) {
  for (int workers : {1, 2, 3, 8}) {
    start_workers(workers);
    // A negative left edge and a top row other than 0, so box coordinates cannot pass for plane
    // offsets.
    set_temp(-4, 7, 9, 5);
    HostImage img(make_info(PTYPE_RGBAF, 9, 5, -4, 7));
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 9; x++)
        for (int s = 0; s < 4; s++) img.set(x, y, s, (x + 9 * y + 0.25 * s) / 64.0);
    Planes p = convert(img, 4);
    // Planes run red, green, blue, alpha while the slots run the other way, so for the first pixel
    // plane 0 holds 16 * 3 = 48 and plane 3 holds 0.
    const int slot_of_plane[4] = {SLOT_R, SLOT_G, SLOT_B, SLOT_A};
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 9; x++)
        for (int c = 0; c < 4; c++)
          ASSERT_EQ(p.at(c, x - 4, y + 7), (x + 9 * y) * 64 + 16 * slot_of_plane[c]) << workers;
  }
}

// Workers take the shared rows in pieces as they come free: tall images
// whose row counts no piece size divides, boxes off row 0, the whole-run
// path (equal boxes) and the row-by-row path with fills around the source.
TEST(HostToFixImage, TallImagesConvertEveryRowOfEveryPiece) {
  struct box_case {
    int x0, y0, w, h;
  };
  // The first source equals the temp box. The second spans columns -1 to 2 and rows 0 to 36,
  // leaving fills on all four sides. The third has the full width but runs from row 30 to row 42,
  // so its last three rows lie below the temp box, which ends at row 39, and must be dropped.
  for (const box_case src : {box_case{-3, -5, 7, 45}, box_case{-1, 0, 4, 37}, box_case{-3, 30, 7, 13}}) {
    for (int workers : {1, 2, 3, 8}) {
      start_workers(workers);
      set_temp(-3, -5, 7, 45);
      HostImage img(make_info(PTYPE_RGB8, src.w, src.h, src.x0, src.y0));
      for (int y = 0; y < src.h; y++)
        for (int x = 0; x < src.w; x++) {
          img.set(x, y, SLOT_R, (7 * x + y) & 255);
          img.set(x, y, SLOT_G, (3 * y) & 255);
          img.set(x, y, SLOT_B, 255 - x);
        }
      img.info.const_r = 513.0f / 4096, img.info.const_g = 0.0f, img.info.const_b = -1.0f;
      Planes p = convert(img, 3);
      for (int y = -5; y < 40; y++)
        for (int x = -3; x < 4; x++) {
          const int sx = x - src.x0, sy = y - src.y0;
          // The same formulas, counted from the source's own corner. For the third source, temp
          // pixel (0, 32) is source pixel (3, 2): red is 7 * 3 + 2 = 23, stored as 368 | 1 = 369.
          const int v[3] = {(7 * sx + sy) & 255, (3 * sy) & 255, 255 - sx};
          const int16_t fill[3] = {513, 0, -4096};
          for (int c = 0; c < 3; c++) {
            const int16_t want = inside(img.info, x, y) ? static_cast<int16_t>((v[c] << 4) | (v[c] >> 4)) : fill[c];
            ASSERT_EQ(p.at(c, x, y), want) << workers << " workers, source from row " << src.y0 << ", plane " << c
                                           << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST(HostToFixImage, RefusedTypeReportsPerWorkerAndFillsBand) {
  for (int workers : {1, 3, 8}) {
    // A fresh capture per round, so that each count starts from zero.
    vztest::ErrorCapture errors;
    start_workers(workers);
    set_temp(0, 0, 6, 6);
    // Fewer rows (2) than some worker counts: every worker still reports once.
    HostImage img(make_info(PTYPE_BGRA8, 4, 2, 1, 2));
    img.info.const_r = 0.5f, img.info.const_g = 1.0f, img.info.const_b = 0.0f, img.info.const_a = 0.25f;
    Planes p = convert(img, 4);
    // Reports come from the workers rather than from the call, so the count follows the pool size:
    // 8 reports for a source of 2 rows.
    EXPECT_EQ(errors.count(), static_cast<size_t>(workers));
    for (const std::string &t : errors.texts()) EXPECT_EQ(t, "No source converter defined for bgra8");
    // Every sample, inside the box too, holds the constant colour.
    const int16_t want[4] = {2048, 4096, 0, 1024};
    // Checks for leftover canaries as well: after a refusal the caller still gets fully written
    // planes.
    for (int c = 0; c < 4; c++)
      for (int16_t v : p.data[c]) ASSERT_EQ(v, want[c]) << workers << " plane " << c;
  }
}

TEST(HostToFixImage, RefusedCountMessages) {
  struct Case {
    int32_t ptype;
    int count;
    // A type that has converters for other counts is reported with its vlen; a type with none at
    // all is reported by name alone.
    const char *message;
  } cases[] = {
      {PTYPE_L8, 2, "No source converter defined for l8 to vlen=2"},
      {PTYPE_RGBA8, 1, "No source converter defined for rgba8 to vlen=1"},
      {PTYPE_AF, 2, "No source converter defined for af to vlen=2"},
      {PTYPE_LF, 4, "No source converter defined for lf to vlen=4"},
      {PTYPE_RGB16, 4, "No source converter defined for rgb16 to vlen=4"},
      {PTYPE_RGBAF, 2, "No source converter defined for rgbaf to vlen=2"},
      {PTYPE_RGBA16Z, 3, "No source converter defined for rgba16z"},
      {PTYPE_NONE, 1, "No source converter defined for    ?"},
  };
  // One worker, so that each refused call gives exactly one message.
  start_workers(1);
  set_temp(0, 0, 2, 2);
  for (const Case &c : cases) {
    vztest::ErrorCapture errors;
    HostImage img(make_info(c.ptype, 2, 2));
    Planes p = convert(img, c.count);
    ASSERT_EQ(errors.count(), 1u) << c.message;
    EXPECT_TRUE(errors.has(8, c.message)) << errors.texts()[0];
    for (int k = 0; k < c.count; k++)
      for (int16_t v : p.data[k]) EXPECT_EQ(v, 0);  // constant colour 0, not stale
  }
}

TEST(HostToFixImage, BadDescriptorAborts) {
  vztest::ErrorCapture errors;
  set_temp(0, 0, 4, 4);
  HostImage img(make_info(PTYPE_RGBA8, 4, 4));
  img.info.bytes_per_pixel = 16;  // not four 8-bit slots
  // Sixteen samples match the 4 by 4 temp box.
  Planes p(3, 16);
  EXPECT_THROW(native_buffer_to_fix_images(img.bytes.data(), 3, &img.info, p.ptr, 0),
               VerorudaZuradOzudazuru);
  // Each field is put back before the next call, so every refusal below has a single cause.
  img.info.bytes_per_pixel = 4;
  img.info.width = 9;  // disagrees with the box
  EXPECT_THROW(native_buffer_to_fix_images(img.bytes.data(), 3, &img.info, p.ptr, 0),
               VerorudaZuradOzudazuru);
  img.info.width = 4;
  EXPECT_THROW(native_buffer_to_fix_images(nullptr, 3, &img.info, p.ptr, 0), VerorudaZuradOzudazuru);
  // p.ptr has four entries, so a count of 5 has to be refused before the pointers are walked.
  EXPECT_THROW(native_buffer_to_fix_images(img.bytes.data(), 5, &img.info, p.ptr, 0),
               VerorudaZuradOzudazuru);
  EXPECT_EQ(errors.count(), 4u);
  for (const vztest::ErrorRecord &r : errors.records()) EXPECT_EQ(r.level, 8);
}

TEST(HostToFixImage, RegisteredSourceImage) {
  vztest::ErrorCapture errors;
  set_temp(0, 0, 2, 1);
  HostImage img(make_info(PTYPE_L8, 2, 1));
  img.set(0, 0, SLOT_G, 255);
  img.set(1, 0, SLOT_G, 128);
  void *saved = source_images[2];
  // The function under test takes an index into this global table in place of a pixel pointer.
  source_images[2] = img.bytes.data();
  Planes p(1, 2);
  native_image_to_fix_images(2, 1, &img.info, p.ptr, 0);
  // Put back before img goes out of scope, or the table would keep a pointer to freed bytes.
  source_images[2] = saved;
  EXPECT_EQ(p.data[0][0], 4095);
  EXPECT_EQ(p.data[0][1], 2056);
  EXPECT_THROW(native_image_to_fix_images(4, 1, &img.info, p.ptr, 0), VerorudaZuradOzudazuru);
  EXPECT_THROW(native_image_to_fix_images(-1, 1, &img.info, p.ptr, 0), VerorudaZuradOzudazuru);
  EXPECT_TRUE(errors.has(8, "native_image_to_fix_images: bad source index 4"));
}
