// The short-image pyramid: planes shrunk 2:1 per level with a 1-2-1 kernel,
// expanded back by linear interpolation, and the save and scaling of the
// render's resolution globals so that image operations and the evaluator
// work on the reduced planes as if they were the render.
#include <cmath>
#include <cstdint>

#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

// Worker slots, written on the main thread before each fork.
const int16_t *pyr_src = nullptr;
int16_t *pyr_dst = nullptr;
int pyr_src_w = 0, pyr_src_h = 0;
// Counts the rows handed out by claims, which is not the same thing in every pass: the averaging
// sets it to the full target height, the vertical expansion to the number of in-between rows. The
// horizontal expansion claims pyr_src_h rows instead.
int pyr_dst_w = 0, pyr_dst_rows = 0;

// The resolution state saved by the one active level.
struct saved_resolution {
  Q_RasterInfo temp_raster;
  Q_RenderInfo render;
  int32_t temp_width, temp_height;
  int32_t display_width, display_height;  // the scaled uncropped frame
  int32_t frame_width, frame_height;      // the normalising frame size
  float frame_aspect;
  int32_t current_field;
  fix temp_x0_fix, temp_y0_fix;
};
saved_resolution saved{};
// There is one save slot, so levels do not nest. This flag guards the slot from being overwritten
// by values that are already scaled.
int level_active = 0;

// Rows are independent: the workers take pieces of them as they come free
// (the claims are cleared before each fork).
mp_claims pyr_claims;

template <class RowFun>
void claimed_rows(int rows, RowFun row) {
  const int grain = mp_claim_grain(rows, 4);
  int start = 0, count = 0;
  while (claim_processor_chunk(&pyr_claims, rows, grain, &start, &count))
    for (int r = start; r < start + count; r++) row(r);
}

// The claims are used up by the previous pass, so without the reset the workers would find no rows
// left. Callers read the result right after this returns and therefore rely on the fork having
// finished.
void fork_claimed(mp_worker_fun worker) {
  mp_claims_reset(&pyr_claims);
  fork_processes(worker);
}

// Target pixel (x, y) is centred on source pixel (2x, 2y), and neighbours beyond an edge repeat
// the edge pixel. With w = 5 the last target column, 2, reads source columns 3, 4 and 4.
int forked_average_down_short_image() {
  const int w = pyr_src_w, h = pyr_src_h, dw = pyr_dst_w;
  claimed_rows(pyr_dst_rows, [=](int y) {
    const int yc = 2 * y;
    const int ya = yc - 1 < 0 ? 0 : yc - 1;
    const int yb = yc + 1 >= h ? h - 1 : yc + 1;
    const int yc2 = yc >= h ? h - 1 : yc;
    const int16_t *ra = pyr_src + static_cast<ptrdiff_t>(ya) * w;
    const int16_t *rc = pyr_src + static_cast<ptrdiff_t>(yc2) * w;
    const int16_t *rb = pyr_src + static_cast<ptrdiff_t>(yb) * w;
    int16_t *out = pyr_dst + static_cast<ptrdiff_t>(y) * dw;
    for (int x = 0; x < dw; x++) {
      const int xc0 = 2 * x;
      const int xc = xc0 >= w ? w - 1 : xc0;
      const int xa = xc0 - 1 < 0 ? 0 : xc0 - 1;
      const int xb = xc0 + 1 >= w ? w - 1 : xc0 + 1;
      const int32_t top = ra[xa] + 2 * ra[xc] + ra[xb];
      const int32_t mid = rc[xa] + 2 * rc[xc] + rc[xb];
      const int32_t bot = rb[xa] + 2 * rb[xc] + rb[xb];
      // The nine weights add up to 16. Adding 7 rather than 8 rounds an exact half down: a sum of
      // 8 gives 0 and 9 gives 1, while a flat 1000 gives 16007 >> 4 = 1000.
      out[x] = static_cast<int16_t>((top + 2 * mid + bot + 7) >> 4);
    }
  });
  return 0;
}

