// Film scratches. The calling thread finds the scratch stretches of the
// visible window of the strip and turns each into a segment with its own
// shape and look; the workers then sweep their bands of rows, keeping the
// scratches that cross the current row, and blend each scratch's brightness
// in by the exact area coverage of its two edges.
//
// Every per-row value (the centre, the noise positions, the widths at the top
// of the row) is computed from the frame row itself rather than accumulated
// from the row above, so the picture does not depend on where a band or a
// tile starts.
#include "routines/scratches.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "nodefuns/kernel_decls.h"
#include "routines/noise.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

inline float unit(uint32_t h) { return (float)((double)(h & 0x3fffffffu) * (1.0 / 1073741824.0)); }
inline float signed_unit(uint32_t h) { return (float)((double)(h & 0x3fffffffu) * (1.0 / 536870912.0) - 1.0); }

// The frame values of the run in progress.
struct ScratchFrame {
  float frame_w, frame_h, half_w;  // the full frame
  float geo_h;                     // rows of the strip per frame
  float aspect;
  float time;
  int plane_w, plane_h;  // the temp image
  int col0, row0;        // its first column and row in the frame
};
ScratchFrame sf;

// What the workers read.
int16_t **fork_planes;
int fork_elnum;
const scratch_segment *fork_segments;
int fork_n_segments;
const scratch_params *fork_params;

void make_scratch_segment(int slot, scratch_segment *seg, const scratch_params *p, float time) {
  const float *width = p->width, *area = p->area, *luma = p->luma, *alpha = p->alpha;
  const float k = width[0] * 0.5f < 1.0f ? 1.0f : 2.0f / width[0];
  const uint32_t base = (uint32_t)slot + (uint32_t)p->seed;
  const uint32_t S1 = scramble_bits(base + 20), S2 = scramble_bits(base + 30), S3 = scramble_bits(base + 40),
                 S4 = scramble_bits(base + 50);
  const float xl = (1.0f + area[0]) * sf.half_w, xr = (1.0f + area[1]) * sf.half_w;
  const uint32_t a = scramble_bits(S1 + 77);
  const float wf = unit(a) * (unit(a) * area[3]);
  const uint32_t b = scramble_bits(S1 + 10101);
  const float centre = xl + unit(b) * (xr - xl);
  const uint32_t c = scramble_bits(b);
  const float amp = (float)((double)area[2] * (double)(c & 0x3fffffffu) * (double)sf.half_w * (1.0 / 1073741824.0));
  const float lo = centre - amp, hi = centre + amp;
  seg->x0 = frescale(qfnoise1((int32_t)S1, wf * seg->start, 10), -1.0f, 1.0f, lo, hi);
  seg->x1 = frescale(qfnoise1((int32_t)S1, wf * seg->end, 10), -1.0f, 1.0f, lo, hi);
  seg->y0 = (seg->start - time) * sf.geo_h;
  seg->y1 = (seg->end - time) * sf.geo_h;
  const float dx = seg->x1 - seg->x0, dy = seg->y1 - seg->y0, dya = sf.aspect * dy;
  const float len = sqrtf(dx * dx + dya * dya);
  const float r = dy != 0.0f ? len / dya : 0.0f;
  const float cs = len != 0.0f ? dya / len : 0.0f;
  const float wm = (sf.aspect * sf.frame_h * (1.0f / 486.0f) +
                    cs * (sf.frame_w * (1.0f / 720.0f) - sf.aspect * sf.frame_h * (1.0f / 486.0f))) *
                   std::min(r, 5.0f);
  seg->x1 = seg->x0 + cs * dx;
  seg->y1 = seg->y0 + cs * dy;
  seg->taper_len = cs * p->taper;
  seg->width_seed = (int32_t)S2;
  const uint32_t d1 = scramble_bits(S2 + 1), d2 = scramble_bits(d1);
  seg->left_freq = (float)(0.01f + (double)(0.99f * unit(d1))) * k * width[3];
  seg->right_freq = (float)(0.01f + (double)(0.99f * unit(d2))) * k * width[3];
  const uint32_t d3 = scramble_bits(S2 - 1), d4 = scramble_bits(d3);
  const float WL = (1.0f + (float)(0.02f + (double)(0.98f * unit(d3))) * width[1]) * width[0] * wm;
  const float WR = (1.0f + (float)(0.02f + (double)(0.98f * unit(d4))) * width[1]) * width[0] * wm;
  seg->left_min = (1.0f - width[2]) * WL;
  seg->left_max = (1.0f + width[2]) * WL;
  seg->right_min = (1.0f - width[2]) * WR;
  seg->right_max = (1.0f + width[2]) * WR;
  if (seg->right_max + seg->left_max < 1.0f) seg->taper_len *= seg->right_max + seg->left_max;
  seg->taper_len *= sf.frame_h + cs * (sf.frame_w - sf.frame_h);
  seg->luma_seed = (int32_t)S4;
  const uint32_t e1 = scramble_bits(S4 - 1), e2 = scramble_bits(e1);
  const float lbase = signed_unit(e2) * luma[0] + p->white;
  seg->luma_lo = lbase - luma[1];
  seg->luma_hi = lbase + luma[1];
  seg->alpha_seed = (int32_t)S3;
  const uint32_t o1 = scramble_bits(S3 - 1), o2 = scramble_bits(o1);
  const float abase = (signed_unit(o2) * alpha[1] + 1.0f) * alpha[0];
  seg->alpha_lo = abase - alpha[0] * alpha[2];
  seg->alpha_hi = abase + alpha[0] * alpha[2];
  seg->gaps = p->gaps;
  seg->gaps_freq = p->gaps_freq;
}

