// Hands the converters to the evaluator, which reaches them through its
// converter hooks (the evaluator is built before the converters and cannot
// call them itself).
#include "convert/convert.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/image_eval.h"

void install_converter_hooks() {
  convert_fix_line_to_native_hook = convert_fix_line_to_native;
  fix_images_to_native_image_hook = fix_images_to_native_image;
  set_row_alpha_from_source_hook = set_row_alpha_from_source;
  convert_native_to_fix_line_hook = convert_native_to_fix_line;
  get_src_bg_pixel_hook = get_src_bg_pixel;
  native_image_to_fix_images_hook = native_image_to_fix_images;
  convert_byte_pair_line_hook = convert_byte_pair_line;
  convert_byte_const_line_hook = convert_byte_const_line;
  convert_byte_table_line_hook = convert_byte_table_line;
}
