// The render-state record's life cycle (creation defaults, release with its
// temp images and effect-table reference, the current-record pointer) and
// the describer through which the parameter model sees the render state.
#include "evaluator/globals.h"

#include <gtest/gtest.h>

#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "evaluator/tests/render_state_guard.h"
#include "language/config.h"
#include "language/effect_table.h"
#include "language/param.h"
#include "language/temp_bind.h"

TEST(Globals, FreshRecordDefaults) {
  ScopedRenderState render_state;  // puts the render context back at the end
  current_globals = nullptr;
  Globals *g = init_globals();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(current_globals, g);
  EXPECT_EQ(g->effect_genotype, nullptr);
  EXPECT_EQ(g->effect_i, 0);
  EXPECT_EQ(g->n_effects, 0);
  EXPECT_EQ(g->default_image_elnum, 4);
  const uint8_t elnums[7] = {1, 1, 2, 3, 3, 3, 3};
  const uint8_t changes[7] = {0, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(g->var_elnums[i], elnums[i]) << i;
    EXPECT_EQ(g->var_changes[i], changes[i]) << i;
  }
  EXPECT_EQ(g->effect_n_inputs, -1);
  EXPECT_EQ(g->prev_dest, &g->prev_dest_info[0]);
  EXPECT_EQ(g->prev_dest_info[0].time, -1000000.0f);
  EXPECT_EQ(g->prev_dest_info[1].time, -1000000.0f);
  EXPECT_EQ(g->effect_table, nullptr);
  EXPECT_EQ(g->temp_images_genotype, nullptr);
  EXPECT_EQ(g->flags, 0);
  EXPECT_EQ(g->reserved_word, 0);
  free_globals(g);
}

TEST(Globals, FreeNullDoesNothing) {
  ScopedRenderState render_state;  // puts the render context back at the end
  Globals *g = init_globals();
  free_globals(nullptr);
  EXPECT_EQ(current_globals, g);
  free_globals(g);
}

TEST(Globals, FreeRestoresTheCurrentRecordOrClearsIt) {
  ScopedRenderState render_state;  // puts the render context back at the end
  Globals *a = init_globals();
  Globals *b = init_globals();
  EXPECT_EQ(current_globals, b);
  current_globals = a;
  free_globals(b);  // another record: the current one stays
  EXPECT_EQ(current_globals, a);
  free_globals(a);  // the current record itself: nothing is current afterwards
  EXPECT_EQ(current_globals, nullptr);
}

TEST(Globals, FreeDropsOneEffectTableReference) {
  ScopedRenderState render_state;  // puts the render context back at the end
  Globals *g = init_globals();
  EffectTable *t = create_effect_table("Q_Test");
  ASSERT_EQ(effect_table_add_ref(t), 2);
  g->effect_table = t;
  free_globals(g);
  EXPECT_EQ(t->refcount, 1);  // the node type's own reference remains
  free_effect_table(t);
}

TEST(Globals, FreeReleasesTheRecordsTempImages) {
  ScopedRenderState render_state;  // puts the render context back at the end
  // Planes of both pools are freed with the freed record made current; the
  // leak checker of the test build fails the case if any plane survives.
  set_display_dim_globals(8, 4, 8, 4, 8, 4, 8, 4, 1);
  Globals *other = init_globals();
  Globals *g = init_globals();
  ASSERT_NE(get_temp_image_array_i(nullptr, 0, 0), nullptr);
  ASSERT_NE(get_temp_image_array_i(nullptr, 3, 1), nullptr);
  current_globals = other;
  ASSERT_NE(get_temp_image_array_i(nullptr, 1, 0), nullptr);
  temp_images_changed_p = 0;
  free_globals(g);
  EXPECT_EQ(current_globals, other);
  EXPECT_EQ(temp_images_changed_p, 1);
  EXPECT_NE(other->temp_image_array[1], nullptr);  // another record's planes stay
  free_globals(other);
}

TEST(ParamContext, DescribesTheCurrentRecordAndGeometry) {
  ScopedRenderState render_state;  // puts the render context back at the end
  current_globals = nullptr;
  *render_info = Q_RenderInfo{};
  install_param_context_describer();
  param_context c;
  get_param_context(&c);
  EXPECT_EQ(c.globals_p, 0);
  EXPECT_STREQ(c.globals_name, "");
  EXPECT_EQ(c.effect_genotype, nullptr);
  EXPECT_EQ(c.render_info_p, 0);  // a zeroed render descriptor is not set
  EXPECT_EQ(c.x_pixel_scale, 1.0);
  EXPECT_EQ(c.downsample, 1);

  Globals *g = init_globals();
  g->name = "Q_Glow";
  g->n_effects = 3;
  set_display_dim_globals(320, 240, 720, 486, 720, 486, 720, 486, 1);
  set_pixel_aspect_ratio(2.0f);
  render_info->full_x0 = 0, render_info->full_x1 = 359;
  render_info->full_y0 = 0, render_info->full_y1 = 242;
  render_info->scaled_full_width = 720, render_info->scaled_full_height = 486;
  render_info->x_pixel_scale = 0.5, render_info->y_pixel_scale = 0.5;
  render_info->downsample = 1;
  get_param_context(&c);
  EXPECT_EQ(c.globals_p, 1);
  EXPECT_STREQ(c.globals_name, "Q_Glow");
  EXPECT_EQ(c.effect_genotype, &g->effect_genotype);
  EXPECT_EQ(c.genotypes, static_cast<genotype *const *>(g->genotypes));
  EXPECT_EQ(c.n_genotypes, 3);
  EXPECT_EQ(c.frame_width, 720.0f);
  EXPECT_EQ(c.frame_height, 486.0f);
  EXPECT_EQ(c.y_scale, 2.0f);
  EXPECT_EQ(c.render_info_p, 1);
  EXPECT_EQ(c.full_width, 360);
  EXPECT_EQ(c.full_height, 243);
  EXPECT_EQ(c.scaled_full_width, 720);
  EXPECT_EQ(c.scaled_full_height, 486);
  EXPECT_EQ(c.x_pixel_scale, 0.5);
  EXPECT_EQ(c.y_pixel_scale, 0.5);
  EXPECT_EQ(c.downsample, 1);
  EXPECT_EQ(param_current_genotype(), nullptr);
  free_globals(g);
}

TEST(Globals, InitInstallsWhatTheLanguageReachesOfTheEvaluator) {
  ScopedRenderState render_state;  // puts the render context back at the end
  config_pixel_aspect_ratio_fun = nullptr;
  set_param_context_fun(nullptr);
  temp_pools = temp_plane_pools{};
  Globals *g = init_globals();
  EXPECT_EQ(config_pixel_aspect_ratio_fun, &set_pixel_aspect_ratio);
  EXPECT_NE(temp_pools.plane, nullptr);
  param_context c;
  get_param_context(&c);
  EXPECT_EQ(c.globals_p, 1);
  free_globals(g);
}
