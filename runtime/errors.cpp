// Error reporting and the error log: Q_error formats a message, appends it to
// "q_error_log.txt" in the configuration folder and hands it to the installed
// error handler; display_message logs a message and shows it to the user.
#include "runtime/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/shown.h"
#include "runtime/alerts.h"
#include "runtime/files.h"
#include "runtime/quoted_files.h"
#include "runtime/trust.h"

// level  name
const char *const error_level_names[10] = {
    /* 0 */ "",
    /* 1 */ "Info",
    /* 2 */ "Note",
    /* 3 */ "Info",
    /* 4 */ "Note",
    /* 5 */ "",
    /* 6 */ "Alert",
    /* 7 */ "Warning",
    /* 8 */ "Error",
    /* 9 */ "Fatal Error",
};

namespace {
constexpr int kMessageSize = 1024;        // Q_error's buffer: 1023 characters and the terminator
constexpr size_t kMaxLoggedText = 4056;   // characters of a message kept in a log line
constexpr off_t kLogRotateSize = 20480;   // a log larger than this is moved to the backup
constexpr double kBurstGapSeconds = 60.0; // a longer pause starts a new burst
constexpr const char *kLogName = "q_error_log.txt";

// The installed handlers; never null.
std::atomic<error_handler> current_error_handler{default_error_handler};
std::atomic<display_message_handler> current_display_handler{default_display_message_handler};

// Guards the burst state and every read, rotation and append of the log.
std::mutex log_mutex;
int error_count = 0;           // lines logged in the current burst
double last_error_time = 0.0;  // time of the previous logged line, seconds
time_t (*log_clock)() = nullptr;  // test clock; null reads time()
std::string refused_log_reported;  // the refused log the handler was told of, or ""
std::string rotated_log;           // the log this process moved to the backup, or ""
bool full_log_noted = false;       // the rotated log has taken the line saying it is full

// The innermost quoted-file scope of this thread, or null.
thread_local quoted_file_scope *innermost_quoted_file = nullptr;

time_t log_now() { return log_clock ? log_clock() : time(nullptr); }

// Length of text without its trailing '\r' and '\n' characters.
size_t trimmed_length(const char *text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
  return n;
}

// What becomes of the next line of a log.
enum class log_room {
  append,   // the log takes the line
  rotated,  // the log was moved to the backup; a new log takes the line
  full,     // the log this process rotated is past the size again
};

// Moves the log name in folder, once it has grown past the limit, to the
// backup, replacing an older backup, once in a process: a log this process
// moved already is left as it is (the backup holds what was there before the
// process began). The folder is reached as every file of the configuration
// is, judged from "/" down, and the names are moved inside the folder so
// reached: in a folder that is not trusted nothing is moved. When the move
// fails (something that is no file of the log's own stands at the backup's
// name) the log is kept whole and grows on: no line is lost at another
// user's will. Only a regular file is moved: a link or another kind stays
// where it is (and is refused when it is opened).
log_room rotate_if_large(const std::string &folder, const char *name) {
  const std::string log_path = folder + "/" + name;
  std::string why;
  const int dir = trusted_folder_open(folder.c_str(), &why);
  if (dir < 0) return log_room::append;
  struct stat st;
  log_room room = log_room::append;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogRotateSize) {
    if (rotated_log == log_path) {
      room = log_room::full;
    } else {
      const std::string backup = std::string(name) + ".bak";
      struct stat old;
      if (fstatat(dir, backup.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(old.st_mode))
        unlinkat(dir, backup.c_str(), 0);
      if (renameat(dir, name, dir, backup.c_str()) == 0) {
        rotated_log = log_path;
        room = log_room::rotated;
      }
    }
  }
  close(dir);
  return room;
}

// Counts the newlines before position end of the file fd holds.
long newlines_before(int fd, long end) {
  long count = 0;
  char buffer[8192];
  for (long at = 0; at < end;) {
    const size_t want = (size_t)std::min<long>((long)sizeof buffer, end - at);
    const ssize_t got = pread(fd, buffer, want, at);
    if (got <= 0) break;
    count += std::count(buffer, buffer + got, '\n');
    at += got;
  }
  return count;
}
}  // namespace

