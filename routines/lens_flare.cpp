// Lens-flare drawing (see lens_flare.h): the front ends, the banded worker,
// the four element drawings, the anti-aliased colour lines and the hot-spot
// search of lens_flare_auto.
#include "routines/lens_flare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "evaluator/render_context.h"
#include "evaluator/temp_images.h"
#include "filters/filters.h"
#include "language/user_abort.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/floatvec.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

namespace {

constexpr int EDGE_FADE = 6144;  // 1.5 pixels in fix: the fade at spot edges
constexpr int RAY_POLL_STRIDE = 64;  // ray pairs between two abort polls (a power of 2)

// The worker's parameters, written on the main thread before the fork.
struct flare_job {
  // The planes are shared by the workers without a lock; this holds because the drawing routines
  // confine their writes to the rows of the band passed to them.
  int16_t *planes[3];
  // Borrowed, not copied: the description has to stay alive until fork_processes has returned.
  const LensFlareDesc *flare;
  float x1, y1, x2, y2;  // hot spot and pivot, temp-image pixels
  float inverse_gamma, saturation, hw, hh, rotate;
  float hot[3], other[3], rays[3];
  int core_rays;
};
flare_job job;

// float -> int truncated toward zero, NaN as 0, clamped to the int range.
int32_t trunc_i32(double v) {
  // NaN has to be caught first, since it fails both range tests below and would reach a cast whose
  // result is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Squared distance terms grow beyond int32 only for absurd sizes; keep them
// saturated.
int32_t sat_add(int32_t a, int64_t b) {
  // The sum is formed in 64 bits, so it cannot wrap before it is compared with the int32 limit.
  int64_t s = a + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// Elements are summed into the planes, so overlapping light builds up. Clamping to the 16-bit
// range keeps a very bright pixel from wrapping round to a negative value.
inline void add_sample(int16_t *p, int amount) {
  int s = *p + amount;
  *p = static_cast<int16_t>(std::clamp(s, -32768, 32767));
}

// The ellipse ratio: vertical distances times q are compared with radii.
float ellipse_q(float hw, float hh) { return hh != 0 ? hw * y_scale / hh : 1.0f; }

// A negative colour with a fractional exponent makes pow return NaN, which becomes 0 here so that
// it cannot spread into the colour arithmetic.
float file_power(float c, float inverse_gamma) {
  double p = std::pow(static_cast<double>(c), static_cast<double>(inverse_gamma));
  return (p == p) ? static_cast<float>(p) : 0.0f;
}

// Colour of radius k of a spot in fix.
void spot_color(const LensFlareSpot *s, int k, const float color[3], float inverse_gamma,
                float saturation, fix out[3]) {
  // Colours are stored as three consecutive floats per radius, so radius k starts at 3 * k. With
  // an inverse gamma of 1, a stored 0.5 times a colour of 1.0 gives 2048 in fix.
  for (int c = 0; c < 3; c++)
    out[c] = trunc_i32(file_power(s->colors[3 * k + c], inverse_gamma) * color[c] * 4096.0f);
  if (saturation != 1.0f) {
    fix_v3 in = {out[0], out[1], out[2]};
    fix_v3 o;
    fix_saturation_scale(in, float_to_fix_round(saturation), o);
    for (int c = 0; c < 3; c++) out[c] = o[c];
  }
}

// The |D| sequence of a scan direction: the nearest offset truncated to
// 1/16 pixel, its term D0^2 >> 4, and the exact update per step outward.
struct square_walk {
  // Kept together with term: step() derives the next square from the current d, so the two must
  // advance in the same call.
  int32_t d;     // |D| in 1/16 pixel
  int32_t term;  // D^2 / 16
  explicit square_walk(float offset) {
    d = std::abs(trunc_i32(offset * 16.0f));
    term = static_cast<int32_t>((static_cast<int64_t>(d) * d) >> 4);
  }
  void step() {
    // Follows from (d + 16)^2 / 16 = d^2 / 16 + 2d + 16, and d must still hold its old value here.
    // Starting half a pixel out, d = 8 and term = 4; one step gives 4 + 16 + 16 = 36, which is
    // 24^2 / 16.
    term = sat_add(term, 2 * static_cast<int64_t>(d) + 16);
    d += 16;
  }
};

// The term is already a square, so the ratio is applied twice. The product is taken in double and
// saturated on the way back; a ratio of exactly 1 keeps the integer untouched.
int32_t vertical_term(int32_t term, float q) {
  return q == 1.0f ? term : trunc_i32(static_cast<double>(term) * q * q);
}

// Visits the rows of a disc drawing from jc outward (up, then down from jc),
// within lim rows and the band, and in each row the columns from ic outward
// (left, then right) within col_lim columns; pixel(x, y, vterm, dx_walk, dy)
// returns false to end the row's direction.
template <class F>
void scan_disc(float cx, float cy, int row_lim, int col_lim, int row0, int row1, F pixel) {
  const int w = temp_width, h = temp_height;
  row0 = std::max(row0, 0);
  row1 = std::min(row1, h);
  if (row0 >= row1) return;
  // The centre is rounded to the nearest pixel and the remainder goes into the walks: cx = 10.3
  // gives column 10 and an offset of -0.3.
  const double icd = std::floor(static_cast<double>(cx) + 0.5);
  const double jcd = std::floor(static_cast<double>(cy) + 0.5);
  // Rejects NaN and huge centres before the casts to int, which would otherwise be undefined, and
  // leaves headroom for the row and column counting that follows.
  if (!(icd == icd) || !(jcd == jcd) || std::fabs(icd) > 1e8 || std::fabs(jcd) > 1e8) return;
  const int ic = static_cast<int>(icd), jc = static_cast<int>(jcd);
  const float dx0 = static_cast<float>(ic - cx), dy0 = static_cast<float>(jc - cy);
  auto row = [&](int j, const square_walk &wy) {
    for (int dir = 0; dir < 2; dir++) {
      square_walk wx(dx0);
      int i = ic;
      int k = 0;
      if (dir == 1) {
        // The second direction starts one pixel out, because column ic was already drawn by the
        // first; drawing it twice would double its light.
        wx.step();
        i = ic + 1;
        k = 1;
      }
      for (; k <= col_lim; k++, i += dir ? 1 : -1, wx.step()) {
        if (i < 0 || i >= w) break;
        // Stopping at the first refusal relies on the distance never shrinking as the walk moves
        // outward, so a new shape passed in as pixel must keep that property.
        if (!pixel(i, j, wy, wx)) break;
      }
    }
  };
  // Up from jc - 1, then down from jc.
  {
    // The upward pass begins one step out and leaves row jc to the downward pass, so that row is
    // added once.
    square_walk wy(dy0);
    wy.step();
    // Rows beyond the band are stepped over, not skipped by a jump, because the vertical term is
    // built up one row at a time. A centre outside the band therefore still gives the same
    // distances inside it.
    for (int k = 1, j = jc - 1; k <= row_lim && j >= row0; k++, j--, wy.step())
      if (j < row1) row(j, wy);
  }
  {
    square_walk wy(dy0);
    for (int k = 0, j = jc; k <= row_lim && j < row1; k++, j++, wy.step())
      if (j >= row0) row(j, wy);
  }
}

}  // namespace

// Linear congruential generator with values from 0 to just below 1; the factor is 1 / 714025. A
// state below the modulus times 4096 stays under 2^32, and a larger seed merely wraps in the first
// call. State 0 moves to 150889 and returns about 0.211.
float lens_flare_rand(uint32_t *state) {
  *state = (*state * 4096u + 150889u) % 714025u;
  return static_cast<float>(*state) * 1.4005112e-6f;
}

// Draws a soft disc from the first radius and colour alone, fading from the centre to the edge.
// Light is added to what the planes already hold, within rows row0 to row1 - 1.
void add_blob_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, int row0, int row1) {
  const float q = ellipse_q(hw, hh);
  const float r = hw * spot->radii[0];
  const int32_t rf = trunc_i32(r * 4096.0f);
  // A NaN radius arrives here as 0 and is dropped with zero and negative ones. The ratio must be
  // positive because the row limit divides by it.
  if (rf <= 0 || !(q > 0)) return;
  // In the unit of the walk terms, 16 times the squared distance in pixels: a radius of 10 gives
  // 1600. Comparing squares spares a root for pixels outside.
  const int32_t limit = trunc_i32((rf / 4096.0) * (rf / 4096.0) * 16.0);
  fix col[3];
  spot_color(spot, 0, color, inverse_gamma, saturation, col);
  const int w = temp_width;
  // Vertical distances are stretched by q before the comparison, so the disc spans r / q rows:
  // radius 40 with q = 2 reaches 20 rows up and down.
  scan_disc(cx, cy, trunc_i32(r / q), trunc_i32(r), row0, row1,
            [&](int i, int j, const square_walk &wy, const square_walk &wx) {
              const int32_t Q = sat_add(vertical_term(wy.term, q), wx.term);
              if (Q > limit) return false;
              // Q is 16 times the squared distance, so its root is four times the distance and the
              // shift brings it back: 3 pixels give Q = 144, root 12, distance 3.
              const int32_t d = fix_sqrt_of_int32(Q) >> 2;
              // The distance as a fraction of the radius in fix. Above 128 pixels the radius is
              // cut to whole pixels: at radius 200.9 and distance 200.5 the result is 4106,
              // slightly over 1.0, hence the cap at 4096 in the next statement.
              const int32_t t = rf <= 524288 ? static_cast<int32_t>((static_cast<int64_t>(d) << 12) / rf)
                                             : d / (rf >> 12);
              const float weight = fix_ncos(fix_sqrt(std::min(t, 4096)) >> 1) / 4096.0f;
              const int idx = j * w + i;
              for (int c = 0; c < 3; c++) add_sample(&planes[c][idx], trunc_i32(col[c] * weight));
              return true;
            });
}

namespace {

// The radial colour profile of round spots and hexagons: knots (R0 - fade,
// black), (Rk, colour k), (Rn-1 + fade, black).
struct spot_profile {
  int n = 0;  // knots
  // Knot distances from the centre in fix, in ascending order, with the colour of knot k in
  // col[k]. value() depends on that order.
  int32_t at[SPOT_MAX_COLORS + 2];
  fix col[SPOT_MAX_COLORS + 2][3];
  int32_t inner = 0, outer = 0;

