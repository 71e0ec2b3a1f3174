// The film look and the grain as image functions: film_effect maps each
// colour plane through the film tables, adds a glow and grain and scales the
// result; grain adds the grain alone. Grain is a hash of the seed, the field
// number and the pixel's frame position, so it does not depend on tiling or
// on which worker drew which rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "routines/film.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"
#include "runtime/runner.h"

namespace {

// --- Grain workers' inputs -------------------------------------------------
struct {
  int16_t *plane;         // the channel plane
  int16_t *scratch;       // the scratch plane
  const float *table;     // the channel's grain table
  uint32_t base_even;     // seed base of even frame rows
  uint32_t base_odd;      // seed base of odd frame rows
  int32_t y_mix;          // weight of the rows above and below, 0..2048 (fix)
} grain_task;

// The frame row of temp-image row r.
int frame_row(int r) {
  if (field_image_p) return 2 * (temp_raster_info->y0 + r) + (field_image_even_p ? 0 : 1);
  return temp_raster_info->y0 + r;
}

// Random byte of frame position (row, col) under base: four columns share
// one hash, byte col & 3 of it.
inline int noise_byte(uint32_t base, int row, int col) {
  uint32_t idx = base + (uint32_t)row * (uint32_t)frame_width + (uint32_t)(col & ~3);
  return (int)((scramble_bits(idx) >> (8 * (col & 3))) & 255u);
}

inline float grain_amp_of(const float *table, int v) {
  return table[v < 0 ? 0 : std::min(v >> 6, GRAIN_TABLE_SIZE - 1)];
}

// mode 0: add to the plane; 1: fill the scratch; 2: fill the scratch with the
// rows above and below mixed in.
template <int mode>
int forked_grain() {
  int start, count;
  get_processor_chunk(temp_height, &start, &count);
  const int w = temp_width, x0 = temp_raster_info->x0;
  for (int r = start; r < start + count; r++) {
    const int fr = frame_row(r);
    const uint32_t base = (fr & 1) ? grain_task.base_odd : grain_task.base_even;
    int16_t *p = grain_task.plane + (size_t)r * w;
    int16_t *s = grain_task.scratch + (size_t)r * w;
    for (int x = 0; x < w; x++) {
      const int col = x0 + x;
      const int rnd = noise_byte(base, fr, col);
      int v = 16 * rnd - 2048;
      if (mode == 2) {
        const int rb = noise_byte(base, fr - 1, col), rc = noise_byte(base, fr + 1, col);
        v = 16 * rnd + ((((rb + rc) * 8 - 16 * rnd) * grain_task.y_mix) >> 12) - 2048;
      }
      const int g = (int)((float)v * grain_amp_of(grain_task.table, p[x]));
      if (mode == 0)
        p[x] = (int16_t)(p[x] + g);
      else
        s[x] = (int16_t)g;
    }
  }
  return 0;
}

// --- Film look workers' inputs ---------------------------------------------
struct {
  int16_t *plane;
  int16_t *scratch;
  const int16_t *lut;
  float soft, bright, k;  // glow: soft focus, brightness, 4096 / long_image_weight
  fix offset, scale;      // output offset and scale
} film_task;

int forked_process_image_with_lut() {
  int start, count;
  get_processor_chunk(temp_pixel_count, &start, &count);
  int16_t *p = film_task.plane;
  for (int i = start; i < start + count; i++) {
    int v = p[i];
    p[i] = film_task.lut[v < 0 ? 0 : std::min(v, 4096)];
  }
  return 0;
}

// Each row becomes (above + 2 row + below) / 4 of the copy in the scratch.
int forked_field_merge_image() {
  int start, count;
  get_processor_chunk(temp_height, &start, &count);
  const int w = temp_width, h = temp_height;
  for (int r = start; r < start + count; r++) {
    const int16_t *c = film_task.scratch + (size_t)r * w;
    const int16_t *a = r > 0 ? c - w : nullptr;
    const int16_t *b = r + 1 < h ? c + w : nullptr;
    int16_t *o = film_task.plane + (size_t)r * w;
    for (int x = 0; x < w; x++) {
      if (a && b)
        o[x] = (int16_t)((a[x] + 2 * c[x] + b[x]) >> 2);
      else if (b)
        o[x] = (int16_t)((c[x] + b[x]) >> 1);
      else if (a)
        o[x] = (int16_t)((a[x] + c[x]) >> 1);
    }
  }
  return 0;
}

int forked_combine_glow_long_with_image() {
  int start, count;
  get_processor_chunk(temp_pixel_count, &start, &count);
  const float s = film_task.soft, b = film_task.bright, k = film_task.k;
  for (int i = start; i < start + count; i++) {
    const float p = film_task.plane[i], l = (float)long_image_buffer[i];
    const float v = (1.0f - s) * p + (s + b) * k * l - l * p * (b * k / 4096.0f);
    film_task.plane[i] = (int16_t)std::clamp((int)std::clamp(v, -1e9f, 1e9f), -32767, 32767);
  }
  return 0;
}

int forked_scale_and_offset_image() {
  int start, count;
  get_processor_chunk(temp_pixel_count, &start, &count);
  const fix o = film_task.offset, d = film_task.scale - film_task.offset;
  const bool clamp = d > 4096 || o < 0;
  for (int i = start; i < start + count; i++) {
    const int64_t v = o + (((int64_t)d * film_task.plane[i]) >> 12);
    film_task.plane[i] =
        clamp ? (int16_t)std::clamp<int64_t>(v, -32767, 32767) : (int16_t)(int32_t)v;
  }
  return 0;
}

// Component i of argument k's value.
fix arg(node *n, int k, int i) { return n->arg_values[k][i]; }
float amount(node *n, int k, int i) { return (float)arg(n, k, i) / 4096.0f; }

}  // namespace

