// Identities of the plug-in's simplest effects, rendered through vzhost and
// the module on the shipped photographs (samples/): settings under which an
// effect must hand back one of its inputs, or their plain sum, unchanged to
// the byte. The photographs exercise every sample value and real image
// content; two-input effects get two crops of one size, written by the test.
//
// What each identity rests on:
// - Hue_Sat_Bright at its defaults turns the hue by 0, scales the saturation
//   and the lights by 1 and offsets the darks by 0.
// - Normal with an opaque matte composites the whole foreground over the
//   background; with no coverage (a zero matte without premultiplied
//   compositing, or a foreground opacity of 0) nothing of the foreground
//   shows.
// - Add sums the inputs' samples; the host's 8-bit output saturates at 255.
// - Dissolve_Static picks From where its static noise (kept within
//   .001 .. .999) lies above the mix, so a mix of 0 keeps From and 100 takes To.
// - Wipe_Line at 0 has not begun and at 100 is over; its border is 0 wide.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "module/tests/module_testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostRun = vztest::RunResult;
using vztest::read_file;

// An 8-bit image of 1 (grey) or 3 (RGB) channels, top row first.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> samples;
  unsigned char at(int x, int y, int c) const { return samples[((size_t)y * width + x) * channels + c]; }
};

// Reads a binary PGM (P5) or PPM (P6) with a maxval of 255; header comments
// are skipped. An image with no samples when the file is not one.
Image read_pnm(const std::string &path) {
  Image img;
  std::string data = read_file(path);
  size_t p = 0;
  auto next_token = [&]() {
    for (;;) {
      while (p < data.size() && isspace((unsigned char)data[p])) p++;
      if (p < data.size() && data[p] == '#') {
        while (p < data.size() && data[p] != '\n') p++;
        continue;
      }
      break;
    }
    size_t start = p;
    while (p < data.size() && !isspace((unsigned char)data[p])) p++;
    return data.substr(start, p - start);
  };
  std::string magic = next_token();
  if (magic != "P5" && magic != "P6") return img;
  int w = atoi(next_token().c_str()), h = atoi(next_token().c_str());
  int maxval = atoi(next_token().c_str());
  if (w <= 0 || h <= 0 || maxval != 255 || p >= data.size()) return img;
  p++;  // the one blank after maxval
  int channels = magic == "P6" ? 3 : 1;
  size_t n = (size_t)w * h * channels;
  if (data.size() - p < n) return img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.samples.assign(data.begin() + (long)p, data.begin() + (long)(p + n));
  return img;
}

void write_pnm(const std::string &path, const Image &img) {
  std::string header = std::string(img.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(img.width) + " " +
                       std::to_string(img.height) + "\n255\n";
  std::ofstream f(path, std::ios::binary);
  f << header;
  f.write(reinterpret_cast<const char *>(img.samples.data()), (std::streamsize)img.samples.size());
}

Image crop(const Image &src, int x0, int y0, int w, int h) {
  Image out;
  out.width = w;
  out.height = h;
  out.channels = src.channels;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++)
      for (int c = 0; c < src.channels; c++) out.samples.push_back(src.at(x, y, c));
  return out;
}

Image constant_grey(int w, int h, unsigned char v) {
  Image out;
  out.width = w;
  out.height = h;
  out.channels = 1;
  out.samples.assign((size_t)w * h, v);
  return out;
}

// The first sample where two images differ, as text; empty when they agree.
std::string first_difference(const Image &got, const Image &want) {
  if (got.width != want.width || got.height != want.height || got.channels != want.channels)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + "x" +
           std::to_string(got.channels) + ", want " + std::to_string(want.width) + "x" +
           std::to_string(want.height) + "x" + std::to_string(want.channels);
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < got.samples.size(); i++)
    if (got.samples[i] != want.samples[i] && differing++ == 0) first = i;
  if (differing == 0) return "";
  size_t pixel = first / (size_t)got.channels;
  return std::to_string(differing) + " samples differ; first at x " + std::to_string(pixel % (size_t)got.width) +
         " y " + std::to_string(pixel / (size_t)got.width) + " channel " +
         std::to_string(first % (size_t)got.channels) + ": " + std::to_string(got.samples[first]) + ", want " +
         std::to_string(want.samples[first]);
}

class IdentityTest : public vztest::ModuleHostTest {
 protected:
  static std::string sample(const std::string &name) { return vztest::source_path("samples") + "/" + name; }

  // Runs vzhost on the module; the output image, or an empty one after a
  // failure that the test records.
  Image render(const std::vector<std::string> &args) {
    std::string out = path("out.ppm");
    unlink(out.c_str());
    std::vector<std::string> all = args;
    all.push_back("--out");
    all.push_back(out);
    HostRun r = vzhost(all);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
    return read_pnm(out);
  }

