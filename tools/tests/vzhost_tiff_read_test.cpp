// vzhost's TIFF reader and the page it reads, the library's warnings and
// the way it asks for samples: a page the search goes on to that cannot be
// read ends the read (never a move back to a thumbnail); warnings that lose
// no data (old-style JPEG, old-style LZW) do not end it; strips are decoded
// whole, as the library's own tools decode them (PixarLog of one or two
// samples a pixel gives a row read alone otherwise).
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "tools/imagefile.h"
#include "tools/testing/tiff_bytes.h"
#include "tools/testing/vzhost_run.h"

namespace {

using vztest::program_output;
using vztest::read_file;
using vztest::RunResult;

constexpr const char *kDjpeg = "/usr/bin/djpeg";
constexpr const char *kConvert = "/usr/bin/convert";

void write_file(const std::string &path, const std::string &data) { vztest::write_bytes(path, data); }

using vztest::put;

constexpr uint16_t kUndefined = 7, kShort = 3, kLong = 4;

int value_size(uint16_t type) { return type == kUndefined ? 1 : type == kShort ? 2 : 4; }

// A little-endian TIFF file of several directories, each of entries of
// UNDEFINED, SHORT or LONG values and, after it, the values that do not fit an entry.
// The stored data comes first, right after the header; offsets into it are
// given from its start (in the entries whose tags `relative` names).
struct TiffPages {
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
    bool relative = false;  // values are offsets into the stored data
  };
  std::vector<std::vector<Entry>> pages;
  std::string data;
  uint32_t lastNext = 0;  // the last directory's next offset (0: none)

  std::string bytes() const {
    std::string out = std::string("II*\0", 4);
    put(&out, 0, 4);  // the first directory's offset, set below
    out += data;
    uint32_t link = 4;  // where the offset of the next directory goes
    for (std::vector<Entry> entries : pages) {
      std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
      if (out.size() & 1) out += '\0';
      const uint32_t at = (uint32_t)out.size();
      for (int i = 0; i < 4; i++) out[link + i] = (char)(at >> (8 * i));
      std::string head, after;
      const uint32_t outside = at + 2 + 12 * (uint32_t)entries.size() + 4;
      put(&head, (uint32_t)entries.size(), 2);
      for (const Entry &e : entries) {
        std::string values;
        for (uint32_t v : e.values) put(&values, e.relative ? v + 8 : v, value_size(e.type));
        put(&head, e.tag, 2);
        put(&head, e.type, 2);
        put(&head, (uint32_t)e.values.size(), 4);
        if (values.size() > 4) {
          put(&head, outside + (uint32_t)after.size(), 4);
          after += values;
        } else {
          head += values + std::string(4 - values.size(), '\0');
        }
      }
      link = at + (uint32_t)head.size();
      put(&head, 0, 4);
      out += head + after;
    }
    for (int i = 0; i < 4; i++) out[link + i] = (char)(lastNext >> (8 * i));
    return out;
  }
};

// A directory of a w x h picture of 8-bit grey in strips of `rows` rows
// at the offsets into the stored data and of the byte counts given, or in
// tiles of `tile` x `tile` (then every tile takes the first offset and
// count); NewSubfileType `subfile`.
std::vector<TiffPages::Entry> grey_page(uint32_t w, uint32_t h, uint16_t compression, uint32_t subfile,
                                        const std::vector<uint32_t> &offsets, const std::vector<uint32_t> &counts,
                                        uint32_t rows = 0, uint32_t tile = 0) {
  std::vector<TiffPages::Entry> e = {
      {254, kLong, {subfile}},      {256, kLong, {w}},  {257, kLong, {h}}, {258, kShort, {8}},
      {259, kShort, {compression}}, {262, kShort, {1}}, {277, kShort, {1}},
  };
  if (tile) {
    const size_t tiles = (size_t)((w + tile - 1) / tile) * ((h + tile - 1) / tile);
    e.push_back({322, kLong, {tile}});
    e.push_back({323, kLong, {tile}});
    e.push_back({324, kLong, std::vector<uint32_t>(tiles, offsets[0]), true});
    e.push_back({325, kLong, std::vector<uint32_t>(tiles, counts[0])});
  } else {
    e.push_back({273, kLong, offsets, true});
    e.push_back({278, kLong, {rows ? rows : h}});
    e.push_back({279, kLong, counts});
  }
  return e;
}

