// The configuration file settings: the five keys and their value types, the
// messages for illegal, repeated, missing and unfinished settings, reading
// once per process, the paths built in the configuration folder, and the
// summary line.
#include "language/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>
#include <tuple>
#include <utility>

#include "language/custom_effects.h"
#include "language/source.h"
#include "runtime/files.h"
#include "runtime/luts.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;

// Writes configuration text into a scratch folder, has it read, and compares the global settings
// and the exact list of messages. Problems are reported while reading, in file order, at level 8
// for errors and 7 for repeated keys; after that come level-7 warnings for required keys without a
// value, in the order multi, temp, scale. Settings, paths and the read-once mark are process-wide,
// so the fixture resets them before and after each test.
const std::string kMissingTemp = "Expected to find temp_mem_threshold_kbytes in config file, but didn't.";
const std::string kMissingScale = "Expected to find scale_pixel_aspect_ratio in config file, but didn't.";
const std::string kMissingMulti = "Expected to find multi_process_enable in config file, but didn't.";
// The three required keys with their default values. Text put after it can test one thing without
// drawing warnings about missing keys; the two LUT keys are optional and are not missed.
const std::string kAllThree =
    "multi_process_enable: 1 temp_mem_threshold_kbytes: 32768 scale_pixel_aspect_ratio: 0\n";

// Collects the scales handed to the callback that SetUp installs. It is at namespace scope because
// that lambda captures nothing.
std::vector<float> aspect_calls;

class ConfigTest : public ::testing::Test {
 protected:
  // The LUT files the configuration names are process-wide: kept here and
  // put back when the test ends, so that later tests see none named.
  void SetUp() override {
    // Saved before anything is reset or cleared, so that TearDown gets back the values from before
    // the test.
    saved_input_ = {input_lut_path, input_lut_given};
    saved_output_ = {output_lut_path, output_lut_given};
    reset_config_for_testing();
    input_lut_path.clear();
    output_lut_path.clear();
    input_lut_given = output_lut_given = 0;
    aspect_calls.clear();
    // Records the call instead of passing the scale on, so a test can tell whether a value was
    // handed over at all.
    config_pixel_aspect_ratio_fun = [](float v) { aspect_calls.push_back(v); };
  }
  void TearDown() override {
    // Unhooked first, so nothing later in the process adds to aspect_calls.
    config_pixel_aspect_ratio_fun = nullptr;
    reset_config_for_testing();
    // Assigns both halves of the saved pair at once, the path and its given flag.
    std::tie(input_lut_path, input_lut_given) = saved_input_;
    std::tie(output_lut_path, output_lut_given) = saved_output_;
  }
  // Writes the configuration file and reads its settings; the messages.
  std::vector<ErrorRecord> read(const std::string &contents) {
    std::string path = dir.write_file("q_config.text", contents);
    // Lives only for this one read, so the returned list holds no messages from earlier or later
    // calls. Settings are not reset here: a second read in the same test starts from the values
    // the first one left.
    ErrorCapture errors;
    read_config_file_params(path.c_str());
    return errors.records();
  }
  ScratchConfigDir dir;
  std::pair<std::string, int> saved_input_, saved_output_;
};

TEST_F(ConfigTest, OnlyTheRunnerSwitch) {
  auto messages = read("multi_process_enable: 0\n");
  EXPECT_EQ(multi_process_enable, 0);
  // The absent LUT keys draw no warning, and the two missing settings keep their defaults.
  EXPECT_EQ(messages, (std::vector<ErrorRecord>{{7, kMissingTemp}, {7, kMissingScale}}));
  EXPECT_EQ(temp_mem_threshold_kbytes, 32768);
  EXPECT_EQ(pixel_aspect_scale, 0.0f);
}

TEST_F(ConfigTest, ValuesOfEachType) {
  auto messages = read(
      "multi_process_enable: 5 temp_mem_threshold_kbytes: 65536 scale_pixel_aspect_ratio: 2\n"
      "input_lut: /luts/in.lut output_lut: out.lut\n");
  EXPECT_EQ(messages, std::vector<ErrorRecord>{});
  EXPECT_EQ(multi_process_enable, 1);  // any non-zero number
  EXPECT_EQ(temp_mem_threshold_kbytes, 65536);
  EXPECT_EQ(pixel_aspect_scale, 2.0f);
  EXPECT_EQ(aspect_calls, std::vector<float>{2.0f});
  EXPECT_EQ(input_lut_path, "/luts/in.lut");
  // A relative LUT path is kept as written; no folder is put in front.
  EXPECT_EQ(output_lut_path, "out.lut");
  EXPECT_EQ(input_lut_given, 1);
  EXPECT_EQ(output_lut_given, 1);
}

