// The whole-image path and the line path read the same host pixels the same
// way: for every converted (pixel type, element count, LUT, constbg) the
// planes equal the lines inside the source's box, whatever the number of
// workers, with the source offset from the temp box and padded rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "runtime/testing/testing.h"

using namespace h2f;

namespace {

const int32_t converted_types[15] = {
    PTYPE_A8,  PTYPE_A16,  PTYPE_AF,  PTYPE_L8,    PTYPE_L16,    PTYPE_LF,    PTYPE_LA8,  PTYPE_LA16,
    PTYPE_LAF, PTYPE_RGB8, PTYPE_RGB16, PTYPE_RGBF, PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF,
};

uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// A source of 9 x 7 pixels at (3, -2) with 3 slots of padding per row, every
// slot filled; floats stay within (-2, 6) so no plane saturates.
HostImage make_source(int32_t ptype) {
  HostImage img(make_info(ptype, 9, 7, 3, -2, 3));
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++)
      for (int s = 0; s < 4; s++) {
        uint32_t h = hash(ptype * 100003u + y * 1009u + x * 17u + s);
        double v;
        switch (img.info.bits_per_channel) {
          case 8: v = h & 0xff; break;
          case 16: v = h & 0xffff; break;
          default: v = ((h & 0xffff) / 8192.0) - 2.0; break;
        }
        img.set(x, y, s, v);
      }
  img.info.const_r = 0.3f, img.info.const_g = -0.7f, img.info.const_b = 1.2f, img.info.const_a = 0.55f;
  return img;
}

void compare_paths(int workers) {
  start_workers(workers);
  // The temp box (0, -4) .. (12, 6) holds the source's columns 3..11 and rows -2..4.
  *temp_raster_info = make_info(PTYPE_RGBA16, 13, 11, 0, -4);
  const Q_RasterInfo &T = *temp_raster_info;
  int combinations = 0;
  for (int lut = 0; lut < 2; lut++) {
    std::unique_ptr<FakeInputLut> tables;
    if (lut) tables = std::make_unique<FakeInputLut>();
    for (int32_t ptype : converted_types)
      for (int count = 1; count <= 4; count++) {
        if (select_source_converter(ptype, count, lut) == nullptr) continue;
        for (int constbg = 0; constbg < 8; constbg++) {
          vztest::ErrorCapture errors;
          HostImage img = make_source(ptype);
          img.info.constbg = constbg;
          const Q_RasterInfo &S = img.info;
          std::vector<int16_t> planes[4];
          int16_t *pp[4] = {};
          for (int c = 0; c < count; c++) {
            planes[c].assign(T.width * T.height, 0x1234);
            pp[c] = planes[c].data();
          }
          native_buffer_to_fix_images(img.bytes.data(), count, &img.info, pp, lut);

          std::vector<int32_t> lines[4];
          int32_t *lp[4];
          for (int c = 0; c < 4; c++) {
            lines[c].assign(S.width, 0);
            lp[c] = lines[c].data();
          }
          for (int y = S.y0; y <= S.y1; y++) {
            convert_native_to_fix_line(&img.info, img.pixel(0, y - S.y0), lp, S.width, 1, 0, lut,
                                       count, 0);
            for (int x = S.x0; x <= S.x1; x++)
              for (int c = 0; c < count; c++)
                ASSERT_EQ(planes[c][(y - T.y0) * T.width + (x - T.x0)], lines[c][x - S.x0])
                    << ptype_to_str(ptype) << " to " << count << " lut " << lut << " constbg "
                    << constbg << " workers " << workers << " plane " << c << " at " << x << ","
                    << y;
          }
          ASSERT_EQ(errors.count(), 0u) << errors.texts()[0];
          combinations++;
        }
      }
  }
  // 12 converted (type family, count) pairs per depth over 3 depths, 2 LUT forms, 8 constbg.
  EXPECT_EQ(combinations, 12 * 3 * 2 * 8);
}

}  // namespace

TEST(HostToFixPaths, ImageEqualsLinesOneWorker) { compare_paths(1); }
TEST(HostToFixPaths, ImageEqualsLinesTwoWorkers) { compare_paths(2); }
TEST(HostToFixPaths, ImageEqualsLinesThreeWorkers) { compare_paths(3); }
TEST(HostToFixPaths, ImageEqualsLinesEightWorkers) { compare_paths(8); }
