// The level planes of position maps (grad_for_mipmap's operation): half the
// log2 of how many source pixels one output pixel spans, for identity,
// magnified and relative maps, and maps one pixel wide or high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "filters/mipmap.h"
#include "filters/tests/filters_fixture.h"
#include "filters/warps.h"
#include "runtime/fixmath.h"

namespace {

class WarpGrad : public ftest::filters_test {};

// Plane of w x h with value f(x, y).
template <class F>
std::vector<int16_t> make(int w, int h, F f) {
  std::vector<int16_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(f(x, y));
  return p;
}

TEST_F(WarpGrad, IdentityIsLevelZeroAndFourfoldIsOneLevel) {
  const int w = 12, h = 9;
  size(w, h);
  // Positions in 1/2048 pixel: x * 16 * 128 = x * 2048.
  for (const auto &c : {std::pair<float, int>{128.0f, 0}, std::pair<float, int>{512.0f, 4096}}) {
    auto px = make(w, h, [](int x, int) { return x * 16; });
    auto py = make(w, h, [](int, int y) { return y * 16; });
    set_grad_for_mipmap_images(px.data(), py.data(), c.first, c.first, 0, 0, w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Half of log2(scale / 128): 0 for 1:1, 1.0 (4096) for 4:1.
        EXPECT_EQ(px[static_cast<size_t>(y) * w + x], c.second) << x << "," << y;
        EXPECT_EQ(py[static_cast<size_t>(y) * w + x], c.second) << x << "," << y;
      }
  }
}

TEST_F(WarpGrad, RelativeZeroOffsetsAreLevelZero) {
  const int w = 10, h = 6;
  size(w, h);
  auto px = make(w, h, [](int, int) { return 0; });
  auto py = make(w, h, [](int, int) { return 0; });
  set_grad_for_mipmap_images(px.data(), py.data(), 1.0f, 1.0f, 1, 0, w, h);
  for (int i = 0; i < w * h; i++) {
    EXPECT_EQ(px[i], 0) << i;
    EXPECT_EQ(py[i], 0) << i;
  }
}

TEST_F(WarpGrad, OnePixelWideOrHighMapsStayInBounds) {
  for (const auto &wh : {std::pair<int, int>{1, 7}, std::pair<int, int>{7, 1}, std::pair<int, int>{1, 1}}) {
    size(wh.first, wh.second);
    auto px = make(wh.first, wh.second, [](int x, int y) { return x * 16 + y; });
    auto py = make(wh.first, wh.second, [](int x, int y) { return y * 16 + x; });
    set_grad_for_mipmap_images(px.data(), py.data(), 128.0f, 128.0f, 1, 0, wh.first, wh.second);
    for (int16_t v : px) EXPECT_GE(v, -32767);
  }
}

// The level plane of one position plane written out pixel by pixel: the
// one-sided differences doubled at the frame's edges, the two sides summed
// (or twice their minimum), the length of (dh, dv) approximated, and half its
// log2 saturated to 16 bits.
std::vector<int16_t> reference_levels(const std::vector<int32_t> &pos, int w, int h, int32_t ax, int32_t ay,
                                      bool min_mode) {
  std::vector<int16_t> out(pos.size());
  auto at = [&](int x, int y) { return pos[static_cast<size_t>(y) * w + x]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int s = (y == 0 || y == h - 1) ? 1 : 0;
      const int32_t p = at(x, y), up = at(x, y > 0 ? y - 1 : y), down = at(x, y < h - 1 ? y + 1 : y);
      const int32_t dv1 = std::abs(((p - up) << s) - ay / 2), dv2 = std::abs(((down - p) << s) - ay / 2);
      const int32_t dv = min_mode ? 2 * std::min(dv1, dv2) : dv1 + dv2;
      int32_t dh;
      if (w < 2) {
        dh = std::abs(ax);
      } else if (x == 0) {
        dh = std::abs(ax + 2 * (at(1, y) - at(0, y)));
      } else if (x == w - 1) {
        dh = std::abs(ax + 2 * (at(w - 1, y) - at(w - 2, y)));
      } else {
        const int32_t dh1 = std::abs(p - at(x - 1, y) + ax / 2), dh2 = std::abs(at(x + 1, y) - p + ax / 2);
        dh = min_mode ? 2 * std::min(dh1, dh2) : dh1 + dh2;
      }
      const int32_t len = dh > dv ? dh + (dv >> 1) : dv + (dh >> 1);
      const int32_t l = fix_log2_approx(len) >> 1;
      out[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(l > 32767 ? 32767 : l < -32767 ? -32767 : l);
    }
  return out;
}

TEST_F(WarpGrad, LevelPlanesEqualThePixelByPixelDerivation) {
  struct Case {
    int w, h;
  };
  for (const Case k : {Case{1, 1}, Case{1, 7}, Case{7, 1}, Case{2, 2}, Case{3, 5}, Case{37, 23}, Case{70, 4}})
    for (int relative : {0, 1})
      for (int min_mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " relative " << relative << " min " << min_mode);
        size(k.w, k.h);
        std::mt19937 rng(static_cast<uint32_t>(k.w * 31 + k.h));
        // Smooth positions with noise, and some far jumps and flat runs.
        std::uniform_int_distribution<int> noise(-300, 300), pick(0, 9);
        auto px = make(k.w, k.h, [&](int x, int y) {
          const int r = pick(rng);
          return r == 0 ? 32767 : r == 1 ? -32767 : r == 2 ? 5 : x * 40 + y * 3 + noise(rng);
        });
        auto py = make(k.w, k.h, [&](int x, int y) {
          const int r = pick(rng);
          return r == 0 ? -32000 : r == 1 ? 7 : y * 50 - x * 2 + noise(rng);
        });
        const float sx = 300.0f, sy = 0.75f;
        std::vector<int32_t> lx(px.size()), ly(py.size());
        for (size_t i = 0; i < px.size(); i++) {
          lx[i] = static_cast<int32_t>(static_cast<float>(px[i]) * sx);
          ly[i] = static_cast<int32_t>(static_cast<float>(py[i]) * sy);
        }
        const int32_t a = relative ? 4096 : 0;
        const auto want_x = reference_levels(lx, k.w, k.h, a, 0, min_mode != 0);
        const auto want_y = reference_levels(ly, k.w, k.h, 0, a, false);
        // At any worker count (the fixture puts the count back).
        for (int workers : {1, 3, 8}) {
          nri_set_thread_count(workers);
          std::vector<int16_t> qx = px, qy = py;
          set_grad_for_mipmap_images(qx.data(), qy.data(), sx, sy, relative, min_mode, k.w, k.h);
          for (size_t i = 0; i < px.size(); i++) {
            ASSERT_EQ(qx[i], want_x[i]) << "x plane at " << i % k.w << "," << i / k.w << ", " << workers << " workers";
            ASSERT_EQ(qy[i], want_y[i]) << "y plane at " << i % k.w << "," << i / k.w << ", " << workers << " workers";
          }
        }
      }
}

}  // namespace
