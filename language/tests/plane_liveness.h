// A check of a compiled genotype's temp image planes, written from what the
// evaluator does with them and not from the placement code: it replays the
// renders of the genotype and watches who writes and who reads which plane
// when. Header-only and free of test-framework calls, so that any test that
// compiles definitions (these tests with their small table, or a later
// subsystem's tests with the full catalogue and the registry's texts) can
// run it: liveness::check_planes(g) lists the violations, empty when sound.
//
// The model of one render:
// - Image nodes are the function nodes that own planes (image_count > 0),
//   are not constant, and do not read the previous frame (whose planes are
//   the previous-frame record's, not the pools').
// - A numbered `if` (if_kind >= 2) without planes whose condition operands
//   have one element, so that the constant condition is the same in every
//   component, runs only the branch it picks, and only when that branch has
//   the node's element count (or is constant): the set-up passes it
//   through. Otherwise, and for every other node, all value arguments run.
//   Every choice of branches is tried (a sample of them above 10 such ifs).
// - Image nodes are evaluated in the order of a depth-first walk over the
//   unresolved tree that lists a node after its value arguments, restricted
//   to those the render reaches from the root through the chosen branches.
// - An evaluated image node reads, while it is evaluated, the nearest image
//   nodes below each of its value arguments (through point-wise nodes); the
//   line pass at the end reads those below the root, or the root itself
//   when it is an image node.
// - An image node writes all its planes, result and scratch. A point-wise
//   image node may write over planes it reads itself (every line is read
//   before it is written); an image function (one that does not need a
//   mipmap) may write over what it reads through its image argument only,
//   which it copies into its planes before anything else.
//
// Violations:
// - a node that writes over the result planes of an evaluated node that is
//   still to be read after it, or that it reads itself in a way that does
//   not allow it (see above);
// - two preserved nodes where either writes over the other's result planes:
//   preserved planes outlive the render, and either node may be evaluated
//   again in a later render while the other is kept;
// - planes outside their pool, or beyond the genotype's plane counts
//   (max_image_index, max_shared_image_index).
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "language/funinfo.h"
#include "language/genotype.h"
#include "language/temp_index.h"

namespace liveness {

class plane_checker {
 public:
  explicit plane_checker(const genotype *g) : g_(g) {}

  std::vector<std::string> run() {
    out_.clear();
    if (!g_ || g_->n_nodes < 1 || !g_->nodes) return out_;
    check_pools();
    check_preserved();
    std::vector<const node *> ifs;
    for (int i = 0; i < g_->n_nodes; i++)
      if (branch_if(&g_->nodes[i])) ifs.push_back(&g_->nodes[i]);
    std::vector<unsigned> choices;
    if (ifs.size() <= 10) {
      for (unsigned c = 0; c < (1u << ifs.size()); c++) choices.push_back(c);
    } else {
      for (unsigned c : {0u, ~0u, 0x55555555u, 0xAAAAAAAAu, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x33333333u,
                         0xCCCCCCCCu})
        choices.push_back(c);
    }
    for (unsigned c : choices) {
      branch_.clear();
      for (size_t b = 0; b < ifs.size(); b++) branch_[ifs[b]] = ((c >> (b % 32)) & 1) != 0;
      check_render(c);
      if (out_.size() > 30) break;
    }
    // One violation may show in several renders: report it once.
    std::vector<std::string> unique;
    for (const std::string &s : out_)
      if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
    return unique;
  }

 private:
  // --- Node kinds ---------------------------------------------------------

  static bool constant_p(const node *n) {
    return n->type == NODE_CONSTANT || n->type == NODE_OUTPUT ||
           (n->flags & (NODE_CONSTANT_P | NODE_COMPILE_CONSTANT_P)) != 0;
  }
  static bool function_p(const node *n) { return n->type == NODE_FUNCTION && !constant_p(n); }
  static bool prev_frame_p(const node *n) {
    return n->type == NODE_FUNCTION && n->fun_info && n->fun_info->get_prev_dest_p;
  }
  // Owns planes (of a pool or of the previous frame).
  static bool owns_planes(const node *n) { return n->image_count > 0 && !constant_p(n); }
  // Owns planes of a pool.
  static bool pool_node(const node *n) { return owns_planes(n) && !prev_frame_p(n); }
  static bool image_function_p(const node *n) {
    return n->type == NODE_FUNCTION && n->fun_info && n->fun_info->image_fun_p;
  }
  // An `if` that may run one branch only.
  static bool branch_if(const node *n) {
    if (!function_p(n) || n->if_kind < 2 || n->image_count > 0) return false;
    int k = n->if_kind;
    if (k >= n->n_value_args || k >= n->arg_number) return false;
    for (int j = 0; j < k - 1; j++)
      if (!n->args[j] || n->args[j]->elnum != 1) return false;
    return n->args[k - 1] && n->args[k];
  }

  std::string name(const node *n) const {
    return std::string(n->name ? n->name : "?") + "#" + std::to_string(n - g_->nodes);
  }

  // The node that runs for n under the current choice of branches.
  const node *resolve(const node *n) const {
    for (int hops = 0; hops < 1000 && branch_if(n); hops++) {
      const node *b = n->args[branch_.at(n) ? n->if_kind : n->if_kind - 1];
      if (!constant_p(b) && b->elnum != n->elnum) break;  // not passed through: all run
      n = b;
    }
    return n;
  }
  std::vector<const node *> run_args(const node *n) const {
    std::vector<const node *> a;
    if (!function_p(n)) return a;
    for (int j = 0; j < n->n_value_args && j < n->arg_number; j++)
      if (n->args[j]) a.push_back(resolve(n->args[j]));
    return a;
  }

