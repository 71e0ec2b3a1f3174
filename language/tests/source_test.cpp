// The character source and the tokenizer: tokens of every kind, comments,
// push-back, nested reading, bounded reads of over-long words, the readers of
// strings and numbers, the searches, and the error paths.
#include "language/source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/abort.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

namespace {

using vztest::ErrorCapture;

// Every token of text, read with a buffer of size bytes.
std::vector<std::string> all_tokens(const char *text, int size = TOKEN_BUFFER_SIZE) {
  open_reading_from_string(text);
  std::vector<std::string> out;
  // The vector has exactly size bytes, so a reader that writes past its limit leaves the
  // allocation, where a memory checker can see it.
  std::vector<char> buf(size);
  while (read_token(buf.data(), size) == 0) out.push_back(buf.data());
  // The read that ends the loop has to empty the buffer, so a caller that ignores the result does
  // not see the last word twice.
  EXPECT_STREQ(buf.data(), "");
  return out;
}

// Runs f and returns the abort code it threw, or 0.
using vztest::abort_code;

using Tokens = std::vector<std::string>;

// The tokens are listed in reading order; an empty list means that the very first read already
// reports the end.
struct TokenCase {
  const char *text;
  Tokens tokens;
};

// Characters such as + * / . , : | # and _ stay inside a word, while quotes, parentheses, square
// brackets and = split it even without white space. A single slash belongs to the word, two
// slashes end it, and the comment then runs to \n, \r or the end of the text.
TEST(SourceTokenizer, SplitsTextIntoTokens) {
  const TokenCase cases[] = {
      {"(def_effect Glow (Source)", {"(", "def_effect", "Glow", "(", "Source", ")"}},
      {"a=b", {"a", "=", "b"}},
      {"a==b", {"a", "=", "=", "b"}},
      {"a+b", {"a+b"}},
      {"x=1", {"x", "=", "1"}},
      {"(blur", {"(", "blur"}},
      {"[1 2.5 -3]", {"[", "1", "2.5", "-3", "]"}},
      {"\"hi there\"", {"\"", "hi", "there", "\""}},
      {" \t\n\v\f\r a \r\n", {"a"}},
      {"a*b/c.d,e:f|g#h_i", {"a*b/c.d,e:f|g#h_i"}},
      {"x //c\ny", {"x", "y"}},
      {"x//c\ny", {"x", "y"}},
      {"x// c\ry", {"x", "y"}},
      {"//only a comment", {}},
      {"a\n// last line", {"a"}},
      {"x//", {"x"}},
      {"(//c\n)", {"(", ")"}},
      {"a//b//c\nd", {"a", "d"}},
      {"///x\ny", {"y"}},
      {"a/b a/ /b", {"a/b", "a/", "/b"}},
      {"f(x)=[y]", {"f", "(", "x", ")", "=", "[", "y", "]"}},
      {"", {}},
      {"   ", {}},
      {"\xe9t\xe9 \xa8", {"\xe9t\xe9", "\xa8"}},
  };
  for (const TokenCase &c : cases) {
    // A new capture for each row keeps the count to that row's errors.
    ErrorCapture errors;
    EXPECT_EQ(all_tokens(c.text), c.tokens) << "text: " << c.text;
    EXPECT_EQ(errors.count(), 0u) << "text: " << c.text;
  }
}

// A word that runs up to the end of the text is still a good read. The end is reported by the next
// call, and again by the one after it.
TEST(SourceTokenizer, WordAtEndReturnsZeroThenEndOfSource) {
  open_reading_from_string("abc");
  char token[TOKEN_BUFFER_SIZE];
  EXPECT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "abc");
  EXPECT_EQ(read_token(token, sizeof token), -1);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(read_token(token, sizeof token), -1);
}

// With skipping off the slashes are ordinary word characters. The flag is global, so the test has
// to finish with it at 1, as the other comment tests expect; EXPECT does not leave the function,
// so that happens after a failed check too.
TEST(SourceTokenizer, CommentsAreWordsWhenSkippingIsOff) {
  skip_comments_p = 0;
  EXPECT_EQ(all_tokens("a//b c"), (Tokens{"a//b", "c"}));
  skip_comments_p = 1;
  EXPECT_EQ(all_tokens("a//b c"), (Tokens{"a"}));
}

