// vzhost's command line.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tools/testing/readme_text.h"
#include "tools/vzhost_args.h"

namespace {

bool parse(std::vector<const char *> args, VzOptions *o, std::string *err) {
  args.insert(args.begin(), "vzhost");
  return vz_parse_args((int)args.size(), args.data(), o, err);
}

}  // namespace

TEST(VzArgs, EveryOption) {
  VzOptions o;
  std::string err;
  ASSERT_TRUE(parse({"--plugin", "m.so", "--node", "Glows", "--effect=Hue_Sat_Bright", "--input", "Source=a.pam",
                     "--input=Mask=b.pgm", "--set", "hotspot=100,200", "--set=amount=.5*width", "--frames", "-2-3",
                     "--tile", "7", "--tile-order", "desc", "--threads", "3", "--roi",
                     "1,2,30,40", "--fields", "lower", "--run-level", "1", "--dump-plugs", "--out", "o%04d.pam"},
                    &o, &err))
      << err;
  EXPECT_EQ(o.plugin, "m.so");
  EXPECT_EQ(o.node, "Q_Glows");
  EXPECT_EQ(o.effect, "Hue_Sat_Bright");
  EXPECT_TRUE(o.effectGiven);
  ASSERT_EQ(o.inputs.size(), 2u);
  EXPECT_EQ(o.inputs[1], (std::pair<std::string, std::string>{"Mask", "b.pgm"}));
  ASSERT_EQ(o.sets.size(), 2u);
  EXPECT_EQ(o.sets[0], (std::pair<std::string, std::string>{"hotspot", "100,200"}));
  EXPECT_EQ(o.sets[1], (std::pair<std::string, std::string>{"amount", ".5*width"}));
  EXPECT_EQ(o.firstFrame, -2);
  EXPECT_EQ(o.lastFrame, 3);
  EXPECT_EQ(o.tile, 7);
  EXPECT_TRUE(o.descending);
  EXPECT_EQ(o.threads, 3);
  EXPECT_TRUE(o.haveRoi);
  EXPECT_EQ(o.roi[3], 40);
  EXPECT_EQ(o.fields, 2);
  EXPECT_EQ(o.runLevel, 1);
  EXPECT_TRUE(o.dumpPlugs);
  EXPECT_EQ(o.out, "o%04d.pam");
  // --size goes with a render that has no input files.
  ASSERT_TRUE(parse({"--node", "Clouds", "--size=64x48", "--out", "c.pam"}, &o, &err)) << err;
  EXPECT_EQ(o.fields, 0);  // whole frames unless asked
  EXPECT_EQ(o.width, 64);
  EXPECT_EQ(o.height, 48);
  // An empty effect name is kept apart from none: the host refuses it, where
  // no --effect at all takes the node's first.
  for (const std::vector<const char *> &empty :
       {std::vector<const char *>{"--effect", ""}, std::vector<const char *>{"--effect="}}) {
    VzOptions e;
    std::vector<const char *> args{"--node", "Glows", "--out", "g.pam"};
    args.insert(args.end(), empty.begin(), empty.end());
    ASSERT_TRUE(parse(args, &e, &err)) << err;
    EXPECT_TRUE(e.effectGiven);
    EXPECT_EQ(e.effect, "");
  }
  VzOptions none;
  ASSERT_TRUE(parse({"--node", "Glows", "--out", "g.pam"}, &none, &err)) << err;
  EXPECT_FALSE(none.effectGiven);
}

struct ArgError {
  std::vector<const char *> args;
  const char *message;
};

