// A scope guard for the evaluator's process-wide render context: it keeps
// everything save_render_vars keeps (descriptors, sources, sizes and aspect,
// time, the pixel loop's parameters), the image filters' hooks and the
// current record, and puts them back at the end of the scope, so that a test
// that sets up a render, empties it or points it at its own storage leaves
// the next test the context it found. The filters' own share is left alone.
#pragma once

#include <memory>

#include "evaluator/render_vars.h"
#include "language/globals.h"

class ScopedRenderState {
 public:
  ScopedRenderState()
      : saved_(std::make_unique<render_vars>()),
        save_hook_(save_filter_render_state_hook),
        restore_hook_(restore_filter_render_state_hook),
        globals_(current_globals) {
    with_inert_hooks([this] { save_render_vars(saved_.get()); });
  }
  ~ScopedRenderState() {
    with_inert_hooks([this] { restore_render_vars(saved_.get()); });
    save_filter_render_state_hook = save_hook_;
    restore_filter_render_state_hook = restore_hook_;
    current_globals = globals_;
  }
  ScopedRenderState(const ScopedRenderState &) = delete;
  ScopedRenderState &operator=(const ScopedRenderState &) = delete;

 private:
  // Runs f with filter hooks that neither read nor change the filters'
  // state.
  template <class F>
  static void with_inert_hooks(F f) {
    save_filter_render_state_fun save = save_filter_render_state_hook;
    restore_filter_render_state_fun restore = restore_filter_render_state_hook;
    save_filter_render_state_hook = [](filter_render_state *s) { *s = filter_render_state{}; };
    restore_filter_render_state_hook = [](const filter_render_state *) {};
    f();
    save_filter_render_state_hook = save;
    restore_filter_render_state_hook = restore;
  }

  std::unique_ptr<render_vars> saved_;
  save_filter_render_state_fun save_hook_;
  restore_filter_render_state_fun restore_hook_;
  Globals *globals_;
};
