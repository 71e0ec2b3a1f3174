// Node links and node storage: argument pointers, growth of the node array,
// constant padding, the node predicates, and freeing a genotype with all it
// owns (the leak checker verifies that nothing is left behind).
#include "language/nodestore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "language/param.h"
#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

using vztest::ErrorCapture;
using vztest::ErrorRecord;

using vztest::abort_code;

// A genotype with n zeroed nodes in an array of exactly n slots.
genotype *make_genotype(int n) {
  genotype *g = new_genotype();
  if (n > 0) {
    g->nodes = (node *)malloc_check_fun((int)(n * sizeof(node)), 0, 0);
    memset(g->nodes, 0, n * sizeof(node));
  }
  g->n_nodes = n;
  g->node_capacity = n;
  set_genotype_node_lines_to_values(g);
  return g;
}

void make_call(genotype *g, int i, std::vector<int> args) {
  node *n = &g->nodes[i];
  n->type = NODE_FUNCTION;
  n->arg_number = (int8_t)args.size();
  for (size_t j = 0; j < args.size(); j++) n->arg_index[j] = (int16_t)args[j];
}

void expect_linked(const genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    for (int e = 0; e < 4; e++) EXPECT_EQ(n->line[e], &n->value[e]) << i;
    for (int j = 0; j < n->arg_number; j++) {
      if (n->arg_index[j] <= 0) continue;
      const node *arg = &g->nodes[n->arg_index[j]];
      EXPECT_EQ(n->args[j], arg) << i << "/" << j;
      EXPECT_EQ(n->arg_values[j], arg->value) << i << "/" << j;
      EXPECT_EQ(n->arg_lines[j], arg->line) << i << "/" << j;
    }
  }
}

// --- Links --------------------------------------------------------------

TEST(NodeStoreLinks, ArgumentPointersFollowTheIndices) {
  genotype *g = make_genotype(5);
  make_call(g, 0, {1, 2});
  make_call(g, 1, {3, 4});
  make_call(g, 2, {4});  // node 4 is shared by nodes 1 and 2
  set_genotype_arg_ptrs(g);
  expect_linked(g);
  EXPECT_EQ(g->nodes[1].args[1], g->nodes[2].args[0]);
  // The evaluator reads an argument's element e through arg_lines[j][e].
  g->nodes[4].value[2] = 777;
  EXPECT_EQ(*g->nodes[1].arg_lines[1][2], 777);
  EXPECT_EQ(g->nodes[2].arg_values[0][2], 777);
  free_genotype(g);
}

TEST(NodeStoreLinks, UnsetIndexKeepsOldPointersUnderSetAndPointsAtRootUnderUpdate) {
  genotype *g = make_genotype(3);
  make_call(g, 1, {0, 2});
  node marker{};
  g->nodes[1].args[0] = &marker;
  set_genotype_arg_ptrs(g);
  EXPECT_EQ(g->nodes[1].args[0], &marker);
  EXPECT_EQ(g->nodes[1].args[1], &g->nodes[2]);
  update_genotype_arg_ptrs(g);
  EXPECT_EQ(g->nodes[1].args[0], &g->nodes[0]);
  EXPECT_EQ(g->nodes[1].arg_values[0], g->nodes[0].value);
  EXPECT_EQ(g->nodes[1].arg_lines[0], g->nodes[0].line);
  free_genotype(g);
}

TEST(NodeStoreLinks, UpdateRepointsACopiedArray) {
  genotype *g = make_genotype(3);
  make_call(g, 0, {1, 2});
  set_genotype_arg_ptrs(g);
  node *copy = (node *)malloc_check_fun(3 * sizeof(node), 0, 0);
  memcpy(copy, g->nodes, 3 * sizeof(node));
  free_check_fun(g->nodes, 0, 0);
  g->nodes = copy;
  set_genotype_node_lines_to_values(g);
  update_genotype_arg_ptrs(g);
  expect_linked(g);
  free_genotype(g);
}

struct BrokenCase {
  const char *what;
  int arg_number;
  int index;
  ErrorRecord report;
};

TEST(NodeStoreLinks, BrokenNodesAreReportedAndAbort) {
  const BrokenCase cases[] = {
      {"uncleared", 14, 1, {8, "node 2, set_genotype_arg_ptrs: uncleared node"}},
      {"index past the array", 1, 3, {8, "node 2, argument 0: index 3 is outside the node array (3 nodes)"}},
      {"negative index", 1, -5, {8, "node 2, argument 0: index -5 is outside the node array (3 nodes)"}},
  };
  for (const BrokenCase &c : cases) {
    for (bool update : {false, true}) {
      if (!update && c.index < 0) continue;  // set skips indices of 0 and below
      genotype *g = make_genotype(3);
      g->nodes[2].type = NODE_FUNCTION;
      g->nodes[2].arg_number = (int8_t)c.arg_number;
      for (int j = 0; j < MAX_ARG_NUMBER; j++) g->nodes[2].arg_index[j] = (int16_t)c.index;
      ErrorCapture errors;
      EXPECT_EQ(abort_code([&] { update ? update_genotype_arg_ptrs(g) : set_genotype_arg_ptrs(g); }), 1)
          << c.what;
      EXPECT_EQ(errors.records(), std::vector<ErrorRecord>{c.report}) << c.what << " " << update;
      free_genotype(g);
    }
  }
}

