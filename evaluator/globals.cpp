// Creation and release of the render-state record of a node instance.
#include "evaluator/globals.h"

#include "evaluator/image_eval.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/effect_table.h"
#include "runtime/memory.h"

Globals *init_globals() {
  // What the effect language and the configuration reader reach of the
  // evaluator through installed functions must be in place before the
  // first record's effects are compiled; installing again changes nothing.
  install_evaluation_setup();
  install_temp_plane_pools();
  install_image_plane_readers();
  auto *g = static_cast<Globals *>(malloc_check_fun(sizeof(Globals), 0, 0));
  init_globals_members(g);
  current_globals = g;
  return g;
}

void free_globals(Globals *g) {
  if (g == nullptr) return;
  if (g->effect_table != nullptr) {
    EffectTable *table = g->effect_table;
    g->effect_table = nullptr;
    free_effect_table(table);
  }
  Globals *found = current_globals;
  {
    globals_scope scope(g);
    free_all_temp_images();
  }
  // A freed record must never stay reachable as the current one.
  current_globals = found == g ? nullptr : found;
  free_check_fun(g, 0, 0);
}
