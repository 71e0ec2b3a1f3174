// The TIFF writer and reader. Every multi-byte value in the file is
// big-endian; pixel samples are single bytes. Sizes taken from a file are
// computed in 64 bits and checked against the caller's buffer before anything
// is read into it.
#include "routines/tiff.h"

#include <sys/types.h>

#include <climits>
#include <cstring>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"

namespace {

constexpr int kShort = 3;
constexpr int kLong = 4;
constexpr int kRational = 5;
constexpr int kDataOffset = 174;
constexpr int kXResolutionOffset = 158;
constexpr int kYResolutionOffset = 166;

uint32_t get_u32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
uint32_t get_u16(const unsigned char *p) { return (uint32_t)p[0] << 8 | (uint32_t)p[1]; }

// Reads exactly n bytes at offset; false on a failed seek or a short read.
bool read_at(FILE *f, uint32_t offset, unsigned char *out, size_t n) {
  if (fseeko(f, (off_t)offset, SEEK_SET) != 0) return false;
  return n == 0 || fread(out, 1, n, f) == n;
}

// A block from malloc_check_fun freed on every way out.
struct CheckedBlock {
  explicit CheckedBlock(int64_t size) : p(static_cast<unsigned char *>(malloc_check_fun((int)size, 0, 0))) {}
  ~CheckedBlock() { free_check_fun(p, 0, 0); }
  CheckedBlock(const CheckedBlock &) = delete;
  CheckedBlock &operator=(const CheckedBlock &) = delete;
  unsigned char *p;
};

// Loads one strip table (offsets or byte counts) of n entries, SHORT or
// LONG. A table that fits the 4 bytes of its directory entry is held there
// (read_tinfo keeps the whole field of a pair of SHORTs); a longer one lies
// at the file offset the entry gives. Returns false with the message already
// given when the type is neither or the table is cut short.
bool load_strip_table(tinfo *t, int32_t type, int32_t value, uint32_t *table, const char *type_message) {
  if (type != kLong && type != kShort) {
    Q_error(8, "%s", type_message);
    return false;
  }
  const int64_t n = t->strip_number;
  const int size = field_type_size(type);
  if (n * size > 4) {
    CheckedBlock raw(n * size);
    if (!read_at(t->file_ptr, (uint32_t)value, raw.p, (size_t)(n * size))) {
      Q_error(8, "read_tiff_pixels: %s: the strip table is cut short.", t->name);
      return false;
    }
    for (int64_t i = 0; i < n; i++) table[i] = type == kLong ? get_u32(raw.p + 4 * i) : get_u16(raw.p + 2 * i);
  } else if (type == kShort && n == 2) {
    table[0] = (uint32_t)value >> 16;
    table[1] = (uint32_t)value & 0xffff;
  } else {
    table[0] = (uint32_t)value;
  }
  return true;
}

}  // namespace

int field_type_size(int type) {
  switch (type) {
    case 1:
    case 2:
      return 1;
    case kShort:
      return 2;
    case kLong:
      return 4;
    case kRational:
      return 8;
    default:
      return 0;
  }
}

void write_char(FILE *file, int value) { fputc(value & 0xff, file); }

void write_short(FILE *file, int value) {
  write_char(file, value >> 8);
  write_char(file, value);
}

void write_int32(FILE *file, int value) {
  uint32_t v = (uint32_t)value;
  write_char(file, (int)(v >> 24));
  write_char(file, (int)(v >> 16));
  write_char(file, (int)(v >> 8));
  write_char(file, (int)v);
}

void write_image_field(FILE *file, int tag, int type, int count, int value) {
  write_short(file, tag);
  write_short(file, type);
  write_int32(file, count);
  if (type == kShort) {
    write_short(file, value);
    write_short(file, 0);
  } else {
    write_int32(file, value);
  }
}

void copy_rgb_to_chars(const unsigned char *rgb, unsigned char *chars, int pixel_count) {
  for (int i = 0; i < pixel_count; i++) {
    chars[3 * i] = rgb[3 * i];
    chars[3 * i + 1] = rgb[3 * i + 1];
    chars[3 * i + 2] = rgb[3 * i + 2];
  }
}

void copy_chars_to_rgb(const unsigned char *chars, unsigned char *rgb, int pixel_count) {
  for (int i = pixel_count - 1; i >= 0; i--) {
    rgb[3 * i + 2] = chars[3 * i + 2];
    rgb[3 * i + 1] = chars[3 * i + 1];
    rgb[3 * i] = chars[3 * i];
  }
}

