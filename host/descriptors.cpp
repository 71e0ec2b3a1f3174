// The raster and render descriptors of the engine, filled from the host's
// image plugs and buffer descriptors: sizes and boxes, pixel types from the
// bytes per channel and the channels, the constant background colour and the
// channels the engine must treat as constant.
//
// Host boxes have exclusive upper ends; the engine's boxes are inclusive.
// Host buffers hold four samples per pixel, so every pixel type here has
// 4 x bytes per channel bytes per pixel.
#include <cmath>
#include <cstring>
#include <string>

#include "evaluator/raster.h"
#include "evaluator/setup.h"
#include "host/vazadara_base.h"
#include "language/config.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "runtime/fixmath.h"
#include "runtime/luts.h"

namespace {

// Turns each plug into a raster descriptor in a fixed order: the background colour first, then the
// channel types, which read that colour, and last the box and stride. Inputs are packed into
// consecutive slots, so a slot number can differ from the input number, while plugs and fetched
// buffers are still looked up by input number. The render descriptor is built separately from the
// output size and pixel scales; the temp-image box starts from its crop box, and the display
// globals take their frame size from it.
enum BaseType { BASE_NONE, BASE_LA, BASE_L, BASE_A, BASE_RGBA, BASE_RGB };

// Pixel type and channel set of a base type at a slot width; PTYPE_NONE for
// a width other than 1, 2 or 4.
int32_t base_ptype(BaseType t, int bytes) {
  // Rows follow the order of BaseType and columns the widths 1, 2 and 4, so a new enumerator needs
  // its row at the same position here and in base_cset.
  static const int32_t by_bytes[6][3] = {
      {PTYPE_NONE, PTYPE_NONE, PTYPE_NONE}, {PTYPE_LA8, PTYPE_LA16, PTYPE_LAF},
      {PTYPE_L8, PTYPE_L16, PTYPE_LF},      {PTYPE_A8, PTYPE_A16, PTYPE_AF},
      {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF}, {PTYPE_RGB8, PTYPE_RGB16, PTYPE_RGBF},
  };
  int col = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1;
  return col < 0 ? PTYPE_NONE : by_bytes[t][col];
}

int32_t base_cset(BaseType t) {
  static const int32_t sets[6] = {CSET_NONE, CSET_LA, CSET_L, CSET_A, CSET_RGBA, CSET_RGB};
  return sets[t];
}

// The tolerance is absolute and suits colours around 0 to 1. A NaN on either side compares as not
// near.
bool near(float a, float b) { return std::fabs(a - b) < 0.0001f; }

// An input LUT entry for a background component.
float lut_component(float c) {
  // The table is read at indices 0 to 4096 inclusive, so it needs 4097 entries. A component of 0.5
  // reads entry 2048, and the entry divided by 4096 is the result.
  int32_t i;
  if (!(c >= 0.0f))
    i = 0;  // below 0, and NaN
  else if (c > 1.0f)
    i = 4096;
  else
    i = float_to_int_sat(c * 4096.0f);
  if (i < 0) i = 0;
  if (i > 4096) i = 4096;
  return (float)input_lut_4096[i] / 4096.0f;
}

// The negated test also catches NaN, which becomes 0 just as negative values do.
float clamp01(float c) {
  if (!(c >= 0.0f)) return 0.0f;
  return c > 1.0f ? 1.0f : c;
}

// All five components count, depth included, so a black background with a non-zero depth is not
// zero.
bool bpixel_zero_p(const float *bp) {
  for (int k = 0; k < 5; k++)
    if (bp[k] != 0.0f) return false;
  return true;
}

}  // namespace

// The constant colour of a descriptor from the plug's background pixel.
void shake_set_raster_info_bpixel(Q_RasterInfo *info, NRiIPlug *plug) {
  // The host's pixel is ordered alpha, blue, green, red, depth, the reverse of the usual colour
  // order.
  const float *bp = plug->getBPixel();
  float a = bp[0], b = bp[1], g = bp[2], r = bp[3];
  // The table also limits its input, so it replaces the clamp. Without it, integer plugs are
  // clamped to 0 to 1 because their samples cannot hold more, while float plugs keep values
  // outside that range. Depth is passed on unchanged in every case.
  if (use_input_lut && input_lut_4096) {
    r = lut_component(r);
    g = lut_component(g);
    b = lut_component(b);
    a = lut_component(a);
  } else if (plug->bytes()->asInt() != 4) {
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
    a = clamp01(a);
  }
  info->const_r = r;
  info->const_g = g;
  info->const_b = b;
  info->const_a = a;
  info->const_z = bp[4];
}