TEST(SourceTokenizer, ByteFFReadsAsEndOfSource) {
  // The literal is in two pieces because a and b are hex digits and would otherwise be taken into
  // the \x escape. As a signed char the byte 0xFF is -1, the value get_next_char returns at the
  // end.
  open_reading_from_string("\xff" "ab");
  char token[TOKEN_BUFFER_SIZE];
  EXPECT_EQ(read_token(token, sizeof token), -1);
  EXPECT_STREQ(token, "");
}

TEST(SourceTokenizer, CharTokenTableMarksExactlySixCharacters) {
  int marked = 0;
  for (int c = 0; c < 256; c++) {
    // strchr also finds the terminating NUL, so c == 0 has to be excluded by hand.
    bool expected = strchr("\"()=[]", c) && c != 0;
    EXPECT_EQ(char_token_p(c), expected ? 1 : 0) << c;
    marked += char_token_p(c);
  }
  EXPECT_EQ(marked, 6);
  // Where char is signed, bytes from 0x80 up arrive as negative numbers: 0xA8 becomes -88. The
  // lookup has to answer 0 for them and not index in front of its table.
  EXPECT_EQ(char_token_p(-1), 0);
  EXPECT_EQ(char_token_p((signed char)0xA8), 0);
}

TEST(SourceTokenizer, TokenSplitAtTokenCharacterLeavesSourceUnchanged) {
  // A string literal lives in read-only memory: writing into it would crash.
  static const char text[] = "abc(def";
  open_reading_from_string(text);
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "abc");
  // Index 3 is the "(" itself: it ended the word but was left for the next call to return.
  EXPECT_EQ(reading_from_position, 3);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "(");
  EXPECT_STREQ(text, "abc(def");
}

// --- Bounded reads --------------------------------------------------------

TEST(SourceTokenizerBounds, LongWordIsCutReportedAndSkippedWhole) {
  std::string text = std::string(5000, 'w') + " next";
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  // One of the 100 bytes is for the NUL, which leaves 99 characters. The read still returns 0, so
  // the error report is what tells a cut word from a whole one.
  EXPECT_EQ(std::string(token), std::string(99, 'w'));
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.records()[0],
            (vztest::ErrorRecord{8, "read_token: token longer than 99 characters, cut to '" +
                                        std::string(99, 'w') + "'"}));
  // The other 4901 characters were consumed along with the word; otherwise the tail would come
  // back here as a token of its own.
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "next");
}

// A row gives the word's length, the buffer size, the characters that remain and the number of
// reports. What remains is the smaller of word_len and size - 1: 100 characters in 100 bytes keep
// 99 and report once, while 99 fit silently.
struct CutCase {
  size_t word_len;
  int size;
  size_t kept;
  size_t reports;
};

TEST(SourceTokenizerBounds, CutOnlyWhenTheWordDoesNotFit) {
  const CutCase cases[] = {
      {99, 100, 99, 0}, {100, 100, 99, 1}, {1, 2, 1, 0}, {2, 2, 1, 1}, {5000, 8, 7, 1},
  };
  for (const CutCase &c : cases) {
    ErrorCapture errors;
    // The "(" touches the word, so each row also checks that dropping the excess stops at a token
    // character and leaves it for the next read.
    std::string text = std::string(c.word_len, 'q') + "(";
    open_reading_from_string(text.c_str());
    std::vector<char> buf(c.size);
    ASSERT_EQ(read_token(buf.data(), c.size), 0);
    EXPECT_EQ(strlen(buf.data()), c.kept) << c.word_len << "/" << c.size;
    EXPECT_EQ(errors.count(), c.reports) << c.word_len << "/" << c.size;
    ASSERT_EQ(read_token(buf.data(), c.size), 0);
    EXPECT_STREQ(buf.data(), "(");
  }
}

TEST(SourceTokenizerBounds, CommentInsideTheDroppedPartStillEndsTheWord) {
  // The buffer is full after 99 characters, so the "//" is met while the other 201 are being
  // dropped. If it were missed there, the parentheses in the comment would come out as tokens.
  std::string text = std::string(300, 'c') + "//comment ( ) \nnext";
  ErrorCapture errors;
  EXPECT_EQ(all_tokens(text.c_str()), (Tokens{std::string(99, 'c'), "next"}));
  EXPECT_EQ(errors.count(), 1u);
}

TEST(SourceTokenizerBounds, CommentAtTheEndOfTheBufferIsNotACut) {
  // The word before "//" fits; only the comment runs past the buffer.
  for (int before : {97, 98, 99}) {
    std::string text = std::string(before, 'k') + "//x\nz";
    ErrorCapture errors;
    EXPECT_EQ(all_tokens(text.c_str()), (Tokens{std::string(before, 'k'), "z"})) << before;
    EXPECT_EQ(errors.count(), 0u) << before;
  }
}

