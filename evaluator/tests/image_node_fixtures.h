// Fixtures for the image-node tests: a render state with a small temp
// raster, and genotypes built node by node (no reader, no catalogue), whose
// function nodes use test fun_info records and test kernels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "evaluator/tests/render_state_guard.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/testing/hoststub.h"
#include "runtime/testing/testing.h"

namespace e2test {

using vztest::abort_code;

// A fun_info record of the test's own, by name and category.
inline fun_info make_fun(const char *name, int arg_number, int category = 0) {
  fun_info f{};
  strncpy(f.name, name, MAX_FUN_NAME_LEN - 1);
  f.arg_number = arg_number;
  f.category = static_cast<int16_t>(category);
  f.image_arg_index = -1;
  return f;
}

// A genotype built node by node; freed with everything it owns.
class test_genotype {
 public:
  explicit test_genotype(int slots) : g_(new_genotype(slots)) { g_->n_nodes = slots; }
  ~test_genotype() { free_genotype(g_); }
  test_genotype(const test_genotype &) = delete;
  test_genotype &operator=(const test_genotype &) = delete;

  genotype *get() const { return g_; }
  node *at(int i) const { return &g_->nodes[i]; }

  node *constant(int i, int elnum, fix v0, fix v1 = 0, fix v2 = 0, fix v3 = 0) {
    node *n = named(i, "c");
    n->type = NODE_CONSTANT;
    n->elnum = static_cast<int8_t>(elnum);
    n->value[0] = v0;
    n->value[1] = v1;
    n->value[2] = v2;
    n->value[3] = v3;
    n->flags |= NODE_CONSTANT_P | NODE_COMPILE_CONSTANT_P;
    return n;
  }
  node *input(int i, int var_index, int elnum) {
    node *n = named(i, "in");
    n->type = NODE_INPUT;
    n->var_index = static_cast<int8_t>(var_index);
    n->elnum = static_cast<int8_t>(elnum);
    return n;
  }
  // A function node with arguments args (node indices), all value arguments.
  node *function(int i, fun_info *f, int elnum, std::vector<int> args, node_line_fun kernel,
                 const char *name = "f") {
    node *n = named(i, name);
    n->type = NODE_FUNCTION;
    n->fun_info = f;
    n->elnum = static_cast<int8_t>(elnum);
    n->arg_number = static_cast<int8_t>(args.size());
    n->n_value_args = static_cast<int8_t>(args.size());
    for (size_t k = 0; k < args.size(); k++) n->arg_index[k] = static_cast<int16_t>(args[k]);
    n->line_fun = kernel;
    n->fun_ptr = kernel;
    n->pass_arg = -1;
    return n;
  }
  // Gives a node planes from a pool.
  static void planes(node *n, int count, int index, int preserve = 0) {
    n->image_count = static_cast<int8_t>(count);
    n->image_index = static_cast<int8_t>(index);
    n->next_image_index = static_cast<int8_t>(index + count);
    n->preserve = static_cast<int8_t>(preserve);
  }
  void link() { update_genotype_arg_ptrs(g_); }

 private:
  node *named(int i, const char *name) {
    node *n = &g_->nodes[i];
    if (n->name == nullptr) n->name = malloc_copy_string_func(name, 0, 0, 0);
    return n;
  }
  genotype *g_;
};

// Sets the user-abort flag the way the main thread's poll does.
inline void request_user_abort() {
  hoststub_set_check_abort(1);
  set_abort_poll_clock(nullptr);
  check_pointer_abort();
}

// A current render state with a temp raster of w x h at (x0, y0), the pools
// and plane readers installed. Frees the planes at the end.
class render_state_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_state_.emplace();
    init_globals_members(&state_);
    previous_ = current_globals;
    current_globals = &state_;
    install_temp_plane_pools();
    install_image_plane_readers();
    set_size(8, 6, 0, 0);
    clear_abort_requested();
    hoststub_set_check_abort(0);
  }
  void TearDown() override {
    free_all_temp_images();
    for (int i = 0; i < 4; i++)
      if (state_.prev_dest_info[0].planes[i])
        free_big_check_fun(state_.prev_dest_info[0].planes[i]);
    current_globals = previous_;
    clear_abort_requested();
    hoststub_set_check_abort(0);
    saved_render_state_.reset();
  }
  // Sets the temp raster (and the destination, same box) and the sizes.
  void set_size(int w, int h, int x0, int y0) {
    Q_RasterInfo r{};
    r.width = w;
    r.height = h;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x0 + w - 1;
    r.y1 = y0 + h - 1;
    *temp_raster_info = r;
    *dest_raster_info = r;
    set_display_dim_globals(w, h, w, h, w, h, w, h, 1);
  }
  static void request_user_abort() { e2test::request_user_abort(); }
  Globals state_;
  Globals *previous_ = nullptr;
  // The render context as the test found it, put back when it ends.
  std::optional<ScopedRenderState> saved_render_state_;
};

}  // namespace e2test
