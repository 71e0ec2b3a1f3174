// Rect operations: closed-form results of each operation, including the
// unbounded markers, empty rects and amounts far beyond the int16 range.
#include "evaluator/rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "runtime/testing/testing.h"

namespace {

constexpr int U = RECT_UNBOUNDED;

// Bounds in field order x0, x1, y0, y1.
rect R(int x0, int x1, int y0, int y1, int empty = 0) {
  rect r;
  r.x0 = static_cast<int16_t>(x0);
  r.x1 = static_cast<int16_t>(x1);
  r.y0 = static_cast<int16_t>(y0);
  r.y1 = static_cast<int16_t>(y1);
  r.empty = static_cast<uint8_t>(empty);
  return r;
}
rect E(int x0, int x1, int y0, int y1) { return R(x0, x1, y0, y1, 1); }
const rect FULL = R(-U, U, -U, U);

std::string str(const rect &r) {
  return std::string(r.empty ? "EMPTY" : "") + "(" + std::to_string(r.x0) + " " +
         std::to_string(r.x1) + ", " + std::to_string(r.y0) + " " + std::to_string(r.y1) + ")";
}

#define EXPECT_RECT(actual, expected) EXPECT_EQ(str(actual), str(expected))

}  // namespace

TEST(Rect, SetRectStoresClampsOrEmpties) {
  struct Case {
    int x0, y0, x1, y1;
    rect want;
  } cases[] = {
      {0, 0, 9, 9, R(0, 9, 0, 9)},
      {5, 5, 5, 5, R(5, 5, 5, 5)},                       // one pixel
      {5, 5, 4, 9, E(0, 0, 0, 0)},                       // crossed in x
      {5, 9, 6, 8, E(0, 0, 0, 0)},                       // crossed in y
      {INT_MIN, -40000, INT_MAX, 40000, FULL},           // clamped, never -32768
      {-32768, 0, -32768, 0, R(-U, -U, 0, 0)},
  };
  for (const Case &c : cases) {
    rect r = R(1, 2, 3, 4, 1);
    set_rect(&r, c.x0, c.y0, c.x1, c.y1);
    EXPECT_RECT(r, c.want) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
  }
  set_rect(nullptr, 0, 0, 1, 1);  // no effect, no crash
}

