// The shared-parameter pass: the process-wide table of shared names, the
// consistency checks that print where shared definitions disagree, and the
// merge that makes every effect of a node type hold the first definition.
#include "language/shared_params.h"

#include <cstdio>
#include <cstring>

#include "language/genotype.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {

// The table is scratch of one pass: emptied at its start, meaningless after.
std::vector<shared_param_record> shared_params;

const char *name_of(const Param *p) { return p->name ? p->name : ""; }

int params_count(const genotype *g) {
  int n = g->n_params;
  if (n < 0) return 0;
  return n > MAX_GENOTYPE_PARAMS ? MAX_GENOTYPE_PARAMS : n;
}

// The structure check of q (the registered parameter) against p; prints
// only, and only when they are different records.
void structure_check(const char *gname, const Param *q, const Param *p) {
  if (q == p) return;
  const char *word = nullptr;
  if (q->type != p->type)
    word = "button-type";
  else if (q->n_channels != p->n_channels)
    word = "nchannels";
  else if (q->group != p->group)
    word = "group";
  else if (q->page != p->page)
    word = "page";
  if (!word) return;
  fprintf(stderr,
          "ERROR: checking %s: mismatch in shared param \"%s\" (%s doesn't match):\n"
          "  old: %d ch (type %d), pg %d.\n"
          "  new: %d ch (type %d), pg %d.\n",
          gname, name_of(p), word, q->n_channels, q->type, static_cast<int8_t>(q->page),
          p->n_channels, p->type, static_cast<int8_t>(p->page));
}

// The value check: slider range, defaults, bounds; prints only.
void value_check(const char *gname, const Param *q, const Param *p) {
  const char *word = nullptr;
  float old_value = 0.0f, new_value = 0.0f;
  if (q->slider_min != p->slider_min) {
    word = "slider min";
    old_value = q->slider_min;
    new_value = p->slider_min;
  } else if (q->slider_max != p->slider_max) {
    word = "slider max";
    old_value = q->slider_max;
    new_value = p->slider_max;
  } else {
    int count = p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
    for (int c = 0; c < count; c++) {
      if (q->defaults[c] == p->defaults[c]) continue;
      fprintf(stderr,
              "ERROR: %s: checking vals: mismatch in shared param default val, channel %d:\n"
              "  old %s: default[%d]=%g\n"
              "  new %s: default[%d]=%g\n",
              gname, c, name_of(p), c, q->defaults[c], name_of(p), c, p->defaults[c]);
    }
    if (q->min != p->min) {
      word = "min bound";
      old_value = q->min;
      new_value = p->min;
    } else if (q->max != p->max) {
      word = "max bound";
      old_value = q->max;
      new_value = p->max;
    }
  }
  if (!word) return;
  fprintf(stderr, "ERROR: %s vals: mismatch in shared param %s:\n  old %s: %g\n  new %s: %g\n",
          gname, word, name_of(p), old_value, name_of(p), new_value);
}

// Widget requests are the same request when these four names match (a null
// name matches only a null name).
bool same_text(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

bool same_request(const ParamWidgetData *a, const ParamWidgetData *b) {
  return same_text(a->param_name, b->param_name) && same_text(a->widget_name, b->widget_name) &&
         same_text(a->part_name, b->part_name) && same_text(a->widget_type, b->widget_type);
}

uint64_t effect_bit(int k) { return k >= 0 && k < 64 ? uint64_t{1} << k : 0; }

// Merges p's widget requests into q's list for effect k: a request q already
// has only gains the effect's bit; any other is appended as a copy that takes
// over its strings.
void merge_widget_requests(Param *q, Param *p, int k) {
  for (ParamWidgetData *w = p->widgets; w; w = w->next) {
    ParamWidgetData *last = nullptr;
    ParamWidgetData *match = nullptr;
    for (ParamWidgetData *v = q->widgets; v; v = v->next) {
      if (!match && same_request(w, v)) match = v;
      last = v;
    }
    if (match) {
      match->effect_mask |= effect_bit(k);
      continue;
    }
    w->effect_mask |= effect_bit(k);
    ParamWidgetData *copy =
        static_cast<ParamWidgetData *>(malloc_check_fun(sizeof(ParamWidgetData), 0, 0));
    *copy = *w;
    copy->next = nullptr;
    // The copy owns the strings when the original did; the original no longer does.
    w->widget_flags |= WIDGET_STRINGS_NOT_OWNED;
    if (last)
      last->next = copy;
    else
      q->widgets = copy;
  }
}

// Genotype i of the current Globals record, or null after a report.
genotype *context_genotype(int i, const char *who) {
  param_context c;
  get_param_context(&c);
  if (!c.genotypes || i < 0 || i >= c.n_genotypes || !c.genotypes[i]) {
    Q_error(8, "%s(%d): no such effect in %s", who, i, c.globals_name);
    return nullptr;
  }
  return c.genotypes[i];
}

}  // namespace

