// Checked node access shared by the compile passes.
#include "language/passes_internal.h"

#include "runtime/abort.h"
#include "runtime/errors.h"

namespace vzpass {

int value_arg_count(const node *n) {
  int k = n->n_value_args;
  if (k < 0) return 0;
  if (k > MAX_ARG_NUMBER || k > n->arg_number) {
    Q_error(8, "node %s has %d value args of %d args.", node_name(n), k, n->arg_number);
    abort_to_top_level_cxx(1);
  }
  return k;
}

node *checked_arg(const node *n, int j) {
  if (!n->args[j]) {
    Q_error(8, "node %s argument %d is not linked.", node_name(n), j);
    abort_to_top_level_cxx(1);
  }
  return n->args[j];
}

walk_depth_guard::walk_depth_guard(int &depth, const char *walk) : depth_(depth) {
  if (++depth_ > MAX_WALK_DEPTH) {
    depth_--;  // this level never started; the outer levels unwind the rest
    Q_error(8, "%s: node tree deeper than %d.", walk, MAX_WALK_DEPTH);
    abort_to_top_level_cxx(1);
  }
}

}  // namespace vzpass
