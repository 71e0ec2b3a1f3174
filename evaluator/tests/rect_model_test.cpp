// Rect operations against a brute-force model: a rect stands for a set of
// pixels (none when `empty` is set, else every (x, y) inside its inclusive
// bounds), and every operation with set meaning must give the rect whose
// pixel set the model computes pixel by pixel on a small grid. Cases run
// over every small rect (empty ones with assorted meaningless bounds
// included) and over many seeded random ones, far from the unbounded markers.
#include "evaluator/rect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The model grid: every pixel any case can reach lies in [-G, G] on each axis.
constexpr int G = 24;
constexpr int SIDE = 2 * G + 1;

// A set of grid pixels.
struct pixel_set {
  std::bitset<SIDE * SIDE> bits;
  bool has(int x, int y) const { return bits[(y + G) * SIDE + (x + G)]; }
  void add(int x, int y) {
    ASSERT_TRUE(x >= -G && x <= G && y >= -G && y <= G) << "model grid too small: " << x << "," << y;
    bits[(y + G) * SIDE + (x + G)] = true;
  }
  bool operator==(const pixel_set &o) const { return bits == o.bits; }
  // Calls f(x, y) for every pixel of the set.
  void each(const std::function<void(int, int)> &f) const {
    for (int y = -G; y <= G; y++)
      for (int x = -G; x <= G; x++)
        if (has(x, y)) f(x, y);
  }
};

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

std::string str(const rect &r) {
  return std::string(r.empty ? "EMPTY" : "") + "(" + std::to_string(r.x0) + " " +
         std::to_string(r.x1) + ", " + std::to_string(r.y0) + " " + std::to_string(r.y1) + ")";
}

// The pixels a rect stands for.
pixel_set pixels_of(const rect &r) {
  pixel_set s;
  if (r.empty) return s;
  for (int y = r.y0; y <= r.y1; y++)
    for (int x = r.x0; x <= r.x1; x++) s.add(x, y);
  return s;
}

// The smallest rect's pixels holding s (none for an empty s).
pixel_set bounding_box(const pixel_set &s) {
  int x0 = G + 1, x1 = -G - 1, y0 = G + 1, y1 = -G - 1;
  s.each([&](int x, int y) {
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  });
  if (x1 < x0) return pixel_set{};
  return pixels_of(R(x0, x1, y0, y1));
}

pixel_set united(const pixel_set &a, const pixel_set &b) {
  pixel_set s;
  s.bits = a.bits | b.bits;
  return s;
}

pixel_set intersected(const pixel_set &a, const pixel_set &b) {
  pixel_set s;
  s.bits = a.bits & b.bits;
  return s;
}

// Every pixel p + (a, b) for p in s, a in [ax0, ax1], b in [by0, by1].
pixel_set spread(const pixel_set &s, int ax0, int ax1, int by0, int by1) {
  pixel_set out;
  s.each([&](int x, int y) {
    for (int b = by0; b <= by1; b++)
      for (int a = ax0; a <= ax1; a++) out.add(x + a, y + b);
  });
  return out;
}

// The pixels of s that keep a margin of m0 columns to s's left edge, m1 to
// its right, n0 rows to its lower edge and n1 to its upper one.
pixel_set eroded(const pixel_set &s, int m0, int m1, int n0, int n1) {
  pixel_set out;
  s.each([&](int x, int y) {
    bool inside = true;
    for (int b = -n0; b <= n1 && inside; b++)
      for (int a = -m0; a <= m1 && inside; a++)
        if (x + a < -G || x + a > G || y + b < -G || y + b > G || !s.has(x + a, y + b))
          inside = false;
    if (inside) out.add(x, y);
  });
  return out;
}

// The operations' results must be rects whose `empty` flag is the truth:
// a rect not marked empty has uncrossed bounds.
void expect_well_formed(const rect &r, const std::string &what) {
  if (!r.empty) {
    EXPECT_TRUE(r.x0 <= r.x1 && r.y0 <= r.y1) << what << " gives " << str(r);
  }
}

void expect_set(const rect &r, const pixel_set &want, const std::string &what) {
  expect_well_formed(r, what);
  EXPECT_TRUE(pixels_of(r) == want) << what << " gives " << str(r);
}

