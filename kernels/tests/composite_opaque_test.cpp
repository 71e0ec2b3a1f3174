// The layering kernels where the coverage is opaque over whole lines, over
// parts of lines, or nowhere: every result equals the three-regime formula
// pixel by pixel, whichever loop or copy the kernel takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::Arg;
using ktest::KernelCall;
using V = std::vector<fix>;

// The regimes, one pixel at a time.
fix over(fix f, fix b, fix w) {
  // 4095 already counts as opaque and returns the front exactly. The blend below would still let
  // 1/4096 of the back through, adding 1 for a back of 4096.
  if (w > 4094) return f;
  // Without coverage the front is still added, not dropped. The early return also keeps a negative
  // w out of the blend, where w = -100 would weight the back by 4196, more than 1.0.
  if (w <= 0) return f + b;
  // For example f = 100, b = 1000 and w = 2048 give 100 + 500 = 600.
  return f + ((b * (4096 - w)) >> 12);
}
// Result alpha of an rgba front over an rgba back. An opaque front gives exactly 4096, even for
// 4095 or 5000, and a front alpha at or below 0 returns the back's alpha without adding a: -100
// over 2048 is 2048, not 1948.
fix alpha_44(fix a, fix ba) {
  if (a > 4094) return 4096;
  if (a <= 0) return ba;
  return a + ((ba * (4096 - a)) >> 12);
}
// The scalar s is both the front value and its own coverage. When opaque, only the alpha element
// is set to 4096 while colours keep s, so 5000 stays 5000 in the colours. At or below 0 the back x
// comes back alone, unlike over, which would add s.
fix scalar_over(fix s, fix x, bool alpha) {
  if (s > 4094) return alpha ? 4096 : s;
  if (s <= 0) return x;
  return s + ((x * (4096 - s)) >> 12);
}

// Coverage lines of length np: opaque everywhere (4096 or 4095), opaque but
// for one pixel (first, last, middle, or past the first block of 256),
// opaque in the first half only, and varying over all regimes.
std::vector<std::pair<std::string, V>> coverages(int np, std::mt19937 &rng) {
  std::vector<std::pair<std::string, V>> out;
  out.push_back({"all 4096", V(static_cast<size_t>(np), 4096)});
  out.push_back({"all 4095", V(static_cast<size_t>(np), 4095)});
  V mixed(static_cast<size_t>(np));
  // Alternates the two opaque values, so a whole-line opaque test that compares with 4096 alone
  // would miss this line.
  for (int k = 0; k < np; ++k) mixed[static_cast<size_t>(k)] = k % 2 ? 4095 : 4096;
  out.push_back({"4095 and 4096", mixed});
  for (int p : {0, np - 1, np / 2, 300}) {
    // Drops position 300 for lines too short to hold it. Positions may coincide, as for np 2,
    // where the last and middle pixel are both 1; that only repeats a case.
    if (p < 0 || p >= np) continue;
    // The single odd pixel is the highest value that is not opaque, a half coverage, or none at
    // all. Treating the line as opaque would give the wrong result at that pixel.
    for (fix w : {4094, 2048, 0}) {
      V v(static_cast<size_t>(np), 4096);
      v[static_cast<size_t>(p)] = w;
      out.push_back({"one pixel " + std::to_string(w) + " at " + std::to_string(p), v});
    }
  }
  // Holds values on both sides of each threshold, 0 and 1 as well as 4094 and 4095, plus values
  // outside 0 to 4096.
  const fix regimes[] = {-100, 0, 1, 2048, 4093, 4094, 4095, 4096, 5000};
  // Both bounds of the distribution are inclusive, hence the size minus 1.
  std::uniform_int_distribution<size_t> pick(0, std::size(regimes) - 1);
  V half(static_cast<size_t>(np), 4096);
  // np / 2 rounds down, so for np 3 only pixel 0 is sure to be opaque.
  for (int k = np / 2; k < np; ++k) half[static_cast<size_t>(k)] = regimes[pick(rng)];
  out.push_back({"second half varies", half});
  V any(static_cast<size_t>(np));
  for (fix &w : any) w = regimes[pick(rng)];
  out.push_back({"varies", any});
  return out;
}

