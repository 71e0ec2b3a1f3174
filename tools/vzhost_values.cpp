// vzhost's value check: value rules, the reader that follows what a value
// reads (and finds where it comes back to itself), and the check of every
// place the render reads a value given as an expression.
#include "tools/vzhost_values.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/shown.h"
#include "runtime/decimal.h"
#include "runtime/fixmath.h"
#include "runtime/numeric.h"
#include "tools/vzrender.h"

namespace {

// The options that take one word after them, which is no option itself.
bool takes_a_word(const std::string &w) {
  for (const char *o : {"slider_min", "slider_max", "step", "button", "param_hspace", "param_vspace", "page",
                        "page_open", "group_end", "doc_group_name", "normalize_scale", "name"})
    if (w == o) return true;
  return w.rfind("group_start", 0) == 0 || (w.rfind("column", 0) == 0 && w.find("_n") != std::string::npos);
}

}  // namespace

VzValueRule vz_value_rule(const VzParamText *t) {
  VzValueRule r;
  if (!t) return r;
  const std::vector<std::string> &o = t->options;
  auto number = [&](size_t i, double *v) {
    float f;
    if (i < o.size() && string_to_float(o[i].c_str(), &f)) *v = f;
  };
  bool items = false;  // the item names of a popup, up to the next widget
  for (size_t i = 0; i < o.size(); i++) {
    const std::string &w = o[i];
    if (w == "widget") {
      items = false;
    } else if (items) {
      continue;
    } else if (w == "popup" || w == "radio") {
      r.choice = items = true;
    } else if (w.rfind("angle", 0) == 0) {
      r.min = -kVzUnbounded;
      r.max = kVzUnbounded;
    } else if (w == "min") {
      if (i + 1 < o.size() && o[i + 1] == "*")
        r.min = -kVzUnbounded;
      else
        number(i + 1, &r.min);
      i++;
    } else if (w == "max") {
      number(++i, &r.max);
    } else if (w == "slider_range") {
      double a = r.min, b = r.max;
      number(i + 1, &a);
      number(i + 2, &b);
      r.min = std::min(r.min, a);
      r.max = std::max(r.max, b);
      i += 2;
    } else if (w == "screen" || w == "screen_center" || w == "screen_center0" || w == "normalize" ||
               w == "screen_to_norm" || w == "screen_center_to_norm") {
      if (r.min == 0.0) r.min = -kVzUnbounded;
      // The modes in the order the engine numbers them, normalize_scale (5)
      // between normalize and screen_to_norm.
      static const char *const modes[] = {"screen", "screen_center", "screen_center0", "normalize", "",
                                          "screen_to_norm", "screen_center_to_norm"};
      for (int m = 0; m < 7; m++)
        if (w == modes[m]) r.screen = m + 1;
    } else if (w == "normalize_scale") {
      r.screen = 5;
      float k;
      if (i + 1 < o.size() && string_to_float(o[i + 1].c_str(), &k)) r.normalizeScale = k;
      i++;
    } else if (w == "autotrans" || w == "autotrans_hermite" || w == "autotrans_spline") {
      r.min = -10.0;
      r.max = 110.0;
    } else if (w == "boolean") {
      r.onOff = true;
    } else if (w == "int") {
      r.whole = true;
    } else if (w == "color") {
      r.colour = true;
    } else if (takes_a_word(w)) {
      i++;
    } else {
      for (const VzFilePopup &f : vz_file_popups())
        if (w == f.option) r.choice = true;
    }
  }
  return r;
}

