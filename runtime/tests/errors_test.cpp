// Error reporting: levels, display forms, the error log with its rotation
// and burst counter, the handler slots and the default handlers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/carbon.h"
#include "runtime/runtime.h"
#include "runtime/testing/testing.h"

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;
using vztest::StderrCapture;

namespace {
time_t fake_now = 1000000000;  // the time the fake log clock answers
time_t fake_clock() { return fake_now; }

// The ctime form of t without its newline, as log lines start.
std::string stamp(time_t t) {
  char buf[64];
  ctime_r(&t, buf);
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string log_text(const ScratchConfigDir &dir) {
  return dir.read_file("q_error_log.txt").value_or("<missing>");
}
}  // namespace

TEST(ErrorLevels, NamesTable) {
  const char *expected[10] = {"",     "Info",  "Note",    "Info",  "Note",
                              "",     "Alert", "Warning", "Error", "Fatal Error"};
  for (int i = 0; i < 10; i++) EXPECT_STREQ(error_level_names[i], expected[i]) << i;
}

TEST(ErrorLevels, OutOfRangeLevelsReachHandlerAsSeven) {
  struct Case {
    int level, handed;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {8, 8}, {9, 9},          {10, 7},
               {12, 7}, {-1, 7}, {INT_MIN, 7}, {INT_MAX, 7}, {100, 7}};
  ScratchConfigDir dir;
  for (const Case &c : cases) {
    ErrorCapture errors;
    Q_error(c.level, "msg %d", c.level);
    ASSERT_EQ(errors.count(), 1u) << c.level;
    EXPECT_EQ(errors.records()[0], (ErrorRecord{c.handed, "msg " + std::to_string(c.level)}));
  }
}

TEST(ErrorLevels, LevelIsNotLogged) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  ErrorCapture errors;
  Q_error(12, "same");
  Q_error(-1, "same");
  Q_error(2, "same");
  std::string line = stamp(fake_now) + ": same\n";
  EXPECT_EQ(log_text(dir), line + line + line);
  set_error_log_clock(nullptr);
}

TEST(ErrorFormat, LayoutByLevel) {
  struct Case {
    int level;
    const char *expected;
  } cases[] = {
      {0, "Saved"},          {1, "Info: Saved"},         {2, "Note: Saved"},
      {3, "Info:\a Saved"},  {4, "Note:\a Saved"},       {5, "\aSaved"},
      {6, "Alert:\a Saved"}, {7, "Warning:\a Saved"},    {8, "Error:\a Saved"},
      {9, "Fatal Error:\a Saved"},
  };
  for (const Case &c : cases) {
    char buf[100];
    format_err_message(c.level, "Saved", buf, sizeof buf);
    EXPECT_STREQ(buf, c.expected) << c.level;
  }
}