// Lengths just below, at and above 8 and 256 exercise the ends of blocks; 600 is two blocks of 256
// and a remainder of 88.
const int kLengths[] = {2, 3, 7, 8, 9, 16, 31, 37, 255, 256, 257, 600};
// Constant coverages for the regimes on both sides of each threshold; a constant takes one regime
// for the whole line.
const fix kConstantCoverages[] = {4096, 4095, 4094, 2048, 1, 0, -7};

// np pixels of colour, wrapping products included.
V colour(int np, std::mt19937 &rng) {
  std::uniform_int_distribution<fix> small(-5000, 9000);
  std::uniform_int_distribution<fix> any(INT32_MIN, INT32_MAX);
  V v(static_cast<size_t>(np));
  // Every fifth pixel, starting with pixel 4, is drawn from the full 32-bit range, so lines of 2
  // or 3 pixels hold only the small values.
  for (int k = 0; k < np; ++k) v[static_cast<size_t>(k)] = k % 5 == 4 ? any(rng) : small(rng);
  return v;
}

// A line argument of e elements; element `cov_e` (if any) set to coverage.
Arg lines(int e, int np, std::mt19937 &rng, int cov_e = -1, const V *coverage = nullptr) {
  std::vector<V> ls;
  // coverage is dereferenced only for element cov_e, so the default null is never read. A caller
  // that passes cov_e must also pass a line of np values.
  for (int i = 0; i < e; ++i) ls.push_back(i == cov_e ? *coverage : colour(np, rng));
  return ktest::L(ls);
}

fix at(const Arg &a, int e, int k) {
  // A constant holds one value per element, so any pixel k reads index 0. The element e is not
  // clamped here, so callers must pass one the argument has.
  return a.lines[static_cast<size_t>(e)][a.constant ? 0 : static_cast<size_t>(k)];
}

// Runs kernel on args and compares every result pixel with want(i, k).
void check(const char *what, node_line_fun kernel, int r, const std::vector<Arg> &args, int np,
           const std::function<fix(int, int)> &want) {
  KernelCall call(r, args, np);
  call.run(kernel);
  // An ASSERT failure returns from check only, so the calling test goes on with its next case.
  for (int i = 0; i < r; ++i) {
    const V got = call.line(i);
    for (int k = 0; k < np; ++k)
      ASSERT_EQ(got[static_cast<size_t>(k)], want(i, k))
          << what << " np " << np << " element " << i << " pixel " << k;
  }
  ASSERT_FALSE(call.wrote_past_end()) << what;
}

TEST(CompositeOpaque, PremultOverEveryShapeAndCoverage) {
  struct Shape {
    int back, front, matte, r;
  };
  // Each entry is back, front, matte and result elements. The result has as many elements as the
  // wider of back and front.
  const Shape shapes[] = {{4, 4, 1, 4}, {3, 3, 1, 3}, {1, 3, 1, 3}, {3, 1, 1, 3}, {3, 3, 3, 3},
                          {1, 1, 1, 1}, {1, 4, 1, 4}, {4, 1, 1, 4}, {4, 3, 1, 4}, {3, 4, 1, 4}};
  // The fixed seed makes a failing case come up again on the next run with the same library.
  std::mt19937 rng(4096);
  for (const Shape &s : shapes) {
    for (int np : kLengths) {
      // Back and front are drawn once per shape and length, so all mattes are compared over the
      // same colours.
      const Arg back = lines(s.back, np, rng);
      const Arg front = lines(s.front, np, rng);
      std::vector<Arg> mattes;
      std::vector<std::string> names;
      for (auto &[name, cov] : coverages(np, rng)) {
        // A three-element matte: the coverage in one element, opaque or
        // varying lines in the others.
        std::vector<V> ls(static_cast<size_t>(s.matte), cov);
        // Elements 1 and 2 then often fall in other regimes than element 0, so a kernel that
        // judged a pixel by its first matte element alone would be caught.
        if (s.matte == 3) ls[1] = V(static_cast<size_t>(np), 4096), ls[2] = colour(np, rng);
        mattes.push_back(ktest::L(ls));
        names.push_back(name);
      }
      for (fix c : kConstantCoverages) {
        // The constant goes into every matte element, so a three-element matte is uniform here,
        // unlike the line mattes.
        mattes.push_back(ktest::C(V(static_cast<size_t>(s.matte), c)));
        names.push_back("constant " + std::to_string(c));
      }
      for (size_t m = 0; m < mattes.size(); ++m) {
        const Arg &matte = mattes[m];
        const auto want = [&](int i, int k) {
          // An rgb back counts as opaque, so the result alpha is 1.0 whatever the front and matte
          // hold.
          if (i == 3 && s.back == 3) return fix{4096};
          const fix w = at(matte, clamped_element(i, s.matte), k);
          // An rgb front has no alpha, so the matte stands in for it. Among these shapes that
          // happens only for an rgba back: w = 2048 over a back alpha of 4096 gives 2048 + 2048 =
          // 4096. An opaque w of 4095 stays 4095 here, not 4096 as in alpha_44.
          const fix f = i == 3 && s.front == 3 ? w : at(front, clamped_element(i, s.front), k);
          return over(f, at(back, clamped_element(i, s.back), k), w);
        };
        const std::string what = "premult " + std::to_string(s.back) + std::to_string(s.front) +
                                 std::to_string(s.matte) + " " + names[m];
        check(what.c_str(), comp_premult_xxx, s.r, {back, front, matte}, np, want);
      }
    }
  }
}

