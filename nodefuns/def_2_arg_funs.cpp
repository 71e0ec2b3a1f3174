// The two-argument arithmetic, comparison, bitwise and maths functions: table
// entries 10 to 32. Most use the standard two-argument set, whose last two
// combinations (34>4 and 43>4, an rgb and an rgba argument) get kernels of
// their own that decide the alpha.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Registers the two-argument functions by repeating one script: def_node_fun opens an entry, and
// the calls after it add the argument names, the accepted element counts with their kernels, and
// optional hooks. None of those later calls names its function, so they belong to the entry opened
// last and must stay ahead of the next def_node_fun. Entries are numbered in call order, so one
// inserted in the middle shifts those behind it. Outside its special cases, the background pixel
// walk runs a node's line kernel too, with a line length of 1.
void def_2_arg_funs() {
  def_node_fun("+", 2, 0x1);
  def_2arg_names("value", "offset");
  def_standard_2arg_types(add_xx, add_xx, add_xx, add_xx, add_xx, add_xx, add_xx, add_xx, add_xx,
                          add_xx, add_34, add_43);
  def_pass_arg_fun(add_pass_arg_fun);

  // The rgb variants keep the rgba argument's alpha in 34>4 and 43>4.
  def_node_fun("add_rgb", 2, 0x1);
  def_2arg_names("value", "scale");
  // Each line gives the element counts of the two arguments, then that of the result, then the
  // kernel: 3, 1, 3 adds a one-element argument to a three-element one and yields three. In this
  // list the result is as wide as the wider argument, and 2 is combined only with 1 or 2.
  def_2arg_types(1, 1, 1, add_xx);
  def_2arg_types(2, 2, 2, add_xx);
  def_2arg_types(3, 3, 3, add_xx);
  def_2arg_types(3, 1, 3, add_xx);
  def_2arg_types(1, 3, 3, add_xx);
  def_2arg_types(4, 4, 4, add_xx);
  // One kernel takes both orders here, so it cannot assume which argument holds the fourth
  // element; add_34 and add_43 under "+" are each tied to one order.
  def_2arg_types(3, 4, 4, add_rgb_xx);
  def_2arg_types(4, 3, 4, add_rgb_xx);
  def_2arg_types(2, 1, 2, add_xx);
  def_2arg_types(1, 2, 2, add_xx);
  def_2arg_types(4, 1, 4, add_xx);
  def_2arg_types(1, 4, 4, add_xx);
  def_pass_arg_fun(add_pass_arg_fun);

  def_node_fun("-", 2, 0x1);
  def_2arg_names("value", "offset");
  def_standard_2arg_types(sub_xx, sub_xx, sub_xx, sub_xx, sub_xx, sub_xx, sub_xx, sub_xx, sub_xx,
                          sub_xx, sub_34, sub_43);
  def_pass_arg_fun(subtract_pass_arg_fun);

  def_node_fun("subtract_rgb", 2, 0x1);
  def_2arg_names("value", "scale");
  def_2arg_types(1, 1, 1, sub_xx);
  def_2arg_types(2, 2, 2, sub_xx);
  def_2arg_types(3, 3, 3, sub_xx);
  def_2arg_types(3, 1, 3, sub_xx);
  def_2arg_types(1, 3, 3, sub_xx);
  def_2arg_types(4, 4, 4, sub_xx);
  // Subtraction is not symmetric, so this shared kernel must keep the operands in order while
  // taking the alpha from the second argument for 3, 4 and from the first for 4, 3.
  def_2arg_types(3, 4, 4, sub_rgb_xx);
  def_2arg_types(4, 3, 4, sub_rgb_xx);
  def_2arg_types(2, 1, 2, sub_xx);
  def_2arg_types(1, 2, 2, sub_xx);
  def_2arg_types(4, 1, 4, sub_xx);
  def_2arg_types(1, 4, 4, sub_xx);
  def_pass_arg_fun(subtract_pass_arg_fun);

  def_node_fun("diff", 2, 0x1);
  def_2arg_names("value", "value2");
  def_standard_2arg_types(diff_xx, diff_xx, diff_xx, diff_xx, diff_xx, diff_xx, diff_xx, diff_xx,
                          diff_xx, diff_xx, diff_34, diff_43);

  // The name itself matters: function_background_pixel compares it with "*" and sends a constant
  // node to mult_big_xx instead of its line kernel. Under another name, constants would lose that
  // floating-point path.
  def_node_fun("*", 2, 0x1);
  def_2arg_names("value", "scale");
  def_standard_2arg_types(mult_xx, mult_xx, mult_xx, mult_xx, mult_xx, mult_xx, mult_xx, mult_xx,
                          mult_xx, mult_xx, mult_34, mult_43);
  def_pass_arg_fun(mult_pass_arg_fun);

  // The same kernels as "*", listed in an order of its own.
  def_node_fun("scale_rgb", 2, 0x1);
  // Sharing kernels with "*" does not make the two equal everywhere: the background walk looks for
  // the name "*", so a constant scale_rgb node runs its line kernel and not mult_big_xx.
  def_2arg_names("value", "scale");
  def_2arg_types(1, 1, 1, mult_xx);
  def_2arg_types(2, 2, 2, mult_xx);
  def_2arg_types(3, 3, 3, mult_xx);
  def_2arg_types(3, 1, 3, mult_xx);
  def_2arg_types(1, 3, 3, mult_xx);
  def_2arg_types(4, 4, 4, mult_xx);
  def_2arg_types(3, 4, 4, mult_34);
  def_2arg_types(4, 3, 4, mult_43);
  def_2arg_types(2, 1, 2, mult_xx);
  def_2arg_types(1, 2, 2, mult_xx);
  def_2arg_types(4, 1, 4, mult_xx);
  def_2arg_types(1, 4, 4, mult_xx);
  def_pass_arg_fun(mult_pass_arg_fun);

  // Matched by name just as "*" is: the background walk sends a constant quotient to div_big_xx
  // and a varying one to the line kernel.
  def_node_fun("/", 2, 0x1);
  def_2arg_names("value", "inv_scale");
  def_standard_2arg_types(div_xx, div_xx, div_xx, div_xx, div_xx, div_xx, div_xx, div_xx, div_xx,
                          div_xx, div_34, div_43);
  def_pass_arg_fun(divide_pass_arg_fun);

  def_node_fun("mod", 2, 0x1);
  def_2arg_names("value", "limit");
  def_standard_2arg_types(mod_xx, mod_xx, mod_xx, mod_xx, mod_xx, mod_xx, mod_xx, mod_xx, mod_xx,
                          mod_xx, mod_34, mod_43);

  def_node_fun("bounce", 2, 0x1);
  def_2arg_names("value", "limit");
  def_standard_2arg_types(bounce_xx, bounce_xx, bounce_xx, bounce_xx, bounce_xx, bounce_xx,
                          bounce_xx, bounce_xx, bounce_xx, bounce_xx, bounce_34, bounce_43);

  def_node_fun("round", 2, 0x1);
  def_2arg_names("value", "step");
  def_standard_2arg_types(round_xx, round_xx, round_xx, round_xx, round_xx, round_xx, round_xx,
                          round_xx, round_xx, round_xx, round_34, round_43);

  def_node_fun("min", 2, 0x1);
  def_2arg_names("value", "bound");
  def_standard_2arg_types(min_xx, min_xx, min_xx, min_xx, min_xx, min_xx, min_xx, min_xx, min_xx,
                          min_xx, min_34, min_43);

  def_node_fun("max", 2, 0x1);
  def_2arg_names("value", "bound");
  def_standard_2arg_types(max_xx, max_xx, max_xx, max_xx, max_xx, max_xx, max_xx, max_xx, max_xx,
                          max_xx, max_34, max_43);

  // The background walk singles out only category 0x1000, so 0x2 nodes run their line kernel there
  // just as the 0x1 and 0x4 ones do.
  def_node_fun("xor", 2, 0x2);
  def_2arg_names("value", "value2");
  def_standard_2arg_types(xor_xx, xor_xx, xor_xx, xor_xx, xor_xx, xor_xx, xor_xx, xor_xx, xor_xx,
                          xor_xx, xor_34, xor_43);

  def_node_fun("and", 2, 0x2);
  def_2arg_names("value", "value2");
  def_standard_2arg_types(and_xx, and_xx, and_xx, and_xx, and_xx, and_xx, and_xx, and_xx, and_xx,
                          and_xx, and_34, and_43);

  def_node_fun("or", 2, 0x2);
  def_2arg_names("value", "value2");
  def_standard_2arg_types(or_xx, or_xx, or_xx, or_xx, or_xx, or_xx, or_xx, or_xx, or_xx, or_xx,
                          or_34, or_43);

  def_node_fun("screen", 2, 0x1);
  def_2arg_names("value", "value2");
  // The last two slots hold the same kernel, so it must accept the rgba argument on either side.
  def_standard_2arg_types(screen_xx, screen_xx, screen_xx, screen_xx, screen_xx, screen_xx,
                          screen_xx, screen_xx, screen_xx, screen_xx, screen_34_or_43,
                          screen_34_or_43);
  def_pass_arg_fun(screen_pass_arg_fun);

  def_node_fun("screen_clamp", 2, 0x1);
  def_2arg_names("value", "value2");
  def_standard_2arg_types(screen_clamp_xx, screen_clamp_xx, screen_clamp_xx, screen_clamp_xx,
                          screen_clamp_xx, screen_clamp_xx, screen_clamp_xx, screen_clamp_xx,
                          screen_clamp_xx, screen_clamp_xx, screen_clamp_34_or_43,
                          screen_clamp_34_or_43);
  def_pass_arg_fun(screen_pass_arg_fun);

  def_node_fun("overlay", 2, 0x1);
  def_2arg_names("front", "back");
  def_standard_2arg_types(overlay_xx, overlay_xx, overlay_xx, overlay_xx, overlay_xx, overlay_xx,
                          overlay_xx, overlay_xx, overlay_xx, overlay_xx, overlay_34, overlay_43);

  def_node_fun("expt", 2, 0x4);
  def_2arg_names("base", "power");
  def_standard_2arg_types(expt_xx, expt_xx, expt_xx, expt_xx, expt_xx, expt_xx, expt_xx, expt_xx,
                          expt_xx, expt_xx, expt_34, expt_43);
  def_pass_arg_fun(expt_pass_arg_fun);

  def_node_fun("log", 2, 0x4);
  def_2arg_names("value", "base");
  def_standard_2arg_types(log_xx, log_xx, log_xx, log_xx, log_xx, log_xx, log_xx, log_xx, log_xx,
                          log_xx, log_34, log_43);

  def_node_fun("atan", 2, 0x4);
  def_2arg_names("y", "x");
  def_standard_2arg_types(atan_xx, atan_xx, atan_xx, atan_xx, atan_xx, atan_xx, atan_xx, atan_xx,
                          atan_xx, atan_xx, atan_34, atan_43);

  // An image function: its kernel raises whole images to the power.
  def_node_fun("gamma", 2, 0x4);
  def_2arg_names("base", "power");
  // One code per argument, in the order of the names: 64 belongs to base, 16 to power.
  def_2arg_restrictions(64, 16);
  def_2arg_types(1, 1, 1, gamma_xx);
  def_2arg_types(1, 3, 3, gamma_xx);
  def_2arg_types(3, 1, 3, gamma_xx);
  def_2arg_types(3, 3, 3, gamma_xx);
  def_2arg_types(4, 1, 4, gamma_xx);
  def_2arg_types(4, 4, 4, gamma_xx);
  def_image_info(0, 1, 0);
  // The background walk tries this hook before its image-function rule, which would give 0. With
  // 4096 as 1.0, a base of 1024 (0.25) and a power of 2048 (0.5) give 2048 (0.5). The hook reads
  // component i of both arguments, so for counts 4, 1 the one-element power must have its value
  // repeated in all four components.
  def_background_pixel_fun(gamma_background_pixel_fun);
  // Shared with "expt", so a change to this hook reaches both functions.
  def_pass_arg_fun(expt_pass_arg_fun);
}
