/*
 * Exercises LUT loading and the fast math lookups, mostly through process-wide tables. File-based
 * tests write LUT text into a scratch folder, name it with set_input_lut_file or
 * set_output_lut_file, call init_luts and then inspect the global tables, flags and captured
 * reports. Others go straight to read_lut_file through a helper that also checks its outputs on
 * failure. Because file names, flags and tables are globals, the fixture frees the tables and
 * restores the names after each test. Tests of the trigonometric tables call init_math_tables
 * before any lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/abort.h"
#include "runtime/luts.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

// A scratch folder for LUT files (also the configuration folder, so that the
// error log of the reports lands there) and a capture of the reports.
class LutFiles : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;

  // The returned path can go straight to the setters. Writing the same name again replaces the
  // text, which the reload test relies on.
  std::string write(const std::string &name, const std::string &text) {
    return dir.write_file(name, text);
  }

  // Reads a file and returns n; frees the values.
  int read(const std::string &path, int32_t *max_out = nullptr, std::vector<int32_t> *out = nullptr) {
    // The marker is not null, so a reader that cleared the pointer on failure would be noticed
    // too. It is compared but not dereferenced.
    int32_t *values = reinterpret_cast<int32_t *>(0x1);  // must stay untouched on failure
    int32_t max = -12345;
    int n = read_lut_file(path.c_str(), &values, &max);
    if (n > 0) {
      // A successful read yields n values plus one spare entry, so n + 1 are copied: a count of 4
      // fills five elements. The copy must come before the free below.
      if (out) out->assign(values, values + n + 1);
      if (max_out) *max_out = max;
      free_check_fun(values, 0, 0);
    } else {
      // A result of 0 or below hands over no block, so there is nothing to free and both outputs
      // must still hold their markers.
      EXPECT_EQ(values, reinterpret_cast<int32_t *>(0x1));
      EXPECT_EQ(max, -12345);
    }
    return n;
  }

  // The files the configuration named, put back when the test ends: a test
  // that names its own leaves no file of its scratch folder named.
  void SetUp() override {
    // Path and flag are saved as a pair because init_luts clears the flag of a file it can't use;
    // restoring the path alone would leave that LUT switched off.
    saved_input_ = {input_lut_path, input_lut_given};
    saved_output_ = {output_lut_path, output_lut_given};
  }
  void TearDown() override {
    // Without this, luts_loaded would stay 1 and the next test's init_luts would keep this test's
    // tables instead of loading its own.
    free_luts();
    std::tie(input_lut_path, input_lut_given) = saved_input_;
    std::tie(output_lut_path, output_lut_given) = saved_output_;
  }
  std::pair<std::string, int> saved_input_, saved_output_;
};

// Builds LUT text holding n multiples of scale, sixteen to a line. For n = 3 and scale = 2 the
// header is "lut: 0 3" and the values are 0 2 4.
std::string count_up_lut(int n, int scale) {
  std::string s = "lut: 0 " + std::to_string(n) + "\n";
  for (int i = 0; i < n; i++) s += std::to_string(i * scale) + (i % 16 == 15 ? "\n" : " ");
  return s;
}

TEST_F(LutFiles, ReadsTheSmallExample) {
  // The second number after the keyword is the count. The first, 1 here, affects neither the
  // values nor the maximum, which comes from the values themselves.
  std::string path = write("small.lut", "# made by hand\nlut: 1 4\n0 1 2 3\n");
  int32_t max;
  std::vector<int32_t> v;
  EXPECT_EQ(read(path, &max, &v), 4);
  EXPECT_EQ(max, 3);
  EXPECT_EQ(v, (std::vector<int32_t>{0, 1, 2, 3, 3}));  // spare entry repeats the last
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(LutFiles, SmallExampleBuildsAllFourTables) {
  set_input_lut_file(write("small.lut", "# made by hand\nlut: 1 4\n0 1 2 3\n").c_str());
  set_output_lut_file(dir.file("small.lut").c_str());
  init_luts();
  ASSERT_EQ(use_input_lut, 1);
  ASSERT_EQ(use_output_lut, 1);
  EXPECT_EQ(luts_loaded, 1);
  EXPECT_EQ(input_lut_256[0], 0);
  EXPECT_EQ(input_lut_256[255], 4095);
  // Position 85 * 3 / 255 is exactly 1, and value 1 scales to 1 * 4095 / 3 = 1365.
  EXPECT_EQ(input_lut_256[85], 1365);  // 85 / 255 of the way: value 1 of 3
  EXPECT_EQ(input_lut_4096[0], 0);
  EXPECT_EQ(input_lut_4096[4095], 4095);
  // The table has one entry past the top code 4095, and it repeats the last one.
  EXPECT_EQ(input_lut_4096[4096], 4095);
  EXPECT_EQ(input_lut_4096[1365], 1365);
  EXPECT_EQ(input_lut_4096[2730], 2730);
  for (int i = 0; i < 4096; i++) {
    // The four values scale to 0, 1365, 2730 and 4095, which lie on a straight line, so the
    // interpolated table is the identity apart from rounding.
    ASSERT_LE(std::abs(input_lut_4096[i] - i), 1) << i;
    ASSERT_EQ(output_lut_4096[i], input_lut_4096[i]) << i;
  }
  EXPECT_EQ(output_lut_8bit[0], 0);
  EXPECT_EQ(output_lut_8bit[4095], 255);
  // Truncation would give 127, so this entry pins rounding to nearest for interpolated values.
  EXPECT_EQ(output_lut_8bit[2048], 128);  // 2048 * 255 / 4095 = 127.5..
  EXPECT_EQ(errors.count(), 0u);
}

// The range is the divisor when values are scaled. 1000 fits in ten bits and gives 1023, a number
// that is already all ones stays as it is, and 1024 needs an eleventh bit and gives 2047. Zero and
// negative maxima give 0, and INT32_MAX must come through without overflowing.
TEST(Luts, RangeIsTheNextAllOnesNumber) {
  const struct {
    int32_t max, range;
  } cases[] = {{1000, 1023}, {1023, 1023}, {1024, 2047}, {1, 1},      {2, 3},
               {0, 0},       {-5, 0},      {255, 255},   {INT32_MAX, INT32_MAX}};
  for (const auto &c : cases) EXPECT_EQ(lut_range(c.max), c.range) << c.max;
}

TEST_F(LutFiles, NegativeValuesGiveCodeZeroInEveryTable) {
  // A falling curve that dips below zero: the converters must never see a
  // code outside 0..4095.
  set_input_lut_file(write("neg.lut", "lut: 1 4\n3 1 -1 -3\n").c_str());
  set_output_lut_file(dir.file("neg.lut").c_str());
  init_luts();
  ASSERT_EQ(use_input_lut, 1);
  ASSERT_EQ(use_output_lut, 1);
  // The maximum 3 gives the range 3, so the first value becomes 4095. The last one, -3, would
  // scale to -4095 and is held at 0.
  EXPECT_EQ(input_lut_256[0], 4095);
  EXPECT_EQ(input_lut_256[255], 0);
  EXPECT_EQ(input_lut_4096[4096], 0);
  for (int i = 0; i < 4096; i++) {
    ASSERT_GE(input_lut_4096[i], 0) << i;
    ASSERT_LE(input_lut_4096[i], 4095) << i;
    ASSERT_GE(output_lut_4096[i], 0) << i;
  }
}

// The keyword matches in any case, and text before it or after the last value is ignored. A #
// hides the rest of its line, even a keyword. Values may spread over lines, blank ones included,
// and digits followed by letters count up to the first letter, so 12ab reads as 12.
TEST_F(LutFiles, KeywordCaseCommentsAndLayout) {
  const struct {
    const char *text;
    std::vector<int32_t> values;
  } cases[] = {
      {"LUT: 9 3 1 2 3", {1, 2, 3, 3}},
      {"Lut: 9 3\n1\n\n2\n3\n", {1, 2, 3, 3}},
      {"title words 5 6 lut: 0 2 7 8 junk after", {7, 8, 8}},
      {"lut: 0 3 # 5 6\n\t7 8 9", {7, 8, 9, 9}},
      {"#lut: 0 1 5\nlut: 0 1 6", {6, 6}},
      {"lut: 0 2 12ab +5", {12, 5, 5}},
      {"lut: 0 3 -4 0 4", {-4, 0, 4, 4}},
  };
  int i = 0;
  for (const auto &c : cases) {
    std::vector<int32_t> v;
    // The expected lists include the spare entry, hence the size minus one: {7, 8, 8} stands for a
    // count of 2.
    EXPECT_EQ(read(write("f" + std::to_string(i++), c.text), nullptr, &v),
              (int)c.values.size() - 1)
        << c.text;
    EXPECT_EQ(v, c.values) << c.text;
  }
  EXPECT_EQ(errors.count(), 0u);
}

// A reader that takes the line in fixed-size pieces could cut a number in two. All values have
// four digits, so either half of a cut number would be below 1000 and fail the comparison.
TEST_F(LutFiles, LongLinesAreNotSplitInsideNumbers) {
  // 200 values of four digits on one line of about a thousand characters.
  std::string text = "lut: 0 200";
  for (int i = 0; i < 200; i++) text += " " + std::to_string(1000 + i);
  std::vector<int32_t> v;
  int32_t max;
  ASSERT_EQ(read(write("long.lut", text), &max, &v), 200);
  for (int i = 0; i < 200; i++) ASSERT_EQ(v[i], 1000 + i) << i;
  EXPECT_EQ(max, 1199);
}

// A file that can't be opened gives 0, while a syntax error gives -1; both leave one report of
// level 7.
TEST_F(LutFiles, MissingFileIsReported) {
  std::string path = dir.file("missing.lut");
  EXPECT_EQ(read(path), 0);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(
      7, "Can't open LUT file " + path + " for reading: No such file or directory (2)\n"));
}

// A number too large for 32 bits counts as a non-integer, while -3 is a valid integer and fails as
// a count instead. The count is judged before the values are read, so 2000000000 is refused as
// such and not as an early end of file. The escape character in the last case must appear in the
// report as printable text.
TEST_F(LutFiles, SyntaxErrorsTable) {
  const struct {
    const char *text;
    const char *message;  // after "LUT file <path> syntax err: "
  } cases[] = {
      {"lut: x 4 1 2 3 4", "non-integer x after 'lut:' keyword\n"},
      {"lut: 1 four 1 2 3 4", "non-integer four after 'lut:' keyword\n"},
      {"lut: 1 - 1", "non-integer - after 'lut:' keyword\n"},
      {"lut: 1 4 1 2 x3 4", "non-integer or EOF in lut\n"},
      {"lut: 1 2 1 99999999999", "non-integer or EOF in lut\n"},
      {"no keyword here\n", "EOF found while reading lut\n"},
      {"", "EOF found while reading lut\n"},
      {"lut:", "EOF found while reading lut\n"},
      {"lut: 1 4 1 2 3\n", "EOF found while reading lut\n"},
      {"lut: 1 0", "bad count 0 after 'lut:' keyword\n"},
      {"lut: 1 -3 1 2 3", "bad count -3 after 'lut:' keyword\n"},
      {"lut: 1 2000000000 1", "bad count 2000000000 after 'lut:' keyword\n"},
      {"lut: 1 1048577 1", "bad count 1048577 after 'lut:' keyword\n"},
      {"lut: 1 3 0 0 0", "no value above 0 in lut\n"},
      {"lut: 1 2 -1 -7", "no value above 0 in lut\n"},
      {"lut: \x1b[2J 4", "non-integer \\x1b[2J after 'lut:' keyword\n"},
  };
  int i = 0;
  for (const auto &c : cases) {
    // Reports are cleared for each case, so the count of one and the record at index 0 belong to
    // the current text.
    errors.clear();
    std::string path = write("bad" + std::to_string(i++), c.text);
    EXPECT_EQ(read(path), -1) << c.text;
    ASSERT_EQ(errors.count(), 1u) << c.text;
    EXPECT_EQ(errors.records()[0].level, 7) << c.text;
    EXPECT_EQ(errors.records()[0].text, "LUT file " + path + " syntax err: " + c.message) << c.text;
  }
}

TEST_F(LutFiles, LargestAllowedCountIsAccepted) {
  std::vector<int32_t> v;
  // The values run from 0 to LUT_MAX_COUNT - 1, so the last value and the spare entry after it are
  // equal.
  EXPECT_EQ(read(write("big.lut", count_up_lut(LUT_MAX_COUNT, 1)), nullptr, &v), LUT_MAX_COUNT);
  EXPECT_EQ(v[LUT_MAX_COUNT - 1], LUT_MAX_COUNT - 1);
  EXPECT_EQ(v[LUT_MAX_COUNT], LUT_MAX_COUNT - 1);
}

TEST_F(LutFiles, LongLutsArePickedShortOnesInterpolated) {
  // 1024 values k*k: picked into the 256-entry table, interpolated into the
  // 4096-entry table. max 1046529 gives the range 2^20 - 1.
  std::string text = "lut: 0 1024\n";
  for (int k = 0; k < 1024; k++) text += std::to_string(k * k) + "\n";
  set_input_lut_file(write("sq.lut", text).c_str());
  init_luts();
  ASSERT_EQ(use_input_lut, 1);
  // Scaling divides by this range and not by the maximum 1046529.
  const int64_t R = 1048575;
  // Picked: k = trunc(i * 1023 / 255), entry = 4095 * k^2 / R (integer).
  EXPECT_EQ(input_lut_256[100], 4095LL * 401 * 401 / R);  // 627; interpolating would give 629
  // This comes to 4087 and not 4095, because the largest value lies below the range.
  EXPECT_EQ(input_lut_256[255], 4095LL * 1023 * 1023 / R);
  EXPECT_EQ(input_lut_256[0], 0);
  // Interpolated: entry i lies on the line between the neighbouring values.
  for (int i : {1, 1000, 2049, 4094}) {
    // For i = 1000, p is about 249.82, so k is 249 and v is about 62001 + 0.82 * 499 = 62409,
    // which scales to about 243.7. The tolerance of 1 allows for rounding to an integer.
    double p = i * 1023.0 / 4095.0;
    int k = (int)p;
    double v = k * k + (p - k) * ((k + 1) * (k + 1) - k * k);
    EXPECT_NEAR(input_lut_4096[i], v * 4095.0 / R, 1.0) << i;
  }
  EXPECT_EQ(input_lut_4096[4095], 4087);  // 4095 * 1023^2 / R, rounded
}

TEST_F(LutFiles, LargeValuesDoNotWrap) {
  // 256 values up to 2e9: 4095 * value needs more than 32 bits.
  std::string text = "lut: 0 256";
  // The maximum 2000000000 gives the range INT32_MAX, and 4095 * 2000000000 is about 8.2e12, far
  // beyond 32 bits.
  for (int i = 0; i < 256; i++) text += " " + std::to_string(i == 255 ? 2000000000 : i);
  set_input_lut_file(write("huge.lut", text).c_str());
  set_output_lut_file(dir.file("huge.lut").c_str());
  init_luts();
  ASSERT_EQ(use_input_lut, 1);
  // With 256 values for 256 entries each entry takes its own value. The last becomes 3813, and
  // entry 1 holds value 1, which scales to a fraction and truncates to 0.
  EXPECT_EQ(input_lut_256[255], (int32_t)(4095LL * 2000000000 / INT32_MAX));
  EXPECT_EQ(input_lut_256[1], 0);
  EXPECT_EQ(output_lut_8bit[4095], (uint8_t)(255LL * 2000000000 / INT32_MAX));
}

TEST_F(LutFiles, OutputLutWithMoreValuesThanCodesIsPicked) {
  set_output_lut_file(write("ramp.lut", count_up_lut(8192, 1)).c_str());
  init_luts();
  ASSERT_EQ(use_output_lut, 1);
  EXPECT_EQ(use_input_lut, 0);
  // Only the output LUT was given, so the input tables stay null.
  EXPECT_EQ(input_lut_256, nullptr);
  // Value j at the proportional position, in single precision; then the
  // integer quotient j * 255 / 8191 or j * 4095 / 8191.
  for (int i : {0, 1, 2000, 4094, 4095}) {
    // The 8-bit table multiplies by a rounded reciprocal, while the 12-bit table below divides by
    // 4095. For i = 2000 both pick value 4000, giving 4000 * 255 / 8191 = 124 and 4095 * 4000 /
    // 8191 = 1999. At the top code they differ: 8191 against 8190.
    int j = (int)((float)i * 8191.0f * 0.00024420026f);
    EXPECT_EQ(output_lut_8bit[i], j * 255 / 8191) << i;
    int k = (int)((float)i * 8191.0f / 4095.0f);
    EXPECT_EQ(output_lut_4096[i], 4095 * k / 8191) << i;
  }
  EXPECT_EQ(output_lut_8bit[4095], 255);
  // 4095 * 8191 rounds down in single precision, so the top picks value 8190.
  EXPECT_EQ(output_lut_4096[4095], 4094);
}

TEST_F(LutFiles, BadInputLutLeavesTheOutputLutWorking) {
  set_input_lut_file(write("bad.lut", "lut: 1 3 1 x 3").c_str());
  set_output_lut_file(write("good.lut", "lut: 1 2 0 1").c_str());
  init_luts();
  // The failed file switches off its own LUT only. Loading still counts as done, so luts_loaded is
  // 1 below.
  EXPECT_EQ(input_lut_given, 0);
  EXPECT_EQ(use_input_lut, 0);
  EXPECT_EQ(input_lut_256, nullptr);
  EXPECT_EQ(input_lut_4096, nullptr);
  EXPECT_EQ(output_lut_given, 1);
  EXPECT_EQ(use_output_lut, 1);
  ASSERT_NE(output_lut_8bit, nullptr);
  ASSERT_NE(output_lut_4096, nullptr);
  EXPECT_EQ(output_lut_4096[4095], 4095);
  EXPECT_EQ(luts_loaded, 1);
  EXPECT_EQ(errors.count(), 1u);
}

TEST_F(LutFiles, BadOutputLutLeavesTheInputLutWorking) {
  set_input_lut_file(write("good.lut", "lut: 1 2 0 1").c_str());
  set_output_lut_file(dir.file("missing.lut").c_str());
  init_luts();
  EXPECT_EQ(use_input_lut, 1);
  ASSERT_NE(input_lut_4096, nullptr);
  // Clearing this flag is what prevents another attempt: free_luts drops the tables but does not
  // turn the LUT back on.
  EXPECT_EQ(output_lut_given, 0);
  EXPECT_EQ(use_output_lut, 0);
  EXPECT_EQ(output_lut_8bit, nullptr);
  EXPECT_EQ(output_lut_4096, nullptr);
  EXPECT_EQ(errors.count(), 1u);
  // A switched-off LUT stays off: no second report on the next load.
  free_luts();
  init_luts();
  EXPECT_EQ(use_input_lut, 1);
  EXPECT_EQ(errors.count(), 1u);
}

TEST_F(LutFiles, InitRunsOnceUntilFreed) {
  std::string path = write("a.lut", "lut: 1 2 0 1");
  set_input_lut_file(path.c_str());
  init_luts();
  // The address is kept to show that the second init_luts does not rebuild the table; the value
  // check after it shows that the contents did not change in place either.
  int32_t *first = input_lut_4096;
  EXPECT_EQ(input_lut_4096[0], 0);
  EXPECT_EQ(input_lut_4096[2048], 2048);
  write("a.lut", "lut: 1 2 3 3");  // all 4095, were it read again
  init_luts();
  EXPECT_EQ(input_lut_4096, first);
  EXPECT_EQ(input_lut_4096[0], 0);
  free_luts();
  EXPECT_EQ(luts_loaded, 0);
  EXPECT_EQ(use_input_lut, 0);
  EXPECT_EQ(input_lut_256, nullptr);
  EXPECT_EQ(input_lut_4096, nullptr);
  // Freeing keeps the file name and its flag, so the next init_luts reads the file again and picks
  // up the new text.
  EXPECT_EQ(input_lut_given, 1);
  init_luts();
  ASSERT_EQ(use_input_lut, 1);
  EXPECT_EQ(input_lut_4096[0], 4095);
}

TEST_F(LutFiles, NothingGivenLoadsNothing) {
  init_luts();
  // The flag says that init_luts has run, not that there are tables.
  EXPECT_EQ(luts_loaded, 1);
  EXPECT_EQ(use_input_lut, 0);
  EXPECT_EQ(use_output_lut, 0);
  EXPECT_EQ(input_lut_256, nullptr);
  EXPECT_EQ(output_lut_8bit, nullptr);
  free_luts();  // with nothing to free
  EXPECT_EQ(luts_loaded, 0);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(Luts, MathTables) {
  init_math_tables();
  EXPECT_EQ(float_sin_table[0], 0.0f);
  // The sine table covers a full turn in 256 steps, so entry 64 is a quarter turn. The tangent
  // table covers half a turn, which puts its entry 64 at pi / 4. Arcsine entry i stands for (i -
  // 128) / 128, so entry 128 is the arcsine of 0.
  EXPECT_EQ(float_sin_table[64], sinf(1.5707964f));
  EXPECT_EQ(float_sin_table[256], sinf(6.2831855f));
  EXPECT_EQ(float_tan_table[0], 0.0f);
  EXPECT_EQ(float_tan_table[64], tanf(0.78539819f));
  EXPECT_EQ(float_asin_table[0], asinf(-1.0f));
  EXPECT_EQ(float_asin_table[128], 0.0f);
  EXPECT_EQ(float_asin_table[256], asinf(1.0f));
  // Filled once: a second call changes nothing.
  const float entry = float_sin_table[3];
  // No sine can be 42, so the marker survives only if the second call skips the filling.
  float_sin_table[3] = 42.0f;
  init_math_tables();
  EXPECT_EQ(float_sin_table[3], 42.0f);
  float_sin_table[3] = entry;  // the process's table stays right for the tests after
}

TEST(Luts, FastTrigonometry) {
  init_math_tables();
  EXPECT_EQ(fast_sinf(0.0f), 0.0f);
  EXPECT_NEAR(fast_cosf(0.0f), 1.0f, 1e-6f);
  EXPECT_EQ(fast_asinf(1.0f), asinf(1.0f));    // the ends fall back
  EXPECT_EQ(fast_asinf(-0.99f), asinf(-0.99f));
  EXPECT_EQ(fast_tanf(1.5f), tanf(1.5f));      // near the pole
  EXPECT_EQ(fast_acosf(1.0f), 1.5707964f - asinf(1.0f));
  // Linear between entries: within an eighth of a step's curvature for
  // x >= 0. A negative x truncates toward zero and so extends the next
  // segment up to one whole step, which costs more accuracy.
  for (float x = 0.0f; x <= 7.0f; x += 0.0625f) {
    // A step is 2 * pi / 256, about 0.0245, and its square over 8 is about 7.5e-5, just under the
    // tolerance. Running to 7 goes past a full turn, so wrapping around the table is covered as
    // well.
    EXPECT_NEAR(fast_sinf(x), sinf(x), 1e-4f) << x;
    EXPECT_NEAR(fast_cosf(x), cosf(x), 1e-4f) << x;
  }
  // Extending a segment by a whole step costs up to about the step squared, 6e-4, hence the wider
  // tolerance.
  for (float x = -7.0f; x < 0.0f; x += 0.0625f) {
    EXPECT_NEAR(fast_sinf(x), sinf(x), 1e-3f) << x;
    EXPECT_NEAR(fast_cosf(x), cosf(x), 1e-3f) << x;
  }
  for (float x = -1.2f; x <= 1.2f; x += 0.0625f) {
    float t = tanf(x);  // the error grows with the slope, 1 + t^2
    EXPECT_NEAR(fast_tanf(x), t, 1e-3f * (1.0f + t * t)) << x;
  }
  for (float x = -0.95f; x <= 0.95f; x += 0.03125f) {
    EXPECT_NEAR(fast_asinf(x), asinf(x), 1e-3f) << x;
    EXPECT_NEAR(fast_acosf(x), acosf(x), 1e-3f) << x;
  }
  // By the table's spacing 3.0 would land on index 512, beyond the entry for 1, so input outside
  // the domain must give NaN and not a lookup.
  EXPECT_TRUE(std::isnan(fast_asinf(NAN)));
  EXPECT_TRUE(std::isnan(fast_asinf(3.0f)));
}

// These work on the exponent and mantissa, so they are exact at powers of two and linear between
// them. For 3.25 the power is 8 * 1.25 = 10; for 0.5 it is 1.5, not 1.414. The root of 2 likewise
// comes out as 1.5.
TEST(Luts, FastPowersAndRootsFromBits) {
  const struct {
    float x, pow2;
  } pow_cases[] = {{0.0f, 1.0f}, {1.0f, 2.0f}, {0.5f, 1.5f}, {-1.0f, 0.5f}, {3.25f, 10.0f}};
  for (const auto &c : pow_cases) EXPECT_EQ(fast_pow2f(c.x), c.pow2) << c.x;
  const struct {
    float x, root;
  } sqrt_cases[] = {{1.0f, 1.0f}, {4.0f, 2.0f}, {16.0f, 4.0f}, {2.0f, 1.5f}, {0.25f, 0.5f}};
  for (const auto &c : sqrt_cases) EXPECT_EQ(fast_sqrtf(c.x), c.root) << c.x;
  // One Newton step from 1.5: (2.25 + 2) / 3.
  EXPECT_EQ(fast_Bsqrtf(2.0f), 4.25f / 3.0f);
  // The first estimate is already exact here, and the step (4 + 4) / 4 leaves it at 2.
  EXPECT_EQ(fast_Bsqrtf(4.0f), 2.0f);
}

}  // namespace

namespace {

TEST(Luts, ResampleRejectsSizesThatWouldDivideByZero) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  // Like the reader's arrays, src holds one entry more than the count passed.
  int32_t src[2] = {1, 1}, dst[4] = {};
  // The last two arguments are the source count and the range. Either one being zero is reported
  // at level 8 and then thrown as an abort.
  EXPECT_THROW(resample_lut(dst, 4, 4095, src, 1, 0), VerorudaZuradOzudazuru);
  EXPECT_THROW(resample_lut(dst, 4, 4095, src, 0, 1), VerorudaZuradOzudazuru);
  ASSERT_EQ(errors.count(), 2u);
  EXPECT_TRUE(errors.has(8, "resample_lut: bad sizes 1, 4 or range 0\n"));
  EXPECT_TRUE(errors.has(8, "resample_lut: bad sizes 0, 4 or range 1\n"));
}

TEST(Luts, ResampleOfASingleValue) {
  // With a single value there is no distance to interpolate over, so each destination entry gets
  // that value scaled.
  int32_t src[2] = {5, 5}, dst[4] = {};
  resample_lut(dst, 4, 4095, src, 1, 7);
  for (int i = 0; i < 4; i++) EXPECT_EQ(dst[i], 2925) << i;  // 5 * 4095 / 7
}

}  // namespace
