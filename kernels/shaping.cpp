// Kernels that reshape values: hotspots keeps what exceeds a threshold,
// posterize quantises into steps (optionally with soft risers), spotlight
// lights a surface with a cone, get_curve_val reads a parameter's animation
// curve at another frame, and set_one_x supplies the opaque alpha of a value
// that has none.
#include <cmath>

#include "kernels/kernels2_internal.h"
#include "runtime/floatvec.h"

namespace {

// The positive part of v - t.
inline fix hotspot_1(fix v, fix t) {
  const fix d = v - t;
  return d < 0 ? 0 : d;
}

// E elements scaled so that their positive total shrinks to their total
// excess over the thresholds t (one per element), keeping their proportions.
template <size_t E>
std::array<fix, E> hotspot_n(const std::array<fix, E> &c, const std::array<fix, E> &t) {
  fix excess = 0, total = 0;
  for (size_t e = 0; e < E; ++e) {
    if (c[e] > t[e]) excess += c[e] - t[e];
    if (c[e] > 0) total += c[e];
  }
  std::array<fix, E> out{};
  if (excess <= 0 || total <= 0) return out;
  const fix k = int_div_wrap(kernel_shl(excess, 12), total);
  for (size_t e = 0; e < E; ++e) out[e] = (c[e] * k) >> 12;
  return out;
}

// hotspots of the first E elements of the value, one threshold for all.
template <int E>
void hotspots_same_threshold(node *n) {
  const fix t = arg_param(n, 1, 0);
  std::array<fix, E> ts;
  ts.fill(t);
  vec_pixels<E>(
      out_lines<E>(n), n_pixels, [ts](const std::array<fix, E> &c) { return hotspot_n<E>(c, ts); },
      arg_vec<E>(n, 0));
}

// The multiple of d at or below w (one step lower for a negative multiple).
inline fix step_below(fix w, fix d) {
  const fix q = d * int_div_wrap(w, d);
  return w >= 0 ? q : q - kernel_abs(d);
}

// The intensity of a cone of light along light_dir at the light-to-surface
// vector s: full inside the inner angle, none beyond the outer, a smooth
// step between; power > 0 adds a falloff of distance^-power, at most 7.99.
// Angles in radians; the light direction is not normalised. An inner angle
// equal to the outer one gives a hard-edged cone (full inside).
float float_spotlight(const vector_3d *light_dir, const vector_3d *s, float inner, float outer,
                      float power) {
  const float m = vector_3d_magnitude(s);
  vector_3d u;
  scale_3d_vector(s, 1.0f / m, &u);
  const float a = std::acos(vector_3d_distance_squared(light_dir, &u) * -0.5f + 1.0f);
  if (a > outer) return 0.0f;
  float i = 1.0f;
  if (outer != inner) {
    const float t = (outer - (a > inner ? a : inner)) / (outer - inner);
    if (t < 0.5f) {
      i = 2.0f * t * t;
    } else {
      const float r = t - 1.0f;
      i = 1.0f - 2.0f * r * r;
    }
  }
  if (power > 0.0f) {
    i = i * static_cast<float>(std::pow(static_cast<double>(m), static_cast<double>(-power)));
    if (!(i <= 7.99f)) i = 7.99f;
  }
  return i;
}

// Degrees as fix to radians (pi / 180 / 4096).
constexpr float DEG_FIX_TO_RAD = 4.261057711119065e-06f;

}  // namespace

// Arguments value (per pixel), threshold (its first value, once).
void hotspots_11(node *n) {
  const fix t = arg_param(n, 1, 0);
  kernel_pixels(
      n->line[0], n_pixels, [t](fix v) { return hotspot_1(v, t); }, arg_operand_element(n, 0, 0));
}
void hotspots_21(node *n) { hotspots_same_threshold<2>(n); }
void hotspots_31(node *n) { hotspots_same_threshold<3>(n); }
// One threshold per colour channel; an alpha is not read.
void hotspots_33(node *n) {
  const std::array<fix, 3> ts{arg_param(n, 1, 0), arg_param(n, 1, 1), arg_param(n, 1, 2)};
  vec_pixels<3>(
      out_lines<3>(n), n_pixels, [ts](const std::array<fix, 3> &c) { return hotspot_n<3>(c, ts); },
      arg_vec<3>(n, 0));
}

