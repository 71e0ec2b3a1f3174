// Small value types of the host framework: integer boxes with exclusive upper
// ends, 2-D vectors and the 3x3 and 4x4 float matrices of the viewer.
//
// Boxes: x1, y1 inclusive, x2, y2 exclusive, in frame pixels with y pointing
// up (row 0 is the bottom row). A box is empty when x1 >= x2 or y1 >= y2;
// unite and intersect treat every empty box alike and answer nullIRect for an
// empty result. Matrices act on row vectors: p' = p x M, translation in the
// last row.
#pragma once

struct NRiIRect {
  int x1 = 0;  // left column, inclusive
  int y1 = 0;  // bottom row, inclusive
  int x2 = 0;  // right column, exclusive
  int y2 = 0;  // top row, exclusive

  constexpr NRiIRect() = default;
  constexpr NRiIRect(int ax1, int ay1, int ax2, int ay2) : x1(ax1), y1(ay1), x2(ax2), y2(ay2) {}

  bool isNull() const { return x1 >= x2 || y1 >= y2; }
  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }

  // This box grown to hold o as well; returns *this.
  NRiIRect &unite(const NRiIRect &o);
  // This box cut to its overlap with o; returns *this.
  NRiIRect &intersect(const NRiIRect &o);

  bool operator==(const NRiIRect &o) const {
    return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
  }
  bool operator!=(const NRiIRect &o) const { return !(*this == o); }

  static const NRiIRect nullIRect;  // the empty box (0, 0, 0, 0)
};

template <class T>
struct NRiV2 {
  T x{};
  T y{};
  constexpr NRiV2() = default;
  constexpr NRiV2(T ax, T ay) : x(ax), y(ay) {}
  bool operator==(const NRiV2 &o) const { return x == o.x && y == o.y; }
};

typedef NRiV2<float> NRiV2f;  // a viewer point

// A 3x3 matrix of a 2-D homogeneous transform; points (x, y, 1) are rows.
struct NRiM3f {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  // Inverts in place; a singular matrix is left as it is and gives false.
  bool invert();
  // (p.x, p.y, 1) x M, divided by its third component when that is not 0.
  NRiV2<float> transform(const NRiV2<float> &p) const;
};

// A 4x4 matrix of the viewer's transform. For row vectors with the
// translation in the last row its memory is OpenGL's column-major layout:
// glLoadMatrixf(&m[0][0]) loads it as it is.
struct NRiM4f {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  // The 2-D part: rows and columns 0, 1 and 3 (x, y and the homogeneous w).
  NRiM3f mk3x3() const;
};
