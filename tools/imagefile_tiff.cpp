// TIFF files for vzhost, through libtiff: 8- and 16-bit unsigned and 32-bit
// float samples, grey or RGB with an alpha sample or not, either byte order,
// strips or tiles, samples interleaved or in planes, and every compression
// the library reads. Other layouts of 8 bits or less (palette, bilevel,
// YCbCr, CMYK) come through the library's RGBA reader as 8-bit RGB or RGBA.
// Files are written with the image's channels and sample size,
// LZW-compressed, in the machine's byte order.
#include <tiffio.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"
#include "tools/bounded_read.h"
#include "tools/imagefile.h"

namespace {

// The library's messages for the file being read or written. Errors always
// count. Warnings count while pixels are decoded, where they tell of lost
// data (a damaged compressed strip), and whenever they say memory ran out
// (a tag's values dropped); other warnings outside decoding are about tags
// this program has no use for, and the few that lose no data at any time
// (kNoLoss) never count.
struct Messages {
  std::string errors;
  std::string warnings;  // that count
  bool decoding = false;

  bool any() const { return !errors.empty() || !warnings.empty(); }
  std::string text() const {
    if (errors.empty() || warnings.empty()) return errors + warnings;
    return errors + "; " + warnings;
  }
};
thread_local Messages *collected = nullptr;

// The beginnings of warnings that lose no data: advice to convert a file
// written in an old form the library still decodes whole, and JPEG data
// that gives more than its strip needs or names a JFIF revision libjpeg
// does not know (it reads the stream the same).
const char *const kNoLoss[] = {
    "Deprecated and troublesome old-style JPEG compression mode",  // old-style JPEG, as its decoder starts
    "Old-style LZW codes, convert file",                           // LZW of the first, bit-reversed form
    "JPEG strip size exceeds expected dimensions",                 // a last strip of more rows than are left
    "Warning: unknown JFIF revision number",                       // libjpeg, of an APP0 segment
};
// The beginnings of warnings that memory ran out, as the library gives them.
const char *const kNoMemory[] = {"Out of memory", "Not enough memory"};

bool begins(const char *text, const char *const *list, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (strncmp(text, list[i], strlen(list[i])) == 0) return true;
  return false;
}

void append(std::string *to, const char *text) {
  if (!to->empty()) *to += "; ";
  *to += text;
}
void on_error(const char *, const char *format, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  if (collected) append(&collected->errors, text);
}
void on_warning(const char *, const char *format, va_list ap) {
  if (!collected) return;
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  if (begins(text, kNoLoss, std::size(kNoLoss))) return;
  if (collected->decoding || begins(text, kNoMemory, std::size(kNoMemory))) append(&collected->warnings, text);
}

// Routes the library's messages into a record while it lives.
struct Collect {
  explicit Collect(Messages *to) {
    prevError = TIFFSetErrorHandler(on_error);
    prevWarning = TIFFSetWarningHandler(on_warning);
    collected = to;
  }
  ~Collect() {
    TIFFSetErrorHandler(prevError);
    TIFFSetWarningHandler(prevWarning);
    collected = nullptr;
  }
  TIFFErrorHandler prevError, prevWarning;
};

struct TiffClose {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

std::string cannot_read(const std::string &path, const Messages &m) {
  return path + ": cannot read the TIFF file" + (m.any() ? ": " + m.text() : "");
}

// The image turned as the Orientation tag says, from the order of the
// file's rows (row 0 first, column 0 first) to top row first, left column
// first. For 5 to 8 the file's rows are the picture's columns.
void apply_orientation(VzImage *img, int orientation) {
  if (orientation <= ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) return;
  const int W = img->width, H = img->height;  // as stored
  const bool turned = orientation >= ORIENTATION_LEFTTOP;
  const int w = turned ? H : W, h = turned ? W : H;
  const size_t px = (size_t)img->channels * (size_t)img->bytes;
  std::vector<unsigned char> out(img->samples.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int r = y, c = x;  // the stored row and column of picture pixel (x, y)
      switch (orientation) {
        case ORIENTATION_TOPRIGHT: r = y, c = W - 1 - x; break;
        case ORIENTATION_BOTRIGHT: r = H - 1 - y, c = W - 1 - x; break;
        case ORIENTATION_BOTLEFT: r = H - 1 - y, c = x; break;
        case ORIENTATION_LEFTTOP: r = x, c = y; break;
        case ORIENTATION_RIGHTTOP: r = H - 1 - x, c = y; break;
        case ORIENTATION_RIGHTBOT: r = H - 1 - x, c = W - 1 - y; break;
        case ORIENTATION_LEFTBOT: r = x, c = W - 1 - y; break;
      }
      memcpy(&out[((size_t)y * w + x) * px], &img->samples[((size_t)r * W + c) * px], px);
    }
  img->width = w;
  img->height = h;
  img->samples = std::move(out);
}

bool is_alpha(uint16_t kind) { return kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA; }

// Through the library's RGBA reader, in the file's own row order: 8-bit
// RGB, or RGBA when the file's first extra sample is alpha (the reader
// multiplies unassociated alpha in).
bool read_rgba(TIFF *t, const std::string &path, uint32_t w, uint32_t h, bool alpha, uint16_t orientation,
               VzImage *image, Messages *messages, std::string *error) {
  char why[1024] = "";
  if (!TIFFRGBAImageOK(t, why)) return fail(error, path + ": this kind of TIFF file cannot be read (" + why + ")");
  std::vector<uint32_t> raster((size_t)w * h);
  // The reader takes an uncompressed tile only when the buffer its stored
  // bytes are read into is the tile's size, as a file mapped into memory
  // gives it; read through a descriptor, the library's own buffer is
  // rounded up to 1 KB. A buffer of the tile's size is given instead (a
  // tile of more stored bytes does not fit it and fails the read).
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  std::vector<unsigned char> stored;
  if (TIFFIsTiled(t) && compression == COMPRESSION_NONE && TIFFTileSize(t) > 0) {
    stored.resize((size_t)TIFFTileSize(t));
    TIFFReadBufferSetup(t, stored.data(), (tmsize_t)stored.size());
  }
  messages->decoding = true;
  const bool read = TIFFReadRGBAImageOriented(t, w, h, raster.data(), orientation, 1) != 0;
  messages->decoding = false;
  if (!stored.empty()) TIFFReadBufferSetup(t, nullptr, 1);  // the library's own again, before this one goes
  if (!read || messages->any()) return fail(error, cannot_read(path, *messages));
  const int ch = alpha ? 4 : 3;
  image->width = (int)w;
  image->height = (int)h;
  image->channels = ch;
  image->bytes = 1;
  image->samples.resize((size_t)w * h * ch);
  for (size_t i = 0; i < raster.size(); i++) {
    uint32_t p = raster[i];
    unsigned char *d = &image->samples[i * ch];
    d[0] = (unsigned char)TIFFGetR(p);
    d[1] = (unsigned char)TIFFGetG(p);
    d[2] = (unsigned char)TIFFGetB(p);
    if (ch == 4) d[3] = (unsigned char)TIFFGetA(p);
  }
  return true;
}

// Moves to the first directory that holds the picture itself, not a copy
// at reduced resolution (a thumbnail) or a transparency mask, as its
// NewSubfileType says. (The older SubfileType tag is not looked at: the
// library drops it as it reads a directory.) A file of nothing else gives
// its first directory. Each directory the search goes on to is the page it
// may choose: one that cannot be read (damaged, or past the memory it may
// take) ends the read with the library's messages, never a move back to
// an earlier page.
bool choose_directory(TIFF *t, const std::string &path, Messages *messages, std::string *error) {
  for (int d = 0; d < 1000; d++) {
    uint32_t kind = 0;
    const bool secondary =
        TIFFGetField(t, TIFFTAG_SUBFILETYPE, &kind) && (kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK));
    if (!secondary) return true;
    if (TIFFLastDirectory(t)) break;
    if (!TIFFReadDirectory(t) || messages->any()) return fail(error, cannot_read(path, *messages));
  }
  if (TIFFCurrentDirectory(t) != 0 && (!TIFFSetDirectory(t, 0) || messages->any()))
    return fail(error, cannot_read(path, *messages));
  return true;
}

// What a strip or tile of N stored bytes can give at most, by compression:
// N * most bytes of decoded pixels, pixels, or rows, as unit says.
//  - PackBits: a run is 2 bytes for 128.
//  - LZW: a code of at least 9 bits gives one entry of its table of 4096,
//    each at most one byte longer than an earlier one.
//  - Deflate: at most 1032 to 1 (258 bytes for a code of 2 bits); PixarLog
//    is a Deflate stream of 16-bit values, which it gives as floats at most
//    (twice that).
//  - LZMA: a match of at most 273 bytes takes at least 14 decisions of the
//    range coder, and a decision at least 0.022 bits (its probabilities stop
//    at 2017 in 2048): about 7100 to 1, taken twice over.
//  - ZSTD: a block gives at most 128 KiB and takes at least 4 bytes (an RLE
//    block: its header and the byte).
//  - JPEG (new and old style): an 8 x 8 block of a component takes at least
//    a bit (its DC code) and covers at most 16 blocks of pixels (sampling
//    factors of 1 to 4): 8192 pixels a byte. (Arithmetic-coded data can
//    do better; it is held to the same bound.)
//  - CCITT (RLE, Group 3, Group 4): a row takes at least one bit (a
//    vertical code that matches the row above); NeXT: a row at least a byte.
//  - ThunderScan: a byte gives a run of at most 63 pixels; SGILog: a run of
//    a byte plane is 2 bytes for at most 129, and a pixel has 2 to 4 planes.
// JBIG, WebP and LERC have no such bound (a picture of one colour takes a
// few bytes however large), nor has a compression this table does not
// know. A strip or tile of those that claims more than a stored byte gives
// in ZSTD must begin with its codec's header, which gives the strip's
// sizes; where that header cannot be looked into, the claim is refused.
enum class Unit { kBytes, kPixels, kRows, kHeader };
struct Bound {
  uint16_t compression;
  const char *name;
  Unit unit;
  uint64_t most;
};
const Bound kBounds[] = {
    {COMPRESSION_NONE, "uncompressed", Unit::kBytes, 1},
    {COMPRESSION_PACKBITS, "PackBits", Unit::kBytes, 64},
    {COMPRESSION_LZW, "LZW", Unit::kBytes, 4096},
    {COMPRESSION_ADOBE_DEFLATE, "Deflate", Unit::kBytes, 1032},
    {COMPRESSION_DEFLATE, "Deflate", Unit::kBytes, 1032},
    {COMPRESSION_PIXARLOG, "PixarLog", Unit::kBytes, 2064},
    {COMPRESSION_LZMA, "LZMA", Unit::kBytes, 16384},
    {COMPRESSION_ZSTD, "ZSTD", Unit::kBytes, 32768},
    {COMPRESSION_JPEG, "JPEG", Unit::kPixels, 8192},
    {COMPRESSION_OJPEG, "old-style JPEG", Unit::kPixels, 8192},
    {COMPRESSION_CCITTRLE, "CCITT RLE", Unit::kRows, 8},
    {COMPRESSION_CCITTRLEW, "CCITT RLE", Unit::kRows, 8},
    {COMPRESSION_CCITTFAX3, "CCITT Group 3", Unit::kRows, 8},
    {COMPRESSION_CCITTFAX4, "CCITT Group 4", Unit::kRows, 8},
    {COMPRESSION_NEXT, "NeXT", Unit::kRows, 1},
    {COMPRESSION_THUNDERSCAN, "ThunderScan", Unit::kPixels, 63},
    {COMPRESSION_SGILOG, "SGILog", Unit::kPixels, 65},
    {COMPRESSION_SGILOG24, "SGILog", Unit::kPixels, 65},
    {COMPRESSION_JBIG, "JBIG", Unit::kHeader, 32768},
    {COMPRESSION_WEBP, "WebP", Unit::kHeader, 32768},
    {COMPRESSION_LERC, "LERC", Unit::kHeader, 32768},
};
const Bound kUnknown = {0, "this compression", Unit::kHeader, 32768};

// n * m, or the largest number where that does not fit.
uint64_t times(uint64_t n, uint64_t m) { return m != 0 && n > UINT64_MAX / m ? UINT64_MAX : n * m; }
// n + m, or the largest number where that does not fit.
uint64_t plus(uint64_t n, uint64_t m) { return n > UINT64_MAX - m ? UINT64_MAX : n + m; }

// The largest side of a WebP picture.
constexpr uint32_t kWebpMostSide = 16383;

// Whether libtiff turns over the bits of each stored byte of the current
// directory's strips before their decoder reads them, by its FillOrder
// (first bit highest, 1, unless the file says 2) and compression: the
// library does for a FillOrder of 2 except for the decoders that take the
// bytes themselves (JPEG, old-style JPEG, CCITT), and the JBIG decoder
// does for a FillOrder of 1 (libjbig reads the first bit lowest).
bool bits_reversed(TIFF *t, uint16_t compression) {
  uint16_t fill = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  switch (compression) {
    case COMPRESSION_JBIG:
      return fill == FILLORDER_MSB2LSB;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return false;
    default:
      return fill == FILLORDER_LSB2MSB;
  }
}

// The bytes of data[0, n) with their bits turned over, first bit last.
void reverse_bits(unsigned char *data, size_t n) {
  for (size_t k = 0; k < n; k++) {
    unsigned v = data[k];
    v = (v & 0xF0) >> 4 | (v & 0x0F) << 4;
    v = (v & 0xCC) >> 2 | (v & 0x33) << 2;
    v = (v & 0xAA) >> 1 | (v & 0x55) << 1;
    data[k] = (unsigned char)v;
  }
}

// The number of n bytes at p, little- or big-endian.
uint32_t number_at(const unsigned char *p, int n, bool big) {
  uint32_t v = 0;
  for (int k = 0; k < n; k++) v |= (uint32_t)p[big ? n - 1 - k : k] << (8 * k);
  return v;
}

// Whether the stored data of a strip or tile (its first bytes in head, of
// bytes in all) begins as data of a compression without a bound does for
// a strip of width x rows pixels: its header gives those sizes and, where
// it has one, a length within the strip. False with the reason in why;
// *checked false where the data cannot be looked into (LERC compressed
// again with ZSTD, a compression this reader does not know). head holds the
// bytes as the decoder is given them. *across and *down: the sizes the
// header gives, where it gives them.
bool header_describes(TIFF *t, uint16_t compression, const std::vector<unsigned char> &head, uint64_t bytes,
                      uint32_t width, uint64_t rows, bool *checked, std::string *why, uint64_t *across,
                      uint64_t *down) {
  *checked = true;
  const unsigned char *d = head.data();
  const size_t n = head.size();
  const std::string size = std::to_string(width) + " x " + std::to_string(rows);
  auto sizes = [&](uint64_t w, uint64_t h) {
    *across = w;
    *down = h;
    return w == width && h == rows
               ? true
               : fail(why, "its header gives " + std::to_string(w) + " x " + std::to_string(h) + " pixels, not " + size);
  };
  switch (compression) {
    case COMPRESSION_JBIG:  // the header: XD and YD, big-endian, at 4 and 8
      if (n < 20) return fail(why, "it is too short for a JBIG header");
      return sizes(number_at(d + 4, 4, true), number_at(d + 8, 4, true));
    case COMPRESSION_WEBP: {
      if (n < 30 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WEBP", 4) != 0)
        return fail(why, "it does not begin as WebP data does");
      if ((uint64_t)number_at(d + 4, 4, false) + 8 > bytes)
        return fail(why, "its WebP data runs past its end");
      uint32_t wide = 0, high = 0;
      if (memcmp(d + 12, "VP8 ", 4) == 0 && d[23] == 0x9d && d[24] == 0x01 && d[25] == 0x2a) {
        wide = number_at(d + 26, 2, false) & 0x3fff;
        high = number_at(d + 28, 2, false) & 0x3fff;
      } else if (memcmp(d + 12, "VP8L", 4) == 0 && d[20] == 0x2f) {
        const uint32_t v = number_at(d + 21, 4, false);
        wide = (v & 0x3fff) + 1;
        high = ((v >> 14) & 0x3fff) + 1;
      } else if (memcmp(d + 12, "VP8X", 4) == 0) {
        wide = number_at(d + 24, 3, false) + 1;
        high = number_at(d + 27, 3, false) + 1;
      } else {
        return fail(why, "its WebP data is of no kind known");
      }
      // libwebp decodes pictures of at most 16383 pixels a side; a header
      // beyond that (VP8L and VP8X can say so) describes nothing it reads.
      if (wide > kWebpMostSide || high > kWebpMostSide)
        return fail(why, "its header gives " + std::to_string(wide) + " x " + std::to_string(high) +
                             " pixels, more than WebP holds (" + std::to_string(kWebpMostSide) + " a side)");
      return sizes(wide, high);
    }
    case COMPRESSION_LERC: {
      uint32_t again = LERC_ADD_COMPRESSION_NONE;
      TIFFGetField(t, TIFFTAG_LERC_ADD_COMPRESSION, &again);
      std::vector<unsigned char> blob = head;
      if (again == LERC_ADD_COMPRESSION_DEFLATE) {
        // The first bytes inflated.
        blob.assign(64, 0);
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return fail(why, "no memory to inflate it");
        z.next_in = const_cast<unsigned char *>(d);
        z.avail_in = (uInt)n;
        z.next_out = blob.data();
        z.avail_out = (uInt)blob.size();
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        blob.resize(blob.size() - z.avail_out);
        inflateEnd(&z);
        if (rc != Z_OK && rc != Z_STREAM_END) return fail(why, "its Deflate data is damaged");
      } else if (again != LERC_ADD_COMPRESSION_NONE) {
        *checked = false;
        return false;
      }
      // "Lerc2 ", the version, a checksum from version 3, the rows, the
      // columns, from version 4 the depth, the valid pixels, the block
      // size and the blob's length.
      const unsigned char *l = blob.data();
      if (blob.size() < 6 + 4 * 8 || memcmp(l, "Lerc2 ", 6) != 0)
        return fail(why, "it does not begin as LERC data does");
      const uint32_t version = number_at(l + 6, 4, false);
      const unsigned char *ints = l + 10 + (version >= 3 ? 4 : 0);
      const uint32_t length = number_at(ints + 4 * (version >= 4 ? 5 : 4), 4, false);
      if (again == LERC_ADD_COMPRESSION_NONE && length > bytes) return fail(why, "its LERC data runs past its end");
      return sizes(number_at(ints + 4, 4, false), number_at(ints, 4, false));
    }
    default:
      *checked = false;
      return false;
  }
}

// A Deflate stream of the file inflated as the decoder takes it: until it
// has given the bytes of the strip or tile it is read for, and no further
// (what it could give beyond them is never made). Its bytes are read from
// `offset`, at most `count` of them, their bits turned over where the
// library turns them (see bits_reversed).
struct Inflater {
  z_stream z{};
  int fd;
  uint64_t offset, count;
  bool reversed;
  bool ready = false;
  bool ended = false;  // the stream ended, its checksum right
  std::string why;     // where it failed: how
  std::vector<unsigned char> in, out;

  Inflater(int fd_, uint64_t offset_, uint64_t count_, bool reversed_)
      : fd(fd_), offset(offset_), count(count_), reversed(reversed_) {
    ready = inflateInit(&z) == Z_OK;
    if (!ready) why = "no memory to inflate it";
    in.resize((size_t)std::min<uint64_t>(count, 1 << 16));
    out.resize(1 << 16);
  }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;

  // The stored bytes it has taken.
  uint64_t used() const { return z.total_in; }
  // Takes the next stored bytes; false where the file cannot be read.
  bool refill() {
    const ssize_t n = pread(fd, in.data(), (size_t)std::min<uint64_t>(count, in.size()), (off_t)offset);
    if (n <= 0) return fail(&why, "it cannot be read");
    if (reversed) reverse_bits(in.data(), (size_t)n);
    offset += (uint64_t)n;
    count -= (uint64_t)n;
    z.next_in = in.data();
    z.avail_in = (uInt)n;
    return true;
  }
  // Inflates until it has given `upto` bytes in all, or the stream ends.
  // False where it fails (with why set), is cut short first, or at an
  // interrupt.
  bool give(uint64_t upto) {
    if (!ready || !why.empty()) return false;
    while (!ended && z.total_out < upto) {
      if (NRiSys::getInterrupt()) return fail(&why, "the read was interrupted");
      if (z.avail_in == 0 && count > 0 && !refill()) return false;
      z.next_out = out.data();
      z.avail_out = (uInt)std::min<uint64_t>(out.size(), upto - z.total_out);
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc == Z_BUF_ERROR) {  // it needs more than there is
        if (z.avail_in == 0 && count == 0) return fail(&why, "it is cut short");
      } else if (rc != Z_OK) {
        return fail(&why, z.msg ? z.msg : "it is damaged");
      }
    }
    return true;
  }
  // With the bytes of its strip given, whether the stream runs on soundly
  // to its end within `beyond` bytes more (its end and its checksum, which
  // zlib checks there, as writers end a strip's stream with its bytes):
  // false where it fails or is cut short within them; true where it ends,
  // or gives them all and goes on (the decoder stops before that; what
  // comes after is not inflated).
  bool finish(uint64_t beyond) {
    const uint64_t upto = plus(z.total_out, beyond);
    if (!give(upto)) return false;
    if (ended || z.total_out >= upto) return true;
    return fail(&why, "it is cut short");
  }
};

// The stored bytes of one strip or tile as its decoder is given them (their
// bits turned over where the library turns them, see bits_reversed), read
// through a window of 4 KB as a parser walks them: byte() and number() give
// 0 (and set ok false) past the end or where the file cannot be read.
struct StoredBytes {
  int fd;
  uint64_t from, count;
  bool reversed;
  bool ok = true;
  std::vector<unsigned char> window;
  uint64_t windowAt = 0;

