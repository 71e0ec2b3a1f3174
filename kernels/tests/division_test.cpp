// The /, mod and round kernels against the plain integer forms they replace
// (an integer division per value): bit for bit over every pair of the
// values that 8-bit and 16-bit samples become, a strided grid, millions of
// random pairs and the edges of int32, and over every shape, line length
// and constant/line combination of their arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::Arg;
using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

constexpr fix MIN = INT32_MIN;
constexpr fix MAX = INT32_MAX;

// The integer forms, one integer division per value.
fix int_divide(fix a, fix b) {
  const fix shifted = kernel_shl(a, 12);
  return b == 0 ? shifted : int_div_wrap(shifted, b);
}
fix int_mod(fix a, fix b) {
  if (b == 0) return 0;
  const fix r = int_mod_wrap(a, b);
  return a >= 0 ? r : r + kernel_abs(b);
}
fix int_round(fix a, fix b) {
  if (b == 0) return a;
  const fix m = static_cast<fix>(static_cast<uint32_t>(b) *
                                 static_cast<uint32_t>(int_div_wrap(a, b)));
  return a >= 0 ? m : m - kernel_abs(b);
}

struct Op {
  const char *name;
  fix (*f)(fix, fix);
  node_line_fun xx, k34, k43;
  bool alpha_43_copied;  // _43 copies the first argument's alpha
};
const Op kOps[] = {
    {"div", int_divide, div_xx, div_34, div_43, true},
    {"mod", int_mod, mod_xx, mod_34, mod_43, false},
    {"round", int_round, round_xx, round_34, round_43, false},
};

// Runs op's _xx kernel on one-element lines a and b (equal lengths, above 1)
// and counts the pixels that differ from the integer form, printing the
// first few.
int mismatches(const Op &op, const V &a, const V &b) {
  KernelCall call(1, {L1(a), L1(b)}, static_cast<int>(a.size()));
  call.run(op.xx);
  const V out = call.line(0);
  int bad = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    const fix want = op.f(a[k], b[k]);
    if (out[k] != want && ++bad <= 5)
      ADD_FAILURE() << op.name << "(" << a[k] << ", " << b[k] << ") = " << out[k] << ", want "
                    << want;
  }
  EXPECT_FALSE(call.wrote_past_end()) << op.name;
  return bad;
}

// The values 8-bit and 16-bit samples become (v << 4 | v >> 4 and v >> 4:
// 0 .. 4095) and 1.0 itself.
V sample_values() {
  V v;
  for (fix x = 0; x <= 4096; ++x) v.push_back(x);
  return v;
}

TEST(Division, EveryPairOfSampleValues) {
  const V a = sample_values();
  const size_t n = a.size();
  V b(n);
  for (const Op &op : kOps) {
    int bad = 0;
    // Line against line, the second rotated by s: every pair once.
    for (size_t s = 0; s < n && bad == 0; ++s) {
      for (size_t k = 0; k < n; ++k) b[k] = a[(k + s) % n];
      bad += mismatches(op, a, b);
    }
    EXPECT_EQ(bad, 0) << op.name;
  }
}

// The values at the edges: of int32, where a << 12 wraps (2^19), of the
// divisor's special cases, and powers of two around 1.0.
V edge_values() {
  V v = {MIN, MIN + 1, MIN + 2, MAX, MAX - 1, 0, 1, -1, 2, -2, 3, -3, 4095, 4096, 4097, -4096,
         (1 << 19) - 1, 1 << 19, (1 << 19) + 1, -(1 << 19), -(1 << 19) - 1, -(1 << 19) + 1,
         1 << 20, -(1 << 20), 1 << 30, -(1 << 30), (1 << 30) - 1, 46341, -46341, 65535, 65536,
         16777216, -16777216, 0x7fff, 0x8000, 0x55555555, -0x55555555};
  return v;
}

// Runs div_xx on dividends a over the one divisor d, as a constant, as a
// line holding d everywhere, and as the one-element divisor line of a
// three-element dividend (the elements share the line), and counts the
// quotients that differ from the integer form, printing the first few.
int one_divisor_mismatches(const V &a, fix d) {
  const int np = static_cast<int>(a.size());
  V want(a.size());
  for (size_t k = 0; k < a.size(); ++k) want[k] = int_divide(a[k], d);
  V reversed(a.rbegin(), a.rend());
  V want_reversed(want.rbegin(), want.rend());
  int bad = 0;
  const auto compare = [&](const char *how, const V &got, const V &w) {
    for (size_t k = 0; k < w.size(); ++k)
      if (got[k] != w[k] && ++bad <= 5)
        ADD_FAILURE() << how << ": " << (w == want ? a[k] : reversed[k]) << " / " << d << " gave "
                      << got[k] << ", want " << w[k];
  };
  KernelCall constant(1, {L1(a), C({d})}, np);
  constant.run(div_xx);
  compare("constant divisor", constant.line(0), want);
  KernelCall uniform(1, {L1(a), L1(V(a.size(), d))}, np);
  uniform.run(div_xx);
  compare("uniform divisor line", uniform.line(0), want);
  KernelCall shared(3, {L({a, reversed, a}), L1(V(a.size(), d))}, np);
  shared.run(div_xx);
  compare("shared divisor line 0", shared.line(0), want);
  compare("shared divisor line 1", shared.line(1), want_reversed);
  compare("shared divisor line 2", shared.line(2), want);
  EXPECT_FALSE(constant.wrote_past_end() || uniform.wrote_past_end() || shared.wrote_past_end());
  return bad;
}

