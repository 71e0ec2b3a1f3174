// The compile driver: the passes in their fixed order, each followed by an
// optional dump of the genotype on the debug stream.
#include "language/compile.h"

#include <ctime>

#include "language/bind.h"
#include "language/const_flags.h"
#include "language/driver.h"
#include "language/elnum_ctx.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "language/reader.h"
#include "language/source_area.h"
#include "language/temp_index.h"
#include "runtime/abort.h"
#include "runtime/debug.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/luts.h"
#include "runtime/random.h"

int compile_dump_p = 0;

namespace {

// One line per node with what the passes decided.
void dump_after(const genotype *g, const char *pass) {
  if (!compile_dump_p) return;
  print_dbg("%s after %s:\n", g->name.c_str(), pass);
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    if (n->type == NODE_UNSET) continue;
    print_dbg("  %3d %-16s type %d elnum %d flags 0x%02x if %d/%d refs %d images %d@%d%s\n", i,
              n->name ? n->name : "", n->type, n->elnum, n->flags, n->if_kind, n->if_index,
              n->refcount, n->image_count, n->image_index, n->preserve ? " preserved" : "");
  }
}

// Makes g the selected effect for the scope; puts the previous selection
// back at the end unless keep() was called (also when an abort unwinds).
class selection_scope {
 public:
  explicit selection_scope(genotype *g) : previous_(globals_or_defaults()->effect_genotype) {
    globals_or_defaults()->effect_genotype = g;
  }
  ~selection_scope() {
    if (!kept_) globals_or_defaults()->effect_genotype = previous_;
  }
  void keep() { kept_ = true; }

 private:
  genotype *previous_;
  bool kept_ = false;
};

}  // namespace

int compile_genotype_passes(genotype *g, const char *) {
  // Nothing passes an argument through until the render set-up decides.
  for (int i = 0; i < g->n_nodes; i++) g->nodes[i].pass_arg = -1;
  if (node *bad = set_genotype_fun_ptr_and_elnums(g)) {
    Q_error(8, "In %s: %s has an invalid combo of arg types.", g->name.c_str(),
            bad->name ? bad->name : "(null)");
    return -1;
  }
  dump_after(g, "binding");
  update_genotype_source_elnums(g);
  set_genotype_constant_flags(g);
  dump_after(g, "constant flags");
  set_genotype_time_vary_flags(g, 1);

  // From here g is the selected effect. A failed definition is freed by the
  // reader, so the previous selection comes back unless every pass ran.
  selection_scope selection(g);
  if (set_genotype_image_counts_and_indices(g, 1) != 0) return -1;
  dump_after(g, "image indices");
  set_genotype_more_source_area_needed_p(g);
  if (get_genotype_inputs_more_source_area_needed_p(g))
    g->more_flags |= MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P;
  else
    g->more_flags &= (uint8_t)~MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P;
  dump_after(g, "source area");
  selection.keep();
  return 0;
}

void install_compile_passes() {
  set_genotype_compile_fun(compile_genotype_passes);
  set_reader_elnums_fun(compile_state_reader_elnums);
}

// --- Start-up tables ---------------------------------------------------------

start_up_table_builders table_builders = {};

void init_tables_and_globals() {
  // name                       builder
  const struct {
    const char *name;
    void (*fun)();
  } needed[] = {
      {"fill_dist_weight_table", table_builders.fill_dist_weight_table},
      {"def_all_node_funs", table_builders.def_all_node_funs},
      {"clear_temp_image_array", table_builders.clear_temp_image_array},
  };
  for (const auto &b : needed)
    if (!b.fun) {
      Q_error(8, "init_tables_and_globals: %s is not installed.", b.name);
      abort_to_top_level_cxx(1);
    }

  fill_sin_table();
  fill_sqrt_tables();
  fill_atan_table();
  table_builders.fill_dist_weight_table();
  fill_rand_table();
  init_math_tables();
  table_builders.def_all_node_funs();
  table_builders.clear_temp_image_array();
  seed_random((int32_t)time(nullptr));
  install_compile_passes();
  install_genotype_ref_reader();
  tables_initialized_p = 1;
}

// --- Recompilation -----------------------------------------------------------

void recompile_genotype(genotype *g, int redo_images) {
  if (!g) {
    Q_error(8, "recompile_genotype: genotype is NULL.");
    return;
  }
  all_nodes_get_param_vals(g);
  update_genotype_arg_ptrs(g);
  maybe_update_genotype_elnums_1(g, 0);
  if (redo_images && set_genotype_image_counts_and_indices(g, 1) != 0) abort_to_top_level_cxx(1);
  perform_effect_setup();
}
