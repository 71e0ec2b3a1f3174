// The kernel convention, shared by every kernel of this folder: how a kernel
// reads its node's arguments and writes its node's lines, the pixel-loop
// templates that keep the constant-argument test out of the inner loop, the
// binary operator shapes, and the argument checks.
//
// Principles every kernel follows (only exceptions are commented at a kernel):
// - A kernel is a node_line_fun: it takes its node, reads n_pixels once on
//   entry, and writes values 0 .. n_pixels - 1 of line i for every i below
//   the node's elnum, and nothing else. It writes no argument, no other node,
//   keeps no state, allocates nothing, takes no lock and reports nothing.
//   With n_pixels <= 0 it writes nothing.
// - Result element i reads element min(i, elnum - 1) of every argument (the
//   clamped element index): an argument with fewer elements repeats its last
//   one. The mixed rgb/rgba shapes and the alpha rules below take other
//   elements where a kernel says so.
// - An argument whose node is constant (NODE_CONSTANT_P) is read once per
//   element, as value 0 of its chosen line (its value cell), and that value is
//   used for every pixel. Any other argument is read pixel by pixel.
// - With n_pixels == 1 every node's lines point at its value cells, so a
//   kernel run by constant folding computes its node's constant value with no
//   special case.
// - A constant-only kernel ignores the line pointers and writes its node's
//   value cells directly; it is correct only under constant folding.
// - Arithmetic is 32-bit two's complement and wraps (the build uses -fwrapv);
//   fixed-point products and shifts follow runtime/fixmath.h. Nothing is
//   clamped unless a kernel says so.
#pragma once

#include <cstdint>
#include <cstring>

#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/clones.h"
#include "runtime/fixmath.h"
#include "runtime/types.h"

// Integer kernels that run on every pixel of a line are built for AVX-512, AVX2
// and the baseline alike (see runtime/clones.h). Never for a kernel with float
// arithmetic, except where the float steps are single correctly rounded
// operations proved to give the exact integer result (the division kernels):
// those round alike in every clone.
#define KERNEL_CLONES VZ_CLONES

// --- Node access --------------------------------------------------------

// Whether node a's value is constant.
inline bool node_constant_p(const node *a) { return (a->flags & NODE_CONSTANT_P) != 0; }
// Element count of argument k of n.
inline int arg_elnum(const node *n, int k) { return n->args[k]->elnum; }
// Whether argument k of n is constant.
inline bool arg_constant_p(const node *n, int k) { return node_constant_p(n->args[k]); }
// The clamped element index: i, or the last element of an argument with
// elnum elements when it has fewer.
inline int clamped_element(int i, int elnum) { return i < elnum ? i : elnum - 1; }
// Line e of argument k of n, exactly (no clamping).
inline const fix *arg_line(const node *n, int k, int e) { return n->arg_lines[k][e]; }
// A per-call parameter: value 0 of line e of argument k, whether or not the
// argument is flagged constant.
inline fix arg_param(const node *n, int k, int e = 0) { return n->arg_lines[k][e][0]; }

// --- Wrapping integer helpers -------------------------------------------

// a << s in 32 bits, wrapping (a negative a is shifted as its bit pattern).
inline fix kernel_shl(fix a, int s) {
  return static_cast<fix>(static_cast<uint32_t>(a) << s);
}
// |a|, with the most negative value returned unchanged.
inline fix kernel_abs(fix a) {
  return a < 0 ? static_cast<fix>(0u - static_cast<uint32_t>(a)) : a;
}

// --- Operands -----------------------------------------------------------

// One operand of a kernel for one result element: a line read pixel by pixel,
// or a constant of which only line[0] is read.
struct kernel_operand {
  const fix *line;  // the chosen line; for a constant, its value cell
  bool constant;    // read line[0] for every pixel
};