TEST(SourceTokenizerBounds, TooSmallBufferIsRefused) {
  ErrorCapture errors;
  open_reading_from_string("abc");
  // Two bytes are the least that can hold a character and its NUL. The x is there to show that the
  // refused call still writes an empty string into the one byte it has.
  char one[1] = {'x'};
  EXPECT_EQ(read_token(one, 1), -1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_TRUE(errors.has(8, "read_token: token buffer of 1 bytes is too small."));
  EXPECT_EQ(read_token(nullptr, 100), -1);
  // Neither refused call consumed anything, so a retry with a proper buffer would start at the
  // same place.
  EXPECT_EQ(reading_from_position, 0);
}

TEST(SourceTokenizerBounds, LongPushedBackTokenIsCut) {
  ErrorCapture errors;
  open_reading_from_string("after");
  std::string long_token(200, 'p');
  unread_token(long_token.c_str());
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_EQ(std::string(token), std::string(99, 'p'));
  // The count spans both the unread and the read, so the token is reported once in total,
  // whichever of the two shortens it.
  EXPECT_EQ(errors.count(), 1u);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "after");
}

TEST(SourceTokenizerBounds, ArbitraryBytesNeverOverrun) {
  // A fixed seed makes the byte sequence the same on each run, and unsigned arithmetic wraps
  // without undefined behaviour.
  uint32_t seed = 12345;
  std::string text(20000, ' ');
  for (char &c : text) {
    seed = seed * 1103515245u + 12345u;
    // The remainder is 0 to 254, so the sum is 1 to 255. A NUL would end the string early through
    // c_str().
    c = (char)(1 + (seed >> 16) % 255);  // any byte but NUL
  }
  for (int size : {2, 3, 16, 100}) {
    ErrorCapture errors;
    open_reading_from_string(text.c_str());
    std::vector<char> buf(size);
    int reads = 0;
    // A result of -1 does not prove the end here, because a 0xFF byte in the text gives it as
    // well. The loop therefore goes on until the position has reached the length of the string.
    while (read_token(buf.data(), size) == 0 || reading_from_position < reading_from_string_length) {
      EXPECT_LT(strlen(buf.data()), (size_t)size);
      // The bound, twice the number of bytes, turns a reader that stops advancing into a failure
      // instead of an endless loop.
      ASSERT_LT(++reads, 40000);
    }
  }
}

// --- Push-back ------------------------------------------------------------

TEST(SourcePushBack, UnreadTokenComesBackWithoutTouchingTheSource) {
  open_reading_from_string("x y");
  // The source holds no "(", which shows that a pushed-back token is kept beside the text and need
  // not have come from it.
  unread_token("(");
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "(");
  EXPECT_EQ(reading_from_position, 0);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "x");
}

TEST(SourcePushBack, SecondUnreadReportsAndAborts) {
  ErrorCapture errors;
  open_reading_from_string("x");
  unread_token("a");
  // There is room for one token. The second is refused by an abort, which abort_code catches, and
  // the first must still be there to read afterwards.
  EXPECT_EQ(abort_code([] { unread_token("b"); }), 1);
  EXPECT_TRUE(errors.has(8, "unread_token: there is already an unread token!"));
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "a");
}

TEST(SourcePushBack, OpeningANewStringDropsAPushedBackToken) {
  open_reading_from_string("old");
  // The pushed-back token belongs to the old text, so it must not turn up in front of the new one.
  unread_token("stale");
  open_reading_from_string("new");
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "new");
}

TEST(SourcePutBackChar, StepsBackOverTheSameCharacter) {
  open_reading_from_string("ab");
  EXPECT_EQ(get_next_char(), 'a');
  put_back_char('a');
  EXPECT_EQ(reading_from_position, 0);
  EXPECT_EQ(get_next_char(), 'a');
  EXPECT_EQ(get_next_char(), 'b');
  EXPECT_EQ(get_next_char(), -1);
}

TEST(SourcePutBackChar, MismatchIsReportedAndTheSourceIsNotWritten) {
  static const char text[] = "ab";
  ErrorCapture errors;
  open_reading_from_string(text);
  get_next_char();
  get_next_char();
  // Both characters are read, so the step back lands on b, which is not x. The position moves all
  // the same and the text keeps its b, which the next read returns.
  put_back_char('x');
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{
                {8, "put_back_char: Putting back mismatched char: x over b!\n"}}));
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(get_next_char(), 'b');
}

