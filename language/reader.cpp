// The effect definition reader: tokens to a genotype. Reading builds the node
// array with names still unresolved; the finishing steps resolve them, move
// the root to node 0, clear what is unreachable, order the array and run the
// compile sequence.
#include "language/reader.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "language/modifiers.h"
#include "language/nodestore.h"
#include "language/options.h"
#include "language/param.h"
#include "language/source.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"

int32_t tables_initialized_p = 0;

namespace {

// --- Reader state (process-wide, main thread) -----------------------------

reader_elnums_fun elnums_fun = nullptr;      // installed by the render state
genotype_ref_fun ref_fun = nullptr;          // installed by the definition loaders
genotype_compile_fun compile_fun = nullptr;  // installed by the compiler

// Nesting of calls in the expression being read.
int expression_depth = 0;
// Set when a read of this definition met the end of the source, and once a
// message has said so.
bool end_met = false;
bool end_reported = false;

// Frees a half-built genotype when reading gives up or an abort unwinds.
struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

const char *effect_name(const genotype *g) { return g->name.c_str(); }

char *copy_string(const char *s) { return malloc_copy_string_func(s ? s : "", 0, 0, 0); }

bool token_is(const char *token, const char *word) { return strcmp(token, word) == 0; }

// 0 with a token, -1 at the end of the source, -2 after reporting a word of
// TOKEN_BUFFER_SIZE characters or more.
int next_token(const genotype *g, char token[READER_TOKEN_SIZE]) {
  if (read_definition_token(token, READER_TOKEN_SIZE) == -1) return -1;
  if (strlen(token) >= (size_t)TOKEN_BUFFER_SIZE) {
    Q_error(8, "In %s: a word of %d characters or more is too long: '%.20s...'.", effect_name(g),
            TOKEN_BUFFER_SIZE, token);
    return -2;
  }
  return 0;
}

// Node arrays from this size on grow geometrically.
constexpr int LARGE_NODE_ARRAY = 256;

// Makes room for n more nodes; -1 after a report when the array would pass
// MAX_GENOTYPE_NODES (so growth never has to abort).
int make_room(genotype *g, int n) {
  if ((int64_t)g->n_nodes + n > MAX_GENOTYPE_NODES) {
    Q_error(8, "In %s: too many nodes (max %d).", effect_name(g), MAX_GENOTYPE_NODES);
    return -1;
  }
  // Small definitions grow by the request (plus the spare slots); large
  // ones by half their size, so that reading stays linear in their length.
  int64_t request = n;
  if (g->n_nodes >= LARGE_NODE_ARRAY && g->n_nodes / 2 > request) request = g->n_nodes / 2;
  if (g->n_nodes + request > MAX_GENOTYPE_NODES) request = MAX_GENOTYPE_NODES - g->n_nodes;
  if (g->n_nodes + n > g->node_capacity) maybe_grow_genotype_node_array(g, (int)request);
  return 0;
}

// Appends one zeroed node whose lines point at its values; room was made.
int append_node(genotype *g, const char *name) {
  int i = g->n_nodes++;
  node *n = &g->nodes[i];
  memset(n, 0, sizeof *n);
  set_node_lines_to_values(n);
  if (name) n->name = copy_string(name);
  return i;
}

Param *node_param(genotype *g, const node *n) {
  if (n->param_index <= 0 || n->param_index > g->n_params) return nullptr;
  return g->params[n->param_index - 1];
}

// The name the root carries until something is read into it.
constexpr const char *ROOT_NAME = "dest";

// True while node i's name is the root's placeholder: what is read into the
// root then shows under its own name (the call "_blur", the input "_image"),
// as it would in any other unnamed position.
bool placeholder_name_p(const genotype *g, int i) {
  return i == 0 && g->nodes[0].name && strcmp(g->nodes[0].name, ROOT_NAME) == 0;
}

void replace_node_name(node *n, const char *name) {
  if (n->name) free_check_fun(n->name, 0, 0);
  n->name = copy_string(name);
}

// While read_genotype_1 reads a definition, where its names and source
// images are, so that resolving a name does not scan the whole array (a
// large definition would take quadratic time). Other callers scan.
struct node_index {
  const genotype *owner = nullptr;            // the genotype being read, or null
  int indexed = 0;                            // nodes whose names are entered
  std::unordered_map<std::string, int> first;  // name -> first node with it
  int source_node[7] = {-1, -1, -1, -1, -1, -1, -1};  // var_index -> first reader (above 0)
};
node_index reading_index;

// Enters node i's name, keeping the first node for each name.
void index_node_name(const genotype *g, int i) {
  if (reading_index.owner != g || !g->nodes[i].name) return;
  auto [it, added] = reading_index.first.emplace(g->nodes[i].name, i);
  if (!added && i < it->second) it->second = i;
}

// First node whose name equals name, or -1. "dest" is always the root.
int find_named_node(const genotype *g, const char *name) {
  if (strcmp(name, ROOT_NAME) == 0) return 0;
  if (reading_index.owner == g) {
    for (; reading_index.indexed < g->n_nodes; reading_index.indexed++)
      index_node_name(g, reading_index.indexed);
    auto it = reading_index.first.find(name);
    return it == reading_index.first.end() ? -1 : it->second;
  }
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].name && strcmp(g->nodes[i].name, name) == 0) return i;
  return -1;
}

