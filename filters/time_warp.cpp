// time_warp, get_frame and interlace_get_frames. Each fills its planes with
// the clip's background pixel, then applies the frames the host can load in
// increasing order. Frames come through frame_hooks; a load that answers no
// buffer, or a buffer without a described layout, is skipped.
//
// Rows of a loaded frame are read through altframe_raster_info with the same
// row fetch as the render's inputs, by workers that each take a band of the
// temp image's rows. The workers' inputs are the file-scope record `job`,
// set on the main thread before each fork.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/rows.h"
#include "filters/filters.h"
#include "filters/time_warp.h"
#include "kernels/kernel.h"
#include "language/genotype.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

frame_access_hooks frame_hooks = {nullptr, nullptr, nullptr};
Q_RasterInfo *altframe_raster_info = nullptr;

void fix_line_to_shorts(const int32_t *line, int16_t *out, int n) {
  for (int i = 0; i < n; i++) out[i] = (int16_t)line[i];
}

void fix_line_to_shorts_interp(const int32_t *line, int16_t *out, int n, float t) {
  for (int i = 0; i < n; i++)
    out[i] = (int16_t)(int32_t)std::trunc(finterp((float)out[i], (float)line[i], t));
}

void average_fix_lines_to_shorts(const int32_t *a, const int32_t *b, int16_t *out, int n) {
  for (int i = 0; i < n; i++) out[i] = (int16_t)((a[i] + b[i]) >> 1);
}

void get_long_image_min_max(int count, fix *lo, fix *hi) {
  *lo = 0x7FFFFFFF;
  *hi = 0;
  if (!long_image_buffer) return;
  for (int i = 0; i < count; i++) {
    *lo = std::min(*lo, long_image_buffer[i]);
    *hi = std::max(*hi, long_image_buffer[i]);
  }
}