// A growing array of segments (frees itself on every way out).
struct SegmentArray {
  scratch_segment *items = nullptr;
  int count = 0, capacity = 0;
  void push(const scratch_segment &s) {
    if (count == capacity) {
      auto *grown = static_cast<scratch_segment *>(
          malloc_check_fun((int)(sizeof(scratch_segment) * (size_t)(capacity + 10)), 0, 0));
      if (count) memcpy(grown, items, sizeof(scratch_segment) * (size_t)count);
      if (items) free_check_fun(items, 0, 0);
      items = grown;
      capacity += 10;
    }
    items[count++] = s;
  }
  ~SegmentArray() {
    if (items) free_check_fun(items, 0, 0);
  }
};

void set_frame_values() {
  sf.frame_w = (float)frame_width;
  sf.frame_h = (float)frame_height;
  sf.half_w = sf.frame_w * 0.5f;
  sf.geo_h = (float)frame_height;
  sf.aspect = y_scale;
  sf.time = truncf(frame_number);
  sf.plane_w = temp_width;
  sf.plane_h = temp_height;
  sf.col0 = temp_raster_info->x0 - render_info->full_x0;
  sf.row0 = temp_raster_info->y0 - render_info->full_y0;
}

bool nothing_to_draw(const scratch_params *p) {
  return !(p->count > 0.0f) || !(p->length > 0.0f) || !(p->width[0] > 0.0f) || !(p->alpha[0] > 0.0f);
}

void collect_segments(const scratch_params *p, SegmentArray &segs) {
  const float c = std::min(ceilf(p->count), (float)SCRATCH_MAX_SLOTS);
  const int slots = (int)c;
  const float inv_len = 1.0f / p->length;
  const float time = sf.time + p->time_offset;
  for (int i = 0; i < slots; i++) {
    const int32_t slot_seed = (int32_t)scramble_bits((uint32_t)i + (uint32_t)p->seed + 10);
    bool open = false;
    float t = -0.2f, t_open = 0.0f, n_prev = 0.0f;
    auto close = [&](float t_close) {
      scratch_segment s{};
      s.start = time + t_open;
      s.end = time + t_close;
      s.slot_seed = slot_seed;
      make_scratch_segment(i, &s, p, time);
      segs.push(s);
      open = false;
    };
    for (int k = 0; k < 57; k++, t += 0.025f) {
      const float n = fnoise1(slot_seed, (time + t) * inv_len, 8);
      const float crossing = k ? (t - 0.025f) + (0.3f - n_prev) * 0.025f / (n - n_prev) : t;
      if (!open && n > 0.3f) {
        open = true;
        t_open = crossing;
      } else if (open && n <= 0.3f) {
        close(crossing);
      }
      n_prev = n;
      if (k == 56 && open) close(t + 0.025f);
    }
  }
  // A strict order by (y0, x0); equal keys keep the order of discovery.
  auto key = [](float v) { return v == v ? v : -INFINITY; };
  std::stable_sort(segs.items, segs.items + segs.count, [&](const scratch_segment &a, const scratch_segment &b) {
    if (key(a.y0) != key(b.y0)) return key(a.y0) < key(b.y0);
    return key(a.x0) < key(b.x0);
  });
}

