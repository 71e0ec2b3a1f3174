// Pixel conversion back to the host: evaluated fix scanlines and whole short
// images written into the host's destination raster, the alpha taken from an
// effect's alpha source, and the fill of a run of host pixels with a colour.
//
// Principles shared by these functions:
// - Host pixels have four slots in memory order A, B, G, R, each 1 byte, an
//   unsigned 16-bit value or a float; luminance lives in slot G. The pixel
//   size follows from the ptype alone (4, 8 or 16 bytes). 15 ptypes are
//   written: a8, a16, af, l8, l16, lf, la8, la16, laf, rgb8, rgb16, rgbf,
//   rgba8, rgba16, rgbaf.
// - Sample encodings, with c = v clamped to 0..4095: 8-bit c >> 4; 16-bit
//   (c << 4) | (c >> 8); float v * (1/4096), unclamped. With the output LUT
//   on, colour and luminance take output_lut_8bit[c] (8-bit types) or
//   e = output_lut_4096[c] encoded as 16-bit or float (e * 1/4096). Alpha
//   never goes through a table. Opaque alpha is 255, 65535 or 1.0.
// - A caller's output-LUT flag (any non-zero value) is honoured only while
//   both output tables exist; otherwise the plain encodings are used.
// - Alpha mode: 1 alpha from the data (opaque from three elements), 2 slot A
//   left for the copy from the alpha source, 3 opaque. Two and four elements
//   accept mode 1 only; one and three elements into la*/rgba* accept 1 to 3;
//   the other conversions ignore the mode.
// - A conversion changes only the slots its table names (8- and 16-bit rows
//   store the other slots back unchanged, so two calls never write one row at
//   once). A refused request is reported at level 8 and writes nothing;
//   nothing is returned to the caller.
// - Everything here runs on worker threads, several calls at once, each on
//   its own rows; the output tables and descriptors are only read.
#pragma once

#include <cstdint>

#include "evaluator/raster.h"
#include "evaluator/setup.h"
#include "runtime/types.h"

// --- Scanlines ------------------------------------------------------------

// Writes count pixels of one destination row from the first elnum lines
// (elnum 1: grey or alpha; 2: luminance, alpha; 3: r, g, b; 4: r, g, b, a),
// line value j into pixel j from dest on. Only dest_rinfo's ptype is read.
// An elnum outside 1..4 or a ptype that is not written leaves the row alone
// silently. replicate is the render's downsample factor, always 1: one pixel
// is written per line value whatever it holds. use_output_lut non-zero picks
// the output-LUT encodings.
void convert_fix_line_to_native(const fix *const lines[4], void *dest, int elnum,
                                const Q_RasterInfo *dest_rinfo, int count, int replicate,
                                int alpha_mode, int use_output_lut);

// --- Whole images ---------------------------------------------------------

// Writes the crop rectangle of render_info from elnum short-image planes
// (laid out by temp_raster_info) into the raster dest_rinfo whose pixel
// (x0, y0) is at dest_pixels, on the worker threads through fork_processes.
// Only one image conversion runs at a time (its parameters sit in file-scope
// slots). Unconverted ptypes and element counts are reported once per worker.
void fix_images_to_native_image(const int16_t *const *planes, int elnum,
                                const Q_RasterInfo *dest_rinfo, uint8_t *dest_pixels,
                                int alpha_mode, int use_output_lut);

// The row worker of fix_images_to_native_image: converts this worker's band
// of crop rows. Returns 0.
int forked_fix_images_to_native_image();

// Writes slot A of the crop columns of destination row y from the alpha
// source, pixel pointing at column crop x0. Does nothing while no alpha
// source is set. Same rule as set_row_alpha_from_source.
void set_dest_row_alpha(uint8_t *pixel, int y);

// --- Alpha ----------------------------------------------------------------

// Writes alpha (0.0 .. 1.0; outside values are clamped and NaN is 0 for the
// integer slots, float slots take it as given) into slot A of count pixels of
// a la8, la16, laf, rgba8, rgba16 or rgbaf run: trunc(alpha * 255.99) or
// trunc(alpha * 65535.99) in single precision. Other types are left alone.
void set_alpha_const(void *dest, int ptype, int count, float alpha);

// Copies slot A of count source pixels (a8, rgba8, la8, a16, rgba16, la16, af,
// rgbaf, laf) into slot A of count destination pixels (la8, la16, laf, rgba8,
// rgba16, rgbaf), converting between depths: 8 -> 16 v * 257, 16 -> 8 v >> 8,
// integer -> float v * (1/255 or 1/65535), float -> integer as set_alpha_const.
// Other destination or source types are reported at level 8.
void copy_alpha(void *dest, int dest_ptype, const void *src, int src_ptype, int count);

// Writes slot A of the destination pixels x0..x1 of row y (row points at
// pixel x0) from row y of the alpha source asrc whose pixel (x0, y0) is at
// asrc_buffer: copy_alpha inside the source's box, set_alpha_const with the
// source's constant alpha before and after it. A row outside the box, a
// source type without alpha, or a source whose constbg marks alpha as
// constant gives the constant over the whole span. Both rasters are
// addressed with their bytes_per_pixel.
void set_row_alpha_from_source(uint8_t *row, int x0, int x1, int y, const Q_RasterInfo *dest_rinfo,
                               const uint8_t *asrc_buffer, const Q_RasterInfo *asrc);

// The render's alpha source (alpha_src_set_p, alpha_src_buffer,
// alpha_src_rinfo) is part of the render state: evaluator/setup.h.

// --- Colour fill ----------------------------------------------------------

// Writes the colour (red, green, blue, alpha as fix) with the plain encodings
// into count pixels of raster's ptype, pixel i at dest + i * step bytes. The
// luminance types take green. Unconverted ptypes receive nothing.
void set_pixels(fix red, fix green, fix blue, fix alpha, void *dest, const Q_RasterInfo *raster,
                int count, int step);
