// The render context the kernels read: the static-noise frame offset, the
// parameter a node names and the animation-curve lookup.
#include <gtest/gtest.h>

#include <cstdint>

#include "evaluator/render_context.h"
#include "kernels/tests/kernel_test_util.h"
#include "language/genotype.h"
#include "language/param.h"

namespace {

// The offset is the whole part of frame_number times the frame area: 12.75 gives 12 * 349920 =
// 4199040. It is computed only when set_static_frame_offset is called, so each new frame number
// needs another call.
TEST(K1RenderContext, StaticFrameOffsetWrapsUnsigned) {
  ktest::ScopedRenderContext context;
  frame_width = 720;
  frame_height = 486;
  temp_pixel_count = 100 * 50;  // a region of the frame: the frame's count counts
  frame_number = 12.75f;
  set_static_frame_offset();
  EXPECT_EQ(static_frame_offset, 12 * 720 * 486);
  frame_number = 10000.0f;  // 3 499 200 000: past INT32_MAX, wraps
  set_static_frame_offset();
  // The expected product is formed unsigned because signed overflow is undefined; converted back
  // it is -795767296.
  EXPECT_EQ(static_frame_offset, static_cast<int32_t>(10000u * 720u * 486u));
  frame_number = -2.5f;
  set_static_frame_offset();
  // The fraction is cut toward zero, so -2.5 counts as frame -2 and not -3.
  EXPECT_EQ(static_frame_offset, -2 * 720 * 486);
}

genotype *test_genotype = nullptr;
// Hands out the address of the pointer, so changing test_genotype changes what is being rendered
// without registering the function again.
void test_context(param_context *ctx) { ctx->effect_genotype = &test_genotype; }

// Parameters are numbered from 1, so index 1 is params[0]; 0, negative numbers and anything above
// n_params give null.
TEST(K1RenderContext, RenderParamByIndex) {
  EXPECT_EQ(render_param(1), nullptr);  // nothing is being rendered
  genotype g;
  Param p1{}, p2{};
  g.n_params = 2;
  g.params[0] = &p1;
  g.params[1] = &p2;
  test_genotype = &g;
  param_context_fun old = set_param_context_fun(test_context);
  EXPECT_EQ(render_param(0), nullptr);
  EXPECT_EQ(render_param(1), &p1);
  EXPECT_EQ(render_param(2), &p2);
  EXPECT_EQ(render_param(3), nullptr);
  EXPECT_EQ(render_param(-1), nullptr);
  // g and the parameters are locals, so the previous function and the null pointer have to be put
  // back before they go out of scope.
  set_param_context_fun(old);
  test_genotype = nullptr;
}

float test_curve(Param *p, int element, float rel_frame) {
  // Mixes all three inputs: for element 1 at frame 0.25 it gives 0.5 * 100 + 1 + 0.25 = 51.25.
  return p->values[0] * 100.0f + static_cast<float>(element) + rel_frame;
}

TEST(K1RenderContext, CurveLookup) {
  ktest::ScopedRenderContext context;
  Param p{};
  p.n_channels = 2;
  p.values[0] = 0.5f;
  p.values[1] = 0.75f;
  p.values[2] = 9.0f;
  // Without a host: the current values.
  EXPECT_EQ(get_curve_value_at_rel_frame(&p, 0, -1.0f), 0.5f);
  EXPECT_EQ(get_curve_value_at_rel_frame(&p, 1, 3.0f), 0.75f);
  // Element 2 lies outside the two channels, so the 9.0 stored there must not be returned.
  EXPECT_EQ(get_curve_value_at_rel_frame(&p, 2, 0.0f), 0.0f);
  EXPECT_EQ(get_curve_value_at_rel_frame(nullptr, 0, 0.0f), 0.0f);
  curve_value_at_rel_frame_hook = test_curve;
  EXPECT_EQ(get_curve_value_at_rel_frame(&p, 1, 0.25f), 51.25f);
  // The range and null checks come before the hook: test_curve would give 54 for element 4 and
  // would dereference the null pointer.
  EXPECT_EQ(get_curve_value_at_rel_frame(&p, 4, 0.0f), 0.0f);
  EXPECT_EQ(get_curve_value_at_rel_frame(nullptr, 0, 0.0f), 0.0f);
}

TEST(K1RenderContext, InitialValues) {
  EXPECT_EQ(n_pixels, 0);
  EXPECT_EQ(total_frames, 30.0f);
  EXPECT_EQ(frames_per_second, 30.0f);
  EXPECT_EQ(total_time, 1.0f);
  EXPECT_EQ(frame_aspect, 1.0f);
  EXPECT_EQ(y_scale, 1.0f);
  EXPECT_EQ(aspect_y_scale_fix, 4096);
  EXPECT_EQ(inv_aspect_y_scale_fix, 4096);
  EXPECT_NE(render_info, nullptr);
  EXPECT_EQ(render_info->x_pixel_scale, 0.0);
}

}  // namespace
