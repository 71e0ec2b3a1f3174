// The command-line host's own nodes and its render loop.
//
// Host buffers hold four samples per pixel, alpha, blue, green, red (slots 0
// to 3), of the image's bytes per channel; grey images use the green slot.
// Frame rows count from the bottom; image files store the top row first.
#pragma once

#include <string>

#include "platform/nrihost/nri.h"
#include "tools/imagefile.h"

// A node that shows an image file: its output answers the image's size,
// bytes, channels and box, and fills any rows asked of it (pixels outside
// the image are zero).
class VzReadNode : public NRiNode {
 public:
  VzReadNode(const VzImage &image, const std::string &path);
  NRiIPlug *getOutput() override { return m_out; }
  int eval(NRiPlug *plug) override;
  // Channels of an image with n channels: 4 luminance, 5 with alpha, 14 RGB,
  // 15 with alpha.
  static int activeFor(int channels);

 private:
  void fill(const NRiIBuf &buf);

  VzImage m_image;
  NRiIPlug *m_out;
  NRiIRect m_dod;  // the image's box
};

// How to render a frame.
struct VzRenderSetup {
  int tileRows = 0;         // 0: the whole region in one band
  bool descending = false;  // top band first
  bool haveRoi = false;
  NRiIRect roi;  // when haveRoi
};

// Renders one frame of the node's output plug into image: sets the time,
// asks the output what it is, asks for its pixels band by band between
// bgnExec and endExec. False with a message when the node fails.
bool vz_render_frame(NRiIPlug *out, int frame, const VzRenderSetup &setup, VzImage *image, std::string *error);
