// The effect definition reader: what a definition reads as (names, aliases,
// forward references, the root swap, clearing, ordering), the messages of
// every refused definition, the limits, and the hooks for the compile passes,
// the element counts and "#ref".
#include "language/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "language/param.h"
#include "language/tests/reader_testutil.h"
#include "runtime/errors.h"
#include "runtime/testing/testing.h"

namespace {

using readertest::abort_code;
using readertest::dump;
using readertest::GenotypePtr;
using readertest::read_def;
using vztest::ErrorCapture;

// A test may change the global tables, as Lookups does when it clears the function array, so the
// small catalogue is set up again before each test.
class ReaderTest : public ::testing::Test {
 protected:
  // The reader reads "#ref" with no reader of its own unless a test installs
  // one; the one a compiler set-up installed earlier in the process is put
  // back afterwards.
  void SetUp() override {
    readertest::use_small_catalogue();
    saved_ref_fun_ = set_genotype_ref_fun(nullptr);
  }
  void TearDown() override { set_genotype_ref_fun(saved_ref_fun_); }
  // Messages pile up here for a whole test, so tests that compare the exact list after several
  // reads call clear() in between.
  ErrorCapture errors;
  genotype_ref_fun saved_ref_fun_ = nullptr;
};

// param_index counts from 1 and 0 means no parameter, so an index of 1 selects params[0].
const Param *param_of(const genotype *g, const node &n) {
  return n.param_index > 0 ? g->params[n.param_index - 1] : nullptr;
}

// Every argument follows its user and names a node of the array.
void expect_ordered(const genotype *g) {
  for (int i = 0; i < g->n_nodes; i++)
    for (int k = 0; k < g->nodes[i].arg_number; k++) {
      // The strict comparison also rules out a node that uses itself, and with it any cycle. A
      // single pass from the last node to the first therefore meets arguments before their users.
      EXPECT_GT(g->nodes[i].arg_index[k], i) << "node " << i << " argument " << k;
      EXPECT_LT(g->nodes[i].arg_index[k], g->n_nodes);
    }
}

TEST_F(ReaderTest, RefusesToReadBeforeTheTablesExist) {
  tables_initialized_p = 0;
  EXPECT_EQ(read_def("(def_effect A () dest = 1)"), nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"read_genotype: need to set_tables_and_globals."});
  // The flag is a global, so it is set back here; the second read then shows that it alone caused
  // the refusal.
  tables_initialized_p = 1;
  EXPECT_NE(read_def("(def_effect A () dest = 1)"), nullptr);
}

// The call lands in slot 0 as the root, and its two arguments become nodes of their own. The
// declared name Source is resolved to the first image, so its node carries the built-in name
// _image.
TEST_F(ReaderTest, CallOnAnInputAndAConstant) {
  GenotypePtr g = read_def("(def_effect Src (Source) dest = (F Source 3))");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->n_nodes, 3);
  const node &root = g->nodes[0];
  EXPECT_EQ(root.type, NODE_FUNCTION);
  EXPECT_STREQ(root.name, "_F");
  EXPECT_EQ(root.fun_info, get_fun_info_from_name("F"));
  EXPECT_EQ(root.arg_number, 2);
  EXPECT_EQ(root.n_value_args, 2);
  const node &in = g->nodes[root.arg_index[0]];
  EXPECT_EQ(in.type, NODE_INPUT);
  EXPECT_EQ(in.var_index, VAR_IMAGE1);
  EXPECT_STREQ(in.name, "_image");
  EXPECT_EQ(in.elnum, 3);
  const node &three = g->nodes[root.arg_index[1]];
  EXPECT_EQ(three.type, NODE_CONSTANT);
  EXPECT_EQ(three.elnum, 1);
  // Values are fixed point with 4096 for 1.0, so 3 is stored as 12288. The constant has no
  // variable name and therefore gets no parameter.
  EXPECT_EQ(three.value[0], 3 * 4096);
  EXPECT_EQ(three.param_index, 0);
  EXPECT_EQ(g->n_params, 0);
  EXPECT_EQ(g->n_inputs, 1);
  EXPECT_EQ(g->input_names[0], "Source");
  // Lines and argument pointers are set for the passes that follow.
  EXPECT_EQ(root.args[1], &g->nodes[root.arg_index[1]]);
  EXPECT_EQ(root.arg_values[1], g->nodes[root.arg_index[1]].value);
  EXPECT_EQ(three.line[0], &three.value[0]);
  EXPECT_EQ(errors.count(), 0u);
}

