// Image-node order and evaluation: dependency order, evaluation once with
// reuse of valid shared planes, aborted evaluations left invalid, copies
// between overlapping plane ranges, source conversion, evaluation into
// planes through the pixel loop and reading planes back in it, the long
// image and the debug listing.
#include "evaluator/image_eval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluator/fold.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/tests/image_node_fixtures.h"
#include "evaluator/walk_depth.h"
#include "language/bind.h"
#include "platform/threads.h"
#include "runtime/debug.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

using e2test::abort_code;
using e2test::make_fun;
using e2test::test_genotype;

namespace {

// --- Image node functions of the tests ----------------------------------------------

std::vector<std::string> calls;  // names of the image nodes evaluated, in order
int16_t fill_value = 0;          // what the next evaluation writes

// Needs images[e] bound for each e below image_count, with room for temp_pixel_count samples.
void fill_planes(node *n, int16_t v) {
  for (int e = 0; e < n->image_count; e++)
    for (int i = 0; i < temp_pixel_count; i++) n->images[e][i] = v;
}
// Fills its planes; records that its argument's planes were ready.
void recording_image_fun(node *n) {
  std::string entry = n->name;
  // arg_number is tested first because a node without arguments has no args[0] to inspect. An
  // argument without planes adds no suffix, so node 3, which reads an input, is logged as plain
  // "three".
  if (n->arg_number > 0 && n->args[0]->image_count > 0)
    entry += (n->args[0]->flags & NODE_IMAGES_VALID) ? "(arg valid)" : "(arg NOT valid)";
  calls.push_back(entry);
  fill_planes(n, fill_value);
}
// An image operation that sees a user abort and stops half way.
void aborted_image_fun(node *n) {
  calls.push_back(std::string(n->name) + " aborted");
  // Raises the request and returns normally, so eval_all_image_nodes has to notice the abort after
  // the call and must not mark the node valid.
  e2test::request_user_abort();
}
// An image node function whose work aborts (a worker's abort raised again
// after the join) after it changed process-wide settings.
void throwing_image_fun(node *n) {
  calls.push_back(std::string(n->name) + " threw");
  // 3 and 1 differ from the 2 and 0 the test sets as the caller's settings, so a missing restore
  // would show.
  max_eval_image_planes = 3;
  crop_to_render_rect_p = 1;
  abort_to_top_level_cxx(1);
}

// A point-wise kernel whose value tells element, row and column apart:
// element e, row r, column k (from the line start) gives e * 1000 + r * 10 + k.
void position_kernel(node *n) {
  // line_number is a row of the full image, while k counts from the start of the line; the loop
  // test's expected values depend on that difference.
  const auto *vars = static_cast<const expression_var_lines *>(n->expr_vars);
  for (int e = 0; e < n->elnum; e++)
    for (int k = 0; k < n_pixels; k++) n->line[e][k] = e * 1000 + vars->line_number * 10 + k;
}
void add_kernel(node *n) {
  for (int e = 0; e < n->elnum; e++)
    for (int k = 0; k < n_pixels; k++)
      n->line[e][k] = n->arg_lines[0][e][k] + n->arg_lines[1][e][k];
}

class ImageEvalTest : public e2test::render_state_test {
 protected:
  void SetUp() override {
    e2test::render_state_test::SetUp();
    // calls and fill_value are globals shared by the tests, so leftovers would break the exact
    // call lists compared below.
    calls.clear();
    fill_value = 0;
    *render_info = Q_RenderInfo{};
    render_info->downsample = 1;
    render_info->pix_scale = 1.0;
    // full_x1 and full_y1 are inclusive, hence the minus one: the full image is as large as the
    // temp raster.
    render_info->full_x1 = temp_width - 1;
    render_info->full_y1 = temp_height - 1;
  }
  void TearDown() override {
    // The hooks outlive a test. MissingConverterHookAborts and LongImageMisuse count on finding
    // them null.
    native_image_to_fix_images_hook = nullptr;
    long_image_hook = nullptr;
    e2test::render_state_test::TearDown();
  }
};

// --- Order ------------------------------------------------------------------------------

// 0 root (+, point-wise) reads 1, 2 and 7; 1 and 7 are image nodes reading
// image node 3, which reads input 4; 2 is constant since compilation and
// reads image node 5.
struct order_genotype {
  // The nodes are given the addresses of these records, so they are members declared ahead of t
  // and outlive it.
  fun_info plus = make_fun("+", 3), img = make_fun("img", 1, 0x10);
  test_genotype t{8};
  order_genotype() {
    img.image_fun_p = 1;
    t.function(0, &plus, 1, {1, 2, 7}, nullptr, "root");
    t.function(1, &img, 1, {3}, nullptr, "one");
    t.function(2, &img, 1, {5}, nullptr, "const");
    // The node counts as constant already, so neither it nor node 5, which it alone reads, belongs
    // in the evaluation array.
    t.at(2)->flags |= NODE_COMPILE_CONSTANT_P | NODE_CONSTANT_P;
    t.function(3, &img, 1, {4}, nullptr, "three");
    t.input(4, VAR_IMAGE1, 1);
    t.function(5, &img, 1, {4}, nullptr, "five");
    t.input(6, VAR_IMAGE1, 1);
    t.function(7, &img, 1, {3}, nullptr, "seven");
    // The numbers are the plane count and the first pool index; a final 1 takes the planes from
    // the preserved pool instead of the ordinary one.
    test_genotype::planes(t.at(1), 1, 0);
    test_genotype::planes(t.at(2), 1, 1);
    test_genotype::planes(t.at(3), 1, 2, 1);  // shared by 1 and 7
    test_genotype::planes(t.at(5), 1, 3);
    test_genotype::planes(t.at(7), 1, 4);
    // Nodes 2 and 5 get the recorder too, so that a wrongful evaluation of either would appear in
    // calls.
    for (int i : {1, 2, 3, 5, 7}) t.at(i)->image_fun = recording_image_fun;
    t.link();
  }
};

TEST_F(ImageEvalTest, ImageNodesComeAfterTheImageNodesTheyRead) {
  order_genotype o;
  set_eval_image_nodes_array(o.t.get());
  // Node 3 is entered once although 1 and 7 both read it, and it comes ahead of both.
  ASSERT_EQ(state_.eval_image_nodes_count, 3);
  EXPECT_EQ(state_.eval_image_nodes_array[0], o.t.at(3));
  EXPECT_EQ(state_.eval_image_nodes_array[1], o.t.at(1));
  EXPECT_EQ(state_.eval_image_nodes_array[2], o.t.at(7));
  EXPECT_TRUE(state_.flags & GLOBALS_IMAGE_NODES_SET);
  // The planes were bound from the pools.
  EXPECT_EQ(o.t.at(1)->images[0], state_.temp_image_array[0]);
  EXPECT_EQ(o.t.at(3)->images[0], state_.preserve_temp_image_array[2]);

  vztest::DebugCapture debug;
  print_eval_image_nodes();
  EXPECT_EQ(debug.text(),
            "\neval_image_nodes:\n"
            "  0 three  image_index: 2  image_count: 1  'three'\n"
            "  1 one  image_index: 0  image_count: 1  'one'\n"
            "  2 seven  image_index: 4  image_count: 1  'seven'\n");
}

TEST_F(ImageEvalTest, MoreThanAHundredImageNodesOverflow) {
  // The nodes form a chain in which each reads the next and the last reads the input. A hundred
  // entries just fit and one more aborts. The deepest node, 99, has to come first.
  for (int count : {100, 101}) {
    fun_info img = make_fun("img", 1, 0x10);
    test_genotype t(count + 1);
    for (int i = 0; i < count; i++) {
      t.function(i, &img, 1, {i + 1}, nullptr);
      // All nodes can claim plane 0 because this test orders them without evaluating any.
      test_genotype::planes(t.at(i), 1, 0);
    }
    t.input(count, VAR_IMAGE1, 1);
    t.link();
    vztest::ErrorCapture errors;
    const int code = abort_code([&] { set_eval_image_nodes_array(t.get()); });
    if (count == 100) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(state_.eval_image_nodes_count, 100);
      EXPECT_EQ(state_.eval_image_nodes_array[0], t.at(99));
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(errors.has(8, "eval_image_nodes_array overflow"));
    }
  }
}

