// Temporary image pools and node lines: the two kinds of working storage of
// an evaluation. Whole intermediate images are short images, one int16 fix
// plane per element of the temp raster's size, handed out by index from the
// two pools of the current render state (Globals): 100 ordinary planes and 20
// preserved planes for shared images. The point-wise part of a tree is
// evaluated a line at a time; during a pixel loop each node owns one block of
// int32 lines, one per element.
//
// Principles shared by these functions:
// - Pools are those of current_globals; planes are created lazily, never
//   cleared, and are allocated and freed on the main thread outside parallel
//   runs only (malloc_big_check_fun / free_big_check_fun).
// - A pool index names the same plane until a free or clear function runs;
//   every free or clear sets temp_images_changed_p, which makes the next
//   plane binding (maybe_reassign_genotype_temp_images) rebind every node and
//   so drop every cached image.
// - A plane holds short_image_size bytes from when it was made. Planes made
//   for another size are never handed out: the pools of the record are freed
//   first (see fit_temp_pools_to_image_size).
// - Node lines hold round4(n_pixels) values per element; outside a pixel
//   loop a node's lines point at its own value entries.
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "language/globals.h"

// --- Pool state -----------------------------------------------------------

// 1 after any plane was freed or a pool forgotten; the plane binding reads
// it as its force argument and clears it.
extern int temp_images_changed_p;
// The record whose preserved planes hold the images last evaluated for
// shared nodes; set by eval_all_image_nodes, cleared by free_all_temp_images.
extern Globals *preserved_images_owner;

// Fills the plane access of the temp-image binding (temp_pools in
// language/temp_bind.h) with the functions below. Called once at start-up
// (init_globals) and by tests; calling it again changes nothing.
void install_temp_plane_pools();

// --- Planes ------------------------------------------------------------------

// Plane i of the current record's preserved pool (preserve non-zero) or of
// its ordinary pool, allocated on first request with short_image_size bytes,
// contents undefined. genotype is not used. Reported at level 8, then abort
// code 1: no current record ("get_temp_image_array_i: no render state is
// current."), short_image_size not above 0 ("get_temp_image_array_i:
// short_image_size is not set.", two blanks), an index outside its pool
// ("get_temp_image_array_i: index %d is outside the %s pool of %d planes.",
// "ordinary"/"preserved"), a slot still null after the allocation
// ("get_temp_image_array_i: buffer was NULL."). Running out of memory aborts
// with code -100 in the allocator.
int16_t *get_temp_image_array_i(genotype *g, int i, int preserve);

// When a record is current and has an effect_genotype: frees and forgets
// every plane of both pools, sets temp_images_changed_p and clears
// temp_images_genotype (preserved_images_owner too when it is this record).
// Otherwise does nothing at all.
void clear_temp_image_array();
// Frees the ordinary pool of the current record (nothing without one),
// clears its temp_images_genotype and sets temp_images_changed_p; the
// preserved pool stays.
void free_non_preserve_temp_images();
// Frees both pools of the current record, clears preserved_images_owner and
// temp_images_genotype and sets temp_images_changed_p. Without a current
// record only the owner is cleared and the flag set.
void free_all_temp_images();
// Frees the current record's pools when their planes were made for a plane
// size other than short_image_size (the temp raster changed size without
// the pools being freed). The evaluator calls it before it binds planes.
void fit_temp_pools_to_image_size();

// --- Coordinates ---------------------------------------------------------------

// Temp-image position to position in the scaled, uncropped frame (adds the
// temp raster's box origin, taken as float) and back.
float temp_image_to_scaled_uncropped_x(float x);
float temp_image_to_scaled_uncropped_y(float y);
float scaled_uncropped_to_temp_image_x(float x);
float scaled_uncropped_to_temp_image_y(float y);

// --- Node lines --------------------------------------------------------------------

// n rounded up to a multiple of 4.
inline int32_t round4(int32_t n) { return (n + 3) & ~3; }

// With n_pixels of 2 or more: one block of elnum x round4(n_pixels) int32
// (malloc_check_fun, abort -100 when memory runs out), line e starting e x
// round4(n_pixels) values in. With fewer does nothing.
void set_node_line(node *n);
// Frees the block when line 0 does not point at value 0, then points every
// line e (0..3) at value e.
void free_node_line(node *n);
void set_node_array_lines(node **nodes, int count);
void free_node_array_lines(node **nodes, int count);
// Writes value e into samples 0 .. n_pixels - 1 of line e, e < elnum.
void fill_node_line_with_const_value(node *n);
