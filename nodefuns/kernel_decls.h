// Every kernel that the node-function catalogue binds, and the need-rect rules
// it installs. Each list below is an X-macro over the function names; the
// functions all take one node. Point-wise kernels live in kernels/, one file
// per family; image kernels in the evaluator, the image filters and the
// effect routines; the need-rect rules in the evaluator's need-rect pass.
// Until a function is written, placeholders.cpp holds a stand-in of the same
// name that reports it missing and aborts the render.
#pragma once

#include <cstddef>
#include <cstdint>

#include "language/funinfo.h"
#include "runtime/types.h"

// Line kernels: compute a node's element lines over n_pixels values.
// mult_big_xx and div_big_xx are called directly (constant folding and the
// background-pixel walk) rather than bound to a combination.
#define VZ_POINT_KERNELS(X) \
  /* unary, coordinate and background-pixel kernels */ \
  X(abs_x) X(negate_x) X(one_minus_x) X(sin_x) X(cos_x) X(nsin_x) X(ncos_x) X(sqrt_x) \
  X(log_for_mipmap_1or2) X(log_for_mipmap_4) X(log_for_mipmap_rotate_11) X(get_bg_pixel_1x) \
  X(get_frame_half_dims) X(get_pixel_coords_scale) X(get_transform_scale) \
  /* frame and time getters */ \
  X(get_frame_number) X(get_total_frames) X(get_frame_time) X(get_percent_time) \
  X(get_frames_per_second) X(get_aspect_ratio) X(get_frame_width) X(get_frame_height) \
  X(get_max_fnoise_freq) \
  /* additive operators */ \
  X(add_xx) X(add_34) X(add_43) X(add_rgb_xx) X(sub_xx) X(sub_34) X(sub_43) X(sub_rgb_xx) \
  X(diff_xx) X(diff_34) X(diff_43) \
  /* multiplicative operators */ \
  X(mult_xx) X(mult_34) X(mult_43) X(div_xx) X(div_34) X(div_43) X(mod_xx) X(mod_34) X(mod_43) \
  X(bounce_xx) X(bounce_34) X(bounce_43) X(round_xx) X(round_34) X(round_43) X(mult_big_xx) \
  X(div_big_xx) \
  /* min, max and bitwise operators */ \
  X(min_xx) X(min_34) X(min_43) X(max_xx) X(max_34) X(max_43) X(xor_xx) X(xor_34) X(xor_43) \
  X(and_xx) X(and_34) X(and_43) X(or_xx) X(or_34) X(or_43) \
  /* blend, transcendental and clamp kernels */ \
  X(screen_xx) X(screen_34_or_43) X(screen_clamp_xx) X(screen_clamp_34_or_43) \
  X(overlay_xx) X(overlay_34) X(overlay_43) X(expt_xx) X(expt_34) X(expt_43) X(log_xx) \
  X(log_34) X(log_43) X(atan_xx) X(atan_34) X(atan_43) X(clamp_xxx) \
  /* ternary arithmetic */ \
  X(mult_add_xxx) X(interp_xxx) X(dissolve_xxx) X(slow_in_out_111) \
  /* conditionals */ \
  X(if_plus_xxx) X(if_gt_xxxx) X(if_eq_xxxx) \
  /* compositing */ \
  X(comp_premult_xxx) X(comp_rgba_44) X(comp_rgba_34) X(comp_rgba_14) X(comp_rgba_43) \
  X(comp_rgba_33) X(comp_rgba_13) X(comp_rgba_41) X(comp_rgba_31) X(comp_rgba_11) \
  X(copy_2nd_arg_xx) \
  /* vectors */ \
  X(copy_x) X(element_of_2x) X(element_of_3x) X(element_of_4x) X(mag_squared_2) \
  X(mag_squared_3) X(mag_2) X(mag_3) X(normalize_2) X(normalize_3) X(dot_22) X(dot_33) \
  X(dot_44) X(dot_13) X(dot_31) X(cross_22) X(cross_33) X(dist_squared_11) X(dist_squared_22) \
  X(dist_squared_33) X(dist_11) X(dist_22) X(dist_33) X(max_element_2) X(max_element_3) \
  X(max_element_4) X(min_element_2) X(min_element_3) X(min_element_4) X(ave_element_2) \
  X(ave_element_3) X(ave_element_4) \
  /* screen, polar and colour-space conversions */ \
  X(monochrome_3) X(screen_to_norm_2) X(screen_to_norm_scale_1) X(screen_to_norm_scale_2) \
  X(direction_21) X(polar_to_xy_2) X(xy_to_polar_21) X(hsv_to_rgb_3) X(rgb_to_hsv_3) \
  /* colour adjustment */ \
  X(sat_scale_31) X(sat_scale_41) X(hue_shift_31) X(hue_shift_41) X(hue_shift_preserve_luma_31) \
  X(hue_shift_preserve_luma_41) \
  /* geometric transforms */ \
  X(rotate_212) X(vortex_21211) X(axis_rotate_xxx) X(shear_22) X(perspective_2111) \
  X(perspective_alpha_2111) X(tilt_22121222) X(tilt_alpha_221) \
  /* noise and patterns */ \
  X(warp_noise_2x11) X(warp_noise2_2x111) X(warp_noise3_2x11) X(static1) X(static2) X(static3) \
  X(random_1) X(spots_2x11) X(voronoi_2x11) X(hex_tiles_2x1) X(sawtooth_plus_noise_2) \
  X(kaleido_21) X(kaleido_diamonds_21) X(kaleido_oct_21) \
  /* value shaping */ \
  X(posterize_xxxx) X(set_one_x) X(hotspots_11) X(hotspots_21) X(hotspots_31) X(hotspots_33) \
  X(spotlight_33111) X(get_curve_val_x1) \
  /* coercions and channel copies */ \
  X(copy_3rd_arg_xxx) X(monochrome_a_4) X(v2_11) X(v3_111) X(v4_1111) X(v3_to_v4_x1) \
  X(coerce_up_13) X(alpha_from_rgb_max_11) X(alpha_from_rgb_max_31) X(v4_to_v3_4) \
  X(coerce_up_23) X(coerce_up_14) X(coerce_up_34) X(coerce_up_12) X(coerce_up_24) \
  X(coerce_up_a1_12) X(coerce_up_a1_14) X(copy_2_to_1) X(coerce_to_alpha_4) X(transpose_2) \
  X(interlace_xx1)

