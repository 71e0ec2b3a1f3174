// vzhost as a user meets it, through the plug-in module: transitions that
// move with the frame, inputs without alpha that count as opaque (the layer
// modes against ImageMagick on PPM files), the listing of the node types,
// and the refusals of what cannot make a sound picture.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"
#include "tools/imagefile.h"
#include "tools/testing/readme_text.h"

#ifdef VZMODULE_PATH

#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;

// ImageMagick's convert as the system package installs it.
constexpr const char *kConvert = "/usr/bin/convert";

class VzhostModuleTest : public vztest::ModuleHostTest {
 protected:
  static std::string sample(const std::string &name) { return vztest::source_path("samples/" + name); }

  // An 8-bit RGB crop of a sample photograph, written as a PPM file.
  VzImage write_crop(const std::string &name, const std::string &photo, int x0, int y0, int w, int h) {
    VzImage src, out;
    std::string err;
    EXPECT_TRUE(vz_read_image(sample(photo), &src, &err)) << err;
    out.width = w;
    out.height = h;
    out.channels = 3;
    out.bytes = 1;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++)
        for (int c = 0; c < 3; c++) out.samples.push_back(src.samples[((size_t)y * src.width + x) * 3 + c]);
    EXPECT_TRUE(vz_write_image(path(name), out, &err)) << err;
    return out;
  }

  // vzhost through the shell, after a shell command (a ulimit) has run.
  RunResult vzhost_after(const std::string &command, const std::vector<std::string> &args) {
    std::vector<std::string> all{"-c", command + "; exec \"$0\" \"$@\"", VZHOST_PATH, "--plugin", VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  }

  // A noisy 8-bit RGB picture of w x h pixels, written as a PPM file.
  void write_noise(const std::string &name, int w, int h) {
    VzImage img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.bytes = 1;
    img.samples.resize((size_t)w * h * 3);
    uint32_t x = 1;
    for (unsigned char &v : img.samples) v = (unsigned char)((x = x * 1664525u + 1013904223u) >> 24);
    std::string err;
    EXPECT_TRUE(vz_write_image(path(name), img, &err)) << err;
  }

  // The image of a file, or an empty one (and a test failure).
  VzImage read(const std::string &name) {
    VzImage img;
    std::string err;
    EXPECT_TRUE(vz_read_image(path(name), &img, &err)) << err;
    return img;
  }
};

// The largest difference of two images of one size, or 256 when their sizes
// differ.
int max_difference(const VzImage &a, const VzImage &b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bytes != b.bytes) return 256;
  int d = 0;
  for (size_t i = 0; i < a.samples.size(); i++) d = std::max(d, std::abs((int)a.samples[i] - (int)b.samples[i]));
  return d;
}

// The share of pixels within 2 levels of the other image's.
double share_close(const VzImage &a, const VzImage &b) {
  size_t n = (size_t)a.width * a.height, close = 0;
  for (size_t p = 0; p < n; p++) {
    bool near = true;
    for (int c = 0; c < 3; c++) near = near && std::abs((int)a.samples[p * 3 + c] - (int)b.samples[p * 3 + c]) <= 2;
    close += near;
  }
  return (double)close / (double)n;
}

// The transitions' mix_percent defaults to Linear(1,0@1,100@100), read at
// the current frame: From at frame 1, To at frame 100, and on the way some
// of each.
TEST_F(VzhostModuleTest, TransitionsMoveWithTheFrame) {
  VzImage from = write_crop("from.ppm", "astronaut.ppm", 100, 60, 48, 40);
  VzImage to = write_crop("to.ppm", "coffee.ppm", 200, 150, 48, 40);
  const struct {
    const char *node, *effect;
    int ends;  // the levels the ends may differ from From and To
  } cases[] = {
      {"Q_Wipes", "Wipe_Line", 0},
      {"Q_Dissolves", "Dissolve_Static", 0},
      {"Q_DissolveFilm", "Dissolve_Film", 3},  // through the film's density curve and back
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.node);
    for (int frame : {1, 50, 100}) {
      RunResult r = vzhost({"--node", c.node, "--effect", c.effect, "--input", "From=" + path("from.ppm"), "--input",
                            "To=" + path("to.ppm"), "--frames", std::to_string(frame) + "-" + std::to_string(frame),
                            "--out", path("t%03d.ppm")});
      ASSERT_EQ(r.status, 0) << r.err;
      char name[16];
      snprintf(name, sizeof name, "t%03d.ppm", frame);
      VzImage got = read(name);
      if (frame == 1) {
        EXPECT_LE(max_difference(got, from), c.ends) << "frame 1 is From";
      }
      if (frame == 100) {
        EXPECT_LE(max_difference(got, to), c.ends) << "frame 100 is To";
      }
      if (frame == 50) {
        EXPECT_GT(max_difference(got, from), 20) << "frame 50 has moved away from From";
        EXPECT_GT(max_difference(got, to), 20) << "frame 50 has not reached To";
        if (c.ends == 0) {
          // A wipe or a static dissolve shows each input on part of the frame.
          EXPECT_GT(share_close(got, from), 0.2);
          EXPECT_GT(share_close(got, to), 0.2);
        }
      }
    }
  }
}

