// The mipmap pyramid and its samplers on planes written straight into the
// top level: level counts and layout, the 2:1 levels, borders by edge mode,
// exact reads at pixel centres, shifted copies, periodic wrap and mirror, and
// bilinear reads against a direct model of the three edge modes (within one
// 8-bit level: the fixed-point weights truncate).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filters/mipmap.h"
#include "filters/tests/filters_fixture.h"
#include "runtime/clones.h"
#include "nodefuns/nodefuns.h"

// Under valgrind the reads below must come out defined; elsewhere these
// client requests do nothing.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_CHECK_MEM_IS_DEFINED(p, n) ((void)(p), (void)(n), 0)
#endif

namespace {

// Caps the line reads' steps at a vector level for a scope.
struct read_level_guard {
  explicit read_level_guard(int level) : saved(mipmap_line_read_level) { mipmap_line_read_level = level; }
  ~read_level_guard() { mipmap_line_read_level = saved; }
  read_level_guard(const read_level_guard &) = delete;
  read_level_guard &operator=(const read_level_guard &) = delete;
  int saved;
};

// Every vector level this processor runs.
std::vector<int> read_levels() {
  std::vector<int> levels;
  for (int level = VZ_VECTORS_BASELINE; level <= vz_vector_level(); level++) levels.push_back(level);
  return levels;
}

// Positions (fix) along the far column and then the far row of a w x h
// image, whole and fractional, from just before the first pixel to just past
// the last.
void far_edge_positions(int w, int h, std::vector<int32_t> *x, std::vector<int32_t> *y) {
  for (int t = -2; t <= 2 * h + 2; t++) {
    x->push_back(1 << 28);
    y->push_back(t * 2048 + (t % 3 == 0 ? 5 : 0));
  }
  for (int t = -2; t <= 2 * w + 2; t++) {
    x->push_back(t * 2048 + (t % 3 == 0 ? 5 : 0));
    y->push_back(1 << 28);
  }
}

// Four output planes of n samples for the line reads, every sample -1 (a
// value no read gives) until a read writes it.
struct line_planes {
  explicit line_planes(int n) {
    for (int c = 0; c < 4; c++) {
      planes[c].assign(n, -1);
      o[c] = planes[c].data();
    }
  }
  line_planes(const line_planes &) = delete;
  line_planes &operator=(const line_planes &) = delete;
  void clear() {
    for (std::vector<int16_t> &p : planes) std::fill(p.begin(), p.end(), int16_t{-1});
  }
  std::vector<int16_t> planes[4];
  int16_t *o[4];
};

class Mipmap : public ftest::filters_test {
 protected:
  void TearDown() override {
    free_mipmap_elements();
    global_border_color_p = 0;
    for (int c = 0; c < 4; c++) global_border_color[c] = 0;
    ftest::filters_test::TearDown();
  }
  // A W x H temp raster and a pyramid of E channels filled with random
  // samples, edge modes (wx, wy), levels on or off.
  void build(int w, int h, int e, fix wx, fix wy, int levels_on, uint32_t seed = 1) {
    size(w, h);
    maybe_make_mipmap(w, h, e, levels_on);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 8191);
    src.assign(static_cast<size_t>(w) * h * e, 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < e; c++) {
          const int16_t v = static_cast<int16_t>(d(rng));
          src[(static_cast<size_t>(y) * w + x) * e + c] = v;
          mipmap_pixel(0, 0, x, y)[c] = v;
        }
    set_mipmap_edge_flags(wx, wy);
    fill_mipmap_levels_and_borders();
  }
  int16_t at(int x, int y, int c) const {
    return src[(static_cast<size_t>(y) * mipmap_state.width + x) * mipmap_state.elnum + c];
  }
  // u of the centre of column x, v of the centre of row y, for widths and
  // heights that divide 8192.
  fix u_of(int x) const { return -4096 + (2 * x + 1) * 4096 / mipmap_state.width; }
  fix v_of(int y) const {
    // v x F runs from -1 to +1 over the rows; F = width / height here.
    return (-4096 + (2 * y + 1) * 4096 / mipmap_state.height) * mipmap_state.height /
           mipmap_state.width;
  }
  std::vector<int16_t> src;
};

TEST_F(Mipmap, LevelCountsPerWidth) {
  struct Case {
    int width, levels;
  };
  for (const Case &c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{720, 11}, Case{8193, 15},
                        Case{100000, 15}}) {
    size(4, 4);
    maybe_make_mipmap(c.width, 3, 1, 1);
    EXPECT_EQ(mipmap_state.n_x_levels, c.levels) << c.width;
    EXPECT_EQ(mipmap_state.max_x_level, c.width > 1 ? c.levels * 4096 - 4097 : 0) << c.width;
  }
  maybe_make_mipmap(720, 3, 2, 0);
  EXPECT_EQ(mipmap_state.n_x_levels, 1);
  EXPECT_EQ(mipmap_state.max_x_level, -1);
  EXPECT_EQ(mipmap_state.row_length % 2, 0);
}

