// Integer host pixels and engine values, checked against the rules written
// out pixel by pixel: 8-bit runs into lines and planes with every byte value
// in every slot, every element count and constant case, 1 to 37 pixels from
// unaligned host bytes into unaligned outputs; lines back into 8- and 16-bit
// pixels over fix values from INT32_MIN to INT32_MAX under every alpha mode;
// the 8-bit alpha copy, apart and overlapping. The 8-bit runs into lines
// are checked at every vector level the machine has, the portable loops
// alone included, with runs of one or more whole vectors and tails.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/simd8.h"
#include "convert/tests/fix_to_host_test_util.h"
#include "convert/tests/host_to_fix_test_util.h"
#include "runtime/testing/testing.h"

namespace {

// The vector levels of the 8-bit line loops this machine offers, none first.
std::vector<int> vector_levels() {
  const int saved = convert_simd::limit_level(convert_simd::LEVEL_AVX2);
  const int top = convert_simd::level();
  convert_simd::limit_level(saved);
  std::vector<int> levels;
  for (int l = convert_simd::LEVEL_NONE; l <= top; l++) levels.push_back(l);
  return levels;
}

// Runs the vector loops at no more than one level while it lives.
struct VectorLevel {
  int saved;
  explicit VectorLevel(int level) : saved(convert_simd::limit_level(level)) {}
  ~VectorLevel() { convert_simd::limit_level(saved); }
  VectorLevel(const VectorLevel &) = delete;
  VectorLevel &operator=(const VectorLevel &) = delete;
};

// Lengths past one and two whole vectors of 16 pixels, with tails.
const int LONG_RUNS[] = {47, 48, 49, 63, 64, 65, 100};

// --- Host to fix ------------------------------------------------------------

// The 8-bit rule: 0 -> 0, 128 -> 2056, 255 -> 4095.
int32_t eight(int v) { return (v << 4) | (v >> 4); }

// Each family with the slots its elements read, by element count: A alpha,
// L luminance (slot G), R G B colour; "" where the count is refused.
struct FamilyCase {
  int32_t ptype;
  const char *name;
  const char *roles[4];
};
const FamilyCase FAMILIES[] = {
    {PTYPE_A8, "a8", {"A", "", "AAA", "AAAA"}},
    {PTYPE_L8, "l8", {"L", "", "LLL", ""}},
    {PTYPE_LA8, "la8", {"L", "LA", "LLL", "LLLA"}},
    {PTYPE_RGB8, "rgb8", {"", "", "RGB", ""}},
    {PTYPE_RGBA8, "rgba8", {"", "", "RGB", "RGBA"}},
};

// Which roles take the constant colour for a constbg, by family and count.
bool colour_from_constant(int32_t ptype, int n, int constbg) {
  switch (ptype) {
    case PTYPE_L8: return constbg == 2;
    case PTYPE_LA8: return (n == 2 || n == 4) ? (constbg == 2 || constbg == 3) : constbg == 2;
    case PTYPE_RGB8: return constbg == 4;
    case PTYPE_RGBA8: return n == 4 ? (constbg == 4 || constbg == 5) : constbg == 4;
    default: return false;
  }
}
bool alpha_from_constant(int32_t ptype, int n, int constbg) {
  switch (ptype) {
    case PTYPE_A8: return constbg == 1;
    case PTYPE_LA8: return (n == 2 || n == 4) && (constbg == 1 || constbg == 3);
    case PTYPE_RGBA8: return n == 4 && (constbg == 1 || constbg == 5);
    default: return false;
  }
}

// The constant colour: exact in fix (1024, 2048, 3072, 512), and table
// entries 10000 + those with the stand-in input tables.
constexpr float K_R = 0.25f, K_G = 0.5f, K_B = 0.75f, K_A = 0.125f;
int32_t constant_fix(float c, bool lut) { return static_cast<int32_t>(c * 4096.0f) + (lut ? 10000 : 0); }

// A row of 256 + 40 pixels, three spare bytes in front for unaligned starts:
// slot k of pixel i is (i * (2k + 1) + 61k) mod 256, so over the first 256
// pixels every slot takes every value, each slot in its own order.
struct SourceRow {
  static constexpr int PIXELS = 296;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(PIXELS * 4 + 3);
  // Pixel i with its first byte `skew` bytes past the row start.
  std::vector<uint8_t> at_skew(int skew) const {
    std::vector<uint8_t> b(bytes.size(), 0xEE);
    for (int i = 0; i < PIXELS; i++)
      for (int k = 0; k < 4; k++) b[skew + i * 4 + k] = static_cast<uint8_t>((i * (2 * k + 1) + 61 * k) & 255);
    return b;
  }
};

// The value element e of pixel p (slots A, B, G, R) converts to.
int32_t expected_element(const FamilyCase &f, int n, int e, const uint8_t *p, int constbg, bool lut) {
  const char role = f.roles[n - 1][e];
  if (role == 'A') return alpha_from_constant(f.ptype, n, constbg) ? constant_fix(K_A, lut) : eight(p[0]);
  if (colour_from_constant(f.ptype, n, constbg)) {
    // Luminance takes the blue constant.
    float c = role == 'R' ? K_R : role == 'G' ? K_G : K_B;
    return constant_fix(c, lut);
  }
  const int slot = role == 'R' ? 3 : role == 'B' ? 1 : 2;  // luminance and green: slot G
  return lut ? 5000 + p[slot] : eight(p[slot]);
}

// Converts `count` pixels from `src` into elements `first` .. of n outputs,
// by the line path (int32 lines) or the image path's source converter (int16
// planes); returns the outputs widened to int32, canaries included.
std::vector<std::vector<int32_t>> convert_run(bool planes, Q_RasterInfo *r, const uint8_t *src, int n,
                                              int first, int count, bool lut, int length) {
  std::vector<std::vector<int32_t>> out(4, std::vector<int32_t>(length, 0x5a5a5a5a));
  if (!planes) {
    int32_t *lines[4];
    for (int e = 0; e < 4; e++) lines[e] = out[e].data() + first;
    convert_native_to_fix_line(r, src, lines, count, 1, 0, lut ? 1 : 0, n, 0);
    return out;
  }
  std::vector<std::vector<int16_t>> p(4, std::vector<int16_t>(length, 0x5a5a));
  int16_t *pp[4] = {p[0].data(), p[1].data(), p[2].data(), p[3].data()};
  source_converter c = select_source_converter(r->ptype, n, lut ? 1 : 0);
  EXPECT_NE(c, nullptr);
  if (c != nullptr) c(src, pp, count, 0, first, 1, 0, 0, r);
  for (int e = 0; e < 4; e++)
    for (int i = 0; i < length; i++) out[e][i] = p[e][i] == 0x5a5a ? 0x5a5a5a5a : p[e][i];
  return out;
}

TEST(IntegerRuns, HostPixelsToLinesAndPlanesFollowTheSampleRules) {
  vztest::ErrorCapture errors;
  const SourceRow row;
  // (first pixel, length): the whole 256-value sweep, then short runs.
  std::vector<std::pair<int, int>> runs = {{0, 256}, {3, 256}};
  for (int len = 1; len <= 37; len++)
    for (int first : {0, 1, 130, 255}) runs.push_back({first, len});
  for (int len : LONG_RUNS)
    for (int first : {0, 5, 190}) runs.push_back({first, len});
  for (int level : vector_levels()) {
    VectorLevel at_level(level);
    SCOPED_TRACE("vector level " + std::to_string(level));
    for (int lut = 0; lut < 2; lut++) {
      std::unique_ptr<h2f::FakeInputLut> tables;
      if (lut) tables = std::make_unique<h2f::FakeInputLut>();
      for (const FamilyCase &f : FAMILIES)
        for (int n = 1; n <= 4; n++) {
          if (f.roles[n - 1][0] == '\0') continue;
          for (int constbg = 0; constbg <= 5; constbg++)
            for (int planes = 0; planes < 2; planes++)
              for (int skew = 0; skew < 4; skew++) {
                const std::vector<uint8_t> bytes = row.at_skew(skew);
                Q_RasterInfo r = h2f::make_info(f.ptype, SourceRow::PIXELS, 1);
                r.const_r = K_R, r.const_g = K_G, r.const_b = K_B, r.const_a = K_A;
                r.constbg = constbg;
                for (auto [first, len] : runs) {
                  SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(n) + (planes ? " planes" : " lines") +
                               " constbg " + std::to_string(constbg) + " lut " + std::to_string(lut) + " skew " +
                               std::to_string(skew) + " first " + std::to_string(first) + " length " +
                               std::to_string(len));
                  const int out_first = (first + skew) % 4;  // unaligned output starts too
                  const int length = out_first + len + 2;
                  const uint8_t *src = bytes.data() + skew + first * 4;
                  auto out = convert_run(planes, &r, src, n, out_first, len, lut, length);
                  bool same = true;
                  for (int e = 0; e < 4 && same; e++)
                    for (int i = 0; i < length && same; i++) {
                      const bool written = e < n && i >= out_first && i < out_first + len;
                      const int32_t want =
                          written ? expected_element(f, n, e, src + (i - out_first) * 4, constbg, lut) : 0x5a5a5a5a;
                      if (out[e][i] != want) {
                        ADD_FAILURE() << "element " << e << " index " << i << ": " << out[e][i] << " != " << want;
                        same = false;
                      }
                    }
                  if (!same) return;
                }
              }
        }
    }
  }
  EXPECT_EQ(errors.count(), 0u);
}

