// A frame of fw x fh whose temp image is the box (x0, y0, w, h), set in the
// render globals the routines read.
#pragma once

#include "evaluator/raster.h"
#include "evaluator/render_context.h"

namespace vztest {

inline void set_temp_frame(int fw, int fh, int x0, int y0, int w, int h) {
  frame_width = fw;
  frame_height = fh;
  temp_width = w;
  temp_height = h;
  temp_pixel_count = w * h;
  temp_raster_info->x0 = x0;
  temp_raster_info->y0 = y0;
  temp_raster_info->width = w;
  temp_raster_info->height = h;
  render_info->full_x0 = 0;
  render_info->full_y0 = 0;
  render_info->full_x1 = fw - 1;
  render_info->full_y1 = fh - 1;
  render_info->x_pixel_scale = render_info->y_pixel_scale = 1.0;
}

}  // namespace vztest
