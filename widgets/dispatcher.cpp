// The widget dispatcher and the free-function entry points (see dispatcher.h).
#include "widgets/dispatcher.h"

#include "widgets/gfx.h"

namespace widgets {

// Turns mouse events into widget operations and forwards the free functions to one process-wide
// dispatcher. A press or move runs checkHit, which leaves its answer in current_widget and
// current_region; drag and release act on that pair without testing again, so a press or move has
// to come first. While a handler works, ready is false and redraw refuses to draw. This pointer
// selects the dispatcher for the free functions that are not handed one.
WidgetDispatcher *current_dispatcher = nullptr;

namespace {
// The memory of dispatch_mouse_event, shared by all dispatchers.
bool mouse_was_down = false;
// Only compared with the current widget, never dereferenced, so it may outlast the widget it
// points to.
Widget *mouse_last_widget = nullptr;
int mouse_last_region = -1;
}  // namespace

WidgetDispatcher::~WidgetDispatcher() {
  for (Widget *w : widgets) delete w;
  widgets.clear();
  // Without this the free functions would go on calling a deleted object.
  if (current_dispatcher == this) current_dispatcher = nullptr;
}

void WidgetDispatcher::redraw(bool suppress) {
  if (!enabled || suppress || !ready) return;
  gfx_start_drawing();
  gfx_push_matrix();
  for (Widget *w : widgets) w->draw();
  gfx_pop_matrix();
  gfx_end_drawing();
}

bool WidgetDispatcher::checkHit(float x, float y) {
  if (!enabled) return false;
  current_region = -1;
  // current_widget is set before each test, so on a hit it is already right, and creation order
  // decides between overlapping widgets. A miss has to reset it below, or the last widget tried
  // would stay current.
  for (Widget *w : widgets) {
    current_widget = w;
    if (WidgetRegion *r = w->hit(x, y)) {
      current_region = r->index;
      return true;
    }
  }
  current_widget = nullptr;
  current_region = -1;
  return false;
}

int WidgetDispatcher::dispatch_press_event(float x, float y, int) {
  if (!enabled) return 0;
  pressed = false;
  // Keeps the first drag after a press from being dropped as a repeat of an earlier position.
  last_x = last_y = -10000;
  ready = false;
  Widget *old = current_widget;
  if (checkHit(x, y)) {
    pressed = true;
    // Cleared before the new mark is set, since old may be the same widget.
    if (old) old->hilighted = -1;
    current_widget->hilighted = current_region;
    current_widget->pressed = current_region;
    current_widget->startDrag(current_widget->regions[(size_t)current_region], x, y);
  } else {
    unhilightAll();
  }
  ready = true;
  return pressed ? 1 : 0;
}

int WidgetDispatcher::dispatch_move_event(float x, float y, int) {
  if (!enabled) return 0;
  // No hit test during a drag: the pointer may leave the region, and the dragged widget must stay
  // current.
  if (pressed) return 1;
  ready = false;
  Widget *old = current_widget;
  bool hit = checkHit(x, y);
  bool change;
  if (hit) {
    if (old) old->hilighted = -1;
    current_widget->hilighted = current_region;
    // A hit counts as a change even on the region already hilighted, so hovering answers 3;
    // leaving for empty space answers 2 once, then 0.
    change = true;
  } else {
    unhilightAll();
    change = old != nullptr;
  }
  ready = true;
  if (change) redraw(true);
  return (hit ? 1 : 0) | (change ? 2 : 0);
}

int WidgetDispatcher::dispatch_drag_event(float x, float y, int) {
  if (!enabled || !current_widget || current_region == -1) return 0;
  if (x == last_x && y == last_y) return 0;
  last_x = x;
  last_y = y;
  ready = false;
  Widget *w = current_widget;
  // The order matters: the members are reloaded from the parameters, the drag alters them, and
  // changed is cleared before the write so that it tells of this write alone.
  w->getValuesFromParams();
  w->drag(w->regions[(size_t)current_region], x, y);
  w->changed = false;
  w->_setValuesIntoParams();
  ready = true;
  return 0;
}

int WidgetDispatcher::dispatch_release_event(float x, float y, int) {
  if (!enabled) return 0;
  if (!current_widget || current_region == -1) {
    pressed = false;
    return 0;
  }
  ready = false;
  current_widget->pressed = -1;
  current_widget->endDrag(current_widget->regions[(size_t)current_region], x, y);
  ready = true;
  pressed = false;
  redraw(true);
  return 0;
}

int WidgetDispatcher::dispatch_mouse_event(float x, float y, int buttons) {
  if (!enabled) return 0;
  bool down = buttons & 1;
  int result;
  bool changed_call = false;
  if (mouse_was_down) {
    if (down) {
      result = dispatch_drag_event(x, y, 0) | 0x2000;
      changed_call = true;
    } else {
      // The button may come up at a new position, and dispatch_release_event does not call drag,
      // so the last step is made here.
      dispatch_drag_event(x, y, 0);
      // 0x3000 is the press and drag bits together, so the kind of event must be compared as a
      // whole, not bit by bit.
      result = dispatch_release_event(x, y, 0) | 0x3000;
    }
  } else {
    result = dispatch_move_event(x, y, 0);
    // The move has already made the region under the point current. A press on it gives 0x1001,
    // then 0x9001 with the change bit below; a press on empty space keeps the move's result.
    if (down && (result & 1)) result = dispatch_press_event(x, y, 0) | 0x1000;
  }
  if (down != mouse_was_down || current_widget != mouse_last_widget ||
      current_region != mouse_last_region)
    changed_call = true;
  if (changed_call) result |= 0x8000;
  mouse_was_down = down;
  mouse_last_widget = current_widget;
  mouse_last_region = current_region;
  return result;
}

bool WidgetDispatcher::haveAnyParamValuesChanged() {
  bool any = false;
  // No early return: every flag has to be cleared, even after one was found set.
  for (Widget *w : widgets) {
    any = any || w->changed;
    w->changed = false;
  }
  return any;
}

void WidgetDispatcher::unhilightAll() {
  for (Widget *w : widgets) {
    w->hilighted = -1;
    w->pressed = -1;
  }
}

const char *WidgetDispatcher::get_current_widget_name() {
  return current_widget ? current_widget->get_name() : "(none)";
}

void WidgetDispatcher::dispatch_refresh_event(int) {
  if (enabled) redraw(true);
}

// The pointer is cast unchecked, so it must really be a WidgetDispatcher; null is ignored.
void enable_dispatcher(void *d) {
  if (d) static_cast<WidgetDispatcher *>(d)->enabled = true;
}

void disable_dispatcher(void *d) {
  if (d) static_cast<WidgetDispatcher *>(d)->enabled = false;
}

// Takes no ownership: the dispatcher replaced here is not deleted.
void set_current_dispatcher(WidgetDispatcher *d) { current_dispatcher = d; }

}  // namespace widgets

