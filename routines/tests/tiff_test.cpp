// The TIFF writer and reader: the writer's exact bytes, a round trip, files
// that ImageMagick (libtiff) writes and reads, multi-strip tables, and the
// refusals of malformed directories.
#include "routines/tiff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/testing/testing.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The tests that need these tools check them with access(X_OK) first and skip when they are
// absent, so a machine without them still runs the byte-level tests.
constexpr const char *kConvert = "/usr/local/bin/convert";
constexpr const char *kTiffinfo = "/usr/bin/tiffinfo";
constexpr const char *kTiffcp = "/usr/bin/tiffcp";

// Appends the low 16 bits of v, high byte first, whatever the byte order of the host. Higher bits
// are dropped without notice.
void put16(Bytes &b, unsigned v) {
  b.push_back((unsigned char)(v >> 8));
  b.push_back((unsigned char)v);
}
// Built from two put16 calls, high half first, so 0x01020304 comes out as the bytes 1, 2, 3, 4.
void put32(Bytes &b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}
// Appends one 12-byte directory entry. A single SHORT stands at the left of the 4-byte value
// field, so a value of 8 becomes 0, 8, 0, 0. In the other cases the field is written as one 32-bit
// number, which the caller means either as the value or as a file offset, as with a table of two
// LONGs.
void entry(Bytes &b, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
  put16(b, tag);
  put16(b, type);
  put32(b, count);
  if (type == 3 && count == 1) {
    put16(b, value);
    put16(b, 0);
  } else {
    put32(b, value);
  }
}

// A big-endian directory at offset 8 with the given entries; the caller
// appends data after it (the directory ends at 8 + 2 + 12 n + 4).
Bytes header_with(const std::vector<std::array<uint32_t, 4>> &entries) {
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  put16(b, (unsigned)entries.size());
  for (auto &e : entries) entry(b, e[0], e[1], e[2], e[3]);
  // A next-directory offset of zero ends the chain: the file has one directory.
  put32(b, 0);
  return b;
}
// First byte after a directory of n entries, where tests place their data: 98 for 7 entries, 158
// for 12. A test that adds or drops an entry must change n too, or its offsets point at the wrong
// bytes.
uint32_t dir_end(size_t n) { return (uint32_t)(8 + 2 + 12 * n + 4); }

// A file that cannot be opened gives an empty vector, so a caller sees a failed comparison or size
// check and not a crash.
Bytes read_all(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  Bytes out;
  if (!f) return out;
  // An int, not a char, so that a data byte of 255 stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((unsigned char)c);
  fclose(f);
  return out;
}

// googletest builds a new fixture object for each test, so every test gets its own `dir`. Within
// one test a repeated file name refers to the same file.
class Tiff : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir dir;  // a scratch folder; also keeps the error log out of the way
  std::string path(const std::string &name) { return dir.file(name); }
  // The string is built from a range of bytes, not from a C string, so the many zero bytes of a
  // TIFF do not cut it short.
  std::string write(const std::string &name, const Bytes &b) {
    return dir.write_file(name, std::string(b.begin(), b.end()));
  }
  // Opens, reads into an RGB buffer, closes; the buffer is empty when the
  // file is not valid.
  int read(const std::string &p, Bytes *rgb, tinfo *copy = nullptr) {
    tinfo *t = open_tiff_for_read(p.c_str());
    // Starts as failure, so a file refused on opening and one refused while its pixels are read
    // both return 1. Tests tell the two apart by the message or by the size of the buffer.
    int r = 1;
    rgb->clear();
    if (t->valid) {
      // Three bytes per pixel even for grey files, since the reader expands grey to RGB. The 0xAA
      // filling makes pixels that the reader leaves unwritten show up in the comparison.
      rgb->assign(3 * (size_t)t->pixel_count, 0xAA);
      r = read_tiff_pixels_into_rgb_image(t, rgb->data());
    }
    // Copied while the file is still open, since t is given up on the next line. The tests look
    // only at the number fields of the copy.
    if (copy) *copy = *t;
    close_tiff(t);
    return r;
  }
};

