/*
 * Checks the raster descriptor helpers: type names, channel changes, wrap boxes, byte offsets and
 * the debug print. Most tests start from a zeroed descriptor, fill in just the fields the helper
 * reads, and compare the result with values worked out by hand. The channel operations rest on two
 * tables that describe types and channel sets with the same flag bits, so the tables are checked
 * on their own as well. Out-of-range types and sets are tried throughout, since the helpers must
 * give a defined answer for them.
 */
#include "evaluator/raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "runtime/testing/testing.h"

namespace {

// Everything but the type and set is zero. Sizes such as bytes_per_pixel are not derived from the
// type, so a test that needs them must set them.
Q_RasterInfo raster(int32_t ptype, int32_t set) {
  Q_RasterInfo r;
  memset(&r, 0, sizeof r);
  r.ptype = ptype;
  r.channel_set = set;
  return r;
}

}  // namespace

TEST(Raster, PtypeNames) {
  const char *names[21] = {"   ?", "a8",   "rgb8", "bgr8", "rgba8", "bgra8",   "a16",
                           "rgb16", "rgba16", "bgra16", "argb16", "af", "rgbf", "rgbaf",
                           "rgba16z", "l8", "l16", "lf", "la8", "la16", "laf"};
  for (unsigned p = 0; p < 21; p++) EXPECT_STREQ(ptype_to_str(p), names[p]) << p;
  // An unknown type is printed in hexadecimal, so 21 shows as 15. The longest case, eight digits
  // and two question marks, needs 11 bytes with the terminator.
  EXPECT_STREQ(ptype_to_str(21), "15??");
  EXPECT_STREQ(ptype_to_str(0xffffffffu), "ffffffff??");
}

TEST(Raster, UnknownPtypeNameIsPerThread) {
  const char *mine = ptype_to_str(0x30);
  std::string other;
  // Copies the name into a string inside the thread, because the buffer belongs to that thread and
  // ends with it. The join comes before other is read.
  std::thread t([&] { other = ptype_to_str(0x41); });
  t.join();
  EXPECT_STREQ(mine, "30??");  // not overwritten by the other thread
  EXPECT_EQ(other, "41??");
  ptype_to_str(0x31);
  EXPECT_STREQ(mine, "31??");  // the next call on this thread reuses the buffer
}

TEST(Raster, TablesAgree) {
  // Bytes per channel and flags of a few rows, and every set's flags.
  EXPECT_EQ(ptype_table[PTYPE_RGBA16Z].bytes_per_channel, 2);
  // The flag bits are 0x01 for rgb, 0x02 for alpha, 0x04 for z and 0x08 for luminance, so rgbaz is
  // 0x07 and la is 0x0A.
  EXPECT_EQ(ptype_table[PTYPE_RGBA16Z].channel_flags, 0x07);
  EXPECT_EQ(ptype_table[PTYPE_LAF].bytes_per_channel, 4);
  EXPECT_EQ(ptype_table[PTYPE_LAF].channel_flags, 0x0A);
  const uint8_t set_flags[7] = {0, 0x01, 0x03, 0x02, 0x07, 0x08, 0x0A};
  const char *set_names[7] = {"  ?", "rgb", "rgba", "a", "rgbaz", "l", "la"};
  for (int s = 0; s < 7; s++) {
    EXPECT_EQ(channel_set_table[s].channel_flags, set_flags[s]);
    EXPECT_STREQ(channel_set_table[s].name, set_names[s]);
    Q_RasterInfo r = raster(0, s);
    EXPECT_EQ(raster_channels(&r), set_flags[s]);
  }
  // Set 7 is one past the last row and must report no channels rather than read beyond the table.
  Q_RasterInfo out = raster(0, 7);
  EXPECT_EQ(raster_channels(&out), 0);
}

TEST(Raster, PixelRemoveAlpha) {
  // in -> out for every type; 0 in the table means unchanged.
  const int want[21] = {0, 1, 2, 3, 2, 3, 6, 7, 7, 9, 7, 11, 12, 12, 14, 15, 16, 17, 15, 16, 17};
  for (int p = 0; p < 21; p++) EXPECT_EQ(pixel_remove_alpha(p), want[p]) << p;
  EXPECT_EQ(pixel_remove_alpha(21), 21);
  EXPECT_EQ(pixel_remove_alpha(-3), -3);
}