// "dest = b" makes dest a mere alias, and b is assigned only later. The node of b then has to move
// to slot 0, because the root is expected there, and the alias ends up in slot 1. The value 0.5 is
// stored as 2048.
TEST_F(ReaderTest, AVariableAssignedToDestBecomesTheRoot) {
  GenotypePtr g = read_def("(def_effect Swap () dest = b b = 0.5)");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->n_nodes, 2);
  EXPECT_EQ(g->nodes[0].type, NODE_CONSTANT);
  EXPECT_STREQ(g->nodes[0].name, "b");
  EXPECT_EQ(g->nodes[0].value[0], 2048);
  EXPECT_EQ(g->nodes[0].param_index, 1);
  ASSERT_EQ(g->n_params, 1);
  EXPECT_STREQ(g->params[0]->name, "b");
  // The old dest slot, an alias, is cleared without a message.
  EXPECT_EQ(g->nodes[1].type, NODE_UNSET);
  EXPECT_EQ(g->nodes[1].name, nullptr);
  EXPECT_EQ(g->nodes[1].array_index, 0);
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(dump(g.get()), "(def Swap\n  dest = 0.5\n)\n");
}

// Both a and c are used before they are assigned, and c is only another name for a. The two
// arguments must end at one node index; dump still prints "(a y)" twice because it writes out each
// reference.
TEST_F(ReaderTest, ForwardReferencesAndAliasesResolveToOneNode) {
  GenotypePtr g = read_def(
      "(def_effect Fwd () dest = (+ a c) c = a a = (neg y))");
  ASSERT_NE(g, nullptr);
  const node &root = g->nodes[0];
  ASSERT_EQ(root.arg_number, 2);
  EXPECT_EQ(root.arg_index[0], root.arg_index[1]);
  const node &a = g->nodes[root.arg_index[0]];
  EXPECT_STREQ(a.name, "a");
  EXPECT_EQ(a.type, NODE_FUNCTION);
  expect_ordered(g.get());
  EXPECT_EQ(dump(g.get()), "(def Fwd\n  dest = (_+ (a y) (a y))\n)\n");
  // After reordering, a live node has to know its own slot. Cleared nodes are skipped because
  // their array_index is 0 wherever they stand.
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type != NODE_UNSET) {
      EXPECT_EQ(g->nodes[i].array_index, i);
    }
  EXPECT_EQ(errors.count(), 0u);
}

// The declared name Front and the built-in names _clip1 and _image all mean the first image, so
// three references give one input node.
TEST_F(ReaderTest, ReferencesToOneSourceImageShareANode) {
  GenotypePtr g = read_def("(def_effect Two (Front) dest = (interp Front _clip1 _image))");
  ASSERT_NE(g, nullptr);
  const node &root = g->nodes[0];
  EXPECT_EQ(root.arg_index[0], root.arg_index[1]);
  EXPECT_EQ(root.arg_index[0], root.arg_index[2]);
  int inputs = 0;
  for (int i = 0; i < g->n_nodes; i++) inputs += g->nodes[i].type == NODE_INPUT;
  EXPECT_EQ(inputs, 1);
}

TEST_F(ReaderTest, TheRootMayBeAnInputOrTheOutput) {
  GenotypePtr src = read_def("(def_effect P (Source) dest = Source)");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->nodes[0].type, NODE_INPUT);
  EXPECT_STREQ(src->nodes[0].name, "_image");
  GenotypePtr out = read_def("(def_effect O () dest = Output)");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->nodes[0].type, NODE_OUTPUT);
  EXPECT_STREQ(out->nodes[0].name, "Output");
  EXPECT_EQ(out->nodes[0].elnum, 4);
  // dest still names the root: a second assignment is refused.
  EXPECT_EQ(read_def("(def_effect D (Source) dest = Source dest = x)"), nullptr);
  EXPECT_TRUE(errors.has(8, "In D: 'dest' is assigned more than once (type 4)."));
}

// "a = b" only makes an alias, which a later value may replace; a second value for a variable that
// already has one is refused. Once a is 0.5 nothing uses b any more, hence the warning, but the
// definition still reads.
TEST_F(ReaderTest, AnAliasMayBeAssignedAgain) {
  GenotypePtr g = read_def("(def_effect Re () a = b b = 1 a = 0.5 dest = (neg a))");
  ASSERT_NE(g, nullptr);
  const node &a = g->nodes[g->nodes[0].arg_index[0]];
  EXPECT_STREQ(a.name, "a");
  EXPECT_EQ(a.type, NODE_CONSTANT);
  EXPECT_EQ(a.value[0], 2048);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"*** Warning: in Re, 'b' is not referenced."});
}

TEST_F(ReaderTest, UnreferencedAssignmentsAreReportedAndCleared) {
  GenotypePtr g = read_def("(def_effect Un (Source) unused = (neg Source) dest = (neg x))");
  ASSERT_NE(g, nullptr);
  // The input node below the unused call carries the variable's name, so it
  // is reported too.
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"*** Warning: in Un, 'unused' is not referenced.",
                                                      "*** Warning: in Un, '_image' is not referenced."}));
  // Clearing a node sets its type to NODE_UNSET and leaves the slot in the array, so live nodes
  // are counted by type. The two left are the call of neg and its x.
  int live = 0;
  for (int i = 0; i < g->n_nodes; i++) live += g->nodes[i].type != NODE_UNSET;
  EXPECT_EQ(live, 2);
}

