// Files, folders, the configuration folder, the clock and the string
// routines beside them.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "runtime/runtime.h"
#include "runtime/testing/other_user.h"
#include "runtime/testing/testing.h"

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScopedEnv;
using vztest::ScratchConfigDir;
using vztest::StderrCapture;

// ---- Configuration folder ----

TEST(FilesConfigDir, EnvironmentOrFixedFolder) {
  // An empty value falls back to the fixed folder just as nullopt does. Other text comes back as
  // given: the trailing slash stays and a relative path is not made absolute.
  struct Case {
    std::optional<std::string> env;
    const char *expected;
  } cases[] = {
      {std::nullopt, "/Applications/CorvexaVazadaraShake/config"},
      {std::string(""), "/Applications/CorvexaVazadaraShake/config"},
      {std::string("/tmp/some/where"), "/tmp/some/where"},
      {std::string("/tmp/trailing/"), "/tmp/trailing/"},
      {std::string("relative dir"), "relative dir"},
  };
  for (const Case &c : cases) {
    ScopedEnv env("DODADIVA_DOROD_ADO", c.env);
    // The folder is remembered after its first read, so without this reset the second case would
    // still get the first case's answer.
    reset_config_dir_cache();
    EXPECT_STREQ(get_config_dir(), c.expected);
    EXPECT_STREQ(shake_get_config_dir(), c.expected);
  }
  reset_config_dir_cache();
}

TEST(FilesConfigDir, ReadOncePerProcess) {
  ScopedEnv env("DODADIVA_DOROD_ADO", std::string("/first"));
  reset_config_dir_cache();
  EXPECT_STREQ(shake_get_config_dir(), "/first");
  // The variable changes behind the remembered value. The next line still gets "/first" because no
  // reset comes between.
  setenv("DODADIVA_DOROD_ADO", "/second", 1);
  EXPECT_STREQ(get_config_dir(), "/first");
  // Both sides are char pointers, so this compares addresses, not text: the two functions must
  // hand out the same stored string.
  EXPECT_EQ(get_config_dir(), shake_get_config_dir());
  reset_config_dir_cache();
}

TEST(FilesConfigDir, LongPathKeptWhole) {
  // The path is 5 + 3000 = 3005 characters long. It need not exist, since the test looks at its
  // text and opens nothing.
  std::string long_path = "/tmp/" + std::string(3000, 'd');
  ScopedEnv env("DODADIVA_DOROD_ADO", long_path);
  reset_config_dir_cache();
  EXPECT_EQ(std::string(get_config_dir()), long_path);
  reset_config_dir_cache();
}

TEST(FilesConfigDir, ScratchFolderIsSetAndRemoved) {
  // Declared outside the block so that the path can still be checked once the scratch folder
  // object is gone.
  std::string path;
  {
    ScratchConfigDir dir;
    path = dir.path();
    EXPECT_EQ(std::string(get_config_dir()), path);
    dir.write_file("a.txt", "x");
    EXPECT_EQ(dir.read_file("a.txt").value_or(""), "x");
  }
  EXPECT_FALSE(file_exists(path.c_str()));
}

// ---- open_file / close_file ----

TEST(FilesOpen, MissingFileByFlags) {
  ScratchConfigDir dir;
  std::string missing = dir.file("missing.txt");
  // The handler gets the message with its newline still on, so the expected text ends with one.
  std::string expected = "Open of " + missing + " failed: No such file or directory\n";
  {
    ErrorCapture errors;
    EXPECT_EQ(open_file(missing.c_str(), "r", 0), nullptr);
    EXPECT_EQ(errors.count(), 0u);
  }
  {
    ErrorCapture errors;
    EXPECT_EQ(open_file(missing.c_str(), "r", OPEN_FILE_REPORT), nullptr);
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, expected}}));
  }
  {
    ErrorCapture errors;
    // Starting at 0 makes a call that returns without throwing fail the check for 1 below. The
    // report comes as well as the exception, with the same level and text as under
    // OPEN_FILE_REPORT.
    int code = 0;
    try {
      open_file(missing.c_str(), "r", OPEN_FILE_ABORT);
    } catch (const VerorudaZuradOzudazuru &e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, expected}}));
  }
}

