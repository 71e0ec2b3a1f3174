// The answers to the host's evaluation of an effect node's plugs: active
// channels, bounding box, bytes per channel, background pixel and cache id of
// the output, and each input's region of interest and requested channels.
// Each answer is computed from the selected genotype and from what the
// inputs answer; MyNadic::eval then keeps it and does the rest.
//
// Inputs are numbered two ways: by their index among the node type's inputs
// (plugs, channel masks) and by their slot among the inputs the selected
// genotype uses (source images and need rects). A variant without a middle
// optional input (Source and Mask without Background) has Mask in slot 1,
// so need rects are always asked by slot.
#include <cmath>
#include <cstring>
#include <string>

#include "evaluator/globals.h"
#include "evaluator/need_rect.h"
#include "evaluator/raster.h"
#include "evaluator/rect.h"
#include "evaluator/render_vars.h"
#include "evaluator/setup.h"
#include "convert/convert.h"
#include "host/abort.h"
#include "host/host_internal.h"
#include "host/vazadara_base.h"
#include "language/driver.h"
#include "language/effect_table.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "nodefuns/nodefuns.h"
#include "runtime/files.h"
#include "runtime/fixmath.h"
#include "runtime/luts.h"

namespace {

// Sets an int for a scope.
class IntScope {
 public:
  // The old value is taken before the new one is stored, and the destructor puts it back on every
  // way out of the scope, including an abort that unwinds through it.
  IntScope(int &v, int value) : v_(v), old_(v) { v_ = value; }
  ~IntScope() { v_ = old_; }
  IntScope(const IntScope &) = delete;
  IntScope &operator=(const IntScope &) = delete;

 private:
  int &v_;
  int old_;
};

// a united with b; a null box adds nothing.
NRiIRect unite(NRiIRect a, const NRiIRect &b) {
  if (b.isNull()) return a;
  if (a.isNull()) return b;
  if (b.x1 < a.x1) a.x1 = b.x1;
  if (b.y1 < a.y1) a.y1 = b.y1;
  if (b.x2 > a.x2) a.x2 = b.x2;
  if (b.y2 > a.y2) a.y2 = b.y2;
  return a;
}

// Boxes that don't meet come out of the four comparisons with their ends crossed; the last test
// turns such a result into nullIRect, so callers get one form of "nothing".
NRiIRect intersect(NRiIRect a, const NRiIRect &b) {
  if (a.isNull() || b.isNull()) return NRiIRect::nullIRect;
  if (b.x1 > a.x1) a.x1 = b.x1;
  if (b.y1 > a.y1) a.y1 = b.y1;
  if (b.x2 < a.x2) a.x2 = b.x2;
  if (b.y2 < a.y2) a.y2 = b.y2;
  return a.isNull() ? NRiIRect::nullIRect : a;
}

// A host box as a need rect: empty for a null box.
rect to_rect(const NRiIRect &b) {
  // Host boxes leave out their x2 and y2, while a rect includes its last column and row, hence the
  // minus 1: a box (0, 0, 720, 486) becomes 0..719 by 0..485. The way back adds the 1 again.
  rect r{};
  if (b.isNull())
    set_rect(&r, 1, 1, 0, 0);
  else
    set_rect(&r, b.x1, b.y1, b.x2 - 1, b.y2 - 1);
  return r;
}

bool spatial_p(const genotype *g) { return g && (g->flags & GENOTYPE_MORE_SOURCE_AREA_NEEDED_P); }

// The slot of table input i among the inputs g uses, or -1 when g does not
// use it.
int genotype_slot(EffectTable *t, genotype *g, int i) {
  if (!t || !g || !table_is_input_used_in_genotype(t, i, g)) return -1;
  int k = 0;
  for (int j = 0; j < i; j++)
    if (table_is_input_used_in_genotype(t, j, g)) k++;
  return k < MAX_GENOTYPE_INPUTS ? k : -1;
}

// No copy is made here: the pointer is to the caller's own box. Callers therefore store their
// answer in a member (dod_answer, an input's roi) first and never pass a local.
void *box_ptr(const NRiIRect &b) { return const_cast<void *>(static_cast<const void *>(&b)); }

}  // namespace