// Cells that stand for an element an argument lacks.
inline constexpr fix kernel_one_cell = FIX_ONE;  // a missing alpha counted as 1.0
inline constexpr fix kernel_zero_cell = 0;       // a missing alpha counted as 0

inline kernel_operand one_operand() { return {&kernel_one_cell, true}; }
inline kernel_operand zero_operand() { return {&kernel_zero_cell, true}; }
// Argument k of n for result element i, by the clamped element index.
inline kernel_operand arg_operand(const node *n, int k, int i) {
  return {n->arg_lines[k][clamped_element(i, arg_elnum(n, k))], arg_constant_p(n, k)};
}
// Element e of argument k of n, exactly.
inline kernel_operand arg_operand_element(const node *n, int k, int e) {
  return {n->arg_lines[k][e], arg_constant_p(n, k)};
}

// Alpha rule of interp and if+: for result element 3, an argument with fewer
// than four elements supplies the constant 1.0; otherwise the clamped index.
inline kernel_operand arg_operand_alpha_one(const node *n, int k, int e) {
  if (e == 3 && arg_elnum(n, k) < 4) return one_operand();
  return arg_operand(n, k, e);
}
// Luma-alpha and alpha rules of dissolve and if>, for result element e of an
// r-element result: a two-element (luma, alpha) argument of a result with
// more than two elements gives its luma to elements 0-2 and its alpha to
// element 3; otherwise, for element 3, an argument with an odd element count
// (no alpha of its own) supplies 1.0; otherwise the clamped index.
inline kernel_operand arg_operand_luma_alpha(const node *n, int k, int e, int r) {
  const int a = arg_elnum(n, k);
  if (r > 2 && a == 2) return arg_operand_element(n, k, e < 3 ? 0 : 1);
  if (e == 3 && (a & 1)) return one_operand();
  return arg_operand(n, k, e);
}

// --- Pixel loops --------------------------------------------------------

namespace kernel_detail {

// A pixel source: a line, or one value repeated.
struct line_src {
  const fix *p;
  fix operator[](int k) const { return p[k]; }
};
struct const_src {
  fix v;
  fix operator[](int) const { return v; }
};

template <class F, class... S>
inline void run_pixels(fix *__restrict out, int np, const F &f, S... s) {
  for (int k = 0; k < np; ++k) out[k] = f(s[k]...);
}

// Picks a source kind for each operand in turn, so that every combination of
// constant and line operands gets its own loop without a test inside it.
template <unsigned I, unsigned N, class F, class... S>
inline void dispatch_pixels(fix *out, int np, const F &f, const kernel_operand (&ops)[N],
                            S... s) {
  if constexpr (I == N) {
    run_pixels(out, np, f, s...);
  } else if (ops[I].constant) {
    dispatch_pixels<I + 1>(out, np, f, ops, s..., const_src{ops[I].line[0]});
  } else {
    dispatch_pixels<I + 1>(out, np, f, ops, s..., line_src{ops[I].line});
  }
}

}  // namespace kernel_detail

// out[k] = f(op0[k], op1[k], ...) for k in 0 .. np - 1, a constant operand
// giving its one value at every k. out must not overlap an operand's line.
template <class F, class... Ops>
inline void kernel_pixels(fix *out, int np, const F &f, Ops... ops) {
  const kernel_operand arr[] = {ops...};
  kernel_detail::dispatch_pixels<0>(out, np, f, arr);
}

// out[k] = v for k in 0 .. np - 1.
inline void kernel_fill(fix *out, int np, fix v) {
  for (int k = 0; k < np; ++k) out[k] = v;
}
// out[k] = the operand's value at k: a block copy of a line, or a fill.
inline void kernel_copy(fix *out, int np, kernel_operand a) {
  if (np <= 0) return;
  if (a.constant) {
    kernel_fill(out, np, a.line[0]);
  } else {
    std::memcpy(out, a.line, static_cast<size_t>(np) * sizeof(fix));
  }
}

