// The film look's look-up tables: the response of a negative printed on a
// print stock, evaluated exactly at every 16th of 4097 inputs and linearly
// in between, and the grain amplitude tables by value.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "routines/film.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

// Turns film-look parameters into 16-bit response tables and grain tables per channel, kept in one
// process-wide cache. update_film_luts drives the work: when the parameters match the cached ones
// it hands those back, otherwise it picks the films, calibrates norm, offset and scale through
// film_response, and fills the tables. Response tables are filled by forked_fill_lut in chunks
// that read their inputs from the shared lut_task. The cached parameters are written after the
// tables and include the derived fields, which a later hit relies on.
FilmLutCache *film_lut_cache = nullptr;

namespace {

constexpr float FLARE = 0.015873f;

// Inputs of forked_fill_lut.
struct {
  const FilmType *neg, *print;
  const FilmLookParams *params;
  const float (*neg_y2)[MAX_CURVE_POINTS];
  const float (*print_y2)[MAX_CURVE_POINTS];
  int channel;
  int16_t *lut;
} lut_task;

// Channel 0 alone decides, so a film without points there counts as having no curves.
int has_curves(const FilmType *f) { return f && f->n_points[0] > 0; }

// The log exposure of a film for the linear exposure e, by its x curve type.
float log_exposure(const FilmType *f, float e) {
  // The offsets put an exposure near 0.2 at the film's normal gray: log10(0.2) is about -0.7 and
  // log2(0.2) about -2.32, so both log cases return roughly normal_gray_exposure there. The factor
  // 3.3219 turns log10 into log2.
  switch (f->x_curve_type) {
    case 1: return f->normal_gray_exposure + 2.33f + 3.3219281022145317f * log10f(e);
    case 2: return f->normal_gray_exposure + e;
    default: return f->normal_gray_exposure + 0.7f + log10f(e);
  }
}

// Density of f's channel c at log exposure l.
float density(const FilmType *f, const float (*y2)[MAX_CURVE_POINTS], int c, float l,
              spline_state *state) {
  int n = f->n_points[c];
  // With too few points for a spline, the log exposure itself serves as the density.
  if (n < 2 || !y2) return l;
  float d;
  splint(f->curve_x[c], f->curve_y[c], y2[c], n, l, &d, state);
  return d;
}

int forked_fill_lut() {
  int start, count;
  get_processor_chunk(FILM_LUT_SIZE, &start, &count);
  if (count <= 0) return 0;
  // The spline states are local to the call, so chunks do not share them.
  spline_state ns, ps;
  spline_init_state(&ns);
  spline_init_state(&ps);
  auto exact = [&](int i) {
    return film_response(i, lut_task.neg, lut_task.print, lut_task.channel, &ns, &ps,
                         lut_task.params, lut_task.neg_y2, lut_task.print_y2, nullptr, 0);
  };
  auto store = [&](int i, float v) {
    int q = float_to_fix_round(v);
    // Clamping precedes the narrowing, since 40000 cast straight to int16_t would wrap to -25536.
    lut_task.lut[i] = (int16_t)std::clamp(q, -32767, 32767);
  };
  // The exact samples sit at every 16th entry of the whole table (and at
  // its last), so the table does not depend on how it is split.
  int end = start + count - 1;
  // Steps back to the grid point at or before start: a chunk starting at 1000 takes its first
  // exact sample at 992, but leaves storing entry 992 to the chunk that owns it.
  int a = start & ~15;
  float va = exact(a);
  if (a == start) store(a, va);
  while (a < end) {
    int b = std::min(a + 16, FILM_LUT_SIZE - 1);
    float vb = exact(b);
    for (int i = std::max(a + 1, start); i < b && i <= end; i++) {
      float t = (float)(i - a) / (float)(b - a);
      store(i, va + (vb - va) * t);
    }
    if (b <= end) store(b, vb);
    a = b;
    va = vb;
  }
  return 0;
}

}  // namespace

