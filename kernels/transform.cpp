// Kernels that move coordinates: rotate and vortex turn a position about a
// centre, axis_rotate turns a 3-D value about an axis, shear skews,
// perspective and tilt lay the plane back in perspective, and
// perspective_alpha and tilt_alpha give the matching horizon mask (1.0 where
// the plane is in view, 0 beyond its horizon, a steep ramp between).
//
// Angles named revolutions are revs; latitude becomes revs by >> 2 and a
// change of sign (1.0 is a quarter turn); the tilt and rotate angles of tilt
// are degrees as fix. Arguments the catalogue marks as parameters are read
// once per call (value 0 of each element line); the vector is read per
// pixel, a constant one broadcast.
#include <cmath>

#include "kernels/kernels2_internal.h"
#include "runtime/fixvec.h"
#include "runtime/numeric.h"

namespace {

using a1 = std::array<fix, 1>;
using a2 = std::array<fix, 2>;
using a3 = std::array<fix, 3>;

// (a * b) >> 12.
inline fix mul(fix a, fix b) { return (a * b) >> 12; }

// (x, y) turned about (cx, cy) by the angle whose sine and cosine are s and
// c; the sine is negated before its product.
inline a2 rotate_2d(fix x, fix y, fix s, fix c, fix cx, fix cy) {
  const fix dx = x - cx, dy = y - cy;
  return a2{cx + mul(c, dx) + mul(-s, dy), cy + mul(s, dx) + mul(c, dy)};
}

// A value read as a per-call parameter, scaled to single precision.
inline float param_float(const node *n, int k, int e = 0) {
  return static_cast<float>(arg_param(n, k, e)) * (1.0f / 4096.0f);
}

// Degrees to radians, as the double constant the transforms use.
constexpr double DEG_TO_RAD = 0.017453292519944444;
// The ramp steepness factor of the horizon masks.
constexpr float HORIZON_RAMP = 0.36f;

// Set-up of perspective and perspective_alpha from distance, latitude and
// lens angle (arguments 1 to 3).
struct perspective_setup {
  fix s_theta, c_theta;  // sine and cosine of the tilt, -(latitude >> 2)
  fix m, f;              // D sin, D cos
  fix t, o;              // -(L sin), L cos
  fix lens;              // L
};
perspective_setup make_perspective_setup(const node *n) {
  const fix d = arg_param(n, 1);
  const fix latitude = arg_param(n, 2);
  const fix lens = arg_param(n, 3);
  const revs theta = -(latitude >> 2);
  perspective_setup p;
  p.s_theta = fix_sin_revs(theta);
  p.c_theta = fix_cos_revs(theta);
  p.m = mul(d, p.s_theta);
  p.f = mul(d, p.c_theta);
  p.t = -mul(lens, p.s_theta);
  p.o = mul(lens, p.c_theta);
  p.lens = lens;
  return p;
}

// Set-up of tilt and tilt_alpha from the tilt angles (argument 1, degrees,
// the second negated) and the lens angle (argument 2), in single precision.
struct tilt_setup {
  float tx, ty;     // tilt angles, ty negated
  float lens, inv;  // lens angle and its reciprocal
  float ux, uy;     // unit tilt direction
  float ca, sa;     // cosine and sine of the tilt magnitude
};
tilt_setup make_tilt_setup(const node *n) {
  tilt_setup t;
  t.tx = param_float(n, 1, 0);
  t.ty = -(static_cast<float>(arg_param(n, 1, 1)) * (1.0f / 4096.0f));
  t.lens = param_float(n, 2);
  t.inv = 1.0f / t.lens;
  const float mag = std::sqrt(t.tx * t.tx + t.ty * t.ty);
  const float alpha = static_cast<float>(static_cast<double>(mag) * DEG_TO_RAD);
  const double mag_d = static_cast<double>(mag);
  const float im = static_cast<float>(1.0 / (mag_d > 1e-05 ? mag_d : 1e-05));
  t.ux = t.tx * im;
  t.uy = t.ty * im;
  t.ca = std::cos(alpha);
  t.sa = std::sin(alpha);
  return t;
}

// The width of the full render box, its pixel scale and its scale divisor.
struct render_scale {
  int32_t width;
  double pix_scale;
  int32_t divisor;
};
render_scale current_render_scale() {
  return {render_info->full_x1 - render_info->full_x0 + 1, render_info->pix_scale,
          render_info->downsample};
}

// One axis of tilt limited to +-63.9 (the single nearest), compared in double.
inline float limit_axis(float v) {
  if (static_cast<double>(v) < -63.9) return -63.9f;
  if (static_cast<double>(v) > 63.9) return 63.9f;
  return v;
}

// axis_rotate for a value of VE elements and an axis of AE elements; the
// missing components count as 0.
template <int VE, int AE>
void axis_rotate(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels,
      [](const std::array<fix, VE> &v, const std::array<fix, AE> &a, const a1 &r) {
        const fix x = v[0];
        const fix y = VE > 1 ? v[VE > 1 ? 1 : 0] : 0;
        const fix z = VE > 2 ? v[VE > 2 ? 2 : 0] : 0;
        const fix az = AE > 2 ? a[AE > 2 ? 2 : 0] : 0;
        a3 out;
        fix_rotate_3d_vector_about_axis_ptrs(x, y, z, a[0], a[1], az, r[0], &out[0], &out[1],
                                             &out[2]);
        return out;
      },
      arg_vec<VE>(n, 0), arg_vec<AE>(n, 1), arg_vec<1>(n, 2));
}

