// Global plugs, the current script, the product record and the current time.
#include "platform/nrihost/nriglobals.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/nrihost/nriprivate.h"

namespace {

// Process-wide state of the globals. Built on first use and never freed, so
// plug-ins can read it during their own teardown. Used from the host's one
// graph thread, like plugs.
struct GlobalTable {
  // Pairs rather than plugs alone: find() compares the name stored here, so a plug can be listed
  // as a global while it belongs to a node.
  std::vector<std::pair<NRiName, NRiPlug *>> list;  // every global, in order defined
  NRiScript *script = nullptr;                       // the current script
  NRiProductInfo info;                               // "sys.productInfo" points here
  float time = 1.0f;                                 // the current frame

  // Uses add() and its own members only; a call to NRiGlobals from here would re-enter table()
  // while its static is still being built, which is undefined.
  GlobalTable() {
    const char *v = getenv("VAZADARA_HOST_VERSION");
    double version = 0;
    if (v && nri_text_is_number(v, &version)) info.version = version;
    script = new NRiScript;
    script->setName("script");
    // The plug holds the address of info, so the table must stay where it was built. Later changes
    // to the record show through this pointer.
    add("sys.productInfo", NRiId::Ptr)->set(&info);
    add("sys.runLevel", NRiId::Int);
    add("gui.branding", NRiId::Int);
    add("gui.trm", NRiId::Int);
    add("script.fieldRendering", NRiId::Int);
    add("script.currentField", NRiId::Int);
    add("script.currentScript", NRiId::Ptr)->set(script);
    // These two are the script's own plugs, not copies: a value set through the global is the
    // script's default size, and the script node deletes them.
    list.emplace_back("defaultWidth", script->defaultWidthPlug());
    list.emplace_back("defaultHeight", script->defaultHeightPlug());
    add("xPixelUnit", NRiId::Float)->set(1.0f);
    add("yPixelUnit", NRiId::Float)->set(1.0f);
  }

  // Does not look for a duplicate. Callers try find() first, since a second entry of the same name
  // would be hidden behind the first.
  NRiPlug *add(const char *name, NRiId type) {
    NRiPlug *p = new NRiPlug(name, type);
    list.emplace_back(name, p);
    return p;
  }

  NRiPlug *find(const NRiName &name) const {
    for (const auto &e : list)
      if (e.first == name) return e.second;
    return nullptr;
  }
};

GlobalTable &table() {
  static GlobalTable *t = new GlobalTable;
  return *t;
}

}  // namespace

// addPlug hands the plugs to the node, which deletes them; the members only point at them.
NRiScript::NRiScript() {
  m_width = addPlug("defaultWidth", NRiId::Int);
  m_height = addPlug("defaultHeight", NRiId::Int);
  m_aspect = addPlug("defaultAspect", NRiId::Float);
  m_fps = addPlug("framesPerSecond", NRiId::Float);
  m_start = addPlug("startFrame", NRiId::Float);
  m_end = addPlug("endFrame", NRiId::Float);
  m_width->set(720);
  m_height->set(486);
  m_aspect->set(1.0f);
  m_fps->set(24.0f);
  m_start->set(1.0f);
  m_end->set(1.0f);
}

// An existing global is returned whatever its type: ref("gui.trm", NRiId::Float) still gives the
// int plug. An empty or null name gives null, even with create set.
NRiPlug *NRiGlobals::ref(const char *name, NRiId type, int create) {
  GlobalTable &t = table();
  NRiName n(name);
  if (NRiPlug *p = t.find(n)) return p;
  if (!create || n.isNull()) return nullptr;
  return t.add(name, type);
}

// def("defaultWidth", 100) finds the script's plug and leaves its value alone; 100 counts only for
// a name not yet listed.
NRiPlug *NRiGlobals::def(const char *name, int value) {
  GlobalTable &t = table();
  NRiName n(name);
  if (NRiPlug *p = t.find(n)) return p;
  if (n.isNull()) return nullptr;
  NRiPlug *p = t.add(name, NRiId::Int);
  p->set(value);
  return p;
}

// A double such as 1.0 is ambiguous between this and the int form, so callers write 1.0f.
NRiPlug *NRiGlobals::def(const char *name, float value) {
  GlobalTable &t = table();
  NRiName n(name);
  if (NRiPlug *p = t.find(n)) return p;
  if (n.isNull()) return nullptr;
  NRiPlug *p = t.add(name, NRiId::Float);
  p->set(value);
  return p;
}

NRiPlug *NRiGlobals::def(const char *name, const char *value) {
  GlobalTable &t = table();
  NRiName n(name);
  if (NRiPlug *p = t.find(n)) return p;
  if (n.isNull()) return nullptr;
  NRiPlug *p = t.add(name, NRiId::String);
  p->set(value);
  return p;
}

NRiPlug *NRiGlobals::find(const NRiName &name) { return table().find(name); }

std::vector<NRiName> NRiGlobals::getNames() {
  std::vector<NRiName> out;
  for (const auto &e : table().list) out.push_back(e.first);
  return out;
}

void NRiGlobals::setTime(float frame) {
  GlobalTable &t = table();
  if (frame == t.time) return;
  // Stored before the call, so whatever is evaluated again from there on reads the new frame. An
  // unchanged frame returned above and invalidates nothing.
  t.time = frame;
  nri_time_changed();
}

float NRiGlobals::getTime() { return table().time; }

NRiScript *NRiGlobals::getScript() { return table().script; }

NRiProductInfo *NRiGlobals::getProductInfo() { return &table().info; }
