// Widget requests, Show parameters and widget creation (see requests.h).
#include "widgets/requests.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "language/effect_table.h"
#include "language/globals.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/names.h"
#include "widgets/widget_classes.h"

// widget type name, base type name
const char *const widget_type_table[59][2] = {
    {"cross_circle", "center"},
    {"cross_circle_offset_frac", "center"},
    {"cross", "center"},
    {"simple_cross", "center"},
    {"star8", "center"},
    {"single_hline", "center"},
    {"single_circle", "center"},
    {"center_radius", "center_radius"},
    {"center_radius_yscale", "center_radius"},
    {"center_radius_center_rel", "center_radius"},
    {"radius", "radius"},
    {"radius_green", "radius"},
    {"radius2", "radius"},
    {"radius4", "radius"},
    {"radius8", "radius"},
    {"wipe", "wipe"},
    {"wipe_with_edge", "wipe"},
    {"rect", "rect"},
    {"rectshift", "rectshift"},
    {"rect_pix", "rect"},
    {"rectshift_pix", "rectshift"},
    {"rect_green", "rect"},
    {"rectshift_green", "rectshift"},
    {"rect_fullsize", "rect"},
    {"rect_green_fullsize", "rect"},
    {"rect_pix_fullsize", "rect"},
    {"ellipse", "ellipse"},
    {"ellipse_scale4", "ellipse"},
    {"ellipse_no_handles_red", "ellipse"},
    {"ellipse_no_handles_green", "ellipse"},
    {"ellipse_no_handles_white", "ellipse"},
    {"ellipse_no_handles_red_scale4", "ellipse"},
    {"ellipse_no_handles_green_scale4", "ellipse"},
    {"ellipse_white", "ellipse"},
    {"ellipse_green", "ellipse"},
    {"ellipse_green_scale4", "ellipse"},
    {"ellipse_rad", "ellipse"},
    {"ellipse_freq", "ellipse"},
    {"ellipse_freq_center_norm", "ellipse"},
    {"ellipse_freq_no_rel", "ellipse"},
    {"ellipse_altctr", "ellipse"},
    {"lensflare_ellipse", "ellipse"},
    {"glint", "glint"},
    {"glint_no_rgb", "glint"},
    {"glow", "glint"},
    {"glow_noxy", "glint"},
    {"glow_noxy_small", "glint"},
    {"glow_alpha", "glint"},
    {"angle", "angle"},
    {"angle90", "angle"},
    {"anglem90", "angle"},
    {"simple_rect", "simple_rect"},
    {"simple_rect_1", "simple_rect"},
    {"simple_rect_transform", "simple_rect"},
    {"rect_center_size", "rect_c_sz"},
    {"rect_size", "rect_c_sz"},
    {"rect_shift_scale", "rect_c_sz"},
    {"timeslice", "timeslice"},
    {nullptr, nullptr},
};

// Maps a specific type name to the name of its family, which selects the widget class; "radius4"
// gives "radius". Returns null for a null or unknown name, so callers must test the result. The
// search stops at the null row that ends the table, so that row has to stay last.
const char *get_widget_base_type_name(const char *type_name) {
  if (!type_name) return nullptr;
  for (int i = 0; widget_type_table[i][0]; i++)
    if (std::strcmp(widget_type_table[i][0], type_name) == 0) return widget_type_table[i][1];
  return nullptr;
}

