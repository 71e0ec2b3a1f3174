// vzhost's value check: the reads of other frames a definition makes, the
// check of values given as expressions in both fields and at those frames,
// and, through the plug-in module, what a user sees: a value with no value
// where the render reads it is refused before anything is written, a chain
// of values read between frames costs what its numbers cost, and --list
// fails when the engine warned while loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/nrihost/nri.h"
#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"
#include "tools/testing/readme_text.h"
#include "tools/testing/vzhost_run.h"
#include "tools/vzhost_values.h"

namespace {

// The form as text, for comparing.
std::string form_text(const VzForm &f) {
  if (!f.call) return f.word;
  std::string s = "(" + f.word;
  for (const VzForm &a : f.args) s += " " + form_text(a);
  return s + ")";
}

// The reads of other frames are found in a definition as the module keeps
// it (no blanks around '=' and parentheses), with the named values they
// read written out; each once.
TEST(VzhostValues, ReadsOfOtherFramesAreFoundWithTheirRelativeFrames) {
  const std::string text =
      "(def_effect Shutter(Source)(rgba_ok)shutter_duration=1(slider_max 2)shutter_shift=0(min * slider_range -1 "
      "1)rotate=0(min *)center=[\".5*width\" \".5*height\"](normalize)rel0=(- shutter_shift(* .5 "
      "shutter_duration))r0=(get_curve_val rotate rel0)c0=(get_curve_val center rel0)r0b=(get_curve_val rotate "
      "rel0)r1=(get_curve_val rotate(+ shutter_shift .25))dest=(+ Source(+ r0(+ r1 c0))))";
  const std::vector<VzOtherFrameRead> reads = vz_other_frame_reads(text);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].param, "rotate");
  EXPECT_EQ(form_text(reads[0].rel), "(- shutter_shift (* .5 shutter_duration))");
  EXPECT_EQ(reads[1].param, "center");
  EXPECT_EQ(form_text(reads[1].rel), "(- shutter_shift (* .5 shutter_duration))");
  EXPECT_EQ(reads[2].param, "rotate");
  EXPECT_EQ(form_text(reads[2].rel), "(+ shutter_shift .25)");
  // A definition without such reads, and texts that are no definition.
  EXPECT_TRUE(vz_other_frame_reads("(def_effect Plain(Source)gain=1 dest=(* Source gain))").empty());
  for (const char *bad : {"", "(", "(def_effect", "(def_effect X(Source)r=(get_curve_val", "))))"})
    EXPECT_TRUE(vz_other_frame_reads(bad).empty()) << bad;
}

// A node with the plugs of a shutter effect: two values read between
// frames, and the shutter's settings.
class ValueNode {
 public:
  ValueNode()
      : wasTime(NRiGlobals::getTime()),
        wasRendering(NRiGlobals::ref("script.fieldRendering", NRiId::Int, 1)->asInt()),
        wasField(NRiGlobals::ref("script.currentField", NRiId::Int, 1)->asInt()) {
    for (const char *n : {"rotate", "zDist", "hueShift", "shutterShift", "shutterDuration"})
      plugs.push_back(node.addPlug(n, NRiId::Float));
    shutterDuration()->set(1.0f);
    shutterShift()->set(0.0f);
    NRiGlobals::setTime(1);
  }
  ~ValueNode() {
    NRiGlobals::setTime(wasTime);
    NRiGlobals::ref("script.fieldRendering", NRiId::Int, 1)->set(wasRendering);
    NRiGlobals::ref("script.currentField", NRiId::Int, 1)->set(wasField);
  }
  NRiPlug *rotate() { return plugs[0]; }
  NRiPlug *zDist() { return plugs[1]; }
  NRiPlug *hueShift() { return plugs[2]; }
  NRiPlug *shutterShift() { return plugs[3]; }
  NRiPlug *shutterDuration() { return plugs[4]; }

  // What the render reads: rotate and zDist at the shutter's ends.
  VzValueReads reads(int first, int last, bool fields) {
    VzValueReads r;
    r.frames = {first, last};
    r.fields = fields;
    const VzOtherFrameRead read = vz_other_frame_reads(
        "(def_effect S(Source)rel0=(- shutter_shift(* .5 shutter_duration))rel1=(+ shutter_shift(* .5 "
        "shutter_duration))a=(get_curve_val rotate rel0)b=(get_curve_val rotate rel1))")[0];
    const VzOtherFrameRead other = vz_other_frame_reads(
        "(def_effect S(Source)b=(get_curve_val rotate(+ shutter_shift(* .5 shutter_duration))))")[0];
    for (const VzForm &rel : {read.rel, other.rel}) r.otherFrames.push_back({{rotate(), zDist()}, rel});
    VzValueRule any;
    any.min = -kVzUnbounded;
    r.relParams["shutter_shift"] = {shutterShift(), any};
    r.relParams["shutter_duration"] = {shutterDuration(), VzValueRule()};
    r.plugNames["hue_shift"] = "hueShift";
    return r;
  }
  // The value check of the values given, by name.
  std::vector<VzValueCheck> checks(const std::vector<std::pair<NRiPlug *, std::string>> &given) {
    std::vector<VzValueCheck> c;
    for (const auto &g : given) {
      g.first->set(g.second.c_str());
      const std::string name = g.first->getName().c_str();
      c.push_back({g.first, g.second, name, false, false, name, name, false, {}});
    }
    return c;
  }

  // What the host's time and fields were before, put back at the end.
  float wasTime;
  int wasRendering, wasField;
  NRiNode node;
  std::vector<NRiPlug *> plugs;
};

