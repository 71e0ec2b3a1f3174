// Raster descriptors: what the engine knows about one host image buffer (its
// box, pixel type, channel set, row layout and constant pixel), the tables of
// the 21 pixel types and 7 channel sets, the operations that add or remove a
// descriptor's channels, and the descriptor printer.
//
// Principles shared by these functions:
// - A descriptor is a plain record filled by the host adapter on the main
//   thread before workers start; workers and converters only read it.
// - Every host pixel has four slots of one width (1, 2 or 4 bytes), in
//   memory order alpha, blue, green, red; luminance lives in the green slot.
//   bytes_per_pixel is 4 x the slot width, whatever channels the type has.
// - Row r of a buffer (0 = row y0) starts raster_row_bytes() x r bytes from
//   the buffer's base; pixel c of a row starts c x bytes_per_pixel bytes in.
//   Offsets are ptrdiff_t: a large float image passes 2^31 bytes.
// - Pixel types and channel sets outside their tables are never an error
//   here: names print as "%x??", flags read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

// The record itself (Q_RasterInfo) and the input descriptors live in the
// render context that the kernels read.
#include "evaluator/render_context.h"

// --- Pixel types ---------------------------------------------------------

// ptype values: the index into ptype_table.
constexpr int32_t PTYPE_NONE = 0;  // "   ?"
constexpr int32_t PTYPE_A8 = 1;
constexpr int32_t PTYPE_RGB8 = 2;
constexpr int32_t PTYPE_BGR8 = 3;
constexpr int32_t PTYPE_RGBA8 = 4;
constexpr int32_t PTYPE_BGRA8 = 5;
constexpr int32_t PTYPE_A16 = 6;
constexpr int32_t PTYPE_RGB16 = 7;
constexpr int32_t PTYPE_RGBA16 = 8;
constexpr int32_t PTYPE_BGRA16 = 9;
constexpr int32_t PTYPE_ARGB16 = 10;
constexpr int32_t PTYPE_AF = 11;
constexpr int32_t PTYPE_RGBF = 12;
constexpr int32_t PTYPE_RGBAF = 13;
constexpr int32_t PTYPE_RGBA16Z = 14;
constexpr int32_t PTYPE_L8 = 15;
constexpr int32_t PTYPE_L16 = 16;
constexpr int32_t PTYPE_LF = 17;
constexpr int32_t PTYPE_LA8 = 18;
constexpr int32_t PTYPE_LA16 = 19;
constexpr int32_t PTYPE_LAF = 20;
constexpr int32_t N_PTYPES = 21;  // also what a channel operation leaves when no type matches

// Channel flags of pixel types and channel sets.
constexpr uint8_t CHANNEL_RGB = 0x01;    // red, green and blue
constexpr uint8_t CHANNEL_ALPHA = 0x02;  // alpha
constexpr uint8_t CHANNEL_Z = 0x04;      // depth
constexpr uint8_t CHANNEL_LUMA = 0x08;   // luminance

// One row of ptype_table.
struct ptype_entry {
  const char *name;           // what ptype_to_str returns
  int8_t bytes_per_channel;   // slot width: 1, 2 or 4
  uint8_t channel_flags;      // CHANNEL_* bits
  int8_t without_alpha;       // pixel_remove_alpha's answer; 0 means unchanged
};

// The 21 pixel types, indexed by ptype.
extern const ptype_entry ptype_table[N_PTYPES];

// --- Channel sets --------------------------------------------------------

// channel_set values: the index into channel_set_table.
constexpr int32_t CSET_NONE = 0;   // "  ?"
constexpr int32_t CSET_RGB = 1;
constexpr int32_t CSET_RGBA = 2;
constexpr int32_t CSET_A = 3;
constexpr int32_t CSET_RGBAZ = 4;
constexpr int32_t CSET_L = 5;
constexpr int32_t CSET_LA = 6;
constexpr int32_t N_CHANNEL_SETS = 7;  // also what a channel operation leaves when no set matches

// One row of channel_set_table.
struct channel_set_entry {
  const char *name;       // printed by print_raster_info
  uint8_t channel_flags;  // CHANNEL_* bits
};

// The 7 channel sets, indexed by channel_set.
extern const channel_set_entry channel_set_table[N_CHANNEL_SETS];

