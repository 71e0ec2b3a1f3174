// The box-filter blur that most effects are built on: the plane is copied
// into the long image, blurred by up to three running-sum box passes along x
// and then along y, and scaled back by the total gain. The cost per sample
// does not depend on the radius. With subpixel, a fractional radius is a
// blend of the box sums of the two nearest integer radii.
//
// The x passes run over rows (one row buffer per worker); the y passes run
// over strips of 16 columns gathered into a contiguous block, with one
// running sum per column, so the inner loops are over contiguous memory.
// Sums wrap at 32 bits; any summation order gives the same wrapped sums.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/clones.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

namespace {

// Columns per strip of the y pass (the y workers poll for an abort before
// each strip), and the abort-poll interval of the x rows.
constexpr int kStrip = 128;
constexpr int kPollEvery = 16;
// Columns per strip of the one-pass y sums that read the long image directly.
constexpr int kDirectStrip = 512;

// Argument slots of the workers, written on the main thread before a fork.
const int16_t *copy_src = nullptr;
int16_t *copy_dst = nullptr;
// When set, the y workers write the scaled result into copy_dst directly
// (blur_image) instead of leaving the sums in the long image.
bool y_writes_dst = false;
// The x workers read the source plane itself (no separate copy pass).
bool x_reads_src = false;
int blur_width = 0;
int blur_height = 0;
int blur_count = 0;
float out_factor = 1.0f;
blur_pass_plan plan_x{};
blur_pass_plan plan_y{};

// Per-worker scratch, kept between blurs so that no worker allocates (or
// touches fresh pages) inside a run: made on the main thread before a fork
// for every worker index, freed by free_blur_scratch.
struct worker_scratch {
  void *p;
  size_t bytes;
};
worker_scratch scratch_pool[MP_MAX_THREADS];

}  // namespace

// Makes the scratch of every worker the coming fork will run at least
// `bytes` long. Sizes are size_t (a tall plane's y strips need more than a
// signed 32-bit count can say); a block the system cannot give is reported
// as exhausted memory and ends the call, never used short.
void ensure_blur_scratch(size_t bytes) {
  int index = 0, workers = 1;
  get_processor_info(&index, &workers);
  workers = std::clamp(workers, 1, MP_MAX_THREADS);
  for (int k = 0; k < workers; k++) {
    worker_scratch &w = scratch_pool[k];
    if (w.bytes >= bytes) continue;
    void *old = w.p;
    w.p = nullptr;
    w.bytes = 0;
    free(old);
    void *block = malloc(bytes);
    if (block == nullptr) {
      Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n",
              static_cast<long>(bytes));
      abort_to_top_level_cxx(-100);
    }
    w.p = block;
    w.bytes = bytes;
  }
}

size_t blur_scratch_bytes(int width, int height) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  return std::max(w * 12, h * kStrip * 12);
}

size_t blur_scratch_held(int worker) {
  return worker >= 0 && worker < MP_MAX_THREADS ? scratch_pool[worker].bytes : 0;
}

