// The chroma warps "chroma_warp" and "chroma_warp_filter": like the repeat
// warps, every output pixel reads the image N times along a straight path,
// but each read is weighted separately for red, green and blue, so that the
// start of the path gives the first colour, its middle the second and its end
// the third, as a prism spreads white light.
#include <cmath>
#include <cstdint>

#include "evaluator/image_node_frame.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "filters/filters_internal.h"
#include "filters/mipmap.h"
#include "filters/warp_path.h"
#include "filters/warps.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

// Per-step channel weights, between the table's build and the end of the
// kernel call; null otherwise.
float (*chroma_warp_color_scales)[3] = nullptr;
int32_t chroma_warp_steps = 3;

void set_chroma_warp_color_scales(int n, const int *color1, const int *color2, const int *color3,
                                  int white_balance, int brightness) {
  if (chroma_warp_color_scales != nullptr) {
    Q_error(8, "set_chroma_warp_color_scales: was already set.");
    abort_to_top_level_cxx(1);
  }
  if (n < 3) n = 3;
  // M[c][j]: component c of colour j + 1.
  float M[3][3];
  const int *colors[3] = {color1, color2, color3};
  for (int c = 0; c < 3; c++)
    for (int j = 0; j < 3; j++) M[c][j] = static_cast<float>(colors[j][c]) / 4096.0f;
  if (white_balance != 0) {
    for (int c = 0; c < 3; c++) {
      const float s = M[c][0] + M[c][1] + M[c][2];
      if (s > 0.0f) {
        const float r = 1.0f / s;
        for (int j = 0; j < 3; j++) M[c][j] *= r;
      } else {
        for (int j = 0; j < 3; j++) M[c][j] += 0.33333f;
      }
    }
  }
  auto *table = static_cast<float(*)[3]>(
      malloc_check_fun(static_cast<int>(sizeof(float[3])) * n, 0, 0));
  chroma_warp_color_scales = table;
  // Band weights: the start band fades out over the first half of the path,
  // the end band fades in over the second, the middle band takes the rest.
  // Each is kept in table[k][0..2] until the colours are mixed in.
  const float inv_m1 = 1.0f / static_cast<float>(n - 1);
  float S[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < n; k++) {
    const float u = static_cast<float>(2.0 * k * static_cast<double>(inv_m1));
    const float p0 = std::fmax(1.0f - u, 0.0f);
    const float p2 = std::fmax(u - 1.0f, 0.0f);
    const float p1 = (1.0f - p0 - p2) * 0.5f;
    const float m = 1.0f / (p0 + p1 + p2);
    const float p[3] = {p0, p1, p2};
    for (int b = 0; b < 3; b++) {
      const float t = p[b] * m;
      table[k][b] = t > 0.0f ? std::sqrt(t) : 0.0f;
      S[b] += table[k][b];
    }
  }
  float inv_S[3];
  for (int b = 0; b < 3; b++) inv_S[b] = S[b] > 0.0f ? 1.0f / S[b] : 0.0f;
  const float gain = static_cast<float>(brightness) * 0.00390625f;
  for (int k = 0; k < n; k++) {
    const float T0 = table[k][0], T1 = table[k][1], T2 = table[k][2];
    for (int c = 0; c < 3; c++)
      table[k][c] = (T0 * inv_S[0] * M[c][0] + T1 * inv_S[1] * M[c][1] + T2 * inv_S[2] * M[c][2]) * gain;
  }
}

void free_chroma_warp_color_scales() {
  if (chroma_warp_color_scales == nullptr) return;
  free_check_fun(chroma_warp_color_scales, 0, 0);
  chroma_warp_color_scales = nullptr;
}

namespace {

// Frees the table when the kernel returns or an abort unwinds through it, so
// that the next chroma warp finds none in place.
class chroma_table_scope {
 public:
  chroma_table_scope() = default;
  ~chroma_table_scope() { free_chroma_warp_color_scales(); }
  chroma_table_scope(const chroma_table_scope &) = delete;
  chroma_table_scope &operator=(const chroma_table_scope &) = delete;
};

// One line. Src is the image's element count (1, 3 or 4); Levels reads the
// pyramid at half-levels moving along the path.
template <int Src, bool Levels>
void chroma_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  const warp_path_lines<Levels> lines(n);
  const int N = chroma_warp_steps;
  const float (*table)[3] = chroma_warp_color_scales;
  const float inv = repeat_warp_inv_steps, inv_m1 = repeat_warp_inv_steps_m1;
  for (int32_t i = 0; i < count; i++) {
    warp_path w = lines.at(i, inv_m1);
    int32_t R = 0, G = 0, B = 0, A = 0;
    int16_t s[4];
    for (int k = 0; k < N; k++) {
      if (Levels)
        mipmap_read_uv_levels(Src, w.fx >> 6, w.fy >> 6, w.lu, w.lv, s);
      else
        mipmap_read_uv_toplevel(Src, w.fx >> 6, w.fy >> 6, s);
      const float r = s[0], g = Src == 1 ? s[0] : s[1], b = Src == 1 ? s[0] : s[2];
      R += vzf_float_to_int_trunc(r * table[k][0]);
      G += vzf_float_to_int_trunc(g * table[k][1]);
      B += vzf_float_to_int_trunc(b * table[k][2]);
      if (Src == 4) A += s[3];
      w.step();
    }
    n->images[0][p + i] = vzf_saturate16(R >> 4);
    n->images[1][p + i] = vzf_saturate16(G >> 4);
    n->images[2][p + i] = vzf_saturate16(B >> 4);
    if (Src == 4) n->images[3][p + i] = static_cast<int16_t>(vzf_float_to_int_trunc(static_cast<float>(A) * inv));
  }
  n->image_pos = p + (count > 0 ? count : 0);
}

// Arguments from `first` on: steps, color1, color2, color3, white balance,
// brightness.
void set_chroma_steps_and_table(node *n, int first) {
  const fix steps = n->arg_lines[first][0][0] >> 12;
  const int N = steps < 3 ? 3 : steps;
  int colors[3][3];
  for (int j = 0; j < 3; j++)
    for (int c = 0; c < 3; c++) colors[j][c] = n->arg_lines[first + 1 + j][0][c];
  set_chroma_warp_color_scales(N, colors[0], colors[1], colors[2], n->arg_lines[first + 4][0][0],
                               n->arg_lines[first + 5][0][0]);
  chroma_warp_steps = N;
  repeat_warp_inv_steps = 1.0f / static_cast<float>(N);
  repeat_warp_inv_steps_m1 = 1.0f / static_cast<float>(N - 1);
  warp_relative_p = 0;
}

template <bool Levels>
void chroma_warp(node *n) {
  set_global_border_color_from_node(n);
  check_node_image_count(n, n->elnum);
  set_mipmap_from_node(n->args[0], n->args[Levels ? 5 : 3], Levels ? 1 : 0);
  chroma_table_scope table;
  set_chroma_steps_and_table(n, Levels ? 6 : 4);
  const node_line_fun three = n->args[0]->elnum == 1 ? chroma_line<1, Levels> : chroma_line<3, Levels>;
  image_process_pixels_loop(n, nullptr, nullptr, three, chroma_line<4, Levels>);
}

}  // namespace

void chroma_warp_x222133311(node *n) { chroma_warp<false>(n); }
void chroma_warp_mipmap_x22222133311(node *n) { chroma_warp<true>(n); }