TEST(FilesOpen, WriteAndAppendFailureTexts) {
  ScratchConfigDir dir;
  std::string bad = dir.file("no-such-folder/f.txt");
  // The write wording goes with the modes that begin with w. Both "a" and "r+" can write too, yet
  // they are reported with the open wording.
  struct Case {
    const char *mode;
    std::string text;
  } cases[] = {
      {"w", "Write of " + bad + " failed at open: No such file or directory\n"},
      {"wb", "Write of " + bad + " failed at open: No such file or directory\n"},
      {"a", "Open of " + bad + " failed: No such file or directory\n"},
      {"r+", "Open of " + bad + " failed: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(open_file(bad.c_str(), c.mode, OPEN_FILE_REPORT), nullptr) << c.mode;
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, c.text}})) << c.mode;
  }
}

// An append in a folder the user may not write to is reported with the open
// text, not the write text. A folder the user may write to beside it takes
// the append, so the refusal is the folder's. Root is not stopped by the
// folder's mode: as root the attempt runs as another user, from the scratch
// folder (the folders above it may be closed to that user), with names
// relative to it.
TEST(FilesOpen, AppendInReadOnlyFolderUsesOpenText) {
  ScratchConfigDir dir;
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
  ASSERT_EQ(mkdir(dir.file("rw").c_str(), 0777), 0);
  // The modes whatever the mask; the scratch folder open for the other user
  // to pass.
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.file("rw").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  const std::string path = root ? "ro/log.txt" : dir.file("ro/log.txt");
  const std::string beside = root ? "rw/log.txt" : dir.file("rw/log.txt");
  // Whether each append opened, then the reports.
  auto attempt = [&] {
    // The outcome is gathered in one string because that is what both ways of running the attempt
    // give back to the comparison below. The open results come first, then the reports.
    std::string seen;
    ErrorCapture errors;
    for (const std::string &p : {path, beside}) {
      FILE *f = open_file(p.c_str(), "a", OPEN_FILE_REPORT);
      seen += f ? "opened\n" : "refused\n";
      if (f) close_file(f);
    }
    // A report's text brings its own newline, so none is added here. One report is expected, from
    // the refused path; the path beside it adds "opened" and no report.
    for (const ErrorRecord &r : errors.records()) seen += std::to_string(r.level) + " " + r.text;
    return seen;
  };
  const std::string seen = root ? vztest::as_user(65534, 65534, dir.path(), attempt) : attempt();
  EXPECT_EQ(seen, "refused\nopened\n8 Open of " + path + " failed: Permission denied\n");
}

TEST(FilesOpen, NullPathOrModeFailsCleanly) {
  ErrorCapture errors;
  EXPECT_EQ(open_file(nullptr, "r", 0), nullptr);
  EXPECT_EQ(open_file("/tmp", nullptr, 0), nullptr);
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(open_file(nullptr, "w", OPEN_FILE_REPORT), nullptr);
  // A null path is shown as empty text, which leaves two blanks between "of" and "failed". The
  // reason is the text for EINVAL.
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, "Write of  failed at open: Invalid argument\n"}}));
}

TEST(FilesOpen, CreatedFilesAre0666WhateverTheMask) {
  ScratchConfigDir dir;
  // With this mask a plain fopen would create files of mode 0600 (0666 without the 077 bits).
  // Finding 0666 below therefore shows that open_file sets the mode apart from the mask.
  vztest::ScopedUmask mask(077);
  for (const char *mode : {"w", "a", "wb", "a+"}) {
    std::string path = dir.file(std::string("made-") + mode);
    FILE *f = open_file(path.c_str(), mode, 0);
    ASSERT_NE(f, nullptr) << mode;
    fputs("data", f);
    EXPECT_EQ(close_file(f), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, so the permission bits are masked out before comparing.
    EXPECT_EQ(st.st_mode & 0777, 0666u) << mode;
  }
  // Reading leaves the permissions alone.
  std::string path = dir.file("private");
  vztest::write_whole_file(path, "p");
  chmod(path.c_str(), 0600);
  FILE *f = open_file(path.c_str(), "r", 0);
  ASSERT_NE(f, nullptr);
  close_file(f);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FilesClose, NullAndSuccess) {
  EXPECT_EQ(close_file(nullptr), 0);
  FILE *f = vztest::temp_file();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(close_file(f), 0);
}

TEST(FilesClose, FailedCloseReportsAndReturnsMinusOne) {
  FILE *f = fopen("/dev/full", "w");
  if (!f) GTEST_SKIP() << "no /dev/full";
  // The device can be opened, but writing to it fails for lack of space. These few bytes wait in
  // the stream's buffer, so the failure first shows when close_file flushes them.
  fputs("cannot be flushed", f);
  ErrorCapture errors;
  StderrCapture err;
  EXPECT_EQ(close_file(f), -1);
  // The system's reason goes to standard error, while the handler gets a fixed sentence without
  // it. A caller that reads the handler's records alone does not learn the cause.
  EXPECT_EQ(err.text(), "Reason: No space left on device\n");
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, "Close file failed."}}));
}

