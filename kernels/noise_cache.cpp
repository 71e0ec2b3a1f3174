// Node noise caches: each noise node of a worker's node array owns one cache
// that its noise body (routines/noise.h) fills. install_kernel_hooks hands
// the caches to the layers below and fills the noise bodies' weight table.
#include <cstring>

#include "evaluator/converter_hooks.h"
#include "kernels/kernel_hooks.h"
#include "kernels/kernels2_internal.h"
#include "nodefuns/nodefuns.h"
#include "routines/noise.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

void clear_noise_cache(noise_cache *c) {
  std::memset(c, 0, sizeof *c);
  c->last_x = NOISE_CACHE_EMPTY;
  c->last_y = NOISE_CACHE_EMPTY;
  for (auto &entry : c->entries) {
    entry[0] = NOISE_CACHE_EMPTY;
    entry[1] = NOISE_CACHE_EMPTY;
  }
}

void make_node_noise_cache(node *n) {
  // A body never runs without a cache, so the weight table is ready for it.
  fill_dist_weight_table();
  auto *c =
      static_cast<noise_cache *>(malloc_check_fun(static_cast<int>(sizeof(noise_cache)), 0, 0));
  clear_noise_cache(c);
  n->misc_ptr = c;
}

void free_node_noise_cache(node *n) {
  if (n->misc_ptr != nullptr) free_check_fun(n->misc_ptr, 0, 0);
  n->misc_ptr = nullptr;
}

void make_nodes_array_noise_caches(node **nodes, int count) {
  for (int i = 0; i < count; i++) {
    node *n = nodes[i];
    if (n->misc_ptr != nullptr) {
      Q_error(8, "make_nodes_array_caches: warning misc_ptr was set.");
      n->misc_ptr = nullptr;
    }
    if (n->type == 2 && n->fun_info != nullptr && n->fun_info->category == NOISE_CATEGORY &&
        (n->flags & 0x04) == 0)
      make_node_noise_cache(n);
  }
}

void free_nodes_array_noise_caches(node **nodes, int count) {
  for (int i = 0; i < count; i++) free_node_noise_cache(nodes[i]);
}

void install_kernel_hooks() {
  fill_dist_weight_table();
  make_node_noise_cache_hook = make_node_noise_cache;
  free_node_noise_cache_hook = free_node_noise_cache;
  bg_pixel_render.make_node_noise_cache = make_node_noise_cache;
  bg_pixel_render.free_node_noise_cache = free_node_noise_cache;
}
