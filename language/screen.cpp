// The two screen-mode mappings and the widgets' wrappers, which take the
// frame geometry of the render in progress from the parameter context.
#include "language/screen.h"

#include <cmath>

#include "runtime/numeric.h"

namespace {

// The common terms of both mappings.
struct screen_terms {
  float half_w, half_h;  // half the frame size
  float sxp, syp;        // axis scales; 1.0 when not above 0.0001
  float u;               // the axis scale of the channel when flags bit 0 is set, else 1.0
  bool y;                // channel 1
};

screen_terms make_terms(int i, float w, float h, float sx, float sy, int flags) {
  screen_terms t;
  t.half_w = w * 0.5f;
  t.half_h = 0.5f * h;
  t.sxp = static_cast<double>(sx) > 0.0001 ? sx : 1.0f;
  t.syp = static_cast<double>(sy) > 0.0001 ? sy : 1.0f;
  t.y = (i == 1);
  t.u = (flags & 1) ? (t.y ? t.syp : t.sxp) : 1.0f;
  return t;
}

// Modes 4 to 7 divide by the frame size; without a frame they do not convert.
bool has_frame(int mode, float w, float h) {
  if (mode < 4) return true;
  if (!(w > 0.0f)) return false;
  if (mode >= 6 && !(h > 0.0f)) return false;
  return true;
}

// 2 / w, computed as (1 / w) doubled.
float two_over(float w) { return (1.0f / w) * 2.0f; }

float finite_or(float result, float v) { return std::isfinite(result) ? result : v; }

}  // namespace

float screen_to_param_value(const Param *p, int i, float v, float w, float h, float a, float sx,
                            float sy, int flags) {
  int mode = param_screen_mode(p);
  if (mode == 0 || !has_frame(mode, w, h)) return v;
  screen_terms t = make_terms(i, w, h, sx, sy, flags);
  float r = v;
  switch (mode) {
    case 1:
      r = v * t.u;
      break;
    case 2:
      r = v * t.u - (t.y ? t.half_h : t.half_w);
      break;
    case 3:
      r = v * (t.y ? t.syp : t.sxp);
      break;
    case 4:
      r = t.y ? (v - t.half_h) * two_over(w) * a : (v - t.half_w) * two_over(w);
      break;
    case 5: {
      float x = (two_over(w) * p->normalize_scale) * v;
      r = t.y ? x * (t.syp * a / t.sxp) : x;
      break;
    }
    case 6: {
      float g = (h * sy) / (w * sx) * a;
      r = t.y ? frescale(v, 0.0f, h, -g, g) : frescale(v, 0.0f, w, -1.0f, 1.0f);
      break;
    }
    case 7: {
      float g = (h * sy) / (w * sx) * a;
      r = t.y ? frescale(v, 0.0f, t.half_h, 0.0f, g) : frescale(v, 0.0f, t.half_w, 0.0f, 1.0f);
      break;
    }
  }
  return finite_or(r, v);
}

float param_value_to_screen(const Param *p, int i, float v, float w, float h, float a, float sx,
                            float sy, int flags) {
  int mode = param_screen_mode(p);
  if (mode == 0 || !has_frame(mode, w, h)) return v;
  screen_terms t = make_terms(i, w, h, sx, sy, flags);
  float r = v;
  switch (mode) {
    case 1:
      r = v / t.u;
      break;
    case 2:
      r = (v + (t.y ? t.half_h : t.half_w)) / t.u;
      break;
    case 3:
      r = v / (t.y ? t.syp : t.sxp);
      break;
    case 4:
      r = t.y ? (v / (a * t.syp) * t.sxp) * t.half_w + t.half_h : v * t.half_w + t.half_w;
      break;
    case 5: {
      float k = two_over(w) * p->normalize_scale;
      r = t.y ? (v / (a * t.syp) * t.sxp) / k : v / k;
      break;
    }
    case 6: {
      float g = (h * sx) / (w * sy) * a;
      r = t.y ? frescale(v, -g, g, 0.0f, h) : frescale(v, -1.0f, 1.0f, 0.0f, w);
      break;
    }
    case 7: {
      float g = (h * sx) / (w * sy) * a;
      r = t.y ? frescale(v, 0.0f, g, 0.0f, t.half_h) : frescale(v, 0.0f, 1.0f, 0.0f, t.half_w);
      break;
    }
  }
  return finite_or(r, v);
}

namespace {

// The frame and scales the widgets' conversions use (flags word 5).
struct xform_geometry {
  float w, h, a, sx, sy;
};

// A factor the geometry divides by: not above 0 (or not a number) counts as 1.
double positive_or_one(double x) { return x > 0.0 ? x : 1.0; }

xform_geometry get_xform_geometry() {
  param_context c;
  get_param_context(&c);
  xform_geometry g;
  g.w = c.frame_width;
  g.h = c.frame_height;
  g.a = c.y_scale;
  double downsample = c.downsample > 0 ? c.downsample : 1;
  if (!c.globals_p) {
    g.sx = static_cast<float>((1.0 / downsample) * c.x_pixel_scale);
    g.sy = static_cast<float>((1.0 / downsample) * c.y_pixel_scale);
  } else {
    g.w = static_cast<float>(g.w * (downsample / positive_or_one(c.x_pixel_scale)));
    g.h = static_cast<float>(g.h * (downsample / positive_or_one(c.y_pixel_scale)));
    g.sx = 1.0f;
    g.sy = 1.0f;
  }
  return g;
}

}  // namespace

float param_xform_screen_to_param(const Param *p, int i, float x) {
  float v = (x < p->min || std::isnan(x)) ? p->min : fmin2(x, p->max);
  switch (p->type) {
    case PARAM_TYPE_POPUP:
      return truncf(v + 0.5f);
    case PARAM_TYPE_BOOLEAN:
      return v == 0.0f ? 1.0f : 0.0f;
    case PARAM_TYPE_INT:
      v = truncf(v + 0.5f);
      break;
    case PARAM_TYPE_FLOAT:
      break;
    default:
      return v;
  }
  if (param_screen_mode(p) == 0) return v;
  xform_geometry g = get_xform_geometry();
  return screen_to_param_value(p, i, v, g.w, g.h, g.a, g.sx, g.sy, 5);
}

float param_xform_param_to_screen(const Param *p, int i, float x) {
  if (p->type != PARAM_TYPE_FLOAT && p->type != PARAM_TYPE_INT) return x;
  if (param_screen_mode(p) == 0) return x;
  xform_geometry g = get_xform_geometry();
  return param_value_to_screen(p, i, x, g.w, g.h, g.a, g.sx, g.sy, 5);
}