TEST_F(Mipmap, BufferGrowsAndIsSharedWithTheLongImage) {
  size(64, 32);
  maybe_make_mipmap(64, 32, 4, 1);
  const size_t big = mipmap_state.alloc_bytes;
  EXPECT_EQ(static_cast<void *>(mipmap_state.buffer), static_cast<void *>(long_image_buffer));
  EXPECT_GE(big, static_cast<size_t>(64 * 32 * 8));
  maybe_make_mipmap(8, 4, 1, 0);
  EXPECT_EQ(mipmap_state.alloc_bytes, big) << "never shrinks";
}

TEST_F(Mipmap, OnePixelWideImageStaysInBounds) {
  build(1, 5, 2, 4096, 0, 1);
  int16_t out[2];
  for (fix lx : {0, 2048, 4096, 40000})
    for (int y = -2; y < 7; y++) {
      mipmap_read_xy_levels(2, 0, y * 4096, lx, lx, out);
      mipmap_read_xy_toplevel(2, 4096 * 3, y * 4096, out);
    }
  EXPECT_EQ(mipmap_state.n_x_levels, 2);
  EXPECT_EQ(mipmap_pixel(1, 0, 0, 0)[0], src[0]) << "a 1-wide level averages with its border copy";
}

TEST_F(Mipmap, LevelsAreFloorAveragesAndOddEdgesTakeTheBorder) {
  build(5, 3, 1, 4096, 0, 1);  // x wraps
  // x-level 1, pixel 0: floor of the first two; pixel 2 pairs the last with
  // the right border pixel, which is the row's first pixel.
  for (int y = 0; y < 3; y++) {
    EXPECT_EQ(mipmap_pixel(1, 0, 0, y)[0], (at(0, y, 0) + at(1, y, 0)) >> 1);
    EXPECT_EQ(mipmap_pixel(1, 0, 2, y)[0], (at(4, y, 0) + at(0, y, 0)) >> 1);
  }
  // y-level 1, row 1 pairs the last row with the bottom border row, which is
  // the border colour (zero) without y wrap.
  EXPECT_EQ(mipmap_pixel(0, 1, 3, 1)[0], (at(3, 2, 0) + 0) >> 1);
  EXPECT_EQ(mipmap_pixel(0, 1, 3, 0)[0], (at(3, 0, 0) + at(3, 1, 0)) >> 1);
}

// The whole pyramid as the rules define it, made one sample at a time from
// block (0, 0) in a copy of the buffer: every row's x-levels from left to
// right with their border pixels, then each y-level's rows from the two
// rows below, with its border rows. Only the samples of the blocks (not a
// row's pad sample or the spare row) are defined.
std::vector<int16_t> model_pyramid() {
  const mipmap_state_rec &m = mipmap_state;
  const int e = m.elnum;
  const ptrdiff_t L = m.row_length;
  std::vector<int16_t> b(mipmap_state.buffer, mipmap_state.buffer + L * m.total_padded_height);
  auto row_of = [&](int j, int r) { return b.data() + (m.level_row[j] - m.buffer) + r * L; };
  auto x_borders = [&](int16_t *row, int i) {
    const int w = m.padded_width[i] - 2;
    int16_t *level = row + m.level_x_offset[i];
    for (int c = 0; c < e; c++) {
      const int16_t first = level[e + c], last = level[w * e + c];
      const int16_t colour = static_cast<int16_t>(global_border_color[c]);
      level[c] = mipmap_wrap_x ? (mipmap_mirror_x ? first : last) : colour;
      level[(w + 1) * e + c] = mipmap_wrap_x ? (mipmap_mirror_x ? last : first) : colour;
    }
  };
  auto border_rows = [&](int j) {
    const int h = m.padded_height[j] - 2;
    int16_t *top = row_of(j, 0), *bottom = row_of(j, h + 1);
    for (int s = 0; s < e * m.total_padded_width; s++) {
      int16_t t = 0, u = 0;
      if (mipmap_wrap_y) {
        t = mipmap_mirror_y ? row_of(j, 1)[s] : row_of(j, h)[s];
        u = mipmap_mirror_y ? row_of(j, h)[s] : row_of(j, 1)[s];
      } else if (global_border_color_p) {
        t = u = static_cast<int16_t>(global_border_color[s % e]);
      }
      top[s] = t;
      bottom[s] = u;
    }
  };
  for (int y = 1; y <= m.height; y++) {
    int16_t *row = row_of(0, y);
    x_borders(row, 0);
    for (int i = 1; i < m.n_x_levels; i++) {
      const int16_t *p = row + m.level_x_offset[i - 1] + e;
      int16_t *q = row + m.level_x_offset[i] + e;
      for (int k = 0; k < m.padded_width[i] - 2; k++)
        for (int c = 0; c < e; c++)
          q[k * e + c] = static_cast<int16_t>((p[2 * k * e + c] + p[(2 * k + 1) * e + c]) >> 1);
      x_borders(row, i);
    }
  }
  border_rows(0);
  for (int j = 1; j < m.n_y_levels; j++) {
    for (int r = 1; r <= m.padded_height[j] - 2; r++)
      for (int s = 0; s < e * m.total_padded_width; s++)
        row_of(j, r)[s] = static_cast<int16_t>((row_of(j - 1, 2 * r - 1)[s] + row_of(j - 1, 2 * r)[s]) >> 1);
    border_rows(j);
  }
  return b;
}

