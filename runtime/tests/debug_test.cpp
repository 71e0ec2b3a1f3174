// Debug output: the stream, the level filter, the one-time level reader and
// its sources, and whole messages from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

using vztest::DebugCapture;
using vztest::ScopedEnv;
using vztest::ScratchConfigDir;
using vztest::StderrCapture;

namespace {
// Points the level reader at a file of the scratch folder for the scope, and
// keeps $VAZADARA_DEBUG out of the way unless a test sets it.
class LevelSources {
 public:
  explicit LevelSources(const ScratchConfigDir &dir, std::optional<std::string> env = std::nullopt)
      : env_("VAZADARA_DEBUG", env), path_(dir.file("vazadara.dbg")) {
    // The pointer comes from the member path_, so it stays valid until the destructor has set the
    // level file back to null.
    set_debug_level_file(path_.c_str());
  }
  ~LevelSources() { set_debug_level_file(nullptr); }
  const std::string &path() const { return path_; }

 private:
  ScopedEnv env_;
  std::string path_;
};
}  // namespace

TEST(DebugStream, FirstOutputGoesToStandardError) {
  reset_debug_state();  // as in a new process, and again at the end
  EXPECT_EQ(get_debug_fd(), nullptr);
  StderrCapture err;
  print_dbg("x=%d %s\n", 5, "y");
  // print_dbg called directly writes no "DBG INIT" line; that line comes with the first level
  // lookup.
  EXPECT_EQ(err.text(), "x=5 y\n");
  EXPECT_EQ(get_debug_fd(), stderr);
  reset_debug_state();
}

TEST(DebugStream, SetNullSelectsStandardError) {
  FILE *f = vztest::temp_file();
  EXPECT_EQ(set_debug_fd(f), f);
  EXPECT_EQ(get_debug_fd(), f);
  // The return value is the stream now in use, not the one replaced: f was current here, yet
  // stderr comes back.
  EXPECT_EQ(set_debug_fd(nullptr), stderr);
  EXPECT_EQ(get_debug_fd(), stderr);
  fclose(f);
}

TEST(DebugStream, LongMessagesCutTo2047) {
  DebugCapture dbg;
  std::string text(5000, 'w');
  print_dbg("%s", text.c_str());
  EXPECT_EQ(dbg.text(), std::string(2047, 'w'));
}

TEST(DebugPrint, OnlyLevelZeroOrBelowPrints) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  DebugCapture dbg;
  struct Case {
    const char *name;
    int level;
    bool printed;
  } cases[] = {{"render", 0, true}, {"render", 1, false}, {nullptr, 0, true}, {"", 0, true},
               {nullptr, 1, false}, {"x", -3, true},      {"x", 9, false}};
  // The first _dbgprint call writes the INIT line ahead of its own text. The cases then add
  // "[render 0][null 0][ 0][x -3]"; a null or empty name is filtered like any other.
  std::string expected = "DBG INIT: \n";
  for (const Case &c : cases) {
    // The raw name, null included, goes to the filter, while the %s argument gets the word "null",
    // since a null pointer for %s is undefined.
    _dbgprint(c.name, c.level, "[%s %d]", c.name ? c.name : "null", c.level);
    if (c.printed) expected += "[" + std::string(c.name ? c.name : "null") + " " + std::to_string(c.level) + "]";
  }
  EXPECT_EQ(dbg.text(), expected);
}

TEST(DebugPrint, FirstCallWritesInitLineOnce) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  DebugCapture dbg;
  _dbgprint("a", 0, "one\n");
  EXPECT_EQ(dbg.text(), "DBG INIT: \none\n");
  _dbgprint("a", 0, "two\n");
  _dbgprint("a", 1, "hidden\n");
  EXPECT_EQ(dbg.text(), "DBG INIT: \none\ntwo\n");
}

TEST(DebugPrint, FirstLookupWithoutStreamChoosesStandardError) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  StderrCapture err;
  EXPECT_EQ(get_debug_level("anything"), 0);
  EXPECT_EQ(get_debug_fd(), stderr);
  EXPECT_EQ(err.text(), "DBG INIT: \n");
}

