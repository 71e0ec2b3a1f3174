// The Launch Services stand-in: FSRef lookup and the opener program.
#include "platform/launchservices.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

// Turns a path or a URL into one run of an external program and translates how that run ended into
// an OSStatus. FSPathMakeRef checks a path and copies it into an FSRef, which LSOpenFSRef later
// passes on; a URL goes through LSOpenCFURLRef instead. Both meet in run_opener, which blocks its
// caller until the child ends. The program name is shared under a mutex, the run count is atomic.
extern char **environ;

namespace {

std::mutex g_command_mutex;
std::string g_command = "xdg-open";
std::atomic<int> g_runs{0};

// Starts the opener with target as its one argument and waits for it.
OSStatus run_opener(const std::string &target) {
  std::string program;
  {
    // Copying under the lock and releasing it before the spawn lets platform_set_open_command
    // proceed during a long run, and keeps argv[0] valid if the name changes meanwhile.
    std::lock_guard<std::mutex> lk(g_command_mutex);
    program = g_command;
  }
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(target.c_str()),
                  nullptr};
  pid_t pid;
  // Counted before the spawn, so a run that fails to start counts too.
  g_runs.fetch_add(1, std::memory_order_relaxed);
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return kLSApplicationNotFoundErr;
  int status = 0;
  // A signal may interrupt the wait; trying again on EINTR ensures the child is still reaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kLSUnknownErr;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return noErr;
  // posix_spawnp reports a missing program as exit status 127 of the child
  // on some systems instead of failing itself.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return kLSApplicationNotFoundErr;
  return kLSUnknownErr;
}

// A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool has_scheme(const std::string &url) {
  if (url.empty() || !isalpha((unsigned char)url[0])) return false;
  for (size_t i = 1; i < url.size(); i++) {
    unsigned char c = (unsigned char)url[i];
    if (c == ':') return true;
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *is_directory) {
  if (!path || !ref || !path[0]) return paramErr;
  size_t n = strlen((const char *)path);
  // With 1024 bytes in path, 1023 characters fit beside the terminator; 1024 are refused.
  if (n >= sizeof ref->path) return paramErr;
  struct stat st;
  if (stat((const char *)path, &st) != 0) return fnfErr;
  memcpy(ref->path, path, n + 1);
  if (is_directory) *is_directory = S_ISDIR(st.st_mode);
  return noErr;
}

OSStatus LSOpenFSRef(const FSRef *ref, FSRef *out_launched) {
  if (!ref || !ref->path[0]) return paramErr;
  if (out_launched) out_launched->path[0] = 0;
  return run_opener(ref->path);
}

OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef *out_launched) {
  if (out_launched) *out_launched = nullptr;
  if (!url) return paramErr;
  char text[4096];
  if (!CFStringGetCString(CFURLGetString(url), text, sizeof text, kCFStringEncodingUTF8))
    return -50;
  if (!has_scheme(text)) return kLSApplicationNotFoundErr;
  return run_opener(text);
}

void platform_set_open_command(const char *program) {
  std::lock_guard<std::mutex> lk(g_command_mutex);
  g_command = program ? program : "xdg-open";
}

int platform_open_runs() { return g_runs.load(std::memory_order_relaxed); }
