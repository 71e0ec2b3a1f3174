#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "runtime/testing/testing.h"

using namespace h2f;

namespace {

constexpr int16_t CANARY = 0x5a5a;
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Four canary-filled planes of 8 samples.
struct Planes {
  std::vector<int16_t> data[4];
  int16_t *ptr[4];
  Planes() {
    for (int c = 0; c < 4; c++) {
      data[c].assign(8, CANARY);
      ptr[c] = data[c].data();
    }
  }
};

// Calls the selected member for img's first `n` pixels into elements from
// `first`, with phase `phase`.
Planes run(HostImage &img, int count, int lut, int n, int first = 0, int phase = 0) {
  Planes p;
  source_converter conv = select_source_converter(img.info.ptype, count, lut);
  EXPECT_NE(conv, nullptr);
  if (conv) conv(img.bytes.data(), p.ptr, n, 0, first, 1, phase, 0, &img.info);
  return p;
}

HostImage one_pixel(int32_t ptype, double a, double b, double g, double r) {
  HostImage img(make_info(ptype, 1, 1));
  img.set(0, 0, SLOT_A, a), img.set(0, 0, SLOT_B, b), img.set(0, 0, SLOT_G, g), img.set(0, 0, SLOT_R, r);
  return img;
}

}  // namespace

TEST(HostToFixImage34, RunBoundaries) {
  HostImage img(make_info(PTYPE_RGBA8, 4, 1));
  for (int x = 0; x < 4; x++) img.set(x, 0, SLOT_R, 255), img.set(x, 0, SLOT_A, 255);
  // Phase at or above the pixel count: nothing written.
  for (int phase : {4, 5}) {
    Planes p = run(img, 4, 0, 4, 0, phase);
    for (int c = 0; c < 4; c++)
      for (int16_t v : p.data[c]) EXPECT_EQ(v, CANARY);
  }
  // 4 - 1 pixels from element 2: elements 2..4 written, 1 and 5 untouched.
  Planes p = run(img, 4, 0, 4, 2, 1);
  for (int i = 0; i < 8; i++) {
    bool written = i >= 2 && i < 5;
    EXPECT_EQ(p.data[0][i], written ? 4095 : CANARY) << i;
    EXPECT_EQ(p.data[3][i], written ? 4095 : CANARY) << i;
  }
  // A three-plane call never touches a fourth plane.
  Planes three = run(img, 3, 0, 4);
  for (int16_t v : three.data[3]) EXPECT_EQ(v, CANARY);
}

TEST(HostToFixImage34, PlainMembers) {
  struct Case {
    int32_t ptype;
    int count;
    double a, b, g, r;  // slots
    int16_t want[4];    // planes; CANARY: not written
  } cases[] = {
      {PTYPE_RGB8, 3, 10, 20, 30, 40, {642, 481, 321, CANARY}},
      {PTYPE_RGBA8, 3, 10, 20, 30, 40, {642, 481, 321, CANARY}},
      {PTYPE_RGBA8, 4, 10, 20, 30, 40, {642, 481, 321, 160}},
      {PTYPE_A8, 4, 128, 1, 2, 3, {2056, 2056, 2056, 2056}},
      {PTYPE_A8, 3, 128, 1, 2, 3, {2056, 2056, 2056, CANARY}},
      {PTYPE_L16, 3, 1, 2, 4000, 3, {250, 250, 250, CANARY}},
      {PTYPE_LA16, 3, 65535, 2, 4000, 3, {250, 250, 250, CANARY}},
      {PTYPE_LA16, 4, 65535, 2, 4000, 3, {250, 250, 250, 4095}},
      {PTYPE_RGB16, 3, 0, 160, 320, 480, {30, 20, 10, CANARY}},
      {PTYPE_AF, 4, 0.25, 9, 9, 9, {1024, 1024, 1024, 1024}},
      {PTYPE_LAF, 4, 0.5, 9, -0.25, 9, {-1024, -1024, -1024, 2048}},
      // Float colour saturates at 8.0 (no wrap to -32768); NaN gives 0.
      {PTYPE_RGBF, 3, 0, -0.5, 8.0, 1.0, {4096, 32767, -2048, CANARY}},
      {PTYPE_RGBAF, 4, NaN, 100.0, -INF, NaN, {0, -32768, 32767, 0}},
  };
  for (const Case &c : cases) {
    HostImage img = one_pixel(c.ptype, c.a, c.b, c.g, c.r);
    Planes p = run(img, c.count, 0, 1);
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(p.data[k][0], c.want[k]) << ptype_to_str(c.ptype) << " to " << c.count << " plane " << k;
  }
}

