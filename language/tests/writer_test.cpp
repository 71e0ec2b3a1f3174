// The effect definition writer: the text of each node kind, the block and
// file formats, who closes the stream, and the limits on trees that would
// print without end.
#include "language/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/tests/reader_testutil.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

using readertest::dump;
using readertest::GenotypePtr;
using readertest::written;
using vztest::ErrorCapture;

// Gives a node its own heap copy of the name, so a name built in a temporary string, as in the
// Doubling test, outlives the call.
char *copy(const char *s) { return malloc_copy_string_func(s, 0, 0, 0); }

// Builds genotypes node by node, in array order.
struct Builder {
  GenotypePtr g;
  explicit Builder(const char *name) : g(new_genotype(4)) { g->name = name; }
  // Appends a node and returns its index, not a pointer, because a later add may have to grow the
  // array. The node added first is the root: the writer prints it after "dest =".
  int add(int8_t type, const char *name) {
    maybe_grow_genotype_node_array(g.get(), 1);
    int i = g->n_nodes++;
    g->nodes[i].type = type;
    if (name) g->nodes[i].name = copy(name);
    set_node_lines_to_values(&g->nodes[i]);
    return i;
  }
  // Values are fixed point with 4096 as one, so 2048 prints as 0.5. The number of values becomes
  // the element count.
  int constant(std::vector<int32_t> values) {
    int i = add(NODE_CONSTANT, nullptr);
    g->nodes[i].elnum = (int8_t)values.size();
    for (size_t e = 0; e < values.size(); e++) g->nodes[i].value[e] = values[e];
    return i;
  }
  // Arguments are stored as indices, so a node may be named twice or be shared by several calls.
  // Both the call and its arguments must already have been added.
  void call(int i, std::vector<int> args) {
    g->nodes[i].arg_number = (int8_t)args.size();
    for (size_t k = 0; k < args.size(); k++) g->nodes[i].arg_index[k] = (int16_t)args[k];
  }
  // Run this after the last add and call, since it links the arguments from the finished indices.
  // The builder still owns the genotype it returns.
  genotype *done() {
    set_genotype_arg_ptrs(g.get());
    return g.get();
  }
};

// Glow A: its root an unnamed call of F on the input x and the constant 0.5.
GenotypePtr glow_a() {
  Builder b("Glow A");
  int root = b.add(NODE_FUNCTION, "_F");
  int x = b.add(NODE_INPUT, "x");
  int half = b.constant({2048});
  b.call(root, {x, half});
  b.done();
  // The pointer is a member of a local object, so it would not be moved out without the explicit
  // move.
  return std::move(b.g);
}

TEST(WriterTest, AnUnnamedCallOnAnInputAndAConstant) {
  GenotypePtr g = glow_a();
  EXPECT_EQ(dump(g.get()), "(def Glow A\n  dest = (_F x 0.5)\n)\n");
}

TEST(WriterTest, ConstantsAndNames) {
  const struct {
    std::vector<int32_t> values;
    const char *text;
  } constants[] = {
      {{4096, 2048, 1024}, " [1 0.5 0.25]"},
      {{4095}, " 0.999756"},
      {{-6144}, " -1.5"},
      {{0, 4096}, " [0 1]"},
      {{1, 2, 3, 4}, " [0.000244141 0.000488281 0.000732422 0.000976562]"},
      {{2147483647}, " 524288"},
  };
  // Numbers print with six significant digits: 4095 / 4096 becomes 0.999756, and 2147483647 /
  // 4096, just below 524288, rounds up to it. The leading space belongs to the item, and brackets
  // appear only from two elements on.
  for (const auto &c : constants) {
    Builder b("C");
    int i = b.constant(c.values);
    node *n = &b.done()->nodes[i];
    EXPECT_EQ(written([n](FILE *f) { write_node_tree(f, n); }), c.text);
  }

  // The input is an argument of both calls and is printed at each place, while the inner call is
  // nested in its own parentheses. Text follows argument order, not the order in which nodes were
  // added.
  Builder b("Names");
  int root = b.add(NODE_FUNCTION, "soft");
  int out = b.add(NODE_OUTPUT, "Output");
  int src = b.add(NODE_INPUT, "_image2");
  int inner = b.add(NODE_FUNCTION, "_neg");
  b.call(root, {out, inner, src});
  b.call(inner, {src});
  EXPECT_EQ(dump(b.done()), "(def Names\n  dest = (soft Output (_neg _image2) _image2)\n)\n");
}

TEST(WriterTest, UnnamedGenotypesAndUnknownNodes) {
  ErrorCapture errors;
  Builder b("");
  int root = b.add(NODE_FUNCTION, "_F");
  // The unset node is reported and adds no text, so the call prints with its other argument alone.
  int cleared = b.add(NODE_UNSET, nullptr);
  int one = b.constant({4096});
  b.call(root, {cleared, one});
  EXPECT_EQ(dump(b.done()), "(def noname\n  dest = (_F 1)\n)\n");
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{{8, "write_node_tree: unknown node type."}}));
}