  // False (after reporting or aborting) when the spot cannot be drawn.
  bool build(const LensFlareSpot *s, const float color[3], float inverse_gamma, float saturation,
             float hw) {
    // Single-radius spots are sent to add_blob_to_images by the worker, so from there this catches
    // counts of zero or less.
    if (s->n_radii < 2) {
      Q_error(8, "lens_flare color_number should be >= 2.");
      return false;
    }
    // Radii beyond the cap are ignored, which keeps the two added black knots within the arrays.
    const int nr = std::min(s->n_radii, SPOT_MAX_COLORS - 1);
    n = nr + 2;
    for (int k = 0; k < nr; k++) {
      at[k + 1] = trunc_i32(hw * s->radii[k] * 4096.0f);
      // Equal neighbours are accepted and give a hard colour edge; a decreasing pair would break
      // the search in value().
      if (k > 0 && at[k + 1] < at[k]) exit_effect("Flare radii are not in order!");
      spot_color(s, k, color, inverse_gamma, saturation, col[k + 1]);
    }
    // Adds the black ends of the profile. Radii of 10 and 20 pixels produce knots at 8.5, 10, 20
    // and 21.5 pixels.
    at[0] = sat_add(at[1], -EDGE_FADE);
    at[n - 1] = sat_add(at[nr], EDGE_FADE);
    for (int c = 0; c < 3; c++) col[0][c] = col[n - 1][c] = 0;
    // Only the skip limit is raised to zero. at[0] stays negative for a spot whose first radius is
    // under 1.5 pixels, so the fade keeps its slope and a first radius of 0 shows its full colour
    // at the centre.
    inner = std::max(0, at[0]);
    outer = at[n - 1];
    return true;
  }
  // Finds the segment holding distance d and blends its two end colours linearly. Between knots at
  // 10 and 20 pixels with values 4096 and 2048, d at 15 pixels gives t = 0.5 and 3072. The search
  // stops at the last segment, so a distance past the end yields black.
  void value(int32_t d, int out[3]) const {
    int k = 0;
    while (k < n - 2 && d > at[k + 1]) k++;
    // The difference is taken in 64 bits because the knots may be saturated, and the floor of 1
    // keeps the reciprocal finite when two knots coincide.
    const int64_t span = std::max<int64_t>(1, static_cast<int64_t>(at[k + 1]) - at[k]);
    float t = static_cast<float>(static_cast<int64_t>(d) - at[k]) * (1.0f / static_cast<float>(span));
    t = std::clamp(t, 0.0f, 1.0f);
    for (int c = 0; c < 3; c++) out[c] = col[k][c] + trunc_i32((col[k + 1][c] - col[k][c]) * t);
  }
};

}  // namespace

// Draws an elliptical disc or ring whose colour follows the radial profile. It scans like the blob
// but looks the colour up by distance, and draws nothing if the profile cannot be built.
void add_spot_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, int row0, int row1) {
  spot_profile p;
  if (!p.build(spot, color, inverse_gamma, saturation, hw)) return;
  const float q = ellipse_q(hw, hh);
  if (!(q > 0) || p.outer <= 0) return;
  const int32_t outer_lim = trunc_i32((p.outer / 4096.0) * (p.outer / 4096.0) * 16.0);
  const int32_t inner_lim = trunc_i32((p.inner / 4096.0) * (p.inner / 4096.0) * 16.0);
  const int w = temp_width;
  // The extra row and column make up for truncation; the exact edge is decided by outer_lim.
  scan_disc(cx, cy, (trunc_i32(p.outer / q) >> 12) + 1, (p.outer >> 12) + 1, row0, row1,
            [&](int i, int j, const square_walk &wy, const square_walk &wx) {
              const int32_t Q = sat_add(vertical_term(wy.term, q), wx.term);
              if (Q > outer_lim) return false;
              // Inside the hole the scan must go on, since the ring lies further out in the same
              // direction. Returning false here would lose it.
              if (Q < inner_lim) return true;
              int v[3];
              p.value(fix_sqrt_of_int32(Q) >> 2, v);
              const int idx = j * w + i;
              for (int c = 0; c < 3; c++) add_sample(&planes[c][idx], v[c]);
              return true;
            });
}

