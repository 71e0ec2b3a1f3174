/*
 * Checks the tick clock: the conversion from a timespec to 32-bit hundredths of a second, and the
 * live reading against CLOCK_MONOTONIC.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

// Ticks are sec * 100 + nsec / 10000000, rounded down: 2 s and 999999999 ns give 200 + 99 = 299.
TEST(Clock, TicksFromTimespec) {
  struct Case {
    time_t sec;
    long nsec;
    uint32_t want;
  } cases[] = {
      {0, 0, 0},
      {0, 9999999, 0},
      {0, 10000000, 1},
      {1, 0, 100},
      {2, 999999999, 299},
      {42949672, 950000000, 4294967295u},  // the last tick before the wrap
      {42949673, 0, 4},                        // 4294967300 mod 2^32
  };
  for (const Case &c : cases) {
    struct timespec ts;
    ts.tv_sec = c.sec;
    ts.tv_nsec = c.nsec;
    EXPECT_EQ(platform_ticks_from_timespec(ts), c.want) << c.sec << "s " << c.nsec << "ns";
  }
}

TEST(Clock, ReadsTheMonotonicClock) {
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  // Comparing unsigned differences from the first reading keeps the check right even if the tick
  // count wraps between readings.
  uint32_t t = platform_clock_ticks();
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The reading lies between the two clock readings taken around it.
  EXPECT_LE((uint32_t)(t - platform_ticks_from_timespec(before)),
            (uint32_t)(platform_ticks_from_timespec(after) - platform_ticks_from_timespec(before)));
  EXPECT_EQ(PLATFORM_TICKS_PER_SECOND, 100);
}
