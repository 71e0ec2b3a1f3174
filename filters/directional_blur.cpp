// Directional box filters: up to three running-sum box passes along rows,
// columns or diagonals, each line in a per-worker int32 buffer. The gain of
// the sums is kept below 2^16 by pre-shifting before a pass, and divided out
// once per line. The diagonal filter has a second geometry for tall pixels,
// where a diagonal advances two columns per row and the half rows between
// pixel centres are the means of vertical neighbours.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "filters/streaks.h"
#include "language/user_abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

namespace {

// Argument slots of the workers, written on the main thread before a fork.
int16_t *db_dst = nullptr;        // the plane filtered (in place for rows, columns, diagonals)
const int16_t *db_src = nullptr;  // the source of the tall-pixel diagonal workers
int db_width = 0;
int db_height = 0;
int db_edge_mode = 0;             // rows and columns only: 1 mirrored, else zero edges
int db_n_passes = 3;              // rows and columns only; diagonals always run 3
int db_radii[3] = {0, 0, 0};      // whole pixels per pass
int db_shift = 0;                 // double-shift distance, whole pixels
int db_phase = 0;                 // tall-pixel diagonals: the frame column parity of column 0

// The lines of the pass in progress (rows, columns or diagonals), taken by
// the workers piece by piece as they come free: every line is filtered on
// its own, and the corner pixels a diagonal pass treats at the end lie on
// none of its lines. fork_claimed sets the piece size and clears the
// counter before it forks.
mp_claims line_claims;
int line_grain = 1;

// Runs worker over `lines` lines in pieces of at least min_lines, a
// multiple of align lines (columns: whole cache lines of a row).
void fork_claimed(mp_worker_fun worker, int lines, int min_lines, int align) {
  const int g = mp_claim_grain(lines, min_lines);
  line_grain = (g + align - 1) / align * align;
  mp_claims_reset(&line_claims);
  fork_processes(worker);
}
bool next_lines(int lines, int *start, int *count) {
  return claim_processor_chunk(&line_claims, lines, line_grain, start, count);
}
// Smallest pieces: rows, columns (32 int16 samples to a 64-byte line) and
// diagonals.
constexpr int kMinClaimRows = 4;
constexpr int kColumnAlign = 32;
constexpr int kMinClaimDiagonals = 16;

// Two (or three) int32 line buffers from malloc_check_fun, freed at the end
// of the worker, also when an abort unwinds it.
struct line_buffers {
  explicit line_buffers(int n, int count = 2)
      : p(static_cast<int32_t *>(malloc_check_fun(n * count * 4, 0, 0))), len(n) {}
  ~line_buffers() { free_check_fun(p, 0, 0); }
  line_buffers(const line_buffers &) = delete;
  line_buffers &operator=(const line_buffers &) = delete;
  int32_t *at(int i) const { return p + static_cast<ptrdiff_t>(i) * len; }
  int32_t *p;
  int len;
};

int bit_length64(int64_t v) {
  if (v < 0) return 64;
  int b = 0;
  while (v > 0) {
    b++;
    v >>= 1;
  }
  return b;
}

// Runs the passes and the double shift over one line of len samples in
// `a` (with `b` as the other buffer) and returns the buffer holding the
// result. diag: radii are limited to (len - 1) >> 1 and edges are zero.
// hold_a / hold_b: indices of samples held at 0 after every step (-1: none).
int32_t *filter_line(int32_t *a, int32_t *b, int len, const directional_gain &g, int n_passes,
                     bool diag, int edge_mode, int hold) {
  int32_t *cur = a, *other = b;
  for (int k = 0; k < n_passes; k++) {
    int r = db_radii[k];
    if (r <= 0) continue;
    if (diag) r = std::min(r, (len - 1) >> 1);
    shift_line_buffer_vals(cur, g.pass_shift[k], len);
    if (r > 0 && 2 * r + 1 <= len) {
      if (!diag && edge_mode == 1)
        box_filter_line_reflect_edge(cur, other, r, len);
      else
        box_filter_line_black_edge(cur, other, r, len);
      std::swap(cur, other);
    }
    if (hold >= 0) cur[hold] = 0;
  }
  if (db_shift != 0) {
    ave_double_shifted_line(cur, other, db_shift, len);
    std::swap(cur, other);
    if (hold >= 0) cur[hold] = 0;
  }
  return cur;
}

inline int16_t scaled(int32_t v, float factor) {
  return vzf_wrap16(vzf_float_to_int_trunc(static_cast<float>(v) * factor));
}

int forked_box_filter_array_x() {
  int start = 0, count = 0;
  if (!next_lines(db_height, &start, &count)) return 0;
  const int w = db_width;
  const directional_gain g = directional_gain_plan(db_radii, db_n_passes);
  const float factor = 1.0f / static_cast<float>(g.gain);
  line_buffers buf(w);
  do {
    for (int y = start; y < start + count; y++) {
      int16_t *row = db_dst + static_cast<ptrdiff_t>(y) * w;
      int32_t *a = buf.at(0);
      for (int x = 0; x < w; x++) a[x] = row[x];
      const int32_t *out = filter_line(a, buf.at(1), w, g, db_n_passes, false, db_edge_mode, -1);
      for (int x = 0; x < w; x++) row[x] = scaled(out[x], factor);
    }
  } while (next_lines(db_height, &start, &count));
  return 0;
}

int forked_box_filter_array_y() {
  int start = 0, count = 0;
  if (!next_lines(db_width, &start, &count)) return 0;
  const int w = db_width, h = db_height;
  const directional_gain g = directional_gain_plan(db_radii, db_n_passes);
  const float factor = 1.0f / static_cast<float>(g.gain);
  line_buffers buf(h);
  do {
    for (int x = start; x < start + count; x++) {
      int16_t *col = db_dst + x;
      int32_t *a = buf.at(0);
      for (int y = 0; y < h; y++) a[y] = col[static_cast<ptrdiff_t>(y) * w];
      const int32_t *out = filter_line(a, buf.at(1), h, g, db_n_passes, false, db_edge_mode, -1);
      for (int y = 0; y < h; y++) col[static_cast<ptrdiff_t>(y) * w] = scaled(out[y], factor);
    }
  } while (next_lines(db_width, &start, &count));
  return 0;
}

// The four pixels of the two shortest diagonals at each end of a diagonal
// filter: a corner p becomes p / g, a pair a, b both 4 (a + b) / g.
void treat_corner(int16_t *p, int32_t g) { *p = vzf_wrap16(*p / g); }
void treat_pair(int16_t *a, int16_t *b, float factor) {
  const int32_t s = 4 * (static_cast<int32_t>(*a) + *b);
  *a = *b = scaled(s, factor);
}

// One family of diagonals in place on db_dst. down_right: the "\" family.
int forked_diag_box_filter(bool down_right) {
  const int w = db_width, h = db_height;
  int start = 0, count = 0;
  if (!next_lines(w + h - 5, &start, &count)) return 0;
  const directional_gain g = directional_gain_plan(db_radii, 3);
  const float factor = 1.0f / static_cast<float>(g.gain);
  line_buffers buf(std::min(w, h));
  bool first_piece = false;
  do {
    first_piece = first_piece || start == 0;
    for (int d = start; d < start + count; d++) {
      int r0, c0, step, len;
      if (down_right) {
        c0 = std::max(0, d - (h - 3));
        r0 = std::max(0, (h - 3) - d);
        step = w + 1;
        len = std::min(w - c0, h - r0);
      } else {
        r0 = std::max(0, d - (w - 3));
        c0 = w - 1 + std::min(0, d - (w - 3));
        step = w - 1;
        len = std::min(c0 + 1, h - r0);
      }
      int16_t *p0 = db_dst + static_cast<ptrdiff_t>(r0) * w + c0;
      int32_t *a = buf.at(0);
      for (int k = 0; k < len; k++) a[k] = p0[static_cast<ptrdiff_t>(k) * step];
      const int32_t *out = filter_line(a, buf.at(1), len, g, 3, true, 0, -1);
      for (int k = 0; k < len; k++) p0[static_cast<ptrdiff_t>(k) * step] = scaled(out[k], factor);
    }
  } while (next_lines(w + h - 5, &start, &count));
  if (first_piece) {
    auto px = [&](int x, int y) { return db_dst + static_cast<ptrdiff_t>(y) * w + x; };
    if (down_right) {
      treat_corner(px(0, h - 1), g.gain);
      treat_pair(px(0, h - 2), px(1, h - 1), factor);
      treat_corner(px(w - 1, 0), g.gain);
      treat_pair(px(w - 2, 0), px(w - 1, 1), factor);
    } else {
      treat_corner(px(0, 0), g.gain);
      treat_pair(px(1, 0), px(0, 1), factor);
      treat_corner(px(w - 1, h - 1), g.gain);
      treat_pair(px(w - 1, h - 2), px(w - 2, h - 1), factor);
    }
  }
  return 0;
}
int forked_diag1_box_filter_image() { return forked_diag_box_filter(true); }
int forked_diag2_box_filter_image() { return forked_diag_box_filter(false); }

// Tall pixels: paths that advance two columns per row, read from db_src and
// written to db_dst. mirrored: the "/" family, rows read upside down. The
// paths pair columns as the frame does: with db_phase 1 the plane's first
// column is the second of a pair, and a column before it (outside the plane)
// is left out of the paths that would start there.
int forked_diag_half_height(bool mirrored) {
  const int w = db_width, h = db_height, ox = db_phase;
  const int wp = w + ox;  // the width counted from the first pair's first column
  const int paths = ((wp - 1) >> 1) + h - 2;
  int start = 0, count = 0;
  if (!next_lines(paths, &start, &count)) return 0;
  const directional_gain g = directional_gain_plan(db_radii, 3);
  const float factor = 1.0f / static_cast<float>(g.gain);
  const int n = std::max(w, h);
  line_buffers buf(n, 3);
  auto row_of = [&](int y) { return mirrored ? h - 1 - y : y; };
  auto src_at = [&](int x, int y) -> int32_t {
    return db_src[static_cast<ptrdiff_t>(row_of(y)) * w + x];
  };
  bool first_piece = false;
  do {
    first_piece = first_piece || start == 0;
    for (int d = start; d < start + count; d++) {
      const int e = d - (h - 2);
      const int c0 = 2 * std::max(0, e);
      const int r0 = std::max(0, -e);
      // Sample k of the path lies in pair column c0 + k; the first sample
      // kept is the first inside the plane.
      const int k0 = std::max(0, ox - c0);
      const int len = std::min(wp - c0, 2 * (h - r0)) - k0;
      if (len <= 0) continue;
      int32_t *la = buf.at(0), *lb = buf.at(1), *tmp = buf.at(2);
      int hold_a = -1, hold_b = -1;
      for (int j = 0; j < len; j++) {
        const int k = k0 + j;
        const int x = c0 + k - ox, y = r0 + k / 2;
        const int32_t p = src_at(x, y);
        if (k % 2 == 0) {
          la[j] = p;
          if (y - 1 >= 0) {
            lb[j] = (p + src_at(x, y - 1)) >> 1;
          } else {
            lb[j] = 0;
            hold_b = j;
          }
        } else {
          lb[j] = p;
          if (y + 1 < h) {
            la[j] = (p + src_at(x, y + 1)) >> 1;
          } else {
            la[j] = 0;
            hold_a = j;
          }
        }
      }
      // Only B's first sample and A's last can lack a neighbour.
      const int32_t *out_a = filter_line(la, tmp, len, g, 3, true, 0, hold_a);
      int32_t *spare = out_a == la ? tmp : la;
      const int32_t *out_b = filter_line(lb, spare, len, g, 3, true, 0, hold_b);
      for (int j = 0; j < len; j++) {
        const int k = k0 + j;
        const int x = c0 + k - ox, y = r0 + k / 2;
        db_dst[static_cast<ptrdiff_t>(row_of(y)) * w + x] =
            scaled(k % 2 == 0 ? out_a[j] : out_b[j], factor);
      }
    }
  } while (next_lines(paths, &start, &count));
  if (first_piece) {
    // The pixels no path reaches: the first pair's columns in the last row
    // and what lies past the last path in the first row.
    auto set0 = [&](int x, int y) {
      if (x >= 0 && x < w) db_dst[static_cast<ptrdiff_t>(row_of(y)) * w + x] = 0;
    };
    set0(0 - ox, h - 1);
    set0(1 - ox, h - 1);
    set0(w - 1, 0);
    if (wp % 2 == 0) set0(w - 2, 0);
  }
  return 0;
}
int forked_diag1_box_filter_image_half_height_pixels() { return forked_diag_half_height(false); }
int forked_diag2_box_filter_image_half_height_pixels() { return forked_diag_half_height(true); }

// Whole pixels of a fix radius, rounded: max(0, (radius + 2048) >> 12),
// without overflow near the int range.
int whole_pixels(int radius) {
  const int64_t r = (static_cast<int64_t>(radius) + 2048) >> 12;
  return r < 0 ? 0 : static_cast<int>(r);
}

void run_axis(int16_t *plane, bool axis_y, int radius, int shift_distance, int edge_mode,
              int n_passes, int width, int height) {
  if (plane == nullptr || width <= 0 || height <= 0) return;
  n_passes = std::clamp(n_passes, 1, 3);
  if (radius <= 0 && shift_distance == 0) return;
  int radii[3] = {0, 0, 0};
  set_n_pass_blur_rads(whole_pixels(radius), n_passes, axis_y ? height : width, radii);
  directional_box_filter(plane, axis_y ? 1 : 0, radii, n_passes, edge_mode, shift_distance >> 12,
                         width, height);
}

}  // namespace