float vz_engine_units(const VzValueRule &rule, int channel, float v, const VzFrameGeometry &frame) {
  // The engine's own conversion of a width's or height's pixels, in its
  // order of operations, with the pixel scales vzhost renders at (1, which
  // drop out of it): a frame without a width leaves the value as it is, and
  // so does a conversion that is not finite.
  const float w = frame.width, h = frame.height, a = frame.aspect;
  const bool y = channel == 1;
  if (!rule.framed() || (rule.screen >= 4 && !(w > 0.0f)) || (rule.screen >= 6 && !(h > 0.0f))) return v;
  const float twoOverW = (1.0f / w) * 2.0f;
  float r = v;
  switch (rule.screen) {
    case 2: r = v - (y ? 0.5f * h : w * 0.5f); break;
    case 4: r = y ? (v - 0.5f * h) * twoOverW * a : (v - w * 0.5f) * twoOverW; break;
    case 5: {
      const float x = (twoOverW * rule.normalizeScale) * v;
      r = y ? x * a : x;
      break;
    }
    case 6:
    case 7: {
      const float g = h / w * a;
      if (rule.screen == 6)
        r = y ? frescale(v, 0.0f, h, -g, g) : frescale(v, 0.0f, w, -1.0f, 1.0f);
      else
        r = y ? frescale(v, 0.0f, 0.5f * h, 0.0f, g) : frescale(v, 0.0f, w * 0.5f, 0.0f, 1.0f);
      break;
    }
    default: break;
  }
  return std::isfinite(r) ? r : v;
}

std::string vz_fixed_point_fault(const VzValueRule &rule, double v, bool clampIt, const VzFrameGeometry *frame,
                                  int channel) {
  const bool framed = rule.framed() && frame && frame->width > 0.0f;
  if ((!rule.inFixedPoint() && !framed) || std::isnan(v)) return std::string();
  // As the plug holds it, a float, and as the engine holds it to its range.
  float x = std::fabs(v) > FLT_MAX ? std::copysign(HUGE_VALF, (float)v) : (float)v;
  if (clampIt && rule.clamped() && !rule.readAtOtherFrames) x = std::clamp(x, (float)rule.min, (float)rule.max);
  const float held = framed ? vz_engine_units(rule, channel, x, *frame) : x;
  if (held >= -kVzFixTop && held < kVzFixTop) return std::string();
  const std::string limits = "which holds -524288 up to less than 524288 (beyond, a value reads as -524288)";
  if (!framed) return "the engine reads it in its fixed point, " + limits;
  char size[96];
  snprintf(size, sizeof size, "%.0f x %.0f", (double)frame->width, (double)frame->height);
  return std::string("the engine turns it into its units by the ") + size + " frame" +
         (channel == 1 && rule.screen >= 4 ? " and the pixel aspect " + vz_shortest_float_text(frame->aspect) : "") +
         ", where it is " +
         (std::isfinite(held) && std::fabs(held) < 1e15f ? vz_frame_text(held) : vz_shortest_float_text(held)) +
         ", and reads that in its fixed point, " + limits;
}

std::string vz_shortest_float_text(float f) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, f);
  std::string best(buf, r.ptr);
  if (!std::isfinite(f)) return best;
  for (int prec = 1; prec <= 9; prec++) {
    snprintf(buf, sizeof buf, "%.*g", prec, (double)f);
    if (strlen(buf) >= best.size()) continue;
    float read;
    if (string_to_float(buf, &read) && read == f) return buf;
  }
  return best;
}

std::string vz_frame_text(float time) {
  char buf[256];
  if (!std::isfinite(time)) return vz_shortest_float_text(time);
  // The fewest decimals that give the time back: a float holds whole
  // numbers exactly up to 2^24, and has no more than 149 decimals at all.
  for (int decimals = 0; decimals <= 149; decimals++) {
    snprintf(buf, sizeof buf, "%.*f", decimals, (double)time);
    float read;
    if (string_to_float(buf, &read) && read == time) return buf;
  }
  return vz_shortest_float_text(time);
}

// ---------------------------------------------------------------------------
// Reads of other frames in a definition text.

namespace {

// The words of a definition: parentheses, brackets and '=' alone, quoted texts
// whole (with their quotes), anything else up to a blank or one of those.
std::vector<std::string> definition_words(const std::string &text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isspace((unsigned char)c)) {
      i++;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
      out.emplace_back(1, c);
      i++;
    } else if (c == '"') {
      const size_t end = text.find('"', i + 1);
      const size_t stop = end == std::string::npos ? text.size() : end + 1;
      out.push_back(text.substr(i, stop - i));
      i = stop;
    } else {
      const size_t start = i;
      while (i < text.size() && !isspace((unsigned char)text[i]) && !strchr("()[]=\"", text[i])) i++;
      out.push_back(text.substr(start, i - start));
    }
  }
  return out;
}

