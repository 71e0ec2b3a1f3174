// Row clipping, the source line fetch and the destination alpha of the pixel
// loop. The clipping rules are plain integer arithmetic; conversions and the
// alpha copy go through the converter hooks, so this file never touches a
// host pixel itself.
#include "evaluator/rows.h"

#include <algorithm>
#include <cstddef>

#include "evaluator/converter_hooks.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/luts.h"

void clip_src_dest(const Q_RasterInfo *rinfo, int32_t x0, int32_t x1, int32_t y,
                   int32_t *pixel_index, int32_t *row_pad, int32_t *n_before, int32_t *n_inside,
                   int32_t *n_after) {
  const int32_t total = x1 - x0 + 1;
  const int32_t r = y - rinfo->y0;
  if (r < 0 || r >= rinfo->height || x1 < rinfo->x0 || x0 > rinfo->x1) {
    *n_before = total;
    *n_inside = 0;
    *n_after = 0;
    return;
  }
  int32_t index = r * rinfo->width;
  *row_pad =
      static_cast<int32_t>((static_cast<int64_t>(r) * rinfo->stride * rinfo->bits_per_channel) / 8);
  int32_t d = rinfo->x0 - x0;
  if (d <= 0) {
    index += -d;
    d = 0;
  }
  const int32_t after = x1 - rinfo->x1 > 0 ? x1 - rinfo->x1 : 0;
  *pixel_index = index;
  *n_after = after;
  *n_inside = total - d - after;
  *n_before = d;
}

void clip1(int32_t lo, int32_t hi, int32_t x0, int32_t x1, int32_t *n_before, int32_t *first_offset,
           int32_t *n_inside, int32_t *n_after) {
  const int32_t total = x1 - x0 + 1;
  if (x1 < lo || x0 > hi) {
    *n_before = total;
    *first_offset = 0;
    *n_inside = 0;
    *n_after = 0;
    return;
  }
  *n_before = lo - x0 > 0 ? lo - x0 : 0;
  *n_after = x1 - hi > 0 ? x1 - hi : 0;
  *n_inside = total - *n_before - *n_after;
  *first_offset = x0 - lo > 0 ? x0 - lo : 0;
}

// The source row that row y of the loop reads: a source's last row also
// stands for the rows just below it.
static int32_t source_row(const Q_RasterInfo *rinfo, int32_t y, int32_t row_offset) {
  if (rinfo->y1 >= y && rinfo->y1 < y + row_offset) return rinfo->y1;
  return y + row_offset;
}

// Where the pixel of sample index pixel_index starts, row_pad the stride
// bytes of the rows above it.
static ptrdiff_t pixel_offset(const Q_RasterInfo *rinfo, int32_t pixel_index, int32_t row_pad) {
  return static_cast<ptrdiff_t>(pixel_index) * rinfo->bytes_per_pixel + row_pad;
}

const uint8_t *src_run_address(const uint8_t *buffer, const Q_RasterInfo *rinfo, int32_t x0, int32_t x1, int32_t y,
                               int32_t row_offset) {
  if (buffer == nullptr || x1 < x0) return nullptr;
  int32_t pixel_index = 0, row_pad = 0, n_before, n_inside, n_after;
  clip_src_dest(rinfo, x0, x1, source_row(rinfo, y, row_offset), &pixel_index, &row_pad, &n_before, &n_inside,
                &n_after);
  if (n_before != 0 || n_after != 0) return nullptr;
  return buffer + pixel_offset(rinfo, pixel_index, row_pad);
}

void copy_into_src_buf(const uint8_t *buffer, Q_RasterInfo *rinfo, int32_t x0, int32_t x1,
                       int32_t y, int32_t *lines[4], int32_t step, int32_t row_offset,
                       int32_t elnum) {
  if (elnum < 1 || elnum > 4) {
    Q_error(8, "copy_into_src_buf: bad elnum %d", elnum);
    abort_to_top_level_cxx(1);
  }
  if (x1 < x0) return;
  int32_t pixel_index = 0, row_pad = 0, n_before, n_inside, n_after;
  clip_src_dest(rinfo, x0, x1, source_row(rinfo, y, row_offset), &pixel_index, &row_pad, &n_before, &n_inside,
                &n_after);
  if (buffer == nullptr) {
    n_before = x1 - x0 + 1;
    n_inside = 0;
    n_after = 0;
  }

  if (n_before > 0 || n_after > 0) {
    int32_t bg[4] = {0, 0, 0, 0};
    call_get_src_bg_pixel(rinfo, elnum, bg);
    // std::fill_n takes the counts and values by value: the lines' stores
    // cannot alias them (their addresses were handed out), so it fills
    // whole vectors at a time.
    const int32_t tail_at = n_before + n_inside;
    for (int e = 0; e < elnum; e++) {
      if (n_before > 0) std::fill_n(lines[e], n_before, bg[e]);
      if (n_after > 0) std::fill_n(lines[e] + tail_at, n_after, bg[e]);
    }
  }
  if (n_inside > 0) {
    const ptrdiff_t offset = pixel_offset(rinfo, pixel_index, row_pad);
    int32_t *inside[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int e = 0; e < elnum; e++) inside[e] = lines[e] + n_before;
    call_convert_native_to_fix_line(rinfo, buffer + offset, inside, n_inside, step, 0,
                                    use_input_lut, elnum, row_offset);
  }
}

void set_dest_alpha(uint8_t *row, int32_t x0, int32_t x1, int32_t y, const Q_RasterInfo *dest_rinfo,
                    const uint8_t *asrc_buffer, const Q_RasterInfo *asrc_rinfo) {
  if (x0 > x1) return;
  call_set_row_alpha_from_source(row, x0, x1, y, dest_rinfo, asrc_buffer, asrc_rinfo);
}
