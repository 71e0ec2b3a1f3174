// Temp image pools (plane identity, freeing, size changes, misuse), the
// plane binding through the installed pool access, the coordinate
// conversions and the node line blocks.
#include "evaluator/temp_images.h"

#include <gtest/gtest.h>

#include "evaluator/prev_frame.h"
#include "evaluator/tests/image_node_fixtures.h"
#include "language/temp_bind.h"
#include "runtime/testing/testing.h"

using e2test::abort_code;

namespace {

// Each test runs with state_ as the current render record, so calls that take no record can be
// checked through its pool arrays. temp_images_changed_p, preserved_images_owner and n_pixels live
// outside that record, so tests set them to a known value before relying on them.
class TempImagesTest : public e2test::render_state_test {};

// The last argument picks the pool: 0 the ordinary one, 1 the preserved one. Index 3 therefore
// names two different planes, and a slot is filled on first request and then handed out again.
TEST_F(TempImagesTest, SameIndexSamePlaneUntilFreed) {
  int16_t *a = get_temp_image_array_i(nullptr, 3, 0);
  int16_t *p = get_temp_image_array_i(nullptr, 3, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(a, p);
  EXPECT_EQ(get_temp_image_array_i(nullptr, 3, 0), a);
  EXPECT_EQ(get_temp_image_array_i(nullptr, 3, 1), p);
  EXPECT_EQ(state_.temp_image_array[3], a);
  EXPECT_EQ(state_.preserve_temp_image_array[3], p);
  // Every byte of the plane is usable (ASan checks the extent).
  for (int i = 0; i < temp_pixel_count; i++) a[i] = static_cast<int16_t>(i);

  // Cleared first, so that the 1 checked below can only come from the freeing.
  temp_images_changed_p = 0;
  const int frees = hoststub_shake_free_calls();
  free_non_preserve_temp_images();
  EXPECT_EQ(hoststub_shake_free_calls(), frees + 1);
  EXPECT_EQ(state_.temp_image_array[3], nullptr);
  EXPECT_EQ(temp_images_changed_p, 1);
  // The preserved plane is the old one; the ordinary one is made anew.
  EXPECT_EQ(get_temp_image_array_i(nullptr, 3, 1), p);
  // Counts allocations instead of comparing addresses, because the allocator may return the
  // address it has just been given back.
  const int mallocs = hoststub_shake_malloc_calls();
  get_temp_image_array_i(nullptr, 3, 0);
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs + 1);
}

TEST_F(TempImagesTest, FreeAllFreesBothPoolsAndForgetsTheOwner) {
  get_temp_image_array_i(nullptr, 0, 0);
  // 99 and 19 are the last slots of the two pools, so a loop that stops one short leaves a plane
  // behind. Three planes exist in all, hence exactly three frees: empty slots cost no call.
  get_temp_image_array_i(nullptr, 99, 0);
  get_temp_image_array_i(nullptr, 19, 1);
  preserved_images_owner = &state_;
  genotype g{};
  state_.temp_images_genotype = &g;
  temp_images_changed_p = 0;
  const int frees = hoststub_shake_free_calls();
  free_all_temp_images();
  EXPECT_EQ(hoststub_shake_free_calls(), frees + 3);
  EXPECT_EQ(preserved_images_owner, nullptr);
  EXPECT_EQ(state_.temp_images_genotype, nullptr);
  EXPECT_EQ(temp_images_changed_p, 1);
  for (int16_t *plane : state_.temp_image_array) EXPECT_EQ(plane, nullptr);
  for (int16_t *plane : state_.preserve_temp_image_array) EXPECT_EQ(plane, nullptr);
}

TEST_F(TempImagesTest, ClearFreesWhatItForgets) {
  genotype g{};
  // The clear acts only when the record has an effect genotype; without this line it would return
  // with both planes still held.
  state_.effect_genotype = &g;
  state_.temp_images_genotype = &g;
  get_temp_image_array_i(nullptr, 5, 0);
  get_temp_image_array_i(nullptr, 6, 1);
  temp_images_changed_p = 0;
  const int frees = hoststub_shake_free_calls();
  clear_temp_image_array();
  EXPECT_EQ(hoststub_shake_free_calls(), frees + 2);
  EXPECT_EQ(state_.temp_image_array[5], nullptr);
  EXPECT_EQ(state_.preserve_temp_image_array[6], nullptr);
  EXPECT_EQ(state_.temp_images_genotype, nullptr);
  EXPECT_EQ(temp_images_changed_p, 1);
}

// The counterpart of the test above: with no effect genotype the plane stays in its slot and the
// changed flag stays 0, so bindings to it remain good.
TEST_F(TempImagesTest, ClearWithoutEffectGenotypeDoesNothing) {
  int16_t *a = get_temp_image_array_i(nullptr, 5, 0);
  temp_images_changed_p = 0;
  clear_temp_image_array();
  EXPECT_EQ(state_.temp_image_array[5], a);
  EXPECT_EQ(temp_images_changed_p, 0);
}

// Clearing and freeing quietly do nothing without a record, but asking for a plane has no pool to
// serve it from, so that is reported at level 8 and aborts with code 1.
TEST_F(TempImagesTest, NoCurrentRecord) {
  current_globals = nullptr;
  temp_images_changed_p = 0;
  clear_temp_image_array();
  free_non_preserve_temp_images();
  EXPECT_EQ(temp_images_changed_p, 0);
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([] { get_temp_image_array_i(nullptr, 0, 0); }), 1);
  EXPECT_TRUE(errors.has(8, "get_temp_image_array_i: no render state is current."));
  current_globals = &state_;
}

