// Test support: runs a program (vzhost) as a child process with a chosen
// environment and captures its exit status, standard output and standard
// error.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs program with args. The child gets this process's environment with
// the entries of env applied: "NAME=value" sets (or replaces) a variable,
// "NAME" alone removes it. Its output goes through stdout.txt and
// stderr.txt in dir. A child that cannot be started is a test failure.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::string &dir) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : argv_s) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char **e = environ; *e; e++) {
    std::string v = *e;
    bool replaced = false;
    for (const std::string &x : env) {
      std::string key = x.substr(0, x.find('='));
      if (v.rfind(key + "=", 0) == 0) replaced = true;
    }
    if (!replaced) env_s.push_back(v);
  }
  for (const std::string &x : env)
    if (x.find('=') != std::string::npos) env_s.push_back(x);
  std::vector<char *> envp;
  for (std::string &s : env_s) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string outp = dir + "/stdout.txt", errp = dir + "/stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  RunResult r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    ADD_FAILURE() << "cannot start " << program;
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(outp);
  r.err = read_file(errp);
  return r;
}

}  // namespace vztest
