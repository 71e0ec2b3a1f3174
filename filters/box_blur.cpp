// The box-filter blur that most effects are built on: the plane is copied
// into the long image, blurred by up to three running-sum box passes along x
// and then along y, and scaled back by the total gain. The cost per sample
// does not depend on the radius. With subpixel, a fractional radius is a
// blend of the box sums of the two nearest integer radii.
//
// The x passes run over rows (one row buffer per worker); the y passes run
// over strips of columns gathered into a contiguous block, with one running
// sum per column, so the inner loops are over contiguous memory. A blur of
// one plain pass on each axis into a destination runs as one sweep down the
// rows instead (see sweep_band). Sums wrap at 32 bits; any summation order
// gives the same wrapped sums.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>

#include "evaluator/raster.h"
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

// Columns per strip of the y passes (the y workers poll for an abort before
// each strip; two buffers of a strip's rows stay in the second-level cache),
// and the abort-poll interval of the rows.
constexpr int kStrip = 32;
constexpr int kPollEvery = 16;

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

// The rows, strips of columns or samples of the pass in progress, taken by
// the workers piece by piece as they come free: the x passes' rows, the y
// passes' strips and the copies are each worked on alone. fork_claimed
// clears the counter before it forks.
mp_claims pass_claims;
constexpr int kMinClaimRows = 4;
constexpr int kMinClaimSamples = 16384;
// Rows per piece of the sweep, 0 for equal bands (see run_blur).
int sweep_grain = 0;

void fork_claimed(mp_worker_fun worker) {
  mp_claims_reset(&pass_claims);
  fork_processes(worker);
}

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
  return std::max(w * 12, h * kStrip * 8);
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

// Running sums eight at a time: a vector of differences becomes its prefix
// sums by three shifted adds, and the running total is carried from the
// last lane. The functions that use these are inlined into cloned ones, so
// that each copy has its own vector code.
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void load8(u32x8 *v, const uint32_t *p) { memcpy(v, p, sizeof *v); }
[[gnu::always_inline]] inline void load8(u32x8 *v, const int32_t *p) { memcpy(v, p, sizeof *v); }
[[gnu::always_inline]] inline void load8(u32x8 *v, const int16_t *p) {
  i16x8 a;
  memcpy(&a, p, sizeof a);
  *v = reinterpret_cast<u32x8>(__builtin_convertvector(a, i32x8));
}

// out[k] = s + the sum over m <= k of (e[m] - l[m]), for k < count, at 32
// bits wrapping; returns the last of them (s when count is 0).
template <class T, class U>
[[gnu::always_inline]] inline uint32_t running_sums(const T *e, const T *l, U *out, int count,
                                                    uint32_t s) {
  int k = 0;
  const u32x8 z = {};
  u32x8 run = {s, s, s, s, s, s, s, s};
  for (; k + 8 <= count; k += 8) {
    u32x8 v, left;
    load8(&v, e + k);
    load8(&left, l + k);
    v -= left;
    v += __builtin_shufflevector(z, v, 0, 8, 9, 10, 11, 12, 13, 14);
    v += __builtin_shufflevector(z, v, 0, 1, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 8, 9, 10, 11);
    const u32x8 o = v + run;
    memcpy(out + k, &o, sizeof o);
    run += __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
  }
  s = run[0];
  for (; k < count; k++) {
    s += static_cast<uint32_t>(e[k]) - static_cast<uint32_t>(l[k]);
    out[k] = static_cast<U>(s);
  }
  return s;
}

// d[k] = scaled_short(s[k], f) for k < n, eight at a time: the same
// conversion, product, clamps and truncation, in vectors.
typedef float f32x8 __attribute__((vector_size(32)));

template <class T>
[[gnu::always_inline]] inline void scale_row(const T *s, int16_t *d, int n, float f) {
  static_assert(sizeof(T) == 4);
  const f32x8 fv = {f, f, f, f, f, f, f, f};
  const f32x8 lo = {-32767.0f, -32767.0f, -32767.0f, -32767.0f,
                    -32767.0f, -32767.0f, -32767.0f, -32767.0f};
  const f32x8 hi = {32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f};
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    i32x8 v;
    memcpy(&v, s + k, sizeof v);
    f32x8 x = __builtin_convertvector(v, f32x8) * fv;
    x = x < lo ? lo : x;  // std::max(x, lo)
    x = hi < x ? hi : x;  // std::min(x, hi)
    const i16x8 o = __builtin_convertvector(__builtin_convertvector(x, i32x8), i16x8);
    memcpy(d + k, &o, sizeof o);
  }
  for (; k < n; k++) d[k] = scaled_short(static_cast<int32_t>(s[k]), f);
}

