// Test and benchmark support: the engine set up to render compiled effects
// into host rasters through the real converters, over a whole frame.
#pragma once

#include "convert/convert.h"
#include "evaluator/driver_services.h"
#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "nodefuns/testing/full_catalogue.h"
#include "runtime/runner.h"

namespace vztest {

// The full catalogue and compile passes, the temp pools and plane readers,
// the converters behind the evaluator's hooks, the render driver's services
// and the parallel runner. Call once per process, with a render state
// current.
inline void use_engine() {
  use_full_catalogue();
  install_temp_plane_pools();
  install_image_plane_readers();
  install_converter_hooks();
  install_evaluator_driver_services();
  mp_init();
}

// Render geometry of a w x h frame rendered whole at full scale, with
// square pixels: the render info's boxes and scales and the display sizes.
inline void set_whole_frame(int w, int h) {
  Q_RenderInfo ri{};
  ri.full_x1 = ri.crop_x1 = w - 1;
  ri.full_y1 = ri.crop_y1 = h - 1;
  ri.scaled_full_width = w, ri.scaled_full_height = h;
  ri.pix_scale = ri.x_pixel_scale = ri.y_pixel_scale = 1.0;
  ri.downsample = 1;
  *render_info = ri;
  set_display_dim_globals(w, h, w, h, w, h, w, h, 1);
  set_pixel_aspect_ratio(1.0f);
}

}  // namespace vztest