void get_grain_field_seeds(int hold, int dominance, int *even_out, int *odd_out) {
  const int f = (int)frame_number;
  int first, second;
  if (hold <= 0) {
    first = 2 * f;
    second = 2 * f + 1;
  } else if (hold == 1) {
    first = second = 2 * f;
  } else {
    const int k = f - std::min(hold, 6);
    const int a = 2 * k + 18, b = 2 * k + 19;
    first = 2 * (a / 5) + (a % 5 > 1 ? 1 : 0);
    second = 2 * (b / 5) + (b % 5 > 1 ? 1 : 0);
    if (dominance) std::swap(first, second);
  }
  if (field_rendering && current_field) {
    // One field per render: the whole image takes that field's number.
    first = second = current_field == 2 ? second : first;
  } else if ((frame_height == 576) != ((frame_height & 1) != 0)) {
    std::swap(first, second);
  }
  *even_out = first;
  *odd_out = second;
}

void add_grain_to_plane(int16_t *P, int16_t *S, int c, fix blur, int mono, int32_t seed,
                        int even_field, int odd_field) {
  if (!film_lut_cache || c < 0 || c > 2 || !(film_lut_cache->grain_amplitude[c] > 0.0f)) return;
  const uint32_t base = (uint32_t)seed + (mono > 0 ? 10001u : 10001u * (uint32_t)c);
  const uint32_t n7 = (uint32_t)frame_width * (uint32_t)frame_height + 7u;
  grain_task.plane = P;
  grain_task.scratch = S;
  grain_task.table = film_lut_cache->grain_table[c];
  grain_task.base_even = base + n7 * (uint32_t)even_field;
  grain_task.base_odd = base + n7 * (uint32_t)odd_field;
  const int radius = fix_distance(blur);
  if (radius <= 0) {
    fork_processes(forked_grain<0>);
    return;
  }
  const bool y_blur = field_image_p || (current_field == 0 && even_field != odd_field);
  int y_radius = radius;
  if (y_blur) {
    y_radius = std::max(radius - 2048, 0);
    grain_task.y_mix = radius <= 4096 ? radius >> 1 : 2048;
    fork_processes(forked_grain<2>);
  } else {
    fork_processes(forked_grain<1>);
  }
  const int fields = (even_field != odd_field && !field_image_p) ? 1 : 0;
  blur_image(S, S, radius, y_radius, 0, 2, (fix)((float)radius * 0.8f + 4096.0f), 1, fields,
             temp_width, temp_height);
  add_images(P, S, temp_pixel_count);
}

