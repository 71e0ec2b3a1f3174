// The glow, glint, edge-detect and emboss effects rendered through vzhost
// and the module on crops of the shipped photographs: every effect at its
// defaults gives the same bytes in one band on one thread as in bands of 7
// rows on 4 threads and of 64 rows on 8 threads; a glow never darkens the
// source at scale_source 1; a glint of one white dot on black streaks only
// in the directions whose rays are on; the rainbow glow of a grainy area at
// its threshold is as smooth as that of the same area without grain, and
// across its whole band the tint of a grainy ramp follows the neighbourhood.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::read_file;
using vztest::Image;
using vztest::read_ppm;
using vztest::write_crop;
using vztest::effect_case;


const effect_case kCases[] = {
    {"Q_Glows", "Glow", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow", {"Source=a", "Background=b"}, {"light_background=1"}},
    {"Q_Glows", "Glow", {"Source=a", "Mask=b"}, {}},
    {"Q_Glows", "Glow", {"Source=a"}, {"threshold=.5", "subpixel=1"}},
    {"Q_Glows", "Glow_Dist", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow_Dist", {"Source=a"}, {"threshold=.3"}},
    {"Q_Glows", "Glow_Rings", {"Source=a", "Background=b"}, {}},
    {"Q_Glows", "Glow_Rings", {"Source=a", "Mask=b"}, {"subpixel=1"}},
    {"Q_DropShadow", "Drop_Shadow", {"Foreground=a", "Background=b", "Matte=b"}, {}},
    {"Q_DropShadow", "Drop_Shadow", {"Foreground=a", "Background=b"}, {"invert_matte=1"}},
    {"Q_DropShadow", "Drop_Shadow", {"Foreground=a", "Matte=b"}, {"shadow_blur=.05"}},
    {"Q_DropShadow", "Drop_Shadow", {"Foreground=a"}, {"invert_matte=1", "shadow_color=1,0,0"}},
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

// The rainbow, aura and dark glows.
const effect_case kGlowVariantCases[] = {
    {"Q_Glows", "Glow_Rainbow", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow_Rainbow", {"Source=a"}, {"threshold=.3"}},
    {"Q_Glows", "Glow_Aura", {"Source=a", "Background=b"}, {}},
    {"Q_Glows", "Glow_Aura", {"Source=a", "Mask=b"}, {"subpixel=1"}},
    {"Q_Glows", "Glow_Darks", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow_Darks", {"Source=a"}, {}},
};

// The orthicon, edge and noise glows.
const effect_case kMoreGlowVariantCases[] = {
    {"Q_Glows", "Glow_Orthicon", {"Source=a", "Background=b"}, {}},
    {"Q_Glows", "Glow_Orthicon", {"Source=a"}, {"threshold=.5", "color=1,0,0"}},
    {"Q_Glows", "Glow_Edges", {"Source=a", "Mask=b"}, {}},
    {"Q_Glows", "Glow_Edges", {"Source=a"}, {"show=1"}},
    {"Q_Glows", "Glow_Noise", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Glows", "Glow_Noise", {"Source=a"}, {"noise_octaves=3"}},
};

// The effects that draw through the blur warp and the chroma warp.
const effect_case kWarpedCases[] = {
    {"Q_Streaks", "Streaks", {"Source=a", "Mask=b"}, {}},
    {"Q_Streaks", "Streaks", {"Source=a"}, {"combine=1", "to_rotate=15", "streaks_res=1"}},
    {"Q_Rays", "Rays", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_Rays", "Rays", {"Source=a", "Background=b"}, {"rays_res=2"}},
    {"Q_Rays", "Rays", {"Source=a"}, {"threshold=.3", "use_source_chroma=0"}},
    {"Q_EdgeRays", "EdgeRays", {"Source=a", "Background=b", "Mask=b"}, {}},
    {"Q_EdgeRays", "EdgeRays", {"Source=a", "Mask=b"}, {"rays_length=-.3"}},
    {"Q_EdgeRays", "EdgeRays", {"Source=a"}, {"show=1"}},
    {"Q_Emboss", "Emboss_Distort", {"Source=a", "Bumps=b", "Mask=b"}, {}},
    {"Q_Emboss", "Emboss_Distort", {"Source=a", "Bumps=a"}, {"filter=0"}},
    {"Q_Emboss", "Emboss_Glass", {"Source=a", "Bumps=b", "Mask=b"}, {}},
    {"Q_Emboss", "Emboss_Glass", {"Source=a", "Bumps=a"}, {"filter=0", "steps=8"}},
};

class GlowEffectsTest : public vztest::EffectCaseTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    const std::string samples = vztest::source_path("samples");
    write_crop(samples + "/astronaut.ppm", path("a.ppm"), 170, 70, 120, 90);
    write_crop(samples + "/coffee.ppm", path("b.ppm"), 220, 110, 120, 90);
  }


  // Renders every case of one node type in one band on one thread, in bands
  // of 7 rows on 4 threads and of 64 rows on 8 threads.
  void same_bytes_for(const char *node, std::span<const effect_case> cases = kCases) {
    for (const effect_case &c : cases) {
      if (std::string(c.node) != node) continue;
      SCOPED_TRACE(std::string(c.node) + " " + c.effect + " with " + std::to_string(c.inputs.size()) +
                   " inputs");
      const std::string one = render(c, {"--threads", "1"});
      ASSERT_FALSE(one.empty());
      EXPECT_TRUE(render(c, {"--tile", "7", "--threads", "4"}) == one) << "bands of 7 rows, 4 threads";
      EXPECT_TRUE(render(c, {"--tile", "64", "--threads", "8"}) == one) << "bands of 64 rows, 8 threads";
    }
  }

  // The blur and chroma warps come with the warp filters; until they are
  // linked in, the effects that use them stop with a message and their
  // tests are skipped. Asked once a process.
  bool warps_available() {
    static const bool available = [this] {
      write_crop(vztest::source_path("samples") + "/rocket.ppm", path("w.ppm"), 0, 0, 16, 16);
      const vztest::RunResult r =
          vzhost({"--node", "Q_Rays", "--input", "Source=" + path("w.ppm"), "--out", path("w_out.ppm")});
      return r.err.find("is not available") == std::string::npos;
    }();
    return available;
  }
};

TEST_F(GlowEffectsTest, GlowsGiveTheSameBytesInAnyBandsOnAnyThreads) { same_bytes_for("Q_Glows"); }
TEST_F(GlowEffectsTest, DropShadowsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  same_bytes_for("Q_DropShadow");
}
TEST_F(GlowEffectsTest, GlintsGiveTheSameBytesInAnyBandsOnAnyThreads) { same_bytes_for("Q_Glint"); }
TEST_F(GlowEffectsTest, EdgeDetectGivesTheSameBytesInAnyBandsOnAnyThreads) {
  same_bytes_for("Q_EdgeDetect");
}
TEST_F(GlowEffectsTest, EmbossGivesTheSameBytesInAnyBandsOnAnyThreads) { same_bytes_for("Q_Emboss"); }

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

// At its defaults (threshold 0, brightness 2) a glow of a flat field g away
// from the frame edges is 2g screened over g: g + 2g(1 - g). Half grey and
// above therefore reach white, which is what a bright photograph shows.
TEST_F(GlowEffectsTest, GlowOfAFlatFieldIsTwiceItselfScreenedOverIt) {
  for (int level : {25, 77, 200}) {
    {
      std::ofstream f(path("f.ppm"), std::ios::binary);
      f << "P6\n96 64\n255\n";
      for (int i = 0; i < 96 * 64 * 3; i++) f.put(static_cast<char>(level));
    }
    render({"Q_Glows", "Glow", {"Source=f"}, {}}, {});
    const Image out = read_ppm(path("out.ppm"));
    ASSERT_EQ(out.width, 96);
    const double g = level / 255.0;
    const double want = std::min(1.0, g + 2 * g * (1 - g)) * 255.0;
    const size_t centre = (static_cast<size_t>(32) * 96 + 48) * 3;
    for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(out.samples[centre + ch], want, 2.0) << level;
  }
}

// A Matte is the foreground's alpha: an opaque foreground shows only inside
// the matte (its left half here), the background elsewhere, and the shadow
// the matte casts darkens the background just right of the matte's edge
// (the default shift is down and to the right).
TEST_F(GlowEffectsTest, DropShadowCutsAnOpaqueForegroundOutWithTheMatte) {
  {
    std::ofstream f(path("m.ppm"), std::ios::binary);
    f << "P6\n120 90\n255\n";
    for (int y = 0; y < 90; y++)
      for (int x = 0; x < 120; x++)
        for (int ch = 0; ch < 3; ch++) f.put(static_cast<char>(x < 60 ? 255 : 0));
  }
  const Image fg = read_ppm(path("a.ppm"));
  const Image bg = read_ppm(path("b.ppm"));
  auto at = [](const Image &img, int x, int y, int ch) {
    return static_cast<int>(img.samples[(static_cast<size_t>(y) * img.width + x) * 3 + ch]);
  };
  render({"Q_DropShadow", "Drop_Shadow", {"Foreground=a", "Background=b", "Matte=m"}, {}}, {});
  const Image comp = read_ppm(path("out.ppm"));
  ASSERT_EQ(comp.width, 120);
  long darker = 0, shadow_pixels = 0;
  for (int y = 10; y < 80; y++) {
    for (int ch = 0; ch < 3; ch++) {
      EXPECT_NEAR(at(comp, 20, y, ch), at(fg, 20, y, ch), 1) << y;
      EXPECT_NEAR(at(comp, 110, y, ch), at(bg, 110, y, ch), 1) << y;
    }
    for (int x = 61; x < 63; x++) {
      shadow_pixels++;
      darker += at(comp, x, y, 0) + at(comp, x, y, 1) + at(comp, x, y, 2) + 30 <
                at(bg, x, y, 0) + at(bg, x, y, 1) + at(bg, x, y, 2);
    }
  }
  EXPECT_GT(darker, shadow_pixels * 9 / 10);

  // Without a background the matte still cuts the foreground out: right of
  // the shadow nothing is left.
  render({"Q_DropShadow", "Drop_Shadow", {"Foreground=a", "Matte=m"}, {}}, {});
  const Image alone = read_ppm(path("out.ppm"));
  ASSERT_EQ(alone.width, 120);
  EXPECT_NE(alone.samples, fg.samples);
  for (int y = 10; y < 80; y++)
    for (int ch = 0; ch < 3; ch++) EXPECT_EQ(at(alone, 100, y, ch), 0) << y;
}

// A matte without alpha (a PGM, as mattes usually are) is empty outside the
// frame, as the same matte given as grey plus alpha is: the shadow falls
// only where the moved matte casts it, and no band runs along the frame's
// left and top edges, where the shift reaches outside the frame.
TEST_F(GlowEffectsTest, DropShadowOfAOneChannelMatteFallsOnlyWhereTheMatteIs) {
  const int w = 120, h = 90;
  auto inside = [](int x, int y) { return x >= 40 && x < 80 && y >= 30 && y < 60; };
  {
    std::ofstream f(path("m.pgm"), std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) f.put(static_cast<char>(inside(x, y) ? 255 : 0));
  }
  {
    std::ofstream f(path("m.pam"), std::ios::binary);
    f << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        f.put(static_cast<char>(255));
        f.put(static_cast<char>(inside(x, y) ? 255 : 0));
      }
  }
  const Image bg = read_ppm(path("b.ppm"));
  // The rectangle's shadow lies 10 pixels right of and below it, blurred by
  // about a pixel: above row 36 and left of column 46 only the rectangle
  // itself covers the background.
  auto background_changed = [&](const Image &out) {
    long differ = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if ((y >= 36 && x >= 46) || inside(x, y)) continue;
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        for (int ch = 0; ch < 3; ch++) differ += std::abs(out.samples[i + ch] - bg.samples[i + ch]) > 1;
      }
    return differ;
  };
  for (const char *color : {"shadow_color=0,0,0", "shadow_color=1,0,0"}) {
    std::string outs[2];
    for (int k = 0; k < 2; k++) {
      const std::string matte = path(k == 0 ? "m.pgm" : "m.pam");
      SCOPED_TRACE(std::string(color) + " " + matte);
      const vztest::RunResult r =
          vzhost({"--node", "Q_DropShadow", "--input", "Foreground=" + path("a.ppm"), "--input",
                  "Background=" + path("b.ppm"), "--input", "Matte=" + matte, "--set", "shift=10,-10", "--set",
                  color, "--out", path("out.ppm")});
      ASSERT_EQ(r.status, 0) << r.err;
      outs[k] = read_file(path("out.ppm"));
      const Image out = read_ppm(path("out.ppm"));
      ASSERT_EQ(out.width, w);
      EXPECT_EQ(background_changed(out), 0);
    }
    EXPECT_TRUE(outs[0] == outs[1]) << color << ": the PGM and the grey plus alpha matte differ";
  }
}

// The distance glows take their light from the source: a speck just over
// the threshold (.5) hardly lights its surroundings, a white square lights
// them well, in both the plain and the rainbow glow.
TEST_F(GlowEffectsTest, DistanceGlowsAreAsStrongAsTheLightAboveTheThreshold) {
  auto write = [&](const std::string &name, int half, int level) {
    std::ofstream f(path(name), std::ios::binary);
    f << "P6\n96 96\n255\n";
    for (int y = 0; y < 96; y++)
      for (int x = 0; x < 96; x++)
        for (int ch = 0; ch < 3; ch++)
          f.put(static_cast<char>(std::abs(x - 48) <= half && std::abs(y - 48) <= half ? level : 0));
  };
  write("s.ppm", 0, 140);
  write("q.ppm", 12, 255);
  for (const char *effect : {"Glow_Dist", "Glow_Rainbow"}) {
    SCOPED_TRACE(effect);
    auto lit_at = [&](const char *input, int x) {
      render({"Q_Glows", effect, {input}, {}}, {});
      const Image out = read_ppm(path("out.ppm"));
      EXPECT_EQ(out.width, 96);
      if (out.width != 96) return 0;
      const size_t i = (static_cast<size_t>(48) * 96 + x) * 3;
      return std::max({out.samples[i], out.samples[i + 1], out.samples[i + 2]}) + 0;
    };
    EXPECT_LT(lit_at("Source=s", 50), 12);
    EXPECT_GT(lit_at("Source=q", 62), 40);
  }
}

// The rainbow glow of a white dot on black at the defaults, along the row
// through its centre: the glow starts right at the dot (one pixel out it is
// at least half as bright, in R+G+B, as anywhere further out, so no dark
// ring hugs the dot) and runs through the spectrum, with a red, a green and
// a blue ring. The rings are the glow's own colours: an orange dot, as far
// above the threshold, rings just the same.
TEST_F(GlowEffectsTest, RainbowGlowStartsAtTheDotAndRunsThroughTheSpectrum) {
  const int w = 128, h = 96, cx = 40, cy = 48, radius = 5;
  auto write_dot = [&](const std::string &name, int r, int g, int b) {
    std::ofstream f(path(name), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
        for (int v : {r, g, b}) f.put(static_cast<char>(in ? v : 0));
      }
  };
  write_dot("d.ppm", 255, 255, 255);
  write_dot("o.ppm", 255, 140, 0);
  render({"Q_Glows", "Glow_Rainbow", {"Source=d"}, {}}, {});
  const Image out = read_ppm(path("out.ppm"));
  ASSERT_EQ(out.width, w);
  auto at = [&](int x, int ch) { return static_cast<int>(out.samples[(static_cast<size_t>(cy) * w + x) * 3 + ch]); };
  auto sum = [&](int x) { return at(x, 0) + at(x, 1) + at(x, 2); };
  const int first_out = cx + radius + 1;
  int brightest = 0;
  bool ring[3] = {false, false, false};
  for (int x = first_out; x < w; x++) {
    brightest = std::max(brightest, sum(x));
    for (int ch = 0; ch < 3; ch++) {
      const int others = std::max(at(x, (ch + 1) % 3), at(x, (ch + 2) % 3));
      ring[ch] = ring[ch] || (at(x, ch) >= 96 && 2 * at(x, ch) >= 3 * others);
    }
  }
  EXPECT_GT(brightest, 0);
  EXPECT_GE(2 * sum(first_out), brightest) << "a dark ring round the dot";
  EXPECT_TRUE(ring[0]) << "no red ring";
  EXPECT_TRUE(ring[1]) << "no green ring";
  EXPECT_TRUE(ring[2]) << "no blue ring";

  render({"Q_Glows", "Glow_Rainbow", {"Source=o"}, {}}, {});
  const Image orange = read_ppm(path("out.ppm"));
  ASSERT_EQ(orange.width, w);
  for (int x = first_out; x < w; x++)
    for (int ch = 0; ch < 3; ch++)
      EXPECT_EQ(orange.samples[(static_cast<size_t>(cy) * w + x) * 3 + ch], at(x, ch)) << x;
}

// A grey ramp from .35 to .65 across the frame, once clean and once with
// grain of about .02 (a fixed sequence), rainbow-glowed at the defaults
// (threshold .5). Across the columns where the ramp hovers at the threshold,
// the grainy ramp's glow differs from row to row no more than plain Glow's
// does on it (the grain of the source itself): no pixel just under the
// threshold glows while its neighbour just over it stays bare. Column by
// column the grainy ramp glows as the clean one does, which does glow there.
TEST_F(GlowEffectsTest, RainbowGlowOfGrainAtTheThresholdIsAsSmoothAsItsGrainFreeSelf) {
  const int w = 160, h = 64;
  auto ramp = [&](int x) { return .35 + .30 * x / (w - 1); };
  auto write_ramp = [&](const std::string &name, double grain) {
    uint64_t state = 0x9e3779b97f4a7c15u;
    auto uniform = [&] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::ofstream f(path(name), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // The sum of four uniforms, scaled to a spread of 1 about 0.
        const double n = (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0);
        const int v = static_cast<int>(std::lround(std::clamp(ramp(x) + grain * n, 0.0, 1.0) * 255));
        for (int ch = 0; ch < 3; ch++) f.put(static_cast<char>(v));
      }
  };
  write_ramp("n.ppm", .02);
  write_ramp("c.ppm", 0);
  auto render_image = [&](const effect_case &c) {
    render(c, {});
    const Image out = read_ppm(path("out.ppm"));
    EXPECT_EQ(out.width, w);
    return out;
  };
  const Image rainbow = render_image({"Q_Glows", "Glow_Rainbow", {"Source=n"}, {}});
  const Image clean = render_image({"Q_Glows", "Glow_Rainbow", {"Source=c"}, {}});
  const Image plain = render_image({"Q_Glows", "Glow", {"Source=n"}, {"threshold=.5"}});
  const Image source = read_ppm(path("c.ppm"));
  ASSERT_EQ(rainbow.width, w);
  ASSERT_EQ(clean.width, w);
  ASSERT_EQ(plain.width, w);
  auto at = [&](const Image &img, int x, int y, int ch) {
    return static_cast<double>(img.samples[(static_cast<size_t>(y) * w + x) * 3 + ch]);
  };
  // The columns where the ramp lies within .08 of the threshold, away from
  // the top and bottom rows.
  std::vector<int> columns;
  for (int x = 0; x < w; x++)
    if (std::abs(ramp(x) - .5) <= .08) columns.push_back(x);
  const int y0 = 6, y1 = h - 6;
  // The mean difference between vertical neighbours, the largest of the
  // three channels.
  auto speckle = [&](const Image &img) {
    double worst = 0;
    for (int ch = 0; ch < 3; ch++) {
      double sum = 0;
      for (int x : columns)
        for (int y = y0; y + 1 < y1; y++) sum += std::abs(at(img, x, y, ch) - at(img, x, y + 1, ch));
      worst = std::max(worst, sum / (static_cast<double>(columns.size()) * (y1 - 1 - y0)));
    }
    return worst;
  };
  EXPECT_LE(speckle(rainbow), 1.2 * speckle(plain) + .5)
      << "rainbow " << speckle(rainbow) << ", plain glow " << speckle(plain);

  double most_glow = 0, worst = 0;
  int worst_column = -1;
  for (int x : columns)
    for (int ch = 0; ch < 3; ch++) {
      double grainy = 0, smooth = 0;
      for (int y = y0; y < y1; y++) {
        grainy += at(rainbow, x, y, ch);
        smooth += at(clean, x, y, ch);
      }
      grainy /= y1 - y0;
      smooth /= y1 - y0;
      if (std::abs(grainy - smooth) > worst) {
        worst = std::abs(grainy - smooth);
        worst_column = x;
      }
      most_glow = std::max(most_glow, smooth - at(source, x, h / 2, ch));
    }
  EXPECT_LE(worst, 8.0) << "column " << worst_column << " glows otherwise with grain than without";
  EXPECT_GT(most_glow, 20.0) << "the clean ramp does not glow at the threshold";
}

// A grey ramp from .30 to .70 with grain of 6 levels (a fixed sequence),
// rainbow-glowed at thresholds .3 and .5. The band is where the median
// tint (max - min of a pixel's channels) of a pixel's 3x3 neighbourhood is
// over 12 levels; the grey source has no tint of its own. Across it a
// pixel's tint follows its neighbours': hardly any pixel keeps under 0.4 of
// the median of its neighbourhood (a pixel the grain lifted over the
// threshold, bare among glowing ones), and hardly any has over 2.5 times it
// (a pixel the grain dropped under it, glowing among bare ones, or the
// ring a lone seed draws around itself).
TEST_F(GlowEffectsTest, RainbowGlowOfAGrainyRampIsTintedWithItsNeighbours) {
  const int w = 320, h = 120;
  {
    uint64_t state = 0x2545f4914f6cdd1du;
    auto uniform = [&] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::ofstream f(path("g.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Twelve uniforms less 6 spread by 1 about 0.
        double n = -6;
        for (int k = 0; k < 12; k++) n += uniform();
        const double v = (.30 + .40 * x / (w - 1)) * 255 + 6 * n;
        const int q = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
        for (int ch = 0; ch < 3; ch++) f.put(static_cast<char>(q));
      }
  }
  for (const char *threshold : {"threshold=.3", "threshold=.5"}) {
    SCOPED_TRACE(threshold);
    render({"Q_Glows", "Glow_Rainbow", {"Source=g"}, {threshold}}, {});
    const Image out = read_ppm(path("out.ppm"));
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    std::vector<int> tint(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < tint.size(); i++) {
      const uint8_t *p = &out.samples[i * 3];
      tint[i] = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    }
    long band = 0, bare = 0, loud = 0;
    for (int y = 1; y + 1 < h; y++)
      for (int x = 1; x + 1 < w; x++) {
        int around[9], k = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) around[k++] = tint[static_cast<size_t>(y + dy) * w + x + dx];
        std::nth_element(around, around + 4, around + 9);
        const double median = around[4];
        if (median <= 12) continue;
        const int own = tint[static_cast<size_t>(y) * w + x];
        band++;
        bare += own < .4 * median;
        loud += own > 2.5 * median;
      }
    EXPECT_GT(band, 20L * h) << "no band of glow";
    EXPECT_LT(bare, band / 500) << bare << " of " << band << " pixels of the band lose their tint";
    EXPECT_LT(loud, band / 500) << loud << " of " << band << " pixels of the band stand out";
  }
}

TEST_F(GlowEffectsTest, DarkGlowNeverBrightensTheSource) {
  const effect_case c = {"Q_Glows", "Glow_Darks", {"Source=a"}, {"darkness=1"}};
  render(c, {});
  const Image out = read_ppm(path("out.ppm"));
  const Image in = read_ppm(path("a.ppm"));
  ASSERT_EQ(out.samples.size(), in.samples.size());
  size_t darker = 0;
  for (size_t i = 0; i < in.samples.size(); i++) {
    ASSERT_LE(out.samples[i], in.samples[i]) << i;
    darker += out.samples[i] + 2 < in.samples[i];
  }
  EXPECT_GT(darker, in.samples.size() / 20);
}

// A flat relief lights the source as it is, whatever the light's direction:
// only slopes lighten or darken it.
TEST_F(GlowEffectsTest, EmbossOfAFlatReliefKeepsTheSource) {
  {
    std::ofstream f(path("f.ppm"), std::ios::binary);
    f << "P6\n120 90\n255\n";
    for (int i = 0; i < 120 * 90 * 3; i++) f.put(static_cast<char>(100));
  }
  for (const char *dir : {"light_dir=-.5,.5", "light_dir=.9,-.1", "light_dir=0,0"}) {
    for (const char *effect : {"Emboss", "Emboss_Shiny"}) {
      effect_case c = {"Q_Emboss", effect, {"Source=a", "Bumps=f"}, {dir}};
      if (std::string(effect) == "Emboss_Shiny") c.sets.push_back("hilight_brightness_=0");
      render(c, {});
      const Image out = read_ppm(path("out.ppm"));
      const Image in = read_ppm(path("a.ppm"));
      ASSERT_EQ(out.samples.size(), in.samples.size());
      for (size_t i = 0; i < in.samples.size(); i++)
        ASSERT_NEAR(out.samples[i], in.samples[i], 2) << i << " " << dir << " " << effect;
    }
  }
}

TEST_F(GlowEffectsTest, RainbowAuraAndDarkGlowsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  same_bytes_for("Q_Glows", kGlowVariantCases);
}
TEST_F(GlowEffectsTest, OrthiconEdgeAndNoiseGlowsGiveTheSameBytesInAnyBandsOnAnyThreads) {
  same_bytes_for("Q_Glows", kMoreGlowVariantCases);
}
TEST_F(GlowEffectsTest, StreaksGiveTheSameBytesInAnyBandsOnAnyThreads) {
  if (!warps_available()) GTEST_SKIP() << "the blur warp is not built";
  same_bytes_for("Q_Streaks", kWarpedCases);
}
TEST_F(GlowEffectsTest, RaysGiveTheSameBytesInAnyBandsOnAnyThreads) {
  if (!warps_available()) GTEST_SKIP() << "the blur warp is not built";
  same_bytes_for("Q_Rays", kWarpedCases);
}
TEST_F(GlowEffectsTest, EdgeRaysGiveTheSameBytesInAnyBandsOnAnyThreads) {
  if (!warps_available()) GTEST_SKIP() << "the blur warp is not built";
  same_bytes_for("Q_EdgeRays", kWarpedCases);
}
TEST_F(GlowEffectsTest, WarpedEmbossGivesTheSameBytesInAnyBandsOnAnyThreads) {
  if (!warps_available()) GTEST_SKIP() << "the chroma warp is not built";
  same_bytes_for("Q_Emboss", kWarpedCases);
}

// Rays run outwards from the centre: a dot right of the centre lights the
// row further right and nothing nearer the centre or off its line.
TEST_F(GlowEffectsTest, RaysOfADotRunAwayFromTheCentre) {
  if (!warps_available()) GTEST_SKIP() << "the blur warp is not built";
  const int w = 61, h = 61, dx = 45, dy = 30;
  {
    std::ofstream f(path("d.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 3; ch++) f.put(x == dx && y == dy ? static_cast<char>(255) : 0);
  }
  const effect_case c = {"Q_Rays", "Rays", {"Source=d"}, {"shimmer_amp=0", "rays_length=.5"}};
  render(c, {});
  const Image out = read_ppm(path("out.ppm"));
  ASSERT_EQ(out.width, w);
  auto lit = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return out.samples[i] + out.samples[i + 1] + out.samples[i + 2] > 0;
  };
  EXPECT_TRUE(lit(dx + 6, dy));
  EXPECT_TRUE(lit(dx + 12, dy));
  EXPECT_FALSE(lit(dx - 6, dy));
  EXPECT_FALSE(lit(dx + 6, dy + 6));
  EXPECT_FALSE(lit(dx + 6, dy - 6));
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
