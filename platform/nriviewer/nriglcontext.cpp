// The headless OpenGL context of the tests (see nriglcontext.h) and a small
// PNG writer (stored deflate blocks, so no compression library is needed).
#include "platform/nriviewer/nriglcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

// Mesa's drivers keep allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer calls this hook by name; a leak is ignored when a frame of its allocation stack
  // matches one of these library names.
  return "leak:libEGL_mesa\nleak:libgallium\nleak:swrast_dri\nleak:libLLVM\nleak:libglapi\n"
         "leak:libGLX_mesa\nleak:libGLdispatch\nleak:libEGL.so\nleak:libOpenGL\nleak:libdrm\n";
}

namespace {
// Tokens and function types for framebuffer objects are declared here so that plain GL/gl.h is
// enough. Without the GL_ prefix they cannot clash with macros from a header.
constexpr GLenum FRAMEBUFFER = 0x8D40, RENDERBUFFER = 0x8D41, COLOR_ATTACHMENT0 = 0x8CE0,
                 FRAMEBUFFER_COMPLETE = 0x8CD5;
typedef void (*gen_fn)(GLsizei, GLuint *);
typedef void (*bind_fn)(GLenum, GLuint);
typedef void (*storage_fn)(GLenum, GLenum, GLsizei, GLsizei);
typedef void (*attach_fn)(GLenum, GLenum, GLenum, GLuint);
typedef GLenum (*status_fn)(GLenum);

// Sets an environment variable until the end of the scope, then puts back
// the value it had (or unsets it).
class EnvForScope {
 public:
  // The old value is copied because setenv may invalidate the pointer from getenv. The name is
  // kept as a pointer only, so it must outlive the object, as a string literal does.
  EnvForScope(const char *name, const char *value) : m_name(name) {
    if (const char *old = getenv(name)) {
      m_had = true;
      m_old = old;
    }
    setenv(name, value, 1);
  }
  ~EnvForScope() {
    // The flag tells a variable that was set to an empty string from one that was not set at all.
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }
  EnvForScope(const EnvForScope &) = delete;
  EnvForScope &operator=(const EnvForScope &) = delete;

 private:
  const char *m_name;
  bool m_had = false;
  std::string m_old;
};

// The cast is unchecked: F must match the real signature of the named function.
template <class F>
F proc(const char *name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

uint32_t crc_table[256];
void make_crc_table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    // One step per bit of the reflected CRC-32 polynomial. For n = 128 seven shifts bring c to 1
    // and the eighth step yields 0xedb88320.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}
// Needs make_crc_table to have run. The result lacks the final inversion, which chunk applies.
uint32_t crc(const uint8_t *p, size_t n, uint32_t c = 0xffffffffu) {
  for (size_t i = 0; i < n; i++) c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c;
}
// Big-endian, as PNG wants its integers: 0x01020304 is stored as 01 02 03 04.
void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
// The length counts the data alone, but the CRC covers the four type letters as well, so even an
// empty IEND has a CRC over its type.
void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
  put32(out, (uint32_t)data.size());
  std::vector<uint8_t> td(type, type + 4);
  td.insert(td.end(), data.begin(), data.end());
  out.insert(out.end(), td.begin(), td.end());
  put32(out, crc(td.data(), td.size()) ^ 0xffffffffu);
}
}  // namespace

