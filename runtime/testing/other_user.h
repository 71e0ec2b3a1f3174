// Test support: running a piece of a test as another user of the machine,
// for tests run as root (whom no permission stops). Header only.
//   as_user(uid, gid, folder, fn)  fn's answer, run in a child as that user
//   private_group_user()          a user other than root whose group holds
//                                 it alone (a user-private group), if any
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace vztest {

// What fn answers when run as another user (uid and gid, no other groups)
// in a child process. The child enters folder first, while it is still
// root, so that the user needs to reach nothing above it (the temporary
// folder may lie in one that only root may enter, as a mktemp -d folder
// or libpam-tmpdir's /tmp/user/0): fn names what it opens relative to it.
// The answer of a child that could not switch says so.
template <class Fn>
std::string as_user(uid_t uid, gid_t gid, const std::string &folder, Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe to the child";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    std::string answer;
    if (chdir(folder.c_str()) != 0)
      answer = "cannot enter " + folder + ": " + strerror(errno);
    else if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
      answer = "cannot switch to uid " + std::to_string(uid) + ": " + strerror(errno);
    else
      answer = fn();
    ssize_t put = write(fds[1], answer.data(), answer.size());
    _exit(put == (ssize_t)answer.size() ? 0 : 1);
  }
  close(fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += "\n(the child did not end normally)";
  return answer;
}

// A user of the machine, other than root and the running user, whose
// primary group bears its name and lists no other member; its uid and gid.
struct MachineUser {
  uid_t uid;
  gid_t gid;
  std::string name;
};
inline std::optional<MachineUser> private_group_user() {
  std::optional<MachineUser> found;
  setpwent();
  while (struct passwd *pw = getpwent()) {
    if (pw->pw_uid == 0 || pw->pw_uid == geteuid() || pw->pw_uid == 65534) continue;
    struct group *gr = getgrgid(pw->pw_gid);
    if (!gr || strcmp(gr->gr_name, pw->pw_name) != 0) continue;
    bool alone = true;
    for (char **m = gr->gr_mem; m && *m; m++) alone = alone && strcmp(*m, pw->pw_name) == 0;
    if (!alone) continue;
    found = MachineUser{pw->pw_uid, pw->pw_gid, pw->pw_name};
    break;
  }
  endpwent();
  return found;
}

}  // namespace vztest