// First node other than i (and the root) that reads source image var_index
// itself, or -1.
int find_source_node(const genotype *g, int var_index, int i) {
  if (reading_index.owner == g) return reading_index.source_node[var_index];
  for (int j = 1; j < g->n_nodes; j++) {
    const node *o = &g->nodes[j];
    if (j != i && o->type == NODE_INPUT && o->var_index == var_index) return j;
  }
  return -1;
}

// The reader state of one read_genotype_1: the index and the open group
// point into the genotype being read, so both are reset when it ends, also
// when an abort unwinds through it.
struct definition_scope {
  explicit definition_scope(const genotype *g) {
    reading_index = node_index();
    reading_index.owner = g;
    current_param_group = nullptr;
  }
  ~definition_scope() {
    reading_index = node_index();
    current_param_group = nullptr;
  }
};

void current_elnums(uint8_t var_elnums[7], uint8_t *default_image_elnum) {
  static const uint8_t defaults[7] = {1, 1, 2, 3, 3, 3, 3};
  memcpy(var_elnums, defaults, sizeof defaults);
  *default_image_elnum = 4;
  if (elnums_fun) elnums_fun(var_elnums, default_image_elnum);
}

// Counts one level of call nesting for the lifetime of a read.
struct nesting_scope {
  nesting_scope() { expression_depth++; }
  ~nesting_scope() { expression_depth--; }
};

// --- Name resolution -------------------------------------------------------

// name := input-variable | "Output" | variable
int read_name_into_node_i(genotype *g, int i, const char *token) {
  int var_index = var_index_from_name(token, g);
  if (var_index >= 0) {
    uint8_t var_elnums[7], default_image_elnum;
    current_elnums(var_elnums, &default_image_elnum);
    node *n = &g->nodes[i];
    n->type = NODE_INPUT;
    n->var_index = (int8_t)var_index;
    n->elnum = (int8_t)var_elnums[var_index];
    if (!n->name || placeholder_name_p(g, i)) replace_node_name(n, var_index_name(var_index));
    index_node_name(g, i);
    if (var_index > VAR_XY) {
      // One node per source image. Node 0 is not looked at: only a node the
      // root cannot reach could share with it, and an alias of node 0 would
      // read as a name that was never assigned.
      int j = find_source_node(g, var_index, i);
      if (j >= 0) {
        n->type = NODE_UNSET;
        n->array_index = (int16_t)j;
      } else if (i > 0 && reading_index.owner == g) {
        reading_index.source_node[var_index] = i;
      }
    }
    return 0;
  }

  if (token_is(token, "Output")) {
    uint8_t var_elnums[7], default_image_elnum;
    current_elnums(var_elnums, &default_image_elnum);
    node *n = &g->nodes[i];
    n->type = NODE_OUTPUT;
    n->elnum = (int8_t)default_image_elnum;
    // An assigned name is kept: later references find the variable by it.
    if (!n->name || placeholder_name_p(g, i)) replace_node_name(n, "Output");
    index_node_name(g, i);
    return 0;
  }

  int found = find_named_node(g, token);
  if (found >= 0) {
    g->nodes[i].array_index = (int16_t)found;
    return 0;
  }
  if (g->nodes[i].name) {
    // variable = other: other is assigned later; this node stands for it.
    if (make_room(g, 1) < 0) return -1;
    int j = append_node(g, token);
    g->nodes[i].array_index = (int16_t)j;
    return 0;
  }
  // An argument that names a later assignment takes the name and is filled
  // by that assignment.
  g->nodes[i].name = copy_string(token);
  index_node_name(g, i);
  return 0;
}

