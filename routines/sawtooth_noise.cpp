// The signal of sawtooth_plus_noise: a soft-thresholded mix of a random
// sawtooth wave and fractal noise, at a time and one unit earlier.
#include <cmath>

#include "routines/noise.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"

namespace {

// v moved toward 0 by threshold, 0 inside it (and 0 for v = 0).
inline float soft_threshold(float v, float threshold) {
  if (threshold > std::fabs(v)) return 0.0f;
  if (v == 0.0f || std::isnan(v)) return 0.0f;
  return v - (v > 0.0f ? 1.0f : -1.0f) * threshold;
}

}  // namespace

void random_sawtooth_noise(int32_t seed, float time, float lo, float hi, float slope_lo,
                           float slope_hi, float octaves, float weight_noise, float weight_saw,
                           float threshold, float frequency, float noise_freq, float *value,
                           float *change) {
  const uint32_t h = scramble_bits(static_cast<uint32_t>(seed) + 1021u);
  const float off =
      static_cast<float>(static_cast<double>(h & 0x3fffffff) * 100.0 / 1073741824.0);
  const float E = off + time;
  const float F = E - 1.0f;
  const int32_t oct = std::isnan(octaves) ? 0 : float_to_int_sat(octaves);
  const float A1 = random_sawtooth_wave(seed, frequency * F, lo, hi, slope_lo, slope_hi, 0.15f);
  const float N1 = fnoise1(seed, F * noise_freq, oct);
  const float J = soft_threshold(A1 * weight_saw + N1 * weight_noise, threshold);
  const float A2 = random_sawtooth_wave(seed, E * frequency, lo, hi, slope_lo, slope_hi, 0.15f);
  const float N2 = fnoise1(seed, E * noise_freq, oct);
  const float O = soft_threshold(weight_saw * A2 + weight_noise * N2, threshold);
  *value = O;
  *change = O - J;
}
