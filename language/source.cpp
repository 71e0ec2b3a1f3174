// The process-wide character source and the tokenizer on top of it. Reading
// never writes into the source and never writes past a caller's buffer.
#include "language/source.h"

#include <climits>
#include <cstring>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"

// When both sources are set the string wins: the functions that read or move the position test
// reading_from_string first.
FILE *reading_from_file_ptr = nullptr;
// Borrowed, not copied: the text must stay alive and unchanged while it is being read.
const char *reading_from_string = nullptr;
int32_t reading_from_string_length = 0;
// Index of the next character in the string. A file source leaves it alone and relies on the
// FILE's own position.
int32_t reading_from_position = 0;
// Nonzero makes the tokenizer drop "//" and the rest of the line. Code that reads single
// characters, such as the string readers, ignores it.
int32_t skip_comments_p = 1;

// The one pushed-back token; any length, since it came from a caller.
static int32_t unread_token_p = 0;
// Meaningful only while unread_token_p is set.
static std::string unread_token_buffer;

// The single global save slot of save_reading_from_info.
static int32_t saved_reading_from_info_p = 0;
// The slot holds the source and its position but no pushed-back token, which parser_state does
// carry.
static FILE *saved_reading_from_file_ptr = nullptr;
static const char *saved_reading_from_string = nullptr;
static int32_t saved_reading_from_string_length = 0;
static int32_t saved_reading_from_position = 0;

// Single-character tokens, indexed by the character as an unsigned byte.
struct char_token_table_t {
  unsigned char is_token[256];
  constexpr char_token_table_t() : is_token() {
    for (unsigned char c : {'"', '(', ')', '=', '[', ']'}) is_token[c] = 1;
  }
};
static constexpr char_token_table_t char_token_table;

