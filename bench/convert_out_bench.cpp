// Writing a rendered 2048 x 1556 frame back into host pixels: four fix
// elements into rgba8, rgba16 and rgbaf, scanline by scanline (as the
// evaluator's line loop does) and as a whole short image on one worker and on
// all of them, beside memcpy of the same number of destination bytes; three
// elements with slot A kept, and the alpha copy that fills it. Each reports
// Mpixels/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/fix_to_host.h"
#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

void report(benchmark::State &state) {
  state.counters["Mpixels/s"] =
      benchmark::Counter(static_cast<double>(kPixels) * 1e-6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

Q_RasterInfo frame_raster(int ptype) {
  Q_RasterInfo r = {};
  int slot = ptype_bytes_per_channel(ptype);
  r.ptype = ptype;
  r.width = kWidth, r.height = kHeight, r.x1 = kWidth - 1, r.y1 = kHeight - 1;
  r.bits_per_channel = 8 * slot;
  r.bytes_per_pixel = 4 * slot;
  return r;
}

// Sample k of element e: a ramp over -0.1 .. 1.1 so that clamps are taken.
int32_t sample(int64_t k, int e) { return static_cast<int32_t>((k * 7 + e * 1301) % 4915) - 410; }

// elnum elements per line under alpha_mode: four with alpha from the data,
// or three with slot A kept for the alpha copy (as a render whose alpha
// comes from its source writes them).
void scanlines_to(benchmark::State &state, int ptype, int elnum, int alpha_mode) {
  Q_RasterInfo r = frame_raster(ptype);
  std::vector<uint8_t> dest(static_cast<size_t>(kPixels) * r.bytes_per_pixel);
  std::vector<fix> lines[4];
  for (int e = 0; e < 4; e++) {
    lines[e].resize(kWidth);
    for (int x = 0; x < kWidth; x++) lines[e][x] = sample(x, e);
  }
  const fix *ptr[4] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()};
  const ptrdiff_t pitch = raster_row_bytes(&r);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y++)
      convert_fix_line_to_native(ptr, dest.data() + y * pitch, elnum, &r, kWidth, 1, alpha_mode, 0);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_ScanlinesTo(benchmark::State &state, int ptype) { scanlines_to(state, ptype, 4, 1); }
void BM_ScanlinesKeepAlpha(benchmark::State &state, int ptype) { scanlines_to(state, ptype, 3, 2); }

// Slot A of every destination row copied from a source frame of the same
// type, row by row (the alpha that follows a kept-alpha scanline).
void BM_CopyAlpha(benchmark::State &state, int ptype) {
  Q_RasterInfo r = frame_raster(ptype);
  const size_t bytes = static_cast<size_t>(kPixels) * r.bytes_per_pixel;
  std::vector<uint8_t> src(bytes), dest(bytes, 0x5A);
  for (size_t i = 0; i < bytes; i++) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const ptrdiff_t pitch = raster_row_bytes(&r);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y++)
      copy_alpha(dest.data() + y * pitch, ptype, src.data() + y * pitch, ptype, kWidth);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

// state.range(0): the worker count.
void BM_ImageTo(benchmark::State &state, int ptype) {
  nri_set_thread_count(static_cast<int>(state.range(0)));
  mp_init();
  Q_RasterInfo r = frame_raster(ptype);
  *temp_raster_info = frame_raster(PTYPE_RGBA8);
  render_info->crop_x0 = 0, render_info->crop_x1 = kWidth - 1;
  render_info->crop_y0 = 0, render_info->crop_y1 = kHeight - 1;
  render_info->downsample = 1;
  std::vector<int16_t> planes[4];
  for (int e = 0; e < 4; e++) {
    planes[e].resize(kPixels);
    for (int64_t k = 0; k < kPixels; k++) planes[e][k] = static_cast<int16_t>(sample(k, e));
  }
  const int16_t *ptr[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  std::vector<uint8_t> dest(static_cast<size_t>(kPixels) * r.bytes_per_pixel);
  for (auto _ : state) {
    fix_images_to_native_image(ptr, 4, &r, dest.data(), 1, 0);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_MemcpyOf(benchmark::State &state, int ptype) {
  Q_RasterInfo r = frame_raster(ptype);
  const size_t bytes = static_cast<size_t>(kPixels) * r.bytes_per_pixel;
  std::vector<uint8_t> src(bytes, 0x5A), dest(bytes);
  for (auto _ : state) {
    memcpy(dest.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

BENCHMARK_CAPTURE(BM_ScanlinesTo, rgba8, PTYPE_RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanlinesKeepAlpha, rgba8, PTYPE_RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyAlpha, rgba8, PTYPE_RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageTo, rgba8, PTYPE_RGBA8)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MemcpyOf, rgba8, PTYPE_RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanlinesTo, rgba16, PTYPE_RGBA16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanlinesTo, rgbaf, PTYPE_RGBAF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageTo, rgbaf, PTYPE_RGBAF)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MemcpyOf, rgbaf, PTYPE_RGBAF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
