// The diagnostic log: the scrambled in-memory buffer, its base64 file form,
// and the writer that collects the whole log.
#include "runtime/diaglog.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/carbon.h"
#include "platform/shown.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/hostservices.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

// Gathers a diagnostic report in a growing memory buffer and writes it out as base64 text.
// write_log_file drives the whole run: it empties the buffer, adds each section through add_to_log
// and printf_to_log, copies in other logs, and ends with flush_log_to_file, which encodes, writes
// and empties the buffer again. All text passes through append_bytes, which XORs each byte with a
// key that steps on per byte. Buffer, length and key are shared without a lock, so only one thread
// at a time may use the log.
const char *Vazadara_version_name = "2.03 for Shake 4.10";
float Vazadara_version_num = 2.03f;

log_render_info_fun log_render_info = nullptr;
// clear_log passes the block to free, so a replacement must return memory that free accepts, and
// must leave the old block alone when it returns null.
void *(*log_realloc)(void *block, int ignored, int size) = realloc_check_fun;

namespace {

constexpr unsigned char SCRAMBLE_SEED = 0xA7;
constexpr unsigned char SCRAMBLE_STEP = 0x3B;
constexpr int LINE_CHARS = 64;     // base64 characters per line of the file
constexpr int FILE_CHUNK = 4096;   // bytes read at a time from a copied file
constexpr int LOG_LINE_MAX = 1024; // formatting buffer of printf_to_log

// The log buffer: used bytes, then a zero byte; capacity >= used + 1 while
// an array exists.
unsigned char *log_data = nullptr;
int log_used = 0;
int log_capacity = 0;
// The key for the next byte, equal to log_scramble_key(log_used); the two must change together or
// the rest of the log cannot be read back.
unsigned char log_key = SCRAMBLE_SEED;

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void out_of_memory(long size) {
  Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", size);
  abort_to_top_level_cxx(-100);
}

// Appends n bytes, scrambled.
void append_bytes(const char *bytes, int n) {
  if (n <= 0) return;
  // The extra 1 is for the closing zero. Ten bytes into an empty log need 11 and allocate 1034;
  // the spare kilobyte lets short lines follow without a new allocation each time.
  long need = (long)log_used + n + 1;
  if (log_capacity < need) {
    long size = (long)log_used + n + 1024;
    if (size > INT_MAX) out_of_memory(size);
    void *grown = log_realloc(log_data, 0, (int)size);
    // On failure the old array is still valid and still owned here.
    if (!grown) out_of_memory(size);
    log_data = (unsigned char *)grown;
    log_capacity = (int)size;
  }
  for (int i = 0; i < n; i++) {
    log_data[log_used + i] = (unsigned char)bytes[i] ^ log_key;
    log_key = (unsigned char)(log_key + SCRAMBLE_STEP);
  }
  log_used += n;
  // This zero is neither scrambled nor counted. A text byte equal to its key also becomes 0, so
  // readers must go by log_used and not look for a terminator.
  log_data[log_used] = 0;
}

const char *or_unknown(const char *s) { return s && *s ? s : "<unknown>"; }

void write_machine_section() {
  add_to_log("\n========= Machine Information =========\n");
  SInt32 version = 0;
  // The version holds one hexadecimal digit per part, the major number taking two: 0x1068 prints
  // as 10.6.8.
  if (Gestalt(gestaltSystemVersion, &version) == noErr)
    printf_to_log("Mac OS X Version: %d%d.%d.%d\n", (version >> 12) & 15, (version >> 8) & 15,
                  (version >> 4) & 15, version & 15);
  else
    add_to_log("Mac OS X Version: unknown\n");

  struct utsname u;
  if (uname(&u) == 0) printf_to_log("%s\n", u.version);

  char host[1025];
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  // gethostname may leave a cut name without a terminator; it was given one byte less than the
  // array, so this last byte is free to close it.
  host[sizeof host - 1] = 0;
  printf_to_log("Host name: %s\n", host);

  // The password entry may be missing (a user id without an entry).
  uid_t uid = getuid();
  struct passwd *pw = getpwuid(uid);
  std::string full_name;
  if (pw && pw->pw_gecos) {
    full_name = pw->pw_gecos;
    // The field may carry more after the name, split by commas: "Full Name,Room 5" is logged as
    // "Full Name".
    size_t comma = full_name.find(',');
    if (comma != std::string::npos) full_name.erase(comma);
  }
  printf_to_log("User %s = %s (%d), home dir %s\n", or_unknown(full_name.c_str()),
                or_unknown(pw ? pw->pw_name : nullptr), (int)uid,
                or_unknown(pw ? pw->pw_dir : nullptr));
  printf_to_log("ncpus: %d\n", mp_get_ncpus());
}

}  // namespace

