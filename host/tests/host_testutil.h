// Shared by the host adapter's tests: hand-built genotypes and parameters,
// a render state holding them, and a small effect node that wires the plug
// operations the way the effect node class does.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/my_nadic.h"
#include "host/plugs.h"
#include "language/effect_table.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "runtime/memory.h"

namespace hosttest {

// A new parameter of the type and name, values 1 (3 for a colour).
inline Param *make_param(int type, const char *name, int n_channels = 0) {
  Param *p = param_new(type, malloc_copy_string_func(name, 0, 0, 0));
  if (n_channels > 0) {
    p->n_channels = (uint8_t)n_channels;
    p->ui_channels = (uint8_t)(type == PARAM_TYPE_COLOR ? 1 : n_channels);
  }
  p->min = -1000000.0f;
  p->max = 1000000.0f;
  p->slider_min = -1000000.0f;
  p->slider_max = 1000000.0f;
  p->step = 0.01f;
  return p;
}

// Sets the state names of a popup's component 0.
inline void set_states(Param *p, const std::vector<const char *> &names) {
  p->n_state_names = (int8_t)names.size();
  for (size_t i = 0; i < names.size(); i++) p->state_names[i] = malloc_copy_string_func(names[i], 0, 0, 0);
}

// A genotype named name with the given inputs, owning params.
inline genotype *make_genotype(const char *name, std::vector<std::string> inputs,
                               std::vector<Param *> params) {
  genotype *g = new_genotype(0);
  g->name = name;
  for (size_t i = 0; i < inputs.size() && i < MAX_GENOTYPE_INPUTS; i++) g->input_names[i] = inputs[i];
  g->n_inputs = (int8_t)inputs.size();
  for (Param *p : params) g->params[g->n_params++] = p;
  return g;
}

// A render state holding the genotypes (owned), with their effect table.
struct Record {
  Globals g;
  explicit Record(std::vector<genotype *> gs, const char *name = "Q_Test") {
    init_globals_members(&g);
    g.name = name;
    g.n_effects = (int16_t)gs.size();
    int max_inputs = 0;
    for (size_t i = 0; i < gs.size(); i++) {
      g.genotypes[i] = gs[i];
      if (gs[i]->n_inputs > max_inputs) max_inputs = gs[i]->n_inputs;
    }
    g.max_n_inputs = (int16_t)max_inputs;
    g.effect_genotype = gs.empty() ? nullptr : gs[0];
    g.effect_table = create_effect_table_from_genotypes(name, g.genotypes, g.n_effects);
  }
  ~Record() {
    free_effect_table(g.effect_table);
    for (int i = 0; i < g.n_effects; i++) {
      // Parameters shared between genotypes hold one reference each.
      if (g.genotypes[i]) free_genotype(g.genotypes[i]);
    }
    if (current_globals == &g) current_globals = nullptr;
  }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

// An effect node that routes notifications as the effect node class does.
class TestNode : public MyNadic, public EffectNodePlugs {
 public:
  int genotype_index = 0;                        // what plugs_genotype_index answers
  std::vector<std::array<int, 4>> render_infos;  // plugs_set_render_info boxes
  std::vector<NRiPlug *> notified;               // plugs notify saw outside quiet_set

  explicit TestNode(Globals *rec, int n_inputs = 0, const std::vector<std::string> &inputs = {}) {
    effect_node = this;
    globals = rec;
    rec->owner_node = this;
    param_node = new NRiNode;
    addChild(param_node);
    for (int i = 0; i < n_inputs; i++) addInput(inputs[(size_t)i].c_str());
  }
  ~TestNode() override {
    if (globals) globals->owner_node = nullptr;
  }

  int plugs_genotype_index() override { return genotype_index; }
  void plugs_set_render_info(NRiIPlug *, int x0, int y0, int x1, int y1) override {
    render_infos.push_back({x0, y0, x1, y1});
  }
  int notify(NRiPlug *p) override {
    if (!quiet_set) {
      notified.push_back(p);
      if (p == effect_plug)
        notify_effect_popup(*this);
      else if (p == load_defaults_plug)
        load_defaults(*this);
      else if (p == clip_mode_plug)
        set_clip_mode(*this);
    }
    return NRiNode::notify(p);
  }

  // Makes the holder plugs of every parameter of every genotype.
  void make_holder_plugs() {
    for (int i = 0; i < globals->n_effects; i++) foreach_param(globals->genotypes[i], create_shake_params_callback, static_cast<EffectNodePlugs *>(this));
  }
};

}  // namespace hosttest
