// What vzhost tells a user, through the plug-in module: popups kept as
// numbers take only their items, the engine's messages while it starts up
// fail the run, data files without entries are refused, and --params names
// every parameter as --set takes it, with defaults in their shortest form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"

#ifdef VZMODULE_PATH

#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;

class VzhostMessagesTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    // A small noisy picture, and the shipped data files.
    write_noise("a.ppm", 24, 16, 7);
    for (const char *f : {"q_filmtypes.text", "q_lensflares.text", "q_glares.text"})
      std::filesystem::copy_file(vztest::source_path(std::string("config/") + f), path(f),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // A noisy 8-bit RGB picture of w x h pixels, written as a PPM file.
  void write_noise(const std::string &name, int w, int h, uint32_t seed) {
    VzImage img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.bytes = 1;
    img.samples.resize((size_t)w * h * 3);
    for (unsigned char &v : img.samples) v = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
    std::string err;
    ASSERT_TRUE(vz_write_image(path(name), img, &err)) << err;
  }

  void write(const std::string &name, const std::string &text) {
    std::ofstream(path(name), std::ios::trunc) << text;
  }

  // The settings of the fixture's configuration file.
  static std::string settings() {
    return "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n";
  }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A choice that the node keeps as a number takes an item's name or its
// number, a whole number from 0 to the last item's; anything else is
// refused with the items, as the popups kept as text are.
TEST_F(VzhostMessagesTest, ChoicesGivenAsNumbersTakeOnlyTheirItems) {
  const struct {
    const char *node, *input, *set, *items;
  } refused[] = {
      {"Q_Blurs", "Source", "filter=3", "Box, Triangle, Gauss, not '3'"},
      {"Q_Blurs", "Source", "filter=99", "Box, Triangle, Gauss, not '99'"},
      {"Q_Blurs", "Source", "filter=-5", "Box, Triangle, Gauss, not '-5'"},
      {"Q_Blurs", "Source", "filter=1.5", "Box, Triangle, Gauss, not '1.5'"},
      {"Q_Blurs", "Source", "filter=1+1", "Box, Triangle, Gauss, not '1+1'"},
      {"Q_Blurs", "Source", "filter=nan", "Box, Triangle, Gauss, not 'nan'"},
      {"Q_Blurs", "Source", "filter=Median", "Box, Triangle, Gauss, not 'Median'"},
      {"Q_Streaks", "Source", "combine=2", "Add, Screen, not '2'"},
      {"Q_Streaks", "Source", "wrap=7", "No, Tile, Reflect, not '7'"},
      {"Q_FilmEffect", "Source", "defield=4", "No, Keep Field1, Keep Field2, Merge, not '4'"},
      {"Q_FilmEffect", "Source", "defield=1.5", "No, Keep Field1, Keep Field2, Merge, not '1.5'"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.set);
    RunResult r = vzhost({"--node", c.node, "--input", std::string(c.input) + "=" + path("a.ppm"), "--set", c.set,
                          "--out", path("no.ppm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, " takes one of " + std::string(c.items))) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("no.ppm")));
  }
  // An item by name, by its number and by a whole number written otherwise
  // give one picture; another item another.
  std::map<std::string, std::string> pictures;
  for (const char *filter : {"Triangle", "triangle", "1", "1.0", "Gauss"}) {
    const std::string out = path(std::string("f_") + filter + ".ppm");
    RunResult r = vzhost({"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm"), "--set",
                          std::string("filter=") + filter, "--set", "blur_amount=3", "--out", out});
    ASSERT_EQ(r.status, 0) << filter << ": " << r.err;
    pictures[filter] = vztest::read_file(out);
  }
  EXPECT_EQ(pictures["triangle"], pictures["Triangle"]);
  EXPECT_EQ(pictures["1"], pictures["Triangle"]);
  EXPECT_EQ(pictures["1.0"], pictures["Triangle"]);
  EXPECT_NE(pictures["Gauss"], pictures["Triangle"]);
}

// The popups and radios of every node type, found in --params: one past the
// last item is refused with the items, before the node is built. One
// choice a node type (one of several values where there is one), each
// value of it in turn. The node types are split over a few tests so that a
// parallel run spreads them.
constexpr int kChoiceParts = 4;

class VzhostChoiceSweep : public VzhostMessagesTest, public ::testing::WithParamInterface<int> {};

TEST_P(VzhostChoiceSweep, EveryNodesChoicesRefuseANumberPastTheirItems) {
  RunResult list = vzhost({"--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> nodes;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": inputs ");
    if (colon != std::string::npos) nodes.push_back(line.substr(0, colon));
  }
  ASSERT_GT(nodes.size(), 90u);
  int checked = 0;
  for (size_t k = static_cast<size_t>(GetParam()); k < nodes.size(); k += kChoiceParts) {
    const std::string &node = nodes[k];
    RunResult params = vzhost({"--node", node, "--params"});
    ASSERT_EQ(params.status, 0) << node << ": " << params.err;
    // The node's first choice, or its first of several values: the effect
    // that shows it, its name, its values and how many items it has.
    struct Choice {
      std::string effect, name;
      size_t values = 0, items = 0;
    } pick;
    std::string effect;
    std::istringstream plines(params.out);
    for (std::string line; std::getline(plines, line);) {
      if (line.rfind(node + " ", 0) == 0) {
        effect = line.substr(node.size() + 1, line.find(": ") - node.size() - 1);
        continue;
      }
      const size_t one = line.find("; one of 0 ");
      const size_t plug = line.find(" (plug");
      if (one == std::string::npos || plug == std::string::npos || line.rfind("  ", 0) != 0) continue;
      Choice c;
      c.effect = effect;
      c.name = line.substr(2, plug - 2);
      if (c.name.find(", ") != std::string::npos) continue;  // values of their own: each has its own line
      const std::string items = line.substr(one + 9);
      while (items.find(", " + std::to_string(c.items + 1) + " ") != std::string::npos) c.items++;
      c.items++;
      c.values = (size_t)std::count(line.begin() + (long)plug, line.begin() + (long)line.find("): "), ',') + 1;
      if (pick.values == 0 || (pick.values == 1 && c.values > 1)) pick = c;
    }
    if (pick.values == 0) continue;
    for (char &c : pick.effect)
      if (c == ' ') c = '_';
    // Every value past the items in turn: "wrap=3,0", then "wrap=0,3".
    for (size_t v = 0; v < pick.values; v++) {
      std::string set = pick.name + "=";
      for (size_t j = 0; j < pick.values; j++) set += (j ? "," : "") + (j == v ? std::to_string(pick.items) : "0");
      SCOPED_TRACE(node + " " + pick.effect + " --set " + set);
      RunResult r = vzhost({"--node", node, "--effect", pick.effect, "--set", set, "--size", "8x8", "--dump-plugs"});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, "vzhost: parameter " + pick.name + " takes one of ")) << r.err;
      EXPECT_TRUE(has(r.err, ", not '" + std::to_string(pick.items) + "'")) << r.err;
      EXPECT_FALSE(has(r.out, "node ")) << "no node is built: " << r.out;
      checked++;
    }
  }
  EXPECT_GT(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(Parts, VzhostChoiceSweep, ::testing::Range(0, kChoiceParts));

// Warnings and errors the engine reports while it starts up (its settings,
// its look-up tables, custom effects) fail the run as those of a render do:
// the picture is written, standard error says why, and the status is 1.
TEST_F(VzhostMessagesTest, StartUpMessagesFailTheRun) {
  // atLoad: reported as the module loads, so --list reports it too (a
  // look-up table is read when a node is made).
  const struct {
    const char *config, *report;
    bool atLoad;
  } cases[] = {
      {"input_lut: nosuch_lut.txt\n", "Can't open LUT file nosuch_lut.txt", false},
      {"output_lut: nosuch_lut.txt\n", "Can't open LUT file nosuch_lut.txt", false},
      {"(define Broken (Source) dest = (no_such_function Source))\n", "unknown function 'no_such_function'", true},
  };
  const std::vector<std::string> blur{"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm")};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    write("q_config.text", settings() + c.config);
    std::vector<std::string> args = blur;
    args.insert(args.end(), {"--out", path("o.ppm")});
    std::filesystem::remove(path("o.ppm"));
    RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.report)) << r.err;
    EXPECT_TRUE(has(r.err, "vzhost: the engine reported 1 warning or error before rendering (see above)")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("o.ppm")));
    // What renders nothing says it too.
    for (const char *what : {"--params", "--list"}) {
      if (std::string(what) == "--list" && !c.atLoad) continue;
      RunResult p = vzhost({"--node", "Q_Blurs", what});
      EXPECT_EQ(p.status, 1) << what;
      EXPECT_TRUE(has(p.err, c.report)) << p.err;
      EXPECT_TRUE(has(p.err, "vzhost: the engine reported 1 warning or error (see above)\n")) << p.err;
    }
  }
  // A setting it cannot read: the engine names it, and the others it then
  // misses.
  write("q_config.text", "multi_process_enable: banana\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n");
  RunResult r = vzhost({"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm"), "--out", path("o.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Illegal value in config file for multi_process_enable: banana")) << r.err;
  EXPECT_TRUE(has(r.err, " before rendering (see above)")) << r.err;
  // The settings alone: no message, status 0.
  write("q_config.text", settings());
  r = vzhost({"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm"), "--out", path("o.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A data file that is there but holds no entry a popup can offer (empty,
// or nothing the engine can read) is refused before anything renders, as a
// missing one is; a complete one renders.
TEST_F(VzhostMessagesTest, DataFilesWithoutEntriesAreRefused) {
  const struct {
    const char *node, *input, *file, *text, *report;
  } cases[] = {
      {"Q_Glare", "Source", "q_glares.text", "", "has no entries in q_glares.text (parameter type "},
      {"Q_Glare", "Source", "q_glares.text", "// nothing but a comment\n", "has no entries in q_glares.text"},
      {"Q_LensFlare", "Background", "q_lensflares.text", "", "has no entries in q_lensflares.text"},
      {"Q_FilmEffect", "Source", "q_filmtypes.text", "", "has no entries in q_filmtypes.text"},
      {"Q_FilmEffect", "Source", "q_filmtypes.text", "garbled text ( [ ] no films\n",
       "has no entries in q_filmtypes.text"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": '" + c.text + "'");
    const std::string keep = vztest::read_file(path(c.file));
    write(c.file, c.text);
    RunResult r = vzhost({"--node", c.node, "--input", std::string(c.input) + "=" + path("a.ppm"), "--out",
                          path("o.ppm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "vzhost: the configuration folder '" + dir + "' (DODADIVA_DOROD_ADO) " + c.report))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("o.ppm")));
    write(c.file, keep);
    r = vzhost({"--node", c.node, "--input", std::string(c.input) + "=" + path("a.ppm"), "--out", path("o.ppm")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("o.ppm")));
    std::filesystem::remove(path("o.ppm"));
  }
}

// The memory check says what is short before the numbers.
TEST_F(VzhostMessagesTest, TheMemoryCheckSaysNotEnoughMemory) {
  extra_env = {"VAZADARA_MAX_MEMORY_MB=3"};
  RunResult r = vzhost({"--node", "Q_Blurs", "--size", "1000x1000", "--out", path("o.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "vzhost: Q_Blurs: not enough memory: frame 1 (1000 x 1000 pixels of ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("o.ppm")));
}

// --params names each parameter as --set takes it: a value the texts write
// on its own by its own name, a run of them together only where that name
// reaches just them; and it shows defaults in their shortest form, which
// --set takes back to the same picture.
TEST_F(VzhostMessagesTest, ParamsNameWhatSetTakes) {
  RunResult film = vzhost({"--node", "Q_FilmEffect", "--params"});
  ASSERT_EQ(film.status, 0) << film.err;
  EXPECT_TRUE(has(film.out, "\n  print_lights_red, print_lights_green, print_lights_blue or together printLights (plugs "))
      << film.out;
  EXPECT_TRUE(has(film.out, "\n  grain_amp_red, grain_amp_green, grain_amp_blue (plugs grainAmpRed, grainAmpGreen, "
                            "grainAmpBlue): default 0.9, 1, 1.6\n"))
      << film.out;
  for (const char *unusable : {"or together glowWidth", "or together grainAmp", "or together grainBlur", "0000"})
    EXPECT_FALSE(has(film.out, unusable)) << unusable << "\n" << film.out;
  RunResult textures = vzhost({"--node", "Q_Textures", "--params"});
  ASSERT_EQ(textures.status, 0) << textures.err;
  EXPECT_TRUE(has(textures.out, "\n  glow_width_red (plug glowWidthRed): default ")) << textures.out;
  EXPECT_FALSE(has(textures.out, "glow_width (plug glowWidthRed)")) << textures.out;
  RunResult sparkles = vzhost({"--node", "Q_Sparkles", "--params"});
  ASSERT_EQ(sparkles.status, 0) << sparkles.err;
  EXPECT_TRUE(has(sparkles.out, "\n  size_x, size_y (plugs sizeX, sizeY): default 1, 1\n")) << sparkles.out;
  EXPECT_TRUE(has(sparkles.out, "density (plug density): default 0.65;")) << sparkles.out;

  const std::string a = "Source=" + path("a.ppm");
  // A name that two runs of values share is refused, not given to the first.
  RunResult r = vzhost({"--node", "Q_Glows", "--input", a, "--set", "width=1,1", "--out", path("w.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "parameter width is ambiguous (widthX, widthY or widthRed, widthGreen, widthBlue)")) << r.err;
  // The combined name offered works: all three values at once.
  r = vzhost({"--node", "Q_FilmEffect", "--input", a, "--set", "printLights=20,25,30", "--out", path("l.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  r = vzhost({"--node", "Q_FilmEffect", "--input", a, "--set", "print_lights_red=20", "--set",
              "print_lights_blue=30", "--out", path("l2.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vztest::read_file(path("l.ppm")), vztest::read_file(path("l2.ppm")));
  // The defaults as shown, given back, render the picture of the defaults.
  r = vzhost({"--node", "Q_FilmEffect", "--input", a, "--out", path("d.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = vzhost({"--node", "Q_FilmEffect", "--input", a, "--set", "grain_amp_red=0.9", "--set", "grain_blur_green=0.9",
              "--out", path("s.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vztest::read_file(path("d.ppm")), vztest::read_file(path("s.ppm")));
}

}  // namespace

#endif  // VZMODULE_PATH
