// Bolt trees: the bolt record, bolts grown between two points by recursive
// random midpoint displacement, the visible stretch with its width taper,
// smoothing, random branches, the point budget and the shape parameters.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/user_abort.h"
#include "routines/lightning.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/random.h"

int32_t total_points = 0;
// Stands until init_total_points derives a budget from the render size.
int32_t max_total_points = 1000000;

int32_t zap_seed = 123;
// Rewritten for each random branch, so it does not keep the value set by the caller.
int32_t zap_bolt_seed = 456;
float zap_wrinkle_amp = 0.4f;
float zap_curve_amp = 1.0f;
// This, zap_wrinkle_growth, zap_curve_extent and zap_branchiness_per_length are derived by
// init_max_dist_vars; make_bolts_from_node_array later replaces the last of them.
float zap_phase_length = 0.0f;
float zap_wrinkle_growth = 0.0f;
float zap_curve_extent = 0.0f;
float zap_width_vary = 0.0f;
float zap_width_vary_scale = 0.0f;
float zap_branchiness = 0.5f;
float zap_branchiness_per_length = 0.0f;
float zap_branch_angle = 0.5f;
float zap_branch_length = 0.5f;
float zap_bolt_width = 0.0f;
float zap_start_frac = 0.0f, zap_end_frac = 0.0f;
float zap_end_pointiness = 0.0f;

void *lightning_grow(void *block, int64_t bytes) {
  // The allocator takes an int, so a larger byte count is refused and reported instead of being
  // truncated.
  void *grown = bytes > 0 && bytes <= INT32_MAX ? realloc_check_fun(block, 0, (int)bytes) : nullptr;
  if (grown == nullptr) {
    Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n",
            (long)bytes);
    abort_to_top_level_cxx(-100);
  }
  return grown;
}

// 16 (or step) while at most step - 1, else the capacity itself capped at cap.
static int32_t grown_capacity(int32_t capacity, int32_t step, int32_t cap) {
  // With step 16 and cap 128 the capacities run 0, 16, 32, 64, 128, 256, 384: doubling first, then
  // fixed steps.
  if (capacity <= step - 1) return capacity + step;
  return capacity + (capacity < cap ? capacity : cap);
}

// Resets the count and scales the budget with the rendered width: 720 pixels at pix_scale 1 allow
// 1000000 points, and downsample 2 halves that.
int init_total_points() {
  total_points = 0;
  const Q_RenderInfo *ri = render_info;
  const int32_t down = ri->downsample > 0 ? ri->downsample : 1;
  double budget =
      (double)(ri->full_x1 - ri->full_x0 + 1) * ri->pix_scale * 1000000.0 / ((double)down * 720.0);
  // Written as a negation so that NaN becomes 0 too; both limits keep the cast to int32_t in
  // range.
  if (!(budget > 0.0)) budget = 0.0;
  if (budget > 2147483647.0) budget = 2147483647.0;
  max_total_points = (int32_t)budget;
  return max_total_points;
}

// Prepares the displacement so that its amplitude rises from zap_wrinkle_amp on tiny segments to
// zap_curve_amp at max_dist. With 0.4, 1.0 and a distance of 100 the growth is 0.006, so a segment
// of 50 gets 0.7.
void init_max_dist_vars(float max_dist, float phase) {
  // The floor keeps the inverse finite when start and end coincide.
  const float l = (double)max_dist > 0.001 ? max_dist : 0.001f;
  const float inv = 1.0f / l;
  zap_curve_extent = l * zap_curve_amp;
  zap_wrinkle_growth = fmax2(0.0f, zap_curve_amp - zap_wrinkle_amp) * inv;
  zap_phase_length = l * phase * 0.5f;
  zap_branchiness_per_length = inv * zap_branchiness;
}

bolt *make_empty_bolt() {
  bolt *b = (bolt *)malloc_check_fun((int)sizeof(bolt), 0, 0);
  // Zeroed counts, capacities and pointers form a valid empty bolt; the first append grows from
  // null.
  memset(b, 0, sizeof *b);
  return b;
}

// The point is copied after a possible growth, so it must not point into b->points, which may
// move.
void add_point_to_bolt(const vector_3d *point, bolt *b) {
  if (b->point_count + 1 >= b->point_capacity) {
    const int32_t cap = grown_capacity(b->point_capacity, 16, 128);
    b->points = (vector_3d *)lightning_grow(b->points, (int64_t)cap * (int64_t)sizeof(vector_3d));
    b->point_capacity = cap;
  }
  b->points[b->point_count++] = *point;
}

