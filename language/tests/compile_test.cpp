// The compile sequence: the passes in their order behind the reader, the
// selected effect after a compile (and the previous one back after a failed
// one), the dump between passes, and the fixture definitions.
#include "language/compile.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "language/reader.h"
#include "passes_testutil.h"
#include "runtime/debug.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using passtest::find_node;
using passtest::kernel_id;
using vztest::ErrorCapture;

// Runs whole definitions through the reader and the passes behind it, then looks at the traces
// they leave: fields and flags of the nodes, the selected effect in the globals, dump text and
// messages. The passes hang on a compile hook that the reader calls, so they can be taken out and
// put back. Tests that flip a process-wide switch, such as the tables flag, the hook or the dump
// flag, set it back themselves, and the order of those steps matters.
class CompileTest : public passtest::PassesTest {
};

// Runs f on a new thread of the given stack size and waits for it.
void run_on_stack(size_t bytes, const std::function<void()> &f) {
  // A failed ASSERT below leaves only this helper, not the calling test, so callers need result
  // variables that show whether f ran.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // A pthread entry point is a plain function, so the lambda captures nothing and f travels
  // through the void pointer.
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  // Passing the address of f is sound because the join below keeps the caller, and with it f,
  // alive until the thread ends.
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A definition nested to the reader's limit, directly or through variables,
// compiles on a thread of 512 KB (a host may load the plug-in on one, and
// the address checker's larger frames fit it too); one level more is
// refused with a message, not a crash.
TEST_F(CompileTest, ADefinitionNestedToTheLimitCompilesOnASmallStack) {
  const size_t stack = 512 * 1024;
  // One + call per level: nested(2) gives (+ (+ Source 1) 1).
  auto nested = [](int depth) {
    std::string t = "(def_effect Deep (Source) dest = ";
    for (int k = 0; k < depth; k++) t += "(+ ";
    t += "Source";
    for (int k = 0; k < depth; k++) t += " 1)";
    return t + ")";
  };
  // The same number of calls without nested text: chain(3) gives v1 = (+ Source 1), v2 = (+ v1 1)
  // and dest = (+ v2 1). Only the finished tree is deep, so the reader's nesting check does not
  // see it and the tree depth check has to refuse it.
  auto chain = [](int depth) {
    std::string t = "(def_effect Deep (Source) v1 = (+ Source 1) ";
    for (int k = 2; k < depth; k++) t += "v" + std::to_string(k) + " = (+ v" + std::to_string(k - 1) + " 1) ";
    return t + "dest = (+ v" + std::to_string(depth - 1) + " 1))";
  };
  const struct {
    std::string text;
    const char *refusal;  // null: compiles
  } cases[] = {
      {nested(MAX_NODE_TREE_DEPTH), nullptr},
      {chain(MAX_NODE_TREE_DEPTH + 1), nullptr},  // the root call counts as level 0 here
      {nested(MAX_NODE_TREE_DEPTH + 1), "In Deep: expressions are nested deeper than "},
      {chain(MAX_NODE_TREE_DEPTH + 2), "In Deep: the node tree is deeper than "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    ErrorCapture errors;
    bool compiled = false;
    // Neither starting value is that of a good compile, so a thread that failed to start cannot
    // pass for one.
    int code = -1;
    // abort_code sits inside the thread, so an abort during the compile is caught on the small
    // stack where it happens.
    run_on_stack(stack, [&] { code = abort_code([&] { compiled = compile_text(c.text) != nullptr; }); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(compiled, c.refusal == nullptr);
    // The table holds the message up to the number; the limit and the full stop are added here.
    if (c.refusal)
      EXPECT_TRUE(errors.has(8, c.refusal + std::to_string(MAX_NODE_TREE_DEPTH) + "."));
    else
      EXPECT_EQ(errors.count(), 0u);
  }
}

TEST_F(CompileTest, ReadingNeedsTheTables) {
  // Pretends that the tables were not set up. The flag is put back before the second compile,
  // which shows that the same text is fine otherwise.
  tables_initialized_p = 0;
  {
    ErrorCapture errors;
    EXPECT_FALSE(compile_text("(def_effect T (Source) dest = (+ Source 1))"));
    EXPECT_TRUE(errors.has(8, "read_genotype: need to set_tables_and_globals."));
  }
  tables_initialized_p = 1;
  EXPECT_TRUE(compile_text("(def_effect T (Source) dest = (+ Source 1))"));
}

TEST_F(CompileTest, EveryPassHasRun) {
  // Chosen so that each pass has something to mark: p is a constant and steers the if, c is built
  // from constants only, and b depends on Source.
  auto g = compile_text(
      "(def_effect T (Source) p = 0.5 c = (blur (noise p) 3) b = (blur (+ Source 1) 2) "
      "dest = (if+ p (+ b c) Source))");
  ASSERT_TRUE(g);
  node *root = &g->nodes[0], *b = find_node(g.get(), "b"), *c = find_node(g.get(), "c");
  EXPECT_EQ(kernel_id(root->fun_ptr), 6133);                       // binding
  EXPECT_EQ(g->bound_input_elnums[0], 3);                           // bound counts
  EXPECT_EQ(root->if_kind, 2);                                      // constant pass
  // b reads Source and so varies with time; c has no such input and must not be marked.
  EXPECT_TRUE(b->flags & NODE_TIME_VARIED_P);                       // time-variation pass
  EXPECT_FALSE(c->flags & NODE_TIME_VARIED_P);
  EXPECT_EQ(globals_or_defaults()->effect_genotype, g.get());       // the selected effect
  EXPECT_EQ(c->preserve, 1);                                        // image indices
  EXPECT_EQ(b->image_count, 3);
  EXPECT_FALSE(c->flags & NODE_ENABLE_SKIP_PIXELS_P);               // skip pixels
  EXPECT_TRUE(g->flags & GENOTYPE_MORE_SOURCE_AREA_NEEDED_P);
  EXPECT_TRUE(g->more_flags & MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P);
  // pass_arg must be back at -1 in every node once all passes are done.
  for (int i = 0; i < g->n_nodes; i++) EXPECT_EQ(g->nodes[i].pass_arg, -1) << i;
}

TEST_F(CompileTest, AFailedDefinitionLeavesThePreviousSelection) {
  auto first = compile_text("(def_effect First (Source) dest = (+ Source 1))");
  ASSERT_TRUE(first);
  ASSERT_EQ(globals_or_defaults()->effect_genotype, first.get());
  {
    ErrorCapture errors;
    std::string text = "(def_effect T (Source) dest = ";
    // Builds 39 nested sums over 40 blurs. All the blurs wait for the innermost sum, and 40
    // results of 3 planes make 120, more than the 100 planes of the ordinary pool.
    for (int k = 1; k < 40; k++) text += "(+ (blur Source " + std::to_string(k) + ") ";
    text += "(blur Source 40)" + std::string(39, ')') + ")";
    EXPECT_FALSE(compile_text(text));
    EXPECT_EQ(globals_or_defaults()->effect_genotype, first.get());
  }
  {
    ErrorCapture errors;
    // Stays in force for the next block too, which relies on Source having 4 elements.
    globals_or_defaults()->var_elnums[VAR_IMAGE1] = 4;
    // This failure aborts in the middle of the compile instead of returning null, and the earlier
    // selection must still be back afterwards.
    EXPECT_EQ(abort_code([] { compile_text("(def_effect T (Source) dest = (wide Source))"); }), 1);
    EXPECT_EQ(globals_or_defaults()->effect_genotype, first.get());
  }
  {
    ErrorCapture errors;
    EXPECT_FALSE(compile_text("(def_effect T (Source) dest = (rgb_only Source))"));
    EXPECT_TRUE(errors.has(8, "rgb_only arg elnums: _image has 4.\n"));
    EXPECT_TRUE(errors.has(8, "In T: _rgb_only has an invalid combo of arg types."));
    EXPECT_EQ(globals_or_defaults()->effect_genotype, first.get());
  }
}

TEST_F(CompileTest, WithoutThePassesTheReaderHandsBackTheTreeAsRead) {
  // Without the hook nothing binds the nodes, so fun_ptr stays null although the definition was
  // read.
  set_genotype_compile_fun(nullptr);
  auto g = compile_text("(def_effect T (Source) dest = (+ Source 1))");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->nodes[0].fun_ptr, nullptr);
  install_compile_passes();
  g = compile_text("(def_effect T (Source) dest = (+ Source 1))");
  ASSERT_TRUE(g);
  EXPECT_EQ(kernel_id(g->nodes[0].fun_ptr), 31);
}

TEST_F(CompileTest, DumpBetweenPasses) {
  vztest::DebugCapture debug;
  compile_dump_p = 1;
  auto g = compile_text("(def_effect Dumped (Source) dest = (blur Source 2))");
  // Switched off before the ASSERT, so that a failed compile cannot leave dumping on for later
  // tests.
  compile_dump_p = 0;
  ASSERT_TRUE(g);
  std::string text = debug.text();
  // Each pass named here must have written its own heading, with the effect's name in front.
  for (const char *pass : {"binding", "constant flags", "image indices", "source area"})
    EXPECT_NE(text.find(std::string("Dumped after ") + pass + ":\n"), std::string::npos) << pass;
  EXPECT_NE(text.find("_blur"), std::string::npos);
}

TEST_F(CompileTest, FortyFixtureDefinitions) {
  ErrorCapture errors;  // the fixtures' expected warnings
  auto all = passtest::compile_all(passtest::fixture_text());
  ASSERT_EQ(all.size(), 40u);
  for (size_t i = 0; i < all.size(); i++) {
    ASSERT_TRUE(all[i]) << "definition " << i;
    // The check returns one text per violation; an empty list means that no planes were reused
    // while still being read.
    EXPECT_EQ(passtest::plane_liveness_violations(all[i].get()), std::vector<std::string>{})
        << all[i]->name;
  }
  // Level 7 is a warning. An error at level 8 would fail here even if its definition had compiled.
  for (const auto &r : errors.records()) EXPECT_EQ(r.level, 7) << r.text;
}

}  // namespace
