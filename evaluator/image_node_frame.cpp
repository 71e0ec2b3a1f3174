// The shared frame of the image node functions: the plane check, the
// per-pixel loop over the whole temp image, parameter units, and the field
// and monochrome operations run on the host's threads.
#include "evaluator/image_node_frame.h"

#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/runner.h"

namespace {

const char *node_name(const node *n) { return n && n->name ? n->name : "(null)"; }

// A node's fun_ptr and the pixel loop's coverage flags, put back at the end
// of a scope, also when an abort unwinds.
class pixels_loop_state {
 public:
  explicit pixels_loop_state(node *n)
      : n_(n),
        fun_ptr_(n->fun_ptr),
        crop_(crop_to_render_rect_p),
        to_dest_(rendering_to_dest_p),
        mipmap_(evaluating_mipmap_p) {
    // The line function writes the node's planes, laid out like the temp
    // raster: the loop covers the temp raster, never the host destination
    // or a mipmap level.
    rendering_to_dest_p = 0;
    evaluating_mipmap_p = 0;
  }
  ~pixels_loop_state() {
    n_->fun_ptr = fun_ptr_;
    crop_to_render_rect_p = crop_;
    rendering_to_dest_p = to_dest_;
    evaluating_mipmap_p = mipmap_;
  }
  pixels_loop_state(const pixels_loop_state &) = delete;
  pixels_loop_state &operator=(const pixels_loop_state &) = delete;

 private:
  node *n_;
  node_line_fun fun_ptr_;
  int32_t crop_;
  int32_t to_dest_;
  int32_t mipmap_;
};

// The line function stores the results itself.
void no_output(node *, int32_t) {}

// Parameters of the two parallel operations, written by the main thread
// before fork_processes and only read by the workers.
int16_t *field_plane = nullptr;
int field_parity = 0;
int field_first_row = 0;  // the frame row of the plane's first row
int16_t *mono_dst = nullptr;
const int16_t *mono_rgb[3] = {nullptr, nullptr, nullptr};
int mono_count = 0;
// The rows or samples of the run in progress, taken by the workers piece by
// piece; the launchers clear the counter before they fork.
mp_claims frame_claims;
constexpr int MIN_CLAIM_ROWS = 4;
constexpr int MIN_CLAIM_SAMPLES = 16384;

}  // namespace

int32_t fix_distance(fix a) {
  const int64_t capped = a < 262144 ? a : 262144;
  const int64_t d = (capped * frame_width) >> 3;
  return static_cast<int32_t>(d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : d));
}

void check_node_image_count(node *n, int expected) {
  if (n->image_count != expected) {
    Q_error(8, "node %s has image_count %d, expected %d.", node_name(n), n->image_count, expected);
    abort_to_top_level_cxx(1);
  }
  for (int i = 0; i < expected; i++) {
    if (n->images[i] == nullptr) {
      Q_error(8, "node %s has NULL image %d.", node_name(n), i);
      abort_to_top_level_cxx(1);
    }
  }
}

void image_process_pixels_loop(node *n, node_line_fun f1, node_line_fun f2, node_line_fun f3,
                               node_line_fun f4) {
  pixels_loop_state kept(n);
  node_line_fun f = n->elnum == 1 ? f1 : n->elnum == 2 ? f2 : n->elnum == 3 ? f3 : f4;
  if (f == nullptr) {
    Q_error(8, "image_process_pixels_loop: no fun for elnum %d.", n->elnum);
    abort_to_top_level_cxx(1);
  }
  n->fun_ptr = f;
  crop_to_render_rect_p = (n->flags & NODE_ENABLE_SKIP_PIXELS_P) ? 1 : 0;
  eval_node_tree_pixel_loop(n, no_output, 1, 1);
}

// --- Field extraction ------------------------------------------------------------

int forked_extract_field_image() {
  const ptrdiff_t w = temp_width;
  const int last = temp_height - 1;
  // A rebuilt row reads only rows of the other field, which stay as they are.
  const int grain = mp_claim_grain(temp_height, MIN_CLAIM_ROWS);
  int start = 0, count = 0;
  while (claim_processor_chunk(&frame_claims, temp_height, grain, &start, &count))
    for (int y = start; y < start + count; y++) {
      // The field of a row is its frame row's parity, whatever region the
      // plane covers.
      if (((field_first_row + y) & 1) == field_parity) continue;
      int16_t *row = field_plane + y * w;
      if (y == 0) {
        const int16_t *below = row + w;
        for (ptrdiff_t x = 0; x < w; x++) row[x] = below[x];
      } else if (y == last) {
        const int16_t *above = row - w;
        for (ptrdiff_t x = 0; x < w; x++) row[x] = above[x];
      } else {
        const int16_t *above = row - w;
        const int16_t *below = row + w;
        for (ptrdiff_t x = 0; x < w; x++)
          row[x] = static_cast<int16_t>((static_cast<int32_t>(above[x]) + below[x]) >> 1);
      }
    }
  return 0;
}

void extract_field_image(int16_t *plane, int field) {
  if (field != 0 && field != 1) {
    Q_error(8, "extract_field_image: field %d is not 0 or 1.", field);
    abort_to_top_level_cxx(1);
  }
  // One row has no neighbour to rebuild it from.
  if (plane == nullptr || temp_width <= 0 || temp_height < 2) return;
  field_plane = plane;
  field_parity = field;
  field_first_row = temp_raster_info != nullptr ? temp_raster_info->y0 : 0;
  mp_claims_reset(&frame_claims);
  fork_processes(forked_extract_field_image);
}

// --- Monochrome -----------------------------------------------------------------

int forked_make_monochome_image() {
  const int grain = mp_claim_grain(mono_count, MIN_CLAIM_SAMPLES);
  int start = 0, count = 0;
  while (claim_processor_chunk(&frame_claims, mono_count, grain, &start, &count))
    for (int i = start; i < start + count; i++) {
      const int32_t r = mono_rgb[0][i], g = mono_rgb[1][i], b = mono_rgb[2][i];
      mono_dst[i] = static_cast<int16_t>((g + ((r + b) >> 1) + ((r - b) >> 3)) >> 1);
    }
  return 0;
}

void make_monochome_image(int16_t *dst, int16_t *const *rgb, int count) {
  if (count <= 0) return;
  mono_dst = dst;
  for (int c = 0; c < 3; c++) mono_rgb[c] = rgb[c];
  mono_count = count;
  mp_claims_reset(&frame_claims);
  fork_processes(forked_make_monochome_image);
}
