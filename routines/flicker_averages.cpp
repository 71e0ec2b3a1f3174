// Averages over a rectangle or under a matte as image functions, the kept
// last measurement and the hold-level copy behind the "Set Hold Level"
// button. Sums are exact: 64-bit integers per worker, so any worker count and
// any split of the rows give the same sum and the same level.
#include <algorithm>
#include <cmath>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/render_context.h"
#include "evaluator/temp_images.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "nodefuns/kernel_decls.h"
#include "routines/flicker.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

// Each measurement follows one path: the calling thread fills ave_task, fork_processes runs a
// worker on every share of the rows, each worker leaves its sum in ave_worker_sums, and fork_sum
// adds the slots. The node functions evaluate their arguments into the node's images, measure one
// element plane at a time and overwrite that plane with its average. The averages stay in
// flicker_ave_last_result until set_hold_value_for_flicker turns them into parameter values. The
// task and the slots are process-wide, so only one measurement can run at a time, and ave_task
// must be complete before the fork.
int32_t flicker_ave_last_result[4];
int32_t flicker_ave_last_count = 0;
float flicker_hold_min = 0.01f;
void (*save_flicker_ave_last_result)(int32_t *, int32_t) = nullptr;
void (*restore_flicker_ave_last_result)(int32_t *, int32_t *) = nullptr;

namespace {

constexpr int N_SLOTS = 64;
// A worker writes only the slot of its own index, so the sums need no lock; fork_sum reads them
// after fork_processes returns.
int64_t ave_worker_sums[N_SLOTS];

// Inputs of the workers.
struct {
  // The matte is null for plain rectangle sums, whose worker does not read it.
  const int16_t *plane, *matte;
  int x0, y0, x1, y1, width, height;
  int16_t *fill_plane;
  int32_t pixel_count;
  int16_t fill_value;
} ave_task;

void store_slot(int64_t sum) {
  int index, count;
  get_processor_info(&index, &count);
  if (index >= 0 && index < N_SLOTS) ave_worker_sums[index] = sum;
}

// Takes this worker's share of the rectangle's rows, counted from y0, and stores one total for all
// of them. A share of zero rows stores 0.
int forked_sum_in_short_image_rect() {
  int start, count;
  get_processor_chunk(ave_task.y1 - ave_task.y0, &start, &count);
  int64_t sum = 0;
  for (int y = ave_task.y0 + start; y < ave_task.y0 + start + count; y++) {
    // The row offset is widened to size_t before multiplying, so a large plane cannot overflow
    // int.
    const int16_t *row = ave_task.plane + (size_t)y * ave_task.width;
    int64_t row_sum = 0;
    for (int x = ave_task.x0; x < ave_task.x1; x++) row_sum += row[x];
    sum += row_sum;
  }
  store_slot(sum);
  return 0;
}

// Works like the plain sum, but multiplies each sample by the matte value at the same offset;
// plane and matte must therefore share one width. A product of two 16-bit values is at most 2^30
// in size and fits int32_t, while the running sums need 64 bits.
int forked_sum_in_short_image_x_matte() {
  int start, count;
  get_processor_chunk(ave_task.y1 - ave_task.y0, &start, &count);
  // Sample x matte, kept whole; the caller divides by 4096.
  int64_t sum = 0;
  for (int y = ave_task.y0 + start; y < ave_task.y0 + start + count; y++) {
    const size_t o = (size_t)y * ave_task.width;
    int64_t row_sum = 0;
    for (int x = ave_task.x0; x < ave_task.x1; x++)
      row_sum += (int32_t)ave_task.plane[o + x] * (int32_t)ave_task.matte[o + x];
    sum += row_sum;
  }
  store_slot(sum);
  return 0;
}

// Splits the plane by pixels rather than rows, since a constant fill does not depend on the
// geometry.
int forked_fill_short_image() {
  int start, count;
  get_processor_chunk(ave_task.pixel_count, &start, &count);
  std::fill(ave_task.fill_plane + start, ave_task.fill_plane + start + count, ave_task.fill_value);
  return 0;
}

int64_t fork_sum(mp_worker_fun worker) {
  // The slots still hold the previous measurement, and a fork may use fewer workers than there are
  // slots; without clearing, old sums would be added again.
  std::fill(ave_worker_sums, ave_worker_sums + N_SLOTS, int64_t{0});
  fork_processes(worker);
  int64_t total = 0;
  for (int64_t s : ave_worker_sums) total += s;
  return total;
}

void set_rect(const int16_t *plane, const int16_t *matte, int x0, int y0, int x1, int y1,
              int width, int height) {
  ave_task.plane = plane;
  ave_task.matte = matte;
  ave_task.x0 = x0;
  ave_task.y0 = y0;
  ave_task.x1 = x1;
  ave_task.y1 = y1;
  ave_task.width = width;
  ave_task.height = height;
}

// Overwrites the whole plane, not just the measured rectangle. The value is clamped first because
// a matte average of 8.0 is 32768 in fix, one more than int16_t holds.
void fill_plane(int16_t *plane, int32_t value) {
  ave_task.fill_plane = plane;
  ave_task.pixel_count = temp_pixel_count;
  ave_task.fill_value = (int16_t)std::clamp(value, -32768, 32767);
  fork_processes(forked_fill_short_image);
}

}  // namespace

