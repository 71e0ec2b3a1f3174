// Test support: a small file system that fills up, for the tests of a write
// that meets a full disk. A helper process mounts a tmpfs of the size asked
// over a folder in a mount namespace of its own (in a user namespace, so
// that no root is needed) and waits; the test's programs run outside it, as
// the user who runs the test, and reach the small file system through the
// helper's root (/proc/<pid>/root/<folder>), which its own user may enter.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/testing/vzhost_run.h"

namespace vztest {

class SmallDisk {
 public:
  // Mounts a tmpfs of size (as mount takes it, e.g. "64k") over folder,
  // which exists. ok() tells whether it is there; why_not() says why not.
  SmallDisk(const std::string &folder, const std::string &size) {
    if (access(kUnshare, X_OK) != 0) {
      why_ = std::string("no ") + kUnshare + " for a mount namespace of its own";
      return;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      why_ = "no pipe to the helper";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // unshare runs the shell in the new namespaces as the same process; the
    // shell waits for the end of its standard input, which comes when this
    // object ends (or the test program does).
    ChildCommand helper(kUnshare,
                        {"-rm", "/bin/sh", "-c",
                         "mount -t tmpfs -o size=\"$1\",mode=0755 none \"$2\" && echo mounted && exec cat >/dev/null",
                         "sh", size, folder},
                        {});
    const bool started = helper.spawn(&fa, nullptr, &pid_);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    hold_ = in[1];
    if (!started) {
      pid_ = -1;
      why_ = std::string("cannot start ") + kUnshare;
      close(out[0]);
      return;
    }
    // Its first line: "mounted", or why it could not mount.
    std::string said;
    char c;
    for (ssize_t n; (n = read(out[0], &c, 1)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || c == '\n') break;
      said += c;
    }
    close(out[0]);
    if (said == "mounted") {
      root_ = "/proc/" + std::to_string(pid_) + "/root" + folder;
      return;
    }
    why_ = "no small file system in a mount namespace of its own here: " + said;
  }
  ~SmallDisk() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) wait_status(pid_);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string &why_not() const { return why_; }
  // The path of name on the small file system, as this process reaches it.
  std::string path(const std::string &name) const { return root_ + "/" + name; }

 private:
  static constexpr const char *kUnshare = "/usr/bin/unshare";
  pid_t pid_ = -1;
  int hold_ = -1;     // the helper's standard input, held open while it is wanted
  std::string root_;  // the folder as this process reaches it; "" when not mounted
  std::string why_;   // why there is none
};

}  // namespace vztest