// The valid indices are 0 to 99 and 0 to 19. Index 20 would be good in the ordinary pool, so its
// case shows that the limit follows the preserve argument.
TEST_F(TempImagesTest, MisuseIsReportedAndAborts) {
  struct {
    int index, preserve;
    const char *text;
  } cases[] = {
      {100, 0, "get_temp_image_array_i: index 100 is outside the ordinary pool of 100 planes."},
      {-1, 0, "get_temp_image_array_i: index -1 is outside the ordinary pool of 100 planes."},
      {20, 1, "get_temp_image_array_i: index 20 is outside the preserved pool of 20 planes."},
  };
  for (const auto &c : cases) {
    vztest::ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { get_temp_image_array_i(nullptr, c.index, c.preserve); }), 1);
    EXPECT_TRUE(errors.has(8, c.text)) << c.text;
  }
  // Index 0 is in range, so the unset plane size is the only thing left to refuse.
  short_image_size = 0;
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([] { get_temp_image_array_i(nullptr, 0, 0); }), 1);
  EXPECT_TRUE(errors.has(8, "get_temp_image_array_i:  short_image_size is not set."));
}

TEST_F(TempImagesTest, ExhaustedMemoryAbortsAndLeavesTheSlotEmpty) {
  vztest::ErrorCapture errors;
  // 0 makes the very next host allocation fail, and -1 below turns the failure off again. The
  // abort code is -100 here, unlike the 1 given for misuse.
  hoststub_fail_shake_malloc_after(0);
  EXPECT_EQ(abort_code([] { get_temp_image_array_i(nullptr, 7, 0); }), -100);
  hoststub_fail_shake_malloc_after(-1);
  EXPECT_EQ(state_.temp_image_array[7], nullptr);
  // A failed request must not leave a stale pointer in the slot, or this retry would return it
  // instead of allocating.
  EXPECT_NE(get_temp_image_array_i(nullptr, 7, 0), nullptr);
}

