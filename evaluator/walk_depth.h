// The recursion-depth guard of the evaluator's walks over a node tree. The
// reader builds no tree deeper than MAX_NODE_TREE_DEPTH calls, so a walk
// that goes much deeper is in a broken node array (a cycle, a wild argument
// index): it is reported and aborted before it can exhaust the stack.
#pragma once

#include "language/genotype.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

// Beyond any tree the reader accepts.
constexpr int MAX_EVAL_WALK_DEPTH = 2 * MAX_NODE_TREE_DEPTH + 16;

// Counts one level of a recursive walk in depth; past MAX_EVAL_WALK_DEPTH it
// reports "<walk>: node tree deeper than N." at level 8 and aborts with code
// 1. The count is back where it started once the walk has unwound.
class eval_walk_depth_guard {
 public:
  eval_walk_depth_guard(int &depth, const char *walk) : depth_(depth) {
    if (++depth_ > MAX_EVAL_WALK_DEPTH) {
      Q_error(8, "%s: node tree deeper than %d.", walk, MAX_EVAL_WALK_DEPTH);
      abort_to_top_level_cxx(1);
    }
  }
  ~eval_walk_depth_guard() { depth_--; }
  eval_walk_depth_guard(const eval_walk_depth_guard &) = delete;
  eval_walk_depth_guard &operator=(const eval_walk_depth_guard &) = delete;

 private:
  int &depth_;
};
