// The lightning kernels: zap (bolts between two points), zap_from and
// zap_from_mask (bolts sent outwards from an object's outline) and zap_to
// (bolts that strike an object's outline from a source point). Each sets the
// shape parameters from its constant arguments, builds a bolt tree on the
// main thread and renders it into the node's plane on the workers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/genotype.h"
#include "language/user_abort.h"
#include "routines/lightning.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/random.h"

// These globals pass settings from the kernels to the outline code. zap_from_common writes the
// length, vary_length and vary_spacing values that make_surface_bolts_from_shapes reads; zap_to_x
// writes surface_point_phase for set_surface_nodes_from_shapes.
float surface_bolt_length = 0.0f;
float surface_bolt_vary_length = 0.0f;
float surface_bolt_vary_spacing = 0.0f;
float surface_point_phase = 0.0f;

namespace {

// Argument k, component c, as a float (value / 4096).
float arg_float(const node *n, int k, int c) { return (float)n->arg_values[k][c] / 4096.0f; }
// The raw 12-bit fixed-point value; callers shift it right by 12 for a whole number, which rounds
// down.
int32_t arg_fix(const node *n, int k, int c) { return n->arg_values[k][c]; }

// Frees a bolt tree, a shape list and a node array when the kernel ends,
// also when an abort unwinds it.
struct lightning_scope {
  // The members stay null until their allocation succeeds, so an early return or an unwinding
  // abort frees just what exists by then.
  bolt *tree = nullptr;
  shape_list *shapes = nullptr;
  bolt_node *nodes = nullptr;
  ~lightning_scope() {
    if (tree) free_bolt_tree(tree);
    if (shapes) free_shape_list(shapes);
    if (nodes) free_check_fun(nodes, 0, 0);
  }
};

}  // namespace

