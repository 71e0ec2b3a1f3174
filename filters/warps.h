// The warps' entry points shared across files and with tests: the filtered
// warp behind "warp" and "warp_rel", and the level planes of the positions.
#pragma once

#include <cstdint>

#include "language/genotype.h"

// The filtered warp of n (image, coords, wrap, filter; four planes). While
// warp_relative_p is set the coordinates are offsets from the pixel.
void warp_mipmap_image_fun(node *n);
// Replaces the two position planes by half the log2 of their gradient length
// (level planes), each first scaled by its factor.
void set_grad_for_mipmap_images(int16_t *out_x, int16_t *out_y, float scale_x, float scale_y,
                                int relative, int min_mode, int width, int height);
void warp_rel_mipmap_levels_x222(node *n);

// The repeat warps' step factors 1 / N and 1 / (N - 1), shared with the
// chroma warps.
extern float repeat_warp_inv_steps;
extern float repeat_warp_inv_steps_m1;

// --- Chroma warps -------------------------------------------------------------

// Channel weights of each of the chroma_warp_steps reads: red, green, blue.
// Exists only while a chroma warp runs.
extern float (*chroma_warp_color_scales)[3];
extern int32_t chroma_warp_steps;
// Builds the table for n reads (at least 3) from the three colours (fix rgb)
// of the path's start, middle and end; white_balance non-zero normalises each
// channel's colour weights to sum 1; brightness is a fix gain. A table already
// in place is reported ("set_chroma_warp_color_scales: was already set.") at
// level 8 and aborts with code 1.
void set_chroma_warp_color_scales(int n, const int *color1, const int *color2, const int *color3,
                                  int white_balance, int brightness);
void free_chroma_warp_color_scales();
