// Test support shared by the compositing, vector, colour, transform, noise,
// shaping and coercion kernel tests: one call of a kernel over arguments
// given as element lines, and the agreement check that every kernel must
// pass whatever its formula:
// - each pixel of a line equals the same kernel run alone on that pixel's
//   values with a line length of 1 (the constant-folding path, lines on the
//   value cells);
// - for every choice of arguments made constant, a constant argument gives
//   the same line as a line argument that repeats its value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/tests/kernel_test_util.h"

namespace k2test {

using V = std::vector<fix>;
// One argument: one line (pixels) per element.
using Lines = std::vector<V>;

// Runs kernel k with an r-element result over args (every one a line
// argument unless constant_mask has its bit), np pixels; constant arguments
// take their pixel-0 values. Returns the result lines.
inline std::vector<V> run(node_line_fun k, int r, const std::vector<Lines> &args, int np,
                          unsigned constant_mask = 0) {
  std::vector<ktest::Arg> a;
  for (size_t j = 0; j < args.size(); ++j) {
    if (constant_mask & (1u << j)) {
      V value;
      for (const V &line : args[j]) value.push_back(line.at(0));
      a.push_back(ktest::C(value));
    } else {
      a.push_back(ktest::L(args[j]));
    }
  }
  ktest::KernelCall call(r, a, np);
  call.run(k);
  EXPECT_FALSE(call.wrote_past_end());
  std::vector<V> out;
  for (int e = 0; e < r; ++e) out.push_back(call.line(e));
  return out;
}

// The pixel-p values of every argument, as one-pixel lines.
inline std::vector<Lines> at_pixel(const std::vector<Lines> &args, size_t p) {
  std::vector<Lines> one;
  for (const Lines &a : args) {
    Lines l;
    for (const V &line : a) l.push_back({line.at(p)});
    one.push_back(l);
  }
  return one;
}

// args with every argument in mask replaced by lines that repeat its pixel-0
// values.
inline std::vector<Lines> repeat_pixel0(const std::vector<Lines> &args, unsigned mask) {
  std::vector<Lines> out = args;
  for (size_t j = 0; j < args.size(); ++j) {
    if (!(mask & (1u << j))) continue;
    for (V &line : out[j]) line.assign(line.size(), line.at(0));
  }
  return out;
}

// The agreement check above for kernel k with an r-element result over the
// line arguments args (all lines of one length). Returns the all-line result.
inline std::vector<V> expect_agreement(node_line_fun k, int r, const std::vector<Lines> &args,
                                       const std::string &what = "") {
  const int np = static_cast<int>(args.at(0).at(0).size());
  const std::vector<V> full = run(k, r, args, np);
  for (int p = 0; p < np; ++p) {
    const std::vector<V> single = run(k, r, at_pixel(args, static_cast<size_t>(p)), 1);
    for (int e = 0; e < r; ++e)
      EXPECT_EQ(single[e][0], full[e][p]) << what << ": element " << e << " pixel " << p;
  }
  const unsigned masks = 1u << args.size();
  for (unsigned mask = 1; mask < masks; ++mask) {
    const std::vector<Lines> repeated = repeat_pixel0(args, mask);
    EXPECT_EQ(run(k, r, args, np, mask), run(k, r, repeated, np))
        << what << ": constant argument mask " << mask;
  }
  return full;
}

// One pixel of kernel k (r-element result) at a line length of 2 with both
// pixels alike; each argument is given as its element values.
inline V one_pixel(node_line_fun k, int r, const std::vector<V> &args) {
  std::vector<Lines> lines;
  for (const V &a : args) {
    Lines l;
    for (fix v : a) l.push_back({v, v});
    lines.push_back(l);
  }
  const std::vector<V> out = run(k, r, lines, 2);
  V px;
  for (int e = 0; e < r; ++e) {
    EXPECT_EQ(out[e][0], out[e][1]);
    px.push_back(out[e][1]);
  }
  return px;
}

}  // namespace k2test