// The zlib stream of n bytes of value v.
std::string deflated(size_t n, unsigned char v) {
  const std::string raw(n, (char)v);
  uLongf size = compressBound((uLong)n);
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                (uLong)n, 9) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

// The bits of LZW codes of 9 bits as the first LZW writers stored them
// (least significant bit first): each row of 8-bit samples as literal codes,
// with a clear code every 200 codes so the width stays 9, ended by EOI.
std::string old_style_lzw(const std::string &samples) {
  std::vector<uint32_t> codes = {256};
  size_t since = 0;
  for (unsigned char c : samples) {
    if (++since == 200) {
      codes.push_back(256);
      since = 1;
    }
    codes.push_back(c);
  }
  codes.push_back(257);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint32_t code : codes) {
    acc |= code << bits;
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) out += (char)(acc & 0xff);
  }
  if (bits > 0) out += (char)(acc & 0xff);
  return out;
}

// What the library's JPEG writer stores of a w x h grey picture at
// quality 90 in strips of `rows` rows, into `file`: the tables it keeps
// apart (JPEGTables, a stream of SOI, tables, EOI) and each strip's stream
// (SOI to EOI, without the tables).
struct JpegParts {
  std::string tables;
  std::vector<std::string> strips;
};
JpegParts jpeg_parts(const std::string &file, uint32_t w, uint32_t h, uint32_t rows, const std::string &pixels) {
  JpegParts parts;
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return parts;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  bool wrote = true;
  for (uint32_t y = 0; wrote && y < h; y++) wrote = TIFFWriteScanline(t, const_cast<char *>(&pixels[(size_t)y * w]), y, 0) >= 0;
  TIFFClose(t);
  if (!wrote || !(t = TIFFOpen(file.c_str(), "r"))) return parts;
  uint32_t n = 0;
  void *tables = nullptr;
  if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &tables)) parts.tables.assign(static_cast<const char *>(tables), n);
  for (uint32_t k = 0; k < TIFFNumberOfStrips(t); k++) {
    std::string strip((size_t)TIFFGetStrileByteCount(t, k), '\0');
    if (TIFFReadRawStrip(t, k, strip.data(), (tmsize_t)strip.size()) != (tmsize_t)strip.size()) strip.clear();
    parts.strips.push_back(strip);
  }
  TIFFClose(t);
  return parts;
}

// A grey picture of w x h: a gradient with an edge and a few spots.
std::string grey_picture(uint32_t w, uint32_t h) {
  std::string p((size_t)w * h, '\0');
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      int v = (int)((x * 200) / w + (y * 50) / h);
      if ((x / 37 + y / 29) % 3 == 0) v = 255 - v;
      p[(size_t)y * w + x] = (char)v;
    }
  return p;
}

// The largest difference of two images' samples, in levels of 8 bits; 1e9
// when their sizes or channels differ.
double max_difference8(const VzImage &a, const VzImage &b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.samples.empty()) return 1e9;
  auto level = [](const VzImage &img, size_t i) {
    if (img.bytes == 1) return (double)img.samples[i];
    uint16_t v;
    memcpy(&v, &img.samples[i * 2], 2);
    return v * 255.0 / 65535.0;
  };
  double d = 0;
  for (size_t i = 0; i < (size_t)a.width * a.height * a.channels; i++)
    d = std::max(d, std::abs(level(a, i) - level(b, i)));
  return d;
}

VzImage image_of(const std::string &path) {
  VzImage img;
  std::string err;
  EXPECT_TRUE(vz_read_image(path, &img, &err)) << err;
  return img;
}

