// The render driver over fake evaluator services: selection and its
// refusals, the refusals of each step, the order of the evaluator calls, the
// runner's forked flag, user aborts and genotypes whose binding failed.
#include "language/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/param.h"
#include "language/user_abort.h"
#include "passes_testutil.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using vztest::ErrorCapture;

// What the fake services were asked, in order.
std::vector<std::string> calls;
// What fake_present answers; a test sets it to 0 to make perform_effect_start refuse.
int descriptors_present = 1;

// Besides recording the call it sets the flag, because perform_effect_start refuses to run while
// GLOBALS_IMAGE_NODES_SET is clear.
void fake_image_order(genotype *) {
  calls.push_back("set_eval_image_nodes_array");
  current_globals->flags |= GLOBALS_IMAGE_NODES_SET;
}
void fake_fold(genotype *) { calls.push_back("fold"); }
void fake_eval_images(genotype *) { calls.push_back("eval_all_image_nodes"); }
node *loop_root = nullptr;
// Writes the arguments into the recorded string, so one comparison of `calls` covers both order
// and arguments. The root is a pointer with no fixed text and is kept apart in loop_root.
void fake_loop(node *root, driver_line_out_fun out, int cache, int build) {
  loop_root = root;
  calls.push_back(std::string("pixel_loop out=") + (out ? "set" : "null") +
                  " cache=" + std::to_string(cache) + " build=" + std::to_string(build));
}
void fake_free_temps() { calls.push_back("free_all_temp_images"); }
void fake_offset() { calls.push_back("set_static_frame_offset"); }
void fake_to_dest(int on) { calls.push_back("rendering_to_dest_p=" + std::to_string(on)); }
void fake_crop(int on) { calls.push_back("crop_to_render_rect_p=" + std::to_string(on)); }
void *dest_seen = nullptr;
// Keeps the address apart from the recorded text, since it differs between runs; each tile
// overwrites the one before.
void fake_dest(void *p) {
  dest_seen = p;
  calls.push_back("dest_buffer");
}
int fake_present() {
  calls.push_back("descriptors?");
  return descriptors_present;
}

// Fills a complete set of services. Tests change a copy of it, usually by nulling or replacing one
// member, and install that.
driver_services fakes() {
  driver_services s = {};
  s.set_eval_image_nodes_array = fake_image_order;
  s.set_genotype_pass_args_and_constant_values = fake_fold;
  s.eval_all_image_nodes = fake_eval_images;
  s.eval_node_tree_pixel_loop = fake_loop;
  s.free_all_temp_images = fake_free_temps;
  s.set_static_frame_offset = fake_offset;
  s.set_rendering_to_dest_p = fake_to_dest;
  s.set_crop_to_render_rect_p = fake_crop;
  s.set_dest_buffer = fake_dest;
  s.render_descriptors_present_p = fake_present;
  return s;
}

// Gives each test two compiled effects in slots 0 and 1, with nothing selected and the fakes
// installed. The members a_ and b_ own the genotypes, while the render state holds plain pointers
// to them.
class DriverTest : public passtest::PassesTest {
 protected:
  void SetUp() override {
    passtest::PassesTest::SetUp();
    install_driver_services(fakes());
    calls.clear();
    descriptors_present = 1;
    // Two effects: 0 with one input and a parameter, 1 with two inputs.
    a_ = compile_text("(def_effect A (Source) amount = 0.5 dest = (+ Source amount))");
    b_ = compile_text("(def_effect B (Source Back) dest = (+ Source Back))");
    ASSERT_TRUE(a_ && b_);
    gl()->genotypes[0] = a_.get();
    gl()->genotypes[1] = b_.get();
    gl()->n_effects = 2;
    gl()->effect_genotype = nullptr;
  }
  // Runs before a_ and b_ are destroyed, so the slots are emptied while the genotypes still exist.
  // The services, the abort state and the forked flag outlive a test and are put back here, so
  // that the next one starts from a known state.
  void TearDown() override {
    gl()->genotypes[0] = gl()->genotypes[1] = nullptr;
    install_driver_services(driver_services{});
    clear_abort_requested();
    hoststub_set_check_abort(0);
    mp_forked_flag = 0;
    passtest::PassesTest::TearDown();
  }
  static Globals *gl() { return current_globals; }

