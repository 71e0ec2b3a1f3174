// Paint cells: a painting of overlapping brush cells laid on a jittered grid,
// each a shaded ellipse of its centre's colour (round, or stretched along or
// across the image gradient), nearer pixels winning and neighbouring cells
// blending along soft seams. The image operation behind paint.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/user_abort.h"
#include "routines/noise.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

constexpr int32_t JITTER_FRACTION = 1228;  // 0.3 of a cell
constexpr int32_t MAX_STRETCH = 12288;     // 3.0
// The largest 16-bit value; depth_of stops one below it, so any painted depth beats it.
constexpr int16_t UNPAINTED = 32767;
constexpr int BLEND_BAND = 7;  // depth units either side of an equal depth

// --- One run, written by set_paint_image before the fork ---------------------------

struct paint_run {
  int16_t *planes[4];
  int elnum;
  const int16_t *gradient;
  int16_t *depth;
  int W, H;
  // Positions and sizes in 1/4096 pixel: the first cell's unjittered centre, the cell size and the
  // largest jitter. They are 64-bit because their products can exceed 32 bits.
  int64_t x0, y0, cw, ch, jx, jy;
  // hx and hy count the cells on each side of the middle one; R is the reach of a round cell in
  // whole pixels.
  int32_t hx, hy, R;
  fix follow_grad;
  int32_t seed;
  bool tall;  // pixel-aspect flag: horizontal distances count half
};
paint_run run;

// --- fill_image's worker ---------------------------------------------------------

int16_t *fill_plane = nullptr;
int fill_value = 0;
int fill_count = 0;

int forked_fill_image() {
  int start = 0, count = 0;
  get_processor_chunk(fill_count, &start, &count);
  if (count <= 0) return 0;
  if (fill_value == 0) {
    std::memset(fill_plane + start, 0, static_cast<size_t>(count) * sizeof(int16_t));
  } else {
    for (int i = start; i < start + count; i++) fill_plane[i] = static_cast<int16_t>(fill_value);
  }
  return 0;
}

// The centre pixel of cell (c, r).
inline void cell_centre(int32_t c, int32_t r, int64_t *X, int64_t *Y) {
  // The centre depends only on the cell's indices and the run, so each worker, and the marking
  // loop in set_paint_image, arrives at the same pixel without sharing a list.
  const uint32_t h = scramble_bits((static_cast<uint32_t>(c) << 3) ^
                                   static_cast<uint32_t>(run.seed) ^
                                   (static_cast<uint32_t>(r) << 16));
  const int64_t bx = run.x0 + (c + run.hx) * run.cw;
  const int64_t by = run.y0 + (r + run.hy) * run.ch;
  *X = (bx + ((static_cast<int64_t>(static_cast<int32_t>(h & 0x1fff) - 4096) * run.jx) >> 12)) >> 12;
  *Y = (by + ((static_cast<int64_t>(static_cast<int32_t>((h >> 16) & 0x1fff) - 4096) * run.jy) >>
              12)) >> 12;
}

// The depth of a pixel at quadratic form q: fix_sqrt(q) >> 9, below the
// unpainted mark. Forms beyond 32 bits (very large cells) take the same
// root in double precision.
inline int32_t depth_of(int64_t q) {
  // The depth comes to eight units per pixel of distance in a round cell: 3 across and 4 down
  // gives q = 25 * 4096, a root of 20480 and a depth of 40. The blend band is thus just under one
  // pixel wide on each side.
  int64_t root;
  if (q <= 0) root = 0;
  else if (q <= INT32_MAX) root = fix_sqrt(static_cast<fix>(q));
  else root = static_cast<int64_t>(std::sqrt(static_cast<double>(q) * 4096.0) + 0.5);
  return static_cast<int32_t>(std::min<int64_t>(root >> 9, UNPAINTED - 1));
}