TEST_F(TempImagesTest, PlanesOfAnotherSizeAreNeverHandedOut) {
  get_temp_image_array_i(nullptr, 0, 0);
  get_temp_image_array_i(nullptr, 1, 1);
  set_size(40, 30, 0, 0);  // grown without freeing the pools
  temp_images_changed_p = 0;
  // One request for an ordinary plane drops the old planes of both pools, hence two frees. A plane
  // grows from 8 x 6 x 2 = 96 bytes to 40 x 30 x 2 = 2400, so writing the new size into an old
  // plane would overrun it.
  const int frees = hoststub_shake_free_calls();
  int16_t *a = get_temp_image_array_i(nullptr, 0, 0);
  EXPECT_EQ(hoststub_shake_free_calls(), frees + 2);
  EXPECT_EQ(temp_images_changed_p, 1);
  for (int i = 0; i < 40 * 30; i++) a[i] = 1;  // the whole new size is there
  EXPECT_EQ(state_.preserve_temp_image_array[1], nullptr);
}

TEST_F(TempImagesTest, BindingUsesThePools) {
  e2test::test_genotype t(3);
  fun_info blur = e2test::make_fun("blur", 1, 0x10);
  t.input(2, VAR_IMAGE1, 3);
  t.function(1, &blur, 3, {2}, nullptr);
  // Three planes from index 4 of the ordinary pool, so images 0 to 2 bind to slots 4, 5 and 6; the
  // root node below takes slots 2, 3 and 4 of the preserved pool.
  e2test::test_genotype::planes(t.at(1), 3, 4, 0);
  t.function(0, &blur, 3, {1}, nullptr);
  e2test::test_genotype::planes(t.at(0), 3, 2, 1);
  t.link();
  temp_images_changed_p = 1;
  maybe_reassign_genotype_temp_images(t.get(), temp_images_changed_p, 0);
  EXPECT_EQ(temp_images_changed_p, 0);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(t.at(1)->images[k], state_.temp_image_array[4 + k]);
    EXPECT_EQ(t.at(0)->images[k], state_.preserve_temp_image_array[2 + k]);
  }
  // Valid images survive a rebinding with the same planes, except preserved
  // ones whose planes this record does not own.
  t.at(0)->flags |= NODE_IMAGES_VALID;
  t.at(1)->flags |= NODE_IMAGES_VALID;
  maybe_reassign_genotype_temp_images(t.get(), temp_images_changed_p, 0);
  EXPECT_TRUE(t.at(1)->flags & NODE_IMAGES_VALID);
  EXPECT_FALSE(t.at(0)->flags & NODE_IMAGES_VALID);
  // The rebinding above cleared this flag, so it is set again to show that ownership alone now
  // keeps it.
  t.at(0)->flags |= NODE_IMAGES_VALID;
  preserved_images_owner = &state_;
  maybe_reassign_genotype_temp_images(t.get(), temp_images_changed_p, 0);
  EXPECT_TRUE(t.at(0)->flags & NODE_IMAGES_VALID);
  // Freeing forces a rebinding that drops every cached image, even after
  // another instance's binding cleared the shared changed flag.
  free_non_preserve_temp_images();
  // This null is what forces the next rebinding, since the changed flag is cleared by hand below.
  // The preserved node loses its images too, although its planes were not freed and this record
  // still owns them.
  EXPECT_EQ(state_.temp_images_genotype, nullptr);
  temp_images_changed_p = 0;
  maybe_reassign_genotype_temp_images(t.get(), temp_images_changed_p, 0);
  EXPECT_FALSE(t.at(1)->flags & NODE_IMAGES_VALID);
  EXPECT_FALSE(t.at(0)->flags & NODE_IMAGES_VALID);
}

