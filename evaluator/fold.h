// Constant folding: the per-render preparation of a genotype before any pixel
// is evaluated. Pass-through arguments are resolved, every constant subtree
// is folded into node values by running its kernels once with n_pixels = 1,
// and the nodes the output depends on are marked enabled.
//
// Principles shared by these functions:
// - Main thread only, never while workers run (n_pixels = 1 during folding
//   is the main thread's own line length).
// - Nodes are visited from the last of the array to the first, so every
//   argument is folded before its users.
// - n_pixels is back at 0 however a fold ends, an abort included.
#pragma once

#include "language/genotype.h"

// The whole preparation; run by the render driver's per-render set-up after
// the parameter values were put into their nodes.
void set_genotype_pass_args_and_constant_values(genotype *g);

// Its steps, also usable alone:
// points argument slots k < arg_number of every function node at their
// (passed-through) argument nodes;
void set_genotype_pass_arg_ptrs(genotype *g);
void set_fun_node_pass_arg_ptrs(node *n, genotype *g);
// computes the value of one constant function node: "*" and "/" with the
// overflow-safe kernels, noise functions with a noise cache around the
// kernel, image functions of category 0x20 as 0, "band_pass" (category 0x10)
// as 0.5, other image functions as the value of their image argument (a
// negative image-argument index reports "set_genotype_constant_vals:
// image_arg_index < 0" at level 8 and aborts with code 1);
void set_fun_node_constant_val(node *n);
// clears every node's enabled bit, then marks the output's tree from node 0
// (followed through pass_arg);
void set_genotype_enabled_flags(genotype *g);
// marks n (unless marked or constant) and, for a function node, its value
// arguments, recursively.
void set_node_tree_enabled_flags(node *n);
