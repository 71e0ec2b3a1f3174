// General text routines on zero-terminated byte strings: character filters,
// word extraction, substring replacement and insertion, URL encoding, a small
// boolean substring matcher, white-space clean-up and line wrapping.
//
// Shared rules: a routine with an output argument writes its zero-terminated
// result into `out`, which the caller provides, and returns `out` unless it
// says otherwise. Character classes are those of the C library's default
// locale; white space is blank, tab, newline, vertical tab, form feed and
// carriage return. Unless a routine states a bound, its result is never
// longer than its input, so strlen(text) + 1 bytes are enough. Routines that
// change text in place state how much room the caller's buffer needs.
#pragma once

// Character filters.
char *remove_underscores_and_spaces(const char *text, char *out);
char *remove_periods(const char *text, char *out);
char *remove_spaces(const char *text, char *out);
char *replace_spaces_with_underscores(const char *text, char *out);
char *string_to_uppercase(const char *text, char *out);
// Every '%' becomes "%%", so the result prints the text when used as a printf
// format. out needs 2 * strlen(text) + 1 bytes.
char *quote_for_printf(const char *text, char *out);
// Every blank becomes "<< ". out needs 3 * strlen(text) + 1 bytes.
char *quantel_kern_spaces(const char *text, char *out);

// The longest part of a text that getword looks at; words beyond it are not
// found and a word is at most this long.
constexpr int GETWORD_TEXT_MAX = 2047;
// Copies the word with index n (from 0; a negative n counts as 0) into out and
// returns its offset in text. Words are separated by runs of blanks, tabs,
// newlines and backslashes. With fewer words out becomes "" and the result is
// -1. Only the first GETWORD_TEXT_MAX characters of text are looked at, so out
// needs at most GETWORD_TEXT_MAX + 1 bytes.
int getword(const char *text, int n, char *out);

// Writes text into out with every occurrence of pattern replaced by
// replacement, left to right without overlap, and returns the position in out
// where the text after the last replacement begins. out needs room for the
// grown text. out may be text itself only when replacement is not longer than
// pattern; such a call with a longer replacement is reported at level 9, and
// (should the handler return) out is left as it was and out is returned. An
// empty pattern matches nothing: it is reported at level 8 and text is copied.
char *replace_substring(const char *pattern, const char *replacement, const char *text, char *out);

// Inserts insert into text, in place, before the character at position (0 to
// strlen(text)), and prints the result on standard output. A position outside
// that range is printed as an error and changes nothing. text's buffer needs
// room for strlen(text) + strlen(insert) + 1 bytes. Returns text.
char *insert_string_into_string(const char *insert, char *text, int position);

// Percent-encoding: letters, digits and "$-_.+!*()," stay; every other byte
// becomes '%' and two upper-case hex digits. out needs 3 * strlen(text) + 1
// bytes.
char *urlencode(const char *text, char *out);

// Copies a length-prefixed string (first byte: the length n) as n + 1 bytes.
unsigned char *pstrcpy(unsigned char *dest, const unsigned char *src);

// 1 plus the number of newlines in text.
int count_string_line_number(const char *text);

// The longest term of a boolean expression, and the longest part of text and
// expression that the case-insensitive match compares; longer ones are cut.
constexpr int BOOLEAN_TERM_MAX = 127;
// Whether text matches a boolean expression of substrings, 1 or 0. Terms are
// substrings (an empty one is always true) or parenthesised groups, each
// optionally after '|' or '&' and then '!'; there is no precedence:
// a|b&c means (a OR b) AND c. An empty expression is true.
int match_string_with_boolean_exp_case_sensitive(const char *text, const char *expression);
// The same, comparing lower-cased copies of both strings.
int match_string_with_boolean_exp(const char *text, const char *expression);

// Compares a and b up to the first white space or end of either: 0 when the
// first words are equal, -1 when b's word is a proper prefix of a's, 1 when
// a's is a proper prefix of b's, else (char of b) - (char of a) at the first
// difference.
int strcmp_until_space(const char *a, const char *b);

// In place: white space becomes blanks, leading blanks go, runs of blanks
// shrink to one except that two may follow a '.'. A single trailing blank stays.
char *remove_extra_whitespace(char *text);

// The number of characters before the first white space or the end.
int string_first_word_length(const char *text);

// Copies text to out and cuts it after its first word: from the second
// character on, the word ends before the first blank or '_' or upper-case
// letter. A text shorter than two characters stays whole. Returns the length
// of the word.
int first_word_in_string(const char *text, char *out);

// Copies the last word of text into out: it starts after the last blank or
// '_' or at the last upper-case letter, looking from the second character on;
// without any of them it is the whole text.
char *last_word_in_string(const char *text, char *out);

// Wraps text in place to lines of at most width columns where white space
// allows, the first line starting first_offset columns in and later lines
// after a newline and indent blanks. Returns 0 when the rest fits, or the
// length of an unbreakable rest. The caller's buffer needs room for indent
// extra bytes per line break.
int string_line_wrap(char *text, int width, int indent, int first_offset);