// --- The compile sequence --------------------------------------------------

// Runs the compile sequence on a genotype the reader has finished:
//   1. lines point at values and argument slots at their nodes;
//   2. an effect without inputs has no alpha to pass on: the default alpha
//      mode becomes opaque;
//   3. to 10. the compile passes, in order: kernel binding (a failure there
//      reports "In %s: %s has an invalid combo of arg types."), the source
//      element counts, the constant flags, the time-variation flags, the
//      genotype becoming the current effect, image counts and indices, the
//      source-area flags and the inputs' source-area bit; the installed
//      genotype_compile_fun runs them.
// 0, or -1 when a pass failed.
int run_compile_sequence(genotype *g, const char *name) {
  set_genotype_node_lines_to_values(g);
  set_genotype_arg_ptrs(g);
  if (g->n_inputs == 0 && g->rgba_mode == RGBA_DEFAULT) g->rgba_mode = SET_ALPHA_TO_ONE;
  if (compile_fun) return compile_fun(g, name);
  return 0;
}

// --- Walks -----------------------------------------------------------------

// Steps a walk may take through aliases and calls together: every call
// level may add one alias step, and chains of bare-name assignments more.
constexpr int MAX_SNAP_HOPS = 4 * MAX_NODE_TREE_DEPTH;

// Marks of snap_walk in visited.
constexpr int16_t SNAP_ON_PATH = 1;  // on the path being walked: meeting it again is a cycle
constexpr int16_t SNAP_DONE = 2;     // resolved; its result is kept

// depth counts function levels, hops every step of the walk (alias steps
// too); either past its limit ends the walk with a report.
int snap_walk(genotype *g, int i, int depth, int hops) {
  if (i < 0 || i >= g->n_nodes) {
    Q_error(8, "snap_node_tree_references: node index %d outside the array (%d nodes).", i,
            g->n_nodes);
    abort_to_top_level_cxx(1);
  }
  node *n = &g->nodes[i];
  if (n->visited == SNAP_ON_PATH) return -1;
  if (n->visited == SNAP_DONE) return n->type == NODE_UNSET ? n->array_index : i;
  if (n->type != NODE_UNSET && n->type != NODE_FUNCTION) return i;
  if (depth > MAX_NODE_TREE_DEPTH || hops > MAX_SNAP_HOPS) {
    Q_error(8, "In %s: the node tree is deeper than %d.", effect_name(g), MAX_NODE_TREE_DEPTH);
    return -2;
  }

  n->visited = SNAP_ON_PATH;
  if (n->type == NODE_UNSET) {
    if (n->array_index == 0) {
      Q_error(8, "snap_node_tree_references: unset node with no snap index.");
      abort_to_top_level_cxx(1);
    }
    int r = snap_walk(g, n->array_index, depth, hops + 1);
    if (r < 0) return r;
    n->array_index = (int16_t)r;
  } else {
    for (int k = 0; k < n->arg_number && k < MAX_ARG_NUMBER; k++) {
      int r = snap_walk(g, n->arg_index[k], depth + 1, hops + 1);
      if (r < 0) return r;
      n->arg_index[k] = (int16_t)r;
    }
  }
  n->visited = SNAP_DONE;
  return n->type == NODE_UNSET ? n->array_index : i;
}

void clear_visited(genotype *g) {
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].visited = 0;
}

}  // namespace

