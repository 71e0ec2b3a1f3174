// Previous-frame output for feedback effects: the planes of the current
// record's first previous-frame record (prev_dest) hold the plug-in's output
// of the previous frame. The output tile stores every destination line into
// them as it writes it; a get_prev_dest node uses them as its image planes,
// so the next render reads them like any other image node; they are
// initialised once, from the node's argument or with zeros, before any frame
// was stored.
//
// Principles shared by these functions:
// - The planes belong to the record; they are reallocated only when the
//   needed size grows or the plane count changes, and are freed with the
//   record's effects.
// - Stored samples are saturated to [-8191, 8191] (about +-2.0).
// - Assignment and initialisation run on the main thread before workers
//   start; set_prev_dest_images_line runs on the workers, each on the rows of
//   its own band, and never writes outside the allocated planes.
// - Without a current record the functions report at level 8 and abort with
//   code 1.
#pragma once

#include <cstdint>

#include "language/genotype.h"

// Bytes of one plane: allocated width x allocated height x 2.
int prev_dest_image_size();
// Allocates plane i (0..3) at the allocated size (malloc_big_check_fun) and
// stores it; returns it.
int16_t *malloc_prev_dest_image(int i);
// Sizes the planes for a get_prev_dest node (the larger of the temp and the
// destination raster; at least 3 planes, 4 for a 4-element node) and points
// the node's first images at them. A change of the wanted size or a
// reallocation clears the valid flag, so the planes are initialised again.
void maybe_assign_node_prev_dest_images(node *n);
// The image node function of get_prev_dest: initialises the planes once
// (cleared for a constant black argument, else the argument evaluated into
// them); afterwards does nothing. An initialisation cut short by a user
// abort leaves the planes invalid.
void get_prev_dest_x(node *n);
// Stores one evaluated output line: samples x .. x + count - 1 of row y of
// each plane i < elnum get samples 0 .. count - 1 of lines[i], saturated;
// a span that does not cover the whole temp_width row clears the row first.
// Rows, columns and planes outside the allocated planes are not stored;
// planes from elnum on keep what they hold (an output with fewer elements
// than planes has no lines for them).
void set_prev_dest_images_line(int32_t *const *lines, int x, int count, int y, int elnum);