namespace widgets {

namespace {
// Gives the different widget classes one common function type, so their constructors can be stored
// as factories in the table below. The widget is allocated with new.
template <class C>
Widget *make(const char *type, const char *name, Param *enable, int n, ParamWidgetData **parts) {
  return new C(type, name, enable, n, parts);
}
}  // namespace

// base type name, factory, key part
const widget_creation_row widget_creation_info[12] = {
    {"center", make<CenterWidget>, "center"},
    {"center_radius", make<CenterRadiusWidget>, "center"},
    {"radius", make<RadiusWidget>, nullptr},
    {"wipe", make<WipeWidget>, "wipe_amount"},
    {"rect", make<RectWidget>, "z_dist"},
    {"rectshift", make<RectshiftWidget>, "shift"},
    {"ellipse", make<EllipseWidget>, "width"},
    {"glint", make<GlintWidget>, "size"},
    {"angle", make<AngleWidget>, "angle"},
    {"simple_rect", make<SimpleRectWidget>, "left_bottom"},
    {"rect_c_sz", make<RectCSzWidget>, "center"},
    {"timeslice", make<TimesliceWidget>, "angle"},
};

// Takes a family name as returned by get_widget_base_type_name, not a specific type name. Returns
// null when no row matches.
const widget_creation_row *get_widget_creation_info_elt(const char *base_name) {
  if (!base_name) return nullptr;
  for (const widget_creation_row &r : widget_creation_info)
    if (std::strcmp(r.base_name, base_name) == 0) return &r;
  return nullptr;
}

// The genotype whose parameters widgets being created bind to.
extern genotype *widget_binding_genotype;

}  // namespace widgets

namespace {

// The records of each gathered genotype, until it is gathered again.
std::map<const genotype *, std::vector<widget_info>> &gathered() {
  // The map is made on first use and is not destroyed at exit, so it stays usable while other
  // static objects are being torn down.
  static auto *m = new std::map<const genotype *, std::vector<widget_info>>;
  return *m;
}

bool nonempty(const char *s) { return s && *s; }
const char *str(const char *s) { return s ? s : "(null)"; }

// wipe_amount and angle accept other spellings when names are derived.
bool key_matches(const char *key, const char *part) {
  if (!part) return false;
  if (std::strcmp(key, part) == 0) return true;
  static const char *const wipe_aliases[] = {"wipe%", "wipe_amt", "mix_percent", "wipe_percent"};
  if (std::strcmp(key, "wipe_amount") == 0)
    for (const char *a : wipe_aliases)
      if (std::strcmp(a, part) == 0) return true;
  if (std::strcmp(key, "angle") == 0 && std::strcmp(part, "rotate") == 0) return true;
  return false;
}

// Releases the Show parameters of g's slots and the slot array.
void free_slots(genotype *g) {
  if (g->widget_slots) {
    for (int i = 0; i < g->n_widget_slots; i++) param_free(g->widget_slots[i].enable_param);
    free_check_fun(g->widget_slots, 0, 0);
  }
  // Clearing the pointer and the count together means a repeated call finds nothing to release.
  g->widget_slots = nullptr;
  g->n_widget_slots = 0;
}

}  // namespace

