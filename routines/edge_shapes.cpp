// Edge shapes: the outline pixels of a thresholded plane, flagged on the
// workers and traced on the main thread into ordered point lists, the
// display of which pixels count as edges, and the spreading of a number of
// surface points over the outlines in proportion to their lengths.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/user_abort.h"
#include "routines/lightning.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

int32_t dir_offsets[8];

namespace {

// Steps of the 8 directions; d and (d + 4) mod 8 are opposite.
constexpr int kDirDx[8] = {0, -1, -1, -1, 0, 1, 1, 1};
constexpr int kDirDy[8] = {1, 1, 0, -1, -1, -1, 0, 1};

constexpr int16_t kEdgeBit = 0x4000;    // an edge pixel
constexpr int16_t kFacingBit = 0x2000;  // an edge pixel facing the centre
constexpr int16_t kValueMask = 0x1fff;

// Parameters of the running find_edge_shapes, written before each fork.
struct edge_scan {
  int16_t *plane;        // the plane being flagged
  const int16_t *orig;   // its samples as they were before flagging
  int width, height;
  int threshold;
  float cx, cy, radius;
  int whole_image;
  int x0, x1, y0, y1;    // scan window, upper bounds exclusive
} scan;

// Neighbour (x, y) of the pixel being flagged at (px, py), read as a
// row-by-row pass over the whole window would see it: pixels of the window
// already passed are zero unless above the threshold (their flag bits never
// change a test), the others are as they were.
inline int32_t seen(int x, int y, int px, int py) {
  const int32_t v = scan.orig[x + y * scan.width];
  const bool passed = (y < py || (y == py && x < px)) && x >= scan.x0 && x < scan.x1 &&
                      y >= scan.y0 && y < scan.y1;
  if (passed && !(v > scan.threshold)) return 0;
  return v;
}

// Frees a shape list on unwinding unless released.
struct shape_list_guard {
  shape_list *list;
  ~shape_list_guard() {
    if (list) free_shape_list(list);
  }
};

int trunc_clamped(float v, int lo, int hi) {
  if (!(v >= (float)lo)) return lo;
  if (v >= (float)hi) return hi;
  return (int)v;
}

}  // namespace

void set_dir_offsets(int width) {
  for (int d = 0; d < 8; d++) dir_offsets[d] = kDirDx[d] + kDirDy[d] * width;
}

shape_list *make_empty_shape_list() {
  shape_list *l = (shape_list *)malloc_check_fun((int)sizeof(shape_list), 0, 0);
  memset(l, 0, sizeof *l);
  return l;
}

shape *make_empty_shape() {
  shape *s = (shape *)malloc_check_fun((int)sizeof(shape), 0, 0);
  memset(s, 0, sizeof *s);
  return s;
}

void add_point_to_shape(shape *s, float x, float y, float z) {
  if (s->capacity <= s->n_points + 1) {
    const int32_t cap = s->capacity < 256    ? s->capacity + 256
                        : s->capacity <= 512 ? s->capacity * 2
                                             : s->capacity + 512;
    s->points = (vector_3d *)lightning_grow(s->points, (int64_t)cap * (int64_t)sizeof(vector_3d));
    s->capacity = cap;
  }
  s->points[s->n_points++] = vector_3d{x, y, z};
}

int add_shape_to_shape_list(shape *s, shape_list *list) {
  if (list->capacity <= list->n_shapes + 1) {
    const int32_t cap = list->capacity < 8     ? list->capacity + 8
                        : list->capacity <= 64 ? list->capacity * 2
                                               : list->capacity + 64;
    list->shapes = (shape **)lightning_grow(list->shapes, (int64_t)cap * (int64_t)sizeof(shape *));
    list->capacity = cap;
  }
  list->shapes[list->n_shapes++] = s;
  list->n_points_total += s->n_points;
  return list->n_points_total;
}

void free_shape(shape *s) {
  if (s == nullptr) return;
  if (s->points) free_check_fun(s->points, 0, 0);
  free_check_fun(s, 0, 0);
}

void free_shape_list(shape_list *list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->n_shapes; i++) free_shape(list->shapes[i]);
  if (list->shapes) free_check_fun(list->shapes, 0, 0);
  free_check_fun(list, 0, 0);
}

