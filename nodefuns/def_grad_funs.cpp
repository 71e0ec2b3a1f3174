// The gradient image functions: table entries 127 to 132. A constant node of
// one of them (category 0x20) takes 0.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Defines six entries that derive their result from differences within an image rather than from
// its level, which is why a flat input gives 0. The first five share one plane layout, one plane
// per element with none extra, and set no background function; emboss departs from both. Each
// entry pairs its kernel with its own need-rect rule, and the two must agree on how far the kernel
// reads.
void def_grad_funs() {
  def_node_fun("grad", 4, 0x20);
  def_4arg_names("image", "pre_blur", "scale", "subpixel_blur");
  def_4arg_restrictions(64, 16, 16, 16);
  // A 1-element image gives a 2-element gradient, so wider images have no row.
  def_4arg_types(1, 1, 1, 1, 2, grad_1111);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(grad_need_rect_fun);

  def_node_fun("grad_for_mipmap", 3, 0x20);
  def_3arg_names("image", "scale", "rel_p");
  def_3arg_restrictions(64, 16, 16);
  // The image itself must have 2 elements here, and the result has 2 as well.
  def_3arg_types(2, 1, 1, 2, grad_for_mipmap_211);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(grad_for_mipmap_need_rect_fun);

  def_node_fun("edge_detect", 4, 0x20);
  def_4arg_names("image", "pre_blur", "scale", "subpixel_blur");
  def_4arg_restrictions(64, 16, 16, 16);
  def_4arg_types(1, 1, 1, 1, 1, edge_detect_x111);
  def_4arg_types(2, 1, 1, 1, 2, edge_detect_x111);
  def_4arg_types(3, 1, 1, 1, 3, edge_detect_x111);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(edge_detect_need_rect_fun);

  def_node_fun("grad_direction", 4, 0x20);
  def_4arg_names("image", "pre_blur", "offset", "subpixel_blur");
  def_4arg_restrictions(64, 16, 16, 16);
  def_4arg_types(1, 1, 1, 1, 1, grad_direction_x111);
  def_4arg_types(2, 1, 1, 1, 2, grad_direction_x111);
  def_4arg_types(3, 1, 1, 1, 3, grad_direction_x111);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(grad_direction_need_rect_fun);

  def_node_fun("grad_in_direction", 4, 0x20);
  def_4arg_names("image", "direction", "pre_blur", "subpixel_blur");
  def_4arg_restrictions(64, 0, 16, 16);
  // direction is a 2-element argument and carries restriction 0, whereas the blur arguments carry
  // 16.
  def_4arg_types(1, 2, 1, 1, 1, grad_in_direction_x211);
  def_4arg_types(2, 2, 1, 1, 2, grad_in_direction_x211);
  def_4arg_types(3, 2, 1, 1, 3, grad_in_direction_x211);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(grad_in_direction_need_rect_fun);

  // No planes per element and 2 extra: the plane count is the result's 3 or 4.
  def_node_fun("emboss", 9, 0x20);
  def_9arg_names("height_map", "pre_blur", "scale_height", "surface_color", "light_color",
                 "light_direction", "specular", "shininess", "subpixel_blur");
  def_9arg_restrictions(64, 16, 16, 0, 16, 16, 16, 16, 16);
  // The image argument is a 1-element height map, so the result's count comes from surface_color:
  // 4 gives 4, while 3 and 1 both give 3. A scalar light_color is listed only with a 3-element
  // surface_color.
  def_9arg_types(1, 1, 1, 3, 3, 2, 1, 1, 1, 3, emboss_111xx2111);
  def_9arg_types(1, 1, 1, 1, 3, 2, 1, 1, 1, 3, emboss_111xx2111);
  def_9arg_types(1, 1, 1, 3, 1, 2, 1, 1, 1, 3, emboss_111xx2111);
  def_9arg_types(1, 1, 1, 4, 3, 2, 1, 1, 1, 4, emboss_111xx2111);
  def_need_long_image();
  def_image_info(0, 0, 2);
  def_need_rect_fun(emboss_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
}