void unpack_gray_pixels(const unsigned char *gray, unsigned char *rgb, int pixel_count) {
  for (int i = pixel_count - 1; i >= 0; i--) {
    unsigned char g = gray[i];
    rgb[3 * i] = g;
    rgb[3 * i + 1] = g;
    rgb[3 * i + 2] = g;
  }
}

void write_rgb_tiff_file(const char *path, int width, int height, unsigned char *rgb) {
  printf("writing tiff file: %s (%d x %d)\n", path, width, height);
  // The directory holds width and height as SHORT values and the strip's
  // byte count as one LONG: anything larger cannot be written faithfully.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
      3 * (int64_t)width * height > INT_MAX) {
    Q_error(8, "write_rgb_tiff_file: bad dims %d x %d.\n", width, height);
    return;
  }
  const int data_bytes = 3 * width * height;
  FILE *f = open_file(path, "w", OPEN_FILE_ABORT | OPEN_FILE_REPORT);
  write_char(f, 'M');
  write_char(f, 'M');
  write_short(f, 42);
  write_int32(f, 8);
  write_short(f, 12);
  // The entries in ascending tag order, as readers expect.
  write_image_field(f, 256, kShort, 1, width);
  write_image_field(f, 257, kShort, 1, height);
  write_image_field(f, 258, kShort, 1, 8);
  write_image_field(f, 259, kShort, 1, 1);
  write_image_field(f, 262, kShort, 1, 2);
  write_image_field(f, 273, kLong, 1, kDataOffset);
  write_image_field(f, 277, kShort, 1, 3);
  write_image_field(f, 278, kShort, 1, height);
  write_image_field(f, 279, kLong, 1, data_bytes);
  write_image_field(f, 282, kRational, 1, kXResolutionOffset);
  write_image_field(f, 283, kRational, 1, kYResolutionOffset);
  write_image_field(f, 296, kShort, 1, 2);
  write_int32(f, 0);
  if (ftello(f) != kXResolutionOffset) Q_error(8, "write tiff: bad x_resolution_addr.");
  write_int32(f, 300);
  write_int32(f, 1);
  write_int32(f, 300);
  write_int32(f, 1);
  if (ftello(f) != kDataOffset) Q_error(8, "write tiff: bad image_data_addr.");
  copy_rgb_to_chars(rgb, rgb, width * height);
  size_t put = fwrite(rgb, 1, (size_t)data_bytes, f);
  if (put != (size_t)data_bytes || ftello(f) != kDataOffset + (off_t)data_bytes)
    Q_error(8, "write tiff: bad end_addr.");
  close_file(f);
}