TEST(ErrorFormat, TrailingNewlinesDroppedCarriageReturnKept) {
  char buf[100];
  format_err_message(1, "abc\n\n\n", buf, sizeof buf);
  EXPECT_STREQ(buf, "Info: abc");
  format_err_message(1, "abc\r\n", buf, sizeof buf);
  EXPECT_STREQ(buf, "Info: abc\r");
  format_err_message(0, "\n\n", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(ErrorFormat, TextCutToSizeMinusTwenty) {
  std::string text(100, 'x');
  char buf[64];
  format_err_message(9, text.c_str(), buf, 50);
  EXPECT_EQ(std::string(buf), "Fatal Error:\a " + std::string(30, 'x'));
  // A size below 20 leaves no room for text; nothing is written past size.
  char small[12];
  memset(small, '#', sizeof small);
  format_err_message(9, "abc", small, 10);
  EXPECT_EQ(std::string(small), std::string("Fatal Err"));
  EXPECT_EQ(small[10], '#');
}

TEST(ErrorLog, LineIsStampColonBlankTextNewline) {
  struct Case {
    const char *message, *logged;
  } cases[] = {
      {"abc\n\n", "abc"}, {"abc\r\n", "abc"}, {"abc", "abc"},
      {"a\nb\n", "a\nb"}, {"\r\n\r", ""},     {"x\ry\r", "x\ry"},
  };
  for (const Case &c : cases) {
    ScratchConfigDir dir;
    set_error_log_clock(fake_clock);
    ErrorCapture errors;
    Q_error(8, "%s", c.message);
    EXPECT_EQ(log_text(dir), stamp(fake_now) + ": " + c.logged + "\n") << c.message;
    set_error_log_clock(nullptr);
  }
}

TEST(ErrorLog, RealClockStampHasCtimeForm) {
  ScratchConfigDir dir;
  ErrorCapture errors;
  time_t before = time(nullptr);
  Q_error(7, "now");
  time_t after = time(nullptr);
  std::string text = log_text(dir);
  EXPECT_TRUE(text == stamp(before) + ": now\n" || text == stamp(after) + ": now\n") << text;
  EXPECT_EQ(text.size(), 24u + 2 + 3 + 1);
}

TEST(ErrorLog, LongTextCutTo4056) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  std::string text(5000, 'q');
  for (int i = 0; i < 5000; i++) text[i] = (char)('a' + i % 26);
  log_error(text.c_str());
  EXPECT_EQ(log_text(dir), stamp(fake_now) + ": " + text.substr(0, 4056) + "\n");
  set_error_log_clock(nullptr);
}

TEST(ErrorLog, MessageLongerThan1023IsCut) {
  ScratchConfigDir dir;
  ErrorCapture errors;
  std::string text(3000, 'm');
  Q_error(7, "%s", text.c_str());
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.records()[0].text, std::string(1023, 'm'));
}

// Log size before the next line -> whether that line rotates the log.
TEST(ErrorLog, RotatesOnlyPastLimit) {
  struct Case {
    size_t size;
    bool rotated;
  } cases[] = {{0, false}, {20479, false}, {20480, false}, {20481, true}, {50000, true}};
  for (const Case &c : cases) {
    ScratchConfigDir dir;
    set_error_log_clock(fake_clock);
    std::string old_log(c.size, 'L');
    if (c.size) dir.write_file("q_error_log.txt", old_log);
    dir.write_file("q_error_log.txt.bak", "previous backup");
    log_error("next");
    std::string line = stamp(fake_now) + ": next\n";
    if (c.rotated) {
      EXPECT_EQ(log_text(dir), line) << c.size;
      EXPECT_EQ(dir.read_file("q_error_log.txt.bak").value_or(""), old_log) << c.size;
    } else {
      EXPECT_EQ(log_text(dir), old_log + line) << c.size;
      EXPECT_EQ(dir.read_file("q_error_log.txt.bak").value_or(""), "previous backup") << c.size;
    }
    set_error_log_clock(nullptr);
  }
}

// A backup name the log cannot be moved to (a folder, empty or not, as
// another user may make one in a shared folder): the log is kept whole and
// the line is appended to it; the folder is left as it was.
TEST(ErrorLog, FailedRotationKeepsTheLog) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
    ScratchConfigDir dir;
    set_error_log_clock(fake_clock);
    const std::string old_log(30000, 'L');
    dir.write_file("q_error_log.txt", old_log);
    ASSERT_EQ(mkdir(dir.file("q_error_log.txt.bak").c_str(), 0755), 0);
    if (!empty) dir.write_file("q_error_log.txt.bak/keep", "k");
    log_error("fresh");
    log_error("again");
    EXPECT_EQ(log_text(dir), old_log + stamp(fake_now) + ": fresh\n" + stamp(fake_now) + ": again\n");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("q_error_log.txt.bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (!empty) { EXPECT_EQ(dir.read_file("q_error_log.txt.bak/keep").value_or(""), "k"); }
    set_error_log_clock(nullptr);
  }
}

