// Scanline evaluation: flattening, the expression variables, the box and
// band of a run, node copies per worker, output indices, the destination
// path through the converter hooks, aborts. Trees are built node by node
// with the tests' own kernels, so every expected value is closed-form.
#include "evaluator/pixel_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "evaluator/converter_hooks.h"
#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "evaluator/tests/render_state_guard.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/user_abort.h"
#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/runner.h"
#include "runtime/testing/hoststub.h"
#include "runtime/testing/testing.h"

namespace {

using vztest::abort_code;

// --- Test kernels -----------------------------------------------------------

// Value k of element e of argument j (constant arguments read once).
fix arg_at(node *n, int j, int e, int k) {
  // An argument with fewer elements than its user is widened by repeating its last element: with
  // a->elnum of 1, element 2 reads element 0. A one-element x ramp can therefore feed a
  // three-element node.
  const node *a = n->args[j];
  const int ee = e < a->elnum ? e : a->elnum - 1;
  // A constant is read at index 0 whatever k is, so its line needs to hold a single value, as it
  // does at rest, where line[e] points at value[e]. Indexing it by k would run past that value.
  if (a->flags & NODE_CONSTANT_P) return n->arg_lines[j][ee][0];
  return n->arg_lines[j][ee][k];
}
// arg0 + 1
void k_plus_one(node *n) {
  // The 1 is one raw fix unit, not 1.0, which is 4096 units. A chain of these kernels adds its own
  // length to a sample, which lets tests count how many kernels ran. The sample count comes from
  // the global n_pixels, which the run sets.
  for (int e = 0; e < n->elnum; e++)
    for (int k = 0; k < n_pixels; k++) n->line[e][k] = arg_at(n, 0, e, k) + 1;
}
// arg0 + arg1
void k_sum(node *n) {
  for (int e = 0; e < n->elnum; e++)
    for (int k = 0; k < n_pixels; k++) n->line[e][k] = arg_at(n, 0, e, k) + arg_at(n, 1, e, k);
}
// The current line number times 1000 plus the sample, from the worker's block.
void k_row_tag(node *n) {
  const auto *vars = static_cast<const expression_var_lines *>(n->expr_vars);
  for (int k = 0; k < n_pixels; k++) n->line[0][k] = vars->line_number * 1000 + k;
}
// Throws the out-of-memory abort on line 3.
void k_fail_on_row_3(node *n) {
  const auto *vars = static_cast<const expression_var_lines *>(n->expr_vars);
  if (vars->line_number == 3) abort_to_top_level_cxx(-100);
  k_plus_one(n);
}

// The record is zeroed first and strncpy stops one byte short of the limit, so an overlong name is
// still terminated. Callers keep the result in globals, since nodes hold a pointer to it.
fun_info make_fun(const char *name, int args, int category = 0) {
  fun_info f{};
  strncpy(f.name, name, MAX_FUN_NAME_LEN - 1);
  f.arg_number = args;
  f.category = static_cast<int16_t>(category);
  f.image_arg_index = -1;
  return f;
}
fun_info fun_plus = make_fun("plus_one", 1);
fun_info fun_sum = make_fun("sum", 2);
// Category 0x1000 is what sets this function apart from the two above: nodes that carry it need a
// noise cache, made and freed through the hooks, before they can run.
fun_info fun_noise = make_fun("noisy", 1, 0x1000);

// A genotype built node by node.
struct hand_tree {
  // Owned by the tree: allocated in the constructor and freed in the destructor. A copy would
  // share the pointer and free it twice, so a tree stays in the scope that built it.
  genotype *g;
  // The node count is set by hand because link and expect_at_rest walk that many slots. Each slot
  // must therefore be filled before link is called.
  explicit hand_tree(int slots) : g(new_genotype(slots)) { g->n_nodes = slots; }
  ~hand_tree() { free_genotype(g); }
  node *at(int i) const { return &g->nodes[i]; }
  // All four values are set whatever elnum is. NODE_CONSTANT_P, not the node type, is what arg_at
  // tests before it reads a single value for the whole line.
  node *constant(int i, int elnum, fix v) {
    node *n = at(i);
    n->type = NODE_CONSTANT;
    n->elnum = static_cast<int8_t>(elnum);
    for (int e = 0; e < 4; e++) n->value[e] = v;
    n->flags |= NODE_CONSTANT_P;
    return n;
  }
  // The element count must suit the variable: 1 for VAR_X or VAR_Y, 2 for VAR_XY, and for an image
  // variable the count the test also puts in var_elnums.
  node *input(int i, int var, int elnum) {
    node *n = at(i);
    n->type = NODE_INPUT;
    n->var_index = static_cast<int8_t>(var);
    n->elnum = static_cast<int8_t>(elnum);
    return n;
  }
  // Arguments are slot numbers and may name slots that are not filled yet; link turns them into
  // pointers later. The kernel is stored twice because a run may change fun_ptr, for example to a
  // plane reader, while line_fun keeps the node's own kernel.
  node *fun(int i, fun_info *f, int elnum, std::vector<int> args, node_line_fun kernel) {
    node *n = at(i);
    n->type = NODE_FUNCTION;
    n->fun_info = f;
    n->elnum = static_cast<int8_t>(elnum);
    n->arg_number = static_cast<int8_t>(args.size());
    n->n_value_args = static_cast<int8_t>(args.size());
    for (size_t k = 0; k < args.size(); k++) n->arg_index[k] = static_cast<int16_t>(args[k]);
    n->line_fun = kernel;
    n->fun_ptr = kernel;
    // With -1 the node computes its own value. A value of 0 or more makes it stand for that
    // argument, and its kernel is not run.
    n->pass_arg = -1;
    return n;
  }
  // Call this after the last node is set and before any run, since it resolves the slot numbers
  // into args pointers. Inputs and constants need pass_arg -1 as well, because 0 would name their
  // first argument.
  void link() {
    for (int i = 0; i < g->n_nodes; i++)
      if (g->nodes[i].type != NODE_FUNCTION) g->nodes[i].pass_arg = -1;
    update_genotype_arg_ptrs(g);
  }
  // Every node back in its state outside a run.
  void expect_at_rest() const {
    // During a run nodes may be given longer lines, a variable block and visited marks. A pointer
    // left behind would refer to memory that may be gone, so the tests call this after normal ends
    // and after aborts alike.
    for (int i = 0; i < g->n_nodes; i++) {
      const node *n = &g->nodes[i];
      for (int e = 0; e < 4; e++) EXPECT_EQ(n->line[e], &n->value[e]) << "node " << i;
      EXPECT_EQ(n->expr_vars, nullptr) << "node " << i;
      EXPECT_EQ(n->visited, 0) << "node " << i;
      // A user reads its arguments through arg_lines, so that entry must lead to the argument's
      // own line array and not to a worker's copy of it.
      for (int k = 0; k < n->arg_number; k++)
        EXPECT_EQ(n->arg_lines[k], n->args[k]->line) << "node " << i << " arg " << k;
    }
  }
};

// --- Output collection ----------------------------------------------------------

constexpr fix UNWRITTEN = -77777;
// Samples by element, then by output index. Workers write to different rows and so to different
// entries, which is why these vectors need no lock, while the call count is atomic and the index
// list has a mutex.
std::vector<fix> collected[4];
std::atomic<int> out_calls{0};
std::mutex index_mutex;
std::vector<int32_t> indices;

// Call this between runs, when no worker is writing. The sentinel lies apart from the values the
// tests expect, so a sample the run skipped can be told from one it computed.
void reset_collected(int samples) {
  for (auto &c : collected) c.assign(static_cast<size_t>(samples), UNWRITTEN);
  out_calls = 0;
  indices.clear();
}
// Called once for each line, possibly from several workers at once. The index is the position of
// the line's first sample in the raster, and sample k goes to index + k.
void collect_out(node *out, int32_t index) {
  out_calls++;
  {
    // push_back may move the vector's storage, so appends from different workers must not overlap.
    // The order of the list is the order of lines only with one worker.
    std::lock_guard<std::mutex> lock(index_mutex);
    indices.push_back(index);
  }
  // An index outside the collected range is dropped rather than written. A test whose indices go
  // past width times height must enlarge the buffers first or it will see no samples.
  for (int e = 0; e < out->elnum; e++)
    for (int k = 0; k < n_pixels; k++)
      if (index + k >= 0 && index + k < static_cast<int>(collected[e].size()))
        collected[e][static_cast<size_t>(index + k)] = out->line[e][k];
}

// --- Fixture ---------------------------------------------------------------------

class PixelLoopTest : public ::testing::Test {
 protected:
  // The old state is captured before anything is changed, so TearDown can put it back. The order
  // matters: state_ is filled before current_globals points at it, and the thread count is set
  // before mp_init.
  void SetUp() override {
    saved_render_state_.emplace();
    saved_threads_ = NRiThread::m_nproc();
    saved_mipmap_p_ = evaluating_mipmap_p;
    init_globals_members(&state_);
    current_globals = &state_;
    install_temp_plane_pools();
    install_image_plane_readers();
    // One worker is the default, which makes the order of lines, and so the order of recorded
    // indices and converter calls, predictable. Tests about threading raise the count themselves.
    nri_set_thread_count(1);
    mp_init();
    clear_abort_requested();
    hoststub_set_check_abort(0);
    set_raster(8, 6, 0, 0);
    rendering_to_dest_p = 0;
    crop_to_render_rect_p = 0;
    evaluating_mipmap_p = 0;
    // Each test starts without converter hooks and installs the ones it needs. The tests for
    // missing hooks depend on this.
    clear_converter_hooks();
  }
  void TearDown() override {
    // Temp images go first, while current_globals still points at state_. That pointer is then
    // cleared because state_ is a member and dies with the fixture.
    free_all_temp_images();
    current_globals = nullptr;
    clear_abort_requested();
    hoststub_set_check_abort(0);
    set_abort_poll_clock(nullptr);
    clear_converter_hooks();
    evaluating_mipmap_p = saved_mipmap_p_;
    nri_set_thread_count(saved_threads_);
    // Resetting the optional runs the guard's destructor at this point, after the other cleanup,
    // instead of when the fixture is destroyed.
    saved_render_state_.reset();
  }
  // What the test found, put back when it ends.
  std::optional<ScopedRenderState> saved_render_state_;
  int saved_threads_ = 1;
  int32_t saved_mipmap_p_ = 0;
  // Temp and destination raster w x h at (x0, y0); the full frame and the
  // crop rectangle are that box.
  void set_raster(int w, int h, int x0, int y0) {
    // Corners are inclusive, so width 8 at column 0 ends at x1 = 7. The call also resets the crop
    // rectangle and the collected samples, so set_crop and changes to the frame or to a single
    // raster must come after it.
    Q_RasterInfo r{};
    r.width = w, r.height = h, r.x0 = x0, r.y0 = y0, r.x1 = x0 + w - 1, r.y1 = y0 + h - 1;
    *temp_raster_info = r;
    *dest_raster_info = r;
    Q_RenderInfo ri{};
    ri.full_x0 = x0, ri.full_x1 = x0 + w - 1, ri.full_y0 = y0, ri.full_y1 = y0 + h - 1;
    ri.crop_x0 = x0, ri.crop_x1 = x0 + w - 1, ri.crop_y0 = y0, ri.crop_y1 = y0 + h - 1;
    ri.pix_scale = 1.0;
    ri.downsample = 1;
    *render_info = ri;
    set_display_dim_globals(w, h, w, h, w, h, w, h, 1);
    set_pixel_aspect_ratio(1.0f);
    reset_collected(w * h);
  }
  // Inclusive corners in frame coordinates, not relative to the temp raster. A run into the temp
  // raster heeds them when crop_to_render_rect_p is set; a run into the destination uses them
  // without that flag.
  void set_crop(int x0, int y0, int x1, int y1) {
    render_info->crop_x0 = x0, render_info->crop_y0 = y0;
    render_info->crop_x1 = x1, render_info->crop_y1 = y1;
  }
  Globals state_;
};

// Sample (x, y) of what the output function collected, box origin (0, 0).
fix at(int e, int x, int y, int w = 8) { return collected[e][static_cast<size_t>(y * w + x)]; }

TEST_F(PixelLoopTest, ConstantRootGivesEverySampleItsValue) {
  hand_tree t(1);
  t.constant(0, 1, 1234);
  t.link();
  // The last argument asks for the node array to be built from this root; 0 lets a run reuse the
  // array. The argument before it is the cache flag, used with a root that is to fill its own
  // planes.
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // The array lists nodes with a kernel to run. A constant has none, so the run has nothing to
  // evaluate and hands the value straight to the output.
  EXPECT_EQ(n_eval_nodes, 0);
  EXPECT_EQ(out_calls.load(), 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(at(0, x, y), 1234) << x << "," << y;
  t.expect_at_rest();
  // The global sample count goes back to 0 once the run ends. Kernels rely on it, so it has
  // meaning only inside a run.
  EXPECT_EQ(n_pixels, 0);
}

TEST_F(PixelLoopTest, XRootIsARampOverPixelCentres) {
  hand_tree t(1);
  // In fix units, 4096 to 1.0, the first centre -7/8 is -3584 and the column spacing 2/8 is 1024.
  t.input(0, VAR_X, 1);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // 8 columns over -1.0 .. 1.0: centres at -7/8, -5/8, ... 7/8.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(at(0, x, y), -3584 + 1024 * x) << x << "," << y;
  t.expect_at_rest();
}

TEST_F(PixelLoopTest, YRootIsCentredOnTheFrameInXUnits) {
  hand_tree t(1);
  // The scale is set by the width, so pixels stay square: row y has its centre at (2y + 1 - 6) /
  // 8. Row 0 gives -5/8, which is -2560, and rows lie 1024 apart as columns do.
  t.input(0, VAR_Y, 1);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // 6 rows of an 8-wide frame span 1.5 in x units: centres -0.625 .. 0.625.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(at(0, x, y), -2560 + 1024 * y) << x << "," << y;
}

TEST_F(PixelLoopTest, XYRootGivesBothLines) {
  hand_tree t(1);
  // One node with two elements: element 0 is the x line and element 1 the y line, so (5, 2) gives
  // 1536 and -512.
  t.input(0, VAR_XY, 2);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  EXPECT_EQ(at(0, 5, 2), -3584 + 1024 * 5);
  EXPECT_EQ(at(1, 5, 2), -2560 + 1024 * 2);
  t.expect_at_rest();
}

TEST_F(PixelLoopTest, CropRectangleSetsTheBoxAndTheOutputIndex) {
  // A 16 x 12 frame; the temp raster covers columns 8..15, rows 4..9; the
  // crop rectangle columns 10..13, rows 5..8.
  set_raster(8, 6, 8, 4);
  // set_raster made the frame equal to the temp box, so the wider frame has to be set afterwards.
  // The x ramp then spans 16 columns, with half the spacing of the 8-column tests.
  render_info->full_x0 = 0, render_info->full_x1 = 15;
  render_info->full_y0 = 0, render_info->full_y1 = 11;
  set_crop(10, 5, 13, 8);
  crop_to_render_rect_p = 1;
  hand_tree t(2);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.input(1, VAR_X, 1);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  EXPECT_EQ(out_calls.load(), 4);
  // Indices count from the temp raster's corner, not the frame's. Crop column 10 is temp column 2
  // and crop row 5 is temp row 1, so the first line starts at 10, followed by 18, 26 and 34.
  std::vector<int32_t> want = {2 + 1 * 8, 2 + 2 * 8, 2 + 3 * 8, 2 + 4 * 8};
  EXPECT_EQ(indices, want);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) {
      // The crop in temp coordinates. Its first sample, x = 2, is frame column 10: -3840 + 512 *
      // 10 + 1 = 1281. Samples around the crop must keep the sentinel.
      bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 4;
      // Frame column 8 + x of 16: centre at -1 + (2 (8 + x) + 1) / 16.
      ASSERT_EQ(at(0, x, y), inside ? -3840 + 512 * (8 + x) + 1 : UNWRITTEN) << x << "," << y;
    }
}

TEST_F(PixelLoopTest, WithoutCropFlagTheWholeTempRasterIsCovered) {
  // A 2 x 2 crop that would leave most samples unwritten if it were applied; with the flag at 0
  // all 48 are still computed.
  set_crop(2, 2, 3, 3);
  crop_to_render_rect_p = 0;
  hand_tree u(2);
  u.fun(0, &fun_plus, 1, {1}, k_plus_one);
  u.constant(1, 1, 41);
  u.link();
  eval_node_tree_pixel_loop(u.at(0), collect_out, 0, 1);
  EXPECT_EQ(out_calls.load(), 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(at(0, x, y), 42);
}

TEST_F(PixelLoopTest, BoxWiderThanTheRasterSaysIsReportedAndCut) {
  temp_raster_info->x1 = 9;  // the box says 10 columns, the width 8
  render_info->crop_x1 = 9;
  hand_tree t(1);
  t.constant(0, 1, 6);
  t.link();
  vztest::ErrorCapture errors;
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // 10 is x1 - x0 + 1 of the changed box. A report with 7 lets the run go on with the smaller
  // width, whereas the refusals tested below report 8 and abort.
  EXPECT_TRUE(errors.has(7, "Clip/res problem: downsampled size=10x6, rinfo says 8x6.\n"));
  EXPECT_EQ(out_calls.load(), 6);
  EXPECT_EQ(at(0, 7, 5), 6);
}

TEST_F(PixelLoopTest, MipmapOutputIndexComesFromTheHook) {
  get_mipmap_line_pixel_hook = [](int x, int y) { return x + (y + 1) * 100; };
  evaluating_mipmap_p = 1;
  hand_tree t(1);
  t.fun(0, &fun_plus, 1, {}, k_row_tag);
  t.link();
  // The last sample goes to 607, beyond the 48 entries set_raster prepared, and collect_out drops
  // what does not fit. The buffers are enlarged for that reason.
  reset_collected(1000);
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  std::vector<int32_t> want = {100, 200, 300, 400, 500, 600};
  EXPECT_EQ(indices, want);
  EXPECT_EQ(collected[0][203], 1003);  // line 1, sample 3
}

// A small tree reading x, y and a constant through shared arguments.
struct mixed_tree : hand_tree {
  // The root is (x + 1) + (x + y), with slot 3 shared by two users. Sample (0, 0) is 2 * -3584 -
  // 2560 + 1 = -9727.
  mixed_tree() : hand_tree(6) {
    fun(0, &fun_sum, 1, {1, 2}, k_sum);
    fun(1, &fun_plus, 1, {3}, k_plus_one);
    fun(2, &fun_sum, 1, {3, 4}, k_sum);
    input(3, VAR_X, 1);
    input(4, VAR_Y, 1);
    constant(5, 1, 9);
    link();
  }
};

TEST_F(PixelLoopTest, FlatteningPutsArgumentsBeforeTheirUsers) {
  mixed_tree t;
  set_eval_nodes_array(t.at(0), 0);
  // Three of the six slots are function nodes. Inputs are read from the worker's variable lines
  // and take no place in the array.
  ASSERT_EQ(n_eval_nodes, 3);
  // Nodes are evaluated in array order, so both arguments of the root must come before it;
  // otherwise it would sum lines that are not yet computed.
  EXPECT_EQ(eval_nodes_array[0], t.at(1));
  EXPECT_EQ(eval_nodes_array[1], t.at(2));
  EXPECT_EQ(eval_nodes_array[2], t.at(0));
  for (int j = 0; j < 3; j++) EXPECT_EQ(eval_nodes_array[j]->array_index, j);
  EXPECT_EQ(t.at(3)->array_index, -1);
  EXPECT_EQ(t.at(4)->array_index, -1);
  for (int i = 0; i < 6; i++) EXPECT_EQ(t.at(i)->visited, 0);

  // src is left unset on purpose: the zeros checked below show that the call fills all four
  // entries itself. x and y come back as 1 because both inputs can be reached from the root.
  int src[4], x = 0, y = 0;
  set_eval_nodes_array_need_var_flags(src, &x, &y, t.at(0), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(src[i], 0);
}

TEST_F(PixelLoopTest, EveryWorkerCountGivesTheSameSamples) {
  // Odd sizes and an origin off zero, with a negative y0, so neither the split between workers nor
  // the row offsets can come out right by being round numbers.
  set_raster(13, 11, 3, -2);
  std::vector<fix> reference;
  for (int workers : {1, 2, 3, 8}) {
    nri_set_thread_count(workers);
    reset_collected(13 * 11);
    mixed_tree t;
    eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
    EXPECT_EQ(out_calls.load(), 11) << workers;
    // The single-worker round comes first and supplies the reference that the other worker counts
    // must match sample for sample.
    if (reference.empty()) reference = collected[0];
    EXPECT_EQ(collected[0], reference) << workers << " workers";
    t.expect_at_rest();
  }
  // Equal results alone would not reveal a row that all the runs skipped, so the reference is
  // checked for the sentinel too.
  for (fix v : reference) ASSERT_NE(v, UNWRITTEN);
}

TEST_F(PixelLoopTest, FewerLinesThanWorkersLeavesTheRestIdle) {
  set_raster(5, 2, 0, 0);
  nri_set_thread_count(8);
  hand_tree t(1);
  // The tag kernel reads no arguments, so the node is given none even though its function record
  // declares one.
  t.fun(0, &fun_plus, 1, {}, k_row_tag);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // Eight workers share two lines. Two calls mean that no line was handed out twice and that a
  // worker without a line sent nothing.
  EXPECT_EQ(out_calls.load(), 2);
  EXPECT_EQ(at(0, 4, 1, 5), 1004);
  t.expect_at_rest();
}

TEST_F(PixelLoopTest, ReuseWithoutBuildKeepsTheArray) {
  mixed_tree t;
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  std::vector<fix> first = collected[0];
  reset_collected(48);
  // Build flag 0: the run works from the array the previous call left. The tree has not changed,
  // so node count and samples must be the same.
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 0);
  EXPECT_EQ(n_eval_nodes, 3);
  EXPECT_EQ(collected[0], first);
}

// Evaluating image nodes builds the array for their own trees between two
// runs of the root; a run that reuses the array gets the root's back.
TEST_F(PixelLoopTest, ReuseAfterAnotherTreeWasBuiltRebuildsTheArray) {
  mixed_tree t;
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  std::vector<fix> first = collected[0];
  hand_tree other(2);
  other.fun(0, &fun_plus, 1, {1}, k_plus_one);
  other.input(1, VAR_X, 1);
  other.link();
  reset_collected(48);
  eval_node_tree_pixel_loop(other.at(0), collect_out, 0, 1);
  ASSERT_EQ(n_eval_nodes, 1);
  reset_collected(48);
  // The array now holds the other tree's single node. Running it for this root would give wrong
  // samples, so the loop must notice the different root and build again although the flag is 0.
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 0);
  EXPECT_EQ(n_eval_nodes, 3);
  EXPECT_EQ(collected[0], first);
  // A fold forgets the array: nodes at these addresses may be new ones.
  forget_eval_nodes_array();
  reset_collected(48);
  // After the array is forgotten, a matching root address is no proof that the array fits, so flag
  // 0 must again lead to a fresh build.
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 0);
  EXPECT_EQ(n_eval_nodes, 3);
  EXPECT_EQ(collected[0], first);
}

