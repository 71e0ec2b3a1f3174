// The installer support library: bundle nibs, modal windows, the error alert,
// error reporting into the installer error file, and path questions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/installer.h"
#include "platform/bundle.h"
#include "platform/shown.h"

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

int installer_open_root(std::string *why_not) {
  std::string root = installer_root();
  const char *path = root.empty() ? "/" : root.c_str();
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    fd = -1;
    errno = e;
  }
  if (fd < 0) {
    if (why_not) *why_not = installer_why(errno);
    return -1;
  }
  if (geteuid() == 0 && st.st_uid != 0) {
    close(fd);
    if (why_not) *why_not = "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    errno = EPERM;
    return -1;
  }
  return fd;
}

int installer_open_folder_below(int dir_fd, const std::string &rel) {
  int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  size_t i = 0;
  while (i < rel.size()) {
    size_t slash = rel.find('/', i);
    if (slash == std::string::npos) slash = rel.size();
    std::string c = rel.substr(i, slash - i);
    i = slash + 1;
    if (c.empty()) continue;
    if (c == "." || c == "..") {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    struct stat st;
    if (next < 0 && fstatat(fd, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      e = ELOOP;  // say why: a link, not some other file
    close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
  }
  return fd;
}

std::string installer_why(int e) {
  if (e == ELOOP) return "it is a link, which is not followed";
  if (e == ENOTDIR) return "a part of it is not a folder";
  return strerror(e);
}

std::string installer_shown(const std::string &text) { return platform_shown(text); }

void installer_set_report_fd(int fd) { g_report_fd = fd; }

namespace {

// After installer_remove_error_file, only a file this process created is
// appended to; the one it created last, by its device and inode.
bool g_error_file_removed = false;
bool g_error_file_created = false;
dev_t g_error_file_dev = 0;
ino_t g_error_file_ino = 0;

// The error file's folder, opened from the install root without following a
// link on the way (a link there could lead the file into any folder); its
// name is put into *name. -1 when it cannot be opened.
int open_error_file_folder(std::string *name) {
  std::string rel = kInstallerErrorFile;
  size_t slash = rel.rfind('/');
  *name = rel.substr(slash + 1);
  int root = installer_open_root();
  if (root < 0) return -1;
  int fd = installer_open_folder_below(root, rel.substr(0, slash));
  int e = errno;
  close(root);
  errno = e;
  return fd;
}

}  // namespace

bool installer_append_error_file(const std::string &text) {
  std::string name;
  int dir = open_error_file_folder(&name);
  if (dir < 0) return false;
  // A new file first: made by this open, it can be no other user's and no
  // link to anything. Never follow a link planted at the fixed name, and
  // never wait on a pipe.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
  bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST && (!g_error_file_removed || g_error_file_created))
    fd = openat(dir, name.c_str(), flags);
  close(dir);
  if (fd < 0) return false;
  // A file that was there already is written only when it is a regular file
  // of this user's own with one link: a file another user left (the folder
  // is shared) could be read by that user, and a hard link is another name
  // of some file that must not change.
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_nlink == 1;
  if (ok && !created && g_error_file_removed)
    ok = st.st_dev == g_error_file_dev && st.st_ino == g_error_file_ino;
  if (ok && created) {
    // Only the file this open made changes its mode: readable and writable
    // by every user, whatever the creation mask.
    fchmod(fd, 0666);
    g_error_file_created = true;
    g_error_file_dev = st.st_dev;
    g_error_file_ino = st.st_ino;
  }
  if (ok) ok = write_all(fd, text);
  if (close(fd) != 0) ok = false;
  return ok;
}

void installer_remove_error_file() {
  g_error_file_removed = true;
  g_error_file_created = false;
  std::string name;
  int dir = open_error_file_folder(&name);
  if (dir < 0) return;
  unlinkat(dir, name.c_str(), 0);
  close(dir);
}

void installer_ui_begin() {
  static bool begun = false;
  if (begun) return;
  begun = true;
  const char *file = getenv("VAZADARA_UI_SCRIPT");
  if (!file) return;
  // Opened as it is named and waited on when it is a pipe, as a person
  // would be; but read only up to the bound.
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "ui: can't read the answer script %s: %s\n", installer_shown(file).c_str(),
            strerror(errno));
    platform_ui_set_script("");
    return;
  }
  std::string text;
  bool more = false;
  char buf[65536];
  for (;;) {
    size_t want = std::min(sizeof buf, kMaxAnswerScriptBytes + 1 - text.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxAnswerScriptBytes) {
      more = true;
      break;
    }
  }
  close(fd);
  if (more) {
    // Cut at the last line end within the bound: no half answer is taken.
    text.resize(kMaxAnswerScriptBytes);
    size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    fprintf(stderr, "ui: answer script %s: what follows its first %zu bytes is ignored\n",
            installer_shown(file).c_str(), kMaxAnswerScriptBytes);
  }
  platform_ui_set_script(text);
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
  installer_ui_begin();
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
  installer_ui_begin();
  int hit = platform_ui_run_alert("Vazadara Installer Error", message, "OK", "Quit");
  return hit == 2 ? 0 : 1;
}

void set_dialog_text(PlatformUiControl *control, const std::string &text) {
  int err = platform_ui_set_control_text(control, text);
  if (err != 0)
    error("Can't set dialog box text to '%s', err %d", installer_shown(text).c_str(), err);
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
