// Glow of a 2048 x 1556 rgba frame (three colour planes, the alpha dropped
// as the rgb glow does) at 1 and 8 workers, next to the box blur of the same
// radius on the same planes: the glow is a threshold, a three-pass blur per
// channel, a scale and a screen, so its time over the blur's is the cost of
// everything but the blur.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "platform/threads.h"
#include "routines/glow_images.h"
#include "runtime/runner.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;

// An 8-bit-like frame: smooth ramps with bright spots, as fix planes.
struct frame {
  std::vector<int16_t> source[3], image[3], work[3];
  frame() {
    for (int c = 0; c < 3; c++) {
      source[c].resize(static_cast<size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
          int v = ((x * (c + 3) + y * 5) & 255) * 16;
          if ((x % 97) < 3 && (y % 89) < 3) v = 4096;
          source[c][static_cast<size_t>(y) * kWidth + x] = static_cast<int16_t>(v);
        }
      image[c] = source[c];
      work[c].assign(source[c].size(), 0);
    }
  }
};

void set_up(int workers) {
  nri_set_thread_count(workers);
  mp_init();
  temp_width = kWidth;
  temp_height = kHeight;
  temp_pixel_count = kWidth * kHeight;
  short_image_size = temp_pixel_count * 2;
}

// Arguments: workers, radius in pixels.
void BM_glow_rgb(benchmark::State &state) {
  set_up(static_cast<int>(state.range(0)));
  const int r = static_cast<int>(state.range(1)) * 4096;
  frame f;
  const fix thr[3] = {1024, 1024, 1024}, br[3] = {8192, 8192, 8192};
  const int rx[3] = {r, r, r}, ry[3] = {r, r, r};
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < 3; c++) f.image[c] = f.source[c];
    state.ResumeTiming();
    int16_t *im[3] = {f.image[0].data(), f.image[1].data(), f.image[2].data()};
    int16_t *wk[3] = {f.work[0].data(), f.work[1].data(), f.work[2].data()};
    glow_image_3(im, wk, thr, rx, ry, br, 4096, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

// The same three planes blurred with the glow's passes and radius.
void BM_box_blur_rgb(benchmark::State &state) {
  set_up(static_cast<int>(state.range(0)));
  const int r = static_cast<int>(state.range(1)) * 4096;
  frame f;
  for (auto _ : state) {
    for (int c = 0; c < 3; c++)
      blur_image(f.source[c].data(), f.work[c].data(), r, r, 0, 3, 4096, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

// One pass only: the blur OpenCV's box filter computes.
void BM_box_blur_rgb_1pass(benchmark::State &state) {
  set_up(static_cast<int>(state.range(0)));
  const int r = static_cast<int>(state.range(1)) * 4096;
  frame f;
  for (auto _ : state) {
    for (int c = 0; c < 3; c++)
      blur_image(f.source[c].data(), f.work[c].data(), r, r, 0, 1, 4096, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_glow_rgb)->ArgsProduct({{1, 8}, {5, 20}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_box_blur_rgb)->ArgsProduct({{1, 8}, {5, 20}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_box_blur_rgb_1pass)
    ->ArgsProduct({{1, 8}, {5, 20}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
