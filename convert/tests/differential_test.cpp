// The whole-image path and the scanline path must write the same host pixels:
// every written pixel type, element count, output-LUT variant and accepted
// alpha mode (with several alpha sources under mode 2), planes offset from a
// padded destination, at 1, 2, 3 and 8 workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/fix_to_host.h"
#include "platform/threads.h"
#include "runtime/luts.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

const int WRITTEN_TYPES[] = {PTYPE_A8,   PTYPE_A16,   PTYPE_AF,    PTYPE_L8,    PTYPE_L16,
                             PTYPE_LF,   PTYPE_LA8,   PTYPE_LA16,  PTYPE_LAF,   PTYPE_RGB8,
                             PTYPE_RGB16, PTYPE_RGBF, PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF};

bool carries_alpha_beside_colour(int ptype) {
  int f = ptype_channels(ptype);
  return (f & CHANNEL_ALPHA) && (f & (CHANNEL_RGB | CHANNEL_LUMA));
}

// The planes: laid out by a temp raster whose origin differs from the
// destination's box, samples over the whole int16 range.
struct Planes {
  Q_RasterInfo temp = {};
  std::vector<int16_t> data[4];
  const int16_t *ptr[4];
  Planes() {
    temp.x0 = 0, temp.y0 = -4, temp.width = 15, temp.height = 12;
    temp.x1 = 14, temp.y1 = 7;
    uint32_t h = 12345;
    for (int k = 0; k < 4; k++) {
      data[k].resize(15 * 12);
      for (int16_t &s : data[k]) {
        h = h * 1103515245u + 12345u;
        // Mostly inside -0.5 .. 1.5, sometimes anywhere in the int16 range.
        s = (h >> 28) == 0 ? static_cast<int16_t>(h >> 8) : static_cast<int16_t>(int((h >> 12) % 8192) - 2048);
      }
      ptr[k] = data[k].data();
    }
  }
};

// A destination raster (box columns 3..11, rows -2..4) with row padding.
struct Dest {
  Q_RasterInfo info = {};
  std::vector<uint8_t> bytes;
  explicit Dest(int ptype) {
    int slot = ptype_bytes_per_channel(ptype);
    info.ptype = ptype;
    info.x0 = 3, info.y0 = -2, info.width = 9, info.height = 7;
    info.x1 = 11, info.y1 = 4;
    info.bits_per_channel = 8 * slot;
    info.bytes_per_pixel = 4 * slot;
    info.stride = 5;
    bytes.resize(static_cast<size_t>(raster_row_bytes(&info) * info.height));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0x96 ^ (i * 53));
  }
  uint8_t *pixel(int x, int y) { return bytes.data() + raster_pixel_offset(&info, x - info.x0, y - info.y0); }
};

// An alpha source with a box that overlaps the crop partly and padded rows.
struct AlphaSource {
  Q_RasterInfo info = {};
  std::vector<uint8_t> bytes;
  AlphaSource(int ptype, int x0, int x1, int y0, int y1, int stride, int constbg) {
    int slot = ptype_bytes_per_channel(ptype);
    info.ptype = ptype;
    info.x0 = x0, info.x1 = x1, info.y0 = y0, info.y1 = y1;
    info.width = x1 - x0 + 1, info.height = y1 - y0 + 1;
    info.bits_per_channel = 8 * slot;
    info.bytes_per_pixel = 4 * slot;
    info.stride = stride;
    info.const_a = 0.3f;
    info.constbg = constbg;
    bytes.resize(static_cast<size_t>(raster_row_bytes(&info) * info.height));
    uint32_t h = 777;
    for (uint8_t &b : bytes) b = static_cast<uint8_t>((h = h * 1664525u + 1013904223u) >> 24);
    if (slot == 4)  // float alpha within -0.25 .. 1.25 so that clamping shows
      for (int r = 0; r < info.height; r++)
        for (int c = 0; c < info.width; c++) {
          float a = -0.25f + 1.5f * static_cast<float>((r * 7 + c * 3) % 11) / 10.0f;
          memcpy(bytes.data() + raster_pixel_offset(&info, c, r), &a, 4);
        }
  }
};

struct Crop {
  int x0, y0, x1, y1;
};

// The scanline path as the evaluator's line loop drives it: one call per crop
// row with the row's samples as lines, then the alpha copy under mode 2.
void scanline_path(const Planes &planes, int elnum, Dest &dest, const Crop &crop, int mode, int lut) {
  const int n = crop.x1 - crop.x0 + 1;
  std::vector<fix> lines[4];
  const fix *ptr[4];
  for (int k = 0; k < 4; k++) {
    lines[k].resize(n > 0 ? n : 1);
    ptr[k] = lines[k].data();
  }
  for (int y = crop.y0; y <= crop.y1; y++) {
    for (int k = 0; k < elnum; k++)
      for (int j = 0; j < n; j++)
        lines[k][j] = planes.data[k][(y - planes.temp.y0) * planes.temp.width + (crop.x0 + j - planes.temp.x0)];
    uint8_t *row = dest.pixel(crop.x0, y);
    convert_fix_line_to_native(ptr, row, elnum, &dest.info, n, 1, mode, lut);
    if (mode == 2 && alpha_src_set_p && ptype_channels(dest.info.ptype) != CHANNEL_ALPHA)
      set_row_alpha_from_source(row, crop.x0, crop.x1, y, &dest.info, alpha_src_buffer, alpha_src_rinfo);
  }
}

