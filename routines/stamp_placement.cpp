// Random stamps (stains, dust) over an image. Every worker computes the whole
// chain of stamps and composites only into its own band of rows, so bands
// join up exactly and the picture does not depend on the worker count.
#include "routines/stamp_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "nodefuns/kernel_decls.h"
#include "routines/image_transform.h"
#include "routines/noise.h"
#include "routines/stamps.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

// u(h): the low 30 bits of a hash as a fraction in [0, 1).
inline double unit_fraction(uint32_t h) { return (double)(h & 0x3fffffffu) * (1.0 / 1073741824.0); }

struct StampDrawParams {
  StampCollection *collection;
  int16_t **planes;
  int32_t elnum;
  uint32_t seed;
  uint32_t count;
  float pixel_scale_x, pixel_scale_y;
  fix color1[3], color2[3];
  float vary_color, vary_brightness, vary_opacity;
  float opacity, scale, vary_scale;
  float noise_amp, noise_freq;
};
StampDrawParams stamp_params;

// One visible hair: the hash that draws it and the start of its period.
struct HairEntry {
  uint32_t seed;
  float start;
};
const HairEntry *fork_hairs = nullptr;

struct Band {
  int begin, end;
};

uint32_t draw_random_stamp(uint32_t seed, int mode, const StampDrawParams &p, unsigned char *used, Band band) {
  const StampCollection *c = p.collection;
  const uint32_t n = (uint32_t)c->n_stamps;
  const float T = floorf(frame_number) * p.noise_freq;
  // 1. The stamp: none repeats in a worker's run until all have been drawn.
  uint32_t h1 = scramble_bits(seed);
  uint32_t i0 = h1 % n, index = i0;
  if (used[i0] && !used[n]) {
    index = (i0 + 1) % n;
    while (index != i0 && used[index]) index = (index + 1) % n;
    if (index == i0) used[n] = 1;
  }
  used[index] = 1;
  // 2. Orientation: the twin is the stamp turned by a quarter turn.
  uint32_t h2 = scramble_bits2(h1, index);
  const StampImage *s = &c->stamps[index];
  if (unit_fraction(h2) > 0.5 && s->twin) s = s->twin;
  // 3. Size: squaring makes small stamps commoner than large ones.
  uint32_t h3 = scramble_bits(scramble_bits(h2));
  float r = (float)unit_fraction(h3);
  double v = ((double)(r * r) - 0.5) * (double)p.vary_scale;
  float size = v > -1.0 ? (float)((v + 1.0) * (double)p.scale) : 0.0f;
  // 4. Aspect.
  uint32_t h4 = scramble_bits(h3);
  float aspect = (float)(0.9 + 0.2 * unit_fraction(h4));
  // 5. Scale.
  float sx, sy;
  if (mode == 1) {
    float w = p.vary_scale < 1.0f ? p.vary_scale : 1.0f;
    sx = p.pixel_scale_x * (w * s->x_scale + (1.0f - w) * s->size_norm) * size * aspect;
    sy = p.pixel_scale_y * (w * s->y_scale + (1.0f - w) * s->size_norm) * size / aspect;
  } else {
    sx = p.pixel_scale_x * size;
    sy = p.pixel_scale_y * size;
  }
  // 6. Wobble.
  uint32_t h5 = scramble_bits(h4);
  float q1 = fnoise1((int32_t)h5, T, 3);
  uint32_t h6 = scramble_bits(h5);
  float q2 = fnoise1((int32_t)h6, T, 3);
  uint32_t h7 = scramble_bits(h6);
  float q3 = fnoise1((int32_t)h7, T, 3);
  sx = (1.0f + p.noise_amp * q3) * sx;
  uint32_t h8 = scramble_bits(h7);
  float q4 = fnoise1((int32_t)h8, T, 3);
  sy = (1.0f + p.noise_amp * q4) * sy;
  // 7. Position over the full render box, from W left of it to its right edge.
  const float W = sx * (float)s->width, H = sy * (float)s->height;
  const int sample_step = 1;
  uint32_t h9 = scramble_bits(h8);
  float span_x = (float)((double)(render_info->full_x1 - render_info->full_x0) * render_info->x_pixel_scale + W);
  float x = ((float)unit_fraction(h9) * span_x - W + p.noise_amp * q1 * W) / (float)sample_step;
  uint32_t h10 = scramble_bits(h9);
  float span_y = (float)((double)(render_info->full_y1 - render_info->full_y0) * render_info->y_pixel_scale + H);
  float y = ((float)unit_fraction(h10) * span_y - H + p.noise_amp * q2 * H) / (float)sample_step;
  // 8. Mirroring.
  uint32_t h11 = scramble_bits(h10);
  int flip_x = unit_fraction(h11) > 0.5;
  uint32_t h12 = scramble_bits(h11);
  int flip_y = unit_fraction(h12) > 0.5;
  // 9. Opacity.
  uint32_t h13 = scramble_bits(h12);
  float alpha = seed_to_range(h13, p.opacity, p.vary_opacity, 1);
  // 10. Colour: a mix of the two colours, varied, times a brightness.
  uint32_t h14 = scramble_bits(h13);
  float m = (float)unit_fraction(h14);
  uint32_t h15 = scramble_bits(h14);
  float brightness = seed_to_range(h15, 1.0f, p.vary_brightness, 0);
  float colour[4];
  uint32_t h = h15;
  for (int ch = 0; ch < 3; ch++) {
    float base = ((float)p.color1[ch] * m + (float)p.color2[ch] * (1.0f - m)) * (1.0f / 4096.0f);
    h = scramble_bits(h);
    colour[ch] = seed_to_range(h, base, p.vary_color, 0) * brightness;
  }
  colour[3] = 1.0f;
  // 11. The level nearest the drawn size.
  auto level = [](float scale, int n_levels) {
    if (!(scale > 0.0f)) return 0;
    double l = -((double)logf(scale) * (double)(1.0f / logf(2.0f))) + 0.5;
    if (!(l > 0.0)) return 0;
    return l >= (double)(n_levels - 1) ? n_levels - 1 : (int)l;
  };
  const int lx = level(sx, s->n_x_levels), ly = level(sy, s->n_y_levels);
  const StampLevel &lv = s->levels[lx][ly];
  // 12. Composite into this band; the temp image may be one tile of the frame.
  transform_and_comp_image_at(lv.plane, p.planes, p.elnum, lv.width, lv.height, lv.width, temp_width, band.begin,
                              band.end, temp_width, sx * (float)s->width / (float)lv.width,
                              sy * (float)s->height / (float)lv.height, x, y, flip_x, flip_y, colour, alpha,
                              temp_raster_info->x0 - render_info->full_x0,
                              temp_raster_info->y0 - render_info->full_y0);
  return h;
}

