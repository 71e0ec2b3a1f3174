// The preprocessor: comment removal, #if sections kept and dropped, nested
// and unbalanced conditionals, predicates, quotes, and the nesting limit.
#include "language/preproc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/testing/testing.h"

namespace {

using vztest::DebugCapture;

// What one run leaves behind: the text up to its terminating zero, the captured debug output, and
// the return value, which the tests expect to be 0 or -1.
struct Result {
  std::string text;
  std::string messages;
  int status;
};

Result preprocess(const std::string &input, const char *name = "defs.text") {
  DebugCapture debug;
  // The preprocessor rewrites its text in place, so the const input is copied into a writable
  // buffer. The range copy leaves out the string's final zero, which is why one is pushed by hand.
  std::vector<char> buf(input.begin(), input.end());
  buf.push_back('\0');
  int status = remove_comments_and_false_if_statements(buf.data(), name);
  std::string messages = debug.text();
  return {std::string(buf.data()), messages, status};
}

// A text with the result expected for it. The table of misplaced directives looks for the messages
// field in the output; the table of well-formed texts leaves it empty and checks that no warning
// or error appears.
struct PreprocCase {
  const char *input;
  const char *output;
  const char *messages;
};

// A directive goes together with its predicate, but the newline after it stays. In the first row
// "#if shake" leaves "\nA\n", everything from "#else" through "#endif" is dropped, and the last
// newline remains, giving "\nA\n\n". Other rows show that directives may stand in mid-line, that a
// predicate may follow on the next line, and that a hash inside quotes is plain text, even after
// an escaped quote.
TEST(PreprocConditionals, KeepTrueBranchesAndDropFalseOnes) {
  const PreprocCase cases[] = {
      {"#if shake\nA\n#else\nB\n#endif\n", "\nA\n\n", ""},
      {"#ifnot shake\nA\n#else\nB\n#endif\n", "\nB\n\n", ""},
      {"#if 0\nA\n#elseif 1\nB\n#elseif 1\nC\n#endif\n", "\nB\n\n", ""},
      {"#if 0\nA\n#elseif 0\nB\n#else\nC\n#endif\n", "\nC\n\n", ""},
      {"#if 1\nA\n#elseif 1\nB\n#else\nC\n#endif\n", "\nA\n\n", ""},
      {"x #if spark|shake\nA #endif y", "x \nA  y", ""},
      {"#if spark|ae\nA #endif y", " y", ""},
      {"#if\nshake A #endif", " A ", ""},
      {"a #ref other_def\nb", "a #ref other_def\nb", ""},
      {"#if 0\n#ref x\n#endif", "", ""},
      {"q \"#if 0\" r", "q \"#if 0\" r", ""},
      {"q \"a\\\"#if 0\" r", "q \"a\\\"#if 0\" r", ""},
      {"x // #if 0\ny", "x \ny", ""},
      {"#if 1\n#if 0\nA\n#else\nB\n#endif\nC\n#endif\n", "\n\nB\n\nC\n\n", ""},
      {"#if 0\n#if 1\nA\n#else\nB\n#endif\nC\n#endif\nD", "\nD", ""},
      {"no hashes at all", "no hashes at all", ""},
      {"", "", ""},
  };
  for (const PreprocCase &c : cases) {
    Result r = preprocess(c.input);
    EXPECT_EQ(r.text, c.output) << "input: " << c.input;
    EXPECT_EQ(r.status, 0) << "input: " << c.input;
    // Searching for the two words, instead of asking for empty output, lets other debug text pass.
    EXPECT_EQ(r.messages.find("WARNING"), std::string::npos) << c.input << "\n" << r.messages;
    EXPECT_EQ(r.messages.find("ERROR"), std::string::npos) << c.input << "\n" << r.messages;
  }
}

// These mistakes leave the status at 0. After a second #else, or an #elseif behind #else, the text
// is dropped up to #endif: in the fourth row B stays and C goes. An unclosed #if is reported at
// the line of the #if itself, and the text behind the last directive is kept, as B is behind the
// open "#if 0".
TEST(PreprocConditionals, MisplacedDirectivesAreReportedAndTheRunGoesOn) {
  const PreprocCase cases[] = {
      {"a\n#elseif 1\nb", "a\n\nb", "ERROR in defs.text line 2: #elseif not within an #if \n"},
      {"a\n#else\nb", "a\n\nb", "ERROR in defs.text line 2: #else not within an #if \n"},
      {"a\n#endif\nb", "a\n\nb", "ERROR in defs.text line 2: #endif not within an #if \n"},
      {"#if 0\nA\n#else\nB\n#else\nC\n#endif\nD", "\nB\n\nD",
       "ERROR in defs.text line 5: more than one #else within an #if \n"},
      {"#if 0\nA\n#else\nB\n#elseif 1\nC\n#endif\nD", "\nB\n\nD",
       "ERROR in defs.text line 5: #elseif follows #else within the same #if \n"},
      {"a #define b\nc", "a #define b\nc",
       "WARNING in defs.text line 1: unknown hash command: #define \n"},
      {"#if 0\n#pragma\n#endif\nz", "\nz",
       "WARNING in defs.text line 2: unknown hash command: #pragma \n"},
      {"x\n#if 1\nA\n#if 0\nB", "x\n\nA\n\nB",
       "WARNING in defs.text line 4: unclosed #if statement \n"},
      {"#if 0\nA #endif2 tail", " tail",
       "WARNING in defs.text line 2: unknown hash command: #endif2 \n"
       "WARNING in defs.text line 1: unclosed #if statement \n"},
      {"#if bogus\nA\n#endif", "",
       "WARNING in defs.text line 1: unknown if var in predicate: bogus \n"},
      {"#if", "", "WARNING in defs.text line 1: empty #if or #elseif predicate string.\n"
                  "WARNING in defs.text line 1: unclosed #if statement \n"},
  };
  for (const PreprocCase &c : cases) {
    Result r = preprocess(c.input);
    EXPECT_EQ(r.text, c.output) << "input: " << c.input;
    EXPECT_EQ(r.status, 0);
    // The expected text may sit anywhere in the output, but where a row lists two warnings they
    // must follow each other directly in that order.
    EXPECT_NE(r.messages.find(c.messages), std::string::npos)
        << "input: " << c.input << "\nmessages: " << r.messages;
  }
}

// A null name prints as nothing, hence the two spaces between "in" and "line".
TEST(PreprocConditionals, NullNameIsPrintedEmpty) {
  Result r = preprocess("#endif", nullptr);
  EXPECT_NE(r.messages.find("ERROR in  line 1: #endif not within an #if \n"), std::string::npos)
      << r.messages;
}

TEST(PreprocConditionals, LineNumbersCountDroppedTextAndPredicateLines) {
  Result r = preprocess("#if\n\n0\nA\nB\n#endif\n#bad\n");
  EXPECT_NE(r.messages.find("WARNING in defs.text line 7: unknown hash command: #bad \n"),
            std::string::npos)
      << r.messages;
}

TEST(PreprocNesting, NineLevelsAreAcceptedTheTenthIsRefused) {
  std::string nine, ten;
  for (int i = 0; i < 9; i++) nine += "#if 1\n";
  nine += "X\n";
  for (int i = 0; i < 9; i++) nine += "#endif\n";
  Result ok = preprocess(nine);
  EXPECT_EQ(ok.status, 0);
  // Each of the nine #if lines and nine #endif lines leaves just its newline, so X stands between
  // two runs of nine.
  EXPECT_EQ(ok.text, std::string(9, '\n') + "X\n" + std::string(9, '\n'));

  for (int i = 0; i < 10; i++) ten += "#if 1\n";
  ten += "X\n";
  vztest::ErrorCapture errors;
  Result bad = preprocess(ten);
  EXPECT_EQ(bad.status, -1);
  EXPECT_EQ(bad.text, "");
  // An error of the definition text, reported once through the error path.
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In defs.text line 10: #if nesting > 10."});
  EXPECT_TRUE(errors.has(8, "In defs.text line 10: #if nesting > 10."));
}

// The run has to stop at the first #if that is too deep. Going on would report the remaining ones
// too, and the count would not be 1.
TEST(PreprocNesting, AThousandOpenConditionalsEndCleanly) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += "#if 1 ";
  vztest::ErrorCapture errors;
  Result r = preprocess(text);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(errors.count(), 1u);
}

