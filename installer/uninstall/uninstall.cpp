// `uninstall`'s two passes: the user pass (rights, confirmation, starting
// the administrator pass, the result window) and the administrator pass
// ("-r"), which removes and reports through a pipe, writing no file.
#include "installer/uninstall/uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/shown.h"

namespace {

constexpr const char *kNib = "uninstaller";
constexpr const char *kSuccessText =
    "Vazadara Plug-ins installation completed successfully.\nRestart your Shake and you should "
    "find your plug-ins in the Corvexa tab.";

// The rights the user pass holds; null before get_rights and after free_rights.
PlatformAuth *authorizationRef = nullptr;
// Notices collected for the result window: what was skipped, and why.
std::string g_notices;
// Words for the result window that are no failure: which hosts a pattern
// reached.
std::string g_remarks;
// Whether the administrator pass failed in any way (its reports may not
// reach the error file, so the reports are not the only witness).
bool g_removal_failed = false;
// The notices this process has sent or kept: what was skipped.
int g_notice_count = 0;
// The program this user pass runs from, opened once at start: the rights
// it asks for cover that very file, which is what runs as administrator.
struct OwnProgram {
  std::string path;  // its name when it was opened
  int fd = -1;       // the running file
} g_program;
// What the administrator pass said when it finished: its last record.
struct Finish {
  bool said = false;  // the last record that arrived is one
  int removed = 0, failed = 0, skipped = 0;
} g_finish;
// The finish record: the administrator pass's last, its kind and the
// text finish_text gives.
constexpr char kFinishRecord = 'F';
constexpr const char *kFinishFormat = "%d removed, %d failed, %d skipped\n";

std::string finish_text(int removed, int failed, int skipped) {
  char text[96];
  snprintf(text, sizeof text, kFinishFormat, removed, failed, skipped);
  return text;
}
// The most text the result window shows, and the most taken of the
// administrator pass's reports.
constexpr size_t kMaxShown = 16383;
constexpr size_t kMaxReportBytes = 1 << 20;

std::string vformat(const char *format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(s.data(), s.size(), format, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Reads a finish record's text into *f: three counts, each a plain whole
// number of at least 0 (digits only, no sign, no leading zero, within an
// int), in the words finish_text gives. False for anything else: such a
// record says nothing that could be believed.
bool parse_finish(const std::string &text, Finish *f) {
  int counts[3] = {0, 0, 0};
  size_t i = 0;
  for (int &count : counts) {
    size_t start = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 10) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start || value > INT_MAX) return false;
    count = static_cast<int>(value);
    // The words that follow: matched whole below.
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  }
  if (text != finish_text(counts[0], counts[1], counts[2])) return false;
  f->removed = counts[0];
  f->failed = counts[1];
  f->skipped = counts[2];
  return true;
}

// Takes the records the administrator pass sent: errors join this pass's
// reports (and the error file) and count as failures, notices and remarks
// are kept for the result window, and the finish record, when it comes
// last, says the pass ran to its end (g_finish). Text that is no record is
// taken as an error. Each record is one line, whose control characters are
// escaped here whether or not the pass escaped them (the names in it
// already are). Answers whether any error or notice came.
bool take_reports(const std::string &data) {
  bool said = false;
  g_finish = Finish();
  size_t i = 0;
  while (i < data.size()) {
    size_t end = data.find('\0', i);
    std::string rec = data.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? data.size() : end + 1;
    if (rec.empty()) continue;
    char kind = rec[0];
    g_finish.said = false;  // something followed a finish record
    if (kind == kFinishRecord) {
      g_finish.said = parse_finish(rec.substr(1), &g_finish);
      continue;
    }
    std::string text = kind == 'E' || kind == 'N' || kind == 'I' ? rec.substr(1) : rec;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text = platform_shown(text, false) + '\n';
    if (kind == 'N') {
      g_notices += text;
      said = true;
    } else if (kind == 'I') {
      g_remarks += text;
    } else {
      g_removal_failed = true;
      installer_add_report(text);
      said = true;
    }
  }
  return said;
}

// Runs the tool through the rights and waits; reports as the user pass must.
int exec_and_wait(const char *tool, const std::vector<std::string> &args) {
  if (!authorizationRef) {
    error("Can't run installer (%s) as root, err %x (%d).  Try logging in as an administrative user.",
          installer_shown(tool).c_str(), kPlatformAuthInvalidRef, kPlatformAuthInvalidRef);
    return kPlatformAuthInvalidRef;
  }
  pid_t pid = -1;
  int fd = -1;
  // The root and the identity of the folder this pass opened as the root
  // reach the pass when it runs as this user: it works on that folder only.
  std::string identity = installer_root_identity();
  if (identity.empty()) {
    // The root was never opened (or its name has changed since): the pass
    // would work on whatever folder it found there.
    error("Can't run installer (%s) as root: the install root %s was not opened first.",
          installer_shown(tool).c_str(),
          installer_shown(installer_root().empty() ? "/" : installer_root()).c_str());
    g_removal_failed = true;
    return kPlatformAuthToolExecuteFailure;
  }
  setenv(kInstallerRootIdentityVariable, identity.c_str(), 1);
  const std::vector<std::string> keep = {kInstallerRootVariable, kInstallerRootIdentityVariable};
  int err = platform_auth_execute(authorizationRef, tool, args, keep, &pid, &fd);
  if (err != 0) {
    error("Can't run installer (%s) as root, err %x (%d).  Try logging in as an administrative user.",
          installer_shown(tool).c_str(), err, err);
    g_removal_failed = true;
    return err;
  }
  std::string data;
  bool cut = false;    // something followed the bound
  int read_errno = 0;  // why the rest could not be read
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      read_errno = errno;
      break;
    }
    // The pass's reports are kept up to a bound; the rest is read and
    // dropped, and may have held a failure: the result is no success.
    size_t room = kMaxReportBytes - data.size();
    if (static_cast<size_t>(n) > room) cut = true;
    data.append(buf, std::min(static_cast<size_t>(n), room));
  }
  close(fd);
  int status = 0;
  pid_t w;
  while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  bool said = take_reports(data);
  if (cut) {
    error("The removal pass's report was cut at %zu bytes: what it said after that (failures "
          "among it) is not shown.",
          kMaxReportBytes);
    g_removal_failed = true;
  }
  if (read_errno != 0) {
    error("Can't read the removal pass's report: %s", strerror(read_errno));
    g_removal_failed = true;
  }
  if (w < 0 || (status & 0x7f) != 0) {
    error("Unexpected status 0x%x from installer tool; try again as an administrative user.",
          w < 0 ? 0xffffffffu : static_cast<unsigned>(status));
    g_removal_failed = true;
  } else if (WEXITSTATUS(status) == kRemovalFailedStatus) {
    // Something failed or was skipped; said above, unless its words were lost.
    if (!said && !cut && read_errno == 0)
      error("The removal pass ended with status %d: something failed or was skipped, and its "
            "report did not arrive.",
            kRemovalFailedStatus);
    g_removal_failed = true;
  } else if (WEXITSTATUS(status) != 0) {
    // pkexec and sudo end this way when the rights were not granted after all.
    error("The removal pass ended with status %d; try again as an administrative user.",
          WEXITSTATUS(status));
    g_removal_failed = true;
  } else if (!cut && read_errno == 0 && !g_finish.said) {
    // A pass that ran to its end says so last: whatever ended without it
    // (another program, one that stopped half way) removed who knows what.
    error("The removal pass ended without saying that it finished: what it removed is not "
          "known.");
    g_removal_failed = true;
  } else if (!cut && read_errno == 0 && (g_finish.failed > 0 || g_finish.skipped > 0)) {
    if (!said)
      error("The removal pass said that %d failed and %d were skipped, and ended with status 0 "
            "without saying what.",
            g_finish.failed, g_finish.skipped);
    g_removal_failed = true;
  }
  return 0;
}

}  // namespace

