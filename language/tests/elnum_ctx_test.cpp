// The element-count context: defaults and setters, source images, variable
// names, re-binding when the input counts change (and the refusal to render
// a genotype whose re-binding failed until one succeeds), and the input
// queries.
#include "language/elnum_ctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "language/effect_table.h"
#include "language/reader.h"
#include "language/temp_bind.h"
#include "passes_testutil.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using passtest::find_node;
using passtest::kernel_id;
using vztest::ErrorCapture;

class ElnumCtxTest : public passtest::PassesTest {
 protected:
  // Gives the state that the functions under test read, so a test changes a count through s() and
  // then calls them.
  Globals *s() { return globals_or_defaults(); }
};

TEST_F(ElnumCtxTest, Defaults) {
  Globals st;
  init_globals_members(&st);
  // The slots are X, Y, XY and then images 1 to 4. A coordinate has one element, the pair has two,
  // and an image starts with three; the change flags below are set for the images alone.
  const uint8_t elnums[7] = {1, 1, 2, 3, 3, 3, 3};
  const uint8_t changes[7] = {0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(st.default_image_elnum, 4);
  EXPECT_EQ(memcmp(st.var_elnums, elnums, 7), 0);
  EXPECT_EQ(memcmp(st.var_changes, changes, 7), 0);
  EXPECT_EQ(st.effect_genotype, nullptr);
  EXPECT_EQ(st.effect_n_inputs, -1);
  EXPECT_EQ(st.temp_images_genotype, nullptr);
  EXPECT_EQ(st.effect_i, 0);
  EXPECT_EQ(st.n_effects, 0);
  EXPECT_EQ(st.prev_dest, &st.prev_dest_info[0]);
  EXPECT_EQ(st.prev_dest_info[0].time, PREV_DEST_NO_TIME);
  EXPECT_EQ(st.prev_dest_info[1].time, PREV_DEST_NO_TIME);
}

TEST_F(ElnumCtxTest, DefaultImageElnumIsFourOrThree) {
  // The setter keeps 4 and turns the other values tried here into 3, including 0 and 2, so no
  // count other than three or four gets through.
  const int cases[][2] = {{2, 3}, {4, 4}, {3, 3}, {1, 3}, {0, 3}};
  for (auto &c : cases) {
    set_default_image_elnum(c[0]);
    EXPECT_EQ(s()->default_image_elnum, c[1]) << c[0];
  }
}

TEST_F(ElnumCtxTest, SourceImagesRegisterTheirCounts) {
  int a = 0, b = 0;
  // Image numbers start at 1. Image n goes to source_images[n - 1] and its count to var_elnums[n +
  // 2], so image 1 uses slots 0 and 3, and image 4 uses slots 3 and 6.
  init_source_image(&a, 1, 4);
  init_source_image(&b, 4, 1);
  EXPECT_EQ(source_images[0], &a);
  EXPECT_EQ(source_images[3], &b);
  EXPECT_EQ(s()->var_elnums[3], 4);
  EXPECT_EQ(s()->var_elnums[6], 1);
  set_source_image_elnum(2, 4);
  EXPECT_EQ(s()->var_elnums[4], 4);
  // The array is global and points at locals of this test, so it is emptied before they go out of
  // scope.
  source_images[0] = source_images[3] = nullptr;
}

TEST_F(ElnumCtxTest, BadSourceImages) {
  int a = 0;
  {
    ErrorCapture errors;
    // A number above 4 or a null image aborts with code 1, whereas the number 0 further down is
    // reported and ignored, with nothing registered.
    EXPECT_EQ(abort_code([&] { init_source_image(&a, 5, 3); }), 1);
    EXPECT_TRUE(errors.has(8, "init_source_image: number is above maximum allowed."));
  }
  {
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { init_source_image(nullptr, 2, 3); }), 1);
    EXPECT_TRUE(errors.has(8, "init_source_image: image_ptr is NULL."));
  }
  {
    ErrorCapture errors;
    init_source_image(&a, 0, 4);
    EXPECT_TRUE(errors.has(8, "init_source_image: bad image_number, should be 1 - 4."));
    for (void *p : source_images) EXPECT_EQ(p, nullptr);
  }
  {
    ErrorCapture errors;
    // A snapshot of all seven counts shows that the refused calls below wrote to none of them.
    // Unchecked, image -3 would land in slot -1 and image 7 in slot 9, both outside the array.
    uint8_t before[7];
    memcpy(before, s()->var_elnums, 7);
    set_source_image_elnum(-3, 4);
    set_source_image_elnum(7, 4);
    EXPECT_EQ(memcmp(before, s()->var_elnums, 7), 0);
    EXPECT_EQ(errors.count(), 2u);
  }
}

