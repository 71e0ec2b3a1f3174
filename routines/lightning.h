// Lightning and grids: bolt trees (jagged strokes grown by random midpoint
// displacement, with random branches), traced object outlines and the node
// trees that join strike points, and the polygon rasterizer that draws bolts
// and projected grid cells into a one-channel short image.
//
// Principles shared by these functions:
// - Everything but the rasterizer's row bands runs on the main thread, never
//   inside a parallel run: the shape parameters, the point budget and the
//   bolt seed are process-wide.
// - Randomness is a hash (scramble_bits, scramble_bits2) of seeds, levels and
//   indices; u(h) = (h & 0x3fffffff) * 2^-30 in double is a uniform number in
//   [0, 1). The same parameters give the same bolts on any thread count.
// - Positions are floats in temp-image pixels. Bolt space has its origin at
//   the centre of the temp image and its y multiplied by y_scale, so that
//   distances are isotropic; render_bolt_tree maps it back to pixels.
// - Allocation goes through the checked allocators; a growth that fails is
//   reported ("Vazadara ran out of memory ...") and aborts with code -100.
#pragma once

#include <cstdint>

#include "runtime/floatvec.h"

struct node;

// --- Bolts ---------------------------------------------------------------------------

// One jagged stroke with its branches; allocated zeroed by make_empty_bolt.
struct bolt {
  int32_t full_point_count;  // points before the length cut (set_bolt_widths_and_length)
  int32_t point_count;       // points in use
  int32_t point_capacity;    // allocated points
  vector_3d *points;         // owned; x, y in bolt space, z the radius factor (pixels once widths are set)
  int32_t branch_count;      // branches in use
  int32_t branch_capacity;   // allocated branch slots
  bolt **branches;           // owned, with their subtrees
  int32_t first_point;       // first visible point
  float width;               // width given to set_bolt_widths_and_length
  float start_frac;          // visible stretch, fractions of the bolt
  float end_frac;
  float end_pointiness;      // fraction of the visible points over which the radius tapers to 0
};

// Point budget of the render: bolts stop growing once total_points exceeds
// max_total_points (0 and 1000000 at load).
extern int32_t total_points;
extern int32_t max_total_points;

// Shape parameters, set by the lightning node functions before they build.
extern int32_t zap_seed;                   // base seed (123)
extern int32_t zap_bolt_seed;              // seed of the bolt being subdivided (456)
extern float zap_wrinkle_amp;              // smallest sideways displacement factor (0.4)
extern float zap_curve_amp;                // largest sideways displacement factor (1.0)
extern float zap_phase_length;             // animation phase x half the longest bolt (0)
extern float zap_wrinkle_growth;           // displacement growth per pixel of segment (0)
extern float zap_curve_extent;             // longest bolt x zap_curve_amp (0)
extern float zap_width_vary;               // relative radius variation, 0 = none (0)
extern float zap_width_vary_scale;         // radius variation per pixel for the bolt being built (0)
extern float zap_branchiness;              // mean branches of a main bolt (0.5)
extern float zap_branchiness_per_length;   // second-level branches per pixel of branch (0)
extern float zap_branch_angle;             // largest branch angle, fraction of 90 degrees (0.5)
extern float zap_branch_length;            // largest branch length, fraction of its span (0.5)
extern float zap_bolt_width;               // width of the main bolts, pixels (0)
extern float zap_start_frac, zap_end_frac; // visible stretch of the main bolts (0)
extern float zap_end_pointiness;           // end taper of the main bolts (0)

// u(h): the low 30 bits of h as a fraction, in [0, 1).
inline double zap_uniform(uint32_t h) { return (double)(h & 0x3fffffffu) * (1.0 / 1073741824.0); }

// total_points = 0; max_total_points = (x1 - x0 + 1) x pixel scale x 1000000 /
// (downsample x 720) of render_info, saturated; returns the budget.
int init_total_points();
void init_max_dist_vars(float max_dist, float phase);
bolt *make_empty_bolt();
bolt *make_bolt(vector_3d *start, vector_3d *end, float width);
void subdivide_bolt(bolt *b, const vector_3d *p0, const vector_3d *p1, int level, int index);
void add_point_to_bolt(const vector_3d *point, bolt *b);
void add_branch_to_bolt(bolt *child, bolt *parent);
void set_bolt_widths_and_length(bolt *b, float width, float start_frac, float end_frac,
                                float end_pointiness);
void scale_bolt_radii(bolt *b);
void smooth_bolt_points(bolt *b, float amount);
void make_branches_for_bolt(bolt *b, int level, int seed, float branchiness, int i0, int i1,
                            float scale);
int bolt_tree_total_points(const bolt *b);
void free_bolt_tree(bolt *b);

float vector_2d_distance(const vector_3d *a, const vector_3d *b);
float vector_2d_distance_squared(const vector_3d *a, const vector_3d *b);
float dot_product_2d(const vector_3d *a, const vector_3d *b);
float vector_2d_length_squared(const vector_3d *a);
// scramble_bits2(a + zap_seed, b).
int zap_seeded_scramble_bits2(int a, int b);

// --- Polygon edge rasterizer -----------------------------------------------------------

// One directed polygon edge in image pixels. Closed loops of edges give the
// signed area of the loop, so a loop traversed the other way round subtracts.
struct raster_edge {
  float x0, y0;     // first end point
  float x1, y1;     // second end point
  int32_t row0;     // half-row index of the upper end: floor(2 y), at least -2
  int32_t row1;     // half-row index of the lower end
  int32_t reversed; // 1 when render_edges swapped the ends so that y0 <= y1
  float dx_per_dy;  // slopes, 1000000.0 for a flat or a vertical edge
  float dy_per_dx;
};