// --- Lookups ---------------------------------------------------------------

fun_info *get_fun_info_from_name(const char *name) {
  if (!name) return nullptr;
  int n = n_fun_infos < MAX_FUN_NUMBER ? n_fun_infos : MAX_FUN_NUMBER;
  for (int i = 0; i < n; i++)
    if (strcmp(fun_infos[i].name, name) == 0) return &fun_infos[i];
  return nullptr;
}

int var_index_from_name(const char *name, const genotype *g) {
  if (!name) return -1;
  if (g)
    for (int k = 0; k < MAX_GENOTYPE_INPUTS; k++)
      if (!g->input_names[k].empty() && g->input_names[k] == name) return VAR_IMAGE1 + k;
  // name             var_index
  static const struct {
    const char *a, *b;
    int var_index;
  } names[] = {
      {"x", "X", VAR_X},
      {"y", "Y", VAR_Y},
      {"xy", "XY", VAR_XY},
      {"_image", "_clip1", VAR_IMAGE1},
      {"_image2", "_clip2", VAR_IMAGE2},
      {"_image3", "_clip3", VAR_IMAGE3},
      {"_image4", "_clip4", VAR_IMAGE4},
  };
  for (const auto &v : names)
    if (strcmp(name, v.a) == 0 || strcmp(name, v.b) == 0) return v.var_index;
  return -1;
}

int read_definition_token(char *token, int size) {
  int r = read_token(token, size);
  if (r == -1) end_met = true;
  return r;
}

int read_decimal_int(const char *token, int *out) {
  if (!token) return 0;
  const char *s = token;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') s++;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return 0;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    if (v <= (int64_t)INT_MAX + 1) v = v * 10 + (*s - '0');
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = (int)v;
  return 1;
}

// --- Hooks -------------------------------------------------------------------

reader_elnums_fun set_reader_elnums_fun(reader_elnums_fun fun) {
  return std::exchange(elnums_fun, fun);
}

genotype_ref_fun set_genotype_ref_fun(genotype_ref_fun fun) { return std::exchange(ref_fun, fun); }

genotype_compile_fun set_genotype_compile_fun(genotype_compile_fun fun) {
  return std::exchange(compile_fun, fun);
}

// --- Definitions -------------------------------------------------------------

genotype *read_genotype_1(const char *name) {
  if (!tables_initialized_p) {
    Q_error(8, "read_genotype: need to set_tables_and_globals.");
    return nullptr;
  }
  const char *given = name ? name : "";
  genotype_ptr g(new_genotype(GENOTYPE_INITIAL_NODES));
  definition_scope scope(g.get());
  g->name.assign(given, strnlen(given, MAX_GENOTYPE_NAME_LEN));
  for (char &c : g->name)
    if (c == '_') c = ' ';
  expression_depth = 0;
  end_met = false;
  end_reported = false;
  g->n_nodes = 1;
  g->nodes[0].name = copy_string(ROOT_NAME);

  // Errors in the input list show up in what follows; a refused modifier
  // has been reported and refuses the definition once it is read through.
  maybe_read_input_names(g.get());
  int modifiers = maybe_read_genotype_modifiers(g.get());
  int r = read_genotype_assignments(g.get());
  group *open_group = std::exchange(current_param_group, nullptr);
  if (r == -1) {
    if (end_met && !end_reported)
      Q_error(8, "In %s: the text ends inside the definition.", effect_name(g.get()));
    return nullptr;
  }
  if (modifiers == -1) return nullptr;
  if (open_group) {
    Q_error(8, "Unclosed param group %s (index %d) in %s\n", open_group->name ? open_group->name : "",
            open_group->index, effect_name(g.get()));
    return nullptr;
  }

  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->type == NODE_UNSET && n->array_index == 0) {
      Q_error(8, "In %s: the variable '%s' is not assigned.", given, n->name ? n->name : "");
      return nullptr;
    }
  }
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].array_index == 0) g->nodes[i].array_index = (int16_t)i;

  int d = snap_node_tree_references(g.get(), 0);
  if (d == -1) {
    Q_error(8, "In %s: cyclic variable references!", effect_name(g.get()));
    return nullptr;
  }
  if (d < 0) return nullptr;
  if (d > 0) swap_nodes(g.get(), 0, d);

  clear_unused_nodes(g.get());
  reorder_backwards_node_references(g.get());
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type != NODE_UNSET) g->nodes[i].array_index = (int16_t)i;

  if (run_compile_sequence(g.get(), given) != 0) return nullptr;
  return g.release();
}

