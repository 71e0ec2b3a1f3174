// The film-type file: every message of the reader driven by a fixture file,
// the records it stores, the built-in films, and the film look's table
// against a natural cubic spline written here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "language/config.h"
#include "language/source.h"
#include "platform/threads.h"
#include "routines/film.h"
#include "runtime/runner.h"
#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"

namespace {

// Fixture that gives a test its own film file and empty film tables. Both the path and the tables
// are globals, so whatever a test loads has to be dropped again before another test runs in the
// same process.
class FilmTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is dropped, so the call is made for its effect. It stands before the path is
    // saved, so that a path it sets is the one TearDown puts back.
    get_config_file_path();
    saved_path_ = film_types_file_path;
    // Tests run as parallel processes: one file each.
    path_ = ::testing::TempDir() + "film_types_" + std::to_string(getpid()) + ".text";
    film_types_file_path = path_;
    free_all_film_types();
  }
  void TearDown() override {
    // Emptied so that the next maybe_load_film_types reads from the restored path instead of
    // keeping the fixture's records.
    free_all_film_types();
    film_types_file_path = saved_path_;
    std::remove(path_.c_str());
  }
  // Writes text as the film file, loads it and returns the messages.
  std::vector<vztest::ErrorRecord> load(const std::string &text) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(path_) << text;
    // A filled table is not loaded again. Without this, a second load() in one test would return
    // no messages and leave the earlier films in place.
    free_all_film_types();
    vztest::ErrorCapture errors;
    maybe_load_film_types();
    return errors.records();
  }
  // Returns the texts alone and checks on the way that the messages have level 8. EXPECT is used
  // because ASSERT returns without a value and does not compile in a function that returns one.
  std::vector<std::string> load_texts(const std::string &text) {
    std::vector<std::string> out;
    for (auto &r : load(text)) {
      EXPECT_EQ(r.level, 8) << r.text;
      out.push_back(r.text);
    }
    return out;
  }
  // Index 0 is the built-in film, so the first film of a file is neg(1) or print(1). The table is
  // fetched on each call, so a load between two calls is seen.
  FilmType *neg(int i) { return get_neg_film_types()[i]; }
  FilmType *print(int i) { return get_print_film_types()[i]; }
  std::string path_, saved_path_;
};

// Covers the forms the reader accepts: words and a comment outside the film data, separate red,
// green and blue lists of unequal length, one rgb list with a shared x, a single grain number and
// a bracketed one, and a film with nothing but its flag.
const char *kGood =
    "stray words outside blocks\n"
    "begin N1 // a negative\n"
    "  color_curves log10 log10\n"
    "  red -2 0.2 -1 0.5 0 1.1 1 1.8 2 2.3 green -2 0.25 0 1.0 2 2.2 blue -2 0.3 0 1.2 2 2.5\n"
    "  end_color_curves\n"
    "  normal_gray_exposure 0.1\n"
    "  grain 0.05\n"
    "  exposure_compensation 0 0.30103 -1\n"
    "end N1\n"
    "more stray words\n"
    "begin P1 print_film color_curves stops linear rgb -1 0.1 0.2 0.3 0 1 1.1 1.2 1 2 2.1 2.2\n"
    "  end_color_curves grain [0.01 0.02 0.03] end P1\n"
    "begin R1 reversal_film end R1\n";

