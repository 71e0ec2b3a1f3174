// The need-rect rules of the node functions that read their arguments beyond
// their own region: blurs, glows and glints, gradients, warps, glare and the
// whole-image functions. The catalogue installs each by name
// (def_need_rect_fun); functions without one use the pass's default rule.
//
// Each rule turns the constant values of its arguments into whole-pixel
// reaches with the saturating helpers of need_rect.h (64-bit products,
// distances never negative), then grows, fills or copies the rects of the
// arguments it names; the other arguments get nothing from it. Argument
// numbers below are the catalogue's.
#include <algorithm>
#include <cstdlib>

#include "evaluator/need_rect.h"
#include "evaluator/render_context.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/fixmath.h"

namespace {

fix value_of(const node *n, int k, int e) { return need_rect_arg_value(n, k, e); }

// A distance term: negative distances count as 0.
int64_t nonneg(int64_t v) { return v < 0 ? 0 : v; }

// fix_mult_safe of two distance terms, never negative.
int32_t mult_reach(int32_t a, int32_t b) {
  return static_cast<int32_t>(nonneg(fix_mult_safe(a, b)));
}

// grow(image k, pix(hx), pix(aspect(hy))) for fix distances hx, hy.
void grow_by_distance(node *n, int k, int64_t hx, int64_t hy) {
  need_rect_grow(n, k, need_rect_pix(nonneg(hx)),
                 need_rect_pix(need_rect_aspect(need_rect_sat(nonneg(hy)))));
}

// The rule of the blurs whose amount argument gives the x and y radii.
void grow_by_amount(node *n, int image, int amount) {
  grow_by_distance(n, image, need_rect_scaled(value_of(n, amount, 0)),
                   need_rect_scaled(value_of(n, amount, 1)));
}

// The gradient rule: the pre-blur radius and one more pixel for the
// difference, in both directions.
void grow_by_pre_blur_and_one(node *n, int image, int pre_blur) {
  const int32_t h = static_cast<int32_t>(nonneg(need_rect_scaled(value_of(n, pre_blur, 0))));
  need_rect_grow(n, image, need_rect_pix(h) + 1, need_rect_pix(need_rect_aspect(h)) + 1);
}

// The largest of components `first` .. `last` of argument k, and of floor.
fix largest_component(const node *n, int k, int first, int last, fix floor) {
  fix m = floor;
  for (int e = first; e <= last; e++) m = std::max(m, value_of(n, k, e));
  return m;
}

// The pre-blur reach of the glints, (pre_blur * W) >> 5 fix pixels.
int32_t glint_pre_blur(const node *n) {
  return static_cast<int32_t>(nonneg(need_rect_times_width(value_of(n, 2, 0), 5)));
}

// grow(image, pix(pre + ray reach h), pix(aspect(pre + ray reach v))) with
// the ray reaches base * the largest horizontal and vertical ray sizes
// (components 0, 2, 3 and 1, 2, 3 of ray_sizes, argument 5). On tall pixels
// the diagonal streaks, two columns a row, take the half rows between pixel
// centres as means of a pixel and the row above or below it: one row more.
void grow_by_glint_rays(node *n, int32_t pre, int32_t base) {
  const fix rh = std::max({value_of(n, 5, 0), value_of(n, 5, 2), value_of(n, 5, 3)});
  const fix rv = std::max({value_of(n, 5, 1), value_of(n, 5, 2), value_of(n, 5, 3)});
  const int64_t hx = static_cast<int64_t>(pre) + mult_reach(base, rh);
  const int64_t hy = static_cast<int64_t>(pre) + mult_reach(base, rv);
  const int64_t rows = need_rect_pix(need_rect_aspect(need_rect_sat(nonneg(hy))));
  need_rect_grow(n, 0, need_rect_pix(nonneg(hx)), need_rect_sat(rows + (anamorphic_p ? 1 : 0)));
}

}  // namespace

// --- Blurs ----------------------------------------------------------------

// blur (image 0, amount 1).
void blur_need_rect_fun(node *n) { grow_by_amount(n, 0, 1); }

// blur_channels (image 0, amount 1, channel_amount 2): the amount scaled by
// the largest channel amount over the node's elements.
void blur_channels_need_rect_fun(node *n) {
  const int last = std::clamp<int>(n->elnum, 1, 4) - 1;
  const fix m = largest_component(n, 2, 0, last, 0);
  grow_by_distance(n, 0, mult_reach(need_rect_scaled(value_of(n, 1, 0)), m),
                   mult_reach(need_rect_scaled(value_of(n, 1, 1)), m));
}

// masked_blur (image 0, mask 1, amount 2): image and mask by the amount.
void masked_blur_need_rect_fun(node *n) {
  grow_by_amount(n, 0, 2);
  grow_by_amount(n, 1, 2);
}