TEST_F(ImageEvalTest, ABrokenArrayWithACycleIsReportedNotRecursedForever) {
  fun_info f = make_fun("f", 1);
  test_genotype t(3);
  t.function(0, &f, 1, {1}, nullptr);
  t.function(1, &f, 1, {2}, nullptr);
  // Nodes 1 and 2 read each other, so the walk from the root never reaches a leaf; the depth limit
  // turns that into an error instead of an exhausted stack.
  t.function(2, &f, 1, {1}, nullptr);  // back to node 1
  t.link();
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { set_eval_image_nodes_array(t.get()); }), 1);
  EXPECT_TRUE(errors.has(8, "set_eval_image_nodes_array: node tree deeper than " +
                                std::to_string(MAX_EVAL_WALK_DEPTH) + "."));
  // The flag stands for a finished array, so an aborted build must leave it clear.
  EXPECT_FALSE(state_.flags & GLOBALS_IMAGE_NODES_SET);
}

// --- Evaluation and reuse ------------------------------------------------------------------

TEST_F(ImageEvalTest, EvaluatesOnceAndKeepsValidSharedPlanes) {
  order_genotype o;
  set_eval_image_nodes_array(o.t.get());
  fill_value = 7;
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"three", "one(arg valid)", "seven(arg valid)"}));
  for (int i : {1, 3, 7}) {
    EXPECT_TRUE(o.t.at(i)->flags & NODE_IMAGES_VALID) << i;
    EXPECT_EQ(o.t.at(i)->images[0][temp_pixel_count - 1], 7) << i;
  }
  EXPECT_FALSE(o.t.at(2)->flags & NODE_IMAGES_VALID);  // constant: never evaluated
  EXPECT_EQ(preserved_images_owner, &state_);

  // Next render: the shared node keeps its planes, its readers run again.
  calls.clear();
  // Node 3 has preserved planes, so its valid flag carries over to the next render. Nodes 1 and 7
  // use the ordinary pool and run again.
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"one(arg valid)", "seven(arg valid)"}));

  // A shared node that changed is evaluated again.
  calls.clear();
  // Time dependence overrides the valid flag that node 3 still carries.
  o.t.at(3)->flags |= NODE_TIME_VARIES_P;
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls.size(), 3u);
  // Cleared so that the next evaluation of node 3 can be put down to the freed pools alone.
  o.t.at(3)->flags &= static_cast<uint8_t>(~NODE_TIME_VARIES_P);

  // Freed pools (a new temp size) evaluate everything again.
  calls.clear();
  set_size(5, 4, 0, 0);
  // The planes the nodes were bound to are gone, so eval_all_image_nodes has to bind new ones
  // before it runs a node. The last check compares node 3's pointer with the new pool entry.
  free_all_temp_images();
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"three", "one(arg valid)", "seven(arg valid)"}));
  EXPECT_EQ(o.t.at(3)->images[0], state_.preserve_temp_image_array[2]);
}

