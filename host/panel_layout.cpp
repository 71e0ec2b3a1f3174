// Parameter panel layout: estimated text widths, control widths, column
// widths, slider notches and the clip-mode test.
#include "host/panel_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/user_abort.h"
#include "runtime/errors.h"
#include "runtime/names.h"

namespace {

// Estimates how wide the columns of a parameter panel must be by adding up per-letter weights.
// text_units sums the weights, text_width truncates and scales the sum, and the title and control
// widths are built from that. compute_tremor_column_info walks the effects of the current render
// state and keeps the widest need of each column. The slider notch and clip-mode rules stand apart
// from this layout. Additions are narrowed to float one at a time, so changing their order or
// merging them can move a sum across a whole number and change a width.
float add_double(float sum, double increment) { return (float)((double)sum + increment); }

// The labels of p's items for component k: the data-file items, or the state
// names. Missing names are skipped.
std::vector<const char *> popup_labels(const Param *p, int k) {
  std::vector<const char *> labels;
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
    const char *const *names = nullptr;
    int n = param_get_fromfile_popup_names(p, &names);
    for (int i = 0; i < n && names; i++)
      if (names[i]) labels.push_back(names[i]);
    return labels;
  }
  int n = p->n_state_names;
  for (int i = 0; i < n; i++) {
    // State names lie in one flat array, n + 1 entries apart per component: with three names,
    // component 1 starts at index 4. A missing name ends this list, whereas a gap in the data-file
    // list is passed over.
    int index = (n + 1) * k + i;
    if (index < 0 || index >= MAX_STATE_NAMES || !p->state_names[index]) break;
    labels.push_back(p->state_names[index]);
  }
  return labels;
}

// The number of items of a popup: data-file items or state names.
int popup_item_count(const Param *p) {
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) return param_get_fromfile_popup_names(p, nullptr);
  return p->n_state_names;
}

// Genotype `index` of the record, or null.
genotype *record_genotype(Globals *g, int index) {
  if (!g || index < 0 || index >= g->n_effects || index >= MAX_GLOBALS_EFFECTS) return nullptr;
  return g->genotypes[index];
}

bool empty_text(const char *s) { return !s || !*s; }

}  // namespace

float text_units(const char *text) {
  float sum = 0.0f;
  if (!text) return sum;
  for (const char *c = text; *c; c++) {
    switch (*c) {
      case 'l':
      case 'I':
        sum += 0.5f;
        break;
      case '.':
        sum = add_double(sum, 0.2);
        break;
      case ' ':
        sum = add_double(sum, 0.8);
        break;
      case 'w':
      case 'X':
        sum = add_double(sum, 1.1);
        break;
      case 'W':
      case 'M':
      case 'm':
        sum = add_double(sum, 1.3);
        break;
      case 'i':
        // Two additions, the first narrowed before the second, can round differently from a single
        // 1.3.
        sum = add_double(sum, 0.3);
        sum += 1.0f;
        break;
      case 'r':
        sum = add_double(sum, 0.6);
        sum += 1.0f;
        break;
      default:
        sum += 1.0f;
        break;
    }
  }
  return sum;
}

// The cast applies before the multiplication: "Mix" sums to 3.6 units, so at scale 9 it is 27
// wide, not 32.
int text_width(const char *text, int scale) { return (int)text_units(text) * scale; }

std::string param_title_of(const char *name) {
  if (!name) return std::string();
  std::vector<char> out(strlen(name) + 2);
  return std::string(name_to_param_title(name, out.data()));
}

int param_title_width(const Param *p) {
  std::string title = param_title_of(p->name);
  int w = text_width(title.c_str(), 9);
  if (p->ui_channels > 1) w += text_width("X", 9);
  // "Green" is the widest of the colour suffixes; its 5.6 units truncate to 5 and add 45.
  if (p->type == PARAM_TYPE_COLOR) w += text_width("Green", 9);
  return w;
}