// Element i of n = the operand: the operand's own line where the pixel loop
// allows it (no copy), else a block copy of it, or a fill.
inline void kernel_copy_line(node *n, int i, int np, kernel_operand a) {
  if (lines_may_be_shared && !a.constant) {
    n->line[i] = const_cast<fix *>(a.line);
    return;
  }
  kernel_copy(n->line[i], np, a);
}

// Whether the np values of a line are all equal (np >= 1). Within a step of
// the pixel loop (evaluator/line_facts.h) the answer for a line is
// remembered, so that the nodes reading it scan it once.
bool line_uniform(const fix *v, int np);
// Tells line_uniform, for the rest of the pixel loop's step, that the np
// values of line v are all equal (a kernel that has just filled it with one
// value), so that the nodes reading it need not scan it. Outside the pixel
// loop it does nothing.
void note_line_uniform(const fix *v, int np);

// Whether an if>'s value over its limit chooses one branch for the whole
// line: a constant limit and a constant value, or a value line that is one
// value (the alpha of an opaque layer, shared by the colour elements). The
// last value line asked about is remembered, so that elements sharing it
// scan it once.
struct if_gt_choice {
  const fix *scanned = nullptr;
  bool scanned_uniform = false;
  bool once_for_line(const kernel_operand &value, const kernel_operand &limit, int np) {
    if (!limit.constant) return false;
    if (value.constant) return true;
    if (value.line != scanned) {
      scanned = value.line;
      scanned_uniform = line_uniform(value.line, np);
    }
    return scanned_uniform;
  }
};

// The operand as a constant (its value 0 read for every pixel) when it is a
// line whose np values are all equal: a pixel loop without a line operand.
inline kernel_operand uniform_operand(kernel_operand op, int np) {
  if (!op.constant && (np == 1 || (np > 1 && line_uniform(op.line, np)))) op.constant = true;
  return op;
}

// Every element i of n: line i = g(argument 0's element i) (unary kernels,
// whose argument always has the node's element count).
template <class G>
inline void unary_elementwise(node *n, const G &g) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i) kernel_pixels(n->line[i], np, g, arg_operand_element(n, 0, i));
}

// --- Binary operator shapes ---------------------------------------------
//
// A two-argument operator f(a, b), a from argument 0 and b from argument 1,
// has an element-wise kernel (_xx: 11 22 21 12 33 31 13 44 41 14) and mixed
// kernels for one rgb and one rgba argument (_34: rgba second, _43: rgba
// first). The mixed kernels compute colour elements 0-2 from both arguments
// and count the rgb argument's missing alpha as 1.0, unless a kernel gives
// its alpha another way.

