// vzhost's value check: what a parameter takes (its value rule, read from
// the options of its definition text as the engine reads them), and the
// check of every value given as an expression at every frame, field and
// time between frames that the render reads it, before anything renders;
// then the words for a value that fails while a frame renders.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"
#include "tools/vzhost_args.h"
#include "tools/vzmodule.h"

// The engine's "no limit" of a number parameter.
constexpr double kVzUnbounded = 1000000.0;
// The engine's fixed point holds -524288 .. 524288 (less 1/4096): a value
// read in it at 524288 and beyond, or below -524288, is read as -524288.
constexpr double kVzFixTop = 524288.0;

// What a parameter takes. The engine holds a number to its range when it
// reads it from the plug: a value beyond is taken as the nearer end. The
// range starts as 0 .. 1000000 and the options move its ends: min, max,
// slider_range (which widens it), an angle (-1000000 .. 1000000), a position
// on the screen (no lower end of 0) and a transition's percentage
// (-10 .. 110). Colours are not held to a range.
//
// The engine then reads a number, each element of a colour or a position,
// in its fixed point. A position on the screen is first turned into the
// engine's units: by the frame's pixel scale (1 in vzhost) for "screen" and
// "screen_center0", which leaves it as given; from the frame's centre or
// normalised to its width for the others (framed()), which takes the
// render's frame (VzFrameGeometry).
struct VzValueRule {
  bool onOff = false;   // "boolean": 0 or 1, nothing else
  bool whole = false;   // "int": whole numbers
  bool colour = false;  // "color": held to no range
  bool choice = false;  // a popup or radio: one of its items
  int screen = 0;       // the screen mode: 0 none, 1 screen, 2 screen_center, 3 screen_center0, 4 .. 7 normalised
  double min = 0.0, max = kVzUnbounded;
  float normalizeScale = 1.0f;  // the factor of a size normalised to the width (screen mode 5)
  // The effect reads it at other frames too, where the engine reads it as
  // given, not held to its range.
  bool readAtOtherFrames = false;
  // Whether the engine holds the value to [min, max].
  bool clamped() const { return !onOff && !colour && !choice; }
  // Whether the engine reads the value, held to its range, as given in its
  // fixed point: so that one beyond that is read as another.
  bool inFixedPoint() const { return !onOff && !choice && (screen == 0 || screen == 1 || screen == 3); }
  // Whether the fixed point's range, -524288 up to less than 524288, cuts
  // its own at the lower or the upper end.
  // Whether the engine turns the value into its units by the frame's size
  // before its fixed point reads it: from the frame's centre, or
  // normalised to the frame's width.
  bool framed() const { return !onOff && !choice && (screen == 2 || screen >= 4); }
  bool cutBelow() const { return inFixedPoint() && (colour || min < -kVzFixTop); }
  bool cutAbove() const { return inFixedPoint() && (colour || max >= kVzFixTop); }
};
// The rule of a parameter's text; the rule of a plain number when null.
VzValueRule vz_value_rule(const VzParamText *t);

// The frame the render gives a node: what the engine turns a position or
// a size in pixels into its units by.
struct VzFrameGeometry {
  float width = 0.0f, height = 0.0f;  // the frame's size in pixels
  float aspect = 1.0f;                // the render's pixel aspect, which heights are scaled by
};

// Value v of element `channel` of a parameter of the rule (1 is a height,
// any other a width), as the engine keeps it once turned into its units on
// the frame: in single precision as the engine works it out; v itself where
// the rule turns nothing, or the frame has no size.
float vz_engine_units(const VzValueRule &rule, int channel, float v, const VzFrameGeometry &frame);

// Why the engine's fixed point does not read v, as a plug of the rule holds
// it, as given (600000 is read as -524288); empty when it does or the rule
// reads no fixed point. clampIt: v is first held to the rule's range, as
// the engine does at the frame rendered (not at the other frames it reads,
// so not for a value read there too). A value the engine turns into its
// units by the frame (framed()) is read so on frame, element channel; it is
// not judged without a frame.
std::string vz_fixed_point_fault(const VzValueRule &rule, double v, bool clampIt = true,
                                 const VzFrameGeometry *frame = nullptr, int channel = 0);

// The shortest text of a float that gives it back: as --set reads it, or
// as the texts' reader reads the default it came from, whichever is
// shorter (a default written ".9" shows as 0.9, not as 0.90000004).
std::string vz_shortest_float_text(float f);
// A frame as messages name it: a number in plain decimals, the fewest that
// give it back ("100000", "2.25", "-262142"), never in exponent form.
std::string vz_frame_text(float time);

