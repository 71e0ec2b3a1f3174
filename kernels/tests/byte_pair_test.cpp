// The byte passes of the element-wise two-argument kernels: for every pair
// of 8-bit samples, the 8-bit code of what the kernel makes of the two
// samples read as fix, the alpha slots by the pass's rule; and which nodes
// have one (the hue shifts' byte forms are held to their routines with the
// routines' own tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"
#include "runtime/fixvec.h"

namespace {

using ktest::C;
using ktest::KernelCall;
using ktest::L;
using ktest::L1;
using V = std::vector<fix>;

struct PairCase {
  node_line_fun kernel;
  byte_pair_fun bytes;
  const char *name;
};
const PairCase kPairs[] = {
    {add_xx, add_xx_bytes, "+"},
    {sub_xx, sub_xx_bytes, "-"},
    {diff_xx, diff_xx_bytes, "diff"},
    {mult_xx, mult_xx_bytes, "*"},
    {screen_xx, screen_xx_bytes, "screen"},
    {screen_clamp_xx, screen_clamp_xx_bytes, "screen_clamp"},
    {min_xx, min_xx_bytes, "min"},
    {max_xx, max_xx_bytes, "max"},
};

// Byte i of a one-source pass's output: the computed byte in the colour
// slots, and in the alpha slots (every fourth from the first) when the rule
// computes them; else the byte kept there, or 255.
int slot_byte(int i, int computed, int alpha, int kept) {
  if ((i & 3) != 0 || alpha == BYTE_ALPHA_COMPUTED) return computed;
  return alpha == BYTE_ALPHA_KEPT ? kept : 255;
}

// A node of the call set up as the catalogue binds it: the kernel is its
// line function and what the pixel loop runs.
void bind(KernelCall &call, node_line_fun kernel) {
  call.n().line_fun = kernel;
  call.n().fun_ptr = kernel;
  call.n().n_value_args = static_cast<int8_t>(call.n().arg_number);
}

TEST(BytePairs, EveryPairOfSamplesGivesTheKernelsValueInEightBits) {
  constexpr int N = 256 * 256;
  std::vector<uint8_t> a(N), b(N);
  V la(N), lb(N);
  for (int i = 0; i < N; i++) {
    a[i] = static_cast<uint8_t>(i & 255);
    b[i] = static_cast<uint8_t>(i >> 8);
    la[i] = fix_from_byte(a[i]);
    lb[i] = fix_from_byte(b[i]);
  }
  for (const PairCase &c : kPairs) {
    KernelCall call(1, {L1(la), L1(lb)}, N);
    bind(call, c.kernel);
    call.run(c.kernel);
    ASSERT_EQ(byte_pair_kernel(&call.n()), c.bytes) << c.name;
    const V line = call.line(0);
    // Odd starts and lengths, so that no vector loop lines up; every fourth
    // byte from the first is an alpha slot.
    for (int alpha : {BYTE_ALPHA_COMPUTED, BYTE_ALPHA_KEPT, BYTE_ALPHA_OPAQUE}) {
      std::vector<uint8_t> d(N + 8, 0xa5);
      c.bytes(a.data() + 4, b.data() + 4, d.data() + 4, N / 4 - 3, alpha);
      c.bytes(a.data(), b.data(), d.data(), 1, alpha);
      for (int i = 0; i < N - 8; i++) {
        const int want = (i & 3) != 0 || alpha == BYTE_ALPHA_COMPUTED ? byte_from_fix(line[i])
                         : alpha == BYTE_ALPHA_KEPT                   ? 0xa5
                                                                      : 255;
        ASSERT_EQ(d[i], want) << c.name << " of " << int(a[i]) << ", " << int(b[i]) << ", alpha " << alpha;
      }
      for (int i = N - 8; i < N + 8; i++) ASSERT_EQ(d[i], 0xa5) << c.name << " wrote past the end";
    }
  }
}

// Over one argument and a constant, either way round, for every sample and
// a few constants per slot, in place and apart.
TEST(BytePairs, EverySampleAgainstAConstantGivesTheKernelsValueInEightBits) {
  constexpr int N = 256 * 4 + 12;  // every sample in every slot, then a tail of three pixels
  std::vector<uint8_t> a(N);
  V la(N);
  for (int i = 0; i < N; i++) a[i] = static_cast<uint8_t>(i / 4 + 37 * (i & 3)), la[i] = fix_from_byte(a[i]);
  const fix kSlots[][4] = {{4096, 2048, 0, 4095}, {-300, 77, 9000, 1}};
  for (const PairCase &c : kPairs)
    for (const auto &slots : kSlots)
      for (bool const_first : {false, true}) {
        // The kernel on a line of every sample, once per slot's constant.
        V want(N);
        for (int s = 0; s < 4; s++) {
          KernelCall call(1,
                          const_first ? std::vector<ktest::Arg>{C({slots[s]}), L1(la)}
                                      : std::vector<ktest::Arg>{L1(la), C({slots[s]})},
                          N);
          bind(call, c.kernel);
          call.run(c.kernel);
          const V line = call.line(0);
          for (int i = s; i < N; i += 4) want[i] = line[i];
        }
        byte_const_fun f = nullptr;
        {
          KernelCall call(4,
                          const_first ? std::vector<ktest::Arg>{C({1, 2, 3, 4}), L({la, la, la, la})}
                                      : std::vector<ktest::Arg>{L({la, la, la, la}), C({1, 2, 3, 4})},
                          N);
          bind(call, c.kernel);
          int source_arg = -1;
          fix consts[4];
          f = byte_const_kernel(&call.n(), &source_arg, consts);
          ASSERT_NE(f, nullptr) << c.name;
          EXPECT_EQ(source_arg, const_first ? 1 : 0) << c.name;
          EXPECT_EQ(V(consts, consts + 4), (V{1, 2, 3, 4})) << c.name;
        }
        for (int alpha : {BYTE_ALPHA_COMPUTED, BYTE_ALPHA_KEPT, BYTE_ALPHA_OPAQUE})
          for (bool in_place : {false, true}) {
            std::vector<uint8_t> d(N + 4, 0xa5);
            if (in_place) std::copy(a.begin(), a.end(), d.begin());
            f(in_place ? d.data() : a.data(), slots, d.data(), N / 4, alpha, const_first);
            for (int i = 0; i < N; i++) {
              const int v = slot_byte(i, byte_from_fix(want[i]), alpha, in_place ? a[i] : 0xa5);
              ASSERT_EQ(d[i], v) << c.name << (const_first ? " k, " : " , k ") << int(a[i]) << " slot " << (i & 3)
                                 << " alpha " << alpha << (in_place ? " in place" : "");
            }
            EXPECT_EQ(d[N], 0xa5) << c.name;
          }
      }
}

// A source itself: its samples through the 8-bit rules are the samples.
TEST(BytePairs, TheCopyOfASourceIsItsBytesUnderEachAlphaRule) {
  constexpr int N = 256 * 4 + 12;
  std::vector<uint8_t> a(N);
  for (int i = 0; i < N; i++) a[i] = static_cast<uint8_t>(i / 4 + 37 * (i & 3));
  for (int alpha : {BYTE_ALPHA_COMPUTED, BYTE_ALPHA_KEPT, BYTE_ALPHA_OPAQUE})
    for (bool in_place : {false, true}) {
      std::vector<uint8_t> d(N + 4, 0xa5);
      if (in_place) std::copy(a.begin(), a.end(), d.begin());
      copy_bytes_const(in_place ? d.data() : a.data(), nullptr, d.data(), N / 4, alpha, false);
      for (int i = 0; i < N; i++) {
        const int v = slot_byte(i, byte_from_fix(fix_from_byte(a[i])), alpha, in_place ? a[i] : 0xa5);
        ASSERT_EQ(d[i], v) << "slot " << (i & 3) << " alpha " << alpha << (in_place ? " in place" : "");
      }
      EXPECT_EQ(d[N], 0xa5);
    }
}

// The byte table pass at each level this machine runs: every slot's byte
// through its own table, the alpha slot by the rule, for tables that are all
// different, for the colour slots sharing one row and for equal copies (the
// pass looks each distinct row up once), in place and apart, over
// lengths that leave every remainder of the 64-byte vectors.
TEST(BytePairs, TableBytesLookEachSlotUpInItsOwnTable) {
  uint8_t tables[4][256];
  for (int s = 0; s < 4; s++)
    for (int v = 0; v < 256; v++) tables[s][v] = static_cast<uint8_t>(v * (2 * s + 3) + 11 * s + (v >> 3));
  const uint8_t *const distinct[4] = {tables[0], tables[1], tables[2], tables[3]};
  const uint8_t *const colours_shared[4] = {tables[0], tables[1], tables[1], tables[1]};
  uint8_t copy[256];
  std::copy(tables[2], tables[2] + 256, copy);
  const uint8_t *const all_equal[4] = {tables[2], copy, tables[2], copy};  // equal, not the same rows
  constexpr int N = 1000;                                                  // pixels
  std::vector<uint8_t> a(4 * N + 4);
  for (size_t i = 0; i < a.size(); i++) a[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  for (int level = 0; level <= table_bytes_level(); level++)
    for (const uint8_t *const *t : {distinct, colours_shared, all_equal})
      for (int alpha : {BYTE_ALPHA_COMPUTED, BYTE_ALPHA_KEPT, BYTE_ALPHA_OPAQUE})
        for (bool in_place : {false, true})
          for (int pixels : {0, 1, 15, 16, 17, 33, N}) {
            std::vector<uint8_t> d(4 * N + 8, 0xa5);
            if (in_place) std::copy(a.begin(), a.end(), d.begin());
            table_bytes_at(level, in_place ? d.data() : a.data(), t, d.data(), pixels, alpha);
            for (int i = 0; i < 4 * N + 8; i++) {
              const int kept = in_place && i < static_cast<int>(a.size()) ? a[i] : 0xa5;
              const int want = i < 4 * pixels ? slot_byte(i, t[i & 3][a[i]], alpha, kept) : kept;
              ASSERT_EQ(d[i], want) << "level " << level << " alpha " << alpha << (in_place ? " in place" : "")
                                    << " pixels " << pixels << " byte " << i;
            }
          }
}

// Which lone nodes the point tables take: one of the point kernels over one
// source of the node's element count and constants (of any count).
TEST(BytePairs, PointTablesTakeElementWiseNodesOfOneSource) {
  const V line{1, 2};
  const std::vector<V> four{line, line, line, line};
  const auto var_of = [](KernelCall &call, node_line_fun kernel, std::initializer_list<int> sources) {
    bind(call, kernel);
    int k = 0;
    for (int var : sources) {
      if (var >= 0) call.arg(k).type = NODE_INPUT, call.arg(k).var_index = static_cast<int16_t>(var);
      k++;
    }
    node *nodes[1] = {&call.n()};
    return point_table_var(nodes, 1);
  };
  {
    KernelCall call(4, {L(four), C({2048})}, 2);
    EXPECT_EQ(var_of(call, mult_xx, {VAR_IMAGE1 + 1, -1}), VAR_IMAGE1 + 1);
  }
  {
    KernelCall call(4, {C({2048, 1, 2, 3}), L(four)}, 2);
    EXPECT_EQ(var_of(call, screen_clamp_xx, {-1, VAR_IMAGE1}), VAR_IMAGE1);
  }
  {
    KernelCall call(4, {L(four), L(four)}, 2);
    EXPECT_EQ(var_of(call, max_xx, {VAR_IMAGE1, VAR_IMAGE1}), VAR_IMAGE1);
  }
  {
    KernelCall call(4, {L(four), L(four)}, 2);  // two sources
    EXPECT_EQ(var_of(call, max_xx, {VAR_IMAGE1, VAR_IMAGE1 + 1}), -1);
  }
  {
    KernelCall call(4, {L1(line), C({2048})}, 2);  // one element for all four
    EXPECT_EQ(var_of(call, mult_xx, {VAR_IMAGE1, -1}), -1);
  }
  {
    KernelCall call(4, {L(four), C({2048})}, 2);  // element-wise, but not among the point kernels
    EXPECT_EQ(var_of(call, mod_xx, {VAR_IMAGE1, -1}), -1);
  }
  {
    KernelCall call(4, {L(four), C({2048}), C({1})}, 2);  // a point kernel of three arguments
    EXPECT_EQ(var_of(call, clamp_xxx, {VAR_IMAGE1, -1, -1}), VAR_IMAGE1);
  }
  {
    KernelCall call(4, {L(four), C({2048}), L(four), L1(line)}, 2);  // if> of a one-element else
    EXPECT_EQ(var_of(call, if_gt_xxxx, {VAR_IMAGE1, -1, VAR_IMAGE1, VAR_IMAGE1}), -1);
  }
  {
    KernelCall call(4, {L(four), C({2048})}, 2);  // a function node the array does not hold
    EXPECT_EQ(var_of(call, add_xx, {-1, -1}), -1);
  }
  {
    KernelCall call(4, {L(four), C({2048})}, 2);
    bind(call, add_xx);
    call.arg(0).type = NODE_INPUT, call.arg(0).var_index = VAR_IMAGE1;
    call.n().fun_ptr = div_xx;  // another pass in its place
    node *nodes[1] = {&call.n()};
    EXPECT_EQ(point_table_var(nodes, 1), -1);
  }
}

TEST(BytePairs, OnlyElementWiseNodesOfTwoLinesOfTheirOwnCount) {
  const V line{1, 2};
  {
    KernelCall call(4, {L({line, line, line, line}), L({line, line, line, line})}, 2);
    bind(call, mult_xx);
    EXPECT_EQ(byte_pair_kernel(&call.n()), mult_xx_bytes);
    call.n().fun_ptr = div_xx;  // a plane reader or another pass in its place
    EXPECT_EQ(byte_pair_kernel(&call.n()), nullptr);
  }
  {
    KernelCall call(4, {L({line, line, line, line}), L({line, line, line, line})}, 2);
    bind(call, div_xx);  // not element-wise by one operator in eight bits
    EXPECT_EQ(byte_pair_kernel(&call.n()), nullptr);
  }
  {
    KernelCall call(4, {L({line, line, line, line}), L1(line)}, 2);  // one element spread
    bind(call, mult_xx);
    EXPECT_EQ(byte_pair_kernel(&call.n()), nullptr);
  }
  int source_arg = -1;
  fix consts[4];
  {
    KernelCall call(3, {L({line, line, line}), C({4096, 4096, 4096})}, 2);
    bind(call, add_xx);
    EXPECT_EQ(byte_pair_kernel(&call.n()), nullptr);  // a constant: the other pass
    EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), add_xx_bytes_const);
  }
  {
    KernelCall call(3, {C({1, 2, 3}), C({4096, 4096, 4096})}, 2);
    bind(call, add_xx);
    EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);  // two constants
  }
  {
    KernelCall call(4, {L1(line), C({4096})}, 2);  // one element spread
    bind(call, mult_xx);
    EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);
  }
  {
    KernelCall call(4, {L({line, line, line, line}), C({4096})}, 2);
    bind(call, div_xx);
    EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);
  }
  {
    KernelCall call(4, {L({line, line, line, line}), C({7})}, 2);  // a constant of one element spread
    bind(call, sub_xx);
    EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), sub_xx_bytes_const);
    EXPECT_EQ(V(consts, consts + 4), (V{7, 7, 7, 7}));
  }
  EXPECT_EQ(byte_pair_kernel(nullptr), nullptr);
  EXPECT_EQ(byte_const_kernel(nullptr, &source_arg, consts), nullptr);
}