// Paints one pixel of a cell of colour `colour` at depth d.
inline void maybe_paint_cell_pixel(int32_t d, int index, const int16_t *colour) {
  // The old depth is kept in f because the next line may overwrite it, and the choice between
  // blending and replacing needs the value from before.
  const int32_t f = run.depth[index];
  if (d < f) run.depth[index] = static_cast<int16_t>(d);
  // A depth of 0 marks a cell centre. Neither branch touches it, since d is never negative, so its
  // colour remains available to the other workers.
  if (f > 0 && f - d >= -BLEND_BAND && f - d <= BLEND_BAND) {
    // The weight of the new colour in sixteenths, from 1 to 15, with 8 at equal depth. The shifts
    // below add it up bit by bit: old 1000, new 2600 and f - d = 4 give q = 12 and 1000 + 800 +
    // 400 = 2200.
    const int32_t q = f - d + 8;
    for (int e = 0; e < run.elnum; e++) {
      const int32_t old = run.planes[e][index];
      const int32_t delta = colour[e] - old;
      int32_t v = old;
      if (q & 8) v += delta >> 1;
      if (q & 4) v += delta >> 2;
      if (q & 2) v += delta >> 3;
      if (q & 1) v += delta >> 4;
      run.planes[e][index] = static_cast<int16_t>(v);
    }
  } else if (d < f) {
    for (int e = 0; e < run.elnum; e++) run.planes[e][index] = colour[e];
  }
}

// Paints the cell centred at (X, Y) into rows [s, e).
void paint_cell(int X, int Y, int i, int32_t R, fix f, fix gx, fix gy, int s, int e) {
  int16_t colour[4] = {0, 0, 0, 0};
  // The centre may lie in another worker's band. Reading it is possible only because its depth was
  // set to 0 before the fork, which keeps its colour from being painted over.
  for (int k = 0; k < run.elnum; k++) colour[k] = run.planes[k][i];
  int64_t Qxx = 4096, Qyy = 4096, Qxy = 0;
  int32_t reach = R;
  if (f != 0) {
    // (a, b) is the direction in which the cell is lengthened: across the gradient for positive f,
    // along it for negative f.
    int64_t a = f > 0 ? gy : gx, b = f > 0 ? -gx : gy;
    const int64_t af = f < 0 ? -static_cast<int64_t>(f) : f;
    const int64_t sa = (a * a) >> 12, sb = (b * b) >> 12;
    if (sa + sb > 0) {
      const int64_t m = fix_sqrt(static_cast<fix>(std::min<int64_t>(sa + sb, INT32_MAX)));
      if (m > 0) {
        // The stretch grows with gradient strength from 1.0 up to the cap.
        const int64_t E = std::min<int64_t>(((af * m) >> 12) + 4096, MAX_STRETCH);
        // The reach grows by half of the extra stretch, so the cap of 3.0 gives 2R.
        // forked_paint_cells relies on that bound when it skips cells, so the two must change
        // together.
        reach = static_cast<int32_t>((static_cast<int64_t>(R) * (((E - 4096) >> 1) + 4096)) >> 12);
        // G is 1/E - E. The matrix Ma, Mb, Mc scales distance by 1/E along (a, b) and by E across
        // it, which keeps the ellipse's area. With E = 8192 and a horizontal direction, G is
        // -6144, Ma is 2048 and Mb is 8192.
        const int64_t G = (int64_t{1} << 24) / E - E;
        const int64_t Ma = E + ((((sa << 12) / (sa + sb)) * G) >> 12);
        const int64_t Mb = E + ((((sb << 12) / (sa + sb)) * G) >> 12);
        const int64_t Mc = (G * ((((a << 12) / m) * ((b << 12) / m)) >> 12)) >> 12;
        // The quadratic form is the square of that symmetric matrix, so its root is the length of
        // the transformed offset. In the example Qxx is 1024, and a pixel 4 to the side has depth
        // 16 instead of 32.
        Qxx = ((Mc * Mc) >> 12) + ((Ma * Ma) >> 12);
        Qyy = ((Mc * Mc) >> 12) + ((Mb * Mb) >> 12);
        Qxy = 2 * ((Mc * (Ma + Mb)) >> 12);
      }
    }
  }
  int32_t row_reach = reach;
  if (run.tall) {
    Qxx >>= 2;
    Qxy >>= 1;
    row_reach = (reach + 1) >> 1;
  }
  const int W = run.W;
  for (int64_t k = 0; k < row_reach; k++) {
    const int64_t yk[2] = {Y + k, Y - k};
    for (int side = 0; side < 2; side++) {
      const int64_t row = yk[side];
      // Writes stay inside the worker's own rows, so no two workers touch the same depth or colour
      // sample.
      if (row < s || row >= e) continue;
      const int base = static_cast<int>(row) * W;
      for (int64_t j = 0; j < reach; j++) {
        // Opposite offsets have the same depth, so two roots serve the four mirrored pixels; only
        // the sign of the cross term differs.
        const int64_t common = Qxx * j * j + Qyy * k * k;
        const int32_t dp = depth_of(common + Qxy * j * k);
        const int32_t dm = depth_of(common - Qxy * j * k);
        // Row Y + k: X + j at d+, X - j at d-; row Y - k the other way round.
        const int32_t right = side == 0 ? dp : dm, left = side == 0 ? dm : dp;
        if (X + j < W) maybe_paint_cell_pixel(right, base + X + static_cast<int>(j), colour);
        if (j != 0 && X - j >= 0) maybe_paint_cell_pixel(left, base + X - static_cast<int>(j), colour);
      }
    }
  }
}