TEST(Rect, FullRectAndFullPredicate) {
  rect r = E(1, 2, 3, 4);
  set_rect_full(&r);
  EXPECT_RECT(r, FULL);
  EXPECT_EQ(rect_full_p(&r), 1);
  EXPECT_EQ(rect_full_p(nullptr), 0);
  struct Case {
    rect r;
    int want;
  } cases[] = {
      {R(0, 10, 0, 10), 0},   {R(-U, 10, 0, 10), 1}, {R(0, U, 0, 10), 1},
      {R(0, 10, -U, 10), 1},  {R(0, 10, 0, U), 1},   {E(-U, U, -U, U), 0},
      {R(-U + 1, U - 1, -U + 1, U - 1), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(rect_full_p(&c.r), c.want) << str(c.r);
}

TEST(Rect, UnionAndIntersection) {
  struct Case {
    const char *what;
    rect src, dst, uni, inter;
  } cases[] = {
      {"overlapping", R(0, 10, 0, 10), R(5, 20, -5, 5), R(0, 20, -5, 10), R(5, 10, 0, 5)},
      {"nested", R(2, 3, 2, 3), R(0, 10, 0, 10), R(0, 10, 0, 10), R(2, 3, 2, 3)},
      // Disjoint: the intersection is empty and keeps the crossed bounds.
      {"disjoint", R(0, 4, 0, 4), R(10, 20, 10, 20), R(0, 20, 0, 20), E(10, 4, 10, 4)},
      {"touching in x only", R(0, 4, 0, 4), R(4, 8, 5, 9), R(0, 8, 0, 9), E(4, 4, 5, 4)},
      // An empty source leaves the destination untouched in a union (also an
      // empty one) and empties it in an intersection, bounds kept.
      {"empty src", E(0, 100, 0, 100), R(5, 6, 7, 8), R(5, 6, 7, 8), E(5, 6, 7, 8)},
      {"both empty", E(0, 100, 0, 100), E(5, 6, 7, 8), E(5, 6, 7, 8), E(5, 6, 7, 8)},
      // An empty destination becomes a copy in a union and stays as it is in
      // an intersection.
      {"empty dst", R(1, 2, 3, 4), E(50, 60, 70, 80), R(1, 2, 3, 4), E(50, 60, 70, 80)},
      {"full", FULL, R(1, 2, 3, 4), FULL, R(1, 2, 3, 4)},
  };
  for (const Case &c : cases) {
    rect u = c.dst;
    rect_union(&c.src, &u);
    EXPECT_RECT(u, c.uni) << c.what;
    rect i = c.dst;
    rect_intersection(&c.src, &i);
    EXPECT_RECT(i, c.inter) << c.what;
  }
  rect r = R(1, 2, 3, 4);
  rect_union(nullptr, &r);
  rect_intersection(nullptr, &r);
  rect_union(&r, nullptr);
  rect_intersection(&r, nullptr);
  EXPECT_RECT(r, R(1, 2, 3, 4));
}

TEST(Rect, Crop) {
  struct Case {
    rect r;
    int mx0, mx1, my0, my1;
    rect want;
  } cases[] = {
      {R(0, 9, 0, 9), 5, 4, 0, 0, R(5, 5, 0, 9)},
      {R(0, 9, 0, 9), 5, 5, 0, 0, E(0, 9, 0, 9)},      // 9 - 0 - 10 < 0: empty, bounds kept
      {R(0, 9, 0, 9), 0, 0, 3, 7, E(0, 9, 0, 9)},
      {R(0, 9, 0, 9), 1, 2, 3, 4, R(1, 7, 3, 5)},
      {R(0, 9, 0, 9), -5, -5, 0, 0, R(-5, 14, 0, 9)},  // negative margins grow
      {E(0, 9, 0, 9), 1, 1, 1, 1, E(0, 9, 0, 9)},      // empty: untouched
      {R(-U, U, -U, U), INT_MIN, 0, 0, 0, FULL},        // no wrap, clamped
      {R(0, 9, 0, 9), INT_MAX, INT_MAX, 0, 0, E(0, 9, 0, 9)},
  };
  for (const Case &c : cases) {
    rect r = c.r;
    rect_crop(&r, c.mx0, c.mx1, c.my0, c.my1);
    EXPECT_RECT(r, c.want) << str(c.r) << " " << c.mx0 << " " << c.mx1;
  }
}

TEST(Rect, Scale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    rect r;
    float sx, sy;
    rect want;
  } cases[] = {
      {FULL, 0.5f, 0.5f, R(-16384, 16384, -16384, 16384)},  // no longer unbounded
      {R(3, 5, -3, 5), 0.5f, 0.5f, R(1, 3, -2, 3)},          // floor below, ceil above
      {R(10, 20, 10, 20), 2.0f, 3.0f, R(20, 40, 30, 60)},
      {R(10, 20, 10, 20), 4000.0f, 1.0f, R(U, U, 10, 20)},    // clamped
      {R(10, 20, 10, 20), -1.0f, 1.0f, E(0, 0, 0, 0)},        // crossed: zeroed, empty
      {E(10, 20, 10, 20), 2.0f, 2.0f, E(10, 20, 10, 20)},     // empty: untouched
      {R(10, 20, 10, 20), nan, 1.0f, R(-U, U, 10, 20)},       // NaN reads as unbounded
  };
  for (const Case &c : cases) {
    rect r = c.r;
    rect_scale(&r, c.sx, c.sy);
    EXPECT_RECT(r, c.want) << str(c.r) << " by " << c.sx << ", " << c.sy;
  }
}

TEST(Rect, ExpandAndExpand4) {
  struct Case {
    rect r;
    int dx, dy;
    rect want;
  } cases[] = {
      {R(10, 20, 10, 20), 3, 4, R(7, 23, 6, 24)},
      {FULL, 5, 5, FULL},                                  // full stays full
      {R(10, 20, 10, 20), 32767, 0, FULL},                 // one axis reaching 32767
      {R(10, 20, 10, 20), 0, INT_MAX, FULL},
      {E(10, 20, 10, 20), 3, 4, E(10, 20, 10, 20)},        // empty stays empty
      {E(10, 20, 10, 20), 40000, 4, E(10, 20, 10, 20)},
      {E(10, 20, 10, 20), 0, 4, E(10, 20, 6, 24)},         // grown, still empty
      {E(10, 20, 10, 20), 32767, 0, FULL},
      {R(-32760, 32760, 0, 0), 100, 0, R(-U, U, 0, 0)},    // clamped at the markers
      {R(0, 0, 0, 0), INT_MIN, 0, R(U, -U, 0, 0)},         // no wrap, every bound clamped
  };
  for (const Case &c : cases) {
    rect r = c.r;
    rect_expand(&r, c.dx, c.dy);
    EXPECT_RECT(r, c.want) << "expand " << str(c.r) << " by " << c.dx << ", " << c.dy;
  }

  struct Case4 {
    rect r;
    int dx0, dy0, dx1, dy1;
    rect want;
  } cases4[] = {
      {R(10, 20, 10, 20), 1, 2, 3, 4, R(9, 23, 8, 24)},
      {R(10, 20, 10, 20), -1, -2, -3, -4, R(11, 17, 12, 16)},
      {R(10, 20, 10, 20), 0, 0, -32767, 0, FULL},          // magnitude 32767
      {R(10, 20, 10, 20), INT_MIN, 0, 0, 0, FULL},
      {E(10, 20, 10, 20), 1, 1, 1, 1, E(10, 20, 10, 20)},
      {E(10, 20, 10, 20), 1, 0, 1, 1, E(9, 21, 10, 21)},
  };
  for (const Case4 &c : cases4) {
    rect r = c.r;
    rect_expand4(&r, c.dx0, c.dy0, c.dx1, c.dy1);
    EXPECT_RECT(r, c.want) << "expand4 " << str(c.r);
    rect m = R(c.dx0 == INT_MIN ? -U : c.dx0, c.dx1, c.dy0, c.dy1);
    rect s = c.r;
    rect_expand_by_rect(&s, &m);  // the margins in x0, y0, x1, y1 order
    EXPECT_RECT(s, c.want) << "expand_by_rect " << str(c.r);
  }
}

TEST(Rect, Shift) {
  struct Case {
    rect r;
    int dx, dy;
    rect want;
  } cases[] = {
      {R(0, 10, 0, 5), 3, -2, R(3, 13, -2, 3)},
      {R(0, 10, -U, 5), 3, 3, R(0, 10, -U, 5)},          // unbounded: stays put
      {E(0, 10, -U, 5), 3, 3, E(3, 13, -32764, 8)},      // an empty one moves
      {R(0, 10, 0, 5), INT_MAX, INT_MIN, R(U, U, -U, -U)},
  };
  for (const Case &c : cases) {
    rect r = c.r;
    EXPECT_EQ(shift_rect(&r, c.dx, c.dy), &r);
    EXPECT_RECT(r, c.want) << str(c.r);
  }
  EXPECT_EQ(shift_rect(nullptr, 1, 1), nullptr);
}

TEST(Rect, ExpandAndUnion) {
  struct Case {
    rect src;
    int dx, dy;
    rect dst, want;
  } cases[] = {
      {R(10, 20, 10, 20), 2, 3, E(0, 0, 0, 0), R(8, 22, 7, 23)},
      {R(10, 20, 10, 20), 2, 3, R(0, 1, 0, 1), R(0, 22, 0, 23)},
      {E(10, 20, 10, 20), 2, 3, R(0, 1, 0, 1), R(0, 1, 0, 1)},   // empty src adds nothing
      {E(10, 20, 10, 20), 32767, 0, R(0, 1, 0, 1), FULL},         // ... unless it reaches 32767
      {R(10, 20, 10, 20), 0, 0, E(0, 0, 0, 0), R(10, 20, 10, 20)},
  };
  for (const Case &c : cases) {
    rect src = c.src, dst = c.dst;
    rect_expand_and_union(&src, c.dx, c.dy, &dst);
    EXPECT_RECT(dst, c.want) << str(c.src);
    EXPECT_RECT(src, c.src);  // unchanged
  }
}

TEST(Rect, ShiftAndUnion) {
  struct Case {
    rect src;
    int dx, dy;
    rect dst, want;
  } cases[] = {
      {R(0, 9, 0, 9), -4, 2, E(0, 0, 0, 0), R(-4, 6, 2, 12)},     // one pixel more above
      {R(0, 9, 0, 9), -4, 2, R(0, 9, 0, 9), R(-4, 9, 0, 12)},
      {E(0, 9, 0, 9), -4, 2, R(0, 9, 0, 9), R(0, 9, 0, 9)},
      {R(0, 9, 0, 9), INT_MAX, 0, R(0, 9, 0, 9), R(0, U, 0, 10)},  // no wrap
  };
  for (const Case &c : cases) {
    rect src = c.src, dst = c.dst;
    rect_shift_and_union(&src, c.dx, c.dy, &dst);
    EXPECT_RECT(dst, c.want) << str(c.src);
    EXPECT_RECT(src, c.src);
  }
}

TEST(Rect, PrintRect) {
  vztest::DebugCapture debug;
  const rect a = R(1, 2, 3, 4);
  const rect b = E(-5, 6, -7, 8);
  print_rect(&a, "need");
  print_rect(&b, "dod");
  print_rect(nullptr, "roi");
  EXPECT_EQ(debug.text(), "need [1 3, 2 4]\ndod EMPTY [-5 -7, 6 8]\nroi NULL ptr! \n");
}