struct active_scratch {
  const scratch_segment *segment;
  int first_row;     // the frame row where the scratch became active
  int last_row;      // the last row this worker processed (carry of the widths)
  float left, right;  // widths at the top of the row after last_row
  active_scratch *next, *prev;
};

// The first frame row that activates the segment, or INT32_MAX when no row
// does: the first row y with y0 <= y + 1, which must also satisfy
// y1 >= y and y1 > max(y, y0).
int activation_row(const scratch_segment &s) {
  float f = ceilf(s.y0 - 1.0f);
  if (!(f > -1.0e9f)) f = -1.0e9f;
  if (f > 1.0e9f) return INT32_MAX;
  const int y = (int)f;
  const float yf = (float)y;
  if (s.y1 >= yf && s.y1 > std::max(yf, s.y0)) return y;
  return INT32_MAX;
}

struct RowLook {
  float alpha;  // opacity on the row, 0 when hidden
  float gap;    // the gap factor G
  float e, f;   // tapered widths at the bottom of the row
};

// The per-row values of scratch s at frame row y (all pure functions of y).
RowLook row_look(const scratch_segment &s, int y, float inv_h, float time_offset, const float *alpha_p,
                 float taper) {
  const float yf = (float)y;
  const float pos = (inv_h * yf + time_offset) + s.start;
  const float t = pos + inv_h;
  RowLook r{};
  float a = s.alpha_lo == s.alpha_hi
                ? s.alpha_lo
                : frescale(fnoise1(s.alpha_seed, t * alpha_p[3], 5), -1.0f, 1.0f, s.alpha_lo, s.alpha_hi);
  a = fclamp(a, 0.0f, 1.0f);
  float G = 1.0f;
  if ((double)s.gaps < 0.999) {
    const float v =
        frescale(fnoise1((int32_t)scramble_bits((uint32_t)s.slot_seed), t * s.gaps_freq, 8), -1.0f, 1.0f, 0.0f, 1.0f);
    if (v < s.gaps - 0.1f) {
      a = 0.0f;
      G = 0.0f;
    } else if (v < s.gaps + 0.1f) {
      G = (v + (0.1f - s.gaps)) * 5.0f;
      a = a * G;
    }
  }
  r.alpha = a;
  r.gap = G;
  float e = frescale(fnoise1(s.width_seed, t * s.left_freq, 5), -1.0f, 1.0f, s.left_min, s.left_max);
  float f = frescale(fnoise1(s.width_seed, t * s.right_freq, 5), -1.0f, 1.0f, s.right_min, s.right_max);
  auto apply = [&](float q) {
    if (q < 0.0f) {
      e = f = 0.0f;
    } else {
      e *= q;
      f *= q;
    }
  };
  if (s.y0 + taper > yf + 1.0f) apply((yf + 1.0f - s.y0) / taper);
  if (s.y1 - taper < yf + 1.0f) apply((s.y1 - (yf + 1.0f)) / taper);
  if (G < 1.0f) {
    e *= G;
    f *= G;
  }
  r.e = e;
  r.f = f;
  return r;
}

// Area coverage of the column x between the left edge (R at the top of the
// row, S at its bottom) and the right edge (U to V), R <= S and U <= V.
float column_coverage(int x, float R, float S, float U, float V) {
  const float xf = (float)x;
  float c;
  const float kR = floorf(R), kS = floorf(S);
  if (xf > kS) {
    c = 1.0f;
  } else if (kR == kS) {
    c = 1.0f - ((R - kR) + (S - kR)) / 2.0f;
  } else if (xf == kR) {
    c = (kR + 1.0f - R) * (kR + 1.0f - R) / (2.0f * (S - R));
  } else if (xf < kS) {
    c = (xf + 0.5f - R) / (S - R);
  } else {
    c = 1.0f - (S - kS) * (S - kS) / (2.0f * (S - R));
  }
  const float kU = floorf(U), kV = floorf(V);
  if (xf < kU) return c;
  if (kU == kV) return c - (1.0f - ((U - kV) + (V - kV)) / 2.0f);
  if (xf == kU) return c - (kU + 1.0f - U) * (kU + 1.0f - U) / (2.0f * (V - U));
  if (xf < kV) return c - (xf + 0.5f - U) / (V - U);
  return c - (1.0f - (V - kV) * (V - kV) / (2.0f * (V - U)));
}

