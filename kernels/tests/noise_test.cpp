// warp_noise, warp_noise2, warp_noise3, spots, voronoi, hex_tiles, the
// kaleidoscope folds, static, random and sawtooth_plus_noise, and the node
// noise caches. The noise bodies of the effect routines are replaced here by
// recording stand-ins, so the tests see exactly what the kernels pass them.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "kernels/kernels2_internal.h"
#include "kernels/tests/kernels2_test_util.h"
#include "routines/noise.h"
#include "runtime/random.h"

namespace {

using k2test::expect_agreement;
using k2test::Lines;
using k2test::one_pixel;
using k2test::V;

// One call of a noise body as the kernel made it.
struct NoiseCall {
  const char *body;
  fix x, y, third;  // coordinates, then octaves, radius or angle
  int32_t seed;
  fix scale;
  noise_cache *cache;
};
std::vector<NoiseCall> calls;

// Runs kernel k over the arguments with the node's noise cache set to
// cache, np pixels; returns the result lines.
std::vector<V> run_noise(node_line_fun k, int r, std::vector<ktest::Arg> args, int np,
                         void *cache) {
  // One constructor for every kernel here: r output lines of np pixels each, with the arguments
  // moved in.
  ktest::KernelCall call(r, std::move(args), np);
  // The kernels find their cache through the node, so this has to be set before run.
  call.n().misc_ptr = cache;
  call.run(k);
  // Checked on every run, so each test that uses this helper also checks that the kernel stays
  // inside its np pixels.
  EXPECT_FALSE(call.wrote_past_end());
  std::vector<V> out;
  for (int e = 0; e < r; ++e) out.push_back(call.line(e));
  return out;
}

}  // namespace

// Stand-ins for the noise bodies: simple functions of their inputs.
void fix_solid_noise_v1(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache) {
  // The weights 1, 2, 3 and 5 differ, so a kernel that swapped two arguments would usually change
  // the result as well as the record.
  calls.push_back({"v1", x, y, octaves, seed, 0, cache});
  *out = x + 2 * y + 3 * octaves + 5 * seed;
}
void fix_solid_noise_v2(fix x, fix y, fix octaves, int32_t seed, fix scale, fix *out,
                        noise_cache *cache) {
  calls.push_back({"v2", x, y, octaves, seed, scale, cache});
  // scale enters only the first output and octaves and seed only the second, so the two lines
  // cannot be exchanged unnoticed.
  out[0] = x + y + scale;
  out[1] = octaves - seed;
}
void fix_solid_noise_v3(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache) {
  calls.push_back({"v3", x, y, octaves, seed, 0, cache});
  // Each coordinate goes out on a line of its own.
  out[0] = x;
  out[1] = y;
  out[2] = octaves + seed;
}
fix fix_spots(fix x, fix y, fix radius, int32_t seed, noise_cache *cache) {
  // The radius as the kernel has converted it, not the argument the test supplied.
  calls.push_back({"spots", x, y, radius, seed, 0, cache});
  return x - y + radius + seed;
}
fix fix_voronoi(fix x, fix y, revs rotate, int32_t seed, noise_cache *cache) {
  // The angle is stored in the field that holds octaves for the noise bodies.
  calls.push_back({"voronoi", x, y, rotate, seed, 0, cache});
  return x + y + rotate - seed;
}
// Sums the float arguments so that a test can predict out1. The four limits have to add up to zero
// with lo1 at -1 and hi2 at 1; otherwise 1000 is added and the comparison fails. out2 depends on
// the seed alone, which shows whether the kernel passes the seed as a plain integer.
void random_sawtooth_noise(int32_t seed, float time, float lo1, float hi1, float lo2, float hi2,
                           float octaves, float weight_noise, float weight_saw, float threshold,
                           float frequency, float noise_freq, float *out1, float *out2) {
  *out1 = time + octaves + weight_noise + weight_saw + threshold + frequency + noise_freq +
          (lo1 + hi1 + lo2 + hi2 == 0.0f && lo1 == -1.0f && hi2 == 1.0f ? 0.0f : 1000.0f);
  *out2 = static_cast<float>(seed) * 0.5f;
}