void read_tinfo(tinfo *t) {
  if (t->file_ptr == nullptr) {
    Q_error(8, "read_tinfo: no file_ptr.");
    abort_to_top_level_cxx(1);
  }
  t->valid = 0;
  unsigned char head[8];
  if (!read_at(t->file_ptr, 0, head, 8)) {
    Q_error(8, "open tiff: %s is not a valid tiff file.", t->name);
    return;
  }
  if (head[0] == 'I' && head[1] == 'I') {
    t->reverse_byte_order = 1;
    Q_error(8, "%s, reverse byte order not supported.", t->name);
    return;
  }
  if (head[0] != 'M' || head[1] != 'M' || get_u16(head + 2) != 42) {
    Q_error(8, "open tiff: %s is not a valid tiff file.", t->name);
    return;
  }
  t->bits_per_sample = 1;
  t->samples_per_pixel = 1;
  t->compression = 1;
  t->photometric = -1;  // absent: grey counts as black is zero, three samples as RGB
  unsigned char count_bytes[2];
  if (!read_at(t->file_ptr, get_u32(head + 4), count_bytes, 2)) {
    Q_error(8, "open tiff: %s: the image directory is cut short.", t->name);
    return;
  }
  const int entries = (int)get_u16(count_bytes);
  const int64_t dir_bytes = (int64_t)entries * 12 + 4;
  CheckedBlock dir(dir_bytes);
  if (fread(dir.p, 1, (size_t)dir_bytes, t->file_ptr) != (size_t)dir_bytes) {
    Q_error(8, "open tiff: %s: the image directory is cut short.", t->name);
    return;
  }
  // RowsPerStrip is unsigned; without it the whole picture is one strip.
  bool rows_given = false;
  uint32_t rows = 0;
  // BitsPerSample may give one value per sample; the entry is kept to be
  // read once the directory is through.
  uint32_t bits_count = 0, bits_field = 0;
  int bits_type = 0;
  int planar = 1;
  for (int i = 0; i < entries; i++) {
    const unsigned char *e = dir.p + 12 * i;
    const int tag = (int)get_u16(e);
    const int type = (int)get_u16(e + 2);
    const uint32_t count = get_u32(e + 4);
    const int type_size = field_type_size(type);
    if (type_size == 0) Q_error(8, "field_type_size: unknown field type.");
    const uint64_t size = (uint64_t)count * (uint64_t)type_size;
    int32_t value;
    if (size > 4)
      value = (int32_t)get_u32(e + 8);
    else if (type == kShort && !(count == 2 && (tag == 273 || tag == 279)))
      value = (int32_t)get_u16(e + 8);
    else
      value = (int32_t)get_u32(e + 8);
    switch (tag) {
      case 256: t->image_width = value; break;
      case 257: t->image_length = value; break;
      case 258:
        t->bits_per_sample = value;
        bits_count = count;
        bits_type = type;
        bits_field = get_u32(e + 8);
        break;
      case 259: t->compression = value; break;
      case 262: t->photometric = value; break;
      case 273:
        t->strip_offsets = value;
        t->strip_offsets_type = type;
        t->strip_number = count > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)count;
        break;
      case 277: t->samples_per_pixel = value; break;
      case 278:
        rows_given = true;
        rows = (uint32_t)value;
        break;
      case 284: planar = value; break;
      case 279:
        t->strip_byte_counts = value;
        t->strip_byte_counts_type = type;
        break;
      case 282: t->x_resolution = value; break;
      case 283: t->y_resolution = value; break;
      case 296: t->resolution_unit = value; break;
      default: break;
    }
  }
  // A strip never holds more rows than the picture has.
  if (!rows_given || (t->image_length > 0 && rows > (uint32_t)t->image_length))
    rows = t->image_length > 0 ? (uint32_t)t->image_length : 0;
  t->rows_per_strip = rows > (uint32_t)INT32_MAX ? 0 : (int32_t)rows;
  // Several BitsPerSample values: one size when they all agree, 0 (refused
  // when the pixels are read) when they do not.
  if (bits_count > 1 && bits_type == kShort) {
    const uint64_t n = bits_count;
    CheckedBlock raw((int64_t)(n > 4 ? 8 : 2 * n));
    bool read = true;
    if (n <= 2) {
      for (int k = 0; k < 4; k++) raw.p[k] = (unsigned char)(bits_field >> (24 - 8 * k));
    } else {
      read = n <= 4 && read_at(t->file_ptr, bits_field, raw.p, (size_t)(2 * n));
    }
    t->bits_per_sample = read ? (int32_t)get_u16(raw.p) : 0;
    for (uint64_t k = 1; read && k < n; k++)
      if (get_u16(raw.p + 2 * k) != (uint32_t)t->bits_per_sample) t->bits_per_sample = 0;
  }
  // A directory that fails a check is reported and refused: reading it
  // would size the picture from nonsense.
  bool ok = true;
  if (t->image_width <= 0) {
    Q_error(8, "read tiff info: bad image_width.");
    ok = false;
  }
  if (t->image_length <= 0) {
    Q_error(8, "read tiff info: bad image_length.");
    ok = false;
  }
  if (t->rows_per_strip <= 0) {
    Q_error(8, "read tiff info: bad rows_per_strip");
    ok = false;
  } else if (((int64_t)t->rows_per_strip + t->image_length - 1) / t->rows_per_strip != t->strip_number ||
             t->strip_number < 1) {
    Q_error(8, "read tiff info: bad strip_number.");
    ok = false;
  }
  if (planar == 2 && t->samples_per_pixel > 1) {
    Q_error(8, "read tiff info: %s keeps its samples in separate planes, which is not supported.", t->name);
    ok = false;
  }
  if (!ok) return;
  const int64_t pixels = (int64_t)t->image_width * t->image_length;
  if (pixels > TIFF_MAX_PIXELS) {
    Q_error(8, "read tiff info: %s is too large (%d x %d).", t->name, t->image_width, t->image_length);
    return;
  }
  t->pixel_count = (int32_t)pixels;
  t->valid = 1;
}

tinfo *open_tiff_for_read(const char *path) {
  tinfo *t = static_cast<tinfo *>(malloc_check_fun((int)sizeof(tinfo), 0, 0));
  memset(t, 0, sizeof *t);
  t->name = path;
  // An open that fails reports and aborts; the record must not leak then.
  struct Guard {
    tinfo *t;
    ~Guard() {
      if (t) free_check_fun(t, 0, 0);
    }
  } guard{t};
  t->file_ptr = open_file(path, "r", OPEN_FILE_ABORT | OPEN_FILE_REPORT);
  guard.t = nullptr;
  try {
    read_tinfo(t);
  } catch (...) {
    close_file(t->file_ptr);
    free_check_fun(t, 0, 0);
    throw;
  }
  return t;
}