namespace {

// A notice ('N') or a remark ('I'): printed, and sent to the user pass or
// kept for the result window.
void say(char kind, std::string *kept, const char *format, va_list ap) {
  std::string text = vformat(format, ap);
  if (text.empty() || text.back() != '\n') text += '\n';
  fputs(text.c_str(), stderr);
  if (!installer_write_record(kind, text)) *kept += text;
}

// Whether the administrator pass met a failure or skipped anything: what
// its exit status says, whether or not its reports arrive.
bool pass_failed() { return global_error_count > 0 || g_notice_count > 0; }

// The administrator pass's last record: it ran to its end, how many names
// it removed, and how much failed and was skipped.
void say_finished() {
  installer_write_record(kFinishRecord,
                         finish_text(removed_count(), global_error_count, g_notice_count));
}

// Takes the running program, which the bundle check opened once at start,
// and refuses it (with the error alert) when another user could change
// what stands at its name: its removal pass would be whatever that user put
// there, run as administrator.
bool open_own_program() {
  std::string why;
  g_program.fd = installer_own_program(&g_program.path, &why);
  if (g_program.fd >= 0) why = installer_program_fault(g_program.path, g_program.fd);
  if (why.empty()) return true;
  g_program.fd = -1;
  std::string message = "Can't run myself as administrator from " +
                        installer_shown(g_program.path.empty() ? "?" : g_program.path) + ": " +
                        why + ".";
  show_error_dialog(message.c_str());
  return false;
}

// Whether the result is a failure: anything reported, failed or skipped
// (the plug-in stays where it was skipped).
bool removal_failed() {
  return g_removal_failed || !installer_reports().empty() || !g_notices.empty();
}

}  // namespace

