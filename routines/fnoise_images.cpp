// The fractal-noise images of noise and noise2: random values on an integer
// lattice at the base frequency, refined coarse to fine by B-spline
// subdivision with a new octave of random values after each doubling, then
// a last doubling and a resampling to the pixels.
//
// The noise is anchored to the whole frame: every lattice index and every
// pixel's lattice position is computed from the pixel's place in the frame,
// and how far each axis is refined is decided from the frame's size, never
// from the rendered crop. A value at a lattice index depends only on the
// index, the octave and the seed, so a region of interest gives exactly the
// pixels of the full frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "evaluator/render_context.h"
#include "evaluator/temp_images.h"
#include "routines/noise.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

// --- Banded passes ------------------------------------------------------------

// The pass the workers run over items [begin, end); set before each fork.
const std::function<void(int, int)> *band_pass = nullptr;
int band_items = 0;

int forked_band_pass() {
  int start = 0, count = 0;
  get_processor_chunk(band_items, &start, &count);
  if (count > 0) (*band_pass)(start, start + count);
  return 0;
}

// Runs pass over n items, forked when big (columns x rows of work) and
// directly on the calling thread otherwise.
void run_banded(int n, bool big, const std::function<void(int, int)> &pass) {
  if (n <= 0) return;
  if (!big) {
    pass(0, n);
    return;
  }
  band_pass = &pass;
  band_items = n;
  fork_processes(forked_band_pass);
  band_pass = nullptr;
}
bool big_rows(int columns, int rows) { return rows > 16 && columns * rows > 512; }
bool big_columns(int columns, int rows) {
  return columns / std::max(1, mp_get_ncpus()) > 64 && rows > 4;
}

// --- Lattice values and lines ------------------------------------------------------

// The lattice value of (X, Y) at octave o for plane variant k, in [-4096, 4095].
inline int32_t lattice_value(int64_t X, int64_t Y, int32_t o, int32_t seed, int k) {
  const uint32_t inner = scramble_bits(static_cast<uint32_t>(o) ^ static_cast<uint32_t>(seed) ^
                                       (static_cast<uint32_t>(Y) << 4));
  const uint32_t h = scramble_bits(static_cast<uint32_t>(X) + inner);
  if (k == 0) return static_cast<int32_t>(h & 0x1fff) - 4096;
  if (k == 1) return static_cast<int32_t>((h >> 16) & 0x1fff) - 4096;
  return static_cast<int32_t>(((h + rand_table[h & 0xff]) >> 8) & 0x1fff) - 4096;
}

// One axis of the frame: the lattice coordinate (fix, at level l) of a
// frame position p in pixels, and the range of lattice indices that cover
// the positions [p0, p1) with one index to spare before and two after.
struct axis_map {
  double base;   // coordinate at p = 0
  double slope;  // coordinate per pixel
  int64_t coord(double p, int l) const {
    const double c = (base + slope * p) * 4096.0 * std::ldexp(1.0, l);
    const double r = c + (c < 0.0 ? -0.5 : 0.5);
    if (!(r > -4.0e18 && r < 4.0e18)) return 0;
    return static_cast<int64_t>(r);
  }
};
struct lattice_range {
  int64_t first = 0;
  int n = 0;
};
lattice_range range_of(const axis_map &m, double p0, double p1, int l) {
  const int64_t c0 = m.coord(p0, l), c1 = m.coord(p1, l);
  lattice_range r;
  r.first = (c0 >> 12) - 1;
  const int64_t last = ((c1 - 1) >> 12) + 2;
  r.n = static_cast<int>(std::max<int64_t>(last - r.first + 1, 1));
  return r;
}