// One expression from words[*at]: a word, a call, or a bracketed vector
// (kept as a call of "[").
bool read_form(const std::vector<std::string> &words, size_t *at, VzForm *form, int depth = 0) {
  if (*at >= words.size() || depth > 256) return false;
  const std::string &w = words[(*at)++];
  if (w == "(" || w == "[") {
    const std::string close = w == "(" ? ")" : "]";
    form->call = true;
    if (w == "[") {
      form->word = "[";
    } else {
      if (*at >= words.size()) return false;
      form->word = words[(*at)++];
    }
    while (*at < words.size() && words[*at] != close) {
      VzForm arg;
      if (!read_form(words, at, &arg, depth + 1)) return false;
      form->args.push_back(arg);
    }
    if (*at >= words.size()) return false;
    (*at)++;
    return true;
  }
  if (w == ")" || w == "]") return false;
  form->word = w;
  return true;
}

// The form with the named values of the definition written out, to a
// bounded depth (a name defined through itself stays a name).
VzForm written_out(const VzForm &f, const std::map<std::string, VzForm> &named, int depth = 0) {
  if (!f.call) {
    auto it = named.find(f.word);
    if (it == named.end() || depth > 32) return f;
    return written_out(it->second, named, depth + 1);
  }
  VzForm out = f;
  for (VzForm &a : out.args) a = written_out(a, named, depth + 1);
  return out;
}

void find_other_frame_reads(const VzForm &f, std::vector<const VzForm *> *calls) {
  if (!f.call) return;
  if (f.word == "get_curve_val" && f.args.size() == 2 && !f.args[0].call) calls->push_back(&f);
  for (const VzForm &a : f.args) find_other_frame_reads(a, calls);
}

bool same_form(const VzForm &a, const VzForm &b) {
  if (a.word != b.word || a.call != b.call || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); i++)
    if (!same_form(a.args[i], b.args[i])) return false;
  return true;
}

}  // namespace

std::vector<VzOtherFrameRead> vz_other_frame_reads(const std::string &definition) {
  std::vector<VzOtherFrameRead> out;
  const std::vector<std::string> w = definition_words(definition);
  // "(def_effect NAME (INPUTS) [(FLAGS)] assignments... )"
  size_t at = 0;
  if (w.size() < 3 || w[0] != "(") return out;
  at = 3;
  for (int lists = 0; lists < 2 && at < w.size() && w[at] == "("; lists++) {
    VzForm skip;
    at++;
    while (at < w.size() && w[at] != ")")
      if (!read_form(w, &at, &skip)) return out;
    at++;
  }
  std::map<std::string, VzForm> named;  // the values the definition names
  std::vector<VzForm> values;
  while (at + 2 < w.size() && w[at] != ")") {
    if (w[at] == "#ref") {
      at += 2;
      continue;
    }
    const std::string name = w[at];
    if (w[at + 1] != "=") break;
    at += 2;
    VzForm value;
    if (!read_form(w, &at, &value)) break;
    const bool param = !value.call ? (value.word[0] == '"' || isdigit((unsigned char)value.word[0]) ||
                                      value.word[0] == '.' || value.word[0] == '-')
                                   : value.word == "[";
    if (param) {
      // Its options, which are no expression.
      if (at < w.size() && w[at] == "(") {
        int depth = 0;
        do {
          if (w[at] == "(") depth++;
          if (w[at] == ")") depth--;
          at++;
        } while (at < w.size() && depth > 0);
      }
      continue;
    }
    named[name] = value;
    values.push_back(value);
  }
  std::vector<const VzForm *> calls;
  for (const VzForm &v : values) find_other_frame_reads(v, &calls);
  for (const VzForm *c : calls) {
    VzOtherFrameRead r{c->args[0].word, written_out(c->args[1], named)};
    bool seen = false;
    for (const VzOtherFrameRead &o : out) seen = seen || (o.param == r.param && same_form(o.rel, r.rel));
    if (!seen) out.push_back(r);
  }
  return out;
}

