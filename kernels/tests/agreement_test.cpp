// Every kernel of the arithmetic, blend and conditional families gives the
// same value for a pixel whether each argument comes as a line or as a
// constant, and under constant folding (line length 1): the per-constancy
// pixel loops all compute one formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::Arg;
using ktest::KernelCall;
using V = std::vector<fix>;

// A repeatable mix of edge values, small fix values and any 32-bit values.
class Values {
 public:
  fix next() {
    // The arithmetic is unsigned, so it wraps modulo 2^32 with defined behaviour. A signed state
    // could overflow.
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the lowest
    // eight are dropped before anything is chosen from them.
    const uint32_t r = state_ >> 8;
    static const fix edges[] = {0, 1, -1, 4096, -4096, 2048, 4095, 4097, INT32_MIN, INT32_MAX};
    // The two lowest bits of r choose the kind of value. The cases that draw from r use the bits
    // above them, so that the choice of kind does not fix the value.
    switch (r % 4) {
      case 0: return edges[(r >> 2) % 10];
      case 1: return static_cast<fix>((r >> 2) % 24577) - 12288;  // -3.0 .. 3.0
      // Multiples of 4 from -4096 to 4096, that is -1.0 to 1.0 with both ends included.
      case 2: return static_cast<fix>((r >> 2) % 2049) * 4 - 4096;
      default: return static_cast<fix>(state_ * 2654435761u);
    }
  }

 private:
  // The fixed start gives every Values object the same sequence, so a failing combination fails
  // again with the same numbers.
  uint32_t state_ = 12345;
};

// Checks one kernel on one combination: argument element counts `counts`,
// result elements r.
void check_agreement(const char *name, node_line_fun kernel, int r,
                     const std::vector<int> &counts) {
  const int np = 12;
  Values values;
  // values[k][e][p]: argument k, element e, pixel p. A few pixels repeat
  // another argument's value so that equal operands are covered.
  std::vector<std::vector<V>> in(counts.size());
  // Argument 0 must be filled first, because pixels 3, 7 and 11 of every later argument copy its
  // element 0.
  for (size_t k = 0; k < counts.size(); ++k) {
    in[k].assign(static_cast<size_t>(counts[k]), V(np));
    for (int e = 0; e < counts[k]; ++e)
      for (int p = 0; p < np; ++p)
        in[k][e][p] = (k > 0 && p % 4 == 3) ? in[0][0][p] : values.next();
  }
  std::vector<Arg> lines;
  for (size_t k = 0; k < counts.size(); ++k) lines.push_back(ktest::L(in[k]));
  // This run with every argument as a full line is the reference for the comparisons below. A
  // failed ASSERT leaves only this function, so the calling test goes on with its next
  // combination.
  KernelCall all_lines(r, lines, np);
  all_lines.run(kernel);
  ASSERT_FALSE(all_lines.wrote_past_end()) << name;

  // Bit k of the mask makes argument k a constant. Two arguments give masks 0 to 3, and four give
  // 0 to 15. Mask 0 still tests something, since it compares lines of 3 pixels with the reference
  // of 12.
  const unsigned masks = 1u << counts.size();
  for (unsigned mask = 0; mask < masks; ++mask) {
    for (int p = 0; p < np; ++p) {
      // With every bit set there is no line argument left, which is the constant-folding case, so
      // the length must be 1.
      const bool folded = mask == masks - 1;
      const int len = folded ? 1 : 3;
      std::vector<Arg> args;
      for (size_t k = 0; k < counts.size(); ++k) {
        // One value per element, taken at pixel p. A constant holds a single pixel's values, so
        // the kernel has to run again for each p: a two-argument combination takes 4 * 12 = 48
        // runs.
        V at(static_cast<size_t>(counts[k]));
        for (int e = 0; e < counts[k]; ++e) at[e] = in[k][e][p];
        if (mask & (1u << k)) {
          args.push_back(ktest::C(at));
        } else {
          // The line repeats pixel p's value throughout, so every pixel of the short result must
          // equal pixel p of the reference.
          std::vector<V> repeated;
          for (fix v : at) repeated.push_back(V(len, v));
          args.push_back(ktest::L(repeated));
        }
      }
      KernelCall call(r, args, len);
      call.run(kernel);
      for (int q = 0; q < len; ++q)
        EXPECT_EQ(call.pixel(q), all_lines.pixel(p))
            << name << " combination " << ::testing::PrintToString(counts) << " mask " << mask
            << " pixel " << p;
      EXPECT_FALSE(call.wrote_past_end()) << name;
    }
  }
}