  StoredBytes(int fd_, uint64_t from_, uint64_t count_, bool reversed_)
      : fd(fd_), from(from_), count(count_), reversed(reversed_) {}
  unsigned byte(uint64_t at) {
    if (at >= count) {
      ok = false;
      return 0;
    }
    if (window.empty() || at < windowAt || at >= windowAt + window.size()) {
      window.resize((size_t)std::min<uint64_t>(count - at, 4096));
      windowAt = at;
      if (pread(fd, window.data(), window.size(), (off_t)(from + at)) != (ssize_t)window.size()) {
        window.clear();
        ok = false;
        return 0;
      }
      if (reversed) reverse_bits(window.data(), window.size());
    }
    return window[(size_t)(at - windowAt)];
  }
  // n bytes (at most 8) as a number, little- or big-endian.
  uint64_t number(uint64_t at, int n, bool big) {
    uint64_t v = 0;
    for (int k = 0; k < n; k++) v |= (uint64_t)byte(at + (big ? n - 1 - k : k)) << (8 * k);
    return v;
  }
};

// Whether libjpeg decodes the JPEG stream of a strip or tile in more than
// one scan (progressive, or a first scan of fewer components than the
// frame's), for which it keeps the coefficients of the whole strip; true
// too where its markers cannot be followed to the first scan.
bool jpeg_many_scans(StoredBytes *s) {
  if (s->byte(0) != 0xFF || s->byte(1) != 0xD8) return true;
  uint64_t at = 2;
  int components = -1;
  bool progressive = false;
  for (int k = 0; k < 1000 && s->ok; k++) {
    if (s->byte(at) != 0xFF) return true;
    const unsigned marker = s->byte(at + 1);
    if (marker == 0xFF) {  // a fill byte
      at++;
      continue;
    }
    // Markers that carry no length: TEM, RST0 to RST7, SOI and EOI (libjpeg
    // passes over the first two kinds among the tables).
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      at += 2;
      continue;
    }
    const uint64_t length = s->number(at + 2, 2, true);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      components = (int)s->byte(at + 9);
      progressive = marker != 0xC0 && marker != 0xC1 && marker != 0xC9;
    }
    if (marker == 0xDA) return !s->ok || components < 0 || progressive || (int)s->byte(at + 4) < components;
    if (length < 2) return true;
    at += 2 + length;
  }
  return true;
}

