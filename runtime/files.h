// Files, folders, the configuration folder, the clock and the small string
// routines beside them. Failures are reported through Q_error where stated,
// otherwise given back as null, 0 or -1. String routines write into a buffer
// the caller provides and return it. Only the configuration folder cache and
// the timer mark are process-wide state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/access_lists.h"
#include "runtime/decimal.h"

// Flags of open_file: what a failed open does.
constexpr int OPEN_FILE_ABORT = 1;   // report at level 8, then abort with code 1
constexpr int OPEN_FILE_REPORT = 2;  // report at level 8 and return null
// (0: return null silently)
// Flag of open_config_file: the file is a log that several users write by
// design, read as any user's (its owner and mode are not looked at).
constexpr int OPEN_FILE_SHARED = 4;
// Flag of open_config_file: the file is read for a copy that any user may
// read, so it is taken only where every user may read it already.
constexpr int OPEN_FILE_PUBLIC = 8;

// The most bytes a file of the engine's own may hold when it is read, by
// kind: far above any real file, so that a huge or sparse file is refused
// before a byte of it is read.
constexpr int64_t CONFIG_TEXT_MAX_BYTES = (int64_t)8 << 20;  // settings, data files, custom effects, logs

// fopen with the standard mode letters. A file that an open for writing or
// appending makes gets permissions 0666 whatever the creation mask; an
// existing file keeps its own.
FILE *open_file(const char *path, const char *mode, int flags);
// Opens a file of the engine's own: one in the configuration folder or one
// a file there names (the data files, look-up tables, stamps, the custom
// effects, the error log and its backup, the diagnostic log and the files
// it copies). The name is followed one folder at a time, from the
// configuration folder when it lies there, else from "/" for an absolute
// name or from the current folder, and no link is followed on the way nor
// at the last name. The configuration folder is reached as
// trusted_folder_open (runtime/trust.h) walks to it: it and every folder
// and link on its way from "/" (from the current folder for a relative
// name), as named and where a link leads, must be trusted as a file read
// as configuration is. One that is not is as good as missing: every file in
// it fails as in a missing folder (ENOENT, reported as the flags say), and
// the first read in it tells why at level 7 ("The configuration folder X is
// not used: ..."), once until the folder is taken again.
// A pipe or a device is never opened nor waited on, and only a regular
// file with no other name on a disk's file system is taken (a hard link's
// other names keep their text, a file linked in from elsewhere is not read,
// and procfs, sysfs and their kind are refused). A file read as
// configuration (any "r" mode without OPEN_FILE_SHARED) is taken only from
// someone the engine trusts: it and every folder on its way (below the
// configuration folder or the current folder; from "/" itself for an
// absolute name) belong to root or to the running user, and neither group
// nor others may write them, except a group that holds its owner alone (the
// owner's primary group, named as the owner, with no other member) and a
// folder with its sticky bit set; the file holds at most max_bytes. A file
// opened for writing ("w", "a", the logs) that is not there yet is made by
// this open and gets permissions 0666 whatever the creation mask; an
// existing one keeps its mode, and "w" empties it only once it has passed.
// An access list beside the mode counts as the mode does: a file or folder
// read as configuration that it lets a user or group other than the owner
// write is refused (the owner's group only as its entry in the list says,
// since the mode's group bits then show the list's mask), and so is one
// whose access list cannot be read. A file read with OPEN_FILE_PUBLIC is
// taken only when its mode and access list let every user read it and
// every folder on its way (below the configuration folder, from "/" for
// another absolute name) lets every user pass; else it is refused with
// EACCES.
// A file refused for these reasons is left alone and reported (with the
// owner's uid where that is the reason), also with flags 0 (then at level
// 7); other failures are reported as the flags say, as open_file does. With
// why_not given nothing is reported and the report flags are not looked
// at: *why_not says why the open failed, for the caller to report (the
// error log reports its own faults without writing into itself), and
// *refused (when given) tells a refused file from one that is missing or
// cannot be opened. Null with errno set on failure (ELOOP for a link,
// EPERM for another refusal).
FILE *open_config_file(const char *path, const char *mode, int flags, std::string *why_not = nullptr,
                       bool *refused = nullptr, int64_t max_bytes = CONFIG_TEXT_MAX_BYTES);