void image_path(const Planes &planes, int elnum, Dest &dest, const Crop &crop, int mode, int lut) {
  render_info->crop_x0 = crop.x0, render_info->crop_y0 = crop.y0;
  render_info->crop_x1 = crop.x1, render_info->crop_y1 = crop.y1;
  render_info->downsample = 1;
  *temp_raster_info = planes.temp;
  *dest_raster_info = dest.info;
  fix_images_to_native_image(planes.ptr, elnum, dest_raster_info, dest.bytes.data(), mode, lut);
}

class Differential : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    for (int c = 0; c < 4096; c++) {
      lut8_[c] = static_cast<uint8_t>(255 - ((c * 5) >> 6));
      lut12_[c] = (c * 9 + 100) % 4096;
    }
    output_lut_8bit = lut8_.data();
    output_lut_4096 = lut12_.data();
    nri_set_thread_count(GetParam());
    mp_init();
  }
  void TearDown() override {
    output_lut_8bit = nullptr;
    output_lut_4096 = nullptr;
    alpha_src_set_p = 0;
  }
  std::vector<uint8_t> lut8_ = std::vector<uint8_t>(4096);
  std::vector<int32_t> lut12_ = std::vector<int32_t>(4096);
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

TEST_P(Differential, ImagePathWritesWhatTheScanlinePathWrites) {
  Planes planes;
  const Crop crops[] = {
      {3, -1, 11, 4},  // the destination box's columns
      {5, -2, 9, 2},   // narrower than the box
  };
  std::vector<AlphaSource> sources;
  sources.emplace_back(PTYPE_RGBA8, 1, 6, -3, 1, 2, 0);
  sources.emplace_back(PTYPE_LA16, 7, 20, 0, 9, 1, 0);
  sources.emplace_back(PTYPE_AF, 5, 8, -10, 10, 0, 0);
  sources.emplace_back(PTYPE_RGBAF, 0, 20, -5, 5, 0, CONSTBG_ALPHA);  // alpha marked constant
  sources.emplace_back(PTYPE_RGB8, 0, 20, -5, 5, 0, 0);               // no alpha at all
  sources.emplace_back(PTYPE_A8, 30, 40, -5, 5, 0, 0);                // beside the crop
  int compared = 0;
  for (int ptype : WRITTEN_TYPES)
    for (int elnum = 1; elnum <= 4; elnum++)
      for (int lut = 0; lut < 2; lut++)
        for (int mode = 1; mode <= 3; mode++) {
          if ((elnum == 2 || elnum == 4) && mode != 1) continue;  // refused: see below
          const bool alpha_copy = mode == 2 && carries_alpha_beside_colour(ptype) && (elnum == 1 || elnum == 3);
          const int n_sources = alpha_copy ? static_cast<int>(sources.size()) + 1 : 1;
          for (int s = 0; s < n_sources; s++)
            for (const Crop &crop : crops) {
              SCOPED_TRACE(std::string(ptype_to_str(ptype)) + " from " + std::to_string(elnum) + " lut " +
                           std::to_string(lut) + " mode " + std::to_string(mode) + " source " +
                           std::to_string(s) + " crop x0 " + std::to_string(crop.x0));
              alpha_src_set_p = 0;
              if (s > 0) set_effect_copy_alpha_src(sources[s - 1].bytes.data(), &sources[s - 1].info);
              Dest by_line(ptype), by_image(ptype), untouched(ptype);
              scanline_path(planes, elnum, by_line, crop, mode, lut);
              image_path(planes, elnum, by_image, crop, mode, lut);
              EXPECT_NE(by_line.bytes, untouched.bytes);
              EXPECT_EQ(by_line.bytes, by_image.bytes);
              compared++;
            }
        }
  EXPECT_GT(compared, 15 * 4 * 2);
  EXPECT_EQ(errors_.count(), 0u);
}

// A refused alpha mode leaves the destination unchanged on both paths.
TEST_P(Differential, RefusedModesLeaveBothPathsUnchanged) {
  Planes planes;
  const Crop crop = {3, -1, 11, 4};
  for (int ptype : WRITTEN_TYPES)
    for (int elnum = 1; elnum <= 4; elnum++)
      for (int mode : {0, 2, 4}) {
        bool refused = (elnum == 2 || elnum == 4) ? mode != 1
                                                  : carries_alpha_beside_colour(ptype) && mode != 2;
        if (!refused) continue;
        Dest by_line(ptype), by_image(ptype), untouched(ptype);
        scanline_path(planes, elnum, by_line, crop, mode, 0);
        image_path(planes, elnum, by_image, crop, mode, 0);
        EXPECT_EQ(by_line.bytes, untouched.bytes) << ptype_to_str(ptype) << " " << elnum << " " << mode;
        EXPECT_EQ(by_image.bytes, untouched.bytes) << ptype_to_str(ptype) << " " << elnum << " " << mode;
      }
}

INSTANTIATE_TEST_SUITE_P(Workers, Differential, ::testing::Values(1, 2, 3, 8));

}  // namespace