// --- Fix to host ------------------------------------------------------------

// Fix values from INT32_MIN to INT32_MAX: the extremes, large negatives,
// every value of -17 .. 4112 and large positives.
std::vector<fix> fix_values() {
  std::vector<fix> v = {INT_MIN, INT_MIN + 1, -1000000000, -65536, -4097, -4096, -4095, -256, -18};
  for (int x = -17; x <= 4112; x++) v.push_back(x);
  for (fix x : {4113, 5000, 8191, 8192, 65535, 65536, 1 << 20, 1000000000, INT_MAX - 1, INT_MAX}) v.push_back(x);
  return v;
}

// The row the slot table gives for 8- or 16-bit pixels: bytes are the row
// before the call, the first pixel `at` bytes in.
std::vector<uint8_t> expected_row(std::vector<uint8_t> bytes, size_t at, const fix *const lines[4], int count,
                                  int elnum, const f2h::TypeCase &t, int mode, bool lut) {
  const f2h::Expect e = f2h::expected(elnum, t.fam, mode);
  const int sb = f2h::slot_bytes(t.depth);
  for (int j = 0; j < count; j++)
    for (int s = 0; s < 4; s++) {
      const int feed = e.slot[s];
      if (feed == f2h::KEPT) continue;
      const double v = feed == f2h::OPQ ? f2h::opaque(t.depth) : f2h::encode(t.depth, lines[feed][j], lut && s != 0);
      uint8_t *slot = bytes.data() + at + (j * 4 + s) * sb;
      if (sb == 1) {
        *slot = static_cast<uint8_t>(v);
      } else {
        const uint16_t u = static_cast<uint16_t>(v);
        memcpy(slot, &u, 2);
      }
    }
  return bytes;
}

