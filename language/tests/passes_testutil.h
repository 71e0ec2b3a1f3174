// Shared by the compile-pass tests: a small node-function table whose
// kernels tell which combination they belong to, compiling a definition from
// text through the reader and the compile sequence, and a check of the temp
// image planes that is written from the evaluator's side (evaluation order,
// pass-through of one-branch ifs, who reads which planes when), not from the
// placement code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "language/compile.h"
#include "language/elnum_ctx.h"
#include "language/funinfo.h"
#include "language/genotype.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "language/temp_index.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace passtest {

// --- Kernels that identify themselves ---------------------------------------

// Kernel ID stores ID into the node's image_pos, so a test can call the
// bound kernel and see which combination was chosen.
template <int ID>
void k(node *n) {
  n->image_pos = ID;
}
inline int kernel_id(node_line_fun f) {
  node n{};
  n.image_pos = -1;
  if (f) f(&n);
  return n.image_pos;
}
inline void no_need_rect(node *) {}

// The test table. Combination kernels carry the combination's digits as
// their id (k<31> for 31>3) plus 1000 * a function number.
inline void def_test_node_funs() {
  clear_fun_info_array();
  def_node_fun("+", 2, 0);
  def_standard_2arg_types(k<11>, k<22>, k<21>, k<12>, k<33>, k<31>, k<13>, k<44>, k<41>, k<14>,
                          k<34>, k<43>);
  def_2arg_names("a", "b");
  def_node_fun("copy", 1, 0);
  def_1arg_types(1, 1, k<1001>);
  def_1arg_types(2, 2, k<1002>);
  def_1arg_types(3, 3, k<1003>);
  def_1arg_types(4, 4, k<1004>);
  def_node_fun("blur", 2, 0x10);
  def_2arg_types(1, 1, 1, k<2011>);
  def_2arg_types(2, 1, 2, k<2021>);
  def_2arg_types(3, 1, 3, k<2031>);
  def_2arg_types(4, 1, 4, k<2041>);
  def_image_info(0, 1, 0);
  def_need_rect_fun(no_need_rect);
  def_node_fun("z_blur", 2, 0x10);
  def_2arg_types(3, 1, 3, k<3031>);
  def_2arg_types(4, 1, 4, k<3041>);
  def_image_info(0, 2, 4);
  def_need_rect_fun(no_need_rect);
  def_node_fun("mip_blur", 2, 0x10);
  def_2arg_types(1, 1, 1, k<4011>);
  def_2arg_types(3, 1, 3, k<4031>);
  def_2arg_types(4, 1, 4, k<4041>);
  def_image_info(0, 1, 0);
  def_need_mipmap();
  def_need_rect_fun(no_need_rect);
  def_node_fun("wide", 1, 0x10);  // 3 planes per element and one more
  def_1arg_types(3, 3, k<5003>);
  def_1arg_types(4, 4, k<5004>);
  def_image_info(0, 3, 1);
  def_node_fun("if+", 3, 0);
  def_3arg_types(1, 1, 1, 1, k<6111>);
  def_3arg_types(1, 2, 2, 2, k<6122>);
  def_3arg_types(1, 3, 3, 3, k<6133>);
  def_3arg_types(1, 4, 4, 4, k<6144>);
  def_3arg_types(3, 3, 3, 3, k<6333>);
  def_3arg_types(4, 4, 4, 4, k<6444>);
  def_3arg_types(3, 4, 4, 4, k<6344>);  // test table only: a vector condition over rgba
  def_node_fun("if>", 4, 0);
  def_4arg_types(1, 1, 1, 1, 1, k<7111>);
  def_4arg_types(1, 1, 3, 3, 3, k<7133>);
  def_4arg_types(1, 1, 4, 4, 4, k<7144>);
  def_4arg_types(3, 1, 3, 3, 3, k<7313>);
  def_node_fun("if_eq", 4, 0);
  def_4arg_types(1, 1, 1, 1, 1, k<8111>);
  def_4arg_types(1, 1, 3, 3, 3, k<8133>);
  def_4arg_types(1, 1, 4, 4, 4, k<8144>);
  def_node_fun("if_has_alpha", 3, 0);
  def_3arg_types(3, 3, 3, 3, k<9333>);
  def_node_fun("if+_coerce", 3, 0);
  def_3arg_types(1, 3, 3, 3, k<10133>);
  def_3arg_types(1, 4, 4, 4, k<10144>);
  def_node_fun("frame_time", 0, 0);
  def_0arg_fun(1, k<11000>);
  def_time_vary_p();
  def_node_fun("noise", 1, 0);
  def_1arg_types(1, 1, k<12001>);
  def_1arg_types(3, 3, k<12003>);
  def_never_constant_p();
  def_node_fun("prev_out", 0, 0);
  def_0arg_fun(4, k<13000>);
  def_image_info(-1, 1, 0);
  def_get_prev_dest();
  def_never_constant_p();
  def_node_fun("v3", 3, 0);
  def_3arg_types(1, 1, 1, 3, k<14111>);
  def_node_fun("pair", 2, 0);  // only 11>1
  def_2arg_types(1, 1, 1, k<15011>);
  def_node_fun("rgb_only", 1, 0);  // only 3>3
  def_1arg_types(3, 3, k<16003>);
  def_node_fun("width", 0, 0);
  def_0arg_fun(1, k<17000>);
  def_node_fun("halo", 2, 0x10);  // one plane per element and one more
  def_2arg_types(3, 1, 3, k<19031>);
  def_2arg_types(4, 1, 4, k<19041>);
  def_image_info(0, 1, 1);
  def_need_rect_fun(no_need_rect);
  def_node_fun("grey", 1, 0);  // 3>1, 4>1
  def_1arg_types(3, 1, k<18031>);
  def_1arg_types(4, 1, k<18041>);
}

