// Time effects through vzhost and the plug-in module: numbered input
// sequences, flicker removal holding the level of a flickering sequence,
// trails and feedback over a moving sequence that vzhost makes itself, and
// the grain, pattern, feedback and flicker effects rendering the same to the
// byte in one band on one worker and in bands of 7 rows on 4 workers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

using vztest::read_file;

constexpr int W = 48, H = 40;

// An 8-bit colour image, top row first.
struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // w * h * 3
  double at(int x, int y, int c) const { return px[((size_t)y * w + x) * 3 + c] / 255.0; }
};

bool parse_ppm(const std::string &data, Rgb *img) {
  size_t at = 0;
  auto word = [&]() {
    while (at < data.size() && isspace((unsigned char)data[at])) at++;
    size_t b = at;
    while (at < data.size() && !isspace((unsigned char)data[at])) at++;
    return data.substr(b, at - b);
  };
  if (word() != "P6") return false;
  img->w = std::stoi(word());
  img->h = std::stoi(word());
  if (word() != "255") return false;
  at++;
  if (data.size() - at != (size_t)img->w * img->h * 3) return false;
  img->px.assign(data.begin() + (long)at, data.end());
  return true;
}

class TimeEffectsTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    write_ppm("src.ppm", [](int x, int y, int c) { return (x * 5 + y * 3 + c * 60) % 256; });
    write_ppm("lens.ppm", [](int x, int y, int) { return ((x / 6 + y / 5) & 1) ? 200 : 40; });
    write_ppm("white.ppm", [](int, int, int) { return 255; });
    write_ppm("black.ppm", [](int, int, int) { return 0; });
    std::string m = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) m.push_back((char)(x < W / 2 ? 255 : 0));
    std::ofstream(path("matte.pgm"), std::ios::binary) << m;
  }
  template <typename F>
  void write_ppm(const std::string &name, F value) {
    std::string data = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int c = 0; c < 3; c++) data.push_back(static_cast<char>(value(x, y, c)));
    std::ofstream(path(name), std::ios::binary) << data;
  }
  // A grey PFM of W x H holding v inside [W/8, 7W/8) x [H/8, 7H/8) and 0.9
  // around it.
  void write_pfm(const std::string &name, float v) {
    std::string data = "PF\n" + std::to_string(W) + " " + std::to_string(H) + "\n-1.0\n";
    for (int y = 0; y < H; y++)  // bottom row first
      for (int x = 0; x < W; x++) {
        const bool inside = x >= W / 8 && x < 7 * W / 8 && y >= H / 8 && y < 7 * H / 8;
        const float f = inside ? v : 0.9f;
        for (int c = 0; c < 3; c++) data.append(reinterpret_cast<const char *>(&f), 4);
      }
    std::ofstream(path(name), std::ios::binary) << data;
  }
  // The floats of a colour PFM of W x H, bottom row first.
  std::vector<float> read_pfm(const std::string &name) {
    const std::string d = read_file(path(name));
    const std::string head = "PF\n" + std::to_string(W) + " " + std::to_string(H) + "\n-1.0\n";
    std::vector<float> v((size_t)W * H * 3);
    EXPECT_EQ(d.substr(0, head.size()), head);
    if (d.size() != head.size() + v.size() * 4) {
      ADD_FAILURE() << name << " has " << d.size() << " bytes";
      return {};
    }
    memcpy(v.data(), d.data() + head.size(), v.size() * 4);
    return v;
  }
  // vzhost with its arguments; a failure is recorded.
  bool run(std::vector<std::string> args) {
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    return r.status == 0;
  }
  std::string frame_file(const std::string &pattern, int f) {
    char name[256];
    snprintf(name, sizeof name, pattern.c_str(), f);
    return path(name);
  }
};

