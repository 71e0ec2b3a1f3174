// Polygon edge rasterizer: bolt outlines and projected grid cells become
// closed loops of directed edges, scan-converted with exact area coverage
// (optionally with a 2x2 corner filter) into a one-channel short image, the
// rows split in bands over the workers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/user_abort.h"
#include "routines/lightning.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

// Projection used by make_rect_edges: half width times lens factor is the pixel scale at z = 1,
// and the centre is added after the division. While the half width is still 0, points land on the
// centre.
float grid_half_frame_width = 0.0f;
float grid_tele_lens_width = 1.0f;
float grid_center_x = 0.0f;
float grid_center_y = 0.0f;

namespace {

// Parameters of the running render_edges, written before the fork and only
// read by the workers.
raster_edge **raster_edges = nullptr;
int raster_n_edges = 0;
int16_t *raster_plane = nullptr;
int raster_width = 0;
int raster_height = 0;
int raster_antialias = 0;

// The edges touching the current sample row, one list per worker.
struct active_edge_list {
  int32_t count;        // edges in use
  int32_t capacity;     // allocated slots
  raster_edge **edges;  // owned
  int32_t next;         // next not yet activated edge of the sorted array
};

// A block from malloc_check_fun, freed when the scope ends (also when an
// abort unwinds a worker).
struct checked_block {
  void *p = nullptr;
  explicit checked_block(int64_t bytes) {
    // A size of 0 or less leaves p null and the destructor then frees nothing; the slab renderer
    // relies on this for its two corner buffers when the filter is off.
    if (bytes > 0) p = malloc_check_fun(bytes <= INT32_MAX ? (int)bytes : -1, 0, 0);
  }
  ~checked_block() {
    if (p) free_check_fun(p, 0, 0);
  }
  checked_block(const checked_block &) = delete;
  checked_block &operator=(const checked_block &) = delete;
};

// floor(2 y) for y >= -0.5, -2 below; capped so that every row index fits.
int32_t half_row(float y) {
  if (y >= 0.0f) {
    if (y >= 536870912.0f) return 1073741824;
    // For y = 2.7 this is 2 + 3 = 5. Halving gives the row on the plain grid (5 >> 1 = 2); adding
    // 1 first gives the row on the grid moved by half a pixel (6 >> 1 = 3).
    return (int32_t)y + (int32_t)(y + 0.5f);
  }
  // Both values mean row -1 on the plain grid, but -1 becomes row 0 on the shifted grid, where y +
  // 0.5 is no longer negative.
  return y >= -0.5f ? -1 : -2;
}

// trunc(x) as a column: -1 left of the row (or NaN), samples from the right end on.
int column_of(float x, int samples) {
  if (!(x >= 0.0f)) return -1;
  if (x >= (float)samples) return samples;
  return (int)x;
}

// Moves the list down to the given row: finished edges are squeezed out in place, then newly
// reached ones are taken from the array sorted by row0. Calls must never go back up, because next
// only advances. Plain and shifted grids can share one list: row r shifted, r plain, r + 1 shifted
// admit row0 up to 2r, 2r + 1 and 2r + 2.
void update_active_edges(active_edge_list *list, raster_edge **edges, int n, int row, int limit,
                         int shift) {
  int32_t keep = 0;
  for (int32_t i = 0; i < list->count; i++) {
    raster_edge *e = list->edges[i];
    if (row <= (shift + e->row1) >> 1) list->edges[keep++] = e;
  }
  list->count = keep;
  while (list->next < n && (shift + edges[list->next]->row0) >> 1 <= row) {
    raster_edge *e = edges[list->next];
    // An edge that ended above this row, as happens when a band starts low in the plane, or that
    // lies wholly right of the samples is passed over for good. Coverage spreads only to the
    // right, so the latter adds nothing.
    if (row <= (shift + e->row1) >> 1 && (e->x0 < (float)limit || e->x1 < (float)limit)) {
      if (list->count + 1 >= list->capacity) {
        const int32_t cap =
            list->capacity <= 15 ? list->capacity + 16
                                 : list->capacity + (list->capacity < 128 ? list->capacity : 128);
        list->edges = (raster_edge **)lightning_grow(list->edges, (int64_t)cap * (int64_t)sizeof(raster_edge *));
        list->capacity = cap;
      }
      list->edges[list->count++] = e;
    }
    list->next++;
  }
}

// The coverage of one sample row: out[0 .. samples - 1] in 0 .. 4096. carry
// holds samples entries. Terms are truncated one by one and summed as
// integers, so the order of the active edges does not matter.
void render_active_edges_row(raster_edge **active, int count, int64_t *out, int row, int samples,
                             int64_t *carry, int shift) {
  memset(out, 0, sizeof(int64_t) * (size_t)samples);
  if (count == 0) return;
  memset(carry, 0, sizeof(int64_t) * (size_t)samples);
  const float l = shift ? 0.5f : 0.0f;
  const float top = (float)row;
  for (int i = 0; i < count; i++) {
    const raster_edge *e = active[i];
    // The sign gives the loop direction: a side running down adds the area to its right, a side
    // running up removes it. Loops must therefore be closed, with the left side running down; the
    // opposite direction sums below 0 and is clamped away.
    float sigma = e->reversed ? -1.0f : 1.0f;
    const int t = (shift + e->row0) >> 1, b = (shift + e->row1) >> 1;
    float xs, ys, xe, ye;
    // The row holding an end point uses the stored point, other rows the slope. A horizontal edge
    // starts and ends in the same row, so its placeholder dx_per_dy is never used.
    if (row == t) {
      xs = e->x0 + l;
      ys = e->y0 + l;
    } else {
      ys = top;
      xs = e->x0 + l + (top - (e->y0 + l)) * e->dx_per_dy;
    }
    if (row == b) {
      xe = e->x1 + l;
      ye = e->y1 + l;
    } else {
      ye = top + 1.0f;
      xe = row == t ? e->x0 + l + (top + 1.0f - (e->y0 + l)) * e->dx_per_dy : xs + e->dx_per_dy;
    }
    if (row < b) {
      // Everything right of the exit point is covered for the whole row height.
      const int k = column_of(xe, samples);
      // A vertical side going down at x = 2.25 adds 3072 to column 2 and carries +1 from column 3.
      // Its partner going up at 5.5 takes 2048 from column 5, leaving 2048, and cancels the carry
      // from column 6.
      if (xe >= 0.0f && k < samples) {
        const float term = sigma * 4096.0f * ((float)(k + 1) - xe);
        out[k] = (int64_t)trunc((double)out[k] + (double)term);
      }
      // An exit left of the row covers it from column 0.
      const int k2 = xe >= 0.0f ? k + 1 : 0;
      if (k2 < samples) carry[k2] += (int64_t)sigma;
    }
    float xa = xs, ya = ys, xc = xe, yc = ye;
    // The area above the edge is taken left to right, so a part running leftwards is swapped and
    // its sign turned.
    if (xa > xc) {
      xa = xe, ya = ye, xc = xs, yc = ys;
      sigma = -sigma;
    }
    const int ia = column_of(xa, samples), ic = column_of(xc, samples);
    if (ia >= samples) continue;
    const float ha = ya - top, hc = yc - top;
    if (ia == ic) {
      // Mean height times width times 4096, hence the factor 2048 on the sum of the heights.
      // Vertical edges always end here, so their placeholder dy_per_dx is not used below.
      if (ic >= 0) out[ia] += (int64_t)(sigma * 2048.0f * (ha + hc) * (xc - xa));
      continue;
    }
    // Heights above the part at column boundaries, kept within the part's range.
    const float lo = fmin2(ha, hc), hi = fmax2(ha, hc);
    const float dydx = e->dy_per_dx;
    const float first_x = (float)(ia + 1);
    float h = ha + (first_x - xa) * dydx;
    // With ia = -1 the stretch left of the row is dropped and h is already the height at column 0.
    if (ia >= 0) out[ia] += (int64_t)(sigma * 2048.0f * (ha + fclamp(h, lo, hi)) * (first_x - xa));
    const int end = ic < samples ? ic : samples;
    for (int c = ia + 1; c < end; c++) {
      const float hn = h + dydx;
      out[c] += (int64_t)(sigma * 2048.0f * (fclamp(h, lo, hi) + fclamp(hn, lo, hi)));
      h = hn;
    }
    if (ic < samples) out[ic] += (int64_t)(sigma * 2048.0f * (fclamp(h, lo, hi) + hc) * (xc - (float)ic));
  }
  int64_t acc = 0;
  for (int x = 0; x < samples; x++) {
    acc += carry[x];
    // Overlapping loops add up beyond 4096 and are capped at full coverage.
    const int64_t v = out[x] + acc * 4096;
    out[x] = v < 0 ? 0 : v > 4096 ? 4096 : v;
  }
}

}  // namespace

