// The per-instance save block of the render context: two instances saving
// and restoring alternately each get back exactly their own values, the
// image filters' share goes through its hooks, a zeroed block is a valid
// empty one, and the render geometry printer.
#include "evaluator/render_vars.h"

#include <gtest/gtest.h>

#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "evaluator/tests/render_state_guard.h"
#include "language/elnum_ctx.h"
#include "runtime/abort.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"

namespace {

// Stand-ins for the image filters' state and its hooks: the long image is
// "freed" (nulled) on every restore, and only its sizes and weight come back.
filter_render_state fake_filters;
// Counts calls of fake_restore, so a test can show that each restore_render_vars reached the
// filters' hook. install_fake_filters sets it back to 0.
int restore_calls = 0;

// Copies the whole struct, buffer pointer included. The loss of the long image therefore happens
// on the restore side and not here.
void fake_save(filter_render_state *s) { *s = fake_filters; }
// Of the saved block only the access word, the sizes and the weight are read. A block saved after
// this call holds a null buffer with its sizes still in place.
void fake_restore(const filter_render_state *s) {
  restore_calls++;
  fake_filters.frame_access_word = s->frame_access_word;
  fake_filters.long_image_buffer = nullptr;
  fake_filters.long_image_bytes = 0;
  fake_filters.long_image_owned = 0;
  fake_filters.long_image_width = s->long_image_width;
  fake_filters.long_image_height = s->long_image_height;
  fake_filters.long_image_weight = s->long_image_weight;
}

// Call it after a ScopedRenderState exists: the guard records the hooks it finds when constructed
// and puts those back, so fakes installed earlier would outlive the test.
void install_fake_filters() {
  restore_calls = 0;
  save_filter_render_state_hook = fake_save;
  restore_filter_render_state_hook = fake_restore;
}

// Storage the instances' pointers point at.
uint8_t pixels[2][64];
// Each instance has its own element here and in the arrays below, so a pointer restored from the
// wrong block shows up as a different address.
Q_RasterInfo alpha_rinfo[2];
int16_t planes[2][4][4];
node nodes[2][3];
int32_t long_image[2][4];

// Gives every variable of the render context a value that depends on the
// instance k (0 or 1), partly through the setters the host adapter uses.
void set_context(int k) {
  // The base is 100 for instance 0 and 200 for instance 1. Most fields add a small offset of their
  // own to it, such as 107 and 207 for static_frame_offset, so values mixed up between fields or
  // instances fail a check.
  const int b = 100 * (k + 1);
  for (int i = 0; i < N_INPUT_RASTERS; i++) {
    input_raster_infos[i] = Q_RasterInfo{};
    input_raster_infos[i].width = b + i;
    input_raster_infos[i].const_a = 0.25f * (k + 1);
  }
  for (int i = 0; i < 4; i++) {
    source_images[i] = &pixels[k][i];
    eval_out_planes[i] = planes[k][i];
  }
  set_effect_copy_alpha_src(pixels[k] + 8, &alpha_rinfo[k]);
  // Assigned after the setter so that the value is k whatever the setter leaves in it.
  alpha_src_fix_p = k;
  set_effect_copy_z_src(pixels[k] + 16);
  // The setter leaves this flag at 1, which instance 0 keeps. Clearing it for instance 1 must come
  // after the call, and makes the two instances differ.
  if (k) z_src_set_p = 0;

  // The rate differs per instance and is set before the time setter, because the expected times
  // are frames divided by it: 10 / 30 for instance 0, 11 / 25 = 0.44 for instance 1.
  frames_per_second = k ? 25.0f : 30.0f;
  set_global_time_info(10.0f + k, 30.0f + k, 1.0f, 30.0f + k);
  static_frame_offset = b + 7;

  *temp_raster_info = Q_RasterInfo{};
  temp_raster_info->width = b, temp_raster_info->height = b / 2;
  // Nothing here assigns temp_x0_fix or temp_y0_fix directly. They are expected as this origin
  // times 4096, so instance 1 with origin (2, 3) gives 8192 and 12288.
  temp_raster_info->x0 = k + 1, temp_raster_info->y0 = k + 2;
  set_display_dim_globals(b, b / 2, b + 20, b + 10, b + 20, b + 10, b + 40, b + 30, 1 + k);
  set_pixel_aspect_ratio(k ? 2.0f : 1.25f);
  temp_images_changed_p = k;

  // Several flags below are k and others 1 - k, so neither instance has them all equal, and
  // swapped flags are noticed.
  current_field = k + 1;
  field_rendering = k;
  field_image_p = 1 - k;
  field_image_even_p = k;
  temp_image_y_offset = 0.5f * (k + 1);

  pixel_step = k + 1;
  rendering_to_dest_p = k;
  crop_to_render_rect_p = 1 - k;
  // Clears the slots past the last node. Instance 0 uses slots 0 and 1 while instance 1 also fills
  // slot 2, so switching back to instance 0 must bring the null in slot 2 back too.
  memset(eval_nodes_array, 0, sizeof eval_nodes_array);
  n_eval_nodes = 2 + k;
  for (int i = 0; i < n_eval_nodes; i++) eval_nodes_array[i] = &nodes[k][i];
  // A node in the last slot, far beyond n_eval_nodes, shows that the whole array is saved and not
  // only its used part.
  eval_nodes_array[MAX_EVAL_NODES - 1] = &nodes[k][0];
  eval_nodes_array_root = &nodes[k][1];
  eval_nodes_array_cache_flag = k;
  dest_buffer = pixels[k] + 32;
  max_eval_image_planes = 3 + k;

  *dest_raster_info = Q_RasterInfo{};
  dest_raster_info->width = b + 1;
  dest_raster_info->ptype = PTYPE_RGBA8 + k;
  *render_info = Q_RenderInfo{};
  render_info->crop_x1 = b + 2;
  render_info->pix_scale = 0.5 * (k + 1);
  render_info->downsample = 1;

  // Starts from a zeroed struct because the previous restore may have left sizes of the other
  // instance in it.
  fake_filters = filter_render_state{};
  fake_filters.long_image_buffer = long_image[k];
  fake_filters.long_image_bytes = 16;
  fake_filters.long_image_owned = 1;
  fake_filters.long_image_width = b + 3;
  fake_filters.long_image_height = b + 4;
  fake_filters.long_image_weight = b + 5;
  fake_filters.frame_access_word = 0xC0DE0000u + k;
}

// Works out the expected values from k alone. It holds only after a restore: straight after
// set_context the fake long image is still set, and the null check near the end would fail.
void expect_context(int k) {
  SCOPED_TRACE(k);
  const int b = 100 * (k + 1);
  for (int i = 0; i < N_INPUT_RASTERS; i++) {
    EXPECT_EQ(input_raster_infos[i].width, b + i);
    EXPECT_EQ(input_raster_infos[i].const_a, 0.25f * (k + 1));
  }
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(source_images[i], &pixels[k][i]);
    EXPECT_EQ(eval_out_planes[i], planes[k][i]);
  }
  EXPECT_EQ(alpha_src_buffer, pixels[k] + 8);
  EXPECT_EQ(alpha_src_rinfo, &alpha_rinfo[k]);
  EXPECT_EQ(alpha_src_set_p, 1);
  EXPECT_EQ(alpha_src_fix_p, k);
  EXPECT_EQ(z_src_buffer, pixels[k] + 16);
  EXPECT_EQ(z_src_set_p, 1 - k);

