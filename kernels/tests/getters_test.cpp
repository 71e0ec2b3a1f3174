// The frame, time and frame-size getters: each writes one value into all
// four value cells.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

namespace {

using ktest::KernelCall;
using V = std::vector<fix>;

// The value a getter writes, checking that all four cells hold it.
fix get(node_line_fun kernel) {
  KernelCall call(1, {}, 1);
  call.run(kernel);
  const V v = call.value();
  EXPECT_EQ(v, V(4, v[0]));
  return v[0];
}

TEST(K1Getters, BeforeAnyRender) {
  ktest::ScopedRenderContext context;
  EXPECT_EQ(get(get_frames_per_second), 122880);
  EXPECT_EQ(get(get_total_frames), 122880);
  EXPECT_EQ(get(get_aspect_ratio), 4096);
  EXPECT_EQ(get(get_frame_number), 0);
  EXPECT_EQ(get(get_frame_time), 0);
  EXPECT_EQ(get(get_percent_time), 0);
  EXPECT_EQ(get(get_frame_width), 0);
}

TEST(K1Getters, FrameAndTime) {
  ktest::ScopedRenderContext context;
  context.set_time(12.0f, 1.0f, 48.0f, 24.0f);
  EXPECT_EQ(get(get_frame_number), 49152);
  EXPECT_EQ(get(get_frame_time), 2048);  // half a second
  EXPECT_EQ(get(get_frames_per_second), 24 * 4096);
  EXPECT_EQ(get(get_total_frames), 48 * 4096);
}

TEST(K1Getters, PercentTime) {
  ktest::ScopedRenderContext context;
  struct Case {
    float frame, start, end;
    fix percent;
  } cases[] = {
      {50.5f, 1.0f, 100.0f, 2048}, {0.0f, 1.0f, 100.0f, 0},   {1.0f, 1.0f, 100.0f, 0},
      {101.0f, 1.0f, 100.0f, 4096}, {100.0f, 1.0f, 100.0f, 4096},
      {7.0f, 5.0f, 5.0f, 4096},    {5.0f, 5.0f, 5.0f, 0},     {3.0f, 5.0f, 5.0f, 0},
  };
  for (const Case &c : cases) {
    context.set_time(c.frame, c.start, c.end, 30.0f);
    EXPECT_EQ(get(get_percent_time), c.percent) << c.frame << " in " << c.start << ".." << c.end;
  }
  context.set_time(50.5f, 1.0f, 100.0f, 30.0f);
  EXPECT_EQ(get(get_total_frames), 100 * 4096);
}

TEST(K1Getters, FrameSizeAndAspect) {
  ktest::ScopedRenderContext context;
  context.set_frame(720, 486);
  EXPECT_EQ(get(get_frame_width), 720 * 4096);
  EXPECT_EQ(get(get_frame_height), 486 * 4096);
  EXPECT_EQ(get(get_aspect_ratio), 2765);  // 0.675 rounded
  context.set_pixel_aspect(2.0f);
  EXPECT_EQ(get(get_aspect_ratio), 5530);  // 1.35
}

TEST(K1Getters, MaxFnoiseFreq) {
  ktest::ScopedRenderContext context;
  context.set_frame(720, 486);
  // x limit 358, y limit 968 / 1.35 = 717.04: the x limit, halved.
  EXPECT_EQ(get(get_max_fnoise_freq), (358 * 4096) >> 1);
  // A wide frame of aspect 0.5: the y limit, (2 * 52 - 4) / (0.5 + 0.5) =
  // 100, is the smaller.
  frame_width = 1000;
  frame_height = 52;
  frame_aspect = 0.5f;
  EXPECT_EQ(get(get_max_fnoise_freq), (100 * 4096) >> 1);
  // A region of the frame (the temp image) chooses as the whole frame does.
  temp_width = 100;
  temp_height = 30;
  EXPECT_EQ(get(get_max_fnoise_freq), (100 * 4096) >> 1);
  // Non-square pixels scale the y limit by 1 / y_scale.
  inv_y_scale = 0.5f;
  EXPECT_EQ(get(get_max_fnoise_freq), (50 * 4096) >> 1);
}

TEST(K1Getters, MaxFnoiseFreqOfAnEmptyFrameIsDefined) {
  ktest::ScopedRenderContext context;
  frame_width = 0;
  frame_height = 0;
  frame_aspect = 0.0f;  // the y limit divides by zero and becomes -inf
  EXPECT_EQ(get(get_max_fnoise_freq), INT32_MIN >> 1);
}

}  // namespace
