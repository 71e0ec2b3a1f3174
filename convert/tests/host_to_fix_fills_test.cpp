/*
 * Exercises the constant-value side of host-to-fix conversion: a background pixel built from a
 * raster's const_r to const_a, the element picked for a colour letter, runs of one value in planes
 * and float buffers, and a constant written over the alpha slot of a host raster. The tests are
 * tables of inputs and expected results, run against memory pre-filled with a marker value so that
 * a write outside the requested range shows up. The tests that fill planes and float buffers start
 * the worker threads first, since those fills may be split between workers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "runtime/testing/testing.h"

using namespace h2f;

namespace {

// Four different constants let a result show which one was read. The channel set is assigned after
// make_info, so it can be paired with an RGBA8 raster whatever set that type would normally have.
Q_RasterInfo coloured(int32_t set) {
  Q_RasterInfo r = make_info(PTYPE_RGBA8, 1, 1);
  r.channel_set = set;
  // fix: R 1024, G 2048, B 3072, A 4096 (rounded).
  r.const_r = 0.25f, r.const_g = 0.5f, r.const_b = 0.75f, r.const_a = 1.0f;
  return r;
}

}  // namespace

TEST(HostToFixFills, SourceBackgroundPixel) {
  enum { R = 1024, G = 2048, B = 3072, A = 4096 };
  struct Case {
    int32_t set;
    int elnum;
    // Only the first elnum entries count; the rest are zero-filled and never compared.
    int32_t want[4];
  } cases[] = {
      {CSET_L, 1, {G}},          {CSET_LA, 1, {G}},          {CSET_RGB, 1, {A}},
      {CSET_A, 1, {A}},          {CSET_NONE, 1, {A}},        {CSET_RGB, 2, {G, A}},
      {CSET_A, 2, {G, A}},       {CSET_A, 3, {A, A, A}},     {CSET_L, 3, {G, G, G}},
      {CSET_LA, 3, {G, G, G}},   {CSET_RGBA, 3, {R, G, B}},  {CSET_RGBAZ, 3, {R, G, B}},
      {9, 3, {R, G, B}},         {CSET_A, 4, {A, A, A, A}},  {CSET_LA, 4, {G, G, G, A}},
      {CSET_L, 4, {R, G, B, A}}, {CSET_RGB, 4, {R, G, B, A}},
  };
  for (const Case &c : cases) {
    Q_RasterInfo r = coloured(c.set);
    // No expected value is -7, so an element at or past elnum that gets written is caught.
    int32_t out[4] = {-7, -7, -7, -7};
    get_src_bg_pixel(&r, c.elnum, out);
    for (int e = 0; e < 4; e++)
      EXPECT_EQ(out[e], e < c.elnum ? c.want[e] : -7) << "set " << c.set << " elnum " << c.elnum;
  }
  // Element counts outside 1 to 4 must leave the output untouched.
  for (int elnum : {0, 5, -1}) {
    Q_RasterInfo r = coloured(CSET_RGBA);
    int32_t out[4] = {-7, -7, -7, -7};
    get_src_bg_pixel(&r, elnum, out);
    for (int e = 0; e < 4; e++) EXPECT_EQ(out[e], -7);
  }
  // Rounded half away from zero.
  Q_RasterInfo r = coloured(CSET_A);
  // Scaled by 4096 this is exactly -0.5, which must become -1; truncation or rounding half to even
  // would give 0.
  r.const_a = -0.5f / 4096;
  int32_t out[4];
  get_src_bg_pixel(&r, 1, out);
  EXPECT_EQ(out[0], -1);
  // NaN gives 0; infinities and values beyond the fix range saturate.
  Q_RasterInfo odd = coloured(CSET_RGBA);
  odd.const_r = std::numeric_limits<float>::quiet_NaN();
  odd.const_g = std::numeric_limits<float>::infinity();
  odd.const_b = -std::numeric_limits<float>::infinity();
  // 1e9 * 4096 is about 4.1e12, far above INT32_MAX.
  odd.const_a = 1e9f;
  get_src_bg_pixel(&odd, 4, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], INT32_MAX);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MAX);
}

TEST(HostToFixFills, OutputChannel) {
  // r g b a per element count 1..4; -1 written as N.
  constexpr int N = -1;
  struct Row {
    int32_t set;
    // Indexed by elnum - 1, then by letter. For example, CSET_LA with two elements expects {0, 0,
    // 0, 1}: r, g and b all read element 0 and a reads element 1.
    int want[4][4];
  } rows[] = {
      {CSET_RGB, {{0, 0, 0, N}, {0, 0, 0, N}, {0, 1, 2, N}, {0, 1, 2, N}}},
      {CSET_RGBA, {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2, N}, {0, 1, 2, 3}}},
      {CSET_RGBAZ, {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2, N}, {0, 1, 2, 3}}},
      {CSET_A, {{N, N, N, 0}, {N, N, N, 1}, {N, N, N, 0}, {N, N, N, 3}}},
      {CSET_L, {{0, 0, 0, N}, {0, 0, 0, N}, {1, 1, 1, N}, {1, 1, 1, N}}},
      {CSET_LA, {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, N}, {1, 1, 1, 3}}},
      {CSET_NONE, {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}, {N, N, N, N}}},
      {7, {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}, {N, N, N, N}}},
      {-2, {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}, {N, N, N, N}}},
  };
  const char letters[4] = {'r', 'g', 'b', 'a'};
  for (const Row &row : rows) {
    Q_RasterInfo r = coloured(row.set);
    for (int elnum = 1; elnum <= 4; elnum++)
      for (int l = 0; l < 4; l++)
        EXPECT_EQ(fix_output_channel(&r, elnum, letters[l]), row.want[elnum - 1][l])
            << "set " << row.set << " elnum " << elnum << " letter " << letters[l];
    // Whatever the set, an unknown letter, an upper-case letter or an element count outside 1 to 4
    // gives -1.
    EXPECT_EQ(fix_output_channel(&r, 4, 'z'), N);
    EXPECT_EQ(fix_output_channel(&r, 4, 'R'), N);
    EXPECT_EQ(fix_output_channel(&r, 0, 'r'), N);
    EXPECT_EQ(fix_output_channel(&r, 5, 'r'), N);
  }
}

TEST(HostToFixFills, PlaneFillEveryAlignmentAndParity) {
  for (int workers : {1, 3, 8}) {
    start_workers(workers);
    // Starts 0 to 2 combine with odd and even counts. Counts below the number of workers leave
    // some without a sample, and 1025 and 3001 divide evenly by neither 3 nor 8.
    for (int first = 0; first < 3; first++)
      for (int count : {0, 1, 2, 7, 1024, 1025, 3001}) {
        std::vector<int16_t> plane(first + count + 3, 99);
        // The forked function takes its run from the shared convert_job, so all four fields must
        // be set before fork_processes.
        convert_job.buffer = plane.data();
        convert_job.index = first;
        convert_job.count = count;
        convert_job.value = -2;
        fork_processes(forked_fill_plane);
        for (int i = 0; i < static_cast<int>(plane.size()); i++)
          ASSERT_EQ(plane[i], (i >= first && i < first + count) ? -2 : 99)
              << workers << " workers, first " << first << " count " << count << " at " << i;
      }
  }
}

TEST(HostToFixFills, PlaneFillValues) {
  start_workers(4);
  struct Case {
    int16_t value;
    // 513 (0x0201) and -32768 (0x8000) have two different bytes, so filling with one repeated byte
    // would fail; 0, 257 and -1 have equal bytes.
    int count;
  } cases[] = {{513, 5000}, {513, 10}, {0, 5000}, {257, 3000}, {-1, 2000}, {-32768, 1500}};
  for (const Case &c : cases) {
    std::vector<int16_t> plane(c.count + 4, 77);
    fill_plane_samples(plane.data(), 1, c.count, c.value);
    EXPECT_EQ(plane[0], 77);
    for (int i = 1; i <= c.count; i++) ASSERT_EQ(plane[i], c.value) << c.value << " at " << i;
    EXPECT_EQ(plane[c.count + 1], 77);
  }
}

TEST(HostToFixFills, FloatFillThreshold) {
  start_workers(4);
  for (int n : {1, 1023, 1024, 5000}) {
    std::vector<float> buf(n + 2, -1.0f);
    // The change in the run counter tells whether the fill was forked: 1023 floats are filled
    // without a fork, 1024 with exactly one.
    int runs = nri_fork_runs();
    fill_constant_float(buf.data(), 1, n, 0.75f);
    EXPECT_EQ(nri_fork_runs() - runs, n >= 1024 ? 1 : 0) << n;
    EXPECT_EQ(buf[0], -1.0f);
    for (int i = 1; i <= n; i++) ASSERT_EQ(buf[i], 0.75f) << n << " at " << i;
    EXPECT_EQ(buf[n + 1], -1.0f);
  }
}

TEST(HostToFixFills, FloatFillZeroBits) {
  start_workers(3);
  const float values[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float v : values)
    for (int n : {5, 2000}) {
      std::vector<float> buf(n + 2, 3.0f);
      fill_constant_float(buf.data(), 1, n, v);
      EXPECT_EQ(buf[0], 3.0f);
      EXPECT_EQ(buf[n + 1], 3.0f);
      for (int i = 1; i <= n; i++) {
        // Bits are compared because -0.0f == 0.0f would hide a kept sign and NaN never equals
        // itself. All three values must be stored as zero bits.
        uint32_t bits;
        memcpy(&bits, &buf[i], 4);
        ASSERT_EQ(bits, 0u) << v << " at " << i;
      }
    }
  std::vector<float> buf(4, 3.0f);
  fill_constant_float(buf.data(), 0, 0, 1.0f);  // an empty run changes nothing
  EXPECT_EQ(buf[0], 3.0f);
}

TEST(HostToFixFills, SetNativeAlpha) {
  struct Case {
    int32_t ptype;
    int32_t alpha;
    // 2048 becomes 2048 >> 4 = 128 in 8 bits, (2048 << 4) | (2048 >> 8) = 32776 in 16 bits and
    // 2048 / 4096 = 0.5 as float. Integer slots clamp to 0..4095 first, so 5000 gives 255 or
    // 65535; floats are not clamped, so 5000 gives 1.220703125.
    double want;  // slot A after the call
  } cases[] = {
      {PTYPE_RGBA8, 2048, 128},     {PTYPE_RGBA16, 2048, 32776},     {PTYPE_RGBAF, 2048, 0.5},
      {PTYPE_RGBA8, 5000, 255},     {PTYPE_RGBA16, 5000, 65535},     {PTYPE_RGBAF, 5000, 1.220703125},
      {PTYPE_RGBA8, -5, 0},         {PTYPE_RGBA16, -5, 0},           {PTYPE_RGBAF, -5, -0.001220703125},
      {PTYPE_A8, 4095, 255},        {PTYPE_LA16, 4095, 65535},       {PTYPE_LAF, 0, 0.0},
      {PTYPE_A16, 1, 16},           {PTYPE_AF, 4096, 1.0},           {PTYPE_LA8, 16, 1},
  };
  for (int stride : {0, 3})
    for (const Case &c : cases) {
      HostImage img(make_info(c.ptype, 3, 2, 0, 0, stride));
      memset(img.bytes.data(), 0xA5, img.bytes.size());
      std::vector<uint8_t> before = img.bytes;
      set_native_alpha(img.bytes.data(), &img.info, c.alpha);
      // The expected image starts from the same pattern and changes only slot A of each pixel, so
      // comparing whole buffers also proves that the other slots and any row padding were left
      // alone.
      HostImage want(img.info);
      want.bytes = before;
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) want.set(x, y, SLOT_A, c.want);
      EXPECT_EQ(img.bytes, want.bytes) << ptype_to_str(c.ptype) << " alpha " << c.alpha
                                       << " stride " << stride;
    }
  // For these types the call must change no byte, BGRA8 and RGBA16Z included. Alpha 2048 would
  // encode differently from the 0xA5 pattern, so a stray write would be seen.
  for (int32_t ptype : {PTYPE_RGB8, PTYPE_L16, PTYPE_BGRA8, PTYPE_RGBA16Z}) {
    HostImage img(make_info(ptype, 3, 2));
    memset(img.bytes.data(), 0xA5, img.bytes.size());
    std::vector<uint8_t> before = img.bytes;
    set_native_alpha(img.bytes.data(), &img.info, 2048);
    EXPECT_EQ(img.bytes, before) << ptype_to_str(ptype);
  }
}
