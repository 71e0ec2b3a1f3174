// The matte compositor and the random stamp placement: closed-form blends,
// mirroring, bands, the stamp count's draw, and pictures that do not depend on
// the number of workers or on how the frame is cut into tiles.
#include "routines/stamp_placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/raster.h"
#include "language/effect_load.h"
#include "evaluator/render_context.h"
#include "platform/threads.h"
#include "routines/image_transform.h"
#include "routines/stamps.h"
#include "runtime/random.h"
#include "routines/tests/temp_frame_testutil.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using Plane = std::vector<int16_t>;

TEST(CompImage, BlendsColourByCoverage) {
  // A 2x2 matte of full coverage at scale 1, whole offsets: exact copy of the colour.
  const int16_t matte[4] = {4096, 4096, 4096, 0};
  Plane d0(16, 1000), d1(16, -200);
  int16_t *planes[2] = {d0.data(), d1.data()};
  const float colours[2] = {1.0f, 0.5f};
  // The offset (1, 1) puts the matte's first sample at index 1 * 4 + 1 = 5, and so its four
  // samples at 5, 6, 9 and 10; the last has coverage 0 and leaves the 1000 there.
  transform_and_comp_image(matte, planes, 2, 2, 2, 2, 4, 0, 4, 4, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0, colours, 1.0f);
  // Row 1 columns 1,2 full; row 2 column 1 full, column 2 has coverage 0.
  EXPECT_EQ(d0[5], 4096);
  EXPECT_EQ(d0[6], 4096);
  EXPECT_EQ(d0[9], 4096);
  EXPECT_EQ(d0[10], 1000);
  EXPECT_EQ(d1[5], 2048);
  EXPECT_EQ(d0[0], 1000);
  EXPECT_EQ(d0[15], 1000);
  // Half opacity: halfway.
  Plane e(16, 0);
  int16_t *one[1] = {e.data()};
  transform_and_comp_image(matte, one, 1, 2, 2, 2, 4, 0, 4, 4, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0, colours, 0.5f);
  EXPECT_EQ(e[5], 2048);
}

TEST(CompImage, NothingChangesForDegenerateArguments) {
  const int16_t matte[4] = {4096, 4096, 4096, 4096};
  const float colours[1] = {1.0f};
  const float nan = std::nanf("");
  // The cases are, in order, a zero, a negative and a NaN scale, a zero and a NaN opacity, then
  // offsets that put the 2 x 2 matte wholly left of, right of, below and above the 4 x 4 plane.
  struct Case {
    float sx, sy, ox, oy, opacity;
  } cases[] = {{0, 1, 0, 0, 1}, {1, -1, 0, 0, 1}, {nan, 1, 0, 0, 1}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, nan},
               {1, 1, -10, 0, 1}, {1, 1, 9, 0, 1}, {1, 1, 0, 9, 1}, {1, 1, 0, -10, 1}};
  for (auto &c : cases) {
    Plane d(16, 7);
    int16_t *planes[1] = {d.data()};
    transform_and_comp_image(matte, planes, 1, 2, 2, 2, 4, 0, 4, 4, c.sx, c.sy, c.ox, c.oy, 0, 0, colours, c.opacity);
    EXPECT_EQ(d, Plane(16, 7));
  }
}

