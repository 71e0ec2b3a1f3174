// The in-memory plug: a number or a text kept in the object, with the
// conversions every plug answers (see plugs.h).
#include "language/plugs.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/fixmath.h"

// Holds one value as a double or as text, whichever the plug's type selects, and converts it both
// when it is written and when it is read. Each setter of the value bumps the set counter, while
// reads leave the state unchanged.
float MemoryPlug::get_float() {
  if (type_ == PLUG_TYPE_STRING) return strtof(text_.c_str(), nullptr);
  return static_cast<float>(number_);
}

int MemoryPlug::get_int() {
  if (type_ == PLUG_TYPE_STRING) return float_to_int_sat(strtod(text_.c_str(), nullptr));
  return float_to_int_sat(number_);
}

std::string MemoryPlug::get_string() {
  if (type_ == PLUG_TYPE_STRING) return text_;
  char buf[64];
  // Six significant digits survive, so 1234567 in a float plug reads as 1.23457e+06.
  snprintf(buf, sizeof buf, "%g", number_);
  return buf;
}

float MemoryPlug::get_float_at(float) { return get_float(); }

void MemoryPlug::set_float(float v) {
  n_sets_++;
  if (type_ == PLUG_TYPE_STRING) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    text_ = buf;
  } else if (type_ == PLUG_TYPE_INT) {
    // The fraction is lost on writing: after set_float(2.7) an int plug gives 2 from get_float as
    // well.
    number_ = float_to_int_sat(v);
  } else {
    number_ = v;
  }
}

void MemoryPlug::set_int(int v) {
  n_sets_++;
  if (type_ == PLUG_TYPE_STRING) {
    text_ = std::to_string(v);
  } else {
    number_ = v;
  }
}

void MemoryPlug::set_string(const char *text) {
  n_sets_++;
  if (type_ == PLUG_TYPE_STRING) {
    text_ = text ? text : "";
  } else {
    number_ = text ? strtod(text, nullptr) : 0.0;
    if (type_ == PLUG_TYPE_INT) number_ = float_to_int_sat(number_);
  }
}

// Neither the value nor n_sets_ changes here.
void MemoryPlug::set_expression(const char *text) { expression_ = text ? text : ""; }