directional_gain directional_gain_plan(const int radii[3], int n_passes) {
  directional_gain g{{0, 0, 0}, 1};
  int64_t gain = 1;
  for (int k = 0; k < n_passes && k < 3; k++) {
    const int64_t s = 2 * static_cast<int64_t>(std::max(0, radii[k])) + 1;
    const int shift = std::max(0, bit_length64(gain * s) - 16);
    g.pass_shift[k] = shift;
    gain = (gain >> shift) * s;
  }
  // A single box wider than 2^16 (lines beyond 131072 samples) would shift
  // the gain to 0; such a line is divided by 1 instead of by 0.
  g.gain = gain < 1 ? 1 : static_cast<int32_t>(gain);
  return g;
}

void directional_box_filter(int16_t *plane, int axis_y, const int radii[3], int n_passes,
                            int edge_mode, int shift_px, int width, int height) {
  if (plane == nullptr || width <= 0 || height <= 0) return;
  db_dst = plane;
  db_width = width;
  db_height = height;
  db_edge_mode = edge_mode;
  db_n_passes = std::clamp(n_passes, 1, 3);
  // A pass reaches at most half the frame's line less one.
  const plane_frame frame = frame_of_plane(width, height);
  const int cap = std::max(0, ((axis_y ? frame.height : frame.width) >> 1) - 1);
  for (int k = 0; k < 3; k++) db_radii[k] = k < db_n_passes ? std::clamp(radii[k], 0, cap) : 0;
  db_shift = shift_px;
  if (axis_y)
    fork_claimed(forked_box_filter_array_y, width, kColumnAlign, kColumnAlign);
  else
    fork_claimed(forked_box_filter_array_x, height, kMinClaimRows, 1);
}

