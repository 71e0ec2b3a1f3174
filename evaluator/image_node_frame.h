// What every image node function shares: the check of the node's planes,
// the per-pixel loop that some image node functions and image operations
// run over the whole temp image, and two small parallel image operations.
//
// An image node function takes its node and returns nothing; failures
// abort. In order it checks the node's planes (check_node_image_count), reads
// its scalar parameters from the constant values of its arguments, evaluates
// each image argument into a slice of its own planes
// (eval_node_tree_into_images with the slice's pool index), and calls its
// image operation with temp_width x temp_height planes. Results land in
// planes 0 .. elnum - 1; further planes are scratch.
//
// Parameter units handed to the image operations:
// - distances: (min(a, 64.0) x frame_width) >> 3 fix pixels (fix_distance);
// - floats: v x 2^-12 in single precision; integer choices: v >> 12.
// Whatever an image node function changes besides its planes (fun_ptr,
// max_eval_image_planes, crop_to_render_rect_p) is put back when it returns
// or an abort unwinds.
#pragma once

#include <cstdint>

#include "language/funinfo.h"
#include "language/genotype.h"
#include "runtime/types.h"

// A distance parameter in fix pixels: (min(a, 262144) x frame_width) >> 3,
// computed in 64 bits and saturated to int32.
int32_t fix_distance(fix a);

// Reports "node %s has image_count %d, expected %d." or "node %s has NULL
// image %d." at level 8 and aborts with code 1 unless n owns exactly
// `expected` planes, none of them null.
void check_node_image_count(node *n, int expected);

// Runs the node's own per-pixel line function over the whole temp image
// (the crop rectangle only when the node's flag 0x02 is set), its argument
// lines evaluated line by line: f1 .. f4 by the node's elnum (1, 2, 3, any
// other). The line function writes n_pixels results into the node's planes
// from image_pos on and advances image_pos. A missing function reports
// "image_process_pixels_loop: no fun for elnum %d." at level 8 and aborts
// with code 1.
void image_process_pixels_loop(node *n, node_line_fun f1, node_line_fun f2, node_line_fun f3,
                               node_line_fun f4);

// Rebuilds one field of an interlaced temp image from the other: every row
// whose frame row (temp_raster_info's y0 plus the row) has a parity other
// than field (0 or 1) becomes the average of its
// neighbours (row 0 a copy of row 1, the last row a copy of the row above).
// An image of one row has no neighbour and is left alone. Another field is
// reported ("extract_field_image: field %d is not 0 or 1.") at level 8 and
// aborts with code 1.
void extract_field_image(int16_t *plane, int field);
int forked_extract_field_image();

// dst[i] = (g + ((r + b) >> 1) + ((r - b) >> 3)) >> 1 over count samples of
// the three planes rgb[0..2], in 32-bit arithmetic, stored as 16 bits.
void make_monochome_image(int16_t *dst, int16_t *const *rgb, int count);
int forked_make_monochome_image();