// Finds which plug is asked for, the output's five first and then each input's two, and lets the
// matching setter put the answer on it before the base class runs. A plug that matches none goes
// straight to the base class. An abort anywhere in the work makes the answer 0.
int Q_VazadaraBase::eval(NRiPlug *plug) {
  globals_scope restore(current_globals);  // the current render state comes back at the end
  return host_catch_abort(0, [&]() {
    EffectTable *t = table();
    genotype *g = selected_genotype();
    // With nothing selected, the variant at effect_i stands in, or variant 0 when effect_i is
    // negative. Of the setters only set_out_bytes uses this g; the others select again themselves,
    // most of them after a set-up that may change the choice.
    if (!g && globals) {
      int i = globals->effect_i > 0 ? globals->effect_i : 0;
      if (i < MAX_GLOBALS_EFFECTS) g = globals->genotypes[i];
    }
    make_current();
    NRiIPlug *out = output_plug;
    if (plug == out->active()) {
      set_out_active(t, g, plug);
    } else if (plug == out->dod()) {
      set_out_dod(t, g, plug);
    } else if (plug == out->bytes()) {
      set_out_bytes(t, g, plug);
    } else if (plug == out->bpixel()) {
      set_out_bpixel(t, g, plug);
    } else if (plug == out->cacheId()) {
      set_out_cache_id(t, g, plug);
    } else {
      for (int i = 0; i < getNbInputs(); i++) {
        NRiIPlug *in = getInput(i);
        if (plug == in->roi()) {
          set_in_roi(t, g, plug, i);
          break;
        }
        if (plug == in->requested()) {
          set_in_mask(t, g, plug, i);
          break;
        }
      }
    }
    return MyNadic::eval(plug);
  });
}

// The id is a text of what the picture is made from: class name, popup, size, input ids and
// parameter values, with the time added for effects flagged for it. Equal texts give equal ids, so
// a new influence on the output has to be added to the text. Working out the id also sets
// background_input, which other answers read.
void Q_VazadaraBase::set_out_cache_id(EffectTable *t, genotype *, NRiPlug *plug) {
  // The set-up has to come before selected_genotype(), since the id must describe the variant
  // chosen for this frame.
  setup_effect_and_init_for_frame();
  genotype *g = selected_genotype();
  NRiIPlug *out = output_plug;
  std::string s = string_printf("%s(%d, ", getClassNameText(), get_effect_popup());
  s += string_printf("%d, %d, ", out->width()->asInt(), out->height()->asInt());
  // The clock, modulo 10000 and with three decimals, makes the text differ from one evaluation to
  // the next: 12345.678 gives "uid2345.678,". An effect that reads its previous output thus
  // doesn't keep one id for changing pictures.
  if (g && (g->flags & GENOTYPE_GET_PREV_DEST_P)) s += string_printf("uid%.3f,", std::fmod(get_seconds(), 10000.0));
  if (g && (g->flags & (GENOTYPE_GET_PREV_DEST_P | GENOTYPE_TIME_VARY_P)))
    s += string_printf("t%g, ", (double)out->time()->asFloat());
  if (g) {
    for (int i = 0; i < getNbInputs(); i++) {
      // Asking an input for its id can run other nodes, so this node's state is made current again
      // after each input.
      s += string_printf("%s, ", getInput(i)->cacheId()->asString().c_str());
      make_current();
    }
    for (int i = 0; i < g->n_params && i < MAX_GENOTYPE_PARAMS; i++) {
      Param *p = g->params[i];
      if (!p) continue;
      int n = p->n_channels > 4 ? 4 : p->n_channels;
      for (int j = 0; j < n; j++) s += string_printf("%g, ", (double)param_get_value(p, j));
    }
  } else {
    s += "XXXunsetXXX";
  }
  if (clip_mode_plug) s += string_printf("%d, ", clip_mode_plug->asInt());
  s += ")";
  // copy_alpha_z_input is a genotype slot, while background_input is an index among the plugs; the
  // input's name links the two numberings.
  if (g && t && g->copy_alpha_z_input >= 0 && g->copy_alpha_z_input < MAX_GENOTYPE_INPUTS)
    background_input = table_get_input_index(t, g->input_names[g->copy_alpha_z_input].c_str());
  plug->set(NRiName::compress(s.c_str()));
}