// --- Compiling from text -----------------------------------------------------

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

// Builds the test table, lets the reader compile and installs the passes
// on a fresh render state.
inline void setup_compiler() {
  static Globals state;
  init_globals_members(&state);
  current_globals = &state;
  def_test_node_funs();
  tables_initialized_p = 1;
  install_compile_passes();
}

// Puts back what setup_compiler changed, so that other tests run in the
// same process start as they would in a fresh one.
inline void teardown_compiler() {
  set_genotype_compile_fun(nullptr);
  set_reader_elnums_fun(nullptr);
  current_globals = nullptr;
  init_globals_members(globals_or_defaults());
  clear_fun_info_array();
  tables_initialized_p = 0;
}

// The fixture of the pass tests.
class PassesTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_compiler(); }
  void TearDown() override { teardown_compiler(); }
};

// Reads and compiles the first definition of text; null when it fails.
inline genotype_ptr compile_text(const std::string &text) {
  open_reading_from_string(text.c_str());
  char name[64];
  if (read_to_next_def(name, sizeof name) != 0) return nullptr;
  return genotype_ptr(read_genotype_1(name));
}

// The first node whose name is name, or null.
inline node *find_node(const genotype *g, const std::string &name) {
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].name && name == g->nodes[i].name) return &g->nodes[i];
  return nullptr;
}
inline int node_index(const genotype *g, const node *n) { return (int)(n - g->nodes); }

using vztest::abort_code;

// --- Plane liveness ----------------------------------------------------------
//
// Models one render the way the evaluator runs it:
// - a numbered `if` that owns no planes, whose condition operands have one
//   element (so the constant condition is the same in every component) and
//   whose branches have its element count is replaced by one branch; every
//   choice of branches is tried. Every other node evaluates all its value
//   arguments;
// - the image nodes (planes of their own, not constant, not previous-frame
//   nodes) that the output reaches are evaluated in the order of a
//   depth-first walk that lists a node after its arguments;
// - an image node is read by the nearest image nodes above it (through
//   point-wise nodes) when they are evaluated, and by the line pass at the
//   end when the output reaches it through point-wise nodes.
// A violation is an image node that writes planes (result or scratch) over
// the result planes of a node that is still to be read. An image function
// (no mipmap) may write over what it reads through its image argument when
// it is the last reader. Preserved planes outlive the render, so no two
// preserved nodes may share a plane. Indices must lie inside the pools.
class liveness_check {
 public:
  explicit liveness_check(const genotype *g) : g_(g) {}

