// The overlay control: the viewer's link to an effect node's on-screen
// controls. For an effect node shown in a viewer it keeps one widget
// dispatcher per effect of the node, forwards the viewer's drawing and its
// picks, drags and releases to the dispatcher of the selected effect, and
// turns viewer points into image coordinates through the inverse of the
// view matrix.
//
// Principles shared by the operations of this class:
// - Every operation makes the node's render state current for its duration
//   and writes the render geometry of the viewed image (set_render_info).
// - The engine's abort does not reach the host: an operation that unwinds
//   with it gives the neutral answer (0, nothing drawn).
// - User-interface thread only.
#pragma once

#include "platform/nrihost/nri.h"
#include "widgets/dispatcher.h"

class Q_VazadaraBase;

// The identifier the control's factory is registered under.
constexpr int VAZADARA_OVERLAY_CONTROL_ID = 10;

class VazadaraOverlayControl : public NRiOverlayControl {
 public:
  VazadaraOverlayControl(NRiUIOverlay *overlay, Q_VazadaraBase *node);
  ~VazadaraOverlayControl() override;

  // The host's factory: appends a control when the viewed node is an effect
  // node some of whose effects have widgets (and the host runs with its user
  // interface); returns the number of controls.
  static int createControl(NRiUIOverlay *overlay, NRiPArray<NRiOverlayControl> &controls);

  int init() override;
  int draw(int) override;
  // 1 when a widget region is under the cursor or a drag is under way.
  int pick(const NRiV2<float> &p, const NRiM4f &view) override;
  // The first move of a gesture presses at the last pick, then drags.
  int move(const NRiV2<float> &p, const NRiM4f &view, NRiV2<float> &out, int flags) override;
  void endInteraction() override;

  // The dispatcher of the selected effect, made on first use.
  widgets::WidgetDispatcher *get_dispatcher();
  // Writes the render geometry of the viewed image (w x h from the overlay).
  void set_render_info();

  Q_VazadaraBase *effect_node;                // not owned
  NRiUIOverlay *ui_overlay;                   // not owned
  widgets::WidgetDispatcher **dispatchers = nullptr;  // one slot per genotype; owned
  bool pressed = false;                       // a press was sent and not yet released
  float last_x = 0, last_y = 0;               // last cursor position, image coordinates
  int n_dispatchers = 0;                      // slots: the node's effect count at init
};

// The viewer point in image coordinates: p through the inverse of the
// view's 3x3 part. Exported.
NRiV2<float> transform_cursor(const NRiV2<float> &p, const NRiM4f &view);

// Registers createControl with the host under VAZADARA_OVERLAY_CONTROL_ID,
// once per process.
void register_overlay_control();
