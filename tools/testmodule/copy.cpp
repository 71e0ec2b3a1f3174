// A tiny plug-in module for testing the command-line host. Q_Copy's output
// is its input, copied band by band on the worker threads (with "invert" set,
// every colour sample is turned into its complement). Q_Pick, at the end,
// has two effects and the plug layout of the plug-in's effect nodes. Both
// are built like the real plug-in: the entry functions are extern "C" and
// variadic, build the node, hang it under the root, connect the input and
// read the version and the parameter values.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/nrihost/nri.h"

namespace {

const NRiClassName &copy_class = NRiClassName::registerClassName("Q_Copy", "Q_VazadaraBase");

// One band copied by the workers: worker i of n takes rows
// [i * rows / n, (i + 1) * rows / n).
struct CopyJob {
  const unsigned char *src;  // rows of rowBytes
  unsigned char *dst;        // rows of dstRowBytes
  size_t rowBytes;           // pixel bytes of a row
  size_t dstRowBytes;        // with the destination's padding
  int rows;
  int bytes;  // per sample
  bool invert;
};

void copy_rows(NRiThread *thread, void *arg) {
  const CopyJob *j = static_cast<const CopyJob *>(arg);
  int n = NRiThread::m_nproc();
  int i = thread->m_index;
  int r0 = (int)((int64_t)j->rows * i / n), r1 = (int)((int64_t)j->rows * (i + 1) / n);
  for (int r = r0; r < r1; r++) {
    const unsigned char *s = j->src + (size_t)r * j->rowBytes;
    unsigned char *d = j->dst + (size_t)r * j->dstRowBytes;
    memcpy(d, s, j->rowBytes);
    if (!j->invert) continue;
    size_t samples = j->rowBytes / (size_t)j->bytes;
    for (size_t k = 0; k < samples; k++) {
      if (k % 4 == 0) continue;  // slot 0 is alpha
      unsigned char *p = d + k * (size_t)j->bytes;
      if (j->bytes == 1) {
        *p = (unsigned char)(255 - *p);
      } else if (j->bytes == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        v = (uint16_t)(65535 - v);
        memcpy(p, &v, 2);
      } else {
        float v;
        memcpy(&v, p, 4);
        v = 1.0f - v;
        memcpy(p, &v, 4);
      }
    }
  }
}

class CopyNode : public NRiMonadic {
 public:
  NRiPlug *version;
  NRiPlug *effect;
  NRiPlug *invert;

  CopyNode() {
    version = addPlug("version", NRiId::Float, NRiPlug::kOut, 0, 0);
    version->set(2.03f);
    version->setFlag(NRiPlug::kHidden, 1, 1);
    effect = addPlug("effect", NRiId::String, NRiPlug::kOut, 0, 0);
    effect->set("Copy");
    effect->setFlag(NRiPlug::kHidden, 1, 1);
    invert = addPlug("invert", NRiId::Int, NRiPlug::kOut, 0, 0);
    invert->set(0);
    // What the plug-in would read its configuration from, for the tests.
    NRiPlug *config = addPlug("configDir", NRiId::String, NRiPlug::kOut, 0, 0);
    const char *dir = getenv("DODADIVA_DOROD_ADO");
    config->set(dir ? dir : "(unset)");
    config->setFlag(NRiPlug::kHidden, 1, 1);
    // The output shows the input; pixels and the cache id are answered here.
    m_out->connect(m_in);
    NRiPlug::setFlag(NRiPlug::kEvaluated, 1, 1, m_out->pixels(), m_out->cacheId(), nullptr);
    m_out->pixels()->addDependency(m_out->buffer());
    m_out->cacheId()->addDependencies(m_in->cacheId(), invert, nullptr);
  }

  const NRiClassName *getClassName() override { return &copy_class; }
  NRiNode *newInstance() override { return new CopyNode; }

  int eval(NRiPlug *p) override {
    if (p == m_out->cacheId()) {
      std::string id = std::string("Q_Copy(") + m_in->cacheId()->asString().c_str() + ", " +
                       std::to_string(invert->asInt()) + ")";
      p->set(NRiName::compress(id.c_str()));
    } else if (p == m_out->pixels()) {
      p->set(fill());
    }
    return NRiMonadic::eval(p);
  }