TEST_F(ElnumCtxTest, FreeingSourceImages) {
  // Has to come from the heap, since free_source_images releases it. The slots left at null are
  // skipped.
  source_images[1] = malloc_check_fun(16, 0, 0);
  ErrorCapture errors;
  free_source_images();
  EXPECT_TRUE(errors.has(8, "freeing source images."));
  for (void *p : source_images) EXPECT_EQ(p, nullptr);
}

TEST_F(ElnumCtxTest, VariableNames) {
  genotype *g = new_genotype();
  g->input_names[0] = "Source";
  g->input_names[1] = "x";  // an input named like a coordinate wins
  struct Case {
    // Input names are tried first and compared exactly: x is input 1 and gives 3 + 1 = 4, while X
    // falls through to the coordinate, 0. The numbered forms count from 1, so _clip3 is slot 5. A
    // wrongly cased input and Output are not variables and give -1.
    const char *name;
    int var_index;
  } cases[] = {{"XY", 2}, {"_clip3", 5}, {"Source", 3}, {"x", 4}, {"X", 0}, {"y", 1},
               {"_image", 3}, {"_image4", 6}, {"_clip4", 6}, {"source", -1}, {"Output", -1}};
  for (const Case &c : cases) EXPECT_EQ(var_index_from_name(c.name, g), c.var_index) << c.name;
  free_genotype(g);
}

TEST_F(ElnumCtxTest, ReaderTakesTheCountsOfTheRenderState) {
  // Set before compiling, because the reader copies the counts into the nodes as it builds them.
  // Matte is the second input, so it becomes _image2 with one element.
  s()->var_elnums[VAR_IMAGE2] = 1;
  s()->default_image_elnum = 3;
  auto g = compile_text("(def_effect T (Source Matte) dest = (+ Matte Output))");
  ASSERT_TRUE(g);
  EXPECT_EQ(find_node(g.get(), "_image2")->elnum, 1);
  EXPECT_EQ(g->nodes[0].elnum, 3);
  // The genotype also records the counts it was bound with. Later updates compare these with the
  // current ones to decide whether to bind again.
  EXPECT_EQ(g->bound_input_elnums[0], 3);
  EXPECT_EQ(g->bound_input_elnums[1], 1);
  EXPECT_EQ(g->bound_default_image_elnum, 3);
}

TEST_F(ElnumCtxTest, NewInputCountsRebindOnce) {
  auto g = compile_text("(def_effect T (Source) b = (blur Source 5) dest = (+ b 1))");
  ASSERT_TRUE(g);
  // Re-binding changes nodes in place, so this pointer stays good and shows the new kernel and
  // image count after the update.
  node *b = find_node(g.get(), "b");
  EXPECT_EQ(kernel_id(b->image_fun), 2031);
  EXPECT_EQ(b->image_count, 3);

  s()->var_elnums[VAR_IMAGE1] = 4;  // the render brings rgba
  maybe_update_genotype_elnums(g.get());
  EXPECT_EQ(find_node(g.get(), "_image")->elnum, 4);
  EXPECT_EQ(kernel_id(b->image_fun), 2041);
  EXPECT_EQ(b->image_count, 4);
  EXPECT_EQ(kernel_id(g->nodes[0].fun_ptr), 41);
  EXPECT_EQ(g->bound_input_elnums[0], 4);
  EXPECT_TRUE(genotype_binding_valid_p(g.get()));

  // The same counts again change nothing.
  g->nodes[0].fun_ptr = passtest::k<777>;
  maybe_update_genotype_elnums(g.get());
  EXPECT_EQ(kernel_id(g->nodes[0].fun_ptr), 777);

  // A new default image count counts as a change too.
  s()->default_image_elnum = 3;
  maybe_update_genotype_elnums(g.get());
  EXPECT_EQ(kernel_id(g->nodes[0].fun_ptr), 41);
  EXPECT_EQ(g->bound_default_image_elnum, 3);
}

