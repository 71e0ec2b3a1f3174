// The host services: the plain functions through which the engine reaches
// the host. Image-sized memory from the host's cache, the user's interrupt,
// what the host says about itself and the current script, animated
// parameter values, and the hooks for other frames of an input (which this
// plug-in does not serve). The four services every engine program needs
// (shake_malloc, shake_free, shake_check_abort, render_node_p) and the
// host-information writer of the diagnostic log are declared in
// runtime/hostservices.h; programs without the host adapter link the
// stand-ins of runtime/testing instead.
//
// Principles shared by these functions:
// - Host global plugs are looked up once per process, on first use, by
//   function-local statics (safe against two threads making the first call).
// - The current script is looked up anew on every call.
// - Nothing here catches the abort exception; nothing here raises it either.
// - Except for the allocators (called under the engine's memory lock), they
//   run on the host's main thread.
#pragma once

#include <cstddef>

#include "runtime/hostservices.h"

class NRiPlug;
class NRiScript;
struct Param;
struct genotype;
struct node;

// The host allocator: 0 until decided, then one of these.
constexpr int SHAKE_MALLOC_SYSTEM = 1;  // malloc / free
constexpr int SHAKE_MALLOC_P = 2;       // NRiCache::p_malloc / p_free
constexpr int SHAKE_MALLOC_T = 3;       // NRiCache::t_malloc / t_free
constexpr int SHAKE_MALLOC_C = 4;       // NRiCache::c_malloc / c_free (the default)

// The allocator shake_malloc uses, decided on first use from the first letter
// of $VAZADARA_USE_MALLOC_TYPE in either case (c, p, s, t; unset: c). Any
// other value, the empty one included, reports "Unknown malloc type %s,
// should be s/p/t/c\n" at level 7 and takes c.
int shake_malloc_type();

// --- Host and script queries -------------------------------------------

// 1 when the host runs without its user interface ("sys.runLevel" is 0).
int shake_bg_p();
// 1 when "gui.branding" is 1 or 2.
int is_tremor_p();
// 1 when "gui.trm" is not 0.
int is_tremor_gui_p();
// "script.fieldRendering" and "script.currentField".
int get_shake_field_rendering();
int get_shake_current_field();
// The current script ("script.currentScript"); null when the host has none.
NRiScript *get_script();
// Its default width and height; 0 without a script.
int script_default_width();
int script_default_height();
// Its default pixel-aspect plug; null without a script.
NRiPlug *script_pixel_aspect_plug();
// The default pixel aspect * a / b, in float (1 * a / b without a script).
float script_pixel_aspect_ratio(float a, float b);
// The host's version number from "sys.productInfo" (0 when the host gives
// none). The help plugs change form for hosts older than 2.9.
double host_version_number();

// --- Parameter plugs ----------------------------------------------------

// Value i of p at the current frame plus rel_frame, read from p's holder plug
// (a value without one gives its stored value); a float parameter's value is
// converted from host units as param_get_from_buttons does. A null p or an
// index outside its values gives 0. Installed as the evaluator's
// curve_value_at_rel_frame_hook by host_install_engine_hooks.
float host_curve_value_at_rel_frame(Param *p, int i, float rel_frame);

// --- Frames of other times (not served) ----------------------------------

// 0: an image node's cached images never need recomputing for this reason.
int node_temp_image_dirty_p(genotype *g, node *n);
// The non-null dummy buffer whose address has every bit set; never to be
// dereferenced.
void *get_altframe_buffer_ptr(long bytes);
// Nothing.
void release_altframe_buffer_ptr(void *buffer);
// Null: no other frame is available.
void *load_other_frame_into_buffer(int input, int frame, void *buffer);

// Installs the services the engine reaches through hooks: the animated
// parameter lookup and the temp-image dirtiness query. The plug-in object
// calls it once at start-up.
void host_install_engine_hooks();

// --- Test support -------------------------------------------------------

// Forgets the allocator decision, so that the next call decides again.
void reset_shake_malloc_type_for_testing();
