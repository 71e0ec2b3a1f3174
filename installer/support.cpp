// The installer support library: bundle nibs, modal windows, the error alert,
// error reporting into the installer error file, and path questions.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "installer/installer.h"
#include "platform/bundle.h"
#include "platform/shown.h"
#include "runtime/access_lists.h"

int global_error_count = 0;
int dialog_result = 0;

namespace {

// Where reports go instead of the error file; -1: the error file.
int g_report_fd = -1;
// What this process reported, as the error file would hold it had this
// process written it alone; kept up to a bound.
std::string g_reports;
constexpr size_t kMaxReports = 65536;

// Keeps what fits of `text`; answers what was kept.
std::string keep_report(const std::string &text) {
  if (g_reports.size() >= kMaxReports) return "";
  std::string kept = text.substr(0, kMaxReports - g_reports.size());
  g_reports += kept;
  return kept;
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

namespace {

// The install root as this process first opened it (or as another pass
// did, by installer_expect_root_identity).
struct RootIdentity {
  std::string path;  // the root's absolute name; "" before the first
  dev_t dev = 0;
  ino_t ino = 0;
} g_root_identity;

// The install root's absolute name ("/" for the machine's own).
std::string root_path() {
  std::string path = installer_root();
  if (path.empty()) return "/";
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

// Puts the names of `path` on the stack `todo`, its first name last (on top).
void push_names(const std::string &path, std::vector<std::string> *todo) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) names.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  todo->insert(todo->end(), names.rbegin(), names.rend());
}

// Opens the folder `path` (absolute, or from the current folder) one name at
// a time as the system would, but by hand, and follows a link only when it
// is root's or the caller's and lies in a folder that passes
// installer_folder_fault: a link no other user could have put there or
// changed. With `every_folder`, each folder passed through, and the last,
// must pass installer_folder_fault as well. -1 with errno and *why.
// With `of_file`, the last folder is the folder of a file the caller names:
// "its folder X" rather than "it".
// With `it` given, the folder asked for is named so in the reasons
// ("the bundle X") rather than "it".
int open_by_hand(const std::string &path, bool every_folder, std::string *why,
                 bool of_file = false, const std::string &it = "") {
  std::vector<int> fds;            // the folders walked, the first "/" or "."
  std::vector<std::string> names;  // the names walked below the first
  std::string first;               // "" for "/", "." for the current folder
  std::vector<std::string> todo;   // the names still to walk, the next last
  push_names(path, &todo);
  auto shown = [&] {
    std::string s = first;
    for (const std::string &n : names) s += "/" + n;
    return s.empty() ? "/" : s;
  };
  int e = 0;
  auto fault_of = [&](int fd, const std::string &noun) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      e = errno;
      return std::string(strerror(e));
    }
    std::string fault = installer_folder_fault(fd, st, noun);
    if (!fault.empty()) e = EPERM;
    return fault;
  };
  // With `every_folder`, the first folder walked that fails
  // installer_folder_fault. The walk goes on to its end all the same, so
  // that the folder can be named for what it is: the one asked for, one
  // above it, or one only passed through ("a/b/../c" passes through "b").
  struct Faulty {
    bool found = false;
    struct stat st;
    std::string shown;
    int fd = -1;  // the folder, kept open to be judged again when named
    ~Faulty() {
      if (fd >= 0) close(fd);
    }
  } faulty;
  auto note_fault = [&](int fd) {
    struct stat st;
    if (faulty.found) return;
    if (fstat(fd, &st) != 0) {
      e = errno;
      *why = strerror(e);
    } else if (!installer_folder_fault(fd, st).empty()) {
      faulty.found = true;
      faulty.st = st;
      faulty.shown = shown();
      faulty.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
  };
  // Starts again from "/" (a path or a link's target that is absolute) or
  // from the current folder.
  auto start = [&](bool at_root) {
    for (int f : fds) close(f);
    fds.clear();
    names.clear();
    first = at_root ? "" : ".";
    int fd = open(at_root ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      e = errno;
      *why = installer_why(e);
      return;
    }
    fds.push_back(fd);
    if (every_folder) note_fault(fd);
  };
  start(path.empty() || path[0] == '/');
  int links = 0;
  while (e == 0 && !todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == ".." && names.empty() && first.empty()) continue;  // "/.." is "/"
    if (name == ".." && !names.empty()) {
      close(fds.back());
      fds.pop_back();
      names.pop_back();
      continue;
    }
    struct stat st;
    if (name != ".." && fstatat(fds.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      std::string link =
          installer_shown((names.empty() && first.empty() ? "" : shown()) + "/" + name);
      std::string fault = fault_of(fds.back(), "the folder holding the link " + link);
      char target[PATH_MAX];
      ssize_t n = -1;
      if (!fault.empty()) {
        *why = fault;
      } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        e = EPERM;
        *why = "the link " + link + " on its way is owned by another user (uid " +
               std::to_string(st.st_uid) + ")";
      } else if (++links > 40) {
        e = ELOOP;
        *why = "too many links on its way";
      } else if ((n = readlinkat(fds.back(), name.c_str(), target, sizeof target)) <= 0 ||
                 static_cast<size_t>(n) >= sizeof target) {
        e = n < 0 ? errno : ENAMETOOLONG;
        *why = installer_why(e);
      } else {
        push_names(std::string(target, static_cast<size_t>(n)), &todo);
        if (target[0] == '/') start(true);
      }
      continue;
    }
    int next = openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      e = errno;
      *why = installer_why(e);
      break;
    }
    if (name == "..") {  // above the first folder: it takes its place
      close(fds.back());
      fds.back() = next;
      first += "/..";
    } else {
      fds.push_back(next);
      names.push_back(name);
    }
    if (every_folder) note_fault(next);
  }
  if (faulty.found && e != EPERM) {
    // A refusal met later (a link) has said why already. A walk that
    // stopped short (a name missing) is taken to go on down from where it
    // stopped, unless a ".." is left.
    bool ended = e == 0;
    bool climbs = std::find(todo.begin(), todo.end(), "..") != todo.end();
    std::string noun = "the folder " + installer_shown(faulty.shown) +
                       (it.empty() ? " it passes through" : " on the way to " + it);
    for (size_t i = 0; (ended || !climbs) && i < fds.size(); ++i) {
      struct stat st;
      if (fstat(fds[i], &st) != 0 || st.st_dev != faulty.st.st_dev ||
          st.st_ino != faulty.st.st_ino)
        continue;
      if (i + 1 < fds.size() || !ended)
        noun = "the folder " + installer_shown(faulty.shown) + " above " + (it.empty() ? "it" : it);
      else
        noun = of_file ? "its folder " + installer_shown(shown()) : it.empty() ? "it" : it;
    }
    e = EPERM;
    *why = installer_folder_fault(faulty.fd, faulty.st, noun);
  }
  int result = -1;
  if (e == 0) {
    result = fds.back();
    fds.pop_back();
  }
  for (int f : fds) close(f);
  errno = e;
  return result;
}

}  // namespace

