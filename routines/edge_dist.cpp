// Distance to the nearest seed: a two-pass vector distance transform. Every
// pixel carries the vector from the nearest seed found so far; a downward
// pass (each row left to right, then right to left) and an upward pass do
// the same, comparing squared lengths of the candidates from the left, the
// right and the row before. The vectors are int32 and their squares int64,
// so frames of any width fit. Sequential: each row depends on the previous.
#include <cmath>
#include <cstdint>

#include "evaluator/render_context.h"
#include "filters/filters_internal.h"
#include "routines/glow_images.h"
#include "runtime/memory.h"

namespace {

// A block from malloc_check_fun, freed at the end of the scope (also when an
// abort unwinds).
template <class T>
struct checked_array {
  explicit checked_array(int64_t count)
      : p(static_cast<T *>(malloc_check_fun(static_cast<int>(count * sizeof(T)), 0, 0))) {}
  ~checked_array() { free_check_fun(p, 0, 0); }
  checked_array(const checked_array &) = delete;
  checked_array &operator=(const checked_array &) = delete;
  T &operator[](int64_t i) { return p[i]; }
  T *p;
};

}  // namespace

void set_edge_dist_image(int16_t *mask, int16_t *work, fix scale, int frame_is_seed,
                         int inside_when_positive) {
  const int W = temp_width, H = temp_height;
  if (mask == nullptr || W <= 0 || H <= 0) return;
  const int64_t N = static_cast<int64_t>(W) * H;
  checked_array<int32_t> vx(N), vy(N);
  checked_array<int64_t> X2(W), Y2(W);
  const int64_t s = anamorphic_p ? 2 : 1;
  const int64_t K = frame_is_seed ? 0 : 4 * static_cast<int64_t>(W);
  const int ip = inside_when_positive ? 1 : 0;
  auto inside = [&](int64_t i) { return (mask[i] > 0 ? 1 : 0) == ip; };
  const int64_t border = (K + 1) * (K + 1);

  // The right-to-left scan of row y (steps 3, 5 and the upward pass).
  auto scan_right_to_left = [&](int y, bool x_only) {
    const int64_t row = static_cast<int64_t>(y) * W;
    const int last = W - 1;
    if (border < X2[last] + (x_only ? 0 : Y2[last])) {
      vx[row + last] = static_cast<int32_t>(-(K + 1));
      X2[last] = border;
      if (!x_only) {
        vy[row + last] = 0;
        Y2[last] = 0;
      }
    }
    for (int i = last - 1; i >= 0; i--) {
      const int64_t cur = X2[i + 1], cvx = vx[row + i + 1];
      const int64_t cand = cur - 2 * cvx + 1;
      if (x_only) {
        if (cand < X2[i]) {
          vx[row + i] = static_cast<int32_t>(cvx - 1);
          X2[i] = cand;
        }
      } else if (cand + Y2[i + 1] < X2[i] + Y2[i]) {
        vx[row + i] = static_cast<int32_t>(cvx - 1);
        vy[row + i] = vy[row + i + 1];
        X2[i] = cand;
        Y2[i] = Y2[i + 1];
      }
    }
  };

  // First row.
  {
    int64_t c = K, c2 = K * K;
    for (int i = 0; i < W; i++) {
      if (frame_is_seed) {
        const bool in = inside(i);
        vx[i] = 0;
        vy[i] = in ? static_cast<int32_t>(s) : 0;
        X2[i] = 0;
        Y2[i] = in ? s * s : 0;
      } else if (inside(i)) {
        c2 += 2 * c + 1;
        c += 1;
        vx[i] = static_cast<int32_t>(c);
        vy[i] = 0;
        X2[i] = c2;
        Y2[i] = 0;
      } else {
        c = c2 = 0;
        vx[i] = vy[i] = 0;
        X2[i] = Y2[i] = 0;
      }
    }
    scan_right_to_left(0, true);
  }

  // Downward pass.
  for (int y = 1; y < H; y++) {
    const int64_t row = static_cast<int64_t>(y) * W, up = row - W;
    int64_t c = K, c2 = K * K, cy2 = 0, cvy = 0;
    for (int i = 0; i < W; i++) {
      if (inside(row + i)) {
        const int64_t vyu = vy[up + i];
        const int64_t uy2 = Y2[i] + 2 * s * vyu + s * s;
        const int64_t U = X2[i] + uy2;
        c2 += 2 * c + 1;
        const int64_t L = c2 + cy2;
        if (U < L) {
          c = vx[up + i];
          cvy = vyu + s;
          cy2 = uy2;
          c2 = X2[i];
        } else {
          c += 1;
        }
      } else {
        c = c2 = cy2 = cvy = 0;
      }
      vx[row + i] = static_cast<int32_t>(c);
      vy[row + i] = static_cast<int32_t>(cvy);
      X2[i] = c2;
      Y2[i] = cy2;
    }
    scan_right_to_left(y, false);
  }

  // The bottom border as seeds.
  if (frame_is_seed) {
    const int64_t row = static_cast<int64_t>(H - 1) * W;
    for (int i = 0; i < W; i++) {
      if (vx[row + i] != 0 || vy[row + i] != 0) {
        vx[row + i] = 0;
        vy[row + i] = static_cast<int32_t>(-s);
        X2[i] = 0;
        Y2[i] = s * s;
      }
    }
  }

  // Upward pass.
  for (int y = H - 2; y >= 0; y--) {
    const int64_t row = static_cast<int64_t>(y) * W, down = row + W;
    int64_t c = K, c2 = K * K, cy2 = 0, cvy = 0;
    for (int i = 0; i < W; i++) {
      const int64_t vyd = vy[down + i];
      const int64_t dy2 = Y2[i] - 2 * s * vyd + s * s;
      const int64_t D = X2[i] + dy2;
      const int64_t ovx = vx[row + i], ovy = vy[row + i];
      const int64_t E = ovx * ovx + ovy * ovy;
      c2 += 2 * c + 1;
      const int64_t L = c2 + cy2;
      if (E <= D && E <= L) {
        c = ovx;
        c2 = ovx * ovx;
        cy2 = ovy * ovy;
        cvy = ovy;
      } else if (D < L) {
        c = vx[down + i];
        c2 = X2[i];
        cy2 = dy2;
        cvy = vyd - s;
      } else {
        c += 1;
      }
      vx[row + i] = static_cast<int32_t>(c);
      vy[row + i] = static_cast<int32_t>(cvy);
      X2[i] = c2;
      Y2[i] = cy2;
    }
    scan_right_to_left(y, false);
  }

  // Lengths, in units of half the frame width divided by scale.
  const float divisor = static_cast<float>(W >> 1) * static_cast<float>(scale);
  const float factor = divisor != 0.0f ? 4096.0f / divisor : 0.0f;
  for (int64_t i = 0; i < N; i++) {
    const double sq = static_cast<double>(vx[i]) * vx[i] + static_cast<double>(vy[i]) * vy[i];
    const float d = std::sqrt(static_cast<float>(sq));
    const float v = d * factor * 4096.0f;
    int16_t out;
    if (!(v > 0.0f))
      out = 0;
    else if (v >= 32767.0f)
      out = 32767;
    else
      out = static_cast<int16_t>(static_cast<int32_t>(v));
    mask[i] = out;
    if (work != nullptr) work[i] = vzf_saturate16(vy[i]);
  }
}