// Same profile and scan as the round spot, but with a hexagonal distance, so lines of equal colour
// are hexagons with vertical sides at left and right. The radii measure from the centre to the
// middle of a side.
void add_hex_spot_to_images(const LensFlareSpot *spot, int16_t *planes[3], float cx, float cy,
                            const float color[3], float inverse_gamma, float saturation,
                            float hw, float hh, int row0, int row1) {
  spot_profile p;
  if (!p.build(spot, color, inverse_gamma, saturation, hw)) return;
  const float q = ellipse_q(hw, hh);
  if (!(q > 0) || p.outer <= 0) return;
  const int w = temp_width;
  // Straight above the centre the hexagonal distance is only 0.866 of the real one, so the corners
  // reach further: an outer distance of 86.6 pixels needs 100 rows.
  const int row_lim = (trunc_i32(p.outer / (0.866 * q)) >> 12) + 2;
  scan_disc(cx, cy, row_lim, (p.outer >> 12) + 1, row0, row1,
            [&](int i, int j, const square_walk &wy, const square_walk &wx) {
              // This is a plain distance, not a square, so q is applied once here.
              const int64_t dy = q == 1.0f ? wy.d : trunc_i32(static_cast<double>(wy.d) * q);
              const int64_t dx = wx.d;
              // The larger of the distances to the vertical and the slanted sides; symmetry lets
              // one quadrant stand for all. Inputs are in 1/16 pixel, the result in fix, with 2048
              // and 3547 as 0.5 and 0.866. For dx = dy = 160 (10 pixels) this is max(40960,
              // 55950), about 13.66 pixels.
              const int64_t d = std::max(dx * 256, (dx * 2048 + dy * 3547) >> 4);
              if (d > p.outer) return false;
              if (d < p.inner) return true;
              int v[3];
              p.value(static_cast<int32_t>(d), v);
              const int idx = j * w + i;
              for (int c = 0; c < 3; c++) add_sample(&planes[c][idx], v[c]);
              return true;
            });
}