// Without "(ignore)" the unused hold would be reported and cleared like the variable in the test
// above.
TEST_F(ReaderTest, AnIgnoredParameterIsKeptWhenUnreferenced) {
  GenotypePtr g = read_def("(def_effect Ig () hold = 1 (ignore) dest = (neg x))");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.count(), 0u);
  bool kept = false;
  for (int i = 0; i < g->n_nodes; i++)
    kept |= g->nodes[i].name && strcmp(g->nodes[i].name, "hold") == 0;
  // The search goes by name because a cleared node has a null name, which is also why the loop
  // tests the pointer before strcmp.
  EXPECT_TRUE(kept);
}

struct refused_case {
  const char *text;
  const char *message;
};

// The first two rows show both kinds of cycle, one through aliases alone and one through calls.
// Where the text breaks off decides the message: after a finished call, after a constant, or in
// place of the "=". The "#ref" row fails because the fixture leaves no reference reader installed.
TEST_F(ReaderTest, RefusedDefinitionsSayWhy) {
  const refused_case cases[] = {
      {"(def_effect Cy () a = b b = a dest = a)", "In Cy: cyclic variable references!"},
      {"(def_effect Cy () a = (neg b) b = (neg a) dest = (+ a b))",
       "In Cy: cyclic variable references!"},
      {"(def_effect Few (Source) dest = (F Source))", "In Few: F has too few args: 1, needs 2."},
      {"(def_effect Many (Source) dest = (F Source 1 2))",
       "In Many: F has too many args with '2', needs 2."},
      {"(def_effect Unk () dest = (glow x))", "In Unk node 0: unknown function 'glow'"},
      {"(def_effect No_Dest () a = 1)", "In No_Dest: the variable 'dest' is not assigned."},
      {"(def_effect Un_Set () dest = (neg a))", "In Un_Set: the variable 'a' is not assigned."},
      {"(def_effect Vec () dest = [1 2 3 4 5])", "In Vec: a vector has > 4 elements."},
      {"(def_effect Vec () dest = (neg []))", "In Vec: a vector has 0 elements."},
      {"(def_effect Vec () dest = (neg [1 b]))",
       "In Vec: non number 'b' in a vector, (use v2, v3, or v4 function)."},
      {"(def_effect Str () dest = (neg \"t\"))", "Str has a default expression for a non-named node"},
      {"(def_effect Str () dest = (neg [1 \"t\"]))",
       "Str has a default expression for a non-named node"},
      {"(def_effect De () dest = (neg dest))", "In De: 'dest' can not be referenced."},
      {"(def_effect Eq () dest = (neg =))", "In Eq: expected an expression but got '='."},
      {"(def_effect Eq () dest = ])", "In Eq: expected an expression but got ']'."},
      {"(def_effect Ex () dest = )", "In Ex: expected an expression after 'dest =' but got ')'."},
      {"(def_effect Tw () a = 1 a = 2 dest = a)", "In Tw: 'a' is assigned more than once (type 1)."},
      {"(def_effect Nm () dest (neg x))", "In Nm: expected 'dest =' but got 'dest ('."},
      {"(def_effect Pa () = 1)", "In Pa: expected variable name or ')' but got =."},
      {"(def_effect Rf () #ref Other dest = 1)", "Did not find reference to Other. \n"},
      {"(def_effect Eo () dest = (neg x)", "Eof reading genotype assignment."},
      {"(def_effect Eo () dest = 1", "In Eo: the text ends inside the definition."},
      {"(def_effect Eo () dest", "In Eo: expected 'dest =' but got eof."},
      {"(def_effect Tr () dest = (F x", "In Tr: the text ends inside the definition."},
      {"(def_effect Gr () a = 1 (group_start G) dest = (neg a))",
       "Unclosed param group G (index 0) in Gr\n"},
  };
  for (const refused_case &c : cases) {
    errors.clear();
    EXPECT_EQ(read_def(c.text), nullptr) << c.text;
    // Comparing the whole list requires exactly one message, so a refusal must not set off further
    // complaints.
    EXPECT_EQ(errors.texts(), std::vector<std::string>{c.message}) << c.text;
  }
}

// Built-in names are reserved in both cases and whether or not the image exists: _clip4 is refused
// although only one input is declared. Source is refused because this definition declares it, and
// 2pi because a word that starts like a number counts as one.
TEST_F(ReaderTest, InputVariablesAndNumbersCannotBeAssigned) {
  for (const char *name : {"x", "X", "y", "xy", "XY", "_image", "_clip4", "Source", "2pi", "-1"}) {
    errors.clear();
    std::string text = std::string("(def_effect As (Source) ") + name + " = 1 dest = x)";
    EXPECT_EQ(read_def(text), nullptr) << name;
    EXPECT_EQ(errors.texts(), std::vector<std::string>{std::string("In As: '") + name +
                                                       "' should not be assigned."});
  }
}

