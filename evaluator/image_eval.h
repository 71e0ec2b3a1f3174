// Image-node evaluation: lists a genotype's image nodes (nodes that own
// planes) in dependency order, evaluates each whose planes do not hold its
// current value, and evaluates a node tree into planes or into the filters'
// long image through the pixel loop. Inside the pixel loop, image nodes are
// read back a line at a time from their planes.
//
// Principles shared by these functions:
// - Main thread only, between parallel runs; the parallelism is inside the
//   pixel loop, the converters and the image operations.
// - A node's images-valid bit is set only after its evaluation ran to the
//   end: an evaluation cut short by a user abort (the image operations and
//   the pixel loop return early) or by an abort thrown from a worker leaves
//   it clear, so the next render evaluates the node again.
// - Process-wide settings changed during an evaluation (max_eval_image_planes,
//   crop_to_render_rect_p, eval_out_planes) are put back by scope guards,
//   also when an abort unwinds.
// - Evaluations into planes or into the long image always cover the temp
//   raster, whatever rendering_to_dest_p and evaluating_mipmap_p hold; both
//   are the caller's again afterwards. Destination planes must be bound: a
//   null plane is reported at level 8 and aborts with code 1.
// - The host converter and the long image belong to later subsystems and
//   are reached through hooks; a missing hook is reported at level 8
//   ("<hook name>: not installed") and aborts with code 1.
#pragma once

#include <cstdint>

#include "evaluator/raster.h"
#include "language/genotype.h"

// --- Process-wide state ----------------------------------------------------------

// Destination planes of the running eval_node_tree_into_images.
extern int16_t *eval_out_planes[4];
// At most this many elements are written into planes (initially 4); the
// rgb-only image node functions lower it to 3 around their evaluation.
extern int32_t max_eval_image_planes;

// Sets max_eval_image_planes for a scope and puts the previous value back at
// its end, also when an abort unwinds.
class max_eval_image_planes_scope {
 public:
  explicit max_eval_image_planes_scope(int32_t planes) : previous_(max_eval_image_planes) {
    max_eval_image_planes = planes;
  }
  ~max_eval_image_planes_scope() { max_eval_image_planes = previous_; }
  max_eval_image_planes_scope(const max_eval_image_planes_scope &) = delete;
  max_eval_image_planes_scope &operator=(const max_eval_image_planes_scope &) = delete;

 private:
  int32_t previous_;
};

// Step between successive samples of an evaluated line in the planes: 1,
// except while the image filters' blur pyramid evaluates at a reduced level.
// Written by the image filters on the main thread outside parallel runs.
extern int32_t pixel_step;
// While pixel_step is above 1: the plane index just past the full-resolution
// row the current line reads, set by the pixel loop for each line on the
// worker that evaluates it. A stepped sample at or past it (the last reduced
// column of a row whose width leaves a remainder of one at the level) reads
// the row's last sample instead, never the next row or past the plane.
extern thread_local constinit int32_t step_row_end;

// Gives the kernel binding (plane_readers in language/bind.h) the two plane
// readers below and pixel_step. Called once at start-up (init_globals) and
// by tests; calling it again changes nothing.
void install_image_plane_readers();

// --- Hooks to later subsystems -----------------------------------------------------

// Converts host input src_index (0..3), described by rinfo, into count planes
// laid out like the temp images (native_image_to_fix_images, converters).
typedef void (*native_image_to_fix_images_fun)(int32_t src_index, int32_t count,
                                               Q_RasterInfo *rinfo, int16_t **planes,
                                               int32_t use_lut);
extern native_image_to_fix_images_fun native_image_to_fix_images_hook;
// The long image of the image filters: its one int32 plane of the temp
// image size, or null while none exists.
typedef int32_t *(*long_image_fun)();
extern long_image_fun long_image_hook;

// --- Image-node order and evaluation -----------------------------------------------

// Binds g's planes, then lists its image nodes so that each comes after the
// image nodes it reads (eval_image_nodes_array of the current record) and
// sets image_nodes_set. Nodes that were constant at compile time are left
// out with their subtrees. More than 100 report "eval_image_nodes_array
// overflow" at level 8 and abort with code 1.
void set_eval_image_nodes_array(genotype *g);
void set_eval_image_nodes_array_1(node *n);

// Evaluates every listed image node the output needs whose planes do not
// hold its value (a shared node with valid planes and an unchanged subtree
// is kept with everything below it). Stops before the next node when a user
// abort is requested.
void eval_all_image_nodes(genotype *g);
void set_genotype_enabled_flags_for_cache(genotype *g);
void set_node_tree_enabled_flags_for_cache(node *n);

// Writes the value of n into planes 0 .. min(elnum, max_eval_image_planes) - 1.
// use_cache: a node whose own planes are valid is copied from them. A source
// node is converted from the host input; any other node runs the pixel loop.
// dest_image_index is the pool index of planes[0], used to copy overlapping
// ranges in a safe order.
void eval_node_tree_into_images(node *n, int16_t **planes, int dest_image_index, int use_cache);
// Writes the one-element value of n into the long image. Misuse (n with
// other than 1 element, no long image) is reported at level 8
// ("ERROR: eval_node_tree_into_long_image: elnum should be 1." / "...: no
// long_image.") and nothing is evaluated.
void eval_node_tree_into_long_image(node *n);

// The pixel loop's output functions of the two calls above.
void put_lines_into_short_images(node *n, int32_t index);
void put_line_into_long_image(node *n, int32_t index);

// Plane readers: the fun_ptr of an image node inside the pixel loop. Line e
// gets n_pixels samples of plane e from image_pos on (with a stride of
// pixel_step for the _step_ variant); image_pos then moves past them.
void value_from_images_x(node *n);
void value_from_images_step_x(node *n);

// Debug listing of the current record's image nodes through print_dbg.
void print_eval_image_nodes();