namespace {

// One anti-aliased segment walked along x (the vertical twin swaps the axes):
// a is the walked axis, b the other; the planes are indexed through at().
template <bool Vertical>
void color_line(int16_t *planes[3], float a0, float b0, float a1, float b1, const float col0[3],
                const float col1[3], float half_thickness, int row0, int row1) {
  const int w = temp_width, h = temp_height;
  row0 = std::max(row0, 0);
  row1 = std::min(row1, h);
  if (row0 >= row1) return;
  const float *c0 = col0, *c1 = col1;
  // The walk runs upward, so a reversed segment has its ends exchanged; the colours move with them
  // or the gradient would flip.
  if (a0 > a1) {
    std::swap(a0, a1);
    std::swap(b0, b1);
    std::swap(c0, c1);
  }
  const float da = a1 - a0;
  // Written as a negated test so that NaN coordinates are dropped along with empty segments.
  if (!(da > 0)) return;
  // The walked axis is limited to the image (columns) or the band (rows).
  const int a_lo = Vertical ? row0 : 0, a_hi = Vertical ? row1 - 1 : w - 1;
  const int b_lo = Vertical ? 0 : row0, b_hi = Vertical ? w - 1 : row1 - 1;
  const double first_d = std::ceil(static_cast<double>(a0));
  // The walked range is half open: a segment from 2.3 to 5.0 covers 3 and 4, and one starting at
  // 5.0 begins at 5. Two segments joined end to end thus do not both light the shared position.
  const double last_d = std::ceil(static_cast<double>(a1)) - 1;
  if (last_d < a_lo || first_d > a_hi) return;
  const int first = static_cast<int>(std::max<double>(first_d, a_lo));
  const int last = static_cast<int>(std::min<double>(last_d, a_hi));
  const float m = (b1 - b0) / da;
  // The thickness is measured across the line but applied along the other axis, so it grows with
  // the slope: 2 pixels at slope 1 become 2.83. The 1.5 minimum keeps thin lines smooth.
  const float T = std::max(1.5f, half_thickness) * std::sqrt(m * m + 1.0f);
  const int64_t Tf = trunc_i32(T * 4096.0f);
  const float inv_t = 1.0f / T;
  int64_t c[3], step[3];
  for (int k = 0; k < 3; k++) {
    const float delta = (c1[k] - c0[k]) / da;
    // Colours are walked with 28 fractional bits, so small steps per pixel do not vanish; a shift
    // by 16 later returns them to fix.
    step[k] = static_cast<int64_t>(delta * 268435456.0f);
    c[k] = static_cast<int64_t>(
        (c0[k] + (static_cast<float>(first_d) - a0) * delta) * 268435456.0f);
    // Clipped positions are made up in whole steps from the unclipped start, so each band gets the
    // same colours for a line that crosses several of them.
    c[k] += step[k] * static_cast<int64_t>(first - first_d);
  }
  for (int i = first; i <= last; i++) {
    const double yc = ((static_cast<double>(i) - a0) * m + b0) * 4096.0;
    // Bounds the value before the cast to an integer, which is undefined for anything out of
    // range.
    const int64_t Y = static_cast<int64_t>(std::clamp(yc, -1e12, 1e12));
    // The first and last pixels within T of the line. At Y = 10.25 pixels with T = 1.5 the span
    // 8.75 to 11.75 gives pixels 9 to 11.
    const int64_t lo = std::max<int64_t>(b_lo, ((Y - Tf) >> 12) + 1);
    const int64_t hi = std::min<int64_t>(b_hi, (Y + Tf) >> 12);
    for (int64_t j = lo; j <= hi; j++) {
      const int64_t o = std::llabs(j * 4096 - Y);
      // Distance from the line as a fraction of T in fix, 0 on the line and 4096 at its edge,
      // which drives the fade across the line.
      const int64_t n = static_cast<int64_t>(static_cast<float>(o) * inv_t);
      const int p = n < 4097 ? fix_ncos(static_cast<revs>(n >> 1)) : 0;
      const int idx = Vertical ? i * w + static_cast<int>(j) : static_cast<int>(j) * w + i;
      for (int k = 0; k < 3; k++)
        add_sample(&planes[k][idx], static_cast<int>(((c[k] >> 16) * p) >> 12));
    }
    for (int k = 0; k < 3; k++) c[k] += step[k];
  }
}

}  // namespace