  EXPECT_EQ(frames_per_second, k ? 25.0f : 30.0f);
  EXPECT_EQ(frame_number, 10.0f + k);
  EXPECT_EQ(total_frames, 30.0f + k);
  EXPECT_EQ(frame_time, (10.0f + k) / frames_per_second);
  EXPECT_EQ(total_time, (30.0f + k) / frames_per_second);
  // The first frame is 1, so the fraction is (10 - 1) / (30 - 1) = 9 / 29 for instance 0 and 10 /
  // 30 for instance 1.
  EXPECT_EQ(percent_time, (9.0f + k) / (29.0f + k));
  EXPECT_EQ(static_frame_offset, b + 7);

  EXPECT_EQ(temp_width, b);
  EXPECT_EQ(temp_height, b / 2);
  // For instance 0 this is 100 * 50 = 5000 pixels, and short_image_size is twice that, 10000.
  EXPECT_EQ(temp_pixel_count, b * b / 2);
  EXPECT_EQ(short_image_size, b * b);
  EXPECT_EQ(temp_x0_fix, (k + 1) * 4096);
  EXPECT_EQ(temp_y0_fix, (k + 2) * 4096);
  EXPECT_EQ(display_width, b + 20);
  EXPECT_EQ(display_height, b + 10);
  EXPECT_EQ(frame_width, b + 40);
  EXPECT_EQ(frame_height, b + 30);
  // The aspect comes from the display size, 110 / 120 for instance 0, and not from the frame size,
  // which would give 130 / 140.
  const float aspect = static_cast<float>(b + 10) / static_cast<float>(b + 20);
  EXPECT_EQ(frame_aspect, aspect);
  EXPECT_EQ(frame_aspect_fix, float_to_fix_round(aspect));
  // Keep the product with the reciprocal: a plain division can differ in the last float bit, and
  // the comparison of the rounded result is exact.
  EXPECT_EQ(inv_frame_aspect_fix,
            float_to_fix_round(static_cast<float>(b + 20) * (1.0f / static_cast<float>(b + 10))));
  const float ys = k ? 2.0f : 1.25f;
  EXPECT_EQ(y_scale, ys);
  EXPECT_EQ(inv_y_scale, 1.0f / ys);
  EXPECT_EQ(y_scale_fix, float_to_fix_round(ys));
  EXPECT_EQ(inv_y_scale_fix, float_to_fix_round(1.0f / ys));
  EXPECT_EQ(aspect_y_scale_fix, float_to_fix_round(aspect * ys));
  EXPECT_EQ(inv_aspect_y_scale_fix, float_to_fix_round(1.0f / (aspect * ys)));
  EXPECT_EQ(nonsquare_pixels_p, 1);
  EXPECT_EQ(anamorphic_p, k);
  EXPECT_EQ(display_pixel_size, 1 + k);
  EXPECT_EQ(temp_images_changed_p, k);

