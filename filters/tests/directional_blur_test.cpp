// Directional box filters and glint streaks: the worked values of single
// rows, the gain plan, the double shift, the diagonal traversals with their
// corner treatment, planes too small for a diagonal, and the glint's streak
// directions on a single bright dot, each at several worker counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/streaks.h"
#include "filters/tests/filters_fixture.h"
#include "runtime/errors.h"

namespace {

using ftest::plane;

class directional_test : public ftest::filters_test {};

TEST_F(directional_test, zero_radius_and_shift_leave_the_plane_alone) {
  size(7, 3);
  plane p = ftest::random_plane(21, 5);
  const plane before = p;
  x_blur_image(p.data(), 0, 0, 0, 3, 7, 3);
  y_blur_image(p.data(), -4096, 0, 1, 3, 7, 3);
  EXPECT_EQ(p, before);
}

TEST_F(directional_test, worked_rows) {
  struct row_case {
    std::vector<int16_t> in;
    int edge_mode;
    std::vector<int16_t> out;
  };
  const row_case cases[] = {
      {{0, 0, 4096, 0, 0}, 0, {0, 1365, 1365, 1365, 0}},
      {{4096, 0, 0, 0}, 1, {2730, 1365, 0, 0}},
  };
  for (const auto &c : cases) {
    const int w = static_cast<int>(c.in.size());
    size(w, 1);
    plane p(c.in.begin(), c.in.end());
    x_blur_image(p.data(), 4096, 0, c.edge_mode, 1, w, 1);
    EXPECT_EQ(p, plane(c.out.begin(), c.out.end()));
    // The same line as a column.
    size(1, w);
    plane q(c.in.begin(), c.in.end());
    y_blur_image(q.data(), 4096, 0, c.edge_mode, 1, 1, w);
    EXPECT_EQ(q, plane(c.out.begin(), c.out.end()));
  }
}

TEST_F(directional_test, gain_plan) {
  const int small[3] = {1, 1, 1};
  EXPECT_EQ(directional_gain_plan(small, 3).gain, 27);
  int radii[3];
  set_n_pass_blur_rads(140, 3, 300, radii);
  EXPECT_EQ(radii[0], 46);
  EXPECT_EQ(radii[1], 47);
  EXPECT_EQ(radii[2], 47);
  const directional_gain g = directional_gain_plan(radii, 3);
  EXPECT_EQ(g.pass_shift[0], 0);
  EXPECT_EQ(g.pass_shift[1], 0);
  EXPECT_EQ(g.pass_shift[2], 4);
  EXPECT_EQ(g.gain, 52440);
  // Huge radii keep the gain below 2^16 without overflowing the plan.
  const int huge[3] = {40000, 40000, 40000};
  const directional_gain h = directional_gain_plan(huge, 3);
  EXPECT_GE(h.gain, 1);
  EXPECT_LT(h.gain, 65536 * 2);
}

TEST_F(directional_test, flat_row_of_full_scale_wraps_slightly_above) {
  // The pre-shifts make the gain a little small: 32767 comes out 11 higher
  // and wraps, as the filter stores low 16 bits.
  size(300, 1);
  plane p(300, 32767);
  x_blur_image(p.data(), 140 * 4096, 0, 1, 3, 300, 1);
  EXPECT_EQ(p[150], static_cast<int16_t>(32767 + 11));
}

TEST_F(directional_test, double_shifted_line) {
  std::vector<int32_t> src;
  for (int i = 1; i <= 10; i++) src.push_back(100 * i);
  std::vector<int32_t> dst(10);
  ave_double_shifted_line(src.data(), dst.data(), 2, 10);
  EXPECT_EQ(dst, (std::vector<int32_t>{150, 200, 300, 400, 500, 600, 700, 800, 350, 400}));
  ave_double_shifted_line(src.data(), dst.data(), -6, 10);
  EXPECT_EQ(dst, (std::vector<int32_t>{350, 400, 450, 500, 0, 0, 50, 100, 150, 200}));
  ave_double_shifted_line(src.data(), dst.data(), 10, 10);
  EXPECT_EQ(dst, std::vector<int32_t>(10, 0));
  ave_double_shifted_line(src.data(), dst.data(), 0, 10);
  EXPECT_EQ(dst, src);
}

TEST_F(directional_test, edge_weight_table_reports_and_counts_taps) {
  vztest::ErrorCapture errors;
  std::vector<int32_t> a(8), b(8);
  const int radii[2] = {1, 1};
  fill_edge_weight_table(a.data(), b.data(), radii, 2, 8);
  EXPECT_EQ(a, (std::vector<int32_t>{5, 8, 9, 9, 9, 9, 8, 5}));
  EXPECT_TRUE(errors.has(8, "fill_edge_weight_table: not done, needs shift."));
}

TEST_F(directional_test, diagonal_on_three_by_three) {
  size(3, 3);
  const plane src = {100, 200, 300, 400, 500, 600, 700, 800, 900};
  plane dst(9, 0);
  // The cap of a 3 x 3 plane is 0: every radius is 0 and g = 1. The one
  // numbered diagonal is kept; corners p / g, pairs 4 (a + b) / g.
  diag_blur_image(src.data(), dst.data(), 1, 8 * 4096, 0, 3, 3);
  EXPECT_EQ(dst, (plane{100, 3200, 300, 4800, 500, 3200, 700, 4800, 900}));
  diag_blur_image(src.data(), dst.data(), 2, 8 * 4096, 0, 3, 3);
  EXPECT_EQ(dst, (plane{100, 2400, 300, 2400, 500, 5600, 700, 5600, 900}));
}

TEST_F(directional_test, diagonal_on_five_by_five) {
  size(5, 5);
  plane src(25, 0);
  for (int i = 0; i < 5; i++) src[i * 5 + i] = static_cast<int16_t>(300 * (i + 1));
  plane dst(25, 0);
  // R = 1: radii 0, 0, 1, g = 3, one zero-edge pass along each diagonal.
  diag_blur_image(src.data(), dst.data(), 1, 4096, 0, 5, 5);
  EXPECT_EQ(dst[0], (300 + 600) / 3);
  EXPECT_EQ(dst[6], (300 + 600 + 900) / 3);
  EXPECT_EQ(dst[24], (1200 + 1500) / 3);
  EXPECT_EQ(dst[1], 0);
}

TEST_F(directional_test, diagonal_spreads_a_dot_along_its_diagonal_only) {
  const int w = 21, h = 17;
  size(w, h);
  for (int dir : {1, 2}) {
    plane src(w * h, 0);
    src[8 * w + 10] = 4096;
    const auto out = same_at_every_worker_count({src, plane(w * h, 0)}, [&](std::vector<plane> &p) {
      diag_blur_image(p[0].data(), p[1].data(), dir, 6 * 4096, 0, w, h);
    });
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool on = dir == 1 ? (x - 10 == y - 8) : (x - 10 == 8 - y);
        const int16_t v = out[1][y * w + x];
        if (!on) {
          EXPECT_EQ(v, 0) << x << "," << y << " dir " << dir;
        }
      }
    EXPECT_GT(out[1][8 * w + 10], 0);
    EXPECT_GT(dir == 1 ? out[1][10 * w + 12] : out[1][10 * w + 8], 0);
  }
}