// Walks the axis with the larger extent, so the slope never exceeds 1 and the line has no gaps:
// (0,0) to (3,10) goes along y with slope 0.3. A zero-length line draws nothing.
void add_color_line(int16_t *planes[3], float x0, float y0, float x1, float y1,
                    const float colour0[3], const float colour1[3], float half_thickness,
                    int row0, int row1) {
  const float adx = std::fabs(x1 - x0), ady = std::fabs(y1 - y0);
  if (adx == 0 && ady == 0) return;
  if (ady >= adx)
    color_line<true>(planes, y0, x0, y1, x1, colour0, colour1, half_thickness, row0, row1);
  else
    color_line<false>(planes, x0, y0, x1, y1, colour0, colour1, half_thickness, row0, row1);
}

// Draws a fan of rays in opposite pairs, both rays of a pair sharing one random angle and length.
// Each band repeats the whole sequence from the same seed, so the pieces of a ray drawn by
// different workers join up.
void add_rays_to_images(const LensFlareRays *rays, int16_t *planes[3], float cx, float cy,
                        const float color[3], float inverse_gamma, float saturation, float hw,
                        float hh, float rotate, int core_rays, int row0, int row1) {
  const float rmin = hw * rays->radius_min, rmax = hw * rays->radius_max;
  const float wr = rays->ray_width * hw * 0.5f;
  // The inverse of the ratio used for spots: it scales vertical extents instead of measured
  // distances, giving the fan the same ellipse.
  const float v = hw != 0 ? (1.0f / y_scale) * hh / hw : 1.0f;
  // A band none of the rays reaches gets nothing.
  const float reach = std::max(std::fabs(rmin), std::fabs(rmax)) * std::max(1.0f, std::fabs(v)) +
                      std::max(1.5f, std::fabs(wr)) * 2 + 2;
  if (cy + reach < row0 || cy - reach > row1) return;
  // Rays come in pairs, so an odd count is rounded down: 7 rays are drawn as 6.
  const int n = rays->ray_number & ~1;
  if (rays->ray_number < 2 || n < 2) return;
  const float a = 6.28318530718f / static_cast<float>(n);
  const float s = (rotate + rays->start_angle) * 0.017453292519944444f;
  // Half the width of the random spread. With 12 rays the spacing is 30 degrees, and a jitter of
  // 0.5 gives 7.5, so each ray lands within 7.5 degrees either side of its even position.
  const float jit = a * rays->jitter_angles * 0.5f;
  float col[3];
  for (int c = 0; c < 3; c++) col[c] = file_power(rays->color[c], inverse_gamma) * color[c];
  if (saturation != 1.0f) {
    vector_3d in = {col[0], col[1], col[2]}, out;
    float_saturation_scale(&in, saturation, &out);
    col[0] = out.x, col[1] = out.y, col[2] = out.z;
  }
  // 7.99 is 32727 in fix, just inside the 16-bit sample range; NaN becomes black.
  for (float &c : col) c = (c == c) ? std::clamp(c, -7.99f, 7.99f) : 0.0f;
  float inner[3] = {0, 0, 0}, f = 0;
  bool core = false;
  if (core_rays && n >= 8) {
    // The share of each ray given to a dimmed core, since all rays add up at the centre. With wr =
    // 2 and rmin = 20 it is 0.3: the ray starts at 5% of its colour, rises to 70% at 30% of its
    // length, then fades to black. The floor of 0.1 avoids dividing by zero.
    f = std::min(0.5f, wr * 3 / std::max(rmin, 0.1f));
    if (f > 0) {
      core = true;
      for (int c = 0; c < 3; c++) {
        // Must be taken before col is scaled on the next line. The factor 1 - f puts the peak on
        // the straight fade that a ray without a core would follow.
        inner[c] = 0.05f * col[c];
        col[c] *= (1 - f);
      }
    }
  }
  const float black[3] = {0, 0, 0};
  uint32_t state = static_cast<uint32_t>(rays->rand_seed);
  for (int i = 0; i < n / 2; i++) {
    // The file sets the count (up to 2^31 rays): an interrupt must not wait
    // for the whole fan.
    if ((i & (RAY_POLL_STRIDE - 1)) == 0 && check_pointer_abort()) return;
    // Two draws per pair, angle first and then length. Skipping or reordering them for invisible
    // rays would change all later rays and make the bands disagree.
    const float u1 = lens_flare_rand(&state);
    const float u2 = lens_flare_rand(&state);
    const float theta = static_cast<float>(i) * a + s - jit + 2 * jit * u1;
    const float len = rmin + (rmax - rmin) * u2;
    const float dx = len * std::cos(theta), dy = v * (len * std::sin(theta));
    const float sn = std::sin(theta);
    // Thickness follows the ellipse too: a horizontal ray is wr * v thick because its width lies
    // vertically, while a vertical ray keeps wr.
    const float t = wr * (v + (1 - v) * sn * sn);
    for (int sign = 1; sign >= -1; sign -= 2) {
      const float tx = cx + sign * dx, ty = cy + sign * dy;
      if (core) {
        const float mx = cx + sign * f * dx, my = cy + sign * f * dy;
        add_color_line(planes, cx, cy, mx, my, inner, col, t, row0, row1);
        add_color_line(planes, mx, my, tx, ty, col, black, t, row0, row1);
      } else {
        add_color_line(planes, cx, cy, tx, ty, col, black, t, row0, row1);
      }
    }
  }
}