void clear_log() {
  // The key goes back to the seed along with the length, so the next log again starts with the key
  // of position 0.
  free(log_data);
  log_data = nullptr;
  log_used = 0;
  log_capacity = 0;
  log_key = SCRAMBLE_SEED;
}

void add_to_log(const char *text) {
  if (text) append_bytes(text, (int)strnlen(text, INT_MAX - 2048));
}

void printf_to_log(const char *format, ...) {
  char buf[LOG_LINE_MAX];
  va_list ap;
  va_start(ap, format);
  // A longer line is cut at 1023 characters; add_to_log has no such limit.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  add_to_log(buf);
}

void add_file_contents_to_log(const char *path) {
  // Only logs are copied: several users write them by design. The log is
  // read by anyone, so a file that not every user may read already is left
  // out with a line that says so.
  std::string why;
  bool refused = false;
  FILE *f = open_config_file(path, "r", OPEN_FILE_SHARED | OPEN_FILE_PUBLIC, &why, &refused);
  if (!f) {
    // A refusal with EACCES is noted in the log itself, any other refusal goes to the error
    // report, and a failure that is no refusal is passed over silently. errno is tested before
    // another call can change it.
    if (refused && errno == EACCES) {
      printf_to_log("=== %s is left out: %s.\n", path, why.c_str());
    } else if (refused) {
      Q_error(7, "Open of %s failed: %s\n", platform_shown(path).c_str(), why.c_str());
    }
    return;
  }
  printf_to_log("=== Contents of %s:\n", path);
  char chunk[FILE_CHUNK];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Each chunk goes in as a string: up to its first zero byte.
    append_bytes(chunk, (int)strnlen(chunk, n));
  }
  printf_to_log("=== End of %s.\n", path);
  close_file(f);
}

void print_compile_date_to_log() {
  // __DATE__ is "Mmm dd yyyy", the day padded with a blank.
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char *date = __DATE__;
  // Setting bit 0x20 turns the ASCII capital into a small letter: 'J' (0x4A) becomes 'j' (0x6A).
  char mon[4] = {(char)(date[0] | 0x20), date[1], date[2], 0};
  int month = 0;
  // Each name starts at three times its index: "Mar" matches at offset 6, where m is 2, giving
  // month 3.
  for (int m = 0; m < 12; m++)
    if (strncmp(months + 3 * m, date, 3) == 0) month = m + 1;
  // atoi skips the padding blank and stops at the one before the year, so " 5" gives 5.
  int day = atoi(date + 4);
  int year = atoi(date + 7);
  char text[32];
  snprintf(text, sizeof text, "%d-%s-%d", day, mon, year);
  printf_to_log("Vazadara built on %s (%d/%d/%d)\n", text, month, day, year);
}

const char *getenv_safe(const char *name) {
  const char *v = name ? getenv(name) : nullptr;
  return v ? v : "<not set>";
}

// Every started group of three bytes takes four characters: 1 and 3 bytes give 4, 4 bytes give 8.
// The terminator that base64encode adds is not counted, so out needs one byte more.
int base64encode_len(int n) { return (n + 2) / 3 * 4; }

