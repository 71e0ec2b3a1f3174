// Lens-blur defocus: a plane averaged over a flat kernel of the chosen shape,
// in gamma space. The plane goes through the forward gamma table, every row
// becomes a running sum in the long image, each output pixel adds one span of
// running sums per kernel row (the two rows of a pair added first), plus the
// anti-aliased edge cells with subpixel, and the average over the visible
// kernel goes back through the inverse gamma table.
//
// Kernel sums are 64-bit (a large bright kernel passes 2^31); spans are
// differences of 32-bit running sums, exact while one span fits 31 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluator/need_rect.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

namespace {

// Worker slots, written on the main thread before each fork.
int16_t *df_src = nullptr;
const int16_t *df_dst = nullptr;  // the gamma-space copy (subpixel)
int df_width = 0, df_height = 0;
int df_field_flag = 0;

int forked_fill_long_image_with_hsums() {
  int start = 0, count = 0;
  get_processor_chunk(df_height, &start, &count);
  const int w = df_width;
  for (int y = start; y < start + count; y++) {
    const int16_t *s = df_src + static_cast<ptrdiff_t>(y) * w;
    int32_t *d = long_image_buffer + static_cast<ptrdiff_t>(y) * w;
    uint32_t sum = 0;
    for (int x = 0; x < w; x++) {
      sum += static_cast<uint32_t>(static_cast<int32_t>(s[x]));
      d[x] = static_cast<int32_t>(sum);
    }
  }
  return 0;
}

// Adds the span term of running-sum row S with extent L (L >= 0) to acc,
// for x in [x0, x1): the samples max(0, x - L) .. min(width - 1, x + L).
void add_span(int64_t *acc, const int32_t *S, int L, int x0, int x1, int width) {
  const uint32_t *u = reinterpret_cast<const uint32_t *>(S);
  int x = x0;
  int a_end = L + 1 > x0 ? L + 1 : x0;
  if (a_end > x1) a_end = x1;
  const int b_lim = width - L;
  for (; x < a_end; x++) {
    const int e = x + L < width ? x + L : width - 1;
    acc[x] += static_cast<int32_t>(u[e]);
  }
  int b_end = b_lim < x1 ? b_lim : x1;
  for (; x < b_end; x++) acc[x] += static_cast<int32_t>(u[x + L] - u[x - L - 1]);
  for (; x < x1; x++) {
    const int l = x - L - 1;
    acc[x] += static_cast<int32_t>(u[width - 1] - (l >= 0 ? u[l] : 0u));
  }
}

// Adds w * Q at horizontal offset +-c to acc (the partial cells c of one
// kernel row), each pixel's term shifted once.
void add_cells(int64_t *acc, const int32_t *Q, int c, int32_t w, int x0, int x1, int width) {
  if (c == 0) {
    for (int x = x0; x < x1; x++) acc[x] += (static_cast<int64_t>(w) * Q[x]) >> 12;
    return;
  }
  int x = x0;
  const int a_end = c > x0 ? (c < x1 ? c : x1) : x0;
  // (A kernel wider than half a region's plane reaches past its far side.)
  for (; x < a_end; x++)
    if (x + c < width) acc[x] += (static_cast<int64_t>(w) * Q[x + c]) >> 12;
  const int b_end = width - c < x1 ? width - c : x1;
  for (; x < b_end; x++)
    acc[x] += (static_cast<int64_t>(w) * (static_cast<int64_t>(Q[x - c]) + Q[x + c])) >> 12;
  for (; x < x1; x++) acc[x] += (static_cast<int64_t>(w) * Q[x - c]) >> 12;
}

template <bool kSubpixel>
int defocus_worker() {
  const int width = df_width, height = df_height;
  const int rows = circles_rows, cols = circles_cols;
  const int field = df_field_flag ? current_field : 0;
  const bool crop = field_rendering && df_field_flag;
  int x0 = 0, x1 = width;
  int start = 0, count = 0;
  if (crop) {
    x0 = render_info->down_x0 - temp_raster_info->x0;
    x1 = render_info->down_x1 - temp_raster_info->x0 + 1;
    get_processor_chunk(render_info->down_y1 - render_info->down_y0 + 1, &start, &count);
    start += render_info->down_y0 - temp_raster_info->y0;
  } else {
    get_processor_chunk(height, &start, &count);
  }
  if (x0 < 0) x0 = 0;
  if (x1 > width) x1 = width;
  int end = start + count;
  if (start < 0) start = 0;
  if (end > height) end = height;
  if (x0 >= x1 || start >= end) return 0;

  // Per-worker buffers: the sums, the pair of running-sum rows, and the
  // pair of gamma-space rows (subpixel).
  const size_t w = static_cast<size_t>(width);
  void *block = malloc_check_fun(static_cast<int>(w * 8 + w * 4 * (kSubpixel ? 2 : 1)), 0, 0);
  struct freer {
    void *p;
    ~freer() { free_check_fun(p, 0, 0); }
  } guard{block};
  int64_t *acc = static_cast<int64_t *>(block);
  int32_t *pair = reinterpret_cast<int32_t *>(acc + w);
  int32_t *qrow = kSubpixel ? pair + w : nullptr;

  const int32_t *HS = long_image_buffer;
  auto hs = [&](int y) { return HS + static_cast<ptrdiff_t>(y) * width; };
  auto prow = [&](int y) { return df_dst + static_cast<ptrdiff_t>(y) * width; };

  for (int y = start; y < end; y++) {
    if (y % 16 == 0 && check_pointer_abort()) return 0;
    if (field != 0 && (y & 1) + 1 == field) continue;
    for (int x = x0; x < x1; x++) acc[x] = 0;
    for (int r = 0; r < rows; r++) {
      const int L = circles_row_extent[r];
      const bool up = y - r >= 0, down = y + r < height;
      if (!up && !down) continue;
      const bool both = r > 0 && up && down;
      if (L >= 0) {
        if (both) {
          const int lo = x0 - L - 1 > 0 ? x0 - L - 1 : 0;
          const int hi = x1 + L < width ? x1 + L : width;
          const uint32_t *a = reinterpret_cast<const uint32_t *>(hs(y - r));
          const uint32_t *b = reinterpret_cast<const uint32_t *>(hs(y + r));
          uint32_t *t = reinterpret_cast<uint32_t *>(pair);
          for (int x = lo; x < hi; x++) t[x] = a[x] + b[x];
          // The last column's sum is read by the right stretch.
          t[width - 1] = a[width - 1] + b[width - 1];
          add_span(acc, pair, L, x0, x1, width);
        } else {
          add_span(acc, hs(up ? y - r : y + r), L, x0, x1, width);
        }
      }
      if (kSubpixel) {
        const int16_t *row_cells = circles_table + static_cast<ptrdiff_t>(r) * cols;
        int c = L + 1;
        if (c >= cols || row_cells[c] == 0) continue;
        if (both) {
          const int lo = x0 - (cols - 1) > 0 ? x0 - (cols - 1) : 0;
          const int hi = x1 + cols - 1 < width ? x1 + cols - 1 : width;
          const int16_t *a = prow(y - r), *b = prow(y + r);
          for (int x = lo; x < hi; x++) qrow[x] = static_cast<int32_t>(a[x]) + b[x];
        } else {
          const int16_t *a = prow(up ? y - r : y + r);
          const int lo = x0 - (cols - 1) > 0 ? x0 - (cols - 1) : 0;
          const int hi = x1 + cols - 1 < width ? x1 + cols - 1 : width;
          for (int x = lo; x < hi; x++) qrow[x] = a[x];
        }
        for (; c < cols && row_cells[c] != 0; c++) add_cells(acc, qrow, c, row_cells[c], x0, x1, width);
      }
    }
    // The normalisation of a pixel by its distance to the nearer edge (a
    // region's plane can be narrower than two kernels).
    const int fr = std::min({y, height - 1 - y, rows - 1});
    const float *factors = circles_area_table + static_cast<ptrdiff_t>(fr) * cols;
    int16_t *out = df_src + static_cast<ptrdiff_t>(y) * width;
    for (int x = x0; x < x1; x++) {
      const float f = factors[std::min({x, width - 1 - x, cols - 1})];
      const float v = static_cast<float>(acc[x]) * f;
      out[x] = vzf_wrap16(static_cast<int32_t>(gamma_table2_lookup(v)));
    }
  }
  return 0;
}

int forked_defocus_with_hsums_quick() { return defocus_worker<false>(); }
int forked_defocus_with_hsums_subpixel() { return defocus_worker<true>(); }

}  // namespace