// Gathers the widget parts scattered over the parameters of g into one record per widget, then
// names the widgets and replaces the slots of g. Returns the number of records, which is the
// highest index used plus one. It must run before create_wenable_params_for_genotype and
// create_widgets_for_genotype, which work from the saved records.
int get_all_widgets_info(genotype *g) {
  widget_info rec[MAX_WIDGETS_PER_EFFECT];
  std::memset(static_cast<void *>(rec), 0, sizeof rec);
  // A widget is shown by default unless one of its parts says otherwise.
  for (widget_info &r : rec) r.flags = WIDGET_INFO_DEFAULT_ON;
  bool used[MAX_WIDGETS_PER_EFFECT] = {};
  int next_free = 0, n = 0;
  bool seen_numbered = false, seen_unnumbered = false;

  // The effect's index picks its bit in each part's mask. While it is -1, no part is filtered out.
  int e = -1;
  if (current_globals && current_globals->effect_table)
    e = get_effect_index_from_genotype(current_globals->effect_table, g);

  for (int pi = 0; pi < g->n_params; pi++) {
    Param *p = g->params[pi];
    if (!p) continue;
    for (ParamWidgetData *w = p->widgets; w; w = w->next) {
      // With index 3 a part is kept only if bit 3, value 8, is set in its mask. Indexes of 64 and
      // up skip the test, as a 64-bit value cannot be shifted that far.
      if (e >= 0 && e < 64 && !(w->effect_mask & ((uint64_t)1 << e))) continue;
      const char *part = str(w->part_name), *type = str(w->widget_type), *pname = str(w->param_name);
      int idx;
      // A number of 0 or more names the record directly. A negative one means the part is
      // unnumbered and is grouped by type name.
      if (w->default_number >= 0) {
        if (seen_unnumbered)
          Q_error(7, "Mixing instance-number and non-numbered widgets in same plugin, part %s of %s says instance %d (param %s)",
                  part, type, w->default_number, pname);
        seen_numbered = true;
        idx = w->default_number;
        if (idx >= MAX_WIDGETS_PER_EFFECT) {
          Q_error(7, "Widget instance %d of %s is beyond the %d widgets of an effect; part %s in param %s ignored",
                  idx, type, MAX_WIDGETS_PER_EFFECT, part, pname);
          continue;
        }
      } else {
        if (seen_numbered)
          Q_error(7, "Mixing instance-number and non-numbered widgets in same plugin, part %s of %s has no instance (param %s)",
                  part, type, pname);
        seen_unnumbered = true;
        idx = -1;
        // Unnumbered parts of one type join the first record of that type, so two widgets of the
        // same type need instance numbers to stay apart. A type not seen yet takes the lowest
        // unused record.
        for (int i = 0; i < n; i++)
          if (rec[i].type_name && w->widget_type && std::strcmp(rec[i].type_name, w->widget_type) == 0) {
            idx = i;
            break;
          }
        if (idx < 0) idx = next_free;
        if (idx >= MAX_WIDGETS_PER_EFFECT) {
          Q_error(7, "No room for another widget (%d in use); part %s of %s in param %s ignored",
                  MAX_WIDGETS_PER_EFFECT, part, type, pname);
          continue;
        }
      }
      widget_info &r = rec[idx];
      // The parts array has a fixed size, so a full record takes no more. The test comes before
      // the record is touched.
      if (r.n_parts >= MAX_WIDGET_PARTS) {
        Q_error(7, "widget %d (%s) already has %d parts; part %s in param %s ignored", idx,
                str(r.widget_name), MAX_WIDGET_PARTS, part, pname);
        continue;
      }
      r.index = (uint8_t)idx;
      // Stores the pointer to the part, not a copy, so the parameter's widget data has to outlive
      // the record.
      r.parts[r.n_parts++] = w;
      // For the widget name, type name and enable name alike, the first non-empty value is kept,
      // and a later different one is only reported.
      if (nonempty(w->widget_name)) {
        if (!nonempty(r.widget_name))
          r.widget_name = w->widget_name;
        else if (std::strcmp(r.widget_name, w->widget_name) != 0)
          Q_error(7, "Already saw widget %d name %s, %s wants to call it %s.\n", idx, r.widget_name,
                  pname, w->widget_name);
      }
      if (nonempty(w->widget_type)) {
        if (!nonempty(r.type_name))
          r.type_name = w->widget_type;
        else if (std::strcmp(r.type_name, w->widget_type) != 0)
          Q_error(7, "Mismatched widget type names for %s vs %s, seen while looking at part %s in param %s; may be instance numbering problem?",
                  r.type_name, w->widget_type, part, pname);
      }
      if (nonempty(w->use_wenable)) {
        if (!nonempty(r.enable_name))
          r.enable_name = w->use_wenable;
        else if (std::strcmp(r.enable_name, w->use_wenable) != 0)
          Q_error(7, "widget %d (%s) already has other enable name %s; param %s says %s.\n", idx,
                  str(r.widget_name), r.enable_name, pname, w->use_wenable);
      }
      if (w->widget_flags & WIDGET_ENABLE_HERE) {
        if (r.wenable_here)
          Q_error(7, "widget %d (%s) already has a wenable_here on %s; can't add it to %s", idx,
                  str(r.widget_name), str(r.wenable_here->name), str(p->name));
        else
          r.wenable_here = p;
      }
      // Bits 1 and 2 of the flags hold the default: 0 is off, 1 is on, and 2 or 3 mean this part
      // has no say. Flags of 2 give 1, so on; flags of 4 give 2, so the record is left alone.
      int def = (w->widget_flags >> 1) & 3;
      if (def == 0 || def == 1) {
        if (r.flags & WIDGET_INFO_DEFAULT_GIVEN)
          Q_error(7, "Conflicting default_on_p settings for %s (%s)", str(r.widget_name),
                  str(r.type_name));
        // A later setting replaces an earlier one. The given bit sets an explicit default apart
        // from the initial one.
        r.flags = (uint8_t)((def ? WIDGET_INFO_DEFAULT_ON : 0) | WIDGET_INFO_DEFAULT_GIVEN);
      }
      used[idx] = true;
      // Numbered widgets may leave gaps. With only instances 0 and 2 in use, n is 3 and record 1
      // stays blank; later loops skip it because it has no type name.
      if (idx + 1 > n) n = idx + 1;
      // Starts from the limit, so if no record is free, the next unnumbered part of a new type is
      // caught by the range test above.
      next_free = MAX_WIDGETS_PER_EFFECT;
      for (int i = 0; i < MAX_WIDGETS_PER_EFFECT; i++)
        if (!used[i]) {
          next_free = i;
          break;
        }
    }
  }

  // Unnamed widgets take the name of the parameter of their key part.
  for (int i = 0; i < n; i++) {
    widget_info &r = rec[i];
    if (!nonempty(r.type_name) || nonempty(r.widget_name)) continue;
    const char *base = get_widget_base_type_name(r.type_name);
    if (!base) continue;
    const widgets::widget_creation_row *row = widgets::get_widget_creation_info_elt(base);
    const char *key = row ? row->key_part : nullptr;
    ParamWidgetData *found = nullptr;
    // Takes the first part that matches the family's key. A family without a key part, such as
    // "radius", takes its first part whatever that is.
    for (int j = 0; j < r.n_parts && !found; j++)
      if (!nonempty(key) || key_matches(key, r.parts[j]->part_name)) found = r.parts[j];
    if (found) {
      Param *kp = found->param_name ? get_param_by_name(g, found->param_name) : nullptr;
      // Borrows the parameter's name string without copying it. If the parameter is not found, the
      // widget stays unnamed.
      if (kp) r.widget_name = kp->name;
    } else {
      Q_error(8, "%s: missing part %s, so can't get widget name for type '%s' (base type %s).\n  Found the following parts:",
              g->name.c_str(), str(key), r.type_name, base);
      for (int j = 0; j < r.n_parts; j++)
        Q_error(0, "  '%s' on param %s (mask %x)\n", str(r.parts[j]->part_name),
                str(r.parts[j]->param_name), (unsigned)r.parts[j]->effect_mask);
    }
  }

  // The genotype keeps the count and the Show parameters; the old ones are
  // released (live widgets hold their own references).
  free_slots(g);
  if (n > 0) {
    g->widget_slots = static_cast<widget_slot *>(malloc_check_fun(sizeof(widget_slot) * (size_t)n, 0, 0));
    // The allocated memory is raw, and free_slots hands each of these pointers to param_free, so
    // they have to be set before anything else can see the slots.
    for (int i = 0; i < n; i++) g->widget_slots[i].enable_param = nullptr;
    g->n_widget_slots = n;
  }
  g->more_flags |= MORE_WIDGETS_GATHERED;
  // Replaces any earlier records of g, so pointers obtained from get_genotype_widgets_info before
  // this point are no longer valid.
  gathered()[g] = std::vector<widget_info>(rec, rec + n);
  return n;
}