void notice(const char *format, ...) {
  ++g_notice_count;
  va_list ap;
  va_start(ap, format);
  say('N', &g_notices, format, ap);
  va_end(ap);
}

void inform(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  say('I', &g_remarks, format, ap);
  va_end(ap);
}

int get_rights(const char *path, std::string *why_not) {
  if (authorizationRef) return 0;
  std::string tool = path ? path : "";
  // For this program, the file opened at start: what runs is what started.
  int fd = g_program.fd >= 0 && tool == g_program.path ? g_program.fd : -1;
  return platform_auth_create_for_file("system.privilege.admin", tool, fd, &authorizationRef,
                                       why_not) == 0
             ? 0
             : 1;
}

bool install_root_reaches_admin_pass() {
  if (installer_root().empty()) return true;
  // The variable crosses only when the pass runs as this user: the
  // same-user back end, or pkexec and sudo called by root.
  std::string backend = platform_auth_backend(authorizationRef);
  if (backend == "same-user") return true;
  return (backend == "pkexec" || backend == "sudo") && getuid() == 0 && geteuid() == 0;
}

void free_rights() {
  platform_auth_free(authorizationRef);
  authorizationRef = nullptr;
}

int do_exec_single_arg(const char *tool, const char *arg) { return exec_and_wait(tool, {arg}); }

int do_exec(const char *tool, const char *const *args) {
  std::vector<std::string> a;
  for (; args && *args; ++args) a.push_back(*args);
  return exec_and_wait(tool, a);
}

int do_exec_single_string(const char *command) {
  std::vector<std::string> words;
  std::string w;
  for (const char *p = command;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!w.empty() && words.size() < 10) words.push_back(w);
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  if (words.empty()) return kPlatformAuthToolExecuteFailure;
  std::string tool = words[0];
  words.erase(words.begin());
  return exec_and_wait(tool.c_str(), words);
}

std::string get_executable_path() { return platform_bundle_executable_path(); }

std::string get_resource(const char *name) {
  return platform_bundle_resource(get_bundle_dir(), name ? name : "");
}