  passtest::genotype_ptr a_, b_;
};

TEST_F(DriverTest, SelectionSetsTheRecordAndLinksTheParameters) {
  // Set beforehand to show that selecting with a second argument of 0 clears the flag and asks no
  // service for a new order.
  gl()->flags |= GLOBALS_IMAGE_NODES_SET;
  select_effect_i(1, 0);
  EXPECT_EQ(gl()->effect_genotype, b_.get());
  EXPECT_EQ(gl()->effect_i, 1);
  EXPECT_EQ(gl()->effect_n_inputs, 2);
  EXPECT_FALSE(gl()->flags & GLOBALS_IMAGE_NODES_SET);
  EXPECT_TRUE(calls.empty());

  // With 1 the image-node order is built during the selection, and the fake sets the flag again.
  select_effect_i(0, 1);
  EXPECT_EQ(gl()->effect_genotype, a_.get());
  EXPECT_EQ(gl()->effect_n_inputs, 1);
  EXPECT_EQ(calls, std::vector<std::string>{"set_eval_image_nodes_array"});
  EXPECT_TRUE(gl()->flags & GLOBALS_IMAGE_NODES_SET);
  Param *amount = get_param_by_name(a_.get(), "amount");
  ASSERT_TRUE(amount);
  // Selection links each parameter to its node; the set-up step needs this link to pass values on.
  ASSERT_TRUE(amount->node);
  EXPECT_STREQ(amount->node->name, "amount");
}

// The array has 49 slots, so 48 is the last valid index. An index outside the array leaves the
// previous selection alone, whereas an empty slot inside it clears the selection. effect_i keeps
// its old value of 0 in both cases.
TEST_F(DriverTest, SelectionRefusesIndicesOutsideTheArray) {
  select_effect_i(0, 0);
  // index   message                                          selection afterwards
  const struct {
    int index;
    const char *message;
    bool emptied;
  } cases[] = {
      {49, "select_effect_i: 49 > MAX_EFFECTS_PER_PLUGIN.", false},
      {1000, "select_effect_i: 1000 > MAX_EFFECTS_PER_PLUGIN.", false},
      {-1, "select_effect_i: -1 < 0.", false},
      {-2147483647 - 1, "select_effect_i: -2147483648 < 0.", false},
      {48, "select_effect_i: no effect at 48.", true},
      {2, "select_effect_i: no effect at 2.", true},
  };
  for (const auto &c : cases) {
    // Selects effect 0 with its image-node order again, since an earlier case may have emptied the
    // selection.
    select_effect_i(0, 1);
    ErrorCapture errors;
    select_effect_i(c.index, 1);
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, c.message}})) << c.index;
    EXPECT_EQ(gl()->effect_genotype, c.emptied ? nullptr : a_.get()) << c.index;
    EXPECT_EQ(gl()->effect_i, 0) << c.index;
    // An emptied selection has no image-node order either.
    EXPECT_EQ((gl()->flags & GLOBALS_IMAGE_NODES_SET) != 0, !c.emptied) << c.index;
  }
}

// Without a current record, selection reports and returns, start reports and gives -1, and finish
// gives 0. The pointer is put back before the end because TearDown writes through it.
TEST_F(DriverTest, SelectionWithoutARecordIsRefused) {
  Globals *saved = current_globals;
  current_globals = nullptr;
  ErrorCapture errors;
  select_effect_i(0, 1);
  EXPECT_TRUE(errors.has(8, "select_effect_i: no render state is current."));
  EXPECT_EQ(perform_effect_start(), -1);
  EXPECT_TRUE(errors.has(8, "perform_effect: Globals->effect_genotype is NULL."));
  EXPECT_EQ(perform_effect_finish(), 0);
  current_globals = saved;
  EXPECT_TRUE(calls.empty());
}