// input-list := "(" { input-name } ")"
int maybe_read_input_names(genotype *g) {
  g->n_inputs = 0;
  for (std::string &s : g->input_names) s.clear();
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!token_is(token, "(")) {
    unread_token(token);
    return 0;
  }
  int i = 0;
  for (;;) {
    if (read_definition_token(token, sizeof token) == -1) return -1;
    if (token_is(token, ")")) break;
    if (strlen(token) > (size_t)MAX_INPUT_NAME_LEN)
      Q_error(8, "%s, input name %s is too long. \n", effect_name(g), token);
    else if (i < MAX_GENOTYPE_INPUTS)
      g->input_names[i] = token;
    // Only the four input slots can carry alpha to the output.
    if (i > 0 && i < MAX_GENOTYPE_INPUTS && token_is(token, "Background"))
      g->copy_alpha_z_input = (int8_t)i;
    if (i < INT_MAX) i++;
  }
  if (i > MAX_GENOTYPE_INPUTS) {
    Q_error(8, "*** %s warning: too many input names.\n", effect_name(g));
    i = MAX_GENOTYPE_INPUTS;
  }
  g->n_inputs = (int8_t)i;
  return 0;
}

// assignments := { assignment } ")"
int read_genotype_assignments(genotype *g) {
  int r;
  do {
    r = read_genotype_assignment(g);
  } while (r == 0);
  return r;
}

// assignment := variable "=" expression [option-list] | "#ref" def-name
int read_genotype_assignment(genotype *g) {
  char name[READER_TOKEN_SIZE];
  int r = next_token(g, name);
  if (r == -2) return -1;
  if (r == -1) {
    Q_error(8, "Eof reading genotype assignment.");
    end_reported = true;
    return -1;
  }
  if (token_is(name, ")")) return 1;
  if (token_is(name, "#ref")) {
    char ref[READER_TOKEN_SIZE];
    if (next_token(g, ref) != 0) return -1;
    if (ref_fun) return ref_fun(ref, g) == 0 ? 0 : -1;
    Q_error(8, "Did not find reference to %s. \n", ref);
    return -1;
  }
  if (name[1] == '\0' && char_token_p(name[0])) {
    Q_error(8, "In %s: expected variable name or ')' but got %s.", effect_name(g), name);
    return -1;
  }

  char eq[READER_TOKEN_SIZE];
  r = next_token(g, eq);
  if (r == -2) return -1;
  if (r == -1) {
    Q_error(8, "In %s: expected '%s =' but got eof.", effect_name(g), name);
    end_reported = true;
    return -1;
  }
  if (!token_is(eq, "=")) {
    Q_error(8, "In %s: expected '%s =' but got '%s %s'.", effect_name(g), name, name, eq);
    return -1;
  }
  float f;
  if (var_index_from_name(name, g) >= 0 || string_to_float(name, &f)) {
    Q_error(8, "In %s: '%s' should not be assigned.", effect_name(g), name);
    return -1;
  }

  int i = find_named_node(g, name);
  if (i >= 0) {
    if (g->nodes[i].type != NODE_UNSET) {
      Q_error(8, "In %s: '%s' is assigned more than once (type %d).", effect_name(g), name,
              g->nodes[i].type);
      return -1;
    }
    // A forward reference, or an alias that this assignment replaces.
    g->nodes[i].array_index = 0;
  } else {
    if (make_room(g, 1) < 0) return -1;
    i = append_node(g, name);
  }

  r = read_expression_into_node_i(g, i);
  if (r == 1) {
    Q_error(8, "In %s: expected an expression after '%s =' but got ')'.", effect_name(g), name);
    return -1;
  }
  if (r != 0) return -1;
  return maybe_read_param_info_for_node_i(g, i) != 0 ? -1 : 0;
}

