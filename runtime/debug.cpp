// Debug output: print_dbg into the debug stream under the debug lock while
// workers run, and _dbgprint filtered by per-name levels. The level sources
// are scanned once at the first level lookup; no entry is kept.
#include "runtime/debug.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/runner.h"

namespace {
constexpr int kMessageSize = 2048;       // 2047 characters and the terminator
constexpr size_t kEntriesTextMax = 511;  // characters of one text of entries scanned
constexpr int kLineSize = 256;           // a level-file line: 255 characters
constexpr const char *kLevelFile = "/tmp/vazadara.dbg";

// The debug stream; null until chosen.
std::atomic<FILE *> debug_stream{nullptr};

// The debug lock, created at the first level lookup, destroyed by
// free_dbg_mutex.
pthread_mutex_t dbg_lock;
std::atomic<bool> dbg_lock_present{false};

// Level state, written by the first lookup under lookup_mutex (recursive,
// so that a lookup reached from inside the reader is stopped by the flags
// rather than a deadlock). Threads that come while it runs wait for it.
std::recursive_mutex lookup_mutex;
std::atomic<bool> debug_initialised{false};  // the first lookup has finished
bool lookup_started = false;      // the first lookup has begun
bool reading_levels = false;      // the level reader is running
int default_level = 0;            // level of messages without a name
debug_level_entry *level_list = nullptr;  // always empty in this system
int entries_scanned = 0;          // entries the first lookup scanned and dropped
std::string level_file_path = kLevelFile;  // where the level file is looked for

FILE *stream_or_stderr() {
  FILE *f = debug_stream.load();
  if (!f) {
    FILE *expected = nullptr;
    debug_stream.compare_exchange_strong(expected, stderr);
    f = debug_stream.load();
  }
  return f;
}

// Writes a whole message to the debug stream.
void write_debug(const char *message) {
  bool locked = dbg_lock_present.load() && mp_workers_running_flag.load() != 0;
  if (locked) pthread_mutex_lock(&dbg_lock);
  FILE *f = stream_or_stderr();
  fputs(message, f);
  fflush(f);
  if (locked) pthread_mutex_unlock(&dbg_lock);
}

// Scans a text of entries "name=level", separated by runs of ';' and blanks.
// At most 511 characters are looked at; names are cut at 127 characters. The
// pairs are counted and dropped: nothing keeps levels in this system.
void scan_entries(const char *text) {
  if (!text || !*text) return;
  std::string s(text, strnlen(text, kEntriesTextMax));
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ';' || s[i] == ' ')) i++;
    size_t end = i;
    while (end < s.size() && s[end] != ';' && s[end] != ' ') end++;
    if (end > i) {
      std::string piece = s.substr(i, end - i);
      char name[128];
      int level;
      if (sscanf(piece.c_str(), "%127[^=]=%d", name, &level) == 2) entries_scanned++;
    }
    i = end;
  }
}

// Reads the level file line by line (comments start with '#'). Only a
// regular file is read: links are not followed and a fifo or device is never
// waited on.
void scan_level_file() {
  int fd = open(level_file_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return;
  }
  char line[kLineSize];
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    line[strcspn(line, "\r\n")] = '\0';
    scan_entries(line);
  }
  fclose(f);
}

// The first level lookup: creates the debug lock, chooses the stream and
// scans the level sources, once per process.
void first_level_lookup() {
  if (debug_initialised.load(std::memory_order_acquire)) return;
  std::lock_guard lock(lookup_mutex);
  if (debug_initialised.load(std::memory_order_relaxed) || lookup_started) return;
  lookup_started = true;
  if (!dbg_lock_present.load()) {
    int rc = pthread_mutex_init(&dbg_lock, nullptr);
    if (rc != 0) {
      errno = rc;
      perror("Can't init mem semaphore");
    } else {
      dbg_lock_present = true;
    }
  }
  stream_or_stderr();
  if (!reading_levels) {
    print_dbg("DBG INIT: ");
    reading_levels = true;
    scan_entries(getenv("VAZADARA_DEBUG"));
    scan_level_file();
    reading_levels = false;
    print_dbg("\n");
  }
  debug_initialised.store(true, std::memory_order_release);
}

int level_for(const char *name) {
  if (!name || !*name) return default_level;
  for (debug_level_entry *e = level_list; e; e = e->next)
    if (strcmp(e->name, name) == 0) return e->level;
  return 0;
}
}  // namespace

void print_dbg(const char *format, ...) {
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  write_debug(message);
}

FILE *set_debug_fd(FILE *stream) {
  debug_stream = stream ? stream : stderr;
  return debug_stream.load();
}

FILE *get_debug_fd() { return debug_stream.load(); }

void _dbgprint(const char *name, int level, const char *format, ...) {
  first_level_lookup();
  if (level > level_for(name)) return;
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  print_dbg("%s", message);
}

int get_debug_level(const char *name) {
  first_level_lookup();
  return level_for(name);
}

void set_debug_level(const char *, int) {}

void reset_debug() {}

void dump_debug_levels() {
  printf("Debug levels: \n\tdefault: %d\n", default_level);
  for (debug_level_entry *e = level_list; e; e = e->next) printf("\t%s = %d\n", e->name, e->level);
}

void free_dbg_mutex() {
  if (dbg_lock_present.exchange(false)) pthread_mutex_destroy(&dbg_lock);
}

int debug_entries_scanned() { return entries_scanned; }

void set_debug_level_file(const char *path) { level_file_path = path ? path : kLevelFile; }

void reset_debug_state() {
  std::lock_guard lock(lookup_mutex);
  free_dbg_mutex();
  debug_initialised = false;
  lookup_started = false;
  reading_levels = false;
  entries_scanned = 0;
  debug_stream = nullptr;
}