void x_blur_image(int16_t *plane, int radius, int shift_distance, int edge_mode, int n_passes,
                  int width, int height) {
  run_axis(plane, false, radius, shift_distance, edge_mode, n_passes, width, height);
}

void y_blur_image(int16_t *plane, int radius, int shift_distance, int edge_mode, int n_passes,
                  int width, int height) {
  run_axis(plane, true, radius, shift_distance, edge_mode, n_passes, width, height);
}

void diag_blur_image(const int16_t *src, int16_t *dst, int direction, int radius,
                     int shift_distance, int width, int height) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  if (width < 3 || height < 3) {
    // Outside the traversal's domain: copied through unfiltered.
    if (src != dst) memmove(dst, src, bytes);
    return;
  }
  const int R = whole_pixels(radius);
  const plane_frame frame = frame_of_plane(width, height);
  const int cap = std::max(0, (std::min(frame.width, frame.height) >> 1) - 1);
  db_radii[0] = std::min(R / 3, cap);
  db_radii[1] = std::min((R - db_radii[0]) / 2, cap);
  db_radii[2] = std::min(R - db_radii[0] - db_radii[1], cap);
  db_src = src;
  db_dst = dst;
  db_width = width;
  db_height = height;
  db_edge_mode = 0;
  db_n_passes = 3;
  db_shift = shift_distance >> 12;
  db_phase = frame.x0 & 1;
  const bool odd = (direction & 1) != 0;
  if (anamorphic_p) {
    fork_claimed(odd ? forked_diag1_box_filter_image_half_height_pixels
                     : forked_diag2_box_filter_image_half_height_pixels,
                 ((width + db_phase - 1) >> 1) + height - 2, kMinClaimDiagonals, 1);
    return;
  }
  if (src != dst) mp_memcpy_fun(dst, src, static_cast<unsigned>(bytes));
  if (check_pointer_abort()) return;
  fork_claimed(odd ? forked_diag1_box_filter_image : forked_diag2_box_filter_image, width + height - 5,
               kMinClaimDiagonals, 1);
}

