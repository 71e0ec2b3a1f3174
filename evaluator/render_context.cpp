// The render context's storage, with the initial values a process sees
// before any render, and the lookups the kernels use for parameters.
#include "evaluator/render_context.h"

#include "evaluator/line_facts.h"

#include "language/genotype.h"
#include "language/param.h"
#include "runtime/fixmath.h"

thread_local constinit int32_t n_pixels = 0;
thread_local constinit bool lines_may_be_shared = false;
thread_local constinit uint64_t line_facts_step = 0;

float frame_number = 0.0f;
float total_frames = 30.0f;
float frames_per_second = 30.0f;
float frame_time = 0.0f;
float total_time = 1.0f;
float percent_time = 0.0f;

int32_t static_frame_offset = 0;

int32_t temp_width = 0;
int32_t temp_height = 0;
int32_t temp_pixel_count = 0;
int32_t display_width = 0;
int32_t display_height = 0;
int32_t frame_width = 0;
int32_t frame_height = 0;
float frame_aspect = 1.0f;
fix frame_aspect_fix = FIX_ONE;
fix inv_frame_aspect_fix = FIX_ONE;
int32_t short_image_size = 0;
int32_t display_pixel_size = 1;
fix temp_x0_fix = 0;
fix temp_y0_fix = 0;

int32_t current_field = 0;
int32_t field_rendering = 0;
int32_t field_image_p = 0;
int32_t field_image_even_p = 0;
float temp_image_y_offset = 0.0f;

float y_scale = 1.0f;
float inv_y_scale = 1.0f;
fix y_scale_fix = FIX_ONE;
fix inv_y_scale_fix = FIX_ONE;
fix aspect_y_scale_fix = FIX_ONE;
fix inv_aspect_y_scale_fix = FIX_ONE;
int32_t nonsquare_pixels_p = 0;
int32_t anamorphic_p = 0;

Q_RasterInfo input_raster_infos[N_INPUT_RASTERS] = {};

static Q_RenderInfo the_render_info = {};
Q_RenderInfo *render_info = &the_render_info;

curve_value_fun curve_value_at_rel_frame_hook = nullptr;

void set_static_frame_offset() {
  // The frame is truncated toward zero (a NaN or out-of-range frame reads as
  // INT_MIN), and the product wraps instead of overflowing. The step is the
  // frame's pixel count, not the temp image's: a region of a frame draws the
  // frame's own static.
  uint32_t frame = static_cast<uint32_t>(float_to_int_sat(frame_number));
  static_frame_offset = static_cast<int32_t>(frame * static_cast<uint32_t>(frame_width) *
                                             static_cast<uint32_t>(frame_height));
}

Param *render_param(int32_t param_index) {
  genotype *g = param_current_genotype();
  if (g == nullptr || param_index <= 0 || param_index > g->n_params ||
      param_index > MAX_GENOTYPE_PARAMS)
    return nullptr;
  return g->params[param_index - 1];
}

float get_curve_value_at_rel_frame(Param *p, int element, float rel_frame) {
  if (p == nullptr || element < 0 || element > 3) return 0.0f;
  if (curve_value_at_rel_frame_hook != nullptr)
    return curve_value_at_rel_frame_hook(p, element, rel_frame);
  return element < p->n_channels ? p->values[element] : 0.0f;
}