// The picture as the library's RGBA reader gives it (what tiff2rgba
// writes): grey, or grey and alpha, of 8 bits, colour multiplied by alpha.
VzImage rgba_reader_image(const std::string &path, int channels) {
  VzImage img;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return img;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster((size_t)w * h);
  if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    img.width = (int)w;
    img.height = (int)h;
    img.channels = channels;
    img.bytes = 1;
    for (uint32_t p : raster) {
      img.samples.push_back((unsigned char)TIFFGetR(p));
      if (channels >= 3) {
        img.samples.push_back((unsigned char)TIFFGetG(p));
        img.samples.push_back((unsigned char)TIFFGetB(p));
      }
      if (channels == 2 || channels == 4) img.samples.push_back((unsigned char)TIFFGetA(p));
    }
  }
  TIFFClose(t);
  return img;
}

// The picture as the library decodes it strip by strip (what its tools
// read), of 8 or 16 bits, samples interleaved; unassociated alpha
// multiplied in as vzhost takes it.
VzImage strip_decoded_image(const std::string &path) {
  VzImage img;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return img;
  uint32_t w = 0, h = 0, rows = 0;
  uint16_t spp = 1, bits = 8;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  img.width = (int)w;
  img.height = (int)h;
  img.channels = spp;
  img.bytes = bits / 8;
  img.samples.resize(img.rowBytes() * h);
  bool ok = true;
  for (uint32_t y = 0; ok && y < h; y += rows) {
    const tmsize_t n = (tmsize_t)(img.rowBytes() * std::min(rows, h - y));
    ok = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, 0), &img.samples[img.rowBytes() * y], n) == n;
  }
  TIFFClose(t);
  if (!ok) return VzImage();
  if (spp == 2 || spp == 4) vz_premultiply_image(&img);
  return img;
}

class VzhostTiffReadTest : public vztest::TiffFolderTest {
 protected:
  VzhostTiffReadTest() : TiffFolderTest("vzhost_tiff_read_") {}
  vztest::ShippedConfigFolder config;  // vzhost's configuration folder

  // vzhost copying a file to out, with the environment entries given.
  RunResult copy(const std::string &file, const std::string &out, const std::vector<std::string> &env = {}) {
    return vztest::run_program(
        VZHOST_PATH, {"--plugin", VZCOPY_PATH, "--node", "Q_Copy", "--input", "In=" + path(file), "--out", path(out)},
        env, dir);
  }
};

