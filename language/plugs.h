// The engine's view of the host's plugs. Every value a user edits lives in a
// plug of the host; the parameter model reads and writes those values only
// through this small interface. The host adapter wraps the real host plugs in
// it; MemoryPlug keeps a value in memory for the command-line tools and tests.
//
// A plug has a host type (PLUG_TYPE_INT, PLUG_TYPE_FLOAT or PLUG_TYPE_STRING)
// but answers every getter: numbers read as text in "%g" form, text reads as
// the number of its numeric prefix (0 when none), and a float reads as an int
// truncated toward zero (float_to_int_sat). Plugs belong to the host adapter,
// never to the Param that points at them.
#pragma once

#include <string>

// Host type identifiers of parameter plugs (the Param's plug_type).
constexpr int PLUG_TYPE_INT = 6;
constexpr int PLUG_TYPE_FLOAT = 10;
constexpr int PLUG_TYPE_STRING = 25;

class ParamPlug {
 public:
  virtual ~ParamPlug() {}
  // The host type identifier of the plug.
  virtual int plug_type() const = 0;
  // The value at the current time.
  virtual float get_float() = 0;
  virtual int get_int() = 0;
  virtual std::string get_string() = 0;
  // The value at the given frame (an animated plug follows its curve).
  virtual float get_float_at(float frame) = 0;
  virtual void set_float(float v) = 0;
  virtual void set_int(int v) = 0;
  virtual void set_string(const char *text) = 0;
  // Makes the plug follow the expression text (a channel's default given as
  // a quoted string in the effect definition).
  virtual void set_expression(const char *text) = 0;
};

// A plug that keeps its value in memory. It does not evaluate expressions:
// set_expression only records the text. Every set is counted, so callers can
// tell whether a value was written at all.
class MemoryPlug : public ParamPlug {
 public:
  explicit MemoryPlug(int type = PLUG_TYPE_FLOAT) : type_(type) {}
  int plug_type() const override { return type_; }
  float get_float() override;
  int get_int() override;
  std::string get_string() override;
  float get_float_at(float frame) override;
  void set_float(float v) override;
  void set_int(int v) override;
  void set_string(const char *text) override;
  void set_expression(const char *text) override;

  const std::string &expression() const { return expression_; }
  int n_sets() const { return n_sets_; }

 private:
  int type_;                // PLUG_TYPE_INT, PLUG_TYPE_FLOAT or PLUG_TYPE_STRING
  double number_ = 0.0;     // the value of a number plug
  std::string text_;        // the value of a string plug
  std::string expression_;  // last text given to set_expression
  int n_sets_ = 0;          // number of set_float/set_int/set_string calls
};
