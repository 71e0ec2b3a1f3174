// Binding of image nodes to the planes of the current render state's pools,
// keeping a node's cached images only while it keeps the very same planes.
#include "language/temp_bind.h"

#include "language/elnum_ctx.h"
#include "language/temp_index.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

temp_plane_pools temp_pools = {nullptr, nullptr, nullptr, nullptr, nullptr};
int (*node_temp_image_dirty_hook)(genotype *g, node *n) = nullptr;

namespace {

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

int16_t *pool_plane(genotype *g, const node *n, int k) {
  int index = n->image_index + k;
  int size = n->preserve ? PRESERVED_IMAGE_POOL_PLANES : TEMP_IMAGE_POOL_PLANES;
  // Tests image_index by itself as well, since adding k could lift a negative index into range: -1
  // with k = 1 gives plane 0.
  if (n->image_index < 0 || index >= size) {
    Q_error(8, "maybe_reassign_genotype_temp_images: %s.%s plane %d is outside its pool of %d.",
            g->name.c_str(), node_name(n), index, size);
    abort_to_top_level_cxx(1);
  }
  return temp_pools.plane ? temp_pools.plane(g, index, n->preserve) : nullptr;
}

// The node still has exactly the planes the pools would give it now.
bool keeps_planes(genotype *g, const node *n, int force) {
  // Equal pointers prove nothing once another genotype was bound last in this render state,
  // because it may have drawn into the same planes.
  if (force || globals_or_defaults()->temp_images_genotype != g) return false;
  if (n->preserve && !(temp_pools.preserved_owner_p && temp_pools.preserved_owner_p()))
    return false;
  for (int k = 0; k < n->image_count; k++)
    if (n->images[k] != pool_plane(g, n, k)) return false;
  return true;
}

}  // namespace

void maybe_reassign_genotype_temp_images(genotype *g, int force, int invalidate) {
  // Returning here leaves the bound genotype and the pools' "changed" flag as they were, so a
  // pending change still reaches a later call.
  if (!temp_pools.plane_bytes || temp_pools.plane_bytes() == 0) return;

  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->image_count <= 0) continue;
    // Must precede the loops below, which index images[] up to image_count.
    if (n->image_count > MAX_NODE_IMAGE_COUNT) {
      Q_error(8, "maybe_reassign_genotype_temp_images: %s has image_count %d > %d.", node_name(n),
              n->image_count, MAX_NODE_IMAGE_COUNT);
      abort_to_top_level_cxx(1);
    }
    if (n->type == NODE_FUNCTION && n->fun_info && n->fun_info->get_prev_dest_p) {
      if (temp_pools.assign_prev_dest_images) temp_pools.assign_prev_dest_images(n);
      continue;
    }
    if (!keeps_planes(g, n, force)) {
      for (int k = 0; k < n->image_count; k++) n->images[k] = pool_plane(g, n, k);
      // The new planes do not hold this node's results, so the host's hook need not be asked.
      n->flags &= (uint8_t)~NODE_IMAGES_VALID;
      continue;
    }
    // The hook runs only for images still marked valid, and not at all when invalidate is set.
    if ((n->flags & NODE_IMAGES_VALID) &&
        (invalidate || (node_temp_image_dirty_hook && node_temp_image_dirty_hook(g, n))))
      n->flags &= (uint8_t)~NODE_IMAGES_VALID;
  }
  // Set only after the loop: keeps_planes compares g with the previous binding, and an earlier
  // store would make every node pass that test.
  globals_or_defaults()->temp_images_genotype = g;
  if (temp_pools.clear_changed) temp_pools.clear_changed();
}
