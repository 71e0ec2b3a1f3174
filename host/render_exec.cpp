// Render execution of an effect node: the exec from bgnExec to endExec, the
// input fetches (per tile, or whole images once per exec), the per-exec
// set-up of the render driver on the first output tile, every tile's boxes
// and output step, the depth copy, and the per-frame selection that the
// answers run before they evaluate.
//
// Several nodes may have open execs in one process: each saves the
// process-wide render variables into its own block after every tile and
// restores them on its later tiles. A failed start step leaves the exec
// unable to render: its tiles answer -1 without running the output step on
// images that were never built.
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>

#include "convert/convert.h"
#include "evaluator/globals.h"
#include "evaluator/idle_list.h"
#include "evaluator/raster.h"
#include "evaluator/render_vars.h"
#include "evaluator/rows.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "host/abort.h"
#include "host/host_services.h"
#include "host/plugin.h"
#include "host/vazadara_base.h"
#include "language/config.h"
#include "language/driver.h"
#include "language/effect_table.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "nodefuns/nodefuns.h"
#include "runtime/diaglog.h"
#include "runtime/hostservices.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"

namespace {

// The diagnostic log has not been written in this process yet.
bool diag_log_pending = true;

// Non-null addresses that stand for source images without pixels; never
// read (an input without rows supplies only its background pixel).
char dummy_images[4];

bool dummy_image_p(const void *p) {
  return p >= (const void *)dummy_images && p < (const void *)(dummy_images + 4);
}

// Puts the process-wide render info back at the end of a scope.
class RestoreRenderInfo {
 public:
  RestoreRenderInfo() : saved_(*render_info) {}
  ~RestoreRenderInfo() { *render_info = saved_; }
  RestoreRenderInfo(const RestoreRenderInfo &) = delete;
  RestoreRenderInfo &operator=(const RestoreRenderInfo &) = delete;

 private:
  Q_RenderInfo saved_;
};

bool near(float a, float b) {
  float d = a - b;
  return d < 0.0001f && d > -0.0001f;
}

const char *table_input_name(Globals *state, int i) {
  const char *n = state && state->effect_table ? table_get_input_name_i(state->effect_table, i) : nullptr;
  return n ? n : "";
}

}  // namespace

// --- Selection ----------------------------------------------------------------

int Q_VazadaraBase::get_genotype_index() {
  EffectTable *t = table();
  if (!t) return 0;
  int e = get_effect_popup();
  int mask = 0;
  if (!in_script_call)
    for (int i = 0; i < getNbInputs(); i++)
      if (!table_is_input_i_optional(t, i) || input_present_p(i)) mask |= 1 << i;
  int gi = get_genotype_index_from_table(t, e, mask);
  if (gi >= 0) return gi;
  gi = get_first_effect_from_table(t, e);
  return gi >= 0 ? gi : 0;
}

void Q_VazadaraBase::set_time() {
  make_current();
  float start = 0.0f, end = 0.0f;
  output_plug->getTimeRange(start, end);
  float t = output_plug->time()->asFloat();
  set_global_time_info(t, end - start + 1.0f, start, end);
}

void Q_VazadaraBase::setup_effect_and_init_for_frame() {
  if (frame_ready) return;
  frame_ready = true;
  x_pixel_scale = xPixelScalePlug()->asFloat();
  y_pixel_scale = yPixelScalePlug()->asFloat();
  set_clip_mode(*this);

  int w = output_plug->width()->asInt();
  int h = output_plug->height()->asInt();
  Q_RenderInfo *ri = render_info;
  ri->full_x0 = 0;
  ri->full_x1 = float_to_int_sat((float)w / x_pixel_scale) - 1;
  ri->full_y0 = 0;
  ri->full_y1 = float_to_int_sat((float)h * (1.0f / y_pixel_scale)) - 1;
  ri->crop_x0 = ri->down_x0 = 0;
  ri->crop_y0 = ri->down_y0 = 0;
  ri->crop_x1 = ri->down_x1 = ri->full_x1;
  ri->crop_y1 = ri->down_y1 = ri->full_y1;
  ri->scaled_full_width = w;
  ri->scaled_full_height = h;
  ri->pix_scale = x_pixel_scale;
  ri->x_pixel_scale = x_pixel_scale;
  ri->y_pixel_scale = y_pixel_scale;
  ri->downsample = 1;

  make_current();
  shake_select_effect_i(get_genotype_index(), 0);
  params_noop();

  if (NRiScript *script = get_script()) {
    float fps = script->frameRatePlug()->asFloat();
    if (fps > 0.0f) frames_per_second = fps;
  }
  set_time();
  // Fields: while the script renders fields, the host renders one at a time;
  // current_field is 1 for the host's field 0 and 2 for its field 1.
  field_rendering = get_shake_field_rendering() != 0 ? 1 : 0;
  current_field = field_rendering ? (get_shake_current_field() != 0 ? 2 : 1) : 0;
  clear_abort_requested();
}

