// The blur image functions: table entries 117 to 123. Argument 0 is the
// image; each has a need-rect rule that widens the region read from it.
// A constant node of one of them (category 0x10) takes its image's value,
// except band_pass, which takes 0.5.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Fills seven consecutive table entries, 117 for blur up to 123 for sharpen. An entry is opened by
// def_node_fun and completed by the calls after it; those calls name no function, so they belong
// to the entry opened last and must stay between its def_node_fun and the next one. A types row
// lists the element count of each argument, then the result's count, then the kernel that handles
// the combination. Indexes follow from the order of the entries, so inserting or swapping one
// renumbers others.
void def_blur_funs() {
  def_node_fun("blur", 5, 0x10);
  def_5arg_names("image", "amount", "filter_shape", "scale", "subpixel");
  def_5arg_restrictions(64, 16, 16, 16, 16);
  // The x's in blur_xx1x1 stand where counts differ between rows, the 1's where they are fixed.
  // The result takes the image's count: 2, 1, 1, 1, 1, 2 maps a 2-element image to 2 elements. A
  // scale with more than one element is listed only beside a 2-element amount.
  def_5arg_types(1, 1, 1, 1, 1, 1, blur_xx1x1);
  def_5arg_types(1, 2, 1, 1, 1, 1, blur_xx1x1);
  def_5arg_types(1, 2, 1, 2, 1, 1, blur_xx1x1);
  def_5arg_types(2, 1, 1, 1, 1, 2, blur_xx1x1);
  def_5arg_types(2, 2, 1, 1, 1, 2, blur_xx1x1);
  def_5arg_types(2, 2, 1, 2, 1, 2, blur_xx1x1);
  def_5arg_types(3, 1, 1, 1, 1, 3, blur_xx1x1);
  def_5arg_types(3, 2, 1, 1, 1, 3, blur_xx1x1);
  def_5arg_types(3, 2, 1, 3, 1, 3, blur_xx1x1);
  def_5arg_types(3, 2, 1, 4, 1, 3, blur_xx1x1);
  def_5arg_types(4, 1, 1, 1, 1, 4, blur_xx1x1);
  def_5arg_types(4, 2, 1, 1, 1, 4, blur_xx1x1);
  def_5arg_types(4, 2, 1, 4, 1, 4, blur_xx1x1);
  def_need_long_image();
  // The values are the image's argument index, the planes per element and the extra planes, so the
  // first must follow the image if the arguments are reordered.
  def_image_info(0, 1, 0);
  def_need_rect_fun(blur_need_rect_fun);
  // The suffix is the zero-based position of scale: image 0, amount 1, filter_shape 2, scale 3. In
  // blur_channels scale sits at 4, hence its different function.
  def_background_pixel_fun(scale_arg0_by_arg3);
  def_pass_arg_fun(blur_pass_arg_fun);

  def_node_fun("blur_channels", 6, 0x10);
  def_6arg_names("image", "amount", "channel_amount", "filter_shape", "scale", "subpixel");
  def_6arg_restrictions(64, 16, 16, 16, 16, 16);
  // Here the result can be wider than the image. With 2 or 3 channel amounts it has that many
  // elements, so 1, 2, 3, 1, 1, 1, 3 turns a grey image into 3 elements. With 4 channel amounts it
  // keeps the image's count instead, as in 1, 2, 4, 1, 4, 1, 1.
  def_6arg_types(3, 2, 3, 1, 1, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(3, 1, 3, 1, 1, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(1, 2, 3, 1, 1, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(1, 1, 3, 1, 1, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(2, 2, 2, 1, 1, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(2, 1, 2, 1, 1, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(1, 2, 2, 1, 1, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(1, 1, 2, 1, 1, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(3, 2, 3, 1, 3, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(3, 1, 3, 1, 3, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(1, 2, 3, 1, 3, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(1, 1, 3, 1, 3, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(2, 2, 2, 1, 2, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(2, 1, 2, 1, 2, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(1, 2, 2, 1, 2, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(1, 1, 2, 1, 2, 1, 2, blur_channels_xxx1x1);
  def_6arg_types(1, 2, 4, 1, 4, 1, 1, blur_channels_xxx1x1);
  def_6arg_types(3, 2, 4, 1, 4, 1, 3, blur_channels_xxx1x1);
  def_6arg_types(4, 2, 4, 1, 4, 1, 4, blur_channels_xxx1x1);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(blur_channels_need_rect_fun);
  def_background_pixel_fun(scale_arg0_by_arg4);

  def_node_fun("masked_blur", 5, 0x10);
  def_5arg_names("image", "mask", "amount", "filter_shape", "subpixel");
  def_5arg_restrictions(64, 32, 16, 16, 16);
  def_5arg_types(1, 1, 1, 1, 1, 1, masked_blur_x1x11);
  def_5arg_types(2, 1, 1, 1, 1, 2, masked_blur_x1x11);
  def_5arg_types(3, 1, 1, 1, 1, 3, masked_blur_x1x11);
  def_5arg_types(4, 1, 1, 1, 1, 4, masked_blur_x1x11);
  def_5arg_types(1, 1, 2, 1, 1, 1, masked_blur_x1x11);
  def_5arg_types(2, 1, 2, 1, 1, 2, masked_blur_x1x11);
  def_5arg_types(3, 1, 2, 1, 1, 3, masked_blur_x1x11);
  def_5arg_types(4, 1, 2, 1, 1, 4, masked_blur_x1x11);
  def_need_long_image();
  // One plane per element as in blur, plus three extra.
  def_image_info(0, 1, 3);
  def_need_rect_fun(masked_blur_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("defocus", 6, 0x10);
  def_6arg_names("image", "radius", "gamma", "scale", "subpixel", "shape");
  def_6arg_restrictions(64, 16, 16, 16, 16, 16);
  def_6arg_types(1, 1, 1, 1, 1, 1, 1, defocus_xx1111);
  def_6arg_types(2, 1, 1, 1, 1, 1, 2, defocus_xx1111);
  def_6arg_types(3, 1, 1, 1, 1, 1, 3, defocus_xx1111);
  def_6arg_types(4, 1, 1, 1, 1, 1, 4, defocus_xx1111);
  def_6arg_types(1, 2, 1, 1, 1, 1, 1, defocus_xx1111);
  def_6arg_types(2, 2, 1, 1, 1, 1, 2, defocus_xx1111);
  def_6arg_types(3, 2, 1, 1, 1, 1, 3, defocus_xx1111);
  def_6arg_types(4, 2, 1, 1, 1, 1, 4, defocus_xx1111);
  def_need_long_image();
  def_image_info(0, 1, 1);
  def_need_rect_fun(defocus_need_rect_fun);
  def_background_pixel_fun(scale_arg0_by_arg3);

  def_node_fun("z_blur", 8, 0x10);
  def_8arg_names("image", "zbuffer", "z_near", "z_far", "blur_near", "blur_far", "n_layers",
                 "combine");
  def_8arg_restrictions(64, 32, 16, 16, 16, 16, 16, 16);
  // There is no row for a 2-element image, and blur_near and blur_far change together: both have 1
  // element or both have 2.
  def_8arg_types(1, 1, 1, 1, 1, 1, 1, 1, 1, z_blur_x111xx11);
  def_8arg_types(3, 1, 1, 1, 1, 1, 1, 1, 3, z_blur_x111xx11);
  def_8arg_types(4, 1, 1, 1, 1, 1, 1, 1, 4, z_blur_x111xx11);
  def_8arg_types(1, 1, 1, 1, 2, 2, 1, 1, 1, z_blur_x111xx11);
  def_8arg_types(3, 1, 1, 1, 2, 2, 1, 1, 3, z_blur_x111xx11);
  def_8arg_types(4, 1, 1, 1, 2, 2, 1, 1, 4, z_blur_x111xx11);
  def_need_long_image();
  def_image_info(0, 2, 4);
  def_need_rect_fun(depth_cue_blur_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("band_pass", 4, 0x10);
  def_4arg_names("image", "blur_amount1", "blur_amount2", "scale");
  def_4arg_restrictions(64, 16, 16, 16);
  def_4arg_types(1, 1, 1, 1, 1, band_pass_xxx1);
  def_4arg_types(2, 1, 1, 1, 2, band_pass_xxx1);
  def_4arg_types(3, 1, 1, 1, 3, band_pass_xxx1);
  // Both blur amounts share one count, 1 or 2, and a 4-element image has no row.
  def_4arg_types(1, 2, 2, 1, 1, band_pass_xxx1);
  def_4arg_types(2, 2, 2, 1, 2, band_pass_xxx1);
  def_4arg_types(3, 2, 2, 1, 3, band_pass_xxx1);
  def_need_long_image();
  def_image_info(0, 1, 1);
  def_need_rect_fun(band_pass_need_rect_fun);
  // The half background agrees with the 0.5 that a constant band_pass node takes; the two must
  // stay equal.
  def_background_pixel_fun(half_background_pixel_fun);

  def_node_fun("sharpen", 3, 0x10);
  def_3arg_names("image", "scale", "granularity");
  def_3arg_restrictions(64, 16, 16);
  def_3arg_types(1, 1, 1, 1, sharpen_x11);
  def_3arg_types(2, 1, 1, 2, sharpen_x11);
  def_3arg_types(3, 1, 1, 3, sharpen_x11);
  def_3arg_types(4, 1, 1, 4, sharpen_x11);
  def_need_long_image();
  def_image_info(0, 1, 1);
  def_need_rect_fun(sharpen_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
}