TEST(SourcePutBackChar, RefusesEndOfSourceAndTheStartOfTheString) {
  ErrorCapture errors;
  open_reading_from_string("a");
  // The end mark is refused whatever the position is. The second call is refused because nothing
  // lies before position 0, even though 'a' is the first character.
  put_back_char(-1);
  put_back_char('a');
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{
                {8, "put_back_char: attempting to put back EOF!"},
                {8, "put_back_char: no room in string to put back."}}));
  EXPECT_EQ(reading_from_position, 0);
}

TEST(SourcePutBackChar, GoesToTheStringWhenAFileIsAlsoSet) {
  FILE *f = vztest::temp_file();
  fputs("F", f);
  rewind(f);
  open_reading_from_string("ab");
  reading_from_file_ptr = f;
  EXPECT_EQ(get_next_char(), 'a');
  put_back_char('a');
  EXPECT_EQ(get_next_char(), 'a');
  // Getting F here proves that the two reads and the put-back went to the string and left the file
  // alone.
  EXPECT_EQ(getc(f), 'F');
  // The pointer is global and has to be cleared before the file is closed, or later reads could
  // use a closed FILE.
  reading_from_file_ptr = nullptr;
  fclose(f);
}

// --- Files and positions ----------------------------------------------------

TEST(SourceFileSource, ReadsTokensPutsBackAndSeeks) {
  FILE *f = vztest::temp_file();
  fputs("alpha(beta) gamma", f);
  rewind(f);
  parser_state outer;
  // A string takes precedence over a file, so one left open by an earlier test would hide f.
  // Saving also clears the current source, which lets the file be read.
  save_parser_state(&outer);
  reading_from_file_ptr = f;
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "alpha");
  EXPECT_EQ(get_reading_from_position(), 5);  // the "(" went back with ungetc
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "(");
  // In "alpha(beta) gamma" the g is at offset 12. The seek skips beta and the closing parenthesis,
  // which have not been read.
  set_reading_from_position(12);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "gamma");
  EXPECT_EQ(read_token(token, sizeof token), -1);
  fclose(f);
  restore_parser_state(&outer);
}

// Offsets from 0 to the length are valid. Here 9 becomes 4, the position just past the last
// character, and -3 becomes 0; each report names the offset that was asked for, and the valid move
// to 2 is silent.
TEST(SourcePositions, StringPositionsAreClampedWithAReport) {
  ErrorCapture errors;
  open_reading_from_string("abcd");
  set_reading_from_position(2);
  EXPECT_EQ(get_reading_from_position(), 2);
  EXPECT_EQ(get_next_char(), 'c');
  set_reading_from_position(9);
  EXPECT_EQ(get_reading_from_position(), 4);
  set_reading_from_position(-3);
  EXPECT_EQ(get_reading_from_position(), 0);
  EXPECT_EQ(errors.texts(),
            (std::vector<std::string>{
                "set_reading_from_position: offset 9 is outside the string (length 4).",
                "set_reading_from_position: offset -3 is outside the string (length 4)."}));
}

struct NoSourceCase {
  const char *what;
  // A plain function pointer, so the lambdas in the table cannot capture and have to bring their
  // own buffers.
  void (*call)();
  const char *message;
};

TEST(SourcePositions, NoSourceReportsAndAborts) {
  const NoSourceCase cases[] = {
      {"get_next_char", [] { get_next_char(); },
       "get_next_char: need reading_from_file_ptr or reading_from_string."},
      {"get_reading_from_position", [] { get_reading_from_position(); },
       "get_reading_from_position: need reading_from_file_ptr or reading_from_string."},
      {"set_reading_from_position", [] { set_reading_from_position(0); },
       "set_reading_from_position: need reading_from_file_ptr or reading_from_string."},
      {"read_token", [] {
         // The expected message names get_next_char because read_token meets the lack of a source
         // through it.
         char t[8];
         read_token(t, sizeof t);
       },
       "get_next_char: need reading_from_file_ptr or reading_from_string."},
  };
  for (const NoSourceCase &c : cases) {
    parser_state outer;
    // Saving is how the test gets to a state with neither string nor file; the restore at the end
    // of the row undoes it.
    save_parser_state(&outer);
    ErrorCapture errors;
    EXPECT_EQ(abort_code(c.call), 1) << c.what;
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, c.message}})) << c.what;
    restore_parser_state(&outer);
  }
}

