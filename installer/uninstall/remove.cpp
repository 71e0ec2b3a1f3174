// The administrator pass's removal: the install log's entries are checked
// before they may steer anything, each taken as written when that path
// exists below the install root and else expanded with glob there, and each
// fixed path below a host installation is removed with system calls, walked
// from open folders without following a link. Every folder it deletes in, or
// deletes whole, is one that no other user may write or replace (see
// installer_folder_fault), checked on the folder it opened; else it is left
// and named in the result. Whoever may rename in a folder could give the name
// the removal deletes to a folder of root's.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "installer/uninstall/uninstall.h"

namespace {

// What a host installation holds of the plug-in, below the host's folder;
// the folders lie on the ways kInstallerHostFolders names, which hostfinder
// walks as this removal does.
struct Target {
  const char *folder;  // the folder holding it
  const char *name;    // its name, or a pattern of names
  enum How { kTree, kFile, kPattern } how;
};
// folder                          name                        how
const Target kTargets[] = {
    {"Contents/PlugIns/startup", "VazadaraVEvez.bundle", Target::kTree},
    {"Contents/PlugIns/startup", "vazadara_vevez.h", Target::kFile},
    {"Contents/PlugIns/startup/ui", "vazadara_vevez_UI.h", Target::kFile},
    {"Contents/Resources/icons", "vazadara", Target::kTree},
    {"Contents/Resources/icons", "Corvexa.*.nri", Target::kPattern},
};

constexpr int kMaxDepth = 256;  // folders nested deeper are not removed
// A folder is opened as a folder, never through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

bool remove_tree(int dir_fd, const std::string &name, const std::string &shown, int depth);

// The names in the open folder `fd` (shown as `shown`), "." and ".."
// aside; with `pattern`, those it matches. False, reported, when the folder
// cannot be read.
bool folder_names(int fd, const std::string &shown, const char *pattern,
                  std::vector<std::string> *names) {
  names->clear();
  int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR *d = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (!d) {
    if (list_fd >= 0) close(list_fd);
    error("Can't read folder %s: %s", installer_shown(shown).c_str(), strerror(errno));
    return false;
  }
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!pattern || fnmatch(pattern, e->d_name, FNM_PERIOD) == 0) names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}

// Removes every entry of the open folder `fd`; answers whether all went.
bool remove_children(int fd, const std::string &shown, int depth) {
  std::vector<std::string> names;
  if (!folder_names(fd, shown, nullptr, &names)) return false;
  bool all = true;
  for (const std::string &n : names)
    if (!remove_tree(fd, n, shown + "/" + n, depth + 1)) all = false;
  return all;
}

// Empties the open folder `fd` when no other user may write it (its way has
// been checked by the caller); else leaves it, saying why. Answers whether
// it is empty now.
bool empty_folder(int fd, const std::string &shown, int depth) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
    return false;
  }
  // Another user who may write it could have moved a file of root's into it.
  std::string fault = installer_folder_fault(fd, st);
  if (!fault.empty()) {
    notice("Skipped %s: %s.", installer_shown(shown).c_str(), fault.c_str());
    return false;
  }
  return remove_children(fd, shown, depth);
}

// Names the removal took away: files, links and folders.
int g_removed = 0;

// unlinkat that counts what it took away; "no such file" is no failure and
// no removal. Answers 0 or -1 with errno, as unlinkat does.
int unlink_counted(int dir_fd, const char *name, int flags) {
  if (unlinkat(dir_fd, name, flags) == 0) {
    g_removed++;
    return 0;
  }
  return errno == ENOENT ? 0 : -1;
}

// Removes `name` in the folder `dir_fd`, one that no other user may write or
// replace: a file or link is unlinked (a link's target stays), a folder is
// emptied first. "No such file" is no failure. Answers whether it is gone;
// what is left has been reported.
bool remove_tree(int dir_fd, const std::string &name, const std::string &shown, int depth) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxDepth) {
      error("Can't remove %s: folders nested too deep", installer_shown(shown).c_str());
      return false;
    }
    int fd = openat(dir_fd, name.c_str(), kFolderFlags);
    if (fd < 0) {
      // It was a folder a moment ago: it has been swapped for a link or gone.
      if (errno == ENOENT) return true;
      error("Can't remove %s: %s", installer_shown(shown).c_str(), installer_why(errno).c_str());
      return false;
    }
    bool emptied = empty_folder(fd, shown, depth);
    close(fd);
    // A folder with something left in it stays; what is left has been said.
    if (!emptied) return false;
    if (unlink_counted(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
      return false;
    }
    return true;
  }
  if (unlink_counted(dir_fd, name.c_str(), 0) != 0) {
    error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Removes a file as "rm -f" would: a folder of that name is a failure.
void remove_file(int dir_fd, const std::string &name, const std::string &shown) {
  if (unlink_counted(dir_fd, name.c_str(), 0) != 0)
    error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
}

}  // namespace