TEST_F(Tiff, TwoByOneFileIsByteExact) {
  Bytes rgb = {10, 20, 30, 200, 150, 100};
  std::string p = path("a.tif");
  write_rgb_tiff_file(p.c_str(), 2, 1, rgb.data());
  // Twelve entries end the directory at 158. The two resolutions take 8 bytes each, at 158 and
  // 166, so the pixels start at 174, and 6 bytes of them (2 x 1 x 3) make a file of 180.
  Bytes expect = header_with({{256, 3, 1, 2},
                              {257, 3, 1, 1},
                              {258, 3, 1, 8},
                              {259, 3, 1, 1},
                              {262, 3, 1, 2},
                              {273, 4, 1, 174},
                              {277, 3, 1, 3},
                              {278, 3, 1, 1},
                              {279, 4, 1, 6},
                              {282, 5, 1, 158},
                              {283, 5, 1, 166},
                              {296, 3, 1, 2}});
  // Each resolution is a RATIONAL, a numerator and a denominator: 300/1 across, then 300/1 down.
  for (uint32_t v : {300u, 1u, 300u, 1u}) put32(expect, v);
  expect.insert(expect.end(), rgb.begin(), rgb.end());
  ASSERT_EQ(expect.size(), 180u);
  EXPECT_EQ(read_all(p), expect);
}

TEST_F(Tiff, RoundTripWithoutMessages) {
  vztest::ErrorCapture errors;
  const int w = 37, h = 23;
  Bytes rgb(3 * w * h);
  // The i / 5 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would, so data
  // shifted by that much would not pass unnoticed.
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 7 + i / 5);
  // The result is compared with a copy taken before the call, so a writer that altered its input
  // buffer would be caught as well.
  Bytes keep = rgb;
  std::string p = path("rt.tif");
  write_rgb_tiff_file(p.c_str(), w, h, rgb.data());
  Bytes back;
  tinfo info;
  ASSERT_EQ(read(p, &back, &info), 0);
  EXPECT_EQ(back, keep);
  EXPECT_EQ(info.strip_number, 1);
  EXPECT_EQ(info.rows_per_strip, h);
  EXPECT_EQ(info.image_width, w);
  // The field holds the file offset of the RATIONAL, not the resolution of 300: the data begins at
  // 158, right after the 12 entries.
  EXPECT_EQ(info.x_resolution, 158);
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(Tiff, WriterRefusesDimensionsItCannotStore) {
  vztest::ErrorCapture errors;
  unsigned char px[3] = {};
  // Zero, a negative number and two sizes above 65535, the largest value of the SHORT fields in
  // which the writer keeps width and height.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 1}, {1, -1}, {65536, 1}, {1, 70000}}) {
    std::string p = path("bad.tif");
    write_rgb_tiff_file(p.c_str(), w, h, px);
    // The refusal has to come before the file is created; an empty or partial file left behind
    // would fail here.
    EXPECT_FALSE(access(p.c_str(), F_OK) == 0) << w << "x" << h;
    EXPECT_TRUE(errors.has(8, "write_rgb_tiff_file: bad dims " + std::to_string(w) + " x " + std::to_string(h) +
                                  ".\n"));
  }
}

TEST_F(Tiff, LibtiffReadsOurFile) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const int w = 5, h = 3;
  Bytes rgb(3 * w * h);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 13);
  Bytes keep = rgb;
  std::string p = path("ours.tif"), out = path("ours.rgb");
  write_rgb_tiff_file(p.c_str(), w, h, rgb.data());
  // convert decodes our file to bare RGB bytes, and -depth 8 makes that one byte per sample, so
  // the output can be compared directly with the input. Its messages are dropped; the exit status
  // and the pixels decide.
  std::string cmd = std::string(kConvert) + " '" + p + "' -depth 8 'rgb:" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_all(out), keep);
}