namespace {

// The value of a relative frame at the frame rendered, as the engine folds
// it, a constant of the frame, in its fixed point: every number and
// parameter (held to its rule's range) a fix, rounded to 1/4096 and
// saturated as float_to_fix_round does (524288 and beyond, and -524288 and
// below, become -524288); + and - wrapping in 32 bits; * and / in floating
// point, as the folding does. *exact is what the values give, worked out in
// double precision; *passed is set where a step's result is beyond the
// fixed point, so that the engine's value is another (a sum that wraps).
// False when the form holds what this does not follow (a value of several
// parts, another function).
bool rel_fix(const VzForm &f, const std::map<std::string, VzRelParam> &params, fix *v, double *exact, bool *passed,
             int depth = 0) {
  if (depth > 64) return false;
  if (!f.call) {
    float x;
    if (!string_to_float(f.word.c_str(), &x)) {
      auto it = params.find(f.word);
      if (it == params.end() || !it->second.plug) return false;
      x = it->second.plug->asFloat();
      const VzValueRule &rule = it->second.rule;
      if (std::isnan(x)) return false;
      if (rule.clamped()) x = std::clamp(x, (float)rule.min, (float)rule.max);
    }
    *v = float_to_fix_round(x);
    *exact = x;
    return true;
  }
  fix a[2];
  double e[2];
  if (f.args.size() != 2) return false;
  for (size_t k = 0; k < 2; k++)
    if (!rel_fix(f.args[k], params, &a[k], &e[k], passed, depth + 1)) return false;
  // What the step gives in fixes before the engine keeps it in 32 bits.
  double wide;
  if (f.word == "+") {
    *v = (fix)((uint32_t)a[0] + (uint32_t)a[1]);
    wide = (double)a[0] + (double)a[1];
    *exact = e[0] + e[1];
  } else if (f.word == "-") {
    *v = (fix)((uint32_t)a[0] - (uint32_t)a[1]);
    wide = (double)a[0] - (double)a[1];
    *exact = e[0] - e[1];
  } else if (f.word == "*") {
    *v = fix_mult_safe(a[0], a[1]);
    wide = (double)a[0] * (double)a[1] / 4096.0;
    *exact = e[0] * e[1];
  } else if (f.word == "/") {
    *v = float_to_fix_round((float)a[0] / (a[1] == 0 ? 1.0f : (float)a[1]));
    wide = ((double)a[0] / (a[1] == 0 ? 1.0 : (double)a[1])) * 4096.0;
    *exact = e[0] / (e[1] == 0 ? 1.0 : e[1]);
  } else {
    return false;
  }
  if (!(wide >= -kVzFixTop * 4096.0 && wide < kVzFixTop * 4096.0)) *passed = true;
  return true;
}

// The frame a relative frame reads at frame f: the frame plus the relative
// frame's fix in frames, in single precision as the engine adds them.
// *exact: the relative frame the values give; *passed: the engine's fixed
// point does not hold a step of it (see rel_fix).
bool rel_time(const VzForm &f, const std::map<std::string, VzRelParam> &params, int frame, float *time,
              double *exact, bool *passed) {
  fix rel;
  *passed = false;
  if (!rel_fix(f, params, &rel, exact, passed)) return false;
  *time = (float)rel * (1.0f / 4096.0f) + (float)frame;
  return std::isfinite(*time);
}

// A relative frame as the definition writes it, in the usual notation
// ("shutter_shift + .5 * shutter_duration").
std::string rel_text(const VzForm &f, int depth = 0) {
  if (!f.call) return f.word;
  if (f.args.size() != 2 || depth > 64) return "(" + f.word + " ...)";
  const std::string text = rel_text(f.args[0], depth + 1) + " " + f.word + " " + rel_text(f.args[1], depth + 1);
  return depth > 0 ? "(" + text + ")" : text;
}

// The names of the parameters a relative frame reads.
void rel_names(const VzForm &f, std::set<std::string> *names, int depth = 0) {
  if (depth > 64) return;
  if (!f.call) names->insert(f.word);
  for (const VzForm &a : f.args) rel_names(a, names, depth + 1);
}

// A number as a plug of p's type holds it: an integer cut toward zero and
// kept to an int's range (NaN as 0), a float rounded to one.
double held_as(const NRiPlug &p, double v) {
  if (p.getType() == NRiId::Int)
    return std::isnan(v) ? 0.0 : std::trunc(std::clamp(v, (double)INT_MIN, (double)INT_MAX));
  if (p.getType() == NRiId::Float)
    return std::fabs(v) > FLT_MAX ? std::copysign((double)HUGE_VALF, v) : (double)(float)v;
  return v;
}

// Follows what a value given as an expression reads at a time, naming as
// the host does: a plug that holds an expression is read through that
// expression in turn, any other as the host reads it at that time. A plug
// met again while it is being read closes a cycle: a value that comes back
// to itself has none (the host would read such a plug's stored value, as if
// it were 0). As in the host, only the branch of ?: that is taken is
// followed. At another time than the current one the reader also notes the
// first expression it reads that fails: an error, a division by zero or a
// value that is not a finite number.
class ValueReader : public NRiExprContext {
 public:
  // Reads start at time; current: the host's current time, where the
  // plugs' own reads answer the failures.
  void read(NRiPlug *start, float time, bool current) {
    time_ = time;
    current_ = current;
    cycle_.clear();
    path_.clear();
    read_.clear();
    faultPlug_ = nullptr;
    fault_.clear();
    value_ = read_through(start);
  }

