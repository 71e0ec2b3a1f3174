// The expression evaluator: one recursive-descent pass over the text that
// computes as it parses. Parts that are not taken (the other branch of ?:)
// are parsed in a dead mode that checks the syntax but resolves no names.
#include "platform/nrihost/nriexpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Parser {
 public:
  Parser(const char *text, NRiExprContext *ctx, bool resolve) : s_(text ? text : ""), ctx_(ctx), resolve_(resolve) {}

  // What the evaluation did that its writer may not have meant.
  std::string note_;

  bool run(double *value, std::string *error) {
    double v = expr(true);
    skip_blanks();
    if (ok_ && s_[pos_] != '\0') fail(std::string("unexpected '") + s_[pos_] + "'");
    if (!ok_) {
      if (error) *error = err_;
      return false;
    }
    if (value) *value = v;
    return true;
  }

 private:
  const char *s_;
  size_t pos_ = 0;
  NRiExprContext *ctx_;
  bool resolve_;  // false: syntax check only
  bool ok_ = true;
  std::string err_;

  void fail(const std::string &what) {
    if (!ok_) return;
    ok_ = false;
    err_ = what + " at offset " + std::to_string(pos_) + " in \"" + s_ + "\"";
  }

  void skip_blanks() {
    while (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r') pos_++;
  }

  // Consumes tok when it comes next.
  bool accept(const char *tok) {
    skip_blanks();
    size_t n = strlen(tok);
    if (strncmp(s_ + pos_, tok, n) != 0) return false;
    pos_ += n;
    return true;
  }

  // Parentheses and signs nest by recursion: past this depth the text is
  // refused rather than the stack overrun.
  static constexpr int kMaxDepth = 256;
  int depth_ = 0;

  struct Nest {
    Parser &p;
    explicit Nest(Parser &parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    ~Nest() { --p.depth_; }
  };

  // expr := ternary
  double expr(bool live) {
    Nest nest(*this);
    if (!ok_) return 0.0;
    return ternary(live);
  }

  // ternary := or [ '?' expr ':' ternary ]
  double ternary(bool live) {
    double c = logic_or(live);
    if (!ok_ || !accept("?")) return c;
    bool take_first = c != 0.0;
    double a = expr(live && take_first);
    if (!ok_) return 0;
    if (!accept(":")) {
      fail("missing ':'");
      return 0;
    }
    double b = ternary(live && !take_first);
    return take_first ? a : b;
  }

  // or := and { '||' and }
  double logic_or(bool live) {
    double v = logic_and(live);
    while (ok_ && accept("||")) {
      double r = logic_and(live);
      v = (v != 0.0 || r != 0.0) ? 1.0 : 0.0;
    }
    return v;
  }

  // and := compare { '&&' compare }
  double logic_and(bool live) {
    double v = compare(live);
    while (ok_ && accept("&&")) {
      double r = compare(live);
      v = (v != 0.0 && r != 0.0) ? 1.0 : 0.0;
    }
    return v;
  }

  // compare := sum { op sum }
  double compare(bool live) {
    double v = sum(live);
    for (;;) {
      if (!ok_) return v;
      if (accept("==")) {
        v = v == sum(live) ? 1.0 : 0.0;
      } else if (accept("!=")) {
        v = v != sum(live) ? 1.0 : 0.0;
      } else if (accept("<=")) {
        v = v <= sum(live) ? 1.0 : 0.0;
      } else if (accept(">=")) {
        v = v >= sum(live) ? 1.0 : 0.0;
      } else if (accept("<")) {
        v = v < sum(live) ? 1.0 : 0.0;
      } else if (accept(">")) {
        v = v > sum(live) ? 1.0 : 0.0;
      } else {
        return v;
      }
    }
  }

  // sum := product { ('+' | '-') product }
  double sum(bool live) {
    double v = product(live);
    for (;;) {
      if (!ok_) return v;
      if (accept("+"))
        v += product(live);
      else if (accept("-"))
        v -= product(live);
      else
        return v;
    }
  }

  // product := unary { ('*' | '/') unary }
  double product(bool live) {
    double v = unary(live);
    for (;;) {
      if (!ok_) return v;
      if (accept("*")) {
        v *= unary(live);
      } else if (accept("/")) {
        size_t at = pos_;
        double d = unary(live);
        if (d == 0.0 && live && resolve_ && note_.empty())
          note_ = "division by zero at offset " + std::to_string(at) + " in \"" + s_ + "\"";
        v = d == 0.0 ? 0.0 : v / d;
      } else {
        return v;
      }
    }
  }

  // unary := ('-' | '+' | '!') unary | primary
  double unary(bool live) {
    Nest nest(*this);
    if (!ok_) return 0.0;
    skip_blanks();
    if (s_[pos_] == '-') {
      pos_++;
      return -unary(live);
    }
    if (s_[pos_] == '+') {
      pos_++;
      return unary(live);
    }
    if (s_[pos_] == '!' && s_[pos_ + 1] != '=') {
      pos_++;
      return unary(live) == 0.0 ? 1.0 : 0.0;
    }
    return primary(live);
  }

  static bool name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
  static bool name_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; }

  // primary := number | name [ '(' args ')' ] | '(' expr ')'
  double primary(bool live) {
    skip_blanks();
    char c = s_[pos_];
    if (c == '(') {
      pos_++;
      double v = expr(live);
      if (ok_ && !accept(")")) fail("missing ')'");
      return v;
    }
    if (isdigit((unsigned char)c) || (c == '.' && isdigit((unsigned char)s_[pos_ + 1]))) return number();
    if (name_start(c)) {
      size_t start = pos_;
      while (name_char(s_[pos_])) pos_++;
      std::string name(s_ + start, pos_ - start);
      skip_blanks();
      if (s_[pos_] == '(') {
        pos_++;
        return call(name, live);
      }
      return resolve(name, live, start);
    }
    if (c == '\0')
      fail("unexpected end");
    else
      fail(std::string("unexpected '") + c + "'");
    return 0;
  }

  double number() {
    const char *start = s_ + pos_;
    char *end = nullptr;
    double v = strtod(start, &end);
    if (end == start) {
      fail("bad number");
      return 0;
    }
    pos_ += (size_t)(end - start);
    if (name_start(s_[pos_])) fail(std::string("unexpected '") + s_[pos_] + "'");
    return v;
  }

  double resolve(const std::string &name, bool live, size_t at) {
    if (!live || !resolve_) return 0;
    double v = 0;
    if (!ctx_ || !ctx_->lookup(name, &v)) {
      pos_ = at;
      fail("unknown name '" + name + "'");
      return 0;
    }
    return v;
  }

  struct Arg {
    double value;
    bool keyed;    // written as value@frame
    double frame;  // the frame of a key
    double in = 0.0, out = 0.0;  // a Hermite key's slopes, per frame, into and out of it
  };

  // The arguments after '(' up to and including ')'. Hermite keys may be
  // written [value, slope in, slope out]@frame.
  std::vector<Arg> args(bool live, bool keys_allowed, bool slopes_allowed = false) {
    std::vector<Arg> out;
    skip_blanks();
    if (accept(")")) return out;
    for (;;) {
      Arg a{0.0, false, 0.0};
      skip_blanks();
      if (slopes_allowed && s_[pos_] == '[') {
        pos_++;
        double *parts[3] = {&a.value, &a.in, &a.out};
        for (int k = 0; k < 3 && ok_; k++) {
          *parts[k] = expr(live);
          if (ok_ && accept("]")) break;
          if (ok_ && (k == 2 || !accept(","))) fail("a Hermite key is [value, slope in, slope out]");
        }
        if (!ok_) return out;
        skip_blanks();
        if (s_[pos_] != '@') {
          fail("Hermite keys are written [value, slope in, slope out]@frame");
          return out;
        }
      } else {
        a.value = expr(live);
      }
      if (!ok_) return out;
      if (accept("@")) {
        if (!keys_allowed) {
          pos_--;  // point at the '@'
          fail("'@' outside Linear");
          return out;
        }
        a.keyed = true;
        a.frame = expr(live);
        if (!ok_) return out;
      }
      out.push_back(a);
      if (accept(")")) return out;
      if (!accept(",")) {
        fail("missing ')'");
        return out;
      }
    }
  }

  double call(const std::string &name, bool live) {
    size_t at = pos_;
    const bool hermite = name == "Hermite" || name == "HermiteV";
    const bool linear = name == "Linear" || name == "LinearV";
    std::vector<Arg> a = args(live, linear || hermite, hermite);
    if (!ok_) return 0;
    if (name == "Linear" || name == "Hermite")  // at the current frame
      return linear_curve(a, 0, nullptr, live, at, hermite);
    if (name == "LinearV" || name == "HermiteV") {
      if (a.size() < 2 || a[0].keyed || a[1].keyed) {
        pos_ = at;
        fail(name + " needs a position and a cycle mode first");
        return 0;
      }
      std::vector<Arg> rest(a.begin() + 1, a.end());
      return linear_curve(rest, 0, &a[0].value, live, at, hermite);
    }
    for (const Arg &x : a)
      if (x.keyed) {
        fail("'@' outside Linear");
        return 0;
      }
    if (name == "max" || name == "min") {
      if (a.empty()) {
        fail(name + " needs an argument");
        return 0;
      }
      double v = a[0].value;
      for (const Arg &x : a) v = name == "max" ? std::max(v, x.value) : std::min(v, x.value);
      return v;
    }
    if (name == "abs") {
      if (a.size() != 1) {
        fail("abs takes one argument");
        return 0;
      }
      return a[0].value < 0 ? -a[0].value : a[0].value;
    }
    if (name == "GetDefaultAspect") {
      if (!a.empty()) {
        fail("GetDefaultAspect takes no argument");
        return 0;
      }
      return (live && resolve_ && ctx_) ? ctx_->defaultAspect() : 1.0;
    }
    pos_ = at;
    fail("unknown function '" + name + "'");
    return 0;
  }

  // The curve of Linear(cycle, v@f, ...) read at x: piecewise linear through
  // the keys (value v at frame f) in frame order; before the first key and
  // after the last it continues as the cycle mode says:
  //   0 keep value    the first and the last value;
  //   1 keep slope    the lines of the first and the last segment, extended;
  //   2 repeat        the keys over again, every (last - first) frames;
  //   3 mirror        the keys forwards, then backwards, and so on;
  //   4 offset repeat as repeat, each cycle raised by (last - first value).
  // a[first] is the cycle mode, the keys follow it; position null: the
  // current frame. Hermite curves go through the same keys as cubics with
  // each key's slopes (0 unless given), so [v, 0, 0] keys ease in and out.
  double linear_curve(const std::vector<Arg> &a, size_t first, const double *position, bool live, size_t at,
                      bool hermite = false) {
    if (a.size() <= first || a[first].keyed) {
      pos_ = at;
      fail("Linear needs a cycle mode first");
      return 0;
    }
    double mode_value = a[first].value;
    int mode = 0;
    if (live && resolve_) {
      if (!(mode_value >= -0.5 && mode_value < 4.5)) {
        pos_ = at;
        fail("Linear's cycle mode " + number_text(mode_value) +
             " is not 0 (keep value), 1 (keep slope), 2 (repeat), 3 (mirror) or 4 (offset repeat)");
        return 0;
      }
      mode = (int)std::floor(mode_value + 0.5);
    }
    std::vector<std::pair<double, double>> keys;  // (frame, value)
    std::vector<Arg> sorted;                       // the keys with their slopes
    for (size_t i = first + 1; i < a.size(); i++) {
      if (!a[i].keyed) {
        pos_ = at;
        fail(hermite ? "Hermite keys are written value@frame or [value, slope in, slope out]@frame"
                     : "Linear keys are written value@frame");
        return 0;
      }
      keys.emplace_back(a[i].frame, a[i].value);
      sorted.push_back(a[i]);
    }
    double x = position ? *position : 0.0;
    if (!position && live && resolve_ && (!ctx_ || !ctx_->lookup("time", &x))) {
      pos_ = at;
      fail("Linear has no current frame to be read at here");
      return 0;
    }
    if (keys.empty()) return 0;
    std::stable_sort(keys.begin(), keys.end(), [](const auto &p, const auto &q) { return p.first < q.first; });
    std::stable_sort(sorted.begin(), sorted.end(), [](const Arg &p, const Arg &q) { return p.frame < q.frame; });
    auto inside = [&](const std::vector<std::pair<double, double>> &k, double t) {
      return hermite ? hermite_inside(sorted, t) : linear_inside(k, t);
    };
    const double f0 = keys.front().first, f1 = keys.back().first;
    const double v0 = keys.front().second, v1 = keys.back().second;
    const double span = f1 - f0;
    if (!(x < f0) && !(x > f1)) return inside(keys, x);  // NaN too
    if (keys.size() == 1 || !(span > 0)) return x < f0 ? v0 : v1;
    switch (mode) {
      case 1: {  // keep slope
        size_t n = keys.size();
        if (hermite) return x < f0 ? v0 + (x - f0) * sorted.front().in : v1 + (x - f1) * sorted.back().out;
        if (x < f0) return v0 + (x - f0) * slope(keys[0], keys[1]);
        return v1 + (x - f1) * slope(keys[n - 2], keys[n - 1]);
      }
      case 2: {  // repeat
        double t = std::fmod(x - f0, span);
        if (t < 0) t += span;
        return inside(keys, f0 + t);
      }
      case 3: {  // mirror
        double t = std::fmod(x - f0, 2 * span);
        if (t < 0) t += 2 * span;
        if (t > span) t = 2 * span - t;
        return inside(keys, f0 + t);
      }
      case 4: {  // offset repeat
        double n = std::floor((x - f0) / span);
        double t = x - f0 - n * span;
        if (t < 0) t = 0;
        if (t > span) t = span;
        return inside(keys, f0 + t) + n * (v1 - v0);
      }
      default:  // keep value
        return x < f0 ? v0 : v1;
    }
  }

  // The slope of the segment between two keys (frame, value); 0 when they
  // share a frame.
  static double slope(const std::pair<double, double> &p, const std::pair<double, double> &q) {
    return q.first > p.first ? (q.second - p.second) / (q.first - p.first) : 0.0;
  }

  // The cubic Hermite curve between its first and last keys.
  static double hermite_inside(const std::vector<Arg> &keys, double x) {
    for (size_t i = 0; i + 1 < keys.size(); i++) {
      double f0 = keys[i].frame, f1 = keys[i + 1].frame;
      if (x >= f0 && x < f1) {
        double h = f1 - f0, t = (x - f0) / h, t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * keys[i].value + (t3 - 2 * t2 + t) * h * keys[i].out +
               (3 * t2 - 2 * t3) * keys[i + 1].value + (t3 - t2) * h * keys[i + 1].in;
      }
    }
    return keys.back().value;
  }

  // The curve between its first and last keys.
  static double linear_inside(const std::vector<std::pair<double, double>> &keys, double x) {
    for (size_t i = 0; i + 1 < keys.size(); i++) {
      double f0 = keys[i].first, f1 = keys[i + 1].first;
      if (x >= f0 && x < f1) return keys[i].second + (x - f0) / (f1 - f0) * (keys[i + 1].second - keys[i].second);
    }
    return keys.back().second;
  }

  static std::string number_text(double v) {
    char buf[40];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
};

}  // namespace

std::string nri_not_finite_note(double value) {
  if (std::isfinite(value)) return std::string();
  return std::string("the value ") + (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") +
         " is not a finite number";
}

bool nri_expr_eval(const char *text, NRiExprContext *ctx, double *value, std::string *error, std::string *note) {
  Parser p(text, ctx, true);
  bool ok = p.run(value, error);
  if (note) *note = ok ? p.note_ : std::string();
  return ok;
}

bool nri_expr_check(const char *text, std::string *error) {
  Parser p(text, nullptr, false);
  return p.run(nullptr, error);
}