// Grid projection: x' = f / z x + grid_center_x with f = half width x lens width.
extern float grid_half_frame_width;
extern float grid_tele_lens_width;
extern float grid_center_x;
extern float grid_center_y;

void bolt_to_edges(const bolt *b, raster_edge **out);
int bolt_tree_to_edges(const bolt *b, raster_edge **out);
void render_bolt_tree(bolt *root, int16_t *plane, int width, int height);
int make_rect_edges(raster_edge **out, const vector_3d *a, const vector_3d *b,
                    const vector_3d *q, const vector_3d *r);
// Renders the coverage of the edges into every row of the plane (values 0 to
// 4096). Edges with a non-finite end point are left out. The edges' row
// indices, reversed flags and slopes are written here, before the workers
// start; the pointer array is sorted.
void render_edges(raster_edge **edges, int n, int16_t *plane, int width, int height,
                  int antialias);
int forked_render_edges();
void render_edges_into_image_slab(raster_edge **edges, int n, int16_t *plane, int width,
                                  int row_start, int row_end);
int compare_edge_top_rows(const void *a, const void *b);
raster_edge *set_edge_slopes(raster_edge *e);

// --- Edge shapes -----------------------------------------------------------------------

// One traced outline.
struct shape {
  int32_t n_points;          // points in use
  int32_t capacity;          // allocated points
  vector_3d *points;         // owned; pixel x, y; z 0 or the squared distance to the centre
  int32_t anchor;            // reference point along the outline
  int32_t n_skipped;         // visited edge pixels that did not face the centre
  int32_t n_surface_points;  // surface points given to this shape
};

struct shape_list {
  int32_t n_shapes;        // shapes in use
  int32_t capacity;        // allocated slots
  shape **shapes;          // owned
  int32_t n_points_total;  // sum of n_points
};

extern int32_t dir_offsets[8];

shape_list *find_edge_shapes(int16_t *plane, int width, int height, int threshold, float cx,
                             float cy, float radius, int whole_image, int show_edges);
void collect_edge_shape(int x, int y, int16_t *plane, int width, int height, float cx, float cy,
                        float radius, shape *s, int whole_image);
int forked_flag_edge_points();
int forked_set_show_edges();
void set_dir_offsets(int width);
shape_list *make_empty_shape_list();
shape *make_empty_shape();
void add_point_to_shape(shape *s, float x, float y, float z);
int add_shape_to_shape_list(shape *s, shape_list *list);
void free_shape(shape *s);
void free_shape_list(shape_list *list);
int shape_compare_size_function(const void *a, const void *b);
void assign_shapes_n_surface_points(shape_list *list, int n);

// --- Bolt node trees ---------------------------------------------------------------------

struct bolt_node {
  float x, y;              // position (bolt space, relative to the source while building)
  float weight;            // squared distance from the source while building; 1.0 as a bolt point
  bolt_node *parent;       // null for a root
  bolt_node *child1;       // both null (leaf) or both set; child1 has the longer reach
  bolt_node *child2;
  bolt_node *sibling;      // the other child of the same parent
  float sibling_dist2;     // squared distance to the sibling
  int32_t no_partner;      // selected for merging and found no partner
  int32_t protect;         // in the subtree of the node being merged
  float path_length;       // length from the source along the tree
  float segment_length;    // distance from the parent (or the source)
  float short_end;         // path_length of the leaf reached by always taking child2
  float long_end;          // largest path_length of a leaf below
  float start_ratio;       // position along the longest path through the node, 0 .. 1
  ::bolt *bolt;            // the bolt that carries this node's segment
  int32_t first_point;     // index range of the segment in that bolt
  int32_t last_point;
  int32_t n_leaves;        // leaves below and including this node
};

int build_bolt_node_tree(bolt_node *nodes, int n);
void connect_bolt_nodes(bolt_node *a, bolt_node *b, bolt_node *p);
void set_bolt_node_position_from_children(bolt_node *n, float rx, float ry, int at_least_half);
bolt_node *set_children_sibling_dists(bolt_node *n);
void set_bolt_node_tree_protect(bolt_node *n);
void set_bolt_node_tree_positions(bolt_node *n, const bolt_node *reference);
void set_bolt_nodes_positions(bolt_node *nodes, int count);
void set_bolt_node_tree_dists(bolt_node *n, const bolt_node *reference);
void set_bolt_node_tree_start_ratios(bolt_node *n);
void make_bolt_tree_from_node_tree(const vector_3d *r, bolt_node *n, bolt *b, int is_new,
                                   int depth, int index);
void make_branches_for_node_tree(bolt_node *n, int depth, int index);
void make_bolts_from_node_array(bolt_node *nodes, int count, bolt *tree, const vector_3d *source);

// --- Lightning kernels -------------------------------------------------------------------

extern float surface_bolt_length;        // pixels
extern float surface_bolt_vary_length;
extern float surface_bolt_vary_spacing;
extern float surface_point_phase;

void make_surface_bolts_from_shapes(shape_list *list, int n, bolt *tree, const int16_t *plane,
                                    int width, int height, int use_mask, const int16_t *mask);
int set_surface_nodes_from_shapes(shape_list *list, bolt_node *nodes, int n_points);

// Aborts with -100 after the out-of-memory report when a growth failed.
void *lightning_grow(void *block, int64_t bytes);