// The plan of one axis: how many doublings happen before the last one, and
// where octaves are added. Decided from the frame alone.
struct axis_state {
  axis_map map;
  double frame_size;        // frame pixels along the axis
  double work_size;         // the frame-wide lattice count a doubling may reach
  double p0, p1;            // the rendered positions, frame pixels
  int level = 0;            // doublings so far
  lattice_range crop;       // indices held for the rendered positions
  bool may_double() const {
    const int64_t c0 = map.coord(0.0, level), c1 = map.coord(frame_size, level);
    if (!(c1 > c0)) return false;
    const lattice_range f = range_of(map, 0.0, frame_size, level);
    return work_size >= 2.0 * f.n - 3.0;
  }
};

}  // namespace

void stretch_and_smooth_line(const int16_t *d, int n, int16_t *s) {
  if (n <= 2) {
    s[0] = static_cast<int16_t>(n == 2 ? (d[0] + d[1]) >> 1 : d[0]);
    return;
  }
  for (int j = 0; j <= n - 2; j++) s[2 * j] = static_cast<int16_t>((d[j] + d[j + 1]) >> 1);
  for (int j = 0; j <= n - 3; j++)
    s[2 * j + 1] = static_cast<int16_t>((s[2 * j] + 2 * d[j + 1] + s[2 * j + 2] + 1) >> 2);
}

void resample_line_quarters(const int16_t *s, int32_t start, int32_t end, int count,
                            int16_t *out) {
  if (count <= 0) return;
  const int64_t step = (static_cast<int64_t>(end - start) << 4) / count;
  for (int j = 0; j < count; j++) {
    const int64_t p = static_cast<int64_t>(start) * 16 + j * step;
    const int64_t i = p >> 16;
    const int32_t a = s[i];
    const int32_t delta = (p & 0xc000) ? s[i + 1] - a : 0;
    out[j] = static_cast<int16_t>(a + ((p & 0x8000) ? delta >> 1 : 0) +
                                  ((p & 0x4000) ? delta >> 2 : 0));
  }
}

namespace {

// value at lattice position c (fix, final level) from the doubled line s
// whose first value lies at index s_first.
inline int16_t sample_quarters(const int16_t *s, int s_count, int64_t s_first, int64_t c) {
  const int64_t rel = c - (s_first << 12);
  int64_t i = rel >> 12;
  if (i < 0) i = 0;
  if (i > s_count - 1) i = s_count - 1;
  const int32_t a = s[i];
  const int32_t b = i + 1 < s_count ? s[i + 1] : a;
  const int32_t delta = b - a;
  return static_cast<int16_t>(a + ((rel & 0x800) ? delta >> 1 : 0) +
                              ((rel & 0x400) ? delta >> 2 : 0));
}

}  // namespace

