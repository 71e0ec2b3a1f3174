// General text routines: filters, words, substring replacement and insertion,
// URL encoding, the boolean substring matcher, white-space clean-up and line
// wrapping.
#include "runtime/strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/errors.h"

static bool is_space(char c) { return isspace((unsigned char)c) != 0; }
static bool is_upper(char c) { return isupper((unsigned char)c) != 0; }

// Copies text into out without the characters for which drop() holds.
template <typename Pred>
static char *filter_out(const char *text, char *out, Pred drop) {
  char *o = out;
  for (const char *s = text; *s; s++)
    if (!drop(*s)) *o++ = *s;
  *o = 0;
  return out;
}

// Copies text into out, each character through map().
template <typename Map>
static char *map_chars(const char *text, char *out, Map map) {
  char *o = out;
  for (const char *s = text; *s; s++) *o++ = map(*s);
  *o = 0;
  return out;
}

char *remove_underscores_and_spaces(const char *text, char *out) {
  return filter_out(text, out, [](char c) { return c == '_' || c == ' '; });
}

char *remove_periods(const char *text, char *out) {
  return filter_out(text, out, [](char c) { return c == '.'; });
}

char *remove_spaces(const char *text, char *out) {
  return filter_out(text, out, [](char c) { return c == ' '; });
}

char *replace_spaces_with_underscores(const char *text, char *out) {
  return map_chars(text, out, [](char c) { return c == ' ' ? '_' : c; });
}

char *string_to_uppercase(const char *text, char *out) {
  return map_chars(text, out, [](char c) { return (char)toupper((unsigned char)c); });
}

char *quote_for_printf(const char *text, char *out) {
  char *o = out;
  for (const char *s = text; *s; s++) {
    if (*s == '%') *o++ = '%';
    *o++ = *s;
  }
  *o = 0;
  return out;
}

char *quantel_kern_spaces(const char *text, char *out) {
  char *o = out;
  for (const char *s = text; *s; s++) {
    if (*s == ' ') {
      *o++ = '<';
      *o++ = '<';
    }
    *o++ = *s;
  }
  *o = 0;
  return out;
}

static bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\\'; }

int getword(const char *text, int n, char *out) {
  size_t len = strnlen(text, GETWORD_TEXT_MAX);
  if (n < 0) n = 0;
  size_t i = 0;
  for (int word = 0;; word++) {
    while (i < len && is_word_separator(text[i])) i++;
    if (i >= len) break;
    size_t start = i;
    while (i < len && !is_word_separator(text[i])) i++;
    if (word == n) {
      memcpy(out, text + start, i - start);
      out[i - start] = 0;
      return (int)start;
    }
  }
  out[0] = 0;
  return -1;
}

char *replace_substring(const char *pattern, const char *replacement, const char *text, char *out) {
  size_t plen = strlen(pattern);
  size_t rlen = strlen(replacement);
  if (out == text && rlen > plen) {
    Q_error(9, "replace_substring: %s < %s but dest==source.", pattern, replacement);
    return out;  // the buffer has no room for the longer text: leave it alone
  }
  if (plen == 0) {
    Q_error(8, "replace_substring: empty pattern\n");
    if (out != text) strcpy(out, text);
    return out;
  }
  // Built aside so that out may be text itself.
  std::string result;
  size_t after_last = 0;  // offset in result of the text after the last replacement
  for (const char *s = text; *s;) {
    if (strncmp(s, pattern, plen) == 0) {
      result += replacement;
      s += plen;
      after_last = result.size();
    } else {
      result += *s++;
    }
  }
  memmove(out, result.c_str(), result.size() + 1);
  return out + after_last;
}

char *insert_string_into_string(const char *insert, char *text, int position) {
  int len = (int)strlen(text);
  if (position < 0 || position > len) {
    printf("insert_string_into_string: bad location %d, into_string length %d \n", position, len);
    return text;
  }
  size_t ilen = strlen(insert);
  memmove(text + position + ilen, text + position, (size_t)(len - position) + 1);
  memcpy(text + position, insert, ilen);
  printf("insert_string_into_string: %s \n", text);
  return text;
}

char *urlencode(const char *text, char *out) {
  static const char hex[] = "0123456789ABCDEF";
  char *o = out;
  for (const char *s = text; *s; s++) {
    unsigned char c = (unsigned char)*s;
    if (isalnum(c) || strchr("$-_.+!*(),", c) != nullptr) {
      *o++ = (char)c;
    } else {
      *o++ = '%';
      *o++ = hex[c >> 4];
      *o++ = hex[c & 15];
    }
  }
  *o = 0;
  return out;
}

unsigned char *pstrcpy(unsigned char *dest, const unsigned char *src) {
  memmove(dest, src, (size_t)src[0] + 1);
  return dest;
}

int count_string_line_number(const char *text) {
  int lines = 1;
  for (const char *s = text; *s; s++)
    if (*s == '\n') lines++;
  return lines;
}