TEST(CompImage, MirrorAndBands) {
  // A 3x2 ramp enlarged by 2.5 with a fractional offset; mirrored it draws
  // the reversed matte over the same span; any band split gives the same.
  const int16_t matte[6] = {4096, 2000, 0, 1000, 3000, 4096};
  const int16_t reversed[6] = {0, 2000, 4096, 4096, 3000, 1000};
  const float colours[1] = {1.0f};
  // The cuts are band edges: {0, 1, 4, 5, 9} draws rows 0, 1 to 3, 4 and 5 to 8 in four calls.
  // Each call gets the start of the whole plane, so band rows count from the plane's top and not
  // from the band's.
  auto draw = [&](const int16_t *m, int flip, std::vector<int> cuts) {
    Plane d(12 * 9, 0);
    int16_t *planes[1] = {d.data()};
    for (size_t i = 0; i + 1 < cuts.size(); i++)
      transform_and_comp_image(m, planes, 1, 3, 2, 3, 12, cuts[i], cuts[i + 1], 12, 2.5f, 2.5f, 1.25f, 1.75f, flip,
                               0, colours, 1.0f);
    return d;
  };
  Plane whole = draw(matte, 1, {0, 9});
  EXPECT_EQ(whole, draw(reversed, 0, {0, 9}));
  EXPECT_EQ(whole, draw(matte, 1, {0, 1, 4, 5, 9}));
  EXPECT_NE(whole, draw(matte, 0, {0, 9}));
  // Vertical mirror of a one-row-per-row matte reverses the rows.
  const int16_t tall[2] = {4096, 0};
  Plane a(4, 0), b(4, 0);
  int16_t *pa[1] = {a.data()}, *pb[1] = {b.data()};
  // Offset 1 puts the two matte rows on plane rows 1 and 2; the mirror swaps them within that
  // span, so the 4096 moves from row 1 to row 2.
  transform_and_comp_image(tall, pa, 1, 1, 2, 1, 1, 0, 4, 1, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, colours, 1.0f);
  transform_and_comp_image(tall, pb, 1, 1, 2, 1, 1, 0, 4, 1, 1.0f, 1.0f, 0.0f, 1.0f, 0, 0, colours, 1.0f);
  EXPECT_EQ(a, (Plane{0, 0, 4096, 0}));
  EXPECT_EQ(b, (Plane{0, 4096, 0, 0}));
}

TEST(SeedToRange, Bounds) {
  // Seed 0 gives the bottom of a range centred on the second argument: 2 - 1 / 2 = 1.5. For 0.5
  // and 2 the bottom would be -0.5 and comes out as 0.
  EXPECT_FLOAT_EQ(seed_to_range(0, 2.0f, 1.0f, 0), 1.5f);
  EXPECT_FLOAT_EQ(seed_to_range(0, 0.5f, 2.0f, 1), 0.0f);
  // A seed of 2^30 - 1 lands just under the top, 0.5 + 2 / 2 = 1.5; the gap of 1.5 / 2^30 is
  // smaller than a float can hold at 1.5, so the expected value rounds to 1.5.
  EXPECT_FLOAT_EQ(seed_to_range(0x3fffffff, 0.5f, 2.0f, 1), 1.5f - 1.5f / 1073741824.0f);
  EXPECT_FLOAT_EQ(seed_to_range(0, -1.0f, 0.0f, 0), 0.0f);
}

TEST(StampCount, DensityAndFrame) {
  for (int seed = 0; seed < 40; seed++) {
    uint32_t s = 0;
    uint32_t n = random_stamp_count(seed, 5.0f, 2.5f, 0.0f, &s);
    uint32_t F = scramble_bits2((uint32_t)seed, 5);
    EXPECT_EQ(s, scramble_bits(F));
    // A density of 2.5 gives 2 stamps, and a third when the low 30 bits of s, read as a fraction
    // of 2^30, fall below the remaining 0.5.
    EXPECT_EQ(n, (double)(s & 0x3fffffff) / 1073741824.0 < 0.5 ? 3u : 2u);
    EXPECT_EQ(random_stamp_count(seed, -3.0f, 2.5f, 0.0f, nullptr), random_stamp_count(seed, 0.0f, 2.5f, 0.0f, nullptr));
  }
  EXPECT_EQ(random_stamp_count(1, 0.0f, 0.0f, 0.0f, nullptr), 0u);
  EXPECT_EQ(random_stamp_count(1, 0.0f, 1e12f, 0.0f, nullptr), STAMP_MAX_PER_FRAME);
  EXPECT_EQ(random_stamp_count(1, 0.0f, std::nanf(""), 0.0f, nullptr), 0u);
}

// A frame of fw x fh whose temp image is the box (x0, y0, w, h).
struct Frame {
  Frame(int fw, int fh, int x0, int y0, int w, int h) {
    vztest::set_temp_frame(fw, fh, x0, y0, w, h);
  }
  // Clears the globals as the scope ends, so no tile's box carries over to the next tile or test.
  ~Frame() {
    *temp_raster_info = Q_RasterInfo{};
    *render_info = Q_RenderInfo{};
  }
};