  std::vector<std::string> run() {
    std::vector<std::string> out;
    check_pools(out);
    std::vector<const node *> ifs;
    for (int i = 0; i < g_->n_nodes; i++)
      if (one_branch_if(&g_->nodes[i])) ifs.push_back(&g_->nodes[i]);
    std::vector<unsigned> patterns;
    if (ifs.size() <= 10) {
      for (unsigned p = 0; p < (1u << ifs.size()); p++) patterns.push_back(p);
    } else {
      for (unsigned p : {0u, ~0u, 0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu})
        patterns.push_back(p);
    }
    for (unsigned p : patterns) {
      choice_.clear();
      for (size_t b = 0; b < ifs.size(); b++) choice_[ifs[b]] = (p >> (b % 32)) & 1;
      check_render(out);
      if (out.size() > 20) break;
    }
    return out;
  }

 private:
  static bool image_node(const node *n) {
    if (n->image_count <= 0 || (n->flags & NODE_COMPILE_CONSTANT_P)) return false;
    return !(n->type == NODE_FUNCTION && n->fun_info && n->fun_info->get_prev_dest_p);
  }
  static bool one_branch_if(const node *n) {
    if (n->type != NODE_FUNCTION || n->if_kind < 1 || n->image_count > 0) return false;
    int k = n->if_kind;
    if (k >= n->n_value_args) return false;
    for (int j = 0; j < k - 1; j++)
      if (n->args[j]->elnum != 1) return false;
    return n->args[k - 1]->elnum == n->elnum && n->args[k]->elnum == n->elnum;
  }
  std::string name(const node *n) const {
    return std::string(n->name ? n->name : "?") + "#" + std::to_string(n - g_->nodes);
  }
  // The node that runs in place of n.
  const node *resolve(const node *n) const {
    while (one_branch_if(n)) n = n->args[choice_.at(n) ? n->if_kind : n->if_kind - 1];
    return n;
  }
  // Value arguments as the render sees them.
  std::vector<const node *> value_args(const node *n) const {
    std::vector<const node *> a;
    if (n->type != NODE_FUNCTION || (n->flags & NODE_COMPILE_CONSTANT_P)) return a;
    for (int j = 0; j < n->n_value_args; j++) a.push_back(resolve(n->args[j]));
    return a;
  }

  void check_pools(std::vector<std::string> &out) const {
    std::vector<const node *> preserved;
    for (int i = 0; i < g_->n_nodes; i++) {
      const node *n = &g_->nodes[i];
      if (!image_node(n)) continue;
      int size = n->preserve ? PRESERVED_IMAGE_POOL_PLANES : TEMP_IMAGE_POOL_PLANES;
      if (n->image_index < 0 || n->image_index + n->image_count > size)
        out.push_back(name(n) + " lies outside its pool");
      if (n->preserve) preserved.push_back(n);
    }
    for (size_t a = 0; a < preserved.size(); a++)
      for (size_t b = a + 1; b < preserved.size(); b++) {
        const node *x = preserved[a], *y = preserved[b];
        if (x->image_index < y->image_index + y->image_count &&
            y->image_index < x->image_index + x->image_count)
          out.push_back("preserved " + name(x) + " and " + name(y) + " share planes");
      }
  }

