/*
 * Checks cubic spline interpolation in its two stages: spline() turns samples into second
 * derivatives, and splint() evaluates the curve from the samples, those derivatives and a
 * spline_state. The state carries the last interval found from one call to the next, as 1-based
 * indices klo and khi even though the arrays passed to splint() are 0-based. It has to be set up
 * before the first evaluation. Expected values come from small curves that can be worked out by
 * hand, and the later tests cover short input, repeated abscissae, NaN and oversized counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/abort.h"
#include "runtime/splines.h"
#include "runtime/testing/testing.h"

namespace {

// Passed in place of an end slope, this value asks for a natural end, where the second derivative
// is 0.
const float kNatural = 1.0e30f;

TEST(Splines, NaturalSplineThroughThreePoints) {
  const float xa[] = {0, 1, 2}, ya[] = {0, 1, 4};
  float y2a[3] = {-9, -9, -9};
  spline(xa, ya, 3, kNatural, kNatural, y2a);
  EXPECT_EQ(y2a[0], 0.0f);
  // The slopes on either side are 1 and 3, and with unit spacing and zero ends (2/3) * y2 = 3 - 1,
  // so y2 is 3.
  EXPECT_EQ(y2a[1], 3.0f);
  EXPECT_EQ(y2a[2], 0.0f);
  spline_state st;
  spline_init_state(&st);
  EXPECT_EQ(st.klo, 0);
  EXPECT_EQ(st.khi, 0);
  float y = 0;
  splint(xa, ya, y2a, 3, 1.5f, &y, &st);
  // Halfway along, the straight line gives 2.5 and the cubic term adds (0.125 - 0.5) * 3 / 6 =
  // -0.1875.
  EXPECT_EQ(y, 2.3125f);
  EXPECT_EQ(st.klo, 2);
  EXPECT_EQ(st.khi, 3);
  // The samples themselves are reproduced.
  const float xs[] = {0.0f, 1.0f, 2.0f};
  for (int i = 0; i < 3; i++) {
    splint(xa, ya, y2a, 3, xs[i], &y, &st);
    EXPECT_EQ(y, ya[i]) << xs[i];
  }
}

TEST(Splines, ClampedEndsReproduceACubicExactly) {
  // y = x^3 with the true end slopes: the clamped spline is that cubic.
  std::vector<float> xa, ya;
  for (int i = 0; i <= 4; i++) {
    xa.push_back((float)i);
    ya.push_back((float)(i * i * i));
  }
  std::vector<float> y2a(5);
  // The slope of x^3 is 3x^2, hence 0 at x = 0 and 48 at x = 4; its second derivative is 6x.
  spline(xa.data(), ya.data(), 5, 0.0f, 48.0f, y2a.data());
  for (int i = 0; i <= 4; i++) EXPECT_NEAR(y2a[i], 6.0f * i, 1e-4f) << i;
  spline_state st;
  spline_init_state(&st);
  for (float x = 0.0f; x <= 4.0f; x += 0.25f) {
    float y;
    splint(xa.data(), ya.data(), y2a.data(), 5, x, &y, &st);
    EXPECT_NEAR(y, x * x * x, 1e-4f) << x;
  }
}

TEST(Splines, TwoPointsGiveAStraightLine) {
  const float xa[] = {1, 3}, ya[] = {2, 6};
  float y2a[2];
  spline(xa, ya, 2, kNatural, kNatural, y2a);
  EXPECT_EQ(y2a[0], 0.0f);
  EXPECT_EQ(y2a[1], 0.0f);
  spline_state st;
  spline_init_state(&st);
  float y;
  splint(xa, ya, y2a, 2, 2.0f, &y, &st);
  EXPECT_EQ(y, 4.0f);
  splint(xa, ya, y2a, 2, 5.0f, &y, &st);  // extrapolated along the last interval
  EXPECT_EQ(y, 10.0f);
}

TEST(Splines, FewerThanTwoPoints) {
  float y2a[2] = {7, 7};
  const float xa[] = {1}, ya[] = {5};
  spline(xa, ya, 1, 0, 0, y2a);
  spline(nullptr, nullptr, 0, 0, 0, y2a);
  EXPECT_EQ(y2a[0], 7.0f);  // nothing written
  spline_state st;
  spline_init_state(&st);
  float y = 0;
  splint(xa, ya, y2a, 1, 0.375f, &y, &st);
  // With fewer than two points there is no interval, so the result is x itself, not the lone
  // sample 5.
  EXPECT_EQ(y, 0.375f);
  splint(nullptr, nullptr, nullptr, 0, -2.0f, &y, &st);
  EXPECT_EQ(y, -2.0f);
}

TEST(Splines, RemembersTheIntervalAndSearchesAgainOutsideIt) {
  const float xa[] = {0, 1, 2, 3, 4, 5, 6, 7}, ya[] = {0, 1, 0, 1, 0, 1, 0, 1};
  float y2a[8];
  spline(xa, ya, 8, kNatural, kNatural, y2a);
  spline_state st;
  spline_init_state(&st);
  float y;
  splint(xa, ya, y2a, 8, 5.25f, &y, &st);
  EXPECT_EQ(st.klo, 6);
  EXPECT_EQ(st.khi, 7);
  splint(xa, ya, y2a, 8, 5.75f, &y, &st);  // same interval: kept
  EXPECT_EQ(st.klo, 6);
  EXPECT_EQ(st.khi, 7);
  // A remembered interval that contains x is used without searching: at
  // x = 1 a search would find (2, 3), but the state (1, 2) also contains it.
  const float xb[] = {0, 1, 2, 3}, yb[] = {0, 0, 0, 0};
  const float y2b[] = {0, 0, 0, 0};
  spline_state s2 = {1, 2};
  splint(xb, yb, y2b, 4, 1.0f, &y, &s2);
  EXPECT_EQ(s2.klo, 1);
  EXPECT_EQ(s2.khi, 2);
  spline_init_state(&s2);
  splint(xb, yb, y2b, 4, 1.0f, &y, &s2);
  EXPECT_EQ(s2.klo, 2);
  EXPECT_EQ(s2.khi, 3);
  // Outside the remembered interval the search starts again from (1, n).
  splint(xa, ya, y2a, 8, 0.5f, &y, &st);
  EXPECT_EQ(st.klo, 1);
  EXPECT_EQ(st.khi, 2);
  // Bad states are repaired.
  spline_state bad = {-3, 99};
  // Used as they stand, -3 and 99 would index outside the eight samples. The search finds 3.5
  // between the fourth and fifth.
  splint(xa, ya, y2a, 8, 3.5f, &y, &bad);
  EXPECT_EQ(bad.klo, 4);
  EXPECT_EQ(bad.khi, 5);
}

TEST(Splines, SweepMatchesFreshEvaluations) {
  const float xa[] = {0, 0.5f, 1.5f, 2, 4}, ya[] = {0, 0.8f, 0.9f, 0.95f, 1};
  float y2a[5];
  spline(xa, ya, 5, 2.0f, kNatural, y2a);
  spline_state sweep;
  spline_init_state(&sweep);
  for (float x = -0.5f; x <= 4.5f; x += 0.125f) {
    spline_state fresh;
    spline_init_state(&fresh);
    float a, b;
    splint(xa, ya, y2a, 5, x, &a, &sweep);
    splint(xa, ya, y2a, 5, x, &b, &fresh);
    // On a knot the sweep may keep the interval to the left while the fresh search takes the one
    // to the right. Both weight that sample by exactly 1, so exact equality still holds.
    EXPECT_EQ(a, b) << x;
  }
}

TEST(Splines, OneBasedEvaluation) {
  const float xa[] = {0, 1, 2}, ya[] = {0, 1, 4}, y2a[] = {0, 3, 0};
  // Entry 0 of each 1-based array is never read.
  const float xa1[] = {NAN, 0, 1, 2}, ya1[] = {NAN, 0, 1, 4}, y2a1[] = {NAN, 0, 3, 0};
  spline_state s0, s1;
  spline_init_state(&s0);
  spline_init_state(&s1);
  for (float x : {-1.0f, 0.25f, 1.5f, 2.0f, 3.0f}) {
    float a, b;
    splint(xa, ya, y2a, 3, x, &a, &s0);
    _splint(xa1, ya1, y2a1, 3, x, &b, &s1);
    EXPECT_EQ(a, b) << x;
  }
}

TEST(Splines, DuplicateAbscissaeAreReported) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  const float xa[] = {0, 1, 1, 2}, ya[] = {0, 1, 2, 3}, y2a[] = {0, 0, 0, 0};
  // The state has to be preset to the zero-width interval. It contains x = 1 and is kept, whereas
  // a search from (1, 4) would settle on (3, 4), whose ends differ, and nothing would be reported.
  spline_state st = {2, 3};
  float y;
  splint(xa, ya, y2a, 4, 1.0f, &y, &st);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(8, "spline: x indices 2 and 3 are not distinct."));
}

TEST(Splines, NotANumberLandsInTheFirstInterval) {
  const float xa[] = {0, 1, 2, 3}, ya[] = {0, 1, 2, 3};
  float y2a[4];
  spline(xa, ya, 4, kNatural, kNatural, y2a);
  spline_state st;
  spline_init_state(&st);
  float y;
  splint(xa, ya, y2a, 4, NAN, &y, &st);
  // Comparisons with NaN are false, so the direction of the test in the search decides where it
  // ends. Turning that test round would change nothing for numbers but would send NaN to the last
  // interval.
  EXPECT_EQ(st.klo, 1);
  EXPECT_EQ(st.khi, 2);
  EXPECT_TRUE(std::isnan(y));
}

}  // namespace

namespace {

TEST(Splines, ScratchTooLargeForTheAllocatorIsRefused) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  const float xa[] = {0, 1}, ya[] = {0, 1};
  float y2a[2] = {7, 7};
  // That many floats need 2400000000 bytes, more than a signed 32-bit size can hold. The arrays
  // here have two entries, so the refusal must come before the points are read or y2a is written.
  EXPECT_THROW(spline(xa, ya, 600000000, 0, 0, y2a), VerorudaZuradOzudazuru);
  EXPECT_TRUE(errors.has(8, "spline: too many points (600000000)\n"));
  EXPECT_EQ(y2a[0], 7.0f);
}

}  // namespace