// z_blur (image 0, zbuffer 1, blur_near 4, blur_far 5, combine 7): the
// image by the larger of the two radii's magnitudes. Blended smoothly
// (combine 1.0 or more), the blurs are mixed by the depth where the output
// is; composited in layers (combine below 1.0), the depth buffer becomes the
// layers' masks, which are blurred with the layers, so the depth is read as
// far as the image.
void depth_cue_blur_need_rect_fun(node *n) {
  const int64_t hx = std::max(std::llabs(need_rect_scaled(value_of(n, 4, 0))),
                              std::llabs(need_rect_scaled(value_of(n, 5, 0))));
  const int64_t hy = std::max(std::llabs(need_rect_scaled(value_of(n, 4, 1))),
                              std::llabs(need_rect_scaled(value_of(n, 5, 1))));
  grow_by_distance(n, 0, hx, hy);
  if ((value_of(n, 7, 0) >> 12) != 0)
    need_rect_same(n, 1);
  else
    grow_by_distance(n, 1, hx, hy);
}

// band_pass (image 0, blur_amount1 1, blur_amount2 2): the larger blur.
void band_pass_need_rect_fun(node *n) {
  grow_by_distance(n, 0,
                   std::max(need_rect_scaled(value_of(n, 1, 0)), need_rect_scaled(value_of(n, 2, 0))),
                   std::max(need_rect_scaled(value_of(n, 1, 1)), need_rect_scaled(value_of(n, 2, 1))));
}

// sharpen (image 0, granularity 2, one value for both axes).
void sharpen_need_rect_fun(node *n) {
  const int32_t h = need_rect_scaled(value_of(n, 2, 0));
  grow_by_distance(n, 0, h, h);
}

// --- Gradients --------------------------------------------------------------

// grad, edge_detect, grad_direction (image 0, pre_blur 1).
void grad_need_rect_fun(node *n) { grow_by_pre_blur_and_one(n, 0, 1); }
void edge_detect_need_rect_fun(node *n) { grow_by_pre_blur_and_one(n, 0, 1); }
void grad_direction_need_rect_fun(node *n) { grow_by_pre_blur_and_one(n, 0, 1); }

// grad_in_direction (image 0, direction 1, pre_blur 2).
void grad_in_direction_need_rect_fun(node *n) {
  grow_by_pre_blur_and_one(n, 0, 2);
  need_rect_same(n, 1);
}

// emboss (height_map 0, pre_blur 1, surface_color 3).
void emboss_need_rect_fun(node *n) {
  grow_by_pre_blur_and_one(n, 0, 1);
  need_rect_same(n, 3);
}

// grad_for_mipmap (image 0): one pixel each way.
void grad_for_mipmap_need_rect_fun(node *n) { need_rect_grow(n, 0, 1, 1); }

// --- Glows and glints -------------------------------------------------------

// glow (image 0, width_xy 2, width 3): the largest width (at most 64.0) as a
// frame distance, scaled per axis by width_xy.
void glow_need_rect_fun(node *n) {
  const fix m = need_rect_cap(largest_component(n, 3, 0, 2, INT32_MIN));
  const int32_t base = static_cast<int32_t>(nonneg(need_rect_times_width(m, 3)));
  grow_by_distance(n, 0, mult_reach(base, value_of(n, 2, 0)), mult_reach(base, value_of(n, 2, 1)));
}

// glint (image 0, pre_blur 2, size 3, ray_sizes 5).
void glint_need_rect_fun(node *n) {
  const fix m = need_rect_cap(largest_component(n, 3, 0, 2, INT32_MIN));
  const int32_t base = static_cast<int32_t>(nonneg(need_rect_times_width(m, 3)));
  grow_by_glint_rays(n, glint_pre_blur(n), base);
}

// rainbow_glint (image 0, pre_blur 2, size 3, ray_sizes 5, color_spread 7):
// the glint size (half the glint's scale) widened by the colour spread.
void rainbow_glint_need_rect_fun(node *n) {
  const int32_t s =
      static_cast<int32_t>(nonneg(need_rect_times_width(need_rect_cap(value_of(n, 3, 0)), 4)));
  const int32_t c = need_rect_sat(std::max(std::llabs(value_of(n, 7, 0)), std::llabs(value_of(n, 7, 1))));
  const int32_t t = need_rect_sat(static_cast<int64_t>(s) + mult_reach(c, s));
  grow_by_glint_rays(n, glint_pre_blur(n), t);
}

