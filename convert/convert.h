// Pixel conversion between the host's rasters and the engine's fix values.
// This header declares the way in (host to fix); convert/fix_to_host.h,
// included below, the way back out.
//
// Host to internal: runs of one host row become fix lines for the pixel loop
// (convert_native_to_fix_line); whole host images become short images, one
// int16 plane per element laid out like the temp images, converted on the
// worker threads (native_image_to_fix_images). Around them: a source's
// background pixel, the output-channel mapping and the bulk fills.
//
// Principles shared by these functions:
// - 15 host pixel types are converted: a, l, la, rgb and rgba in 8-bit,
//   16-bit and float. The layout and sample rules are in convert_internal.h;
//   the element counts each type converts to are in its conversion table.
// - The caller's LUT flag selects the input look-up table; it is honoured
//   only while both input tables exist.
// - constbg is compared with whole values, never bit by bit; a luminance
//   constant is the constant colour's blue in the converters and its green in
//   the background pixel.
// - A refused request is reported at level 8 and its output is filled with
//   the source's background (lines) or constant colour (planes), so the result
//   never depends on what the buffers held before.
// - Byte offsets are ptrdiff_t; workers never take a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "evaluator/raster.h"
#include "nodefuns/kernel_decls.h"

// The converters back to the host: scanlines, whole images, alpha copy.
#include "convert/fix_to_host.h"

// Installs the converters into the evaluator's converter hooks
// (evaluator/converter_hooks.h, evaluator/image_eval.h). Called once at
// start-up.
void install_converter_hooks();

// --- Lines (the evaluator's pixel loop) -----------------------------------

// Converts the pixels begin .. end - 1 of one host row, the first at src and
// the others bytes_per_pixel apart, into element 0 .. end - begin - 1 of
// lines[0 .. elnum - 1]; lines from elnum on are never touched. step and
// row_offset carry nothing. Called on the worker threads.
void convert_native_to_fix_line(Q_RasterInfo *rinfo, const void *src, int32_t **lines, int end,
                                int step, int begin, int use_lut, int elnum, int row_offset);

// A byte pass of the pixel loop straight between host rows: count pixels of
// the source rows at a and b into the destination row at dest, d = f(a, b)
// sample by sample, for a node of elnum (3 or 4) elements. Exactly what
// converting both rows in, running the pass's kernel and converting out
// would give, and so done only where the plain 8-bit rules make each
// element's slot the same in the sources and the destination: sources rgba8
// (or rgb8 for three elements) whose elements are read from their pixels, an
// rgba8 or (three elements) rgb8 destination in an alpha mode it takes, no
// input or output table in use, and dest overlapping neither source. False,
// with nothing written, otherwise, and where the pass declines the pixels
// (a layer pass over pixels that are not all opaque).
bool convert_byte_pair_line(byte_pair_fun f, int elnum, const Q_RasterInfo *a_rinfo, const uint8_t *a,
                            const Q_RasterInfo *b_rinfo, const uint8_t *b, const Q_RasterInfo *dest_rinfo,
                            uint8_t *dest, int count, int alpha_mode, int use_input_lut, int use_output_lut);

// The same for a byte pass over one source row and a constant, consts[e]
// the constant's value for element e (first operand when const_first); dest
// may also be the source row itself (a host that renders a node's one input
// in place).
bool convert_byte_const_line(byte_const_fun f, int elnum, const fix consts[4], bool const_first,
                             const Q_RasterInfo *a_rinfo, const uint8_t *a, const Q_RasterInfo *dest_rinfo,
                             uint8_t *dest, int count, int alpha_mode, int use_input_lut, int use_output_lut);

// The same for the byte table pass over one source row: tables[e] the byte
// that each byte of element e gives (table_bytes).
bool convert_byte_table_line(const uint8_t *const tables[4], int elnum, const Q_RasterInfo *a_rinfo, const uint8_t *a,
                             const Q_RasterInfo *dest_rinfo, uint8_t *dest, int count, int alpha_mode,
                             int use_input_lut, int use_output_lut);

// --- Whole images ------------------------------------------------------------

// Converts the host image buffer of the source rinfo describes into count
// planes (1 to 4) laid out by temp_raster_info. Samples outside the source's
// box take the constant colour, plane c from component c (red, green, blue,
// alpha), rounded. Rows are spread over the workers; call from the main
// thread outside a parallel run.
void native_buffer_to_fix_images(const void *buffer, int32_t count, Q_RasterInfo *rinfo,
                                 int16_t **planes, int32_t use_lut);

// The same for source image src_index (0 to 3) as registered for the render
// (source_images); rinfo is that input's descriptor. Another index is
// reported and aborts.
void native_image_to_fix_images(int32_t src_index, int32_t count, Q_RasterInfo *rinfo,
                                int16_t **planes, int32_t use_lut);

// The worker that native_buffer_to_fix_images hands to fork_processes.
int forked_native_image_to_fix_images();

// A source converter: converts pixel count - phase host pixels from
// source + offset into element first, first + 1, ... of each of its planes.
// step and step_flag carry nothing; the descriptor gives the constant colour
// and constbg.
typedef void (*source_converter)(const uint8_t *source, int16_t **planes, int32_t n,
                                 ptrdiff_t offset, ptrdiff_t first, int32_t step, int32_t phase,
                                 int32_t step_flag, Q_RasterInfo *rinfo);

// The converter for a pixel type, plane count and LUT flag; null when the
// combination has none.
source_converter select_source_converter(int32_t ptype, int32_t count, int32_t lut);

// --- Background pixel, output channels, fills ---------------------------------

// The background pixel of a source as fix values in element order: writes
// out[0 .. elnum - 1], nothing for an elnum outside 1..4.
void get_src_bg_pixel(Q_RasterInfo *rinfo, int32_t elnum, int32_t out[4]);

// The element (0 to 3) of an elnum-element value that supplies channel
// letter 'r', 'g', 'b' or 'a' of a raster with rinfo's channel set; -1 when
// none does. Exported from the plug-in under this name.
extern "C" int32_t fix_output_channel(Q_RasterInfo *rinfo, int32_t elnum, char letter);

// Worker of the plane fill: each worker sets its band of the job's samples.
int forked_fill_plane();

// Sets buffer[start] .. buffer[start + n - 1] to value: cleared by the
// parallel byte fill when value compares equal to 0 (or is NaN), on the
// workers from 1024 floats on, else in a plain loop.
void fill_constant_float(float *buffer, int32_t start, int32_t n, float value);
// Worker of fill_constant_float.
int forked_fill_float();

// Sets the alpha slot of every pixel of a whole host image to alpha (fix);
// types without alpha are left unchanged.
void set_native_alpha(uint8_t *buffer, Q_RasterInfo *rinfo, int32_t alpha);