TEST(NodeStoreLinks, NegativeIndexIsSkippedBySet) {
  genotype *g = make_genotype(2);
  make_call(g, 1, {-4});
  ErrorCapture errors;
  set_genotype_arg_ptrs(g);
  EXPECT_EQ(g->nodes[1].args[0], nullptr);
  EXPECT_EQ(errors.count(), 0u);
  free_genotype(g);
}

// --- Growth -------------------------------------------------------------

TEST(NodeStoreGrowth, GrowsToRequestPlusTwelveAndRelinks) {
  genotype *g = make_genotype(5);
  make_call(g, 0, {1, 3});
  make_call(g, 1, {2, 4});
  g->nodes[3].value[0] = 42;
  set_genotype_arg_ptrs(g);
  node *old = g->nodes;
  EXPECT_EQ(maybe_grow_genotype_node_array(g, 1), 1);
  EXPECT_EQ(g->node_capacity, 18);
  EXPECT_EQ(g->n_nodes, 5);
  EXPECT_NE(g->nodes, old);
  EXPECT_EQ(g->nodes[3].value[0], 42);
  expect_linked(g);
  for (int i = 5; i < 18; i++) {
    const unsigned char *bytes = (const unsigned char *)&g->nodes[i];
    for (size_t b = 0; b < sizeof(node); b++) ASSERT_EQ(bytes[b], 0) << "slot " << i;
  }
  free_genotype(g);
}

struct GrowCase {
  int n_nodes, capacity, request;
  int result, new_capacity;
};

TEST(NodeStoreGrowth, GrowsOnlyWhenThereIsNoRoom) {
  const GrowCase cases[] = {
      {5, 5, 0, 0, 5},   {5, 6, 1, 0, 6},   {5, 5, 1, 1, 18}, {0, 0, 12, 1, 24},
      {1, 12, 11, 0, 12}, {1, 12, 12, 1, 25}, {5, 5, -3, 0, 5},
  };
  for (const GrowCase &c : cases) {
    genotype *g = make_genotype(c.capacity);
    g->n_nodes = c.n_nodes;
    EXPECT_EQ(maybe_grow_genotype_node_array(g, c.request), c.result) << c.n_nodes << "+" << c.request;
    EXPECT_EQ(g->node_capacity, c.new_capacity) << c.n_nodes << "+" << c.request;
    free_genotype(g);
  }
}

TEST(NodeStoreGrowth, ReaderLikeGrowthOfALongChain) {
  // Append one function node at a time, each using the next as its argument,
  // the way the reader appends nodes while it reads nested calls.
  genotype *g = new_genotype();
  g->name = "Chain";
  maybe_grow_genotype_node_array(g, 1);
  g->n_nodes = 1;
  for (int i = 1; i < 3000; i++) {
    maybe_grow_genotype_node_array(g, 1);
    make_call(g, i - 1, {i});
    g->n_nodes = i + 1;
    g->nodes[i].name = malloc_copy_string_func(("n" + std::to_string(i)).c_str(), 0, 0, 0);
    g->nodes[i].value[0] = i;
  }
  set_genotype_node_lines_to_values(g);
  set_genotype_arg_ptrs(g);
  expect_linked(g);
  EXPECT_EQ(*g->nodes[2998].arg_values[0], 2999);
  EXPECT_GE(g->node_capacity, 3000);
  free_genotype(g);
}

TEST(NodeStoreGrowth, NodeCountIsCappedByTheIndexRange) {
  genotype *g = new_genotype();
  g->name = "Huge";
  g->n_nodes = MAX_GENOTYPE_NODES - 5;  // pretend; nothing is touched before the check
  ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { maybe_grow_genotype_node_array(g, 10); }), 1);
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, "Huge: too many nodes (32772, max 32767)"}}));
  g->n_nodes = 0;
  free_genotype(g);
}

TEST(NodeStoreGrowth, UnclearedNodeAbortsGrowth) {
  genotype *g = make_genotype(2);
  g->nodes[1].arg_number = 20;
  ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { maybe_grow_genotype_node_array(g, 4); }), 1);
  EXPECT_TRUE(errors.has(8, "node 1, set_genotype_arg_ptrs: uncleared node"));
  g->nodes[1].arg_number = 0;
  free_genotype(g);
}