void Q_VazadaraBase::set_out_active(EffectTable *, genotype *, NRiPlug *plug) {
  make_current();
  // Asked for its effect, not its value: evaluating the id sets up the effect and settles the
  // genotype and background_input that the lines below rely on.
  output_plug->cacheId()->asString();
  genotype *g = selected_genotype();
  int r = 0;
  for (int i = 0; i < getNbInputs(); i++)
    if (!input_low_vlen_p(g, globals, i, false)) r |= getInput(i)->active()->asInt();
  if (g && (g->effect_flags & EFFECT_GENERATES_COLOR)) r |= HOST_CHAN_RGB;
  if (g && (g->effect_flags & EFFECT_GENERATES_ALPHA)) r |= HOST_CHAN_A;
  // Depth doesn't add up over the inputs as colour does. It is cleared from the union and given
  // back only if the background input has it, so depth on another input alone never reaches the
  // output.
  r &= ~HOST_CHAN_Z;
  if (background_input >= 0 && background_input < getNbInputs() &&
      (getInput(background_input)->active()->asInt() & HOST_CHAN_Z))
    r |= HOST_CHAN_Z;
  plug->set(r);
}

void Q_VazadaraBase::set_out_bytes(EffectTable *, genotype *g, NRiPlug *plug) {
  // The widest present input decides, so inputs of 1 and 2 bytes give 2. With no input that
  // counts, the answer stays 1.
  int bytes = 1;
  for (int i = 0; i < getNbInputs(); i++) {
    if (input_low_vlen_p(g, globals, i, false) || !input_present_p(i)) continue;
    int b = getInput(i)->bytes()->asInt();
    if (b > bytes) bytes = b;
  }
  plug->set(bytes);
}

void Q_VazadaraBase::set_out_bpixel(EffectTable *, genotype *, NRiPlug *plug) {
  output_plug->cacheId()->asString();
  make_current();
  genotype *g = selected_genotype();
  if (!g) {
    plug->set(static_cast<void *>(bpixel_answer));
    return;
  }
  // The destination description is borrowed as 8-bit RGBA for this calculation. The destructor
  // puts the saved one back even when an abort unwinds, otherwise the next render would use this
  // layout.
  Q_RasterInfo saved_dest = *dest_raster_info;
  struct RestoreDest {
    Q_RasterInfo saved;
    ~RestoreDest() { *dest_raster_info = saved; }
  } restore_dest{saved_dest};
  dest_raster_info->ptype = PTYPE_RGBA8;
  dest_raster_info->bits_per_channel = 8;
  dest_raster_info->channel_set = CSET_RGBA;
  {
    // The flag is off only during the set-up in this block. On leaving, it becomes true whatever
    // it was before, by an abort as well.
    struct Requested {
      bool &flag;
      ~Requested() { flag = true; }
    } requested{use_requested_channels};
    use_requested_channels = false;
    set_input_rinfos_bpixel_and_rptypes();
    do_setup_for_need_rects(0);
  }
  eval_genotype_background_pixels(g);
  node *d = maybe_pass_through_args(&g->nodes[0]);

  int b = g->copy_alpha_z_input;
  const Q_RasterInfo *bi = (b >= 0 && b < N_INPUT_RASTERS) ? &input_raster_infos[b] : nullptr;
  // Each channel starts from the background colour of the copied input, or from 0 without one, and
  // keeps that value unless the output node supplies the channel below.
  float c[4] = {bi ? bi->const_r : 0.0f, bi ? bi->const_g : 0.0f, bi ? bi->const_b : 0.0f, bi ? bi->const_a : 0.0f};
  float z = 0.0f;
  if (background_input >= 0 && background_input < getNbInputs()) z = getInput(background_input)->getBPixel()[4];
  static const char letters[4] = {'r', 'g', 'b', 'a'};
  for (int ch = 0; ch < 4 && d; ch++) {
    // A result of 100 means a constant 1, and 0 to 3 picks a value of the node in units of 1/4096,
    // so 2048 becomes 0.5. Other results leave the starting value.
    int k = fix_output_channel(dest_raster_info, d->elnum, letters[ch]);
    if (k == 100)
      c[ch] = 1.0f;
    else if (k >= 0 && k < 4)
      c[ch] = (float)d->value[k] / 4096.0f;
  }
  if (!(g->more_flags & MORE_ALPHA_FOLLOWS_RGBA_MODE)) c[3] = bi ? bi->const_a : 0.0f;
  if (use_output_lut && output_lut_4096) {
    for (float &v : c) {
      // Written as a negated comparison so that NaN goes to index 0 along with the negatives. At v
      // = 1 the product is 4095.99, and the clamps keep the index inside the 4096 entries however
      // it is rounded.
      int idx = !(v >= 0.0f) ? 0 : v > 1.0f ? 4095 : float_to_int_sat(v * 4095.99f);
      if (idx < 0) idx = 0;
      if (idx > 4095) idx = 4095;
      v = (float)output_lut_4096[idx] / 4096.0f;
      // Table entries up to 4 become exact zero, as 4/4096 is about 0.00098; an entry of 5, about
      // 0.00122, is kept.
      if (v < 0.001f) v = 0.0f;
    }
  }
  // The pixel is stored as alpha, blue, green, red, depth, the reverse of c. Element 4 is also
  // where the depth was read from the background input's own pixel.
  bpixel_answer[0] = c[3];
  bpixel_answer[1] = c[2];
  bpixel_answer[2] = c[1];
  bpixel_answer[3] = c[0];
  bpixel_answer[4] = z;
  plug->set(static_cast<void *>(bpixel_answer));
  bpixel_ready = true;
}

