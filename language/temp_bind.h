// Temp image binding: turns the pool indices of a genotype's image nodes
// into plane pointers of the current render state's pools, before the image
// nodes are evaluated. A node keeps its planes, and with them its cached
// images, only when it still gets exactly the planes it had; that is what
// lets images survive from one tile or render to the next.
//
// The pools belong to the evaluator, which installs the access below. Main
// thread only, outside parallel runs (planes may be allocated).
#pragma once

#include <cstdint>

#include "language/genotype.h"

// What binding needs of the evaluator's temp-image pools. Unset members
// read as: no plane size yet, no planes, not the owner, nothing to clear.
struct temp_plane_pools {
  // Bytes of one plane (short_image_size); 0 while no temp raster size is known.
  int32_t (*plane_bytes)();
  // Plane index of the preserved pool (preserve non-zero) or of the ordinary
  // pool, created on first request (get_temp_image_array_i).
  int16_t *(*plane)(genotype *g, int index, int preserve);
  // 1 when the current render state owns the preserved planes (it is
  // preserved_images_owner).
  int (*preserved_owner_p)();
  // Clears the pools' "planes changed" flag (temp_images_changed_p).
  void (*clear_changed)();
  // Gives a previous-frame node its planes (maybe_assign_node_prev_dest_images).
  void (*assign_prev_dest_images)(node *n);
};
extern temp_plane_pools temp_pools;

// The host's answer whether the cached images of an image node must be
// recomputed (node_temp_image_dirty_p); null answers 0.
extern int (*node_temp_image_dirty_hook)(genotype *g, node *n);

// Binds the planes of every image node of g. force (the pools' "planes
// changed" flag) rebinds every node; invalidate marks every cached image
// invalid. Does nothing while the plane size is 0. Afterwards g is the
// current render state's temp_images_genotype and the "changed" flag is
// clear. A node whose indices lie outside its pool is reported and aborts.
void maybe_reassign_genotype_temp_images(genotype *g, int force, int invalidate);