// glare (image 0, pre_blur 2, size 3, type 6, convolve? 7, res_factor 9).
// Glares drawn at the centroids of bright regions can land anywhere, so that
// path needs the whole image while rendering. So does a convolution that
// first weighs its cost (convolve? 1), which counts the bright pixels of the
// whole frame, and any glare made at a reduced level (res_factor 1 to 4, or
// one that varies), whose 2:1 grid starts at the frame's corner and not the
// region's. A convolved glare at full resolution (and any glare while the
// output's domain of definition is computed) reaches the largest radius of
// its glare type, scaled by size, plus the pre-blur; at a reduced level L the
// reduced mask's rounding, the 2:1 averages and the interpolation back up
// reach 3 * 2^L pixels further.
void glare_need_rect_fun(node *n) {
  const int convolve = value_of(n, 7, 0) >> 12;
  const node *res = n->arg_number > 9 ? n->args[9] : nullptr;
  int level = 0;
  if (res != nullptr)
    level = (res->flags & NODE_CONSTANT_P) ? std::clamp(value_of(n, 9, 0) >> 12, 0, 4) : 4;
  if (computing_out_dod == 0 && (convolve <= 0 || convolve == 1 || level > 0)) {
    need_rect_full(n, 0);
    return;
  }
  float radius = 0.0f;
  if (glare_max_radius_hook == nullptr ||
      glare_max_radius_hook(value_of(n, 6, 0) >> 12, &radius) == 0) {
    need_rect_full(n, 0);  // no description to bound the reach by
    return;
  }
  if (radius < 0.0f) radius = 0.0f;  // a NaN radius passes through and reads as unbounded
  const float sx =
      static_cast<float>(nonneg(need_rect_times_width(value_of(n, 3, 0), 2))) * (1.0f / 4096.0f);
  const float sy =
      static_cast<float>(nonneg(need_rect_times_width(value_of(n, 3, 1), 2))) * (1.0f / 4096.0f);
  const float e = static_cast<float>(need_rect_pix(need_rect_times_width(value_of(n, 2, 0), 5)));
  const float f = nonsquare_pixels_p ? inv_y_scale : 1.0f;
  const int32_t dx = need_rect_float_reach(sx * radius + 1.5f + e);
  const int32_t dy = need_rect_float_reach((sy * radius + 1.5f + e) * f);
  const int64_t more = level > 0 ? int64_t{3} << level : 0;
  need_rect_grow(n, 0, need_rect_sat(static_cast<int64_t>(dx) + 1 + more),
                 need_rect_sat(static_cast<int64_t>(dy) + 1 + more));
}

// --- Warps ------------------------------------------------------------------

namespace {

// The levels of a filtered warp (warp and warp_rel with filter 3 above 0, or
// a filter that varies) come from the differences of each pixel's coordinates
// with its neighbours': the coordinates are needed one pixel beyond the
// output, so a region's edge takes the same level as in the whole frame. The
// whole frame's edge reads no neighbour beyond the display frame, so neither
// does the extra pixel.
void grow_filtered_warp_coords(node *n) {
  const node *filter = n->arg_number > 3 ? n->args[3] : nullptr;
  if (filter == nullptr) return;
  if ((filter->flags & NODE_CONSTANT_P) && value_of(n, 3, 0) <= 0) return;
  rect *coords = need_rect_of_arg(n, 1);
  if (coords == nullptr || n->need_rect == nullptr || n->need_rect->empty) return;
  rect g = *n->need_rect;
  if (g.x0 > 0) g.x0--;
  if (g.y0 > 0) g.y0--;
  if (g.x1 < display_width - 1 && g.x1 < RECT_UNBOUNDED) g.x1++;
  if (g.y1 < display_height - 1 && g.y1 < RECT_UNBOUNDED) g.y1++;
  rect_union(&g, coords);
}

}  // namespace

// The warps, by the argument number of their wrap argument.
void warp_wrap2_need_rect_fun(node *n) {
  set_warp_need_rect(n, 2);
  grow_filtered_warp_coords(n);
}
void warp_wrap3_need_rect_fun(node *n) { set_warp_need_rect(n, 3); }
void warp_wrap4_need_rect_fun(node *n) { set_warp_need_rect(n, 4); }
void warp_wrap5_need_rect_fun(node *n) { set_warp_need_rect(n, 5); }
void warp_wrap6_need_rect_fun(node *n) { set_warp_need_rect(n, 6); }
void warp_wrap9_need_rect_fun(node *n) { set_warp_need_rect(n, 9); }

// blur_warp (image 0, from 1, to 2, ends 3, scale 4, wrap 5, subpixel 6,
// log_res_factor 7): the warp rule, and at a reduced level L (b = 2^L) the
// segments' arguments are read on the reduced grid, whose crop starts b
// reduced pixels left of the region's and reaches one reduced pixel past it
// on each side, each grid point reading b / 2 pixels right of its corner:
// the arguments are needed b * b + b pixels around the output. A level that
// varies is taken at its largest, 4.
void blur_warp_need_rect_fun(node *n) {
  set_warp_need_rect(n, 5);
  const node *level = n->arg_number > 7 ? n->args[7] : nullptr;
  if (level == nullptr) return;
  int L = 4;
  if (level->flags & NODE_CONSTANT_P) L = std::clamp(need_rect_arg_value(n, 7, 0) >> 12, 0, 4);
  if (L == 0) return;
  const int32_t b = 1 << L;
  for (int k = 1; k < 7; k++) need_rect_grow(n, k, b * b + b, b * b + b);
}

