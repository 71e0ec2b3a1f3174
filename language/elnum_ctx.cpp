// Element counts of inputs and output references, the record of the counts
// a genotype was bound for, re-binding when they change, the source-image
// table and the small input queries.
#include "language/elnum_ctx.h"

#include <cstring>

#include "language/bind.h"
#include "language/effect_table.h"
#include "language/temp_bind.h"
#include "language/temp_index.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

// Input nodes and output references take their counts from the state.
void set_variable_node_elnums(genotype *g) {
  const Globals *s = globals_or_defaults();
  for (int i = 0; i < g->n_nodes; i++) {
    node *n = &g->nodes[i];
    if (n->type == NODE_INPUT && n->var_index >= 0 && n->var_index < N_VARS)
      n->elnum = (int8_t)s->var_elnums[n->var_index];
    else if (n->type == NODE_OUTPUT)
      n->elnum = (int8_t)s->default_image_elnum;
  }
}

int n_bound_inputs(const genotype *g) {
  int n = g->n_inputs;
  if (n < 0) return 0;
  return n > MAX_GENOTYPE_INPUTS ? MAX_GENOTYPE_INPUTS : n;
}

bool bound_counts_current(const genotype *g) {
  const Globals *s = globals_or_defaults();
  for (int i = 0; i < n_bound_inputs(g); i++)
    if (g->bound_input_elnums[i] != (int8_t)s->var_elnums[VAR_IMAGE1 + i]) return false;
  return g->bound_default_image_elnum == (int8_t)s->default_image_elnum;
}

// A re-binding that failed: g is marked and the render that asked fails.
[[noreturn]] void fail_rebinding(genotype *g) {
  g->more_flags |= MORE_BINDING_INVALID;
  abort_to_top_level_cxx(1);
}

// The node that stands for n once pass-through arguments are followed (the
// evaluator's pass-through rule: a non-constant node with pass_arg >= 0 is
// replaced by that argument). A pass_arg outside the node's arguments is
// reported at level 7 and the walk stops at that node.
const node *follow_pass_through(const genotype *g, const node *n) {
  for (int steps = 0; n && steps <= g->n_nodes; steps++) {
    if (n->pass_arg < 0 || (n->flags & NODE_CONSTANT_P)) return n;
    if (n->pass_arg >= n->arg_number || n->pass_arg >= MAX_ARG_NUMBER || !n->args[n->pass_arg]) {
      Q_error(7, "maybe_pass_through_args: node %s, pass_arg %d >= arg_number %d", node_name(n),
              n->pass_arg, n->arg_number);
      return n;
    }
    n = n->args[n->pass_arg];
  }
  return n;
}

}  // namespace

// --- The render state as the compile passes see it ------------------------

void compile_state_reader_elnums(uint8_t var_elnums[7], uint8_t *default_image_elnum) {
  memcpy(var_elnums, globals_or_defaults()->var_elnums, N_VARS);
  *default_image_elnum = globals_or_defaults()->default_image_elnum;
}

// --- Source images --------------------------------------------------------

void *source_images[4] = {nullptr, nullptr, nullptr, nullptr};

void init_source_image(void *image, int number, int elnum) {
  if (number > 4) {
    Q_error(8, "init_source_image: number is above maximum allowed.");
    abort_to_top_level_cxx(1);
  }
  if (number < 1) {
    Q_error(8, "init_source_image: bad image_number, should be 1 - 4.");
    return;
  }
  if (!image) {
    Q_error(8, "init_source_image: image_ptr is NULL.");
    abort_to_top_level_cxx(1);
  }
  globals_or_defaults()->var_elnums[number + 2] = (uint8_t)elnum;
  source_images[number - 1] = image;
}

void set_source_image_elnum(int number, int elnum) {
  if (number < 1 || number > 4) {
    Q_error(8, "set_source_image_elnum: bad image_number %d, should be 1 - 4.", number);
    return;
  }
  globals_or_defaults()->var_elnums[number + 2] = (uint8_t)elnum;
}