  // What start gave, as its plug holds it.
  double value() const { return value_; }

  // The plugs round the first cycle met, the plug where it closes first
  // and last again (start twice when start reads itself); empty when none.
  const std::vector<NRiPlug *> &cycle() const { return cycle_; }
  // The first expression that failed, and why; null when none did.
  NRiPlug *faultPlug() const { return faultPlug_; }
  const std::string &fault() const { return fault_; }

  bool lookup(const std::string &name, double *value) override {
    *value = 0.0;
    if (!cycle_.empty() || NRiSys::getInterrupt()) return true;  // the rest need not be read
    if (name == "time" || name == "frame" || name == "x") {
      *value = time_;
      return true;
    }
    NRiPlug *p = path_.empty() ? nullptr : path_.back()->findNamed(name);
    if (!p) return false;
    if (p->hasExpression() && p->getType() != NRiId::String) {
      *value = read_through(p);
      return true;
    }
    *value = current_ ? p->asDouble() : p->asFloat(time_);
    return true;
  }

  double defaultAspect() override { return NRiGlobals::getScript()->defaultAspectPlug()->asDouble(); }

 private:
  double read_through(NRiPlug *p) {
    const auto at = std::find(path_.begin(), path_.end(), p);
    if (at != path_.end()) {
      if (cycle_.empty()) {
        cycle_.assign(at, path_.end());
        cycle_.push_back(p);
      }
      return 0.0;
    }
    if (const auto known = read_.find(p); known != read_.end()) return known->second;
    path_.push_back(p);
    const NRiName expression = p->getExpression();
    double v = 0.0;
    std::string error, note;
    const bool ok = nri_expr_eval(expression.c_str(), this, &v, &error, &note);
    path_.pop_back();
    if (!ok) v = 0.0;
    const double given = v;
    v = held_as(*p, v);
    if (!current_ && !faultPlug_ && cycle_.empty()) {
      // As the host words it; a finite value beyond the float range, which
      // a number plug cannot hold, as the check at the current frame does.
      std::string why = !ok ? error : note;
      if (why.empty()) why = nri_not_finite_note(given);
      if (why.empty() && p->getType() == NRiId::Float && !std::isfinite(v)) why = "not a finite number";
      if (!why.empty()) {
        faultPlug_ = p;
        fault_ = why;
      }
    }
    return read_[p] = v;
  }

