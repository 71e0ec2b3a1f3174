// Display pixel writers: count - 1 samples, the replication factors, the
// cursor.
#include "evaluator/display_writers.h"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/render_context.h"
#include "runtime/fixmath.h"

namespace {

// Each test aims the global display_cursor at a local buffer prefilled with 0xdeadbeef, calls
// writers, then checks how far the cursor moved and which words still hold the filler. The
// display_big_pixel writers also take their factor from the global display_pixel_size, so it must
// be set before they are called.
const fix grey[3] = {0, 2048, 4096};
const fix_v3 colours[3] = {{4096, 0, 0}, {0, 2048, 4096}, {-5, 5000, 16}};

TEST(DisplayWriters, GreyWriterWritesCountMinusOnePixels) {
  std::vector<uint32_t> out(8, 0xdeadbeef);
  display_cursor = out.data();
  display_pixel_1(grey, 0, 3);
  EXPECT_EQ(display_cursor, out.data() + 2);
  EXPECT_EQ(out[0], 0x000000u);
  // 2048 is half of 4096, and it packs to 0x80 in each of the three channels.
  EXPECT_EQ(out[1], 0x808080u);
  EXPECT_EQ(out[2], 0xdeadbeefu);
}

TEST(DisplayWriters, EachWriterRepeatsItsPixels) {
  display_pixel_size = 3;
  struct writer_case {
    void (*write)();
    int pixels_per_sample;
    bool colour;
  };
  const writer_case cases[] = {
      {[] { display_pixel_1(grey, 0, 3); }, 1, false},
      {[] { display_pixel_3(colours, 0, 3); }, 1, true},
      {[] { display_2x2_pixel_1(grey, 0, 3); }, 2, false},
      {[] { display_2x2_pixel_3(colours, 0, 3); }, 2, true},
      {[] { display_big_pixel_1(grey, 0, 3); }, 3, false},
      {[] { display_big_pixel_3(colours, 0, 3); }, 3, true},
  };
  for (const auto &c : cases) {
    std::vector<uint32_t> out(16, 0xdeadbeef);
    display_cursor = out.data();
    c.write();
    const int n = 2 * c.pixels_per_sample;
    ASSERT_EQ(display_cursor, out.data() + n);
    for (int i = 0; i < n; i++) {
      // At 3 pixels per sample, i = 0..2 belongs to sample 0 and i = 3..5 to sample 1.
      const int s = i / c.pixels_per_sample;
      const uint32_t want =
          static_cast<uint32_t>(c.colour ? pack_fix_color(colours[s]) : pack_fix_grey(grey[s]));
      EXPECT_EQ(out[static_cast<size_t>(i)], want) << i;
    }
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xdeadbeefu);
  }
  // The loop compares the writers with the packing functions themselves, so one literal pins the
  // packing and its channel order.
  EXPECT_EQ(static_cast<uint32_t>(pack_fix_color(colours[1])), 0x0080ffu);
}

TEST(DisplayWriters, NothingIsWrittenForCountOneOrSizeZero) {
  std::vector<uint32_t> out(4, 0xdeadbeef);
  display_cursor = out.data();
  display_pixel_3(colours, 0, 1);
  display_2x2_pixel_1(grey, 0, 0);
  // The size stays 0 after this test; a test added below must set its own.
  display_pixel_size = 0;
  display_big_pixel_3(colours, 0, 3);
  display_big_pixel_1(grey, 0, 3);
  EXPECT_EQ(display_cursor, out.data());
  EXPECT_EQ(out[0], 0xdeadbeefu);
  display_cursor = nullptr;
  display_pixel_1(grey, 0, 3);  // no cursor: nothing happens
  EXPECT_EQ(display_cursor, nullptr);
}

}  // namespace