// A configuration folder others may write is as good as missing: a log
// past the limit in it is neither moved to the backup nor written, and an
// older backup stays.
TEST(ErrorLog, NothingIsMovedInAFolderOthersMayWrite) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  const std::string old_log(30000, 'L');
  dir.write_file("q_error_log.txt", old_log);
  dir.write_file("q_error_log.txt.bak", "previous backup");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  {
    ErrorCapture errors;
    log_error("not here");
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(log_text(dir), old_log);
  EXPECT_EQ(dir.read_file("q_error_log.txt.bak").value_or(""), "previous backup");
  set_error_log_clock(nullptr);
}

TEST(ErrorLog, MissingFolderLosesLineButHandlerRuns) {
  vztest::ScopedEnv env("DODADIVA_DOROD_ADO", std::string("/nonexistent/vz/config"));
  reset_config_dir_cache();
  ErrorCapture errors;
  Q_error(8, "lost %s", "line");
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, "lost line"}}));
  EXPECT_FALSE(file_exists("/nonexistent/vz/config/q_error_log.txt"));
  reset_config_dir_cache();
}

namespace {
// Starts the fake clock well after every line the earlier tests logged, so
// that each test's lines make a burst of their own.
void start_burst_clock() {
  static time_t base = 2000000000;
  base += 100000;
  fake_now = base;
  set_error_log_clock(fake_clock);
}
}  // namespace

TEST(ErrorBurst, SixLinesInAMinuteSuppressSeventhAfterPauseResets) {
  ScratchConfigDir dir;
  start_burst_clock();
  ErrorCapture errors;
  // The first line after the pause starts a new burst (i == 0 below).
  for (int i = 0; i < 6; i++) {
    Q_error(7, "line %d", i);
    EXPECT_EQ(suppress_errors_p(), i == 5 ? 1 : 0) << i;
    fake_now += 10;  // lines 10 seconds apart stay in one burst
  }
  fake_now += 51;  // 61 seconds after the sixth line
  Q_error(7, "seventh");
  EXPECT_EQ(suppress_errors_p(), 0);
  set_error_log_clock(nullptr);
}

TEST(ErrorBurst, SixtySecondsIsStillTheSameBurst) {
  ScratchConfigDir dir;
  start_burst_clock();
  for (int i = 0; i < 6; i++) {
    log_error("x");
    fake_now += 60;
  }
  EXPECT_EQ(suppress_errors_p(), 1);
  set_error_log_clock(nullptr);
}

TEST(ErrorBurst, CountsLinesThatCouldNotBeWritten) {
  vztest::ScopedEnv env("DODADIVA_DOROD_ADO", std::string("/nonexistent/vz/config"));
  reset_config_dir_cache();
  start_burst_clock();
  for (int i = 0; i < 6; i++) log_error("unwritten");
  EXPECT_EQ(suppress_errors_p(), 1);
  set_error_log_clock(nullptr);
  reset_config_dir_cache();
}

namespace {
int handler_a(int, const char *) { return 0; }
int display_a(const char *, const char *) { return 0; }
}  // namespace

TEST(ErrorHandlers, SetReturnsPreviousAndNullRestoresDefault) {
  EXPECT_EQ(Q_set_err_handler(handler_a), &default_error_handler);
  EXPECT_EQ(Q_set_err_handler(nullptr), &handler_a);
  EXPECT_EQ(Q_set_err_handler(nullptr), &default_error_handler);
  EXPECT_EQ(set_display_message_handler(display_a), &default_display_message_handler);
  EXPECT_EQ(set_display_message_handler(nullptr), &display_a);
  EXPECT_EQ(set_display_message_handler(nullptr), &default_display_message_handler);
}

TEST(ErrorHandlers, DefaultHandlerPrintsFormattedLine) {
  ScratchConfigDir dir;
  StderrCapture err;
  Q_error(8, "abc\n\n");
  Q_error(1, "Saved");
  Q_error(0, "plain\n");
  EXPECT_EQ(err.text(), "Error:\a abc\nInfo: Saved\nplain\n");
}

