// Files, folders, the configuration folder, the clock and the small string
// routines beside them.
#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

#include "platform/clock.h"
#include "platform/shown.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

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

// Opens a file of the engine's own (see open_config_file): the descriptor,
// or -1 with errno set and *why saying why; *refused is set when the file
// is there but is not one the engine may use.
int open_own_fd(const char *path, const open_mode &m, std::string *why, bool *refused) {
  *refused = false;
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
  bool made = false;
  int fd = -1;
  if (m.writes) {
    // A new file first: made by this open, it can be no one else's.
    fd = open(path, base | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) made = true;
    else if (errno != EEXIST) return fail(errno);
  }
  struct stat named;
  if (!made) {
    // What is at the name is looked at before it is opened, so that a
    // device is never touched; the open checks again below.
    if (lstat(path, &named) != 0) return fail(errno);
    std::string fault = own_file_fault(named);
    if (!fault.empty()) return refuse(-1, fault, S_ISLNK(named.st_mode) ? ELOOP : EPERM);
    fd = open(path, base);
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
  std::string fault = own_file_fault(st);
  if (fault.empty() && !made && (st.st_dev != named.st_dev || st.st_ino != named.st_ino))
    fault = "another file was put at its name while it was opened";
  if (!fault.empty()) return refuse(fd, fault, EPERM);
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
                       bool *was_refused) {
  open_mode m{};
  std::string why;
  bool refused = false;
  int fd = -1;
  if (path && *path && parse_mode(mode, &m)) {
    fd = open_own_fd(path, m, &why, &refused);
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
