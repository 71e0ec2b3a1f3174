// Kernel binding: one scan over a function's element-count combinations per
// function node, leaves first.
#include "language/bind.h"

#include <string>

#include "runtime/abort.h"
#include "runtime/errors.h"

// Binding turns argument element counts into a kernel and a result count by searching the
// function's combination table. The genotype pass walks the node array backwards and calls the
// single-node binder, whose elnum result is what nodes earlier in the array are matched against,
// so the direction matters. The restriction query reads the same table the other way, from allowed
// result counts back to the counts one argument may take. Broken nodes abort in the shared checks,
// while a failed match is returned to the caller.
image_plane_readers plane_readers = {nullptr, nullptr, nullptr};

namespace {

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

// The function of a function node; a node without one cannot be bound.
fun_info *checked_fun_info(const node *n) {
  if (!n->fun_info) {
    Q_error(8, "set_node_fun_ptr_and_elnum: node %s has no function.", node_name(n));
    abort_to_top_level_cxx(1);
  }
  return n->fun_info;
}

// The argument count of n, checked against the per-argument arrays.
int checked_arg_number(const node *n, const char *who) {
  int k = n->arg_number;
  if (k < 0 || k > MAX_ARG_NUMBER) {
    Q_error(8, "%s: node %s has %d arguments (max %d).", who, node_name(n), k, MAX_ARG_NUMBER);
    abort_to_top_level_cxx(1);
  }
  return k;
}

// Argument j of n, which must be linked.
const node *checked_arg(const node *n, int j, const char *who) {
  if (!n->args[j]) {
    Q_error(8, "%s: node %s argument %d is not linked.", who, node_name(n), j);
    abort_to_top_level_cxx(1);
  }
  return n->args[j];
}

// The number of combinations of fi, within the table's bounds.
int combo_count(const fun_info *fi) {
  int c = fi->arg_type_combo_number;
  // A negative count becomes an empty table, so no combination matches.
  if (c < 0) return 0;
  return c > MAX_ARG_TYPE_COMBOS ? MAX_ARG_TYPE_COMBOS : c;
}

// True when combination c's argument counts equal the counts of the first k
// arguments of n.
bool combo_matches(const fun_info *fi, int c, const node *n, int k) {
  for (int j = 0; j < k; j++)
    if (get_arg_type_combo_arg_elnum(fi, c, j) != checked_arg(n, j, "set_node_fun_ptr_and_elnum")->elnum)
      return false;
  return true;
}

// Visits every argument through checked_arg, so an unlinked one that matching stopped short of
// aborts here instead of being listed.
void report_no_combo(const fun_info *fi, const node *n, int k) {
  std::string text = std::string(fi->name) + " arg elnums: ";
  for (int j = 0; j < k; j++) {
    const node *a = checked_arg(n, j, "set_node_fun_ptr_and_elnum");
    text += node_name(a);
    text += " has ";
    text += std::to_string(a->elnum);
    if (j < k - 1) text += ", ";
  }
  text += ".\n";
  // The text goes through "%s" so that a percent sign in a name is not read as a format.
  Q_error(8, "%s", text.c_str());
}

}  // namespace

int set_node_fun_ptr_and_elnum(genotype *, node *n) {
  fun_info *fi = checked_fun_info(n);
  int k = checked_arg_number(n, "set_node_fun_ptr_and_elnum");
  int combos = combo_count(fi);
  int chosen = -1;
  if (combos > 0) {
    // With no arguments there is nothing to compare, so combination 0 is taken.
    if (k == 0) {
      chosen = 0;
    } else {
      // The lowest-numbered match wins, so table order decides between combinations with equal
      // argument counts.
      for (int c = 0; c < combos && chosen < 0; c++)
        if (combo_matches(fi, c, n, k)) chosen = c;
    }
  }
  // Nothing in n has been written yet, so a failed node keeps its earlier binding.
  if (chosen < 0) {
    report_no_combo(fi, n, k);
    return -1;
  }

  n->elnum = (int8_t)get_arg_type_combo_return_elnum(fi, chosen);
  // An image function's own routine goes to image_fun, and fun_ptr gets a plane reader instead.
  if (fi->image_fun_p) {
    n->image_fun = fi->combo_funs[chosen];
    set_image_node_line_fun(n);
  } else {
    n->fun_ptr = fi->combo_funs[chosen];
    n->line_fun = fi->combo_funs[chosen];
    n->image_fun = nullptr;
  }
  return 0;
}

node *set_genotype_fun_ptr_and_elnums(genotype *g) {
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION) continue;
    if (set_node_fun_ptr_and_elnum(g, n) != 0) return n;
  }
  return nullptr;
}

void set_image_node_line_fun(node *n) {
  // The step is read now and only the chosen reader is stored, so a later change of step needs
  // another call.
  int step = plane_readers.pixel_step ? *plane_readers.pixel_step : 1;
  n->fun_ptr = step == 1 ? plane_readers.read_planes : plane_readers.read_planes_step;
}

// Example: with combinations (1, 1) -> 1 and (3, 3) -> 3, return_restrictions 4 and i = 1, an
// argument 0 of 3 elements leaves the second, giving 1 << 2 = 4.
int get_node_arg_i_restrictions(const node *n, const fun_info *fi, int i, int return_restrictions) {
  if (!n) {
    Q_error(8, "get_node_arg_i_restrictions: node is NULL.");
    abort_to_top_level_cxx(1);
  }
  if (!fi) {
    Q_error(8, "get_node_arg_i_restrictions: fun is NULL.");
    abort_to_top_level_cxx(1);
  }
  if (fi != n->fun_info) {
    Q_error(8, "get_node_arg_i_restrictions: fun != node->fun_info.");
    abort_to_top_level_cxx(1);
  }
  if (return_restrictions < 1) {
    Q_error(8, "get_node_arg_i_restrictions: return_type_restrictions is <= zero.");
    abort_to_top_level_cxx(1);
  }
  // Argument i indexes the per-argument arrays and must be one of the node's.
  if (i < 0 || i >= MAX_ARG_NUMBER || i >= checked_arg_number(n, "get_node_arg_i_restrictions")) {
    Q_error(8, "get_node_arg_i_restrictions: node %s has no arg %d.", node_name(n), i);
    abort_to_top_level_cxx(1);
  }

  int mask = 0;
  bool counted = false;
  int combos = combo_count(fi);
  for (int c = 0; c < combos; c++) {
    int ret = get_arg_type_combo_return_elnum(fi, c);
    if (!(return_restrictions & (1 << (ret - 1)))) continue;
    bool match = true;
    for (int j = 0; j < i && match; j++) {
      const node *a = checked_arg(n, j, "get_node_arg_i_restrictions");
      // Earlier arguments must already have their counts, since they select the combinations.
      if (a->elnum < 1) {
        Q_error(8, "get_node_arg_i_restrictions: node %s arg %d elnum %d <= 0.", node_name(n), j,
                a->elnum);
        abort_to_top_level_cxx(1);
      }
      if (get_arg_type_combo_arg_elnum(fi, c, j) != a->elnum) match = false;
    }
    if (!match) continue;
    counted = true;
    mask |= 1 << (get_arg_type_combo_arg_elnum(fi, c, i) - 1);
  }
  if (!counted) {
    Q_error(8, "get_node_arg_i_restrictions(%s arg %d): no combo match.", node_name(n), i);
    abort_to_top_level_cxx(1);
  }
  // The OR can only add permitted counts, never remove one found in the table.
  return mask | fi->arg_restrictions[i];
}
