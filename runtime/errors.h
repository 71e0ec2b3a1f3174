// Error reporting: every part of the engine reports problems through Q_error,
// which appends the message with a time stamp to the error log
// "q_error_log.txt" in the configuration folder and then hands it to the
// installed error handler. A second handler shows messages to the user.
//
// Levels run 0 to 9 (error_level_names: 7 Warning, 8 Error, 9 Fatal Error);
// any other level reaches the handler as 7. Q_error never unwinds; callers
// that must stop call abort_to_top_level_cxx afterwards. Every function here
// may be called from any thread: log writes, rotation and the burst counter
// are serialised by one lock, handlers are called outside it.
#pragma once

#include <ctime>

typedef int (*error_handler)(int level, const char *text);
typedef int (*display_message_handler)(const char *message, const char *title);

// Level names indexed 0 to 9.
extern const char *const error_level_names[10];

// Formats (at most 1023 characters, longer text is cut), logs, then calls the
// error handler with the level (0 to 9; others become 7) and the text.
void Q_error(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends "<ctime>: <text>\n" to the error log (trailing '\r'/'\n' dropped,
// at most 4056 characters kept), rotating a log past 20480 bytes into
// "q_error_log.txt.bak" once in a process (a log the process filled again
// takes one line saying so, then nothing while it stays large), and counts
// the line in the current burst. While a file not every user may read is
// read (quoted_file_scope), the log takes that file's name and line in place
// of the text. The log is opened as a file of the engine's own
// (open_config_file): a log that is a link, not a regular file or one of
// several names is left alone, and the error handler (not the log) is told
// so at level 7, once until the log can be written again.
void log_error(const char *text);

// Writes the display form of text at level (0 to 9) into buffer of size bytes:
// trailing newlines dropped, at most size - 20 characters of text.
void format_err_message(int level, const char *text, char *buffer, int size);

// Install a handler; null reinstalls the default. Both return the previous one.
error_handler Q_set_err_handler(error_handler handler);
display_message_handler set_display_message_handler(display_message_handler handler);

// Logs a non-empty message and passes it with the title to the display handler.
void display_message(const char *message, const char *title);

// 1 when more than five lines were logged in the current burst (lines less
// than 60 seconds apart), else 0.
int suppress_errors_p();

// Writes the formatted text and a newline to standard error; exits with
// status 1 at level 9.
int default_error_handler(int level, const char *text);
// Shows the message in a modal alert with an OK button, title as main text.
int default_display_message_handler(const char *message, const char *title);

// Test hook: the clock that log_error reads (null restores time()). Lets tests
// place lines in time to check the burst rule without waiting.
void set_error_log_clock(time_t (*now)());
