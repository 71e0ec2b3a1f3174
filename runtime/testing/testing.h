// Test support for every subsystem's unit tests (library vz_testsupport).
// Each helper is a scope object that installs something and puts the previous
// state back when it goes out of scope:
//   ErrorCapture      records every Q_error (level, text) instead of printing
//   DisplayCapture    records every display_message (message, title)
//   StderrCapture     collects what is written to file descriptor 2
//   ScopedEnv         sets or unsets one environment variable (scratch.h)
//   ScratchConfigDir  a fresh configuration folder ($DODADIVA_DOROD_ADO)
//   DebugCapture      a fresh debug layer writing into a buffer
//   ScopedRunnerFlags sets the runner's forked / workers-running flags
// The host-service stand-ins are controlled through runtime/testing/hoststub.h;
// scratch.h has the temporary folders and the other scope guards.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/testing/hoststub.h"
#include "runtime/testing/scratch.h"

// 1 in a build under AddressSanitizer (gcc or clang), where address-space
// limits cannot be set and allocations fail by report instead of by null.
#if defined(__SANITIZE_ADDRESS__)
#define VZ_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_HAS_ASAN 1
#endif
#endif
#ifndef VZ_HAS_ASAN
#define VZ_HAS_ASAN 0
#endif

namespace vztest {

// Runs f and returns the code of the abort (abort_to_top_level_cxx) it
// threw, or 0 when it returned normally.
template <class F>
int abort_code(F f) {
  try {
    f();
  } catch (const VerorudaZuradOzudazuru &e) {
    return e.code;
  }
  return 0;
}

// One reported error as the handler received it.
struct ErrorRecord {
  int level;         // 0 to 9, as handed to the handler
  std::string text;  // the formatted text, unchanged
  bool operator==(const ErrorRecord &o) const { return level == o.level && text == o.text; }
};

// Installs a recording error handler; the handler is thread-safe. Captures
// nest: the innermost one records, and each restores the handler it replaced.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture &) = delete;
  ErrorCapture &operator=(const ErrorCapture &) = delete;

  std::vector<ErrorRecord> records() const;  // in the order reported
  size_t count() const;
  // Texts only, in order.
  std::vector<std::string> texts() const;
  // True when some record has exactly this level and text.
  bool has(int level, const std::string &text) const;
  void clear();

 private:
  static int handler(int level, const char *text);
  mutable std::mutex mutex_;
  std::vector<ErrorRecord> records_;
  error_handler previous_handler_;
  ErrorCapture *previous_capture_;
};

// Installs a recording display-message handler, like ErrorCapture.
class DisplayCapture {
 public:
  DisplayCapture();
  ~DisplayCapture();
  DisplayCapture(const DisplayCapture &) = delete;
  DisplayCapture &operator=(const DisplayCapture &) = delete;
  // (message, title) pairs in order; a null title is recorded as "".
  std::vector<std::pair<std::string, std::string>> records() const;

 private:
  static int handler(const char *message, const char *title);
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> records_;
  display_message_handler previous_handler_;
  DisplayCapture *previous_capture_;
};

// Redirects file descriptor 2 into a temporary file until text() or the end
// of the scope; text() restores standard error and returns what was written.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  std::string text();

 private:
  void restore();
  int saved_fd_;
  int file_fd_;
  std::string text_;
};

// A fresh temporary folder that $DODADIVA_DOROD_ADO points at for the scope;
// the cached configuration folder is forgotten on entry and exit, and the
// folder with everything in it is removed at the end.
class ScratchConfigDir {
 public:
  ScratchConfigDir();
  ~ScratchConfigDir();
  ScratchConfigDir(const ScratchConfigDir &) = delete;
  ScratchConfigDir &operator=(const ScratchConfigDir &) = delete;

  const std::string &path() const { return path_; }
  // "<folder>/<name>".
  std::string file(const std::string &name) const;
  // Writes contents to <folder>/<name> (replacing it) and returns the path.
  std::string write_file(const std::string &name, const std::string &contents) const;
  // The whole contents of <folder>/<name>; nullopt when it cannot be read.
  std::optional<std::string> read_file(const std::string &name) const;

 private:
  std::string path_;
  ScopedEnv env_;
};

// Starts the debug layer afresh (as in a new process) with its stream set to
// a temporary file, and resets it again at the end of the scope.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture &) = delete;
  DebugCapture &operator=(const DebugCapture &) = delete;
  // Everything written to the debug stream so far.
  std::string text() const;

 private:
  FILE *file_;
};

// Sets the runner's forked and workers-running flags for the scope, as inside
// a parallel run, and clears them afterwards.
class ScopedRunnerFlags {
 public:
  ScopedRunnerFlags(bool forked, bool workers_running);
  ~ScopedRunnerFlags();
  ScopedRunnerFlags(const ScopedRunnerFlags &) = delete;
  ScopedRunnerFlags &operator=(const ScopedRunnerFlags &) = delete;

 private:
  int old_forked_;
  int old_workers_;
};

// The text of a diagnostic log file: lines of at most 64 base64 characters
// (each ending in a newline, or the test fails), decoded and unscrambled.
std::string decode_diag_log_file(const std::string &file);

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string &path);
// Writes (replaces) a whole file; fails the test when it cannot.
void write_whole_file(const std::string &path, const std::string &contents);

}  // namespace vztest