// ---- file_exists / delete_file ----

TEST(FilesExist, Cases) {
  ScratchConfigDir dir;
  std::string file = dir.write_file("f", "x");
  std::string dangling = dir.file("dangling");
  // The link's target is not created, so the link itself exists while a stat through it fails.
  ASSERT_EQ(symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(file_exists(nullptr), 0);
  EXPECT_EQ(file_exists(""), 0);
  EXPECT_EQ(file_exists(file.c_str()), 1);
  EXPECT_EQ(file_exists(dir.path().c_str()), 1);
  EXPECT_EQ(file_exists(dir.file("missing").c_str()), 0);
  EXPECT_EQ(file_exists(dangling.c_str()), 0);  // stat follows the link
  check_all_files_closed();
}

TEST(FilesDelete, Cases) {
  ScratchConfigDir dir;
  std::string file = dir.write_file("f", "x");
  std::string empty = dir.file("empty");
  std::string full = dir.file("full");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  vztest::write_whole_file(full + "/inside", "i");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);

  // Null and empty paths count as success with nothing to do, unlike a path that names nothing,
  // which gives -1 below.
  EXPECT_EQ(delete_file(nullptr), 0);
  EXPECT_EQ(delete_file(""), 0);
  EXPECT_EQ(delete_file(file.c_str()), 0);
  EXPECT_FALSE(file_exists(file.c_str()));
  EXPECT_EQ(delete_file(empty.c_str()), 0);
  EXPECT_FALSE(file_exists(empty.c_str()));
  EXPECT_EQ(delete_file(dir.file("missing").c_str()), -1);
  EXPECT_EQ(delete_file(full.c_str()), -1);  // not empty
  EXPECT_TRUE(file_exists((full + "/inside").c_str()));
  // A link to a folder is removed itself; the folder stays.
  EXPECT_EQ(delete_file(link.c_str()), 0);
  struct stat st;
  // lstat looks at the link itself. file_exists would not do for a link to a folder that still
  // stands: it follows the link and would answer 1 even if the link had been left behind.
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(file_exists(full.c_str()));
}

// ---- dir_visit_files ----

namespace {
// user must point to a vector of strings, as the cast is unchecked. The path is copied into the
// vector, so it need not outlive the call.
void collect(const char *path, void *user) { ((std::vector<std::string> *)user)->push_back(path); }
}  // namespace

TEST(FilesVisit, RegularFilesAndLinksToThemOnly) {
  ScratchConfigDir dir;
  dir.write_file("file.txt", "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // A file one level down: its absence from the result shows that the visit does not descend into
  // subfolders.
  dir.write_file("sub/deeper.txt", "y");
  ASSERT_EQ(symlink(dir.file("file.txt").c_str(), dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("linkdir").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  std::vector<std::string> seen;
  ErrorCapture errors;
  dir_visit_files(dir.path().c_str(), collect, &seen);
  // The order in which a folder lists its entries is not fixed, so the paths are sorted before
  // comparing. The folder, the link to it, the dangling link and the fifo must be missing from
  // them, and the last check wants them passed over without a report.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{dir.file("file.txt"), dir.file("link.txt")}));
  EXPECT_EQ(errors.count(), 0u);
}

TEST(FilesVisit, EmptyFolderVisitsNothing) {
  ScratchConfigDir dir;
  std::vector<std::string> seen;
  dir_visit_files(dir.path().c_str(), collect, &seen);
  EXPECT_TRUE(seen.empty());
}

TEST(FilesVisit, MissingFolderReportedAtLevelSeven) {
  ScratchConfigDir dir;
  std::string missing = dir.file("missing");
  std::vector<std::string> seen;
  ErrorCapture errors;
  dir_visit_files(missing.c_str(), collect, &seen);
  EXPECT_TRUE(seen.empty());
  // Error 2 is ENOENT, given as a number here and not as the words open_file uses. The level is 7,
  // a warning, where open_file reports at 8.
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{7, "Can't open directory " + missing + ": error 2\n"}}));
}

