// The test viewer of the host stand-in (see nriviewer.h).
#include "platform/nriviewer/nriviewer.h"

#include <GL/gl.h>

// Plays the host's part towards the overlay controls of one node at a time. view() rebuilds the
// control list that painting and the gestures then walk through. press() chooses the active
// control, drag() moves it and release() ends the interaction. makeContext() has to succeed before
// paint() or snapshot().
NRiTestViewer::NRiTestViewer(int w, int h) : m_w(w), m_h(h), m_overlay(new NRiUIOverlay) {}

// The controls are deleted here, before the members go, so the overlay still exists while their
// destructors run.
NRiTestViewer::~NRiTestViewer() { dropControls(); }

bool NRiTestViewer::makeContext(std::string *why) { return m_gl.make(m_w, m_h, why); }

void NRiTestViewer::dropControls() {
  for (int i = 0; i < m_controls.getLength(); i++) delete m_controls[i];
  m_controls = NRiPArray<NRiOverlayControl>();
  m_active = nullptr;
}

int NRiTestViewer::view(NRiNode *node, int image_w, int image_h) {
  dropControls();
  m_overlay->setViewedNode(node);
  // The size is set before the factories and init run, so controls can already read it there.
  if (m_overlay->getWidthPlug()) m_overlay->getWidthPlug()->set(image_w);
  if (m_overlay->getHeightPlug()) m_overlay->getHeightPlug()->set(image_h);
  NRiOverlayControl::createControls(m_overlay.get(), m_controls);
  for (int i = 0; i < m_controls.getLength(); i++) m_controls[i]->init();
  return m_controls.getLength();
}

void NRiTestViewer::setView(float zoom, float pan_x, float pan_y) {
  m_view = NRiM4f();
  m_view.m[0][0] = zoom;
  m_view.m[1][1] = zoom;
  m_view.m[3][0] = pan_x;
  m_view.m[3][1] = pan_y;
}

NRiV2<float> NRiTestViewer::toViewer(float x, float y) const {
  // With zoom 2 and pan (10, 5), image point (3, 4) becomes (16, 13).
  return NRiV2<float>(x * m_view.m[0][0] + y * m_view.m[1][0] + m_view.m[3][0],
                      x * m_view.m[0][1] + y * m_view.m[1][1] + m_view.m[3][1]);
}

void NRiTestViewer::paint() {
  m_gl.clear(0.15f, 0.15f, 0.15f);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(&m_view.m[0][0]);
  for (int i = 0; i < m_controls.getLength(); i++) m_controls[i]->draw(0);
  glLoadIdentity();
}

int NRiTestViewer::hover(float x, float y) {
  NRiV2<float> p = toViewer(x, y);
  int r = 0;
  for (int i = 0; i < m_controls.getLength(); i++) r |= m_controls[i]->pick(p, m_view);
  return r;
}

int NRiTestViewer::press(float x, float y) {
  NRiV2<float> p = toViewer(x, y);
  m_active = nullptr;
  int r = 0;
  for (int i = 0; i < m_controls.getLength(); i++) {
    int ri = m_controls[i]->pick(p, m_view);
    // The first control that answers becomes active, but the later ones still get their pick.
    if (ri && !m_active) m_active = m_controls[i];
    r |= ri;
  }
  return r;
}

int NRiTestViewer::drag(float x, float y) {
  if (!m_active) return 0;
  NRiV2<float> p = toViewer(x, y), out;
  return m_active->move(p, m_view, out, 0);
}

void NRiTestViewer::release() {
  if (m_active) m_active->endInteraction();
  m_active = nullptr;
}

bool NRiTestViewer::snapshot(const std::string &path) {
  paint();
  return m_gl.writePNG(path);
}