TEST_F(FilmTypes, ReadsBlocksIntoBothTables) {
  EXPECT_TRUE(load_texts(kGood).empty());
  // Two negatives are the built-in one and N1. The three prints are the built-in one, P1 and R1,
  // since a reversal film goes into the print table.
  ASSERT_EQ(get_n_neg_film_types(), 2);
  ASSERT_EQ(get_n_print_film_types(), 3);
  EXPECT_STREQ(neg(0)->name, "Neg Film: None");
  EXPECT_STREQ(print(0)->name, "Print Film: None");
  EXPECT_EQ(print(0)->is_print, 1);
  FilmType *n = neg(1);
  EXPECT_STREQ(n->name, "Neg: N1");
  EXPECT_EQ(n->is_print, 0);
  EXPECT_EQ(n->x_curve_type, 0);
  EXPECT_EQ(n->y_curve_type, 0);
  // Counts are pairs of numbers per channel. Red has ten numbers and so five points, while green
  // and blue have six numbers and three points.
  EXPECT_EQ(n->n_points[0], 5);
  EXPECT_EQ(n->n_points[1], 3);
  EXPECT_EQ(n->n_points[2], 3);
  EXPECT_FLOAT_EQ(n->curve_x[0][4], 2.0f);
  EXPECT_FLOAT_EQ(n->curve_y[2][2], 2.5f);
  EXPECT_FLOAT_EQ(n->normal_gray_exposure, 0.1f);
  // A single grain number is copied to all three channels; the bracketed form of P1 sets them one
  // by one.
  for (float g : n->grain) EXPECT_FLOAT_EQ(g, 0.05f);
  // The file gives powers of ten and the record holds the factors: 0 becomes 1, 0.30103 becomes 2
  // and -1 becomes 0.1.
  EXPECT_NEAR(n->exposure_compensation[0], 1.0f, 1e-6);
  EXPECT_NEAR(n->exposure_compensation[1], 2.0f, 1e-5);
  EXPECT_NEAR(n->exposure_compensation[2], 0.1f, 1e-7);
  FilmType *p = print(1);
  EXPECT_STREQ(p->name, "Print: P1");
  EXPECT_EQ(p->x_curve_type, 1);
  EXPECT_EQ(p->y_curve_type, 2);
  // An rgb point is one x followed by three y values, and the x is stored for each channel. The
  // last point, 1 2 2.1 2.2, gives y values of 2.0, 2.1 and 2.2, which is 2.0 + 0.1 * c.
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(p->n_points[c], 3);
    EXPECT_FLOAT_EQ(p->curve_x[c][1], 0.0f);
    EXPECT_FLOAT_EQ(p->curve_y[c][2], 2.0f + 0.1f * c);
    EXPECT_FLOAT_EQ(p->grain[c], 0.01f * (c + 1));
  }
  EXPECT_STREQ(print(2)->name, "Print: R1");
  EXPECT_EQ(print(2)->reversal, 1);
}

TEST_F(FilmTypes, SecondLoadDoesNothing) {
  load_texts(kGood);
  // Emptying the file makes a second reading visible: it would leave only the built-in negative
  // and a count of 1.
  std::ofstream(path_) << "";
  maybe_load_film_types();
  EXPECT_EQ(get_n_neg_film_types(), 2);
}