int forked_paint_cells() {
  int s = 0, count = 0;
  get_processor_chunk(run.H, &s, &count);
  if (count <= 0) return 0;
  const int e = s + count;
  const int W = run.W, H = run.H;
  const int32_t max_reach = run.follow_grad != 0 ? 2 * run.R : run.R;
  // Each worker walks the whole grid in the same order and paints only its rows. Blending depends
  // on the order of cells, so a different order per worker would show at band edges.
  for (int32_t r = -run.hy; r <= run.hy; r++) {
    if ((r & 15) == 0 && check_pointer_abort()) return 0;
    for (int32_t c = -run.hx; c <= run.hx; c++) {
      int64_t X, Y;
      cell_centre(c, r, &X, &Y);
      if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
      // Skips a cell whose farthest possible rows, max_reach - 1 from its centre, miss the band.
      if (Y - max_reach + 1 >= e || Y + max_reach - 1 < s) continue;
      const int i = static_cast<int>(X + W * Y);
      fix gx = 0, gy = 0;
      if (run.follow_grad != 0) {
        const int16_t *G = run.gradient;
        // Along an axis of one pixel there is no gradient.
        int64_t dx = 0, dy = 0;
        if (W > 1) {
          // One-sided differences at the border are doubled to match the two-pixel span of the
          // central difference.
          if (X == 0) dx = 2 * (G[i + 1] - G[i]);
          else if (X == W - 1) dx = 2 * (G[i] - G[i - 1]);
          else dx = G[i + 1] - G[i - 1];
        }
        if (H > 1) {
          if (Y == 0) dy = 2 * (G[i + W] - G[i]);
          else if (Y == H - 1) dy = 2 * (G[i] - G[i - W]);
          else dy = G[i + W] - G[i - W];
        }
        // Both axes are multiplied by the width, so the slope is measured per picture width rather
        // than per pixel: W = 800 and dx = 20 give 2000. The 64-bit clamp comes first so that the
        // narrowing cast cannot overflow.
        gx = fix_clamp_to_short(static_cast<fix>(std::clamp<int64_t>((W * dx) >> 3, -40000, 40000)));
        gy = fix_clamp_to_short(static_cast<fix>(std::clamp<int64_t>((W * dy) >> 3, -40000, 40000)));
      }
      paint_cell(static_cast<int>(X), static_cast<int>(Y), i, run.R, run.follow_grad, gx, gy, s, e);
    }
  }
  return 0;
}

}  // namespace

void fill_image(int16_t *plane, int value, int w, int h) {
  fill_plane = plane;
  fill_value = value;
  fill_count = w * h;
  fork_processes(forked_fill_image);
}