void ave_double_shifted_line(const int32_t *src, int32_t *dst, int a, int n) {
  if (n <= 0) return;
  const int64_t m64 = std::llabs(static_cast<int64_t>(a));
  if (a == 0) {
    memmove(dst, src, static_cast<size_t>(n) * 4);
    return;
  }
  if (m64 >= n) {
    memset(dst, 0, static_cast<size_t>(n) * 4);
    return;
  }
  const int m = static_cast<int>(m64);
  for (int x = 0; x < n; x++) {
    const int32_t l = x - m >= 0 ? src[x - m] : 0;
    const int32_t r = x + m < n ? src[x + m] : 0;
    dst[x] = vzf_add(l, r) >> 1;
  }
}

void fill_edge_weight_table(int32_t *buf_a, int32_t *buf_b, const int *radii, int n_passes,
                            int n) {
  Q_error(8, "fill_edge_weight_table: not done, needs shift.");
  if (n <= 0) return;
  int32_t *cur = (n_passes % 2 != 0) ? buf_b : buf_a;
  int32_t *other = cur == buf_a ? buf_b : buf_a;
  for (int i = 0; i < n; i++) cur[i] = 1;
  for (int k = 0; k < n_passes; k++) {
    const int r = std::clamp(radii[k], 0, (n - 1) / 2);
    if (r > 0)
      box_filter_line_black_edge(cur, other, r, n);
    else
      memcpy(other, cur, static_cast<size_t>(n) * 4);
    std::swap(cur, other);
  }
}
