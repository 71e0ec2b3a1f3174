// The line forms of the hue shifts against the per-pixel routines, bit for
// bit: over every colour 8-bit input gives, over 16-bit levels, over random
// and extreme int32 colours and shifts, and at every short length and start
// so that partial blocks are covered. The byte forms against the routines
// through the 8-bit rules, over every 8-bit colour.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/fixmath.h"
#include "runtime/fixvec.h"

namespace {

// Channels of a line and what each form makes of them.
struct HueLine {
  std::vector<fix> r, g, b;
  std::vector<revs> shift;

  explicit HueLine(size_t n) : r(n), g(n), b(n), shift(n) {}
  int size() const { return static_cast<int>(r.size()); }
};

// A line form and the per-pixel routine it must match.
using LineAt = void (*)(int, const fix *, const fix *, const fix *, const revs *, int, fix *, fix *, fix *, int);
using Line = void (*)(const fix *, const fix *, const fix *, const revs *, int, fix *, fix *, fix *, int);
struct Routine {
  const char *name;
  Line line;       // the public form, at the machine's level
  LineAt line_at;  // the form at a given level
  void (*pixel)(fix, fix, fix, revs, fix *, fix *, fix *);
};
const Routine kPlain = {"hue shift", fix_hue_shift_line, fix_hue_shift_line_at, fix_hue_shift_ptrs};
const Routine kKeepLuma = {"hue shift keeping luma", fix_hue_shift_preserve_luma_line,
                           fix_hue_shift_preserve_luma_line_at, fix_hue_shift_preserve_luma_ptrs};
const Routine kRoutines[] = {kPlain, kKeepLuma};

// The levels to hold to the per-pixel routines: every level this machine
// runs (0 portable, 1 AVX2, 2 AVX-512), and with_public the public form (-1),
// which runs the widest.
std::vector<int> levels(bool with_public = false) {
  std::vector<int> out;
  if (with_public) out.push_back(-1);
  for (int level = 0; level <= fix_hue_line_level(); ++level) out.push_back(level);
  return out;
}

// The line form f at level (-1 the public form).
void run_line(const Routine &f, int level, const fix *r, const fix *g, const fix *b, const revs *shift,
              int shift_step, fix *out_r, fix *out_g, fix *out_b, int n) {
  if (level < 0)
    f.line(r, g, b, shift, shift_step, out_r, out_g, out_b, n);
  else
    f.line_at(level, r, g, b, shift, shift_step, out_r, out_g, out_b, n);
}

// Runs the line form at every level over the whole line (one shift for all
// when constant_shift, else the line of shifts) and returns the number of
// pixels that differ from the per-pixel routine; reports the first few.
int count_mismatches(const Routine &f, const HueLine &in, bool constant_shift, bool with_public = false) {
  const int n = in.size();
  std::vector<fix> pr(n), pg(n), pb(n);
  for (int i = 0; i < n; ++i)
    f.pixel(in.r[i], in.g[i], in.b[i], constant_shift ? in.shift[0] : in.shift[i], &pr[i], &pg[i], &pb[i]);
  int bad = 0;
  for (int level : levels(with_public)) {
    std::vector<fix> lr(n), lg(n), lb(n);
    run_line(f, level, in.r.data(), in.g.data(), in.b.data(), in.shift.data(), constant_shift ? 0 : 1,
             lr.data(), lg.data(), lb.data(), n);
    for (int i = 0; i < n; ++i) {
      if (pr[i] == lr[i] && pg[i] == lg[i] && pb[i] == lb[i]) continue;
      if (++bad <= 5)
        ADD_FAILURE() << f.name << " at level " << level << ": rgb " << in.r[i] << " " << in.g[i] << " "
                      << in.b[i] << " shift " << (constant_shift ? in.shift[0] : in.shift[i]) << ": per pixel "
                      << pr[i] << " " << pg[i] << " " << pb[i] << ", line " << lr[i] << " " << lg[i] << " "
                      << lb[i];
    }
  }
  return bad;
}

// Shifts: none, the usual 0.3 turn, negative, more than a turn, half a turn.
const revs kShifts[] = {0, 1229, -700, 4096 + 1365, 2048};

// Every colour of 8-bit levels at every shift of kShifts.
void check_every_eight_bit_colour(const Routine &f) {
  // The 8-bit converter's levels: v -> (v << 4) | (v >> 4).
  fix level[256];
  for (int v = 0; v < 256; ++v) level[v] = (v << 4) | (v >> 4);
  HueLine line(256);
  int bad = 0;
  for (revs shift : kShifts) {
    line.shift[0] = shift;
    for (int r = 0; r < 256; ++r)
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          line.r[b] = level[r];
          line.g[b] = level[g];
          line.b[b] = level[b];
        }
        bad += count_mismatches(f, line, true);
        if (bad > 20) return;
      }
  }
  EXPECT_EQ(bad, 0);
}

