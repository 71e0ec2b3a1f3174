// vzhost's TIFF reader and files whose strips or tiles claim more than their
// codec can give: WebP headers beyond the sides libwebp decodes, and strips
// that all point at the same stored bytes. Such a file is refused at once,
// small; strips that share the bytes of a picture they truly hold still read.
// So are tiles far larger than their picture, and pictures whose decoder
// would need more than the memory limit beside them, as the stored data
// declares it (taken once however many strips point into it). A tiled
// bilevel picture reads as in strips.
// The committed corpus of the vzhost_tiff fuzz target is replayed by CTest
// (fuzz_replay.vzhost_tiff).
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"
#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"
#include "tools/testing/tiff_bytes.h"
#include "tools/testing/vzhost_run.h"

namespace {

using vztest::read_file;
using vztest::RunResult;

constexpr const char *kTime = "/usr/bin/time";
constexpr const char *kTimeout = "/usr/bin/timeout";

void write_file(const std::string &path, const std::string &data) { vztest::write_bytes(path, data); }

using vztest::put;

// A little-endian TIFF file of one directory: its entries of SHORT or LONG
// values (several values lie after the directory) and its stored data after
// them. The strip or tile offsets are given relative to the stored data.
struct TiffFile {
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
  };
  std::vector<Entry> entries;
  std::string data;
  uint16_t offsetsTag = 273;

  void add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) { entries.push_back({tag, type, values}); }

  std::string bytes() const {
    std::vector<Entry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    auto size_of = [](const Entry &e) { return (uint32_t)e.values.size() * (e.type == 3 ? 2 : 4); };
    uint32_t outside = 8 + 2 + 12 * (uint32_t)sorted.size() + 4;  // where values after the directory go
    uint32_t at = outside;
    for (const Entry &e : sorted)
      if (size_of(e) > 4) at += size_of(e);
    const uint32_t dataAt = at;
    std::string head = std::string("II*\0", 4), after;
    put(&head, 8, 4);
    put(&head, (uint32_t)sorted.size(), 2);
    for (const Entry &e : sorted) {
      std::string values;
      for (uint32_t v : e.values) put(&values, e.tag == offsetsTag ? v + dataAt : v, e.type == 3 ? 2 : 4);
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
    put(&head, 0, 4);
    return head + after + data;
  }
};

constexpr uint16_t kShort = 3, kLong = 4;

// A file of w x h pixels of 8-bit samples (spp a pixel), compression given,
// in strips of `rows` rows or in tiles of `rows` x `rows`, whose strips or
// tiles hold the stored data at the offsets and counts given.
TiffFile tiff_of(uint32_t w, uint32_t h, uint16_t spp, uint16_t compression, bool tiled, uint32_t rows,
                 const std::string &data, const std::vector<uint32_t> &offsets, const std::vector<uint32_t> &counts) {
  TiffFile f;
  f.data = data;
  f.add(256, kLong, {w});
  f.add(257, kLong, {h});
  f.add(258, kShort, std::vector<uint32_t>(spp, 8));
  f.add(259, kShort, {compression});
  f.add(262, kShort, {spp >= 3 ? 2u : 1u});
  f.add(277, kShort, {spp});
  if (tiled) {
    f.offsetsTag = 324;
    f.add(322, kLong, {rows});
    f.add(323, kLong, {rows});
    f.add(324, kLong, offsets);
    f.add(325, kLong, counts);
  } else {
    f.add(273, kLong, offsets);
    f.add(278, kLong, {rows});
    f.add(279, kLong, counts);
  }
  return f;
}

// The WebP data of a picture of w x h pixels as one of its headers gives
// it (VP8X: the extended form, VP8L: the lossless one), padded to `size`
// bytes; what follows the header is not picture data.
std::string webp_header(const char *form, uint32_t w, uint32_t h, size_t size) {
  std::string chunk;
  if (std::string(form) == "VP8X") {
    put(&chunk, 0, 4);  // no features
    put(&chunk, w - 1, 3);
    put(&chunk, h - 1, 3);
  } else {
    chunk += '\x2f';
    put(&chunk, (w - 1) | (h - 1) << 14, 4);
  }
  std::string riff = "WEBP" + std::string(form);
  put(&riff, (uint32_t)chunk.size(), 4);
  riff += chunk;
  riff += std::string(size - 8 - riff.size(), '\0');
  std::string out = "RIFF";
  put(&out, (uint32_t)riff.size(), 4);
  return out + riff;
}

// Gives t a picture of w x h pixels of one sample of `bits` bits, in the
// compression given.
void set_picture(TIFF *t, uint32_t w, uint32_t h, uint16_t bits, uint16_t photometric, uint16_t compression) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
}

// The stored data of one strip of w x rows grey pixels of 8 bits, in the
// compression given, as libtiff writes it; empty where it does not.
std::string stored_grey_strip(const std::string &dir, uint32_t w, uint32_t rows, uint16_t compression,
                              const std::string &pixels) {
  const std::string file = dir + "/strip.tif";
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return "";
  set_picture(t, w, rows, 8, PHOTOMETRIC_MINISBLACK, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  const bool wrote = TIFFWriteEncodedStrip(t, 0, const_cast<char *>(pixels.data()), (tmsize_t)pixels.size()) >= 0;
  TIFFClose(t);
  if (!wrote) return "";
  t = TIFFOpen(file.c_str(), "r");
  if (!t) return "";
  std::string raw((size_t)TIFFGetStrileByteCount(t, 0), '\0');
  if (TIFFReadRawStrip(t, 0, raw.data(), (tmsize_t)raw.size()) != (tmsize_t)raw.size()) raw.clear();
  TIFFClose(t);
  return raw;
}

// The Deflate data of a strip of w x rows grey pixels, all 0, as libtiff
// writes it.
std::string deflated_blank_strip(const std::string &dir, uint32_t w, uint32_t rows) {
  return stored_grey_strip(dir, w, rows, COMPRESSION_ADOBE_DEFLATE, std::string((size_t)w * rows, '\0'));
}

class VzhostTiffTest : public vztest::TiffFolderTest {
 protected:
  VzhostTiffTest() : TiffFolderTest("vzhost_tiff_") {}
  vztest::ShippedConfigFolder config;  // vzhost's configuration folder

  // vzhost copying the file to a PGM file, through GNU time: its result,
  // and its peak resident size in kB in *peak. timeout ends a run that
  // hangs.
  RunResult copy_measured(const std::string &file, long *peak, const std::vector<std::string> &env = {}) {
    const std::vector<std::string> args = {
        "-f",           "%M",     "-o",     path("peak.txt"), kTimeout,  "-s",     "KILL",
        "60",           VZHOST_PATH,        "--plugin",       VZCOPY_PATH, "--node", "Q_Copy",
        "--input",      "In=" + path(file), "--out",          path("o.pgm")};
    RunResult r = vztest::run_program(kTime, args, env, dir);
    std::string text = read_file(path("peak.txt"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    *peak = std::atol(text.substr(text.find_last_of('\n') + 1).c_str());  // after "Command exited with ..."
    return r;
  }

  // vzhost's peak resident size in kB refusing a file that is no TIFF
  // file: what a run takes that reads no pixel.
  long refusal_peak() {
    write_file(path("none.tif"), "not a TIFF file");
    long peak = 0;
    EXPECT_EQ(copy_measured("none.tif", &peak).status, 1);
    return peak;
  }
};

// Small files whose strips or tiles claim a huge picture their codec cannot
// give are refused before the picture is allocated, saying why, and vzhost
// stays small: a WebP header of a picture wider or taller than the 16383
// pixels WebP holds (VP8X, VP8L), and Deflate strips that all point at the
// same stored bytes, which count once.
TEST_F(VzhostTiffTest, ClaimsTheCodecCannotBackAreRefusedSmall) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const std::string blank = deflated_blank_strip(dir, 16000, 32);
  ASSERT_FALSE(blank.empty());
  const struct {
    std::string file;
    uint16_t compression;
    TiffFile tiff;
    std::string message;
  } cases[] = {
      {"vp8x.tif", COMPRESSION_WEBP,
       tiff_of(32767, 32767, 3, COMPRESSION_WEBP, false, 32767, webp_header("VP8X", 32767, 32767, 340), {0}, {340}),
       "the TIFF file claims 32767 x 32767 pixels, but its strip 0 holds 340 bytes, which are no WebP data of "
       "32767 x 32767 pixels: its header gives 32767 x 32767 pixels, more than WebP holds (16383 a side)"},
      {"vp8l_tiled.tif", COMPRESSION_WEBP,
       tiff_of(16384, 16384, 3, COMPRESSION_WEBP, true, 16384, webp_header("VP8L", 16384, 16384, 352), {0}, {352}),
       "the TIFF file claims 16384 x 16384 pixels, but its tile 0 holds 352 bytes, which are no WebP data of "
       "16384 x 16384 pixels: its header gives 16384 x 16384 pixels, more than WebP holds (16383 a side)"},
      {"shared_deflate.tif", COMPRESSION_ADOBE_DEFLATE,
       tiff_of(16000, 16000, 1, COMPRESSION_ADOBE_DEFLATE, false, 32, blank, std::vector<uint32_t>(500, 0),
               std::vector<uint32_t>(500, (uint32_t)blank.size())),
       "the TIFF file claims 16000 x 16000 pixels, but its 500 strips share stored bytes and hold " +
           std::to_string(blank.size()) + " bytes in all, which Deflate makes at most " +
           std::to_string(blank.size() * 1032) + ", fewer than the 256000000 bytes of their pixels"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    const std::string bytes = c.tiff.bytes();
    ASSERT_LT(bytes.size(), 6000u);
    write_file(path(c.file), bytes);
    long peak = 0;
    RunResult r = copy_measured(c.file, &peak);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path(c.file) + ": " + c.message + "\n");
    EXPECT_LT(peak, 100 * 1024) << "peak resident size in kB";
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
  }
}

// Strips that share the stored bytes of the rows they truly hold (a writer
// may store identical strips once) are read.
TEST_F(VzhostTiffTest, StripsSharingTheBytesOfTheirRowsAreRead) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const std::string blank = deflated_blank_strip(dir, 64, 8);
  ASSERT_FALSE(blank.empty());
  const uint32_t n = (uint32_t)blank.size();
  // Eight strips of 8 rows at one copy.
  write_file(path("shared.tif"), tiff_of(64, 64, 1, COMPRESSION_ADOBE_DEFLATE, false, 8, blank,
                                         std::vector<uint32_t>(8, 0), std::vector<uint32_t>(8, n))
                                     .bytes());
  long peak = 0;
  RunResult r = copy_measured("shared.tif", &peak);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("o.pgm")), "P5\n64 64\n255\n" + std::string(64 * 64, '\0'));
}

