// Hooks through which the evaluator reaches the pixel converters and the
// few routines of later subsystems that the pixel loop calls. Each hook is a
// plain function pointer named after the function it stands for; the
// subsystem that defines the function installs it at start-up (the host
// adapter wires them all, tests install what they exercise).
//
// Principles shared by the hooks:
// - The evaluator never calls a hook directly: it goes through the
//   call_* wrappers below, which report a missing hook at level 8
//   ("<hook name>: not installed") and abort with code 1, so a render with
//   a missing converter fails instead of leaving pixels unwritten.
// - Hooks are written on the main thread before any render and only read
//   while workers run.
#pragma once

#include <cstdint>

#include "evaluator/raster.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/types.h"

// --- Internal to host ------------------------------------------------------

// Writes count pixels of one destination row from the first elnum lines
// (convert_fix_line_to_native).
typedef void (*convert_fix_line_to_native_fun)(const fix *const lines[4], void *dest, int elnum,
                                               const Q_RasterInfo *dest_rinfo, int count,
                                               int replicate, int alpha_mode, int use_output_lut);
extern convert_fix_line_to_native_fun convert_fix_line_to_native_hook;

// Writes the crop rectangle of whole short-image planes into the host
// destination (fix_images_to_native_image).
typedef void (*fix_images_to_native_image_fun)(const int16_t *const *planes, int elnum,
                                               const Q_RasterInfo *dest_rinfo, uint8_t *dest_pixels,
                                               int alpha_mode, int use_output_lut);
extern fix_images_to_native_image_fun fix_images_to_native_image_hook;

// Writes the alpha of destination pixels x0..x1 of row y from the alpha
// source (set_row_alpha_from_source).
typedef void (*set_row_alpha_from_source_fun)(uint8_t *row, int x0, int x1, int y,
                                              const Q_RasterInfo *dest_rinfo,
                                              const uint8_t *asrc_buffer, const Q_RasterInfo *asrc);
extern set_row_alpha_from_source_fun set_row_alpha_from_source_hook;

// --- Host to internal ------------------------------------------------------

// Converts pixels begin .. end - 1 of one host row starting at src into
// elements 0 .. end - begin - 1 of lines[0 .. elnum - 1]
// (convert_native_to_fix_line).
typedef void (*convert_native_to_fix_line_fun)(Q_RasterInfo *rinfo, const void *src,
                                               int32_t **lines, int end, int step, int begin,
                                               int use_lut, int elnum, int row_offset);
extern convert_native_to_fix_line_fun convert_native_to_fix_line_hook;

// The background pixel of a source in element order (get_src_bg_pixel).
typedef void (*get_src_bg_pixel_fun)(Q_RasterInfo *rinfo, int32_t elnum, int32_t out[4]);
extern get_src_bg_pixel_fun get_src_bg_pixel_hook;

// --- Later subsystems -------------------------------------------------------

// Sample index of pixel (x, y) of the mipmap pyramid's top level
// (get_mipmap_line_pixel, image filters).
typedef int (*get_mipmap_line_pixel_fun)(int x, int y);
extern get_mipmap_line_pixel_fun get_mipmap_line_pixel_hook;

// Attach and free a node's noise cache (make_node_noise_cache,
// free_node_noise_cache, effect routines). Called only for nodes whose
// function is of the noise category.
typedef void (*node_cache_fun)(node *n);
extern node_cache_fun make_node_noise_cache_hook;
extern node_cache_fun free_node_noise_cache_hook;

// --- Optional --------------------------------------------------------------

// Runs a byte pass straight between host rows: count pixels of source rows
// a and b into the destination row dest for a node of elnum elements
// (convert_byte_pair_line). True when done; false, with nothing written,
// unless the sources and the destination hold 8-bit pixels that the plain
// rules convert with every element in the same slot (no tables, no constant
// channels read, an alpha mode the destination takes) and dest overlaps
// neither source, and where the pass declines the pixels. Called directly,
// not through a checked call: while it is not installed the pixel loop
// converts as it always does.
typedef bool (*convert_byte_pair_line_fun)(byte_pair_fun f, int elnum, const Q_RasterInfo *a_rinfo, const uint8_t *a,
                                           const Q_RasterInfo *b_rinfo, const uint8_t *b,
                                           const Q_RasterInfo *dest_rinfo, uint8_t *dest, int count, int alpha_mode,
                                           int use_input_lut, int use_output_lut);
extern convert_byte_pair_line_fun convert_byte_pair_line_hook;
// The same for a byte pass over one source row and a constant
// (convert_byte_const_line): consts[e] the constant's value for element e,
// the first operand when const_first.
typedef bool (*convert_byte_const_line_fun)(byte_const_fun f, int elnum, const fix consts[4], bool const_first,
                                            const Q_RasterInfo *a_rinfo, const uint8_t *a,
                                            const Q_RasterInfo *dest_rinfo, uint8_t *dest, int count, int alpha_mode,
                                            int use_input_lut, int use_output_lut);
extern convert_byte_const_line_fun convert_byte_const_line_hook;
// The same for the byte table pass over one source row (convert_byte_table_line):
// tables[e] the byte each byte of element e gives.
typedef bool (*convert_byte_table_line_fun)(const uint8_t *const tables[4], int elnum, const Q_RasterInfo *a_rinfo,
                                            const uint8_t *a, const Q_RasterInfo *dest_rinfo, uint8_t *dest, int count,
                                            int alpha_mode, int use_input_lut, int use_output_lut);
extern convert_byte_table_line_fun convert_byte_table_line_hook;

// --- Checked calls ---------------------------------------------------------

void call_convert_fix_line_to_native(const fix *const lines[4], void *dest, int elnum,
                                     const Q_RasterInfo *dest_rinfo, int count, int replicate,
                                     int alpha_mode, int use_output_lut);
void call_fix_images_to_native_image(const int16_t *const *planes, int elnum,
                                     const Q_RasterInfo *dest_rinfo, uint8_t *dest_pixels,
                                     int alpha_mode, int use_output_lut);
void call_set_row_alpha_from_source(uint8_t *row, int x0, int x1, int y,
                                    const Q_RasterInfo *dest_rinfo, const uint8_t *asrc_buffer,
                                    const Q_RasterInfo *asrc);
void call_convert_native_to_fix_line(Q_RasterInfo *rinfo, const void *src, int32_t **lines, int end,
                                     int step, int begin, int use_lut, int elnum, int row_offset);
void call_get_src_bg_pixel(Q_RasterInfo *rinfo, int32_t elnum, int32_t out[4]);
int call_get_mipmap_line_pixel(int x, int y);
void call_make_node_noise_cache(node *n);
void call_free_node_noise_cache(node *n);

// Clears every hook (tests).
void clear_converter_hooks();
