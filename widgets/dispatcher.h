// The widget dispatcher: the widgets of one effect of one node, and the
// operations that turn the viewer's drawing requests and mouse events into
// widget operations (hit testing, hilighting, press, drag, release and
// drawing). The overlay control keeps one per effect and calls the members;
// the free functions act on a process-wide current dispatcher.
//
// Every event on a disabled dispatcher does nothing and answers 0. The
// flags argument of the events is not used. User-interface thread only.
#pragma once

#include <vector>

#include "widgets/widget.h"

namespace widgets {

class WidgetDispatcher {
 public:
  WidgetDispatcher() = default;
  ~WidgetDispatcher();
  WidgetDispatcher(const WidgetDispatcher &) = delete;
  WidgetDispatcher &operator=(const WidgetDispatcher &) = delete;

  // Draws every widget, unless suppressed, disabled or inside an event.
  void redraw(bool suppress);
  // Makes the first widget with a region under the point current.
  bool checkHit(float x, float y);
  // 1 when a region was hit, else 0.
  int dispatch_press_event(float x, float y, int flags);
  // Bit 0: a region is under the point (or a drag is under way); bit 1: the
  // hilight changed.
  int dispatch_move_event(float x, float y, int flags);
  int dispatch_drag_event(float x, float y, int flags);     // always 0
  int dispatch_release_event(float x, float y, int flags);  // always 0
  // Press, drag, release and hover from one stream, button state in bit 0 of
  // buttons: 0x1 hit, 0x2 hilight changed, 0x1000 press, 0x2000 drag, 0x3000
  // release, 0x8000 something changed since the previous call.
  int dispatch_mouse_event(float x, float y, int buttons);
  // Whether a widget's changed flag was set; clears them all.
  bool haveAnyParamValuesChanged();
  void unhilightAll();
  // "(none)" without a current widget.
  const char *get_current_widget_name();
  void dispatch_refresh_event(int);
  void dispatch_param_change_event(int, int) {}
  void update() {}
  // Takes ownership of the widget.
  void add_widget(Widget *w) { widgets.push_back(w); }

  std::vector<Widget *> widgets;  // owned, in creation order
  bool ready = true;              // false while an event is being handled
  Widget *current_widget = nullptr;
  int current_region = 0;         // -1 for none
  bool enabled = true;
  bool pressed = false;
  float last_x = 0, last_y = 0;   // last drag position; -10000 after a press
};

void enable_dispatcher(void *d);
void disable_dispatcher(void *d);

// The dispatcher the free-function entry points act on (null: they answer 0).
extern WidgetDispatcher *current_dispatcher;
void set_current_dispatcher(WidgetDispatcher *d);

}  // namespace widgets

void free_widget_dispatcher(widgets::WidgetDispatcher *d);
int have_any_param_values_changed(widgets::WidgetDispatcher *d);
int dispatch_press_event(float x, float y, int flags);
int dispatch_move_event(float x, float y, int flags);
int dispatch_drag_event(float x, float y, int flags);
int dispatch_release_event(float x, float y, int flags);
int dispatch_mouse_event(float x, float y, int buttons);
void dispatch_refresh_event();
const char *get_current_widget_name();
void dispatch_param_change_event();
void create_global_widgets();
int params_may_have_changed();
