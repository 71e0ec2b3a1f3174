// The setters of the render context's sizes, pixel aspect and time, the
// alpha and z sources, and the pass-through rule.
#include "evaluator/setup.h"

#include <cmath>
#include <cstdint>

#include "evaluator/globals.h"
#include "evaluator/render_context.h"
#include "language/config.h"
#include "language/globals.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"

// Validates and stores the state a render reads: sizes, pixel aspect, frame time and the alpha and
// z sources. The size and aspect setters check their arguments before the first store, then derive
// fix values from what they stored, sharing the product of the two aspects. The alpha source flag
// kept here later steers the destination's alpha mode, which the refusal check tests for the root
// node and for the node it passes through to.
int alpha_src_set_p = 0;
const uint8_t *alpha_src_buffer = nullptr;
const Q_RasterInfo *alpha_src_rinfo = nullptr;
int alpha_src_fix_p = 0;
int z_src_set_p = 0;
const void *z_src_buffer = nullptr;

namespace {

// The fix forms of frame_aspect * y_scale and its inverse; both setters
// recompute them, so they may run in either order.
void set_aspect_y_scale_fixes() {
  float a = frame_aspect * y_scale;
  // With frame_aspect 0.5625 and y_scale 1 the product is 2304 in 12-bit fix. The inverse comes
  // from the float, not from the rounded fix, so rounding is not compounded.
  aspect_y_scale_fix = float_to_fix_round(a);
  inv_aspect_y_scale_fix = float_to_fix_round(1.0f / a);
}

// x << 12 in wrapping arithmetic.
fix int_to_fix_wrap(int32_t x) { return static_cast<fix>(static_cast<uint32_t>(x) << 12); }

}  // namespace

void set_display_dim_globals(int temp_w, int temp_h, int display_w, int display_h, int aspect_w,
                             int aspect_h, int frame_w, int frame_h, int pixel_size) {
  const int dims[9] = {temp_w, temp_h, display_w, display_h, aspect_w,
                       aspect_h, frame_w, frame_h, pixel_size};
  // This pass covers all nine values before the sign check, so a call with both a zero and a
  // negative reports the zero.
  for (int d : dims)
    if (d == 0) {
      Q_error(8, "set_display_dim_globals: dim should never be 0.");
      return;
    }
  for (int d : dims)
    if (d < 0) {
      Q_error(8, "set_display_dim_globals: dim should never be negative.");
      return;
    }
  // One plane of 16-bit samples must stay addressable with an int byte count.
  if (static_cast<int64_t>(temp_w) * temp_h * 2 > INT32_MAX) {
    Q_error(8, "set_display_dim_globals: temp size %d x %d is too large.", temp_w, temp_h);
    return;
  }

  display_width = display_w;
  display_height = display_h;
  frame_width = frame_w;
  frame_height = frame_h;
  temp_width = temp_w;
  temp_height = temp_h;
  // Cannot overflow: the 64-bit check above refused larger sizes. 32768 x 32768 needs 2^31 bytes
  // and is refused; 32768 x 32767 still fits.
  temp_pixel_count = temp_w * temp_h;
  // Planes already made keep their old size; the pools compare it with this value before handing
  // one out.
  short_image_size = temp_pixel_count * 2;
  frame_aspect = static_cast<float>(aspect_h) / static_cast<float>(aspect_w);
  frame_aspect_fix = float_to_fix_round(frame_aspect);
  inv_frame_aspect_fix =
      float_to_fix_round(static_cast<float>(aspect_w) * (1.0f / static_cast<float>(aspect_h)));
  display_pixel_size = pixel_size;
  set_aspect_y_scale_fixes();

  // The box is read only now, so a raster moved after this call leaves the two origins stale until
  // the next one.
  if (temp_raster_info->width > 0) {
    temp_x0_fix = int_to_fix_wrap(temp_raster_info->x0);
    temp_y0_fix = int_to_fix_wrap(temp_raster_info->y0);
  }
}