namespace {

// L lists one row per element, so the pixels are (1, -1) and (4096, 3). C gives one value that
// holds for both pixels.
TEST(Noise, WarpNoiseScalesCoordinatesToTwiceTheFrequency) {
  calls.clear();
  int cache = 0;
  // frequency 0.25: factor 0.5; 1 -> 0.5 -> 1, -1 -> -1 (halves away from 0).
  const auto out = run_noise(
      warp_noise_2x11, 1,
      {ktest::L({{1, 4096}, {-1, 3}}), ktest::C({1024}), ktest::C({8192}), ktest::C({77})}, 2,
      &cache);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].x, 1);
  EXPECT_EQ(calls[0].y, -1);
  EXPECT_EQ(calls[1].x, 2048);
  EXPECT_EQ(calls[1].y, 2);  // 1.5 rounds away from 0
  EXPECT_EQ(calls[0].third, 8192);
  EXPECT_EQ(calls[0].seed, 77);
  // The cache is the address of a plain int: the kernel only has to hand the pointer on unchanged.
  EXPECT_EQ(calls[0].cache, reinterpret_cast<noise_cache *>(&cache));
  EXPECT_EQ(out[0], (V{1 - 2 + 3 * 8192 + 5 * 77, 2048 + 4 + 3 * 8192 + 5 * 77}));
}

// Frequencies 0.5 and 2.0 double to factors 1.0 and 4.0, so the same coordinate 4096 becomes 4096
// on x and 16384 on y.
TEST(Noise, TwoElementFrequencyScalesEachAxis) {
  calls.clear();
  run_noise(warp_noise3_2x11, 3,
            {ktest::L({{4096}, {4096}}), ktest::C({2048, 8192}), ktest::C({4096}), ktest::C({0})},
            1, nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, 4096);
  EXPECT_EQ(calls[0].y, 16384);
}

// In fixed point the limits are 4096 and 32768. 4095 is raised to 4096 and 40000 is lowered to
// 32768, while 6000 shows that a fractional count inside the range is passed on without rounding.
TEST(Noise, OctavesAreLimitedToOneToEight) {
  struct Case {
    fix octaves, passed;
  };
  for (Case c : {Case{0, 4096}, Case{-100, 4096}, Case{4095, 4096}, Case{6000, 6000},
                 Case{32768, 32768}, Case{40000, 32768}}) {
    // Without this the first record would still be the one from the previous case, and the size
    // check would fail.
    calls.clear();
    run_noise(warp_noise_2x11, 1,
              {ktest::L({{0}, {0}}), ktest::C({4096}), ktest::C({c.octaves}), ktest::C({1})}, 1,
              nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].third, c.passed) << c.octaves;
  }
}

// Frequency 0.5 doubles to a factor of 1.0, so the coordinates arrive unchanged and x + y is 4096
// for both pixels. The scale 999 is expected exactly as given, without conversion.
TEST(Noise, WarpNoise2PassesItsScaleAndFillsTwoLines) {
  calls.clear();
  const auto out = run_noise(warp_noise2_2x111, 2,
                             {ktest::L({{4096, 0}, {0, 4096}}), ktest::C({2048}), ktest::C({12288}),
                              ktest::C({5}), ktest::C({999})},
                             2, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].scale, 999);
  EXPECT_EQ(out[0], (V{4096 + 999, 4096 + 999}));
  EXPECT_EQ(out[1], (V{12288 - 5, 12288 - 5}));
}

// The expected radii fit a right shift by two, then the absolute value, then an upper limit of
// 1536. -8192 becomes -2048, then 2048, then 1536. The shift comes before the sign is dropped,
// which is why -1 gives 1 while 1 gives 0.
TEST(Noise, SpotsRadiusAndHalfFrequency) {
  struct Case {
    fix radius, passed;
  };
  for (Case c : {Case{4096, 1024}, Case{-8192, 1536}, Case{-4096, 1024}, Case{6144, 1536},
                 Case{1, 0}, Case{-1, 1}}) {
    calls.clear();
    run_noise(spots_2x11, 1,
              {ktest::L({{8192}, {-8192}}), ktest::C({8192}), ktest::C({c.radius}), ktest::C({3})},
              1, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].third, c.passed) << c.radius;
    // frequency 2.0 halved: coordinates times 1.0.
    EXPECT_EQ(calls[0].x, 8192);
    // The sign of a coordinate survives the scaling, unlike the sign of the radius.
    EXPECT_EQ(calls[0].y, -8192);
  }
}