// Image kernels: fill a node's image planes (image functions).
#define VZ_IMAGE_KERNELS(X) \
  /* image node functions of the evaluator */ \
  X(gamma_xx) X(fnoise_x121) X(fnoise2_x1211) X(blur_xx1x1) X(blur_channels_xxx1x1) \
  X(masked_blur_x1x11) X(defocus_xx1111) X(z_blur_x111xx11) X(band_pass_xxx1) X(sharpen_x11) \
  X(glow_1121111) X(glow_xx2xx11) X(glint_11111441) X(glint_xx1xx441) \
  X(rainbow_glint_xx11x4421) X(grad_1111) X(grad_for_mipmap_211) X(edge_detect_x111) \
  X(grad_direction_x111) X(grad_in_direction_x211) X(emboss_111xx2111) X(paint_x11111) \
  X(edge_dist_11) X(lens_flare_12211x1xxx) X(lens_flare_auto_111211x1xxx2) X(glare_xx1xx11111) \
  X(extract_field_x1) X(get_prev_dest_x) \
  /* warps and frame access of the image filters */ \
  X(warp_x221) X(warp_rel_x221) X(warp_mipmap_levels_x222) X(blur_warp_x2221211) \
  X(repeat_warp_x22221) X(repeat_warp_mipmap_x2222221) X(chroma_warp_x222133311) \
  X(chroma_warp_mipmap_x22222133311) X(time_warp_x11) X(get_frame_x11) \
  X(interlace_get_frames_x11x1111) \
  /* effect routines */ \
  X(stains_x) X(dust_x) X(scratches_x) X(hairs_x) X(flys_eye_x) X(drops_121211221) \
  X(ave_in_rect_x22) X(ave_in_matte_x1) X(jpeg_damage_3) X(zap_x) X(zap_to_x) X(zap_from_x) \
  X(zap_from_mask_x) X(draw_grid_x) X(film_effect_x) X(grain_x)