TEST_F(TimeEffectsTest, InputSequenceReadsTheFileOfEachFrame) {
  // Frames 1 to 3: the same picture brighter each frame.
  for (int f = 1; f <= 3; f++)
    write_ppm("in" + std::string(4 - 1, '0') + std::to_string(f) + ".ppm",
              [f](int x, int y, int c) { return (x * 3 + y * 2 + c * 20) % 128 + f * 40; });
  ASSERT_TRUE(run({"--node", "Q_ColorOps", "--effect", "Invert", "--input", "Source=" + path("in%04d.ppm"),
                   "--frames", "1-3", "--out", path("seq%04d.ppm")}));
  for (int f = 1; f <= 3; f++) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(run({"--node", "Q_ColorOps", "--effect", "Invert", "--input",
                     "Source=" + frame_file("in%04d.ppm", f), "--frame", std::to_string(f), "--out",
                     path("one.ppm")}));
    EXPECT_TRUE(read_file(frame_file("seq%04d.ppm", f)) == read_file(path("one.ppm")));
  }
  EXPECT_FALSE(read_file(frame_file("seq%04d.ppm", 1)) == read_file(frame_file("seq%04d.ppm", 2)));

  // A frame without its file is refused before anything renders.
  vztest::RunResult r = vzhost({"--node", "Q_ColorOps", "--effect", "Invert", "--input",
                                "Source=" + path("in%04d.ppm"), "--frames", "2-4", "--out", path("x%04d.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--input Source: frame 4 has no file " + path("in0004.ppm")), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(frame_file("x%04d.ppm", 2)).empty()) << "frame 2 must not be written";
  // A bad frame pattern names the input.
  r = vzhost({"--node", "Q_ColorOps", "--effect", "Invert", "--input", "Source=" + path("in%4x.ppm"), "--out",
              path("x.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--input Source"), std::string::npos) << r.err;
}

// The mean level inside Flicker_Remove's rectangle is hold_level within one
// fixed-point step on every frame of a sequence whose brightness flickers.
TEST_F(TimeEffectsTest, FlickerRemoveHoldsTheLevelWithinOneStep) {
  const float levels[] = {0.3f, 0.55f, 0.42f, 0.7f, 0.35f};
  for (int f = 1; f <= 5; f++) write_pfm("fl" + std::string(3, '0') + std::to_string(f) + ".pfm", levels[f - 1]);
  for (const char *hold : {"0.5", "0.8"}) {
    SCOPED_TRACE(hold);
    ASSERT_TRUE(run({"--node", "Q_FlickerRemove", "--input", "Source=" + path("fl%04d.pfm"), "--set",
                     std::string("hold_level=") + hold, "--frames", "1-5", "--out", path("held%04d.pfm")}));
    for (int f = 1; f <= 5; f++) {
      std::vector<float> v = read_pfm("held000" + std::to_string(f) + ".pfm");
      ASSERT_FALSE(v.empty());
      double sum = 0;
      int n = 0;
      for (int y = H / 5; y < 4 * H / 5; y++)
        for (int x = W / 5; x < 4 * W / 5; x++, n++) sum += v[((size_t)y * W + x) * 3 + 1];
      EXPECT_NEAR(sum / n, atof(hold), 1.0 / 4096 + 1e-6) << "frame " << f;
    }
  }
}

// Flicker_Remove_Color holds each channel's mean inside the rectangle at
// its own level of hold_color.
TEST_F(TimeEffectsTest, FlickerRemoveColorHoldsEachChannelWithinOneStep) {
  const float levels[] = {0.3f, 0.55f, 0.42f};
  for (int f = 1; f <= 3; f++) write_pfm("fc" + std::string(3, '0') + std::to_string(f) + ".pfm", levels[f - 1]);
  const double hold[3] = {0.375, 0.625, 0.75};  // exact in fixed point
  ASSERT_TRUE(run({"--node", "Q_FlickerRemove", "--effect", "Flicker_Remove_Color", "--input",
                   "Source=" + path("fc%04d.pfm"), "--set", "hold_color=0.375,0.625,0.75", "--frames", "1-3", "--out",
                   path("heldc%04d.pfm")}));
  for (int f = 1; f <= 3; f++) {
    std::vector<float> v = read_pfm("heldc000" + std::to_string(f) + ".pfm");
    ASSERT_FALSE(v.empty());
    for (int c = 0; c < 3; c++) {
      double sum = 0;
      int n = 0;
      for (int y = H / 5; y < 4 * H / 5; y++)
        for (int x = W / 5; x < 4 * W / 5; x++, n++) sum += v[((size_t)y * W + x) * 3 + c];
      EXPECT_NEAR(sum / n, hold[c], 1.0 / 4096 + 1e-6) << "frame " << f << " channel " << c;
    }
  }
}

// Trails over a line wipe from white to black made by vzhost: every output
// pixel follows out = (0.8 prev + new) / 2 from black, so pixels the wipe has
// just covered still show the white of earlier frames.
TEST_F(TimeEffectsTest, TrailsFollowTheirRecurrenceOverAMovingSequence) {
  ASSERT_TRUE(run({"--node", "Q_WipeLine", "--input", "From=" + path("white.ppm"), "--input",
                   "To=" + path("black.ppm"), "--set", "mix_percent=time*15", "--frames", "1-6", "--out",
                   path("wipe%04d.ppm")}));
  ASSERT_TRUE(run({"--node", "Q_Feedback", "--effect", "Trails", "--input", "Source=" + path("wipe%04d.ppm"),
                   "--frames", "1-6", "--out", path("trail%04d.ppm")}));
  std::vector<double> prev((size_t)W * H * 3, 0.0);
  int trail_pixels = 0;
  for (int f = 1; f <= 6; f++) {
    Rgb in, out;
    ASSERT_TRUE(parse_ppm(read_file(frame_file("wipe%04d.ppm", f)), &in));
    ASSERT_TRUE(parse_ppm(read_file(frame_file("trail%04d.ppm", f)), &out));
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int c = 0; c < 3; c++) {
          double &p = prev[((size_t)y * W + x) * 3 + c];
          p = (0.8 * p + in.at(x, y, c)) / 2;
          ASSERT_NEAR(out.at(x, y, c), p, 2.5 / 255) << "frame " << f << " at " << x << "," << y;
          if (c == 0 && in.at(x, y, c) == 0 && out.at(x, y, c) > 0.2) trail_pixels++;
        }
  }
  EXPECT_GT(trail_pixels, W);  // the trails are visible

  // Feedback moves its trails: they differ from the unmoved ones.
  ASSERT_TRUE(run({"--node", "Q_Feedback", "--effect", "Feedback", "--input", "Source=" + path("wipe%04d.ppm"),
                   "--frames", "1-6", "--out", path("fb%04d.ppm")}));
  EXPECT_FALSE(read_file(frame_file("fb%04d.ppm", 6)) == read_file(frame_file("trail%04d.ppm", 6)));
}

