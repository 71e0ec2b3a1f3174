// Files, folders, the configuration folder, the clock and the small string
// routines beside them.
#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/shown.h"
#include "runtime/access_lists.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/trust.h"

namespace {
constexpr const char *kDefaultConfigDir = "/Applications/CorvexaVazadaraShake/config";
constexpr long kEpoch1997 = 852076800;   // 1997-01-01 00:00:00 UTC
constexpr long kEpochMsec = 1050000000;  // 2003-04-10 18:40:00 UTC

// The system's text for errno value err (either strerror_r flavour).
[[maybe_unused]] const char *pick_error_text(char *result, char *) { return result; }
[[maybe_unused]] const char *pick_error_text(int result, char *buffer) {
  return result == 0 ? buffer : "Unknown error";
}
const char *error_text(int err, char *buffer, size_t size) {
  return pick_error_text(strerror_r(err, buffer, size), buffer);
}

// The configuration folder cache: filled once, read by any thread.
std::mutex config_dir_mutex;
std::string config_dir_path;
std::atomic<bool> config_dir_cached{false};
// The refused configuration folder the user was told of, with why
// ("<folder>\n<why>"), or "" while the folder is taken; guarded by
// config_dir_mutex.
std::string config_dir_refusal_told;

// The engine's clock in ticks of 1/100 second, and the timer mark.
long (*ticks_source)() = nullptr;
std::atomic<long> timer_mark{0};

long processor_ticks() {
  if (ticks_source) return ticks_source();
  return (long)platform_clock_ticks();
}
}  // namespace

// ---- Files and folders ----

namespace {

// What the standard mode letters ask of an open.
struct open_mode {
  int access;     // O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND for 'a'
  bool writes;    // 'w' or 'a': the file may be made
  bool empties;   // 'w': an existing file is emptied
};

bool parse_mode(const char *mode, open_mode *m) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  const bool plus = strchr(mode, '+') != nullptr;
  m->writes = mode[0] != 'r';
  m->empties = mode[0] == 'w';
  m->access = plus ? O_RDWR : m->writes ? O_WRONLY : O_RDONLY;
  if (mode[0] == 'a') m->access |= O_APPEND;
  return true;
}

// The kind of a file that is not a regular one, in words.
std::string kind_fault(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a link, which is not followed";
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

// Why an open file of the engine's own may not be used ("" when it may):
// only a regular file with no other name. A hard link's other names must
// keep their text when it is written, and a file linked in from elsewhere
// is not read (a log copies what it reads for any user to see).
std::string own_file_fault(const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return kind_fault(st.st_mode);
  if (st.st_nlink != 1) return "it has more than one name (a hard link)";
  return "";
}

// The file systems whose files are the kernel's, not a disk's: reading one
// may wait for ever or take something away (the kernel's log), whatever
// kind of file it claims to be.
// magic        name
const struct {
  uint32_t magic;
  const char *name;
} kSystemFileSystems[] = {
    {0x00009fa0, "procfs"},     {0x62656572, "sysfs"},      {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},    {0x73636673, "securityfs"}, {0x0027e0eb, "cgroup"},
    {0x63677270, "cgroup2"},    {0x00001cd1, "devpts"},     {0xcafe4a11, "bpf"},
    {0x62656570, "configfs"},   {0xde5e81e4, "efivarfs"},   {0x6165676c, "pstore"},
    {0x65735543, "fusectl"},    {0x19800202, "mqueue"},     {0xf97cff8c, "selinuxfs"},
    {0x43415d53, "smackfs"},    {0x42494e4d, "binfmt_misc"}, {0x6e736673, "nsfs"},
    {0x50495045, "pipefs"},     {0x534f434b, "sockfs"},     {0x09041934, "anon_inode"},
};

// Why what fd holds is not on a disk's file system ("" when it is).
std::string file_system_fault(int fd, const std::string &subject) {
  struct statfs sfs;
  if (fstatfs(fd, &sfs) != 0) return "";
  const uint32_t magic = (uint32_t)(unsigned long)sfs.f_type;
  for (const auto &fs : kSystemFileSystems)
    if (fs.magic == magic) return subject + " is on the kernel's file system " + fs.name + ", not a disk's";
  return "";
}

}  // namespace

// ---- Access lists ----