namespace {

// What the workers of one pass read.
struct frame_copy_job {
  int16_t *planes[4];
  int elnum;
  const uint8_t *buffer;  // the loaded frame
  // time_warp: the frame being applied and how the frame argument reads.
  int frame;
  int constant, interp;
  fix raw_frame;
  // interlace_get_frames: the row parity written, the field read, rev mode.
  int parity, field, rev;
};
frame_copy_job job;

// The render's pixel step between temp rows in frame rows.
int row_step() { return std::max(1, render_info->downsample); }

// Per-worker lines of the temp raster's width, one per channel.
struct worker_lines {
  std::vector<int32_t> storage[4];
  int32_t *lines[4];
  explicit worker_lines(int width) {
    for (int e = 0; e < 4; e++) {
      storage[e].assign((size_t)std::max(width, 1), 0);
      lines[e] = storage[e].data();
    }
  }
};

// Fetches frame row y (temp raster columns) into lines.
void fetch_row(int y, int32_t *lines[4]) {
  const int x0 = temp_raster_info->x0;
  copy_into_src_buf(job.buffer, altframe_raster_info, x0, x0 + temp_width - 1, y, lines, row_step(), 0,
                    job.elnum);
}

int frame_row_of(int i) { return i * row_step() + temp_raster_info->y0; }

int forked_copy_or_interp_from_dest_buffer() {
  int start, count;
  get_processor_chunk(temp_height, &start, &count);
  if (count <= 0) return 0;
  const int s = job.frame;
  int weight_one = 0;
  float t = 0.0f;
  if (job.constant) {
    const fix f = std::max(0, job.raw_frame);
    if ((f >> 12) == s) {
      weight_one = 1;
    } else if (job.interp && (int)(((int64_t)f + 4095) >> 12) == s) {
      t = (float)(f - s * 4096 + 4096) / 4096.0f;
    } else {
      return 0;
    }
  }
  worker_lines w(temp_width);
  for (int i = start; i < start + count; i++) {
    fetch_row(frame_row_of(i), w.lines);
    for (int e = 0; e < job.elnum; e++) {
      int16_t *out = job.planes[e] + (size_t)i * temp_width;
      const int32_t *line = w.lines[e];
      if (job.constant) {
        if (weight_one)
          fix_line_to_shorts(line, out, temp_width);
        else
          fix_line_to_shorts_interp(line, out, temp_width, t);
        continue;
      }
      const int32_t *map = long_image_buffer + (size_t)i * temp_width;
      for (int x = 0; x < temp_width; x++) {
        const fix m = std::max(0, map[x]);
        if ((m >> 12) == s) {
          out[x] = (int16_t)line[x];
        } else if (job.interp && (int)(((int64_t)m + 4095) >> 12) == s) {
          const int32_t wgt = m - s * 4096 + 4096;
          out[x] = (int16_t)(out[x] + (int32_t)(((int64_t)wgt * (line[x] - out[x])) >> 12));
        }
      }
    }
  }
  return 0;
}

int forked_copy_field_from_dest_buffer() {
  int start, count;
  get_processor_chunk(temp_height, &start, &count);
  if (count <= 0) return 0;
  const int p = job.parity, step = row_step(), last = temp_height - 1;
  worker_lines a(temp_width), b(temp_width);
  for (int i = start; i < start + count; i++) {
    if ((i & 1) != p) continue;
    const int y = frame_row_of(i);
    if (job.field == p) {
      fetch_row(y, a.lines);
      for (int e = 0; e < job.elnum; e++)
        fix_line_to_shorts(a.lines[e], job.planes[e] + (size_t)i * temp_width, temp_width);
    } else if (job.rev != 0) {
      int v = job.rev == 1 ? 1 : job.rev == 2 ? 0 : job.rev == 3 ? !p : p;
      if (i == 0) v = 0;
      if (i == last) v = 1;
      fetch_row(v ? y - 1 : y + 1, a.lines);
      for (int e = 0; e < job.elnum; e++)
        fix_line_to_shorts(a.lines[e], job.planes[e] + (size_t)i * temp_width, temp_width);
    } else {
      int y1 = y - step, y2 = y + step;
      if (i == 0) y1 = y2;
      if (i == last) y1 = y2 = y - step;
      fetch_row(y1, a.lines);
      fetch_row(y2, b.lines);
      for (int e = 0; e < job.elnum; e++)
        average_fix_lines_to_shorts(a.lines[e], b.lines[e], job.planes[e] + (size_t)i * temp_width,
                                    temp_width);
    }
  }
  return 0;
}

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

// Bytes of one frame of input: width x height x bytes per pixel of its
// raster (the temp size when the input has none described).
long frame_bytes(int input) {
  const Q_RasterInfo &r = input_raster_infos[input];
  if (r.width > 0 && r.height > 0 && r.bytes_per_pixel > 0)
    return (long)r.width * (long)r.height * (long)r.bytes_per_pixel;
  return (long)std::max(temp_width, 1) * std::max(temp_height, 1) * 16;
}

// Loads (input, frame); true when a frame with a described layout came back.
bool load_frame(int input, int frame, void **buffer) {
  void *b = frame_hooks.load ? frame_hooks.load(input, frame, *buffer) : nullptr;
  if (b) *buffer = b;
  return b != nullptr && altframe_raster_info != nullptr && altframe_raster_info->bytes_per_pixel > 0;
}

void release(void *buffer) {
  if (frame_hooks.release && buffer) frame_hooks.release(buffer);
}

void set_job_planes(node *n, int e, const void *buffer) {
  for (int i = 0; i < 4; i++) job.planes[i] = i < e ? n->images[i] : nullptr;
  job.elnum = e;
  job.buffer = static_cast<const uint8_t *>(buffer);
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
  const int constant = (fn->flags & NODE_CONSTANT_P) != 0;
  fix lo, hi;
  if (constant) {
    lo = hi = n->arg_values[1][0];
  } else {
    if (warn) printf("Warning: for %s frame is not constant.\n", n->name ? n->name : "");
    maybe_make_long_image(temp_width, temp_height);
    eval_node_tree_into_long_image(fn);
    get_long_image_min_max(temp_pixel_count, &lo, &hi);
  }
  int first, last;
  time_warp_frame_range(lo, hi, interp, &first, &last);
  void *buffer = frame_hooks.get_buffer ? frame_hooks.get_buffer(frame_bytes(input)) : nullptr;
  if (!buffer) {
    printf("ERROR: time_warp: dest_buffer not set. ");
    return;
  }
  struct release_at_end {
    void **b;
    ~release_at_end() { release(*b); }
  } guard{&buffer};
  for (int f = first; f <= last; f++) {
    const bool loaded = load_frame(input, f, &buffer);
    if (check_pointer_abort()) break;
    if (!loaded) continue;  // the background (or earlier frames) stays
    set_job_planes(n, e, buffer);
    job.frame = f;
    job.constant = constant;
    job.interp = interp;
    job.raw_frame = n->arg_values[1][0];
    fork_processes(forked_copy_or_interp_from_dest_buffer);
  }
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
  int b0 = (n->arg_values[2][0] >> 12) & 1, b1 = (n->arg_values[5][0] >> 12) & 1;
  const int rev = interlace_rev_mode(n->arg_values[6][0]);
  const int dom = (n->arg_values[7][0] >> 12) & 1;
  if (dom) {
    b0 ^= 1;
    b1 ^= 1;
  }
  void *buffer = frame_hooks.get_buffer ? frame_hooks.get_buffer(frame_bytes(in0)) : nullptr;
  if (!buffer) {
    printf("ERROR: interlace_get_frames: dest_buffer not set. ");
    return;
  }
  struct release_at_end {
    void **b;
    ~release_at_end() { release(*b); }
  } guard{&buffer};
  auto pass = [&](int parity, int field) {
    set_job_planes(n, e, buffer);
    job.parity = parity;
    job.field = field;
    job.rev = rev;
    fork_processes(forked_copy_field_from_dest_buffer);
  };
  bool loaded = load_frame(in0, f0, &buffer);
  if (check_pointer_abort()) return;
  if (loaded) pass(dom, b0);
  if (!(in1 == in0 && f1 == f0)) {
    loaded = load_frame(in1, f1, &buffer);
    if (check_pointer_abort()) return;
  }
  if (loaded) pass(dom ^ 1, b1);
}
