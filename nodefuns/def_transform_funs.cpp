// Coordinate transforms (polar, rotation, vortex, shear, perspective, tilt),
// colour-space conversions and colour adjustments, hotspots and the
// spotlight. Table entries 85 to 102.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Fills the table entries for coordinate transforms, colour conversions and light effects. Each
// def_node_fun call starts an entry with its argument count and category, and the def_ calls that
// follow name no entry, so they must stay behind the call they describe. A types call lists the
// element count of each argument, then the result's, then the kernel that runs for that
// combination. Entries are numbered in call order, so moving or inserting a block shifts the index
// of the entries after it.
void def_transform_funs() {
  def_node_fun("transpose", 1, 0x1);
  def_1arg_names("vector");
  def_1arg_types(2, 2, transpose_2);

  def_node_fun("polar_to_xy", 1, 0x4);
  def_1arg_names("revs_radius");
  def_1arg_types(2, 2, polar_to_xy_2);

  def_node_fun("xy_to_polar", 2, 0x4);
  def_2arg_names("vector", "dir_offset");
  def_2arg_restrictions(0, 16);
  def_2arg_types(2, 1, 2, xy_to_polar_21);

  def_node_fun("hsv_to_rgb", 1, 0x4);
  def_1arg_names("hsv");
  def_1arg_types(3, 3, hsv_to_rgb_3);

  def_node_fun("rgb_to_hsv", 1, 0x4);
  def_1arg_names("rgb");
  def_1arg_types(3, 3, rgb_to_hsv_3);

  def_node_fun("sat_scale", 2, 0x4);
  def_2arg_names("color", "scale");
  // A grey or two-element colour comes back as a copy of argument 0, so the scale has no effect on
  // it.
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(2, 1, 2, copy_x);
  def_2arg_types(3, 1, 3, sat_scale_31);
  def_2arg_types(4, 1, 4, sat_scale_41);
  def_pass_arg_fun(sat_scale_pass_arg_fun);

  def_node_fun("hue_shift", 2, 0x4);
  def_2arg_names("color", "shift");
  def_2arg_types(1, 1, 1, copy_x);
  // Unlike sat_scale, neither hue shift takes a two-element colour.
  def_2arg_types(3, 1, 3, hue_shift_31);
  def_2arg_types(4, 1, 4, hue_shift_41);
  def_pass_arg_fun(rotate_pass_arg_fun);

  def_node_fun("hue_shift_preserve_luma", 2, 0x4);
  def_2arg_names("color", "shift");
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(3, 1, 3, hue_shift_preserve_luma_31);
  def_2arg_types(4, 1, 4, hue_shift_preserve_luma_41);
  def_pass_arg_fun(rotate_pass_arg_fun);

  def_node_fun("hotspots", 2, 0x1);
  def_2arg_names("value", "threshold");
  def_2arg_restrictions(0, 16);
  def_2arg_types(1, 1, 1, hotspots_11);
  // A three-element threshold does not widen a grey value: the result keeps one element.
  def_2arg_types(1, 3, 1, hotspots_11);
  def_2arg_types(2, 1, 2, hotspots_21);
  def_2arg_types(3, 1, 3, hotspots_31);
  def_2arg_types(3, 3, 3, hotspots_33);
  // The result has three elements although the value has four, so it carries no alpha.
  def_2arg_types(4, 3, 3, hotspots_33);

  def_node_fun("rotate", 3, 0x4);
  def_3arg_names("vector", "revolutions", "center");
  def_3arg_types(2, 1, 2, 2, rotate_212);
  def_pass_arg_fun(rotate_pass_arg_fun);

  def_node_fun("vortex", 5, 0x4);
  def_5arg_names("vector", "revolutions", "center", "start_rad", "rotate_offset");
  def_5arg_restrictions(32, 16, 16, 16, 16);
  def_5arg_types(2, 1, 2, 1, 1, 2, vortex_21211);

  def_node_fun("axis_rotate", 3, 0x4);
  def_3arg_names("value", "axis", "revolutions");
  // One kernel serves all six combinations, and the result has three elements even for a
  // one-element value or a two-element axis.
  def_3arg_types(3, 3, 1, 3, axis_rotate_xxx);
  def_3arg_types(3, 2, 1, 3, axis_rotate_xxx);
  def_3arg_types(2, 3, 1, 3, axis_rotate_xxx);
  def_3arg_types(2, 2, 1, 3, axis_rotate_xxx);
  def_3arg_types(1, 3, 1, 3, axis_rotate_xxx);
  def_3arg_types(1, 2, 1, 3, axis_rotate_xxx);

  def_node_fun("shear", 2, 0x4);
  def_2arg_names("vector", "shear");
  def_2arg_types(2, 2, 2, shear_22);
  def_pass_arg_fun(rotate_pass_arg_fun);

  def_node_fun("perspective", 4, 0x4);
  def_4arg_names("vector", "distance", "latitude", "lens_angle");
  def_4arg_restrictions(32, 16, 16, 16);
  def_4arg_types(2, 1, 1, 1, 2, perspective_2111);

  def_node_fun("perspective_alpha", 4, 0x4);
  def_4arg_names("vector", "distance", "latitude", "lens_angle");
  def_4arg_restrictions(32, 16, 16, 16);
  // Takes the same arguments as perspective, in the same order, but gives one number per pixel
  // instead of a position.
  def_4arg_types(2, 1, 1, 1, 1, perspective_alpha_2111);

  def_node_fun("tilt", 8, 0x4);
  def_8arg_names("vector", "tilt", "lens_angle", "shift", "rotate", "scale", "shear", "wrap");
  def_8arg_restrictions(32, 16, 16, 16, 16, 16, 16, 16);
  // Nine counts for eight arguments: the last 2 is the result's, so the vector stays a pair.
  def_8arg_types(2, 2, 1, 2, 1, 2, 2, 2, 2, tilt_22121222);

  def_node_fun("tilt_alpha", 3, 0x4);
  def_3arg_names("vector", "tilt", "lens_angle");
  def_3arg_restrictions(32, 16, 16);
  def_3arg_types(2, 2, 1, 1, tilt_alpha_221);

  // Grouped with the whole-image routines by its category, which changes nothing.
  def_node_fun("spotlight", 5, 0x4000);
  def_5arg_names("light_dir", "light_to_surface", "inner_a", "outer_a", "falloff_power");
  def_5arg_restrictions(16, 32, 16, 16, 16);
  def_5arg_types(3, 3, 1, 1, 1, 1, spotlight_33111);
  def_background_pixel_fun(zero_background_pixel_fun);
}
