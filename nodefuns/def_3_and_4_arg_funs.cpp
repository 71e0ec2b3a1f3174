// The three- and four-argument functions: clamping, multiply-add,
// interpolation and dissolve, compositing, the conditionals, posterizing and
// the four film-damage image functions. Table entries 33 to 50.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Registers the functions that mix, choose between or damage their inputs, each as a def_node_fun
// call followed by the calls that describe the entry just opened. The argument count given to
// def_node_fun has to agree with the helpers used after it, which range here from the 2arg to the
// 12arg family. Most functions point all their combinations at one kernel, which must then handle
// every listed mix of widths; comp_rgba, comp_rgba1 and if_has_alpha instead choose the kernel by
// element counts. Several hooks are shared between entries, so editing one can affect more than
// one function.
void def_3_and_4_arg_funs() {
  def_node_fun("clamp", 3, 0x1);
  def_3arg_names("value", "bound1", "bound2");
  // The counts are those of value, bound1 and bound2, then the result's. The result is as wide as
  // the widest argument, which need not be the value: 1, 1, 3, 3 clamps a one-element value
  // against a three-element bound2 and yields three elements.
  def_3arg_types(1, 1, 1, 1, clamp_xxx);
  def_3arg_types(2, 1, 1, 2, clamp_xxx);
  def_3arg_types(2, 2, 2, 2, clamp_xxx);
  def_3arg_types(3, 1, 1, 3, clamp_xxx);
  def_3arg_types(1, 1, 3, 3, clamp_xxx);
  def_3arg_types(3, 3, 3, 3, clamp_xxx);
  def_3arg_types(4, 1, 1, 4, clamp_xxx);
  def_3arg_types(4, 4, 4, 4, clamp_xxx);

  def_node_fun("*+", 3, 0x1);
  def_3arg_names("value", "scale", "offset");
  // Beside the all-scalar case, the list holds each way of mixing one-element arguments with
  // arguments of 2, and the same again for 3: seven lines for each width. Widths 2 and 3 are not
  // mixed with each other, and there is no four-element form.
  def_3arg_types(1, 1, 1, 1, mult_add_xxx);
  def_3arg_types(2, 2, 2, 2, mult_add_xxx);
  def_3arg_types(2, 2, 1, 2, mult_add_xxx);
  def_3arg_types(2, 1, 2, 2, mult_add_xxx);
  def_3arg_types(2, 1, 1, 2, mult_add_xxx);
  def_3arg_types(1, 2, 2, 2, mult_add_xxx);
  def_3arg_types(1, 2, 1, 2, mult_add_xxx);
  def_3arg_types(1, 1, 2, 2, mult_add_xxx);
  def_3arg_types(3, 3, 3, 3, mult_add_xxx);
  def_3arg_types(3, 3, 1, 3, mult_add_xxx);
  def_3arg_types(3, 1, 3, 3, mult_add_xxx);
  def_3arg_types(3, 1, 1, 3, mult_add_xxx);
  def_3arg_types(1, 3, 3, 3, mult_add_xxx);
  def_3arg_types(1, 3, 1, 3, mult_add_xxx);
  def_3arg_types(1, 1, 3, 3, mult_add_xxx);
  def_pass_arg_fun(mult_add_pass_arg_fun);

  def_node_fun("interp", 3, 0x1);
  def_3arg_names("from", "to", "percent");
  // The result is as wide as the widest argument, percent included. Percent is either a single
  // element for the whole pixel or as wide as the result, as in 2, 1, 2, 2.
  def_3arg_types(1, 1, 1, 1, interp_xxx);
  def_3arg_types(2, 2, 1, 2, interp_xxx);
  def_3arg_types(2, 1, 1, 2, interp_xxx);
  def_3arg_types(1, 2, 1, 2, interp_xxx);
  def_3arg_types(3, 3, 1, 3, interp_xxx);
  def_3arg_types(3, 1, 1, 3, interp_xxx);
  def_3arg_types(1, 3, 1, 3, interp_xxx);
  def_3arg_types(2, 2, 2, 2, interp_xxx);
  def_3arg_types(2, 1, 2, 2, interp_xxx);
  def_3arg_types(1, 2, 2, 2, interp_xxx);
  def_3arg_types(3, 3, 3, 3, interp_xxx);
  def_3arg_types(3, 1, 3, 3, interp_xxx);
  def_3arg_types(1, 3, 3, 3, interp_xxx);
  // Here percent alone sets the width: two one-element ends and a three-element percent give three
  // elements, and the next line does the same for four.
  def_3arg_types(1, 1, 3, 3, interp_xxx);
  def_3arg_types(1, 1, 4, 4, interp_xxx);
  def_3arg_types(4, 4, 1, 4, interp_xxx);
  def_3arg_types(1, 4, 1, 4, interp_xxx);
  def_3arg_types(4, 1, 1, 4, interp_xxx);
  // The two mixed rgb and rgba lines go to the same kernel as the rest, so interp_xxx itself has
  // to settle the alpha when one end has no fourth element.
  def_3arg_types(3, 4, 1, 4, interp_xxx);
  def_3arg_types(4, 3, 1, 4, interp_xxx);
  def_pass_arg_fun(interp_pass_arg_fun);

  def_node_fun("dissolve", 3, 0x1);
  def_3arg_names("from", "to", "percent");
  def_3arg_types(1, 1, 1, 1, dissolve_xxx);
  def_3arg_types(2, 2, 2, 2, dissolve_xxx);
  def_3arg_types(3, 3, 3, 3, dissolve_xxx);
  def_3arg_types(2, 2, 1, 2, dissolve_xxx);
  def_3arg_types(2, 1, 1, 2, dissolve_xxx);
  def_3arg_types(1, 2, 1, 2, dissolve_xxx);
  def_3arg_types(3, 3, 1, 3, dissolve_xxx);
  def_3arg_types(3, 1, 1, 3, dissolve_xxx);
  def_3arg_types(1, 3, 1, 3, dissolve_xxx);
  def_3arg_types(4, 4, 1, 4, dissolve_xxx);
  def_3arg_types(4, 1, 1, 4, dissolve_xxx);
  def_3arg_types(1, 4, 1, 4, dissolve_xxx);
  def_3arg_types(3, 4, 1, 4, dissolve_xxx);
  def_3arg_types(4, 3, 1, 4, dissolve_xxx);
  def_3arg_types(2, 4, 1, 4, dissolve_xxx);
  def_3arg_types(4, 2, 1, 4, dissolve_xxx);
  // The result is wider than either end here: two elements (a value with its alpha) and three (a
  // colour without one) together need four. The other lines yield the width of the wider end.
  def_3arg_types(2, 3, 1, 4, dissolve_xxx);
  def_3arg_types(3, 2, 1, 4, dissolve_xxx);
  def_pass_arg_fun(dissolve_pass_arg_fun);

  def_node_fun("comp_premult", 3, 0x1);
  def_3arg_names("back", "front", "matte");
  // The matte is one element except in 3, 3, 3, 3, where it has one per colour component. The
  // result is as wide as the wider of back and front.
  def_3arg_types(4, 4, 1, 4, comp_premult_xxx);
  def_3arg_types(3, 3, 1, 3, comp_premult_xxx);
  def_3arg_types(1, 3, 1, 3, comp_premult_xxx);
  def_3arg_types(3, 1, 1, 3, comp_premult_xxx);
  def_3arg_types(3, 3, 3, 3, comp_premult_xxx);
  def_3arg_types(1, 1, 1, 1, comp_premult_xxx);
  def_3arg_types(1, 4, 1, 4, comp_premult_xxx);
  def_3arg_types(4, 1, 1, 4, comp_premult_xxx);
  def_3arg_types(4, 3, 1, 4, comp_premult_xxx);
  def_3arg_types(3, 4, 1, 4, comp_premult_xxx);

  def_node_fun("comp_rgba", 2, 0x1);
  def_2arg_names("back", "front");
  // The kernel suffix gives the counts of back and front in that order, so comp_rgba_43 is a
  // four-element back under a three-element front. The result takes the wider count, and each pair
  // has a kernel of its own.
  def_2arg_types(4, 4, 4, comp_rgba_44);
  def_2arg_types(3, 4, 4, comp_rgba_34);
  def_2arg_types(1, 4, 4, comp_rgba_14);
  def_2arg_types(4, 3, 4, comp_rgba_43);
  def_2arg_types(3, 3, 3, comp_rgba_33);
  def_2arg_types(1, 3, 3, comp_rgba_13);
  def_2arg_types(4, 1, 4, comp_rgba_41);
  def_2arg_types(3, 1, 3, comp_rgba_31);
  def_2arg_types(1, 1, 1, comp_rgba_11);
  // The same hook as "+" and "add_rgb" use, so a change made for addition also affects
  // compositing.
  def_pass_arg_fun(add_pass_arg_fun);

  // Without an alpha in the front (1 or 3 elements) the result is the front.
  def_node_fun("comp_rgba1", 2, 0x1);
  def_2arg_names("back", "front");
  def_2arg_types(4, 4, 4, comp_rgba_44);
  def_2arg_types(3, 4, 4, comp_rgba_34);
  def_2arg_types(1, 4, 4, comp_rgba_14);
  // The result has the front's width, not the wider one: counts 4, 3 give three elements here but
  // four in "comp_rgba", so the back's alpha is dropped along with its colour.
  def_2arg_types(4, 3, 3, copy_2nd_arg_xx);
  def_2arg_types(3, 3, 3, copy_2nd_arg_xx);
  def_2arg_types(1, 3, 3, copy_2nd_arg_xx);
  def_2arg_types(4, 1, 1, copy_2nd_arg_xx);
  def_2arg_types(3, 1, 1, copy_2nd_arg_xx);
  def_2arg_types(1, 1, 1, copy_2nd_arg_xx);
  def_pass_arg_fun(comp_rgba1_pass_arg_fun);

  def_node_fun("if+", 3, 0x1);
  def_3arg_names("value", "then", "else");
  // The two branches have equal widths, which is also the result's. The tested value is either a
  // single element or as wide as the branches.
  def_3arg_types(1, 1, 1, 1, if_plus_xxx);
  def_3arg_types(1, 2, 2, 2, if_plus_xxx);
  def_3arg_types(1, 3, 3, 3, if_plus_xxx);
  def_3arg_types(1, 4, 4, 4, if_plus_xxx);
  def_3arg_types(2, 2, 2, 2, if_plus_xxx);
  def_3arg_types(3, 3, 3, 3, if_plus_xxx);
  def_3arg_types(4, 4, 4, 4, if_plus_xxx);
  def_pass_arg_fun(if_plus_pass_arg_fun);

  // The _coerce variants also accept branches of mixed element counts.
  def_node_fun("if+_coerce", 3, 0x1);
  def_3arg_names("value", "then", "else");
  def_3arg_types(1, 1, 1, 1, if_plus_xxx);
  def_3arg_types(1, 2, 2, 2, if_plus_xxx);
  def_3arg_types(1, 3, 3, 3, if_plus_xxx);
  def_3arg_types(1, 4, 4, 4, if_plus_xxx);
  // With mixed branches the result takes the wider count, so then 1 and else 2 give 2. Mixed
  // branches are listed only with a one-element value, and a two-element branch is not combined
  // with one of 3 or 4.
  def_3arg_types(1, 1, 2, 2, if_plus_xxx);
  def_3arg_types(1, 2, 1, 2, if_plus_xxx);
  def_3arg_types(1, 1, 3, 3, if_plus_xxx);
  def_3arg_types(1, 3, 1, 3, if_plus_xxx);
  def_3arg_types(1, 1, 4, 4, if_plus_xxx);
  def_3arg_types(1, 4, 1, 4, if_plus_xxx);
  def_3arg_types(1, 3, 4, 4, if_plus_xxx);
  def_3arg_types(1, 4, 3, 4, if_plus_xxx);
  def_3arg_types(2, 2, 2, 2, if_plus_xxx);
  def_3arg_types(3, 3, 3, 3, if_plus_xxx);
  def_3arg_types(4, 4, 4, 4, if_plus_xxx);
  def_pass_arg_fun(if_plus_pass_arg_fun);

  def_node_fun("if>", 4, 0x1);
  def_4arg_names("value", "limit", "then", "else");
  def_4arg_types(1, 1, 1, 1, 1, if_gt_xxxx);
  def_4arg_types(1, 1, 2, 2, 2, if_gt_xxxx);
  def_4arg_types(1, 1, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 1, 4, 4, 4, if_gt_xxxx);
  def_4arg_types(2, 2, 2, 2, 2, if_gt_xxxx);
  def_4arg_types(3, 3, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(4, 4, 4, 4, 4, if_gt_xxxx);
  // In this line and the next, only one side of the comparison has three elements, and the
  // single-element side serves all three.
  def_4arg_types(3, 1, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 3, 3, 3, 3, if_gt_xxxx);
  def_pass_arg_fun(if_gt_pass_arg_fun);

  // Exactly MAX_ARG_TYPE_COMBOS combinations.
  def_node_fun("if>_coerce", 4, 0x1);
  def_4arg_names("value", "limit", "then", "else");
  def_4arg_types(1, 1, 1, 1, 1, if_gt_xxxx);
  def_4arg_types(1, 1, 2, 2, 2, if_gt_xxxx);
  def_4arg_types(1, 1, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 1, 4, 4, 4, if_gt_xxxx);
  def_4arg_types(2, 2, 2, 2, 2, if_gt_xxxx);
  def_4arg_types(3, 3, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 1, 2, 1, 2, if_gt_xxxx);
  def_4arg_types(1, 1, 1, 2, 2, if_gt_xxxx);
  def_4arg_types(1, 1, 3, 1, 3, if_gt_xxxx);
  def_4arg_types(1, 1, 1, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 1, 1, 4, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 4, 1, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 3, 4, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 4, 3, 4, if_gt_xxxx);
  def_4arg_types(3, 1, 3, 3, 3, if_gt_xxxx);
  def_4arg_types(1, 3, 3, 3, 3, if_gt_xxxx);
  // The branches are single elements, yet the result has three because the value does: the width
  // comes from the comparison, not from what is chosen.
  def_4arg_types(3, 1, 1, 1, 3, if_gt_xxxx);
  def_4arg_types(4, 1, 4, 4, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 2, 4, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 4, 2, 4, if_gt_xxxx);
  // As in "dissolve", a two-element branch and a three-element branch give four, so that either
  // one fits with its colour and alpha.
  def_4arg_types(1, 1, 2, 3, 4, if_gt_xxxx);
  def_4arg_types(1, 1, 3, 2, 4, if_gt_xxxx);
  def_pass_arg_fun(if_gt_pass_arg_fun);

  def_node_fun("if_eq", 4, 0x1);
  def_4arg_names("value", "value2", "then", "else");
  def_4arg_restrictions(16, 16, 16, 16);
  def_4arg_types(1, 1, 1, 1, 1, if_eq_xxxx);
  def_4arg_types(1, 1, 2, 2, 2, if_eq_xxxx);
  def_4arg_types(1, 1, 3, 3, 3, if_eq_xxxx);
  def_4arg_types(1, 1, 4, 4, 4, if_eq_xxxx);
  // The compared values can be wider than the result: two four-element values select between
  // one-element branches and yield one element. The result's width follows the branches alone.
  def_4arg_types(4, 4, 1, 1, 1, if_eq_xxxx);
  def_4arg_types(4, 4, 3, 3, 3, if_eq_xxxx);
  def_pass_arg_fun(if_eq_pass_arg_fun);

  // Decided by element counts alone: a value with an alpha (2 or 4 elements)
  // gives the then argument, one without (1 or 3) the else argument.
  def_node_fun("if_has_alpha", 3, 0x1);
  def_3arg_names("value", "then", "else");
  // The kernel is a plain copy, so the result count must equal that of the argument copied: 4, 4,
  // 3 copies then and yields 4, while 3, 4, 3 copies else and yields 3. A line whose result count
  // differed from its copied argument would describe the node wrongly.
  def_3arg_types(4, 4, 3, 4, copy_2nd_arg_xx);
  def_3arg_types(3, 4, 3, 3, copy_3rd_arg_xxx);
  def_3arg_types(2, 2, 1, 2, copy_2nd_arg_xx);
  def_3arg_types(1, 2, 1, 1, copy_3rd_arg_xxx);
  def_3arg_types(2, 4, 3, 4, copy_2nd_arg_xx);
  def_3arg_types(1, 4, 3, 3, copy_3rd_arg_xxx);
  def_3arg_types(4, 1, 1, 1, copy_2nd_arg_xx);
  def_3arg_types(3, 1, 1, 1, copy_3rd_arg_xxx);
  def_3arg_types(2, 1, 1, 1, copy_2nd_arg_xx);
  def_3arg_types(1, 1, 1, 1, copy_3rd_arg_xxx);
  def_pass_arg_fun(if_has_alpha_pass_arg_fun);

  def_node_fun("posterize", 4, 0x1);
  def_4arg_names("value", "step", "smooth", "phase");
  def_4arg_restrictions(32, 16, 16, 16);
  // Step is one element or as wide as the value, smooth is a single element throughout, and phase
  // may have three elements even for a one-element value, which widens the result to 3 as in the
  // last line.
  def_4arg_types(3, 1, 1, 1, 3, posterize_xxxx);
  def_4arg_types(3, 3, 1, 1, 3, posterize_xxxx);
  def_4arg_types(3, 1, 1, 3, 3, posterize_xxxx);
  def_4arg_types(3, 3, 1, 3, 3, posterize_xxxx);
  def_4arg_types(2, 1, 1, 1, 2, posterize_xxxx);
  def_4arg_types(2, 2, 1, 1, 2, posterize_xxxx);
  def_4arg_types(1, 1, 1, 1, 1, posterize_xxxx);
  def_4arg_types(1, 1, 1, 3, 3, posterize_xxxx);
  def_pass_arg_fun(posterize_pass_arg_fun);

  // Film damage: image functions on argument 0, one plane per element.
  def_node_fun("stains", 12, 0x1);
  def_12arg_names("image", "seed", "color1", "color2", "vary_color", "vary_brightness", "opacity",
                  "vary_opacity", "density", "vary_density", "scale", "vary_scale");
  def_12arg_restrictions(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Counts follow the names: a three-element image, a one-element seed, two three-element colours,
  // then eight single controls and the result. Only the image's width varies between the two
  // lines, and the result matches it.
  def_12arg_types(3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, stains_x);
  def_12arg_types(4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, stains_x);
  // No background pixel function is set here, unlike "gamma", so the background walk gives 0 for a
  // node whose image_fun_p is set, whatever its image's own background pixel is.
  def_image_info(0, 1, 0);
  def_pass_arg_fun(stamps_pass_arg_fun);

  def_node_fun("dust", 12, 0x1);
  def_12arg_names("image", "seed", "color1", "color2", "vary_color", "vary_brightness", "opacity",
                  "vary_opacity", "density", "vary_density", "scale", "vary_scale");
  def_12arg_restrictions(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  def_12arg_types(3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, dust_x);
  def_12arg_types(4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, dust_x);
  def_image_info(0, 1, 0);
  // Shared with "stains", whose arguments have the same names in the same order; reordering the
  // arguments of one entry would put it out of step with the other under this hook.
  def_pass_arg_fun(stamps_pass_arg_fun);

  def_node_fun("scratches", 10, 0x1);
  def_10arg_names("image", "seed", "n_scratches", "length", "width", "luma", "alpha", "sputter",
                  "x", "taper");
  def_10arg_restrictions(0, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Eight lines cover image widths 1 to 4, each with n_scratches and length as single elements and
  // again as pairs. The two change together, so one of them with 1 element and the other with 2 is
  // not listed. The remaining controls have fixed widths, and the result keeps the image's.
  def_10arg_types(1, 1, 1, 1, 4, 3, 4, 2, 4, 1, 1, scratches_x);
  def_10arg_types(2, 1, 1, 1, 4, 3, 4, 2, 4, 1, 2, scratches_x);
  def_10arg_types(3, 1, 1, 1, 4, 3, 4, 2, 4, 1, 3, scratches_x);
  def_10arg_types(4, 1, 1, 1, 4, 3, 4, 2, 4, 1, 4, scratches_x);
  def_10arg_types(1, 1, 2, 2, 4, 3, 4, 2, 4, 1, 1, scratches_x);
  def_10arg_types(2, 1, 2, 2, 4, 3, 4, 2, 4, 1, 2, scratches_x);
  def_10arg_types(3, 1, 2, 2, 4, 3, 4, 2, 4, 1, 3, scratches_x);
  def_10arg_types(4, 1, 2, 2, 4, 3, 4, 2, 4, 1, 4, scratches_x);
  def_image_info(0, 1, 0);

  def_node_fun("hairs", 11, 0x1);
  def_11arg_names("image", "seed", "color", "opacity", "max_hairs", "frequency", "threshold",
                  "scale", "vary_scale", "noise_amp", "noise_freq");
  def_11arg_restrictions(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Only three- and four-element images are listed, and the result keeps the image's width. Color
  // has three elements in both cases; the other controls have one.
  def_11arg_types(3, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, hairs_x);
  def_11arg_types(4, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, hairs_x);
  def_image_info(0, 1, 0);
  def_pass_arg_fun(hairs_pass_arg_fun);
}
