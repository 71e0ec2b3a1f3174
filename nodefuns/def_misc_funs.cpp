// The last group: lens flares and the glare, easing, the queries of the
// render context, the caching controls, the time and field functions, image
// averages, the previous-frame output, JPEG damage, the lightning family, the
// grid, the film look and the grain. Table entries 148 to 184.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Registers the closing run of entries, from pure value functions to routines that need a whole
// image or another frame. The flags after an entry's type rows tell the evaluator how its result
// may be reused: whether a node with constant arguments may be folded, whether the value changes
// with time, and whether it may be cached. Functions that read images add a plane layout and,
// where they reach beyond the current pixel, a need-rect rule. The flag calls carry no function
// name, so they must follow the def_node_fun they describe.
void def_misc_funs() {
  def_node_fun("lens_flare", 10, 0x800);
  def_10arg_names("type", "hotspot", "pivot", "gamma", "saturation", "scale_size", "rotate",
                  "hotspot_color", "other_color", "rays_color");
  def_10arg_restrictions(16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // The four rows cover scale_size with 1 or 2 elements combined with rays_color of 1 or 3. The
  // result has 3 elements in each.
  def_10arg_types(1, 2, 2, 1, 1, 1, 1, 3, 3, 3, 3, lens_flare_12211x1xxx);
  def_10arg_types(1, 2, 2, 1, 1, 2, 1, 3, 3, 3, 3, lens_flare_12211x1xxx);
  def_10arg_types(1, 2, 2, 1, 1, 1, 1, 3, 3, 1, 3, lens_flare_12211x1xxx);
  def_10arg_types(1, 2, 2, 1, 1, 2, 1, 3, 3, 1, 3, lens_flare_12211x1xxx);
  // Constant arguments are the usual case here, as there is no image among them, but the flare
  // still differs from pixel to pixel. Without this flag such a node could be folded into a single
  // value.
  def_never_constant_p();
  // Index -1 means that no argument is the image.
  def_image_info(-1, 0, 3);

  def_node_fun("lens_flare_auto", 12, 0x800);
  def_12arg_names("image", "pre_blur", "type", "pivot", "gamma", "saturation", "scale_size",
                  "rotate", "hotspot_color", "other_color", "rays_color", "shift");
  def_12arg_restrictions(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Takes the image as argument 0 and lists scale_size only with 2 elements; rays_color may still
  // be 3 or 1.
  def_12arg_types(1, 1, 1, 2, 1, 1, 2, 1, 3, 3, 3, 2, 3, lens_flare_auto_111211x1xxx2);
  def_12arg_types(1, 1, 1, 2, 1, 1, 2, 1, 3, 3, 1, 2, 3, lens_flare_auto_111211x1xxx2);
  def_never_constant_p();
  def_need_long_image();
  def_image_info(0, 0, 3);
  // The shared rule that asks for argument 0 in full, since the result at a pixel may depend on
  // any part of the image. ave_in_rect, jpeg_damage, zap_to and zap_from use it too.
  def_need_rect_fun(arg0_full_need_rect_fun);

  def_node_fun("glare", 10, 0x800);
  def_10arg_names("image", "threshold", "pre_blur", "size", "brightness", "saturation", "type",
                  "convolve?", "rotate", "res_factor");
  def_10arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Image, threshold and brightness vary while size stays at 2 elements. The result has 3 elements
  // even for a grey image, and a 4-element image is listed only with 3-element threshold and
  // brightness.
  def_10arg_types(1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(1, 1, 1, 2, 3, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(3, 1, 1, 2, 3, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(1, 3, 1, 2, 1, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(1, 3, 1, 2, 3, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(3, 3, 1, 2, 3, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_10arg_types(4, 3, 1, 2, 3, 1, 1, 1, 1, 1, 3, glare_xx1xx11111);
  def_need_long_image();
  def_image_info(0, 2, 0);
  def_need_rect_fun(glare_need_rect_fun);
  def_background_pixel_fun(scale_arg0_by_arg8);

  def_node_fun("slow_in_out", 3, 0x1);
  def_3arg_names("value", "in_slowness", "out_slowness");
  def_3arg_restrictions(16, 16, 16);
  // A scalar function of its arguments alone, so it needs neither a plane layout nor any of the
  // reuse flags.
  def_3arg_types(1, 1, 1, 1, slow_in_out_111);

  // Queries of the render context. Their kernels write the node's value once,
  // during constant folding.
  def_node_fun("get_curve_val", 2, 0x0);
  def_2arg_names("param", "rel_frame");
  def_2arg_restrictions(16, 16);
  def_2arg_types(1, 1, 1, get_curve_val_x1);
  def_2arg_types(2, 1, 2, get_curve_val_x1);
  def_2arg_types(3, 1, 3, get_curve_val_x1);
  def_2arg_types(4, 1, 4, get_curve_val_x1);
  // The value depends on the current frame, so these two flags go together: the first marks it as
  // changing with time and the second keeps a stored result from being reused. get_frame_number,
  // get_time and get_percent_time carry the same pair.
  def_time_vary_p();
  def_never_cache_p();

  def_node_fun("get_frame_number", 0, 0x0);
  // With no arguments there are no names or type rows; this one call gives the result's element
  // count and then the kernel.
  def_0arg_fun(1, get_frame_number);
  def_time_vary_p();
  def_never_cache_p();

  def_node_fun("get_total_frames", 0, 0x0);
  // No time flags, since the total stays the same from frame to frame. The frame rate, aspect
  // ratio and frame size below are treated alike.
  def_0arg_fun(1, get_total_frames);

  def_node_fun("get_time", 0, 0x0);
  // The kernel is called get_frame_time although the function is get_time, so a search for one
  // name misses the other.
  def_0arg_fun(1, get_frame_time);
  def_time_vary_p();
  def_never_cache_p();

  def_node_fun("get_percent_time", 0, 0x0);
  def_0arg_fun(1, get_percent_time);
  def_time_vary_p();
  def_never_cache_p();

  def_node_fun("get_frames_per_second", 0, 0x0);
  def_0arg_fun(1, get_frames_per_second);

  def_node_fun("get_aspect_ratio", 0, 0x0);
  def_0arg_fun(1, get_aspect_ratio);

  def_node_fun("get_frame_width", 0, 0x0);
  def_0arg_fun(1, get_frame_width);

  def_node_fun("get_frame_height", 0, 0x0);
  def_0arg_fun(1, get_frame_height);

  // coerce_to only gives the result's element count.
  def_node_fun("get_bg_pixel", 2, 0x0);
  def_2arg_names("index", "coerce_to");
  def_2arg_restrictions(16, 0);
  // The result copies the count of coerce_to: 1, 3, 3 gives a 3-element pixel.
  def_2arg_types(1, 1, 1, get_bg_pixel_1x);
  def_2arg_types(1, 2, 2, get_bg_pixel_1x);
  def_2arg_types(1, 3, 3, get_bg_pixel_1x);
  def_2arg_types(1, 4, 4, get_bg_pixel_1x);
  // Lets coerce_to be used for its count without its value mattering, which fits its restriction
  // of 0 beside the 16 of index.
  def_ignore_last_arg_value();

  def_node_fun("get_frame_half_dims", 0, 0x0);
  def_0arg_fun(2, get_frame_half_dims);

  def_node_fun("get_pixel_coords_scale", 0, 0x0);
  def_0arg_fun(2, get_pixel_coords_scale);

  def_node_fun("get_max_fnoise_freq", 0, 0x0);
  def_0arg_fun(1, get_max_fnoise_freq);

  def_node_fun("get_transform_scale", 0, 0x0);
  def_0arg_fun(2, get_transform_scale);

  // Caching controls.
  def_node_fun("force_no_cache", 1, 0x1);
  def_1arg_names("value");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 2, copy_x);
  def_1arg_types(3, 3, copy_x);
  def_1arg_types(4, 4, copy_x);
  // The one difference from copy, apart from the name: same kernel, same rows and same pass_arg0,
  // but the result is not cached. There is no def_time_vary_p, because the value itself need not
  // change with time.
  def_never_cache_p();
  def_pass_arg_fun(pass_arg0);

  def_node_fun("no_pass_vars", 2, 0x1);
  def_2arg_names("value", "log_res_factor");
  // Reuses copy_x, so the value comes through unchanged. What sets this function apart is its own
  // pass-argument function, registered below.
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(2, 1, 2, copy_x);
  def_2arg_types(3, 1, 3, copy_x);
  def_2arg_types(4, 1, 4, copy_x);
  def_pass_arg_fun(no_pass_vars_pass_arg_fun);

  def_node_fun("copy", 1, 0x1);
  def_1arg_names("value");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 2, copy_x);
  def_1arg_types(3, 3, copy_x);
  def_1arg_types(4, 4, copy_x);
  def_pass_arg_fun(pass_arg0);

  // Clips read at other frames.
  def_node_fun("time_warp", 3, 0x2000);
  def_3arg_names("clip", "frame", "interp");
  def_3arg_restrictions(64, 0, 16);
  // A clip of 1, 3 or 4 elements keeps its count; there is no 2-element row. The other two
  // frame-reading functions accept the same counts.
  def_3arg_types(1, 1, 1, 1, time_warp_x11);
  def_3arg_types(3, 1, 1, 3, time_warp_x11);
  def_3arg_types(4, 1, 1, 4, time_warp_x11);
  // Differs from get_frame in the mechanism it declares: this flag here, def_need_other_frames_p
  // there. The frame argument also has restriction 0 here and 16 in get_frame, so the two entries
  // are not interchangeable.
  def_use_timewarp_p();
  def_image_info(0, 1, 0);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("get_frame", 3, 0x2000);
  def_3arg_names("clip", "frame", "interp");
  def_3arg_restrictions(64, 16, 16);
  def_3arg_types(1, 1, 1, 1, get_frame_x11);
  def_3arg_types(3, 1, 1, 3, get_frame_x11);
  def_3arg_types(4, 1, 1, 4, get_frame_x11);
  def_need_other_frames_p();
  def_image_info(0, 1, 0);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("interlace_get_frames", 8, 0x2000);
  def_8arg_names("clip0", "frame0", "field0", "clip1", "frame1", "field1", "rev_field_mode",
                 "field_dominance");
  def_8arg_restrictions(64, 16, 16, 64, 16, 16, 16, 16);
  // The two clips sit at arguments 0 and 3 and must have equal counts, which is also the result's
  // count.
  def_8arg_types(1, 1, 1, 1, 1, 1, 1, 1, 1, interlace_get_frames_x11x1111);
  def_8arg_types(3, 1, 1, 3, 1, 1, 1, 1, 3, interlace_get_frames_x11x1111);
  def_8arg_types(4, 1, 1, 4, 1, 1, 1, 1, 4, interlace_get_frames_x11x1111);
  def_need_other_frames_p();
  // Only clip0 is named as the image argument, and the background below is taken from it too.
  def_image_info(0, 1, 0);
  def_background_pixel_fun(copy_from_arg0);

  // Whole-image routines.
  def_node_fun("extract_field", 2, 0x4000);
  def_2arg_names("image", "field");
  def_2arg_restrictions(64, 16);
  def_2arg_types(1, 1, 1, extract_field_x1);
  def_2arg_types(3, 1, 3, extract_field_x1);
  def_2arg_types(4, 1, 4, extract_field_x1);
  def_image_info(0, 1, 0);
  def_background_pixel_fun(copy_from_arg0);

  // Always 1 element.
  def_node_fun("interlace", 3, 0x4000);
  def_3arg_names("frame1", "frame2", "dominance");
  def_3arg_restrictions(64, 64, 16);
  def_3arg_types(1, 1, 1, 1, interlace_xx1);
  def_3arg_types(2, 2, 1, 1, interlace_xx1);
  def_3arg_types(3, 3, 1, 1, interlace_xx1);
  def_3arg_types(4, 4, 1, 1, interlace_xx1);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("ave_in_rect", 3, 0x4000);
  def_3arg_names("image", "rect_center", "rect_size");
  def_3arg_restrictions(64, 16, 16);
  // The center and size of the rectangle have 2 elements each, and the average keeps the image's
  // count.
  def_3arg_types(1, 2, 2, 1, ave_in_rect_x22);
  def_3arg_types(2, 2, 2, 2, ave_in_rect_x22);
  def_3arg_types(3, 2, 2, 3, ave_in_rect_x22);
  def_3arg_types(4, 2, 2, 4, ave_in_rect_x22);
  def_image_info(0, 1, 0);
  // The rectangle can lie far from the pixel being computed, so the region needed cannot be
  // derived from that pixel's position and the whole image is requested.
  def_need_rect_fun(arg0_full_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("ave_in_matte", 2, 0x4000);
  def_2arg_names("image", "matte");
  def_2arg_restrictions(64, 0);
  def_2arg_types(1, 1, 1, ave_in_matte_x1);
  def_2arg_types(2, 1, 2, ave_in_matte_x1);
  def_2arg_types(3, 1, 3, ave_in_matte_x1);
  def_2arg_types(4, 1, 4, ave_in_matte_x1);
  def_image_info(0, 1, 1);
  // Image and matte are both needed in full, because each matte value weighs the image value at
  // the same place.
  def_need_rect_fun(arg0_and_arg1_full_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  // Its planes are the previous frame's output.
  def_node_fun("get_prev_dest", 1, 0x4000);
  def_1arg_names("init_value");
  // A 1-element init_value still gives 3 elements, and 4 is kept as 4.
  def_1arg_types(1, 3, get_prev_dest_x);
  def_1arg_types(3, 3, get_prev_dest_x);
  def_1arg_types(4, 4, get_prev_dest_x);
  // init_value is often constant, yet the result is the last frame's output. Folding would freeze
  // it at the initial value, and the time and cache flags below keep one frame's result from
  // serving the next.
  def_never_constant_p();
  def_time_vary_p();
  def_get_prev_dest();
  def_never_cache_p();
  def_image_info(0, 0, 3);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("jpeg_damage", 11, 0x4000);
  def_11arg_names("image", "quality", "scale_freqs", "scale_xy_freqs", "chroma_luma",
                  "error_rate", "error_density", "error_amp", "error_coherence", "seed",
                  "res_factor");
  def_11arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // The single accepted combination: a 3-element image with 3 scale_freqs and 2 elements each for
  // scale_xy_freqs, chroma_luma and res_factor. Other image counts have no row.
  def_11arg_types(3, 1, 3, 2, 2, 1, 1, 1, 1, 1, 2, 3, jpeg_damage_3);
  def_need_long_image();
  def_image_info(0, 1, 0);
  def_need_rect_fun(arg0_full_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  // Lightning.
  def_node_fun("zap", 11, 0x4000);
  def_11arg_names("start", "end", "vary_end", "bolts", "width_vary", "end_pointiness",
                  "start_len", "wrinkle_curve", "branchiness", "branch_ang_len", "seed_phase");
  def_11arg_restrictions(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Several arguments hold a pair of settings in one 2-element value, such as width_vary,
  // start_len and seed_phase, which keeps the list at 11. The result is a 1-element image.
  def_11arg_types(2, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 1, zap_x);
  def_never_constant_p();
  def_image_info(-1, 1, 0);

  def_node_fun("zap_to", 12, 0x4000);
  def_12arg_names("to_obj", "center", "radius", "bolts_points", "width_vary", "end_pointiness",
                  "start_len", "wrinkle_amp", "branchiness", "branch_ang_len", "seed_phase",
                  "threshold_show");
  def_12arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  def_12arg_types(1, 2, 1, 2, 2, 1, 2, 1, 1, 2, 2, 2, 1, zap_to_x);
  // Even with constant arguments, the bolts make the result differ between pixels, so it must not
  // be folded. zap_from and zap_from_mask are flagged for the same reason.
  def_never_constant_p();
  def_image_info(0, 1, 0);
  def_need_rect_fun(arg0_full_need_rect_fun);

  def_node_fun("zap_from", 12, 0x4000);
  def_12arg_names("from_obj", "max_len_vary", "vary_spacing", "bolts", "width_vary",
                  "end_pointiness", "start_len", "wrinkle_curve", "branchiness", "branch_ang_len",
                  "seed_phase", "threshold_show");
  def_12arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  def_12arg_types(1, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 2, 1, zap_from_x);
  def_never_constant_p();
  def_image_info(0, 1, 0);
  def_need_rect_fun(arg0_full_need_rect_fun);

  def_node_fun("zap_from_mask", 12, 0x4000);
  def_12arg_names("from_obj", "mask", "max_len_vary_spacing", "bolts", "width_vary",
                  "end_pointiness", "start_len", "wrinkle_curve", "branchiness", "branch_ang_len",
                  "seed_phase", "threshold_show");
  def_12arg_restrictions(64, 64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Adding the mask would have made 13 arguments. zap_from's max_len_vary (2 elements) and
  // vary_spacing (1) are therefore joined into one 3-element argument, which keeps the count at
  // 12.
  def_12arg_types(1, 1, 3, 1, 2, 1, 2, 2, 1, 2, 2, 2, 1, zap_from_mask_x);
  def_never_constant_p();
  def_image_info(0, 2, 0);
  def_need_rect_fun(arg0_and_arg1_full_need_rect_fun);

  def_node_fun("draw_grid", 11, 0x4000);
  def_11arg_names("boxes", "line_width", "center", "size", "z_dist", "latitude", "swing", "roll",
                  "tele_lens_width", "major_line_spacing", "major_line_width");
  def_11arg_restrictions(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // The first four arguments have 2 elements, the other seven have 1, and the grid is a 1-element
  // image.
  def_11arg_types(2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, draw_grid_x);
  def_never_constant_p();
  def_image_info(-1, 1, 0);

  // The film look and the grain change from frame to frame even with
  // constant arguments.
  def_node_fun("film_effect", 13, 0x4000);
  def_13arg_names("image", "films_fields_blur", "cc_gammas", "neg_exposure", "print_exposure",
                  "offset_scale", "glow_brightness", "glow_soft_focus", "glow_width", "grain_amp",
                  "midtones_mono", "grain_blur", "grain_misc");
  def_13arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  // Settings are packed into wide arguments: midtones_mono has 4 elements, the sum of the 3 for
  // midtones and 1 for grain_mono that grain takes separately. Any change in packing must be made
  // in the kernel as well. The two rows differ only in the image and result counts.
  def_13arg_types(3, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4, 3, film_effect_x);
  def_13arg_types(4, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4, 4, film_effect_x);
  def_never_constant_p();
  def_time_vary_p();
  def_never_cache_p();
  def_need_long_image();
  def_image_info(0, 1, 1);
  def_need_rect_fun(film_effect_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);

  def_node_fun("grain", 8, 0x4000);
  def_8arg_names("image", "grain_amp", "midtones", "darks_brights", "grain_mono", "grain_blur",
                 "grain_hold", "seed");
  def_8arg_restrictions(64, 16, 16, 16, 16, 16, 16, 16);
  // Only 3- and 4-element images are listed. The result keeps the image's count, while grain_amp,
  // midtones and grain_blur have 3 elements in both rows.
  def_8arg_types(3, 3, 3, 2, 1, 3, 1, 1, 3, grain_x);
  def_8arg_types(4, 3, 3, 2, 1, 3, 1, 1, 4, grain_x);
  def_never_constant_p();
  def_time_vary_p();
  def_never_cache_p();
  def_need_long_image();
  def_image_info(0, 1, 1);
  def_need_rect_fun(grain_need_rect_fun);
  def_background_pixel_fun(copy_from_arg0);
}