  float time_ = 0.0f;
  bool current_ = true;
  double value_ = 0.0;
  std::vector<NRiPlug *> path_;       // the plugs being read, outermost first
  std::map<NRiPlug *, double> read_;  // the plugs read whole, with their values
  std::vector<NRiPlug *> cycle_;      // the first cycle met
  NRiPlug *faultPlug_ = nullptr;
  std::string fault_;
};

// "bad value 'GIVEN' for NAME" of the value given for plug p, or of p's own
// expression where none was given.
std::string bad_value(const std::vector<VzValueCheck> &checks, NRiPlug *p) {
  for (const VzValueCheck &c : checks)
    if (c.plug == p) return vz_bad_value(c.given, c.name);
  return vz_bad_value(p->getExpression().c_str(), p->getName().c_str());
}

// A value in plain decimals (600000, not 6e+05) where it has few digits.
std::string number_text(float v) { return std::fabs(v) < 1e15f ? vz_frame_text(v) : vz_shortest_float_text(v); }

// Why the engine's fixed point does not read v, the value given for plug p,
// as it is at a frame other than the one rendered, where it is not held to
// its range; empty when it does, or when p has no value given.
std::string fixed_point_fault(const std::vector<VzValueCheck> &checks, NRiPlug *p, double v,
                              const VzFrameGeometry *frame) {
  for (const VzValueCheck &c : checks)
    if (c.plug == p && (c.fixedPoint || c.rule.framed()))
      return vz_fixed_point_fault(c.rule, v, false, frame, c.channel);
  return std::string();
}

// The message for a relative frame that the engine's fixed point does not
// hold at frame f: it names the first value given that it reads (by its
// parameter's name as the definition writes it), what the values give and
// the frame the engine reads instead.
std::string wrap_message(const std::vector<VzValueCheck> &checks, const VzValueReads &reads, const VzForm &rel,
                         int f, double exact, float t) {
  std::set<std::string> names;
  rel_names(rel, &names);
  // An expression it reads before a number.
  std::string bad;
  for (bool plain : {false, true})
    for (const VzValueCheck &c : checks)
      for (const std::string &n : names) {
        auto it = reads.relParams.find(n);
        if (bad.empty() && c.plain == plain && it != reads.relParams.end() && it->second.plug == c.plug)
          bad = vz_bad_value(c.given, c.name);
      }
  if (bad.empty()) bad = "bad values for " + vz_join(std::vector<std::string>(names.begin(), names.end()), ", ");
  return bad + ": the engine works out the frames between that it reads values at in its fixed point, which "
         "holds -524288 up to less than 524288, and " + rel_text(rel) + " gives " + number_text((float)exact) +
         ": at frame " + std::to_string(f) + " it would read frame " + vz_frame_text(t) + " for frame " +
         number_text((float)((double)f + exact));
}

// Where a value was read: " at frame T" and the field, when the render
// reads it in more than one place (shown is false for a single frame read
// once).
std::string place(float time, int field, bool shown) {
  std::string s;
  if (shown) s = " at frame " + vz_frame_text(time);
  if (field >= 0)
    s += std::string(", ") + (field == 0 ? "first" : "second") + " field (script.currentField " +
         std::to_string(field) + ")";
  return s;
}

// The message for a cycle met while reading from start: it names the value
// given first of those in the cycle (start's when the cycle passes through
// no value given), and the cycle from that value round to it again.
std::string cycle_message(const std::vector<VzValueCheck> &checks, NRiPlug *start, std::vector<NRiPlug *> cycle,
                          const std::string &where) {
  cycle.pop_back();  // the plug that closes it, which is the first
  const VzValueCheck *shown = nullptr;
  for (const VzValueCheck &c : checks)
    if (!shown && std::find(cycle.begin(), cycle.end(), c.plug) != cycle.end()) shown = &c;
  std::string why = "it refers back to itself";
  if (shown)
    std::rotate(cycle.begin(), std::find(cycle.begin(), cycle.end(), shown->plug), cycle.end());
  else
    why = "it reads values that refer back to themselves";
  cycle.push_back(cycle.front());
  std::vector<std::string> names;
  for (NRiPlug *p : cycle) {
    std::string label = p->getName().c_str();
    for (const VzValueCheck &c : checks)
      if (c.plug == p) label = c.label;
    names.push_back(platform_shown(label));
  }
  return bad_value(checks, shown ? shown->plug : start) + where + ": " + why + " (" + vz_join(names, " -> ") +
         "), so it has no value";
}

// What keeps an expression's value, which a float reads as the whole number
// at, from being whole itself; empty when nothing does. The float rounds the
// value (0.9999999999 reads as 1), so the value's difference from at is read
// too, a float's worth of it at a time, until nothing is left or a part is
// no whole number. rest is a float plug beside the value's, with the same
// names within reach; restText the expression it holds.
std::string whole_fault(const std::string &expression, float at, NRiPlug &rest, std::string *restText) {
  char text[64];
  snprintf(text, sizeof text, "%.0f", (double)at);
  std::string taken = "(" + std::string(text) + ")";  // the whole parts read so far
  double whole = at;
  // A double's 53 bits are read within three floats' 24 each.
  for (int part = 0; part < 4; part++) {
    const std::string left = "(" + expression + ")-" + taken;
    if (*restText != left) {
      rest.set(left.c_str());
      *restText = left;
    }
    const float r = rest.asFloat();
    if (r == 0.0f) return std::string();
    if (!std::isfinite(r) || r != std::floor(r)) {
      snprintf(text, sizeof text, "%.0f", whole);
      return std::string("a little ") + (r < 0 ? "less" : "more") + " than " + text;
    }
    whole += r;
    snprintf(text, sizeof text, "%.0f", (double)r);
    taken += "-(" + std::string(text) + ")";
  }
  return std::string();
}

}  // namespace

