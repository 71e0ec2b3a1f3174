// Rect operations: plain value arithmetic on the four inclusive int16 bounds.
// Every new bound is computed in 64 bits and clamped into [-32767, 32767]
// before it is stored, so no amount can wrap a bound.
#include "evaluator/rect.h"

#include <cmath>

#include "runtime/debug.h"

namespace {

// v clamped into the range of a bound.
int16_t clamp_bound(int64_t v) {
  // The range is symmetric, so -32768 becomes -32767, and the final cast cannot change the value.
  if (v < -RECT_UNBOUNDED) return -RECT_UNBOUNDED;
  if (v > RECT_UNBOUNDED) return RECT_UNBOUNDED;
  return static_cast<int16_t>(v);
}

// A whole float (a floor or ceil) as a bound: clamped, NaN as if_nan.
int16_t clamp_float_bound(float v, int16_t if_nan) {
  // NaN must be caught first: it fails both comparisons below and would reach the integer cast,
  // which is undefined for it. Infinities are caught by the comparisons.
  if (std::isnan(v)) return if_nan;
  if (v <= -static_cast<float>(RECT_UNBOUNDED)) return -RECT_UNBOUNDED;
  if (v >= static_cast<float>(RECT_UNBOUNDED)) return RECT_UNBOUNDED;
  return static_cast<int16_t>(v);
}

// Widened before the negation, because negating INT_MIN as an int would overflow.
int64_t magnitude(int v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// The bounds of r moved outward by the four amounts, clamped.
void grow_bounds(rect *r, int dx0, int dy0, int dx1, int dy1) {
  // Positive amounts move every side outward and negative ones inward. The empty flag is not
  // touched here.
  r->x0 = clamp_bound(static_cast<int64_t>(r->x0) - dx0);
  r->y0 = clamp_bound(static_cast<int64_t>(r->y0) - dy0);
  r->x1 = clamp_bound(static_cast<int64_t>(r->x1) + dx1);
  r->y1 = clamp_bound(static_cast<int64_t>(r->y1) + dy1);
}

// Ignores the empty flag, so callers test that first; an empty rect may still hold marker values.
bool unbounded_p(const rect *r) {
  return r->x0 == -RECT_UNBOUNDED || r->y0 == -RECT_UNBOUNDED || r->x1 == RECT_UNBOUNDED ||
         r->y1 == RECT_UNBOUNDED;
}

}  // namespace

void set_rect_full(rect *r) {
  if (r == nullptr) return;
  r->x0 = -RECT_UNBOUNDED;
  r->x1 = RECT_UNBOUNDED;
  r->y0 = -RECT_UNBOUNDED;
  r->y1 = RECT_UNBOUNDED;
  r->empty = 0;
}

void set_rect(rect *r, int x0, int y0, int x1, int y1) {
  if (r == nullptr) return;
  const int16_t cx0 = clamp_bound(x0), cy0 = clamp_bound(y0);
  const int16_t cx1 = clamp_bound(x1), cy1 = clamp_bound(y1);
  // The test sees the clamped bounds, which are inclusive: x from 40000 to 50000 becomes the
  // single column 32767, not an empty rect.
  if (cx1 >= cx0 && cy1 >= cy0) {
    r->x0 = cx0;
    r->x1 = cx1;
    r->y0 = cy0;
    r->y1 = cy1;
    r->empty = 0;
  } else {
    r->x0 = r->x1 = r->y0 = r->y1 = 0;
    r->empty = 1;
  }
}

int rect_full_p(const rect *r) {
  return r != nullptr && !r->empty && unbounded_p(r) ? 1 : 0;
}

void rect_union(const rect *src, rect *dst) {
  if (src == nullptr || dst == nullptr || src->empty) return;
  // The bounds of an empty dst must not enter the comparisons below: zeroed bounds united with [5
  // 5, 9 9] would give [0 0, 9 9].
  if (dst->empty) {
    *dst = *src;
    return;
  }
  if (src->x0 < dst->x0) dst->x0 = src->x0;
  if (src->y0 < dst->y0) dst->y0 = src->y0;
  if (src->x1 > dst->x1) dst->x1 = src->x1;
  if (src->y1 > dst->y1) dst->y1 = src->y1;
  dst->empty = 0;
}

void rect_intersection(const rect *src, rect *dst) {
  if (src == nullptr || dst == nullptr || dst->empty) return;
  if (src->empty) {
    dst->empty = 1;
    return;
  }
  if (src->x0 > dst->x0) dst->x0 = src->x0;
  if (src->y0 > dst->y0) dst->y0 = src->y0;
  if (src->x1 < dst->x1) dst->x1 = src->x1;
  if (src->y1 < dst->y1) dst->y1 = src->y1;
  // Columns 0..5 and 5..9 share column 5 and stay non-empty, while 0..4 and 5..9 give x0 = 5, x1 =
  // 4 and set the flag.
  dst->empty = dst->x1 < dst->x0 || dst->y1 < dst->y0;
}

void rect_crop(rect *r, int x0_margin, int x1_margin, int y0_margin, int y1_margin) {
  if (r == nullptr || r->empty) return;
  // This is one less than the number of columns left, so 0 still leaves one: 0..9 with margins 4
  // and 5 gives 9 - 4 - 5 = 0 and keeps column 4.
  const int64_t cols = static_cast<int64_t>(r->x1) - r->x0 - x0_margin - x1_margin;
  const int64_t rows = static_cast<int64_t>(r->y1) - r->y0 - y0_margin - y1_margin;
  if (cols < 0 || rows < 0) {
    r->empty = 1;
    return;
  }
  r->x0 = clamp_bound(static_cast<int64_t>(r->x0) + x0_margin);
  r->x1 = clamp_bound(static_cast<int64_t>(r->x1) - x1_margin);
  r->y0 = clamp_bound(static_cast<int64_t>(r->y0) + y0_margin);
  r->y1 = clamp_bound(static_cast<int64_t>(r->y1) - y1_margin);
}

void rect_scale(rect *r, float sx, float sy) {
  if (r == nullptr || r->empty) return;
  // Rounding outward keeps the scaled area covered: 3..5 at 0.5 gives 1.5 and 2.5, stored as 1..3.
  // A marker can turn into an ordinary bound: -32767 at 0.5 becomes -16384.
  const int16_t x0 = clamp_float_bound(std::floor(static_cast<float>(r->x0) * sx), -RECT_UNBOUNDED);
  const int16_t y0 = clamp_float_bound(std::floor(static_cast<float>(r->y0) * sy), -RECT_UNBOUNDED);
  const int16_t x1 = clamp_float_bound(std::ceil(static_cast<float>(r->x1) * sx), RECT_UNBOUNDED);
  const int16_t y1 = clamp_float_bound(std::ceil(static_cast<float>(r->y1) * sy), RECT_UNBOUNDED);
  // A negative scale swaps the order of the sides: 2..4 at -1 gives x0 = -2, x1 = -4, which ends
  // up empty.
  if (x1 < x0 || y1 < y0) {
    r->x0 = r->x1 = r->y0 = r->y1 = 0;
    r->empty = 1;
    return;
  }
  r->x0 = x0;
  r->x1 = x1;
  r->y0 = y0;
  r->y1 = y1;
}

void rect_expand(rect *r, int dx, int dy) {
  if (r == nullptr) return;
  // Comes before the size test, so an empty rect stays empty for (32767, 1) but becomes full for
  // (32767, 0).
  if (r->empty && dx > 0 && dy > 0) return;
  if (dx >= RECT_UNBOUNDED || dy >= RECT_UNBOUNDED) {
    set_rect_full(r);
    return;
  }
  grow_bounds(r, dx, dy, dx, dy);
}

void rect_expand4(rect *r, int dx0, int dy0, int dx1, int dy1) {
  if (r == nullptr) return;
  if (r->empty && dx0 > 0 && dy0 > 0 && dx1 > 0 && dy1 > 0) return;
  // Magnitudes are compared, so large negative amounts also give the full rect, unlike in
  // rect_expand. This lets an unbounded lower margin of -32767 from rect_expand_by_rect count as
  // unbounded.
  if (magnitude(dx0) >= RECT_UNBOUNDED || magnitude(dy0) >= RECT_UNBOUNDED ||
      magnitude(dx1) >= RECT_UNBOUNDED || magnitude(dy1) >= RECT_UNBOUNDED) {
    set_rect_full(r);
    return;
  }
  grow_bounds(r, dx0, dy0, dx1, dy1);
}

void rect_expand_by_rect(rect *r, const rect *m) {
  if (m == nullptr) return;
  rect_expand4(r, m->x0, m->y0, m->x1, m->y1);
}

rect *shift_rect(rect *r, int dx, int dy) {
  if (r == nullptr) return r;
  // Moving a marker would turn it into an ordinary bound, -32767 + 10 = -32757. A shift can also
  // create a marker: x1 = 32760 moved by 10 clamps to 32767, and later shifts then leave the rect
  // in place.
  if (!r->empty && unbounded_p(r)) return r;
  r->x0 = clamp_bound(static_cast<int64_t>(r->x0) + dx);
  r->x1 = clamp_bound(static_cast<int64_t>(r->x1) + dx);
  r->y0 = clamp_bound(static_cast<int64_t>(r->y0) + dy);
  r->y1 = clamp_bound(static_cast<int64_t>(r->y1) + dy);
  return r;
}

void rect_expand_and_union(const rect *src, int dx, int dy, rect *dst) {
  if (src == nullptr || dst == nullptr) return;
  // Works on a copy, which keeps src's empty flag through grow_bounds; only set_rect_full clears
  // it.
  rect t = *src;
  if (dx >= RECT_UNBOUNDED || dy >= RECT_UNBOUNDED)
    set_rect_full(&t);
  else
    grow_bounds(&t, dx, dy, dx, dy);
  if (!t.empty) rect_union(&t, dst);
}

void rect_shift_and_union(const rect *src, int dx, int dy, rect *dst) {
  if (src == nullptr || dst == nullptr || src->empty) return;
  rect t;
  t.x0 = clamp_bound(static_cast<int64_t>(src->x0) + dx);
  // The extra 1 is added in 64 bits along with the shift: columns 0..9 moved by 3 become 3..13.
  t.x1 = clamp_bound(static_cast<int64_t>(src->x1) + dx + 1);
  t.y0 = clamp_bound(static_cast<int64_t>(src->y0) + dy);
  t.y1 = clamp_bound(static_cast<int64_t>(src->y1) + dy + 1);
  t.empty = 0;
  rect_union(&t, dst);
}

void print_rect(const rect *r, const char *label) {
  // A null label prints as an empty string, since %s needs a valid pointer.
  if (label == nullptr) label = "";
  if (r == nullptr) {
    print_dbg("%s NULL ptr! \n", label);
    return;
  }
  print_dbg("%s %s[%d %d, %d %d]\n", label, r->empty ? "EMPTY " : "", r->x0, r->y0, r->x1,
            r->y1);
}