TEST(CompositeOpaque, RgbaFrontOverEveryCoverage) {
  struct Kernel {
    const char *name;
    node_line_fun k;
    int back;
  };
  const Kernel kernels[] = {
      {"44", comp_rgba_44, 4}, {"34", comp_rgba_34, 3}, {"14", comp_rgba_14, 1}};
  std::mt19937 rng(44);
  for (const Kernel &kn : kernels) {
    for (int np : kLengths) {
      for (auto &[name, cov] : coverages(np, rng)) {
        const Arg back = lines(kn.back, np, rng);
        // The coverage line becomes the front's own alpha, element 3, while its colours stay
        // random and unrelated to that alpha.
        const Arg front = lines(4, np, rng, 3, &cov);
        const auto want = [&](int i, int k) {
          const fix a = at(front, 3, k);
          // Only a four-element back has an alpha to combine with; over rgb or grey the result
          // alpha is 4096.
          if (i == 3) return kn.back == 4 ? alpha_44(a, at(back, 3, k)) : fix{4096};
          // A grey back supplies its one element to all three colours, while the front is read by
          // result element.
          return over(at(front, i, k), at(back, kn.back == 1 ? 0 : i, k), a);
        };
        check((std::string(kn.name) + " " + name).c_str(), kn.k, 4, {back, front}, np, want);
      }
    }
  }
}

TEST(CompositeOpaque, ScalarFrontOverEveryCoverage) {
  struct Kernel {
    const char *name;
    node_line_fun k;
    int back;
  };
  const Kernel kernels[] = {
      {"41", comp_rgba_41, 4}, {"31", comp_rgba_31, 3}, {"11", comp_rgba_11, 1}};
  std::mt19937 rng(41);
  for (const Kernel &kn : kernels) {
    for (int np : kLengths) {
      std::vector<std::pair<std::string, Arg>> fronts;
      // The coverage line is the whole front here, since a scalar front acts as colour and alpha
      // at once.
      for (auto &[name, cov] : coverages(np, rng)) fronts.push_back({name, ktest::L1(cov)});
      for (fix c : kConstantCoverages)
        fronts.push_back({"constant " + std::to_string(c), ktest::C({c})});
      for (auto &[name, front] : fronts) {
        const Arg back = lines(kn.back, np, rng);
        const auto want = [&](int i, int k) {
          const fix s = at(front, 0, k);
          // A one-element back follows over, not scalar_over. They differ when s is at or below 0:
          // s = -7 over 100 gives 93 here, but 100 in the wider kernels.
          if (kn.back == 1) return over(s, at(back, 0, k), s);
          // Element 3 exists only for a four-element back, so the rule that an opaque alpha
          // becomes 4096 applies to that kernel alone.
          return scalar_over(s, at(back, i, k), i == 3);
        };
        // The back's element count is also the result's, so a scalar front never widens the
        // result.
        check((std::string(kn.name) + " " + name).c_str(), kn.k, kn.back, {back, front}, np, want);
      }
    }
  }
}

}  // namespace