// The leaf of an expression whose first token is token: "[" vector |
// number | '"' string | name. Kept out of the recursive pair below so that
// its buffers are not on the stack once per nesting level.
[[gnu::noinline]] static int read_leaf_into_node_i(genotype *g, int i, const char *token) {
  if (token_is(token, "[")) {
    if (g->nodes[i].name && !add_param_for_node(g, &g->nodes[i])) return -1;
    return read_vector_into_node_i(g, i);
  }

  float f;
  if (string_to_float(token, &f)) {
    node *n = &g->nodes[i];
    n->type = NODE_CONSTANT;
    n->elnum = 1;
    if (n->name) {
      Param *p = add_param_for_node(g, n);
      if (!p) return -1;
      for (float &d : p->defaults) d = f;
      param_set_value_to_default(p, 0);
    }
    n->value[0] = float_to_fix_round(f);
    return 0;
  }

  if (token_is(token, "\"")) {
    node *n = &g->nodes[i];
    n->type = NODE_CONSTANT;
    n->elnum = 1;
    if (!n->name) {
      Q_error(8, "%s has a default expression for a non-named node", effect_name(g));
      return -1;
    }
    Param *p = add_param_for_node(g, n);
    if (!p) return -1;
    char text[MAX_QUOTED_STRING_LEN + 1];
    if (read_string_1(text, MAX_QUOTED_STRING_LEN) != 0) return -1;
    if (p->default_exprs[0]) free_check_fun(p->default_exprs[0], 0, 0);
    p->default_exprs[0] = copy_string(text);
    return 0;
  }

  return read_name_into_node_i(g, i, token);
}

// expression := ")" (none) | "(" call | "[" vector | number | '"' string | name
int read_expression_into_node_i(genotype *g, int i) {
  char token[READER_TOKEN_SIZE];
  if (next_token(g, token) != 0) return -1;
  if (token_is(token, ")")) return 1;
  if (token_is(token, "]") || token_is(token, "=")) {
    Q_error(8, "In %s: expected an expression but got '%s'.", effect_name(g), token);
    return -1;
  }
  if (token_is(token, "dest")) {
    Q_error(8, "In %s: 'dest' can not be referenced.", effect_name(g));
    return -1;
  }
  if (token_is(token, "(")) return read_function_into_node_i(g, i);
  return read_leaf_into_node_i(g, i, token);
}

// The head of a call: the function's name, its argument slots appended and
// node i made the call; *first is the first slot. The function, or null
// (after a report).
[[gnu::noinline]] static fun_info *read_call_head(genotype *g, int i, int *first) {
  char fname[READER_TOKEN_SIZE];
  if (next_token(g, fname) != 0) return nullptr;
  fun_info *fi = get_fun_info_from_name(fname);
  if (!fi) {
    Q_error(8, "In %s node %d: unknown function '%s'", effect_name(g), i, fname);
    return nullptr;
  }
  int n = fi->arg_number;
  if (n < 0 || n > MAX_ARG_NUMBER) {
    Q_error(8, "In %s: %s has %d arguments (max %d).", effect_name(g), fi->name, n, MAX_ARG_NUMBER);
    return nullptr;
  }
  if (make_room(g, n) < 0) return nullptr;
  *first = g->n_nodes;
  for (int k = 0; k < n; k++) append_node(g, nullptr);

  node *call = &g->nodes[i];
  call->type = NODE_FUNCTION;
  if (!call->name || placeholder_name_p(g, i)) {
    std::string unnamed = std::string("_") + fi->name;
    replace_node_name(call, unnamed.c_str());
    index_node_name(g, i);
  }
  call->fun_info = fi;
  call->arg_number = (int8_t)n;
  call->n_value_args = (int8_t)(fi->ignore_last_arg_value && n > 0 ? n - 1 : n);
  if (fi->need_other_frames_p) g->flags |= GENOTYPE_NEED_OTHER_FRAMES_P;
  if (fi->get_prev_dest_p) g->flags |= GENOTYPE_GET_PREV_DEST_P;
  if (fi->time_vary_p) g->flags |= GENOTYPE_TIME_VARY_P;
  return fi;
}