// A value given as an expression: what it gives may change with the frame
// (1/(time-3) divides by zero at frame 3 only), so it is checked wherever
// the render reads it.
struct VzValueCheck {
  NRiPlug *plug;            // its plug on the node the check reads
  std::string given, name;  // the expression and the parameter's name, as given
  bool onOff;               // a switch: 0 or 1
  bool whole;               // a whole number (a switch too): its plug holds an integer
  std::string label;        // its name in a cycle: the name given, or its plug's where that name has several
  std::string plugName;     // its plug's name, which the node rendered gives it too
  // Whether the engine reads it in its fixed point, held to rule's range
  // (see VzValueRule::inFixedPoint), where a value beyond is refused.
  bool fixedPoint = false;
  VzValueRule rule;
  int channel = 0;     // its element of the parameter (1: a height)
  bool plain = false;  // a number, checked here for what the render's frame makes of it
};

// An expression of the effect language, as a definition writes it: a
// word (a number or a name) or a call "(fun arg ...)".
struct VzForm {
  std::string word;  // the word, or the function called
  bool call = false;
  std::vector<VzForm> args;
};

// A parameter that a definition reads at another frame than the one
// rendered ("(get_curve_val rotate rel0)"): its name as the text writes it
// and the frame it is read at, relative to the rendered one, with the
// definition's named values written out ("rel0" becomes
// "(- shutter_shift (* .5 shutter_duration))").
struct VzOtherFrameRead {
  std::string param;
  VzForm rel;
};
// The reads of other frames in a definition text, each once.
std::vector<VzOtherFrameRead> vz_other_frame_reads(const std::string &definition);

// A parameter's value where a relative frame reads it, as the engine reads
// it at the frame rendered: its one plug, held to its rule's range.
struct VzRelParam {
  NRiPlug *plug = nullptr;
  VzValueRule rule;
};

// What the render reads, and where.
struct VzValueReads {
  VzFrameRange frames;
  bool fields = false;  // every frame rendered as two fields
  // The values read at other frames: the plugs of each parameter, with the
  // relative frame that reads them.
  struct OtherFrame {
    std::vector<NRiPlug *> plugs;
    VzForm rel;
  };
  std::vector<OtherFrame> otherFrames;
  std::map<std::string, VzRelParam> relParams;  // by the name the definition writes
  // Names that expressions do not know, in lower case, with the names they
  // give those values ("hue_shift" -> "hueShift"), for the messages.
  std::map<std::string, std::string> plugNames;
  // Asks the node for a frame as the render asks it, before the values are
  // read there (so that its size is the one the render gives it), and gives
  // the frame's geometry; none when the check reads no node's frame.
  std::function<VzFrameGeometry(int frame)> lookAtFrame;
};

// Checks every value given as an expression wherever the render reads it:
// at every frame rendered (in both fields when it renders fields, with
// the script's field rendering on) and at the other frames the effect
// reads (the two ends of a shutter), each frame once the node has been
// asked for it (reads.lookAtFrame). A value must not refer back to itself,
// directly or through other values, and must give a finite number (no
// division by zero); a switch 0 or 1, a whole-number parameter a whole
// value (beyond the float range, a whole number too), read before the
// plug's integer would cut it; a value the engine reads in its fixed point
// within it, after turning it into its units by the frame; and the frames
// between that the engine works out in its fixed point must be those the
// values give (a sum that passes it wraps to another frame). False with a
// message naming the value and,
// where more than one place is read, the frame and the field where it
// fails; or when an interrupt ends the check. What the engine says
// meanwhile, but the host's words on the expressions read, is added to
// *messages when given.
bool vz_check_values(const std::vector<VzValueCheck> &checks, const VzValueReads &reads, std::string *error,
                     std::string *messages = nullptr);

// "bad value 'GIVEN' for NAME", the start of every message of a value the
// node cannot take.
std::string vz_bad_value(const std::string &given, const std::string &name);

// An expression's error with a word on the names expressions take: a name
// --set takes ("hue_shift", "scale_colors_red", "HueShift") is unknown
// there unless it is its plug's own, as written ("hueShift"). plugNames
// holds the names, in lower case, with the plugs' names they stand for; a
// name is looked up in lower case, as written and as its plug would be
// named.
std::string vz_name_hint(const std::string &why, const std::map<std::string, std::string> &plugNames);

// The message for an expression fault met while a frame rendered: it names
// the value (by the name given where it was given), the frame it was read
// at and, when the frame was rendered as two fields, the field.
std::string vz_fault_message(const std::vector<VzValueCheck> &checks, const NRiExprFault &fault,
                             const std::map<std::string, std::string> &plugNames);