TEST_F(ConfigTest, PixelAspectScales) {
  struct Case {
    const char *value;
    int result;
    float scale;
    // Whether the scale reached the callback. 0 is accepted but not handed on, and the lower limit
    // is exclusive: 0.001 is refused, 0.0011 taken.
    bool handed_on;
  } cases[] = {
      {"2", 0, 2.0f, true},     {"0", 0, 0.0f, false},      {"-1", -1, 0.0f, false},
      {"0.001", -1, 0.0f, false}, {"0.0011", 0, 0.0011f, true}, {"wide", -1, 0.0f, false},
  };
  for (const Case &c : cases) {
    // Every row starts from 0 and an empty record, so a refused value shows as 0 and no call.
    pixel_aspect_scale = 0.0f;
    aspect_calls.clear();
    EXPECT_EQ(set_pixel_aspect_scale(c.value), c.result) << c.value;
    EXPECT_EQ(pixel_aspect_scale, c.scale) << c.value;
    EXPECT_EQ(aspect_calls.size(), c.handed_on ? 1u : 0u) << c.value;
  }
  // Starts from a scale other than 0 to tell two failures apart: a token that is no number resets
  // the scale, while a number out of range leaves the old one.
  pixel_aspect_scale = 3.0f;
  EXPECT_EQ(set_pixel_aspect_scale("not a number"), -1);
  EXPECT_EQ(pixel_aspect_scale, 0.0f);  // a token that is no number resets the scale
  pixel_aspect_scale = 3.0f;
  EXPECT_EQ(set_pixel_aspect_scale("-1"), -1);
  EXPECT_EQ(pixel_aspect_scale, 3.0f);
}

TEST_F(ConfigTest, IllegalValuesAreReportedAndKeepTheDefault) {
  auto messages = read(
      "multi_process_enable: on temp_mem_threshold_kbytes: lots scale_pixel_aspect_ratio: -1\n");
  // A key with an illegal value does not count as seen, so each one is reported twice: once where
  // it stands and again as missing at the end.
  EXPECT_EQ(messages,
            (std::vector<ErrorRecord>{
                {8, "Illegal value in config file for multi_process_enable: on"},
                {8, "Illegal value in config file for temp_mem_threshold_kbytes: lots"},
                {8, "Illegal value in config file for scale_pixel_aspect_ratio: -1"},
                {7, kMissingMulti},
                {7, kMissingTemp},
                {7, kMissingScale}}));
  EXPECT_EQ(multi_process_enable, 1);
  EXPECT_EQ(temp_mem_threshold_kbytes, 32768);
}

TEST_F(ConfigTest, IntegersReadLikePercentD) {
  // Digits are taken up to the first other character, so 12ab reads as 12, and -0 is plain 0,
  // which switches the runner off.
  read("temp_mem_threshold_kbytes: 12ab multi_process_enable: -0 scale_pixel_aspect_ratio: 0");
  EXPECT_EQ(temp_mem_threshold_kbytes, 12);
  EXPECT_EQ(multi_process_enable, 0);
  read("temp_mem_threshold_kbytes: 99999999999999");  // held within the int range
  EXPECT_EQ(temp_mem_threshold_kbytes, INT_MAX);
}

TEST_F(ConfigTest, RepeatedKeyWarnsAndKeepsTheSecondValue) {
  // kAllThree already sets this key to 32768, so the appended line is the repeat.
  auto messages = read(kAllThree + "temp_mem_threshold_kbytes: 1000\n");
  EXPECT_EQ(messages,
            (std::vector<ErrorRecord>{{7, "Already saw temp_mem_threshold_kbytes in config file"}}));
  EXPECT_EQ(temp_mem_threshold_kbytes, 1000);
}

TEST_F(ConfigTest, KeyAtTheEndOfTheFile) {
  // The last key has no value behind it. It gives an error and then also counts as missing, while
  // the settings read before it stay in force.
  auto messages = read("temp_mem_threshold_kbytes: 100 scale_pixel_aspect_ratio: 0 multi_process_enable:");
  EXPECT_EQ(messages, (std::vector<ErrorRecord>{{8, "EOF while reading value for multi_process_enable"},
                                                {7, kMissingMulti}}));
  EXPECT_EQ(temp_mem_threshold_kbytes, 100);
}

TEST_F(ConfigTest, OtherTextIsSkippedWordByWord) {
  // Words that only resemble a key are skipped: the last line has one without a colon and one with
  // two. Had either counted, there would be a repeat warning and the value would be 1. The unknown
  // word colour: does not swallow the key that follows it.
  auto messages = read(
      "// settings\n"
      "(def_effect My_Glow (Source) amount: = 0.5 (\"a b\") dest = (+ Source amount))\n"
      "colour: multi_process_enable: 0 // off for now\n"
      "temp_mem_threshold_kbytes:  777 scale_pixel_aspect_ratio: 0\n"
      "multi_process_enable 1 multi_process_enable:: 1\n");
  EXPECT_EQ(messages, std::vector<ErrorRecord>{});
  EXPECT_EQ(multi_process_enable, 0);
  EXPECT_EQ(temp_mem_threshold_kbytes, 777);
}

