// Kernels that turn positions into patterns: fractal noise (warp_noise,
// warp_noise2, warp_noise3), spots and voronoi cells through the noise
// bodies of the effect routines and the node's noise cache; hexagonal tiles
// and kaleidoscope folds computed here; per-pixel static hashed from the
// pixel's place in the render's images and the frame; a hashed seed
// (random); and a seeded sawtooth-plus-noise signal.
//
// Every value is a hash of seed and position, never of the line split or
// the worker, so a picture is the same however its lines are shared out.
// Coordinates are read per pixel (a constant broadcast); frequency, octaves,
// seeds and the like once per call. A 1-element frequency serves both axes.
#include <algorithm>
#include <cmath>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "kernels/kernels2_internal.h"
#include "runtime/random.h"

namespace {

using a1 = std::array<fix, 1>;
using a2 = std::array<fix, 2>;
using a3 = std::array<fix, 3>;

// The frequency pair of argument 1: (fx, fy), fy = fx for one element.
struct frequency_pair {
  fix fx, fy;
};
frequency_pair read_frequency(const node *n) {
  const fix fx = arg_param(n, 1, 0);
  return {fx, arg_elnum(n, 1) >= 2 ? arg_param(n, 1, 1) : fx};
}

// Single-precision factors that take a coordinate to twice the frequency.
struct noise_scale {
  float kx, ky;
};
noise_scale read_noise_scale(const node *n) {
  const frequency_pair f = read_frequency(n);
  return {static_cast<float>(2 * f.fx) * (1.0f / 4096.0f),
          static_cast<float>(2 * f.fy) * (1.0f / 4096.0f)};
}

// c * k in single precision, rounded half away from zero.
inline fix scale_round(fix c, float k) {
  const float p = static_cast<float>(c) * k;
  return float_to_int_sat(static_cast<double>(p) + (std::signbit(p) ? -0.5 : 0.5));
}

// The octave count, 1.0 to 8.0.
inline fix read_octaves(const node *n) { return fix_clamp(arg_param(n, 2), 4096, 32768); }

// The offsets that tell the three static generators apart.
constexpr uint32_t STATIC2_OFFSET = 33333;
constexpr uint32_t STATIC3_OFFSET = 77777;

// The hash input of the line's first pixel: its place in the frame (its row
// times the frame width plus its column, so that a region of the frame shows
// the same static as the whole frame), plus the frame's offset and the
// generator's own offset. The line's pixels follow on in the same row.
inline uint32_t static_base(const node *n, uint32_t offset) {
  uint32_t pos = static_cast<uint32_t>(n->image_pos);
  if (temp_raster_info != nullptr && temp_width > 0 && n->image_pos >= 0) {
    const int32_t row = n->image_pos / temp_width, col = n->image_pos % temp_width;
    pos = static_cast<uint32_t>(temp_raster_info->y0 + row) * static_cast<uint32_t>(frame_width) +
          static_cast<uint32_t>(temp_raster_info->x0 + col);
  }
  return pos + static_cast<uint32_t>(static_frame_offset) + offset;
}

// The three kaleidoscope folds of the plane.

// Equilateral triangles (3547 is sqrt(3)/2, 4729 is 2/sqrt(3), 5461 is 4/3).
a2 kaleido_fold(fix x, fix y) {
  const fix u = ((x + 3547) * 4729) >> 12;
  fix a = (((y + 2048) * 5461) >> 12) & 16383;
  if (a > 8192) a = 16384 - a;
  const fix w = u - (a >> 1);
  fix b = w % 24576;
  if (w < 0) b += 24576;
  fix p, q;
  if (a + b <= 8192) {
    p = b;
    q = a;
  } else if (a + b <= 16384) {
    p = 8192 - a;
    q = 8192 - b;
  } else {
    p = b - 8192;
    q = a - 8192;
  }
  if (p > 8192) {
    q = q + p - 8192;
    p = 16384 - p;
  }
  return {(((p + (q >> 1)) * 3547) >> 12) - 3547, ((kernel_abs(q) * 3072) >> 12) - 2048};
}

// Diamonds: triangle waves along both diagonals.
a2 kaleido_diamonds_fold(fix x, fix y) {
  fix s = (x + y) & 16383;
  if (s > 8192) s = 16384 - s;
  fix t = (y - x) & 16383;
  if (t > 8192) t = 16384 - t;
  return {(s - t) >> 1, ((s + t) >> 1) - 4096};
}

// Octants: triangle waves of period 8192 along both axes, sorted.
a2 kaleido_oct_fold(fix x, fix y) {
  const fix u = kernel_abs(((x + 4096) & 8191) - 4096);
  const fix v = kernel_abs(((y + 4096) & 8191) - 4096);
  return {2 * (u > v ? u : v) - 4096, 2 * (u < v ? u : v) - 4096};
}

// A kaleidoscope kernel: coordinates (argument 0) times the scale
// (argument 1), then the fold. A constant scale of exactly 1.0 leaves the
// coordinates unmultiplied.
template <a2 (*Fold)(fix, fix)>
void kaleido(node *n) {
  const int np = n_pixels;
  const vec_operand<1> scale = arg_vec<1>(n, 1);
  if (scale.constant) {
    const fix s = scale.lines[0][0];
    if (s == FIX_ONE) {
      vec_pixels<2>(
          out_lines<2>(n), np, [](const a2 &c) { return Fold(c[0], c[1]); }, arg_vec<2>(n, 0));
    } else {
      vec_pixels<2>(
          out_lines<2>(n), np,
          [s](const a2 &c) { return Fold((s * c[0]) >> 12, (s * c[1]) >> 12); }, arg_vec<2>(n, 0));
    }
  } else {
    vec_pixels<2>(
        out_lines<2>(n), np,
        [](const a2 &c, const a1 &s) { return Fold((s[0] * c[0]) >> 12, (s[0] * c[1]) >> 12); },
        arg_vec<2>(n, 0), scale);
  }
}

// The single-precision factors of the hex-tile ramp for the angle r.
struct hex_gradient {
  float gx, gy;  // factors of the tile's two lattice distances
  fix offset;    // brings the ramp's smallest corner value to 0
};
hex_gradient get_hex_tile_grad_xy_from_revs(revs r) {
  const float c = static_cast<float>(fix_cos_revs(r));
  const float s = static_cast<float>(fix_sin_revs(r));
  const float cx = c * 0.00021143197955098003f;  // sqrt(3)/2 / 4096
  const float sy = s * (1.0f / 4096.0f);
  const float t = s * (1.0f / 8192.0f) + cx;
  const float w = c * 0.0002819092769641429f;
  const float lo = std::min(std::min(t, 0.0f), w);
  const float hi = std::max(std::max(t, 0.0f), w);
  const float k = 1.0f / (hi - lo);
  return {cx * k, k * sy, float_to_fix_round(-lo * k)};
}

// The hex-tile value at the lattice position (u, v): tiles of 8192 units
// along each axial coordinate, each holding the same linear ramp.
fix fix_hex_tiles(int32_t u, int32_t v, const hex_gradient &g) {
  const int32_t a = u & 8191;
  const int32_t b = ((u >> 1) + v) & 8191;
  const int32_t hi = a > b ? a : b;
  const int32_t lo = a > b ? b : a;
  const int32_t half = hi >> 1;
  const int32_t m = lo < half ? hi - lo : lo;
  int32_t p, q;
  if (hi + m <= 8192) {
    p = hi;
    q = m - half;
  } else {
    p = 8192 - m;
    q = (8192 - hi) - ((8192 - m) >> 1);
  }
  return g.offset +
         float_to_int_sat(static_cast<float>(p) * g.gx + static_cast<float>(kernel_abs(q)) * g.gy);
}

// The fix of a single-precision noise result, truncated.
inline fix sawtooth_fix(float v) { return float_to_int_sat(v * 4096.0f); }

}  // namespace

