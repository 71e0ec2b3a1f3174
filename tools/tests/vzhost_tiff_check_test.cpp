// vzhost's check of a TIFF file before it reads the pixels, against files
// whose stored data declares more than the check once looked at: JPEG
// markers that carry no length, xz streams of more blocks than their index
// lists, JBIG headers larger than their strip, lossless WebP data of many
// Huffman groups, directories of a million tiles, and strips that all point
// into one long stream (each stream is taken once, so such a file is done
// with at once). And a tiled bilevel file, which reads as in strips.
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "tools/testing/vzhost_run.h"

namespace {

using vztest::read_file;
using vztest::RunResult;

constexpr const char *kTime = "/usr/bin/time";
constexpr const char *kTimeout = "/usr/bin/timeout";

void write_file(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  fclose(f);
}

// n bytes of v, little-endian (big-endian where big).
void put(std::string *to, uint64_t v, int n, bool big = false) {
  for (int i = 0; i < n; i++) *to += (char)(v >> (8 * (big ? n - 1 - i : i)));
}

// A little-endian TIFF file of one directory of LONG entries (one value
// each, or many after the directory), its stored data after all that; the
// offsets tag's values are given relative to the stored data.
std::string tiff_bytes(std::vector<std::pair<uint16_t, std::vector<uint32_t>>> entries, uint16_t offsetsTag,
                       const std::string &data) {
  std::sort(entries.begin(), entries.end());
  const uint32_t directory = 8 + 2 + 12 * (uint32_t)entries.size() + 4;
  uint32_t dataAt = directory;
  for (const auto &e : entries)
    if (e.second.size() > 1) dataAt += 4 * (uint32_t)e.second.size();
  std::string head = std::string("II*\0", 4), after;
  put(&head, 8, 4);
  put(&head, entries.size(), 2);
  for (const auto &[tag, values] : entries) {
    std::string v;
    for (uint32_t x : values) put(&v, tag == offsetsTag ? x + dataAt : x, 4);
    put(&head, tag, 2);
    put(&head, 4, 2);  // LONG
    put(&head, values.size(), 4);
    if (values.size() > 1) {
      put(&head, directory + after.size(), 4);
      after += v;
    } else {
      head += v;
    }
  }
  put(&head, 0, 4);
  return head + after + data;
}

// A file of w x h pixels of `spp` samples of `bits` bits, compression given,
// in strips of `rows` rows, or tiles of `rows` x `rows` where tiled, whose
// strips or tiles hold the stored data at the offsets and counts given.
std::string tiff_of(uint32_t w, uint32_t h, uint32_t spp, uint32_t bits, uint32_t compression, bool tiled,
                    uint32_t rows, const std::string &data, const std::vector<uint32_t> &offsets,
                    const std::vector<uint32_t> &counts) {
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> e = {
      {256, {w}}, {257, {h}}, {258, {bits}}, {259, {compression}}, {262, {spp >= 3 ? 2u : 1u}}, {277, {spp}}};
  if (tiled) {
    e.push_back({322, {rows}});
    e.push_back({323, {rows}});
    e.push_back({324, offsets});
    e.push_back({325, counts});
  } else {
    e.push_back({273, offsets});
    e.push_back({278, {rows}});
    e.push_back({279, counts});
  }
  return tiff_bytes(e, tiled ? 324 : 273, data);
}

// The stored data of one strip of w x rows grey pixels of 8 bits, in the
// compression given, as libtiff writes it; empty where it does not.
std::string stored_grey_strip(const std::string &dir, uint32_t w, uint32_t rows, uint16_t compression,
                              const std::string &pixels) {
  const std::string file = dir + "/strip.tif";
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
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
  // A Huffman code is read from its first bit: v's n bits, highest first.
  void code(uint32_t v, int n) {
    for (int k = n - 1; k >= 0; k--) put((v >> k) & 1, 1);
  }
  // A code of one symbol, 0 (a "simple" code of one symbol of 1 bit).
  void one_symbol() { put(0b0001, 4); }  // simple, one symbol, of 1 bit, 0
  // A "normal" code whose first 256 symbols of `size` are 8 bits long and
  // the rest unused: a code-length code of two 1-bit codes (0 and 8).
  void bytes_code(int size) {
    put(0, 1);       // normal
    put(12 - 4, 4);  // code lengths of 12 symbols: 17 18 0 1 2 3 4 5 16 6 7 8
    for (int s = 0; s < 12; s++) put(s == 2 || s == 11 ? 1 : 0, 3);
    put(0, 1);  // lengths of every symbol follow
    for (int s = 0; s < size; s++) put(s < 256 ? 1 : 0, 1);
  }
};

// Lossless WebP data of a picture of side x side pixels (all 0) whose
// entropy image (a group for every 4 x 4 pixels) names a group of its own
// for each of its pixels, each group five codes of one symbol.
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
  put(&chunk, b.bytes.size(), 4);
  chunk += b.bytes;
  if (chunk.size() % 2) chunk += '\0';
  std::string out = "RIFF";
  put(&out, 4 + chunk.size(), 4);
  return out + "WEBP" + chunk;
}