TEST_F(directional_test, tall_pixel_paths_and_corners) {
  const int w = 8, h = 4;
  size(w, h);
  anamorphic_p = 1;
  plane src(w * h, 1000);
  plane dst(w * h, 7);
  diag_blur_image(src.data(), dst.data(), 1, 0, 0, w, h);
  // Radius 0: every path pixel is its own sample; the skipped corners are 0
  // and so is the last sample of A of the path ending in the last row.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int16_t v = dst[y * w + x];
      const bool corner = (y == h - 1 && x <= 1) || (y == 0 && x >= 6);
      if (corner) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
    }
  // The path from (0, 2) ends at (3, 3): position 3 is odd, so it takes B,
  // the pixel itself. The path from (0, 0) reaches (7, 3) at position 7.
  EXPECT_EQ(dst[3 * w + 3], 1000);
  EXPECT_EQ(dst[0], 1000);
  // Line A's last sample of the path from (2, 0): ((7, 2) + (7, 3)) >> 1.
  EXPECT_EQ(dst[2 * w + 7], 1000);
  // Every pixel written, at any worker count, for both families.
  for (int dir : {1, 2}) {
    const plane r = ftest::random_plane(w * h, 11 + dir);
    same_at_every_worker_count({r, plane(w * h, 0)}, [&](std::vector<plane> &p) {
      diag_blur_image(p[0].data(), p[1].data(), dir, 3 * 4096, 2 * 4096, w, h);
    });
  }
  anamorphic_p = 0;
}