raster_edge *set_edge_slopes(raster_edge *e) {
  const float dy = e->y1 - e->y0, dx = e->x1 - e->x0;
  e->dx_per_dy = dy == 0.0f ? 1000000.0f : dx / dy;
  e->dy_per_dx = dx == 0.0f ? 1000000.0f : dy / dx;
  return e;
}

// Ordering by row0 is enough for both grids, since adding the shift and halving keeps the order.
int compare_edge_top_rows(const void *a, const void *b) {
  const raster_edge *ea = *(raster_edge *const *)a, *eb = *(raster_edge *const *)b;
  return ea->row0 < eb->row0 ? -1 : ea->row0 > eb->row0 ? 1 : 0;
}

void render_edges_into_image_slab(raster_edge **edges, int n, int16_t *plane, int width,
                                  int row_start, int row_end) {
  if (width <= 0 || row_start >= row_end) return;
  // Read from the shared setting, not passed in, so it must be set before this is called.
  const int aa = raster_antialias;
  const int64_t samples = (int64_t)width + 1;
  checked_block row_buf(samples * 8), carry_buf(samples * 8);
  checked_block a_buf(aa ? samples * 8 : 0), b_buf(aa ? samples * 8 : 0);
  int64_t *row = (int64_t *)row_buf.p, *carry = (int64_t *)carry_buf.p;
  int64_t *ca = (int64_t *)a_buf.p, *cb = (int64_t *)b_buf.p;
  active_edge_list list = {0, 0, nullptr, 0};
  struct list_guard {
    active_edge_list *l;
    ~list_guard() {
      if (l->edges) free(l->edges);
    }
  } guard{&list};
  // One column beyond the width, because the shifted grid has width + 1 samples.
  const int limit = width + 1;
  if (aa) {
    update_active_edges(&list, edges, n, row_start, limit, 1);
    render_active_edges_row(list.edges, list.count, ca, row_start, width + 1, carry, 1);
    // Going upwards in x, ca[x + 1] is still the unsummed sample.
    for (int x = 0; x < width; x++) ca[x] += ca[x + 1];
  }
  for (int r = row_start; r < row_end; r++) {
    if ((n >= 200001 || r % 16 == 0) && check_pointer_abort()) return;
    update_active_edges(&list, edges, n, r, limit, 0);
    render_active_edges_row(list.edges, list.count, row, r, width, carry, 0);
    if (aa) {
      update_active_edges(&list, edges, n, r + 1, limit, 1);
      render_active_edges_row(list.edges, list.count, cb, r + 1, width + 1, carry, 1);
      for (int x = 0; x < width; x++) {
        cb[x] += cb[x + 1];
        // Weights are 1 for each of the four corner cells and 4 for the pixel. A full pixel whose
        // left side lies on a vertical outline gets (6144 + 6144 + 16384) >> 3 = 3584, its outer
        // neighbour 512.
        row[x] = (cb[x] + ca[x] + 4 * row[x]) >> 3;
      }
      // The corner row below this pixel row is the one above the next, so it is reused.
      int64_t *swap = ca;
      ca = cb;
      cb = swap;
    }
    int16_t *dst = plane + (int64_t)r * width;
    for (int x = 0; x < width; x++) dst[x] = (int16_t)row[x];
  }
}