TEST(DebugLevels, EveryNameIsLevelZero) {
  ScratchConfigDir dir;
  LevelSources sources(dir, std::string("render=5;blur=3"));
  dir.write_file("vazadara.dbg", "glow=7\n");
  DebugCapture dbg;
  for (const char *name : {"render", "blur", "glow", "other", "", (const char *)nullptr})
    EXPECT_EQ(get_debug_level(name), 0) << (name ? name : "null");
  set_debug_level("render", 9);
  reset_debug();
  EXPECT_EQ(get_debug_level("render"), 0);
  _dbgprint("render", 5, "hidden");
  // The single INIT line shows that reset_debug does not make the reader run again. The level 5
  // message stays hidden although the environment says render=5.
  EXPECT_EQ(dbg.text(), "DBG INIT: \n");
}

TEST(DebugLevels, DumpShowsDefaultOnly) {
  vztest::capture_stdout();
  dump_debug_levels();
  EXPECT_EQ(vztest::captured_stdout(), "Debug levels: \n\tdefault: 0\n");
}

// What the one-time reader scans (and drops) from its two sources.
TEST(DebugLevels, ReaderScansEnvironmentAndFile) {
  // An entry counts when it has a name, '=' and a number; ';' and spaces part entries. In
  // "noequals;x=;=4;y=z;ok=-2" only ok=-2 passes. Lines starting with '#' are skipped, so
  // "x=1\n#y=2\nz=3;w=4\n" gives 1 + 0 + 2 = 3. Both sources add to one count.
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;
    int scanned;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {std::string(""), std::nullopt, 0},
      {std::string("a=1;b=2  c=3;;"), std::nullopt, 3},
      {std::string("noequals;x=;=4;y=z;ok=-2"), std::nullopt, 1},
      {std::nullopt, std::string("# only comments\n#x=1\n"), 0},
      {std::nullopt, std::string("x=1\n#y=2\nz=3;w=4\n"), 3},
      {std::nullopt, std::string("x=1"), 1},  // last line without a newline
      {std::string("e=1"), std::string("f=2\r\n"), 2},
      {std::string(std::string(127, 'n') + "=1"), std::nullopt, 1},
      {std::string(std::string(300, 'n') + "=1"), std::nullopt, 0},  // name cut at 127: no '='
  };
  for (const Case &c : cases) {
    ScratchConfigDir dir;
    LevelSources sources(dir, c.env);
    if (c.file) dir.write_file("vazadara.dbg", *c.file);
    // A new capture for each case starts from an unread state, so the one-time reader runs again
    // every round.
    DebugCapture dbg;
    EXPECT_EQ(get_debug_level("x"), 0);
    EXPECT_EQ(debug_entries_scanned(), c.scanned) << c.env.value_or("<unset>") << " | " << c.file.value_or("<none>");
    EXPECT_EQ(dbg.text(), "DBG INIT: \n");
  }
}

TEST(DebugLevels, EnvironmentTextScannedUpTo511Characters) {
  // 127 entries of four characters: the 128th starts at offset 508 and is cut.
  std::string text;
  // 130 entries make 520 characters, 9 over the limit: the ';' of entry 128 and the whole of
  // entries 129 and 130 are lost.
  for (int i = 0; i < 130; i++) text += "a=1;";
  ScratchConfigDir dir;
  LevelSources sources(dir, text);
  DebugCapture dbg;
  get_debug_level("a");
  EXPECT_EQ(debug_entries_scanned(), 128);  // "a=1" at 508..510 still fits
}

TEST(DebugLevels, LongFileLinesReadInPieces) {
  // A comment line of 301 characters: its first 255 are skipped as a comment,
  // the rest is read as a line of its own.
  std::string line = "#";
  for (int i = 0; i < 75; i++) line += "a=1;";
  ScratchConfigDir dir;
  LevelSources sources(dir);
  dir.write_file("vazadara.dbg", line + "\n");
  DebugCapture dbg;
  get_debug_level("a");
  // After the '#', the first piece holds 63 whole entries and the "a=" of the 64th. The second
  // piece begins with "1;", which is no entry, and then holds the 11 entries 65 to 75.
  EXPECT_EQ(debug_entries_scanned(), 11);
}