TEST(ErrorHandlers, DefaultHandlerShowsAtMost1003Characters) {
  std::string text(1500, 'z');
  StderrCapture err;
  default_error_handler(0, text.c_str());
  EXPECT_EQ(err.text(), std::string(1003, 'z') + "\n");
}

// Level 9 reports and ends the process with status 1. It runs in a child
// whose standard error is a pipe: a death test would keep what the child
// writes in a file in /tmp, outside the test's folder.
TEST(ErrorHandlers, LevelNineEndsProcessWithStatusOne) {
  ScratchConfigDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    Q_error(9, "it broke");
    _exit(77);  // Q_error returned
  }
  close(fds[1]);
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("Fatal Error:\a it broke"), std::string::npos) << err;
}

TEST(ErrorHandlers, LevelEightReturns) {
  ScratchConfigDir dir;
  StderrCapture err;
  Q_error(8, "survive");
  EXPECT_EQ(err.text(), "Error:\a survive\n");
}

TEST(DisplayMessage, EmptyOrNullMessageDoesNothing) {
  ScratchConfigDir dir;
  vztest::DisplayCapture shown;
  display_message("", "Title");
  display_message("", nullptr);
  display_message(nullptr, "Title");
  EXPECT_TRUE(shown.records().empty());
  EXPECT_FALSE(dir.read_file("q_error_log.txt").has_value());
}

TEST(DisplayMessage, LogsThenShows) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  vztest::DisplayCapture shown;
  display_message("Disk full\n", "Render stopped");
  ASSERT_EQ(shown.records().size(), 1u);
  EXPECT_EQ(shown.records()[0].first, "Disk full\n");
  EXPECT_EQ(shown.records()[0].second, "Render stopped");
  EXPECT_EQ(log_text(dir), stamp(fake_now) + ": Disk full\n");
  set_error_log_clock(nullptr);
}

TEST(DisplayMessage, DefaultHandlerShowsAlertWithTitleAsMainText) {
  ScratchConfigDir dir;
  int before = platform_alerts_run();
  StderrCapture err;
  display_message("the explanation", "The title");
  err.text();
  ASSERT_EQ(platform_alerts_run(), before + 1);
  const PlatformAlertShown *shown = platform_last_alert();
  EXPECT_STREQ(shown->message, "The title");
  EXPECT_STREQ(shown->explanation, "the explanation");
  EXPECT_STREQ(shown->default_text, "OK");
  EXPECT_STREQ(shown->cancel_text, "");  // OK only
}

// Q_error from many threads: every line arrives whole, none is lost, and
// rotation under contention keeps whole lines in both files.
TEST(ErrorLogThreads, ConcurrentLinesStayWhole) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  ErrorCapture errors;
  constexpr int kThreads = 8, kLines = 40;  // 320 lines of 60 bytes: below the rotation size
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) Q_error(7, "thread %d line %03d payload-payload", t, i);
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(errors.count(), (size_t)(kThreads * kLines));
  std::string text = log_text(dir);
  std::string prefix = stamp(fake_now) + ": thread ";
  size_t lines = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_EQ(line.size(), prefix.size() + std::string("0 line 000 payload-payload").size()) << line;
    lines++;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, (size_t)(kThreads * kLines));
  set_error_log_clock(nullptr);
}

