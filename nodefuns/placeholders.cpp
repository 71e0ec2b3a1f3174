// Stand-ins for the kernels and need-rect rules that are not written yet. A
// stand-in reports "node function <name> is not available" at level 8 and
// aborts the render, so a missing function never yields a silent wrong
// picture. Each name in the list below is removed when the real function
// lands; missing_node_funs then lists what is still missing.
#include "nodefuns/kernel_decls.h"

#include "runtime/abort.h"
#include "runtime/errors.h"

// One line per function still missing.
#define VZ_MISSING_NODE_FUNS(X) \
  /* Unary, coordinate and background-pixel kernels */ \
  /* Frame and time getters */ \
  /* Additive operators */ \
  /* Multiplicative operators */ \
  /* Min, max and bitwise operators */ \
  /* Blend, transcendental and clamp kernels */ \
  /* Ternary arithmetic */ \
  /* Conditionals */ \
  /* Compositing */ \
  /* Vectors */ \
  /* Screen, polar and colour-space conversions */ \
  /* Colour adjustment */ \
  /* Geometric transforms */ \
  /* Noise and patterns */ \
  /* Value shaping */ \
  /* Coercions and channel copies */ \
  /* Image node functions of the evaluator */ \
  /* Warps and frame access of the image filters */ \
  /* Effect routines */ \
  /* Need-rect rules */ \
  /* end of list */

[[noreturn, maybe_unused]] static void node_function_not_available(const char *name) {
  Q_error(8, "node function %s is not available", name);
  abort_to_top_level_cxx(1);
}

#define VZ_PLACEHOLDER(name) \
  void name(node *) { node_function_not_available(#name); }
VZ_MISSING_NODE_FUNS(VZ_PLACEHOLDER)
#undef VZ_PLACEHOLDER

#define VZ_MISSING_ENTRY(name) {#name, name},
const missing_node_fun missing_node_funs[] = {
    VZ_MISSING_NODE_FUNS(VZ_MISSING_ENTRY){nullptr, nullptr}};
#undef VZ_MISSING_ENTRY

const int n_missing_node_funs =
    static_cast<int>(sizeof missing_node_funs / sizeof missing_node_funs[0]) - 1;
