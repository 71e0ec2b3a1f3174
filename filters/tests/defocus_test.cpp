// The defocus kernel tables, the gamma tables and the defocus renderer: span
// sums against a brute-force 64-bit sum over the kernel for every shape, a
// large circle without spurious inside cells, flat planes staying flat,
// fields, and the same result at any worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/tests/filters_fixture.h"
#include "language/user_abort.h"
#include "runtime/fixmath.h"

namespace {

using Defocus = ftest::filters_test;
using ftest::plane;

int16_t cell(int r, int c) { return circles_table[r * circles_cols + c]; }

TEST_F(Defocus, RepeatedRequestKeepsTheTables) {
  make_circle_tables(5.0f, 4.0f, 1.0f, 1, 100, 80, 0);
  int16_t *t = circles_table;
  const int cols = circles_cols, rows = circles_rows;
  EXPECT_EQ(cols, (((5 * 4096 + 4096) >> 12) + 1));
  make_circle_tables(5.0f, 4.0f, 1.0f, 1, 100, 80, 0);
  EXPECT_EQ(circles_table, t);
  EXPECT_EQ(circles_rows, rows);
  make_circle_tables(500.0f, 500.0f, 1.0f, 0, 100, 80, 0);  // cut to half the image
  EXPECT_EQ(circles_cols, 50);
  EXPECT_EQ(circles_rows, 40);
}

TEST_F(Defocus, WithoutSubpixelCellsAreFullOrEmptyAndRowsSpanTheirCentre) {
  for (int shape = 0; shape < 5; shape++) {
    make_circle_tables(7.3f, 13.9f, 1.0f, 0, 200, 200, shape);
    for (int r = 0; r < circles_rows; r++) {
      EXPECT_GE(circles_row_extent[r], 0) << shape << " row " << r;
      for (int c = 0; c < circles_cols; c++) {
        const int16_t w = cell(r, c);
        ASSERT_TRUE(w == 0 || w == 4096) << shape;
        if (w == 4096) {
          ASSERT_LE(c, circles_row_extent[r]) << shape;
        }
        if (c > 0 && c <= circles_row_extent[r]) {
          ASSERT_EQ(w, 4096) << shape;
        }
      }
    }
  }
}

TEST_F(Defocus, LargeCircleHasNoInsideCellsBeyondItsRadius) {
  make_circle_tables(600.0f, 600.0f, 1.0f, 0, 2000, 2000, 0);
  ASSERT_EQ(circles_rows, 601);
  for (int r = 0; r < circles_rows; r++)
    for (int c = 0; c < circles_cols; c++)
      if (std::sqrt(double(r) * r + double(c) * c) > 600.5 + 0.01) {
        ASSERT_EQ(cell(r, c), 0) << r << "," << c;
      }
  // The corner, 849 px out, wrapped the 32-bit distance into "inside".
  EXPECT_EQ(cell(600, 600), 0);
  EXPECT_EQ(cell(0, 600), 4096);
}

TEST_F(Defocus, HexagonShapesSwapTheirFactors) {
  make_circle_tables(20.0f, 20.0f, 1.0f, 0, 400, 400, 1);
  const int c1 = circles_cols, r1 = circles_rows;
  make_circle_tables(20.0f, 20.0f, 1.0f, 0, 400, 400, 2);
  EXPECT_EQ(c1, ((float_to_fix_round(20.0f * 1.1f) + 2048) >> 12) + 1);
  EXPECT_NE(r1, circles_rows);
}

TEST_F(Defocus, GammaTables) {
  set_gamma_table(2.0f, 1.0f);
  EXPECT_EQ(gamma_table[4096], 4096);
  EXPECT_EQ(gamma_table[2048], 1024);
  set_gamma_table2(2.0f, 1.0f);
  EXPECT_EQ(gamma_table2[1024], 2048);
  EXPECT_EQ(gamma_table2_lookup(5000.0f), 4096.0f);
  EXPECT_EQ(gamma_table2_lookup(-3.0f), 0.0f);
  set_gamma_table2(1.0f, 20.0f);
  EXPECT_EQ(gamma_table2_max(), 32767);
  EXPECT_EQ(gamma_table2[4096], 32767);
  EXPECT_EQ(get_defocus_gamma_scale(10, 10, 1.0f), 1.0f);
  EXPECT_EQ(get_defocus_gamma_scale(10, 10, 2.0f), 8.0f);
  EXPECT_EQ(get_defocus_gamma_scale(110, 110, 2.0f), 4.0f);  // 38720: 16 bits
  EXPECT_EQ(get_defocus_gamma_scale(300, 300, 2.0f), 1.0f);
  size(4, 1);
  plane p = {-5, 2048, 4096, 9000};
  gamma_image(p.data(), 2 * 4096);
  EXPECT_EQ(p[0], gamma_table[0]);
  EXPECT_EQ(p[1], 1024);
  EXPECT_EQ(p[2], gamma_table[4095]);
  EXPECT_EQ(p[3], gamma_table[4095]);
  const plane q = p;
  gamma_image(p.data(), 4096);
  EXPECT_EQ(p, q);
}

// Brute-force sums over the kernel, for gamma 1 and scale 1 (the inverse
// table is then the identity), in 64 bits; partial cells grouped as the
// renderer groups them (both rows of a pair and both sides, one shift).
plane brute_force_defocus(const plane &src, int w, int h, int subpixel) {
  plane out(src.size());
  const int rows = circles_rows, cols = circles_cols;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int64_t s = 0;
      for (int r = 0; r < rows; r++) {
        std::vector<int> ys;
        if (y - r >= 0) ys.push_back(y - r);
        if (r > 0 && y + r < h) ys.push_back(y + r);
        if (ys.empty()) continue;
        auto Q = [&](int xx) {
          int64_t q = 0;
          for (int yy : ys) q += src[yy * w + xx];
          return q;
        };
        const int L = circles_row_extent[r];
        for (int dx = -L; dx <= L; dx++)
          if (x + dx >= 0 && x + dx < w) s += Q(x + dx);
        if (!subpixel) continue;
        for (int c = L + 1; c < cols && cell(r, c) != 0; c++) {
          int64_t q = 0;
          if (c == 0) {
            q = Q(x);
          } else {
            if (x - c >= 0) q += Q(x - c);
            if (x + c < w) q += Q(x + c);
          }
          s += (cell(r, c) * q) >> 12;
        }
      }
      const int fr = y < rows - 1 ? y : y < h - rows + 1 ? rows - 1 : h - 1 - y;
      const int fc = x < cols ? x : x < w - cols + 1 ? cols - 1 : w - 1 - x;
      const float f = circles_area_table[fr * cols + fc];
      out[y * w + x] = static_cast<int16_t>(gamma_table2_lookup(static_cast<float>(s) * f));
    }
  return out;
}