// Here the frequency is halved, not doubled: 1.0 and 4.0 become factors 0.5 and 2.0, so 4096 goes
// to 2048 and -4096 to -8192. The angle 512 is handed on as it is.
TEST(Noise, VoronoiPassesItsAngleAndHalfFrequency) {
  calls.clear();
  const auto out = run_noise(
      voronoi_2x11, 1,
      {ktest::L({{4096}, {-4096}}), ktest::C({4096, 16384}), ktest::C({512}), ktest::C({9})}, 1,
      nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, 2048);
  EXPECT_EQ(calls[0].y, -8192);
  EXPECT_EQ(calls[0].third, 512);
  EXPECT_EQ(out[0], (V{2048 - 8192 + 512 - 9}));
}

TEST(Noise, NoiseKernelsAgreeForConstantAndLineArguments) {
  // Five pixels: the origin, whole units of both signs and small odd values where rounding
  // matters. All other arguments below repeat one value over these five pixels.
  const Lines coords = {{0, 4096, -4096, 1, 12345}, {0, -1, 4096, 7, -999}};
  const Lines f1 = {V(5, 3000)};
  // The two-element form also brings in a negative frequency on the second axis.
  const Lines f2 = {V(5, 3000), V(5, -5000)};
  const Lines oct = {V(5, 20000)};
  const Lines seed = {V(5, 42)};
  expect_agreement(warp_noise_2x11, 1, {coords, f1, oct, seed}, "warp_noise");
  expect_agreement(warp_noise_2x11, 1, {coords, f2, oct, seed}, "warp_noise f2");
  expect_agreement(warp_noise2_2x111, 2, {coords, f2, oct, seed, {V(5, 100)}}, "warp_noise2");
  expect_agreement(warp_noise3_2x11, 3, {coords, f1, oct, seed}, "warp_noise3");
  expect_agreement(spots_2x11, 1, {coords, f2, {V(5, 2048)}, seed}, "spots");
  expect_agreement(voronoi_2x11, 1, {coords, f1, {V(5, 100)}, seed}, "voronoi");
  expect_agreement(hex_tiles_2x1, 1, {coords, f2, {V(5, 700)}}, "hex_tiles");
  expect_agreement(hex_tiles_2x1, 1, {coords, f1, {V(5, 0)}}, "hex_tiles f1");
}

// Three properties are checked: the value at the origin, the repeat along V and the range of the
// ramp.
TEST(Noise, HexTiles) {
  // revs 0: the ramp runs along the first axial coordinate, 0 at the
  // tile's origin; with frequency 1.0, V is y and U is x * 2 / sqrt(3).
  EXPECT_EQ(one_pixel(hex_tiles_2x1, 1, {{0, 0}, {4096}, {0}}), (V{0}));
  // Tiles repeat every 8192 units of V.
  for (fix x : {0, 1000, 3548, 7000}) {
    for (fix y : {0, 123, 4000}) {
      // The repeat is tested at 300 revs rather than 0: turning the ramp inside a tile must not
      // change where the tiles lie.
      EXPECT_EQ(one_pixel(hex_tiles_2x1, 1, {{x, y}, {4096}, {300}}),
                one_pixel(hex_tiles_2x1, 1, {{x, y + 8192}, {4096}, {300}}))
          << x << " " << y;
    }
  }
  // Every value lies on the ramp between 0 and 1.0.
  for (fix x = -20000; x < 20000; x += 997) {
    // Angles of zero, an eighth, about a third and about three quarters of a turn, since 4096 revs
    // make one turn.
    for (fix r : {0, 512, 1365, 3000}) {
      // y follows x / 3, so the samples run along a slanted line through several tiles instead of
      // along one axis.
      const fix v = one_pixel(hex_tiles_2x1, 1, {{x, x / 3}, {4096}, {r}})[0];
      EXPECT_GE(v, 0) << x << " " << r;
      // 4097 rather than 4096 leaves one unit for rounding at the top of the ramp.
      EXPECT_LE(v, 4097) << x << " " << r;
    }
  }
}