TEST_F(ElnumCtxTest, RebindingWithTempImagesInvalidatesEveryImage) {
  // Static, so that the lambdas below can reach it without a capture and still convert to plain
  // function pointers.
  static int16_t planes[TEMP_IMAGE_POOL_PLANES];
  temp_pools = {[] { return 100; }, [](genotype *, int i, int) { return &planes[i]; }, nullptr,
                nullptr, nullptr};
  auto g = compile_text("(def_effect T (Source) b = (blur Source 5) dest = (+ b 1))");
  ASSERT_TRUE(g);
  node *b = find_node(g.get(), "b");
  // Images are handed out for three elements first, so that the change to four has an existing
  // assignment to replace.
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  // Marks the blur result as computed. The flag must be dropped on re-binding, or a result made
  // for three elements would be taken as good for four.
  b->flags |= NODE_IMAGES_VALID;
  s()->var_elnums[VAR_IMAGE1] = 4;
  maybe_update_genotype_elnums_and_temp_images(g.get());
  EXPECT_FALSE(b->flags & NODE_IMAGES_VALID);
  // The fourth image exists only after the re-bind and sits three planes after the node's first
  // one, so the planes of a node are consecutive.
  EXPECT_EQ(b->images[3], &planes[b->image_index + 3]);
  temp_pools = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

TEST_F(ElnumCtxTest, FailedRebindingRefusesToRenderUntilARebindSucceeds) {
  auto g = compile_text("(def_effect Only_Rgb (Source) dest = (+ (rgb_only Source) 1))");
  ASSERT_TRUE(g);
  node *r = find_node(g.get(), "_rgb_only");
  s()->var_elnums[VAR_IMAGE1] = 4;
  // Two rounds, because a failed attempt must not record the new counts. The recorded count stays
  // at 3 while the input has 4, so the second render sees a difference, tries again and aborts
  // again.
  for (int render = 0; render < 2; render++) {
    ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { maybe_update_genotype_elnums_and_temp_images(g.get()); }), 1);
    EXPECT_TRUE(errors.has(8, "rgb_only arg elnums: _image has 4.\n"));
    EXPECT_TRUE(errors.has(8, "Only Rgb.rgb_only has an invalid combo of arg types.\n"));
    EXPECT_FALSE(genotype_binding_valid_p(g.get()));
    EXPECT_EQ(g->bound_input_elnums[0], 3);  // the next render tries again
  }
  {
    ErrorCapture errors;
    // The check aborts on the invalid mark alone, without trying to bind again.
    EXPECT_EQ(abort_code([&] { check_genotype_binding_valid(g.get()); }), 1);
    EXPECT_TRUE(errors.has(
        8, "Only Rgb: its kernels do not match the element counts of its inputs; not rendered."));
  }

  // Back to the counts it was bound for: the half re-bound nodes are bound again.
  s()->var_elnums[VAR_IMAGE1] = 3;
  ErrorCapture errors;
  // Current and recorded counts are both 3 now, so comparing them would find nothing to do. The
  // invalid mark has to force the re-bind by itself.
  maybe_update_genotype_elnums(g.get());
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_TRUE(genotype_binding_valid_p(g.get()));
  EXPECT_EQ(find_node(g.get(), "_image")->elnum, 3);
  EXPECT_EQ(kernel_id(r->fun_ptr), 16003);
  EXPECT_EQ(abort_code([&] { check_genotype_binding_valid(g.get()); }), 0);
}

TEST_F(ElnumCtxTest, ResetRebindsWithoutRecording) {
  auto g = compile_text("(def_effect T (Source) dest = (+ (rgb_only Source) 1))");
  ASSERT_TRUE(g);
  s()->var_elnums[VAR_IMAGE1] = 4;
  ErrorCapture errors;
  // Returns the first node that could not be bound, or null on success. It leaves the recorded
  // counts alone, so recording them is up to the caller.
  EXPECT_EQ(reset_genotype_elnums(g.get()), find_node(g.get(), "_rgb_only"));
  EXPECT_EQ(g->bound_input_elnums[0], 3);
  s()->var_elnums[VAR_IMAGE1] = 3;
  EXPECT_EQ(reset_genotype_elnums(g.get()), nullptr);
}