// The byte passes of _xx kernels (see byte_pair_kernel, byte_const_kernel):
// one operator over samples, whatever their element, sixteen bytes (four
// pixels) at a time, the alpha slots (every fourth byte from the first) as
// Alpha says by a mask, so that the loops vectorise. Inlined into each
// kernel's instruction-set copies.
template <int Alpha>
[[gnu::always_inline]] inline uint8_t byte_slot(uint8_t v, uint8_t old, uint8_t alpha_mask) {
  if constexpr (Alpha == BYTE_ALPHA_KEPT) return static_cast<uint8_t>((v & ~alpha_mask) | (old & alpha_mask));
  if constexpr (Alpha == BYTE_ALPHA_OPAQUE) return static_cast<uint8_t>(v | alpha_mask);
  return v;
}
// With a constant: c holds its value for each slot of a pixel. InPlace: a is
// d, and only d is read.
template <int Alpha, bool ConstFirst, bool InPlace, class F>
[[gnu::always_inline]] inline void bytes_xc_of(const uint8_t *__restrict a, const fix *__restrict c,
                                               uint8_t *__restrict d, ptrdiff_t pixels, const F &f) {
  fix k[16];         // the constants laid out as they repeat
  uint8_t mask[16];  // 0xff at the alpha slots
  for (int j = 0; j < 16; ++j) k[j] = c[j & 3], mask[j] = (j & 3) == 0 ? 0xff : 0;
  const ptrdiff_t n = 4 * pixels;
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (int j = 0; j < 16; ++j) {
      const uint8_t old = d[i + j];
      const fix x = fix_from_byte(InPlace ? old : a[i + j]);
      const uint8_t v = byte_from_fix(ConstFirst ? f(k[j], x) : f(x, k[j]));
      d[i + j] = byte_slot<Alpha>(v, old, mask[j]);
    }
  for (int j = 0; i < n; ++i, ++j) {
    const uint8_t old = d[i];
    const fix x = fix_from_byte(InPlace ? old : a[i]);
    const uint8_t v = byte_from_fix(ConstFirst ? f(k[j], x) : f(x, k[j]));
    d[i] = byte_slot<Alpha>(v, old, mask[j]);
  }
}
template <int Alpha, class F>
[[gnu::always_inline]] inline void bytes_xc_alpha(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels,
                                                  bool const_first, const F &f) {
  if (a == d) {
    if (const_first)
      bytes_xc_of<Alpha, true, true>(nullptr, c, d, pixels, f);
    else
      bytes_xc_of<Alpha, false, true>(nullptr, c, d, pixels, f);
  } else if (const_first) {
    bytes_xc_of<Alpha, true, false>(a, c, d, pixels, f);
  } else {
    bytes_xc_of<Alpha, false, false>(a, c, d, pixels, f);
  }
}
template <class F>
[[gnu::always_inline]] inline void bytes_xc(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha,
                                            bool const_first, const F &f) {
  if (alpha == BYTE_ALPHA_KEPT)
    bytes_xc_alpha<BYTE_ALPHA_KEPT>(a, c, d, pixels, const_first, f);
  else if (alpha == BYTE_ALPHA_OPAQUE)
    bytes_xc_alpha<BYTE_ALPHA_OPAQUE>(a, c, d, pixels, const_first, f);
  else
    bytes_xc_alpha<BYTE_ALPHA_COMPUTED>(a, c, d, pixels, const_first, f);
}

// fix_from_byte and byte_from_fix in 16-bit values (a byte's 12-bit code;
// a value clamped to 0..4095 and its top 8 bits kept), so that loops of them
// vectorise in 16-bit lanes.
[[gnu::always_inline]] inline int16_t code16_from_byte(uint8_t v) { return static_cast<int16_t>((v << 4) | (v >> 4)); }
[[gnu::always_inline]] inline uint8_t byte_from_code16(int16_t v) {
  return static_cast<uint8_t>((v < 0 ? 0 : v > 4095 ? 4095 : v) >> 4);
}

// The colour byte of the layer texts' blend of two layers whose alphas are
// both 4095 (those of opaque 8-bit pixels), from the two layers' colour
// bytes and the blend operator g, back first. In fix:
// - each colour code c is unpremultiplied, c * 4096 / 4095, which is c
//   itself but for 4095, which becomes 4096;
// - the blend b = g(back, front) is mixed in over the front's colour f by
//   the back's alpha, f + (((b - f) * 4095) >> 12);
// - the mix m is weighted by the front's alpha, (m * 4095) >> 12;
// - the front, opaque, covers the back, which is not read;
// - the result is clamped to 0..4095 and its top 8 bits kept.
// The result's alpha is the screen of the two alphas. The products by 4095
// are taken as (x * 4095) >> 12 = x + ((-x) >> 12), exact while x * 4095
// does not wrap. Every value stays within 16 bits (codes up to 4096, blends
// of them up to 8192), so the loops vectorise in 16-bit lanes; g takes and
// gives int16_t and must equal the operator's fix form for codes 0..4096.
template <class G>
[[gnu::always_inline]] inline uint8_t opaque_layer_byte(uint8_t back, uint8_t front, const G &g) {
  const auto unpremultiplied = [](uint8_t v) {
    const int16_t c = code16_from_byte(v);
    return static_cast<int16_t>(c + ((c + 1) >> 12));
  };
  const int16_t fu = unpremultiplied(front);
  const int16_t blend = g(unpremultiplied(back), fu);
  const int16_t mixed = static_cast<int16_t>(blend + (static_cast<int16_t>(fu - blend) >> 12));
  const int16_t weighted = static_cast<int16_t>(mixed + (static_cast<int16_t>(-mixed) >> 12));
  return byte_from_code16(weighted);
}