// xx serves arguments of equal counts or with one element on either side. k34 takes three
// elements, then four, and k43 the reverse. An operator may use one function in several places, as
// screen does for both mixed shapes.
struct Binary {
  const char *name;
  node_line_fun xx, k34, k43;
};

TEST(K1Agreement, BinaryOperators) {
  const Binary ops[] = {
      {"+", add_xx, add_34, add_43},
      {"-", sub_xx, sub_34, sub_43},
      {"diff", diff_xx, diff_34, diff_43},
      {"add_rgb", add_xx, add_rgb_xx, add_rgb_xx},
      {"subtract_rgb", sub_xx, sub_rgb_xx, sub_rgb_xx},
      {"*", mult_xx, mult_34, mult_43},
      {"/", div_xx, div_34, div_43},
      {"mod", mod_xx, mod_34, mod_43},
      {"round", round_xx, round_34, round_43},
      {"bounce", bounce_xx, bounce_34, bounce_43},
      {"* big", mult_big_xx, mult_big_xx, mult_big_xx},
      {"/ big", div_big_xx, div_big_xx, div_big_xx},
      {"min", min_xx, min_34, min_43},
      {"max", max_xx, max_34, max_43},
      {"xor", xor_xx, xor_34, xor_43},
      {"and", and_xx, and_34, and_43},
      {"or", or_xx, or_34, or_43},
      {"screen", screen_xx, screen_34_or_43, screen_34_or_43},
      {"screen_clamp", screen_clamp_xx, screen_clamp_34_or_43, screen_clamp_34_or_43},
      {"overlay", overlay_xx, overlay_34, overlay_43},
      {"expt", expt_xx, expt_34, expt_43},
      {"log", log_xx, log_34, log_43},
      {"atan", atan_xx, atan_34, atan_43},
  };
  // In each pair the counts are equal or one of them is 1. Three against four is left out because
  // it goes to k34 and k43 below.
  const int pairs[][2] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {3, 3},
                          {3, 1}, {1, 3}, {4, 4}, {4, 1}, {1, 4}};
  for (const Binary &op : ops) {
    // The result takes the larger count, so {1, 3} and {3, 1} both give three elements.
    for (const auto &pair : pairs)
      check_agreement(op.name, op.xx, pair[0] > pair[1] ? pair[0] : pair[1], {pair[0], pair[1]});
    check_agreement(op.name, op.k34, 4, {3, 4});
    check_agreement(op.name, op.k43, 4, {4, 3});
  }
  // add_rgb and subtract_rgb on the element-wise combinations too.
  for (const auto &pair : pairs) {
    // The table reaches add_rgb_xx and sub_rgb_xx only with {3, 4} and {4, 3}, as its xx column
    // holds add_xx and sub_xx for those rows.
    const int r = pair[0] > pair[1] ? pair[0] : pair[1];
    check_agreement("add_rgb_xx", add_rgb_xx, r, {pair[0], pair[1]});
    check_agreement("sub_rgb_xx", sub_rgb_xx, r, {pair[0], pair[1]});
  }
}

// A combination written as the digits of its argument counts and its result.
struct Combo {
  // One digit per argument: "341" means three arguments of 3, 4 and 1 elements. r is given
  // separately because it need not be the largest count, as in "4411" with a result of 1.
  const char *args;
  int r;
};

void check_combos(const char *name, node_line_fun kernel, std::initializer_list<Combo> combos) {
  for (const Combo &c : combos) {
    std::vector<int> counts;
    // Subtracting '0' turns a digit character into its number. Each character is one count, so a
    // count cannot exceed 9.
    for (const char *p = c.args; *p; ++p) counts.push_back(*p - '0');
    check_agreement(name, kernel, c.r, counts);
  }
}

