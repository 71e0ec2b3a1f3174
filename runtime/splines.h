// Interpolating cubic splines through sample points, as used for the
// response curves of film looks: spline computes the second derivatives once,
// splint evaluates the curve at any x, remembering the interval it found so
// that a sweep along increasing x costs one comparison per point.
//
// Shared rules: xa holds strictly increasing abscissae, ya the values and y2a
// the second derivatives, all float and 0-based at these interfaces. An end
// slope above 9.9e29 asks for a natural end (second derivative 0). An x
// outside the samples is extrapolated by the cubic of the first or last
// interval. Apart from the caller-owned state record everything is pure and
// re-entrant.
#pragma once

#include <cstdint>

// The interval found by the last evaluation, as 1-based sample indices
// (sample k is array entry k - 1). Both 0 means none: the next call searches.
struct spline_state {
  int32_t klo;  // lower sample of the interval, 1..n-1 once found
  int32_t khi;  // upper sample, klo + 1 once found
};

// Fills y2a[0..n-1]; n < 2 returns without writing. yp1 and ypn are the
// slopes at the first and last sample. Uses n + 3 floats of scratch from
// the checked allocator.
void spline(const float *xa, const float *ya, int n, float yp1, float ypn, float *y2a);
// Evaluates the spline at x into *y; with n < 2, *y = x.
void splint(const float *xa, const float *ya, const float *y2a, int n, float x, float *y,
            spline_state *state);
// The same on 1-based arrays: xa1[1] .. xa1[n] are the samples (xa1[0] is
// never read). Equal abscissae around x are reported at level 8 and the
// result is then not meaningful.
void _splint(const float *xa1, const float *ya1, const float *y2a1, int n, float x, float *y,
             spline_state *state);
// Forgets the remembered interval.
void spline_init_state(spline_state *state);