void zap_x(node *n) {
  check_node_image_count(n, 1);
  int16_t *plane = n->images[0];
  init_total_points();
  const float hw = (float)frame_width * 0.5f, hh = (float)frame_height * 0.5f;
  const int w = temp_width, h = temp_height;
  const float x0 = (float)temp_raster_info->x0, y0 = (float)temp_raster_info->y0;
  // Bolt space is centred on the temp image while the arguments are centred on the frame, so this
  // is the frame centre seen from the temp-image centre. With hw = 360, x0 = 100 and w = 200 it is
  // 360 - 100 - 100 = 160 pixels.
  const float off_x = (float)((double)hw - (double)x0 - (double)w * 0.5);
  const float off_y = y_scale * (float)((double)hh - (double)y0 - (double)h * 0.5);
  // Both coordinates scale by half the frame width, because bolt space is isotropic; only the
  // offset needs y_scale.
  vector_3d start = {arg_float(n, 0, 0) * hw + off_x, arg_float(n, 0, 1) * hw + off_y, 1.0f};
  const vector_3d end = {arg_float(n, 1, 0) * hw + off_x, arg_float(n, 1, 1) * hw + off_y, 1.0f};
  const float vary = (float)((double)(arg_float(n, 2, 0) * hw) * 1.02);
  const int n_bolts = arg_fix(n, 3, 0) >> 12;

  zap_bolt_width = (float)((double)(hw * arg_float(n, 4, 0)) * 0.05);
  zap_width_vary = arg_float(n, 4, 1);
  zap_end_pointiness = arg_float(n, 5, 0);
  const float s = arg_float(n, 6, 0);
  zap_start_frac = fmax2(s, 0.0f);
  // The end is measured from the unclamped start, so a negative start shortens the visible
  // stretch: s = -0.5 with a length of 1.0 shows 0 to 0.5.
  zap_end_frac = fmax2(s + arg_float(n, 6, 1), 0.0f);
  zap_wrinkle_amp = (float)((double)arg_float(n, 7, 0) * 0.3);
  zap_curve_amp = (float)((double)arg_float(n, 7, 1) * 0.3);
  // The factor is 1/1024, not 1/4096, so an argument of 1.0 (4096) gives a mean of 4 branches.
  zap_branchiness = (float)((double)arg_fix(n, 8, 0) * 0.0009765625);
  zap_branch_angle = arg_float(n, 9, 0);
  zap_branch_length = arg_float(n, 9, 1);
  zap_seed = arg_fix(n, 10, 0);
  const float phase = arg_float(n, 10, 1);
  // With a positive vary, the sum bounds the distance from the start to any scattered end point.
  // The amplitudes are set before this call because zap_curve_extent is defined as the longest
  // bolt times zap_curve_amp.
  init_max_dist_vars(fmax2(vector_2d_distance(&start, &end) + vary, 0.001f), phase);

  lightning_scope scope;
  scope.tree = make_empty_bolt();
  for (int i = 0; i < n_bolts; i++) {
    // Stopping here still renders the bolts already in the tree.
    if (check_pointer_abort() || total_points > max_total_points) break;
    // The seed depends on the base seed and the index alone, so raising the bolt count does not
    // reseed the earlier bolts.
    zap_bolt_seed = (int32_t)scramble_bits2((uint32_t)zap_seed, (uint32_t)i);
    vector_3d to = end;
    if (vary > 0.0f) {
      // End points spread uniformly over a disc of radius vary, swaying
      // slightly with the phase; the sway needs a non-zero distance.
      const uint32_t r1 = scramble_bits((uint32_t)zap_bolt_seed + 4567u);
      // The square root makes the density even over the area: a draw of 0.25 gives half the
      // radius, and that inner disc holds a quarter of the area.
      const float rho = vary * (float)sqrt(zap_uniform(r1));
      const uint32_t r2 = scramble_bits(r1);
      // The constant is 2 pi / 2^30, which turns the low 30 bits into an angle from 0 up to a full
      // turn.
      float theta = (float)((double)(r2 & 0x3fffffffu) * 5.851672317069024e-09);
      const uint32_t r3 = scramble_bits(r2);
      if (rho > 0.0f)
        theta = (float)((double)theta +
                        0.05 * sin(6.28318530718 * (zap_uniform(r3) + (double)zap_phase_length * 2.0 / (double)rho)));
      to.x += rho * cosf(theta);
      to.y += rho * sinf(theta);
    }
    vector_3d from = start;
    bolt *b = make_bolt(&from, &to, zap_bolt_width);
    // Joining the tree at once hands ownership to scope, so the bolt is freed if a later step
    // aborts.
    add_branch_to_bolt(b, scope.tree);
    set_bolt_widths_and_length(b, zap_bolt_width, zap_start_frac, zap_end_frac, zap_end_pointiness);
    // The index range runs to the last point before the length cut, so the stretch offered for
    // branches does not shrink with the visible part.
    if (zap_branchiness > 0.0f)
      make_branches_for_bolt(b, 0, i, zap_branchiness, 0, b->full_point_count - 1, 1.0f);
  }
  render_bolt_tree(scope.tree, plane, w, h);
}

// --- Bolts from and to an object's outline ---------------------------------------------

