// Row clipping, the source line fetch and the destination alpha, with the
// converters replaced by recording stand-ins.
#include "evaluator/rows.h"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/converter_hooks.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace {

// Box columns 10..19, rows 5..8 (width 10, height 4), rgba16 with a pad of 6
// samples after each row.
Q_RasterInfo box_raster() {
  // Bounds are inclusive, so x1 = 10 + 10 - 1 = 19. A row takes 10 * 8 bytes plus 6 samples of 2
  // bytes, 80 + 12 = 92 bytes, and the offsets in the tests below build on that.
  Q_RasterInfo r{};
  r.width = 10, r.height = 4, r.x0 = 10, r.y0 = 5, r.x1 = 19, r.y1 = 8;
  r.ptype = PTYPE_RGBA16, r.bits_per_channel = 16, r.channel_set = CSET_RGBA;
  r.bytes_per_pixel = 8, r.stride = 6;
  return r;
}

// The three counts add up to x1 - x0 + 1. A span that misses the box counts wholly as before, even
// when it lies to the right of it.
struct clip_case {
  int x0, x1, y;
  int before, inside, after;
  // The index counts pixels without padding, and row_pad is the padding in bytes of the rows
  // above. For x = 14, y = 8 they are 3 * 10 + 4 = 34 and 3 * 12 = 36, so the byte offset is 34 *
  // 8 + 36 = 308.
  int pixel_index, row_pad;  // -1: left alone
};

TEST(ClipSrcDest, SplitsTheSpanAgainstTheBox) {
  const Q_RasterInfo r = box_raster();
  const clip_case cases[] = {
      {0, 5, 6, 6, 0, 0, -1, -1},     // entirely left of the box
      {20, 30, 6, 11, 0, 0, -1, -1},  // entirely right
      {12, 15, 4, 4, 0, 0, -1, -1},   // row above
      {12, 15, 9, 4, 0, 0, -1, -1},   // row below
      {5, 25, 7, 5, 10, 6, 20, 24},   // covers the box and more on both sides
      {12, 15, 5, 0, 4, 0, 2, 0},     // inside, first row
      {14, 22, 8, 0, 6, 3, 34, 36},   // sticks out on the right, last row
      {8, 10, 6, 2, 1, 0, 10, 12},    // touches the first column
  };
  for (const auto &c : cases) {
    // The starting values differ from valid results: -9 shows that the counts are written even on
    // a miss, -1 that index and pad are not.
    int32_t index = -1, pad = -1, before = -9, inside = -9, after = -9;
    clip_src_dest(&r, c.x0, c.x1, c.y, &index, &pad, &before, &inside, &after);
    EXPECT_EQ(before, c.before) << c.x0 << ".." << c.x1 << " row " << c.y;
    EXPECT_EQ(inside, c.inside) << c.x0 << ".." << c.x1 << " row " << c.y;
    EXPECT_EQ(after, c.after) << c.x0 << ".." << c.x1 << " row " << c.y;
    EXPECT_EQ(index, c.pixel_index) << c.x0 << ".." << c.x1 << " row " << c.y;
    EXPECT_EQ(pad, c.row_pad) << c.x0 << ".." << c.x1 << " row " << c.y;
  }
}

TEST(Clip1, SplitsTheSpanAgainstTheRange) {
  struct case1 {
    // The offset is counted from lo, so 17..22 against 10..19 gives 17 - 10 = 7, with 3 inside and
    // 3 after. On a miss the offset is written as 0, whereas clip_src_dest leaves its index alone.
    int lo, hi, x0, x1, before, offset, inside, after;
  };
  const case1 cases[] = {
      {10, 19, 0, 5, 6, 0, 0, 0},    // left of the range
      {10, 19, 25, 30, 6, 0, 0, 0},  // right of it
      {10, 19, 5, 25, 5, 0, 10, 6},  // covers it
      {10, 19, 12, 15, 0, 2, 4, 0},  // inside
      {10, 19, 17, 22, 0, 7, 3, 3},  // sticks out on the right
  };
  for (const auto &c : cases) {
    int32_t before = -9, offset = -9, inside = -9, after = -9;
    clip1(c.lo, c.hi, c.x0, c.x1, &before, &offset, &inside, &after);
    EXPECT_EQ(before, c.before) << c.x0 << ".." << c.x1;
    EXPECT_EQ(offset, c.offset) << c.x0 << ".." << c.x1;
    EXPECT_EQ(inside, c.inside) << c.x0 << ".." << c.x1;
    EXPECT_EQ(after, c.after) << c.x0 << ".." << c.x1;
  }
}