template <int VE>
void axis_rotate_by_axis(node *n) {
  if (arg_elnum(n, 1) == 2) {
    axis_rotate<VE, 2>(n);
  } else {
    axis_rotate<VE, 3>(n);
  }
}

}  // namespace

// Arguments vector, revolutions, center; any of them may be constant. A
// constant angle takes its sine and cosine once.
void rotate_212(node *n) {
  const int np = n_pixels;
  const vec_operand<1> angle = arg_vec<1>(n, 1);
  if (angle.constant) {
    const fix s = fix_sin_revs(angle.lines[0][0]);
    const fix c = fix_cos_revs(angle.lines[0][0]);
    vec_pixels<2>(
        out_lines<2>(n), np,
        [s, c](const a2 &v, const a2 &ctr) { return rotate_2d(v[0], v[1], s, c, ctr[0], ctr[1]); },
        arg_vec<2>(n, 0), arg_vec<2>(n, 2));
  } else {
    vec_pixels<2>(
        out_lines<2>(n), np,
        [](const a2 &v, const a1 &r, const a2 &ctr) {
          return rotate_2d(v[0], v[1], fix_sin_revs(r[0]), fix_cos_revs(r[0]), ctr[0], ctr[1]);
        },
        arg_vec<2>(n, 0), angle, arg_vec<2>(n, 2));
  }
}

// Arguments vector (per pixel), revolutions R, center, start_rad r0 and
// rotate_offset A (once): a twist of A + R turns / distance about the
// centre, the distance floored smoothly at r0 inside 2 r0.
void vortex_21211(node *n) {
  const fix turns = arg_param(n, 1);
  const fix cx = arg_param(n, 2, 0);
  const fix cy = arg_param(n, 2, 1);
  const fix r0 = arg_param(n, 3);
  const fix offset = arg_param(n, 4);
  const fix turns_fix = kernel_shl(turns, 12);
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [=](const a2 &v) {
        const fix dx = v[0] - cx, dy = v[1] - cy;
        fix d = fixfix_sqrt(dx * dx + dy * dy);
        // 0 < d < 2 r0 keeps r0 from 0 (2 r0 wraps, so not always above 0).
        if (d < 2 * r0) d = d > 0 ? r0 + (int_div_wrap(d * d, r0) >> 2) : r0;
        const revs angle = offset + int_div_wrap(turns_fix, d > 0 ? d : 1);
        const fix s = fix_sin_revs(angle), c = fix_cos_revs(angle);
        return a2{mul(dx, c) + cx + mul(-s, dy), mul(dx, s) + cy + mul(dy, c)};
      },
      arg_vec<2>(n, 0));
}

// Arguments value (1 to 3 elements), axis (2 or 3), revolutions; any may be
// constant.
void axis_rotate_xxx(node *n) {
  switch (arg_elnum(n, 0)) {
    case 1:
      axis_rotate_by_axis<1>(n);
      break;
    case 2:
      axis_rotate_by_axis<2>(n);
      break;
    default:
      axis_rotate_by_axis<3>(n);
      break;
  }
}

// Arguments vector, shear: (x + y sx, y + x sy).
void shear_22(node *n) {
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [](const a2 &v, const a2 &s) {
        return a2{v[0] + mul(v[1], s[0]), v[1] + mul(v[0], s[1])};
      },
      arg_vec<2>(n, 0), arg_vec<2>(n, 1));
}

// Arguments vector (per pixel), distance, latitude, lens_angle (once).
void perspective_2111(node *n) {
  const perspective_setup p = make_perspective_setup(n);
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [p](const a2 &v) {
        const fix den = mul(p.t, v[1]) - p.c_theta;
        fix k;
        if (den == 0) {
          k = kernel_shl(p.f, 12);
        } else if ((den < 0 && p.f <= 0) || (den > 0 && p.f > 0)) {
          k = int_div_wrap(kernel_shl(6144 - p.f, 12), den);
        } else {
          k = int_div_wrap(kernel_shl(p.f, 12), -den);
        }
        return a2{mul(k, mul(p.lens, v[0])), p.m + mul(k, mul(p.o, v[1]) - p.s_theta)};
      },
      arg_vec<2>(n, 0));
}

