// Constant and time-variation flags. A constant node's value is computed
// once and its lines replaced by it; a node whose value may change between
// renders invalidates the cached images under it. The constant pass also
// numbers the non-constant `if` nodes whose condition is constant (if_kind,
// if_index), so that only one of their branches runs; reference counting and
// image placement use that numbering.
//
// Passes visit the nodes from the last of the array to the first, so every
// node is flagged after its arguments. Main thread only, before workers
// start.
#pragma once

#include "language/genotype.h"

// Numbered `if` nodes per genotype; further ones stay ordinary nodes.
constexpr int MAX_IF_NODES = 20;

// A function node's constant_p: clear for a never_constant_p function, else
// set unless one of its value arguments is not constant. Other nodes are
// left alone.
void set_node_constant_flag(node *n);
// The compile-time constant pass with the `if` numbering.
void set_genotype_constant_flags(genotype *g);
// Sets time_varies_p of every node. at_compile non-zero: the compile-time
// run, which records time_varied_p; zero: the per-render run, which reads
// the parameters' changes and invalidates cached images under nodes that
// have started to vary.
void set_genotype_time_vary_flags(genotype *g, int at_compile);
// Clears the images-valid flag of n and of the function nodes below it,
// except where a node is shared (refcount 2 or more) or where a node with
// images holds no valid images (nothing below it is cached).
void clear_node_tree_image_flags(node *n);