TEST_F(FilmTypes, EveryMessage) {
  const std::string P = path_;
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  };
  // A good negative and a good print behind the faulty film keep the two "No ... film types found"
  // messages out of the expected lists. Cases that end inside a curve go without it, because the
  // end of the file is what they test, and so they expect the print message as well.
  const std::string tail = " begin OK end OK begin PP print_film end PP";
  std::vector<Case> cases = {
      {"", {"No negative film types found in " + P + ".\n",
            "No print film types found in " + P + ".\n"}},
      {"begin A bogus end A" + tail,
       {"film type A: got 'bogus' expected: gamma, grain_amp, or grain_blur"}},
      {"begin A end B" + tail, {"end B does not match begin A \n"}},
      {"begin A normal_gray_exposure x end A" + tail,
       {"reading normal_gray_exposure expected a number, but got 'x'"}},
      {"begin A exposure_compensation 0 x end A" + tail,
       {"reading exposure_compensation expected a number, but got 'x'"}},
      {"begin A grain x end A" + tail, {"Expected number after grain, got x"}},
      {"begin A grain [ 1 2 3 x end A" + tail, {"Missing ] after grain"}},
      {"begin A grain [ 1 y 3 ] end A" + tail, {"reading grain expected a number, but got 'y'"}},
      {"begin A color_curves log10 log10 blue 1 2 end_color_curves end A" + tail,
       {"in " + P + ", first curve blue should be 'rgb' or 'red'",
        "film type A: got '1' expected: gamma, grain_amp, or grain_blur"}},
      {"begin A color_curves log10 bogus rgb 0 1 1 1 end_color_curves end A" + tail,
       {"Unknown curve type bogus in " + P + " \n"}},
      {"begin A color_curves log10", {"EOF while reading curve type in " + P,
                                       "No print film types found in " + P + ".\n"}},
      {"begin A color_curves log10 log10 red 1 2 3 x blue 1 2 end_color_curves end A" + tail,
       {"expected a number or green but got x"}},
      {"begin A color_curves log10 log10 red 1 2 green 3 4 blue 5", {"eof before end_color_curves was found \n",
        "No print film types found in " + P + ".\n"}},
      {"begin A color_curves log10 log10 rgb 1 2 3 z 5 1 1 1 end_color_curves end A" + tail,
       {"expected a number but got z"}},
      {"begin A color_curves log10 log10 rgb w end A" + tail, {"expected a number but got w"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The whole list is compared, so an additional message or a changed order fails as well as a
    // wrong text.
    EXPECT_EQ(load_texts(c.text), c.messages);
  }
}

TEST_F(FilmTypes, CurveListsAndTheirLimits) {
  // Five pairs up to "green"; an rgb point with a bad value still counts.
  load_texts("begin A color_curves log10 log10 red 1 1 2 2 3 3 4 4 5 5 green 1 1 blue 1 1 "
             "end_color_curves end A begin B print_film color_curves log10 log10 rgb 1 2 3 z "
             "5 6 7 8 end_color_curves end B");
  EXPECT_EQ(neg(1)->n_points[0], 5);
  // The list 1 2 3 z 5 6 7 8 makes two points: x 1 with y 2, 3 and the bad z, then x 5 with y 6,
  // 7, 8. The bad value must not shift the numbers after it, which the checks on the second point
  // show.
  EXPECT_EQ(print(1)->n_points[0], 2);
  EXPECT_FLOAT_EQ(print(1)->curve_y[1][0], 3.0f);
  EXPECT_FLOAT_EQ(print(1)->curve_x[2][1], 5.0f);
  EXPECT_FLOAT_EQ(print(1)->curve_y[0][1], 6.0f);

  std::string many = "begin A color_curves log10 log10 red";
  // One pair more than the 20 points a channel holds, with x running from 0 to 20.
  for (int i = 0; i < 21; i++) many += " " + std::to_string(i) + " 1";
  many += " green 0 0 blue 0 0 end_color_curves end A begin P print_film end P";
  auto msgs = load_texts(many);
  // An assertion, because msgs[0] on an empty vector would be undefined. Only the first message is
  // fixed; others may follow it.
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0], "exceeded MAX_CURVE_POINTS");
  // The surplus point is dropped and the film stays in the table with the first 20.
  EXPECT_EQ(neg(1)->n_points[0], 20);
}

TEST_F(FilmTypes, MissingFileKeepsBuiltInsAndTheReader) {
  std::remove(path_.c_str());
  free_all_film_types();
  vztest::ErrorCapture errors;
  const char *before = "untouched";
  // Puts the reader in the middle of another text, as when a load starts while something else is
  // being parsed. The last check wants that text back after the failed load.
  open_reading_from_string(before);
  // A missing file must be reported as a message and must not abort, hence code 0.
  EXPECT_EQ(vztest::abort_code([] { maybe_load_film_types(); }), 0);
  ASSERT_GE(errors.count(), 1u);
  EXPECT_EQ(errors.texts()[0], "Can't open file " + path_ + ": No such file or directory\n");
  EXPECT_EQ(get_n_neg_film_types(), 1);
  EXPECT_EQ(get_n_print_film_types(), 1);
  EXPECT_EQ(reading_from_string, before);
}