// The parent takes ownership: free_bolt_tree frees the child with it, so a bolt may hang under one
// parent only.
void add_branch_to_bolt(bolt *child, bolt *parent) {
  if (parent->branch_count + 1 >= parent->branch_capacity) {
    const int32_t cap = grown_capacity(parent->branch_capacity, 8, 32);
    parent->branches = (bolt **)lightning_grow(parent->branches, (int64_t)cap * (int64_t)sizeof(bolt *));
    parent->branch_capacity = cap;
  }
  parent->branches[parent->branch_count++] = child;
}

// Displaces the midpoint sideways and recurses into both halves, appending points in order from p0
// to p1. Each final piece emits only its start, so the caller must append p1 itself.
void subdivide_bolt(bolt *b, const vector_3d *p0, const vector_3d *p1, int level, int index) {
  // Bounds the recursion at 2048 pieces, however long the bolt is.
  if (level > 10) {
    add_point_to_bolt(p0, b);
    return;
  }
  const float dx = p1->x - p0->x, dy = p1->y - p0->y;
  const float d2 = dx * dx + dy * dy;
  // Pieces of length 2 or less are not split; the negation also stops on NaN.
  if (!(d2 > 4.0f)) {
    add_point_to_bolt(p0, b);
    return;
  }
  const float d = sqrtf(d2);
  const float phase = zap_phase_length / d;
  // The second limit keeps the offset within zap_curve_extent when a segment is longer than
  // max_dist or zap_curve_amp is below zap_wrinkle_amp.
  const float amp = fmin2(d * zap_wrinkle_growth + zap_wrinkle_amp, zap_curve_extent / d);
  // The draw depends on the piece's place in the recursion and the seed, not on the order of
  // calls, so changing the phase bends the same bolt instead of producing a new one.
  const uint32_t r1 = scramble_bits((uint32_t)(1 << level) + (uint32_t)zap_bolt_seed + (uint32_t)index);
  const float a1 = (float)(zap_uniform(r1) + (double)phase);
  const float s1 = (float)sin((double)a1 * 6.28318530718);
  const float side = (float)((double)amp * (double)s1 * 0.5);
  const uint32_t r2 = scramble_bits(r1);
  const float along = (float)((double)(0.33f * zap_wrinkle_amp) * (zap_uniform(r2) - 0.5) + 0.5);
  vector_3d m;
  m.x = p0->x + dx * along + dy * side;
  // (dy, -dx) is perpendicular to the segment and as long as it, so side is a fraction of the
  // length: at amplitude 0.4 a segment of 10 moves by at most 2.
  m.y = p0->y + dy * along - dx * side;
  m.z = (p0->z + p1->z) * 0.5f;
  if (zap_width_vary > 0.0f) {
    const uint32_t r3 = scramble_bits(r2);
    const float a3 = (float)(zap_uniform(r3) + (double)phase);
    const float s3 = (float)sin((double)a3 * 6.28318530718);
    // The swing grows with the segment relative to the bolt's width: a variation of 0.5 at width
    // 10 has scale 0.01, so a segment of 50 swings by up to 0.5.
    m.z = fclamp(m.z + s3 * zap_width_vary_scale * d, 1.0f - zap_width_vary, 1.0f + zap_width_vary);
  }
  subdivide_bolt(b, p0, &m, level + 1, 2 * index);
  subdivide_bolt(b, &m, p1, level + 1, 2 * index + 1);
}

// Overwrites z in both of the caller's points. The width only sets the variation scale;
// set_bolt_widths_and_length must follow to store it and turn z into radii.
bolt *make_bolt(vector_3d *start, vector_3d *end, float width) {
  start->z = 1.0f;
  end->z = 1.0f;
  bolt *b = make_empty_bolt();
  zap_width_vary_scale = (float)((double)zap_width_vary * 0.2 / (double)fmax2(width, 0.0001f));
  subdivide_bolt(b, start, end, 0, 0);
  add_point_to_bolt(end, b);
  // Counts the points before any length cut, so hidden parts of a branch use up budget as well.
  total_points += b->point_count;
  return b;
}

// Multiplies z in place, so it must run only once per bolt. Points before first_point get radius
// 0, the middle gets the full width, and the last end_pointiness share narrows to 0.
void scale_bolt_radii(bolt *b) {
  const int32_t n = b->point_count, s = b->first_point;
  const float w = b->width, p = b->end_pointiness;
  vector_3d *pt = b->points;
  int32_t t = (int32_t)((double)n * (1.0 - (double)p));
  if (t < s) t = s;
  for (int32_t i = 0; i < s && i < n; i++) pt[i].z = 0.0f;
  if (n > 2) {
    if (s < n) pt[s].z = (float)((double)pt[s].z * 0.33);
    pt[n - 1].z = (float)((double)pt[n - 1].z * 0.33);
  }
  for (int32_t i = s; i < t && i < n; i++) pt[i].z *= w;
  if (t < n) {
    pt[n - 1].z = 0.0f;
    // Walking back from the tip, the factor rises evenly: n = 100, p = 0.25 and w = 8 give t = 75
    // and step 0.32, reaching 7.68 at point 75, just below the full 8. With p = 0, t equals n and
    // this division is not reached.
    const float step = w / ((float)n * p);
    float f = step;
    for (int32_t i = n - 2; i >= t; i--) {
      pt[i].z *= f;
      f += step;
    }
  }
}

