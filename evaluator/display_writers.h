// Display pixel writers: runs of fix samples turned into packed 32-bit
// display pixels (0xRRGGBB) at a process-wide write cursor, each pixel
// optionally repeated side by side. A display utility beside the evaluator;
// the render path does not use it.
//
// Principles shared by the writers:
// - Each takes (samples, an unused second argument, count) and writes the
//   pixels of samples 0 .. count - 2: count - 1 samples, so a count of 1 (or
//   less) writes nothing.
// - The cursor advances by the number of pixels written; a null cursor
//   writes nothing.
// - Grey samples pack with pack_fix_grey, colour samples (fix_v3) with
//   pack_fix_color.
#pragma once

#include <cstdint>

#include "runtime/types.h"

// Next display pixel to write.
extern uint32_t *display_cursor;

void display_pixel_1(const fix *samples, int32_t unused, int32_t count);
void display_pixel_3(const fix_v3 *samples, int32_t unused, int32_t count);
void display_2x2_pixel_1(const fix *samples, int32_t unused, int32_t count);
void display_2x2_pixel_3(const fix_v3 *samples, int32_t unused, int32_t count);
// display_pixel_size equal pixels per sample (0 or less: none).
void display_big_pixel_1(const fix *samples, int32_t unused, int32_t count);
void display_big_pixel_3(const fix_v3 *samples, int32_t unused, int32_t count);
