// The render-state record's defaults and the current-record pointer.
#include "language/globals.h"

#include <cstring>

// Supplies the defaults of a render-state record, and a fallback record built on first need for
// callers that run while no record is current.
Globals *current_globals = nullptr;

void init_globals_members(Globals *g) {
  static const uint8_t var_elnums[N_GLOBALS_VARS] = {1, 1, 2, 3, 3, 3, 3};
  static const uint8_t var_changes[N_GLOBALS_VARS] = {0, 0, 0, 1, 1, 1, 1};
  memset(g, 0, sizeof *g);
  g->effect_n_inputs = -1;
  g->default_image_elnum = 4;
  memcpy(g->var_elnums, var_elnums, sizeof var_elnums);
  memcpy(g->var_changes, var_changes, sizeof var_changes);
  for (struct prev_dest_info &p : g->prev_dest_info) p.time = PREV_DEST_NO_TIME;
  // This pointer refers into g itself, so a bytewise copy of the record would still point at the
  // original's array.
  g->prev_dest = &g->prev_dest_info[0];
}

Globals *globals_or_defaults() {
  if (current_globals) return current_globals;
  static Globals *defaults = [] {
    static Globals record;
    init_globals_members(&record);
    return &record;
  }();
  return defaults;
}