TEST(Division, EverySampleValueOverEveryOneDivisor) {
  // (/ colour alpha) where the alpha is one value over the line.
  V a = sample_values();
  for (fix x = -4096; x < 0; x += 7) a.push_back(x);
  int bad = 0;
  for (fix d = -16; d <= 4096 && bad == 0; ++d) bad += one_divisor_mismatches(a, d);
  EXPECT_EQ(bad, 0);
}

// The alpha of an opaque 8- or 16-bit layer, 4095, as the one divisor:
// every dividend from -2^20 to 2^20 (the range where a << 12 stops wrapping
// lies inside), in lines of 509 that lie wholly within [0, 2^19) or stray
// out of it, and lines of in-range values with one stray value at either
// end or in the middle.
TEST(Division, EveryDividendAroundTheUnwrappedRangeOverOpaqueAlpha) {
  constexpr fix LIMIT = 1 << 20;
  constexpr fix LINE = 509;
  int bad = 0;
  for (fix from = -LIMIT; from <= LIMIT && bad == 0; from += LINE) {
    V a;
    for (fix x = from; x < from + LINE && x <= LIMIT; ++x) a.push_back(x);
    if (a.size() < 2) a.push_back(from);
    bad += one_divisor_mismatches(a, 4095);
  }
  const fix strays[] = {-1, 1 << 19, MIN, MAX, (1 << 20) + 5};
  for (fix stray : strays)
    for (size_t at : {size_t{0}, size_t{100}, size_t{299}}) {
      V a;
      for (fix x = (1 << 19) - 300; x < (1 << 19); ++x) a.push_back(x);
      a[at] = stray;
      bad += one_divisor_mismatches(a, 4095);
    }
  EXPECT_EQ(bad, 0);
}

TEST(Division, RandomAndEdgeValuesOverOneDivisor) {
  std::mt19937 rng(4095);
  std::uniform_int_distribution<fix> any(MIN, MAX);
  const V e = edge_values();
  V a = e;
  while (a.size() < 2048) a.push_back(any(rng) >> (a.size() & 31));
  V divisors = e;
  for (int k = 0; k < 600; ++k) divisors.push_back(any(rng) >> (k & 31));
  int bad = 0;
  for (fix d : divisors) {
    bad += one_divisor_mismatches(a, d);
    if (bad) break;
  }
  EXPECT_EQ(bad, 0);
}

TEST(Division, StridedGridOverSixteenBitRanges) {
  V a, b;
  for (fix x = -65536; x <= 65536; x += 61) a.push_back(x);
  V bs;
  for (fix x = -65536; x <= 65536; x += 67) bs.push_back(x);
  bs.push_back(0);
  bs.push_back(-1);
  bs.push_back(1);
  for (const Op &op : kOps) {
    int bad = 0;
    for (fix d : bs) {
      b.assign(a.size(), d);
      // Stagger the divisor so neighbours in a vector differ.
      for (size_t k = 0; k < b.size(); k += 3) b[k] = d ^ static_cast<fix>(k & 0xff);
      bad += mismatches(op, a, b);
      if (bad) break;
    }
    EXPECT_EQ(bad, 0) << op.name;
  }
}

TEST(Division, EveryPairOfEdgeValues) {
  const V e = edge_values();
  V a, b;
  for (fix x : e)
    for (fix y : e) a.push_back(x), b.push_back(y);
  for (const Op &op : kOps) EXPECT_EQ(mismatches(op, a, b), 0) << op.name;
}