TEST(HostToFixImage34, LutMembers) {
  FakeInputLut lut;
  // a16 to three planes with the table: alpha is never mapped.
  HostImage a16 = one_pixel(PTYPE_A16, 32768, 0, 0, 0);
  Planes pa = run(a16, 3, 1, 1);
  for (int k = 0; k < 3; k++) EXPECT_EQ(pa.data[k][0], 2048);

  // la8 to four: alpha 255 gives 4095 whatever the table; luminance mapped.
  HostImage la8 = one_pixel(PTYPE_LA8, 255, 0, 7, 0);
  Planes pl = run(la8, 4, 1, 1);
  EXPECT_EQ(pl.data[0][0], 5007);
  EXPECT_EQ(pl.data[2][0], 5007);
  EXPECT_EQ(pl.data[3][0], 4095);
  // constbg 3: alpha constant 1.0 -> table[4095]; colour: table at the blue constant.
  la8.info.constbg = 3;
  la8.info.const_a = 1.0f;
  la8.info.const_b = 0.5f;
  la8.info.const_g = 0.9f;
  Planes pk = run(la8, 4, 1, 1);
  EXPECT_EQ(pk.data[3][0], 10000 + 4095);
  for (int k = 0; k < 3; k++) EXPECT_EQ(pk.data[k][0], 10000 + 2048);

  // rgbf to three: 1.0, 1.5, +inf -> entry 4095; -0.5, -inf, NaN -> 0; 0.5 -> 2048.
  struct F {
    float v;
    int index;
  } floats[] = {{1.0f, 4095}, {1.5f, 4095}, {INF, 4095}, {-0.5f, 0}, {-INF, 0}, {NaN, 0}, {0.5f, 2048}};
  for (const F &f : floats) {
    HostImage img = one_pixel(PTYPE_RGBF, 0, f.v, f.v, f.v);
    Planes p = run(img, 3, 1, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(p.data[k][0], 10000 + f.index) << f.v;
  }
}

TEST(HostToFixImage34, ConstantCases) {
  // Constants 0.1, 0.2, 0.3, 0.4 truncate to 409, 819, 1228, 1638 (0.1 gives
  // 409, not 410). Lower case: constant (l is the blue constant).
  struct Case {
    int32_t ptype;
    int count;
    int constbg;
    const char *roles;
  } cases[] = {
      {PTYPE_A8, 3, 1, "aaa"},      {PTYPE_A8, 4, 1, "aaaa"},     {PTYPE_A16, 4, 5, "AAAA"},
      {PTYPE_L8, 3, 2, "lll"},      {PTYPE_L8, 3, 3, "GGG"},
      {PTYPE_LA8, 3, 2, "lll"},     {PTYPE_LA16, 3, 3, "GGG"},
      {PTYPE_LA8, 4, 2, "lllA"},    {PTYPE_LA16, 4, 3, "llla"},   {PTYPE_LAF, 4, 1, "GGGa"},
      {PTYPE_LA8, 4, 4, "GGGA"},
      {PTYPE_RGB8, 3, 4, "rgb"},    {PTYPE_RGB8, 3, 5, "RGB"},
      {PTYPE_RGBA8, 3, 4, "rgb"},   {PTYPE_RGBA16, 3, 5, "RGB"},
      {PTYPE_RGBA8, 4, 4, "rgbA"},  {PTYPE_RGBA16, 4, 5, "rgba"}, {PTYPE_RGBAF, 4, 1, "RGBa"},
      {PTYPE_RGBA8, 4, 7, "RGBA"},  {PTYPE_RGBA8, 4, 0, "RGBA"},  {PTYPE_RGBA8, 4, 3, "RGBA"},
  };
  for (int lut = 0; lut < 2; lut++) {
    std::unique_ptr<FakeInputLut> tables;
    if (lut) tables = std::make_unique<FakeInputLut>();
    for (const Case &c : cases) {
      int slot = ptype_bytes_per_channel(c.ptype);
      // Slots A, B, G, R hold 1/16, 2/16, 3/16, 4/16 of full scale.
      double scale = slot == 1 ? 16 : slot == 2 ? 4096 : 1.0 / 16;
      HostImage img = one_pixel(c.ptype, 1 * scale, 2 * scale, 3 * scale, 4 * scale);
      img.info.constbg = c.constbg;
      img.info.const_r = 0.1f, img.info.const_g = 0.2f, img.info.const_b = 0.3f, img.info.const_a = 0.4f;
      Planes p = run(img, c.count, lut, 1);
      for (int k = 0; k < c.count; k++) {
        char role = c.roles[k];
        int32_t want;
        if (role >= 'a') {
          int32_t v = role == 'r' ? 409 : role == 'g' ? 819 : role == 'a' ? 1638 : 1228;
          want = lut ? 10000 + v : v;
        } else {
          int s = role == 'A' ? 1 : role == 'B' ? 2 : role == 'G' ? 3 : 4;
          int32_t fix = 256 * s + (slot == 1 ? s : 0);  // 8-bit (v << 4) | (v >> 4)
          if (lut && role != 'A')
            want = slot == 1 ? 5000 + 16 * s : 10000 + 256 * s;
          else
            want = fix;
        }
        EXPECT_EQ(p.data[k][0], want) << ptype_to_str(c.ptype) << " to " << c.count << " constbg "
                                      << c.constbg << " lut " << lut << " plane " << k;
      }
    }
  }
}

TEST(HostToFixImage34, ConstantsReadNoPixel) {
  // la16 to four with constbg 3 and rgba16 to four with constbg 5 take every
  // plane from the constants: the pixel may hold anything.
  for (int32_t ptype : {PTYPE_LA16, PTYPE_RGBA16}) {
    HostImage img = one_pixel(ptype, 65535, 65535, 65535, 65535);
    img.info.constbg = ptype == PTYPE_LA16 ? 3 : 5;
    img.info.const_r = 0.5f, img.info.const_g = 0.5f, img.info.const_b = 0.5f, img.info.const_a = 0.1f;
    Planes p = run(img, 4, 0, 1);
    EXPECT_EQ(p.data[0][0], 2048);
    EXPECT_EQ(p.data[3][0], 409);
  }
}
