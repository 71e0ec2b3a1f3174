// The long image: growth without shrinking, typed views, the shared block of
// the mipmap pyramid, the normalisation of blur sums, the shift-and-weight
// helper, and the render-state hooks.
#include <gtest/gtest.h>

#include <climits>

#include "evaluator/image_eval.h"
#include "evaluator/render_vars.h"
#include "filters/tests/filters_fixture.h"

namespace {

using LongImage = ftest::filters_test;

TEST_F(LongImage, GrowsAndNeverShrinks) {
  // Four bytes a pixel: 100 x 50 x 4 = 20000. The mipmap pointer and size below follow the same
  // block, so both must change whenever the long image does.
  maybe_make_long_image(100, 50);
  EXPECT_EQ(long_image_bytes, 20000);
  int32_t *first = long_image_buffer;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(long_image_owned, 1);
  EXPECT_EQ(mipmap_buffer, first);
  EXPECT_EQ(mipmap_alloc_bytes, 20000);
  // A smaller request changes the width and height alone; the block and its byte count stay, so
  // the byte count can exceed width x height x 4.
  maybe_make_long_image(50, 50);
  EXPECT_EQ(long_image_buffer, first);
  EXPECT_EQ(long_image_bytes, 20000);
  EXPECT_EQ(long_image_width, 50);
  EXPECT_EQ(long_image_height, 50);
  // One column more needs 20200 bytes, just past the 20000 held, so the block has to grow.
  maybe_make_long_image(101, 50);
  EXPECT_EQ(long_image_bytes, 20200);
  free_long_image();
  EXPECT_EQ(long_image_buffer, nullptr);
  EXPECT_EQ(long_image_bytes, 0);
  EXPECT_EQ(long_image_width, 0);
  EXPECT_EQ(mipmap_buffer, nullptr);
  EXPECT_EQ(mipmap_alloc_bytes, 0);
  free_long_image();  // nothing left: does nothing
  EXPECT_EQ(long_image_buffer, nullptr);
}

TEST_F(LongImage, TypedViewsShareOneBlock) {
  int32_t *i = long_image_int32(10);
  float *f = long_image_float(10);
  int16_t *s = long_image_int16(20);
  uint8_t *b = long_image_uint8(40);
  // The four requests all come to 40 bytes (10 x 4, 10 x 4, 20 x 2, 40 x 1), so none grows the
  // block and the addresses can be compared.
  EXPECT_EQ(static_cast<void *>(i), static_cast<void *>(f));
  EXPECT_EQ(static_cast<void *>(i), static_cast<void *>(s));
  EXPECT_EQ(static_cast<void *>(i), static_cast<void *>(b));
  EXPECT_EQ(long_image_bytes, 40);
  long_image_int16(30);  // 60 bytes: grows
  EXPECT_EQ(long_image_bytes, 60);
}

TEST_F(LongImage, SizesBeyondTheAllocatorAreOutOfMemoryNotWrapped) {
  maybe_make_long_image(10, 10);
  vztest::ErrorCapture errors;
  // 4 x 40000 x 40000 wraps to a small int32; in 64 bits it is 6.4 GB.
  EXPECT_EQ(vztest::abort_code([] { maybe_make_long_image(40000, 40000); }), -100);
  EXPECT_TRUE(errors.has(8, "Vazadara ran out of memory trying to allocate 6400000000 bytes for "
                            "images.\nNot enough memory.\n"));
  // The small block is kept: nothing was freed for a request that cannot be met.
  EXPECT_EQ(long_image_bytes, 400);
}

TEST_F(LongImage, FailedAllocationLeavesNoDanglingBuffer) {
  maybe_make_long_image(10, 10);
  // With 0 the next allocation fails; -1 below lifts this, or the last request would fail too.
  hoststub_fail_shake_malloc_after(0);
  vztest::ErrorCapture errors;
  EXPECT_EQ(vztest::abort_code([] { maybe_make_long_image(100, 100); }), -100);
  hoststub_fail_shake_malloc_after(-1);
  // Unlike a size refused up front, a failed allocation does not keep the old 400 bytes, so the
  // buffer and its mipmap alias must both be null.
  EXPECT_EQ(long_image_buffer, nullptr);
  EXPECT_EQ(long_image_bytes, 0);
  EXPECT_EQ(mipmap_buffer, nullptr);
  maybe_make_long_image(100, 100);
  EXPECT_EQ(long_image_bytes, 40000);
}

TEST_F(LongImage, AdoptedPyramidBlockIsNotOwned) {
  maybe_make_long_image(4, 4);
  // Adopting overwrites the global pointer without freeing the old block, so the test keeps the
  // address and frees it by hand.
  int32_t *own = long_image_buffer;
  static int32_t pyramid_block[64];
  long_image_adopt_buffer(pyramid_block, sizeof pyramid_block);
  EXPECT_EQ(long_image_buffer, pyramid_block);
  EXPECT_EQ(long_image_bytes, 256);
  free_big_check_fun(own);
  // Not owned: growing replaces it without freeing it.
  long_image_owned = 0;
  // 10 x 10 needs 400 bytes, more than the adopted 256, which forces a replacement.
  maybe_make_long_image(10, 10);
  EXPECT_NE(long_image_buffer, pyramid_block);
  EXPECT_EQ(long_image_owned, 1);
}

TEST_F(LongImage, DivideLongImage) {
  maybe_make_long_image(4, 1);
  int32_t v[4] = {-5, 7, 12288, 1};
  auto load = [&] {
    for (int i = 0; i < 4; i++) long_image_buffer[i] = v[i];
  };
  load();
  // The factor is the argument over the weight: 4096 / 4096 leaves the samples as loaded, so the
  // next call needs no reload.
  long_image_weight = 4096;
  divide_long_image(4096);
  EXPECT_EQ(long_image_buffer[0], -5);
  long_image_weight = 12288;
  // 8192 / 12288 turns -5 (-3.33) into -3 and 7 (4.67) into 4.
  divide_long_image(8192);  // times 2/3, truncated toward zero
  EXPECT_EQ(long_image_buffer[0], -3);
  EXPECT_EQ(long_image_buffer[1], 4);
  EXPECT_EQ(long_image_buffer[2], 8192);
  load();
  divide_long_image(0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(long_image_buffer[i], 0);
}

TEST_F(LongImage, ScaleShortToLong) {
  const int16_t src[5] = {-3, 3, 100, -32768, 32767};
  int32_t dst[5];
  // Products are cut toward zero, -4.5 to -4 and 49150.5 to 49150, and may exceed 16 bits.
  scale_short_to_long_image(src, dst, 1.5f, 5);
  EXPECT_EQ(dst[0], -4);
  EXPECT_EQ(dst[1], 4);
  EXPECT_EQ(dst[2], 150);
  EXPECT_EQ(dst[3], -49152);
  EXPECT_EQ(dst[4], 49150);
}

TEST_F(LongImage, ShiftAndWeight) {
  struct row {
    int a, scale, shift, weight;
  };
  // The last two rows pin that a quotient smaller than one still gives a nonzero weight: 2^29 /
  // -INT_MAX is about -0.25 and yields -1, and 0 / 5 yields 1.
  const row rows[] = {
      {4096, 3, 17, static_cast<int>((int64_t{4096} << 17) / 3)},
      {4096, -INT_MAX, 17, -1},
      {0, 5, 30, 1},
  };
  for (const row &r : rows) {
    int shift = -1, weight = -1;
    set_shift_and_weight_for_divide(&shift, &weight, r.a, r.scale);
    EXPECT_EQ(shift, r.shift) << r.a << " " << r.scale;
    EXPECT_EQ(weight, r.weight) << r.a << " " << r.scale;
  }
  vztest::ErrorCapture errors;
  int shift = 0, weight = 0;
  // A zero scale has no quotient; only the message is checked, not the outputs.
  set_shift_and_weight_for_divide(&shift, &weight, 1, 0);
  EXPECT_TRUE(errors.has(8, "Warning set_shift_and_weight_for_divide has scale = 0."));
}

TEST_F(LongImage, RenderStateHooksFreeTheBufferAndKeepTheSizes) {
  install_filter_hooks();
  maybe_make_long_image(6, 5);
  long_image_weight = 777;
  filter_render_state s{};
  save_filter_render_state_hook(&s);
  EXPECT_EQ(s.long_image_width, 6);
  EXPECT_EQ(s.long_image_bytes, 120);
  // After a restore the sizes and weight describe no block, so a buffer must be requested before
  // samples are touched.
  restore_filter_render_state_hook(&s);
  EXPECT_EQ(long_image_buffer, nullptr);
  EXPECT_EQ(long_image_width, 6);
  EXPECT_EQ(long_image_height, 5);
  EXPECT_EQ(long_image_weight, 777);
  ASSERT_NE(long_image_hook, nullptr);
  EXPECT_NE(long_image_hook(), nullptr);  // made for the temp image on demand
  EXPECT_GE(long_image_bytes, temp_width * temp_height * 4);
}

}  // namespace