// Arguments coords, frequency, octaves, rand_seed.
void warp_noise_2x11(node *n) {
  const noise_scale k = read_noise_scale(n);
  const fix octaves = read_octaves(n);
  const int32_t seed = arg_param(n, 3);
  noise_cache *cache = node_noise_cache(n);
  fix *out = n->line[0];
  const kernel_reader x = arg_reader(n, 0, 0), y = arg_reader(n, 0, 1);
  const int np = n_pixels;
  for (int i = 0; i < np; ++i)
    fix_solid_noise_v1(scale_round(x[i], k.kx), scale_round(y[i], k.ky), octaves, seed, &out[i],
                       cache);
}

// Arguments coords, frequency, octaves, rand_seed, scale: two results.
void warp_noise2_2x111(node *n) {
  const noise_scale k = read_noise_scale(n);
  const fix octaves = read_octaves(n);
  const int32_t seed = arg_param(n, 3);
  const fix scale = arg_param(n, 4);
  noise_cache *cache = node_noise_cache(n);
  fix *out0 = n->line[0], *out1 = n->line[1];
  const kernel_reader x = arg_reader(n, 0, 0), y = arg_reader(n, 0, 1);
  const int np = n_pixels;
  for (int i = 0; i < np; ++i) {
    fix r[2];
    fix_solid_noise_v2(scale_round(x[i], k.kx), scale_round(y[i], k.ky), octaves, seed, scale, r,
                       cache);
    out0[i] = r[0];
    out1[i] = r[1];
  }
}