// With one worker the host renders a frame in bands of rows that stay in the
// core's cache: point-wise, two-input, spatial, noise and warp effects give
// the bytes of the whole frame rendered in one band, in either band order,
// also on a region of the frame.
TEST_F(VzhostModuleTest, OneWorkerBandsGiveTheBytesOfTheWholeFrame) {
  // 512 x 512 photographs: 64 rows of 8-bit host pixels a band, 8 bands.
  const struct {
    const char *node, *effect;
    std::vector<std::string> extra;
  } cases[] = {
      {"Q_ColorOps", "Hue_Sat_Bright", {"--set", "brightness=0.5"}},
      {"Q_MathOps", "Multiply", {"--input", "SourceB=" + sample("rocket.ppm")}},
      {"Q_Layer", "Multiply", {"--input", "Background=" + sample("rocket.ppm")}},
      {"Q_Blurs", "Blur", {}},
      {"Q_Grain", "Grain", {}},
      {"Q_Warps", "Warp_Vortex", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.effect);
    const std::string first = std::string(c.node) == "Q_MathOps" ? "SourceA"
                              : std::string(c.node) == "Q_Layer" ? "Foreground"
                                                                 : "Source";
    std::vector<std::string> base{"--node", c.node, "--effect", c.effect, "--input",
                                  first + "=" + sample("astronaut.ppm"), "--threads", "1"};
    base.insert(base.end(), c.extra.begin(), c.extra.end());
    const struct {
      std::vector<std::string> how;
      const char *out;
    } runs[] = {
        {{"--tile", "512"}, "whole.ppm"},
        {{}, "bands.ppm"},
        {{"--tile-order", "desc"}, "bands_desc.ppm"},
        {{"--tile", "512", "--roi", "7,3,505,509"}, "whole_roi.ppm"},
        {{"--roi", "7,3,505,509"}, "bands_roi.ppm"},
    };
    for (const auto &run : runs) {
      std::vector<std::string> args = base;
      args.insert(args.end(), run.how.begin(), run.how.end());
      args.insert(args.end(), {"--out", path(run.out)});
      RunResult r = vzhost(args);
      ASSERT_EQ(r.status, 0) << run.out << ": " << r.err;
    }
    EXPECT_EQ(vztest::read_file(path("bands.ppm")), vztest::read_file(path("whole.ppm")));
    EXPECT_EQ(vztest::read_file(path("bands_desc.ppm")), vztest::read_file(path("whole.ppm")));
    EXPECT_EQ(vztest::read_file(path("bands_roi.ppm")), vztest::read_file(path("whole_roi.ppm")));
  }
}

// Two PPM files (no alpha) count as opaque: the layer modes give what
// ImageMagick's -compose gives for the same files.
TEST_F(VzhostModuleTest, LayerModesOfPpmInputsAgreeWithImageMagick) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << kConvert << " is not installed";
  write_crop("fg.ppm", "astronaut.ppm", 320, 330, 64, 48);
  write_crop("bg.ppm", "coffee.ppm", 150, 120, 64, 48);
  const struct {
    const char *effect, *compose;
  } modes[] = {{"Multiply", "Multiply"}, {"Screen", "Screen"},   {"Overlay", "Overlay"},
               {"Difference", "Difference"}, {"Darken", "Darken"}, {"Lighten", "Lighten"}};
  for (const auto &m : modes) {
    RunResult r = vzhost({"--node", "Q_Layer", "--effect", m.effect, "--input", "Foreground=" + path("fg.ppm"),
                          "--input", "Background=" + path("bg.ppm"), "--out", path("layer.ppm")});
    ASSERT_EQ(r.status, 0) << m.effect << ": " << r.err;
    std::string cmd = std::string(kConvert) + " '" + path("bg.ppm") + "' '" + path("fg.ppm") + "' -compose " +
                      m.compose + " -composite -depth 8 'ppm:" + path("im.ppm") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    VzImage got = read("layer.ppm"), want = read("im.ppm"), background = read("bg.ppm");
    EXPECT_LE(max_difference(got, want), 2) << m.effect << " vs -compose " << m.compose;
    EXPECT_GT(max_difference(got, background), 20) << m.effect << " is more than its background";
  }
}