namespace {

int32_t *my_scratch() {
  int index = 0, count = 1;
  get_processor_info(&index, &count);
  if (index < 0 || index >= MP_MAX_THREADS) index = 0;
  return static_cast<int32_t *>(scratch_pool[index].p);
}

// trunc(float(v) * f) saturated to -32767 .. 32767 (f is finite).
inline int16_t scaled_short(int32_t v, float f) {
  const float x = std::min(std::max(static_cast<float>(v) * f, -32767.0f), 32767.0f);
  return static_cast<int16_t>(static_cast<int32_t>(x));
}

inline int mirror(int j, int n) { return j < 0 ? -j - 1 : (j >= n ? 2 * n - 1 - j : j); }

// The box sums of radius r along a line of n samples (r < n), mirrored or
// with black beyond the ends; the samples are read as they are (16 or 32
// bits) and summed at 32 bits, wrapping.
template <class T>
void box_line_reflect(const T *__restrict src, int32_t *__restrict dst, int r, int n) {
  if (n <= 0) return;
  uint32_t sum = 0;
  for (int j = -r; j <= r; j++) sum += static_cast<uint32_t>(src[mirror(j, n)]);
  dst[0] = static_cast<int32_t>(sum);
  // Three stretches: the leaving sample mirrored, both inside, the entering
  // sample mirrored.
  int i = 1;
  const int a_end = std::min(n, r + 1);
  for (; i < a_end; i++) {
    const int e = i + r;
    sum += static_cast<uint32_t>(src[e < n ? e : 2 * n - 1 - e]) -
           static_cast<uint32_t>(src[r - i]);  // leaving i - r - 1 < 0 mirrors to r - i
    dst[i] = static_cast<int32_t>(sum);
  }
  const int b_end = n - r;
  for (; i < b_end; i++) {
    sum += static_cast<uint32_t>(src[i + r]) - static_cast<uint32_t>(src[i - r - 1]);
    dst[i] = static_cast<int32_t>(sum);
  }
  for (; i < n; i++) {
    const int l = i - r - 1;
    sum += static_cast<uint32_t>(src[2 * n - 1 - (i + r)]) -
           static_cast<uint32_t>(src[l >= 0 ? l : -l - 1]);
    dst[i] = static_cast<int32_t>(sum);
  }
}

template <class T>
void box_line_black(const T *__restrict src, int32_t *__restrict dst, int r, int n) {
  if (n <= 0) return;
  uint32_t sum = 0;
  for (int j = 0; j <= r && j < n; j++) sum += static_cast<uint32_t>(src[j]);
  dst[0] = static_cast<int32_t>(sum);
  for (int i = 1; i < n; i++) {
    const int e = i + r, l = i - r - 1;
    if (e < n) sum += static_cast<uint32_t>(src[e]);
    if (l >= 0) sum -= static_cast<uint32_t>(src[l]);
    dst[i] = static_cast<int32_t>(sum);
  }
}

// One pass of one line: pre-shift, then the box sums (or the subpixel blend
// of two box sums) from cur into out. lo_tmp is scratch for the lower sums.
void line_pass(const blur_pass_plan &p, int k, int32_t *cur, int32_t *out, int32_t *lo_tmp,
               int n) {
  shift_line_buffer_vals(cur, p.pass_shift[k], n);
  auto box = p.edge_mode == 1 ? box_filter_line_reflect_edge : box_filter_line_black_edge;
  if (p.subpixel && p.lo_rad[k] != p.hi_rad[k]) {
    box(cur, out, p.hi_rad[k], n);
    box(cur, lo_tmp, p.lo_rad[k], n);
    const float wl = p.lo_weight[k], wh = p.frac;
    for (int i = 0; i < n; i++) {
      const float a = static_cast<float>(lo_tmp[i]) * wl;
      const float b = static_cast<float>(out[i]) * wh;
      out[i] = vzf_float_to_int_trunc(a + b);
    }
  } else {
    box(cur, out, p.hi_rad[k], n);
  }
}

int forked_copy_to_long_image() {
  int start = 0, count = 0;
  get_processor_chunk(blur_count, &start, &count);
  int32_t *dst = long_image_buffer;
  for (int i = start; i < start + count; i++) dst[i] = copy_src[i];
  return 0;
}

int forked_blur_long_array_x() {
  int start = 0, count = 0;
  get_processor_chunk(blur_height, &start, &count);
  if (count <= 0) return 0;
  const int w = blur_width;
  const blur_pass_plan &p = plan_x;
  int32_t *a = my_scratch();
  int32_t *b = a + w;
  int32_t *lo_tmp = b + w;
  // One pass without a pre-shift or a subpixel blend sums the source's
  // samples straight into the long image's row.
  const bool x_direct = x_reads_src && p.n_passes == 1 && p.pass_shift[0] == 0 &&
                        !(p.subpixel && p.lo_rad[0] != p.hi_rad[0]);
  for (int y = start; y < start + count; y++) {
    if ((y - start) % kPollEvery == 0 && check_pointer_abort()) return 0;
    int32_t *row = long_image_buffer + static_cast<ptrdiff_t>(y) * w;
    int32_t *cur = a, *other = b;
    if (x_direct) {
      const int16_t *src = copy_src + static_cast<ptrdiff_t>(y) * w;
      if (p.edge_mode == 1)
        box_line_reflect(src, row, p.hi_rad[0], w);
      else
        box_line_black(src, row, p.hi_rad[0], w);
      continue;
    }
    if (x_reads_src) {
      const int16_t *__restrict src = copy_src + static_cast<ptrdiff_t>(y) * w;
      int32_t *__restrict c = cur;
      for (int x = 0; x < w; x++) c[x] = src[x];
    } else {
      memcpy(cur, row, static_cast<size_t>(w) * 4);
    }
    for (int k = 0; k < p.n_passes; k++) {
      line_pass(p, k, cur, k + 1 == p.n_passes ? row : other, lo_tmp, w);
      std::swap(cur, other);
    }
  }
  return 0;
}

// Box sums down the columns of a strip: in and out hold n rows of kStrip
// contiguous values.
void column_box(const int32_t *in, int32_t *out, int r, int n, int edge_mode) {
  uint32_t acc[kStrip];
  for (int c = 0; c < kStrip; c++) acc[c] = 0;
  const bool mirrored = edge_mode == 1;
  for (int j = -r; j <= r; j++) {
    int jj = mirrored ? mirror(j, n) : j;
    if (jj < 0 || jj >= n) continue;
    const int32_t *src = in + static_cast<ptrdiff_t>(jj) * kStrip;
    for (int c = 0; c < kStrip; c++) acc[c] += static_cast<uint32_t>(src[c]);
  }
  for (int c = 0; c < kStrip; c++) out[c] = static_cast<int32_t>(acc[c]);
  for (int i = 1; i < n; i++) {
    int enter = i + r, leave = i - r - 1;
    if (mirrored) {
      enter = mirror(enter, n);
      leave = mirror(leave, n);
    }
    int32_t *dst = out + static_cast<ptrdiff_t>(i) * kStrip;
    if (enter < n && leave >= 0) {
      const int32_t *e = in + static_cast<ptrdiff_t>(enter) * kStrip;
      const int32_t *l = in + static_cast<ptrdiff_t>(leave) * kStrip;
      for (int c = 0; c < kStrip; c++)
        acc[c] += static_cast<uint32_t>(e[c]) - static_cast<uint32_t>(l[c]);
    } else if (enter < n) {
      const int32_t *e = in + static_cast<ptrdiff_t>(enter) * kStrip;
      for (int c = 0; c < kStrip; c++) acc[c] += static_cast<uint32_t>(e[c]);
    } else if (leave >= 0) {
      const int32_t *l = in + static_cast<ptrdiff_t>(leave) * kStrip;
      for (int c = 0; c < kStrip; c++) acc[c] -= static_cast<uint32_t>(l[c]);
    }
    for (int c = 0; c < kStrip; c++) dst[c] = static_cast<int32_t>(acc[c]);
  }
}

// The passes of the y plan over one line of a strip (rows first_row,
// first_row + row_step, ..., n of them), columns [x, x + cols).
void blur_strip(int x, int cols, int first_row, int row_step, int n, int32_t *a, int32_t *b,
                int32_t *c) {
  const blur_pass_plan &p = plan_y;
  const int w = blur_width;
  for (int i = 0; i < n; i++) {
    const int32_t *src = long_image_buffer + static_cast<ptrdiff_t>(first_row + i * row_step) * w + x;
    int32_t *d = a + static_cast<ptrdiff_t>(i) * kStrip;
    memcpy(d, src, static_cast<size_t>(cols) * 4);
    if (cols < kStrip) memset(d + cols, 0, static_cast<size_t>(kStrip - cols) * 4);
  }
  int32_t *cur = a, *other = b;
  const size_t total = static_cast<size_t>(n) * kStrip;
  for (int k = 0; k < p.n_passes; k++) {
    const int shift = p.pass_shift[k];
    if (shift > 0)
      for (size_t i = 0; i < total; i++) cur[i] >>= shift;
    if (p.subpixel && p.lo_rad[k] != p.hi_rad[k]) {
      column_box(cur, other, p.hi_rad[k], n, p.edge_mode);
      column_box(cur, c, p.lo_rad[k], n, p.edge_mode);
      const float wl = p.lo_weight[k], wh = p.frac;
      for (size_t i = 0; i < total; i++) {
        const float lo = static_cast<float>(c[i]) * wl;
        const float hi = static_cast<float>(other[i]) * wh;
        other[i] = vzf_float_to_int_trunc(lo + hi);
      }
    } else {
      column_box(cur, other, p.hi_rad[k], n, p.edge_mode);
    }
    std::swap(cur, other);
  }
  if (y_writes_dst) {
    const float f = out_factor;
    for (int i = 0; i < n; i++) {
      int16_t *__restrict dst = copy_dst + static_cast<ptrdiff_t>(first_row + i * row_step) * w + x;
      const int32_t *__restrict s = cur + static_cast<ptrdiff_t>(i) * kStrip;
      for (int j = 0; j < cols; j++) dst[j] = scaled_short(s[j], f);
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    int32_t *dst = long_image_buffer + static_cast<ptrdiff_t>(first_row + i * row_step) * w + x;
    memcpy(dst, cur + static_cast<ptrdiff_t>(i) * kStrip, static_cast<size_t>(cols) * 4);
  }
}

// The one-pass y plan without a subpixel blend, writing dst: box sums down
// the columns [x, x + cols) read straight from the long image's rows, one
// running sum per column, each row scaled into dst as soon as it is summed.
// The same sums as column_box over a gathered strip, without the strip.
VZ_CLONES void direct_column_box(int x, int cols) {
  const blur_pass_plan &p = plan_y;
  const int w = blur_width, n = blur_height, r = p.hi_rad[0];
  const int shift = p.pass_shift[0];
  const bool mirrored = p.edge_mode == 1;
  const float f = out_factor;
  const int32_t *base = long_image_buffer + x;
  auto row = [&](int j) { return base + static_cast<ptrdiff_t>(j) * w; };
  uint32_t acc[kDirectStrip];
  for (int c = 0; c < cols; c++) acc[c] = 0;
  for (int j = -r; j <= r; j++) {
    const int jj = mirrored ? mirror(j, n) : j;
    if (jj < 0 || jj >= n) continue;
    const int32_t *__restrict src = row(jj);
    for (int c = 0; c < cols; c++) acc[c] += static_cast<uint32_t>(src[c] >> shift);
  }
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      int enter = i + r, leave = i - r - 1;
      if (mirrored) {
        enter = mirror(enter, n);
        leave = mirror(leave, n);
      }
      const bool has_e = enter < n, has_l = leave >= 0;
      const int32_t *__restrict e = has_e ? row(enter) : nullptr;
      const int32_t *__restrict l = has_l ? row(leave) : nullptr;
      if (has_e && has_l) {
        for (int c = 0; c < cols; c++)
          acc[c] += static_cast<uint32_t>(e[c] >> shift) - static_cast<uint32_t>(l[c] >> shift);
      } else if (has_e) {
        for (int c = 0; c < cols; c++) acc[c] += static_cast<uint32_t>(e[c] >> shift);
      } else if (has_l) {
        for (int c = 0; c < cols; c++) acc[c] -= static_cast<uint32_t>(l[c] >> shift);
      }
    }
    int16_t *__restrict dst = copy_dst + static_cast<ptrdiff_t>(i) * w + x;
    for (int c = 0; c < cols; c++) dst[c] = scaled_short(static_cast<int32_t>(acc[c]), f);
  }
}

