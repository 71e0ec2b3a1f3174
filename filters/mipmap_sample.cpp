// Reads of the mipmap pyramid: the bilinear read of one block, the blend
// across blocks by level coordinates, and the mapping from language
// positions through the edge modes onto block (0, 0).
#include <cstdint>

#include "evaluator/render_context.h"
#include "filters/mipmap.h"
#include "nodefuns/nodefuns.h"

namespace {

// Position clamped to -4096 .. max.
inline int32_t clamp_pos(int32_t p, int32_t max) { return p < -4096 ? -4096 : p > max ? max : p; }

// Bilinear read of block (i, j) at (x, y), already clamped. A position on
// the far border (x of the level's width, y of its height) has fraction 0
// there, and the neighbour past it, outside the block, is never written: a
// zero fraction reads the same pixel again instead, at weight 0 all the same.
inline void bilinear(int channels, int i, int j, int32_t x, int32_t y, int32_t *out) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = x - ix * 4096, fy = y - iy * 4096;
  const int e = fx != 0 ? mipmap_state.elnum : 0;
  const int16_t *p00 = mipmap_pixel(i, j, ix, iy);
  const int16_t *p01 = fy != 0 ? p00 + mipmap_state.row_length : p00;
  const int32_t d = (fx * fy) >> 12;
  const int32_t w00 = d - fx - fy + 4096, w10 = fx - d, w01 = fy - d;
  for (int c = 0; c < channels; c++)
    out[c] = (w00 * p00[c] + w10 * p00[e + c] + w01 * p01[c] + d * p01[e + c]) >> 12;
}

inline void border_out(int channels, int16_t *out) {
  for (int c = 0; c < channels; c++) out[c] = static_cast<int16_t>(global_border_color[c]);
}

// Position at level g from a position at level 0: ((x + 2048) >> g) - 2048.
inline int32_t level_pos(int32_t x, int g) { return ((x + 2048) >> g) - 2048; }

// Edge rule of one axis on a 16-bit frame fraction: false when bounded and
// outside -65536 .. 131072.
inline bool edge(int32_t *t, int32_t wrap, int32_t mirror) {
  if (wrap) {
    if (mirror && (*t & 0x10000))
      *t = ~*t & 0xFFFF;
    else
      *t &= 0xFFFF;
    return true;
  }
  return *t >= -65536 && *t <= 131072;
}

}  // namespace

void mipmap_read_xy_toplevel(int channels, int32_t x, int32_t y, int16_t *out) {
  int32_t r[4];
  bilinear(channels, 0, 0, clamp_pos(x, mipmap_state.level_max_x[0]),
           clamp_pos(y, mipmap_state.level_max_y[0]), r);
  for (int c = 0; c < channels; c++) out[c] = static_cast<int16_t>(r[c]);
}

void mipmap_read_xy_levels(int channels, int32_t x, int32_t y, int32_t lx, int32_t ly,
                           int16_t *out) {
  const mipmap_state_rec &m = mipmap_state;
  lx = lx >= 0 ? (lx < m.max_x_level ? lx : m.max_x_level) : 0;
  ly = ly >= 0 ? (ly < m.max_y_level ? ly : m.max_y_level) : 0;
  if (lx < 0) lx = 0;
  if (ly < 0) ly = 0;
  const int g = lx >> 12, l = ly >> 12;
  const int32_t fgx = lx - g * 4096, fgy = ly - l * 4096;
  // The next level up may not exist at the last level (fraction 0 there).
  const int g1 = g + 1 < m.n_x_levels ? g + 1 : g;
  const int l1 = l + 1 < m.n_y_levels ? l + 1 : l;
  const int32_t xg_raw = level_pos(x, g), yl_raw = level_pos(y, l);
  const int32_t xg = clamp_pos(xg_raw, m.level_max_x[g]);
  const int32_t yl = clamp_pos(yl_raw, m.level_max_y[l]);
  const int32_t xg1 = g1 == g ? xg : clamp_pos((xg_raw >> 1) - 1024, m.level_max_x[g1]);
  const int32_t yl1 = l1 == l ? yl : clamp_pos((yl_raw >> 1) - 1024, m.level_max_y[l1]);
  int32_t s1[4], s2[4], s3[4];
  bilinear(channels, g, l, xg, yl, s1);
  bilinear(channels, g1, l1, xg1, yl1, s2);
  if (fgy + 1 < fgx) {
    bilinear(channels, g1, l, xg1, yl, s3);
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(((4096 - fgx) * s1[c] + fgy * s2[c] + (fgx - fgy) * s3[c]) >> 12);
  } else if (fgx + 1 < fgy) {
    bilinear(channels, g, l1, xg, yl1, s3);
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(((4096 - fgy) * s1[c] + fgx * s2[c] + (fgy - fgx) * s3[c]) >> 12);
  } else {
    for (int c = 0; c < channels; c++)
      out[c] = static_cast<int16_t>(s1[c] + (((s2[c] - s1[c]) * fgx) >> 12));
  }
}

bool mipmap_uv_to_xy(fix u, fix v, int32_t *x, int32_t *y) {
  const mipmap_state_rec &m = mipmap_state;
  int32_t tx = static_cast<int32_t>((static_cast<int64_t>(u - m.uv_u0) * m.uv_u_scale16) >> 12);
  if (!edge(&tx, mipmap_wrap_x, mipmap_mirror_x)) return false;
  const fix vf = static_cast<fix>((static_cast<int64_t>(v) * inv_aspect_y_scale_fix) >> 12);
  int32_t ty = static_cast<int32_t>((static_cast<int64_t>(vf - m.uv_v0) * m.uv_v_scale16) >> 12);
  if (!edge(&ty, mipmap_wrap_y, mipmap_mirror_y)) return false;
  *x = static_cast<int32_t>(((static_cast<int64_t>(tx) * frame_width) >> 4) - temp_x0_fix - 2048);
  *y = static_cast<int32_t>(((static_cast<int64_t>(ty) * frame_height) >> 4) - temp_y0_fix - 2048);
  return true;
}

void mipmap_read_uv_toplevel(int channels, fix u, fix v, int16_t *out) {
  int32_t x, y;
  if (!mipmap_uv_to_xy(u, v, &x, &y)) return border_out(channels, out);
  mipmap_read_xy_toplevel(channels, x, y, out);
}

void mipmap_read_uv_levels(int channels, fix u, fix v, fix hx, fix hy, int16_t *out) {
  int32_t x, y;
  if (!mipmap_uv_to_xy(u, v, &x, &y)) return border_out(channels, out);
  if (hx <= 1 && hy <= 1)
    mipmap_read_xy_toplevel(channels, x, y, out);
  else
    mipmap_read_xy_levels(channels, x, y, 2 * hx, 2 * hy, out);
}