// --- Source images ------------------------------------------------------------

bool input_low_vlen_p(genotype *g, Globals *state, int i, bool strict) {
  if (!state || !state->effect_table || table_get_n_inputs(state->effect_table) == 1) return false;
  int v = input_name_to_vlen(g, table_input_name(state, i), state->name ? state->name : "");
  return strict ? v == 0 : v <= 1;
}

int source_image_elnum(genotype *g, Globals *state, int i, int k, const float *bp, bool *used) {
  if (k < 0 || k >= N_INPUT_RASTERS) return 0;
  Q_RasterInfo *r = &input_raster_infos[k];
  bool grey = near(bp[3], bp[2]) && near(bp[3], bp[1]);
  int vlen = input_name_to_vlen(g, table_input_name(state, i), state && state->name ? state->name : "");
  bool coloured = (g->more_flags & MORE_NEEDS_BG_PIXEL) && vlen > 1 && !grey;
  bool type_alpha = ptype_channels(r->ptype) & CHANNEL_ALPHA;
  bool A = (g->rgba_mode == RGBA_OK || ((g->rgba_ok_for_input >> k) & 1)) && type_alpha;
  bool use_alpha = A && !input_low_vlen_p(g, state, i, false);
  bool go_t = false;
  if (r->channel_set == CSET_A) {
    if (use_alpha) *used = true;
    return 1;
  }
  if (r->channel_set == CSET_LA) {
    if (coloured) {
      if (use_alpha) *used = true;
      go_t = true;
    } else if (g->effect_flags & EFFECT_LUMA_ALPHA_OK) {
      if (use_alpha) *used = true;
      return 2;
    } else if (A) {
      if (use_alpha) *used = true;
      go_t = true;
    } else {
      return 1;
    }
  } else if (type_alpha) {
    if (!A) return 3;
    if (use_alpha) *used = true;
    go_t = true;
  } else {
    if (r->channel_set == CSET_L && coloured) return 3;
    int ch = ptype_channels(r->ptype);
    return (ch & CHANNEL_RGB) ? 3 : (ch & CHANNEL_LUMA) ? 1 : 0;
  }
  (void)go_t;
  bool mask_color_only = (g->effect_flags & (EFFECT_MASK_COLOR | EFFECT_MASK_RGBA)) == EFFECT_MASK_COLOR;
  return (mask_color_only && g->input_names[k] == "Mask") ? 3 : 4;
}