TEST_F(TempImagesTest, CoordinateConversionsRoundTrip) {
  // The temp raster starts at (100, -20), so 3.5 maps to 103.5 in x and to -16.5 in y.
  set_size(8, 6, 100, -20);
  EXPECT_FLOAT_EQ(temp_image_to_scaled_uncropped_x(3.5f), 103.5f);
  EXPECT_FLOAT_EQ(temp_image_to_scaled_uncropped_y(3.5f), -16.5f);
  // -7.5 and 1000 lie outside the 8 x 6 raster: the conversions shift by the origin and do not
  // clamp.
  for (float x : {0.0f, 2.25f, -7.5f, 1000.0f}) {
    EXPECT_FLOAT_EQ(scaled_uncropped_to_temp_image_x(temp_image_to_scaled_uncropped_x(x)), x);
    EXPECT_FLOAT_EQ(scaled_uncropped_to_temp_image_y(temp_image_to_scaled_uncropped_y(x)), x);
  }
}

TEST_F(TempImagesTest, NodeLines) {
  node n{};
  n.elnum = 3;
  n.value[0] = 11;
  n.value[1] = 22;
  n.value[2] = 33;
  set_node_lines_to_values(&n);

  n_pixels = 1;  // folding: the lines stay at the values
  set_node_line(&n);
  for (int e = 0; e < 4; e++) EXPECT_EQ(n.line[e], &n.value[e]);
  const int frees = hoststub_shake_free_calls();
  // Freeing lines that still point at the node's own values must leave them alone.
  free_node_line(&n);
  for (int e = 0; e < 4; e++) EXPECT_EQ(n.line[e], &n.value[e]);

  n_pixels = 5;
  set_node_line(&n);
  ASSERT_NE(n.line[0], &n.value[0]);
  // Lines are padded to a multiple of four: 5 pixels take 8 entries, so element 2 starts at 16.
  // With elnum 3 the fourth line gets no block and stays at its value.
  EXPECT_EQ(n.line[1] - n.line[0], 8);
  EXPECT_EQ(n.line[2] - n.line[0], 16);
  EXPECT_EQ(n.line[3], &n.value[3]);
  fill_node_line_with_const_value(&n);
  for (int e = 0; e < 3; e++)
    for (int k = 0; k < 8; k++) {
      // The fill is checked for the n_pixels entries only; what it leaves in the padding is not
      // relied on.
      if (k < 5) {
        EXPECT_EQ(n.line[e][k], n.value[e]);
      }
      n.line[e][k] = 0;  // the whole padded line is usable
    }
  free_node_line(&n);
  for (int e = 0; e < 4; e++) EXPECT_EQ(n.line[e], &n.value[e]);
  EXPECT_EQ(hoststub_shake_free_calls(), frees);  // lines are not host memory
  n_pixels = 0;
}

TEST_F(TempImagesTest, NodeArrayLines) {
  node a{}, b{};
  a.elnum = 1;
  b.elnum = 4;
  set_node_lines_to_values(&a);
  set_node_lines_to_values(&b);
  node *nodes[2] = {&a, &b};
  n_pixels = 3;
  set_node_array_lines(nodes, 2);
  EXPECT_NE(a.line[0], &a.value[0]);
  // 3 pixels are padded to 4, so the fourth element starts 3 x 4 = 12 entries after the first.
  EXPECT_EQ(b.line[3] - b.line[0], 12);
  free_node_array_lines(nodes, 2);
  EXPECT_EQ(a.line[0], &a.value[0]);
  EXPECT_EQ(b.line[3], &b.value[3]);
  n_pixels = 0;
}

TEST_F(TempImagesTest, InstallIsComplete) {
  EXPECT_NE(temp_pools.plane_bytes, nullptr);
  EXPECT_EQ(temp_pools.plane_bytes(), 8 * 6 * 2);
  EXPECT_EQ(temp_pools.assign_prev_dest_images, maybe_assign_node_prev_dest_images);
  // The answer depends on whether preserved_images_owner is the current record, so it turns to 1
  // once state_ is made the owner.
  EXPECT_EQ(temp_pools.preserved_owner_p(), 0);
  preserved_images_owner = &state_;
  EXPECT_EQ(temp_pools.preserved_owner_p(), 1);
}

}  // namespace