// The most that LZMA2 declares as its dictionary, which liblzma allocates
// whole (libtiff sets it no memory limit).
constexpr uint64_t kLzmaMostDictionary = 0xFFFFFFFFull;

// The largest dictionary that the blocks of the xz stream of a strip or
// tile declare, each block read from the stream itself (the index at its
// end may list other blocks than the stream holds; liblzma takes the
// blocks as they come, and the dictionary of each). A block's stored size,
// where its header does not give it, is found by walking its LZMA2 chunks,
// whose headers give theirs. The walk stops where the decoder would: at the
// index, at data it refuses, or at the end of the strip.
uint64_t xz_dictionary(StoredBytes *s) {
  const unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  for (int k = 0; k < 6; k++)
    if (s->byte((uint64_t)k) != magic[k]) return 0;  // liblzma refuses it first
  // The bytes of the check after each block, by its kind.
  const unsigned kind = s->byte(7) & 0x0F;
  const uint64_t check = kind == 0 ? 0 : 4ull << ((kind - 1) / 3);
  uint64_t at = 12, most = 0;
  for (uint64_t blocks = 0; s->ok; blocks++) {
    if ((blocks & 1023) == 0 && NRiSys::getInterrupt()) return kLzmaMostDictionary;
    const unsigned sizeByte = s->byte(at);
    if (sizeByte == 0 || !s->ok) break;  // the index
    // The block header: its size, flags, sizes and filters.
    const uint64_t end = at + ((uint64_t)sizeByte + 1) * 4;
    const unsigned flags = s->byte(at + 1);
    uint64_t pos = at + 2, stored = UINT64_MAX;
    auto read_number = [&] {
      uint64_t v = 0;
      for (int k = 0; k < 9 && pos < end; k++) {
        const unsigned b = s->byte(pos++);
        v |= (uint64_t)(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) break;
      }
      return v;
    };
    if (flags & 0x40) stored = read_number();
    if (flags & 0x80) read_number();
    bool lzma2 = false;
    for (unsigned f = 0; f <= (flags & 3) && pos < end && s->ok; f++) {
      const uint64_t id = read_number(), size = read_number();
      lzma2 = id == 0x21 && size == 1;
      if (lzma2) {
        const unsigned d = s->byte(pos);
        if (d > 40) return most;  // no dictionary liblzma takes: it stops there
        most = std::max(most, d == 40 ? kLzmaMostDictionary : (uint64_t)(2 | (d & 1)) << (d / 2 + 11));
      }
      pos += size;
    }
    if (!s->ok || !lzma2) break;  // cut short, or no filter chain liblzma decodes
    // The block's stored data: as its header gives it, or its chunks.
    pos = end;
    if (stored != UINT64_MAX) {
      pos = plus(pos, stored);
    } else {
      for (uint64_t chunks = 0; s->ok; chunks++) {
        if ((chunks & 4095) == 4095 && NRiSys::getInterrupt()) return kLzmaMostDictionary;
        const unsigned control = s->byte(pos);
        if (control == 0) {
          pos++;
          break;
        }
        if (control == 1 || control == 2) {
          pos += 3 + s->number(pos + 1, 2, true) + 1;
        } else if (control >= 0x80) {
          pos += (control >= 0xC0 ? 6 : 5) + s->number(pos + 3, 2, true) + 1;
        } else {
          return most;  // no chunk: liblzma stops there
        }
      }
    }
    // Padded to 4 bytes, then the check.
    if (pos >= s->count) break;
    at = plus((pos + 3) / 4 * 4, check);
    if (at >= s->count) break;
  }
  return most;
}

// The most a ZSTD window may be: the decoder refuses a frame that asks for
// more.
constexpr uint64_t kZstdMostWindow = 1ull << 27;

// The largest window that the ZSTD frames of a strip or tile declare, as
// the decoder holds it.
uint64_t zstd_window(StoredBytes *s) {
  uint64_t at = 0, most = 0;
  for (uint64_t frames = 0; at < s->count && s->ok; frames++) {
    if ((frames & 4095) == 4095 && NRiSys::getInterrupt()) return kZstdMostWindow;
    const uint64_t magic = s->number(at, 4, false);
    if ((magic & 0xFFFFFFF0) == 0x184D2A50) {  // a skippable frame
      at += 8 + s->number(at + 4, 4, false);
      continue;
    }
    if (magic != 0xFD2FB528) break;  // the decoder stops there
    const unsigned descriptor = s->byte(at + 4);
    const unsigned sizeFlag = descriptor >> 6, dictionaryFlag = descriptor & 3;
    const bool single = (descriptor >> 5) & 1, checksum = (descriptor >> 2) & 1;
    uint64_t pos = at + 5, window = 0;
    if (!single) {
      const unsigned w = s->byte(pos++);
      const uint64_t base = 1ull << (10 + (w >> 3));
      window = base + base / 8 * (w & 7);
    }
    pos += dictionaryFlag == 3 ? 4 : dictionaryFlag;
    const int sizeBytes = sizeFlag == 0 ? (single ? 1 : 0) : 1 << sizeFlag;
    if (single) window = s->number(pos, sizeBytes, false) + (sizeBytes == 2 ? 256 : 0);
    pos += (uint64_t)sizeBytes;
    most = std::max(most, std::min(window, kZstdMostWindow));
    for (uint64_t blocks = 0, last = 0; !last && s->ok; blocks++) {
      if ((blocks & 4095) == 4095 && NRiSys::getInterrupt()) return kZstdMostWindow;
      const uint64_t block = s->number(pos, 3, false);
      last = block & 1;
      const unsigned type = (block >> 1) & 3;
      if (type == 3) return most;  // the decoder stops there
      pos += 3 + (type == 1 ? 1 : block >> 3);
    }
    at = pos + (checksum ? 4 : 0);
  }
  return most;
}

// The bits of a VP8L stream, lowest first; past the end of the strip they
// are 0 (and the strip's bytes not ok).
struct Bits {
  StoredBytes *s;
  uint64_t at;  // in bits
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; k++, at++) v |= (uint32_t)((s->byte(at / 8) >> (at % 8)) & 1) << k;
    return v;
  }
};

// A prefix code of VP8L as libwebp builds it from its code lengths: the
// codes in order of length, then of symbol, read from their first bit; a
// code of one symbol is read in no bits. False where libwebp refuses the
// lengths (no symbol, or a code that is not complete).
struct Vp8lCode {
  int single = -1;               // the symbol of a code of one
  uint16_t count[16] = {};       // codes of each length
  std::vector<uint16_t> sorted;  // the symbols by length, then value

