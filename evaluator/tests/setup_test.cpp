// The render set-up: frame geometry and pixel aspect in closed form, the
// refusals that leave everything unchanged, the time variables, the alpha
// and z sources, and the pass-through rule.
#include "evaluator/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "evaluator/globals.h"
#include "evaluator/render_context.h"
#include "evaluator/tests/render_state_guard.h"
#include "language/config.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"

namespace {

// The geometry variables, for before/after comparisons.
struct geometry {
  int32_t temp_width, temp_height, temp_pixel_count, short_image_size, display_width,
      display_height, frame_width, frame_height, display_pixel_size;
  float frame_aspect;
  fix frame_aspect_fix, inv_frame_aspect_fix, aspect_y_scale_fix, inv_aspect_y_scale_fix,
      temp_x0_fix, temp_y0_fix;
  float y_scale, inv_y_scale;
  fix y_scale_fix, inv_y_scale_fix;
  int32_t nonsquare_pixels_p, anamorphic_p;
  bool operator==(const geometry &o) const { return memcmp(this, &o, sizeof o) == 0; }
};

geometry current_geometry() {
  geometry g;
  memset(&g, 0, sizeof g);
  g.temp_width = temp_width, g.temp_height = temp_height, g.temp_pixel_count = temp_pixel_count;
  g.short_image_size = short_image_size, g.display_width = display_width;
  g.display_height = display_height, g.frame_width = frame_width, g.frame_height = frame_height;
  g.display_pixel_size = display_pixel_size, g.frame_aspect = frame_aspect;
  g.frame_aspect_fix = frame_aspect_fix, g.inv_frame_aspect_fix = inv_frame_aspect_fix;
  g.aspect_y_scale_fix = aspect_y_scale_fix, g.inv_aspect_y_scale_fix = inv_aspect_y_scale_fix;
  g.temp_x0_fix = temp_x0_fix, g.temp_y0_fix = temp_y0_fix;
  g.y_scale = y_scale, g.inv_y_scale = inv_y_scale, g.y_scale_fix = y_scale_fix;
  g.inv_y_scale_fix = inv_y_scale_fix, g.nonsquare_pixels_p = nonsquare_pixels_p;
  g.anamorphic_p = anamorphic_p;
  return g;
}

}  // namespace

TEST(Setup, DisplayDimsClosedForm) {
  ScopedRenderState render_state;  // puts the render context back at the end
  set_display_dim_globals(640, 480, 720, 576, 720, 576, 720, 576, 1);
  EXPECT_EQ(temp_width, 640);
  EXPECT_EQ(temp_height, 480);
  EXPECT_EQ(temp_pixel_count, 640 * 480);
  EXPECT_EQ(short_image_size, 640 * 480 * 2);
  EXPECT_EQ(display_width, 720);
  EXPECT_EQ(display_height, 576);
  EXPECT_EQ(frame_width, 720);
  EXPECT_EQ(frame_height, 576);
  EXPECT_EQ(frame_aspect, 576.0f / 720.0f);
  EXPECT_EQ(frame_aspect_fix, 3277);      // 0.8 * 4096 = 3276.8
  EXPECT_EQ(inv_frame_aspect_fix, 5120);  // 1.25 * 4096
  EXPECT_EQ(aspect_y_scale_fix, 3277);    // square pixels
  EXPECT_EQ(inv_aspect_y_scale_fix, 5120);
  EXPECT_EQ(display_pixel_size, 1);
  // The three pairs are taken from their own arguments.
  set_display_dim_globals(10, 20, 30, 40, 50, 60, 70, 80, 2);
  EXPECT_EQ(display_width, 30);
  EXPECT_EQ(display_height, 40);
  EXPECT_EQ(frame_width, 70);
  EXPECT_EQ(frame_height, 80);
  EXPECT_EQ(frame_aspect, 60.0f / 50.0f);
  EXPECT_EQ(frame_aspect_fix, 4915);  // 1.2 * 4096 = 4915.2
  EXPECT_EQ(display_pixel_size, 2);
}