// Every rect with bounds in [lo, hi], then empty rects whose bounds are
// ordered, crossed or zero.
std::vector<rect> all_rects(int lo, int hi) {
  std::vector<rect> out;
  for (int x0 = lo; x0 <= hi; x0++)
    for (int x1 = x0; x1 <= hi; x1++)
      for (int y0 = lo; y0 <= hi; y0++)
        for (int y1 = y0; y1 <= hi; y1++) out.push_back(R(x0, x1, y0, y1));
  out.push_back(R(0, 0, 0, 0, 1));
  out.push_back(R(lo, hi, lo, hi, 1));
  out.push_back(R(hi, lo, 1, 0, 1));
  return out;
}

// Seeded random rects with bounds in [-6, 6]; one in eight is empty, its
// bounds as random as the others (crossed ones included).
struct rect_source {
  std::mt19937 gen{20240611u};
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  rect next() {
    if (pick(0, 7) == 0) return R(pick(-6, 6), pick(-6, 6), pick(-6, 6), pick(-6, 6), 1);
    const int x0 = pick(-6, 6), y0 = pick(-6, 6);
    return R(x0, pick(x0, 6), y0, pick(y0, 6));
  }
};

constexpr int RANDOM_CASES = 4000;

std::string case_name(const char *op, const rect &a, const rect &b, int p = 0, int q = 0) {
  return std::string(op) + " " + str(a) + " " + str(b) + " amounts " + std::to_string(p) + " " +
         std::to_string(q);
}

}  // namespace

TEST(RectModel, SetRectHoldsExactlyTheBoundedPixels) {
  for (int x0 = -3; x0 <= 3; x0++)
    for (int x1 = -3; x1 <= 3; x1++)
      for (int y0 = -3; y0 <= 3; y0++)
        for (int y1 = -3; y1 <= 3; y1++) {
          rect r = R(9, 9, 9, 9);
          set_rect(&r, x0, y0, x1, y1);
          pixel_set want;
          for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) want.add(x, y);
          const std::string what = "set_rect " + std::to_string(x0) + " " + std::to_string(y0) +
                                   " " + std::to_string(x1) + " " + std::to_string(y1);
          expect_set(r, want, what);
          if (r.empty) {
            EXPECT_EQ(str(r), str(R(0, 0, 0, 0, 1))) << what;  // bounds zeroed
          }
          EXPECT_EQ(rect_full_p(&r), 0) << what;  // bounded or empty: never full
        }
}

TEST(RectModel, UnionIsTheBoundingBoxOfBoth) {
  const std::vector<rect> rects = all_rects(-2, 2);
  for (const rect &a : rects)
    for (const rect &b : rects) {
      rect d = b;
      rect_union(&a, &d);
      expect_set(d, bounding_box(united(pixels_of(a), pixels_of(b))), case_name("union", a, b));
    }
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next(), b = src.next();
    rect d = b;
    rect_union(&a, &d);
    expect_set(d, bounding_box(united(pixels_of(a), pixels_of(b))), case_name("union", a, b));
  }
}

TEST(RectModel, IntersectionIsTheCommonPixels) {
  const std::vector<rect> rects = all_rects(-2, 2);
  for (const rect &a : rects)
    for (const rect &b : rects) {
      rect d = b;
      rect_intersection(&a, &d);
      expect_set(d, intersected(pixels_of(a), pixels_of(b)), case_name("intersection", a, b));
    }
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next(), b = src.next();
    rect d = b;
    rect_intersection(&a, &d);
    expect_set(d, intersected(pixels_of(a), pixels_of(b)), case_name("intersection", a, b));
  }
}

TEST(RectModel, UnionAndIntersectionAreOrderFree) {
  // Both are symmetric in their sets, and intersecting with a rect one
  // holds, or uniting with one it holds, gives the rect back.
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next(), b = src.next();
    rect ab = b, ba = a;
    rect_union(&a, &ab);
    rect_union(&b, &ba);
    EXPECT_TRUE(pixels_of(ab) == pixels_of(ba)) << case_name("union order", a, b);
    rect iab = b, iba = a;
    rect_intersection(&a, &iab);
    rect_intersection(&b, &iba);
    EXPECT_TRUE(pixels_of(iab) == pixels_of(iba)) << case_name("intersection order", a, b);
    rect back = ab;
    rect_intersection(&a, &back);
    EXPECT_TRUE(pixels_of(back) == pixels_of(a)) << case_name("union then intersection", a, b);
    rect same = a;
    rect_union(&iab, &same);
    EXPECT_TRUE(pixels_of(same) == pixels_of(a)) << case_name("intersection then union", a, b);
  }
}