  // Two crops of one size from two photographs, written as from.ppm and
  // to.ppm.
  void write_pair() {
    Image coffee = read_pnm(sample("coffee.ppm"));
    Image astronaut = read_pnm(sample("astronaut.ppm"));
    ASSERT_EQ(coffee.width, 600);
    ASSERT_EQ(astronaut.width, 512);
    from = crop(coffee, 100, 60, kW, kH);
    to = crop(astronaut, 90, 40, kW, kH);
    write_pnm(path("from.ppm"), from);
    write_pnm(path("to.ppm"), to);
  }

  static constexpr int kW = 300, kH = 220;
  Image from, to;
};

TEST_F(IdentityTest, SamplesReadAsTheirListedSizes) {
  struct Case {
    const char *file;
    int width, height;
  };
  for (const Case &c : {Case{"astronaut.ppm", 512, 512}, Case{"coffee.ppm", 600, 400}, Case{"rocket.ppm", 640, 427}}) {
    Image img = read_pnm(sample(c.file));
    EXPECT_EQ(img.width, c.width) << c.file;
    EXPECT_EQ(img.height, c.height) << c.file;
    EXPECT_EQ(img.channels, 3) << c.file;
  }
}

TEST_F(IdentityTest, HueSatBrightAtItsDefaultsReturnsThePhotograph) {
  for (const char *file : {"coffee.ppm", "rocket.ppm"}) {
    SCOPED_TRACE(file);
    Image in = read_pnm(sample(file));
    ASSERT_GT(in.width, 0);
    Image out = render({"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input", "Source=" + sample(file)});
    EXPECT_EQ(first_difference(out, in), "");
  }
}

TEST_F(IdentityTest, NormalWithAnOpaqueMatteGivesTheForeground) {
  write_pair();
  write_pnm(path("opaque.pgm"), constant_grey(kW, kH, 255));
  Image out = render({"--node", "Q_Layer", "--effect", "Normal", "--input", "Foreground=" + path("from.ppm"),
                      "--input", "Background=" + path("to.ppm"), "--input", "Matte=" + path("opaque.pgm")});
  EXPECT_EQ(first_difference(out, from), "");
}

TEST_F(IdentityTest, NormalWithoutCoverageGivesTheBackground) {
  write_pair();
  write_pnm(path("zero.pgm"), constant_grey(kW, kH, 0));
  const std::vector<std::string> inputs = {"--node", "Q_Layer", "--effect", "Normal",
                                           "--input", "Foreground=" + path("from.ppm"),
                                           "--input", "Background=" + path("to.ppm")};
  // A zero matte, the foreground taken as it is (not premultiplied).
  std::vector<std::string> args = inputs;
  for (const char *a : {"--input", "", "--set", "comp_premult=0"}) args.push_back(a);
  args[args.size() - 3] = "Matte=" + path("zero.pgm");
  Image out = render(args);
  EXPECT_EQ(first_difference(out, to), "") << "zero matte";
  // No opacity, with and without the matte, premultiplied as by default.
  args = inputs;
  for (const char *a : {"--input", "", "--set", "fg_opacity=0"}) args.push_back(a);
  args[args.size() - 3] = "Matte=" + path("zero.pgm");
  out = render(args);
  EXPECT_EQ(first_difference(out, to), "") << "opacity 0 with the matte";
  args = inputs;
  args.push_back("--set");
  args.push_back("fg_opacity=0");
  out = render(args);
  EXPECT_EQ(first_difference(out, to), "") << "opacity 0 without a matte";
}

TEST_F(IdentityTest, AddGivesTheSaturatedSum) {
  write_pair();
  Image out = render({"--node", "Q_MathOps", "--effect", "Add", "--input", "SourceA=" + path("from.ppm"), "--input",
                      "SourceB=" + path("to.ppm")});
  Image sum = from;
  int saturated = 0;
  for (size_t i = 0; i < sum.samples.size(); i++) {
    int s = from.samples[i] + to.samples[i];
    if (s > 255) saturated++;
    sum.samples[i] = (unsigned char)std::min(s, 255);
  }
  EXPECT_GT(saturated, 1000) << "the crops should reach the ceiling somewhere";
  EXPECT_EQ(first_difference(out, sum), "");
}

TEST_F(IdentityTest, TransitionsAtTheirEndsGiveFromAndTo) {
  write_pair();
  struct Case {
    const char *node, *effect, *mix;
    bool want_to;
  };
  const Case cases[] = {
      {"Q_DissolveStatic", "Dissolve_Static", "0", false},
      {"Q_DissolveStatic", "Dissolve_Static", "100", true},
      {"Q_WipeLine", "Wipe_Line", "0", false},
      {"Q_WipeLine", "Wipe_Line", "100", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.node) + " at " + c.mix);
    Image out = render({"--node", c.node, "--effect", c.effect, "--input", "From=" + path("from.ppm"), "--input",
                        "To=" + path("to.ppm"), "--set", std::string("mix_percent=") + c.mix});
    EXPECT_EQ(first_difference(out, c.want_to ? to : from), "");
  }
}

}  // namespace