// One process moves the log to the backup once: lines that come after the
// log filled again are not logged (one line says so), so the backup still
// holds what was there before the process began.
TEST(ErrorLogThreads, ConcurrentRotationKeepsWholeLines) {
  ScratchConfigDir dir;
  ErrorCapture errors;
  const std::string earlier = "Thu Jan  1 00:00:00 1970: EARLIER LINE\n";
  dir.write_file("q_error_log.txt", earlier);
  std::string payload(200, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&payload] {
      for (int i = 0; i < 300; i++) Q_error(7, "%s", payload.c_str());
    });
  for (auto &th : threads) th.join();
  const size_t line_size = 24 + 2 + 200 + 1;
  const std::string backup = dir.read_file("q_error_log.txt.bak").value_or("");
  ASSERT_EQ(backup.rfind(earlier, 0), 0u) << "the line from before the process is kept";
  EXPECT_LE(backup.size(), 20480u + line_size);
  EXPECT_EQ((backup.size() - earlier.size()) % line_size, 0u);
  for (size_t p = earlier.size(); p < backup.size(); p += line_size)
    EXPECT_EQ(backup.substr(p + 26, 201), payload + "\n") << "backup at " << p;
  std::string log = dir.read_file("q_error_log.txt").value_or("");
  const size_t note = log.rfind("The later messages of process " + std::to_string(getpid()) +
                                " are not logged while the log is past 20480 bytes");
  ASSERT_NE(note, std::string::npos) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  EXPECT_EQ(log.find("The later messages"), note) << "said once";
  log.erase(note - 26);
  EXPECT_GT(log.size(), 20480u);
  EXPECT_LE(log.size(), 20480u + line_size);
  EXPECT_EQ(log.size() % line_size, 0u);
  for (size_t p = 0; p < log.size(); p += line_size)
    EXPECT_EQ(log.substr(p + 26, 201), payload + "\n") << "log at " << p;
  EXPECT_EQ(errors.count(), 8u * 300u) << "every message reaches the handler";
}

// A log this process rotated and filled again takes lines once more when
// it is small again (another process moved it), and may then be rotated by
// this process no more: the backup keeps what it holds.
TEST(ErrorLog, AProcessRotatesALogOnce) {
  ScratchConfigDir dir;
  set_error_log_clock(fake_clock);
  dir.write_file("q_error_log.txt", std::string(30000, 'L'));
  log_error("first");
  const std::string line = stamp(fake_now) + ": first\n";
  EXPECT_EQ(log_text(dir), line);
  EXPECT_EQ(dir.read_file("q_error_log.txt.bak").value_or(""), std::string(30000, 'L'));
  dir.write_file("q_error_log.txt", std::string(30000, 'M'));
  log_error("second");
  log_error("third");
  const std::string full = log_text(dir);
  EXPECT_EQ(full.rfind(std::string(30000, 'M'), 0), 0u) << "not rotated a second time";
  EXPECT_EQ(full.find("second"), std::string::npos);
  EXPECT_EQ(full.find("third"), std::string::npos);
  EXPECT_NE(full.find(": The later messages of process "), std::string::npos);
  EXPECT_EQ(dir.read_file("q_error_log.txt.bak").value_or(""), std::string(30000, 'L'));
  ASSERT_EQ(unlink(dir.file("q_error_log.txt").c_str()), 0);
  log_error("fourth");
  EXPECT_EQ(log_text(dir), stamp(fake_now) + ": fourth\n");
  set_error_log_clock(nullptr);
}

TEST(ErrorCaptureSupport, NestsAndRestores) {
  error_handler before = Q_set_err_handler(handler_a);
  {
    ErrorCapture outer;
    Q_error(1, "one");
    {
      ErrorCapture inner;
      Q_error(2, "two");
      EXPECT_EQ(inner.records(), (std::vector<ErrorRecord>{{2, "two"}}));
    }
    Q_error(3, "three");
    EXPECT_EQ(outer.records(), (std::vector<ErrorRecord>{{1, "one"}, {3, "three"}}));
    EXPECT_TRUE(outer.has(3, "three"));
    EXPECT_FALSE(outer.has(2, "two"));
  }
  EXPECT_EQ(Q_set_err_handler(before), &handler_a);
}