void Q_VazadaraBase::set_out_dod(EffectTable *t, genotype *, NRiPlug *plug) {
  NRiIPlug *out = output_plug;
  int w = out->width()->asInt();
  int h = out->height()->asInt();
  if (w == 0 && h == 0) {
    dod_answer = NRiIRect::nullIRect;
    plug->set(box_ptr(dod_answer));
    return;
  }
  out->cacheId()->asString();
  make_current();
  genotype *g = selected_genotype();
  NRiIRect frame(0, 0, w, h);
  int n = getNbInputs();
  NRiIRect B = NRiIRect::nullIRect;
  // In these cases the answer covers at least the whole frame. Otherwise B starts null and grows
  // only from the inputs, so without any usable input it stays null.
  if ((g && (g->flags & GENOTYPE_RENDERS_EVERYWHERE)) || n == 0 || in_script_call || get_input_mask() == 0)
    B = frame;
  if (spatial_p(g)) {
    do_setup_for_need_rects(1);
    IntScope pass(dod_pass, 1);
    // Both flags hold for the whole loop, through each continue, and go back to their earlier
    // values at the end of this branch or on an abort.
    IntScope computing(computing_out_dod, 1);
    for (int i = 0; i < n; i++) {
      if (input_low_vlen_p(g, globals, i, true) || !input_present_p(i)) continue;
      NRiIRect D = getInput(i)->getDod();
      make_current();
      int k = genotype_slot(t, g, i);
      if (k < 0) continue;
      rect seed = to_rect(D);
      // The need rects are seeded with the input's own box while dod_pass is 1, and the rect that
      // comes back for its slot is what this input adds to the output's box. The seeding is
      // repeated per input because each has its own box.
      set_genotype_need_rects(g, &seed);
      rect r{};
      set_rect_full(&r);
      get_genotype_input_need_rect(g, k, &r);
      if (r.empty) continue;
      // An unbounded end is no usable host coordinate, so the input's box and the frame are added
      // in its place.
      if (r.x1 >= RECT_UNBOUNDED || r.y1 >= RECT_UNBOUNDED)
        B = unite(unite(B, D), frame);
      else
        B = unite(B, NRiIRect(r.x0, r.y0, r.x1 + 1, r.y1 + 1));
    }
  } else {
    for (int i = 0; i < n; i++) {
      if (input_low_vlen_p(g, globals, i, true) || !input_present_p(i)) continue;
      B = unite(B, getInput(i)->getDod());
    }
  }
  dod_answer = B;
  plug->set(box_ptr(dod_answer));
}