// Files libtiff writes (through ImageMagick): big-endian, uncompressed, RGB
// and grey, in one strip.
TEST_F(Tiff, ReadsLibtiffFiles) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const int w = 19, h = 11;
  Bytes rgb(3 * w * h);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 31 + (i >> 3));
  std::string src = path("src.ppm");
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  dir.write_file("src.ppm", head + std::string(rgb.begin(), rgb.end()));
  struct Case {
    const char *options;
    bool grey;
  } cases[] = {{"", false}, {"-colorspace Gray -type Grayscale", true}};
  for (auto &c : cases) {
    std::string t = path("lt.tif"), ref = path("lt.rgb");
    // The first convert writes the TIFF, the second decodes that same TIFF to raw RGB as the
    // reference. Comparing with the source picture would not work for grey, where the conversion
    // changes the values. The msb setting is needed because the reader refuses little-endian
    // files.
    std::string cmd = std::string(kConvert) + " '" + src + "' " + c.options +
                      " -define tiff:endian=msb -compress none -depth 8 '" + t + "' && " + kConvert + " '" + t +
                      "' -depth 8 'rgb:" + ref + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes back;
    vztest::ErrorCapture errors;
    tinfo info;
    ASSERT_EQ(read(t, &back, &info), 0) << c.options << ": " << (errors.count() ? errors.texts()[0] : "");
    // Makes sure that the grey case really stored one sample per pixel; had convert written RGB,
    // the pixel comparison alone would not show that the grey path went untested.
    EXPECT_EQ(info.samples_per_pixel, c.grey ? 1 : 3);
    EXPECT_EQ(back, read_all(ref)) << c.options;
    EXPECT_EQ(errors.count(), 0u) << c.options;
  }
}

