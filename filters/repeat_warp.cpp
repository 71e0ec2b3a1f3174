// The repeat warps "repeat_warp" and "repeat_warp_filter": every output pixel
// averages N reads of the image along a straight path from a start to an end
// position, weighted by a brightness ramp from one end to the other.
#include <cstdint>

#include "evaluator/image_node_frame.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "filters/filters_internal.h"
#include "filters/mipmap.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// The ramp, set by the front ends before their loop and read by the workers;
// the chroma warps share the two float factors.
int32_t repeat_warp_steps = 2;
int32_t repeat_warp_start_weight = 4096;
int32_t repeat_warp_weight_step = 0;
float repeat_warp_inv_steps = 0.5f;
float repeat_warp_inv_steps_m1 = 1.0f;

namespace {

inline bool constant_arg(const node *n, int k) { return (n->args[k]->flags & NODE_CONSTANT_P) != 0; }

void set_repeat_warp_ramp(const node *n, int ends_arg, int steps_arg) {
  const fix steps = n->arg_lines[steps_arg][0][0] >> 12;
  const int N = steps < 2 ? 2 : steps;
  const int32_t e0 = n->arg_lines[ends_arg][0][0], e1 = n->arg_lines[ends_arg][1][0];
  int32_t D = e0 + e1;
  if (D == 0) D = 1;
  const int32_t S = static_cast<int32_t>((static_cast<int64_t>(e0) * 8192) / D);
  const int32_t end = static_cast<int32_t>((static_cast<int64_t>(e1) * 8192) / D);
  repeat_warp_steps = N;
  repeat_warp_start_weight = S;
  repeat_warp_weight_step = (end - S) / (N - 1);
  repeat_warp_inv_steps = 1.0f / static_cast<float>(N);
  repeat_warp_inv_steps_m1 = 1.0f / static_cast<float>(N - 1);
}

// One line; Levels reads the pyramid at half-levels moving along the path.
template <int E, bool Levels>
void repeat_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  const int ends = Levels ? 5 : 3;
  (void)ends;
  const bool cf = constant_arg(n, 1), ct = constant_arg(n, 2);
  // Each level argument by its own constant flag: a constant one has a
  // single value, not a line.
  const bool cl0 = Levels ? constant_arg(n, 3) : true;
  const bool cl1 = Levels ? constant_arg(n, 4) : true;
  const fix *FX = n->arg_lines[1][0], *FY = n->arg_lines[1][1];
  const fix *TX = n->arg_lines[2][0], *TY = n->arg_lines[2][1];
  const fix *L0X = Levels ? n->arg_lines[3][0] : nullptr, *L0Y = Levels ? n->arg_lines[3][1] : nullptr;
  const fix *L1X = Levels ? n->arg_lines[4][0] : nullptr, *L1Y = Levels ? n->arg_lines[4][1] : nullptr;
  const int N = repeat_warp_steps;
  const int32_t S = repeat_warp_start_weight, I = repeat_warp_weight_step;
  const bool plain = S == 4096 && I == 0;
  const float inv = repeat_warp_inv_steps, inv_m1 = repeat_warp_inv_steps_m1;
  for (int32_t i = 0; i < count; i++) {
    const int fi = cf ? 0 : i, ti = ct ? 0 : i;
    int32_t fx = FX[fi] * 64, fy = FY[fi] * 64;
    const int32_t tx = TX[ti] * 64, ty = TY[ti] * 64;
    const int32_t dx = vzf_float_to_int_trunc(static_cast<float>(tx - fx) * inv_m1);
    const int32_t dy = vzf_float_to_int_trunc(static_cast<float>(ty - fy) * inv_m1);
    int32_t lu = 0, lv = 0, dlu = 0, dlv = 0;
    if (Levels) {
      const int a = cl0 ? 0 : i, b = cl1 ? 0 : i;
      lu = L0X[a];
      lv = L0Y[a];
      dlu = vzf_float_to_int_trunc(static_cast<float>(L1X[b] - lu) * inv_m1);
      dlv = vzf_float_to_int_trunc(static_cast<float>(L1Y[b] - lv) * inv_m1);
    }
    int32_t sum[4] = {0, 0, 0, 0};
    int16_t s[4];
    for (int k = 0; k < N; k++) {
      if (Levels)
        mipmap_read_uv_levels(E, fx >> 6, fy >> 6, lu, lv, s);
      else
        mipmap_read_uv_toplevel(E, fx >> 6, fy >> 6, s);
      if (plain)
        for (int e = 0; e < E; e++) sum[e] += s[e];
      else
        for (int e = 0; e < E; e++) sum[e] += (s[e] * (S + k * I)) >> 12;
      fx += dx;
      fy += dy;
      lu += dlu;
      lv += dlv;
    }
    for (int e = 0; e < E; e++)
      n->images[e][p + i] = static_cast<int16_t>(vzf_float_to_int_trunc(static_cast<float>(sum[e]) * inv));
  }
  n->image_pos = p + (count > 0 ? count : 0);
}

}  // namespace

void repeat_warp_x22221(node *n) {
  set_global_border_color_from_node(n);
  check_node_image_count(n, n->elnum);
  set_mipmap_from_node(n->args[0], n->args[4], 0);
  set_repeat_warp_ramp(n, 3, 5);
  warp_relative_p = 0;
  image_process_pixels_loop(n, repeat_line<1, false>, repeat_line<2, false>, repeat_line<3, false>,
                            repeat_line<4, false>);
}

void repeat_warp_mipmap_x2222221(node *n) {
  check_node_image_count(n, n->elnum);
  set_global_border_color_from_node(n);
  set_mipmap_from_node(n->args[0], n->args[6], 1);
  set_repeat_warp_ramp(n, 5, 7);
  warp_relative_p = 0;
  image_process_pixels_loop(n, repeat_line<1, true>, repeat_line<2, true>, repeat_line<3, true>,
                            repeat_line<4, true>);
}