// An input counts as present with active channels, a non-zero background or a non-null domain. A
// plug with no channels but a coloured background therefore still takes part as a constant image.
bool Q_VazadaraBase::input_present_p(int i) {
  NRiIPlug *in = getInput(i);
  if (!in) return false;
  if (in->active()->asInt() != 0) return true;
  if (!bpixel_zero_p(in->getBPixel())) return true;
  return !in->getDod().isNull();
}

// Counts the slots taken by the inputs before i. A required input takes one even when absent; an
// absent optional input takes none. With inputs 0 and 2 present and 1 optional and absent, the
// results are 0, -1 and 1. An index outside the inputs gives -1, and without a table only present
// inputs count.
int Q_VazadaraBase::input_slot(int i) {
  EffectTable *t = table();
  int slot = 0;
  for (int j = 0; j <= i && j < getNbInputs(); j++) {
    bool takes = input_present_p(j) || (t && !table_is_input_i_optional(t, j));
    if (j == i) return takes ? slot : -1;
    if (takes) slot++;
  }
  return -1;
}

// Picks a base type from the channel mask, then, for inputs only, adds channels the effect needs
// but the input lacks. Each added channel also gets its constbg bit, since the input has no
// samples for it. The constant colour must already be set, because steps 3 and 4 compare it.
void Q_VazadaraBase::shake_set_raster_info_rptypes(Q_RasterInfo *info, NRiIPlug *plug, bool is_output,
                                                   int index) {
  int bytes = plug->bytes()->asInt();
  info->bits_per_channel = 8 * bytes;
  info->bytes_per_pixel = 4 * bytes;

  int m, m2 = 0;
  if (is_output) {
    m = plug->active()->asInt();
  } else {
    // m is what the input delivers now; m2 asks the same with every channel active. Steps 2 and 3
    // use m2 to learn whether the missing channel would be taken at all. A q of -1 sets no limit
    // from the output's request.
    int q = use_requested_channels ? output_plug->requested()->asInt() : -1;
    m = get_input_channel_mask(index, plug->active()->asInt(), q);
    m2 = get_input_channel_mask(index, -1, q);
  }
  // Depth plays no part in the choice. The exact masks 5, 4 and 1 are tested before the broader
  // ones, so that mask 5 gives LA and does not reach the test for RGBA.
  int k = m & ~HOST_CHAN_Z;
  BaseType base = BASE_NONE;
  if (k == 5)
    base = BASE_LA;
  else if (k == 4)
    base = BASE_L;
  else if (k == 1)
    base = BASE_A;
  else if ((m & HOST_CHAN_A) && (m & HOST_CHAN_RGB))
    base = BASE_RGBA;
  else if (!(m & HOST_CHAN_A) && (m & HOST_CHAN_RGB))
    base = BASE_RGB;
  int32_t ptype = base_ptype(base, bytes);
  // A mask without colour or alpha, or an unsupported width, leaves the type and channel set as
  // they were; step 6 catches the case where the set is still empty.
  if (ptype != PTYPE_NONE) {
    info->ptype = ptype;
    info->channel_set = base_cset(base);
  }

  genotype *g = selected_genotype();
  EffectTable *t = table();
  if (!is_output && g && t) {
    const char *name = table_get_input_name_i(t, index);
    std::string in_name = name ? name : "";
    const char *plugin = globals && globals->name ? globals->name : "";
    int vlen = input_name_to_vlen(g, in_name.c_str(), plugin);

    // 1. The source's alpha affects the colour: the effect reads an alpha.
    if ((g->effect_flags & EFFECT_SOURCE_ALPHA_AFFECTS_RGB) && !(ptype_channels(info->ptype) & CHANNEL_ALPHA) &&
        in_name == "Source") {
      raster_add_alpha(info);
      info->constbg |= CONSTBG_ALPHA;
    }
    // 2. The effect makes alpha where the input has none.
    if ((g->effect_flags & EFFECT_GENERATES_ALPHA) && (m2 & HOST_CHAN_A) && vlen == 4 &&
        !(raster_channels(info) & CHANNEL_ALPHA)) {
      raster_add_alpha(info);
      info->constbg |= CONSTBG_ALPHA;
    }
    // 3. The effect makes colour where the input has none.
    if ((g->effect_flags & EFFECT_GENERATES_COLOR) && (m2 & HOST_CHAN_RGB) && vlen > 1 && (k == 0 || k == 1)) {
      // Equal components fit in one luma channel: 0.5, 0.5, 0.5 adds luma, while 0.5, 0.5, 0.6
      // needs full RGB to keep its tint.
      bool grey = near(info->const_r, info->const_g) && near(info->const_r, info->const_b);
      if (grey) {
        raster_add_luma(info);
        info->constbg |= CONSTBG_LUMA;
      } else {
        raster_add_rgb(info);
        info->constbg |= CONSTBG_RGB;
      }
    }
    // 4. A foreground without a usable matte takes its background alpha.
    if (g->rgba_mode == RGBA_OK && !near(info->const_a, 1.0f) && (m2 & HOST_CHAN_A) && in_name == "Foreground" &&
        !(m & HOST_CHAN_A)) {
      int mi = table_get_input_index(t, "Matte");
      NRiIPlug *matte = mi >= 0 ? getInput(mi) : nullptr;
      // The same three conditions as input_present_p, so a matte that is only a constant
      // background counts as usable.
      bool usable = matte && (matte->active()->asInt() != 0 || !bpixel_zero_p(matte->getBPixel()) ||
                              !matte->getDod().isNull());
      if (!usable) {
        raster_add_alpha(info);
        info->constbg |= CONSTBG_ALPHA;
      }
    }
    // 5. Two combined inputs give each other the channels one lacks.
    if ((g->more_flags & MORE_COMBINES_2_INPUTS) && (index == 0 || index == 1)) {
      // Maps 0 to 1 and 1 to 0, giving the partner input. The partner's mask is taken without the
      // output's request, and a missing partner counts as having no channels.
      int o = 1 - index;
      NRiIPlug *op = getInput(o);
      int om = op ? get_input_channel_mask(o, op->active()->asInt(), -1) : 0;
      NRiIPlug *p2 = getInput(2);
      // The third input can only cause alpha to be added; the colour tests below look at the
      // partner alone.
      int x = (g->n_inputs > 2 && p2) ? get_input_channel_mask(2, p2->active()->asInt(), -1) : 0;
      if (!(m & HOST_CHAN_A) && ((om | x) & HOST_CHAN_A)) {
        raster_add_alpha(info);
        info->constbg |= CONSTBG_ALPHA;
      }
      if (!(m & HOST_CHAN_RGB)) {
        // With alpha alone here and full RGB on the partner, this input gets constant RGB. The
        // constbg test keeps the luma that step 3 may have added from being joined by RGB.
        if ((om & HOST_CHAN_RGB) == HOST_CHAN_RGB && !(info->constbg & CONSTBG_LUMA)) {
          raster_add_rgb(info);
          info->constbg |= CONSTBG_RGB;
        } else if ((om & HOST_CHAN_RGB) == HOST_CHAN_G && !(info->constbg & CONSTBG_LUMA)) {
          raster_add_luma(info);
          info->constbg |= CONSTBG_LUMA;
        }
      }
      if (k == 4 && (om & HOST_CHAN_A)) {
        raster_add_alpha(info);
        info->constbg |= CONSTBG_ALPHA;
      }
      if (k == 1) {
        if ((om & HOST_CHAN_RGB) == HOST_CHAN_G && !(info->constbg & CONSTBG_RGB)) {
          raster_add_luma(info);
          info->constbg |= CONSTBG_LUMA;
        } else if (om == HOST_CHAN_RGB && !(info->constbg & CONSTBG_LUMA)) {
          raster_add_rgb(info);
          info->constbg |= CONSTBG_RGB;
        }
      }
      if (k == HOST_CHAN_RGB && om == HOST_CHAN_A) {
        raster_add_alpha(info);
        info->constbg |= CONSTBG_ALPHA;
      }
    }
  }

  // 6. Nothing chosen: RGB.
  if (info->channel_set == CSET_NONE) {
    // Reached, for example, by an input whose mask is 0 and that no step extended. Widths other
    // than 2 and 4 take the 8-bit type.
    info->channel_set = CSET_RGB;
    info->ptype = bytes == 2 ? PTYPE_RGB16 : bytes == 4 ? PTYPE_RGBF : PTYPE_RGB8;
  }
}