namespace {

// Clamps the object plane's samples to 8191: the tracer keeps its flags in
// bits 13 and 14, which a brighter sample would already carry.
void limit_object_plane(int16_t *plane, int64_t count) {
  for (int64_t i = 0; i < count; i++)
    if (plane[i] > 8191) plane[i] = 8191;
}

// The shape parameters zap_from, zap_from_mask and zap_to share: arguments
// 4 (width_vary), 5 (end_pointiness), 6 (start_len), 9 (branch_ang_len)
// and 10 (seed_phase). clamp_offsets: the start offset is kept at 0 or
// more and the end offset at 0 or more.
void set_outline_bolt_params(const node *n, float half_frame, bool clamp_offsets) {
  // Wrinkle, curve and branchiness are left to the callers because their scales differ: a
  // branchiness argument of 1.0 means 4 in zap_from_common and 10 in zap_to_x.
  zap_bolt_width = (float)((double)((float)arg_fix(n, 4, 0) * half_frame / 4096.0f) * 0.05);
  zap_width_vary = arg_float(n, 4, 1);
  zap_end_pointiness = arg_float(n, 5, 0);
  const float s = arg_float(n, 6, 0), e = s + arg_float(n, 6, 1);
  zap_start_frac = clamp_offsets ? fmax2(s, 0.0f) : s;
  zap_end_frac = clamp_offsets ? (e > 0.0f ? e : 0.0f) : e;
  zap_branch_angle = arg_float(n, 9, 0);
  zap_branch_length = arg_float(n, 9, 1);
  zap_seed = arg_fix(n, 10, 0);
}

// Plane 0 serves as input and output: the object is evaluated into it, traced and sampled for its
// gradient, and only then overwritten by the rendered bolts. With a mask, argument 1 is the mask
// image, so the length moves to argument 2 and the spacing variation becomes its third component.
void zap_from_common(node *n, bool use_mask) {
  check_node_image_count(n, use_mask ? 2 : 1);
  init_total_points();
  const int w = temp_width, h = temp_height;
  eval_node_tree_into_images(n->args[0], &n->images[0], n->image_index, 1);
  if (use_mask) eval_node_tree_into_images(n->args[1], &n->images[1], n->image_index + 1, 1);
  int16_t *plane = n->images[0];
  limit_object_plane(plane, (int64_t)w * h);

  const float half_frame = (float)frame_width * 0.5f;
  surface_bolt_length = (float)arg_fix(n, use_mask ? 2 : 1, 0) * half_frame / 4096.0f;
  surface_bolt_vary_length = arg_float(n, use_mask ? 2 : 1, 1);
  surface_bolt_vary_spacing = use_mask ? arg_float(n, 2, 2) : arg_float(n, 2, 0);
  set_outline_bolt_params(n, half_frame, !use_mask);
  zap_wrinkle_amp = (float)((double)arg_float(n, 7, 0) * 0.3);
  zap_curve_amp = (float)((double)arg_float(n, 7, 1) * 0.3);
  zap_branchiness = (float)arg_fix(n, 8, 0) / 1024.0f;
  // Dividing by 2048 passes twice the phase argument.
  init_max_dist_vars(surface_bolt_length, (float)arg_fix(n, 10, 1) / 2048.0f);
  const int n_bolts = arg_fix(n, 3, 0) >> 12;
  const int threshold = arg_fix(n, 11, 0), show = arg_fix(n, 11, 1) > 0;

  lightning_scope scope;
  scope.shapes = find_edge_shapes(plane, w, h, threshold, (float)w * 0.5f, (float)h * 0.5f, (float)w, 1, show);
  // No tree is built in this mode; the plane keeps what find_edge_shapes left in it.
  if (show) return;
  scope.tree = make_empty_bolt();
  zap_bolt_seed = zap_seeded_scramble_bits2(0, 0);
  make_surface_bolts_from_shapes(scope.shapes, n_bolts, scope.tree, plane, w, h, use_mask,
                                 use_mask ? n->images[1] : nullptr);
  render_bolt_tree(scope.tree, plane, w, h);
}

}  // namespace