void set_pixel_aspect_ratio(float scale) {
  if (scale == 0.0f) {
    Q_error(8, "set_pixel_aspect_ratio: y_scale should not be 0.");
    return;
  }
  // A negative or non-finite aspect would turn every derived value into
  // nonsense (NaN fix values, flipped frames).
  if (!(scale > 0.0f) || std::isinf(scale)) {
    Q_error(8, "set_pixel_aspect_ratio: y_scale %g is not a usable pixel aspect.",
            static_cast<double>(scale));
    return;
  }
  y_scale = scale;
  inv_y_scale = 1.0f / scale;
  y_scale_fix = float_to_fix_round(y_scale);
  inv_y_scale_fix = float_to_fix_round(inv_y_scale);
  set_aspect_y_scale_fixes();
  // An aspect of 1.5 sets only the first flag, 2.0 sets both.
  nonsquare_pixels_p = y_scale != 1.0f ? 1 : 0;
  anamorphic_p = y_scale > 1.6f ? 1 : 0;

  // Compared with the record's own cached value, since y_scale is already overwritten and may have
  // been set while another record was current.
  if (current_globals != nullptr && scale != current_globals->cached_y_scale) {
    // Images cached for another aspect must be rebuilt: the next plane
    // binding sees no genotype bound and invalidates them.
    current_globals->temp_images_genotype = nullptr;
    current_globals->cached_y_scale = scale;
  }
}

void set_global_time_info(float time, float frames, float start, float end) {
  frame_number = time;
  total_frames = frames;
  frame_time = time / frames_per_second;
  total_time = frames / frames_per_second;
  if (end > start) {
    float p = (time - start) / (end - start);
    // The negated test sends NaN to 0. Frame 15 of 10 to 20 gives 0.5, frame 25 gives 1.
    percent_time = !(p > 0.0f) ? 0.0f : p > 1.0f ? 1.0f : p;
  } else {
    percent_time = start < time ? 1.0f : 0.0f;
  }
}

void clear_alpha_z_srcs() {
  alpha_src_set_p = 0;
  alpha_src_rinfo = nullptr;
  z_src_set_p = 0;
  alpha_src_fix_p = 0;
}

// Leaves alpha_src_fix_p alone, so a source of fix planes needs that flag set separately.
void set_effect_copy_alpha_src(const uint8_t *buffer, const Q_RasterInfo *rinfo) {
  alpha_src_buffer = buffer;
  alpha_src_rinfo = rinfo;
  alpha_src_set_p = 1;
}

const void *set_effect_copy_z_src(const void *buffer) {
  z_src_buffer = buffer;
  z_src_set_p = 1;
  return buffer;
}

node *maybe_pass_through_args(node *n) {
  // Follows a chain of any length, so the argument links must not form a cycle. A constant node
  // stands for itself even with a pass_arg.
  while (n != nullptr && n->pass_arg >= 0 && !(n->flags & NODE_CONSTANT_P)) {
    if (n->pass_arg >= n->arg_number || n->pass_arg >= MAX_ARG_NUMBER ||
        n->args[n->pass_arg] == nullptr) {
      Q_error(7, "maybe_pass_through_args: node %s, pass_arg %d >= arg_number %d",
              n->name ? n->name : "(null)", n->pass_arg, n->arg_number);
      return n;
    }
    n = n->args[n->pass_arg];
  }
  return n;
}

int dest_output_alpha_mode(int elnum) {
  if (elnum == 4) return 1;
  const genotype *g = current_globals != nullptr ? current_globals->effect_genotype : nullptr;
  if (g != nullptr && (g->more_flags & MORE_ALPHA_FOLLOWS_RGBA_MODE)) {
    int mode = g->rgba_mode;
    // Changes only the local copy; the genotype keeps its default and follows the input again once
    // an alpha source is set.
    if (mode == RGBA_DEFAULT && !alpha_src_set_p) mode = SET_ALPHA_TO_ONE;
    return mode;
  }
  return RGBA_DEFAULT;
}

int dest_output_refused_p(int elnum, int mode, const Q_RasterInfo *dest) {
  int channels = dest != nullptr ? ptype_channels(dest->ptype) : 0;
  if (channels == 0) return 0;
  if (elnum == 2 || elnum == 4) return mode != 1 ? 1 : 0;
  if ((elnum == 1 || elnum == 3) && (channels & CHANNEL_ALPHA) && (channels & (CHANNEL_RGB | CHANNEL_LUMA)))
    return mode < 1 || mode > 3 ? 1 : 0;
  return 0;
}

int dest_output_refusal(node *root, int *elnum, int *mode) {
  // The root comes first, so its values are reported when both are refused. Without a pass-through
  // both entries are the same node.
  node *nodes[2] = {root, maybe_pass_through_args(root)};
  for (node *n : nodes) {
    if (n == nullptr) continue;
    int m = dest_output_alpha_mode(n->elnum);
    if (dest_output_refused_p(n->elnum, m, dest_raster_info)) {
      *elnum = n->elnum;
      *mode = m;
      return 1;
    }
  }
  return 0;
}

void install_evaluation_setup() {
  config_pixel_aspect_ratio_fun = set_pixel_aspect_ratio;
  install_param_context_describer();
}

extern "C" void clear_globals_for_debug_test() {}