namespace {

// The descriptor's box: the columns of the host box (x2 exclusive), and its
// rows, or the rows of the buffer when there is one and rows_from_box is
// false.
void set_raster_box(Q_RasterInfo *info, const NRiIRect &box, const NRiIBuf *buf, bool rows_from_box) {
  // A host box from 10 to 20 becomes columns 10 to 19 with width 10.
  info->x0 = box.x1;
  info->x1 = box.x2 - 1;
  info->width = box.x2 - box.x1;
  if (rows_from_box || !buf) {
    info->y0 = box.y1;
    info->y1 = box.y2 - 1;
  } else {
    // Rows then describe what the buffer holds: first row 4 with 8 rows gives 4 to 11. The columns
    // still come from the box.
    info->y0 = buf->firstRow;
    info->y1 = buf->firstRow + buf->rows - 1;
  }
  info->height = info->y1 - info->y0 + 1;
}

}  // namespace

// The clearing must come first: the type step adds bits to constbg and tests whether channel_set
// is still empty, so leftovers from an earlier fill would change its result.
void Q_VazadaraBase::shake_set_raster_info_common(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                                  bool is_output, int index) {
  memset(info, 0, sizeof *info);
  info->sample_step = 1;
  info->stride = buf ? buf->rowPad : 0;
  shake_set_raster_info_bpixel(info, plug);
  shake_set_raster_info_rptypes(info, plug, is_output, index);
}

