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
