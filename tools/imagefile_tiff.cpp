// TIFF files for vzhost, through libtiff: 8- and 16-bit unsigned and 32-bit
// float samples, 1 to 4 channels (grey, grey and alpha, RGB, RGBA), either
// byte order, strips or tiles, samples interleaved or in planes, and every
// compression the library reads. Other layouts of 8 bits or less (palette,
// bilevel, YCbCr, CMYK) come through the library's RGBA reader as 8-bit
// RGB or RGBA. Files are written with the image's channels and sample
// size, LZW-compressed, in the machine's byte order.
#include <tiffio.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/imagefile.h"

namespace {

// The library's messages for the file being read or written; warnings are
// dropped (they are about tags this program has no use for).
thread_local std::string *collected = nullptr;

void on_error(const char *module, const char *format, va_list ap) {
  if (!collected) return;
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  if (!collected->empty()) *collected += "; ";
  *collected += text;
  (void)module;
}
void on_warning(const char *, const char *, va_list) {}

// Routes the library's messages into text while it lives.
struct Collect {
  explicit Collect(std::string *to) {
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
  *error = text;
  return false;
}

// Through the library's RGBA reader: 8-bit RGB, or RGBA when the file has
// extra samples.
bool read_rgba(TIFF *t, const std::string &path, uint32_t w, uint32_t h, uint16_t extra, VzImage *image,
               std::string *messages, std::string *error) {
  char why[1024] = "";
  if (!TIFFRGBAImageOK(t, why)) return fail(error, path + ": this kind of TIFF file cannot be read (" + why + ")");
  std::vector<uint32_t> raster((size_t)w * h);
  if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    return fail(error, path + ": cannot read the TIFF file" + (messages->empty() ? "" : ": " + *messages));
  const int ch = extra ? 4 : 3;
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

}  // namespace

bool vz_is_tiff_name(const std::string &path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = (char)tolower((unsigned char)c);
  return ext == "tif" || ext == "tiff";
}

bool vz_read_tiff(const std::string &path, VzImage *image, std::string *error) {
  std::string messages;
  Collect scope(&messages);
  TiffPtr t(TIFFOpen(path.c_str(), "r"));
  if (!t) return fail(error, path + ": cannot read the TIFF file" + (messages.empty() ? "" : ": " + messages));
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h))
    return fail(error, path + ": the TIFF file gives no width or height");
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t extra = 0;
  uint16_t *extraTypes = nullptr;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  if (w < 1 || h < 1 || w > (uint32_t)VZ_MAX_IMAGE_SIDE || h > (uint32_t)VZ_MAX_IMAGE_SIDE)
    return fail(error, path + ": the picture is " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels; 1 to " + std::to_string(VZ_MAX_IMAGE_SIDE) + " a side are read");
  const bool colour = photometric == PHOTOMETRIC_RGB && spp >= 3;
  const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1;
  const bool direct = (colour || grey) && spp <= (colour ? 4 : 2) &&
                      ((format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                       (format == SAMPLEFORMAT_IEEEFP && bps == 32));
  if (!direct) {
    if (bps > 8 || format == SAMPLEFORMAT_IEEEFP)
      return fail(error, path + ": a TIFF file of " + std::to_string(spp) + " samples of " + std::to_string(bps) +
                             " bits (photometric " + std::to_string(photometric) +
                             ") cannot be read; grey or RGB, with or without alpha, of 8 or 16 bits or float can");
    if (!vz_memory_fits((uint64_t)w * h * 8, path, error)) return false;
    return read_rgba(t.get(), path, w, h, extra, image, &messages, error);
  }
  const int ch = spp;
  const int bytes = bps / 8;
  VzImage img;
  img.width = (int)w;
  img.height = (int)h;
  img.channels = ch;
  img.bytes = bytes;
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
          const unsigned char *from = src + (((size_t)r * across + c) * per + s) * sampleBytes;
          const int channel = plane < 0 ? s : plane;
          memcpy(&img.samples[(((size_t)(y0 + r) * w + x0 + c) * ch + channel) * sampleBytes], from, sampleBytes);
        }
  };
  const int planes = planar == PLANARCONFIG_SEPARATE ? ch : 1;
  const int per = planar == PLANARCONFIG_SEPARATE ? 1 : ch;
  bool ok = true;
  if (TIFFIsTiled(t.get())) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &th);
    tmsize_t size = TIFFTileSize(t.get());
    if (tw < 1 || th < 1 || size <= 0 || (uint64_t)size < (uint64_t)tw * th * per * sampleBytes)
      return fail(error, path + ": the TIFF file's tiles are malformed");
    std::vector<unsigned char> tile((size_t)size);
    for (int p = 0; ok && p < planes; p++)
      for (uint32_t y = 0; ok && y < h; y += th)
        for (uint32_t x = 0; ok && x < w; x += tw) {
          ok = TIFFReadTile(t.get(), tile.data(), x, y, 0, (uint16_t)p) >= 0;
          if (ok) place(tile.data(), x, y, tw, th, per, planes > 1 ? p : -1);
        }
  } else {
    tmsize_t size = TIFFScanlineSize(t.get());
    if (size <= 0 || (uint64_t)size < (uint64_t)w * per * sampleBytes)
      return fail(error, path + ": the TIFF file's rows are malformed");
    std::vector<unsigned char> row((size_t)size);
    for (int p = 0; ok && p < planes; p++)
      for (uint32_t y = 0; ok && y < h; y++) {
        ok = TIFFReadScanline(t.get(), row.data(), y, (uint16_t)p) >= 0;
        if (ok) place(row.data(), 0, y, w, 1, per, planes > 1 ? p : -1);
      }
  }
  if (!ok || !messages.empty())
    return fail(error, path + ": cannot read the TIFF file" + (messages.empty() ? "" : ": " + messages));
  if (photometric == PHOTOMETRIC_MINISWHITE && format == SAMPLEFORMAT_UINT) {
    // White is 0 in the file: the grey channel turned over (alpha kept).
    for (size_t i = 0; i < (size_t)w * h; i++) {
      unsigned char *s = &img.samples[i * ch * sampleBytes];
      if (bytes == 1) {
        s[0] = (unsigned char)(255 - s[0]);
      } else {
        uint16_t v;
        memcpy(&v, s, 2);
        v = (uint16_t)(65535 - v);
        memcpy(s, &v, 2);
      }
    }
  }
  *image = std::move(img);
  return true;
}