TEST_F(PixelLoopTest, PassThroughRootIsFlattenedAgainOnEveryBuild) {
  hand_tree t(3);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.fun(1, &fun_plus, 1, {2}, k_plus_one);
  t.input(2, VAR_X, 1);
  t.link();
  t.at(0)->pass_arg = 0;  // the root stands for its argument
  // The second round builds from a root that has been walked before. Its visited mark must be back
  // at 0, or the walk could take the root as already done.
  for (int round = 0; round < 2; round++) {
    reset_collected(48);
    eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
    ASSERT_EQ(n_eval_nodes, 1) << round;
    EXPECT_EQ(eval_nodes_array[0], t.at(1));
    // The root's kernel is skipped, so one unit is added instead of two: -3584 + 1 at the first
    // column.
    EXPECT_EQ(at(0, 0, 0), -3584 + 1) << round;
    EXPECT_EQ(t.at(0)->visited, 0);
  }
}

TEST_F(PixelLoopTest, TwoHundredNodesFitAndTheNextOneOverflows) {
  for (int count : {200, 201}) {
    // Node i reads node i + 1, and one more slot holds the constant 0 that ends the chain. Each
    // kernel adds 1, so 200 nodes make every sample 200.
    hand_tree t(count + 1);
    for (int i = 0; i < count; i++) t.fun(i, &fun_plus, 1, {i + 1}, k_plus_one);
    t.constant(count, 1, 0);
    t.link();
    vztest::ErrorCapture errors;
    int code = abort_code([&] { set_eval_nodes_array(t.at(0), 0); });
    if (count == 200) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(n_eval_nodes, 200);
      // The array was built by the direct call above, so flag 0 runs those 200 nodes as they are.
      eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 0);
      EXPECT_EQ(at(0, 0, 0), 200);
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(errors.has(8, "eval_nodes_array overflow"));
      EXPECT_EQ(n_eval_nodes, 0);  // a broken array is never reused
      // The walk is cut off halfway through the tree, and marks left behind would spoil the next
      // build, so they must be cleared on the abort path as well.
      for (int i = 0; i <= count; i++) ASSERT_EQ(t.at(i)->visited, 0) << i;
    }
  }
}