// Follows input a/4096 through input gamma, negative, print and output scaling, passing over a
// film without curves. The y2 tables must belong to the films given. The trace, if wanted, keeps
// zeros for stages that were not reached.
float film_response(int a, const FilmType *neg, const FilmType *print, int c,
                    spline_state *neg_state, spline_state *print_state, const FilmLookParams *p,
                    const float (*neg_y2)[MAX_CURVE_POINTS], const float (*print_y2)[MAX_CURVE_POINTS],
                    FilmTrace *trace, int raw) {
  float x = (float)a / 4096.0f;
  float e = powf(x, p->input_gamma);
  int has_neg = has_curves(neg);
  int has_print = has_curves(print);
  // A reversal print is exposed directly, so the negative's curves are ignored.
  if (has_print && print->reversal) has_neg = 0;
  float t, o;
  FilmTrace tr{};
  tr.exposure = e;
  if (!has_neg && !has_print) {
    t = std::max(e, p->flare);
    o = p->print_exposure[c] * t;
  } else {
    float e2 = p->neg_exposure * (e + p->flare);
    if (has_neg) {
      float l = log_exposure(neg, e2);
      float d = density(neg, neg_y2, c, l, neg_state);
      t = 1.0f / powf(10.0f, d);
      tr.neg_log_exposure = l;
      // With no usable negative, has_print must be true in this branch, so print is not null.
      tr.neg_density = d;
    } else if (print->reversal) {
      t = std::max(p->flare, e2);
    } else {
      // Without a negative the exposure is inverted by formula: e2 = 0 gives 0.5, and e2 = 1 gives
      // 0, which is raised to the flare so that the logarithm that may follow has a positive
      // input.
      t = std::max(p->flare, 0.5f - 0.5f * powf(e2, 0.45454544f));
    }
    tr.transmittance = t;
    if (!has_print) {
      // The norm calibration passes raw to get the bare transmittance, without this display
      // scaling.
      if (!raw) t = 1.5f * t + 0.75f;
      o = p->print_exposure[c] * t;
    } else {
      float m = p->print_exposure[c] * p->print_norm[c] * print->exposure_compensation[c] * t;
      float l = log_exposure(print, m);
      float d = density(print, print_y2, c, l, print_state);
      o = 1.0f / powf(10.0f, d);
      tr.print_exposure = m;
      tr.print_log_exposure = l;
      tr.print_density = d;
    }
  }
  tr.print_output = o;
  if (trace) *trace = tr;
  float tt = powf(std::max(o, 0.0f), 1.0f / p->output_gamma);
  // scale_CC blends between input and look: 0 returns x, 1 the full film result.
  return x + ((tt + p->out_offset) * p->out_scale - x) * p->scale_CC;
}

// Amplitude runs from d*s at black through s at the midtone m to b*s at value 1. The cubic t + t^2
// - t^3 goes from 0 to 1. With m = 0.5, d = 0.2, s = 2 and i = 16, v is 0.25, t is 0.5, the cubic
// 0.625 and the entry 1.4.
void fill_grain_table(FilmLutCache *cache, const FilmLookParams *p, int c, float s) {
  float d = p->grain_amp_darks, b = p->grain_amp_brights, m = p->midtone_pos[c];
  // Both reciprocals are capped, so a midtone at 0 or 1 does not divide by zero.
  float f = m >= 0.9999f ? 10000.0f : 1.0f / (1.0f - m);
  float g = 1.0f / std::max(m, 0.0001f);
  for (int i = 0; i < GRAIN_TABLE_SIZE; i++) {
    float v = (float)i / 64.0f;
    float t, e;
    if (m > v) {
      t = v * g;
      e = ((t * t - t * t * t + t) * (1.0f - d) + d) * s;
    } else {
      t = (1.0f - v) * f;
      e = ((t * t - t * t * t + t) * (1.0f - b) + b) * s;
    }
    cache->grain_table[c][i] = e;
  }
  cache->grain_amplitude[c] = s;
}

// Compares the inputs of a build. The derived fields (norm, flare, offset, scale) are left out,
// because the caller's copy need not hold them yet.
int lut_params_equal(const FilmLookParams *a, const FilmLookParams *b) {
  if (a->neg_film != b->neg_film || a->print_film != b->print_film) return 0;
  // The grain-only flag is compared too: grain-only tables carry no film map.
  if (a->grain_only != b->grain_only) return 0;
  const float *fa[] = {&a->scale_CC, &a->input_gamma, &a->output_gamma, &a->neg_exposure};
  const float *fb[] = {&b->scale_CC, &b->input_gamma, &b->output_gamma, &b->neg_exposure};
  for (int i = 0; i < 4; i++)
    if (*fa[i] != *fb[i]) return 0;
  for (int c = 0; c < 3; c++)
    if (a->print_exposure[c] != b->print_exposure[c] || a->grain_amp[c] != b->grain_amp[c] ||
        a->midtone_pos[c] != b->midtone_pos[c])
      return 0;
  return a->grain_amp_darks == b->grain_amp_darks && a->grain_amp_brights == b->grain_amp_brights;
}

void free_film_lut_cache() {
  if (film_lut_cache) free_check_fun(film_lut_cache, 0, 0);
  film_lut_cache = nullptr;
}

