// The repeat warps "repeat_warp" and "repeat_warp_filter": every output pixel
// averages N reads of the image along a straight path from a start to an end
// position, weighted by a brightness ramp from one end to the other.
#include <cstdint>

#include "evaluator/image_node_frame.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "filters/filters_internal.h"
#include "filters/mipmap.h"
#include "filters/warp_path.h"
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
  const warp_path_lines<Levels> lines(n);
  const int N = repeat_warp_steps;
  const int32_t S = repeat_warp_start_weight, I = repeat_warp_weight_step;
  const bool plain = S == 4096 && I == 0;
  const float inv = repeat_warp_inv_steps, inv_m1 = repeat_warp_inv_steps_m1;
  for (int32_t i = 0; i < count; i++) {
    warp_path w = lines.at(i, inv_m1);
    int32_t sum[4] = {0, 0, 0, 0};
    int16_t s[4];
    for (int k = 0; k < N; k++) {
      if (Levels)
        mipmap_read_uv_levels(E, w.fx >> 6, w.fy >> 6, w.lu, w.lv, s);
      else
        mipmap_read_uv_toplevel(E, w.fx >> 6, w.fy >> 6, s);
      if (plain)
        for (int e = 0; e < E; e++) sum[e] += s[e];
      else
        for (int e = 0; e < E; e++) sum[e] += (s[e] * (S + k * I)) >> 12;
      w.step();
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
