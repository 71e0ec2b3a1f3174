// The command line of vzhost:
//
//   vzhost [--plugin PATH] --node Q_<Node> [--effect NAME] [--input NAME=FILE]...
//          [--set PARAM=VALUE]... [--frame N | --frames A-B] [--size WxH]
//          [--tile ROWS] [--tile-order asc|desc] [--threads N]
//          [--roi X1,Y1,X2,Y2] [--fields upper|lower] [--run-level N] [--dump-plugs] --out FILE
//   vzhost [--plugin PATH] --node Q_<Node> [--effect NAME] --params
//   vzhost [--plugin PATH] --list
//   vzhost --help
//
// Every option also takes the form --option=value.
//
// Numbers: every number of the command line, in an option or in a --set
// value, is written in decimal, as the effect texts write theirs: an
// optional sign, digits with at most one decimal point, and an optional
// exponent ("e" or "E", an optional sign, digits): 12, -3, 0.25, .5, 2.,
// 1e-3. Hexadecimal ("0x10"), "inf", "nan" and blanks make no number. Where
// a whole number is asked for (a frame, a size, a count, a region's corner,
// the run level, an effect's or a popup item's number, an on/off switch),
// the value must be whole: 2, 2.0 and 0.2e1 are all 2; 2.5 is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The frames a run renders, first to last. The host's time holds a frame as
// a float, which tells whole numbers apart up to 2^24: no frame lies beyond
// -kVzFrameLimit .. kVzFrameLimit.
constexpr int kVzFrameLimit = 16777216;

// A run of frames, walked with `for (int f : range)`: the walk ends at the
// last frame, whatever it is (its counter never passes an int's end).
struct VzFrameRange {
  int first = 1, last = 1;

  class Iterator {
   public:
    explicit Iterator(long long at) : at_(at) {}
    int operator*() const { return (int)at_; }
    Iterator &operator++() {
      at_++;
      return *this;
    }
    bool operator!=(const Iterator &o) const { return at_ != o.at_; }

   private:
    long long at_;
  };
  Iterator begin() const { return Iterator(first); }
  Iterator end() const { return Iterator((long long)last + 1); }
  long long count() const { return (long long)last - first + 1; }
  // "frame 3" or "frames 3 to 9", for messages.
  std::string text() const;
};

struct VzOptions {
  std::string plugin;  // the plug-in module; empty: the one beside vzhost
  std::string node;    // entry function, "Q_<Node>" ("Q_" added when missing)
  std::string effect;  // effect name; empty: the node's first
  bool effectGiven = false;  // --effect was given (an empty name too, which names none)
  std::vector<std::pair<std::string, std::string>> inputs;  // (input name, file)
  std::vector<std::pair<std::string, std::string>> sets;    // (parameter, value)
  int firstFrame = 1;  // within -kVzFrameLimit .. kVzFrameLimit
  int lastFrame = 1;
  VzFrameRange frames() const { return {firstFrame, lastFrame}; }
  int width = 0;   // --size; 0: the script's default
  int height = 0;
  int tile = 0;    // rows per band; 0: the whole region at once
  bool descending = false;  // --tile-order desc: top band first
  int threads = 0;          // 0: leave the worker count as it is
  bool haveRoi = false;
  int roi[4] = {0, 0, 0, 0};  // x1, y1, x2, y2 (exclusive), y up
  // --fields: 0 renders whole frames; 1 renders each frame as two fields,
  // the one holding the top row first (upper), 2 the other one first (lower).
  int fields = 0;
  int runLevel = 0;
  bool list = false;
  bool dumpPlugs = false;
  bool params = false;  // --params: list the effect's parameters, render nothing
  bool help = false;
  std::string out;  // output file; "%d" or "%0Nd" takes the frame number
};

// A name or value as a message shows it: in quotes, its control characters
// escaped (see platform/shown.h).
std::string vz_quoted(const std::string &value);
// The texts one after another with sep between them ("a, b, c").
std::string vz_join(const std::vector<std::string> &texts, const char *sep);
// The text in lower case (ASCII letters only).
std::string vz_lower(std::string text);

// Whether text is a decimal number by the rule above (its value may lie
// beyond the range of a double).
bool vz_is_decimal(const std::string &text);
// The value of a decimal number; false when text is none or its value is
// not finite ("1e999").
bool vz_read_number(const std::string &text, double *value);
// A whole number from lo to hi; false for any other text.
bool vz_read_whole(const std::string &text, long lo, long hi, long *value);
// The first number of an expression that is not written in decimal
// ("0x1f", "1.2.3", "2e"); empty when every one is. Names ("x1") and quoted
// text are not looked into.
std::string vz_misspelt_number(const std::string &expression);

// Parses argv[1..argc-1]. Returns false with a message naming the option at
// fault.
bool vz_parse_args(int argc, const char *const *argv, VzOptions *opts, std::string *error);

// The usage text: the synopsis.
const char *vz_usage();
// What --help prints: the synopsis, every option in a line, and where to
// read the rest.
const char *vz_help();

// The output name for a frame: the one "%d" or "%0Nd" (N from 1 to 9) of the
// pattern replaced by the frame number ("%04d": at least 4 digits, zeros
// before); "%%" stands for "%". False when the pattern holds another '%'
// form (a width without the zero, "%5d", would pad the name with blanks) or
// more than one number; the message names the pattern after what (the
// option it came from).
bool vz_frame_path(const std::string &pattern, int frame, std::string *path, std::string *error,
                   const std::string &what = "--out");
// True when the name holds a '%' that is not "%%": a numbered sequence.
bool vz_is_sequence(const std::string &pattern);
