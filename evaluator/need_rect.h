// Need-rect propagation: which region of each image input the host must
// supply for a wanted region of the output. The region wanted from the output
// is written into the destination node's need_rect; one sweep over the
// genotype then lets every enabled function node say, through its node
// function's need_rect_fun, which region it needs from each argument; the
// input nodes of an image input collect what that input must supply. The host
// adapter runs it for each input's region of interest and, with
// computing_out_dod set, for the output's domain of definition.
//
// Principles shared by these functions:
// - Rects are the inclusive frame-pixel rects of rect.h. A node's need_rect is
//   allocated by the pass on first use (malloc_check_fun) and freed with the
//   genotype; every rect starts a pass empty.
// - Constant nodes take no part: the pass allocates and writes no rect of
//   theirs, and no rule writes into a constant argument. A missing rect (null)
//   is skipped everywhere.
// - The sweep visits the node array once from node 0, so it relies on the
//   genotype's order: the destination is node 0 and every node comes before
//   its arguments.
// - Rules read the process-wide render values (frame_width, pixel aspect,
//   display size; render_context.h) set by the render set-up, and the constant
//   `value` of the arguments they name.
// - Reaches are whole pixels and never negative. Distances are computed in 64
//   bits and saturate to int32, so large frames or amounts never wrap; any
//   reach of 32767 or more makes the argument's rect full.
// - Main thread only, never while workers run. Nothing is reported; running
//   out of memory for a rect ends in the checked allocator's abort.
#pragma once

#include <cstdint>

#include "evaluator/rect.h"
#include "language/genotype.h"
#include "runtime/types.h"

// Non-zero while the host adapter propagates rects for the output's domain
// of definition rather than for an input's region of interest (0). Only the
// glare rule reads it.
extern int computing_out_dod;

// The reach of a glare: stores into *radius the largest radius (spot radii
// and ray outer radii, in the description's units) of glare type `type`,
// loading the glare descriptions first when they are not loaded, and returns
// 1; returns 0 when no description of that number is loaded. Installed by the
// effect routines. While it is null, or when it returns 0, the glare rule
// cannot bound the glare's reach and asks for the whole image.
typedef int (*glare_max_radius_fun)(int type, float *radius);
extern glare_max_radius_fun glare_max_radius_hook;

// Runs the pass over g: every non-constant node's rect becomes empty, the
// node that really produces the output (node 0 followed through pass_arg)
// gets *dest, and each enabled function node runs its rule. A null g does
// nothing; a null dest seeds nothing.
void set_genotype_need_rects(genotype *g, const rect *dest);
// After the pass: narrows *r (typically the input's domain of definition) to
// what image input `input` (0-3) must supply, the overlap of *r with the union
// of the rects of that input's nodes. *r becomes empty when no node of the
// input has a non-empty rect. A null or empty r is left alone. Unless
// computing_out_dod is set, an input that is read at all also supplies the
// rects of the enabled function nodes and of the coordinate variables: the
// temp image is sized from the inputs' regions, and a node drawn from its
// place in the frame (a blurred noise) must be drawn over all it is needed.
void get_genotype_input_need_rect(genotype *g, int input, rect *r);
// Unites n's rect into the rect of each non-constant argument from `first` on.
void copy_node_need_rect_to_args(node *n, int first);
// The rule shared by the warps: the image (argument 0) is needed everywhere,
// the other non-constant arguments where the output is, and a wrapping axis
// of the image (the value of argument wrap_arg on that axis above 0) needs
// exactly one display frame on that axis.
void set_warp_need_rect(node *n, int wrap_arg);

// --- Reach arithmetic shared by the rules --------------------------------
//
// W is frame_width. Amounts are fix (4096 = 1.0) and relative to the frame:
// an amount of 1.0 reaches W/8 pixels.

// v saturated into int32.
int32_t need_rect_sat(int64_t v);
// cap(a) = min(a, 64.0); there is no lower cap.
fix need_rect_cap(fix a);
// (v * W) >> shift in 64 bits, saturated: scaled(a) is
// need_rect_times_width(need_rect_cap(a), 3), fix pixels.
int32_t need_rect_times_width(int64_t v, int shift);
// scaled(a) = (cap(a) * W) >> 3.
int32_t need_rect_scaled(fix a);
// Vertical correction for non-square pixels: v unchanged while
// nonsquare_pixels_p is 0, else (float)v * inv_y_scale truncated toward zero
// (saturated; NaN counts as the largest reach).
int32_t need_rect_aspect(int32_t v);
// pix(v) = (v + 4095) >> 12: a fix distance rounded up to whole pixels;
// negative distances give 0.
int32_t need_rect_pix(int64_t v);
// A float reach in pixels truncated toward zero: negative gives 0, NaN and
// anything at or above 2^31 give INT32_MAX.
int32_t need_rect_float_reach(float v);

// Argument k's rect, or null when k is not an argument of n, the argument is
// constant or it has no rect: the rect a rule may write.
rect *need_rect_of_arg(node *n, int k);
// Argument k's value element e, read as padded (pad_constant_node_values):
// elements beyond a one- or two-element value repeat its last one, and a
// three-element value has 1.0 as element 3. 0 when k is not an argument of n.
fix need_rect_arg_value(const node *n, int k, int e);
// grow: argument k's rect gains n's rect grown by dx left and right and by dy
// below and above; negative reaches count as 0, 32767 or more as full.
void need_rect_grow(node *n, int k, int32_t dx, int32_t dy);
// full: argument k's rect becomes the full rect.
void need_rect_full(node *n, int k);
// same: argument k's rect gains n's rect.
void need_rect_same(node *n, int k);
