// Error reporting: every part of the engine reports problems through Q_error,
// which logs the message to the error log and hands it to the installed
// handler. Levels run 0 to 9 (7 Warning, 8 Error, 9 Fatal Error).
#pragma once

typedef int (*error_handler)(int level, const char *text);
typedef int (*display_message_handler)(const char *message, const char *title);

extern const char *const error_level_names[10];

void Q_error(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char *text);
void format_err_message(int level, const char *text, char *buffer, int size);
error_handler Q_set_err_handler(error_handler handler);
display_message_handler set_display_message_handler(display_message_handler handler);
void display_message(const char *message, const char *title);
int suppress_errors_p();
int default_error_handler(int level, const char *text);
int default_display_message_handler(const char *message, const char *title);