// A big-endian file of any layout: the fields (sorted by tag), the strips
// of pixel bytes, with StripOffsets and StripByteCounts of the given types
// (3 SHORT, 4 LONG). Values too long for their entry go after the
// directory, the strips after them.
struct Field {
  // Values are kept as 32 bits whatever the type; `type` decides how many bytes each one takes in
  // the file. Only 3 and 4 are laid out correctly by tiff_file.
  unsigned tag, type;
  std::vector<uint32_t> values;
};
// Works in two passes: first it fixes the position of each out-of-line value and strip, then it
// writes the bytes in that same order. The caller must not pass tags 273 and 279, which are added
// here from `strips`.
Bytes tiff_file(std::vector<Field> fields, const std::vector<Bytes> &strips, unsigned offsets_type,
                unsigned counts_type) {
  const uint32_t n_strips = (uint32_t)strips.size();
  // Zeros hold the place of the strip offsets, whose values depend on the size of the tables
  // themselves. Their number and type already fix that size, so filling them in later moves
  // nothing.
  fields.push_back({273, offsets_type, std::vector<uint32_t>(n_strips, 0)});
  std::vector<uint32_t> counts;
  for (const Bytes &s : strips) counts.push_back((uint32_t)s.size());
  fields.push_back({279, counts_type, counts});
  // Puts the two added strip fields in their place, since TIFF wants ascending tags; callers may
  // list theirs in any order. It has to come before `where` is computed, which goes by index.
  std::sort(fields.begin(), fields.end(), [](const Field &a, const Field &b) { return a.tag < b.tag; });
  auto size_of = [](const Field &f) { return (uint32_t)f.values.size() * (f.type == 3 ? 2u : 4u); };
  uint32_t at = dir_end(fields.size());
  // Offset of each field's values when they exceed the 4 bytes of the entry; 0 means that they
  // stay in it. Two SHORTs fit, while three, such as BitsPerSample 8, 8, 8, take 6 bytes and go
  // outside.
  std::vector<uint32_t> where(fields.size(), 0);
  for (size_t i = 0; i < fields.size(); i++)
    if (size_of(fields[i]) > 4) {
      where[i] = at;
      at += size_of(fields[i]);
    }
  // By now `at` has passed all out-of-line values, so the strips follow directly, each starting
  // where the previous one ends.
  for (Field &f : fields)
    if (f.tag == 273)
      for (uint32_t k = 0; k < n_strips; k++) {
        f.values[k] = at;
        at += (uint32_t)strips[k].size();
      }
  auto put = [](Bytes &b, unsigned type, uint32_t v) { type == 3 ? put16(b, v) : put32(b, v); };
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  put16(b, (unsigned)fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    const Field &f = fields[i];
    put16(b, f.tag);
    put16(b, f.type);
    put32(b, (uint32_t)f.values.size());
    if (size_of(f) > 4) {
      put32(b, where[i]);
    } else {
      // Values held in the entry are packed from the left and padded with zeros: SHORTs 27 and 18
      // fill all four bytes, a single SHORT leaves two zero bytes after it.
      Bytes v;
      for (uint32_t x : f.values) put(v, f.type, x);
      v.resize(4, 0);
      b.insert(b.end(), v.begin(), v.end());
    }
  }
  put32(b, 0);
  // This loop must visit the fields in the same order and with the same size test as the one that
  // filled `where`, or the offsets already written would point elsewhere.
  for (const Field &f : fields)
    if (size_of(f) > 4)
      for (uint32_t x : f.values) put(b, f.type, x);
  for (const Bytes &s : strips) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Every uncompressed big-endian layout of 8-bit RGB and grey that TIFF
// allows: RowsPerStrip absent (one strip) or beyond the picture, strip
// tables of SHORT or LONG held in their entries or at an offset, one
// BitsPerSample per sample, grey with white or black at zero.
TEST_F(Tiff, ReadsEveryLegalLayout) {
  const int w = 3, h = 5;
  Bytes rgb(3 * w * h), grey(w * h);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 17 + 3);
  for (size_t i = 0; i < grey.size(); i++) grey[i] = (unsigned char)(i * 29 + 1);
  // The picture's rows in strips of `rows` rows.
  auto strips_of = [&](const Bytes &px, int row_bytes, int rows) {
    std::vector<Bytes> out;
    for (int y = 0; y < h; y += rows)
      out.emplace_back(px.begin() + y * row_bytes, px.begin() + std::min(h, y + rows) * row_bytes);
    return out;
  };
  // Width is a SHORT and length a LONG, so both types are read for dimensions. The grey cases
  // leave out `rgb3` and thus rely on a default of one sample per pixel.
  const Field width{256, 3, {w}}, length{257, 4, {h}}, rgb3{277, 3, {3}}, bits{258, 3, {8}};
  const Field bits3{258, 3, {8, 8, 8}}, photo_rgb{262, 3, {2}};
  // `rows` is both how the strips are cut and the rows_per_strip the reader must report. It is
  // therefore h where the tag is absent, 2^32-1 or 100: the reader is expected to bring these down
  // to the picture's height.
  struct Case {
    const char *what;
    std::vector<Field> fields;
    bool is_rgb;
    int rows;  // rows per strip as laid out
    unsigned offsets_type, counts_type;
    bool white_is_zero = false;
  } cases[] = {
      {"RGB, no RowsPerStrip", {width, length, bits3, photo_rgb, rgb3}, true, h, 4, 4},
      {"RGB, RowsPerStrip 2^32-1", {width, length, bits3, rgb3, {278, 4, {0xffffffffu}}}, true, h, 4, 4},
      {"RGB, RowsPerStrip beyond the picture", {width, length, bits, rgb3, {278, 3, {100}}}, true, h, 4, 4},
      {"RGB, three strips, SHORT byte counts", {width, length, bits3, photo_rgb, rgb3, {278, 3, {2}}}, true, 2, 4, 3},
      {"RGB, three strips, SHORT tables", {width, length, bits3, rgb3, {278, 3, {2}}}, true, 2, 3, 3},
      {"RGB, two strips, SHORT tables in their entries", {width, length, bits3, rgb3, {278, 4, {3}}}, true, 3, 3, 3},
      {"RGB, five strips, LONG tables", {width, length, bits3, rgb3, {278, 3, {1}}}, true, 1, 4, 4},
      {"grey, no RowsPerStrip", {width, length, bits, {262, 3, {1}}}, false, h, 4, 4},
      {"grey, two strips, SHORT byte counts", {width, length, bits, {278, 3, {3}}}, false, 3, 4, 3},
      {"grey, white at zero", {width, length, bits, {262, 3, {0}}, {278, 3, {2}}}, false, 2, 4, 3, true},
  };
  for (const Case &c : cases) {
    const Bytes &px = c.is_rgb ? rgb : grey;
    std::string p = write("l.tif", tiff_file(c.fields, strips_of(px, c.is_rgb ? 3 * w : w, c.rows),
                                             c.offsets_type, c.counts_type));
    vztest::ErrorCapture errors;
    Bytes back;
    tinfo info;
    ASSERT_EQ(read(p, &back, &info), 0) << c.what << ": " << (errors.count() ? errors.texts()[0] : "");
    Bytes want = rgb;
    // Grey is expected three times per pixel, and inverted when white is at zero: a stored 1
    // becomes 254, 254, 254.
    if (!c.is_rgb)
      for (int i = 0; i < w * h; i++)
        for (int k = 0; k < 3; k++) want[3 * i + k] = c.white_is_zero ? 255 - grey[i] : grey[i];
    EXPECT_EQ(back, want) << c.what;
    EXPECT_EQ(info.rows_per_strip, c.rows) << c.what;
    EXPECT_EQ(errors.count(), 0u) << c.what << ": " << (errors.count() ? errors.texts()[0] : "");
  }
}