TEST_F(ReaderTest, AWordOfOneHundredCharactersIsRefused) {
  std::string ok(99, 'a');
  EXPECT_NE(read_def("(def_effect W () " + ok + " = 1 dest = " + ok + ")"), nullptr);
  EXPECT_EQ(errors.count(), 0u);
  // 100 is the first refused length, and 5000 is far beyond it, to show that the excess is not
  // stored. The message quotes only the start of the word.
  for (size_t len : {100u, 5000u}) {
    errors.clear();
    std::string word(len, 'w');
    EXPECT_EQ(read_def("(def_effect W () dest = (neg " + word + ") " + word + " = 1)"), nullptr);
    EXPECT_TRUE(errors.has(8, "In W: a word of 100 characters or more is too long: "
                              "'wwwwwwwwwwwwwwwwwwww...'."))
        << len;
  }
}

// Underscores become spaces and the name is cut to 31 characters, which here falls inside "Forty".
TEST_F(ReaderTest, EffectNamesAreCutAndSpaced) {
  GenotypePtr g = read_def("(def_effect A_Very_Long_Effect_Name_Of_Forty_Chars () dest = 1)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "A Very Long Effect Name Of Fort");
  EXPECT_EQ(g->name.size(), 31u);
}

// A name that is too long is reported but does not refuse the definition. Its slot stays in place
// so that the names behind it keep their image numbers: Background is still the third input.
TEST_F(ReaderTest, InputNames) {
  // 11 characters are kept, 12 are refused and leave their slot empty.
  GenotypePtr g = read_def("(def_effect In (Eleven_Char Twelve_Chars Background) dest = x)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In, input name Twelve_Chars is too long. \n"});
  EXPECT_EQ(g->n_inputs, 3);
  EXPECT_EQ(g->input_names[0], "Eleven_Char");
  EXPECT_EQ(g->input_names[1], "");
  EXPECT_EQ(g->input_names[2], "Background");
  // This is the zero-based position of the input named Background. Position 0 gives the same value
  // as having no such input, so a first input of that name has no effect here.
  EXPECT_EQ(g->copy_alpha_z_input, 2);
  EXPECT_EQ(g->rgba_mode, RGBA_DEFAULT);

  // A first input named Background carries nothing.
  errors.clear();
  g = read_def("(def_effect In (Background) dest = x)");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->copy_alpha_z_input, 0);
}

TEST_F(ReaderTest, MoreThanFourInputNamesAreCutToFour) {
  GenotypePtr g = read_def("(def_effect Five (A B C D Background F) dest = (interp A D x))");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"*** Five warning: too many input names.\n"});
  EXPECT_EQ(g->n_inputs, 4);
  EXPECT_EQ(g->input_names[3], "D");
  // Background beyond the fourth slot names no input.
  EXPECT_EQ(g->copy_alpha_z_input, 0);
  // The fourth name is still usable and maps to the fourth image; only the names behind it are
  // dropped.
  EXPECT_EQ(g->nodes[g->nodes[0].arg_index[1]].var_index, VAR_IMAGE4);
}

// The opaque mode is chosen only if the definition has no inputs and does not state a mode:
// "(rgba_ok)" overrides it, and a single declared input leaves the default in place.
TEST_F(ReaderTest, AnEffectWithoutInputsIsOpaqueByDefault) {
  GenotypePtr none = read_def("(def_effect N () dest = x)");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->rgba_mode, SET_ALPHA_TO_ONE);
  GenotypePtr ok = read_def("(def_effect N () (rgba_ok) dest = x)");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->rgba_mode, RGBA_OK);
  GenotypePtr one = read_def("(def_effect N (Source) dest = x)");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->rgba_mode, RGBA_DEFAULT);
}

TEST_F(ReaderTest, FunctionsSetGenotypeFlags) {
  GenotypePtr g = read_def(
      "(def_effect T (Source) dest = (at_frame (+ (frame_time) (prev_out)) Source))");
  ASSERT_NE(g, nullptr);
  // The mask 0x1C keeps bits 2 to 4, so other flags may be set without failing the test. All three
  // flags must come from functions found anywhere in the tree, not just from the root.
  EXPECT_EQ(g->flags & 0x1C, GENOTYPE_NEED_OTHER_FRAMES_P | GENOTYPE_GET_PREV_DEST_P |
                                 GENOTYPE_TIME_VARY_P);
  // at_frame takes two arguments but counts only one as a value argument, unlike F, where both
  // counts are 2.
  EXPECT_EQ(g->nodes[0].n_value_args, 1);
  EXPECT_EQ(g->nodes[0].arg_number, 2);
}

