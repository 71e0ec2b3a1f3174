// Single-precision 3-D vector and affine 4x4 matrix operations. Every
// operation computes in float, left to right, exactly as its formula reads.
#include "runtime/floatvec.h"

#include <cmath>
#include <cstdio>

#include "runtime/debug.h"

// ---- vectors ----

void set_3d_vector(vector_3d *v, float x, float y, float z) {
  v->x = x;
  v->y = y;
  v->z = z;
}

void clear_3d_vector(vector_3d *v) { set_3d_vector(v, 0.0f, 0.0f, 0.0f); }

void copy_3d_vector(const vector_3d *src, vector_3d *dst) { *dst = *src; }

void add_3d_vectors(const vector_3d *a, const vector_3d *b, vector_3d *out) {
  set_3d_vector(out, a->x + b->x, a->y + b->y, a->z + b->z);
}

void add_3d_vectors_3(const vector_3d *a, const vector_3d *b, const vector_3d *c, vector_3d *out) {
  set_3d_vector(out, a->x + b->x + c->x, a->y + b->y + c->y, a->z + b->z + c->z);
}

void subtract_3d_vectors(const vector_3d *a, const vector_3d *b, vector_3d *out) {
  set_3d_vector(out, a->x - b->x, a->y - b->y, a->z - b->z);
}

void scale_3d_vector(const vector_3d *src, float s, vector_3d *dst) {
  set_3d_vector(dst, s * src->x, s * src->y, s * src->z);
}

float vector_3d_magnitude(const vector_3d *v) {
  return sqrtf(v->x * v->x + v->y * v->y + v->z * v->z);
}

float vector_3d_distance_squared(const vector_3d *a, const vector_3d *b) {
  float dx = a->x - b->x;
  float dy = a->y - b->y;
  float dz = a->z - b->z;
  return dx * dx + dy * dy + dz * dz;
}

float vector_3d_distance(const vector_3d *a, const vector_3d *b) {
  return sqrtf(vector_3d_distance_squared(a, b));
}

float dot_product_3d(const vector_3d *a, const vector_3d *b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}

void clip_vectors_at_z(const vector_3d *p0, const vector_3d *p1, float z, vector_3d *out) {
  float t = (z - p0->z) / (p1->z - p0->z);
  float x = p0->x + (p1->x - p0->x) * t;
  float y = p0->y + t * (p1->y - p0->y);
  set_3d_vector(out, x, y, z);
}

void print_3d_vector(const vector_3d *v, const char *label) {
  print_dbg("%s", label);
  print_dbg("<%6f %6f %6f>\n", (double)v->x, (double)v->y, (double)v->z);
}

// ---- matrices ----

static void zero_4x4_matrix(matrix_4x4 *m) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m->m[i][j] = 0.0f;
}

void set_4x4_matrix_to_identity(matrix_4x4 *m) {
  zero_4x4_matrix(m);
  for (int i = 0; i < 4; i++) m->m[i][i] = 1.0f;
}

void set_scale_4x4_matrix(matrix_4x4 *m, float sx, float sy, float sz) {
  zero_4x4_matrix(m);
  m->m[0][0] = sx;
  m->m[1][1] = sy;
  m->m[2][2] = sz;
  m->m[3][3] = 1.0f;
}

void set_scale_4x4_matrix_1(matrix_4x4 *m, float s) { set_scale_4x4_matrix(m, s, s, s); }

void set_translate_4x4_matrix(matrix_4x4 *m, float x, float y, float z) {
  set_4x4_matrix_to_identity(m);
  m->m[3][0] = x;
  m->m[3][1] = y;
  m->m[3][2] = z;
}

void set_translate_4x4_matrix_by_vector(matrix_4x4 *m, const vector_3d *v) {
  set_translate_4x4_matrix(m, v->x, v->y, v->z);
}

void set_xrotate_4x4_matrix(matrix_4x4 *m, float a) {
  float c = cosf(a);
  float s = sinf(a);
  zero_4x4_matrix(m);
  m->m[0][0] = 1.0f;
  m->m[3][3] = 1.0f;
  m->m[1][1] = c;
  m->m[1][2] = s;
  m->m[2][1] = -s;
  m->m[2][2] = c;
}

