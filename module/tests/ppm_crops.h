// Crops of the sample photographs for the effect render tests: an 8-bit
// binary PPM (P6) read into memory, a crop of one written as a PPM, and a
// fixture that renders one effect case on the crops a.ppm and b.ppm.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace vztest {

// An 8-bit binary PPM (P6) with maxval 255, top row first.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> samples;  // r, g, b per pixel
};

inline Image read_ppm(const std::string &path) {
  Image img;
  const std::string data = read_file(path);
  size_t p = 0;
  auto token = [&]() {
    for (;;) {
      while (p < data.size() && isspace(static_cast<unsigned char>(data[p]))) p++;
      if (p < data.size() && data[p] == '#') {
        while (p < data.size() && data[p] != '\n') p++;
        continue;
      }
      break;
    }
    const size_t s = p;
    while (p < data.size() && !isspace(static_cast<unsigned char>(data[p]))) p++;
    return data.substr(s, p - s);
  };
  if (token() != "P6") return img;
  const int w = atoi(token().c_str()), h = atoi(token().c_str());
  if (atoi(token().c_str()) != 255 || w <= 0 || h <= 0) return img;
  p++;
  const size_t n = static_cast<size_t>(w) * h * 3;
  if (data.size() < p + n) return img;
  img.width = w;
  img.height = h;
  img.samples.assign(data.begin() + static_cast<long>(p), data.begin() + static_cast<long>(p + n));
  return img;
}

inline void write_crop(const std::string &from, const std::string &to, int x0, int y0, int w, int h) {
  const Image src = read_ppm(from);
  ASSERT_GE(src.width, x0 + w) << from;
  std::ofstream f(to, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  for (int y = y0; y < y0 + h; y++)
    f.write(reinterpret_cast<const char *>(&src.samples[(static_cast<size_t>(y) * src.width + x0) * 3]),
            static_cast<std::streamsize>(w) * 3);
}

struct effect_case {
  const char *node, *effect;
  std::vector<std::string> inputs;  // NAME=a, NAME=b: the two crops
  std::vector<std::string> sets;
};

class EffectCaseTest : public ModuleHostTest {
 protected:
  // The usual pair of crops: a.ppm from the astronaut and b.ppm from the
  // coffee cup, 128 x 96 each.
  void write_sample_crops() {
    const std::string samples = vztest::source_path("samples");
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 128, 96);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 128, 96);
  }

  // Renders and returns the output file's bytes (empty after a failure,
  // which the test records).
  std::string render(const effect_case &c, const std::vector<std::string> &extra) {
    const std::vector<std::string> frames = render_frames(c, extra, 1);
    return frames.empty() ? std::string() : frames[0];
  }

  // Renders the frames 0 to count - 1 (with count 1, the one frame vzhost
  // renders by default) in one run of vzhost and returns each output file's
  // bytes in frame order (none after a failure, which the test records).
  std::vector<std::string> render_frames(const effect_case &c, const std::vector<std::string> &extra, int count) {
    std::vector<std::string> args = {"--node", c.node, "--effect", c.effect};
    for (const std::string &in : c.inputs) {
      args.push_back("--input");
      args.push_back(in.substr(0, in.size() - 1) + path(in.substr(in.size() - 1) + ".ppm"));
    }
    for (const std::string &s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> outs;
    if (count == 1) {
      outs.push_back(path("out.ppm"));
    } else {
      args.push_back("--frames");
      args.push_back("0-" + std::to_string(count - 1));
      for (int k = 0; k < count; k++) outs.push_back(path("out" + std::to_string(k) + ".ppm"));
    }
    for (const std::string &out : outs) unlink(out.c_str());
    args.push_back("--out");
    args.push_back(count == 1 ? outs[0] : path("out%d.ppm"));
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    std::vector<std::string> frames;
    if (r.status == 0)
      for (const std::string &out : outs) frames.push_back(read_file(out));
    return frames;
  }
};

}  // namespace vztest
