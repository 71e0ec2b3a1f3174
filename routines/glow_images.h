// Glow, gradient and edge images: the whole-image routines behind the effect
// language's glow, grad, emboss, edge_detect, grad_in_direction,
// grad_direction and edge_dist. Each fills or rewrites whole short-image
// planes (int16 fix, row-major, width x height) once per render, on the
// evaluating thread, forking its inner loops over the worker threads.
// Radii are fix pixels; the subpixel flag is blur_image's.
#pragma once

#include <cstdint>

#include "runtime/types.h"

// Glow of one plane into image (work is scratch): the part above threshold,
// renormalised, blurred by three zero-edge passes with the brightness as the
// blur's output scale; screened over the source scaled by source_scale, or
// the glow alone when source_scale is 0. brightness <= 0 leaves image alone.
void glow_image_1(int16_t *image, int16_t *work, fix threshold, int x_radius, int y_radius,
                  fix brightness, fix source_scale, int subpixel, int width, int height);
// Glow of three planes with per-channel thresholds, radii and brightness; the
// brightness is applied (capped at 1.0) in the screen step.
void glow_image_3(int16_t *image[3], int16_t *work[3], const fix threshold[3],
                  const int x_radius[3], const int y_radius[3], const fix brightness[3],
                  fix source_scale, int subpixel, int width, int height);

// The gradient family: src is blurred into the long image (mirrored edges,
// three passes), scaled, and differenced centrally per row band. src may be
// the same plane as an output.
void set_grad_images(const int16_t *src, int16_t *gx, int16_t *gy, int radius, fix scale,
                     int subpixel, int width, int height);
void edge_detect_image(const int16_t *src, int16_t *out, int radius, fix scale, int subpixel,
                       int width, int height);
void grad_in_direction_image(const int16_t *src, int16_t *out, int radius, fix direction_x,
                             fix direction_y, int subpixel, int width, int height);
void grad_direction_image(const int16_t *src, int16_t *out, int radius, revs angle_offset,
                          int subpixel, int width, int height);

// Distance of every pixel of the temp image to the nearest seed, written into
// mask in units of half the frame width divided by scale (capped at 32767).
// A pixel is a seed unless (mask > 0) equals inside_when_positive; with
// frame_is_seed the frame border acts as seeds just outside the image.
// work is left holding the vertical components, saturated to 16 bits.
void set_edge_dist_image(int16_t *mask, int16_t *work, fix scale, int frame_is_seed,
                         int inside_when_positive);