TEST_F(PixelLoopTest, RefusedRunsReportAndAbort) {
  hand_tree t(1);
  t.constant(0, 1, 5);
  t.link();
  struct refusal {
    const char *text;
    std::function<void()> run;
  };
  // The cases share one tree and one render state and depend on their order: each closure first
  // undoes the setting that made the previous case fail, so that a single condition is wrong at a
  // time.
  const std::vector<refusal> cases = {
      {"eval_node_tree_pixel_loop: node is NULL",
       [] { eval_node_tree_pixel_loop(nullptr, collect_out, 0, 1); }},
      {"eval_node_tree_pixel_loop: node elnum <= 0.",
       [&] {
         t.at(0)->elnum = 0;
         eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
       }},
      {"eval_node_tree_pixel_loop: downsample factor 2 is not supported.",
       [&] {
         t.at(0)->elnum = 1;
         render_info->downsample = 2;
         eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
       }},
      {"eval_node_tree_pixel_loop: no output function and no destination.",
       [&] {
         render_info->downsample = 1;
         rendering_to_dest_p = 0;
         eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1);
       }},
  };
  for (const auto &c : cases) {
    vztest::ErrorCapture errors;
    // abort_code runs the closure and returns the abort's code, 0 if there was none. Here each
    // refusal must end in 1 and carry its own message.
    EXPECT_EQ(abort_code(c.run), 1) << c.text;
    EXPECT_TRUE(errors.has(8, c.text)) << c.text;
  }
  EXPECT_EQ(out_calls.load(), 0);
}