void update_film_luts(FilmLookParams *p) {
  if (film_lut_cache && lut_params_equal(&film_lut_cache->params, p)) {
    // The builder fields come from the build.
    *p = film_lut_cache->params;
    return;
  }
  const FilmType *neg = nullptr, *print = nullptr;
  if (!p->grain_only) {
    // Indices outside the tables use the built-in records.
    int nn = get_n_neg_film_types(), np = get_n_print_film_types();
    if (p->neg_film < 0 || p->neg_film >= nn) p->neg_film = 0;
    if (p->print_film < 0 || p->print_film >= np) p->print_film = 0;
    neg = nn > 0 ? get_neg_film_types()[p->neg_film] : nullptr;
    print = np > 0 ? get_print_film_types()[p->print_film] : nullptr;
    // Entry 0 has no curves and no grain, so a reversal print gets neither from the chosen
    // negative.
    if (has_curves(print) && print->reversal) neg = nn > 0 ? get_neg_film_types()[0] : nullptr;
  }
  if (!film_lut_cache)
    film_lut_cache = static_cast<FilmLutCache *>(malloc_check_fun((int)sizeof(FilmLutCache), 0, 0));
  if (p->grain_only) {
    for (int c = 0; c < 3; c++) fill_grain_table(film_lut_cache, p, c, p->grain_amp[c]);
    film_lut_cache->params = *p;
    return;
  }
  float neg_y2[3][MAX_CURVE_POINTS] = {}, print_y2[3][MAX_CURVE_POINTS] = {};
  for (int c = 0; c < 3; c++) {
    if (neg && neg->n_points[c] >= 2)
      spline(neg->curve_x[c], neg->curve_y[c], neg->n_points[c], 1e32f, 1e32f, neg_y2[c]);
    if (print && print->n_points[c] >= 2)
      spline(print->curve_x[c], print->curve_y[c], print->n_points[c], 1e32f, 1e32f, print_y2[c]);
  }
  int neg_used = has_curves(neg);
  // Must be set before w is copied, as the calibration calls below use the flare too. Without
  // curves it is 0, so the exposure passes unchanged.
  p->flare = (neg_used || has_curves(print)) ? FLARE : 0.0f;
  FilmLookParams w = *p;
  // The calibration copy has neutral exposures and output, so the user's exposure settings shift
  // the result instead of being normalised away.
  w.scale_CC = w.output_gamma = w.neg_exposure = 1.0f;
  for (int c = 0; c < 3; c++) w.print_exposure[c] = w.print_norm[c] = 1.0f;
  w.out_scale = 1.0f;
  w.out_offset = 0.0f;
  spline_state ns, ps;
  for (int c = 0; c < 3; c++) {
    float norm = 1.0f;
    if (neg_used) {
      spline_init_state(&ns);
      // Scales the negative so that input 2048 reaches the print as 0.5: a transmittance of 0.2
      // there gives a norm of 2.5. No print is passed, so ps is not used.
      norm = 0.5f / film_response(2048, neg, nullptr, c, &ns, &ps, &w, neg_y2, print_y2, nullptr, 1);
    }
    p->print_norm[c] = w.print_norm[c] = norm;
  }
  // The offset and scale are applied after the output gamma, so the range has to be measured with
  // it.
  w.output_gamma = p->output_gamma;
  if (neg_used || has_curves(print)) {
    float lo = 1000.0f, hi = -1000.0f;
    // One range covers all three channels, which keeps their balance. Just the two end inputs are
    // measured, so a curve that peaks between them can exceed 0..1.
    for (int c = 0; c < 3; c++)
      for (int a : {0, 4096}) {
        spline_init_state(&ns);
        spline_init_state(&ps);
        float v = film_response(a, neg, print, c, &ns, &ps, &w, neg_y2, print_y2, nullptr, 0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    // Maps lo to 0 and hi to 1: for 0.1 and 0.9 the offset is -0.1 and the scale 1.25. A flat
    // response keeps scale 1.
    p->out_offset = -lo;
    p->out_scale = hi > lo ? 1.0f / (hi - lo) : 1.0f;
  } else {
    p->out_offset = 0.0f;
    p->out_scale = 1.0f;
  }
  for (int c = 0; c < 3; c++) {
    // The task points at this function's local spline tables and is overwritten for the next
    // channel, so the chunks must be finished when fork_processes returns.
    lut_task = {neg, print, p, neg_y2, print_y2, c, film_lut_cache->lut[c]};
    fork_processes(forked_fill_lut);
    float gn = neg ? neg->grain[c] : 0.0f, gp = print ? print->grain[c] : 0.0f;
    float sum = gn + gp;
    // The stronger grain counts fully and the weaker by half: 0.2 and 0.1 give 0.25, times 4 is
    // 1.0, times the user's amount.
    double amp = ((double)(sum + std::max(gn, gp)) * 0.5) * (double)p->grain_amp[c] * 4.0;
    fill_grain_table(film_lut_cache, p, c, (float)amp);
  }
  film_lut_cache->params = *p;
}
