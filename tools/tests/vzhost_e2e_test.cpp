// vzhost end to end, with the test module that copies its input: the copy
// must be byte-identical at every band height, band order and thread count;
// crops, frames, parameters and every error the user can make are checked
// through the program's output and exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/imagefile.h"
#include "tools/testing/small_disk.h"
#include "tools/testing/vzhost_run.h"
#include "tools/vzhost_args.h"
#include "runtime/testing/scratch.h"

namespace {

using vztest::RunResult;
using vztest::read_file;
using vztest::program_output;

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

class VzhostTest : public ::testing::Test {
 protected:
  std::string dir;
  vztest::ShippedConfigFolder config;  // vzhost's configuration folder

  void SetUp() override {
    dir = vztest::temp_folder("vzhost_test_");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Runs vzhost with the arguments; env entries "NAME=value" are added, and
  // "NAME" alone removes the variable.
  RunResult vzhost(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return vztest::run_program(VZHOST_PATH, args, env, dir);
  }

  // vzhost with the copying test module.
  RunResult copy(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    args.insert(args.begin(), {"--plugin", VZCOPY_PATH, "--node", "Q_Copy"});
    return vzhost(args, env);
  }

  // Writes a generated image as a file and returns the file's bytes.
  std::string make_input(const std::string &name, int w, int h, int channels, int bytes) {
    VzImage img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.bytes = bytes;
    img.samples.resize(img.rowBytes() * (size_t)h);
    unsigned x = (unsigned)(w * 131 + h * 17 + channels * 7 + bytes);
    for (size_t i = 0; i < img.samples.size(); i += (size_t)bytes) {
      x = x * 1664525u + 1013904223u;
      if (bytes == 4) {
        float f = (float)(x >> 8) / 16777216.0f * 1.5f - 0.25f;
        memcpy(&img.samples[i], &f, 4);
      } else {
        for (int b = 0; b < bytes; b++) img.samples[i + (size_t)b] = (unsigned char)(x >> (8 + 8 * b));
      }
    }
    std::string err;
    EXPECT_TRUE(vz_write_image(path(name), img, &err)) << err;
    return read_file(path(name));
  }
};

struct CopyCase {
  const char *file;
  int width, height, channels, bytes;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.file; }

}  // namespace

class VzhostCopyTest : public VzhostTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(VzhostCopyTest, ByteIdenticalAtEveryBandHeightOrderAndThreadCount) {
  const CopyCase &c = GetParam();
  const struct {
    const char *tile;
    const char *threads;
    const char *order;
  } runs[] = {
      {"1", "1", "asc"}, {"1", "8", "desc"}, {"2", "3", "asc"}, {"3", "2", "desc"},
      {"5", "4", "asc"}, {"100", "3", "asc"}, {nullptr, "5", "desc"},
      // The host's own bands: several on the large images with one worker.
      {nullptr, "1", "asc"}, {nullptr, "1", "desc"},
  };
  std::string in = make_input(c.file, c.width, c.height, c.channels, c.bytes);
  for (const auto &r : runs) {
    std::string out = std::string("out.") + vz_image_type_for(c.file);
    std::vector<std::string> args{"--input", std::string("In=") + path(c.file), "--threads", r.threads,
                                  "--tile-order", r.order, "--out", path(out)};
    if (r.tile) args.insert(args.end(), {"--tile", r.tile});
    RunResult run = copy(args);
    ASSERT_EQ(run.status, 0) << c.file << " tile " << (r.tile ? r.tile : "-") << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(path(out)), in) << c.file << " tile " << (r.tile ? r.tile : "-") << " threads " << r.threads
                                        << " " << r.order;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, VzhostCopyTest,
                         ::testing::Values(CopyCase{"rgba8.pam", 13, 9, 4, 1}, CopyCase{"grey16.pam", 7, 11, 1, 2},
                                           CopyCase{"ga8.pam", 5, 5, 2, 1}, CopyCase{"rgb8.ppm", 9, 6, 3, 1},
                                           CopyCase{"rgb16.pam", 6, 7, 3, 2}, CopyCase{"grey.pfm", 4, 6, 1, 4},
                                           CopyCase{"rgb.pfm", 5, 3, 3, 4},
                                           // Large enough for the host's workers to share the reading.
                                           CopyCase{"rgba8_large.pam", 300, 257, 4, 1},
                                           CopyCase{"rgb16_large.pam", 290, 240, 3, 2}),
                         [](const ::testing::TestParamInfo<CopyCase> &i) {
                           std::string n = i.param.file;
                           for (char &ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST_F(VzhostTest, ParameterChangesThePixels) {
  make_input("in.pam", 6, 4, 4, 1);
  RunResult r = copy({"--input", "In=" + path("in.pam"), "--set", "invert=1", "--tile", "3", "--threads", "2", "--out",
                path("out.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  VzImage in, out;
  std::string err;
  ASSERT_TRUE(vz_read_image(path("in.pam"), &in, &err));
  ASSERT_TRUE(vz_read_image(path("out.pam"), &out, &err));
  ASSERT_EQ(out.samples.size(), in.samples.size());
  // The module inverts the colour as the engine holds it (multiplied by
  // alpha) and keeps the alpha; the file holds the colour divided by alpha,
  // which reads back as the inverted colour within the alpha.
  for (size_t i = 0; i < in.samples.size(); i++) {
    const unsigned char a = in.samples[i | 3];
    unsigned char want = i % 4 == 3 ? a : std::min<unsigned char>((unsigned char)(255 - in.samples[i]), a);
    ASSERT_EQ(out.samples[i], want) << "sample " << i;
  }
}

TEST_F(VzhostTest, RoiCropsWithRowsCountedFromTheBottom) {
  make_input("in.pam", 10, 8, 3, 1);
  RunResult r = copy({"--input", "In=" + path("in.pam"), "--roi", "2,1,7,5", "--tile", "2", "--out", path("crop.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  VzImage in, out;
  std::string err;
  ASSERT_TRUE(vz_read_image(path("in.pam"), &in, &err));
  ASSERT_TRUE(vz_read_image(path("crop.pam"), &out, &err));
  ASSERT_EQ(out.width, 5);
  ASSERT_EQ(out.height, 4);
  // Frame rows 1..4 are file rows 8-5 .. 8-2 (3 to 6), columns 2..6.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++)
      for (int c = 0; c < 3; c++)
        ASSERT_EQ(out.samples[((size_t)y * 5 + x) * 3 + c], in.samples[((size_t)(y + 3) * 10 + x + 2) * 3 + c]);
  // A region reaching beyond the image is background there.
  r = copy({"--input", "In=" + path("in.pam"), "--roi", "8,0,12,8", "--out", path("edge.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(vz_read_image(path("edge.pam"), &out, &err));
  EXPECT_EQ(out.samples[(size_t)(0 * 4 + 3) * 3], 0);
  EXPECT_EQ(out.samples[(size_t)(0 * 4 + 1) * 3], in.samples[(size_t)(0 * 10 + 9) * 3]);
}

TEST_F(VzhostTest, FramesAreWrittenByNumber) {
  std::string in = make_input("in.pgm", 3, 2, 1, 1);
  RunResult r = copy({"--input", "In=" + path("in.pgm"), "--frames", "9-11", "--out", path("f%03d.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *f : {"f009.pgm", "f010.pgm", "f011.pgm"}) EXPECT_EQ(read_file(path(f)), in) << f;
}

TEST_F(VzhostTest, OutputTypeFollowsTheName) {
  make_input("in.pam", 2, 2, 4, 2);
  RunResult r = copy({"--input", "In=" + path("in.pam"), "--out", path("out.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("out.ppm")).substr(0, 13), "P6\n2 2\n65535\n");
  r = copy({"--input", "In=" + path("in.pam"), "--out", path("out.pfm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("out.pfm")).substr(0, 12), "PF\n2 2\n-1.0\n");
}

// The samples of a TIFF file as libtiff's tiffinfo decodes them: the hex
// bytes it prints after each "Strip N:" line, in order.
std::string tiffinfo_samples(const std::string &file, int *status) {
  std::string text = program_output("tiffinfo -d '" + file + "' 2>&1", status);
  std::string bytes;
  bool inStrip = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Strip ", 0) == 0) {
      inStrip = true;
      continue;
    }
    if (!inStrip) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) bytes.push_back((char)std::stoi(w, nullptr, 16));
  }
  return bytes;
}

// TIFF through libtiff: every channel count of 8 and 16 bits and float comes
// back exactly, in either byte order; a file ImageMagick writes (16-bit,
// little-endian, LZW with a predictor, RGBA) reads exactly; vzhost's own
// 16-bit file reads back exactly in libtiff's tiffinfo and in ImageMagick;
// a damaged file is refused.
TEST_F(VzhostTest, TiffInAndOut) {
  for (int ch = 1; ch <= 4; ch++)
    for (int bytes : {1, 2, 4}) {
      const std::string what = std::to_string(ch) + " channel(s) of " + std::to_string(bytes) + " byte(s)";
      make_input("in.tif", 7, 5, ch, bytes);
      RunResult r = copy({"--input", "In=" + path("in.tif"), "--out", path("out.tif")});
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.out, "") << what;
      VzImage in, out;
      std::string err;
      ASSERT_TRUE(vz_read_tiff(path("in.tif"), &in, &err)) << err;
      ASSERT_TRUE(vz_read_tiff(path("out.tif"), &out, &err)) << err;
      EXPECT_EQ(std::tie(out.width, out.height, out.channels, out.bytes), std::tie(in.width, in.height, in.channels, in.bytes))
          << what;
      EXPECT_TRUE(out.samples == in.samples) << what;
      // The same samples in the other byte order, as libtiff's tiffcp writes.
      int status = 0;
      program_output("tiffcp -B '" + path("out.tif") + "' '" + path("big.tif") + "' 2>&1", &status);
      ASSERT_EQ(status, 0) << what;
      EXPECT_EQ(read_file(path("big.tif")).substr(0, 2), "MM");
      VzImage big;
      ASSERT_TRUE(vz_read_tiff(path("big.tif"), &big, &err)) << err;
      EXPECT_TRUE(big.samples == in.samples) << what;
    }

  // ImageMagick's 16-bit little-endian LZW RGBA file.
  make_input("in.pam", 9, 6, 4, 2);
  VzImage want, got;
  std::string err;
  ASSERT_TRUE(vz_read_image(path("in.pam"), &want, &err)) << err;
  int status = 0;
  program_output("/usr/bin/convert '" + path("in.pam") + "' -define tiff:endian=lsb -compress lzw '" +
                     path("im.tif") + "' 2>&1",
                 &status);
  ASSERT_EQ(status, 0);
  const std::string info = program_output("tiffinfo '" + path("im.tif") + "' 2>&1", &status);
  EXPECT_EQ(read_file(path("im.tif")).substr(0, 2), "II");
  EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
  RunResult r = copy({"--input", "In=" + path("im.tif"), "--out", path("fromim.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(vz_read_image(path("fromim.pam"), &got, &err)) << err;
  EXPECT_EQ(std::tie(got.width, got.height, got.channels, got.bytes), std::tie(want.width, want.height, want.channels, want.bytes));
  EXPECT_TRUE(got.samples == want.samples);

  // vzhost's 16-bit RGBA file, read by libtiff's tools and by ImageMagick.
  r = copy({"--input", "In=" + path("in.pam"), "--out", path("out16.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string decoded = tiffinfo_samples(path("out16.tif"), &status);
  EXPECT_EQ(status, 0);
  // The file holds straight colour, as in.pam does.
  VzImage straight = want;
  vz_unpremultiply_image(&straight);
  EXPECT_EQ(decoded.size(), straight.samples.size());
  EXPECT_TRUE(decoded == std::string(straight.samples.begin(), straight.samples.end()));
  program_output("/usr/bin/convert '" + path("out16.tif") + "' '" + path("back.pam") + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  VzImage back;
  ASSERT_TRUE(vz_read_image(path("back.pam"), &back, &err)) << err;
  EXPECT_EQ(std::tie(back.width, back.height, back.channels, back.bytes), std::tie(want.width, want.height, want.channels, want.bytes));
  EXPECT_TRUE(back.samples == want.samples);

  FILE *f = fopen(path("bad.tiff").c_str(), "wb");
  fwrite("II*\0\10\0\0\0", 1, 8, f);
  fclose(f);
  r = copy({"--input", "In=" + path("bad.tiff"), "--out", path("x.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bad.tiff: cannot read the TIFF file"), std::string::npos) << r.err;
}

TEST_F(VzhostTest, SizeSetsTheDefaultFrameOfAnUnconnectedInput) {
  RunResult r = copy({"--size", "12x5", "--out", path("empty.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  VzImage out;
  std::string err;
  ASSERT_TRUE(vz_read_image(path("empty.pam"), &out, &err));
  EXPECT_EQ(out.width, 12);
  EXPECT_EQ(out.height, 5);
  for (unsigned char s : out.samples) ASSERT_EQ(s, 0);
}

TEST_F(VzhostTest, ListAndDumpPlugs) {
  RunResult r = vzhost({"--plugin", VZCOPY_PATH, "--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Q_Copy: inputs In; effects Copy\nQ_Pick: inputs Source; effects Copy, Fill\n");
  r = copy({"--set", "invert=1", "--dump-plugs"}, {"DODADIVA_DOROD_ADO=/my/config"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("node Copy (Q_Copy)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  invert                       int     flags 0x1     = 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("= /my/config\n"), std::string::npos) << r.out;
}

TEST_F(VzhostTest, ConfigurationFolderDefaultsToTheShippedOne) {
  RunResult r = copy({"--dump-plugs"}, {"DODADIVA_DOROD_ADO"});  // not the fixture's
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("= ") + VZHOST_CONFIG_DIR + "\n"), std::string::npos) << r.out;
}

struct ErrorCase {
  std::vector<std::string> args;  // after --plugin and --node
  const char *message;            // the whole of standard error
  int status;
};

TEST_F(VzhostTest, UserErrorsAreReportedClearly) {
  make_input("in.pam", 4, 4, 3, 1);
  write_file(path("trunc.pam"), "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc");
  write_file(path("bad.pam"), "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 9\nMAXVAL 255\nENDHDR\n");
  write_file(path("huge.pfm"), "PF\n32767 32767\n-1.0\n");
  write_file(path("text.txt"), "hello");
  std::string in = "In=" + path("in.pam");
  std::string out = path("o.pam");
  const ErrorCase cases[] = {
      {{"--input", "In=" + path("nope.pam"), "--out", out},
       "vzhost: $/nope.pam: cannot open: No such file or directory\n", 1},
      {{"--input", "In=" + path("trunc.pam"), "--out", out},
       "vzhost: $/trunc.pam: the file is truncated: 48 bytes of pixels expected, 3 found\n", 1},
      {{"--input", "In=" + path("bad.pam"), "--out", out}, "vzhost: $/bad.pam: PAM depth 9 is not 1 to 4\n", 1},
      {{"--input", "In=" + path("huge.pfm"), "--out", out},
       "vzhost: $/huge.pfm: the file is truncated: 12884115468 bytes of pixels expected, 0 found\n", 1},
      {{"--input", "In=" + path("text.txt"), "--out", out},
       "vzhost: $/text.txt: not a PAM, PGM, PPM or PFM file; vzhost reads those, and TIFF files named .tif or "
       ".tiff\n",
       1},
      {{"--input", "Source=" + path("in.pam"), "--out", out}, "vzhost: Q_Copy has no input 'Source'; its inputs are In\n",
       1},
      {{"--input", in, "--input", in, "--out", out}, "vzhost: input In is given twice\n", 1},
      {{"--input", in, "--set", "gain=2", "--out", out},
       "vzhost: Q_Copy has no parameter 'gain'; its parameters are invert\n", 1},
      {{"--input", in, "--set", "invert=yes", "--out", out},
       "vzhost: bad value 'yes' for invert: unknown name 'yes' at offset 0 in \"yes\"\n", 1},
      {{"--input", in, "--set", "invert=1+", "--out", out},
       "vzhost: bad value '1+' for invert: unexpected end at offset 2 in \"1+\"\n", 1},
      {{"--input", in, "--set", "invert=1,0", "--out", out},
       "vzhost: parameter invert takes 1 value, not 2 ('1,0')\n", 1},
      {{"--input", in, "--set", "clipMode=1", "--out", out}, "vzhost: Q_Copy has no clipMode for its effect\n", 1},
      {{"--input", in, "--effect", "Blur", "--out", out}, "vzhost: Q_Copy has only the effect 'Copy'\n", 1},
      {{"--input", in, "--out", path("no/such/dir/o.pam")},
       "vzhost: --out $/no/such/dir/o.pam: cannot create files in $/no/such/dir: No such file or directory\n", 1},
      {{"--input", in, "--set", "invert=1/0", "--out", out},
       "vzhost: bad value '1/0' for invert: division by zero at offset 2 in \"1/0\"\n", 1},
      {{"--input", in, "--set", "invert=2/(width-width)", "--out", out},
       "vzhost: bad value '2/(width-width)' for invert: division by zero at offset 2 in \"2/(width-width)\"\n", 1},
      {{"--input", in, "--set", "invert=1e999", "--out", out}, "vzhost: bad value '1e999' for invert: not a finite number\n",
       1},
      {{"--input", in, "--roi", "-9,0,0,4", "--out", out},
       "vzhost: Q_Copy: --roi -9,0,0,4 lies wholly outside the 4 x 4 frame\n", 1},
      {{"--input", in, "--roi", "0,4,4,9", "--out", out},
       "vzhost: Q_Copy: --roi 0,4,4,9 lies wholly outside the 4 x 4 frame\n", 1},
  };
  for (const ErrorCase &c : cases) {
    RunResult r = copy(c.args);
    std::string want = c.message;
    for (size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, dir);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, c.status) << want;
  }
}

// Mistakes on the command line that would give a silently wrong result, and
// option values vzhost cannot take (an output name it writes no file for, a
// frame number in a form it does not write), are refused as usage errors:
// status 2, with the usage.
TEST_F(VzhostTest, ArgumentsThatCannotGoTogetherAreRefused) {
  make_input("in.pam", 4, 4, 3, 1);
  const struct {
    std::vector<std::string> args;
    const char *message;  // the first line of standard error
  } cases[] = {
      {{"--input", "In=" + path("in.pam"), "--size", "8x8", "--out", path("o.pam")},
       "vzhost: --size sets the frame of a render without input files; with --input the frame takes the size of the "
       "inputs (crop it with --roi)\n"},
      {{"--input", "In=" + path("in.pam"), "--frames", "1-3", "--out", path("o.pam")},
       "vzhost: --frames 1-3 writes one file a frame, but --out $/o.pam holds no frame number (put %d or %04d in "
       "it)\n"},
      // The output's and the inputs' names: what they must end in, and the
      // frame numbers they may hold.
      {{"--input", "In=" + path("in.pam"), "--out", path("o.bmp")},
       "vzhost: --out $/o.bmp: the name must end in .pam, .pgm, .ppm, .pfm, .tif or .tiff\n"},
      {{"--input", "In=" + path("in.pam"), "--out", dir},
       "vzhost: --out $: the name must end in .pam, .pgm, .ppm, .pfm, .tif or .tiff\n"},
      {{"--input", "In=" + path("in.pam"), "--out", path("o%s.pam")},
       "vzhost: --out $/o%s.pam: only %d or %0Nd (N from 1 to 9) may stand for the frame\n"},
      {{"--input", "In=" + path("in.pam"), "--out", path("o%5d.pam")},
       "vzhost: --out $/o%5d.pam: only %d or %0Nd (N from 1 to 9) may stand for the frame\n"},
      {{"--input", "In=" + path("in.pam"), "--frames", "1-2", "--out", path("o%d%d.pam")},
       "vzhost: --out $/o%d%d.pam: more than one frame number\n"},
      {{"--input", "In=" + path("in%5d.pam"), "--out", path("o.pam")},
       "vzhost: --input In $/in%5d.pam: only %d or %0Nd (N from 1 to 9) may stand for the frame\n"},
  };
  for (const auto &c : cases) {
    RunResult r = copy(c.args);
    std::string want = c.message;
    for (size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, dir);
    EXPECT_EQ(r.err.substr(0, want.size()), want);
    EXPECT_NE(r.err.find("usage: vzhost"), std::string::npos);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(access(path("o.pam").c_str(), F_OK), 0) << "nothing is written";
  }
}

// What a render needs is worked out before anything is allocated, and a
// render that needs more than there is, is refused: the frame's buffer, and
// an input file's image.
TEST_F(VzhostTest, RendersLargerThanTheMemoryAreRefusedBeforeAllocating) {
  make_input("big.pam", 700, 600, 4, 1);  // 1.6 MB
  make_input("wide.ppm", 1000, 1000, 3, 1);  // 3 MB
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char *message;
  } cases[] = {
      {{"--size", "1000x1000", "--out", path("o.pam")},
       {"VAZADARA_MAX_MEMORY_MB=3"},
       "vzhost: Q_Copy: not enough memory: frame 1 (1000 x 1000 pixels of 1 byte a channel) needs 4 MB, more than the 3 MB that "
       "VAZADARA_MAX_MEMORY_MB allows\n"},
      {{"--input", "In=" + path("big.pam"), "--out", path("o.pfm")},
       {"VAZADARA_MAX_MEMORY_MB=1"},
       "vzhost: $/big.pam: not enough memory: the image needs 2 MB, more than the 1 MB that VAZADARA_MAX_MEMORY_MB allows\n"},
      // What the render adds to the files it read: their copies in host
      // pixels, made one after another as each file is let go, then the
      // frame (3 MB of file, 4 + 4 of copy and frame: 5 MB at most at once).
      {{"--input", "In=" + path("wide.ppm"), "--out", path("o.ppm")},
       {"VAZADARA_MAX_MEMORY_MB=4"},
       "vzhost: Q_Copy: not enough memory: the render (its inputs in host pixels, 4 MB, and its frame, 4 MB, as the "
       "input files' 3 MB are let go) needs 5 MB, more than the 4 MB that VAZADARA_MAX_MEMORY_MB allows\n"},
      // A frame rendered as two fields keeps a copy of the first; a region
      // reaching beyond the frame renders its inside part on its own.
      {{"--size", "1000x1000", "--fields", "upper", "--out", path("o.pam")},
       {"VAZADARA_MAX_MEMORY_MB=5"},
       "vzhost: Q_Copy: not enough memory: frame 1 (1000 x 1000 pixels of 1 byte a channel, rendered as two fields) "
       "needs 8 MB, more than the 5 MB that VAZADARA_MAX_MEMORY_MB allows\n"},
      {{"--size", "1000x1000", "--roi", "-500,0,1000,1000", "--out", path("o.pam")},
       {"VAZADARA_MAX_MEMORY_MB=8"},
       "vzhost: Q_Copy: not enough memory: frame 1 (1500 x 1000 pixels of 1 byte a channel, its part inside the frame "
       "rendered on its own) needs 10 MB, more than the 8 MB that VAZADARA_MAX_MEMORY_MB allows\n"},
  };
  for (const auto &c : cases) {
    RunResult r = copy(c.args, c.env);
    std::string want = c.message;
    for (size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, dir);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, 1);
  }
  // The largest frame there is: 4 GB, more than the limit.
  RunResult r = copy({"--size", "32767x32767", "--out", path("huge.pam")}, {"VAZADARA_MAX_MEMORY_MB=4000"});
  EXPECT_EQ(r.err,
            "vzhost: Q_Copy: not enough memory: frame 1 (32767 x 32767 pixels of 1 byte a channel) needs 4096 MB, more than the 4000 MB "
            "that VAZADARA_MAX_MEMORY_MB allows\n");
  EXPECT_EQ(r.status, 1);
  // Within the limit the same renders go through.
  r = copy({"--size", "1000x1000", "--out", path("o.pam")}, {"VAZADARA_MAX_MEMORY_MB=5"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = copy({"--input", "In=" + path("wide.ppm"), "--out", path("o.ppm")}, {"VAZADARA_MAX_MEMORY_MB=5"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = copy({"--size", "1000x1000", "--fields", "upper", "--out", path("o.pam")}, {"VAZADARA_MAX_MEMORY_MB=8"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The names in a folder, sorted.
static std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails half way (the file-size limit, a full disk) leaves the
// file that was there as it was and no other file, and says why: for PNM and
// TIFF files and for the frames of a sequence.
TEST_F(VzhostTest, AFailedWriteKeepsTheFileThatWasThere) {
  make_input("in.ppm", 160, 120, 3, 1);  // 57.6 KB of pixels
  mkdir(path("out").c_str(), 0777);
  const std::string old = "P6\n1 1\n255\nabc";
  const struct {
    const char *name;
    std::vector<std::string> more;
    const char *file;  // the one the failure meets
    const char *why;   // the end of the message; null: the TIFF writer's own words
  } cases[] = {
      {"o.ppm", {}, "o.ppm", "cannot write: File too large\n"},
      {"o.tif", {}, "o.tif", "cannot write: File too large\n"},
      {"f%02d.pam", {"--frames", "3-4"}, "f03.pam",
       "cannot write: File too large; frame 3 was rendered but not written; frame 4 was not rendered\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = path("out/") + c.file;
    write_file(dest, old);
    std::vector<std::string> args{"-c", "ulimit -f 40; exec \"$0\" \"$@\"", VZHOST_PATH, "--plugin", VZCOPY_PATH,
                                  "--node", "Q_Copy", "--input", "In=" + path("in.ppm"), "--out",
                                  path("out/") + c.name};
    args.insert(args.end(), c.more.begin(), c.more.end());
    RunResult r = vztest::run_program("/bin/sh", args, {}, dir);
    EXPECT_EQ(r.status, 1);
    if (c.why)
      EXPECT_EQ(r.err, "vzhost: " + dest + ": " + c.why);
    else
      EXPECT_EQ(r.err.rfind("vzhost: " + dest + ": ", 0), 0u) << r.err;
    EXPECT_EQ(read_file(dest), old);
    EXPECT_EQ(names_in(path("out")), std::vector<std::string>{c.file});
    unlink(dest.c_str());
  }
  // A full disk: a small file system of its own, where the old file takes
  // a quarter of the room.
  vztest::SmallDisk disk(path("out"), "64k");
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  write_file(disk.path("o.ppm"), std::string(16000, '\0'));
  RunResult r = copy({"--input", "In=" + path("in.ppm"), "--out", disk.path("o.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: " + disk.path("o.ppm") + ": cannot write: No space left on device\n");
  EXPECT_EQ(read_file(disk.path("o.ppm")), std::string(16000, '\0'));
  EXPECT_EQ(names_in(disk.path("")), std::vector<std::string>{"o.ppm"});
}

// A frame of a sequence that fails stops the run, and the message says which
// frames were not rendered and which were written.
TEST_F(VzhostTest, AFailedFrameOfASequenceNamesTheFramesLeftUndone) {
  make_input("in.pgm", 3, 2, 1, 1);
  mkdir(path("o2.pgm").c_str(), 0777);  // the second frame's file cannot be written
  const struct {
    const char *frames, *message;
  } cases[] = {
      {"1-4", "vzhost: $/o2.pgm: is a folder; frame 2 was rendered but not written; frames 3 to 4 were not rendered "
              "(frame 1 written)\n"},
      {"0-3", "vzhost: $/o2.pgm: is a folder; frame 2 was rendered but not written; frame 3 was not rendered "
              "(frames 0 to 1 written)\n"},
      {"2-2", "vzhost: --out $/o2.pgm: is a folder\n"},  // checked before rendering
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frames);
    RunResult r = copy({"--input", "In=" + path("in.pgm"), "--frames", c.frames, "--out", path("o%d.pgm")});
    std::string want = c.message;
    for (size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, dir);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, 1);
  }
}

// The folder of every frame's file is checked before anything renders: a
// sequence whose second frame has no folder writes nothing.
TEST_F(VzhostTest, AMissingOutputFolderIsRefusedBeforeRendering) {
  make_input("in.pgm", 3, 2, 1, 1);
  mkdir(path("1").c_str(), 0777);
  RunResult r = copy({"--input", "In=" + path("in.pgm"), "--frames", "1-2", "--out", path("%d/f.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: --out " + path("2/f.pgm") + ": cannot create files in " + path("2") +
                       ": No such file or directory\n");
  EXPECT_TRUE(names_in(path("1")).empty());
}

// The memory check counts the address-space limit (ulimit -v): a frame that
// cannot fit is refused with a message, not ended by an abort. Not under
// AddressSanitizer, which reserves more address space than any limit.
TEST_F(VzhostTest, FramesBeyondTheAddressSpaceLimitAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit; the dev build runs this test";
#else
  RunResult r = vztest::run_program("/bin/sh",
                                    {"-c", "ulimit -v 300000; exec \"$0\" \"$@\"", VZHOST_PATH, "--plugin",
                                     VZCOPY_PATH, "--node", "Q_Copy", "--size", "12000x12000", "--out", path("o.pam")},
                                    {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vzhost: Q_Copy: not enough memory: frame 1 (12000 x 12000 pixels of 1 byte a channel) needs 550 "
                        "MB, more than the ", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(" MB that the address-space limit (ulimit -v) leaves\n"), std::string::npos) << r.err;
#endif
}

TEST_F(VzhostTest, ModuleAndNodeErrors) {
  RunResult r = vzhost({"--plugin", path("none.so"), "--node", "Q_Copy", "--out", path("o.pam")});
  EXPECT_EQ(r.err, "vzhost: cannot find the plug-in module '" + path("none.so") + "'\n");
  EXPECT_EQ(r.status, 1);
  write_file(path("fake.so"), "not a module");
  r = vzhost({"--plugin", path("fake.so"), "--node", "Q_Copy", "--out", path("o.pam")});
  EXPECT_EQ(r.err.rfind("vzhost: cannot load the plug-in module '" + path("fake.so") + "': ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
  r = vzhost({"--plugin", VZCOPY_PATH, "--node", "Glows", "--out", path("o.pam")});
  EXPECT_EQ(r.err, "vzhost: the plug-in has no node type 'Q_Glows' (vzhost --list shows them)\n");
  EXPECT_EQ(r.status, 1);
  r = vzhost({"--node", "Q_Copy"});
  EXPECT_EQ(r.err.rfind("vzhost: --out is missing\nusage: vzhost", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 2);
  // Without --plugin, the module beside vzhost, which this build may not have.
  std::string beside = std::string(VZHOST_PATH);
  beside = beside.substr(0, beside.find_last_of('/')) + "/VazadaraVEvez.so";
  if (access(beside.c_str(), F_OK) != 0) {
    r = vzhost({"--node", "Q_Glows", "--out", path("o.pam")});
    EXPECT_EQ(r.err, "vzhost: cannot find the plug-in module '" + beside + "'\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(VzhostTest, AnimatedParameterFollowsTheFrame) {
  std::string in = make_input("in.pam", 4, 3, 3, 1);
  RunResult r = copy({"--input", "In=" + path("in.pam"), "--set", "invert=Linear(0, 0@1, 1@2)", "--frames", "1-2",
                      "--out", path("f%d.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("f1.pam")), in);
  VzImage src, f2;
  std::string err;
  ASSERT_TRUE(vz_read_image(path("in.pam"), &src, &err));
  ASSERT_TRUE(vz_read_image(path("f2.pam"), &f2, &err));
  for (size_t i = 0; i < src.samples.size(); i++) ASSERT_EQ(f2.samples[i], 255 - src.samples[i]);
}

namespace {

// The first pixel's samples of an 8-bit RGBA file.
std::vector<int> first_pixel(const std::string &file) {
  VzImage img;
  std::string err;
  if (!vz_read_image(file, &img, &err)) return {};
  return std::vector<int>(img.samples.begin(), img.samples.begin() + img.channels);
}

// A wait that vzhost cannot end alone ends at one interrupt, with status
// 130 and a message: a named pipe as the output that no reader opens, and a
// long run of frames (whose check before the render once took minutes and
// let the first interrupt pass). Each run is under a hang guard of a minute
// (timeout passes the interrupt on; a run the guard kills gives 137).
TEST_F(VzhostTest, OneInterruptEndsEveryWait) {
  make_input("in.pam", 64, 48, 3, 1);
  ASSERT_EQ(mkfifo(path("fifo.ppm").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> said;  // one of these
  } cases[] = {
      {{"--out", path("fifo.ppm")},
       {"vzhost: interrupted while waiting for a reader of " + path("fifo.ppm") + "\n",
        "vzhost: interrupted before frame 1\n"}},
      {{"--frames", "1-16000000", "--out", path("o%d.ppm")},
       {"vzhost: interrupted after writing frame ", "vzhost: interrupted before frame ",
        "vzhost: Q_Copy: the render of frame "}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"-c", "timeout --foreground -s KILL 60 \"$@\" & p=$!; sleep 2; kill -INT $p; wait $p",
                                  "sh", VZHOST_PATH, "--plugin", VZCOPY_PATH, "--node", "Q_Copy", "--input",
                                  "In=" + path("in.pam")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    RunResult r = vztest::run_program("/bin/sh", args, {}, dir);
    EXPECT_EQ(r.status, 130) << r.err;
    bool said = false;
    for (const std::string &s : c.said) said = said || r.err.find(s) != std::string::npos;
    EXPECT_TRUE(said) << "err: " << r.err << "\nout: " << r.out;
  }
}

// A reader that quits early fails the run with a message and status 1,
// rather than ending vzhost by SIGPIPE without a word: a named pipe as the
// output whose reader takes 10 bytes of a larger picture, and standard
// output (--list) whose reader has gone before vzhost writes.
TEST_F(VzhostTest, AReaderThatQuitsFailsTheRunWithAMessage) {
  make_input("in.pam", 300, 300, 3, 1);
  ASSERT_EQ(mkfifo(path("fifo.ppm").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("list.fifo").c_str(), 0600), 0);
  RunResult r = vztest::run_program(
      "/bin/sh",
      {"-c", "head -c 10 \"$0\" >/dev/null & timeout -s KILL 60 \"$@\"", path("fifo.ppm"), VZHOST_PATH, "--plugin",
       VZCOPY_PATH, "--node", "Q_Copy", "--input", "In=" + path("in.pam"), "--out", path("fifo.ppm")},
      {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: " + path("fifo.ppm") + ": cannot write: Broken pipe\n");
  r = vztest::run_program("/bin/sh",
                          {"-c", "timeout -s KILL 60 \"$@\" >\"$0\" & p=$!; exec 4<\"$0\"; exec 4<&-; wait $p",
                           path("list.fifo"), VZHOST_PATH, "--plugin", VZCOPY_PATH, "--list"},
                          {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: cannot write to standard output: Broken pipe\n");
}

}  // namespace

TEST_F(VzhostTest, EffectsAndPopupsOfAMultiEffectNode) {
  std::string in = make_input("in.pam", 3, 2, 4, 1);
  auto pick = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", VZCOPY_PATH, "--node", "Q_Pick", "--input", "Source=" + path("in.pam"),
                               "--out", path("p.pam")});
    return vzhost(args);
  };
  std::vector<int> src = first_pixel(path("in.pam"));
  ASSERT_EQ(src.size(), 4u);
  // The first effect by default: a copy.
  RunResult r = pick({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("p.pam")), in);
  // Fill with its defaults: level .5 in every colour.
  r = pick({"--effect", "Fill"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_pixel(path("p.pam")), (std::vector<int>{128, 128, 128, src[3]}));
  // A popup by item name (underscores for blanks) or by index; any case of the effect name.
  for (const char *mode : {"Red_Only", "Red Only", "1"}) {
    r = pick({"--effect", "fill", "--set", std::string("mode=") + mode, "--set", "level=.25"});
    ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
    EXPECT_EQ(first_pixel(path("p.pam")), (std::vector<int>{64, src[1], src[2], src[3]})) << mode;
  }
  // An empty effect name names none: refused as an option (status 2, with
  // the usage), not taken as the first effect.
  const struct {
    std::vector<std::string> args;
    std::string message;
    int status;
  } errors[] = {
      {{"--effect", "Blur"},
       "vzhost: Q_Pick has no effect 'Blur'; its effects are Copy, Fill (or their numbers, 0 to 1)\n", 1},
      {{"--effect", ""},
       std::string("vzhost: --effect '' names no effect; the effects of Q_Pick are Copy, Fill (or their numbers, 0 "
                   "to 1)\n") +
           vz_usage(),
       2},
      {{"--effect="},
       std::string("vzhost: --effect '' names no effect; the effects of Q_Pick are Copy, Fill (or their numbers, 0 "
                   "to 1)\n") +
           vz_usage(),
       2},
      {{"--effect", "Fill", "--set", "mode=Purple"}, "vzhost: parameter mode takes one of All, Red Only, not 'Purple'\n",
       1},
      {{"--effect", "Fill", "--set", "mode=2"}, "vzhost: parameter mode takes one of All, Red Only, not '2'\n", 1},
      {{"--set", "level=1"}, "vzhost: Q_Pick has no parameter 'level'\n", 1},
  };
  for (const auto &e : errors) {
    std::filesystem::remove(path("p.pam"));
    r = pick(e.args);
    EXPECT_EQ(r.err, e.message);
    EXPECT_EQ(r.status, e.status);
    EXPECT_FALSE(std::filesystem::exists(path("p.pam"))) << "nothing is written";
  }
  r = vzhost({"--plugin", VZCOPY_PATH, "--list"});
  EXPECT_EQ(r.out, "Q_Copy: inputs In; effects Copy\nQ_Pick: inputs Source; effects Copy, Fill\n");
}

// Frames at the ends of what vzhost takes: a run ends at its last frame and
// writes the frames asked, no other; frames beyond those the host's time
// holds (2^24) are refused as an option (status 2) before anything is
// written, at either end. Each run is held to 60 s, so that a walk past the
// last frame fails rather than hangs.
TEST_F(VzhostTest, FrameRangesAtTheLimitEndAtTheirLastFrame) {
  const std::string first = make_input("in16777215.pgm", 3, 2, 1, 1);
  std::string last = first;
  last.back() = (char)(last.back() ^ 0x55);  // another picture of the same size
  write_file(path("in16777216.pgm"), last);
  const struct {
    std::vector<std::string> frames;
    int status;
    std::vector<std::string> written;
  } cases[] = {
      {{"--frame", "2147483647"}, 2, {}},
      {{"--frames", "2147483646-2147483647"}, 2, {}},
      {{"--frames", "-2147483647--2147483646"}, 2, {}},
      {{"--frame", "-2147483648"}, 2, {}},
      {{"--frames", "16777216-16777217"}, 2, {}},
      {{"--frame", "-16777217"}, 2, {}},
      {{"--frames", "16777215-16777216"}, 0, {"o16777215.pgm", "o16777216.pgm"}},
      {{"--frames", "-16777216--16777215"}, 0, {"o-16777215.pgm", "o-16777216.pgm"}},
      {{"--frame", "16777216"}, 0, {"o16777216.pgm"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frames[0] + " " + c.frames[1]);
    std::filesystem::remove_all(path("out"));
    std::filesystem::create_directory(path("out"));
    std::vector<std::string> args{"-c",          "exec timeout -s KILL 60 \"$@\"", "sh", VZHOST_PATH, "--plugin",
                                  VZCOPY_PATH,   "--node",  "Q_Copy", "--input",  "In=" + path("in16777215.pgm"),
                                  "--out",       path("out/o%d.pgm")};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    RunResult r = vztest::run_program("/bin/sh", args, {}, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("frames run from -16777216 to 16777216"), std::string::npos) << r.err;
    }
    std::vector<std::string> written;
    for (const auto &e : std::filesystem::directory_iterator(path("out"))) {
      written.push_back(e.path().filename().string());
      if (written.size() > 10) break;
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }
  // A sequence read at the limit: each frame's own file.
  RunResult r = copy({"--input", "In=" + path("in%d.pgm"), "--frames", "16777215-16777216", "--out", path("o%d.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("o16777215.pgm")), first);
  EXPECT_EQ(read_file(path("o16777216.pgm")), last);
  // What a run that stops there leaves undone.
  mkdir(path("stop16777215.pgm").c_str(), 0777);
  r = copy({"--input", "In=" + path("in16777215.pgm"), "--frames", "16777214-16777216", "--out", path("stop%d.pgm")});
  EXPECT_EQ(r.err, "vzhost: " + path("stop16777215.pgm") +
                       ": is a folder; frame 16777215 was rendered but not written; frame 16777216 was not rendered "
                       "(frame 16777214 written)\n");
  EXPECT_EQ(r.status, 1);
}

// A band of more rows than an int holds is the whole frame: the band count
// does not overflow, and the bytes are those of a render in one band.
TEST_F(VzhostTest, BandsOfAnyHeightAreTheWholeFrame) {
  const std::string in = make_input("in.ppm", 5, 7, 3, 1);
  for (const char *tile : {"7", "2147483647", "1e10"}) {
    SCOPED_TRACE(tile);
    RunResult r = copy({"--input", "In=" + path("in.ppm"), "--tile", tile, "--threads", "1", "--out", path("o.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("o.ppm")), in);
  }
}

// VAZADARA_MAX_MEMORY_MB, as vzhost reads it, takes a whole number of MB of
// at least 1, of any size (more than 64 bits of bytes: no limit below them);
// a setting it cannot use is refused before anything is read, as an option
// is (status 2). Empty is no setting.
TEST_F(VzhostTest, ASettingThatCannotBeUsedIsRefused) {
  const std::string in = make_input("in.pgm", 3, 2, 1, 1);
  const char *kMemory = "VAZADARA_MAX_MEMORY_MB", *kThreads = "VAZADARA_THREADS";
  const struct {
    const char *variable, *setting;
    bool taken;
  } cases[] = {
      {kMemory, "abc", false},   {kMemory, "-5", false},     {kMemory, "0", false},
      {kMemory, "0.5", false},   {kMemory, "1.5", false},    {kMemory, "0x10", false},
      {kMemory, " 5", false},    {kMemory, "5MB", false},    {kMemory, "1e999", false},
      {kMemory, "", true},       {kMemory, "1", true},       {kMemory, "2.0e0", true},
      {kMemory, "64", true},     {kMemory, "1e30", true},    {kMemory, "99999999999", true},
      {kMemory, "17592186044416", true},
      {kThreads, "abc", false},  {kThreads, "4x", false},    {kThreads, "1.5", false},
      {kThreads, "1e3", false},  {kThreads, " 4", false},    {kThreads, "-", false},
      {kThreads, "", true},      {kThreads, "1", true},      {kThreads, "+8", true},
      {kThreads, "0", true},     {kThreads, "-5", true},     {kThreads, "99999999999999999999", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "='" + c.setting + "'");
    unlink(path("o.pgm").c_str());
    RunResult r = copy({"--input", "In=" + path("in.pgm"), "--out", path("o.pgm")},
                       {std::string(c.variable) + "=" + c.setting});
    if (c.taken) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(path("o.pgm")), in);
      continue;
    }
    EXPECT_EQ(r.status, 2);
    const std::string takes = c.variable == kMemory ? " takes a whole number of MB of at least 1, not '"
                                                    : " takes a whole number of threads (1 to 32), not '";
    EXPECT_EQ(r.err, "vzhost: " + std::string(c.variable) + takes + c.setting + "'\n");
    EXPECT_NE(access(path("o.pgm").c_str(), F_OK), 0) << "nothing is written";
  }
}
