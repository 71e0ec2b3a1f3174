// Frame access: the frames a time warp visits and the field modes in use.
#include <gtest/gtest.h>

#include "filters/time_warp.h"

namespace {

TEST(TimeWarp, FrameRange) {
  struct Case {
    fix lo, hi;
    int interp, first, last;
  } cases[] = {
      {3 * 4096, 3 * 4096, 1, 3, 3},          // 3.0 with interp: frame 3 only
      {3 * 4096 + 1024, 3 * 4096 + 1024, 1, 3, 4},  // 3.25: 3, then 4 blended
      {3 * 4096 + 1024, 3 * 4096 + 1024, 0, 3, 3},  // without interp: 3
      {-5 * 4096, -4096, 1, 0, 0},            // negative frames count as 0
      {6144, 17203, 1, 1, 5},                 // 1.5 .. 4.2 with interp: 1 to 5
      {6144, 17203, 0, 1, 4},                 // without: 1 to 4
  };
  temp_pixel_count = 4;
  for (const Case &c : cases) {
    int first, last;
    time_warp_frame_range(c.lo, c.hi, c.interp, &first, &last);
    EXPECT_EQ(first, c.first) << c.lo;
    EXPECT_EQ(last, c.last) << c.lo;
  }
  temp_pixel_count = 0;
}

TEST(TimeWarp, RevFieldModeOutsideItsRangeIsZero) {
  for (int v : {0, 1, 2, 3, 4}) EXPECT_EQ(interlace_rev_mode(v * 4096), v);
  for (int v : {5, 9, -1, 100}) EXPECT_EQ(interlace_rev_mode(v * 4096), 0);
}

}  // namespace