// Each named assignment makes one parameter, numbered in the order of the text: a, v, e,
// pixel_aspect.
TEST_F(ReaderTest, ConstantsAndTheirParameters) {
  GenotypePtr g = read_def(
      "(def_effect C () a = 0.25 v = [1 .5 .25] e = \"time\" pixel_aspect = 1.1 "
      "dest = (interp a v (+ e pixel_aspect)))");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->n_params, 4);
  const Param *a = g->params[0];
  EXPECT_EQ(a->type, PARAM_TYPE_FLOAT);
  // The last of the four channels is checked to show that a single number is spread over all of
  // them.
  EXPECT_EQ(a->defaults[3], 0.25f);
  EXPECT_EQ(a->values[0], 0.25f);
  EXPECT_EQ(a->min, 0.0f);
  EXPECT_EQ(a->max, 1000000.0f);
  EXPECT_EQ(a->step, 0.001f);

  const Param *v = g->params[1];
  EXPECT_EQ(v->n_channels, 3);
  EXPECT_EQ(v->ui_channels, 3);
  EXPECT_EQ(v->defaults[1], 0.5f);
  const node &vn = g->nodes[g->nodes[0].arg_index[1]];
  EXPECT_EQ(vn.elnum, 3);
  // An rgb constant is padded with an opaque alpha.
  EXPECT_EQ(vn.value[0], 4096);
  EXPECT_EQ(vn.value[1], 2048);
  EXPECT_EQ(vn.value[2], 1024);
  EXPECT_EQ(vn.value[3], 4096);
  EXPECT_EQ(param_of(g.get(), vn), v);

  const Param *e = g->params[2];
  EXPECT_STREQ(e->default_exprs[0], "time");
  // This index counts from 1 like param_index, so 4 means params[3].
  EXPECT_EQ(g->pixel_aspect_param, 4);
}

// The padding depends on the length. One or two elements repeat the last one, so [0.5 0.25]
// becomes 2048, 1024, 1024, 1024, whereas three elements get 4096 as the fourth. elnum keeps the
// number of elements written.
TEST_F(ReaderTest, VectorsArePaddedAndMayHoldExpressions) {
  GenotypePtr g = read_def("(def_effect V () dest = (+ [0.5 0.25] [1]))");
  ASSERT_NE(g, nullptr);
  const node &two = g->nodes[g->nodes[0].arg_index[0]];
  EXPECT_EQ(two.elnum, 2);
  EXPECT_EQ(two.value[0], 2048);
  EXPECT_EQ(two.value[1], 1024);
  EXPECT_EQ(two.value[2], 1024);
  EXPECT_EQ(two.value[3], 1024);
  const node &one = g->nodes[g->nodes[0].arg_index[1]];
  EXPECT_EQ(one.elnum, 1);
  EXPECT_EQ(one.value[3], 4096);

  // A quoted expression is allowed in a vector only when a variable is assigned, because the text
  // is kept in the parameter. The number stored in the node for that element is 0, and elements
  // given as numbers have a null expression.
  g = read_def("(def_effect V () p = [0.5 \"frame\"] dest = (neg p))");
  ASSERT_NE(g, nullptr);
  const node &p = g->nodes[g->nodes[0].arg_index[0]];
  EXPECT_EQ(p.elnum, 2);
  EXPECT_EQ(p.value[0], 2048);
  EXPECT_EQ(p.value[1], 0);
  EXPECT_EQ(g->params[0]->n_channels, 2);
  EXPECT_EQ(g->params[0]->default_exprs[0], nullptr);
  EXPECT_STREQ(g->params[0]->default_exprs[1], "frame");
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(ReaderTest, NinetyParametersFitAndTheNinetyFirstIsRefused) {
  auto text = [](int n) {
    std::string t = "(def_effect Params () ";
    for (int i = 0; i < n; i++) t += "p" + std::to_string(i) + " = 1 ";
    t += "dest = (neg p0))";
    return t;
  };
  GenotypePtr g = read_def(text(MAX_GENOTYPE_PARAMS));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n_params, MAX_GENOTYPE_PARAMS);
  // The accepted definition uses only p0, so the others are reported as unreferenced; those
  // warnings have to go before the exact check below.
  errors.clear();
  EXPECT_EQ(read_def(text(MAX_GENOTYPE_PARAMS + 1)), nullptr);
  // Names start at p0, so the 91st parameter is p90.
  EXPECT_EQ(errors.texts(),
            std::vector<std::string>{"Params.p90: too many params in this genotype (max 90)"});
}

