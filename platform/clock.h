// The engine's tick clock: 100 ticks per second of elapsed (monotonic) time.
// The processor-time clock of the C library counts CPU time on this system,
// which stands still while a thread waits, so elapsed-time marks and the
// user-abort poll interval are measured here instead.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int PLATFORM_TICKS_PER_SECOND = 100;

// Ticks since an arbitrary fixed point; wraps at 2^32, so only differences
// taken as unsigned 32-bit values are meaningful.
uint32_t platform_clock_ticks();

// The tick count of a monotonic clock reading: tv_sec * 100 + tv_nsec / 10^7,
// reduced modulo 2^32.
uint32_t platform_ticks_from_timespec(const struct timespec &ts);