TEST_F(PixelLoopTest, NodeWithoutLineFunctionIsRefusedBeforeTheWorkersStart) {
  hand_tree t(2);
  // A null kernel can't be turned into an abort once a worker calls it, so the node list has to be
  // checked before any line is evaluated. One report and no output call show that it was.
  t.fun(0, &fun_plus, 1, {1}, nullptr);
  t.input(1, VAR_X, 1);
  t.link();
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1); }), 1);
  EXPECT_EQ(errors.count(), 1u);
  EXPECT_EQ(out_calls.load(), 0);
}

// --- Aborts ---------------------------------------------------------------------

uint32_t fake_ticks = 0;
// Each reading is 100 ticks later than the last, so the time that passes between abort polls does
// not depend on how fast the machine renders.
uint32_t advancing_clock() { return fake_ticks += 100; }
void abort_after_row_5(node *out, int32_t index) {
  collect_out(out, index);
  // The raster is 8 wide, so index / 8 is the row. The request is raised in the middle of the run,
  // after row 5 has been collected.
  if (index / 8 == 5) hoststub_set_check_abort(1);
}

TEST_F(PixelLoopTest, UserAbortStopsAtTheNextSixteenLineBoundary) {
  set_raster(8, 40, 0, 0);
  set_abort_poll_clock(advancing_clock);
  hand_tree t(1);
  t.constant(0, 1, 3);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), abort_after_row_5, 0, 1);
  // The request comes in row 5, but lines go on until the next check at a multiple of 16, so rows
  // 0 to 15 are complete and row 16 is untouched. The run returns normally here; no abort reaches
  // the test.
  EXPECT_EQ(out_calls.load(), 16);
  EXPECT_EQ(at(0, 0, 15), 3);
  EXPECT_EQ(at(0, 0, 16), UNWRITTEN);
  t.expect_at_rest();
}

TEST_F(PixelLoopTest, WorkerAbortReachesTheCallerAndReleasesEverything) {
  set_raster(8, 12, 0, 0);
  // With several workers the throw may happen on another thread, where the caller's handlers can't
  // catch it. It has to be carried across and raised again with the same code, -100.
  for (int workers : {1, 4}) {
    nri_set_thread_count(workers);
    hand_tree t(2);
    t.fun(0, &fun_plus, 1, {1}, k_fail_on_row_3);
    t.input(1, VAR_X, 1);
    t.link();
    EXPECT_EQ(abort_code([&] { eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1); }), -100)
        << workers;
    t.expect_at_rest();
  }
}

// Memory that runs out while a worker gives its nodes their lines, or at any
// other allocation of the run: the run ends in the out-of-memory abort, every
// line given is freed and no other pointer is, and the nodes are at rest.
// The allocations are failed one after another until a run needs none of
// them to fail (one worker, so that the n-th allocation is the same each time).
TEST_F(PixelLoopTest, MemoryRunningOutAtAnyAllocationFailsTheRunCleanly) {
  struct HookOff {
    // Turns the failing allocator off however the test is left, also when an exception ends it, so
    // later tests can allocate again.
    ~HookOff() { memory_fail_system_alloc_after(-1); }
  } hook_off;
  struct chain : hand_tree {
    chain() : hand_tree(6) {
      // Five function nodes in a row give the run several line blocks to allocate. Each sample is
      // its x value plus 5.
      for (int i = 0; i < 5; i++) fun(i, &fun_plus, 1, {i + 1}, k_plus_one);
      input(5, VAR_X, 1);
      link();
    }
  };
  std::vector<fix> reference;
  {
    chain t;
    eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
    reference = collected[0];
  }
  int failed = 0;
  // n moves the failing allocation one further along the run each time. The loop normally ends at
  // the first run that succeeds; 200 just keeps it finite.
  for (int n = 0; n < 200; n++) {
    SCOPED_TRACE(n);
    reset_collected(48);
    chain t;
    // Armed after the tree is built and disarmed before the checks, so the count covers
    // allocations of the run and not those of the tree or of the test framework.
    memory_fail_system_alloc_after(n);
    const int code = abort_code([&] { eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1); });
    memory_fail_system_alloc_after(-1);
    t.expect_at_rest();
    if (code == 0) {
      EXPECT_EQ(collected[0], reference);  // enough allocations for the whole run
      break;
    }
    EXPECT_EQ(code, -100);
    failed++;
  }
  // The line blocks of the five nodes are among the allocations failed.
  EXPECT_GE(failed, 5);
}