bool direct_y_pass() {
  return y_writes_dst && plan_y.n_passes == 1 &&
         !(plan_y.subpixel && plan_y.lo_rad[0] != plan_y.hi_rad[0]);
}

int blur_columns(bool fields) {
  int start = 0, count = 0;
  get_processor_chunk(blur_width, &start, &count);
  if (count <= 0) return 0;
  const int h = blur_height;
  const size_t per = static_cast<size_t>(h) * kStrip;
  int32_t *a = my_scratch();
  int32_t *b = a + per;
  int32_t *c = b + per;
  if (!fields && direct_y_pass()) {
    for (int x = start; x < start + count; x += kDirectStrip) {
      if (check_pointer_abort()) return 0;
      direct_column_box(x, std::min(kDirectStrip, start + count - x));
    }
    return 0;
  }
  for (int x = start; x < start + count; x += kStrip) {
    if (check_pointer_abort()) return 0;
    const int cols = std::min(kStrip, start + count - x);
    if (fields) {
      blur_strip(x, cols, 0, 2, h - (h >> 1), a, b, c);
      if ((h >> 1) > 0) blur_strip(x, cols, 1, 2, h >> 1, a, b, c);
    } else {
      blur_strip(x, cols, 0, 1, h, a, b, c);
    }
  }
  return 0;
}