TEST(FilesVisit, LongNamesAreWhole) {
  ScratchConfigDir dir;
  // A folder path of more than 1023 characters still visits its files.
  std::string deep = dir.path();
  // Six levels add 6 * 201 = 1206 characters, which passes 1023 while each name stays within the
  // usual limit of 255. Each folder has to be made before the one inside it.
  for (int i = 0; i < 6; i++) {
    deep += "/" + std::string(200, (char)('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  vztest::write_whole_file(deep + "/f", "x");
  std::vector<std::string> seen;
  dir_visit_files(deep.c_str(), collect, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{deep + "/f"}));
}

// ---- get_command_line ----

TEST(FilesCommandLine, OwnProgramPath) {
  // This file holds the arguments with a zero byte after each, so the string read from it contains
  // zero bytes in its middle.
  std::string expected = vztest::read_whole_file("/proc/self/cmdline").value_or("");
  expected = expected.c_str();  // the program path: up to the first zero byte
  char buf[4096];
  ASSERT_EQ(get_command_line(buf, sizeof buf, 0), buf);
  EXPECT_EQ(std::string(buf), expected);
  char buf2[4096];
  // A process id of 0 stands for the calling process, so giving its real id must produce the same
  // path.
  ASSERT_EQ(get_command_line(buf2, sizeof buf2, (int)getpid()), buf2);
  EXPECT_EQ(std::string(buf2), expected);
}

TEST(FilesCommandLine, BoundedAndFailures) {
  // The array starts without a terminating zero, so strlen below relies on the call to write one:
  // size 4 gives three characters and the zero.
  char buf[4] = {'#', '#', '#', '#'};
  ASSERT_EQ(get_command_line(buf, 4, 0), buf);
  EXPECT_EQ(strlen(buf), 3u);
  char one[1] = {'#'};
  EXPECT_EQ(get_command_line(one, 1, 0), nullptr);  // room for nothing
  EXPECT_EQ(get_command_line(buf, 0, 0), nullptr);
  EXPECT_EQ(get_command_line(buf, 4, -5), nullptr);
  // INT_MAX is far above the highest process id Linux gives out, so no such process can exist.
  EXPECT_EQ(get_command_line(buf, 4, INT_MAX), nullptr);
}

// ---- Time ----

TEST(FilesTime, SecondsSince1997) {
  // The results are held between two readings of time(). The constant is the span from 1970 to the
  // start of 1997 in UTC: 27 years with 7 leap days are 9862 days, times 86400 is 852076800
  // seconds.
  time_t before = time(nullptr);
  double s = get_seconds();
  double t = get_time_sec();
  time_t after = time(nullptr);
  // time() reads the coarse clock, which can be a tick behind
  // gettimeofday's as a second begins: one second of slack above.
  EXPECT_GE(s, (double)(before - 852076800));
  EXPECT_LT(s, (double)(after - 852076800 + 2));
  EXPECT_GE(t, s);
  EXPECT_LT(t, (double)(after - 852076800 + 2));
}

TEST(FilesTime, MillisecondsSince2003Wrap) {
  struct timeval tv;
  // The reference has to be read before get_time_msec. In the other order the difference could be
  // slightly negative, which as an unsigned number is close to 2^32 and fails the check.
  gettimeofday(&tv, nullptr);
  int32_t msec = get_time_msec();
  // 32 bits of milliseconds run out after about 49.7 days, so the count has wrapped many times
  // since its start. Unsigned arithmetic drops the same high bits here, and msec is cast to match
  // because it may be negative.
  uint32_t expected = (uint32_t)(tv.tv_sec - 1050000000) * 1000u + (uint32_t)(tv.tv_usec / 1000);
  // The two readings are moments apart; their wrapped difference is small.
  uint32_t diff = (uint32_t)msec - expected;
  EXPECT_LT(diff, 60000u);
}

TEST(FilesTime, WaitSleepsRoundedMilliseconds) {
  auto t0 = std::chrono::steady_clock::now();
  wait_f_seconds(0.0204f);  // 20.9 ms rounds to 20 ms
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound alone is checked, since a sleep may last longer on a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(20));
}

TEST(FilesTime, WaitOfNothingReturns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last value is 0.4 ms, which rounds to no milliseconds. The huge negative number and NaN
  // must not turn into a long sleep; the test passes by coming back from the calls.
  for (float s : {0.0f, -1.0f, -1e30f, nan, 0.0004f}) wait_f_seconds(s);
  SUCCEED();
}

namespace {
long fake_ticks = 0;
long fake_ticks_source() { return fake_ticks; }
}  // namespace

TEST(FilesTime, SecondsSinceMarkIsTicksOverHundred) {
  set_processor_ticks_source(fake_ticks_source);
  struct Case {
    long mark, now;
    float seconds;
  } cases[] = {
      {1000, 1150, 1.5f},
      {0, 0, 0.0f},
      {4294967290L, 4294967290L + 150, 1.5f},  // across the 32-bit wrap
      {100, 50, (float)(4294967246.0 * 0.01)},  // an earlier reading wraps round
  };
  // For the wrap case, 4294967290 + 150 is 144 in 32 bits, and 144 - 4294967290 comes out as 150
  // ticks, or 1.5 seconds. For the last case, 50 - 100 comes out as 4294967246 ticks, about 42.9
  // million seconds, not a negative time.
  for (const Case &c : cases) {
    fake_ticks = c.mark;
    EXPECT_EQ(set_timer_mark(), c.mark);
    fake_ticks = c.now;
    EXPECT_EQ(seconds_since_mark(), c.seconds) << c.mark << " " << c.now;
  }
  // Null puts the engine's own tick source back. The next test depends on it, as the fake clock
  // would stand still during its wait.
  set_processor_ticks_source(nullptr);
}

TEST(FilesTime, MarkReadsTheEngineTickClock) {
  uint32_t before = platform_clock_ticks();
  long mark = set_timer_mark();
  uint32_t after = platform_clock_ticks();
  // Subtracting before from both sides keeps the check true across a 32-bit wrap: with before
  // 4294967295 and mark 1, the left side is 2.
  EXPECT_LE((uint32_t)mark - before, after - before);
  wait_f_seconds(0.03f);
  // At least the 3 ticks waited (elapsed time, not processor time).
  EXPECT_GE(seconds_since_mark(), 0.03f - 1e-6f);
  // The bound is loose for slow machines, yet far below the millions of seconds that a difference
  // wrapped below zero would give.
  EXPECT_LT(seconds_since_mark(), 1000.0f);
}

// ---- Strings ----

TEST(FilesStrings, SafeStrcpy) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // The size counts the terminating zero, so 4 leaves room for "abc" and the zero at buf[3].
  EXPECT_EQ(safe_strcpy(buf, "abcdef", 4), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');  // nothing written past size
  memset(buf, '#', sizeof buf);
  safe_strcpy(buf, "ab", 8);
  EXPECT_STREQ(buf, "ab");
  for (int i = 2; i < 8; i++) EXPECT_EQ(buf[i], 0) << i;  // the rest is zero-filled
  memset(buf, '#', sizeof buf);
  safe_strcpy(buf, "abc", 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], '#');
  safe_strcpy(buf, "abc", 0);  // no room at all: nothing written
  // This zero is left from the call before, which had room for the terminator and nothing else.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], '#');
}

