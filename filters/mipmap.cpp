// The mipmap pyramid: layout, the shared block, the top level filled by the
// pixel loop, the horizontal and vertical 2:1 levels and the border pixels
// and rows of every block by the edge mode.
#include "filters/mipmap.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "evaluator/converter_hooks.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "language/effect_load.h"
#include "language/user_abort.h"
#include "nodefuns/nodefuns.h"
#include "platform/pages.h"
#include "runtime/abort.h"
#include "runtime/clones.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

mipmap_state_rec mipmap_state = {};
int32_t mipmap_wrap_x = 0, mipmap_wrap_y = 0, mipmap_mirror_x = 0, mipmap_mirror_y = 0;

namespace {

// Level sizes by the level-count rule: level 0, then (w + 1) >> 1 while
// fewer than `cap` levels exist, stopping right after the first level other
// than 0 whose size is 1.
int level_sizes(int size, int cap, int32_t *sizes) {
  int n = 0;
  int w = size;
  sizes[n++] = w;
  while (n < cap) {
    w = (w + 1) >> 1;
    sizes[n++] = w;
    if (w <= 1) break;
  }
  return n;
}

// The border colour's first elnum channels as samples.
void border_pixel(int16_t *px, int elnum) {
  for (int c = 0; c < elnum; c++) px[c] = static_cast<int16_t>(global_border_color[c]);
}

// Left and right border pixels of x-level i of a buffer row, pixels of E
// samples.
template <int E>
void fill_x_border_e(int16_t *row, int i) {
  const int w = mipmap_state.padded_width[i] - 2;
  int16_t *left = row + mipmap_state.level_x_offset[i];
  const int16_t *first = left + E;
  const int16_t *last = left + w * E;
  int16_t *right = left + (w + 1) * E;
  for (int c = 0; c < E; c++) {
    const int16_t colour = static_cast<int16_t>(global_border_color[c]);
    const int16_t l = mipmap_wrap_x ? (mipmap_mirror_x ? first[c] : last[c]) : colour;
    const int16_t r = mipmap_wrap_x ? (mipmap_mirror_x ? last[c] : first[c]) : colour;
    left[c] = l;
    right[c] = r;
  }
}

void fill_x_border(int16_t *row, int i) {
  switch (mipmap_state.elnum) {
    case 1: return fill_x_border_e<1>(row, i);
    case 2: return fill_x_border_e<2>(row, i);
    case 3: return fill_x_border_e<3>(row, i);
    default: return fill_x_border_e<4>(row, i);
  }
}

// The floor of the average of two samples, (a + b) >> 1, in arithmetic
// that stays within 16 bits (a + b = 2 (a & b) + (a ^ b)), so that the
// loops below vectorise on 16-bit lanes.
inline int16_t floor_average(int16_t a, int16_t b) {
  return static_cast<int16_t>((a & b) + ((a ^ b) >> 1));
}

// w pixels of E samples, each the average of a pixel pair of p. Pointers
// step instead of indices: with wrapping int arithmetic an index product
// keeps the loop from vectorising.
template <int E>
VZ_CLONES void reduce_pixel_pairs(const int16_t *__restrict p, int16_t *__restrict q, int w) {
  for (int k = 0; k < w; k++, p += 2 * E, q += E)
    for (int c = 0; c < E; c++) q[c] = floor_average(p[c], p[E + c]);
}

// n samples, each the average of a's and b's.
VZ_CLONES void average_rows(const int16_t *__restrict a, const int16_t *__restrict b, int16_t *__restrict q,
                            int n) {
  for (int s = 0; s < n; s++) q[s] = floor_average(a[s], b[s]);
}

// The 2:1 x-levels 1 .. top of one buffer row, from x-level 0, with their
// borders.
template <int E>
void fill_x_levels_of_row(int16_t *row, int top) {
  for (int i = 1; i <= top; i++) {
    reduce_pixel_pairs<E>(row + mipmap_state.level_x_offset[i - 1] + E, row + mipmap_state.level_x_offset[i] + E,
                          mipmap_state.padded_width[i] - 2);
    fill_x_border_e<E>(row, i);
  }
}

void fill_x_levels(int16_t *row, int top) {
  switch (mipmap_state.elnum) {
    case 1: fill_x_levels_of_row<1>(row, top); break;
    case 2: fill_x_levels_of_row<2>(row, top); break;
    case 3: fill_x_levels_of_row<3>(row, top); break;
    default: fill_x_levels_of_row<4>(row, top); break;
  }
}

// Worker slots of the level fills, written on the main thread before each
// fork: the real rows (0-based) of y-level 0 whose x-levels are made, the
// highest x-level made, and the samples of each row a y-level fill averages.
int x_fill_lo = 0, x_fill_hi = -1, x_fill_top = 0;
int y_fill_lo = 0, y_fill_hi = -1, y_fill_samples = 0;

// The x-levels of y-level 0, one band of rows per worker: the left and right
// border of x-level 0 on every row, the levels above on the rows asked for.
// Rows are independent: the workers take pieces of them as they come free.
mp_claims fill_claims;

int forked_fill_mipmap_x_levels() {
  const int top = x_fill_top, n = mipmap_state.height;
  const int grain = mp_claim_grain(n, 8);
  int start = 0, count = 0;
  while (claim_processor_chunk(&fill_claims, n, grain, &start, &count))
    for (int y = start; y < start + count; y++) {
      int16_t *row = mipmap_state.level_row[0] + static_cast<ptrdiff_t>(y + 1) * mipmap_state.row_length;
      fill_x_border(row, 0);
      if (y < x_fill_lo || y > x_fill_hi || top < 1) continue;
      fill_x_levels(row, top);
    }
  return 0;
}

int mipmap_y_level = 0;  // the level forked_fill_mipmap_y_level fills

// Real rows y_fill_lo .. y_fill_hi of y-level mipmap_y_level, each the
// average of two rows of the level below, one band per worker.
int forked_fill_mipmap_y_level() {
  const int j = mipmap_y_level;
  if (j < 1) {
    Q_error(7, "forked_fill_mipmap_y_level should not get level %d. \n", j);
    return 0;
  }
  const ptrdiff_t L = mipmap_state.row_length;
  const int n = y_fill_samples, rows = y_fill_hi - y_fill_lo + 1;
  const int grain = mp_claim_grain(rows, 8);
  int start = 0, count = 0;
  while (claim_processor_chunk(&fill_claims, rows, grain, &start, &count))
    for (int k = y_fill_lo + start; k < y_fill_lo + start + count; k++) {
      const int16_t *__restrict a = mipmap_state.level_row[j - 1] + (2 * k + 1) * L;
      const int16_t *__restrict b = a + L;
      average_rows(a, b, mipmap_state.level_row[j] + (k + 1) * L, n);
    }
  return 0;
}

// --- The whole pyramid in bands of rows ------------------------------------
//
// Row k (0-based) of y-level j is whole when the rows of y-level 0 it is
// made from are all real rows, (k + 1) << j <= height: every row but a
// level's last one. A band is 2^kBandLevels rows of a base y-level; making
// its rows in order, each odd row completes a pair, and the whole row of
// the level above that the pair makes is made at once, while both rows are
// in cache, and so on up while that row is odd in turn. Whole rows of the
// levels up to kBandLevels above the base then come from the band's own
// rows alone, so bands are independent and workers take them in any order;
// the last rows, made from border rows, wait for the border rows.
constexpr int kBandLevels = 4;

// Worker slots of a sweep of bands, written on the main thread before each
// fork: the base y-level, the highest y-level made, the bands of the base
// level, and the next band a worker takes.
int band_base = 0, band_top = 0, band_count = 0;
std::atomic<int> next_band{0};

inline bool whole_row(int j, int k) { return (static_cast<int64_t>(k) + 1) << j <= mipmap_state.height; }

// Real row k of y-level j from rows 2k and 2k + 1 of the level below.
inline void fill_y_row(int j, int k) {
  const ptrdiff_t L = mipmap_state.row_length;
  const int16_t *a = mipmap_state.level_row[j - 1] + (2 * static_cast<ptrdiff_t>(k) + 1) * L;
  average_rows(a, a + L, mipmap_state.level_row[j] + (static_cast<ptrdiff_t>(k) + 1) * L, y_fill_samples);
}

void fill_band(int b) {
  const mipmap_state_rec &m = mipmap_state;
  const int base = band_base, top = band_top;
  const int rows = m.padded_height[base] - 2;
  const int r0 = b << kBandLevels;
  const int r1 = r0 + (1 << kBandLevels) < rows ? r0 + (1 << kBandLevels) : rows;
  for (int r = r0; r < r1; r++) {
    if (base == 0) {
      int16_t *row = m.level_row[0] + (static_cast<ptrdiff_t>(r) + 1) * m.row_length;
      fill_x_border(row, 0);
      if (m.n_x_levels > 1) fill_x_levels(row, m.n_x_levels - 1);
    }
    int k = r;
    for (int j = base + 1; j <= top && (k & 1); j++) {
      k >>= 1;
      if (!whole_row(j, k)) break;
      fill_y_row(j, k);
    }
  }
}

int forked_fill_mipmap_bands() {
  for (int b = next_band.fetch_add(1, std::memory_order_relaxed); b < band_count;
       b = next_band.fetch_add(1, std::memory_order_relaxed))
    fill_band(b);
  return 0;
}

template <int E>
void set_mipmap_line(node *n, int32_t index) {
  int16_t *dst = mipmap_state.buffer + index;
  const int32_t count = n_pixels;
  for (int32_t i = 0; i < count; i++)
    for (int c = 0; c < E; c++) {
      const int32_t v = n->line[c][i];
      dst[i * E + c] = static_cast<int16_t>(v < 0 ? 0 : v > 8191 ? 8191 : v);
    }
}

size_t add_checked(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
size_t mul_checked(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

}  // namespace

void set_mipmap_edge_flags(fix wrap_x, fix wrap_y) {
  mipmap_wrap_x = wrap_x > 0;
  mipmap_wrap_y = wrap_y > 0;
  mipmap_mirror_x = wrap_x > 4096;
  mipmap_mirror_y = wrap_y > 4096;
}

void mipmap_set_uv_scales() {
  const Q_RasterInfo *t = temp_raster_info;
  auto axis = [](int lo, int hi, fix *zero, int32_t *s14, int32_t *s16) {
    const float a = frescale(static_cast<float>(lo), static_cast<float>(lo),
                             static_cast<float>(hi + 1), -1.0f, 1.0f);
    const float b = frescale(static_cast<float>(hi + 1), static_cast<float>(lo),
                             static_cast<float>(hi + 1), -1.0f, 1.0f);
    if (a < b) {
      *s14 = static_cast<int32_t>(16384.0f / (b - a));
      *s16 = static_cast<int32_t>(65536.0f / (b - a));
    } else {
      *s14 = 0;
      *s16 = 0;
    }
    *zero = static_cast<fix>(a * 4096.0f);
  };
  axis(t->x0, t->x1, &mipmap_state.uv_u0, &mipmap_state.uv_u_scale14, &mipmap_state.uv_u_scale16);
  axis(t->y0, t->y1, &mipmap_state.uv_v0, &mipmap_state.uv_v_scale14, &mipmap_state.uv_v_scale16);
}

void maybe_make_mipmap(int width, int height, int elnum, int levels_on) {
  mipmap_set_uv_scales();
  mipmap_state_rec &m = mipmap_state;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  if (elnum < 1) elnum = 1;
  if (elnum > 4) elnum = 4;
  m.width = width;
  m.height = height;
  m.levels_on = levels_on;
  const int cap = levels_on ? MIPMAP_MAX_LEVELS : 1;
  int32_t ws[MIPMAP_MAX_LEVELS], hs[MIPMAP_MAX_LEVELS];
  m.n_x_levels = level_sizes(width, cap, ws);
  m.n_y_levels = level_sizes(height, cap, hs);
  int64_t tw = 0, th = 0;
  for (int i = 0; i < MIPMAP_MAX_LEVELS; i++) {
    const bool xi = i < m.n_x_levels, yi = i < m.n_y_levels;
    m.padded_width[i] = xi ? ws[i] + 2 : 0;
    m.level_max_x[i] = xi ? ws[i] << 12 : 0;
    m.padded_height[i] = yi ? hs[i] + 2 : 0;
    m.level_max_y[i] = yi ? hs[i] << 12 : 0;
    tw += m.padded_width[i];
    th += m.padded_height[i];
  }
  m.max_x_level = width > 1 ? m.n_x_levels * 4096 - 4097 : 0;
  m.max_y_level = height > 1 ? m.n_y_levels * 4096 - 4097 : 0;
  m.elnum = elnum;
  const int64_t samples = elnum * tw;
  if (samples > INT32_MAX - 1 || th > INT32_MAX - 1) {
    Q_error(8, "Vazadara ran out of memory trying to allocate a mipmap of %d x %d.\nNot enough memory.\n",
            width, height);
    abort_to_top_level_cxx(-100);
  }
  m.total_padded_width = static_cast<int32_t>(tw);
  m.total_padded_height = static_cast<int32_t>(th);
  m.row_length = static_cast<int32_t>((samples + 1) & ~int64_t{1});
  size_t needed = mul_checked(
      add_checked(static_cast<size_t>(elnum),
                  mul_checked(static_cast<size_t>(th) + 1, static_cast<size_t>(m.row_length))),
      2);
  const size_t planes = mul_checked(mul_checked(static_cast<size_t>(temp_width > 0 ? temp_width : 0),
                                                static_cast<size_t>(temp_height > 0 ? temp_height : 0)),
                                    8);
  if (planes > needed) needed = planes;
  // The long image's allocator grows the shared block (and reports a block
  // above the int range as out of memory).
  m.buffer = static_cast<int16_t *>(maybe_make_long_image_bytes(needed));
  // A pyramid of a whole frame is tens of megabytes written once per build:
  // in 2 MB pages it is touched with a few hundred faults rather than tens
  // of thousands.
  platform_advise_huge(m.buffer, needed);
  m.alloc_bytes = static_cast<size_t>(long_image_bytes);
  m.level_row[0] = m.buffer;
  for (int j = 1; j < MIPMAP_MAX_LEVELS; j++)
    m.level_row[j] = j < m.n_y_levels ? m.level_row[j - 1] +
                                            static_cast<ptrdiff_t>(m.padded_height[j - 1]) * m.row_length
                                      : nullptr;
  m.level_x_offset[0] = 0;
  for (int i = 1; i < MIPMAP_MAX_LEVELS; i++)
    m.level_x_offset[i] = i < m.n_x_levels ? m.level_x_offset[i - 1] + elnum * m.padded_width[i - 1] : 0;
}

int get_mipmap_line_pixel(int x, int y) {
  return (x + 1) * mipmap_state.elnum + (y + 1) * mipmap_state.row_length;
}

void eval_node_tree_into_mipmap_toplevel(node *n) {
  pixel_loop_out_fun f = nullptr;
  switch (n->elnum) {
    case 1: f = set_mipmap_line<1>; break;
    case 2: f = set_mipmap_line<2>; break;
    case 3: f = set_mipmap_line<3>; break;
    case 4: f = set_mipmap_line<4>; break;
    default:
      Q_error(7, "eval_node_tree_into_mipmap_toplevel: unsupported elnum %d \n", n->elnum);
      return;
  }
  if (n->elnum != mipmap_state.elnum) {
    Q_error(7, "eval_node_tree_into_mipmap_toplevel: unsupported elnum %d \n", n->elnum);
    return;
  }
  pixel_loop_flag_scope mip(evaluating_mipmap_p, 1);
  pixel_loop_flag_scope dest(rendering_to_dest_p, 0);
  eval_node_tree_pixel_loop(n, f, 0, 1);
}

namespace {

// Samples s0 .. s1 - 1 of the top and bottom border rows of y-level j by
// the edge mode; s0 and s1 at pixel boundaries (s1 may be the row's length).
void fill_border_rows_part(int j, ptrdiff_t s0, ptrdiff_t s1) {
  const mipmap_state_rec &m = mipmap_state;
  const ptrdiff_t L = m.row_length;
  int16_t *top = m.level_row[j];
  int16_t *bottom = top + (m.padded_height[j] - 1) * L;
  const int16_t *first = top + L;
  const int16_t *last = bottom - L;
  const size_t bytes = static_cast<size_t>(s1 - s0) * sizeof(int16_t);
  if (mipmap_wrap_y) {
    memcpy(top + s0, (mipmap_mirror_y ? first : last) + s0, bytes);
    memcpy(bottom + s0, (mipmap_mirror_y ? last : first) + s0, bytes);
  } else if (global_border_color_p) {
    const int e = m.elnum;
    const ptrdiff_t pixels_end = static_cast<ptrdiff_t>(m.total_padded_width) * e;
    const ptrdiff_t s2 = s1 < pixels_end ? s1 : pixels_end;
    for (ptrdiff_t p = s0; p < s2; p += e) border_pixel(top + p, e);
    memcpy(bottom + s0, top + s0, bytes);
  } else {
    memset(top + s0, 0, bytes);
    memset(bottom + s0, 0, bytes);
  }
}

// The border rows of every y-level and the last rows made from them, one
// slice of columns per worker: level by level, a level's last row, when it
// is made from the border row below, and then its border rows.
int forked_fill_mipmap_last_rows() {
  const mipmap_state_rec &m = mipmap_state;
  constexpr int kGroup = 32;  // pixels per unit of the split
  int start = 0, count = 0;
  get_processor_chunk((m.total_padded_width + kGroup - 1) / kGroup, &start, &count);
  if (count == 0) return 0;
  const int p1 = (start + count) * kGroup < m.total_padded_width ? (start + count) * kGroup : m.total_padded_width;
  const ptrdiff_t s0 = static_cast<ptrdiff_t>(start) * kGroup * m.elnum;
  const ptrdiff_t s1 = p1 == m.total_padded_width ? m.row_length : static_cast<ptrdiff_t>(p1) * m.elnum;
  const ptrdiff_t n = (s1 < y_fill_samples ? s1 : y_fill_samples) - s0;
  fill_border_rows_part(0, s0, s1);
  const ptrdiff_t L = m.row_length;
  for (int j = 1; j < m.n_y_levels; j++) {
    const int k = m.padded_height[j] - 3;
    if (!whole_row(j, k) && n > 0) {
      const int16_t *a = m.level_row[j - 1] + (2 * static_cast<ptrdiff_t>(k) + 1) * L + s0;
      average_rows(a, a + L, m.level_row[j] + (static_cast<ptrdiff_t>(k) + 1) * L + s0, static_cast<int>(n));
    }
    fill_border_rows_part(j, s0, s1);
  }
  return 0;
}

}  // namespace

void fill_mipmap_border_rows(int j) { fill_border_rows_part(j, 0, mipmap_state.row_length); }

void fill_mipmap_levels_and_borders() {
  const mipmap_state_rec &m = mipmap_state;
  y_fill_samples = m.elnum * m.total_padded_width;
  // Sweeps of bands: the first over y-level 0 makes its x-levels and the
  // whole rows of the y-levels above up to kBandLevels, each later one goes
  // on from the highest level the previous one made.
  for (int base = 0; base == 0 || base < m.n_y_levels - 1; base += kBandLevels) {
    if (base > 0 && check_pointer_abort()) return;
    band_base = base;
    band_top = base + kBandLevels < m.n_y_levels - 1 ? base + kBandLevels : m.n_y_levels - 1;
    band_count = (m.padded_height[base] - 2 + (1 << kBandLevels) - 1) >> kBandLevels;
    next_band.store(0, std::memory_order_relaxed);
    if (base == 0 || band_count > 1)
      fork_processes(forked_fill_mipmap_bands);
    else
      forked_fill_mipmap_bands();
  }
  fork_processes(forked_fill_mipmap_last_rows);
}

void mipmap_need_clear(mipmap_need_rec *need) {
  need->max_x_level = 0;
  for (int j = 0; j < MIPMAP_MAX_LEVELS; j++) {
    need->row_lo[j] = INT32_MAX;
    need->row_hi[j] = -1;
  }
}

void mipmap_need_merge(mipmap_need_rec *into, const mipmap_need_rec &from) {
  if (from.max_x_level > into->max_x_level) into->max_x_level = from.max_x_level;
  for (int j = 0; j < MIPMAP_MAX_LEVELS; j++) {
    if (from.row_lo[j] < into->row_lo[j]) into->row_lo[j] = from.row_lo[j];
    if (from.row_hi[j] > into->row_hi[j]) into->row_hi[j] = from.row_hi[j];
  }
}

namespace {

inline void need_rows(mipmap_need_rec *need, int j, int32_t lo, int32_t hi) {
  if (lo < need->row_lo[j]) need->row_lo[j] = lo;
  if (hi > need->row_hi[j]) need->row_hi[j] = hi;
}

// The buffer rows of a bilinear read of y-level j at the clamped y.
inline void need_read_rows(mipmap_need_rec *need, int j, int32_t y) {
  const int32_t iy = y >> 12;
  need_rows(need, j, iy + 1, (y & 4095) != 0 ? iy + 2 : iy + 1);
}

}  // namespace

void mipmap_need_levels_read(mipmap_need_rec *need, int32_t x, int32_t y, int32_t lx, int32_t ly) {
  // The level choice of mipmap_read_xy_levels; x matters only through the
  // x-levels read.
  (void)x;
  const mipmap_state_rec &m = mipmap_state;
  lx = lx >= 0 ? (lx < m.max_x_level ? lx : m.max_x_level) : 0;
  ly = ly >= 0 ? (ly < m.max_y_level ? ly : m.max_y_level) : 0;
  if (lx < 0) lx = 0;
  if (ly < 0) ly = 0;
  const int g = lx >> 12, l = ly >> 12;
  const int g1 = g + 1 < m.n_x_levels ? g + 1 : g;
  const int l1 = l + 1 < m.n_y_levels ? l + 1 : l;
  auto clamp_pos = [](int32_t p, int32_t max) { return p < -4096 ? -4096 : p > max ? max : p; };
  const int32_t yl_raw = ((y + 2048) >> l) - 2048;
  const int32_t yl = clamp_pos(yl_raw, m.level_max_y[l]);
  const int32_t yl1 = l1 == l ? yl : clamp_pos((yl_raw >> 1) - 1024, m.level_max_y[l1]);
  if (g1 > need->max_x_level) need->max_x_level = g1;
  need_read_rows(need, l, yl);
  need_read_rows(need, l1, yl1);
}

void mipmap_need_levels_span(mipmap_need_rec *need, int32_t y_min, int32_t y_max, int32_t lx_max,
                             int32_t ly_max) {
  if (y_min > y_max) return;
  const mipmap_state_rec &m = mipmap_state;
  // The level clamp of mipmap_read_xy_levels: to 0 .. max, 0 when max < 0.
  auto level_of = [](int32_t v, int32_t max) {
    const int32_t c = v < max ? v : max;
    return c < 0 ? 0 : c;
  };
  const int g = level_of(lx_max, m.max_x_level) >> 12, l = level_of(ly_max, m.max_y_level) >> 12;
  const int g1 = g + 1 < m.n_x_levels ? g + 1 : g;
  const int l1 = l + 1 < m.n_y_levels ? l + 1 : l;
  if (g1 > need->max_x_level) need->max_x_level = g1;
  // A level's row of a position grows with the position: the rows of y_min
  // and of y_max bound those of every position between.
  auto clamp_pos = [](int32_t p, int32_t max) { return p < -4096 ? -4096 : p > max ? max : p; };
  for (int j = 0; j <= l1; j++) {
    const int32_t a = clamp_pos(((y_min + 2048) >> j) - 2048, m.level_max_y[j]);
    const int32_t b = clamp_pos(((y_max + 2048) >> j) - 2048, m.level_max_y[j]);
    need_read_rows(need, j, a);
    need_read_rows(need, j, b);
  }
}

void fill_mipmap_levels_and_borders_needed(const mipmap_need_rec &need) {
  const mipmap_state_rec &m = mipmap_state;
  int32_t lo[MIPMAP_MAX_LEVELS], hi[MIPMAP_MAX_LEVELS];
  for (int j = 0; j < MIPMAP_MAX_LEVELS; j++) {
    lo[j] = need.row_lo[j];
    hi[j] = need.row_hi[j];
  }
  // From the highest y-level down: a border row copies a real row of its own
  // level when y wraps, and real row r (1 .. h) averages rows 2r - 1 and 2r
  // of the level below.
  for (int j = m.n_y_levels - 1; j >= 0; j--) {
    const int32_t h = m.padded_height[j] - 2;
    if (lo[j] < 0) lo[j] = 0;
    if (hi[j] > h + 1) hi[j] = h + 1;
    if (lo[j] > hi[j]) continue;
    if (mipmap_wrap_y) {
      if (lo[j] == 0) {
        const int32_t r = mipmap_mirror_y ? 1 : h;
        if (r > hi[j]) hi[j] = r;
      }
      if (hi[j] == h + 1) {
        const int32_t r = mipmap_mirror_y ? h : 1;
        if (r < lo[j]) lo[j] = r;
      }
    }
    const int32_t a = lo[j] < 1 ? 1 : lo[j], b = hi[j] > h ? h : hi[j];
    if (j > 0 && a <= b) {
      if (2 * a - 1 < lo[j - 1]) lo[j - 1] = 2 * a - 1;
      if (2 * b > hi[j - 1]) hi[j - 1] = 2 * b;
    }
  }
  const int top = need.max_x_level < m.n_x_levels - 1 ? need.max_x_level : m.n_x_levels - 1;
  // Level 0: every row's x-level 0 borders, the x-levels of the rows needed.
  x_fill_lo = (lo[0] < 1 ? 1 : lo[0]) - 1;
  x_fill_hi = (hi[0] > m.height ? m.height : hi[0]) - 1;
  x_fill_top = top;
  mp_claims_reset(&fill_claims);
  fork_processes(forked_fill_mipmap_x_levels);
  fill_mipmap_border_rows(0);
  y_fill_samples = m.level_x_offset[top] + m.elnum * m.padded_width[top];
  for (int j = 1; j < m.n_y_levels; j++) {
    if (lo[j] > hi[j]) continue;
    if (check_pointer_abort()) return;
    const int32_t h = m.padded_height[j] - 2;
    mipmap_y_level = j;
    y_fill_lo = (lo[j] < 1 ? 1 : lo[j]) - 1;
    y_fill_hi = (hi[j] > h ? h : hi[j]) - 1;
    if (y_fill_lo <= y_fill_hi) {
      mp_claims_reset(&fill_claims);
      fork_processes(forked_fill_mipmap_y_level);
    }
    if (lo[j] == 0 || hi[j] == h + 1) fill_mipmap_border_rows(j);
  }
}

void set_mipmap_from_node(node *image, node *wrap, int levels_on) {
  maybe_make_mipmap(temp_width, temp_height, image->elnum, levels_on);
  eval_node_tree_into_mipmap_toplevel(image);
  set_mipmap_edge_flags(wrap->value[0], wrap->value[1]);
  fill_mipmap_levels_and_borders();
}

void free_mipmap_elements() {
  free_long_image();
  mipmap_state = mipmap_state_rec{};
}

void install_mipmap_hooks() {
  get_mipmap_line_pixel_hook = get_mipmap_line_pixel;
  exit_caches.free_mipmap_elements = free_mipmap_elements;
}
