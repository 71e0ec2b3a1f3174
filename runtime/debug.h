// Debug output. print_dbg writes to one debug stream (standard error unless
// set_debug_fd chose another); while the runner's workers run on several
// threads each message is written whole under the debug lock. _dbgprint
// filters by a per-name level. The level sources ($VAZADARA_DEBUG and the file
// "/tmp/vazadara.dbg") are scanned once, at the first level lookup, but no
// entry is kept: every name counts as level 0, so only messages of level 0 or
// below print. Messages longer than 2047 characters are cut.
#pragma once

#include <cstdio>

// One configured level; the list is always empty in this system.
struct debug_level_entry {
  const char *name;         // matched exactly
  int level;                // messages up to this level print
  debug_level_entry *next;  // next entry, null at the end
};

void print_dbg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sets the debug stream (null selects standard error); returns the one set.
FILE *set_debug_fd(FILE *stream);
// The debug stream, null until one is chosen.
FILE *get_debug_fd();
void _dbgprint(const char *name, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The level of name: the default level for null or "", else the first
// entry's level, else 0.
int get_debug_level(const char *name);
// No effect in this system.
void set_debug_level(const char *name, int level);
void reset_debug();
// Prints the default level and the entries to standard output.
void dump_debug_levels();
// Destroys the debug lock; output goes on without it.
void free_dbg_mutex();

// Diagnostics for tests: entries scanned (and dropped) by the first lookup.
int debug_entries_scanned();
// Test hooks: read levels from path instead of "/tmp/vazadara.dbg" (null
// restores it); forget the first lookup and the stream so the next call
// starts as in a fresh process.
void set_debug_level_file(const char *path);
void reset_debug_state();
