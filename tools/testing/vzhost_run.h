// Test support: runs a program (vzhost) as a child process with a chosen
// environment and captures its exit status, standard output and standard
// error; gives the vzhost runs of a test a configuration folder of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"

extern char **environ;

namespace vztest {

struct RunResult {
  int status = -1;  // exit status; 128 + the signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The standard output of a shell command line, and its wait status in
// *status (-1 when no shell could be started).
inline std::string program_output(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// What vzhost needs in its environment to load the plug-in module under the
// leak checker: the module's thread-local render variables live in dynamic
// TLS, which the checker cannot walk in a loaded module's worker threads, so
// it checks for leaks without treating thread-local storage as roots.
inline const char *const kModuleLeakCheck = "LSAN_OPTIONS=use_tls=0";

// The child's side of a run: program with args, and this process's
// environment with the entries of env applied: "NAME=value" sets (or
// replaces) a variable, "NAME" alone removes it.
class ChildCommand {
 public:
  ChildCommand(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env) {
    argv_s_.push_back(program);
    argv_s_.insert(argv_s_.end(), args.begin(), args.end());
    for (char **e = environ; *e; e++) {
      std::string v = *e;
      bool replaced = false;
      for (const std::string &x : env) {
        std::string key = x.substr(0, x.find('='));
        if (v.rfind(key + "=", 0) == 0) replaced = true;
      }
      if (!replaced) env_s_.push_back(v);
    }
    for (const std::string &x : env)
      if (x.find('=') != std::string::npos) env_s_.push_back(x);
    for (std::string &s : argv_s_) argv_.push_back(&s[0]);
    argv_.push_back(nullptr);
    for (std::string &s : env_s_) envp_.push_back(&s[0]);
    envp_.push_back(nullptr);
  }

  // Starts it with the file actions and attributes given (either may be
  // null); false, with a test failure, when it cannot be started.
  bool spawn(const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr, pid_t *pid) {
    if (posix_spawn(pid, argv_[0], fa, attr, argv_.data(), envp_.data()) == 0) return true;
    ADD_FAILURE() << "cannot start " << argv_s_[0];
    return false;
  }

 private:
  std::vector<std::string> argv_s_, env_s_;
  std::vector<char *> argv_, envp_;
};

// The exit status of a child that has ended: its own, or 128 + the signal
// that killed it.
inline int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs program with args and env (see ChildCommand). Its output goes
// through stdout.txt and stderr.txt in dir. A child that cannot be started
// is a test failure.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::string &dir) {
  ChildCommand child(program, args, env);
  std::string outp = dir + "/stdout.txt", errp = dir + "/stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  RunResult r;
  const bool started = child.spawn(&fa, nullptr, &pid);
  posix_spawn_file_actions_destroy(&fa);
  if (!started) return r;
  r.status = wait_status(pid);
  r.out = read_file(outp);
  r.err = read_file(errp);
  return r;
}

// Runs program as run_program does, but for one stream (1, standard
// output, or 2, standard error), which is a pipe whose reader quits early:
// before the program starts (takeFirst false), or once it has read the
// first byte that comes (true). That stream's text in the result is the
// byte read, if any. SIGPIPE is at its default in the child, as a shell
// starts a program, whatever this process does with it.
inline RunResult run_into_quitting_reader(const std::string &program, const std::vector<std::string> &args,
                                          const std::vector<std::string> &env, const std::string &dir, int stream,
                                          bool takeFirst) {
  ChildCommand child(program, args, env);
  RunResult r;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  if (!takeFirst) close(ends[0]);
  const std::string other = dir + (stream == 1 ? "/stderr.txt" : "/stdout.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ends[1], stream);
  posix_spawn_file_actions_addopen(&fa, 3 - stream, other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const bool started = child.spawn(&fa, &attr, &pid);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(ends[1]);
  std::string taken;
  if (takeFirst) {
    char c;
    ssize_t n;
    while ((n = read(ends[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) taken = c;
    close(ends[0]);
  }
  if (!started) return r;
  r.status = wait_status(pid);
  (stream == 1 ? r.out : r.err) = taken;
  (stream == 1 ? r.err : r.out) = read_file(other);
  return r;
}

// A copy of the shipped configuration files in a folder of the test's own,
// the configuration folder (DODADIVA_DOROD_ADO) of every program the test
// starts while the object lives, unless the run names another. vzhost's own
// default, the source tree's config/, holds whatever use left there (its
// logs, a user's files) and is not the tests' to write.
class ShippedConfigFolder {
 public:
  ShippedConfigFolder() : folder_(temp_folder("vz_config_")), env_("DODADIVA_DOROD_ADO", folder_) {
    EXPECT_EQ(copy_shipped_config(folder_), "");
  }
  ~ShippedConfigFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ShippedConfigFolder(const ShippedConfigFolder &) = delete;
  ShippedConfigFolder &operator=(const ShippedConfigFolder &) = delete;

 private:
  std::string folder_;
  ScopedEnv env_;
};

}  // namespace vztest