namespace {

// Why a user other than its owner may write what fd holds (its entry, when
// given), of that status, named `noun` ("" when none may): others by its
// mode, a user or group other than its owner through an access list beside
// the mode, or its group by its mode. With an access list the mode's group
// bits are the list's mask, so the group's own entry is looked at instead.
// A list that cannot be read is a fault as well.
std::string write_fault(int fd, const char *entry, const struct stat &st, const std::string &noun) {
  const std::string may = "other users may write " + noun;
  if (st.st_mode & S_IWOTH) return may;
  bool has_list = false, writable = false;
  const std::string fault = access_list_judge(
      fd, entry, st.st_gid, &has_list,
      [&](const access_list &list) {
        writable = access_list_writer(list, st.st_uid) != nullptr;
        return writable ? may : std::string();
      },
      "the installer");
  if (writable) return may + " through its access list";
  if (!fault.empty()) return noun + " " + fault;
  if (!has_list && (st.st_mode & S_IWGRP)) return may;
  return "";
}

}  // namespace

std::string installer_folder_fault(int fd, const struct stat &st, const std::string &noun) {
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return noun + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & S_ISVTX) return "";  // each entry stays its owner's
  return write_fault(fd, nullptr, st, noun);
}

std::string installer_file_fault(int fd, const char *entry, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid())
    return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_nlink != 1) return "it has more than one link";
  return write_fault(fd, entry, st, "it");
}

