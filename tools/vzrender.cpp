// The file-reading node and the render loop.
#include "tools/vzrender.h"

#include "tools/vzhost_args.h"

#include "platform/shown.h"
#include "platform/threads.h"
#include "runtime/clones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Sample loads and stores of T, wherever the bytes lie.
template <typename T>
inline T load(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(unsigned char *p, T v) {
  memcpy(p, &v, sizeof v);
}

// n pixels of an image with CH channels of T each into host pixels: grey in
// green; red, green, blue in slots 3, 2, 1; alpha in 0; the other slots 0.
template <typename T, int CH>
VZ_CLONES void to_host(const unsigned char *__restrict s, unsigned char *__restrict d, int n) {
  constexpr size_t k = sizeof(T);
  if constexpr (k == 1 && CH == 4) {
    // R, G, B, A into A, B, G, R: each pixel's four bytes reversed, in
    // blocks of 64 pixels that ask for the image 1 KiB ahead (a prefetch
    // past the image's end reads nothing).
    constexpr int kBlock = 64, kAhead = 1024;
    for (int from = 0; from < n; from += kBlock) {
      const int to = n - from < kBlock ? n : from + kBlock;
      for (int b = 0; b < kBlock * 4; b += 64) __builtin_prefetch(s + 4 * (size_t)from + kAhead + b);
      for (int i = from; i < to; i++)
        store<uint32_t>(d + 4 * (size_t)i, __builtin_bswap32(load<uint32_t>(s + 4 * (size_t)i)));
    }
    return;
  }
  for (int i = 0; i < n; i++, s += CH * k, d += 4 * k) {
    T a = 0, b = 0, g = 0, r = 0;
    if constexpr (CH == 1) {
      g = load<T>(s);
    } else if constexpr (CH == 2) {
      g = load<T>(s);
      a = load<T>(s + k);
    } else {
      r = load<T>(s);
      g = load<T>(s + k);
      b = load<T>(s + 2 * k);
      if constexpr (CH == 4) a = load<T>(s + 3 * k);
    }
    store<T>(d, a);
    store<T>(d + k, b);
    store<T>(d + 2 * k, g);
    store<T>(d + 3 * k, r);
  }
}

template <typename T>
void to_host_of(int channels, const unsigned char *s, unsigned char *d, int n) {
  switch (channels) {
    case 1: to_host<T, 1>(s, d, n); break;
    case 2: to_host<T, 2>(s, d, n); break;
    case 3: to_host<T, 3>(s, d, n); break;
    default: to_host<T, 4>(s, d, n); break;
  }
}

// Alpha 1.0 over n host pixels of `bytes` bytes a sample.
void set_opaque(unsigned char *d, int n, int bytes) {
  const size_t pixBytes = 4 * (size_t)bytes;
  if (bytes == 1)
    for (int i = 0; i < n; i++) d[(size_t)i * pixBytes] = 0xff;
  else if (bytes == 2)
    for (int i = 0; i < n; i++) store<uint16_t>(d + (size_t)i * pixBytes, 0xffff);
  else
    for (int i = 0; i < n; i++) store<float>(d + (size_t)i * pixBytes, 1.0f);
}

// n bytes from s to d, written past the caches: for fills of buffers far
// larger than the caches, whose lines would otherwise be read from memory
// before being overwritten and would push out what the render reads next.
// Callers check that the processor runs AVX2 (can_stream_fill).
#if defined(__GNUC__) && defined(__x86_64__)
#define VZ_STREAM_FILL 1
__attribute__((target("avx2"))) void copy_streaming(unsigned char *__restrict d, const unsigned char *__restrict s,
                                                    size_t n) {
  // Up to the first 32-byte boundary of the output, then 32 bytes a store.
  size_t i = std::min<size_t>(n, (32 - ((uintptr_t)d & 31)) & 31);
  memcpy(d, s, i);
  for (; i + 32 <= n; i += 32)
    _mm256_stream_si256(reinterpret_cast<__m256i *>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)));
  memcpy(d + i, s + i, n - i);
  _mm_sfence();  // the streamed stores are seen before the fill's end is
}
#endif

