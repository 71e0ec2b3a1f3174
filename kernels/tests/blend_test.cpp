// screen, screen_clamp, overlay, expt, log, atan and clamp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

// Expected where the result does not fit or does not exist: 2^19 in fix is 2^31, one past the
// largest value, while 2^18 is 1073741824 and still fits. 0^-1 and log 0 give it as well.
constexpr fix MIN = INT32_MIN;

// f(a, b) over lines of one pixel pair, checked against the folded value.
fix scalar(node_line_fun k, fix a, fix b) {
  // The pair under test sits at pixel 1, behind a pixel of zeros, so the right value also shows
  // that the loop moved along both lines.
  KernelCall line(1, {L1({0, a}), L1({0, b})}, 2);
  line.run(k);
  // With both arguments constant and a length of 1, the result is read from the node's own value
  // and not from a line.
  KernelCall folded(1, {C({a}), C({b})}, 1);
  folded.run(k);
  EXPECT_EQ(line.line(0)[1], folded.n().value[0]) << a << " " << b;
  return folded.n().value[0];
}

TEST(K1Blend, TableOfValues) {
  // 4096 is 1.0, and for atan a full turn, so the diagonal gives 512, an eighth. "overlay shift
  // first" pins the order of rounding: (3 * 2048) >> 12 is 1, doubled to 2, where doubling first
  // would give 3. "screen_clamp above" differs from plain screen, whose formula makes 8192 + 8192
  // - 16384 = 0 of the same operands.
  struct Case {
    const char *name;
    node_line_fun kernel;
    fix a, b, out;
  } cases[] = {
      {"screen halves", screen_xx, 2048, 2048, 3072},
      {"screen one", screen_xx, 4096, 1234, 4096},
      {"screen zero", screen_xx, 0, 1234, 1234},
      {"screen_clamp below", screen_clamp_xx, -4096, 2048, 2048},
      {"screen_clamp above", screen_clamp_xx, 8192, 8192, 8192},
      {"screen_clamp plain", screen_clamp_xx, 2048, 2048, 3072},
      {"overlay at threshold", overlay_xx, 2048, 2048, 2048},
      {"overlay light back", overlay_xx, 2048, 3072, 3072},
      {"overlay dark back", overlay_xx, 4096, 1024, 2048},
      {"overlay shift first", overlay_xx, 3, 2048, 2},
      {"expt 2^2", expt_xx, 8192, 8192, 16384},
      {"expt 0.5^2", expt_xx, 2048, 8192, 1024},
      {"expt 2^0.5", expt_xx, 8192, 2048, 5792},
      {"expt -2^2", expt_xx, -8192, 8192, 16384},
      {"expt x^0", expt_xx, 12345, 0, 4096},
      {"expt 0^0", expt_xx, 0, 0, 4096},
      {"expt 0^1", expt_xx, 0, 4096, 0},
      {"expt 0^-1", expt_xx, 0, -4096, MIN},
      {"expt 2^19", expt_xx, 8192, 19 * 4096, MIN},
      {"expt 2^18", expt_xx, 8192, 18 * 4096, 1073741824},
      {"log 4 base 2", log_xx, 16384, 8192, 8192},
      {"log 8 base 2", log_xx, 32768, 8192, 12288},
      {"log 2 base 4", log_xx, 8192, 16384, 2048},
      {"log 1", log_xx, 4096, 777, 0},
      {"log -1", log_xx, -4096, 0, 0},
      {"log 0", log_xx, 0, 8192, MIN},
      {"log base 1", log_xx, 8192, 4096, MIN},
      {"log base 0", log_xx, 8192, 0, 0},
      {"atan origin", atan_xx, 0, 0, 0},
      {"atan diagonal", atan_xx, 4096, 4096, 512},
      {"atan up", atan_xx, 4096, 0, 1024},
      {"atan down", atan_xx, -4096, 0, -1024},
      {"atan left", atan_xx, 0, -4096, 2048},
      {"atan up left", atan_xx, 4096, -4096, 1536},
      {"atan down left", atan_xx, -4096, -4096, -1536},
      {"atan shallow", atan_xx, 4096, 8192, 302},
      {"atan just below left", atan_xx, -1, -4096, -2048},
  };
  for (const auto &c : cases) EXPECT_EQ(scalar(c.kernel, c.a, c.b), c.out) << c.name;
}

