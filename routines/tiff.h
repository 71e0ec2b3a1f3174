// A small TIFF utility: writes an RGB picture held in memory as an
// uncompressed 8-bit RGB TIFF (one strip, one directory, big-endian), and
// reads uncompressed big-endian TIFF files with 8-bit RGB or 8-bit grey
// samples into an RGB buffer (3 bytes a pixel, red green blue, top row first,
// no padding). Problems are reported through Q_error at level 8. Functions
// returning int give 0 for success and 1 for failure.
//
// A caller that does not know the size of a picture:
//   tinfo *t = open_tiff_for_read(path);           // aborts when it won't open
//   if (t->valid) { buffer of 3 * t->pixel_count bytes;
//                   read_tiff_pixels_into_rgb_image(t, buffer); }
//   close_tiff(t);
#pragma once

#include <cstdint>
#include <cstdio>

// One file being read. Zero-filled when made.
struct tinfo {
  const char *name;  // the caller's path, not copied: it must outlive the record
  FILE *file_ptr;
  int32_t valid;  // 1 once a readable directory has been read
  int32_t reverse_byte_order;
  int32_t strip_number;
  int32_t pixel_count;
  int32_t image_width;
  int32_t image_length;
  int32_t bits_per_sample;
  int32_t compression;
  int32_t photometric;
  int32_t samples_per_pixel;
  int32_t rows_per_strip;
  int32_t strip_offsets_type;
  int32_t strip_offsets;
  int32_t strip_byte_counts_type;
  int32_t strip_byte_counts;
  int32_t resolution_unit;
  int32_t x_resolution;
  int32_t y_resolution;
};

// The largest picture the reader accepts: 3 bytes a pixel must fit an int.
constexpr int64_t TIFF_MAX_PIXELS = 0x7fffffff / 3;

// Writes the file; width and height must lie in 1..65535.
void write_rgb_tiff_file(const char *path, int width, int height, unsigned char *rgb);

tinfo *open_tiff_for_read(const char *path);
void read_tinfo(tinfo *t);
// Reads every strip, in order, back to back into buffer, which holds
// 3 * pixel_count bytes.
int read_tiff_pixels(tinfo *t, unsigned char *buffer);
int read_tiff_pixels_into_rgb_image(tinfo *t, unsigned char *rgb);
// For a caller that knows the size already: rgb holds 3 * width * height.
// Returns 0 or 1 (the caller may ignore it).
int read_tiff_file_into_rgb_image(const char *path, unsigned char *rgb);
void close_tiff(tinfo *t);

int field_type_size(int type);
void write_image_field(FILE *file, int tag, int type, int count, int value);
void write_int32(FILE *file, int value);
void write_short(FILE *file, int value);
void write_char(FILE *file, int value);
void copy_rgb_to_chars(const unsigned char *rgb, unsigned char *chars, int pixel_count);
void copy_chars_to_rgb(const unsigned char *chars, unsigned char *rgb, int pixel_count);
void unpack_gray_pixels(const unsigned char *gray, unsigned char *rgb, int pixel_count);