// The triangle fold, written from its formula.
V kaleido_reference(fix x, fix y) {
  // 3547 is about sqrt(3) / 2 and 4729 about 2 / sqrt(3) in 4096ths, so u is x stretched and
  // shifted by 1.0. For x = 0 truncation gives 4095, not 4096.
  const fix u = ((x + 3547) * 4729) >> 12;
  // Shifts y by 0.5, stretches it by 4/3 and keeps it modulo 4.0. The mask also brings negative
  // values into 0..16383, which a plain % would not do.
  fix a = (((y + 2048) * 5461) >> 12) & 16383;
  // Mirrors the upper half of the period, so a ends in 0..8192 and neighbouring strips meet
  // without a jump.
  if (a > 8192) a = 16384 - a;
  // Half of a is taken off to go from upright to slanted axes, in which the triangles have
  // straight index limits.
  const fix w = u - (a >> 1);
  // The C++ remainder takes the sign of w, so negative results are lifted by one period of 6.0: w
  // = -1 gives -1 and then 24575.
  fix b = w % 24576;
  if (w < 0) b += 24576;
  fix p, q;
  // The sum a + b tells which part of the strip the point lies in, and each branch maps that part
  // onto the same base piece. The bounds are inclusive and tested in rising order, so a point on
  // an edge belongs to the earlier part.
  if (a + b <= 8192) {
    p = b, q = a;
  } else if (a + b <= 16384) {
    p = 8192 - a, q = 8192 - b;
  } else {
    p = b - 8192, q = a - 8192;
  }
  // p can still reach almost 16384 after the last branch. This mirrors it back to at most 8192 and
  // moves q by the excess; q may be negative here, which the return line handles.
  if (p > 8192) {
    q = q + p - 8192;
    p = 16384 - p;
  }
  // Returns to upright axes and takes off the initial shifts. For input (0, 0), a, b, p and q are
  // all 2730, and the result is 3546 - 3547 and 2047 - 2048, the (-1, -1) expected in
  // KaleidoFolds.
  return {(((p + (q >> 1)) * 3547) >> 12) - 3547, (((q < 0 ? -q : q) * 3072) >> 12) - 2048};
}

TEST(Noise, KaleidoFolds) {
  EXPECT_EQ(one_pixel(kaleido_oct_21, 2, {{4096, 0}, {4096}}), (V{4096, -4096}));
  EXPECT_EQ(one_pixel(kaleido_oct_21, 2, {{0, 0}, {4096}}), (V{-4096, -4096}));
  // The three values for this kernel fit folding each coordinate into 0..1.0 with period 2.0,
  // doubling, subtracting 1.0 and putting the larger first. Here 9216 folds to 1024 and gives
  // -2048, and -3072 folds to 3072 and gives 2048, so the pair comes out as (2048, -2048).
  EXPECT_EQ(one_pixel(kaleido_oct_21, 2, {{8192 + 1024, -3072}, {4096}}), (V{2048, -2048}));
  EXPECT_EQ(one_pixel(kaleido_diamonds_21, 2, {{0, 0}, {4096}}), (V{0, -4096}));
  EXPECT_EQ(one_pixel(kaleido_diamonds_21, 2, {{4096, 0}, {4096}}), (V{0, 0}));
  // Truncation in the fixed-point steps leaves -1 instead of 0 in both elements; the exact value
  // is part of what is tested.
  EXPECT_EQ(one_pixel(kaleido_21, 2, {{0, 0}, {4096}}), (V{-1, -1}));
  for (fix x : {-30000, -4096, 0, 1, 5000, 24576, 100000}) {
    for (fix y : {-9000, 0, 2048, 7777, 50000}) {
      EXPECT_EQ(one_pixel(kaleido_21, 2, {{x, y}, {4096}}), kaleido_reference(x, y))
          << x << " " << y;
    }
  }
}

