// Kernels of min and max (signed comparison) and of xor, and, or (on the raw
// 32-bit patterns, 1.0 being bit 12), in the binary shapes of kernel.h. All
// five are symmetric, so the mixed shapes give op(α, 1.0) either way round:
// min cuts an alpha above 1.0, max raises one below, xor flips bit 12, and
// keeps only bit 12, or sets it.
#include "kernels/kernel.h"

namespace {

const auto min_f = [](fix a, fix b) { return a <= b ? a : b; };
const auto max_f = [](fix a, fix b) { return a >= b ? a : b; };
const auto xor_f = [](fix a, fix b) { return a ^ b; };
const auto and_f = [](fix a, fix b) { return a & b; };
const auto or_f = [](fix a, fix b) { return a | b; };
// The 16-bit forms of min and max.
const auto min16 = [](int16_t a, int16_t b) { return a <= b ? a : b; };
const auto max16 = [](int16_t a, int16_t b) { return a >= b ? a : b; };

}  // namespace

void min_xx(node *n) { binary_xx(n, min_f); }
void min_34(node *n) { binary_34(n, min_f); }
void min_43(node *n) { binary_43(n, min_f); }

void max_xx(node *n) { binary_xx(n, max_f); }
VZ_DEFINE_BYTE_PASSES(min_xx, min_f, min16)
VZ_DEFINE_BYTE_PASSES(max_xx, max_f, max16)
VZ_DEFINE_LAYER_PASS(min_xx, min16)
VZ_DEFINE_LAYER_PASS(max_xx, max16)
void max_34(node *n) { binary_34(n, max_f); }
void max_43(node *n) { binary_43(n, max_f); }

void xor_xx(node *n) { binary_xx(n, xor_f); }
void xor_34(node *n) { binary_34(n, xor_f); }
void xor_43(node *n) { binary_43(n, xor_f); }

void and_xx(node *n) { binary_xx(n, and_f); }
void and_34(node *n) { binary_34(n, and_f); }
void and_43(node *n) { binary_43(n, and_f); }

void or_xx(node *n) { binary_xx(n, or_f); }
void or_34(node *n) { binary_34(n, or_f); }
void or_43(node *n) { binary_43(n, or_f); }
