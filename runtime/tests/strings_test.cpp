/*
 * Pins down the exact output, return value and limits of the string helpers in runtime/strings.h.
 * Most tests run a table of rows through one helper and attach the input to each failure message,
 * so a failing row can be told from its neighbours. Helpers that write to a buffer are checked
 * twice: for the text left in it and for the pointer, offset or length they return. Those that
 * report through stdout or the error log are called with that output captured, and the messages
 * are compared as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/strings.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

namespace {

typedef char *(*filter_fun)(const char *, char *);

struct FilterCase {
  // Printed on failure, since a function pointer alone would not tell which filter broke.
  const char *fun_name;
  filter_fun fun;
  const char *in;
  const char *out;
};

// Some rows fix less obvious rules: replace_spaces_with_underscores leaves tabs alone,
// quote_for_printf doubles each percent sign even when two already stand together, and urlencode
// must give two hex digits for a byte above 127, where a sign-extended char would give more.
const FilterCase filter_cases[] = {
    {"remove_underscores_and_spaces", remove_underscores_and_spaces, " a_b c__", "abc"},
    {"remove_periods", remove_periods, "v1.2.3.", "v123"},
    {"remove_spaces", remove_spaces, " a b_c ", "ab_c"},
    {"replace_spaces_with_underscores", replace_spaces_with_underscores, " a b\t", "_a_b\t"},
    {"string_to_uppercase", string_to_uppercase, "Glow 2x!", "GLOW 2X!"},
    {"quote_for_printf", quote_for_printf, "50%", "50%%"},
    {"quote_for_printf", quote_for_printf, "%%d", "%%%%d"},
    {"quantel_kern_spaces", quantel_kern_spaces, "a b", "a<< b"},
    {"quantel_kern_spaces", quantel_kern_spaces, "  ", "<< << "},
    {"urlencode", urlencode, "a b/c", "a%20b%2Fc"},
    {"urlencode", urlencode, "\xE9", "%E9"},
    {"urlencode", urlencode, "Az09$-_.+!*(),", "Az09$-_.+!*(),"},
    {"urlencode", urlencode, "~%\x01", "%7E%25%01"},
};

TEST(Strings, FiltersTable) {
  for (const FilterCase &c : filter_cases) {
    // Three output bytes per input byte is the worst case in the table: two blanks become the six
    // characters "<< << ", and "~" becomes "%7E". The non-zero fill keeps a missing terminator
    // from being hidden by a zeroed buffer.
    std::vector<char> buf(3 * strlen(c.in) + 1, '\x7f');
    EXPECT_EQ(c.fun(c.in, buf.data()), buf.data()) << c.fun_name;
    EXPECT_STREQ(buf.data(), c.out) << c.fun_name << "(\"" << c.in << "\")";
  }
}

TEST(Strings, QuotedTextPrintsItself) {
  char out[32], printed[32];
  quote_for_printf("100% %d %s", out);
  // The quoted text is itself the format here. Every percent sign is doubled, so no %d or %s
  // conversion is left to read an argument that was not passed.
  snprintf(printed, sizeof printed, out);
  EXPECT_STREQ(printed, "100% %d %s");
}

struct WordCase {
  const char *text;
  int n;
  // Index in text where the word begins, or -1 when there are fewer than n + 1 words.
  int offset;
  const char *word;
};

TEST(Strings, GetwordTable) {
  // Words count from 0, and a negative n acts as 0. Backslashes separate words just as white space
  // does: in \x\\y the words are "x" at offset 1 and "y" at offset 4.
  const WordCase cases[] = {
      {"a  b\tc", 2, 5, "c"},  {"a  b\tc", 3, -1, ""},  {"a  b\tc", 0, 0, "a"},
      {"a  b\tc", -4, 0, "a"}, {"\\x\\\\y\n", 1, 4, "y"}, {"  lead", 0, 2, "lead"},
      {"", 0, -1, ""},         {"   ", 0, -1, ""},
  };
  for (const WordCase &c : cases) {
    // Starts with text so that the rows expecting "" prove that getword clears the output when it
    // finds no word.
    char out[64] = "junk";
    EXPECT_EQ(getword(c.text, c.n, out), c.offset) << c.text << " / " << c.n;
    EXPECT_STREQ(out, c.word) << c.text << " / " << c.n;
  }
}

TEST(Strings, GetwordLooksOnlyAtTheFirst2047Characters) {
  // The word starts at 2040, so only 2047 - 2040 = 7 of its ten letters are seen. "tail" lies
  // wholly past the limit and counts as absent.
  std::string text = std::string(2040, ' ') + "abcdefghij" + " tail";
  std::vector<char> out(GETWORD_TEXT_MAX + 1);
  EXPECT_EQ(getword(text.c_str(), 0, out.data()), 2040);
  EXPECT_STREQ(out.data(), "abcdefg");  // cut at the limit
  EXPECT_EQ(getword(text.c_str(), 1, out.data()), -1);
  EXPECT_STREQ(out.data(), "");
}

TEST(Strings, ReplaceSubstring) {
  char out[64];
  const char *text = "a cat and a cat!";
  // The result points into the output just after the last replacement: "a dog and a dog" is 15
  // characters, which leaves "!".
  char *after = replace_substring("cat", "dog", text, out);
  EXPECT_STREQ(out, "a dog and a dog!");
  EXPECT_EQ(after, out + 15);
  EXPECT_STREQ(after, "!");

  after = replace_substring("aa", "b", "aaaaa", out);  // no overlap, left to right
  EXPECT_STREQ(out, "bba");
  EXPECT_EQ(after, out + 2);

  // Without a match the text is copied unchanged and the result is the start of the output.
  after = replace_substring("x", "yy", "abc", out);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(after, out);
}

TEST(Strings, ReplaceSubstringInPlaceWithShorterReplacement) {
  char text[32] = "one_two__three";
  // Source and destination may be the same buffer when the replacement is no longer than the
  // pattern, because writing then cannot overtake reading. The result points behind the last
  // removed underscore.
  char *after = replace_substring("_", "", text, text);
  EXPECT_STREQ(text, "onetwothree");
  EXPECT_STREQ(after, "three");
  char text2[32] = "abcabc";
  replace_substring("abc", "xyz", text2, text2);
  EXPECT_STREQ(text2, "xyzxyz");
}

TEST(Strings, ReplaceSubstringInPlaceWithLongerReplacementIsRefused) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  char text[8] = "a.b";
  // The result "a...b" would fit in the 8 bytes, so the refusal comes from the growth in place and
  // not from lack of room. The text stays as it was and one error is logged.
  char *after = replace_substring(".", "...", text, text);
  EXPECT_EQ(after, text);
  EXPECT_STREQ(text, "a.b");
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(9, "replace_substring: . < ... but dest==source."));
}

TEST(Strings, ReplaceSubstringWithEmptyPatternCopies) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  char out[16];
  EXPECT_EQ(replace_substring("", "x", "abc", out), out);
  EXPECT_STREQ(out, "abc");
  EXPECT_TRUE(errors.has(8, "replace_substring: empty pattern\n"));
}

TEST(Strings, InsertStringIntoString) {
  char text[32] = "hello world";
  vztest::capture_stdout();
  insert_string_into_string("big ", text, 6);
  insert_string_into_string(">", text, 0);
  // A position equal to the length appends. strlen must run after the first two insertions, when
  // the text has grown from 11 to 16 characters.
  insert_string_into_string("<", text, (int)strlen(text));
  EXPECT_EQ(vztest::captured_stdout(),
            "insert_string_into_string: hello big world \n"
            "insert_string_into_string: >hello big world \n"
            "insert_string_into_string: >hello big world< \n");
  EXPECT_STREQ(text, ">hello big world<");
}

TEST(Strings, InsertStringIntoStringRejectsBadPositions) {
  char text[16] = "abc";
  vztest::capture_stdout();
  // With length 3 the valid positions are 0 to 3, so 4 is the first one refused.
  insert_string_into_string("x", text, 4);
  insert_string_into_string("x", text, -1);
  EXPECT_EQ(vztest::captured_stdout(),
            "insert_string_into_string: bad location 4, into_string length 3 \n"
            "insert_string_into_string: bad location -1, into_string length 3 \n");
  EXPECT_STREQ(text, "abc");
}

TEST(Strings, PstrcpyCopiesLengthPrefixedText) {
  // The first byte is the length, so 3 + 1 = 4 bytes are copied. The 'Z' behind them is not, and
  // the 9 left at index 4 shows that no terminator is added.
  const unsigned char src[] = {3, 'a', 'b', 'c', 'Z'};
  unsigned char dst[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(pstrcpy(dst, src), dst);
  const unsigned char expect[] = {3, 'a', 'b', 'c', 9, 9};
  EXPECT_EQ(memcmp(dst, expect, 6), 0);
}

TEST(Strings, CountLines) {
  EXPECT_EQ(count_string_line_number(""), 1);
  EXPECT_EQ(count_string_line_number("a"), 1);
  // The count is the number of newlines plus one, so a trailing newline opens a further, empty
  // line.
  EXPECT_EQ(count_string_line_number("a\nb\n"), 3);
}

struct MatchCase {
  const char *text;
  const char *expression;
  int sensitive;
  int insensitive;
};

// Terms are substrings, combined strictly from left to right with no precedence between & and |.
// For "a|b&c" on "a", a|b gives 1, then &c gives 0; with the usual precedence the result would be
// 1.
TEST(Strings, BooleanMatchTable) {
  const MatchCase cases[] = {
      {"Soft Glow", "glow&!hard", 0, 1},
      {"Soft Glow", "Glow&!hard", 1, 1},
      {"Soft Glow", "(hard|edge)&glow", 0, 0},
      {"Soft Glow", "(hard|Soft)&Glow", 1, 1},
      {"blur", "blur&!glow", 1, 1},
      {"blur glow", "blur&!glow", 0, 0},
      {"a", "a|b&c", 0, 0},  // (a OR b) AND c
      {"c", "a|b&c", 0, 0},
      {"ac", "a|b&c", 1, 1},
      {"anything", "", 1, 1},
      {"abc", "x&", 0, 0},   // empty term after '&' is true
      {"abc", "x|", 1, 1},   // empty term after '|' is true
      {"abc", "!x", 1, 1},
      {"abc", "!(a|x)", 0, 0},
      {"abc", "((x|b)&c", 1, 1},   // unmatched '(' runs to the end
      {"abc", "(x)b", 1, 1},       // a term without operator replaces the result
      {"abc", "b(x)", 0, 0},
      {"ABC", "abc", 0, 1},
  };
  for (const MatchCase &c : cases) {
    EXPECT_EQ(match_string_with_boolean_exp_case_sensitive(c.text, c.expression), c.sensitive)
        << c.text << " ~ " << c.expression;
    EXPECT_EQ(match_string_with_boolean_exp(c.text, c.expression), c.insensitive)
        << c.text << " ~ " << c.expression;
  }
}

TEST(Strings, BooleanMatchLimits) {
  // Terms are cut at 127 characters: a longer term still matches its prefix.
  std::string text = std::string(127, 'a') + "X";
  std::string term = std::string(127, 'a') + "Y";
  EXPECT_EQ(match_string_with_boolean_exp_case_sensitive(text.c_str(), term.c_str()), 1);
  // The case-insensitive copies hold at most 127 characters of the text.
  std::string long_text = std::string(127, '-') + "glow";
  EXPECT_EQ(match_string_with_boolean_exp(long_text.c_str(), "glow"), 0);
  // "glow" begins at index 127, just past what the lowered copy holds, but the case-sensitive
  // search still finds it.
  EXPECT_EQ(match_string_with_boolean_exp_case_sensitive(long_text.c_str(), "glow"), 1);
}

// The sign is the reverse of strcmp: at the first difference the result is the second character
// minus the first, so "abc" against "abd" gives 1. If one word ends early the result is 1 or -1.
// White space ends both words, whatever follows it.
TEST(Strings, StrcmpUntilSpaceTable) {
  struct {
    const char *a, *b;
    int result;
  } cases[] = {
      {"abc def", "abc", 0}, {"abc", "abd", 1},     {"abc", "ab", -1}, {"ab", "abc", 1},
      {"glow 1", "glow 2", 0}, {"abd", "abc", -1},  {"", "", 0},       {"", "x", 1},
      {"x", "", -1},         {"a\tb", "a\nc", 0},   {"ab", "aZ", 'Z' - 'b'},
  };
  for (const auto &c : cases)
    EXPECT_EQ(strcmp_until_space(c.a, c.b), c.result) << c.a << " / " << c.b;
}

// Leading white space goes and each later run becomes one blank, but after a period two blanks are
// kept: the four characters after "a." shrink to two. A trailing run is reduced, not removed.
TEST(Strings, RemoveExtraWhitespaceTable) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"   a  b.  c", "a b.  c"},
      {"a.\t\n\r b", "a.  b"},
      {"a  ", "a "},
      {"   ", ""},
      {"x.   y", "x.  y"},
      {"a \t b", "a b"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char buf[32];
    strcpy(buf, c.in);
    EXPECT_EQ(remove_extra_whitespace(buf), buf);
    EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
  }
}

TEST(Strings, FirstWordLength) {
  EXPECT_EQ(string_first_word_length("glow amount"), 4);
  EXPECT_EQ(string_first_word_length("glow\tamount"), 4);
  EXPECT_EQ(string_first_word_length(""), 0);
  EXPECT_EQ(string_first_word_length(" x"), 0);
}

// A capital, an underscore or a blank starts a new word, so "ABC" is three words. A separator at
// the very end leaves an empty last word, as in "a_b_".
TEST(Strings, FirstAndLastWordsTable) {
  struct {
    const char *in, *first, *last;
  } cases[] = {
      {"glowAmount", "glow", "Amount"}, {"Glow_Amount", "Glow", "Amount"},
      {"ABC", "A", "C"},                {"soft glow", "soft", "glow"},
      {"glowAmountX", "glow", "X"},     {"G", "G", "G"},
      {"", "", ""},                     {"plain", "plain", "plain"},
      {"a_b_", "a", ""},
  };
  for (const auto &c : cases) {
    char out[32];
    EXPECT_EQ(first_word_in_string(c.in, out), (int)strlen(c.first)) << c.in;
    EXPECT_STREQ(out, c.first) << c.in;
    EXPECT_EQ(last_word_in_string(c.in, out), out);
    EXPECT_STREQ(out, c.last) << c.in;
  }
}

struct WrapCase {
  const char *in;
  // indent is the number of blanks put after each inserted newline; first_offset is the number of
  // columns already used on the first line.
  int width, indent, first_offset;
  // 0 when the text could be wrapped, otherwise the length of the rest that has no place to break.
  int result;
  const char *out;
};

// Rows with a non-zero result show what is counted: "\nbbbbbbbb" gives 9 because the newline is
// included, while "abcdefgh" has no newline before it and gives 8.
TEST(Strings, LineWrapTable) {
  const WrapCase cases[] = {
      {"aaa bbb ccc", 5, 0, 0, 0, "aaa\nbbb\nccc"},
      {"aaa bbb ccc", 20, 0, 0, 0, "aaa bbb ccc"},
      {"aaa bbb ccc", 8, 2, 0, 0, "aaa bbb\n  ccc"},
      // The break is the last blank within the width; blanks before it stay.
      {"aaa   bbb ccc", 5, 0, 0, 0, "aaa  \nbbb\nccc"},
      // The newline counts as a column: "\nccc" does not fit in 3.
      {"aaa   bbb ccc", 3, 0, 0, 4, "aaa\nbbb\nccc"},
      // The first line starts 3 columns in and cannot hold its first word.
      {"aaaa bb", 5, 1, 3, 0, "\n aaaa\n bb"},
      // A word longer than the width goes on a line of its own.
      {"aaaaaaa bb", 4, 0, 0, 0, "aaaaaaa\nbb"},
      // No white space left to break at: the length of the rest.
      {"aa bbbbbbbb", 4, 0, 0, 9, "aa\nbbbbbbbb"},
      {"abcdefgh", 4, 0, 0, 8, "abcdefgh"},
  };
  for (const WrapCase &c : cases) {
    // Wrapping happens in place and indents lengthen the text, so the buffer is much larger than
    // the inputs.
    char buf[64];
    strcpy(buf, c.in);
    EXPECT_EQ(string_line_wrap(buf, c.width, c.indent, c.first_offset), c.result) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in << " width " << c.width;
  }
}

TEST(Strings, LineWrapEndsWithWidthsBelowTheIndent) {
  // No line can hold anything: every word gets a line, and the last one is
  // reported as unbreakable. The first indent + 1 columns never break.
  char buf[64] = "aa bb cc";
  // The blank at index 2 lies in the first 3 + 1 columns and is passed over; the one at index 5
  // becomes the break. The rest is a newline, three blanks and "cc": 6 characters.
  EXPECT_EQ(string_line_wrap(buf, 1, 3, 0), 6);
  EXPECT_STREQ(buf, "aa bb\n   cc");
  char buf2[64] = "aa bb";
  EXPECT_EQ(string_line_wrap(buf2, -5, 0, 2), 3);
  EXPECT_STREQ(buf2, "\naa\nbb");
}

}  // namespace
