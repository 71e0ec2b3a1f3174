// Number formats shared by the whole engine.
//
// fix     signed 32-bit, 12 fraction bits: 4096 is 1.0. Range [-524288.0, 524288.0).
//         Sums and products wrap (two's complement; the build uses -fwrapv);
//         a product of two fix values is shifted right by 12 (rounds toward -inf).
// fixfix  signed 32-bit, 24 fraction bits: the unshifted product of two fix values.
// revs    an angle as a fix fraction of a turn: 4096 per turn.
#pragma once

#include <cstdint>

typedef int32_t fix;
typedef int32_t fixfix;
typedef int32_t revs;

typedef fix fix_v3[3];  // x, y, z or r, g, b
typedef fix fix_v4[4];  // r, g, b, a: a node's value or background pixel

constexpr fix FIX_ONE = 4096;
constexpr int FIX_SHIFT = 12;
