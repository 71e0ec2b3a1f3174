// The overlay control and its factory (see overlay_control.h).
#include "host/overlay_control.h"

#include "evaluator/render_context.h"
#include "host/abort.h"
#include "host/host_services.h"
#include "host/plugs.h"
#include "host/vazadara_base.h"
#include "language/effect_table.h"
#include "language/globals.h"
#include "widgets/gfx.h"
#include "widgets/requests.h"

// Carries the viewer's drawing and mouse calls to the on-screen widgets of the selected effect.
// createControl decides whether a node gets a control, init sizes an empty table of dispatcher
// slots, and get_dispatcher fills a slot when its effect is first needed. Drawing and mouse calls
// enter the node's globals and refresh the render geometry before they forward anything. A gesture
// runs pick, move, endInteraction and shares last_x, last_y and pressed. Viewer points go through
// the inverse view matrix before a widget sees them.
NRiV2<float> transform_cursor(const NRiV2<float> &p, const NRiM4f &view) {
  NRiM3f m = view.mk3x3();
  m.invert();
  return m.transform(p);
}

int VazadaraOverlayControl::createControl(NRiUIOverlay *overlay, NRiPArray<NRiOverlayControl> &controls) {
  // Each refusal in this function returns the current length, which leaves the list as it was.
  if (shake_bg_p() || !overlay) return controls.getLength();
  if (!overlay->getWidthPlug() || !overlay->getHeightPlug()) return controls.getLength();
  NRiPlug *ld = overlay->getPublicPlug(LOAD_DEFAULTS_PLUG_NAME, nullptr);
  if (!ld || !ld->getOwner()) return controls.getLength();
  // The cast gives null for an owner that is not an effect node.
  auto *node = dynamic_cast<Q_VazadaraBase *>(ld->getOwner());
  if (!node || !node->globals) return controls.getLength();
  // An abort while widgets are being counted gives false, so no control is added.
  bool any = host_catch_abort(false, [&] {
    globals_scope scope(node->globals);
    bool found = false;
    for (int i = 0; i < node->globals->n_effects; i++)
      if (genotype *g = node->globals->genotypes[i])
        if (get_all_widgets_info(g) > 0) found = true;
    return found;
  });
  if (any) controls.append(new VazadaraOverlayControl(overlay, node));
  return controls.getLength();
}

VazadaraOverlayControl::VazadaraOverlayControl(NRiUIOverlay *overlay, Q_VazadaraBase *node)
    : effect_node(node), ui_overlay(overlay) {}

VazadaraOverlayControl::~VazadaraOverlayControl() {
  if (dispatchers) {
    for (int i = 0; i < n_dispatchers; i++) delete dispatchers[i];
    delete[] dispatchers;
    dispatchers = nullptr;
  }
}

int VazadaraOverlayControl::init() {
  globals_scope scope(effect_node->globals);
  if (dispatchers) {
    // This loop needs the old n_dispatchers, so it must run before the count is reassigned below.
    for (int i = 0; i < n_dispatchers; i++) delete dispatchers[i];
    delete[] dispatchers;
  }
  n_dispatchers = effect_node->globals ? effect_node->globals->n_effects : 0;
  // The trailing parentheses set each slot to null, meaning not yet made. At least one slot is
  // allocated, so a non-null table tells get_dispatcher that init has run.
  dispatchers = new widgets::WidgetDispatcher *[n_dispatchers > 0 ? n_dispatchers : 1]();
  last_x = last_y = 0;
  pressed = false;
  return 0;
}

widgets::WidgetDispatcher *VazadaraOverlayControl::get_dispatcher() {
  Globals *g = effect_node->globals;
  if (!g || !g->effect_table || !dispatchers) return nullptr;
  current_globals = g;
  // The popup choice is an index into the effect table, which gives the genotype index that
  // selects the slot. An index at or above the count taken at init gets no dispatcher.
  int k = get_first_effect_from_table(g->effect_table, effect_node->get_effect_popup());
  if (k < 0 || k >= n_dispatchers || !g->genotypes[k]) return nullptr;
  if (!dispatchers[k]) {
    create_wenable_params_for_genotype(g->genotypes[k]);
    dispatchers[k] = create_widgets_for_genotype(g->genotypes[k], nullptr);
  }
  return dispatchers[k];
}