// Spaces each shape's share of the n bolts along its outline and sends each one down the
// brightness gradient, away from the object. The plane must still hold the object, and outline
// points must lie off its border, since the samples at k - 1, k + 1, k - width and k + width are
// read.
void make_surface_bolts_from_shapes(shape_list *list, int n, bolt *tree, const int16_t *plane,
                                    int width, int height, int use_mask, const int16_t *mask) {
  if (list == nullptr || list->n_shapes <= 0) return;
  assign_shapes_n_surface_points(list, n);
  for (int32_t i = 0; i < list->n_shapes; i++) {
    const shape *s = list->shapes[i];
    const int m = s->n_surface_points, count = s->n_points;
    if (m <= 0 || count <= 0) continue;
    // One below the seed of this shape's first bolt, so the random start along the outline does
    // not reuse a draw of the shape's own bolts.
    zap_bolt_seed = (int32_t)((uint32_t)zap_seed + 128u * (uint32_t)i - 1u);
    // For example, 1000 outline points and 4 bolts give a spacing of 250, with the first position
    // up to 250 points past the anchor.
    const float spacing = (float)count / (float)m;
    float p = (float)((double)spacing * zap_uniform(scramble_bits((uint32_t)zap_bolt_seed))) + (float)s->anchor;
    for (int j = 0; j < m; j++, p += spacing) {
      if (check_pointer_abort() || total_points > max_total_points) return;
      zap_bolt_seed = (int32_t)((uint32_t)zap_seed + 128u * (uint32_t)i + (uint32_t)j);
      // The jitter goes into q and not p, so it does not build up from bolt to bolt. With a
      // spacing of 250 and a variation of 1.0 it lies between -125 and +125.
      const float q = p + (float)((double)(spacing * surface_bolt_vary_spacing) *
                                  (zap_uniform(scramble_bits((uint32_t)zap_bolt_seed)) - 0.5));
      // p runs past the end of the closed outline and wraps: 1100 on 1000 points becomes 100. The
      // checks after it catch rounding at the ends.
      int idx = (int)f_floor_mod(q, (float)count);
      if (idx >= count) idx -= count;
      if (idx < 0 || idx >= count) idx = 0;
      const vector_3d pt = s->points[idx];
      const int k = (int)pt.x + (int)pt.y * width;
      const float mask_factor = use_mask ? (float)mask[k] / 4096.0f : 1.0f;
      // Variation only shortens: 0 keeps the full length, and 0.5 gives between half and all of
      // it.
      const float len = (float)((1.0 + (zap_uniform(scramble_bits((uint32_t)zap_bolt_seed + 432u)) - 1.0) *
                                           (double)surface_bolt_vary_length) *
                                (double)surface_bolt_length);
      // The negated tests also reject NaN. Skipped bolts still advance j and p, so the others keep
      // their seeds and places.
      if (!(mask_factor > 0.0f) || !(len > 0.0f)) continue;
      const float gx = (float)(plane[k + 1] - plane[k - 1]);
      // One pixel row spans y_scale units of bolt space, so the vertical slope is divided by it to
      // make the direction isotropic.
      const float gy = (float)(plane[k + width] - plane[k - width]) / y_scale;
      const float g = sqrtf(gx * gx + gy * gy);
      if (!(g > 0.0f)) continue;  // no direction away from the object here
      const float f = len / g;
      vector_3d from = {pt.x - (float)width * 0.5f, (pt.y - (float)height * 0.5f) * y_scale, 1.0f};
      // Scaling the gradient by len / g makes the step exactly len long: gx = 300, gy = 400 and
      // len = 100 give f = 0.2 and a step of (-60, -80).
      vector_3d to = {from.x - gx * f, from.y - gy * f, 1.0f};
      bolt *b = make_bolt(&from, &to, zap_bolt_width);
      add_branch_to_bolt(b, tree);
      // A partial mask value shortens the bolt instead of dimming it: 0.5 turns a visible stretch
      // of 0 to 1 into 0 to 0.5.
      set_bolt_widths_and_length(b, zap_bolt_width, mask_factor * zap_start_frac,
                                 mask_factor * zap_end_frac, zap_end_pointiness);
      if (zap_branchiness > 0.0f)
        make_branches_for_bolt(b, 0, j, len * zap_branchiness_per_length, 0, b->full_point_count - 1, 1.0f);
    }
  }
}