// The 194 bytes of a picture of 9 x 7 pixels in one CCITT Group 4 tile of
// 150994953 x 7 pixels, of which the decoder would allocate runs of 16
// bytes a pixel of the tile's width.
constexpr const char *kWideTileBase64 =
    "SUkqAAgAAAAKAAABBAABAAAACQAAAAEBBAABAAAABwAAAAIBAwABAAAAAQAAAAMBAwABAAAABAAAAAYBAwABAAAAAAAAABUBAwABAAAAAQAA"
    "AEIBBAABAAAACQAACUMBBAABAAAABwAAAEQBBAABAAAAhgAAAEUBBAABAAAAPAAAAAAAAAA8pI7QDJwRTYrPnHqFsethUl+UMUrLFIh7CGGu"
    "sZqxpDnNlFAJdZImJ6TVCn8prmZ87+iZGpM1Qke9QxE=";

std::string from_base64(const std::string &text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    const size_t d = digits.find(c);
    if (d == std::string::npos) break;  // '=' ends it
    bits = bits << 6 | (uint32_t)d;
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += (char)(bits >> have);
    }
  }
  return out;
}

// A picture of w x h bilevel pixels, all white, in strips of `rows` rows of
// CCITT Group 4 data as libtiff writes it.
bool write_g4(const std::string &file, uint32_t w, uint32_t h, uint32_t rows) {
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return false;
  set_picture(t, w, h, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  std::vector<unsigned char> row((w + 7) / 8, 0);
  bool ok = true;
  for (uint32_t y = 0; ok && y < h; y++) ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

// A tile far wider than its picture is refused as malformed before the
// decoder sets up for its rows, however few stored bytes its compression
// needs for them: the file that took 2.4 GB for the CCITT decoder's runs,
// refused small with the memory limit and without.
TEST_F(VzhostTiffTest, ATileFarWiderThanItsPictureIsRefusedSmall) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  const std::string bytes = from_base64(kWideTileBase64);
  ASSERT_EQ(bytes.size(), 194u);
  write_file(path("wide.tif"), bytes);
  for (const char *limit : {"VAZADARA_MAX_MEMORY_MB=512", "VAZADARA_MAX_MEMORY_MB"}) {
    SCOPED_TRACE(limit);
    long peak = 0;
    RunResult r = copy_measured("wide.tif", &peak, {limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path("wide.tif") +
                         ": the TIFF file's tiles are malformed: they are 150994953 x 7 pixels, for a picture of 9 x 7 "
                         "(a tile is at most the picture's side rounded up to 16, or 1024, a side)\n");
    EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
  }
}

// A tile of 2^20 x 16 pixels over a picture of 16 x 16 is refused the same
// way whatever its compression: each of those whose stored bytes the
// reader weighs, whether or not this build of libtiff decodes it.
TEST_F(VzhostTiffTest, ATileFarWiderThanItsPictureIsRefusedInEveryCompression) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  const uint16_t compressions[] = {
      COMPRESSION_NONE,     COMPRESSION_PACKBITS,    COMPRESSION_LZW,       COMPRESSION_ADOBE_DEFLATE,
      COMPRESSION_DEFLATE,  COMPRESSION_PIXARLOG,    COMPRESSION_LZMA,      COMPRESSION_ZSTD,
      COMPRESSION_JPEG,     COMPRESSION_OJPEG,       COMPRESSION_CCITTRLE,  COMPRESSION_CCITTRLEW,
      COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4,  COMPRESSION_NEXT,      COMPRESSION_THUNDERSCAN,
      COMPRESSION_SGILOG,   COMPRESSION_SGILOG24,    COMPRESSION_JBIG,      COMPRESSION_WEBP,
      COMPRESSION_LERC};
  for (uint16_t compression : compressions) {
    SCOPED_TRACE(compression);
    const bool bilevel = compression >= COMPRESSION_CCITTRLE && compression <= COMPRESSION_CCITTFAX4;
    TiffFile f;
    f.offsetsTag = 324;
    f.data = std::string(1024, '\x5a');
    f.add(256, kLong, {16});
    f.add(257, kLong, {16});
    f.add(258, kShort, {bilevel || compression == COMPRESSION_JBIG ? 1u : 8u});
    f.add(259, kShort, {compression});
    f.add(262, kShort, {1});
    f.add(322, kLong, {1u << 20});
    f.add(323, kLong, {16});
    f.add(324, kLong, {0});
    f.add(325, kLong, {1024});
    write_file(path("wide.tif"), f.bytes());
    long peak = 0;
    RunResult r = copy_measured("wide.tif", &peak, {"VAZADARA_MAX_MEMORY_MB=512"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path("wide.tif") +
                         ": the TIFF file's tiles are malformed: they are 1048576 x 16 pixels, for a picture of 16 x 16 "
                         "(a tile is at most the picture's side rounded up to 16, or 1024, a side)\n");
    EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
  }
}

// Tiles larger than their picture as writers make them for any picture
// (tiffcp gives a picture of a few pixels tiles of 256 x 256) still read.
TEST_F(VzhostTiffTest, TilesOfTheSizesWritersUseReadOverASmallPicture) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  std::string pixels;
  for (int i = 0; i < 9 * 7; i++) pixels += (char)(i * 4);
  for (uint32_t side : {16u, 256u, 1024u}) {
    SCOPED_TRACE(side);
    TIFF *t = TIFFOpen(path("small.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    set_picture(t, 9, 7, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(t, TIFFTAG_TILELENGTH, side);
    std::vector<unsigned char> tile((size_t)side * side, 0);
    for (int y = 0; y < 7; y++) memcpy(&tile[(size_t)y * side], &pixels[(size_t)y * 9], 9);
    const bool wrote = TIFFWriteEncodedTile(t, 0, tile.data(), (tmsize_t)tile.size()) >= 0;
    TIFFClose(t);
    ASSERT_TRUE(wrote);
    long peak = 0;
    RunResult r = copy_measured("small.tif", &peak);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.pgm")), "P5\n9 7\n255\n" + pixels);
  }
}

// Strips are as wide as their picture: one row of 150994953 pixels (the
// wide tile made a strip) is a picture wider than vzhost reads, refused at
// once, with the memory limit and without.
TEST_F(VzhostTiffTest, AStripOfARowWiderThanVzhostReadsIsRefusedSmall) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  TiffFile wide;
  wide.data = from_base64(kWideTileBase64).substr(134);
  wide.add(256, kLong, {150994953});
  wide.add(257, kLong, {1});
  wide.add(258, kShort, {1});
  wide.add(259, kShort, {COMPRESSION_CCITTFAX4});
  wide.add(262, kShort, {0});
  wide.add(273, kLong, {0});
  wide.add(278, kLong, {1});
  wide.add(279, kLong, {(uint32_t)wide.data.size()});
  write_file(path("wide.tif"), wide.bytes());
  for (const char *limit : {"VAZADARA_MAX_MEMORY_MB=512", "VAZADARA_MAX_MEMORY_MB"}) {
    SCOPED_TRACE(limit);
    long peak = 0;
    RunResult r = copy_measured("wide.tif", &peak, {limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path("wide.tif") + ": the picture is 150994953 x 1 pixels; 1 to 32767 a side are read\n");
    EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
  }
}

// The LZMA data of a picture of 9 x 7 grey pixels as libtiff writes it, its
// dictionary made the 4 GB that LZMA2 declares at most (liblzma allocates
// it whole); empty where this build of libtiff does not write LZMA.
std::string lzma_data_of_a_large_dictionary(const std::string &dir, std::string *pixels) {
  pixels->clear();
  for (int i = 0; i < 9 * 7; i++) *pixels += (char)(i * 4);
  std::string raw = stored_grey_strip(dir, 9, 7, COMPRESSION_LZMA, *pixels);
  // The block header after the stream's 12 bytes: its size, flags, the
  // filters (LZMA2 is 0x21 with one byte of properties) and its CRC32.
  if (raw.size() < 24) return "";
  const size_t size = ((size_t)(unsigned char)raw[12] + 1) * 4;
  const size_t lzma2 = raw.find("\x21\x01", 14);
  if (lzma2 == std::string::npos || lzma2 + 2 >= 12 + size - 4) return "";
  raw[lzma2 + 2] = 40;
  const uint32_t crc = (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(raw.data() + 12), (uInt)(size - 4));
  for (int k = 0; k < 4; k++) raw[12 + size - 4 + k] = (char)(crc >> (8 * k));
  return raw;
}

// Bits written lowest first, as VP8L reads them.
struct BitWriter {
  std::string bytes;
  int used = 8;
  void put(uint32_t v, int n) {
    for (int k = 0; k < n; k++) {
      if (used == 8) {
        bytes += '\0';
        used = 0;
      }
      bytes.back() = (char)(bytes.back() | (((v >> k) & 1) << used++));
    }
  }
  // A prefix code is read from its first bit: v's n bits, highest first.
  void code(uint32_t v, int n) {
    for (int k = n - 1; k >= 0; k--) put((v >> k) & 1, 1);
  }
  // A code of one symbol, 0: given, of one symbol of 1 bit.
  void one_symbol() { put(0b0001, 4); }
  // A code whose first 256 symbols of `size` are 8 bits long and the rest
  // unused, by a code-length code of two codes of 1 bit (0 and 8).
  void bytes_code(int size) {
    put(0, 1);       // code lengths follow
    put(12 - 4, 4);  // those of 12 code lengths: 17 18 0 1 2 3 4 5 16 6 7 8
    for (int s = 0; s < 12; s++) put(s == 2 || s == 11 ? 1 : 0, 3);
    put(0, 1);  // every symbol's length
    for (int s = 0; s < size; s++) put(s < 256 ? 1 : 0, 1);
  }
};

// Lossless WebP data of a picture of side x side pixels (all 0) whose
// entropy image (a pixel for every 4 x 4) names a group of codes of its
// own for each of its pixels, each group five codes of one symbol.
std::string webp_of_many_groups(uint32_t side) {
  BitWriter b;
  b.put(0x2f, 8);
  b.put(side - 1, 14);
  b.put(side - 1, 14);
  b.put(0, 4);  // no alpha, version 0
  b.put(0, 1);  // no transform
  b.put(0, 1);  // no colour cache
  b.put(1, 1);  // an entropy image
  b.put(0, 3);  // of a pixel for every 4 x 4
  // The entropy image: no cache; green (the group's low byte) and red (its
  // high byte) in codes of 8 bits, the rest one symbol.
  const uint32_t grid = side / 4;
  b.put(0, 1);
  b.bytes_code(256 + 24);
  b.bytes_code(256);
  for (int k = 0; k < 3; k++) b.one_symbol();
  for (uint32_t g = 0; g < grid * grid; g++) {
    b.code(g & 0xFF, 8);
    b.code(g >> 8, 8);
  }
  for (uint32_t g = 0; g < grid * grid; g++)
    for (int k = 0; k < 5; k++) b.one_symbol();
  // The picture's pixels take no bits.
  std::string chunk = "VP8L";
  put(&chunk, (uint32_t)b.bytes.size(), 4);
  chunk += b.bytes;
  if (chunk.size() % 2) chunk += '\0';
  std::string out = "RIFF";
  put(&out, 4 + (uint32_t)chunk.size(), 4);
  return out + "WEBP" + chunk;
}

// n bytes of v, big-endian.
void put_big(std::string *to, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; i--) *to += (char)(v >> (8 * i));
}

// A JPEG stream of a picture of side x side pixels of three components, in
// three scans of one component each (whose data is cut short), with an
// RST0 marker after SOI and, within the APP0 segment that follows, a frame
// and a scan of all three components where a reader that took RST0 for a
// marker with a length lands.
std::string jpeg_of_three_scans(uint32_t side) {
  auto segment = [](unsigned marker, const std::string &body) {
    std::string s = {'\xFF', (char)marker};
    put_big(&s, (uint32_t)body.size() + 2, 2);
    return s + body;
  };
  auto frame = [&] {
    std::string f = "\x08";
    put_big(&f, side, 2);
    put_big(&f, side, 2);
    f += '\x03';
    for (int c = 1; c <= 3; c++) f += std::string{(char)c, '\x11', '\x00'};
    return segment(0xC0, f);
  };
  auto scan = [&](int components) {
    std::string s = {(char)components};
    for (int c = 1; c <= components; c++) s += std::string{(char)c, '\x00'};
    s += std::string("\x00\x3F\x00", 3);
    return segment(0xDA, s);
  };
  // The APP0 segment runs from 4 to 65541; the length read after RST0 (the
  // APP0 marker, 0xFFE0) leads to 65508.
  std::string out = "\xFF\xD8\xFF\xD0";
  out += segment(0xE0, std::string(65508 - 8, '\0') + frame() + scan(3));
  out += segment(0xDB, '\x00' + std::string(64, '\x01'));
  out += frame() + scan(1) + std::string(64, '\0');
  return out + "\xFF\xD9";
}

// A ZSTD frame of a window of 1 MB holding `blocks` empty blocks, then one
// of `fill` bytes of 0 (RLE).
std::string zstd_of_empty_blocks(uint32_t blocks, uint32_t fill) {
  std::string z;
  put(&z, 0xFD2FB528, 4);
  z += '\x00';           // a window, no content size, no checksum
  z += (char)(10 << 3);  // of 2^(10 + 10) bytes
  for (uint32_t k = 0; k < blocks; k++) put(&z, 0, 3);  // raw, of no bytes
  put(&z, 1 | 1 << 1 | fill << 3, 3);                   // the last, RLE
  return z + '\0';
}

// A JBIG header (20 bytes) of side x side pixels in one plane, its data
// (nothing a decoder takes) after it to `size` bytes, as a file of the
// usual FillOrder stores it: each byte's bits turned over, as libtiff
// turns them over again for libjbig.
std::string jbig_header(uint32_t side, size_t size) {
  std::string h = std::string("\x00\x00\x01\x00", 4);
  put_big(&h, side, 4);
  put_big(&h, side, 4);
  put_big(&h, 128, 4);  // rows a stripe
  h += std::string("\x08\x00\x00\x00", 4);
  for (char &c : h) {
    unsigned char reversed = 0;
    for (int b = 0; b < 8; b++)
      if ((unsigned char)c & (1 << b)) reversed |= (unsigned char)(0x80 >> b);
    c = (char)reversed;
  }
  return h + std::string(size - h.size(), '\0');
}

// What the stored data of a file declares of its decoder's memory is
// counted, each stream taken once: files once read past their limit, or
// checked for minutes, are refused before their decoder sets up (vzhost
// stays within a few MB of a run that reads no picture, the strips' own
// records aside) or read within seconds. A JBIG header larger than its
// strip (on which JBIG-KIT once aborted; where the planes libjbig would
// allocate for it pass the limit, that is what the file needs); lossless WebP of 65536 Huffman
// groups; a JPEG stream of three scans with RST0 after SOI; an xz stream
// of a block its index does not list, of a 4 GB dictionary; a directory
// of 1,000,000 tiles; Deflate and ZSTD strips that all begin at one long
// stream, each a byte longer than the last.
TEST_F(VzhostTiffTest, WhatTheStoredDataDeclaresIsCountedOnce) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  // 8000 one-row strips at one Deflate stream of 64 MB of zeros, which ends
  // within each of them.
  const std::string deflated = stored_grey_strip(dir, 8192, 8192, COMPRESSION_ADOBE_DEFLATE,
                                                 std::string((size_t)8192 * 8192, '\0'));
  ASSERT_FALSE(deflated.empty());
  std::vector<uint32_t> longer(8000);
  for (uint32_t i = 0; i < longer.size(); i++) longer[i] = (uint32_t)deflated.size() + i;
  // 16000 at a ZSTD frame of 700000 empty blocks, of a picture too large
  // for the limit.
  const std::string zstd = zstd_of_empty_blocks(700000, 16000);
  std::vector<uint32_t> longerZstd(16000);
  for (uint32_t i = 0; i < longerZstd.size(); i++) longerZstd[i] = (uint32_t)zstd.size() + i;
  // The large dictionary's stream with an empty block of a 4 KB one first:
  // its header (LZMA2), the end of its data, padding and its check (that of
  // no data: zeros, of the stream's kind).
  std::string grey, lzma = lzma_data_of_a_large_dictionary(dir, &grey);
  if (!lzma.empty()) {
    std::string empty = std::string("\x02\x00\x21\x01\x00\x00\x00\x00", 8);
    put(&empty, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(empty.data()), 8), 4);
    const unsigned kind = (unsigned char)lzma[7] & 0x0F;
    empty += std::string(4 + (kind == 0 ? 0 : 4u << ((kind - 1) / 3)), '\0');
    lzma.insert(12, empty);
  }
  const std::string webp = webp_of_many_groups(1024), jpeg = jpeg_of_three_scans(5296);
  auto bilevel = [](TiffFile f) {
    for (auto &e : f.entries)
      if (e.tag == 258) e.values = {1};
    return f;
  };
  const std::string small = "the TIFF file claims 16 x 16 pixels, but its strip 0 holds ";
  const struct {
    std::string file;
    uint16_t compression;
    TiffFile tiff;
    const char *limit;    // VAZADARA_MAX_MEMORY_MB
    std::string refusal;  // the message after the file's name; "needs": not enough memory; empty: read
    std::string read;     // what is read then
  } cases[] = {
      {"jbig_header.tif", COMPRESSION_JBIG,
       bilevel(tiff_of(16, 16, 1, COMPRESSION_JBIG, false, 16, jbig_header(65536, 150), {0}, {150})), "512", "needs",
       ""},
      {"jbig_stream.tif", COMPRESSION_JBIG,
       bilevel(tiff_of(16, 16, 1, COMPRESSION_JBIG, false, 16, jbig_header(32768, 532), {0}, {532})), "512",
       small + "532 bytes, which are no JBIG data of 16 x 16 pixels: its header gives 32768 x 32768 pixels, not 16 x 16",
       ""},
      {"webp_groups.tif", COMPRESSION_WEBP,
       tiff_of(1024, 1024, 3, COMPRESSION_WEBP, true, 1024, webp, {0}, {(uint32_t)webp.size()}), "64", "needs", ""},
      {"jpeg_rst0.tif", COMPRESSION_JPEG,
       tiff_of(5296, 5296, 3, COMPRESSION_JPEG, true, 5296, jpeg, {0}, {(uint32_t)jpeg.size()}), "256", "needs", ""},
      {"lzma_index.tif", COMPRESSION_LZMA,
       tiff_of(9, 7, 1, COMPRESSION_LZMA, false, 7, lzma, {0}, {(uint32_t)lzma.size()}), "512", "needs", ""},
      {"million_tiles.tif", COMPRESSION_NONE,
       tiff_of(16000, 16000, 1, COMPRESSION_NONE, true, 16, std::string(256, '\0'), std::vector<uint32_t>(1000000, 0),
               std::vector<uint32_t>(1000000, 256)),
       "8", "needs", ""},
      {"deflate_shared.tif", COMPRESSION_ADOBE_DEFLATE,
       tiff_of(1024, 8000, 1, COMPRESSION_ADOBE_DEFLATE, false, 1, deflated + std::string(8000, '\0'),
               std::vector<uint32_t>(8000, 0), longer),
       "512", "", "P5\n1024 8000\n255\n" + std::string((size_t)1024 * 8000, '\0')},
      {"zstd_shared.tif", COMPRESSION_ZSTD,
       tiff_of(16000, 16000, 1, COMPRESSION_ZSTD, false, 1, zstd + std::string(16000, '\0'),
               std::vector<uint32_t>(16000, 0), longerZstd),
       "64", "needs", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    if (!TIFFIsCODECConfigured(c.compression) || (c.compression == COMPRESSION_LZMA && lzma.empty())) continue;
    write_file(path(c.file), c.tiff.bytes());
    long peak = 0;
    RunResult r = copy_measured(c.file, &peak, {std::string("VAZADARA_MAX_MEMORY_MB=") + c.limit});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(path("o.pgm")), c.read);
      unlink(path("o.pgm").c_str());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    if (c.refusal == "needs") {
      const std::string head = "vzhost: not enough memory: " + path(c.file) + " needs ";
      const std::string tail = std::string(" MB, more than the ") + c.limit + " MB that VAZADARA_MAX_MEMORY_MB allows\n";
      EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
      EXPECT_TRUE(r.err.size() > tail.size() && r.err.substr(r.err.size() - tail.size()) == tail) << r.err;
    } else {
      EXPECT_EQ(r.err, "vzhost: " + path(c.file) + ": " + c.refusal + "\n");
    }
    EXPECT_LT(peak, base + 8192) << "peak resident size in kB";
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
  }
}

