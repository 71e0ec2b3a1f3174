// Rects: the small integer rectangles in which the evaluator states which
// pixels of a value are needed. Every non-constant node carries one as its
// need_rect (need_rect.h), the host adapter turns the host's region of
// interest into one and back, and the need-rect rules of the node functions
// grow, shift, unite and intersect them with the operations below.
//
// Principles shared by these operations:
// - Bounds are the host's pixel coordinates of the frame, inclusive on both
//   sides (the host's exclusive upper corner is converted by the host
//   adapter). x0/y0 are the left/lower bounds, x1/y1 the right/upper ones.
// - -RECT_UNBOUNDED for x0 or y0 and +RECT_UNBOUNDED for x1 or y1 mean the rect
//   is unbounded on that side; the full rect is unbounded on all four. Every
//   result is clamped into [-32767, 32767], so -32768 is never produced and no
//   amount, however large, wraps a bound.
// - When `empty` is set the bounds carry no meaning; which operations keep
//   them and which zero them is said per operation.
// - Amounts are plain ints in pixels; sums are taken in 64 bits before the
//   clamp, so any int amount is safe.
// - Every operation does nothing when a rect pointer it needs is null. They
//   allocate nothing and report nothing, except print_rect, which writes to
//   the debug stream.
#pragma once

#include <cstdint>

// Bound magnitude that marks an unbounded side.
constexpr int32_t RECT_UNBOUNDED = 32767;

// Four inclusive bounds and an empty flag.
struct rect {
  int16_t x0;     // left bound, inclusive
  int16_t x1;     // right bound, inclusive
  int16_t y0;     // lower bound, inclusive
  int16_t y1;     // upper bound, inclusive
  uint8_t empty;  // non-zero: the rect holds no pixel, whatever its bounds say
};

// r = (-32767, 32767, -32767, 32767), not empty.
void set_rect_full(rect *r);
// Stores the four values, each clamped into [-32767, 32767], and clears
// `empty` when x1 >= x0 and y1 >= y0; otherwise zeroes the bounds and sets
// `empty`. Note the argument order: x0, y0, x1, y1.
void set_rect(rect *r, int x0, int y0, int x1, int y1);
// 1 when r is not null, not empty and unbounded on at least one side.
int rect_full_p(const rect *r);

// dst = smallest rect holding src and dst. An empty src changes nothing; an
// empty dst becomes a copy of src.
void rect_union(const rect *src, rect *dst);
// dst = overlap of src and dst. An empty dst stays as it is; an empty src
// makes dst empty (bounds kept). Otherwise `empty` is set exactly when the
// overlap is crossed (x1 < x0 or y1 < y0); the crossed bounds are kept.
void rect_intersection(const rect *src, rect *dst);

// Shrinks r by a margin from each side. An empty r stays as it is; when the
// margins leave no column or no row, r becomes empty with its bounds kept.
void rect_crop(rect *r, int x0_margin, int x1_margin, int y0_margin, int y1_margin);
// x0 = floor(x0 * sx), y0 = floor(y0 * sy), x1 = ceil(x1 * sx),
// y1 = ceil(y1 * sy) in single precision (the unbounded markers scale like any
// bound). A crossed result zeroes the bounds and sets `empty`; an empty r
// stays as it is. A NaN product counts as unbounded on its side.
void rect_scale(rect *r, float sx, float sy);

// Grows r by dx left and right and by dy below and above. An empty r stays
// empty when both amounts are positive; an amount of 32767 or more makes r
// the full rect (not empty). Otherwise `empty` is left as it was.
void rect_expand(rect *r, int dx, int dy);
// Grows r by dx0 to the left, dy0 below, dx1 to the right and dy1 above. An
// empty r stays empty when all four are positive; an amount of magnitude
// 32767 or more makes r the full rect (not empty).
void rect_expand4(rect *r, int dx0, int dy0, int dx1, int dy1);
// rect_expand4(r, m->x0, m->y0, m->x1, m->y1): m's bounds read as margins.
void rect_expand_by_rect(rect *r, const rect *m);
// Moves r by (dx, dy) and returns r. A rect that is not empty and is
// unbounded on any side stays where it is.
rect *shift_rect(rect *r, int dx, int dy);

// Unites src grown by (dx, dy) into dst; src is unchanged. An amount of 32767
// or more unites the full rect, even for an empty src; otherwise an empty src
// adds nothing.
void rect_expand_and_union(const rect *src, int dx, int dy, rect *dst);
// Unites src moved by (dx, dy) and made one pixel larger at its right and
// upper sides into dst; src is unchanged. An empty src adds nothing.
void rect_shift_and_union(const rect *src, int dx, int dy, rect *dst);

// Debug output: "<label> [x0 y0, x1 y1]\n", with "EMPTY " before the bracket
// of an empty rect, or "<label> NULL ptr! \n" for a null rect.
void print_rect(const rect *r, const char *label);
