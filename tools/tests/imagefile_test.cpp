// Image files: round trips of every kind written, conversions, and malformed
// files that must give a clear message (and no crash under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/imagefile.h"

namespace {

// Fills the image from a linear congruential generator, so a seed gives the same samples on each
// run and a failure can be repeated. The size is computed in size_t from the first factor on, and
// callers choose bytes as 1, 2 or 4.
VzImage make_image(int w, int h, int channels, int bytes, unsigned seed) {
  VzImage img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.bytes = bytes;
  img.samples.resize((size_t)w * h * channels * bytes);
  unsigned x = seed;
  // One generator step makes one whole sample, so i moves by the sample's width and not by a byte.
  for (size_t i = 0; i < img.samples.size(); i += (size_t)bytes) {
    x = x * 1103515245u + 12345u;
    if (bytes == 4) {
      float f = (float)((x >> 8) % 1000) / 997.0f - 0.25f;  // also below 0 and above 1
      memcpy(&img.samples[i], &f, 4);
    } else {
      // The lowest 8 bits of x are left out, because the low bits of a generator that wraps at a
      // power of two repeat after few steps. A 2-byte sample takes bits 8 to 15, then 16 to 23.
      for (int b = 0; b < bytes; b++) img.samples[i + (size_t)b] = (unsigned char)(x >> (8 + 8 * b));
    }
  }
  return img;
}

// A plain literal passed here ends at its first zero byte, so expected bytes that contain zeros
// must come as a std::string built with its length.
std::vector<unsigned char> bytes_of(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The name "f" is what the expected messages start with. The length goes along with the data, so
// zero bytes in a header or among the pixels reach the parser.
bool parse(const std::string &data, VzImage *img, std::string *err) {
  return vz_parse_image((const unsigned char *)data.data(), data.size(), "f", img, err);
}

}  // namespace

TEST(VzImageFile, PamRoundTripsEveryDepthAndWidth) {
  for (int channels = 1; channels <= 4; channels++)
    for (int bytes : {1, 2}) {
      VzImage img = make_image(5, 3, channels, bytes, (unsigned)(channels * 10 + bytes));
      // Without this step a colour could exceed its alpha, and such a sample cannot survive the
      // trip: the file holds straight alpha, and multiplying it back in gives at most alpha.
      vz_premultiply_image(&img);  // colour within alpha, as images in memory hold it
      std::vector<unsigned char> enc;
      std::string err;
      ASSERT_TRUE(vz_encode_image(img, "pam", &enc, &err)) << err;
      VzImage back;
      ASSERT_TRUE(vz_parse_image(enc.data(), enc.size(), "x", &back, &err)) << err;
      EXPECT_EQ(back.width, 5);
      EXPECT_EQ(back.height, 3);
      EXPECT_EQ(back.channels, channels);
      EXPECT_EQ(back.bytes, bytes);
      EXPECT_EQ(back.samples, img.samples) << channels << " channels, " << bytes << " bytes";
    }
}

TEST(VzImageFile, PamHeaderIsExact) {
  VzImage img = make_image(2, 1, 2, 1, 1);
  std::vector<unsigned char> enc;
  std::string err;
  ASSERT_TRUE(vz_encode_image(img, "pam", &enc, &err));
  // The pixels take 2 x 1 x 2 x 1 = 4 bytes, so cutting 4 from the end leaves exactly the header.
  std::string head(enc.begin(), enc.end() - 4);
  EXPECT_EQ(head, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
}

TEST(VzImageFile, PnmAndPfmRoundTrip) {
  std::string err;
  for (const char *type : {"pgm", "ppm"})
    for (int bytes : {1, 2}) {
      // The channel count has to fit the type, 1 for pgm and 3 for ppm. Otherwise the writer would
      // convert the picture and the samples could not compare equal.
      VzImage img = make_image(4, 6, strcmp(type, "pgm") == 0 ? 1 : 3, bytes, 7);
      std::vector<unsigned char> enc;
      ASSERT_TRUE(vz_encode_image(img, type, &enc, &err));
      VzImage back;
      ASSERT_TRUE(vz_parse_image(enc.data(), enc.size(), "x", &back, &err)) << err;
      EXPECT_EQ(back.samples, img.samples) << type;
    }
  for (int channels : {1, 3}) {
    VzImage img = make_image(3, 4, channels, 4, 9);
    std::vector<unsigned char> enc;
    ASSERT_TRUE(vz_encode_image(img, "pfm", &enc, &err));
    VzImage back;
    ASSERT_TRUE(vz_parse_image(enc.data(), enc.size(), "x", &back, &err)) << err;
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.samples, img.samples);  // floats unchanged, rows in place
  }
}

TEST(VzImageFile, PfmRowsRunBottomUpAndBothByteOrders) {
  // 1 x 2 grey, little-endian: the first row in the file is the bottom one.
  float bottom = 0.25f, top = 0.75f;
  // The negative scale declares little-endian floats. The two values are appended as they lie in
  // this machine's memory, so the case presumes a little-endian host.
  std::string le = "Pf\n1 2\n-1.0\n";
  le.append((const char *)&bottom, 4);
  le.append((const char *)&top, 4);
  VzImage img;
  std::string err;
  ASSERT_TRUE(parse(le, &img, &err)) << err;
  float got[2];
  memcpy(got, img.samples.data(), 8);
  // Images in memory start with the top row, so the second float of the file comes first here.
  EXPECT_EQ(got[0], top);
  EXPECT_EQ(got[1], bottom);
  std::string be = "Pf\n1 1\n1.0\n";
  // The explicit length keeps the two zero bytes, where a plain literal would end after \x80. The
  // positive scale in the header is what marks the big-endian order.
  be += std::string("\x3f\x80\x00\x00", 4);  // 1.0 big-endian
  ASSERT_TRUE(parse(be, &img, &err)) << err;
  memcpy(got, img.samples.data(), 4);
  EXPECT_EQ(got[0], 1.0f);
}

TEST(VzImageFile, OtherMaximaAreScaled) {
  std::string pgm = "P5\n# a comment\n3 1\n15\n";
  // The first sample is a zero byte, so without the length 3 the string would be empty and the
  // file truncated.
  pgm += std::string("\x00\x07\x0f", 3);
  VzImage img;
  std::string err;
  ASSERT_TRUE(parse(pgm, &img, &err)) << err;
  EXPECT_EQ(img.bytes, 1);
  EXPECT_EQ(img.samples, (std::vector<unsigned char>{0, 119, 255}));  // 7 * 255 / 15 = 119
  // A maximum above 255 means two bytes a sample, high byte first: 03 ff is 1023, the maximum
  // itself, and must become the 16-bit maximum 65535. The header also shows that TUPLTYPE may be
  // left out.
  std::string pam = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1023\nENDHDR\n";
  pam += std::string("\x03\xff", 2);
  ASSERT_TRUE(parse(pam, &img, &err)) << err;
  uint16_t v;
  memcpy(&v, img.samples.data(), 2);
  EXPECT_EQ(v, 65535);
}

TEST(VzImageFile, ConversionsOnWriting) {
  VzImage rgba;
  rgba.width = 1;
  rgba.height = 1;
  rgba.channels = 4;
  rgba.bytes = 1;
  rgba.samples = {255, 0, 0, 128};
  std::vector<unsigned char> enc;
  std::string err;
  // Grey and RGB files have no alpha. It is dropped and the colour taken as it stands, so the 128
  // changes neither this result nor the next.
  ASSERT_TRUE(vz_encode_image(rgba, "pgm", &enc, &err));
  EXPECT_EQ(enc, bytes_of("P5\n1 1\n255\n\x4c"));  // 0.299 * 255 = 76
  ASSERT_TRUE(vz_encode_image(rgba, "ppm", &enc, &err));
  // The length 14 is 11 bytes of header and 3 of pixel, and it keeps the two zero samples.
  EXPECT_EQ(enc, bytes_of(std::string("P6\n1 1\n255\n\xff\x00\x00", 14)));
  VzImage f;
  f.width = 2;
  f.height = 1;
  f.channels = 1;
  f.bytes = 4;
  float v[2] = {-0.5f, 2.0f};
  f.samples.resize(8);
  memcpy(f.samples.data(), v, 8);
  ASSERT_TRUE(vz_encode_image(f, "pam", &enc, &err));  // floats clamp into 16 bits
  EXPECT_EQ(std::vector<unsigned char>(enc.end() - 4, enc.end()), (std::vector<unsigned char>{0, 0, 255, 255}));
  EXPECT_EQ(vz_image_type_for("a/b.PAM"), "pam");
  // The dot belongs to the folder's name, so the file has no extension and no type.
  EXPECT_EQ(vz_image_type_for("a.b/c"), "");
  EXPECT_EQ(vz_image_type_for("c.tif"), "");
}

// The data is a std::string so that a case can hold zero bytes or be put together from parts. The
// message is the whole text expected, not a part of it.
struct BadFile {
  std::string data;
  const char *message;
};

TEST(VzImageFile, MalformedFilesGiveClearMessages) {
  // Asks for 4 x 4 x 3 = 48 bytes of pixels; the case that uses it supplies 47, one too few.
  const std::string pam_head = "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n";
  const char *const notRead =
      "f: not a PAM, PGM, PPM or PFM file; vzhost reads those, and TIFF files named .tif or .tiff";
  // Several cases fix the order of the checks: an oversized picture is refused for its size
  // although no pixels follow. Others need byte counts wider than 32 bits: 32767 x 32767 x 4
  // channels x 2 bytes is 8589410312, and 30000 x 30000 floats take 3600000000, beyond a signed
  // 32-bit integer.
  const BadFile cases[] = {
      {"", "f: not an image file (too short)"},
      // Other kinds of pictures, by their first bytes: GIF, PNG, JPEG, WebP.
      {"GIF89a", notRead},
      {"\x89PNG\r\n\x1a\n", notRead},
      {"\xff\xd8\xff\xe0", notRead},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), notRead},
      {"P3\n1 1\n255\n0 0 0\n", "f: plain-text and bitmap PNM files are not read; use binary P5, P6 or P7"},
      {pam_head + std::string(47, 'x'), "f: the file is truncated: 48 bytes of pixels expected, 47 found"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEP", "f: the file is truncated in its PAM header"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\n", "f: the PAM header has no ENDHDR"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nCOLOR 1\nENDHDR\n", "f: unknown PAM header field 'COLOR'"},
      {"P7\nWIDTH x\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "f: PAM WIDTH is not a number"},
      {"P7\nWIDTH -4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "f: PAM WIDTH is not a number"},
      {"P7\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "f: the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "f: PAM depth 5 is not 1 to 4"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 70000\nENDHDR\n", "f: PAM maximum 70000 is not 1 to 65535"},
      {"P7\nWIDTH 0\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "f: image size 0 x 4 is empty"},
      {"P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 65535\nENDHDR\n",
       "f: image size 2147483647 x 2147483647 is too large (at most 32767 a side)"},
      {"P7\nWIDTH 99999999999\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "f: PAM WIDTH is not a number"},
      {"P7\nWIDTH 32767\nHEIGHT 32767\nDEPTH 4\nMAXVAL 65535\nENDHDR\nab",
       "f: the file is truncated: 8589410312 bytes of pixels expected, 2 found"},
      {"P5\n2 2\n", "f: the PNM header's width, height and maximum are not all numbers"},
      {"P5\n2 2\n255", "f: the file is truncated after its header"},
      {"P5\n2 2\n255# a comment that does not end", "f: the file is truncated after its header"},
      {"P5\n2# c\n# d\n", "f: the PNM header's width, height and maximum are not all numbers"},
      {"P5\n2 2x# c\n255\n", "f: the PNM header's width, height and maximum are not all numbers"},
      {"P5\n2 1\n15\n\x10\x01", "f: sample 16 is above the maximum 15"},
      {"P6\n40000 1\n255\n", "f: image size 40000 x 1 is too large (at most 32767 a side)"},
      {"PF\n2 2\nfoo\n", "f: the PFM scale 'foo' is not a non-zero number"},
      {"PF\n2 2\n0\n", "f: the PFM scale '0' is not a non-zero number"},
      {"PF\n2 2\nnan\n", "f: the PFM scale 'nan' is not a non-zero number"},
      {"PF\n2 2\n-1.0\n" + std::string(47, 'x'), "f: the file is truncated: 48 bytes of pixels expected, 47 found"},
      {"Pf\n30000 30000\n-1.0\n", "f: the file is truncated: 3600000000 bytes of pixels expected, 0 found"},
  };
  for (const BadFile &c : cases) {
    VzImage img;
    std::string err;
    EXPECT_FALSE(parse(c.data, &img, &err)) << c.message;
    EXPECT_EQ(err, c.message);
  }
}

// netpbm's comments: a '#' anywhere in a PGM or PPM header, even inside
// what reads as one number, runs to the end of its line (a line feed or a
// carriage return) and separates like white space; one after the maximum
// ends the header with its line break. In a PAM header '#' starts comment
// lines only.
TEST(VzImageFile, PnmHeaderCommentsSeparateLikeWhiteSpace) {
  // In the first case, a comment removed with its line break but not counted as a separator would
  // join 3 and 1 into a width of 31.
  const struct {
    std::string data;
    int w, h;
    std::string samples;
  } cases[] = {
      {"P5\n3# c\n1 255\nabc", 3, 1, "abc"},
      {"P5 3 1#c\r255\nabc", 3, 1, "abc"},
      {"P5#\n3\n1\n255# raster next\nabc", 3, 1, "abc"},
      {"P5\n1 3 255#\rabc", 1, 3, "abc"},
      {"P5\n1 3# c\n\n# d\n255 abc", 1, 3, "abc"},
  };
  for (const auto &c : cases) {
    VzImage img;
    std::string err;
    ASSERT_TRUE(parse(c.data, &img, &err)) << c.data << ": " << err;
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    // Comparing the pixels shows where the header was taken to end: one byte too early or too late
    // would shift "abc".
    EXPECT_EQ(std::string(img.samples.begin(), img.samples.end()), c.samples);
  }
  VzImage img;
  std::string err;
  // Here the '#' stays part of the value "1#", which is then no number.
  EXPECT_FALSE(parse("P7\nWIDTH 1#\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx", &img, &err));
  EXPECT_EQ(err, "f: PAM WIDTH is not a number");
}

TEST(VzImageFile, ReadingMissingOrOddFiles) {
  VzImage img;
  std::string err;
  EXPECT_FALSE(vz_read_image("/nonexistent/x.pam", &img, &err));
  EXPECT_EQ(err, "/nonexistent/x.pam: cannot open: No such file or directory");
  EXPECT_FALSE(vz_read_image("/tmp", &img, &err));
  EXPECT_EQ(err, "/tmp: is a folder, not a regular file; images are read from regular files");
  // The system looks up /tmp/x before it applies "..", so the open fails as long as no /tmp/x
  // exists. Shortening the path as text would give /tmp and the folder message instead.
  EXPECT_FALSE(vz_read_image("/tmp/x/..", &img, &err));
  EXPECT_EQ(err, "/tmp/x/..: cannot open: No such file or directory");
}

// The alpha rules in closed form: every 8-bit pair, and 16-bit samples
// across the range. Opaque samples are kept; a premultiplied sample goes to
// straight and back exactly; a straight one comes back within full / (2a)
// levels, rounded up (within 1 where alpha is at least half).
TEST(VzImageFile, PremultiplyingAndBackFollowTheRules) {
  for (unsigned full : {255u, 65535u}) {
    // All 256 levels are paired at 8 bits. At 16 bits a step of 97 leaves 677 levels, some 458,000
    // pairs instead of over four billion.
    const unsigned step = full == 255 ? 1 : 97;
    std::vector<unsigned> levels;
    for (unsigned v = 0; v < full; v += step) levels.push_back(v);
    // Added apart because steps of 97 do not land on 65535, and the opaque case needs full itself
    // as an alpha.
    levels.push_back(full);
    for (unsigned a : levels) {
      for (unsigned v : levels) {
        const unsigned p = vz_premultiply(v, a, full);
        // The expected value is v * a / full rounded to the nearest level, halves upward: 200 at
        // alpha 128 of 255 is 100.39, so 100.
        ASSERT_EQ(p, (unsigned)std::floor((double)v * a / full + 0.5)) << v << " " << a;
        ASSERT_LE(p, a);
        const unsigned back = vz_unpremultiply(p, a, full);
        if (a == full) {
          ASSERT_EQ(back, v);
        }
        if (a > 0) {
          // The integer division rounds full / (2a) up: alpha 128 allows (255 + 255) / 256 = 1
          // level, alpha 1 allows 128. The casts to int come before the subtraction, which would
          // wrap in unsigned when back is below v.
          ASSERT_LE(std::abs((int)back - (int)v), (int)((full + 2 * a - 1) / (2 * a))) << v << " " << a;
        } else {
          // At alpha 0 the colour is lost and there is nothing to divide by, so the result is
          // defined as 0.
          ASSERT_EQ(back, 0u);
        }
        // From here v stands for a premultiplied sample, which can be at most its alpha. For
        // example, 100 at alpha 128 becomes 199 straight, and 199 * 128 / 255 = 99.9 rounds to 100
        // again.
        if (v <= a) {
          ASSERT_EQ(vz_premultiply(vz_unpremultiply(v, a, full), a, full), v) << v << " " << a;
        }
      }
    }
  }
}

// PAM files hold straight alpha: reading multiplies it in, writing divides
// it out; images without alpha are untouched.
TEST(VzImageFile, PamAlphaIsStraightInTheFile) {
  VzImage img;
  std::string err;
  const char rgba[] = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                      "\xc8\x64\x00\x80\xc8\x64\x00\xff";
  // The array's size less its terminator keeps the zero samples among the pixels.
  ASSERT_TRUE(parse(std::string(rgba, sizeof rgba - 1), &img, &err)) << err;
  EXPECT_EQ(img.samples, (std::vector<unsigned char>{100, 50, 0, 128, 200, 100, 0, 255}));
  std::vector<unsigned char> enc;
  ASSERT_TRUE(vz_encode_image(img, "pam", &enc, &err));
  // The first sample was 200 in the file that was read and is written as 199, since 100 * 255 /
  // 128 = 199.2. The opaque second pixel comes back unchanged.
  EXPECT_EQ(std::vector<unsigned char>(enc.end() - 8, enc.end()),
            (std::vector<unsigned char>{199, 100, 0, 128, 200, 100, 0, 255}));
  // Grey with alpha at 16 bits: 48 bytes of header and 4 of pixels make the 52. The file's 80 00
  // is an alpha of 32768, and full white multiplied by it gives 32768 too.
  ASSERT_TRUE(parse(std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n\xff\xff\x80\x00", 52), &img,
                    &err))
      << err;
  uint16_t s[2];
  memcpy(s, img.samples.data(), 4);
  EXPECT_EQ(s[0], 32768);
  EXPECT_EQ(s[1], 32768);
  // Three channels carry no alpha, so the samples must arrive as written.
  ASSERT_TRUE(parse("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x10\x20\x30", &img, &err));
  EXPECT_EQ(img.samples, (std::vector<unsigned char>{16, 32, 48}));
}
