// Single kernels over one 2048-pixel line, as a layering effect calls them:
// the colour divided by its alpha (varying, and one value over the line as
// in an opaque layer), the premultiplied composite under an opaque and a
// varying matte, the conditional and the interpolation; and the byte passes
// of a product and of an opaque two-layer Multiply. Reports Mpixels/s
// (pixels of the line per second, every element of the node included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "evaluator/render_context.h"
#include "kernels/kernel.h"

namespace {

constexpr int NP = 2048;

// A function node over argument nodes, with lines of NP pixels.
class Call {
 public:
  struct Arg {
    int elnum;
    bool constant;
    std::vector<std::vector<fix>> lines;  // per element; a constant: one value
  };

  Call(int elnum, std::vector<Arg> args) {
    for (Arg &a : args) {
      node &m = nodes_.emplace_back();
      m.elnum = static_cast<int8_t>(a.elnum);
      if (a.constant) {
        m.type = NODE_CONSTANT;
        m.flags = NODE_CONSTANT_P;
        for (int e = 0; e < 4; ++e)
          m.value[e] = a.lines[static_cast<size_t>(e < a.elnum ? e : a.elnum - 1)][0];
        for (int e = 0; e < 4; ++e) m.line[e] = &m.value[e];
      } else {
        m.type = NODE_FUNCTION;
        for (int e = 0; e < a.elnum; ++e) {
          store_.push_back(a.lines[static_cast<size_t>(e)]);
          m.line[e] = store_.back().data();
        }
      }
    }
    node &f = nodes_.emplace_back();
    f.type = NODE_FUNCTION;
    f.elnum = static_cast<int8_t>(elnum);
    f.arg_number = static_cast<int8_t>(args.size());
    for (size_t k = 0; k < args.size(); ++k) {
      f.args[k] = &nodes_[k];
      f.arg_lines[k] = nodes_[k].line;
      f.arg_values[k] = nodes_[k].value;
    }
    for (int e = 0; e < elnum; ++e) {
      store_.emplace_back(NP);
      f.line[e] = store_.back().data();
    }
    fun_ = &f;
  }
  node *fun() { return fun_; }

 private:
  std::deque<node> nodes_;
  std::deque<std::vector<fix>> store_;
  node *fun_ = nullptr;
};

std::vector<fix> ramp(fix from, fix step, fix modulo) {
  std::vector<fix> v(NP);
  for (int k = 0; k < NP; ++k) v[static_cast<size_t>(k)] = from + (k * step) % modulo;
  return v;
}
Call::Arg rgb() { return {3, false, {ramp(0, 37, 4096), ramp(100, 53, 4000), ramp(7, 11, 4096)}}; }
Call::Arg grey(std::vector<fix> v) { return {1, false, {std::move(v)}}; }
Call::Arg constant(fix v) { return {1, true, {{v}}}; }
std::vector<fix> opaque() { return std::vector<fix>(NP, 4095); }
std::vector<fix> varying() { return ramp(1, 29, 4095); }

void run(benchmark::State &state, node_line_fun kernel, Call &call) {
  n_pixels = NP;
  for (auto _ : state) {
    kernel(call.fun());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * NP * 1e-6, benchmark::Counter::kIsRate);
}

void BM_DivRgbByAlpha(benchmark::State &state) {
  Call call(3, {rgb(), grey(state.range(0) ? opaque() : varying())});
  state.SetLabel(state.range(0) ? "one alpha" : "varying alpha");
  run(state, div_xx, call);
}
BENCHMARK(BM_DivRgbByAlpha)->Arg(0)->Arg(1);

void BM_DivLines(benchmark::State &state) {
  Call call(1, {grey(ramp(-5000, 7919, 1 << 20)), grey(ramp(-3, 101, 9000))});
  run(state, div_xx, call);
}
BENCHMARK(BM_DivLines);

void BM_CompPremult(benchmark::State &state) {
  Call call(3, {rgb(), rgb(), grey(state.range(0) ? opaque() : varying())});
  state.SetLabel(state.range(0) ? "opaque matte" : "varying matte");
  run(state, comp_premult_xxx, call);
}
BENCHMARK(BM_CompPremult)->Arg(0)->Arg(1);

void BM_IfGreater(benchmark::State &state) {
  Call call(3, {grey(varying()), constant(0), rgb(), rgb()});
  run(state, if_gt_xxxx, call);
}
BENCHMARK(BM_IfGreater);

void BM_Interp(benchmark::State &state) {
  Call call(3, {rgb(), rgb(), grey(varying())});
  run(state, interp_xxx, call);
}
BENCHMARK(BM_Interp);

// The byte passes over NP 4-byte pixels of two opaque rows: the product
// alone, and the layer pass of the product (the whole array of an opaque
// two-layer Multiply).
void BM_BytePass(benchmark::State &state) {
  const byte_pair_fun f = state.range(0) ? mult_xx_layer_bytes : mult_xx_bytes;
  state.SetLabel(state.range(0) ? "layer multiply" : "multiply");
  std::vector<uint8_t> a(4 * NP), b(4 * NP), d(4 * NP);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = i % 4 == 0 ? 255 : static_cast<uint8_t>(i * 37 + (i >> 7));
    b[i] = i % 4 == 0 ? 255 : static_cast<uint8_t>(i * 11 + 5);
  }
  for (auto _ : state) {
    if (!f(a.data(), b.data(), d.data(), NP, BYTE_ALPHA_COMPUTED)) state.SkipWithError("the pass declined");
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * NP * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BytePass)->Arg(0)->Arg(1);

// The byte pass of a product by a constant, in place, the alpha slots kept
// (a colour scaled, its alpha left as it is).
void BM_BytePassConst(benchmark::State &state) {
  std::vector<uint8_t> d(4 * NP);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  const fix c[4] = {2048, 2048, 2048, 2048};
  for (auto _ : state) {
    mult_xx_bytes_const(d.data(), c, d.data(), NP, static_cast<int>(state.range(0)), false);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * NP * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BytePassConst)->Arg(BYTE_ALPHA_COMPUTED)->Arg(BYTE_ALPHA_KEPT);

// The same scaling as a byte table pass, in place, the alpha slots kept: at
// each level this machine runs (0 byte by byte, 1 in byte permutes), with
// one table for the colour (1) or one for each colour slot (3).
void BM_TablePass(benchmark::State &state) {
  const int level = static_cast<int>(state.range(0)), tables = static_cast<int>(state.range(1));
  if (level > table_bytes_level()) {
    state.SkipWithError("this machine does not run the level");
    return;
  }
  std::vector<uint8_t> d(4 * NP);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  uint8_t t[4][256];
  for (int s = 0; s < 4; s++)
    for (int v = 0; v < 256; v++) t[s][v] = static_cast<uint8_t>(v * (s + 1) / 4);
  const uint8_t *const rows[4] = {t[0], t[1], t[tables == 1 ? 1 : 2], t[tables == 1 ? 1 : 3]};
  for (auto _ : state) {
    table_bytes_at(level, d.data(), rows, d.data(), NP, BYTE_ALPHA_KEPT);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * NP * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TablePass)->ArgsProduct({{0, 1}, {1, 3}})->ArgNames({"level", "tables"});

}  // namespace
