// The character source and the tokenizer. Every text the plug-in reads goes
// through one process-wide source: an effect definition in memory, the
// configuration file, or a data file of the effect routines. The tokenizer,
// a one-token push-back, string and number readers, token searches and a save
// and restore of the source for nested reading sit on top of it.
//
// Shared rules of this header:
// - Reading operations return 0 for success and -1 at the end of the source
//   unless a function says otherwise.
// - Every read into a caller's buffer takes the buffer's size in bytes and
//   never writes past it. A token longer than the buffer holds is cut to fit;
//   the rest of its word is read and dropped, so the next read starts after
//   the word. `read_token` and `read_token_ignore_strings` report a cut token
//   at level 8; the searches and checks, which only compare tokens, cut
//   silently and never match a cut token.
// - The source is never written to: string sources may be literals.
// - A character from a string source is its byte as a signed 8-bit value, so
//   a byte 0xFF reads as the end of the source. A file source gives getc's
//   result.
// - The state is process-wide and has no lock: main thread only. Nested
//   reading goes through save_parser_state and restore_parser_state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Token buffers of the searches and checks; the language's and the data
// files' tokens stay below this.
constexpr int TOKEN_BUFFER_SIZE = 100;

// --- Source state (one per process) -------------------------------------

// The open file to read from, or null. Readers of data files assign it
// directly after opening their file and set it back to null after closing.
extern FILE *reading_from_file_ptr;
// The string to read from, or null; takes precedence over the file.
extern const char *reading_from_string;
// Length of reading_from_string, fixed when it is opened.
extern int32_t reading_from_string_length;
// Index of the next byte of the string to deliver.
extern int32_t reading_from_position;
// Non-zero: read_token treats "//" as the start of a comment. Initially 1.
extern int32_t skip_comments_p;

// A caller-owned record for nested reading: the source as it was before the
// caller installed its own file, and the token that was pushed back then.
struct parser_state {
  FILE *file;                // saved reading_from_file_ptr
  const char *string;        // saved reading_from_string
  int32_t position;          // saved reading_from_position
  int32_t length;            // saved reading_from_string_length
  int32_t has_pushed_token;  // 1 when pushed_token holds a pushed-back token
  std::string pushed_token;  // the token unread_token had put back
};

// --- Source control -----------------------------------------------------

// Makes string the source (position 0, length its strlen) and clears the file
// and any pushed-back token. A null string reports and leaves no source set.
void open_reading_from_string(const char *string);
// The next character, or -1 at the end of the source. No source: reports and
// aborts with code 1.
int get_next_char();
// Undoes one get_next_char. -1 and a string at position 0 are reported and
// change nothing; a character that differs from the byte it steps back over
// is reported (the byte is re-read, the source is not changed).
void put_back_char(int c);
int32_t get_reading_from_position();
// A string offset outside 0..length is reported and clamped.
void set_reading_from_position(int32_t offset);
// Saves the source and the pushed-back token into *state and clears both.
void save_parser_state(parser_state *state);
// Puts back what save_parser_state saved, pushed-back token included. The
// file's own read position is left as the file holds it.
void restore_parser_state(const parser_state *state);
// One-level global save and restore, without clearing the source.
void save_reading_from_info();
void restore_reading_from_info();
// Diagnostic: prints 200 bytes of the string source around the position.
void print_some_of_reading_from_string();

// --- Tokens -------------------------------------------------------------

// Six characters are tokens of their own: " ( ) = [ ]. Every other run of
// characters up to whitespace or one of these is one word.
unsigned char char_token_p(int c);

// token-size: the caller's buffer size in bytes, at least 2.
int read_token(char *token, int size);
// Pushes back one token; a second push-back reports and aborts with code 1.
void unread_token(const char *token);
// 0 when the next token is expected, else -1 (reported when context is
// given).
int read_token_check(const char *expected, const char *context);
// 0 with the value, -1 at the end, -666 when the token is not a number.
int read_a_number(float *out, const char *context);
// A quoted string: the opening quote token, then as read_string_1. The buffer
// holds max_len + 1 bytes.
int read_string(char *buffer, int max_len);
// The body of a string whose opening quote is consumed, up to the closing
// quote; a backslash directly before a quote makes it part of the string.
int read_string_1(char *buffer, int max_len);
// As read_token, but skips quoted strings whole.
int read_token_ignore_strings(char *token, int size);
// Reads to the parenthesis that closes one already read: 0, or -1 after
// reporting an end of source before it.
int read_until_close_paren();
void read_past_whitespace();
int search_for_token(const char *a);
int search_for_2tokens(const char *a, const char *b);
int search_for_3tokens(const char *a, const char *b, const char *c);
// Reads tokens until "(" followed by "def_effect" or "define", then reads the
// effect name into name (size bytes). -1 at the end of the source.
int read_to_next_def(char *name, int size);
// Interactive diagnostic: prints the tokens of "test.text", then waits for a
// character on standard input and starts again; ends when the input ends.
void test_read_token();
