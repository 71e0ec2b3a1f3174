// The file-reading node and the render loop.
#include "tools/vzrender.h"

#include <cstring>
#include <vector>

namespace {

// Copies sample slot s of host pixel px into image sample d.
void put_sample(const unsigned char *px, int s, int bytes, unsigned char *d) {
  memcpy(d, px + (size_t)s * (size_t)bytes, (size_t)bytes);
}

}  // namespace

int VzReadNode::activeFor(int channels) {
  static const int kActive[5] = {0, 0x4, 0x5, 0xe, 0xf};
  return (channels >= 1 && channels <= 4) ? kActive[channels] : 0;
}

VzReadNode::VzReadNode(const VzImage &image, const std::string &path) : m_image(image) {
  m_out = new NRiIPlug("Out", NRiPlug::kOut);
  addPlug(m_out);
  m_dod = NRiIRect(0, 0, image.width, image.height);
  m_out->width()->set(image.width);
  m_out->height()->set(image.height);
  m_out->bytes()->set(image.bytes);
  m_out->active()->set(activeFor(image.channels));
  m_out->dod()->set(&m_dod);
  m_out->cacheId()->set(("read(" + path + ")").c_str());
  m_out->pixels()->setFlag(NRiPlug::kEvaluated, 1, 1);
  m_out->pixels()->addDependencies(m_out->buffer(), m_out->roi(), nullptr);
}

int VzReadNode::eval(NRiPlug *plug) {
  if (plug == m_out->pixels()) {
    NRiIBuf *buf = static_cast<NRiIBuf *>(m_out->buffer()->asPtr());
    if (buf) fill(*buf);
    plug->set((void *)buf);
  }
  return NRiNode::eval(plug);
}

void VzReadNode::fill(const NRiIBuf &buf) {
  NRiIRect roi = m_out->getRoi();
  int w = roi.width();
  if (w <= 0 || buf.rows <= 0) return;
  int bytes = m_image.bytes;
  int ch = m_image.channels;
  size_t pixBytes = 4 * (size_t)bytes;
  size_t rowBytes = ((size_t)w * 4 + (size_t)(buf.rowPad > 0 ? buf.rowPad : 0)) * (size_t)bytes;
  // Slots of the file's channels: grey in green; red, green, blue in 3, 2, 1;
  // alpha in 0.
  static const int kSlots[5][4] = {{0}, {2}, {2, 0}, {3, 2, 1}, {3, 2, 1, 0}};
  for (int r = 0; r < buf.rows; r++) {
    int y = buf.firstRow + r;
    if (buf.pixels) {
      unsigned char *row = static_cast<unsigned char *>(buf.pixels) + (size_t)r * rowBytes;
      memset(row, 0, (size_t)w * pixBytes);
      if (y >= 0 && y < m_image.height) {
        const unsigned char *src = &m_image.samples[(size_t)(m_image.height - 1 - y) * m_image.rowBytes()];
        for (int i = 0; i < w; i++) {
          int x = roi.x1 + i;
          if (x < 0 || x >= m_image.width) continue;
          const unsigned char *s = src + (size_t)x * (size_t)ch * (size_t)bytes;
          unsigned char *d = row + (size_t)i * pixBytes;
          for (int c = 0; c < ch; c++) memcpy(d + (size_t)kSlots[ch][c] * (size_t)bytes, s + (size_t)c * (size_t)bytes, (size_t)bytes);
        }
      }
    }
    if (buf.depth) {
      size_t zRow = (size_t)w + (size_t)(buf.depthRowPad > 0 ? buf.depthRowPad : 0);
      float *z = buf.depth + (size_t)r * zRow;
      for (int i = 0; i < w; i++) z[i] = 0.0f;
    }
  }
}

bool vz_render_frame(NRiIPlug *out, int frame, const VzRenderSetup &setup, VzImage *image, std::string *error) {
  NRiNode *node = out->getOwner();
  NRiGlobals::setTime((float)frame);
  out->time()->set((float)frame);

  // What the output is, asked in the host's order.
  NRiName cacheId = out->cacheId()->asString();
  (void)cacheId;
  int active = out->active()->asInt();
  int bytes = out->bytes()->asInt();
  NRiIRect dod = out->getDod();
  (void)dod;
  const float *bp = out->getBPixel();
  float background[5];
  memcpy(background, bp, sizeof background);
  int w = out->width()->asInt();
  int h = out->height()->asInt();
  if (bytes != 1 && bytes != 2 && bytes != 4) {
    *error = "the node answers " + std::to_string(bytes) + " bytes per channel (1, 2 or 4 expected)";
    return false;
  }
  NRiIRect roi = setup.haveRoi ? setup.roi : NRiIRect(0, 0, w, h);
  if (roi.isNull()) {
    *error = "the output of frame " + std::to_string(frame) + " is empty (" + std::to_string(w) + " x " +
             std::to_string(h) + ")";
    return false;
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
  out->roi()->set(&roi);

  int rw = roi.width(), rh = roi.height();
  size_t pixBytes = 4 * (size_t)bytes;
  size_t rowBytes = (size_t)rw * pixBytes;
  std::vector<unsigned char> buffer((size_t)rh * rowBytes, 0);

  bool ok = true;
  if (requested) {
    if (node) node->bgnExec();
    int band = setup.tileRows > 0 ? setup.tileRows : rh;
    NRiIPlug::setBestTileHeight(band);
    int nBands = (rh + band - 1) / band;
    for (int b = 0; b < nBands && ok; b++) {
      int k = setup.descending ? nBands - 1 - b : b;
      int y0 = roi.y1 + k * band;
      int rows = std::min(band, roi.y2 - y0);
      NRiIBuf ibuf;
      ibuf.pixels = buffer.data() + (size_t)(y0 - roi.y1) * rowBytes;
      ibuf.firstRow = y0;
      ibuf.rows = rows;
      out->buffer()->set(&ibuf);
      out->pixels()->unset();  // ask again even if the node kept no dependency
      if (!out->pixels()->asPtr()) {
        *error = "the node made no pixels for rows " + std::to_string(y0) + " to " + std::to_string(y0 + rows - 1) +
                 " of frame " + std::to_string(frame);
        ok = false;
      }
    }
    if (node) node->endExec();
    if (!ok) return false;
  } else {
    // No channels: the image is its background colour.
    for (size_t p = 0; p < (size_t)rw * rh; p++)
      for (int s = 0; s < 4; s++) {
        unsigned char *d = buffer.data() + p * pixBytes + (size_t)s * bytes;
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
  image->width = rw;
  image->height = rh;
  image->channels = ch;
  image->bytes = bytes;
  image->samples.assign(image->rowBytes() * (size_t)rh, 0);
  for (int r = 0; r < rh; r++) {
    const unsigned char *src = buffer.data() + (size_t)(rh - 1 - r) * rowBytes;  // top row first
    unsigned char *dst = &image->samples[(size_t)r * image->rowBytes()];
    for (int x = 0; x < rw; x++)
      for (int c = 0; c < ch; c++)
        put_sample(src + (size_t)x * pixBytes, slots[c], bytes, dst + ((size_t)x * ch + c) * (size_t)bytes);
  }
  return true;
}