// Source rows (pyr_src_w x pyr_src_h, packed) into every second row of the
// target (pyr_dst_w wide), doubled in width.
int forked_interpolate_up_horiz() {
  const int sw = pyr_src_w, a = pyr_dst_w;
  claimed_rows(pyr_src_h, [=](int s) {
    const int16_t *src = pyr_src + static_cast<ptrdiff_t>(s) * sw;
    int16_t *t = pyr_dst + static_cast<ptrdiff_t>(2 * s) * a;
    for (int j = 0; j + 1 < sw; j++) {
      t[2 * j] = src[j];
      t[2 * j + 1] = static_cast<int16_t>((src[j] + src[j + 1]) >> 1);
    }
    // The last source sample has no right neighbour to average with. For sw = 3 it lands in column
    // 4, which ends a target of width 5; a width of 6 has a column 5 too, filled with the same
    // sample.
    t[2 * sw - 2] = src[sw - 1];
    if ((a & 1) == 0) t[a - 1] = src[sw - 1];
  });
  return 0;
}

// Target rows 1, 3, ... between two filled rows, as their average.
int forked_interpolate_up_vert() {
  const int a = pyr_dst_w;
  // Needs the even rows already written by the horizontal pass. Only odd rows are written here, so
  // no worker changes a row that another one reads.
  claimed_rows(pyr_dst_rows, [=](int k) {
    const int16_t *above = pyr_dst + static_cast<ptrdiff_t>(2 * k) * a;
    const int16_t *below = above + 2 * a;
    int16_t *t = pyr_dst + static_cast<ptrdiff_t>(2 * k + 1) * a;
    for (int x = 0; x < a; x++) t[x] = static_cast<int16_t>((above[x] + below[x]) >> 1);
  });
  return 0;
}

// Divides by 2^n rounding up, which equals halving with (v + 1) >> 1 n times: 13 goes to 7 and
// then 4, and (13 + 3) >> 2 is also 4. Both directions of the pyramid depend on this agreement.
int level_size(int v, int n) { return static_cast<int>((static_cast<int64_t>(v) + (int64_t{1} << n) - 1) >> n); }

// Rounds towards minus infinity, so negative origins move consistently: -5 at a quarter gives -2,
// where a plain cast would give -1.
int floor_scaled(int v, float e) { return static_cast<int>(floorf(static_cast<float>(v) * e)); }

}  // namespace

// Starts from temp_width x temp_height as they stand at the call. The result is left packed at the
// start of each plane, and scratch must hold one plane of the first reduced size.
void average_down_short_images(int16_t *planes[], int n_planes, int levels, int16_t *scratch) {
  for (int p = 0; p < n_planes; p++) {
    int w = temp_width, h = temp_height;
    for (int l = 0; l < levels && w > 0 && h > 0; l++) {
      const int w2 = (w + 1) >> 1, h2 = (h + 1) >> 1;
      pyr_src = planes[p];
      pyr_dst = scratch;
      pyr_src_w = w;
      pyr_src_h = h;
      pyr_dst_w = w2;
      pyr_dst_rows = h2;
      fork_claimed(forked_average_down_short_image);
      // The workers cannot average in place, since their packed output would overwrite source rows
      // that others still read.
      mp_memcpy_fun(planes[p], scratch, static_cast<unsigned>(w2) * static_cast<unsigned>(h2) * 2u);
      w = w2;
      h = h2;
    }
  }
}

void interpolate_up_short_images(int16_t *planes[], int n_planes, int levels, int16_t *scratch) {
  const int W = temp_width, H = temp_height;
  if (W <= 0 || H <= 0) return;
  for (int p = 0; p < n_planes; p++) {
    // Goes from the coarsest level to the finest. For W = 13 and two levels, the widths go from 4
    // to 7, then from 7 to 13.
    for (int n = levels - 1; n >= 0; n--) {
      const int a = level_size(W, n), m = level_size(H, n);
      const int sw = (a + 1) >> 1, sh = (m + 1) >> 1;
      mp_memcpy_fun(scratch, planes[p], static_cast<unsigned>(sw) * static_cast<unsigned>(sh) * 2u);
      pyr_src = scratch;
      pyr_dst = planes[p];
      pyr_src_w = sw;
      pyr_src_h = sh;
      pyr_dst_w = a;
      fork_claimed(forked_interpolate_up_horiz);
      // Counts the odd rows that have a filled row below them: rows 1 and 3 for both m = 5 and m =
      // 6. With m = 6, row 5 has nothing below and is copied from row 4 afterwards.
      pyr_dst_rows = (m - 1) >> 1;
      fork_claimed(forked_interpolate_up_vert);
      if ((m & 1) == 0 && m >= 2) {
        int16_t *last = planes[p] + static_cast<ptrdiff_t>(m - 1) * a;
        const int16_t *prev = last - a;
        for (int x = 0; x < a; x++) last[x] = prev[x];
      }
    }
  }
}