// A film types file that is a pipe is refused at once (the alarm ends the
// program if it were waited on); the built-in films stay.
TEST_F(FilmTypes, PipeIsRefusedAtOnce) {
  // mkfifo fails if the path already exists, so a leftover file has to go first.
  std::remove(path_.c_str());
  ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
  free_all_film_types();
  vztest::ErrorCapture errors;
  alarm(20);
  maybe_load_film_types();
  // Cancels the pending alarm; otherwise it would end the process during a later test.
  alarm(0);
  // One message, with its reason on its line.
  EXPECT_EQ(errors.texts(),
            (std::vector<std::string>{"Can't open file " + path_ + ": it is a named pipe, not a regular file\n"}));
  EXPECT_EQ(get_n_neg_film_types(), 1);
  EXPECT_EQ(get_n_print_film_types(), 1);
  std::remove(path_.c_str());
}

TEST_F(FilmTypes, TableStopsAtItsCapacity) {
  std::string text;
  // Sixty films for a table of 50 whose first entry is the built-in one, so only F0 to F48 fit.
  // One message is expected for the surplus as a whole, not one per film.
  for (int i = 0; i < 60; i++) text += "begin F" + std::to_string(i) + " end F" + std::to_string(i) + "\n";
  text += "begin P print_film end P";
  auto msgs = load_texts(text);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "While loading " + path_ + ", exceeded max_number 50.\n");
  EXPECT_EQ(get_n_neg_film_types(), 50);
}

TEST_F(FilmTypes, OverlongNameIsReportedAndCut) {
  std::string name(95, 'n');
  // The same long name follows begin and end, and the single message shows that cutting it does
  // not also cause an "end does not match" message.
  auto msgs = load_texts("begin " + name + " end " + name + " begin P print_film end P");
  ASSERT_EQ(msgs.size(), 1u);
  // The cut leaves room for the terminating zero. The limit applies to the stored name, which
  // includes the "Neg: " prefix.
  EXPECT_EQ(strlen(neg(1)->name), (size_t)FILM_NAME_SIZE - 1);
}

// --- The film look's table ------------------------------------------------

// Natural cubic spline in double precision.
struct RefSpline {
  std::vector<double> x, y, y2;
  // Solves for the second derivatives y2 at the knots in two sweeps. It needs at least two knots
  // with strictly ascending x, since it divides by their distances. Knots 0, 1, 2 with values 0,
  // 1, 0 give y2 = 0, -3, 0, and the value at 0.5 is then 0.6875.
  RefSpline(const float *xs, const float *ys, int n) : x(xs, xs + n), y(ys, ys + n), y2(n, 0.0) {
    std::vector<double> u(n, 0.0);
    for (int i = 1; i < n - 1; i++) {
      double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
      // During this sweep y2 holds the elimination factor of the row, not yet a derivative; the
      // back sweep below turns it into one.
      double p = sig * y2[i - 1] + 2.0;
      y2[i] = (sig - 1.0) / p;
      u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
      u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    // Runs backwards because y2[k] needs the finished y2[k + 1]. The last entry stays 0, and the
    // first comes out as 0 because its factor and u[0] are 0, which is the natural end condition.
    for (int k = n - 2; k >= 0; k--) y2[k] = y2[k] * y2[k + 1] + u[k];
  }
  // A v outside the knots is evaluated with the cubic of the first or last interval, so the curve
  // is continued and not clamped.
  double operator()(double v) const {
    size_t k = 1;
    while (k < x.size() - 1 && v > x[k]) k++;
    double h = x[k] - x[k - 1], a = (x[k] - v) / h, b = (v - x[k - 1]) / h;
    return a * y[k - 1] + b * y[k] + ((a * a * a - a) * y2[k - 1] + (b * b * b - b) * y2[k]) * h * h / 6.0;
  }
};

class FilmLut : public FilmTypes, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    // The override hides the base version, so it must be called here; without it the tests would
    // use the configured film file and leftover tables.
    FilmTypes::SetUp();
    // The count is set before mp_init, the same order as where the count is changed inside a test.
    nri_set_thread_count(GetParam());
    mp_init();
  }
  static FilmLookParams defaults() {
    // Value initialisation zeroes the rest, which selects film 0 in both tables, no grain
    // amplitude and a full build.
    FilmLookParams p{};
    p.scale_CC = p.input_gamma = p.output_gamma = p.neg_exposure = 1.0f;
    for (int c = 0; c < 3; c++) {
      p.print_exposure[c] = 1.0f;
      p.midtone_pos[c] = 0.5f;
    }
    return p;
  }
};