TEST(HueLine, EveryEightBitColourAtSeveralShifts) { check_every_eight_bit_colour(kPlain); }
TEST(HueLine, EveryEightBitColourAtSeveralShiftsKeepingLuma) { check_every_eight_bit_colour(kKeepLuma); }

TEST(HueLine, EverySixteenBitLevelOfEachChannelAgainstASpreadOfTheOthers) {
  // 16-bit input gives the levels 0 .. 4095. Each channel in turn runs over
  // all of them while the other two take every 65th level and the top.
  std::vector<fix> spread;
  for (fix v = 0; v < 4096; v += 65) spread.push_back(v);
  spread.push_back(4095);
  HueLine line(4096);
  int bad = 0;
  for (const Routine &f : kRoutines)
    for (int full = 0; full < 3; ++full)
      for (fix a : spread)
        for (fix c : spread) {
          for (int i = 0; i < 4096; ++i) {
            fix *ch[3] = {&line.r[i], &line.g[i], &line.b[i]};
            *ch[full] = i;
            *ch[(full + 1) % 3] = a;
            *ch[(full + 2) % 3] = c;
          }
          line.shift[0] = kShifts[(a + c) % 5];
          bad += count_mismatches(f, line, true);
          if (bad > 20) return;
        }
  EXPECT_EQ(bad, 0);
}

// A channel value from one of several families, so that ties, signs,
// wrap-around and huge magnitudes all turn up.
fix random_channel(std::mt19937 &rng, int family) {
  static const fix kEdges[] = {
      INT32_MIN, INT32_MIN + 1, -1073741824, -524288, -46341, -4097,      -4096,         -1,       0, 1,
      4095,      4096,          4097,        46341,   524287, 1073741824, INT32_MAX - 1, INT32_MAX};
  switch (family) {
    case 0:
      return static_cast<fix>(rng());
    case 1:
      return static_cast<fix>(rng() % 16385) - 4096;  // a little outside 0 .. 1
    case 2:
      return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    case 3:
      return static_cast<fix>(rng() % 4096);
    default:
      return static_cast<fix>(rng() >> (rng() % 32)) * ((rng() & 1) ? 1 : -1);
  }
}

TEST(HueLine, RandomAndExtremeColoursAndShifts) {
  std::mt19937 rng(16);
  constexpr int kLine = 1000;
  HueLine line(kLine);
  int bad = 0;
  for (int round = 0; round < 3000; ++round) {
    // Every third line keeps to 0 .. 4095 but for a rare value just outside,
    // so that whole blocks of in-range colours and blocks with one stray
    // value both turn up.
    const bool in_range = round % 3 == 0;
    for (int i = 0; i < kLine; ++i) {
      const int family = in_range ? 3 : static_cast<int>(rng() % 5);
      fix r = random_channel(rng, family), g = random_channel(rng, family), b = random_channel(rng, family);
      switch (rng() % (in_range ? 200 : 8)) {  // equal channels, greys, strays, one channel negated
        case 0:
          g = r;
          break;
        case 1:
          b = g;
          break;
        case 2:
          r = g = b;
          break;
        case 3:
          r = in_range ? -1 : -(r & INT32_MAX) - 1;
          break;
        case 4:
          g = in_range ? 4096 : g;
          break;
        default:
          break;
      }
      line.r[i] = r;
      line.g[i] = g;
      line.b[i] = b;
      line.shift[i] = (rng() & 1) ? static_cast<revs>(rng()) : static_cast<revs>(rng() % 12289) - 4096;
    }
    for (const Routine &f : kRoutines) bad += count_mismatches(f, line, round % 2 == 0, true);
    if (bad > 20) break;
  }
  EXPECT_EQ(bad, 0);
}

TEST(HueLine, EveryExtremeTriple) {
  const fix edges[] = {
      INT32_MIN, INT32_MIN + 1, -2147479552, -524288, -46341,     -4096,         -2,       -1, 0, 1, 2,
      4095,      4096,          46341,       524287,  2147479552, INT32_MAX - 1, INT32_MAX};
  HueLine line(0);
  for (fix r : edges)
    for (fix g : edges)
      for (fix b : edges) {
        line.r.push_back(r);
        line.g.push_back(g);
        line.b.push_back(b);
      }
  line.shift.assign(line.r.size(), 0);
  for (const Routine &f : kRoutines)
    for (revs shift : {0, 1229, -700, INT32_MIN, INT32_MAX}) {
      line.shift[0] = shift;
      EXPECT_EQ(count_mismatches(f, line, true), 0) << shift;
    }
}