std::string install_log_file_fault(int fd, const struct stat &st) {
  // Another user's file, another name of some file (a hard link), or one
  // that others may write could put anything into the removal, and into the
  // window.
  return installer_file_fault(fd, nullptr, st);
}

bool read_install_log_fd(int fd, std::vector<std::string> *entries, bool *cut,
                         std::string *why_not) {
  entries->clear();
  if (cut) *cut = false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    if (why_not) *why_not = strerror(errno);
    return false;
  }
  std::string fault = install_log_file_fault(fd, st);
  if (!fault.empty()) {
    if (why_not) *why_not = fault;
    errno = EINVAL;
    return false;
  }
  std::string line;       // the line so far, at most kMaxLogLine + 1 bytes kept
  size_t length = 0;      // its whole length
  size_t trailing_cr = 0;  // carriage returns ending it so far
  size_t total = 0;
  bool more = false;  // something follows the last line taken
  auto finish_line = [&] {
    if (length - trailing_cr > kMaxLogLine) {
      // Kept cut to one byte over the bound, prefix and all, for
      // install_log_entry_fault to refuse.
      line.resize(kMaxLogLine + 1);
    } else {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.compare(0, 6, "DIR:: ") == 0) line.erase(0, 6);
    }
    entries->push_back(line);
    line.clear();
    length = trailing_cr = 0;
  };
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why_not) *why_not = strerror(errno);
      return false;
    }
    if (n == 0) break;
    for (ssize_t k = 0; k < n && !more; ++k) {
      char c = buf[k];
      if (total >= kMaxLogBytes) {
        more = true;
        break;
      }
      ++total;
      if (entries->size() == static_cast<size_t>(kMaxLogLines)) {
        // Only empty lines may follow the last line taken.
        if (c != '\n' && c != '\r') more = true;
        continue;
      }
      if (c == '\n') {
        finish_line();
        continue;
      }
      ++length;
      trailing_cr = c == '\r' ? trailing_cr + 1 : 0;
      if (line.size() <= kMaxLogLine) line += c;
    }
    if (more) break;
  }
  if (more) {
    if (cut) *cut = true;
  } else if (length > 0 && entries->size() < static_cast<size_t>(kMaxLogLines)) {
    finish_line();  // the last line has no line end
  }
  return true;
}

bool read_install_log(const std::string &path, std::vector<std::string> *entries, bool *cut,
                      std::string *why_not) {
  entries->clear();
  if (cut) *cut = false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (why_not) *why_not = installer_why(errno);
    return false;
  }
  bool ok = read_install_log_fd(fd, entries, cut, why_not);
  int e = errno;
  close(fd);
  errno = e;
  return ok;
}

std::string install_log_entry_fault(const std::string &entry) {
  if (entry.size() > kMaxLogLine) return "longer than 1023 bytes";
  if (entry.find('\0') != std::string::npos) return "holds a zero byte";
  if (entry[0] != '/') return "not an absolute path";
  if (entry.find('~') != std::string::npos) return "holds \"~\"";
  int wild = 0;
  for (const std::string &c : components(entry)) {
    if (c == "..") return "holds \"..\"";
    // A path is walked one folder at a time, never through "." or "..".
    if (c == ".") return "holds \".\"";
    if (c.find_first_of("*?[") != std::string::npos) ++wild;
  }
  // Each part with a wildcard makes glob read a whole level of folders.
  if (wild > kMaxWildParts) return "more than 2 parts with wildcards";
  // Matches are checked again.
  return "";
}

