// Administrator rights through pkexec or sudo (or the test back ends): the
// tool is started with fork and exec, its argument list passed as it is.
#include "platform/authorization.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct PlatformAuth {
  std::string backend;  // "pkexec", "sudo" or "same-user"
  std::string program;  // the back end's program; "" for same-user
  std::string tool;     // the tool the rights were asked for, by its name
  int tool_fd = -1;     // the file they cover, open; -1 when it could not be opened
};

namespace {

// The system's folders of programs, searched in order; the user's PATH is
// not: a program of the same name earlier in it would run with the rights.
std::vector<std::string> g_program_folders = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// The full path of a program of the system's folders (or given by its own
// absolute path).
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return name[0] == '/' && access(name.c_str(), X_OK) == 0 ? name : "";
  for (const std::string &dir : g_program_folders) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// The folders searched, as words ("/usr/bin, /bin, /usr/sbin or /sbin").
std::string folders_text() {
  std::string t;
  for (size_t i = 0; i < g_program_folders.size(); ++i)
    t += (i == 0 ? "" : i + 1 == g_program_folders.size() ? " or " : ", ") + g_program_folders[i];
  return t.empty() ? "no folder" : t;
}

// `tool_fd` is the open tool, or -1 to open it by its name.
int create(const std::string &right, const std::string &tool, int tool_fd, PlatformAuth **out,
           std::string *why) {
  if (!out) return kPlatformAuthInvalidRef;
  *out = nullptr;
  if (right != "system.privilege.admin") {
    *why = "no such right: " + right;
    return kPlatformAuthDenied;
  }
  if (tool.empty() || tool[0] != '/') {
    *why = "the program is not named by its absolute path";
    return kPlatformAuthDenied;
  }
  const char *env = getenv("VAZADARA_AUTH");
  std::string backend = env ? env : "";
  if (backend.empty()) {
    if (geteuid() == 0) backend = "same-user";
    else if (!find_program("pkexec").empty()) backend = "pkexec";
    else if (!find_program("sudo").empty()) backend = "sudo";
    else {
      *why = "neither pkexec nor sudo is installed in " + folders_text();
      return kPlatformAuthDenied;
    }
  }
  auto *auth = new PlatformAuth;
  auth->backend = backend;
  auth->tool = tool;
  if (backend == "pkexec" || backend == "sudo") {
    auth->program = find_program(backend);
    if (auth->program.empty()) {
      *why = "VAZADARA_AUTH is " + backend + ", which is installed in none of " + folders_text();
      delete auth;
      return kPlatformAuthDenied;
    }
  } else if (backend != "same-user") {
    *why = backend == "refuse" ? "VAZADARA_AUTH is refuse, which refuses every request"
                               : "VAZADARA_AUTH is " + backend +
                                     ", which names no way to get them (pkexec, sudo, same-user "
                                     "or refuse)";
    delete auth;
    return kPlatformAuthDenied;
  }
  auth->tool_fd = tool_fd >= 0 ? fcntl(tool_fd, F_DUPFD_CLOEXEC, 0)
                              : open(tool.c_str(), O_RDONLY | O_CLOEXEC);
  *out = auth;
  return 0;
}

// Whether `path` leads to the open file `fd`.
bool names_file(const std::string &path, int fd) {
  struct stat named, open_file;
  return stat(path.c_str(), &named) == 0 && fstat(fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

}  // namespace

int platform_auth_create(const std::string &right, const std::string &tool, PlatformAuth **out,
                         std::string *why_not) {
  return platform_auth_create_for_file(right, tool, -1, out, why_not);
}

int platform_auth_create_for_file(const std::string &right, const std::string &tool, int tool_fd,
                                  PlatformAuth **out, std::string *why_not) {
  std::string why;
  int status = create(right, tool, tool_fd, out, &why);
  if (why_not) *why_not = why;
  return status;
}

int platform_auth_execute(PlatformAuth *auth, const std::string &tool,
                          const std::vector<std::string> &args,
                          const std::vector<std::string> &keep_env, pid_t *out_pid, int *out_fd) {
  if (!auth || !out_pid || !out_fd) return kPlatformAuthInvalidRef;
  *out_pid = -1;
  *out_fd = -1;
  // The rights cover the tool they were granted for, nothing else: not
  // another name, nor another file put at its name since.
  if (tool != auth->tool) return kPlatformAuthDenied;
  if (auth->tool_fd < 0) return kPlatformAuthToolExecuteFailure;
  if (!auth->program.empty() && !names_file(tool, auth->tool_fd)) return kPlatformAuthDenied;

  std::vector<std::string> argv;
  if (!auth->program.empty()) {
    argv.push_back(auth->program);
    if (auth->backend == "sudo") argv.push_back("--");
    // The kept variables cross to the tool only when it runs as the caller:
    // pkexec and sudo run it as root, so only a root caller's are kept.
    std::vector<std::string> pass;
    for (const std::string &name : keep_env) {
      if (getuid() != 0 || geteuid() != 0) break;
      const char *v = getenv(name.c_str());
      if (v) pass.push_back(name + "=" + v);
    }
    if (!pass.empty()) {
      std::string env_prog = find_program("/usr/bin/env");
      if (env_prog.empty()) return kPlatformAuthToolExecuteFailure;
      argv.push_back(env_prog);
      for (std::string &p : pass) argv.push_back(p);
    }
  }
  argv.push_back(tool);
  for (const std::string &a : args) argv.push_back(a);
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kPlatformAuthToolExecuteFailure;
  // Tell a failed exec from the tool's own exit through a second pipe.
  int errpipe[2];
  if (pipe2(errpipe, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return kPlatformAuthToolExecuteFailure;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    close(errpipe[0]);
    close(errpipe[1]);
    return kPlatformAuthToolExecuteFailure;
  }
  if (pid == 0) {
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    if (auth->program.empty()) {
      // The very file the rights cover, from its descriptor. A copy that
      // stays open across the exec lets an interpreter read a script
      // through it ("/dev/fd/N").
      int tool_fd = dup(auth->tool_fd);
      if (tool_fd >= 0) fexecve(tool_fd, cargv.data(), environ);
    } else {
      execv(cargv[0], cargv.data());
    }
    int e = errno;
    if (write(errpipe[1], &e, sizeof e) < 0) { /* the parent sees a short read */ }
    _exit(127);
  }
  close(fds[1]);
  close(errpipe[1]);
  int e = 0;
  ssize_t n = read(errpipe[0], &e, sizeof e);
  close(errpipe[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return kPlatformAuthToolExecuteFailure;
  }
  *out_pid = pid;
  *out_fd = fds[0];
  return 0;
}

void platform_auth_free(PlatformAuth *auth) {
  if (auth && auth->tool_fd >= 0) close(auth->tool_fd);
  delete auth;
}

void platform_auth_set_program_folders(const std::vector<std::string> &folders) {
  g_program_folders = folders;
}

std::vector<std::string> platform_auth_program_folders() { return g_program_folders; }

const char *platform_auth_program(const PlatformAuth *auth) {
  return auth ? auth->program.c_str() : "";
}

const char *platform_auth_backend(const PlatformAuth *auth) {
  return auth ? auth->backend.c_str() : "refuse";
}