// Returns the saved records of g, or null with a count of 0 if g has not been gathered, has no
// widgets, or its slots no longer agree in number with the records. The array belongs to the map
// and lasts until g is gathered again.
widget_info *get_genotype_widgets_info(genotype *g, int *n) {
  *n = 0;
  auto it = gathered().find(g);
  if (it == gathered().end() || (int)it->second.size() != g->n_widget_slots || !g->widget_slots)
    return nullptr;
  *n = g->n_widget_slots;
  // The slots hold the current Show parameters and the records only a copy, so the copy is
  // refreshed on each call.
  for (int i = 0; i < *n; i++) it->second[(size_t)i].enable_param = g->widget_slots[i].enable_param;
  return it->second.data();
}

// Makes a boolean "Show" parameter for each widget that will be created, titled after the widget's
// name. It can be called again: the old parameter in the slot is released and replaced. With
// nothing gathered the count is 0 and nothing happens.
void create_wenable_params_for_genotype(genotype *g) {
  int n = 0;
  widget_info *recs = get_genotype_widgets_info(g, &n);
  for (int i = 0; i < n; i++) {
    widget_info &r = recs[i];
    if (!nonempty(r.type_name)) continue;
    const char *base = get_widget_base_type_name(r.type_name);
    // Neither the center widgets nor unknown types get a widget to show.
    if (!base || std::strcmp(base, "center") == 0) continue;
    // Used when neither the parts nor a key parameter supplied a name, giving "Show unnamed".
    std::string title = "unnamed";
    if (nonempty(r.widget_name)) {
      std::vector<char> buf(std::strlen(r.widget_name) + 2);
      title = name_to_param_title(r.widget_name, buf.data());
    }
    std::string label = "Show " + title;
    Param *p = param_new(PARAM_TYPE_BOOLEAN, malloc_copy_string_func(label.c_str(), 0, 0, 0));
    p->flags |= 0x61;
    // The default comes from the gathered flags, and the next call makes it the current value as
    // well, so the two start out equal.
    p->defaults[0] = (r.flags & WIDGET_INFO_DEFAULT_ON) ? 1.0f : 0.0f;
    param_set_value_to_default(p, 0);
    // The old parameter is released before the slot is overwritten, as the slot's pointer is the
    // one used to free it.
    param_free(g->widget_slots[i].enable_param);
    g->widget_slots[i].enable_param = p;
    // Keeps the record in step with the slot, so it does not go on pointing at the parameter just
    // released.
    r.enable_param = p;
  }
}