TEST(SourcePositions, NullStringIsReportedAndLeavesNoSource) {
  ErrorCapture errors;
  open_reading_from_string("abc");
  // The NULL does not leave "abc" open: the source is gone, so the next read aborts.
  open_reading_from_string(nullptr);
  EXPECT_TRUE(errors.has(8, "open_reading_from_string: received a NULL string! \n"));
  EXPECT_EQ(abort_code([] { get_next_char(); }), 1);
}

// --- Nested reading -----------------------------------------------------

TEST(SourceParserState, SaveClearsTheSourceAndRestoreGoesOn) {
  ErrorCapture errors;
  open_reading_from_string("one two three");
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  parser_state saved;
  save_parser_state(&saved);
  // All three globals have to be reset together; a leftover position or length would not fit the
  // next source.
  EXPECT_EQ(reading_from_string, nullptr);
  EXPECT_EQ(reading_from_position, 0);
  EXPECT_EQ(reading_from_string_length, 0);
  EXPECT_EQ(abort_code([] {
              char t[8];
              read_token(t, sizeof t);
            }),
            1);
  restore_parser_state(&saved);
  // "one" was consumed before the save, so reading goes on with "two" and does not start over.
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "two");
}

TEST(SourceParserState, PushedBackTokenIsSavedClearedAndRestored) {
  open_reading_from_string("outer rest");
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  // "outer" is now waiting as a pushed-back token, so the saved record has to carry it as well as
  // the position.
  unread_token(token);
  parser_state saved;
  save_parser_state(&saved);
  open_reading_from_string("inner");
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "inner");
  unread_token("leftover");  // dropped by the restore
  restore_parser_state(&saved);
  // First the saved pushed-back token returns, in place of the inner "leftover", and then the text
  // goes on from the saved position with "rest".
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "outer");
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "rest");
}

TEST(SourceParserState, NullRecordsAreReported) {
  ErrorCapture errors;
  open_reading_from_string("abc");
  save_parser_state(nullptr);
  restore_parser_state(nullptr);
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"NULL parser state in save_parser_state",
                                                      "NULL parser state in restore_parser_state"}));
  // A NULL record is reported without touching the source: the save does not clear it and the
  // restore does not replace it.
  EXPECT_NE(reading_from_string, nullptr);
}

TEST(SourceReadingFromInfo, SaveAndRestoreMoveBackInAString) {
  ErrorCapture errors;
  open_reading_from_string("a b c");
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  // The mark is set after a, so b and c are read and then b comes again. Unlike save_parser_state
  // this leaves the source open and needs no record from the caller.
  save_reading_from_info();
  read_token(token, sizeof token);
  read_token(token, sizeof token);
  restore_reading_from_info();
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "b");
  EXPECT_EQ(errors.count(), 0u);
}

TEST(SourceReadingFromInfo, RestoreSeeksAFileBack) {
  FILE *f = vztest::temp_file();
  fputs("x y z", f);
  rewind(f);
  parser_state outer;
  save_parser_state(&outer);
  reading_from_file_ptr = f;
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  save_reading_from_info();
  read_token(token, sizeof token);
  read_token(token, sizeof token);
  // The same mark works for a file, where going back means moving the FILE position, so the file
  // has to be seekable.
  restore_reading_from_info();
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "y");
  fclose(f);
  restore_parser_state(&outer);
}

// There is one mark and no stack. The second save is reported, the first restore uses the mark up,
// and the second restore finds none.
TEST(SourceReadingFromInfo, DoubleSaveAndUnmatchedRestoreAreReported) {
  ErrorCapture errors;
  open_reading_from_string("a b");
  save_reading_from_info();
  save_reading_from_info();
  restore_reading_from_info();
  restore_reading_from_info();
  EXPECT_EQ(errors.texts(),
            (std::vector<std::string>{"*** OOPS save_reading_from_info: already saved! \n",
                                      "*** OOPS restore_reading_from_info: not saved! \n"}));
  EXPECT_EQ(get_reading_from_position(), 0);
}