// (a * b) >> 12 for a, b in 0..4096: the high half of (a << 3) * (b << 1),
// both factors within 16 unsigned bits.
[[gnu::always_inline]] inline int16_t product16(int16_t a, int16_t b) {
  return static_cast<int16_t>((static_cast<uint32_t>(static_cast<uint16_t>(a << 3)) * static_cast<uint16_t>(b << 1)) >>
                              16);
}

// Whether the alpha slot (the first byte) of every one of the 4-byte pixels
// of both rows holds 255.
inline bool alpha_slots_opaque(const uint8_t *a, const uint8_t *b, ptrdiff_t pixels) {
  uint32_t all = 0xff;
  for (ptrdiff_t i = 0; i < pixels; ++i) {
    uint32_t wa, wb;
    std::memcpy(&wa, a + 4 * i, 4);
    std::memcpy(&wb, b + 4 * i, 4);
    all &= wa & wb;
  }
  return (all & 0xff) == 0xff;
}

// Two rows of 4-byte pixels into d, every byte colour(a's byte, b's byte):
// with Alpha computed and OwnAlpha, the alpha slots too, in one plain loop;
// else every byte of a piece by one plain loop, and the alpha slots then set
// word by word: `computed` (Alpha computed), the destination's own or 255.
// Plain loops of 16-bit values vectorise at full width.
template <int Alpha, bool OwnAlpha, class C>
[[gnu::always_inline]] inline void bytes_in_pieces(const uint8_t *__restrict a, const uint8_t *__restrict b,
                                                   uint8_t *__restrict d, ptrdiff_t pixels, uint32_t computed,
                                                   const C &colour) {
  const ptrdiff_t n = 4 * pixels;
  if constexpr (Alpha == BYTE_ALPHA_COMPUTED && OwnAlpha) {
    for (ptrdiff_t i = 0; i < n; ++i) d[i] = colour(a[i], b[i]);
  } else {
    constexpr ptrdiff_t kPiece = 256;  // bytes
    alignas(64) uint8_t made[kPiece];
    for (ptrdiff_t at = 0; at < n; at += kPiece) {
      const ptrdiff_t m = n - at < kPiece ? n - at : kPiece;
      for (ptrdiff_t i = 0; i < m; ++i) made[i] = colour(a[at + i], b[at + i]);
      for (ptrdiff_t i = 0; i < m; i += 4) {
        uint32_t w, old;
        std::memcpy(&w, made + i, 4);
        std::memcpy(&old, d + at + i, 4);
        const uint32_t s = Alpha == BYTE_ALPHA_KEPT ? old & 0xffu : Alpha == BYTE_ALPHA_OPAQUE ? 0xffu : computed;
        w = (w & ~0xffu) | s;
        std::memcpy(d + at + i, &w, 4);
      }
    }
  }
}