TEST_F(directional_test, planes_too_small_for_a_diagonal_are_copied_through) {
  for (auto [w, h] : {std::pair{2, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
    size(w, h);
    const plane src = ftest::random_plane(w * h, 3);
    plane dst(w * h, 0);
    diag_blur_image(src.data(), dst.data(), 1, 8 * 4096, 4096, w, h);
    EXPECT_EQ(dst, src);
    // Rows and columns of one sample only double-shift.
    plane p = src;
    x_blur_image(p.data(), 8 * 4096, 0, 1, 3, w, h);
    if (w < 3) {
      EXPECT_EQ(p, src);
    }
  }
}

TEST_F(directional_test, rows_and_columns_match_at_every_worker_count) {
  const int w = 37, h = 29;
  size(w, h);
  const plane r = ftest::random_plane(w * h, 9, -4096, 8192);
  for (int axis = 0; axis < 2; axis++)
    for (int mode : {0, 1})
      same_at_every_worker_count({r}, [&](std::vector<plane> &p) {
        if (axis == 0)
          x_blur_image(p[0].data(), 9 * 4096 + 100, 3 * 4096, mode, 3, w, h);
        else
          y_blur_image(p[0].data(), 5 * 4096, -2 * 4096, mode, 2, w, h);
      });
}

// Rows, columns and both families of diagonals (square and tall pixels) on
// a plane large enough for the workers to take their lines in pieces whose
// size changes with the worker count, with line counts no piece size
// divides.
TEST_F(directional_test, lines_taken_in_pieces_match_at_every_worker_count) {
  const int w = 300, h = 45;
  size(w, h);
  const plane r = ftest::random_plane(w * h, 21, -4096, 8192);
  same_at_every_worker_count({r}, [&](std::vector<plane> &p) {
    x_blur_image(p[0].data(), 4 * 4096, 4096, 1, 3, w, h);
    y_blur_image(p[0].data(), 3 * 4096, 0, 0, 2, w, h);
  });
  for (int tall : {0, 1}) {
    anamorphic_p = tall;
    for (int dir : {1, 2})
      same_at_every_worker_count({r, plane(w * h, 0)}, [&](std::vector<plane> &p) {
        diag_blur_image(p[0].data(), p[1].data(), dir, 5 * 4096, 4096, w, h);
      });
  }
  anamorphic_p = 0;
}

// --- Glints -------------------------------------------------------------------

class glint_test : public ftest::filters_test {
 protected:
  static constexpr int W = 41, H = 41, CX = 20, CY = 20;
  plane dot() {
    plane p(W * H, 0);
    p[CY * W + CX] = 4096;
    return p;
  }
};

TEST_F(glint_test, a_dot_streaks_in_the_directions_asked) {
  size(W, H);
  struct dir_case {
    int dir;  // 0 x, 1 y, 2 "\", 3 "/"
  };
  for (int d = 0; d < 4; d++) {
    int sizes[4] = {4096, 4096, 4096, 4096};
    int brightness[4] = {0, 0, 0, 0};
    brightness[d] = 4096;
    const auto out = same_at_every_worker_count(
        {dot(), plane(W * H, 0), plane(W * H, 0)}, [&](std::vector<plane> &p) {
          glint_image_1(p[0].data(), p[1].data(), p[2].data(), 0, 0, 16 * 4096, 4 * 4096, sizes,
                        brightness, W, H, 0);
        });
    const plane &g = out[0];
    auto on_streak = [&](int x, int y) {
      const int dx = x - CX, dy = y - CY;
      switch (d) {
        case 0: return dy == 0;
        case 1: return dx == 0;
        case 2: return dx == dy;
        default: return dx == -dy;
      }
    };
    int lit = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        if (!on_streak(x, y)) {
          EXPECT_EQ(g[y * W + x], 0) << "dir " << d << " at " << x << "," << y;
        } else if (g[y * W + x] > 0) {
          lit++;
        }
      }
    EXPECT_GE(lit, 15) << "dir " << d;
  }
}

TEST_F(glint_test, threshold_at_one_leaves_only_the_scaled_source) {
  size(W, H);
  const int sizes[4] = {4096, 4096, 4096, 4096}, br[4] = {4096, 4096, 4096, 4096};
  plane p = ftest::random_plane(W * H, 21, 0, 4096);
  plane expect = p;
  scale_image(expect.data(), 2048, W, H);
  plane c(W * H), s(W * H);
  glint_image_1(p.data(), c.data(), s.data(), 4096, 4096, 8 * 4096, 4096, sizes, br, W, H, 2048);
  EXPECT_EQ(p, expect);
}

TEST_F(glint_test, rgb_glint_skips_dark_channels_and_matches_at_every_worker_count) {
  size(W, H);
  const int sizes[4] = {4096, 4096, 3072, 3072}, br[4] = {4096, 4096, 4096, 4096};
  const int thr[3] = {0, 0, 0}, csize[3] = {8 * 4096, 8 * 4096, 8 * 4096};
  const int cbr[3] = {4096, 0, 4096}, shifts[3] = {3 * 4096, 4 * 4096, 5 * 4096};
  const plane src = ftest::random_plane(W * H, 4, 0, 4096);
  std::vector<plane> planes(7, plane(W * H, 0));
  planes[0] = planes[1] = planes[2] = src;
  const auto out = same_at_every_worker_count(planes, [&](std::vector<plane> &p) {
    int16_t *pl[3] = {p[0].data(), p[1].data(), p[2].data()};
    int16_t *cp[3] = {p[3].data(), p[4].data(), p[5].data()};
    glint_image_3(pl, cp, p[6].data(), thr, 2 * 4096, csize, cbr, shifts, sizes, br, W, H, 4096);
  });
  EXPECT_EQ(out[1], src);  // green: brightness 0
  EXPECT_NE(out[0], src);
  EXPECT_NE(out[2], out[0]);  // blue's own shift
}

}  // namespace