TEST(RectModel, CropKeepsThePixelsClearOfTheMargins) {
  // Non-negative margins: the pixels whose neighbourhood of the margins'
  // size lies inside the rect.
  for (const rect &a : all_rects(-3, 3))
    for (int m0 = 0; m0 <= 3; m0++)
      for (int m1 = 0; m1 <= 3; m1++)
        for (int n = 0; n <= 2; n++) {
          rect d = a;
          rect_crop(&d, m0, m1, n, 2 - n);
          expect_set(d, eroded(pixels_of(a), m0, m1, n, 2 - n), case_name("crop", a, R(m0, m1, n, 2 - n)));
        }
  // Negative margins widen a rect that is not empty.
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next();
    const int m0 = src.pick(-3, 0), m1 = src.pick(-3, 0), n0 = src.pick(-3, 0), n1 = src.pick(-3, 0);
    rect d = a;
    rect_crop(&d, m0, m1, n0, n1);
    const pixel_set want = a.empty ? pixel_set{} : spread(pixels_of(a), m0, -m1, n0, -n1);
    expect_set(d, bounding_box(want), case_name("crop outward", a, R(m0, m1, n0, n1)));
  }
}

TEST(RectModel, ExpandGrowsByEveryOffsetWithinTheAmounts) {
  for (const rect &a : all_rects(-3, 3))
    for (int dx = 0; dx <= 3; dx++)
      for (int dy = 0; dy <= 3; dy++) {
        rect d = a;
        rect_expand(&d, dx, dy);
        const pixel_set want = spread(pixels_of(a), -dx, dx, -dy, dy);
        expect_set(d, want, case_name("expand", a, a, dx, dy));
        rect e = a;
        rect_expand4(&e, dx, dy, dx, dy);
        expect_set(e, want, case_name("expand4 even", a, a, dx, dy));
      }
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next();
    const int dx0 = src.pick(0, 5), dy0 = src.pick(0, 5), dx1 = src.pick(0, 5), dy1 = src.pick(0, 5);
    const pixel_set want = spread(pixels_of(a), -dx0, dx1, -dy0, dy1);
    rect d = a;
    rect_expand4(&d, dx0, dy0, dx1, dy1);
    expect_set(d, want, case_name("expand4", a, R(dx0, dx1, dy0, dy1)));
    rect e = a;
    const rect m = R(dx0, dx1, dy0, dy1);
    rect_expand_by_rect(&e, &m);
    expect_set(e, want, case_name("expand_by_rect", a, m));
  }
}

TEST(RectModel, ExpandByNegativeAmountsShrinksWhileAPixelIsLeft) {
  // A negative amount moves that side inward. The result is compared only
  // where the rect keeps a column and a row: a crossed result keeps `empty`
  // as it was (the need-rect rules never grow by a negative amount).
  rect_source src;
  int compared = 0;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next();
    if (a.empty) continue;
    const int dx0 = src.pick(-2, 2), dy0 = src.pick(-2, 2), dx1 = src.pick(-2, 2), dy1 = src.pick(-2, 2);
    if (a.x1 - a.x0 + dx0 + dx1 < 0 || a.y1 - a.y0 + dy0 + dy1 < 0) continue;
    // Growing a side is spreading, then shrinking one by k is keeping the
    // pixels k clear of that side (each side does one or the other).
    const pixel_set grown = spread(pixels_of(a), -std::max(0, dx0), std::max(0, dx1),
                                   -std::max(0, dy0), std::max(0, dy1));
    const pixel_set want =
        eroded(grown, std::max(0, -dx0), std::max(0, -dx1), std::max(0, -dy0), std::max(0, -dy1));
    rect d = a;
    rect_expand4(&d, dx0, dy0, dx1, dy1);
    expect_set(d, want, case_name("expand4 signed", a, R(dx0, dx1, dy0, dy1)));
    compared++;
  }
  EXPECT_GT(compared, RANDOM_CASES / 2);
}

TEST(RectModel, ShiftMovesEveryPixel) {
  for (const rect &a : all_rects(-3, 3))
    for (int dx = -4; dx <= 4; dx++)
      for (int dy = -4; dy <= 4; dy += 2) {
        rect d = a;
        EXPECT_EQ(shift_rect(&d, dx, dy), &d);
        expect_set(d, spread(pixels_of(a), dx, dx, dy, dy), case_name("shift", a, a, dx, dy));
      }
}