void remove_from_host(int root_fd, const std::string &host) {
  std::string shown_root = installer_root();
  std::string why;
  int host_fd = installer_open_host(root_fd, host, &why, shown_root);
  if (host_fd < 0) {
    notice("Skipped %s: %s.", installer_shown(shown_root + host).c_str(), why.c_str());
    return;
  }
  for (const Target &t : kTargets) {
    std::string folder = shown_root + host + "/" + t.folder;
    std::string target = installer_shown(folder + "/" + t.name);
    // Each folder on the way is checked as the host's were.
    int fd = installer_open_folder_below(host_fd, t.folder, &why, shown_root + host);
    if (fd < 0) {
      // A link on the way, or a folder another user may change, is refused
      // on purpose, which is no failure.
      if (errno == ELOOP || errno == EPERM)
        notice("Skipped %s: %s.", target.c_str(), why.c_str());
      else if (errno != ENOENT)
        error("Can't remove %s: %s", target.c_str(), why.c_str());
      continue;
    }
    if (t.how == Target::kTree) {
      remove_tree(fd, t.name, folder + "/" + t.name, 0);
    } else if (t.how == Target::kFile) {
      remove_file(fd, t.name, folder + "/" + t.name);
    } else {
      std::vector<std::string> names;
      if (folder_names(fd, folder, t.name, &names))
        for (const std::string &n : names) remove_file(fd, n, folder + "/" + n);
    }
    close(fd);
  }
  close(host_fd);
}

