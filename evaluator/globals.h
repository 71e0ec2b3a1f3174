// Life cycle of the render-state record (Globals) of one effect node
// instance: creation with its defaults, and release with its temp images and
// its reference to the effect table. The record itself, the current-record
// pointer and the RAII re-pointing (globals_scope) are in language/globals.h,
// because the compiler and the render driver read the record too.
//
// Principles shared by these functions:
// - Main thread only, never while workers run.
// - Whoever works on another instance's record for the duration of one call
//   re-points current_globals with globals_scope, so the previous record is
//   back also when an abort unwinds through the call.
#pragma once

#include "language/globals.h"

// Allocates a record with the checked allocator, gives it the defaults of
// init_globals_members, makes it current and returns it. First installs
// what the effect language and the configuration reader reach of the
// evaluator (install_evaluation_setup, install_temp_plane_pools,
// install_image_plane_readers). Running out of memory aborts with code -100
// in the allocator.
Globals *init_globals();

// Frees a record: drops its effect-table reference (clearing the field),
// frees its temp images with the record made current for the call, then
// frees the record itself. The name, the definition texts and the genotypes
// are left alone (the genotypes go first, with free_all_effects). A null
// argument does nothing. The current record found on entry is current again
// afterwards, except when it is the freed record: then no record is current.
void free_globals(Globals *g);

// Installs the describer of the render state into the parameter model
// (set_param_context_fun): the current record, the frame size, the pixel
// aspect and render_info. init_globals installs it too; calling it again
// changes nothing.
void install_param_context_describer();