namespace {

// The pixel address of input i's image for the evaluator: row roi.y1 of the
// fetched rows, or a dummy (numbered k) when the input supplies no rows.
void *input_image(Q_VazadaraBase *b, int i, int k) {
  NRiIPlug *in = b->getInput(i);
  NRiIBuf *buf = b->fetch_requests[i];
  NRiIRect roi = in->getRoi();
  if (buf && buf->rows > 0 && buf->pixels && !in->getDod().isNull() && in->requested()->asInt() != 0) {
    intptr_t row = ((intptr_t)roi.width() * 4 + buf->rowPad) * in->bytes()->asInt();
    return (void *)((intptr_t)buf->pixels - (intptr_t)(buf->firstRow - roi.y1) * row);
  }
  return &dummy_images[k & 3];
}

// The host input whose alpha the genotype copies to the output: the table
// input named by its copy_alpha_z_input entry, or -1 when that entry names
// no input (an empty or refused name, or an index past its inputs).
int alpha_source_input(Q_VazadaraBase *b, EffectTable *t, const genotype *g) {
  int j = g->copy_alpha_z_input;
  if (!t || j < 0 || j >= g->n_inputs || j >= MAX_GENOTYPE_INPUTS) return -1;
  const std::string &name = g->input_names[j];
  if (name.empty()) return -1;
  for (int i = 0; i < b->getNbInputs() && i < table_get_n_inputs(t); i++) {
    const char *n = table_get_input_name_i(t, i);
    if (n && strcasecmp(n, name.c_str()) == 0) return i;
  }
  return -1;
}

}  // namespace

int Q_VazadaraBase::init_source_images(bool probe) {
  genotype *g = selected_genotype();
  EffectTable *t = table();
  if (!g || !t) return 0;
  bool used = (g->more_flags & MORE_ALPHA_FOLLOWS_RGBA_MODE) != 0;
  int k = 0;
  for (int i = 0; i < getNbInputs() && k < 4; i++) {
    if (!table_is_input_used_in_genotype(t, i, g)) continue;
    NRiIPlug *in = getInput(i);
    const float *bp = in->getBPixel();
    if (probe) {
      int e = source_image_elnum(g, globals, i, k, bp, &used);
      if (e <= 0) e = 3;
      init_source_image(&dummy_images[k], k + 1, e);
    } else {
      if (input_elnums[i] <= 0) input_elnums[i] = source_image_elnum(g, globals, i, k, bp, &used);
      int e = input_elnums[i] > 0 ? input_elnums[i] : 3;
      init_source_image(input_image(this, i, k), k + 1, e);
    }
    k++;
  }
  // Numbers no input filled in this exec hold nothing (never an earlier
  // exec's buffers).
  for (; k < 4; k++) source_images[k] = nullptr;
  if (probe) {
    set_default_image_elnum(4);
  } else {
    bool alpha = (output_plug->requested()->asInt() & HOST_CHAN_A) &&
                 (ptype_channels(dest_raster_info->ptype) & CHANNEL_ALPHA);
    set_default_image_elnum(alpha ? 4 : 3);
  }
  return used ? 1 : 0;
}

int Q_VazadaraBase::setup_inputs_and_temps(bool first) {
  NRiIBuf *ob = static_cast<NRiIBuf *>(output_plug->buffer()->asPtr());
  make_current();
  genotype *g = selected_genotype();
  if (inputs_ready && fetch_mode == 2) return 1;
  if (!ob || !g) return 0;
  if (init_source_images(false))
    g->more_flags |= MORE_ALPHA_FOLLOWS_RGBA_MODE;
  else
    g->more_flags &= (uint8_t)~MORE_ALPHA_FOLLOWS_RGBA_MODE;

  if (first) {
    NRiIRect roi = output_plug->getRoi();
    shake_set_render_info(render_info, output_plug, roi.x1, ob->firstRow, roi.x2 - 1, ob->firstRow + ob->rows - 1);
    shake_set_render_info(&node_render_info, output_plug, roi.x1, roi.y1, roi.x2 - 1, roi.y2 - 1);
    shake_compute_temp_rinfo(&node_render_info, temp_raster_info);
    shake_set_display_info(render_info, temp_raster_info, true);
    // A size the engine refused (reported already) leaves the planes at the
    // last render's size: this render cannot go on.
    if (temp_width != temp_raster_info->width || temp_height != temp_raster_info->height) return 0;
    if ((int64_t)temp_width * temp_height * 2 != temp_image_bytes) free_all_temp_images();
    shake_select_effect_i(get_genotype_index(), 1);
    g = selected_genotype();
    if (!g) return 0;
    temp_image_bytes = (int64_t)temp_raster_info->width * temp_raster_info->height * 2;
  }

  clear_alpha_z_srcs();
  switch (g->rgba_mode) {
    case RGBA_OK:
    case SET_ALPHA_TO_ONE:
      // The effect makes its own alpha, or an opaque one: no alpha source.
      break;
    case RGBA_DEFAULT: {
      // The alpha source's pixels and its descriptor both come from the one
      // host input the genotype names: the descriptors are numbered by the
      // inputs that take a slot, the genotype's entries by its own list.
      int i = alpha_source_input(this, table(), g);
      int slot = i >= 0 ? input_slot(i) : -1;
      if (slot < 0 || slot >= N_INPUT_RASTERS) break;
      const Q_RasterInfo *r = &input_raster_infos[slot];
      void *image = input_image(this, i, slot);
      if ((ptype_channels(r->ptype) & CHANNEL_ALPHA) && (ptype_channels(dest_raster_info->ptype) & CHANNEL_ALPHA) &&
          !dummy_image_p(image))
        set_effect_copy_alpha_src(static_cast<const uint8_t *>(image), r);
      break;
    }
    default:
      Q_error(7, "%s: Invalid RGBA mode %d (internal error)\n", g->name.c_str(), g->rgba_mode);
      break;
  }
  inputs_ready = true;
  return 1;
}