TEST(K1Agreement, TernaryAndConditionalKernels) {
  check_combos("clamp", clamp_xxx,
               {{"111", 1}, {"211", 2}, {"222", 2}, {"311", 3}, {"113", 3}, {"333", 3},
                {"411", 4}, {"444", 4}});
  check_combos("*+", mult_add_xxx,
               {{"111", 1}, {"222", 2}, {"221", 2}, {"212", 2}, {"211", 2}, {"122", 2},
                {"121", 2}, {"112", 2}, {"333", 3}, {"331", 3}, {"313", 3}, {"311", 3},
                {"133", 3}, {"131", 3}, {"113", 3}});
  // The "341" and "431" shapes give one end only three elements, so its alpha has to be filled in
  // as 1.0. That must hold for lines and constants alike.
  check_combos("interp", interp_xxx,
               {{"111", 1}, {"221", 2}, {"211", 2}, {"121", 2}, {"331", 3}, {"311", 3},
                {"131", 3}, {"222", 2}, {"212", 2}, {"122", 2}, {"333", 3}, {"313", 3},
                {"133", 3}, {"113", 3}, {"114", 4}, {"441", 4}, {"141", 4}, {"411", 4},
                {"341", 4}, {"431", 4}});
  // Shapes such as "241" and "321" mix a two-element end with a wider one, which exercises the
  // luma-alpha rule as well as the filled-in alpha.
  check_combos("dissolve", dissolve_xxx,
               {{"111", 1}, {"222", 2}, {"333", 3}, {"221", 2}, {"211", 2}, {"121", 2},
                {"331", 3}, {"311", 3}, {"131", 3}, {"441", 4}, {"411", 4}, {"141", 4},
                {"341", 4}, {"431", 4}, {"241", 4}, {"421", 4}, {"231", 4}, {"321", 4}});
  check_combos("if+", if_plus_xxx,
               {{"111", 1}, {"122", 2}, {"133", 3}, {"144", 4}, {"112", 2}, {"121", 2},
                {"113", 3}, {"131", 3}, {"114", 4}, {"141", 4}, {"134", 4}, {"143", 4},
                {"222", 2}, {"333", 3}, {"444", 4}});
  // Four arguments make 16 masks. "3111" has a wide first argument over single-element choices,
  // and "4144" mixes both kinds.
  check_combos("if>", if_gt_xxxx,
               {{"1111", 1}, {"1122", 2}, {"1133", 3}, {"1144", 4}, {"2222", 2}, {"3333", 3},
                {"4444", 4}, {"1121", 2}, {"1112", 2}, {"1131", 3}, {"1113", 3}, {"1114", 4},
                {"1141", 4}, {"1134", 4}, {"1143", 4}, {"3133", 3}, {"1333", 3}, {"3111", 3},
                {"4144", 4}, {"1124", 4}, {"1142", 4}, {"1123", 4}, {"1132", 4}});
  // In each shape the result's count follows the last two arguments. "4411" compares four elements
  // with four and still gives one.
  check_combos("if_eq", if_eq_xxxx,
               {{"1111", 1}, {"1122", 2}, {"1133", 3}, {"1144", 4}, {"4411", 1}, {"4433", 3}});
}

TEST(K1Agreement, UnaryKernels) {
  for (node_line_fun k : {abs_x, negate_x, one_minus_x, sin_x, cos_x, nsin_x, ncos_x, sqrt_x})
    for (int r = 1; r <= 4; ++r) check_agreement("unary", k, r, {r});
  // These kernels do not keep their argument's count: four elements give two, and two
  // single-element arguments also give two.
  check_agreement("log_for_mipmap", log_for_mipmap_1or2, 1, {1});
  check_agreement("log_for_mipmap", log_for_mipmap_1or2, 2, {2});
  check_agreement("log_for_mipmap_4", log_for_mipmap_4, 2, {4});
  check_agreement("log_for_mipmap_rotate", log_for_mipmap_rotate_11, 2, {1, 1});
  // The drawn slownesses include negative and very large values. The curve takes negative ones as
  // 0 and scales long slow parts down to a sum of at most 4096.
  check_agreement("slow_in_out", slow_in_out_111, 1, {1, 1, 1});
}

}  // namespace