TEST_F(Mipmap, BuildsEqualTheModelAtEveryWorkerCount) {
  // Samples over the whole 16-bit range (border colours are any 16 bits),
  // sizes odd and even, one pixel, and heights that span many bands of rows.
  struct Case {
    int w, h, e, levels_on;
  };
  struct Mode {
    fix wrap;
    int border;
  };
  for (const Case &k : {Case{1, 1, 4, 1}, Case{1, 7, 3, 1}, Case{7, 1, 2, 1}, Case{2, 3, 1, 1}, Case{37, 23, 4, 1},
                        Case{64, 40, 3, 1}, Case{33, 65, 2, 1}, Case{5, 531, 4, 1}, Case{3, 1023, 1, 1},
                        Case{70, 1025, 4, 1}, Case{129, 77, 3, 1}, Case{40, 256, 4, 1}, Case{1, 1, 2, 0},
                        Case{37, 23, 4, 0}, Case{9, 300, 3, 0}})
    for (const Mode md : {Mode{0, 0}, Mode{0, 1}, Mode{4096, 0}, Mode{8192, 1}}) {
      global_border_color_p = md.border;
      for (int c = 0; c < 4; c++) global_border_color[c] = md.border ? -30000 + 17000 * c : 0;
      size(k.w, k.h);
      maybe_make_mipmap(k.w, k.h, k.e, k.levels_on);
      std::mt19937 rng(static_cast<uint32_t>(k.w * 31 + k.h));
      std::uniform_int_distribution<int> d(-32768, 32767);
      for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++)
          for (int c = 0; c < k.e; c++) mipmap_pixel(0, 0, x, y)[c] = static_cast<int16_t>(d(rng));
      set_mipmap_edge_flags(md.wrap, md.wrap);
      const std::vector<int16_t> want = model_pyramid();
      const mipmap_state_rec &m = mipmap_state;
      for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " e " << k.e << " levels " << k.levels_on
                                          << " wrap " << md.wrap << " border " << md.border << " workers "
                                          << workers);
        nri_set_thread_count(workers);
        fill_mipmap_levels_and_borders();
        for (int r = 0; r < m.total_padded_height; r++) {
          const int16_t *got = m.buffer + static_cast<ptrdiff_t>(r) * m.row_length;
          const int16_t *model = want.data() + static_cast<ptrdiff_t>(r) * m.row_length;
          for (int s = 0; s < m.elnum * m.total_padded_width; s++)
            ASSERT_EQ(got[s], model[s]) << "buffer row " << r << " sample " << s;
        }
        // The next build starts from garbage outside block (0, 0).
        for (int r = 0; r < m.total_padded_height; r++)
          for (int s = m.elnum * m.padded_width[0]; s < m.row_length; s++)
            m.buffer[static_cast<ptrdiff_t>(r) * m.row_length + s] = 0x5a5a;
        for (int r = m.padded_height[0]; r < m.total_padded_height; r++)
          for (int s = 0; s < m.elnum * m.padded_width[0]; s++)
            m.buffer[static_cast<ptrdiff_t>(r) * m.row_length + s] = 0x5a5a;
      }
      nri_set_thread_count(1);
    }
}

TEST_F(Mipmap, IdentityAtPixelCentresIsExact) {
  for (int e = 1; e <= 4; e++) {
    build(64, 32, e, 0, 0, 0, static_cast<uint32_t>(e));
    int16_t out[4];
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 64; x++) {
        mipmap_read_uv_toplevel(e, u_of(x), v_of(y), out);
        for (int c = 0; c < e; c++) ASSERT_EQ(out[c], at(x, y, c)) << x << "," << y << " e " << e;
      }
  }
}