// Whether fills can be streamed.
bool can_stream_fill() {
#ifdef VZ_STREAM_FILL
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

// n bytes of a row of a fill, streamed or not.
void copy_row(unsigned char *d, const unsigned char *s, size_t n, bool stream) {
#ifdef VZ_STREAM_FILL
  if (stream) return copy_streaming(d, s, n);
#else
  (void)stream;
#endif
  memcpy(d, s, n);
}

// Fewest pixels worth waking the workers for.
constexpr long kParallelFillPixels = 1 << 16;

// Where a reading node's image starts in its block: the block and the
// frame the render writes both start on a huge page, and with rows of the
// same length a row read and the row written from it would lie at the same
// place in their pages, competing for the same cache sets (a two-input
// blend at one worker takes a quarter longer). Half a page and a line
// apart, they do not.
constexpr size_t kHostSkew = 2048 + 64;

// fn(rowBegin, rowEnd) over blocks of rows 0 to rows - 1 of `pixels`
// pixels in all, shared among the host's workers when there are enough
// pixels: each takes every nproc-th block, so no two write the same bytes.
template <class F>
void for_row_blocks(int rows, long pixels, const F &fn) {
  const int n = NRiThread::m_nproc();
  if (n <= 1 || pixels < kParallelFillPixels) {
    fn(0, rows);
    return;
  }
  // Blocks small enough to share out evenly, large enough to stream.
  struct Job {
    const F *fn;
    int rows, blockRows;
  } job{&fn, rows, std::max(1, std::min(16, rows / (4 * n)))};
  NRiThread::m_fork(
      [](NRiThread *t, void *arg) {
        const Job &j = *static_cast<const Job *>(arg);
        const int step = NRiThread::m_nproc() * j.blockRows;
        for (int r0 = t->m_index * j.blockRows; r0 < j.rows; r0 += step)
          (*j.fn)(r0, std::min(j.rows, r0 + j.blockRows));
      },
      &job);
}

// Rows of the bands a frame renders in when the setup names no height. With
// one worker, about 128 KiB of output rows: the reading node's rows, the
// engine's lines and the output rows of a band (and the input buffers of a
// node with several inputs) stay in the core's cache from the fill to the
// output conversion, where a whole frame goes out to memory and back
// between them. With several workers each band wakes them all, twice (the
// fill and the render), so the region renders in one band.
constexpr size_t kBandBytes = 128 * 1024;
constexpr int kMinBandRows = 8;

int default_band_rows(size_t rowBytes, int rows) {
  if (NRiThread::m_nproc() > 1 || rowBytes == 0) return rows;
  const size_t fit = kBandBytes / rowBytes;
  const int band = fit < (size_t)kMinBandRows ? kMinBandRows : (int)std::min(fit, (size_t)rows);
  return std::max(1, std::min(band, rows));
}

// Passes the host's messages on while a frame renders, noting whether one
// says that memory ran out: the engine reports what it could not allocate
// and then makes no pixels.
struct OutOfMemoryWatch {
  NRiSys::ErrorSink oldSink = nullptr;
  void *oldData = nullptr;
  std::atomic<bool> seen{false};
  static void sink(const char *text, void *data) {
    OutOfMemoryWatch *w = static_cast<OutOfMemoryWatch *>(data);
    if (strstr(text, "out of memory")) w->seen = true;
    if (w->oldSink) {
      w->oldSink(text, w->oldData);
    } else {
      fputs(text, stderr);
      fflush(stderr);
    }
  }
  OutOfMemoryWatch() { NRiSys::setErrorSink(sink, this, &oldSink, &oldData); }
  ~OutOfMemoryWatch() { NRiSys::setErrorSink(oldSink, oldData); }
  OutOfMemoryWatch(const OutOfMemoryWatch &) = delete;
  OutOfMemoryWatch &operator=(const OutOfMemoryWatch &) = delete;
};

}  // namespace

int VzReadNode::activeFor(int channels) {
  static const int kActive[5] = {0, 0x4, 0x5, 0xe, 0xf};
  return (channels >= 1 && channels <= 4) ? kActive[channels] : 0;
}