// The nesting level is a global, and the first text ends with two conditionals open. If the second
// run did not start from zero, it would still have them open at its end and warn.
TEST(PreprocNesting, StateIsRebuiltForEveryText) {
  preprocess("#if 0\n#if 0\n");
  Result r = preprocess("A #if 1 B #endif C");
  EXPECT_EQ(r.text, "A  B  C");
  EXPECT_EQ(r.messages.find("WARNING"), std::string::npos) << r.messages;
  EXPECT_EQ(if_nest_level, 0);
}

struct PredicateCase {
  const char *predicate;
  int truth;
  const char *message;  // a warning that must appear, or "" for none
};

// Evaluation stops at the first true variable: "widgets|bogus" gives no warning, while
// "bogus|widgets" reports bogus before it reaches widgets. Empty terms between bars are skipped
// silently, but a wholly empty predicate warns. Names are case sensitive, so SHAKE is unknown and
// counts as false.
TEST(PreprocPredicates, AreDisjunctionsOfIfVars) {
  const PredicateCase cases[] = {
      {"shake", 1, ""},
      {"spark|shake", 1, ""},
      {"spark|ae", 0, ""},
      {"widgets|bogus", 1, ""},
      {"bogus|widgets", 1, "WARNING in t line 1: unknown if var in predicate: bogus \n"},
      {"0", 0, ""},
      {"1", 1, ""},
      {"optional_inputs", 1, ""},
      {"super_colors", 1, ""},
      {"ofx|avx|avx1|avx2|mirel|tovan|quantel", 0, ""},
      {"|", 0, ""},
      {"||shake", 1, ""},
      {"", 0, "WARNING in t line 1: empty #if or #elseif predicate string.\n"},
      {"SHAKE", 0, "WARNING in t line 1: unknown if var in predicate: SHAKE \n"},
  };
  for (const PredicateCase &c : cases) {
    DebugCapture debug;
    char empty[] = "";
    remove_comments_and_false_if_statements(empty, "t");  // sets the name and the vars
    EXPECT_EQ(eval_if_predicate(c.predicate), c.truth) << c.predicate;
    std::string messages = debug.text();
    if (*c.message)
      EXPECT_NE(messages.find(c.message), std::string::npos) << c.predicate << "\n" << messages;
    else
      EXPECT_EQ(messages.find("WARNING"), std::string::npos) << c.predicate << "\n" << messages;
  }
}

