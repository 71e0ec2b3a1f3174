// The matte compositor of the stamp placement: a vertical pass builds one
// 32-bit work row from two source rows, the horizontal pass interpolates it
// through a column table into a coverage row, which blends the colour in.
#include "routines/image_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

namespace {

// Scales are destination pixels per source pixel, and an offset is the destination position of the
// source's left or top edge, so a source position is (destination - offset) / scale.
struct transform_info {
  int32_t src_width, src_height, src_stride;
  int32_t dst_width, dst_rows, dst_stride;
  float scale_x, scale_y, inv_scale_x, inv_scale_y;
  float offset_x, offset_y;
  // With no_zero_fill set, transform_row_interp writes only columns first_x to last_x and leaves
  // the rest of the output row as it was.
  int32_t no_zero_fill, flip_x, flip_y;
  // For interpolation, x_index is the left sample and x_frac the 12-bit share of its right
  // neighbour. The shrink table reuses x_index for the pixel holding the column's right edge, with
  // x_weight as the share of it.
  int32_t *x_index;
  int32_t *x_frac;
  float *x_weight;
  // The destination columns the source reaches, both inclusive; first_x above last_x means there
  // are none.
  int32_t first_x, last_x;
  int32_t lead_zero_bytes, trail_zero_bytes;
  int32_t start_index;
  float start_frac;
};

// The sizes and the mapping of a transform, the scales' inverses included;
// everything else zero.
transform_info make_transform_info(int32_t src_width, int32_t src_height, int32_t src_stride, int32_t dst_width,
                                   int32_t dst_rows, int32_t dst_stride, float scale_x, float scale_y,
                                   float offset_x, float offset_y) {
  // Zeroing leaves the table pointers null and zero filling on, so a caller must attach its tables
  // before building them. The inverses need positive scales, which both callers check first.
  transform_info t{};
  t.src_width = src_width;
  t.src_height = src_height;
  t.src_stride = src_stride;
  t.dst_width = dst_width;
  t.dst_rows = dst_rows;
  t.dst_stride = dst_stride;
  t.scale_x = scale_x;
  t.scale_y = scale_y;
  t.inv_scale_x = 1.0f / scale_x;
  t.inv_scale_y = 1.0f / scale_y;
  t.offset_x = offset_x;
  t.offset_y = offset_y;
  return t;
}

// Truncation toward zero, one lower for negative positions (a negative whole
// number gives the next lower index and fraction 1).
// Positions far outside any plane are held to +-2^30 first, so the
// conversion is always defined.
inline int32_t floor_index(float v) {
  // The negated comparison is also true for NaN, which therefore ends up at the lower limit
  // instead of reaching the integer conversion.
  if (!(v > -1073741824.0f)) v = -1073741824.0f;
  if (v > 1073741824.0f) v = 1073741824.0f;
  int32_t k = (int32_t)v;
  if (v < 0.0f) k -= 1;
  return k;
}

// A rounded store: add one half, truncate toward zero.
inline int32_t round_store(float v) { return (int32_t)(v + 0.5f); }

// Destination column i stands at column i + x0 of the frame the offsets
// are measured in.
void set_transform_interp_table(transform_info *t, int32_t x0) {
  // Maps pixel centres to pixel centres. At scale 2 and offset 0, column 0 gives u = 0.5 * 0.5 -
  // 0.5 = -0.25, hence index -1 and fraction 0.75: a quarter of the zero sample before the row and
  // three quarters of sample 0.
  float base = t->offset_x - 0.5f;
  float step = t->inv_scale_x;
  // Mirroring measures from the right edge of the drawn image and walks backwards. For 4 source
  // columns at scale 1 and offset 0, column 0 gives u = 3 and column 3 gives u = 0.
  if (t->flip_x) {
    base = base + (float)t->src_width * t->scale_x;
    step = -step;
  }
  t->first_x = t->dst_width;
  t->last_x = -1;
  for (int i = 0; i < t->dst_width; i++) {
    float u = ((float)(i + x0) - base) * step - 0.5f;
    int32_t k = floor_index(u);
    t->x_index[i] = k;
    t->x_frac[i] = float_to_fix_round(u - (float)k);
    // Within these limits x_index runs from -1 to src_width - 1, so the reads at x_index and
    // x_index + 1 need just one extra sample on either side of the work row.
    if (u > -1.0f && u < (float)t->src_width) {
      if (i < t->first_x) t->first_x = i;
      t->last_x = i;
    }
  }
  t->lead_zero_bytes = t->trail_zero_bytes = 0;
  if (!t->no_zero_fill) {
    if (t->first_x > 0 && t->first_x <= t->last_x) t->lead_zero_bytes = 2 * t->first_x;
    if (t->last_x + 1 < t->dst_width && t->first_x <= t->last_x)
      t->trail_zero_bytes = 2 * (t->dst_width - t->last_x - 1);
  }
}

// work points at element 0 of a row with a zero sample before and after.
void transform_row_interp(const int32_t *work, int16_t *out, const transform_info *t) {
  if (t->first_x > t->last_x) {
    if (!t->no_zero_fill) memset(out, 0, 2 * (size_t)t->dst_width);
    return;
  }
  if (t->lead_zero_bytes > 0) memset(out, 0, (size_t)t->lead_zero_bytes);
  if (t->trail_zero_bytes > 0) memset(out + t->last_x + 1, 0, (size_t)t->trail_zero_bytes);
  if (t->scale_x != 1.0f || t->flip_x) {
    for (int i = t->first_x; i <= t->last_x; i++) {
      int32_t a = work[t->x_index[i]], b = work[t->x_index[i] + 1];
      out[i] = (int16_t)(a + (((b - a) * t->x_frac[i]) >> 12));
    }
  } else {
    // At scale 1 without a flip, neighbouring columns are one source pixel apart, so the first
    // column's fraction serves the whole row and the source pointer simply advances.
    const int32_t f = t->x_frac[t->first_x];
    const int32_t *w = work + t->x_index[t->first_x];
    for (int i = t->first_x; i <= t->last_x; i++, w++) {
      if (f == 0)
        out[i] = (int16_t)w[0];
      else
        out[i] = (int16_t)(w[0] + (((w[1] - w[0]) * f) >> 12));
    }
  }
}

// The shrink column table: each column's right edge in the source, the
// pixel that holds it and the share of that pixel left of the edge.
void set_transform_shrink_table(transform_info *t) {
  t->first_x = t->dst_width;
  t->last_x = -1;
  // Starting below any source width lets column 0 count as valid when its right edge already lies
  // past the end of the source.
  float prev = -1.0f;
  for (int i = 0; i < t->dst_width; i++) {
    const float e = ((float)i - (t->offset_x - 1.0f)) * t->inv_scale_x;
    const int32_t k = floor_index(e);
    t->x_index[i] = k;
    t->x_weight[i] = e - (float)k;
    // A column counts when its right edge is inside the source, or when it is the first one whose
    // edge reaches the end. With 4 source pixels at scale 0.5 the edges are 2, 4, 6: columns 0 and
    // 1 are valid, column 2 is not.
    const bool valid = (e > 0.0f && e < (float)t->src_width) || (e >= (float)t->src_width && prev < (float)t->src_width);
    if (valid) {
      if (i < t->first_x) t->first_x = i;
      t->last_x = i;
    }
    prev = e;
  }
  t->lead_zero_bytes = t->trail_zero_bytes = 0;
  if (!t->no_zero_fill) {
    if (t->first_x > 0 && t->first_x <= t->last_x) t->lead_zero_bytes = 2 * t->first_x;
    if (t->last_x + 1 < t->dst_width && t->first_x <= t->last_x)
      t->trail_zero_bytes = 2 * (t->dst_width - t->last_x - 1);
  }
  if (t->first_x <= t->last_x) {
    // The left edge of the first valid column, found as the right edge of the column before it,
    // which may not exist in the table when first_x is 0.
    const float s = ((float)(t->first_x - 1) - (t->offset_x - 1.0f)) * t->inv_scale_x;
    t->start_index = floor_index(s);
    t->start_frac = s - (float)t->start_index;
  }
}

// Area averaging of a work row into an output row (shrinking). Samples
// outside the source count as 0.
void transform_row_average(const int32_t *work, int16_t *out, const transform_info *t) {
  if (t->first_x > t->last_x) {
    memset(out, 0, 2 * (size_t)t->dst_width);
    return;
  }
  if (t->lead_zero_bytes > 0) memset(out, 0, (size_t)t->lead_zero_bytes);
  if (t->trail_zero_bytes > 0) memset(out + t->last_x + 1, 0, (size_t)t->trail_zero_bytes);
  auto at = [&](int32_t k) { return k >= 0 && k < t->src_width ? (float)work[k] : 0.0f; };
  auto span = [&](int32_t from, int32_t to) {  // whole pixels from .. to, inclusive
    float sum = 0.0f;
    for (int32_t k = std::max(from, 0); k <= to && k < t->src_width; k++) sum += (float)work[k];
    return sum;
  };
  // Each column sums the tail of its left pixel, the whole pixels between and the head of its
  // right pixel. At scale 0.5 and offset 0, column 0 spans 0 to 2: samples 0 and 1 in full and a
  // zero share of sample 2, then times 0.5.
  for (int i = t->first_x; i <= t->last_x; i++) {
    int32_t left;
    float left_share;
    if (i == t->first_x) {
      left = t->start_index;
      left_share = 1.0f - t->start_frac;
    } else {
      // The previous column's right edge is this column's left edge, so neighbouring columns split
      // a shared pixel without a gap or overlap.
      left = t->x_index[i - 1];
      left_share = 1.0f - t->x_weight[i - 1];
    }
    const int32_t right = t->x_index[i];
    const float sum = at(left) * left_share + span(left + 1, right - 1) + at(right) * t->x_weight[i];
    out[i] = (int16_t)round_store(sum * t->scale_x);
  }
}

// Frees the per-call blocks on every way out (an abort from the allocator
// included).
struct CallBlocks {
  // The object owns these blocks and frees them once, so it must not be copied.
  void *blocks[5] = {};
  void *take(int slot, int64_t bytes) {
    blocks[slot] = malloc_check_fun((int)bytes, 0, 0);
    return blocks[slot];
  }
  ~CallBlocks() {
    for (void *b : blocks) free_check_fun(b, 0, 0);
  }
};

}  // namespace

