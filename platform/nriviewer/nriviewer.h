// The host stand-in's test viewer: shows one node in a viewer overlay and
// plays the host's overlay-control protocol on the controls that the
// registered factories make for it, so a node's on-screen controls can be
// driven end to end. Positions given to the gestures are image coordinates;
// the viewer turns them into viewer points through its view matrix, as a
// mouse in a zoomed and panned viewer would give them.
//
// The view matrix maps image to viewer coordinates: viewer = image * zoom +
// pan. It is an NRiM4f for row vectors (translation in the last row), which
// is OpenGL's column-major layout, so painting loads it as the modelview.
#pragma once

#include <memory>
#include <string>

#include "platform/nrihost/nri.h"
#include "platform/nriviewer/nriglcontext.h"

class NRiTestViewer {
 public:
  // A viewer of w x h pixels.
  NRiTestViewer(int w, int h);
  ~NRiTestViewer();
  NRiTestViewer(const NRiTestViewer &) = delete;
  NRiTestViewer &operator=(const NRiTestViewer &) = delete;

  // Makes the viewer's OpenGL context (see NRiOffscreenGL::make).
  bool makeContext(std::string *why);
  NRiOffscreenGL &gl() { return m_gl; }

  // Shows node, an image of image_w x image_h: sets the overlay's plugs,
  // drops the controls of the previous node, asks every registered factory
  // for controls and runs init on each. Returns the number of controls.
  int view(NRiNode *node, int image_w, int image_h);
  // Sets the view matrix from a zoom and a pan.
  void setView(float zoom, float pan_x, float pan_y);
  const NRiM4f &viewMatrix() const { return m_view; }
  NRiV2<float> toViewer(float x, float y) const;

  // Clears the viewer to dark grey, loads the view matrix as the modelview
  // and calls draw on every control. Needs the context.
  void paint();
  // The cursor moves over (x, y) with the button up: pick on every control;
  // the OR of the answers.
  int hover(float x, float y);
  // The button goes down at (x, y): the host's last pick there; the control
  // that answers becomes the active one. Returns the pick's answer.
  int press(float x, float y);
  // The cursor moves to (x, y) with the button down: move on the active
  // control. Returns its answer, 0 without an active control.
  int drag(float x, float y);
  // The button goes up: endInteraction on the active control.
  void release();

  NRiUIOverlay &overlay() { return *m_overlay; }
  int getNbControls() const { return m_controls.getLength(); }
  NRiOverlayControl *getControl(int i) const { return m_controls[i]; }
  // Redraw requests the controls made on the overlay so far.
  int getNbRedraws() const { return m_overlay->getNbRedraws(); }
  // paint() and writes the framebuffer as PNG.
  bool snapshot(const std::string &path);

 private:
  void dropControls();
  int m_w, m_h;
  NRiOffscreenGL m_gl;
  std::unique_ptr<NRiUIOverlay> m_overlay;
  NRiPArray<NRiOverlayControl> m_controls;
  NRiOverlayControl *m_active = nullptr;
  NRiM4f m_view;
};