void smooth_bolt_points(bolt *b, float amount) {
  const int32_t n = b->point_count;
  if (n <= 2 || !(amount > 0.0f)) return;
  vector_3d *pt = b->points;
  // One pass over the inner points with weights (side, centre, side), each
  // reading its neighbours as they were before the pass.
  auto pass = [&](float side, float centre) {
    // Keeps the old value of the left neighbour, which the loop has already overwritten. The first
    // and last points never move.
    vector_3d prev = pt[0];
    for (int32_t i = 1; i < n - 1; i++) {
      const vector_3d cur = pt[i];
      pt[i].x = prev.x * side + cur.x * centre + pt[i + 1].x * side;
      pt[i].y = prev.y * side + cur.y * centre + pt[i + 1].y * side;
      pt[i].z = prev.z * side + cur.z * centre + pt[i + 1].z * side;
      prev = cur;
    }
  };
  // Very wide bolts would ask for thousands of passes; past the point count
  // a pass changes nothing visible, so the count is capped there.
  const float capped = fmin2(amount, (float)n);
  const int k = (int)capped;
  for (int i = 0; i < k; i++) pass(0.33333334f, 0.33333334f);
  const float f = capped - (float)k;
  // The fraction becomes a weaker pass, so the smoothing changes gradually with the amount: 2.5
  // means two full passes and one with weights 1/6, 2/3, 1/6.
  if (f > 0.0f) pass(f / 3.0f, 1.0f - 2.0f * (f / 3.0f));
}

void set_bolt_widths_and_length(bolt *b, float width, float start_frac, float end_frac,
                                float end_pointiness) {
  b->width = width;
  b->start_frac = start_frac;
  b->end_frac = end_frac;
  b->end_pointiness = end_pointiness;
  // Remembers the length before the cut, which branches need for their position along the bolt. A
  // second call would record the cut length instead.
  b->full_point_count = b->point_count;
  int32_t n = b->point_count;
  if (end_frac < 1.0f) {
    const double cut = (double)end_frac * (double)n + 0.5;
    n = cut > 0.0 ? (cut < (double)n ? (int32_t)cut : n) : 0;
    // A single point makes no segment, so the bolt counts as hidden.
    if (n == 1) n = 0;
    b->point_count = n;
  }
  // The start is a share of the full length, not of the cut one: 100 points with start 0.2 and end
  // 0.5 show points 20 to 49.
  const double first = (double)start_frac * (double)b->full_point_count;
  int32_t fp = first > 0.0 ? (first < 2147483647.0 ? (int32_t)first : INT32_MAX) : 0;
  // Fewer than two points left to show hides the whole bolt, marked by first_point equal to the
  // point count.
  if (!(fp < n - 1)) fp = n;
  b->first_point = fp;
  scale_bolt_radii(b);
  // Smoothing comes after the radii are set, so it evens them out as well; width 8 gives 2.5
  // passes.
  if (width > 3.0f) smooth_bolt_points(b, (width - 3.0f) * 0.5f);
}

