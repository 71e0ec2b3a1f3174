// 2-D affine transforms and the small geometry the widgets drag and hit-test
// with. Everything is single precision over plain records and holds no state.
//
// Principles shared by these functions:
// - mat2 maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty); the identity is
//   (1, 0, 0, 1, 0, 0).
// - The builders post-multiply: a sequence of calls on one matrix lists the
//   transforms from the outermost to the innermost, so translate, rotate,
//   scale first scales a point, then rotates it, then moves it.
// - Angles are in degrees; they become radians by times 0.017453292 and take
//   their sine and cosine from the runtime's tables (fast_sinf, fast_cosf),
//   which need init_math_tables.
// - Output pointers may alias inputs; nothing reports errors or allocates
//   (but mat2_to_str's text).
#pragma once

#include <string>

struct mat2 {
  float a, b;    // image of the unit x axis
  float c, d;    // image of the unit y axis
  float tx, ty;  // translation
};

namespace widgets {
struct FPoint {
  float x, y;
};
// A line through (x, y) with direction (dx, dy), a unit vector for the
// distance functions (whoever builds one normalises it).
struct FLine {
  float x, y;
  float dx, dy;
};
}  // namespace widgets

constexpr float XFORM_DEG_TO_RAD = 0.017453292f;
constexpr double XFORM_RAD_TO_DEG = 57.29577951307855;

void xform_identity2(mat2 *m);
void xform_copymat2(const mat2 *src, mat2 *dst);
// Either output may be null and is then skipped.
void xform_xform2(const mat2 *m, float x, float y, float *out_x, float *out_y);
void xform_xform_f2(const mat2 *m, const float in[2], float out[2]);
void xform_xform_vf2(const mat2 *m, int n, const float *xs, const float *ys, float *out_xs,
                     float *out_ys);
void xform_xform_vfpoint2(const mat2 *m, int n, const widgets::FPoint *in, widgets::FPoint *out);
// The linear part only.
void xform_xform_no_translate2(const mat2 *m, float x, float y, float *out_x, float *out_y);
void xform_xform_no_translate_f2(const mat2 *m, const float in[2], float out[2]);
float xform_det(const mat2 *m);
// 1 / the length of each column; 1 for a column of length 0. Exported.
void xform_get_view_scale_inv(const mat2 *m, float *out_sx, float *out_sy);
// The angle folded into [-180, 180]; both ends are kept as they are.
float xform_norm_180(float angle);
// out = A * B (B acts first); out may be A or B.
void xform_matmult2(const mat2 *A, const mat2 *B, mat2 *out);
// out = out * m.
void xform_concat2(const mat2 *m, mat2 *out);
void xform_scale2(mat2 *out, float sx, float sy);
void xform_scale_unif2(mat2 *out, float s);
void xform_translate2(mat2 *out, float tx, float ty);
void xform_rotate2(mat2 *out, float degrees);
// Writes the inverse and returns the determinant; a determinant of 0 or NaN
// returns 0 and leaves dst alone.
float xform_inverse2(const mat2 *src, mat2 *dst);
// "    a c tx\n    b d ty  det=..." with two decimals (six for det).
std::string mat2_to_str(const mat2 *m);
// Prints "title:\ntext\n" through print_dbg.
void xform_print_mat2(const mat2 *m, const char *title);

// --- Geometry -------------------------------------------------------------

float dist_between_pts(float x0, float y0, float x1, float y1);
// Signed: (x - L.x) * L.dy - (y - L.y) * L.dx.
float dist_from_point_to_line(float x, float y, const widgets::FLine *line);
void center_theta_to_line_info(float x, float y, float degrees, widgets::FLine *out);
// Scales (dx, dy) to unit length; a zero direction is not guarded.
void line_norm2(widgets::FLine *line);
// The squared distance from the circle's outline.
float dist2_from_point_to_circle(float px, float py, float cx, float cy, float r);
// The squared distance from the segment A-B (A when A equals B).
float dist2_from_point_to_line_seg(float px, float py, float ax, float ay, float bx, float by);
float dist_from_line_center_angle(float x, float y, float degrees, float cx, float cy);
// The point of the ellipse (centre at the origin, radii rx and ry turned by
// the angle) in the direction of (dx, dy): the radial projection in the
// ellipse's unit-circle space. (0, 0) for a degenerate ellipse; the end of
// the first axis for a zero offset.
void approx_closest_point_on_ellipse(float *out_x, float *out_y, float dx, float dy, float rx,
                                     float ry, float degrees);
