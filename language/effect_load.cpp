// Compiling a node instance's effects into its render state, loading single
// effects from files, and freeing genotypes and process-wide caches.
#include "language/effect_load.h"

#include "language/compile.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/driver.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "language/reader.h"
#include "runtime/abort.h"
#include "runtime/debug.h"
#include "runtime/errors.h"
#include "runtime/luts.h"
#include "runtime/memory.h"

exit_cache_hooks exit_caches = {};

namespace {

// The placeholder of a custom effect that its file does not hold.
constexpr const char *NO_CUSTOM_EFFECT = "(define NoCustom dest = 0)";

// The current record of a loader; none is reported and aborts.
Globals *loader_globals(const char *loader) {
  if (!current_globals) {
    Q_error(8, "%s: no render state is current.", loader);
    abort_to_top_level_cxx(1);
  }
  return current_globals;
}

// What every loader does first: the tables, then the configuration.
void loading_preamble() {
  if (!tables_initialized_p) init_tables_and_globals();
  read_config_file_once();
}

// Frees genotype entry i and whatever of the record points into it.
void free_genotype_entry(Globals *gl, int i) {
  genotype *g = gl->genotypes[i];
  if (!g) return;
  if (gl->effect_genotype == g) {
    gl->effect_genotype = nullptr;
    gl->flags &= (uint8_t)~GLOBALS_IMAGE_NODES_SET;
    gl->eval_image_nodes_count = 0;
  }
  if (gl->temp_images_genotype == g) gl->temp_images_genotype = nullptr;
  gl->genotypes[i] = nullptr;
  free_genotype(g);
}

// Makes g the record's only genotype and selects it.
void install_single_genotype(Globals *gl, genotype *g) {
  gl->genotypes[0] = g;
  gl->n_effects = 1;
  gl->effect_i = 0;
  gl->effect_genotype = g;
  gl->effect_n_inputs = g->n_inputs;
  if (g->n_inputs > gl->max_n_inputs) gl->max_n_inputs = g->n_inputs;
}

}  // namespace

const char *ordinal_suffix(long long k) {
  if (k < 1) return "th";
  long long r = k % 100;
  if (r > 20) r %= 10;
  switch (r) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

void load_effects_from_strings() {
  Globals *gl = loader_globals("load_effects_from_strings");
  int n = gl->n_effects;
  if (n <= 0) Q_error(8, "load_effects_from_strings: Globals->n_effects <= 0.");
  if (n > MAX_GLOBALS_EFFECTS) {
    Q_error(8, "load_effects_from_strings: Globals->n_effects %d > %d.", n, MAX_GLOBALS_EFFECTS);
    abort_to_top_level_cxx(1);
  }
  loading_preamble();
  for (int i = 0; i < n; i++) {
    free_genotype_entry(gl, i);
    genotype *g = make_genotype_from_string(gl->effect_strings[i]);
    if (!g) {
      Q_error(8, "Failed loading effect from string.");
      abort_to_top_level_cxx(1);
    }
    gl->genotypes[i] = g;
    if (g->n_inputs > gl->max_n_inputs) gl->max_n_inputs = g->n_inputs;
  }

  // The mask mode and the two-input combination are decided by the first
  // definition of a node type for all of them.
  if (n > 0) {
    const genotype *first = gl->genotypes[0];
    constexpr uint8_t effect_bits = EFFECT_MASK_COLOR;
    constexpr uint8_t more_bits = MORE_COMBINES_2_INPUTS | MORE_COMBINES_2_CONSTANT_INPUTS;
    for (int i = 1; i < n; i++) {
      genotype *g = gl->genotypes[i];
      g->effect_flags = (uint8_t)((g->effect_flags & ~effect_bits) | (first->effect_flags & effect_bits));
      g->more_flags = (uint8_t)((g->more_flags & ~more_bits) | (first->more_flags & more_bits));
    }
  }
  gl->effect_i = -1;
  gl->effect_genotype = gl->genotypes[0];
}

genotype *load_nth_effect_from_file(int n, const char *path) {
  Globals *gl = loader_globals("load_nth_effect_from_file");
  loading_preamble();
  free_genotype_entry(gl, 0);
  genotype *g = load_nth_genotype_in_file(path, n);
  if (!g) {
    long long k = (long long)n + 1;
    Q_error(7,
            "\nYou have tried to load the %lld%s custom effect from\n%s,\nbut there are not that "
            "many custom effects defined in that file.\nPerhaps there's a syntax error in the "
            "custom effect?\n",
            k, ordinal_suffix(n < 0 || n >= 2147483647 ? 0 : k), path ? path : "");
    g = make_genotype_from_string(NO_CUSTOM_EFFECT);
    if (!g) {
      Q_error(8, "Failed loading effect from string.");
      abort_to_top_level_cxx(1);
    }
  }
  install_single_genotype(gl, g);
  return g;
}

void load_effect_from_file(const char *effect_name, const char *path) {
  Globals *gl = loader_globals("load_effect_from_file");
  loading_preamble();
  free_genotype_entry(gl, 0);
  genotype *g = load_genotype_with_name(path, effect_name);
  if (!g) {
    Q_error(8, "Failed loading from %s.", path ? path : "");
    abort_to_top_level_cxx(1);
  }
  install_single_genotype(gl, g);
}

void free_all_effects() {
  Globals *gl = current_globals;
  if (!gl) return;
  // Every slot, not only the first n_effects: a slot is either null or owned.
  for (int i = 0; i < MAX_GLOBALS_EFFECTS; i++) free_genotype_entry(gl, i);
  gl->effect_genotype = nullptr;
  gl->flags &= (uint8_t)~GLOBALS_IMAGE_NODES_SET;
  gl->eval_image_nodes_count = 0;
  for (prev_dest_info &p : gl->prev_dest_info) {
    for (short *&plane : p.planes) {
      if (plane) free_big_check_fun(plane);
      plane = nullptr;
    }
    p.n_planes = 0;
    p.valid = 0;
    p.time = PREV_DEST_NO_TIME;
    p.allocated_width = 0;
    p.allocated_height = 0;
  }
}

void free_all_for_exit() {
  auto run = [](void (*f)()) {
    if (f) f();
  };
  run(driver_svc.free_all_temp_images);
  run(exit_caches.free_all_lens_flares);
  run(exit_caches.free_all_glares);
  run(exit_caches.free_all_film_types);
  free_fromfile_popup_names();
  run(exit_caches.free_glare_mask);
  run(exit_caches.free_long_image);
  run(exit_caches.free_circle_tables);
  run(exit_caches.free_gamma_table);
  free_luts();
  run(exit_caches.free_mipmap_elements);
  run(exit_caches.free_all_stamp_collections);
  free_custom_genotype_infos();
  free_all_defs_string_and_table();
  free_dbg_mutex();
  free_malloc_mutex();
}