TEST(FilesStrings, Downcase) {
  char buf[32];
  EXPECT_EQ(string_downcase("HeLLo World 123_X", buf), buf);
  EXPECT_STREQ(buf, "hello world 123_x");
  string_downcase("", buf);
  EXPECT_STREQ(buf, "");
}

TEST(FilesStrings, Stristr) {
  const char *text = "Hello World";
  // Offsets count from the start of text. An empty pattern is not found, unlike with strstr, which
  // would return the text itself.
  struct Case {
    const char *pattern;
    int offset;  // -1: not found
  } cases[] = {{"WORLD", 6}, {"world", 6}, {"hello", 0}, {"O W", 4}, {"d", 10},
               {"worlds", -1}, {"", -1},  {"xyz", -1},  {"LL", 2}};
  for (const Case &c : cases) {
    const char *found = stristr(text, c.pattern);
    if (c.offset < 0)
      EXPECT_EQ(found, nullptr) << c.pattern;
    else
      EXPECT_EQ(found, text + c.offset) << c.pattern;
  }
  EXPECT_EQ(stristr("", ""), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
  char writable[] = "abcABC";
  char *hit = stristr(writable, "cab");
  // The match is the "cAB" that starts at index 2, and the result points into the caller's own
  // array, not to a copy.
  EXPECT_EQ(hit, writable + 2);
}

TEST(FilesStrings, StringToFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  // The longest number at the start is read and the rest ignored. "  -12.5e2x" skips the blanks,
  // reads -12.5, scales by 100 and stops at x, giving -1250. An exponent without digits is dropped
  // ("5e" is 5), and a sign must stand right before the number. Too large an exponent gives
  // infinity and still counts as success, but zero stays zero: "0e999" must not become 0 *
  // infinity, which is NaN.
  struct Case {
    const char *text;
    int result;
    float value;  // ignored when result is 0
  } cases[] = {
      {"  -12.5e2x", 1, -1250.0f},
      {"1.2.3", 1, 1.0f + 2 * 0.1f},
      {".5", 1, 0.5f},
      {"7 8", 1, 7.0f},
      {"+3", 1, 3.0f},
      {"12abc", 1, 12.0f},
      {"-0.25", 1, -0.25f},
      {"1e3", 1, 1000.0f},
      {"1E+3", 1, 1000.0f},
      {"5e", 1, 5.0f},
      {"2e-2", 1, (float)(2.0f * 1e-2)},
      {"3.e1", 1, 30.0f},
      {"0e999", 1, 0.0f},
      {"1e99999999999999", 1, inf},
      {"\t\n 42\n", 1, 42.0f},
      {"-", 0, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"   ", 0, 0},
      {".", 0, 0},
      {"e5", 0, 0},
      {"- 5", 0, 0},
      {"+-5", 0, 0},
  };
  for (const Case &c : cases) {
    // No case expects -99, so finding it afterwards shows that a failed call left the caller's
    // value alone.
    float out = -99.0f;
    EXPECT_EQ(string_to_float(c.text, &out), c.result) << c.text;
    if (c.result)
      EXPECT_EQ(out, c.value) << c.text;
    else
      EXPECT_EQ(out, -99.0f) << c.text;
  }
  float out = -99.0f;
  EXPECT_EQ(string_to_float(nullptr, &out), 0);
  EXPECT_EQ(out, -99.0f);
}

TEST(FilesStrings, StringToFloatFractionDigits) {
  // Fraction digits accumulate in single precision with a place factor of 0.1.
  float out = 0;
  ASSERT_EQ(string_to_float("3.14159", &out), 1);
  // The digits are added one by one, 3.1, 3.14, 3.141 and so on, rounding to single precision at
  // each step. A change in the order of these operations could alter the last bits and fail the
  // exact comparison below.
  float v = 3.0f, place = 1.0f;
  for (int d : {1, 4, 1, 5, 9}) {
    place = place * 0.1f;
    v = v + (float)d * place;
  }
  EXPECT_EQ(out, v);
  // The literal is rounded once and may differ from the accumulated sum in its last bits, so this
  // check allows a few units in the last place.
  EXPECT_FLOAT_EQ(out, 3.14159f);
}

TEST(FilesMisc, BeepAndAltivec) {
  // The capture has to be in place before beep, which writes the bell character to standard error.
  StderrCapture err;
  beep();
  EXPECT_EQ(err.text(), "\a");
  EXPECT_EQ(is_altivec_available(), 0);
}