void set_yrotate_4x4_matrix(matrix_4x4 *m, float a) {
  float c = cosf(a);
  float s = sinf(a);
  zero_4x4_matrix(m);
  m->m[1][1] = 1.0f;
  m->m[3][3] = 1.0f;
  m->m[0][0] = c;
  m->m[0][2] = -s;
  m->m[2][0] = s;
  m->m[2][2] = c;
}

void set_zrotate_4x4_matrix(matrix_4x4 *m, float a) {
  float c = cosf(a);
  float s = sinf(a);
  zero_4x4_matrix(m);
  m->m[2][2] = 1.0f;
  m->m[3][3] = 1.0f;
  m->m[0][0] = c;
  m->m[0][1] = s;
  m->m[1][0] = -s;
  m->m[1][1] = c;
}

void set_rotate_4x4_matrix_elements(matrix_4x4 *m, float a, int i, int j) {
  float c = cosf(a);
  float s = sinf(a);
  set_4x4_matrix_to_identity(m);
  m->m[i][i] = c;
  m->m[i][j] = s;
  m->m[j][i] = -s;
  m->m[j][j] = c;
}

void xrotate_4x4_matrix(matrix_4x4 *m, float a) {
  matrix_4x4 r;
  set_xrotate_4x4_matrix(&r, a);
  multiply_4x4_matrices(m, &r, m);
}

void yrotate_4x4_matrix(matrix_4x4 *m, float a) {
  matrix_4x4 r;
  set_yrotate_4x4_matrix(&r, a);
  multiply_4x4_matrices(m, &r, m);
}

void zrotate_4x4_matrix(matrix_4x4 *m, float a) {
  matrix_4x4 r;
  set_zrotate_4x4_matrix(&r, a);
  multiply_4x4_matrices(m, &r, m);
}

void translate_4x4_matrix(matrix_4x4 *m, float x, float y, float z) {
  m->m[3][0] += x;
  m->m[3][1] += y;
  m->m[3][2] += z;
}

void scale_4x4_matrix(matrix_4x4 *m, float sx, float sy, float sz) {
  for (int i = 0; i < 4; i++) {
    m->m[i][0] *= sx;
    m->m[i][1] *= sy;
    m->m[i][2] *= sz;
  }
}

void scale_4x4_matrix_1(matrix_4x4 *m, float s) { scale_4x4_matrix(m, s, s, s); }

void multiply_4x4_matrices(const matrix_4x4 *a, const matrix_4x4 *b, matrix_4x4 *out) {
  // Computed into a local so that out may be a or b.
  matrix_4x4 r;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
    r.m[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; j++)
    r.m[3][j] = a->m[3][0] * b->m[0][j] + a->m[3][1] * b->m[1][j] + a->m[3][2] * b->m[2][j] +
                b->m[3][j];
  r.m[3][3] = 1.0f;
  *out = r;
}

void transform_xyz_to_vector(float x, float y, float z, const matrix_4x4 *m, vector_3d *out) {
  const float(*e)[4] = m->m;
  float nx = x * e[0][0] + y * e[1][0] + z * e[2][0] + e[3][0];
  float ny = x * e[0][1] + y * e[1][1] + z * e[2][1] + e[3][1];
  float nz = x * e[0][2] + y * e[1][2] + z * e[2][2] + e[3][2];
  set_3d_vector(out, nx, ny, nz);
}

void transform_3d_vector(const vector_3d *p, const matrix_4x4 *m, vector_3d *out) {
  transform_xyz_to_vector(p->x, p->y, p->z, m, out);
}

void origin_of_4x4_matrix(const matrix_4x4 *m, vector_3d *out) {
  set_3d_vector(out, m->m[3][0], m->m[3][1], m->m[3][2]);
}

void row_of_4x4_matrix(const matrix_4x4 *m, int i, vector_3d *out) {
  set_3d_vector(out, m->m[i][0], m->m[i][1], m->m[i][2]);
}

void print_4x4_matrix(const matrix_4x4 *m, const char *label) {
  // The label is printed as text: a '%' in it must not be read as a conversion.
  fputs(label, stdout);
  for (int i = 0; i < 4; i++)
    printf("  %6f %6f %6f %6f\n", (double)m->m[i][0], (double)m->m[i][1], (double)m->m[i][2],
           (double)m->m[i][3]);
}