struct Effect {
  const char *node, *effect, *inputs;
};
const Effect kEffects[] = {
    {"Q_Grain", "Static", "Source=src.ppm"},
    {"Q_Grain", "Grain_Remove", "Source=src.ppm"},
    {"Q_Diffuse", "Diffuse", "Source=src.ppm"},
    {"Q_Diffuse", "Diffuse", "Source=src.ppm Mask=matte.pgm"},
    {"Q_Psyko", "Psyko_Blobs", "Source=src.ppm"},
    {"Q_Psyko", "Psyko_Stripes", "Source=src.ppm"},
    {"Q_Psyko", "Zebrafy", "Source=src.ppm"},
    {"Q_Psyko", "Zebrafy_Color", "Source=src.ppm"},
    {"Q_Feedback", "Feedback", "Source=wipe%04d.ppm"},
    {"Q_Feedback", "FeedbackBubble", "Source=wipe%04d.ppm"},
    {"Q_Feedback", "Trails", "Source=wipe%04d.ppm"},
    {"Q_Feedback", "Trails_Diffuse", "Source=wipe%04d.ppm"},
    {"Q_Feedback", "Nearest_Color", "Source=wipe%04d.ppm"},
    {"Q_FeedbackDistort", "FeedbackDistort", "Source=wipe%04d.ppm Lens=lens.ppm"},
    {"Q_Flicker", "Flicker", "Source=src.ppm"},
    {"Q_FlickerRemove", "Flicker_Remove", "Source=src.ppm"},
    {"Q_FlickerRemove", "Flicker_Remove_Color", "Source=src.ppm"},
    {"Q_FlickerMatch", "Flicker_Match", "Source=src.ppm Match=wipe%04d.ppm"},
    {"Q_FlickerMatch", "Flicker_Match_Color", "Source=src.ppm Match=wipe%04d.ppm"},
    {"Q_FlickerRmMatte", "Flicker_Remove_Matte", "Source=src.ppm Matte=matte.pgm"},
    {"Q_FlickerRmMatte", "Flicker_Remove_Matte", "Source=src.ppm"},
    {"Q_FlickerRmMatte", "Flicker_Rm_Matte_Color", "Source=src.ppm Matte=matte.pgm"},
    {"Q_FlickerRmMatte", "Flicker_Rm_Matte_Color", "Source=src.ppm"},
    {"Q_FlickerMchMatte", "Flicker_Match_Matte", "Source=src.ppm Match=wipe%04d.ppm Matte=matte.pgm"},
    {"Q_FlickerMchMatte", "Flicker_Match_Matte", "Source=src.ppm Match=wipe%04d.ppm"},
    {"Q_FlickerMchMatte", "Flicker_Mch_Matte_Color", "Source=src.ppm Match=wipe%04d.ppm Matte=matte.pgm"},
    {"Q_FlickerMchMatte", "Flicker_Mch_Matte_Color", "Source=src.ppm Match=wipe%04d.ppm"},
};