bool vz_write_tiff(const std::string &path, const VzImage &image, std::string *error) {
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      (image.bytes != 1 && image.bytes != 2 && image.bytes != 4) ||
      image.samples.size() != (size_t)image.width * image.height * image.channels * image.bytes)
    return fail(error, "the image to write is malformed");
  std::string messages;
  Collect scope(&messages);
  TiffPtr t(TIFFOpen(path.c_str(), "w"));
  if (!t) return fail(error, path + ": cannot create" + (messages.empty() ? "" : ": " + messages));
  const int ch = image.channels;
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
  if (ch == 2 || ch == 4) {
    // The alpha as vzhost holds it: not multiplied into the colour.
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(f, TIFFTAG_EXTRASAMPLES, (uint16_t)1, &kind);
  }
  TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(f, 0));
  std::vector<unsigned char> row(image.rowBytes());
  bool ok = messages.empty();
  for (int y = 0; ok && y < image.height; y++) {
    memcpy(row.data(), &image.samples[(size_t)y * image.rowBytes()], row.size());
    ok = TIFFWriteScanline(f, row.data(), (uint32_t)y, 0) >= 0;
  }
  ok = ok && TIFFFlush(f) == 1;
  TIFF *raw = t.release();
  TIFFClose(raw);
  if (!ok || !messages.empty())
    return fail(error, path + ": cannot write the TIFF file" + (messages.empty() ? "" : ": " + messages));
  return true;
}
