// The lightning and grid effects through vzhost on the plug-in module:
// - every effect and input set renders on a 720x486 frame (the zaps that
//   strike or leave an object with a round matte as the object), draws
//   something, and is the same to the byte in one band on one worker and in
//   bands of 7 rows on 4 workers;
// - the bolts change with the seed, and with the frame only while the
//   wiggle speed says so;
// - backgrounds of 1 to 4 channels bind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

using vztest::read_file;

// Each test turns a node, an effect and its settings into vzhost arguments, and judges the result
// by the bytes of the file that vzhost writes. SetUp puts three shared pictures in the scratch
// folder, and tests add others through write_image before they render. By default render reuses a
// single output file, so tests keep results as strings and compare those. A failed render records
// its failure and returns an empty string, which is why results are asserted non-empty before they
// are compared.
class LightningRenderTest : public vztest::ModuleHostTest {
 protected:
  // The base SetUp creates the scratch folder that path() points into, so it has to run before the
  // first write_image.
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    // Samples stay below 120, which leaves headroom for light drawn on top.
    write_image("back.ppm", 3, [](int x, int y, int c) { return (x / 3 + y / 2 + c * 40) % 120; });
    write_image("disc.pgm", 1, [](int x, int y, int) {
      const int dx = x - 360, dy = y - 243;
      // The comparison is strict: 99 pixels right of the centre gives 9801 and is white, 100 gives
      // 10000 and is black.
      return dx * dx + dy * dy < 100 * 100 ? 255 : 0;
    });
    // The edge at x 360 runs through the centre of the disc, so used as a mask it splits the disc
    // in half.
    write_image("band.pgm", 1, [](int x, int, int) { return x < 360 ? 255 : 0; });
  }

  // A 720 x 486 image of the given channel count (1 PGM, 3 PPM, 2 or 4 PAM).
  template <class F>
  void write_image(const std::string &name, int channels, F sample) {
    const int w = 720, h = 486;
    std::string data;
    if (channels == 1 || channels == 3) {
      data = std::string(channels == 1 ? "P5" : "P6") + "\n720 486\n255\n";
    } else {
      data = "P7\nWIDTH 720\nHEIGHT 486\nDEPTH " + std::to_string(channels) +
             "\nMAXVAL 255\nTUPLTYPE " + (channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
    }
    // Samples are interleaved, top row first. Each is cut to one byte, so sample must return 0 to
    // 255.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < channels; c++) data.push_back((char)sample(x, y, c));
    // The temporary stream closes at the end of the statement, so the file is complete before
    // vzhost opens it.
    std::ofstream(path(name), std::ios::binary) << data;
  }

  std::string render(std::vector<std::string> args, const std::string &out_name = "out.ppm") {
    const std::string out = path(out_name);
    // Without this, the picture of an earlier render could be read back as the result of this one.
    std::remove(out.c_str());
    // Input files are named relative to the scratch folder.
    for (size_t i = 0; i + 1 < args.size(); i++) {
      if (args[i] != "--input") continue;
      const size_t eq = args[i + 1].find('=');
      // Only a NAME=file value without a slash is expanded: "Mask=band.pgm" becomes "Mask=", the
      // scratch folder and "/band.pgm". A value that already holds a path is left alone.
      if (eq != std::string::npos && args[i + 1].find('/') == std::string::npos)
        args[i + 1] = args[i + 1].substr(0, eq + 1) + path(args[i + 1].substr(eq + 1));
    }
    args.push_back("--out");
    args.push_back(out);
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    // A warning fails the test even when vzhost exits with 0.
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    if (r.status != 0) return "";
    return read_file(out);
  }
};

// The inputs are bare NAME=file values that get their "--input" in the test, while the settings
// are passed on as they stand and so carry their own "--set".
struct Case {
  const char *node, *effect;
  std::vector<std::string> inputs;
  std::vector<std::string> settings = {};
};

