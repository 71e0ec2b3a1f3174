// Kernel binding: gives every function node of a genotype the kernel and the
// element count of the first combination of its function whose argument
// element counts equal those of the node's arguments. Nodes are bound from
// the last of the array to the first, so every argument has its count before
// its user is bound.
//
// Shared rules:
// - Arguments are read through the node's args pointers, so the argument
//   pointers must be set (set_genotype_arg_ptrs) before binding.
// - A node whose arguments match no combination is reported at level 8 and
//   left as it was; the caller decides what the failure means.
// - A broken node (a function node without its function, an argument slot
//   without its node, more than MAX_ARG_NUMBER arguments) is reported at
//   level 8 and aborts with code 1.
// - The lookup of a function by name (get_fun_info_from_name) is shared with
//   the reader and lives in reader.h.
#pragma once

#include <cstdint>

#include "language/funinfo.h"
#include "language/genotype.h"

// What binding hands to image-function nodes: the evaluator's two readers of
// a node's image planes into its lines, and its current sample step. The
// evaluator installs them at start-up; until then image nodes get a null
// plane reader.
struct image_plane_readers {
  node_line_fun read_planes;       // value_from_images_x: one sample per pixel
  node_line_fun read_planes_step;  // value_from_images_step_x: every pixel_step-th sample
  const int32_t *pixel_step;       // the evaluator's pixel_step; null reads as 1
};
extern image_plane_readers plane_readers;

// Binds one function node: 0, or -1 after reporting the element counts of
// its arguments ("<fun> arg elnums: <name> has <e>, ...").
int set_node_fun_ptr_and_elnum(genotype *g, node *n);
// Binds every function node from the last to the first; the first node that
// fails (binding stops there), or null when all were bound.
node *set_genotype_fun_ptr_and_elnums(genotype *g);
// fun_ptr = the plane reader that matches the current pixel_step.
void set_image_node_line_fun(node *n);
// The element counts argument i of node n may have, as a mask (bit e-1 for e
// elements), given the counts of arguments 0 to i-1 and the result counts
// allowed by return_restrictions (same bit layout); ORed with the function's
// restriction code of argument i. Every error is reported and aborts.
int get_node_arg_i_restrictions(const node *n, const fun_info *fi, int i, int return_restrictions);