namespace {
// Reads a file as a reader does, up to the end of the token tok, and
// reports inside a quoted-file scope: the text logged and the records the
// handler got.
struct QuotedRun {
  std::string log;
  std::vector<ErrorRecord> records;
};
QuotedRun report_inside(const ScratchConfigDir &dir, const std::string &path, const std::string &tok,
                        const std::string &outer = "") {
  ErrorCapture errors;
  FILE *f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return {};
  std::string text;
  for (int c; text.find(tok) == std::string::npos && (c = fgetc(f)) != EOF;) text.push_back((char)c);
  {
    std::optional<quoted_file_scope> around;
    if (!outer.empty()) around.emplace(outer.c_str());
    quoted_file_scope quoted(path.c_str(), f);
    Q_error(8, "In %s: got '%s'", path.c_str(), tok.c_str());
  }
  fclose(f);
  return {dir.read_file("q_error_log.txt").value_or(""), errors.records()};
}
}  // namespace

// What is said of a file that not every user may read (its mode, or a
// folder on its way below the configuration folder) reaches the handler
// whole and the shared log only as the file's name and line; what is said
// of any other file is logged as it is.
TEST(QuotedFiles, WordsOfPrivateFilesStayOutOfTheLog) {
  struct Case {
    const char *name;    // the file, below the configuration folder
    mode_t mode;         // its mode
    mode_t folder_mode;  // its folder's mode
    std::string why;     // why the log leaves the words out; "" when it does not
  } cases[] = {
      {"priv/a.text", 0600, 0755, "it may not be read by every user (mode 0600)"},
      {"priv/a.text", 0640, 0755, "it may not be read by every user (mode 0640)"},
      {"priv/a.text", 0644, 0700, "its folder priv may not be passed by every user (mode 0700)"},
      {"priv/a.text", 0644, 0755, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " in " + std::to_string(c.folder_mode));
    ScratchConfigDir dir;
    ASSERT_EQ(mkdir(dir.file("priv").c_str(), 0755), 0);
    const std::string path = dir.write_file(c.name, "begin one\n  spot\n  TOKPRIV1 2\nend\n");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(dir.file("priv").c_str(), c.folder_mode), 0);
    const QuotedRun run = report_inside(dir, path, "TOKPRIV1");
    const std::string said = "In " + path + ": got 'TOKPRIV1'";
    EXPECT_EQ(run.records, (std::vector<ErrorRecord>{{8, said}}));
    if (c.why.empty()) {
      EXPECT_NE(run.log.find(said), std::string::npos) << run.log;
    } else {
      std::string why = c.why;
      if (why.rfind("its folder priv", 0) == 0) why.replace(11, 4, dir.file("priv"));
      EXPECT_NE(run.log.find(": " + path + " line 3: a message on this file is shown only to the user who ran the "
                             "engine, as " + why + ".\n"),
                std::string::npos)
          << run.log;
      EXPECT_EQ(run.log.find("TOKPRIV1"), std::string::npos) << run.log;
    }
    chmod(dir.file("priv").c_str(), 0755);
  }
}

// Scopes nest: a public file read for a private one (a table a private
// settings file names) is kept from the log too, and the private file is
// named; once the scopes end, messages are logged again.
TEST(QuotedFiles, AnEnclosingPrivateFileKeepsTheWordsOut) {
  ScratchConfigDir dir;
  const std::string outer = dir.write_file("q_config.text", "input_lut: TOKPRIV2.lut\n");
  ASSERT_EQ(chmod(outer.c_str(), 0600), 0);
  const std::string inner = dir.write_file("TOKPRIV2.lut", "lut: x\n");
  ASSERT_EQ(chmod(inner.c_str(), 0644), 0);
  const QuotedRun run = report_inside(dir, inner, "x", outer);
  EXPECT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.log.find("TOKPRIV2"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(": " + outer + ": a message on this file is shown only"), std::string::npos) << run.log;
  Q_error(7, "after TOKPUBLIC");
  EXPECT_NE(dir.read_file("q_error_log.txt").value_or("").find("after TOKPUBLIC"), std::string::npos);
}