// --- Source lines ------------------------------------------------------------

std::vector<const void *> converted_from;
// Reads the first byte of each 4-byte pixel and writes ten times that value plus the element
// number, so a result tells both pixel and channel: byte 11 gives 110, 111 and 112. Output starts
// at index 0 of the lines passed in and covers end - begin samples.
void fake_native_to_fix(Q_RasterInfo *, const void *src, int32_t **lines, int end, int, int begin,
                        int, int elnum, int) {
  {
    // Workers may convert lines at the same time, so the shared list is guarded. The samples need
    // no lock, since they go to lines supplied by the caller.
    std::lock_guard<std::mutex> lock(index_mutex);
    converted_from.push_back(src);
  }
  const uint8_t *p = static_cast<const uint8_t *>(src);
  for (int e = 0; e < elnum; e++)
    for (int k = 0; k < end - begin; k++) lines[e][k] = p[k * 4] * 10 + e;
}
// Background is negative, -1, -2 and -3 by element, while converted samples are 0 or more, so the
// two can't be confused.
void fake_bg(Q_RasterInfo *, int32_t elnum, int32_t out[4]) {
  for (int e = 0; e < elnum; e++) out[e] = -(e + 1);
}

// An 8-bit RGBA input of width x height pixels from column x0, row y0.
Q_RasterInfo rgba8_box(int x0, int y0, int width, int height) {
  Q_RasterInfo in{};
  in.width = width, in.height = height, in.x0 = x0, in.y0 = y0, in.x1 = x0 + width - 1, in.y1 = y0 + height - 1;
  in.ptype = PTYPE_RGBA8, in.bits_per_channel = 8, in.channel_set = CSET_RGBA;
  in.bytes_per_pixel = 4;
  return in;
}

TEST_F(PixelLoopTest, SourceLinesAreConvertedInsideTheInputBoxAndBackgroundOutside) {
  converted_from.clear();  // other tests convert through the same fake
  convert_native_to_fix_line_hook = fake_native_to_fix;
  get_src_bg_pixel_hook = fake_bg;
  // Input 1: columns 2..5 of rows 1..3, one byte of code per pixel.
  const Q_RasterInfo in = rgba8_box(2, 1, 4, 3);
  std::vector<uint8_t> pixels(4 * 3 * 4);
  // The pixel code is 10 * row + column of the input, stored in the first of four bytes; the other
  // three stay 0.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) pixels[static_cast<size_t>((y * 4 + x) * 4)] = uint8_t(10 * y + x);
  input_raster_infos[0] = in;
  source_images[0] = pixels.data();
  // The number of elements the image variable delivers, matching the elnum of the input node
  // below.
  state_.var_elnums[VAR_IMAGE1] = 3;

  hand_tree t(2);
  t.fun(0, &fun_plus, 3, {1}, k_plus_one);
  t.input(1, VAR_IMAGE1, 3);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++)
      for (int e = 0; e < 3; e++) {
        bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 3;
        // k_plus_one adds 1 on both sides of the box edge. Sample (3, 2) is input pixel (1, 1),
        // code 11, so element 0 is 111. Outside, the three elements are 0, -1 and -2.
        fix want = inside ? (10 * (y - 1) + (x - 2)) * 10 + e + 1 : -(e + 1) + 1;
        ASSERT_EQ(at(e, x, y), want) << x << "," << y << " e" << e;
      }
  // Rows 0, 4 and 5 miss the input box and are filled with background without calling the
  // converter. Each remaining row is converted from its first pixel, and input rows are 4 pixels
  // of 4 bytes, 16 bytes, apart.
  ASSERT_EQ(converted_from.size(), 3u);
  EXPECT_EQ(converted_from[0], pixels.data());
  EXPECT_EQ(converted_from[2], pixels.data() + 2 * 16);
  // The global still points into the local vector, so it is cleared before the vector goes away.
  source_images[0] = nullptr;
  input_raster_infos[0] = Q_RasterInfo{};
}

// A worker keeps its lines from one run to the next: a source that has no
// pixels in the second run still reads zeros, not what the first one left.
TEST_F(PixelLoopTest, SourceWithoutPixelsReadsZerosAfterARunWithPixels) {
  convert_native_to_fix_line_hook = fake_native_to_fix;
  get_src_bg_pixel_hook = fake_bg;
  const Q_RasterInfo in = rgba8_box(0, 0, 8, 6);
  std::vector<uint8_t> pixels(8 * 6 * 4, 9);
  input_raster_infos[0] = in;
  source_images[0] = pixels.data();
  state_.var_elnums[VAR_IMAGE1] = 3;

  hand_tree t(2);
  t.fun(0, &fun_plus, 3, {1}, k_plus_one);
  t.input(1, VAR_IMAGE1, 3);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  ASSERT_EQ(at(0, 3, 2), 9 * 10 + 0 + 1);

  // An empty raster info and no pixels: there is nothing to convert in this run, so whatever the
  // worker's source lines held before must be cleared.
  input_raster_infos[0] = Q_RasterInfo{};
  source_images[0] = nullptr;
  reset_collected(8 * 6);
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // Zero plus the kernel's 1. Stale samples would give 91 or more, and background would give 0, -1
  // and -2, so the check tells all three apart.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++)
      for (int e = 0; e < 3; e++) ASSERT_EQ(at(e, x, y), 1) << x << "," << y << " e" << e;
  t.expect_at_rest();
}

// --- Image nodes -----------------------------------------------------------------

TEST_F(PixelLoopTest, ImageNodesAreReadFromTheirPlanesAtTheCropPosition) {
  set_raster(8, 6, 10, 20);
  // Relative to the temp raster at (10, 20), the crop is columns 3..4 and rows 2..3. The plane
  // covers the whole raster, so reads must start at that offset and not at the plane's first
  // sample.
  set_crop(13, 22, 14, 23);
  crop_to_render_rect_p = 1;
  std::vector<int16_t> plane(48);
  for (int i = 0; i < 48; i++) plane[static_cast<size_t>(i)] = int16_t(i * 3);
  hand_tree t(3);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.fun(1, &fun_plus, 1, {2}, k_plus_one);  // owns planes: a leaf here
  t.input(2, VAR_X, 1);
  t.link();
  t.at(1)->image_count = 1;
  t.at(1)->images[0] = plane.data();
  t.at(1)->flags |= NODE_IMAGES_VALID;
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // The node that owns planes is listed, but the walk stops there and does not go on to its
  // argument.
  ASSERT_EQ(n_eval_nodes, 2);
  // The run replaces the kernel with the plane reader, so the node's own +1 is not applied to the
  // samples.
  EXPECT_EQ(t.at(1)->fun_ptr, value_from_images_x);
  int src[4], x = 0, y = 0;
  set_eval_nodes_array_need_var_flags(src, &x, &y, t.at(0), 0);
  EXPECT_EQ(x, 0);  // the image node's argument is not read here
  // Plane sample (3, 2) is 19 * 3 = 57, and the root's kernel makes it 58.
  for (int yy = 2; yy <= 3; yy++)
    for (int xx = 3; xx <= 4; xx++) EXPECT_EQ(at(0, xx, yy), (yy * 8 + xx) * 3 + 1);
  EXPECT_EQ(out_calls.load(), 2);
}