// Each operation changes the flag bits, then looks for the first type with those flags and the
// same channel size, so byte order is lost: BGRA8 without alpha becomes RGB8, not BGR8. A guard
// that stops the operation leaves the descriptor alone. When no row matches, the field is set to
// its table's count: RGBA16Z without alpha leaves 0x05, which neither table has.
TEST(Raster, ChannelOperations) {
  struct Case {
    void (*op)(Q_RasterInfo *);
    int32_t ptype, set;          // before
    int32_t want_ptype, want_set;  // after
  } cases[] = {
      {raster_add_rgb, PTYPE_A8, CSET_A, PTYPE_RGBA8, CSET_RGBA},
      {raster_add_rgb, PTYPE_AF, CSET_A, PTYPE_RGBAF, CSET_RGBA},
      {raster_add_rgb, PTYPE_A16, CSET_A, PTYPE_RGBA16, CSET_RGBA},
      {raster_add_rgb, PTYPE_BGR8, CSET_RGB, PTYPE_RGB8, CSET_RGB},    // search runs anyway
      {raster_add_rgb, PTYPE_BGRA8, CSET_RGBA, PTYPE_RGBA8, CSET_RGBA},
      {raster_add_rgb, PTYPE_LA8, CSET_LA, PTYPE_LA8, CSET_LA},        // guard: has luminance
      {raster_remove_alpha, PTYPE_BGRA16, CSET_RGBA, PTYPE_RGB16, CSET_RGB},
      {raster_remove_alpha, PTYPE_ARGB16, CSET_RGBA, PTYPE_RGB16, CSET_RGB},
      {raster_remove_alpha, PTYPE_BGRA8, CSET_RGBA, PTYPE_RGB8, CSET_RGB},
      {raster_remove_alpha, PTYPE_RGB8, CSET_RGB, PTYPE_RGB8, CSET_RGB},  // guard: no alpha
      {raster_remove_alpha, PTYPE_RGBA16Z, CSET_RGBAZ, N_PTYPES, N_CHANNEL_SETS},
      {raster_add_alpha, PTYPE_BGRA16, CSET_RGBA, PTYPE_RGBA16, CSET_RGBA},
      {raster_add_alpha, PTYPE_ARGB16, CSET_RGBA, PTYPE_RGBA16, CSET_RGBA},
      {raster_add_alpha, PTYPE_L16, CSET_L, PTYPE_LA16, CSET_LA},
      {raster_add_luma, PTYPE_RGB8, CSET_RGB, PTYPE_RGB8, CSET_RGB},   // guard: has rgb
      {raster_add_luma, PTYPE_A8, CSET_A, PTYPE_LA8, CSET_LA},
      {raster_remove_luma, PTYPE_LAF, CSET_LA, PTYPE_AF, CSET_A},
      {raster_remove_luma, PTYPE_RGB8, CSET_RGB, PTYPE_RGB8, CSET_RGB},  // guard
      {raster_remove_rgb, PTYPE_RGBA8, CSET_RGBA, PTYPE_A8, CSET_A},
      {raster_remove_rgb, PTYPE_RGB16, CSET_RGB, N_PTYPES, CSET_NONE},  // no 16-bit "   ?"
      {raster_remove_rgb, PTYPE_L8, CSET_L, PTYPE_L8, CSET_L},  // guard
      // A descriptor already outside the tables stays outside, without a crash.
      {raster_add_alpha, N_PTYPES, N_CHANNEL_SETS, N_PTYPES, CSET_A},
  };
  int i = 0;
  for (const Case &c : cases) {
    // A fresh descriptor for each case, so no result carries over. The index in the message
    // identifies the failing row.
    Q_RasterInfo r = raster(c.ptype, c.set);
    c.op(&r);
    EXPECT_EQ(r.ptype, c.want_ptype) << "case " << i;
    EXPECT_EQ(r.channel_set, c.want_set) << "case " << i;
    i++;
  }
}