// warp_rel (image 0, coords 1, wrap 2, filter 3). With a constant offset and
// filter 0 (bilinear reads), output pixel p reads the image at p + offset and
// at the next pixel right and up, so the image is needed at the output region
// and at that region moved by the offset in whole pixels, rounded down, and
// one pixel before it. The
// offset is in frame units, 2.0 to the frame width: W * offset / 8192 pixels.
// A wrapping axis still needs one whole display frame. A positive filter
// selects filtered reads, which the shift does not bound; those and any
// varying offset follow the shared warp rule, as does a negative filter.
void warp_rel_need_rect_fun(node *n) {
  const node *coords = n->arg_number > 1 ? n->args[1] : nullptr;
  if (coords == nullptr || !(coords->flags & NODE_CONSTANT_P) || value_of(n, 3, 0) != 0) {
    set_warp_need_rect(n, 2);
    grow_filtered_warp_coords(n);
    return;
  }
  const int32_t ox = need_rect_times_width(value_of(n, 1, 0), 13);
  const int32_t oy = need_rect_times_width(value_of(n, 1, 1), 13);
  need_rect_same(n, 0);
  rect *image = need_rect_of_arg(n, 0);
  if (image == nullptr) return;
  rect_shift_and_union(n->need_rect, ox, oy, image);
  // The sampler's position is the offset in fix frame units mapped through
  // 16-bit frame fractions, which can land a hair below the whole-pixel
  // offset: the pixel before it is read too (with a weight near zero).
  rect_shift_and_union(n->need_rect, ox - 1, oy - 1, image);
  if (value_of(n, 2, 0) > 0 && display_width > 0) {
    image->x0 = 0;
    image->x1 = static_cast<int16_t>(std::min(display_width - 1, RECT_UNBOUNDED));
  }
  if (value_of(n, 2, 1) > 0 && display_height > 0) {
    image->y0 = 0;
    image->y1 = static_cast<int16_t>(std::min(display_height - 1, RECT_UNBOUNDED));
  }
}

// --- Film look and grain ---------------------------------------------------

// film_effect (image 0, films_fields_blur 1, glow_brightness 6,
// glow_soft_focus 7, glow_width 8, grain_blur 11): the input blur, the glow
// and the grain blur run one after the other, so their reaches add up; a kept
// or merged field reads one row more above and below.
void film_effect_need_rect_fun(node *n) {
  int64_t reach = nonneg(need_rect_scaled(value_of(n, 1, 3)));
  bool glow = value_of(n, 7, 0) > 0;
  for (int c = 0; c < 3; c++) glow = glow || value_of(n, 6, c) > 0;
  if (glow)
    reach += nonneg(need_rect_times_width(largest_component(n, 8, 0, 2, 0), 3));
  reach += nonneg(need_rect_scaled(largest_component(n, 11, 0, 2, 0)));
  const int32_t r = need_rect_sat(reach);
  const int32_t rows = (value_of(n, 1, 2) >> 12) != 0 ? 1 : 0;
  need_rect_grow(n, 0, need_rect_pix(r) + 1,
                 need_rect_sat(int64_t{need_rect_pix(need_rect_aspect(r))} + 1 + rows));
  copy_node_need_rect_to_args(n, 1);
}

// grain (image 0, grain_blur 5): the grain blur's reach, one row more for the
// rows mixed into a field's grain.
void grain_need_rect_fun(node *n) {
  const int32_t r = need_rect_sat(nonneg(need_rect_scaled(largest_component(n, 5, 0, 2, 0))));
  need_rect_grow(n, 0, need_rect_pix(r) + 1, need_rect_pix(need_rect_aspect(r)) + 2);
  copy_node_need_rect_to_args(n, 1);
}

// --- Whole-image functions --------------------------------------------------

// lens_flare_auto, ave_in_rect, jpeg_damage, zap_to, zap_from: the image
// everywhere, the other arguments where the output is.
void arg0_full_need_rect_fun(node *n) {
  need_rect_full(n, 0);
  copy_node_need_rect_to_args(n, 1);
}

// drops, ave_in_matte, zap_from_mask: the first two arguments everywhere.
void arg0_and_arg1_full_need_rect_fun(node *n) {
  need_rect_full(n, 0);
  need_rect_full(n, 1);
}

// paint, edge_dist: the image everywhere.
void paint_need_rect_fun(node *n) { need_rect_full(n, 0); }
void edge_dist_need_rect_fun(node *n) { need_rect_full(n, 0); }
