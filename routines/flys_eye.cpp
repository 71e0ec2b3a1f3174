// The language function "flys_eye" (flys_eye_x): the hexagonal lattice,
// the blend weights of the three cells around a position, and the per-line
// functions that read the mipmap's top level once per cell.
#include "routines/flys_eye.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "filters/mipmap.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/fixmath.h"
#include "runtime/numeric.h"

// Each pixel position is mapped into a skewed lattice whose points are the hexagon centres, the
// three nearest centres are weighted, and the image is sampled once for every centre with a
// positive weight. flys_eye_x prepares the border colour, the mipmap and flys_eye_k, then starts
// the pixel loop; flys_eye_line calls set_flys_eye_uv per pixel and sums the weighted samples. The
// constants must be set before the loop starts and stay unchanged while it runs, because every
// line reads the same flys_eye_k.
flys_eye_constants flys_eye_k = {1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1};

namespace {

// Converts an angle held as fix degrees: 90 degrees is 368640, which gives about 1.5708.
constexpr double DEGREES_FIX_TO_RADIANS = 4.2610577e-6;  // pi / 180 / 4096

inline float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A frequency in cells per frame unit from its fix value (8192 = one cell
// per frame width); 0 becomes the smallest positive value.
inline float cells_per_unit(int32_t f) { return static_cast<float>(f == 0 ? 1 : f) / 8192.0f; }

// Handles n_pixels pixels from image_pos on, with the element count E fixed at compile time. Deep
// inside a cell one weight is 1 and a single mipmap read is enough; near edges and corners it
// takes two or three.
template <int E>
void flys_eye_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  // Constant coordinates are read from entry 0 for all pixels instead of being indexed per pixel.
  const bool constant_coords = (n->args[1]->flags & NODE_CONSTANT_P) != 0;
  const fix *X = n->arg_lines[1][0], *Y = n->arg_lines[1][1];
  float u[3], v[3], w[3];
  int16_t s[4];
  for (int32_t i = 0; i < count; i++) {
    const float x = static_cast<float>(constant_coords ? X[0] : X[i]) / 4096.0f;
    const float y = static_cast<float>(constant_coords ? Y[0] : Y[i]) / 4096.0f;
    set_flys_eye_uv(x, y, u, v, w);
    int32_t acc[4] = {0, 0, 0, 0};
    // The weight test is required, not just a shortcut: u and v are unwritten for a cell of weight
    // 0. A full weight copies the sample without passing through float.
    if (w[0] > 0.0f) {
      mipmap_read_uv_toplevel(E, float_to_fix_round(u[0]), float_to_fix_round(v[0]), s);
      for (int e = 0; e < E; e++)
        acc[e] = w[0] < 1.0f ? static_cast<int32_t>(w[0] * static_cast<float>(s[e])) : s[e];
    }
    // The other two cells add to the sum, which is cut back to an integer after each one: samples
    // of 101 at weights 0.5 and 0.5 give 50, then 100.5, stored as 100.
    for (int k = 1; k < 3; k++) {
      if (!(w[k] > 0.0f)) continue;
      mipmap_read_uv_toplevel(E, float_to_fix_round(u[k]), float_to_fix_round(v[k]), s);
      for (int e = 0; e < E; e++)
        acc[e] = w[k] >= 1.0f ? acc[e] + s[e]
                              : static_cast<int32_t>(static_cast<float>(acc[e]) + w[k] * static_cast<float>(s[e]));
    }
    for (int e = 0; e < E; e++) n->images[e][p + i] = static_cast<int16_t>(acc[e]);
  }
  // Moves the node on to the pixels that follow, so the next call continues where this one ended.
  n->image_pos = p + (count > 0 ? count : 0);
}

}  // namespace

void set_flys_eye_constants(const int32_t frequency[2], const int32_t shift[2], int32_t rotate,
                            int32_t inside_zdist, int32_t inside_rotate, int32_t overall_zdist,
                            int32_t edge_softness, int32_t width) {
  flys_eye_constants &k = flys_eye_k;
  k.fx = cells_per_unit(frequency[0]);
  k.fy = cells_per_unit(frequency[1]);
  k.inv_fx = 1.0f / k.fx;
  k.inv_fy = 1.0f / k.fy;
  k.sx = static_cast<float>(shift[0]) / 4096.0f;
  k.sy = static_cast<float>(shift[1]) / 4096.0f;
  const float t = static_cast<float>(rotate * DEGREES_FIX_TO_RADIANS);
  // With no rotation the flag lets set_flys_eye_uv skip the turn in both directions.
  k.rotate_p = t != 0.0f;
  k.cos_t = k.rotate_p ? std::cos(t) : 1.0f;
  k.sin_t = k.rotate_p ? std::sin(t) : 0.0f;
  k.inside_zdist = static_cast<float>(inside_zdist) / 4096.0f;
  const float r = static_cast<float>(inside_rotate * DEGREES_FIX_TO_RADIANS);
  k.inside_rotate_p = r != 0.0f;
  k.cos_i = k.inside_rotate_p ? std::cos(r) : 1.0f;
  k.sin_i = k.inside_rotate_p ? std::sin(r) : 0.0f;
  k.overall_zdist = static_cast<float>(overall_zdist) / 4096.0f;
  // One pixel in cell units at softness 0, half a cell at softness 1.
  const float period = std::min(std::fabs(k.inv_fx), std::fabs(k.inv_fy));
  // The frame is 2 units wide, so a pixel is 2 / width units, and dividing by the period expresses
  // it in cells. With width 1920 and a frequency of 4 cells per unit, s0 is 2 / (1920 x 0.25),
  // about 0.0042, and inv_edge is 240 at softness 0.
  const float s0 = 2.0f / (static_cast<float>(width > 0 ? width : 1) * period);
  const float edge = finterp(s0, 0.5f, static_cast<float>(edge_softness) / 4096.0f);
  // A zero edge width would divide by zero; the huge factor makes the blend a hard step instead.
  k.inv_edge = edge != 0.0f ? 1.0f / edge : 1.0e30f;
}