int forked_render_edges() {
  int start = 0, count = 0;
  get_processor_chunk(raster_height, &start, &count);
  render_edges_into_image_slab(raster_edges, raster_n_edges, raster_plane, raster_width, start,
                               start + count);
  return 0;
}

void render_edges(raster_edge **edges, int n, int16_t *plane, int width, int height,
                  int antialias) {
  if (check_pointer_abort()) return;
  if (plane == nullptr || width <= 0 || height <= 0) return;
  // Prepare every edge before any worker reads it: end points ordered top
  // down, row indices and slopes. Edges with a non-finite end point cannot
  // be placed and are left out.
  int kept = 0;
  for (int i = 0; i < n; i++) {
    raster_edge *e = edges[i];
    if (!std::isfinite(e->x0) || !std::isfinite(e->y0) || !std::isfinite(e->x1) ||
        !std::isfinite(e->y1))
      continue;
    e->reversed = 0;
    // Horizontal edges are not swapped; their direction is handled by the left-to-right swap in
    // the row renderer.
    if (e->y0 > e->y1) {
      float t = e->x0;
      e->x0 = e->x1, e->x1 = t;
      t = e->y0;
      e->y0 = e->y1, e->y1 = t;
      e->reversed = 1;
    }
    e->row0 = half_row(e->y0);
    e->row1 = half_row(e->y1);
    set_edge_slopes(e);
    // Compacts and later sorts the caller's pointer array, so its order is lost after the call.
    edges[kept++] = e;
  }
  if (check_pointer_abort()) return;
  if (kept > 1) qsort(edges, (size_t)kept, sizeof(raster_edge *), compare_edge_top_rows);
  if (check_pointer_abort()) return;
  raster_edges = edges;
  raster_n_edges = kept;
  raster_plane = plane;
  raster_width = width;
  raster_height = height;
  raster_antialias = antialias;
  fork_processes(forked_render_edges);
}

