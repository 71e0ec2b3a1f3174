// The displacement warps "warp" and "warp_rel" (bilinear reads of the mipmap
// top level, or the filtered warp that picks a level per pixel from the
// gradient of the positions), "warp_filter" with its level coordinates from an
// argument, and the level planes of "grad_for_mipmap".
#include <cstdint>
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "filters/mipmap.h"
#include "filters/warps.h"
#include "language/genotype.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/clones.h"
#include "runtime/runner.h"

namespace {

inline bool constant_arg(const node *n, int k) { return (n->args[k]->flags & NODE_CONSTANT_P) != 0; }
inline const fix *coord_line(const node *n, int k, int e) { return n->arg_lines[k][e]; }
inline const expression_var_lines *vars(const node *n) {
  return static_cast<const expression_var_lines *>(n->expr_vars);
}

// warp and warp_rel per line: E elements; Rel adds the pixel's position.
template <int E, bool Rel>
void warp_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  if (count > 0) {
    const fix *X = coord_line(n, 1, 0);
    const fix *Y = coord_line(n, 1, 1);
    int16_t *out[4];
    for (int e = 0; e < E; e++) out[e] = n->images[e] + p;
    if (Rel) {
      const fix *px = vars(n)->x_line;
      const fix py = vars(n)->y_value;
      const bool c = constant_arg(n, 1);
      fix u[MIPMAP_LINE_CHUNK], v[MIPMAP_LINE_CHUNK];
      for (int32_t k = 0; k < count; k += MIPMAP_LINE_CHUNK) {
        const int m = count - k < MIPMAP_LINE_CHUNK ? count - k : MIPMAP_LINE_CHUNK;
        for (int i = 0; i < m; i++) {
          u[i] = (c ? X[0] : X[k + i]) + px[k + i];
          v[i] = (c ? Y[0] : Y[k + i]) + py;
        }
        int16_t *o[4];
        for (int e = 0; e < E; e++) o[e] = out[e] + k;
        mipmap_read_uv_toplevel_line(E, u, v, m, o);
      }
    } else if (constant_arg(n, 1)) {
      int16_t s[4];
      mipmap_read_uv_toplevel(E, X[0], Y[0], s);
      for (int e = 0; e < E; e++)
        for (int32_t i = 0; i < count; i++) n->images[e][p + i] = s[e];
    } else {
      mipmap_read_uv_toplevel_line(E, X, Y, count, out);
    }
  }
  n->image_pos = p + count;
}

// warp_filter per line: the uv and levels sampler.
template <int E>
void warp_levels_line(node *n) {
  const int32_t count = n_pixels;
  const int32_t p = n->image_pos;
  const bool cc = constant_arg(n, 1), cl = constant_arg(n, 2);
  const fix *X = coord_line(n, 1, 0), *Y = coord_line(n, 1, 1);
  const fix *HX = coord_line(n, 2, 0), *HY = coord_line(n, 2, 1);
  const bool rel = warp_relative_p != 0;
  const fix *px = rel ? vars(n)->x_line : nullptr;
  const fix py = rel ? vars(n)->y_value : 0;
  int16_t s[4];
  for (int32_t i = 0; i < count; i++) {
    fix u = cc ? X[0] : X[i], v = cc ? Y[0] : Y[i];
    if (rel) {
      u += px[i];
      v += py;
    }
    mipmap_read_uv_levels(E, u, v, cl ? HX[0] : HX[i], cl ? HY[0] : HY[i], s);
    for (int e = 0; e < E; e++) n->images[e][p + i] = s[e];
  }
  n->image_pos = p + (count > 0 ? count : 0);
}

// --- Filtered warp -------------------------------------------------------------

// Arguments of the forked steps, written on the main thread before each fork.
int32_t *fw_u = nullptr;      // u plane, then source x in 1/2048 pixel from the centre
int32_t *fw_v = nullptr;      // v plane likewise
int16_t *fw_frac = nullptr;   // fraction plane being written
const int32_t *fw_pos = nullptr;  // position plane of the level derivation
int16_t *fw_out = nullptr;    // its output plane
int fw_width = 0, fw_height = 0, fw_ax = 0, fw_ay = 0, fw_min = 0;
int16_t **fw_planes = nullptr;  // the node's planes