// Finds the lattice triangle around (x, y), weights its three corners by the distance to the lines
// halfway between them, then computes a sampling position for each corner that counts.
void set_flys_eye_uv(float x, float y, float *u, float *v, float *w) {
  const flys_eye_constants &k = flys_eye_k;
  float p = (x - k.sx) * k.fx, q = (y - k.sy) * k.fy;
  if (k.rotate_p) {
    const float rp = p * k.cos_t + q * k.sin_t;
    q = q * k.cos_t - p * k.sin_t;
    p = rp;
  }
  // 1.1547 is 2 / sqrt(3). With the shear in the next step it turns a lattice of equilateral
  // triangles into a unit grid, where floor finds the cell and a and b are the position inside it.
  p *= 1.1547f;
  const float r = q + p * 0.5f;
  const float fi = std::floor(p), fj = std::floor(r);
  const float a = p - fi, b = r - fj;
  const float hi = std::max(a, b), lo = std::min(a, b);
  // Signed distances in cell units: t from the line between corners 1 and 2, m from the line
  // between corners 0 and 1, and m - t from the line between corners 0 and 2. Using hi and lo lets
  // one formula serve both triangles of the grid square.
  const float t = static_cast<float>(static_cast<double>(lo) - 0.5 * hi);
  const float m = static_cast<float>(0.75 * hi + 0.5 * t - 0.5);
  const float E = k.inv_edge;
  const float Ra = clamp01(m * E + 0.5f), Rb = clamp01((m - t) * E + 0.5f), Rc = clamp01(0.5f + t * E);
  // Ra and Rb say how far corners 1 and 2 win over corner 0, and Rc how far corner 1 wins over
  // corner 2; each ramps from 0 to 1 across the soft edge.
  w[0] = 1.0f - std::max(Ra, Rb);
  w[1] = std::min(Ra, Rc);
  w[2] = std::min(Rb, 1.0f - Rc);
  const float sum = w[0] + w[1] + w[2];
  // Where three cells meet the weights overlap: at a = 2/3, b = 1/3 all three are 0.5, and
  // dividing by 1.5 makes each 1/3.
  if (sum > 1.0f)
    for (int c = 0; c < 3; c++) w[c] /= sum;
  // Corners 0 and 1 are the ends of the grid square's diagonal; the third lies on the side of the
  // diagonal that holds the point.
  const float ci[3] = {fi, fi + 1.0f, a >= b ? fi + 1.0f : fi};
  const float cj[3] = {fj, fj + 1.0f, a >= b ? fj : fj + 1.0f};
  for (int c = 0; c < 3; c++) {
    if (!(w[c] > 0.0f)) continue;
    // Undoes the shear and the stretch (0.8660254 is sqrt(3) / 2); the rotation, frequency and
    // shift are then undone in reverse order to give the centre in frame units.
    float X = ci[c] * 0.8660254f, Y = cj[c] - 0.5f * ci[c];
    if (k.rotate_p) {
      const float rx = X * k.cos_t - Y * k.sin_t;
      Y = Y * k.cos_t + X * k.sin_t;
      X = rx;
    }
    const float cx = X * k.inv_fx + k.sx, cy = Y * k.inv_fy + k.sy;
    // The offset from the centre is zoomed and turned separately from the centre itself, so the
    // inside settings change each copy about its own middle, while overall_zdist moves only the
    // point the copy is centred on.
    float du = (x - cx) * k.inside_zdist, dv = (y - cy) * k.inside_zdist;
    if (k.inside_rotate_p) {
      const float ru = du * k.cos_i + dv * k.sin_i;
      dv = dv * k.cos_i - du * k.sin_i;
      du = ru;
    }
    u[c] = du + cx * k.overall_zdist;
    v[c] = dv + cy * k.overall_zdist;
  }
}

void flys_eye_1_process_pixel(node *n) { flys_eye_line<1>(n); }
void flys_eye_2_process_pixel(node *n) { flys_eye_line<2>(n); }
void flys_eye_3_process_pixel(node *n) { flys_eye_line<3>(n); }
void flys_eye_4_process_pixel(node *n) { flys_eye_line<4>(n); }

// flys_eye (image, coords, frequency, shift, rotate, inside_zdist,
// inside_rotate, overall_zdist, edge_softness, wrap)
void flys_eye_x(node *n) {
  check_node_image_count(n, n->elnum);
  set_global_border_color_from_node(n);
  set_mipmap_from_node(n->args[0], n->args[9], 0);
  const fix *const *a = n->arg_values;
  // The edge width is based on frame_width, so these constants must be recomputed when the frame
  // size changes, not only when an argument does.
  set_flys_eye_constants(a[2], a[3], a[4][0], a[5][0], a[6][0], a[7][0], a[8][0], frame_width);
  image_process_pixels_loop(n, flys_eye_1_process_pixel, flys_eye_2_process_pixel,
                            flys_eye_3_process_pixel, flys_eye_4_process_pixel);
}
