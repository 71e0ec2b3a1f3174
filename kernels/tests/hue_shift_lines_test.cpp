// The hue shift kernels over lines long enough for whole blocks and a partial
// one, with in-range and out-of-range colours mixed: each pixel equals the
// per-pixel routine, the kernel alone on that pixel, and the kernel with
// either argument constant.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"
#include "runtime/fixvec.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::V;

struct Kernel {
  const char *name;
  node_line_fun kernel;
  int r;
  void (*pixel)(fix, fix, fix, revs, fix *, fix *, fix *);
};

TEST(HueShiftLines, LongLinesMatchThePerPixelRoutine) {
  const Kernel kernels[] = {
      {"hue_shift_31", hue_shift_31, 3, fix_hue_shift_ptrs},
      {"hue_shift_41", hue_shift_41, 4, fix_hue_shift_ptrs},
      {"hue_shift_preserve_luma_31", hue_shift_preserve_luma_31, 3, fix_hue_shift_preserve_luma_ptrs},
      {"hue_shift_preserve_luma_41", hue_shift_preserve_luma_41, 4, fix_hue_shift_preserve_luma_ptrs},
  };
  // 8-bit levels on the first 48 pixels (three whole blocks in range), then
  // a stretch with a stray value per block, then anything; 83 in all.
  constexpr int kPixels = 83;
  std::mt19937 rng(83);
  Lines rgba(4, V(kPixels));
  Lines shift(1, V(kPixels));
  for (int p = 0; p < kPixels; ++p) {
    for (int c = 0; c < 4; ++c) {
      const int v = static_cast<int>(rng() % 256);
      rgba[c][p] = p < 64 ? (v << 4) | (v >> 4) : static_cast<fix>(rng());
    }
    if (p >= 48 && p < 64 && p % 8 == 0) rgba[p % 3][p] = p % 16 == 0 ? -1 : 4096;
    shift[0][p] = static_cast<fix>(rng() % 8192) - 4096;
  }
  rgba[0][70] = INT32_MIN;
  rgba[1][71] = INT32_MAX;
  const Lines rgb = {rgba[0], rgba[1], rgba[2]};
  for (const Kernel &k : kernels) {
    const std::vector<V> out = expect_agreement(k.kernel, k.r, {k.r == 4 ? rgba : rgb, shift}, k.name);
    for (int p = 0; p < kPixels; ++p) {
      fix want[3];
      k.pixel(rgba[0][p], rgba[1][p], rgba[2][p], shift[0][p], &want[0], &want[1], &want[2]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c][p], want[c]) << k.name << " pixel " << p;
      if (k.r == 4) {
        EXPECT_EQ(out[3][p], rgba[3][p]) << k.name << " alpha at " << p;
      }
    }
  }
}

}  // namespace