// A JPEG stream of a picture of side x side pixels of three components, in
// three scans of one component each (whose data is cut short), with an
// RST0 marker after SOI and, within an APP0 segment that follows, a frame
// and a scan of all three components where a reader that took RST0 for a
// marker with a length lands.
std::string jpeg_of_three_scans(uint32_t side) {
  auto segment = [](unsigned marker, const std::string &body) {
    std::string s = {'\xFF', (char)marker};
    put(&s, body.size() + 2, 2, true);
    return s + body;
  };
  auto frame = [&](unsigned marker) {
    std::string f = "\x08";
    put(&f, side, 2, true);
    put(&f, side, 2, true);
    f += '\x03';
    for (int c = 1; c <= 3; c++) f += std::string{(char)c, '\x11', '\x00'};
    return segment(marker, f);
  };
  auto scan = [&](int components) {
    std::string s = {(char)components};
    for (int c = 1; c <= components; c++) s += std::string{(char)c, '\x00'};
    s += std::string("\x00\x3F\x00", 3);
    return segment(0xDA, s);
  };
  std::string out = "\xFF\xD8\xFF\xD0";
  // The APP0 segment runs from 4 to 65541; the length read after RST0
  // (0xFFE0, its marker) leads to 65508.
  std::string app = std::string(65508 - 8, '\0') + frame(0xC0) + scan(3);
  EXPECT_EQ(app.size(), 65533u);
  out += segment(0xE0, app);
  out += segment(0xDB, '\x00' + std::string(64, '\x01'));
  out += frame(0xC0);
  out += scan(1);
  out += std::string(64, '\0');
  return out + "\xFF\xD9";
}

// The LZMA data of a strip of 9 x 7 grey pixels as libtiff writes it, its
// one block declaring the 4 GB dictionary LZMA2 declares at most (liblzma
// allocates it whole), after an empty block of a small dictionary that
// the stream's index does not list; empty where this build of libtiff does
// not write LZMA.
std::string lzma_of_an_unlisted_block(const std::string &dir) {
  std::string pixels;
  for (int i = 0; i < 9 * 7; i++) pixels += (char)(i * 4);
  std::string raw = stored_grey_strip(dir, 9, 7, COMPRESSION_LZMA, pixels);
  if (raw.size() < 24) return "";
  const size_t size = ((size_t)(unsigned char)raw[12] + 1) * 4;
  const size_t lzma2 = raw.find("\x21\x01", 14);
  if (lzma2 == std::string::npos || lzma2 + 2 >= 12 + size - 4) return "";
  raw[lzma2 + 2] = 40;
  auto crc = [](const std::string &s, size_t from, size_t n) {
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(s.data() + from), (uInt)n);
  };
  std::string block = raw.substr(12, size - 4);
  raw.replace(12 + size - 4, 4, std::string(4, '\0'));
  for (int k = 0; k < 4; k++) raw[12 + size - 4 + k] = (char)(crc(block, 0, block.size()) >> (8 * k));
  // The empty block: its header (LZMA2 of a 4 KB dictionary), the end of
  // its LZMA2 data, padding, and its check (that of no data: zeros).
  std::string empty = std::string("\x02\x00\x21\x01\x00\x00\x00\x00", 8);
  put(&empty, crc(empty, 0, 8), 4);
  empty += std::string("\x00\x00\x00\x00", 4);
  const unsigned kind = (unsigned char)raw[7] & 0x0F;
  empty += std::string(kind == 0 ? 0 : 4u << ((kind - 1) / 3), '\0');
  return raw.substr(0, 12) + empty + raw.substr(12);
}

// A ZSTD frame of a window of 1 MB holding `blocks` empty blocks, then one
// of `fill` bytes of 0 (RLE).
std::string zstd_of_empty_blocks(uint32_t blocks, uint32_t fill) {
  std::string z;
  put(&z, 0xFD2FB528, 4);
  z += '\x00';            // a window, no content size, no checksum
  z += (char)(10 << 3);   // 2^(10 + 10) bytes
  for (uint32_t k = 0; k < blocks; k++) put(&z, 0, 3);  // raw, of no bytes
  put(&z, 1 | 1 << 1 | fill << 3, 3);                   // the last, RLE
  return z + '\0';
}