// Arguments value (per pixel), step, smooth, phase (once, per element by the
// clamped index): levels phase + k step, with hard risers half a step above
// each multiple, or risers ramped over smooth * step / 4096.
void posterize_xxxx(node *n) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i) {
    const kernel_operand v = arg_operand(n, 0, i);
    const fix d = arg_param(n, 1, clamped_element(i, arg_elnum(n, 1)));
    const fix m = arg_param(n, 2, clamped_element(i, arg_elnum(n, 2)));
    const fix p = arg_param(n, 3, clamped_element(i, arg_elnum(n, 3)));
    fix *out = n->line[i];
    if (d == 0 || m > 4095) {
      kernel_copy_line(n, i, np, v);
      continue;
    }
    const fix h = d >> 1;
    if (m == 0) {
      kernel_pixels(
          out, np, [d, h, p](fix x) { return p + step_below(x - p + h, d); }, v);
    } else {
      const float f = (1.0f / static_cast<float>(m)) * 4096.0f;
      kernel_pixels(
          out, np,
          [d, h, p, f](fix x) {
            const fix l = x - p;
            const fix base = step_below(l, d);
            fix r = float_to_int_sat(static_cast<float>(l - base - h) * f);
            if (r < -h) {
              r = -h;
            } else if (r >= h) {
              r = h;
            }
            return p + base + h + r;
          },
          v);
    }
  }
}

// Arguments light_dir, inner_a, outer_a, falloff_power (once) and
// light_to_surface (per pixel).
void spotlight_33111(node *n) {
  const float unit = 1.0f / 4096.0f;
  vector_3d light;
  set_3d_vector(&light, static_cast<float>(arg_param(n, 0, 0)) * unit,
                static_cast<float>(arg_param(n, 0, 1)) * unit,
                static_cast<float>(arg_param(n, 0, 2)) * unit);
  const float inner = static_cast<float>(arg_param(n, 2)) * DEG_FIX_TO_RAD;
  const float outer = static_cast<float>(arg_param(n, 3)) * DEG_FIX_TO_RAD;
  const float power = static_cast<float>(arg_param(n, 4)) * unit;
  const kernel_reader sx = arg_reader(n, 1, 0), sy = arg_reader(n, 1, 1), sz = arg_reader(n, 1, 2);
  fix *out = n->line[0];
  const int np = n_pixels;
  for (int k = 0; k < np; ++k) {
    vector_3d s;
    set_3d_vector(&s, static_cast<float>(sx[k]) * unit, static_cast<float>(sy[k]) * unit,
                  static_cast<float>(sz[k]) * unit);
    out[k] = float_to_int_sat(float_spotlight(&light, &s, inner, outer, power) * 4096.0f);
  }
}

// Constant-only. Arguments param, rel_frame: element i of the parameter that
// the param node stands for, at the current frame plus rel_frame. A param
// argument that stands for no parameter gives its own value, which is the
// same at every frame.
void get_curve_val_x1(node *n) {
  const float rel = static_cast<float>(arg_param(n, 1)) * (1.0f / 4096.0f);
  Param *param = render_param(n->args[0]->param_index);
  for (int i = 0; i < n->elnum; ++i) {
    n->value[i] = param != nullptr ? float_to_fix_round(get_curve_value_at_rel_frame(param, i, rel))
                                   : arg_param(n, 0, i);
  }
}

// 1.0 everywhere; no argument is read.
void set_one_x(node *n) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i) kernel_fill(n->line[i], np, FIX_ONE);
}