void set_fnoise_images(int16_t **planes, int n, float fx, float fy, float octaves,
                       float shift_x, float shift_y, int32_t seed, float amplitude,
                       float offset) {
  const int W = temp_width, H = temp_height;
  if (W <= 0 || H <= 0 || n <= 0) return;
  const double sw = frame_width > 0 ? frame_width : W;
  const double sh = frame_height > 0 ? frame_height : H;
  const double A = frame_aspect;

  // Frequencies along the frame: the base lattice is never finer than about
  // one point every two pixels.
  const double hx = std::max(0, (static_cast<int>(sw) - 4) >> 1);
  double hy = (sh - 4.0) / (2.0 * A);
  double fxf = std::fabs(static_cast<double>(fx));
  double fyf = std::fabs(static_cast<double>(fy)) * static_cast<double>(y_scale);
  if (std::isnan(fxf)) fxf = 0.0;
  if (std::isnan(fyf)) fyf = 0.0;
  const int n_oct = std::isnan(octaves) || octaves < 1.0f ? 1 : static_cast<int>(std::min(octaves, 64.0f));

  // A large y frequency against the height refines y further, as on a
  // frame of twice the height, instead of dropping octaves.
  double y_work = sh;
  bool tall = fyf > hy;
  for (int k = 1; !tall && k < std::min(n_oct, 4); k++) {
    if (std::ldexp(fxf, k) > hx) break;
    if (std::ldexp(fyf, k) > hy) tall = true;
  }
  if (tall) {
    y_work = 2.0 * sh;
    hy = (2.0 * sh - 4.0) / (2.0 * A);
  }
  fxf = sw > 4.0 ? std::clamp(fxf, 0.0, hx) : 0.0;
  fyf = y_work > 4.0 ? std::clamp(fyf, 0.0, std::max(hy, 0.0)) : 0.0;

  // Frame position p (pixels) to the base lattice coordinate: the frame's
  // width spans -1 .. 1 and its height -A .. A, less the shift.
  axis_state ax, ay;
  ax.map = {(-1.0 - static_cast<double>(shift_x)) * fxf, 2.0 / sw * fxf};
  ay.map = {(-A - static_cast<double>(shift_y) * inv_y_scale) * fyf, 2.0 * A / sh * fyf};
  ax.frame_size = sw;
  ax.work_size = sw;
  ay.frame_size = sh;
  ay.work_size = y_work;
  ax.p0 = temp_image_to_scaled_uncropped_x(0.0f);
  ax.p1 = ax.p0 + W;
  ay.p0 = static_cast<double>(temp_image_to_scaled_uncropped_y(0.0f)) - temp_image_y_offset;
  ay.p1 = ay.p0 + H;

  // The plan: per level, which axes double and whether an octave is added.
  struct step {
    bool x, y, octave;
  };
  std::vector<step> plan;
  {
    axis_state px = ax, py = ay;
    for (int o = 1; o < 64; o++) {
      const bool dx = px.may_double(), dy = py.may_double();
      if (!dx && !dy) break;
      if (dx) px.level++;
      if (dy) py.level++;
      plan.push_back({dx, dy, dx && dy && o < n_oct});
    }
  }
  int max_nx = 1, max_ny = 1;
  {
    int lx = 0, ly = 0;
    max_nx = range_of(ax.map, ax.p0, ax.p1, 0).n;
    max_ny = range_of(ay.map, ay.p0, ay.p1, 0).n;
    for (const step &s : plan) {
      lx += s.x;
      ly += s.y;
      max_nx = std::max(max_nx, range_of(ax.map, ax.p0, ax.p1, lx).n);
      max_ny = std::max(max_ny, range_of(ay.map, ay.p0, ay.p1, ly).n);
    }
  }
  const int stride = max_nx;
  std::vector<int16_t> work(static_cast<size_t>(stride) * max_ny);
  const fix amp = float_to_fix_round(amplitude);
  const fix off = float_to_fix_round(offset);
  const int line_size = 2 * std::max({max_nx, max_ny, W, H}) + 8;

  for (int k = 0; k < n; k++) {
    int16_t *out = planes[k];
    int16_t *wp = work.data();
    int lx = 0, ly = 0;
    lattice_range rx = range_of(ax.map, ax.p0, ax.p1, 0);
    lattice_range ry = range_of(ay.map, ay.p0, ay.p1, 0);

    // The base level.
    run_banded(ry.n, big_rows(rx.n, ry.n), [&](int r0, int r1) {
      for (int r = r0; r < r1; r++)
        for (int c = 0; c < rx.n; c++)
          wp[r * stride + c] =
              static_cast<int16_t>(lattice_value(rx.first + c, ry.first + r, 0, seed, k));
    });

    int o = 1;
    for (const step &s : plan) {
      if (s.x) {
        const lattice_range nr = range_of(ax.map, ax.p0, ax.p1, lx + 1);
        const int64_t offset_x = nr.first - 2 * rx.first - 1;
        const int avail = 2 * rx.n - 3;
        const int rows = ry.n, old_n = rx.n;
        run_banded(rows, big_rows(nr.n, rows), [&](int r0, int r1) {
          std::vector<int16_t> s_line(line_size);
          for (int r = r0; r < r1; r++) {
            int16_t *row = wp + r * stride;
            stretch_and_smooth_line(row, old_n, s_line.data());
            for (int c = 0; c < nr.n; c++) {
              const int64_t m = offset_x + c;
              row[c] = s_line[std::clamp<int64_t>(m, 0, avail - 1)];
            }
          }
        });
        rx = nr;
        lx++;
      }
      if (s.y) {
        const lattice_range nr = range_of(ay.map, ay.p0, ay.p1, ly + 1);
        const int64_t offset_y = nr.first - 2 * ry.first - 1;
        const int avail = 2 * ry.n - 3;
        const int cols = rx.n, old_n = ry.n;
        run_banded(cols, big_columns(cols, nr.n), [&](int c0, int c1) {
          std::vector<int16_t> d(line_size), s_line(line_size);
          for (int c = c0; c < c1; c++) {
            for (int r = 0; r < old_n; r++) d[r] = wp[r * stride + c];
            stretch_and_smooth_line(d.data(), old_n, s_line.data());
            for (int r = 0; r < nr.n; r++) {
              const int64_t m = offset_y + r;
              wp[r * stride + c] = s_line[std::clamp<int64_t>(m, 0, avail - 1)];
            }
          }
        });
        ry = nr;
        ly++;
      }
      if (s.octave) {
        const int oo = o;
        run_banded(ry.n, big_rows(rx.n, ry.n), [&](int r0, int r1) {
          for (int r = r0; r < r1; r++)
            for (int c = 0; c < rx.n; c++) {
              int16_t &v = wp[r * stride + c];
              v = static_cast<int16_t>(
                  v + (lattice_value(rx.first + c, ry.first + r, oo, seed, k) >> oo));
            }
        });
      }
      o++;
    }

    // Scale, then the last doubling and the resampling to the pixels: first
    // along x into the work rows, then along y into the plane.
    run_banded(ry.n, big_rows(rx.n, ry.n), [&](int r0, int r1) {
      for (int r = r0; r < r1; r++)
        for (int c = 0; c < rx.n; c++) {
          int16_t &v = wp[r * stride + c];
          v = static_cast<int16_t>(amp == 4096 ? off + (v >> 1) : ((amp >> 1) * v) >> 12);
        }
    });
    std::vector<int64_t> xc(W), yc(H);
    for (int j = 0; j < W; j++) xc[j] = ax.map.coord(ax.p0 + j, lx + 1);
    for (int r = 0; r < H; r++) yc[r] = ay.map.coord(ay.p0 + r, ly + 1);
    std::vector<int16_t> xrows(static_cast<size_t>(W) * ry.n);
    run_banded(ry.n, big_rows(W, ry.n), [&](int r0, int r1) {
      std::vector<int16_t> s_line(line_size);
      const int s_count = std::max(2 * rx.n - 3, 1);
      const int64_t s_first = 2 * rx.first + 1;
      for (int r = r0; r < r1; r++) {
        stretch_and_smooth_line(wp + r * stride, rx.n, s_line.data());
        for (int j = 0; j < W; j++)
          xrows[static_cast<size_t>(r) * W + j] =
              sample_quarters(s_line.data(), s_count, s_first, xc[j]);
      }
    });
    run_banded(W, big_columns(W, H), [&](int c0, int c1) {
      std::vector<int16_t> d(line_size), s_line(line_size);
      const int s_count = std::max(2 * ry.n - 3, 1);
      const int64_t s_first = 2 * ry.first + 1;
      for (int c = c0; c < c1; c++) {
        for (int r = 0; r < ry.n; r++) d[r] = xrows[static_cast<size_t>(r) * W + c];
        stretch_and_smooth_line(d.data(), ry.n, s_line.data());
        for (int r = 0; r < H; r++)
          out[static_cast<size_t>(r) * W + c] =
              sample_quarters(s_line.data(), s_count, s_first, yc[r]);
      }
    });
  }
}