TEST(RectModel, ExpandAndUnionAddsTheGrownSource) {
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next(), b = src.next();
    const int dx = src.pick(0, 5), dy = src.pick(0, 5);
    rect d = b;
    const rect a_before = a;
    rect_expand_and_union(&a, dx, dy, &d);
    EXPECT_EQ(str(a), str(a_before));
    const pixel_set grown = spread(pixels_of(a), -dx, dx, -dy, dy);
    expect_set(d, bounding_box(united(grown, pixels_of(b))), case_name("expand_and_union", a, b, dx, dy));
  }
}

TEST(RectModel, ShiftAndUnionAddsEveryPixelABilinearReadTouches) {
  // Output pixel p read at p + (dx, dy) by a bilinear sample touches that
  // pixel and its neighbours to the right, above, and above right.
  const std::vector<rect> rects = all_rects(-2, 2);
  for (const rect &a : rects)
    for (const rect &b : {R(0, 0, 0, 0, 1), R(-1, 1, -1, 1), R(3, 4, -4, -3)})
      for (int dx = -3; dx <= 3; dx++)
        for (int dy = -3; dy <= 3; dy++) {
          rect d = b;
          rect_shift_and_union(&a, dx, dy, &d);
          const pixel_set read = spread(pixels_of(a), dx, dx + 1, dy, dy + 1);
          expect_set(d, bounding_box(united(read, pixels_of(b))), case_name("shift_and_union", a, b, dx, dy));
        }
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    const rect a = src.next(), b = src.next();
    const int dx = src.pick(-6, 6), dy = src.pick(-6, 6);
    rect d = b;
    rect_shift_and_union(&a, dx, dy, &d);
    const pixel_set read = spread(pixels_of(a), dx, dx + 1, dy, dy + 1);
    expect_set(d, bounding_box(united(read, pixels_of(b))), case_name("shift_and_union", a, b, dx, dy));
  }
}

TEST(RectModel, ScaleHoldsTheScaledPixelsRoundedOutward) {
  // For a non-negative scale: the smallest rect holding floor and ceil of
  // every pixel's scaled coordinates.
  const float scales[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f};
  for (const rect &a : all_rects(-3, 3))
    for (float sx : scales)
      for (float sy : {0.5f, 1.0f, 2.5f, sx}) {
        rect d = a;
        rect_scale(&d, sx, sy);
        pixel_set corners;
        pixels_of(a).each([&](int x, int y) {
          const float fx = static_cast<float>(x) * sx, fy = static_cast<float>(y) * sy;
          for (float cx : {std::floor(fx), std::ceil(fx)})
            for (float cy : {std::floor(fy), std::ceil(fy)})
              corners.add(static_cast<int>(cx), static_cast<int>(cy));
        });
        expect_set(d, bounding_box(corners),
                   case_name("scale", a, a) + " by " + std::to_string(sx) + " " + std::to_string(sy));
      }
}

TEST(RectModel, EmptyTestsAgreeWithThePixelCount) {
  // rect_full_p is 0 for every bounded rect, and an operation's result is
  // marked empty exactly when it holds no pixel (checked in every case
  // above); here a chain of operations keeps that true.
  rect_source src;
  for (int i = 0; i < RANDOM_CASES; i++) {
    rect r = src.next();
    pixel_set model = pixels_of(r);
    for (int step = 0; step < 6; step++) {
      const rect o = src.next();
      switch (src.pick(0, 3)) {
        case 0:
          rect_union(&o, &r);
          model = bounding_box(united(model, pixels_of(o)));
          break;
        case 1:
          rect_intersection(&o, &r);
          model = intersected(model, pixels_of(o));
          break;
        case 2: {
          const int m = src.pick(0, 2);
          rect_crop(&r, m, m, m, m);
          model = eroded(model, m, m, m, m);
          break;
        }
        default: {
          const int dx = src.pick(-2, 2), dy = src.pick(-2, 2);
          shift_rect(&r, dx, dy);
          model = spread(model, dx, dx, dy, dy);
          break;
        }
      }
      const bool none = model.bits.none();
      ASSERT_EQ(r.empty != 0, none) << "step " << step << " of chain " << i << ": " << str(r);
      ASSERT_TRUE(pixels_of(r) == model) << "step " << step << " of chain " << i << ": " << str(r);
      EXPECT_EQ(rect_full_p(&r), 0);
    }
  }
}