TEST(Setup, TempOriginFollowsTheTempRaster) {
  ScopedRenderState render_state;  // puts the render context back at the end
  *temp_raster_info = Q_RasterInfo{};
  temp_x0_fix = 7, temp_y0_fix = 9;
  set_display_dim_globals(16, 16, 64, 64, 64, 64, 64, 64, 1);
  EXPECT_EQ(temp_x0_fix, 7);  // no temp raster yet: left alone
  EXPECT_EQ(temp_y0_fix, 9);
  temp_raster_info->width = 16, temp_raster_info->height = 16;
  temp_raster_info->x0 = -3, temp_raster_info->y0 = 40;
  set_display_dim_globals(16, 16, 64, 64, 64, 64, 64, 64, 1);
  EXPECT_EQ(temp_x0_fix, -3 * 4096);
  EXPECT_EQ(temp_y0_fix, 40 * 4096);
  *temp_raster_info = Q_RasterInfo{};
}

TEST(Setup, DisplayDimsRefusals) {
  ScopedRenderState render_state;  // puts the render context back at the end
  vztest::ErrorCapture errors;
  set_display_dim_globals(640, 480, 720, 576, 720, 576, 720, 576, 1);
  const geometry before = current_geometry();
  const std::string zero = "set_display_dim_globals: dim should never be 0.";
  const std::string negative = "set_display_dim_globals: dim should never be negative.";
  // Each argument in turn made 0, then negative: the aspect and frame pairs
  // are refused like the sizes.
  for (int k = 0; k < 9; k++) {
    for (int bad : {0, -5}) {
      int a[9] = {320, 240, 720, 486, 720, 486, 720, 486, 1};
      a[k] = bad;
      errors.clear();
      set_display_dim_globals(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      ASSERT_EQ(errors.count(), 1u) << k << " " << bad;
      EXPECT_TRUE(errors.has(8, bad == 0 ? zero : negative)) << k;
      EXPECT_TRUE(current_geometry() == before) << k << " " << bad;
    }
  }
  // A temp raster whose plane would not fit an int byte count.
  errors.clear();
  set_display_dim_globals(32768, 32768, 720, 486, 720, 486, 720, 486, 1);
  EXPECT_TRUE(errors.has(8, "set_display_dim_globals: temp size 32768 x 32768 is too large."));
  EXPECT_TRUE(current_geometry() == before);
  // The largest square plane that fits is taken.
  errors.clear();
  set_display_dim_globals(32767, 32767, 720, 486, 720, 486, 720, 486, 1);
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(short_image_size, 32767 * 32767 * 2);
}

TEST(Setup, PixelAspectClosedForm) {
  ScopedRenderState render_state;  // puts the render context back at the end
  set_display_dim_globals(640, 480, 720, 576, 720, 576, 720, 576, 1);
  set_pixel_aspect_ratio(2.0f);
  EXPECT_EQ(y_scale, 2.0f);
  EXPECT_EQ(inv_y_scale, 0.5f);
  EXPECT_EQ(y_scale_fix, 8192);
  EXPECT_EQ(inv_y_scale_fix, 2048);
  EXPECT_EQ(nonsquare_pixels_p, 1);
  EXPECT_EQ(anamorphic_p, 1);
  EXPECT_EQ(aspect_y_scale_fix, 6554);      // 0.8 * 2 = 1.6 -> 6553.6
  EXPECT_EQ(inv_aspect_y_scale_fix, 2560);  // 0.625
  set_pixel_aspect_ratio(1.5f);
  EXPECT_EQ(nonsquare_pixels_p, 1);
  EXPECT_EQ(anamorphic_p, 0);
  set_pixel_aspect_ratio(1.0f);
  EXPECT_EQ(nonsquare_pixels_p, 0);
  EXPECT_EQ(y_scale_fix, 4096);
}

TEST(Setup, PixelAspectAndDimsInEitherOrder) {
  ScopedRenderState render_state;  // puts the render context back at the end
  set_pixel_aspect_ratio(1.0f);
  set_display_dim_globals(100, 100, 720, 486, 720, 486, 720, 486, 1);
  set_pixel_aspect_ratio(1.11111f);
  const fix a1 = aspect_y_scale_fix, i1 = inv_aspect_y_scale_fix;
  set_pixel_aspect_ratio(1.0f);
  set_display_dim_globals(100, 100, 10, 10, 10, 10, 10, 10, 1);
  set_pixel_aspect_ratio(1.11111f);
  set_display_dim_globals(100, 100, 720, 486, 720, 486, 720, 486, 1);
  EXPECT_EQ(aspect_y_scale_fix, a1);
  EXPECT_EQ(inv_aspect_y_scale_fix, i1);
  EXPECT_EQ(a1, float_to_fix_round((486.0f / 720.0f) * 1.11111f));
}

TEST(Setup, PixelAspectRefusals) {
  ScopedRenderState render_state;  // puts the render context back at the end
  vztest::ErrorCapture errors;
  set_display_dim_globals(64, 64, 64, 64, 64, 64, 64, 64, 1);
  set_pixel_aspect_ratio(1.25f);
  const geometry before = current_geometry();
  set_pixel_aspect_ratio(0.0f);
  EXPECT_TRUE(errors.has(8, "set_pixel_aspect_ratio: y_scale should not be 0."));
  set_pixel_aspect_ratio(-0.0f);
  EXPECT_EQ(errors.count(), 2u);
  const float bad[3] = {-2.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
  for (float v : bad) set_pixel_aspect_ratio(v);
  EXPECT_TRUE(errors.has(8, "set_pixel_aspect_ratio: y_scale -2 is not a usable pixel aspect."));
  EXPECT_TRUE(errors.has(8, "set_pixel_aspect_ratio: y_scale nan is not a usable pixel aspect."));
  EXPECT_TRUE(errors.has(8, "set_pixel_aspect_ratio: y_scale inf is not a usable pixel aspect."));
  EXPECT_EQ(errors.count(), 5u);
  EXPECT_TRUE(current_geometry() == before);
}

TEST(Setup, ChangedPixelAspectDropsTheBoundGenotype) {
  ScopedRenderState render_state;  // puts the render context back at the end
  Globals *g = init_globals();
  genotype dummy{};
  g->temp_images_genotype = &dummy;
  set_pixel_aspect_ratio(2.0f);
  EXPECT_EQ(g->temp_images_genotype, nullptr);
  EXPECT_EQ(g->cached_y_scale, 2.0f);
  g->temp_images_genotype = &dummy;
  set_pixel_aspect_ratio(2.0f);  // the same value again: images stay valid
  EXPECT_EQ(g->temp_images_genotype, &dummy);
  // A refused value changes nothing either.
  vztest::ErrorCapture errors;
  set_pixel_aspect_ratio(0.0f);
  EXPECT_EQ(g->temp_images_genotype, &dummy);
  g->temp_images_genotype = nullptr;
  free_globals(g);
  // Without a current record only the process-wide variables change.
  set_pixel_aspect_ratio(3.0f);
  EXPECT_EQ(y_scale, 3.0f);
}

TEST(Setup, TimeInfo) {
  ScopedRenderState render_state;  // puts the render context back at the end
  frames_per_second = 30.0f;
  struct {
    float time, frames, start, end, percent;
  } const cases[] = {
      {10, 30, 1, 30, 9.0f / 29.0f},  // inside the clip
      {1, 30, 1, 30, 0.0f},           // its first frame
      {30, 30, 1, 30, 1.0f},          // its last frame
      {40, 30, 1, 30, 1.0f},          // after it: clamped
      {-5, 30, 1, 30, 0.0f},          // before it: clamped
      {10, 1, 1, 1, 1.0f},            // one-frame clip, later frame
      {0, 1, 1, 1, 0.0f},             // one-frame clip, earlier frame
      {1, 1, 1, 1, 0.0f},             // one-frame clip, its frame
      {std::numeric_limits<float>::quiet_NaN(), 30, 1, 30, 0.0f},
  };
  for (const auto &c : cases) {
    set_global_time_info(c.time, c.frames, c.start, c.end);
    EXPECT_EQ(percent_time, c.percent) << c.time << " " << c.start << " " << c.end;
  }
  set_global_time_info(15, 60, 1, 60);
  EXPECT_EQ(frame_number, 15.0f);
  EXPECT_EQ(total_frames, 60.0f);
  EXPECT_EQ(frame_time, 0.5f);
  EXPECT_EQ(total_time, 2.0f);
  frames_per_second = 25.0f;
  set_global_time_info(10, 50, 1, 50);
  EXPECT_EQ(frame_time, 0.4f);
  EXPECT_EQ(total_time, 2.0f);
}

TEST(Setup, AlphaAndZSources) {
  ScopedRenderState render_state;  // puts the render context back at the end
  const uint8_t pixels[16] = {};
  Q_RasterInfo rinfo{};
  set_effect_copy_alpha_src(pixels, &rinfo);
  EXPECT_EQ(alpha_src_set_p, 1);
  EXPECT_EQ(alpha_src_buffer, pixels);
  EXPECT_EQ(alpha_src_rinfo, &rinfo);
  EXPECT_EQ(set_effect_copy_z_src(pixels + 4), pixels + 4);
  EXPECT_EQ(z_src_set_p, 1);
  EXPECT_EQ(z_src_buffer, pixels + 4);
  alpha_src_fix_p = 1;
  clear_alpha_z_srcs();
  EXPECT_EQ(alpha_src_set_p, 0);
  EXPECT_EQ(alpha_src_rinfo, nullptr);
  EXPECT_EQ(alpha_src_fix_p, 0);
  EXPECT_EQ(z_src_set_p, 0);
  EXPECT_EQ(alpha_src_buffer, pixels);  // the buffers are left as they are
  EXPECT_EQ(z_src_buffer, pixels + 4);
}

namespace {

// A chain of nodes n[0] -> n[1] -> n[2] ..., each passing argument 0 on.
struct node_chain {
  node n[4];
  char names[4][8];
  node_chain() {
    memset(n, 0, sizeof n);
    for (int i = 0; i < 4; i++) {
      snprintf(names[i], sizeof names[i], "_n%d", i);
      n[i].name = names[i];
      n[i].pass_arg = -1;
      if (i < 3) {
        n[i].arg_number = 1;
        n[i].args[0] = &n[i + 1];
      }
    }
  }
};

}  // namespace

TEST(Setup, PassThrough) {
  ScopedRenderState render_state;  // puts the render context back at the end
  node_chain c;
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[0]);  // no pass_arg
  c.n[0].pass_arg = 0;
  c.n[1].flags = NODE_CONSTANT_P;
  c.n[1].pass_arg = 0;
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[1]);  // a constant is never passed through
  c.n[1].flags = 0;
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[2]);  // followed until no pass_arg
  c.n[0].flags = NODE_CONSTANT_P;
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[0]);
  EXPECT_EQ(maybe_pass_through_args(nullptr), nullptr);
}