// A constant scale of exactly 4096 takes a path without the multiplication, while a line of 4096s
// is multiplied pixel by pixel. The two agree for ordinary coordinates and part only once the
// product leaves 32 bits.
TEST(Noise, KaleidoConstantScaleOfOnePassesCoordinatesUnmultiplied) {
  // (4096 x) >> 12 wraps for |x| >= 2^19, so the exception shows there.
  const fix x = (1 << 19) + 12345, y = -77;
  ktest::KernelCall constant(2, {ktest::L({{x, x}, {y, y}}), ktest::C({4096})}, 2);
  constant.run(kaleido_21);
  EXPECT_EQ(constant.pixel(0), kaleido_reference(x, y));
  ktest::KernelCall line(2, {ktest::L({{x, x}, {y, y}}), ktest::L1({4096, 4096})}, 2);
  line.run(kaleido_21);
  // The product is formed unsigned because signed overflow is undefined in C++; the cast back and
  // the shift then reproduce the wrapped value, 536633 - 1048576 = -511943.
  const fix wrapped = static_cast<fix>(static_cast<uint32_t>(x) * 4096u) >> 12;
  EXPECT_EQ(wrapped, x - (1 << 20));
  EXPECT_EQ(line.pixel(0), kaleido_reference(wrapped, y));
  // Proves that the chosen x tells the two paths apart; if both folded to the same point, the
  // checks above would show nothing.
  EXPECT_NE(line.pixel(0), constant.pixel(0));
  // Any other constant scale multiplies.
  EXPECT_EQ(one_pixel(kaleido_21, 2, {{5000, -3000}, {8192}}), kaleido_reference(10000, -6000));
  // 1 << 20 and 1 << 21 are large enough to wrap when multiplied. The scales below therefore leave
  // out 4096 itself, for which constant and line arguments may rightly differ.
  const Lines coords = {{0, 4096, -70000, 1 << 20, 3}, {5, -5, 9999, 3, 1 << 21}};
  for (node_line_fun k : {kaleido_21, kaleido_diamonds_21, kaleido_oct_21}) {
    expect_agreement(k, 2, {coords, {{8192, 2048, -4096, 4095, 4097}}});
  }
}

// A static kernel's lines over np pixels starting at image position pos.
std::vector<V> run_static(node_line_fun k, int r, int np, int32_t pos,
                          int32_t *pos_after = nullptr) {
  ktest::KernelCall call(r, {}, np);
  // The static kernels take no arguments: the position in the image comes from the node and has to
  // be set before run.
  call.n().image_pos = pos;
  call.run(k);
  EXPECT_FALSE(call.wrote_past_end());
  // The kernel moves image_pos on by the pixels it wrote; handing it back lets a caller continue
  // with the next piece of the line.
  if (pos_after != nullptr) *pos_after = call.n().image_pos;
  std::vector<V> out;
  for (int e = 0; e < r; ++e) out.push_back(call.line(e));
  return out;
}

TEST(Noise, StaticIsAHashOfThePixelAndTheFrame) {
  ktest::ensure_kernel_tables();
  ktest::ScopedRenderContext context;
  static_frame_offset = 5 * 720 * 486;
  // The hash key of the first pixel, image position plus frame offset, computed unsigned as the
  // hash input is.
  const uint32_t base = 1000u + 5u * 720u * 486u;
  const auto s1 = run_static(static1, 1, 4, 1000);
  const auto s2 = run_static(static2, 2, 4, 1000);
  const auto s3 = run_static(static3, 3, 4, 1000);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s1[0][i], static_cast<fix>(scramble_bits(base + i) & 4095));
    // static2 and static3 add their own constants to the key, so the three kernels give unrelated
    // values at the same pixel.
    const uint32_t h2 = scramble_bits(base + 33333u + i);
    // Twelve hash bits give 0..4095, and subtracting 2048 centres them on zero.
    EXPECT_EQ(s2[0][i], static_cast<fix>(h2 & 4095) - 2048);
    EXPECT_EQ(s2[1][i], static_cast<fix>((h2 >> 16) & 4095) - 2048);
    const uint32_t h3 = scramble_bits(base + 77777u + i);
    EXPECT_EQ(s3[0][i], static_cast<fix>(h3 & 4095));
    EXPECT_EQ(s3[1][i], static_cast<fix>((h3 >> 16) & 4095));
    // The first two elements use bits 0 to 11 and 16 to 27, which leaves only eight bits of h3
    // unread. The third element therefore comes from a second hash of h3.
    EXPECT_EQ(s3[2][i], static_cast<fix>((scramble_bits(h3) >> 8) & 4095));
  }
}

