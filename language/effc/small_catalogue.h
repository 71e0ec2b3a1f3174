// A small node-function table for the reader's tests and for effc: a few
// functions of every shape the reader cares about (argument counts 0 to 13,
// the genotype flags a function sets, an ignored last argument), defined
// through the ordinary definition interface. Their names are not the
// catalogue's, so nothing here depends on the full table.
#pragma once

// Clears the node-function table and defines:
//   name        args  what the reader sees
//   F           2     a plain two-argument function
//   +           2     a plain two-argument function
//   neg         1     a plain one-argument function
//   interp      3     a plain three-argument function
//   v3          3     a plain three-argument function
//   frame_time  0     time_vary_p
//   prev_out    0     get_prev_dest_p
//   at_frame    2     need_other_frames_p, ignore_last_arg_value
//   sum13       13    the most arguments a function can have
void def_small_node_funs();
