// What the compositing, vector, colour, transform, noise, shaping and
// coercion kernels share beyond the kernel convention of kernels/kernel.h:
// whole-argument operands with a pixel loop per constancy of each argument,
// a strided reader for kernels that call a heavy routine per pixel, the
// channel helpers, the row of the line being evaluated, and the noise bodies
// and node noise caches of the effect routines that the noise kernels call.
//
// Principles (only exceptions are commented below):
// - An argument's elements are all constant or all lines, because constancy
//   belongs to the argument node. The loops below therefore test constancy
//   once per argument, outside the pixel loop, and give each combination of
//   constant and line arguments its own loop.
// - Elements are read exactly as the kernel names them; nothing here clamps
//   an element index (kernel.h's arg_operand does that where a kernel wants
//   it).
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "kernels/kernel.h"

// --- Whole-argument operands --------------------------------------------

// E elements of one argument: lines read pixel by pixel, or, for a constant
// argument, the value cells their lines point at (read once).
template <int E>
struct vec_operand {
  static constexpr int size = E;
  std::array<const fix *, E> lines;  // element lines, in the order the kernel reads them
  bool constant;                     // read lines[e][0] for every pixel
};

// Elements first .. first + E - 1 of argument k of n, exactly.
template <int E>
inline vec_operand<E> arg_vec(const node *n, int k, int first = 0) {
  vec_operand<E> op{};
  for (int e = 0; e < E; ++e) op.lines[e] = n->arg_lines[k][first + e];
  op.constant = arg_constant_p(n, k);
  return op;
}

// Element e of argument k of n as a one-element operand.
inline vec_operand<1> arg_elem(const node *n, int k, int e = 0) {
  return {{n->arg_lines[k][e]}, arg_constant_p(n, k)};
}

namespace kernel2_detail {

// The E values of one argument at a pixel: from lines, or one constant set.
template <int E>
struct vec_line_src {
  std::array<const fix *, E> p;
  std::array<fix, E> operator[](int k) const {
    std::array<fix, E> v;
    for (int e = 0; e < E; ++e) v[e] = p[e][k];
    return v;
  }
};
template <int E>
struct vec_const_src {
  std::array<fix, E> v;
  std::array<fix, E> operator[](int) const { return v; }
};

template <int NOUT, class F, class... S>
inline void run_vec_pixels(const std::array<fix *, NOUT> &out, int np, const F &f, S... s) {
  for (int k = 0; k < np; ++k) {
    const std::array<fix, NOUT> r = f(s[k]...);
    for (int o = 0; o < NOUT; ++o) out[o][k] = r[o];
  }
}

template <int NOUT, class F, class Ops, class... S>
inline void dispatch_vec_pixels(const std::array<fix *, NOUT> &out, int np, const F &f,
                                const Ops &ops, S... s) {
  constexpr size_t I = sizeof...(S);
  if constexpr (I == std::tuple_size_v<Ops>) {
    run_vec_pixels<NOUT>(out, np, f, s...);
  } else {
    const auto &op = std::get<I>(ops);
    constexpr int E = std::decay_t<decltype(op)>::size;
    if (op.constant) {
      vec_const_src<E> c;
      for (int e = 0; e < E; ++e) c.v[e] = op.lines[e][0];
      dispatch_vec_pixels<NOUT>(out, np, f, ops, s..., c);
    } else {
      dispatch_vec_pixels<NOUT>(out, np, f, ops, s..., vec_line_src<E>{op.lines});
    }
  }
}

}  // namespace kernel2_detail

// For every pixel k below np: (out[0][k], ..., out[NOUT-1][k]) =
// f(values of op0 at k, values of op1 at k, ...), where each operand's values
// come as a std::array of its E elements and f returns std::array<fix, NOUT>.
// The output lines must not overlap an operand's lines. np <= 0 writes nothing.
template <int NOUT, class F, class... Ops>
inline void vec_pixels(const std::array<fix *, NOUT> &out, int np, const F &f, Ops... ops) {
  kernel2_detail::dispatch_vec_pixels<NOUT>(out, np, f, std::make_tuple(ops...));
}

// The first NOUT result lines of n.
template <int NOUT>
inline std::array<fix *, NOUT> out_lines(node *n) {
  std::array<fix *, NOUT> out;
  for (int o = 0; o < NOUT; ++o) out[o] = n->line[o];
  return out;
}

// --- Strided reader -----------------------------------------------------