TEST(Division, MillionsOfRandomPairs) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<fix> any(MIN, MAX);
  std::uniform_int_distribution<fix> small(-8192, 8192);
  std::uniform_int_distribution<fix> unwrapped(-(1 << 19), (1 << 19) - 1);
  const V e = edge_values();
  std::uniform_int_distribution<size_t> edge(0, e.size() - 1);
  constexpr int N = 4096;
  constexpr int LINES = 400;  // 1.6 million pairs per operator
  V a(N), b(N);
  for (const Op &op : kOps) {
    int bad = 0;
    for (int line = 0; line < LINES && bad == 0; ++line) {
      for (int k = 0; k < N; ++k) {
        // Mix the dividend and divisor ranges: wrapping and not, tiny and
        // huge divisors, and the edges against anything.
        switch ((k + line) % 6) {
          case 0: a[k] = any(rng), b[k] = any(rng); break;
          case 1: a[k] = any(rng), b[k] = small(rng); break;
          case 2: a[k] = unwrapped(rng), b[k] = small(rng); break;
          case 3: a[k] = unwrapped(rng), b[k] = any(rng); break;
          case 4: a[k] = e[edge(rng)], b[k] = any(rng) >> (k & 31); break;
          default: a[k] = any(rng) >> (k & 31), b[k] = e[edge(rng)]; break;
        }
      }
      bad += mismatches(op, a, b);
    }
    EXPECT_EQ(bad, 0) << op.name;
  }
}

// --- Shapes, line lengths and constant arguments -------------------------

// An argument of e elements: np pixels each (a constant: one value each)
// drawn from pool.
Arg make_arg(int e, bool constant, int np, std::mt19937 &rng, const V &pool) {
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::vector<V> lines(static_cast<size_t>(e));
  for (V &l : lines)
    for (int k = 0; k < (constant ? 1 : np); ++k) l.push_back(pool[pick(rng)]);
  return constant ? Arg{lines, true} : L(lines);
}

// Value of argument arg at element e, pixel k.
fix at(const Arg &arg, int e, int k) { return arg.lines[e][arg.constant ? 0 : k]; }

// What every result element and pixel should be, by the shape rules.
fix expected(const Op &op, int shape, const Arg &a, const Arg &b, int i, int k) {
  const int ea = static_cast<int>(a.lines.size());
  const int eb = static_cast<int>(b.lines.size());
  if (shape == 34 && i == 3) return op.f(FIX_ONE, at(b, 3, k));
  if (shape == 43 && i == 3) return op.alpha_43_copied ? at(a, 3, k) : op.f(at(a, 3, k), FIX_ONE);
  return op.f(at(a, clamped_element(i, ea), k), at(b, clamped_element(i, eb), k));
}

TEST(Division, EveryShapeLengthAndConstancy) {
  struct Shape {
    int kind, ea, eb, r;
  };
  const Shape shapes[] = {{0, 1, 1, 1},  {0, 2, 2, 2},  {0, 2, 1, 2},  {0, 1, 2, 2},
                          {0, 3, 3, 3},  {0, 3, 1, 3},  {0, 1, 3, 3},  {0, 4, 4, 4},
                          {0, 4, 1, 4},  {0, 1, 4, 4},  {34, 3, 4, 4}, {43, 4, 3, 4}};
  // Small values, so that quotients vary, with the edges mixed in.
  V pool = edge_values();
  for (fix x = -300; x <= 300; x += 7) pool.push_back(x);
  for (fix x = 3000; x <= 4200; x += 13) pool.push_back(x);
  std::mt19937 rng(37);
  for (const Op &op : kOps) {
    for (const Shape &s : shapes) {
      const node_line_fun kernel = s.kind == 34 ? op.k34 : s.kind == 43 ? op.k43 : op.xx;
      for (int np = 1; np <= 37; ++np) {
        // Bit 0: a constant, bit 1: b constant, 4: b lines holding one
        // value each.
        for (int constancy = 0; constancy < 5; ++constancy) {
          const bool ca = constancy & 1, cb = constancy & 2;
          // Both constant only under constant folding (one pixel).
          if (ca && cb && np > 1) continue;
          const Arg a = make_arg(s.ea, ca || np == 1, np, rng, pool);
          Arg b = make_arg(s.eb, cb || np == 1, np, rng, pool);
          if (constancy == 4)
            for (V &l : b.lines) l.assign(l.size(), l[0]);
          KernelCall call(s.r, {a, b}, np);
          call.run(kernel);
          for (int i = 0; i < s.r; ++i) {
            const V got = np == 1 ? V{call.value()[static_cast<size_t>(i)]} : call.line(i);
            for (int k = 0; k < np; ++k)
              ASSERT_EQ(got[static_cast<size_t>(k)], expected(op, s.kind, a, b, i, k))
                  << op.name << " shape " << s.kind << " " << s.ea << s.eb << " np " << np
                  << " constancy " << constancy << " element " << i << " pixel " << k;
          }
          ASSERT_FALSE(call.wrote_past_end()) << op.name << " np " << np;
        }
      }
    }
  }
}

}  // namespace