// --- copy_into_src_buf -----------------------------------------------------

struct conversion {
  const void *src;
  int count, elnum;
  // The address the converter was told to write to, which shows how far the output had been
  // advanced past the background on the left.
  int32_t *first_line;
};
std::vector<conversion> conversions;

// The end is exclusive, so the count is end - begin. The samples written name their plane and
// position: 2004 is sample 4 of plane 1.
void record_conversion(Q_RasterInfo *, const void *src, int32_t **lines, int end, int, int begin,
                       int, int elnum, int) {
  conversions.push_back({src, end - begin, elnum, lines[0]});
  for (int e = 0; e < elnum; e++)
    for (int k = 0; k < end - begin; k++) lines[e][k] = 1000 * (e + 1) + k;
}
// Gives -1, -2, -3, -4 by plane, which cannot be mistaken for converted samples (1000 and up) or
// the filler 77.
void background(Q_RasterInfo *, int32_t elnum, int32_t out[4]) {
  for (int e = 0; e < elnum; e++) out[e] = -(e + 1);
}

class SourceLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_converter_hooks();
    convert_native_to_fix_line_hook = record_conversion;
    get_src_bg_pixel_hook = background;
    conversions.clear();
    raster = box_raster();
    // Four rows of 92 bytes, padding included.
    buffer.assign(4 * (10 * 8 + 12), 0);
    // The lines are longer than the spans tested, so a write past the end of a span changes a 77.
    for (auto &l : storage) l.assign(16, 77);
    for (int e = 0; e < 4; e++) lines[e] = storage[e].data();
  }
  void TearDown() override { clear_converter_hooks(); }
  Q_RasterInfo raster;
  std::vector<uint8_t> buffer;
  std::vector<int32_t> storage[4];
  int32_t *lines[4];
};

TEST_F(SourceLineTest, InsidePartIsConvertedAndTheRestIsBackground) {
  // Columns 7..21 are 15 pixels: 3 left of the box, 10 inside and 2 to the right. The last two
  // arguments are the row offset and the element count.
  copy_into_src_buf(buffer.data(), &raster, 7, 21, 6, lines, 1, 0, 3);
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].src, buffer.data() + 10 * 8 + 12);  // row 1: 10 pixels and the pad
  EXPECT_EQ(conversions[0].count, 10);
  EXPECT_EQ(conversions[0].first_line, lines[0] + 3);
  for (int e = 0; e < 3; e++) {
    for (int k = 0; k < 3; k++) EXPECT_EQ(lines[e][k], -(e + 1));
    for (int k = 3; k < 13; k++) EXPECT_EQ(lines[e][k], 1000 * (e + 1) + k - 3);
    for (int k = 13; k < 15; k++) EXPECT_EQ(lines[e][k], -(e + 1));
    EXPECT_EQ(lines[e][15], 77);  // past the span: untouched
  }
  EXPECT_EQ(lines[3][0], 77);  // past elnum: untouched
}

