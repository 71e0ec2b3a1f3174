// The two-dimensional noise bodies behind warp_noise, warp_noise2,
// warp_noise3, spots and voronoi: per-pixel values from hashed jitters on
// the lattice, with the node's cache reusing the hashes of neighbouring
// pixels and returning a repeated query at once.
#include "routines/noise.h"

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"

namespace {

// The lattice hash of (x, y) under key k.
inline uint32_t lattice_hash(int32_t x, int32_t y, int32_t k) {
  // Casting to unsigned before the shift keeps it well defined for negative y, so lattice points
  // on both sides of the origin are hashed the same way.
  return scramble_bits2(static_cast<uint32_t>(k) ^ (static_cast<uint32_t>(y) << 4),
                        static_cast<uint32_t>(x));
}
inline int32_t jitter1(uint32_t h) { return static_cast<int32_t>(h & 0x1fff) - 4096; }
inline int32_t jitter2(uint32_t h) { return static_cast<int32_t>((h >> 16) & 0x1fff) - 4096; }
inline int32_t jitter3(uint32_t h) {
  // A table word picked by the hash's low byte is added first. Bits 8 to 20 overlap the fields of
  // the other two jitters, and without the addition the third would partly repeat them.
  return static_cast<int32_t>(((h + rand_table[h & 0xff]) >> 8) & 0x1fff) - 4096;
}

// Entry of (ix, iy) within block b.
inline int32_t *cache_entry(noise_cache *c, int b, int32_t ix, int32_t iy) {
  // The low two bits of each coordinate choose the slot, so the 3 x 3 points around a pixel fall
  // into nine different entries and never evict one another. Negative coordinates wrap properly:
  // -1 & 3 is 3. The entry records only ix and iy, so a block must be used with one seed.
  return c->entries[16 * b + ((ix & 3) | ((iy & 3) << 2))];
}
// An entry holds (ix, iy) when both match; the empty mark itself never
// matches, so the real lattice point (-32000, -32000) is always hashed.
inline bool entry_holds(const int32_t *e, int32_t ix, int32_t iy) {
  return e[0] == ix && e[1] == iy && !(ix == NOISE_CACHE_EMPTY && iy == NOISE_CACHE_EMPTY);
}

// Does not return, which lets the callers use the cache pointer right after their null test.
[[noreturn]] void missing_cache(const char *message) {
  Q_error(8, "%s", message);
  abort_to_top_level_cxx(1);
}

// The solid noise of ne elements (1 to 3); amplitude scale 4096 except for v2.
template <int ne>
void solid_noise(fix x, fix y, fix octaves, int32_t seed, fix scale, bool scaled, fix *out,
                 noise_cache *c) {
  // Only the position is compared here, so calls that share a cache must keep octaves, seed and
  // scale unchanged.
  if (c->has_last && x == c->last_x && y == c->last_y) {
    for (int e = 0; e < ne; e++) out[e] = c->last_results[e];
    return;
  }
  // The cache has eight entry blocks: at most 8 octaves.
  if (octaves > 32768) octaves = 32768;
  // Rounds the octave count up: 10240 (2.5) gives n = 2, hence three passes. Zero or less makes n
  // negative, the loop is skipped and each element comes out as 2048.
  const int32_t n = ((octaves + 4095) >> 12) - 1;
  const int32_t cutoff = dist_weight_cutoff;
  int32_t R[ne] = {};
  for (int32_t i = 0; i <= n; i++) {
    // Each octave has its own key and its own cache block i, so equal lattice coordinates in two
    // octaves neither share a jitter nor overwrite each other.
    const int32_t k = seed ^ i;
    const int32_t X = x << i, Y = y << i;
    // Rounds to the nearest lattice point, leaving dx and dy in -2048 to 2047: X = 5000 gives cx =
    // 4096 and dx = 904. Points outside the 3 x 3 block are then at least 1.5 cells away, where
    // the falloff is already zero, so nine points suffice.
    const int32_t cx = (X + 2048) & ~4095, cy = (Y + 2048) & ~4095;
    const int32_t ix = cx >> 12, iy = cy >> 12;
    const int32_t dx = X - cx, dy = Y - cy;
    const int32_t dx2 = (dx * dx) >> 12, dy2 = (dy * dy) >> 12;
    int32_t S = 0;
    int32_t V[ne] = {};
    for (int b = -1; b <= 1; b++) {
      // The square of dy - b expanded, so the neighbours reuse dy2 without another multiplication.
      const int32_t sy = dy2 - 2 * b * dy + 4096 * b * b;
      for (int a = -1; a <= 1; a++) {
        const int32_t s = dx2 - 2 * a * dx + 4096 * a * a + sy;
        if (s >= cutoff) continue;
        const int32_t wt = dist_weight_table[s >> 1];
        int32_t *entry = cache_entry(c, i, ix + a, iy + b);
        if (!entry_holds(entry, ix + a, iy + b)) {
          const uint32_t h = lattice_hash(ix + a, iy + b, k);
          entry[0] = ix + a;
          entry[1] = iy + b;
          entry[2] = jitter1(h);
          if (ne >= 2) entry[3] = jitter2(h);
          if (ne >= 3) entry[4] = jitter3(h);
        }
        // The sum later turns V into a weighted mean. It cannot be zero once the table is filled:
        // the nearest point has s of at most 2048, so its index is at most 1024 and its weight
        // above 2048.
        S += wt;
        for (int e = 0; e < ne; e++) V[e] += (wt * entry[2 + e]) >> 12;
      }
    }
    const fix full = scaled ? scale : 4096;
    int32_t A;
    // Amplitudes halve per octave and the last one is scaled by the fraction left over. For 2.5
    // octaves unscaled they are 4096, 2048 and 2048 >> 2 = 512. The first octave stays at full
    // strength even when octaves is below 1.
    if (i == 0) A = full;
    else if (i < n) A = full >> i;
    else A = scaled ? (((octaves - 4096 * n) * scale) >> 12) >> i : (octaves - 4096 * n) >> i;
    const int32_t q = (A << 12) / S;
    for (int e = 0; e < ne; e++) R[e] += (V[e] * q) >> 12;
  }
  for (int e = 0; e < ne; e++) {
    // Halves the signed sum and centres it on 0.5, so a sum of 4096 becomes 4096 and one of -4096
    // becomes 0.
    out[e] = (R[e] >> 1) + 2048;
    c->last_results[e] = out[e];
  }
  c->last_x = x;
  c->last_y = y;
  c->has_last = 1;
}

// One spot layer at distances (ddx, ddy) from its jittered centre: W of
// the scaled squared distance, or -1 when the spot's box misses.
inline int32_t spot_layer(int32_t ddx, int32_t ddy, fix radius, int32_t r2) {
  if (ddx < 0) ddx = -ddx;
  if (ddy < 0) ddy = -ddy;
  // -1 tells fix_spots that the layer is absent, as opposed to a weight of 0 inside the box. The
  // test also bounds both distances by 2048, so the squares below fit in 32 bits.
  if (!(ddx < radius && ddy < radius)) return -1;
  const int32_t q = ddx * ddx + ddy * ddy;
  // Scales the squared distance so that the rim falls near the end of the table, at 4352. With
  // radius 1024, r2 is 256; a distance of 512 gives (262144 + 16384) / 256 = 1088 and a weight of
  // 2162. Box corners can pass the last index and yield 0.
  const int32_t v = (q + (q >> 4)) / r2;
  return v <= 4607 ? dist_weight_table[v] : 0;
}

}  // namespace