// A bilevel picture in uncompressed tiles of 16 x 16 (as tiffcp -t -w 16
// -l 16 writes it) reads as the same picture in strips does.
TEST_F(VzhostTiffTest, ABilevelPictureInTilesReadsAsInStrips) {
  const uint32_t w = 40, h = 21, rowBytes = (w + 7) / 8;
  std::vector<unsigned char> rows((size_t)rowBytes * h);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = (unsigned char)(i * 37 + 11);
  auto set = [&](uint32_t x, uint32_t y) { return (rows[y * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0; };
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) ppm += std::string(3, set(x, y) ? '\xff' : '\0');  // min-is-black
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    TIFF *t = TIFFOpen(path("bilevel.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    set_picture(t, w, h, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
    bool wrote = true;
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
      std::vector<unsigned char> tile(2 * 16);
      for (uint32_t y = 0; y < h; y += 16)
        for (uint32_t x = 0; x < w; x += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t r = 0; r < 16 && y + r < h; r++)
            for (uint32_t c = 0; c < 16 && x + c < w; c++)
              if (set(x + c, y + r)) tile[r * 2 + c / 8] |= (unsigned char)(0x80 >> (c % 8));
          wrote = wrote && TIFFWriteTile(t, tile.data(), x, y, 0, 0) >= 0;
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
      for (uint32_t y = 0; y < h; y++) wrote = wrote && TIFFWriteScanline(t, &rows[y * rowBytes], y, 0) >= 0;
    }
    TIFFClose(t);
    ASSERT_TRUE(wrote);
    RunResult r = vztest::run_program(
        VZHOST_PATH,
        {"--plugin", VZCOPY_PATH, "--node", "Q_Copy", "--input", "In=" + path("bilevel.tif"), "--out", path("o.ppm")},
        {}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.ppm")), ppm);
  }
}

// An interrupt (a render asks for a frame's file while the user has asked
// it to stop) ends the check of a file's stored data at once; the file
// reads again once the interrupt is put back.
TEST_F(VzhostTiffTest, AnInterruptEndsTheCheckOfTheStoredData) {
  const std::string blank = deflated_blank_strip(dir, 64, 8);
  ASSERT_FALSE(blank.empty());
  write_file(path("blank.tif"), tiff_of(64, 64, 1, COMPRESSION_ADOBE_DEFLATE, false, 8, blank,
                                        std::vector<uint32_t>(8, 0), std::vector<uint32_t>(8, (uint32_t)blank.size()))
                                    .bytes());
  const int before = NRiSys::getInterrupt();
  NRiSys::setInterrupt(1);
  VzImage image;
  std::string error;
  const bool read = vz_read_tiff(path("blank.tif"), &image, &error);
  NRiSys::setInterrupt(before);
  EXPECT_FALSE(read);
  EXPECT_EQ(error.rfind(path("blank.tif") + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
  ASSERT_TRUE(vz_read_tiff(path("blank.tif"), &image, &error)) << error;
  EXPECT_EQ(image.samples, std::vector<unsigned char>(64 * 64, 0));
}

// Beside the picture and its strips, the memory check counts what a decoder
// keeps by its compression, whatever the file's tags and stored bytes say:
// the CCITT decoder's runs of 16 bytes a pixel of a row, the dictionary
// that an LZMA stream declares, the window that a ZSTD frame declares. A
// picture refused by the check takes nothing more; given the memory, it is
// read.
TEST_F(VzhostTiffTest, WhatADecoderKeepsCountsInTheMemoryCheck) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  std::string grey;
  const std::string lzma = lzma_data_of_a_large_dictionary(dir, &grey);
  // A ZSTD frame of a window of 128 MB (no content size) holding the
  // picture in one raw block.
  std::string zstd;
  put(&zstd, 0xFD2FB528, 4);
  zstd += '\x00';                  // a window, no content size, no checksum
  zstd += (char)(17 << 3);         // 2^(10 + 17) bytes
  put(&zstd, 1 | 63 << 3, 3);      // the last block, raw, 63 bytes
  zstd += grey;
  struct Case {
    std::string file;
    uint16_t compression;
    std::string bytes;
    const char *limit;  // with which it is refused
    int needs;          // MB
    const char *fits;   // with which it is read; null: not tried
    std::string read;   // what is read then
  };
  ASSERT_TRUE(write_g4(path("g4.tif"), 32767, 6, 6));
  const Case cases[] = {
      // 1.5 MB of raster and image, 0.5 MB of runs, the decoder's tables.
      {"g4.tif", COMPRESSION_CCITTFAX4, read_file(path("g4.tif")), "2", 3, "3",
       "P5\n32767 6\n255\n" + std::string(32767 * 6, '\xff')},
      {"lzma.tif", COMPRESSION_LZMA,
       lzma.empty() ? "" : tiff_of(9, 7, 1, COMPRESSION_LZMA, false, 7, lzma, {0}, {(uint32_t)lzma.size()}).bytes(),
       "512", 4097, nullptr, ""},
      {"zstd.tif", COMPRESSION_ZSTD,
       tiff_of(9, 7, 1, COMPRESSION_ZSTD, false, 7, zstd, {0}, {(uint32_t)zstd.size()}).bytes(), "64", 129, "129", "P5\n9 7\n255\n" + grey},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    if (!TIFFIsCODECConfigured(c.compression) || c.bytes.empty()) continue;
    write_file(path(c.file), c.bytes);
    long peak = 0;
    RunResult r = copy_measured(c.file, &peak, {std::string("VAZADARA_MAX_MEMORY_MB=") + c.limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: not enough memory: " + path(c.file) + " needs " + std::to_string(c.needs) +
                         " MB, more than the " + c.limit + " MB that VAZADARA_MAX_MEMORY_MB allows\n");
    EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
    if (!c.fits) continue;
    r = copy_measured(c.file, &peak, {std::string("VAZADARA_MAX_MEMORY_MB=") + c.fits});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.pgm")), c.read);
    ASSERT_EQ(unlink(path("o.pgm").c_str()), 0);
  }
}

// Whether this is a build under AddressSanitizer, where no address-space
// limit can be set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A file of a 16 x 16 bilevel picture in one JBIG strip as libtiff writes
// it, its JBIG header (the strip's first 20 bytes) then changed: at each
// offset of `header`, its byte as libjbig reads it (libtiff stores the
// strip's bits reversed, as its FillOrder takes them). Empty where this
// build of libtiff does not write JBIG.
std::string jbig_file(const std::string &dir, const std::vector<std::pair<int, unsigned char>> &header) {
  const std::string file = dir + "/jbig.tif";
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return "";
  set_picture(t, 16, 16, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_JBIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::string pixels(32, '\0');
  const bool wrote = TIFFWriteEncodedStrip(t, 0, pixels.data(), (tmsize_t)pixels.size()) >= 0;
  TIFFClose(t);
  if (!wrote || !(t = TIFFOpen(file.c_str(), "r"))) return "";
  const uint64_t at = TIFFGetStrileOffset(t, 0), count = TIFFGetStrileByteCount(t, 0);
  TIFFClose(t);
  std::string bytes = read_file(file);
  if (count < 20 || at + count > bytes.size()) return "";
  for (const auto &[offset, value] : header) {
    unsigned char reversed = 0;
    for (int b = 0; b < 8; b++)
      if (value & (1 << b)) reversed |= (unsigned char)(0x80 >> b);
    bytes[at + offset] = (char)reversed;
  }
  return bytes;
}

// Bits written as a WebP lossless (VP8L) stream holds them: numbers from
// their lowest bit, prefix codes from their first (highest) bit.
struct BitsOut {
  std::string bytes;
  int used = 0;  // bits of the last byte
  void bit(int b) {
    if (used == 0) bytes += '\0';
    if (b) bytes.back() = (char)(bytes.back() | (1 << used));
    used = (used + 1) % 8;
  }
  void number(uint32_t v, int n) {
    for (int i = 0; i < n; i++) bit((v >> i) & 1);
  }
  void code(uint32_t c, int n) {
    for (int i = n - 1; i >= 0; i--) bit((c >> i) & 1);
  }
};

// The 295 KB WebP lossless data of a picture of 1024 x 1024 pixels, all
// black, whose entropy image (one pixel for each 4 x 4 block) names 65536
// groups of prefix codes, each of five codes of one symbol: libwebp
// allocates tables for every group (some 370 MB), where the picture and
// its tile take 7 MB.
std::string webp_of_65536_groups() {
  BitsOut b;
  b.number(0x2f, 8);  // the signature; the sides less 1; no alpha; version 0
  b.number(1023, 14);
  b.number(1023, 14);
  b.number(0, 4);
  b.number(0, 1);  // no transform
  b.number(0, 1);  // no colour cache
  b.number(1, 1);  // an entropy image,
  b.number(0, 3);  // of one pixel a block of 4 x 4 (256 x 256 pixels)
  b.number(0, 1);  // the entropy image: no colour cache
  // A code of one symbol (0): simple, one symbol, of one bit.
  auto one_symbol = [&] { b.number(1, 1), b.number(0, 1), b.number(0, 1), b.number(0, 1); };
  // A code giving symbols 0 to 255 8 bits each: its code lengths coded by
  // a code of the one length 8 (the 12th in the order lengths are given),
  // for 256 symbols.
  auto eight_bits = [&] {
    b.number(0, 1);
    b.number(12 - 4, 4);
    for (int i = 0; i < 12; i++) b.number(i == 11 ? 1 : 0, 3);
    b.number(1, 1);
    b.number(3, 3);  // the count of symbols in 2 + 2 * 3 bits
    b.number(256 - 2, 8);
  };
  eight_bits();  // green: the group's low byte
  eight_bits();  // red: its high byte
  one_symbol();  // blue, alpha, distance
  one_symbol();
  one_symbol();
  for (uint32_t group = 0; group < 65536; group++) b.code(group & 255, 8), b.code(group >> 8, 8);
  for (int code = 0; code < 65536 * 5; code++) one_symbol();
  std::string chunk = "VP8L";
  put(&chunk, (uint32_t)b.bytes.size(), 4);
  chunk += b.bytes + std::string(b.bytes.size() % 2, '\0');
  std::string riff = "RIFF";
  put(&riff, (uint32_t)(4 + chunk.size()), 4);
  return riff + "WEBP" + chunk;
}

// Whatever libtiff and the libraries under it allocate while a file is
// read is held to the memory limit, and a decoder that aborts or would pass
// the limit ends the read with status 1 and a message naming the file, not
// a signal, with nothing written:
//  - a JBIG header of a picture of 8,388,608 x 8,388,608 pixels, where
//    libjbig asks for 8 TB and aborts when it gets nothing (it was SIGABRT);
//  - a JBIG header of the strip's own 16 x 16 pixels in 255 planes and 30
//    resolution layers, whose decoder state of 32 MB libjbig allocates
//    before it looks at the data, at a limit of 8 MB (it took 37 MB);
//  - a WebP tile of 65536 groups of codes at a limit of 64 MB (it was
//    read, taking 380 MB).
// The bound is seen from the plain build; under AddressSanitizer, which
// allows no address-space limit, the first file still ends with a message.
TEST_F(VzhostTiffTest, ADecoderThatAbortsOrPassesTheLimitEndsTheReadWithAMessage) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const long base = refusal_peak();
  const std::string webp = webp_of_65536_groups();
  const struct {
    std::string file;
    uint16_t compression;
    std::string bytes;
    int limit;   // MB
    bool bound;  // whether the peak is held to the limit (plain build only)
  } cases[] = {
      {"jbig_8tb.tif", COMPRESSION_JBIG,
       jbig_file(dir, {{4, 0}, {5, 0x80}, {6, 0}, {7, 0}, {8, 0}, {9, 0x80}, {10, 0}, {11, 0}}), 64, false},
      {"jbig_planes.tif", COMPRESSION_JBIG, jbig_file(dir, {{1, 30}, {2, 255}}), 8, true},
      {"webp_groups.tif", COMPRESSION_WEBP,
       tiff_of(1024, 1024, 3, COMPRESSION_WEBP, true, 1024, webp, {0}, {(uint32_t)webp.size()}).bytes(), 64, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    if ((c.bound && kAddressSanitizer) || !TIFFIsCODECConfigured(c.compression)) continue;
    ASSERT_FALSE(c.bytes.empty());
    write_file(path(c.file), c.bytes);
    long peak = 0;
    // AddressSanitizer gives a failed allocation to the caller, as the
    // system does, instead of reporting it.
    const char *asan = getenv("ASAN_OPTIONS");
    RunResult r = copy_measured(c.file, &peak,
                                {"VAZADARA_MAX_MEMORY_MB=" + std::to_string(c.limit),
                                 "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : "") + "allocator_may_return_null=1"});
    EXPECT_EQ(r.status, 1);
    // One line (AddressSanitizer notes the failed allocation before it).
    std::string err = r.err;
    if (kAddressSanitizer)
      while (err.rfind("==", 0) == 0 && err.find('\n') != std::string::npos) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err.rfind("vzhost: ", 0), 0u) << r.err;
    EXPECT_NE(err.find(path(c.file)), std::string::npos) << r.err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.err;
    if (c.bound) {
      // Refused by the check before the read, where it sees the file's
      // needs, or else by the bound; either way within the limit.
      // (bounded_read_test shows the bound alone, on a reader that asks
      // for more than the check could know of.)
      // The limit, and the few MB the child may take beyond it for itself.
      EXPECT_LT(peak, base + (c.limit + 4 + 2) * 1024) << "peak resident size in kB";
    }
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
  }
}

// The check of a file's stored data before the read takes the bytes as the
// decoders are given them and walks each stream only as far as its decoder
// takes it, for the strips the reader decodes.
class VzhostTiffStoredTest : public VzhostTiffTest {
 protected:
  // vzhost copying `file` to the PPM file `out`.
  RunResult copy_to_ppm(const std::string &file, const std::string &out, const std::vector<std::string> &env = {}) {
    return vztest::run_program(
        VZHOST_PATH, {"--plugin", VZCOPY_PATH, "--node", "Q_Copy", "--input", "In=" + path(file), "--out", path(out)},
        env, dir);
  }
  // Whether vzhost reads `file` (status 0) with the pixels ImageMagick
  // reads, at 8 bits.
  void expect_read_as_imagemagick_reads(const std::string &file) {
    int status = 0;
    const std::string said = vztest::program_output(
        std::string("/usr/bin/convert '") + path(file) + "' -depth 8 '" + path("im.ppm") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const RunResult r = copy_to_ppm(file, "o.ppm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    VzImage ours, theirs;
    std::string error;
    ASSERT_TRUE(vz_read_image(path("o.ppm"), &ours, &error)) << error;
    ASSERT_TRUE(vz_read_image(path("im.ppm"), &theirs, &error)) << error;
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_TRUE(ours.samples == theirs.samples) << "the pixels differ from ImageMagick's";
    unlink(path("o.ppm").c_str());
  }
  // A shell command's status, its output in *said.
  int shell(const std::string &command, std::string *said) {
    int status = 0;
    *said = vztest::program_output(command + " 2>&1", &status);
    return status;
  }
};

bool have_tools() { return access("/usr/bin/convert", X_OK) == 0 && access("/usr/bin/tiffcp", X_OK) == 0; }

// The samples as bilevel pictures in JBIG as tiffcp writes it (libtiff
// turns the bits of a JBIG strip over for libjbig where the file's
// FillOrder is the usual first bit highest, and not for the other), and
// a sample in each compression whose bits libtiff turns over for a
// FillOrder of first bit lowest, in strips and tiles, read with
// ImageMagick's pixels. (JBIG files were refused: "its header gives 16384
// x 16384 pixels, not 512 x 512"; Deflate ones as damaged.)
TEST_F(VzhostTiffStoredTest, FilesOfEitherFillOrderReadAsImageMagickReadsThem) {
  if (!have_tools()) GTEST_SKIP() << "ImageMagick or tiffcp is not installed";
  struct Copy {
    uint16_t compression;
    const char *how;
    bool bilevel;
  };
  const Copy copies[] = {
      {COMPRESSION_JBIG, "-c jbig", true},
      {COMPRESSION_JBIG, "-f lsb2msb -c jbig", true},
      {COMPRESSION_ADOBE_DEFLATE, "-f lsb2msb -c zip", false},
      {COMPRESSION_ADOBE_DEFLATE, "-f lsb2msb -c zip -t -w 64 -l 64", false},
      {COMPRESSION_LZMA, "-f lsb2msb -c lzma", false},
      {COMPRESSION_ZSTD, "-f lsb2msb -c zstd -r 16", false},
      {COMPRESSION_WEBP, "-f lsb2msb -c webp -t -w 256 -l 256", false},
      {COMPRESSION_LERC, "-f lsb2msb -c lerc", false},
  };
  for (const char *sample : {"astronaut", "coffee", "rocket"}) {
    const std::string source = vztest::source_path("samples") + "/" + sample + ".ppm";
    std::string said;
    ASSERT_EQ(shell("/usr/bin/convert '" + source + "' -compress none '" + path("rgb.tif") + "'", &said), 0) << said;
    ASSERT_EQ(shell("/usr/bin/convert '" + source +
                        "' -colorspace gray -threshold 50% -depth 1 -type bilevel -compress none '" +
                        path("bilevel.tif") + "'",
                    &said),
              0)
        << said;
    for (const Copy &c : copies) {
      SCOPED_TRACE(std::string(sample) + ": tiffcp " + c.how);
      if (!TIFFIsCODECConfigured(c.compression) || (!c.bilevel && std::string(sample) != "astronaut")) continue;
      ASSERT_EQ(shell(std::string("tiffcp ") + c.how + " '" + path(c.bilevel ? "bilevel.tif" : "rgb.tif") + "' '" +
                          path("c.tif") + "'",
                      &said),
                0)
          << said;
      expect_read_as_imagemagick_reads("c.tif");
    }
  }
}

// A JBIG file of 257 x 257 pixels as libtiff writes it, whose header as
// stored reads 257 x 257 but as libjbig reads it (its bits turned over)
// 32896 x 32896, is refused by the check before the read, small: at a
// limit below what libjbig would allocate for that, with what the file
// needs; above it, with what its header gives. (It passed the check, and
// the child's bound held it.)
TEST_F(VzhostTiffStoredTest, AJbigHeaderIsCheckedAsLibjbigReadsIt) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  if (!TIFFIsCODECConfigured(COMPRESSION_JBIG)) GTEST_SKIP() << "this libtiff does not write JBIG";
  const long base = refusal_peak();
  TIFF *t = TIFFOpen(path("j.tif").c_str(), "w");
  ASSERT_NE(t, nullptr);
  set_picture(t, 257, 257, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_JBIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 257);
  std::string pixels(33 * 257, '\0');
  const bool wrote = TIFFWriteEncodedStrip(t, 0, pixels.data(), (tmsize_t)pixels.size()) >= 0;
  TIFFClose(t);
  ASSERT_TRUE(wrote);
  t = TIFFOpen(path("j.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  const uint64_t at = TIFFGetStrileOffset(t, 0), count = TIFFGetStrileByteCount(t, 0);
  TIFFClose(t);
  std::string bytes = read_file(path("j.tif"));
  ASSERT_GE(count, 20u);
  ASSERT_LE(at + count, bytes.size());
  // XD and YD, big-endian, as stored: 0x80 turned over is 0x01.
  const std::string side("\x00\x00\x01\x01", 4);
  bytes.replace(at + 4, 4, side);
  bytes.replace(at + 8, 4, side);
  write_file(path("j.tif"), bytes);
  const std::string file = path("j.tif");
  long peak = 0;
  RunResult r = copy_measured("j.tif", &peak, {"VAZADARA_MAX_MEMORY_MB=64"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: not enough memory: " + file +
                       " needs 259 MB, more than the 64 MB that VAZADARA_MAX_MEMORY_MB allows\n");
  EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
  r = copy_measured("j.tif", &peak, {"VAZADARA_MAX_MEMORY_MB=512"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: " + file + ": the TIFF file claims 257 x 257 pixels, but its strip 0 holds " +
                       std::to_string(count) +
                       " bytes, which are no JBIG data of 257 x 257 pixels: its header gives 32896 x 32896 pixels, "
                       "not 257 x 257\n");
  EXPECT_LT(peak, base + 4096) << "peak resident size in kB";
  EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0);
}

// A zlib stream that inflates to `pixels` and then `zeroMb` MB of zeros,
// made without compressing those: the raw Deflate data of 1 MB of zeros,
// which refers to nothing before it, repeated. `header` and `checksum`:
// with its zlib header and its checksum (made wrong where `wrongSum`).
std::string deflated_then_zeros(const std::string &pixels, uint32_t zeroMb, bool header, bool checksum,
                                bool wrongSum = false) {
  auto raw = [](const std::string &data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
    std::string out(data.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = (uInt)data.size();
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = (uInt)out.size();
    const int rc = deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return rc == Z_OK ? out : std::string();
  };
  const std::string zeros(1 << 20, '\0'), zeroData = raw(zeros);
  std::string out = header ? std::string("\x78\xda", 2) : "";
  out += raw(pixels);
  for (uint32_t k = 0; k < zeroMb; k++) out += zeroData;
  out += std::string("\x03\x00", 2);  // the last block: empty
  if (checksum) {
    uLong sum = adler32(1, reinterpret_cast<const Bytef *>(pixels.data()), (uInt)pixels.size());
    const uLong zeroSum = adler32(1, reinterpret_cast<const Bytef *>(zeros.data()), (uInt)zeros.size());
    for (uint32_t k = 0; k < zeroMb; k++) sum = adler32_combine(sum, zeroSum, (z_off_t)zeros.size());
    if (wrongSum) sum ^= 1;
    put_big(&out, (uint32_t)sum, 4);
  }
  return out;
}

// A Deflate stream is inflated only as far as its strip needs, as the
// decoder takes it, whatever it could give beyond: a file of 0.98 MB of a
// 1024 x 100 grey picture in one strip whose stream inflates to 960 MB
// reads (it took the check 3 to 5 s), with a wrong checksum at its end too
// (it was refused as damaged); so do strips of streams nested within each
// other as far as the check allows, 1 MB that give 1000 MB each (refused as
// damaged after 20 s), with the bytes the decoder gives. A stream that
// ends at its strip's end is still checked there (vzhost_files_test:
// DamagedDeflateStripsAreReadErrors).
TEST_F(VzhostTiffStoredTest, ADeflateStreamIsInflatedOnlyAsFarAsItsStripNeeds) {
  if (!have_tools()) GTEST_SKIP() << "ImageMagick or tiffcp is not installed";
  std::string pixels;
  for (uint32_t y = 0; y < 100; y++)
    for (uint32_t x = 0; x < 1024; x++) pixels += (char)(x * 7 + y * 3);
  for (bool wrongSum : {false, true}) {
    SCOPED_TRACE(wrongSum ? "a wrong checksum" : "its checksum");
    const std::string data = deflated_then_zeros(pixels, 960, true, true, wrongSum);
    EXPECT_LT(data.size(), 1000000u);
    write_file(path("deflate.tif"),
               tiff_of(1024, 100, 1, COMPRESSION_ADOBE_DEFLATE, false, 100, data, {0}, {(uint32_t)data.size()})
                   .bytes());
    expect_read_as_imagemagick_reads("deflate.tif");
    RunResult r = copy_to_ppm("deflate.tif", "o.pgm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.pgm")), "P5\n1024 100\n255\n" + pixels);
  }
  // Five strips of 100 rows at the zlib headers of streams nested in each
  // other, each running to the file's end: the first's header, then a
  // stored block of 2 bytes holding the next one's for each of the others,
  // then the Deflate data they share and the first one's checksum.
  const uint32_t streams = 5;
  std::string picture;
  for (uint32_t y = 0; y < 100 * streams; y++)
    for (uint32_t x = 0; x < 1024; x++) picture += (char)(x * 5 + y * 11);
  const std::string header("\x78\xda", 2), stored = std::string("\x00\x02\x00\xfd\xff", 5) + header;
  std::string nested = header;
  for (uint32_t k = 1; k < streams; k++) nested += stored;
  nested += deflated_then_zeros(picture, 1000, false, false);
  std::string first;
  for (uint32_t k = 1; k < streams; k++) first += header;
  uLong sum = adler32(adler32(1, reinterpret_cast<const Bytef *>(first.data()), (uInt)first.size()),
                      reinterpret_cast<const Bytef *>(picture.data()), (uInt)picture.size());
  const std::string zeros(1 << 20, '\0');
  for (int k = 0; k < 1000; k++) sum = adler32(sum, reinterpret_cast<const Bytef *>(zeros.data()), (uInt)zeros.size());
  put_big(&nested, (uint32_t)sum, 4);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t k = 0; k < streams; k++) {
    offsets.push_back(k * (uint32_t)stored.size());
    counts.push_back((uint32_t)nested.size() - offsets.back());
  }
  write_file(path("nested.tif"),
             tiff_of(1024, 100 * streams, 1, COMPRESSION_ADOBE_DEFLATE, false, 100, nested, offsets, counts).bytes());
  // Each strip: the first bytes its stream gives, the headers of the
  // streams after its own, then the picture. (ImageMagick reads each strip
  // whole through libdeflate, which leaves the strip's last bytes unwritten
  // where they fall within a copy of earlier bytes that runs past them.)
  std::string want;
  for (uint32_t k = 0; k < streams; k++) {
    std::string strip;
    for (uint32_t n = k + 1; n < streams; n++) strip += header;
    want += (strip + picture).substr(0, 102400);
  }
  const RunResult r = copy_to_ppm("nested.tif", "o.pgm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("o.pgm")) == "P5\n1024 500\n255\n" + want);
}

// Streams in planes that the reader never decodes are not walked, and
// declare nothing: a grey picture with five extra samples of no stated use
// in planes, the last of which holds LZMA data that declares a dictionary
// of 4 GB, is read at a limit of 512 MB (it was refused as needing 4097
// MB). The file of 32767 x 32767 pixels in 40 planes of lossless WebP
// tiles of 1024 x 1024, each tile 38 bytes whose transforms' images cover
// 3/16 of it, is refused for memory before any stream is walked (it took
// the check 44 to 53 s).
TEST_F(VzhostTiffStoredTest, TheCheckWalksOnlyWhatTheReaderDecodes) {
  std::string grey;
  const std::string lzma = lzma_data_of_a_large_dictionary(dir, &grey);
  if (TIFFIsCODECConfigured(COMPRESSION_LZMA) && !lzma.empty()) {
    const std::string plain = stored_grey_strip(dir, 9, 7, COMPRESSION_LZMA, grey);
    ASSERT_FALSE(plain.empty());
    TiffFile f = tiff_of(9, 7, 6, COMPRESSION_LZMA, false, 7, plain + lzma,
                         {0, 0, 0, 0, 0, (uint32_t)plain.size()},
                         {(uint32_t)plain.size(), (uint32_t)plain.size(), (uint32_t)plain.size(),
                          (uint32_t)plain.size(), (uint32_t)plain.size(), (uint32_t)lzma.size()});
    f.entries[4].values = {1};   // grey
    f.add(284, kShort, {2});     // in planes
    f.add(338, kShort, {0, 0, 0, 0, 0});
    write_file(path("planes.tif"), f.bytes());
    RunResult r = copy_to_ppm("planes.tif", "o.pgm", {"VAZADARA_MAX_MEMORY_MB=512"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.pgm")), "P5\n9 7\n255\n" + grey);
  }
  // The tile: predictor and colour transforms of a pixel every 4 x 4,
  // subtracting green, and an entropy image of a pixel every 4 x 4; each
  // image of codes of one symbol.
  BitsOut b;
  b.number(0x2f, 8);
  b.number(1023, 14);
  b.number(1023, 14);
  b.number(0, 4);
  auto image = [&] {
    b.number(0, 1);  // no colour cache
    for (int k = 0; k < 5; k++) b.number(1, 1), b.number(0, 1), b.number(0, 1), b.number(0, 1);
  };
  b.number(1, 1), b.number(0, 2), b.number(0, 3), image();  // predictor
  b.number(1, 1), b.number(1, 2), b.number(0, 3), image();  // colour
  b.number(1, 1), b.number(2, 2);                           // subtract green
  b.number(0, 1);
  b.number(0, 1);                                           // no colour cache
  b.number(1, 1), b.number(0, 3), image();                  // the entropy image
  for (int k = 0; k < 5; k++) b.number(1, 1), b.number(0, 1), b.number(0, 1), b.number(0, 1);
  std::string chunk = "VP8L";
  put(&chunk, (uint32_t)b.bytes.size(), 4);
  chunk += b.bytes + std::string(b.bytes.size() % 2, '\0');
  std::string tile = "RIFF";
  put(&tile, (uint32_t)(4 + chunk.size()), 4);
  tile += "WEBP" + chunk;
  ASSERT_EQ(tile.size(), 38u);
  const uint32_t planes = 40, tiles = 32 * 32 * planes;
  std::string data;
  std::vector<uint32_t> offsets, counts(tiles, (uint32_t)tile.size());
  for (uint32_t k = 0; k < tiles; k++) offsets.push_back((uint32_t)data.size()), data += tile;
  TiffFile f = tiff_of(32767, 32767, (uint16_t)planes, COMPRESSION_WEBP, true, 1024, data, offsets, counts);
  f.entries[4].values = {1};  // grey
  f.add(284, kShort, {2});
  f.add(338, kShort, std::vector<uint32_t>(planes - 1, 0));
  write_file(path("webp.tif"), f.bytes());
  EXPECT_LT(f.bytes().size(), 1900000u);
  const RunResult r = copy_to_ppm("webp.tif", "o.pgm", {"VAZADARA_MAX_MEMORY_MB=512"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: not enough memory: " + path("webp.tif") +
                       " needs 1077 MB, more than the 512 MB that VAZADARA_MAX_MEMORY_MB allows\n");
}

}  // namespace
