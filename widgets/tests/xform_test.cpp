// Transforms and widget geometry.
#include "widgets/xform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/luts.h"

namespace {
// Fills the lookup tables during static initialisation, before any test body runs; the tests here
// have no fixture to do it, and rotations read the sine table.
struct Tables {
  Tables() { init_math_tables(); }
} tables;

void expect_mat(const mat2 &m, const mat2 &want, float tol = 1e-5f) {
  EXPECT_NEAR(m.a, want.a, tol);
  EXPECT_NEAR(m.b, want.b, tol);
  EXPECT_NEAR(m.c, want.c, tol);
  EXPECT_NEAR(m.d, want.d, tol);
  EXPECT_NEAR(m.tx, want.tx, tol);
  EXPECT_NEAR(m.ty, want.ty, tol);
}

// Both ends of the range stay as they are, so -180 does not become 180. Outside it whole turns are
// removed: 725 - 720 = 5.
TEST(Xform, Norm180Folds) {
  struct {
    float in, out;
  } cases[] = {{540, 180}, {-180, -180}, {180, 180}, {-190, 170}, {190, -170}, {725, 5}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(xform_norm_180(c.in), c.out) << c.in;
}

// The step added last acts on the point first: (1, 0) is scaled to (2, 0), turned to (0, 2) and
// moved to (10, 22).
TEST(Xform, BuildersPostMultiply) {
  mat2 m;
  xform_identity2(&m);
  xform_translate2(&m, 10, 20);
  xform_rotate2(&m, 90);
  xform_scale2(&m, 2, 1);
  float x, y;
  xform_xform2(&m, 1, 0, &x, &y);
  EXPECT_NEAR(x, 10, 1e-3);
  EXPECT_NEAR(y, 22, 1e-3);
  xform_xform2(&m, 1, 0, nullptr, &y);  // a null output is skipped
}

// The output may be either operand; storing an entry before all inputs are read would make the
// aliased results differ from the separate one.
TEST(Xform, MatmultAliases) {
  mat2 A{1, 2, 3, 4, 5, 6}, B{-1, 0.5f, 2, 1, 3, -2}, sep, a = A, b = B;
  xform_matmult2(&A, &B, &sep);
  xform_matmult2(&a, &B, &a);
  xform_matmult2(&A, &b, &b);
  expect_mat(a, sep, 0);
  expect_mat(b, sep, 0);
  // Column-by-column formula.
  expect_mat(sep, mat2{1 * -1 + 3 * 0.5f, 2 * -1 + 4 * 0.5f, 1 * 2 + 3 * 1, 2 * 2 + 4 * 1,
                       1 * 3 + 3 * -2 + 5, 2 * 3 + 4 * -2 + 6});
}

// A zero column or a NaN makes the call return 0; for the zero column, the sevens show that the
// output is left untouched.
TEST(Xform, Inverse) {
  mat2 zero_col{0, 0, 1, 1, 3, 4}, dst{7, 7, 7, 7, 7, 7};
  EXPECT_EQ(xform_inverse2(&zero_col, &dst), 0);
  expect_mat(dst, mat2{7, 7, 7, 7, 7, 7}, 0);
  mat2 r30, rm30, inv;
  xform_identity2(&r30);
  xform_rotate2(&r30, 30);
  xform_identity2(&rm30);
  xform_rotate2(&rm30, -30);
  EXPECT_NE(xform_inverse2(&r30, &inv), 0);
  expect_mat(inv, rm30, 5e-4f);  // the sine table's error
  mat2 m{2, 1, -1, 3, 5, -7}, mi, prod;
  ASSERT_NE(xform_inverse2(&m, &mi), 0);
  xform_matmult2(&m, &mi, &prod);
  expect_mat(prod, mat2{1, 0, 0, 1, 0, 0}, 1e-5f);
  mat2 nan_m{NAN, 0, 0, 1, 0, 0};
  EXPECT_EQ(xform_inverse2(&nan_m, &dst), 0);
}

// The x column (3, 4) has length 5 and gives 1/5; the y column has length 0 and gives 1 instead of
// a division by zero.
TEST(Xform, ViewScaleInv) {
  mat2 m{3, 4, 0, 0, 1, 1};
  float sx, sy;
  xform_get_view_scale_inv(&m, &sx, &sy);
  EXPECT_FLOAT_EQ(sx, 0.2f);
  EXPECT_EQ(sy, 1);
}

TEST(Xform, Mat2ToStr) {
  mat2 m;
  xform_identity2(&m);
  EXPECT_EQ(mat2_to_str(&m), "    1.00 0.00 0.00\n    0.00 1.00 0.00  det=1.000000");
  mat2 huge{1e38f, 0, 0, 1e38f, -1e38f, 1e38f};
  std::string s = mat2_to_str(&huge);  // long values do not overflow anything
  EXPECT_GT(s.size(), 150u);
  EXPECT_NE(s.find("det=inf"), std::string::npos);
}

// The dist2 functions return squares. A segment of no length counts as a point (9 + 16 = 25), and
// beyond an end the distance is to that end: from x = 3 to 1 gives 4. Distances to a line are
// signed.
TEST(Geometry, Distances) {
  EXPECT_FLOAT_EQ(dist2_from_point_to_line_seg(3, 4, 0, 0, 0, 0), 25);
  EXPECT_FLOAT_EQ(dist2_from_point_to_line_seg(0.5f, 2, 0, 0, 1, 0), 4);
  EXPECT_FLOAT_EQ(dist2_from_point_to_line_seg(3, 0, 0, 0, 1, 0), 4);
  EXPECT_FLOAT_EQ(dist2_from_point_to_line_seg(-2, 0, 0, 0, 1, 0), 4);
  EXPECT_FLOAT_EQ(dist2_from_point_to_circle(5, 5, 5, 5, 3), 9);
  EXPECT_FLOAT_EQ(dist_between_pts(0, 0, 3, 4), 5);
  widgets::FLine l;
  center_theta_to_line_info(0, 0, 0, &l);
  EXPECT_NEAR(dist_from_point_to_line(0, 2, &l), -2, 1e-4);
  EXPECT_NEAR(dist_from_line_center_angle(0, 2, 0, 0, 0), -2, 1e-4);
  widgets::FLine u{0, 0, 3, 4};
  line_norm2(&u);
  EXPECT_FLOAT_EQ(u.dx, 0.6f);
}

// The centre has no single direction, so it maps to the end of the first radius, turned by the
// angle. A first radius of 0 yields the centre.
TEST(Geometry, ClosestPointOnEllipse) {
  float x, y;
  approx_closest_point_on_ellipse(&x, &y, 0, 5, 2, 1, 0);
  EXPECT_NEAR(x, 0, 1e-5);
  EXPECT_NEAR(y, 1, 1e-5);
  approx_closest_point_on_ellipse(&x, &y, 0, 0, 2, 1, 0);
  EXPECT_NEAR(x, 2, 1e-5);
  EXPECT_NEAR(y, 0, 1e-5);
  approx_closest_point_on_ellipse(&x, &y, 0, 0, 2, 1, 90);
  EXPECT_NEAR(x, 0, 1e-3);
  EXPECT_NEAR(y, 2, 1e-3);
  approx_closest_point_on_ellipse(&x, &y, 3, 3, 0, 1, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// The arrays are transformed in place: x becomes 2x + 1 and y becomes 3y + 1, so (2, 2) gives (5,
// 7).
TEST(Geometry, PointArrays) {
  mat2 m{2, 0, 0, 3, 1, 1};
  float xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
  xform_xform_vf2(&m, 3, xs, ys, xs, ys);
  EXPECT_EQ(xs[2], 5);
  EXPECT_EQ(ys[2], 7);
  widgets::FPoint p[2] = {{1, 1}, {0, 0}};
  xform_xform_vfpoint2(&m, 2, p, p);
  EXPECT_EQ(p[0].x, 3);
  EXPECT_EQ(p[0].y, 4);
  xform_xform_vfpoint2(&m, 0, p, p);
  float v[2] = {1, 1};
  xform_xform_no_translate_f2(&m, v, v);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 3);
}
}  // namespace