TEST_F(Mipmap, IntegerShiftsAreShiftedCopiesAndWrapAndMirrorArePeriodic) {
  const int W = 64, H = 32;
  int16_t a[3], b[3];
  // Wrap: period one frame; mirror: period two frames, reflected in between.
  build(W, H, 3, 4096, 4096, 0);
  for (int k : {-70, -3, 1, 5, 64, 130})
    for (int y = 0; y < H; y += 5)
      for (int x = 0; x < W; x++) {
        mipmap_read_uv_toplevel(3, u_of(x) + k * 8192 / W, v_of(y), a);
        const int sx = ((x + k) % W + W) % W;
        for (int c = 0; c < 3; c++) ASSERT_EQ(a[c], at(sx, y, c)) << "wrap k " << k;
      }
  build(W, H, 3, 8192, 8192, 0);
  for (int k : {-70, -3, 1, 5, 64, 130})
    for (int y = 0; y < H; y += 5)
      for (int x = 0; x < W; x++) {
        mipmap_read_uv_toplevel(3, u_of(x) + k * 8192 / W, v_of(y), a);
        int m = ((x + k) % (2 * W) + 2 * W) % (2 * W);
        const bool reflected = m >= W;
        if (reflected) m = 2 * W - 1 - m;
        // The reflection is (NOT t) of the 16-bit frame fraction: one step of
        // 1/65536 frame (here 1/256 pixel) off the exact mirror image.
        for (int c = 0; c < 3; c++)
          ASSERT_NEAR(a[c], at(m, y, c), reflected ? 8 : 0) << "mirror k " << k;
        mipmap_read_uv_toplevel(3, u_of(x) + k * 8192 / W + 4 * 8192, v_of(y), b);
        for (int c = 0; c < 3; c++) ASSERT_EQ(a[c], b[c]) << "two frames on";
      }
  // Bounded with a border colour: inside a shifted copy, far outside the colour.
  global_border_color[0] = 100;
  global_border_color[1] = 200;
  global_border_color[2] = 300;
  global_border_color_p = 1;
  build(W, H, 3, 0, 0, 0);
  for (int k : {-2, 3})
    for (int x = 0; x < W; x++) {
      mipmap_read_uv_toplevel(3, u_of(x) + k * 8192 / W, v_of(7), a);
      const int sx = x + k;
      for (int c = 0; c < 3; c++)
        ASSERT_EQ(a[c], sx < 0 || sx >= W ? global_border_color[c] : at(sx, 7, c)) << k << " " << x;
    }
  mipmap_read_uv_toplevel(3, 5 * 4096, 0, a);
  EXPECT_EQ(a[2], 300);
}

TEST_F(Mipmap, HalfPixelShiftIsTheAverageWithinOne) {
  const int W = 64, H = 32;
  build(W, H, 1, 4096, 4096, 0);
  int16_t a;
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W - 1; x++) {
      mipmap_read_uv_toplevel(1, u_of(x) + 4096 / W, v_of(y), &a);
      EXPECT_NEAR(a, (at(x, y, 0) + at(x + 1, y, 0)) / 2.0, 1.0);
    }
}

// Bilinear model with pixel centres at integers: wrap repeats, mirror
// reflects about the edges (half-sample symmetric), constant uses the border.
double model(const Mipmap &, const std::vector<int16_t> &s, int W, int H, double px, double py,
             int mode, double border) {
  auto get = [&](int x, int y) -> double {
    if (mode == 0 && (x < 0 || x >= W || y < 0 || y >= H)) return border;
    auto fold = [&](int i, int n) {
      if (mode == 1) return ((i % n) + n) % n;
      int m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m >= n ? 2 * n - 1 - m : m;
    };
    return s[static_cast<size_t>(fold(y, H)) * W + fold(x, W)];
  };
  const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
  const double fx = px - ix, fy = py - iy;
  return (1 - fx) * (1 - fy) * get(ix, iy) + fx * (1 - fy) * get(ix + 1, iy) +
         (1 - fx) * fy * get(ix, iy + 1) + fx * fy * get(ix + 1, iy + 1);
}

