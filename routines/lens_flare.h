// Lens-flare drawing: a LensFlareDesc drawn additively into three short-image
// planes (int16 fix, temp-image size) along the flare axis through the hot
// spot (center 1.0) and the pivot (center 0.0). Blobs, round spots,
// hexagons and ray fans, stretched into ellipses by the half-extents and the
// pixel aspect. The front ends run on the main thread and fork the element
// drawing over bands of rows; every worker writes only its own rows.
#pragma once

#include <cstdint>

#include "routines/flare_files.h"

// Draws lens-flare table entry type into cleared planes. Positions are in
// the scaled uncropped frame (or, with hotspot_in_pixels, the hot spot is in
// temp-image pixels); colours are r, g, b triples. An out-of-range type is
// reported and entry 0 is drawn; an empty table leaves the planes cleared.
void draw_lens_flare_type(int16_t *planes[3], int type, float hotspot_x, float hotspot_y,
                          float pivot_x, float pivot_y, float gamma, float saturation,
                          float scale_size_x, float scale_size_y, float rotate,
                          const float hotspot_color[3], const float other_color[3],
                          const float rays_color[3], int hotspot_in_pixels);
// Adds flare to the planes as they are; coordinates in temp-image pixels.
void draw_lens_flare(int16_t *planes[3], const LensFlareDesc *flare, float x1, float y1, float x2,
                     float y2, float inverse_gamma, float saturation, float hw, float hh,
                     float rotate, const float hot_color[3], const float other_color[3],
                     const float rays_color[3], int clamp, int core_rays);

// Element routines for the band of rows [row0, row1) (exposed for tests).
// A ray set polls for a user abort as it goes and, once one is requested,
// leaves the planes part-drawn; the render is then abandoned.
void add_blob_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, int row0, int row1);
void add_spot_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, int row0, int row1);
void add_hex_spot_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                            const float color[3], float inverse_gamma, float saturation,
                            float hw, float hh, int row0, int row1);
void add_rays_to_images(const LensFlareRays *rays, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, float rotate, int core_rays, int row0, int row1);
// One anti-aliased segment whose colour runs from colour0 to colour1.
void add_color_line(int16_t *planes[3], float x0, float y0, float x1, float y1,
                    const float colour0[3], const float colour1[3], float half_thickness,
                    int row0, int row1);

// The ray sets' generator: state = (state * 4096 + 150889) mod 714025 in
// unsigned 32-bit arithmetic; the draw is state / 714025.
float lens_flare_rand(uint32_t *state);

// Mean position of the pixels holding the plane's maximum, after an in-place
// blur of radius blur (fix) when blur > 0. A plane with no sample above
// -10000 gives the frame centre.
void find_image_hot_spot(int16_t *plane, int blur, float *x, float *y);