  void check_render(std::vector<std::string> &out) const {
    // Evaluation order: depth-first over all value arguments, a node after
    // its arguments, then only the nodes the render reaches.
    std::vector<const node *> order;
    std::set<const node *> seen;
    std::vector<std::pair<const node *, int>> stack{{&g_->nodes[0], 0}};
    while (!stack.empty()) {
      auto &[n, j] = stack.back();
      if (j == 0 && !seen.insert(n).second) {
        stack.pop_back();
        continue;
      }
      bool descend = n->type == NODE_FUNCTION && !(n->flags & NODE_COMPILE_CONSTANT_P);
      if (descend && j < n->n_value_args) {
        const node *a = n->args[j++];
        stack.push_back({a, 0});
        continue;
      }
      if (image_node(n)) order.push_back(n);
      stack.pop_back();
    }
    std::set<const node *> reached;
    std::vector<const node *> pending{resolve(&g_->nodes[0])};
    while (!pending.empty()) {
      const node *n = pending.back();
      pending.pop_back();
      if (!reached.insert(n).second) continue;
      for (const node *a : value_args(n)) pending.push_back(a);
    }
    std::vector<const node *> evaluated;
    for (const node *n : order)
      if (reached.count(n)) evaluated.push_back(n);
    const int end = (int)evaluated.size();
    std::map<const node *, int> time;
    for (int t = 0; t < end; t++) time[evaluated[t]] = t;

    // reads[N]: (time, reader or null for the line pass, through its image argument only)
    struct read {
      int time;
      const node *reader;
      bool image_arg_only;
    };
    std::map<const node *, std::vector<read>> reads;
    auto collect = [&](const node *from, int t, const node *reader) {
      // Image nodes below each value argument of from, through point-wise nodes.
      std::map<const node *, bool> via_image_arg_only;
      std::vector<const node *> args =
          reader ? value_args(reader) : std::vector<const node *>{from};
      for (int j = 0; j < (int)args.size(); j++) {
        bool image_arg = reader && reader->type == NODE_FUNCTION && reader->fun_info &&
                         reader->fun_info->image_fun_p && !reader->fun_info->need_mipmap &&
                         j == reader->fun_info->image_arg_index;
        std::set<const node *> walked;
        std::vector<const node *> todo{args[j]};
        while (!todo.empty()) {
          const node *m = todo.back();
          todo.pop_back();
          if (!walked.insert(m).second) continue;
          if (image_node(m) && time.count(m)) {
            auto it = via_image_arg_only.find(m);
            via_image_arg_only[m] = (it == via_image_arg_only.end() || it->second) && image_arg;
            continue;
          }
          for (const node *a : value_args(m)) todo.push_back(a);
        }
      }
      for (auto &[m, only] : via_image_arg_only) reads[m].push_back({t, reader, only});
    };
    for (const node *m : evaluated) collect(m, time[m], m);
    collect(resolve(&g_->nodes[0]), end, nullptr);

    for (const node *n : evaluated) {
      int last = -1;
      for (const read &r : reads[n]) last = std::max(last, r.time);
      for (int t = time[n] + 1; t <= last && t < end; t++) {
        const node *x = evaluated[t];
        if (x->preserve != n->preserve) continue;
        bool overlap = x->image_index < n->image_index + n->elnum &&
                       n->image_index < x->image_index + x->image_count;
        if (!overlap) continue;
        bool in_place = false;
        if (t == last)
          for (const read &r : reads[n])
            if (r.reader == x && r.image_arg_only) in_place = true;
        if (!in_place)
          out.push_back(name(x) + " overwrites " + name(n) + " before its last read");
      }
    }
  }

  const genotype *g_;
  std::map<const node *, int> choice_;
};

inline std::vector<std::string> plane_liveness_violations(const genotype *g) {
  return liveness_check(g).run();
}

}  // namespace passtest