TEST_F(LightningRenderTest, EveryEffectDrawsTheSameInBandsAndThreads) {
  const std::vector<Case> cases = {
      {"Q_Zap", "Zap", {"Background=back.ppm"}},
      {"Q_Grid", "Grid", {"Background=back.ppm"}},
      {"Q_ZapTo", "ZapTo", {"ToObject=disc.pgm", "Background=back.ppm"}, {"--set", "start=100,100"}},
      {"Q_ZapTo", "ZapTo", {"ToObject=disc.pgm"}, {"--set", "start=100,100", "--set", "bolts=3"}},
      {"Q_ZapFrom", "ZapFrom", {"FromObject=disc.pgm", "Background=back.ppm", "Mask=band.pgm"}},
      {"Q_ZapFrom", "ZapFrom", {"FromObject=disc.pgm", "Mask=band.pgm"}},
      {"Q_ZapFrom", "ZapFrom", {"FromObject=disc.pgm", "Background=back.ppm"}},
      {"Q_ZapFrom", "ZapFrom", {"FromObject=disc.pgm"}},
  };
  const std::string plain = read_file(path("back.ppm"));
  for (const Case &c : cases) {
    std::string label = std::string(c.node) + " " + c.effect;
    for (const auto &i : c.inputs) label += " " + i;
    SCOPED_TRACE(label);
    std::vector<std::string> base = {"--node", c.node, "--effect", c.effect};
    for (const auto &i : c.inputs) {
      base.push_back("--input");
      base.push_back(i);
    }
    base.insert(base.end(), c.settings.begin(), c.settings.end());
    std::vector<std::string> one = base;
    for (const char *a : {"--threads", "1"}) one.push_back(a);
    const std::string whole = render(one);
    ASSERT_FALSE(whole.empty());
    // Both are 15 header bytes plus 720 * 486 * 3 samples, 1049775 in all, with or without a
    // Background.
    EXPECT_EQ(whole.size(), plain.size());
    EXPECT_TRUE(whole != plain);  // something was drawn
    std::vector<std::string> banded = base;
    // 486 is 69 * 7 + 3, so the height does not divide evenly into bands and a shorter one is
    // covered too.
    for (const char *a : {"--tile", "7", "--threads", "4"}) banded.push_back(a);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two images of a megabyte each.
    EXPECT_TRUE(render(banded) == whole);
  }
}

TEST_F(LightningRenderTest, BoltsFollowTheSeedAndTheWiggle) {
  const std::vector<std::string> base = {"--node", "Q_Zap", "--effect", "Zap", "--input", "Background=back.ppm",
                                         "--set", "bolts=3", "--set", "vary_endpoint=40"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return render(a);
  };
  const std::string first = with({"--frame", "1"});
  ASSERT_FALSE(first.empty());
  // An identical second run rules out dependence on time or leftover state, so the differences
  // below come from the settings.
  EXPECT_TRUE(with({"--frame", "1"}) == first);
  EXPECT_TRUE(with({"--frame", "1", "--set", "rand_seed=.5"}) != first);
  EXPECT_TRUE(with({"--frame", "12"}) != first);
  // The same two frames as in the check above, which differ while the wiggle runs.
  EXPECT_TRUE(with({"--frame", "12", "--set", "wiggle_speed=0"}) == with({"--frame", "1", "--set", "wiggle_speed=0"}));
  // jitter_frames 5: frames 5 to 9 share their bolts, frame 10 has new ones.
  const std::vector<std::string> still = {"--set", "wiggle_speed=0", "--set", "jitter_frames=5"};
  auto at = [&](const char *frame) {
    std::vector<std::string> e = still;
    e.push_back("--frame");
    e.push_back(frame);
    return with(e);
  };
  EXPECT_TRUE(at("6") == at("7"));
  // 7 / 5 is 1 and 12 / 5 is 2 in whole numbers, so these frames fall in different groups.
  EXPECT_TRUE(at("7") != at("12"));
}

