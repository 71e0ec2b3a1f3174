// The administrator pass's removal: the install log's entries are checked
// before they may steer anything, expanded with glob below the install root,
// and each fixed path below a host installation is removed with system
// calls, walked from open folders without following a link.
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

// What a host installation holds of the plug-in, below the host's folder.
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

// Opens the folder `rel` below `dir_fd`, each step without following a link.
// Answers the descriptor, or -1 with errno set.
int open_folder_below(int dir_fd, const std::string &rel) {
  int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  for (const std::string &c : components(rel)) {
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

std::string why(int e) {
  if (e == ELOOP) return "it is a link, which is not followed";
  if (e == ENOTDIR) return "a part of it is not a folder";
  return strerror(e);
}

void remove_tree(int dir_fd, const std::string &name, const std::string &shown, int depth);

// Removes every entry of the open folder `fd`.
void remove_children(int fd, const std::string &shown, int depth) {
  int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR *d = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (!d) {
    if (list_fd >= 0) close(list_fd);
    error("Can't read folder %s: %s", shown.c_str(), strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &n : names) remove_tree(fd, n, shown + "/" + n, depth + 1);
}

// Removes `name` in the folder `dir_fd`: a file or link is unlinked (a link's
// target stays), a folder is emptied first. "No such file" is no failure.
void remove_tree(int dir_fd, const std::string &name, const std::string &shown, int depth) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) error("Can't remove %s: %s", shown.c_str(), strerror(errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxDepth) {
      error("Can't remove %s: folders nested too deep", shown.c_str());
      return;
    }
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // It was a folder a moment ago: it has been swapped for a link or gone.
      if (errno != ENOENT) error("Can't remove %s: %s", shown.c_str(), why(errno).c_str());
      return;
    }
    remove_children(fd, shown, depth);
    close(fd);
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      error("Can't remove %s: %s", shown.c_str(), strerror(errno));
    return;
  }
  if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    error("Can't remove %s: %s", shown.c_str(), strerror(errno));
}

// Removes a file as "rm -f" would: a folder of that name is a failure.
void remove_file(int dir_fd, const std::string &name, const std::string &shown) {
  if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    error("Can't remove %s: %s", shown.c_str(), strerror(errno));
}

}  // namespace

bool read_install_log_fd(int fd, std::vector<std::string> *entries, bool *cut) {
  entries->clear();
  if (cut) *cut = false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
    if (n < 0) return false;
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

bool read_install_log(const std::string &path, std::vector<std::string> *entries, bool *cut) {
  entries->clear();
  if (cut) *cut = false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = read_install_log_fd(fd, entries, cut);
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
    if (c.find_first_of("*?[") != std::string::npos) ++wild;
  }
  // Each part with a wildcard makes glob read a whole level of folders.
  if (wild > kMaxWildParts) return "more than 2 parts with wildcards";
  // Matches are checked again.
  return "";
}

void remove_from_host(int root_fd, const std::string &host) {
  std::string shown_root = installer_root();
  int host_fd = open_folder_below(root_fd, host);
  if (host_fd < 0) {
    notice("Skipped %s%s: %s.", shown_root.c_str(), host.c_str(), why(errno).c_str());
    return;
  }
  for (const Target &t : kTargets) {
    std::string folder = shown_root + host + "/" + t.folder;
    int fd = open_folder_below(host_fd, t.folder);
    if (fd < 0) {
      // A link on the way is refused on purpose, which is no failure.
      if (errno == ELOOP)
        notice("Skipped %s/%s: %s.", folder.c_str(), t.name, why(errno).c_str());
      else if (errno != ENOENT)
        error("Can't remove %s/%s: %s", folder.c_str(), t.name, why(errno).c_str());
      continue;
    }
    if (t.how == Target::kTree) {
      remove_tree(fd, t.name, folder + "/" + t.name, 0);
    } else if (t.how == Target::kFile) {
      remove_file(fd, t.name, folder + "/" + t.name);
    } else {
      int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      DIR *d = list_fd < 0 ? nullptr : fdopendir(list_fd);
      if (!d) {
        if (list_fd >= 0) close(list_fd);
        error("Can't read folder %s: %s", folder.c_str(), strerror(errno));
      } else {
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
          if (fnmatch(t.name, e->d_name, FNM_PERIOD) == 0) names.push_back(e->d_name);
        closedir(d);
        for (const std::string &n : names) remove_file(fd, n, folder + "/" + n);
      }
    }
    close(fd);
  }
  close(host_fd);
}