// The byte passes of _xx kernels between two rows, with the operator's
// 16-bit form g: g(x, y) equals the operator's fix value for codes x, y in
// 0..4095 and lies within 16 bits; the result clamped to 0..4095 and its
// top 8 bits kept, as byte_from_fix.
template <class G>
[[gnu::always_inline]] inline void bytes_xx(const uint8_t *a, const uint8_t *b, uint8_t *d, ptrdiff_t pixels, int alpha,
                                            const G &g) {
  const auto colour = [&g](uint8_t x, uint8_t y) {
    return byte_from_code16(g(code16_from_byte(x), code16_from_byte(y)));
  };
  if (alpha == BYTE_ALPHA_KEPT)
    bytes_in_pieces<BYTE_ALPHA_KEPT, true>(a, b, d, pixels, 0, colour);
  else if (alpha == BYTE_ALPHA_OPAQUE)
    bytes_in_pieces<BYTE_ALPHA_OPAQUE, true>(a, b, d, pixels, 0, colour);
  else
    bytes_in_pieces<BYTE_ALPHA_COMPUTED, true>(a, b, d, pixels, 0, colour);
}

// A layer pass over 4-byte pixels whose alpha slots all hold 255:
// colour(back byte, front byte) in the colour slots, the alpha slots the
// screened alphas' byte (Alpha computed), 255 or the destination's own.
// False, with nothing written, where a pixel of either row is not opaque.
template <class C>
[[gnu::always_inline]] inline bool layer_bytes(const uint8_t *back, const uint8_t *front, uint8_t *d, ptrdiff_t pixels,
                                               int alpha, const C &colour) {
  if (!alpha_slots_opaque(back, front, pixels)) return false;
  // The screen of two opaque alphas.
  const uint32_t covered = byte_from_fix(fix_screen(FIX_ONE - 1, FIX_ONE - 1));
  if (alpha == BYTE_ALPHA_KEPT)
    bytes_in_pieces<BYTE_ALPHA_KEPT, false>(back, front, d, pixels, covered, colour);
  else if (alpha == BYTE_ALPHA_OPAQUE)
    bytes_in_pieces<BYTE_ALPHA_OPAQUE, false>(back, front, d, pixels, covered, colour);
  else
    bytes_in_pieces<BYTE_ALPHA_COMPUTED, false>(back, front, d, pixels, covered, colour);
  return true;
}

// Defines kernel name's layer pass (nodefuns/kernel_decls.h) with the
// operator's 16-bit form g (see opaque_layer_byte), in the instruction-set
// copies.
#define VZ_DEFINE_LAYER_PASS(name, g)                                                                            \
  KERNEL_CLONES bool name##_layer_bytes(const uint8_t *back, const uint8_t *front, uint8_t *d, ptrdiff_t pixels, \
                                        int alpha) {                                                             \
    return layer_bytes(back, front, d, pixels, alpha,                                                            \
                       [](uint8_t b, uint8_t f) { return opaque_layer_byte(b, f, g); });                         \
  }

// Defines kernel name's byte passes (nodefuns/kernel_decls.h) with
// operator f and its 16-bit form g16 (see bytes_xx), in the
// instruction-set copies.
#define VZ_DEFINE_BYTE_PASSES(name, f, g16)                                                                      \
  KERNEL_CLONES bool name##_bytes(const uint8_t *a, const uint8_t *b, uint8_t *d, ptrdiff_t pixels, int alpha) { \
    bytes_xx(a, b, d, pixels, alpha, g16);                                                                       \
    return true;                                                                                                 \
  }                                                                                                              \
  KERNEL_CLONES void name##_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha, \
                                        bool const_first) {                                                      \
    bytes_xc(a, c, d, pixels, alpha, const_first, f);                                                            \
  }

// _xx: line i = f(A(min(i, a - 1)), B(min(i, b - 1))).
template <class F>
inline void binary_xx(node *n, const F &f) {
  const int np = n_pixels;
  for (int i = 0; i < n->elnum; ++i)
    kernel_pixels(n->line[i], np, f, arg_operand(n, 0, i), arg_operand(n, 1, i));
}

// The colour elements 0-2 of a mixed shape: line i = f(A(i), B(i)).
template <class F>
inline void binary_colours(node *n, int np, const F &f) {
  for (int i = 0; i < 3; ++i)
    kernel_pixels(n->line[i], np, f, arg_operand_element(n, 0, i), arg_operand_element(n, 1, i));
}

