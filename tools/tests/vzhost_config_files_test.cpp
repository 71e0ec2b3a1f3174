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
#include <optional>
#include <string>
#include <vector>

#include "runtime/testing/other_user.h"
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
    copy_data_files();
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
      {"q_config.text", {"--list"}, pipe},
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

// An empty glare or lens-flare file is refused by --list as by a render:
// the same message, status 1, once for the file; an empty film-types file
// already was. With the shipped files --list says nothing.
TEST_F(VzhostConfigFilesTest, ListRefusesEmptyDescriptionFilesAsARenderDoes) {
  struct Case {
    const char *name;
    const char *node;
  } cases[] = {
      {"q_glares.text", "Q_Glare"},
      {"q_lensflares.text", "Q_LensFlare"},
      {"q_filmtypes.text", "Q_FilmEffect"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = path(c.name) + ".kept";
    std::filesystem::rename(path(c.name), kept);
    std::ofstream(path(c.name)) << "// nothing here\n";
    RunResult rendered = run({"--node", c.node, "--input", "Source=" + path("s.ppm"), "--out", path("o.ppm")});
    RunResult listed = run({"--list"});
    EXPECT_EQ(rendered.status, 1) << rendered.err;
    EXPECT_EQ(listed.status, 1) << listed.err;
    const std::string refusal = "vzhost: the configuration folder '" + dir +
                                "' (DODADIVA_DOROD_ADO) has no entries in " + c.name + " (parameter ";
    EXPECT_NE(rendered.err.find(refusal), std::string::npos) << rendered.err;
    const size_t at = listed.err.find(refusal);
    EXPECT_NE(at, std::string::npos) << listed.err;
    EXPECT_EQ(listed.err.find(refusal, at + 1), std::string::npos) << "once: " << listed.err;
    EXPECT_NE(listed.out.find("Q_Glare: inputs "), std::string::npos) << listed.out;
    std::filesystem::remove(path(c.name));
    std::filesystem::rename(kept, path(c.name));
  }
  RunResult r = run({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Files of the configuration that not every user may read, each with
// something the engine reports, quoting it: a look-up table in a private
// folder, a custom effect that does not compile, a bad film type, glare and
// lens flare, a broken stamp. The words reach the user who ran vzhost, on
// standard error; the error log, which every user reads, names the files
// and lines only. As root, and as an ordinary user in a folder of its own.
TEST_F(VzhostConfigFilesTest, WordsOfPrivateFilesStayOutOfTheErrorLog) {
  const std::optional<vztest::MachineUser> ordinary = vztest::private_group_user();
  struct Runner {
    const char *who;
    uid_t uid;
    gid_t gid;
  };
  std::vector<Runner> runners{{"root", 0, 0}};
  if (geteuid() != 0) runners = {{"this user", geteuid(), getegid()}};
  else if (ordinary) runners.push_back({"an ordinary user", ordinary->uid, ordinary->gid});
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  const std::string shipped = vztest::source_path("config");
  auto text = [&](const char *name) { return vztest::read_file(shipped + "/" + name); };
  for (const Runner &u : runners) {
    SCOPED_TRACE(u.who);
    // Started in the scratch folder, naming what lies there relative to it.
    std::vector<std::string> prefix{"/usr/bin/env", "-C", outside};
    if (u.uid != geteuid()) {
      const std::vector<std::string> as{"/usr/bin/setpriv", "--reuid=" + std::to_string(u.uid),
                                        "--regid=" + std::to_string(u.gid), "--clear-groups"};
      if (access(as[0].c_str(), X_OK) != 0 ||
          vztest::run_program(as[0], {as[1], as[2], as[3], "test", "-x", VZHOST_PATH, "-a", "-r", VZMODULE_PATH},
                              {}, "/")
                  .status != 0) {
        printf("skipped for %s: it cannot run vzhost here\n", u.who);
        continue;
      }
      prefix.insert(prefix.end(), as.begin(), as.end());
    }
    const std::string cfg = "cfg" + std::to_string(u.uid);
    const std::string folder = outside + "/" + cfg;
    ASSERT_EQ(vztest::copy_shipped_config(folder), "");
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/priv").c_str(), 0700), 0);
    auto put = [&](const std::string &name, const std::string &contents) {
      std::ofstream(folder + "/" + name, std::ios::trunc) << contents;
      ASSERT_EQ(chmod((folder + "/" + name).c_str(), 0600), 0);
    };
    put("priv/secret.lut", "lut: TOKLUTPRIV 3\n");
    put("q_config.text", text("q_config.text") + "input_lut: " + cfg + "/priv/secret.lut\n" +
                             "(define TOKEFFECTPRIV (Source) dest = (tok_private_f Source))\n");
    put("q_filmtypes.text",
        text("q_filmtypes.text") + "\nbegin TOKFILMPRIV\n  color_curves tok_private_word log10\nend TOKFILMPRIV\n");
    put("q_glares.text", text("q_glares.text") + "\nbegin TOKGLAREPRIV\n  tok_glare_word\nend\n");
    put("q_lensflares.text", text("q_lensflares.text") + "\nbegin TOKFLAREPRIV\n  tok_flare_word\nend\n");
    put("stamps/dust/private.jpg", "not a picture");
    std::filesystem::copy_file(path("s.ppm"), outside + "/in" + std::to_string(u.uid) + ".ppm");
    for (const auto &e : std::filesystem::recursive_directory_iterator(outside))
      ASSERT_EQ(lchown(e.path().c_str(), u.uid, u.gid), 0);
    auto vzhost = [&](const std::vector<std::string> &args) {
      std::vector<std::string> all{"-c", "umask 077; exec timeout -s KILL 60 \"$0\" \"$@\""};
      all.insert(all.end(), prefix.begin(), prefix.end());
      all.insert(all.end(), {VZHOST_PATH, "--plugin", VZMODULE_PATH});
      all.insert(all.end(), args.begin(), args.end());
      return vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + cfg, vztest::kModuleLeakCheck}, outside);
    };
    std::string said;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--list"}, {"--node", "Q_FilmEffect", "--params"},
          {"--node", "Q_FilmDamage", "--input", "Source=in" + std::to_string(u.uid) + ".ppm", "--out",
           cfg + "/o.ppm"}}) {
      RunResult r = vzhost(args);
      EXPECT_NE(r.status, kKilled);
      EXPECT_EQ(r.status, 1) << r.err;
      said += r.err;
    }
    const std::string log = text_of(folder + "/q_error_log.txt");
    EXPECT_EQ(mode_of(folder + "/q_error_log.txt"), 0666u);
    // A stamp's name is its folder's, which every user may list; what the
    // decoder said of the file is not logged.
    const std::string stamp = "load_stamp_from_jpeg: " + cfg + "/stamps/dust/private.jpg: ";
    EXPECT_NE(said.find(stamp), std::string::npos) << said;
    EXPECT_EQ(log.find(stamp), std::string::npos) << log;
    for (const char *word : {"TOKLUTPRIV", "TOKEFFECTPRIV", "tok_private_f", "TOKFILMPRIV", "tok_private_word",
                             "TOKGLAREPRIV", "tok_glare_word", "TOKFLAREPRIV", "tok_flare_word"}) {
      EXPECT_NE(said.find(word), std::string::npos) << word << " not shown: " << said;
      EXPECT_EQ(log.find(word), std::string::npos) << word << " logged: " << log;
    }
    for (const std::string &named :
         {cfg + "/priv/secret.lut line 1: ", cfg + "/q_config.text line ", cfg + "/q_filmtypes.text line ",
          cfg + "/q_glares.text line ", cfg + "/q_lensflares.text line ", cfg + "/stamps/dust/private.jpg: "})
      EXPECT_NE(log.find(": " + named), std::string::npos) << named << " not named: " << log;
    EXPECT_NE(log.find("a message on this file is shown only to the user who ran the engine, as it may not be read by "
                       "every user (mode 0600).\n"),
              std::string::npos)
        << log;
  }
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
