// Plugs: values, evaluation order, links, dependencies and invalidation.
#include "platform/nrihost/nriplug.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nrihost/nriexpr.h"
#include "platform/nrihost/nriglobals.h"
#include "platform/nrihost/nrinode.h"
#include "platform/nrihost/nriprivate.h"
#include "platform/nrihost/nrisys.h"

namespace {

// Plugs whose expressions read the time; the time setter invalidates them.
std::vector<NRiPlug *> &time_varying() {
  // The list is allocated once and not destroyed, so a plug deleted during program exit can still
  // take itself out of it.
  static std::vector<NRiPlug *> *v = new std::vector<NRiPlug *>;
  return *v;
}

// Each pass takes the next number and stamps the plugs it reaches with it, so no marks need
// clearing between passes.
unsigned g_visit_epoch = 0;  // the invalidation pass in progress

// Removes the first match only and does nothing when p is absent, so the link lists rely on
// holding a plug at most once.
void erase_one(std::vector<NRiPlug *> &v, const NRiPlug *p) {
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) v.erase(it);
}

void add_unique(std::vector<NRiPlug *> &v, NRiPlug *p) {
  if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}

bool is_number_type(int type) { return type == NRiId::Int || type == NRiId::Float; }

// Clears a flag when leaving a scope, also by an exception.
struct FlagGuard {
  bool &flag;
  explicit FlagGuard(bool &f) : flag(f) { flag = true; }
  ~FlagGuard() { flag = false; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Numbers and text.

int nri_float_to_int(double v) {
  // NaN and out-of-range values are handled before the cast, which would be undefined for them. So
  // 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}

// The limits are the largest finite float. Anything beyond becomes an infinity explicitly, because
// the cast has no defined result there.
float nri_to_float(double v) {
  if (v > 3.4028234663852886e38) return HUGE_VALF;
  if (v < -3.4028234663852886e38) return -HUGE_VALF;
  return (float)v;  // in range, or NaN (which stays NaN)
}

std::string nri_format_number(double v, bool as_int) {
  char buf[64];
  if (as_int) {
    snprintf(buf, sizeof buf, "%d", nri_float_to_int(v));
    return buf;
  }
  float f = nri_to_float(v);
  // Takes the fewest digits that read back as the same float; nine are enough for any finite one.
  // 0.1 stops at six digits as "0.1", while 16777216 needs eight, since six give 1.67772e+07. NaN
  // equals nothing, so it runs through all the precisions and still prints as a NaN.
  for (int prec = 6; prec <= 9; prec++) {
    snprintf(buf, sizeof buf, "%.*g", prec, (double)f);
    if (strtof(buf, nullptr) == f) break;
  }
  return buf;
}

double nri_text_number(const char *text) {
  if (!text) return 0.0;
  char *end = nullptr;
  double v = strtod(text, &end);
  // Only a leading number is needed: "12abc" gives 12 and "abc" gives 0.
  if (end == text) return 0.0;
  return v;
}

bool nri_text_is_number(const char *text, double *value) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') text++;
  if (!*text) return false;
  // Only decimal forms count: strtod would also take "inf", "nan" and hex.
  for (const char *p = text; *p; p++)
    if (!strchr("0123456789.eE+- \t", *p)) return false;
  char *end = nullptr;
  double v = strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') end++;
  // The whole text must be one number. "1+2" passes the character test, but strtod stops after the
  // 1, so the rest makes it an expression.
  if (*end) return false;
  if (value) *value = v;
  return true;
}

// ---------------------------------------------------------------------------
// Expression context: names are the owner's plugs (then its parents'), the
// globals, "time" and "frame" (also "x", the position of a transition's
// curve, which for a node on its own is the frame), the owner's image size ("width", "height",
// "bytes", "active"), and "Image.role" for a sub-plug of an image plug.

namespace {

// Answers the names of one evaluation and records what was read, from which evalExpression builds
// the plug's dependencies.
class PlugContext : public NRiExprContext {
 public:
  PlugContext(NRiPlug *self, double time, bool at_current)
      : self_(self), time_(time), at_current_(at_current), interrupted_before_(NRiSys::getInterrupt() != 0) {}

  bool lookup(const std::string &name, double *value) override {
    *value = 0.0;
    // An interrupt that comes while the expression is read ends the read:
    // nothing more is looked up, and its value is not kept.
    if (interrupted || (!interrupted_before_ && NRiSys::getInterrupt())) {
      // Answering true with 0 avoids an unknown-name failure; the flag then makes evalExpression
      // discard the result. An interrupt already pending when the read began does not stop it.
      interrupted = true;
      return true;
    }
    if (name == "time" || name == "frame" || name == "x") {
      reads_time = true;
      *value = time_;
      return true;
    }
    NRiPlug *p = self_->findNamed(name);
    if (!p) return false;
    *value = read(p);
    return true;
  }

  // Goes through read, so the default aspect becomes a dependency like any named plug.
  double defaultAspect() override { return read(NRiGlobals::getScript()->defaultAspectPlug()); }

  bool reads_time = false;
  bool interrupted = false;      // the read was abandoned
  std::vector<NRiPlug *> reads;  // plugs read, for the dependencies

 private:
  NRiPlug *self_;
  double time_;
  bool at_current_;
  bool interrupted_before_;  // an interrupt came before the read began

  double read(NRiPlug *p) {
    // Only reads at the current time are recorded, because they feed m_cache, which invalidation
    // through m_exprReaders clears. Values for other times expire by g_value_epoch instead.
    if (at_current_) {
      add_unique(reads, p);
      return p->asDouble();
    }
    return p->asFloat(nri_to_float(time_));
  }
};

// Bumped whenever a plug's value may change (anything set, linked or let
// go, and the current time): values kept for other times than the current
// one hold while it stays.
unsigned g_value_epoch = 1;

// The innermost expression fault capture.
NRiExprFaultCapture *g_fault_capture = nullptr;

// The most faults a capture keeps: the first of them say what went wrong.
constexpr size_t kMaxFaults = 64;

std::string frame_text(float time) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.9g", (double)time);
  return buf;
}

}  // namespace

NRiPlug *NRiPlug::findNamed(const std::string &name) const {
  // PlugContext answers these names itself before looking for a plug, so a plug with one of these
  // names cannot be read by an expression.
  if (name == "time" || name == "frame" || name == "x") return nullptr;
  NRiName n(name);
  NRiNode *owner = getOwner();
  // The nearest node wins: the owner's plugs hide those of its parents, which hide the globals. A
  // plug named "width" therefore also hides the image width.
  for (NRiNode *node = owner; node; node = node->getParent())
    for (int i = 0; i < node->getNbPlugs(); i++)
      if (node->getPlug(i)->getName() == n) return node->getPlug(i);
  if (NRiPlug *g = NRiGlobals::find(n)) return g;
  if (name == "width" || name == "height" || name == "bytes" || name == "active") {
    for (NRiNode *node = owner; node; node = node->getParent())
      if (NRiIPlug *out = node->getOutput()) return out->getSubPlug(name.c_str());
    return nullptr;
  }
  // Splits at the last dot, so "a.b.width" means role "width" of the image plug "a.b". The whole
  // name was already tried above, which is how a global such as "script.currentField" is found.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && owner) {
    NRiName image(name.substr(0, dot));
    std::string role = name.substr(dot + 1);
    for (NRiNode *node = owner; node; node = node->getParent())
      for (int i = 0; i < node->getNbPlugs(); i++) {
        NRiPlug *p = node->getPlug(i);
        if (p->getName() != image) continue;
        // A plug of that name that is not an image plug is passed over, and the search goes on
        // upward.
        if (NRiIPlug *ip = dynamic_cast<NRiIPlug *>(p)) return ip->getSubPlug(role.c_str());
      }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Expression faults.

NRiExprFaultCapture::NRiExprFaultCapture() : m_outer(g_fault_capture) { g_fault_capture = this; }

// Restores the enclosing capture, so captures must end in the reverse order of their creation, as
// scoped objects do.
NRiExprFaultCapture::~NRiExprFaultCapture() { g_fault_capture = m_outer; }

void NRiExprFaultCapture::report(NRiPlug *plug, float time, const std::string &what) {
  NRiExprFaultCapture *c = g_fault_capture;
  if (!c || c->m_faults.size() >= kMaxFaults) return;
  NRiExprFault f;
  f.plug = plug;
  // The text is copied, so the name can still be read after the plug is gone.
  f.name = plug->getName().c_str();
  f.time = time;
  NRiPlug *fields = NRiGlobals::find("script.fieldRendering");
  NRiPlug *current = NRiGlobals::find("script.currentField");
  // Reading these plugs may evaluate their own expressions. When the fault belongs to one of them,
  // the field is left at -1 rather than reading that plug again from its own fault.
  if (fields && current && fields != plug && current != plug && fields->asInt() != 0) f.field = current->asInt();
  f.what = what;
  c->m_faults.push_back(f);
}

// ---------------------------------------------------------------------------
// Private access for the time setter.

struct NRiPlugAccess {
  static void timeChanged() {
    // Bumped here as well as in invalidateDownstream, so that kept values expire even when no plug
    // reads the time.
    g_value_epoch++;
    std::vector<NRiPlug *> list = time_varying();
    for (NRiPlug *p : list) {
      // Cleared by hand, because invalidateDownstream clears the plugs below its starting plug but
      // not that plug itself.
      p->m_valid = false;
      p->invalidateDownstream();
    }
  }
};

void nri_time_changed() { NRiPlugAccess::timeChanged(); }

// ---------------------------------------------------------------------------
// Construction and destruction.

NRiPlug::NRiPlug(const NRiName &name, NRiId type, IO io) : m_name(name), m_type(type), m_io(io) {}

NRiPlug::~NRiPlug() {
  // Runs while the links still stand; once they are cut, the plugs downstream could no longer be
  // reached.
  invalidateDownstream();
  // Followers keep what they showed (plain plugs) or fall back to their own
  // value (sub-plugs of image plugs).
  std::vector<NRiPlug *> followers = m_followers;
  // dropSource takes the follower out of m_followers, hence the copy. It also reads this plug's
  // expression or pointer, so it must run before this plug's own links are taken apart.
  for (NRiPlug *f : followers) f->dropSource(!f->m_subPlug);
  // Every link is recorded at both ends. Each is removed from the other plug here, so that none
  // keeps a pointer to this one.
  if (m_source) erase_one(m_source->m_followers, this);
  for (NRiPlug *d : m_dependents) erase_one(d->m_dependsOn, this);
  for (NRiPlug *d : m_dependsOn) erase_one(d->m_dependents, this);
  clearExprDeps();
  for (NRiPlug *r : m_exprReaders) erase_one(r->m_exprReads, this);
  if (m_timeVarying) erase_one(time_varying(), this);
  if (m_owner) m_owner->forgetPlug(this);
}

// ---------------------------------------------------------------------------
// Flags and dependencies.

void NRiPlug::setFlag(int flag, int value, int) {
  if (value)
    m_flags |= flag;
  else
    m_flags &= ~flag;
  // Changing this flag changes who answers the read, so a value cached under the old rule must go.
  if (flag & kEvaluated) m_valid = false;
}

// The list must end with a null of pointer type: a plain int 0 passed through the ellipsis need
// not read back as a null pointer. A null first plug makes the call do nothing.
void NRiPlug::setFlag(int flag, int value, int unused, NRiPlug *first, ...) {
  va_list ap;
  va_start(ap, first);
  for (NRiPlug *p = first; p; p = va_arg(ap, NRiPlug *)) p->setFlag(flag, value, unused);
  va_end(ap);
}

void NRiPlug::addDependency(NRiPlug *other) {
  if (!other || other == this) return;
  // A second entry would outlive the destructor's cleanup, which removes one entry per link.
  if (std::find(m_dependsOn.begin(), m_dependsOn.end(), other) != m_dependsOn.end()) return;
  m_dependsOn.push_back(other);
  other->m_dependents.push_back(this);
  m_valid = false;
}

void NRiPlug::addDependencies(NRiPlug *first, ...) {
  va_list ap;
  va_start(ap, first);
  for (NRiPlug *p = first; p; p = va_arg(ap, NRiPlug *)) addDependency(p);
  va_end(ap);
}

void NRiPlug::addDependents(NRiPlug *first, ...) {
  va_list ap;
  va_start(ap, first);
  for (NRiPlug *p = first; p; p = va_arg(ap, NRiPlug *)) p->addDependency(this);
  va_end(ap);
}

bool NRiPlug::dependsOn(const NRiPlug *other) const {
  return std::find(m_dependsOn.begin(), m_dependsOn.end(), other) != m_dependsOn.end();
}

// Walks dependents, followers and expression readers with an explicit stack. If B follows A and
// C's expression reads B, setting A clears both B and C. Nothing is evaluated or notified here;
// the values are worked out when next read.
void NRiPlug::invalidateDownstream() {
  g_value_epoch++;
  unsigned epoch = ++g_visit_epoch;
  // Marking the start first ends cycles and leaves its own m_valid alone. endSet relies on this,
  // since it marks the plug valid just before the pass.
  m_visit = epoch;
  std::vector<NRiPlug *> stack{this};
  while (!stack.empty()) {
    NRiPlug *p = stack.back();
    stack.pop_back();
    for (auto *list : {&p->m_dependents, &p->m_followers, &p->m_exprReaders})
      for (NRiPlug *q : *list) {
        if (q->m_visit == epoch) continue;
        q->m_visit = epoch;
        q->m_valid = false;
        stack.push_back(q);
      }
  }
}

void NRiPlug::clearExprDeps() {
  for (NRiPlug *p : m_exprReads) erase_one(p->m_exprReaders, this);
  m_exprReads.clear();
}

// ---------------------------------------------------------------------------
// Links.

void NRiPlug::dropSource(bool keepExpression) {
  if (!m_source) return;
  NRiPlug *s = m_source;
  // Takes over what the source showed, while the link still stands. On a float plug "3.5" becomes
  // a stored number, while "a*2" stays an expression whose names are from now on looked up from
  // this plug's own owner.
  if (keepExpression) {
    if (is_number_type(m_type)) {
      NRiName e = s->getExpression();
      double v = 0;
      clearExprDeps();
      if (nri_text_is_number(e.c_str(), &v)) {
        m_hasExpr = false;
        storeNumber(v);
      } else {
        m_hasExpr = !e.isNull();
        m_expr = e;
        m_stored = Value{};
      }
    } else if (m_type == NRiId::String) {
      m_stored = Value{};
      storeText(s->getExpression());
    } else {
      m_stored = Value{};
      // A pointer has no expression text to take over, so its current value is copied.
      m_stored.ptr = s->asPtr();
    }
  }
  erase_one(s->m_followers, this);
  m_source = nullptr;
  m_valid = false;
  invalidateDownstream();
}

void NRiPlug::connect(NRiPlug *source) {
  if (source == m_source) return;
  if (!source) {
    dropSource(!m_subPlug);
    return;
  }
  // Refusing a source that already leads back here keeps every chain of m_source finite, which the
  // recursion in current, valueAt, set and getExpression needs in order to end.
  for (NRiPlug *p = source; p; p = p->m_source)
    if (p == this) return;  // would follow itself
  if (m_source) erase_one(m_source->m_followers, this);
  // The plug's own value and expression stay in place beneath the link; a sub-plug shows them
  // again when it is disconnected.
  m_source = source;
  source->m_followers.push_back(this);
  m_valid = false;
  invalidateDownstream();
}

// ---------------------------------------------------------------------------
// Writing.

void NRiPlug::storeNumber(double v) {
  if (m_type == NRiId::Int) {
    m_stored.num = nri_float_to_int(v);
  } else if (m_type == NRiId::Float) {
    m_stored.num = nri_to_float(v);
  } else if (m_type == NRiId::String) {
    m_stored.str = NRiName(nri_format_number(v, false));
  } else {
    m_stored.num = v;
  }
}

void NRiPlug::storeText(const NRiName &text) {
  if (m_type == NRiId::String) {
    m_stored.str = text;
  } else if (is_number_type(m_type)) {
    double v = 0;
    // Blank text stores 0, since v is untouched. "12.5" is stored as a number, 12 on an int plug.
    // Other text is kept unparsed, so its errors appear only when it is evaluated.
    if (text.c_str()[strspn(text.c_str(), " \t")] == '\0' || nri_text_is_number(text.c_str(), &v)) {
      storeNumber(v);
    } else {
      m_hasExpr = true;
      m_expr = text;
    }
  }
}

// Wipes everything that could still answer a read: link, expression, messages, recorded reads,
// time registration and old value. The setter then stores the new value, and endSet must follow to
// publish it.
void NRiPlug::beginSet() {
  if (m_source) {
    erase_one(m_source->m_followers, this);
    m_source = nullptr;
  }
  m_hasExpr = false;
  m_expr = NRiName::nullName;
  m_exprError.clear();
  m_exprNote.clear();
  clearExprDeps();
  if (m_timeVarying) {
    erase_one(time_varying(), this);
    m_timeVarying = false;
  }
  m_stored = Value{};
}

void NRiPlug::endSet() {
  m_cache = m_stored;
  // A stored value is readable at once; an expression leaves the plug invalid, so the next read
  // evaluates it.
  m_valid = !m_hasExpr;
  if (m_evaluating) m_answered = true;
  // Downstream values are cleared before the owner is notified, so its handler does not read stale
  // ones.
  invalidateDownstream();
  notifyOwner();
}

// While the owner's eval runs, its answer must land in this plug, not in the plug it follows.
bool NRiPlug::writesThrough() const { return m_source && !m_subPlug && !m_evaluating; }

void NRiPlug::notifyOwner() {
  if ((m_flags & kNotify) && m_owner) m_owner->notify(this);
}

void NRiPlug::set(int v) {
  if (writesThrough()) {
    m_source->set(v);
    // The nested set notified only the source's owner, so this plug's owner is told separately.
    notifyOwner();
    return;
  }
  beginSet();
  // Text is formatted as an int here because storeNumber would round through float: 16777217 would
  // become "16777216".
  if (m_type == NRiId::Ptr)
    m_stored.ptr = nullptr;
  else if (m_type == NRiId::String)
    m_stored.str = NRiName(nri_format_number(v, true));
  else
    storeNumber(v);
  endSet();
}

void NRiPlug::set(float v) { set((double)v); }

void NRiPlug::set(double v) {
  if (writesThrough()) {
    m_source->set(v);
    notifyOwner();
    return;
  }
  beginSet();
  // A pointer plug ignores the number and is left null by beginSet.
  if (m_type != NRiId::Ptr) storeNumber(v);
  endSet();
}

void NRiPlug::set(void *p) {
  if (writesThrough()) {
    m_source->set(p);
    notifyOwner();
    return;
  }
  beginSet();
  m_stored.ptr = p;
  endSet();
}

void NRiPlug::set(std::nullptr_t) { set((void *)nullptr); }

void NRiPlug::set(const char *text) { set(NRiName(text)); }

void NRiPlug::set(const NRiName &text) {
  if (writesThrough()) {
    m_source->set(text);
    notifyOwner();
    return;
  }
  beginSet();
  storeText(text);
  endSet();
}

void NRiPlug::unset() {
  m_valid = false;
  invalidateDownstream();
}

// ---------------------------------------------------------------------------
// Reading.

NRiPlug::Value NRiPlug::convertFrom(const NRiPlug &from, const Value &v) const {
  if (from.m_type == m_type) return v;
  Value r;
  if (m_type == NRiId::String) {
    // A pointer source gives an empty string.
    if (is_number_type(from.m_type)) r.str = NRiName(nri_format_number(v.num, from.m_type == NRiId::Int));
  } else if (is_number_type(m_type)) {
    double n = from.m_type == NRiId::String ? nri_text_number(v.str.c_str()) : v.num;
    r.num = m_type == NRiId::Int ? nri_float_to_int(n) : nri_to_float(n);
  } else {
    r.ptr = v.ptr;
  }
  return r;
}

NRiPlug::Value NRiPlug::evalExpression(double time, bool atCurrent) {
  PlugContext ctx(this, time, atCurrent);
  double v = 0;
  std::string err, note;
  bool ok;
  {
    // Both flags are on only while the expression runs, so a read that comes back to this plug
    // gets m_stored instead of recursing.
    FlagGuard g(m_evaluating);
    FlagGuard e(m_exprRunning);
    const NRiName expr = m_expr;  // holds the text, should the plug be set while it is read
    ok = nri_expr_eval(expr.c_str(), &ctx, &v, &err, &note);
  }
  Value r;
  // An abandoned read gives 0 and leaves no trace: the work it was for
  // stops at the interrupt.
  if (ctx.interrupted) return r;
  if (ok && note.empty()) note = nri_not_finite_note(v);
  if (!ok) v = 0;
  r.num = m_type == NRiId::Int ? nri_float_to_int(v) : (m_type == NRiId::Float ? nri_to_float(v) : v);
  const float at = nri_to_float(time);
  if (!ok || !note.empty()) NRiExprFaultCapture::report(this, at, ok ? note : err);
  // A value at another time goes only to m_atCache. The cache, dependencies and error text
  // describe the current time and must not change here.
  if (!atCurrent) {
    if (!ok) NRiSys::error("Expression of %s at frame %s: %s\n", m_name.c_str(), frame_text(at).c_str(), err.c_str());
    if (m_atEpoch != g_value_epoch) {
      m_atCache.clear();
      m_atEpoch = g_value_epoch;
    }
    // A few times at once are asked for (a shutter's two ends, each field):
    // the oldest goes first.
    if (m_atCache.size() >= 8) m_atCache.erase(m_atCache.begin());
    m_atCache.push_back({at, r});
    return r;
  }
  // Dependencies are rebuilt after each evaluation, a failed one included, so setting a plug that
  // it read makes the next read try again.
  clearExprDeps();
  for (NRiPlug *p : ctx.reads) {
    // A plug that read itself gets no link to itself.
    if (p == this) continue;
    m_exprReads.push_back(p);
    p->m_exprReaders.push_back(this);
  }
  if (ctx.reads_time && !m_timeVarying) {
    m_timeVarying = true;
    time_varying().push_back(this);
  }
  if (!ok) {
    // The same error is printed once, until it changes or the expression evaluates.
    if (err != m_exprError) NRiSys::error("Expression of %s: %s\n", m_name.c_str(), err.c_str());
    m_exprError = err;
  } else {
    m_exprError.clear();
  }
  m_exprNote = note;
  m_cache = r;
  // A failed expression is also cached, as 0, so repeated reads do not evaluate it each time.
  m_valid = true;
  return r;
}

// A read of this plug while its own expression is being evaluated: the
// expression refers back to itself. The stored value answers.
void NRiPlug::metCycle(float time) {
  // m_evaluating is also on during the owner's eval, where reading the plug's own stored value is
  // no fault; only a running expression makes it a cycle.
  if (m_exprRunning) NRiExprFaultCapture::report(this, time, "it refers back to itself");
}

NRiPlug::Value NRiPlug::current() {
  if (m_evaluating) {
    metCycle(NRiGlobals::getTime());
    return m_stored;
  }
  if (m_valid) return m_cache;
  if ((m_flags & kEvaluated) && m_owner) {
    {
      FlagGuard g(m_evaluating);
      m_answered = false;
      m_owner->eval(this);
    }
    m_answered = false;
    // The answer is whatever m_stored holds after eval, so an owner that sets nothing leaves the
    // earlier value in force. m_valid is set last because eval may have invalidated this plug by
    // setting others.
    m_cache = m_stored;
    m_valid = true;
    return m_cache;
  }
  // The converted value is not cached here; each such read goes to the source again.
  if (m_source) return convertFrom(*m_source, m_source->current());
  if (m_hasExpr) return evalExpression(NRiGlobals::getTime(), true);
  return m_stored;
}

NRiPlug::Value NRiPlug::valueAt(double time) {
  const float at = nri_to_float(time);
  // Times are compared as floats, so a double that rounds to the current frame takes the cached
  // path, with its dependency tracking.
  if (at == NRiGlobals::getTime()) return current();
  if (m_evaluating) {
    metCycle(at);
    return m_stored;
  }
  if ((m_flags & kEvaluated) && m_owner) return current();
  if (m_source) return convertFrom(*m_source, m_source->valueAt(time));
  if (m_hasExpr) {
    if (m_atEpoch == g_value_epoch)
      for (const TimedValue &k : m_atCache)
        if (k.time == at) return k.value;
    return evalExpression(time, false);
  }
  return m_stored;
}

double NRiPlug::asDouble() {
  Value v = current();
  if (m_type == NRiId::String) return nri_text_number(v.str.c_str());
  return v.num;
}

// Going through double keeps every int exact, whereas asFloat rounds 16777217 to 16777216.
int NRiPlug::asInt() { return nri_float_to_int(asDouble()); }

float NRiPlug::asFloat() { return nri_to_float(asDouble()); }

float NRiPlug::asFloat(float time) {
  Value v = valueAt(time);
  if (m_type == NRiId::String) return nri_to_float(nri_text_number(v.str.c_str()));
  return nri_to_float(v.num);
}

void *NRiPlug::asPtr() { return current().ptr; }

NRiName NRiPlug::asString() {
  Value v = current();
  if (m_type == NRiId::String) return v.str;
  if (is_number_type(m_type)) return NRiName(nri_format_number(v.num, m_type == NRiId::Int));
  char buf[32];
  snprintf(buf, sizeof buf, "%p", v.ptr);
  return NRiName(buf);
}

// Evaluates nothing: a plug answered by its owner gives the last stored answer, and a plug holding
// an expression gives its text, not its result.
NRiName NRiPlug::getExpression() {
  if (m_source) return m_source->getExpression();
  if (m_hasExpr) return m_expr;
  if (m_type == NRiId::String) return m_stored.str;
  if (is_number_type(m_type)) return NRiName(nri_format_number(m_stored.num, m_type == NRiId::Int));
  return NRiName("0");
}