namespace {

// Each worker goes through all spots and rays but draws just its own band of rows. An abort leaves
// the image partly drawn.
int forked_draw_lens_flare() {
  int start = 0, count = 0;
  get_processor_chunk(temp_height, &start, &count);
  if (count <= 0) return 0;
  const int row0 = start, row1 = start + count;
  const LensFlareDesc *fl = job.flare;
  for (int e = 0; e < fl->n_spots; e++) {
    if (check_pointer_abort()) return 0;
    const LensFlareSpot *s = fl->spots[e];
    const float cx = finterp(job.x2, job.x1, s->center), cy = finterp(job.y2, job.y1, s->center);
    // The hot-spot colour needs a centre of exactly 1.0; an element placed even slightly off takes
    // the other colour.
    const float *col = s->center == 1.0f ? job.hot : job.other;
    if (s->n_radii == 1)
      add_blob_to_images(s, job.planes, cx, cy, col, job.inverse_gamma, job.saturation, job.hw,
                         job.hh, row0, row1);
    else if (s->hexagon)
      add_hex_spot_to_images(s, job.planes, cx, cy, col, job.inverse_gamma, job.saturation,
                             job.hw, job.hh, row0, row1);
    else
      add_spot_to_images(s, job.planes, cx, cy, col, job.inverse_gamma, job.saturation, job.hw,
                         job.hh, row0, row1);
  }
  for (int e = 0; e < fl->n_rays; e++) {
    if (check_pointer_abort()) return 0;
    const LensFlareRays *r = fl->rays[e];
    const float cx = finterp(job.x2, job.x1, r->center), cy = finterp(job.y2, job.y1, r->center);
    const float *base = r->center == 1.0f ? job.hot : job.other;
    float col[3];
    // The ray colour acts as a tint on the position's colour: 0.5 times 0.8 gives 0.4.
    for (int c = 0; c < 3; c++) col[c] = job.rays[c] * base[c];
    add_rays_to_images(r, job.planes, cx, cy, col, job.inverse_gamma, job.saturation, job.hw,
                       job.hh, job.rotate, job.core_rays, row0, row1);
  }
  return 0;
}

// Negative components count as off, so one positive component among the three colours is enough to
// draw.
bool all_colors_off(const float a[3], const float b[3], const float c[3]) {
  for (int k = 0; k < 3; k++)
    if (a[k] > 0 || b[k] > 0 || c[k] > 0) return false;
  return true;
}

}  // namespace