 private:
  NRiBuffer m_band;  // the input's rows of the current band

  // Fetches the input's rows of the band asked for and copies them into the
  // output buffer; answers the buffer descriptor, or null.
  void *fill() {
    NRiIBuf *ob = static_cast<NRiIBuf *>(m_out->buffer()->asPtr());
    if (!ob || !ob->pixels) return nullptr;
    int w = m_out->getRoiWidth();
    int bytes = m_out->bytes()->asInt();
    if (w <= 0 || ob->rows <= 0) return ob;
    size_t rowBytes = (size_t)w * 4 * (size_t)bytes;
    void *band = m_band.allocate(rowBytes * (size_t)ob->rows);
    if (!band) return nullptr;
    NRiIBuf req;
    req.pixels = band;
    req.firstRow = ob->firstRow;
    req.rows = ob->rows;
    m_in->buffer()->set(&req);
    if (!m_in->pixels()->asPtr()) return nullptr;
    CopyJob job{static_cast<const unsigned char *>(band), static_cast<unsigned char *>(ob->pixels), rowBytes,
                rowBytes + (size_t)(ob->rowPad > 0 ? ob->rowPad : 0) * (size_t)bytes, ob->rows, bytes,
                invert->asInt() != 0};
    NRiThread::m_fork(copy_rows, &job);
    return ob;
  }
};

}  // namespace

// Q_Copy(n, input, version, [invert]): n counts the arguments after it.
extern "C" NRiIPlug *Q_Copy(int n, ...) {
  va_list ap;
  va_start(ap, n);
  NRiIPlug *in = va_arg(ap, NRiIPlug *);
  const char *version = va_arg(ap, const char *);
  CopyNode *node = new CopyNode;
  node->setParent(NRiNode::getRoot());
  node->inputPlug()->connect(in);
  node->version->set(version);
  if (n < 2) {
    NRiSys::error("Q_Copy: not enough arguments; need at least 2\n");
    va_end(ap);
    return nullptr;
  }
  if (n > 2) node->invert->set(va_arg(ap, const char *));
  node->version->set(2.03f);
  va_end(ap);
  return node->outputPlug();
}

// ---------------------------------------------------------------------------
// Q_Pick: a node type with two effects, laid out as the plug-in lays out its
// effect nodes: "version", then the effect selector (a string plug whose
// change rebuilds the parameter plugs), then the parameter plugs of the
// selected effect. An effect name it does not know is written back with ": "
// in front. Its record QS_Pick::pinfo holds the definition texts.
//   Copy: the output is the input.
//   Fill: every colour sample is level (mode "All"), or only red ("Red Only").

namespace {

const NRiClassName &pick_class = NRiClassName::registerClassName("Q_Pick", "Q_VazadaraBase");

const char *pick_texts[] = {
    "(def_effect Copy (Source) dest=Source)",
    "(def_effect Fill (Source) level=.5 (min 0 max 1) mode=0 (popup All Red_Only) dest=Source)",
    nullptr,
};
const char *pick_tails[] = {"", "", nullptr};

}  // namespace

// The node type's record, laid out as the plug-in's records are.
class PickInfo {
 public:
  PickInfo(const char *n, int count, const char **t, const char **tl)
      : name(n), n_effects(count), group(0), is_custom(false), custom_index(0), texts(t), tails(tl) {}
  virtual ~PickInfo() {}
  const char *name;
  int n_effects;
  int group;
  bool is_custom;
  int custom_index;
  const char **texts;
  const char **tails;
};

struct QS_Pick {
  static PickInfo pinfo;
};
PickInfo QS_Pick::pinfo("Q_Pick", 2, pick_texts, pick_tails);

namespace {

class PickNode : public NRiMonadic {
 public:
  NRiPlug *version;
  NRiPlug *effect;
  NRiPlug *level = nullptr;  // Fill's parameters, while Fill is shown
  NRiPlug *mode = nullptr;
  bool quiet = false;

  PickNode() {
    m_in->setName("Source");
    version = addPlug("version", NRiId::Float, NRiPlug::kOut, 0, 0);
    version->set(2.03f);
    version->setFlag(NRiPlug::kHidden, 1, 1);
    effect = addPlug("effect", NRiId::String, NRiPlug::kOut, 0, 0);
    effect->set("Copy");
    effect->setFlag(NRiPlug::kNotify, 1, 0);
    m_out->connect(m_in);
    NRiPlug::setFlag(NRiPlug::kEvaluated, 1, 1, m_out->pixels(), nullptr);
    m_out->pixels()->addDependency(m_out->buffer());
  }