void draw_scratch_row(active_scratch *a, int y, float inv_h) {
  const scratch_segment &s = *a->segment;
  const scratch_params *p = fork_params;
  const float yf = (float)y;
  const float taper = std::min(s.taper_len, 0.6f * fabsf(s.y1 - s.y0));
  const RowLook look = row_look(s, y, inv_h, p->time_offset, p->alpha, taper);
  // Widths at the top of the row: the bottom widths of the row above, or
  // fresh ones on the scratch's first row.
  float left, right;
  if (a->last_row == y - 1) {
    left = a->left;
    right = a->right;
  } else if (y > a->first_row) {
    const RowLook above = row_look(s, y - 1, inv_h, p->time_offset, p->alpha, taper);
    left = above.e;
    right = above.f;
  } else {
    const float pos = (inv_h * yf + p->time_offset) + s.start;
    left = frescale(fnoise1(s.width_seed, pos * s.left_freq, 5), -1.0f, 1.0f, s.left_min, s.left_max);
    right = frescale(fnoise1(s.width_seed, pos * s.right_freq, 5), -1.0f, 1.0f, s.right_min, s.right_max);
    if (yf < s.y0 + taper) {
      const float q = std::max((yf - s.y0) / taper, 0.0f);
      left *= q;
      right *= q;
    }
    if (yf > s.y1 - taper) {
      const float q = std::max((s.y1 - yf) / taper, 0.0f);
      left *= q;
      right *= q;
    }
  }
  a->last_row = y;
  a->left = look.e;
  a->right = look.f;
  if (!(look.alpha > 0.0f)) return;
  if (!(look.e > 0.0f) && !(left > 0.0f) && !(look.f > 0.0f) && !(right > 0.0f)) return;
  const float lambda = s.luma_lo == s.luma_hi
                           ? s.luma_lo
                           : frescale(fnoise1(s.luma_seed, (((inv_h * yf + p->time_offset) + s.start) + inv_h) *
                                                               p->luma[2], 5),
                                      -1.0f, 1.0f, s.luma_lo, s.luma_hi);
  const int32_t Lf = (int32_t)(fclamp(lambda, 0.0f, 1.0f) * 4096.0f);
  // The centre at the top and the bottom of the row, straight from the line.
  const float slope = (s.x1 - s.x0) / (s.y1 - s.y0);
  const float x_top = s.x0 + (yf - s.y0) * slope;
  const float x_bottom = s.x0 + (yf + 1.0f - s.y0) * slope;
  float R = x_top - left, S = x_bottom - look.e, U = x_top + right, V = x_bottom + look.f;
  if (R > S) std::swap(R, S);
  if (U > V) std::swap(U, V);
  float Q = 1.0f;
  if (s.y0 > yf)
    Q = yf + 1.0f - s.y0;
  else if (yf < s.y1 && s.y1 < yf + 1.0f)
    Q = s.y1 - yf;
  // Columns of the frame; the plane holds [col0, col0 + plane_w).
  if (!(R > -1.0e9f) || !(V < 1.0e9f)) return;
  const int fR = (int)floorf(R), fV = (int)floorf(V);
  const int c0 = std::max(fR, sf.col0), c1 = std::min(fV + 1, sf.col0 + sf.plane_w);
  if (c1 <= c0) return;
  const int64_t ofs = (int64_t)(y - sf.row0) * sf.plane_w - sf.col0;
  for (int x = c0; x < c1; x++) {
    const int32_t cover = (int32_t)(look.alpha * column_coverage(x, R, S, U, V) * Q * 4096.0f);
    for (int pl = 0; pl < fork_elnum; pl++) {
      int16_t *d = fork_planes[pl] + ofs + x;
      const int32_t v = *d;
      *d = (int16_t)(((Lf * cover) >> 12) + (((4096 - cover) * v) >> 12));
    }
  }
}