namespace {

// Who reads the lists, for a list that cannot be parsed.
constexpr const char *kReader = "the engine";

// Why not every user may read the file, or pass the folder, that fd holds
// (its entry, when given) already, by its mode or an access list ("" when
// every user may): what the engine copies where anyone reads it must be
// no more private than that.
std::string shown_fault(int fd, const char *entry, const struct stat &st, const std::string &subject) {
  const bool folder = S_ISDIR(st.st_mode);
  const std::string cannot = subject + (folder ? " may not be passed" : " may not be read") + " by every user";
  const mode_t all = folder ? (S_IXGRP | S_IXOTH) : (S_IRGRP | S_IROTH);
  if ((st.st_mode & all) != all) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    return cannot + " (mode " + mode + ")";
  }
  bool has_list = false;
  const unsigned want = folder ? 1 : 4;
  std::string left_out;
  const std::string fault = access_list_judge(
      fd, entry, st.st_gid, &has_list,
      [&](const access_list &list) {
        for (const access_list_entry &e : list.entries) {
          if (e.whom == access_list_entry::owner) continue;
          if (list.decisive ? !(e.bits & want) : e.denies && (e.bits & want)) return left_out = access_list_whom(e);
        }
        return std::string();
      },
      kReader);
  if (!left_out.empty()) return cannot + " (its access list leaves out " + left_out + ")";
  return fault.empty() ? "" : subject + " " + fault;
}

// Why a file of size bytes is too large to be read ("" when it is not).
std::string size_fault(const struct stat &st, int64_t max_bytes) {
  if ((int64_t)st.st_size <= max_bytes) return "";
  return "it holds " + std::to_string((long long)st.st_size) + " bytes, more than the " +
         std::to_string((long long)max_bytes) + " such a file may hold";
}

// Tells the user, once until the folder is taken again, that the
// configuration folder is not used and why. The message cannot reach the
// error log, which lies in that folder.
void tell_config_dir_refused(const std::string &folder, const std::string &why) {
  const std::string told = folder + "\n" + why;
  {
    std::lock_guard lock(config_dir_mutex);
    if (config_dir_refusal_told == told) return;
    config_dir_refusal_told = told;
  }
  Q_error(7, "The configuration folder %s is not used: %s\n", platform_shown(folder).c_str(), why.c_str());
}

// The configuration folder was reached: a later refusal is told again.
void config_dir_taken() {
  std::lock_guard lock(config_dir_mutex);
  config_dir_refusal_told.clear();
}

// How a name is followed to the folder that holds its last part.
struct name_walk {
  int fd = -1;               // the folder reached so far, opened O_PATH
  bool checked = false;      // folders are checked as configuration
  bool shown = false;        // folders must let every user pass
  std::string why;           // why the walk stopped
  bool refused = false;      // it stopped at something it may not use
  bool tells = false;        // a refused configuration folder is told of
  ~name_walk() {
    if (fd >= 0) close(fd);
  }
  int fail(int e) {
    char buffer[256];
    why = error_text(e, buffer, sizeof buffer);
    errno = e;
    return -1;
  }
  int refuse(std::string text, int e) {
    why = std::move(text);
    refused = true;
    errno = e;
    return -1;
  }
  // Checks the folder fd holds (named subject) as the walk asks.
  int check_folder(const std::string &subject) {
    if (!checked && !shown) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errno);
    std::string fault;
    if (checked) fault = trust_fault(fd, nullptr, st, subject);
    if (checked && fault.empty()) fault = file_system_fault(fd, subject);
    if (!fault.empty()) return refuse(fault, EPERM);
    if (shown) fault = shown_fault(fd, nullptr, st, subject);
    return fault.empty() ? 0 : refuse(fault, EACCES);
  }
  // Steps into the folder name of the one reached, never through a link;
  // prefix is the name so far, for messages.
  int step(const char *name, const std::string &prefix) {
    const std::string subject = "its folder " + platform_shown(prefix);
    struct stat named;
    if (fstatat(fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISLNK(named.st_mode)) return refuse(subject + " is a link, which is not followed", ELOOP);
    if (!S_ISDIR(named.st_mode)) return fail(ENOTDIR);
    int next = openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(errno == ELOOP ? ENOTDIR : errno);
    close(fd);
    fd = next;
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errno);
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino)
      return refuse("another folder was put at " + platform_shown(prefix) + " while it was followed", EPERM);
    return check_folder(subject);
  }
  // Follows path to the folder of its last part, which goes to *last ("."
  // for a path with no parts). The walk starts at the configuration folder
  // when path lies in it, else at "/" (checked too) or at the current
  // folder. The configuration folder is reached as trusted_folder_open
  // walks to it; one that is not trusted is as good as missing (ENOENT),
  // and the user is told why once.
  int to_parent(const char *path, std::string *last) {
    std::string config = get_config_dir();
    while (config.size() > 1 && config.back() == '/') config.pop_back();
    const size_t n = config.size();
    size_t at = 0;
    if (n > 1 && strncmp(path, config.c_str(), n) == 0 && path[n] == '/') {
      std::string refusal;
      fd = trusted_folder_open(config.c_str(), &refusal);
      at = n;
      if (fd < 0) {
        const int e = errno;
        if (refusal.empty()) return fail(e);
        if (tells) tell_config_dir_refused(config, refusal);
        return fail(ENOENT);
      }
      config_dir_taken();
    } else if (path[0] == '/') {
      fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail(errno);
      if (check_folder("its folder /") != 0) return -1;
    } else {
      fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail(errno);
    }
    // The parts after the start: (offset, length) each.
    std::vector<std::pair<size_t, size_t>> parts;
    const size_t total = strlen(path);
    while (at < total) {
      while (at < total && path[at] == '/') at++;
      size_t end = at;
      while (end < total && path[end] != '/') end++;
      if (end > at) parts.emplace_back(at, end - at);
      at = end;
    }
    if (parts.empty()) {
      *last = ".";
      return 0;
    }
    for (size_t i = 0; i + 1 < parts.size(); i++) {
      const std::string name(path + parts[i].first, parts[i].second);
      if (step(name.c_str(), std::string(path, parts[i].first + parts[i].second)) != 0) return -1;
    }
    *last = std::string(path + parts.back().first, parts.back().second);
    return 0;
  }
};