// --- The exec -------------------------------------------------------------------

int Q_VazadaraBase::bgnExec() {
  return host_catch_abort(0, [&]() {
    make_current();
    mp_init();
    if (exec_active) endExec();
    rendered = false;
    start_failed = false;
    exec_active = true;
    return MyNadic::bgnExec();
  });
}

int Q_VazadaraBase::preFillBufferHook() {
  return host_catch_abort(0, [&]() {
    float t = output_plug->time()->asFloat();
    if (!exec_active) {
      bgnExec();
    } else if (exec_prepared && t != last_prefill_time) {
      endExec();
      bgnExec();
    }
    last_prefill_time = t;
    return 0;
  });
}

namespace {

// An input buffer that could not be allocated: reported as memory running
// out, naming the input, and the render stops.
int input_buffer_failed(NRiIPlug *in, const char *what, size_t bytes) {
  Q_error(8, "Vazadara ran out of memory trying to allocate %zu bytes for the %s of input %s.\nNot enough memory.\n",
          bytes, what, in->getName().c_str());
  return -1;
}

}  // namespace

int Q_VazadaraBase::fillInputBuffers() {
  globals_scope restore(current_globals);  // the current render state comes back at the end
  return host_catch_abort(-1, [&]() {
    make_current();
    shake_select_effect_i(get_genotype_index(), 0);
    int n = getNbInputs();

    if (fetch_mode == 2) {
      output_plug->width()->asInt();
      output_plug->height()->asInt();
      for (int i = 0; i < n; i++) getInput(i)->getRoi();
      if (inputs_fetched) return 0;
      int th = output_plug->getBestTileHeight();
      if (th <= 0) th = 1 << 30;
      for (int i = 0; i < n; i++) {
        NRiIPlug *in = getInput(i);
        InputCache *c = input_caches[i];
        if (!input_present_p(i)) {
          *fetch_requests[i] = NRiIBuf{};
          continue;
        }
        NRiIRect roi = in->getRoi();
        int w = roi.isNull() ? 0 : roi.width();
        int h = roi.isNull() ? 0 : roi.height();
        int b = in->bytes()->asInt();
        int req = in->requested()->asInt();
        unsigned char *rgba = nullptr;
        float *z = nullptr;
        size_t rgba_bytes = (size_t)h * 4 * (size_t)b * (size_t)w;
        size_t z_bytes = (size_t)h * 4 * (size_t)w;
        if ((req & (HOST_CHAN_A | HOST_CHAN_RGB)) && rgba_bytes > 0) {
          rgba = static_cast<unsigned char *>(c->rgba_buffer.allocate(rgba_bytes));
          if (!rgba) return input_buffer_failed(in, "pixels", rgba_bytes);
        }
        if ((req & HOST_CHAN_Z) && z_bytes > 0) {
          z = static_cast<float *>(c->z_buffer.allocate(z_bytes));
          if (!z) return input_buffer_failed(in, "depth", z_bytes);
        }
        NRiIBuf *fr = fetch_requests[i];
        *fr = NRiIBuf{};
        fr->pixels = rgba;
        fr->depth = z;
        fr->firstRow = roi.y1;
        fr->rows = h;
        if (c->next_line < roi.y1) c->next_line = roi.y1;
        while (h > 0 && c->next_line < roi.y2) {
          c->fetched_active = in->active()->asInt();
          int rows = roi.y2 - c->next_line < th ? roi.y2 - c->next_line : th;
          size_t skip = (size_t)(c->next_line - roi.y1);
          NRiIBuf d;
          d.pixels = rgba ? rgba + skip * (size_t)w * 4 * (size_t)b : nullptr;
          d.depth = z ? z + skip * (size_t)w : nullptr;
          d.firstRow = c->next_line;
          d.rows = rows;
          in->buffer()->set(static_cast<void *>(&d));
          if (!in->pixels()->asPtr()) return -1;
          c->next_line += rows;
        }
      }
      inputs_fetched = 1;
      return 0;
    }

    NRiIBuf *ob = static_cast<NRiIBuf *>(output_plug->buffer()->asPtr());
    if (n == 0) return 0;
    if (!ob) return -1;
    int out_bytes = output_plug->bytes()->asInt();
    NRiIRect out_roi = output_plug->getRoi();
    int tile_end = ob->firstRow + ob->rows;
    for (int i = 0; i < n; i++) {
      NRiIPlug *in = getInput(i);
      InputCache *c = input_caches[i];
      NRiIBuf *fr = fetch_requests[i];
      if (!input_present_p(i)) {
        *fr = NRiIBuf{};
        continue;
      }
      NRiIRect roi = in->getRoi();
      int start = roi.y1 > ob->firstRow ? roi.y1 : ob->firstRow;
      int end = roi.y2 < tile_end ? roi.y2 : tile_end;
      int count = (roi.isNull() || end <= start) ? 0 : end - start;
      int b = in->bytes()->asInt();
      if (fetch_mode == 0 && n == 1 && b == out_bytes && roi.width() == out_roi.width() && ob->pixels) {
        // Straight into the output buffer, at the rows the input supplies.
        *fr = *ob;
        size_t skip = (size_t)(start - ob->firstRow);
        if (count > 0) {
          fr->pixels = static_cast<unsigned char *>(ob->pixels) +
                       skip * ((size_t)out_roi.width() * 4 + (size_t)ob->rowPad) * (size_t)b;
          if (ob->depth) fr->depth = ob->depth + skip * ((size_t)out_roi.width() + (size_t)ob->depthRowPad);
        }
        fr->firstRow = start;
        fr->rows = count;
      } else {
        int w = in->getRoiWidth();
        int req = in->requested()->asInt();
        void *rgba = nullptr;
        float *z = nullptr;
        if ((req & (HOST_CHAN_A | HOST_CHAN_RGB)) && count > 0 && w > 0) {
          const size_t bytes = (size_t)count * 4 * (size_t)b * (size_t)w;
          rgba = c->rgba_buffer.allocate(bytes);
          if (!rgba) return input_buffer_failed(in, "pixels", bytes);
        } else {
          c->rgba_buffer.deallocate();
        }
        if ((req & HOST_CHAN_Z) && count > 0 && w > 0) {
          const size_t bytes = (size_t)count * 4 * (size_t)w;
          z = static_cast<float *>(c->z_buffer.allocate(bytes));
          if (!z) return input_buffer_failed(in, "depth", bytes);
        } else {
          c->z_buffer.deallocate();
        }
        *fr = NRiIBuf{};
        fr->pixels = rgba;
        fr->depth = z;
        fr->firstRow = start;
        fr->rows = count;
      }
      in->buffer()->set(static_cast<void *>(fr));
      if (count > 0 && !in->pixels()->asPtr()) return -1;
    }
    return 0;
  });
}

