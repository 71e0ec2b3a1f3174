// vzhost and the engine's own files in the configuration folder: links,
// pipes and hard links planted where the engine looks for its settings,
// data files, look-up tables and logs are left alone with a message, a pipe
// is never waited on, and with nothing planted the logs are written as
// before. Each run is ended by a kill after 60 seconds, so a hang fails the
// test instead of blocking the suite.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"
#include "tools/testing/vzhost_run.h"

#ifdef VZMODULE_PATH

#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;

// The status of a run the guard killed.
constexpr int kKilled = 128 + 9;

class VzhostConfigFilesTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    ModuleHostTest::SetUp();
    outside = vztest::temp_folder("vz_outside_");
    ASSERT_FALSE(outside.empty());
    write_grey("s.ppm", 3);
    write_grey("g.pgm", 1);
    copy_data_files(vztest::source_path("config"));
  }
  void TearDown() override {
    std::filesystem::remove_all(outside);
    ModuleHostTest::TearDown();
  }

  // A small picture of 8 x 6 pixels of one or three channels.
  void write_grey(const std::string &name, int channels) {
    VzImage img;
    img.width = 8;
    img.height = 6;
    img.channels = channels;
    img.bytes = 1;
    for (int i = 0; i < 8 * 6 * channels; i++) img.samples.push_back((unsigned char)(i * 5));
    std::string err;
    ASSERT_TRUE(vz_write_image(path(name), img, &err)) << err;
  }

  // vzhost with the module and the scratch folder, under a creation mask of
  // 077 and killed after 60 seconds.
  RunResult run(const std::vector<std::string> &args) {
    std::vector<std::string> all{"-c", "umask 077; exec timeout -s KILL 60 \"$0\" \"$@\"", VZHOST_PATH, "--plugin",
                                 VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  }
  RunResult render(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"--node", "Q_ColorOps", "--input", "Source=" + path("s.ppm"), "--out",
                                  path("o.ppm")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // A render that reports an error: a grey picture into the film effect.
  RunResult render_with_error() {
    return run({"--node", "Q_FilmEffect", "--input", "Source=" + path("g.pgm"), "--out", path("f.ppm")});
  }

  // A file of root's (or of whoever runs the test) outside the folder, that
  // only its owner may read.
  std::string secret() {
    std::string p = outside + "/secret";
    std::ofstream(p) << "secret text\n";
    chmod(p.c_str(), 0600);
    return p;
  }
  static std::string text_of(const std::string &p) { return vztest::read_file(p); }
  static mode_t mode_of(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }

  std::string outside;  // a folder beside the configuration folder
};

// Settings, description files and a look-up table that are pipes: refused
// at once, each with a message naming it; --list and --params as well.
TEST_F(VzhostConfigFilesTest, PipesAreNotWaitedOn) {
  const std::string pipe = ": it is a named pipe, not a regular file";
  struct Case {
    const char *name;            // the file made a pipe
    std::vector<std::string> args;
    std::string message;         // what the run says of it, after the file's name
  } cases[] = {
      {"q_config.text", {"--list"}, " failed" + pipe},
      {"q_config.text", {"--node", "Q_ColorOps", "--input", "Source=" + path("s.ppm"), "--out", path("o.ppm")}, pipe},
      {"q_glares.text", {"--node", "Q_Glare", "--params"}, pipe},
      {"q_lensflares.text", {"--node", "Q_LensFlare", "--params"}, pipe},
      {"q_glares.text", {"--list"}, pipe},
      {"q_lensflares.text", {"--list"}, pipe},
      {"q_filmtypes.text", {"--node", "Q_FilmEffect", "--params"}, ""},
      {"in.lut", {"--node", "Q_ColorOps", "--input", "Source=" + path("s.ppm"), "--out", path("o.ppm")}, " for reading" + pipe},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.front() + " " + c.args.back());
    std::ofstream(path("q_config.text")) << "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\n"
                                            "scale_pixel_aspect_ratio: 0\ninput_lut: "
                                         << path("in.lut") << "\n";
    std::ofstream(path("in.lut")) << "lut: 0 2\n0 4095\n";
    const std::string kept = path(c.name) + ".kept";
    std::filesystem::rename(path(c.name), kept);
    ASSERT_EQ(mkfifo(path(c.name).c_str(), 0666), 0);
    RunResult r = run(c.args);
    EXPECT_NE(r.status, kKilled) << "waited on the pipe";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(path(c.name) + c.message), std::string::npos) << r.err;
    std::filesystem::remove(path(c.name));
    std::filesystem::rename(kept, path(c.name));
  }
}