// Workers take the box's rows in pieces as they come free; every row must
// still read its own plane row and y value, however the rows fall into
// pieces: boxes starting off row 0, row counts no piece size divides, more
// workers than rows.
TEST_F(PixelLoopTest, RowsTakenInPiecesReadTheirOwnPlaneRowAndY) {
  struct box_case {
    // crop_top and crop_rows are relative to the raster's first row, which is y0 in the frame.
    int h, y0, crop_top, crop_rows;
  };
  for (const box_case c : {box_case{40, 5, 3, 35}, box_case{40, -9, 0, 40}, box_case{40, 0, 17, 2},
                           box_case{64, 2, 1, 61}}) {
    for (int workers : {1, 2, 3, 8}) {
      set_raster(16, c.h, 3, c.y0);
      set_crop(3 + 2, c.y0 + c.crop_top, 3 + 13, c.y0 + c.crop_top + c.crop_rows - 1);
      crop_to_render_rect_p = 1;
      nri_set_thread_count(workers);
      std::vector<int16_t> plane(static_cast<size_t>(16 * c.h));
      // Each plane entry is its own index, at most 1023, so a line read from the wrong plane row
      // can't match by chance.
      for (size_t i = 0; i < plane.size(); i++) plane[i] = int16_t(i);
      hand_tree t(4);
      t.fun(0, &fun_sum, 1, {1, 3}, k_sum);
      t.fun(1, &fun_plus, 1, {2}, k_plus_one);  // owns planes: a leaf here
      t.input(2, VAR_X, 1);
      t.input(3, VAR_Y, 1);
      t.link();
      t.at(1)->image_count = 1;
      t.at(1)->images[0] = plane.data();
      t.at(1)->flags |= NODE_IMAGES_VALID;
      eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
      EXPECT_EQ(out_calls.load(), c.crop_rows) << workers;
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < 16; x++) {
          const bool inside = x >= 2 && x <= 13 && y >= c.crop_top && y < c.crop_top + c.crop_rows;
          // Line y0 + y of a 16-wide frame of h rows: centre at (2 (y0 + y) + 1 - h) / 16.
          const fix want = (y * 16 + x) + 256 * (2 * (c.y0 + y) + 1 - c.h);
          ASSERT_EQ(at(0, x, y, 16), inside ? want : UNWRITTEN)
              << x << "," << y << " of " << c.h << " rows from " << c.y0 << ", " << workers << " workers";
        }
      t.expect_at_rest();
    }
  }
}

TEST_F(PixelLoopTest, ReducedLevelReadsTheFullResolutionPlanesWithAStep) {
  // The reduced render is 4 x 3; the planes are the full-resolution 8 x 6
  // ones, twice the scale.
  set_raster(4, 3, 0, 0);
  // The settings of a reduced level: one reduced pixel advances two pixels in planes that keep the
  // full width of 8, so rows must be addressed by that width and not by the 4 of the current
  // raster.
  pixel_step = 2;
  full_res_render_factor = 1;
  full_res_pixel_scale = 2.0;
  full_res_raster_width = 8;
  std::vector<int16_t> plane(48);
  for (int i = 0; i < 48; i++) plane[static_cast<size_t>(i)] = int16_t(i);
  hand_tree t(3);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.fun(1, &fun_plus, 1, {2}, k_plus_one);
  t.input(2, VAR_X, 1);
  t.link();
  // NODE_IMAGES_VALID is not set here; an image count above 0 is enough for the node to be read
  // from its plane.
  t.at(1)->image_count = 1;
  t.at(1)->images[0] = plane.data();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  EXPECT_EQ(t.at(1)->fun_ptr, value_from_images_step_x);
  // Reduced pixel (x, y) samples full-resolution pixel (2x + 1, 2y).
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(at(0, x, y, 4), 2 * y * 8 + 2 * x + 1 + 1) << x << "," << y;
  // pixel_step is global, so it goes back to 1 before other code renders at full resolution.
  pixel_step = 1;
}

// A source read in the reduced loop (one not made into planes) gives each
// reduced pixel the full-resolution pixel a stepped plane read takes: (2x +
// 1, 2y) from the full-resolution origin, the row's last pixel where 2x + 1
// falls past an odd-width row. At every worker count.
TEST_F(PixelLoopTest, ReducedLevelReadsSourcesAtTheStepPlaneReadPixels) {
  convert_native_to_fix_line_hook = fake_native_to_fix;
  get_src_bg_pixel_hook = fake_bg;
  // Full resolution: 7 x 6 from (4, 2); reduced: 4 x 3 from (2, 1).
  const Q_RasterInfo in = rgba8_box(4, 2, 7, 6);
  std::vector<uint8_t> pixels(7 * 6 * 4);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++) pixels[static_cast<size_t>((y * 7 + x) * 4)] = uint8_t(10 * y + x);
  state_.var_elnums[VAR_IMAGE1] = 3;
  for (int workers : {1, 3}) {
    nri_set_thread_count(workers);
    set_raster(4, 3, 2, 1);
    input_raster_infos[0] = in;
    source_images[0] = pixels.data();
    pixel_step = 2;
    full_res_render_factor = 1;
    full_res_pixel_scale = 2.0;
    full_res_raster_width = 7;
    // The full-resolution origin is the input's own corner, so full-resolution pixel 0 is input
    // pixel 0. The reduced raster at (2, 1) lies at half those coordinates.
    full_res_raster_x0 = 4;
    full_res_raster_y0 = 2;
    hand_tree t(2);
    t.fun(0, &fun_plus, 3, {1}, k_plus_one);
    t.input(1, VAR_IMAGE1, 3);
    t.link();
    eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
    // For x = 3, 2x + 1 is 7, past the last column 6 of the 7-wide row, so column 6 is read. With
    // y = 1 the code is 26, and element 0 becomes 261.
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++)
        for (int e = 0; e < 3; e++)
          EXPECT_EQ(at(e, x, y, 4), (10 * 2 * y + std::min(2 * x + 1, 6)) * 10 + e + 1)
              << x << "," << y << " e" << e << ", " << workers << " workers";
    pixel_step = 1;
    full_res_raster_x0 = 0;
    full_res_raster_y0 = 0;
    source_images[0] = nullptr;
    input_raster_infos[0] = Q_RasterInfo{};
    t.expect_at_rest();
  }
}

TEST_F(PixelLoopTest, CacheFlagRootEvaluatesItsOwnKernel) {
  hand_tree t(2);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.input(1, VAR_X, 1);
  t.link();
  // With the cache flag set, the root is being evaluated to fill its planes, so it must not read
  // from them; they hold nothing yet.
  t.at(0)->image_count = 1;  // a point-wise node that owns planes
  // Cleared to show that the run takes the kernel from line_fun and does not depend on what an
  // earlier run left in fun_ptr.
  t.at(0)->fun_ptr = nullptr;
  eval_node_tree_pixel_loop(t.at(0), collect_out, 1, 1);
  EXPECT_EQ(t.at(0)->fun_ptr, k_plus_one);
  EXPECT_EQ(at(0, 1, 1), -3584 + 1024 + 1);
}

// --- Noise caches ------------------------------------------------------------

std::atomic<int> caches_made{0}, caches_freed{0};
void count_make(node *n) {
  caches_made++;
  // The address serves just as a non-null mark that a cache exists; nothing is read through it.
  // The counter is atomic because workers make their caches at the same time.
  n->misc_ptr = &caches_made;
}
void count_free(node *n) {
  caches_freed++;
  n->misc_ptr = nullptr;
}

