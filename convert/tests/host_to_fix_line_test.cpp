/*
 * Checks the conversion of a run of host pixels into one to four lines of 32-bit fix values, where
 * 1.0 is 4096, and the shortcuts that combine 8-bit rows directly. Expected values come from
 * tables: one says which slot each line reads, one pairs samples with their fix values, and one
 * lists where constants replace samples. Most tests convert a small image into canary-filled lines
 * and compare, often including elements that must stay unwritten. FakeInputLut objects install the
 * input tables while they live, so their scope decides whether the lut flag matters. The final
 * test hands its own kernels to the byte functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"

using namespace h2f;

namespace {

constexpr int32_t CANARY = 0x5a5a5a5a;

// Four canary-filled lines of `len` elements; lines() gives the pointers.
struct Lines {
  std::vector<int32_t> data[4];
  int32_t *ptr[4];
  // The default of 8 is longer than the runs of up to three pixels converted into it, so a write
  // just past the end of a run hits a canary and not foreign memory.
  explicit Lines(int len = 8) {
    for (int i = 0; i < 4; i++) {
      data[i].assign(len, CANARY);
      ptr[i] = data[i].data();
    }
  }
};

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// The 15 converted types by family (a, l, la, rgb, rgba) and encoding (8, 16, float).
const int32_t converted[5][3] = {
    {PTYPE_A8, PTYPE_A16, PTYPE_AF},       {PTYPE_L8, PTYPE_L16, PTYPE_LF},
    {PTYPE_LA8, PTYPE_LA16, PTYPE_LAF},    {PTYPE_RGB8, PTYPE_RGB16, PTYPE_RGBF},
    {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF},
};
// Used only in failure messages; the order has to match the rows of converted and pixel_roles.
const char *const family_names[5] = {"a", "l", "la", "rgb", "rgba"};

// What each line receives, by family and element count: A alpha, G
// luminance (slot G), R G B colour; "" when the pair is refused.
const char *const pixel_roles[5][4] = {
    {"A", "", "AAA", "AAAA"},   // a
    {"G", "", "GGG", ""},       // l
    {"G", "GA", "GGG", "GGGA"}, // la
    {"", "", "RGB", ""},        // rgb
    {"", "", "RGB", "RGBA"},    // rgba
};

// Two pixels per encoding: slot values (A, B, G, R) and their plain fix values.
struct PixelCase {
  // Indexed by pixel, then by slot, from alpha in slot 0 to red in slot 3.
  double slots[2][4];
  int32_t fix[2][4];
};
// The index is the same enc that picks the column of converted. The four values of a pixel differ,
// so reading a wrong slot shows. Float truncation goes toward zero: 0.3 * 4096 = 1228.8 gives
// 1228, and -0.0001 * 4096 = -0.4 gives 0.
const PixelCase pixels[3] = {
    // 8-bit: (v << 4) | (v >> 4); 0, 128 and 255 give 0, 2056 and 4095.
    {{{10, 20, 30, 40}, {255, 0, 128, 1}}, {{160, 321, 481, 642}, {4095, 0, 2056, 16}}},
    // 16-bit: v >> 4; 65535 gives 4095.
    {{{1600, 3200, 4800, 6400}, {65535, 0, 32768, 16}}, {{100, 200, 300, 400}, {4095, 0, 2048, 1}}},
    // float: trunc(v * 4096), not clamped.
    {{{0.125, 0.25, 0.375, 0.5}, {1.5, -0.5, 0.3, -0.0001}},
     {{512, 1024, 1536, 2048}, {6144, -2048, 1228, 0}}},
};

// Meant for the upper-case roles; a lower-case constant role would fall through to red, so callers
// sort those out first.
int slot_of(char role) {
  switch (role) {
    case 'A': return SLOT_A;
    case 'B': return SLOT_B;
    case 'G': return SLOT_G;
    default: return SLOT_R;
  }
}

// Sets all four slots, also those the type does not use, so that a converter reading a
// neighbouring slot gives a wrong number.
HostImage two_pixel_image(int32_t ptype, int enc) {
  HostImage img(make_info(ptype, 2, 1));
  for (int p = 0; p < 2; p++)
    for (int s = 0; s < 4; s++) img.set(p, 0, s, pixels[enc].slots[p][s]);
  return img;
}

}  // namespace

TEST(HostToFixLine, EveryTypeAndCountPlain) {
  vztest::ErrorCapture errors;
  for (int f = 0; f < 5; f++)
    for (int enc = 0; enc < 3; enc++)
      for (int elnum = 1; elnum <= 4; elnum++) {
        const std::string roles = pixel_roles[f][elnum - 1];
        // Refused pairs would report an error and spoil the final count of zero; they have their
        // own test.
        if (roles.empty()) continue;
        HostImage img = two_pixel_image(converted[f][enc], enc);
        Lines out;
        // The arguments after the lines are end 2, step 1, begin 0, lut flag 0, the element count
        // and row offset 0.
        convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 2, 1, 0, 0, elnum, 0);
        for (int e = 0; e < 4; e++)
          for (int p = 0; p < 8; p++) {
            // Lines from elnum up and elements from 2 up must keep the canary.
            int32_t want = CANARY;
            if (e < elnum && p < 2) want = pixels[enc].fix[p][slot_of(roles[e])];
            EXPECT_EQ(out.data[e][p], want) << family_names[f] << " enc " << enc << " elnum "
                                            << elnum << " line " << e << " pixel " << p;
          }
      }
  EXPECT_EQ(errors.count(), 0u);
}

// NaN gives 0; infinities and values beyond the fix range saturate to its
// ends (a float-to-int conversion of them would be undefined).
TEST(HostToFixLine, FloatSamplesOutsideInt32) {
  const float samples[] = {NaN, INF, -INF, 1e10f, -1e10f, 524287.0f, 8.0f, 524288.0f, -524288.0f};
  // A 32-bit fix value reaches just under 2^31 / 4096 = 524288, so 524287 converts exactly while
  // 524288 is capped. 8.0 gives 32768 here; the 16-bit planes would stop at 32767.
  const int32_t want[] = {0, INT_MAX, INT_MIN, INT_MAX, INT_MIN, 524287 * 4096, 32768, INT_MAX, INT_MIN};
  const int n = 9;
  HostImage img(make_info(PTYPE_LF, n, 1));
  for (int i = 0; i < n; i++) img.set(i, 0, SLOT_G, samples[i]);
  Lines out(n);
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, n, 1, 0, 0, 1, 0);
  for (int i = 0; i < n; i++) EXPECT_EQ(out.data[0][i], want[i]) << i;
}

TEST(HostToFixLine, RunLength) {
  HostImage img = two_pixel_image(PTYPE_RGBA8, 0);
  // begin at or above end: nothing written.
  for (int begin : {2, 3}) {
    Lines out;
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 2, 1, begin, 0, 4, 0);
    for (int e = 0; e < 4; e++) EXPECT_EQ(out.data[e][0], CANARY);
  }
  // end - begin = 1: exactly one element of each wanted line.
  Lines out;
  // Only the difference end - begin counts: although begin is 4, the pixel read is the one the
  // source pointer names, and the result goes to element 0.
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 5, 1, 4, 0, 4, 0);
  // The first pixel in line order red, green, blue, alpha, which is the slot order reversed.
  const int32_t want[4] = {642, 481, 321, 160};
  for (int e = 0; e < 4; e++) {
    EXPECT_EQ(out.data[e][0], want[e]);
    EXPECT_EQ(out.data[e][1], CANARY);
  }
}

TEST(HostToFixLine, StepAndRowOffsetHaveNoEffect) {
  HostImage img = two_pixel_image(PTYPE_LA16, 1);
  Lines a, b;
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), a.ptr, 2, 1, 0, 0, 2, 0);
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), b.ptr, 2, 7, 0, 0, 2, 12345);
  // Compares whole lines, canaries included, so a stray write at a stepped position would show
  // too.
  for (int e = 0; e < 4; e++) EXPECT_EQ(a.data[e], b.data[e]);
  EXPECT_EQ(a.data[2][0], CANARY);  // elnum 2 leaves lines 2 and 3 alone
  EXPECT_EQ(a.data[3][0], CANARY);
}

TEST(HostToFixLine, InputLutMapsColourNeverAlpha) {
  // The fake tables hold 5000 + v for bytes and 10000 + index for the 0 to 4095 index made from
  // 16-bit and float samples, so a result tells which table was read and where.
  FakeInputLut lut;
  {  // rgba8 into four: table for red, green, blue; plain alpha.
    HostImage img = two_pixel_image(PTYPE_RGBA8, 0);
    Lines out;
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 1, 1, 0, 1, 4, 0);
    // The index is the raw byte 40, not its fix value 642.
    EXPECT_EQ(out.data[0][0], 5000 + 40);
    EXPECT_EQ(out.data[1][0], 5000 + 30);
    EXPECT_EQ(out.data[2][0], 5000 + 20);
    EXPECT_EQ(out.data[3][0], 160);
  }
  {  // a8 into four: the plain alpha in all four lines.
    HostImage img = two_pixel_image(PTYPE_A8, 0);
    Lines out;
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 1, 1, 0, 1, 4, 0);
    for (int e = 0; e < 4; e++) EXPECT_EQ(out.data[e][0], 160);
  }
  {  // la16 into two: table[l >> 4], alpha >> 4.
    HostImage img = two_pixel_image(PTYPE_LA16, 1);
    Lines out;
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 2, 1, 0, 1, 2, 0);
    // 4800 >> 4 = 300 is the index; the alpha beside it, 1600 >> 4 = 100, is stored as it is.
    EXPECT_EQ(out.data[0][0], 10000 + 300);
    EXPECT_EQ(out.data[1][0], 100);
    EXPECT_EQ(out.data[0][1], 10000 + 2048);
    EXPECT_EQ(out.data[1][1], 4095);
  }
  {  // float luminance: the index is trunc(v * 4096) limited to 0..4095.
    const float samples[] = {0.99999f, 1.0f, 2.0f, 0.3f, -0.5f, NaN, INF, -INF, 1e20f};
    // The limit matters at the top, where 1.0 would index entry 4096, and at the bottom, where
    // -0.5 would give -2048. NaN takes entry 0, and the infinities take the two ends.
    const int32_t index[] = {4095, 4095, 4095, 1228, 0, 0, 4095, 0, 4095};
    HostImage img(make_info(PTYPE_LF, 9, 1));
    for (int i = 0; i < 9; i++) img.set(i, 0, SLOT_G, samples[i]);
    Lines out(9);
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 9, 1, 0, 1, 3, 0);
    for (int i = 0; i < 9; i++)
      for (int e = 0; e < 3; e++) EXPECT_EQ(out.data[e][i], 10000 + index[i]) << i;
  }
}

TEST(HostToFixLine, LutFlagWithoutTablesIsPlain) {
  // Tables left installed by an earlier test would turn the expected 642 into 5040, so their
  // absence is checked first.
  ASSERT_EQ(input_lut_256, nullptr);
  HostImage img = two_pixel_image(PTYPE_RGB8, 0);
  Lines out;
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 1, 1, 0, 1, 3, 0);
  EXPECT_EQ(out.data[0][0], 642);
}

// Which lines take the constant colour, by family, element count and constbg;
// lower case is a constant (r, g, b, a; l is the blue constant used as
// luminance). Pairs not listed read every line from the pixels.
struct ConstCase {
  int family;
  int elnum;
  int constbg;
  const char *roles;
};
// constbg is matched as a whole number, not bit by bit. For rgba into four lines, 1 makes alpha
// constant, 4 the colour and 5 both, yet 7, which has the bits of both set, is not listed and
// reads the pixels. Likewise la into one line is constant for 2 but not for 3.
const ConstCase const_cases[] = {
    {0, 1, 1, "a"},    {0, 3, 1, "aaa"},  {0, 4, 1, "aaaa"},
    {1, 1, 2, "l"},    {1, 3, 2, "lll"},
    {2, 1, 2, "l"},    {2, 3, 2, "lll"},
    {2, 2, 1, "Ga"},   {2, 2, 2, "lA"},   {2, 2, 3, "la"},
    {2, 4, 1, "GGGa"}, {2, 4, 2, "lllA"}, {2, 4, 3, "llla"},
    {3, 3, 4, "rgb"},
    {4, 3, 4, "rgb"},
    {4, 4, 1, "RGBa"}, {4, 4, 4, "rgbA"}, {4, 4, 5, "rgba"},
};

// Falls back to the pixel roles when no entry matches. For a refused pair that is an empty string,
// so callers must skip those pairs before indexing the result by line.
std::string roles_for(int f, int elnum, int constbg) {
  for (const ConstCase &c : const_cases)
    if (c.family == f && c.elnum == elnum && c.constbg == constbg) return c.roles;
  return pixel_roles[f][elnum - 1];
}

TEST(HostToFixLine, ConstantChannelsByWholeValue) {
  for (int lut = 0; lut < 2; lut++) {
    // Filled only in the lut round and released at its end, so the plain round runs without
    // tables.
    std::unique_ptr<FakeInputLut> tables;
    if (lut) tables = std::make_unique<FakeInputLut>();
    for (int f = 0; f < 5; f++)
      for (int enc = 0; enc < 3; enc++)
        for (int elnum = 1; elnum <= 4; elnum++) {
          if (*pixel_roles[f][elnum - 1] == 0) continue;
          // Goes through every combination of three bits, so values without an entry in
          // const_cases are tried as well.
          for (int constbg = 0; constbg < 8; constbg++) {
            HostImage img = two_pixel_image(converted[f][enc], enc);
            img.info.constbg = constbg;
            // The four constants differ, so a swapped channel gives a different number.
            img.info.const_r = 0.1f, img.info.const_g = 0.2f, img.info.const_b = 0.3f;
            img.info.const_a = 0.4f;
            Lines out;
            convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 2, 1, 0, lut, elnum, 0);
            std::string roles = roles_for(f, elnum, constbg);
            for (int e = 0; e < elnum; e++)
              for (int p = 0; p < 2; p++) {
                char role = roles[e];
                int32_t want;
                // Lower-case letters sort after the upper-case ones in ASCII, so this picks out
                // the constants.
                if (role >= 'a') {
                  // trunc(c * 4096): 0.1 -> 409, 0.2 -> 819, 0.3 -> 1228, 0.4 -> 1638;
                  // with the table, entry trunc(c * 4096).
                  int32_t k = role == 'r' ? 409 : role == 'g' ? 819 : role == 'a' ? 1638 : 1228;
                  // Constant alpha goes through the table, unlike sampled alpha: 0.4 becomes 10000
                  // + 1638. Constants use the 10000 table for 8-bit types as well.
                  want = lut ? 10000 + k : k;
                } else {
                  int32_t plain = pixels[enc].fix[p][slot_of(role)];
                  want = plain;
                  if (lut && role != 'A') {
                    // The table index of an 8-bit or 16-bit sample is made from the stored value,
                    // so the slot is read again here; only the float case can start from plain.
                    double v = pixels[enc].slots[p][slot_of(role)];
                    // Slot value 40 gives 5040 in 8-bit and 4800 gives 10300 in 16-bit. The float
                    // -0.5, plain -2048, is limited to entry 0 and gives 10000.
                    want = enc == 0   ? 5000 + int(v)
                           : enc == 1 ? 10000 + (int(v) >> 4)
                                      : 10000 + (plain < 0 ? 0 : plain > 4095 ? 4095 : plain);
                  }
                }
                EXPECT_EQ(out.data[e][p], want)
                    << family_names[f] << " enc " << enc << " elnum " << elnum << " constbg "
                    << constbg << " lut " << lut << " line " << e << " pixel " << p;
              }
          }
        }
  }
}

TEST(HostToFixLine, ConstantValues) {
  struct Case {
    // Becomes the constant alpha. Without tables only the 32-bit range limits the result, so 1.5
    // gives 6144; with them the value is an index and stops at 4095.
    float c;
    int lut;
    int32_t want;
  } cases[] = {
      {0.3f, 0, 1228}, {-0.5f, 0, -2048}, {1.5f, 0, 6144}, {NaN, 0, 0}, {INF, 0, INT_MAX}, {-1e9f, 0, INT_MIN},
      {-0.5f, 1, 10000}, {1.0f, 1, 10000 + 4095}, {1.5f, 1, 10000 + 4095}, {NaN, 1, 10000},
  };
  for (const Case &c : cases) {
    std::unique_ptr<FakeInputLut> tables;
    if (c.lut) tables = std::make_unique<FakeInputLut>();
    HostImage img(make_info(PTYPE_A8, 1, 1));
    // For a8, constbg 1 puts the constant alpha into all four lines, so every line has to show the
    // same value.
    img.info.constbg = 1;
    img.info.const_a = c.c;
    Lines out;
    convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 1, 1, 0, c.lut, 4, 0);
    for (int e = 0; e < 4; e++) EXPECT_EQ(out.data[e][0], c.want) << c.c << " lut " << c.lut;
  }
  // l8 with constbg 2 reads no pixel: the blue constant in every line.
  HostImage img(make_info(PTYPE_L8, 3, 1));
  img.info.constbg = 2;
  // 0.9 and 0.8 would give 3686 and 3276, so a result of 1024 points to blue.
  img.info.const_r = 0.9f, img.info.const_g = 0.8f, img.info.const_b = 0.25f;
  Lines out;
  convert_native_to_fix_line(&img.info, img.pixel(0, 0), out.ptr, 3, 1, 0, 0, 3, 0);
  for (int e = 0; e < 3; e++)
    for (int p = 0; p < 3; p++) EXPECT_EQ(out.data[e][p], 1024);
}

TEST(HostToFixLine, RefusedPairsReportAndFillBackground) {
  struct Case {
    int32_t ptype;
    int elnum;
    // A type that accepts other counts is reported with the count asked for; a type that accepts
    // none is reported by its number and name.
    const char *message;
  } cases[] = {
      {PTYPE_RGB8, 4, "No native->fix line conv for rgb8 to 4"},
      {PTYPE_RGB16, 1, "No native->fix line conv for rgb16 to 1"},
      {PTYPE_RGBF, 2, "No native->fix line conv for rgbF to 2"},
      {PTYPE_RGBA8, 2, "No native->fix line conv for rgba8 to 2"},
      {PTYPE_RGBAF, 1, "No native->fix line conv for rgbaF to 1"},
      {PTYPE_A16, 2, "No native->fix line conv for a16 to 2"},
      {PTYPE_AF, 2, "No native->fix line conv for aF to 2"},
      {PTYPE_L8, 2, "No native->fix line conv for l8 to 2"},
      {PTYPE_LF, 4, "No native->fix line conv for lF to 4"},
      {PTYPE_LA16, 5, "No native->fix line conv for la16 to 5"},
      {PTYPE_LAF, 0, "No native->fix line conv for laF to 0"},
      {PTYPE_BGRA8, 4, "No native->fix line conv for ptype 5 = bgra8"},
      {PTYPE_BGR8, 3, "No native->fix line conv for ptype 3 = bgr8"},
      {PTYPE_BGRA16, 3, "No native->fix line conv for ptype 9 = bgra16"},
      {PTYPE_ARGB16, 4, "No native->fix line conv for ptype 10 = argb16"},
      {PTYPE_RGBA16Z, 4, "No native->fix line conv for ptype 14 = rgba16z"},
      {PTYPE_NONE, 1, "No native->fix line conv for ptype 0 =    ?"},
      {40, 3, "No native->fix line conv for ptype 40 = 28??"},
  };
  for (const Case &c : cases) {
    vztest::ErrorCapture errors;
    Q_RasterInfo info = make_info(PTYPE_RGBA8, 2, 1);
    // Set after make_info, so that the descriptor is otherwise the same for each case, including
    // the type number 40.
    info.ptype = c.ptype;
    info.channel_set = CSET_RGBA;
    info.const_r = 0.25f, info.const_g = 0.5f, info.const_b = 0.75f, info.const_a = 1.0f;
    // Holds two pixels of four 32-bit slots, the size needed by the float types in the list.
    uint8_t pixels8[32] = {};
    Lines out;
    convert_native_to_fix_line(&info, pixels8, out.ptr, 2, 1, 0, 0, c.elnum, 0);
    ASSERT_EQ(errors.count(), 1u) << c.message;
    EXPECT_TRUE(errors.has(8, c.message)) << errors.texts()[0];
    // The wanted lines hold the background pixel over the run; nothing else moves.
    int32_t bg[4] = {CANARY, CANARY, CANARY, CANARY};
    // The expected fill is whatever get_src_bg_pixel gives for this descriptor and count, so the
    // two functions have to agree.
    get_src_bg_pixel(&info, c.elnum, bg);
    for (int e = 0; e < 4; e++)
      for (int p = 0; p < 8; p++) {
        // With elnum 5 or 0 no line may change: there are only four line pointers, and a count of
        // zero asks for none.
        int32_t want = (e < c.elnum && c.elnum <= 4 && p < 2) ? bg[e] : CANARY;
        EXPECT_EQ(out.data[e][p], want) << c.message << " line " << e << " pixel " << p;
      }
  }
}

TEST(HostToFixLine, RefusedEmptyRunStillReports) {
  vztest::ErrorCapture errors;
  Q_RasterInfo info = make_info(PTYPE_RGB8, 1, 1);
  Lines out;
  // The run is empty and the pixel pointer is null, so the report must not depend on there being
  // pixels, and the source must not be read.
  convert_native_to_fix_line(&info, nullptr, out.ptr, 0, 1, 0, 0, 4, 0);
  EXPECT_TRUE(errors.has(8, "No native->fix line conv for rgb8 to 4"));
  EXPECT_EQ(out.data[0][0], CANARY);
}

// The byte pass between host rows is taken only where the plain 8-bit rules
// put every element back in its own slot, with the alpha slot as the
// destination's slot map says; anything else is declined with the
// destination untouched, and the pixel loop converts as usual.
TEST(BytePairLine, TakenOnlyWhereEveryElementKeepsItsSlot) {
  using namespace h2f;
  // Adds two rows byte by byte through fix values. Byte 0 of each pixel is alpha and follows the
  // rule passed in: added like the others, set to 255, or, for BYTE_ALPHA_KEPT, not written.
  const auto sum = [](const uint8_t *a, const uint8_t *b, uint8_t *d, ptrdiff_t pixels, int alpha) {
    for (ptrdiff_t i = 0; i < 4 * pixels; i++)
      if (i % 4 != 0 || alpha == BYTE_ALPHA_COMPUTED)
        d[i] = byte_from_fix(fix_from_byte(a[i]) + fix_from_byte(b[i]));
      else if (alpha == BYTE_ALPHA_OPAQUE)
        d[i] = 255;
    return true;
  };
  std::vector<uint8_t> a(32), b(32);
  // The sums start at 200, rise by 6 per byte and pass 255 at i = 10, so both plain and clamped
  // results occur. At i = 29 the product 9 * i = 261 wraps to 5.
  for (int i = 0; i < 32; i++) a[i] = static_cast<uint8_t>(9 * i), b[i] = static_cast<uint8_t>(200 - 3 * i);
  // (a << 4 | a >> 4) + (b << 4 | b >> 4), clamped to 4095, top 8 bits.
  const auto summed = [&](int i) {
    // Works out the result without the fix helpers the kernel uses. For i = 5, the bytes 45 and
    // 185 become 722 and 2971, and 3693 >> 4 = 230. For i = 20, 180 and 140 add up to 5139, which
    // is cut to 4095 and gives 255.
    return std::min(4095, ((a[i] << 4) | (a[i] >> 4)) + ((b[i] << 4) | (b[i] >> 4))) >> 4;
  };

  // Shares the alpha field with the BYTE_ALPHA_ values, so it has to differ from all of them.
  enum { DECLINED = -1 };
  struct Case {
    const char *what;
    int elnum;
    int32_t src_ptype, src_constbg, dest_ptype, alpha_mode;
    int alpha;  // the alpha slot's rule, or DECLINED
  };
  // Four elements are taken only from rgba8 to rgba8 with no constants and alpha mode 1. With
  // three, the destination's alpha byte is extra: modes 1 and 3 set it to 255, mode 2 leaves it,
  // and mode 0 is declined. A constant source alpha does not matter there, because three elements
  // do not include alpha.
  const Case kCases[] = {
      {"rgba8, four", 4, PTYPE_RGBA8, 0, PTYPE_RGBA8, 1, BYTE_ALPHA_COMPUTED},
      {"rgba8 alpha mode 2", 4, PTYPE_RGBA8, 0, PTYPE_RGBA8, 2, DECLINED},
      {"rgb8 source, four", 4, PTYPE_RGB8, 0, PTYPE_RGBA8, 1, DECLINED},
      {"rgba16 source", 4, PTYPE_RGBA16, 0, PTYPE_RGBA8, 1, DECLINED},
      {"constant colour", 4, PTYPE_RGBA8, 4, PTYPE_RGBA8, 1, DECLINED},
      {"constant alpha, four", 4, PTYPE_RGBA8, 1, PTYPE_RGBA8, 1, DECLINED},
      {"la8 destination", 4, PTYPE_RGBA8, 0, PTYPE_LA8, 1, DECLINED},
      {"rgba16 destination", 4, PTYPE_RGBA8, 0, PTYPE_RGBA16, 1, DECLINED},
      {"rgb8 destination, four", 4, PTYPE_RGBA8, 0, PTYPE_RGB8, 1, DECLINED},
      {"rgb8 into rgb8", 3, PTYPE_RGB8, 0, PTYPE_RGB8, 1, BYTE_ALPHA_KEPT},
      {"rgb8 into rgba8 mode 1", 3, PTYPE_RGB8, 0, PTYPE_RGBA8, 1, BYTE_ALPHA_OPAQUE},
      {"rgb8 into rgba8 mode 2", 3, PTYPE_RGB8, 0, PTYPE_RGBA8, 2, BYTE_ALPHA_KEPT},
      {"rgb8 into rgba8 mode 3", 3, PTYPE_RGB8, 0, PTYPE_RGBA8, 3, BYTE_ALPHA_OPAQUE},
      {"rgb8 into rgba8 mode 0", 3, PTYPE_RGB8, 0, PTYPE_RGBA8, 0, DECLINED},
      {"rgba8 constant alpha, three", 3, PTYPE_RGBA8, 1, PTYPE_RGBA8, 1, BYTE_ALPHA_OPAQUE},
      {"rgb8 constant colour", 3, PTYPE_RGB8, 4, PTYPE_RGB8, 1, DECLINED},
      {"two elements", 2, PTYPE_RGBA8, 0, PTYPE_RGBA8, 1, DECLINED},
  };
  for (const Case &c : kCases) {
    Q_RasterInfo src = make_info(c.src_ptype, 8, 1);
    src.constbg = c.src_constbg;
    // The second source has the plain 8-bit type that fits three or four elements, so in those
    // cases it is not the reason for declining.
    const Q_RasterInfo other = make_info(c.elnum == 4 ? PTYPE_RGBA8 : PTYPE_RGB8, 8, 1);
    const Q_RasterInfo dest = make_info(c.dest_ptype, 8, 1);
    // No expected sum equals 0xa5 (165), so a byte that was left alone can be told from one that
    // was written.
    std::vector<uint8_t> out(32, 0xa5);
    const bool taken = convert_byte_pair_line(sum, c.elnum, &src, a.data(), &other, b.data(), &dest, out.data(), 8,
                                              c.alpha_mode, 0, 0);
    ASSERT_EQ(taken, c.alpha != DECLINED) << c.what;
    for (int i = 0; i < 32; i++) {
      // A declined call must leave all 32 bytes as they were; a taken one is checked byte by byte,
      // with its own rule for every fourth byte.
      const int want = c.alpha == DECLINED                            ? 0xa5
                       : i % 4 != 0 || c.alpha == BYTE_ALPHA_COMPUTED ? summed(i)
                       : c.alpha == BYTE_ALPHA_KEPT                   ? 0xa5
                                                                      : 255;
      ASSERT_EQ(out[i], want) << c.what << ", byte " << i;
    }
  }

  const Q_RasterInfo rgba8 = make_info(PTYPE_RGBA8, 8, 1);
  std::vector<uint8_t> out(32, 0xa5);
  {
    // The inner scope removes the tables again before the next check, which needs the lut flag set
    // but no tables present.
    FakeInputLut tables;
    EXPECT_FALSE(convert_byte_pair_line(sum, 4, &rgba8, a.data(), &rgba8, b.data(), &rgba8, out.data(), 8, 1, 1, 0));
  }
  // The flag alone, without tables, reads plain samples.
  EXPECT_TRUE(convert_byte_pair_line(sum, 4, &rgba8, a.data(), &rgba8, b.data(), &rgba8, out.data(), 8, 1, 1, 0));
  // Byte 5 adds 45 and 185, giving 230.
  EXPECT_EQ(out[5], summed(5));
  // A destination over a source, and nothing to do.
  EXPECT_FALSE(convert_byte_pair_line(sum, 4, &rgba8, a.data(), &rgba8, b.data(), &rgba8, a.data() + 4, 7, 1, 0, 0));
  // For a pair of rows, a destination that starts exactly at a source is declined too, unlike the
  // row and constant form below.
  EXPECT_FALSE(convert_byte_pair_line(sum, 4, &rgba8, a.data(), &rgba8, b.data(), &rgba8, b.data(), 8, 1, 0, 0));
  EXPECT_FALSE(convert_byte_pair_line(sum, 4, &rgba8, a.data(), &rgba8, b.data(), &rgba8, out.data(), 0, 1, 0, 0));

  // Over one row and a constant: the row itself may be the destination (a
  // host rendering in place), another overlap may not; the constant goes to
  // its elements' slots.
  const auto plus_slots = [](const uint8_t *src, const fix *c, uint8_t *d, ptrdiff_t pixels, int, bool) {
    for (ptrdiff_t i = 0; i < 4 * pixels; i++) d[i] = byte_from_fix(fix_from_byte(src[i]) + c[i % 4]);
  };
  const fix consts[4] = {16, 32, 48, 64};  // elements 0..3: red, green, blue, alpha
  // A copy, because the row is overwritten in place while a is still needed to work out the
  // expected bytes.
  std::vector<uint8_t> row = a;
  ASSERT_TRUE(
      convert_byte_const_line(plus_slots, 4, consts, false, &rgba8, row.data(), &rgba8, row.data(), 8, 1, 0, 0));
  // Element e belongs in slot 3 - e, so byte 0 gets alpha's 64 and byte 3 gets red's 16: there 27
  // becomes 433, and 449 >> 4 = 28. Byte 28 needs the clamp, as 4047 + 64 = 4111 would otherwise
  // give 256, which does not fit a byte.
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(row[i], std::min(4095, ((a[i] << 4) | (a[i] >> 4)) + consts[3 - i % 4]) >> 4) << i;
  EXPECT_FALSE(
      convert_byte_const_line(plus_slots, 4, consts, false, &rgba8, row.data(), &rgba8, row.data() + 4, 7, 1, 0, 0));
  const Q_RasterInfo rgb8 = make_info(PTYPE_RGB8, 8, 1);
  // Four elements need a source alpha, which rgb8 does not supply, so the constant form declines
  // this as the pair form does.
  EXPECT_FALSE(convert_byte_const_line(plus_slots, 4, consts, false, &rgb8, a.data(), &rgba8, out.data(), 8, 1, 0, 0));
}
