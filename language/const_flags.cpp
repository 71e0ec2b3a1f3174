// Constant flags with the numbering of `if` nodes, and the time-variation
// flags that decide which cached images a render must recompute.
#include "language/const_flags.h"
#include "language/passes_internal.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/param.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

using namespace vzpass;





bool time_varies_p(const node *n) { return (n->flags & NODE_TIME_VARIES_P) != 0; }
bool images_valid_p(const node *n) { return (n->flags & NODE_IMAGES_VALID) != 0; }

void set_flag(node *n, uint8_t bit, bool on) {
  if (on)
    n->flags |= bit;
  else
    n->flags &= (uint8_t)~bit;
}

// The if_kind of a non-constant function node: the index of the `else`
// argument of a numbered `if` whose condition is constant, else -1. The
// function's name must be exactly one of the three.
int numbered_if_kind(const node *n) {
  const fun_info *fi = n->fun_info;
  // An `if` that is constant as a whole gets no number; the three-way name test below decides the
  // kind, and this prefix check just turns other functions away early.
  if (constant_p(n) || !fi || strncmp(fi->name, "if", 2) != 0) return -1;
  int k = value_arg_count(n);
  // `if+` tests one value, so its arguments are condition 0, then 1, else 2.
  if (strcmp(fi->name, "if+") == 0 && k >= 1 && constant_p(checked_arg(n, 0))) return 2;
  // These two compare arguments 0 and 1, which moves the branches to 2 and 3; both compared values
  // must be constant for the choice to be fixed.
  if ((strcmp(fi->name, "if>") == 0 || strcmp(fi->name, "if_eq") == 0) && k >= 2 &&
      constant_p(checked_arg(n, 0)) && constant_p(checked_arg(n, 1)))
    return 3;
  return -1;
}

Param *node_param(const genotype *g, const node *n) {
  // param_index counts from 1: with n_params 3, index 3 gives params[2], while 0 or 4 gives null.
  if (n->param_index <= 0 || n->param_index > g->n_params) return nullptr;
  return g->params[n->param_index - 1];
}

// clear_node_tree_image_flags over a shared set of visited nodes. Visiting
// a node again clears nothing new (flags only ever get cleared), so each
// node is walked once per set; this keeps the walk linear on shared
// subtrees.
void clear_tree_image_flags(node *top, std::unordered_set<const node *> &seen) {
  std::vector<node *> pending{top};
  while (!pending.empty()) {
    node *n = pending.back();
    pending.pop_back();
    if (!seen.insert(n).second) continue;
    if (!images_valid_p(n) && n->image_count != 0) continue;
    // A shared node keeps its flag because another parent may still use its image, yet the walk
    // goes on into its arguments.
    if (n->refcount < 2) set_flag(n, NODE_IMAGES_VALID, false);
    int k = n->type == NODE_FUNCTION ? value_arg_count(n) : 0;
    for (int j = k - 1; j >= 0; j--) {
      node *a = checked_arg(n, j);
      if (a->type == NODE_FUNCTION) pending.push_back(a);
    }
  }
}

}  // namespace

void set_node_constant_flag(node *n) {
  if (n->type != NODE_FUNCTION) return;
  if (!n->fun_info) {
    Q_error(8, "set_node_constant_flag: node %s has no function.", node_name(n));
    abort_to_top_level_cxx(1);
  }
  if (n->fun_info->never_constant_p) {
    set_flag(n, NODE_CONSTANT_P, false);
    return;
  }
  // Starting from true means a function without value arguments counts as constant unless
  // never_constant_p stopped it above.
  bool constant = true;
  int k = value_arg_count(n);
  for (int j = 0; j < k; j++)
    if (!constant_p(checked_arg(n, j))) constant = false;
  set_flag(n, NODE_CONSTANT_P, constant);
}