// Writes 2m edges for m points: one side forwards in out[0 .. m - 1], the other backwards in the
// rest, so the loop closes across both ends.
void bolt_to_edges(const bolt *b, raster_edge **out) {
  const int m = b->point_count - b->first_point;
  if (m <= 0) return;
  const vector_3d *pts = b->points + b->first_point;
  if (m == 1) {
    printf("warning! bolt with 1 point.\n");
    fflush(stdout);
    // Two zero-length edges keep the count at two per point and cover no area.
    for (int j = 0; j < 2; j++) *out[j] = raster_edge{pts[0].x, pts[0].y, pts[0].x, pts[0].y, 0, 0, 0, 0, 0};
    return;
  }
  // Unit direction from point i to point i + 1; (0, 0) for a zero-length segment.
  auto direction = [&](int i, float *dx, float *dy) {
    float x = pts[i + 1].x - pts[i].x, y = pts[i + 1].y - pts[i].y;
    const float len = sqrtf(x * x + y * y);
    if (len > 0.0f) {
      x /= len, y /= len;
    } else {
      x = 0.0f, y = 0.0f;
    }
    *dx = x, *dy = y;
  };
  float px = 0.0f, py = 0.0f;
  for (int i = 0; i < m; i++) {
    float cx, cy;
    if (i < m - 1) {
      direction(i, &cx, &cy);
    } else {
      cx = px, cy = py;
    }
    if (i == 0) px = cx, py = cy;
    // On a straight run the dot product is 1 and the offset has length z. At a right angle k = z
    // gives the exact mitre, z times the square root of 2; at a full reversal the directions
    // cancel, so no spike grows.
    const float k = pts[i].z * (1.0f - 0.5f * (px * cx + py * cy));
    const float ox = k * (py + cy), oy = -k * (px + cx);
    out[i]->x0 = pts[i].x - ox;
    out[i]->y0 = pts[i].y - oy;
    out[2 * m - 1 - i]->x0 = pts[i].x + ox;
    out[2 * m - 1 - i]->y0 = pts[i].y + oy;
    px = cx, py = cy;
  }
  for (int j = 0; j < 2 * m; j++) {
    const raster_edge *next = out[j + 1 < 2 * m ? j + 1 : 0];
    out[j]->x1 = next->x0;
    out[j]->y1 = next->y0;
  }
}

