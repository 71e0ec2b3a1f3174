// The effect definition writer: prints read genotypes as text for
// inspection. A genotype prints as its name and the expression tree from its
// root, with shared subexpressions printed at every use and function nodes
// under their node names ("_blur" for an unnamed call, the variable's name
// for an assigned one); the text is not the input form of the reader.
//
// File format:
//   // Number of defs: <n>.
//   <empty line>
//   then per genotype an empty line and its block:
//   (def <name, or noname>
//     dest = <tree>
//   )
// Tree items each start with a blank: " (" name items ")" for a call, the
// value in "%.6g" for a one-element constant, " [" values "]" for a vector,
// the node's name for an input or the output reference.
//
// Argument pointers must be set (nodestore.h) before a tree is written. A
// tree deeper than MAX_NODE_TREE_DEPTH, or one that would print more than
// WRITE_NODE_TREE_MAX_ITEMS items (shared subtrees multiply), is reported at
// level 8 and its text ends there.
#pragma once

#include <cstdio>

#include "language/genotype.h"

// Items one write_node_tree call prints at most.
constexpr long WRITE_NODE_TREE_MAX_ITEMS = 1L << 20;

// Writes the tree text of n (no newline).
void write_node_tree(FILE *f, node *n);
// Writes one genotype block and leaves f open.
void write_genotype_block(FILE *f, genotype *g);
// Writes one genotype block, then closes f with close_file.
void write_genotype(FILE *f, genotype *g);
// Writes the header and the n genotypes (each after an empty line) into the
// file at path, which is opened once and closed once. A file that does not
// open is reported and aborts (code 1). n of 0 or less writes the header only.
void save_genotypes_to_file(genotype **gs, int n, const char *path);
