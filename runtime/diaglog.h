// The diagnostic log: once per process the engine collects a description of
// the build, the host, the machine, the environment and the current render,
// with copies of the install log and the error logs, and writes it to
// "q_log.text" in the configuration folder as base64 text in lines of 64
// characters.
//
// While it is collected the text is held in one process-wide buffer, each
// byte XOR-ed with a running 8-bit key that starts afresh whenever the
// buffer is cleared. Only the main thread builds the log, outside parallel
// runs; nothing here locks.
#pragma once

// The plug-in's version text and number, shown in the log's build section.
extern const char *Vazadara_version_name;
extern float Vazadara_version_num;

// The render section's source: fills the destination size, the render's
// resolution and pixel scale and the current pixel aspect ratio and returns
// 1 while a render's descriptors are set, else 0. Registered by the
// evaluator; while it is null the section stays empty.
typedef int (*log_render_info_fun)(int *width, int *height, int *res, double *pix_scale,
                                   double *aspect);
extern log_render_info_fun log_render_info;

void clear_log();
void add_to_log(const char *text);
// Appends at most the first 1023 characters of the formatted text.
void printf_to_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Files are read and written as the engine's own (open_config_file): a
// copied file or a log that is a link, not a regular file or one of several
// names is left alone and reported at level 7. The files copied are logs,
// which several users write by design: any user's is copied
// (OPEN_FILE_SHARED). The log itself is any user's to read, so only a file
// that every user may read already is copied (OPEN_FILE_PUBLIC); another
// is left out with one line in the log that says why.
void add_file_contents_to_log(const char *path);
void print_compile_date_to_log();
// The variable's value, or "<not set>".
const char *getenv_safe(const char *name);
void flush_log_to_file(const char *path);
void write_log_file(void *arg);

// (n + 2) / 3 * 4: the base64 length of n bytes, without terminator.
int base64encode_len(int n);
// Writes the '='-padded base64 text of n bytes and a zero byte; returns the
// text's length.
int base64encode(const unsigned char *data, int n, char *out);

// The bytes collected so far, as stored (scrambled), and their count.
const unsigned char *log_buffer_bytes();
int log_buffer_length();
// The key with which the byte at position i after a clear is stored.
unsigned char log_scramble_key(int i);

// How the buffer grows; realloc_check_fun unless a test sets another.
extern void *(*log_realloc)(void *block, int ignored, int size);
