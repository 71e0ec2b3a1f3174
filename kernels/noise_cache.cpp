// Node noise caches, and stand-ins for the noise bodies of the effect
// routines that the noise kernels call. Every definition here is weak: when
// the effect routines' noise bodies and caches are linked in, theirs are
// used. Until then the caches work and each body reports itself missing and
// aborts the render, as the node-function stand-ins do. install_kernel_hooks
// (the one definition here that is not weak) hands the caches to the layers
// below.
#include <cstring>

#include "evaluator/converter_hooks.h"
#include "kernels/kernel_hooks.h"
#include "kernels/kernels2_internal.h"
#include "nodefuns/nodefuns.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

// The mark of an empty query or lattice entry.
static constexpr int32_t NOISE_CACHE_EMPTY = -32000;

// Zeroes the cache, then marks the last query and every entry empty.
static void clear_noise_cache(noise_cache *c) {
  std::memset(c, 0, sizeof *c);
  c->last_x = NOISE_CACHE_EMPTY;
  c->last_y = NOISE_CACHE_EMPTY;
  for (auto &entry : c->entries) {
    entry[0] = NOISE_CACHE_EMPTY;
    entry[1] = NOISE_CACHE_EMPTY;
  }
}

__attribute__((weak)) void make_node_noise_cache(node *n) {
  auto *c =
      static_cast<noise_cache *>(malloc_check_fun(static_cast<int>(sizeof(noise_cache)), 0, 0));
  clear_noise_cache(c);
  n->misc_ptr = c;
}

__attribute__((weak)) void free_node_noise_cache(node *n) {
  if (n->misc_ptr != nullptr) free_check_fun(n->misc_ptr, 0, 0);
  n->misc_ptr = nullptr;
}

[[noreturn]] static void noise_routine_not_available(const char *name) {
  Q_error(8, "noise routine %s is not available", name);
  abort_to_top_level_cxx(1);
}

__attribute__((weak)) void fix_solid_noise_v1(fix, fix, fix, int32_t, fix *, noise_cache *) {
  noise_routine_not_available("fix_solid_noise_v1");
}
__attribute__((weak)) void fix_solid_noise_v2(fix, fix, fix, int32_t, fix, fix *, noise_cache *) {
  noise_routine_not_available("fix_solid_noise_v2");
}
__attribute__((weak)) void fix_solid_noise_v3(fix, fix, fix, int32_t, fix *, noise_cache *) {
  noise_routine_not_available("fix_solid_noise_v3");
}
__attribute__((weak)) fix fix_spots(fix, fix, fix, int32_t, noise_cache *) {
  noise_routine_not_available("fix_spots");
}
__attribute__((weak)) fix fix_voronoi(fix, fix, revs, int32_t, noise_cache *) {
  noise_routine_not_available("fix_voronoi");
}
__attribute__((weak)) void random_sawtooth_noise(int32_t, float, float, float, float, float, float,
                                                 float, float, float, float, float, float *,
                                                 float *) {
  noise_routine_not_available("random_sawtooth_noise");
}

void install_kernel_hooks() {
  make_node_noise_cache_hook = make_node_noise_cache;
  free_node_noise_cache_hook = free_node_noise_cache;
  bg_pixel_render.make_node_noise_cache = make_node_noise_cache;
  bg_pixel_render.free_node_noise_cache = free_node_noise_cache;
}