int forked_blur_long_array_y() { return blur_columns(false); }
int forked_blur_long_array_y_separate_fields() { return blur_columns(true); }

int forked_scale_long_to_image() {
  int start = 0, count = 0;
  get_processor_chunk(blur_count, &start, &count);
  const float f = out_factor;
  const int32_t *src = long_image_buffer;
  for (int i = start; i < start + count; i++) copy_dst[i] = scaled_short(src[i], f);
  return 0;
}

}  // namespace

// --- Line primitives ------------------------------------------------------------

void set_n_pass_blur_rads(int radius, int n_passes, int length, int *radii) {
  int cap = (length >> 1) - 1;
  if (cap < 0) cap = 0;
  int left = radius;
  for (int k = 0; k < n_passes; k++) {
    int r = left / (n_passes - k);
    if (r > cap) r = cap;
    radii[k] = r;
    left -= r;
  }
}

void shift_line_buffer_vals(int32_t *line, int shift, int n) {
  if (shift <= 0 || n <= 0) return;
  for (int i = 0; i < n; i++) line[i] >>= shift;
}

void box_filter_line_reflect_edge(const int32_t *src, int32_t *dst, int r, int n) {
  box_line_reflect(src, dst, r, n);
}

void box_filter_line_black_edge(const int32_t *src, int32_t *dst, int r, int n) {
  box_line_black(src, dst, r, n);
}