int forked_random_stamp_images() {
  int start = 0, rows = 0;
  get_processor_chunk(temp_height, &start, &rows);
  unsigned char used[STAMP_MAX_STAMPS + 1];
  memset(used, 0, sizeof used);
  const StampDrawParams &p = stamp_params;
  if (p.count == 0 || rows <= 0) return 0;
  uint32_t s = p.seed;
  for (uint32_t i = 0; i < p.count; i++) s = draw_random_stamp(s, 1, p, used, Band{start, start + rows});
  return 0;
}

int forked_stamp_hairs() {
  int start = 0, rows = 0;
  get_processor_chunk(temp_height, &start, &rows);
  unsigned char used[STAMP_MAX_STAMPS + 1];
  memset(used, 0, sizeof used);
  const StampDrawParams &p = stamp_params;
  if (p.count == 0 || rows <= 0) return 0;
  for (uint32_t i = 0; i < p.count; i++) draw_random_stamp(fork_hairs[i].seed, 0, p, used, Band{start, start + rows});
  return 0;
}

inline fix arg_value(const node *n, int k, int e = 0) {
  const node *a = n->args[k];
  return a->value[a->elnum > e ? e : 0];
}
inline float as_float(fix v) { return (float)v * (1.0f / 4096.0f); }

void stamp_node(node *n, const char *collection) {
  check_node_image_count(n, n->elnum);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  fix c1[3], c2[3];
  for (int c = 0; c < 3; c++) {
    c1[c] = arg_value(n, 2, c);
    c2[c] = arg_value(n, 3, c);
  }
  random_stamp_images(n->images, n->elnum, collection, arg_value(n, 1), c1, c2, as_float(arg_value(n, 4)),
                      as_float(arg_value(n, 5)), as_float(arg_value(n, 6)), as_float(arg_value(n, 7)),
                      as_float(arg_value(n, 8)), as_float(arg_value(n, 9)), as_float(arg_value(n, 10)),
                      as_float(arg_value(n, 11)));
}