void draw_lens_flare(int16_t *planes[3], const LensFlareDesc *flare, float x1, float y1, float x2,
                     float y2, float inverse_gamma, float saturation, float hw, float hh,
                     float rotate, const float hot_color[3], const float other_color[3],
                     const float rays_color[3], int clamp, int core_rays) {
  // Zero sizes are refused here because the element drawings divide by hw and hh.
  if (!flare || all_colors_off(hot_color, other_color, rays_color) || hw == 0 || hh == 0) return;
  job.flare = flare;
  for (int c = 0; c < 3; c++) {
    job.planes[c] = planes[c];
    job.hot[c] = hot_color[c];
    job.other[c] = other_color[c];
    job.rays[c] = rays_color[c];
  }
  job.x1 = x1, job.y1 = y1, job.x2 = x2, job.y2 = y2;
  job.inverse_gamma = inverse_gamma, job.saturation = saturation;
  job.hw = hw, job.hh = hh, job.rotate = rotate, job.core_rays = core_rays;
  // The whole job must be filled in before this call, as the workers read their arguments from it.
  // Clamping follows once the elements have been summed over the full image.
  fork_processes(forked_draw_lens_flare);
  if (clamp)
    for (int c = 0; c < 3; c++) clamp_image_max(planes[c], 4096, temp_width * temp_height);
}