VzReadNode::VzReadNode(VzImage &&image, const std::string &path) : m_image(std::move(image)) {
  m_out = new NRiIPlug("Out", NRiPlug::kOut);
  addPlug(m_out);
  m_dod = NRiIRect(0, 0, m_image.width, m_image.height);
  m_out->width()->set(m_image.width);
  m_out->height()->set(m_image.height);
  m_out->bytes()->set(m_image.bytes);
  m_out->active()->set(activeFor(m_image.channels));
  m_out->dod()->set(&m_dod);
  // Without alpha the image is opaque, and so is its background pixel.
  if (m_image.channels == 1 || m_image.channels == 3) m_bpixel[0] = 1.0f;
  m_out->bpixel()->set(m_bpixel);
  m_out->cacheId()->set(("read(" + path + ")").c_str());
  m_out->pixels()->setFlag(NRiPlug::kEvaluated, 1, 1);
  m_out->pixels()->addDependencies(m_out->buffer(), m_out->roi(), nullptr);
  toHost();
}

void VzReadNode::addAlpha() {
  if (m_image.channels != 1 && m_image.channels != 3) return;
  m_addAlpha = true;
  for (int y = 0; y < m_image.height; y++) set_opaque(m_pixels.data() + hostRow(y), m_image.width, m_image.bytes);
  m_out->active()->set(activeFor(m_image.channels + 1));
  m_bpixel[0] = 0.0f;
  m_out->bpixel()->set(m_bpixel);
}

void VzReadNode::setSequence(const std::string &pattern, const std::string &label, int frame) {
  m_pattern = pattern;
  m_label = label;
  m_frame = frame;
  // Each frame is another image to the host's caches.
  m_out->cacheId()->setFlag(NRiPlug::kEvaluated, 1, 1);
  m_out->cacheId()->addDependency(m_out->time());
  m_out->cacheId()->unset();
}

bool VzReadNode::loadFrame(int f) {
  std::string path, err;
  VzImage next;
  if (!vz_frame_path(m_pattern, f, &path, &err, m_label)) {
    fprintf(stderr, "vzhost: %s\n", platform_shown(err, false).c_str());
    return false;
  }
  if (!vz_read_image(path, &next, &err)) {
    fprintf(stderr, "vzhost: %s: frame %d: %s\n", m_label.c_str(), f, platform_shown(err, false).c_str());
    return false;
  }
  if (next.width != m_image.width || next.height != m_image.height || next.channels != m_image.channels ||
      next.bytes != m_image.bytes) {
    fprintf(stderr,
            "vzhost: %s: frame %d (%s) is %d x %d with %d channel(s) of %d byte(s); the sequence's first frame "
            "is %d x %d with %d of %d\n",
            m_label.c_str(), f, platform_shown(path).c_str(), next.width, next.height, next.channels, next.bytes,
            m_image.width, m_image.height, m_image.channels, m_image.bytes);
    return false;
  }
  m_image = std::move(next);
  toHost();
  m_frame = f;
  return true;
}

int VzReadNode::eval(NRiPlug *plug) {
  if (plug == m_out->cacheId() && !m_pattern.empty()) {
    const int f = (int)lroundf(m_out->time()->asFloat());
    plug->set(("read(" + m_pattern + ")#" + std::to_string(f)).c_str());
    return NRiNode::eval(plug);
  }
  if (plug == m_out->pixels()) {
    NRiIBuf *buf = static_cast<NRiIBuf *>(m_out->buffer()->asPtr());
    if (!m_pattern.empty()) {
      // The frame asked of this image: the time of the plug it feeds.
      const int f = (int)lroundf(m_out->time()->asFloat());
      if (f != m_frame && !loadFrame(f)) buf = nullptr;
    }
    if (buf) fill(*buf);
    plug->set((void *)buf);
  }
  return NRiNode::eval(plug);
}

size_t VzReadNode::hostRow(int y) const {
  return kHostSkew + (size_t)y * (size_t)m_image.width * 4 * (size_t)m_image.bytes;
}