int shape_compare_size_function(const void *a, const void *b) {
  const shape *sa = *(shape *const *)a, *sb = *(shape *const *)b;
  return sb->n_points - sa->n_points;
}

int forked_flag_edge_points() {
  int start = 0, count = 0;
  get_processor_chunk(scan.y1 - scan.y0, &start, &count);
  const int t = scan.threshold, w = scan.width;
  for (int y = scan.y0 + start; y < scan.y0 + start + count; y++) {
    if (y % 32 == 0 && check_pointer_abort()) return 0;
    for (int x = scan.x0; x < scan.x1; x++) {
      const int k = x + y * w;
      const int32_t p = scan.orig[k];
      if (!(p > t)) {
        scan.plane[k] = 0;
        continue;
      }
      const int32_t l = seen(x - 1, y, x, y), r = seen(x + 1, y, x, y);
      const int32_t u = seen(x, y - 1, x, y), d = seen(x, y + 1, x, y);
      if (l > t && r > t && u > t && d > t) continue;  // interior
      const int32_t ul = seen(x - 1, y - 1, x, y), ur = seen(x + 1, y - 1, x, y);
      const int32_t dl = seen(x - 1, y + 1, x, y), dr = seen(x + 1, y + 1, x, y);
      const bool backed = (l > t && ul > t && dl > t) || (r > t && ur > t && dr > t) ||
                          (u > t && ul > t && ur > t) || (d > t && dl > t && dr > t);
      if (!backed) continue;  // a thin line or a lone pixel
      int16_t flags = kEdgeBit;
      if (scan.whole_image) {
        flags |= kFacingBit;
      } else {
        const int gx = (r & kValueMask) - (l & kValueMask);
        const int gy = (d & kValueMask) - (u & kValueMask);
        if ((float)gx * (scan.cx - (float)x) + (float)gy * (scan.cy - (float)y) < 0.0f) flags |= kFacingBit;
      }
      scan.plane[k] = (int16_t)(scan.plane[k] | flags);
    }
  }
  return 0;
}

int forked_set_show_edges() {
  int start = 0, count = 0;
  get_processor_chunk(scan.height, &start, &count);
  const float r2 = scan.radius * scan.radius;
  for (int y = start; y < start + count; y++) {
    for (int x = 0; x < scan.width; x++) {
      int16_t &v = scan.plane[x + y * scan.width];
      int16_t out;
      const bool edge = (v & kEdgeBit) != 0;
      if (scan.whole_image) {
        out = edge ? 4096 : v > scan.threshold ? 750 : 0;
      } else {
        const float ex = scan.cx - (float)x, ey = (scan.cy - (float)y) * y_scale;
        if (edge && r2 > ex * ex + ey * ey)
          out = (v & kFacingBit) ? 4096 : 1500;
        else
          out = v > scan.threshold ? 750 : 0;
      }
      v = out;
    }
  }
  return 0;
}

void collect_edge_shape(int x, int y, int16_t *plane, int width, int /*height*/, float cx, float cy,
                        float radius, shape *s, int whole_image) {
  const float r2 = radius * radius;
  float best = 1.0e30f;
  int32_t first_pass_end = 0;
  for (int pass = 0; pass < 2; pass++) {
    int px = x, py = y, back = 4;
    for (;;) {
      const int k = px + py * width;
      const int16_t v = plane[k];
      if (!(v & kFacingBit)) {
        s->n_skipped++;
      } else if (whole_image) {
        add_point_to_shape(s, (float)px, (float)py, 0.0f);
      } else {
        const float ex = cx - (float)px, ey = (cy - (float)py) * y_scale;
        const float d2 = ex * ex + ey * ey;
        if (r2 > d2) {
          if (d2 < best) {
            best = d2;
            s->anchor = s->n_points;
          }
          add_point_to_shape(s, (float)px, (float)py, d2);
        }
      }
      plane[k] = (int16_t)(v & kValueMask);
      // The next flagged neighbour, turning from the back direction; the
      // trace keeps to the scan window, whose flags it alone can have set.
      int next = -1;
      for (int step = 2; step < 10; step++) {
        const int c = (back + step) & 7;
        const int nx = px + kDirDx[c], ny = py + kDirDy[c];
        if (nx < scan.x0 || nx >= scan.x1 || ny < scan.y0 || ny >= scan.y1) continue;
        if (plane[k + dir_offsets[c]] & kEdgeBit) {
          next = c;
          break;
        }
      }
      if (next < 0) break;
      px += kDirDx[next];
      py += kDirDy[next];
      back = (next + 4) & 7;
    }
    if (pass == 0) first_pass_end = s->n_points;
  }
  s->n_skipped -= 1;  // the start pixel, met again by the second pass
  if (whole_image) {
    s->anchor = 0;
    if (s->n_points > 0 && s->points[0].y == (float)y) {
      int32_t run = 1;
      while (run < s->n_points && s->points[run].y == (float)y) run++;
      s->anchor = run / 2;
    }
  }
  if (s->n_points > first_pass_end) {
    const int32_t k = first_pass_end;
    for (int32_t i = 0, j = k - 1; i < j; i++, j--) {
      const vector_3d t = s->points[i];
      s->points[i] = s->points[j];
      s->points[j] = t;
    }
    if (s->anchor < k) s->anchor = k - 1 - s->anchor;
  }
}