bool nri_write_png_rgb(const std::string &path, int w, int h, const uint8_t *rgb) {
  make_crc_table();
  std::vector<uint8_t> raw;
  raw.reserve((size_t)h * (size_t)(3 * w + 1));
  for (int y = 0; y < h; y++) {
    // Each PNG row starts with a filter byte; 0 means the bytes are stored unfiltered.
    raw.push_back(0);
    raw.insert(raw.end(), rgb + (size_t)y * 3 * w, rgb + (size_t)(y + 1) * 3 * w);
  }
  // The zlib header: deflate with a 32K window, and a second byte that makes 0x7801 = 30721 a
  // multiple of 31, as the format demands.
  std::vector<uint8_t> z{0x78, 0x01};
  size_t pos = 0;
  // A stored block has a 16-bit length, so the data is cut at 65535 bytes: 70000 bytes become a
  // block of 65535 and a last one of 4465. The loop runs at least once, so empty data still gets
  // its final block.
  do {
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.push_back((uint8_t)(n & 0xff));
    z.push_back((uint8_t)(n >> 8));
    // The length is followed by its one's complement, both low byte first, unlike the big-endian
    // integers around them.
    z.push_back((uint8_t)(~n & 0xff));
    z.push_back((uint8_t)((~n >> 8) & 0xff));
    z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the uncompressed bytes, which closes the zlib stream. A single byte 5 gives a =
  // 6 and b = 6, stored as 0x00060006.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, (uint32_t)w);
  put32(ihdr, (uint32_t)h);
  // Bit depth 8, colour type 2 (RGB), then the standard compression, the standard filter method
  // and no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Buffered bytes may fail to reach the disk only at the close, so its result counts too. It
  // comes first in the expression so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

NRiOffscreenGL::~NRiOffscreenGL() {
  if (m_display) {
    // A context that is still current would only be marked for deletion, so it is released first.
    // The framebuffer and renderbuffer go with the context.
    eglMakeCurrent((EGLDisplay)m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context) eglDestroyContext((EGLDisplay)m_display, (EGLContext)m_context);
    // The display stays initialised: terminating it unloads the driver,
    // whose process-long allocations the leak checker could then no
    // longer attribute (and suppress).
  }
}

bool NRiOffscreenGL::make(int w, int h, std::string *why) {
  auto fail = [&](const char *what) {
    if (why) *why = what;
    return false;
  };
  // Mesa reads these as the display is first initialised. Its shader cache
  // would go under the user's own cache folder, found from the password
  // database whatever HOME says, so a test would write outside its folder.
  EnvForScope software("LIBGL_ALWAYS_SOFTWARE", "1");
  EnvForScope no_shader_cache("MESA_SHADER_CACHE_DISABLE", "true");
  auto get_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (!get_display) return fail("no eglGetPlatformDisplayEXT");
  EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) return fail("no surfaceless EGL display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) return fail("eglInitialize failed");
  // Stored at once, as the context is below, so that the destructor can clean up when a later step
  // fails.
  m_display = d;
  // EGL creates OpenGL ES contexts unless told otherwise, so this must come before
  // eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("no OpenGL API in EGL");
  EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  if (!eglChooseConfig(d, attrs, &config, 1, &n)) n = 0;
  // Drawing goes to a framebuffer object and not to an EGL surface, so a context without a config
  // will do when none matches.
  EGLContext ctx = eglCreateContext(d, n ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (ctx == EGL_NO_CONTEXT) return fail("eglCreateContext failed");
  m_context = ctx;
  if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return fail("eglMakeCurrent failed");
  auto gen_fb = proc<gen_fn>("glGenFramebuffers");
  auto bind_fb = proc<bind_fn>("glBindFramebuffer");
  auto gen_rb = proc<gen_fn>("glGenRenderbuffers");
  auto bind_rb = proc<bind_fn>("glBindRenderbuffer");
  auto storage = proc<storage_fn>("glRenderbufferStorage");
  auto attach = proc<attach_fn>("glFramebufferRenderbuffer");
  auto status = proc<status_fn>("glCheckFramebufferStatus");
  if (!gen_fb || !bind_fb || !gen_rb || !bind_rb || !storage || !attach || !status)
    return fail("no framebuffer objects");
  gen_fb(1, &m_fbo);
  bind_fb(FRAMEBUFFER, m_fbo);
  gen_rb(1, &m_rbo);
  bind_rb(RENDERBUFFER, m_rbo);
  // Colour is the only attachment: there is no depth or stencil buffer to draw with.
  storage(RENDERBUFFER, GL_RGBA8, w, h);
  attach(FRAMEBUFFER, COLOR_ATTACHMENT0, RENDERBUFFER, m_rbo);
  if (status(FRAMEBUFFER) != FRAMEBUFFER_COMPLETE) return fail("framebuffer incomplete");
  m_w = w;
  m_h = h;
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel, with the origin at the bottom left.
  glOrtho(0, w, 0, h, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return true;
}

void NRiOffscreenGL::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint8_t> NRiOffscreenGL::read() const {
  std::vector<uint8_t> px((size_t)m_w * (size_t)m_h * 4);
  glFinish();
  glReadPixels(0, 0, m_w, m_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

void NRiOffscreenGL::pixel(int x, int y, uint8_t out[4]) const {
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

bool NRiOffscreenGL::writePNG(const std::string &path) const {
  std::vector<uint8_t> px = read();
  std::vector<uint8_t> rgb((size_t)m_w * (size_t)m_h * 3);
  for (int y = 0; y < m_h; y++)
    for (int x = 0; x < m_w; x++)
      for (int c = 0; c < 3; c++)
        rgb[((size_t)(m_h - 1 - y) * m_w + x) * 3 + c] = px[((size_t)y * m_w + x) * 4 + c];
  return nri_write_png_rgb(path, m_w, m_h, rgb.data());
}