TEST_F(Mipmap, BilinearReadsAgreeWithTheModelInEveryEdgeMode) {
  const int W = 64, H = 32;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ux(-0.45, W - 0.55), uy(-0.45, H - 0.55);
  struct Mode {
    fix wrap;
    int model;
  };
  global_border_color[0] = 1000;
  global_border_color_p = 1;
  for (const Mode m : {Mode{0, 0}, Mode{4096, 1}, Mode{8192, 2}}) {
    build(W, H, 1, m.wrap, m.wrap, 0, 11);
    for (int k = 0; k < 2000; k++) {
      // Positions on the frame's 16-bit grid keep the mapping exact.
      const double px = ux(rng), py = uy(rng);
      const fix u = static_cast<fix>(std::lround((px + 0.5) * 8192.0 / W)) - 4096;
      const fix vf = static_cast<fix>(std::lround((py + 0.5) * 8192.0 / H)) - 4096;
      const fix v = vf / 2;  // F = 2 here
      const double qx = (u + 4096) * W / 8192.0 - 0.5, qy = (2 * v + 4096) * H / 8192.0 - 0.5;
      int16_t a;
      mipmap_read_uv_toplevel(1, u, v, &a);
      EXPECT_NEAR(a, model(*this, src, W, H, qx, qy, m.model, 1000), 4096.0 / 255.0)
          << "mode " << m.model << " at " << qx << "," << qy;
    }
  }
}

TEST_F(Mipmap, LevelReadsOfAFlatImageStayFlat) {
  size(40, 24);
  maybe_make_mipmap(40, 24, 2, 1);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 40; x++) {
      mipmap_pixel(0, 0, x, y)[0] = 3000;
      mipmap_pixel(0, 0, x, y)[1] = 100;
    }
  set_mipmap_edge_flags(4096, 8192);
  fill_mipmap_levels_and_borders();
  int16_t out[2];
  for (fix lx : {0, 1000, 4096, 9000, 30000})
    for (fix ly : {0, 3000, 4096, 13000})
      for (int x = -3; x < 44; x += 5) {
        mipmap_read_xy_levels(2, x * 4096 + 77, 5 * 4096, lx, ly, out);
        EXPECT_EQ(out[0], 3000);
        EXPECT_EQ(out[1], 100);
      }
}