// Stores the coords line's u and v at index in the two int32 planes.
void set_uv_planes_line(node *c, int32_t index) {
  const int32_t count = n_pixels;
  const bool k = (c->flags & NODE_CONSTANT_P) != 0;
  const fix *U = k ? &c->value[0] : c->line[0];
  const fix *V = k ? &c->value[1] : c->line[1];
  const expression_var_lines *b = vars(c);
  const bool rel = warp_relative_p != 0 && b != nullptr && b->x_line != nullptr;
  int32_t *__restrict u = fw_u + index;
  int32_t *__restrict v = fw_v + index;
  // Each case its own loop, which so vectorises.
  const fix *__restrict px = rel ? b->x_line : nullptr;
  const fix py = rel ? b->y_value : 0;
  if (k) {
    const fix u0 = U[0], v0 = V[0] + py;
    if (rel) {
      for (int32_t i = 0; i < count; i++) u[i] = u0 + px[i];
    } else {
      for (int32_t i = 0; i < count; i++) u[i] = u0;
    }
    for (int32_t i = 0; i < count; i++) v[i] = v0;
  } else if (rel) {
    for (int32_t i = 0; i < count; i++) {
      u[i] = U[i] + px[i];
      v[i] = V[i] + py;
    }
  } else {
    for (int32_t i = 0; i < count; i++) {
      u[i] = U[i];
      v[i] = V[i];
    }
  }
}

// The 14-bit frame fractions of n positions by the edge flags of their axis,
// and the positions scaled by k (truncated, as vzf_float_to_int_trunc): each
// float step one correctly rounded operation, so that the loops vectorise to
// the same values (built once: only the integer loops have copies per
// instruction set).
VZ_CLONES void wrapped_fraction_line(const fix *__restrict t0, int n, int32_t scale14, int32_t mirror, fix zero,
                                     int16_t *__restrict frac) {
  const int32_t keep = mirror ? 0x4000 : 0;
  for (int i = 0; i < n; i++) {
    const int32_t t = static_cast<int32_t>((static_cast<int64_t>(t0[i] - zero) * scale14) >> 12);
    frac[i] = static_cast<int16_t>((t & keep) ? ~t & 0x3FFF : t & 0x3FFF);
  }
}

void fraction_line(const fix *__restrict t0, int n, int32_t scale14, int32_t wrap, int32_t mirror, fix zero,
                   int16_t *__restrict frac) {
  if (wrap) return wrapped_fraction_line(t0, n, scale14, mirror, zero, frac);
  const float z = static_cast<float>(zero) / 4096.0f, sc = static_cast<float>(scale14);
  for (int i = 0; i < n; i++) frac[i] = vzf_float_to_short_sat((static_cast<float>(t0[i]) / 4096.0f - z) * sc);
}

void scale_line(int32_t *__restrict p, int n, float k) {
  for (int i = 0; i < n; i++) p[i] = vzf_float_to_int_trunc(static_cast<float>(p[i]) * k);
}

// The v positions with the pixel aspect taken out (square pixels: the
// positions themselves).
VZ_CLONES void aspect_line(const int32_t *__restrict v, int n, fix *__restrict vf) {
  const int64_t a = inv_aspect_y_scale_fix;
  if (a == 4096) {
    memcpy(vf, v, sizeof(fix) * static_cast<size_t>(n));
    return;
  }
  for (int i = 0; i < n; i++) vf[i] = static_cast<fix>((static_cast<int64_t>(v[i]) * a) >> 12);
}

// Both fraction planes (fw_frac the u one, fw_frac2 the v one), then the
// positions scaled for the level derivation, a chunk of pixels at a time.
int16_t *fw_frac2 = nullptr;

// The pieces the workers of the filtered warp's passes take, by chunks of
// pixels or by rows; every piece is independent of the others.
mp_claims fw_claims;

// Starts a pass over fw_claims and runs the worker.
void fork_claimed(mp_worker_fun worker) {
  mp_claims_reset(&fw_claims);
  fork_processes(worker);
}