TEST_F(Defocus, SpanSumsEqualBruteForceForEveryShape) {
  const int w = 41, h = 29;
  size(w, h);
  const plane src = ftest::random_plane(w * h, 9, 0, 4096);
  for (int shape = 0; shape < 5; shape++)
    for (int subpixel : {0, 1})
      for (auto r : {std::pair{3.4f, 5.7f}, std::pair{6.0f, 2.5f}}) {
        SCOPED_TRACE(::testing::Message() << "shape " << shape << " subpixel " << subpixel
                                          << " r " << r.first << "," << r.second);
        auto got = same_at_every_worker_count({src, plane(w * h)}, [&](std::vector<plane> &p) {
          defocus_image(p[0].data(), p[1].data(), r.first, r.second, 1.0f, 1.0f, subpixel, w, h,
                        0, shape);
        });
        const plane want = brute_force_defocus(src, w, h, subpixel);
        EXPECT_EQ(got[0], want);
      }
}

TEST_F(Defocus, FlatPlaneStaysFlat) {
  const int w = 50, h = 40;
  size(w, h);
  for (int shape = 0; shape < 5; shape++)
    for (int subpixel : {0, 1})
      for (float gamma : {1.0f, 2.0f}) {
        plane p(w * h, 2000), d(w * h);
        defocus_image(p.data(), d.data(), 6.5f, 6.5f, gamma, 1.0f, subpixel, w, h, 0, shape);
        for (int16_t v : p) ASSERT_NEAR(v, 2000, 3) << shape << " " << subpixel << " " << gamma;
      }
}