TEST(BytePairs, HueShiftsOfALineColourByOneShift) {
  // Where the machine runs the hue lanes: a colour of the node's count
  // turned by a constant shift, which goes to every slot.
  const V line{1, 2};
  const bool lanes = fix_hue_line_level() > 0;
  int source_arg = -1;
  fix consts[4];
  const struct {
    int elnum;
    node_line_fun kernel;
    byte_const_fun bytes;
  } kHues[] = {
      {4, hue_shift_41, hue_shift_bytes_const},
      {3, hue_shift_31, hue_shift_bytes_const},
      {4, hue_shift_preserve_luma_41, hue_shift_preserve_luma_bytes_const},
      {3, hue_shift_preserve_luma_31, hue_shift_preserve_luma_bytes_const},
  };
  for (const auto &h : kHues) {
    const std::vector<V> colour(static_cast<size_t>(h.elnum), line);
    {
      KernelCall call(h.elnum, {L(colour), C({1229})}, 2);
      bind(call, h.kernel);
      EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), lanes ? h.bytes : nullptr) << h.elnum;
      if (lanes) {
        EXPECT_EQ(source_arg, 0);
        EXPECT_EQ(V(consts, consts + 4), (V{1229, 1229, 1229, 1229}));
      }
    }
    {
      KernelCall call(h.elnum, {L(colour), L1(line)}, 2);  // a line of shifts
      bind(call, h.kernel);
      EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);
    }
    {
      KernelCall call(h.elnum, {C(V(static_cast<size_t>(h.elnum), 2048)), C({1229})}, 2);  // a constant colour
      bind(call, h.kernel);
      EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);
    }
  }
  KernelCall call(4, {L({line, line, line}), C({1229})}, 2);  // a colour of three for a result of four
  bind(call, hue_shift_41);
  EXPECT_EQ(byte_const_kernel(&call.n(), &source_arg, consts), nullptr);
}

}  // namespace