int param_width(const Param *p, int tw) {
  switch (p->type) {
    case PARAM_TYPE_FLOAT:
    case PARAM_TYPE_INT:
      return tw + 105;
    case PARAM_TYPE_COLOR:
      // The first candidate uses the raw name, not its title, so a long name can win: 20 plain
      // letters give 200 against 195 for a tw of 80.
      return std::max(text_width(p->name, 7) + 60, tw + 115);
    case PARAM_TYPE_POPUP: {
      int n = popup_item_count(p);
      if (p->group_flags & PARAM_RADIO) {
        if (n <= 0) return tw + 46;
        int sum = 0;
        for (const char *label : popup_labels(p, 0)) sum += text_width(label, 7);
        // Radio choices sit side by side, so their widths add up. With tw 45 and three labels of
        // 14, 21 and 28, this is 45 + 69 + 63 + 46 = 223.
        return tw + 69 + sum + 23 * (n - 1);
      }
      if (n <= 0) return tw + 80;
      int widest = 0;
      int components = p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
      for (int k = 0; k < components; k++)
        for (const char *label : popup_labels(p, k)) widest = std::max(widest, text_width(label, 7));
      // Only one item shows at a time, so the widest label counts, taken over the components
      // because each can have its own names.
      return tw + 80 + widest;
    }
    case PARAM_TYPE_BOOLEAN:
      return tw + 69;
    case PARAM_TYPE_BUTTON:
      // Zero never widens a column, so buttons leave the layout alone.
      return 0;
    default: {
      std::string title = param_title_of(p->name);
      int w = text_width(title.c_str(), 9);
      if (p->ui_channels > 1) w += text_width("X", 9);
      return 9 * w + 5;
    }
  }
}

float calc_slider_notch(float min, float max, const char *name) {
  if (!name) name = "";
  float range = max - min;
  // The order of the tests matters. 0 to 1 must be caught before the short-range rule. A range of
  // -180 to 180 gives 90 for a name containing "angle", but 1000 for "gain"; -50 to 50 gives 100,
  // and 0 to 50 gives 0.
  if (min == 0.0f && max == 1.0f) return 0.0f;
  if (range <= 8.0f) return 1.0f;
  if (range <= 10.0f && strstr(name, "rel")) return 1.0f;
  if (max == 180.0f || max == 360.0f) {
    static const char *const kAngleWords[] = {"angle", "rotate", "latitude", "swing", "roll", "dir"};
    for (const char *word : kAngleWords)
      if (strstr(name, word)) return 90.0f;
  }
  if (min >= 0.0f) return 0.0f;
  if (min <= -100.0f || max >= 100.0f) return 1000.0f;
  return 100.0f;
}

int has_clip_mode_p(Globals *g, genotype *effect) {
  if (!g || !effect) return 0;
  EffectTable *table = g->effect_table;
  if (!table || table_get_n_inputs(table) <= 1) return 0;
  const char *input1 = table_get_input_name_i(table, 1);
  if (!input1) return 0;
  if (input_name_to_vlen(effect, input1, g->name) <= 0) return 0;
  return strcmp(input1, "Mask") != 0 ? 1 : 0;
}