namespace passtest {

// --- Fixture definitions -------------------------------------------------------
//
// Forty small definitions over the test table that exercise the passes:
// chains and trees of image functions, shared and steady nodes, numbered and
// ordinary ifs, nested ifs, scratch planes, previous-frame nodes, constants.
inline const char *fixture_text() {
  return R"(
(def_effect Plain (Source) dest = (+ Source 0.5))
(def_effect Blur_Chain (Source) dest = (blur (blur Source 5) 3))
(def_effect Mip_Chain (Source) dest = (mip_blur (mip_blur Source 5) 3))
(def_effect Two_Blurs (Source) dest = (+ (blur Source 1) (blur Source 2)))
(def_effect Shared_Arg (Source) v = (+ Source 1) dest = (+ (blur v 5) (blur v 9)))
(def_effect If_Branches (Source) p = 0.5 dest = (if+ p (blur Source 5) (blur Source 9)))
(def_effect If_Shared_Arg (Source) p = 0.5 v = (+ Source 1) dest = (if+ p (blur v 5) (blur v 9)))
(def_effect If_Vector (Source) dest = (if+ [1 0 1] (blur Source 5) (blur Source 9)))
(def_effect If_Cached (Source) p = 0.5 i = (if+ p (blur Source 5) (blur Source 9)) dest = (+ (blur i 3) (blur i 7)))
(def_effect If_Greater (Source) p = 0.5 q = 0.25 dest = (if> p q (blur (blur Source 1) 2) (z_blur Source 3)))
(def_effect If_Nested (Source) p = 0.5 q = 0.25 a = (if+ q (blur Source 1) (z_blur Source 2)) dest = (if+ p (blur a 3) (+ a (blur Source 4))))
(def_effect If_In_Image_Arg (Source) p = 0.5 dest = (blur (if+ p (blur Source 5) (halo Source 9)) 2))
(def_effect If_Chain (Source) p = 0.5 q = 0.25 r = 0.75 a = (if+ p (blur Source 1) Source) b = (if+ q (blur a 2) a) dest = (if+ r (blur b 3) (+ b (blur a 4))))
(def_effect If_Else_Reuse (Source) p = 0.5 v = (blur Source 2) dest = (if+ p (+ v (blur Source 1)) (blur (+ v 1) 3)))
(def_effect Halo_Then_Blur (Source) dest = (+ (halo Source 5) (blur Source 3)))
(def_effect Scratch_Under (Source) dest = (blur (+ (z_blur Source 1) (blur Source 2)) 3))
(def_effect Z_Over_Two (Source) dest = (z_blur (+ (blur Source 1) (blur Source 2)) 3))
(def_effect Steady_Kept (Source) p = 0.5 c = (blur (noise p) 3) dest = (+ Source c))
(def_effect Steady_Root () p = 0.5 dest = (blur (noise p) 3))
(def_effect Steady_Scratch (Source) p = 0.5 c1 = (z_blur (v3 (noise p) 0 0) 2) c2 = (blur (v3 (noise p) 1 0) 3) dest = (+ (+ Source c1) c2))
(def_effect Steady_Many (Source) p = 0.5 c1 = (blur (noise p) 1) c2 = (blur (noise p) 2) c3 = (blur c1 3) dest = (+ (+ Source c1) (+ c2 c3)))
(def_effect Prev_Frame (Source) dest = (+ (prev_out) (blur Source 2)))
(def_effect Time_Vary () p = 0.5 dest = (blur (+ (frame_time) (noise p)) 2))
(def_effect Constant_Blur (Source) dest = (+ Source (blur 0.5 3)))
(def_effect Deep_Tree (Source) dest = (blur (+ (blur (+ (blur (+ (blur Source 1) 1) 2) 1) 3) 1) 4))
(def_effect Wide_Tree (Source) dest = (+ (+ (blur Source 1) (blur Source 2)) (+ (blur Source 3) (z_blur Source 4))))
(def_effect Diamond (Source) v = (blur Source 1) a = (blur v 2) b = (blur v 3) dest = (+ a b))
(def_effect Two_Inputs (Source Matte) dest = (+ (blur Source 1) (blur (+ Matte 1) 2)))
(def_effect Grey_Mix (Source) g = (grey (blur Source 2)) dest = (+ Source (blur g 3)))
(def_effect Coords (Source) dest = (+ (blur (v3 x y 0) 3) Source))
(def_effect Coerce_If (Source) p = 0.5 dest = (if+_coerce p (blur Source 1) (blur Source 2)))
(def_effect If_Eq (Source) p = 0.5 q = 0.5 dest = (if_eq p q (blur Source 1) (halo Source 2)))
(def_effect If_Grey_Cond (Source) dest = (if+ (grey Source) (blur Source 1) (blur Source 2)))
(def_effect Output_Ref (Source) dest = (+ Output (blur Source 2)))
(def_effect Copy_Blur (Source) c = (copy (blur Source 2)) dest = (+ c (blur c 3)))
(def_effect Blur_Of_Sum (Source) a = (blur Source 1) dest = (blur (+ a (blur a 2)) 3))
(def_effect Mip_Of_Sum (Source) a = (blur Source 1) dest = (mip_blur (+ a (blur a 2)) 3))
(def_effect Halo_Halo (Source) dest = (halo (halo (halo Source 1) 2) 3))
(def_effect Noise_Tree (Source) p = 0.5 dest = (+ (blur (noise p) 1) (blur (+ Source (noise p)) 2)))
(def_effect If_Both_Image (Source) p = 0.5 dest = (+ (if+ p (blur Source 1) (blur Source 2)) (if+ p (halo Source 3) (blur Source 4))))
)";
}

// Compiles every definition of text; the genotypes in order (null for one
// that failed).
inline std::vector<genotype_ptr> compile_all(const char *text) {
  std::vector<genotype_ptr> out;
  open_reading_from_string(text);
  char name[64];
  while (read_to_next_def(name, sizeof name) == 0) out.emplace_back(read_genotype_1(name));
  return out;
}

}  // namespace passtest