// The plane's first column and row are taken as the origin of the frame the offsets are measured
// in.
void transform_and_comp_image(const int16_t *src, int16_t **dst_planes, int n_planes, int src_width,
                              int src_height, int src_stride, int dst_width, int row_begin, int row_end,
                              int dst_stride, float scale_x, float scale_y, float offset_x, float offset_y,
                              int flip_x, int flip_y, const float *colours, float opacity) {
  transform_and_comp_image_at(src, dst_planes, n_planes, src_width, src_height, src_stride, dst_width, row_begin,
                              row_end, dst_stride, scale_x, scale_y, offset_x, offset_y, flip_x, flip_y, colours,
                              opacity, 0, 0);
}

// Blends one flat colour per plane through the matte into rows row_begin up to but not including
// row_end. Rows and columns the matte does not reach keep their contents.
void transform_and_comp_image_at(const int16_t *src, int16_t **dst_planes, int n_planes, int src_width,
                                 int src_height, int src_stride, int dst_width, int row_begin, int row_end,
                                 int dst_stride, float scale_x, float scale_y, float offset_x, float offset_y,
                                 int flip_x, int flip_y, const float *colours, float opacity, int dst_x0,
                                 int dst_y0) {
  if (!(scale_x > 0.0f) || !(scale_y > 0.0f) || !(opacity > 0.0f)) return;
  // The limit of 4 planes is the size of the local colour array.
  if (src_width < 1 || src_height < 1 || dst_width < 1 || n_planes < 1 || n_planes > 4 || row_begin >= row_end)
    return;
  float inv_scale_y = 1.0f / scale_y;
  // A band that no source row reaches is left at once. The test uses the
  // rows' own source positions (with a row of margin), never the band's
  // edges alone: an enlarged matte fades out over half a destination row
  // past its edge, and a test on the edges would drop that row in one band
  // and keep it in another, so the picture would depend on the band split.
  {
    // Local copies, mirrored in the same way as the real offset and step further down. The two
    // must stay in agreement, or a flipped matte could be dropped by mistake.
    float oy = offset_y, iy = inv_scale_y;
    if (flip_y) {
      oy = offset_y + scale_y * (float)src_height;
      iy = -inv_scale_y;
    }
    float v0 = ((float)(row_begin + dst_y0) - (oy - 0.5f)) * iy - 0.5f;
    float v1 = ((float)(row_end - 1 + dst_y0) - (oy - 0.5f)) * iy - 0.5f;
    float lo = v0 < v1 ? v0 : v1, hi = v0 < v1 ? v1 : v0;
    // A row can contribute only for positions between -1 and src_height, so these wider limits may
    // keep a band that draws nothing; the row loop then skips its rows.
    if (hi < -2.0f || lo > (float)src_height + 1.0f) return;
  }

  transform_info t = make_transform_info(src_width, src_height, src_stride, dst_width, row_end, dst_stride, scale_x,
                                         scale_y, offset_x, offset_y);
  // The coverage row is never cleared, so outside first_x to last_x it holds undefined values. The
  // blend loop must stay within those columns.
  t.no_zero_fill = 1;
  t.flip_x = flip_x;
  t.flip_y = flip_y;
  CallBlocks blocks;
  t.x_index = static_cast<int32_t *>(blocks.take(0, 4 * (int64_t)dst_width));
  t.x_frac = static_cast<int32_t *>(blocks.take(1, 4 * (int64_t)dst_width));
  set_transform_interp_table(&t, dst_x0);
  if (t.first_x > t.last_x) return;

  fix colour[4];
  for (int p = 0; p < n_planes; p++) colour[p] = float_to_fix_round(colours[p]);
  if (flip_y) {
    offset_y = offset_y + scale_y * (float)src_height;
    inv_scale_y = -inv_scale_y;
  }
  // The 32 extra bytes put 16 zero bytes on either side of the row. Interpolation reads work[-1]
  // and work[src_width] there, which makes the matte fade to nothing at its left and right edges.
  char *work_block = static_cast<char *>(blocks.take(2, 4 * (int64_t)src_width + 32));
  memset(work_block, 0, 4 * (size_t)src_width + 32);
  int32_t *work = reinterpret_cast<int32_t *>(work_block + 16);
  int16_t *coverage = static_cast<int16_t *>(blocks.take(3, 2 * (int64_t)dst_width));

  for (int y = row_begin; y < row_end; y++) {
    // The vertical twin of the column table: dst_y0 moves only the source position, while y still
    // indexes the rows of the destination plane.
    float v = ((float)(y + dst_y0) - (offset_y - 0.5f)) * inv_scale_y - 0.5f;
    int32_t k = floor_index(v);
    float frac = v - (float)k;
    // Folding the opacity into the row weights carries it through the column pass into the
    // coverage, so the blend needs no further multiplication.
    float w_top = (1.0f - frac) * opacity, w_bottom = frac * opacity;
    bool top = w_top > 0.0f && k >= 0 && k < src_height;
    // A neighbour outside the source counts as zero rather than being repeated. At k = -1 and
    // fraction 0.75, only row 0 is used, at 0.75 of the opacity, which gives the soft upper edge.
    bool bottom = w_bottom > 0.0f && k + 1 >= 0 && k + 1 < src_height;
    if (!top && !bottom) continue;
    if (top && bottom) {
      const int16_t *a = src + (int64_t)k * src_stride, *b = a + src_stride;
      for (int x = 0; x < src_width; x++) work[x] = round_store((float)a[x] * w_top + (float)b[x] * w_bottom);
    } else {
      const int16_t *a = src + (int64_t)(top ? k : k + 1) * src_stride;
      float w = top ? w_top : w_bottom;
      // The plain copy keeps samples exact, whereas round_store moves negative whole values: -5
      // plus one half truncates to -4.
      if (w == 1.0f)
        for (int x = 0; x < src_width; x++) work[x] = a[x];
      else
        for (int x = 0; x < src_width; x++) work[x] = round_store((float)a[x] * w);
    }
    transform_row_interp(work, coverage, &t);
    for (int p = 0; p < n_planes; p++) {
      int16_t *d = dst_planes[p] + (int64_t)y * dst_stride;
      const int32_t c = colour[p];
      for (int x = t.first_x; x <= t.last_x; x++) {
        int32_t s = d[x];
        // Coverage 4096 replaces the pixel and 0 keeps it. For s = 1000, c = 3000 and coverage
        // 2048 the result is 1000 + (2000 * 2048 >> 12) = 2000.
        d[x] = (int16_t)(s + (((c - s) * (int32_t)coverage[x]) >> 12));
      }
    }
  }
}

