// The describer through which the parameter model sees the render state:
// the current Globals record, the frame size and pixel aspect of the render
// set-up, and the render geometry (render_info).
#include <cstring>

#include "evaluator/globals.h"
#include "evaluator/render_context.h"
#include "language/param.h"

namespace {

// render_info counts as set while any of its fields is: the host adapter
// fills it for a render and clears it to zeros at the end of every exec.
bool render_info_set_p() {
  static const Q_RenderInfo zero = {};
  return memcmp(render_info, &zero, sizeof zero) != 0;
}

void describe_render_state(param_context *ctx) {
  if (Globals *g = current_globals) {
    ctx->globals_p = 1;
    ctx->globals_name = g->name ? g->name : "";
    ctx->effect_genotype = &g->effect_genotype;
    ctx->genotypes = g->genotypes;
    int n = g->n_effects;
    ctx->n_genotypes = n < 0 ? 0 : n > MAX_GLOBALS_EFFECTS ? MAX_GLOBALS_EFFECTS : n;
  }
  ctx->frame_width = static_cast<float>(frame_width);
  ctx->frame_height = static_cast<float>(frame_height);
  ctx->y_scale = y_scale;
  if (render_info_set_p()) {
    const Q_RenderInfo *r = render_info;
    ctx->render_info_p = 1;
    ctx->full_width = r->full_x1 - r->full_x0 + 1;
    ctx->full_height = r->full_y1 - r->full_y0 + 1;
    ctx->scaled_full_width = r->scaled_full_width;
    ctx->scaled_full_height = r->scaled_full_height;
    ctx->x_pixel_scale = r->x_pixel_scale;
    ctx->y_pixel_scale = r->y_pixel_scale;
    ctx->downsample = r->downsample;
  }
}

}  // namespace

void install_param_context_describer() { set_param_context_fun(describe_render_state); }