// How the channels of a short line are drawn: all in 0 .. 4095, all in range
// but one stray value at a random place, or a spread around the range.
enum class Fill { kInRange, kOneStray, kSpread };

TEST(HueLine, EveryShortLengthAndStartWritesExactlyItsPixels) {
  // Lines of 0 .. 67 pixels (several whole blocks and every remainder)
  // starting 0 .. 3 values into their buffers, with a constant shift and with
  // a line of shifts; values around the line must stay untouched.
  constexpr int kPad = 8, kMax = 67;
  constexpr fix kGuard = 0x5A5A5A5A;
  std::mt19937 rng(37);
  for (const Routine &f : kRoutines)
    for (Fill fill : {Fill::kInRange, Fill::kOneStray, Fill::kSpread})
      for (int n = 0; n <= kMax; ++n)
        for (int start = 0; start < 4; ++start)
          for (int step = 0; step < 2; ++step) {
            std::vector<fix> in[3], out[3];
            std::vector<revs> shift(kMax + 2 * kPad);
            for (revs &s : shift) {
              const revs extremes[] = {INT32_MIN, INT32_MAX, -1, 4096};
              s = rng() % 16 == 0 ? extremes[rng() % 4] : static_cast<revs>(rng() % 8192) - 2048;
            }
            for (int c = 0; c < 3; ++c) {
              in[c].resize(kMax + 2 * kPad);
              for (fix &v : in[c])
                v = fill == Fill::kSpread ? static_cast<fix>(rng() % 6000) - 1000
                                          : static_cast<fix>(rng() % 4096);
            }
            if (fill == Fill::kOneStray && n > 0) {
              const fix strays[] = {-1, 4096, INT32_MIN, INT32_MAX};
              in[rng() % 3][start + rng() % n] = strays[rng() % 4];
            }
            for (int level : levels(true)) {
              for (int c = 0; c < 3; ++c) out[c].assign(kMax + 2 * kPad, kGuard);
              run_line(f, level, in[0].data() + start, in[1].data() + start, in[2].data() + start,
                       shift.data() + start, step, out[0].data() + start, out[1].data() + start,
                       out[2].data() + start, n);
              for (int i = 0; i < kMax + 2 * kPad; ++i) {
                const bool inside = i >= start && i < start + n;
                fix want[3] = {kGuard, kGuard, kGuard};
                if (inside)
                  f.pixel(in[0][i], in[1][i], in[2][i], step ? shift[i] : shift[start], &want[0], &want[1],
                          &want[2]);
                for (int c = 0; c < 3; ++c)
                  ASSERT_EQ(out[c][i], want[c]) << f.name << " at level " << level << ": n " << n << " start "
                                                << start << " step " << step << " at " << i << " channel " << c;
              }
            }
          }
}

TEST(HueLine, EmptyAndNegativeLengthsWriteNothing) {
  fix in = 4096, out = 7;
  revs shift = 100;
  for (const Routine &f : kRoutines)
    for (int level : levels(true))
      for (int n : {0, -1, INT_MIN}) {
        run_line(f, level, &in, &in, &in, &shift, 0, &out, &out, &out, n);
        EXPECT_EQ(out, 7) << f.name << " at level " << level << ": " << n;
      }
}

TEST(HueLine, EveryQuotientOfBothDivisions) {
  // In range the hue divides 4096 * x by y and the saturation 4096 * x by y
  // for every 0 <= x <= y <= 4095: the colours (y, x, 0) give the first
  // (hue 4096 * (g - b) / d, d = y), (y, 0, x) its negative, and
  // (y, y - x, y - x) the second (saturation 4096 * d / hi, d = x, hi = y).
  // Keeping the luma divides the same way, so the plain form stands for both.
  int bad = 0;
  for (fix y = 1; y < 4096 && bad <= 20; ++y) {
    HueLine l(3 * (y + 1));
    for (fix x = 0; x <= y; ++x) {
      const int i = 3 * x;
      l.r[i] = y, l.g[i] = x, l.b[i] = 0;
      l.r[i + 1] = y, l.g[i + 1] = 0, l.b[i + 1] = x;
      l.r[i + 2] = y, l.g[i + 2] = y - x, l.b[i + 2] = y - x;
    }
    l.shift[0] = kShifts[y % 5];
    bad += count_mismatches(kPlain, l, true);
  }
  EXPECT_EQ(bad, 0);
}