// Values given as expressions are checked where the render reads them: at
// the shutter's ends (frame ± half the shutter's duration, moved by its
// shift), in both fields when it renders fields, and with every frame's
// own shutter; the message names the value, the frame and the field.
TEST(VzhostValues, ValuesAreCheckedAtTheShuttersEndsAndInBothFields) {
  const struct {
    std::string rotate, zDist, duration;
    int first, last;
    bool fields;
    std::string said;  // empty: no fault
  } cases[] = {
      {"1/(time-0.5)", "1", "1", 1, 1, false,
       "bad value '1/(time-0.5)' for rotate at frame 0.5: division by zero at offset 2 in \"1/(time-0.5)\""},
      {"time<1?rotate+30:0", "1", "1", 1, 1, false,
       "bad value 'time<1?rotate+30:0' for rotate at frame 0.5: it refers back to itself (rotate -> rotate), so it "
       "has no value"},
      {"time<1?1e400:0", "1", "1", 1, 1, false,
       "bad value 'time<1?1e400:0' for rotate at frame 0.5: the value inf is not a finite number"},
      {"time>1?1e39:0", "1", "1", 1, 1, false, "bad value 'time>1?1e39:0' for rotate at frame 1.5: not a finite number"},
      {"time>1?zDist:0", "time>1?rotate:1", "1", 1, 1, false,
       "bad value 'time>1?zDist:0' for rotate at frame 1.5: it refers back to itself (rotate -> zDist -> rotate), so "
       "it has no value"},
      {"time<2?hue_shift:0", "1", "1", 2, 2, false,
       "bad value 'time<2?hue_shift:0' for rotate at frame 1.5: unknown name 'hue_shift' at offset 7 in "
       "\"time<2?hue_shift:0\" (expressions name values by their plugs: hueShift)"},
      // Every frame's own shutter: 3 - 0.75 at frame 3 only.
      {"1/(time-2.25)", "1", "time==3?1.5:1", 1, 4, false,
       "bad value '1/(time-2.25)' for rotate at frame 2.25: division by zero at offset 2 in \"1/(time-2.25)\""},
      {"1/(time-2.25)", "1", "time==3?1.5:1", 1, 2, false, ""},
      // In the second field.
      {"script.currentField==1?rotate:0.1", "1", "1", 1, 1, true,
       "bad value 'script.currentField==1?rotate:0.1' for rotate at frame 1, second field (script.currentField 1): "
       "it refers back to itself (rotate -> rotate), so it has no value"},
      {"1/(script.currentField-1)", "1", "1", 1, 3, true,
       "bad value '1/(script.currentField-1)' for rotate at frame 1, second field (script.currentField 1): division "
       "by zero at offset 2 in \"1/(script.currentField-1)\""},
      {"script.fieldRendering==1?1/(time-1.5):0", "1", "1", 1, 1, true,
       "bad value 'script.fieldRendering==1?1/(time-1.5):0' for rotate at frame 1.5, first field "
       "(script.currentField 0): division by zero at offset 27 in \"script.fieldRendering==1?1/(time-1.5):0\""},
      // Without fields, field rendering is off; where nothing fails, nothing
      // is said.
      {"script.fieldRendering==1?1/(time-1.5):0", "1", "1", 1, 1, false, ""},
      {"time*30+zDist", "Linear(0, 1@0, 2@10)", "1", 1, 5, true, ""},
      {"1/(time-1)", "1", "0", 2, 3, false, ""},
      // The longest shutter the engine's fixed point holds: its ends lie
      // 262143.5 frames away; a longer one is refused, as the fixed point
      // would read it as -524288.
      {"1/(time-262145.5)", "1", "524287", 2, 2, false,
       "bad value '1/(time-262145.5)' for rotate at frame 262145.5: division by zero at offset 2 in "
       "\"1/(time-262145.5)\""},
      {"1/(time+262142)", "1", "524287", 1, 3, false, ""},
      {"1", "1", "600000", 1, 3, false,
       "bad value '600000' for shutterDuration: the engine reads it in its fixed point, which holds -524288 up to "
       "less than 524288 (beyond, a value reads as -524288), and at frame 1 it gives 600000"},
      {"1/(time+262142.5)", "1", "524287", 1, 1, false,
       "bad value '1/(time+262142.5)' for rotate at frame -262142.5: division by zero at offset 2 in "
       "\"1/(time+262142.5)\""},
      // Frames are named in plain numbers.
      {"1/(time-100000)", "1", "1", 99999, 100000, false,
       "bad value '1/(time-100000)' for rotate at frame 100000: division by zero at offset 2 in \"1/(time-100000)\""},
      {"1/(time-200000+script.currentField-1)", "1", "1", 200000, 200000, true,
       "bad value '1/(time-200000+script.currentField-1)' for rotate at frame 200000, second field "
       "(script.currentField 1): division by zero at offset 2 in \"1/(time-200000+script.currentField-1)\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rotate + " " + c.zDist + " " + c.duration);
    ValueNode n;
    // The duration given too, which the engine reads in its fixed point.
    std::vector<VzValueCheck> checks =
        n.checks({{n.rotate(), c.rotate}, {n.zDist(), c.zDist}, {n.shutterDuration(), c.duration}});
    checks.back().fixedPoint = true;
    std::string error;
    EXPECT_EQ(vz_check_values(checks, n.reads(c.first, c.last, c.fields), &error), c.said.empty());
    EXPECT_EQ(error, c.said);
    EXPECT_EQ(NRiGlobals::getTime(), 1.0f) << "the time is put back";
    EXPECT_EQ(NRiGlobals::ref("script.fieldRendering", NRiId::Int, 1)->asInt(), 0) << "and the fields";
  }
}

// The engine reads a number, held to its range, in its fixed point: -524288
// up to less than 524288. Where it reads a value so (a number, a colour's
// element, a position in pixels, not a switch, a choice or a position it
// turns into its units by the frame's size), one beyond is at fault.
TEST(VzhostValues, TheFixedPointReadsValuesWithinItsRange) {
  const struct {
    std::vector<std::string> options;
    double value;
    bool clampIt, fault;
  } cases[] = {
      {{}, 600000, true, true},
      {{}, 524288, true, true},
      {{}, 524287.96875, true, false},
      {{}, 1e40, true, true},
      {{}, -600000, true, false},  // held to 0 first
      {{}, -600000, false, true},  // at another frame, as given
      {{"min", "*"}, -524288, true, false},
      {{"min", "*"}, -524288.0625, true, true},
      {{"angle"}, -1e7, true, true},
      {{"max", "2"}, 600000, true, false},
      {{"int"}, 600000, true, true},
      {{"color"}, 600000, true, true},
      {{"color"}, -600000, true, true},
      {{"screen"}, 600000, true, true},
      {{"screen_center0", "slider_range", "-360", "360"}, -600000, true, true},
      {{"normalize"}, 600000, true, false},
      {{"min", "*", "normalize_scale", "4"}, 600000, true, false},
      {{"boolean"}, 600000, true, false},
      {{"popup", "a", "b"}, 600000, true, false},
  };
  for (const auto &c : cases) {
    VzParamText t{"p", "0", c.options};
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + std::to_string(c.value));
    EXPECT_EQ(!vz_fixed_point_fault(vz_value_rule(&t), c.value, c.clampIt).empty(), c.fault);
  }
  // A value the engine turns into its units by the frame: read so on the
  // render's frame (not judged without one). line_width is 2 x 416 / 24 of
  // itself on a 24-pixel-wide frame; a position from the frame's centre in
  // half widths, a height times the pixel aspect.
  const struct {
    std::vector<std::string> options;
    double value;
    float width, height, aspect;
    int channel;
    bool fault;
  } framed[] = {
      {{"normalize_scale", "416"}, 15123, 24, 24, 1, 0, false},
      {{"normalize_scale", "416"}, 15124, 24, 24, 1, 0, true},
      {{"normalize_scale", "416"}, 15124, 0, 0, 1, 0, false},  // no frame: the engine leaves it
      {{"normalize_scale", "416"}, 15124, 25, 24, 1, 0, false},
      {{"min", "*", "normalize_scale", "1"}, 524287, 1, 1, 1, 0, true},
      {{"min", "*", "normalize_scale", "1"}, 524287, 2, 2, 1, 0, false},
      {{"min", "*", "normalize_scale", "1"}, 524288, 2, 2, 1, 0, true},
      {{"min", "*", "normalize_scale", "1"}, 524287, 2, 2, 2, 1, true},
      {{"normalize"}, 600000, 24, 16, 1, 0, false},
      {{"normalize"}, 600000, 2, 2, 1, 0, true},
      {{"normalize"}, -524287, 2, 2, 1, 0, false},
      {{"normalize"}, 300000, 2, 2, 1, 1, false},
      {{"normalize"}, 300000, 2, 2, 2, 1, true},
      {{"screen_center"}, 600000, 2, 2, 1, 0, true},
      {{"screen_center"}, 524288, 2, 2, 1, 0, false},
      {{"screen_to_norm"}, 600000, 2, 2, 1, 0, true},
      {{"screen_center_to_norm"}, 600000, 2, 2, 1, 0, true},
      {{"screen_center_to_norm"}, 500000, 2, 2, 1, 0, false},
  };
  for (const auto &c : framed) {
    VzParamText t{"p", "0", c.options};
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + std::to_string(c.value) + " on " + std::to_string(c.width));
    VzFrameGeometry frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.aspect = c.aspect;
    EXPECT_EQ(!vz_fixed_point_fault(vz_value_rule(&t), c.value, true, &frame, c.channel).empty(), c.fault);
    EXPECT_TRUE(vz_fixed_point_fault(vz_value_rule(&t), c.value).empty()) << "not judged without a frame";
  }
  // A value the effect reads at other frames too, where it is not held.
  VzValueRule elsewhere;
  elsewhere.readAtOtherFrames = true;
  EXPECT_FALSE(vz_fixed_point_fault(elsewhere, -600000).empty());
  EXPECT_TRUE(vz_fixed_point_fault(elsewhere, -5).empty());
}