int installer_open_root(std::string *why_not) {
  std::string path = root_path();
  std::string why;
  int fd = open_by_hand(path, true, &why);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    why = strerror(errno);
    close(fd);
    fd = -1;
  }
  if (fd >= 0 && g_root_identity.path != path) {
    g_root_identity = {path, st.st_dev, st.st_ino};
  } else if (fd >= 0 && (st.st_dev != g_root_identity.dev || st.st_ino != g_root_identity.ino)) {
    // Another folder has been put at its name since: whoever did so could
    // choose what is removed.
    close(fd);
    fd = -1;
    errno = EPERM;
    why = "it is no longer the folder the installer started with (another was put in its place)";
  }
  if (fd < 0 && why_not) *why_not = why;
  return fd;
}

bool installer_root_usable() {
  std::string why_not;
  int fd = installer_open_root(&why_not);
  if (fd >= 0) close(fd);
  if (fd >= 0) return true;
  std::string root = installer_root();
  std::string message = "Can't use the install root " + installer_shown(root.empty() ? "/" : root) +
                        ": " + why_not + ".";
  show_error_dialog(message.c_str());
  return false;
}

std::string installer_root_identity() {
  if (g_root_identity.path.empty() || g_root_identity.path != root_path()) return "";
  return std::to_string(g_root_identity.dev) + ":" + std::to_string(g_root_identity.ino);
}