using widgets::current_dispatcher;

void free_widget_dispatcher(widgets::WidgetDispatcher *d) { delete d; }

int have_any_param_values_changed(widgets::WidgetDispatcher *d) {
  return d ? d->haveAnyParamValuesChanged() : 0;
}

int dispatch_press_event(float x, float y, int flags) {
  return current_dispatcher ? current_dispatcher->dispatch_press_event(x, y, flags) : 0;
}
int dispatch_move_event(float x, float y, int flags) {
  return current_dispatcher ? current_dispatcher->dispatch_move_event(x, y, flags) : 0;
}
int dispatch_drag_event(float x, float y, int flags) {
  return current_dispatcher ? current_dispatcher->dispatch_drag_event(x, y, flags) : 0;
}
int dispatch_release_event(float x, float y, int flags) {
  return current_dispatcher ? current_dispatcher->dispatch_release_event(x, y, flags) : 0;
}
int dispatch_mouse_event(float x, float y, int buttons) {
  return current_dispatcher ? current_dispatcher->dispatch_mouse_event(x, y, buttons) : 0;
}
void dispatch_refresh_event() {
  if (current_dispatcher && current_dispatcher->enabled) current_dispatcher->redraw(true);
}
const char *get_current_widget_name() {
  return current_dispatcher ? current_dispatcher->get_current_widget_name() : "";
}
void dispatch_param_change_event() {}
void create_global_widgets() {}
int params_may_have_changed() { return 0; }