// Opens a file of the engine's own (see open_config_file): the descriptor,
// or -1 with errno set and *why saying why; *refused is set when the file
// is there but is not one the engine may use.
int open_own_fd(const char *path, const open_mode &m, int flags, int64_t max_bytes, std::string *why,
                bool *refused) {
  *refused = false;
  const bool reads = !m.writes;
  name_walk walk;
  walk.checked = reads && !(flags & OPEN_FILE_SHARED);
  walk.shown = reads && (flags & OPEN_FILE_PUBLIC);
  // Reads tell of a refused configuration folder; the logs' writes do not,
  // so that the error log, which opens its file under its own lock, never
  // reports while it holds it.
  walk.tells = reads;
  std::string last;
  if (walk.to_parent(path, &last) != 0) {
    int e = errno;
    *why = walk.why;
    *refused = walk.refused;
    errno = e;
    return -1;
  }
  const int dir = walk.fd;
  const char *name = last.c_str();
  const int base = m.access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto refuse = [&](int fd, std::string text, int e) {
    if (fd >= 0) close(fd);
    *why = std::move(text);
    *refused = true;
    errno = e;
    return -1;
  };
  auto fail = [&](int e) {
    char buffer[256];
    *why = error_text(e, buffer, sizeof buffer);
    errno = e;
    return -1;
  };
  // What is read must be a disk's file: the folder is looked at before
  // anything in it is opened.
  if (reads) {
    std::string fault = file_system_fault(dir, "it");
    if (!fault.empty()) return refuse(-1, fault, EPERM);
  }
  bool made = false;
  int fd = -1;
  if (m.writes) {
    // A new file first: made by this open, it can be no one else's.
    fd = openat(dir, name, base | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) made = true;
    else if (errno != EEXIST) return fail(errno);
  }
  // Checks what is at the name, then what was opened (the same file).
  // A file kept from some users (for a copy that anyone reads) is refused
  // with EACCES.
  int hidden = EPERM;
  auto fault_of = [&](int at, const char *entry, const struct stat &st) {
    std::string fault = own_file_fault(st);
    if (fault.empty() && walk.checked) fault = trust_fault(at, entry, st, "it");
    if (fault.empty() && reads) fault = size_fault(st, max_bytes);
    if (fault.empty() && walk.shown) {
      fault = shown_fault(at, entry, st, "it");
      if (!fault.empty()) hidden = EACCES;
    }
    return fault;
  };
  struct stat named;
  if (!made) {
    // What is at the name is looked at before it is opened, so that a
    // device, or a file the engine may not take, is never touched; the
    // open checks again below.
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    std::string fault = fault_of(dir, name, named);
    if (!fault.empty()) return refuse(-1, fault, S_ISLNK(named.st_mode) ? ELOOP : hidden);
    fd = openat(dir, name, base);
    if (fd < 0) {
      int e = errno;
      if (e == ELOOP) return refuse(-1, kind_fault(S_IFLNK), e);
      return fail(e);
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return fail(e);
  }
  std::string fault = fault_of(fd, nullptr, st);
  if (fault.empty() && !made && (st.st_dev != named.st_dev || st.st_ino != named.st_ino))
    fault = "another file was put at its name while it was opened";
  if (fault.empty() && reads) fault = file_system_fault(fd, "it");
  if (!fault.empty()) return refuse(fd, fault, hidden);
  // Only the file this open made gets the shared mode; an existing file
  // keeps the one it has.
  if (made) fchmod(fd, 0666);
  if (m.empties && !made && ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return fail(e);
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Opens any file the way fopen does, following links; only a file this
// open makes gets permissions 0666. Null with errno set on failure.
FILE *open_followed(const char *path, const char *mode, const open_mode &m) {
  if (m.writes) {
    int fd = open(path, m.access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);
      FILE *f = fdopen(fd, mode);
      if (!f) {
        int e = errno;
        close(fd);
        errno = e;
      }
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return fopen(path, mode);
}

// Reports a failed open as the flags ask: "Write of" for mode 'w', "Open
// of" otherwise, at level 8, then aborts for OPEN_FILE_ABORT. A refused
// file of the engine's own is reported also with flags 0, at level 7.
void report_open_failure(const char *path, const char *mode, int flags, const char *reason, bool refused) {
  const bool asked = (flags & (OPEN_FILE_ABORT | OPEN_FILE_REPORT)) != 0;
  if (!asked && !refused) return;
  const std::string shown = platform_shown(path ? path : "");
  const int level = asked ? 8 : 7;
  if (mode && mode[0] == 'w')
    Q_error(level, "Write of %s failed at open: %s\n", shown.c_str(), reason);
  else
    Q_error(level, "Open of %s failed: %s\n", shown.c_str(), reason);
  if (flags & OPEN_FILE_ABORT) abort_to_top_level_cxx(1);
}

}  // namespace

FILE *open_file(const char *path, const char *mode, int flags) {
  open_mode m{};
  FILE *f = nullptr;
  if (path && parse_mode(mode, &m)) {
    f = open_followed(path, mode, m);
  } else {
    errno = EINVAL;
  }
  if (f) return f;
  char buffer[256];
  report_open_failure(path, mode, flags, error_text(errno, buffer, sizeof buffer), false);
  return nullptr;
}

FILE *open_config_file(const char *path, const char *mode, int flags, std::string *why_not,
                       bool *was_refused, int64_t max_bytes) {
  open_mode m{};
  std::string why;
  bool refused = false;
  int fd = -1;
  if (path && *path && parse_mode(mode, &m)) {
    fd = open_own_fd(path, m, flags, max_bytes, &why, &refused);
  } else {
    char buffer[256];
    why = error_text(errno = path && !*path ? ENOENT : EINVAL, buffer, sizeof buffer);
  }
  FILE *f = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (f) return f;
  int e = errno;
  if (fd >= 0) {
    char buffer[256];
    why = error_text(e, buffer, sizeof buffer);
    close(fd);
  }
  if (was_refused) *was_refused = refused;
  if (why_not) {
    *why_not = why;
  } else {
    report_open_failure(path, mode, flags, why.c_str(), refused);
  }
  errno = e;
  return nullptr;
}

int close_file(FILE *stream) {
  if (!stream) return 0;
  if (fclose(stream) == 0) return 0;
  int err = errno;
  Q_error(8, "Close file failed.");
  char buffer[256];
  fprintf(stderr, "Reason: %s\n", error_text(err, buffer, sizeof buffer));
  return -1;
}

void check_all_files_closed() {}

int file_exists(const char *path) {
  if (!path || !*path) return 0;
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

int delete_file(const char *path) {
  if (!path || !*path) return 0;
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path);
}

void dir_visit_files(const char *folder, dir_visit_fun visit, void *user_data) {
  DIR *dir = folder ? opendir(folder) : nullptr;
  if (!dir) {
    Q_error(7, "Can't open directory %s: error %d\n", folder ? folder : "", folder ? errno : EINVAL);
    return;
  }
  while (struct dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = std::string(folder) + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (visit) visit(path.c_str(), user_data);
  }
  closedir(dir);
}

int visit_config_folder(const char *folder, config_visit_fun visit, void *user_data, std::string *why_not,
                        bool *refused) {
  name_walk walk;
  walk.checked = true;
  walk.tells = true;
  std::string last;
  auto stop = [&] {
    int e = errno;
    if (why_not) *why_not = walk.why;
    if (refused) *refused = walk.refused;
    errno = e;
    return -1;
  };
  if (!folder || !*folder) {
    walk.fail(ENOENT);
    return stop();
  }
  if (walk.to_parent(folder, &last) != 0) return stop();
  if (last != "." && walk.step(last.c_str(), folder) != 0) return stop();
  int fd = openat(walk.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walk.fail(errno);
    return stop();
  }
  DIR *dir = fdopendir(fd);
  if (!dir) {
    walk.fail(errno);
    close(fd);
    return stop();
  }
  std::string path;
  while (struct dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    path.assign(folder).append("/").append(entry->d_name);
    config_entry e{fd, entry->d_name, path.c_str()};
    if (visit && !visit(e, user_data)) break;
  }
  closedir(dir);
  return 0;
}

std::string config_entry_fault(const config_entry &entry) {
  struct stat st;
  if (fstatat(entry.folder_fd, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    char buffer[256];
    return error_text(errno, buffer, sizeof buffer);
  }
  std::string fault = own_file_fault(st);
  if (fault.empty()) fault = trust_fault(entry.folder_fd, entry.name, st, "it");
  return fault;
}


const char *get_config_dir() {
  if (!config_dir_cached.load(std::memory_order_acquire)) {
    std::lock_guard lock(config_dir_mutex);
    if (!config_dir_cached.load(std::memory_order_relaxed)) {
      const char *env = getenv("DODADIVA_DOROD_ADO");
      config_dir_path = env && *env ? env : kDefaultConfigDir;
      config_dir_cached.store(true, std::memory_order_release);
    }
  }
  return config_dir_path.c_str();
}

const char *shake_get_config_dir() { return get_config_dir(); }

void reset_config_dir_cache() {
  std::lock_guard lock(config_dir_mutex);
  config_dir_cached.store(false, std::memory_order_release);
  config_dir_refusal_told.clear();
}

char *get_command_line(char *buffer, int size, int pid) {
  if (!buffer || size < 1) return nullptr;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", pid == 0 ? (long)getpid() : (long)pid);
  FILE *f = fopen(path, "r");
  if (!f) return nullptr;
  size_t n = fread(buffer, 1, (size_t)size - 1, f);
  fclose(f);
  buffer[n] = '\0';
  return n > 0 ? buffer : nullptr;
}

// ---- Time ----

double get_seconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)(tv.tv_sec - kEpoch1997) + tv.tv_usec * 0.000001;
}

double get_time_sec() { return get_seconds(); }

int32_t get_time_msec() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // 32-bit arithmetic that wraps, done unsigned so that it is defined.
  uint32_t secs = (uint32_t)(tv.tv_sec - kEpochMsec);
  return (int32_t)(secs * 1000u + (uint32_t)(tv.tv_usec / 1000));
}

void wait_f_seconds(float seconds) {
  double want = (double)(seconds * 1000.0f) + 0.5;
  // Nothing to wait for 0 or less, NaN included; a wait longer than INT_MAX
  // milliseconds (about 24 days) is cut to that.
  if (!(want >= 1.0)) return;
  long ms = want >= (double)INT_MAX ? INT_MAX : (long)want;
  struct timespec req = {ms / 1000, (ms % 1000) * 1000000L};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

long set_timer_mark() {
  long now = processor_ticks();
  timer_mark = now;
  return now;
}

float seconds_since_mark() {
  uint32_t diff = (uint32_t)processor_ticks() - (uint32_t)timer_mark.load();
  return (float)(diff * 0.01);
}

void set_processor_ticks_source(long (*ticks)()) { ticks_source = ticks; }

// ---- Strings ----

char *safe_strcpy(char *dest, const char *src, int size) {
  if (!dest || size < 1) return dest;
  strncpy(dest, src ? src : "", (size_t)size);
  dest[size - 1] = '\0';
  return dest;
}

char *string_downcase(const char *src, char *dest) {
  if (!dest) return dest;
  if (!src) src = "";
  size_t i = 0;
  for (; src[i]; i++) dest[i] = (char)tolower((unsigned char)src[i]);
  dest[i] = '\0';
  return dest;
}

const char *stristr(const char *text, const char *pattern) {
  if (!text || !pattern || !*pattern) return nullptr;
  for (const char *start = text; *start; start++) {
    const char *t = start;
    const char *p = pattern;
    while (*t && *p && tolower((unsigned char)*t) == tolower((unsigned char)*p)) {
      t++;
      p++;
    }
    if (!*p) return start;
  }
  return nullptr;
}

char *stristr(char *text, const char *pattern) {
  return const_cast<char *>(stristr(static_cast<const char *>(text), pattern));
}

void beep() { fputc('\a', stderr); }

int is_altivec_available() { return 0; }
