// Scratch files and scope guards for process-wide state, for every test
// program (header only: they need nothing but GoogleTest and POSIX, so the
// stand-ins' and the installers' tests use them too).
//   temp_folder(prefix)  a fresh folder under GoogleTest's temporary folder
//   temp_file()          an unlinked temporary file there, open for update
//   ScopedEnv            sets or unsets one environment variable for a scope
//   ScopedCwd            changes the current folder for a scope
//   ScopedUmask          sets the file-creation mask for a scope
// GoogleTest's temporary folder is $TEST_TMPDIR, else $TMPDIR, else /tmp;
// the test command gives every test program a folder of its own there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace vztest {

// A new folder "<temporary folder>/<prefix>XXXXXX"; fails the test and
// returns "" when it cannot be made.
inline std::string temp_folder(const std::string &prefix = "vz-") {
  std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a folder like " << pattern;
    return std::string();
  }
  return pattern;
}

// A new temporary file, already unlinked, open for reading and writing (as
// tmpfile(), but in the temporary folder of the test); null on failure.
inline FILE *temp_file() {
  std::string pattern = ::testing::TempDir() + "vzfile-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  FILE *f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
}

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  // Sets (or unsets) the variable again; the end of the scope still puts
  // back the value it had before the guard.
  void set(const std::optional<std::string> &value) {
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes folder the current folder for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &folder) {
    char *here = getcwd(nullptr, 0);
    if (here) old_ = here;
    free(here);
    ok_ = !old_.empty() && chdir(folder.c_str()) == 0;
    EXPECT_TRUE(ok_) << "cannot change to " << folder;
  }
  ~ScopedCwd() {
    if (ok_ && chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot change back to " << old_;
  }
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// Sets the file-creation mask for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask &) = delete;
  ScopedUmask &operator=(const ScopedUmask &) = delete;

 private:
  mode_t old_;
};

}  // namespace vztest