// The box sums of radius r along a line of n samples (r < n), mirrored or
// with black beyond the ends; the samples are read as they are (16 or 32
// bits) and summed at 32 bits, wrapping.
template <class T>
[[gnu::always_inline]] inline void box_line_reflect(const T *__restrict src,
                                                    int32_t *__restrict dst, int r, int n) {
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
  if (i < b_end) {
    sum = running_sums(src + i + r, src + i - r - 1, dst + i, b_end - i, sum);
    i = b_end;
  }
  for (; i < n; i++) {
    const int l = i - r - 1;
    sum += static_cast<uint32_t>(src[2 * n - 1 - (i + r)]) -
           static_cast<uint32_t>(src[l >= 0 ? l : -l - 1]);
    dst[i] = static_cast<int32_t>(sum);
  }
}

template <class T>
[[gnu::always_inline]] inline void box_line_black(const T *__restrict src, int32_t *__restrict dst,
                                                  int r, int n) {
  if (n <= 0) return;
  uint32_t sum = 0;
  for (int j = 0; j <= r && j < n; j++) sum += static_cast<uint32_t>(src[j]);
  dst[0] = static_cast<int32_t>(sum);
  // Three stretches: nothing leaving, both inside, nothing entering.
  int i = 1;
  const int a_end = std::min(n, r + 1);
  for (; i < a_end; i++) {
    if (i + r < n) sum += static_cast<uint32_t>(src[i + r]);
    dst[i] = static_cast<int32_t>(sum);
  }
  const int b_end = n - r;
  if (i < b_end) {
    sum = running_sums(src + i + r, src + i - r - 1, dst + i, b_end - i, sum);
    i = b_end;
  }
  for (; i < n; i++) {
    const int e = i + r, l = i - r - 1;
    if (e < n) sum += static_cast<uint32_t>(src[e]);
    if (l >= 0) sum -= static_cast<uint32_t>(src[l]);
    dst[i] = static_cast<int32_t>(sum);
  }
}

// The one-pass line sums of the 16-bit source (cloned: the templates are
// inlined into each copy).
VZ_CLONES void box_line_reflect16(const int16_t *src, int32_t *dst, int r, int n) {
  box_line_reflect(src, dst, r, n);
}
VZ_CLONES void box_line_black16(const int16_t *src, int32_t *dst, int r, int n) {
  box_line_black(src, dst, r, n);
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
  const int grain = mp_claim_grain(blur_count, kMinClaimSamples);
  int start = 0, count = 0;
  int32_t *dst = long_image_buffer;
  while (claim_processor_chunk(&pass_claims, blur_count, grain, &start, &count))
    for (int i = start; i < start + count; i++) dst[i] = copy_src[i];
  return 0;
}

int forked_blur_long_array_x() {
  const int grain = mp_claim_grain(blur_height, kMinClaimRows);
  int start = 0, count = 0;
  if (!claim_processor_chunk(&pass_claims, blur_height, grain, &start, &count)) return 0;
  const int w = blur_width;
  const blur_pass_plan &p = plan_x;
  int32_t *a = my_scratch();
  int32_t *b = a + w;
  int32_t *lo_tmp = b + w;
  // A first pass without a pre-shift or a subpixel blend sums the source's
  // samples straight into the next buffer (the long image's row when it is
  // the only pass).
  const bool first_direct =
      x_reads_src && p.pass_shift[0] == 0 && !(p.subpixel && p.lo_rad[0] != p.hi_rad[0]);
  do {
    for (int y = start; y < start + count; y++) {
      if ((y - start) % kPollEvery == 0 && check_pointer_abort()) return 0;
      int32_t *row = long_image_buffer + static_cast<ptrdiff_t>(y) * w;
      int32_t *cur = a, *other = b;
      int k = 0;
      if (first_direct) {
        const int16_t *src = copy_src + static_cast<ptrdiff_t>(y) * w;
        int32_t *out = p.n_passes == 1 ? row : cur;
        if (p.edge_mode == 1)
          box_line_reflect16(src, out, p.hi_rad[0], w);
        else
          box_line_black16(src, out, p.hi_rad[0], w);
        k = 1;
      } else if (x_reads_src) {
        const int16_t *__restrict src = copy_src + static_cast<ptrdiff_t>(y) * w;
        int32_t *__restrict c = cur;
        for (int x = 0; x < w; x++) c[x] = src[x];
      } else {
        memcpy(cur, row, static_cast<size_t>(w) * 4);
      }
      for (; k < p.n_passes; k++) {
        line_pass(p, k, cur, k + 1 == p.n_passes ? row : other, lo_tmp, w);
        std::swap(cur, other);
      }
    }
  } while (claim_processor_chunk(&pass_claims, blur_height, grain, &start, &count));
  return 0;
}

