// The 0-argument getters of the frame, time, frame rate and frame size, so
// that effects can animate and scale themselves. Each is a constant-only
// kernel: it writes one value into all four value cells of its node during
// constant folding, after the render's frame, time and sizes are set.
#include "kernels/kernel.h"

// The current frame number as fix.
void get_frame_number(node *n) { set_node_value_scalar(n, float_to_fix_round(frame_number)); }

// The clip's length in frames as fix.
void get_total_frames(node *n) { set_node_value_scalar(n, float_to_fix_round(total_frames)); }

// The frame's time in seconds as fix (the language's get_time).
void get_frame_time(node *n) { set_node_value_scalar(n, float_to_fix_round(frame_time)); }

// The frame's place in the clip, 0 .. 1.0.
void get_percent_time(node *n) { set_node_value_scalar(n, float_to_fix_round(percent_time)); }

// The script's frame rate as fix.
void get_frames_per_second(node *n) {
  set_node_value_scalar(n, float_to_fix_round(frames_per_second));
}

// Frame height / width times the pixel aspect, as stored (fix).
void get_aspect_ratio(node *n) { set_node_value_scalar(n, aspect_y_scale_fix); }

// The full frame's width in fix pixels.
void get_frame_width(node *n) { set_node_value_scalar(n, kernel_shl(frame_width, 12)); }

// The full frame's height in fix pixels.
void get_frame_height(node *n) { set_node_value_scalar(n, kernel_shl(frame_height, 12)); }

// The highest useful frequency of fractal noise at the frame's size: half
// the smaller of the x limit (W - 4) / 2 and the y limit
// (2H - 4) / (2 * frame aspect) / y_scale, in single precision. W and H are
// the frame's, not the temp image's: an effect that chooses its noise by this
// limit must choose the same for a region as for the whole frame.
void get_max_fnoise_freq(node *n) {
  const float x_limit = static_cast<float>((frame_width - 4) >> 1);
  const float y_limit =
      static_cast<float>(2 * frame_height - 4) / (frame_aspect + frame_aspect) * inv_y_scale;
  const float m = x_limit < y_limit ? x_limit : y_limit;
  set_node_value_scalar(n, float_to_int_sat(m * 4096.0f) >> 1);
}