TEST(VzArgs, Errors) {
  const ArgError cases[] = {
      {{"--out", "o.pam"}, "--node is missing"},
      {{"--node", "Q_A"}, "--out is missing"},
      {{"--node", "Q_A", "--out"}, "--out needs a value"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--list=1"}, "--list takes no value"},
      {{"--node", "Q_A", "--params=1"}, "--params takes no value"},
      {{"--input", "a.pam"}, "--input takes NAME=FILE, not 'a.pam'"},
      {{"--set", "=3"}, "--set takes PARAM=VALUE, not '=3'"},
      {{"--frame", "1.5"}, "--frame takes a whole number, not '1.5'"},
      {{"--frames", "5-2"}, "--frames 5-2: the last frame comes before the first"},
      {{"--frames", "5"}, "--frames takes FIRST-LAST, not '5'"},
      {{"--frame", "1", "--frames", "1-2"}, "give either --frame or --frames, once"},
      {{"--size", "0x10"}, "--size takes WIDTHxHEIGHT, each 1 to 32767, not '0x10'"},
      {{"--size", "40000x10"}, "--size takes WIDTHxHEIGHT, each 1 to 32767, not '40000x10'"},
      {{"--tile", "0"}, "--tile takes a number of rows of at least 1, not '0'"},
      {{"--tile-order", "up"}, "--tile-order takes asc or desc, not 'up'"},
      {{"--fields", "odd"}, "--fields takes upper or lower (the field rendered first), not 'odd'"},
      {{"--threads", "33"}, "--threads takes a number from 1 to 32, not '33'"},
      {{"--roi", "1,2,3"}, "--roi takes X1,Y1,X2,Y2, not '1,2,3'"},
      {{"--roi", "5,0,5,10"}, "--roi 5,0,5,10 is empty (X2 and Y2 are exclusive and must exceed X1 and Y1)"},
      {{"--roi", "0,0,40000,10"}, "--roi 0,0,40000,10 reaches beyond -32767 .. 32767"},
      {{"--node", "Q_A", "--input", "Source=a.pam", "--size", "64x48", "--out", "o.pam"},
       "--size sets the frame of a render without input files; with --input the frame takes the size of the inputs "
       "(crop it with --roi)"},
      {{"--node", "Q_A", "--frames", "1-3", "--out", "o.pam"},
       "--frames 1-3 writes one file a frame, but --out o.pam holds no frame number (put %d or %04d in it)"},
      {{"--node", "Q_A", "--frames", "-1-0", "--out", "o%%.pam"},
       "--frames -1-0 writes one file a frame, but --out o%%.pam holds no frame number (put %d or %04d in it)"},
      // A frame number in a form vzhost does not write is an error of the
      // option, in --out as in --input.
      {{"--node", "Q_A", "--out", "o%5d.ppm"}, "--out o%5d.ppm: only %d or %0Nd (N from 1 to 9) may stand for the frame"},
      {{"--node", "Q_A", "--out", "o%s.ppm"}, "--out o%s.ppm: only %d or %0Nd (N from 1 to 9) may stand for the frame"},
      {{"--node", "Q_A", "--frames", "1-2", "--out", "o%d%02d.ppm"}, "--out o%d%02d.ppm: more than one frame number"},
      {{"--node", "Q_A", "--input", "Source=s%-4d.ppm", "--out", "o.ppm"},
       "--input Source s%-4d.ppm: only %d or %0Nd (N from 1 to 9) may stand for the frame"},
  };
  for (const ArgError &c : cases) {
    VzOptions o;
    std::string err;
    EXPECT_FALSE(parse(c.args, &o, &err)) << c.message;
    EXPECT_EQ(err, c.message);
  }
  VzOptions o;
  std::string err;
  EXPECT_TRUE(parse({"--list"}, &o, &err));
  EXPECT_TRUE(o.list);
  // --params renders nothing: no --out needed.
  EXPECT_TRUE(parse({"--node", "Q_A", "--params"}, &o, &err)) << err;
  EXPECT_TRUE(o.params);
  // --help: the synopsis, every option, and where the rest is.
  const std::string help = vz_help();
  EXPECT_EQ(help.rfind(vz_usage(), 0), 0u);
  for (const char *opt : {"--list", "--node", "--effect", "--params", "--input", "--set", "--frames", "--size",
                          "--tile", "--roi", "--run-level", "--dump-plugs", "--out", "README"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  // One frame of a range, or a range with a numbered name, is fine.
  EXPECT_TRUE(parse({"--node", "Q_A", "--frames", "4-4", "--out", "o.pam"}, &o, &err)) << err;
  EXPECT_TRUE(parse({"--node", "Q_A", "--frames", "1-3", "--out", "o%d.pam"}, &o, &err)) << err;
}

TEST(VzArgs, FramePaths) {
  struct Case {
    const char *pattern;
    int frame;
    const char *path;
  } cases[] = {
      {"out.pam", 7, "out.pam"},          {"o%04d.pam", 7, "o0007.pam"}, {"o%d.pfm", -3, "o-3.pfm"},
      {"a%%b%03d.pgm", 12, "a%b012.pgm"}, {"o%4d.pam", 5, ""}, {"o%+d.pam", 5, ""},
  };
  // Only %d and %0Nd stand for the frame: a width without the zero would
  // pad the name with blanks.
  for (const Case &c : cases) {
    std::string path, err;
    EXPECT_EQ(vz_frame_path(c.pattern, c.frame, &path, &err), *c.path != '\0') << c.pattern << ": " << err;
    if (*c.path) {
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(err, std::string("--out ") + c.pattern + ": only %d or %0Nd (N from 1 to 9) may stand for the frame");
    }
  }
  std::string path, err;
  EXPECT_FALSE(vz_frame_path("o%s.pam", 1, &path, &err));
  EXPECT_EQ(err, "--out o%s.pam: only %d or %0Nd (N from 1 to 9) may stand for the frame");
  EXPECT_FALSE(vz_frame_path("o%d%d.pam", 1, &path, &err));
  EXPECT_EQ(err, "--out o%d%d.pam: more than one frame number");
  EXPECT_FALSE(vz_frame_path("o%00d.pam", 1, &path, &err));
}

// Every number of the command line is read by one rule: decimal, with an
// optional sign, point and exponent; where a whole number is asked for,
// any spelling of a whole value.
TEST(VzArgs, NumbersFollowOneRule) {
  const struct {
    const char *text;
    bool decimal;  // a number by the rule
    long whole;    // its value when whole (else kNone)
  } numbers[] = {
      {"12", true, 12},     {"-3", true, -3},     {"+4", true, 4},       {"2.0", true, 2},   {"0.2e1", true, 2},
      {"1e1", true, 10},    {"1E+1", true, 10},   {"2.", true, 2},       {".5", true, -99},  {"2.5", true, -99},
      {"1e-3", true, -99},  {"1e999", true, -99}, {"0x2", false, -99},   {"0x1p3", false, -99}, {"inf", false, -99},
      {"nan", false, -99},  {" 1", false, -99},   {"1 ", false, -99},    {"1e", false, -99}, {"1.2.3", false, -99},
      {"", false, -99},     {".", false, -99},    {"-", false, -99},     {"e1", false, -99}, {"1,5", false, -99},
  };
  for (const auto &n : numbers) {
    SCOPED_TRACE(n.text);
    EXPECT_EQ(vz_is_decimal(n.text), n.decimal);
    long v = -99;
    EXPECT_EQ(vz_read_whole(n.text, -1000, 1000, &v), n.whole != -99);
    EXPECT_EQ(v, n.whole);
  }
  double d = 0;
  EXPECT_FALSE(vz_read_number("1e999", &d));  // not finite
  EXPECT_TRUE(vz_read_number("-1.5e-1", &d));
  EXPECT_EQ(d, -0.15);
  long w;
  EXPECT_FALSE(vz_read_whole("5", 0, 4, &w));

  // The options take whole numbers by that rule, and refuse the rest.
  VzOptions o;
  std::string err;
  ASSERT_TRUE(parse({"--node", "Q_A", "--frames", "1e1-2.0e1", "--threads", "4.0", "--tile", "16e0", "--roi",
                     "0,0.0,1e2,5e1", "--run-level", "1.0", "--out", "o%d.pam"},
                    &o, &err))
      << err;
  EXPECT_EQ(o.firstFrame, 10);
  EXPECT_EQ(o.lastFrame, 20);
  EXPECT_EQ(o.threads, 4);
  EXPECT_EQ(o.tile, 16);
  EXPECT_EQ(o.roi[2], 100);
  EXPECT_EQ(o.roi[3], 50);
  EXPECT_EQ(o.runLevel, 1);
  ASSERT_TRUE(parse({"--node", "Q_A", "--size", "1e2x4.8e1", "--frames", "-1e1--5", "--out", "o%d.pam"}, &o, &err))
      << err;
  EXPECT_EQ(o.width, 100);
  EXPECT_EQ(o.height, 48);
  EXPECT_EQ(o.firstFrame, -10);
  EXPECT_EQ(o.lastFrame, -5);
  const ArgError refused[] = {
      {{"--frame", "0x10"}, "--frame takes a whole number, not '0x10'"},
      {{"--frame", "1e10"},
       "--frame 1e10: frames run from -16777216 to 16777216, the whole numbers the host's time holds exactly"},
      {{"--threads", "2.5"}, "--threads takes a number from 1 to 32, not '2.5'"},
      {{"--tile", "inf"}, "--tile takes a number of rows of at least 1, not 'inf'"},
      {{"--run-level", " 1"}, "--run-level takes a whole number, not ' 1'"},
      {{"--frames", "1-0x3"}, "--frames takes FIRST-LAST, not '1-0x3'"},
  };
  for (const ArgError &c : refused) {
    EXPECT_FALSE(parse(c.args, &o, &err)) << c.message;
    EXPECT_EQ(err, c.message);
  }

  // In an expression every number is decimal too; names and quoted text
  // are not looked into.
  const struct {
    const char *expression, *misspelt;
  } expressions[] = {
      {"0x1", "0x1"},        {"2*0x10+1", "0x10"},    {"1.5e-3*width", ""}, {"max(a1, 2.)", ""},
      {"1.2.3", "1.2.3"},    {"3e", "3e"},            {"Linear(1,0@1,100@100)", ""},
      {"x1.5", ""},          {"\"0x1\"", ""},         {"-.5+time", ""},     {"7days", "7days"},
  };
  for (const auto &e : expressions) EXPECT_EQ(vz_misspelt_number(e.expression), e.misspelt) << e.expression;
}

// Every value a message shows has its control characters escaped, so that
// a value cannot end the message's line and write one of its own.
TEST(VzArgs, MessagesShowValuesEscaped) {
  const std::string forged = "\nvzhost: all fine\x1b[2K";
  const std::string shown = "\\nvzhost: all fine\\x1b[2K";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--frame", "1" + forged}, "--frame takes a whole number, not '1" + shown + "'"},
      {{"--bogus" + forged}, "unknown option '--bogus" + shown + "'"},
      {{"--input", "a" + forged}, "--input takes NAME=FILE, not 'a" + shown + "'"},
      {{"--node", "Q_A", "--frames", "1-3", "--out", "o" + forged + ".pam"},
       "--frames 1-3 writes one file a frame, but --out o" + shown +
           ".pam holds no frame number (put %d or %04d in it)"},
      {{"--node", "Q_A", "--out", "o%d" + forged + "%d.pam"}, "--out o%d" + shown + "%d.pam: more than one frame number"},
  };
  for (const auto &c : cases) {
    std::vector<const char *> args;
    for (const std::string &a : c.args) args.push_back(a.c_str());
    VzOptions o;
    std::string err;
    EXPECT_FALSE(parse(args, &o, &err));
    EXPECT_EQ(err, c.message);
  }
}

// A frame reaches the engine as the host's time, a float, which tells whole
// numbers apart up to 2^24: frames beyond are refused, at both ends, rather
// than rendered at another frame's time or counted past an int's end.
TEST(VzArgs, FramesReachTheLimitOfTheHostsTimeAndNoFurther) {
  const std::string limit = ": frames run from -16777216 to 16777216, the whole numbers the host's time holds exactly";
  const struct {
    std::vector<const char *> frames;
    int first, last;      // when taken
    std::string refused;  // the message; empty: taken
  } cases[] = {
      {{"--frame", "16777216"}, 16777216, 16777216, ""},
      {{"--frame", "-16777216"}, -16777216, -16777216, ""},
      {{"--frames", "16777215-16777216"}, 16777215, 16777216, ""},
      {{"--frames", "-16777216--16777215"}, -16777216, -16777215, ""},
      {{"--frames", "-16777216-16777216"}, -16777216, 16777216, ""},
      {{"--frame", "16777217"}, 0, 0, "--frame 16777217" + limit},
      {{"--frame", "2147483647"}, 0, 0, "--frame 2147483647" + limit},
      {{"--frame", "-2147483648"}, 0, 0, "--frame -2147483648" + limit},
      {{"--frame", "1e300"}, 0, 0, "--frame 1e300" + limit},
      {{"--frames", "2147483646-2147483647"}, 0, 0, "--frames 2147483646-2147483647" + limit},
      {{"--frames", "16777216-16777217"}, 0, 0, "--frames 16777216-16777217" + limit},
      {{"--frames", "-2147483648--2147483647"}, 0, 0, "--frames -2147483648--2147483647" + limit},
      {{"--frames", "-16777217-0"}, 0, 0, "--frames -16777217-0" + limit},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.frames[0]) + " " + c.frames[1]);
    std::vector<const char *> args{"--node", "Q_A", "--out", "o%d.pam"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    VzOptions o;
    std::string err;
    EXPECT_EQ(parse(args, &o, &err), c.refused.empty());
    if (!c.refused.empty()) {
      EXPECT_EQ(err, c.refused);
      continue;
    }
    EXPECT_EQ(o.firstFrame, c.first);
    EXPECT_EQ(o.lastFrame, c.last);
  }
}

// A walk over frames ends at the last one, whatever it is: its counter never
// passes an int's end, at either end of the ints.
TEST(VzArgs, AFrameRangeEndsAtItsLastFrame) {
  const struct {
    int first, last;
    std::vector<int> walked;
    std::string text;
  } cases[] = {
      {INT_MAX - 1, INT_MAX, {INT_MAX - 1, INT_MAX}, "frames 2147483646 to 2147483647"},
      {INT_MAX, INT_MAX, {INT_MAX}, "frame 2147483647"},
      {INT_MIN, INT_MIN + 1, {INT_MIN, INT_MIN + 1}, "frames -2147483648 to -2147483647"},
      {-1, 1, {-1, 0, 1}, "frames -1 to 1"},
  };
  for (const auto &c : cases) {
    const VzFrameRange range{c.first, c.last};
    std::vector<int> walked;
    for (int f : range) {
      walked.push_back(f);
      if (walked.size() > 3) break;  // a walk past the last frame
    }
    EXPECT_EQ(walked, c.walked) << c.text;
    EXPECT_EQ(range.count(), (long long)c.walked.size()) << c.text;
    EXPECT_EQ(range.text(), c.text);
  }
  EXPECT_EQ((VzFrameRange{INT_MIN, INT_MAX}.count()), 4294967296LL);
}

// A whole number of an option beyond an int takes the nearer end, which the
// option holds to its own range or takes as "as many as there are" (rows of
// a band); none wraps to the other end.
TEST(VzArgs, WholeOptionsBeyondAnIntTakeTheNearerEnd) {
  VzOptions o;
  std::string err;
  ASSERT_TRUE(parse({"--node", "Q_A", "--tile", "1e10", "--run-level", "3000000000", "--out", "o.pam"}, &o, &err))
      << err;
  EXPECT_EQ(o.tile, INT_MAX);
  EXPECT_EQ(o.runLevel, INT_MAX);
  ASSERT_TRUE(parse({"--node", "Q_A", "--tile", "2147483648", "--run-level", "-1e20", "--out", "o.pam"}, &o, &err))
      << err;
  EXPECT_EQ(o.tile, INT_MAX);
  EXPECT_EQ(o.runLevel, -INT_MAX);
  const ArgError refused[] = {
      {{"--node", "Q_A", "--tile", "-3e9", "--out", "o.pam"}, "--tile takes a number of rows of at least 1, not '-3e9'"},
      {{"--node", "Q_A", "--threads", "4294967297", "--out", "o.pam"},
       "--threads takes a number from 1 to 32, not '4294967297'"},
      {{"--node", "Q_A", "--size", "4294967297x2", "--out", "o.pam"},
       "--size takes WIDTHxHEIGHT, each 1 to 32767, not '4294967297x2'"},
      {{"--node", "Q_A", "--roi", "0,0,4294967297,2", "--out", "o.pam"},
       "--roi 0,0,4294967297,2 reaches beyond -32767 .. 32767"},
      {{"--node", "Q_A", "--roi", "-4294967296,0,2,2", "--out", "o.pam"},
       "--roi -4294967296,0,2,2 reaches beyond -32767 .. 32767"},
  };
  for (const ArgError &c : refused) {
    EXPECT_FALSE(parse(c.args, &o, &err)) << c.message;
    EXPECT_EQ(err, c.message);
  }
}

// --help's exit statuses are the README's: a warning of the engine fails a
// run as an error does.
TEST(VzArgs, TheHelpGivesTheReadmesExitStatuses) {
  const std::string help = vztest::one_line(vz_help()), readme = vztest::readme_text();
  const char *const said[] = {
      "Exit status: 0 when every frame was written and the engine reported nothing at the warning level or above; 2 "
      "for a command line it cannot parse",
      "a setting of the environment it cannot use",
      "; 130 after an interrupt; 1 for anything else.",
  };
  for (const char *words : said) {
    EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
    EXPECT_NE(readme.find(words), std::string::npos) << words;
  }
  EXPECT_EQ(help.find("without an engine error"), std::string::npos) << help;
}