// A page the search for the picture goes on to, past a reduced-resolution
// copy, that cannot be read ends the read with status 1, one line naming the
// file and nothing written, never a read of the copy: a picture of 16000 x
// 16000 in 1,000,000 tiles whose directory passes the memory limit, and a
// next directory that lies beyond the file's end. A file of only a copy is
// read, and a copy before a picture that reads gives the picture.
TEST_F(VzhostTiffReadTest, APageThatCannotBeReadEndsTheRead) {
  const std::string tile = deflated(16 * 16, 0), dot = std::string(1, '\x4d');
  ASSERT_FALSE(tile.empty());
  TiffPages big;
  big.data = dot + tile;
  big.pages = {grey_page(1, 1, COMPRESSION_NONE, FILETYPE_REDUCEDIMAGE, {0}, {1}),
               grey_page(16000, 16000, COMPRESSION_ADOBE_DEFLATE, 0, {1}, {(uint32_t)tile.size()}, 0, 16)};
  write_file(path("big_after_copy.tif"), big.bytes());
  TiffPages beyond;
  beyond.data = dot;
  beyond.pages = {grey_page(1, 1, COMPRESSION_NONE, FILETYPE_REDUCEDIMAGE, {0}, {1})};
  beyond.lastNext = 1u << 30;
  write_file(path("beyond_after_copy.tif"), beyond.bytes());
  TiffPages only;
  only.data = dot;
  only.pages = {grey_page(1, 1, COMPRESSION_NONE, FILETYPE_REDUCEDIMAGE, {0}, {1})};
  write_file(path("only_copy.tif"), only.bytes());
  TiffPages good;
  good.data = dot + std::string(6, '\x20');
  good.pages = {grey_page(1, 1, COMPRESSION_NONE, FILETYPE_REDUCEDIMAGE, {0}, {1}),
                grey_page(3, 2, COMPRESSION_NONE, 0, {1}, {6})};
  write_file(path("good_after_copy.tif"), good.bytes());

  const struct {
    const char *file;
    const char *limit;  // VAZADARA_MAX_MEMORY_MB
  } refused[] = {
      {"big_after_copy.tif", "4"},
      {"big_after_copy.tif", "8"},
      {"big_after_copy.tif", "12"},
      {"beyond_after_copy.tif", "64"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(std::string(c.file) + " at " + c.limit + " MB");
    const std::string out = std::string(c.file) + "." + c.limit + ".pgm";
    const RunResult r = copy(c.file, out, {std::string("VAZADARA_MAX_MEMORY_MB=") + c.limit});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(path(c.file)), std::string::npos) << r.err;
    EXPECT_NE(access(path(out).c_str(), F_OK), 0) << "written";
  }
  RunResult r = copy("only_copy.tif", "only.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("only.pgm")), "P5\n1 1\n255\n\x4d");
  r = copy("good_after_copy.tif", "good.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("good.pgm")), "P5\n3 2\n255\n" + std::string(6, '\x20'));
}

// Warnings that lose no data do not end a read: old-style JPEG (a 256 x 256
// grey picture whose JPEGInterchangeFormat gives a whole JPEG stream) reads
// with the pixels djpeg gives that stream; old-style LZW (its codes stored
// least significant bit first) with the picture it holds; JPEG whose last
// strip's stream holds more rows than are left, and JPEG that names a JFIF
// revision libjpeg does not know, as the same strips without that. Damage
// in old-style JPEG or LZW still fails the read.
TEST_F(VzhostTiffReadTest, WarningsThatLoseNoDataDoNotEndTheRead) {
  const uint32_t w = 256, h = 256;
  const std::string picture = grey_picture(w, h);
  // Old-style JPEG: the tables and the strip joined into one stream.
  const JpegParts whole = jpeg_parts(path("whole.tif"), w, h, h, picture);
  ASSERT_EQ(whole.strips.size(), 1u);
  ASSERT_GT(whole.tables.size(), 4u);
  ASSERT_GT(whole.strips[0].size(), 4u);
  const std::string jpeg = whole.tables.substr(0, whole.tables.size() - 2) + whole.strips[0].substr(2);
  write_file(path("stream.jpg"), jpeg);
  TiffPages ojpeg;
  ojpeg.data = jpeg;
  std::vector<TiffPages::Entry> page = grey_page(w, h, COMPRESSION_OJPEG, 0, {0}, {(uint32_t)jpeg.size()});
  page.push_back({513, kLong, {0}, true});
  page.push_back({514, kLong, {(uint32_t)jpeg.size()}});
  ojpeg.pages = {page};
  write_file(path("ojpeg.tif"), ojpeg.bytes());
  // The same with the stream cut short, in its entropy-coded data.
  TiffPages cut = ojpeg;
  cut.data = jpeg.substr(0, jpeg.size() / 2);
  for (TiffPages::Entry &e : cut.pages[0])
    if (e.tag == 279 || e.tag == 514) e.values = {(uint32_t)cut.data.size()};
  write_file(path("ojpeg_cut.tif"), cut.bytes());

  const std::string lzw = old_style_lzw(picture);
  TiffPages old;
  old.data = lzw;
  old.pages = {grey_page(w, h, COMPRESSION_LZW, 0, {0}, {(uint32_t)lzw.size()})};
  write_file(path("old_lzw.tif"), old.bytes());
  TiffPages oldCut = old;
  oldCut.data = lzw.substr(0, lzw.size() / 2);
  oldCut.pages[0] = grey_page(w, h, COMPRESSION_LZW, 0, {0}, {(uint32_t)oldCut.data.size()});
  write_file(path("old_lzw_cut.tif"), oldCut.bytes());

  // New-style JPEG in two strips of 32 rows: the picture cut to 40 rows
  // (the second strip's stream still gives 32), and a JFIF segment of
  // revision 3.01 after the first strip's SOI.
  const JpegParts two = jpeg_parts(path("jpeg64.tif"), w, 64, 32, picture);
  ASSERT_EQ(two.strips.size(), 2u);
  const std::string app0 = std::string("\xff\xe0\x00\x10JFIF\0\x03\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  auto jpeg_file = [&](uint32_t height, const std::string &first) {
    TiffPages f;
    f.data = first + two.strips[1];
    f.pages = {grey_page(w, height, COMPRESSION_JPEG, 0, {0, (uint32_t)first.size()},
                         {(uint32_t)first.size(), (uint32_t)two.strips[1].size()}, 32)};
    std::vector<uint32_t> tables(two.tables.begin(), two.tables.end());
    for (uint32_t &v : tables) v &= 0xff;
    f.pages[0].push_back({347, kUndefined, tables});
    return f.bytes();
  };
  write_file(path("jpeg40.tif"), jpeg_file(40, two.strips[0]));
  write_file(path("jpeg_jfif3.tif"), jpeg_file(64, two.strips[0].substr(0, 2) + app0 + two.strips[0].substr(2)));

  RunResult r = copy("old_lzw.tif", "old_lzw.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("old_lzw.pgm")), "P5\n256 256\n255\n" + picture);

  r = copy("ojpeg.tif", "ojpeg.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (access(kDjpeg, X_OK) == 0) {
    int status = 0;
    program_output(std::string(kDjpeg) + " -pnm -outfile '" + path("djpeg.pgm") + "' '" + path("stream.jpg") + "'",
                   &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(max_difference8(image_of(path("ojpeg.pgm")), image_of(path("djpeg.pgm"))), 0.0);
  }
  // Within what JPEG at quality 90 loses, whatever reads it.
  VzImage want;
  want.width = (int)w;
  want.height = (int)h;
  want.channels = 1;
  want.bytes = 1;
  want.samples.assign(picture.begin(), picture.end());
  EXPECT_LE(max_difference8(image_of(path("ojpeg.pgm")), want), 64.0);

  r = copy("jpeg64.tif", "jpeg64.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rows64 = read_file(path("jpeg64.pgm")), head = "P5\n256 64\n255\n";
  ASSERT_EQ(rows64.size(), head.size() + (size_t)w * 64);
  r = copy("jpeg_jfif3.tif", "jpeg_jfif3.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("jpeg_jfif3.pgm")), rows64);
  r = copy("jpeg40.tif", "jpeg40.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("jpeg40.pgm")), "P5\n256 40\n255\n" + rows64.substr(head.size(), (size_t)w * 40));

  for (const char *f : {"ojpeg_cut.tif", "old_lzw_cut.tif"}) {
    SCOPED_TRACE(f);
    r = copy(f, std::string(f) + ".pgm");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(access(path(std::string(f) + ".pgm").c_str(), F_OK), 0) << "written";
  }
}

// PixarLog files written through the library in strips of 32 rows read as
// the library's own reader gives them (tiff2rgba, ImageMagick), in every
// form: grey, grey and alpha, RGB, RGBA, 8 and 16 bits. (Of one or two
// samples a pixel, a row that the decoder gives alone differs in its first
// sample from the same row decoded within its strip.)
TEST_F(VzhostTiffReadTest, PixarLogReadsAsTheLibrarysToolsDo) {
  const uint32_t w = 600, h = 400;
  const std::string picture = grey_picture(w, h);
  const struct {
    const char *file;
    int spp, bits;
  } forms[] = {
      {"grey8.tif", 1, 8}, {"grey_alpha8.tif", 2, 8}, {"grey16.tif", 1, 16},
      {"rgb8.tif", 3, 8},  {"rgba8.tif", 4, 8},       {"rgb16.tif", 3, 16},
  };
  for (const auto &f : forms) {
    SCOPED_TRACE(f.file);
    TIFF *t = TIFFOpen(path(f.file).c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)f.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)f.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)(f.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    if (f.spp == 2 || f.spp == 4) {
      const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, (uint16_t)1, &kind);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_PIXARLOG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)32);
    const int bytes = f.bits / 8;
    std::vector<unsigned char> row((size_t)w * f.spp * bytes);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; y++) {
      for (uint32_t x = 0; x < w; x++)
        for (int s = 0; s < f.spp; s++) {
          const int g = (unsigned char)picture[(size_t)y * w + x];
          const bool alpha = s == 1 && f.spp == 2 ? true : s == 3;
          const int v = alpha ? 128 + (int)(y * 127 / h) : s == 1 ? 255 - g : s == 2 ? (int)(x * 255 / w) : g;
          if (bytes == 1)
            row[(size_t)x * f.spp + s] = (unsigned char)v;
          else
            reinterpret_cast<uint16_t *>(row.data())[(size_t)x * f.spp + s] = (uint16_t)(v * 257);
        }
      ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    TIFFClose(t);
    ASSERT_TRUE(ok);
    const bool alpha = f.spp == 2 || f.spp == 4;
    // The samples as the library decodes its strips.
    VzImage read;
    std::string err;
    ASSERT_TRUE(vz_read_image(path(f.file), &read, &err)) << err;
    const VzImage want = strip_decoded_image(path(f.file));
    EXPECT_EQ(read.width, want.width);
    EXPECT_EQ(read.channels, want.channels);
    EXPECT_TRUE(read.samples == want.samples) << "differs by up to " << max_difference8(read, want) << " levels";
    if (alpha) continue;
    // Through vzhost, as tiff2rgba and ImageMagick give them (16-bit samples
    // at 8 bits, each rounding its own way).
    const std::string out = std::string(f.file) + (f.spp == 1 ? ".pgm" : ".ppm");
    const RunResult r = copy(f.file, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const VzImage got = image_of(path(out));
    EXPECT_LE(max_difference8(got, rgba_reader_image(path(f.file), f.spp)), bytes == 2 ? 1.0 : 0.0);
    if (access(kConvert, X_OK) == 0) {
      int status = 0;
      program_output(std::string(kConvert) + " '" + path(f.file) + "' -depth 8 '" + path(out + ".im.pnm") + "'",
                     &status);
      ASSERT_EQ(status, 0);
      EXPECT_LE(max_difference8(got, image_of(path(out + ".im.pnm"))), bytes == 2 ? 1.0 : 0.0);
    }
  }
}

// Ordinary files, as libtiff writes them in each compression it has, in
// strips of 16 rows or tiles of 16 x 16, read as the library's own RGBA
// reader (tiff2rgba) gives them at 8 bits: RGB, grey and bilevel pictures
// with some lines and noise. (scripts/tiff_sweep.py reads tiffcp's copies of
// the samples in every compression and layout through vzhost and
// ImageMagick.)
TEST_F(VzhostTiffReadTest, OrdinaryFilesReadAsTheLibrarysReaderGivesThem) {
  const uint32_t w = 90, h = 70;
  const std::string grey = grey_picture(w, h);
  const struct {
    uint16_t compression;
    int spp, bits;  // 3, 8: RGB; 1, 8: grey; 1, 1: bilevel
    uint16_t photometric;
    bool tiles = true;  // whether the library writes it in tiles (not PixarLog)
  } codecs[] = {
      {COMPRESSION_NONE, 3, 8, PHOTOMETRIC_RGB},           {COMPRESSION_PACKBITS, 3, 8, PHOTOMETRIC_RGB},
      {COMPRESSION_LZW, 3, 8, PHOTOMETRIC_RGB},            {COMPRESSION_ADOBE_DEFLATE, 3, 8, PHOTOMETRIC_RGB},
      {COMPRESSION_LZMA, 3, 8, PHOTOMETRIC_RGB},           {COMPRESSION_ZSTD, 3, 8, PHOTOMETRIC_RGB},
      {COMPRESSION_WEBP, 3, 8, PHOTOMETRIC_RGB},           {COMPRESSION_JPEG, 3, 8, PHOTOMETRIC_RGB},
      {COMPRESSION_JPEG, 3, 8, PHOTOMETRIC_YCBCR},         {COMPRESSION_JPEG, 1, 8, PHOTOMETRIC_MINISBLACK},
      {COMPRESSION_LERC, 3, 8, PHOTOMETRIC_RGB},           {COMPRESSION_ADOBE_DEFLATE, 1, 8, PHOTOMETRIC_MINISBLACK},
      {COMPRESSION_PIXARLOG, 1, 8, PHOTOMETRIC_MINISBLACK, false}, {COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE},
      {COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE}, {COMPRESSION_PACKBITS, 1, 1, PHOTOMETRIC_MINISBLACK},
  };
  int read = 0;
  for (const auto &c : codecs) {
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    for (const bool tiled : {false, true}) {
      if (tiled && !c.tiles) continue;
      const std::string file = "c" + std::to_string(c.compression) + "_p" + std::to_string(c.photometric) + "_" +
                               std::to_string(c.spp) + "x" + std::to_string(c.bits) + (tiled ? "_tiles.tif" : ".tif");
      SCOPED_TRACE(file);
      TIFF *t = TIFFOpen(path(file).c_str(), "w");
      ASSERT_NE(t, nullptr);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)c.bits);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)c.spp);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, (uint16_t)PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
      if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, (uint32_t)16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, (uint32_t)16);
      } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)16);
      }
      // The picture's rows as the file holds them (bilevel: 1 bit a pixel,
      // the first pixel in the high bit).
      const size_t rowBytes = c.bits == 1 ? (w + 7) / 8 : (size_t)w * c.spp;
      std::vector<unsigned char> rows(rowBytes * h, 0);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          const unsigned char g = (unsigned char)grey[(size_t)y * w + x];
          if (c.bits == 1) {
            if (g >= 128) rows[y * rowBytes + x / 8] |= (unsigned char)(0x80 >> (x % 8));
          } else {
            for (int s = 0; s < c.spp; s++)
              rows[y * rowBytes + (size_t)x * c.spp + s] =
                  (unsigned char)(s == 0 ? g : s == 1 ? 255 - g : (x * 255) / w);
          }
        }
      bool ok = true;
      if (tiled) {
        std::vector<unsigned char> tile(TIFFTileSize(t));
        const size_t tileRow = c.bits == 1 ? 2 : (size_t)16 * c.spp;
        for (uint32_t y = 0; ok && y < h; y += 16)
          for (uint32_t x = 0; ok && x < w; x += 16) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t r = 0; r < 16 && y + r < h; r++) {
              const size_t from = (size_t)(c.bits == 1 ? x / 8 : x * c.spp);
              memcpy(&tile[r * tileRow], &rows[(y + r) * rowBytes + from], std::min(tileRow, rowBytes - from));
            }
            ok = TIFFWriteTile(t, tile.data(), x, y, 0, 0) >= 0;
          }
      } else {
        for (uint32_t y = 0; ok && y < h; y++) ok = TIFFWriteScanline(t, &rows[y * rowBytes], y, 0) >= 0;
      }
      TIFFClose(t);
      ASSERT_TRUE(ok);
      VzImage got;
      std::string err;
      ASSERT_TRUE(vz_read_image(path(file), &got, &err)) << err;
      const bool direct = c.bits == 8 && c.photometric != PHOTOMETRIC_YCBCR;
      EXPECT_EQ(max_difference8(got, rgba_reader_image(path(file), direct ? c.spp : 3)), 0.0);
      read++;
    }
  }
  EXPECT_GE(read, 20);
}

}  // namespace