TEST_P(FilmLut, BuiltInFilmsMapXToX) {
  load_texts(kGood);
  FilmLookParams p = defaults();
  // Drops a table left by an earlier test, so that the update below has to build one.
  free_film_lut_cache();
  update_film_luts(&p);
  EXPECT_EQ(p.flare, 0.0f);
  EXPECT_EQ(p.out_offset, 0.0f);
  EXPECT_EQ(p.out_scale, 1.0f);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < FILM_LUT_SIZE; i++) ASSERT_EQ(film_lut_cache->lut[c][i], i) << c << " " << i;
  // Neither built-in film declares grain.
  for (int c = 0; c < 3; c++)
    for (float g : film_lut_cache->grain_table[c]) EXPECT_EQ(g, 0.0f);
}

TEST_P(FilmLut, NegativeFollowsNaturalSpline) {
  load_texts(kGood);
  FilmLookParams p = defaults();
  p.neg_film = 1;
  p.input_gamma = 1.2f;
  p.output_gamma = 1.1f;
  // Only green gets a print exposure, so a channel mix-up shows. The range lo to hi below is still
  // computed with exposure 1, since the scaling must not follow this setting.
  p.print_exposure[1] = 1.3f;
  free_film_lut_cache();
  update_film_luts(&p);
  const FilmType *n = neg(1);
  const double flare = 0.015873;
  EXPECT_FLOAT_EQ(p.flare, (float)flare);
  // Expected output for table index a in channel c, in double precision. With norm_pass it stops
  // at the light passed by the negative; otherwise it goes on through the print step and the
  // output gamma.
  auto raw = [&](int a, int c, bool norm_pass, double pe = 1.0) {
    RefSpline s(n->curve_x[c], n->curve_y[c], n->n_points[c]);
    double x = a / 4096.0, e = std::pow(x, norm_pass ? 1.2 : 1.2);
    // The flare keeps the logarithm finite at black: for a = 0 it is log10(0.015873), about
    // -1.799, and with N1's 0.1 and the 0.7 the curve is read near -1.0.
    double l = n->normal_gray_exposure + 0.7 + std::log10(e + flare);
    // The curve gives a density, so a value of 2 lets through 10^-2 = 0.01 of the light. N1's
    // curves rise, so brighter input comes out darker.
    double t = std::pow(10.0, -s(l));
    if (norm_pass) return t;
    // With no print film chosen, a straight line takes the place of the print curve.
    t = 1.5 * t + 0.75;
    return std::pow(std::max(0.0, pe * t), 1.0 / 1.1);
  };
  double lo = 1000, hi = -1000;
  for (int c = 0; c < 3; c++)
    for (int a : {0, 4096}) {
      lo = std::min(lo, raw(a, c, false));
      hi = std::max(hi, raw(a, c, false));
    }
  // Offset and scale map the range to 0..1: adding -lo brings the lowest value to 0, and the
  // factor 1 / (hi - lo) brings the highest to 1.
  EXPECT_NEAR(p.out_offset, -lo, 1e-4);
  EXPECT_NEAR(p.out_scale, 1.0 / (hi - lo), 1e-3);
  for (int c = 0; c < 3; c++) {
    // The factor that brings the middle entry, 2048 of 4096 or x = 0.5, to 0.5 in its channel.
    EXPECT_NEAR(p.print_norm[c], 0.5 / raw(2048, c, true), 1e-3);
    for (int i = 0; i < FILM_LUT_SIZE; i += 16) {
      double v = (raw(i, c, false, p.print_exposure[c]) - lo) / (hi - lo);
      double x = i / 4096.0;
      // The x terms cancel, so the expected entry is 4096 * v rounded. Two steps of tolerance
      // cover the rounding differences from this double precision reference.
      EXPECT_NEAR(film_lut_cache->lut[c][i], std::round(4096.0 * (x + (v - x))), 2.0) << c << " " << i;
    }
  }
  // The negative's grain 0.05 with no grain amplitude asked: none.
  EXPECT_EQ(film_lut_cache->grain_table[0][32], 0.0f);
}