namespace {

// Depth of the background input into the output's depth plane: the input's
// depth where it has rows and columns, its background depth elsewhere.
void copy_background_depth(const NRiIBuf *src, const NRiIRect &sroi, float z, const NRiIBuf *ob,
                           const NRiIRect &oroi) {
  if (!ob->depth || src->depth == ob->depth) return;
  int dw = oroi.width();
  if (dw <= 0 || ob->rows <= 0) return;
  int dpitch = dw + ob->depthRowPad;
  int sw = sroi.width();
  int spitch = sw + src->depthRowPad;
  int d_first = ob->firstRow, d_last = ob->firstRow + ob->rows - 1;
  int s_first = src->firstRow, s_last = src->firstRow + src->rows - 1;
  bool miss = !src->depth || src->rows <= 0 || sroi.x2 <= oroi.x1 || sroi.x1 >= oroi.x2 || s_last < d_first ||
              s_first > d_last;
  if (miss) {
    fill_constant_float(ob->depth, 0, ob->rows * dpitch, z);
    return;
  }
  int before, offset, inside, after;
  clip1(s_first, s_last, d_first, d_last, &before, &offset, &inside, &after);
  auto fill_rows = [&](int r0, int n) {
    if (n <= 0) return;
    if (ob->depthRowPad <= 3) {
      fill_constant_float(ob->depth, r0 * dpitch, n * dpitch, z);
    } else {
      for (int r = r0; r < r0 + n; r++) fill_constant_float(ob->depth, r * dpitch, dw, z);
    }
  };
  fill_rows(0, before);
  fill_rows(before + inside, after);
  if (inside <= 0) return;
  const float *s0 = src->depth + (size_t)offset * spitch;
  float *d0 = ob->depth + (size_t)before * dpitch;
  if (sroi.x1 == oroi.x1 && sroi.x2 == oroi.x2 && src->depthRowPad == ob->depthRowPad) {
    // The source may be the destination's own rows (fetched in place).
    if (d0 != s0) memmove(d0, s0, (size_t)inside * dpitch * sizeof(float));
    return;
  }
  int cb, coff, cin, caft;
  clip1(sroi.x1, sroi.x2 - 1, oroi.x1, oroi.x2 - 1, &cb, &coff, &cin, &caft);
  for (int r = 0; r < inside; r++) {
    float *d = d0 + (size_t)r * dpitch;
    const float *s = s0 + (size_t)r * spitch;
    for (int x = 0; x < cb; x++) d[x] = z;
    if (cin > 0 && d + cb != s + coff) memmove(d + cb, s + coff, (size_t)cin * sizeof(float));
    for (int x = cb + (cin > 0 ? cin : 0); x < dw; x++) d[x] = z;
  }
}

}  // namespace

