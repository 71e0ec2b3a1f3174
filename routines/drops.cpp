// The language function "drops": the blob search over the centers image,
// the centroid array, and the per-line ripple displacement of the
// coordinates (drops_121211221).
#include "routines/drops.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"

drops_centroid *drops_centroids = nullptr;
int32_t drops_n_centroids = 0;
int32_t drops_centroid_capacity = 0;
int32_t drops_max_centroids = 1000;

namespace {

// The first allocation's entries; later growth doubles, so a frame of many
// small blobs does not copy the array once per ten blobs.
constexpr int32_t CENTROID_CAPACITY_STEP = 10;

// Ripple constants of the running kernel, read by the workers.
float drops_amplitude = 0.0f;    // amplitude / 4096
float drops_frequency = 0.0f;    // ripples per frame unit
float drops_rel_y = 1.0f;        // factor of y differences (1 / rel_height)
float drops_phase = 0.0f;        // in turns
float drops_inner_radius = 0.0f; // ring radii, frame units
float drops_outer_radius = 0.0f;
float drops_inv_inner_soft = 1.0f;  // 1 / max(0.001, inner softness)
float drops_inv_outer_soft = 1.0f;  // 1 / max(0.001, outer softness)
int drops_rotate_p = 0;          // 1 when the rotation angle is not 0
float drops_cos = 1.0f, drops_sin = 0.0f;  // of the rotation angle

constexpr double TWO_PI = 6.28318530718;

// Frees the centroid array when the kernel returns or an abort unwinds.
struct centroid_array_guard {
  centroid_array_guard() = default;
  centroid_array_guard(const centroid_array_guard &) = delete;
  centroid_array_guard &operator=(const centroid_array_guard &) = delete;
  ~centroid_array_guard() { clear_centroid_array(); }
};

inline int16_t saturate16(fix v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v); }

// The ring window: e rises from 0 to 1 over one softness width centred on
// each ring edge, g is its S-curve with g(0.5) = 0.5.
inline float ring_window(float d) {
  const float t = std::fmin((d - drops_inner_radius) * drops_inv_inner_soft,
                            (drops_outer_radius - d) * drops_inv_outer_soft);
  const float e = t < -0.5f ? 0.0f : t <= 0.5f ? t + 0.5f : 1.0f;
  return e < 0.5f ? 2.0f * e * e : 4.0f * e - 2.0f * e * e - 1.0f;
}

}  // namespace

void clear_centroid_array() {
  if (drops_centroids != nullptr) free_check_fun(drops_centroids, 0, 0);
  drops_centroids = nullptr;
  drops_centroid_capacity = 0;
  drops_n_centroids = 0;
}

void append_centroid_to_array(float x, float y, float weight) {
  if (drops_centroid_capacity <= drops_n_centroids) {
    const int64_t grown = drops_centroid_capacity < CENTROID_CAPACITY_STEP
                              ? CENTROID_CAPACITY_STEP
                              : static_cast<int64_t>(drops_centroid_capacity) * 2;
    const int64_t bytes = grown * static_cast<int64_t>(sizeof(drops_centroid));
    if (bytes > INT32_MAX) {
      Q_error(8, "append_centroid_to_array: %d centres are too many.", drops_n_centroids + 1);
      abort_to_top_level_cxx(1);
    }
    auto *block = static_cast<drops_centroid *>(malloc_check_fun(static_cast<int>(bytes), 0, 0));
    for (int32_t i = 0; i < drops_n_centroids; i++) block[i] = drops_centroids[i];
    if (drops_centroids != nullptr) free_check_fun(drops_centroids, 0, 0);
    drops_centroids = block;
    drops_centroid_capacity = static_cast<int32_t>(grown);
  }
  const float F = static_cast<float>(frame_width) * 0.5f;
  const float x0 = static_cast<float>(temp_raster_info->x0);
  const float y0 = static_cast<float>(temp_raster_info->y0);
  drops_centroid &c = drops_centroids[drops_n_centroids];
  c.x = ((x0 + x) - F) / F;
  c.y = ((y0 + y) - static_cast<float>(frame_height) * 0.5f) / F * y_scale;
  c.weight = weight;
}

// A scanline fill: each pending run start is taken off an explicit stack,
// widened to its whole run of samples above 0, zeroed and summed; the runs
// touching it on the rows above and below are pushed.
void add_to_bw_centroid(int x, int y, int16_t *plane, int direction, float *mass, float *mass_x,
                        float *mass_y) {
  const int W = temp_width, H = temp_height;
  if (y < 0 || y >= H || x < 0 || x >= W) return;
  if (plane[static_cast<size_t>(y) * W + x] <= 0) {
    Q_error(8, "add_to_bw_centroid: warning, start point was 0");
    return;
  }
  // Sums in double: a blob of a million pixels keeps its centre exact.
  double m = 0.0, mx = 0.0, my = 0.0;
  struct seed {
    int x, y;
  };
  std::vector<seed> pending;
  pending.push_back({x, y});
  const int ahead = direction < 0 ? -1 : 1;
  while (!pending.empty()) {
    const seed s = pending.back();
    pending.pop_back();
    int16_t *row = plane + static_cast<size_t>(s.y) * W;
    if (row[s.x] <= 0) continue;
    int l = s.x, r = s.x;
    while (l > 0 && row[l - 1] > 0) l--;
    while (r < W - 1 && row[r + 1] > 0) r++;
    double run = 0.0, run_x = 0.0;
    for (int c = l; c <= r; c++) {
      const double v = row[c] / 4096.0;
      run += v;
      run_x += v * c;
      row[c] = 0;
    }
    m += run;
    mx += run_x;
    my += run * s.y;
    // The row behind first, so the row ahead is taken next.
    for (int k : {-ahead, ahead}) {
      const int ny = s.y + k;
      if (ny < 0 || ny >= H) continue;
      const int16_t *next = plane + static_cast<size_t>(ny) * W;
      for (int c = l; c <= r; c++)
        if (next[c] > 0 && (c == l || next[c - 1] <= 0)) pending.push_back({c, ny});
    }
  }
  *mass += static_cast<float>(m);
  *mass_x += static_cast<float>(mx);
  *mass_y += static_cast<float>(my);
}