void Q_VazadaraBase::set_in_roi(EffectTable *t, genotype *, NRiPlug *plug, int i) {
  NRiIRect R = output_plug->getRoi();
  InputCache *M = input_caches[i];
  // An absent input or an empty output region needs no pixels. Returning here also leaves
  // fetched_roi and the fetch progress untouched.
  if (!input_present_p(i) || R.x1 >= R.x2 || R.y2 <= R.y1) {
    M->roi = NRiIRect::nullIRect;
    plug->set(box_ptr(M->roi));
    return;
  }
  output_plug->cacheId()->asString();
  make_current();
  NRiIRect D = getInput(i)->getDod();
  genotype *g = selected_genotype();
  if (fetch_mode != 2) {
    M->roi = R;
  } else {
    if (!spatial_p(g)) {
      M->roi = R;
    } else {
      setup_effect_and_init_for_frame();
      do_setup_for_need_rects(1);
      // Selected again because the set-up just above may have settled on another variant.
      g = selected_genotype();
      rect seed = to_rect(R);
      set_genotype_need_rects(g, &seed);
      int k = genotype_slot(t, g, i);
      rect x = to_rect(D);
      if (k >= 0)
        get_genotype_input_need_rect(g, k, &x);
      else
        x.empty = 1;
      M->roi = x.empty ? NRiIRect::nullIRect : NRiIRect(x.x0, x.y0, x.x1 + 1, x.y1 + 1);
    }
    // Both sides are regions before the clip to D at the end. A changed region sends the input
    // back to its first line and marks the inputs as not fetched; an unchanged one keeps the
    // progress made.
    if (M->roi != M->fetched_roi) {
      M->fetched_roi = M->roi;
      M->next_line = D.y1;
      inputs_fetched = 0;
    }
  }
  M->roi = intersect(M->roi, D);
  plug->set(box_ptr(M->roi));
}

void Q_VazadaraBase::set_in_mask(EffectTable *, genotype *, NRiPlug *plug, int i) {
  int a = getInput(i)->active()->asInt();
  int q = output_plug->requested()->asInt();
  // Depth is left out of the general rule and passed on only to the background input, and only
  // when it has depth and the output was asked for it.
  int r = get_input_channel_mask(i, a, q) & ~HOST_CHAN_Z;
  if (i == background_input && (a & HOST_CHAN_Z) && (q & HOST_CHAN_Z)) r |= HOST_CHAN_Z;
  plug->set(r);
}