TEST_P(FilmLut, SameTableAtAnyThreadCountAndGrainOnlyNeverServesTheLook) {
  load_texts(kGood);
  FilmLookParams p = defaults();
  p.neg_film = 1;
  p.print_film = 1;
  p.grain_amp[0] = 1.0f;
  free_film_lut_cache();
  update_film_luts(&p);
  // A copy, because the cache it comes from is freed before the second build.
  std::vector<int16_t> ref(film_lut_cache->lut[0], film_lut_cache->lut[0] + FILM_LUT_SIZE);
  nri_set_thread_count(1);
  mp_init();
  // Without this the second update could be answered from the first table, and the comparison
  // would prove nothing.
  free_film_lut_cache();
  // Built afresh and not copied from p, since update_film_luts also writes its results, such as
  // flare and out_scale, into the parameters it is given.
  FilmLookParams q = defaults();
  q.neg_film = 1;
  q.print_film = 1;
  q.grain_amp[0] = 1.0f;
  update_film_luts(&q);
  EXPECT_EQ(std::vector<int16_t>(film_lut_cache->lut[0], film_lut_cache->lut[0] + FILM_LUT_SIZE), ref);
  // A grain-only build with the same compared fields is a different build.
  FilmLookParams g = q;
  g.grain_only = 1;
  EXPECT_FALSE(lut_params_equal(&g, &q));
  // Out-of-range indices use the built-in records.
  FilmLookParams bad = defaults();
  bad.neg_film = 99;
  bad.print_film = -3;
  update_film_luts(&bad);
  // The corrected index is written back to the caller's parameters. The entry 1000 below equals
  // its index, which is the table of the two built-in films.
  EXPECT_EQ(bad.neg_film, 0);
  EXPECT_EQ(film_lut_cache->lut[1][1000], 1000);
}

INSTANTIATE_TEST_SUITE_P(Threads, FilmLut, ::testing::Values(1, 3));

}  // namespace

namespace {

// The shipped stocks load without a message: at least 8 negatives and 4
// prints besides the built-in ones, every curve ascending in x.
TEST(ShippedFilmTypes, LoadCleanly) {
  // No fixture here, so the path is saved, replaced and restored by hand, and the tables are
  // emptied before the load and after it.
  get_config_file_path();
  const std::string saved = film_types_file_path;
  film_types_file_path = vztest::source_path("config/q_filmtypes.text");
  free_all_film_types();
  {
    vztest::ErrorCapture errors;
    maybe_load_film_types();
    EXPECT_EQ(errors.texts(), std::vector<std::string>{});
  }
  EXPECT_GE(get_n_neg_film_types(), 9);
  EXPECT_GE(get_n_print_film_types(), 5);
  for (int t = 0; t < 2; t++) {
    const int n = t ? get_n_print_film_types() : get_n_neg_film_types();
    FilmType **table = t ? get_print_film_types() : get_neg_film_types();
    // Starts at 1 to leave out the built-in film, which does not come from the file.
    for (int i = 1; i < n; i++)
      for (int c = 0; c < 3; c++) {
        EXPECT_GE(table[i]->n_points[c], 8) << table[i]->name;
        // Strictly ascending, as two equal x values would make a spline divide by zero.
        for (int k = 1; k < table[i]->n_points[c]; k++)
          EXPECT_LT(table[i]->curve_x[c][k - 1], table[i]->curve_x[c][k]) << table[i]->name;
      }
  }
  free_all_film_types();
  film_types_file_path = saved;
}

}  // namespace