  // --- Whole-genotype checks ----------------------------------------------------

  void check_pools() {
    for (int i = 0; i < g_->n_nodes; i++) {
      const node *n = &g_->nodes[i];
      if (!pool_node(n)) continue;
      int end = n->image_index + n->image_count;
      int pool = n->preserve ? PRESERVED_IMAGE_POOL_PLANES : TEMP_IMAGE_POOL_PLANES;
      int counted = n->preserve ? g_->max_shared_image_index : g_->max_image_index;
      if (n->image_index < 0 || end > pool)
        out_.push_back(name(n) + " lies outside its pool");
      else if (end > counted)
        out_.push_back(name(n) + " lies beyond the genotype's plane count");
    }
  }

  void check_preserved() {
    std::vector<const node *> kept;
    for (int i = 0; i < g_->n_nodes; i++)
      if (pool_node(&g_->nodes[i]) && g_->nodes[i].preserve) kept.push_back(&g_->nodes[i]);
    for (const node *a : kept)
      for (const node *b : kept)
        if (a != b && writes_over_result(a, b))
          out_.push_back("preserved " + name(a) + " writes over preserved " + name(b));
  }

  // a's planes (result and scratch) meet b's result planes in one pool.
  static bool writes_over_result(const node *a, const node *b) {
    if ((a->preserve != 0) != (b->preserve != 0)) return false;
    int b_result = std::min<int>(b->elnum, b->image_count);
    return a->image_index < b->image_index + b_result &&
           b->image_index < a->image_index + a->image_count;
  }

  // --- One render ---------------------------------------------------------------

  void check_render(unsigned choice) {
    // The evaluation order: post-order over the unresolved tree.
    std::vector<const node *> order;
    std::set<const node *> listed;
    walk_order(&g_->nodes[0], order, listed, 0);

    // What the render reaches through the chosen branches.
    std::set<const node *> reached;
    std::vector<const node *> todo{resolve(&g_->nodes[0])};
    while (!todo.empty()) {
      const node *n = todo.back();
      todo.pop_back();
      if (!reached.insert(n).second) continue;
      for (const node *a : run_args(n)) todo.push_back(a);
    }
    std::vector<const node *> evaluated;
    std::map<const node *, int> when;
    for (const node *n : order)
      if (reached.count(n) && owns_planes(n)) {
        when[n] = (int)evaluated.size();
        evaluated.push_back(n);
      }
    const int line_pass = (int)evaluated.size();

    // reads[m]: (time, reader, through the reader's image argument only).
    struct read {
      int time;
      const node *reader;
      bool image_arg_only;
    };
    std::map<const node *, std::vector<read>> reads;
    auto frontier = [&](const node *from, std::map<const node *, bool> &found, bool via_image_arg) {
      std::set<const node *> seen;
      std::vector<const node *> stack{from};
      while (!stack.empty()) {
        const node *m = stack.back();
        stack.pop_back();
        if (!seen.insert(m).second) continue;
        if (owns_planes(m)) {
          auto it = found.find(m);
          found[m] = (it == found.end() || it->second) && via_image_arg;
          continue;
        }
        for (const node *a : run_args(m)) stack.push_back(a);
      }
    };
    for (const node *n : evaluated) {
      std::map<const node *, bool> found;
      std::vector<const node *> args = run_args(n);
      int image_arg = image_function_p(n) && !n->fun_info->need_mipmap
                          ? n->fun_info->image_arg_index
                          : -1;
      for (int j = 0; j < (int)args.size(); j++) frontier(args[j], found, j == image_arg);
      for (const auto &[m, only] : found) reads[m].push_back({when[n], n, only});
    }
    {
      std::map<const node *, bool> found;
      frontier(resolve(&g_->nodes[0]), found, false);
      for (const auto &[m, only] : found) reads[m].push_back({line_pass, nullptr, only});
    }

    for (const node *m : evaluated) {
      if (!pool_node(m)) continue;
      int last = -1;
      for (const read &r : reads[m]) last = std::max(last, r.time);
      for (int t = when[m] + 1; t <= last && t < line_pass; t++) {
        const node *n = evaluated[t];
        if (!pool_node(n) || !writes_over_result(n, m)) continue;
        bool allowed = false;
        if (t == last) {
          // n is the last reader of m: in place when it reads m so that
          // every read of m comes before the writes.
          allowed = true;
          for (const read &r : reads[m])
            if (r.time == t && image_function_p(n) && !r.image_arg_only) allowed = false;
        }
        if (!allowed)
          out_.push_back(name(n) + " writes over " + name(m) + " before its last read" +
                         (choice ? " (branch choice " + std::to_string(choice) + ")" : ""));
      }
    }
  }

  void walk_order(const node *n, std::vector<const node *> &order, std::set<const node *> &listed,
                  int depth) {
    if (depth > MAX_NODE_TREE_DEPTH || listed.count(n)) return;
    if (n->type != NODE_FUNCTION && !owns_planes(n)) return;
    if (n->flags & NODE_COMPILE_CONSTANT_P) return;
    listed.insert(n);
    for (int j = 0; j < n->n_value_args && j < n->arg_number; j++)
      if (n->args[j]) walk_order(n->args[j], order, listed, depth + 1);
    order.push_back(n);
  }

  const genotype *g_;
  std::map<const node *, bool> branch_;
  std::vector<std::string> out_;
};

// The violations of g's plane placement; empty when it is sound.
inline std::vector<std::string> check_planes(const genotype *g) { return plane_checker(g).run(); }

}  // namespace liveness