class VzhostTiffCheckTest : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    dir = vztest::temp_folder("vzhost_tiff_check_");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // vzhost copying the file to a PPM file, through GNU time: its result,
  // and its peak resident size in kB in *peak. timeout ends a run that
  // hangs, far beyond what one takes.
  RunResult copy_measured(const std::string &file, long *peak, const std::vector<std::string> &env = {}) {
    const std::vector<std::string> args = {
        "-f",           "%M",     "-o",     path("peak.txt"), kTimeout,  "-s",     "KILL",
        "60",           VZHOST_PATH,        "--plugin",       VZCOPY_PATH, "--node", "Q_Copy",
        "--input",      "In=" + path(file), "--out",          path("o.ppm")};
    RunResult r = vztest::run_program(kTime, args, env, dir);
    std::string text = read_file(path("peak.txt"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    *peak = std::atol(text.substr(text.find_last_of('\n') + 1).c_str());  // after "Command exited with ..."
    return r;
  }
};

// Each file is refused before its decoder sets up, or read, within its
// limit: vzhost's peak stays within a few MB of a run that reads no
// picture (the strips' own records aside), or the file is read (within seconds: the shared streams, which
// were once inflated or walked again for each strip).
TEST_F(VzhostTiffCheckTest, WhatTheStoredDataDeclaresIsCountedOnce) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  write_file(path("none.tif"), "not a TIFF file");
  long base = 0;
  ASSERT_EQ(copy_measured("none.tif", &base).status, 1);

  // 8000 one-row Deflate strips that all begin at one stream of 64 MB of
  // zeros, each a byte longer than the last (the stream ends within all).
  const std::string deflated = stored_grey_strip(dir, 8192, 8192, COMPRESSION_ADOBE_DEFLATE,
                                                 std::string((size_t)8192 * 8192, '\0'));
  ASSERT_FALSE(deflated.empty());
  std::vector<uint32_t> longer(8000);
  for (uint32_t i = 0; i < longer.size(); i++) longer[i] = (uint32_t)deflated.size() + i;
  // The same in ZSTD: a frame of 700000 empty blocks, 16000 strips of a
  // picture too large for the limit.
  const std::string zstd = zstd_of_empty_blocks(700000, 16000);
  std::vector<uint32_t> longerZstd(16000);
  for (uint32_t i = 0; i < longerZstd.size(); i++) longerZstd[i] = (uint32_t)zstd.size() + i;
  // A JBIG header (20 bytes) of 65536 x 65536 and of 32768 x 32768 pixels,
  // before data of a strip of 16 x 16.
  auto jbig = [](uint32_t side, size_t size) {
    std::string h = std::string("\x00\x00\x01\x00", 4);
    put(&h, side, 4, true);
    put(&h, side, 4, true);
    put(&h, 128, 4, true);  // rows a stripe
    h += std::string("\x08\x00\x00\x00", 4);
    return h + std::string(size - h.size(), '\0');
  };
  const std::string lzma = lzma_of_an_unlisted_block(dir);
  const std::string webp = webp_of_many_groups(1024);
  const std::string jpeg = jpeg_of_three_scans(5296);
  const std::string refusedHeader = "the TIFF file claims 16 x 16 pixels, but its strip 0 holds ";
  const struct {
    std::string file;
    uint16_t compression;
    std::string bytes;
    const char *limit;   // VAZADARA_MAX_MEMORY_MB
    std::string refusal; // the message after the file's name; "needs": a memory refusal; empty: read
    std::string read;    // what is read then
  } cases[] = {
      {"jbig_header.tif", COMPRESSION_JBIG,
       tiff_of(16, 16, 1, 1, COMPRESSION_JBIG, false, 16, jbig(65536, 150), {0}, {150}), "512",
       refusedHeader + "150 bytes, which are no JBIG data of 16 x 16 pixels: its header gives 65536 x 65536 pixels, "
                       "not 16 x 16",
       ""},
      {"jbig_stream.tif", COMPRESSION_JBIG,
       tiff_of(16, 16, 1, 1, COMPRESSION_JBIG, false, 16, jbig(32768, 532), {0}, {532}), "64",
       refusedHeader + "532 bytes, which are no JBIG data of 16 x 16 pixels: its header gives 32768 x 32768 pixels, "
                       "not 16 x 16",
       ""},
      {"webp_groups.tif", COMPRESSION_WEBP,
       tiff_of(1024, 1024, 3, 8, COMPRESSION_WEBP, true, 1024, webp, {0}, {(uint32_t)webp.size()}), "64", "needs", ""},
      {"jpeg_rst0.tif", COMPRESSION_JPEG,
       tiff_of(5296, 5296, 3, 8, COMPRESSION_JPEG, true, 5296, jpeg, {0}, {(uint32_t)jpeg.size()}), "256", "needs", ""},
      {"lzma_index.tif", COMPRESSION_LZMA,
       lzma.empty() ? "" : tiff_of(9, 7, 1, 8, COMPRESSION_LZMA, false, 7, lzma, {0}, {(uint32_t)lzma.size()}), "512",
       "needs", ""},
      {"million_tiles.tif", COMPRESSION_NONE,
       tiff_of(16000, 16000, 1, 8, COMPRESSION_NONE, true, 16, std::string(256, '\0'),
               std::vector<uint32_t>(1000000, 0), std::vector<uint32_t>(1000000, 256)),
       "8", "needs", ""},
      {"deflate_shared.tif", COMPRESSION_ADOBE_DEFLATE,
       tiff_of(1024, 8000, 1, 8, COMPRESSION_ADOBE_DEFLATE, false, 1, deflated + std::string(8000, '\0'),
               std::vector<uint32_t>(8000, 0), longer),
       "512", "", "P6\n1024 8000\n255\n" + std::string((size_t)1024 * 8000 * 3, '\0')},
      {"zstd_shared.tif", COMPRESSION_ZSTD,
       tiff_of(16000, 16000, 1, 8, COMPRESSION_ZSTD, false, 1, zstd + std::string(16000, '\0'),
               std::vector<uint32_t>(16000, 0), longerZstd),
       "64", "needs", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    if (!TIFFIsCODECConfigured(c.compression) || c.bytes.empty()) continue;
    write_file(path(c.file), c.bytes);
    long peak = 0;
    RunResult r = copy_measured(c.file, &peak, {std::string("VAZADARA_MAX_MEMORY_MB=") + c.limit});
    if (c.refusal.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(path("o.ppm")), c.read);
      ASSERT_EQ(unlink(path("o.ppm").c_str()), 0);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    if (c.refusal == "needs") {
      const std::string head = "vzhost: not enough memory: " + path(c.file) + " needs ";
      const std::string tail = std::string(" MB, more than the ") + c.limit +
                               " MB that VAZADARA_MAX_MEMORY_MB allows\n";
      EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
      EXPECT_TRUE(r.err.size() > tail.size() && r.err.substr(r.err.size() - tail.size()) == tail) << r.err;
    } else {
      EXPECT_EQ(r.err, "vzhost: " + path(c.file) + ": " + c.refusal + "\n");
    }
    EXPECT_LT(peak, base + 8192) << "peak resident size in kB";
    EXPECT_NE(access(path("o.ppm").c_str(), F_OK), 0);
  }
}

// A bilevel picture in uncompressed tiles of 16 x 16 (as tiffcp -t -w 16
// -l 16 writes it) reads as the same picture in strips does.
TEST_F(VzhostTiffCheckTest, ABilevelPictureInTilesReadsAsInStrips) {
  const uint32_t w = 40, h = 21;
  std::vector<unsigned char> rows((size_t)(w + 7) / 8 * h);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = (unsigned char)(i * 37 + 11);
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const bool set = rows[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8));
      ppm += std::string(3, set ? '\xff' : '\0');  // min-is-black
    }
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    TIFF *t = TIFFOpen(path("bilevel.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_NONE);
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
              if (rows[(y + r) * ((w + 7) / 8) + (x + c) / 8] & (0x80 >> ((x + c) % 8)))
                tile[r * 2 + c / 8] |= (unsigned char)(0x80 >> (c % 8));
          wrote = wrote && TIFFWriteTile(t, tile.data(), x, y, 0, 0) >= 0;
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
      for (uint32_t y = 0; y < h; y++) wrote = wrote && TIFFWriteScanline(t, &rows[y * ((w + 7) / 8)], y, 0) >= 0;
    }
    TIFFClose(t);
    ASSERT_TRUE(wrote);
    RunResult r = vztest::run_program(VZHOST_PATH,
                                      {"--plugin", VZCOPY_PATH, "--node", "Q_Copy", "--input",
                                       "In=" + path("bilevel.tif"), "--out", path("o.ppm")},
                                      {}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o.ppm")), ppm);
  }
}

}  // namespace