// Frees the hair array on every way out, an abort included.
struct HairArray {
  HairEntry *entries = nullptr;
  ~HairArray() {
    if (entries) free_check_fun(entries, 0, 0);
    fork_hairs = nullptr;
  }
};

}  // namespace

float seed_to_range(uint32_t hash, float centre, float spread, int clamp_low) {
  float lo = spread * -0.5f + centre;
  float hi = centre + spread * 0.5f;
  if (clamp_low && lo < 0.0f) lo = 0.0f;
  double v = (double)lo + (double)(hi - lo) * unit_fraction(hash);
  return v > 0.0 ? (float)v : 0.0f;
}

uint32_t random_stamp_count(int32_t seed, float frame, float density, float vary_density, uint32_t *first_seed) {
  uint32_t f = frame > 0.0f ? (frame < 4294967040.0f ? (uint32_t)frame : 4294967040u) : 0u;
  uint32_t F = scramble_bits2((uint32_t)seed, f);
  float d = seed_to_range(F, density, vary_density, 0);
  // A density beyond the cap (NaN included) is held there: a frame of
  // millions of stamps would never finish.
  if (!(d < (float)STAMP_MAX_PER_FRAME)) d = (float)STAMP_MAX_PER_FRAME;
  uint32_t whole = (uint32_t)d;
  uint32_t S = scramble_bits(F);
  if (first_seed) *first_seed = S;
  uint32_t count = unit_fraction(S) < (double)(d - (float)whole) ? whole + 1 : whole;
  return count > STAMP_MAX_PER_FRAME ? STAMP_MAX_PER_FRAME : count;
}

void random_stamp_images(int16_t **planes, int elnum, const char *name, int32_t seed, const fix *color1,
                         const fix *color2, float vary_color, float vary_brightness, float opacity,
                         float vary_opacity, float density, float vary_density, float scale, float vary_scale) {
  if (!(density + vary_density * 0.5f > 0.0f)) return;
  if (!(opacity + vary_opacity * 0.5f > 0.0f)) return;
  if (!(scale + vary_scale * 0.5f > 0.0f)) return;
  StampCollection *c = load_stamp_collection(name);
  if (c->n_stamps == 0) return;
  uint32_t first = 0;
  uint32_t count = random_stamp_count(seed, frame_number, density, vary_density, &first);
  StampDrawParams &p = stamp_params;
  p = StampDrawParams{};
  p.collection = c;
  p.planes = planes;
  p.elnum = elnum;
  p.seed = first;
  p.count = count;
  p.pixel_scale_x = (float)frame_width * (1.0f / 1920.0f);
  p.pixel_scale_y = p.pixel_scale_x / y_scale;
  for (int i = 0; i < 3; i++) {
    p.color1[i] = color1[i];
    p.color2[i] = color2[i];
  }
  p.vary_color = vary_color;
  p.vary_brightness = vary_brightness;
  p.opacity = opacity;
  p.vary_opacity = vary_opacity;
  p.scale = scale;
  p.vary_scale = vary_scale;
  fork_processes(forked_random_stamp_images);
}