int forked_set_uv_fraction_images() {
  const int n = fw_width * fw_height;
  const int grain = mp_claim_grain(n, 16384);
  const float ku = static_cast<float>(frame_width) * 0.25f;
  const float kv = static_cast<float>(frame_width) * inv_y_scale * 0.25f;
  const mipmap_state_rec &m = mipmap_state;
  constexpr int kChunk = 1024;
  fix vf[kChunk];
  int start = 0, count = 0;
  while (claim_processor_chunk(&fw_claims, n, grain, &start, &count))
    for (int k = start; k < start + count; k += kChunk) {
      const int c = start + count - k < kChunk ? start + count - k : kChunk;
      fraction_line(fw_u + k, c, m.uv_u_scale14, mipmap_wrap_x, mipmap_mirror_x, m.uv_u0, fw_frac + k);
      scale_line(fw_u + k, c, ku);
      aspect_line(fw_v + k, c, vf);
      fraction_line(vf, c, m.uv_v_scale14, mipmap_wrap_y, mipmap_mirror_y, m.uv_v0, fw_frac2 + k);
      scale_line(fw_v + k, c, kv);
    }
  return 0;
}

inline int32_t iabs(int32_t a) { return a < 0 ? -a : a; }

// vzf_saturate16(fix_log2_approx(len) >> 1): one conversion to float and an
// exact product, the same bits in every copy of the loops.
inline int16_t half_log2_level(int32_t len) {
  const float f = static_cast<float>(len) * 2097152.0f;
  uint32_t p;
  memcpy(&p, &f, sizeof p);
  return vzf_saturate16((static_cast<int32_t>((p & 0x1FFFFFFFu) >> 11) - 0x20000) >> 1);
}

// One row of the level plane of a position plane: P the row, U and D the
// rows above and below (P itself at the frame's edges, where s doubles the
// one-sided differences).
VZ_CLONES void grad_row(const int32_t *__restrict P, const int32_t *__restrict U, const int32_t *__restrict D,
                        int s, int W, int32_t ax, int32_t ay, int min_mode, int16_t *__restrict out) {
  const int32_t hay = ay / 2, hax = ax / 2;
  auto vertical = [&](int x) {
    const int32_t dv1 = iabs(((P[x] - U[x]) << s) - hay);
    const int32_t dv2 = iabs(((D[x] - P[x]) << s) - hay);
    return min_mode ? 2 * (dv1 < dv2 ? dv1 : dv2) : dv1 + dv2;
  };
  auto level = [](int32_t dh, int32_t dv) { return half_log2_level(dh > dv ? dh + (dv >> 1) : dv + (dh >> 1)); };
  if (W < 2) {
    out[0] = level(iabs(ax), vertical(0));
    return;
  }
  out[0] = level(iabs(ax + 2 * (P[1] - P[0])), vertical(0));
  if (min_mode) {
    for (int x = 1; x < W - 1; x++) {
      const int32_t dv1 = iabs(((P[x] - U[x]) << s) - hay), dv2 = iabs(((D[x] - P[x]) << s) - hay);
      const int32_t dh1 = iabs(P[x] - P[x - 1] + hax), dh2 = iabs(P[x + 1] - P[x] + hax);
      out[x] = level(2 * (dh1 < dh2 ? dh1 : dh2), 2 * (dv1 < dv2 ? dv1 : dv2));
    }
  } else {
    for (int x = 1; x < W - 1; x++) {
      const int32_t dv1 = iabs(((P[x] - U[x]) << s) - hay), dv2 = iabs(((D[x] - P[x]) << s) - hay);
      const int32_t dh1 = iabs(P[x] - P[x - 1] + hax), dh2 = iabs(P[x + 1] - P[x] + hax);
      out[x] = level(dh1 + dh2, dv1 + dv2);
    }
  }
  out[W - 1] = level(iabs(ax + 2 * (P[W - 1] - P[W - 2])), vertical(W - 1));
}

// Row r of the level plane of the W x H position plane pos.
inline void grad_plane_row(const int32_t *pos, int W, int H, int r, int32_t ax, int32_t ay, int min_mode,
                           int16_t *out) {
  const int32_t *P = pos + static_cast<ptrdiff_t>(r) * W;
  grad_row(P, r > 0 ? P - W : P, r < H - 1 ? P + W : P, (r == 0 || r == H - 1) ? 1 : 0, W, ax, ay, min_mode,
           out + static_cast<ptrdiff_t>(r) * W);
}

