// The small node-function table of small_catalogue.h.
#include "language/effc/small_catalogue.h"

#include "language/funinfo.h"

void def_small_node_funs() {
  clear_fun_info_array();
  def_node_fun("F", 2, 0);
  def_node_fun("+", 2, 0);
  def_node_fun("neg", 1, 0);
  def_node_fun("interp", 3, 0);
  def_node_fun("v3", 3, 0);
  def_node_fun("frame_time", 0, 0);
  // The calls that take no name act on the function defined just before them, so each must stay
  // directly below its own def_node_fun when entries are added.
  def_time_vary_p();
  def_node_fun("prev_out", 0, 0);
  def_get_prev_dest();
  def_node_fun("at_frame", 2, 0);
  def_need_other_frames_p();
  def_ignore_last_arg_value();
  def_node_fun("sum13", 13, 0);
}