// The long unknown variable must not hide the shake behind it, so A is kept. The long unknown
// command stays in the text in full, while the messages are checked only by their first letters,
// which leaves room for shortened output.
TEST(PreprocPredicates, LongPredicatesAndHashWordsAreHandledWhole) {
  std::string text = "#if " + std::string(5000, 'v') + "|shake\nA\n#endif\n#" +
                     std::string(5000, 'h') + " tail";
  Result r = preprocess(text);
  EXPECT_EQ(r.text, "\nA\n\n#" + std::string(5000, 'h') + " tail");
  EXPECT_NE(r.messages.find("unknown if var in predicate: vvvv"), std::string::npos);
  EXPECT_NE(r.messages.find("unknown hash command: #hhhh"), std::string::npos);
}

// The two arrays are parallel, so the order of the names matters as much as their values.
TEST(PreprocVars, TruthTable) {
  init_if_vars_true();
  const char *const names[N_IF_VARS] = {"0",     "1",   "widgets", "optional_inputs",
                                        "super_colors", "spark", "mirel", "tovan",
                                        "quantel", "shake", "ae",    "avx",
                                        "avx1",  "avx2", "ofx"};
  const int truth[N_IF_VARS] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < N_IF_VARS; i++) {
    EXPECT_STREQ(if_vars[i], names[i]);
    EXPECT_EQ(if_vars_true[i], truth[i]) << names[i];
  }
}

struct CommentCase {
  const char *input;
  const char *output;
};

// Quotes do not protect slashes in this function: the third row is cut right behind its opening
// quote. A carriage return before the newline survives, and two slashes count only when they are
// adjacent.
TEST(PreprocComments, AreRemovedToTheLineEnd) {
  const CommentCase cases[] = {
      {"a // b\nc", "a \nc"},
      {"a // b\r\nc", "a \r\nc"},
      {"a \"// in quotes\" b", "a \""},
      {"//", ""},
      {"a///b\nc//d", "a\nc"},
      {"/ /", "/ /"},
      {"x/\n/y", "x/\n/y"},
  };
  for (const CommentCase &c : cases) {
    // The text is shortened in place by an earlier zero, which the string's own size does not
    // reflect, so the comparison goes through c_str().
    std::string buf = c.input;
    remove_comments(buf.data());
    EXPECT_STREQ(buf.c_str(), c.output) << c.input;
  }
}

TEST(PreprocComments, NullTextIsRefused) {
  EXPECT_EQ(remove_comments_and_false_if_statements(nullptr, "x"), -1);
  // This call has no result to check; the test passes if it returns.
  remove_comments(nullptr);
}

}  // namespace