namespace widgets {
// Null except while create_widgets_for_genotype is running, when Binding points it at the genotype
// in hand.
genotype *widget_binding_genotype = nullptr;
}

// Builds a widget for each usable record of g and adds it to d, or to a new dispatcher when d is
// null; the dispatcher is returned either way. Run create_wenable_params_for_genotype first, or
// the widgets are built without a Show parameter. If g has not been gathered, the dispatcher comes
// back with nothing added.
widgets::WidgetDispatcher *create_widgets_for_genotype(genotype *g, widgets::WidgetDispatcher *d) {
  if (!d) d = new widgets::WidgetDispatcher;
  // Sets the binding genotype for the length of this call and puts the old one back on every way
  // out, exceptions included. The member initialiser saves the old value before the constructor
  // body overwrites it, so nested calls restore correctly.
  struct Binding {
    genotype *previous = widgets::widget_binding_genotype;
    explicit Binding(genotype *g) { widgets::widget_binding_genotype = g; }
    ~Binding() { widgets::widget_binding_genotype = previous; }
  } binding(g);
  int n = 0;
  widget_info *recs = get_genotype_widgets_info(g, &n);
  for (int i = 0; i < n; i++) {
    widget_info &r = recs[i];
    if (!nonempty(r.type_name)) continue;
    const char *base = get_widget_base_type_name(r.type_name);
    if (!base) {
      Q_error(8, "No such widget type name as %s", r.type_name);
      continue;
    }
    // Center widgets are left out, matching create_wenable_params_for_genotype, which makes no
    // Show parameter for them.
    if (std::strcmp(base, "center") == 0) continue;
    const widgets::widget_creation_row *row = widgets::get_widget_creation_info_elt(base);
    if (!row) {
      Q_error(8, "Can't get widget type for base type name %s", base);
      continue;
    }
    // The family chooses the class, but the specific type name is passed on, because the
    // constructor picks its variant from it. "radius4" reaches RadiusWidget, which then sets a
    // scale of 0.25.
    d->add_widget(row->factory(r.type_name, r.widget_name, r.enable_param, r.n_parts, r.parts));
  }
  return d;
}
