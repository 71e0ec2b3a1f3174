// Directional box filters and the glint streaks built on them. A plane is
// box-filtered along one direction only (rows, columns or one of the two
// diagonals), so a bright spot becomes a line through it; the glints screen
// such lines, in four directions, over the source.
//
// The principles of filters.h hold here too: int16 fix planes, row-major,
// radii in fix pixels unless a function says whole pixels, front ends on the
// evaluating thread, workers on disjoint rows, columns, diagonals or paths.
// Results of the directional filters are not saturated: their low 16 bits
// are stored.
#pragma once

#include <cstdint>

#include "runtime/types.h"

// Filters every row (x) or every column (y) of plane in place with n_passes
// (clamped to 1 .. 3) box passes of total radius `radius`, then, when
// shift_distance >> 12 is not 0, replaces each line by the mean of two
// copies of itself moved that many pixels either way. edge_mode 1 mirrors
// the edges, anything else counts outside samples as 0. radius <= 0 with
// shift_distance 0 leaves the plane unchanged.
void x_blur_image(int16_t *plane, int radius, int shift_distance, int edge_mode, int n_passes,
                  int width, int height);
void y_blur_image(int16_t *plane, int radius, int shift_distance, int edge_mode, int n_passes,
                  int width, int height);
// Writes src filtered along the diagonals into dst (different planes of
// width x height): an odd direction along "\" (down and right), an even one
// along "/" (down and left); three zero-edge passes. With tall pixels the
// diagonals advance two columns per row. A plane of fewer than 3 rows or
// columns is copied through unfiltered.
void diag_blur_image(const int16_t *src, int16_t *dst, int direction, int radius,
                     int shift_distance, int width, int height);

// The row and column workers with their radii already split: radii are whole
// pixels, shift_px whole pixels. The glints call this for each streak.
void directional_box_filter(int16_t *plane, int axis_y, const int radii[3], int n_passes,
                            int edge_mode, int shift_px, int width, int height);

// dst[x] = (src[x - m] + src[x + m]) >> 1, m = |a|, taps outside the line
// counting as 0; a = 0 copies, m >= n clears.
void ave_double_shifted_line(const int32_t *src, int32_t *dst, int a, int n);
// The weight of the zero-edge multi-pass box filter at every position of a
// line of n samples, left in buf_a. Reports that no pre-shift is applied.
void fill_edge_weight_table(int32_t *buf_a, int32_t *buf_b, const int *radii, int n_passes, int n);

// The gain plan of up to three passes: the per-pass pre-shifts that keep the
// gain g below 2^16, and g itself.
struct directional_gain {
  int pass_shift[3];
  int32_t gain;
};
directional_gain directional_gain_plan(const int radii[3], int n_passes);

// Glint of one plane: plane receives the source scaled by source_scale with
// the streaks of its thresholded, blurred copy screened over it; copy and
// streak are scratch planes.
void glint_image_1(int16_t *plane, int16_t *copy, int16_t *streak, int threshold, int blur_radius,
                   int size, int brightness, const int dir_size[4], const int dir_brightness[4],
                   int width, int height, int source_scale);
// Glint of three planes with per-channel thresholds, sizes, brightnesses and
// colour shifts (the rainbow fringes).
void glint_image_3(int16_t *planes[3], int16_t *copies[3], int16_t *streak,
                   const int thresholds[3], int blur_radius, const int sizes[3],
                   const int brightnesses[3], const int shift_distances[3], const int dir_size[4],
                   const int dir_brightness[4], int width, int height, int source_scale);
