// Kernels of the vector functions: element_of picks an element by number;
// mag_squared, mag and normalize measure a vector; dot, cross, dist_squared
// and dist combine two; max_element, min_element and ave_element reduce one
// to a value. Components x, y, z, w are elements 0 to 3. Products carry 24
// fraction bits until shifted; sums of squares wrap past 2^31 (a vector
// longer than about 11.3), and fixfix_sqrt reads a wrapped sum as 16.0.
#include "kernels/kernels2_internal.h"
#include "runtime/fixmath.h"

namespace {

using a1 = std::array<fix, 1>;
using a2 = std::array<fix, 2>;
using a3 = std::array<fix, 3>;
using a4 = std::array<fix, 4>;

// (a * b) >> 12.
inline fix mul(fix a, fix b) { return (a * b) >> 12; }

// The element number picked by a selector: its integer part (rounded toward
// minus infinity) modulo n, in 0 .. n - 1.
template <int N>
inline int element_index(fix selector) {
  const int e = selector >> 12;
  if constexpr (N == 2) {
    return e & 1;
  } else if constexpr (N == 4) {
    return e & 3;
  } else {
    const int r = e % 3;
    return r < 0 ? r + 3 : r;
  }
}

// element_of for an N-element vector (argument 0): result element i is the
// vector's element picked by element i of element_n (argument 1).
template <int N>
void element_of(node *n) {
  const int np = n_pixels;
  const vec_operand<N> vec = arg_vec<N>(n, 0);
  for (int i = 0; i < n->elnum; ++i) {
    const kernel_operand sel = arg_operand_element(n, 1, i);
    fix *out = n->line[i];
    if (sel.constant) {
      // One element for the whole line.
      const int e = element_index<N>(sel.line[0]);
      if (out != vec.lines[e]) kernel_copy_line(n, i, np, {vec.lines[e], vec.constant});
    } else if (vec.constant) {
      fix values[N];
      for (int e = 0; e < N; ++e) values[e] = vec.lines[e][0];
      for (int k = 0; k < np; ++k) out[k] = values[element_index<N>(sel.line[k])];
    } else {
      for (int k = 0; k < np; ++k) out[k] = vec.lines[element_index<N>(sel.line[k])][k];
    }
  }
}

// One-result kernel of argument 0's first E elements.
template <int E, class F>
void reduce_1(node *n, const F &f) {
  vec_pixels<1>(out_lines<1>(n), n_pixels, f, arg_vec<E>(n, 0));
}

// One-result kernel of the first E elements of arguments 0 and 1.
template <int E, class F>
void reduce_2(node *n, const F &f) {
  vec_pixels<1>(out_lines<1>(n), n_pixels, f, arg_vec<E>(n, 0), arg_vec<E>(n, 1));
}

// Sum of the squares, unshifted (24 fraction bits), wrapping.
template <size_t E>
inline fixfix sum_sq(const std::array<fix, E> &v) {
  fixfix s = 0;
  for (size_t e = 0; e < E; ++e) s += v[e] * v[e];
  return s;
}

// 1.0 squared with 24 fraction bits.
constexpr fixfix FIXFIX_ONE = 1 << 24;

// x * 4096 / m and y likewise for a length above 1.0 (m its fix length);
// x * 2^18 / m for a length up to 1.0 (m the length times 2^18, at least 64).
a2 normalize2(const a2 &v) {
  const fixfix s = sum_sq(v);
  if (s > FIXFIX_ONE) {
    const fix m = fixfix_sqrt(s);
    return {kernel_shl(v[0], 12) / m, kernel_shl(v[1], 12) / m};
  }
  if (s <= 0) return {0, 0};
  const fix m = fix_sqrt(s);
  return {kernel_shl(v[0], 18) / m, kernel_shl(v[1], 18) / m};
}

// Each component times 2^18 / fix_sqrt(s), through one single-precision
// reciprocal; a zero (or wrapped) length gives the unit z vector.
a3 normalize3(const a3 &v) {
  const fix m = fix_sqrt(sum_sq(v));
  if (m <= 0) return {0, 0, FIX_ONE};
  const float k = (1.0f / static_cast<float>(m)) * 262144.0f;
  return {float_to_int_sat(static_cast<float>(v[0]) * k),
          float_to_int_sat(static_cast<float>(v[1]) * k),
          float_to_int_sat(static_cast<float>(v[2]) * k)};
}

// The larger and smaller of a and b, signed.
inline fix max2(fix a, fix b) { return b > a ? b : a; }
inline fix min2(fix a, fix b) { return b < a ? b : a; }

}  // namespace

void element_of_2x(node *n) { element_of<2>(n); }
void element_of_3x(node *n) { element_of<3>(n); }
void element_of_4x(node *n) { element_of<4>(n); }

// Each square is shifted before the sum.
void mag_squared_2(node *n) {
  reduce_1<2>(n, [](const a2 &v) { return a1{mul(v[0], v[0]) + mul(v[1], v[1])}; });
}
void mag_squared_3(node *n) {
  reduce_1<3>(n,
              [](const a3 &v) { return a1{mul(v[0], v[0]) + mul(v[1], v[1]) + mul(v[2], v[2])}; });
}