int32_t fix_scramble_bits_v1(int32_t x, int32_t y, int32_t seed, int32_t out[1]) {
  const uint32_t h = lattice_hash(x, y, seed);
  out[0] = jitter1(h);
  return out[0];
}
int32_t fix_scramble_bits_v2(int32_t x, int32_t y, int32_t seed, int32_t out[2]) {
  const uint32_t h = lattice_hash(x, y, seed);
  out[0] = jitter1(h);
  out[1] = jitter2(h);
  return out[1];
}
int32_t fix_scramble_bits_v3(int32_t x, int32_t y, int32_t seed, int32_t out[3]) {
  const uint32_t h = lattice_hash(x, y, seed);
  out[0] = jitter1(h);
  out[1] = jitter2(h);
  out[2] = jitter3(h);
  return out[2];
}

void get_cached_spots_sample(int32_t *entry, int32_t ix, int32_t iy, int32_t seed,
                             int32_t out[2]) {
  if (!entry_holds(entry, ix, iy)) {
    const uint32_t h = lattice_hash(ix, iy, seed);
    entry[0] = ix;
    entry[1] = iy;
    // Halved jitters reach half a cell either way. The radius is applied later by fix_spots, so a
    // stored entry serves any radius.
    entry[2] = jitter1(h) >> 1;
    entry[3] = jitter2(h) >> 1;
  }
  out[0] = entry[2];
  out[1] = entry[3];
}