// The listing: no engine messages, optional inputs marked, the node types
// without texts shown as not available.
TEST_F(VzhostModuleTest, ListShowsNoErrorsAndMarksOptionalInputs) {
  copy_data_files();
  RunResult r = vzhost({"--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nQ_Layer: inputs Foreground, Background, Matte*; effects Normal, "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nQ_ColorOps: inputs Source; effects Hue Sat Bright, "), std::string::npos) << r.out;
  // A node type that has no texts yet (its name is in the registry, but its
  // entry function makes no node).
  size_t unavailable = r.out.find(": not available yet (its entry function makes no node)\n");
  if (unavailable != std::string::npos) {
    EXPECT_EQ(r.out.find(": Q_"), std::string::npos) << "no message of a probe";
  }
}

TEST_F(VzhostModuleTest, RefusalsOfWhatCannotMakeASoundPicture) {
  write_crop("a.ppm", "astronaut.ppm", 0, 0, 16, 12);
  const std::string a = path("a.ppm"), out = path("o.ppm");
  const struct {
    std::vector<std::string> args;
    const char *message;  // the end of standard error
    int status;
  } cases[] = {
      {{"--node", "Q_Layer", "--effect", "Multiply", "--input", "Foreground=" + a, "--out", out},
       "vzhost: Q_Layer Multiply needs the input Background: give --input Background=FILE\n", 1},
      {{"--node", "Q_ColorOps", "--out", out},
       "vzhost: Q_ColorOps Hue Sat Bright needs the input Source: give --input Source=FILE\n", 1},
      {{"--node", "Q_MathOps", "--effect", "Add", "--out", out},
       "vzhost: Q_MathOps Add needs the inputs SourceA, SourceB: give --input SourceA=FILE --input SourceB=FILE\n", 1},
      {{"--node", "Q_ColorOps", "--input", "Source=" + a, "--set", "saturation=1/0", "--out", out},
       "vzhost: bad value '1/0' for saturation: division by zero at offset 2 in \"1/0\"\n", 1},
      {{"--node", "Q_ColorOps", "--input", "Source=" + a, "--set", "saturation=1e999", "--out", out},
       "vzhost: bad value '1e999' for saturation: not a finite number\n", 1},
      {{"--node", "Q_ColorOps", "--input", "Source=" + a, "--roi", "16,0,20,4", "--out", out},
       "vzhost: Q_ColorOps: --roi 16,0,20,4 lies wholly outside the 16 x 12 frame\n", 1},
  };
  for (const auto &c : cases) {
    RunResult r = vzhost(c.args);
    const std::string want = c.message;
    EXPECT_TRUE(r.err.size() >= want.size() && r.err.compare(r.err.size() - want.size(), want.size(), want) == 0)
        << "standard error:\n"
        << r.err << "want its end:\n"
        << want;
    EXPECT_EQ(r.status, c.status) << want;
  }
  // The matte of a layer may be left out; a whole matte is fine as well.
  RunResult r = vzhost({"--node", "Q_Layer", "--effect", "Multiply", "--input", "Foreground=" + a, "--input",
                        "Background=" + a, "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
}

// FilmEffect has grain_amp and grain_amp_red, _green and _blue: four
// parameters of one value each, whose plugs grainAmpRed .. Blue also read as
// one colour named grainAmp. Each is set by its own name.
TEST_F(VzhostModuleTest, ParametersSharingAStemAreSetByTheirOwnNames) {
  write_crop("a.ppm", "astronaut.ppm", 100, 100, 32, 24);
  const std::string a = path("a.ppm");
  std::filesystem::copy_file(vztest::source_path("config/q_filmtypes.text"), path("q_filmtypes.text"));
  auto render = [&](const std::vector<std::string> &sets, const std::string &out) {
    std::vector<std::string> args{"--node", "Q_FilmEffect", "--input", "Source=" + a, "--out", path(out)};
    for (const std::string &s : sets) args.insert(args.end(), {"--set", s});
    RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read(out);
  };
  const VzImage base = render({}, "base.ppm");
  const VzImage amp = render({"grain_amp=4"}, "amp.ppm");
  const VzImage red = render({"grain_amp_red=4"}, "red.ppm");
  EXPECT_GT(max_difference(base, amp), 0);
  EXPECT_GT(max_difference(base, red), 0);
  EXPECT_GT(max_difference(amp, red), 0);
}

// Popups filled from the data files take an entry as its file names it, as
// the popup shows it, or by its number, and refuse anything else with the
// list of entries.
TEST_F(VzhostModuleTest, DataFilePopupsTakeTheirEntriesAndRefuseOthers) {
  write_crop("a.ppm", "astronaut.ppm", 100, 100, 32, 24);
  const std::string a = path("a.ppm");
  copy_data_files();
  auto run = [&](const std::string &node, const std::string &set, const std::string &input, const std::string &out) {
    return vzhost({"--node", node, "--input", input + "=" + a, "--set", set, "--out", path(out)});
  };
  // A wrong name: refused before rendering, with the entries listed.
  const struct {
    const char *node, *set, *input, *entry;
  } wrong[] = {
      {"Q_FilmEffect", "negFilm=junk", "Source", "VZ-800T"},
      {"Q_FilmEffect", "neg_film=VZ-8000T", "Source", "VZ-800T"},
      {"Q_FilmEffect", "print_film=99", "Source", "VZ-Print-Standard"},
      {"Q_LensFlare", "lens=junk", "Background", "Zoom 35-135mm"},
      {"Q_Glare", "type=junk", "Source", "Star"},
  };
  for (const auto &w : wrong) {
    RunResult r = run(w.node, w.set, w.input, "wrong.ppm");
    EXPECT_NE(r.status, 0) << w.set;
    EXPECT_NE(r.err.find("takes an entry of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(w.entry), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("wrong.ppm"))) << w.set;
  }
  // The film as the file names it, as the popup shows it and by its number
  // render the same picture, which is not the default one.
  RunResult r = run("Q_FilmEffect", "negFilm=Neg: VZ-800T", "Source", "item.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("Q_FilmEffect", "neg_film=VZ-800T", "Source", "file.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("Q_FilmEffect", "neg_film=vz-800t", "Source", "lower.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  r = vzhost({"--node", "Q_FilmEffect", "--params"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t at = r.out.find(" VZ-800T");
  ASSERT_NE(at, std::string::npos) << r.out;
  size_t number = r.out.rfind(", ", at);
  ASSERT_NE(number, std::string::npos);
  r = run("Q_FilmEffect", "neg_film=" + r.out.substr(number + 2, at - number - 2), "Source", "number.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("Q_FilmEffect", "grain_amp=1", "Source", "default.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  const VzImage item = read("item.ppm");
  EXPECT_EQ(max_difference(read("file.ppm"), item), 0);
  EXPECT_EQ(max_difference(read("lower.ppm"), item), 0);
  EXPECT_EQ(max_difference(read("number.ppm"), item), 0);
  EXPECT_GT(max_difference(read("default.ppm"), item), 0);
  // A flare by its file name, underscores and all.
  r = run("Q_LensFlare", "lens=Zoom_50-300mm", "Background", "flare.ppm");
  EXPECT_EQ(r.status, 0) << r.err;
}

// A configuration folder that does not exist, or lacks a file the node
// reads, is refused before anything renders.
TEST_F(VzhostModuleTest, MissingConfigurationIsRefusedBeforeRendering) {
  write_crop("a.ppm", "astronaut.ppm", 100, 100, 32, 24);
  const std::string a = path("a.ppm");
  for (const char *node : {"Q_FilmEffect", "Q_Blurs"}) {
    RunResult r = vztest::run_program(
        VZHOST_PATH, {"--plugin", VZMODULE_PATH, "--node", node, "--input", "Source=" + a, "--out", path("out.ppm")},
        {"DODADIVA_DOROD_ADO=" + path("nowhere"), vztest::kModuleLeakCheck}, dir);
    EXPECT_NE(r.status, 0) << node;
    EXPECT_NE(r.err.find("nowhere' (DODADIVA_DOROD_ADO) does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << "no engine message: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.ppm")));
  }
  // The scratch folder has q_config.text but no film types.
  RunResult r = vzhost({"--node", "Q_FilmEffect", "--input", "Source=" + a, "--out", path("out.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("has no q_filmtypes.text"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("out.ppm")));
}

// An error the engine reports while it renders (here the glare's convolution
// refused as too slow) makes the exit status non-zero; the picture the
// engine returned is written all the same, and standard error says so.
TEST_F(VzhostModuleTest, EngineErrorsDuringARenderFailTheRun) {
  write_crop("a.ppm", "astronaut.ppm", 100, 100, 256, 192);
  copy_data_files();
  RunResult r = vzhost({"--node", "Q_Glare", "--input", "Source=" + path("a.ppm"), "--set", "convolve=1", "--set",
                        "size=400", "--set", "threshold=0", "--out", path("out.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Convolve would be slow"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the engine reported an error while rendering frame 1; " + path("out.ppm")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::exists(path("out.ppm")));
  // The same without the convolution renders cleanly.
  r = vzhost({"--node", "Q_Glare", "--input", "Source=" + path("a.ppm"), "--out", path("ok.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Float samples the engine's fix range cannot hold: NaN becomes 0, infinities
// and values beyond the range its ends (a blur of radius 0 returns them
// unchanged), with one warning for the file.
TEST_F(VzhostModuleTest, NonFiniteAndOutOfRangeFloatSamplesSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float in[] = {nan, inf, -inf, 1e9f, -1e9f, 0.5f, 524288.0f, 0.25f};
  const float want[] = {0.0f, 524288.0f, -524288.0f, 524288.0f, -524288.0f, 0.5f, 524288.0f, 0.25f};
  VzImage img;
  img.width = 8;
  img.height = 1;
  img.channels = 1;
  img.bytes = 4;
  img.samples.resize(sizeof in);
  memcpy(img.samples.data(), in, sizeof in);
  std::string err;
  ASSERT_TRUE(vz_write_image(path("in.pfm"), img, &err)) << err;
  RunResult r = vzhost({"--node", "Q_Blurs", "--input", "Source=" + path("in.pfm"), "--set", "blur_amount=0",
                        "--out", path("out.pfm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vzhost: warning: " + path("in.pfm") +
                       " holds 6 samples that are not finite or lie outside -524288 .. 524288: NaN is taken as 0, "
                       "the others as the nearer end\n");
  VzImage out = read("out.pfm");
  ASSERT_EQ(out.samples.size(), sizeof in);
  for (int i = 0; i < 8; i++) {
    float v;
    memcpy(&v, &out.samples[(size_t)i * 4], 4);
    EXPECT_EQ(v, want[i]) << "sample " << i << " (" << in[i] << ")";
  }
}

// A foreground smaller than the frame covers only its own pixels: Layer
// Normal leaves the background as it is everywhere else.
TEST_F(VzhostModuleTest, SmallerInputCoversOnlyItsOwnPixels) {
  const VzImage bg = write_crop("bg.ppm", "coffee.ppm", 100, 100, 160, 120);
  const VzImage fg = write_crop("fg.ppm", "astronaut.ppm", 200, 200, 80, 60);
  RunResult r = vzhost({"--node", "Q_Layer", "--effect", "Normal", "--input", "Foreground=" + path("fg.ppm"),
                        "--input", "Background=" + path("bg.ppm"), "--out", path("out.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  const VzImage out = read("out.ppm");
  ASSERT_EQ(out.width, 160);
  ASSERT_EQ(out.height, 120);
  // The foreground lies at the frame's origin: its bottom-left corner.
  size_t wrong = 0, wrongInside = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++) {
      const bool inside = x < 80 && y >= 60;
      const unsigned char *want =
          inside ? &fg.samples[((size_t)(y - 60) * 80 + x) * 3] : &bg.samples[((size_t)y * 160 + x) * 3];
      const unsigned char *got = &out.samples[((size_t)y * 160 + x) * 3];
      if (memcmp(want, got, 3) != 0) (inside ? wrongInside : wrong)++;
    }
  EXPECT_EQ(wrong, 0u) << "pixels outside the foreground that differ from the background";
  EXPECT_EQ(wrongInside, 0u) << "pixels of the foreground that differ from it";
}

// A number picks the effect by its place in --list, whatever the node's
// selector holds.
TEST_F(VzhostModuleTest, EffectsByNumber) {
  write_crop("a.ppm", "astronaut.ppm", 100, 100, 32, 24);
  for (const char *node : {"Q_ColorOps", "Q_Blurs"}) {
    RunResult r = vzhost({"--node", node, "--effect", "1", "--input", "Source=" + path("a.ppm"), "--out",
                          path("number.ppm")});
    ASSERT_EQ(r.status, 0) << node << ": " << r.err;
    const std::string second = std::string(node) == "Q_ColorOps" ? "Monochrome" : "Blur_Channels";
    r = vzhost({"--node", node, "--effect", second, "--input", "Source=" + path("a.ppm"), "--out", path("name.ppm")});
    ASSERT_EQ(r.status, 0) << node << ": " << r.err;
    EXPECT_EQ(max_difference(read("number.ppm"), read("name.ppm")), 0) << node;
  }
}

// Input sequences: every frame is checked before the first renders.
TEST_F(VzhostModuleTest, SequenceFramesAreCheckedBeforeRendering) {
  write_crop("s0001.ppm", "astronaut.ppm", 0, 0, 32, 24);
  write_crop("s0002.ppm", "astronaut.ppm", 0, 0, 32, 20);
  RunResult r = vzhost({"--node", "Q_Blurs", "--input", "Source=" + path("s%04d.ppm"), "--frames", "1-2", "--out",
                        path("o%04d.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("frame 2 (" + path("s0002.ppm") + ") is 32 x 20"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("o0001.ppm")));
}

// --params lists every parameter of every effect of every node type without
// an error, and each parameter it lists is one --set takes. Of a value the
// engine turns into its units by the frame's width, it names the pixel
// aspect where the value has a height: the second of a pair (x, y), never
// a single value. The node types are split over this many tests (by their
// place in the listing), so that a parallel test run spreads them.
constexpr int kParamsParts = 8;

class VzhostParamsTest : public VzhostModuleTest, public ::testing::WithParamInterface<int> {
 protected:
  // The node types of the listing, asked of vzhost once a process (the
  // listing is the module's, the same for every test).
  std::vector<std::string> node_types() {
    static const RunResult list = vzhost({"--list"});
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<std::string> nodes;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      size_t colon = line.find(": inputs ");
      if (colon != std::string::npos) nodes.push_back(line.substr(0, colon));
    }
    return nodes;
  }
};

TEST_P(VzhostParamsTest, ParamsListsEveryEffectOfEveryNodeType) {
  copy_data_files();
  const std::vector<std::string> nodes = node_types();
  ASSERT_EQ(nodes.size(), 97u);
  for (size_t k = static_cast<size_t>(GetParam()); k < nodes.size(); k += kParamsParts) {
    const std::string &node = nodes[k];
    RunResult r = vzhost({"--node", node, "--params"});
    EXPECT_EQ(r.status, 0) << node << ": " << r.err;
    EXPECT_EQ(r.err, "") << node;
    EXPECT_NE(r.out.find(node + " "), std::string::npos) << node << ": " << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << node << ": " << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("the engine's fixed point takes it times ") == std::string::npos &&
          line.find("the engine's fixed point takes it in half widths") == std::string::npos)
        continue;
      const bool pair = line.find(" (plugs ") != std::string::npos;
      EXPECT_EQ(line.find("(a height times the pixel aspect too)") != std::string::npos, pair) << node << ": " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, VzhostParamsTest, ::testing::Range(0, kParamsParts));

// What --params says of a few parameters.
TEST_F(VzhostModuleTest, ParamsTellTheChoicesOfAParameter) {
  copy_data_files();
  RunResult r = vzhost({"--node", "Q_Glare", "--params"});
  EXPECT_NE(r.out.find("\n  convolve (plug convolve): default 0; one of 0 NO, 1 YES, 2 Even if slow\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  type (plug type): default \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("an entry of q_glares.text: 0 "), std::string::npos) << r.out;
}

// A stamp file of 350 records that claim 4096 x 4096 pixels and hold none
// (4.6 KB), in each collection FilmDamage draws from, costs a message per
// file: the render is the one without it, and it fits in 4 GB of address
// space (the address-space limit is left out under AddressSanitizer, which
// reserves terabytes).
TEST_F(VzhostModuleTest, FilmDamageRendersBesideAStampFileThatCannotFillItsSizes) {
  write_crop("a.ppm", "astronaut.ppm", 150, 60, 128, 96);
  copy_shipped({"stamps"});
  const std::vector<std::string> args{"--node", "Q_FilmDamage", "--effect", "FilmDamage", "--input",
                                      "Source=" + path("a.ppm"), "--out", path("o.ppm")};
  RunResult r = vzhost(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string base = vztest::read_file(path("o.ppm"));
  std::string hostile = std::string("GMIF\1") + std::string(11, '\0');
  for (int i = 0; i < 350; i++) hostile += std::string("\0\0\20\0\20\144\0\144\0\0\0\0\0", 13);
  ASSERT_EQ(hostile.size(), 4566u);
  int collections = 0;
  for (const auto &e : std::filesystem::directory_iterator(path("stamps"))) {
    std::ofstream(e.path() / "0_empty.gmi", std::ios::binary) << hostile;
    collections++;
  }
  ASSERT_GE(collections, 3);
  unlink(path("o.ppm").c_str());
  r = VZ_HAS_ASAN ? vzhost(args) : vzhost_after("ulimit -v 4000000", args);
  // The picture is the one without the damaged file; the engine's warning
  // about it still fails the run, as every engine warning does.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the engine reported an error while rendering frame 1"), std::string::npos) << r.err;
  EXPECT_TRUE(vztest::read_file(path("o.ppm")) == base);
  size_t messages = 0;
  for (size_t at = 0; (at = r.err.find("stamp 4096 x 4096 has data for 0 samples, skipped", at)) != std::string::npos;
       at++)
    messages++;
  EXPECT_GE(messages, 1u) << r.err;
  EXPECT_LE(messages, (size_t)collections) << r.err;
}

// A render that the address space cannot hold ends with a message that says
// memory ran out, whichever allocation fails first, and never with an abort:
// under limits from too small for the frame's buffer to enough for all. The
// input's copy in host pixels is counted before it is made: a limit that
// lets the file be read but not copied is refused with the render's needs.
TEST_F(VzhostModuleTest, RendersUnderAnAddressSpaceLimitSayMemoryRanOut) {
#if VZ_HAS_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit; the dev build runs this test";
#else
  write_noise("big.ppm", 2400, 1600);   // 11.5 MB
  write_noise("wide.ppm", 3000, 3000);  // 27 MB, and 36 MB in host pixels
  // FilmDamage's own stamps, so that only memory can fail the render.
  copy_shipped({"stamps"});
  const struct {
    const char *node, *effect, *input;
    std::vector<int> mb;  // the limits
  } cases[] = {
      {"Q_FilmDamage", "FilmDamage", "big.ppm", {160, 220, 300, 400, 600, 2000}},
      {"Q_ColorOps", "Hue_Sat_Bright", "wide.ppm", {70, 90, 110, 130, 150, 2000}},
  };
  for (const auto &c : cases) {
    int failed = 0, rendered = 0;
    for (int mb : c.mb) {
      SCOPED_TRACE(std::string(c.node) + " at " + std::to_string(mb) + " MB");
      unlink(path("o.pfm").c_str());
      RunResult r = vzhost_after("ulimit -v " + std::to_string(mb * 1024),
                                 {"--node", c.node, "--effect", c.effect, "--input",
                                  std::string("Source=") + path(c.input), "--threads", "8", "--out", path("o.pfm")});
      if (r.status == 0) {
        rendered++;
        continue;
      }
      failed++;
      EXPECT_EQ(r.status, 1) << r.err;
      // vzhost's own last word says it (the engine's report before it is not
      // enough): about the node when the render ran out, about the output
      // file when its write did (which of the two comes first depends on
      // where the workers' stacks and the allocator's arenas fall).
      const size_t from = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
      const std::string last = r.err.substr(from == std::string::npos ? 0 : from + 1);
      const bool says = (last.rfind("vzhost: " + std::string(c.node) + ": ", 0) == 0 ||
                         last.rfind("vzhost: " + path("o.pfm") + ": out of memory while writing", 0) == 0) &&
                        (last.find("out of memory") != std::string::npos ||
                         last.find("that the address-space limit (ulimit -v) leaves") != std::string::npos);
      EXPECT_TRUE(says) << r.err;
      EXPECT_EQ(access(path("o.pfm").c_str(), F_OK), -1);
    }
    EXPECT_GT(failed, 0) << c.node;
    EXPECT_GT(rendered, 0) << c.node;
  }
  // Near this limit memory often runs out again while the message that says
  // so is written: the run still ends with a status of its own, every time.
  for (int run = 0; run < 16; run++) {
    SCOPED_TRACE("Q_FilmDamage at 300 MB, run " + std::to_string(run));
    unlink(path("o.pfm").c_str());
    RunResult r = vzhost_after("ulimit -v " + std::to_string(300 * 1024),
                               {"--node", "Q_FilmDamage", "--effect", "FilmDamage", "--input",
                                "Source=" + path("big.ppm"), "--threads", "8", "--out", path("o.pfm")});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
  }
#endif
}

// An interrupt stops the render and says so; nothing is written. The render
// is the long motion blur of the next test (a far zoom without subpixel
// walks), so the signal a second in finds it running (or not yet started).
TEST_F(VzhostModuleTest, AnInterruptedRenderSaysSo) {
  write_noise("big.ppm", 3000, 2000);
  RunResult r = vztest::run_program(
      "/bin/sh",
      {"-c", "\"$0\" \"$@\" & p=$!; sleep 1; kill -INT $p; wait $p", VZHOST_PATH, "--plugin", VZMODULE_PATH,
       "--node", "Q_BlurMotion", "--effect", "Blur_Motion", "--input", "Source=" + path("big.ppm"), "--threads", "8",
       "--set", "to_z_dist=0.35", "--set", "subpixel=0", "--out", path("o.pfm")},
      {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  EXPECT_EQ(r.status, 130) << r.err;
  // Stopped in the render, or before it when the machine is slow to start.
  const bool said = r.err.find("vzhost: Q_BlurMotion: the render of frame 1 was interrupted\n") != std::string::npos ||
                    r.err.find("vzhost: interrupted before frame 1\n") != std::string::npos;
  EXPECT_TRUE(said) << r.err;
  EXPECT_EQ(r.err.find("made no pixels"), std::string::npos) << r.err;
  EXPECT_EQ(access(path("o.pfm").c_str(), F_OK), -1);
}

// An interrupt stops a long render at 8 workers soon: a zooming motion blur
// without subpixel walks of a large frame, which takes seconds to its end
// optimised and over ten under AddressSanitizer, exits with the interrupt's
// status and message well within seconds of the signal (the loop looks every
// 16 rows, and the rows are kept short enough that this stays well inside
// the bound on a loaded machine; the shell measures from the signal to the
// exit).
TEST_F(VzhostModuleTest, AnInterruptStopsALongRenderSoon) {
  write_noise("big.ppm", 3000, 3000);
  RunResult r = vztest::run_program(
      "/bin/sh",
      {"-c",
       "\"$0\" \"$@\" & p=$!; sleep 1; t0=$(date +%s%N); kill -INT $p; wait $p; s=$?; t1=$(date +%s%N); "
       "echo $(( (t1 - t0) / 1000000 )); exit $s",
       VZHOST_PATH, "--plugin", VZMODULE_PATH, "--node", "Q_BlurMotion", "--effect", "Blur_Motion", "--input",
       "Source=" + path("big.ppm"), "--set", "to_z_dist=0.5", "--set", "subpixel=0", "--threads", "8", "--out",
       path("o.ppm")},
      {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  EXPECT_EQ(r.status, 130) << r.err;
  const bool said = r.err.find("vzhost: Q_BlurMotion: the render of frame 1 was interrupted\n") != std::string::npos ||
                    r.err.find("vzhost: interrupted before frame 1\n") != std::string::npos;
  EXPECT_TRUE(said) << r.err;
  const size_t at = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
  const long ms = atol(r.out.c_str() + (at == std::string::npos ? 0 : at + 1));
  EXPECT_GT(ms, 0) << r.out;
  // A guard against a render that goes on after the signal, not a measure of
  // speed: a loaded machine under the sanitizers takes seconds to unwind.
  EXPECT_LT(ms, 60000) << "milliseconds from the signal to the exit";
  EXPECT_EQ(access(path("o.ppm").c_str(), F_OK), -1);
}

// An interrupt ends the check of a switch's expression at every frame of a
// long run of frames (two thousand million of them) before the render, at
// once, with status 130 and a message; the first one once passed unseen. A
// run still there after a minute is killed by the hang guard (status 137).
TEST_F(VzhostModuleTest, AnInterruptEndsTheCheckOfALongRunOfFrames) {
  write_noise("small.ppm", 16, 16);
  RunResult r = vztest::run_program(
      "/bin/sh",
      {"-c", "timeout --foreground -s KILL 60 \"$@\" & p=$!; sleep 3; kill -INT $p; wait $p", "sh", VZHOST_PATH,
       "--plugin", VZMODULE_PATH, "--node", "Q_ColorOps", "--input", "Source=" + path("small.ppm"), "--set",
       "preserve_luma=time>0", "--frames", "1-16000000", "--out", path("o%d.ppm")},
      {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("vzhost: interrupted while checking the values given as expressions, before frame 1; frames 1 to "
                          "16000000 were not rendered\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(access(path("o1.ppm").c_str(), F_OK), -1);
}

// The frame a node renders from inputs of different sizes, by its kind, as
// the README says: a node with a clip mode takes the largest width and
// height of its first two inputs, whatever the size of a third; every other
// node takes its first input's frame, whatever the size of the others.
enum class FrameOf { kFirstInput, kLargestOfTwo };

struct FrameCase {
  const char *node;
  std::vector<std::string> inputs;  // as --list names them, in its order
  FrameOf frame;
  const char *readme;  // the words naming the node in the README's passage on its kind
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.node; }

constexpr FrameOf kFirst = FrameOf::kFirstInput, kLargest = FrameOf::kLargestOfTwo;
const char *const kOneEffectNodes = "their one-effect nodes such as `Q_WipeLine` and `Q_DissolveLuma`";

// Every node type of more than one input.
const FrameCase kFrameCases[] = {
    // node                inputs                                   frame     README
    {"Q_LensFlare", {"Background", "Track"}, kFirst, "`Q_LensFlare`'s `Track`"},
    {"Q_Glint", {"Source", "Background", "Q_Mask"}, kLargest, "`Q_Glint`"},
    {"Q_Glare", {"Source", "Background", "Q_Mask"}, kLargest, "`Q_Glare`"},
    {"Q_Glows", {"Source", "Background", "Q_Mask"}, kLargest, "`Q_Glows`"},
    {"Q_Streaks", {"Source", "Q_Mask"}, kFirst, "`Q_Streaks`"},
    {"Q_EdgeRays", {"Source", "Background", "Q_Mask"}, kLargest, "`Q_EdgeRays`"},
    {"Q_Rays", {"Source", "Background", "Q_Mask"}, kLargest, "`Q_Rays`"},
    {"Q_DropShadow", {"Foreground", "Background", "Matte"}, kLargest, "`Q_DropShadow`"},
    {"Q_Mosaic", {"Source", "Q_Mask"}, kFirst, "`Q_Mosaic`"},
    {"Q_Wipes", {"From", "To"}, kLargest, "`Q_Wipes`"},
    {"Q_WipeLine", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeCircle", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeRectangle", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeStar", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeClock", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeWedge", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeDoubleWedge", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeFourWedges", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeDots", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeChecker", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeStripes", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeBlobs", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeCells", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipePixelate", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeDiffuse", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeBubble", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeClouds", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeRings", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_WipeTiles", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_SwishPan", {"From", "To"}, kLargest, "`Q_SwishPan`"},
    {"Q_Dissolves", {"From", "To"}, kLargest, "`Q_Dissolves`"},
    {"Q_DissolveStatic", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveSpeckle", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveDiffuse", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveBubble", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveWaves", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolvePuddle", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveVortex", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveBlur", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveLuma", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveFilm", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_DissolveGlow", {"From", "To"}, kLargest, kOneEffectNodes},
    {"Q_Warps", {"Source", "Q_Mask"}, kFirst, "`Q_Warps`"},
    {"Q_WarpDrops", {"Source", "Centers", "Q_Mask"}, kFirst, "`Q_WarpDrops`' `Centers`"},
    {"Q_Distort", {"Source", "Lens", "Q_Mask"}, kFirst, "the `Lens` of `Q_Distort`"},
    {"Q_Blurs", {"Source", "Q_Mask"}, kFirst, "`Q_Blurs`"},
    {"Q_RackDfComp", {"Foreground", "Background", "Matte"}, kLargest, "`Q_RackDfComp`"},
    {"Q_BlurMotion", {"Source", "Q_Mask"}, kFirst, "`Q_BlurMotion`"},
    {"Q_EdgeBlur", {"Source", "Matte"}, kFirst, "`Q_EdgeBlur`"},
    {"Q_ZDepthCueBlur", {"Source", "ZBuffer"}, kLargest, "`Q_ZDepthCueBlur`"},
    {"Q_Emboss", {"Source", "Bumps", "Q_Mask"}, kFirst, "`Q_Emboss`'s `Bumps`"},
    {"Q_Diffuse", {"Source", "Q_Mask"}, kFirst, "`Q_Diffuse`"},
    {"Q_Sparkles", {"Background", "Q_Mask"}, kFirst, "`Q_Sparkles`"},
    {"Q_ZFog", {"Source", "ZBuffer"}, kLargest, "`Q_ZFog`"},
    {"Q_EdgeFlash", {"Foreground", "Background", "Matte"}, kLargest, "`Q_EdgeFlash`"},
    {"Q_MatteOpsComp", {"Foreground", "Background", "Matte"}, kLargest, "`Q_MatteOpsComp`"},
    {"Q_MathOps", {"SourceA", "SourceB"}, kLargest, "`Q_MathOps`"},
    {"Q_Layer", {"Foreground", "Background", "Matte"}, kLargest, "`Q_Layer`"},
    {"Q_FeedbackDistort", {"Source", "Lens"}, kFirst, "`Q_FeedbackDistort`"},
    {"Q_FlickerMatch", {"Source", "Match"}, kFirst, "`Q_FlickerMatch`"},
    {"Q_FlickerRmMatte", {"Source", "Matte"}, kFirst, "`Q_FlickerRmMatte`"},
    {"Q_FlickerMchMatte", {"Source", "Match", "Matte"}, kFirst, "`Q_FlickerMchMatte`"},
    {"Q_ZapTo", {"ToObject", "Background"}, kLargest, "`Q_ZapTo`"},
    {"Q_ZapFrom", {"FromObject", "Background", "Q_Mask"}, kLargest, "`Q_ZapFrom`"},
};

// The README's passage on the nodes of a kind: from its first words up to
// the next passage's.
std::string frame_passage(FrameOf frame) {
  const std::string readme = vztest::readme_text();
  const std::string largest = "A node with a clip mode (`--params` shows its `clipMode`) renders the largest width "
                              "and height of its first two inputs (of those given), whatever the size of a third";
  const std::string first = "Every other node renders its first input's frame, whatever the size of the others";
  const std::string after = "An input smaller than the frame shows what lies under it outside its own pixels";
  const size_t a = readme.find(largest), b = readme.find(first), c = readme.find(after);
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || !(a < b && b < c)) return "";
  return frame == kLargest ? readme.substr(a, b - a) : readme.substr(b, c - b);
}

// The table names every node type of more than one input, with its inputs
// as --list gives them, and the README names each in the passage on its
// kind.
TEST_F(VzhostModuleTest, TheFrameOfEveryNodeOfSeveralInputsIsInTheReadme) {
  copy_data_files();
  const RunResult list = vzhost({"--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> listed, table;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": inputs "), semicolon = line.find(';');
    if (colon == std::string::npos || semicolon == std::string::npos) continue;
    const std::string inputs = line.substr(colon + 9, semicolon - colon - 9);
    if (inputs.find(", ") != std::string::npos) listed.push_back(line.substr(0, colon) + ": " + inputs);
  }
  for (const FrameCase &c : kFrameCases) {
    std::string inputs;
    for (const std::string &in : c.inputs) inputs += (inputs.empty() ? "" : ", ") + in;
    table.push_back(std::string(c.node) + ": " + inputs);
  }
  // --list marks the inputs that may be left out.
  for (std::string &l : listed) l.erase(std::remove(l.begin(), l.end(), '*'), l.end());
  EXPECT_EQ(listed, table);
  for (const FrameOf frame : {kLargest, kFirst}) {
    const std::string passage = frame_passage(frame);
    ASSERT_FALSE(passage.empty()) << "the README's passages on the frames of nodes";
    for (const FrameCase &c : kFrameCases) {
      if (c.frame == frame) {
        EXPECT_NE(passage.find(c.readme), std::string::npos) << c.node << ": " << c.readme;
      }
    }
  }
}

class VzhostFrameTest : public VzhostModuleTest, public ::testing::WithParamInterface<FrameCase> {};

// With a first input of 40 x 30, a second of 24 x 50 and a third of
// 56 x 60, a node renders 40 x 30 (its first input's frame) or 40 x 50 (the
// largest of the first two), as its kind says; --params shows the clip mode
// of a node that takes the largest.
TEST_P(VzhostFrameTest, RendersTheFrameOfItsKind) {
  const FrameCase &c = GetParam();
  copy_data_files();
  const int sizes[3][2] = {{40, 30}, {24, 50}, {56, 60}};
  std::vector<std::string> args{"--node", c.node, "--out", path("o.ppm")};
  for (size_t i = 0; i < c.inputs.size(); i++) {
    const std::string file = "in" + std::to_string(i) + ".ppm";
    write_noise(file, sizes[i][0], sizes[i][1]);
    args.insert(args.end(), {"--input", c.inputs[i] + "=" + path(file)});
  }
  const RunResult r = vzhost(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const VzImage out = read("o.ppm");
  EXPECT_EQ(out.width, 40);
  EXPECT_EQ(out.height, c.frame == kLargest ? 50 : 30);
  const RunResult params = vzhost({"--node", c.node, "--params"});
  ASSERT_EQ(params.status, 0) << params.err;
  EXPECT_EQ(params.out.find("\n  clipMode (plug clipMode): ") != std::string::npos, c.frame == kLargest)
      << params.out;
}

INSTANTIATE_TEST_SUITE_P(Nodes, VzhostFrameTest, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.node); });

}  // namespace

#endif  // VZMODULE_PATH
