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
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/imagefile.h"

namespace {

// The library's messages for the file being read or written. Warnings count
// only while pixels are decoded: then they tell of lost data (a damaged
// compressed strip); before, they are about tags this program has no use for.
struct Messages {
  std::string errors;
  std::string warnings;  // while decoding
  bool decoding = false;

  bool any() const { return !errors.empty() || !warnings.empty(); }
  std::string text() const {
    if (errors.empty() || warnings.empty()) return errors + warnings;
    return errors + "; " + warnings;
  }
};
thread_local Messages *collected = nullptr;

void append(std::string *to, const char *format, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  if (!to->empty()) *to += "; ";
  *to += text;
}
void on_error(const char *, const char *format, va_list ap) {
  if (collected) append(&collected->errors, format, ap);
}
void on_warning(const char *, const char *format, va_list ap) {
  if (collected && collected->decoding) append(&collected->warnings, format, ap);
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
  messages->decoding = true;
  const bool read = TIFFReadRGBAImageOriented(t, w, h, raster.data(), orientation, 1) != 0;
  messages->decoding = false;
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
// NewSubfileType (or the older SubfileType) says. A file of nothing else
// gives its first directory; a later directory that cannot be read ends
// the search there (its messages are dropped).
bool choose_directory(TIFF *t, const std::string &path, Messages *messages, std::string *error) {
  const std::string before = messages->errors;
  for (int d = 0; d < 1000; d++) {
    uint32_t kind = 0;
    uint16_t oldKind = 0;
    const bool secondary =
        (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &kind) && (kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK))) ||
        (TIFFGetField(t, TIFFTAG_OSUBFILETYPE, &oldKind) && oldKind == OFILETYPE_REDUCEDIMAGE);
    if (!secondary) return true;
    if (!TIFFReadDirectory(t)) break;
  }
  messages->errors = before;
  if (TIFFCurrentDirectory(t) != 0 && !TIFFSetDirectory(t, 0)) return fail(error, cannot_read(path, *messages));
  return true;
}

// The most bytes of pixels that one stored byte gives, by compression: a
// PackBits run is 2 bytes for 128; a Deflate stream gives at most 1032 to 1
// (258 bytes for a code of 2 bits); an LZW code of at least 9 bits gives one
// entry of its table of 4096, each at most one byte longer than an earlier
// one, so under 4096 bytes. Other compressions have no bound here.
const struct {
  uint16_t compression;
  const char *name;
  uint32_t most;
} kExpansion[] = {
    {COMPRESSION_NONE, "uncompressed", 1},     {COMPRESSION_PACKBITS, "PackBits", 64},
    {COMPRESSION_LZW, "LZW", 4096},            {COMPRESSION_ADOBE_DEFLATE, "Deflate", 1032},
    {COMPRESSION_DEFLATE, "Deflate", 1032},
};

// Whether the Deflate stream of count bytes at offset in the file runs
// whole to its end, where zlib checks it against its checksum; false with
// a message in why.
bool inflates_whole(int fd, uint64_t offset, uint64_t count, std::string *why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail(why, "no memory to inflate it");
  std::vector<unsigned char> in(std::min<uint64_t>(count, 1 << 16)), out(1 << 16);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && count > 0) {
      const ssize_t n = pread(fd, in.data(), (size_t)std::min<uint64_t>(count, in.size()), (off_t)offset);
      if (n <= 0) {
        rc = Z_ERRNO;
        break;
      }
      offset += (uint64_t)n;
      count -= (uint64_t)n;
      z.next_in = in.data();
      z.avail_in = (uInt)n;
    }
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && count == 0) break;  // the stream is cut short
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const std::string msg = z.msg ? z.msg : rc == Z_ERRNO ? "it cannot be read" : "it is cut short";
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return true;
  return fail(why, msg);
}