// One y pass down the columns [0, cols) of a strip of n rows (cols is
// kStrip when kFull, so that the running sums stay in registers). Row i of
// the input is at in + i * in_step, shifted right by shift as it is read;
// row i of the box sums of radius rh (or their subpixel blend with those of
// radius rl) goes to out + i * out_step, or scaled by f to 16 bits into
// dst + i * dst_step when dst is set.
struct column_pass_args {
  const int32_t *in;
  ptrdiff_t in_step;
  int shift;
  int rh, rl;
  bool blend;
  float wl, wh;
  int n;
  bool mirrored;
  int32_t *out;
  ptrdiff_t out_step;
  int16_t *dst;
  ptrdiff_t dst_step;
  float f;
};

template <bool kFull>
[[gnu::always_inline]] inline void column_pass(const column_pass_args &a, int cols) {
  const int nc = kFull ? kStrip : cols;
  const int n = a.n, shift = a.shift;
  auto row = [&](int j) { return a.in + static_cast<ptrdiff_t>(j) * a.in_step; };
  // The input row j stands for, or -1 for a black one.
  auto source = [&](int j) { return a.mirrored ? mirror(j, n) : (j < 0 || j >= n ? -1 : j); };
  auto start = [&](uint32_t *acc, int r) {
    for (int c = 0; c < nc; c++) acc[c] = 0;
    for (int j = -r; j <= r; j++) {
      const int jj = source(j);
      if (jj < 0) continue;
      const int32_t *__restrict s = row(jj);
      for (int c = 0; c < nc; c++) acc[c] += static_cast<uint32_t>(s[c] >> shift);
    }
  };
  auto slide = [&](uint32_t *acc, int r, int i) {
    const int enter = source(i + r), leave = source(i - r - 1);
    if (enter >= 0 && leave >= 0) {
      const int32_t *__restrict e = row(enter);
      const int32_t *__restrict l = row(leave);
      for (int c = 0; c < nc; c++)
        acc[c] += static_cast<uint32_t>(e[c] >> shift) - static_cast<uint32_t>(l[c] >> shift);
    } else if (enter >= 0) {
      const int32_t *__restrict e = row(enter);
      for (int c = 0; c < nc; c++) acc[c] += static_cast<uint32_t>(e[c] >> shift);
    } else if (leave >= 0) {
      const int32_t *__restrict l = row(leave);
      for (int c = 0; c < nc; c++) acc[c] -= static_cast<uint32_t>(l[c] >> shift);
    }
  };
  uint32_t hi[kStrip], lo[kStrip] = {};
  int32_t v[kStrip];
  auto emit = [&](int i) {
    const uint32_t *sums = hi;
    if (a.blend) {
      for (int c = 0; c < nc; c++) {
        const float x = static_cast<float>(static_cast<int32_t>(lo[c])) * a.wl;
        const float y = static_cast<float>(static_cast<int32_t>(hi[c])) * a.wh;
        v[c] = vzf_float_to_int_trunc(x + y);
      }
      sums = reinterpret_cast<const uint32_t *>(v);
    }
    if (a.dst != nullptr)
      scale_row(sums, a.dst + static_cast<ptrdiff_t>(i) * a.dst_step, nc, a.f);
    else
      memcpy(a.out + static_cast<ptrdiff_t>(i) * a.out_step, sums, static_cast<size_t>(nc) * 4);
  };
  start(hi, a.rh);
  if (a.blend) {
    start(lo, a.rl);
    emit(0);
    for (int i = 1; i < n; i++) {
      slide(hi, a.rh, i);
      slide(lo, a.rl, i);
      emit(i);
    }
    return;
  }
  // Three stretches: the leaving row beyond the top, both inside, the
  // entering row beyond the bottom.
  emit(0);
  const int r = a.rh;
  int i = 1;
  for (const int top = std::min(n, r + 1); i < top; i++) {
    slide(hi, r, i);
    emit(i);
  }
  if (i < n - r) {
    const int32_t *e = row(i + r), *l = row(i - r - 1);
    for (; i < n - r; i++, e += a.in_step, l += a.in_step) {
      for (int c = 0; c < nc; c++)
        hi[c] += static_cast<uint32_t>(e[c] >> shift) - static_cast<uint32_t>(l[c] >> shift);
      emit(i);
    }
  }
  for (; i < n; i++) {
    slide(hi, r, i);
    emit(i);
  }
}