namespace {

// What the workers of transform_images read.
int16_t *const *tf_src;
int16_t *const *tf_dst;
int tf_planes;
// Points at a local of transform_images, so it may be read only while that call is running its
// workers.
const transform_info *tf_info;

// The horizontal pass of one work row into one destination row.
void horizontal_pass(const int32_t *work, int16_t *out, const transform_info *t) {
  // These cases must match the table transform_images built: the shrink table below scale 1, the
  // interpolation table otherwise. Using the wrong one would read x_weight unset or take edges for
  // sample positions.
  if (t->scale_x != 1.0f) {
    if (t->scale_x >= 1.0f)
      transform_row_interp(work, out, t);
    else
      transform_row_average(work, out, t);
  } else if (t->offset_x != 0.0f) {
    transform_row_interp(work, out, t);
  } else {
    // With scale 1 and offset 0 columns correspond one to one; a destination wider than the source
    // is filled up with zeros.
    const int n = std::min(t->src_width, t->dst_width);
    for (int x = 0; x < n; x++) out[x] = (int16_t)work[x];
    for (int x = n; x < t->dst_width; x++) out[x] = 0;
  }
}

// A work row per worker, with a zero sample before and after the row.
struct WorkRow {
  // Freed by the destructor, so an object must not be copied. Each worker builds its own, since
  // the vertical pass overwrites the row for every output row.
  char *block = nullptr;
  int32_t *row = nullptr;
  explicit WorkRow(int src_width) {
    block = static_cast<char *>(malloc_check_fun((int)(4 * (int64_t)src_width + 32), 0, 0));
    memset(block, 0, 4 * (size_t)src_width + 32);
    row = reinterpret_cast<int32_t *>(block + 16);
  }
  ~WorkRow() { free_check_fun(block, 0, 0); }
};

// Whole-pixel moves: rows are copied directly, with no work row or column table, and everything
// the source does not cover is zeroed.
int forked_transform_shift_rows() {
  const transform_info *t = tf_info;
  int start = 0, rows = 0;
  get_processor_chunk(t->dst_rows, &start, &rows);
  if (rows <= 0) return 0;
  const int dx = (int)t->offset_x, dy = (int)t->offset_y;
  // With src_width 100, dst_width 80 and dx = -30, source columns 30 to 99 go to columns 0 to 69,
  // and 70 to 79 are cleared.
  const int from = std::max(-dx, 0), to0 = std::max(dx, 0), to1 = std::min(t->src_width + dx, t->dst_width);
  const int end = start + rows;
  // Besides saving work, this keeps the copy below valid: past it, to0 is less than to1, so the
  // byte counts are positive and stay within the row.
  const bool empty = from >= t->src_width || start - dy >= t->src_height || end - dy < 0 || to0 >= to1;
  for (int p = 0; p < tf_planes; p++) {
    int16_t *dst = tf_dst[p];
    if (empty) {
      for (int y = start; y < end; y++) memset(dst + (int64_t)y * t->dst_stride, 0, 2 * (size_t)t->dst_width);
      continue;
    }
    for (int y = start; y < end; y++) {
      int16_t *out = dst + (int64_t)y * t->dst_stride;
      const int sy = y - dy;
      if (sy < 0 || sy >= t->src_height) {
        memset(out, 0, 2 * (size_t)t->dst_width);
        continue;
      }
      const int16_t *in = tf_src[p] + (int64_t)sy * t->src_stride;
      memset(out, 0, 2 * (size_t)to0);
      memcpy(out + to0, in + from, 2 * (size_t)(to1 - to0));
      if (to1 < t->dst_width) memset(out + to1, 0, 2 * (size_t)(t->dst_width - to1));
    }
  }
  return 0;
}

// Vertical interpolation for scale_y of 1 or more. The horizontal direction is chosen separately
// in horizontal_pass, so a plane may grow in height while it shrinks in width.
int forked_transform_interp_rows() {
  const transform_info *t = tf_info;
  int start = 0, rows = 0;
  get_processor_chunk(t->dst_rows, &start, &rows);
  if (rows <= 0) return 0;
  WorkRow w(t->src_width);
  int32_t *work = w.row;
  for (int p = 0; p < tf_planes; p++) {
    for (int y = start; y < start + rows; y++) {
      int16_t *out = tf_dst[p] + (int64_t)y * t->dst_stride;
      const float v = ((float)y - (t->offset_y - 0.5f)) * t->inv_scale_y - 0.5f;
      const int32_t k = floor_index(v);
      const float frac = v - (float)k;
      const float w_top = 1.0f - frac, w_bottom = frac;
      const bool top = w_top > 0.0f && k >= 0 && k < t->src_height;
      const bool bottom = w_bottom > 0.0f && k + 1 >= 0 && k + 1 < t->src_height;
      // Unlike the compositor, which skips such rows, this must clear them because the output
      // replaces the destination.
      if (!top && !bottom) {
        memset(out, 0, 2 * (size_t)t->dst_width);
        continue;
      }
      if (top && bottom) {
        const int16_t *a = tf_src[p] + (int64_t)k * t->src_stride, *b = a + t->src_stride;
        for (int x = 0; x < t->src_width; x++) work[x] = round_store((float)a[x] * w_top + (float)b[x] * w_bottom);
      } else {
        const int16_t *a = tf_src[p] + (int64_t)(top ? k : k + 1) * t->src_stride;
        const float wt = top ? w_top : w_bottom;
        if (wt == 1.0f)
          for (int x = 0; x < t->src_width; x++) work[x] = a[x];
        else
          for (int x = 0; x < t->src_width; x++) work[x] = round_store((float)a[x] * wt);
      }
      horizontal_pass(work, out, t);
    }
  }
  return 0;
}

// Vertical area averaging for scale_y below 1: each output row sums the source rows between its
// top and bottom edges, weighted by how much of each is covered.
int forked_transform_average_rows() {
  const transform_info *t = tf_info;
  int start = 0, rows = 0;
  get_processor_chunk(t->dst_rows, &start, &rows);
  if (rows <= 0) return 0;
  WorkRow w(t->src_width);
  int32_t *work = w.row;
  const int sw = t->src_width;
  auto inside = [&](int32_t r) { return r >= 0 && r < t->src_height; };
  for (int p = 0; p < tf_planes; p++) {
    const int16_t *src = tf_src[p];
    auto row = [&](int32_t r) { return src + (int64_t)r * t->src_stride; };
    // The top edge of the band's first row, computed with the same expression as the bottom edge
    // of the row before it, so the result does not depend on where bands are split. It restarts
    // for each plane.
    const float T = ((float)(start - 1) - (t->offset_y - 1.0f)) * t->inv_scale_y;
    int32_t j = floor_index(T);
    float O = T - (float)j;
    for (int y = start; y < start + rows; y++) {
      int16_t *out = tf_dst[p] + (int64_t)y * t->dst_stride;
      const float B = ((float)y - (t->offset_y - 1.0f)) * t->inv_scale_y;
      const int32_t Q = floor_index(B);
      const float P = B - (float)Q;
      // The number of source rows touched, counting partial ones and a last row whose share is 0.
      const int64_t n = (int64_t)Q - j + 1;
      if (j >= t->src_height || Q < 0) {
        memset(out, 0, 2 * (size_t)t->dst_width);
      } else {
        float R = 1.0f - O, S = P;
        // Up to three rows are scaled as they are added. For more, whole rows are summed as
        // integers and the scale is applied once at the end, which avoids rounding at every row.
        const bool prescaled = n <= 3;
        if (prescaled) {
          R *= t->scale_y;
          S *= t->scale_y;
        }
        // Two partial rows are combined with a single rounding. At scale 0.75 and offset 0, output
        // row 0 covers source 0 to 1.333, giving weights of about 0.75 and 0.25.
        if (j >= 0 && Q < t->src_height && n == 2 && R > 0.0f && S > 0.0f) {
          const int16_t *a = row(j), *b = row(Q);
          for (int x = 0; x < sw; x++) work[x] = round_store((float)a[x] * R + (float)b[x] * S);
        } else {
          if (R > 0.0f && j >= 0) {
            const int16_t *a = row(j);
            for (int x = 0; x < sw; x++) work[x] = round_store((float)a[x] * R);
          } else {
            // The work row still holds the previous output row, so it must be cleared when no
            // first row overwrites it.
            memset(work, 0, 4 * (size_t)sw);
          }
          for (int32_t r = std::max(j + 1, 0); r <= Q - 1 && r < t->src_height; r++) {
            const int16_t *a = row(r);
            if (prescaled)
              for (int x = 0; x < sw; x++) work[x] = round_store((float)work[x] + (float)a[x] * t->scale_y);
            else
              for (int x = 0; x < sw; x++) work[x] += a[x];
          }
          if (S > 0.0f && inside(Q)) {
            const int16_t *a = row(Q);
            for (int x = 0; x < sw; x++) work[x] = round_store((float)work[x] + (float)a[x] * S);
          }
          if (!prescaled)
            for (int x = 0; x < sw; x++) work[x] = round_store((float)work[x] * t->scale_y);
        }
        horizontal_pass(work, out, t);
      }
      // The bottom edge becomes the next row's top edge. This has to happen for blank rows too, or
      // the first covered row would start from a stale edge.
      j = Q;
      O = P;
    }
  }
  return 0;
}

}  // namespace