class TimeEffectsBandsTest : public TimeEffectsTest, public ::testing::WithParamInterface<Effect> {};

// Each effect on 3 frames of a moving edge over the source (feedback effects
// carry their output from frame to frame).
TEST_P(TimeEffectsBandsTest, SameForEveryBandHeightAndThreadCount) {
  const Effect &e = GetParam();
  for (int f = 1; f <= 3; f++)
    write_ppm("wipe000" + std::to_string(f) + ".ppm",
              [f](int x, int y, int c) { return x + y < f * 20 ? 230 - c * 50 : (x * 5 + y * 3 + c * 60) % 256; });
  std::vector<std::string> args = {"--node", e.node, "--effect", e.effect, "--frames", "1-3"};
  std::string inputs = e.inputs;
  for (size_t at = 0; at < inputs.size();) {
    size_t end = inputs.find(' ', at);
    if (end == std::string::npos) end = inputs.size();
    const std::string one = inputs.substr(at, end - at);
    const size_t eq = one.find('=');
    args.push_back("--input");
    args.push_back(one.substr(0, eq + 1) + path(one.substr(eq + 1)));
    at = end + 1;
  }
  std::vector<std::string> one = args, banded = args;
  for (const char *a : {"--threads", "1", "--out"}) one.push_back(a);
  one.push_back(path("a%04d.ppm"));
  for (const char *a : {"--tile", "7", "--threads", "4", "--out"}) banded.push_back(a);
  banded.push_back(path("b%04d.ppm"));
  ASSERT_TRUE(run(one));
  ASSERT_TRUE(run(banded));
  for (int f = 1; f <= 3; f++) {
    const std::string a = read_file(frame_file("a%04d.ppm", f));
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == read_file(frame_file("b%04d.ppm", f))) << "frame " << f;
  }
}

std::string effect_name(const ::testing::TestParamInfo<Effect> &info) {
  std::string n = std::string(info.param.effect) + "_" + std::to_string(info.index);
  for (char &c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(TimeEffects, TimeEffectsBandsTest, ::testing::ValuesIn(kEffects), effect_name);

}  // namespace