// Arguments coords, frequency, octaves, rand_seed: three results.
void warp_noise3_2x11(node *n) {
  const noise_scale k = read_noise_scale(n);
  const fix octaves = read_octaves(n);
  const int32_t seed = arg_param(n, 3);
  noise_cache *cache = node_noise_cache(n);
  fix *out0 = n->line[0], *out1 = n->line[1], *out2 = n->line[2];
  const kernel_reader x = arg_reader(n, 0, 0), y = arg_reader(n, 0, 1);
  const int np = n_pixels;
  for (int i = 0; i < np; ++i) {
    fix r[3];
    fix_solid_noise_v3(scale_round(x[i], k.kx), scale_round(y[i], k.ky), octaves, seed, r, cache);
    out0[i] = r[0];
    out1[i] = r[1];
    out2[i] = r[2];
  }
}

// Arguments coords, frequency, radius, rand_seed: spots of radius |r| / 4,
// at most 0.375, at half the frequency.
void spots_2x11(node *n) {
  const frequency_pair f = read_frequency(n);
  const fix hx = f.fx >> 1, hy = f.fy >> 1;
  fix q = arg_param(n, 2) >> 2;
  if (q < 0) q = -q;
  q = fix_min(q, 1536);
  const int32_t seed = arg_param(n, 3);
  noise_cache *cache = node_noise_cache(n);
  fix *out = n->line[0];
  const kernel_reader x = arg_reader(n, 0, 0), y = arg_reader(n, 0, 1);
  const int np = n_pixels;
  for (int i = 0; i < np; ++i)
    out[i] = fix_spots((hx * x[i]) >> 12, (hy * y[i]) >> 12, q, seed, cache);
}

// Arguments coords, frequency, rotate_centers, rand_seed: cells at half the
// frequency.
void voronoi_2x11(node *n) {
  const frequency_pair f = read_frequency(n);
  const fix hx = f.fx >> 1, hy = f.fy >> 1;
  const revs rotate = arg_param(n, 2);
  const int32_t seed = arg_param(n, 3);
  noise_cache *cache = node_noise_cache(n);
  fix *out = n->line[0];
  const kernel_reader x = arg_reader(n, 0, 0), y = arg_reader(n, 0, 1);
  const int np = n_pixels;
  for (int i = 0; i < np; ++i)
    out[i] = fix_voronoi((hx * x[i]) >> 12, (hy * y[i]) >> 12, rotate, seed, cache);
}