// The members are public because hair_frame, a free function, draws through render_with on a
// reference to the fixture.
class Placement : public ::testing::Test {
 public:
  vztest::ScratchConfigDir config;
  void SetUp() override {
    fill_rand_table();
    mp_init();
    y_scale = inv_y_scale = 1.0f;
    // A collection of three stamps: a disc, a bar and a dot.
    mkdir(config.file("stamps").c_str(), 0777);
    mkdir(config.file("stamps/test").c_str(), 0777);
    std::string g = "GMIF";
    g.resize(16, '\0');
    // Appends one raw record: a 13-byte head with encoding 0, width, height, two densities of 100
    // and the data length, low bytes first, then the samples. The 60 x 8 bar has 480 bytes, so its
    // length is stored as 224, 1, 0, 0.
    auto record = [&](int w, int h, auto f) {
      std::string data;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) data.push_back((char)f(x, y));
      unsigned char head[13] = {0, (unsigned char)w, (unsigned char)(w >> 8), (unsigned char)h, (unsigned char)(h >> 8),
                                100, 0, 100, 0};
      uint32_t n = (uint32_t)data.size();
      for (int i = 0; i < 4; i++) head[9 + i] = (unsigned char)(n >> (8 * i));
      g.append((const char *)head, 13);
      g += data;
    };
    record(40, 40, [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 300 ? 255 : 0; });
    record(60, 8, [](int x, int) { return x * 4; });
    record(9, 9, [](int, int) { return 200; });
    config.write_file("stamps/test/a.gmi", g);
  }
  void TearDown() override {
    // Collections are cached by name until freed; without this a later test would get this one's
    // stamps for "test", whatever its own folder held.
    free_all_stamp_collections();
    nri_set_thread_count(1);
    frame_number = 0.0f;
  }
  // Renders the stamps over a grey 3-plane frame of 97 x 61 cut into tiles
  // of tile_w x tile_h, on the given number of workers.
  std::vector<Plane> render(int threads, int tile_w, int tile_h, float frame) {
    return render_with(threads, tile_w, tile_h, frame, [](int16_t **p) {
      // Plane 0 is 4096 in one colour and 0 in the other, both far from the 1200 background, so a
      // stamp in either colour shows up there.
      const fix c1[3] = {4096, 0, 0}, c2[3] = {0, 0, 4096};
      random_stamp_images(p, 3, "test", 77, c1, c2, 0.2f, 0.5f, 0.8f, 0.4f, 12.0f, 4.0f, 30.0f, 0.5f);
    });
  }
  // The draw callback receives only the tile's three plane pointers; the tile's place in the frame
  // reaches the drawing code through the globals that Frame sets, so the Frame object has to live
  // until the callback returns.
  template <typename Draw>
  std::vector<Plane> render_with(int threads, int tile_w, int tile_h, float frame, Draw draw) {
    nri_set_thread_count(threads);
    mp_init();
    frame_number = frame;
    const int fw = 97, fh = 61;
    std::vector<Plane> out(3, Plane(fw * fh, 0));
    for (int ty = 0; ty < fh; ty += tile_h)
      for (int tx = 0; tx < fw; tx += tile_w) {
        int w = std::min(tile_w, fw - tx), h = std::min(tile_h, fh - ty);
        Frame f(fw, fh, tx, ty, w, h);
        std::vector<Plane> planes(3, Plane(w * h, 1200));
        int16_t *p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        draw(p);
        for (int e = 0; e < 3; e++)
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) out[e][(ty + y) * fw + tx + x] = planes[e][y * w + x];
      }
    return out;
  }
};

TEST_F(Placement, SameAtAnyWorkerCountAndTiling) {
  auto base = render(1, 97, 61, 3.0f);
  size_t changed = 0;
  for (int16_t v : base[0]) changed += v != 1200;
  EXPECT_GT(changed, 100u);
  EXPECT_EQ(render(4, 97, 61, 3.0f), base);
  EXPECT_EQ(render(3, 7, 7, 3.0f), base);
  EXPECT_EQ(render(2, 40, 13, 3.0f), base);
  EXPECT_NE(render(1, 97, 61, 4.0f), base);
}

