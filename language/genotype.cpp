// Creation of genotype records; their release is free_genotype (nodestore).
#include "language/genotype.h"

#include <cstring>
#include <new>

#include "runtime/memory.h"

// Builds an empty genotype with an optional node array in checked-allocator memory, and separately
// maps input-variable indices to their spellings.
genotype *new_genotype(int node_slots) {
  void *block = malloc_check_fun((int)sizeof(genotype), 0, 0);
  memset(block, 0, sizeof(genotype));
  // Zero bytes alone do not make valid std::string members, so the constructor must run in the
  // block.
  genotype *g = new (block) genotype();
  if (node_slots > 0) {
    // A request for 40000 slots yields 32767, so callers must go by node_capacity.
    if (node_slots > MAX_GENOTYPE_NODES) node_slots = MAX_GENOTYPE_NODES;
    size_t bytes = (size_t)node_slots * sizeof(node);
    g->nodes = (node *)malloc_check_fun((int)bytes, 0, 0);
    memset(g->nodes, 0, bytes);
    g->node_capacity = node_slots;
    for (int i = 0; i < node_slots; i++)
      for (int e = 0; e < 4; e++) g->nodes[i].line[e] = &g->nodes[i].value[e];
  }
  return g;
}

const char *var_index_name(int var_index) {
  static const char *const names[] = {"x", "y", "xy", "_image", "_image2", "_image3", "_image4"};
  // The bound 6 is the last index of names, whose order must match VAR_X to VAR_IMAGE4.
  if (var_index < 0 || var_index > 6) return nullptr;
  return names[var_index];
}
