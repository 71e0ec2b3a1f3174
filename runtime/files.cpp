// Files, folders, the configuration folder, the clock and the small string
// routines beside them.
#include "runtime/files.h"

#include <dirent.h>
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

FILE *open_file(const char *path, const char *mode, int flags) {
  FILE *f = nullptr;
  if (path && mode) {
    f = fopen(path, mode);
  } else {
    errno = EINVAL;
  }
  if (f) {
    // Files we create must be shareable whatever the creation mask; the mode
    // is set on the open descriptor, never again by path.
    if (mode[0] == 'w' || mode[0] == 'a') fchmod(fileno(f), 0666);
    return f;
  }
  int err = errno;
  if (flags & (OPEN_FILE_ABORT | OPEN_FILE_REPORT)) {
    char buffer[256];
    const char *reason = error_text(err, buffer, sizeof buffer);
    if (mode && mode[0] == 'w')
      Q_error(8, "Write of %s failed at open: %s\n", path ? path : "", reason);
    else
      Q_error(8, "Open of %s failed: %s\n", path ? path : "", reason);
    if (flags & OPEN_FILE_ABORT) abort_to_top_level_cxx(1);
  }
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