TEST_F(SourceLineTest, RowsOutsideTheRasterAndANullBufferGiveBackground) {
  for (int y : {4, 9}) {
    copy_into_src_buf(buffer.data(), &raster, 12, 15, y, lines, 1, 0, 2);
    for (int e = 0; e < 2; e++)
      for (int k = 0; k < 4; k++) EXPECT_EQ(lines[e][k], -(e + 1)) << y;
  }
  copy_into_src_buf(nullptr, &raster, 12, 15, 6, lines, 1, 0, 4);
  for (int e = 0; e < 4; e++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(lines[e][k], -(e + 1));
  EXPECT_TRUE(conversions.empty());
  // Spans of whole groups of eight and a few over, the values past them untouched.
  for (int n : {8, 13, 15}) {
    // Assigning the same size does not reallocate, so the pointers in lines stay valid.
    for (auto &l : storage) l.assign(16, 77);
    copy_into_src_buf(nullptr, &raster, 2, 2 + n - 1, 6, lines, 1, 0, 4);
    for (int e = 0; e < 4; e++)
      for (int k = 0; k < 16; k++) EXPECT_EQ(lines[e][k], k < n ? -(e + 1) : 77) << n << " " << e << " " << k;
  }
}

TEST_F(SourceLineTest, RowOffsetReadsTheLastRowItselfAtTheBottom) {
  // Row 8 plus the offset would be row 9, outside the box, so row 8 itself is read, at 3 * 92 =
  // 276 bytes.
  copy_into_src_buf(buffer.data(), &raster, 10, 11, 8, lines, 1, 1, 1);
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].src, buffer.data() + 3 * (10 * 8 + 12));
  copy_into_src_buf(buffer.data(), &raster, 10, 11, 6, lines, 1, 1, 1);
  // The list is not cleared between the calls, so the second conversion is at index 1.
  EXPECT_EQ(conversions[1].src, buffer.data() + 2 * (10 * 8 + 12));  // row 7
}

TEST_F(SourceLineTest, BadElementCountAborts) {
  vztest::ErrorCapture errors;
  int code = 0;
  try {
    // Five elements is one more than the four line pointers the fixture provides.
    copy_into_src_buf(buffer.data(), &raster, 10, 11, 6, lines, 1, 0, 5);
  } catch (const VerorudaZuradOzudazuru &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(errors.has(8, "copy_into_src_buf: bad elnum 5"));
}

TEST_F(SourceLineTest, MissingConverterIsReportedByName) {
  convert_native_to_fix_line_hook = nullptr;
  vztest::ErrorCapture errors;
  int code = 0;
  try {
    // The span lies inside the box and the element count is valid, so the call gets as far as
    // needing the converter.
    copy_into_src_buf(buffer.data(), &raster, 10, 11, 6, lines, 1, 0, 1);
  } catch (const VerorudaZuradOzudazuru &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(errors.has(8, "convert_native_to_fix_line_hook: not installed"));
}

// --- set_dest_alpha -----------------------------------------------------------

struct alpha_call {
  uint8_t *row;
  int x0, x1, y;
};
std::vector<alpha_call> alpha_calls;
// Records the arguments and writes no alpha, so row can stay uninitialized and serve as both
// destination and source.
void record_alpha(uint8_t *row, int x0, int x1, int y, const Q_RasterInfo *, const uint8_t *,
                  const Q_RasterInfo *) {
  alpha_calls.push_back({row, x0, x1, y});
}

TEST(SetDestAlpha, PassesTheSpanToTheAlphaCopyAndSkipsEmptySpans) {
  // This test does not use the fixture, so it clears the hooks itself at the start and the end.
  clear_converter_hooks();
  set_row_alpha_from_source_hook = record_alpha;
  alpha_calls.clear();
  Q_RasterInfo d = box_raster(), s = box_raster();
  uint8_t row[64];
  // With x1 one below x0 the span is empty, and the hook must not be called.
  set_dest_alpha(row, 5, 4, 6, &d, row, &s);
  EXPECT_TRUE(alpha_calls.empty());
  // Columns 3..9 lie left of the box at 10..19, yet they arrive unchanged: the span is not clipped
  // before the hook.
  set_dest_alpha(row, 3, 9, 6, &d, row, &s);
  ASSERT_EQ(alpha_calls.size(), 1u);
  EXPECT_EQ(alpha_calls[0].row, row);
  EXPECT_EQ(alpha_calls[0].x0, 3);
  EXPECT_EQ(alpha_calls[0].x1, 9);
  EXPECT_EQ(alpha_calls[0].y, 6);
  clear_converter_hooks();
}

}  // namespace