bool vz_check_values(const std::vector<VzValueCheck> &checks, const VzValueReads &reads, std::string *error,
                     std::string *messages) {
  if (checks.empty()) return true;
  // The host's words on the expressions read are kept back: the check says
  // what fails in its own. What the engine says while the node answers a
  // name read (its size, its channels) is handed on.
  NRiErrorCapture capture;
  struct HandOn {
    NRiErrorCapture &capture;
    std::string *messages;
    ~HandOn() {
      if (!messages) return;
      for (const std::string &m : capture.getMessages())
        if (m.rfind("Expression of ", 0) != 0) *messages += m;
    }
  } handOn{capture, messages};
  const VzFrameRange &frames = reads.frames;
  // Each expression is read by a float plug beside its own, with the same
  // names within reach.
  struct Reader {
    NRiPlug value{NRiName("vzhostExpressionValue"), NRiId::Float};
    NRiPlug rest{NRiName("vzhostExpressionRest"), NRiId::Float};
    std::string expression, restText;
  };
  std::vector<std::unique_ptr<Reader>> readers;
  for (const VzValueCheck &c : checks) {
    readers.push_back(std::make_unique<Reader>());
    Reader &r = *readers.back();
    r.expression = c.plug->getExpression().c_str();
    r.value.setOwner(c.plug->getOwner());
    r.rest.setOwner(c.plug->getOwner());
    r.value.set(r.expression.c_str());
  }
  const float startTime = NRiGlobals::getTime();
  ValueReader values;
  const std::vector<int> fields = reads.fields ? std::vector<int>{0, 1} : std::vector<int>{-1};
  bool ok = true;
  for (int f : frames) {
    if (NRiSys::getInterrupt()) {
      *error = "interrupted while checking the values given as expressions at frame " + std::to_string(f) +
               ", before rendering";
      ok = false;
      break;
    }
    // The node asked for the frame as the render asks it, and the fields
    // set as the render sets them after that.
    VzFrameGeometry geometry;
    if (reads.lookAtFrame) geometry = reads.lookAtFrame(f);
    const VzFrameGeometry *frame = reads.lookAtFrame ? &geometry : nullptr;
    NRiGlobals::setTime((float)f);
    VzFieldScope fieldScope;
    for (int field : fields) {
      if (field >= 0) fieldScope.set(field);
      const std::string where = place((float)f, field, frames.count() > 1 || field >= 0);
      // Values that refer back to themselves first: what they give means
      // nothing.
      for (size_t i = 0; i < checks.size() && ok; i++) {
        values.read(checks[i].plug, (float)f, true);
        if (values.cycle().empty()) continue;
        *error = cycle_message(checks, checks[i].plug, values.cycle(), where);
        ok = false;
      }
      for (size_t i = 0; i < checks.size() && ok; i++) {
        const VzValueCheck &c = checks[i];
        Reader &r = *readers[i];
        const float at = r.value.asFloat();
        const std::string bad = vz_bad_value(c.given, c.name);
        std::string why = r.value.getExprError().empty() ? r.value.getExprNote() : r.value.getExprError();
        // A finite value beyond the float range (1e39+0): an integer plug takes
        // it as its nearer end, a number plug could not hold it.
        if (why.empty() && !std::isfinite(at) && (!c.whole || c.onOff)) why = "not a finite number";
        if (!why.empty()) {
          *error = bad + where + ": " + vz_name_hint(why, reads.plugNames);
          ok = false;
          break;
        }
        const std::string atFrame = ", and at frame " + std::to_string(f) + place((float)f, field, false);
        if (c.whole && std::isfinite(at)) {
          std::string gives;
          if (c.onOff && at != 0.0f && at != 1.0f)
            gives = vz_shortest_float_text(at);
          else if (at != std::floor(at))
            gives = vz_shortest_float_text(at);
          else
            gives = whole_fault(r.expression, at, r.rest, &r.restText);
          if (!gives.empty()) {
            *error = bad + ": " + (c.onOff ? "an on/off switch takes 0 or 1" : "it takes a whole number") + atFrame +
                     " it gives " + gives;
            ok = false;
            break;
          }
        }
        // Held to its range, turned into the engine's units on the frame,
        // then read in the engine's fixed point. A number says so once.
        const std::string beyond = c.fixedPoint || c.rule.framed()
                                       ? vz_fixed_point_fault(c.rule, held_as(*c.plug, at), true, frame, c.channel)
                                       : "";
        if (!beyond.empty()) {
          *error = bad + ": " + beyond + (c.plain ? "" : atFrame + " it gives " + number_text(at));
          ok = false;
        }
      }
      // The values the effect reads at other frames, there: each relative
      // frame as the engine works it out at this frame.
      std::set<std::pair<float, NRiPlug *>> done;
      for (const VzValueReads::OtherFrame &o : reads.otherFrames) {
        if (!ok) break;
        float t;
        double exact;
        bool passed;
        if (!rel_time(o.rel, reads.relParams, f, &t, &exact, &passed)) continue;
        if (passed) {
          // The engine would read the values at another frame than the one
          // the values give.
          *error = wrap_message(checks, reads, o.rel, f, exact, t);
          ok = false;
          break;
        }
        if (t == (float)f) continue;
        for (NRiPlug *p : o.plugs) {
          if (!done.insert({t, p}).second || !p->hasExpression()) continue;
          values.read(p, t, false);
          const std::string there = place(t, field, true);
          if (!values.cycle().empty()) {
            *error = cycle_message(checks, p, values.cycle(), there);
          } else if (values.faultPlug()) {
            *error = bad_value(checks, values.faultPlug()) + there + ": " + vz_name_hint(values.fault(), reads.plugNames);
          } else if (const std::string beyond = fixed_point_fault(checks, p, values.value(), frame); !beyond.empty()) {
            // Read there as the plug gives it, not held to its range.
            *error = bad_value(checks, p) + there + ": " + beyond + ", and there it gives " +
                     number_text((float)values.value());
          } else {
            continue;
          }
          ok = false;
          break;
        }
      }
      if (!ok) break;
    }
    if (!ok) break;
  }
  NRiGlobals::setTime(startTime);
  return ok;
}