// film_effect (image, films_fields_blur, cc_gammas, neg_exposure, print_exposure,
//   offset_scale, glow_brightness, glow_soft_focus, glow_width, grain_amp,
//   midtones_mono, grain_blur, grain_misc)
void film_effect_x(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 1);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  int16_t *S = n->images[e];
  maybe_load_film_types();

  FilmLookParams p{};
  p.neg_film = arg(n, 1, 0) >> 12;
  p.print_film = arg(n, 1, 1) >> 12;
  const int defield = arg(n, 1, 2) >> 12;
  const fix blur_input = arg(n, 1, 3);
  p.scale_CC = amount(n, 2, 0);
  p.input_gamma = amount(n, 2, 1);
  // A zero or negative output gamma has no meaning; the smallest sensible one.
  p.output_gamma = std::max(amount(n, 2, 2), 0.01f);
  const int dominance = arg(n, 2, 3) >> 12;
  p.neg_exposure = exp2f(amount(n, 3, 0));
  for (int c = 0; c < 3; c++) {
    p.print_exposure[c] = exp2f(amount(n, 4, c));
    p.grain_amp[c] = amount(n, 9, c);
    p.midtone_pos[c] = amount(n, 10, c);
  }
  const int mono = arg(n, 10, 3);
  const int hold = arg(n, 12, 0) >> 12;
  const int32_t seed = arg(n, 12, 1);
  p.grain_amp_darks = amount(n, 12, 2);
  p.grain_amp_brights = amount(n, 12, 3);
  int even_field, odd_field;
  get_grain_field_seeds(hold, dominance, &even_field, &odd_field);
  update_film_luts(&p);

  for (int c = 0; c < e; c++) {
    int16_t *P = n->images[c];
    film_task.plane = P;
    film_task.scratch = S;
    if (defield == 1 || defield == 2) {
      extract_field_image(P, defield - 1);
    } else if (defield == 3) {
      memcpy(S, P, (size_t)short_image_size);
      fork_processes(forked_field_merge_image);
    }
    const int radius = fix_distance(blur_input);
    if (radius > 0)
      blur_image(P, P, radius, radius, 1, 3, 4096, 1, 0, temp_width, temp_height);
    if (c > 2) continue;
    if (p.scale_CC > 0.0f) {
      film_task.lut = film_lut_cache->lut[c];
      fork_processes(forked_process_image_with_lut);
    }
    const float b = amount(n, 6, c), s = amount(n, 7, 0);
    if (b > 0.0f || s > 0.0f) {
      const int r = float_to_fix_round(amount(n, 8, c) * (float)frame_width * 0.125f);
      blur_to_long_image(P, r, r, 1, 3, 1, 0, temp_width, temp_height);
      film_task.bright = b;
      film_task.soft = s;
      film_task.k = 4096.0f / (float)std::max(long_image_weight, 1);
      fork_processes(forked_combine_glow_long_with_image);
    }
    add_grain_to_plane(P, S, c, arg(n, 11, c), mono, seed, even_field, odd_field);
    film_task.offset = arg(n, 5, 0);
    film_task.scale = arg(n, 5, 1);
    if (film_task.offset != 0 || film_task.scale != 4096) {
      film_task.plane = P;
      fork_processes(forked_scale_and_offset_image);
    }
  }
}

// grain (image, grain_amp, midtones, darks_brights, grain_mono, grain_blur,
//   grain_hold, seed)
void grain_x(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e + 1);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  FilmLookParams p{};
  p.grain_only = 1;
  for (int c = 0; c < 3; c++) {
    p.grain_amp[c] = amount(n, 1, c);
    p.midtone_pos[c] = amount(n, 2, c);
  }
  p.grain_amp_darks = amount(n, 3, 0);
  p.grain_amp_brights = amount(n, 3, 1);
  update_film_luts(&p);
  int even_field, odd_field;
  get_grain_field_seeds(arg(n, 6, 0) >> 12, 0, &even_field, &odd_field);
  // Alpha (a fourth plane) gets no grain.
  for (int c = 0; c < std::min(e, 3); c++)
    add_grain_to_plane(n->images[c], n->images[e], c, arg(n, 5, c), arg(n, 4, 0), arg(n, 7, 0),
                       even_field, odd_field);
}