// The ")" that ends a call of fi; 0, or -1 after a report.
[[gnu::noinline]] static int read_call_end(genotype *g, const fun_info *fi) {
  char token[READER_TOKEN_SIZE];
  if (next_token(g, token) != 0) return -1;
  if (token_is(token, ")")) return 0;
  Q_error(8, "In %s: %s has too many args with '%s', needs %d.", effect_name(g), fi->name, token,
          fi->arg_number);
  return -1;
}

// call := "(" function { expression } ")"   exactly arg_number expressions
// This and read_expression_into_node_i recurse once per nesting level, so
// both keep their frames small.
int read_function_into_node_i(genotype *g, int i) {
  nesting_scope nesting;
  if (expression_depth > MAX_NODE_TREE_DEPTH) {
    Q_error(8, "In %s: expressions are nested deeper than %d.", effect_name(g),
            MAX_NODE_TREE_DEPTH);
    return -1;
  }
  int first = 0;
  const fun_info *fi = read_call_head(g, i, &first);
  if (!fi) return -1;
  const int n = fi->arg_number;
  for (int k = 0; k < n; k++) {
    g->nodes[i].arg_index[k] = (int16_t)(first + k);
    int r = read_expression_into_node_i(g, first + k);
    if (r == 1) {
      Q_error(8, "In %s: %s has too few args: %d, needs %d.", effect_name(g), fi->name, k, n);
      return -1;
    }
    if (r != 0) return -1;
  }
  return read_call_end(g, fi);
}

// vector := "[" element { element } "]"   element := number | '"' string '"'
int read_vector_into_node_i(genotype *g, int i) {
  Param *p = node_param(g, &g->nodes[i]);
  g->nodes[i].type = NODE_CONSTANT;
  char token[READER_TOKEN_SIZE];
  int k = 0;
  for (;;) {
    if (next_token(g, token) != 0) return -1;
    if (token_is(token, "]")) break;
    if (k == 4) {
      Q_error(8, "In %s: a vector has > %d elements.", effect_name(g), 4);
      return -1;
    }
    float f;
    if (string_to_float(token, &f)) {
      g->nodes[i].value[k] = float_to_fix_round(f);
      if (p) p->values[k] = f;
    } else if (token_is(token, "\"")) {
      // A default expression needs a parameter to hold it.
      if (!p) {
        Q_error(8, "%s has a default expression for a non-named node", effect_name(g));
        return -1;
      }
      char text[MAX_QUOTED_STRING_LEN + 1];
      if (read_string_1(text, MAX_QUOTED_STRING_LEN) != 0) return -1;
      if (p->default_exprs[k]) free_check_fun(p->default_exprs[k], 0, 0);
      p->default_exprs[k] = copy_string(text);
    } else {
      Q_error(8, "In %s: non number '%s' in a vector, (use v2, v3, or v4 function).",
              effect_name(g), token);
      return -1;
    }
    k++;
  }
  if (k == 0) {
    Q_error(8, "In %s: a vector has 0 elements.", effect_name(g));
    return -1;
  }
  node *n = &g->nodes[i];
  n->elnum = (int8_t)k;
  if (p) {
    p->n_channels = (uint8_t)k;
    p->ui_channels = (uint8_t)k;
    memcpy(p->defaults, p->values, sizeof p->defaults);
  }
  pad_constant_node_values(n);
  return 0;
}

Param *add_param_for_node(genotype *g, node *n) {
  if (g->n_params >= MAX_GENOTYPE_PARAMS) {
    Q_error(8, "%s.%s: too many params in this genotype (max %d)", effect_name(g),
            n->name ? n->name : "", MAX_GENOTYPE_PARAMS);
    return nullptr;
  }
  Param *p = param_new(PARAM_TYPE_FLOAT, copy_string(n->name));
  g->params[g->n_params++] = p;
  n->param_index = g->n_params;
  p->min = 0.0f;
  p->max = 1000000.0f;
  p->step = 0.001f;
  p->slider_min = -1000000.0f;
  p->slider_max = 1000000.0f;
  if (n->name && (token_is(n->name, "pixel_aspect") || token_is(n->name, "pixel_aspect2")))
    g->pixel_aspect_param = (int16_t)n->param_index;
  return p;
}