  const NRiClassName *getClassName() override { return &pick_class; }
  NRiNode *newInstance() override { return new PickNode; }

  bool filling() const { return level != nullptr; }

  int notify(NRiPlug *p) override {
    if (p == effect && !quiet) show(effect->asString().c_str());
    return NRiMonadic::notify(p);
  }

  // Shows the parameters of the named effect; a name it does not know is
  // written back with ": " in front and shows Copy.
  void show(const std::string &name) {
    bool fill = name == "Fill";
    if (!fill && name != "Copy" && name.rfind(": ", 0) != 0) {
      NRiSys::error("Warning: Effect %s not found\n", name.c_str());
      quiet = true;
      effect->set((": " + name).c_str());
      quiet = false;
    }
    if (fill == filling()) return;
    delete level;
    delete mode;
    level = mode = nullptr;
    if (fill) {
      level = addPlug("level", NRiId::Float, NRiPlug::kOut, 0, 0);
      level->set(".5");
      mode = addPlug("mode", NRiId::String, NRiPlug::kOut, 0, 0);
      mode->set("All");
    }
  }

  int eval(NRiPlug *p) override {
    if (p == m_out->pixels()) p->set(fill());
    return NRiMonadic::eval(p);
  }

  void *fill() {
    NRiIBuf *ob = static_cast<NRiIBuf *>(m_out->buffer()->asPtr());
    if (!ob || !ob->pixels) return nullptr;
    int w = m_out->getRoiWidth();
    int bytes = m_out->bytes()->asInt();
    size_t rowBytes = (size_t)w * 4 * (size_t)bytes;
    size_t pitch = rowBytes + (size_t)(ob->rowPad > 0 ? ob->rowPad : 0) * (size_t)bytes;
    NRiIBuf req = *ob;  // fetched straight into the output buffer
    m_in->buffer()->set(&req);
    if (!m_in->pixels()->asPtr()) return nullptr;
    if (!filling()) return ob;
    float v = level->asFloat();
    if (!(v > 0.0f)) v = 0.0f;  // samples hold 0 to 1 (NaN too)
    if (v > 1.0f) v = 1.0f;
    bool redOnly = std::string(mode->asString().c_str()) == "Red Only";
    for (int r = 0; r < ob->rows; r++) {
      unsigned char *row = static_cast<unsigned char *>(ob->pixels) + (size_t)r * pitch;
      for (int x = 0; x < w; x++)
        for (int s = redOnly ? 3 : 1; s <= 3; s++) {
          unsigned char *d = row + ((size_t)x * 4 + (size_t)s) * (size_t)bytes;
          if (bytes == 1) {
            *d = (unsigned char)(v * 255.0f + 0.5f);
          } else if (bytes == 2) {
            uint16_t u = (uint16_t)(v * 65535.0f + 0.5f);
            memcpy(d, &u, 2);
          } else {
            memcpy(d, &v, 4);
          }
        }
    }
    return ob;
  }
};

}  // namespace

// Q_Pick(n, source, version, [effect, [values...]]).
extern "C" NRiIPlug *Q_Pick(int n, ...) {
  va_list ap;
  va_start(ap, n);
  NRiIPlug *in = va_arg(ap, NRiIPlug *);
  const char *version = va_arg(ap, const char *);
  PickNode *node = new PickNode;
  node->setParent(NRiNode::getRoot());
  node->inputPlug()->connect(in);
  node->version->set(version);
  if (n < 2) {
    NRiSys::error("Q_Pick: not enough arguments; need at least 2\n");
    va_end(ap);
    return nullptr;
  }
  int remaining = n - 2;
  if (remaining > 0) {
    node->effect->set(va_arg(ap, const char *));
    remaining--;
  }
  for (NRiPlug *p : {node->level, node->mode}) {
    if (!p || remaining == 0) break;
    p->set(va_arg(ap, const char *));
    remaining--;
  }
  node->version->set(2.03f);
  va_end(ap);
  return node->outputPlug();
}
