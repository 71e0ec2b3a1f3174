// Cost of bringing a host image into the engine: rgba8, rgba16 and rgbaf
// frames of 2048 x 1556 converted to fix by the line path (row by row, as the
// pixel loop does; rgba8 into three and four lines) and by the whole-image
// path (four planes, on one worker and on every worker), beside a memcpy of
// the same host bytes. Reports Mpixels/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "evaluator/raster.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 1556;

Q_RasterInfo frame_info(int32_t ptype) {
  Q_RasterInfo r;
  memset(&r, 0, sizeof r);
  int slot = ptype_bytes_per_channel(ptype);
  r.ptype = ptype;
  r.width = kWidth;
  r.height = kHeight;
  r.x1 = kWidth - 1;
  r.y1 = kHeight - 1;
  r.bits_per_channel = 8 * slot;
  r.bytes_per_pixel = 4 * slot;
  r.sample_step = 1;
  r.channel_set = CSET_RGBA;
  return r;
}

// A frame of varied samples: bytes for rgba8 and rgba16, floats in [0, 1)
// for rgbaf.
std::vector<uint8_t> frame_bytes(const Q_RasterInfo &r) {
  std::vector<uint8_t> b(static_cast<size_t>(raster_row_bytes(&r)) * r.height);
  if (r.bits_per_channel <= 16) {
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  } else {
    float *f = reinterpret_cast<float *>(b.data());
    for (size_t i = 0; i < b.size() / 4; i++) f[i] = static_cast<float>((i * 40503u) & 0xffff) / 65536.0f;
  }
  return b;
}

void set_rate(benchmark::State &state) {
  state.counters["Mpixels"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_memcpy(benchmark::State &state, int32_t ptype) {
  Q_RasterInfo r = frame_info(ptype);
  std::vector<uint8_t> src = frame_bytes(r), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}

// state.range(0): the element count (3: red, green, blue; 4: and alpha).
void BM_line_path(benchmark::State &state, int32_t ptype) {
  const int elnum = static_cast<int>(state.range(0));
  Q_RasterInfo r = frame_info(ptype);
  std::vector<uint8_t> src = frame_bytes(r);
  std::vector<int32_t> lines(4 * kWidth);
  int32_t *lp[4] = {&lines[0], &lines[kWidth], &lines[2 * kWidth], &lines[3 * kWidth]};
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y++)
      convert_native_to_fix_line(&r, src.data() + raster_pixel_offset(&r, 0, y), lp, kWidth, 1, 0,
                                 0, elnum, 0);
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}

void BM_image_path(benchmark::State &state, int32_t ptype) {
  nri_set_thread_count(static_cast<int>(state.range(0)));
  mp_init();
  Q_RasterInfo r = frame_info(ptype);
  *temp_raster_info = frame_info(PTYPE_RGBA16);
  std::vector<uint8_t> src = frame_bytes(r);
  std::vector<int16_t> planes[4];
  int16_t *pp[4];
  for (int c = 0; c < 4; c++) {
    planes[c].assign(static_cast<size_t>(kWidth) * kHeight, 0);
    pp[c] = planes[c].data();
  }
  for (auto _ : state) {
    native_buffer_to_fix_images(src.data(), 4, &r, pp, 0);
    benchmark::DoNotOptimize(pp[0]);
    benchmark::ClobberMemory();
  }
  set_rate(state);
}

}  // namespace

BENCHMARK_CAPTURE(BM_memcpy, rgba8, PTYPE_RGBA8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_line_path, rgba8, PTYPE_RGBA8)->Arg(3)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_image_path, rgba8, PTYPE_RGBA8)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_line_path, rgba16, PTYPE_RGBA16)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, rgbaf, PTYPE_RGBAF)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_line_path, rgbaf, PTYPE_RGBAF)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_image_path, rgbaf, PTYPE_RGBAF)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