// --- Resolution and ordering -------------------------------------------------

int snap_node_tree_references(genotype *g, int i) {
  int r = snap_walk(g, i, 0, 0);
  clear_visited(g);
  return r;
}

void swap_nodes(genotype *g, int i, int j) {
  if (i == j) return;
  std::swap(g->nodes[i], g->nodes[j]);
  set_node_lines_to_values(&g->nodes[i]);
  set_node_lines_to_values(&g->nodes[j]);
  for (int k = 0; k < g->n_nodes; k++) {
    node *n = &g->nodes[k];
    if (n->type != NODE_FUNCTION) continue;
    for (int a = 0; a < n->arg_number && a < MAX_ARG_NUMBER; a++) {
      if (n->arg_index[a] == i)
        n->arg_index[a] = (int16_t)j;
      else if (n->arg_index[a] == j)
        n->arg_index[a] = (int16_t)i;
    }
  }
}

// The passes exchange nodes as swap_nodes would, but on a permutation of
// node identities, so an exchange costs O(1) instead of a walk over every
// argument of the array; the array is permuted once at the end.
void reorder_backwards_node_references(genotype *g) {
  int n = g->n_nodes;
  if (n <= 1) return;
  std::vector<int> at(n), pos(n);  // at[p]: node (by original index) at position p
  for (int i = 0; i < n; i++) at[i] = pos[i] = i;

  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int j = 0; j < n; j++) {
      const node *nd = &g->nodes[at[j]];
      if (nd->type != NODE_FUNCTION) continue;
      int m = INT_MAX;
      for (int a = 0; a < nd->arg_number && a < MAX_ARG_NUMBER; a++) {
        int arg = nd->arg_index[a];
        if (arg > 0 && arg < n && pos[arg] > 0 && pos[arg] < m) m = pos[arg];
      }
      if (m < j) {
        std::swap(at[j], at[m]);
        pos[at[j]] = j;
        pos[at[m]] = m;
        exchanged = true;
      }
    }
  }

  std::vector<node> moved(g->nodes, g->nodes + n);
  for (int p = 0; p < n; p++) {
    node *nd = &g->nodes[p];
    *nd = moved[at[p]];
    set_node_lines_to_values(nd);
    if (nd->type != NODE_FUNCTION) continue;
    for (int a = 0; a < nd->arg_number && a < MAX_ARG_NUMBER; a++) {
      int arg = nd->arg_index[a];
      if (arg > 0 && arg < n) nd->arg_index[a] = (int16_t)pos[arg];
    }
  }
}

void set_node_i_tree_used_flags(genotype *g, int i) {
  std::vector<int> pending{i};
  while (!pending.empty()) {
    int k = pending.back();
    pending.pop_back();
    if (k < 0 || k >= g->n_nodes) continue;
    node *n = &g->nodes[k];
    if (n->visited) continue;
    n->visited = 1;
    for (int a = 0; a < n->arg_number && a < MAX_ARG_NUMBER; a++)
      if (n->arg_index[a] > 0) pending.push_back(n->arg_index[a]);
  }
}

void clear_unused_nodes(genotype *g) {
  if (g->n_nodes <= 0) return;
  set_node_i_tree_used_flags(g, 0);
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->visited) continue;
    Param *p = node_param(g, n);
    if (p && (p->mode_flags & PARAM_IGNORE)) continue;
    if (n->name) {
      if (n->type != NODE_UNSET) {
        size_t len = strlen(n->name);
        if (len > 100)
          Q_error(8, "*** Warning: in %s, node_name len= %ld! is not referenced.", effect_name(g),
                  (long)len);
        else
          Q_error(8, "*** Warning: in %s, '%s' is not referenced.", effect_name(g), n->name);
      }
      free_check_fun(n->name, 0, 0);
    }
    memset(n, 0, sizeof *n);
  }
}
