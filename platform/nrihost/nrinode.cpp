// Nodes: plugs, children, saving, and the host's default answers.
#include "platform/nrihost/nrinode.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/nrihost/nrisys.h"

// Nodes own their plugs and children: adding one takes it from its former node, and destroying a
// node deletes what it still holds. Saving goes from save(), which writes the class and name line,
// to serialize() for the plugs, both through NRiFile, which sends text to a stream or gathers it
// in memory. The base classes answer most questions with neutral defaults, and NRiMonadic adds one
// input and one output image. Class records are registered when first asked for.
NRiFile::NRiFile(FILE *stream) : m_stream(stream) {}

int NRiFile::printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[256];
  va_list ap2;
  // The first vsnprintf uses up ap, so a second pass over the arguments needs its own copy.
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string text;
  if (n < 0) {
    va_end(ap2);
    return n;
  }
  // n leaves out the closing zero: 255 characters fit in small, 256 need the second pass.
  if ((size_t)n < sizeof small) {
    text.assign(small, (size_t)n);
  } else {
    // One more for the zero that vsnprintf writes, dropped again below.
    text.resize((size_t)n + 1);
    vsnprintf(&text[0], text.size(), format, ap2);
    text.resize((size_t)n);
  }
  va_end(ap2);
  if (m_stream)
    fwrite(text.data(), 1, text.size(), m_stream);
  else
    m_text += text;
  return n;
}

NRiScope *NRiScope::getGlobal() {
  static NRiScope global;
  return &global;
}

// ---------------------------------------------------------------------------

NRiNode::NRiNode() {
  // The scale plugs stay out of m_plugs, so serialize() and getPlug() do not see them and the
  // destructor deletes them separately.
  m_xScale = new NRiPlug("xPixelScale", NRiId::Float);
  m_yScale = new NRiPlug("yPixelScale", NRiId::Float);
  m_xScale->set(1.0f);
  m_yScale->set(1.0f);
  m_xScale->setOwner(this);
  m_yScale->setOwner(this);
}

// The loop over the children ends because each child's destructor calls removeChild() on this node
// and so shortens the list. Without that step the same child would be deleted again.
NRiNode::~NRiNode() {
  m_dying = true;
  while (!m_children.empty()) delete m_children.back();
  while (!m_plugs.empty()) {
    NRiPlug *p = m_plugs.back();
    // Off the list and without an owner before it is deleted, so nothing can reach a
    // half-destroyed plug through this node.
    m_plugs.pop_back();
    p->setOwner(nullptr);
    delete p;
  }
  for (NRiPlug *p : {m_xScale, m_yScale}) {
    p->setOwner(nullptr);
    delete p;
  }
  if (m_parent) m_parent->removeChild(this);
}

int NRiNode::notify(NRiPlug *) { return 0; }

int NRiNode::eval(NRiPlug *) { return 1; }

// Writes one assignment per plug, quoted for text plugs, with "%*s" on an empty string giving the
// indent. Hidden plugs and image plugs are left out.
int NRiNode::serialize(NRiFile &file, int indent) {
  for (NRiPlug *p : m_plugs) {
    if (p->hasFlag(NRiPlug::kHidden) || dynamic_cast<NRiIPlug *>(p)) continue;
    NRiName e = p->getExpression();
    if (p->getType() == NRiId::String)
      file.printf("%*s%s = \"%s\";\n", indent, "", p->getName().c_str(), e.c_str());
    else
      file.printf("%*s%s = %s;\n", indent, "", p->getName().c_str(), e.c_str());
  }
  return 1;
}

int NRiNode::checkInterrupt() { return NRiSys::getInterrupt() ? 1 : 0; }

int NRiNode::bgnExec() { return 1; }

int NRiNode::endExec() { return 1; }

// Writes this node alone, not its children, with the plugs two columns further in.
int NRiNode::save(NRiFile &file, NRiScope *, int indent) {
  file.printf("%*s%s %s {\n", indent, "", getClassNameText(), m_name.c_str());
  serialize(file, indent + 2);
  file.printf("%*s}\n", indent, "");
  return 1;
}

void NRiNode::getPublicPlugs(NRiPArray<NRiPlug> &out) {
  for (NRiPlug *p : m_plugs)
    if (!p->hasFlag(NRiPlug::kHidden)) out.append(p);
}

NRiIPlug *NRiNode::getInput(int) { return nullptr; }

NRiIPlug *NRiNode::getOutput() { return nullptr; }

