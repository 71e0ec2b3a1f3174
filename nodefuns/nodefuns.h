// The node-function catalogue: the group definers that fill the fun_info
// table (language/funinfo.h), the background-pixel rules and walk, and the
// pass-through rules that the catalogue installs. The kernels and need-rect
// rules it binds are declared in nodefuns/kernel_decls.h.
//
// Background-pixel rules write the node's background pixel (a fix_v4) into
// the node's value, reading the arguments' values, which the walk has already
// set to their own background pixels. Pass-through rules return the index of
// the argument that could stand in for the node, or -1; the evaluator decides
// whether to take it.
#pragma once

#include <cstdint>

#include "language/funinfo.h"
#include "runtime/types.h"

struct genotype;

// ---- Group definers, in table order ----------------------------------------
void def_1_arg_funs();
void def_2_arg_funs();
void def_3_and_4_arg_funs();
void def_vector_funs();
void def_transform_funs();
void def_noise_funs();
void def_blur_funs();
void def_glow_funs();
void def_grad_funs();
void def_warp_funs();
void def_misc_funs();

// ---- Background pixels ------------------------------------------------------

// What the background-pixel walk needs of the render in progress and of the
// later subsystems. The evaluator fills it once, before the first walk; the
// walk refuses to run while a member is missing.
struct bg_pixel_render_link {
  int32_t *n_pixels;  // the kernels' line length, set to 1 for the walk
  // The background pixel of source image `source` (0..3), in the element
  // order of that source's element count.
  void (*source_bg_pixel)(int source, fix_v4 out);
  void (*make_node_noise_cache)(node *n);  // for the category 0x1000 nodes
  void (*free_node_noise_cache)(node *n);
};
extern bg_pixel_render_link bg_pixel_render;

// Computes the background pixel of every enabled node of g, from the last
// node to the first, into the node's value and bg_pixel.
void eval_genotype_background_pixels(genotype *g);

// The border colour of the warp samplers: the colour any position outside a
// sampled image reads. Written only by set_global_border_color_from_node.
extern fix global_border_color[4];
extern int global_border_color_p;  // 1 when any component is non-zero
void set_global_border_color_from_node(node *n);

void copy_from_arg0(node *n);
void scale_arg0_by_arg3(node *n);
void scale_arg0_by_arg4(node *n);
void scale_arg0_by_arg5(node *n);
void scale_arg0_by_arg7(node *n);
void scale_arg0_by_arg8(node *n);
void zero_background_pixel_fun(node *n);
void half_background_pixel_fun(node *n);
void edge_dist_background_pixel_fun(node *n);
void gamma_background_pixel_fun(node *n);
void warped_noise_background_pixel_fun(node *n);

// ---- Pass-through rules -----------------------------------------------------
int32_t pass_arg0(node *n);
int32_t coerce_pass_arg_fun(node *n);
int32_t element_pass_arg_fun(node *n);
int32_t add_pass_arg_fun(node *n);
int32_t subtract_pass_arg_fun(node *n);
int32_t rotate_pass_arg_fun(node *n);
int32_t warp_rel_pass_arg_fun(node *n);
int32_t vmult_pass_arg_fun(node *n);
int32_t mult_pass_arg_fun(node *n);
int32_t divide_pass_arg_fun(node *n);
int32_t expt_pass_arg_fun(node *n);
int32_t mult_add_pass_arg_fun(node *n);
int32_t screen_pass_arg_fun(node *n);
int32_t sat_scale_pass_arg_fun(node *n);
int32_t interp_pass_arg_fun(node *n);
int32_t dissolve_pass_arg_fun(node *n);
int32_t if_plus_pass_arg_fun(node *n);
int32_t if_gt_pass_arg_fun(node *n);
int32_t if_eq_pass_arg_fun(node *n);
int32_t if_has_alpha_pass_arg_fun(node *n);
int32_t comp_rgba1_pass_arg_fun(node *n);
int32_t v3_to_v4_if4_pass_arg_fun(node *n);
int32_t v3_to_v4_if4_a_pass_args_fun(node *n);
int32_t posterize_pass_arg_fun(node *n);
int32_t blur_pass_arg_fun(node *n);
int32_t noise2_pass_arg_fun(node *n);
int32_t warp_pass_arg_fun(node *n);
int32_t no_pass_vars_pass_arg_fun(node *n);
int32_t stamps_pass_arg_fun(node *n);
int32_t hairs_pass_arg_fun(node *n);