  bool build(const std::vector<uint8_t> &lengths) {
    for (size_t k = 0; k < lengths.size(); k++)
      if (lengths[k]) {
        count[lengths[k]]++;
        single = (int)k;
      }
    sorted.clear();
    for (int len = 1; len < 16; len++)
      for (size_t k = 0; k < lengths.size(); k++)
        if (lengths[k] == len) sorted.push_back((uint16_t)k);
    if (sorted.size() <= 1) return sorted.size() == 1;
    single = -1;
    int64_t left = 1;
    for (int len = 1; len < 16; len++) {
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    return left == 0;
  }
  // The next symbol, or -1.
  int read(Bits *b) const {
    if (single >= 0) return single;
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
      code |= (int)b->read(1);
      if (code - first < count[len]) return sorted[(size_t)(index + code - first)];
      index += count[len];
      first = (first + count[len]) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// Reads a prefix code of VP8L of `alphabet` symbols into *code; false
// where libwebp refuses it.
bool read_vp8l_code(Bits *b, int alphabet, Vp8lCode *code) {
  std::vector<uint8_t> lengths((size_t)alphabet, 0);
  if (b->read(1)) {  // one or two symbols, given
    const int symbols = (int)b->read(1) + 1;
    const uint32_t first = b->read(b->read(1) ? 8 : 1);
    if (first < (uint32_t)alphabet) lengths[first] = 1;
    if (symbols == 2) {
      const uint32_t second = b->read(8);
      if (second < (uint32_t)alphabet) lengths[second] = 1;
    }
  } else {  // code lengths, themselves in a prefix code
    static const uint8_t kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<uint8_t> of(19, 0);
    const int n = (int)b->read(4) + 4;
    for (int k = 0; k < n; k++) of[kOrder[k]] = (uint8_t)b->read(3);
    Vp8lCode lengthCode;
    if (!lengthCode.build(of)) return false;
    int most = alphabet;
    if (b->read(1)) {
      most = 2 + (int)b->read(2 + 2 * (int)b->read(3));
      if (most > alphabet) return false;
    }
    int previous = 8;
    for (int symbol = 0; symbol < alphabet && most-- > 0;) {
      const int len = lengthCode.read(b);
      if (len < 0) return false;
      if (len < 16) {
        lengths[(size_t)symbol++] = (uint8_t)len;
        if (len) previous = len;
        continue;
      }
      static const int kExtra[3] = {2, 3, 7}, kOffset[3] = {3, 3, 11};
      int repeat = (int)b->read(kExtra[len - 16]) + kOffset[len - 16];
      if (symbol + repeat > alphabet) return false;
      while (repeat-- > 0) lengths[(size_t)symbol++] = (uint8_t)(len == 16 ? previous : 0);
    }
  }
  return b->s->ok && code->build(lengths);
}

// Decodes an image of w x h pixels within a VP8L stream (a colour cache,
// five prefix codes and its pixels, as libwebp reads an image that is not
// the picture itself) into *pixels, of the *budget of pixels left to
// decode; false where libwebp refuses it, where the budget does not hold
// it, or at an interrupt.
bool decode_vp8l_image(Bits *b, uint32_t w, uint32_t h, std::vector<uint32_t> *pixels, uint64_t *budget) {
  const uint64_t total = (uint64_t)w * h;
  if (total > *budget) return false;
  *budget -= total;
  int cacheBits = 0;
  if (b->read(1)) {
    cacheBits = (int)b->read(4);
    if (cacheBits < 1 || cacheBits > 11) return false;
  }
  Vp8lCode codes[5];
  const int alphabets[5] = {256 + 24 + (cacheBits ? 1 << cacheBits : 0), 256, 256, 256, 40};
  for (int k = 0; k < 5; k++)
    if (!read_vp8l_code(b, alphabets[k], &codes[k])) return false;
  // Codes of one literal symbol each give a picture of one colour, from no
  // bits.
  if (codes[0].single >= 0 && codes[0].single < 256 && codes[1].single >= 0 && codes[2].single >= 0 &&
      codes[3].single >= 0) {
    pixels->assign((size_t)total, (uint32_t)codes[3].single << 24 | (uint32_t)codes[1].single << 16 |
                                      (uint32_t)codes[0].single << 8 | (uint32_t)codes[2].single);
    return b->s->ok && !NRiSys::getInterrupt();
  }
  std::vector<uint32_t> cache(cacheBits ? (size_t)1 << cacheBits : 0);
  auto remember = [&](uint32_t argb) {
    if (cacheBits) cache[(0x1e35a7bdu * argb) >> (32 - cacheBits)] = argb;
  };
  // A length or distance from its prefix symbol and extra bits.
  auto copy_size = [&](int symbol) -> uint64_t {
    if (symbol < 4) return (uint64_t)symbol + 1;
    const int extra = (symbol - 2) >> 1;
    return ((uint64_t)(2 + (symbol & 1)) << extra) + b->read(extra) + 1;
  };
  static const uint8_t kCodeToPlane[120] = {
      0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
      0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
      0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
      0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
      0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
      0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
      0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};
  pixels->assign((size_t)total, 0);
  uint32_t *out = pixels->data();
  for (uint64_t at = 0, polled = 0; at < total;) {
    if (at >= polled) {
      if (NRiSys::getInterrupt() || !b->s->ok) return false;
      polled = at + 65536;
    }
    const int green = codes[0].read(b);
    if (green < 0) return false;
    if (green < 256) {
      const int red = codes[1].read(b), blue = codes[2].read(b), alpha = codes[3].read(b);
      if (red < 0 || blue < 0 || alpha < 0) return false;
      out[at] = (uint32_t)alpha << 24 | (uint32_t)red << 16 | (uint32_t)green << 8 | (uint32_t)blue;
      remember(out[at++]);
    } else if (green < 256 + 24) {
      const uint64_t length = copy_size(green - 256);
      const int symbol = codes[4].read(b);
      if (symbol < 0) return false;
      const uint64_t code = copy_size(symbol);
      uint64_t distance = code - 120;
      if (code <= 120) {
        const int plane = kCodeToPlane[code - 1];
        const int64_t d = (int64_t)(plane >> 4) * w + 8 - (plane & 0xf);
        distance = d >= 1 ? (uint64_t)d : 1;
      }
      if (distance > at || length > total - at) return false;
      for (uint64_t k = 0; k < length; k++, at++) remember(out[at] = out[at - distance]);
    } else {
      const size_t key = (size_t)(green - 256 - 24);
      if (key >= cache.size()) return false;
      remember(out[at++] = cache[key]);
    }
  }
  return b->s->ok;
}

// What libwebp allocates for the Huffman codes of a lossless (VP8L) picture
// in the WebP data of a strip or tile: a table of 2300 codes, and one of
// 654 to 2704 more by the size of its colour cache, of 4 bytes each, and
// 576 bytes of state, for each group of codes that its entropy image
// names (the largest group named and one, or where that is more than 1000
// or than the picture's pixels, the groups named), with the entropy image
// and a map of its groups. The transforms' images and the entropy image
// are decoded as libwebp decodes them, as many pixels in all as a quarter
// of the strip's `pixels` and a palette (those of a picture of the strip's
// sizes); where that fails (libwebp would refuse the data, or its images
// are larger) the worst is taken: the largest cache and a group for every
// 4 x 4 pixels, as many as 65536. Lossy (VP8) data keeps no such codes.
uint64_t webp_huffman_memory(StoredBytes *s, uint64_t pixels) {
  if (s->count < 21 || s->number(0, 4, false) != 0x46464952) return 0;  // "RIFF"
  // The chunks after "WEBP": the first VP8L or VP8 one is the picture.
  uint64_t at = 12;
  for (int k = 0; k < 64 && at + 8 <= s->count && s->ok; k++) {
    const uint64_t fourcc = s->number(at, 4, false), size = s->number(at + 4, 4, false);
    if (fourcc == 0x20385056) return 0;  // "VP8 ": lossy
    if (fourcc == 0x4C385056) break;     // "VP8L"
    at += 8 + size + (size & 1);
  }
  if (!s->ok || at + 8 > s->count || s->number(at, 4, false) != 0x4C385056 || s->byte(at + 8) != 0x2f) return 0;
  Bits b{s, (at + 9) * 8};
  uint32_t across = b.read(14) + 1, down = b.read(14) + 1;
  b.read(4);  // alpha, version
  static const uint64_t kCacheCodes[12] = {654, 656, 658, 662, 670, 686, 718, 782, 912, 1168, 1680, 2704};
  auto ceil_shift = [](uint32_t n, int bits) { return (uint32_t)(((uint64_t)n + (1u << bits) - 1) >> bits); };
  auto memory = [&](uint64_t groups, int cache, uint64_t grid, uint64_t named) {
    return groups * ((2300 + kCacheCodes[cache]) * 4 + 576) + grid * 4 + named * 4;
  };
  const uint64_t worstGrid = (uint64_t)ceil_shift(across, 2) * ceil_shift(down, 2);
  const uint64_t worst = memory(std::min<uint64_t>(65536, std::max<uint64_t>(worstGrid, 1000)), 11, worstGrid, 65536);
  std::vector<uint32_t> image;
  uint64_t budget = pixels / 4 + 256;
  unsigned seen = 0;
  while (b.read(1)) {
    const unsigned type = b.read(2);
    if (seen & (1u << type)) return worst;  // libwebp refuses a transform twice
    seen |= 1u << type;
    if (type == 0 || type == 1) {  // predictor, colour: an image of a pixel for every 2^bits a side
      const int bits = (int)b.read(3) + 2;
      if (!decode_vp8l_image(&b, ceil_shift(across, bits), ceil_shift(down, bits), &image, &budget)) return worst;
    } else if (type == 3) {  // a palette, after which pixels are packed
      const uint32_t colours = b.read(8) + 1;
      const int bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
      if (!decode_vp8l_image(&b, colours, 1, &image, &budget)) return worst;
      across = ceil_shift(across, bits);
    }
  }
  int cache = 0;
  if (b.read(1)) {
    cache = (int)b.read(4);
    if (cache < 1 || cache > 11) return worst;
  }
  if (!b.read(1)) return s->ok ? memory(1, cache, 0, 0) : worst;  // one group
  const int scale = (int)b.read(3) + 2;
  const uint32_t gridAcross = ceil_shift(across, scale), gridDown = ceil_shift(down, scale);
  if (!decode_vp8l_image(&b, gridAcross, gridDown, &image, &budget)) return worst;
  uint64_t named = 0;
  for (uint32_t p : image) named = std::max<uint64_t>(named, ((p >> 8) & 0xffff) + 1);
  uint64_t groups = named;
  if (named > 1000 || named > (uint64_t)across * down) {
    std::vector<bool> used(named, false);
    groups = 0;
    for (uint32_t p : image)
      if (!used[(p >> 8) & 0xffff]) {
        used[(p >> 8) & 0xffff] = true;
        groups++;
      }
  }
  return memory(groups, cache, image.size(), named);
}

// What the stored data of a strip or tile declares of what its decoder
// allocates, by its compression: for JPEG 1 where it decodes in more than
// one scan, the LZMA dictionary, the ZSTD window, the Huffman codes of
// lossless WebP (of a strip of `pixels`), the planes of JBIG; 0 for the
// others. Without `walk` the most each can declare is given for those whose
// data must be walked to its end (JPEG's markers, the xz blocks, the ZSTD
// frames).
uint64_t stream_declares(uint16_t compression, StoredBytes *s, bool walk, uint64_t pixels) {
  switch (compression) {
    case COMPRESSION_JPEG:
      return !walk || jpeg_many_scans(s) ? 1 : 0;
    case COMPRESSION_LZMA:
      return walk ? xz_dictionary(s) : kLzmaMostDictionary;
    case COMPRESSION_ZSTD:
      return walk ? zstd_window(s) : kZstdMostWindow;
    case COMPRESSION_WEBP:
      return webp_huffman_memory(s, pixels);
    case COMPRESSION_JBIG:
      return std::max<unsigned>(1, s->byte(2));
    default:
      return 0;
  }
}

// What a decoder keeps beside the strip buffers, by its compression, for a
// strip or tile of `across` x `rows` pixels of `samples` samples each that
// decodes to `decoded` bytes, whose stored data declares what
// stream_declares gives (`declared`); `once` is set to what
// it allocates once for the whole file, the result is what it takes for
// that strip alone (freed before the next). Where the library's or codec
// library's own allocations vary a little, the count errs above them.
uint64_t codec_memory(TIFF *t, uint16_t compression, uint32_t across, uint64_t rows, uint32_t samples,
                      uint64_t decoded, uint64_t rowBytes, uint64_t declared, uint64_t *once) {
  const uint64_t pixels = (uint64_t)across * rows;
  // Tables, states and pools of a fixed size: a codec's own (LZW's table
  // of 5119 codes of 16 bytes; zlib's or libdeflate's state and window of
  // 32 KB; PixarLog's conversion tables; LZMA's probabilities; ZSTD's
  // context and its blocks in and out of 128 KB), and 1 MB where a codec
  // library keeps pools of its own (libtiff's own estimate for libjpeg).
  const uint64_t kTables = 256 << 10, kPools = 1 << 20;
  *once = 0;
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: {
      // Two arrays of runs of 4 bytes a pixel of a row (and one more), and
      // for 2-D coding as many again for the row above and a reference row.
      uint32_t options = 0;
      if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &options);
      const bool twoD = compression == COMPRESSION_CCITTFAX4 || (options & GROUP3OPT_2DENCODING);
      const uint64_t runs = ((uint64_t)across + 1 + 31) / 32 * 32;
      *once = runs * 2 * 4 * (twoD ? 2 : 1) + (twoD ? rowBytes : 0) + kTables;
      return 0;
    }
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      *once = kTables;
      return 0;
    case COMPRESSION_PIXARLOG:
      // The strip as 16-bit values, and zlib's and the conversion tables.
      *once = times(pixels, (uint64_t)samples * 2) + kTables;
      return 0;
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
      *once = times(pixels, 4) + kTables;  // the strip translated, 4 bytes a pixel at most
      return 0;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: {
      // libjpeg's rows of samples (up to 4 x 8 rows an MCU row, with the
      // rows above and below it, and its output), and, when it decodes in
      // more than one scan, a coefficient of 2 bytes for each sample of the
      // strip (in blocks padded to the MCU of up to 32 x 32 pixels). Old
      // style JPEG may hold the whole picture in one stream: it is given
      // as the strip.
      const uint64_t wide = ((uint64_t)across + 31) / 32 * 32, high = (rows + 31) / 32 * 32;
      uint64_t use = times(wide * samples, 128) + kPools;
      if (compression == COMPRESSION_OJPEG || declared) use += times(wide * high, (uint64_t)samples * 2);
      if (compression == COMPRESSION_OJPEG) use += times(wide * samples, 64);  // its own rows of samples
      return use;
    }
    case COMPRESSION_LZMA:
      return plus(declared, kTables);
    case COMPRESSION_ZSTD:
      return plus(declared, 2 * kTables);
    case COMPRESSION_WEBP:
      // libwebp's pixels of 4 bytes (lossless) or rows, the library's own
      // copy of the strip, and the Huffman codes of lossless data.
      return times(pixels, 8) + times(decoded, 2) + kPools + declared;
    case COMPRESSION_LERC:
      // The strip inflated, its mask and LERC's own copies.
      return times(decoded, 4) + times(pixels, 2) + kPools;
    case COMPRESSION_JBIG: {
      // The strip as JBIG-KIT decodes it, two layers of each of the planes
      // its header gives (the header gives the strip's sizes: see
      // check_strips), and the library's copy.
      return times(times((across + 7) / 8 * rows, 2), declared) + decoded + kPools;
    }
    default:
      return 0;  // none, PackBits, NeXT, ThunderScan: nothing beside
  }
}

// The largest tile side that a picture of `side` pixels is read with: the
// side rounded up to the 16 that TIFF asks of tiles, or, for a small
// picture, the tile sizes that writers give whatever the picture (tiffcp
// tiles a picture of a few pixels in 256 x 256).
constexpr uint32_t kTileSideAnyPicture = 1024;
uint64_t most_tile_side(uint32_t side) {
  return std::max<uint64_t>(((uint64_t)side + 15) / 16 * 16, kTileSideAnyPicture);
}

// Whether the strips (or tiles) of the current directory can hold the
// picture of w x h pixels it claims, asked before anything is allocated for
// it: the library decodes its compression, and each strip or tile lies
// within the file and holds at least the stored bytes that its compression
// needs for its pixels (see kBounds), and all of them together, each stored
// byte counted once, the pixels of all. Then the picture and what reading
// it takes must fit the memory limit, before any stream is walked; then a
// Deflate stream is inflated past its strip's bytes to its end, where its
// checksum is checked, if that comes within as many bytes again (the
// library stops as soon as it has the pixels, so damage that still decodes
// would go unseen; what a stream could give beyond that is never made).
// Each check takes the stored bytes as the decoder is given them (see
// bits_reversed). *buffers: the bytes that reading allocates beside the
// picture: a decoded strip or tile (one a plane, as the RGBA reader takes
// them), the decoder's own copy of one, one as stored, and what the decoder
// keeps beside them by its compression (see codec_memory). A tile larger
// than its picture needs (see most_tile_side) is refused first.
bool check_strips(TIFF *t, int fd, const std::string &path, uint32_t w, uint32_t h, uint64_t *buffers,
                  std::string *error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(error, path + ": cannot read the TIFF file: " + strerror(errno));
  const uint64_t fileSize = (uint64_t)st.st_size;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, spp = 1;
  uint32_t rowsPerStrip = h, tileWidth = 0, tileLength = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, h));
  const bool tiled = TIFFIsTiled(t);
  if (tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
    // A decoder works by the tile's rows, however little of them the
    // picture takes: a tile is as large as its picture needs at most.
    if (tileWidth > most_tile_side(w) || tileLength > most_tile_side(h))
      return fail(error, path + ": the TIFF file's tiles are malformed: they are " + std::to_string(tileWidth) +
                             " x " + std::to_string(tileLength) + " pixels, for a picture of " + std::to_string(w) +
                             " x " + std::to_string(h) + " (a tile is at most the picture's side rounded up to 16, or " +
                             std::to_string(kTileSideAnyPicture) + ", a side)");
  }
  if (!TIFFIsCODECConfigured(compression))
    return fail(error, path + ": the TIFF file's compression " + std::to_string(compression) +
                           " is not one that this build of libtiff decodes");
  const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint32_t>(1, spp) : 1;
  const uint32_t perPlane = std::max<uint32_t>(1, count / planes);
  const Bound *found = std::find_if(std::begin(kBounds), std::end(kBounds),
                                    [&](const Bound &b) { return b.compression == compression; });
  const Bound &bound = found != std::end(kBounds) ? *found : kUnknown;
  const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  const std::string what = tiled ? "tile" : "strip";
  const std::string claims =
      path + ": the TIFF file claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels, but ";
  if (count == 0) return fail(error, claims + "has no " + what + "s");
  const std::string claim = claims + "its " + what + " ";
  // The decoded bytes, pixels and rows of strip or tile i, and its share of
  // the claim in the bound's unit.
  struct Extent {
    uint64_t need, pixels, rows, has;
  };
  auto extent_of = [&](uint32_t i) {
    Extent e;
    if (tiled) {
      e.need = (uint64_t)TIFFTileSize64(t);
      e.rows = tileLength;
      e.pixels = (uint64_t)tileWidth * tileLength;
    } else {
      const uint64_t row0 = (uint64_t)(i % perPlane) * rowsPerStrip;
      e.rows = row0 >= h ? 0 : std::min<uint64_t>(rowsPerStrip, h - row0);
      e.need = e.rows == 0 ? 0 : (uint64_t)TIFFVStripSize64(t, (uint32_t)e.rows);
      e.pixels = e.rows * w;
    }
    e.has = bound.unit == Unit::kPixels ? e.pixels : bound.unit == Unit::kRows ? e.rows : e.need;
    return e;
  };
  // What `held` (the claim and the stored bytes) makes at most, fewer than
  // the pixels of `whose` strips: the end of a refusal.
  auto short_of = [&](const std::string &held, uint64_t most, uint64_t has, const char *whose) {
    const std::string name = bound.name, at = std::to_string(most), of = std::to_string(has);
    switch (bound.unit) {
      case Unit::kBytes:
        return fail(error, held + (bound.most == 1 ? std::string("") : "which " + name + " makes at most " + at + ", ") +
                               "fewer than the " + of + " bytes of " + whose + " pixels" +
                               (bound.most == 1 ? " (uncompressed)" : ""));
      case Unit::kPixels:
        return fail(error, held + "which " + name + " makes at most " + at + " pixels, fewer than " + whose + " " + of);
      case Unit::kRows:
        return fail(error, held + "which " + name + " makes at most " + at + " rows, fewer than " + whose + " " + of);
      case Unit::kHeader:
        break;
    }
    return fail(error, held + "which " + name + " is taken to make at most " + at + " (it has no firmer bound), " +
                           "fewer than the " + of + " bytes of " + whose + " pixels");
  };
  const uint32_t across = tiled ? tileWidth : w;
  const bool reversed = bits_reversed(t, compression);
  // The least the picture takes as it is read (see vz_read_tiff_here): a
  // byte a pixel, or a sample's bytes.
  uint16_t bps = 8;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  const uint64_t leastPicture = times((uint64_t)w * h, bps == 16 || bps == 32 ? bps / 8 : 1);
  // Whether the data of a compression without a bound begins with a header
  // that describes strip i; *checked false where it cannot be looked into.
  // libjbig allocates the planes of the picture its header gives before the
  // library compares that with the strip: where they do not fit, the file
  // needs that memory.
  auto header_fits = [&](uint32_t i, uint64_t offset, uint64_t bytes, uint64_t rows, bool *checked) {
    std::vector<unsigned char> head((size_t)std::min<uint64_t>(bytes, 64));
    if (pread(fd, head.data(), head.size(), (off_t)offset) != (ssize_t)head.size())
      return fail(error, path + ": cannot read the TIFF file: " + strerror(errno ? errno : EIO));
    if (reversed) reverse_bits(head.data(), head.size());
    std::string why;
    uint64_t saysAcross = 0, saysDown = 0;
    if (header_describes(t, compression, head, bytes, across, rows, checked, &why, &saysAcross, &saysDown) ||
        !*checked)
      return true;
    if (compression == COMPRESSION_JBIG && head.size() >= 20) {
      const uint64_t layers = times(times((saysAcross + 7) / 8, saysDown), 2 * std::max<uint64_t>(1, head[2]));
      if (!vz_memory_fits(std::min(plus(leastPicture, layers), UINT64_MAX >> 1), path, error)) return false;
    }
    return fail(error, claim + std::to_string(i) + " holds " + std::to_string(bytes) + " bytes, which are no " +
                           bound.name + " data of " + std::to_string(across) + " x " + std::to_string(rows) +
                           " pixels: " + why);
  };
  uint64_t largestDecoded = 0, largestStored = 0, codecOnce = 0, codecStrip = 0;
  const uint32_t samples = planar == PLANARCONFIG_SEPARATE ? 1 : std::max<uint16_t>(1, spp);
  const uint64_t rowBytes = (uint64_t)(tiled ? TIFFTileRowSize64(t) : TIFFScanlineSize64(t));
  const std::string interrupted = path + ": the read was interrupted";
  // The claim of all the strips or tiles, and where their stored bytes lie.
  uint64_t claimed = 0;
  struct Stored {
    uint64_t from, to;
    uint32_t strip;
    bool operator<(const Stored &o) const { return from != o.from ? from < o.from : to < o.to; }
  };
  std::vector<Stored> ranges;
  for (uint32_t i = 0; i < count; i++) {
    if ((i & 1023) == 1023 && NRiSys::getInterrupt()) return fail(error, interrupted);
    const uint64_t offset = TIFFGetStrileOffset(t, i), bytes = TIFFGetStrileByteCount(t, i);
    if (bytes == 0 || offset > fileSize || bytes > fileSize - offset)
      return fail(error, claim + std::to_string(i) + " (" + std::to_string(bytes) + " bytes at " +
                             std::to_string(offset) + ") does not lie within the file's " + std::to_string(fileSize) +
                             " bytes");
    const Extent e = extent_of(i);
    largestDecoded = std::max(largestDecoded, e.need);
    largestStored = std::max(largestStored, bytes);
    claimed = std::min(UINT64_MAX - e.has, claimed) + e.has;
    ranges.push_back({offset, offset + bytes, i});
    const uint64_t most = times(bytes, bound.most);
    auto held = [&] { return claim + std::to_string(i) + " holds " + std::to_string(bytes) + " bytes, "; };
    // Without a bound, the data's own header must describe the strip; a
    // JBIG header always (JBIG-KIT decodes what it says before the library
    // compares it with the strip).
    if ((most < e.has && bound.unit == Unit::kHeader) || compression == COMPRESSION_JBIG) {
      bool checked = false;
      if (!header_fits(i, offset, bytes, e.rows, &checked)) return false;
      if (!checked) return short_of(held(), most, e.has, "its");
    } else if (most < e.has) {
      return short_of(held(), most, e.has, "its");
    }
  }
  // Strips that share stored bytes (a writer may point strips of the same
  // pixels at one copy) get no more from them together than from the bytes
  // they hold between them: each stored byte is counted once.
  std::sort(ranges.begin(), ranges.end());
  uint64_t distinct = 0, reached = 0;
  for (const Stored &r : ranges) {
    if (r.to > std::max(r.from, reached)) distinct += r.to - std::max(r.from, reached);
    reached = std::max(reached, r.to);
  }
  const uint64_t most = times(distinct, bound.most);
  if (most < claimed) {
    const std::string held = claims + "its " + std::to_string(count) + " " + what + "s share stored bytes and hold " +
                             std::to_string(distinct) + " bytes in all, ";
    if (bound.unit != Unit::kHeader) return short_of(held, most, claimed, "their");
    // Without a bound, each must begin with a header that describes it.
    for (uint32_t i = 0; i < count; i++) {
      if ((i & 1023) == 1023 && NRiSys::getInterrupt()) return fail(error, interrupted);
      bool checked = false;
      if (!header_fits(i, TIFFGetStrileOffset(t, i), TIFFGetStrileByteCount(t, i), extent_of(i).rows, &checked))
        return false;
      if (!checked) return short_of(held, most, claimed, "their");
    }
  }
  // The passes over the stored data (Deflate streams inflated, the data
  // that declares what its decoder allocates walked) take each stream once,
  // from where it starts to the end of the longest strip that starts there,
  // however many strips point at it. Streams that start within each other
  // (strips that overlap at other places) would be taken again for each:
  // where those passes would cover more than a few times the stored bytes,
  // Deflate data is refused and the rest counted at the most it declares.
  uint64_t spans = 0;
  for (size_t k = 0; k < ranges.size(); k++)
    if (k + 1 == ranges.size() || ranges[k + 1].from != ranges[k].from)
      spans = plus(spans, ranges[k].to - ranges[k].from);
  const bool overlaps = spans > plus(times(distinct, 4), 1 << 20);
  if (overlaps && deflate)
    return fail(error, path + ": cannot read the TIFF file: its " + what + "s' Deflate streams start within each " +
                           "other: inflated from each start they would take " + std::to_string(spans) +
                           " bytes of the " + std::to_string(distinct) + " stored");
  const bool whole = compression == COMPRESSION_OJPEG;
  // The planes whose strips the reader decodes (the others' are never
  // decoded, so nothing in them is walked or counted): the colour samples,
  // as many as four, the first extra sample and the first that is alpha.
  uint16_t extra = 0;
  uint16_t *extraTypes = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  const uint32_t colourSamples = extra < spp ? spp - extra : spp;
  uint32_t alphaPlane = colourSamples;
  for (uint32_t k = 0; extraTypes && k < extra; k++)
    if (is_alpha(extraTypes[k])) {
      alphaPlane = colourSamples + k;
      break;
    }
  auto decoded = [&](uint32_t i) {
    const uint32_t plane = i / perPlane;
    return planes == 1 || plane < std::min<uint32_t>(colourSamples, 4) || plane == colourSamples ||
           plane == alphaPlane;
  };
  // What decoding strip i keeps beside the strip buffers, its stream
  // declaring `declared` (see codec_memory).
  auto weigh = [&](uint32_t i, uint64_t declared) {
    const Extent e = extent_of(i);
    if (e.need == 0) return;
    uint64_t once = 0;
    codecStrip = std::max(codecStrip, codec_memory(t, compression, whole ? std::max(across, w) : across,
                                                   whole ? std::max<uint64_t>(e.rows, h) : e.rows, samples, e.need,
                                                   rowBytes, declared, &once));
    codecOnce = std::max(codecOnce, once);
  };
  // The floating-point predictor (of the codecs that take one) undoes its
  // work in a copy of what it is given.
  uint16_t predictor = PREDICTOR_NONE;
  if (compression == COMPRESSION_LZW || deflate || compression == COMPRESSION_LZMA || compression == COMPRESSION_ZSTD)
    TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
  const uint64_t predicted = predictor == PREDICTOR_FLOATINGPOINT ? largestDecoded : 0;
  // With them, the library's offsets and byte counts of the strips, 8
  // bytes each.
  const uint64_t strips = times(largestDecoded, planes + 1) + largestStored + times(count, 16);
  auto total = [&] { return plus(plus(strips, codecOnce), plus(codecStrip, predicted)); };
  // Before any stream is walked: the picture and what its decoders keep,
  // each stream taken to declare nothing, must fit. (The walks can only
  // add to that; where it does not fit they need not be made.)
  for (uint32_t i = 0; i < count; i++) {
    if ((i & 1023) == 1023 && NRiSys::getInterrupt()) return fail(error, interrupted);
    if (decoded(i)) weigh(i, 0);
  }
  if (!vz_memory_fits(std::min(plus(leastPicture, total()), UINT64_MAX >> 1), path, error)) return false;
  // Each start's stream once, for the strips that start there and are
  // decoded: a Deflate stream inflated as far as the decoder takes it for
  // the strip that needs the most of it, from the stored bytes of the
  // longest; the other kinds walked for what they declare.
  uint32_t damaged = count;  // the first strip whose Deflate data is damaged
  std::string why;           // how
  struct Member {
    uint64_t need, bytes;
    uint32_t strip;
  };
  std::vector<Member> group;
  for (size_t end = ranges.size(); end > 0;) {
    if (NRiSys::getInterrupt()) return fail(error, interrupted);
    size_t first = end - 1;
    while (first > 0 && ranges[first - 1].from == ranges[end - 1].from) first--;
    const uint64_t from = ranges[first].from;
    group.clear();
    uint64_t longest = 0, longestRows = 0;
    for (size_t k = first; k < end; k++) {
      const Extent e = extent_of(ranges[k].strip);
      if (e.need == 0 || !decoded(ranges[k].strip)) continue;
      group.push_back({e.need, ranges[k].to - from, ranges[k].strip});
      if (ranges[k].to - from >= longest) longest = ranges[k].to - from, longestRows = e.rows;
    }
    end = first;
    if (group.empty()) continue;
    uint64_t declared = 0;
    if (deflate) {
      std::sort(group.begin(), group.end(), [](const Member &a, const Member &b) { return a.need < b.need; });
      Inflater stream(fd, from, longest, reversed);
      bool ok = true;
      auto damage = [&](const Member &m, const std::string &how) {
        if (m.strip < damaged) damaged = m.strip, why = how;
      };
      for (const Member &m : group) {
        // The strip's bytes must give its pixels; where the stream ends
        // there, its end must lie within them.
        ok = ok && stream.give(m.need);
        if (!ok) damage(m, stream.why);
        else if (stream.used() > m.bytes) damage(m, "it is cut short");
      }
      // Where the stream ends soon after the pixels of the strips that need
      // the most of it (within as many bytes again), zlib checks it there.
      const bool ends = ok && stream.finish(group.back().need);
      for (const Member &m : group) {
        if (m.need != group.back().need || !ok) continue;
        if (!ends) damage(m, stream.why);
        else if (stream.ended && stream.used() > m.bytes) damage(m, "it is cut short");
      }
    } else {
      StoredBytes stored(fd, from, longest, reversed);
      declared = stream_declares(compression, &stored, !overlaps, (uint64_t)across * longestRows);
    }
    if (NRiSys::getInterrupt()) return fail(error, interrupted);
    for (const Member &m : group) weigh(m.strip, declared);
  }
  if (damaged < count)
    return fail(error, path + ": cannot read the TIFF file: the Deflate data of " + what + " " +
                           std::to_string(damaged) + " is damaged (" + why + ")");
  *buffers = total();
  return true;
}