// The tests run from the special cases to the general one and the first match wins, so their order
// matters: "Mask" meets the variant's flags before the plain matte rule.
int Q_VazadaraBase::get_input_channel_mask(int i, int a, int q) {
  EffectTable *t = table();
  const char *name = t ? table_get_input_name_i(t, i) : nullptr;
  std::string N = name ? name : "";
  if ((a & ~HOST_CHAN_Z) == 0) return 0;
  // A request for red or blue is widened to all three colours; a request for green alone stays as
  // it is.
  if (q & (HOST_CHAN_R | HOST_CHAN_B)) q |= HOST_CHAN_RGB;
  // F is the fixed choice for inputs read whatever the output was asked for: all of RGB if
  // present, else green, else alpha. An input with green and alpha gives green.
  int F = (a & HOST_CHAN_RGB) == HOST_CHAN_RGB ? HOST_CHAN_RGB : (a & HOST_CHAN_G) ? HOST_CHAN_G : HOST_CHAN_A;
  const char *type_name = globals && globals->name ? globals->name : "";
  if (strcmp(type_name, "Q_MatteOps") == 0 && i == 0) return a & (q | HOST_CHAN_A);
  if (N == "Foreground") {
    // With a live Matte input the Foreground's own alpha isn't needed and is dropped. Without one,
    // alpha is added even if the output wasn't asked for it.
    int mi = t ? table_get_input_index(t, "Matte") : -1;
    NRiIPlug *matte = mi >= 0 ? getInput(mi) : nullptr;
    if (matte && matte->active()->asInt() != 0) return a & q & ~HOST_CHAN_A;
    return a & (q | HOST_CHAN_A);
  }
  genotype *first = globals ? globals->genotypes[0] : nullptr;
  if (N == "Mask" && first && (first->effect_flags & EFFECT_MASK_RGBA))
    return (a & 0xf) == 0xf ? 0xf : F;
  if (N == "Mask" && first && (first->effect_flags & EFFECT_MASK_COLOR)) return F;
  static const char *const kFull[] = {"Match", "Track", "Lens", "Bumps", "EdgeGen", "ZBuffer", "Centers", "DepthA", "DepthB"};
  for (const char *k : kFull)
    if (N == k) return F;
  // rfind with position 0 is a prefix test: "ToObj1" matches, "MyToObj" doesn't.
  if (i > 0 && (N.rfind("ToObj", 0) == 0 || N.rfind("FromObj", 0) == 0)) return F;
  if (N == "Mask" || N == "Q_Mask" || N == "Matte") return (a & HOST_CHAN_A) ? HOST_CHAN_A : HOST_CHAN_G;
  return a & q;
}

int Q_VazadaraBase::get_input_mask() {
  if (in_script_call) return 0;
  EffectTable *t = table();
  int mask = 0;
  // Bit i is set for an input that is required or present. A required input 0, an absent optional
  // 1 and a present optional 2 give 5.
  for (int i = 0; i < getNbInputs(); i++)
    if ((t && !table_is_input_i_optional(t, i)) || input_present_p(i)) mask |= 1 << i;
  return mask;
}

void Q_VazadaraBase::do_setup_for_need_rects(unsigned flags) {
  make_current();
  genotype *g = selected_genotype();
  if (!g) return;
  EffectTable *t = table();
  int slot = 0;
  for (int i = 0; i < getNbInputs() && slot < N_INPUT_RASTERS; i++) {
    // Only absent optional inputs are passed over without using up a slot; a required one takes
    // its slot even when nothing is connected. This keeps the rasters in step with the genotype's
    // slots.
    if (t && table_is_input_i_optional(t, i) && !input_present_p(i)) continue;
    Q_RasterInfo *r = &input_raster_infos[slot++];
    r->ptype = PTYPE_RGBA8;
    r->bits_per_channel = 8;
    r->channel_set = CSET_RGBA;
    shake_set_raster_info_bpixel(r, getInput(i));
  }
  if (flags & 1) {
    int w = output_plug->width()->asInt();
    int h = output_plug->height()->asInt();
    // The size is divided by the pixel scale and the 1 makes it the last column: a width of 720 at
    // scale 0.5 gives 1439.
    int x1 = float_to_int_sat((float)w * (1.0f / x_pixel_scale)) - 1;
    int y1 = float_to_int_sat((float)h / y_pixel_scale) - 1;
    shake_set_render_info(render_info, output_plug, 0, 0, x1, y1);
    shake_set_display_info(render_info, nullptr, false);
  }
  all_nodes_get_param_vals(g);
  update_genotype_arg_ptrs(g);
  // The outcome is recorded in both directions, so a flag from an earlier set-up can't linger.
  // set_out_bpixel reads it to decide where alpha comes from.
  if (init_source_images(true))
    g->more_flags |= MORE_ALPHA_FOLLOWS_RGBA_MODE;
  else
    g->more_flags &= (uint8_t)~MORE_ALPHA_FOLLOWS_RGBA_MODE;
  maybe_update_genotype_elnums(g);
  perform_effect_setup();
  // Between the tiles of an exec the block holds the exec's own render
  // context, which the next tile restores; it must not take this set-up's.
  if (!exec_prepared) save_render_vars(&saved_render_vars);
}