TEST(DebugLevels, OnlyRegularFilesAreRead) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  // The link's target has two valid entries, so following the link would give a count of 2 instead
  // of 0.
  std::string real = dir.write_file("real.dbg", "a=1;b=2\n");
  struct Case {
    const char *kind;
    int (*make)(const std::string &real, const std::string &path);
  } cases[] = {
      {"link", [](const std::string &r, const std::string &p) { return symlink(r.c_str(), p.c_str()); }},
      {"fifo", [](const std::string &, const std::string &p) { return mkfifo(p.c_str(), 0644); }},
      {"folder", [](const std::string &, const std::string &p) { return mkdir(p.c_str(), 0755); }},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.make(real, sources.path()), 0) << c.kind;
    {
      DebugCapture dbg;
      EXPECT_EQ(get_debug_level("a"), 0);  // a fifo without a writer must not block here
      EXPECT_EQ(debug_entries_scanned(), 0) << c.kind;
    }
    // remove() deletes a link itself, not its target, and also an empty folder. The path must be
    // free again or the next make call would fail.
    ASSERT_EQ(remove(sources.path().c_str()), 0) << c.kind;
  }
  // The same text in a regular file is read.
  dir.write_file("vazadara.dbg", "a=1;b=2\n");
  DebugCapture dbg;
  get_debug_level("a");
  EXPECT_EQ(debug_entries_scanned(), 2);
}

TEST(DebugLock, WholeMessagesFromWorkers) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  DebugCapture dbg;
  get_debug_level(nullptr);  // creates the debug lock
  vztest::ScopedRunnerFlags run(false, true);
  // kThreads must stay below 10: the checks below count on a one-digit t, so that 100 letters, '|'
  // and the digit give 102 characters.
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      std::string body(100, (char)('A' + t));
      for (int i = 0; i < kLines; i++) print_dbg("%s|%d\n", body.c_str(), t);
    });
  for (auto &th : threads) th.join();
  std::string text = dbg.text();
  ASSERT_EQ(text.rfind("DBG INIT: \n", 0), 0u);
  size_t pos = std::string("DBG INIT: \n").size(), lines = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 102u) << line;
    int t = line[0] - 'A';
    // Letter and number must come from the same thread: a line starting with 'C' has to be 100
    // times 'C' and then "|2". Text mixed from two threads fails here.
    ASSERT_EQ(line, std::string(100, line[0]) + "|" + std::to_string(t)) << line;
    lines++;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, (size_t)(kThreads * kLines));
}

TEST(DebugLock, FreedLockLeavesOutputWorking) {
  ScratchConfigDir dir;
  LevelSources sources(dir);
  DebugCapture dbg;
  _dbgprint(nullptr, 0, "a");
  free_dbg_mutex();
  // The second call finds the lock already freed and has to cope with that.
  free_dbg_mutex();
  vztest::ScopedRunnerFlags run(false, true);
  print_dbg("b");
  _dbgprint("n", 0, "c");
  // Freeing the lock does not make the reader run again, so there is still just one INIT line.
  EXPECT_EQ(dbg.text(), "DBG INIT: \nabc");
}

TEST(DebugLock, FirstLookupFromManyThreadsRunsOnce) {
  ScratchConfigDir dir;
  LevelSources sources(dir, std::string("a=1;b=2"));
  DebugCapture dbg;
  std::vector<std::thread> threads;
  // No lookup has been made yet, so the eight threads compete for the first one.
  for (int t = 0; t < 8; t++) threads.emplace_back([] { _dbgprint("t", 0, "m\n"); });
  for (auto &th : threads) th.join();
  std::string text = dbg.text();
  ASSERT_EQ(text.rfind("DBG INIT: \n", 0), 0u) << text;
  // 11 is the length of the INIT line. A second INIT line or a split message would break this
  // match.
  EXPECT_EQ(text.substr(11), "m\nm\nm\nm\nm\nm\nm\nm\n");
  EXPECT_EQ(debug_entries_scanned(), 2);
}
