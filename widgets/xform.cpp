// The transform record's operations and the point, line, circle and ellipse
// distances of the widgets (see xform.h).
#include "widgets/xform.h"

#include <cmath>
#include <cstdio>

#include "runtime/debug.h"
#include "runtime/luts.h"

// Builds, combines, inverts and applies 2-D affine matrices, and measures how far a point lies
// from lines, segments, circles and ellipses. The scale, translate and rotate builders each make a
// small matrix and pass it through xform_concat2 to xform_matmult2, which holds the one
// multiplication. They read the matrix they extend, so a caller must fill it first, usually with
// xform_identity2. The distance helpers at the end reuse the same builders wherever an angle is
// involved.
void xform_identity2(mat2 *m) { *m = mat2{1, 0, 0, 1, 0, 0}; }

void xform_copymat2(const mat2 *src, mat2 *dst) { *dst = *src; }

void xform_xform2(const mat2 *m, float x, float y, float *out_x, float *out_y) {
  float ox = m->a * x + m->c * y + m->tx;
  float oy = m->b * x + m->d * y + m->ty;
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
}

void xform_xform_f2(const mat2 *m, const float in[2], float out[2]) {
  float x = in[0], y = in[1];
  xform_xform2(m, x, y, &out[0], &out[1]);
}

void xform_xform_vf2(const mat2 *m, int n, const float *xs, const float *ys, float *out_xs,
                     float *out_ys) {
  // Each pair is read before its own slot is written, so the outputs may be the input arrays
  // themselves; arrays overlapping by a shifted index could read values already overwritten.
  for (int i = 0; i < n; i++) {
    float x = xs[i], y = ys[i];
    xform_xform2(m, x, y, &out_xs[i], &out_ys[i]);
  }
}

void xform_xform_vfpoint2(const mat2 *m, int n, const widgets::FPoint *in, widgets::FPoint *out) {
  for (int i = 0; i < n; i++) {
    widgets::FPoint p = in[i];
    xform_xform2(m, p.x, p.y, &out[i].x, &out[i].y);
  }
}

// Suits directions and pointer movements: a difference of two points must not pick up the
// translation.
void xform_xform_no_translate2(const mat2 *m, float x, float y, float *out_x, float *out_y) {
  float ox = m->a * x + m->c * y;
  float oy = m->b * x + m->d * y;
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
}

void xform_xform_no_translate_f2(const mat2 *m, const float in[2], float out[2]) {
  float x = in[0], y = in[1];
  xform_xform_no_translate2(m, x, y, &out[0], &out[1]);
}

float xform_det(const mat2 *m) { return m->a * m->d - m->b * m->c; }

void xform_get_view_scale_inv(const mat2 *m, float *out_sx, float *out_sy) {
  float lx = m->a * m->a + m->b * m->b;
  float ly = m->c * m->c + m->d * m->d;
  *out_sx = lx == 0 ? 1.0f : 1.0f / std::sqrt(lx);
  *out_sy = ly == 0 ? 1.0f : 1.0f / std::sqrt(ly);
}

float xform_norm_180(float angle) {
  // fmod keeps the sign and leaves a value strictly between -360 and 360, so one correction by 360
  // is enough: 270 becomes -90, -190 becomes 170, and 540 becomes 180 and stays.
  float r = (float)std::fmod((double)angle, 360.0);
  if (r < -180) return r + 360;
  if (r > 180) return r - 360;
  return r;
}

void xform_matmult2(const mat2 *A, const mat2 *B, mat2 *out) {
  // Both factors are copied first because xform_concat2 passes the same matrix as A and out;
  // without the copies later sums would mix old and new fields.
  mat2 a = *A, b = *B;
  out->a = a.a * b.a + a.c * b.b;
  out->b = a.b * b.a + a.d * b.b;
  out->c = a.a * b.c + a.c * b.d;
  out->d = a.b * b.c + a.d * b.d;
  out->tx = a.a * b.tx + a.c * b.ty + a.tx;
  out->ty = a.b * b.tx + a.d * b.ty + a.ty;
}

// The newest step acts on the point first: from the identity, translate by 10 and then scale by 2
// sends x = 1 to 12, not 22.
void xform_concat2(const mat2 *m, mat2 *out) { xform_matmult2(out, m, out); }

void xform_scale2(mat2 *out, float sx, float sy) {
  mat2 s{sx, 0, 0, sy, 0, 0};
  xform_concat2(&s, out);
}

void xform_scale_unif2(mat2 *out, float s) { xform_scale2(out, s, s); }

void xform_translate2(mat2 *out, float tx, float ty) {
  mat2 t{1, 0, 0, 1, tx, ty};
  xform_concat2(&t, out);
}

void xform_rotate2(mat2 *out, float degrees) {
  float th = degrees * XFORM_DEG_TO_RAD;
  float c = fast_cosf(th), s = fast_sinf(th);
  mat2 r{c, s, -s, c, 0, 0};
  xform_concat2(&r, out);
}

