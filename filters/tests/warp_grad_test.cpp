// The level planes of position maps (grad_for_mipmap's operation): half the
// log2 of how many source pixels one output pixel spans, for identity,
// magnified and relative maps, and maps one pixel wide or high.
#include <gtest/gtest.h>

#include <vector>

#include "filters/mipmap.h"
#include "filters/tests/filters_fixture.h"
#include "filters/warps.h"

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

}  // namespace
