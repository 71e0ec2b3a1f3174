// The tick clock, read from CLOCK_MONOTONIC.
#include "platform/clock.h"

// Counts hundredths of a second: 12 s and 345678901 ns give 1200 + 34 = 1234, summed in 64 bits
// before the cast.
uint32_t platform_ticks_from_timespec(const struct timespec &ts) {
  uint64_t sec = (uint64_t)ts.tv_sec;
  uint64_t frac = (uint64_t)ts.tv_nsec / (1000000000u / PLATFORM_TICKS_PER_SECOND);
  return (uint32_t)(sec * PLATFORM_TICKS_PER_SECOND + frac);
}

uint32_t platform_clock_ticks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return platform_ticks_from_timespec(ts);
}