TEST_F(ConfigTest, LongPathsAreKeptWhole) {
  // With the folder and the ending the path is 610 characters long, and it must come through
  // uncut.
  std::string lut(600, 'l');
  lut = "/luts/" + lut + ".lut";
  read(kAllThree + "input_lut: " + lut + "\n");
  EXPECT_EQ(input_lut_path, lut);
  EXPECT_EQ(input_lut_given, 1);
  EXPECT_EQ(output_lut_given, 0);
}

TEST_F(ConfigTest, MissingFile) {
  // Only builds the path; no file is written. After a failed open there is one message and no
  // warnings about missing keys.
  std::string path = dir.file("q_config.text");
  ErrorCapture errors;
  read_config_file_params(path.c_str());
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{
                {8, "Failed opening config file: " + path + ": No such file or directory"}}));
  EXPECT_EQ(multi_process_enable, 1);
  EXPECT_EQ(temp_mem_threshold_kbytes, 32768);
}

// A configuration file that is not a regular file of its own is refused at
// once, with one message naming it: a pipe is not waited on (the alarm ends
// the program if it were), a folder gives no "Expected to find" warnings.
TEST_F(ConfigTest, FileThatIsNotAFileIsRefusedAtOnce) {
  std::string elsewhere = vztest::temp_folder("vz-elsewhere-");
  std::string other = elsewhere + "/settings";
  // The link's target holds valid settings, so following the link would read them without a
  // message and the comparison below would fail.
  vztest::write_whole_file(other, kAllThree);
  struct Case {
    const char *why;
    // Creates the unsuitable entry at path and returns 0 on success, as mkfifo, mkdir and symlink
    // do.
    int (*plant)(const std::string &path, const std::string &other);
  } cases[] = {
      {"it is a named pipe, not a regular file",
       [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0666); }},
      {"it is a folder, not a file", [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0777); }},
      {"it is a link, which is not followed",
       [](const std::string &p, const std::string &o) { return symlink(o.c_str(), p.c_str()); }},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("q_config.text");
    ASSERT_EQ(c.plant(path, other), 0) << c.why;
    ErrorCapture errors;
    // Opening a pipe for reading can block until a writer comes, and the alarm's signal ends the
    // program by default. It is cancelled right after the read so that it cannot go off in a later
    // test.
    alarm(20);
    read_config_file_params(path.c_str());
    alarm(0);
    EXPECT_EQ(errors.records(),
              (std::vector<ErrorRecord>{{8, "Failed opening config file: " + path + ": " + c.why}}));
    // The next row needs the same path free. unlink removes the pipe and the link but fails on the
    // folder, which rmdir then takes.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  unlink(other.c_str());
  rmdir(elsewhere.c_str());
}

TEST_F(ConfigTest, ReadingLeavesTheCharacterSourceAsItWas) {
  open_reading_from_string("outer text");
  char token[32];
  // Uses up "outer", so the reader stands in the middle of the string when the file is read. The
  // next token must then be "text", not something from the file.
  ASSERT_EQ(read_token(token, sizeof token), 0);
  read(kAllThree);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "text");
}

TEST_F(ConfigTest, PathsAreBuiltOnceInTheConfigurationFolder) {
  // Before the first request the paths are bare file names.
  EXPECT_EQ(config_file_path, "q_config.text");
  EXPECT_EQ(lens_flares_file_path, "q_lensflares.text");
  EXPECT_EQ(glares_file_path, "q_glares.text");
  EXPECT_EQ(film_types_file_path, "q_filmtypes.text");
  // This one call builds all four paths, not just the one it returns.
  EXPECT_EQ(std::string(get_config_file_path()), dir.path() + "/q_config.text");
  EXPECT_EQ(lens_flares_file_path, dir.path() + "/q_lensflares.text");
  EXPECT_EQ(glares_file_path, dir.path() + "/q_glares.text");
  EXPECT_EQ(film_types_file_path, dir.path() + "/q_filmtypes.text");
  // Comes too late: the paths are built already, so the new folder is ignored.
  set_config_paths("/elsewhere");
  EXPECT_EQ(config_file_path, dir.path() + "/q_config.text");
}

TEST_F(ConfigTest, LongConfigurationFolder) {
  // Marks the paths as not built, otherwise set_config_paths might be ignored as in the test
  // above.
  reset_config_for_testing();
  // A folder of 401 characters, which makes a path of 415 with the file name.
  std::string folder = "/" + std::string(400, 'f');
  set_config_paths(folder.c_str());
  EXPECT_EQ(config_file_path, folder + "/q_config.text");
}

