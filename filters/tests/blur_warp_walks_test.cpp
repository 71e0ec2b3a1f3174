// The blur warp's line averages take shortcuts where a walk stays inside the
// image or beyond a bounded edge; these hold every shortcut to the stepwise
// walk that classifies each sample, over many random segments: inside,
// crossing each edge, far outside, several frames long, zero length, along
// each axis and both ways, for every edge mode pair, end weights, border
// colour and element count.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/blur_warp.h"
#include "filters/tests/filters_fixture.h"
#include "nodefuns/nodefuns.h"

namespace {

using average_fn = void (*)(int16_t *const *, fix, fix, fix, fix, int16_t *);

struct kind {
  const char *name;
  average_fn fn[4];  // 1 .. 4 elements
};

const kind kinds[] = {
    {"plain vertical", {get_vert_line_ave_1, get_vert_line_ave_2, get_vert_line_ave_3, get_vert_line_ave_4}},
    {"plain horizontal", {get_horiz_line_ave_1, get_horiz_line_ave_2, get_horiz_line_ave_3, get_horiz_line_ave_4}},
    {"subpixel vertical",
     {get_vert_line_ave_subpixel_1, get_vert_line_ave_subpixel_2, get_vert_line_ave_subpixel_3,
      get_vert_line_ave_subpixel_4}},
    {"subpixel horizontal",
     {get_horiz_line_ave_subpixel_1, get_horiz_line_ave_subpixel_2, get_horiz_line_ave_subpixel_3,
      get_horiz_line_ave_subpixel_4}},
};

struct segment {
  fix x0, y0, x1, y1;
};

// The end weights: (e0, e1) for set_blur_warp_values (equal, both zero,
// unequal either way, one end only, a negative end), or, where e0 is 0 and
// e1 is not, the start and end weight set directly (equal but not 4096).
const fix end_weights[][2] = {{4096, 4096}, {0, 0},      {8192, 4096}, {1000, 7000},
                              {4096, 0},    {8192, -4096}, {0, 3000}};

class BlurWarpWalks : public ftest::filters_test {
 protected:
  void SetUp() override {
    ftest::filters_test::SetUp();
    saved_walks_ = blur_warp_walks;
    use_size(37, 23);
  }
  // Random planes of w x h: two over the whole 16-bit range, two over the
  // usual 0 .. 4096.
  void use_size(int w, int h) {
    W = w;
    H = h;
    size(W, H);
    for (int e = 0; e < 4; e++) {
      planes_[e] = e < 2 ? ftest::random_plane(W * H, 11u + e, -32767, 32767)
                         : ftest::random_plane(W * H, 11u + e, 0, 4096);
      ptr_[e] = planes_[e].data();
    }
  }
  void TearDown() override {
    blur_warp_walks = saved_walks_;
    for (int e = 0; e < 4; e++) global_border_color[e] = 0;
    global_border_color_p = 0;
    ftest::filters_test::TearDown();
  }

  // Segments of every sort, in fix pixels of the W x H image.
  std::vector<segment> segments(uint32_t seed, int n) const {
    std::mt19937 rng(seed);
    auto in = [&](int size) { return std::uniform_int_distribution<fix>(-2048, (size - 1) * 4096 + 2047)(rng); };
    auto near = [&](int size) {
      // Within two pixels of either edge.
      const fix d = std::uniform_int_distribution<fix>(-2 * 4096, 2 * 4096)(rng);
      return std::uniform_int_distribution<int>(0, 1)(rng) ? d : (size - 1) * 4096 + d;
    };
    auto wide = [&](int size, int frames) {
      return std::uniform_int_distribution<fix>(-frames * size * 4096, (frames + 1) * size * 4096)(rng);
    };
    auto small = [&](fix v) { return v + std::uniform_int_distribution<fix>(-6000, 6000)(rng); };
    std::vector<segment> out;
    for (int i = 0; i < n; i++) {
      segment s{};
      switch (i % 9) {
        case 0:  // inside
          s = {in(W), in(H), in(W), in(H)};
          break;
        case 1:  // from inside across an edge
          s = {in(W), in(H), wide(W, 1), wide(H, 1)};
          break;
        case 2:  // from outside into the image
          s = {wide(W, 1), wide(H, 1), in(W), in(H)};
          break;
        case 3:  // several frames long, ends anywhere
          s = {wide(W, 4), wide(H, 4), wide(W, 4), wide(H, 4)};
          break;
        case 4:  // along an edge
          s = {near(W), near(H), near(W), near(H)};
          break;
        case 5:  // along one axis
          s.x0 = in(W);
          s.y0 = in(H);
          if (i % 2) {
            s.x1 = wide(W, 1);
            s.y1 = s.y0;
          } else {
            s.x1 = s.x0;
            s.y1 = wide(H, 1);
          }
          break;
        case 6:  // short: zero length, a unit, under a pixel
          s.x0 = in(W);
          s.y0 = in(H);
          s.x1 = i % 4 == 0 ? s.x0 : small(s.x0);
          s.y1 = i % 4 == 0 ? s.y0 : i % 4 == 1 ? s.y0 + 1 : small(s.y0);
          break;
        case 7:  // whole pixels, both ways
          s = {(in(W) >> 12) * 4096, (in(H) >> 12) * 4096, (wide(W, 1) >> 12) * 4096, (wide(H, 1) >> 12) * 4096};
          break;
        default:  // far away, where the walk clamps
          s = {wide(W, 1), wide(H, 1), wide(W, 1) + (1 << 22) * (i % 2 ? 1 : -1), wide(H, 1)};
          break;
      }
      if (i % 3 == 0) s = {s.x1, s.y1, s.x0, s.y0};  // the other way
      out.push_back(s);
    }
    return out;
  }