void process_bw_centroids(int16_t *plane, centroid_fun f) {
  drops_n_centroids = 0;
  const int W = temp_width, H = temp_height;
  const float w = static_cast<float>(frame_width);
  for (int y = 0; y < H; y++) {
    const int16_t *row = plane + static_cast<size_t>(y) * W;
    for (int x = 0; x < W; x++) {
      if (row[x] <= 0) continue;
      float m = 0.0f, mx = 0.0f, my = 0.0f;
      add_to_bw_centroid(x, y, plane, 1, &m, &mx, &my);
      f(mx / m, my / m, 1000.0f * m / (w * w));
      drops_n_centroids++;
      if (drops_n_centroids >= drops_max_centroids || check_pointer_abort()) return;
    }
  }
}

void drops_process_pixel_2(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  const bool constant_coords = (n->args[1]->flags & NODE_CONSTANT_P) != 0;
  const fix *X = n->arg_lines[1][0], *Y = n->arg_lines[1][1];
  const drops_centroid *cs = drops_centroids;
  const int32_t nc = drops_n_centroids;
  for (int32_t i = 0; i < count; i++) {
    const float x = static_cast<float>(constant_coords ? X[0] : X[i]) / 4096.0f;
    const float y = static_cast<float>(constant_coords ? Y[0] : Y[i]) / 4096.0f;
    float U = 0.0f, V = 0.0f;
    for (int32_t k = 0; k < nc; k++) {
      float dx = cs[k].x - x, dy = cs[k].y - y;
      if (drops_rotate_p) {
        const float rx = dx * drops_cos - dy * drops_sin;
        dy = dy * drops_cos + dx * drops_sin;
        dx = rx;
      }
      dy *= drops_rel_y;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (!(d > 0.0f)) continue;  // no direction at the centre itself
      const float g = ring_window(d);
      if (g == 0.0f) continue;
      const float k_amp = static_cast<float>(std::sin(static_cast<double>(drops_frequency * d - drops_phase) * TWO_PI)) *
                          g * drops_amplitude * cs[k].weight;
      U += dx / d * k_amp;
      V += dy / d * k_amp;
    }
    n->images[0][p + i] = saturate16(float_to_fix_round(x + U));
    n->images[1][p + i] = saturate16(float_to_fix_round(y + V));
  }
  n->image_pos = p + (count > 0 ? count : 0);
}

void set_drops_constants(const fix *amplitude, const fix *frequency, const fix *phase, const fix *rotate,
                         const fix *rads, const fix *soft) {
  drops_amplitude = static_cast<float>(amplitude[0]) / 4096.0f;
  drops_frequency = static_cast<float>(frequency[0]) / 4096.0f;
  drops_rel_y = static_cast<float>(frequency[1]) / 4096.0f;
  drops_phase = static_cast<float>(phase[0]) / 4096.0f;
  drops_inner_radius = static_cast<float>(rads[0]) / 4096.0f;
  drops_outer_radius = static_cast<float>(rads[1]) / 4096.0f;
  drops_inv_inner_soft = 1.0f / std::fmax(0.001f, static_cast<float>(soft[0]) / 4096.0f);
  drops_inv_outer_soft = 1.0f / std::fmax(0.001f, static_cast<float>(soft[1]) / 4096.0f);
  const float angle = static_cast<float>(-static_cast<double>(rotate[0]) / 4096.0 * TWO_PI);
  drops_rotate_p = angle != 0.0f;
  drops_cos = drops_rotate_p ? std::cos(angle) : 1.0f;
  drops_sin = drops_rotate_p ? std::sin(angle) : 0.0f;
}

// drops (image, coords, amplitude, frequency, phase, rotate, in_out_rads,
// in_out_soft, max_centers)
void drops_121211221(node *n) {
  check_node_image_count(n, 2);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  centroid_array_guard free_at_exit;
  const fix *amplitude = n->arg_values[2], *frequency = n->arg_values[3], *phase = n->arg_values[4];
  const fix *rotate = n->arg_values[5], *rads = n->arg_values[6], *soft = n->arg_values[7];
  drops_max_centroids = n->arg_values[8][0] >> 12;

  process_bw_centroids(n->images[0], append_centroid_to_array);

  set_drops_constants(amplitude, frequency, phase, rotate, rads, soft);

  image_process_pixels_loop(n, nullptr, drops_process_pixel_2, nullptr, nullptr);
}