TEST_F(LightningRenderTest, BackgroundsOfOneToFourChannelsBind) {
  write_image("b1.pgm", 1, [](int x, int, int) { return x % 200; });
  write_image("b2.pam", 2, [](int x, int, int c) { return c ? 255 : x % 200; });
  write_image("b4.pam", 4, [](int x, int y, int c) { return c == 3 ? 255 : (x + y + 50 * c) % 200; });
  for (const char *b : {"b1.pgm", "b2.pam", "back.ppm", "b4.pam"}) {
    SCOPED_TRACE(b);
    for (const char *node : {"Q_Zap", "Q_Grid"}) {
      // Dropping "Q_" gives the effect's name: "Q_Zap" becomes "Zap".
      const std::string effect = std::string(node).substr(2);
      EXPECT_FALSE(render({"--node", node, "--effect", effect, "--input", std::string("Background=") + b},
                          "out.pam")
                       .empty());
    }
    // The same file serves as Background and Mask, so the mask input also meets each channel
    // count.
    EXPECT_FALSE(render({"--node", "Q_ZapFrom", "--effect", "ZapFrom", "--input", "FromObject=disc.pgm",
                         "--input", std::string("Background=") + b, "--input", std::string("Mask=") + b},
                        "out.pam")
                     .empty());
  }
}

// The glow spreads the bolts' light over more of the frame than the bolts
// alone, and follows its widths; the object and mask blurs move the bolts.
TEST_F(LightningRenderTest, GlowAndBlursChangeTheBolts) {
  // On black, a nonzero sample can only be light that the effect added.
  write_image("black.ppm", 3, [](int, int, int) { return 0; });
  // Counts the pixels with a nonzero channel, after skipping the three header lines. For an empty
  // string find returns npos, adding 1 wraps to 0, and the count is 0.
  auto lit = [](const std::string &ppm) {
    size_t at = 0;
    for (int lines = 0; lines < 3; lines++) at = ppm.find('\n', at) + 1;
    int n = 0;
    for (size_t i = at; i + 2 < ppm.size(); i += 3) n += (ppm[i] | ppm[i + 1] | ppm[i + 2]) != 0;
    return n;
  };
  const std::vector<std::string> zap = {"--node", "Q_Zap", "--effect", "Zap", "--input", "Background=black.ppm"};
  auto zap_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = zap;
    a.insert(a.end(), extra.begin(), extra.end());
    return render(a);
  };
  const std::string glowing = zap_with({});
  const std::string bare = zap_with({"--set", "glow_bright=0"});
  ASSERT_FALSE(glowing.empty());
  ASSERT_FALSE(bare.empty());
  EXPECT_GT(lit(bare), 0);
  EXPECT_GT(lit(glowing), 2 * lit(bare));
  EXPECT_GT(lit(zap_with({"--set", "glow_width=40"})), lit(glowing));
  // Compares bytes, not lit pixels, because a change to red alone may leave the count as it was.
  EXPECT_TRUE(zap_with({"--set", "glow_width_red=3"}) != glowing);

  // Each entry pairs the full arguments of a baseline render with the one setting that is added
  // for the second render.
  const std::vector<std::pair<std::vector<std::string>, std::string>> blurs = {
      {{"--node", "Q_ZapTo", "--effect", "ZapTo", "--input", "ToObject=disc.pgm", "--set", "start=100,100"},
       "blur_to_obj=60"},
      {{"--node", "Q_ZapFrom", "--effect", "ZapFrom", "--input", "FromObject=disc.pgm"}, "blur_from_obj=60"},
      {{"--node", "Q_ZapFrom", "--effect", "ZapFrom", "--input", "FromObject=disc.pgm", "--input", "Mask=band.pgm"},
       "blur_mask=200"},
  };
  for (const auto &b : blurs) {
    SCOPED_TRACE(b.second);
    std::vector<std::string> blurred = b.first;
    blurred.push_back("--set");
    blurred.push_back(b.second);
    const std::string plain = render(b.first);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(render(blurred) != plain);
  }
}

}  // namespace