int Q_VazadaraBase::fillOutputBuffer() {
  return host_catch_abort(-1, [&]() {
    NRiIBuf *ob = static_cast<NRiIBuf *>(output_plug->buffer()->asPtr());
    if (!ob) return -1;
    NRiIRect roi = output_plug->getRoi();
    NRiIRect dod = output_plug->getDod();
    int req = output_plug->requested()->asInt();
    output_plug->bytes()->asInt();
    make_current();
    if (!globals) return -1;
    // The start step failed in this exec: its images were never built.
    if (start_failed) return -1;
    bool first = !exec_prepared;

    if (exec_prepared || (globals->flags & GLOBALS_IN_RENDER)) restore_render_vars(&saved_render_vars);

    if (first) {
      set_time();
      if (!set_dest_rinfo()) return -1;
      for (int &e : input_elnums) e = 0;
      tb_list_find_and_delete_globals(&the_tb_free_list, globals);
      int64_t limit = (int64_t)temp_mem_threshold_kbytes * 1024;
      int64_t total = the_tb_free_list.total_bytes + the_tb_free_list.total_preserved_bytes;
      if (total > limit) tb_list_free_mem(&the_tb_free_list, total - limit + 1048576);
    }

    if (fetch_mode == 2) {
      if (first) {
        set_input_rinfos(true);
        if (!setup_inputs_and_temps(true)) return -1;
      }
    } else {
      if (first) set_input_rinfos(true);
      if (!setup_inputs_and_temps(first)) return -1;
    }

    genotype *g = selected_genotype();
    if (!g) return -1;

    if (first) {
      start_failed = true;  // until the start step has succeeded
      maybe_update_genotype_elnums_and_temp_images(g);
      if (g->flags & GENOTYPE_GET_PREV_DEST_P) {
        float t = output_plug->time()->asFloat();
        float d = t - globals->prev_dest->time;
        if (!(d > 0.001f && d <= 1.001f)) {
          globals->prev_dest->valid = 0;
          prev_reset_time = t;
        }
        globals->prev_dest->time = t;
      }
      perform_effect_setup();
      int r;
      {
        RestoreRenderInfo keep;
        *render_info = node_render_info;
        if (g->more_flags & MORE_NEEDS_BG_PIXEL) eval_genotype_background_pixels(g);
        r = perform_effect_start();
      }
      save_render_vars(&saved_render_vars);
      if (r != 0) {
        Q_error(9, "Error performing effect (part 1).");
        return -1;
      }
      start_failed = false;
    }

    Q_RenderInfo *ri = render_info;
    ri->crop_x0 = ri->down_x0 = roi.x1;
    ri->crop_x1 = ri->down_x1 = roi.x2 - 1;
    ri->crop_y0 = ri->down_y0 = ob->firstRow;
    ri->crop_y1 = ri->down_y1 = ob->firstRow + ob->rows - 1;
    ri->dod_x0 = dod.x1;
    ri->dod_y0 = dod.y1;
    ri->dod_x1 = dod.x2 - 1;
    ri->dod_y1 = dod.y2 - 1;

    shake_set_raster_info_from_roi(dest_raster_info, output_plug, ob, false, true, !first, 0);
    // The output's alpha is written only when the host asked for it.
    if (!(req & HOST_CHAN_A)) raster_remove_alpha(dest_raster_info);

    bool failed = perform_effect_output_tile(ob->pixels, first ? 1 : 0) != 0;
    if (failed) Q_error(9, "Error performing effect.");

    if ((req & HOST_CHAN_Z) && background_input >= 0 && background_input < getNbInputs()) {
      NRiIPlug *in = getInput(background_input);
      copy_background_depth(fetch_requests[background_input], in->getRoi(), in->getBPixel()[4], ob, roi);
    }

    save_render_vars(&saved_render_vars);
    exec_prepared = rendered = hold_ready = true;
    if (failed) return -1;
    if (abort_requested_p()) return -1;
    return 0;
  });
}