namespace {

// Appends one line under the log lock; answers what the handler must hear
// of the log itself ("" for nothing).
std::string append_log_line(const char *text, size_t n) {
  std::lock_guard lock(log_mutex);
  time_t now = log_now();
  if ((double)now - last_error_time > kBurstGapSeconds) error_count = 0;
  last_error_time = (double)now;

  // ctime form without its newline: "Wed Jun 30 21:49:08 1993".
  char stamp[64] = "";
  if (ctime_r(&now, stamp)) {
    size_t len = strlen(stamp);
    if (len > 0 && stamp[len - 1] == '\n') stamp[len - 1] = '\0';
  }

  const std::string folder = get_config_dir();
  std::string log_path = folder + "/" + kLogName;
  const log_room room = rotate_if_large(folder, kLogName);
  if (room != log_room::full) full_log_noted = false;
  std::string why;
  bool refused = false;
  if (room != log_room::full || !full_log_noted) {
    if (FILE *f = open_config_file(log_path.c_str(), "a", 0, &why, &refused)) {
      if (room == log_room::full) {
        fprintf(f, "%s: The later messages of process %ld are not logged while the log is past %ld bytes: it moved "
                "the log to its backup once already.\n", stamp, (long)getpid(), (long)kLogRotateSize);
        full_log_noted = true;
      } else {
        fprintf(f, "%s: %.*s\n", stamp, (int)n, text);
      }
      fclose(f);
    }
  }
  error_count++;
  // A log that is there but is a link or not a file of its own is left
  // alone; the handler hears of it once (not the log, which cannot take
  // it), until the log can be written again.
  if (!refused) {
    refused_log_reported.clear();
    return "";
  }
  if (refused_log_reported == log_path) return "";
  refused_log_reported = log_path;
  return "The error log " + platform_shown(log_path) + " is not written: " + why + ".";
}

}  // namespace

void log_error(const char *text) {
  if (!text) text = "";
  // Words of a file not every user may read stay out of the shared log.
  const std::string instead = quoted_file_scope::log_text_for_this_thread();
  if (!instead.empty()) text = instead.c_str();
  size_t n = trimmed_length(text);
  if (n > kMaxLoggedText) n = kMaxLoggedText;
  std::string warning = append_log_line(text, n);
  if (!warning.empty()) current_error_handler.load()(7, warning.c_str());
}

void Q_error(int level, const char *format, ...) {
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  log_error(message);
  if ((unsigned)level > 9) level = 7;
  current_error_handler.load()(level, message);
}

void format_err_message(int level, const char *text, char *buffer, int size) {
  if (!buffer || size <= 0) return;
  if (!text) text = "";
  if ((unsigned)level > 9) level = 7;
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == '\n') len--;
  int n = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
  if (n > size - 20) n = size - 20;
  if (n < 0) n = 0;
  const char *name = error_level_names[level];
  if (level == 5)
    snprintf(buffer, (size_t)size, "\a%.*s", n, text);
  else if (level == 0)
    snprintf(buffer, (size_t)size, "%.*s", n, text);
  else if (level == 1 || level == 2)
    snprintf(buffer, (size_t)size, "%s: %.*s", name, n, text);
  else
    snprintf(buffer, (size_t)size, "%s:\a %.*s", name, n, text);
}

error_handler Q_set_err_handler(error_handler handler) {
  return current_error_handler.exchange(handler ? handler : default_error_handler);
}

display_message_handler set_display_message_handler(display_message_handler handler) {
  return current_display_handler.exchange(handler ? handler : default_display_message_handler);
}

void display_message(const char *message, const char *title) {
  if (!message || !*message) return;
  log_error(message);
  current_display_handler.load()(message, title);
}

int suppress_errors_p() {
  std::lock_guard lock(log_mutex);
  return error_count > 5 ? 1 : 0;
}

int default_error_handler(int level, const char *text) {
  char buffer[kMessageSize];
  format_err_message(level, text, buffer, kMessageSize - 1);
  fputs(buffer, stderr);
  fputc('\n', stderr);
  fflush(stderr);
  if (level == 9) exit(1);
  return 0;
}

int default_display_message_handler(const char *message, const char *title) {
  show_error_dialog(title, message, 0);
  return 0;
}

quoted_file_scope::quoted_file_scope(const char *path, FILE *file)
    : path_(path ? path : ""), file_(file), outer_(innermost_quoted_file) {
  // The file is judged by the open the diagnostic log makes of what it
  // copies; a file that cannot be judged is taken as private.
  std::string why;
  bool refused = false;
  const int64_t any_size = INT64_MAX;
  if (FILE *f = open_config_file(path_.c_str(), "r", OPEN_FILE_PUBLIC, &why, &refused, any_size)) {
    fclose(f);
  } else {
    private_ = refused && errno == EACCES ? why : "it could not be looked at (" + why + ")";
  }
  innermost_quoted_file = this;
}

quoted_file_scope::~quoted_file_scope() { innermost_quoted_file = outer_; }

std::string quoted_file_scope::log_text_for_this_thread() {
  const quoted_file_scope *s = innermost_quoted_file;
  while (s && s->private_.empty()) s = s->outer_;
  if (!s) return "";
  std::string where = platform_shown(s->path_);
  if (s->file_) {
    const long at = ftell(s->file_);
    // The line of the last character read (the first line before any).
    if (at >= 0) where += " line " + std::to_string(1 + newlines_before(fileno(s->file_), at > 0 ? at - 1 : 0));
  }
  return where + ": a message on this file is shown only to the user who ran the engine, as " + s->private_ + ".";
}

void set_error_log_clock(time_t (*now)()) {
  std::lock_guard lock(log_mutex);
  log_clock = now;
}