static bool whitespace_p(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The cast keeps the index in 0 to 255, because get_next_char returns negative values for string
// bytes above 127.
unsigned char char_token_p(int c) { return char_token_table.is_token[(unsigned char)c]; }

// --- Source control -----------------------------------------------------

void open_reading_from_string(const char *string) {
  // Clearing the file, the position and the pushed-back token first keeps anything from the
  // previous source out of the new one. After a null string no source is left, so the next
  // get_next_char reports and aborts.
  reading_from_file_ptr = nullptr;
  reading_from_position = 0;
  unread_token_p = 0;
  unread_token_buffer.clear();
  if (!string) {
    Q_error(8, "open_reading_from_string: received a NULL string! \n");
    reading_from_string = nullptr;
    reading_from_string_length = 0;
    return;
  }
  size_t len = strlen(string);
  reading_from_string = string;
  reading_from_string_length = len > (size_t)INT32_MAX ? INT32_MAX : (int32_t)len;
}

// Returns the next character, or -1 at the end, where the position stays put so that further calls
// give -1 again. Having no source at all is an error that aborts rather than an end.
int get_next_char() {
  if (reading_from_string) {
    // Unsigned compare: a position moved below 0 also reads as the end.
    if ((uint32_t)reading_from_position >= (uint32_t)reading_from_string_length) return -1;
    return (signed char)reading_from_string[reading_from_position++];
  }
  if (reading_from_file_ptr) return getc(reading_from_file_ptr);
  Q_error(8, "get_next_char: need reading_from_file_ptr or reading_from_string.");
  abort_to_top_level_cxx(1);
}

// Steps back over the character just read. The string is tested first, as
// get_next_char does, so a character goes back where it came from.
void put_back_char(int c) {
  if (c == -1) {
    Q_error(8, "put_back_char: attempting to put back EOF!");
    return;
  }
  if (reading_from_string) {
    if (reading_from_position <= 0) {
      Q_error(8, "put_back_char: no room in string to put back.");
      return;
    }
    // Only the position moves. On a mismatch the character in the string, not c, is what the next
    // read returns.
    reading_from_position--;
    int there = (signed char)reading_from_string[reading_from_position];
    if (there != c)
      Q_error(8, "put_back_char: Putting back mismatched char: %c over %c!\n", c, there);
    return;
  }
  if (reading_from_file_ptr) {
    // The C standard guarantees room for just one pushed-back character, so callers should not put
    // back two in a row on a file.
    ungetc(c, reading_from_file_ptr);
    return;
  }
  Q_error(8, "put_back_char: need reading_from_file_ptr or reading_from_string.");
}

// Counts characters taken from the source. A token waiting in unread_token_buffer has already been
// counted as read.
int32_t get_reading_from_position() {
  if (reading_from_string) return reading_from_position;
  if (reading_from_file_ptr) return (int32_t)ftell(reading_from_file_ptr);
  Q_error(8, "get_reading_from_position: need reading_from_file_ptr or reading_from_string.");
  abort_to_top_level_cxx(1);
}

// Moves the source only: a pushed-back token survives the move and is still the next one
// read_token returns.
void set_reading_from_position(int32_t offset) {
  if (reading_from_string) {
    // An offset equal to the length is valid and means the end. With a length of 10, 12 is
    // reported and becomes 10, and -3 becomes 0.
    if (offset < 0 || offset > reading_from_string_length) {
      Q_error(8, "set_reading_from_position: offset %d is outside the string (length %d).",
              offset, reading_from_string_length);
      offset = offset < 0 ? 0 : reading_from_string_length;
    }
    reading_from_position = offset;
    return;
  }
  if (reading_from_file_ptr) {
    fseek(reading_from_file_ptr, offset, SEEK_SET);
    return;
  }
  Q_error(8, "set_reading_from_position: need reading_from_file_ptr or reading_from_string.");
  abort_to_top_level_cxx(1);
}

// Moves the whole reading state into the caller's record and leaves no source set, so a nested
// read can open its own. As the record belongs to the caller, saves can nest, unlike the single
// slot of save_reading_from_info.
void save_parser_state(parser_state *state) {
  if (!state) {
    Q_error(8, "NULL parser state in save_parser_state");
    return;
  }
  // For a file only the pointer is kept, not its offset: reading resumes wherever the FILE then
  // stands.
  state->file = reading_from_file_ptr;
  state->string = reading_from_string;
  state->position = reading_from_position;
  state->length = reading_from_string_length;
  state->has_pushed_token = unread_token_p;
  state->pushed_token = unread_token_buffer;
  reading_from_file_ptr = nullptr;
  reading_from_string = nullptr;
  reading_from_position = 0;
  reading_from_string_length = 0;
  unread_token_p = 0;
  unread_token_buffer.clear();
}

void restore_parser_state(const parser_state *state) {
  if (!state) {
    Q_error(8, "NULL parser state in restore_parser_state");
    return;
  }
  reading_from_file_ptr = state->file;
  reading_from_string = state->string;
  reading_from_position = state->position;
  reading_from_string_length = state->length;
  unread_token_p = state->has_pushed_token;
  unread_token_buffer = state->has_pushed_token ? state->pushed_token : std::string();
}

// Unlike save_parser_state, this leaves the source active, so the caller can read ahead and then
// return to the same place.
void save_reading_from_info() {
  if (saved_reading_from_info_p) Q_error(8, "*** OOPS save_reading_from_info: already saved! \n");
  saved_reading_from_file_ptr = reading_from_file_ptr;
  saved_reading_from_string = reading_from_string;
  saved_reading_from_string_length = reading_from_string_length;
  // Takes the ftell offset for a file, which lets the restore seek back. Without a source this
  // aborts before the slot is marked as used.
  saved_reading_from_position = get_reading_from_position();
  saved_reading_from_info_p = 1;
}

void restore_reading_from_info() {
  if (!saved_reading_from_info_p) Q_error(8, "*** OOPS restore_reading_from_info: not saved! \n");
  reading_from_file_ptr = saved_reading_from_file_ptr;
  reading_from_string = saved_reading_from_string;
  reading_from_string_length = saved_reading_from_string_length;
  // Must come after the source and length are restored, since it picks string or file by them and
  // checks the offset against the length.
  set_reading_from_position(saved_reading_from_position);
  saved_reading_from_info_p = 0;
}

void print_some_of_reading_from_string() {
  if (!reading_from_string) {
    Q_error(8, "print_some_of_reading_from_string: no reading_from_string \n");
    return;
  }
  // 64 bits, so that adding 200 cannot overflow near the top of the int32_t range.
  int64_t pos = reading_from_position;
  if (pos + 200 >= reading_from_string_length) {
    Q_error(7, "print_some_of_reading_from_string: at end. \n");
    return;
  }
  if (pos - 100 < 0) {
    Q_error(7, "print_some_of_reading_from_string: at start. \n");
    return;
  }
  // The window starts 100 characters before the position: at 150 in a string of 400 it prints
  // characters 50 to 249.
  printf("%.*s \n", 200, reading_from_string + (pos - 100));
}

// --- Tokens -------------------------------------------------------------

// The tokenizer proper. Stores at most size - 1 characters and a terminator;
// *cut_chars receives the number of characters of the word that did not fit
// (they are read and dropped). size is at least 2.
static int read_token_into(char *token, int size, int *cut_chars) {
  *cut_chars = 0;
  // Goes round again only when a comment stood where a word would start.
  for (;;) {
    // A pushed-back token comes before the source and is returned as it is, without being split or
    // searched for comments. With a size of 8, a token of 10 characters keeps 7 and sets
    // *cut_chars to 3.
    if (unread_token_p) {
      size_t n = unread_token_buffer.size();
      size_t room = (size_t)size - 1;
      if (n > room) {
        *cut_chars = (int)(n - room);
        n = room;
      }
      memcpy(token, unread_token_buffer.data(), n);
      token[n] = '\0';
      unread_token_p = 0;
      unread_token_buffer.clear();
      return 0;
    }

    int c;
    do {
      c = get_next_char();
    } while (c != -1 && whitespace_p(c));
    if (c == -1) {
      token[0] = '\0';
      return -1;
    }
    // Returns without reading further, so after a '"' the source stands on the first character of
    // the string body, as read_string needs.
    if (char_token_p(c)) {
      token[0] = (char)c;
      token[1] = '\0';
      return 0;
    }

    // A word. len counts its characters, stored counts those that fit.
    int64_t len = 1;
    int64_t stored = 0;
    token[stored++] = (char)c;
    int prev = c;
    for (;;) {
      c = get_next_char();
      // The whitespace character that ends a word is consumed, while a single-character token is
      // put back: "foo)" gives "foo" and then ")".
      if (c == -1 || whitespace_p(c)) break;
      if (char_token_p(c)) {
        put_back_char(c);
        break;
      }
      len++;
      // Characters past the room are still read and counted in len, so the next read starts after
      // the whole word.
      if (stored < size - 1) token[stored++] = (char)c;
      // Needs two slashes in a row within the word, at its start or later; a single '/' stays an
      // ordinary character.
      if (skip_comments_p && len >= 2 && prev == '/' && c == '/') {
        // A comment: drop the "//" and the rest of the line.
        len -= 2;
        // Removes whichever slashes were stored. For "abc//x" len goes from 5 to 3; stored was 5,
        // or 4 in a buffer of 5 bytes, and becomes 3 either way, so nothing counts as cut.
        if (stored > len) stored = len;
        do {
          c = get_next_char();
        } while (c != -1 && c != '\n' && c != '\r');
        break;
      }
      prev = c;
    }
    if (len == 0) continue;  // the comment started the word: read on
    token[stored] = '\0';
    // Compared after the comment was removed, so only lost characters of the word itself count.
    if (len > stored) *cut_chars = len - stored > INT_MAX ? INT_MAX : (int)(len - stored);
    return 0;
  }
}

static void report_cut_token(const char *who, int cut_chars, const char *token, int size) {
  if (cut_chars > 0)
    Q_error(8, "%s: token longer than %d characters, cut to '%s'", who, size - 1, token);
}

// Two bytes are the least that hold one character and the terminator. A buffer of one byte still
// gets an empty string.
static bool token_buffer_ok(const char *who, char *token, int size) {
  if (token && size >= 2) return true;
  Q_error(8, "%s: token buffer of %d bytes is too small.", who, size);
  if (token && size == 1) token[0] = '\0';
  return false;
}

// Returns 0 with a token and -1 at the end or for an unusable buffer. A cut token is reported but
// still returns 0.
int read_token(char *token, int size) {
  if (!token_buffer_ok("read_token", token, size)) return -1;
  int cut;
  int result = read_token_into(token, size, &cut);
  report_cut_token("read_token", cut, token, size);
  return result;
}

// A quiet read for the searches and checks: 0 with a whole token, 1 with a
// cut one (which matches nothing they look for), -1 at the end.
static int read_search_token(char token[TOKEN_BUFFER_SIZE]) {
  int cut;
  if (read_token_into(token, TOKEN_BUFFER_SIZE, &cut) == -1) return -1;
  return cut > 0 ? 1 : 0;
}

// Requires a whole token, because the kept part of a cut one could happen to equal word. A null
// word matches nothing.
static bool token_is(int read_result, const char *token, const char *word) {
  return read_result == 0 && word && strcmp(token, word) == 0;
}

void unread_token(const char *token) {
  if (!token) {
    Q_error(8, "unread_token: NULL token.");
    return;
  }
  // There is one slot, so a second push before the next token read would lose the first token; it
  // aborts instead.
  if (unread_token_p) {
    Q_error(8, "unread_token: there is already an unread token!");
    abort_to_top_level_cxx(1);
  }
  // Copies the text, so the caller may reuse its buffer at once.
  unread_token_buffer = token;
  unread_token_p = 1;
}

// Consumes the token even when it does not match. A null context makes the check silent, for
// callers that only want the result.
int read_token_check(const char *expected, const char *context) {
  char token[TOKEN_BUFFER_SIZE];
  int r = read_search_token(token);
  if (r == -1) {
    if (context) Q_error(8, "%s expected %s, but got eof", context, expected ? expected : "");
    return -1;
  }
  if (token_is(r, token, expected)) return 0;
  if (context) Q_error(8, "%s expected '%s', but got '%s'", context, expected ? expected : "", token);
  return -1;
}

// Returns -1 at the end and -666 when the token is not a number; in both cases *out is left as it
// was. A null out reads past the number without storing it.
int read_a_number(float *out, const char *context) {
  char token[TOKEN_BUFFER_SIZE];
  if (read_search_token(token) == -1) {
    if (context) Q_error(8, "%s expected a number, but got eof", context);
    return -1;
  }
  float f;
  if (!string_to_float(token, &f)) {
    if (context) Q_error(8, "%s expected a number, but got '%s'", context, token);
    return -666;
  }
  if (out) *out = f;
  return 0;
}

int read_string(char *buffer, int max_len) {
  char token[TOKEN_BUFFER_SIZE];
  int r = read_search_token(token);
  if (r == -1) return -1;
  if (!token_is(r, token, "\"")) {
    Q_error(8, "read_string expected '\"' but got %s \n", token);
    if (buffer && max_len >= 0) buffer[0] = '\0';
    return -1;
  }
  // The opening quote is consumed by now, and read_string_1 starts at the character after it.
  return read_string_1(buffer, max_len);
}

// Reads the body after the opening quote, character by character, so whitespace, parentheses and
// "//" are kept. The buffer needs max_len + 1 bytes, the extra one for the terminator.
int read_string_1(char *buffer, int max_len) {
  if (!buffer || max_len < 0) {
    Q_error(8, "read_string_1: no buffer for the string.");
    return -1;
  }
  int n = 0;
  for (;;) {
    int c = get_next_char();
    if (c == -1) {
      buffer[n] = '\0';
      Q_error(8, "read_string_1: got eof before end of string.");
      return -1;
    }
    if (c == '"') {
      // An escaped quote overwrites its stored backslash, so a\"b is stored as a"b and n does not
      // grow. Other backslashes stay in the text.
      if (n > 0 && buffer[n - 1] == '\\') {
        buffer[n - 1] = '"';
        continue;
      }
      buffer[n] = '\0';
      return 0;
    }
    // Tested after the closing quote, so a string of exactly max_len characters still succeeds. On
    // failure the rest of the string stays unread.
    if (n >= max_len) {
      buffer[n] = '\0';
      Q_error(8, "read_string_1: string length > max_len.");
      return -1;
    }
    buffer[n++] = (char)c;
  }
}

int read_token_ignore_strings(char *token, int size) {
  if (!token_buffer_ok("read_token_ignore_strings", token, size)) return -1;
  for (;;) {
    int cut;
    if (read_token_into(token, size, &cut) == -1) return -1;
    // The cut test matters for a pushed-back token: one such as "abc with its leading quote, cut
    // to a single character, would otherwise look like the start of a string.
    if (cut == 0 && strcmp(token, "\"") == 0) {
      // Skip the string body; a quote after a backslash does not end it.
      int prev = 0;
      for (;;) {
        int c = get_next_char();
        if (c == -1) {
          Q_error(8, "read_token_ignore_string: got eof before end of string.");
          token[0] = '\0';
          return -1;
        }
        if (c == '"' && prev != '\\') break;
        prev = c;
      }
      continue;
    }
    report_cut_token("read_token_ignore_strings", cut, token, size);
    return 0;
  }
}

// paren-rest := { token } ")"    with "(" ... ")" nested inside
int read_until_close_paren() {
  char token[TOKEN_BUFFER_SIZE];
  // Starts at 1 for the "(" the caller has already read. In "a (b) c) d" the depth goes 1, 2, 1, 0
  // and reading stops before " d".
  int depth = 1;
  for (;;) {
    int r = read_search_token(token);
    if (r == -1) {
      Q_error(8, "unbalanced parens: eof before closed.");
      return -1;
    }
    if (token_is(r, token, "(")) {
      depth++;
    } else if (token_is(r, token, ")")) {
      if (--depth == 0) return 0;
    }
  }
}

// Works on the characters of the source and does not look at a pushed-back token. The first
// character that is not whitespace is put back for the next read.
void read_past_whitespace() {
  int c;
  do {
    c = get_next_char();
  } while (c != -1 && whitespace_p(c));
  put_back_char(c);
}

// On success the source stands just after the match, ready for what follows it; a failed search
// has read everything to the end.
int search_for_token(const char *a) {
  char token[TOKEN_BUFFER_SIZE];
  for (;;) {
    int r = read_search_token(token);
    if (r == -1) return -1;
    if (token_is(r, token, a)) return 0;
  }
}

// The two tokens must be adjacent: in "a x a b" the first a is given up at x, and the search
// succeeds at the second.
int search_for_2tokens(const char *a, const char *b) {
  char token[TOKEN_BUFFER_SIZE];
  for (;;) {
    int r = read_search_token(token);
    if (r == -1) return -1;
    if (!token_is(r, token, a)) continue;
    r = read_search_token(token);
    if (r == -1) return -1;
    if (token_is(r, token, b)) return 0;
  }
}

// A mismatch at the second or third token drops the partial match and looks for a again.
int search_for_3tokens(const char *a, const char *b, const char *c) {
  char token[TOKEN_BUFFER_SIZE];
  for (;;) {
    int r = read_search_token(token);
    if (r == -1) return -1;
    if (!token_is(r, token, a)) continue;
    r = read_search_token(token);
    if (r == -1) return -1;
    if (!token_is(r, token, b)) continue;
    r = read_search_token(token);
    if (r == -1) return -1;
    if (token_is(r, token, c)) return 0;
  }
}

// def-head := "(" ( "def_effect" | "define" ) name
int read_to_next_def(char *name, int size) {
  if (!token_buffer_ok("read_to_next_def", name, size)) return -1;
  // Leaves name empty when no definition follows or the source ends before the name.
  name[0] = '\0';
  char token[TOKEN_BUFFER_SIZE];
  for (;;) {
    int r = read_search_token(token);
    if (r == -1) return -1;
    if (!token_is(r, token, "(")) continue;
    r = read_search_token(token);
    if (r == -1) return -1;
    if (token_is(r, token, "def_effect") || token_is(r, token, "define")) {
      // The name goes straight into the caller's buffer, under the caller's size. A name that is
      // too long is reported and cut, but still counts as found.
      int cut;
      if (read_token_into(name, size, &cut) == -1) return -1;
      report_cut_token("read_to_next_def", cut, name, size);
      return 0;
    }
  }
}

// Prints the tokens of test.text, then waits for a character on standard input and runs again,
// until that input ends.
void test_read_token() {
  for (;;) {
    FILE *f = fopen("test.text", "r");
    if (f) {
      parser_state outer;
      // Besides keeping the outer source, this clears reading_from_string, which would otherwise
      // be read in place of the file.
      save_parser_state(&outer);
      reading_from_file_ptr = f;
      char token[TOKEN_BUFFER_SIZE];
      while (read_token(token, sizeof token) != -1) printf("token: %s \n", token);
      fclose(f);
      // Also replaces the pointer to the file just closed, so no later read can use it.
      restore_parser_state(&outer);
    }
    printf("done.\n");
    fflush(stdout);
    if (getchar() == EOF) return;
  }
}
