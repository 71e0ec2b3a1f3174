// The installer support library: bundle nibs, modal windows, the error alert,
// error reporting into the installer error file, and path questions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/installer.h"
#include "platform/bundle.h"

int global_error_count = 0;
int dialog_result = 0;

namespace {

// Where reports go instead of the error file; -1: the error file.
int g_report_fd = -1;
// What this process reported, as the error file would hold it had this
// process written it alone; kept up to a bound.
std::string g_reports;
constexpr size_t kMaxReports = 65536;

void keep_report(const std::string &text) {
  if (g_reports.size() >= kMaxReports) return;
  g_reports += text.substr(0, kMaxReports - g_reports.size());
}

std::string vformat(const char *format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(s.data(), s.size(), format, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The trampoline from the platform's handler to the program's.
struct ModalRun {
  ModalWindowContext context;
  ModalCommandHandler handler;
};

int modal_trampoline(uint32_t command, void *user_data) {
  ModalRun *run = static_cast<ModalRun *>(user_data);
  return run->handler(command, &run->context);
}

}  // namespace

std::string installer_root() {
  const char *r = getenv(kInstallerRootVariable);
  std::string root = r ? r : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string installer_path(const std::string &absolute) { return installer_root() + absolute; }

std::string installer_glob_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (strchr("*?[]{}\\~", c)) out += '\\';
    out += c;
  }
  return out;
}

void installer_set_report_fd(int fd) { g_report_fd = fd; }

bool installer_append_error_file(const std::string &text) {
  std::string path = installer_path(kInstallerErrorFile);
  // Never follow a link planted at the fixed name, and write only into a
  // regular file of this user's own: a file another user left there (the
  // folder is shared) could be read by that user.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  if (ok) {
    fchmod(fd, 0666);
    ok = write_all(fd, text);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

void error(const char *format, ...) {
  ++global_error_count;
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  if (text.empty() || text.back() != '\n') text += '\n';
  fputs(text.c_str(), stderr);
  fflush(stderr);
  if (!installer_write_record('E', text)) installer_add_report(text);
}

void installer_add_report(const std::string &text) {
  keep_report(text);
  installer_append_error_file(text);
}

const std::string &installer_reports() { return g_reports; }

void installer_clear_reports() { g_reports.clear(); }

bool installer_write_record(char kind, const std::string &text) {
  if (g_report_fd < 0) return false;
  // One record a report: its kind, the text and a zero byte.
  write_all(g_report_fd, kind + text + '\0');
  return true;
}

void _dbgprint(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  if (text.empty() || text.back() != '\n') text += '\n';
  fputs(text.c_str(), stderr);
}

std::string get_bundle_dir() { return platform_bundle_dir(); }

PlatformUiWindow *create_window_from_nib(const char *nib_name, const char *window_name) {
  std::string bundle = get_bundle_dir();
  if (bundle.empty()) {
    error("create_window: Can't get installer bundle.");
    return nullptr;
  }
  PlatformUiNib *nib = nullptr;
  int stat = platform_ui_nib_open(bundle, nib_name, &nib);
  if (stat != 0 || !nib) {
    error("create_window: Can't open nib %s, stat=%d.", nib_name, stat);
    return nullptr;
  }
  PlatformUiWindow *window = nullptr;
  stat = platform_ui_window_from_nib(nib, window_name, &window);
  platform_ui_nib_dispose(nib);
  if (stat != 0 || !window) {
    error("Can't create window %s from our bundle nib, stat=%d.", window_name, stat);
    return nullptr;
  }
  return window;
}

void set_menu_bar_from_nib(const char *nib_name, const char *menu_name) {
  std::string bundle = get_bundle_dir();
  if (bundle.empty()) {
    error("set_menu_bar: Can't get installer bundle.");
    return;
  }
  PlatformUiNib *nib = nullptr;
  int stat = platform_ui_nib_open(bundle, nib_name, &nib);
  if (stat != 0 || !nib) {
    error("set_menu_bar: Can't open nib %s, stat=%d.", nib_name, stat);
    return;
  }
  stat = platform_ui_menu_bar_from_nib(nib, menu_name);
  platform_ui_nib_dispose(nib);
  if (stat != 0) error("Can't set menu bar %s from our bundle nib, stat=%d.", menu_name, stat);
}

int check_nib_windows(const char *nib_name, const char *const *window_names, int count) {
  std::string bundle = get_bundle_dir();
  PlatformUiNib *nib = nullptr;
  if (bundle.empty() || platform_ui_nib_open(bundle, nib_name, &nib) != 0 || !nib) {
    // The menu bar's check has said why already; count every window missing.
    if (nib) platform_ui_nib_dispose(nib);
    return count;
  }
  int missing = 0;
  for (int i = 0; i < count; ++i) {
    PlatformUiWindow *w = nullptr;
    int stat = platform_ui_window_from_nib(nib, window_names[i], &w);
    if (stat != 0 || !w) {
      error("Can't create window %s from our bundle nib, stat=%d.", window_names[i], stat);
      ++missing;
    }
    platform_ui_window_dispose(w);
  }
  platform_ui_nib_dispose(nib);
  return missing;
}

int get_control(PlatformUiWindow *window, uint32_t signature, int32_t id, PlatformUiControl **out) {
  PlatformUiControl *c = platform_ui_find_control(window, signature, id);
  if (out) *out = c;
  return c ? 1 : 0;
}

int run_modal_window(PlatformUiWindow *window, ModalSetupFunction setup, void *data,
                     ModalCommandHandler handler) {
  if (!window) {
    // Without its window nothing can be confirmed.
    error("run_modal_window: no window to run; taken as declined.");
    dialog_result = 0;
    return 0;
  }
  ModalRun run{{window, data}, handler};
  platform_ui_set_command_handler(window, modal_trampoline, &run);
  if (setup) setup(window, data);
  platform_ui_show_window(window);
  dialog_result = 1;
  platform_ui_run_modal(window);
  platform_ui_window_dispose(window);
  return dialog_result;
}

void end_modal_window(ModalWindowContext *context, int result) {
  platform_ui_hide_window(context->window);
  platform_ui_quit_modal(context->window);
  dialog_result = result;
}

int show_error_dialog(const char *message) {
  error("%s", message);
  int hit = platform_ui_run_alert("Vazadara Installer Error", message, "OK", "Quit");
  return hit == 2 ? 0 : 1;
}

void set_dialog_text(PlatformUiControl *control, const std::string &text) {
  int err = platform_ui_set_control_text(control, text);
  if (err != 0) error("Can't set dialog box text to '%s', err %d", text.c_str(), err);
}

void error_dialog_setup(PlatformUiWindow *window, const char *text) {
  PlatformUiControl *c = nullptr;
  if (get_control(window, platform_ui_code("err "), 1, &c)) set_dialog_text(c, text);
}

int getstat(const char *path, struct stat *st) { return stat(path, st); }

int get_path_info(const char *path, int *is_dir) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return 0;
  if (is_dir) *is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
  return 1;
}

int exists_p(const char *path) { return get_path_info(path, nullptr); }

int is_dir_p(const char *path) {
  int dir = 0;
  return get_path_info(path, &dir) && dir;
}

int is_file_p(const char *path) {
  int dir = 0;
  return get_path_info(path, &dir) && !dir;
}

int32_t file_size(const char *path) {
  int dir = 0;
  if (!get_path_info(path, &dir) || dir) return 0;
  struct stat st;
  if (getstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
}