// A chain of values that each read the next several times costs what its
// numbers cost, between frames as at them: 6^30 reads uncached.
TEST(VzhostValues, AChainOfValuesIsReadOnceATime) {
  ValueNode n;
  std::vector<NRiPlug *> chain{n.rotate()};
  for (int i = 0; i < 30; i++) chain.push_back(n.node.addPlug(("c" + std::to_string(i)).c_str(), NRiId::Float));
  std::vector<std::pair<NRiPlug *, std::string>> given;
  for (size_t i = 0; i + 1 < chain.size(); i++) {
    const std::string next = chain[i + 1]->getName().c_str();
    std::string sum;
    for (int k = 0; k < 6; k++) sum += (k ? "+" : "") + next;
    given.push_back({chain[i], "(" + sum + ")/6"});
  }
  given.push_back({chain.back(), "1/(time-0.5)"});
  std::vector<VzValueCheck> checks = n.checks(given);
  std::string error;
  EXPECT_FALSE(vz_check_values(checks, n.reads(1, 1, false), &error));
  EXPECT_EQ(error, "bad value '1/(time-0.5)' for c29 at frame 0.5: division by zero at offset 2 in \"1/(time-0.5)\"");
  chain.back()->set("time");
  EXPECT_EQ(n.rotate()->asFloat(0.5f), 0.5f);
  EXPECT_EQ(n.rotate()->asFloat(), 1.0f);
}

// What a fault met while a frame rendered says: the value by the name it
// was given, the frame and the field.
TEST(VzhostValues, FaultsWhileRenderingNameTheValueTheFrameAndTheField) {
  ValueNode n;
  const std::vector<VzValueCheck> checks = n.checks({{n.rotate(), "1/(time-0.5)"}});
  std::vector<NRiExprFault> faults;
  {
    NRiExprFaultCapture capture;
    n.rotate()->asFloat(0.5f);
    NRiGlobals::ref("script.fieldRendering", NRiId::Int, 1)->set(1);
    NRiGlobals::ref("script.currentField", NRiId::Int, 1)->set(1);
    n.zDist()->set("zDist*2");
    n.zDist()->asFloat(1.5f);
    faults = capture.getFaults();
  }
  const std::map<std::string, std::string> names{{"hue_shift", "hueShift"}};
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(vz_fault_message(checks, faults[0], names),
            "bad value '1/(time-0.5)' for rotate at frame 0.5: division by zero at offset 2 in \"1/(time-0.5)\"");
  EXPECT_EQ(vz_fault_message(checks, faults[1], names),
            "bad value 'zDist*2' for zDist at frame 1.5, second field (script.currentField 1): it refers back to "
            "itself, so it has no value");
  EXPECT_EQ(vz_name_hint("unknown name 'hue_shift' at offset 0 in \"hue_shift\"", names),
            "unknown name 'hue_shift' at offset 0 in \"hue_shift\" (expressions name values by their plugs: hueShift)");
  EXPECT_EQ(vz_name_hint("unknown name 'other' at offset 0 in \"other\"", names),
            "unknown name 'other' at offset 0 in \"other\"");
}

// Frames are named in plain decimals, the fewest that give them back.
TEST(VzhostValues, FramesAreNamedInPlainNumbers) {
  const struct {
    float time;
    const char *text;
  } cases[] = {{1.0f, "1"},           {100000.0f, "100000"},  {200000.0f, "200000"}, {-262142.0f, "-262142"},
               {0.5f, "0.5"},         {2.25f, "2.25"},        {-262142.5f, "-262142.5"},
               {16777216.0f, "16777216"}, {1e-3f, "0.001"}};
  for (const auto &c : cases) EXPECT_EQ(vz_frame_text(c.time), c.text) << c.text;
}

// Every name --set takes is hinted inside an expression: as the texts write
// it, as its plug's name with underscores, a run's name for its plugs
// together, and in any case.
TEST(VzhostValues, NamesSetTakesAreHintedInExpressions) {
  const std::map<std::string, std::string> names{{"hue_shift", "hueShift"},
                                                 {"hueshift", "hueShift"},
                                                 {"scalecolorsred", "scaleColorsRed"},
                                                 {"weight", "weightRed, weightGreen, weightBlue"}};
  const struct {
    const char *name, *plugs;  // plugs: empty for no hint
  } cases[] = {{"hue_shift", "hueShift"},           {"HueShift", "hueShift"},
               {"hueshift", "hueShift"},            {"HUE_SHIFT", "hueShift"},
               {"scale_colors_red", "scaleColorsRed"}, {"weight", "weightRed, weightGreen, weightBlue"},
               {"other", ""}};
  for (const auto &c : cases) {
    const std::string why = "unknown name '" + std::string(c.name) + "' at offset 0 in \"" + c.name + "\"";
    EXPECT_EQ(vz_name_hint(why, names),
              *c.plugs ? why + " (expressions name values by their plugs: " + c.plugs + ")" : why);
  }
}

}  // namespace

#ifdef VZMODULE_PATH

#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;

class VzhostValuesModuleTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    ModuleHostTest::SetUp();
    VzImage img;
    img.width = 24;
    img.height = 16;
    img.channels = 3;
    img.bytes = 1;
    uint32_t seed = 11;
    img.samples.resize((size_t)24 * 16 * 3);
    for (unsigned char &v : img.samples) v = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
    std::string err;
    ASSERT_TRUE(vz_write_image(path("a.ppm"), img, &err)) << err;
    img.width = img.height = 64;
    img.samples.resize((size_t)64 * 64 * 3);
    for (unsigned char &v : img.samples) v = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE(vz_write_image(path("s64.ppm"), img, &err)) << err;
    // Two sizes, for a node that takes the larger frame, and a narrow one.
    for (const auto &[name, w, h] : {std::tuple<const char *, int, int>{"b96x48.ppm", 96, 48}, {"g24.ppm", 24, 24}}) {
      img.width = w;
      img.height = h;
      img.samples.resize((size_t)w * h * 3);
      for (unsigned char &v : img.samples) v = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
      ASSERT_TRUE(vz_write_image(path(name), img, &err)) << err;
    }
  }

  // vzhost killed after 120 seconds, so that a render that would take
  // hours fails the test instead of holding up the suite.
  RunResult guarded(const std::vector<std::string> &args) {
    std::vector<std::string> all{"-c", "exec timeout -s KILL 120 \"$0\" \"$@\"", VZHOST_PATH, "--plugin",
                                 VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  }

  // The folder "out", made anew and empty.
  void empty_out() {
    std::filesystem::remove_all(path("out"));
    std::filesystem::create_directory(path("out"));
  }
  // A run refused before anything is written: status 1, saying said, and
  // nothing in "out".
  void expect_refused(const RunResult &r, const std::string &said) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(path("out"))) << "nothing is written";
  }

  // vzhost with args and --set set, writing "out/o%d.ppm" in an empty
  // "out": refused, saying said, when said is given; else it renders, and
  // frame 1 has the bytes of --set same when that is given.
  void expect_set(const std::vector<std::string> &args, const std::string &set, const std::string &said,
                  const std::string &same) {
    empty_out();
    auto with = [&](const std::string &value, const std::string &out) {
      std::vector<std::string> a = args;
      a.insert(a.end(), {"--set", value, "--out", path("out/" + out)});
      return a;
    };
    RunResult r = vzhost(with(set, "o%d.ppm"));
    if (!said.empty()) return expect_refused(r, said);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string given = vztest::read_file(path("out/o1.ppm"));
    EXPECT_FALSE(given.empty());
    if (same.empty()) return;
    EXPECT_EQ(vzhost(with(same, "n%d.ppm")).status, 0);
    EXPECT_TRUE(given == vztest::read_file(path("out/n1.ppm"))) << "the bytes of " << same;
  }

  std::vector<std::string> blur(const std::vector<std::string> &sets, const std::string &frames,
                                const std::string &out) {
    std::vector<std::string> args{"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--input",
                                  "Source=" + path("a.ppm"), "--frames", frames, "--out", path(out)};
    for (const std::string &s : sets) args.insert(args.end(), {"--set", s});
    return args;
  }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Transform_and_Blur reads rotate at the shutter's ends, frame ± 0.5: a
// value that has none there is refused before anything is written, as one
// that has none at the frame is; one that has a value everywhere renders.
TEST_F(VzhostValuesModuleTest, ValuesReadAtTheShuttersEndsAreChecked) {
  const struct {
    std::string set, frames, said;
  } cases[] = {
      {"rotate=1/(time-0.5)", "1-1",
       "vzhost: bad value '1/(time-0.5)' for rotate at frame 0.5: division by zero at offset 2 in \"1/(time-0.5)\"\n"},
      {"rotate=time<1?rotate+30:0", "1-1",
       "vzhost: bad value 'time<1?rotate+30:0' for rotate at frame 0.5: it refers back to itself (rotate -> "
       "rotate), so it has no value\n"},
      {"rotate=time<1?1e400:0", "1-1",
       "vzhost: bad value 'time<1?1e400:0' for rotate at frame 0.5: the value inf is not a finite number\n"},
      {"rotate=1/(time-3.5)", "1-5",
       "vzhost: bad value '1/(time-3.5)' for rotate at frame 3.5: division by zero at offset 2 in \"1/(time-3.5)\"\n"},
      {"rotate=time<1?rotate+30:0", "2-3", ""},
      {"rotate=time*20", "1-2", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set + " at frames " + c.frames);
    empty_out();
    RunResult r = vzhost(blur({c.set}, c.frames, "out/o%d.ppm"));
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(std::filesystem::is_empty(path("out")));
      continue;
    }
    expect_refused(r, c.said);
  }
}

// With --fields, the second field reads script.currentField 1 and both
// read script.fieldRendering 1: a value that has none there is refused
// before anything is written.
TEST_F(VzhostValuesModuleTest, ValuesAreCheckedInBothFields) {
  const struct {
    std::string set, said;
  } cases[] = {
      {"hue_shift=script.currentField==1?hueShift:0.1",
       "vzhost: bad value 'script.currentField==1?hueShift:0.1' for hue_shift at frame 1, second field "
       "(script.currentField 1): it refers back to itself (hue_shift -> hue_shift), so it has no value\n"},
      {"hue_shift=script.fieldRendering==1?hueShift:0.1",
       "vzhost: bad value 'script.fieldRendering==1?hueShift:0.1' for hue_shift at frame 1, first field "
       "(script.currentField 0): it refers back to itself (hue_shift -> hue_shift), so it has no value\n"},
      {"hue_shift=1/(script.currentField-1)",
       "vzhost: bad value '1/(script.currentField-1)' for hue_shift at frame 1, second field (script.currentField "
       "1): division by zero at offset 2 in \"1/(script.currentField-1)\"\n"},
      {"hue_shift=script.currentField==1?0.3:0.1", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set);
    empty_out();
    RunResult r = vzhost({"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input", "Source=" + path("a.ppm"),
                          "--fields", "upper", "--set", c.set, "--frames", "1-2", "--out", path("out/o%d.ppm")});
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    expect_refused(r, c.said);
  }
}

// Transform_and_Blur's eleven number values as a chain, each reading the
// next six times (6^10 reads of the last at every read between frames
// uncached, hours of work): rendered in seconds, with the bytes of the
// numbers they give.
TEST_F(VzhostValuesModuleTest, AChainReadBetweenFramesCostsWhatItsNumbersCost) {
  const std::vector<std::string> names{"rotate",       "shift_X",      "shift_Y",     "centerX",
                                       "centerY",      "zDist",        "shutterShift", "exposureBias",
                                       "scaleResult",  "pixelAspect",  "shutterDuration"};
  std::vector<std::string> chain, numbers;
  for (size_t i = 0; i + 1 < names.size(); i++) {
    std::string sum;
    for (int k = 0; k < 6; k++) sum += (k ? "+" : "") + names[i + 1];
    chain.push_back(names[i] + "=(" + sum + ")/6");
    numbers.push_back(names[i] + "=0.5");
  }
  chain.push_back("shutterDuration=0.5");
  numbers.push_back("shutterDuration=0.5");
  RunResult byChain = guarded(blur(chain, "1-2", "c%d.ppm"));
  ASSERT_EQ(byChain.status, 0) << byChain.err;
  ASSERT_EQ(vzhost(blur(numbers, "1-2", "n%d.ppm")).status, 0);
  for (int f = 1; f <= 2; f++) {
    const std::string c = vztest::read_file(path("c" + std::to_string(f) + ".ppm"));
    EXPECT_FALSE(c.empty());
    EXPECT_TRUE(c == vztest::read_file(path("n" + std::to_string(f) + ".ppm"))) << "frame " << f;
  }
}