int read_tiff_pixels(tinfo *t, unsigned char *buffer) {
  if (t->file_ptr == nullptr) {
    Q_error(8, "read_tiff_pixels: file_ptr not set.");
    return 1;
  }
  if (!t->valid) return 1;
  if (t->strip_number < 1) {
    Q_error(8, "read_tiff_pixels: %s has no strips.", t->name);
    return 1;
  }
  const int64_t n = t->strip_number;
  const int64_t capacity = 3 * (int64_t)t->pixel_count;
  if (n > capacity) {  // more strips than bytes: a damaged directory
    Q_error(8, "read_tiff_pixels: %s has more strips than the picture has bytes.", t->name);
    return 1;
  }
  CheckedBlock offsets_block(n * 4);
  CheckedBlock counts_block(n * 4);
  uint32_t *offsets = reinterpret_cast<uint32_t *>(offsets_block.p);
  uint32_t *counts = reinterpret_cast<uint32_t *>(counts_block.p);
  bool ok = load_strip_table(t, t->strip_offsets_type, t->strip_offsets, offsets,
                             "read_tiff_pixels: strip_offsets type is not int32.");
  ok = load_strip_table(t, t->strip_byte_counts_type, t->strip_byte_counts, counts,
                        "read_tiff_pixels: strip_byte_counts type is not int32.") &&
       ok;
  if (!ok) return 1;
  int64_t total = 0;
  for (int64_t i = 0; i < n; i++) total += counts[i];
  if (total > capacity) {
    Q_error(8, "read_tiff_pixels: the strips of %s hold more bytes than the picture.", t->name);
    return 1;
  }
  int64_t at = 0;
  for (int64_t i = 0; i < n; i++) {
    if (!read_at(t->file_ptr, offsets[i], buffer + at, counts[i])) {
      Q_error(8, "read_tiff_pixels: %s is cut short.", t->name);
      return 1;
    }
    at += counts[i];
  }
  // Strips that declare fewer bytes than the picture leave black, never
  // whatever the buffer held before.
  memset(buffer + at, 0, (size_t)(capacity - at));
  return 0;
}

int read_tiff_pixels_into_rgb_image(tinfo *t, unsigned char *rgb) {
  if (!t->valid) return 1;
  if (t->compression != 1) {
    Q_error(8, "read_tiff: compression is not supported.");
    return 1;
  }
  if (t->samples_per_pixel == 3 || t->samples_per_pixel == 1) {
    if (t->bits_per_sample != 8) {
      Q_error(8, "read_tiff: bits_per_sample other than 8 is not supported.");
      return 1;
    }
    // Three samples are red, green and blue; one is grey, black at zero or
    // (photometric 0) white at zero. Palettes and other colour spaces would
    // be read as something they are not.
    const int p = t->photometric;
    if (t->samples_per_pixel == 3 ? p != -1 && p != 2 : p != -1 && p != 0 && p != 1) {
      Q_error(8, "read_tiff: photometric interpretation %d is not supported.", p);
      return 1;
    }
    if (read_tiff_pixels(t, rgb) != 0) return 1;
    if (t->samples_per_pixel == 3) {
      copy_chars_to_rgb(rgb, rgb, t->pixel_count);
      return 0;
    }
    if (p == 0)
      for (int32_t i = 0; i < t->pixel_count; i++) rgb[i] = (unsigned char)(255 - rgb[i]);
    unpack_gray_pixels(rgb, rgb, t->pixel_count);
    return 0;
  }
  Q_error(8, "read_tiff: samples_per_sample other than 1 or 3 are not supported.");
  return 1;
}

void close_tiff(tinfo *t) {
  if (t->file_ptr == nullptr) {
    Q_error(8, "close_tinfo: no file_ptr.");
    abort_to_top_level_cxx(1);
  }
  close_file(t->file_ptr);
  t->file_ptr = nullptr;
  free_check_fun(t, 0, 0);
}

int read_tiff_file_into_rgb_image(const char *path, unsigned char *rgb) {
  tinfo *t = open_tiff_for_read(path);
  int result;
  try {
    result = read_tiff_pixels_into_rgb_image(t, rgb);
  } catch (...) {
    close_tiff(t);
    throw;
  }
  close_tiff(t);
  return result;
}
