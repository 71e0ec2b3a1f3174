// The one-argument maths functions: table entries 0 to 9.
// Columns of each entry: name, arguments and their restriction codes,
// category, combinations with their kernels.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

void def_1_arg_funs() {
  def_node_fun("abs", 1, 0x1);
  def_standard_1arg_types(abs_x);

  def_node_fun("negate", 1, 0x1);
  def_standard_1arg_types(negate_x);

  def_node_fun("one_minus", 1, 0x1);
  def_standard_1arg_types(one_minus_x);

  def_node_fun("sin", 1, 0x4);
  def_standard_1arg_types(sin_x);

  def_node_fun("cos", 1, 0x4);
  def_standard_1arg_types(cos_x);

  def_node_fun("nsin", 1, 0x4);
  def_standard_1arg_types(nsin_x);

  def_node_fun("ncos", 1, 0x4);
  def_standard_1arg_types(ncos_x);

  def_node_fun("sqrt", 1, 0x4);
  def_standard_1arg_types(sqrt_x);

  // Level of detail for mipmapped sampling: 1, 2 or 4 elements, never 3.
  def_node_fun("log_for_mipmap", 1, 0x4);
  def_1arg_names("value");
  def_1arg_types(1, 1, log_for_mipmap_1or2);
  def_1arg_types(2, 2, log_for_mipmap_1or2);
  def_1arg_types(4, 2, log_for_mipmap_4);

  def_node_fun("log_for_mipmap_rotate", 2, 0x4);
  def_2arg_names("rotate", "scale");
  def_2arg_restrictions(16, 16);
  def_2arg_types(1, 1, 2, log_for_mipmap_rotate_11);
}