TEST(SourcePrintSome, PrintsTwoHundredBytesAroundThePosition) {
  std::string text;
  // The repeating alphabet makes a window that is off by a few bytes differ from the expected
  // text.
  for (int i = 0; i < 400; i++) text += (char)('a' + i % 26);
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  set_reading_from_position(150);
  vztest::capture_stdout();
  print_some_of_reading_from_string();
  // The window starts 100 bytes before the position: from 150 it covers offsets 50 to 249,
  // followed by a space and a line break.
  EXPECT_EQ(vztest::captured_stdout(), text.substr(50, 200) + " \n");
  set_reading_from_position(200);
  print_some_of_reading_from_string();
  // From 99 the window would have to start at -1, so the start is reported and nothing is printed.
  set_reading_from_position(99);
  print_some_of_reading_from_string();
  parser_state outer;
  // Saving takes the string away, which brings the last call to its third message.
  save_parser_state(&outer);
  print_some_of_reading_from_string();
  restore_parser_state(&outer);
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{
                {7, "print_some_of_reading_from_string: at end. \n"},
                {7, "print_some_of_reading_from_string: at start. \n"},
                {8, "print_some_of_reading_from_string: no reading_from_string \n"}}));
}

// --- Checks, numbers and strings -------------------------------------------

TEST(SourceTokenCheck, MatchesMismatchesAndEnd) {
  ErrorCapture errors;
  open_reading_from_string("( x");
  EXPECT_EQ(read_token_check("(", "ctx"), 0);
  // The x is consumed although it does not match, so the third call meets the end of the text. The
  // two cases have different messages.
  EXPECT_EQ(read_token_check("(", "ctx"), -1);
  EXPECT_EQ(read_token_check("(", "ctx"), -1);
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"ctx expected '(', but got 'x'",
                                                      "ctx expected (, but got eof"}));
}

TEST(SourceTokenCheck, SilentWithoutContextAndNeverMatchesACutToken) {
  std::string text = std::string(150, 'z') + " y";
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  // The 150 characters are cut to 99, exactly the text asked for, so comparing the buffers alone
  // would give a match. The cut has to count as a mismatch, and without a context it is not
  // reported either.
  EXPECT_EQ(read_token_check(std::string(99, 'z').c_str(), nullptr), -1);
  EXPECT_EQ(read_token_check("x", nullptr), -1);
  EXPECT_EQ(read_token_check("x", nullptr), -1);
  EXPECT_EQ(errors.count(), 0u);
}

// A result of 0 means a number was read, -666 that the token is not a number, and -1 that the
// source ended.
struct NumberCase {
  const char *text;
  int result;
  float value;
  const char *message;  // with context "num", or null
};

TEST(SourceReadANumber, ConvertsOrReports) {
  const NumberCase cases[] = {
      {"12.5", 0, 12.5f, nullptr},
      {"-3e2x", 0, -300.0f, nullptr},
      {".5", 0, 0.5f, nullptr},
      {"abc", -666, 7.0f, "num expected a number, but got 'abc'"},
      {"(", -666, 7.0f, "num expected a number, but got '('"},
      {"", -1, 7.0f, "num expected a number, but got eof"},
  };
  for (const NumberCase &c : cases) {
    for (bool with_context : {true, false}) {
      ErrorCapture errors;
      open_reading_from_string(c.text);
      // The 7 shows that a failed read leaves the caller's value alone. For "-3e2x" the number at
      // the front is used and the x ignored, giving -300.
      float v = 7.0f;
      EXPECT_EQ(read_a_number(&v, with_context ? "num" : nullptr), c.result) << c.text;
      // The expected values are exact in binary floating point, so they can be compared without a
      // tolerance.
      EXPECT_EQ(v, c.value) << c.text;
      if (c.message && with_context)
        EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, c.message}}));
      else
        EXPECT_EQ(errors.count(), 0u) << c.text;
    }
  }
}

struct StringCase {
  const char *text;
  int max_len;
  int result;
  const char *value;
  const char *message;
};

// The opening quote counts as already read, so each text starts with the body. A backslash is
// dropped in front of a quote and kept elsewhere, and the pair \" counts as one character: a\"
// fits a max_len of 2.
TEST(SourceReadString1, ReadsBodiesWithBackslashQuote) {
  const StringCase cases[] = {
      {"a\\\"b\" rest", 100, 0, "a\"b", nullptr},
      {"a\\b\"", 100, 0, "a\\b", nullptr},
      {"\"", 100, 0, "", nullptr},
      {"abc\"", 3, 0, "abc", nullptr},
      {"abcd\"", 3, -1, "abc", "read_string_1: string length > max_len."},
      {"a\\\"\"", 2, 0, "a\"", nullptr},
      {"abc", 100, -1, "abc", "read_string_1: got eof before end of string."},
      {"", 100, -1, "", "read_string_1: got eof before end of string."},
  };
  for (const StringCase &c : cases) {
    ErrorCapture errors;
    open_reading_from_string(c.text);
    // max_len leaves out the NUL, hence the extra byte. Filling with Z makes a missing terminator
    // show in the comparison.
    std::vector<char> buf(c.max_len + 1, 'Z');
    EXPECT_EQ(read_string_1(buf.data(), c.max_len), c.result) << c.text;
    EXPECT_STREQ(buf.data(), c.value) << c.text;
    if (c.message)
      EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, c.message}})) << c.text;
    else
      EXPECT_EQ(errors.count(), 0u) << c.text;
  }
}

