// The vector path of the 8-bit line conversion on x86-64: host bytes into
// int32 fix lines with AVX2 byte shuffles. It gives exactly the values of
// the portable loop of convert_internal.h (integer only, every byte value
// checked), runs on whole vectors of pixels only and says how many pixels
// it did; the portable loop does the rest. The level is chosen once, from
// what the processor offers.
//
// Why a shuffle gives the rule: the four bytes of a dword all set to the
// sample v make v * 0x01010101, which shifted right by 20 is
// (v << 4) | (v >> 4).
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef VZ_CONVERT_HIDDEN
#define VZ_CONVERT_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace convert_simd {

// Vector levels: none (the portable loops alone) or AVX2. (AVX2 is also the
// fastest on processors with AVX-512: the portable loops' own AVX-512 copies
// are not faster than these shuffles on 256-bit vectors.)
enum simd_level : int { LEVEL_NONE = 0, LEVEL_AVX2 = 1 };

// The level in use: the best the processor offers unless lowered.
VZ_CONVERT_HIDDEN int level();

// Lowers (or restores) the level in use to at most `want`, never above what
// the processor offers; returns the level that was in use. For tests that
// check every level against the portable loops.
VZ_CONVERT_HIDDEN int limit_level(int want);

// Host bytes to fix lines: for k < n (1..4), out[k][i] = the 8-bit rule of
// byte slots[k] (0..3) of pixel i (4 bytes at p + 4 i), for the leading i of
// a whole number of 16-pixel blocks; returns how many pixels that is (0 at
// level none).
VZ_CONVERT_HIDDEN ptrdiff_t bytes_to_lines(const uint8_t *p, int32_t *const *out, const int8_t *slots, int n,
                                           ptrdiff_t m);

}  // namespace convert_simd
