// The effect definition reader: reads one definition from the current
// character source (source.h; comments and #if sections are already gone)
// into a genotype. It builds the node array while it reads, resolves names,
// moves the real root to node 0, clears what the root does not reach, orders
// the array so that every argument follows its user, and then runs the
// compile sequence.
//
// The language as the reader sees it:
//   definition  := "(" ("def_effect" | "define") name [input-list
//                  [modifier-list]] { assignment } ")"
//   input-list  := "(" { input-name } ")"
//   assignment  := variable "=" expression [option-list] | "#ref" def-name
//   expression  := number | vector | string | call | variable
//   vector      := "[" element { element } "]"      (1 to 4 numbers or strings)
//   call        := "(" function { expression } ")"  (exactly its argument count)
// The caller (the definition loaders) reads up to and including the name;
// read_genotype_1 reads the rest.
//
// Shared rules of the functions below:
// - Reading functions return 0 when they read what they were asked to, -1
//   after an error or at the end of the source; a few also return 1 as said.
// - Messages go through Q_error at level 8 unless said otherwise; "In %s"
//   names the effect.
// - Every error makes read_genotype_1 free the half-built genotype and
//   return null; an abort thrown inside frees it as well.
// - Everything runs on the host's main thread, one definition at a time: the
//   reader uses the process-wide character source and reader state.
#pragma once

#include <cstdint>

#include "language/funinfo.h"
#include "language/genotype.h"
#include "language/source.h"

struct Param;

// Token buffers of the reader, its modifiers and its options: one byte more
// than a word of the language may fill (TOKEN_BUFFER_SIZE - 1 characters), so
// that a longer word shows as one that filled the buffer, also after it was
// pushed back. The reader refuses such a word instead of going on with a cut
// name.
constexpr int READER_TOKEN_SIZE = TOKEN_BUFFER_SIZE + 1;
// Characters a quoted string of a definition holds at most.
constexpr int MAX_QUOTED_STRING_LEN = 100;

// Set once the process-wide tables and the node-function table are built;
// the reader refuses to read while it is 0.
extern int32_t tables_initialized_p;

// --- Definitions --------------------------------------------------------

// Reads one definition, from just after its name to its closing ")", and
// compiles it. name is the effect name as written ("Glow_A"); the genotype
// keeps at most its first MAX_GENOTYPE_NAME_LEN characters with every "_" as
// a blank. Null after an error, which has been reported.
genotype *read_genotype_1(const char *name);

// input-list := "(" { input-name } ")"
// Reads the optional input list: 0, or -1 at the end of the source. Names of
// more than MAX_INPUT_NAME_LEN characters are reported and not stored; only
// the first MAX_GENOTYPE_INPUTS names count.
int maybe_read_input_names(genotype *g);

// assignment := variable "=" expression [option-list] | "#ref" def-name
// 0 when one was read, 1 at the definition's closing ")", -1 after an error.
int read_genotype_assignment(genotype *g);
// Reads assignments until one result is not 0 and returns that result.
int read_genotype_assignments(genotype *g);

// Reads one expression into node i: 0 when read, 1 when the token was ")"
// (nothing read), -1 after an error or at the end of the source.
int read_expression_into_node_i(genotype *g, int i);
// call := "(" function { expression } ")", its "(" already read.
int read_function_into_node_i(genotype *g, int i);
// vector := "[" element { element } "]", its "[" already read.
int read_vector_into_node_i(genotype *g, int i);

// Creates the parameter of a named constant node and returns it; null (after
// a report) when the genotype has MAX_GENOTYPE_PARAMS already.
Param *add_param_for_node(genotype *g, node *n);

// --- Resolution and ordering --------------------------------------------

// Replaces every argument under node i by the node it stands for (following
// aliases) and returns the index that node i stands for. -1 on a cycle; -2
// (after a report) when the tree is deeper than MAX_NODE_TREE_DEPTH. Shared
// subtrees are walked once. Leaves every visited mark at 0.
int snap_node_tree_references(genotype *g, int i);
// Exchanges nodes i and j, and every argument index i for j and j for i in
// every function node. Each node's lines point at its own values afterwards.
void swap_nodes(genotype *g, int i, int j);
// Orders the array so that every argument follows its user. Node 0 never
// moves.
void reorder_backwards_node_references(genotype *g);
// Marks (visited = 1) node i and everything reachable from it through its
// arguments; marked nodes are not walked again.
void set_node_i_tree_used_flags(genotype *g, int i);
// Clears the nodes the root does not reach, except constants whose
// parameter is marked ignore. Named ones other than aliases and forward
// references are reported as not referenced. Marks stay on reachable nodes.
void clear_unused_nodes(genotype *g);

// --- Lookups the reader shares with the compile passes --------------------

// The first of the n_fun_infos defined entries whose name equals name
// exactly; null when there is none.
fun_info *get_fun_info_from_name(const char *name);
// The var_index of an input variable name: the genotype's input names give
// VAR_IMAGE1..VAR_IMAGE4, then "x"/"X", "y"/"Y", "xy"/"XY", "_image"/"_clip1"
// .. "_image4"/"_clip4"; -1 for any other name.
int var_index_from_name(const char *name, const genotype *g);

// read_token for the reader and its modifier and option lists: also notes
// when the source has ended, so that a definition cut short says so.
int read_definition_token(char *token, int size);

// The "%d" reading of a token: optional blanks and sign, then decimal digits;
// any other character ends the number. 1 with the value (held within the
// int range) when a digit was read, else 0 with *out unchanged.
int read_decimal_int(const char *token, int *out);

// --- What the reader needs of its neighbours ------------------------------
// The render state, the definition loaders and the compile passes install
// these; a test or a tool may install its own. Each setter returns the
// previous function; null restores the default.

// The element counts the reader gives input and output-reference nodes:
// var_elnums indexed by var_index (x, y, xy, source images 1 to 4) and the
// default image count. The current render state owns them. Default when none
// is installed: 1, 1, 2, 3, 3, 3, 3 and 4.
typedef void (*reader_elnums_fun)(uint8_t var_elnums[7], uint8_t *default_image_elnum);
reader_elnums_fun set_reader_elnums_fun(reader_elnums_fun fun);

// Reads the assignments of the definition called name into g (the "#ref"
// assignment): 0, or -1 after an error. Without one installed, "#ref" is
// reported as "Did not find reference to %s. \n" and fails.
typedef int (*genotype_ref_fun)(const char *name, genotype *g);
genotype_ref_fun set_genotype_ref_fun(genotype_ref_fun fun);

// The compile passes that run after the reader's own first steps (kernel
// binding onwards): 0, or -1 after their own report, which makes the reader
// free the genotype. name is the effect name as written. Without one
// installed, a genotype is handed back as read, with its lines and argument
// pointers set.
typedef int (*genotype_compile_fun)(genotype *g, const char *name);
genotype_compile_fun set_genotype_compile_fun(genotype_compile_fun fun);