TEST_F(ImageEvalTest, AnotherRecordsPreservedPlanesAreNotReused) {
  order_genotype o;
  set_eval_image_nodes_array(o.t.get());
  eval_all_image_nodes(o.t.get());
  Globals other;
  init_globals_members(&other);
  // Node 3 still carries its valid flag, but under another owner the contents of the preserved
  // pool no longer count as its own. It runs again, and ownership returns to state_.
  preserved_images_owner = &other;
  calls.clear();
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(preserved_images_owner, &state_);
}

TEST_F(ImageEvalTest, UserAbortLeavesTheNodeInvalidAndStops) {
  order_genotype o;
  // Node 3 is first in the order, so its abort must keep 1 and 7 from starting.
  o.t.at(3)->image_fun = aborted_image_fun;
  set_eval_image_nodes_array(o.t.get());
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"three aborted"}));
  for (int i : {1, 3, 7}) EXPECT_FALSE(o.t.at(i)->flags & NODE_IMAGES_VALID) << i;
  // Without an owner, preserved planes that may be half written cannot be taken for valid ones by
  // the next render.
  EXPECT_EQ(preserved_images_owner, nullptr);

  // The next render, without the abort, evaluates them all.
  clear_abort_requested();
  hoststub_set_check_abort(0);
  o.t.at(3)->image_fun = recording_image_fun;
  calls.clear();
  eval_all_image_nodes(o.t.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"three", "one(arg valid)", "seven(arg valid)"}));
}