void VzReadNode::toHost() {
  const int w = m_image.width, h = m_image.height, bytes = m_image.bytes;
  const size_t size = (size_t)w * (size_t)h * 4 * (size_t)bytes;
  if (m_pixels.size() != kHostSkew + size) {
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_pixels.resize(kHostSkew + size);
  }
  for_row_blocks(h, (long)w * h, [&](int rowBegin, int rowEnd) {
    for (int y = rowBegin; y < rowEnd; y++) {
      const unsigned char *src = &m_image.samples[(size_t)(h - 1 - y) * m_image.rowBytes()];
      unsigned char *dst = m_pixels.data() + hostRow(y);
      if (bytes == 1)
        to_host_of<uint8_t>(m_image.channels, src, dst, w);
      else if (bytes == 2)
        to_host_of<uint16_t>(m_image.channels, src, dst, w);
      else
        to_host_of<uint32_t>(m_image.channels, src, dst, w);  // float bits
      if (m_addAlpha) set_opaque(dst, w, bytes);
    }
  });
  m_image.samples.clear();
  m_image.samples.shrink_to_fit();
}

void VzReadNode::fill(const NRiIBuf &buf) {
  const NRiIRect roi = m_out->getRoi();
  const int w = roi.width();
  if (w <= 0 || buf.rows <= 0) return;
  // A buffer of a large block's size is streamed past the caches (see
  // copy_streaming).
  const bool stream = buf.pixels && (uint64_t)w * (uint64_t)buf.rows * 4u * (uint64_t)m_image.bytes >=
                                        kPlatformHugeBlockMin && can_stream_fill();
  for_row_blocks(buf.rows, (long)w * buf.rows,
                 [&](int rowBegin, int rowEnd) { fillRows(buf, roi, rowBegin, rowEnd, stream); });
}

void VzReadNode::fillRows(const NRiIBuf &buf, const NRiIRect &roi, int rowBegin, int rowEnd, bool stream) const {
  const int w = roi.width();
  const size_t pixBytes = 4 * (size_t)m_image.bytes;
  const size_t rowBytes = (size_t)w * pixBytes + (size_t)(buf.rowPad > 0 ? buf.rowPad : 0) * (size_t)m_image.bytes;
  // The columns of the region that the image covers.
  const int x0 = std::max(roi.x1, 0), x1 = std::min(roi.x2, m_image.width);
  for (int r = rowBegin; r < rowEnd; r++) {
    int y = buf.firstRow + r;
    if (buf.pixels) {
      unsigned char *row = static_cast<unsigned char *>(buf.pixels) + (size_t)r * rowBytes;
      if (y < 0 || y >= m_image.height || x0 >= x1) {
        memset(row, 0, (size_t)w * pixBytes);
      } else {
        // Zero left and right of the image, its pixels between.
        if (x0 > roi.x1) memset(row, 0, (size_t)(x0 - roi.x1) * pixBytes);
        if (x1 < roi.x2) memset(row + (size_t)(x1 - roi.x1) * pixBytes, 0, (size_t)(roi.x2 - x1) * pixBytes);
        copy_row(row + (size_t)(x0 - roi.x1) * pixBytes,
                 m_pixels.data() + hostRow(y) + (size_t)x0 * pixBytes,
                 (size_t)(x1 - x0) * pixBytes, stream);
      }
    }
    if (buf.depth) {
      size_t zRow = (size_t)w + (size_t)(buf.depthRowPad > 0 ? buf.depthRowPad : 0);
      float *z = buf.depth + (size_t)r * zRow;
      for (int i = 0; i < w; i++) z[i] = 0.0f;
    }
  }
}

VzSampleView VzFrame::view() const {
  VzSampleView v;
  const size_t rowBytes = (size_t)width * 4 * (size_t)bytes;
  v.top = pixels.data() + (height > 0 ? (size_t)(height - 1) * rowBytes : 0);  // the top row is the last
  v.rowStep = -(ptrdiff_t)rowBytes;
  v.pixelStep = 4;
  for (int c = 0; c < 4; c++) v.slots[c] = slots[c];
  v.width = width;
  v.height = height;
  v.channels = channels;
  v.bytes = bytes;
  return v;
}

uint64_t vz_host_copy_bytes(const VzImage &image) {
  return kHostSkew + (uint64_t)image.width * (uint64_t)image.height * 4u * (uint64_t)image.bytes;
}

