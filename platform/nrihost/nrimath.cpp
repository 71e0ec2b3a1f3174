// Boxes and matrices of the host framework.
#include "platform/nrihost/nrimath.h"

#include "platform/nrihost/nriprivate.h"

// Boxes are joined and cut in place, with empty ones sorted out before their corners are compared,
// so stray corners of an empty box cannot leak into a result. Matrices are inverted through
// cofactors and applied to points as rows, and a viewer's 4x4 matrix is cut down to the 3x3 form
// that these methods take.
const NRiIRect NRiIRect::nullIRect{0, 0, 0, 0};

NRiIRect &NRiIRect::unite(const NRiIRect &o) {
  if (o.isNull()) {
    if (isNull()) *this = nullIRect;
    return *this;
  }
  if (isNull()) {
    *this = o;
    return *this;
  }
  if (o.x1 < x1) x1 = o.x1;
  if (o.y1 < y1) y1 = o.y1;
  if (o.x2 > x2) x2 = o.x2;
  if (o.y2 > y2) y2 = o.y2;
  return *this;
}

NRiIRect &NRiIRect::intersect(const NRiIRect &o) {
  if (isNull() || o.isNull()) {
    *this = nullIRect;
    return *this;
  }
  if (o.x1 > x1) x1 = o.x1;
  if (o.y1 > y1) y1 = o.y1;
  if (o.x2 < x2) x2 = o.x2;
  if (o.y2 < y2) y2 = o.y2;
  // Boxes that do not meet end up crossed: columns 0 to 4 cut with 6 to 9 give x1 = 6, x2 = 4,
  // hence empty.
  if (isNull()) *this = nullIRect;
  return *this;
}

bool NRiM3f::invert() {
  // Cofactors in double precision, so near-singular view matrices of a
  // zoomed viewer keep their digits.
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = m[i][j];
  double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (det == 0.0) return false;
  double r[3][3];
  // Cofactors are stored transposed, c01 in row 1 of column 0, as the inverse needs. m is written
  // only after the determinant test.
  r[0][0] = c00;
  r[1][0] = c01;
  r[2][0] = c02;
  r[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  r[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  r[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  r[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  r[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  r[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = nri_to_float(r[i][j] / det);
  return true;
}

NRiV2<float> NRiM3f::transform(const NRiV2<float> &p) const {
  float x = p.x * m[0][0] + p.y * m[1][0] + m[2][0];
  float y = p.x * m[0][1] + p.y * m[1][1] + m[2][1];
  float w = p.x * m[0][2] + p.y * m[1][2] + m[2][2];
  // With w = 0 the point stays undivided. A plain shift has w = 1: m[2][0] = 10 moves x = 3 to 13.
  if (w != 0.0f && w != 1.0f) {
    x /= w;
    y /= w;
  }
  return NRiV2<float>(x, y);
}

NRiM3f NRiM4f::mk3x3() const {
  // Skips z, so the translation in row 3 lands in row 2, where transform() reads it.
  static const int k[3] = {0, 1, 3};
  NRiM3f r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.m[i][j] = m[k[i]][k[j]];
  return r;
}