void fill_long_image_with_hsums(const int16_t *plane, int width, int height) {
  maybe_make_long_image(width, height);
  df_src = const_cast<int16_t *>(plane);
  df_width = width;
  df_height = height;
  fork_processes(forked_fill_long_image_with_hsums);
}

void defocus_normalize_row(int16_t *out, const int32_t *sums, const float *factors, int x0,
                           int left_end, int right_start, int x1, int width) {
  const int cols = circles_cols;
  for (int x = x0; x < x1; x++) {
    const float f = x < left_end ? factors[x] : x < right_start ? factors[cols - 1] : factors[width - 1 - x];
    out[x] = vzf_wrap16(static_cast<int32_t>(gamma_table2_lookup(static_cast<float>(sums[x]) * f)));
  }
}

namespace {

// Limits the radii so that the kernel and its edge fit in half a width x
// height frame, both in proportion.
void fit_defocus_radii(float *rx, float *ry, int subpixel, int width, int height) {
  const float k = subpixel ? 1.0f : 0.5f;
  const float ylim = static_cast<float>(static_cast<double>(height) * 0.5 -
                                        static_cast<double>(k * (*ry / *rx)) - 1.0);
  if (*ry > ylim) {
    *rx = ylim / *ry * *rx;
    *ry = ylim;
  }
  const float xlim = static_cast<float>(static_cast<double>(width) * 0.5 - k - 1.0);
  if (*rx > xlim) {
    *ry = xlim / *rx * *ry;
    *rx = xlim;
  }
}

}  // namespace