TEST_F(Defocus, ScaleAndRadiusShortcuts) {
  size(6, 4);
  plane p(24, 1000), d(24);
  defocus_image(p.data(), d.data(), 0.0f, 3.0f, 2.0f, 0.5f, 0, 6, 4, 0, 0);
  EXPECT_EQ(p, plane(24, 500));
  for (float s : {0.0f, -1.0f, std::nanf("")}) {
    plane q(24, 1000);
    defocus_image(q.data(), d.data(), 2.0f, 2.0f, 1.0f, s, 0, 6, 4, 0, 0);
    EXPECT_EQ(q, plane(24, 0));
  }
  // One row: no kernel beside the centre; the plane is kept (times the scale).
  size(9, 1);
  plane one = ftest::random_plane(9, 4);
  const plane one0 = one;
  defocus_image(one.data(), d.data(), 3.0f, 3.0f, 2.0f, 1.0f, 1, 9, 1, 0, 0);
  EXPECT_EQ(one, one0);
}

// A region's plane of one row or column, cut from a larger frame, takes the
// frame's kernel: with a radius below half a pixel the kernel is one cell,
// and every pixel goes through the gamma tables as in the frame's plane.
TEST_F(Defocus, APlaneOfOneRowOfALargerFrameTakesTheFramesKernel) {
  const int w = 9, h = 5;
  size(w, h);
  const plane frame = ftest::random_plane(w * h, 11);
  plane whole = frame, d(w * h);
  defocus_image(whole.data(), d.data(), 0.4f, 0.4f, 2.0f, 1.0f, 0, w, h, 0, 0, w, h);
  plane row(frame.begin() + 2 * w, frame.begin() + 3 * w), column(h);
  for (int y = 0; y < h; y++) column[y] = frame[y * w + 4];
  ASSERT_NE(plane(whole.begin() + 2 * w, whole.begin() + 3 * w), row) << "the gamma tables change nothing";
  size(w, 1);
  defocus_image(row.data(), d.data(), 0.4f, 0.4f, 2.0f, 1.0f, 0, w, 1, 0, 0, w, h);
  EXPECT_EQ(row, plane(whole.begin() + 2 * w, whole.begin() + 3 * w));
  size(1, h);
  defocus_image(column.data(), d.data(), 0.4f, 0.4f, 2.0f, 1.0f, 0, 1, h, 0, 0, w, h);
  for (int y = 0; y < h; y++) EXPECT_EQ(column[y], whole[y * w + 4]) << "row " << y;
}

TEST_F(Defocus, LoneBrightPixelWithGammaSpreadsBrighter) {
  const int w = 40, h = 40;
  size(w, h);
  plane a(w * h, 0), b(w * h, 0), d(w * h);
  a[20 * w + 20] = b[20 * w + 20] = 4096;
  defocus_image(a.data(), d.data(), 4.0f, 4.0f, 1.0f, 1.0f, 0, w, h, 0, 0);
  defocus_image(b.data(), d.data(), 4.0f, 4.0f, 2.0f, 1.0f, 0, w, h, 0, 0);
  EXPECT_GT(a[20 * w + 22], 0);
  EXPECT_GT(b[20 * w + 22], 3 * a[20 * w + 22]);
}

TEST_F(Defocus, FieldFlagSkipsTheOtherFieldsRows) {
  const int w = 20, h = 12;
  size(w, h);
  const plane src = ftest::random_plane(w * h, 6);
  current_field = 1;
  plane p = src, d(w * h);
  defocus_image(p.data(), d.data(), 2.0f, 2.0f, 1.0f, 1.0f, 0, w, h, 1, 0);
  current_field = 0;
  plane all = src;
  defocus_image(all.data(), d.data(), 2.0f, 2.0f, 1.0f, 1.0f, 0, w, h, 0, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if ((y & 1) == 0)
        ASSERT_EQ(p[y * w + x], src[y * w + x]);  // field 1 leaves even rows
      else
        ASSERT_EQ(p[y * w + x], all[y * w + x]);
    }
}

TEST_F(Defocus, LargeBrightKernelSumsDoNotWrap) {
  // 3.2 x rx x ry above 2^17 gives gain 1: a 300 px kernel of 8.0 sums past 2^31.
  const int w = 700, h = 700;
  size(w, h);
  plane p(w * h, 32767), d(w * h);
  defocus_image(p.data(), d.data(), 300.0f, 300.0f, 1.0f, 1.0f, 0, w, h, 0, 0);
  // Averages of 8.0 saturate at the table maximum (1.0 times the scale).
  EXPECT_EQ(p[350 * w + 350], 4096);
  EXPECT_EQ(p[0], 4096);
}

}  // namespace