// A line may be rendered in pieces of any length, so a pixel's value must depend on its image
// position and not on its index within the call.
TEST(Noise, StaticIsTheSameWhateverTheLineSplit) {
  ktest::ScopedRenderContext context;
  static_frame_offset = 123456789;
  for (auto [k, r] :
       {std::pair<node_line_fun, int>{static1, 1}, std::pair<node_line_fun, int>{static2, 2},
        std::pair<node_line_fun, int>{static3, 3}}) {
    int32_t pos = 0;
    const auto whole = run_static(k, r, 12, 500, &pos);
    EXPECT_EQ(pos, 512);
    // Split as 1 + 4 + 7, each call continuing where the last left off.
    std::vector<V> parts(static_cast<size_t>(r));
    int32_t at = 500;
    for (int np : {1, 4, 7}) {
      // The start is passed by value and the end written back to the same variable, so each piece
      // begins where the one before stopped: 500, 501, 505 and finally 512.
      const auto chunk = run_static(k, r, np, at, &at);
      for (int e = 0; e < r; ++e) parts[e].insert(parts[e].end(), chunk[e].begin(), chunk[e].end());
    }
    EXPECT_EQ(at, 512);
    EXPECT_EQ(parts, whole);
  }
}

TEST(Noise, StaticChangesWithTheFrame) {
  ktest::ScopedRenderContext context;
  static_frame_offset = 0;
  const auto frame0 = run_static(static1, 1, 16, 0);
  // Moves on by exactly one frame of 720 x 486 while the image positions stay the same, so any
  // difference comes from the frame alone.
  static_frame_offset = 720 * 486;
  const auto frame1 = run_static(static1, 1, 16, 0);
  EXPECT_NE(frame0, frame1);
}

TEST(Noise, StaticRanges) {
  ktest::ScopedRenderContext context;
  // A negative offset makes the first seven keys of static1 wrap to large unsigned values before
  // the keys reach zero; the results have to stay in range across that step.
  static_frame_offset = -7;
  const auto s1 = run_static(static1, 1, 2000, 0);
  const auto s2 = run_static(static2, 2, 2000, 0);
  for (fix v : s1[0]) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 4096);
  }
  for (const V &line : s2) {
    for (fix v : line) {
      EXPECT_GE(v, -2048);
      EXPECT_LT(v, 2048);
    }
  }
}

// The position moves by the number of pixels: none leaves it at 40, and one takes it from 9 to 10.
TEST(Noise, StaticAdvancesEvenWithoutPixels) {
  int32_t pos = 0;
  run_static(static1, 1, 0, 40, &pos);
  EXPECT_EQ(pos, 40);
  ktest::KernelCall call(1, {}, 1);
  call.n().image_pos = 9;
  call.run(static1);
  EXPECT_EQ(call.n().image_pos, 10);
}

TEST(Noise, Random) {
  ktest::ensure_kernel_tables();
  const auto out = expect_agreement(random_1, 1, {{{0, 4096, -1, 77}}}, "random");
  EXPECT_EQ(out[0][0], static_cast<fix>(scramble_bits(0) & 4095));
  // The argument is hashed by its bit pattern, so -1 is the same key as 0xFFFFFFFF.
  EXPECT_EQ(out[0][2], static_cast<fix>(scramble_bits(0xFFFFFFFFu) & 4095));
}

TEST(Noise, SawtoothPlusNoise) {
  // seed 7, time 1.0, octaves 0.5, weights 0.25 and 0.125, threshold 0,
  // frequency 2.0, noise_freq -1.0: the stand-in sums the scaled values.
  const V out = one_pixel(sawtooth_plus_noise_2, 2,
                          {{7}, {4096}, {2048}, {1024}, {512}, {0}, {8192}, {-4096}});
  // The terms add up to 2.875, which is 11776 in fixed point, and all are exact in binary, so
  // equality is a fair test. The seed is passed unscaled: 7 * 0.5 = 3.5 gives 14336.
  EXPECT_EQ(out, (V{static_cast<fix>((1.0f + 0.5f + 0.25f + 0.125f + 0.0f + 2.0f - 1.0f) * 4096.0f),
                    14336}));
  std::vector<Lines> args;
  // Gives each of the eight arguments its own three pixel values, so exchanged arguments would be
  // noticed.
  for (int k = 0; k < 8; ++k) args.push_back({{k * 100, -k, 4096 + k}});
  expect_agreement(sawtooth_plus_noise_2, 2, args, "sawtooth");
}