void compute_tremor_column_info(const char *label, const char *const *effect_names, const char *,
                                int *label_column, int *help_column, int *column_count, int *widths,
                                int n_widths) {
  // widen only ever raises a value, so the widths must start at zero. It also ignores columns
  // outside the caller's array, which is why the calls below don't check n_widths.
  for (int i = 0; i < n_widths; i++) widths[i] = 0;
  auto widen = [&](int column, int w) {
    if (column >= 0 && column < n_widths) widths[column] = std::max(widths[column], w);
  };
  auto effect_name = [&](int k) -> const char * {
    return (effect_names && effect_names[k]) ? effect_names[k] : "";
  };

  Globals *rec = current_globals;
  EffectTable *table = rec ? rec->effect_table : nullptr;
  // Without a current record or table the count is 0, the loop is skipped, and only the help
  // column gets a width.
  int n_effects = table ? table_get_n_effects(table) : 0;
  genotype *first = record_genotype(rec, 0);

  const char *recorded[PANEL_MAX_COLUMNS] = {};  // page names, first recording wins
  int lc = 1;
  int page_max = 0;
  int tw[PANEL_MAX_COLUMNS] = {};
  genotype *last = nullptr;

  for (int e = 0; e < n_effects; e++) {
    int gi = get_first_effect_from_table(table, e);
    genotype *g = record_genotype(rec, gi);
    if (!g) continue;
    last = g;
    int n_pages = std::min(g->n_pages, MAX_GENOTYPE_PAGES);
    page_max = std::max(page_max, n_pages);
    // Title widths are gathered afresh for each effect, while widths keeps the maximum over all of
    // them.
    for (int &w : tw) w = 0;

    for (int j = 0; j < n_pages && j < PANEL_MAX_COLUMNS; j++) {
      const char *name = g->pages[j].name;
      if (!recorded[j]) {
        recorded[j] = name ? name : "";
      } else if (!empty_text(name) && !empty_text(recorded[j]) && strcmp(name, recorded[j]) != 0) {
        Q_error(7, "Page name mismatch: genotype %d has page %d='%s', was '%s'", gi, j, name,
                recorded[j]);
      }
    }
    // An unnamed first page moves the selector to column 2, and it stays there for the effects
    // that follow.
    if (empty_text(g->pages[0].name)) lc = 2;

    if (page_max > 0) {
      // Titles need a pass of their own: param_width takes the column's final title width, so no
      // control can be measured until all titles and the selector label are in.
      for (int i = 0; i < g->n_params; i++) {
        const Param *p = g->params[i];
        if (!p || p->type < PARAM_TYPE_FLOAT || p->type > PARAM_TYPE_BOOLEAN) continue;
        int c = p->page + 1;
        if (c < PANEL_MAX_COLUMNS) tw[c] = std::max(tw[c], param_title_width(p));
      }
      tw[lc] = std::max(tw[lc], text_width(label, 9));
      for (int i = 0; i < g->n_params; i++) {
        const Param *p = g->params[i];
        if (!p) continue;
        int c = p->page + 1;
        if (c < PANEL_MAX_COLUMNS) widen(c, param_width(p, tw[c]));
      }
      if (n_effects > 1 && first) {
        if (first->effect_flags & EFFECT_SELECT_WITH_YES_NO) {
          // The 92 is the radio branch's 46 plus 23 for each of the two choices, so with tw 45
          // this gives 45 + 21 + 14 + 92 = 172.
          widen(lc, tw[lc] + text_width("Yes", 7) + text_width("No", 7) + 92);
        } else if (first->effect_flags & EFFECT_SELECT_WITH_RADIO) {
          int w = tw[lc] + 46;
          for (int k = 0; k < n_effects; k++) {
            w += text_width(effect_name(k), 7) + 23;
            widen(lc, w);
          }
        } else {
          for (int k = 0; k < n_effects; k++) widen(lc, tw[lc] + text_width(effect_name(k), 7) + 80);
        }
      }
    }
  }

  // The help buttons share the last page's column unless the first effect asks for a column after
  // it.
  int hc = page_max + ((first && (first->flags & GENOTYPE_PAGE_AFTER)) ? 1 : 0);
  int tw_hc = hc < PANEL_MAX_COLUMNS ? tw[hc] : 0;
  widen(hc, tw_hc + 129);
  if (table && last && table_get_n_inputs(table) > 1) {
    const char *in0 = table_get_input_name_i(table, 0);
    const char *in1 = table_get_input_name_i(table, 1);
    if (in0 && in1 && input_name_to_vlen(last, in1, rec->name) > 0 && strcmp(in1, "Mask") != 0) {
      int w = tw_hc + 51;
      for (const char *t : {"Union", in0, in1}) w += text_width(t, 7) + 23;
      // This matches the radio formula, since 51 - 5 is 46: with tw_hc 0 and choices of 35, 42 and
      // 28, the result is 220.
      widen(hc, w - 5);
    }
  }
  if (label_column) *label_column = lc;
  if (help_column) *help_column = hc;
  if (column_count) *column_count = hc;
}
