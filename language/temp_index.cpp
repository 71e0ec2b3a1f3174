// Placement of image nodes in the two temp-image pools: a walk from the root
// that reserves a node's result planes while its readers are placed and lets
// the next node reuse its scratch planes.
#include "language/temp_index.h"
#include "language/passes_internal.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "language/image_nodes.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

using namespace vzpass;


// --- Scratch of the placement walk (main thread) -----------------------------

int32_t next_index = 0;         // next free ordinary index
int32_t max_index = 0;          // ordinary planes used so far
int32_t next_shared_index = 0;  // next free preserved index
int32_t max_shared_index = 0;   // preserved planes used so far
// How many else arguments of numbered ifs the walk is inside; back to 0 by
// itself at the end of a walk.
int32_t share_images_branch_recurse_count = 0;
genotype *walk_genotype = nullptr;  // for messages
int walk_depth = 0;
// Per node of walk_genotype (by index): the nodes whose value arguments
// include it.
std::vector<std::vector<const node *>> readers;

void collect_readers(const genotype *g) {
  readers.assign((size_t)g->n_nodes, {});
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION) continue;
    for (int j = 0; j < value_arg_count(n); j++) {
      const node *a = checked_arg(n, j);
      ptrdiff_t at = a - g->nodes;
      if (at >= 0 && at < g->n_nodes) readers[(size_t)at].push_back(n);
    }
  }
}

// Adds n and every node under it to set (indexed by node).
void mark_subtree(const genotype *g, const node *n, std::vector<char> &set) {
  ptrdiff_t at = n - g->nodes;
  if (at < 0 || at >= g->n_nodes || set[(size_t)at]) return;
  set[(size_t)at] = 1;
  if (n->type != NODE_FUNCTION) return;
  for (int j = 0; j < value_arg_count(n); j++) mark_subtree(g, checked_arg(n, j), set);
}

// True when nothing outside the two branches of the if n (arguments k - 1
// and k) reads a node of the branches. Only then is the branch that does
// not run never evaluated, so that the two branches may use the same
// planes; a branch node that something else reads is evaluated whichever
// branch the if takes, and its planes must stay its own.
bool branches_private_p(const genotype *g, const node *n, int k) {
  std::vector<char> inside((size_t)g->n_nodes, 0);
  mark_subtree(g, checked_arg(n, k - 1), inside);
  mark_subtree(g, checked_arg(n, k), inside);
  for (int i = 0; i < g->n_nodes; i++) {
    if (!inside[(size_t)i]) continue;
    for (const node *r : readers[(size_t)i]) {
      if (r == n) continue;
      ptrdiff_t at = r - g->nodes;
      if (at < 0 || at >= g->n_nodes || !inside[(size_t)at]) return false;
    }
  }
  return true;
}


// True when exactly one branch of the numbered if n (else argument k) runs
// in every render, so that its two branches may share planes. The render
// set-up replaces such an if by one branch only when the if owns no planes
// and its constant condition is the same in all four components, which a
// one-element condition always is (constants are padded); the branches must
// also have the if's element count. Any other if evaluates both branches
// pixel by pixel, and their planes must not overlap.
bool single_branch_runs_p(const node *n, int k) {
  if (n->image_count > 0 || k < 1 || k >= n->n_value_args) return false;
  for (int j = 0; j < k - 1; j++)
    if (checked_arg(n, j)->elnum != 1) return false;
  return checked_arg(n, k - 1)->elnum == n->elnum && checked_arg(n, k)->elnum == n->elnum;
}

