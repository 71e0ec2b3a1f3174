/*
 * Checks the float vector and 4x4 matrix routines against hand-worked values and against a plain
 * full matrix product. The matrices follow the row-vector convention: a point is multiplied from
 * the left, row 3 holds the translation, and a further transform is multiplied on the right. Most
 * inputs are small numbers that floats hold exactly, so results are compared for equality, with a
 * tolerance kept for quarter turns. The same helpers build, multiply and compare the matrices
 * throughout, and several tests pass one object as both input and output. The last two tests
 * capture printed text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/floatvec.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

namespace {

// A tol of 0, the default, asks for equality instead of a zero-width range. Equality treats 0 and
// -0 as the same and fails on NaN.
void expect_vec(const vector_3d &v, float x, float y, float z, float tol = 0.0f) {
  if (tol == 0.0f) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
  } else {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
  }
}

// Compares all 16 elements exactly, column 3 included, so a routine that leaves that column
// unwritten is noticed.
void expect_same_matrix(const matrix_4x4 &a, const matrix_4x4 &b) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(a.m[i][j], b.m[i][j]) << "[" << i << "][" << j << "]";
}

// Takes the elements row by row. The list must hold 16 values, because the loops step through that
// many without looking at its size.
matrix_4x4 make(std::initializer_list<float> v) {
  matrix_4x4 m;
  auto it = v.begin();
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m.m[i][j] = *it++;
  return m;
}

// The full 4x4 row-by-column product, for comparison.
matrix_4x4 full_product(const matrix_4x4 &a, const matrix_4x4 &b) {
  // Unlike the tested multiply, this reads column 3 of both operands. It returns a new matrix, so
  // passing the same one twice is fine.
  matrix_4x4 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0.0f;
      for (int k = 0; k < 4; k++) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

TEST(FloatVec, VectorArithmetic) {
  vector_3d a, b, c, out;
  set_3d_vector(&a, 1.0f, 2.0f, 3.0f);
  set_3d_vector(&b, 4.0f, -6.0f, 0.5f);
  set_3d_vector(&c, 0.25f, 0.0f, -1.0f);
  add_3d_vectors(&a, &b, &out);
  expect_vec(out, 5.0f, -4.0f, 3.5f);
  add_3d_vectors_3(&a, &b, &c, &out);
  expect_vec(out, 5.25f, -4.0f, 2.5f);
  subtract_3d_vectors(&a, &b, &out);
  expect_vec(out, -3.0f, 8.0f, 2.5f);
  scale_3d_vector(&a, -2.0f, &out);
  expect_vec(out, -2.0f, -4.0f, -6.0f);
  copy_3d_vector(&b, &out);
  expect_vec(out, 4.0f, -6.0f, 0.5f);
  clear_3d_vector(&out);
  expect_vec(out, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(dot_product_3d(&a, &b), 4.0f - 12.0f + 1.5f);
  set_3d_vector(&out, 2.0f, 3.0f, 6.0f);
  // 4 + 9 + 36 = 49, chosen so the root is exact.
  EXPECT_EQ(vector_3d_magnitude(&out), 7.0f);
  EXPECT_EQ(vector_3d_distance_squared(&a, &b), 9.0f + 64.0f + 6.25f);
  vector_3d p, q;
  set_3d_vector(&p, 1.0f, 1.0f, 1.0f);
  set_3d_vector(&q, 3.0f, 4.0f, 5.0f);
  EXPECT_EQ(vector_3d_distance(&p, &q), sqrtf(4.0f + 9.0f + 16.0f));
  // Outputs may be inputs.
  add_3d_vectors(&a, &a, &a);
  expect_vec(a, 2.0f, 4.0f, 6.0f);
}

TEST(FloatVec, ClipAtZ) {
  vector_3d p0, p1, out;
  set_3d_vector(&p0, 0.0f, 0.0f, 0.0f);
  set_3d_vector(&p1, 4.0f, -8.0f, 2.0f);
  // The fraction along the line is (1 - 0) / (2 - 0) = 0.5, which halves p1. For z = 3 below it is
  // 1.5: the fraction is not limited to 0 .. 1.
  clip_vectors_at_z(&p0, &p1, 1.0f, &out);
  expect_vec(out, 2.0f, -4.0f, 1.0f);
  clip_vectors_at_z(&p0, &p1, 3.0f, &out);  // beyond p1: the line goes on
  expect_vec(out, 6.0f, -12.0f, 3.0f);
}

TEST(FloatVec, ClipAtZOfAFlatLineIsNotFinite) {
  vector_3d p0, p1, out;
  set_3d_vector(&p0, 0.0f, 1.0f, 2.0f);
  set_3d_vector(&p1, 4.0f, 1.0f, 2.0f);
  // Both ends have z = 2, so the fraction divides by zero and is infinite: x becomes 4 * inf. The
  // stored z is the requested plane itself, not an interpolated value, which would be NaN here.
  // Callers must rule out such lines beforehand.
  clip_vectors_at_z(&p0, &p1, 3.0f, &out);
  EXPECT_TRUE(std::isinf(out.x));
  EXPECT_TRUE(std::isnan(out.y));  // 0 * inf
  EXPECT_EQ(out.z, 3.0f);
}

TEST(FloatVec, BuiltMatrices) {
  matrix_4x4 m;
  set_4x4_matrix_to_identity(&m);
  expect_same_matrix(m, make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  set_scale_4x4_matrix(&m, 2, 3, 4);
  expect_same_matrix(m, make({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}));
  set_scale_4x4_matrix_1(&m, 5);
  expect_same_matrix(m, make({5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 1}));
  set_translate_4x4_matrix(&m, 1, 2, 3);
  // The translation goes into the last row, elements [3][0] to [3][2], as row vectors need.
  expect_same_matrix(m, make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
  vector_3d v;
  set_3d_vector(&v, -1, -2, -3);
  set_translate_4x4_matrix_by_vector(&m, &v);
  expect_same_matrix(m, make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}));
}

TEST(FloatVec, RotationMatricesAndTheirGeneralForm) {
  const float a = 0.7f, c = cosf(a), s = sinf(a);
  matrix_4x4 m, g;
  set_xrotate_4x4_matrix(&m, a);
  expect_same_matrix(m, make({1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}));
  // The general form puts the sine at [first][second] and its negative at [second][first]. The
  // index pairs are therefore cyclic, (1, 2), (2, 0), (0, 1); swapping a pair would turn the other
  // way.
  set_rotate_4x4_matrix_elements(&g, a, 1, 2);
  expect_same_matrix(g, m);
  set_yrotate_4x4_matrix(&m, a);
  expect_same_matrix(m, make({c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}));
  set_rotate_4x4_matrix_elements(&g, a, 2, 0);
  expect_same_matrix(g, m);
  set_zrotate_4x4_matrix(&m, a);
  expect_same_matrix(m, make({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  set_rotate_4x4_matrix_elements(&g, a, 0, 1);
  expect_same_matrix(g, m);
}

TEST(FloatVec, ZRotationTurnsXTowardY) {
  matrix_4x4 m;
  set_zrotate_4x4_matrix(&m, 1.5707964f);
  vector_3d p, out;
  set_3d_vector(&p, 1, 0, 0);
  transform_3d_vector(&p, &m, &out);
  // The float nearest a quarter turn has a tiny nonzero cosine, so the exact check uses cosf and
  // sinf themselves, and the next line checks closeness to (0, 1, 0).
  expect_vec(out, cosf(1.5707964f), sinf(1.5707964f), 0.0f);
  expect_vec(out, 0.0f, 1.0f, 0.0f, 1e-6f);
  // About x, y turns toward z; about y, z turns toward x.
  set_xrotate_4x4_matrix(&m, 1.5707964f);
  set_3d_vector(&p, 0, 1, 0);
  transform_3d_vector(&p, &m, &out);
  expect_vec(out, 0.0f, 0.0f, 1.0f, 1e-6f);
  set_yrotate_4x4_matrix(&m, 1.5707964f);
  set_3d_vector(&p, 0, 0, 1);
  transform_3d_vector(&p, &m, &out);
  expect_vec(out, 1.0f, 0.0f, 0.0f, 1e-6f);
}

TEST(FloatVec, TranslateThenScaleScalesTheTranslation) {
  matrix_4x4 m;
  set_translate_4x4_matrix(&m, 1, 2, 3);
  // Scaling multiplies on the right, so it also scales the translation already there: (1, 2, 3)
  // becomes (2, 4, 6). A later translate is simply added, giving 11, 22, 33, and the final scale
  // by 1, 2, 3 turns that into 11, 44, 99.
  scale_4x4_matrix(&m, 2, 2, 2);
  vector_3d o;
  origin_of_4x4_matrix(&m, &o);
  expect_vec(o, 2, 4, 6);
  scale_4x4_matrix_1(&m, 0.5f);
  origin_of_4x4_matrix(&m, &o);
  expect_vec(o, 1, 2, 3);
  translate_4x4_matrix(&m, 10, 20, 30);
  origin_of_4x4_matrix(&m, &o);
  expect_vec(o, 11, 22, 33);
  scale_4x4_matrix(&m, 1, 2, 3);
  expect_same_matrix(m, make({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 11, 44, 99, 1}));
  row_of_4x4_matrix(&m, 1, &o);
  expect_vec(o, 0, 2, 0);
}

TEST(FloatVec, MultiplyMatchesTheFullProductForAffineMatrices) {
  matrix_4x4 a = make({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9.5f, 0, -1, 0.5f, 2, 1});
  matrix_4x4 b = make({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1});
  matrix_4x4 out;
  multiply_4x4_matrices(&a, &b, &out);
  expect_same_matrix(out, full_product(a, b));
  // Column 3 is not read: junk there changes nothing.
  matrix_4x4 junk = a;
  // The routine takes column 3 of the left matrix to be 0, 0, 0, 1. The result must still equal
  // the product of the matrix without junk, including its own column 3.
  junk.m[0][3] = 99;
  junk.m[3][3] = -7;
  multiply_4x4_matrices(&junk, &b, &out);
  expect_same_matrix(out, full_product(a, b));
}

TEST(FloatVec, MultiplySquaresInPlace) {
  matrix_4x4 m = make({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1});
  // Worked out first, since the call below overwrites m. The literal matrix afterwards guards
  // against both products being wrong alike.
  matrix_4x4 expect = full_product(m, m);
  multiply_4x4_matrices(&m, &m, &m);
  expect_same_matrix(m, expect);
  expect_same_matrix(m, make({1, 4, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 2, 4, 3, 1}));
}

TEST(FloatVec, RotateInPlaceMultipliesOnTheRight) {
  matrix_4x4 m, r, expect;
  // Order shows in the origin: multiplied on the right, the rotation carries (1, 0, 0) to (cos
  // 0.3, sin 0.3, 0), while on the left it would leave it in place.
  set_translate_4x4_matrix(&m, 1, 0, 0);
  set_zrotate_4x4_matrix(&r, 0.3f);
  multiply_4x4_matrices(&m, &r, &expect);
  zrotate_4x4_matrix(&m, 0.3f);
  expect_same_matrix(m, expect);
  set_translate_4x4_matrix(&m, 1, 2, 3);
  set_xrotate_4x4_matrix(&r, -0.4f);
  multiply_4x4_matrices(&m, &r, &expect);
  xrotate_4x4_matrix(&m, -0.4f);
  expect_same_matrix(m, expect);
  set_translate_4x4_matrix(&m, 1, 2, 3);
  set_yrotate_4x4_matrix(&r, 2.0f);
  multiply_4x4_matrices(&m, &r, &expect);
  yrotate_4x4_matrix(&m, 2.0f);
  expect_same_matrix(m, expect);
}

TEST(FloatVec, TransformIsRowVectorTimesMatrix) {
  matrix_4x4 m = make({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 20, 30, 1});
  vector_3d p, out;
  set_3d_vector(&p, 1, -1, 2);
  transform_3d_vector(&p, &m, &out);
  // Each sum is the point times one column plus the translation: 21, 33 and 45. The in-place call
  // further down gives the same only if x and y are read before they are replaced.
  expect_vec(out, 1 - 4 + 14 + 10, 2 - 5 + 16 + 20, 3 - 6 + 18 + 30);
  transform_xyz_to_vector(1, -1, 2, &m, &out);
  expect_vec(out, 21, 33, 45);
  transform_3d_vector(&p, &m, &p);  // in place
  expect_vec(p, 21, 33, 45);
}

TEST(FloatVec, PrintVectorGoesToTheDebugStream) {
  vztest::DebugCapture debug;
  vector_3d v;
  set_3d_vector(&v, 1.5f, -2, 0.25f);
  // The label is printed literally: its %d must come out unchanged, so it is not used as a format
  // string.
  print_3d_vector(&v, "p%d: ");
  EXPECT_EQ(debug.text(), "p%d: <1.500000 -2.000000 0.250000>\n");
}

TEST(FloatVec, PrintMatrixGoesToStandardOutput) {
  matrix_4x4 m;
  set_translate_4x4_matrix(&m, 1, 2, 3);
  vztest::capture_stdout();
  print_4x4_matrix(&m, "M\n");
  EXPECT_EQ(vztest::captured_stdout(),
            "M\n"
            "  1.000000 0.000000 0.000000 0.000000\n"
            "  0.000000 1.000000 0.000000 0.000000\n"
            "  0.000000 0.000000 1.000000 0.000000\n"
            "  1.000000 2.000000 3.000000 1.000000\n");
}

}  // namespace
