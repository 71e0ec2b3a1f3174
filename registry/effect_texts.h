// The node types of the plug-in and their effect definition texts: the data
// the host adapter turns into each node type's plug-in record, entry function
// and class registrations. The texts are written as readable files under
// registry/texts/ and embedded at build time (registry/embed/), one line per
// definition, exactly as the effect reader takes them.
//
// How to consume the table:
// - registry_node_types holds one row per node type, in registration order
//   (REGISTRY_N_NODE_TYPES rows). Its columns are fixed data and need no
//   texts: name, image inputs, number of definitions, number of distinct
//   effect names, group and whether the node type is a single transition.
// - registry_texts(row) gives the node type's text array: n_definitions
//   pointers followed by a null pointer, the layout a plug-in record wants.
//   A text that is not written yet is a null pointer in its slot, so only a
//   node type for which registry_texts_complete_p is 1 may be handed to the
//   loader as it stands (its first null is then the terminator). Null when
//   no text of the node type is written.
// - A string may be shared: Q_DissolveFilm's only text is the very pointer of
//   Q_Dissolves' tenth text.
// - All of it is constant data, built at compile time; any thread may read it.
#pragma once

// One node type. Image inputs are blank-separated in input order; an input
// that ends in '*' is optional (the first input never is).
struct RegistryNodeType {
  const char *name;        // "Q_<Node>": class, record and entry-function name
  const char *inputs;      // e.g. "Foreground Background Matte*"
  int n_definitions;       // texts of the node type (1 to 49)
  int n_effect_names;      // distinct effect names among them
  int group;               // group number the record carries (0 to 21)
  int transition;          // 1 for the 31 single transitions with a mixer type
};

constexpr int REGISTRY_N_NODE_TYPES = 97;
extern const RegistryNodeType registry_node_types[REGISTRY_N_NODE_TYPES];

// The row of a node type by its name ("Q_Layer"); null when there is none.
const RegistryNodeType *registry_find_node_type(const char *name);

// The text array of a node type as described above; null when none written.
const char *const *registry_texts(const RegistryNodeType *type);
// How many of the node type's slots hold a text (0 to n_definitions).
int registry_n_texts_written(const RegistryNodeType *type);
// 1 when every slot holds a text.
int registry_texts_complete_p(const RegistryNodeType *type);
// The number of image inputs of the node type (1 to 3).
int registry_n_inputs(const RegistryNodeType *type);

// What the embed step generates (effect_texts_data.cpp in the build tree):
// one entry per node type that has a text file section, ended by an entry
// with a null name. texts has n_definitions + 1 entries as above.
struct RegistryEmbeddedTexts {
  const char *name;          // "Q_<Node>"
  int n_definitions;         // slots of texts, as the text file declares
  const char *const *texts;  // n_definitions pointers (null where not written), then null
};
extern const RegistryEmbeddedTexts registry_embedded_texts[];
extern const int registry_n_embedded_texts;