TEST(SourceReadString1, VeryLongStringStaysInTheBuffer) {
  std::string text = std::string(5000, 's') + "\"";
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  char buf[101];
  EXPECT_EQ(read_string_1(buf, 100), -1);
  // The part that fits is kept and terminated even though the read fails.
  EXPECT_EQ(std::string(buf), std::string(100, 's'));
  EXPECT_TRUE(errors.has(8, "read_string_1: string length > max_len."));
}

TEST(SourceReadString, NeedsTheOpeningQuote) {
  ErrorCapture errors;
  char buf[16] = "junk";
  open_reading_from_string(" \"hello world\" x");
  EXPECT_EQ(read_string(buf, 15), 0);
  EXPECT_STREQ(buf, "hello world");
  // The next token is x and not a quote, so the buffer is emptied and the token reported. The call
  // after that meets the end and returns -1 without a report.
  EXPECT_EQ(read_string(buf, 15), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(read_string(buf, 15), -1);
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{{8, "read_string expected '\"' but got x \n"}}));
}

TEST(SourceIgnoreStrings, SkipsStringBodies) {
  ErrorCapture errors;
  // The first string holds a parenthesis and an escaped quote, which must not end it, and the
  // second is empty. Neither may leave anything behind in the token list.
  open_reading_from_string("a \"b c ( \\\" d\" e \"\" f");
  char token[TOKEN_BUFFER_SIZE];
  std::vector<std::string> got;
  while (read_token_ignore_strings(token, sizeof token) == 0) got.push_back(token);
  EXPECT_EQ(got, (Tokens{"a", "e", "f"}));
  EXPECT_EQ(errors.count(), 0u);
}

TEST(SourceIgnoreStrings, EndInsideAStringIsReported) {
  ErrorCapture errors;
  open_reading_from_string("a \"open");
  char token[TOKEN_BUFFER_SIZE];
  EXPECT_EQ(read_token_ignore_strings(token, sizeof token), 0);
  // The -1 looks like a normal end of the source; the report is what shows that a string was left
  // open.
  EXPECT_EQ(read_token_ignore_strings(token, sizeof token), -1);
  EXPECT_TRUE(errors.has(8, "read_token_ignore_string: got eof before end of string."));
}

// --- Parentheses, white space and searches --------------------------------

TEST(SourceCloseParen, ReadsToTheMatchingParenthesis) {
  open_reading_from_string("a (b (c)) d) e");
  // Reading starts as if one parenthesis were already open. The two in the text raise the depth to
  // 3, the next two closing ones bring it back to 1, and the one after d reaches 0.
  EXPECT_EQ(read_until_close_paren(), 0);
  char token[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "e");
}

TEST(SourceCloseParen, EndOfSourceIsReportedNotFatal) {
  // The 5000 open parentheses try a very deep nesting, which has to end in the same single report.
  for (const std::string &text : {std::string("a (b"), std::string(5000, '(')}) {
    ErrorCapture errors;
    open_reading_from_string(text.c_str());
    EXPECT_EQ(read_until_close_paren(), -1);
    EXPECT_EQ(errors.records(),
              (std::vector<vztest::ErrorRecord>{{8, "unbalanced parens: eof before closed."}}));
  }
}

TEST(SourcePastWhitespace, StopsBeforeTheNextCharacter) {
  ErrorCapture errors;
  open_reading_from_string(" \t\n x");
  read_past_whitespace();
  EXPECT_EQ(get_next_char(), 'x');
  // The function reads one character too many and puts it back. At the end that character is the
  // end mark, which put_back_char reports.
  read_past_whitespace();
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"put_back_char: attempting to put back EOF!"}));
}

struct SearchCase {
  const char *text;
  int n;  // tokens searched for: 1, 2 or 3
  int result;
  const char *next;  // the token after the search, "" at the end
};

