// Which function nodes may be evaluated over the crop rectangle only, and
// whether a genotype's inputs are read over more than the output region.
#include "language/source_area.h"
#include "language/passes_internal.h"

#include <unordered_set>
#include <vector>

#include "language/nodestore.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

using namespace vzpass;





bool needs_rect_p(const node *n) { return n->fun_info && n->fun_info->has_need_rect_fun; }

// A preserved image that does not vary: later tiles and renders reuse it.
bool static_shared_p(const node *n) {
  return n->preserve && !(n->flags & NODE_TIME_VARIES_P);
}

bool skip_flag(const node *n) { return (n->flags & NODE_ENABLE_SKIP_PIXELS_P) != 0; }

void set_skip_flag(node *n, bool on) {
  if (on)
    n->flags |= NODE_ENABLE_SKIP_PIXELS_P;
  else
    n->flags &= (uint8_t)~NODE_ENABLE_SKIP_PIXELS_P;
}

// Nodes walked with enable 1 that kept their flag: walking one of them again
// with enable 1 changes nothing, and with enable 0 it is walked at most once
// more (its flag is then clear), so the walk stays linear on shared subtrees.
using walk_memo = std::unordered_set<const node *>;


void enable_walk(node *n, int enable, walk_memo &kept, int depth) {
  if (n->type != NODE_FUNCTION || !skip_flag(n)) return;
  if (enable == 1 && kept.count(n)) return;
  if (depth > MAX_WALK_DEPTH) {
    Q_error(8, "set_node_tree_enable_skip_pixels_p: node tree deeper than %d.", MAX_WALK_DEPTH);
    abort_to_top_level_cxx(1);
  }
  bool flag = enable == 1 && !static_shared_p(n);
  set_skip_flag(n, flag);
  if (flag) kept.insert(n);
  int down = flag && !needs_rect_p(n) ? 1 : 0;
  int k = value_arg_count(n);
  for (int j = 0; j < k; j++) enable_walk(checked_arg(n, j), down, kept, depth + 1);
}

// For every node of g: a source image input lies below one of its value
// arguments. Arguments follow their users in the array, so one sweep from
// the last node to the first sees every argument's answer first.
std::vector<char> source_below(const genotype *g) {
  std::vector<char> below(g->n_nodes > 0 ? g->n_nodes : 0, 0);
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    const node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION) continue;
    int k = value_arg_count(n);
    for (int j = 0; j < k && !below[i]; j++) {
      const node *a = checked_arg(n, j);
      if (source_node_p(a)) {
        below[i] = 1;
      } else if (function_node_p(a)) {
        long idx = a - g->nodes;
        below[i] = (idx > i && idx < g->n_nodes) ? below[idx]
                                                 : (char)does_node_tree_contain_source_input_p(a);
      }
    }
  }
  return below;
}

}  // namespace

void set_genotype_more_source_area_needed_p(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) set_skip_flag(&g->nodes[i], true);
  if (g->n_nodes > 0 && g->nodes[0].type == NODE_FUNCTION) {
    node *root = &g->nodes[0];
    if (static_shared_p(root)) set_skip_flag(root, false);
    int down = skip_flag(root) && !needs_rect_p(root) ? 1 : 0;
    walk_memo kept;
    int k = value_arg_count(root);
    for (int j = 0; j < k; j++) enable_walk(checked_arg(root, j), down, kept, 1);
  }
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION && needs_rect_p(&g->nodes[i])) {
      g->flags |= GENOTYPE_MORE_SOURCE_AREA_NEEDED_P;
      break;
    }
}

void set_node_tree_enable_skip_pixels_p(node *n, int enable) {
  walk_memo kept;
  enable_walk(n, enable, kept, 0);
}

int does_node_tree_contain_source_input_p(const node *n) {
  std::unordered_set<const node *> seen;
  std::vector<const node *> pending{n};
  while (!pending.empty()) {
    const node *m = pending.back();
    pending.pop_back();
    if (!seen.insert(m).second || m->type != NODE_FUNCTION) continue;
    int k = value_arg_count(m);
    for (int j = 0; j < k; j++) {
      const node *a = checked_arg(m, j);
      if (source_node_p(a)) return 1;
      if (function_node_p(a)) pending.push_back(a);
    }
  }
  return 0;
}

int get_genotype_inputs_more_source_area_needed_p(const genotype *g) {
  std::vector<char> below = source_below(g);
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION && needs_rect_p(&g->nodes[i]) && below[i]) return 1;
  return 0;
}

int get_genotype_full_inputs_needed_for_image_pass_p(const genotype *g) {
  std::vector<char> below = source_below(g);
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION && g->nodes[i].image_count > 0 && below[i]) return 1;
  return 0;
}