TEST(Setup, PassThroughBeyondTheArguments) {
  ScopedRenderState render_state;  // puts the render context back at the end
  vztest::ErrorCapture errors;
  node_chain c;
  c.n[0].pass_arg = 0;
  c.n[1].pass_arg = 2;  // n[1] has one argument
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[1]);
  EXPECT_TRUE(errors.has(7, "maybe_pass_through_args: node _n1, pass_arg 2 >= arg_number 1"));
  // An argument slot that is empty stops the walk the same way.
  errors.clear();
  c.n[1].pass_arg = 0;
  c.n[1].args[0] = nullptr;
  EXPECT_EQ(maybe_pass_through_args(&c.n[0]), &c.n[1]);
  EXPECT_EQ(errors.count(), 1u);
}

TEST(Setup, InstallsThePixelAspectSetterForTheConfiguration) {
  ScopedRenderState render_state;  // puts the render context back at the end
  config_pixel_aspect_ratio_fun = nullptr;
  install_evaluation_setup();
  EXPECT_EQ(config_pixel_aspect_ratio_fun, &set_pixel_aspect_ratio);
  clear_globals_for_debug_test();
}

namespace {

// The destination converters' alpha rule: which element counts and alpha
// modes write no pixel into which raster types.
TEST(DestOutputRefused, FollowsTheConvertersAlphaRule) {
  ScopedRenderState render_state;  // puts the render context back at the end
  struct Case {
    int elnum, mode, ptype, refused;
  };
  const Case cases[] = {
      {2, 1, PTYPE_RGBA8, 0}, {2, 2, PTYPE_RGBA8, 1}, {2, 3, PTYPE_RGB8, 1}, {2, 2, PTYPE_A8, 1},
      {4, 1, PTYPE_RGBA8, 0}, {4, 2, PTYPE_RGBA8, 1}, {1, 2, PTYPE_RGBA8, 0}, {1, 0, PTYPE_RGBA8, 1},
      {3, 3, PTYPE_RGBA8, 0}, {3, 7, PTYPE_RGBA8, 1}, {3, 7, PTYPE_RGB8, 0},  {1, 7, PTYPE_A8, 0},
      {2, 2, PTYPE_NONE, 0},
  };
  for (const Case &c : cases) {
    Q_RasterInfo r{};
    r.ptype = c.ptype;
    EXPECT_EQ(dest_output_refused_p(c.elnum, c.mode, &r), c.refused)
        << c.elnum << " elements, mode " << c.mode << ", ptype " << c.ptype;
  }
  EXPECT_EQ(dest_output_refused_p(2, 2, nullptr), 0);
}

}  // namespace