TEST_F(PixelLoopTest, EveryWorkerGetsItsOwnNoiseCaches) {
  make_node_noise_cache_hook = count_make;
  free_node_noise_cache_hook = count_free;
  nri_set_thread_count(3);
  hand_tree t(2);
  t.fun(0, &fun_noise, 1, {1}, k_plus_one);
  t.input(1, VAR_X, 1);
  t.link();
  eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1);
  // One each for the workers that took rows (a worker that finds none
  // left makes nothing).
  EXPECT_GE(caches_made.load(), 1);
  EXPECT_LE(caches_made.load(), 3);
  // Each cache made must be freed by the end of the run, whichever workers took rows. The caches
  // belong to the workers' node copies, and the tree's own node ends with a null misc_ptr.
  EXPECT_EQ(caches_freed.load(), caches_made.load());
  EXPECT_EQ(t.at(0)->misc_ptr, nullptr);
}

TEST_F(PixelLoopTest, NoiseNodeWithoutCacheHookFailsTheRun) {
  hand_tree t(2);
  t.fun(0, &fun_noise, 1, {1}, k_plus_one);
  t.input(1, VAR_X, 1);
  t.link();
  vztest::ErrorCapture errors;
  // SetUp cleared the hooks and none is installed here. The kernel could run without a cache, but
  // the node's category demands one, so the run must fail and still leave the tree at rest.
  EXPECT_EQ(abort_code([&] { eval_node_tree_pixel_loop(t.at(0), collect_out, 0, 1); }), 1);
  EXPECT_TRUE(errors.has(8, "make_node_noise_cache_hook: not installed"));
  t.expect_at_rest();
}

// --- Destination -------------------------------------------------------------------

struct line_call {
  const void *dest;
  int elnum, count, alpha_mode;
  // The first sample of element 0, enough to show at which column the converted line starts.
  fix first;
};
std::vector<line_call> line_calls;
void fake_fix_line(const fix *const lines[4], void *dest, int elnum, const Q_RasterInfo *,
                   int count, int, int alpha_mode, int) {
  std::lock_guard<std::mutex> lock(index_mutex);
  // Records the call and leaves the destination untouched, so these tests check addresses, counts
  // and modes rather than pixel bytes.
  line_calls.push_back({dest, elnum, count, alpha_mode, lines[0][0]});
}
std::vector<int> alpha_rows;
void fake_row_alpha(uint8_t *, int, int, int y, const Q_RasterInfo *, const uint8_t *,
                    const Q_RasterInfo *) {
  std::lock_guard<std::mutex> lock(index_mutex);
  alpha_rows.push_back(y);
}

TEST_F(PixelLoopTest, DestinationRowsAreAddressedWithTheStridePad) {
  convert_fix_line_to_native_hook = fake_fix_line;
  // Destination 8 x 6 at (0, 0), rgba16 with 4 samples of pad per row.
  dest_raster_info->ptype = PTYPE_RGBA16;
  // The pad is counted in samples, not bytes: 4 samples of 2 bytes add 8 bytes to the 64 of
  // pixels, so rows are 72 bytes apart. The buffer below is sized for that.
  dest_raster_info->bits_per_channel = 16;
  dest_raster_info->bytes_per_pixel = 8;
  dest_raster_info->stride = 4;
  dest_raster_info->channel_set = CSET_RGBA;
  set_crop(2, 1, 6, 2);
  std::vector<uint8_t> buffer(6 * (8 * 8 + 8));
  dest_buffer = buffer.data();
  rendering_to_dest_p = 1;
  line_calls.clear();
  hand_tree t(1);
  t.input(0, VAR_X, 1);
  t.link();
  // Without an output function the lines go through the converter into dest_buffer, and the crop
  // rectangle applies although crop_to_render_rect_p is 0.
  eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1);
  ASSERT_EQ(line_calls.size(), 2u);
  // Row 1, column 2 at 8 bytes per pixel is byte 72 + 16 = 88; the next row starts at 160. Columns
  // 2..6 make 5 samples, the first with x value -3584 + 2048 = -1536.
  EXPECT_EQ(line_calls[0].dest, buffer.data() + 1 * 72 + 2 * 8);
  EXPECT_EQ(line_calls[1].dest, buffer.data() + 2 * 72 + 2 * 8);
  EXPECT_EQ(line_calls[0].count, 5);
  EXPECT_EQ(line_calls[0].first, -3584 + 2 * 1024);
  dest_buffer = nullptr;
}

TEST_F(PixelLoopTest, AlphaModeFollowsTheElementsAndTheEffect) {
  convert_fix_line_to_native_hook = fake_fix_line;
  set_row_alpha_from_source_hook = fake_row_alpha;
  std::vector<uint8_t> buffer(8 * 6 * 4);
  dest_buffer = buffer.data();
  dest_raster_info->ptype = PTYPE_RGBA8;
  dest_raster_info->bits_per_channel = 8;
  dest_raster_info->bytes_per_pixel = 4;
  dest_raster_info->channel_set = CSET_RGBA;
  rendering_to_dest_p = 1;
  Q_RasterInfo asrc = *dest_raster_info;
  genotype effect{};
  state_.effect_genotype = &effect;
  struct mode_case {
    int elnum;
    uint8_t more_flags, rgba_mode;
    bool alpha_source;
    int want_mode;
    bool want_alpha_copy;
  };
  // One or four elements give mode 1 and no alpha copy. Three elements give mode 2 for RGBA_OK,
  // with a copy if there is an alpha source. RGBA_DEFAULT gives 2 with a source and 3 without, and
  // SET_ALPHA_TO_ONE gives 3 even with one.
  const mode_case cases[] = {
      {4, MORE_ALPHA_FOLLOWS_RGBA_MODE, RGBA_DEFAULT, true, 1, false},
      {3, 0, RGBA_OK, false, 2, false},
      {3, 0, RGBA_OK, true, 2, true},
      {3, MORE_ALPHA_FOLLOWS_RGBA_MODE, RGBA_DEFAULT, false, 3, false},
      {3, MORE_ALPHA_FOLLOWS_RGBA_MODE, RGBA_DEFAULT, true, 2, true},
      {1, MORE_ALPHA_FOLLOWS_RGBA_MODE, RGBA_OK, true, 1, false},
      {3, MORE_ALPHA_FOLLOWS_RGBA_MODE, SET_ALPHA_TO_ONE, true, 3, false},
  };
  for (const auto &c : cases) {
    effect.more_flags = c.more_flags;
    effect.rgba_mode = c.rgba_mode;
    // An alpha source stays set until it is cleared, so one left by an earlier case would change
    // the mode expected of the next.
    clear_alpha_z_srcs();
    if (c.alpha_source) set_effect_copy_alpha_src(buffer.data(), &asrc);
    line_calls.clear();
    alpha_rows.clear();
    hand_tree t(1);
    t.constant(0, c.elnum, 100);
    t.link();
    eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1);
    ASSERT_EQ(line_calls.size(), 6u);
    EXPECT_EQ(line_calls[0].alpha_mode, c.want_mode) << c.elnum << " " << int(c.rgba_mode);
    EXPECT_EQ(alpha_rows.size(), c.want_alpha_copy ? 6u : 0u) << c.elnum << " " << int(c.rgba_mode);
  }
  clear_alpha_z_srcs();
  // effect is a local of this test, so the globals must not go on pointing at it.
  state_.effect_genotype = nullptr;
  dest_buffer = nullptr;
}