TEST_F(ImageEvalTest, PendingAbortEvaluatesNothing) {
  order_genotype o;
  set_eval_image_nodes_array(o.t.get());
  // The request exists before the first node, so it has to be checked ahead of the first call and
  // not just between nodes.
  request_user_abort();
  eval_all_image_nodes(o.t.get());
  EXPECT_TRUE(calls.empty());
}

TEST_F(ImageEvalTest, AnAbortUnwindingThroughANodeLeavesItInvalidAndRestoresSettings) {
  order_genotype o;
  set_eval_image_nodes_array(o.t.get());
  // A complete render comes first so that node 1 is marked valid; otherwise the check that the
  // abort clears the mark would prove nothing.
  eval_all_image_nodes(o.t.get());
  ASSERT_TRUE(o.t.at(1)->flags & NODE_IMAGES_VALID);
  // Node 1 is evaluated again at every render; this time it fails half way.
  o.t.at(1)->image_fun = throwing_image_fun;
  crop_to_render_rect_p = 0;  // the caller's settings
  max_eval_image_planes = 2;
  calls.clear();
  EXPECT_EQ(abort_code([&] { eval_all_image_nodes(o.t.get()); }), 1);
  // Node 3 is skipped as still valid, and the abort ends the walk before node 7.
  EXPECT_EQ(calls, (std::vector<std::string>{"one threw"}));
  EXPECT_FALSE(o.t.at(1)->flags & NODE_IMAGES_VALID);
  EXPECT_TRUE(o.t.at(3)->flags & NODE_IMAGES_VALID);  // untouched shared planes stay valid
  EXPECT_EQ(max_eval_image_planes, 2);
  EXPECT_EQ(crop_to_render_rect_p, 0);
}

TEST_F(ImageEvalTest, MaxEvalImagePlanesScopeRestoresOnUnwind) {
  EXPECT_EQ(abort_code([] {
              // The scope's destructor runs while the abort unwinds and puts back the earlier
              // limit, 4.
              max_eval_image_planes_scope three(3);
              EXPECT_EQ(max_eval_image_planes, 3);
              abort_to_top_level_cxx(1);
            }),
            1);
  EXPECT_EQ(max_eval_image_planes, 4);
}

// --- Into planes: cache copies and sources --------------------------------------------

TEST_F(ImageEvalTest, CachedPlanesAreCopiedSafelyBetweenOverlappingRanges) {
  // Node planes at ordinary pool indices 2..4 hold 1, 2, 3; the destination
  // range starts one plane later or one plane earlier.
  for (int dest_index : {3, 1}) {
    node n{};
    n.name = const_cast<char *>("cached");
    n.elnum = 3;
    test_genotype::planes(&n, 3, 2);
    for (int e = 0; e < 3; e++) {
      n.images[e] = get_temp_image_array_i(nullptr, 2 + e, 0);
      // Refilled on each pass, because the copy to 3..5 has overwritten planes 3 and 4.
      for (int i = 0; i < temp_pixel_count; i++) n.images[e][i] = static_cast<int16_t>(e + 1);
    }
    // The valid flag selects the copy; this node has no kernel, so it could not be evaluated
    // instead.
    n.flags |= NODE_IMAGES_VALID;
    int16_t *dest[3];
    // The pool hands out the same plane for the same index, so with dest_index 3, dest[0] is also
    // n.images[1].
    for (int e = 0; e < 3; e++) dest[e] = get_temp_image_array_i(nullptr, dest_index + e, 0);
    eval_node_tree_into_images(&n, dest, dest_index, 1);
    for (int e = 0; e < 3; e++)
      for (int i = 0; i < temp_pixel_count; i++)
        ASSERT_EQ(dest[e][i], e + 1) << "dest " << dest_index << " plane " << e << " at " << i;
  }
}