// The rectangle is used as given: it must lie inside the plane and hold at least one pixel,
// because its area is the divisor.
float ave_in_short_image_rect(const int16_t *plane, int x0, int y0, int x1, int y1, int width,
                              int height) {
  set_rect(plane, nullptr, x0, y0, x1, y1, width, height);
  return (float)((double)fork_sum(forked_sum_in_short_image_rect) /
                 ((double)(x1 - x0) * (double)(y1 - y0)));
}

// Divides by the rectangle's area and not by the matte's total, so a partial matte lowers the
// result: samples of 2048 under a matte of 2048 give 1024. ave_in_matte_x1 normalises by the matte
// instead.
float ave_in_short_image_x_matte(const int16_t *plane, const int16_t *matte, int x0, int y0,
                                 int x1, int y1, int width, int height) {
  set_rect(plane, matte, x0, y0, x1, y1, width, height);
  return (float)((double)fork_sum(forked_sum_in_short_image_x_matte) /
                 (4096.0 * (double)(x1 - x0) * (double)(y1 - y0)));
}

// ave_in_rect (image, rect_center, rect_size)
void ave_in_rect_x22(node *n) {
  const int e = n->elnum;
  check_node_image_count(n, e);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  const int W = temp_width, H = temp_height;
  const float cx = scaled_uncropped_to_temp_image_x((float)n->arg_values[1][0] / 4096.0f);
  const float cy = scaled_uncropped_to_temp_image_y((float)n->arg_values[1][1] / 4096.0f);
  // Half the size in one step: a size of 100.0 is stored as 409600, and 409600 / 8192 reaches 50
  // to each side of the centre.
  const float hx = (float)n->arg_values[2][0] / 8192.0f, hy = (float)n->arg_values[2][1] / 8192.0f;
  // Limits the value before the cast, because converting a float outside the range of int is
  // undefined.
  auto edge = [](float v) { return (int)std::clamp(v, -1e9f, 1e9f); };
  const int ax = edge(cx - hx), bx = edge(cx + hx), ay = edge(cy - hy), by = edge(cy + hy);
  // Min and max put the edges in order when a size is negative, and the clamps keep at least one
  // pixel, so the area is never 0. With W = 100, edges at 150 and 200 become x0 = 99 and x1 = 100,
  // the last column.
  const int x0 = std::clamp(std::min(ax, bx), 0, W - 1);
  const int x1 = std::clamp(std::max(ax, bx), x0 + 1, W);
  const int y0 = std::clamp(std::min(ay, by), 0, H - 1);
  const int y1 = std::clamp(std::max(ay, by), y0 + 1, H);
  for (int i = 0; i < e; i++) {
    // The task is set again for each element because the plane changes; the fill comes after the
    // sum, since it destroys the samples.
    set_rect(n->images[i], nullptr, x0, y0, x1, y1, W, H);
    const int64_t sum = fork_sum(forked_sum_in_short_image_rect);
    const double area = (double)(x1 - x0) * (double)(y1 - y0);
    const int32_t a = (int32_t)((double)sum / area + 0.5);
    flicker_ave_last_result[i] = a;
    fill_plane(n->images[i], a);
  }
  flicker_ave_last_count = e;
  if (save_flicker_ave_last_result) save_flicker_ave_last_result(flicker_ave_last_result, e);
}