int forked_set_grad_for_mipmap() {
  int start = 0, count = 0;
  const int grain = mp_claim_grain(fw_height, 4);
  while (claim_processor_chunk(&fw_claims, fw_height, grain, &start, &count))
    for (int r = start; r < start + count; r++)
      grad_plane_row(fw_pos, fw_width, fw_height, r, fw_ax, fw_ay, fw_min, fw_out);
  return 0;
}

void grad_pass(const int32_t *pos, int16_t *out, int w, int h, int ax, int ay, int min_mode) {
  fw_pos = pos;
  fw_out = out;
  fw_width = w;
  fw_height = h;
  fw_ax = ax;
  fw_ay = ay;
  fw_min = min_mode;
  fork_claimed(forked_set_grad_for_mipmap);
}

// Source pixel positions (fix) of n frame fractions: ((size * f) >> 2) - o.
// The product fits 32 bits for a frame size below 2^16, and the truncation
// to 32 bits commutes with the subtraction.
VZ_CLONES void fraction_to_pos_line(const int16_t *__restrict f, int n, int32_t size, int64_t o,
                                    int32_t *__restrict pos) {
  if (size > -65536 && size < 65536) {
    const int32_t o32 = static_cast<int32_t>(o);
    for (int i = 0; i < n; i++) pos[i] = ((size * f[i]) >> 2) - o32;
  } else {
    for (int i = 0; i < n; i++) pos[i] = static_cast<int32_t>(((int64_t{size} * f[i]) >> 2) - o);
  }
}

// Whether a pixel's level values call for the reads across the levels.
inline bool reads_levels(int32_t hx, int32_t hy) { return (hx > 1) | (hy > 1); }

VZ_CLONES int count_level_reads(const int16_t *__restrict HX, const int16_t *__restrict HY, int n) {
  int levels = 0;
  for (int i = 0; i < n; i++) levels += reads_levels(HX[i], HY[i]);
  return levels;
}

// The level coordinates of the reads: 2 h, or 0 where neither plane calls
// for the levels (a read across the levels at 0, 0 is the top level's read).
VZ_CLONES void level_coords_line(const int16_t *__restrict HX, const int16_t *__restrict HY, int n,
                                 int32_t *__restrict LX, int32_t *__restrict LY) {
  for (int i = 0; i < n; i++) {
    const bool levels = reads_levels(HX[i], HY[i]);
    LX[i] = levels ? 2 * HX[i] : 0;
    LY[i] = levels ? 2 * HY[i] : 0;
  }
}

// Pixels start .. start + count - 1 of the planes.
template <int E>
void set_images_from_uv_levels(int start, int count) {
  int32_t X[MIPMAP_LINE_CHUNK], Y[MIPMAP_LINE_CHUNK];
  int32_t LX[MIPMAP_LINE_CHUNK], LY[MIPMAP_LINE_CHUNK];
  const int64_t x0 = int64_t{temp_x0_fix} + 2048, y0 = int64_t{temp_y0_fix} + 2048;
  for (int k = start; k < start + count; k += MIPMAP_LINE_CHUNK) {
    const int m = start + count - k < MIPMAP_LINE_CHUNK ? start + count - k : MIPMAP_LINE_CHUNK;
    const int16_t *FX = fw_planes[0] + k, *FY = fw_planes[1] + k;
    const int16_t *HX = fw_planes[2] + k, *HY = fw_planes[3] + k;
    // The outputs overwrite the planes once the chunk's values are taken.
    int16_t *o[4] = {};
    for (int e = 0; e < E; e++) o[e] = fw_planes[e] + k;
    fraction_to_pos_line(FX, m, frame_width, x0, X);
    fraction_to_pos_line(FY, m, frame_height, y0, Y);
    const int levels = count_level_reads(HX, HY, m);
    if (levels == 0) {
      mipmap_read_xy_toplevel_line(E, X, Y, m, o);
    } else if (4 * levels >= m) {
      // Mostly reads across the levels: the others too, at level 0, 0.
      level_coords_line(HX, HY, m, LX, LY);
      mipmap_read_xy_levels_line(E, X, Y, LX, LY, m, o);
    } else {
      // The positions whose level calls for the reads across the levels,
      // packed to the front of their own arrays.
      int32_t SX[MIPMAP_LINE_CHUNK], SY[MIPMAP_LINE_CHUNK];
      int16_t at[MIPMAP_LINE_CHUNK];
      int j = 0;
      for (int i = 0; i < m; i++)
        if (reads_levels(HX[i], HY[i])) {
          SX[j] = X[i];
          SY[j] = Y[i];
          LX[j] = 2 * HX[i];
          LY[j] = 2 * HY[i];
          at[j++] = static_cast<int16_t>(i);
        }
      mipmap_read_xy_toplevel_line(E, X, Y, m, o);
      int16_t r[E][MIPMAP_LINE_CHUNK];
      int16_t *ro[4] = {};
      for (int e = 0; e < E; e++) ro[e] = r[e];
      mipmap_read_xy_levels_line(E, SX, SY, LX, LY, levels, ro);
      for (int e = 0; e < E; e++)
        for (int q = 0; q < levels; q++) o[e][at[q]] = r[e][q];
    }
  }
}