TEST_F(DriverTest, AFullRenderCallsTheEvaluatorInOrder) {
  select_effect_i(0, 1);
  // Drops the call recorded by the selection, so the list below holds just the render steps.
  calls.clear();
  Param *amount = get_param_by_name(a_.get(), "amount");
  amount->values[0] = 0.25f;
  perform_effect_setup();
  // Values are stored scaled by 4096: 0.25 * 4096 = 1024.
  EXPECT_EQ(amount->node->value[0], 1024);  // parameter values reach their nodes first
  EXPECT_TRUE(gl()->flags & GLOBALS_IN_RENDER);
  EXPECT_EQ(perform_effect_start(), 0);
  char tile[16];
  EXPECT_EQ(perform_effect_output_tile(tile, 1), 0);
  // The second argument is passed on as `build`: 1 for the first tile and 0 for this one.
  EXPECT_EQ(perform_effect_output_tile(tile + 8, 0), 0);
  EXPECT_EQ(dest_seen, tile + 8);
  EXPECT_EQ(loop_root, &a_->nodes[0]);
  EXPECT_EQ(perform_effect_finish(), 0);
  EXPECT_FALSE(gl()->flags & GLOBALS_IN_RENDER);
  // Finish stores the rendered values as the previous ones, the same comparison base that decides
  // whether a parameter varies in the next render.
  EXPECT_EQ(amount->prev_values[0], 0.25f);
  // Set-up gives "fold", start the next four entries and each tile four more; finish calls no
  // service. Rendering to the destination is switched off before the image nodes are evaluated and
  // on again before each pixel loop.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "fold",
                       "descriptors?", "set_static_frame_offset", "rendering_to_dest_p=0",
                       "eval_all_image_nodes",
                       "dest_buffer", "crop_to_render_rect_p=1", "rendering_to_dest_p=1",
                       "pixel_loop out=null cache=0 build=1",
                       "dest_buffer", "crop_to_render_rect_p=1", "rendering_to_dest_p=1",
                       "pixel_loop out=null cache=0 build=0",
                   }));
}

// Meets the refusals one after another: no selection, then a selection without an image-node
// order, then missing descriptors. Each returns -1 with its message and does not abort. A start
// after the last refusal succeeds, so a refusal leaves nothing behind that blocks a later render.
TEST_F(DriverTest, StartRefusals) {
  {
    ErrorCapture errors;
    EXPECT_EQ(perform_effect_start(), -1);
    EXPECT_EQ(errors.texts(),
              std::vector<std::string>{"perform_effect: Globals->effect_genotype is NULL."});
  }
  select_effect_i(0, 0);
  {
    ErrorCapture errors;
    EXPECT_EQ(perform_effect_start(), -1);
    EXPECT_TRUE(errors.has(8, "perform_effect: eval_image_nodes has not been set."));
  }
  select_effect_i(0, 1);
  descriptors_present = 0;
  calls.clear();
  {
    ErrorCapture errors;
    EXPECT_EQ(perform_effect_start(), -1);
    EXPECT_TRUE(errors.has(8,
                           "perform_effect: doing nothing, dest_raster_info or render_info or "
                           "temp_raster_info is null."));
  }
  EXPECT_EQ(calls, std::vector<std::string>{"descriptors?"});  // nothing evaluated
  descriptors_present = 1;
  EXPECT_EQ(perform_effect_start(), 0);
}

TEST_F(DriverTest, SetupAndTileWithoutASelectionAreRefused) {
  ErrorCapture errors;
  perform_effect_setup();
  EXPECT_TRUE(errors.has(8, "perform_effect_setup: Globals->effect_genotype is NULL."));
  // A refused set-up must not mark a render as running, since no finish need follow it.
  EXPECT_FALSE(gl()->flags & GLOBALS_IN_RENDER);
  char tile[4];
  EXPECT_EQ(perform_effect_output_tile(tile, 1), -1);
  EXPECT_TRUE(errors.has(8, "perform_effect_output_tile: Globals->effect_genotype is NULL."));
  EXPECT_TRUE(calls.empty());
}