void Q_VazadaraBase::shake_set_raster_info_from_roi(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                                    bool rows_from_roi, bool is_output, bool keep_types,
                                                    int index) {
  // With keep_types the descriptor must already have been filled once, since only its box and
  // stride are renewed.
  if (!keep_types) shake_set_raster_info_common(info, plug, buf, is_output, index);
  int channels = is_output ? plug->requested()->asInt() : plug->active()->asInt();
  if (channels == 0) {
    // Without channels the box is empty, but colour and types stay valid for use as a constant
    // image. The zero width and height mark this; the inclusive corners alone would describe one
    // pixel.
    info->width = info->height = 0;
    info->x0 = info->y0 = info->x1 = info->y1 = 0;
    return;
  }
  NRiIRect roi = plug->getRoi();
  // The stride follows the buffer of every call, so a tile whose buffer has
  // another row padding is never read with the first tile's.
  info->stride = buf ? buf->rowPad : 0;
  set_raster_box(info, roi, buf, rows_from_roi);
}

// Unlike the ROI variant, this one fills the types on every call and sets the box even when the
// plug has no channels.
void Q_VazadaraBase::shake_set_raster_info_from_dod(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                                    bool rows_from_dod, bool is_output, int index) {
  shake_set_raster_info_common(info, plug, buf, is_output, index);
  NRiIRect dod = plug->getDod();
  set_raster_box(info, dod, buf, rows_from_dod);
}

// Returns 0 and leaves the descriptor untouched when the output has no buffer yet, else 1.
int Q_VazadaraBase::set_dest_rinfo() {
  NRiIBuf *ob = static_cast<NRiIBuf *>(output_plug->buffer()->asPtr());
  if (!ob) return 0;
  shake_set_raster_info_from_roi(dest_raster_info, output_plug, ob, true, true, false, 0);
  // The types came from the active channels, so alpha that nobody requested is taken out here.
  // This has to follow the fill above, which would bring it back.
  if (!(output_plug->requested()->asInt() & HOST_CHAN_A)) raster_remove_alpha(dest_raster_info);
  return 1;
}