// The first byte where two rows differ, for a readable failure.
std::string first_difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " +
             std::to_string(got[i]) + " != " + std::to_string(want[i]);
  return "";
}

// 8- and 16-bit pixels (the float ones are written one slot at a time).
TEST(IntegerRuns, LinesToHostPixelsFollowTheSlotTablesOverTheWholeFixRange) {
  vztest::ErrorCapture errors;
  f2h::install_luts([](int c) { return static_cast<uint8_t>(255 - c / 16); }, [](int c) { return 4095 - c; });
  const std::vector<fix> values = fix_values();
  const int nv = static_cast<int>(values.size());
  // Line k holds the values turned by 977 k, so the elements of a pixel differ.
  std::vector<fix> data[4];
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < nv; j++) data[k].push_back(values[(j + 977 * k) % nv]);
  std::vector<std::pair<int, int>> runs = {{0, nv}};
  for (int len = 1; len <= 37; len++)
    for (int first : {0, 1, 2, 3, 4, 5, 6, 7, nv - 37}) runs.push_back({first, len});
  for (int len : LONG_RUNS)
    for (int first : {0, 3, nv - 100}) runs.push_back({first, len});
  for (int level : vector_levels()) {
    VectorLevel at_level(level);
    SCOPED_TRACE("vector level " + std::to_string(level));
    for (const f2h::TypeCase &t : f2h::TYPES) {
      if (t.depth == f2h::DF) continue;
      const int sb = f2h::slot_bytes(t.depth);
      Q_RasterInfo r = {};
      r.ptype = t.ptype, r.bits_per_channel = 8 * sb, r.bytes_per_pixel = 4 * sb;
      for (int elnum = 1; elnum <= 4; elnum++)
        for (int mode = 1; mode <= 3; mode++) {
          if (!f2h::expected(elnum, t.fam, mode).accepted) continue;
          for (int lut = 0; lut < 2; lut++)
            for (auto [first, len] : runs) {
              const int skew = (first + elnum + mode) % 4;  // unaligned host bytes
              SCOPED_TRACE(std::to_string(elnum) + " -> " + t.msg + " mode " + std::to_string(mode) + " lut " +
                           std::to_string(lut) + " first " + std::to_string(first) + " length " +
                           std::to_string(len) + " skew " + std::to_string(skew));
              const fix *lines[4] = {data[0].data() + first, data[1].data() + first, data[2].data() + first,
                                     data[3].data() + first};
              std::vector<uint8_t> bytes((len + 2) * 4 * sb + 3);
              for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
              const std::vector<uint8_t> want =
                  expected_row(bytes, skew, lines, len, elnum, t, mode, lut);
              convert_fix_line_to_native(lines, bytes.data() + skew, elnum, &r, len, 1, mode, lut ? 5 : 0);
              ASSERT_EQ(bytes, want) << first_difference(bytes, want);
            }
        }
    }
  }
  output_lut_8bit = nullptr;
  output_lut_4096 = nullptr;
  EXPECT_EQ(errors.count(), 0u);
}