// 16 bits per sample, given once per sample: refused, never read as bytes.
TEST_F(Tiff, RefusesSixteenBitRgb) {
  // 2 x 2 pixels, 3 samples each, 2 bytes per sample: 24 bytes, the full amount for 16-bit data,
  // so that the sample depth is the reason for the refusal and not a short strip.
  Bytes px(2 * 3 * 2 * 2, 7);
  std::string p = write("16.tif", tiff_file({{256, 3, {2}}, {257, 3, {2}}, {258, 3, {16, 16, 16}}, {277, 3, {3}}},
                                            {px}, 4, 4));
  vztest::ErrorCapture errors;
  Bytes back;
  EXPECT_EQ(read(p, &back), 1);
  EXPECT_TRUE(errors.has(8, "read_tiff: bits_per_sample other than 8 is not supported."));
}

// The writer's directory entries stand in ascending tag order, and libtiff
// reads the file without a warning.
TEST_F(Tiff, WriterSortsItsTags) {
  Bytes rgb = {1, 2, 3, 4, 5, 6};
  std::string p = path("s.tif");
  write_rgb_tiff_file(p.c_str(), 2, 1, rgb.data());
  Bytes b = read_all(p);
  // 8 bytes of header, 2 of entry count and 12 entries of 12 bytes: with this size, and the count
  // checked below, the loop cannot index past the end.
  ASSERT_GE(b.size(), 154u);
  const unsigned n = (unsigned)(b[8] << 8 | b[9]);
  ASSERT_EQ(n, 12u);
  unsigned previous = 0;
  for (unsigned i = 0; i < n; i++) {
    const unsigned tag = (unsigned)(b[10 + 12 * i] << 8 | b[11 + 12 * i]);
    // Strictly greater, so a tag written twice fails as well as one out of order.
    EXPECT_GT(tag, previous) << "entry " << i + 1;
    previous = tag;
  }
  // Skipped only here, after the order of the tags has been checked from the bytes, which needs no
  // outside tool.
  if (access(kTiffinfo, X_OK) != 0) GTEST_SKIP() << "libtiff's tools are not installed";
  std::string out = path("tiffinfo.txt");
  // Standard error goes into the same file, because libtiff prints its warnings there.
  std::string cmd = std::string(kTiffinfo) + " '" + p + "' > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Bytes said = read_all(out);
  std::string text(said.begin(), said.end());
  EXPECT_EQ(text.find("not sorted"), std::string::npos) << text;
  // The first letter is left out so that both "Warning" and "warning" match.
  EXPECT_EQ(text.find("arning"), std::string::npos) << text;
}

// libtiff's own tools write several strips with SHORT byte counts.
TEST_F(Tiff, ReadsLibtiffMultiStripFiles) {
  if (access(kTiffcp, X_OK) != 0) GTEST_SKIP() << "libtiff's tools are not installed";
  const int w = 7, h = 9;
  Bytes rgb(3 * w * h);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 23 + 5);
  Bytes keep = rgb;
  std::string ours = path("one.tif");
  write_rgb_tiff_file(ours.c_str(), w, h, rgb.data());
  // The 9 rows give 9, 5 and 3 strips; with 2 and 4 rows per strip the last strip holds a single
  // row.
  for (int rows : {1, 2, 4}) {
    std::string t = path("strips.tif");
    // -B asks for big-endian output and -c none for no compression, the only forms the reader
    // takes; -r sets the rows per strip.
    std::string cmd = std::string(kTiffcp) + " -B -c none -r " + std::to_string(rows) + " '" + ours + "' '" + t +
                      "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    vztest::ErrorCapture errors;
    Bytes back;
    tinfo info;
    ASSERT_EQ(read(t, &back, &info), 0) << rows << ": " << (errors.count() ? errors.texts()[0] : "");
    EXPECT_EQ(info.strip_number, (h + rows - 1) / rows);
    EXPECT_EQ(back, keep) << rows;
  }
}

