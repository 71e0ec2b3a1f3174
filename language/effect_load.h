// Effect loading and clean-up: compiles a node instance's definition texts
// into its render state (Globals), loads single effects from a definitions
// file for custom effects, frees a node's genotypes, and frees every
// process-wide cache when the plug-in is unloaded.
//
// Principles shared by these functions:
// - They work on the current render state (current_globals). The loaders
//   report a missing current record at level 8 and abort with code 1.
// - Every loader first builds the process-wide tables when they are not
//   built yet (init_tables_and_globals) and reads the configuration file
//   when it has not been read in this process (read_config_file_once).
// - A definition that does not compile is fatal for the node: a level-8
//   report, then abort_to_top_level_cxx(1). A custom effect missing from its
//   file is not: the node gets the "NoCustom" effect, whose output is 0.
// - Main thread only, never while workers run.
#pragma once

#include "language/genotype.h"

// Compiles effect_strings 0 .. n_effects - 1 into genotypes (an entry that
// held a genotype is freed first), raises max_n_inputs, copies the mask_color
// bit and the two combines_2 bits of genotype 0 into the others; then
// effect_i is -1 and effect_genotype is genotype 0.
void load_effects_from_strings();
// Compiles definition n (from 0) of the file at path into genotype 0 and
// makes it the only and selected one; returns it.
genotype *load_nth_effect_from_file(int n, const char *path);
// Compiles the definition named effect_name of the file at path into
// genotype 0; a missing one reports "Failed loading from %s." and aborts.
void load_effect_from_file(const char *effect_name, const char *path);
// Frees every genotype of the current render state and the planes of both
// previous-frame records (reset to hold no frame). The selection, the
// image-node order and the temp-image owner, which would point into the
// freed genotypes, are cleared. No current record: nothing happens.
void free_all_effects();
// Frees every process-wide cache, in this order: the current record's temp
// images, lens flares, glares, film types, the data-file popup names, the
// glare mask, the long image, the circle tables, the gamma table, the
// look-up tables, the mipmap elements, the stamp collections, the
// custom-effect headers, the all-definitions text, and last the debug and
// memory locks. Called once, when the host unloads the plug-in.
void free_all_for_exit();

// The English ordinal suffix of k ("st", "nd", "rd", "th"): by k mod 100,
// reduced mod 10 above 20; 11, 12 and 13 take "th", and so does any k
// below 1.
const char *ordinal_suffix(long long k);

// --- Caches of later subsystems ------------------------------------------
// The image filters and effect routines build on this library, so their
// free functions are registered here (by the lead's start-up wiring). Each
// member stands for the function of the same name; a null member means that
// cache does not exist in this build, and free_all_for_exit skips it.
struct exit_cache_hooks {
  void (*free_all_lens_flares)();
  void (*free_all_glares)();
  void (*free_all_film_types)();
  void (*free_glare_mask)();
  void (*free_long_image)();
  void (*free_circle_tables)();
  void (*free_gamma_table)();
  void (*free_mipmap_elements)();
  void (*free_all_stamp_collections)();
};
extern exit_cache_hooks exit_caches;
