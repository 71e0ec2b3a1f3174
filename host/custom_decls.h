// The user interface of the user's custom effects, declared to the host when
// it starts its user interface. Custom effects exist only at run time (they
// are written into the configuration file), so the plug-in declares their
// toolbox buttons and parameter panels itself:
//   - a toolbox tab "Corvexa" with one button per custom effect, which runs
//     the script command "<N>()" (declared even without custom effects);
//   - per custom effect, its panel named N (the effect's name made a legal
//     identifier): columns per parameter page with widths from the panel
//     layout, one control per parameter component bound to the panel plug
//     N.<P><S> (and, for choices, toggles and buttons, also to the holder
//     plug N_plugs.<E>_<P><S>), parameter groups, the help and load-defaults
//     buttons and the clip-mode radio buttons.
// Names: E and P are the titles (name_to_param_title) of the effect's and
// the parameter's names, S the component suffix ("Red".."Alpha" for a colour,
// "X".."W" for several components, else empty).
//
// Main thread only, during the host's user-interface start-up. While it runs
// the current render state points at a record of its own; the previous
// pointer is put back at the end, also when an effect fails to load.
#pragma once

#include "host/panel_layout.h"

struct genotype;

// The layout state of the panel being declared (rewritten per effect).
extern int tweaker_column_widths[PANEL_MAX_COLUMNS];  // column c (1 to 7) holds page c - 1
extern int tweaker_column_count;                      // columns; the help column

extern "C" {
// The host's user-interface start-up: do_vazadara_init_ui, stopped quietly
// by an abort that escapes it.
void vazadara_init_ui();
// Declares the toolbox tab and every custom effect's panel. A custom effect
// that cannot be loaded (missing, or its definition fails to compile) gets
// its toolbox button but no panel; the others are declared all the same.
void do_vazadara_init_ui();
// The item names of data-file kind kind (0 lens flares, 1 glares, 2 negative
// films, 3 print films) joined with "|"; "" when there are none or loading
// them aborted. The text is valid until the next call.
const char *vazadara_get_file_popup_names(int kind);
}

// Declares the panel N of the current render state's effect table, whose
// first (and for custom effects only) genotype is g.
void setup_custom_param_uis(genotype *g, const char *node_name);
// Declares count columns of the panel N with the given widths (10 for a
// width of 0): titles and spacings from the table's pages.
void define_tweaker_columns(genotype *g, const char *node_name, int count, const int *widths);
