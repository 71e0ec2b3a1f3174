// Node links and node storage. Nodes name their arguments by index
// (arg_index); the evaluator reads them through pointers (args, arg_values,
// arg_lines). These operations derive the pointers from the indices and keep
// them right when a genotype's node array is created, grown, copied or freed.
// They also pad constant values and answer three small node questions.
//
// After set_genotype_node_lines_to_values and set_genotype_arg_ptrs:
// - every node's line[e] points at its own value[e];
// - for every argument j < arg_number with arg_index[j] > 0, args[j] is that
//   node of the same array, arg_values[j] its value and arg_lines[j] its line
//   array.
// A broken array (an argument count above MAX_ARG_NUMBER, an argument index
// outside the array) is reported at level 8 and aborts with code 1.
#pragma once

#include "language/genotype.h"

void set_node_lines_to_values(node *n);
void set_genotype_node_lines_to_values(genotype *g);
// Sets the pointers of every argument whose index is above 0 and leaves the
// other slots as they are.
void set_genotype_arg_ptrs(genotype *g);
// Sets the pointers of every argument from its index, 0 (the root) included;
// for arrays that were copied or moved.
void update_genotype_arg_ptrs(genotype *g);
// Makes room for n more nodes: 0 when there is room already, else 1 after
// moving the nodes into a zeroed array of n_nodes + n + GENOTYPE_SPARE_NODES
// slots and re-linking them. Passing MAX_GENOTYPE_NODES is reported and
// aborts with code 1.
int maybe_grow_genotype_node_array(genotype *g, int n);
// Fills value[elnum..3]: an rgb constant gets alpha 1.0 (4096), one or two
// elements are repeated; four (or a count outside 1..4) change nothing.
void pad_constant_node_values(node *n);
// Frees g and everything it owns; null does nothing.
void free_genotype(genotype *g);
int function_node_p(const node *n);
int node_has_images_p(const node *n);
// A node that reads source image 1 to 4.
int source_node_p(const node *n);
