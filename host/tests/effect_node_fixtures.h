// Shared by the effect node tests: a reader node that serves a synthetic
// image through the host stand-in, an effect node class built from
// definition texts given by the test, and a render loop that asks a node's
// output the host's questions and its pixels band by band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "host/plugin_info.h"
#include "host/vazadara_base.h"
#include "platform/nrihost/nri.h"

namespace hostb {

// Runs the plug-in's start-up as the module's load does (without the
// registry).
inline void start_plugin() {
  vazadara_plugin_static_init();
  my_nadic_register_class();
}

// A node that shows a synthetic 8-bit image: sample s (0 alpha, 1 blue,
// 2 green, 3 red) of pixel (x, y) is value(x, y, s). Pixels outside the box
// are 0. It records the rows every fill asked for.
class ReadNode : public NRiNode {
 public:
  typedef std::function<int(int x, int y, int s)> Value;
  ReadNode(int w, int h, int active, Value value, const char *id = "read")
      : box(0, 0, w, h), value_(std::move(value)) {
    out = new NRiIPlug("Out", NRiPlug::kOut);
    addPlug(out);
    out->width()->set(w);
    out->height()->set(h);
    out->bytes()->set(1);
    out->active()->set(active);
    out->dod()->set(static_cast<void *>(&box));
    out->cacheId()->set(id);
    out->pixels()->setFlag(NRiPlug::kEvaluated, 1, 1);
    out->pixels()->addDependencies(out->buffer(), out->roi(), nullptr);
  }
  NRiIPlug *getOutput() override { return out; }
  int eval(NRiPlug *plug) override {
    if (plug == out->pixels()) {
      NRiIBuf *buf = static_cast<NRiIBuf *>(out->buffer()->asPtr());
      if (buf && !fail) fill(*buf);
      plug->set(fail ? nullptr : static_cast<void *>(buf));
    }
    return NRiNode::eval(plug);
  }

  NRiIPlug *out;
  NRiIRect box;
  bool fail = false;                      // answer every fill with null
  std::vector<std::pair<int, int>> fills;  // (first row, rows) of each fill

 private:
  void fill(const NRiIBuf &buf) {
    fills.emplace_back(buf.firstRow, buf.rows);
    NRiIRect roi = out->getRoi();
    int w = roi.width();
    size_t row_bytes = (size_t)w * 4 + (size_t)(buf.rowPad > 0 ? buf.rowPad : 0);
    for (int r = 0; r < buf.rows && buf.pixels; r++) {
      unsigned char *row = static_cast<unsigned char *>(buf.pixels) + (size_t)r * row_bytes;
      int y = buf.firstRow + r;
      for (int i = 0; i < w; i++) {
        int x = roi.x1 + i;
        bool inside = x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
        for (int s = 0; s < 4; s++) row[i * 4 + s] = inside ? (unsigned char)value_(x, y, s) : 0;
      }
    }
    // Depth: x + 100 y inside the box, 0 outside.
    size_t z_row = (size_t)w + (size_t)(buf.depthRowPad > 0 ? buf.depthRowPad : 0);
    for (int r = 0; r < buf.rows && buf.depth; r++) {
      int y = buf.firstRow + r;
      for (int i = 0; i < w; i++) {
        int x = roi.x1 + i;
        bool inside = x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
        buf.depth[(size_t)r * z_row + (size_t)i] = inside ? (float)(x + 100 * y) : 0.0f;
      }
    }
  }
  Value value_;
};

// An effect node type made of the given definition texts.
class TestEffectNode : public Q_VazadaraBase {
 public:
  explicit TestEffectNode(PluginInfo *info) : info_(info) { init(info); }
  NRiNode *newPlugsNode() override { return new NRiNode; }
  const NRiClassName *getClassName() override {
    record_ = NRiClassName::registerClassName(info_->name, "Q_VazadaraBase");
    return &record_;
  }
  NRiNode *newInstance() override { return new TestEffectNode(info_); }

 private:
  PluginInfo *info_;
  NRiClassName record_{nullptr};
};

// A node type record over texts (which must outlive it).
struct NodeType {
  std::vector<const char *> texts;
  std::vector<const char *> tails;
  std::string name;
  PluginInfo *info = nullptr;
  NodeType(const char *type_name, std::vector<const char *> t) : texts(std::move(t)), name(type_name) {
    int n = (int)texts.size();
    texts.push_back(nullptr);
    tails.assign((size_t)n, "");
    tails.push_back(nullptr);
    info = new PluginInfo(name.data(), n, 0, texts.data(), tails.data());
  }
  ~NodeType() { delete info; }
  NodeType(const NodeType &) = delete;
  NodeType &operator=(const NodeType &) = delete;
};

// What a render produced: the 8-bit samples of the ROI, bottom row first,
// four per pixel (alpha, blue, green, red).
struct Rendered {
  bool ok = false;
  int active = 0;
  int bytes = 0;
  NRiIRect dod;
  float bpixel[5] = {0, 0, 0, 0, 0};
  std::vector<unsigned char> pixels;
};

// Renders frame `frame` of out over roi (the whole frame when roi is null)
// in bands of band_rows (0: one band), bottom band first unless descending.
inline Rendered render(NRiIPlug *out, int band_rows = 0, NRiIRect roi = NRiIRect::nullIRect, int frame = 1,
                       bool descending = false) {
  Rendered r;
  NRiNode *node = out->getOwner();
  NRiGlobals::setTime((float)frame);
  out->time()->set((float)frame);
  out->cacheId()->asString();
  r.active = out->active()->asInt();
  r.bytes = out->bytes()->asInt();
  r.dod = out->getDod();
  memcpy(r.bpixel, out->getBPixel(), sizeof r.bpixel);
  int w = out->width()->asInt(), h = out->height()->asInt();
  if (roi.isNull()) roi = NRiIRect(0, 0, w, h);
  out->requested()->set(r.active & 0xf);
  out->roi()->set(static_cast<void *>(&roi));
  size_t row_bytes = (size_t)roi.width() * 4 * (size_t)r.bytes;
  r.pixels.assign(row_bytes * (size_t)roi.height(), 0);
  r.ok = true;
  node->bgnExec();
  // An empty output (a node may answer 0x0) has no band to render.
  int band = band_rows > 0 ? band_rows : std::max(roi.height(), 1);
  NRiIPlug::setBestTileHeight(band);
  int n = roi.height() > 0 ? (roi.height() + band - 1) / band : 0;
  for (int b = 0; b < n && r.ok; b++) {
    int k = descending ? n - 1 - b : b;
    int y0 = roi.y1 + k * band;
    int rows = std::min(band, roi.y2 - y0);
    NRiIBuf ibuf;
    ibuf.pixels = r.pixels.data() + (size_t)(y0 - roi.y1) * row_bytes;
    ibuf.firstRow = y0;
    ibuf.rows = rows;
    out->buffer()->set(static_cast<void *>(&ibuf));
    out->pixels()->unset();
    if (!out->pixels()->asPtr()) r.ok = false;
  }
  node->endExec();
  out->buffer()->set(nullptr);
  out->roi()->set(nullptr);
  return r;
}

// Sample s of pixel (x, y) of a render over the whole frame of width w.
inline int sample(const Rendered &r, int w, int x, int y, int s) {
  return r.pixels[((size_t)y * (size_t)w + (size_t)x) * 4 + (size_t)s];
}

}  // namespace hostb
