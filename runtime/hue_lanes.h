// The hue shift line forms on 16-bit lanes (runtime/hue_lanes.cpp), which
// runtime/fixvec.cpp's line forms run on machines with AVX2 or AVX-512. Only
// fixvec.cpp calls these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/types.h"

// A line form of runtime/fixvec.h, as the lane code takes its fallback.
using hue_line_fn = void (*)(const fix *, const fix *, const fix *, const revs *, int, fix *, fix *, fix *,
                             int);

// The widest lane code this machine runs: 0 none, 1 AVX2, 2 AVX-512 (F, BW,
// VL, DQ). Always 0 where the lane code is not built (other compilers).
int hue_lanes_level();

// fix_hue_shift_line (keep_luma false) or fix_hue_shift_preserve_luma_line
// at lane level 1 or 2 (at most hue_lanes_level()): whole blocks of pixels
// whose channels all lie in 0 .. 4095 in 16-bit lanes, every other block and
// the last pixels through `portable`, the line form's portable code.
void hue_lanes_line(int level, bool keep_luma, hue_line_fn portable, const fix *r, const fix *g,
                    const fix *b, const revs *shift, int shift_step, fix *out_r, fix *out_g, fix *out_b,
                    int n);

// fix_hue_shift_bytes_at's whole blocks of pixels at lane level 1 or 2 (at
// most hue_lanes_level()): returns how many of the n pixels it did, from the
// first; 0 at level 0.
ptrdiff_t hue_lanes_bytes(int level, bool keep_luma, const uint8_t *src, revs shift, uint8_t *dst, ptrdiff_t n,
                          int alpha);
