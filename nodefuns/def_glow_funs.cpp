// The glow image functions: table entries 124 to 126. Apart from the
// all-scalar grey case, a glow returns 3 elements, even for a 4-element image.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Defines three entries whose rows spell out the accepted mixes of grey and 3-element arguments.
// The all-scalar grey mix of the first two has its own kernel, while the remaining rows of an
// entry share a general one. After the rows come the plane layout, the need-rect rule and a
// background that scales the image by its scale_source argument. The calls after a def_node_fun
// complete that entry, so they have to stay in its block.
void def_glow_funs() {
  def_node_fun("glow", 7, 0x10);
  def_7arg_names("image", "threshold", "width_xy", "width", "brightness", "scale_source",
                 "subpixel");
  def_7arg_restrictions(64, 16, 16, 16, 16, 16, 16);
  // The only row with a 1-element result, and the only one using glow_1121111. One 3-element
  // argument is enough to leave it: brightness 3 in the next row selects glow_xx2xx11 and a
  // 3-element result. width_xy has 2 elements in every row.
  def_7arg_types(1, 1, 2, 1, 1, 1, 1, 1, glow_1121111);
  def_7arg_types(1, 1, 2, 1, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(1, 1, 2, 3, 1, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(1, 1, 2, 3, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(1, 3, 2, 3, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 1, 2, 1, 1, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 1, 2, 1, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 1, 2, 3, 1, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 1, 2, 3, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 3, 2, 1, 1, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 3, 2, 1, 3, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 3, 2, 3, 1, 1, 1, 3, glow_xx2xx11);
  def_7arg_types(3, 3, 2, 3, 3, 1, 1, 3, glow_xx2xx11);
  // A 4-element image is listed only with 3-element threshold, width and brightness, and its
  // result drops to 3 elements.
  def_7arg_types(4, 3, 2, 3, 3, 1, 1, 3, glow_xx2xx11);
  def_need_long_image();
  def_image_info(0, 2, 0);
  def_need_rect_fun(glow_need_rect_fun);
  // scale_source is argument 5 here, 7 in glint and 8 in rainbow_glint; the function's suffix has
  // to match that position.
  def_background_pixel_fun(scale_arg0_by_arg5);

  def_node_fun("glint", 8, 0x10);
  def_8arg_names("image", "threshold", "pre_blur", "size", "brightness", "ray_sizes",
                 "ray_brightnesses", "scale_source");
  def_8arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16);
  // The scalar case again has its own kernel; ray_sizes and ray_brightnesses keep 4 elements in
  // both kernels.
  def_8arg_types(1, 1, 1, 1, 1, 4, 4, 1, 1, glint_11111441);
  def_8arg_types(1, 1, 1, 1, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(1, 1, 1, 3, 1, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(1, 1, 1, 3, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(1, 3, 1, 3, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 1, 1, 1, 1, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 1, 1, 1, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 1, 1, 3, 1, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 1, 1, 3, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 3, 1, 1, 1, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 3, 1, 1, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 3, 1, 3, 1, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(3, 3, 1, 3, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_8arg_types(4, 3, 1, 3, 3, 4, 4, 1, 3, glint_xx1xx441);
  def_need_long_image();
  def_image_info(0, 2, 1);
  def_need_rect_fun(glint_need_rect_fun);
  def_background_pixel_fun(scale_arg0_by_arg7);

  def_node_fun("rainbow_glint", 9, 0x10);
  def_9arg_names("image", "threshold", "pre_blur", "size", "brightness", "ray_sizes",
                 "ray_brightnesses", "color_spread", "scale_source");
  def_9arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16);
  // Unlike glow and glint, even the all-scalar grey image gives 3 elements, so one kernel serves
  // all eight rows. size stays at 1 element, and color_spread takes 2.
  def_9arg_types(1, 1, 1, 1, 1, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(3, 1, 1, 1, 1, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(3, 3, 1, 1, 1, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(1, 1, 1, 1, 3, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(1, 3, 1, 1, 3, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(3, 1, 1, 1, 3, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(3, 3, 1, 1, 3, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_9arg_types(4, 3, 1, 1, 3, 4, 4, 2, 1, 3, rainbow_glint_xx11x4421);
  def_need_long_image();
  def_image_info(0, 2, 1);
  def_need_rect_fun(rainbow_glint_need_rect_fun);
  def_background_pixel_fun(scale_arg0_by_arg8);
}