TEST_F(Tiff, ByteOrderAndMagic) {
  vztest::ErrorCapture errors;
  Bytes back;
  // A correct little-endian header, so that the byte order mark is what gets it refused, with a
  // message of its own.
  std::string le = write("le.tif", {'I', 'I', 42, 0, 8, 0, 0, 0});
  EXPECT_EQ(read(le, &back), 1);
  EXPECT_TRUE(errors.has(8, le + ", reverse byte order not supported."));
  // In turn a wrong byte order mark, 43 in place of 42, and a file that ends after the mark.
  for (Bytes b : {Bytes{'X', 'Y', 0, 42, 0, 0, 0, 8}, Bytes{'M', 'M', 0, 43, 0, 0, 0, 8}, Bytes{'M', 'M'}}) {
    std::string p = write("bad.tif", b);
    // Without this, the message of an earlier round could satisfy the check if the path stayed the
    // same, as it does here.
    errors.clear();
    EXPECT_EQ(read(p, &back), 1);
    EXPECT_TRUE(errors.has(8, "open tiff: " + p + " is not a valid tiff file."));
  }
}

TEST_F(Tiff, GreyAndMultiStripTables) {
  // 3 x 4 grey, two strips of two rows, tables at offsets after the data.
  const uint32_t n = 6;
  // Positions as they would be with 6 entries: data at 86, offsets at 98, counts at 106. The
  // seventh entry added below moves each of them by its 12 bytes, to 98, 110 and 118.
  uint32_t data = dir_end(n), offsets = data + 12, counts = offsets + 8;
  Bytes b = header_with({{256, 3, 1, 3}, {257, 3, 1, 4}, {258, 3, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, 2},
                         {273, 4, 2, offsets}});
  // Takes off 16 bytes, from 86 down to 70. Two entries and the closing zero then bring the size
  // to 98, where the pixel data starts.
  b.erase(b.end() - 4 - 12, b.end());  // replace the last entry and the next offset with a longer directory
  // The entry count sits right after the 8-byte header and must be raised by hand to match the
  // seven entries.
  b[8] = 0, b[9] = 7;
  entry(b, 273, 4, 2, offsets + 12);
  entry(b, 279, 4, 2, counts + 12);
  put32(b, 0);
  data += 12, offsets += 12, counts += 12;
  // Guards the offset arithmetic above: if the directory's length were off, the tables would point
  // at wrong bytes and the failure below would mislead.
  ASSERT_EQ(b.size(), data);
  // The strips in reverse file order: the reader follows the table.
  Bytes grey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Rows 3 and 4 go in at 98 and rows 1 and 2 at 104, while the table lists 104 first and 98
  // second. A reader that took the data in file order would return the halves swapped.
  b.insert(b.end(), grey.begin() + 6, grey.end());
  b.insert(b.end(), grey.begin(), grey.begin() + 6);
  put32(b, data + 6);
  put32(b, data);
  put32(b, 6);
  put32(b, 6);
  vztest::ErrorCapture errors;
  Bytes back;
  ASSERT_EQ(read(write("g.tif", b), &back), 0);
  ASSERT_EQ(back.size(), 36u);
  for (int i = 0; i < 12; i++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(back[3 * i + c], grey[i]);
  EXPECT_EQ(errors.count(), 0u);
}

// One-strip grey file of w x h with the given extra entries replacing
// defaults; the pixel data follows the directory.
Bytes grey_file(std::vector<std::array<uint32_t, 4>> entries, int pixels) {
  Bytes b = header_with(entries);
  for (int i = 0; i < pixels; i++) b.push_back((unsigned char)i);
  return b;
}

TEST_F(Tiff, RefusedDirectories) {
  // Offset of the pixel data, 98, valid only while each case has exactly seven entries.
  const uint32_t e = dir_end(7);
  // An '@' in a message stands for the file's path, known only when the case runs. Each case is
  // meant to break one rule; for 2 x 2 RGB, 12 bytes are due, so a count of 13 is too many, and a
  // count of 12 runs out in a file that holds 4.
  struct Case {
    std::vector<std::array<uint32_t, 4>> entries;
    std::string message;
  } cases[] = {
      // No BitsPerSample: 1 bit per sample.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {277, 3, 1, 1}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}, {259, 3, 1, 1}},
       "read_tiff: bits_per_sample other than 8 is not supported."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}, {259, 3, 1, 5}},
       "read_tiff: compression is not supported."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}, {277, 3, 1, 4}},
       "read_tiff: samples_per_sample other than 1 or 3 are not supported."},
      // Strip tables of BYTE and RATIONAL: neither SHORT nor LONG.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 1, 1, 4}, {277, 3, 1, 1}},
       "read_tiff_pixels: strip_byte_counts type is not int32."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 5, 1, e}, {279, 4, 1, 4}, {277, 3, 1, 1}},
       "read_tiff_pixels: strip_offsets type is not int32."},
      // RGB of 1 bit (no BitsPerSample) and a palette: read as 8-bit RGB
      // and grey they would come out wrong.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {277, 3, 1, 3}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 1}, {259, 3, 1, 1}},
       "read_tiff: bits_per_sample other than 8 is not supported."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {262, 3, 1, 3}, {273, 4, 1, e}, {279, 4, 1, 4}, {277, 3, 1, 1}},
       "read_tiff: photometric interpretation 3 is not supported."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {262, 3, 1, 6}, {273, 4, 1, e}, {279, 4, 1, 12}, {277, 3, 1, 3}},
       "read_tiff: photometric interpretation 6 is not supported."},
      // Declared strips beyond the picture's bytes.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 13}, {277, 3, 1, 3}},
       "read_tiff_pixels: the strips of @ hold more bytes than the picture."},
      // The strip runs past the end of the file.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 12}, {277, 3, 1, 3}},
       "read_tiff_pixels: @ is cut short."},
  };
  for (auto &c : cases) {
    vztest::ErrorCapture errors;
    std::string p = write("r.tif", grey_file(c.entries, 4));
    Bytes back;
    EXPECT_EQ(read(p, &back), 1) << c.message;
    std::string m = c.message;
    if (auto at = m.find('@'); at != std::string::npos) m.replace(at, 1, p);
    EXPECT_TRUE(errors.has(8, m)) << m << " / got " << (errors.count() ? errors.texts()[0] : "");
  }
}

