// Single-precision 3-D vectors and affine 4x4 matrices for the geometry of
// the effect routines (bolts, grids, flares) and the float colour helpers.
//
// Shared rules: every function is pure and re-entrant; all arithmetic is in
// single precision. Points are row vectors multiplied on the left,
// p' = p x M. Matrices are row-major, m[row][column]; rows 0-2 hold the
// linear part and row 3 the translation. Column 3 is (0, 0, 0, 1) in every
// matrix built here, and the product and transforms assume it without reading
// it. Angles are radians. An output may be the same object as an input.
#pragma once

// A point or direction; the colour helpers use x, y, z as r, g, b.
struct vector_3d {
  float x;  // first component (or red)
  float y;  // second component (or green)
  float z;  // third component (or blue)
};

// Sixteen floats, row-major: m[row][column]; m[3][0..2] is the translation.
struct matrix_4x4 {
  float m[4][4];  // m[i][3] is 0 for i < 3 and m[3][3] is 1 when affine
};

// Vectors.
void set_3d_vector(vector_3d *v, float x, float y, float z);
void clear_3d_vector(vector_3d *v);
void copy_3d_vector(const vector_3d *src, vector_3d *dst);
void add_3d_vectors(const vector_3d *a, const vector_3d *b, vector_3d *out);
// out = a + b + c, summed left to right.
void add_3d_vectors_3(const vector_3d *a, const vector_3d *b, const vector_3d *c, vector_3d *out);
void subtract_3d_vectors(const vector_3d *a, const vector_3d *b, vector_3d *out);
// dst = s * src.
void scale_3d_vector(const vector_3d *src, float s, vector_3d *dst);
float vector_3d_magnitude(const vector_3d *v);
float vector_3d_distance_squared(const vector_3d *a, const vector_3d *b);
float vector_3d_distance(const vector_3d *a, const vector_3d *b);
float dot_product_3d(const vector_3d *a, const vector_3d *b);
// The point where the line through p0 and p1 crosses the plane at height z.
// When p0.z equals p1.z the division by zero yields infinite or NaN x and y.
void clip_vectors_at_z(const vector_3d *p0, const vector_3d *p1, float z, vector_3d *out);
// Prints the label, then "<%6f %6f %6f>\n", both through print_dbg.
void print_3d_vector(const vector_3d *v, const char *label);

// Matrices.
void set_4x4_matrix_to_identity(matrix_4x4 *m);
void set_scale_4x4_matrix(matrix_4x4 *m, float sx, float sy, float sz);
void set_scale_4x4_matrix_1(matrix_4x4 *m, float s);
void set_translate_4x4_matrix(matrix_4x4 *m, float x, float y, float z);
void set_translate_4x4_matrix_by_vector(matrix_4x4 *m, const vector_3d *v);
// Rotations turn the first axis toward the second for positive angles
// (about x: y toward z; about y: z toward x; about z: x toward y).
void set_xrotate_4x4_matrix(matrix_4x4 *m, float a);
void set_yrotate_4x4_matrix(matrix_4x4 *m, float a);
void set_zrotate_4x4_matrix(matrix_4x4 *m, float a);
// Identity, then m[i][i] = cos a, m[i][j] = sin a, m[j][i] = -sin a,
// m[j][j] = cos a, for axes i, j in 0..2.
void set_rotate_4x4_matrix_elements(matrix_4x4 *m, float a, int i, int j);
// m = m x R for the matching rotation R.
void xrotate_4x4_matrix(matrix_4x4 *m, float a);
void yrotate_4x4_matrix(matrix_4x4 *m, float a);
void zrotate_4x4_matrix(matrix_4x4 *m, float a);
// Adds (x, y, z) to row 3.
void translate_4x4_matrix(matrix_4x4 *m, float x, float y, float z);
// Scales columns 0-2 of all four rows: a scale applied after the transform,
// translation included.
void scale_4x4_matrix(matrix_4x4 *m, float sx, float sy, float sz);
void scale_4x4_matrix_1(matrix_4x4 *m, float s);
// out = a x b for affine matrices; reads every operand before writing, so
// out may alias a or b. Column 3 of a and b is not read.
void multiply_4x4_matrices(const matrix_4x4 *a, const matrix_4x4 *b, matrix_4x4 *out);
// out = p x M.
void transform_3d_vector(const vector_3d *p, const matrix_4x4 *m, vector_3d *out);
void transform_xyz_to_vector(float x, float y, float z, const matrix_4x4 *m, vector_3d *out);
// out = row 3 (the translation).
void origin_of_4x4_matrix(const matrix_4x4 *m, vector_3d *out);
// out = (m[i][0], m[i][1], m[i][2]).
void row_of_4x4_matrix(const matrix_4x4 *m, int i, vector_3d *out);
// Prints the label, then each row as "  %6f %6f %6f %6f\n", to standard output.
void print_4x4_matrix(const matrix_4x4 *m, const char *label);
