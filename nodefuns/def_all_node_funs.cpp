// Builds the node-function table: clears it, then runs the group definers in
// the order that fixes every function's index.
#include "nodefuns/nodefuns.h"

void def_all_node_funs() {
  clear_fun_info_array();
  def_1_arg_funs();        // 0 to 9
  def_2_arg_funs();        // 10 to 32
  def_3_and_4_arg_funs();  // 33 to 50
  def_vector_funs();       // 51 to 84
  def_transform_funs();    // 85 to 102
  def_noise_funs();        // 103 to 116
  def_blur_funs();         // 117 to 123
  def_glow_funs();         // 124 to 126
  def_grad_funs();         // 127 to 132
  def_warp_funs();         // 133 to 147
  def_misc_funs();         // 148 to 184
}
