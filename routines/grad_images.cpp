// The gradient family: the source is blurred into the long image, scaled in
// place, and differenced per row band on the worker threads: central
// differences inside, doubled one-sided differences on the first and last
// column and row. With tall pixels a row step counts as two units, so the
// vertical differences are halved. Outputs: the two gradient planes, the
// gradient's length, its projection on a direction, or its angle.
#include <algorithm>
#include <cstdint>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "language/user_abort.h"
#include "routines/glow_images.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

// Argument slots of the workers, written on the main thread before a fork.
const int32_t *gr_long = nullptr;  // the scaled, blurred source
int gr_width = 0;
int gr_height = 0;
int16_t *gr_out0 = nullptr;        // gx, or the single output
int16_t *gr_out1 = nullptr;        // gy
fix gr_dx = 0, gr_dy = 0;          // grad_in_direction's normalised direction
revs gr_offset = 0;                // grad_direction's angle offset

enum grad_output { kGradXY, kEdge, kInDirection, kDirection };
grad_output gr_kind = kGradXY;

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int32_t clamp_short(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32767, 32767)); }

// gx and gy of column x of row y (rows a, b around it, shift k).
struct grad_row {
  const int32_t *row, *above, *below;
  int k;
};

grad_row row_geometry(int y) {
  const int w = gr_width, h = gr_height;
  grad_row g{};
  g.row = gr_long + static_cast<ptrdiff_t>(y) * w;
  int a = y - 1, b = y + 1, k = 1;
  if (h == 1) {
    a = b = y;
  } else if (y == 0) {
    a = y;
    k = 2;
  } else if (y == h - 1) {
    b = y;
    k = 2;
  }
  if (anamorphic_p) k -= 1;
  g.above = gr_long + static_cast<ptrdiff_t>(a) * w;
  g.below = gr_long + static_cast<ptrdiff_t>(b) * w;
  g.k = k;
  return g;
}

inline int64_t gx_at(const grad_row &g, int x, int w) {
  if (w < 2) return 0;  // no second column to difference against
  if (x == 0) return 2 * (static_cast<int64_t>(g.row[1]) - g.row[0]);
  if (x == w - 1) return 2 * (static_cast<int64_t>(g.row[w - 1]) - g.row[w - 2]);
  return static_cast<int64_t>(g.row[x + 1]) - g.row[x - 1];
}
inline int64_t gy_at(const grad_row &g, int x) {
  return ((static_cast<int64_t>(g.below[x]) - g.above[x]) * (int64_t{1} << g.k)) >> 1;
}

int forked_grad_rows() {
  int start = 0, count = 0;
  get_processor_chunk(gr_height, &start, &count);
  const int w = gr_width;
  for (int y = start; y < start + count; y++) {
    const grad_row g = row_geometry(y);
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
    for (int x = 0; x < w; x++) {
      const int64_t gx = gx_at(g, x, w), gy = gy_at(g, x);
      switch (gr_kind) {
        case kGradXY:
          gr_out0[base + x] = static_cast<int16_t>(clamp_short(gx));
          gr_out1[base + x] = static_cast<int16_t>(clamp_short(gy));
          break;
        case kEdge: {
          const int32_t cx = clamp_short(gx), cy = clamp_short(gy);
          const int32_t sq = static_cast<int32_t>(
              (static_cast<int64_t>(cx) * cx + static_cast<int64_t>(cy) * cy) >> 8);
          gr_out0[base + x] = static_cast<int16_t>(fix_clamp_to_short(fix_sqrt(sq) >> 2));
          break;
        }
        case kInDirection: {
          const int64_t v = (static_cast<int64_t>(clamp_short(gx)) * gr_dx +
                             static_cast<int64_t>(clamp_short(gy)) * gr_dy) >> 12;
          gr_out0[base + x] = static_cast<int16_t>(clamp_short(v));
          break;
        }
        case kDirection: {
          const int32_t a = fix_atan_revs(clamp32(gx), clamp32(gy));
          gr_out0[base + x] = static_cast<int16_t>((a - gr_offset) & 4095);
          break;
        }
      }
    }
  }
  return 0;
}
int forked_set_grad_images() { return forked_grad_rows(); }
int forked_edge_detect_image() { return forked_grad_rows(); }
int forked_grad_in_direction_image() { return forked_grad_rows(); }
int forked_grad_direction_image() { return forked_grad_rows(); }

// Blurs src into the long image; false when there is nothing to do.
bool blur_source(const int16_t *src, int radius, int subpixel, int width, int height) {
  if (src == nullptr || width <= 0 || height <= 0) return false;
  blur_to_long_image(src, radius, radius, 1, 3, subpixel, 0, width, height);
  return true;
}

void run(grad_output kind, int (*worker)(), int width, int height) {
  gr_long = long_image_buffer;
  gr_width = width;
  gr_height = height;
  gr_kind = kind;
  fork_processes(worker);
}

}  // namespace

void set_grad_images(const int16_t *src, int16_t *gx, int16_t *gy, int radius, fix scale,
                     int subpixel, int width, int height) {
  if (!blur_source(src, radius, subpixel, width, height)) return;
  if (abort_requested_p()) return;
  divide_long_image(scale);
  gr_out0 = gx;
  gr_out1 = gy;
  run(kGradXY, forked_set_grad_images, width, height);
}

void edge_detect_image(const int16_t *src, int16_t *out, int radius, fix scale, int subpixel,
                       int width, int height) {
  if (!blur_source(src, radius, subpixel, width, height)) return;
  divide_long_image(scale);
  gr_out0 = out;
  run(kEdge, forked_edge_detect_image, width, height);
}

void grad_in_direction_image(const int16_t *src, int16_t *out, int radius, fix direction_x,
                             fix direction_y, int subpixel, int width, int height) {
  if (!blur_source(src, radius, subpixel, width, height)) return;
  const fix G = std::max({4096, direction_x, direction_y});
  divide_long_image(G);
  gr_dx = fix_divide_big_safe(direction_x, G);
  gr_dy = fix_divide_big_safe(direction_y, G);
  gr_out0 = out;
  run(kInDirection, forked_grad_in_direction_image, width, height);
}

void grad_direction_image(const int16_t *src, int16_t *out, int radius, revs angle_offset,
                          int subpixel, int width, int height) {
  if (!blur_source(src, radius, subpixel, width, height)) return;
  divide_long_image(32768);
  gr_offset = angle_offset;
  gr_out0 = out;
  run(kDirection, forked_grad_direction_image, width, height);
}
