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

// Every number of the command line follows one rule: decimal, with an
// optional point and exponent, and where a whole number is asked for (an
// effect's number, a popup's item, an on/off switch, a whole-number
// parameter, the clip mode) any spelling of a whole value. Each spelling
// that is taken renders the picture of the plain one; each refused one is
// named in the message with what was expected.
TEST_F(VzhostMessagesTest, EveryNumberFollowsOneRule) {
  write_noise("b.ppm", 24, 16, 99);
  const std::vector<std::string> layer{"--node", "Q_Layer", "--input", "Foreground=" + path("a.ppm"), "--input",
                                       "Background=" + path("b.ppm")};
  const std::vector<std::string> colour{"--node", "Q_ColorOps", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> film{"--node", "Q_FilmEffect", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> blurs{"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm"), "--set",
                                       "blur_amount=3"};
  const std::vector<std::string> clouds{"--node", "Q_Clouds", "--effect", "0", "--size", "24x16"};
  const struct {
    std::vector<std::string> args;  // before the value
    std::string option;             // the option or "--set" NAME= the value follows
    std::string plain;              // the plain spelling
    std::vector<std::string> same;  // spellings of the same value
    std::vector<std::pair<std::string, std::string>> refused;  // spelling, the message's end
  } cases[] = {
      {layer, "--effect", "10", {"1e1", "10.0", "1.0e1"},
       {{"0x2", "has no effect '0x2'; its effects are Normal, "}, {"1.5", "has no effect '1.5'; its effects are "},
        {"-1", "(or their numbers, 0 to 23)"}, {"24", "(or their numbers, 0 to 23)"}}},
      {layer, "--effect", "1", {"1.0", "Dissolve"}, {}},
      {blurs, "filter=", "1", {"1.0", "1e0", "Triangle"},
       {{"0x1", "takes one of Box, Triangle, Gauss, not '0x1'"}, {"1.5", "not '1.5'"}}},
      {film, "neg_film=", "1", {"1.0", "1e0", "VZ-50D"},
       {{"0x1", "takes an entry of q_filmtypes.text by its name or number: 0 None, 1 VZ-50D, "},
        {"1.5", "; not '1.5'"}}},
      {layer, "swap_inputs=", "1", {"1.0", "1e0", "time/2"},
       {{"2", "bad value '2' for swap_inputs: an on/off switch takes 0 or 1"},
        {"-1", "bad value '-1' for swap_inputs: an on/off switch takes 0 or 1"},
        {"0.5", "bad value '0.5' for swap_inputs: an on/off switch takes 0 or 1"},
        {"99", "bad value '99' for swap_inputs: an on/off switch takes 0 or 1"},
        {"time", "bad value 'time' for swap_inputs: an on/off switch takes 0 or 1, and at frame 2 it gives 2"}}},
      {layer, "use_alpha=", "0", {"0.0", "0e5", "time>5"}, {{"0x0", "'0x0' is no decimal number"}}},
      {colour, "preserve_luma=", "1", {"1.", "1e-0"}, {{"2", "an on/off switch takes 0 or 1"}}},
      {layer, "clipMode=", "1", {"1.0", "1e0"}, {{"3", "clipMode takes 0, 1 or 2, not '3'"}, {"0x1", "not '0x1'"}}},
      {colour, "hue_shift=", "0.5", {".5", "5e-1", "1/2"},
       {{"0x1", "bad value '0x1' for hue_shift: '0x1' is no decimal number"},
        {"2*0x1p-2", "'0x1p' is no decimal number"}}},
      {clouds, "octaves=", "3", {"3.0", "0.3e1"}, {{"2.5", "bad value '2.5' for octaves: it takes a whole number"}}},
  };
  for (const auto &c : cases) {
    auto run = [&](const std::string &value, const std::string &out) {
      std::vector<std::string> args = c.args;
      if (c.option == "--effect")
        args.insert(args.end(), {"--effect", value});
      else
        args.insert(args.end(), {"--set", c.option + value});
      args.insert(args.end(), {"--frames", "2-2", "--out", out});
      return vzhost(args);
    };
    SCOPED_TRACE(c.option + c.plain);
    RunResult r = run(c.plain, path("plain.ppm"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string picture = vztest::read_file(path("plain.ppm"));
    for (const std::string &v : c.same) {
      r = run(v, path("same.ppm"));
      EXPECT_EQ(r.status, 0) << v << ": " << r.err;
      EXPECT_TRUE(vztest::read_file(path("same.ppm")) == picture) << v << " renders another picture";
      std::filesystem::remove(path("same.ppm"));
    }
    for (const auto &v : c.refused) {
      r = run(v.first, path("no.ppm"));
      EXPECT_EQ(r.status, 1) << v.first;
      EXPECT_TRUE(has(r.err, v.second)) << v.first << ": " << r.err;
      EXPECT_FALSE(std::filesystem::exists(path("no.ppm"))) << v.first;
    }
  }
}

// A switch or a whole-number parameter is an integer plug, which truncates
// what an expression gives (0.9 would render as 0, 1.5 as 1): the
// expression's own value is checked at every frame rendered, 0 or 1 for a
// switch, a whole value for a whole number, even where the float the host
// reads would round it to one (1 - 1e-12). An expression that gives such a
// value renders the picture of the plain number. A popup kept as a number
// takes no expression at all; a button, kept as an integer, whole values.
TEST_F(VzhostMessagesTest, SwitchAndWholeNumberExpressionsAreCheckedByTheirOwnValue) {
  const std::vector<std::string> colour{"--node", "Q_ColorOps", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> grain{"--node", "Q_Grain", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> clouds{"--node", "Q_Clouds", "--effect", "0", "--size", "24x16"};
  const std::vector<std::string> layer{"--node", "Q_Layer", "--input", "Foreground=" + path("a.ppm"), "--input",
                                       "Background=" + path("a.ppm")};
  const std::vector<std::string> flicker{"--node", "Q_FlickerRmMatte", "--input", "Source=" + path("a.ppm")};
  const std::string onOff = ": an on/off switch takes 0 or 1, and at frame ";
  const std::string whole = ": it takes a whole number, and at frame ";
  const struct {
    std::vector<std::string> args;
    std::string set, frames;
    std::string said;  // the message's end; empty: taken
    std::string plain = "";  // the plain value whose picture it renders, when taken
  } cases[] = {
      {colour, "preserve_luma=0.9+0", "1-1", "for preserve_luma" + onOff + "1 it gives 0.9"},
      {colour, "preserve_luma=1.5+0", "1-1", onOff + "1 it gives 1.5"},
      {colour, "preserve_luma=-0.5+0", "1-1", onOff + "1 it gives -0.5"},
      {colour, "preserve_luma=time/2", "1-1", onOff + "1 it gives 0.5"},
      {colour, "preserve_luma=(time-1)/2", "1-3", onOff + "2 it gives 0.5"},
      {colour, "preserve_luma=1-1e-12", "1-1", onOff + "1 it gives a little less than 1"},
      {colour, "preserve_luma=1e-12+0", "1-1", onOff + "1 it gives 1e-12"},
      {colour, "preserve_luma=1+0", "1-1", "", "1"},
      {colour, "preserve_luma=time/2", "2-2", "", "1"},
      {colour, "preserve_luma=time>1", "2-2", "", "1"},
      {layer, "swap_inputs=0.5*time", "2-2", "", "1"},
      {layer, "swap_inputs=0.5*time", "1-2", "for swap_inputs" + onOff + "1 it gives 0.5"},
      {grain, "bw_octaves=2.5+0", "1-1", "for bw_octaves" + whole + "1 it gives 2.5"},
      {grain, "bw_octaves=time+0.5", "1-1", whole + "1 it gives 1.5"},
      {grain, "bw_octaves=3+1e-12", "1-1", whole + "1 it gives a little more than 3"},
      {grain, "bw_octaves=3+0", "1-1", "", "3"},
      {grain, "bw_octaves=time+1", "2-2", "", "3"},
      {clouds, "octaves=7/2", "1-1", "for octaves" + whole + "1 it gives 3.5"},
      {clouds, "octaves=6/2", "1-1", "", "3"},
      {{"--node", "Q_Blurs", "--input", "Source=" + path("a.ppm")}, "filter=0.5+0", "1-1",
       "takes one of Box, Triangle, Gauss, not '0.5+0'"},
      // A button is an integer plug too.
      {flicker, "set_hold_level=0.5+0", "1-1", "for set_hold_level" + whole + "1 it gives 0.5"},
      {flicker, "set_hold_level=0.5", "1-1", "bad value '0.5' for set_hold_level: it takes a whole number"},
      {flicker, "set_hold_level=time-1", "1-1", "", "0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set + " at frames " + c.frames);
    auto run = [&](const std::string &set, const std::string &out) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--set", set, "--frames", c.frames, "--out", out});
      return vzhost(args);
    };
    std::filesystem::remove_all(path("out"));
    std::filesystem::create_directory(path("out"));
    RunResult r = run(c.set, path("out/e%d.ppm"));
    if (!c.said.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(has(r.err, c.said + "\n")) << r.err;
      EXPECT_TRUE(std::filesystem::is_empty(path("out"))) << "nothing is rendered";
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = c.set.substr(0, c.set.find('='));
    r = run(name + "=" + c.plain, path("out/p%d.ppm"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string frame = c.frames.substr(0, c.frames.find('-'));
    EXPECT_TRUE(vztest::read_file(path("out/e" + frame + ".ppm")) == vztest::read_file(path("out/p" + frame + ".ppm")))
        << "renders another picture than " << name << "=" << c.plain;
  }
}

// The engine holds a number to its range as it reads it, so --params says
// where each one is clamped, and a value beyond renders as the nearer end;
// where its fixed point cuts the range, --params says that a value beyond
// is refused.
TEST_F(VzhostMessagesTest, ParamsSayWhereNumbersAreClamped) {
  const struct {
    const char *node, *effect, *line;
  } shown[] = {
      {"Q_ColorOps", "Hue_Sat_Bright", "\n  hue_shift (plug hueShift): default 0; clamped to -1 .. 1\n"},
      {"Q_ColorOps", "Hue_Sat_Bright",
       "\n  brightness (plug brightness): default 1; clamped to 0 .. 1000000; the engine's fixed point takes 0 .. less "
       "than 524288 and refuses a value beyond\n"},
      {"Q_ColorOps", "Hue_Sat_Bright",
       "\n  saturation (plug saturation): default 1; clamped to -1000000 .. 1000000; the engine's fixed point takes "
       "-524288 .. less than 524288 and refuses a value beyond; slider 0 .. 2\n"},
      {"Q_ColorOps", "Hue_Sat_Bright",
       "\n  scale_colors (plugs scaleColorsRed, scaleColorsGreen, scaleColorsBlue): default 1, 1, 1; a colour; the "
       "engine's fixed point takes -524288 .. less than 524288 and refuses a value beyond\n"},
      {"Q_Vignette", "0",
       "\n  center (plugs centerX, centerY): default .5*width, .5*height; clamped to -1000000 .. 1000000; a position "
       "in pixels; the engine's fixed point takes it in half widths of the frame from its centre (a height times the "
       "pixel aspect too) and refuses a value that passes -524288 .. less than 524288 there: a value within 262144 "
       "frame widths\n"},
      {"Q_ColorOps", "Hue_Sat_Bright", "\n  preserve_luma (plug preserveLuma): default 0; on/off: 0 or 1\n"},
      {"Q_Layer", "Normal", "\n  fg_opacity (plug fgOpacity): default 1; clamped to 0 .. 1\n"},
      {"Q_Clouds", "0", "\n  octaves (plug octaves): default 8; clamped to 1 .. 10; a whole number\n"},
      {"Q_WipeLine", "0",
       "\n  mix_percent (plug mixPercent): default LinearV(x,1,0@0,100@100); clamped to -10 .. 110\n"},
  };
  for (const auto &c : shown) {
    RunResult r = vzhost({"--node", c.node, "--effect", c.effect, "--params"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.line)) << c.line << r.out;
  }
  // Beyond the range: the nearer end's picture.
  const struct {
    const char *node, *set, *end;
  } clamped[] = {
      {"Q_ColorOps", "hue_shift=5", "hue_shift=1"},
      {"Q_ColorOps", "hue_shift=-3", "hue_shift=-1"},
      {"Q_ColorOps", "brightness=-2", "brightness=0"},
  };
  for (const auto &c : clamped) {
    SCOPED_TRACE(c.set);
    for (const char *set : {c.set, c.end}) {
      RunResult r = vzhost({"--node", c.node, "--input", "Source=" + path("a.ppm"), "--set", set, "--out",
                            path(std::string(set == c.set ? "beyond" : "end") + ".ppm")});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(vztest::read_file(path("beyond.ppm")) == vztest::read_file(path("end.ppm")));
  }
}

// A whole value beyond the int range is taken as the nearer end of its
// parameter's range, at any magnitude and written either way (as a number or
// an expression), as a value beyond the range within the ints is: never as
// the other end. A button keeps the value's sign and size.
TEST_F(VzhostMessagesTest, WholeValuesBeyondTheIntRangeTakeTheNearerEnd) {
  const std::vector<std::string> grain{"--node", "Q_Grain", "--effect", "Grain", "--input", "Source=" + path("a.ppm"),
                                       "--set", "bw_amplitude=0.5"};
  auto render = [&](const std::string &octaves, const std::string &out) {
    std::vector<std::string> args = grain;
    args.insert(args.end(), {"--set", "bw_octaves=" + octaves, "--out", path(out)});
    return vzhost(args);
  };
  ASSERT_EQ(render("10", "top.ppm").status, 0);
  ASSERT_EQ(render("1", "bottom.ppm").status, 0);
  ASSERT_FALSE(vztest::read_file(path("top.ppm")) == vztest::read_file(path("bottom.ppm")));
  const struct {
    const char *octaves, *end;
  } cases[] = {
      {"11", "top.ppm"},           {"2147483647", "top.ppm"}, {"2147483648", "top.ppm"}, {"3000000000", "top.ppm"},
      {"1e20", "top.ppm"},         {"1e20+0", "top.ppm"},     {"2147483648+0", "top.ppm"}, {"1e39+0", "top.ppm"},
      {"-2147483649", "bottom.ppm"}, {"-1e20", "bottom.ppm"}, {"-1e20+0", "bottom.ppm"},  {"-3e9*time", "bottom.ppm"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.octaves);
    RunResult r = render(c.octaves, "o.ppm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(vztest::read_file(path("o.ppm")) == vztest::read_file(path(c.end))) << "renders as the other end";
  }
  // A button's plug holds the value, its sign and size kept.
  const struct {
    const char *level, *held;
  } buttons[] = {{"2147483648", "2147483647"}, {"1e20", "2147483647"}, {"-1e20", "-2147483648"}};
  for (const auto &b : buttons) {
    RunResult r = vzhost({"--node", "Q_FlickerMatch", "--input", "Source=" + path("a.ppm"), "--input",
                          "Match=" + path("a.ppm"), "--set", std::string("set_match_level=") + b.level, "--dump-plugs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, std::string("= ") + b.held + "\n")) << b.level << ": " << r.out;
  }
}

// A value given as an expression is checked at every frame rendered, not at
// the first alone: one that divides by zero or is not finite at a later
// frame is refused, naming that frame, before anything renders. A number,
// each value of a colour or a position, a whole number and a switch alike.
TEST_F(VzhostMessagesTest, ValuesAreCheckedAtEveryFrameRendered) {
  const std::vector<std::string> colour{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                        "Source=" + path("a.ppm")};
  const std::vector<std::string> grain{"--node", "Q_Grain", "--effect", "Grain", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> flicker{"--node", "Q_FlickerMatch", "--input", "Source=" + path("a.ppm"), "--input",
                                         "Match=" + path("a.ppm")};
  // Hue_Sat_Bright with other values given first.
  auto colourWith = [&](std::vector<std::string> sets) {
    std::vector<std::string> args = colour;
    for (const std::string &s : sets) args.insert(args.end(), {"--set", s});
    return args;
  };
  const std::string noValue = "), so it has no value";
  const struct {
    std::vector<std::string> args;
    std::string set, frames;
    std::string said;  // the message; empty: rendered
  } cases[] = {
      {colour, "hue_shift=1/(time-3)", "1-5",
       "bad value '1/(time-3)' for hue_shift at frame 3: division by zero at offset 2 in \"1/(time-3)\""},
      {colour, "hue_shift=time==3?1e400:0.1", "1-5",
       "bad value 'time==3?1e400:0.1' for hue_shift at frame 3: the value inf is not a finite number"},
      {colour, "hue_shift=time==3?1e400*0:0.1", "1-5",
       "bad value 'time==3?1e400*0:0.1' for hue_shift at frame 3: the value nan is not a finite number"},
      {colour, "hue_shift=time==4?1e39:0.1", "1-5",
       "bad value 'time==4?1e39:0.1' for hue_shift at frame 4: not a finite number"},
      {colour, "scale_colors=1,1/(time-2),1", "1-3",
       "bad value '1/(time-2)' for scale_colors at frame 2: division by zero at offset 2 in \"1/(time-2)\""},
      {colour, "preserve_luma=time==2?1/0:1", "1-3",
       "bad value 'time==2?1/0:1' for preserve_luma at frame 2: division by zero at offset 10 in \"time==2?1/0:1\""},
      {grain, "bw_octaves=3+1/(time-4)*0", "1-5",
       "bad value '3+1/(time-4)*0' for bw_octaves at frame 4: division by zero at offset 4 in \"3+1/(time-4)*0\""},
      {flicker, "rect_corner1=5,5/(time-2)", "1-2",
       "bad value '5/(time-2)' for rect_corner1 at frame 2: division by zero at offset 2 in \"5/(time-2)\""},
      // One frame: the message needs no frame.
      {colour, "hue_shift=1/(time-3)", "3-3",
       "bad value '1/(time-3)' for hue_shift: division by zero at offset 2 in \"1/(time-3)\""},
      // A value that refers back to itself, directly or through others,
      // has none: refused, naming the values round the cycle from the one
      // given first.
      {colour, "hue_shift=hueShift+0.1", "1-3",
       "bad value 'hueShift+0.1' for hue_shift at frame 1: it refers back to itself (hue_shift -> hue_shift" + noValue},
      {colour, "hue_shift=hueShift+0.1", "2-2",
       "bad value 'hueShift+0.1' for hue_shift: it refers back to itself (hue_shift -> hue_shift" + noValue},
      {colourWith({"saturation=hueShift"}), "hue_shift=saturation", "1-3",
       "bad value 'hueShift' for saturation at frame 1: it refers back to itself (saturation -> hue_shift -> "
       "saturation" + noValue},
      {colourWith({"saturation=hueShift"}), "hue_shift=saturation", "1-1",
       "bad value 'hueShift' for saturation: it refers back to itself (saturation -> hue_shift -> saturation" +
           noValue},
      {colourWith({"hueShift=saturation*2", "brightness=hueShift"}), "saturation=0.5+brightness", "1-3",
       "bad value 'saturation*2' for hueShift at frame 1: it refers back to itself (hueShift -> saturation -> "
       "brightness -> hueShift" + noValue},
      {colourWith({"hueShift=saturation*2", "brightness=hueShift"}), "saturation=0.5+brightness", "3-3",
       "bad value 'saturation*2' for hueShift: it refers back to itself (hueShift -> saturation -> brightness -> "
       "hueShift" + noValue},
      // A value of several names each of its own; the branch of ?: taken
      // alone, at each frame.
      {colour, "scale_colors=1,scaleColorsBlue,scaleColorsGreen", "1-3",
       "bad value 'scaleColorsBlue' for scale_colors at frame 1: it refers back to itself (scaleColorsGreen -> "
       "scaleColorsBlue -> scaleColorsGreen" + noValue},
      {colourWith({"saturation=time==3?hueShift:1"}), "hue_shift=saturation/4", "1-5",
       "bad value 'time==3?hueShift:1' for saturation at frame 3: it refers back to itself (saturation -> hue_shift "
       "-> saturation" + noValue},
      {colourWith({"saturation=time==3?hueShift:1"}), "hue_shift=saturation/4", "1-2", ""},
      // Values that refer to others without a cycle render.
      {colourWith({"saturation=0.5", "brightness=saturation+hueShift"}), "hue_shift=saturation/4", "1-3", ""},
      // Frames that are not rendered are not looked at.
      {colour, "hue_shift=1/(time-3)", "4-5", ""},
      {colour, "scale_colors=1,1/(time-2),1", "3-4", ""},
      {flicker, "rect_corner1=5,5/(time-2)", "3-3", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set + " at frames " + c.frames);
    std::filesystem::remove_all(path("out"));
    std::filesystem::create_directory(path("out"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--set", c.set, "--frames", c.frames, "--out", path("out/o%d.ppm")});
    RunResult r = vzhost(args);
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "vzhost: " + c.said + "\n")) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(path("out"))) << "nothing is rendered";
  }
  // Values that read others render the pictures of the numbers they give.
  std::vector<std::string> byName = colourWith({"saturation=0.5", "brightness=saturation+hueShift"});
  byName.insert(byName.end(), {"--set", "hue_shift=saturation/4", "--frames", "1-3", "--out", path("n%d.ppm")});
  std::vector<std::string> byNumber = colourWith({"saturation=0.5", "brightness=0.625", "hue_shift=0.125"});
  byNumber.insert(byNumber.end(), {"--frames", "1-3", "--out", path("v%d.ppm")});
  ASSERT_EQ(vzhost(byName).status, 0);
  ASSERT_EQ(vzhost(byNumber).status, 0);
  for (int f = 1; f <= 3; f++) {
    const std::string named = vztest::read_file(path("n" + std::to_string(f) + ".ppm"));
    EXPECT_FALSE(named.empty());
    EXPECT_TRUE(named == vztest::read_file(path("v" + std::to_string(f) + ".ppm"))) << "frame " << f;
  }
}

// Every name and value a message shows has its control characters escaped:
// a name cannot end the message's line and write one of its own, nor send
// the terminal an escape sequence. One case a message that shows a name or
// a value, through each way it comes.
TEST_F(VzhostMessagesTest, NamesAndValuesAreShownEscaped) {
  const std::string forged = "\nvzhost: all fine\x1b[2K";
  const std::string shown = "\\nvzhost: all fine\\x1b[2K";
  write("bad" + forged + ".ppm", "P6\n4 4\n255\nabc");
  const std::string a = "Source=" + path("a.ppm");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {{"--node", "Q_ColorOps", "--input", "In=" + path("missing" + forged + ".ppm"), "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", "Source=" + path("bad" + forged + ".ppm"), "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", "Source=" + path("f" + forged + "%d.ppm"), "--frames", "1-2", "--out",
        path("o%d.ppm")},
       {}},
      {{"--node", "Q_ColorOps", "--input", "Sou" + forged + "=" + path("a.ppm"), "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--set", "hue" + forged + "=1", "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--set", "hue_shift=1" + forged, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--set", "hue_shift=1,2" + forged, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_Blurs", "--input", a, "--set", "filter=" + forged, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_FilmEffect", "--input", a, "--set", "neg_film=" + forged, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_Layer", "--set", "swap_inputs=time" + forged, "--size", "8x8", "--dump-plugs"}, {}},
      {{"--node", "Q_ColorOps", "--effect", "Hue" + forged, "--input", a, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_Color" + forged, "--input", a, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--out", path("o" + forged + ".bmp")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--out", path("o" + forged + "%d%d.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--frame", "1" + forged, "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--plugin", path("m" + forged + ".so"), "--out", path("o.ppm")}, {}},
      {{"--node", "Q_ColorOps", "--input", a, "--out", path("o.ppm")}, {"DODADIVA_DOROD_ADO=" + dir + forged}},
  };
  for (const auto &c : cases) {
    std::string all;
    for (const std::string &x : c.args) all += " " + x;
    SCOPED_TRACE(all);
    RunResult r = vzhost(c.args);
    if (!c.env.empty()) {  // in place of the fixture's configuration folder
      std::vector<std::string> args{"--plugin", VZMODULE_PATH};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<std::string> env = c.env;
      env.push_back(vztest::kModuleLeakCheck);
      r = vztest::run_program(VZHOST_PATH, args, env, dir);
    }
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, shown)) << r.err;
    EXPECT_FALSE(has(r.err, "\nvzhost: all fine")) << r.err;
    EXPECT_FALSE(has(r.err, "\x1b")) << r.err;
  }
}

// A control character that the user put in a name never reaches the
// terminal raw, whichever part writes the message: a configuration folder
// whose name holds ESC, CR and BEL, and in it an entry of each data file, a
// look-up table, a custom effect and a stamp file named with them, each read
// by the engine, which names them in its messages (and its own lines on
// standard output name the folder). The engine's own bell after "Error:" or
// "Warning:" stays as the engine writes it.
TEST_F(VzhostMessagesTest, EngineMessagesShowNamesEscaped) {
  const std::string cfg = path("cfg\x1b[41mX\r\a");
  const std::string cfgShown = "cfg\\x1b[41mX\\r\\x07";
  std::filesystem::create_directories(cfg + "/stamps/dust");
  for (const char *f : {"q_filmtypes.text", "q_lensflares.text", "q_glares.text"})
    std::filesystem::copy_file(path(f), cfg + "/" + f);
  const std::string a = "Source=" + path("a.ppm");
  const struct {
    std::string file, text;  // added to the file in the folder
    std::vector<std::string> args;
    std::string said;  // in standard error
  } cases[] = {
      {"q_config.text", "", {"--node", "Q_ColorOps", "--input", "In=" + path("a.ppm"), "--out", path("o.ppm")},
       "vzhost: Q_ColorOps has no input 'In'"},
      {"q_glares.text", "begin Star\r4\a\n  bogus 1\nend\n", {"--node", "Q_Glare", "--input", a},
       "In " + dir + "/" + cfgShown + "/q_glares.text failed reading Star"},
      {"q_lensflares.text", "begin Bad\x1b[2J\n  bogus 1\nend\n", {"--node", "Q_LensFlare", "--input",
       "Background=" + path("a.ppm")}, "/q_lensflares.text failed reading Bad\\x1b."},
      {"q_filmtypes.text", "begin VZ\x1b[2J\n  bogus 1\nend VZ\x1b[2J\n", {"--node", "Q_FilmEffect", "--input", a},
       "film type VZ\\x1b: got '['"},
      {"q_config.text", "input_lut: lut\x1b[31m.txt\n", {"--node", "Q_Blurs", "--input", a},
       "Can't open LUT file lut\\x1b"},
      {"q_config.text", "(define Bro\x1b[2Jken (Source) dest = (no_such Source))\n", {"--node", "Q_Blurs", "--input", a},
       "Error while reading custom plug-in Bro\\x1b"},
      {"stamps/dust/bad\x1b[2J\r.jpg", "not a jpeg", {"--node", "Q_FilmDamage", "--input", a},
       "/stamps/dust/bad\\x1b[2J\\r.jpg: Not a JPEG file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.said);
    std::ofstream(cfg + "/q_config.text", std::ios::trunc) << settings();
    std::ofstream(cfg + "/" + c.file, std::ios::app) << c.text;
    std::vector<std::string> args{"--plugin", VZMODULE_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.back().rfind("--out", 0) != 0 && c.args[c.args.size() - 2] != "--out")
      args.insert(args.end(), {"--out", path("o.ppm")});
    RunResult r = vztest::run_program(VZHOST_PATH, args, {"DODADIVA_DOROD_ADO=" + cfg, vztest::kModuleLeakCheck}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    for (const std::string *text : {&r.err, &r.out}) {
      EXPECT_FALSE(has(*text, "\x1b")) << *text;
      EXPECT_FALSE(has(*text, "\r")) << *text;
    }
    // A bell only as the engine's own, after the level that leads a line.
    for (size_t at = r.err.find('\a'); at != std::string::npos; at = r.err.find('\a', at + 1)) {
      const size_t line = r.err.rfind('\n', at) == std::string::npos ? 0 : r.err.rfind('\n', at) + 1;
      const std::string lead = r.err.substr(line, at - line);
      EXPECT_TRUE(lead == "Error:" || lead == "Warning:") << r.err;
    }
    EXPECT_FALSE(has(r.out, "\a")) << r.out;
    if (c.file == "stamps/dust/bad\x1b[2J\r.jpg") std::filesystem::remove(cfg + "/" + c.file);
  }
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
                            "grainAmpBlue): default 0.9, 1, 1.6;"))
      << film.out;
  for (const char *unusable : {"or together glowWidth", "or together grainAmp", "or together grainBlur"})
    EXPECT_FALSE(has(film.out, unusable)) << unusable << "\n" << film.out;
  // No default shows float noise (0.90000004).
  std::istringstream lines(film.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("): default ");
    if (at == std::string::npos) continue;
    EXPECT_FALSE(has(line.substr(at, line.find(';', at) - at), "0000")) << line;
  }
  RunResult textures = vzhost({"--node", "Q_Textures", "--params"});
  ASSERT_EQ(textures.status, 0) << textures.err;
  EXPECT_TRUE(has(textures.out, "\n  glow_width_red (plug glowWidthRed): default ")) << textures.out;
  EXPECT_FALSE(has(textures.out, "glow_width (plug glowWidthRed)")) << textures.out;
  RunResult sparkles = vzhost({"--node", "Q_Sparkles", "--params"});
  ASSERT_EQ(sparkles.status, 0) << sparkles.err;
  EXPECT_TRUE(has(sparkles.out, "\n  size_x, size_y (plugs sizeX, sizeY): default 1, 1;")) << sparkles.out;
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

// Every text vzhost writes keeps to its status when the reader of its pipe
// quits early, and vzhost is never ended by SIGPIPE: a text on standard
// output fails the run with a message and status 1 unless it was all
// written (status 0); a message on standard error, which can say nothing
// more, leaves the run's own status. The reader quits before vzhost starts,
// or once it has read the first byte; that a few times, since how much of
// the text the pipe took before the reader quit may differ from run to run.
TEST_F(VzhostMessagesTest, AReaderThatQuitsEarlyFailsEveryTextWithAMessage) {
  const struct {
    std::vector<std::string> args;
    int stream;  // where the text goes: 1 standard output, 2 standard error
    int status;  // the run's status when its reader takes it all
  } texts[] = {
      {{"--help"}, 1, 0},
      {{"--list"}, 1, 0},
      {{"--node", "Q_Grid", "--params"}, 1, 0},
      {{"--node", "Q_Glows", "--params"}, 1, 0},  // every effect's
      {{"--node", "Q_ColorOps", "--size", "8x8", "--dump-plugs"}, 1, 0},
      {{"--frame", "x"}, 2, 2},              // a usage error
      {{"--node", "Q_Nope", "--params"}, 2, 1},  // a message of vzhost's
  };
  const std::string unwritten = "vzhost: cannot write to standard output: Broken pipe\n";
  for (const auto &t : texts) {
    SCOPED_TRACE(testing::PrintToString(t.args));
    const RunResult whole = vzhost(t.args);
    ASSERT_EQ(whole.status, t.status) << whole.err;
    const std::string &text = t.stream == 1 ? whole.out : whole.err;
    ASSERT_FALSE(text.empty());
    for (const bool takeFirst : {false, true, true}) {
      SCOPED_TRACE(takeFirst ? "the first byte taken" : "nothing taken");
      const RunResult r = vzhost_into_quitting_reader(t.args, t.stream, takeFirst);
      EXPECT_EQ(t.stream == 1 ? r.out : r.err, takeFirst ? text.substr(0, 1) : "");
      if (t.stream == 2) {
        EXPECT_EQ(r.status, t.status);
      } else if (r.status == 0 && takeFirst) {
        EXPECT_EQ(r.err, whole.err);  // the pipe took it all
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, whole.err + unwritten);
      }
    }
  }
}

}  // namespace

#endif  // VZMODULE_PATH