VZ_CLONES void column_pass_full(const column_pass_args &a) { column_pass<true>(a, kStrip); }
VZ_CLONES void column_pass_part(const column_pass_args &a, int cols) {
  column_pass<false>(a, cols);
}

// The passes of the y plan over one line of a strip (rows first_row,
// first_row + row_step, ..., n of them), columns [x, x + cols), cols <=
// kStrip. The first pass reads the long image; the passes between go
// through the scratch buffers a and b (n rows of kStrip values); the last
// writes the scaled result into copy_dst (y_writes_dst) or the sums back
// into the long image, whose strip the first pass has read by then.
void blur_strip(int x, int cols, int first_row, int row_step, int n, int32_t *a, int32_t *b) {
  const blur_pass_plan &p = plan_y;
  const ptrdiff_t line = static_cast<ptrdiff_t>(row_step) * blur_width;
  const ptrdiff_t first = static_cast<ptrdiff_t>(first_row) * blur_width + x;
  column_pass_args args{};
  args.in = long_image_buffer + first;
  args.in_step = line;
  args.n = n;
  args.mirrored = p.edge_mode == 1;
  int32_t *next = a;
  for (int k = 0; k < p.n_passes; k++) {
    args.shift = p.pass_shift[k];
    args.rh = p.hi_rad[k];
    args.rl = p.lo_rad[k];
    args.blend = p.subpixel && p.lo_rad[k] != p.hi_rad[k];
    args.wl = p.lo_weight[k];
    args.wh = p.frac;
    args.dst = nullptr;
    const bool last = k + 1 == p.n_passes;
    if (last && y_writes_dst) {
      args.dst = copy_dst + first;
      args.dst_step = line;
      args.f = out_factor;
    } else if (last && k > 0) {
      args.out = long_image_buffer + first;
      args.out_step = line;
    } else {
      args.out = next;
      args.out_step = kStrip;
    }
    if (cols == kStrip)
      column_pass_full(args);
    else
      column_pass_part(args, cols);
    args.in = args.out;
    args.in_step = args.out_step;
    next = next == a ? b : a;
  }
  // One pass into the long image went through a buffer: copy it back.
  if (p.n_passes == 1 && !y_writes_dst)
    for (int i = 0; i < n; i++)
      memcpy(long_image_buffer + first + i * line, a + static_cast<ptrdiff_t>(i) * kStrip,
             static_cast<size_t>(cols) * 4);
}

// --- The one-pass blur in one sweep -------------------------------------------
//
// With one box pass on each axis, no pre-shift and no subpixel blend, the
// result is the two-dimensional box sum of the source (mirrored or black
// beyond the edges, wrapped at 32 bits) scaled into the destination. Sums
// modulo 2^32 do not depend on their order, so the y sums may come first:
// each worker keeps one running sum per column over its band of rows (the
// entering and leaving rows read from the 16-bit source), and sums each row
// of those along x into the destination. Nothing goes through the long
// image, and a worker's working set is a few rows.

// The box sums of radius r along a row of n column sums: col[-r .. n + r)
// holds the row with its edge extension.
[[gnu::always_inline]] inline void box_row_from_columns(const uint32_t *col, uint32_t *out, int r,
                                                        int n) {
  uint32_t s = 0;
  for (int k = -r; k <= r; k++) s += col[k];
  out[0] = s;
  running_sums(col + 1 + r, col - r, out + 1, n - 1, s);
}

// The source the sweep reads (the source plane, or its copy when the blur
// runs in place), and the radii of its two passes.
const int16_t *sweep_src = nullptr;
int sweep_rx = 0;
int sweep_ry = 0;
bool sweep_mirrored = false;

int forked_copy_source_for_sweep() {
  const int grain = mp_claim_grain(blur_height, kMinClaimRows);
  const size_t w = static_cast<size_t>(blur_width);
  int start = 0, count = 0;
  while (claim_processor_chunk(&pass_claims, blur_height, grain, &start, &count))
    memcpy(const_cast<int16_t *>(sweep_src) + start * w, copy_src + start * w,
           static_cast<size_t>(count) * w * 2);
  return 0;
}