struct convert_call {
  int src, count, lut;
  Q_RasterInfo *rinfo;
  int16_t *plane0;
};
std::vector<convert_call> converts;
// Notes its arguments and leaves the planes untouched, so the test sees when a conversion is asked
// for and with what.
void record_convert(int32_t src, int32_t count, Q_RasterInfo *rinfo, int16_t **planes,
                    int32_t lut) {
  converts.push_back({src, count, lut, rinfo, planes[0]});
}

TEST_F(ImageEvalTest, SourceNodesAreConvertedUnlessTheirOwnPlanesAreValid) {
  native_image_to_fix_images_hook = record_convert;
  converts.clear();
  node src{};
  src.name = const_cast<char *>("src");
  src.type = NODE_INPUT;
  src.var_index = VAR_IMAGE3;
  src.elnum = 3;
  test_genotype::planes(&src, 3, 0);
  for (int e = 0; e < 3; e++) src.images[e] = get_temp_image_array_i(nullptr, e, 0);
  src.flags |= NODE_IMAGES_VALID;

  // The destination is the node's own planes and they are valid, so no conversion is due.
  eval_node_tree_into_images(&src, src.images, 0, 0);
  EXPECT_TRUE(converts.empty());  // nothing to do

  int16_t *other[3];
  for (int e = 0; e < 3; e++) other[e] = get_temp_image_array_i(nullptr, 10 + e, 0);
  // For other planes a source is converted afresh, even though its own planes are valid and could
  // have been copied.
  eval_node_tree_into_images(&src, other, 10, 0);
  // Without the valid flag, the node's own planes need converting as well.
  src.flags = 0;
  {
    // The limit cuts the three elements to one, which is the count checked in converts[1].
    max_eval_image_planes_scope one(1);
    eval_node_tree_into_images(&src, src.images, 0, 0);
  }
  ASSERT_EQ(converts.size(), 2u);
  // VAR_IMAGE3 is the third input, so its zero-based index is 2, and the same index selects the
  // raster info.
  EXPECT_EQ(converts[0].src, 2);
  EXPECT_EQ(converts[0].count, 3);
  EXPECT_EQ(converts[0].rinfo, &input_raster_infos[2]);
  EXPECT_EQ(converts[0].plane0, other[0]);
  EXPECT_EQ(converts[1].count, 1);
}

TEST_F(ImageEvalTest, UnboundPlanesAreRefused) {
  fun_info f = make_fun("f", 0);
  test_genotype t(1);
  t.function(0, &f, 3, {}, add_kernel, "unbound");
  t.link();
  // The node has three elements but just the first plane is bound, so the message names plane 1.
  // The refusal has to come before the kernel runs, as add_kernel would read arguments this node
  // does not have.
  int16_t *planes[3] = {get_temp_image_array_i(nullptr, 0, 0), nullptr, nullptr};
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { eval_node_tree_into_images(t.at(0), planes, 0, 0); }), 1);
  EXPECT_TRUE(errors.has(8, "eval_node_tree_into_images: node unbound has no plane 1."));
}

TEST_F(ImageEvalTest, MissingConverterHookAborts) {
  node src{};
  src.type = NODE_INPUT;
  src.var_index = VAR_IMAGE1;
  src.elnum = 1;
  int16_t *planes[1] = {get_temp_image_array_i(nullptr, 0, 0)};
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { eval_node_tree_into_images(&src, planes, 0, 0); }), 1);
  EXPECT_TRUE(errors.has(8, "native_image_to_fix_images_hook: not installed"));
}

// --- Through the pixel loop ------------------------------------------------------------

class ImageEvalLoopTest : public ImageEvalTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ImageEvalTest::SetUp();
    // The parameter is the thread count; the expected samples are the same for all of them.
    nri_set_thread_count(GetParam());
    mp_init();
  }
  vztest::ScratchConfigDir config_;
};