// Fills slots in input order, stepping over inputs that take none. An input without a fetched
// buffer gets stride 0 and takes its rows from the ROI even when rows_from_roi is false.
int Q_VazadaraBase::set_input_rinfos(bool rows_from_roi) {
  int slot = 0;
  for (int i = 0; i < getNbInputs() && slot < N_INPUT_RASTERS; i++) {
    if (input_slot(i) < 0) continue;
    NRiIBuf *buf = i < fetch_requests.getLength() ? fetch_requests[i] : nullptr;
    shake_set_raster_info_from_roi(&input_raster_infos[slot], getInput(i), buf, rows_from_roi, false, false, i);
    slot++;
  }
  // Clears the slots left over, up to the larger of the two input counts, so that no descriptor
  // from an earlier setup remains. With a maximum of 3, 2 inputs and 1 slot filled, slots 1 and 2
  // are cleared.
  int n = globals ? globals->max_n_inputs : 0;
  if (n < getNbInputs()) n = getNbInputs();
  for (int s = slot; s < n && s < N_INPUT_RASTERS; s++) memset(&input_raster_infos[s], 0, sizeof(Q_RasterInfo));
  return 1;
}

// Renews only colours and types; the boxes and strides of the filled slots stay as they were. It
// walks the inputs just as set_input_rinfos does, so both agree on the slots.
int Q_VazadaraBase::set_input_rinfos_bpixel_and_rptypes() {
  int slot = 0;
  for (int i = 0; i < getNbInputs() && slot < N_INPUT_RASTERS; i++) {
    if (input_slot(i) < 0) continue;
    shake_set_raster_info_bpixel(&input_raster_infos[slot], getInput(i));
    shake_set_raster_info_rptypes(&input_raster_infos[slot], getInput(i), false, i);
    slot++;
  }
  int n = globals ? globals->max_n_inputs : 0;
  if (n < getNbInputs()) n = getNbInputs();
  for (int s = slot; s < n && s < N_INPUT_RASTERS; s++) memset(&input_raster_infos[s], 0, sizeof(Q_RasterInfo));
  return 1;
}

namespace {

// The genotype's image-source mark: some node evaluates into whole images,
// so an effect without inputs needs its temp images over the whole frame.
bool image_source_p(const genotype *g) {
  for (int i = 0; i < g->n_nodes; i++)
    if (g->nodes[i].type == NODE_FUNCTION && g->nodes[i].image_fun) return true;
  return false;
}

// Widens the first box to enclose the second. Both have inclusive ends, so a host box must have 1
// taken off its upper ends first.
void grow(int &x0, int &y0, int &x1, int &y1, int a0, int b0, int a1, int b1) {
  if (a0 < x0) x0 = a0;
  if (b0 < y0) y0 = b0;
  if (a1 > x1) x1 = a1;
  if (b1 > y1) y1 = b1;
}

}  // namespace

// Starts from the crop box and widens it to the region of every input that has pixels, then to the
// whole frame for effects that need it. Box, size and sample format are written; the other fields
// of temp keep their values.
void Q_VazadaraBase::shake_compute_temp_rinfo(const Q_RenderInfo *ri, Q_RasterInfo *temp) {
  int x0 = ri->crop_x0, y0 = ri->crop_y0, x1 = ri->crop_x1, y1 = ri->crop_y1;
  for (int i = 0; i < getNbInputs(); i++) {
    NRiIPlug *in = getInput(i);
    NRiIBuf *buf = i < fetch_requests.getLength() ? fetch_requests[i] : nullptr;
    // Inputs with no pixels or no active channels have nothing to cover and must not enlarge the
    // temp images.
    if (!in || !buf || !buf->pixels || in->active()->asInt() == 0) continue;
    NRiIRect roi = in->getRoi();
    grow(x0, y0, x1, y1, roi.x1, roi.y1, roi.x2 - 1, roi.y2 - 1);
  }
  genotype *g = selected_genotype();
  if (g && ((g->flags & GENOTYPE_RENDERS_EVERYWHERE) || (image_source_p(g) && g->n_inputs == 0))) {
    // The full box is in unscaled pixels while the crop box is in scaled ones, so it is multiplied
    // by the pixel scales before the two are merged.
    double xs = ri->x_pixel_scale, ys = ri->y_pixel_scale;
    grow(x0, y0, x1, y1, float_to_int_sat(ri->full_x0 * xs), float_to_int_sat(ri->full_y0 * ys),
         float_to_int_sat(ri->full_x1 * xs), float_to_int_sat(ri->full_y1 * ys));
  }
  temp->width = x1 - x0 + 1;
  temp->height = y1 - y0 + 1;
  temp->x0 = x0;
  temp->y0 = y0;
  temp->x1 = x1;
  temp->y1 = y1;
  // Temp images hold four 32-bit channels, hence 16 bytes per pixel, whatever the inputs use.
  temp->bits_per_channel = 32;
  temp->bytes_per_pixel = 16;
  temp->sample_step = 1;
}