  // Expects every kind and element count to give the same values with the
  // walks in `walks` as with the stepwise walk alone, over the segments for
  // every edge mode pair and end weight pair; returns the number of calls.
  int expect_same_as_stepwise(int walks, const std::vector<segment> &segs) {
    int calls = 0, failures = 0;
    const fix modes[] = {0, 4096, 4097};
    for (const fix wx : modes)
      for (const fix wy : modes)
        for (const auto &ew : end_weights) {
          for (int e = 0; e < 4; e++) global_border_color[e] = (wx + 3 * wy + e * 977) % 5000 - 1000;
          const fix scale = ew[0] == 1000 ? 2500 : 4096;
          set_blur_warp_values(ew[0], ew[1], scale, wx, wy, 0);
          if (ew[0] == 0 && ew[1] != 0) blur_warp_start_weight = blur_warp_end_weight = ew[1];
          for (const kind &k : kinds)
            for (int E = 1; E <= 4; E++)
              for (const segment &s : segs) {
                int16_t want[4] = {-1, -1, -1, -1}, got[4] = {-2, -2, -2, -2};
                blur_warp_walks = 0;
                k.fn[E - 1](ptr_, s.x0, s.y0, s.x1, s.y1, want);
                blur_warp_walks = walks;
                k.fn[E - 1](ptr_, s.x0, s.y0, s.x1, s.y1, got);
                calls++;
                for (int e = 0; e < E; e++)
                  if (want[e] != got[e] && ++failures <= 10)
                    ADD_FAILURE() << k.name << " E " << E << " wrap " << wx << "," << wy << " ends " << ew[0]
                                  << "," << ew[1] << " segment " << s.x0 << "," << s.y0 << " -> " << s.x1
                                  << "," << s.y1 << " element " << e << ": stepwise " << want[e] << ", got "
                                  << got[e];
              }
        }
    EXPECT_EQ(failures, 0);
    return calls;
  }