int forked_render_scratches() {
  int first = 0, rows = 0;
  get_processor_chunk(sf.plane_h, &first, &rows);
  if (rows <= 0 || fork_n_segments <= 0) return 0;
  struct Block {
    active_scratch *records = nullptr;
    ~Block() {
      if (records) free_check_fun(records, 0, 0);
    }
  } block;
  block.records =
      static_cast<active_scratch *>(malloc_check_fun((int)(sizeof(active_scratch) * (size_t)fork_n_segments), 0, 0));
  active_scratch *head = nullptr;
  int n_free = 0;
  const float inv_h = 1.0f / sf.geo_h;
  int g = 0;
  for (int r = first; r < first + rows; r++) {
    const int y = r + sf.row0;
    const float yf = (float)y;
    // Every segment whose top has been reached: active here when its first
    // row is at or above this one and it has not ended above it.
    while (g < fork_n_segments && fork_segments[g].y0 <= yf + 1.0f) {
      const scratch_segment &s = fork_segments[g];
      const int ya = activation_row(s);
      if (ya != INT32_MAX && ya <= y && (y == ya || yf <= s.y1)) {
        active_scratch *a = &block.records[n_free++];
        *a = active_scratch{&s, ya, INT32_MIN, 0.0f, 0.0f, head, nullptr};
        if (head) head->prev = a;
        head = a;
      }
      g++;
    }
    for (active_scratch *a = head; a;) {
      active_scratch *next = a->next;
      draw_scratch_row(a, y, inv_h);
      if (yf + 1.0f > a->segment->y1) {
        if (a->prev) a->prev->next = a->next;
        if (a->next) a->next->prev = a->prev;
        if (head == a) head = a->next;
      }
      a = next;
    }
  }
  return 0;
}

}  // namespace

int compare_scratch_segments(const void *a, const void *b) {
  const auto *s = static_cast<const scratch_segment *>(a);
  const auto *t = static_cast<const scratch_segment *>(b);
  if (s->y0 > t->y0) return 1;
  if (s->y0 < t->y0) return -1;
  return s->x0 > t->x0 ? 1 : -1;
}

int find_scratch_segments(const scratch_params *params, scratch_segment **out) {
  *out = nullptr;
  if (nothing_to_draw(params) || frame_height <= 0) return 0;
  set_frame_values();
  SegmentArray segs;
  collect_segments(params, segs);
  *out = segs.items;
  segs.items = nullptr;
  return segs.count;
}

void render_scratches(int16_t **planes, int elnum, const scratch_params *params) {
  if (nothing_to_draw(params)) return;
  if (frame_height <= 0 || temp_width <= 0 || temp_height <= 0) return;
  set_frame_values();
  SegmentArray segs;
  collect_segments(params, segs);
  if (segs.count == 0) return;
  fork_planes = planes;
  fork_elnum = elnum;
  fork_segments = segs.items;
  fork_n_segments = segs.count;
  fork_params = params;
  fork_processes(forked_render_scratches);
  fork_segments = nullptr;
  fork_n_segments = 0;
}

// scratches(image, seed, n_scratches, length, width, luma, alpha, sputter,
// x, taper): dark scratches, then light ones when n_scratches has two
// elements.
void scratches_x(node *n) {
  check_node_image_count(n, n->elnum);
  auto value = [n](int k, int e) {
    const node *a = n->args[k];
    return a->value[a->elnum > e ? e : 0];
  };
  auto f = [&](int k, int e) { return (float)value(k, e) / 4096.0f; };
  scratch_params p{};
  p.seed = value(1, 0);
  p.count = f(2, 0);
  p.length = f(3, 0);
  for (int i = 0; i < 4; i++) {
    p.width[i] = f(4, i);
    p.alpha[i] = f(6, i);
    p.area[i] = f(8, i);
  }
  for (int i = 0; i < 3; i++) p.luma[i] = f(5, i);
  p.gaps = f(7, 0);
  p.gaps_freq = f(7, 1);
  p.taper = f(9, 0);
  p.white = 0.0f;
  p.time_offset = 0.0f;
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  render_scratches(n->images, n->elnum, &p);
  if (n->args[2]->elnum == 2) {
    p.seed = (int32_t)scramble_bits((uint32_t)p.seed);
    p.white = 1.0f;
    p.count = f(2, 1);
    p.length = f(3, 1);
    render_scratches(n->images, n->elnum, &p);
  }
}