TEST_F(Mipmap, ReadsOnTheFarBorderOfEveryLevelTakeOnlyWrittenSamples) {
  // A read on the far border (x of the level's width, y of its height) is
  // the border sample itself; the samples past it, outside every block (the
  // spare row, a row's pad sample), are never written and must not be read.
  struct Case {
    int w, h, e, levels_on;
  };
  for (const Case &k : {Case{5, 3, 3, 1}, Case{40, 30, 4, 0}, Case{7, 1, 1, 1}, Case{1, 6, 2, 1},
                        Case{9, 9, 3, 0}, Case{23, 11, 4, 1}, Case{38, 17, 3, 1}}) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " e " << k.e << " levels " << k.levels_on);
    size(k.w, k.h);
    maybe_make_mipmap(k.w, k.h, k.e, k.levels_on);
    std::memset(mipmap_state.buffer, 0x5a, mipmap_state.alloc_bytes);
    VALGRIND_MAKE_MEM_UNDEFINED(mipmap_state.buffer, mipmap_state.alloc_bytes);
    for (int y = 0; y < k.h; y++)
      for (int x = 0; x < k.w; x++)
        for (int c = 0; c < k.e; c++) mipmap_pixel(0, 0, x, y)[c] = static_cast<int16_t>(100 * x + 7 * y + c);
    set_mipmap_edge_flags(8192, 8192);
    fill_mipmap_levels_and_borders();
    const mipmap_state_rec &m = mipmap_state;
    int16_t out[4];
    mipmap_read_xy_toplevel(k.e, 1 << 28, 1 << 28, out);
    EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(out, k.e * sizeof(int16_t)), 0);
    for (int c = 0; c < k.e; c++)
      EXPECT_EQ(out[c], mipmap_pixel(0, 0, k.w, k.h)[c]) << "channel " << c;
    // The line read along the far column and the far row, whole and
    // fractional positions, more than one pixel group.
    {
      std::vector<int32_t> lx, ly;
      far_edge_positions(k.w, k.h, &lx, &ly);
      const int n = static_cast<int>(lx.size());
      for (const int level : read_levels()) {
        const read_level_guard guard(level);
        line_planes lines(n);
        const auto &planes = lines.planes;
        int16_t *const *o = lines.o;
        mipmap_read_xy_toplevel_line(k.e, lx.data(), ly.data(), n, o);
        for (int c = 0; c < k.e; c++) {
          EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(o[c], n * sizeof(int16_t)), 0) << "channel " << c;
          for (int i = 0; i < n; i++) {
            mipmap_read_xy_toplevel(k.e, lx[i], ly[i], out);
            EXPECT_EQ(planes[c][i], out[c]) << lx[i] << "," << ly[i] << " channel " << c << " level " << level;
          }
        }
      }
    }
    // Whole level coordinates up to the last level a read can ask for.
    for (int g = 0; g * 4096 <= (m.max_x_level > 0 ? m.max_x_level : 0); g++)
      for (int l = 0; l * 4096 <= (m.max_y_level > 0 ? m.max_y_level : 0); l++) {
        mipmap_read_xy_levels(k.e, 1 << 28, 1 << 28, g * 4096, l * 4096, out);
        EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(out, k.e * sizeof(int16_t)), 0)
            << "level " << g << " " << l;
        const int wg = m.padded_width[g] - 2, hl = m.padded_height[l] - 2;
        for (int c = 0; c < k.e; c++)
          EXPECT_EQ(out[c], mipmap_pixel(g, l, wg, hl)[c]) << "level " << g << " " << l << " channel " << c;
      }
    // The line reads across the levels along the far column and the far row,
    // at whole and fractional level coordinates up to past the last level,
    // in lines long enough for every width of step.
    if (k.levels_on) {
      std::vector<int32_t> px, py, lx, ly;
      far_edge_positions(k.w, k.h, &px, &py);
      const int positions = static_cast<int>(px.size());
      for (int q = 0; q < positions; q++) {
        lx.push_back((q % 7) * 2048 + (q % 2 ? 700 : 0));
        ly.push_back((q % 5) * 2048 + (q % 3 ? 1500 : 0));
      }
      // Every position at every level pair: the line repeated.
      const int reps = 35;
      std::vector<int32_t> X, Y, LX, LY;
      for (int r = 0; r < reps; r++)
        for (int q = 0; q < positions; q++) {
          X.push_back(px[q]);
          Y.push_back(py[q]);
          LX.push_back(lx[(q + r) % positions]);
          LY.push_back(ly[(q + 3 * r) % positions]);
        }
      const int n = static_cast<int>(X.size());
      for (const int level : read_levels()) {
        const read_level_guard guard(level);
        line_planes lines(n);
        const auto &planes = lines.planes;
        int16_t *const *o = lines.o;
        mipmap_read_xy_levels_line(k.e, X.data(), Y.data(), LX.data(), LY.data(), n, o);
        for (int c = 0; c < k.e; c++) {
          EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(o[c], n * sizeof(int16_t)), 0) << "channel " << c;
          for (int i = 0; i < n; i++) {
            mipmap_read_xy_levels(k.e, X[i], Y[i], LX[i], LY[i], out);
            ASSERT_EQ(planes[c][i], out[c]) << X[i] << "," << Y[i] << " at " << LX[i] << "," << LY[i]
                                            << " channel " << c << " level " << level;
          }
        }
      }
    }
  }
}

// Positions for the reads below: anywhere from a few pixels before block
// (0, 0) to a few past it, with whole, half and random fractions, and some
// far outside.
std::vector<int32_t> test_positions(int size, int count, std::mt19937 &rng) {
  std::uniform_int_distribution<int32_t> d(-3 * 4096, (size + 3) * 4096);
  std::vector<int32_t> p;
  for (int i = 0; i < count; i++) {
    int32_t v = d(rng);
    switch (i % 7) {
      case 0: v &= ~4095; break;
      case 1: v = (v & ~4095) | 2048; break;
      case 2: v = i % 2 ? (1 << 28) : -(1 << 28); break;
      case 3: v = size * 4096 - (i % 3); break;
      default: break;
    }
    p.push_back(v);
  }
  return p;
}