void draw_lens_flare_type(int16_t *planes[3], int type, float hotspot_x, float hotspot_y,
                          float pivot_x, float pivot_y, float gamma, float saturation,
                          float scale_size_x, float scale_size_y, float rotate,
                          const float hotspot_color[3], const float other_color[3],
                          const float rays_color[3], int hotspot_in_pixels) {
  // Has to precede get_n_flares, whose count is used for the bounds check.
  maybe_load_lens_flares();
  const int count = get_n_flares();
  if (type < 0 || type >= count) {
    Q_error(8, "lens flare type %d is out of bounds: 0 - %d.", type, count);
    type = 0;
  }
  // Cleared before the check for an empty flare list, so that case leaves black planes.
  for (int c = 0; c < 3; c++) mp_memset_fun(planes[c], 0, static_cast<unsigned>(short_image_size));
  const float W = static_cast<float>(frame_width);
  // Both half sizes come from the frame width, so equal scales give a round flare: scale 1 on a
  // 1920-pixel frame is 960 each way.
  const float hw = scale_size_x * W * 0.5f, hh = scale_size_y * W * 0.5f;
  float x2 = scaled_uncropped_to_temp_image_x(pivot_x);
  float y2 = scaled_uncropped_to_temp_image_y(pivot_y);
  float x1 = hotspot_x, y1 = hotspot_y;
  if (!hotspot_in_pixels) {
    x1 = scaled_uncropped_to_temp_image_x(hotspot_x) - 0.5f;
    y1 = scaled_uncropped_to_temp_image_y(hotspot_y) - 0.5f;
    x2 -= 0.5f;
  } else {
    y1 -= 0.5f;
  }
  y2 -= 0.5f;
  // The floor keeps a zero or negative gamma from producing an infinite or negative exponent.
  const float inverse_gamma = 1.0f / std::max(gamma, 0.0001f);
  // An out-of-range type was replaced by 0 above, which is still no valid index when the list is
  // empty.
  if (count == 0) return;
  draw_lens_flare(planes, get_lens_flares()[type], x1, y1, x2, y2, inverse_gamma, saturation, hw,
                  hh, rotate, hotspot_color, other_color, rays_color, 1, 0);
}

// --- Hot spot -------------------------------------------------------------

namespace {

struct hot_slot {
  int max;
  // Sums of the coordinates of the pixels equal to max; divided by count they give the centroid.
  double sx, sy;
  int64_t count;
};
// One slot per worker, written once at the end of its scan, so the search needs no lock.
hot_slot hot_slots[MP_MAX_THREADS];
const int16_t *hot_plane;

int forked_find_image_hot_spot() {
  int index = 0, workers = 1;
  get_processor_info(&index, &workers);
  int start = 0, count = 0;
  get_processor_chunk(temp_height, &start, &count);
  hot_slot s = {-10000, 0, 0, 0};
  const int w = temp_width;
  for (int j = start; j < start + count; j++)
    for (int i = 0; i < w; i++) {
      const int v = hot_plane[j * w + i];
      if (v > s.max) {
        // A brighter pixel discards the sums so far. Values 5, 9, 9 at columns 0, 1, 2 end with
        // max 9, sx 3 and count 2, so the centre is 1.5.
        s = {v, static_cast<double>(i), static_cast<double>(j), 1};
      } else if (v == s.max) {
        s.sx += i, s.sy += j, s.count++;
      }
    }
  if (index >= 0 && index < MP_MAX_THREADS) hot_slots[index] = s;
  return 0;
}

}  // namespace

// Returns the average position of the brightest pixels, so a flat highlight gives its middle and
// two equally bright ones give a point between them. With blur above zero the caller's plane is
// blurred in place.
void find_image_hot_spot(int16_t *plane, int blur, float *x, float *y) {
  const int w = temp_width, h = temp_height;
  if (blur > 0) blur_image(plane, plane, blur, blur, 1, 3, 4096, 0, 0, w, h);
  // All slots are reset, because a run with fewer workers would otherwise merge results left by an
  // earlier one.
  for (hot_slot &s : hot_slots) s = {-10000, 0, 0, 0};
  hot_plane = plane;
  fork_processes(forked_find_image_hot_spot);
  hot_slot m = {-10000, 0, 0, 0};
  for (const hot_slot &s : hot_slots) {
    if (s.count == 0) continue;
    if (s.max > m.max) {
      m = s;
    } else if (s.max == m.max) {
      // Equal maxima from different bands pool their sums and counts, so the result does not
      // depend on how the rows were divided.
      m.sx += s.sx, m.sy += s.sy, m.count += s.count;
    }
  }
  // Happens when no pixel reaches -10000; the image centre is returned, which also avoids dividing
  // by zero.
  if (m.count == 0) {
    *x = w * 0.5f;
    *y = h * 0.5f;
    return;
  }
  *x = static_cast<float>(m.sx * (1.0 / static_cast<double>(m.count)));
  *y = static_cast<float>(m.sy * (1.0 / static_cast<double>(m.count)));
}
