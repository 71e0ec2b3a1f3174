// The grid kernel: a grid of lines seen in perspective, drawn as one filled
// rectangle with every cell cut out as a reversed loop, with the 2x2 corner
// filter of the rasterizer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "routines/lightning.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

namespace {

// The largest grid drawn: more cells than this would only fill the frame.
constexpr int64_t kMaxGridCells = 1000000;

float arg_float(const node *n, int k, int c) { return (float)n->arg_values[k][c] / 4096.0f; }

// Frees its blocks when the scope ends, also when an abort unwinds.
struct grid_blocks {
  void *p[4] = {nullptr, nullptr, nullptr, nullptr};
  ~grid_blocks() {
    for (void *b : p)
      if (b) free_check_fun(b, 0, 0);
  }
};

void *alloc_bytes(int64_t bytes) {
  return malloc_check_fun(bytes > 0 && bytes <= INT32_MAX ? (int)bytes : -1, 0, 0);
}

}  // namespace

void draw_grid_x(node *n) {
  check_node_image_count(n, 1);
  int16_t *plane = n->images[0];
  const int w = temp_width, h = temp_height;
  const double frame_w = (double)frame_width, frame_h = (double)frame_height;
  grid_half_frame_width = (float)(frame_w * 0.5);
  grid_center_x = grid_half_frame_width - (float)temp_raster_info->x0;
  grid_center_y = (float)(frame_h * 0.5) - (float)temp_raster_info->y0;
  grid_tele_lens_width = arg_float(n, 8, 0);

  const int nx = n->arg_values[0][0] >> 12, ny = n->arg_values[0][1] >> 12;
  if (nx < 1 || ny < 1 || (int64_t)nx * ny > kMaxGridCells) {
    if (nx >= 1 && ny >= 1)
      Q_error(7, "draw_grid: %d x %d boxes are more than %ld; nothing is drawn.", nx, ny,
              (long)kMaxGridCells);
    mp_memset_fun(plane, 0, (unsigned)((int64_t)w * h * 2));
    return;
  }
  const float lx = (float)((double)arg_float(n, 1, 0) * 0.0012);
  const float ly = (float)((double)arg_float(n, 1, 1) * 0.0012);
  const float cx = arg_float(n, 2, 0), cy = arg_float(n, 2, 1);
  const float sx = arg_float(n, 3, 0), sy = arg_float(n, 3, 1);
  const float z = arg_float(n, 4, 0);
  const float latitude = arg_float(n, 5, 0), swing = arg_float(n, 6, 0), roll = arg_float(n, 7, 0);
  int ms = n->arg_values[9][0] >> 12;
  const float mw = arg_float(n, 10, 0);

  const float dx = (float)n->arg_values[3][0] * (1.0f / 2048.0f) / (float)nx;
  const float dy = (float)n->arg_values[3][1] * (1.0f / 2048.0f) / (float)ny;
  const float hv = fmin2(lx * sx, dx * 0.5f), hh = fmin2(ly * sx, dy * 0.5f);
  float hv_major = hv, hh_major = hh;
  if (ms < 1) {
    ms = 1;
  } else {
    hv_major = fmin2(mw * hv, dx * 0.5f);
    hh_major = fmin2(mw * hh, dy * 0.5f);
  }

  matrix_4x4 m;
  set_translate_4x4_matrix(&m, cx, cy, 0.0f);
  zrotate_4x4_matrix(&m, (float)((double)swing * 0.017453292519944444));
  const float lambda = f_floor_mod(90.0f + latitude, 180.0f);
  xrotate_4x4_matrix(&m, (float)((double)(lambda - 90.0f) * -0.017453292519944444));
  zrotate_4x4_matrix(&m, (float)((double)roll * 0.017453292519944444));
  scale_4x4_matrix(&m, 1.0f, 1.0f / y_scale, -1.0f);
  translate_4x4_matrix(&m, 0.0f, 0.0f, z);
  vector_3d origin, axis_x, axis_y;
  origin_of_4x4_matrix(&m, &origin);
  row_of_4x4_matrix(&m, 0, &axis_x);
  row_of_4x4_matrix(&m, 1, &axis_y);

  grid_blocks blocks;
  // Low and high offsets of every line: vertical lines along X, horizontal along Y.
  vector_3d *v_lines = (vector_3d *)(blocks.p[0] = alloc_bytes((int64_t)(nx + 1) * 2 * sizeof(vector_3d)));
  vector_3d *h_lines = (vector_3d *)(blocks.p[1] = alloc_bytes((int64_t)(ny + 1) * 2 * sizeof(vector_3d)));
  for (int i = 0; i <= nx; i++) {
    const float u = (float)i * dx - sx, half = i % ms == 0 ? hv_major : hv;
    scale_3d_vector(&axis_x, u - half, &v_lines[2 * i]);
    scale_3d_vector(&axis_x, u + half, &v_lines[2 * i + 1]);
  }
  for (int j = 0; j <= ny; j++) {
    const float v = (float)j * dy - sy, half = j % ms == 0 ? hh_major : hh;
    scale_3d_vector(&axis_y, v - half, &h_lines[2 * j]);
    scale_3d_vector(&axis_y, v + half, &h_lines[2 * j + 1]);
  }

  // The outer rectangle and each cell need at most 5 edges after clipping;
  // one spare slot keeps the capacity check below from firing on a grid
  // whose every cell is clipped.
  const int64_t capacity = 5 * (int64_t)nx * ny + 6;
  raster_edge *records = (raster_edge *)(blocks.p[2] = alloc_bytes(capacity * (int64_t)sizeof(raster_edge)));
  raster_edge **edges = (raster_edge **)(blocks.p[3] = alloc_bytes(capacity * (int64_t)sizeof(raster_edge *)));
  for (int64_t i = 0; i < capacity; i++) edges[i] = records + i;

  vector_3d a, b;
  add_3d_vectors(&origin, &h_lines[0], &a);
  add_3d_vectors(&origin, &h_lines[2 * ny + 1], &b);
  int64_t count = make_rect_edges(edges, &a, &b, &v_lines[0], &v_lines[2 * nx + 1]);
  bool full = false;
  for (int j = 0; j < ny && !full; j++) {
    add_3d_vectors(&origin, &h_lines[2 * j + 1], &a);
    add_3d_vectors(&origin, &h_lines[2 * (j + 1)], &b);
    for (int i = 0; i < nx; i++) {
      if (count + 5 >= capacity) {
        printf("grid error: n_edges %d + 5 >= n_edge_structs %d \n", (int)count, (int)capacity);
        fflush(stdout);
        full = true;
        break;
      }
      count += make_rect_edges(edges + count, &b, &a, &v_lines[2 * i + 1], &v_lines[2 * (i + 1)]);
    }
  }
  render_edges(edges, (int)count, plane, w, h, 1);
}