void interp_line_buffers(int32_t *a, const int32_t *b, float wa, float wb, int n) {
  for (int i = 0; i < n; i++) {
    const float x = static_cast<float>(a[i]) * wa;
    const float y = static_cast<float>(b[i]) * wb;
    a[i] = vzf_float_to_int_trunc(x + y);
  }
}

void build_blur_pass_plan(blur_pass_plan *plan, int R, int cap, int n_passes, int subpixel,
                          int edge_mode, int32_t *W) {
  blur_pass_plan p{};
  p.n_passes = n_passes;
  p.subpixel = subpixel ? 1 : 0;
  p.edge_mode = edge_mode;
  int hi, lo;
  if (subpixel) {
    hi = ((R - 1) >> 12) + 1;
    lo = R >> 12;
    p.frac = static_cast<float>(R & 4095) / 4096.0f;
  } else {
    hi = lo = static_cast<int>((static_cast<int64_t>(R) + 2048) >> 12);
    p.frac = 0.0f;
  }
  if (hi < 0) hi = 0;
  if (lo < 0) lo = 0;
  if (cap < 0) cap = 0;
  // The split of set_n_pass_blur_rads with the given cap.
  auto split = [&](int total, int *radii) {
    int left = total;
    for (int k = 0; k < n_passes; k++) {
      int r = left / (n_passes - k);
      if (r > cap) r = cap;
      radii[k] = r;
      left -= r;
    }
  };
  split(hi, p.hi_rad);
  split(lo, p.lo_rad);
  int32_t w = *W;
  for (int k = 0; k < n_passes; k++) {
    const int s = 2 * p.hi_rad[k] + 1;
    int shift = bit_length(w) + bit_length(s) - long_image_bit_budget;
    if (shift < 0) shift = 0;
    p.pass_shift[k] = shift;
    w = (w >> shift) * s;
    const float q = static_cast<float>(2 * p.hi_rad[k] + 1) / static_cast<float>(2 * p.lo_rad[k] + 1);
    p.lo_weight[k] = static_cast<float>(static_cast<double>(q) * (1.0 - static_cast<double>(p.frac)));
  }
  *W = w;
  *plan = p;
}