// The region a frame renders, and its part inside the frame.
static void frame_region(int w, int h, const VzRenderSetup &setup, NRiIRect *roi, NRiIRect *inside) {
  *roi = setup.haveRoi ? setup.roi : NRiIRect(0, 0, w, h);
  *inside = *roi;
  if (setup.haveRoi) inside->intersect(NRiIRect(0, 0, w, h));
}

uint64_t vz_frame_memory(int w, int h, int bytes, const VzRenderSetup &setup) {
  NRiIRect roi, inside;
  frame_region(w, h, setup, &roi, &inside);
  const uint64_t pixBytes = 4u * (uint64_t)bytes;
  const uint64_t region = (uint64_t)roi.width() * (uint64_t)roi.height() * pixBytes;
  uint64_t total = region;
  if (setup.fields) total += region;
  if (inside != roi && !inside.isNull()) total += (uint64_t)inside.width() * (uint64_t)inside.height() * pixBytes;
  return total;
}

VzFieldScope::VzFieldScope()
    : rendering_(NRiGlobals::ref("script.fieldRendering", NRiId::Int, 1)),
      current_(NRiGlobals::ref("script.currentField", NRiId::Int, 1)),
      wasRendering_(rendering_->asInt()),
      wasCurrent_(current_->asInt()) {}

VzFieldScope::~VzFieldScope() {
  if (rendering_->asInt() != wasRendering_) rendering_->set(wasRendering_);
  if (current_->asInt() != wasCurrent_) current_->set(wasCurrent_);
}

void VzFieldScope::set(int field) {
  if (rendering_->asInt() != 1) rendering_->set(1);
  if (current_->asInt() != field) current_->set(field);
}

void vz_ask_frame(NRiIPlug *out, int frame, VzFrameAnswers *answers) {
  NRiGlobals::setTime((float)frame);
  out->time()->set((float)frame);
  NRiName cacheId = out->cacheId()->asString();
  (void)cacheId;
  answers->active = out->active()->asInt();
  answers->bytes = out->bytes()->asInt();
  NRiIRect dod = out->getDod();
  (void)dod;
  memcpy(answers->background, out->getBPixel(), sizeof answers->background);
  answers->width = out->width()->asInt();
  answers->height = out->height()->asInt();
}

void vz_look_at_frame(NRiIPlug *out, int frame, VzFrameAnswers *answers) {
  vz_ask_frame(out, frame, answers);
  if (NRiNode *node = out->getOwner()) {
    node->bgnExec();
    node->endExec();
  }
}

