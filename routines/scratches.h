// Film scratches: thin wandering lines laid out along the film strip, found
// by thresholding one-dimensional fractal noise, so consecutive frames show
// consecutive pieces of the same scratches. Each scratch flickers in opacity,
// varies in brightness and width, breaks into gaps and tapers at its ends.
#pragma once

#include <cstdint>

struct scratch_params {
  int32_t seed;
  float count;   // scratch slots
  float length;  // scale along the strip, in frames, of the placing noise
  float width[4];  // width, width variation, roughness, roughness frequency
  float white;     // base brightness: 0 dark scratches, 1 light ones
  float luma[3];   // brightness variation between and along scratches, its frequency
  float alpha[4];  // opacity, its variation between and along scratches, its frequency
  float gaps;
  float gaps_freq;
  float area[4];  // left and right limit (-1 .. 1 over the frame), weave amount and frequency
  float taper;
  float time_offset;
};

struct scratch_segment {
  float x0, y0;
  float x1, y1;
  float start, end;
  float left_min, left_max;
  float left_freq;
  float right_min, right_max;
  float right_freq;
  int32_t width_seed;
  float luma_lo, luma_hi;
  int32_t luma_seed;
  float alpha_lo, alpha_hi;
  int32_t alpha_seed;
  int32_t slot_seed;
  float gaps, gaps_freq;
  float taper_len;
};

// Draws one set of scratches (dark or light, by params->white) into the
// elnum planes of the temp image in place, on the worker threads. The
// geometry is that of the full frame, so a frame rendered in tiles or bands
// is the same as one rendered whole.
void render_scratches(int16_t **planes, int elnum, const scratch_params *params);

// The scratch stretches of the current frame, sorted by their top (exposed
// for tests). Returns the number of segments; *out gets a block from
// malloc_check_fun (null for none) that the caller frees with free_check_fun.
int find_scratch_segments(const scratch_params *params, scratch_segment **out);

// Strict order of segments by (y0, x0): -1 or 1, never 0 (equal keys -1).
int compare_scratch_segments(const void *a, const void *b);

// Slots drawn at most in one run: a larger count is held there.
constexpr int SCRATCH_MAX_SLOTS = 10000;
