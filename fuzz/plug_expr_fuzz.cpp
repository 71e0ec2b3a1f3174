// Fuzz target: a plug expression of the host stand-in, checked and
// evaluated against a context that knows a few names.
#include <cstdint>
#include <string>

#include "platform/nrihost/nriexpr.h"

namespace {

class Context : public NRiExprContext {
 public:
  bool lookup(const std::string &name, double *value) override {
    if (name == "width" || name == "A.width") *value = 720;
    else if (name == "height") *value = 486;
    else if (name == "time") *value = 12;
    else if (name == "A.active") *value = 15;
    else if (name == "xPixelUnit") *value = 0.5;
    else return false;
    return true;
  }
  double defaultAspect() override { return 1.0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string error;
  bool syntax = nri_expr_check(text.c_str(), &error);
  Context ctx;
  double value = 0;
  bool ok = nri_expr_eval(text.c_str(), &ctx, &value, &error);
  // What evaluates has a correct syntax.
  if (ok && !syntax) __builtin_trap();
  return 0;
}
