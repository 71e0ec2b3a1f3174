// The radial falloff table that the solid noises and the spots share.
#include <cmath>
#include <mutex>

#include "routines/noise.h"

fix dist_weight_table[DIST_WEIGHT_TABLE_SIZE];
int32_t dist_weight_cutoff = 9215;

namespace {

void compute_dist_weight_table() {
  int32_t cutoff = 9215;
  for (int i = 0; i < DIST_WEIGHT_TABLE_SIZE; i++) {
    const float x = sqrtf(static_cast<float>(i) * (1.0f / 4608.0f));
    float w;
    if (x < 0.5f) {
      const float x2 = x * x;
      w = static_cast<float>(1.0 - 2.0 * static_cast<double>(x2));
    } else {
      const float r = 1.0f - x;
      w = r * r + r * r;
    }
    const double scaled = static_cast<double>(w) * 4096.0;
    const fix v = static_cast<fix>(scaled + (scaled < 0.0 ? -0.5 : 0.5));
    dist_weight_table[i] = v;
    if (v == 0 && cutoff == 9215) cutoff = 2 * i;
  }
  dist_weight_cutoff = cutoff;
}

}  // namespace

// Start-up and every noise cache ask for the table, the latter on the worker
// threads while other workers read it: it is written by the first call only,
// and every later call returns once that fill is complete, so the table is
// read-only whenever a noise body reads it.
void fill_dist_weight_table() {
  static std::once_flag filled;
  std::call_once(filled, compute_dist_weight_table);
}
