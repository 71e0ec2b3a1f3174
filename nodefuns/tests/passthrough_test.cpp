// Pass-through rules: which argument each node function proposes to stand in
// for the node, for constant, varying and input arguments.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "language/genotype.h"
#include "nodefuns/nodefuns.h"

namespace {

// Values are fixed point with 4096 as 1.0, so 2048 in the cases below is 0.5 and 4095 is just
// under 1.0.
constexpr int32_t ONE = 4096;

// Nodes for one case; arguments are kept alive by the deque.
class Nodes {
 public:
  // A constant with its four components.
  node *constant(int32_t a, int32_t b, int32_t c, int32_t d, int elnum = 4) {
    node *n = make(NODE_CONSTANT, elnum);
    n->flags = NODE_CONSTANT_P;
    // All four components are filled whatever elnum says, so a rule that looks at all four finds
    // defined values even in a scalar.
    n->value[0] = a, n->value[1] = b, n->value[2] = c, n->value[3] = d;
    return n;
  }
  // Spreads one value over all four components while the node still counts as a scalar by default.
  // Hence constant(0) is zero in each component, unlike constant(0, 0, 0, 1).
  node *constant(int32_t v, int elnum = 1) { return constant(v, v, v, v, elnum); }
  // A value that varies per pixel (a function node that is not constant).
  node *varying(int elnum = 1) { return make(NODE_FUNCTION, elnum); }
  node *input(int var_index, int elnum) {
    node *n = make(NODE_INPUT, elnum);
    // The index is narrowed to 8 bits, so it has to fit int8_t.
    n->var_index = static_cast<int8_t>(var_index);
    return n;
  }
  // Builds the node whose rule is tested; elnum is its own result count, which the coerce cases
  // set and compare with the argument's.
  node *call(std::initializer_list<node *> args, int elnum = 1) {
    node *n = make(NODE_FUNCTION, elnum);
    // Appending relies on arg_number starting at 0 in a new node. Only pointers are stored, so one
    // node can serve several calls or several slots of one call. There is no bounds check here;
    // the longest call below passes 12 arguments.
    for (node *a : args) n->args[n->arg_number++] = a;
    return n;
  }