TEST_F(ElnumCtxTest, HighestImageNumberAndPassThrough) {
  struct Case {
    const char *def;
    // The maximum counts from 1 and looks at the images the body uses, not at those declared: (A)
    // with dest = x gives 0. The pass-through result is an input index from 0, or -1 if the effect
    // computes something.
    int max_image, passes;
  } cases[] = {
      {"(def_effect T (A B) dest = (+ B 1))", 2, -1},
      {"(def_effect T (A B C D) dest = (+ (+ A D) C))", 4, -1},
      {"(def_effect T (A) dest = A)", 1, 0},
      {"(def_effect T () dest = (+ x 1))", 0, -1},
      {"(def_effect T (A) dest = x)", 0, -1},
  };
  for (const Case &c : cases) {
    auto g = compile_text(c.def);
    ASSERT_TRUE(g) << c.def;
    EXPECT_EQ(genotype_max_image_number(g.get()), c.max_image) << c.def;
    EXPECT_EQ(does_genotype_just_pass_input(g.get()), c.passes) << c.def;
  }
  // A node that passes its argument through stands for it.
  auto g = compile_text("(def_effect T (A B) dest = (copy B))");
  ASSERT_TRUE(g);
  // Set by hand: the copy node now stands for its argument 0, which is B, so the effect passes
  // input 1.
  g->nodes[0].pass_arg = 0;
  EXPECT_EQ(does_genotype_just_pass_input(g.get()), 1);
  g->nodes[0].flags |= NODE_CONSTANT_P;  // constants never pass through
  EXPECT_EQ(does_genotype_just_pass_input(g.get()), -1);
  // The constant flag must be cleared first, or it would end the search before the bad pass_arg is
  // looked at.
  g->nodes[0].flags &= (uint8_t)~NODE_CONSTANT_P;
  // The node has a single argument, so 3 is out of range; that is reported and treated as no
  // pass-through.
  g->nodes[0].pass_arg = 3;
  ErrorCapture errors;
  EXPECT_EQ(does_genotype_just_pass_input(g.get()), -1);
  EXPECT_TRUE(errors.has(7, "maybe_pass_through_args: node _copy, pass_arg 3 >= arg_number 1"));
}

TEST_F(ElnumCtxTest, IgnoringInputMetadata) {
  auto g = compile_text("(def_effect T (Source Mask) dest = (+ Source Mask))");
  ASSERT_TRUE(g);
  struct Case {
    // The input names come from the table, not from the genotype, and i is an index into them. A
    // table with one input never ignores it; with two, the answer depends on the name and on
    // whether the genotype has such an input.
    std::vector<const char *> table;
    int i;
    int ignore;
  } cases[] = {
      {{"Source"}, 0, 0},                // a table of one input
      {{"Source", "Matte"}, 1, 1},
      {{"Source", "Mask"}, 1, 1},
      {{"Source", "Depth"}, 1, 1},       // no channels in this genotype
      {{"Source", "Background"}, 1, 0},
      {{"Source", "Background"}, 0, 0},
      {{"Source", "Background"}, 2, 0},  // not in the table
      {{}, 0, 0},
  };
  for (const Case &c : cases) {
    EffectTable *table = nullptr;
    // An empty list stands for having no table at all, which must give 0.
    if (!c.table.empty()) {
      table = create_effect_table("Q_Test");
      add_to_effect_table(table, "T", c.table.data(), (int)c.table.size(), 0);
    }
    s()->effect_table = table;
    EXPECT_EQ(ignore_input_metadata_p(g.get(), c.i), c.ignore) << c.table.size() << " " << c.i;
    // Cleared before the table is freed, so the state does not keep a pointer to released memory.
    // Freeing null in the row without a table does nothing.
    s()->effect_table = nullptr;
    free_effect_table(table);
  }
}

}  // namespace