// A token that fails to match is used up and not tried again as the start of a new sequence. In "a
// b a b c" the second a is consumed as "not c", so the b c after it finds no a and the search
// fails.
TEST(SourceSearches, FindSequencesWithTheConsumptionRule) {
  const SearchCase cases[] = {
      {"x a y", 1, 0, "y"},
      {"x y", 1, -1, ""},
      {"x a b y", 2, 0, "y"},
      {"a a b y", 2, -1, ""},  // the second a is consumed as "not b"
      {"a x a b y", 2, 0, "y"},
      {"a", 2, -1, ""},
      {"a b c y", 3, 0, "y"},
      {"a b a b c", 3, -1, ""},
      {"a b x a b c y", 3, 0, "y"},
      {"a b", 3, -1, ""},
  };
  for (const SearchCase &c : cases) {
    open_reading_from_string(c.text);
    int r = c.n == 1 ? search_for_token("a")
                     : c.n == 2 ? search_for_2tokens("a", "b") : search_for_3tokens("a", "b", "c");
    EXPECT_EQ(r, c.result) << c.text;
    char token[TOKEN_BUFFER_SIZE];
    // The token read here shows how far the search went: just past the match, or to the end if
    // there was none.
    read_token(token, sizeof token);
    EXPECT_STREQ(token, c.next) << c.text;
  }
}

TEST(SourceSearches, LongWordsAreSkippedSilently) {
  // The path is 3001 characters long. A plain read_token would report cutting it, but a search
  // merely passes over such words.
  std::string text = "input_lut: /" + std::string(3000, 'p') + " ( def x";
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  EXPECT_EQ(search_for_2tokens("(", "def"), 0);
  EXPECT_EQ(errors.count(), 0u);
}

struct DefCase {
  const char *text;
  int result;
  const char *name;
};

// A head is "(", then define or def_effect, then a name, with white space allowed between them. In
// "( ( def_effect X" the second parenthesis is consumed as the word after the first, so the head
// is missed.
TEST(SourceNextDef, FindsDefinitionHeads) {
  const DefCase cases[] = {
      {"junk (foo) ( define MyGlow (Src)", 0, "MyGlow"},
      {"(def_effect Glow_Soft (Source)", 0, "Glow_Soft"},
      {"( ( def_effect X", -1, ""},
      {"(def_effect", -1, ""},
      {"multi_process_enable: 1", -1, ""},
  };
  for (const DefCase &c : cases) {
    ErrorCapture errors;
    open_reading_from_string(c.text);
    // The preset text shows that a failed search empties the name.
    char name[32] = "unset";
    EXPECT_EQ(read_to_next_def(name, sizeof name), c.result) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(SourceNextDef, LongNameIsCutToTheBuffer) {
  std::string text = "(def_effect " + std::string(5000, 'N') + " (Src)";
  ErrorCapture errors;
  open_reading_from_string(text.c_str());
  char name[32];
  // The 32 bytes hold 31 characters and the NUL. The rest of the name is consumed, so the next
  // token is the "(" of the parameter list; unlike words passed over in a search, a cut name is
  // reported.
  ASSERT_EQ(read_to_next_def(name, sizeof name), 0);
  EXPECT_EQ(std::string(name), std::string(31, 'N'));
  EXPECT_EQ(errors.count(), 1u);
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  EXPECT_STREQ(token, "(");
}

TEST(SourceTestReadToken, TokenizesTheTestFileUntilInputEnds) {
  const std::string dir = vztest::temp_folder("vz-source-");
  ASSERT_FALSE(dir.empty());
  {
    // test_read_token opens test.text by its bare name, so the working directory has to be the
    // temporary folder.
    vztest::ScopedCwd cwd(dir);
    ASSERT_TRUE(cwd.ok());
    FILE *f = fopen("test.text", "w");
    fputs("a (b)", f);
    fclose(f);
    // Standard input is /dev/null for the reader and comes back afterwards.
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // /dev/null ends the input at once, so the function cannot wait for someone to type.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    vztest::capture_stdout();
    test_read_token();
    std::string out = vztest::captured_stdout();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    // The end-of-file flag stays set on the stream after descriptor 0 is put back, and would make
    // later reads from stdin fail.
    clearerr(stdin);
    EXPECT_EQ(out, "token: a \ntoken: ( \ntoken: b \ntoken: ) \ndone.\n");
    // rmdir removes empty folders only, so the file has to go first.
    unlink("test.text");
  }
  rmdir(dir.c_str());
}

}  // namespace
