// The kernels' start-up wiring: the evaluator and the catalogue's
// background-pixel evaluation reach the same noise caches.
#include "kernels/kernel_hooks.h"

#include <gtest/gtest.h>

#include "evaluator/converter_hooks.h"
#include "language/genotype.h"
#include "nodefuns/nodefuns.h"

TEST(KernelHooks, BothLayersMakeAndFreeTheNodesNoiseCache) {
  install_kernel_hooks();
  node n{};
  for (node_cache_fun make : {make_node_noise_cache_hook, bg_pixel_render.make_node_noise_cache}) {
    ASSERT_NE(make, nullptr);
    make(&n);
    EXPECT_NE(n.misc_ptr, nullptr);
    free_node_noise_cache_hook(&n);
    EXPECT_EQ(n.misc_ptr, nullptr);
  }
  EXPECT_EQ(bg_pixel_render.free_node_noise_cache, free_node_noise_cache_hook);
}
