// Noise routines of the effects: the two-dimensional noise bodies that the
// noise kernels call per pixel with a node's noise cache, the
// one-dimensional fractal noise and random waves of film damage and
// sawtooth_plus_noise, the fractal-noise images of noise and noise2, and
// the paint cells of paint.
//
// Principles shared by these functions:
// - Values are fix (4096 = 1.0) unless a signature says float; lattice cells
//   are 4096 units wide.
// - Every random value is a hash of seeds and positions (scramble_bits,
//   scramble_bits2), so a picture is the same on any number of workers, in
//   any tiling and for any region of interest.
// - The image routines run their passes over disjoint bands on the workers
//   (fork_processes) and take their parameters from file-scope values set
//   just before each fork.
#pragma once

#include <cstdint>

#include "kernels/kernels2_internal.h"
#include "runtime/types.h"

// --- Noise bodies (noise_bodies.cpp, noise_dist_weights.cpp) ----------------

// The function category of the noise functions whose nodes own a cache.
constexpr int16_t NOISE_CATEGORY = 0x1000;
// The mark of an empty lattice entry (ix and iy) and of the unset last query.
constexpr int32_t NOISE_CACHE_EMPTY = -32000;

// The radial falloff: W[i] for the normalised radius sqrt(i / 4608), 1 - 2x^2
// below 0.5 and 2(1 - x)^2 from there, as fix. W[0] = 4096, W[1152] = 2048,
// W[4536] = 1, W[4537] = 0.
constexpr int DIST_WEIGHT_TABLE_SIZE = 4608;
extern fix dist_weight_table[DIST_WEIGHT_TABLE_SIZE];
// Twice the index of the first zero weight (9074 once filled, 9215 before):
// a squared distance s (fix) is weighed only when s < Z, as W[s >> 1].
extern int32_t dist_weight_cutoff;
// Fills the table and the cut-off, once per process: only the first call
// writes, and a call made while another thread fills returns when the fill is
// done. Start-up calls it before any noise is evaluated, and making a noise
// cache calls it as well, on any thread.
void fill_dist_weight_table();

// The jitters of lattice point (x, y) under key seed, each in [-4096, 4095]:
// j1; j1 and j2; or j1, j2 and j3 into out. Each returns the last one written.
int32_t fix_scramble_bits_v1(int32_t x, int32_t y, int32_t seed, int32_t out[1]);
int32_t fix_scramble_bits_v2(int32_t x, int32_t y, int32_t seed, int32_t out[2]);
int32_t fix_scramble_bits_v3(int32_t x, int32_t y, int32_t seed, int32_t out[3]);

// The spot jitters j1 >> 1 and j2 >> 1 of (ix, iy) through one cache entry
// (copied on a match, hashed and stored on a miss).
void get_cached_spots_sample(int32_t *entry, int32_t ix, int32_t iy, int32_t seed,
                             int32_t out[2]);

// Goes through the array in order: a node whose misc_ptr is set is reported
// ("make_nodes_array_caches: warning misc_ptr was set.", level 8) and loses
// the pointer without a free; then every function node of the noise
// category that is not constant gets a fresh cache.
void make_nodes_array_noise_caches(node **nodes, int count);
// free_node_noise_cache for every node of the array.
void free_nodes_array_noise_caches(node **nodes, int count);

// --- Fractal noise and random waves (fractal_noise.cpp, sawtooth_noise.cpp) --
// Exported from the plug-in as plain symbols.

extern "C" {
// Fractal value noise in [-1, 1] with linear (fnoise1) or quadratic B-spline
// (qfnoise1) interpolation. Fewer than one octave gives 0.
float fnoise1(int32_t seed, float x, int32_t octaves);
float qfnoise1(int32_t seed, float x, int32_t octaves);
// Hash of the random period that holds the seed's phase offset plus t.
uint32_t random_square_wave_seed(int32_t seed, float t);
// A value in [lo, hi), constant over one random period.
float random_square_wave(int32_t seed, float t, float lo, float hi);
// Two such values of the same period.
void random_square_wave2(int32_t seed, float t, float lo, float hi, float *value1,
                         float *value2);
// The start within its cycle of the period that holds the phase offset plus t.
float random_square_wave_start_time(int32_t seed, float t);
// A value in [0, 1) held over steps of 4 units (positive noise) or 2.
float random_square_wave_b(int32_t seed, float t);
// A random level plus a random slope times the time since the period began.
float random_sawtooth_wave(int32_t seed, float t, float lo, float hi, float slope_lo,
                           float slope_hi, float threshold);
}

// The index (0 .. 1023) of the random period that holds position and its
// cycle number. NaN reads as 0; positions are held to about +-2^31.
void get_random_wave_period(float position, int32_t *index, int32_t *cycle);
// Builds the random period table once (std::call_once); start-up may call it.
void build_random_wave_periods();

// One record of the random period table.
struct random_wave_period {
  float length;   // length in position units; the 1024 lengths add up to about 1024
  float start;    // start within the cycle: the sum of the lengths before it
  uint32_t hash;  // the period's own hash
};
// The table (valid once build_random_wave_periods has run).
extern random_wave_period random_wave_periods[1024];

// --- Fractal-noise images (fnoise_images.cpp) ------------------------------

// Fills the n planes (temp-image size) with fractal value noise anchored to
// the frame: frequencies fx, fy, octaves, shifts, seed (raw fix), then
// offset + noise for an amplitude of 1.0, else amplitude/2 x noise.
void set_fnoise_images(int16_t **planes, int n, float fx, float fy, float octaves,
                       float shift_x, float shift_y, int32_t seed, float amplitude,
                       float offset);
// One B-spline subdivision step of n values (2n - 3 results into s; s[0]
// only for n <= 2).
void stretch_and_smooth_line(const int16_t *d, int n, int16_t *s);
// count values from s between fix positions start and end, linear with the
// fraction truncated to quarters.
void resample_line_quarters(const int16_t *s, int32_t start, int32_t end, int count,
                            int16_t *out);

// --- Paint cells (paint_cells.cpp) ---------------------------------------------

// Paints jittered, depth-blended brush cells into planes[0 .. elnum - 1]
// (temp-image size). gradient: luminance read when follow_grad is not 0;
// depth: scratch. fx, fy: scaled frequencies (fix); seed: raw.
void set_paint_image(int16_t **planes, int elnum, const int16_t *gradient, int16_t *depth,
                     fix fx, fix fy, fix follow_grad, int32_t seed);
// Sets the w x h samples of a plane to value on the workers.
void fill_image(int16_t *plane, int value, int w, int h);