// fclose; null gives 0. A failed close is reported and gives -1.
int close_file(FILE *stream);
// Checking hook; does nothing.
void check_all_files_closed();
// 1 when stat succeeds on path; null or "" gives 0.
int file_exists(const char *path);
// Removes a file, link or empty folder (the entry itself, links not followed).
// null or "" gives 0; otherwise 0 or -1 as the system answers.
int delete_file(const char *path);

typedef void (*dir_visit_fun)(const char *path, void *user_data);
// Calls visit("<folder>/<name>", user_data) for each regular file directly in
// folder (stat follows links), in listing order. A folder that does not open
// is reported at level 7. The engine's own folders are walked with
// visit_config_folder instead, which follows no link.
void dir_visit_files(const char *folder, dir_visit_fun visit, void *user_data);

// One entry of a folder of the engine's own, as visit_config_folder finds it.
struct config_entry {
  int folder_fd;     // the folder, open for the visit
  const char *name;  // the entry's name in it
  const char *path;  // "<folder>/<name>"
};
typedef int (*config_visit_fun)(const config_entry &entry, void *user_data);
// Lists a folder of the engine's own (reached and checked as
// open_config_file reaches and checks the folders on a file's way, the
// folder itself included, and told of as a read is) and calls visit for each entry but "." and "..",
// in listing order, until visit returns 0. Returns 0 when the listing was
// read to its end or stopped, -1 when the folder was not opened or not
// read: *why_not says why and *refused tells a refused folder from a
// missing one. Nothing is reported.
int visit_config_folder(const char *folder, config_visit_fun visit, void *user_data, std::string *why_not,
                        bool *refused);
// Why the entry may not be read as configuration ("" when it may), looked
// at without following a link: its kind, its names, its owner and mode, as
// open_config_file checks them.
std::string config_entry_fault(const config_entry &entry);

// The configuration folder: $DODADIVA_DOROD_ADO when set and not empty, else
// "/Applications/CorvexaVazadaraShake/config". Read once per process and
// cached; both names share the cache.
const char *get_config_dir();
const char *shake_get_config_dir();
// Test hook: set_attribute_reader (runtime/access_lists.h) chooses where
// the access lists are read from.

// Test hook: forget the cached folder so the next call reads the environment.
// Pointers returned earlier become invalid.
void reset_config_dir_cache();

// Up to size - 1 bytes of /proc/<pid>/cmdline (pid 0: this process),
// terminated; null when nothing was read.
char *get_command_line(char *buffer, int size, int pid);

// Seconds since 1997-01-01 00:00:00 UTC, microsecond resolution.
double get_seconds();
double get_time_sec();
// Milliseconds since 2003-04-10 18:40:00 UTC in wrapping 32-bit arithmetic;
// only differences of readings less than about 24 days apart mean anything.
int32_t get_time_msec();
// Sleeps (int)(seconds * 1000 + 0.5) milliseconds; nothing for 0 or less.
void wait_f_seconds(float seconds);
// The engine's tick clock (platform_clock_ticks: 100 ticks per second).
// set_timer_mark stores the current reading as the mark and returns it;
// seconds_since_mark is the unsigned 32-bit difference to the mark times 0.01.
long set_timer_mark();
float seconds_since_mark();
// Test hook: the tick source (null restores the processor clock).
void set_processor_ticks_source(long (*ticks)());

// strncpy of at most size bytes, then dest[size - 1] = 0 (size < 1: nothing).
char *safe_strcpy(char *dest, const char *src, int size);
// Lower-case copy of src with its terminator into dest.
char *string_downcase(const char *src, char *dest);
// First position of pattern in text ignoring case; null for an empty pattern.
const char *stristr(const char *text, const char *pattern);
char *stristr(char *text, const char *pattern);
// Writes the bell character to standard error.
void beep();
// Always 0.
int is_altivec_available();
