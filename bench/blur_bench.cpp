// The box-filter blur on a 2048x1556 RGBA frame (four fix planes made from
// 8-bit samples), one box pass at radii 5, 20 and 100 pixels, mirrored
// edges, at 1 and 8 workers; and the three-pass (Gauss) blur for reference.
// Compare with OpenCV's boxFilter (../shared/peers/run.sh, ops box5,
// box20 and box100) from the same session.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filters/filters.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;

struct frame {
  std::vector<int16_t> planes[4];
  frame() {
    std::mt19937 rng(5);
    for (auto &p : planes) {
      p.resize(static_cast<size_t>(kWidth) * kHeight);
      // 8-bit samples as fix: v * 4096 / 255, with some structure.
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
          const int v = ((x ^ y) & 255) / 2 + static_cast<int>(rng() & 127);
          p[static_cast<size_t>(y) * kWidth + x] = static_cast<int16_t>(v * 4096 / 255);
        }
    }
  }
};

frame &the_frame() {
  static frame f;
  return f;
}

void run_blur(benchmark::State &state, int passes) {
  const int radius = static_cast<int>(state.range(0));
  nri_set_thread_count(static_cast<int>(state.range(1)));
  mp_init();
  frame &f = the_frame();
  std::vector<int16_t> out(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    for (auto &p : f.planes)
      blur_image(p.data(), out.data(), radius * 4096, radius * 4096, 1, passes, 4096, 0, 0, kWidth,
                 kHeight);
    benchmark::ClobberMemory();
  }
  state.counters["workers"] = static_cast<double>(NRiThread::m_nproc());
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_box_blur_rgba(benchmark::State &state) { run_blur(state, 1); }
void BM_gauss_blur_rgba(benchmark::State &state) { run_blur(state, 3); }

BENCHMARK(BM_box_blur_rgba)
    ->ArgsProduct({{5, 20, 100}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gauss_blur_rgba)
    ->ArgsProduct({{5, 20, 100}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