 private:
  node *make(int8_t type, int elnum) {
    nodes_.emplace_back();
    node *n = &nodes_.back();
    n->type = type;
    n->elnum = static_cast<int8_t>(elnum);
    return n;
  }
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid while more nodes are made. A vector could reallocate and leave the args pointers
  // dangling.
  std::deque<node> nodes_;
};

struct Case {
  std::string what;
  pass_arg_fun rule;
  node *n;
  // The index of the argument that can replace the node, counted from 0, or -1 when none can.
  int32_t expected;
};

void check(const std::vector<Case> &cases) {
  // EXPECT lets the remaining cases run after a failure, and the label tells which one failed. The
  // nodes belong to the test's Nodes object, which has to outlive this call.
  for (const Case &c : cases) EXPECT_EQ(c.rule(c.n), c.expected) << c.what;
}

TEST(PassThrough, AdditionAndSubtraction) {
  Nodes m;
  node *v = m.varying(4);
  // Zero must hold in all four components: (0,0,0,1) already blocks the pass. Addition passes the
  // other operand from either side, but 0 - value would be a negation, so subtraction accepts a
  // zero only on the right.
  check({
      {"+ value, 0", add_pass_arg_fun, m.call({v, m.constant(0)}), 0},
      {"+ 0, value", add_pass_arg_fun, m.call({m.constant(0), v}), 1},
      {"+ value, 0.5", add_pass_arg_fun, m.call({v, m.constant(2048)}), -1},
      {"+ value, (0,0,0,1)", add_pass_arg_fun, m.call({v, m.constant(0, 0, 0, 1)}), -1},
      {"+ varying both", add_pass_arg_fun, m.call({v, m.varying()}), -1},
      {"- value, 0", subtract_pass_arg_fun, m.call({v, m.constant(0)}), 0},
      {"- 0, value", subtract_pass_arg_fun, m.call({m.constant(0), v}), -1},
      {"rotate by 0", rotate_pass_arg_fun, m.call({v, m.constant(0), m.varying(2)}), 0},
      {"warp_rel by 0", warp_rel_pass_arg_fun, m.call({v, m.constant(0)}), 0},
  });
}

TEST(PassThrough, MultiplicationAndDivision) {
  Nodes m;
  node *v = m.varying(4);
  // One is neutral and passes the other operand, while zero absorbs and passes itself: value * 0
  // proposes index 1, the zero, not index 0. Division by zero proposes nothing, and 1.0 in only
  // three of four components is not enough.
  check({
      {"* value, 1.0", mult_pass_arg_fun, m.call({v, m.constant(ONE)}), 0},
      {"* 1.0, value", mult_pass_arg_fun, m.call({m.constant(ONE), v}), 1},
      {"* value, 0 gives the zero", mult_pass_arg_fun, m.call({v, m.constant(0)}), 1},
      {"* 0, value gives the zero", mult_pass_arg_fun, m.call({m.constant(0), v}), 0},
      {"* value, (1,1,1,0.5)", mult_pass_arg_fun,
       m.call({v, m.constant(ONE, ONE, ONE, 2048)}), -1},
      {"/ 0, value", divide_pass_arg_fun, m.call({m.constant(0), v}), 0},
      {"/ value, 1.0", divide_pass_arg_fun, m.call({v, m.constant(ONE)}), 0},
      {"/ value, 0", divide_pass_arg_fun, m.call({v, m.constant(0)}), -1},
      {"expt 0, value", expt_pass_arg_fun, m.call({m.constant(0), v}), 0},
      {"expt value, 1.0", expt_pass_arg_fun, m.call({v, m.constant(ONE)}), 0},
      {"dot 0, value", vmult_pass_arg_fun, m.call({m.constant(0), v}), 0},
      {"dot value, 0", vmult_pass_arg_fun, m.call({v, m.constant(0)}), 1},
  });
}

TEST(PassThrough, MultiplyAdd) {
  Nodes m;
  node *v = m.varying(3);
  node *w = m.varying(3);
  // A zero factor leaves just the offset, so index 2 is proposed even though the offset varies.
  // Passing a factor needs two facts at once, the other factor being 1 and the offset being 0;
  // value * 1 + offset therefore gives -1.
  check({
      {"0 * scale + offset", mult_add_pass_arg_fun, m.call({m.constant(0), v, w}), 2},
      {"value * 0 + offset", mult_add_pass_arg_fun, m.call({v, m.constant(0), w}), 2},
      {"value * 1 + 0", mult_add_pass_arg_fun, m.call({v, m.constant(ONE), m.constant(0)}), 0},
      {"1 * scale + 0", mult_add_pass_arg_fun, m.call({m.constant(ONE), v, m.constant(0)}), 1},
      {"value * 1 + offset", mult_add_pass_arg_fun, m.call({v, m.constant(ONE), w}), -1},
  });
}

TEST(PassThrough, Screen) {
  Nodes m;
  node *v = m.varying(3);
  // Screen behaves like 1 - (1-a)(1-b): black is neutral and passes the other operand, and white
  // absorbs and passes itself. So value with white gives 1, the index of the white argument.
  check({
      {"value, 0", screen_pass_arg_fun, m.call({v, m.constant(0)}), 0},
      {"0, value", screen_pass_arg_fun, m.call({m.constant(0), v}), 1},
      {"value, white", screen_pass_arg_fun, m.call({v, m.constant(ONE)}), 1},
      {"white, value", screen_pass_arg_fun, m.call({m.constant(ONE), v}), 0},
      {"value, grey", screen_pass_arg_fun, m.call({v, m.constant(2048)}), -1},
  });
}

TEST(PassThrough, InterpolationAndDissolve) {
  Nodes m;
  node *a = m.varying(3);
  node *b = m.varying(3);
  // Compared below with a second node holding the same numbers, so that equal ends are recognized
  // by value and not by sharing one node.
  node *c = m.constant(100, 200, 300, ONE);
  // Going from 0 to 1 yields the percent itself, hence index 2 for a varying percent. Dissolve
  // also accepts percents outside the range, such as -5 or 5000, but each component must be at or
  // beyond the same end: a single 4095 blocks the pass unless both ends are equal constants.
  check({
      {"interp at 0", interp_pass_arg_fun, m.call({a, b, m.constant(0)}), 0},
      {"interp at 1", interp_pass_arg_fun, m.call({a, b, m.constant(ONE)}), 1},
      {"interp at 0.5", interp_pass_arg_fun, m.call({a, b, m.constant(2048)}), -1},
      {"interp equal ends", interp_pass_arg_fun,
       m.call({c, m.constant(100, 200, 300, ONE), m.varying()}), 0},
      {"interp 0 to 1 is the percent", interp_pass_arg_fun,
       m.call({m.constant(0), m.constant(ONE), m.varying()}), 2},
      {"interp varying from", interp_pass_arg_fun, m.call({a, m.constant(ONE), m.varying()}), -1},
      {"dissolve at or below 0", dissolve_pass_arg_fun,
       m.call({a, b, m.constant(0, -5, 0, -4096)}), 0},
      {"dissolve at or above 1", dissolve_pass_arg_fun,
       m.call({a, b, m.constant(ONE, 5000, ONE, ONE)}), 1},
      {"dissolve (1,1,1,4095)", dissolve_pass_arg_fun,
       m.call({a, b, m.constant(ONE, ONE, ONE, 4095)}), -1},
      {"dissolve (1,1,1,4095) of equal constants", dissolve_pass_arg_fun,
       m.call({c, m.constant(100, 200, 300, ONE), m.constant(ONE, ONE, ONE, 4095)}), 0},
  });
}

TEST(PassThrough, Conditionals) {
  Nodes m;
  node *t = m.varying(3);
  node *e = m.varying(3);
  // A branch is proposed only when all four components decide alike. For 1.0 > (0,2,0,0) the first
  // component says yes and the second says no, so the result is -1. Equality counts as not greater
  // and selects the else branch at index 3.
  check({
      {"if+ positive", if_plus_pass_arg_fun, m.call({m.constant(1), t, e}), 1},
      {"if+ zero", if_plus_pass_arg_fun, m.call({m.constant(0), t, e}), 2},
      {"if+ mixed", if_plus_pass_arg_fun, m.call({m.constant(1, 0, 1, 1), t, e}), -1},
      {"if+ varying", if_plus_pass_arg_fun, m.call({m.varying(), t, e}), -1},
      {"if> (1,1,1,1) > (0,2,0,0)", if_gt_pass_arg_fun,
       m.call({m.constant(ONE), m.constant(0, 2 * ONE, 0, 0), t, e}), -1},
      {"if> (1,1,1,1) > (2,2,2,2)", if_gt_pass_arg_fun,
       m.call({m.constant(ONE), m.constant(2 * ONE), t, e}), 3},
      {"if> (1,1,1,1) > 0", if_gt_pass_arg_fun, m.call({m.constant(ONE), m.constant(0), t, e}),
       2},
      {"if> equal is not greater", if_gt_pass_arg_fun,
       m.call({m.constant(ONE), m.constant(ONE), t, e}), 3},
      {"if> varying limit", if_gt_pass_arg_fun, m.call({m.constant(ONE), m.varying(), t, e}), -1},
      {"if_eq equal", if_eq_pass_arg_fun, m.call({m.constant(7), m.constant(7), t, e}), 2},
      {"if_eq all differ", if_eq_pass_arg_fun, m.call({m.constant(7), m.constant(8), t, e}), 3},
      {"if_eq some differ", if_eq_pass_arg_fun,
       m.call({m.constant(7), m.constant(7, 8, 7, 7), t, e}), -1},
  });
}

TEST(PassThrough, ElementCountRules) {
  Nodes m;
  // Most of these rules decide from element counts alone, so varying arguments can pass. The
  // answers agree with the copy kernels in the catalogue test: if_has_alpha with a 2-element first
  // argument gives index 1 and binds copy_2nd_arg_xx, and with 1 element gives index 2 and binds
  // copy_3rd_arg_xxx.
  check({
      {"if_has_alpha 2", if_has_alpha_pass_arg_fun,
       m.call({m.varying(2), m.varying(), m.varying()}), 1},
      {"if_has_alpha 4", if_has_alpha_pass_arg_fun,
       m.call({m.varying(4), m.varying(), m.varying()}), 1},
      {"if_has_alpha 3", if_has_alpha_pass_arg_fun,
       m.call({m.varying(3), m.varying(), m.varying()}), 2},
      {"if_has_alpha constant 1", if_has_alpha_pass_arg_fun,
       m.call({m.constant(5), m.varying(), m.varying()}), 2},
      {"coerce same count", coerce_pass_arg_fun, m.call({m.varying(3)}, 3), 0},
      {"coerce up", coerce_pass_arg_fun, m.call({m.varying(3)}, 4), -1},
      {"element of a scalar", element_pass_arg_fun, m.call({m.varying(1), m.varying()}), 0},
      {"element of a vector", element_pass_arg_fun, m.call({m.varying(2), m.varying()}), -1},
      {"comp_rgba1 rgb front", comp_rgba1_pass_arg_fun, m.call({m.varying(4), m.varying(3)}), 1},
      {"comp_rgba1 rgba front", comp_rgba1_pass_arg_fun, m.call({m.varying(4), m.varying(4)}),
       -1},
      {"v3_to_v4_if4 to 3", v3_to_v4_if4_pass_arg_fun,
       m.call({m.varying(3), m.varying(), m.varying(3)}), 0},
      {"v3_to_v4_if4 to 1", v3_to_v4_if4_pass_arg_fun,
       m.call({m.varying(1), m.varying(), m.varying(1)}), 0},
      {"v3_to_v4_if4 to 4", v3_to_v4_if4_pass_arg_fun,
       m.call({m.varying(3), m.varying(), m.varying(4)}), -1},
      {"v3_to_v4_if4_a to 3", v3_to_v4_if4_a_pass_args_fun,
       m.call({m.varying(1), m.varying(), m.varying(3)}), 0},
      {"v3_to_v4_if4_a grey to 1", v3_to_v4_if4_a_pass_args_fun,
       m.call({m.varying(1), m.varying(), m.varying(1)}), 1},
      {"v3_to_v4_if4_a rgb to 1", v3_to_v4_if4_a_pass_args_fun,
       m.call({m.varying(3), m.varying(), m.varying(1)}), -1},
      {"sat_scale of grey", sat_scale_pass_arg_fun, m.call({m.varying(2), m.varying()}), 0},
      {"sat_scale by 1", sat_scale_pass_arg_fun, m.call({m.varying(3), m.constant(ONE)}), 0},
      {"sat_scale by 2", sat_scale_pass_arg_fun, m.call({m.varying(3), m.constant(2 * ONE)}),
       -1},
      {"copy", pass_arg0, m.call({m.varying(3)}), 0},
  });
}

TEST(PassThrough, ImageFunctions) {
  Nodes m;
  node *img = m.varying(3);
  // Filler of 1.0 for slots whose value is not the point of the case; in noise2 and posterize it
  // also serves as the nonzero counterpart.
  node *k = m.constant(ONE);
  // Blur by 0 passes the image only at scale 1; at scale 2 the result still differs from the
  // image. At scale 0 the zero scale argument itself, index 3, stands in. Warp passes the image
  // just for the plain two-element position input; a computed vector of the same size does not
  // qualify.
  check({
      {"blur by 0 at scale 1", blur_pass_arg_fun,
       m.call({img, m.constant(0), k, m.constant(ONE), k}), 0},
      {"blur at scale 0", blur_pass_arg_fun,
       m.call({img, m.constant(2048), k, m.constant(0), k}), 3},
      {"blur by 0 at scale 2", blur_pass_arg_fun,
       m.call({img, m.constant(0), k, m.constant(2 * ONE), k}), -1},
      {"noise2 scale 0", noise2_pass_arg_fun, m.call({k, k, k, k, m.constant(0)}), 4},
      {"noise2 scale 1", noise2_pass_arg_fun, m.call({k, k, k, k, k}), -1},
      {"posterize step 0", posterize_pass_arg_fun, m.call({img, m.constant(0), k, k}), 0},
      {"posterize smooth 1", posterize_pass_arg_fun,
       m.call({img, m.constant(2048), k, m.constant(0)}), 0},
      {"posterize", posterize_pass_arg_fun,
       m.call({img, m.constant(2048), m.constant(0), k}), -1},
      {"warp by xy", warp_pass_arg_fun, m.call({img, m.input(VAR_XY, 2), k, k}), 0},
      {"warp by x", warp_pass_arg_fun, m.call({img, m.input(VAR_X, 1), k, k}), -1},
      {"warp by a vector", warp_pass_arg_fun, m.call({img, m.varying(2), k, k}), -1},
  });
}

TEST(PassThrough, NoPassVars) {
  Nodes m;
  check({
      {"zero factor", no_pass_vars_pass_arg_fun,
       m.call({m.input(VAR_IMAGE1, 3), m.constant(0)}), 0},
      {"input variable", no_pass_vars_pass_arg_fun,
       m.call({m.input(VAR_IMAGE1, 3), m.constant(ONE)}), -1},
      {"computed value", no_pass_vars_pass_arg_fun, m.call({m.varying(3), m.constant(ONE)}), 0},
  });
}

// stains and dust: arguments 6 to 11 are opacity, vary_opacity, density,
// vary_density, scale, vary_scale.
node *stamps(Nodes &m, int32_t opacity, int32_t vary_opacity, int32_t density,
             int32_t vary_density, int32_t scale, int32_t vary_scale) {
  // Fills arguments 1 to 5, which these cases leave at 1.0 throughout.
  node *k = m.constant(ONE);
  // The position in this list is what the rule sees, so the six parameters have to land exactly on
  // indexes 6 to 11.
  return m.call({m.varying(3), k, k, k, k, k, m.constant(opacity), m.constant(vary_opacity),
                 m.constant(density), m.constant(vary_density), m.constant(scale),
                 m.constant(vary_scale)});
}

// hairs: argument 3 is opacity, 4 max_hairs, 7 scale, 8 vary_scale.
node *hairs(Nodes &m, int32_t opacity, int32_t max_hairs, int32_t scale, int32_t vary_scale) {
  node *k = m.constant(ONE);
  // Opacity, max_hairs, scale and vary_scale must land on indexes 3, 4, 7 and 8; the fillers
  // between them keep those positions.
  return m.call({m.varying(3), k, k, m.constant(opacity), m.constant(max_hairs), k, k,
                 m.constant(scale), m.constant(vary_scale), k, k});
}

TEST(PassThrough, FilmDamage) {
  Nodes m;
  // The effect passes its image, index 0, when nothing could be drawn: no opacity, no density or
  // no size. Variation counts too. The cases fit a peak of base plus half the variation: density
  // -2048 with variation 4096 reaches 0 and passes, while density 0 with variation 1 stays above 0
  // and does not.
  check({
      {"stamps all set", stamps_pass_arg_fun, stamps(m, ONE, 0, ONE, 0, ONE, 0), -1},
      {"stamps density 0", stamps_pass_arg_fun, stamps(m, ONE, ONE, 0, 0, ONE, ONE), 0},
      {"stamps density from its variation", stamps_pass_arg_fun,
       stamps(m, ONE, 0, 0, 1, ONE, 0), -1},
      {"stamps density cancelled by variation", stamps_pass_arg_fun,
       stamps(m, ONE, 0, -2048, ONE, ONE, 0), 0},
      {"stamps opacity 0", stamps_pass_arg_fun, stamps(m, 0, 0, ONE, 0, ONE, 0), 0},
      {"stamps size 0", stamps_pass_arg_fun, stamps(m, ONE, 0, ONE, 0, 0, 0), 0},
      {"hairs", hairs_pass_arg_fun, hairs(m, ONE, ONE, ONE, 0), -1},
      {"hairs none", hairs_pass_arg_fun, hairs(m, ONE, 0, ONE, 0), 0},
      {"hairs transparent", hairs_pass_arg_fun, hairs(m, 0, ONE, ONE, 0), 0},
      {"hairs of size 0", hairs_pass_arg_fun, hairs(m, ONE, ONE, 0, 0), 0},
      {"hairs of size from variation", hairs_pass_arg_fun, hairs(m, ONE, ONE, 0, 2), -1},
  });
}

TEST(PassThrough, MissingArgumentsNeverPass) {
  Nodes m;
  // Has arg_number 0, so a rule must check the count before it looks at an argument.
  node *bare = m.call({});
  // Proposals name only arguments that exist.
  EXPECT_EQ(if_has_alpha_pass_arg_fun(m.call({m.varying(3), m.varying()})), -1);
  // A zero factor would normally propose the offset at index 2, but this call has just arguments 0
  // and 1. The if_has_alpha call above is the same situation: three elements would select index 2.
  EXPECT_EQ(mult_add_pass_arg_fun(m.call({m.constant(0), m.varying()})), -1);
  // The rules are listed by hand, so a new rule is tested against an empty argument list only once
  // it is added here.
  for (pass_arg_fun rule :
       {coerce_pass_arg_fun, element_pass_arg_fun, add_pass_arg_fun, mult_pass_arg_fun,
        interp_pass_arg_fun, if_gt_pass_arg_fun, comp_rgba1_pass_arg_fun,
        v3_to_v4_if4_pass_arg_fun, warp_pass_arg_fun, no_pass_vars_pass_arg_fun,
        stamps_pass_arg_fun, hairs_pass_arg_fun, blur_pass_arg_fun, pass_arg0,
        if_has_alpha_pass_arg_fun})
    EXPECT_EQ(rule(bare), -1);
}

}  // namespace