// expression := { ['|' | '&'] ['!'] term }
// term       := '(' expression [')'] | substring up to '&', '|' or the end
// Evaluates expr[begin, end) against text, left to right without precedence.
static int match_boolean_range(const char *text, const char *expr, size_t begin, size_t end) {
  int result = 1;
  size_t i = begin;
  while (i < end) {
    char op = 0;
    if (expr[i] == '|' || expr[i] == '&') op = expr[i++];
    bool negate = false;
    if (i < end && expr[i] == '!') {
      negate = true;
      i++;
    }
    int term;
    if (i < end && expr[i] == '(') {
      size_t inner = ++i;
      int depth = 1;
      while (i < end) {
        if (expr[i] == '(') depth++;
        if (expr[i] == ')' && --depth == 0) break;
        i++;
      }
      term = match_boolean_range(text, expr, inner, i);
      if (i < end) i++;  // the closing ')'
    } else {
      size_t start = i;
      while (i < end && expr[i] != '&' && expr[i] != '|') i++;
      std::string sub(expr + start, i - start);
      if (sub.size() > (size_t)BOOLEAN_TERM_MAX) sub.resize(BOOLEAN_TERM_MAX);
      term = strstr(text, sub.c_str()) != nullptr;
    }
    if (negate) term = !term;
    if (op == '|')
      result = result || term;
    else if (op == '&')
      result = result && term;
    else
      result = term;
  }
  return result;
}

int match_string_with_boolean_exp_case_sensitive(const char *text, const char *expression) {
  return match_boolean_range(text, expression, 0, strlen(expression));
}

// A lower-case copy of at most BOOLEAN_TERM_MAX characters of text.
static std::string lower_copy(const char *text) {
  std::string r(text, strnlen(text, BOOLEAN_TERM_MAX));
  for (char &c : r) c = (char)tolower((unsigned char)c);
  return r;
}

int match_string_with_boolean_exp(const char *text, const char *expression) {
  std::string t = lower_copy(text);
  std::string e = lower_copy(expression);
  return match_string_with_boolean_exp_case_sensitive(t.c_str(), e.c_str());
}

int strcmp_until_space(const char *a, const char *b) {
  size_t i = 0;
  for (; a[i] && !is_space(a[i]); i++) {
    if (!b[i] || is_space(b[i])) return -1;
    if (a[i] != b[i]) return (unsigned char)b[i] - (unsigned char)a[i];
  }
  return !b[i] || is_space(b[i]) ? 0 : 1;
}

char *remove_extra_whitespace(char *text) {
  // last and before_last are the two characters written last; the text
  // counts as starting after two blanks, so leading blanks go.
  char last = ' ', before_last = ' ';
  char *o = text;
  for (const char *s = text; *s; s++) {
    char c = is_space(*s) ? ' ' : *s;
    if (c == ' ' && last == ' ' && before_last != '.') continue;
    *o++ = c;
    before_last = last;
    last = c;
  }
  *o = 0;
  return text;
}

int string_first_word_length(const char *text) {
  int n = 0;
  while (text[n] && !is_space(text[n])) n++;
  return n;
}

int first_word_in_string(const char *text, char *out) {
  strcpy(out, text);
  size_t len = strlen(out);
  if (len < 2) return (int)len;
  for (size_t i = 1; i < len; i++) {
    if (out[i] == ' ' || out[i] == '_' || is_upper(out[i])) {
      out[i] = 0;
      return (int)i;
    }
  }
  return (int)len;
}

char *last_word_in_string(const char *text, char *out) {
  size_t len = strlen(text);
  size_t start = 0;
  for (size_t i = 1; i < len; i++) {
    if (text[i] == ' ' || text[i] == '_')
      start = i + 1;
    else if (is_upper(text[i]))
      start = i;
  }
  memmove(out, text + start, len - start + 1);
  return out;
}

int string_line_wrap(char *text, int width, int indent, int first_offset) {
  if (indent < 0) indent = 0;
  char *p = text;         // start of the current line (its newline after a break)
  int used = first_offset;  // columns already used on the current line
  for (;;) {
    long rest = (long)strlen(p);
    long limit = (long)width - used;
    if (rest <= limit) return 0;
    // Offsets that may not break: the newline and indentation of a wrapped
    // line, or the first character of a line that starts part-way in.
    long lowest = used == 0 ? indent + 1 : 1;
    long brk = -1;
    for (long k = limit; k >= lowest; k--) {
      if (is_space(p[k])) {
        brk = k;
        break;
      }
    }
    if (brk < 0) {
      if (used > 0) {
        brk = 0;
      } else {
        for (long k = limit > lowest ? limit : lowest; k < rest; k++) {
          if (is_space(p[k])) {
            brk = k;
            break;
          }
        }
        if (brk < 0) return (int)rest;
      }
    }
    // Replace the white-space run at brk (none when p[brk] is not white space)
    // by a newline and indent blanks.
    long run_end = brk;
    while (p[run_end] && is_space(p[run_end])) run_end++;
    long new_len = 1 + indent;
    size_t tail = strlen(p + run_end) + 1;
    memmove(p + brk + new_len, p + run_end, tail);
    p[brk] = '\n';
    memset(p + brk + 1, ' ', (size_t)indent);
    p += brk;
    used = 0;
  }
}