float xform_inverse2(const mat2 *src, mat2 *dst) {
  // The copy lets src and dst be the same matrix. For a scale of 2 with tx = 10 the determinant is
  // 4, giving a scale of 0.5 and tx = -5. A mirroring matrix returns a negative determinant, so
  // callers must test for 0, not for a positive result.
  mat2 m = *src;
  float det = xform_det(&m);
  if (det == 0 || std::isnan(det)) return 0;
  float g = 1.0f / det;
  *dst = mat2{m.d * g, -m.b * g, -m.c * g, m.a * g, (m.c * m.ty - m.d * m.tx) * g,
              (m.b * m.tx - m.a * m.ty) * g};
  return det;
}

std::string mat2_to_str(const mat2 *m) {
  const char *fmt = "    %.2f %.2f %.2f\n    %.2f %.2f %.2f  det=%f";
  double v[7] = {m->a, m->c, m->tx, m->b, m->d, m->ty, xform_det(m)};
  // The first pass only measures the text; the second writes it, with the terminator landing in
  // the string's own closing slot.
  int n = std::snprintf(nullptr, 0, fmt, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  std::string s((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) std::snprintf(s.data(), s.size() + 1, fmt, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  return s;
}

void xform_print_mat2(const mat2 *m, const char *title) {
  print_dbg("%s:\n%s\n", title ? title : "", mat2_to_str(m).c_str());
}

// --- Geometry -------------------------------------------------------------

float dist_between_pts(float x0, float y0, float x1, float y1) {
  float dx = x0 - x1, dy = y0 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

float dist_from_point_to_line(float x, float y, const widgets::FLine *l) {
  // The cross product's sign tells the side: for a line along +x through the origin, (0, 3) gives
  // -3 and (0, -3) gives 3. A direction that is not of unit length scales the result.
  return (x - l->x) * l->dy - (y - l->y) * l->dx;
}

void center_theta_to_line_info(float x, float y, float degrees, widgets::FLine *out) {
  float th = degrees * XFORM_DEG_TO_RAD;
  *out = widgets::FLine{x, y, fast_cosf(th), fast_sinf(th)};
}

void line_norm2(widgets::FLine *l) {
  float len = std::sqrt(l->dx * l->dx + l->dy * l->dy);
  l->dx /= len;
  l->dy /= len;
}

float dist2_from_point_to_circle(float px, float py, float cx, float cy, float r) {
  // Squaring drops the side: with r = 5, points 3 and 7 from the centre both give 4.
  float d = std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py)) - r;
  return d * d;
}

float dist2_from_point_to_line_seg(float px, float py, float ax, float ay, float bx, float by) {
  float g = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
  float r = (ax - px) * (ax - px) + (ay - py) * (ay - py);
  float s = (bx - px) * (bx - px) + (by - py) * (by - py);
  // The law of cosines gives the foot of the perpendicular as a fraction of A-B. For A (0, 0), B
  // (10, 0) and P (3, 4), t = (100 + 25 - 65) / 200 = 0.3, and the result is 16. When A equals B
  // this is 0 / 0, and the NaN test below returns the distance to A.
  float t = (g + r - s) / (2 * g);
  if (t < 0 || std::isnan(t)) return r;
  if (t > 1) return s;
  float L = std::sqrt(g);
  float d = (by - ay) / L * (px - ax) - (bx - ax) / L * (py - ay);
  return d * d;
}

float dist_from_line_center_angle(float x, float y, float degrees, float cx, float cy) {
  mat2 m;
  xform_identity2(&m);
  xform_rotate2(&m, degrees);
  float in[2] = {1, 0}, dir[2];
  xform_xform_no_translate_f2(&m, in, dir);
  // Table sines and cosines need not give an exact unit vector, and any error in length would
  // scale the distance.
  float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
  dir[0] /= len;
  dir[1] /= len;
  return dir[1] * (x - cx) - dir[0] * (y - cy);
}

void approx_closest_point_on_ellipse(float *out_x, float *out_y, float dx, float dy, float rx,
                                     float ry, float degrees) {
  if (rx == 0 || ry == 0) {
    *out_x = *out_y = 0;
    return;
  }
  mat2 m;
  xform_identity2(&m);
  xform_scale2(&m, 1 / rx, 1 / ry);
  // Applied to a point, this turn comes before the scaling above: the offset is first brought onto
  // the ellipse's axes, then divided by the radii, which makes the ellipse a unit circle.
  xform_rotate2(&m, -degrees);
  float v[2] = {1, 0};
  if (dx != 0 || dy != 0) {
    float in[2] = {dx, dy};
    xform_xform_no_translate_f2(&m, in, v);
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    // A tiny non-zero offset can still underflow to length 0 when squared, so it falls back to the
    // first axis as a zero offset does.
    if (len > 0) {
      v[0] /= len;
      v[1] /= len;
    } else {
      v[0] = 1;
      v[1] = 0;
    }
  }
  mat2 inv;
  if (xform_inverse2(&m, &inv) == 0) {
    *out_x = *out_y = 0;
    return;
  }
  // With radii 4 and 2 and no turn, the offset (4, 2) becomes (1, 1), is normalised to about
  // (0.71, 0.71) and returns as about (2.83, 1.41).
  xform_xform_no_translate2(&inv, v[0], v[1], out_x, out_y);
}
