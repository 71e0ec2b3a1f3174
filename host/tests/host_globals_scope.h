// A scope guard over the host stand-in's process-wide state that the host
// adapter reads: the global plugs, the current script's plugs and the
// current time. For a test whose answers depend on that state (the host's
// run level, the branding, the interaction sync counters, the script's
// default size, the host's version): it starts from the values the host
// starts with, whatever the tests before it set, and puts back what it found
// when it ends, so that the tests after it see what they would have seen
// without it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nrihost/nri.h"

namespace hosttest {

class HostGlobalsScope {
 public:
  HostGlobalsScope() {
    time_ = NRiGlobals::getTime();
    product_ = *NRiGlobals::getProductInfo();
    for (const NRiName &name : NRiGlobals::getNames()) save(NRiGlobals::find(name));
    NRiScript *script = NRiGlobals::getScript();
    for (NRiPlug *p : {script->defaultAspectPlug(), script->frameRatePlug(), script->startFramePlug(),
                       script->endFramePlug()})
      save(p);
    start_up();
  }

  ~HostGlobalsScope() {
    // Globals first defined inside the scope cannot be taken away (the host
    // adapter keeps pointers to some); they go back to the value they are
    // defined with, as at start-up.
    for (const NRiName &name : NRiGlobals::getNames()) {
      NRiPlug *p = NRiGlobals::find(name);
      if (!known(p)) reset(p, 0.0);
    }
    for (const Saved &s : saved_) {
      if (s.expression)
        s.plug->set(s.text.c_str());
      else if (s.plug->getType() == NRiId::Int)
        s.plug->set(static_cast<int>(s.number));
      else if (s.plug->getType() == NRiId::Float)
        s.plug->set(static_cast<float>(s.number));
      else if (s.plug->getType() == NRiId::Ptr)
        s.plug->set(s.pointer);
      else if (s.plug->getType() == NRiId::String)
        s.plug->set(s.text.c_str());
    }
    NRiGlobals::setTime(time_);
    *NRiGlobals::getProductInfo() = product_;
  }

  // Makes the host say it is of this version (its product record) for the
  // scope.
  void set_host_version(double version) { NRiGlobals::getProductInfo()->version = version; }

  HostGlobalsScope(const HostGlobalsScope &) = delete;
  HostGlobalsScope &operator=(const HostGlobalsScope &) = delete;

 private:
  struct Saved {
    NRiPlug *plug = nullptr;
    bool expression = false;
    double number = 0;
    void *pointer = nullptr;
    std::string text;  // the expression, or a text plug's value
  };

  void save(NRiPlug *p) {
    if (!p || known(p)) return;
    Saved s;
    s.plug = p;
    if (p->hasExpression()) {
      s.expression = true;
      s.text = p->getExpression().c_str();
    } else if (p->getType() == NRiId::Int || p->getType() == NRiId::Float) {
      s.number = p->asDouble();
    } else if (p->getType() == NRiId::Ptr) {
      s.pointer = p->asPtr();
    } else if (p->getType() == NRiId::String) {
      s.text = p->asString().c_str();
    }
    saved_.push_back(s);
  }

  bool known(const NRiPlug *p) const {
    for (const Saved &s : saved_)
      if (s.plug == p) return true;
    return false;
  }

  // A number or text global back to value (texts to empty); pointers (the
  // product record, the current script) never change.
  static void reset(NRiPlug *p, double value) {
    if (p->getType() == NRiId::Int)
      p->set(static_cast<int>(value));
    else if (p->getType() == NRiId::Float)
      p->set(static_cast<float>(value));
    else if (p->getType() == NRiId::String)
      p->set("");
  }

  // The values the host starts with: the built-in globals' and the script's
  // defaults, and 0 for the globals defined on demand.
  static void start_up() {
    for (const NRiName &name : NRiGlobals::getNames()) {
      const std::string n = name.c_str();
      reset(NRiGlobals::find(name), n == "xPixelUnit" || n == "yPixelUnit" ? 1.0 : 0.0);
    }
    NRiScript *script = NRiGlobals::getScript();
    script->defaultWidthPlug()->set(720);
    script->defaultHeightPlug()->set(486);
    script->defaultAspectPlug()->set(1.0f);
    script->frameRatePlug()->set(24.0f);
    script->startFramePlug()->set(1.0f);
    script->endFramePlug()->set(1.0f);
    NRiGlobals::setTime(1.0f);
  }

  std::vector<Saved> saved_;
  float time_ = 1.0f;
  NRiProductInfo product_;
};

}  // namespace hosttest
