// Source-area and skip-pixel analysis. A render asks only for a tile, and
// point-wise nodes may be evaluated over that crop rectangle alone. A node
// must be evaluated over more when something above it reads beyond its own
// region (a function with a need-rect function, such as a blur), or when it
// is a preserved image that does not vary with time, whose images later
// tiles and renders reuse and which must therefore be complete.
//
// The queries answer whether the inputs are needed over more than the output
// region, and whether image nodes read the inputs at all. Main thread only.
#pragma once

#include "language/genotype.h"

// Sets NODE_ENABLE_SKIP_PIXELS_P of the nodes that may skip pixels and the
// genotype's GENOTYPE_MORE_SOURCE_AREA_NEEDED_P (never cleared here).
void set_genotype_more_source_area_needed_p(genotype *g);
// The recursive step: only a function node that still has the flag keeps it
// when enable is 1 and it is not a static shared image.
void set_node_tree_enable_skip_pixels_p(node *n, int enable);
// 1 when a value argument of n, or a function node below n, is an input
// node of a source image; n itself is not tested.
int does_node_tree_contain_source_input_p(const node *n);
// 1 when a function with a need-rect function has a source image below one
// of its value arguments.
int get_genotype_inputs_more_source_area_needed_p(const genotype *g);
// 1 when an image node has a source image below one of its value arguments.
int get_genotype_full_inputs_needed_for_image_pass_p(const genotype *g);