// Need-rect rules: grow the need rects of a node's arguments.
#define VZ_NEED_RECT_RULES(X) \
  X(blur_need_rect_fun) X(blur_channels_need_rect_fun) X(masked_blur_need_rect_fun) \
  X(defocus_need_rect_fun) X(depth_cue_blur_need_rect_fun) X(band_pass_need_rect_fun) \
  X(sharpen_need_rect_fun) X(glow_need_rect_fun) X(glint_need_rect_fun) \
  X(rainbow_glint_need_rect_fun) X(grad_need_rect_fun) X(grad_for_mipmap_need_rect_fun) \
  X(edge_detect_need_rect_fun) X(grad_direction_need_rect_fun) \
  X(grad_in_direction_need_rect_fun) X(emboss_need_rect_fun) X(warp_wrap2_need_rect_fun) \
  X(warp_rel_need_rect_fun) X(warp_wrap3_need_rect_fun) X(warp_wrap5_need_rect_fun) \
  X(warp_wrap4_need_rect_fun) X(warp_wrap6_need_rect_fun) X(warp_wrap9_need_rect_fun) \
  X(blur_warp_need_rect_fun) \
  X(arg0_and_arg1_full_need_rect_fun) X(paint_need_rect_fun) X(edge_dist_need_rect_fun) \
  X(arg0_full_need_rect_fun) X(glare_need_rect_fun) X(film_effect_need_rect_fun) \
  X(grain_need_rect_fun)

#define VZ_NODE_KERNELS(X) VZ_POINT_KERNELS(X) VZ_IMAGE_KERNELS(X)

#define VZ_DECLARE_NODE_FUN(name) void name(node *n);
VZ_NODE_KERNELS(VZ_DECLARE_NODE_FUN)
VZ_NEED_RECT_RULES(VZ_DECLARE_NODE_FUN)
#undef VZ_DECLARE_NODE_FUN

// One pass for a node and the node of one of its arguments: the node's
// lines from the argument node's arguments, the argument node never made.
typedef void (*node_pair_fun)(node *consumer, const node *producer);

// The pixel loop's one pass for a + node (add_xx) whose first argument is a
// * node (mult_xx) of its own element count that nothing else reads: the
// sum's lines from the product's arguments, the product never made.
void mult_then_add_xx(node *sum, const node *product);
// The one pass for an if> node whose then argument is a / node of its own
// element count (the unpremultiplication of a layer): the quotients only
// where chosen.
void div_then_if_gt_xxxx(node *c, const node *p);

// The one pass for node c whose argument k is node p, when there is one:
// (+ (* v s) o), (* (interp from to percent) w) in either order (the
// blend of a layer weighted by its coverage) and (if> v l (/ a b) e). The pixel loop asks only
// where nothing else reads p's lines and neither node reads planes; null
// when the pair has no one pass.
node_pair_fun pair_kernel(const node *c, int k, const node *p);

// What a byte pass writes into the first byte (the alpha slot) of each
// 4-byte pixel: what the operator makes of it like the other three, the
// byte that is there already, or 255.
enum byte_pass_alpha : int { BYTE_ALPHA_COMPUTED = 0, BYTE_ALPHA_KEPT = 1, BYTE_ALPHA_OPAQUE = 2 };

// An element-wise two-argument kernel straight between 4-byte pixels of
// 8-bit samples: byte i of d = byte_from_fix(f(fix_from_byte(a[i]),
// fix_from_byte(b[i]))) for the 4 x pixels bytes, f the kernel's operator,
// the alpha slots as `alpha` says. d overlaps neither a nor b. True when
// written; a pass that takes only some pixels (the layer passes below)
// returns false, with nothing written, for a run holding others.
typedef bool (*byte_pair_fun)(const uint8_t *a, const uint8_t *b, uint8_t *d, ptrdiff_t pixels, int alpha);

// The same operator between 4-byte pixels of 8-bit samples and one fix
// value per slot: byte i of d = byte_from_fix(f(fix_from_byte(a[i]),
// c[i % 4])), or f(c[i % 4], ...) when const_first, the alpha slots as
// `alpha` says. d is a itself or overlaps it nowhere. The hue shifts take
// this form too, c holding the shift in every slot: their colour bytes are
// those of the shift of the three colour codes of a pixel, their computed
// alpha a's own.
typedef void (*byte_const_fun)(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha,
                               bool const_first);

#define VZ_BYTE_PAIR_KERNELS(X) \
  X(add_xx) X(sub_xx) X(diff_xx) X(mult_xx) X(screen_xx) X(screen_clamp_xx) X(min_xx) X(max_xx)
#define VZ_DECLARE_BYTE_PAIR(name)                                                                \
  bool name##_bytes(const uint8_t *a, const uint8_t *b, uint8_t *d, ptrdiff_t pixels, int alpha); \
  void name##_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha, bool const_first);
