// Administrator rights for the installers, standing in for the host system's
// authorization services: a tool runs as administrator through `pkexec` or
// `sudo`, never through a shell. VAZADARA_AUTH picks the back end:
// "pkexec", "sudo", "same-user" (runs the tool as the calling user, for
// tests and for a caller that is already administrator) or "refuse" (every
// request is denied, for tests). Unset, an administrator caller uses
// "same-user", others "pkexec" when it is installed, else "sudo", else
// nothing is granted. pkexec and sudo are taken from the system's folders
// ("/usr/bin", "/bin", "/usr/sbin", "/sbin"), never through PATH. Functions
// answer 0 or one of the codes below.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr int kPlatformAuthInvalidRef = -60002;    // null or freed reference
constexpr int kPlatformAuthDenied = -60005;        // the rights were refused
constexpr int kPlatformAuthToolExecuteFailure = -60031;  // the tool could not be started

struct PlatformAuth;  // granted rights

// Asks for the right (e.g. "system.privilege.admin") to run `tool`. The
// rights cover the file that stands at that name now, which is opened here
// (a tool that cannot be opened gets rights that start nothing). When they
// are not granted, *why_not (when given) says why in words: the back end
// VAZADARA_AUTH names, or that neither pkexec nor sudo is installed. The
// words may hold VAZADARA_AUTH's value as it is: escape them to show them.
int platform_auth_create(const std::string &right, const std::string &tool, PlatformAuth **out,
                         std::string *why_not = nullptr);
// The same for the file open as `tool_fd` (e.g. the running program, see
// platform_bundle_open_executable), named `tool`; the rights keep a
// descriptor of their own.
int platform_auth_create_for_file(const std::string &right, const std::string &tool, int tool_fd,
                                  PlatformAuth **out, std::string *why_not = nullptr);
// Starts `tool` with `args` under the rights: the file they cover, never
// another put at its name since. "same-user" runs that file from its open
// descriptor; pkexec and sudo take a name, so when the name no longer leads
// to that file the rights are refused (kPlatformAuthDenied) and nothing
// starts (between that look and their start only one who may change the
// name's folders can swap the file: a caller keeps other users out of
// them). Its standard output goes into a pipe whose reading end is
// returned in *out_fd (the caller closes it); the caller waits for
// *out_pid. Variables named in `keep_env` reach the tool with their current
// values even where the back end clears the environment, but only when the
// tool runs as the caller ("same-user", or pkexec and sudo called by root):
// never across a change of user.
int platform_auth_execute(PlatformAuth *auth, const std::string &tool,
                          const std::vector<std::string> &args,
                          const std::vector<std::string> &keep_env, pid_t *out_pid, int *out_fd);
void platform_auth_free(PlatformAuth *auth);
// The back end a reference uses: "pkexec", "sudo", "same-user" or "refuse".
const char *platform_auth_backend(const PlatformAuth *auth);
// The program it runs the tool through ("" for same-user).
const char *platform_auth_program(const PlatformAuth *auth);
// The folders pkexec and sudo are looked for in (for tests, in the process
// itself; nothing from outside the program changes them).
void platform_auth_set_program_folders(const std::vector<std::string> &folders);
std::vector<std::string> platform_auth_program_folders();