// Rows [y0, y1) of the destination. The worker's scratch holds the column
// sums with room for their x extension, then one row of x sums.
VZ_CLONES void sweep_band(int y0, int y1) {
  const int w = blur_width, h = blur_height, rx = sweep_rx, ry = sweep_ry;
  const bool mirrored = sweep_mirrored;
  const int16_t *src = sweep_src;
  const float f = out_factor;
  uint32_t *colbuf = reinterpret_cast<uint32_t *>(my_scratch());
  uint32_t *__restrict col = colbuf + rx;
  uint32_t *__restrict sums = colbuf + w + 2 * rx;
  // The source row j stands for, or null for a black row.
  auto row = [&](int j) -> const int16_t * {
    if (mirrored)
      j = mirror(j, h);
    else if (j < 0 || j >= h)
      return nullptr;
    return src + static_cast<ptrdiff_t>(j) * w;
  };
  for (int x = -rx; x < w + rx; x++) col[x] = 0;
  for (int j = y0 - ry; j <= y0 + ry; j++) {
    const int16_t *__restrict s = row(j);
    if (s == nullptr) continue;
    for (int x = 0; x < w; x++) col[x] += static_cast<uint32_t>(s[x]);
  }
  for (int y = y0; y < y1; y++) {
    if ((y - y0) % kPollEvery == 0 && check_pointer_abort()) return;
    if (y > y0) {
      const int16_t *__restrict e = row(y + ry);
      const int16_t *__restrict l = row(y - ry - 1);
      if (e != nullptr && l != nullptr) {
        for (int x = 0; x < w; x++)
          col[x] += static_cast<uint32_t>(e[x]) - static_cast<uint32_t>(l[x]);
      } else if (e != nullptr) {
        for (int x = 0; x < w; x++) col[x] += static_cast<uint32_t>(e[x]);
      } else if (l != nullptr) {
        for (int x = 0; x < w; x++) col[x] -= static_cast<uint32_t>(l[x]);
      }
    }
    if (mirrored)
      for (int k = 0; k < rx; k++) {
        col[-1 - k] = col[k];
        col[w + k] = col[w - 1 - k];
      }
    box_row_from_columns(col, sums, rx, w);
    int16_t *__restrict d = copy_dst + static_cast<ptrdiff_t>(y) * w;
    scale_row(sums, d, w, f);
  }
}

// A piece starts with its own column sums over the rows around its first
// row, the same wrapped sums the running ones reach there; it costs 2 ry + 1
// row additions, so the sweep takes pieces only when they are several times
// that long (sweep_grain).
int forked_sweep() {
  int start = 0, count = 0;
  if (sweep_grain <= 0) {
    get_processor_chunk(blur_height, &start, &count);
    if (count > 0) sweep_band(start, start + count);
    return 0;
  }
  while (claim_processor_chunk(&pass_claims, blur_height, sweep_grain, &start, &count)) {
    sweep_band(start, start + count);
    if (abort_requested_p()) break;
  }
  return 0;
}

// Rows per piece of a sweep with window rows of column sums: at least four
// windows, and equal bands when that leaves fewer than two pieces a worker
// or there is one worker.
int sweep_piece_rows(int height, int window) {
  int index = 0, workers = 1;
  get_processor_info(&index, &workers);
  const int grain = std::max(mp_claim_grain(height, kMinClaimRows), 4 * window);
  return workers > 1 && static_cast<int64_t>(grain) * 2 * workers <= height ? grain : 0;
}

bool plain_one_pass(const blur_pass_plan &p) {
  return p.n_passes == 1 && p.pass_shift[0] == 0 && !(p.subpixel && p.lo_rad[0] != p.hi_rad[0]);
}

// Strips of kStrip columns (the last one narrower), each worked on alone.
int blur_columns(bool fields) {
  const int strips = (blur_width + kStrip - 1) / kStrip;
  const int grain = mp_claim_grain(strips, 1);
  int first = 0, count = 0;
  if (!claim_processor_chunk(&pass_claims, strips, grain, &first, &count)) return 0;
  const int h = blur_height;
  int32_t *a = my_scratch();
  int32_t *b = a + static_cast<size_t>(h) * kStrip;
  do {
    for (int k = first; k < first + count; k++) {
      if (check_pointer_abort()) return 0;
      const int x = k * kStrip;
      const int cols = std::min(kStrip, blur_width - x);
      if (fields) {
        blur_strip(x, cols, 0, 2, h - (h >> 1), a, b);
        if ((h >> 1) > 0) blur_strip(x, cols, 1, 2, h >> 1, a, b);
      } else {
        blur_strip(x, cols, 0, 1, h, a, b);
      }
    }
  } while (claim_processor_chunk(&pass_claims, strips, grain, &first, &count));
  return 0;
}

