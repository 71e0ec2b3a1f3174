// Scanline evaluation: the point-wise part of a compiled node tree evaluated
// over a rectangle one line at a time on every worker thread. The tree is
// flattened once into eval_nodes_array (arguments before their users); each
// worker then takes an equal band of lines and, per line, fetches the source
// lines it needs, runs every node's fun_ptr in array order and hands the
// output node's lines to an output function or writes them into the host's
// destination raster through the converter hooks.
//
// Principles shared by these functions:
// - The run's parameters are the process-wide variables below, written on
//   the main thread before fork_processes and only read by the workers
//   (n_pixels aside, which is per thread).
// - With more than one worker, each evaluates private copies of the array's
//   nodes with private lines; constant nodes, source rasters, image planes
//   and the array itself are shared read-only.
// - Worker-owned memory (copies, line blocks, the expression-variable block,
//   noise caches) is released on every exit of a worker, an abort included;
//   an abort in a worker reaches the caller after the join (runtime/runner.h).
// - The downsample factor of render_info is always 1; a run with another
//   factor is refused (level 8, abort code 1).
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "runtime/types.h"

// --- Limits -------------------------------------------------------------

constexpr int MAX_EVAL_NODES = 200;  // entries of eval_nodes_array

// --- Output -------------------------------------------------------------

// A per-line output function: called once per evaluated line with the node
// whose lines hold the line's values (n_pixels per element) and the sample
// index of the line's first pixel in the raster the loop covers.
typedef void (*pixel_loop_out_fun)(node *out, int32_t index);

// --- Parameters of a run (main thread, before the run) ------------------

extern node *pixel_loop_root;              // root of the run in progress
extern pixel_loop_out_fun pixel_loop_out;  // its output function; null: the host destination
extern int32_t pixel_loop_cache_flag;      // 0 or 1: see set_eval_nodes_array
// The loop covers the render's crop rectangle of the host destination
// raster (dest_raster_info); set by the output-tile step, cleared by the
// start step of the render driver.
extern int32_t rendering_to_dest_p;
// Not rendering to the destination: cover only the crop rectangle of the
// temp raster instead of its whole box.
extern int32_t crop_to_render_rect_p;
// The output function fills the top level of a mipmap pyramid; its index
// comes from get_mipmap_line_pixel_hook.
extern int32_t evaluating_mipmap_p;
// First byte of the host destination raster's pixels (host adapter).
extern uint8_t *dest_buffer;

// Sets one of the flags above (or any int32 setting) for a scope and puts
// the previous value back at its end, also when an abort unwinds.
class pixel_loop_flag_scope {
 public:
  pixel_loop_flag_scope(int32_t &flag, int32_t value) : flag_(flag), previous_(flag) {
    flag_ = value;
  }
  ~pixel_loop_flag_scope() { flag_ = previous_; }
  pixel_loop_flag_scope(const pixel_loop_flag_scope &) = delete;
  pixel_loop_flag_scope &operator=(const pixel_loop_flag_scope &) = delete;

 private:
  int32_t &flag_;
  int32_t previous_;
};

// --- Set by the image filters, read by the loop --------------------------

// While non-zero every line gets an x line, even when no node reads x, so
// that the relative warps can add it.
extern int32_t warp_relative_p;
// Saved by the reduced-resolution step of the blur pyramid before it scales
// the render down (downsample factor, pixel scale, temp raster width and
// origin); read while pixel_step is above 1 to place plane reads in the
// full-resolution planes, and source reads at the same full-resolution
// pixels.
extern int32_t full_res_render_factor;
extern double full_res_pixel_scale;
extern int32_t full_res_raster_width;
extern int32_t full_res_raster_x0;
extern int32_t full_res_raster_y0;

// --- The node array ------------------------------------------------------

extern node *eval_nodes_array[MAX_EVAL_NODES];
extern int32_t n_eval_nodes;
// What the array was last built from: the root and the cache flag; root null
// when nothing valid is there (never built, abandoned, or forgotten because
// a genotype was folded since). A run asked to reuse the array rebuilds it
// unless it was built from the same root and flag: evaluating image nodes
// builds the array for their trees in between, and a genotype compiled after
// another can reuse the addresses of the old one's nodes.
extern node *eval_nodes_array_root;
extern int32_t eval_nodes_array_cache_flag;
// Forgets what the array was built from, so that the next run rebuilds it.
void forget_eval_nodes_array();