// --- Padding and predicates ---------------------------------------------

struct PadCase {
  int elnum;
  int32_t in[4];
  int32_t out[4];
};

TEST(NodeStorePadding, FillsTheElementsAboveElnum) {
  const PadCase cases[] = {
      {1, {1024, 9, 9, 9}, {1024, 1024, 1024, 1024}},
      {2, {1, 2, 9, 9}, {1, 2, 2, 2}},
      {3, {1, 2, 3, 9}, {1, 2, 3, 4096}},
      {4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {5, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {-1, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const PadCase &c : cases) {
    node n{};
    n.elnum = (int8_t)c.elnum;
    memcpy(n.value, c.in, sizeof n.value);
    pad_constant_node_values(&n);
    for (int e = 0; e < 4; e++) EXPECT_EQ(n.value[e], c.out[e]) << "elnum " << c.elnum << " e " << e;
  }
}

struct PredicateCase {
  int type, var_index, image_count;
  int function, images, source;
};

TEST(NodeStorePredicates, AnswerFromTypeVarIndexAndImageCount) {
  const PredicateCase cases[] = {
      {NODE_FUNCTION, 0, 0, 1, 0, 0}, {NODE_FUNCTION, 5, 3, 1, 1, 0}, {NODE_CONSTANT, 0, 0, 0, 0, 0},
      {NODE_INPUT, VAR_X, 0, 0, 0, 0}, {NODE_INPUT, VAR_XY, 0, 0, 0, 0}, {NODE_INPUT, VAR_IMAGE1, 0, 0, 0, 1},
      {NODE_INPUT, VAR_IMAGE4, 0, 0, 0, 1}, {NODE_OUTPUT, 6, 0, 0, 0, 0}, {NODE_UNSET, 4, -1, 0, 0, 0},
  };
  for (const PredicateCase &c : cases) {
    node n{};
    n.type = (int8_t)c.type;
    n.var_index = (int8_t)c.var_index;
    n.image_count = (int8_t)c.image_count;
    EXPECT_EQ(function_node_p(&n), c.function) << c.type << "/" << c.var_index;
    EXPECT_EQ(node_has_images_p(&n), c.images) << c.type << "/" << c.var_index;
    EXPECT_EQ(source_node_p(&n), c.source) << c.type << "/" << c.var_index;
  }
}

// --- Freeing --------------------------------------------------------------

Param *named_param(const char *name) { return param_new(PARAM_TYPE_FLOAT, malloc_copy_string_func(name, 0, 0, 0)); }

TEST(NodeStoreFree, ReleasesEverythingTheGenotypeOwns) {
  genotype *g = make_genotype(4);
  g->name = "Everything";
  g->input_names[0] = "Source";
  for (int i = 0; i < 4; i++) {
    g->nodes[i].name = malloc_copy_string_func(("node" + std::to_string(i)).c_str(), 0, 0, 0);
    g->nodes[i].need_rect = (rect *)malloc_check_fun(16, 0, 0);
  }
  g->n_pages = 2;
  g->pages[0].name = malloc_copy_string_func("Page", 0, 0, 0);
  g->pages[1].name = malloc_copy_string_func(" ", 0, 0, 0);
  g->n_groups = 1;
  g->groups[0].name = malloc_copy_string_func("Group", 0, 0, 0);
  g->effect_popup_name = malloc_copy_string_func("Mode", 0, 0, 0);
  g->n_params = 3;
  for (int i = 0; i < 3; i++) g->params[i] = named_param(("p" + std::to_string(i)).c_str());
  g->n_widget_slots = 3;
  g->widget_slots = (widget_slot *)malloc_check_fun(3 * sizeof(widget_slot), 0, 0);
  g->widget_slots[0].enable_param = named_param("Show Center");
  g->widget_slots[1].enable_param = nullptr;
  g->widget_slots[2].enable_param = named_param("Show Size");
  free_genotype(g);  // the leak checker fails the test if anything is left
}

TEST(NodeStoreFree, SharedParameterOutlivesTheFirstHolder) {
  Param *shared = named_param("amount");
  genotype *a = make_genotype(1);
  genotype *b = make_genotype(1);
  a->n_params = b->n_params = 1;
  a->params[0] = shared;
  b->params[0] = param_add_ref(shared);
  free_genotype(a);
  EXPECT_EQ(shared->refcount, 1);
  EXPECT_STREQ(shared->name, "amount");
  free_genotype(b);
}

TEST(NodeStoreFree, NullAndEmptyGenotypes) {
  free_genotype(nullptr);
  free_genotype(new_genotype());
  genotype *g = make_genotype(0);
  free_genotype(g);
}

}  // namespace