TEST(Raster, WrapDims) {
  Q_RasterInfo r = raster(PTYPE_RGBA8, CSET_RGBA);
  r.x0 = 0, r.y0 = 0, r.x1 = 99, r.y1 = 49;
  // The arguments are start and size in x, then in y, then a repeat factor: 100 * 2 = 200 wide and
  // 50 * 2 = 100 high. The return value equals wrap_outside, 0 here because the box covers the
  // whole raster.
  EXPECT_EQ(raster_set_wrap_dims(&r, 0, 100, 0, 50, 2), 0);
  EXPECT_EQ(r.wrap_width, 200);
  EXPECT_EQ(r.wrap_height, 100);
  EXPECT_EQ(r.wrap_x, -100);  // min(0, 99 - 200 + 1)
  EXPECT_EQ(r.wrap_y, -50);
  EXPECT_EQ(r.wrap_x2, -100);
  EXPECT_EQ(r.wrap_y2, -50);
  EXPECT_EQ(r.wrap_width2, 200);
  EXPECT_EQ(r.wrap_height2, 100);
  EXPECT_EQ(r.wrap_outside, 0);

  // A smaller box inside: start kept inside, outside flag set; zero sizes become 1.
  r.x0 = 10, r.y0 = 20, r.x1 = 109, r.y1 = 69;
  // Width 0 and height -4 both become 1. Start x 5 moves up to x0 = 10, while y 30 already lies
  // within 20 to 69. A 1 x 1 box leaves most of the raster uncovered, hence 1.
  EXPECT_EQ(raster_set_wrap_dims(&r, 5, 0, 30, -4, 1), 1);
  EXPECT_EQ(r.wrap_width, 1);
  EXPECT_EQ(r.wrap_height, 1);
  EXPECT_EQ(r.wrap_x, 10);  // below x0
  EXPECT_EQ(r.wrap_y, 30);
  EXPECT_EQ(r.wrap_outside, 1);
  EXPECT_EQ(raster_set_wrap_dims(&r, 10, 100, 20, 50, 1), 0);  // exactly the box
  EXPECT_EQ(raster_set_wrap_dims(&r, 10, 99, 20, 50, 1), 1);   // one column short
}

TEST(Raster, RowAddressing) {
  Q_RasterInfo r = raster(PTYPE_RGBA16, CSET_RGBA);
  r.width = 10, r.height = 3, r.bits_per_channel = 16, r.bytes_per_pixel = 8, r.stride = 2;
  // The stride counts extra channels, not bytes: 2 channels of 16 bits add 4 bytes to the 80 of
  // the pixels, giving rows of 84.
  EXPECT_EQ(raster_row_bytes(&r), 10 * 8 + 4);
  EXPECT_EQ(raster_pixel_offset(&r, 3, 2), 2 * 84 + 3 * 8);
  // A 16k x 16k float image passes 2^31 bytes without wrapping.
  Q_RasterInfo big = raster(PTYPE_RGBAF, CSET_RGBA);
  big.width = 16384, big.height = 16384, big.bits_per_channel = 32, big.bytes_per_pixel = 16;
  // The cast comes first so the expected product, 4294705152, is computed in the wide type and not
  // in int.
  EXPECT_EQ(raster_pixel_offset(&big, 0, 16383), ptrdiff_t(16383) * 16384 * 16);
  // Odd strides truncate toward zero after the product.
  r.bits_per_channel = 8, r.bytes_per_pixel = 4, r.stride = -3;
  EXPECT_EQ(raster_row_bytes(&r), 40 - 3);
}

TEST(Raster, PrintRasterInfo) {
  vztest::DebugCapture dbg;
  Q_RasterInfo r = raster(PTYPE_RGBA16, CSET_RGBA);
  r.bits_per_channel = 16, r.bytes_per_pixel = 8, r.width = 20, r.height = 10;
  r.x0 = 1, r.y0 = 2, r.x1 = 20, r.y1 = 11;
  print_raster_info("src", &r);
  // Stride and constbg are printed only when they are not zero, so this call adds both parts to
  // the line.
  r.stride = 4;
  r.constbg = 7;
  print_raster_info("dst", &r);
  r.stride = 0;
  // Without bit 0x02 the L drops out of the text, so ALRGB becomes ARGB.
  r.constbg = 0x04 | 0x01;
  // Type 22 and set 9 lie outside their tables and print as hexadecimal numbers with question
  // marks; 22 is 16.
  r.ptype = 22;
  r.channel_set = 9;
  print_raster_info("odd", &r);
  print_raster_info("none", nullptr);
  EXPECT_EQ(dbg.text(),
            " src rinfo: rgba16,16bit rgba (8 B), 20x10 (1,2->20,11)\n"
            " dst rinfo: rgba16,16bit rgba (8 B), 20x10 (1,2->20,11), stride=4, constbg=ALRGB\n"
            " odd rinfo: 16??,16bit 9?? (8 B), 20x10 (1,2->20,11), constbg=ARGB\n"
             " none rinfo: NULL.\n");
}

// Both descriptors are shared by the whole process. The zero width and type are their starting
// values, so these checks hold only if nothing run earlier in the process has left them filled.
TEST(Raster, ProcessDescriptorsExist) {
  ASSERT_NE(dest_raster_info, nullptr);
  ASSERT_NE(temp_raster_info, nullptr);
  EXPECT_NE(dest_raster_info, temp_raster_info);
  EXPECT_EQ(dest_raster_info->width, 0);
  EXPECT_EQ(temp_raster_info->ptype, 0);
}
