// Builders shared by the parameter-model tests: genotypes with parameters
// and nodes, widget requests, and a parameter context the test controls.
#pragma once

#include <cstring>

#include "language/genotype.h"
#include "language/nodestore.h"
#include "language/param.h"
#include "runtime/memory.h"

namespace paramtest {

inline char *copy(const char *s) { return s ? malloc_copy_string_func(s, 0, 0, 0) : nullptr; }

// A genotype freed at the end of the scope.
class TestGenotype {
 public:
  explicit TestGenotype(const char *name = "Test Effect") : g_(new_genotype()) { g_->name = name; }
  ~TestGenotype() { free_genotype(g_); }
  TestGenotype(const TestGenotype &) = delete;
  TestGenotype &operator=(const TestGenotype &) = delete;
  genotype *get() const { return g_; }
  genotype *operator->() const { return g_; }

  // Appends a parameter of the given type, name and channel count.
  Param *add(int type, const char *name, int n_channels = 1) {
    Param *p = param_new(type, copy(name));
    p->n_channels = static_cast<uint8_t>(n_channels);
    g_->params[g_->n_params++] = p;
    return p;
  }
  // Makes n node slots (all zero).
  void make_nodes(int n) {
    maybe_grow_genotype_node_array(g_, n);
    g_->n_nodes = n;
  }

 private:
  genotype *g_;
};

// Prepends a widget request with its own copies of the strings.
inline ParamWidgetData *add_widget(Param *p, const char *type, const char *part,
                                   const char *widget_name) {
  auto *w = static_cast<ParamWidgetData *>(malloc_check_fun(sizeof(ParamWidgetData), 0, 0));
  memset(static_cast<void *>(w), 0, sizeof *w);
  w->widget_type = copy(type);
  w->part_name = copy(part);
  w->widget_name = copy(widget_name);
  w->param_name = copy(p->name);
  w->default_number = -1;
  w->enable_number = -1;
  w->widget_flags = 3 << 1;
  w->next = p->widgets;
  p->widgets = w;
  return w;
}

inline int count_widgets(const Param *p) {
  int n = 0;
  for (const ParamWidgetData *w = p->widgets; w; w = w->next) n++;
  return n;
}

// Installs a parameter context that reports `context` (globals_name and the
// pointer fields included) for the scope.
class ScopedParamContext {
 public:
  ScopedParamContext() : previous_(set_param_context_fun(&fill)) {
    get_default(&context);
    current_ = this;
  }
  ~ScopedParamContext() {
    set_param_context_fun(previous_);
    current_ = nullptr;
  }
  ScopedParamContext(const ScopedParamContext &) = delete;
  ScopedParamContext &operator=(const ScopedParamContext &) = delete;

  // A render of a w x h frame at full scale, both for the frame variables
  // and the render descriptor.
  void frame(int w, int h, float aspect = 1.0f) {
    context.frame_width = static_cast<float>(w);
    context.frame_height = static_cast<float>(h);
    context.y_scale = aspect;
    context.render_info_p = 1;
    context.full_width = w;
    context.full_height = h;
    context.scaled_full_width = w;
    context.scaled_full_height = h;
  }

  param_context context;

 private:
  static void get_default(param_context *c) {
    param_context_fun f = set_param_context_fun(nullptr);
    get_param_context(c);
    set_param_context_fun(f);
  }
  static void fill(param_context *c) { *c = current_->context; }
  static inline ScopedParamContext *current_ = nullptr;
  param_context_fun previous_;
};

}  // namespace paramtest