// A missing service is treated more severely than a missing selection: the step aborts with code 1
// where the other refusals return. Each case names the member it nulls, the step that needs it and
// the exact message.
TEST_F(DriverTest, AMissingServiceIsRefusedWithAnAbort) {
  select_effect_i(0, 1);
  // member removed                                 step                     message
  const struct {
    // Plain function pointers are enough, because the lambdas in the table capture nothing.
    void (*remove)(driver_services &);
    int (*step)();
    const char *message;
  } cases[] = {
      {[](driver_services &s) { s.set_genotype_pass_args_and_constant_values = nullptr; },
       [] { perform_effect_setup(); return 0; },
       "perform_effect_setup: the evaluator's set_genotype_pass_args_and_constant_values is not "
       "installed."},
      {[](driver_services &s) { s.eval_all_image_nodes = nullptr; }, perform_effect_start,
       "perform_effect_start: the evaluator's eval_all_image_nodes is not installed."},
      {[](driver_services &s) { s.render_descriptors_present_p = nullptr; }, perform_effect_start,
       "perform_effect_start: the evaluator's render_descriptors_present_p is not installed."},
      {[](driver_services &s) { s.eval_node_tree_pixel_loop = nullptr; },
       [] { return perform_effect_output_tile(nullptr, 1); },
       "perform_effect_output_tile: the evaluator's eval_node_tree_pixel_loop is not installed."},
      {[](driver_services &s) { s.set_eval_image_nodes_array = nullptr; },
       [] { select_effect_i(1, 1); return 0; },
       "select_effect_i: the evaluator's set_eval_image_nodes_array is not installed."},
  };
  for (const auto &c : cases) {
    // Starts from a full set each time, so exactly one service is missing in each case.
    driver_services s = fakes();
    c.remove(s);
    install_driver_services(s);
    calls.clear();
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { c.step(); }), 1) << c.message;
    EXPECT_TRUE(errors.has(8, c.message)) << c.message;
    // The check comes before the first service call: without eval_all_image_nodes, start does not
    // even ask for the descriptors.
    EXPECT_TRUE(calls.empty()) << c.message;
  }
}

TEST_F(DriverTest, AUserAbortLeavesTheTileUntouched) {
  select_effect_i(0, 1);
  perform_effect_setup();
  ASSERT_EQ(perform_effect_start(), 0);
  calls.clear();
  hoststub_set_check_abort(1);
  // The stub only supplies the host's answer; this call picks it up, and the tile step then acts
  // on the request.
  ASSERT_EQ(check_pointer_abort(), 1);
  char tile[4];
  // A user abort is not an error, so the step returns 0, but not even the destination buffer is
  // set.
  EXPECT_EQ(perform_effect_output_tile(tile, 1), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(DriverTest, AGenotypeWhoseBindingFailedIsNotRendered) {
  select_effect_i(0, 1);
  a_->more_flags |= MORE_BINDING_INVALID;
  const std::string message = "A: its kernels do not match the element counts of its inputs; "
                              "not rendered.";
  char tile[4];
  // The unary plus turns each lambda into a plain function pointer, so that all three list
  // elements have the same type, as the braced list requires.
  for (int (*step)() : {+[] { perform_effect_setup(); return 0; }, perform_effect_start,
                        +[] { return perform_effect_output_tile(nullptr, 1); }}) {
    calls.clear();
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { step(); }), 1);
    EXPECT_TRUE(errors.has(8, message));
    // Start may ask for the descriptors before it finds the invalid binding; any other service
    // call would mean that work was done for this genotype.
    for (const std::string &c : calls) EXPECT_TRUE(c == "descriptors?") << c;
  }
  (void)tile;
  // The refusal depends on this bit alone: with it cleared, the same selection starts normally.
  a_->more_flags &= (uint8_t)~MORE_BINDING_INVALID;
  EXPECT_EQ(perform_effect_start(), 0);
}

// A flag left at 1 would carry over into the next step, so it is set by hand before set-up and
// finish, and by the evaluator itself in the aborting case.
TEST_F(DriverTest, EveryStepClearsTheForkedFlagAlsoWhenItAborts) {
  select_effect_i(0, 1);
  mp_forked_flag = 1;
  perform_effect_setup();
  EXPECT_EQ(mp_forked_flag.load(), 0);
  mp_forked_flag = 1;
  perform_effect_finish();
  EXPECT_EQ(mp_forked_flag.load(), 0);

  // An evaluation that aborts inside a run which set the flag.
  driver_services s = fakes();
  s.eval_all_image_nodes = [](genotype *) {
    mp_forked_flag = 1;
    // Leaves through the abort path, so the code that follows the evaluator call in start is
    // skipped; the flag must be cleared on that path too.
    abort_to_top_level_cxx(1);
  };
  install_driver_services(s);
  EXPECT_EQ(abort_code([] { perform_effect_start(); }), 1);
  EXPECT_EQ(mp_forked_flag.load(), 0);
}

}  // namespace