TEST_F(ConfigTest, BeforeThePathIsBuiltTheBareNameIsOpenedInTheWorkingFolder) {
  // The bare name resolves against the working folder, so the test moves into the scratch folder
  // for its duration.
  vztest::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(cwd.ok());
  // The appended 4 differs from the default 32768, so the check below proves that this file was
  // read.
  vztest::write_whole_file("q_config.text", kAllThree + "temp_mem_threshold_kbytes: 4\n");
  ErrorCapture errors;
  read_config_file_params(config_file_path.c_str());
  EXPECT_EQ(temp_mem_threshold_kbytes, 4);
}

TEST_F(ConfigTest, ReadOncePerProcess) {
  dir.write_file("q_config.text", kAllThree + "temp_mem_threshold_kbytes: 100\n");
  ErrorCapture errors;
  EXPECT_EQ(config_file_read_p(), 0);
  read_config_file_once();
  EXPECT_EQ(config_file_read_p(), 1);
  EXPECT_EQ(temp_mem_threshold_kbytes, 100);
  // Rewritten with another value, so that a second read would show: the setting has to stay at
  // 100.
  dir.write_file("q_config.text", kAllThree + "temp_mem_threshold_kbytes: 200\n");
  read_config_file_once();
  EXPECT_EQ(temp_mem_threshold_kbytes, 100);
}

TEST_F(ConfigTest, TheRunnerReadsTheConfigurationBeforeItsFirstUse) {
  dir.write_file("q_config.text", "multi_process_enable: 0 temp_mem_threshold_kbytes: 5 "
                                  "scale_pixel_aspect_ratio: 0");
  register_config_reader();
  EXPECT_EQ(mp_config_reader, &read_config_file_once);
  // Starting the runner calls the registered reader; the test never reads the file itself.
  mp_init();
  EXPECT_EQ(config_file_read_p(), 1);
  EXPECT_EQ(multi_process_enable, 0);
  EXPECT_EQ(temp_mem_threshold_kbytes, 5);
  mp_free();
  // Taken out again so that later runner starts in this process do not read a configuration.
  mp_config_reader = nullptr;
}

TEST_F(ConfigTest, Summary) {
  struct Case {
    int multi;
    float scale;
    int in_lut, out_lut;
    // Parts appear only when they differ from the normal state, in a fixed order and joined by
    // commas. Multiprocessing is named only when off, a scale of 0 or very near 1 is left out, and
    // one LUT is enough for the LUT part.
    const char *summary;
  } cases[] = {
      {1, 0.0f, 0, 0, ""},
      {1, 1.0005f, 0, 0, ""},
      {1, 2.0f, 1, 0, "pixel aspect ratios scaled by 2, LUTs: ON"},
      {0, 0.0f, 0, 0, "multiprocessing: OFF"},
      {0, 0.5f, 0, 1, "multiprocessing: OFF, pixel aspect ratios scaled by 0.5, LUTs: ON"},
      {1, 1.5f, 0, 0, "pixel aspect ratios scaled by 1.5"},
  };
  for (const Case &c : cases) {
    multi_process_enable = c.multi;
    pixel_aspect_scale = c.scale;
    input_lut_given = c.in_lut;
    output_lut_given = c.out_lut;
    EXPECT_EQ(make_config_summary_string(), c.summary);
  }
}

}  // namespace

// The settings and the custom effects are read from the same file: one
// that is refused, or missing, gives one message, whichever reads first;
// another reason, or another file, is reported again.
TEST_F(ConfigTest, ARefusedFileGivesOneMessageForBothReaders) {
  const std::string path = dir.file("q_config.text");
  vztest::write_whole_file(path, kAllThree);
  // The mode given when a file is created is cut by the umask, so write permission for others is
  // set explicitly.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ErrorCapture errors;
  custom_genotype_info *infos = nullptr;
  EXPECT_EQ(get_custom_genotype_infos(path.c_str(), &infos), 0);
  // Meets the same file with the same reason just reported by the custom effects reader, so it
  // must stay silent.
  read_config_file_params(path.c_str());
  EXPECT_EQ(get_custom_genotype_infos(path.c_str(), &infos), 0);
  const std::string others = "Failed opening config file: " + path + ": it may be written by others";
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, others}}));
  // Changes the reason from a refused file to a missing one. That is reported anew, but again only
  // once for the two readers.
  ASSERT_EQ(unlink(path.c_str()), 0);
  read_config_file_params(path.c_str());
  EXPECT_EQ(get_custom_genotype_infos(path.c_str(), &infos), 0);
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{8, others},
                                      {8, "Failed opening config file: " + path + ": No such file or directory"}}));
}
