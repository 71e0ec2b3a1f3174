// The kernels that read a one-element line argument holding one value over
// the line as that value (*, interp, dissolve and screen): their results equal the
// per-pixel formulas for every line length, for one-value and varying lines,
// inside a step of the pixel loop (where line_uniform remembers) and
// outside; and screen's one-value result is noted for the nodes after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "evaluator/line_facts.h"
#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

fix wrap_mul(fix a, fix b) { return static_cast<fix>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
fix wrap_add(fix a, fix b) { return static_cast<fix>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
fix wrap_sub(fix a, fix b) { return static_cast<fix>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

fix mult_ref(fix a, fix b) { return wrap_mul(a, b) >> 12; }
fix interp_ref(fix a, fix b, fix t) { return wrap_add(a, wrap_mul(wrap_sub(b, a), t) >> 12); }
fix screen_ref(fix a, fix b) { return wrap_add(a, wrap_mul(wrap_sub(4096, a), b) >> 12); }

// Line lengths: every one up to 17, then those around the vector widths and
// the unrolled loops' steps up to 67.
const int kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                        23, 24, 25, 31, 32, 33, 47, 48, 49, 63, 64, 65, 66, 67};

const fix kEdges[] = {0, 1, -1, 2048, 4094, 4095, 4096, 4097, -4096, 1 << 19, INT32_MIN, INT32_MAX, 123456789};

// Sets the pixel loop's step for a scope (0: outside the loop), then 0.
struct StepScope {
  explicit StepScope(uint64_t step) { line_facts_step = step; }
  ~StepScope() { line_facts_step = 0; }
  StepScope(const StepScope &) = delete;
  StepScope &operator=(const StepScope &) = delete;
};
// Step numbers far above any the pixel loop gives, new for every use.
uint64_t fresh_step() {
  static uint64_t next = (uint64_t{1} << 61) + 12345;
  return next += 3;
}

// A line of np values: all `value`, or random ones (varying) with the
// value at one end so that the scan must look past the first block.
V make_line(std::mt19937 &rng, int np, fix value, bool varying) {
  V v(static_cast<size_t>(np), value);
  if (varying && np > 1) {
    std::uniform_int_distribution<fix> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<fix> small(-9000, 9000);
    for (fix &x : v) x = rng() & 1 ? any(rng) : small(rng);
    v[0] = value;
    v[static_cast<size_t>(np) - 1] = value + 1;  // never all one value
  }
  return v;
}
V random_line(std::mt19937 &rng, int np) {
  std::uniform_int_distribution<fix> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<fix> small(-9000, 9000);
  V v(static_cast<size_t>(np));
  for (fix &x : v) x = rng() & 1 ? any(rng) : small(rng);
  return v;
}

struct Shape {
  int a, b, r;  // element counts of the arguments and the result
};

TEST(UniformOperand, MultByAOneElementLineEqualsTheFormula) {
  std::mt19937 rng(11);
  const Shape shapes[] = {{3, 1, 3}, {1, 3, 3}, {4, 1, 4}, {1, 4, 4}, {2, 1, 2}, {1, 1, 1}, {3, 3, 3}};
  for (const int np : kLengths)
    for (const Shape &s : shapes)
      for (const fix w : kEdges)
        for (const bool varying : {false, true}) {
          {
            const StepScope step(np % 2 != 0 ? fresh_step() : 0);  // in a step of the loop, or outside
            std::vector<V> a, b;
            for (int e = 0; e < s.a; ++e) a.push_back(s.a == 1 ? make_line(rng, np, w, varying) : random_line(rng, np));
            for (int e = 0; e < s.b; ++e) b.push_back(s.b == 1 ? make_line(rng, np, w, varying) : random_line(rng, np));
            KernelCall call(s.r, {L(a), L(b)}, np);
            call.run(mult_xx);
            for (int i = 0; i < s.r; ++i) {
              const V got = call.line(i);
              for (int k = 0; k < np; ++k)
                ASSERT_EQ(got[k], mult_ref(a[std::min(i, s.a - 1)][k], b[std::min(i, s.b - 1)][k]))
                    << "np " << np << " shape " << s.a << s.b << " w " << w << " varying " << varying << " i " << i
                    << " k " << k;
            }
            ASSERT_FALSE(call.wrote_past_end()) << np;
          }
        }
}

// A blend of from and to by a one-element weight line against ref, over
// shapes, lengths, edge weights and one-value or varying weight lines; an
// element 3 that an argument lacks reads 1.0 when lacks_alpha says so.
void check_weighted_blend(unsigned seed, void (*kernel)(node *), fix (*ref)(fix, fix, fix),
                          bool (*lacks_alpha)(int elements)) {
  std::mt19937 rng(seed);
  const Shape shapes[] = {{3, 3, 3}, {4, 4, 4}, {3, 4, 4}, {4, 3, 4}, {1, 1, 1}};
  for (const int np : kLengths)
    for (const bool in_step : {np % 2 != 0})
      for (const Shape &s : shapes)
        for (const fix t : kEdges)
          for (const bool varying : {false, true}) {
            const StepScope step(in_step ? fresh_step() : 0);
            std::vector<V> from, to;
            for (int e = 0; e < s.a; ++e) from.push_back(random_line(rng, np));
            for (int e = 0; e < s.b; ++e) to.push_back(random_line(rng, np));
            const V p = make_line(rng, np, t, varying);
            KernelCall call(s.r, {L(from), L(to), L1(p)}, np);
            call.run(kernel);
            for (int i = 0; i < s.r; ++i) {
              const V got = call.line(i);
              for (int k = 0; k < np; ++k) {
                const fix fv = i == 3 && lacks_alpha(s.a) ? FIX_ONE : from[std::min(i, s.a - 1)][k];
                const fix tv = i == 3 && lacks_alpha(s.b) ? FIX_ONE : to[std::min(i, s.b - 1)][k];
                ASSERT_EQ(got[k], ref(fv, tv, p[k]))
                    << "np " << np << " shape " << s.a << s.b << " t " << t << " varying " << varying << " i " << i
                    << " k " << k;
              }
            }
            ASSERT_FALSE(call.wrote_past_end()) << np;
          }
}

TEST(UniformOperand, InterpByAOneElementLineEqualsTheFormula) {
  // A missing alpha counts 1.0.
  check_weighted_blend(12, interp_xxx, interp_ref, [](int elements) { return elements < 4; });
}

fix dissolve_ref(fix a, fix b, fix p) {
  if (p <= 0) return a;
  if (p >= 4095) return b;
  return interp_ref(a, b, p);
}

TEST(UniformOperand, DissolveByAOneElementLineEqualsTheFormula) {
  // An argument without an alpha of its own counts 1.0.
  check_weighted_blend(14, dissolve_xxx, dissolve_ref, [](int elements) { return (elements & 1) != 0; });
}

TEST(UniformOperand, ScreenOfOneElementLinesEqualsTheFormula) {
  std::mt19937 rng(13);
  const fix edges[] = {0, -1, 4095, 4096, INT32_MIN, INT32_MAX, 123456789};
  for (const int np : kLengths)
    for (const fix a : edges)
      for (const fix b : edges)
        for (int varying = 0; varying < 4; ++varying) {
          for (const bool in_step : {false, true}) {
            const StepScope step(in_step ? fresh_step() : 0);
            const V av = make_line(rng, np, a, (varying & 1) != 0);
            const V bv = make_line(rng, np, b, (varying & 2) != 0);
            KernelCall call(1, {L1(av), L1(bv)}, np);
            call.run(screen_xx);
            const V got = call.line(0);
            for (int k = 0; k < np; ++k)
              ASSERT_EQ(got[k], screen_ref(av[k], bv[k]))
                  << "np " << np << " a " << a << " b " << b << " varying " << varying << " k " << k;
            ASSERT_FALSE(call.wrote_past_end()) << np;
          }
        }
}

// Within a step, screen's result of two one-value lines is remembered as one
// value (the next nodes do not scan it); outside the loop nothing is.
TEST(UniformOperand, ScreenNotesItsOneValueResultWithinAStep) {
  const int np = 300;
  {
    const StepScope step(fresh_step());
    KernelCall call(1, {L1(V(np, 4095)), L1(V(np, 4095))}, np);
    call.run(screen_xx);
    EXPECT_EQ(call.line(0), V(np, screen_ref(4095, 4095)));
    fix *out = call.n().line[0];
    out[np - 1] += 1;  // what line_uniform would scan; the note answers instead
    EXPECT_TRUE(line_uniform(out, np));
  }
  {
    KernelCall call(1, {L1(V(np, 4095)), L1(V(np, 4095))}, np);
    call.run(screen_xx);
    fix *out = call.n().line[0];
    out[np - 1] += 1;
    EXPECT_FALSE(line_uniform(out, np));
  }
}

// note_line_uniform holds for its step only, and outside the loop does nothing.
TEST(UniformOperand, NotesHoldForOneStep) {
  V v(100, 5);
  v[99] = 6;
  note_line_uniform(v.data(), 100);
  EXPECT_FALSE(line_uniform(v.data(), 100));
  const uint64_t s = fresh_step();
  {
    const StepScope step(s);
    note_line_uniform(v.data(), 100);
    EXPECT_TRUE(line_uniform(v.data(), 100));
    EXPECT_TRUE(line_uniform(v.data(), 99));  // another length is scanned for itself
    line_facts_step = s + 1;
    EXPECT_FALSE(line_uniform(v.data(), 100));
  }
}

}  // namespace

namespace {

// (* (interp from to percent) w) through the one pass pair_kernel gives,
// against the two kernels one after the other: the interp node as either
// argument of the * node, percent and w lines of one value or varying (or
// constants), every line length up to 67.
TEST(PairKernel, InterpThenMultEqualsTheTwoKernels) {
  std::mt19937 rng(15);
  struct Case {
    int r, from, to, percent, w;  // element counts; percent and w: 0 for a constant of one element
  };
  const Case cases[] = {{3, 3, 3, 1, 1}, {4, 4, 3, 1, 1}, {4, 3, 4, 1, 4}, {3, 3, 3, 3, 3},
                        {3, 3, 3, 0, 1}, {3, 3, 3, 1, 0}, {1, 1, 1, 1, 1}};
  const fix weights[] = {0, 4095, -7, INT32_MAX};
  for (const int np : kLengths)
    for (const Case &c : cases)
      for (const int k : {0, 1})
        for (const fix t : weights)
          for (const fix wv : weights)
            for (const int varying : {0, 1, 3}) {  // percent, w: one value or varying
              const StepScope step(np % 2 != 0 ? fresh_step() : 0);
              std::vector<V> from, to, pc, wc;
              for (int e = 0; e < c.from; ++e) from.push_back(random_line(rng, np));
              for (int e = 0; e < c.to; ++e) to.push_back(random_line(rng, np));
              for (int e = 0; e < c.percent; ++e) pc.push_back(make_line(rng, np, t, (varying & 1) != 0));
              for (int e = 0; e < c.w; ++e) wc.push_back(make_line(rng, np, wv, (varying & 2) != 0));
              const ktest::Arg percent = c.percent == 0 ? ktest::C({t}) : L(pc);
              const ktest::Arg w = c.w == 0 ? ktest::C({wv}) : L(wc);
              KernelCall interp(c.r, {L(from), L(to), percent}, np);
              // The * node's argument k is the interp node.
              KernelCall product(c.r, k == 0 ? std::vector<ktest::Arg>{L(from), w} : std::vector<ktest::Arg>{w, L(from)},
                                 np);
              node &pn = interp.n();
              node &cn = product.n();
              pn.line_fun = interp_xxx;
              cn.line_fun = mult_xx;
              cn.args[k] = &pn;
              cn.arg_lines[k] = pn.line;
              cn.arg_values[k] = pn.value;
              const node_pair_fun f = pair_kernel(&cn, k, &pn);
              ASSERT_NE(f, nullptr);
              {
                const ktest::ScopedNPixels scope(np);
                f(&cn, &pn);
              }
              const std::vector<V> fused = [&] {
                std::vector<V> v;
                for (int i = 0; i < c.r; ++i) v.push_back(product.line(i));
                return v;
              }();
              ASSERT_FALSE(product.wrote_past_end()) << np;
              interp.run(interp_xxx);
              product.run(mult_xx);
              for (int i = 0; i < c.r; ++i)
                ASSERT_EQ(fused[i], product.line(i)) << "np " << np << " r " << c.r << " k " << k << " t " << t
                                                     << " w " << wv << " varying " << varying << " i " << i;
            }
}

// (if> value limit (/ a b) else) through its one pass, against the two
// kernels: value lines of one value (above, at and below the limit) or
// varying, constant or line limits, rgb and rgba, every short length.
TEST(PairKernel, DivThenIfGtEqualsTheTwoKernels) {
  std::mt19937 rng(16);
  struct Case {
    int r, value, limit, a, b, e;  // element counts; limit 0: a constant
  };
  const Case cases[] = {{3, 1, 0, 3, 1, 3}, {4, 1, 0, 4, 1, 4}, {4, 1, 0, 4, 1, 3}, {3, 3, 3, 3, 3, 3},
                        {3, 1, 1, 3, 1, 1}, {4, 4, 0, 4, 4, 2}, {1, 1, 0, 1, 1, 1}};
  const fix values[] = {4095, 0, -1, 1, 4096, INT32_MIN};
  for (const int np : kLengths)
    for (const Case &c : cases)
      for (const fix v : values)
        for (const bool varying : {false, true}) {
          const StepScope step(np % 2 != 0 ? fresh_step() : 0);
          std::vector<V> value, limit, a, b, e;
          for (int k = 0; k < c.value; ++k) value.push_back(make_line(rng, np, v, varying));
          for (int k = 0; k < c.limit; ++k) limit.push_back(random_line(rng, np));
          for (int k = 0; k < c.a; ++k) a.push_back(make_line(rng, np, 1000 + k, true));
          for (int k = 0; k < c.b; ++k) b.push_back(make_line(rng, np, v, varying));
          for (int k = 0; k < c.e; ++k) e.push_back(random_line(rng, np));
          const ktest::Arg lim = c.limit == 0 ? ktest::C({0}) : L(limit);
          KernelCall quotient(c.r, {L(a), L(b)}, np);
          KernelCall choice(c.r, {L(value), lim, L(a), L(e)}, np);
          node &pn = quotient.n();
          node &cn = choice.n();
          pn.line_fun = div_xx;
          cn.line_fun = if_gt_xxxx;
          cn.args[2] = &pn;
          cn.arg_lines[2] = pn.line;
          cn.arg_values[2] = pn.value;
          const node_pair_fun f = pair_kernel(&cn, 2, &pn);
          ASSERT_NE(f, nullptr);
          {
            const ktest::ScopedNPixels scope(np);
            f(&cn, &pn);
          }
          std::vector<V> fused;
          for (int i = 0; i < c.r; ++i) fused.push_back(choice.line(i));
          ASSERT_FALSE(choice.wrote_past_end()) << np;
          quotient.run(div_xx);
          choice.run(if_gt_xxxx);
          for (int i = 0; i < c.r; ++i)
            ASSERT_EQ(fused[i], choice.line(i))
                << "np " << np << " r " << c.r << " v " << v << " varying " << varying << " i " << i;
        }
}

// Only the pairs with one pass are given one.
TEST(PairKernel, OtherPairsHaveNone) {
  KernelCall a(3, {L({{1}, {2}, {3}}), L1({4})}, 1);
  KernelCall b(3, {L({{1}, {2}, {3}}), L({{1}, {2}, {3}}), L1({4})}, 1);
  node &c = a.n();
  node &p = b.n();
  c.line_fun = mult_xx;
  p.line_fun = interp_xxx;
  EXPECT_NE(pair_kernel(&c, 0, &p), nullptr);
  c.line_fun = add_xx;
  EXPECT_EQ(pair_kernel(&c, 0, &p), nullptr);
  p.line_fun = mult_xx;
  EXPECT_EQ(pair_kernel(&c, 1, &p), nullptr);  // the product must be the sum's first argument
  c.line_fun = screen_xx;
  EXPECT_EQ(pair_kernel(&c, 0, &p), nullptr);
  c.line_fun = mult_xx;
  p.line_fun = interp_xxx;
  p.elnum = 4;  // another element count
  EXPECT_EQ(pair_kernel(&c, 0, &p), nullptr);
}

}  // namespace
