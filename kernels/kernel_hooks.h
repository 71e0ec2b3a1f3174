// What the kernels hand to the layers below them at start-up: the per-node
// noise caches, which the evaluator's pixel loop and the background-pixel
// evaluation of the catalogue make and free around noise nodes.
#pragma once

// Installs make_node_noise_cache and free_node_noise_cache into the
// evaluator's hooks (evaluator/converter_hooks.h) and into the catalogue's
// background-pixel link (nodefuns/nodefuns.h). Called once at start-up.
void install_kernel_hooks();
