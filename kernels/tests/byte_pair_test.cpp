// The byte passes of the element-wise two-argument kernels: for every pair
// of 8-bit samples, the 8-bit code of what the kernel makes of the two
// samples read as fix, the alpha slots by the pass's rule; and which nodes
// have one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/kernel.h"
#include "kernels/tests/kernel_test_util.h"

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
    {add_xx, add_xx_bytes, "+"},          {sub_xx, sub_xx_bytes, "-"},
    {diff_xx, diff_xx_bytes, "diff"},     {mult_xx, mult_xx_bytes, "*"},
    {screen_xx, screen_xx_bytes, "screen"}, {screen_clamp_xx, screen_clamp_xx_bytes, "screen_clamp"},
    {min_xx, min_xx_bytes, "min"},        {max_xx, max_xx_bytes, "max"},
};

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
                         : alpha == BYTE_ALPHA_KEPT                  ? 0xa5
                                                                     : 255;
        ASSERT_EQ(d[i], want) << c.name << " of " << int(a[i]) << ", " << int(b[i]) << ", alpha " << alpha;
      }
      for (int i = N - 8; i < N + 8; i++) ASSERT_EQ(d[i], 0xa5) << c.name << " wrote past the end";
    }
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
  {
    KernelCall call(3, {L({line, line, line}), C({4096, 4096, 4096})}, 2);
    bind(call, add_xx);
    EXPECT_EQ(byte_pair_kernel(&call.n()), nullptr);
  }
  EXPECT_EQ(byte_pair_kernel(nullptr), nullptr);
}

}  // namespace
