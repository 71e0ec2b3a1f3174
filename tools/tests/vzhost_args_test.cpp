// vzhost's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
