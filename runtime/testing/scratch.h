// Scratch files and scope guards for process-wide state, for every test
// program (header only: they need nothing but GoogleTest and POSIX, so the
// stand-ins' and the installers' tests use them too).
//   temp_folder(prefix)  a fresh folder under GoogleTest's temporary folder
//   temp_file()          an unlinked temporary file there, open for update
//   remove_tree(path)    removes a file or a folder with all below it
//   ScopedEnv            sets or unsets one environment variable for a scope
//   ScopedCwd            changes the current folder for a scope
//   ScopedUmask          sets the file-creation mask for a scope
// GoogleTest's temporary folder is $TEST_TMPDIR, else $TMPDIR, else /tmp;
// every test program's main (test_main.cpp) points it at a fresh folder of
// the program's own, made there, which goes whole when the program ends.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

namespace detail {

inline bool remove_entry(int dir, const char *name);

// Removes everything in the folder `fd`; false when something stays.
inline bool remove_below(int fd) {
  int copy = dup(fd);
  DIR *d = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) close(copy);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  bool all = true;
  for (const std::string &name : names) all = remove_entry(fd, name.c_str()) && all;
  return all;
}

// Removes the entry `name` of the folder `dir`, and for a folder all below
// it; a link is removed, never followed. A folder of this user's that a
// test left closed to it (no read, write or search for its owner) is opened
// to its owner first. False when something stays.
inline bool remove_entry(int dir, const char *name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, 0);
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool emptied = remove_below(fd);
  close(fd);
  return emptied && (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace detail

// Removes the file or folder `path` with all below it (links are removed,
// not followed); true when nothing of it is left.
inline bool remove_tree(const std::string &path) { return detail::remove_entry(AT_FDCWD, path.c_str()); }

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