// One element of an argument read at pixel k as p[k * step]: step 1 for a
// line, 0 for a constant (its value cell). For kernels that call a routine
// per pixel, where a per-constancy loop would gain nothing.
struct kernel_reader {
  const fix *p;  // the element's line, or its value cell
  int step;      // 1 for a line, 0 for a constant
  fix operator[](int k) const { return p[k * step]; }
};

// Element e of argument k of n, exactly.
inline kernel_reader arg_reader(const node *n, int k, int e = 0) {
  return {n->arg_lines[k][e], arg_constant_p(n, k) ? 0 : 1};
}

// --- Channel helpers (compositing) --------------------------------------

// Output element i of n becomes element j of argument k: the line copied
// value by value over n_pixels, or a constant argument's value written
// n_pixels times. j and i are not clamped. n_pixels <= 0 writes nothing.
// Inline, so that a kernel copying several channels reads the line length
// and the sharing flag (thread-locals) once.
inline void copy_arg_channel(node *n, int k, int j, int i) {
  kernel_copy_line(n, i, n_pixels, arg_operand_element(n, k, j));
}
// Output element i of n is filled with value over n_pixels.
inline void set_channel_const(node *n, int i, fix value) { kernel_fill(n->line[i], n_pixels, value); }

// --- The line being evaluated -------------------------------------------

// The words of the evaluator's per-worker block of expression variables
// (the node's expr_vars) that the kernels read: the x and y lines, the
// current line's y value and the current line's row number.
struct kernel_expr_vars_view {
  fix *x_line;  // word 0: the x line
  fix *y_line;  // word 1: the y line
  fix y_value;  // word 2: the current line's y value
  int32_t row;  // word 3: the current line's row number
};

// The row of the line that the worker running n is evaluating; 0 when the
// node has no expression-variable block (outside the pixel loop).
inline int32_t kernel_line_row(const node *n) {
  const auto *vars = static_cast<const kernel_expr_vars_view *>(n->expr_vars);
  return vars != nullptr ? vars->row : 0;
}

// --- Noise bodies and node noise caches ---------------------------------
//
// The bodies belong to the effect routines (routines/noise.h); the caches
// are made and freed here (noise_cache.cpp).

// The per-node lattice cache of the noise bodies: the last query and its
// results, and 128 direct-mapped lattice entries (8 blocks of 16). An entry
// whose ix and iy are both -32000 is empty; has_last tells whether the last
// query is set, so a real query at (-32000, -32000) is never taken for it.
struct noise_cache {
  int32_t last_x, last_y, last_arg;  // the last query (x, y, radius or angle)
  int32_t last_results[3];           // its results
  int32_t entries[128][5];           // ix, iy (-32000 empty), up to three jitters
  int32_t has_last;                  // 1 once a query has been stored
};
static_assert(sizeof(noise_cache) == 2588, "a noise cache is 2584 bytes plus its flag");

// The node's noise cache (its misc_ptr), or null.
inline noise_cache *node_noise_cache(const node *n) {
  return static_cast<noise_cache *>(n->misc_ptr);
}

// Allocates a cleared cache (malloc_check_fun) into n's misc_ptr.
void make_node_noise_cache(node *n);
// Frees n's cache, if any (free_check_fun), and clears misc_ptr.
void free_node_noise_cache(node *n);
// Resets a cache in place: all zero, every entry empty, no last query.
void clear_noise_cache(noise_cache *c);

// Smooth fractal noise at lattice position (x, y) (4096 per cell) with
// octaves 1.0 .. 8.0; one, two (scaled by scale) or three results through out.
void fix_solid_noise_v1(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache);
void fix_solid_noise_v2(fix x, fix y, fix octaves, int32_t seed, fix scale, fix *out,
                        noise_cache *cache);
void fix_solid_noise_v3(fix x, fix y, fix octaves, int32_t seed, fix *out, noise_cache *cache);
// Random spots of the given radius, one per lattice cell: 0 .. 4096.
fix fix_spots(fix x, fix y, fix radius, int32_t seed, noise_cache *cache);
// A cellular pattern: 4096 on cell borders, falling toward 0 at the centres.
fix fix_voronoi(fix x, fix y, revs rotate_centers, int32_t seed, noise_cache *cache);
// A seeded random sawtooth plus fractal noise at time; out2 is the change
// from one time unit earlier.
extern "C" void random_sawtooth_noise(int32_t seed, float time, float lo1, float hi1, float lo2,
                                      float hi2, float octaves, float weight_noise,
                                      float weight_saw, float threshold, float frequency,
                                      float noise_freq, float *out1, float *out2);
