// What a test program writes to standard output or standard error, collected
// in a file in GoogleTest's temporary folder (GoogleTest's own capture keeps
// its file in /tmp whatever TMPDIR says). Header only, as scratch.h.
//   capture_stdout() ... captured_stdout()   file descriptor 1
//   capture_stderr() ... captured_stderr()   file descriptor 2
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vztest {

namespace detail {

// One captured descriptor: the descriptor it stood for before, and the
// unlinked file in the temporary folder that takes its writes meanwhile.
struct StreamCapture {
  int saved = -1;
  int file = -1;
};

inline StreamCapture &stream_capture(int fd) {
  static StreamCapture out, err;
  return fd == 1 ? out : err;
}

inline void start_capture(int fd) {
  StreamCapture &c = stream_capture(fd);
  if (c.saved >= 0) {
    ADD_FAILURE() << "descriptor " << fd << " is already captured";
    return;
  }
  std::string pattern = ::testing::TempDir() + "vz_captured_stream-XXXXXX";
  c.file = mkstemp(pattern.data());
  if (c.file < 0) {
    ADD_FAILURE() << "cannot make a file like " << pattern;
    return;
  }
  unlink(pattern.c_str());
  fflush(nullptr);
  c.saved = dup(fd);
  dup2(c.file, fd);
}

inline std::string end_capture(int fd) {
  StreamCapture &c = stream_capture(fd);
  if (c.saved < 0) {
    ADD_FAILURE() << "descriptor " << fd << " is not captured";
    return std::string();
  }
  fflush(nullptr);
  dup2(c.saved, fd);
  close(c.saved);
  c.saved = -1;
  std::string text;
  char buffer[4096];
  if (lseek(c.file, 0, SEEK_SET) == 0)
    for (ssize_t n; (n = read(c.file, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
  close(c.file);
  c.file = -1;
  return text;
}

}  // namespace detail

// Standard output (descriptor 1) goes to a file in the temporary folder until
// captured_stdout(), which puts it back and returns what was written.
inline void capture_stdout() { detail::start_capture(1); }
inline std::string captured_stdout() { return detail::end_capture(1); }
// The same for standard error (descriptor 2).
inline void capture_stderr() { detail::start_capture(2); }
inline std::string captured_stderr() { return detail::end_capture(2); }

}  // namespace vztest
