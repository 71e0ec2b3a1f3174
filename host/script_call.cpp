// The script-call protocol: version, effect name, parameter values and clip
// mode read from the entry function's variable argument list.
#include "host/script_call.h"

#include <cstring>
#include <string>

#include "host/my_nadic.h"
#include "host/plugs.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "runtime/errors.h"

namespace {

// Parameters that scripts of Warp Chroma 0.9501 and older do not give.
const char *const kOldWarpChromaSkipped[] = {"color1", "color2", "color3", "brightness",
                                             "white_balance"};

bool old_warp_chroma_skipped_p(const Param *p) {
  if (!p->name) return false;
  for (const char *name : kOldWarpChromaSkipped)
    if (strcmp(p->name, name) == 0) return true;
  return false;
}

// Checks the index against both the record's count and the array's capacity, so a negative lookup
// result gives null and the caller can fall back.
genotype *record_genotype(Globals *g, int index) {
  if (!g || index < 0 || index >= g->n_effects || index >= MAX_GLOBALS_EFFECTS) return nullptr;
  return g->genotypes[index];
}

// The next argument as text; a null pointer reads as "".
const char *next_text(va_list &args) {
  const char *text = va_arg(args, const char *);
  return text ? text : "";
}

}  // namespace

// Reads the arguments strictly in order: effect name, parameter channels, clip mode. It works on a
// copy of the caller's list, and returns 0 before reading any of it when the node is incomplete or
// n is too small.
int set_params_from_args(EffectNodePlugs &s, const char *version, int n, va_list args_in) {
  Globals *g = s.globals;
  if (!g || !s.version_plug || !s.effect_node) return 0;
  va_list args;
  va_copy(args, args_in);

  bool custom = (g->kind_flags & GLOBALS_CUSTOM_EFFECT) != 0;
  // With two inputs, a custom effect needs 4 arguments and any other needs 3.
  int required = g->max_n_inputs + (custom ? 2 : 1);
  s.version_plug->set(version ? version : "");
  if (n < required) {
    Q_error(8, "Vazadara %s: not enough arguments; need at least %d\n", g->name ? g->name : "",
            required);
    va_end(args);
    return 0;
  }

  float v = s.version_plug->asFloat();
  bool versioned = v > 0.0f;
  // A variable argument list cannot report its own end, so this count is what keeps the reads
  // below within bounds.
  int remaining = n - required;

  EffectTable *table = g->effect_table;
  genotype *first = record_genotype(g, 0);
  genotype *chosen = first;
  if (table && table_get_n_effects(table) > 1 && remaining > 0 && s.effect_plug) {
    std::string name;
    if (first && first->name == "Gradient" && v < 1.9f)
      name = "Gradient";
    else
      name = next_text(args);
    s.in_script_call = true;
    s.effect_plug->set(name.c_str());
    remaining--;

    int index;
    if (s.effect_is_index) {
      index = s.effect_plug->asInt();
      if (index < 0) index = 0;
    } else {
      std::string selected = s.effect_plug->asString().c_str();
      index = get_effect_index_from_name(table, selected.c_str());
      if (index < 0) {
        // An unknown name "Foo" is shown as ": Foo" while effect 0 is used; a name already
        // starting with a colon gets no second prefix.
        if (selected[0] != ':') {
          QuietSet quiet(s);
          s.effect_plug->set((": " + selected).c_str());
        }
        index = 0;
      }
    }
    int gi = get_first_effect_from_table(table, index);
    genotype *g_index = record_genotype(g, gi);
    chosen = g_index ? g_index : first;
  }

  if (chosen) {
    // A version that reads as zero or less does not count as old, so nothing is skipped for it.
    bool old_warp_chroma = versioned && (double)v <= 0.9501 && chosen->name == "Warp Chroma";
    bool done = false;
    for (int i = 0; i < chosen->n_params && i < MAX_GENOTYPE_PARAMS && !done; i++) {
      Param *p = chosen->params[i];
      // Skipping happens before an argument is taken, so the values that follow still line up with
      // their parameters.
      if (!p || (old_warp_chroma && old_warp_chroma_skipped_p(p))) continue;
      int count = p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
      for (int j = 0; j < count; j++) {
        if (!p->plugs[j]) continue;
        // A short list is accepted: the channels not reached keep the values they had.
        if (remaining <= 0) {
          done = true;
          break;
        }
        p->plugs[j]->set_expression(next_text(args));
        remaining--;
      }
    }
  }

  // Only one leftover argument is used; further ones are ignored.
  if (remaining > 0 && s.clip_mode_plug) {
    QuietSet quiet(s);
    s.clip_mode_plug->set(next_text(args));
  }
  va_end(args);

  // The script's own version was already copied into v, so overwriting the plug cannot affect the
  // version checks above.
  s.version_plug->set(SCRIPT_CALL_VERSION);
  if (s.effect_plug) s.effect_node->notify(s.effect_plug);
  s.in_script_call = false;
  return 1;
}