// --- Alpha copy -------------------------------------------------------------

TEST(IntegerRuns, AlphaCopyBetweenEightBitTypesApartAndOverlapping) {
  vztest::ErrorCapture errors;
  const int32_t sources[] = {PTYPE_A8, PTYPE_LA8, PTYPE_RGBA8};
  const int32_t dests[] = {PTYPE_LA8, PTYPE_RGBA8};
  // Both runs in one buffer: the source `shift` pixels past the destination
  // (apart from 40 on, overlapping below), `skew` bytes off alignment.
  for (int32_t sp : sources)
    for (int32_t dp : dests)
      for (int shift : {-2, -1, 0, 1, 3, 40, 300})
        for (int len : {1, 2, 7, 8, 9, 16, 31, 37, 256})
          for (int skew = 0; skew < 4; skew++) {
            SCOPED_TRACE(std::to_string(sp) + " -> " + std::to_string(dp) + " shift " + std::to_string(shift) +
                         " length " + std::to_string(len) + " skew " + std::to_string(skew));
            const int base = 8;  // room for negative shifts
            std::vector<uint8_t> bytes((base + 300 + 256 + 8) * 4 + 3);
            for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
            uint8_t *dest = bytes.data() + skew + base * 4;
            const uint8_t *src = dest + shift * 4;
            // One slot at a time, in order: what the copy is defined as.
            std::vector<uint8_t> want = bytes;
            for (int i = 0; i < len; i++) want[skew + base * 4 + i * 4] = want[skew + (base + shift) * 4 + i * 4];
            copy_alpha(dest, dp, src, sp, len);
            ASSERT_EQ(bytes, want) << first_difference(bytes, want);
          }
  EXPECT_EQ(errors.count(), 0u);
}

}  // namespace