// _34 with the alpha given as g(α), α the second argument's alpha.
template <class F, class G>
inline void binary_34_alpha(node *n, const F &f, const G &g) {
  const int np = n_pixels;
  binary_colours(n, np, f);
  kernel_pixels(n->line[3], np, g, arg_operand_element(n, 1, 3));
}
// _43 with the alpha given as g(α), α the first argument's alpha.
template <class F, class G>
inline void binary_43_alpha(node *n, const F &f, const G &g) {
  const int np = n_pixels;
  binary_colours(n, np, f);
  kernel_pixels(n->line[3], np, g, arg_operand_element(n, 0, 3));
}
// _34: alpha f(1.0, α).
template <class F>
inline void binary_34(node *n, const F &f) {
  binary_34_alpha(n, f, [&f](fix a) { return f(FIX_ONE, a); });
}
// _43: alpha f(α, 1.0).
template <class F>
inline void binary_43(node *n, const F &f) {
  binary_43_alpha(n, f, [&f](fix a) { return f(a, FIX_ONE); });
}
// _34 and _43 copying the rgba argument's alpha.
template <class F>
inline void binary_34_copy_alpha(node *n, const F &f) {
  binary_34_alpha(n, f, [](fix a) { return a; });
}
template <class F>
inline void binary_43_copy_alpha(node *n, const F &f) {
  binary_43_alpha(n, f, [](fix a) { return a; });
}
// _34_or_43: one kernel for both orders; the alpha line is the constant alpha.
template <class F>
inline void binary_34_or_43(node *n, const F &f, fix alpha) {
  const int np = n_pixels;
  binary_colours(n, np, f);
  kernel_fill(n->line[3], np, alpha);
}

// --- Constant values ----------------------------------------------------

// Stores v into all four value cells of n (constant folding of image
// function nodes).
void set_node_value_scalar(node *n, fix v);
// Stores (v0, v1, v2, v3) into the value cells of n.
inline void set_node_value4(node *n, fix v0, fix v1, fix v2, fix v3) {
  n->value[0] = v0;
  n->value[1] = v1;
  n->value[2] = v2;
  n->value[3] = v3;
}

// --- Argument checks ----------------------------------------------------
//
// Each check reports through Q_error and returns; none changes the node or
// stops the others. A node's "argument digits" are the first character of
// each argument's element count printed with %d, joined, so that a node named
// n with arguments of 4, 4 and 1 elements is reported as "n_441" (the form of
// a kernel's name). A missing argument counts as 0 elements.

// The line invariant of a kernel about to run, on the last element's line
// (level 8): n_pixels above 0, the line set, on the value cell exactly when
// n_pixels is 1, and not both arguments of a two-argument node constant in
// the pixel loop.
void check_node_line_fun(node *n);
// The conditions of a constant-only kernel (level 8): n_pixels 1, node constant.
void check_constant_only_fun(node *n);
// "%s has arg_number %d expected %d" (level 8) when arg_number differs.
void check_arg_number(node *n, int expected);
// "%s_%s has return elnum %d expected %d" (level 8) when elnum differs.
void check_return_elnum(node *n, int expected);
// "%s_%s has arg %d elnum %d, expected %d" (level 7) when argument k's
// element count differs.
void check_arg_elnum(node *n, int k, int expected);
// check_arg_number with N, check_return_elnum with ret, then check_arg_elnum
// for each argument 0 .. N - 1 with its expected count.
void check_1args(node *n, int a0, int ret);
void check_2args(node *n, int a0, int a1, int ret);
void check_3args(node *n, int a0, int a1, int a2, int ret);
void check_4args(node *n, int a0, int a1, int a2, int a3, int ret);
void check_5args(node *n, int a0, int a1, int a2, int a3, int a4, int ret);
void check_6args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int ret);
void check_7args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int ret);
void check_8args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7,
                 int ret);
void check_9args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7,
                 int a8, int ret);