// The byte form of each routine, and the bytes of a 4-byte pixel it must
// make from src's pixel (alpha, blue, green, red): the routine's results
// through the 8-bit rules, the alpha byte as `alpha` says.
void want_pixel(const Routine &f, const uint8_t *src, const uint8_t *old, revs shift, int alpha, uint8_t *want) {
  fix r, g, b;
  f.pixel(fix_from_byte(src[3]), fix_from_byte(src[2]), fix_from_byte(src[1]), shift, &r, &g, &b);
  want[0] = alpha == 0 ? src[0] : alpha == 1 ? old[0] : 255;
  want[1] = byte_from_fix(b);
  want[2] = byte_from_fix(g);
  want[3] = byte_from_fix(r);
}

TEST(HueBytes, EveryEightBitColourGivesTheRoutinesResultInEightBits) {
  // Lines of the 65,536 colours of one red level, alpha a pattern of its own.
  constexpr int kLine = 65536;
  std::vector<uint8_t> src(4 * kLine), dst(4 * kLine), want(4 * kLine);
  int bad = 0;
  for (const Routine &f : kRoutines) {
    const bool keep_luma = &f != &kRoutines[0];
    for (int red = 0; red < 256 && bad <= 20; ++red) {
      const revs shift = kShifts[red % 5];
      for (int i = 0; i < kLine; ++i) {
        uint8_t *p = &src[4 * static_cast<size_t>(i)];
        p[0] = static_cast<uint8_t>(i * 7 + red), p[1] = static_cast<uint8_t>(i), p[2] = static_cast<uint8_t>(i >> 8);
        p[3] = static_cast<uint8_t>(red);
        want_pixel(f, p, nullptr, shift, 0, &want[4 * static_cast<size_t>(i)]);
      }
      for (int level : levels()) {
        fix_hue_shift_bytes_at(level, src.data(), shift, dst.data(), kLine, 0, keep_luma);
        for (int i = 0; i < kLine; ++i)
          if (std::memcmp(&dst[4 * static_cast<size_t>(i)], &want[4 * static_cast<size_t>(i)], 4) != 0 && ++bad <= 5)
            ADD_FAILURE() << f.name << " at level " << level << ": red " << red << " pixel " << i;
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(HueBytes, EveryLengthAlphaRuleAndPlaceWritesExactlyItsPixels) {
  // 0 .. 99 pixels (whole blocks of every width and every remainder, and
  // more than one chunk of the portable code) of random bytes, apart or in
  // place, each alpha rule; bytes around the pixels must stay untouched.
  constexpr int kPad = 3, kMax = 99;
  std::mt19937 rng(41);
  for (const Routine &f : kRoutines) {
    const bool keep_luma = &f != &kRoutines[0];
    for (int n = 0; n <= kMax; ++n)
      for (int alpha = 0; alpha < 3; ++alpha)
        for (bool in_place : {false, true})
          for (int level : levels()) {
            const revs shift = static_cast<revs>(rng());
            std::vector<uint8_t> src(4 * (kMax + 2 * kPad)), dst(src.size()), want;
            for (uint8_t &v : src) v = static_cast<uint8_t>(rng());
            for (uint8_t &v : dst) v = static_cast<uint8_t>(rng());
            if (in_place) dst = src;
            want = dst;
            for (int i = kPad; i < kPad + n; ++i) want_pixel(f, &src[4 * i], &dst[4 * i], shift, alpha, &want[4 * i]);
            fix_hue_shift_bytes_at(level, (in_place ? dst : src).data() + 4 * kPad, shift, dst.data() + 4 * kPad, n,
                                   alpha, keep_luma);
            ASSERT_EQ(dst, want) << f.name << " at level " << level << ": n " << n << " alpha " << alpha
                                 << (in_place ? " in place" : " apart");
          }
  }
}

TEST(HueLine, SixthsToRevsIsAnExactDivisionBySix) {
  // The per-pixel form turns hue sixths h (0 .. 24575) into revs as
  // trunc((float)h * 0.1666667f); the lanes, with the shift and a whole turn
  // added into 0 .. 32767, as (h * 10923) >> 16: both are h / 6.
  for (int h = 0; h < 32768; ++h) {
    if (h < 24576) { ASSERT_EQ(static_cast<int>(static_cast<float>(h) * 0.1666667f), h / 6) << h; }
    ASSERT_EQ((h * 10923) >> 16, h / 6) << h;
  }
  EXPECT_NE((32771 * 10923) >> 16, 32771 / 6);  // just past, it stops holding
}

}  // namespace
