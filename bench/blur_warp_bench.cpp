// The blur warp's line averages on a 2048x1556 three-plane source, one
// thread, every 8th row of pixels: a zoom (each pixel's segment runs a
// quarter of its distance from the centre outward, partly beyond the bounded
// edges, as Blur Motion at its defaults) and a 25-pixel horizontal move, with
// the walks' shortcuts chosen by the argument (0 the stepwise walk alone, 1
// runs, 3 runs in 256-bit steps, 7 also running sums along a line).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/blur_warp.h"
#include "nodefuns/nodefuns.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556, kRowStep = 8;

struct source {
  std::vector<int16_t> plane[3];
  int16_t *p[3];
  source() {
    std::mt19937 rng(3);
    for (int e = 0; e < 3; e++) {
      plane[e].resize(static_cast<size_t>(kWidth) * kHeight);
      for (size_t i = 0; i < plane[e].size(); i++)
        plane[e][i] = static_cast<int16_t>(((i % kWidth) ^ (i / kWidth)) % 3000 + (rng() & 1023));
      p[e] = plane[e].data();
    }
  }
};

source &the_source() {
  static source s;
  return s;
}

struct walks_scope {
  int saved = blur_warp_walks;
  explicit walks_scope(int w) { blur_warp_walks = w; }
  ~walks_scope() { blur_warp_walks = saved; }
};

void setup() {
  temp_width = kWidth;
  temp_height = kHeight;
  temp_pixel_count = kWidth * kHeight;
  for (int e = 0; e < 4; e++) global_border_color[e] = 0;
  set_blur_warp_values(2048, 2048, 4096, 0, 0, 4096);
}

void BM_blur_warp_zoom(benchmark::State &state) {
  source &s = the_source();
  setup();
  walks_scope walks(static_cast<int>(state.range(0)));
  const int32_t cx = (kWidth - 1) * 2048, cy = (kHeight - 1) * 2048;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += kRowStep)
      for (int x = 0; x < kWidth; x++) {
        const int32_t px = x * 4096, py = y * 4096;
        const int32_t dx = (px - cx) / 4, dy = (py - cy) / 4;
        int16_t out[3];
        if ((dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy))
          get_vert_line_ave_subpixel_3(s.p, px, py, px + dx, py + dy, out);
        else
          get_horiz_line_ave_subpixel_3(s.p, px, py, px + dx, py + dy, out);
        sink += out[0];
      }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kWidth * (kHeight / kRowStep));
}
BENCHMARK(BM_blur_warp_zoom)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_blur_warp_move(benchmark::State &state) {
  source &s = the_source();
  setup();
  walks_scope walks(static_cast<int>(state.range(0)));
  std::vector<fix> x0(kWidth), y0(kWidth), x1(kWidth), y1(kWidth);
  std::vector<int16_t> o[3];
  int16_t *op[3];
  for (int e = 0; e < 3; e++) {
    o[e].resize(kWidth);
    op[e] = o[e].data();
  }
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += kRowStep) {
      for (int x = 0; x < kWidth; x++) {
        x0[x] = x * 4096 + 1000;
        y0[x] = y1[x] = y * 4096 + 300;
        x1[x] = x0[x] + 25 * 4096;
      }
      get_horiz_line_aves_subpixel(3, s.p, x0.data(), y0.data(), x1.data(), y1.data(), kWidth, op);
      benchmark::DoNotOptimize(o[0].data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * (kHeight / kRowStep));
}
BENCHMARK(BM_blur_warp_move)->Arg(0)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