template <int E>
int forked_set_images_from_uv_levels() {
  // Pieces of whole line chunks.
  const int n = fw_width * fw_height;
  const int chunks = (n + MIPMAP_LINE_CHUNK - 1) / MIPMAP_LINE_CHUNK;
  const int grain = mp_claim_grain(chunks, 16);
  int first = 0, pieces = 0;
  while (claim_processor_chunk(&fw_claims, chunks, grain, &first, &pieces)) {
    const int start = first * MIPMAP_LINE_CHUNK;
    set_images_from_uv_levels<E>(start, (first + pieces) * MIPMAP_LINE_CHUNK < n ? pieces * MIPMAP_LINE_CHUNK
                                                                                  : n - start);
  }
  return 0;
}

// What the level reads of the position and level planes take from the
// pyramid, bounded by four numbers per worker: the least and greatest y of a
// position read across the levels, and the greatest level coordinates.
struct level_span {
  int32_t y_min, y_max, lx_max, ly_max;
};
level_span fw_span[MP_MAX_THREADS];

// The span of n (at most MIPMAP_LINE_CHUNK) pixels: Y their source rows'
// positions. The values are set apart before the reductions, which so stay
// plain minima and maxima that vectorise.
VZ_CLONES level_span span_of(const int32_t *__restrict Y, const int16_t *__restrict HX,
                             const int16_t *__restrict HY, int n) {
  int32_t lo[MIPMAP_LINE_CHUNK], hi[MIPMAP_LINE_CHUNK], lx[MIPMAP_LINE_CHUNK], ly[MIPMAP_LINE_CHUNK];
  for (int i = 0; i < n; i++) {
    const int32_t hx = HX[i], hy = HY[i];
    const bool levels = (hx > 1) | (hy > 1);
    // A pixel of the top level alone counts as the extremes' neutral values.
    lo[i] = levels ? Y[i] : INT32_MAX;
    hi[i] = levels ? Y[i] : INT32_MIN;
    lx[i] = levels ? 2 * hx : INT32_MIN;
    ly[i] = levels ? 2 * hy : INT32_MIN;
  }
  int32_t y_min = INT32_MAX, y_max = INT32_MIN, lx_max = INT32_MIN, ly_max = INT32_MIN;
  for (int i = 0; i < n; i++) {
    y_min = lo[i] < y_min ? lo[i] : y_min;
    y_max = hi[i] > y_max ? hi[i] : y_max;
    lx_max = lx[i] > lx_max ? lx[i] : lx_max;
    ly_max = ly[i] > ly_max ? ly[i] : ly_max;
  }
  return {y_min, y_max, lx_max, ly_max};
}