int Q_VazadaraBase::endExec() {
  return host_catch_abort(0, [&]() {
    make_current();
    if (!globals) return NRiNode::endExec();
    if (rendered) {
      perform_effect_finish();
      tb_list_enqueue(&the_tb_free_list, tb_list_new_elt(globals->effect_genotype, globals, temp_width, temp_height));
      if (diag_log_pending) {
        if (!shake_bg_p()) {
          write_host_info_fun = write_host_info_impl;
          write_log_file(nullptr);
        }
        diag_log_pending = false;
      }
    }
    globals->flags &= (uint8_t)~GLOBALS_IN_RENDER;
    exec_prepared = inputs_ready = bpixel_ready = false;
    for (int i = 0; i < N_INPUT_RASTERS; i++) memset(&input_raster_infos[i], 0, sizeof(Q_RasterInfo));
    // The input buffers may go with the node: nothing keeps pointing at them.
    for (void *&p : source_images) p = nullptr;
    clear_alpha_z_srcs();
    memset(temp_raster_info, 0, sizeof(Q_RasterInfo));
    memset(dest_raster_info, 0, sizeof(Q_RasterInfo));
    memset(render_info, 0, sizeof(Q_RenderInfo));
    frame_ready = exec_active = false;
    start_failed = false;
    return NRiNode::endExec();
  });
}

void reset_render_exec_once_flags_for_testing() { diag_log_pending = true; }