// --- Constant channels ---------------------------------------------------

// Values or-ed into Q_RasterInfo::constbg: the channels the host supplies
// only as the constant pixel. The converters compare constbg with whole
// values (1, 2, 3, 4, 5), never bit by bit.
constexpr int32_t CONSTBG_ALPHA = 0x01;
constexpr int32_t CONSTBG_LUMA = 0x02;
constexpr int32_t CONSTBG_RGB = 0x04;

// --- The process-wide descriptors ----------------------------------------

// The output raster of the current tile and the raster of the temp images
// (their size, their box in the scaled uncropped frame, and in stride their
// row padding in samples). Both point at static records and are never null;
// the host adapter fills them before a render and clears them after.
extern Q_RasterInfo *dest_raster_info;
extern Q_RasterInfo *temp_raster_info;

// --- Operations ----------------------------------------------------------

// The name of a pixel type; a value above 20 is printed as "%x??" into a
// per-thread buffer that the next such call on the thread overwrites.
const char *ptype_to_str(unsigned ptype);

// The channel flags of the descriptor's channel set (0 outside the table).
int raster_channels(Q_RasterInfo *info);

// The pixel type without alpha; the input type when the table says
// unchanged, and for a type outside the table.
int pixel_remove_alpha(int ptype);

// Change a descriptor's channel set and pixel type. Each operation has a
// guard; when it holds, the flag is set or cleared and the channel set and
// pixel type become the first table rows with the new flags (the type also
// with the same slot width), or N_CHANNEL_SETS / N_PTYPES when none has them.
// So adding rgb to bgr8 gives rgb8, and removing alpha from argb16 gives rgb16.
void raster_add_rgb(Q_RasterInfo *info);       // unless the set has luminance
void raster_remove_rgb(Q_RasterInfo *info);    // only when the set has rgb
void raster_add_alpha(Q_RasterInfo *info);     // always
void raster_remove_alpha(Q_RasterInfo *info);  // only when the set has alpha
void raster_add_luma(Q_RasterInfo *info);      // unless the set has rgb
void raster_remove_luma(Q_RasterInfo *info);   // only when the set has luminance

// Sets the wrap box from x, w, y, h scaled by scale, kept inside the box
// (a width or height of 0 or less becomes 1), copies it into the *2 fields,
// and returns wrap_outside: 1 when the unscaled box x..x+w-1, y..y+h-1 does
// not cover the descriptor's box, else 0.
int raster_set_wrap_dims(Q_RasterInfo *info, int x, int w, int y, int h, int scale);

// Prints one descriptor through the debug output:
// " <label> rinfo: <ptype>,<bits>bit <set> (<bpp> B), <w>x<h> (<x0>,<y0>-><x1>,<y1>)"
// with ", stride=<n>" and ", constbg=" plus A, L, RGB when they apply; a
// null descriptor prints " <label> rinfo: NULL.".
void print_raster_info(const char *label, Q_RasterInfo *info);

// --- Addressing helpers --------------------------------------------------

// Bytes from one row of the buffer to the next:
// width x bytes_per_pixel + stride x bits_per_channel / 8 (the last division
// truncating toward zero).
inline ptrdiff_t raster_row_bytes(const Q_RasterInfo *info) {
  return static_cast<ptrdiff_t>(info->width) * info->bytes_per_pixel +
         (static_cast<ptrdiff_t>(info->stride) * info->bits_per_channel) / 8;
}

// Byte offset of the pixel at column c and row r, both counted from the
// box's first column and row.
inline ptrdiff_t raster_pixel_offset(const Q_RasterInfo *info, int32_t c, int32_t r) {
  return static_cast<ptrdiff_t>(r) * raster_row_bytes(info) +
         static_cast<ptrdiff_t>(c) * info->bytes_per_pixel;
}

// Slot width in bytes (1, 2 or 4) and channel flags of a pixel type; 0 for a
// value outside the table.
inline int ptype_bytes_per_channel(int32_t ptype) {
  return ptype >= 0 && ptype < N_PTYPES ? ptype_table[ptype].bytes_per_channel : 0;
}
inline int ptype_channels(int32_t ptype) {
  return ptype >= 0 && ptype < N_PTYPES ? ptype_table[ptype].channel_flags : 0;
}
