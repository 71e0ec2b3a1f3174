// JPEG damage: the picture reduced to one pixel per block, encoded with
// libjpeg at a low quality in four horizontal bands, decoded with rescaled
// quantisation tables and random errors in runs of DCT blocks, and enlarged
// back by block replication.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "runtime/fixmath.h"

struct jpeg_damage_params_t {
  int32_t quality;
  float scale_freqs[3];     // gains at rings 1, 3 to 4 and 6 to 7
  float scale_xy_freqs[2];  // extra gains of purely horizontal and vertical frequencies
  float chroma_luma[2];     // share of the gain on table 0 (luma) and table 1 (chroma)
  float error_density;
  float error_amp;
  float error_coherence;
  float error_rate;
  float run_start_probability;
  float errors_per_block;
  int32_t seed_base;
  int32_t longest_run;
};
extern jpeg_damage_params_t jpeg_damage_params;

// The decoder's per-block hook and its state, kept in the decompression
// record's client_data. The hook sees the 64 dequantised coefficients of a
// block in natural order just before its inverse DCT, and may change them.
typedef void (*jpeg_block_hook)(int32_t *coefficients, j_decompress_ptr cinfo);
struct jpeg_block_hook_state {
  jpeg_block_hook block_hook;  // null: no hook
  int32_t block_counter;
  int32_t run_left;
};

// The decoder hook of the effect: runs of damaged blocks by the parameters.
void jpeg_damage_block_errors(int32_t *coefficients, j_decompress_ptr cinfo);

// JPEG quality from the quality argument (1.0 = 100), clamped to 0 .. 100.
int32_t jpeg_damage_quality(fix quality);

// Rescales one decoder quantisation table (64 entries, natural order) of
// table index 0 (luma) or 1 (chroma) by the gains of the parameters.
void jpeg_damage_scale_quant_table(uint16_t *quantval, int table, const jpeg_damage_params_t *p);

// The block rows [*first, *first + *count) of band 0 .. 3 of ny block rows.
void jpeg_damage_band_rows(int ny, int band, int *first, int *count);

// Encodes width x height RGB bytes at quality with libjpeg's defaults and the
// fast integer DCT into a block from malloc_check_fun (*data, *length).
// Returns 0, or 1 after a codec error (message filled, nothing allocated);
// memory that runs out is reported and aborts (-100).
int jpeg_damage_encode(const unsigned char *rgb, int width, int height, int quality, unsigned char **data,
                       int *length, char *message, size_t message_size);

// Decodes a stream into width x height RGB bytes (rows of width * 3),
// rescaling the quantisation tables by p (none when null) and calling hook
// with the counter starting at counter_base. Returns 0, or 1 after a codec
// error (message filled; rows decoded so far are kept).
int jpeg_damage_decode(const unsigned char *data, int length, unsigned char *rgb, int width, int height,
                       const jpeg_damage_params_t *p, jpeg_block_hook hook, int32_t counter_base, char *message,
                       size_t message_size);