void fix_solid_noise_v1(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache) {
  if (cache == nullptr) missing_cache("fix_solid_noise: noise_cache is NULL.");
  solid_noise<1>(x, y, octaves, seed, 4096, false, out, cache);
}
void fix_solid_noise_v2(fix x, fix y, fix octaves, int32_t seed, fix scale, fix *out,
                        noise_cache *cache) {
  if (cache == nullptr) missing_cache("fix_solid_noise: noise_cache is NULL.");
  solid_noise<2>(x, y, octaves, seed, scale, true, out, cache);
}
void fix_solid_noise_v3(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache) {
  if (cache == nullptr) missing_cache("fix_solid_noise: noise_cache is NULL.");
  solid_noise<3>(x, y, octaves, seed, 4096, false, out, cache);
}

fix fix_spots(fix x, fix y, fix radius, int32_t seed, noise_cache *cache) {
  if (cache == nullptr) missing_cache("fix_spots: noise_cache is NULL.");
  if (radius <= 0) return 0;
  if (cache->has_last && x == cache->last_x && y == cache->last_y && radius == cache->last_arg)
    return cache->last_results[0];
  // A spot fills at most its cell (the kernels give at most 0.375).
  const fix r = radius > 2048 ? 2048 : radius;
  const int32_t r2 = (r * r) >> 12;
  // Radii below 64 square to less than one fix unit; returning here avoids a division by zero in
  // spot_layer.
  if (r2 == 0) return 0;
  // The room left for moving the centre without the spot crossing its cell edge. For r = 1024, J
  // is 2048 and the centre moves by at most 1024, which plus the radius is exactly half a cell.
  // One lattice point per layer is therefore enough.
  const int32_t J = 4096 - 2 * r;
  int32_t j[2];

  const int32_t cx = (x + 2048) & ~4095, cy = (y + 2048) & ~4095;
  get_cached_spots_sample(cache_entry(cache, 0, cx >> 12, cy >> 12), cx >> 12, cy >> 12, seed, j);
  int32_t first = spot_layer(((j[0] * J) >> 12) + cx - x, ((j[1] * J) >> 12) + cy - y, r, r2);
  if (first < 0) first = 0;

  // The second layer is the same grid shifted by half a cell, with its own key and cache block so
  // that its spots are independent of the first layer's.
  const int32_t cx2 = (x + 4096) & ~4095, cy2 = (y + 4096) & ~4095;
  get_cached_spots_sample(cache_entry(cache, 1, cx2 >> 12, cy2 >> 12), cx2 >> 12, cy2 >> 12,
                          seed + 1, j);
  const int32_t second = spot_layer(((j[0] * J) >> 12) + cx2 - (x + 2048),
                                    ((j[1] * J) >> 12) + cy2 - (y + 2048), r, r2);
  fix result = first;
  // Overlapping spots combine without exceeding 1.0: two weights of 2048 give 2048 + 1024 = 3072.
  if (second >= 0) result = first <= 0 ? second : first + (((4096 - first) * second) >> 12);

  cache->last_x = x;
  cache->last_y = y;
  // Stores the radius as passed, not the clamped r, because the repeat test compares the argument.
  cache->last_arg = radius;
  cache->last_results[0] = result;
  cache->has_last = 1;
  return result;
}