void set_default_image_elnum(int elnum) {
  globals_or_defaults()->default_image_elnum = elnum == 4 ? 4 : 3;
}

void free_source_images() {
  Q_error(8, "freeing source images.");
  for (void *&image : source_images) {
    if (image) free_check_fun(image, 0, 0);
    image = nullptr;
  }
}

// --- The counts a genotype was bound for -------------------------------------

void update_genotype_source_elnums(genotype *g) {
  const Globals *s = globals_or_defaults();
  for (int i = 0; i < n_bound_inputs(g); i++)
    g->bound_input_elnums[i] = (int8_t)s->var_elnums[VAR_IMAGE1 + i];
  g->bound_default_image_elnum = (int8_t)s->default_image_elnum;
}

node *reset_genotype_elnums(genotype *g) {
  set_variable_node_elnums(g);
  return set_genotype_fun_ptr_and_elnums(g);
}

void maybe_update_genotype_elnums_1(genotype *g, int with_temp_images) {
  if (bound_counts_current(g) && genotype_binding_valid_p(g)) return;

  set_variable_node_elnums(g);
  for (int i = g->n_nodes - 1; i >= 0; i--) {
    node *n = &g->nodes[i];
    if (n->type != NODE_FUNCTION) continue;
    if (set_node_fun_ptr_and_elnum(g, n) != 0) {
      Q_error(8, "%s.%s has an invalid combo of arg types.\n", g->name.c_str(),
              n->fun_info->name);
      fail_rebinding(g);
    }
  }
  if (set_genotype_image_counts_and_indices(g, 0) != 0) fail_rebinding(g);
  if (with_temp_images) maybe_reassign_genotype_temp_images(g, 1, 1);
  update_genotype_source_elnums(g);
  g->more_flags &= (uint8_t)~MORE_BINDING_INVALID;
}

void maybe_update_genotype_elnums(genotype *g) { maybe_update_genotype_elnums_1(g, 0); }

void maybe_update_genotype_elnums_and_temp_images(genotype *g) {
  maybe_update_genotype_elnums_1(g, 1);
}

int genotype_binding_valid_p(const genotype *g) {
  return (g->more_flags & MORE_BINDING_INVALID) ? 0 : 1;
}

void check_genotype_binding_valid(const genotype *g) {
  if (genotype_binding_valid_p(g)) return;
  Q_error(8, "%s: its kernels do not match the element counts of its inputs; not rendered.",
          g->name.c_str());
  abort_to_top_level_cxx(1);
}

// --- Queries --------------------------------------------------------------

int genotype_max_image_number(const genotype *g) {
  int max = 0;
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->type == NODE_INPUT && n->var_index > VAR_XY && n->var_index < N_VARS &&
        n->var_index - VAR_XY > max)
      max = n->var_index - VAR_XY;
  }
  return max;
}

int does_genotype_just_pass_input(const genotype *g) {
  if (g->n_nodes < 1) return -1;
  const node *n = follow_pass_through(g, &g->nodes[0]);
  if (n && n->type == NODE_INPUT && n->var_index > VAR_XY && n->var_index < N_VARS)
    return n->var_index - VAR_IMAGE1;
  return -1;
}

// 0 when the effect table names exactly one input. Otherwise, for the
// table's input i: 1 for "Matte" and "Mask", else 1 exactly when the input
// carries no channels in g (input_name_to_vlen gives 0). An input the table
// does not name gives 0.
int ignore_input_metadata_p(const genotype *g, int i) {
  const Globals *s = globals_or_defaults();
  EffectTable *table = s->effect_table;
  int n = table ? table_get_n_inputs(table) : 0;
  if (n == 1) return 0;
  if (i < 0 || i >= n) return 0;
  const char *name = table_get_input_name_i(table, i);
  if (strcmp(name, "Matte") == 0 || strcmp(name, "Mask") == 0) return 1;
  return input_name_to_vlen(g, name, s->name) == 0 ? 1 : 0;
}