TEST_F(Tiff, BadDimensionsAreReportedAndRefused) {
  // Each case here has six entries, so the data starts at 86.
  const uint32_t e = dir_end(6);
  // In the strip_number cases, 4 rows at 2 per strip need two strips where the table has one, and
  // a directory without tag 273 has none. 0x80000000 does not fit a signed 32-bit int, and 100000
  // x 100000 pixels are 10^10, beyond that range too.
  struct Case {
    std::vector<std::array<uint32_t, 4>> entries;
    std::string message;
  } cases[] = {
      {{{256, 3, 1, 0}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: bad image_width."},
      {{{256, 3, 1, 2}, {257, 4, 1, 0x80000000u}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: bad image_length."},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 4, 1, 0}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: bad rows_per_strip"},
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {277, 3, 1, 3}, {284, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: @ keeps its samples in separate planes, which is not supported."},
      {{{256, 3, 1, 2}, {257, 3, 1, 4}, {258, 3, 1, 8}, {278, 3, 1, 2}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: bad strip_number."},
      // No StripOffsets at all: no strips.
      {{{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {278, 3, 1, 2}, {259, 3, 1, 1}, {279, 4, 1, 4}},
       "read tiff info: bad strip_number."},
      {{{256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8}, {278, 4, 1, 100000}, {273, 4, 1, e}, {279, 4, 1, 4}},
       "read tiff info: @ is too large (100000 x 100000)."},
  };
  for (auto &c : cases) {
    vztest::ErrorCapture errors;
    std::string p = write("d.tif", grey_file(c.entries, 4));
    // Opened directly and not through read(), which would skip the pixel reader for an invalid
    // file. Here the reader is called all the same and must refuse by itself.
    tinfo *t = open_tiff_for_read(p.c_str());
    EXPECT_EQ(t->valid, 0) << c.message;
    // Room for 2 x 2 RGB only, less than some of these directories declare, so the reader has to
    // refuse before it writes any pixel.
    unsigned char buffer[12] = {};
    EXPECT_EQ(read_tiff_pixels_into_rgb_image(t, buffer), 1);
    close_tiff(t);
    std::string m = c.message;
    if (auto at = m.find('@'); at != std::string::npos) m.replace(at, 1, p);
    EXPECT_TRUE(errors.has(8, m)) << m << " / got " << (errors.count() ? errors.texts()[0] : "");
  }
}

TEST_F(Tiff, ShortWidthAboveSignedRangeAndUnknownTypes) {
  vztest::ErrorCapture errors;
  const uint32_t e = dir_end(7);
  // As a signed 16-bit number 40000 would be -25536, so a SHORT has to be read as unsigned. The
  // last entry has a field type that is not known to field_type_size: it is reported, but the file
  // stays valid.
  std::string p = write("w.tif", grey_file({{256, 3, 1, 40000}, {257, 3, 1, 1}, {258, 3, 1, 8}, {278, 3, 1, 1},
                                            {273, 4, 1, e}, {279, 4, 1, 4}, {999, 12, 1, 0}},
                                           4));
  tinfo *t = open_tiff_for_read(p.c_str());
  EXPECT_EQ(t->image_width, 40000);
  EXPECT_EQ(t->valid, 1);
  // Opening does not compare the strip's 4 bytes with the 40000 the picture needs, so the file can
  // stay this small; no pixels are read here.
  EXPECT_EQ(t->pixel_count, 40000);
  close_tiff(t);
  EXPECT_TRUE(errors.has(8, "field_type_size: unknown field type."));
}

TEST_F(Tiff, MissingFileAborts) {
  vztest::ErrorCapture errors;
  std::string p = path("none.tif");
  // A file that cannot be opened ends in an abort with code 1, not in a tinfo with valid at 0, so
  // callers get no pointer to test.
  EXPECT_EQ(vztest::abort_code([&] { open_tiff_for_read(p.c_str()); }), 1);
  unsigned char px[3];
  EXPECT_EQ(vztest::abort_code([&] { read_tiff_file_into_rgb_image(p.c_str(), px); }), 1);
  // Zeroed, so file_ptr is null. The two functions differ on that: read_tinfo aborts, while
  // read_tiff_pixels reports the error and returns 1.
  tinfo t{};
  EXPECT_EQ(vztest::abort_code([&] { read_tinfo(&t); }), 1);
  EXPECT_TRUE(errors.has(8, "read_tinfo: no file_ptr."));
  EXPECT_EQ(read_tiff_pixels(&t, px), 1);
  EXPECT_TRUE(errors.has(8, "read_tiff_pixels: file_ptr not set."));
}

TEST(TiffFields, TypeSizesAndCopies) {
  EXPECT_EQ(field_type_size(1), 1);
  EXPECT_EQ(field_type_size(2), 1);
  EXPECT_EQ(field_type_size(3), 2);
  EXPECT_EQ(field_type_size(4), 4);
  EXPECT_EQ(field_type_size(5), 8);
  // Types it does not know have size 0, here 6 and 0.
  EXPECT_EQ(field_type_size(6), 0);
  EXPECT_EQ(field_type_size(0), 0);
  unsigned char buf[9] = {7, 8, 9};
  // Source and destination are the same buffer. Going forward, the first pixel would overwrite the
  // 8 and 9 before they were read, so the expansion has to work from the last pixel back: 9 to
  // bytes 6-8, 8 to 3-5, 7 to 0-2.
  unpack_gray_pixels(buf, buf, 3);
  EXPECT_EQ(Bytes(buf, buf + 9), (Bytes{7, 7, 7, 8, 8, 8, 9, 9, 9}));
}

}  // namespace
