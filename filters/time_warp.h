// Frame access for time_warp, get_frame and interlace_get_frames: the host's
// other-frame buffer reached through installable hooks. A frame that cannot
// be loaded, or whose layout is not described, is skipped and the clip's
// background pixel stays in the output.
#pragma once

#include "evaluator/raster.h"
#include "evaluator/render_context.h"

// The host's other-frame buffer: request one of bytes, fill it with a frame
// of an input (null: no frame), release it. Null members: no buffer.
struct frame_access_hooks {
  void *(*get_buffer)(long bytes);
  void *(*load)(int input, int frame, void *buffer);
  void (*release)(void *buffer);
};
extern frame_access_hooks frame_hooks;
// Layout of the loaded frame for the row fetch; null: rows cannot be read.
extern Q_RasterInfo *altframe_raster_info;

// The frames time_warp visits for a frame value f (fix, clamped at 0).
void time_warp_frame_range(fix lo, fix hi, int interp, int *first, int *last);
// The rev_field_mode in use: values outside 0..4 count as 0.
int interlace_rev_mode(fix value);
