// Water-drop ripples: the blobs of a "centers" image become drop centres
// (centroid and mass), and every pixel's coordinates are displaced by a
// radial sine from every centre, windowed to a soft ring around it. The
// result is a two-element image of coordinates that a warp then reads.
//
// Principles shared by these functions:
// - Coordinates are normalised frame coordinates: x from -1 at the left to +1
//   at the right edge of the scaled uncropped frame, y in the same units.
// - The centroid array and the ripple constants are process-wide; the image
//   function sets them on the evaluating thread and the per-line function
//   only reads them on the workers. Not re-entrant.
// - Blob pixels are samples above 0 joined by 4-connectivity; the blob
//   search zeroes every blob it takes.
#pragma once

#include <cstdint>

struct node;

// One drop centre: its position (normalised frame coordinates) and weight.
struct drops_centroid {
  float x, y, weight;
};

extern drops_centroid *drops_centroids;  // the array (null when empty)
extern int32_t drops_n_centroids;        // entries in use
extern int32_t drops_centroid_capacity;  // entries allocated
extern int32_t drops_max_centroids;      // the blob search's limit (1000; the kernel sets it)

typedef void (*centroid_fun)(float x, float y, float weight);

// Scans the temp_width x temp_height plane row by row; for every blob met
// calls f with its weighted centre (pixel position) and 1000 x mass /
// frame_width^2 (mass: sum of sample / 4096), counting drops_n_centroids up
// from 0. Stops once the count reaches drops_max_centroids (one blob at
// least) or a user abort is polled.
void process_bw_centroids(int16_t *plane, centroid_fun f);
// Takes the blob holding (x, y): zeroes its pixels and adds its mass,
// mass x column and mass x row to the three accumulators. Pending runs are
// kept on the heap, so a blob of any shape is taken without deep recursion.
// A start pixel not above 0 is reported ("add_to_bw_centroid: warning,
// start point was 0", level 8); a row outside the plane adds nothing.
void add_to_bw_centroid(int x, int y, int16_t *plane, int direction, float *mass, float *mass_x,
                        float *mass_y);
// Stores a centre given in temp-image pixels at drops_n_centroids,
// converted to normalised frame coordinates (the caller advances the count).
void append_centroid_to_array(float x, float y, float weight);
void clear_centroid_array();
// Sets the ripple constants from the kernel's constant arguments (fix):
// amplitude, (frequency, y factor), phase (turns), rotation (turns), ring
// radii (inner, outer) and softnesses (inner, outer).
void set_drops_constants(const int32_t *amplitude, const int32_t *frequency, const int32_t *phase,
                         const int32_t *rotate, const int32_t *rads, const int32_t *soft);
// Per-line function of two-element drops nodes.
void drops_process_pixel_2(node *n);