void NRiNode::addChild(NRiNode *child) {
  if (!child || child == this || child->m_parent == this) return;
  // A child stands in one list at a time; left in two, it would be deleted by both parents.
  if (child->m_parent) child->m_parent->removeChild(child);
  m_children.push_back(child);
  child->m_parent = this;
}

// Only detaches: the child lives on and no longer has a parent to delete it.
void NRiNode::removeChild(NRiNode *child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return;
  m_children.erase(it);
  child->m_parent = nullptr;
}

// A null parent leaves the node detached, to be deleted by its holder.
void NRiNode::setParent(NRiNode *parent) {
  if (parent == m_parent) return;
  if (m_parent) m_parent->removeChild(this);
  if (parent) parent->addChild(this);
}

const char *NRiNode::getIconName() { return ""; }

NRiNode *NRiNode::newInstance() { return new NRiNode; }

const NRiClassName *NRiNode::getClassName() {
  static const NRiClassName &rec = NRiClassName::registerClassName("NRiNode", NRiName::nullName);
  return &rec;
}

NRiPlug *NRiNode::addPlug(const NRiName &name, NRiId type, NRiPlug::IO io, int, int) {
  return addPlug(new NRiPlug(name, type, io));
}

NRiPlug *NRiNode::addPlug(NRiPlug *plug, int, int) {
  if (!plug) return nullptr;
  // The former owner must drop the plug, or both nodes would delete it. The search below likewise
  // keeps a plug added twice from being listed twice.
  if (plug->getOwner() && plug->getOwner() != this) plug->getOwner()->forgetPlug(plug);
  if (std::find(m_plugs.begin(), m_plugs.end(), plug) == m_plugs.end()) m_plugs.push_back(plug);
  plug->setOwner(this);
  return plug;
}

NRiPlug *NRiNode::getPlug(int i) const {
  if (i < 0 || (size_t)i >= m_plugs.size()) return nullptr;
  return m_plugs[(size_t)i];
}

// Whole names go first, then the text is split at its last dot: "In.width" looks for an image plug
// "In" and asks it for its sub-plug "width".
NRiPlug *NRiNode::getPlug(const NRiName &name) const {
  for (NRiPlug *p : m_plugs)
    if (p->getName() == name) return p;
  const char *text = name.c_str();
  const char *dot = strrchr(text, '.');
  if (!dot) return nullptr;
  NRiName image(std::string(text, (size_t)(dot - text)));
  for (NRiPlug *p : m_plugs)
    if (p->getName() == image)
      if (NRiIPlug *ip = dynamic_cast<NRiIPlug *>(p)) return ip->getSubPlug(dot + 1);
  return nullptr;
}

// Takes the plug off the list without deleting it or clearing its owner; addPlug sets the new
// owner right after.
void NRiNode::forgetPlug(NRiPlug *plug) {
  auto it = std::find(m_plugs.begin(), m_plugs.end(), plug);
  if (it != m_plugs.end()) m_plugs.erase(it);
}

NRiNode *NRiNode::getChild(int i) const {
  if (i < 0 || (size_t)i >= m_children.size()) return nullptr;
  return m_children[(size_t)i];
}

NRiNode *NRiNode::getRoot() {
  // Built on the first call and never deleted.
  static NRiNode *root = [] {
    NRiNode *r = new NRiNode;
    r->setName("root");
    return r;
  }();
  return root;
}

// ---------------------------------------------------------------------------

int NRiFx::isInput() { return 0; }

int NRiFx::isMultiBranch() { return 0; }

int NRiFx::getNbBranches() { return 0; }

NRiIPlug *NRiFx::getBranch(int) { return nullptr; }

const NRiClassName *NRiFx::getClassName() {
  // The base is recorded by name only, so NRiNode need not be registered first.
  static const NRiClassName &rec = NRiClassName::registerClassName("NRiFx", "NRiNode");
  return &rec;
}

NRiNode *NRiFx::newInstance() { return new NRiFx; }

NRiMonadic::NRiMonadic() {
  // addPlug makes the node the owner of both images; m_in and m_out only point at them. The two
  // are not connected to each other here.
  m_in = new NRiIPlug("In", NRiPlug::kIn);
  m_out = new NRiIPlug("Out", NRiPlug::kOut);
  addPlug(m_in);
  addPlug(m_out);
}

NRiIPlug *NRiMonadic::getInput(int i) { return i == 0 ? m_in : nullptr; }

NRiIPlug *NRiMonadic::getOutput() { return m_out; }

const NRiClassName *NRiMonadic::getClassName() {
  static const NRiClassName &rec = NRiClassName::registerClassName("NRiMonadic", "NRiFx");
  return &rec;
}

NRiNode *NRiMonadic::newInstance() { return new NRiMonadic; }