// Values are checked on the node rendered, whose image is its inputs' size
// (64 x 64 here, not the script's default 720 x 486) or --size: a value
// that fails only there is refused before anything is written, and one
// that has a good value there renders the bytes of the number it gives.
TEST_F(VzhostValuesModuleTest, ValuesAreCheckedAtTheSizeTheRenderGivesThem) {
  const std::vector<std::string> hsb{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright"};
  const std::vector<std::string> grain{"--node", "Q_Grain", "--effect", "Grain"};
  const std::string input = "Source=" + path("s64.ppm");
  const struct {
    std::vector<std::string> node;
    std::string set, number;  // number: the value it gives, rendered the same
    std::vector<std::string> more;
    std::string said;  // empty: it renders
  } cases[] = {
      {hsb, "preserve_luma=width<100?0.5:1", "", {"--input", input},
       "vzhost: bad value 'width<100?0.5:1' for preserve_luma: an on/off switch takes 0 or 1, and at frame 1 it "
       "gives 0.5\n"},
      {hsb, "preserve_luma=width<100?0.5:1", "", {"--size", "64x64"},
       "vzhost: bad value 'width<100?0.5:1' for preserve_luma: an on/off switch takes 0 or 1, and at frame 1 it "
       "gives 0.5\n"},
      {hsb, "preserve_luma=width>100?0.5:1", "preserve_luma=1", {"--input", input}, ""},
      {hsb, "hue_shift=1/(width-720)", "hue_shift=" + vz_shortest_float_text((float)(1.0 / (64 - 720))),
       {"--input", input}, ""},
      {hsb, "hue_shift=bytes==1&&active>0?1/(height-486):0",
       "hue_shift=" + vz_shortest_float_text((float)(1.0 / (64 - 486))), {"--input", input}, ""},
      {grain, "bw_octaves=height/7", "", {"--input", input},
       "vzhost: bad value 'height/7' for bw_octaves: it takes a whole number, and at frame 1 it gives 9.142858\n"},
      {hsb, "hue_shift=time==2?(script.currentField==1?1/(width-64):0.1):0.2", "",
       {"--input", input, "--fields", "lower", "--frames", "1-3"},
       "vzhost: bad value 'time==2?(script.currentField==1?1/(width-64):0.1):0.2' for hue_shift at frame 2, second "
       "field (script.currentField 1): division by zero at offset 34 in "
       "\"time==2?(script.currentField==1?1/(width-64):0.1):0.2\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set + " " + c.more[0]);
    std::vector<std::string> args = c.node;
    args.insert(args.end(), c.more.begin(), c.more.end());
    expect_set(args, c.set, c.said, c.number);
  }
}

// The longest shutter the engine's fixed point holds, 524287 frames:
// Transform_and_Blur reads its values 262143.5 frames either side, where
// a value that fails is refused before any frame is written; a longer one
// is refused, as the fixed point would read it as -524288.
TEST_F(VzhostValuesModuleTest, ALongShuttersEndsAreWhereTheEngineReadsThem) {
  const struct {
    std::string duration, rotate, said;
  } cases[] = {
      {"524287", "rotate=time==-262142.5?0/0:0",
       "vzhost: bad value 'time==-262142.5?0/0:0' for rotate at frame -262142.5: division by zero at offset 18 in "
       "\"time==-262142.5?0/0:0\"\n"},
      {"524287", "rotate=time==262146.5?0/0:0",
       "vzhost: bad value 'time==262146.5?0/0:0' for rotate at frame 262146.5: division by zero at offset 17 in "
       "\"time==262146.5?0/0:0\"\n"},
      {"524287", "rotate=time==-262142?0/0:0", ""},
      {"600000", "rotate=0",
       "vzhost: bad value '600000' for shutter_duration: the engine reads it in its fixed point, which holds "
       "-524288 up to less than 524288 (beyond, a value reads as -524288)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.duration + " " + c.rotate);
    empty_out();
    RunResult r = vzhost(blur({"shutter_duration=" + c.duration, c.rotate}, "1-3", "out/o%d.ppm"));
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(std::filesystem::exists(path("out/o3.ppm")));
      continue;
    }
    expect_refused(r, c.said);
  }
  RunResult r = vzhost({"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--params"});
  EXPECT_TRUE(has(r.out, "  shutter_duration (plug shutterDuration): default 1; frames, clamped to 0 .. "
                         "1000000; the engine's fixed point takes 0 .. less than 524288 and refuses a value beyond; "
                         "slider up to 2\n"))
      << r.out;
}

// The engine reads a number, each element of a colour and a position in
// pixels in its fixed point, where 524288 and more read as -524288: such a
// value, given or reached by an expression at any frame the render reads,
// is refused before anything is written. One the parameter's own range
// holds inside the fixed point, and one the engine turns into its units by
// the frame's size (a normalised position), renders as before.
TEST_F(VzhostValuesModuleTest, ValuesBeyondTheEnginesFixedPointAreRefused) {
  const std::vector<std::string> hsb{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                     "Source=" + path("a.ppm")};
  const std::vector<std::string> blurs{"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--input",
                                       "Source=" + path("a.ppm")};
  const std::vector<std::string> flare{"--node", "Q_LensFlare", "--effect", "LensFlareAutoTrack", "--input",
                                       "Background=" + path("a.ppm")};
  std::filesystem::copy_file(vztest::source_path("config/q_lensflares.text"), path("q_lensflares.text"),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string beyond =
      ": the engine reads it in its fixed point, which holds -524288 up to less than 524288 (beyond, a value reads "
      "as -524288)";
  const struct {
    std::vector<std::string> node;
    std::string set, frames, said;  // said empty: it renders
    std::string same;               // a value it renders as, when given
  } cases[] = {
      {hsb, "brightness=600000", "1-1", "vzhost: bad value '600000' for brightness" + beyond + "\n", ""},
      {hsb, "brightness=1e6", "1-1", "vzhost: bad value '1e6' for brightness" + beyond + "\n", ""},
      {hsb, "brightness=1e9", "1-1", "vzhost: bad value '1e9' for brightness" + beyond + "\n", ""},
      {hsb, "brightness=time>2?600000:1", "1-3",
       "vzhost: bad value 'time>2?600000:1' for brightness" + beyond + ", and at frame 3 it gives 600000\n", ""},
      {hsb, "saturation=-524288.1", "1-1", "vzhost: bad value '-524288.1' for saturation" + beyond + "\n", ""},
      {hsb, "scale_colors=1,600000,1", "1-1", "vzhost: bad value '600000' for scale_colors" + beyond + "\n", ""},
      {flare, "hotspot_shift=600000,0", "1-1", "vzhost: bad value '600000' for hotspot_shift" + beyond + "\n", ""},
      {blurs, "shutter_duration=600000", "1-1", "vzhost: bad value '600000' for shutter_duration" + beyond + "\n", ""},
      {blurs, "z_dist=-600000", "1-1", "vzhost: bad value '-600000' for z_dist" + beyond + "\n", ""},
      {blurs, "rotate=time>1.2?600000:0", "1-1",
       "vzhost: bad value 'time>1.2?600000:0' for rotate at frame 1.5" + beyond + ", and there it gives 600000\n", ""},
      {hsb, "brightness=524287", "1-1", "", ""},
      {hsb, "brightness=-600000", "1-1", "", "brightness=0"},
      {hsb, "brightness=time>2?524287:1", "1-3", "", ""},
      {hsb, "scale_colors=524287,-524288,0.5", "1-1", "", ""},
      {flare, "hotspot_shift=-524288,0", "1-1", "", ""},
      {blurs, "center=600000,3", "1-1", "", ""},
      {blurs, "z_dist=-5", "1-1", "", ""},
      {blurs, "rotate=time*20", "1-2", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set);
    std::vector<std::string> args = c.node;
    args.insert(args.end(), {"--frames", c.frames});
    expect_set(args, c.set, c.said, c.same);
  }
}

// Frames are named as numbers, far from the first frame too.
TEST_F(VzhostValuesModuleTest, FramesAreNamedAsNumbers) {
  RunResult r = vzhost({"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input", "Source=" + path("a.ppm"),
                        "--frames", "99999-100000", "--set", "hue_shift=1/(time-100000)", "--out", path("o%d.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "vzhost: bad value '1/(time-100000)' for hue_shift at frame 100000: division by zero"))
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("o99999.ppm")));
}

// --list with a look-up table that cannot be read: the engine's warning on
// standard error and status 1, as --params gives.
TEST_F(VzhostValuesModuleTest, ListFailsWhenTheEngineWarnsWhileLoading) {
  copy_data_files();
  std::ofstream(path("q_config.text"), std::ios::trunc)
      << "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\ninput_lut: "
      << path("missing.lut") << "\n";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--node", "Q_ColorOps", "--params"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Warning:")) << r.err;
    EXPECT_TRUE(has(r.err, path("missing.lut"))) << r.err;
    EXPECT_TRUE(has(r.err, "vzhost: the engine reported 1 warning or error (see above)\n")) << r.err;
  }
  std::ofstream(path("q_config.text"), std::ios::trunc)
      << "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n";
  RunResult r = vzhost({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Q_ColorOps: inputs")) << r.out;
}

// The names a user gives: an expression that names a value as the texts
// write it is told the plug's name; a parameter that is none is told the
// names --params shows; --params calls centres positions and sizes sizes.
TEST_F(VzhostValuesModuleTest, MessagesNameValuesAsTheUserWritesThem) {
  const std::vector<std::string> colour{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                        "Source=" + path("a.ppm"), "--out", path("o.ppm")};
  auto with = [&](const std::string &set) {
    std::vector<std::string> args = colour;
    args.insert(args.end(), {"--set", set});
    return args;
  };
  RunResult r = vzhost(with("saturation=hue_shift"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "vzhost: bad value 'hue_shift' for saturation: unknown name 'hue_shift' at offset 0 in "
                         "\"hue_shift\" (expressions name values by their plugs: hueShift)\n"))
      << r.err;
  r = vzhost(with("brightness=scale_colors*2"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "(expressions name values by their plugs: scaleColorsRed, scaleColorsGreen, "
                         "scaleColorsBlue)\n"))
      << r.err;
  // Every name --set takes gets the word, in any case.
  const struct {
    std::string set, plugs;
  } hints[] = {{"saturation=scale_colors_red", "scaleColorsRed"},
               {"saturation=HueShift", "hueShift"},
               {"saturation=hueshift", "hueShift"}};
  for (const auto &h : hints) {
    r = vzhost(with(h.set));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "(expressions name values by their plugs: " + h.plugs + ")\n")) << r.err;
  }
  r = vzhost({"--node", "Q_ColorOps", "--effect", "Monochrome", "--input", "Source=" + path("a.ppm"), "--set",
              "brightness=weight", "--out", path("o.ppm")});
  EXPECT_TRUE(has(r.err, "(expressions name values by their plugs: weightRed, weightGreen, weightBlue)\n")) << r.err;
  r = vzhost(with("x=1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "vzhost: Q_ColorOps has no parameter 'x'; its parameters are hue_shift, preserve_luma, "
                         "saturation, brightness, offset_darks, scale_colors\n"))
      << r.err;
  const struct {
    std::string node, effect, line;
  } params[] = {
      {"Q_Vignette", "", "  center (plugs centerX, centerY): default .5*width, .5*height; clamped to -1000000 .. "
                         "1000000; a position in pixels"},
      {"Q_Warps", "Warp_Vortex", "  center (plugs centerX, centerY): default"},
      {"Q_BlurMoCurves", "Transform_and_Blur", "  shift (plugs shift_X, shift_Y): default 0, 0; clamped to "
                                               "-1000000 .. 1000000 at the frame rendered and read as given at the "
                                               "frames between that the effect reads it at; a shift in pixels"},
      {"Q_Rays", "", "  shimmer_speed (plugs shimmerSpeedX, shimmerSpeedY): default 0, 0; clamped to -1000000 .. "
                     "1000000; a speed in pixels a frame"},
      {"Q_LensFlare", "", "  hotspot_shift (plugs hotspotShiftX, hotspotShiftY): default 0, 0; clamped to -1000000 .. "
                          "1000000; the engine's fixed point takes -524288 .. less than 524288 and refuses a value "
                          "beyond; a shift in pixels"},
  };
  // The lens flares' popup reads the shipped data file.
  std::filesystem::copy_file(vztest::source_path("config/q_lensflares.text"), path("q_lensflares.text"),
                             std::filesystem::copy_options::overwrite_existing);
  for (const auto &p : params) {
    SCOPED_TRACE(p.node);
    std::vector<std::string> args{"--node", p.node, "--params"};
    if (!p.effect.empty()) args.insert(args.end(), {"--effect", p.effect});
    r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find(p.line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_FALSE(has(p.line, "shift") && has(line, "a size in pixels")) << line;
  }
}

// A node of two inputs of two sizes renders the frame its clip mode makes
// (Q_Layer and the transitions the larger width and height): every value
// is checked on that frame, as the render reads it, for each frame.
TEST_F(VzhostValuesModuleTest, ValuesAreCheckedOnTheFrameANodeOfTwoSizesRenders) {
  const std::vector<std::string> layer{"--node",  "Q_Layer", "--effect", "Normal", "--input",
                                       "Foreground=" + path("s64.ppm"), "--input", "Background=" + path("b96x48.ppm")};
  // The samples: the astronaut (512 x 512) over the coffee (600 x 400).
  const std::vector<std::string> samples{"--node", "Q_Layer", "--effect", "Normal", "--input",
                                         "Foreground=" + vztest::source_path("samples/astronaut.ppm"), "--input",
                                         "Background=" + vztest::source_path("samples/coffee.ppm")};
  const std::vector<std::string> dissolve{"--node", "Q_DissolveStatic", "--input", "From=" + path("s64.ppm"),
                                          "--input", "To=" + path("b96x48.ppm")};
  const struct {
    std::vector<std::string> node;
    std::string set, frames, said, same;
  } cases[] = {
      {layer, "use_alpha=width==96?0.5:1", "1-1",
       "vzhost: bad value 'width==96?0.5:1' for use_alpha: an on/off switch takes 0 or 1, and at frame 1 it gives "
       "0.5\n",
       ""},
      {layer, "fg_opacity=1/(width-64)", "1-1", "", "fg_opacity=0.03125"},
      {layer, "fg_opacity=time==3?1/(width-96):1", "1-3",
       "vzhost: bad value 'time==3?1/(width-96):1' for fg_opacity at frame 3: division by zero", ""},
      {layer, "fg_opacity=height==64?0.25:1", "1-1", "", "fg_opacity=0.25"},
      {samples, "fg_opacity=1/(width-600)", "1-1",
       "vzhost: bad value '1/(width-600)' for fg_opacity: division by zero", ""},
      {dissolve, "mix_percent=50+1/(width-64)", "1-1", "", "mix_percent=50.03125"},
      {dissolve, "mix_percent=50+1/(width-96)", "1-1",
       "vzhost: bad value '50+1/(width-96)' for mix_percent: division by zero", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.node[1] + " " + c.set);
    std::vector<std::string> args = c.node;
    args.insert(args.end(), {"--frames", c.frames});
    expect_set(args, c.set, c.said, c.same);
  }
}

// The frames between that Transform_and_Blur reads values at are worked
// out in the engine's fixed point: a shutter whose end that cannot hold
// (524287 shifted by 524287 ends 786430.5 frames away, which it reads as
// -262145.5) is refused, whatever the values read there; one that it holds
// renders.
TEST_F(VzhostValuesModuleTest, AShutterWhoseEndsTheFixedPointCannotHoldIsRefused) {
  const struct {
    std::string duration, shift, rotate, said;
  } cases[] = {
      {"524287", "524287", "rotate=time<0?90:0",
       "vzhost: bad value '524287' for shutter_duration: the engine works out the frames between that it reads "
       "values at in its fixed point, which holds -524288 up to less than 524288, and shutter_shift + (.5 * "
       "shutter_duration) gives 786430.5: at frame 1 it would read frame -262144.5 for frame 786431.5\n"},
      {"524287", "524287", "rotate=0", "for frame 786431.5\n"},
      {"524287", "-262145", "rotate=0",
       "and shutter_shift - (.5 * shutter_duration) gives -524288.5: at frame 1 it would read frame 524288.5 for frame "
       "-524287.5\n"},
      {"1", "time==2?524288-0.25:0", "rotate=0",
       "vzhost: bad value 'time==2?524288-0.25:0' for shutter_shift: the engine works out the frames between"},
      {"524287", "262144", "rotate=0", ""},
      {"524287", "-262144", "rotate=0", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.duration + " " + c.shift);
    empty_out();
    RunResult r = vzhost(blur({"shutter_duration=" + c.duration, "shutter_shift=" + c.shift, c.rotate}, "1-2",
                              "out/o%d.ppm"));
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(std::filesystem::exists(path("out/o2.ppm")));
      continue;
    }
    expect_refused(r, c.said);
  }
}

// A value the engine turns into its units by the frame before its fixed
// point reads it (a size normalised to the width, a position from the
// frame's centre) is refused where it passes the fixed point on the
// render's frame: on a 24-pixel-wide frame line_width 15123 covers it,
// 15124 (x 2 x 416 / 24: 524298.7) would read as -524288. --params gives
// the bound in the frame's width.
TEST_F(VzhostValuesModuleTest, ValuesTheFrameScalesAreCheckedOnTheRendersFrame) {
  const std::vector<std::string> grid24{"--node", "Q_Grid", "--input", "Background=" + path("g24.ppm")};
  const std::vector<std::string> grid64{"--node", "Q_Grid", "--input", "Background=" + path("s64.ppm")};
  const std::vector<std::string> blur2{"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--size", "2x2"};
  std::vector<std::string> aspect2 = blur2;
  aspect2.insert(aspect2.end(), {"--set", "pixel_aspect=2"});
  const struct {
    std::vector<std::string> node;
    std::string set, said;
  } cases[] = {
      {grid24, "line_width=15123", ""},
      {grid24, "line_width=15124",
       "vzhost: bad value '15124' for line_width: the engine turns it into its units by the 24 x 24 frame, where it "
       "is 524298.7, and reads that in its fixed point, which holds -524288 up to less than 524288 (beyond, a value "
       "reads as -524288)\n"},
      {grid24, "line_width=time>1?15124:1", "for line_width: the engine turns it into its units by the 24 x 24 frame"},
      {grid64, "line_width=15124", ""},
      {blur2, "shift=524288,0", "for shift: the engine turns it into its units by the 2 x 2 frame, where it is 524288"},
      {blur2, "shift=524287,0", ""},
      {blur2, "shift=0,524288",
       "for shift: the engine turns it into its units by the 2 x 2 frame and the pixel aspect 1"},
      {aspect2, "shift=0,262144",
       "for shift: the engine turns it into its units by the 2 x 2 frame and the pixel aspect 2"},
      {blur2, "center=600000,1", "for center: the engine turns it into its units by the 2 x 2 frame"},
      {blur2, "center=524287,1", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set);
    std::vector<std::string> args = c.node;
    args.insert(args.end(), {"--frames", "1-2"});
    expect_set(args, c.set, c.said, "");
  }
  RunResult r = vzhost({"--node", "Q_Grid", "--params"});
  EXPECT_TRUE(has(r.out, "  line_width (plug lineWidth): default 1; clamped to 0 .. 1000000; a size in pixels; the "
                         "engine's fixed point takes it times 832 / the frame's width and refuses a value that passes "
                         "-524288 .. less than 524288 there: a value up to 630.154 times the frame's width; slider up "
                         "to 10\n"))
      << r.out;
  r = vzhost({"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--params"});
  EXPECT_TRUE(has(r.out, "  z_dist (plug zDist): default 1; clamped to 0.001 .. 1000000 at the frame rendered and "
                         "read as given at the frames between that the effect reads it at; the engine's fixed point "
                         "takes -524288 .. less than 524288 and refuses a value beyond; slider from .1\n"))
      << r.out;
}

// The README's examples of values, each as it is written there, give what
// it says they give: every row names its passage of the README, which must
// be there, and the run it describes.
TEST_F(VzhostValuesModuleTest, TheReadmesExamplesOfValuesHold) {
  const std::string readme = vztest::readme_text();
  ASSERT_FALSE(readme.empty());
  const std::vector<std::string> hsb{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                     "Source=" + path("a.ppm")};
  const std::vector<std::string> hsb64{"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                       "Source=" + path("s64.ppm")};
  const std::vector<std::string> grain{"--node", "Q_Grain", "--effect", "Grain", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> blurs{"--node", "Q_BlurMoCurves", "--effect", "Transform_and_Blur", "--input",
                                       "Source=" + path("a.ppm")};
  const std::vector<std::string> layer{"--node",  "Q_Layer", "--effect", "Normal", "--input",
                                       "Foreground=" + path("s64.ppm"), "--input", "Background=" + path("b96x48.ppm")};
  const std::vector<std::string> grid{"--node", "Q_Grid", "--input", "Background=" + path("g24.ppm")};
  const std::vector<std::string> vignette{"--node", "Q_Vignette", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> wipe{"--node",  "Q_WipeLine", "--input", "From=" + path("a.ppm"), "--input",
                                      "To=" + path("s64.ppm"), "--set", "border_width=8"};
  const struct {
    std::string readme;  // the passage, as written
    std::vector<std::string> node, sets;
    std::string frames;
    std::string said;                 // refused, saying this; empty: it renders
    std::vector<std::string> same;    // the values whose bytes it renders, when given
    std::vector<std::string> differs; // values whose bytes it does not render, when given
  } cases[] = {
      {"(`--set hue_shift=0.3`) or as the node names its plugs (`--set hueShift=0.3`)", hsb, {"hue_shift=0.3"}, "1-1",
       "", {"hueShift=0.3"}, {}},
      {"a position `--set center=100,200`", vignette, {"center=100,200"}, "1-1", "", {"centerX=100", "centerY=200"},
       {}},
      {"a colour as red, green, blue from 0 to 1 `--set border_color=1,0.5,0`", wipe, {"border_color=1,0.5,0"}, "50-50",
       "", {"borderColorRed=1", "borderColorGreen=0.5", "borderColorBlue=0"}, {"border_color=1,0.5,1"}},
      {"`--set bw_octaves=3000000000` and `=1e20` render as 10", grain, {"bw_octaves=3000000000"}, "1-1", "",
       {"bw_octaves=10"}, {}},
      {"`--set bw_octaves=3000000000` and `=1e20` render as 10", grain, {"bw_octaves=1e20"}, "1-1", "",
       {"bw_octaves=10"}, {}},
      {"`-1e20` as 1", grain, {"bw_octaves=-1e20"}, "1-1", "", {"bw_octaves=1"}, {}},
      {"(`0.9+0` and `1-1e-12` are refused", grain, {"bw_octaves=0.9+0"}, "1-1", "it takes a whole number", {}, {}},
      {"(`0.9+0` and `1-1e-12` are refused", grain, {"bw_octaves=1-1e-12"}, "1-1", "it takes a whole number", {}, {}},
      {"(`--set hue_shift=5` renders as `hue_shift=1`)", hsb, {"hue_shift=5"}, "1-1", "", {"hue_shift=1"}, {}},
      {"(`--set brightness=600000` and `=1e6`", hsb, {"brightness=600000"}, "1-1", "in its fixed point", {}, {}},
      {"(`--set brightness=600000` and `=1e6`", hsb, {"brightness=1e6"}, "1-1", "in its fixed point", {}, {}},
      {"a colour's `600000`", hsb, {"scale_colors=1,600000,1"}, "1-1", "in its fixed point", {}, {}},
      {"`Transform_and_Blur`'s `z_dist=-600000`", blurs, {"z_dist=-600000"}, "1-1", "in its fixed point", {}, {}},
      {"(`z_dist=-5` renders other bytes than `z_dist=0.001`)", blurs, {"z_dist=-5"}, "1-1", "", {},
       {"z_dist=0.001"}},
      {"`Q_Grid` on a 24 x 24 input renders `line_width=15123` and refuses `line_width=15124`", grid,
       {"line_width=15123"}, "1-1", "", {}, {"line_width=0"}},
      {"`Q_Grid` on a 24 x 24 input renders `line_width=15123` and refuses `line_width=15124`", grid,
       {"line_width=15124"}, "1-1", "where it is 524298.7", {}, {}},
      {"(`shutter_duration=524287` with `shutter_shift=524287`, whose far end 786430.5 frames away would read as "
       "-262145.5) the values are refused",
       blurs, {"shutter_duration=524287", "shutter_shift=524287"}, "1-1", "gives 786430.5", {}, {}},
      {"(`--set 'hue_shift=1/(time-3)' --frames 1-5` is refused at frame 3; over frames 4-5 it renders", hsb,
       {"hue_shift=1/(time-3)"}, "1-5", "for hue_shift at frame 3: division by zero", {}, {}},
      {"(`--set 'hue_shift=1/(time-3)' --frames 1-5` is refused at frame 3; over frames 4-5 it renders", hsb,
       {"hue_shift=1/(time-3)"}, "4-5", "", {}, {}},
      {"value failing at frame 100000 is refused \"at frame 100000\"", hsb, {"hue_shift=1/(time-100000)"},
       "99999-100000", "for hue_shift at frame 100000: division by zero", {}, {}},
      {"(with a 64 x 64 input, `preserve_luma=width<100?0.5:1` is refused", hsb64, {"preserve_luma=width<100?0.5:1"},
       "1-1", "an on/off switch takes 0 or 1", {}, {}},
      {"`preserve_luma=width>100?0.5:1` renders as 1", hsb64, {"preserve_luma=width>100?0.5:1"}, "1-1", "",
       {"preserve_luma=1"}, {}},
      {"`hue_shift=1/(width-720)` as -1/656", hsb64, {"hue_shift=1/(width-720)"}, "1-1", "",
       {"hue_shift=" + vz_shortest_float_text((float)(-1.0 / 656))}, {}},
      {"`fg_opacity=1/(width-64)` renders as 1/32", layer, {"fg_opacity=1/(width-64)"}, "1-1", "",
       {"fg_opacity=0.03125"}, {}},
      {"`fg_opacity=1/(width-96)` is refused before anything is written", layer, {"fg_opacity=1/(width-96)"}, "1-1",
       "division by zero", {}, {}},
      {"`--frame 1 --set 'rotate=1/(time-0.5)'` is refused at frame 0.5", blurs, {"rotate=1/(time-0.5)"}, "1-1",
       "for rotate at frame 0.5: division by zero", {}, {}},
      {"with `shutter_duration=524287`, the longest the fixed point holds, a value failing at frame 1 - 262143.5 is "
       "refused at frame -262142.5 over `--frames 1-3`",
       blurs, {"shutter_duration=524287", "rotate=time==1-262143.5?0/0:0"}, "1-3",
       "at frame -262142.5: division by zero",
       {}, {}},
      {"(`hueShift`, not `hue_shift`)", hsb, {"saturation=hue_shift"}, "1-1",
       "(expressions name values by their plugs: hueShift)", {}, {}},
      {"`HueShift`), and for", hsb, {"HueShift=0.3"}, "1-1", "", {"hue_shift=0.3"}, {}},
      {"`HueShift`), and for", hsb, {"saturation=HueShift"}, "1-1",
       "(expressions name values by their plugs: hueShift)",
       {}, {}},
      {"(`hueshift`; `shift_x` for the plug `shift_X`)", hsb, {"hueshift=0.3"}, "1-1", "has no parameter 'hueshift'",
       {}, {}},
      {"(`hueshift`; `shift_x` for the plug `shift_X`)", hsb, {"saturation=hueshift"}, "1-1",
       "(expressions name values by their plugs: hueShift)", {}, {}},
      {"(`hueshift`; `shift_x` for the plug `shift_X`)", blurs, {"shift_x=3"}, "1-1", "has no parameter 'shift_x'", {},
       {}},
      {"(`hueshift`; `shift_x` for the plug `shift_X`)", blurs, {"rotate=shift_x"}, "1-1",
       "(expressions name values by their plugs: shift_X)", {}, {}},
      {"(`--set hue_shift=saturation --set saturation=hueShift`, `--set hue_shift=hueShift+0.1`)", hsb,
       {"hue_shift=saturation", "saturation=hueShift"}, "1-1", "it refers back to itself", {}, {}},
      {"(`--set hue_shift=saturation --set saturation=hueShift`, `--set hue_shift=hueShift+0.1`)", hsb,
       {"hue_shift=hueShift+0.1"}, "1-1", "it refers back to itself", {}, {}},
      {"one that reads others without coming back to itself (`hue_shift=saturation+0.1`) renders", hsb,
       {"hue_shift=saturation+0.1"}, "1-1", "", {"hue_shift=1.1"}, {}},
  };
  int run = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.readme + " " + testing::PrintToString(c.sets));
    EXPECT_NE(readme.find(c.readme), std::string::npos) << "the README says so";
    auto args = [&](const std::vector<std::string> &sets, const std::string &out) {
      std::vector<std::string> a = c.node;
      for (const std::string &s : sets) a.insert(a.end(), {"--set", s});
      a.insert(a.end(), {"--frames", c.frames, "--out", path(out)});
      return a;
    };
    empty_out();
    const std::string first = "out/r" + std::to_string(++run) + "_%d.ppm";
    RunResult r = vzhost(args(c.sets, first));
    if (!c.said.empty()) {
      expect_refused(r, c.said);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const int frame = std::stoi(c.frames);
    const std::string given = vztest::read_file(path("out/r" + std::to_string(run) + "_" + std::to_string(frame) +
                                                     ".ppm"));
    EXPECT_FALSE(given.empty());
    for (const auto &[others, same] : {std::pair{c.same, true}, std::pair{c.differs, false}}) {
      if (others.empty()) continue;
      ASSERT_EQ(vzhost(args(others, "out/n%d.ppm")).status, 0);
      EXPECT_EQ(given == vztest::read_file(path("out/n" + std::to_string(frame) + ".ppm")), same)
          << testing::PrintToString(others);
    }
  }
}

}  // namespace

#endif  // VZMODULE_PATH