// ave_in_matte (image, matte)
void ave_in_matte_x1(node *n) {
  const int e = n->elnum;
  // One plane more than the elements: the matte is evaluated into images[e], behind the image's
  // own planes, and stays intact while those are filled one by one.
  check_node_image_count(n, e + 1);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  eval_node_tree_into_images(n->args[1], n->images + e, n->image_index + e, 1);
  const int W = temp_width, H = temp_height;
  // The matte goes in as the plane to be summed, over the full image, which gives the total
  // weight.
  set_rect(n->images[e], nullptr, 0, 0, W, H, W, H);
  // The mean of the element weighted by the matte is sum(v x m) / sum(m);
  // both sums are exact, and the ratio is taken once, in double.
  const int64_t m = fork_sum(forked_sum_in_short_image_rect);
  if (m == 0) Q_error(8, "ave_in_matte: the matte is zero everywhere; the average is 0.");
  for (int i = 0; i < e; i++) {
    int32_t a = 0;
    if (m != 0) {
      set_rect(n->images[i], n->images[e], 0, 0, W, H, W, H);
      const int64_t s = fork_sum(forked_sum_in_short_image_x_matte);
      // The 4096 turns fix samples into plain values: ten pixels of 2048 under a matte of 4096
      // give s = 83886080 and m = 40960, so the ratio is 0.5, or 2048 again in fix.
      const double ratio = (double)s / (4096.0 * (double)m);
      a = float_to_fix_round((float)std::clamp(ratio, -8.0, 8.0));
    }
    flicker_ave_last_result[i] = a;
    fill_plane(n->images[i], a);
  }
  flicker_ave_last_count = e;
}

// Looks for the first parameter flagged PARAM_HOLD_LEVEL in the current effect. Null means no
// effect or no such parameter; a non-null result does not prove that a level was written, because
// a count mismatch returns the parameter unchanged.
Param *set_hold_value_for_flicker() {
  genotype *g = current_globals ? current_globals->effect_genotype : nullptr;
  // An installed keeper replaces both the results and the count, so it has to run before the count
  // is compared below.
  if (restore_flicker_ave_last_result)
    restore_flicker_ave_last_result(flicker_ave_last_result, &flicker_ave_last_count);
  if (!g) return nullptr;
  Param *p = nullptr;
  for (int i = 0; i < g->n_params && !p; i++)
    if (g->params[i] && (g->params[i]->mode_flags & PARAM_HOLD_LEVEL)) p = g->params[i];
  if (!p) {
    Q_error(8, "set_hold_value_for_flicker: did not find hold_level node. \n");
    return nullptr;
  }
  // The count is 0 until a frame is measured, and it also differs when the last measurement had
  // another number of elements than this parameter has channels.
  if ((int)p->n_channels != flicker_ave_last_count) {
    Q_error(8, "Set Hold Level: no saved level, first process a frame.");
    return p;
  }
  float v[4];
  // Converts fix to float and applies the floor: 2048 becomes 0.5, while 20 would be about 0.005
  // and is raised to 0.01. All four entries are filled, but only n_channels of them are passed on.
  for (int k = 0; k < 4; k++)
    v[k] = std::max((float)flicker_ave_last_result[k] / 4096.0f, flicker_hold_min);
  param_set_values(p, 0, p->n_channels, v, 3);
  if (p->node) node_get_param_vals(g, p->node);
  return p;
}