  EXPECT_EQ(current_field, k + 1);
  EXPECT_EQ(field_rendering, k);
  EXPECT_EQ(field_image_p, 1 - k);
  EXPECT_EQ(field_image_even_p, k);
  EXPECT_EQ(temp_image_y_offset, 0.5f * (k + 1));

  EXPECT_EQ(pixel_step, k + 1);
  EXPECT_EQ(rendering_to_dest_p, k);
  EXPECT_EQ(crop_to_render_rect_p, 1 - k);
  EXPECT_EQ(n_eval_nodes, 2 + k);
  for (int i = 0; i < 2 + k; i++) EXPECT_EQ(eval_nodes_array[i], &nodes[k][i]);
  // For instance 0 this slot held a node of instance 1 just before the restore, so a leftover
  // entry is caught here.
  EXPECT_EQ(eval_nodes_array[2 + k], nullptr);
  EXPECT_EQ(eval_nodes_array[MAX_EVAL_NODES - 1], &nodes[k][0]);
  EXPECT_EQ(eval_nodes_array_root, &nodes[k][1]);
  EXPECT_EQ(eval_nodes_array_cache_flag, k);
  EXPECT_EQ(dest_buffer, pixels[k] + 32);
  EXPECT_EQ(max_eval_image_planes, 3 + k);

  EXPECT_EQ(dest_raster_info->width, b + 1);
  EXPECT_EQ(dest_raster_info->ptype, PTYPE_RGBA8 + k);
  EXPECT_EQ(temp_raster_info->width, b);
  EXPECT_EQ(temp_raster_info->x0, k + 1);
  EXPECT_EQ(render_info->crop_x1, b + 2);
  EXPECT_EQ(render_info->pix_scale, 0.5 * (k + 1));

  // The filters' share: the word and the sizes come back, the long image
  // itself never does.
  EXPECT_EQ(fake_filters.frame_access_word, 0xC0DE0000u + k);
  EXPECT_EQ(fake_filters.long_image_buffer, nullptr);
  EXPECT_EQ(fake_filters.long_image_width, b + 3);
  EXPECT_EQ(fake_filters.long_image_height, b + 4);
  EXPECT_EQ(fake_filters.long_image_weight, b + 5);
}

}  // namespace

// Both instances go through the same globals, so each block must be saved before the next
// set_context overwrites them. After that only the blocks carry the values.
TEST(RenderVars, TwoInstancesAlternate) {
  ScopedRenderState render_state;  // puts the render context back at the end
  install_fake_filters();
  render_vars a{}, b{};
  set_context(0);
  save_render_vars(&a);
  EXPECT_EQ(a.filters.long_image_buffer, long_image[0]);  // saved whole
  set_context(1);
  save_render_vars(&b);
  for (int round = 0; round < 2; round++) {
    restore_render_vars(&a);
    expect_context(0);
    // The second round restores from this new save, so a field that restore writes but save does
    // not read back would fail there. The block now holds a null long image, since fake_restore
    // dropped it.
    save_render_vars(&a);  // a tile of instance a: its values stay its own
    restore_render_vars(&b);
    expect_context(1);
    save_render_vars(&b);
  }
  // Two rounds with one restore of each instance make 4 calls.
  EXPECT_EQ(restore_calls, 4);
  *dest_raster_info = Q_RasterInfo{};
  *temp_raster_info = Q_RasterInfo{};
  *render_info = Q_RenderInfo{};
}

