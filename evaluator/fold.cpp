// Constant folding and pass-through resolution of a genotype, once per
// render, before any image node or line is evaluated.
#include "evaluator/fold.h"

#include <cstring>

#include "evaluator/converter_hooks.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/walk_depth.h"
#include "language/const_flags.h"
#include "language/nodestore.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

constexpr int16_t NOISE_CATEGORY = 0x1000;
constexpr int16_t ZERO_IMAGE_CATEGORY = 0x20;  // image functions whose constant is 0
constexpr int16_t BAND_PASS_CATEGORY = 0x10;   // with "band_pass": constant 0.5
constexpr fix HALF = 2048;

int walk_depth = 0;  // of set_node_tree_enabled_flags (main thread only)

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

// n_pixels is 1 while constants are folded and back at 0 afterwards, however
// the fold ends.
class line_length_of_one {
 public:
  line_length_of_one() { n_pixels = 1; }
  ~line_length_of_one() { n_pixels = 0; }
  line_length_of_one(const line_length_of_one &) = delete;
  line_length_of_one &operator=(const line_length_of_one &) = delete;
};

// The noise cache of a noise node for the length of one kernel call.
class noise_cache_scope {
 public:
  explicit noise_cache_scope(node *n) : n_(n) { call_make_node_noise_cache(n_); }
  ~noise_cache_scope() { call_free_node_noise_cache(n_); }
  noise_cache_scope(const noise_cache_scope &) = delete;
  noise_cache_scope &operator=(const noise_cache_scope &) = delete;

 private:
  node *n_;
};

void run_kernel(node *n, node_line_fun f) {
  if (f == nullptr) {
    Q_error(8, "set_fun_node_constant_val: node %s has no kernel.", node_name(n));
    abort_to_top_level_cxx(1);
  }
  f(n);
}

void set_all_values(node *n, fix v) {
  for (int e = 0; e < 4; e++) n->value[e] = v;
}

// The pass-through step of one node: pass_arg is -1 unless the node's rule
// names an argument that may stand in for it.
void set_node_pass_arg(node *n) {
  n->pass_arg = -1;
  if (n->type != NODE_FUNCTION || (n->flags & NODE_CONSTANT_P) || n->fun_info == nullptr ||
      n->fun_info->pass_arg_fun == nullptr)
    return;
  const int k = n->fun_info->pass_arg_fun(n);
  if (k < 0) return;
  if (k >= n->arg_number) {
    Q_error(7, "maybe_pass_through_args: node %s, pass_arg %d >= arg_number %d", node_name(n), k,
            n->arg_number);
    return;
  }
  node *q = n->args[k];
  if (q == nullptr) return;
  const bool q_constant = (q->flags & NODE_CONSTANT_P) != 0;
  if (q_constant || (q->elnum == n->elnum && (n->image_count == 0 || q->type == NODE_INPUT))) {
    n->pass_arg = static_cast<int8_t>(k);
    if (q_constant) {
      n->flags |= NODE_CONSTANT_P;
      memcpy(n->value, q->value, sizeof n->value);
    }
  }
}

}  // namespace

void set_fun_node_pass_arg_ptrs(node *n, genotype *g) {
  if (n->type != NODE_FUNCTION || n->arg_number <= 0) return;
  if (n->arg_number > MAX_ARG_NUMBER) {
    Q_error(8, "set_fun_node_pass_arg_ptrs: node %s has %d arguments.", node_name(n),
            n->arg_number);
    abort_to_top_level_cxx(1);
  }
  for (int k = 0; k < n->arg_number; k++) {
    const int index = n->arg_index[k];
    if (index <= 0) continue;  // not set: the slot stays as it is
    if (index >= g->n_nodes) {
      Q_error(8, "set_fun_node_pass_arg_ptrs: node %s argument %d is node %d of %d.", node_name(n),
              k, index, g->n_nodes);
      abort_to_top_level_cxx(1);
    }
    node *a = maybe_pass_through_args(&g->nodes[index]);
    n->args[k] = a;
    n->arg_lines[k] = a->line;
    n->arg_values[k] = a->value;
  }
}

void set_genotype_pass_arg_ptrs(genotype *g) {
  for (int i = g->n_nodes - 1; i >= 0; i--) set_fun_node_pass_arg_ptrs(&g->nodes[i], g);
}

void set_fun_node_constant_val(node *n) {
  const fun_info *f = n->fun_info;
  if (f == nullptr) {
    Q_error(8, "set_fun_node_constant_val: node %s has no node function.", node_name(n));
    abort_to_top_level_cxx(1);
  }
  // A kernel called now writes one value per element through the lines.
  set_node_lines_to_values(n);
  if (f->image_fun_p) {
    if (f->category == ZERO_IMAGE_CATEGORY) {
      set_all_values(n, 0);
    } else if (f->category == BAND_PASS_CATEGORY && strcmp(f->name, "band_pass") == 0) {
      set_all_values(n, HALF);
    } else {
      const int k = f->image_arg_index;
      if (k < 0) {
        Q_error(8, "set_genotype_constant_vals: image_arg_index < 0");
        abort_to_top_level_cxx(1);
      }
      if (k >= n->arg_number || n->arg_values[k] == nullptr) {
        Q_error(8, "set_genotype_constant_vals: node %s has no argument %d.", node_name(n), k);
        abort_to_top_level_cxx(1);
      }
      memcpy(n->value, n->arg_values[k], sizeof n->value);
    }
    return;
  }
  if (strcmp(f->name, "*") == 0) {
    mult_big_xx(n);  // computed in floating point: large products keep their size
  } else if (strcmp(f->name, "/") == 0) {
    div_big_xx(n);
  } else if (f->category == NOISE_CATEGORY) {
    noise_cache_scope cache(n);
    run_kernel(n, n->line_fun);
  } else {
    run_kernel(n, n->line_fun);
  }
}

void set_node_tree_enabled_flags(node *n) {
  if (n == nullptr || (n->flags & (NODE_ENABLED | NODE_CONSTANT_P))) return;
  n->flags |= NODE_ENABLED;
  if (n->type != NODE_FUNCTION) return;
  eval_walk_depth_guard depth(walk_depth, "set_node_tree_enabled_flags");
  for (int k = 0; k < n->n_value_args && k < n->arg_number; k++)
    set_node_tree_enabled_flags(n->args[k]);
}

void set_genotype_enabled_flags(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].flags &= static_cast<uint8_t>(~NODE_ENABLED);
  if (g->n_nodes > 0) set_node_tree_enabled_flags(maybe_pass_through_args(&g->nodes[0]));
}

void set_genotype_pass_args_and_constant_values(genotype *g) {
  // The pixel loop's node array may hold nodes of another genotype at these
  // very addresses, or this one's before its pass-through steps changed.
  forget_eval_nodes_array();
  {
    line_length_of_one folding;
    for (int i = g->n_nodes - 1; i >= 0; i--) {
      node *n = &g->nodes[i];
      if (n->type == NODE_FUNCTION) {
        set_fun_node_pass_arg_ptrs(n, g);
        set_node_constant_flag(n);
        if (n->flags & NODE_CONSTANT_P) set_fun_node_constant_val(n);
      }
      if (n->flags & NODE_CONSTANT_P) pad_constant_node_values(n);
      set_node_pass_arg(n);
    }
  }
  set_genotype_enabled_flags(g);
}