void span_line(const int16_t *FY, const int16_t *HX, const int16_t *HY, int n, int32_t fh, int64_t y0,
               level_span &sp) {
  int32_t Y[MIPMAP_LINE_CHUNK];
  for (int k = 0; k < n; k += MIPMAP_LINE_CHUNK) {
    const int m = n - k < MIPMAP_LINE_CHUNK ? n - k : MIPMAP_LINE_CHUNK;
    fraction_to_pos_line(FY + k, m, fh, y0, Y);
    const level_span c = span_of(Y, HX + k, HY + k, m);
    sp.y_min = c.y_min < sp.y_min ? c.y_min : sp.y_min;
    sp.y_max = c.y_max > sp.y_max ? c.y_max : sp.y_max;
    sp.lx_max = c.lx_max > sp.lx_max ? c.lx_max : sp.lx_max;
    sp.ly_max = c.ly_max > sp.ly_max ? c.ly_max : sp.ly_max;
  }
}

// The level planes of the scaled u and v positions (u's by the min switch),
// and each worker's span of the level reads, rows at a time.
int forked_set_grads_and_span() {
  const int W = fw_width, H = fw_height;
  int start = 0, count = 0, index = 0, workers = 1;
  get_processor_info(&index, &workers);
  level_span sp = {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
  const int64_t y0 = int64_t{temp_y0_fix} + 2048;
  const int grain = mp_claim_grain(H, 4);
  while (claim_processor_chunk(&fw_claims, H, grain, &start, &count))
    for (int r = start; r < start + count; r++) {
      grad_plane_row(fw_u, W, H, r, 0, 0, fw_min, fw_planes[2]);
      grad_plane_row(fw_v, W, H, r, 0, 0, 0, fw_planes[3]);
      const ptrdiff_t row = static_cast<ptrdiff_t>(r) * W;
      span_line(fw_planes[1] + row, fw_planes[2] + row, fw_planes[3] + row, W, frame_height, y0, sp);
    }
  fw_span[index] = sp;
  return 0;
}

// Sets warp_relative_p for a scope; puts 0 back on every exit.
class relative_scope {
 public:
  explicit relative_scope(int32_t v) { warp_relative_p = v; }
  ~relative_scope() { warp_relative_p = 0; }
  relative_scope(const relative_scope &) = delete;
  relative_scope &operator=(const relative_scope &) = delete;
};

}  // namespace