// Grows random branches from points i0 to i1 of b. A call with level 0 also gives those branches
// their own branches; level 1 stops after one generation. scale stretches the span's length to the
// path length still available beyond i0.
void make_branches_for_bolt(bolt *b, int level, int seed, float branchiness, int i0, int i1,
                            float scale) {
  if (b->point_count <= 0 || check_pointer_abort()) return;
  const int l = level + 1;
  uint32_t s = (uint32_t)seed * 128u;
  // The random part rounds the count up or down by chance: 2.3 with a draw of 0.5 gives 2
  // branches, with 0.8 it gives 3.
  const double expected = (double)branchiness + zap_uniform(scramble_bits2((uint32_t)(l + zap_seed), s));
  const int count = expected > 0.0 ? (expected < 1.0e6 ? (int)expected : 1000000) : 0;
  if (count == 0) return;
  // The span may reach past the length cut: the cut points stay in the array.
  const int32_t stored = b->full_point_count > b->point_count ? b->full_point_count : b->point_count;
  if (i0 < 0) i0 = 0;
  if (i1 > stored - 1) i1 = stored - 1;
  if (i1 < i0) return;
  const vector_3d p0 = b->points[i0], p1 = b->points[i1];
  const float dist = vector_2d_distance(&p0, &p1);
  if (!(dist > 0.0f)) return;
  const float ux = (p1.x - p0.x) / dist, uy = (p1.y - p0.y) / dist;
  const float max_len = dist * zap_branch_length * scale;
  if (max_total_points < total_points) return;
  for (int attempt = 0; attempt < count; attempt++) {
    // A break inside this block gives up one attempt only. The seed step below still runs, so a
    // skipped branch does not change the draws of later ones.
    do {
      const uint32_t r1 = scramble_bits2((uint32_t)(l + zap_seed), s + 59u);
      const int j = (int)((double)(i1 - i0) * zap_uniform(r1) + (double)i0);
      // The fork lies beyond the visible end, so its branch has not appeared yet.
      if (j >= b->point_count) break;
      const float f = (float)j / (float)(b->full_point_count > 0 ? b->full_point_count : 1);
      // A branch is thinner the nearer its fork is to the tip, and it starts growing when the
      // parent's end passes the fork. At width 10 and point 25 of 100 it gets 7.5, and an end of
      // 0.4 becomes 0.15 / 0.75 = 0.2.
      const float bw = (float)((double)b->width * (1.0 - (double)f));
      if (bw < 0.01f) break;
      const float bs = fclamp((b->start_frac - f) / (1.0f - f), 0.0f, 1.0f);
      const float be = fclamp((b->end_frac - f) / (1.0f - f), 0.0f, 1.0f);
      // A copy, because make_bolt writes z and must not disturb the parent's radius.
      vector_3d p = b->points[j];
      const float rest = dist * scale - vector_2d_distance(&p0, &p);
      const uint32_t r2 = scramble_bits(r1);
      const float len = fmin2((float)((double)rest * zap_uniform(r2)), max_len);
      if (!(len >= 2.0f)) break;
      const uint32_t r3 = scramble_bits(r2);
      // An angle setting of 0.5 with a draw of 0 turns the branch 45 degrees from the span's
      // direction.
      const float a = (float)((double)zap_branch_angle * (zap_uniform(r3) - 0.5) * 3.14159265359);
      const float ca = cosf(a), sa = sinf(a);
      vector_3d e = {p.x + len * (ux * ca + uy * sa), p.y + len * (uy * ca - ux * sa), 1.0f};
      // Gives the branch its own shape, as subdivide_bolt reads this seed.
      zap_bolt_seed = (int32_t)scramble_bits(r3);
      bolt *child = make_bolt(&p, &e, bw);
      set_bolt_widths_and_length(child, bw, bs, be, 1.0f);
      add_branch_to_bolt(child, b);
      if (l <= 1)
        make_branches_for_bolt(child, l, (int)s, len * zap_branchiness_per_length, 0,
                               child->full_point_count - 1, 1.0f);
    } while (false);
    if (attempt + 1 >= count) break;
    s += 1u;
    // Checked after a branch is made, so the total can pass the budget by what the last attempt
    // added.
    if (total_points > max_total_points) break;
  }
}

// Counts only visible points, from first_point to the cut, over the bolt and its branches.
int bolt_tree_total_points(const bolt *b) {
  int n = b->point_count - b->first_point;
  if (n < 0) n = 0;
  for (int32_t i = 0; i < b->branch_count; i++) n += bolt_tree_total_points(b->branches[i]);
  return n;
}

// Frees the branches before the array that lists them. Bolt nodes keep plain pointers to these
// bolts and must not use them afterwards.
void free_bolt_tree(bolt *b) {
  if (b == nullptr) return;
  for (int32_t i = 0; i < b->branch_count; i++) free_bolt_tree(b->branches[i]);
  if (b->branches) free_check_fun(b->branches, 0, 0);
  if (b->points) free_check_fun(b->points, 0, 0);
  free_check_fun(b, 0, 0);
}

float vector_2d_distance(const vector_3d *a, const vector_3d *b) {
  return sqrtf(vector_2d_distance_squared(a, b));
}

float vector_2d_distance_squared(const vector_3d *a, const vector_3d *b) {
  const float dx = b->x - a->x, dy = b->y - a->y;
  return dx * dx + dy * dy;
}

float dot_product_2d(const vector_3d *a, const vector_3d *b) { return a->x * b->x + a->y * b->y; }

float vector_2d_length_squared(const vector_3d *a) { return a->x * a->x + a->y * a->y; }

int zap_seeded_scramble_bits2(int a, int b) {
  // The sum is unsigned, so large seeds wrap around instead of overflowing a signed int.
  return (int)scramble_bits2((uint32_t)a + (uint32_t)zap_seed, (uint32_t)b);
}