// defocus (image 0, radius 1, subpixel 4, shape 5): the image is read as far
// as the kernel defocus_image makes reaches, its radii fitted to the frame
// and widened by the shape (a hexagon reaches 1.1 radii across its corners),
// with one more cell for subpixel edges and, for a kernel taller than wide,
// its edge stretched in y. A radius of 0 reads each pixel alone.
void defocus_need_rect_fun(node *n) {
  float rx = static_cast<float>(need_rect_scaled(need_rect_arg_value(n, 1, 0))) * (1.0f / 4096.0f);
  float ry = static_cast<float>(need_rect_scaled(need_rect_arg_value(n, 1, 1))) * (1.0f / 4096.0f);
  if (!(rx > 0.0f) || !(ry > 0.0f)) {
    need_rect_same(n, 0);
    return;
  }
  if (display_width <= 0 || display_height <= 0) {
    need_rect_full(n, 0);  // no frame to fit the kernel in
    return;
  }
  const int subpixel = need_rect_arg_value(n, 4, 0) > 0 ? 1 : 0;
  if (nonsquare_pixels_p) ry *= inv_y_scale;
  fit_defocus_radii(&rx, &ry, subpixel, display_width, display_height);
  const defocus_kernel_size k = defocus_kernel_size_of(rx, ry, subpixel, display_width, display_height,
                                                       need_rect_arg_value(n, 5, 0) >> 12);
  need_rect_grow(n, 0, k.cols - 1, k.rows - 1);
}

void defocus_image(int16_t *src, int16_t *dst, float rx, float ry, float gamma, float scale,
                   int subpixel, int width, int height, int field_flag, int shape, int frame_width,
                   int frame_height) {
  if (abort_requested_p()) return;
  const int64_t count64 = static_cast<int64_t>(width) * height;
  if (count64 <= 0 || count64 > INT32_MAX / 4) return;
  const int count = static_cast<int>(count64);
  if (!(scale > 0.0f)) {
    mp_memset_fun(src, 0, static_cast<unsigned>(count) * 2u);
    return;
  }
  // The radius fits in half the frame (not the plane, which a region cuts
  // to what it needs).
  const int fit_width = frame_width > 0 ? frame_width : width;
  const int fit_height = frame_height > 0 ? frame_height : height;
  // A frame of one row or column has no kernel cells beside its centre: it
  // is the input times the scale, as with no radius. (A region's plane of
  // one row or column still takes the frame's kernel, as the frame does.)
  if (!(rx > 0.0f) || !(ry > 0.0f) || fit_width < 2 || fit_height < 2) {
    scale_image(src, float_to_fix_round(scale), width, height);
    return;
  }
  if (!(gamma > 0.0f) || !std::isfinite(gamma)) gamma = 1.0f;
  if (nonsquare_pixels_p) ry *= inv_y_scale;
  fit_defocus_radii(&rx, &ry, subpixel, fit_width, fit_height);
  float out_factor = 1.0f;
  if (gamma != 1.0f) {
    const float u = get_defocus_gamma_scale(rx, ry, gamma);
    set_gamma_table(gamma, u);
    apply_gamma_table(src, count);
    out_factor = 1.0f / u;
  }
  make_circle_tables(rx, ry, out_factor, subpixel, fit_width, fit_height, shape);
  if (circles_cols <= 0 || circles_rows <= 0) return;
  fill_long_image_with_hsums(src, width, height);
  set_gamma_table2(gamma, scale);
  int16_t *copy = nullptr;
  if (subpixel) {
    mp_memcpy_fun(dst, src, static_cast<unsigned>(count) * 2u);
    copy = dst;
  }
  df_src = src;
  df_dst = copy;
  df_width = width;
  df_height = height;
  df_field_flag = field_flag ? 1 : 0;
  fork_processes(subpixel ? forked_defocus_with_hsums_subpixel : forked_defocus_with_hsums_quick);
}