// --- Expression variables ------------------------------------------------

// One worker's input-variable lines; every node it evaluates points its
// expr_vars at it. The first four words are what the kernels read (x line,
// y line, the line's y value, the line's row number).
struct expression_var_lines {
  fix *x_line;           // the x line; always the start of the block's line allocation
  fix *y_line;           // the y line, or null when y is not needed
  fix y_value;           // the current line's y value
  int32_t line_number;   // the current line's row
  fix *src_lines[4][4];  // element lines of source image i + 1 (as many as its elnum)
};

// --- Interfaces ----------------------------------------------------------

// Evaluates root over the region of the run (see the flags above) on every
// worker and returns after all finished. build non-zero rebuilds
// eval_nodes_array from root; zero reuses the previous array when it was
// built from this root with this cache flag and rebuilds it otherwise. A null root
// reports "eval_node_tree_pixel_loop: node is NULL", a root without elements
// "eval_node_tree_pixel_loop: node elnum <= 0."; both at level 8, then abort
// with code 1. So are a run without output function that does not render to
// the destination, a node of the array without fun_ptr, and a destination
// run whose crop rectangle leaves the temp raster while nodes read planes.
void eval_node_tree_pixel_loop(node *root, pixel_loop_out_fun out_fun, int cache_flag, int build);

// Flattening: fills eval_nodes_array with the function and image nodes of
// root's point-wise tree, arguments first, and sets every member's
// array_index (-1 for arguments that are not members). More than
// MAX_EVAL_NODES entries report "eval_nodes_array overflow" (level 8, abort 1).
void set_eval_nodes_array(node *root, int cache_flag);
node *set_eval_nodes_array_1(node *n, int cache_flag);

// Which expression variables the array reads.
void set_eval_nodes_array_need_var_flags(int src_needed[4], int *x_needed, int *y_needed,
                                         node *root, int cache_flag);

// Zeroes block and, when any variable is needed, makes one allocation of
// round4(n_pixels) fix values per needed line, cut in the order x, y,
// source 1 elements, source 2 elements, ...
void malloc_expression_var_lines(expression_var_lines *block, const int src_needed[4], int x_needed,
                                 int y_needed);
void free_expression_var_lines(expression_var_lines *block);

// Points every node's expr_vars at block and, in function nodes, the
// argument lines of input-node arguments without images at block's lines.
void set_eval_nodes_array_variable_ptrs(node **nodes, int count, expression_var_lines *block);

// x[k] = (start + k * step) >> 12 for k < n_pixels (wrapping arithmetic).
void set_expression_vars_x(expression_var_lines *block, int32_t start, int32_t step);
// y[k] = value for k < n_pixels.
void set_expression_vars_y(expression_var_lines *block, fix value);

// The lines block entry for an input variable: the address of the first of
// its element lines in block ("expression_var_ptr_from_index: bad index %d."
// at level 8 and null outside 0..6).
fix **expression_var_ptr_from_index(expression_var_lines *block, int var_index);

// A copy of n from the checked allocator whose own lines point at its values.
node *copy_node(node *n);
// One block: n_eval_nodes pointers followed by copies of the array's nodes,
// argument slots re-pointed at the copies. Freed with free_check_fun.
node **copy_eval_nodes_array();

// The worker body run by fork_processes: it takes pieces of the box's rows
// from a counter that eval_node_tree_pixel_loop clears before the run (in
// equal bands while pixel_step is above 1). Returns 0.
int forked_eval_node_array_loop();

// Pixels per strip when a point-wise array writes to the destination (rows
// wider than this are evaluated strip by strip, with the same results); 0
// or less evaluates whole rows. 1024 at start. Main thread, between renders.
void set_pixel_loop_strip_width(int32_t pixels);
// The strip width now in force.
int32_t pixel_loop_strip_width();

// Whether an array of one element-wise node over two sources' lines, or
// over one source's and a constant, or of one hue shift of a source's lines
// by a constant shift, that writes to the destination may run as the node's
// byte pass, straight between the host rows, where the converters allow it
// (the same bytes as converting in and out). On at start; returns the
// previous setting. Main thread, between renders.
bool set_pixel_loop_byte_passes(bool on);
// How many pixels byte passes have written since start (any thread).
int64_t pixel_loop_byte_pass_pixels();

// Debug listing of the array through print_dbg.
void print_eval_nodes();
