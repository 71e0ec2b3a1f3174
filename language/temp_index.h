// Temp image index assignment: gives every image node the index of its first
// plane in one of the render state's two temp-image pools, the way a
// register allocator would. A node's planes stay reserved only while
// something still reads them, an image function may write its result over
// the planes of one chosen argument, and the two branches of an `if` with a
// constant condition share planes. Shared nodes (refcount 2 or more) go to
// the preserved pool, where result planes never overlap.
//
// The walk uses process-wide scratch: main thread only, one genotype at a
// time.
#pragma once

#include "language/genotype.h"

// Planes of the render state's two pools.
constexpr int TEMP_IMAGE_POOL_PLANES = 100;      // ordinary pool
constexpr int PRESERVED_IMAGE_POOL_PLANES = 20;  // preserved pool (shared nodes)

// Sets every node's image_count, counts references (image_nodes.h)
// when count_refs is non-zero, and assigns pool indices. 0, or -1 after a
// level-8 report when the genotype needs more planes than a pool holds
// ("In %s: the image nodes need %d ordinary temp images, the pool holds %d."
// or "... preserved temp images ..."); its indices must not be used then.
int set_genotype_image_counts_and_indices(genotype *g, int count_refs);
// The index assignment alone, with the current counts; returns
// max_shared_image_index (the pool check is the same as above, but only
// reported).
int assign_genotype_image_indices(genotype *g);
// Planes one render of g needs: the highest image_index + image_count over
// ordinary and over preserved image nodes, summed, plus g's input count.
int get_genotype_total_image_count(const genotype *g);