namespace {

// The rotated and scaled centre offset of lattice point (ix, iy).
void get_voronoi_center_offset(noise_cache *c, int32_t ix, int32_t iy, revs angle, int32_t seed,
                               int32_t out[2]) {
  int32_t *entry = cache_entry(c, 0, ix, iy);
  if (!entry_holds(entry, ix, iy)) {
    int32_t j[2];
    fix_scramble_bits_v2(ix, iy, seed, j);
    int32_t a = j[0], b = j[1];
    if (angle != 0) {
      const fix cs = fix_cos_revs(angle), sn = fix_sin_revs(angle);
      a = ((j[0] * cs) >> 12) + ((-sn * j[1]) >> 12);
      b = ((sn * j[0]) >> 12) + ((cs * j[1]) >> 12);
    }
    // The finished offset is stored, rotation and scaling included, so a hit needs no sine or
    // cosine.
    entry[0] = ix;
    entry[1] = iy;
    // Shrinks the jitter to about 0.4 of a cell: -4096 becomes -1638.
    entry[2] = (a * 1638) >> 12;
    entry[3] = (b * 1638) >> 12;
  }
  out[0] = entry[2];
  out[1] = entry[3];
}

}  // namespace

fix fix_voronoi(fix x, fix y, revs rotate_angle, int32_t seed, noise_cache *cache) {
  if (cache == nullptr) missing_cache("fix_voronoi: noise_cache is NULL.");
  if (cache->has_last && x == cache->last_x && y == cache->last_y &&
      rotate_angle == cache->last_arg)
    return cache->last_results[0];
  const int32_t cx = (x + 2048) & ~4095, cy = (y + 2048) & ~4095;
  // The pixel's own cell and its edge neighbours come first, so F2 tends to be small early and
  // more of the later points are skipped.
  static constexpr int order[9][2] = {{0, 0},  {0, -1}, {-1, 0}, {1, 0},  {0, 1},
                                      {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  int32_t F1 = INT32_MAX, F2 = INT32_MAX;
  for (int p = 0; p < 9; p++) {
    const int a = order[p][0], b = order[p][1];
    int32_t j[2];
    // Beyond the first two points, a point that is too far along one axis
    // alone cannot change F1 or F2.
    const int32_t bx = x - cx - 4096 * a, by = y - cy - 4096 * b;
    get_voronoi_center_offset(cache, (cx >> 12) + a, (cy >> 12) + b, rotate_angle, seed, j);
    const int32_t dx = bx + j[0], dy = by + j[1];
    const int32_t ex = (dx * dx) >> 12, ey = (dy * dy) >> 12;
    if (p >= 2 && (ex >= F2 || ey >= F2)) continue;
    const int32_t d = ex + ey;
    // Keeps the two smallest squared distances in order; the old nearest becomes the second
    // nearest.
    if (d < F1) {
      F2 = F1;
      F1 = d;
    } else if (d < F2) {
      F2 = d;
    }
  }
  const fix s1 = fix_sqrt(F1), s2 = fix_sqrt(F2);
  // Gives 1.0 where the two nearest centres are equally far and 0 on a centre. Roots of 1024 and
  // 3072 give 4096 - (2048 << 12) / 4096 = 2048. The test prevents a division by zero when both
  // distances vanish.
  const fix result = s2 > 0 ? 4096 - ((s2 - s1) << 12) / (s2 + s1) : 0;
  cache->last_x = x;
  cache->last_y = y;
  cache->last_arg = rotate_angle;
  cache->last_results[0] = result;
  cache->has_last = 1;
  return result;
}