// Whether the memory that the library takes to read the first directory of
// the TIFF file open at fd fits the limit, asked before the library opens
// it: it reads every entry's values (of at most the file's size each), and
// keeps the strips' or tiles' offsets and byte counts as 8 bytes each, as
// many as the picture's sizes make (where the file lists fewer, the library
// makes up as many as 1,000,000); check_strips then keeps 24 bytes of each
// beside them. A file too short or too odd for that is left to the library
// to refuse.
bool directory_fits(int fd, const std::string &path, std::string *error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  const uint64_t fileSize = (uint64_t)st.st_size;
  StoredBytes file(fd, 0, fileSize, false);
  const bool big = file.byte(0) == 'M' && file.byte(1) == 'M';
  if (!big && !(file.byte(0) == 'I' && file.byte(1) == 'I')) return true;
  const uint64_t version = file.number(2, 2, big);
  const bool bigTiff = version == 43;
  if (version != 42 && !bigTiff) return true;
  const uint64_t at = bigTiff ? file.number(8, 8, big) : file.number(4, 4, big);
  const uint64_t entries = bigTiff ? file.number(at, 8, big) : file.number(at, 2, big);
  if (!file.ok || entries > 65535) return true;
  // The bytes of a value of each type (1 to 18), 1 for types the library
  // does not know.
  static const uint8_t kTypeSize[19] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 8, 8, 8, 4, 8};
  uint64_t need = times(entries, 64), listed = 0;
  // The first value of the tags that give the number of strips or tiles.
  uint64_t width = 0, length = 0, spp = 1, rowsPerStrip = 0, planar = 1, tileWidth = 0, tileLength = 0;
  for (uint64_t k = 0; k < entries && file.ok; k++) {
    const uint64_t e = at + (bigTiff ? 8 : 2) + k * (bigTiff ? 20 : 12);
    const unsigned tag = (unsigned)file.number(e, 2, big), type = (unsigned)file.number(e + 2, 2, big);
    const uint64_t values = bigTiff ? file.number(e + 4, 8, big) : file.number(e + 4, 4, big);
    const uint64_t size = type < 19 ? kTypeSize[type] : 1;
    need = plus(need, std::min(times(values, size), fileSize));
    const uint64_t first = type == TIFF_SHORT ? file.number(e + (bigTiff ? 12 : 8), 2, big)
                           : type == TIFF_LONG ? file.number(e + (bigTiff ? 12 : 8), 4, big)
                                               : type == TIFF_LONG8 && bigTiff ? file.number(e + 12, 8, big) : 0;
    switch (tag) {
      case TIFFTAG_IMAGEWIDTH: width = first; break;
      case TIFFTAG_IMAGELENGTH: length = first; break;
      case TIFFTAG_SAMPLESPERPIXEL: spp = first; break;
      case TIFFTAG_ROWSPERSTRIP: rowsPerStrip = first; break;
      case TIFFTAG_PLANARCONFIG: planar = first; break;
      case TIFFTAG_TILEWIDTH: tileWidth = first; break;
      case TIFFTAG_TILELENGTH: tileLength = first; break;
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_TILEOFFSETS:
      case TIFFTAG_TILEBYTECOUNTS:
        listed = std::max(listed, std::min(values, fileSize / size));
        break;
    }
  }
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint64_t>(1, spp) : 1;
  auto across = [](uint64_t side, uint64_t step) { return step == 0 ? 1 : (side + step - 1) / step; };
  const uint64_t made = tileWidth && tileLength
                            ? times(times(across(width, tileWidth), across(length, tileLength)), planes)
                            : times(across(length, rowsPerStrip ? rowsPerStrip : length), planes);
  const uint64_t striles = listed >= made || made <= 1000000 ? made : listed;
  return vz_memory_fits(plus(need, times(striles, 16 + 24)), path, error);
}