TEST_F(Mipmap, LineReadsEqualReadsOnePositionAtATime) {
  struct Case {
    int w, h, e, channels, levels_on;
  };
  struct Mode {
    fix wrap;
    int border;
  };
  for (const Case &k : {Case{37, 23, 1, 1, 0}, Case{37, 23, 2, 2, 1}, Case{16, 9, 3, 3, 0},
                        Case{31, 17, 4, 4, 1}, Case{1, 5, 4, 4, 0}, Case{12, 7, 4, 3, 0},
                        Case{9, 1, 3, 1, 1}, Case{1, 1, 3, 3, 1}, Case{1, 1, 1, 1, 1}, Case{40, 1, 4, 4, 1},
                        Case{1, 30, 2, 2, 1}, Case{70, 45, 3, 3, 1}, Case{64, 64, 1, 1, 1}, Case{29, 33, 3, 2, 1}})
    for (const Mode m : {Mode{0, 0}, Mode{0, 1}, Mode{4096, 0}, Mode{8192, 1}}) {
      SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " e " << k.e << " channels " << k.channels
                                        << " wrap " << m.wrap << " border " << m.border);
      global_border_color_p = m.border;
      for (int c = 0; c < 4; c++) global_border_color[c] = m.border ? 700 + 1000 * c : 0;
      build(k.w, k.h, k.e, m.wrap, m.wrap, k.levels_on, static_cast<uint32_t>(k.w * 7 + k.e));
      std::mt19937 rng(3);
      const int n = 700;
      const std::vector<int32_t> x = test_positions(k.w, n, rng), y = test_positions(k.h, n, rng);
      line_planes lines(n);
      const auto &planes = lines.planes;
      int16_t *const *out = lines.o;
      int16_t one[4];
      // At every vector level the processor runs.
      for (const int level : read_levels()) {
        const read_level_guard guard(level);
        lines.clear();
        mipmap_read_xy_toplevel_line(k.channels, x.data(), y.data(), n, out);
        for (int i = 0; i < n; i++) {
          mipmap_read_xy_toplevel(k.channels, x[i], y[i], one);
          for (int c = 0; c < k.channels; c++)
            ASSERT_EQ(planes[c][i], one[c]) << "xy " << x[i] << "," << y[i] << " channel " << c << " level " << level;
        }
      }
      // Across the levels, at whole, half and random level coordinates.
      std::uniform_int_distribution<int32_t> dl(-3000, 5 * 4096);
      std::vector<int32_t> lx(n), ly(n);
      for (int i = 0; i < n; i++) {
        lx[i] = i % 3 == 0 ? dl(rng) & ~4095 : dl(rng);
        ly[i] = i % 4 == 0 ? lx[i] : i % 4 == 1 ? lx[i] + 1 : dl(rng);
      }
      // At every vector level the processor runs, each on its own outputs.
      auto check_levels = [&](int count, const char *what) {
        for (const int level : read_levels()) {
          const read_level_guard guard(level);
          lines.clear();
          mipmap_read_xy_levels_line(k.channels, x.data(), y.data(), lx.data(), ly.data(), count, out);
          for (int i = 0; i < count; i++) {
            mipmap_read_xy_levels(k.channels, x[i], y[i], lx[i], ly[i], one);
            for (int c = 0; c < k.channels; c++)
              ASSERT_EQ(planes[c][i], one[c]) << what << " " << x[i] << "," << y[i] << " at " << lx[i] << ","
                                              << ly[i] << " channel " << c << " of " << count << " level " << level;
          }
        }
      };
      check_levels(n, "levels");
      // Runs of positions between one pair of levels, as a smooth level
      // plane gives (with whole, half, equal and random fractions, and
      // coordinates past the last level), and line lengths that end runs
      // part way.
      std::uniform_int_distribution<int32_t> frac(0, 4095);
      for (int i = 0; i < n; i++) {
        const int32_t run = i / 128;
        const int32_t f = i % 5 == 0 ? 0 : i % 5 == 1 ? 2048 : frac(rng);
        lx[i] = (run % 4) * 4096 + f;
        ly[i] = (run % 3 == 2 ? 5 + run % 2 : run % 3) * 4096 + (i % 3 == 0 ? f : frac(rng));
      }
      for (int count : {n, 1, 3, 64, 67, 130, 250}) check_levels(count, "runs");
      // Levels varying within one, two or three levels along a run.
      std::uniform_int_distribution<int32_t> spread(0, 3 * 4096 - 1);
      for (int i = 0; i < n; i++) {
        const int32_t run = i / 128, width = (run % 3 + 1) * 4096;
        lx[i] = (run % 2) * 4096 + spread(rng) % width;
        ly[i] = (run % 4) * 4096 + (i % 2 ? spread(rng) % width : lx[i] % 4096);
      }
      for (int count : {n, 5, 64, 200}) check_levels(count, "near");
      // Language positions through the edge modes, over more than one chunk:
      // about three frames each way.
      std::uniform_int_distribution<fix> uv(-3 * 8192, 3 * 8192);
      std::vector<fix> u(n), v(n);
      for (int i = 0; i < n; i++) {
        u[i] = uv(rng);
        v[i] = i % 5 == 0 ? u[i] : uv(rng);
      }
      mipmap_read_uv_toplevel_line(k.channels, u.data(), v.data(), n, out);
      for (int i = 0; i < n; i++) {
        mipmap_read_uv_toplevel(k.channels, u[i], v[i], one);
        for (int c = 0; c < k.channels; c++)
          ASSERT_EQ(planes[c][i], one[c]) << "uv " << u[i] << "," << v[i] << " channel " << c;
      }
    }
}