int forked_blur_long_array_y() { return blur_columns(false); }
int forked_blur_long_array_y_separate_fields() { return blur_columns(true); }

int forked_scale_long_to_image() {
  const int grain = mp_claim_grain(blur_count, kMinClaimSamples);
  const float f = out_factor;
  const int32_t *src = long_image_buffer;
  int start = 0, count = 0;
  while (claim_processor_chunk(&pass_claims, blur_count, grain, &start, &count))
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

VZ_CLONES void shift_line_buffer_vals(int32_t *line, int shift, int n) {
  if (shift <= 0 || n <= 0) return;
  for (int i = 0; i < n; i++) line[i] >>= shift;
}

VZ_CLONES void box_filter_line_reflect_edge(const int32_t *src, int32_t *dst, int r, int n) {
  box_line_reflect(src, dst, r, n);
}

VZ_CLONES void box_filter_line_black_edge(const int32_t *src, int32_t *dst, int r, int n) {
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

plane_frame frame_of_plane(int width, int height) {
  if (width == temp_width && height == temp_height && display_width > 0 && display_height > 0)
    return {display_width, display_height, temp_raster_info != nullptr ? temp_raster_info->x0 : 0,
            temp_raster_info != nullptr ? temp_raster_info->y0 : 0};
  return {width, height, 0, 0};
}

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

  // The plans of both axes; the y plan starts from the gain of the x one.
  // A pass reaches at most half a line less one: half the frame's line for a
  // plane of the render (a region's plane is cut to what it needs, and must
  // take the whole frame's radii), never more than its own line holds.
  const plane_frame frame = frame_of_plane(width, height);
  const int line_w = frame.width, line_h = frame.height;
  const int cap_x = std::min((line_w >> 1) - 1, width - 1);
  const int cap_y = fields ? std::min((line_h >> 2) - 1, (height >> 1) - 1) : std::min((line_h >> 1) - 1, height - 1);
  int32_t W = 4096;
  const bool x_pass = x_radius >= 1;
  if (x_pass)
    build_blur_pass_plan(&plan_x, x_radius, cap_x, n_passes, subpixel, edge_mode, &W);
  int R = fields ? (y_radius >> 1) : y_radius;
  const bool y_pass = R > 0;
  if (y_pass) {
    if (nonsquare_pixels_p) R = vzf_float_to_int_trunc(static_cast<float>(R) * (1.0f / y_scale));
    build_blur_pass_plan(&plan_y, R, cap_y, n_passes, subpixel, edge_mode, &W);
  }
  if (dst != nullptr && y_pass && !fields && plain_one_pass(plan_y) &&
      (!x_pass || plain_one_pass(plan_x))) {
    sweep_rx = x_pass ? plan_x.hi_rad[0] : 0;
    sweep_ry = plan_y.hi_rad[0];
    sweep_mirrored = edge_mode == 1;
    out_factor = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                 (static_cast<float>(W) * (1.0f / 4096.0f));
    copy_dst = dst;
    // In place, the workers read a copy of the source (in the long image):
    // a worker's rows are other workers' edge rows.
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t bytes = static_cast<uintptr_t>(count) * 2;
    sweep_src = src;
    if (s0 < d0 + bytes && d0 < s0 + bytes) {
      sweep_src = reinterpret_cast<const int16_t *>(long_image_buffer);
      fork_claimed(forked_copy_source_for_sweep);
    }
    sweep_grain = sweep_piece_rows(height, 2 * sweep_ry + 1);
    fork_claimed(forked_sweep);
    long_image_weight = W;
    return !abort_requested_p();
  }

  if (x_pass) {
    x_reads_src = true;
    fork_claimed(forked_blur_long_array_x);
  } else {
    fork_claimed(forked_copy_to_long_image);
  }
  if (abort_requested_p()) return false;
  if (y_pass) {
    if (dst != nullptr) {
      out_factor = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                   (static_cast<float>(W) * (1.0f / 4096.0f));
      copy_dst = dst;
      y_writes_dst = true;
    }
    fork_claimed(fields ? forked_blur_long_array_y_separate_fields : forked_blur_long_array_y);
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
  fork_claimed(forked_scale_long_to_image);
}
