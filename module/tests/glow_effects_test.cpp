// The glow, glint, edge-detect and emboss effects rendered through vzhost
// and the module on crops of the shipped photographs: every effect at its
// defaults gives the same bytes in one band on one thread as in bands of 7
// rows on 4 threads and of 64 rows on 8 threads; a glow never darkens the
// source at scale_source 1; a glint of one white dot on black streaks only
// in the directions whose rays are on.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

using vztest::read_file;

// An 8-bit binary PPM (P6) with maxval 255, top row first.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> samples;  // r, g, b per pixel
};

Image read_ppm(const std::string &path) {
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

void write_crop(const std::string &from, const std::string &to, int x0, int y0, int w, int h) {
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

const effect_case kCases[] = {
    {"Q_Glows", "Glow", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow", {"Source=a", "Background=b"}, {"light_background=1"}},
    {"Q_Glows", "Glow", {"Source=a", "Mask=b"}, {}},
    {"Q_Glows", "Glow", {"Source=a"}, {"threshold=.5", "subpixel=1"}},
    {"Q_Glint", "Glint", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glint", "Glint", {"Source=a", "Background=b"}, {}},
    {"Q_Glint", "Glint", {"Source=a", "Mask=b"}, {}},
    {"Q_Glint", "Glint", {"Source=a"}, {"threshold=.4"}},
    {"Q_Glint", "Glint_Rainbow", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glint", "Glint_Rainbow", {"Source=a"}, {"threshold=.4"}},
    {"Q_EdgeDetect", "Edge_Detect", {"Source=a"}, {}},
    {"Q_EdgeDetect", "Edge_Detect", {"Source=a"}, {"edge_smooth=3", "subpixel_smooth=1"}},
    {"Q_EdgeDetect", "Edge_Detect_Chroma", {"Source=a"}, {}},
    {"Q_EdgeDetect", "Edge_Detect_Mono", {"Source=a"}, {}},
    {"Q_EdgeDetect", "Edges_In_Direction", {"Source=a"}, {"bidirectional=1"}},
    {"Q_EdgeDetect", "Edge_Colorize", {"Source=a"}, {}},
    {"Q_EdgeDetect", "Edge_Detect_Double", {"Source=a"}, {}},
    {"Q_Emboss", "Emboss", {"Source=a", "Bumps=b", "Mask=b"}, {}},
    {"Q_Emboss", "Emboss", {"Source=a", "Bumps=b"}, {}},
    {"Q_Emboss", "Emboss_Shiny", {"Source=a", "Bumps=b", "Mask=b"}, {}},
    {"Q_Emboss", "Emboss_Shiny", {"Source=a", "Bumps=a"}, {}},
};

class GlowEffectsTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = VZ_SAMPLES_DIR;
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 150, 60, 160, 120);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 200, 100, 160, 120);
  }

  // Renders and returns the output file's bytes (empty after a failure,
  // which the test records).
  std::string render(const effect_case &c, const std::vector<std::string> &extra) {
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
    const std::string out = path("out.ppm");
    unlink(out.c_str());
    args.push_back("--out");
    args.push_back(out);
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    return r.status == 0 ? read_file(out) : std::string();
  }
};

TEST_F(GlowEffectsTest, SameBytesInAnyBandsOnAnyThreads) {
  for (const effect_case &c : kCases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.effect + " with " + std::to_string(c.inputs.size()) +
                 " inputs");
    const std::string one = render(c, {"--threads", "1"});
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
    EXPECT_TRUE(render(c, {"--tile", "64", "--threads", "8"}) == one) << "bands of 64 rows, 8 threads";
  }
}

TEST_F(GlowEffectsTest, GlowNeverDarkensTheSource) {
  for (const char *threshold : {"threshold=0", "threshold=.6"}) {
    const effect_case c = {"Q_Glows", "Glow", {"Source=a"}, {threshold}};
    render(c, {});
    const Image out = read_ppm(path("out.ppm"));
    const Image in = read_ppm(path("a.ppm"));
    ASSERT_EQ(out.samples.size(), in.samples.size());
    size_t brighter = 0;
    for (size_t i = 0; i < in.samples.size(); i++) {
      ASSERT_GE(out.samples[i], in.samples[i]) << i << " " << threshold;
      brighter += out.samples[i] > in.samples[i];
    }
    EXPECT_GT(brighter, in.samples.size() / 10) << threshold;
  }
}

TEST_F(GlowEffectsTest, GlintOfADotStreaksInTheDirectionsAsked) {
  const int w = 61, h = 61, cx = 30, cy = 30;
  {
    std::ofstream f(path("d.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 3; ch++) f.put(x == cx && y == cy ? static_cast<char>(255) : 0);
  }
  struct ray_case {
    std::vector<std::string> sets;
    bool x, y, d1, d2;  // rays expected: along rows, columns, "\" and "/"
  };
  const ray_case rays[] = {
      {{"brightness_y=0", "brightness_diag1=0", "brightness_diag2=0"}, true, false, false, false},
      {{"brightness_x=0", "brightness_diag1=0", "brightness_diag2=0"}, false, true, false, false},
      {{"brightness_x=0", "brightness_y=0"}, false, false, true, true},
      {{"size_x=0", "size_y=0"}, false, false, true, true},
      {{}, true, true, true, true},
  };
  for (const ray_case &r : rays) {
    effect_case c = {"Q_Glint", "Glint", {"Source=d"}, r.sets};
    c.sets.push_back("threshold=.5");
    c.sets.push_back("threshold_blur=0");
    render(c, {});
    const Image out = read_ppm(path("out.ppm"));
    ASSERT_EQ(out.width, w);
    auto lit = [&](int x, int y) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 3;
      return out.samples[i] + out.samples[i + 1] + out.samples[i + 2] > 0;
    };
    // Six pixels out along each ray, both ways; and nothing off the rays.
    const int k = 6;
    EXPECT_EQ(lit(cx + k, cy) && lit(cx - k, cy), r.x);
    EXPECT_EQ(lit(cx, cy + k) && lit(cx, cy - k), r.y);
    EXPECT_EQ(lit(cx + k, cy + k) && lit(cx - k, cy - k), r.d1);
    EXPECT_EQ(lit(cx + k, cy - k) && lit(cx - k, cy + k), r.d2);
    EXPECT_FALSE(lit(cx + k, cy + 3));
    EXPECT_FALSE(lit(cx + 3, cy - k));
  }
}

}  // namespace