// --list reads the description files as it probes the node types that use
// them: a missing one is reported on standard error, under its loader's
// name, and the status is 1; the list itself is still shown.
TEST_F(VzhostConfigFilesTest, ListReportsMissingDescriptionFiles) {
  struct Case {
    const char *name;
    const char *loader;
  } cases[] = {
      {"q_glares.text", "maybe_load_glares"},
      {"q_lensflares.text", "load_lens_flares_from_file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = path(c.name) + ".kept";
    std::filesystem::rename(path(c.name), kept);
    RunResult r = run({"--list"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string(c.loader) + ": Can't open file " + path(c.name) + ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vzhost: the engine reported 1 warning or error (see above)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Q_Glare: inputs "), std::string::npos) << r.out;
    std::filesystem::rename(kept, path(c.name));
  }
  RunResult r = run({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A link at the diagnostic log to a private file: a render at run level 1
// writes no log through it, and the file keeps its text and its mode.
TEST_F(VzhostConfigFilesTest, DiagnosticLogIsNotWrittenThroughALink) {
  const std::string target = secret();
  ASSERT_EQ(symlink(target.c_str(), path("q_log.text").c_str()), 0);
  RunResult r = render({"--run-level", "1"});
  EXPECT_EQ(r.status, 1) << "the engine warned: " << r.err;
  EXPECT_TRUE(exists(path("o.ppm")));
  EXPECT_EQ(text_of(target), "secret text\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_NE(r.err.find(path("q_log.text") + " failed at open: it is a link, which is not followed"), std::string::npos)
      << r.err;
}

// A link at the error log, to a name that does not exist yet or to a
// private file, and a hard link to that file: a render that reports an
// error makes nothing at the link's target and changes no file.
TEST_F(VzhostConfigFilesTest, ErrorLogIsNotWrittenThroughALink) {
  const std::string target = secret();
  const std::string nowhere = outside + "/made";
  struct Case {
    const char *why;
    bool hard;
    std::string to;
  } cases[] = {
      {"it is a link, which is not followed", false, nowhere},
      {"it is a link, which is not followed", false, target},
      {"it has more than one name (a hard link)", true, target},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    const std::string log = path("q_error_log.txt");
    std::filesystem::remove(log);
    ASSERT_EQ(c.hard ? link(c.to.c_str(), log.c_str()) : symlink(c.to.c_str(), log.c_str()), 0);
    RunResult r = render_with_error();
    EXPECT_NE(r.status, kKilled);
    EXPECT_NE(r.err.find("The error log " + log + " is not written: " + c.why), std::string::npos) << r.err;
    EXPECT_FALSE(exists(nowhere));
    EXPECT_EQ(text_of(target), "secret text\n");
    EXPECT_EQ(mode_of(target), 0600u);
  }
}

// With nothing planted the logs are made as before, shared by every user
// (0666 whatever the creation mask), and the error log is appended to.
TEST_F(VzhostConfigFilesTest, LogsAreWrittenAsBeforeWhenNothingIsPlanted) {
  std::ofstream(path("install.log")) << "installed\n";
  RunResult r = render({"--run-level", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(path("q_log.text")));
  EXPECT_EQ(mode_of(path("q_log.text")), 0666u);
  EXPECT_FALSE(text_of(path("q_log.text")).empty());
  render_with_error();
  const std::string first = text_of(path("q_error_log.txt"));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(mode_of(path("q_error_log.txt")), 0666u);
  render_with_error();
  const std::string second = text_of(path("q_error_log.txt"));
  EXPECT_GT(second.size(), first.size());
  EXPECT_EQ(second.compare(0, first.size(), first), 0) << "appended";
}

}  // namespace

#endif  // VZMODULE_PATH