// A file written through a descriptor, which records the system's reason
// for the first write that failed.
struct FdFile {
  int fd;
  int err = 0;
};
tmsize_t fd_read(thandle_t h, void *buf, tmsize_t n) {
  char *p = static_cast<char *>(buf);
  tmsize_t done = 0;
  while (done < n) {
    ssize_t r = read(static_cast<FdFile *>(h)->fd, p + done, (size_t)(n - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return done > 0 ? done : (tmsize_t)r;
    done += r;
  }
  return done;
}
tmsize_t fd_write(thandle_t h, void *buf, tmsize_t n) {
  FdFile *f = static_cast<FdFile *>(h);
  const char *p = static_cast<const char *>(buf);
  tmsize_t done = 0;
  while (done < n) {
    ssize_t w = write(f->fd, p + done, (size_t)(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (!f->err) f->err = w < 0 ? errno : EIO;
      return done > 0 ? done : -1;
    }
    done += w;
  }
  return done;
}
toff_t fd_seek(thandle_t h, toff_t off, int whence) {
  off_t at = lseek(static_cast<FdFile *>(h)->fd, (off_t)off, whence);
  return at < 0 ? (toff_t)-1 : (toff_t)at;
}
int fd_close(thandle_t) { return 0; }  // the descriptor is the caller's
toff_t fd_size(thandle_t h) {
  struct stat st;
  return fstat(static_cast<FdFile *>(h)->fd, &st) == 0 ? (toff_t)st.st_size : 0;
}
int fd_map(thandle_t, void **, toff_t *) { return 0; }
void fd_unmap(thandle_t, void *, toff_t) {}

}  // namespace

bool vz_is_tiff_name(const std::string &path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = (char)tolower((unsigned char)c);
  return ext == "tif" || ext == "tiff";
}

bool vz_read_tiff_here(const std::string &path, VzImage *image, std::string *error) {
  const int fd = vz_open_input(path, error);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (!directory_fits(fd, path, error)) return false;
  Messages messages;
  Collect scope(&messages);
  FdFile file{fd};
  TiffPtr t(TIFFClientOpen(path.c_str(), "rm", &file, fd_read, fd_write, fd_seek, fd_close, fd_size, fd_map,
                           fd_unmap));
  if (!t) return fail(error, cannot_read(path, messages));
  if (!choose_directory(t.get(), path, &messages, error)) return false;
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h))
    return fail(error, path + ": the TIFF file gives no width or height");
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t extra = 0;
  uint16_t *extraTypes = nullptr;
  // Whether the file has an ExtraSamples tag: without one, the library
  // gives the samples beyond the colour as of no stated use.
  const bool extraDeclared = TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) != 0;
  if (!extraDeclared) TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  if (w < 1 || h < 1 || w > (uint32_t)VZ_MAX_IMAGE_SIDE || h > (uint32_t)VZ_MAX_IMAGE_SIDE)
    return fail(error, path + ": the picture is " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels; 1 to " + std::to_string(VZ_MAX_IMAGE_SIDE) + " a side are read");
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
    return fail(error, path + ": the TIFF file's Orientation " + std::to_string(orientation) + " is not 1 to 8");
  // Before anything is allocated for the picture, or the file's layout
  // weighed: a file that cannot hold what it claims says so first.
  uint64_t buffers = 0;
  if (!check_strips(t.get(), fd, path, w, h, &buffers, error)) return false;
  // The roles of the samples: the colour first, then the extra samples, of
  // which the first that is alpha is read and the others left out.
  if (extra > spp || (extra && !extraTypes)) return fail(error, path + ": the TIFF file's ExtraSamples are malformed");
  int alphaAt = -1;  // among the extra samples
  for (int i = 0; i < extra && alphaAt < 0; i++)
    if (is_alpha(extraTypes[i])) alphaAt = i;
  if (format == SAMPLEFORMAT_VOID) format = SAMPLEFORMAT_UINT;  // untyped: as unsigned, as the library takes it
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_IEEEFP)
    return fail(error, path + ": the TIFF file's samples are " +
                           (format == SAMPLEFORMAT_INT ? std::string("signed integers")
                                                       : "of SampleFormat " + std::to_string(format)) +
                           "; unsigned integers of 8 or 16 bits, or floats of 32, are read");
  const bool colour = photometric == PHOTOMETRIC_RGB;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const int base = colour ? 3 : 1;  // colour samples
  const bool direct = (colour || grey) && ((format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                                           (format == SAMPLEFORMAT_IEEEFP && bps == 32));
  // Samples beyond the colour that no ExtraSamples tag names: the first is
  // alpha, unassociated, as ImageMagick reads such files.
  if (!extraDeclared && extra > 0 && direct) alphaAt = 0;
  const uint16_t alphaKind = alphaAt < 0 ? 0 : extraDeclared ? extraTypes[alphaAt] : (uint16_t)EXTRASAMPLE_UNASSALPHA;
  if (!direct) {
    if (bps > 8 || format == SAMPLEFORMAT_IEEEFP)
      return fail(error, path + ": a TIFF file of " + std::to_string(spp) + " samples of " + std::to_string(bps) +
                             " bits (photometric " + std::to_string(photometric) +
                             ") cannot be read; grey or RGB, with or without alpha, of 8 or 16 bits or float can");
    if (alphaAt > 0)
      return fail(error, path + ": the TIFF file's alpha is its extra sample " + std::to_string(alphaAt + 1) +
                             "; in this kind of file only a first extra sample is read as alpha");
    // The library's raster of 4 bytes a pixel and the image made of it.
    if (!vz_memory_fits(times((uint64_t)w * h, 8) + buffers, path, error)) return false;
    VzImage img;
    if (!read_rgba(t.get(), path, w, h, alphaAt == 0, orientation, &img, &messages, error)) return false;
    apply_orientation(&img, orientation);
    *image = std::move(img);
    return true;
  }
  if (spp - extra != base)
    return fail(error, path + ": the TIFF file's " + std::to_string(spp) + " samples a pixel are not " +
                           std::to_string(base) + (colour ? " colour" : " grey") + " sample(s) and " +
                           std::to_string(extra) + " extra");
  // The channel of the image each sample of the file goes to; -1: left out.
  std::vector<int> channelOf(spp, -1);
  for (int s = 0; s < base; s++) channelOf[s] = s;
  if (alphaAt >= 0) channelOf[base + alphaAt] = base;
  const int ch = base + (alphaAt >= 0 ? 1 : 0);
  const int bytes = bps / 8;
  VzImage img;
  img.width = (int)w;
  img.height = (int)h;
  img.channels = ch;
  img.bytes = bytes;
  // A picture turned by its Orientation is copied once.
  const uint64_t copies = orientation == ORIENTATION_TOPLEFT ? 1 : 2;
  if (!vz_memory_fits(times((uint64_t)img.rowBytes() * h, copies) + buffers, path, error)) return false;
  img.samples.resize(img.rowBytes() * h);
  const size_t sampleBytes = (size_t)bytes;
  // Places the samples of one plane (or all, interleaved) of a rectangle.
  // src holds rows of `across` pixels of `per` samples each.
  auto place = [&](const unsigned char *src, uint32_t x0, uint32_t y0, uint32_t across, uint32_t down, int per,
                   int plane) {
    for (uint32_t r = 0; r < down && y0 + r < h; r++)
      for (uint32_t c = 0; c < across && x0 + c < w; c++)
        for (int s = 0; s < per; s++) {
          const int channel = channelOf[(size_t)(plane < 0 ? s : plane)];
          if (channel < 0) continue;
          const unsigned char *from = src + (((size_t)r * across + c) * per + s) * sampleBytes;
          memcpy(&img.samples[(((size_t)(y0 + r) * w + x0 + c) * ch + channel) * sampleBytes], from, sampleBytes);
        }
  };
  const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const int per = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
  // Decoding stops at the first message of lost data.
  bool ok = true;
  messages.decoding = true;
  if (TIFFIsTiled(t.get())) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &th);
    tmsize_t size = TIFFTileSize(t.get());
    if (tw < 1 || th < 1 || size <= 0 || (uint64_t)size < (uint64_t)tw * th * per * sampleBytes)
      return fail(error, path + ": the TIFF file's tiles are malformed");
    std::vector<unsigned char> tile((size_t)size);
    for (int p = 0; ok && p < planes; p++) {
      if (planes > 1 && channelOf[(size_t)p] < 0) continue;
      for (uint32_t y = 0; ok && y < h; y += th)
        for (uint32_t x = 0; ok && x < w; x += tw) {
          ok = TIFFReadTile(t.get(), tile.data(), x, y, 0, (uint16_t)p) >= 0 && !messages.any();
          if (ok) place(tile.data(), x, y, tw, th, per, planes > 1 ? p : -1);
        }
    }
  } else {
    // Whole strips, as the library's own tools read them: a decoder may
    // give a row read alone otherwise than within its strip (PixarLog of
    // one or two samples a pixel carries the end of each row into the
    // next one's first sample; old-style JPEG decodes only whole strips).
    // Deflate is read a row at a time: a whole strip goes to a decoder that
    // leaves the strip's last bytes unwritten where its stream runs on past
    // them, while a row at a time takes exactly the stream's first bytes.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
    const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    uint32_t rowsPerStrip = h;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint32_t rows = deflate ? 1 : std::min(std::max<uint32_t>(rowsPerStrip, 1), h);
    const tmsize_t line = TIFFScanlineSize(t.get()), size = TIFFStripSize(t.get());
    if (line <= 0 || (uint64_t)line < (uint64_t)w * per * sampleBytes || size <= 0 ||
        (uint64_t)size < (uint64_t)line * rows)
      return fail(error, path + ": the TIFF file's rows are malformed");
    std::vector<unsigned char> strip((size_t)size);
    for (int p = 0; ok && p < planes; p++) {
      if (planes > 1 && channelOf[(size_t)p] < 0) continue;
      for (uint32_t y = 0; ok && y < h; y += rows) {
        const uint32_t down = std::min(rows, h - y);
        if (deflate) {
          ok = TIFFReadScanline(t.get(), strip.data(), y, (uint16_t)p) >= 0 && !messages.any();
        } else {
          const tmsize_t got = TIFFReadEncodedStrip(t.get(), TIFFComputeStrip(t.get(), y, (uint16_t)p), strip.data(),
                                                    (tmsize_t)((uint64_t)line * down));
          ok = got == (tmsize_t)((uint64_t)line * down) && !messages.any();
        }
        for (uint32_t r = 0; ok && r < down; r++)
          place(&strip[(size_t)r * (size_t)line], 0, y + r, w, 1, per, planes > 1 ? p : -1);
      }
    }
  }
  messages.decoding = false;
  if (!ok || messages.any()) return fail(error, cannot_read(path, messages));
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    // White is 0 in the file: the grey channel turned over (floats about
    // 0 to 1), within the alpha where the grey is multiplied by it.
    const bool associated = alphaKind == EXTRASAMPLE_ASSOCALPHA;
    for (size_t i = 0; i < (size_t)w * h; i++) {
      unsigned char *s = &img.samples[i * ch * sampleBytes];
      if (bytes == 1) {
        const int top = associated ? s[sampleBytes] : 255;
        s[0] = (unsigned char)std::max(0, top - s[0]);
      } else if (bytes == 4) {
        float v, a = 1.0f;
        memcpy(&v, s, 4);
        if (associated) memcpy(&a, s + 4, 4);
        v = a - v;
        memcpy(s, &v, 4);
      } else {
        uint16_t v, a = 65535;
        memcpy(&v, s, 2);
        if (associated) memcpy(&a, s + 2, 2);
        v = (uint16_t)std::max(0, (int)a - (int)v);
        memcpy(s, &v, 2);
      }
    }
  }
  if (alphaKind == EXTRASAMPLE_UNASSALPHA) vz_premultiply_image(&img);
  apply_orientation(&img, orientation);
  *image = std::move(img);
  return true;
}