TEST_F(Mipmap, NeededLevelsGiveTheSamplesOfTheFullPyramid) {
  // Reads across the levels of one band of rows and a range of levels, from
  // the full pyramid and from one built for just those reads over a block
  // whose other samples are garbage (undefined under valgrind).
  struct Case {
    int w, h, e;
    fix wrap;
    int32_t y_lo, y_hi, level_hi;
  };
  for (const Case &k : {Case{37, 23, 1, 0, 2, 9, 9000}, Case{64, 40, 4, 8192, 30, 40, 13000},
                        Case{33, 65, 3, 4096, -2, 3, 20000}, Case{20, 31, 2, 8192, 0, 31, 40000},
                        Case{7, 1, 3, 4096, 0, 1, 8000}, Case{1, 9, 2, 0, 4, 5, 6000},
                        Case{50, 50, 4, 4096, 45, 52, 4096}}) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " e " << k.e << " wrap " << k.wrap << " rows "
                                      << k.y_lo << ".." << k.y_hi);
    global_border_color_p = k.wrap == 0;
    for (int c = 0; c < 4; c++) global_border_color[c] = k.wrap == 0 ? 500 + c : 0;
    std::mt19937 rng(static_cast<uint32_t>(k.w + k.h));
    std::uniform_int_distribution<int32_t> dx(-2 * 4096, (k.w + 2) * 4096), dy(k.y_lo * 4096, k.y_hi * 4096),
        dl(-100, k.level_hi);
    const int n = 500;
    std::vector<int32_t> x(n), y(n), lx(n), ly(n);
    for (int i = 0; i < n; i++) {
      x[i] = dx(rng);
      y[i] = dy(rng);
      lx[i] = dl(rng);
      ly[i] = i % 4 == 0 ? lx[i] : dl(rng);
    }
    auto read_all = [&]() {
      std::vector<int16_t> r;
      int16_t s[4];
      for (int i = 0; i < n; i++) {
        mipmap_read_xy_levels(k.e, x[i], y[i], lx[i], ly[i], s);
        r.insert(r.end(), s, s + k.e);
        mipmap_read_xy_toplevel(k.e, x[i], y[i], s);
        r.insert(r.end(), s, s + k.e);
      }
      return r;
    };
    build(k.w, k.h, k.e, k.wrap, k.wrap, 1, 5);
    const std::vector<int16_t> full = read_all();

    auto garbage_but_block_0 = [&](bool undefined) {
      std::memset(mipmap_state.buffer, 0x5a, mipmap_state.alloc_bytes);
      if (undefined) VALGRIND_MAKE_MEM_UNDEFINED(mipmap_state.buffer, mipmap_state.alloc_bytes);
      for (int yy = 0; yy < k.h; yy++)
        for (int xx = 0; xx < k.w; xx++)
          for (int c = 0; c < k.e; c++) mipmap_pixel(0, 0, xx, yy)[c] = at(xx, yy, c);
    };
    mipmap_need_rec need;
    mipmap_need_clear(&need);
    for (int i = 0; i < n; i++) mipmap_need_levels_read(&need, x[i], y[i], lx[i], ly[i]);
    // At any worker count (the fixture puts the count back).
    for (int workers : {1, 3, 8}) {
      nri_set_thread_count(workers);
      garbage_but_block_0(true);
      fill_mipmap_levels_and_borders_needed(need);
      const std::vector<int16_t> part = read_all();
      EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(part.data(), part.size() * sizeof(int16_t)), 0);
      ASSERT_EQ(part, full) << workers << " workers";
    }
    // The same from the span of the reads alone.
    mipmap_need_clear(&need);
    mipmap_need_levels_span(&need, *std::min_element(y.begin(), y.end()), *std::max_element(y.begin(), y.end()),
                            *std::max_element(lx.begin(), lx.end()), *std::max_element(ly.begin(), ly.end()));
    garbage_but_block_0(true);
    fill_mipmap_levels_and_borders_needed(need);
    const std::vector<int16_t> spanned = read_all();
    EXPECT_EQ(VALGRIND_CHECK_MEM_IS_DEFINED(spanned.data(), spanned.size() * sizeof(int16_t)), 0);
    ASSERT_EQ(spanned, full);
    // A build for no level reads makes block (0, 0)'s borders alone.
    if (k.h > 1) {
      garbage_but_block_0(false);
      mipmap_need_clear(&need);
      fill_mipmap_levels_and_borders_needed(need);
      EXPECT_EQ(mipmap_pixel(0, 1, 0, 0)[0], 0x5a5a) << "y-level 1 untouched";
      EXPECT_EQ(mipmap_pixel(1, 0, 0, 0)[0], 0x5a5a) << "x-level 1 untouched";
    }
  }
}

}  // namespace