void set_paint_image(int16_t **planes, int elnum, const int16_t *gradient, int16_t *depth,
                     fix fx, fix fy, fix follow_grad, int32_t seed) {
  if (elnum < 1 || elnum > 4) {
    Q_error(8, "paint_image_number is %d should be 1 to 4.\n", elnum);
    return;
  }
  const int W = temp_width, H = temp_height;
  if (W <= 0 || H <= 0) return;
  run = paint_run{};
  for (int e = 0; e < elnum; e++) run.planes[e] = planes[e];
  run.elnum = elnum;
  run.gradient = gradient;
  run.depth = depth;
  run.W = W;
  run.H = H;
  run.follow_grad = follow_grad;
  run.seed = seed;
  run.tall = anamorphic_p != 0;
  // Must come before the centres are marked, as it would erase their zeros.
  fill_image(depth, UNPAINTED, W, H);

  const float F = static_cast<float>(frame_width > 0 ? frame_width : W);
  const auto mag = [](fix v) { return v < 0 ? -static_cast<float>(v) : static_cast<float>(v); };
  // Frequencies count cells per frame width, so a wider working image gets more cells of the same
  // size: 10.0 becomes 20.0 when W is twice the frame width. The sign is dropped.
  int64_t nx = float_to_fix_round(mag(fx) * static_cast<float>(W) * (1.0f / 4096.0f) / F);
  int64_t ny = float_to_fix_round(mag(fy) * static_cast<float>(W) * (1.0f / 4096.0f) / F);
  // The upper limit, half the width in cells, keeps cells at least about two pixels wide; the
  // lower one keeps the divisor above zero.
  const int64_t lo = (int64_t{1} << 24) / (2048 * static_cast<int64_t>(W));
  const int64_t hi = 2048 * static_cast<int64_t>(W);
  nx = std::clamp(nx, std::max<int64_t>(lo, 1), hi);
  ny = std::clamp(ny, std::max<int64_t>(lo, 1), hi);
  const int64_t full = 4096 * static_cast<int64_t>(W);
  run.cw = std::min<int64_t>(fix_divide_big_safe(static_cast<fix>(full), static_cast<fix>(nx)), full);
  run.ch = std::min<int64_t>(fix_divide_big_safe(static_cast<fix>(full), static_cast<fix>(ny)), full);
  run.cw = std::max<int64_t>(run.cw, 1);
  run.ch = std::max<int64_t>(run.ch, 1);
  run.jx = (run.cw * JITTER_FRACTION) >> 12;
  run.jy = (run.ch * JITTER_FRACTION) >> 12;
  // One pixel more than the larger cell side, as the loops stop before R: cells of 409600 (100
  // pixels) give 101, so offsets run to 100.
  run.R = static_cast<int32_t>((std::max(run.cw, run.ch) + 4096) >> 12);
  // Half the cell count, rounded: 10.0 cells give 5, so columns -5 to 5. Rows also take the aspect
  // ratio into account.
  run.hx = static_cast<int32_t>(((nx >> 1) + 2048) >> 12);
  const int64_t a = float_to_fix_round(static_cast<float>(H) / static_cast<float>(W));
  run.hy = static_cast<int32_t>(((((ny >> 1) * a) >> 12) + 2048) >> 12);
  // Places cell (0, 0), before jitter, at the middle of the image.
  run.x0 = 2048 * static_cast<int64_t>(W) - run.hx * run.cw;
  run.y0 = 2048 * static_cast<int64_t>(H) - run.hy * run.ch;

  // The centres keep their colour while other workers paint around them.
  for (int32_t r = -run.hy; r <= run.hy; r++)
    for (int32_t c = -run.hx; c <= run.hx; c++) {
      int64_t X, Y;
      cell_centre(c, r, &X, &Y);
      // Only centres inside the image are marked, the same ones the workers paint. This has to be
      // complete before the fork.
      if (X >= 0 && X < W && Y >= 0 && Y < H) depth[X + W * Y] = 0;
    }
  fork_processes(forked_paint_cells);
}