TEST(WriterTest, WriteGenotypeClosesItsStream) {
  vztest::ScratchConfigDir dir;
  std::string path = dir.file("one.text");
  GenotypePtr g = glow_a();
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  write_genotype(f, g.get());  // f is closed and flushed here
  EXPECT_EQ(vztest::read_whole_file(path), "(def Glow A\n  dest = (_F x 0.5)\n)\n");
}

TEST(WriterTest, SavingWritesTheHeaderAndEveryGenotypeInOneFile) {
  vztest::ScratchConfigDir dir;
  std::string path = dir.file("defs.text");
  GenotypePtr a = glow_a();
  Builder b("Second");
  b.constant({4096, 0, 0});
  b.done();
  genotype *gs[] = {a.get(), b.g.get()};
  save_genotypes_to_file(gs, 2, path.c_str());
  EXPECT_EQ(vztest::read_whole_file(path),
            "// Number of defs: 2.\n\n"
            "\n(def Glow A\n  dest = (_F x 0.5)\n)\n"
            "\n(def Second\n  dest = [1 0 0]\n)\n");

  // Each save replaces the earlier content. With a count of zero or less only the header is
  // written, showing the count as passed.
  save_genotypes_to_file(gs, 0, path.c_str());
  EXPECT_EQ(vztest::read_whole_file(path), "// Number of defs: 0.\n\n");
  save_genotypes_to_file(gs, -3, path.c_str());
  EXPECT_EQ(vztest::read_whole_file(path), "// Number of defs: -3.\n\n");
}

// The directory does not exist, so the open fails. One error is reported before the unwind with
// code 1.
TEST(WriterTest, AFileThatDoesNotOpenIsReportedAndAborts) {
  ErrorCapture errors;
  GenotypePtr g = glow_a();
  genotype *gs[] = {g.get()};
  EXPECT_EQ(readertest::abort_code([&] { save_genotypes_to_file(gs, 1, "/nonexistent/dir/defs.text"); }),
            1);
  EXPECT_EQ(errors.count(), 1u);
}

TEST(WriterTest, SharedTreesThatWouldPrintWithoutEndAreCut) {
  ErrorCapture errors;
  // a40 = (+ a39 a39) ... prints 2^40 leaves; the text stops after the limit.
  Builder b("Doubling");
  std::vector<int> calls;
  // The call at position k is named a(40 - k), which makes a40 the root and a0 the last call. The
  // 42 nodes stay few because both arguments of a call are the same node.
  for (int k = 0; k <= 40; k++) calls.push_back(b.add(NODE_FUNCTION, ("a" + std::to_string(40 - k)).c_str()));
  int leaf = b.constant({4096});
  for (int k = 0; k < 40; k++) b.call(calls[k], {calls[k + 1], calls[k + 1]});
  b.call(calls[40], {leaf, leaf});
  std::string text = dump(b.done());
  // One report is expected for the whole tree, however many calls are still open when the limit is
  // reached.
  EXPECT_EQ(errors.texts(), std::vector<std::string>{
                                "write_node_tree: tree of more than 1048576 items, not written further."});
  // A loose bound: fewer than 20 bytes on average for each of the 1048576 permitted items.
  EXPECT_LT(text.size(), 20u * 1048576u);
  EXPECT_EQ(text.substr(0, 35), "(def Doubling\n  dest = (a40 (a39 (a");
  // The definition is still closed after the cut.
  EXPECT_EQ(text.substr(text.size() - 3), "\n)\n");
}

TEST(WriterTest, TreesDeeperThanTheLimitAreCut) {
  ErrorCapture errors;
  Builder b("Deep");
  int prev = b.add(NODE_FUNCTION, "_neg");
  // A chain of single-argument calls grows only in depth. With the first node it holds
  // MAX_NODE_TREE_DEPTH + 6 calls, so the input at its end lies beyond the limit.
  for (int k = 0; k < MAX_NODE_TREE_DEPTH + 5; k++) {
    int next = b.add(NODE_FUNCTION, "_neg");
    b.call(prev, {next});
    prev = next;
  }
  int x = b.add(NODE_INPUT, "x");
  b.call(prev, {x});
  std::string text = dump(b.done());
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"write_node_tree: tree deeper than " +
                                                    std::to_string(MAX_NODE_TREE_DEPTH) + "."});
  // The input's name must be missing from the text, which shows that the writer stopped before the
  // end of the chain.
  EXPECT_EQ(text.find(" x"), std::string::npos);
}

}  // namespace