TEST_P(ImageEvalLoopTest, PointWiseNodeIntoPlanesAndBackThroughThePlaneReader) {
  // A temp raster of 7 x 5 whose origin is column 3, row 2 of the full image. The inclusive bounds
  // below describe the same window: 3..9 is 7 columns and 2..6 is 5 rows.
  set_size(7, 5, 3, 2);
  render_info->full_x0 = 3;
  render_info->full_x1 = 9;
  render_info->full_y0 = 2;
  render_info->full_y1 = 6;
  fun_info pos = make_fun("pos", 0), plus = make_fun("+", 2);
  test_genotype t(2);
  // Both arguments are node 1, so the root yields twice its values.
  t.function(0, &plus, 3, {1, 1}, add_kernel, "sum");
  t.function(1, &pos, 3, {}, position_kernel, "pos");
  test_genotype::planes(t.at(1), 3, 0, 1);  // a shared point-wise node with planes
  t.link();
  set_eval_image_nodes_array(t.get());
  // Owning planes is enough to enter the array: node 1 has no image_fun, and its planes are filled
  // by running its kernel through the pixel loop.
  ASSERT_EQ(state_.eval_image_nodes_count, 1);
  eval_all_image_nodes(t.get());
  node *p = t.at(1);
  ASSERT_TRUE(p->flags & NODE_IMAGES_VALID);
  // The row offset 2 appears in the values but the column offset 3 does not, since the kernel
  // counts columns from the line start. Plane 1 at y = 1, x = 4 holds 1000 + 30 + 4 = 1034.
  for (int e = 0; e < 3; e++)
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++)
        ASSERT_EQ(p->images[e][y * 7 + x], e * 1000 + (y + 2) * 10 + x) << e << " " << y;

  // The root reads the planes line by line and doubles them; only red is
  // written with one plane allowed.
  int16_t *out[3];
  for (int e = 0; e < 3; e++) {
    out[e] = get_temp_image_array_i(nullptr, 20 + e, 0);
    // No expected sum is negative, so a remaining -1 proves that a plane was not written.
    for (int i = 0; i < temp_pixel_count; i++) out[e][i] = -1;
  }
  {
    max_eval_image_planes_scope one(1);
    rendering_to_dest_p = 1;  // left set by a caller: still the temp raster's planes
    eval_node_tree_into_images(t.at(0), out, 20, 0);
    EXPECT_EQ(rendering_to_dest_p, 1);
    rendering_to_dest_p = 0;
  }
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) {
      // At y = 1, x = 4 the plane holds 34, so the root writes 68.
      ASSERT_EQ(out[0][y * 7 + x], 2 * ((y + 2) * 10 + x));
      ASSERT_EQ(out[1][y * 7 + x], -1);
    }
  // Once the planes are valid, the plane reader replaces the node's kernel, so the root reads
  // stored samples instead of computing them again.
  EXPECT_EQ(p->fun_ptr, value_from_images_x);
}

// The raster has 5 rows, so 2 and 3 threads cannot share them evenly and 8 threads outnumber them.
INSTANTIATE_TEST_SUITE_P(Workers, ImageEvalLoopTest, ::testing::Values(1, 2, 3, 8));

// --- Plane readers and writers ----------------------------------------------------------

TEST_F(ImageEvalTest, PlaneReaders) {
  int16_t plane[2][12];
  // Plane 0 holds 100 * i and plane 1 holds -i, so each value read tells its plane and its
  // position.
  for (int e = 0; e < 2; e++)
    for (int i = 0; i < 12; i++) plane[e][i] = static_cast<int16_t>(e ? -i : i * 100);
  node n{};
  n.elnum = 2;
  n.images[0] = plane[0];
  n.images[1] = plane[1];
  int32_t lines[2][4];
  n.line[0] = lines[0];
  n.line[1] = lines[1];
  n_pixels = 3;
  n.image_pos = 2;
  value_from_images_x(&n);
  // The reader leaves image_pos behind the last sample read, 2 + 3 = 5, ready for the next line.
  EXPECT_EQ(n.image_pos, 5);
  EXPECT_EQ(std::vector<int32_t>(lines[0], lines[0] + 3), (std::vector<int32_t>{200, 300, 400}));
  EXPECT_EQ(std::vector<int32_t>(lines[1], lines[1] + 3), (std::vector<int32_t>{-2, -3, -4}));
  pixel_step = 3;
  step_row_end = INT32_MAX;  // no row end: a pixel loop run before may have left one
  n.image_pos = 1;
  value_from_images_step_x(&n);
  // With a step of 3 the reader takes positions 1, 4 and 7 and ends at 1 + 3 * 3 = 10.
  EXPECT_EQ(n.image_pos, 10);
  EXPECT_EQ(std::vector<int32_t>(lines[0], lines[0] + 3), (std::vector<int32_t>{100, 400, 700}));
  EXPECT_EQ(std::vector<int32_t>(lines[1], lines[1] + 3), (std::vector<int32_t>{-1, -4, -7}));
  // Both are globals, so they go back to their resting values for the tests that follow.
  pixel_step = 1;
  n_pixels = 0;
}