// The decode in a child process held to the memory limit: libtiff and the
// libraries under it allocate, and some abort when they get nothing, beyond
// what the checks before the read can foresee.
bool vz_read_tiff(const std::string &path, VzImage *image, std::string *error) {
  return vz_read_bounded(
      path, path + ": cannot read the TIFF file",
      [&](VzImage *read, std::string *why) { return vz_read_tiff_here(path, read, why); }, image, error);
}

bool vz_write_tiff_fd(int fd, const std::string &name, const VzImage &image, std::string *error) {
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      (image.bytes != 1 && image.bytes != 2 && image.bytes != 4) ||
      image.samples.size() != (size_t)image.width * image.height * image.channels * image.bytes)
    return fail(error, "the image to write is malformed");
  Messages messages;
  Collect scope(&messages);
  FdFile file{fd};
  TiffPtr t(TIFFClientOpen(name.c_str(), "w", &file, fd_read, fd_write, fd_seek, fd_close, fd_size, fd_map,
                           fd_unmap));
  if (!t && file.err) return fail(error, name + ": cannot write: " + strerror(file.err));
  if (!t) return fail(error, name + ": cannot create" + (messages.any() ? ": " + messages.text() : ""));
  const int ch = image.channels;
  const bool alpha = ch == 2 || ch == 4;
  // Integer samples are written with straight colour, divided by alpha;
  // floats as they are, with alpha associated.
  const bool straight = alpha && image.bytes != 4;
  TIFF *f = t.get();
  TIFFSetField(f, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
  TIFFSetField(f, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
  TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)ch);
  TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, (uint16_t)(image.bytes * 8));
  TIFFSetField(f, TIFFTAG_SAMPLEFORMAT, (uint16_t)(image.bytes == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(f, TIFFTAG_PHOTOMETRIC, (uint16_t)(ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(f, TIFFTAG_PLANARCONFIG, (uint16_t)PLANARCONFIG_CONTIG);
  TIFFSetField(f, TIFFTAG_ORIENTATION, (uint16_t)ORIENTATION_TOPLEFT);
  TIFFSetField(f, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_LZW);
  if (alpha) {
    uint16_t kind = straight ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(f, TIFFTAG_EXTRASAMPLES, (uint16_t)1, &kind);
  }
  TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(f, 0));
  VzImage row;  // one row, made straight where it is written so
  row.width = image.width;
  row.height = 1;
  row.channels = ch;
  row.bytes = image.bytes;
  row.samples.resize(image.rowBytes());
  bool ok = !messages.any();
  for (int y = 0; ok && y < image.height; y++) {
    memcpy(row.samples.data(), &image.samples[(size_t)y * image.rowBytes()], row.samples.size());
    if (straight) vz_unpremultiply_image(&row);
    ok = TIFFWriteScanline(f, row.samples.data(), (uint32_t)y, 0) >= 0;
  }
  ok = ok && TIFFFlush(f) == 1;
  TIFF *raw = t.release();
  TIFFClose(raw);
  if (file.err) return fail(error, name + ": cannot write: " + strerror(file.err));
  if (!ok || messages.any())
    return fail(error, name + ": cannot write the TIFF file" + (messages.any() ? ": " + messages.text() : ""));
  return true;
}

bool vz_write_tiff(const std::string &path, const VzImage &image, std::string *error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(error, path + ": cannot create: " + strerror(errno));
  bool ok = vz_write_tiff_fd(fd, path, image, error);
  if (close(fd) != 0 && ok) return fail(error, path + ": cannot write: " + strerror(errno));
  return ok;
}
