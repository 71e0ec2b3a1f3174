// Image nodes and shared-node references: decides which nodes are evaluated
// once into whole images (image functions such as blurs, and nodes that more
// than one evaluation pass reads) and how many planes each needs. References
// are counted per pass, and the `then` and `else` arguments of a numbered
// `if` count as alternatives, not as two readers.
//
// A pass is named by its ref: 0 for the line pass from the root; for the
// arguments of an image node, that node's array_index, plus 1000 for
// arguments other than its image argument.
//
// The walk uses process-wide scratch: main thread only, one genotype at a
// time. Nodes read after reading and ordering (every argument after its
// user, argument pointers set).
#pragma once

#include "language/genotype.h"

// image_count of one node: 0, or for a non-constant image-function node
// max(elnum * images_per_elnum + extra_images, max(elnum, min_images)). A count
// above MAX_NODE_IMAGE_COUNT is reported and aborts with code 1.
void set_node_image_count(node *n);
// Counts the references of every node of g (refcount), then forces sharing
// where caching pays.
void set_genotype_image_node_refs(genotype *g);
// The recursive step of the count.
void set_node_tree_image_node_refs(node *n, int ref);
// Moves a subtree out of the `if` branches in mask; flag has no effect.
void reset_node_tree_left_if_branches(node *n, int mask, int flag);