// Picks up to n_points strike points on the outlines, writes them to nodes in pixel coordinates
// and returns how many were written. The list is changed: the shares are rewritten and the shapes
// may be reordered.
int set_surface_nodes_from_shapes(shape_list *list, bolt_node *nodes, int n_points) {
  if (list == nullptr || list->n_shapes <= 0 || n_points <= 0) return 0;
  const int ns = list->n_shapes;
  // zap_to_x calls this once per bolt with the same list, so the shares of the previous call must
  // be cleared.
  for (int i = 0; i < ns; i++) list->shapes[i]->n_surface_points = 0;
  if (ns == 1) {
    list->shapes[0]->n_surface_points = n_points;
  } else if (ns < n_points) {
    // Each shape gets one point before the rest are shared out: with 3 shapes and 10 points, 7 are
    // left for assign_shapes_n_surface_points.
    for (int i = 0; i < ns; i++) list->shapes[i]->n_surface_points = 1;
    assign_shapes_n_surface_points(list, n_points - ns);
  } else {
    // With too few points to go round, the shapes that sort first get one each and the others
    // none.
    if (ns > n_points) qsort(list->shapes, (size_t)ns, sizeof(shape *), shape_compare_size_function);
    for (int i = 0; i < n_points; i++) list->shapes[i]->n_surface_points = 1;
  }
  // The base moves on by 128 for skipped shapes too, so a shape's draws depend on its place in the
  // list and not on its neighbours' shares.
  uint32_t base = (uint32_t)zap_bolt_seed + 123u;
  int written = 0;
  for (int i = 0; i < ns && written < n_points; i++, base += 128u) {
    const shape *s = list->shapes[i];
    const int count = s->n_points;
    // The cap at the number of outline points keeps the spacing at one point or more.
    const int m = s->n_surface_points < count ? s->n_surface_points : count;
    if (m <= 0) continue;
    float start, span, spacing;
    if (m == 1) {
      // A single point ranges over the half of the outline centred on the anchor. With 400 points
      // and the anchor at 50, the start is -50, wrapped to 350, and the span of 200 ends at 550,
      // which is index 150.
      start = (float)s->anchor - 0.25f * (float)count;
      if (start < 0.0f) start += (float)count;
      span = 0.5f * (float)count;
      spacing = 0.0f;
    } else {
      spacing = (float)count / (float)m;
      // Each point keeps to the middle three quarters of its own section, so neighbours cannot
      // cross: with a spacing of 100 the first moves between 12.5 and 87.5.
      start = 0.125f * spacing;
      span = 0.75f * spacing;
    }
    for (int j = 0; j < m && written < n_points; j++, start += spacing) {
      // The sine swings the point smoothly back and forth over its span as the phase grows, and a
      // whole-number phase change brings it back to the same place.
      const double a = (zap_uniform(scramble_bits(base + (uint32_t)j)) + (double)surface_point_phase) * 6.28318530718;
      int idx = (int)((float)(sin(a) * 0.5 + 0.5) * span + start);
      if (idx >= count) idx -= count;
      if (idx < 0 || idx >= count) idx = 0;
      const vector_3d &pt = s->points[idx];
      bolt_node *nd = &nodes[written++];
      nd->x = pt.x;
      nd->y = pt.y;
      // This is only a carried-over value; zap_to_x replaces it with the squared distance from the
      // source.
      nd->weight = pt.z;
    }
  }
  return written;
}

void zap_from_x(node *n) { zap_from_common(n, false); }

void zap_from_mask_x(node *n) { zap_from_common(n, true); }

