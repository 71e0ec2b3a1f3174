// The blur warp "blur_warp": every output pixel is the weighted average of the
// source along a straight segment, walked one pixel per row or column
// crossed; a zero-length segment is one bilinear read.
//
// Positions handed to the fetchers are frame coordinates (x -4096 .. 4096
// over the frame's width, y in the same units); positions handed to the line
// averages are fix pixels of the temp image with pixel centres at multiples
// of 4096. Sources are temp_width x temp_height short-image planes. A wrap
// pair gives each axis its edge mode: 0 or less bounded (reads beyond give
// the border colour), above 0 wrapped, above 4096 mirrored.
#pragma once

#include <cstdint>

#include "runtime/types.h"

// Set by the kernel before its pixel loop, read by the averages.
extern int32_t blur_warp_start_weight;  // (e0 * 8192) / (e0 + e1)
extern int32_t blur_warp_end_weight;    // (e1 * 8192) / (e0 + e1)
extern int32_t blur_warp_scale;         // gain of the average, fix
extern fix blur_warp_wrap[2];           // edge modes of x and y
extern int32_t blur_warp_subpixel_p;    // 1: the subpixel averages

// The shortcuts the averages may take, each giving the same sums as the
// stepwise walk that classifies every sample: runs of samples that lie
// inside (or beyond a bounded edge) read without classifying each, those
// inside read eight at a time where the processor has 256-bit vectors, and
// along a line of horizontal walks that are whole-pixel moves of one
// another, a running middle sum. Tests turn them off to hold each to the
// stepwise walk.
enum blur_warp_walk_bits : int {
  BLUR_WARP_INSIDE_WALKS = 1,
  BLUR_WARP_WIDE_WALKS = 2,    // only with BLUR_WARP_INSIDE_WALKS
  BLUR_WARP_RUNNING_SUMS = 4,  // only with BLUR_WARP_INSIDE_WALKS
  BLUR_WARP_ALL_WALKS = 7,
};
extern int blur_warp_walks;  // blur_warp_walk_bits, all of them unless a test says otherwise

// Sets the five values above from the ends' weights (a zero sum counts as
// 1), the gain, the wrap pair and the subpixel switch.
void set_blur_warp_values(fix e0, fix e1, fix scale, fix wrap_x, fix wrap_y, fix subpixel);

// One bilinear read of planes 0 .. N-1 at (x, y) in frame coordinates with the
// wrap pair's edge modes; out receives N values. Beyond a bounded axis (more
// than one pixel past the outermost centre, or eight frame widths) the
// border colour is written.
void read_short_image_xy_1(int16_t *const *planes, fix x, fix y, const fix *wrap, int16_t *out);
void read_short_image_xy_2(int16_t *const *planes, fix x, fix y, const fix *wrap, int16_t *out);
void read_short_image_xy_3(int16_t *const *planes, fix x, fix y, const fix *wrap, int16_t *out);
void read_short_image_xy_4(int16_t *const *planes, fix x, fix y, const fix *wrap, int16_t *out);

// The weighted average of planes 0 .. N-1 from (x0, y0) to (x1, y1), times
// blur_warp_scale / 4096, saturated to -32767 .. 32767; out receives N
// values. The vertical kinds step one row at a time (for segments steeper
// than 45 degrees), the horizontal kinds one column. The plain kinds read the
// nearest pixel of each row (column); the subpixel kinds blend two
// neighbours and weigh the end rows (columns) by their coverage.
void get_vert_line_ave_1(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_2(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_3(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_4(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_1(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_2(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_3(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_4(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_subpixel_1(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_subpixel_2(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_subpixel_3(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_vert_line_ave_subpixel_4(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_subpixel_1(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_subpixel_2(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_subpixel_3(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);
void get_horiz_line_ave_subpixel_4(int16_t *const *planes, fix x0, fix y0, fix x1, fix y1, int16_t *out);

// The horizontal subpixel averages of n segments in turn, as the blur warp's
// line worker takes them: the values of n calls of
// get_horiz_line_ave_subpixel_N with N = elements (1 .. 4), out[e][i] for
// element e of segment i. A running middle sum is carried from one segment
// to the next where that gives the same sums.
void get_horiz_line_aves_subpixel(int elements, int16_t *const *planes, const fix *x0, const fix *y0,
                                  const fix *x1, const fix *y1, int n, int16_t *const *out);