// Arguments vector (its second element per pixel), distance, latitude,
// lens_angle (once): the horizon mask of perspective, a ramp of at least 4
// units of output per unit of den.
void perspective_alpha_2111(node *n) {
  const int np = n_pixels;
  const perspective_setup p = make_perspective_setup(n);
  if (p.f == 0) {
    kernel_fill(n->line[0], np, 0);
    return;
  }
  const render_scale rs = current_render_scale();
  const double num =
      static_cast<double>(rs.width) * rs.pix_scale * static_cast<double>(HORIZON_RAMP);
  const float den_scale = static_cast<float>(rs.divisor * p.lens) * (1.0f / 4096.0f);
  const fix g = imax(float_to_int_sat(num / static_cast<double>(den_scale)), 4);
  const fix slope = p.f >= 1 ? -g : g;
  vec_pixels<1>(
      out_lines<1>(n), np,
      [p, slope](const a1 &y) {
        const fix a = (mul(p.t, y[0]) - p.c_theta) * slope;
        return a1{a < 0 ? 0 : (a > FIX_ONE ? FIX_ONE : a)};
      },
      arg_elem(n, 0, 1));
}

// Arguments vector (per pixel), tilt, lens_angle, shift, rotate, scale,
// shear, wrap (once), in single precision: the plane tilted in perspective,
// then shifted, rotated, scaled and sheared; an axis whose wrap flag (the
// integer part of its wrap element) is 0 is limited to +-63.9.
void tilt_22121222(node *n) {
  const tilt_setup t = make_tilt_setup(n);
  const bool tilting = t.tx != 0.0f || t.ty != 0.0f;
  const float hx = param_float(n, 3, 0), hy = param_float(n, 3, 1);
  const float r = param_float(n, 4);
  const float gx = param_float(n, 5, 0), gy = param_float(n, 5, 1);
  const float kx = param_float(n, 6, 0), ky = param_float(n, 6, 1);
  const bool limit_x = (arg_param(n, 7, 0) >> 12) == 0;
  const bool limit_y = (arg_param(n, 7, 1) >> 12) == 0;
  const bool rotating = r != 0.0f;
  float cr = 1.0f, sr = 0.0f;
  if (rotating) {
    const float rho = static_cast<float>(static_cast<double>(r) * DEG_TO_RAD);
    cr = std::cos(rho);
    sr = std::sin(rho);
  }
  const bool shearing = kx != 0.0f || ky != 0.0f;
  vec_pixels<2>(
      out_lines<2>(n), n_pixels,
      [=](const a2 &v) {
        float x = static_cast<float>(v[0]) * (1.0f / 4096.0f);
        float y = static_cast<float>(v[1]) * (1.0f / 4096.0f);
        if (tilting) {
          const float u = x * -t.ux + t.uy * y;
          const float w = (x * t.uy + y * t.ux) * t.lens;
          const float den = -(t.lens * t.sa) * u - t.ca;
          const float f = t.inv * t.ca;
          float k;
          if (den == 0.0f) {
            k = f * 10000.0f;
          } else if ((den <= 0.0f) == (f > 0.0f)) {
            k = f / -den;
          } else {
            k = (1.5f - f) / den;
          }
          const float p = k * w;
          const float q = k * ((t.lens * t.ca) * u - t.sa) + t.inv * t.sa;
          x = t.uy * p + -t.ux * q;
          y = p * t.ux + q * t.uy;
        }
        x = x + hx;
        y = y + hy;
        if (rotating) {
          const float x1 = cr * x - sr * y;
          const float y1 = y * cr + x * sr;
          x = x1;
          y = y1;
        }
        x = x * gx;
        y = y * gy;
        if (shearing) {
          const float x1 = x + kx * y;
          const float y1 = y + ky * x;
          x = x1;
          y = y1;
        }
        if (limit_x) x = limit_axis(x);
        if (limit_y) y = limit_axis(y);
        return a2{float_to_fix_round(x), float_to_fix_round(y)};
      },
      arg_vec<2>(n, 0));
}

// Arguments vector (per pixel), tilt, lens_angle (once): the horizon mask
// of tilt.
void tilt_alpha_221(node *n) {
  const int np = n_pixels;
  const tilt_setup t = make_tilt_setup(n);
  const float f = t.inv * t.ca;
  if (static_cast<double>(f) > -0.0001 && static_cast<double>(f) < 0.0001) {
    kernel_fill(n->line[0], np, 0);
    return;
  }
  const render_scale rs = current_render_scale();
  float g = fmax2(4.0f, static_cast<float>(static_cast<double>(rs.width) * rs.pix_scale *
                                           0.36000001430511475 / static_cast<double>(rs.divisor)) *
                            t.inv);
  if (f > 0.0f) g = -g;
  vec_pixels<1>(
      out_lines<1>(n), np,
      [t, g](const a2 &v) {
        const float x = static_cast<float>(v[0]) * (1.0f / 4096.0f);
        const float y = static_cast<float>(v[1]) * (1.0f / 4096.0f);
        const float a = ((x * -t.ux + y * t.uy) * -(t.lens * t.sa) - t.ca) * g;
        return a1{a < 0.0f ? 0 : float_to_fix_round(a < 1.0f ? a : 1.0f)};
      },
      arg_vec<2>(n, 0));
}