void set_genotype_constant_flags(genotype *g) {
  int if_count = 0;
  // Arguments lie at higher indices than the node using them, so walking downwards makes their
  // flags final before set_node_constant_flag reads them.
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    node *n = &g->nodes[i];
    switch (n->type) {
      case NODE_CONSTANT:
      case NODE_OUTPUT:
        set_flag(n, NODE_CONSTANT_P, true);
        break;
      case NODE_INPUT:
        set_flag(n, NODE_CONSTANT_P, false);
        break;
      case NODE_FUNCTION:
        set_node_constant_flag(n);
        break;
      default:
        break;
    }
    // A separate bit keeps this pass's result readable even if NODE_CONSTANT_P is changed
    // afterwards.
    set_flag(n, NODE_COMPILE_CONSTANT_P, constant_p(n));
    if (n->type != NODE_FUNCTION) continue;

    // Must follow the constant flag of n, which numbered_if_kind tests. Numbers follow the walk,
    // so an `if` nested in another's arguments gets the lower one.
    n->if_kind = (int8_t)numbered_if_kind(n);
    if (n->if_kind < 0) continue;
    // Indices run from 0 to 19. The count stops at 20, so each further `if` is reported with that
    // same count and goes back to kind -1.
    if (if_count < MAX_IF_NODES) {
      n->if_index = (int8_t)if_count++;
    } else {
      Q_error(7, "%s has %d 'if' funs, expected < %d. \n", g->name.c_str(), if_count, MAX_IF_NODES);
      n->if_kind = -1;
    }
  }
}

void set_genotype_time_vary_flags(genotype *g, int at_compile) {
  const Globals *s = globals_or_defaults();
  // Shared by all varying nodes of this run, so a subtree under several of them is walked once.
  std::unordered_set<const node *> cleared;
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    node *n = &g->nodes[i];
    set_flag(n, NODE_TIME_VARIES_P, false);
    switch (n->type) {
      case NODE_CONSTANT: {
        // A constant without a parameter is a literal and stays unvarying.
        Param *p = node_param(g, n);
        if (!p) break;
        // A parameter in transition varies in both runs; a plain one varies in the per-render run
        // alone, when its value differs from the previous one that perform_effect_finish stores.
        if (param_transition_kind(p) != 0)
          set_flag(n, NODE_TIME_VARIES_P, true);
        else if (!at_compile)
          set_flag(n, NODE_TIME_VARIES_P, param_value_changed_p(p) != 0);
        break;
      }
      case NODE_INPUT:
        if (n->var_index >= 0 && n->var_index < N_VARS)
          set_flag(n, NODE_TIME_VARIES_P, (s->var_changes[n->var_index] & 1) != 0);
        break;
      case NODE_FUNCTION: {
        const fun_info *fi = n->fun_info;
        int k = value_arg_count(n);
        // Variation travels upwards: a changed parameter at node 5 marks its parent at node 2,
        // which in turn marks node 0, all within this one downward walk.
        bool varies = fi && (fi->time_vary_p || fi->never_cache_p);
        for (int j = 0; j < k && !varies; j++)
          if (time_varies_p(checked_arg(n, j))) varies = true;
        set_flag(n, NODE_TIME_VARIES_P, varies);
        if (!varies) break;
        bool varied = (n->flags & NODE_TIME_VARIED_P) != 0;
        // Concerns nodes that were steady at compile time and vary now. Those recorded as varying
        // then skip the walk, as do nodes whose own images are already invalid.
        if (!at_compile && !varied && (images_valid_p(n) || n->image_count == 0)) {
          if (n->refcount < 2) set_flag(n, NODE_IMAGES_VALID, false);
          for (int j = 0; j < k; j++) {
            node *a = checked_arg(n, j);
            if (a->type == NODE_FUNCTION) clear_tree_image_flags(a, cleared);
          }
        }
        // A varying node loses its own valid flag even when shared, and in the compile-time run
        // too, so its image is computed again.
        set_flag(n, NODE_IMAGES_VALID, false);
        break;
      }
      default:
        break;
    }
  }
  // Recorded once all flags are final; later per-render runs compare against it to find nodes that
  // have started to vary.
  if (at_compile)
    for (int i = 0; i < g->n_nodes; i++) {
      node *n = &g->nodes[i];
      set_flag(n, NODE_TIME_VARIED_P, time_varies_p(n));
    }
}

void clear_node_tree_image_flags(node *n) {
  // A fresh set for each call, so nodes walked by an earlier call are examined again.
  std::unordered_set<const node *> seen;
  clear_tree_image_flags(n, seen);
}