  int W = 0, H = 0;
  std::vector<int16_t> planes_[4];
  int16_t *ptr_[4] = {};
  int saved_walks_ = 0;
};

TEST_F(BlurWarpWalks, InsideAndBorderRunsGiveTheStepwiseSums) {
  EXPECT_GT(expect_same_as_stepwise(BLUR_WARP_INSIDE_WALKS, segments(2024u, 900)), 0);
}

// Walks long enough for eight samples at a time, where the processor has
// them (else this holds the narrow walks again).
TEST_F(BlurWarpWalks, WideRunsGiveTheStepwiseSums) {
  use_size(203, 131);
  expect_same_as_stepwise(BLUR_WARP_INSIDE_WALKS | BLUR_WARP_WIDE_WALKS, segments(4048u, 270));
}

TEST_F(BlurWarpWalks, EveryShortcutTogetherGivesTheStepwiseSums) {
  expect_same_as_stepwise(BLUR_WARP_ALL_WALKS, segments(77u, 270));
}

// Lines of horizontal segments as the line worker meets them: runs of
// whole-pixel moves (either way, walks either way, with fractional ends),
// broken by jumps, fractional moves, a change of length, direction or row,
// a tilt and walks across an edge; the running middle sums give what each segment
// gives on its own with the stepwise walk.
TEST_F(BlurWarpWalks, RunningSumsAlongALineGiveTheStepwiseSums) {
  use_size(97, 41);
  std::mt19937 rng(99u);
  auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr int n = 400;
  int failures = 0;
  const fix weights[][2] = {{4096, 4096}, {0, 0}, {0, 3000}, {8192, 4096}};
  for (const auto &ew : weights)
    for (int E = 1; E <= 4; E++)
      for (int line = 0; line < 6; line++) {
        set_blur_warp_values(ew[0], ew[1], 4096, line % 3 == 2 ? 4097 : 0, line % 3 == 1 ? 4096 : 0, 1);
        if (ew[0] == 0 && ew[1] != 0) blur_warp_start_weight = blur_warp_end_weight = ew[1];
        for (int e = 0; e < 4; e++) global_border_color[e] = 500 * e - 700;
        std::vector<fix> x0(n), y0(n), x1(n), y1(n);
        const int step = line % 2 ? 4096 : -4096;
        fix x = r(0, (W - 1) * 4096), y = r(0, (H - 1) * 4096), len = r(-30, 30) * 4096 + r(-4095, 4095);
        for (int i = 0; i < n; i++) {
          x += step;
          switch (r(0, 15)) {
            case 0: x += 4096 * r(-3, 3); break;                       // a jump
            case 1: x += r(-300, 300); break;                          // a fractional move
            case 2: len = r(-30, 30) * 4096 + r(-4095, 4095); break;  // another length
            case 3: y = r(0, (H - 1) * 4096); break;                   // another row
            case 4: len = -len; break;                                 // the walk the other way
            default: break;
          }
          if (x < -20 * 4096 || x > (W + 20) * 4096) x = r(0, (W - 1) * 4096);
          x0[i] = x;
          y0[i] = y;
          x1[i] = x + len;
          y1[i] = r(0, 30) == 0 ? y + r(-2000, 2000) : y;  // now and then a tilt
        }
        std::vector<int16_t> got[4], want[4];
        int16_t *gp[4];
        for (int e = 0; e < 4; e++) {
          got[e].assign(n, -1);
          gp[e] = got[e].data();
        }
        blur_warp_walks = BLUR_WARP_ALL_WALKS;
        get_horiz_line_aves_subpixel(E, ptr_, x0.data(), y0.data(), x1.data(), y1.data(), n, gp);
        blur_warp_walks = 0;
        for (int i = 0; i < n; i++) {
          int16_t o[4];
          kinds[3].fn[E - 1](ptr_, x0[i], y0[i], x1[i], y1[i], o);
          for (int e = 0; e < E; e++)
            if (o[e] != got[e][i] && ++failures <= 10)
              ADD_FAILURE() << "E " << E << " line " << line << " ends " << ew[0] << "," << ew[1] << " segment "
                            << i << " " << x0[i] << "," << y0[i] << " -> " << x1[i] << "," << y1[i] << " element "
                            << e << ": stepwise " << o[e] << ", running " << got[e][i];
        }
      }
  EXPECT_EQ(failures, 0);
}

// A segment wholly inside reads no border: with a border far from every
// value the result is the flat image's value (to the truncation of the end
// weights), whichever walk is taken.
TEST_F(BlurWarpWalks, AnInsideWalkReadsNoBorder) {
  std::vector<int16_t> flat(static_cast<size_t>(W) * H, 1234);
  int16_t *fp[1] = {flat.data()};
  global_border_color[0] = -30000;
  set_blur_warp_values(4096, 4096, 4096, 0, 0, 1);
  for (int walks : {0, static_cast<int>(BLUR_WARP_ALL_WALKS)}) {
    blur_warp_walks = walks;
    int16_t out[1];
    get_horiz_line_ave_subpixel_1(fp, 1 * 4096 + 300, 3 * 4096 + 100, 30 * 4096 + 77, 9 * 4096, out);
    EXPECT_NEAR(out[0], 1234, 1) << walks;
    get_vert_line_ave_subpixel_1(fp, 35 * 4096 + 100, 21 * 4096, 30 * 4096, 1 * 4096 + 5, out);
    EXPECT_NEAR(out[0], 1234, 1) << walks;
    get_vert_line_ave_1(fp, 2 * 4096, 1 * 4096, 5 * 4096, 20 * 4096, out);
    EXPECT_EQ(out[0], 1234) << walks;
  }
}

}  // namespace