// --- Front ends -------------------------------------------------------------------

namespace {

// The passes of blur_to_long_image; with y_writes_dst the last y pass writes
// the scaled result into copy_dst (blur_image) instead of the long image.
// Returns false when an abort cut it short.
bool run_blur(const int16_t *src, int x_radius, int y_radius, int edge_mode, int n_passes,
              int subpixel, int fields, int width, int height, int16_t *dst, fix scale) {
  if (n_passes < 1) n_passes = 1;
  if (n_passes > 3) n_passes = 3;
  maybe_make_long_image(width, height);
  const int64_t count = static_cast<int64_t>(width) * height;
  y_writes_dst = false;
  if (count <= 0) {
    long_image_weight = 4096;
    return true;
  }
  copy_src = src;
  blur_width = width;
  blur_height = height;
  blur_count = static_cast<int>(count);
  ensure_blur_scratch(blur_scratch_bytes(width, height));

  int32_t W = 4096;
  if (x_radius >= 1) {
    const int cap = (width >> 1) - 1;
    build_blur_pass_plan(&plan_x, x_radius, cap, n_passes, subpixel, edge_mode, &W);
    x_reads_src = true;
    fork_processes(forked_blur_long_array_x);
  } else {
    fork_processes(forked_copy_to_long_image);
  }
  if (abort_requested_p()) return false;
  int R = fields ? (y_radius >> 1) : y_radius;
  if (R > 0) {
    if (nonsquare_pixels_p) R = vzf_float_to_int_trunc(static_cast<float>(R) * (1.0f / y_scale));
    const int cap = fields ? (height >> 2) - 1 : (height >> 1) - 1;
    build_blur_pass_plan(&plan_y, R, cap, n_passes, subpixel, edge_mode, &W);
    if (dst != nullptr) {
      out_factor = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                   (static_cast<float>(W) * (1.0f / 4096.0f));
      copy_dst = dst;
      y_writes_dst = true;
    }
    fork_processes(fields ? forked_blur_long_array_y_separate_fields : forked_blur_long_array_y);
    y_writes_dst = false;
  }
  long_image_weight = W;
  return true;
}

}  // namespace

void blur_to_long_image(const int16_t *src, int x_radius, int y_radius, int edge_mode,
                        int n_passes, int subpixel, int fields, int width, int height) {
  run_blur(src, x_radius, y_radius, edge_mode, n_passes, subpixel, fields, width, height, nullptr,
           4096);
}

void free_blur_scratch() {
  for (worker_scratch &w : scratch_pool) {
    void *old = w.p;
    w.p = nullptr;
    w.bytes = 0;
    free(old);
  }
}

void blur_image(const int16_t *src, int16_t *dst, int x_radius, int y_radius, int edge_mode,
                int n_passes, fix scale, int subpixel, int fields, int width, int height) {
  if (abort_requested_p()) return;
  const int64_t count64 = static_cast<int64_t>(width) * height;
  if (count64 <= 0 || count64 > INT32_MAX / 2) return;
  const int count = static_cast<int>(count64);
  if (scale == 0) {
    mp_memset_fun(dst, 0, static_cast<unsigned>(count) * 2u);
    return;
  }
  if (x_radius <= 0 && y_radius <= 0) {
    if (src != dst) mp_memcpy_fun(dst, src, static_cast<unsigned>(count) * 2u);
    if (scale != 4096) scale_image(dst, scale, width, height);
    return;
  }
  if (n_passes <= 0) n_passes = 1;
  if (n_passes >= 4) n_passes = 3;
  // With a y pass, its workers write dst; the long image then holds the
  // sums after the x passes only.
  const int R = fields ? (y_radius >> 1) : y_radius;
  const bool y_pass = R > 0;
  if (!run_blur(src, x_radius, y_radius, edge_mode, n_passes, subpixel, fields, width, height,
                dst, scale))
    return;
  if (abort_requested_p()) return;
  if (y_pass) return;
  out_factor = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
               (static_cast<float>(long_image_weight) * (1.0f / 4096.0f));
  copy_dst = dst;
  blur_count = count;
  fork_processes(forked_scale_long_to_image);
}
