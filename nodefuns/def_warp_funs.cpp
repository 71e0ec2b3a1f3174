// The warps, which read their image argument at positions computed from
// coordinate arguments, the paint and edge-distance image functions, and the
// point-wise kaleidoscope coordinate functions. Table entries 133 to 147.
// A warp's background pixel is its image argument's.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Fills the entries that resample an image at computed positions, together with paint, edge_dist
// and the kaleidoscope functions. An image entry pairs its combinations with an image description,
// a rule that grows the area needed of its arguments and, except for drops, a rule for the pixel
// outside the image. Those callbacks find arguments by position, so the argument order, the
// combinations, the restriction codes and the callbacks have to change together. The kaleido
// entries have no such callbacks, since they only turn one coordinate pair into another.
void def_warp_funs() {
  def_node_fun("warp", 4, 0x40);
  def_4arg_names("image", "coords", "wrap", "filter");
  def_4arg_restrictions(32, 64, 16, 16);
  // The same kernel is bound for every element count of the image, and the result has the image's
  // count. The other arguments keep fixed counts.
  def_4arg_types(1, 2, 2, 1, 1, warp_x221);
  def_4arg_types(2, 2, 2, 1, 2, warp_x221);
  def_4arg_types(3, 2, 2, 1, 3, warp_x221);
  def_4arg_types(4, 2, 2, 1, 4, warp_x221);
  // Two different flags are used in this function: warp and the entries ending in _filter set
  // need_mipmap_toplevel, while warp_rel, repeat_warp, chroma_warp and flys_eye set need_mipmap.
  // blur_warp, drops and the entries after them set neither.
  def_need_mipmap_toplevel();
  // The numbers are the index of the image argument, the planes per element and the extra planes.
  // Here nothing scales with the element count: four planes are asked for whether the image has
  // one element or four.
  def_image_info(0, 0, 4);
  // The number in a warp_wrapN rule is the zero-based index of the wrap argument: here image is 0,
  // coords 1 and wrap 2. Inserting an argument before wrap calls for another rule.
  def_need_rect_fun(warp_wrap2_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
  def_pass_arg_fun(warp_pass_arg_fun);

  def_node_fun("warp_rel", 4, 0x40);
  def_4arg_names("image", "coords", "wrap", "filter");
  // The coords carry code 0 here, against 64 in warp, and the entry has need-rect and pass-through
  // rules of its own.
  def_4arg_restrictions(32, 0, 16, 16);
  def_4arg_types(1, 2, 2, 1, 1, warp_rel_x221);
  def_4arg_types(2, 2, 2, 1, 2, warp_rel_x221);
  def_4arg_types(3, 2, 2, 1, 3, warp_rel_x221);
  def_4arg_types(4, 2, 2, 1, 4, warp_rel_x221);
  def_need_mipmap();
  def_image_info(0, 0, 4);
  def_need_rect_fun(warp_rel_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
  def_pass_arg_fun(warp_rel_pass_arg_fun);

  def_node_fun("warp_filter", 4, 0x40);
  def_4arg_names("image", "coords", "mipmap_levels", "wrap");
  def_4arg_restrictions(32, 64, 0, 16);
  def_4arg_types(1, 2, 2, 2, 1, warp_mipmap_levels_x222);
  // Grey, three and four elements are covered. A two-element image has no combination here, though
  // warp accepts one.
  def_4arg_types(3, 2, 2, 2, 3, warp_mipmap_levels_x222);
  def_4arg_types(4, 2, 2, 2, 4, warp_mipmap_levels_x222);
  def_need_mipmap_toplevel();
  def_image_info(0, 1, 0);
  def_need_rect_fun(warp_wrap3_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
  def_pass_arg_fun(warp_pass_arg_fun);

  def_node_fun("blur_warp", 8, 0x40);
  def_8arg_names("image", "from_coords", "to_coords", "ends_brightness", "scale", "wrap",
                 "subpixel", "log_res_factor");
  def_8arg_restrictions(32, 32, 32, 16, 16, 16, 16, 16);
  def_8arg_types(1, 2, 2, 2, 1, 2, 1, 1, 1, blur_warp_x2221211);
  def_8arg_types(2, 2, 2, 2, 1, 2, 1, 1, 2, blur_warp_x2221211);
  def_8arg_types(3, 2, 2, 2, 1, 2, 1, 1, 3, blur_warp_x2221211);
  def_8arg_types(4, 2, 2, 2, 1, 2, 1, 1, 4, blur_warp_x2221211);
  // Two planes per element, so a four-element image takes 8 where repeat_warp takes 4.
  def_image_info(0, 2, 0);
  def_need_rect_fun(blur_warp_need_rect_fun);
  // The image's background pixel is multiplied by argument 4, the scale, counting image as 0. The
  // index is part of the function's name, so moving scale means choosing another rule.
  def_background_pixel_fun(scale_arg0_by_arg4);

  def_node_fun("repeat_warp", 6, 0x40);
  def_6arg_names("image", "from_coords", "to_coords", "ends_brightness", "wrap", "steps");
  def_6arg_restrictions(32, 32, 32, 16, 16, 16);
  def_6arg_types(1, 2, 2, 2, 2, 1, 1, repeat_warp_x22221);
  def_6arg_types(2, 2, 2, 2, 2, 1, 2, repeat_warp_x22221);
  def_6arg_types(3, 2, 2, 2, 2, 1, 3, repeat_warp_x22221);
  def_6arg_types(4, 2, 2, 2, 2, 1, 4, repeat_warp_x22221);
  def_need_mipmap();
  def_image_info(0, 1, 0);
  def_need_rect_fun(warp_wrap4_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("repeat_warp_filter", 8, 0x40);
  def_8arg_names("image", "from_coords", "to_coords", "from_levels", "to_levels",
                 "ends_brightness", "wrap", "steps");
  def_8arg_restrictions(32, 32, 32, 16, 16, 16, 16, 16);
  def_8arg_types(1, 2, 2, 2, 2, 2, 2, 1, 1, repeat_warp_mipmap_x2222221);
  def_8arg_types(2, 2, 2, 2, 2, 2, 2, 1, 2, repeat_warp_mipmap_x2222221);
  def_8arg_types(3, 2, 2, 2, 2, 2, 2, 1, 3, repeat_warp_mipmap_x2222221);
  def_8arg_types(4, 2, 2, 2, 2, 2, 2, 1, 4, repeat_warp_mipmap_x2222221);
  def_need_mipmap_toplevel();
  def_image_info(0, 1, 0);
  def_need_rect_fun(warp_wrap6_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  // A grey image still gives a colour result.
  def_node_fun("chroma_warp", 10, 0x40);
  def_10arg_names("image", "from_coords", "to_coords", "wrap", "steps", "color1", "color2",
                  "color3", "white_balance", "brightness");
  def_10arg_restrictions(32, 32, 32, 16, 16, 16, 16, 16, 16, 16);
  def_10arg_types(1, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, chroma_warp_x222133311);
  def_10arg_types(3, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, chroma_warp_x222133311);
  def_10arg_types(4, 2, 2, 2, 1, 3, 3, 3, 1, 1, 4, chroma_warp_x222133311);
  def_need_mipmap();
  def_image_info(0, 1, 0);
  def_need_rect_fun(warp_wrap3_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("chroma_warp_filter", 12, 0x40);
  // The two level arguments sit between to_coords and wrap, which moves wrap from index 3 in
  // chroma_warp to 5 and explains the different need-rect rule below.
  def_12arg_names("image", "from_coords", "to_coords", "from_levels", "to_levels", "wrap", "steps",
                  "color1", "color2", "color3", "white_balance", "brightness");
  def_12arg_restrictions(32, 32, 32, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  def_12arg_types(1, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, chroma_warp_mipmap_x22222133311);
  def_12arg_types(3, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, chroma_warp_mipmap_x22222133311);
  def_12arg_types(4, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 4, chroma_warp_mipmap_x22222133311);
  def_need_mipmap_toplevel();
  def_image_info(0, 1, 0);
  def_need_rect_fun(warp_wrap5_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("flys_eye", 10, 0x800);
  def_10arg_names("image", "coords", "frequency", "shift", "rotate", "inside_zdist",
                  "inside_rotate", "overall_zdist", "edge_softness", "wrap");
  def_10arg_restrictions(32, 32, 16, 16, 16, 16, 16, 16, 16, 16);
  def_10arg_types(1, 2, 2, 2, 1, 1, 1, 1, 1, 2, 1, flys_eye_x);
  def_10arg_types(2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, flys_eye_x);
  def_10arg_types(3, 2, 2, 2, 1, 1, 1, 1, 1, 2, 3, flys_eye_x);
  def_10arg_types(4, 2, 2, 2, 1, 1, 1, 1, 1, 2, 4, flys_eye_x);
  def_need_mipmap();
  def_image_info(0, 1, 0);
  // wrap is the last of the ten arguments, index 9.
  def_need_rect_fun(warp_wrap9_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("drops", 9, 0x800);
  def_9arg_names("image", "coords", "amplitude", "frequency", "phase", "rotate", "in_out_rads",
                 "in_out_soft", "max_centers");
  def_9arg_restrictions(32, 32, 16, 16, 16, 16, 16, 16, 16);
  // Only a one-element image is accepted and the result is a pair, so the count does not follow
  // the image as in the warps. No background rule is installed either.
  def_9arg_types(1, 2, 1, 2, 1, 1, 2, 2, 1, 2, drops_121211221);
  def_image_info(0, 1, 0);
  def_need_rect_fun(arg0_and_arg1_full_need_rect_fun);

  def_node_fun("paint", 6, 0x100);
  def_6arg_names("image", "frequency", "pre_blur", "follow_grad", "grad_blur", "rand_seed");
  def_6arg_restrictions(32, 16, 16, 16, 16, 16);
  def_6arg_types(1, 1, 1, 1, 1, 1, 1, paint_x11111);
  def_6arg_types(2, 1, 1, 1, 1, 1, 2, paint_x11111);
  def_6arg_types(3, 1, 1, 1, 1, 1, 3, paint_x11111);
  def_6arg_types(4, 1, 1, 1, 1, 1, 4, paint_x11111);
  def_need_long_image();
  // One plane per element plus two extra: a grey image takes 3 planes and a four-element one 6.
  def_image_info(0, 1, 2);
  def_need_rect_fun(paint_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("edge_dist", 2, 0x100);
  def_2arg_names("image", "scale");
  def_2arg_restrictions(64, 16);
  def_2arg_types(1, 1, 1, edge_dist_11);
  // The only entry in this function with this flag. It also has its own background rule instead of
  // copying the image's pixel.
  def_never_constant_p();
  def_image_info(0, 1, 1);
  def_need_rect_fun(edge_dist_need_rect_fun);
  def_background_pixel_fun(edge_dist_background_pixel_fun);

  // The pair this returns can serve as the coords of a warp. The three kaleido entries share their
  // arguments and codes and differ in the kernel alone.
  def_node_fun("kaleido", 2, 0x200);
  def_2arg_names("coords", "scale");
  def_2arg_restrictions(32, 0);
  def_2arg_types(2, 1, 2, kaleido_21);

  def_node_fun("kaleido_diamonds", 2, 0x200);
  def_2arg_names("coords", "scale");
  def_2arg_restrictions(32, 0);
  def_2arg_types(2, 1, 2, kaleido_diamonds_21);

  def_node_fun("kaleido_oct", 2, 0x200);
  def_2arg_names("coords", "scale");
  def_2arg_restrictions(32, 0);
  def_2arg_types(2, 1, 2, kaleido_oct_21);
}
