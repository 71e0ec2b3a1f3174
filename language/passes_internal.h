// What the compile passes share for walking a genotype's node tree: names
// for messages, checked argument access and a recursion-depth guard. Broken
// node arrays are reported at level 8 and abort with code 1.
#pragma once

#include "language/genotype.h"

namespace vzpass {

// Beyond any tree the reader accepts (MAX_NODE_TREE_DEPTH levels of calls);
// a walk that goes deeper is in a broken node array.
constexpr int MAX_WALK_DEPTH = 2 * MAX_NODE_TREE_DEPTH + 16;

inline const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

inline bool constant_p(const node *n) { return (n->flags & NODE_CONSTANT_P) != 0; }

// The node's leading value arguments: 0 when negative; more than its
// arguments is a broken node.
int value_arg_count(const node *n);

// Argument j of n, which must be linked.
node *checked_arg(const node *n, int j);

// Counts one level of a recursive walk in depth; past MAX_WALK_DEPTH it
// reports "<walk>: node tree deeper than N." and aborts. The count is back
// where it started once the walk has unwound, aborted or not.
class walk_depth_guard {
 public:
  walk_depth_guard(int &depth, const char *walk);
  ~walk_depth_guard() { depth_--; }
  walk_depth_guard(const walk_depth_guard &) = delete;
  walk_depth_guard &operator=(const walk_depth_guard &) = delete;

 private:
  int &depth_;
};

}  // namespace vzpass
