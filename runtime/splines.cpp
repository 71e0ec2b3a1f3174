// Cubic spline second derivatives and evaluation. The arithmetic follows the
// float-array formulation with double constants: the constants 1, 2, 3 and 6
// and the final 1/6 are applied in double and each result stored as float.
#include "runtime/splines.h"

#include <cstdint>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

void spline(const float *xa, const float *ya, int n, float yp1, float ypn, float *y2a) {
  if (n < 2) return;
  // 1-based views: x(k) is sample k. Written as accessors so that no pointer
  // before the start of an array is ever formed.
  auto x = [xa](int k) { return xa[k - 1]; };
  auto y = [ya](int k) { return ya[k - 1]; };
  float *y2 = y2a;  // y2[k - 1] is sample k
  int64_t bytes = ((int64_t)n + 3) * (int64_t)sizeof(float);
  if (bytes > INT32_MAX) {
    Q_error(8, "spline: too many points (%d)\n", n);
    abort_to_top_level_cxx(1);
  }
  float *u = static_cast<float *>(malloc_check_fun((int)bytes, 0, 0));  // u[k], k = 1..n

  if (yp1 > 0.99e30) {
    y2[0] = 0.0f;
    u[1] = 0.0f;
  } else {
    y2[0] = -0.5f;
    u[1] = (3.0 / (x(2) - x(1))) * ((y(2) - y(1)) / (x(2) - x(1)) - yp1);
  }
  for (int i = 2; i <= n - 1; i++) {
    float sig = (x(i) - x(i - 1)) / (x(i + 1) - x(i - 1));
    float p = sig * y2[i - 2] + 2.0;
    y2[i - 1] = (sig - 1.0) / p;
    u[i] = (y(i + 1) - y(i)) / (x(i + 1) - x(i)) - (y(i) - y(i - 1)) / (x(i) - x(i - 1));
    u[i] = (6.0 * u[i] / (x(i + 1) - x(i - 1)) - sig * u[i - 1]) / p;
  }
  float qn, un;
  if (ypn > 0.99e30) {
    qn = 0.0f;
    un = 0.0f;
  } else {
    qn = 0.5f;
    un = (3.0 / (x(n) - x(n - 1))) * (ypn - (y(n) - y(n - 1)) / (x(n) - x(n - 1)));
  }
  y2[n - 1] = (un - qn * u[n - 1]) / (qn * y2[n - 2] + 1.0);
  for (int k = n - 1; k >= 1; k--) y2[k - 1] = y2[k - 1] * y2[k] + u[k];

  free_check_fun(u, 0, 0);
}

// Evaluation with 1-based sample indices over 0-based arrays.
static void splint_core(const float *xa, const float *ya, const float *y2a, int n, float x,
                        float *y, spline_state *st) {
  auto xs = [xa](int k) { return xa[k - 1]; };
  if (st->klo < 1 || st->klo > n || st->khi < 1 || st->khi > n) {
    st->klo = 1;
    st->khi = n;
  }
  if (!(st->khi - st->klo == 1 && xs(st->klo) <= x && x <= xs(st->khi))) {
    st->klo = 1;
    st->khi = n;
    while (st->khi - st->klo > 1) {
      int k = (st->khi + st->klo) >> 1;
      if (!(xs(k) <= x))  // above x, or x is not a number
        st->khi = k;
      else
        st->klo = k;
    }
  }
  int klo = st->klo, khi = st->khi;
  float h = xs(khi) - xs(klo);
  if (h == 0.0f) Q_error(8, "spline: x indices %d and %d are not distinct.", klo, khi);
  float a = (xs(khi) - x) * (1.0 / h);
  float b = (x - xs(klo)) * (1.0 / h);
  *y = a * ya[klo - 1] + b * ya[khi - 1] +
       ((a * a * a - a) * y2a[klo - 1] + (b * b * b - b) * y2a[khi - 1]) * (h * h) *
           0.16666666666666666;
}

void _splint(const float *xa1, const float *ya1, const float *y2a1, int n, float x, float *y,
             spline_state *state) {
  if (n < 2) {  // no interval to search
    *y = x;
    return;
  }
  splint_core(xa1 + 1, ya1 + 1, y2a1 + 1, n, x, y, state);
}

void splint(const float *xa, const float *ya, const float *y2a, int n, float x, float *y,
            spline_state *state) {
  if (n < 2) {
    *y = x;
    return;
  }
  splint_core(xa, ya, y2a, n, x, y, state);
}

void spline_init_state(spline_state *state) {
  state->klo = 0;
  state->khi = 0;
}