TEST(K1Blend, Clamp) {
  struct Case {
    // p and q are the two bounds in either order: -9 between -3 and -7 gives -7, the nearer one.
    fix v, p, q, out;
  } cases[] = {{8192, 4096, 0, 4096}, {-1, 0, 4096, 0}, {2048, 4096, 0, 2048}, {5, 3, 3, 3},
               {-9, -3, -7, -7},      {INT32_MIN, INT32_MAX, 0, 0}};
  for (const auto &c : cases) {
    // The bounds change places between the two pixels, so a single call checks both orders and
    // both pixels must equal out.
    KernelCall call(1, {L1({c.v, c.v}), L1({c.p, c.q}), L1({c.q, c.p})}, 2);
    call.run(clamp_xxx);
    EXPECT_EQ(call.line(0), (V{c.out, c.out})) << c.v << " " << c.p << " " << c.q;
  }
  // 113>3: element i clamps value[0] between bound1[0] and bound2[i].
  KernelCall call(3, {C({2048}), C({0}), L({{1024}, {4096}, {-4096}})}, 1);
  // The one-element value and first bound are reused for each element of the second bound. The
  // last bound, -4096, lies below the first, so the range is -4096 to 0 and 2048 comes down to 0.
  call.run(clamp_xxx);
  EXPECT_EQ(call.value()[0], 1024);
  EXPECT_EQ(call.value()[1], 2048);
  EXPECT_EQ(call.value()[2], 0);
}

TEST(K1Blend, AlphaOfTheMixedShapes) {
  // The operand without alpha counts as 1.0 in these rows. log_34 therefore gives 0, the logarithm
  // of 1.0, and log_43 has base 1.0, which gives MIN for 2048 but 0 for 4096 and -4096. atan_34
  // turns alpha 4096 into 512, the diagonal. expt_43 raises the alpha to the power 1.0 and must
  // return it exactly, even when it is negative.
  struct Case {
    const char *name;
    node_line_fun kernel;
    bool rgba_first;
    V alphas, out;
  } cases[] = {
      {"screen 34", screen_34_or_43, false, {0, 8192}, {4096, 4096}},
      {"screen 43", screen_34_or_43, true, {0, 8192}, {4096, 4096}},
      {"screen_clamp 43", screen_clamp_34_or_43, true, {8192, -5}, {4096, 4096}},
      {"overlay_34", overlay_34, false, {1024, 2048, 3000}, {2048, 4096, 4096}},
      {"overlay_43", overlay_43, true, {1024, 9999}, {4096, 4096}},
      {"expt_34", expt_34, false, {0, -8192}, {4096, 4096}},
      {"expt_43 copies", expt_43, true, {-2048, 8192}, {-2048, 8192}},
      {"log_34", log_34, false, {8192, 0}, {0, 0}},
      {"log_43", log_43, true, {4096, -4096, 2048}, {0, 0, MIN}},
      {"atan_34", atan_34, false, {4096, 0}, {512, 1024}},
      {"atan_43", atan_43, true, {-4096, 0}, {-512, 0}},
  };
  for (const auto &c : cases) {
    // Each alpha gets a pixel of its own, so the number of alphas sets the line length.
    const int np = static_cast<int>(c.alphas.size());
    // The colours are 2.0 throughout, so a kernel that took its alpha from a colour element would
    // not match the expected values.
    const V two(c.alphas.size(), 8192);
    ktest::Arg rgb = L({two, two, two});
    ktest::Arg rgba = L({two, two, two, c.alphas});
    KernelCall call(4, c.rgba_first ? std::vector<ktest::Arg>{rgba, rgb}
                                    : std::vector<ktest::Arg>{rgb, rgba},
                    np);
    call.run(c.kernel);
    // Only element 3 is compared here. The colours of two mixed shapes are checked in the next
    // test.
    EXPECT_EQ(call.line(3), c.out) << c.name;
    EXPECT_FALSE(call.wrote_past_end()) << c.name;
  }
}

TEST(K1Blend, MixedColoursUseTheFormula) {
  // Screening 0, 0.5 and 1.0 with 0.5 gives 2048, 3072 and 4096. The alpha stays 4096 although the
  // constant's is 8192, because screening with the missing alpha's 1.0 gives 1.0.
  KernelCall call(4, {L({{0}, {2048}, {4096}}), C({2048, 2048, 2048, 8192})}, 1);
  call.run(screen_34_or_43);
  EXPECT_EQ(call.value(), (V{2048, 3072, 4096, 4096}));
  // The constant 2.0 is raised to the powers 2, 1 and 0, giving 16384, 8192 and 4096, while the
  // alpha -2048 passes through.
  KernelCall expt(4, {C({8192, 8192, 8192, -2048}), L({{8192}, {4096}, {0}})}, 1);
  expt.run(expt_43);
  EXPECT_EQ(expt.value(), (V{16384, 8192, 4096, -2048}));
}

}  // namespace