// Whether the strips (or tiles) of the current directory can hold the
// picture of w x h pixels it claims, asked before anything is allocated for
// it: each lies within the file and holds at least the bytes that its
// compression needs for its pixels (see kExpansion). A Deflate stream is
// also inflated to its end, where its checksum is checked: the library stops
// as soon as it has the pixels, so damage that still decodes would go
// unseen.
bool check_strips(TIFF *t, int fd, const std::string &path, uint32_t w, uint32_t h, std::string *error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(error, path + ": cannot read the TIFF file: " + strerror(errno));
  const uint64_t fileSize = (uint64_t)st.st_size;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, spp = 1;
  uint32_t rowsPerStrip = h;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, h));
  const bool tiled = TIFFIsTiled(t);
  const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint32_t>(1, spp) : 1;
  const uint32_t perPlane = std::max<uint32_t>(1, count / planes);
  const auto *bound = std::find_if(std::begin(kExpansion), std::end(kExpansion),
                                   [&](const auto &e) { return e.compression == compression; });
  const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  const std::string what = tiled ? "tile" : "strip";
  const std::string claims =
      path + ": the TIFF file claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels, but ";
  if (count == 0) return fail(error, claims + "has no " + what + "s");
  const std::string claim = claims + "its " + what + " ";
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t offset = TIFFGetStrileOffset(t, i), bytes = TIFFGetStrileByteCount(t, i);
    if (bytes == 0 || offset > fileSize || bytes > fileSize - offset)
      return fail(error, claim + std::to_string(i) + " (" + std::to_string(bytes) + " bytes at " +
                             std::to_string(offset) + ") does not lie within the file's " + std::to_string(fileSize) +
                             " bytes");
    uint64_t need;
    if (tiled) {
      need = (uint64_t)TIFFTileSize64(t);
    } else {
      const uint64_t row0 = (uint64_t)(i % perPlane) * rowsPerStrip;
      need = row0 >= h ? 0 : (uint64_t)TIFFVStripSize64(t, (uint32_t)std::min<uint64_t>(rowsPerStrip, h - row0));
    }
    if (bound != std::end(kExpansion) && bytes * bound->most < need)
      return fail(error, claim + std::to_string(i) + " holds " + std::to_string(bytes) + " bytes, " +
                             (bound->most == 1 ? std::string("") : "which " + std::string(bound->name) +
                                                                       " makes at most " +
                                                                       std::to_string(bytes * bound->most) + ", ") +
                             "fewer than the " + std::to_string(need) + " bytes of its pixels" +
                             (bound->most == 1 ? " (uncompressed)" : ""));
    std::string why;
    if (deflate && !inflates_whole(fd, offset, bytes, &why))
      return fail(error, path + ": cannot read the TIFF file: the Deflate data of " + what + " " + std::to_string(i) +
                             " is damaged (" + why + ")");
  }
  return true;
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

bool vz_read_tiff(const std::string &path, VzImage *image, std::string *error) {
  const int fd = vz_open_input(path, error);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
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
    if (!check_strips(t.get(), fd, path, w, h, error)) return false;
    if (!vz_memory_fits((uint64_t)w * h * 8, path, error)) return false;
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
  if (!check_strips(t.get(), fd, path, w, h, error)) return false;
  if (!vz_memory_fits((uint64_t)img.rowBytes() * h, path, error)) return false;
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
          ok = TIFFReadTile(t.get(), tile.data(), x, y, 0, (uint16_t)p) >= 0;
          if (ok) place(tile.data(), x, y, tw, th, per, planes > 1 ? p : -1);
        }
    }
  } else {
    tmsize_t size = TIFFScanlineSize(t.get());
    if (size <= 0 || (uint64_t)size < (uint64_t)w * per * sampleBytes)
      return fail(error, path + ": the TIFF file's rows are malformed");
    std::vector<unsigned char> row((size_t)size);
    for (int p = 0; ok && p < planes; p++) {
      if (planes > 1 && channelOf[(size_t)p] < 0) continue;
      for (uint32_t y = 0; ok && y < h; y++) {
        ok = TIFFReadScanline(t.get(), row.data(), y, (uint16_t)p) >= 0;
        if (ok) place(row.data(), 0, y, w, 1, per, planes > 1 ? p : -1);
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