int base64encode(const unsigned char *data, int n, char *out) {
  char *p = out;
  int i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = (unsigned)data[i] << 16 | (unsigned)data[i + 1] << 8 | data[i + 2];
    *p++ = B64[v >> 18 & 63];
    *p++ = B64[v >> 12 & 63];
    *p++ = B64[v >> 6 & 63];
    *p++ = B64[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". The byte 0x4D alone
  // becomes "TQ==".
  if (i < n) {
    unsigned v = (unsigned)data[i] << 16 | (i + 1 < n ? (unsigned)data[i + 1] << 8 : 0);
    *p++ = B64[v >> 18 & 63];
    *p++ = B64[v >> 12 & 63];
    *p++ = i + 1 < n ? B64[v >> 6 & 63] : '=';
    *p++ = '=';
  }
  *p = 0;
  return (int)(p - out);
}

void flush_log_to_file(const char *path) {
  long enc_len = ((long)log_used + 2) / 3 * 4;
  // malloc_check_fun takes an int size, which four characters for every three bytes outgrow at
  // about 1.6 billion bytes of log.
  if (enc_len + 1 > INT_MAX) out_of_memory(enc_len + 1);
  char *text = (char *)malloc_check_fun((int)enc_len + 1, 0, 0);
  base64encode(log_data ? log_data : (const unsigned char *)"", log_used, text);
  FILE *f = open_config_file(path, "w", 0);
  if (f) {
    // A full line of 64 characters holds 48 whole bytes. 75 bytes of log make 100 characters,
    // written as lines of 64 and 36.
    for (long at = 0; at < enc_len; at += LINE_CHARS) {
      long n = enc_len - at < LINE_CHARS ? enc_len - at : LINE_CHARS;
      fwrite(text + at, 1, (size_t)n, f);
      fputc('\n', f);
    }
    close_file(f);
  }
  free_check_fun(text, 0, 0);
  // Reached even when the file could not be opened, so the log's content is gone after this call
  // either way.
  clear_log();
}

void write_log_file(void *arg) {
  std::string path = std::string(get_config_dir()) + '/' + "q_log.text";
  // Text logged before this point is dropped, so the report holds only what is added below.
  if (log_data || log_used) clear_log();

  time_t now = time(nullptr);
  struct tm local;
  // Stays empty if the local time cannot be found. asctime_r ends its text with a newline, so a
  // blank line follows the heading.
  char when[64] = "";
  if (localtime_r(&now, &local)) asctime_r(&local, when);
  printf_to_log("%s Log: %s\n", "Vazadara Shake", when);

  add_to_log("========= Build information =========\n");
  printf_to_log("Vazadara version %s (%g)%s for %s (%s)\n", Vazadara_version_name,
                (double)Vazadara_version_num, "", "MacOS X (x86)", __VERSION__);
  print_compile_date_to_log();

  add_to_log("\n========= Host information =========\n");
  write_host_info_to_log(arg);
  printf_to_log("Background render? %d\n", render_node_p());

  write_machine_section();

  const char *config = get_config_dir();
  add_to_log("\n========= Environment/Registry Settings =========\n");
  printf_to_log("config dir: %s\n", config);
  printf_to_log("DODADIVA_DOROD_ADO: %s\n", getenv_safe("DODADIVA_DOROD_ADO"));
  printf_to_log("NR_INCLUDE_PATH: %s\n", getenv_safe("NR_INCLUDE_PATH"));
  printf_to_log("NR_ICON_PATH: %s\n", getenv_safe("NR_ICON_PATH"));

  add_to_log("\n========= Render Information =========\n");
  int width, height, res;
  double pix_scale, aspect;
  // The five values start out unset and are read only when the hook returns non-zero, so a hook
  // that does must have filled them all.
  if (log_render_info && log_render_info(&width, &height, &res, &pix_scale, &aspect))
    printf_to_log("dest size %d x %d, res %d, pixscale %g, asp %g\n", width, height, res,
                  pix_scale, aspect);

  static const char *const candidates[] = {"install.log", "q_error_log.txt.bak",
                                           "q_error_log.txt"};
  std::string files[3];
  bool any = false;
  for (int i = 0; i < 3; i++) {
    files[i] = std::string(config) + '/' + candidates[i];
    // This first pass only decides whether the heading is needed; the loop below asks again for
    // each file before copying it.
    if (file_exists(files[i].c_str())) any = true;
  }
  if (any) add_to_log("\n========= Additional Files =========\n");
  for (const std::string &f : files) {
    if (!file_exists(f.c_str())) continue;
    add_file_contents_to_log(f.c_str());
    add_to_log("\n");
  }

  add_to_log("### end of log file ###\n");
  flush_log_to_file(path.c_str());
}

// Null while nothing is logged. The pointer holds only until the next append, which may move the
// array, or until clear_log.
const unsigned char *log_buffer_bytes() { return log_data; }

int log_buffer_length() { return log_used; }

// Gives the key of byte i directly: 0xA7, 0xE2, then 0x1D, as the sum wraps at 256. XORing a
// stored byte with it restores the text.
unsigned char log_scramble_key(int i) {
  return (unsigned char)(SCRAMBLE_SEED + (unsigned)i * SCRAMBLE_STEP);
}