void do_uninstall(const std::string &log) {
  // The root is opened once; the log is read, the entries expanded and the
  // hosts opened through that one descriptor, so that the tree cannot change
  // under the removal between the steps.
  std::string root = installer_root();
  int root_fd = open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    error("Can't open the install root %s: %s", root.empty() ? "/" : root.c_str(), strerror(errno));
    return;
  }
  std::vector<std::string> entries;
  bool cut = false;
  bool read = false;
  size_t slash = log.rfind('/');
  int folder = open_folder_below(root_fd, log.substr(0, slash == std::string::npos ? 0 : slash));
  if (folder >= 0) {
    std::string name = log.substr(slash == std::string::npos ? 0 : slash + 1);
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    int e = errno;
    close(folder);
    errno = e;
    if (fd >= 0) {
      read = read_install_log_fd(fd, &entries, &cut);
      int e = errno;
      close(fd);
      errno = e;
    }
  }
  if (!read) {
    fprintf(stderr, "Can't open install log file %s: %s (using default locations)\n",
            (root + log).c_str(), why(errno).c_str());
    entries.assign(1, kDefaultEntry);
  }
  if (cut)
    notice("Install log %s: lines after line %zu (or beyond %zu bytes) ignored.", (root + log).c_str(),
           entries.size(), kMaxLogBytes);
  // glob works from the current folder: the root's descriptor.
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool moved = fchdir(root_fd) == 0;
  for (size_t i = 0; i < entries.size() && moved; ++i) {
    const std::string &entry = entries[i];
    if (entry.empty()) continue;
    std::string fault = install_log_entry_fault(entry);
    if (!fault.empty()) {
      std::string shown = entry.size() > 200 ? entry.substr(0, 200) + "..." : entry;
      notice("Install log line %zu ignored (%s): %s", i + 1, fault.c_str(), shown.c_str());
      continue;
    }
    // Without brace or tilde expansion: the installer writes plain paths
    // and simple patterns.
    glob_t g{};
    std::string pattern = "." + entry;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
      if (g.gl_pathc > static_cast<size_t>(kMaxMatches)) {
        notice("Install log line %zu ignored (matches more than %d folders): %s", i + 1, kMaxMatches,
               entry.c_str());
        g.gl_pathc = 0;
      }
      for (size_t k = 0; k < g.gl_pathc; ++k) {
        std::string host = g.gl_pathv[k] + 1;  // "./x" is "/x" below the root
        std::string f = install_log_entry_fault(host);
        if (!f.empty()) {
          notice("Install log line %zu: match %s%s ignored (%s)", i + 1, root.c_str(), host.c_str(),
                 f.c_str());
          continue;
        }
        remove_from_host(root_fd, host);
      }
    }
    globfree(&g);
  }
  if (!moved) error("Can't enter the install root %s: %s", root.empty() ? "/" : root.c_str(),
                    strerror(errno));
  if (here >= 0) {
    if (fchdir(here) != 0) { /* the removal is done; nothing depends on it */ }
    close(here);
  }
  // Last the install folder, with the log in it.
  int apps = open_folder_below(root_fd, "Applications");
  if (apps >= 0) {
    remove_tree(apps, "CorvexaVazadaraShake", installer_path(kInstallFolder), 0);
    close(apps);
  } else if (errno != ENOENT) {
    error("Can't remove %s: %s", installer_path(kInstallFolder).c_str(), why(errno).c_str());
  }
  close(root_fd);
}
