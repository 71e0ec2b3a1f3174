// Previous-frame planes of the current render state: sized for get_prev_dest
// nodes, initialised once, and written line by line by the output tile.
#include "evaluator/prev_frame.h"

#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/globals.h"
#include "language/user_abort.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

namespace {

constexpr int32_t PREV_DEST_SAMPLE_MAX = 8191;  // about 2.0

// Gives the functions below their record, or reports under the name in who and aborts. They use
// the pointer unchecked, so they rely on the abort not returning here. set_prev_dest_images_line
// makes its own test and stores nothing instead.
prev_dest_info *current_prev_dest(const char *who) {
  if (current_globals == nullptr || current_globals->prev_dest == nullptr) {
    Q_error(8, "%s: no render state is current.", who);
    abort_to_top_level_cxx(1);
  }
  return current_globals->prev_dest;
}

int64_t plane_samples(const prev_dest_info *p) {
  return static_cast<int64_t>(p->allocated_width) * p->allocated_height;
}

int16_t saturate_prev(int32_t v) {
  return static_cast<int16_t>(v > PREV_DEST_SAMPLE_MAX
                                  ? PREV_DEST_SAMPLE_MAX
                                  : (v < -PREV_DEST_SAMPLE_MAX ? -PREV_DEST_SAMPLE_MAX : v));
}

// Sizes are int16 in the record; larger rasters are refused rather than
// wrapped.
int16_t checked_dim(int32_t v, const char *what) {
  if (v < 0 || v > 32767) {
    Q_error(8, "maybe_assign_node_prev_dest_images: %s %d is outside 0..32767.", what, v);
    abort_to_top_level_cxx(1);
  }
  return static_cast<int16_t>(v);
}

}  // namespace

int prev_dest_image_size() {
  const prev_dest_info *p = current_prev_dest("prev_dest_image_size");
  // Fits an int even at the largest size checked_dim admits: 32767 x 32767 x 2 is 2147352578, just
  // under 2^31.
  return static_cast<int>(plane_samples(p) * 2);
}

int16_t *malloc_prev_dest_image(int i) {
  prev_dest_info *p = current_prev_dest("malloc_prev_dest_image");
  if (i < 0 || i >= 4) {
    Q_error(8, "malloc_prev_dest_image: plane %d is outside 0..3.", i);
    abort_to_top_level_cxx(1);
  }
  // The old pointer is overwritten without being freed, so the caller must have released plane i
  // and set the allocated size first, as maybe_assign_node_prev_dest_images does.
  p->planes[i] = static_cast<int16_t *>(malloc_big_check_fun(prev_dest_image_size()));
  return p->planes[i];
}

void maybe_assign_node_prev_dest_images(node *n) {
  prev_dest_info *p = current_prev_dest("maybe_assign_node_prev_dest_images");
  // Width and height are maximised separately: a 640x480 temp raster and a 600x500 destination
  // give 640x500.
  const int16_t w =
      checked_dim(temp_raster_info->width > dest_raster_info->width ? temp_raster_info->width
                                                                    : dest_raster_info->width,
                  "width");
  const int16_t h =
      checked_dim(temp_raster_info->height > dest_raster_info->height ? temp_raster_info->height
                                                                      : dest_raster_info->height,
                  "height");
  const int count = n->elnum > 3 ? 4 : 3;

  // A new wanted size invalidates the stored frame even when the memory is kept, so
  // get_prev_dest_x initialises the planes again.
  if (w != p->wanted_width || h != p->wanted_height) {
    p->valid = 0;
    p->wanted_width = w;
    p->wanted_height = h;
  }
  // Compares sample counts, not shapes: planes allocated as 800x600 (480000 samples) also serve
  // 600x800 or 640x480, and the allocated width and height then keep the old shape.
  if (plane_samples(p) < static_cast<int64_t>(w) * h || p->n_planes != count) {
    for (int i = 0; i < 4; i++) {
      if (p->planes[i]) free_big_check_fun(p->planes[i]);
      p->planes[i] = nullptr;
    }
    // Stays 0 until the last plane is allocated, so if an allocation aborts part-way the next call
    // sees a count mismatch, frees what was obtained and starts over. The allocated size must be
    // set before the loop because malloc_prev_dest_image reads it.
    p->n_planes = 0;
    p->allocated_width = w;
    p->allocated_height = h;
    for (int i = 0; i < count; i++) malloc_prev_dest_image(i);
    p->n_planes = static_cast<int8_t>(count);
    p->valid = 0;
  }
  const int images = count < MAX_NODE_IMAGE_COUNT ? count : MAX_NODE_IMAGE_COUNT;
  for (int i = 0; i < images; i++) n->images[i] = p->planes[i];
}

void get_prev_dest_x(node *n) {
  prev_dest_info *p = current_prev_dest("get_prev_dest_x");
  if (p->valid) return;
  node *arg = n->arg_number > 0 ? n->args[0] : nullptr;
  if (arg == nullptr) {
    Q_error(8, "get_prev_dest_x: node %s has no argument.", n->name ? n->name : "(null)");
    abort_to_top_level_cxx(1);
  }
  if ((arg->flags & NODE_CONSTANT_P) && arg->value[0] == 0 && arg->value[1] == 0 &&
      arg->value[2] == 0) {
    // Every allocated plane, so no plane is ever read uninitialised.
    const unsigned bytes = static_cast<unsigned>(plane_samples(p) * 2);
    for (int i = 0; i < p->n_planes; i++)
      if (p->planes[i]) mp_memset_fun(p->planes[i], 0, bytes);
  } else {
    // Writes into the planes through n->images, so maybe_assign_node_prev_dest_images must have
    // pointed those at them beforehand.
    eval_node_tree_into_images(arg, n->images, n->image_index, 1);
    if (abort_requested_p()) return;  // partly written: initialise again next time
  }
  p->valid = 1;
}

void set_prev_dest_images_line(int32_t *const *lines, int x, int count, int y, int elnum) {
  const prev_dest_info *p = current_globals ? current_globals->prev_dest : nullptr;
  if (p == nullptr || lines == nullptr) return;
  const int32_t row_length = temp_width;
  // Rows are temp_width samples apart; the row must lie inside the planes as
  // allocated (the temp raster may have changed shape since they were sized).
  if (row_length <= 0 || y < 0 || (static_cast<int64_t>(y) + 1) * row_length > plane_samples(p))
    return;
  // Clips the span to the row. With x = -3, count = 10 and a row of 8, skip is 3 and n is 7, so
  // samples 3..9 land in columns 0..6 and column 7 stays cleared. A span wholly outside leaves n
  // at 0 or below and the copy loop does not run.
  int first = x, skip = 0, n = count;
  if (first < 0) {
    skip = -first;
    n -= skip;
    first = 0;
  }
  if (n > row_length - first) n = row_length - first;
  const bool whole_row = x == 0 && count == row_length;
  const int planes = elnum < p->n_planes ? elnum : p->n_planes;
  for (int i = 0; i < planes; i++) {
    int16_t *row = p->planes[i] + static_cast<ptrdiff_t>(y) * row_length;
    if (!whole_row) memset(row, 0, static_cast<size_t>(row_length) * sizeof(int16_t));
    // Without a line, the row is left cleared for a partial span and keeps its old samples for a
    // whole one.
    if (lines[i] == nullptr) continue;
    for (int k = 0; k < n; k++) row[first + k] = saturate_prev(lines[i][skip + k]);
  }
}
