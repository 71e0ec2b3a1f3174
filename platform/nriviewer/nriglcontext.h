// A headless OpenGL context for tests and the test viewer: an OpenGL
// (compatibility profile) context on EGL's Mesa surfaceless platform that
// draws into a framebuffer object of a fixed size, whose pixels can be read
// back and written as PNG. Made on the calling thread; one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NRiOffscreenGL {
 public:
  NRiOffscreenGL() = default;
  ~NRiOffscreenGL();
  NRiOffscreenGL(const NRiOffscreenGL &) = delete;
  NRiOffscreenGL &operator=(const NRiOffscreenGL &) = delete;

  // Makes the context and its w x h RGBA framebuffer current, with a
  // viewport over it, an orthographic projection from (0, 0) to (w, h) and
  // an identity modelview. Software rendering is asked for, without Mesa's
  // on-disk shader cache (LIBGL_ALWAYS_SOFTWARE=1 and
  // MESA_SHADER_CACHE_DISABLE=true while the context is made; the
  // environment is put back afterwards). False with the reason in why on
  // failure.
  bool make(int w, int h, std::string *why);
  int width() const { return m_w; }
  int height() const { return m_h; }
  // Clears to the colour.
  void clear(float r, float g, float b);
  // The framebuffer as RGBA bytes, rows from the bottom.
  std::vector<uint8_t> read() const;
  // The RGBA pixel at (x, y), y from the bottom.
  void pixel(int x, int y, uint8_t out[4]) const;
  // Writes the framebuffer as an 8-bit RGB PNG (top row first); false on an
  // I/O error.
  bool writePNG(const std::string &path) const;

 private:
  void *m_display = nullptr;
  void *m_context = nullptr;
  unsigned m_fbo = 0, m_rbo = 0;
  int m_w = 0, m_h = 0;
};

// Writes w x h RGB bytes (top row first) as an 8-bit RGB PNG with stored
// deflate blocks; false on an I/O error.
bool nri_write_png_rgb(const std::string &path, int w, int h, const uint8_t *rgb);