TEST_F(ReaderTest, SharedSubtreesAreWalkedOnce) {
  // 2^40 paths from the root: a walk that does not remember what it has
  // resolved would never finish.
  std::string t = "(def_effect Doubling () a0 = (neg x) ";
  for (int i = 1; i <= 40; i++)
    t += "a" + std::to_string(i) + " = (+ a" + std::to_string(i - 1) + " a" + std::to_string(i - 1) + ") ";
  t += "dest = a40)";
  GenotypePtr g = read_def(t);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.count(), 0u);
  expect_ordered(g.get());
  int calls = 0;
  for (int i = 0; i < g->n_nodes; i++) calls += g->nodes[i].type == NODE_FUNCTION;
  // a0 to a40 make 41 calls, however many paths lead to them. dest is an alias of a40, which
  // therefore becomes the root.
  EXPECT_EQ(calls, 41);
  EXPECT_STREQ(g->nodes[0].name, "a40");
}

// The limit counts nested calls, not parentheses in total: nested(2) gives "(neg (neg x))" inside
// the definition. Exactly the limit is accepted and one more is refused.
TEST_F(ReaderTest, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int depth) {
    std::string t = "(def_effect Deep () dest = ";
    for (int i = 0; i < depth; i++) t += "(neg ";
    t += "x";
    t += std::string(depth, ')');
    return t + ")";
  };
  EXPECT_NE(read_def(nested(MAX_NODE_TREE_DEPTH)), nullptr);
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(read_def(nested(MAX_NODE_TREE_DEPTH + 1)), nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In Deep: expressions are nested deeper than " +
                                                    std::to_string(MAX_NODE_TREE_DEPTH) + "."});
}

// No expression here is nested in the text; the depth appears only once the variables are
// resolved. chain(3) gives v0 = x, v1 = (neg v0), v2 = (neg v1) and dest = (neg v2), three calls
// above x. This limit therefore needs a check and a message of its own, apart from the one for
// nested text.
TEST_F(ReaderTest, TreesDeeperThanTheLimitThroughVariablesAreRefused) {
  auto chain = [](int n) {
    std::string t = "(def_effect Chain () v0 = x ";
    for (int i = 1; i < n; i++)
      t += "v" + std::to_string(i) + " = (neg v" + std::to_string(i - 1) + ") ";
    return t + "dest = (neg v" + std::to_string(n - 1) + "))";
  };
  GenotypePtr g = read_def(chain(MAX_NODE_TREE_DEPTH - 1));
  ASSERT_NE(g, nullptr);
  expect_ordered(g.get());
  EXPECT_EQ(read_def(chain(MAX_NODE_TREE_DEPTH + 10)), nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In Chain: the node tree is deeper than " +
                                                    std::to_string(MAX_NODE_TREE_DEPTH) + "."});
}

TEST_F(ReaderTest, TooManyNodesIsRefusedCleanly) {
  // 14 nodes per assignment: the array would pass MAX_GENOTYPE_NODES.
  std::string t = "(def_effect Big () ";
  // 2400 assignments of 14 nodes would need 33600, above the limit of 32767, which is also the
  // largest int16_t.
  for (int i = 0; i < 2400; i++)
    t += "v" + std::to_string(i) + " = (sum13 1 1 1 1 1 1 1 1 1 1 1 1 1) ";
  t += "dest = (neg v0))";
  // A result of 0 from abort_code shows that the reader returned normally with a null genotype and
  // did not abort.
  EXPECT_EQ(abort_code([&] { EXPECT_EQ(read_def(t), nullptr); }), 0);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In Big: too many nodes (max 32767)."});
}

// The first definition is refused at its third argument, with "= 2)" still unread. The search for
// the next definition has to get past that remainder, so one bad definition does not cost the ones
// after it.
TEST_F(ReaderTest, ADefinitionAfterARefusedOneReads) {
  std::string text =
      "(def_effect Bad (Source) dest = (F Source (neg 1) a = 2) "
      "(def_effect Good (Source) dest = (neg Source))";
  readertest::read_from(text);
  char name[TOKEN_BUFFER_SIZE];
  ASSERT_EQ(read_to_next_def(name, sizeof name), 0);
  EXPECT_EQ(read_genotype_1(name), nullptr);
  ASSERT_EQ(read_to_next_def(name, sizeof name), 0);
  EXPECT_STREQ(name, "Good");
  GenotypePtr g(read_genotype_1(name));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In Bad: F has too many args with 'a', needs 2."});
}

// The order the reader gives must be the one the plain algorithm gives:
// repeated passes that swap a call with its earliest argument.
void reference_reorder(genotype *g) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int j = 0; j < g->n_nodes; j++) {
      const node &n = g->nodes[j];
      if (n.type != NODE_FUNCTION) continue;
      // The start value is larger than any index, so a call whose arguments are not counted below
      // stays where it is.
      int m = 1 << 30;
      for (int a = 0; a < n.arg_number; a++)
        if (n.arg_index[a] > 0) m = std::min(m, (int)n.arg_index[a]);
      if (m < j) {
        // For a call in slot 5 with arguments 2 and 7, m is 2: the call moves to slot 2 and the
        // argument to slot 5. Afterwards n refers to whatever node moved into slot j, so it must
        // not be used again in this step. Another pass follows because the move can upset other
        // calls.
        swap_nodes(g, j, m);
        exchanged = true;
      }
    }
  }
}