void reset_shared_params() { shared_params.clear(); }

shared_param_record *is_param_shared(const char *name) {
  if (!name) return nullptr;
  for (shared_param_record &r : shared_params)
    if (r.name == name) return &r;
  return nullptr;
}

void remember_shared_param(Param *p, int make_shared) {
  if (make_shared) p->flags |= PARAM_SHARED;
  if (!(p->flags & PARAM_SHARED) || is_param_shared(name_of(p))) return;
  if (static_cast<int>(shared_params.size()) >= MAX_SHARED_PARAMS) {
    param_context c;
    get_param_context(&c);
    Q_error(8, "Too many shared params in %s (%s=%d)\n", c.globals_name, name_of(p),
            MAX_SHARED_PARAMS + 1);
    return;
  }
  shared_params.push_back(shared_param_record{name_of(p), p, {}, 0});
}

void check_shared_param(Param *p) {
  shared_param_record *r = is_param_shared(name_of(p));
  if (!r) return;
  const char *gname = param_genotype_name(param_current_genotype());
  structure_check(gname, r->param, p);
  value_check(gname, r->param, p);
}

void set_up_shared_params_for_genotypes(genotype *const *effects, int n_effects, int flags) {
  reset_shared_params();
  for (int k = 0; k < n_effects; k++) {
    genotype *g = effects[k];
    if (!g) continue;
    for (int i = 0; i < params_count(g); i++)
      if (Param *p = g->params[i])
        for (ParamWidgetData *w = p->widgets; w; w = w->next) w->effect_mask |= effect_bit(k);
  }
  for (int k = 0; k < n_effects; k++)
    if (effects[k])
      foreach_param(
          effects[k], [](Param *p, void *) { remember_shared_param(p, 0); }, nullptr);
  for (int k = 0; k < n_effects; k++) {
    genotype *g = effects[k];
    if (!g) continue;
    foreach_param(g, [](Param *p, void *) { check_shared_param(p); }, nullptr);
    for (int i = 0; i < params_count(g); i++) {
      Param *p = g->params[i];
      if (!p) continue;
      shared_param_record *r = is_param_shared(name_of(p));
      if (!r) continue;
      p->flags |= PARAM_SHARED;
      if (!(flags & 1)) structure_check(g->name.c_str(), r->param, p);
      r->effect_list.push_back(static_cast<uint8_t>(k));
      r->n_effects = static_cast<int32_t>(r->effect_list.size());
      Param *q = r->param;
      if (p == q) continue;
      merge_widget_requests(q, p, k);
      param_free(p);
      g->params[i] = param_add_ref(q);
    }
  }
}

void remember_shared_params_for_effect(int i) {
  if (genotype *g = context_genotype(i, "remember_shared_params_for_effect"))
    foreach_param(g, [](Param *p, void *) { remember_shared_param(p, 0); }, nullptr);
}

void make_all_params_shared_for_effect(int i) {
  if (genotype *g = context_genotype(i, "make_all_params_shared_for_effect"))
    foreach_param(g, [](Param *p, void *) { remember_shared_param(p, 1); }, nullptr);
}

void check_shared_params_for_effect(int i) {
  if (genotype *g = context_genotype(i, "check_shared_params_for_effect"))
    foreach_param(g, [](Param *p, void *) { check_shared_param(p); }, nullptr);
}

void set_non_first_genotype_params_to_first() {
  param_context c;
  get_param_context(&c);
  if (!c.genotypes) return;
  for (int i = 0; i < c.n_genotypes; i++) {
    genotype *gi = c.genotypes[i];
    if (!gi) continue;
    int a = 0;
    while (a < i && !(c.genotypes[a] && c.genotypes[a]->name == gi->name)) a++;
    if (a == i) continue;
    genotype *ga = c.genotypes[a];
    int n = params_count(gi);
    if (params_count(ga) < n) n = params_count(ga);
    for (int k = 0; k < n; k++) {
      Param *old_p = gi->params[k];
      Param *new_p = ga->params[k];
      if (!old_p || !new_p || old_p == new_p) continue;
      if (strcmp(name_of(old_p), name_of(new_p)) != 0) {
        // Different parameters at the same place: the definitions disagree,
        // so this one keeps its own parameter.
        Q_error(8,
                "%s(%s): param %d name mismatch in effects which should only differ in "
                "optional inputs: %s in effect %d vs %s in %d",
                gi->name.c_str(), ga->name.c_str(), k, name_of(old_p), i, name_of(new_p), a);
        continue;
      }
      gi->params[k] = param_add_ref(new_p);
      param_free(old_p);
    }
  }
}