namespace {

// The host installations one entry names, below the root `root_fd` (the
// current folder): the entry itself when a file of that name exists, for a
// path is taken as written; only else its matches as a pattern (without
// brace or tilde expansion: the installer writes plain paths and simple
// patterns). Answers false, with nothing in *hosts, when it matches nothing.
// Each host a pattern reached is named in the result: a folder the log
// named as it was may be gone, and its pattern reach others.
bool entry_hosts(int root_fd, size_t line, const std::string &entry, bool from_log,
                 std::vector<std::string> *hosts) {
  hosts->clear();
  struct stat st;
  if (fstatat(root_fd, ("." + entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    hosts->push_back(entry);
    return true;
  }
  glob_t g{};
  std::string pattern = "." + entry;
  bool matched = glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0;
  if (matched && g.gl_pathc > static_cast<size_t>(kMaxMatches)) {
    notice("Install log line %zu ignored (matches more than %d folders).", line, kMaxMatches);
  } else if (matched) {
    std::string root = installer_root();
    for (size_t k = 0; k < g.gl_pathc; ++k) {
      std::string host = g.gl_pathv[k] + 1;  // "./x" is "/x" below the root
      std::string f = install_log_entry_fault(host);
      if (!f.empty()) {
        notice("Install log line %zu: match %s ignored (%s).", line,
               installer_shown(root + host).c_str(), f.c_str());
        continue;
      }
      hosts->push_back(host);
      if (from_log)
        inform("Install log line %zu, taken as a pattern, reached %s.", line,
               installer_shown(root + host).c_str());
      else
        inform("The default pattern %s reached %s.", entry.c_str(),
               installer_shown(root + host).c_str());
    }
  }
  globfree(&g);
  return matched;
}

// Removes the install folder, in its folder below the root `root_fd` (shown
// below `root`). That folder must be one no other user may write or replace,
// or the folder at the install folder's name must be the one whose log was
// read (`installed`, when it was): another user who may rename in it could
// have given the name to a folder of root's. Else it is left, with why.
void remove_install_folder(int root_fd, const std::string &root, const struct stat *installed) {
  std::string path = kInstallFolder;
  size_t slash = path.rfind('/');
  std::string up = path.substr(0, slash), name = path.substr(slash + 1);
  std::string shown = root + path;
  std::string why;
  int up_fd = installer_open_folder_below(root_fd, up, &why, root);
  if (up_fd >= 0) {
    remove_tree(up_fd, name, shown, 0);
    close(up_fd);
    return;
  }
  if (errno == ENOENT) return;
  if (errno != EPERM || !installed) {
    if (errno == EPERM)
      notice("Skipped %s: %s.", installer_shown(shown).c_str(), why.c_str());
    else
      error("Can't remove %s: %s", installer_shown(shown).c_str(), why.c_str());
    return;
  }
  // Its folder may be changed by others: only the very folder installed is
  // emptied, through the descriptor whose identity was compared; and its
  // name is removed only while it still names that folder.
  up_fd = installer_open_folder_below(root_fd, up);
  int fd = up_fd < 0 ? -1 : openat(up_fd, name.c_str(), kFolderFlags);
  struct stat st;
  auto same = [&](const struct stat &s) {
    return s.st_dev == installed->st_dev && s.st_ino == installed->st_ino;
  };
  if (fd < 0 && errno == ENOENT) {
    // Gone: nothing to remove.
  } else if (fd < 0 || fstat(fd, &st) != 0 || !same(st)) {
    notice("Skipped %s: %s.", installer_shown(shown).c_str(), why.c_str());
  } else if (!empty_folder(fd, shown, 0)) {
    // What is left has been said.
  } else if (fstatat(up_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same(st)) {
    // Emptied, but moved from its name since.
    notice("Skipped %s: %s.", installer_shown(shown).c_str(), why.c_str());
  } else if (unlink_counted(up_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    error("Can't remove %s: %s", installer_shown(shown).c_str(), strerror(errno));
  }
  if (fd >= 0) close(fd);
  if (up_fd >= 0) close(up_fd);
}

}  // namespace

int removed_count() { return g_removed; }

void do_uninstall(const std::string &log) {
  // The root is opened once; the log is read, the entries expanded and the
  // hosts opened through that one descriptor, so that the tree cannot change
  // under the removal between the steps.
  std::string root = installer_root();
  std::string shown_root = installer_shown(root.empty() ? "/" : root);
  std::string why_not;
  int root_fd = installer_open_root(&why_not);
  if (root_fd < 0) {
    error("Can't open the install root %s: %s", shown_root.c_str(), why_not.c_str());
    return;
  }
  std::vector<std::string> entries;
  bool cut = false;
  bool read = false;
  size_t slash = log.rfind('/');
  // Its folders, too, must be ones no other user may write: whoever may,
  // may put another log in its place. The install folder on its way is
  // known by its identity: the folder whose log is read is the one
  // installed.
  std::string log_folder = log.substr(0, slash == std::string::npos ? 0 : slash);
  std::string install = kInstallFolder;
  struct stat installed;
  bool install_opened = false;
  int folder = -1;
  if (log_folder.compare(0, install.size() + 1, install + "/") == 0) {
    int install_fd = installer_open_folder_below(root_fd, install, &why_not, root);
    install_opened = install_fd >= 0 && fstat(install_fd, &installed) == 0;
    if (install_opened)
      folder = installer_open_folder_below(install_fd, log_folder.substr(install.size()),
                                           &why_not, root + install);
    int e = errno;
    if (install_fd >= 0) close(install_fd);
    errno = e;
  } else {
    folder = installer_open_folder_below(root_fd, log_folder, &why_not, root);
  }
  if (folder < 0) {
    if (errno == ENOENT) why_not = "";  // no install folder: no log, said below
  } else {
    std::string name = log.substr(slash == std::string::npos ? 0 : slash + 1);
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    int e = errno;
    close(folder);
    if (fd < 0) {
      why_not = installer_why(e);
      if (e == ENOENT) why_not = "";  // no log: said below
      errno = e;
    } else {
      read = read_install_log_fd(fd, &entries, &cut, &why_not);
      close(fd);
    }
  }
  std::string shown_log = installer_shown(root + log);
  if (!read) {
    // A log that is missing is no fault; one that is there but refused is
    // named in the result.
    if (why_not.empty())
      fprintf(stderr, "Can't open install log file %s: %s (using default locations)\n",
              shown_log.c_str(), installer_why(ENOENT).c_str());
    else
      notice("Can't open install log file %s: %s (using default locations)", shown_log.c_str(),
             why_not.c_str());
    entries.assign(1, kDefaultEntry);
  }
  if (cut)
    notice("Install log %s: lines after line %zu (or beyond %zu bytes) ignored.", shown_log.c_str(),
           entries.size(), kMaxLogBytes);
  // glob works from the current folder: the root's descriptor.
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool moved = fchdir(root_fd) == 0;
  for (size_t i = 0; i < entries.size() && moved; ++i) {
    const std::string &entry = entries[i];
    if (entry.empty()) continue;
    // A refused line is named by its number only: its text may be anything.
    std::string fault = install_log_entry_fault(entry);
    if (!fault.empty()) {
      notice("Install log line %zu ignored (%s).", i + 1, fault.c_str());
      continue;
    }
    std::vector<std::string> hosts;
    if (!entry_hosts(root_fd, i + 1, entry, read, &hosts)) {
      // What the log names but is not there keeps whatever it held: said,
      // so that the result does not claim a removal that did not happen.
      if (read) {
        std::string text = entry.size() > 200 ? entry.substr(0, 200) + "..." : entry;
        notice("Install log line %zu matched nothing: %s", i + 1, installer_shown(text).c_str());
      }
      continue;
    }
    for (const std::string &host : hosts) remove_from_host(root_fd, host);
  }
  if (!moved) error("Can't enter the install root %s: %s", shown_root.c_str(), strerror(errno));
  if (here >= 0) {
    if (fchdir(here) != 0) { /* the removal is done; nothing depends on it */ }
    close(here);
  }
  // Last the install folder, with the log in it.
  remove_install_folder(root_fd, root, read && install_opened ? &installed : nullptr);
  close(root_fd);
}