int bolt_tree_to_edges(const bolt *b, raster_edge **out) {
  bolt_to_edges(b, out);
  int count = b->point_count - b->first_point;
  count = count > 0 ? 2 * count : 0;
  // Each branch writes directly after the edges already placed, so out needs two slots per point
  // of the whole tree.
  for (int32_t i = 0; i < b->branch_count; i++) count += bolt_tree_to_edges(b->branches[i], out + count);
  return count;
}

void render_bolt_tree(bolt *root, int16_t *plane, int width, int height) {
  if (check_pointer_abort()) return;
  int64_t total = root->point_count - root->first_point;
  if (total < 0) total = 0;
  for (int32_t i = 0; i < root->branch_count; i++) total += bolt_tree_total_points(root->branches[i]);
  const int64_t n_edges = 2 * total;
  checked_block records(n_edges * (int64_t)sizeof(raster_edge));
  checked_block pointers(n_edges * (int64_t)sizeof(raster_edge *));
  raster_edge *rec = (raster_edge *)records.p;
  raster_edge **ptr = (raster_edge **)pointers.p;
  // Pointer i addresses record i until render_edges sorts, which is why the conversion to pixels
  // below can walk rec directly.
  for (int64_t i = 0; i < n_edges; i++) ptr[i] = rec + i;
  const int count = n_edges > 0 ? bolt_tree_to_edges(root, ptr) : 0;
  const float half_w = (float)((double)width * 0.5), half_h = (float)((double)height * 0.5);
  const float inv = 1.0f / y_scale;
  for (int i = 0; i < count; i++) {
    rec[i].x0 = rec[i].x0 + half_w;
    rec[i].x1 = rec[i].x1 + half_w;
    rec[i].y0 = rec[i].y0 * inv + half_h;
    rec[i].y1 = rec[i].y1 * inv + half_h;
  }
  // An empty tree still comes here, and the rows are then written as 0.
  render_edges(ptr, count, plane, width, height, 0);
}

int make_rect_edges(raster_edge **out, const vector_3d *a, const vector_3d *b,
                    const vector_3d *q, const vector_3d *r) {
  vector_3d c[4];
  add_3d_vectors(a, q, &c[0]);
  add_3d_vectors(b, q, &c[1]);
  add_3d_vectors(b, r, &c[2]);
  add_3d_vectors(a, r, &c[3]);
  const float near_z = 0.01f;
  vector_3d p[8];
  int np = 0;
  // Clipping comes before the division by z. One corner too near gives five points, three give
  // three, so out needs room for more than four edges.
  if (c[0].z < near_z || c[1].z < near_z || c[2].z < near_z || c[3].z < near_z) {
    for (int i = 0; i < 4; i++) {
      const vector_3d &cur = c[i], &prev = c[(i + 3) & 3], &next = c[(i + 1) & 3];
      if (cur.z >= near_z) {
        p[np++] = cur;
        continue;
      }
      // The crossing on the side from the previous corner goes first, which keeps the outline in
      // order.
      if (prev.z >= near_z) clip_vectors_at_z(&prev, &cur, near_z, &p[np++]);
      if (next.z >= near_z) clip_vectors_at_z(&cur, &next, near_z, &p[np++]);
    }
    if (np == 0) return 0;
  } else {
    for (int i = 0; i < 4; i++) p[np++] = c[i];
  }
  const float f = grid_half_frame_width * grid_tele_lens_width;
  for (int i = 0; i < np; i++) {
    const float s = f / p[i].z;
    p[i].x = s * p[i].x + grid_center_x;
    p[i].y = s * p[i].y + grid_center_y;
  }
  for (int i = 0; i < np; i++) {
    const vector_3d &from = p[i], &to = p[i + 1 < np ? i + 1 : 0];
    *out[i] = raster_edge{from.x, from.y, to.x, to.y, 0, 0, 0, 0, 0};
  }
  return np;
}