shape_list *find_edge_shapes(int16_t *plane, int width, int height, int threshold, float cx,
                             float cy, float radius, int whole_image, int show_edges) {
  set_dir_offsets(width);
  scan.plane = plane;
  scan.width = width;
  scan.height = height;
  scan.threshold = threshold;
  scan.cx = cx;
  scan.cy = cy;
  scan.radius = radius;
  scan.whole_image = whole_image;
  if (whole_image) {
    scan.x0 = 1, scan.x1 = width - 1, scan.y0 = 1, scan.y1 = height - 1;
  } else {
    scan.x0 = trunc_clamped(cx - radius, 1, width);
    scan.x1 = trunc_clamped(cx + radius, -1, width - 1);
    scan.y0 = trunc_clamped(cy - radius * y_scale, 1, height);
    scan.y1 = trunc_clamped(radius * y_scale + cy, -1, height - 1);
    if (scan.x0 < 1) scan.x0 = 1;
    if (scan.y0 < 1) scan.y0 = 1;
  }
  if (scan.x1 < scan.x0) scan.x1 = scan.x0;
  if (scan.y1 < scan.y0) scan.y1 = scan.y0;

  if (scan.x1 > scan.x0 && scan.y1 > scan.y0) {
    // Flagging reads the samples as they were, so bands of rows never see
    // their neighbours' rows half-written.
    const int64_t bytes = (int64_t)width * height * 2;
    int16_t *orig = (int16_t *)malloc_check_fun(bytes <= INT32_MAX ? (int)bytes : -1, 0, 0);
    struct orig_guard {
      int16_t *p;
      ~orig_guard() { free_check_fun(p, 0, 0); }
    } guard{orig};
    memcpy(orig, plane, (size_t)bytes);
    scan.orig = orig;
    fork_processes(forked_flag_edge_points);
    scan.orig = nullptr;
  }
  if (show_edges) {
    fork_processes(forked_set_show_edges);
    return nullptr;
  }
  shape_list_guard guard{make_empty_shape_list()};
  for (int y = scan.y0; y < scan.y1; y++) {
    for (int x = scan.x0; x < scan.x1; x++) {
      if (!(plane[x + y * width] & kEdgeBit)) continue;
      shape *s = make_empty_shape();
      struct shape_guard {
        shape *s;
        ~shape_guard() {
          if (s) free_shape(s);
        }
      } sg{s};
      collect_edge_shape(x, y, plane, width, height, cx, cy, radius, s, whole_image);
      if (s->n_points > 0) {
        add_shape_to_shape_list(s, guard.list);
        sg.s = nullptr;
      }
    }
  }
  shape_list *list = guard.list;
  guard.list = nullptr;
  return list;
}

void assign_shapes_n_surface_points(shape_list *list, int n) {
  if (n <= 0 || list == nullptr || list->n_shapes <= 0) return;
  const float step = (float)list->n_points_total / (float)n;
  float pos = 0.0f;
  int32_t sum = 0, i = 0, given = 0;
  while (given < n && i < list->n_shapes) {
    const int32_t end = sum + list->shapes[i]->n_points;
    if ((float)end <= pos) {
      sum = end;
      i++;
      continue;
    }
    list->shapes[i]->n_surface_points++;
    given++;
    pos += step;
  }
}