void transform_images(int16_t *const *src_planes, int16_t *const *dst_planes, int n_planes, int src_width,
                      int src_height, int src_stride, int dst_width, int dst_height, int dst_stride, float scale_x,
                      float scale_y, float offset_x, float offset_y) {
  if (n_planes < 1 || dst_width < 1 || dst_height < 1) return;
  const float inv_scale_x = 1.0f / scale_x, inv_scale_y = 1.0f / scale_y;
  // Besides invalid scales and NaN offsets, this catches a source lying wholly outside the
  // destination. The planes are cleared rather than left alone, since callers get every
  // destination row written.
  if (!(scale_x > 0.0f) || !(scale_y > 0.0f) || src_width < 1 || src_height < 1 ||
      -offset_x * inv_scale_x > (float)src_width || -offset_y * inv_scale_y > (float)src_height ||
      ((float)dst_width - offset_x) * inv_scale_x < 0.0f || ((float)dst_height - offset_y) * inv_scale_y < 0.0f ||
      !(offset_x == offset_x) || !(offset_y == offset_y)) {
    for (int p = 0; p < n_planes; p++)
      for (int y = 0; y < dst_height; y++)
        memset(dst_planes[p] + (int64_t)y * dst_stride, 0, 2 * (size_t)dst_width);
    return;
  }
  transform_info t = make_transform_info(src_width, src_height, src_stride, dst_width, dst_height, dst_stride,
                                         scale_x, scale_y, offset_x, offset_y);
  tf_src = src_planes;
  tf_dst = dst_planes;
  tf_planes = n_planes;
  tf_info = &t;
  // Whole offsets at scale 1 need no interpolation. The magnitude limit keeps the conversion to
  // int in the shift worker defined.
  if (scale_x == 1.0f && scale_y == 1.0f && offset_x == truncf(offset_x) && offset_y == truncf(offset_y) &&
      fabsf(offset_x) < 1.0e9f && fabsf(offset_y) < 1.0e9f) {
    fork_processes(forked_transform_shift_rows);
    return;
  }
  // Declared in this scope so the tables outlive the fork below; the workers read them through
  // tf_info.
  CallBlocks blocks;
  t.x_index = static_cast<int32_t *>(blocks.take(0, 4 * (int64_t)dst_width));
  t.x_frac = static_cast<int32_t *>(blocks.take(1, 4 * (int64_t)dst_width));
  if (scale_x < 1.0f) {
    t.x_weight = static_cast<float *>(blocks.take(2, 4 * (int64_t)dst_width));
    set_transform_shrink_table(&t);
  } else {
    set_transform_interp_table(&t, 0);
  }
  // Chosen by the vertical scale alone; both workers leave the horizontal method to
  // horizontal_pass.
  fork_processes(scale_y >= 1.0f ? forked_transform_interp_rows : forked_transform_average_rows);
  tf_info = nullptr;
}