// A random arrangement of calls on earlier calls, in array order users after
// arguments (the worst order for the passes).
GenotypePtr random_dag(std::mt19937 &rng, int n) {
  genotype *g = new_genotype(n);
  g->n_nodes = n;
  for (int i = n - 1; i >= 0; i--) {
    node &nd = g->nodes[i];
    // The last three nodes are inputs, so the lowest calls have something to refer to and the
    // modulus below is at least 3.
    if (i >= n - 3) {
      nd.type = NODE_INPUT;
      continue;
    }
    nd.type = NODE_FUNCTION;
    nd.arg_number = (int8_t)(1 + rng() % 3);
    // Arguments come from slots i + 1 to n - 1, which makes cycles impossible.
    for (int a = 0; a < nd.arg_number; a++) nd.arg_index[a] = (int16_t)(i + 1 + rng() % (n - 1 - i));
  }
  // Scramble positions 1..n-1 with swap_nodes so that arguments come first.
  for (int k = 0; k < 3 * n; k++) {
    // Slot 0 is left out so that the root stays in place. i and j can be equal, so swap_nodes is
    // also called with one node given twice.
    int i = 1 + (int)(rng() % (n - 1)), j = 1 + (int)(rng() % (n - 1));
    swap_nodes(g, i, j);
  }
  return GenotypePtr(g);
}

TEST_F(ReaderTest, ReorderingMatchesThePlainPasses) {
  // A fixed seed makes a failure repeatable. n runs from 4 to 63, so beside the three inputs there
  // is at least one call.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; round++) {
    int n = 4 + (int)(rng() % 60);
    GenotypePtr a = random_dag(rng, n);
    GenotypePtr b(new_genotype(n));  // a copy of a
    b->n_nodes = n;
    memcpy(b->nodes, a->nodes, sizeof(node) * n);
    // The copied nodes still hold line pointers into the values of a, so they are turned to b's
    // own values before anything is swapped.
    set_genotype_node_lines_to_values(b.get());
    reorder_backwards_node_references(a.get());
    reference_reorder(b.get());
    expect_ordered(a.get());
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(a->nodes[i].type, b->nodes[i].type) << round << " " << i;
      EXPECT_EQ(a->nodes[i].arg_number, b->nodes[i].arg_number);
      for (int k = 0; k < a->nodes[i].arg_number; k++)
        EXPECT_EQ(a->nodes[i].arg_index[k], b->nodes[i].arg_index[k]) << round << " " << i;
      // Nodes have moved between slots, so their line pointers must have been set again to the
      // values in the new slot.
      EXPECT_EQ(a->nodes[i].line[0], &a->nodes[i].value[0]);
    }
  }
}

// Besides the contents, the references have to be exchanged, including those inside the moved
// nodes. The call from slot 1 used slot 3 and now sits in slot 3 using slot 1, and the root's
// arguments 1 and 3 become 3 and 1.
TEST_F(ReaderTest, SwapNodesExchangesNodesAndTheirReferences) {
  GenotypePtr g(new_genotype(4));
  g->n_nodes = 4;
  g->nodes[0].type = NODE_FUNCTION;
  g->nodes[0].arg_number = 2;
  g->nodes[0].arg_index[0] = 1;
  g->nodes[0].arg_index[1] = 3;
  g->nodes[1].type = NODE_FUNCTION;
  g->nodes[1].arg_number = 1;
  g->nodes[1].arg_index[0] = 3;
  g->nodes[3].type = NODE_CONSTANT;
  g->nodes[3].value[0] = 77;
  swap_nodes(g.get(), 1, 3);
  EXPECT_EQ(g->nodes[1].type, NODE_CONSTANT);
  EXPECT_EQ(g->nodes[1].value[0], 77);
  EXPECT_EQ(g->nodes[1].line[0], &g->nodes[1].value[0]);
  EXPECT_EQ(g->nodes[3].type, NODE_FUNCTION);
  EXPECT_EQ(g->nodes[3].arg_index[0], 1);
  EXPECT_EQ(g->nodes[0].arg_index[0], 3);
  EXPECT_EQ(g->nodes[0].arg_index[1], 1);
}