VZ_BYTE_PAIR_KERNELS(VZ_DECLARE_BYTE_PAIR)
#undef VZ_DECLARE_BYTE_PAIR
void hue_shift_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha, bool const_first);
void hue_shift_preserve_luma_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha,
                                         bool const_first);
// The byte pass of a source itself, in the same form (c is not read): an
// 8-bit sample's 12-bit code gives the sample back, so d is a's bytes, the
// alpha slots as `alpha` says.
void copy_bytes_const(const uint8_t *a, const fix *c, uint8_t *d, ptrdiff_t pixels, int alpha, bool const_first);

// The byte pass of node n: for a node that runs one of the kernels above
// (+ - diff * screen screen_clamp min max) on two arguments of its own
// element count, where its lines are each argument's lines of the same
// element put through the operator. Null for any other node.
byte_pair_fun byte_pair_kernel(const node *n);
// The byte pass of node n over one argument and a constant: for the kernels
// above on a line argument of the node's element count (*source_arg) and a
// constant one, whose value for element e goes to consts[e] (e < 4), and for
// the hue shifts of such a colour by a constant shift. Null for any other
// node.
byte_const_fun byte_const_kernel(const node *n, int *source_arg, fix consts[4]);

// Point tables: an array whose every node runs one of the kernels above, or
// abs, negate, one_minus, /, round, expt, overlay, clamp, interp or if>, on
// constants, on nodes before it and on one source, every argument that is
// not a constant of the output's element count, so that each element of
// the output is a function of the same element of that source alone.
// point_table_var gives that source's variable for the array
// nodes[0 .. count - 1] (the output last), or -1 for any other array.
int point_table_var(node *const *nodes, int count);
// The byte table pass between 4-byte pixels of 8-bit samples: byte i of d is
// tables[i % 4][a[i]], the alpha slots as `alpha` says (the table of slot 0
// is read only when computed). d is a itself or overlaps it nowhere.
// table_bytes_at runs the lookups of a level (0 byte by byte, 1 in AVX-512
// VBMI) up to table_bytes_level(), the widest this machine runs; each gives
// the same bytes.
void table_bytes(const uint8_t *a, const uint8_t *const tables[4], uint8_t *d, ptrdiff_t pixels, int alpha);
void table_bytes_at(int level, const uint8_t *a, const uint8_t *const tables[4], uint8_t *d, ptrdiff_t pixels,
                    int alpha);
int table_bytes_level();

// The layer passes, one per blend kernel the layer texts use: the whole
// blend of two premultiplied rgba layers as those texts make it (each
// colour unpremultiplied by its alpha, the two blended by the kernel, the
// blend mixed over the front by the back's alpha, weighted by the front's
// alpha and put over the back, the alphas screened), between 4-byte pixels
// whose alpha slots all hold 255, where each colour depends on the two
// layers' codes of it only (opaque_layer_byte in kernel.h). A run with any
// other pixel is declined.
#define VZ_LAYER_BLEND_KERNELS(X) X(add_xx) X(diff_xx) X(mult_xx) X(screen_xx) X(min_xx) X(max_xx)
#define VZ_DECLARE_LAYER_PASS(name) \
  bool name##_layer_bytes(const uint8_t *back, const uint8_t *front, uint8_t *d, ptrdiff_t pixels, int alpha);
VZ_LAYER_BLEND_KERNELS(VZ_DECLARE_LAYER_PASS)
#undef VZ_DECLARE_LAYER_PASS
// The layer pass of the plain layering (the front premultiplied over the
// back, no blend): over opaque layers, the front's colour.
bool over_layer_bytes(const uint8_t *back, const uint8_t *front, uint8_t *d, ptrdiff_t pixels, int alpha);

// The layer pass of an array whose output node is `out`: for a layer
// text's output over two four-element sources whose blend runs one of the
// kernels above on the unpremultiplied colours, back first, or that lays
// the front over the back without a blend. The sources' variables go to
// *back_var and *front_var (unspecified after a null). Null for any other
// output.
byte_pair_fun byte_layer_kernel(const node *out, int *back_var, int *front_var);

// The kernels and need-rect rules that are still stand-ins (placeholders.cpp),
// in declaration order, ended by an entry with a null name.
struct missing_node_fun {
  const char *name;   // the function's name, as declared above
  node_line_fun fun;  // its stand-in
};
extern const missing_node_fun missing_node_funs[];
extern const int n_missing_node_funs;