void sleep_msec(int msec) {
  if (msec <= 0) return;
  timespec t{msec / 1000, static_cast<long>(msec % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int uninstall_command_handler(uint32_t command, ModalWindowContext *context) {
  if (command == kPlatformUiCommandOK) end_modal_window(context, 1);
  else if (command == kPlatformUiCommandNot || command == kPlatformUiCommandQuit)
    end_modal_window(context, 0);
  return 0;
}

int show_confirm_dialog() {
  return run_modal_window(create_window_from_nib(kNib, "Confirm"), nullptr, nullptr,
                          uninstall_command_handler);
}

int show_quit_dialog() {
  return run_modal_window(create_window_from_nib(kNib, "Quit"), nullptr, nullptr,
                          uninstall_command_handler);
}

void create_final_dialog_windows(PlatformUiWindow **success, PlatformUiWindow **failure) {
  if (success) *success = create_window_from_nib(kNib, "Success");
  if (failure) *failure = create_window_from_nib(kNib, "Failure");
}

// The result window's text comes from what this pass reported and what the
// administrator pass sent through its pipe, never from the error file: the
// file lies in a folder every user may write, so whatever stands at its name
// may be another user's.
void final_dialog_setup(PlatformUiWindow *window, void *) {
  PlatformUiControl *c = nullptr;
  if (get_control(window, platform_ui_code("fail"), 1, &c)) {
    std::string text = installer_reports();
    text += g_notices;  // each says what was skipped and why
    text += g_remarks;
    if (text.size() > kMaxShown) text.resize(kMaxShown);
    if (!text.empty()) set_dialog_text(c, text);
  }
  if (get_control(window, platform_ui_code("msg "), 1, &c)) {
    std::string text = kSuccessText;
    if (!g_remarks.empty()) text += "\n\n" + g_remarks;
    if (text.size() > kMaxShown) text.resize(kMaxShown);
    set_dialog_text(c, text);
  }
}

void show_final_dialog(PlatformUiWindow *success, PlatformUiWindow *failure) {
  bool failed = removal_failed();
  PlatformUiWindow *w = nullptr;
  if (success && failure) {
    w = failed ? failure : success;
    platform_ui_window_dispose(failed ? success : failure);
  } else {
    platform_ui_window_dispose(success);
    platform_ui_window_dispose(failure);
    w = create_window_from_nib(kNib, failed ? "Failure" : "Success");
  }
  run_modal_window(w, final_dialog_setup, nullptr, uninstall_command_handler);
}

int uninstall_main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || strncmp(argv[i], "-psn_", 5) != 0) args.push_back(argv[i]);
  args.push_back(nullptr);
  bool admin_pass = false;
  int c;
  optind = 1;
  opterr = 0;
  while ((c = getopt(static_cast<int>(args.size()) - 1, args.data(), "vr")) != -1) {
    if (c == 'r') admin_pass = true;
    else if (c != 'v') fprintf(stderr, "Usage: uninstall [-v]\n");
  }
  // The administrator pass's reports, its resource check's included, go to
  // the user pass through standard output, which it reads from a pipe; this
  // pass writes no file of its own.
  if (admin_pass) installer_set_report_fd(STDOUT_FILENO);

  // No window comes from a bundle that another user may change, in either
  // pass: that user would word the questions and the result. The program
  // itself is the user pass's to check: the removal pass runs from the file
  // that pass opened, whatever stands at its name now.
  if (!installer_bundle_usable(kNib, !admin_pass)) return 1;
  set_menu_bar_from_nib(kNib, "Main Menu");
  static const char *const windows[] = {"Confirm", "Success", "Failure"};
  check_nib_windows(kNib, windows, 3);
  if (global_error_count > 0) {
    show_error_dialog("Can't find my resources.  Installation must be corrupt.");
    return 1;
  }

  if (admin_pass) {
    // The user pass names the folder it opened as the install root: this
    // pass works on that folder or on none.
    const char *identity = getenv(kInstallerRootIdentityVariable);
    if (identity && !installer_expect_root_identity(identity)) {
      error("Can't use the install root: %s is no folder's identity (%s).",
            kInstallerRootIdentityVariable, installer_shown(identity).c_str());
      return kRemovalFailedStatus;
    }
    do_uninstall(kInstallLog);
    say_finished();
    // The status is the user pass's witness too: a report may not arrive
    // whole.
    return pass_failed() ? kRemovalFailedStatus : 0;
  }

  installer_remove_error_file();
  installer_clear_reports();
  // A root that another user may change is refused before anything is
  // asked: that user could choose what the removal pass removes.
  if (!installer_root_usable()) return 1;
  // So is a program another user may change: its removal pass would be
  // whatever that user put at the program's name.
  if (!open_own_program()) return 1;
  std::string exe = g_program.path;
  std::string why_not;
  if (get_rights(exe.c_str(), &why_not) != 0) {
    std::string message = "Can't get administrator rights: " + installer_shown(why_not) + ".";
    show_error_dialog(message.c_str());
    return 1;
  }
  if (!install_root_reaches_admin_pass()) {
    // The removal pass would work on the machine's own "/" instead.
    std::string message = "Can't use the install root " + installer_shown(installer_root()) +
                          ": the removal pass runs as another user and does not get " +
                          kInstallerRootVariable + ".  Unset it, or run the uninstaller as the "
                          "administrator.";
    show_error_dialog(message.c_str());
    free_rights();
    return 1;
  }
  PlatformUiWindow *success = nullptr, *failure = nullptr;
  create_final_dialog_windows(&success, &failure);
  int status = 0;
  if (show_confirm_dialog()) {
    do_exec_single_arg(exe.c_str(), "-r");
    show_final_dialog(success, failure);
    // A caller must be able to tell a removal that failed.
    if (removal_failed()) status = kRemovalFailedStatus;
  } else {
    platform_ui_window_dispose(success);
    platform_ui_window_dispose(failure);
  }
  free_rights();
  return status;
}