void save_originals_and_scale_res_globals(unsigned levels) {
  if (level_active) {
    Q_error(8, "save_originals_and_scale_res_globals: a reduced level is already active.");
    return;
  }
  const int b = 1 << levels;
  const float e = 1.0f / static_cast<float>(b);
  saved.temp_raster = *temp_raster_info;
  saved.render = *render_info;
  saved.temp_width = temp_width;
  saved.temp_height = temp_height;
  saved.display_width = display_width;
  saved.display_height = display_height;
  saved.frame_width = frame_width;
  saved.frame_height = frame_height;
  saved.frame_aspect = frame_aspect;
  saved.current_field = current_field;
  saved.temp_x0_fix = temp_x0_fix;
  saved.temp_y0_fix = temp_y0_fix;
  level_active = 1;

  // The full_res_ values must be taken before the scaling below changes their sources.
  full_res_render_factor = render_info->downsample;
  full_res_pixel_scale = static_cast<float>(render_info->pix_scale);
  full_res_raster_width = temp_raster_info->width;
  full_res_raster_x0 = temp_raster_info->x0;
  full_res_raster_y0 = temp_raster_info->y0;

  Q_RenderInfo &ri = *render_info;
  ri.pix_scale /= b;
  // The ends are inclusive, so the pixel count is scaled, rounding up, and the new end follows
  // from it. With two levels, -6 .. 9 has 16 pixels and becomes -2 .. 1.
  auto scale_pair = [&](int32_t &v0, int32_t &v1) {
    const int n = v1 - v0 + 1;
    const int x0 = floor_scaled(v0, e);
    v1 = x0 + ((n + b - 1) >> levels) - 1;
    v0 = x0;
  };
  scale_pair(ri.crop_x0, ri.crop_x1);
  scale_pair(ri.crop_y0, ri.crop_y1);
  scale_pair(ri.down_x0, ri.down_x1);
  scale_pair(ri.down_y0, ri.down_y1);
  ri.crop_x0 -= b;

  temp_width = level_size(temp_width, levels);
  temp_height = level_size(temp_height, levels);
  temp_pixel_count = temp_width * temp_height;

  Q_RasterInfo &tr = *temp_raster_info;
  tr.width = level_size(tr.width, levels);
  tr.height = level_size(tr.height, levels);
  tr.x0 = floor_scaled(tr.x0, e);
  tr.y0 = floor_scaled(tr.y0, e);
  tr.x1 = tr.x0 + tr.width - 1;
  tr.y1 = tr.y0 + tr.height - 1;

  display_width = level_size(display_width, levels);
  display_height = level_size(display_height, levels);
  frame_width = level_size(frame_width, levels);
  frame_height = level_size(frame_height, levels);
  current_field = 0;
  pixel_step = b;
  temp_x0_fix = floor_scaled(temp_x0_fix, e);
  temp_y0_fix = floor_scaled(temp_y0_fix, e);

  // Taken from the rounded sizes, so it can differ slightly from the full-size ratio: 101 x 51
  // halves to 51 x 26, about 0.510 instead of 0.505.
  const float r = static_cast<float>(display_height) * (1.0f / static_cast<float>(display_width));
  aspect_y_scale_fix = float_to_fix_round(r * y_scale);
  inv_aspect_y_scale_fix = float_to_fix_round(1.0f / (r * y_scale));
}

void restore_original_res_globals() {
  // With no level active the slot holds zeros or old values, which must not reach the globals.
  if (!level_active) return;
  *temp_raster_info = saved.temp_raster;
  *render_info = saved.render;
  temp_width = saved.temp_width;
  temp_height = saved.temp_height;
  temp_pixel_count = temp_width * temp_height;
  display_width = saved.display_width;
  display_height = saved.display_height;
  frame_width = saved.frame_width;
  frame_height = saved.frame_height;
  frame_aspect = saved.frame_aspect;
  current_field = saved.current_field;
  temp_x0_fix = saved.temp_x0_fix;
  temp_y0_fix = saved.temp_y0_fix;
  // Derived from frame_aspect, so it must come after that is restored.
  aspect_y_scale_fix = float_to_fix_round(frame_aspect * y_scale);
  inv_aspect_y_scale_fix = float_to_fix_round(1.0f / (frame_aspect * y_scale));
  // Not part of the saved state: it returns to 1 whatever it was before the level.
  pixel_step = 1;
  level_active = 0;
}

int reduced_resolution_active() { return level_active; }
