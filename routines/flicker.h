// Region and matte averages for the flicker effects, and the hold level:
// ave_in_rect and ave_in_matte fill their planes with the average of their
// image and keep the last result, which the node's "Set Hold Level" button
// copies into the hold-level parameter.
#pragma once

#include <cstdint>

struct Param;

extern int32_t flicker_ave_last_result[4];  // last average per element (fix)
extern int32_t flicker_ave_last_count;      // elements of that measurement (0 at load)
extern float flicker_hold_min;              // smallest hold level written (0.01)
// Installable keepers of the last result; null unless installed.
extern void (*save_flicker_ave_last_result)(int32_t *results, int32_t count);
extern void (*restore_flicker_ave_last_result)(int32_t *results, int32_t *count);

// Sum of the samples in [x0, x1) x [y0, y1) / its area.
float ave_in_short_image_rect(const int16_t *plane, int x0, int y0, int x1, int y1, int width,
                              int height);
// Sum of sample x matte / 4096 in the rectangle / its area.
float ave_in_short_image_x_matte(const int16_t *plane, const int16_t *matte, int x0, int y0,
                                 int x1, int y1, int width, int height);
// Copies the last average into the current effect's hold-level parameter;
// that parameter, or null.
Param *set_hold_value_for_flicker();
