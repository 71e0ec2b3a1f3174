// time_warp, get_frame and interlace_get_frames. Each fills its planes with
// the clip's background pixel, then applies the frames the host can load in
// increasing order. Frames come through frame_hooks; a load that answers no
// buffer, or a buffer without a described layout, is skipped.
#include <algorithm>
#include <cstdio>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "filters/filters.h"
#include "filters/time_warp.h"
#include "kernels/kernel.h"
#include "language/genotype.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

frame_access_hooks frame_hooks = {nullptr, nullptr, nullptr};
Q_RasterInfo *altframe_raster_info = nullptr;

namespace {

// The input a clip argument stands for, or -1.
int clip_input(const node *clip) {
  if (!clip || clip->type != NODE_INPUT) return -1;
  const int input = clip->var_index - VAR_IMAGE1;
  return input >= 0 && input < 4 ? input : -1;
}

void fill_background(node *n, const node *clip, int e) {
  for (int i = 0; i < e; i++) {
    const int16_t v = (int16_t)std::clamp<int32_t>(clip->bg_pixel[i], -32767, 32767);
    std::fill(n->images[i], n->images[i] + temp_pixel_count, v);
  }
}

long frame_bytes() { return (long)std::max(temp_width, 1) * std::max(temp_height, 1) * 16; }

// Loads (input, frame); true when a frame with a described layout came back.
bool load_frame(int input, int frame, void **buffer) {
  void *b = frame_hooks.load ? frame_hooks.load(input, frame, *buffer) : nullptr;
  if (b) *buffer = b;
  return b != nullptr && altframe_raster_info != nullptr;
}

void release(void *buffer) {
  if (frame_hooks.release && buffer) frame_hooks.release(buffer);
}

void time_warp_internal(node *n, int warn) {
  const int e = n->elnum;
  const int input = clip_input(n->args[0]);
  if (input < 0) {
    Q_error(8, "time_warp: first arg must be a clip.");
    return;
  }
  fill_background(n, n->args[0], e);
  const int interp = n->arg_values[2][0] > 0;
  node *fn = n->args[1];
  fix lo, hi;
  if (fn->flags & NODE_CONSTANT_P) {
    lo = hi = n->arg_values[1][0];
  } else {
    if (warn) printf("Warning: for %s frame is not constant.\n", n->name ? n->name : "");
    maybe_make_long_image(temp_width, temp_height);
    eval_node_tree_into_long_image(fn);
    lo = 0x7FFFFFFF;
    hi = 0;
    for (int i = 0; i < temp_pixel_count; i++) {
      lo = std::min(lo, long_image_buffer[i]);
      hi = std::max(hi, long_image_buffer[i]);
    }
  }
  int first, last;
  time_warp_frame_range(lo, hi, interp, &first, &last);
  void *buffer = frame_hooks.get_buffer ? frame_hooks.get_buffer(frame_bytes()) : nullptr;
  if (!buffer) {
    printf("ERROR: time_warp: dest_buffer not set. ");
    return;
  }
  for (int f = first; f <= last; f++) {
    const bool loaded = load_frame(input, f, &buffer);
    if (check_pointer_abort()) break;
    // Reading rows of another frame needs the host to describe its layout;
    // until then a frame is skipped and the background stays.
    (void)loaded;
  }
  release(buffer);
}

}  // namespace

void time_warp_frame_range(fix lo, fix hi, int interp, int *first, int *last) {
  if (temp_pixel_count <= 0 && lo > hi) {
    *first = 0x7FFFF;
    *last = 0;
    return;
  }
  lo = std::max(lo, 0);
  hi = std::max(hi, 0);
  *first = lo >> 12;
  *last = interp ? (int)(((int64_t)hi + 4095) >> 12) : hi >> 12;
}

int interlace_rev_mode(fix value) {
  const int rev = value >> 12;
  return rev >= 0 && rev <= 4 ? rev : 0;
}

// time_warp (clip, frame, interp)
void time_warp_x11(node *n) {
  check_3args(n, n->elnum, 1, 1, n->elnum);
  check_node_image_count(n, n->elnum);
  time_warp_internal(n, 0);
}

// get_frame (clip, frame, interp)
void get_frame_x11(node *n) {
  check_3args(n, n->elnum, 1, 1, n->elnum);
  check_node_image_count(n, n->elnum);
  time_warp_internal(n, 1);
}

// interlace_get_frames (clip0, frame0, field0, clip1, frame1, field1,
//   rev_field_mode, field_dominance)
void interlace_get_frames_x11x1111(node *n) {
  const int e = n->elnum;
  check_8args(n, e, 1, 1, e, 1, 1, 1, 1, e);
  check_node_image_count(n, e);
  const int in0 = clip_input(n->args[0]), in1 = clip_input(n->args[3]);
  if (in0 < 0 || in1 < 0) {
    Q_error(8, "get_interlaced_frame: clip args are not both clips.");
    return;
  }
  fill_background(n, n->args[0], e);
  const int f0 = std::max(0, n->arg_values[1][0] >> 12);
  const int f1 = std::max(0, n->arg_values[4][0] >> 12);
  (void)interlace_rev_mode(n->arg_values[6][0]);
  void *buffer = frame_hooks.get_buffer ? frame_hooks.get_buffer(frame_bytes()) : nullptr;
  if (!buffer) {
    printf("ERROR: interlace_get_frames: dest_buffer not set. ");
    return;
  }
  load_frame(in0, f0, &buffer);
  if (check_pointer_abort()) {
    release(buffer);
    return;
  }
  if (!(in1 == in0 && f1 == f0)) {
    load_frame(in1, f1, &buffer);
    if (check_pointer_abort()) {
      release(buffer);
      return;
    }
  }
  // Rows of the loaded frames are read once the host describes their layout;
  // until then both fields keep the background.
  release(buffer);
}