TEST_F(ReaderTest, Lookups) {
  EXPECT_EQ(get_fun_info_from_name("neg"), &fun_infos[2]);
  EXPECT_EQ(get_fun_info_from_name("Neg"), nullptr);
  EXPECT_EQ(get_fun_info_from_name(""), nullptr);
  clear_fun_info_array();
  EXPECT_EQ(get_fun_info_from_name("neg"), nullptr);

  genotype *g = new_genotype();
  g->input_names[0] = "Source";
  // An input named like a built-in variable wins: "x" gives 4, the second image, while "X" still
  // finds the built-in one at 0.
  g->input_names[1] = "x";
  const struct {
    const char *name;
    int var_index;
  } cases[] = {{"Source", 3}, {"x", 4}, {"X", 0}, {"XY", 2}, {"_clip3", 5}, {"_image4", 6},
               {"source", -1}, {"", -1}, {"Output", -1}};
  for (const auto &c : cases) EXPECT_EQ(var_index_from_name(c.name, g), c.var_index) << c.name;
  free_genotype(g);

  // 99 is a marker: a failed read must leave the variable untouched. Reading stops at the first
  // character that is not a digit, and numbers out of range are clamped to the limits of int.
  int n = 99;
  const struct {
    const char *token;
    int result, value;
  } ints[] = {{"12", 1, 12}, {" -3x", 1, -3}, {"+7", 1, 7}, {"x1", 0, 99}, {"-", 0, 99},
              {"99999999999", 1, 2147483647}, {"-99999999999", 1, -2147483647 - 1}};
  for (const auto &c : ints) {
    n = 99;
    EXPECT_EQ(read_decimal_int(c.token, &n), c.result) << c.token;
    EXPECT_EQ(n, c.value) << c.token;
  }
}

// --- Hooks -------------------------------------------------------------------

void four_channel_sources(uint8_t var_elnums[7], uint8_t *default_image_elnum) {
  var_elnums[VAR_IMAGE1] = 4;
  *default_image_elnum = 3;
}

TEST_F(ReaderTest, ElementCountsComeFromTheRenderState) {
  reader_elnums_fun old = set_reader_elnums_fun(four_channel_sources);
  GenotypePtr g = read_def("(def_effect E (Source) dest = (+ Source Output))");
  // The old hook goes back before the ASSERT, which would leave the test at once on failure and
  // keep this one installed for later tests.
  set_reader_elnums_fun(old);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->nodes[g->nodes[0].arg_index[0]].elnum, 4);
  EXPECT_EQ(g->nodes[g->nodes[0].arg_index[1]].elnum, 3);
}

// The hook is a plain function without a context argument, so the name it receives is passed back
// through this global.
std::string compiled_name;
int compile_ok(genotype *g, const char *name) {
  compiled_name = name;
  // The reader's own steps ran first.
  EXPECT_EQ(g->nodes[0].args[0], &g->nodes[g->nodes[0].arg_index[0]]);
  return 0;
}
// A result other than 0 makes the reader give up the genotype and return null; the message comes
// from the hook itself.
int compile_fails(genotype *, const char *name) {
  Q_error(8, "In %s: %s has an invalid combo of arg types.", name, "_neg");
  return -1;
}
// This one leaves through the abort and returns nothing. Its argument 1 is the code that
// abort_code reports.
int compile_aborts(genotype *, const char *) {
  Q_error(8, "broken");
  abort_to_top_level_cxx(1);
}

TEST_F(ReaderTest, TheCompilePassesRunAfterReading) {
  set_genotype_compile_fun(compile_ok);
  EXPECT_NE(read_def("(def_effect Glow_B () dest = (neg x))"), nullptr);
  EXPECT_EQ(compiled_name, "Glow_B");

  set_genotype_compile_fun(compile_fails);
  EXPECT_EQ(read_def("(def_effect Glow_B () dest = (neg x))"), nullptr);
  EXPECT_TRUE(errors.has(8, "In Glow_B: _neg has an invalid combo of arg types."));

  // An abort inside frees the half-built genotype (the leak checker watches).
  set_genotype_compile_fun(compile_aborts);
  EXPECT_EQ(abort_code([] { read_def("(def_effect Glow_B () dest = (neg x))"); }), 1);
  // TearDown restores only the "#ref" hook, so this one has to be removed by hand or later tests
  // would still run it.
  set_genotype_compile_fun(nullptr);
}

// The parser has one shared state, so the outer text is saved before the inner one is opened and
// restored afterwards; otherwise reading could not go on behind "#ref Other". The inner text ends
// with its own ")", for which read_genotype_assignments returns 1, and this is turned into the 0
// that means success here.
int read_other(const char *name, genotype *g) {
  EXPECT_STREQ(name, "Other");
  std::string text = "b = 0.5 )";
  parser_state outer;
  save_parser_state(&outer);
  open_reading_from_string(text.c_str());
  int r = read_genotype_assignments(g);
  restore_parser_state(&outer);
  return r == 1 ? 0 : -1;
}

// b is defined only in the other text, yet it becomes an ordinary parameter of this genotype
// because both texts are read into the same one.
TEST_F(ReaderTest, RefReadsAnotherDefinitionsAssignments) {
  set_genotype_ref_fun(read_other);
  GenotypePtr g = read_def("(def_effect R () #ref Other dest = (neg b))");
  set_genotype_ref_fun(nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n_params, 1);
  EXPECT_STREQ(g->params[0]->name, "b");
}

}  // namespace
