// Kernels that change how a value is expressed: screen coordinates to norm
// coordinates (constant-only, run by constant folding), 2-vectors to and from
// an angle in revs with a length, colours to and from hue, saturation and
// value, and the luma of a colour.
//
// Norm coordinates: x from -1.0 at screen x = 0 to +1.0 at the far edge of
// the frame; y 0 at the frame's vertical centre, in the unit of x, times the
// pixel aspect y_scale. Screen coordinates are fix pixels of the
// full-resolution frame, which is frame_width / x_pixel_scale pixels wide.
#include <cmath>

#include "kernels/kernels2_internal.h"
#include "runtime/fixvec.h"

namespace {

using a1 = std::array<fix, 1>;
using a2 = std::array<fix, 2>;
using a3 = std::array<fix, 3>;

// d rounded half away from zero to an integer (saturating).
inline fix round_half_away(double d) {
  return float_to_int_sat(d + (std::signbit(d) ? -0.5 : 0.5));
}

// The angle of (x, y) less the offset, in 0 .. 4095.
inline fix direction(fix x, fix y, fix offset) { return (fix_atan_revs(y, x) - offset) & 4095; }

}  // namespace

// Constant-only: (x, y) in screen coordinates to norm coordinates, in value
// cells 0 and 1; single and double precision mixed as the steps say.
void screen_to_norm_2(node *n) {
  const fix x = arg_param(n, 0, 0);
  const fix y = arg_param(n, 0, 1);
  const float w = static_cast<float>(frame_width);
  const float h = static_cast<float>(frame_height);
  const double xs = render_info->x_pixel_scale;
  const double ys = render_info->y_pixel_scale;
  const double inv = static_cast<double>(1.0f / w);
  // Half the full-resolution frame, in pixels.
  const float cx = static_cast<float>(static_cast<double>(w * 0.5f) / xs);
  const float xp = static_cast<float>(x) + cx * -4096.0f;
  const float xn = static_cast<float>((static_cast<double>(xp) * (xs * inv)) * 2.0);
  const float cy = static_cast<float>(static_cast<double>(h * 0.5f) / ys);
  const float yp = static_cast<float>(y) + cy * -4096.0f;
  const float yn = static_cast<float>(
      (static_cast<double>(yp) * ((ys * inv) * static_cast<double>(y_scale))) * 2.0);
  n->value[0] = round_half_away(xn);
  n->value[1] = round_half_away(yn);
}

// Constant-only: a screen length to a norm length, 2 v xs / W.
void screen_to_norm_scale_1(node *n) {
  const fix v = arg_param(n, 0, 0);
  const double k = static_cast<double>((1.0f / static_cast<float>(frame_width)) * 2.0f) *
                   render_info->x_pixel_scale;
  const float p = static_cast<float>(static_cast<double>(static_cast<float>(v)) * k);
  n->value[0] = round_half_away(p);
}

// Constant-only: two screen lengths to norm lengths, 2 x / W and
// 2 y y_scale / W, in single precision; neither pixel scale is used.
void screen_to_norm_scale_2(node *n) {
  const fix x = arg_param(n, 0, 0);
  const fix y = arg_param(n, 0, 1);
  const float k = (1.0f / static_cast<float>(frame_width)) * 2.0f;
  n->value[0] = round_half_away(static_cast<float>(x) * k);
  n->value[1] = round_half_away(static_cast<float>(y) * (k * y_scale));
}

// Arguments vector, offset: the vector's angle less the offset, 0 .. 4095.
void direction_21(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels,
      [](const a2 &v, const a1 &o) { return a1{direction(v[0], v[1], o[0])}; }, arg_vec<2>(n, 0),
      arg_vec<1>(n, 1));
}

// Arguments vector, dir_offset: (angle less the offset, length).
void xy_to_polar_21(node *n) {
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [](const a2 &v, const a1 &o) {
        return a2{direction(v[0], v[1], o[0]), fixfix_sqrt(v[0] * v[0] + v[1] * v[1])};
      },
      arg_vec<2>(n, 0), arg_vec<1>(n, 1));
}

// (angle in revs, radius) to (r cos, r sin).
void polar_to_xy_2(node *n) {
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [](const a2 &p) {
        return a2{(fix_sin_revs(p[0] + 1024) * p[1]) >> 12, (fix_sin_revs(p[0]) * p[1]) >> 12};
      },
      arg_vec<2>(n, 0));
}

void hsv_to_rgb_3(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels,
      [](const a3 &c) {
        a3 r;
        fix_hsv_to_rgb_ptrs(c[0], c[1], c[2], &r[0], &r[1], &r[2]);
        return r;
      },
      arg_vec<3>(n, 0));
}

void rgb_to_hsv_3(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels,
      [](const a3 &c) {
        a3 r;
        fix_rgb_to_hsv_ptrs(c[0], c[1], c[2], &r[0], &r[1], &r[2]);
        return r;
      },
      arg_vec<3>(n, 0));
}

// The luma of elements 0 to 2; an alpha is not read.
void monochrome_3(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels, [](const a3 &c) { return a1{fix_luma(c[0], c[1], c[2])}; },
      arg_vec<3>(n, 0));
}
