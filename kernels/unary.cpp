// Kernels of the one-argument arithmetic and trigonometric functions, the
// level-of-detail functions that come before mipmapped sampling, the
// 0-argument coordinate factors and the background pixel of an input.
// Angles of sin, cos, nsin and ncos are revs; log_for_mipmap_rotate takes
// degrees.
#include <cmath>

#include "kernels/kernel.h"

// --- Element-wise unary functions ---------------------------------------

// |v|; the most negative value stays as it is.
void abs_x(node *n) {
  unary_elementwise(n, [](fix v) { return kernel_abs(v); });
}

// -v, wrapping.
void negate_x(node *n) {
  unary_elementwise(n, [](fix v) { return static_cast<fix>(0u - static_cast<uint32_t>(v)); });
}

// 1.0 - v, wrapping.
void one_minus_x(node *n) {
  unary_elementwise(n, [](fix v) { return static_cast<fix>(4096u - static_cast<uint32_t>(v)); });
}

// sin(v), v in revs: [-4096, 4096].
void sin_x(node *n) {
  unary_elementwise(n, [](fix v) { return fix_sin_revs(v); });
}

// cos(v) = sin(v + 1024).
void cos_x(node *n) {
  unary_elementwise(n, [](fix v) { return fix_sin_revs(v + 1024); });
}

// The sine mapped to [0, 4096]: (sin(v) >> 1) + 2048.
void nsin_x(node *n) {
  unary_elementwise(n, [](fix v) { return (fix_sin_revs(v) >> 1) + 2048; });
}

// The cosine mapped to [0, 4096].
void ncos_x(node *n) {
  unary_elementwise(n, [](fix v) { return (fix_sin_revs(v + 1024) >> 1) + 2048; });
}

// sqrt(v) as fix; a negative v gives 0.
void sqrt_x(node *n) {
  unary_elementwise(n, [](fix v) { return fix_sqrt(v); });
}

// --- Level of detail ----------------------------------------------------

// log2(|v|) as fix: 4096 -> 0, 8192 -> 4096, 0 -> -131072.
void log_for_mipmap_1or2(node *n) {
  unary_elementwise(n, [](fix v) { return fix_log2_approx(kernel_abs(v)); });
}

// Half the log2 of the approximate length of (p, q): p + q/2 with p the larger.
static inline fix half_log_length(fix p, fix q) {
  const fix m = p > q ? p + (q >> 1) : q + (p >> 1);
  return fix_log2_approx(m) >> 1;
}

// Two level-of-detail values from a 2x2 derivative (a0, a1, a2, a3): element 0
// from (a0, a1 scaled by the pixel aspect), element 1 from (a2 scaled by its
// reciprocal, a3). Element 0 is written over the whole line first.
void log_for_mipmap_4(node *n) {
  const int np = n_pixels;
  const fix ys = y_scale_fix;
  const fix inv_ys = inv_y_scale_fix;
  kernel_pixels(
      n->line[0], np,
      [ys](fix a0, fix a1) { return half_log_length(kernel_abs(a0), kernel_abs((a1 * ys) >> 12)); },
      arg_operand_element(n, 0, 0), arg_operand_element(n, 0, 1));
  kernel_pixels(
      n->line[1], np,
      [inv_ys](fix a2, fix a3) {
        return half_log_length(kernel_abs((a2 * inv_ys) >> 12), kernel_abs(a3));
      },
      arg_operand_element(n, 0, 2), arg_operand_element(n, 0, 3));
}

// Level of detail of a rotated and scaled lookup, in single precision, from
// rotate (degrees as fix) and scale. Meant for constant arguments (one value
// per render); arguments that vary give one value per pixel.
void log_for_mipmap_rotate_11(node *n) {
  const int np = n_pixels;
  const float ys = y_scale;
  const float inv_ys = inv_y_scale;
  const kernel_operand rotate = arg_operand_element(n, 0, 0);
  const kernel_operand scale = arg_operand_element(n, 1, 0);
  for (int k = 0; k < np; ++k) {
    const fix r = rotate.constant ? rotate.line[0] : rotate.line[k];
    const fix s_raw = scale.constant ? scale.line[0] : scale.line[k];
    const float a = static_cast<float>(r) * 4.2610577e-6f;  // pi / (180 * 4096)
    const float s = static_cast<float>(s_raw) * (1.0f / 4096.0f);
    const float sn = sinf(a) * s;
    const float c = s * cosf(a);
    const float c2 = c * c;
    const float u = sn * ys;
    const float w = -sn * inv_ys;
    n->line[0][k] = fix_log2_approx(float_to_fix_round(sqrtf(u * u + c2))) >> 1;
    n->line[1][k] = fix_log2_approx(float_to_fix_round(sqrtf(w * w + c2))) >> 1;
  }
}

// --- Coordinate factors (constant-only) ---------------------------------

// Half the frame size in fix pixels: (W * 4096 >> 1, H * 4096 >> 1, 0, 0).
void get_frame_half_dims(node *n) {
  set_node_value4(n, kernel_shl(frame_width, 12) >> 1, kernel_shl(frame_height, 12) >> 1, 0, 0);
}

// The render's x and y pixel scales as fix: (sx, sy, 0, 0).
void get_pixel_coords_scale(node *n) {
  set_node_value4(n, float_to_fix_round(static_cast<float>(render_info->x_pixel_scale)),
                  float_to_fix_round(static_cast<float>(render_info->y_pixel_scale)), 0, 0);
}

// Always (1.0, 1.0, 0, 0).
void get_transform_scale(node *n) { set_node_value4(n, FIX_ONE, FIX_ONE, 0, 0); }

// --- Background pixel of an input (constant-only) -----------------------

// A colour channel of a descriptor as fix: the single-precision product with
// 4096 truncated toward zero.
static inline fix bg_channel(float c) { return float_to_int_sat(c * 4096.0f); }

// The background pixel of input `index` (its integer part) in the element
// order of the node: 1 element (a, a, a, a), 2 (g, a, a, a), 3 or 4
// (r, g, b, a). coerce_to only sets the node's element count. An index
// outside the four inputs gives (0, 0, 0, 0). The value cells are written;
// should the node run over a line (an index that is not constant), its lines
// are filled with the same value too.
void get_bg_pixel_1x(node *n) {
  const int np = n_pixels;
  const int index = arg_param(n, 0) >> 12;
  fix v[4] = {0, 0, 0, 0};
  if (index >= 0 && index < N_INPUT_RASTERS) {
    const Q_RasterInfo &r = input_raster_infos[index];
    const fix a = bg_channel(r.const_a);
    if (n->elnum == 1) {
      v[0] = v[1] = v[2] = v[3] = a;
    } else if (n->elnum == 2) {
      v[0] = bg_channel(r.const_g);
      v[1] = v[2] = v[3] = a;
    } else {
      v[0] = bg_channel(r.const_r);
      v[1] = bg_channel(r.const_g);
      v[2] = bg_channel(r.const_b);
      v[3] = a;
    }
  }
  set_node_value4(n, v[0], v[1], v[2], v[3]);
  for (int e = 0; e < n->elnum && e < 4; ++e)
    if (n->line[e] != &n->value[e]) kernel_fill(n->line[e], np, v[e]);
}
