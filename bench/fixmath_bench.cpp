// Per-value cost of the fixed-point helpers that sit in per-pixel loops: each
// benchmark runs one helper over a line of 1024 varied inputs, as a kernel
// would, and reports values per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/random.h"

namespace {

// One line of int32 values takes 4096 bytes; the input and output lines all have this length.
constexpr int kLine = 1024;

// The flag limits the table filling to the first call. It is a plain bool, so the first call must
// not be made from two threads at once.
void fill_tables() {
  static bool done = false;
  if (done) return;
  fill_sqrt_tables();
  fill_sin_table();
  fill_atan_table();
  fill_rand_table();
  done = true;
}

// kLine inputs spread over [lo, hi) by the scramble hash (repeatable).
std::vector<int32_t> line_of(int64_t lo, int64_t hi, uint32_t salt) {
  // Filling the tables here means a benchmark has them ready as soon as it has drawn its inputs,
  // before its timed loop starts.
  fill_tables();
  std::vector<int32_t> v(kLine);
  // Held in 64 bits because INT32_MIN to INT32_MAX spans 4294967295, too much for an int32. hi
  // must be above lo: equal bounds would make the remainder below divide by zero.
  uint64_t span = static_cast<uint64_t>(hi - lo);
  // With lo -8192 and hi 8192 the span is 16384, and a remainder of 100 gives -8092. The same
  // bounds and salt give the same line again.
  for (int i = 0; i < kLine; i++) v[i] = static_cast<int32_t>(lo + scramble_bits2(i, salt) % span);
  return v;
}

// The callable's type is a template parameter, so the compiler can inline the helper into the loop
// as it could in a kernel. Any conversion done in the lambda is timed as well.
template <typename F>
void run_line(benchmark::State &state, const std::vector<int32_t> &in, F f) {
  std::vector<int32_t> out(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; i++) out[i] = f(in[i]);
    // These two calls make the compiler treat the output as used; without them it could drop the
    // stores and the work behind them.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts values, not lines: 1000 iterations report 1024000 items.
  state.SetItemsProcessed(state.iterations() * kLine);
}

// Covers the whole non-negative range except INT32_MAX itself, as the upper bound is exclusive.
void BM_fix_sqrt(benchmark::State &state) {
  run_line(state, line_of(0, INT32_MAX, 1), [](int32_t x) { return fix_sqrt(x); });
}
BENCHMARK(BM_fix_sqrt);

void BM_fix_sqrt_small(benchmark::State &state) {  // samples of 0 .. 8.0
  run_line(state, line_of(0, 32768, 2), [](int32_t x) { return fix_sqrt(x); });
}
BENCHMARK(BM_fix_sqrt_small);

void BM_fixfix_sqrt(benchmark::State &state) {
  run_line(state, line_of(0, INT32_MAX, 3), [](int32_t x) { return fixfix_sqrt(x); });
}
BENCHMARK(BM_fixfix_sqrt);

void BM_fix_sqrt_of_int32(benchmark::State &state) {
  run_line(state, line_of(0, INT32_MAX, 4), [](int32_t x) { return fix_sqrt_of_int32(x); });
}
BENCHMARK(BM_fix_sqrt_of_int32);

void BM_fix_sin(benchmark::State &state) {
  run_line(state, line_of(-8192, 8192, 5), [](int32_t x) { return fix_sin_revs(x); });
}
BENCHMARK(BM_fix_sin);

// Takes two inputs, so it writes out the loop of run_line. The salts must differ: with equal
// bounds and equal salts, y would equal x in every pair.
void BM_fix_atan_revs(benchmark::State &state) {
  std::vector<int32_t> ys = line_of(-40000, 40000, 6), xs = line_of(-40000, 40000, 7);
  std::vector<int32_t> out(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; i++) out[i] = fix_atan_revs(ys[i], xs[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(BM_fix_atan_revs);

// The casts carry the bit pattern to unsigned and back, since run_line passes and stores int32
// values.
void BM_scramble_bits(benchmark::State &state) {
  run_line(state, line_of(INT32_MIN, INT32_MAX, 8),
           [](int32_t x) { return static_cast<int32_t>(scramble_bits(static_cast<uint32_t>(x))); });
}
BENCHMARK(BM_scramble_bits);

void BM_scramble_bits2(benchmark::State &state) {
  run_line(state, line_of(INT32_MIN, INT32_MAX, 9),
           [](int32_t x) { return static_cast<int32_t>(scramble_bits2(static_cast<uint32_t>(x), 77)); });
}
BENCHMARK(BM_scramble_bits2);

// The minus binds before the shift, so the inputs start at -16777216. At the ends of the range the
// product with 12345 is about 2e11, well beyond 32 bits.
void BM_fix_mult_safe(benchmark::State &state) {
  run_line(state, line_of(-1 << 24, 1 << 24, 10), [](int32_t x) { return fix_mult_safe(x, 12345); });
}
BENCHMARK(BM_fix_mult_safe);

// The divisor is constant and not zero, so the cost of dividing by zero is not measured here.
void BM_fix_divide_big_safe(benchmark::State &state) {
  run_line(state, line_of(-1 << 24, 1 << 24, 11), [](int32_t x) { return fix_divide_big_safe(x, 12345); });
}
BENCHMARK(BM_fix_divide_big_safe);

// Scaling by 1e-3 gives floats from about -16777 to 16777, mostly with fractions to round. The
// int-to-float conversion and the multiplication are part of the timed work.
void BM_float_to_fix_round(benchmark::State &state) {
  std::vector<int32_t> in = line_of(-1 << 24, 1 << 24, 12);
  run_line(state, in, [](int32_t x) { return float_to_fix_round(static_cast<float>(x) * 1e-3f); });
}
BENCHMARK(BM_float_to_fix_round);

void BM_fix_expt(benchmark::State &state) {
  run_line(state, line_of(0, 16384, 13), [](int32_t x) { return fix_expt(x, 9000); });
}
BENCHMARK(BM_fix_expt);

// Salts 14, 15 and 16 give three independent channels. The other hue benchmarks on separate
// channels use the same salts, range and shift of 700, so their times can be compared; change them
// together.
void BM_fix_hue_shift_ptrs(benchmark::State &state) {
  std::vector<int32_t> r = line_of(0, 4096, 14), g = line_of(0, 4096, 15), b = line_of(0, 4096, 16);
  std::vector<int32_t> ro(kLine), go(kLine), bo(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; i++) fix_hue_shift_ptrs(r[i], g[i], b[i], 700, &ro[i], &go[i], &bo[i]);
    benchmark::DoNotOptimize(ro.data());
    // Each output line is a separate allocation and is marked as used on its own.
    benchmark::DoNotOptimize(go.data());
    benchmark::DoNotOptimize(bo.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(BM_fix_hue_shift_ptrs);

// The same line through the line forms, one shift for the line.
template <void (*Line)(const fix *, const fix *, const fix *, const revs *, int, fix *, fix *, fix *, int)>
void hue_shift_line_bench(benchmark::State &state) {
  std::vector<int32_t> r = line_of(0, 4096, 14), g = line_of(0, 4096, 15), b = line_of(0, 4096, 16);
  std::vector<int32_t> ro(kLine), go(kLine), bo(kLine);
  const revs shift = 700;
  for (auto _ : state) {
    Line(r.data(), g.data(), b.data(), &shift, 0, ro.data(), go.data(), bo.data(), kLine);
    benchmark::DoNotOptimize(ro.data());
    benchmark::DoNotOptimize(go.data());
    benchmark::DoNotOptimize(bo.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}

void BM_fix_hue_shift_line(benchmark::State &state) { hue_shift_line_bench<fix_hue_shift_line>(state); }
BENCHMARK(BM_fix_hue_shift_line);

// The line forms at each level this machine runs (0 portable code, 1 AVX2,
// 2 AVX-512): the argument is plain (0) or keeping luma (1), then the level.
void BM_fix_hue_shift_line_at(benchmark::State &state) {
  const int keep_luma = static_cast<int>(state.range(0)), level = static_cast<int>(state.range(1));
  // The levels are registered without regard to the machine, so one it cannot run is turned away
  // before any call: if fix_hue_line_level() gives 1, levels 0 and 1 run and level 2 is reported
  // as skipped.
  if (level > fix_hue_line_level()) {
    state.SkipWithError("this machine does not run the level");
    return;
  }
  std::vector<int32_t> r = line_of(0, 4096, 14), g = line_of(0, 4096, 15), b = line_of(0, 4096, 16);
  std::vector<int32_t> ro(kLine), go(kLine), bo(kLine);
  const revs shift = 700;
  for (auto _ : state) {
    (keep_luma ? fix_hue_shift_preserve_luma_line_at : fix_hue_shift_line_at)(
        level, r.data(), g.data(), b.data(), &shift, 0, ro.data(), go.data(), bo.data(), kLine);
    benchmark::DoNotOptimize(ro.data());
    benchmark::DoNotOptimize(go.data());
    benchmark::DoNotOptimize(bo.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
// Two by three arguments make six runs. The order of the lists must match the names and the
// range(0) and range(1) reads above.
BENCHMARK(BM_fix_hue_shift_line_at)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"keep_luma", "level"});

// The byte form over a line of 4-byte pixels, in place (as the pixel loop
// runs it on a reading node's rows), at each level this machine runs.
void BM_fix_hue_shift_bytes_at(benchmark::State &state) {
  const int keep_luma = static_cast<int>(state.range(0)), level = static_cast<int>(state.range(1));
  if (level > fix_hue_line_level()) {
    state.SkipWithError("this machine does not run the level");
    return;
  }
  std::vector<int32_t> bits = line_of(0, INT32_MAX, 17);
  std::vector<uint8_t> px(4 * static_cast<size_t>(kLine));
  // Each word supplies one pixel, low byte first: 0x12345678 becomes 0x78, 0x56, 0x34, 0x12. The
  // words are non-negative, so the fourth byte stays below 128.
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(bits[i / 4] >> (8 * (i % 4)));
  for (auto _ : state) {
    // Source and destination are the same buffer, so each iteration shifts the result of the one
    // before, not the initial pixels. The length is in pixels, a quarter of the buffer's bytes.
    fix_hue_shift_bytes_at(level, px.data(), 700, px.data(), kLine, 0, keep_luma != 0);
    benchmark::DoNotOptimize(px.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(BM_fix_hue_shift_bytes_at)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"keep_luma", "level"});

// Same inputs and shift as BM_fix_hue_shift_ptrs, so the difference between the two is the cost of
// keeping luma one pixel at a time.
void BM_fix_hue_shift_preserve_luma_ptrs(benchmark::State &state) {
  std::vector<int32_t> r = line_of(0, 4096, 14), g = line_of(0, 4096, 15), b = line_of(0, 4096, 16);
  std::vector<int32_t> ro(kLine), go(kLine), bo(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; i++)
      fix_hue_shift_preserve_luma_ptrs(r[i], g[i], b[i], 700, &ro[i], &go[i], &bo[i]);
    benchmark::DoNotOptimize(ro.data());
    benchmark::DoNotOptimize(go.data());
    benchmark::DoNotOptimize(bo.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(BM_fix_hue_shift_preserve_luma_ptrs);

void BM_fix_hue_shift_preserve_luma_line(benchmark::State &state) {
  hue_shift_line_bench<fix_hue_shift_preserve_luma_line>(state);
}
BENCHMARK(BM_fix_hue_shift_preserve_luma_line);

}  // namespace
