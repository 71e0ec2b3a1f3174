// The headless OpenGL context of the drawing tests: one at a time, made on
// first use and made again when a test asks for another size. A test that
// cannot make it fails.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/nriviewer/nriglcontext.h"

inline NRiOffscreenGL *test_gl(int w = 128, int h = 128) {
  static NRiOffscreenGL *gl = nullptr;
  static std::string why;
  if (gl && (gl->width() != w || gl->height() != h)) {
    delete gl;
    gl = nullptr;
  }
  if (!gl) {
    gl = new NRiOffscreenGL;
    if (!gl->make(w, h, &why)) {
      delete gl;
      gl = nullptr;
    }
  }
  EXPECT_NE(gl, nullptr) << "no OpenGL context: " << why;
  return gl;
}

// The red channel of the pixel at (x, y), y from the bottom.
inline int red_at(NRiOffscreenGL *gl, int x, int y) {
  unsigned char px[4];
  gl->pixel(x, y, px);
  return px[0];
}
