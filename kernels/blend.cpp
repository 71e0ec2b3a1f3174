// Kernels of the blends screen, screen_clamp and overlay, of expt, log and
// atan (through floating point or the atan table), and of clamp. The
// two-argument ones use the binary shapes of kernel.h; where the mixed
// shapes' alpha reduces to a constant or a copy, the kernel writes that.
// The integer ones (screen, screen_clamp, overlay, clamp) get the
// instruction-set copies; expt, log and atan, with float steps, do not.
#include "kernels/kernel.h"

namespace {

// The screen, never below either input.
inline fix screen_clamp(fix a, fix b) {
  fix r = fix_screen(a, b);
  if (a > r) r = a;
  if (b > r) r = b;
  return r;
}

const auto screen_f = [](fix a, fix b) { return fix_screen(a, b); };
const auto screen_clamp_f = [](fix a, fix b) { return screen_clamp(a, b); };
// Their 16-bit forms, for codes 0..4096.
const auto screen16 = [](int16_t a, int16_t b) { return static_cast<int16_t>(a + product16(4096 - a, b)); };
const auto screen_clamp16 = [](int16_t a, int16_t b) {
  const int16_t r = screen16(a, b), m = a > b ? a : b;
  return r > m ? r : m;
};
// front over back.
const auto overlay_f = [](fix front, fix back) { return fix_overlay(front, back); };
// |base| ^ power through double-precision pow.
const auto expt_f = [](fix base, fix power) { return fix_expt_safe(base, power); };
// log of |value| to the base |base|.
const auto log_f = [](fix value, fix base) { return fix_log(value, base); };
// The angle of (x, y) in revs.
const auto atan_f = [](fix y, fix x) { return fix_atan_revs(y, x); };

}  // namespace

// Two one-element lines that are each one value over the line (the alphas
// of two opaque layers) give one value, computed once; the line is noted as
// one value for the nodes that read it.
KERNEL_CLONES void screen_xx(node *n) {
  const int np = n_pixels;
  if (n->elnum == 1 && np > 1 && arg_elnum(n, 0) == 1 && arg_elnum(n, 1) == 1) {
    const kernel_operand a = uniform_operand(arg_operand_element(n, 0, 0), np);
    const kernel_operand b = a.constant ? uniform_operand(arg_operand_element(n, 1, 0), np) : a;
    if (a.constant && b.constant) {
      kernel_fill(n->line[0], np, fix_screen(a.line[0], b.line[0]));
      note_line_uniform(n->line[0], np);
      return;
    }
  }
  binary_xx(n, screen_f);
}
// Alpha 1.0 either way round.
KERNEL_CLONES void screen_34_or_43(node *n) { binary_34_or_43(n, screen_f, FIX_ONE); }

KERNEL_CLONES void screen_clamp_xx(node *n) { binary_xx(n, screen_clamp_f); }
VZ_DEFINE_BYTE_PASSES(screen_xx, screen_f, screen16)
VZ_DEFINE_LAYER_PASS(screen_xx, screen16)
VZ_DEFINE_BYTE_PASSES(screen_clamp_xx, screen_clamp_f, screen_clamp16)
// Alpha 1.0 either way round, also where the rgba alpha is above 1.0.
KERNEL_CLONES void screen_clamp_34_or_43(node *n) { binary_34_or_43(n, screen_clamp_f, FIX_ONE); }

KERNEL_CLONES void overlay_xx(node *n) { binary_xx(n, overlay_f); }
// Alpha overlay(1.0, α): 2α up to α = 0.5, 1.0 above.
KERNEL_CLONES void overlay_34(node *n) { binary_34(n, overlay_f); }
// Alpha overlay(α, 1.0), which is 1.0.
void overlay_43(node *n) { binary_34_or_43(n, overlay_f, FIX_ONE); }

void expt_xx(node *n) { binary_xx(n, expt_f); }
// Alpha 1.0 ^ α, which is 1.0.
void expt_34(node *n) { binary_34_or_43(n, expt_f, FIX_ONE); }
// Alpha α ^ 1.0: α copied, sign included.
void expt_43(node *n) { binary_43_copy_alpha(n, expt_f); }

void log_xx(node *n) { binary_xx(n, log_f); }
// Alpha log of 1.0, which is 0.
void log_34(node *n) { binary_34_or_43(n, log_f, 0); }
// Alpha fix_log(α, 1.0): 0 for |α| == 1.0, else -2147483648.
void log_43(node *n) { binary_43(n, log_f); }

void atan_xx(node *n) { binary_xx(n, atan_f); }
// Alpha fix_atan_revs(1.0, α).
void atan_34(node *n) { binary_34(n, atan_f); }
// Alpha fix_atan_revs(α, 1.0).
void atan_43(node *n) { binary_43(n, atan_f); }

// value limited to the range between bound1 and bound2, in either order;
// every argument by the clamped element index.
KERNEL_CLONES void clamp_xxx(node *n) {
  const int np = n_pixels;
  const auto clamp_f = [](fix v, fix p, fix q) {
    const fix lo = p <= q ? p : q;
    const fix hi = p <= q ? q : p;
    return v < lo ? lo : (v > hi ? hi : v);
  };
  for (int i = 0; i < n->elnum; ++i)
    kernel_pixels(n->line[i], np, clamp_f, arg_operand(n, 0, i), arg_operand(n, 1, i),
                  arg_operand(n, 2, i));
}
