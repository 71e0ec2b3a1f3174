// The mipmap pyramid and its samplers: one short image of 1 to 4 interleaved
// channels at every pair of horizontal and vertical 2:1 reductions, each block
// with a one-pixel border filled by the warp's edge mode, and the bilinear and
// level-blending reads that every warp makes of it.
//
// Principles shared by these functions:
// - One pyramid per process, described by mipmap_state and kept in the block
//   that the long image also uses (filters.h); a build by any node overwrites
//   it, so callers build immediately before they sample.
// - Samples are int16 fix (4096 = 1.0); image samples are stored clamped to
//   0 .. 8191, border samples are the border colour truncated to 16 bits.
// - Builds run on the evaluating (main) thread and fork their workers; the
//   samplers only read the pyramid and are called from the pixel loop's
//   workers.
// - Pixel positions are fix coordinates of block (0, 0) with pixel centres at
//   integers; level coordinates are fix (4096 = one 2:1 reduction); language
//   positions (u, v) are the space of the x and y variables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "language/genotype.h"
#include "runtime/types.h"

constexpr int MIPMAP_MAX_LEVELS = 15;

struct mipmap_state_rec {
  int32_t width, height;     // size of block (0, 0)
  int32_t elnum;             // samples per pixel, 1 .. 4
  int32_t levels_on;         // 0: block (0, 0) only; else the full pyramid
  int32_t padded_width[MIPMAP_MAX_LEVELS];   // width_i + 2
  int32_t padded_height[MIPMAP_MAX_LEVELS];  // height_j + 2
  int32_t level_max_x[MIPMAP_MAX_LEVELS];    // width_i << 12
  int32_t level_max_y[MIPMAP_MAX_LEVELS];    // height_j << 12
  int32_t total_padded_width;   // sum of padded_width over the x-levels
  int32_t total_padded_height;  // sum of padded_height over the y-levels
  int32_t n_x_levels, n_y_levels;  // 1 .. 15
  int32_t max_x_level, max_y_level;  // largest usable level coordinate (fix)
  int32_t row_length;        // samples per buffer row, even
  size_t alloc_bytes;        // size of the buffer as allocated
  int16_t *buffer;           // the samples (the long image's block)
  int16_t *level_row[MIPMAP_MAX_LEVELS];       // top border row of each y-level
  int32_t level_x_offset[MIPMAP_MAX_LEVELS];   // left border pixel of each x-level
  fix uv_u0, uv_v0;          // u (v) at the frame's 0 edge
  int32_t uv_u_scale14, uv_v_scale14;  // (u - u0) to a 14-bit fraction of the frame
  int32_t uv_u_scale16, uv_v_scale16;  // (u - u0) to a 16-bit fraction of the frame
};
extern mipmap_state_rec mipmap_state;

// Edge flags of the axes, set from the wrap argument: wrap = value > 0,
// mirror = value > 4096.
extern int32_t mipmap_wrap_x, mipmap_wrap_y, mipmap_mirror_x, mipmap_mirror_y;
void set_mipmap_edge_flags(fix wrap_x, fix wrap_y);

// Makes the layout current for an image of that size (width, height >= 1)
// and grows the shared block to hold it and two int32 temp-image planes.
// Sizes are computed in 64 bits; a block above 2^31 - 1 bytes is reported as
// out of memory and aborts (code -100).
void maybe_make_mipmap(int width, int height, int elnum, int levels_on);
void mipmap_set_uv_scales();
// Builds the whole pyramid from the image node with the wrap node's edge
// modes (levels_on 0: block (0, 0) alone).
void set_mipmap_from_node(node *image, node *wrap, int levels_on);
void eval_node_tree_into_mipmap_toplevel(node *n);
// The levels and borders from a filled block (0, 0).
void fill_mipmap_levels_and_borders();
void fill_mipmap_border_rows(int level);
int get_mipmap_line_pixel(int x, int y);

// What a warp's reads take from the reduced levels, so that a build can make
// only that: the highest x-level read, and per y-level the span of buffer
// rows read (0 the top border row .. padded_height - 1 the bottom one; empty
// while lo > hi). Reads of the top level alone need nothing here.
struct mipmap_need_rec {
  int32_t max_x_level;
  int32_t row_lo[MIPMAP_MAX_LEVELS], row_hi[MIPMAP_MAX_LEVELS];
};
void mipmap_need_clear(mipmap_need_rec *need);
// Adds the samples of mipmap_read_xy_levels(x, y, lx, ly).
void mipmap_need_levels_read(mipmap_need_rec *need, int32_t x, int32_t y, int32_t lx, int32_t ly);
void mipmap_need_merge(mipmap_need_rec *into, const mipmap_need_rec &from);
// Adds the samples of every such read with y in y_min .. y_max and level
// coordinates up to lx_max and ly_max: more than the reads take, found from
// four numbers a loop over the positions reduces cheaply.
void mipmap_need_levels_span(mipmap_need_rec *need, int32_t y_min, int32_t y_max, int32_t lx_max,
                             int32_t ly_max);
// From a filled block (0, 0): its borders, and of the levels what the need
// names with all it is made from. Every read the need covers then gives what
// it gives after fill_mipmap_levels_and_borders; samples outside are left as
// they were.
void fill_mipmap_levels_and_borders_needed(const mipmap_need_rec &need);
// Frees the block (and so the long image) and zeroes the state.
void free_mipmap_elements();
// Installs get_mipmap_line_pixel and free_mipmap_elements into the
// evaluator's hooks.
void install_mipmap_hooks();

// Address of pixel (x, y) (-1 .. size) of block (i, j).
inline int16_t *mipmap_pixel(int i, int j, int x, int y) {
  return mipmap_state.level_row[j] + static_cast<ptrdiff_t>(y + 1) * mipmap_state.row_length +
         mipmap_state.level_x_offset[i] + (x + 1) * mipmap_state.elnum;
}

// --- Samplers ----------------------------------------------------------------
// out receives `channels` int16 values (1 .. 4) in channel order.

void mipmap_read_xy_toplevel(int channels, int32_t x, int32_t y, int16_t *out);
void mipmap_read_xy_levels(int channels, int32_t x, int32_t y, int32_t lx, int32_t ly,
                           int16_t *out);
void mipmap_read_uv_toplevel(int channels, fix u, fix v, int16_t *out);
void mipmap_read_uv_levels(int channels, fix u, fix v, fix hx, fix hy, int16_t *out);
// The top level's reads of n positions at once, the same samples as the
// reads above one position at a time: out[c][i] for channel c of position i.
void mipmap_read_xy_toplevel_line(int channels, const int32_t *x, const int32_t *y, int n,
                                  int16_t *const *out);
void mipmap_read_uv_toplevel_line(int channels, const fix *u, const fix *v, int n, int16_t *const *out);
void mipmap_read_xy_levels_line(int channels, const int32_t *x, const int32_t *y, const int32_t *lx,
                                const int32_t *ly, int n, int16_t *const *out);
// The widest steps the line reads may take, a vz_vector_level value
// (runtime/clones.h) that the processor's own level caps: every level gives
// the same samples, which tests check at each level the processor runs.
extern int mipmap_line_read_level;
// Positions a line read maps at a time on the stack.
constexpr int MIPMAP_LINE_CHUNK = 256;
// The uv mapping alone: false when the position lies outside a bounded axis
// (the result is then the border colour); else the fix pixel position.
bool mipmap_uv_to_xy(fix u, fix v, int32_t *x, int32_t *y);