TEST_F(Placement, NothingToDrawLeavesThePlanes) {
  Frame f(50, 50, 0, 0, 50, 50);
  Plane a(2500, 900);
  int16_t *p[3] = {a.data(), a.data(), a.data()};
  const fix c[3] = {4096, 4096, 4096};
  random_stamp_images(p, 3, "test", 1, c, c, 0, 0, 1, 0, 0.0f, 0.0f, 1, 0);     // density 0
  random_stamp_images(p, 3, "test", 1, c, c, 0, 0, 0, 0, 5.0f, 0.0f, 1, 0);     // opacity 0
  random_stamp_images(p, 3, "test", 1, c, c, 0, 0, 1, 0, 5.0f, 0.0f, -1, 1);    // scale
  random_stamp_images(p, 3, "missing", 1, c, c, 0, 0, 1, 0, 5.0f, 0.0f, 1, 0);  // no stamps
  EXPECT_EQ(a, Plane(2500, 900));
}

// Hairs of the test collection at a high frequency, so they come and go
// between neighbouring frames.
std::vector<Plane> hair_frame(Placement &t, int threads, int tile_w, int tile_h, float frame, int max_hairs,
                              float threshold) {
  return t.render_with(threads, tile_w, tile_h, frame, [&](int16_t **p) {
    // Only plane 1 has colour, which is why the test of changes over time counts changed samples
    // in base[1].
    const fix c[3] = {0, 4096, 0};
    stamp_hairs(p, 3, "test", 5, c, 0.9f, max_hairs, 0.7f, threshold, 25.0f, 0.5f, 0.3f, 0.5f);
  });
}

TEST_F(Placement, HairsSameAtAnyWorkerCountAndTilingAndChangeOverTime) {
  auto base = hair_frame(*this, 1, 97, 61, 3.0f, 8, 0.3f);
  size_t changed = 0;
  for (int16_t v : base[1]) changed += v != 1200;
  EXPECT_GT(changed, 50u);
  EXPECT_EQ(hair_frame(*this, 4, 97, 61, 3.0f, 8, 0.3f), base);
  EXPECT_EQ(hair_frame(*this, 3, 7, 7, 3.0f, 8, 0.3f), base);
  bool differs = false;
  // A hair may stay the same from one frame to the next, so a difference in one of three later
  // frames is enough. The other tiling and worker count must not cause a difference themselves.
  for (float f : {4.0f, 5.0f, 6.0f}) differs |= hair_frame(*this, 2, 40, 13, f, 8, 0.3f) != base;
  EXPECT_TRUE(differs);
}

TEST_F(Placement, HairsThatCannotShowDrawNothing) {
  const std::vector<Plane> grey(3, Plane(97 * 61, 1200));
  EXPECT_EQ(hair_frame(*this, 2, 97, 61, 3.0f, 8, 1.0f), grey);   // threshold 1
  // A threshold of -1 lets every candidate show, so the grey result here comes from the count
  // alone; with one candidate the same settings do draw.
  EXPECT_EQ(hair_frame(*this, 2, 97, 61, 3.0f, 0, -1.0f), grey);  // no candidates
  EXPECT_EQ(hair_frame(*this, 2, 97, 61, 3.0f, -5, -1.0f), grey); // a negative count
  EXPECT_NE(hair_frame(*this, 2, 97, 61, 3.0f, 1, -1.0f), grey);  // threshold below 0: all show
  // The count is held between 0 and STAMP_MAX_PER_FRAME, and 12 passes through unchanged.
  EXPECT_EQ(stamp_hair_count(-3), 0);
  EXPECT_EQ(stamp_hair_count(12), 12);
  EXPECT_EQ(stamp_hair_count(INT32_MAX), (int)STAMP_MAX_PER_FRAME);
}

TEST(StampHooks, CollectionsAreFreedAtUnload) {
  // The pointer is cleared first, so the check can pass only if install_stamp_hooks sets it.
  exit_caches.free_all_stamp_collections = nullptr;
  install_stamp_hooks();
  EXPECT_EQ(exit_caches.free_all_stamp_collections, &free_all_stamp_collections);
}

}  // namespace