bool vz_render_frame(NRiIPlug *out, int frame, const VzRenderSetup &setup, VzFrame *result, std::string *error) {
  NRiNode *node = out->getOwner();
  VzFrameAnswers answers;
  vz_ask_frame(out, frame, &answers);
  const int active = answers.active, bytes = answers.bytes, w = answers.width, h = answers.height;
  float background[5];
  memcpy(background, answers.background, sizeof background);
  if (bytes != 1 && bytes != 2 && bytes != 4) {
    *error = "the node answers " + std::to_string(bytes) + " bytes per channel (1, 2 or 4 expected)";
    return false;
  }
  NRiIRect roi, inside;
  frame_region(w, h, setup, &roi, &inside);
  if (roi.isNull()) {
    *error = "the output of frame " + std::to_string(frame) + " is empty (" + std::to_string(w) + " x " +
             std::to_string(h) + ")";
    return false;
  }
  // The part of the region inside the frame is what the node renders; the
  // rest of a region that reaches past the frame is the background, so that
  // the frame's own pixels never depend on how far the region reaches.
  if (setup.haveRoi) {
    if (inside.isNull()) {
      *error = "--roi " + std::to_string(roi.x1) + "," + std::to_string(roi.y1) + "," + std::to_string(roi.x2) + "," +
               std::to_string(roi.y2) + " lies wholly outside the " + std::to_string(w) + " x " + std::to_string(h) +
               " frame";
      return false;
    }
  }
  if (roi.width() > VZ_MAX_IMAGE_SIDE || roi.height() > VZ_MAX_IMAGE_SIDE) {
    *error = "the output of frame " + std::to_string(frame) + " is too large (" + std::to_string(roi.width()) +
             " x " + std::to_string(roi.height()) + ")";
    return false;
  }
  int requested = active & 0xf;
  // The region and buffer handed to the output live in this frame only.
  struct ClearOnExit {
    NRiIPlug *out;
    ~ClearOnExit() {
      out->buffer()->set(nullptr);
      out->roi()->set(nullptr);
    }
  } clear{out};
  out->requested()->set(requested);
  out->roi()->set(&inside);

  int rw = roi.width(), rh = roi.height();
  size_t pixBytes = 4 * (size_t)bytes;
  const size_t frameBytes = (size_t)rh * (size_t)rw * pixBytes;
  // The node's rows: the whole buffer, or a buffer of the inside part that
  // is placed into the region's when it has rendered.
  const bool padded = inside != roi;
  const size_t rowBytes = (size_t)inside.width() * pixBytes;
  // The frame's buffers, before they are allocated: its own (unless a
  // frame of the last one's size reuses it), the first field's copy, the
  // inside part.
  const bool reuse = result->pixels.size() == frameBytes;
  const uint64_t copies = vz_frame_memory(w, h, bytes, setup) - frameBytes;
  if ((!reuse || copies > 0) &&
      !vz_memory_fits((reuse ? 0 : frameBytes) + copies,
                      "frame " + std::to_string(frame) + " (" + std::to_string(rw) + " x " + std::to_string(rh) +
                          " pixels of " + std::to_string(bytes) + " byte" + (bytes > 1 ? "s" : "") + " a channel" +
                          (setup.fields ? ", rendered as two fields" : "") +
                          (padded ? ", its part inside the frame rendered on its own" : "") + ")",
                      error))
    return false;
  if (!reuse) {
    result->pixels.clear();
    result->pixels.shrink_to_fit();  // the last frame's memory goes before this one's comes
    try {
      result->pixels.resize(frameBytes);
    } catch (const std::bad_alloc &) {
      *error = "out of memory: the " + std::to_string((frameBytes + (1u << 20) - 1) >> 20) +
               " MB buffer of frame " + std::to_string(frame) + " could not be allocated";
      return false;
    }
  }
  VzFrame::Pixels &buffer = result->pixels;
  VzFrame::Pixels insideBuffer;
  if (padded) {
    try {
      insideBuffer.resize((size_t)inside.height() * rowBytes);
    } catch (const std::bad_alloc &) {
      *error = "out of memory: the inside part of frame " + std::to_string(frame) + " could not be allocated";
      return false;
    }
  }

  // n pixels of the background colour from d on.
  auto fillBackground = [&](unsigned char *d0, size_t n) {
    for (size_t p = 0; p < n; p++)
      for (int s = 0; s < 4; s++) {
        unsigned char *d = d0 + p * pixBytes + (size_t)s * bytes;
        float v = background[s];
        if (bytes == 4) {
          memcpy(d, &v, 4);
        } else {
          double c = !(v > 0) ? 0 : (v > 1 ? 1 : v);  // NaN too
          unsigned u = (unsigned)(c * (bytes == 1 ? 255 : 65535) + 0.5);
          if (bytes == 1) {
            *d = (unsigned char)u;
          } else {
            uint16_t s16 = (uint16_t)u;
            memcpy(d, &s16, 2);
          }
        }
      }
  };

  // One render of the inside part, band by band.
  auto renderInside = [&]() {
    OutOfMemoryWatch memory;
    if (node) node->bgnExec();
    const int ih = inside.height();
    unsigned char *target = padded ? insideBuffer.data() : buffer.data();
    int band = setup.tileRows > 0 ? setup.tileRows : default_band_rows(rowBytes, ih);
    NRiIPlug::setBestTileHeight(band);
    // Counted wide: a band may hold as many rows as an int does.
    const int nBands = (int)(((long long)ih + band - 1) / band);
    bool ok = true;
    for (int b = 0; b < nBands && ok; b++) {
      if (NRiSys::getInterrupt()) {
        *error = "the render of frame " + std::to_string(frame) + " was interrupted";
        ok = false;
        break;
      }
      int k = setup.descending ? nBands - 1 - b : b;
      int y0 = inside.y1 + k * band;
      int rows = std::min(band, inside.y2 - y0);
      NRiIBuf ibuf;
      ibuf.pixels = target + (size_t)(y0 - inside.y1) * rowBytes;
      ibuf.firstRow = y0;
      ibuf.rows = rows;
      out->buffer()->set(&ibuf);
      out->pixels()->unset();  // ask again even if the node kept no dependency
      void *made = nullptr;
      try {
        made = out->pixels()->asPtr();
      } catch (const std::bad_alloc &) {
        memory.seen = true;
      }
      if (!made) {
        if (NRiSys::getInterrupt())
          *error = "the render of frame " + std::to_string(frame) + " was interrupted";
        else if (memory.seen)
          *error = "out of memory while rendering frame " + std::to_string(frame) + " (see the message above)";
        else
          *error = "the node made no pixels for rows " + std::to_string(y0) + " to " +
                   std::to_string(y0 + rows - 1) + " of frame " + std::to_string(frame);
        ok = false;
      }
    }
    if (node) node->endExec();
    return ok;
  };
  // The region: the inside part's render, the background around it.
  auto renderBands = [&]() {
    if (!renderInside()) return false;
    if (padded) {
      fillBackground(buffer.data(), (size_t)rw * rh);
      const size_t regionRowBytes = (size_t)rw * pixBytes;
      for (int y = inside.y1; y < inside.y2; y++)
        memcpy(buffer.data() + (size_t)(y - roi.y1) * regionRowBytes + (size_t)(inside.x1 - roi.x1) * pixBytes,
               insideBuffer.data() + (size_t)(y - inside.y1) * rowBytes, rowBytes);
    }
    return true;
  };

  if (requested && setup.fields == 0) {
    if (!renderBands()) return false;
  } else if (requested) {
    // Field rendering: the script says so while this frame renders, and the
    // two renders take their own rows. Row y (counted up from the bottom) is
    // row h - 1 - y counted down from the top.
    VzFieldScope fieldScope;
    const int firstParity = setup.fields == 1 ? 0 : 1;  // of the top-down row index
    VzFrame::Pixels firstField;
    for (int pass = 0; pass < 2; pass++) {
      fieldScope.set(pass);
      if (!renderBands()) return false;
      if (pass == 0) {
        try {
          firstField = buffer;
        } catch (const std::bad_alloc &) {
          *error = "out of memory: the copy of the first field of frame " + std::to_string(frame) +
                   " could not be allocated";
          return false;
        }
        continue;
      }
      for (int y = roi.y1; y < roi.y2; y++) {
        const int fromTop = h - 1 - y;
        if ((fromTop & 1) != firstParity) continue;
        const size_t regionRowBytes = (size_t)rw * pixBytes;
        const size_t at = (size_t)(y - roi.y1) * regionRowBytes;
        memcpy(buffer.data() + at, firstField.data() + at, regionRowBytes);
      }
    }
  } else {
    // No channels: the image is its background colour.
    fillBackground(buffer.data(), (size_t)rw * rh);
  }

  // Channels of the file: colour when all three colour bits are there (or any
  // but green), else grey from the green slot, else alpha alone.
  static const int kSlotsRgba[] = {3, 2, 1, 0}, kSlotsRgb[] = {3, 2, 1}, kSlotsLa[] = {2, 0}, kSlotsL[] = {2},
                   kSlotsA[] = {0};
  const int *slots;
  int ch;
  int colour = active & 0xe;
  bool alpha = active & 1;
  if (colour == 0xe || (colour && colour != 0x4) || active == 0) {
    slots = alpha ? kSlotsRgba : kSlotsRgb;
    ch = alpha ? 4 : 3;
  } else if (colour == 0x4) {
    slots = alpha ? kSlotsLa : kSlotsL;
    ch = alpha ? 2 : 1;
  } else {
    slots = kSlotsA;
    ch = 1;
  }
  result->width = rw;
  result->height = rh;
  result->bytes = bytes;
  result->channels = ch;
  for (int c = 0; c < 4; c++) result->slots[c] = c < ch ? slots[c] : 0;
  return true;
}