TEST(Noise, NodeNoiseCache) {
  // Value-initialised, so misc_ptr starts as null and the check below shows that the cache was
  // really made.
  node n{};
  make_node_noise_cache(&n);
  ASSERT_NE(n.misc_ptr, nullptr);
  const noise_cache *c = node_noise_cache(&n);
  EXPECT_EQ(c->last_x, -32000);
  EXPECT_EQ(c->last_y, -32000);
  EXPECT_EQ(c->last_arg, 0);
  // The stored entries begin with the same -32000 coordinates as the last lookup.
  for (const auto &entry : c->entries) {
    EXPECT_EQ(entry[0], -32000);
    EXPECT_EQ(entry[1], -32000);
    EXPECT_EQ(entry[2], 0);
  }
  free_node_noise_cache(&n);
  EXPECT_EQ(n.misc_ptr, nullptr);
  // The first call has set misc_ptr to null, so a repeated free must be harmless.
  free_node_noise_cache(&n);  // nothing to free
  EXPECT_EQ(n.misc_ptr, nullptr);
}

// Every worker makes its nodes' caches as its run starts, while the workers
// already running read the weight table: making a cache must leave the table
// as it is once it is filled (the thread sanitizer build checks that nothing
// writes it then), and every worker sees it filled.
TEST(Noise, WorkersMakingCachesAtOnceFindTheWeightTableFilled) {
  constexpr int kWorkers = 8;
  // Three slots for each worker, sized before any thread starts because growing the vector would
  // move it under them. -1 matches none of the expected values, so a slot left unwritten fails.
  std::vector<int32_t> seen(kWorkers * 3, -1);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([w, &seen] {
      // Repeated so that some workers are still making caches while others read the table. Only
      // the values of the last round stay in seen.
      for (int round = 0; round < 20; ++round) {
        node n{};
        make_node_noise_cache(&n);
        // A worker writes only its own three slots, so seen needs no lock and a thread sanitizer
        // report would point at the table. w is captured by value because the loop goes on
        // changing it.
        seen[3 * w] = dist_weight_table[1152];
        seen[3 * w + 1] = dist_weight_table[4536];
        seen[3 * w + 2] = dist_weight_cutoff;
        free_node_noise_cache(&n);
      }
    });
  // All workers have to be joined before seen is read, and before it goes out of scope.
  for (std::thread &t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(seen[3 * w], 2048) << w;
    EXPECT_EQ(seen[3 * w + 1], 1) << w;
    EXPECT_EQ(seen[3 * w + 2], 9074) << w;
  }
}

TEST(Noise, KernelsPassTheNodesCache) {
  // These three take the same four arguments and give one line, so a single call setup serves them
  // all.
  node_line_fun kernels[] = {warp_noise_2x11, spots_2x11, voronoi_2x11};
  for (node_line_fun k : kernels) {
    calls.clear();
    ktest::KernelCall call(
        1, {ktest::L({{1, 2}, {3, 4}}), ktest::C({4096}), ktest::C({4096}), ktest::C({0})}, 2);
    // A real cache this time, made before run and freed by the test once the recorded pointers
    // have been compared.
    make_node_noise_cache(&call.n());
    call.run(k);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].cache, node_noise_cache(&call.n()));
    EXPECT_EQ(calls[1].cache, node_noise_cache(&call.n()));
    free_node_noise_cache(&call.n());
  }
}

TEST(Noise, NoPixelsWritesNothing) {
  calls.clear();
  run_noise(warp_noise_2x11, 1,
            {ktest::L({{}, {}}), ktest::C({4096}), ktest::C({4096}), ktest::C({0})}, 0, nullptr);
  EXPECT_TRUE(calls.empty());
  ktest::KernelCall k(2, {ktest::L({{}, {}}), ktest::C({4096})}, 0);
  k.run(kaleido_21);
  EXPECT_FALSE(k.wrote_past_end());
}

}  // namespace