TEST_F(ImageEvalTest, LinesIntoShortImagesSaturate) {
  int16_t plane[6] = {9, 9, 9, 9, 9, 9};
  int32_t line[3] = {40000, -40000, 5};
  node n{};
  n.elnum = 1;
  n.line[0] = line;
  int16_t *planes[1] = {plane};
  // The writer finds its destinations in this global and not in the node. The pointer is cleared
  // at the end because plane is a local array.
  eval_out_planes[0] = planes[0];
  n_pixels = 3;
  put_lines_into_short_images(&n, 2);
  n_pixels = 0;
  // Offset 2 puts the samples at 2..4 and leaves the neighbouring nines alone. The lower limit is
  // -32767 and not -32768, so the range is symmetric.
  EXPECT_EQ(std::vector<int16_t>(plane, plane + 6),
            (std::vector<int16_t>{9, 9, 32767, -32767, 5, 9}));
  eval_out_planes[0] = nullptr;
}

// --- Long image -------------------------------------------------------------------------

int32_t long_plane[16];
int32_t *the_long_image() { return long_plane; }
int32_t *no_long_image() { return nullptr; }

TEST_F(ImageEvalTest, LongImageMisuse) {
  node n{};
  n.elnum = 1;
  {
    vztest::ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { eval_node_tree_into_long_image(&n); }), 1);
    EXPECT_TRUE(errors.has(8, "long_image_hook: not installed"));
  }
  // A hook that returns no image is reported and the call returns, whereas a missing hook aborts.
  long_image_hook = no_long_image;
  {
    vztest::ErrorCapture errors;
    eval_node_tree_into_long_image(&n);
    EXPECT_TRUE(errors.has(8, "ERROR: eval_node_tree_into_long_image: no long_image."));
  }
  long_image_hook = the_long_image;
  // The long image is a single plane, so three elements are refused. The node's lines are unset
  // here, so the check has to come before they are read.
  n.elnum = 3;
  vztest::ErrorCapture errors;
  eval_node_tree_into_long_image(&n);
  EXPECT_TRUE(errors.has(8, "ERROR: eval_node_tree_into_long_image: elnum should be 1."));
}

TEST_F(ImageEvalTest, LineIntoLongImage) {
  long_image_hook = the_long_image;
  for (int32_t &v : long_plane) v = -1;
  node n{};
  n.elnum = 1;
  int32_t line[4] = {70000, -5, 3, 99};
  n.line[0] = line;
  n_pixels = 3;
  put_line_into_long_image(&n, 1);  // copied unsaturated
  n.flags |= NODE_CONSTANT_P;
  // line[1] still holds -5, which must not reach index 9: for a constant, sample 0 stands for the
  // whole line.
  line[0] = 42;
  put_line_into_long_image(&n, 8);  // sample 0 repeated
  n_pixels = 0;
  EXPECT_EQ(std::vector<int32_t>(long_plane, long_plane + 12),
            (std::vector<int32_t>{-1, 70000, -5, 3, -1, -1, -1, -1, 42, 42, 42, -1}));
}

TEST_F(ImageEvalTest, PlaneReadersAreInstalled) {
  EXPECT_EQ(plane_readers.read_planes, value_from_images_x);
  EXPECT_EQ(plane_readers.read_planes_step, value_from_images_step_x);
  // The table holds the address of pixel_step, so a later change of the global is seen through it.
  EXPECT_EQ(plane_readers.pixel_step, &pixel_step);
}

}  // namespace