void Q_VazadaraBase::shake_set_render_info(Q_RenderInfo *ri, NRiIPlug *plug, int x0, int y0, int x1, int y1) {
  float xs = xPixelScalePlug()->asFloat();
  float ys = yPixelScalePlug()->asFloat();
  int w = plug->width()->asInt();
  int h = plug->height()->asInt();
  memset(ri, 0, sizeof *ri);
  ri->full_x0 = 0;
  // Undoes the pixel scale to get the last full-size column: a width of 960 at scale 0.5 gives 960
  // / 0.5 - 1 = 1919.
  ri->full_x1 = float_to_int_sat((float)w / xs - 1.0f);
  ri->full_y0 = 0;
  ri->full_y1 = float_to_int_sat((float)h * (1.0f / ys) - 1.0f);
  // The corners passed in are inclusive and serve as both boxes, as the downsample factor is fixed
  // at 1.
  ri->crop_x0 = ri->down_x0 = x0;
  ri->crop_y0 = ri->down_y0 = y0;
  ri->crop_x1 = ri->down_x1 = x1;
  ri->crop_y1 = ri->down_y1 = y1;
  ri->scaled_full_width = w;
  ri->scaled_full_height = h;
  ri->pix_scale = xs;
  ri->x_pixel_scale = xs;
  ri->y_pixel_scale = ys;
  ri->downsample = 1;
  ri->row_offset = 0;
}

void Q_VazadaraBase::shake_set_display_info(const Q_RenderInfo *ri, const Q_RasterInfo *rinfo, bool set_dims) {
  float sx = xPixelScalePlug()->asFloat();
  float sy = yPixelScalePlug()->asFloat();
  genotype *g = selected_genotype();
  // A scale of 0 would wipe out the ratio, so it is taken as 1.
  double base = pixel_aspect_scale != 0.0f ? pixel_aspect_scale : 1.0;
  if (g && g->pixel_aspect_param > 0 && g->pixel_aspect_param <= g->n_params) {
    // The parameter number counts from 1, and 0 or less means the effect has none.
    Param *p = g->params[g->pixel_aspect_param - 1];
    if (p) {
      double v = param_get_value(p, 0);
      // A toggle acts as a factor of 1 when off and 2 when on.
      if (p->type == PARAM_TYPE_BOOLEAN) v += 1.0;
      base *= v;
    }
  }
  // The ratio is corrected for unequal pixel scales: a base of 2 with scales 0.5 across and 1 down
  // gives 1.
  set_pixel_aspect_ratio((float)(base * sx / sy));
  int fw = ri->scaled_full_width, fh = ri->scaled_full_height;
  if (rinfo) {
    // With a descriptor but without set_dims, only the aspect ratio set above changes.
    if (set_dims) set_display_dim_globals(rinfo->width, rinfo->height, fw, fh, fw, fh, fw, fh, 1);
    return;
  }
  // Without a descriptor, the temp image's size comes first, then the scaled frame, and last 1 by
  // 1, so that an empty frame does not put zero sizes into the globals.
  if (temp_width > 0 && temp_height > 0)
    set_display_dim_globals(temp_width, temp_height, fw, fh, temp_width, temp_height, fw, fh, 1);
  else if (ri->full_x1 - ri->full_x0 + 1 >= 1)
    set_display_dim_globals(fw, fh, fw, fh, fw, fh, fw, fh, 1);
  else
    set_display_dim_globals(1, 1, 1, 1, 1, 1, 1, 1, 1);
}