void warp_mipmap_image_fun(node *n) {
  node *image = n->args[0];
  node *coords = n->args[1];
  // The pixel's own coordinates read the image unwarped: only the "xy"
  // variable, and only for absolute positions.
  if (coords->type == NODE_INPUT && coords->var_index == VAR_XY && warp_relative_p == 0 &&
      temp_raster_info->wrap_outside == 0) {
    eval_node_tree_into_images(image, n->images, n->image_index, 0);
    return;
  }
  const int min_switch = n->args[3]->value[0] > 8191;
  const int W = temp_width, H = temp_height;
  maybe_make_mipmap(W, H, n->elnum, 1);
  fw_u = reinterpret_cast<int32_t *>(mipmap_state.buffer);
  fw_v = fw_u + static_cast<ptrdiff_t>(W) * H;
  {
    pixel_loop_flag_scope mip(evaluating_mipmap_p, 0);
    pixel_loop_flag_scope dest(rendering_to_dest_p, 0);
    pixel_loop_flag_scope crop(crop_to_render_rect_p, 0);
    eval_node_tree_pixel_loop(coords, set_uv_planes_line, 0, 1);
  }
  if (check_pointer_abort()) return;
  set_mipmap_edge_flags(n->args[2]->value[0], n->args[2]->value[1]);
  fw_width = W;
  fw_height = H;
  fw_frac = n->images[0];
  fw_frac2 = n->images[1];
  fork_claimed(forked_set_uv_fraction_images);
  // The level planes and, of the levels, only what their reads take.
  fw_planes = n->images;
  fw_min = min_switch;
  for (level_span &r : fw_span) r = {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
  fork_claimed(forked_set_grads_and_span);
  if (check_pointer_abort()) return;
  level_span all = fw_span[0];
  for (const level_span &r : fw_span) {
    all.y_min = r.y_min < all.y_min ? r.y_min : all.y_min;
    all.y_max = r.y_max > all.y_max ? r.y_max : all.y_max;
    all.lx_max = r.lx_max > all.lx_max ? r.lx_max : all.lx_max;
    all.ly_max = r.ly_max > all.ly_max ? r.ly_max : all.ly_max;
  }
  mipmap_need_rec need;
  mipmap_need_clear(&need);
  mipmap_need_levels_span(&need, all.y_min, all.y_max, all.lx_max, all.ly_max);
  eval_node_tree_into_mipmap_toplevel(image);
  fill_mipmap_levels_and_borders_needed(need);
  switch (n->elnum) {
    case 1: fork_claimed(forked_set_images_from_uv_levels<1>); break;
    case 2: fork_claimed(forked_set_images_from_uv_levels<2>); break;
    case 3: fork_claimed(forked_set_images_from_uv_levels<3>); break;
    case 4: fork_claimed(forked_set_images_from_uv_levels<4>); break;
    default:
      Q_error(7, "forked_set_images_from_uv_levels: unsupported elnum %d \n", n->elnum);
  }
}

void set_grad_for_mipmap_images(int16_t *out_x, int16_t *out_y, float scale_x, float scale_y,
                                int relative, int min_mode, int width, int height) {
  const int count = width * height;
  maybe_make_long_image(width, height);
  scale_short_to_long_image(out_x, long_image_buffer, scale_x, count);
  if (check_pointer_abort()) return;
  grad_pass(long_image_buffer, out_x, width, height, relative ? 4096 : 0, 0, min_mode);
  if (check_pointer_abort()) return;
  scale_short_to_long_image(out_y, long_image_buffer, scale_y, count);
  if (check_pointer_abort()) return;
  grad_pass(long_image_buffer, out_y, width, height, 0, relative ? 4096 : 0, 0);
}

void warp_x221(node *n) {
  check_node_image_count(n, 4);
  set_global_border_color_from_node(n);
  if (n->arg_lines[3][0][0] > 0) {
    warp_mipmap_image_fun(n);
    return;
  }
  set_mipmap_from_node(n->args[0], n->args[2], 0);
  warp_relative_p = 0;
  image_process_pixels_loop(n, warp_line<1, false>, warp_line<2, false>, warp_line<3, false>,
                            warp_line<4, false>);
}

void warp_rel_x221(node *n) {
  set_global_border_color_from_node(n);
  relative_scope rel(1);
  if (n->arg_lines[3][0][0] > 0) {
    warp_mipmap_image_fun(n);
    return;
  }
  check_node_image_count(n, 4);
  set_mipmap_from_node(n->args[0], n->args[2], 0);
  image_process_pixels_loop(n, warp_line<1, true>, warp_line<2, true>, warp_line<3, true>,
                            warp_line<4, true>);
}

namespace {
void warp_mipmap_levels(node *n, int relative) {
  relative_scope rel(relative);
  check_node_image_count(n, n->elnum);
  const node *lv = n->args[2];
  const int levels_on =
      ((lv->flags & NODE_CONSTANT_P) != 0 && lv->value[0] <= 1 && lv->value[1] <= 1) ? 0 : 1;
  set_global_border_color_from_node(n);
  set_mipmap_from_node(n->args[0], n->args[3], levels_on);
  image_process_pixels_loop(n, warp_levels_line<1>, warp_levels_line<2>, warp_levels_line<3>,
                            warp_levels_line<4>);
}
}  // namespace

void warp_mipmap_levels_x222(node *n) { warp_mipmap_levels(n, 0); }
void warp_rel_mipmap_levels_x222(node *n) { warp_mipmap_levels(n, 1); }

void grad_for_mipmap_211(node *n) {
  check_node_image_count(n, 2);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  // Positions are fractions of the frame: scale x frame width x 2^-14 turns
  // them into the samplers' units; y also takes the reciprocal pixel y scale.
  const float w14 = static_cast<float>(frame_width) * (1.0f / 16384.0f);
  const float sx = static_cast<float>(n->args[1]->value[0]) * w14;
  const float sy =
      static_cast<float>(n->args[1]->value[n->args[1]->elnum > 1 ? 1 : 0]) * w14 * inv_y_scale;
  set_grad_for_mipmap_images(n->images[0], n->images[1], sx, sy, n->args[2]->value[0] > 0 ? 1 : 0,
                             0, temp_width, temp_height);
}