TEST_F(PixelLoopTest, MissingLineConverterFailsTheTile) {
  std::vector<uint8_t> buffer(8 * 6 * 4);
  dest_buffer = buffer.data();
  rendering_to_dest_p = 1;
  hand_tree t(1);
  t.constant(0, 3, 1);
  t.link();
  // The same report and abort code are expected whether one worker or several find the hook
  // missing.
  for (int workers : {1, 3}) {
    nri_set_thread_count(workers);
    vztest::ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1); }), 1);
    EXPECT_TRUE(errors.has(8, "convert_fix_line_to_native_hook: not installed"));
  }
  dest_buffer = nullptr;
}

const int16_t *const *images_sent = nullptr;
void fake_images(const int16_t *const *planes, int, const Q_RasterInfo *, uint8_t *, int, int) {
  images_sent = planes;
}

TEST_F(PixelLoopTest, ValidImageRootGoesToTheHostWhole) {
  fix_images_to_native_image_hook = fake_images;
  std::vector<uint8_t> buffer(8 * 6 * 4);
  dest_buffer = buffer.data();
  rendering_to_dest_p = 1;
  // One temp raster of samples, 8 * 6. The values don't matter, as the fake hook just records
  // which planes it was given.
  std::vector<int16_t> plane(48, 7);
  hand_tree t(2);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.input(1, VAR_X, 1);
  t.link();
  t.at(0)->image_count = 1;
  t.at(0)->images[0] = plane.data();
  t.at(0)->flags |= NODE_IMAGES_VALID;
  eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1);
  // The root's own image array is passed on. No line converter is installed in this test, so a run
  // that went row by row would have aborted instead.
  EXPECT_EQ(images_sent, t.at(0)->images);
  dest_buffer = nullptr;
}

TEST_F(PixelLoopTest, DestinationBoxOutsideTheTempRasterIsRefusedWhenPlanesAreRead) {
  convert_fix_line_to_native_hook = fake_fix_line;
  std::vector<uint8_t> buffer(16 * 6 * 4);
  dest_buffer = buffer.data();
  rendering_to_dest_p = 1;
  // The destination is twice as wide as the temp raster.
  dest_raster_info->width = 16, dest_raster_info->x1 = 15;
  dest_raster_info->ptype = PTYPE_RGBA8, dest_raster_info->bytes_per_pixel = 4;
  // Columns 4..11 fit the 16-wide destination, but planes cover just the temp raster's columns
  // 0..7. Columns 8..11 would be read from beyond a plane row, so the run must be refused.
  set_crop(4, 0, 11, 5);
  std::vector<int16_t> plane(48, 1);
  hand_tree t(3);
  t.fun(0, &fun_plus, 1, {1}, k_plus_one);
  t.fun(1, &fun_plus, 1, {2}, k_plus_one);
  t.input(2, VAR_X, 1);
  t.link();
  t.at(1)->image_count = 1;
  t.at(1)->images[0] = plane.data();
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1); }), 1);
  EXPECT_TRUE(errors.has(
      8, "eval_node_tree_pixel_loop: crop rectangle 4,0-11,5 lies outside the temp raster."));
  // Without plane reads the same box renders.
  line_calls.clear();
  // Dropping the image count alone is not enough: fun_ptr may hold a plane reader from the refused
  // run, so the kernel is put back by hand.
  t.at(1)->image_count = 0;
  t.at(1)->fun_ptr = k_plus_one;
  eval_node_tree_pixel_loop(t.at(0), nullptr, 0, 1);
  EXPECT_EQ(line_calls.size(), 6u);
  // Columns 4 to 11, all 8 of them, since a tree without plane reads is not bound to the temp
  // raster's width.
  EXPECT_EQ(line_calls[0].count, 8);
  dest_buffer = nullptr;
}

TEST(PixelLoopFlagScope, PutsTheFlagBackWhenAnAbortUnwinds) {
  crop_to_render_rect_p = 1;
  try {
    // The scope sets the flag to 0 and puts the earlier value back in its destructor. The abort is
    // thrown as an exception, so the restore happens during unwinding, before the handler is
    // entered.
    pixel_loop_flag_scope scope(crop_to_render_rect_p, 0);
    EXPECT_EQ(crop_to_render_rect_p, 0);
    abort_to_top_level_cxx(1);
  } catch (const VerorudaZuradOzudazuru &) {
  }
  EXPECT_EQ(crop_to_render_rect_p, 1);
  crop_to_render_rect_p = 0;
}

// --- Small interfaces --------------------------------------------------------

TEST(ExpressionVars, LinesAreCutFromOneZeroedAllocation) {
  n_pixels = 5;
  expression_var_lines block;
  // Element counts for the four image sources: three lines for source 1, one for source 3, none
  // for the others.
  const int src[4] = {0, 3, 0, 1};
  malloc_expression_var_lines(&block, src, 1, 1);
  ASSERT_NE(block.x_line, nullptr);
  // Lines of 5 samples are placed 8 apart. In order come x at 0, y at 8, source 1 at 16, 24 and
  // 32, and source 3 at 40, which makes 48 entries in one block.
  EXPECT_EQ(block.y_line, block.x_line + 8);
  EXPECT_EQ(block.src_lines[1][0], block.x_line + 16);
  EXPECT_EQ(block.src_lines[1][2], block.x_line + 32);
  EXPECT_EQ(block.src_lines[3][0], block.x_line + 40);
  // Lines that were not asked for stay null, so using one by mistake does not quietly read a
  // neighbour's samples.
  EXPECT_EQ(block.src_lines[0][0], nullptr);
  EXPECT_EQ(block.src_lines[3][1], nullptr);
  for (int k = 0; k < 48; k++) ASSERT_EQ(block.x_line[k], 0);
  // Start and step carry 12 more fraction bits than the line: sample 4 is (40960 + 4 * 12288) /
  // 4096 = 22. The y value is the same along the whole line.
  set_expression_vars_x(&block, 4096 * 10, 4096 * 3);
  set_expression_vars_y(&block, -7);
  EXPECT_EQ(block.x_line[4], 22);
  EXPECT_EQ(block.y_line[4], -7);
  free_expression_var_lines(&block);
  EXPECT_EQ(block.x_line, nullptr);

  // Without x the block's allocation still starts at word 0.
  malloc_expression_var_lines(&block, src, 0, 0);
  EXPECT_EQ(block.x_line, block.src_lines[1][0]);
  free_expression_var_lines(&block);
  n_pixels = 0;
}

TEST(ExpressionVars, BadVariableIndexIsReported) {
  expression_var_lines block{};
  vztest::ErrorCapture errors;
  EXPECT_EQ(expression_var_ptr_from_index(&block, 7), nullptr);
  EXPECT_TRUE(errors.has(8, "expression_var_ptr_from_index: bad index 7."));
  // The result is an array of line pointers, one per element. For VAR_XY it starts at x_line, and
  // image variables map to their source's row, with VAR_IMAGE3 at index 2.
  EXPECT_EQ(expression_var_ptr_from_index(&block, VAR_XY), &block.x_line);
  EXPECT_EQ(expression_var_ptr_from_index(&block, VAR_IMAGE3), block.src_lines[2]);
}

TEST(PrintEvalNodes, ListsIndexAndName) {
  node a{}, b{};
  char na[] = "first", nb[] = "second";
  a.name = na;
  b.name = nb;
  // The printer goes by the global count and array, so a list can be set up without building a
  // tree.
  n_eval_nodes = 2;
  eval_nodes_array[0] = &a;
  eval_nodes_array[1] = &b;
  vztest::DebugCapture debug;
  print_eval_nodes();
  EXPECT_EQ(debug.text(), " eval_nodes: \n   0 first\n   1 second\n");
  // The array still holds the addresses of two locals. A count of 0 keeps later code from
  // following them.
  n_eval_nodes = 0;
}

}  // namespace