// Arguments coords, frequency, revs: hexagonal tiles, each holding a ramp
// in the direction revs.
void hex_tiles_2x1(node *n) {
  const frequency_pair f = read_frequency(n);
  const float kx = static_cast<float>(f.fx) * 0.00028190918965265155f;  // 2/sqrt(3) / 4096
  const float ky = static_cast<float>(f.fy) * (1.0f / 4096.0f);
  const hex_gradient g = get_hex_tile_grad_xy_from_revs(arg_param(n, 2));
  vec_pixels<1>(
      out_lines<1>(n), n_pixels,
      [kx, ky, g](const a2 &c) {
        const int32_t v = float_to_int_sat(static_cast<float>(c[1]) * ky);
        const int32_t u = float_to_int_sat(static_cast<float>(c[0]) * kx);
        return a1{fix_hex_tiles(u, v, g)};
      },
      arg_vec<2>(n, 0));
}

void kaleido_21(node *n) { kaleido<kaleido_fold>(n); }
void kaleido_diamonds_21(node *n) { kaleido<kaleido_diamonds_fold>(n); }
void kaleido_oct_21(node *n) { kaleido<kaleido_oct_fold>(n); }

// Static in 0 .. 4095 per pixel. Every static kernel advances its node's
// image position by the line, as the image-line readers do.
void static1(node *n) {
  const int np = n_pixels;
  const uint32_t base = static_base(n, 0);
  fix *out = n->line[0];
  for (int i = 0; i < np; ++i)
    out[i] = static_cast<fix>(scramble_bits(base + static_cast<uint32_t>(i)) & 4095);
  n->image_pos += np;
}

// Two statics in -2048 .. 2047.
void static2(node *n) {
  const int np = n_pixels;
  const uint32_t base = static_base(n, STATIC2_OFFSET);
  fix *out0 = n->line[0], *out1 = n->line[1];
  for (int i = 0; i < np; ++i) {
    const uint32_t h = scramble_bits(base + static_cast<uint32_t>(i));
    out0[i] = static_cast<fix>(h & 4095) - 2048;
    out1[i] = static_cast<fix>((h >> 16) & 4095) - 2048;
  }
  n->image_pos += np;
}

// Three statics in 0 .. 4095.
void static3(node *n) {
  const int np = n_pixels;
  const uint32_t base = static_base(n, STATIC3_OFFSET);
  fix *out0 = n->line[0], *out1 = n->line[1], *out2 = n->line[2];
  for (int i = 0; i < np; ++i) {
    const uint32_t h = scramble_bits(base + static_cast<uint32_t>(i));
    out0[i] = static_cast<fix>(h & 4095);
    out1[i] = static_cast<fix>((h >> 16) & 4095);
    out2[i] = static_cast<fix>((scramble_bits(h) >> 8) & 4095);
  }
  n->image_pos += np;
}

// Argument seed: its hash in 0 .. 4095, the fix value taken as an integer.
void random_1(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels,
      [](const a1 &s) {
        return a1{static_cast<fix>(scramble_bits(static_cast<uint32_t>(s[0])) & 4095)};
      },
      arg_vec<1>(n, 0));
}

// Arguments seed, time, octaves, weight_noise, weight_saw, threshold,
// frequency, noise_freq, all per pixel: the sawtooth-plus-noise value and
// its change over the last time unit.
void sawtooth_plus_noise_2(node *n) {
  const int np = n_pixels;
  kernel_reader a[8];
  for (int k = 0; k < 8; ++k) a[k] = arg_reader(n, k, 0);
  fix *out0 = n->line[0], *out1 = n->line[1];
  auto unit = [](fix v) { return static_cast<float>(v) * (1.0f / 4096.0f); };
  for (int i = 0; i < np; ++i) {
    float first = 0.0f, second = 0.0f;
    random_sawtooth_noise(a[0][i], unit(a[1][i]), -1.0f, 1.0f, -1.0f, 1.0f, unit(a[2][i]),
                          unit(a[3][i]), unit(a[4][i]), unit(a[5][i]), unit(a[6][i]), unit(a[7][i]),
                          &first, &second);
    out0[i] = sawtooth_fix(first);
    out1[i] = sawtooth_fix(second);
  }
}