void VazadaraOverlayControl::set_render_info() {
  int w = ui_overlay->getWidthPlug() ? ui_overlay->getWidthPlug()->asInt() : 0;
  int h = ui_overlay->getHeightPlug() ? ui_overlay->getHeightPlug()->asInt() : 0;
  Q_RenderInfo *ri = render_info;
  ri->x_pixel_scale = ri->y_pixel_scale = 1.0;
  ri->full_x0 = ri->full_y0 = 0;
  // The upper bounds are inclusive: a width of 1920 gives 1919, and a missing plug gives width 0
  // and bound -1, an empty range.
  ri->full_x1 = w - 1;
  ri->full_y1 = h - 1;
  ri->crop_x0 = ri->crop_y0 = 0;
  ri->crop_x1 = w - 1;
  ri->crop_y1 = h - 1;
  ri->scaled_full_width = w;
  ri->scaled_full_height = h;
  ri->downsample = 1;
  effect_node->shake_set_display_info(ri, nullptr, true);
}

int VazadaraOverlayControl::draw(int) {
  return host_catch_abort(0, [&] {
    globals_scope scope(effect_node->globals);
    set_render_info();
    // Starting from an empty stack keeps transforms left by an earlier redraw from shifting these
    // widgets.
    gfx_xform_stack_clear();
    if (widgets::WidgetDispatcher *d = get_dispatcher()) d->redraw(false);
    return 0;
  });
}

int VazadaraOverlayControl::pick(const NRiV2<float> &p, const NRiM4f &view) {
  return host_catch_abort(0, [&] {
    globals_scope scope(effect_node->globals);
    NRiV2<float> q = transform_cursor(p, view);
    // Stored even when there is no dispatcher, since the first move presses at this point.
    last_x = q.x;
    last_y = q.y;
    set_render_info();
    widgets::WidgetDispatcher *d = get_dispatcher();
    if (!d) return 0;
    int r = d->dispatch_move_event(q.x, q.y, 0);
    // Bit 1 asks for a redraw and bit 0 is the answer to the host: 3 redraws and returns 1, while
    // 2 redraws and returns 0.
    if (r & 2) ui_overlay->redraw();
    return r & 1;
  });
}

int VazadaraOverlayControl::move(const NRiV2<float> &p, const NRiM4f &view, NRiV2<float> &, int) {
  return host_catch_abort(0, [&] {
    globals_scope scope(effect_node->globals);
    NRiV2<float> q = transform_cursor(p, view);
    set_render_info();
    widgets::WidgetDispatcher *d = get_dispatcher();
    if (!d) return 0;
    if (!pressed) {
      // The press goes to the picked point, not the current one, so the widget that was hit gets
      // the drag. After a pick at (10, 10), a first move to (14, 12) presses at (10, 10) and drags
      // to (14, 12).
      d->dispatch_press_event(last_x, last_y, 0);
      pressed = true;
    }
    last_x = q.x;
    last_y = q.y;
    return d->dispatch_drag_event(q.x, q.y, 0);
  });
}

void VazadaraOverlayControl::endInteraction() {
  host_catch_abort(0, [&] {
    globals_scope scope(effect_node->globals);
    set_render_info();
    if (widgets::WidgetDispatcher *d = get_dispatcher()) d->dispatch_release_event(last_x, last_y, 0);
    ui_overlay->redraw();
    // Cleared even without a dispatcher, so that the next gesture begins with its own press.
    pressed = false;
    return 0;
  });
}

void register_overlay_control() {
  // Once per process, even when the plug-in's start-up runs again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  NRiOverlayControl::registerControl(VazadaraOverlayControl::createControl, VAZADARA_OVERLAY_CONTROL_ID);
}