std::string vz_bad_value(const std::string &given, const std::string &name) {
  return "bad value " + vz_quoted(given) + " for " + platform_shown(name);
}

std::string vz_name_hint(const std::string &why, const std::map<std::string, std::string> &plugNames) {
  const std::string lead = "unknown name '";
  if (why.rfind(lead, 0) != 0) return why;
  const size_t end = why.find('\'', lead.size());
  if (end == std::string::npos) return why;
  // The names --set takes: as --params shows them, as their plugs' names
  // with underscores and blanks for capitals ("scale_colors_red"), in any
  // case.
  const std::string name = why.substr(lead.size(), end - lead.size());
  auto it = plugNames.find(vz_lower(name));
  if (it == plugNames.end()) it = plugNames.find(vz_lower(vz_param_title(name)));
  if (it == plugNames.end()) return why;
  return why + " (expressions name values by their plugs: " + it->second + ")";
}

std::string vz_fault_message(const std::vector<VzValueCheck> &checks, const NRiExprFault &fault,
                             const std::map<std::string, std::string> &plugNames) {
  std::string value;
  for (const VzValueCheck &c : checks)
    if (value.empty() && c.plugName == fault.name)
      value = vz_bad_value(c.given, c.name);
  if (value.empty()) value = vz_bad_value(fault.plug ? fault.plug->getExpression().c_str() : "", fault.name);
  std::string what = vz_name_hint(fault.what, plugNames);
  if (what == "it refers back to itself") what += ", so it has no value";
  return value + place(fault.time, fault.field, true) + ": " + what;
}
