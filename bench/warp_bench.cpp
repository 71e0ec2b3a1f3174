// The warps' sampling on a 2048x1556 RGBA frame held in the mipmap pyramid,
// at 1 and 8 workers: a displacement warp (one bilinear read of the top level
// per pixel at a wave-displaced position, mirrored edges) and a filtered
// mipmap warp (the same positions read across the reduced levels at a level
// of 1.5 in x and 0.75 in y), plus the pyramid's build. Compare with OpenCV's
// remap (INTER_LINEAR, ../shared/peers/run.sh, op remap) from the same session.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "filters/mipmap.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;

// Source positions (fix pixels) of a gentle two-axis wave.
struct positions {
  std::vector<int32_t> x, y;
  positions() {
    x.resize(static_cast<size_t>(kWidth) * kHeight);
    y.resize(x.size());
    for (int r = 0; r < kHeight; r++)
      for (int c = 0; c < kWidth; c++) {
        const size_t i = static_cast<size_t>(r) * kWidth + c;
        x[i] = static_cast<int32_t>((c + 6.0 * std::sin(r * 0.05)) * 4096.0);
        y[i] = static_cast<int32_t>((r + 6.0 * std::sin(c * 0.05)) * 4096.0);
      }
  }
};

positions &the_positions() {
  static positions p;
  return p;
}

void setup_frame(int levels_on) {
  Q_RasterInfo r{};
  r.width = kWidth;
  r.height = kHeight;
  r.x1 = kWidth - 1;
  r.y1 = kHeight - 1;
  *temp_raster_info = r;
  temp_width = kWidth;
  temp_height = kHeight;
  temp_pixel_count = kWidth * kHeight;
  maybe_make_mipmap(kWidth, kHeight, 4, levels_on);
  std::mt19937 rng(5);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      int16_t *p = mipmap_pixel(0, 0, x, y);
      for (int c = 0; c < 4; c++)
        p[c] = static_cast<int16_t>((((x ^ y) & 255) / 2 + static_cast<int>(rng() & 127)) * 4096 / 255);
    }
  set_mipmap_edge_flags(8192, 8192);
  fill_mipmap_levels_and_borders();
}

std::vector<int16_t> out_planes[4];
bool with_levels = false;

// Rows taken as the workers come free, as the engine's warp passes take them.
mp_claims sample_claims;

int forked_sample() {
  const positions &P = the_positions();
  static const std::vector<int32_t> lx(kWidth, 6144), ly(kWidth, 3072);
  const int grain = mp_claim_grain(kHeight, 4);
  int start = 0, count = 0;
  while (claim_processor_chunk(&sample_claims, kHeight, grain, &start, &count))
    for (int r = start; r < start + count; r++) {
      const size_t row = static_cast<size_t>(r) * kWidth;
      int16_t *o[4];
      for (int e = 0; e < 4; e++) o[e] = out_planes[e].data() + row;
      if (with_levels)
        mipmap_read_xy_levels_line(4, P.x.data() + row, P.y.data() + row, lx.data(), ly.data(), kWidth, o);
      else
        mipmap_read_xy_toplevel_line(4, P.x.data() + row, P.y.data() + row, kWidth, o);
    }
  return 0;
}

void run(benchmark::State &state, bool levels) {
  nri_set_thread_count(static_cast<int>(state.range(0)));
  mp_init();
  the_positions();
  setup_frame(levels ? 1 : 0);
  for (auto &p : out_planes) p.resize(static_cast<size_t>(kWidth) * kHeight);
  with_levels = levels;
  for (auto _ : state) {
    mp_claims_reset(&sample_claims);
    fork_processes(forked_sample);
    benchmark::ClobberMemory();
  }
  state.counters["workers"] = static_cast<double>(NRiThread::m_nproc());
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_displacement_warp_rgba(benchmark::State &state) { run(state, false); }
void BM_filtered_mipmap_warp_rgba(benchmark::State &state) { run(state, true); }

void BM_mipmap_build_rgba(benchmark::State &state) {
  nri_set_thread_count(static_cast<int>(state.range(0)));
  mp_init();
  setup_frame(1);
  for (auto _ : state) {
    fill_mipmap_levels_and_borders();
    benchmark::ClobberMemory();
  }
  state.counters["workers"] = static_cast<double>(NRiThread::m_nproc());
}

BENCHMARK(BM_displacement_warp_rgba)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filtered_mipmap_warp_rgba)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mipmap_build_rgba)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
