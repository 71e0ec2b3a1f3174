// Image counts of image-function nodes and the count of the passes that
// read each node, with the branches of numbered `if` nodes as alternatives.
#include "language/image_nodes.h"
#include "language/passes_internal.h"

#include <cstdint>

#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

using namespace vzpass;


// --- Scratch of the reference walk (main thread) ---------------------------

int32_t if_path_mask = 0;           // numbered ifs whose value or then argument the walk is in
int32_t if_else_mask = 0;           // numbered ifs whose else argument the walk is in
int walk_depth = 0;                 // recursion depth of the walk in progress


// The image argument's pass and the other arguments' passes of an image
// node are told apart by this offset.
constexpr int OTHER_ARG_REF = 1000;





bool time_varied_p(const node *n) { return (n->flags & NODE_TIME_VARIED_P) != 0; }

// refcount is int8: it stops at its largest value instead of wrapping into
// the negative (which would read as "not shared").
void count_reference(node *n) {
  if (n->refcount < INT8_MAX) n->refcount++;
}

}  // namespace

void set_node_image_count(node *n) {
  n->image_count = 0;
  if (n->type != NODE_FUNCTION || constant_p(n) || !n->fun_info || !n->fun_info->image_fun_p)
    return;
  const fun_info *fi = n->fun_info;
  int count = n->elnum * fi->images_per_elnum + fi->extra_images;
  int least = n->elnum > fi->min_images ? n->elnum : fi->min_images;
  if (least > count) count = least;
  if (count > MAX_NODE_IMAGE_COUNT) {
    Q_error(8, "%s has image_count %d > MAX_NODE_IMAGE_COUNT %d", node_name(n), count,
            MAX_NODE_IMAGE_COUNT);
    abort_to_top_level_cxx(1);
  }
  n->image_count = (int8_t)count;
}

void set_genotype_image_node_refs(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    n->refcount = 0;
    n->array_index = (int16_t)i;
    n->visited = -1;
  }
  if (g->n_nodes < 1) return;
  if_path_mask = 0;
  if_else_mask = 0;
  walk_depth = 0;
  set_node_tree_image_node_refs(&g->nodes[0], 0);

  // Force sharing where caching pays: a root that neither is constant nor
  // varies keeps its result; otherwise every steady function argument of a
  // varying node is kept between renders.
  node *root = &g->nodes[0];
  if (root->type == NODE_FUNCTION && !constant_p(root) && !time_varied_p(root)) {
    root->refcount = 2;
    return;
  }
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION || !time_varied_p(n) || constant_p(n)) continue;
    int k = value_arg_count(n);
    for (int j = 0; j < k; j++) {
      node *a = checked_arg(n, j);
      if (a->type == NODE_FUNCTION && !constant_p(a) && !time_varied_p(a)) a->refcount = 2;
    }
  }
}

void set_node_tree_image_node_refs(node *n, int ref) {
  if (n->type != NODE_FUNCTION || constant_p(n)) {
    if (n->image_count > 0) {
      count_reference(n);
      n->visited = (int16_t)ref;
    }
    return;
  }
  walk_depth_guard depth(walk_depth, "set_genotype_image_node_refs");
  int k = value_arg_count(n);

  if (n->refcount == 0) {
    if (n->image_count < 1) {
      int c = n->if_kind;
      int32_t b = c >= 0 ? (int32_t)(1u << (n->if_index & 31)) : 0;
      if_path_mask |= b;
      for (int j = 0; j < k; j++) {
        if (j == c) {
          if_path_mask &= ~b;
          if_else_mask |= b;
        }
        set_node_tree_image_node_refs(checked_arg(n, j), ref);
      }
      if_else_mask &= ~b;
    } else {
      int image_arg = n->fun_info ? n->fun_info->image_arg_index : -1;
      for (int j = 0; j < k; j++)
        set_node_tree_image_node_refs(checked_arg(n, j),
                                      j == image_arg ? n->array_index
                                                     : n->array_index + OTHER_ARG_REF);
    }
  }

  if (ref != n->visited) {
    int32_t m = (int32_t)n->if_mask & if_else_mask;
    if (m == 0) {
      count_reference(n);
    } else if (n->refcount < 2) {
      // First reached through the then argument of a numbered if and now
      // through its else argument: only one of the two runs, so this read
      // does not count.
      n->if_mask = (int16_t)(((int32_t)n->if_mask & ~m) | if_path_mask);
      for (int j = 0; j < k; j++) reset_node_tree_left_if_branches(checked_arg(n, j), m, 0);
    }
    n->visited = (int16_t)ref;
  }
  n->if_mask = (int16_t)if_path_mask;
}

void reset_node_tree_left_if_branches(node *n, int mask, int) {
  if (n->type != NODE_FUNCTION || constant_p(n)) return;
  if (((int32_t)n->if_mask & mask) == 0) {
    count_reference(n);
    return;
  }
  walk_depth_guard depth(walk_depth, "set_genotype_image_node_refs");
  n->if_mask = (int16_t)(((int32_t)n->if_mask & ~mask) | if_path_mask);
  int k = value_arg_count(n);
  for (int j = 0; j < k; j++) reset_node_tree_left_if_branches(checked_arg(n, j), mask, 0);
}