// Each bolt picks strike points on the outline, joins them into a node tree rooted towards the
// source and adds that tree's strokes to one shared bolt tree, which is rendered once at the end
// over the object's plane.
void zap_to_x(node *n) {
  check_node_image_count(n, 1);
  init_total_points();
  const int w = temp_width, h = temp_height;
  eval_node_tree_into_images(n->args[0], &n->images[0], n->image_index, 1);
  int16_t *plane = n->images[0];
  limit_object_plane(plane, (int64_t)w * h);

  const float half_frame = (float)frame_width * 0.5f;
  const float half_frame_h = (float)frame_height * 0.5f;
  set_outline_bolt_params(n, half_frame, true);
  zap_wrinkle_amp = zap_curve_amp = (float)((double)arg_float(n, 7, 0) * 0.3);
  zap_branchiness = (float)arg_fix(n, 8, 0) * 10.0f / 4096.0f;
  const float sx = (half_frame - (float)temp_raster_info->x0 - (float)w * 0.5f) +
                   (float)arg_fix(n, 1, 0) * half_frame / 4096.0f;
  const float sy = (half_frame_h - (float)temp_raster_info->y0 - (float)h * 0.5f) * y_scale +
                   y_scale * temp_image_y_offset + (float)arg_fix(n, 1, 1) * half_frame / 4096.0f;
  const float radius = (float)arg_fix(n, 2, 0) * half_frame / 4096.0f;
  // Half the frame width stands for the longest bolt here, whatever the real distance from the
  // source to the outline.
  init_max_dist_vars(half_frame, arg_float(n, 10, 1));
  surface_point_phase = (float)arg_fix(n, 10, 1) / 2048.0f;
  const int n_bolts = arg_fix(n, 3, 0) >> 12;
  // Strike points per bolt; more than this many would only repeat outline pixels.
  int n_points = arg_fix(n, 3, 1) >> 12;
  if (n_points > 100000) n_points = 100000;
  const int threshold = arg_fix(n, 11, 0), show = arg_fix(n, 11, 1) > 0;
  const vector_3d source = {sx, sy, 1.0f};

  lightning_scope scope;
  // Joining k strike points in pairs adds at most k - 1 inner nodes, so twice the point count is
  // enough: 5 points need up to 9 nodes of the 10 allotted. The cap on n_points also keeps the
  // size within the int passed to the allocator.
  const int64_t node_bytes = 2 * (int64_t)(n_points > 0 ? n_points : 0) * (int64_t)sizeof(bolt_node);
  if (!show && node_bytes > 0) scope.nodes = (bolt_node *)malloc_check_fun((int)node_bytes, 0, 0);
  // The tracer works in pixels, so the source is converted back from bolt space by undoing y_scale
  // and the centring.
  scope.shapes = find_edge_shapes(plane, w, h, threshold, sx + (float)w * 0.5f, sy / y_scale + (float)h * 0.5f,
                                  radius, 0, show);
  if (show) return;
  scope.tree = make_empty_bolt();
  for (int b = 0; b < n_bolts && scope.nodes != nullptr; b++) {
    if (check_pointer_abort() || total_points > max_total_points) break;
    zap_bolt_seed = zap_seeded_scramble_bits2(0, b);
    // The array is reused for every bolt, so links and flags of the previous node tree must be
    // wiped before building.
    memset(scope.nodes, 0, (size_t)node_bytes);
    const int k = set_surface_nodes_from_shapes(scope.shapes, scope.nodes, n_points);
    for (int i = 0; i < k; i++) {
      bolt_node *nd = &scope.nodes[i];
      // Tree building expects positions relative to the source, with the squared distance as
      // weight; the source is added back once the inner nodes are placed, before the bolts are
      // made.
      nd->x = nd->x - (float)w * 0.5f - sx;
      nd->y = (nd->y - (float)h * 0.5f) * y_scale - sy;
      nd->weight = nd->x * nd->x + nd->y * nd->y;
    }
    const int count = build_bolt_node_tree(scope.nodes, k);
    set_bolt_nodes_positions(scope.nodes, count);
    for (int i = 0; i < count; i++) {
      scope.nodes[i].x += sx;
      scope.nodes[i].y += sy;
    }
    make_bolts_from_node_array(scope.nodes, count, scope.tree, &source);
  }
  render_bolt_tree(scope.tree, plane, w, h);
}