void mag_2(node *n) {
  reduce_1<2>(n, [](const a2 &v) { return a1{fixfix_sqrt(sum_sq(v))}; });
}
void mag_3(node *n) {
  reduce_1<3>(n, [](const a3 &v) { return a1{fixfix_sqrt(sum_sq(v))}; });
}

void normalize_2(node *n) {
  vec_pixels<2>(
      out_lines<2>(n), n_pixels, [](const a2 &v) { return normalize2(v); }, arg_vec<2>(n, 0));
}
void normalize_3(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels, [](const a3 &v) { return normalize3(v); }, arg_vec<3>(n, 0));
}

// Each product is shifted before the sum.
void dot_22(node *n) {
  reduce_2<2>(n, [](const a2 &a, const a2 &b) { return a1{mul(a[0], b[0]) + mul(a[1], b[1])}; });
}
void dot_33(node *n) {
  reduce_2<3>(n, [](const a3 &a, const a3 &b) {
    return a1{mul(a[0], b[0]) + mul(a[1], b[1]) + mul(a[2], b[2])};
  });
}
// The alpha element takes part.
void dot_44(node *n) {
  reduce_2<4>(n, [](const a4 &a, const a4 &b) {
    return a1{mul(a[0], b[0]) + mul(a[1], b[1]) + mul(a[2], b[2]) + mul(a[3], b[3])};
  });
}
// The scalar times the sum of the components: one product.
void dot_13(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels,
      [](const a1 &s, const a3 &v) { return a1{mul(s[0], v[0] + v[1] + v[2])}; }, arg_vec<1>(n, 0),
      arg_vec<3>(n, 1));
}
void dot_31(node *n) {
  vec_pixels<1>(
      out_lines<1>(n), n_pixels,
      [](const a3 &v, const a1 &s) { return a1{mul(s[0], v[0] + v[1] + v[2])}; }, arg_vec<3>(n, 0),
      arg_vec<1>(n, 1));
}

// x1 y2 - y1 x2, a single value.
void cross_22(node *n) {
  reduce_2<2>(n, [](const a2 &a, const a2 &b) { return a1{mul(a[0], b[1]) - mul(a[1], b[0])}; });
}
void cross_33(node *n) {
  vec_pixels<3>(
      out_lines<3>(n), n_pixels,
      [](const a3 &a, const a3 &b) {
        return a3{mul(a[1], b[2]) - mul(a[2], b[1]), mul(a[2], b[0]) - mul(a[0], b[2]),
                  mul(a[0], b[1]) - mul(a[1], b[0])};
      },
      arg_vec<3>(n, 0), arg_vec<3>(n, 1));
}

void dist_squared_11(node *n) {
  reduce_2<1>(n, [](const a1 &a, const a1 &b) {
    const fix d = a[0] - b[0];
    return a1{mul(d, d)};
  });
}
// The two squares are summed, then shifted once.
void dist_squared_22(node *n) {
  reduce_2<2>(n, [](const a2 &a, const a2 &b) {
    const fix dx = a[0] - b[0], dy = a[1] - b[1];
    return a1{(dx * dx + dy * dy) >> 12};
  });
}
// Each square is shifted before the sum.
void dist_squared_33(node *n) {
  reduce_2<3>(n, [](const a3 &a, const a3 &b) {
    const fix dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return a1{mul(dx, dx) + mul(dy, dy) + mul(dz, dz)};
  });
}

// |a - b|, no square root.
void dist_11(node *n) {
  reduce_2<1>(n, [](const a1 &a, const a1 &b) { return a1{kernel_abs(a[0] - b[0])}; });
}
void dist_22(node *n) {
  reduce_2<2>(n, [](const a2 &a, const a2 &b) {
    return a1{fixfix_sqrt(sum_sq(a2{a[0] - b[0], a[1] - b[1]}))};
  });
}
void dist_33(node *n) {
  reduce_2<3>(n, [](const a3 &a, const a3 &b) {
    return a1{fixfix_sqrt(sum_sq(a3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}))};
  });
}

void max_element_2(node *n) {
  reduce_1<2>(n, [](const a2 &v) { return a1{max2(v[0], v[1])}; });
}
void max_element_3(node *n) {
  reduce_1<3>(n, [](const a3 &v) { return a1{max2(max2(v[0], v[1]), v[2])}; });
}
// The alpha element is not compared.
void max_element_4(node *n) { max_element_3(n); }

void min_element_2(node *n) {
  reduce_1<2>(n, [](const a2 &v) { return a1{min2(v[0], v[1])}; });
}
void min_element_3(node *n) {
  reduce_1<3>(n, [](const a3 &v) { return a1{min2(min2(v[0], v[1]), v[2])}; });
}
// The alpha element is not compared.
void min_element_4(node *n) { min_element_3(n); }

void ave_element_2(node *n) {
  reduce_1<2>(n, [](const a2 &v) { return a1{(v[0] + v[1]) >> 1}; });
}
// The sum times the single-precision 0.333333 (not the float nearest 1/3),
// truncated: three 1.0s average to 4095.
void ave_element_3(node *n) {
  reduce_1<3>(n, [](const a3 &v) {
    return a1{float_to_int_sat(static_cast<float>(v[0] + v[1] + v[2]) * 0.333333f)};
  });
}
// The alpha element takes part.
void ave_element_4(node *n) {
  reduce_1<4>(n, [](const a4 &v) { return a1{(v[0] + v[1] + v[2] + v[3]) >> 2}; });
}
