// The straight path of the repeat and chroma warps: for each pixel, from its
// "from" position to its "to" position in a fixed number of steps, with the
// pyramid levels (when the warp reads them) moving from the first level
// argument to the second on the way. Positions carry 6 more fraction bits
// than fix so that the steps add up without drift.
#pragma once

#include <cstdint>

#include "filters/filters_internal.h"
#include "language/genotype.h"
#include "runtime/types.h"

// Where a pixel's walk stands, and what one step adds.
struct warp_path {
  int32_t fx, fy, dx, dy;  // position and step, fix << 6
  int32_t lu, lv, dlu, dlv;  // levels and their step
  void step() {
    fx += dx;
    fy += dy;
    lu += dlu;
    lv += dlv;
  }
};

// The argument lines of a path: 1 from, 2 to and, with Levels, 3 and 4 the
// levels at the two ends. Each is read by its own constant flag: a constant
// argument has a single value, not a line.
template <bool Levels>
struct warp_path_lines {
  const fix *FX, *FY, *TX, *TY;
  const fix *L0X = nullptr, *L0Y = nullptr, *L1X = nullptr, *L1Y = nullptr;
  bool cf, ct, cl0 = true, cl1 = true;

  explicit warp_path_lines(const node *n)
      : FX(n->arg_lines[1][0]), FY(n->arg_lines[1][1]), TX(n->arg_lines[2][0]), TY(n->arg_lines[2][1]),
        cf(constant(n, 1)), ct(constant(n, 2)) {
    if (Levels) {
      L0X = n->arg_lines[3][0], L0Y = n->arg_lines[3][1], L1X = n->arg_lines[4][0], L1Y = n->arg_lines[4][1];
      cl0 = constant(n, 3), cl1 = constant(n, 4);
    }
  }

  // The walk of pixel i in steps + 1 positions; inv_m1 is 1 / steps.
  warp_path at(int32_t i, float inv_m1) const {
    warp_path w{};
    const int fi = cf ? 0 : i, ti = ct ? 0 : i;
    w.fx = FX[fi] * 64, w.fy = FY[fi] * 64;
    const int32_t tx = TX[ti] * 64, ty = TY[ti] * 64;
    w.dx = vzf_float_to_int_trunc(static_cast<float>(tx - w.fx) * inv_m1);
    w.dy = vzf_float_to_int_trunc(static_cast<float>(ty - w.fy) * inv_m1);
    if (Levels) {
      const int a = cl0 ? 0 : i, b = cl1 ? 0 : i;
      w.lu = L0X[a];
      w.lv = L0Y[a];
      w.dlu = vzf_float_to_int_trunc(static_cast<float>(L1X[b] - w.lu) * inv_m1);
      w.dlv = vzf_float_to_int_trunc(static_cast<float>(L1Y[b] - w.lv) * inv_m1);
    }
    return w;
  }

 private:
  static bool constant(const node *n, int k) { return (n->args[k]->flags & NODE_CONSTANT_P) != 0; }
};