bool installer_expect_root_identity(const std::string &identity) {
  unsigned long long dev = 0, ino = 0;
  char end = 0;
  if (sscanf(identity.c_str(), "%llu:%llu%c", &dev, &ino, &end) != 2) return false;
  g_root_identity = {root_path(), static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
  return true;
}

int installer_open_folder(const std::string &path, std::string *why_not, bool every_folder) {
  std::string why;
  std::string whole = path;
  if (every_folder && (whole.empty() || whole[0] != '/')) {
    // Every folder above the current one counts as well.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) && cwd[0] == '/') whole = std::string(cwd) + "/" + whole;
  }
  int fd = open_by_hand(whole, every_folder, &why, every_folder);
  if (fd < 0 && why_not) *why_not = why;
  return fd;
}

int installer_open_folder_below(int dir_fd, const std::string &rel, std::string *why_not,
                                const std::string &shown_base) {
  int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  std::string so_far = shown_base;
  auto fail = [&](int e, const std::string &why) {
    if (fd >= 0) close(fd);
    if (why_not) *why_not = why;
    errno = e;
    return -1;
  };
  if (fd < 0) return fail(errno, installer_why(errno));
  size_t i = 0;
  while (i < rel.size()) {
    size_t slash = rel.find('/', i);
    if (slash == std::string::npos) slash = rel.size();
    std::string c = rel.substr(i, slash - i);
    i = slash + 1;
    if (c.empty()) continue;
    if (c == "." || c == "..") return fail(EINVAL, installer_why(EINVAL));
    int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    struct stat st;
    if (next < 0 && fstatat(fd, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      e = ELOOP;  // say why: a link, not some other file
    close(fd);
    fd = next;
    if (fd < 0) return fail(e, installer_why(e));
    so_far += "/" + c;
    if (why_not) {
      if (fstat(fd, &st) != 0) return fail(errno, strerror(errno));
      std::string fault = installer_folder_fault(fd, st, "its folder " + installer_shown(so_far));
      if (!fault.empty()) return fail(EPERM, fault);
    }
  }
  return fd;
}

int installer_open_host(int dir_fd, const std::string &host, std::string *why_not,
                        const std::string &shown_base) {
  std::string path = host;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string up = path.substr(0, slash == std::string::npos ? 0 : slash);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string why;
  auto fail = [&](int e) {
    if (why_not) *why_not = why;
    errno = e;
    return -1;
  };
  // The folders above it are named as its folders, it itself as "it".
  int up_fd = installer_open_folder_below(dir_fd, up, &why, shown_base);
  if (up_fd < 0) return fail(errno);
  if (name.empty()) return up_fd;
  int fd = installer_open_folder_below(up_fd, name);
  int e = errno;
  close(up_fd);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    e = errno;
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    why = installer_why(e);
    return fail(e);
  }
  why = installer_folder_fault(fd, st);
  if (!why.empty()) {
    close(fd);
    return fail(EPERM);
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
  if (const char *file = getenv("VAZADARA_UI_SCRIPT")) platform_ui_set_script_file(file);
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
  // The file gets what is kept, no more.
  std::string kept = keep_report(text);
  if (!kept.empty()) installer_append_error_file(kept);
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

std::string installer_program_fault(const std::string &path, int fd) {
  struct stat running, named;
  if (fstat(fd, &running) != 0) return strerror(errno);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "its name is not known";
  std::string why;
  int dir = installer_open_folder(slash == 0 ? "/" : path.substr(0, slash), &why, true);
  if (dir < 0) return why;
  int found = fstatat(dir, path.c_str() + slash + 1, &named, AT_SYMLINK_NOFOLLOW);
  close(dir);
  if (found != 0 || named.st_dev != running.st_dev || named.st_ino != running.st_ino)
    return "another file stands at its name now";
  running.st_mode &= ~S_ISVTX;  // which leaves nothing to anyone in a file
  return installer_folder_fault(fd, running);
}

namespace {

// The running program and its bundle as this process opened and checked
// them, for the bundle folder platform_bundle_dir names (`dir`); opened
// again when that changes.
struct OwnBundle {
  bool opened = false;
  std::string dir;           // the bundle folder's name
  int fd = -1;               // the bundle folder
  std::string program;       // the running program's name
  int program_fd = -1;       // the running program
  std::string program_why;   // why the program may not be trusted ("" when it may)
  std::string why;           // why the bundle may not be used ("" when it may)
} g_bundle;

// Opens the folder `rel` ("a/b") below the open folder `dir_fd`, one step
// at a time without following a link, each folder passing
// installer_folder_fault, named as `shown_base` + "/" + the steps. -1 with
// errno and *why.
int open_checked_below(int dir_fd, const std::string &rel, const std::string &shown_base,
                       std::string *why) {
  int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  std::string so_far = shown_base;
  size_t i = 0;
  while (fd >= 0 && i < rel.size()) {
    size_t slash = rel.find('/', i);
    if (slash == std::string::npos) slash = rel.size();
    std::string step = rel.substr(i, slash - i);
    i = slash + 1;
    if (step.empty()) continue;
    so_far += "/" + step;
    int next = installer_open_folder_below(fd, step);
    int e = errno;
    close(fd);
    fd = next;
    struct stat st;
    std::string fault;
    if (fd < 0) fault = installer_why(e);
    else if (fstat(fd, &st) != 0) fault = strerror(e = errno);
    else if (!(fault = installer_folder_fault(fd, st, "the folder " + installer_shown(so_far)))
                  .empty())
      e = EPERM;
    if (fault.empty()) continue;
    if (fd >= 0) close(fd);
    *why = e == EPERM ? fault : "the folder " + installer_shown(so_far) + ": " + fault;
    errno = e;
    return -1;
  }
  if (fd < 0) *why = strerror(errno);
  return fd;
}

void close_own_bundle() {
  if (g_bundle.fd >= 0) close(g_bundle.fd);
  if (g_bundle.program_fd >= 0) close(g_bundle.program_fd);
  g_bundle = OwnBundle();
}

// Opens and checks the running program and the bundle, once for each
// bundle folder.
void open_own_bundle() {
  std::string dir = platform_bundle_dir();
  if (g_bundle.opened && g_bundle.dir == dir) return;
  close_own_bundle();
  g_bundle.opened = true;
  g_bundle.dir = dir;
  std::string &program = g_bundle.program;
  program = platform_bundle_executable_path();
  g_bundle.program_fd = program.empty() ? -1 : platform_bundle_open_executable();
  if (program.empty()) g_bundle.program_why = "its name is not known";
  else if (g_bundle.program_fd < 0) g_bundle.program_why = strerror(errno);
  else g_bundle.program_why = installer_program_fault(program, g_bundle.program_fd);
  if (dir.empty()) {
    g_bundle.why = "it cannot be found";
    return;
  }
  // The bundle folder, and every folder from "/" down to it.
  std::string whole = dir;
  char cwd[PATH_MAX];
  if (whole[0] != '/' && getcwd(cwd, sizeof cwd) && cwd[0] == '/') whole = cwd + ("/" + whole);
  g_bundle.fd =
      open_by_hand(whole, true, &g_bundle.why, false, "the bundle " + installer_shown(dir));
  if (g_bundle.fd < 0) return;
  // When the program lies in the bundle (in "Contents/MacOS"), its way
  // there is walked from this very folder, and what stands at its name is
  // the program running: the bundle checked is the program's own.
  size_t slash = program.rfind('/');
  if (g_bundle.program_why.empty() && slash != std::string::npos &&
      program.compare(0, dir.size() + 1, dir + "/") == 0) {
    std::string rel = program.substr(dir.size() + 1, slash - std::min(slash, dir.size() + 1));
    int up = open_checked_below(g_bundle.fd, rel, dir, &g_bundle.program_why);
    struct stat named, running;
    if (up >= 0) {
      bool same = fstatat(up, program.c_str() + slash + 1, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  fstat(g_bundle.program_fd, &running) == 0 && named.st_dev == running.st_dev &&
                  named.st_ino == running.st_ino;
      close(up);
      if (!same) g_bundle.program_why = "another file stands at its name now";
    }
  }
  // The folder of its resources; a missing one is the resource check's to
  // report.
  std::string &why = g_bundle.why;
  int res = open_checked_below(g_bundle.fd, "Contents/Resources", dir, &why);
  if (res >= 0) close(res);
  else if (errno == ENOENT) why.clear();
}

}  // namespace

bool installer_bundle_usable(const char *nib_name, bool check_program) {
  open_own_bundle();
  std::string message;
  if (check_program && !g_bundle.program_why.empty()) {
    message = "Can't use my program file " +
              installer_shown(g_bundle.program.empty() ? "?" : g_bundle.program) + ": " +
              g_bundle.program_why + ".";
  } else {
    std::string why = g_bundle.why;
    int fd = -1;
    if (why.empty() && nib_name) {
      fd = installer_open_bundle_resource(std::string(nib_name) + ".nib", &why);
      if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) why.clear();
    }
    if (fd >= 0) close(fd);
    if (why.empty()) return true;
    message = "Can't use my bundle " + installer_shown(g_bundle.dir.empty() ? "?" : g_bundle.dir) +
              ": " + why + ".";
  }
  show_error_dialog(message.c_str());
  return false;
}

int installer_own_program(std::string *path, std::string *why_not) {
  open_own_bundle();
  if (path) *path = g_bundle.program;
  if (why_not) *why_not = g_bundle.program_why;
  return g_bundle.program_why.empty() ? g_bundle.program_fd : -1;
}

int installer_open_bundle_resource(const std::string &name, std::string *why_not) {
  std::string why;
  auto fail = [&](int e) {
    if (why_not) *why_not = why;
    errno = e;
    return -1;
  };
  open_own_bundle();
  if (!g_bundle.why.empty() || g_bundle.fd < 0) {
    why = g_bundle.why.empty() ? "the bundle cannot be opened" : g_bundle.why;
    return fail(EPERM);
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    why = installer_why(EINVAL);
    return fail(EINVAL);
  }
  int res = open_checked_below(g_bundle.fd, "Contents/Resources", g_bundle.dir, &why);
  if (res < 0) return fail(errno);
  std::string shown = "the file " + installer_shown(g_bundle.dir + "/Contents/Resources/" + name);
  // Looked at before it is opened: a device is not touched, a pipe not
  // waited on.
  struct stat st, now;
  int fd = -1;
  int e = 0;
  if (fstatat(res, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = errno;
    why = shown + ": " + installer_why(e);
  } else if (S_ISLNK(st.st_mode)) {
    e = ELOOP;
    why = shown + " is a link, which is not followed";
  } else if (!S_ISREG(st.st_mode)) {
    e = EPERM;
    why = shown + " is not a regular file";
  } else if ((fd = openat(res, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
    e = errno;
    why = shown + ": " + installer_why(e);
  } else if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
             !S_ISREG(now.st_mode)) {
    e = EPERM;
    why = "another file was put at the name of " + shown + " while it was opened";
  } else {
    // The rule the program file passes: root's or the caller's, and
    // written by neither group nor others.
    now.st_mode &= ~S_ISVTX;
    why = installer_folder_fault(fd, now, shown);
    if (!why.empty()) e = EPERM;
  }
  close(res);
  if (e == 0) return fd;
  if (fd >= 0) close(fd);
  return fail(e);
}

namespace {

// Reads the nib `nib_name` of the bundle for `caller` ("create_window: ")
// as installer_open_bundle_resource reaches it; reports why not and
// answers null when it cannot be had.
PlatformUiNib *read_bundle_nib(const char *caller, const char *nib_name, bool report = true) {
  std::string why;
  int fd = installer_open_bundle_resource(std::string(nib_name ? nib_name : "") + ".nib", &why);
  int stat = 0;
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) stat = kPlatformUiCantFindNibFile;
  else if (fd < 0 && errno == EINVAL) stat = kPlatformUiParamErr;
  PlatformUiNib *nib = nullptr;
  if (fd >= 0) {
    stat = platform_ui_nib_read(fd, &nib);
    close(fd);
  }
  if (!report) return nib;
  if (fd < 0 && stat == 0)
    error("%sCan't open nib %s: %s.", caller, installer_shown(nib_name).c_str(), why.c_str());
  else if (!nib)
    error("%sCan't open nib %s, stat=%d.", caller, installer_shown(nib_name).c_str(), stat);
  return nib;
}

}  // namespace

PlatformUiWindow *create_window_from_nib(const char *nib_name, const char *window_name) {
  if (get_bundle_dir().empty()) {
    error("create_window: Can't get installer bundle.");
    return nullptr;
  }
  PlatformUiNib *nib = read_bundle_nib("create_window: ", nib_name);
  if (!nib) return nullptr;
  PlatformUiWindow *window = nullptr;
  int stat = platform_ui_window_from_nib(nib, window_name, &window);
  platform_ui_nib_dispose(nib);
  if (stat != 0 || !window) {
    error("Can't create window %s from our bundle nib, stat=%d.", window_name, stat);
    return nullptr;
  }
  return window;
}

void set_menu_bar_from_nib(const char *nib_name, const char *menu_name) {
  if (get_bundle_dir().empty()) {
    error("set_menu_bar: Can't get installer bundle.");
    return;
  }
  PlatformUiNib *nib = read_bundle_nib("set_menu_bar: ", nib_name);
  if (!nib) return;
  int stat = platform_ui_menu_bar_from_nib(nib, menu_name);
  platform_ui_nib_dispose(nib);
  if (stat != 0) error("Can't set menu bar %s from our bundle nib, stat=%d.", menu_name, stat);
}

int check_nib_windows(const char *nib_name, const char *const *window_names, int count) {
  PlatformUiNib *nib = get_bundle_dir().empty() ? nullptr : read_bundle_nib("", nib_name, false);
  if (!nib) return count;  // the menu bar's check has said why already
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