void place_node_images(node *n) {
  bool function = n->type == NODE_FUNCTION;
  if (!function && n->image_count <= 0) return;

  if (n->visited) {
    if (share_images_branch_recurse_count == 0 || n->refcount > 1) return;
    if (next_index <= n->image_index) {
      next_index = n->next_image_index;
      return;
    }
    // Its planes lie below the current point of the else argument being
    // placed: place it again.
  }
  n->visited = 1;
  walk_depth_guard depth(walk_depth, "place_node_images");

  const fun_info *fi = function ? n->fun_info : nullptr;
  bool separate = fi && fi->image_fun_p && !fi->get_prev_dest_p;
  int f = fi ? (fi->need_mipmap ? -1 : fi->image_arg_index) : -1;
  int k = function ? n->if_kind : -1;
  bool has_images = n->image_count > 0;
  if (fi && k >= 0 && has_images)
    Q_error(7, "*** WARNING %s %s %s has cache images, use (copy (%s...)) instead. \n",
            walk_genotype->name.c_str(), fi->name, n->arg_number > 0 ? node_name(n->args[0]) : "",
            fi->name);
  if (k >= 0 && !(single_branch_runs_p(n, k) && branches_private_p(walk_genotype, n, k))) k = -1;

  int n_args = value_arg_count(n);
  int32_t saved = next_index;
  int32_t best = next_index;
  if (separate) {
    for (int j = 0; j < n_args; j++)
      if (j != f) place_node_images(checked_arg(n, j));
    saved = next_index;
    best = saved;
    if (f >= 0 && f < n_args) place_node_images(checked_arg(n, f));
  } else if (k < 0) {
    for (int j = 0; j < n_args; j++) place_node_images(checked_arg(n, j));
  } else {
    for (int j = 0; j < n_args; j++) {
      next_index = saved;
      if (j == k) share_images_branch_recurse_count++;
      place_node_images(checked_arg(n, j));
      if (j == k) share_images_branch_recurse_count--;
      best = std::max(best, next_index);
    }
  }

  if (!has_images || (fi && fi->get_prev_dest_p)) {
    if (k >= 0) next_index = best;
    n->image_index = (int8_t)next_index;
  } else {
    next_index = saved;
    if (n->refcount < 2) {
      n->image_index = (int8_t)next_index;
      max_index = std::max(max_index, next_index + n->image_count);
      next_index += n->elnum;
    } else {
      // Preserved planes outlive the render: a node that is re-evaluated
      // must not scribble over the kept result of another, so every plane
      // of a preserved node, scratch included, stays its own.
      n->image_index = (int8_t)next_shared_index;
      max_shared_index = std::max(max_shared_index, next_shared_index + n->image_count);
      next_shared_index += n->image_count;
    }
  }
  n->next_image_index = (int8_t)next_index;
}

// Steps 4 to 7 of the assignment: places every node from the root and
// records the planes used. 0, or -1 after reporting a pool that is too small.
int assign_indices(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].visited = 0;
  next_index = max_index = next_shared_index = max_shared_index = 0;
  share_images_branch_recurse_count = 0;  // an abort may have left it raised
  walk_genotype = g;
  walk_depth = 0;
  collect_readers(g);
  if (g->n_nodes > 0) place_node_images(&g->nodes[0]);
  readers.clear();
  if (share_images_branch_recurse_count != 0)
    Q_error(7, "WARNING: %s left share_images_branch_recurse_count %d \n", g->name.c_str(),
            share_images_branch_recurse_count);

  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    n->preserve = (n->image_count > 0 && n->refcount > 1) ? 1 : 0;
  }
  g->max_image_index = max_index;
  g->max_shared_image_index = max_shared_index;

  // The walk hands out indices without looking at the pools; a genotype
  // that needs more planes than a pool holds cannot be rendered.
  int result = 0;
  if (max_index > TEMP_IMAGE_POOL_PLANES) {
    Q_error(8, "In %s: the image nodes need %d ordinary temp images, the pool holds %d.",
            g->name.c_str(), max_index, TEMP_IMAGE_POOL_PLANES);
    result = -1;
  }
  if (max_shared_index > PRESERVED_IMAGE_POOL_PLANES) {
    Q_error(8, "In %s: the image nodes need %d preserved temp images, the pool holds %d.",
            g->name.c_str(), max_shared_index, PRESERVED_IMAGE_POOL_PLANES);
    result = -1;
  }
  return result;
}

}  // namespace

int set_genotype_image_counts_and_indices(genotype *g, int count_refs) {
  for (int i = 0; i < g->n_nodes; i++) set_node_image_count(&g->nodes[i]);
  if (count_refs) set_genotype_image_node_refs(g);
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->type == NODE_FUNCTION && !constant_p(n) && n->image_count == 0 && n->refcount > 1)
      n->image_count = n->elnum;
  }
  return assign_indices(g);
}

int assign_genotype_image_indices(genotype *g) {
  assign_indices(g);
  return g->max_shared_image_index;
}

int get_genotype_total_image_count(const genotype *g) {
  int ordinary = 0, preserved = 0;
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->image_count <= 0) continue;
    int top = n->image_index + n->image_count;
    if (n->preserve)
      preserved = std::max(preserved, top);
    else
      ordinary = std::max(ordinary, top);
  }
  return ordinary + preserved + g->n_inputs;
}