TEST(RenderVars, EmptyBlockRestoresAnEmptyContext) {
  ScopedRenderState render_state;  // puts the render context back at the end
  install_fake_filters();
  // Fills the context with nonzero values first, so the zeros checked below can only come from the
  // restore.
  set_context(1);
  render_vars empty{};
  restore_render_vars(&empty);
  EXPECT_EQ(temp_width, 0);
  EXPECT_EQ(short_image_size, 0);
  EXPECT_EQ(alpha_src_set_p, 0);
  EXPECT_EQ(source_images[0], nullptr);
  EXPECT_EQ(n_eval_nodes, 0);
  EXPECT_EQ(eval_nodes_array[0], nullptr);
  EXPECT_EQ(dest_raster_info->width, 0);
  EXPECT_EQ(render_info->crop_x1, 0);
  EXPECT_EQ(fake_filters.frame_access_word, 0u);
  EXPECT_EQ(fake_filters.long_image_buffer, nullptr);
  // The process-wide descriptors stay where they were; only their contents change.
  ASSERT_NE(dest_raster_info, nullptr);
  ASSERT_NE(render_info, nullptr);
}

// Each call has its own try block, so the restore is still tested after the save has aborted.
// ADD_FAILURE reports a call that returns normally.
TEST(RenderVars, MissingFilterHooksAbort) {
  ScopedRenderState render_state;  // puts the render context back at the end
  vztest::ErrorCapture errors;
  render_vars v{};
  // The guard can still restore the context with these null, because it swaps in inert hooks
  // around its own restore and afterwards puts the recorded ones back.
  save_filter_render_state_hook = nullptr;
  restore_filter_render_state_hook = nullptr;
  try {
    save_render_vars(&v);
    ADD_FAILURE() << "no abort";
  } catch (const VerorudaZuradOzudazuru &e) {
    EXPECT_EQ(e.code, 1);
  }
  try {
    restore_render_vars(&v);
    ADD_FAILURE() << "no abort";
  } catch (const VerorudaZuradOzudazuru &e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_TRUE(errors.has(8, "save_filter_render_state_hook: not installed"));
  EXPECT_TRUE(errors.has(8, "restore_filter_render_state_hook: not installed"));
}

TEST(RenderVars, PrintRenderInfo) {
  ScopedRenderState render_state;  // puts the render context back at the end
  vztest::DebugCapture dbg;
  Q_RenderInfo r{};
  r.full_x0 = 0, r.full_x1 = 719, r.full_y0 = 0, r.full_y1 = 485;
  r.crop_x0 = 10, r.crop_y0 = 20, r.crop_x1 = 110, r.crop_y1 = 220;
  // The down rect equals the crop rect here, and the first printout then has no "downsampled"
  // line.
  r.down_x0 = 10, r.down_y0 = 20, r.down_x1 = 110, r.down_y1 = 220;
  r.scaled_full_width = 1440, r.scaled_full_height = 972;
  r.pix_scale = 0.5, r.x_pixel_scale = 0.5, r.y_pixel_scale = 0.25;
  print_render_info("tile", &r);
  // One bound off by one, 221 against 220, is enough to bring the "downsampled" line into the
  // second printout.
  r.down_y1 = 221;
  print_render_info("odd", &r);
  print_render_info("none", nullptr);
  // The capture collects the text of the three calls in order, including the single line printed
  // for a null pointer.
  EXPECT_EQ(dbg.text(),
            " tile render info: pix scale: 0.5,\n"
            "\tcroprect=(10,20)->(110,220); full_ren=(0,0)->(719,485)\n"
            "\tscaled_full = 1440 x 972, pixel scales=0.5 x 0.25 (0.5)\n"
            " odd render info: pix scale: 0.5,\n"
            "\tcroprect=(10,20)->(110,220); full_ren=(0,0)->(719,485)\n"
            "\tdownsampled = (10,20)->(110,221)\n"
            "\tscaled_full = 1440 x 972, pixel scales=0.5 x 0.25 (0.5)\n"
            " none render info: NULL.\n");
}
