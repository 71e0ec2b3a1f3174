// Image-node order and evaluation, evaluation of a subtree into planes or
// into the long image, and the plane readers of the pixel loop.
#include "evaluator/image_eval.h"

#include "evaluator/pixel_loop.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "evaluator/walk_depth.h"
#include "language/bind.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/temp_bind.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/debug.h"
#include "runtime/errors.h"
#include "runtime/luts.h"
#include "runtime/runner.h"

// Lists the image nodes of a genotype with inputs before users, evaluates the enabled ones in that
// order, and writes node values into short planes or the long image through the pixel loop.
// set_eval_image_nodes_array fills the current record's list, which eval_all_image_nodes then
// walks, so the list has to be built first. While a loop fills planes, eval_out_planes holds its
// destinations and the put function stores each line at the given offset. Scope objects put
// changed globals back, also when an abort unwinds.
int16_t *eval_out_planes[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t max_eval_image_planes = 4;
int32_t pixel_step = 1;
// Each thread has its own row end. The INT32_MAX default leaves the stepped reader practically
// unclamped until a real end is set.
thread_local constinit int32_t step_row_end = INT32_MAX;

native_image_to_fix_images_fun native_image_to_fix_images_hook = nullptr;
long_image_fun long_image_hook = nullptr;

namespace {

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

Globals *required_record(const char *who) {
  if (current_globals == nullptr) {
    Q_error(8, "%s: no render state is current.", who);
    abort_to_top_level_cxx(1);
  }
  return current_globals;
}

[[noreturn]] void hook_missing(const char *name) {
  Q_error(8, "%s: not installed", name);
  abort_to_top_level_cxx(1);
}

// Puts an int back at the end of a scope, also when an abort unwinds.
class int_restorer {
 public:
  explicit int_restorer(int32_t *p) : p_(p), old_(*p) {}
  ~int_restorer() { *p_ = old_; }
  int_restorer(const int_restorer &) = delete;
  int_restorer &operator=(const int_restorer &) = delete;

 private:
  int32_t *p_;
  int32_t old_;
};

// The destination planes of one eval_node_tree_into_images, the previous
// ones put back at the end.
class out_planes_scope {
 public:
  // Slots from n up become null, so no destination of an outer evaluation stays reachable through
  // them; planes needs only n entries.
  out_planes_scope(int16_t **planes, int n) {
    for (int e = 0; e < 4; e++) {
      saved_[e] = eval_out_planes[e];
      eval_out_planes[e] = e < n ? planes[e] : nullptr;
    }
  }
  ~out_planes_scope() {
    for (int e = 0; e < 4; e++) eval_out_planes[e] = saved_[e];
  }
  out_planes_scope(const out_planes_scope &) = delete;
  out_planes_scope &operator=(const out_planes_scope &) = delete;

 private:
  int16_t *saved_[4];
};

// Clears a node's images-valid bit unless the evaluation was committed: an
// evaluation that an abort unwinds through leaves no valid planes behind.
class images_valid_guard {
 public:
  explicit images_valid_guard(node *n) : n_(n) {}
  ~images_valid_guard() {
    if (!committed_) n_->flags &= static_cast<uint8_t>(~NODE_IMAGES_VALID);
  }
  void commit() { committed_ = true; }
  images_valid_guard(const images_valid_guard &) = delete;
  images_valid_guard &operator=(const images_valid_guard &) = delete;

 private:
  node *n_;
  bool committed_ = false;
};

// A pixel loop that fills planes of the temp raster's layout covers the
// temp raster: neither the host destination nor a mipmap level, whatever the
// caller left set. Both flags are the caller's again afterwards.
class planes_loop_scope {
 public:
  // The members save both flags before the body runs, so the zeros written here are not what gets
  // restored.
  planes_loop_scope() : to_dest_(&rendering_to_dest_p), mipmap_(&evaluating_mipmap_p) {
    rendering_to_dest_p = 0;
    evaluating_mipmap_p = 0;
  }

 private:
  int_restorer to_dest_;
  int_restorer mipmap_;
};

// The range is symmetric: 40000 becomes 32767, and -32768 becomes -32767.
inline int16_t saturate_short(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

bool image_or_function_node(const node *n) { return function_node_p(n) || node_has_images_p(n); }

// True when the node's planes can stand in for evaluating it and its arguments. A node that varies
// with time never qualifies, even with its valid bit set.
bool cached_shared_image_p(const node *n) {
  return (n->flags & NODE_IMAGES_VALID) && !(n->flags & NODE_TIME_VARIES_P) && n->preserve;
}

void clear_visited(genotype *g, uint8_t also_clear) {
  for (int i = 0; i < g->n_nodes; i++) {
    g->nodes[i].visited = 0;
    g->nodes[i].flags &= static_cast<uint8_t>(~also_clear);
  }
}

int walk_depth = 0;  // of the recursive walks below (main thread only)

// The smallest of elnum, max_eval_image_planes and 4, the size of the plane arrays. An elnum of 0
// or less passes through, so a caller that needs a plane must check for it.
int element_count(const node *n) {
  int count = n->elnum < max_eval_image_planes ? n->elnum : max_eval_image_planes;
  return count > 4 ? 4 : count;
}

}  // namespace

void install_image_plane_readers() {
  plane_readers.read_planes = value_from_images_x;
  plane_readers.read_planes_step = value_from_images_step_x;
  // Handed over by address, so later changes of pixel_step are seen without installing again.
  plane_readers.pixel_step = &pixel_step;
}

// --- Image-node order ------------------------------------------------------------

void set_eval_image_nodes_array_1(node *n) {
  // Post-order walk: a node is appended after its arguments. If A reads B and B reads C, all with
  // images, the array becomes C, B, A. The visited mark keeps a node shared by several users from
  // being listed twice.
  if (n == nullptr || n->visited || !image_or_function_node(n)) return;
  if (n->flags & NODE_COMPILE_CONSTANT_P) return;
  eval_walk_depth_guard depth(walk_depth, "set_eval_image_nodes_array");
  for (int k = 0; k < n->n_value_args && k < n->arg_number; k++)
    set_eval_image_nodes_array_1(n->args[k]);
  if (node_has_images_p(n)) {
    Globals *record = required_record("set_eval_image_nodes_array");
    if (record->eval_image_nodes_count >= MAX_EVAL_IMAGE_NODES) {
      Q_error(8, "eval_image_nodes_array overflow");
      abort_to_top_level_cxx(1);
    }
    record->eval_image_nodes_array[record->eval_image_nodes_count++] = n;
  }
  n->visited = 1;
}

void set_eval_image_nodes_array(genotype *g) {
  Globals *record = required_record("set_eval_image_nodes_array");
  // The walk follows args, so the pointers must be current before it starts.
  update_genotype_arg_ptrs(g);
  fit_temp_pools_to_image_size();
  maybe_reassign_genotype_temp_images(g, temp_images_changed_p, 0);
  clear_visited(g, 0);
  record->eval_image_nodes_count = 0;
  // The bit stays clear until the walk has finished, so an abort on the way does not leave a
  // partial list marked as set.
  record->flags &= static_cast<uint8_t>(~GLOBALS_IMAGE_NODES_SET);
  if (g->n_nodes > 0) set_eval_image_nodes_array_1(&g->nodes[0]);
  clear_visited(g, 0);  // the marks are scratch of this walk
  record->flags |= GLOBALS_IMAGE_NODES_SET;
}

// --- Evaluating the image nodes ---------------------------------------------------

void set_node_tree_enabled_flags_for_cache(node *n) {
  // Stopping at a cached shared image also leaves its arguments unmarked, unless another path
  // reaches them; its planes already hold the result. The enabled bit doubles as the visited mark,
  // so the caller must clear old bits first.
  if (n == nullptr || (n->flags & NODE_ENABLED) || !image_or_function_node(n) ||
      (n->flags & NODE_CONSTANT_P) || cached_shared_image_p(n))
    return;
  n->flags |= NODE_ENABLED;
  eval_walk_depth_guard depth(walk_depth, "set_node_tree_enabled_flags_for_cache");
  for (int k = 0; k < n->n_value_args && k < n->arg_number; k++)
    set_node_tree_enabled_flags_for_cache(n->args[k]);
}

void set_genotype_enabled_flags_for_cache(genotype *g) {
  if (g->n_nodes <= 0) return;
  // Marking starts at the node that stands in for node 0. If that one is constant or cached,
  // nothing is enabled and no image node runs.
  node *root = maybe_pass_through_args(&g->nodes[0]);
  if (!image_or_function_node(root) || (root->flags & NODE_CONSTANT_P) ||
      cached_shared_image_p(root))
    return;
  root->flags |= NODE_ENABLED;
  for (int k = 0; k < root->n_value_args && k < root->arg_number; k++)
    set_node_tree_enabled_flags_for_cache(root->args[k]);
}

void eval_all_image_nodes(genotype *g) {
  Globals *record = required_record("eval_all_image_nodes");
  // Settings the image nodes change are the caller's again afterwards.
  int_restorer crop(&crop_to_render_rect_p);
  max_eval_image_planes_scope planes(4);

  fit_temp_pools_to_image_size();
  maybe_reassign_genotype_temp_images(g, temp_images_changed_p, 0);
  clear_visited(g, NODE_ENABLED);
  set_genotype_enabled_flags_for_cache(g);

  for (int i = 0; i < record->eval_image_nodes_count; i++) {
    node *n = record->eval_image_nodes_array[i];
    // The list is built without regard to constants found at render time or cached planes; this
    // test leaves those nodes out.
    if (!(n->flags & NODE_ENABLED)) continue;
    if (abort_requested_p()) break;
    // Reset for every node, since the one before may have changed it.
    crop_to_render_rect_p = 0;
    // Created after the first abort check, so a node that was never started keeps its valid bit,
    // while leaving through the second check clears it.
    images_valid_guard valid(n);
    if (n->image_fun)
      n->image_fun(n);
    else
      eval_node_tree_into_images(n, n->images, n->image_index, 0);
    // The image operations and the pixel loop return early on a user abort,
    // leaving the planes partly written.
    if (abort_requested_p()) break;
    n->flags |= NODE_IMAGES_VALID;
    valid.commit();
    if (n->preserve) preserved_images_owner = record;
  }
}

// --- Into planes --------------------------------------------------------------

void eval_node_tree_into_images(node *n, int16_t **planes, int dest_image_index, int use_cache) {
  // Takes the first route that fits: copy the node's valid planes if use_cache allows, convert a
  // source image through the hook, or run the pixel loop. The planes must match the size of the
  // temp raster.
  if (n == nullptr) {
    Q_error(8, "eval_node_tree_into_images: node is NULL");
    abort_to_top_level_cxx(1);
  }
  const int count = element_count(n);

  if (use_cache && n->image_count > 0 && (n->flags & NODE_IMAGES_VALID)) {
    const int copies = count < n->image_count ? count : n->image_count;
    // Both ranges may lie in one pool: copy in the order that reads every
    // plane before it is overwritten.
    const bool backwards = n->image_index < dest_image_index;
    for (int j = 0; j < copies; j++) {
      const int e = backwards ? copies - 1 - j : j;
      if (n->images[e] != planes[e] && n->images[e] != nullptr)
        mp_memcpy_fun(planes[e], n->images[e], static_cast<unsigned>(short_image_size));
    }
    return;
  }

  if (source_node_p(n)) {
    // Zero-based number of the input, used as the index into input_raster_infos.
    const int source = n->var_index - VAR_IMAGE1;
    if (n->flags & NODE_IMAGES_VALID) {
      // Conversion is skipped only if the caller asks for exactly the node's own planes and these
      // are valid; other destinations are filled afresh, even with use_cache 0.
      bool own = n->image_count >= count;
      for (int e = 0; own && e < count; e++) own = planes[e] == n->images[e];
      if (own) return;
    }
    if (native_image_to_fix_images_hook == nullptr) hook_missing("native_image_to_fix_images_hook");
    native_image_to_fix_images_hook(source, count, &input_raster_infos[source], planes,
                                    use_input_lut);
    return;
  }

  if (count <= 0) {
    Q_error(8, "eval_node_tree_into_images: node %s elnum <= 0.", node_name(n));
    abort_to_top_level_cxx(1);
  }
  for (int e = 0; e < count; e++) {
    if (planes[e] == nullptr) {
      Q_error(8, "eval_node_tree_into_images: node %s has no plane %d.", node_name(n), e);
      abort_to_top_level_cxx(1);
    }
  }
  // Must be in place before the loop starts, because put_lines_into_short_images finds its
  // destinations only through eval_out_planes.
  out_planes_scope out(planes, count);
  planes_loop_scope loop;
  eval_node_tree_pixel_loop(n, put_lines_into_short_images, 1, 1);
}

void put_lines_into_short_images(node *n, int32_t index) {
  const int count = element_count(n);
  for (int e = 0; e < count; e++) {
    int16_t *dst = eval_out_planes[e] + index;
    const int32_t *src = n->line[e];
    for (int32_t k = 0, end = n_pixels; k < end; k++) dst[k] = saturate_short(src[k]);
  }
}

// --- Into the long image ---------------------------------------------------------

void eval_node_tree_into_long_image(node *n) {
  // A wrong element count or an absent long image is reported and leaves the image untouched,
  // whereas a hook that is not installed aborts.
  if (n == nullptr || n->elnum != 1) {
    Q_error(8, "ERROR: eval_node_tree_into_long_image: elnum should be 1.");
    return;
  }
  if (long_image_hook == nullptr) hook_missing("long_image_hook");
  if (long_image_hook() == nullptr) {
    Q_error(8, "ERROR: eval_node_tree_into_long_image: no long_image.");
    return;
  }
  planes_loop_scope loop;
  eval_node_tree_pixel_loop(n, put_line_into_long_image, 1, 1);
}

void put_line_into_long_image(node *n, int32_t index) {
  int32_t *dst = long_image_hook() + index;
  // A constant node supplies one value, so only entry 0 of its line is read and repeated over the
  // run.
  if (n->flags & NODE_CONSTANT_P) {
    const int32_t v = n->line[0][0];
    for (int32_t k = 0, end = n_pixels; k < end; k++) dst[k] = v;
  } else {
    const int32_t *src = n->line[0];
    for (int32_t k = 0, end = n_pixels; k < end; k++) dst[k] = src[k];
  }
}

// --- Plane readers ---------------------------------------------------------------

void value_from_images_x(node *n) {
  const int elnum = n->elnum > 4 ? 4 : n->elnum;
  for (int e = 0; e < elnum; e++) {
    const int16_t *src = n->images[e] + n->image_pos;
    int32_t *dst = n->line[e];
    for (int32_t k = 0, end = n_pixels; k < end; k++) dst[k] = src[k];
  }
  // image_pos is a running cursor: the next call continues where this one stopped, so calls must
  // follow pixel order. It moves after the element loop because all elements read from the same
  // position.
  n->image_pos += n_pixels;
}

void value_from_images_step_x(node *n) {
  const int elnum = n->elnum > 4 ? 4 : n->elnum;
  const int32_t step = pixel_step;
  for (int e = 0; e < elnum; e++) {
    const int16_t *src = n->images[e] + n->image_pos;
    int32_t *dst = n->line[e];
    // Samples up to the row's end; those past it repeat the row's last one.
    const ptrdiff_t limit = static_cast<ptrdiff_t>(step_row_end) - n->image_pos - 1;
    for (int32_t k = 0, end = n_pixels; k < end; k++) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(k) * step;
      dst[k] = src[at < limit ? at : limit];
    }
  }
  // Advances by the full stride, not the clamped one: four pixels at step 4 move it by 16.
  n->image_pos += n_pixels * step;
}

// --- Debug listing ------------------------------------------------------------------

void print_eval_image_nodes() {
  Globals *record = current_globals;
  print_dbg("\neval_image_nodes:\n");
  // A listing without a current record prints just the heading; unlike the evaluation functions,
  // it does not abort.
  if (record == nullptr) return;
  for (int i = 0; i < record->eval_image_nodes_count; i++) {
    const node *n = record->eval_image_nodes_array[i];
    print_dbg("  %d %s  image_index: %d  image_count: %d", i, n->name ? n->name : "",
              n->image_index, n->image_count);
    if (n->name) print_dbg("  '%s'", n->name);
    print_dbg("\n");
  }
}