int stamp_hair_count(int max_hairs) {
  if (max_hairs <= 0) return 0;
  return max_hairs > (int)STAMP_MAX_PER_FRAME ? (int)STAMP_MAX_PER_FRAME : max_hairs;
}

void stamp_hairs(int16_t **planes, int elnum, const char *name, int32_t seed, const fix *color, float opacity,
                 int max_hairs, float frequency, float threshold, float scale, float vary_scale, float noise_amp,
                 float noise_freq) {
  // A negative count sizes no array: it draws nothing, like 0.
  const int candidates = stamp_hair_count(max_hairs);
  if (candidates == 0 || opacity == 0.0f || opacity != opacity) return;
  if (!(scale + vary_scale * 0.5f > 0.0f)) return;
  StampCollection *c = load_stamp_collection(name);
  if (c->n_stamps == 0) return;
  StampDrawParams &p = stamp_params;
  p = StampDrawParams{};
  p.pixel_scale_x = (float)frame_width * (1.0f / 1920.0f);
  p.pixel_scale_y = p.pixel_scale_x / y_scale;
  HairArray hairs;
  hairs.entries = static_cast<HairEntry *>(malloc_check_fun((int)(sizeof(HairEntry) * (size_t)candidates), 0, 0));
  const float t = floorf(frame_number) * frequency;
  uint32_t count = 0;
  uint32_t s = (uint32_t)seed;
  for (int i = 0; i < candidates; i++) {
    s = scramble_bits(s);
    // A hair shows for one random period of its wave; when it comes back
    // its seed, and so its look, is new.
    if (random_square_wave((int32_t)s, t, 0.0f, 1.0f) > threshold)
      hairs.entries[count++] = HairEntry{random_square_wave_seed((int32_t)s, t),
                                         random_square_wave_start_time((int32_t)s, t)};
  }
  // The oldest first, each later one over it; equal starts keep the
  // candidates' order, and an unordered start counts as the lowest.
  auto key = [](float v) { return v == v ? v : -INFINITY; };
  std::stable_sort(hairs.entries, hairs.entries + count,
                   [&](const HairEntry &a, const HairEntry &b) { return key(a.start) < key(b.start); });
  p.collection = c;
  p.planes = planes;
  p.elnum = elnum;
  p.count = count;
  for (int i = 0; i < 3; i++) p.color1[i] = p.color2[i] = color[i];
  p.opacity = opacity;
  p.scale = scale;
  p.vary_scale = vary_scale;
  p.noise_amp = noise_amp;
  p.noise_freq = noise_freq;
  fork_hairs = hairs.entries;
  fork_processes(forked_stamp_hairs);
}

// stains(image, seed, color1, color2, vary_color, vary_brightness, opacity,
// vary_opacity, density, vary_density, scale, vary_scale).
void stains_x(node *n) { stamp_node(n, "film-stains"); }
// dust: the same arguments over the dust specks.
void dust_x(node *n) { stamp_node(n, "dust"); }
// hairs(image, seed, color, opacity, max_hairs, frequency, threshold, scale,
// vary_scale, noise_amp, noise_freq).
void hairs_x(node *n) {
  check_node_image_count(n, n->elnum);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  fix colour[3];
  for (int c = 0; c < 3; c++) colour[c] = arg_value(n, 2, c);
  stamp_hairs(n->images, n->elnum, "hairs", arg_value(n, 1), colour, as_float(arg_value(n, 3)),
              (int)(arg_value(n, 4) >> 12), as_float(arg_value(n, 5)), as_float(arg_value(n, 6)),
              as_float(arg_value(n, 7)), as_float(arg_value(n, 8)), as_float(arg_value(n, 9)),
              as_float(arg_value(n, 10)));
}
