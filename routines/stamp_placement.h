// Film damage by stamps: random stains and dust specks composited over the
// node's image planes. All randomness comes from chained integer hashes, so a
// frame is the same on any number of workers and under any tiling.
#pragma once

#include <cstdint>

#include "runtime/fixmath.h"

// A hash spread evenly over [centre - spread / 2, centre + spread / 2), the
// lower bound held at 0 when clamp_low is set, the result never below 0.
float seed_to_range(uint32_t hash, float centre, float spread, int clamp_low);

// Composites a random number of stamps of the collection name into the
// planes (elnum 3 or 4, over the temp image), on the worker threads.
void random_stamp_images(int16_t **planes, int elnum, const char *name, int32_t seed, const fix *color1,
                         const fix *color2, float vary_color, float vary_brightness, float opacity,
                         float vary_opacity, float density, float vary_density, float scale, float vary_scale);

// The number of stamps random_stamp_images draws for these values (exposed
// for tests): the frame hash's draw of the density, its fraction the chance
// of one more.
uint32_t random_stamp_count(int32_t seed, float frame, float density, float vary_density, uint32_t *first_seed);

// The most stamps one run draws: a density beyond it is held there.
constexpr uint32_t STAMP_MAX_PER_FRAME = 65536;

// Composites the hairs visible at the current frame: max_hairs candidates,
// each shown or hidden for one random period of its square wave (shown when
// its value is above threshold), wobbling in size and place by noise_amp at
// noise_freq. A count below 0 draws nothing, like 0.
void stamp_hairs(int16_t **planes, int elnum, const char *name, int32_t seed, const fix *color, float opacity,
                 int max_hairs, float frequency, float threshold, float scale, float vary_scale, float noise_amp,
                 float noise_freq);

// The number of hair candidates stamp_hairs draws from (exposed for tests):
// 0 for a negative count, held at STAMP_MAX_PER_FRAME.
int stamp_hair_count(int max_hairs);
