// Argument pointers, node-array growth, constant padding and the release of
// a genotype with everything it owns.
#include "language/nodestore.h"

#include <cstring>

#include "language/param.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

// Derives node pointers from stored indices and manages the memory behind them. An index survives
// a move of the node array but a pointer does not, so growth copies the nodes first and then
// derives every line and linked argument again. Both link passes check the argument count before
// using it as a loop bound, and link_arg checks the index before forming a pointer. A genotype
// owns its node names, rectangles, pages, groups and parameters, and free_genotype releases them
// before the blocks that hold them.
void set_node_lines_to_values(node *n) {
  for (int e = 0; e < 4; e++) n->line[e] = &n->value[e];
}

void set_genotype_node_lines_to_values(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) set_node_lines_to_values(&g->nodes[i]);
}

static void link_arg(genotype *g, int i, int j) {
  node *n = &g->nodes[i];
  int index = n->arg_index[j];
  if (index < 0 || index >= g->n_nodes) {
    Q_error(8, "node %d, argument %d: index %d is outside the node array (%d nodes)", i, j, index,
            g->n_nodes);
    abort_to_top_level_cxx(1);
  }
  node *arg = &g->nodes[index];
  n->args[j] = arg;
  n->arg_values[j] = arg->value;
  n->arg_lines[j] = arg->line;
}

static void check_arg_number(const genotype *g, int i) {
  if (g->nodes[i].arg_number > MAX_ARG_NUMBER) {
    Q_error(8, "node %d, set_genotype_arg_ptrs: uncleared node", i);
    abort_to_top_level_cxx(1);
  }
}

void set_genotype_arg_ptrs(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) {
    check_arg_number(g, i);
    for (int j = 0; j < g->nodes[i].arg_number; j++)
      if (g->nodes[i].arg_index[j] > 0) link_arg(g, i, j);
  }
}

// The argument count is checked here too: a count above MAX_ARG_NUMBER would
// index past the per-argument arrays.
void update_genotype_arg_ptrs(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) {
    check_arg_number(g, i);
    for (int j = 0; j < g->nodes[i].arg_number; j++) link_arg(g, i, j);
  }
}

// The sum is 64-bit so that a large n cannot overflow before the limit is tested. With 10 nodes
// and n = 2, a capacity of 12 is enough and nothing moves.
int maybe_grow_genotype_node_array(genotype *g, int n) {
  int64_t needed = (int64_t)g->n_nodes + n;
  if (g->node_capacity >= needed) return 0;
  if (needed > MAX_GENOTYPE_NODES) {
    Q_error(8, "%s: too many nodes (%lld, max %d)", g->name.c_str(), (long long)needed,
            MAX_GENOTYPE_NODES);
    abort_to_top_level_cxx(1);
  }
  int capacity = (int)needed + GENOTYPE_SPARE_NODES;
  size_t bytes = (size_t)capacity * sizeof(node);
  node *nodes = (node *)malloc_check_fun((int)bytes, 0, 0);
  memset(nodes, 0, bytes);
  // The byte copy hands each node's name and need_rect to the new block, so only the old array
  // itself is freed below.
  if (g->nodes && g->n_nodes > 0) memcpy(nodes, g->nodes, (size_t)g->n_nodes * sizeof(node));
  free_check_fun(g->nodes, 0, 0);
  g->nodes = nodes;
  g->node_capacity = capacity;
  // The copied line pointers still aim at the old block until this call.
  set_genotype_node_lines_to_values(g);
  set_genotype_arg_ptrs(g);
  return 1;
}

// With elnum 2, (5, 7) becomes (5, 7, 7, 7).
void pad_constant_node_values(node *n) {
  switch (n->elnum) {
    case 1:
    case 2:
      for (int e = n->elnum; e < 4; e++) n->value[e] = n->value[n->elnum - 1];
      break;
    case 3:
      n->value[3] = FIX_ONE;
      break;
    default:
      break;
  }
}

static void free_string(char **s) {
  if (*s) free_check_fun(*s, 0, 0);
  *s = nullptr;
}

void free_genotype(genotype *g) {
  if (!g) return;
  if (g->widget_slots) {
    for (int i = 0; i < g->n_widget_slots; i++) {
      param_free(g->widget_slots[i].enable_param);
      g->widget_slots[i].enable_param = nullptr;
    }
    free_check_fun(g->widget_slots, 0, 0);
    g->widget_slots = nullptr;
  }
  g->n_widget_slots = 0;

  for (int i = 0; i < g->n_nodes; i++) free_string(&g->nodes[i].name);
  // This walks the whole table rather than n_pages, because a "column_after" option names a record
  // beyond the count.
  for (page &p : g->pages) free_string(&p.name);
  for (group &gr : g->groups) free_string(&gr.name);
  free_string(&g->effect_popup_name);

  for (Param *&p : g->params) {
    if (p) param_free(p);
    p = nullptr;
  }

  for (int i = 0; i < g->n_nodes; i++) {
    if (g->nodes[i].need_rect) free_check_fun(g->nodes[i].need_rect, 0, 0);
    g->nodes[i].need_rect = nullptr;
  }

  free_check_fun(g->nodes, 0, 0);
  g->nodes = nullptr;
  // The destructor is called by hand since free_check_fun only gives back the raw block.
  g->~genotype();
  free_check_fun(g, 0, 0);
}

int function_node_p(const node *n) { return n->type == NODE_FUNCTION ? 1 : 0; }

int node_has_images_p(const node *n) { return n->image_count > 0 ? 1 : 0; }

int source_node_p(const node *n) { return n->type == NODE_INPUT && n->var_index > VAR_XY ? 1 : 0; }
