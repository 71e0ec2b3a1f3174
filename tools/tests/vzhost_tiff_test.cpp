// vzhost's TIFF reader and files whose strips or tiles claim more than their
// codec can give: WebP headers beyond the sides libwebp decodes, and strips
// that all point at the same stored bytes. Such a file is refused at once,
// small; strips that share the bytes of a picture they truly hold still read.
// The committed corpus of the vzhost_tiff fuzz target is replayed by CTest
// (fuzz_replay.vzhost_tiff).
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

void put(std::string *to, uint32_t v, int n) {
  for (int i = 0; i < n; i++) *to += (char)(v >> (8 * i));
}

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

// The Deflate data of a strip of w x rows grey pixels, all 0, as libtiff
// writes it.
std::string deflated_blank_strip(const std::string &dir, uint32_t w, uint32_t rows) {
  const std::string file = dir + "/blank.tif";
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  std::vector<unsigned char> pixels((size_t)w * rows, 0);
  const bool wrote = TIFFWriteEncodedStrip(t, 0, pixels.data(), (tmsize_t)pixels.size()) >= 0;
  TIFFClose(t);
  if (!wrote) return "";
  t = TIFFOpen(file.c_str(), "r");
  if (!t) return "";
  std::string raw((size_t)TIFFGetStrileByteCount(t, 0), '\0');
  if (TIFFReadRawStrip(t, 0, raw.data(), (tmsize_t)raw.size()) != (tmsize_t)raw.size()) raw.clear();
  TIFFClose(t);
  return raw;
}

class VzhostTiffTest : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    dir = vztest::temp_folder("vzhost_tiff_");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // vzhost copying the file to a PGM file, through GNU time: its result,
  // and its peak resident size in kB in *peak. timeout ends a run that
  // hangs.
  RunResult copy_measured(const std::string &file, long *peak) {
    const std::vector<std::string> args = {
        "-f",           "%M",     "-o",     path("peak.txt"), kTimeout,  "-s",     "KILL",
        "60",           VZHOST_PATH,        "--plugin",       VZCOPY_PATH, "--node", "Q_Copy",
        "--input",      "In=" + path(file), "--out",          path("o.pgm")};
    RunResult r = vztest::run_program(kTime, args, {}, dir);
    std::string text = read_file(path("peak.txt"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    *peak = std::atol(text.substr(text.find_last_of('\n') + 1).c_str());  // after "Command exited with ..."
    return r;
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

}  // namespace
