// Parsing vzhost's command line: text only, no host or module involved.
#include "tools/vzhost_args.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shown.h"

namespace {

// Gives every failure path a one-line exit, `return fail(error, ...)`. A null `error` is accepted
// and the text is then dropped, while the result is still false.
bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number that starts at s[at], 0 for none:
//   number := [sign] (digits ['.' [digits]] | '.' digits) [('e'|'E') [sign] digits]
// without the sign when `sign` is false (an expression's unary minus is
// its own).
size_t decimal_prefix(const std::string &s, size_t at, bool sign) {
  size_t i = at;
  const size_t n = s.size();
  if (sign && i < n && (s[i] == '+' || s[i] == '-')) i++;
  // Counts the digits on both sides of the point, so "5." and ".5" are numbers, while ".", "+" and
  // "+." have no digit and give 0.
  size_t digits = 0;
  while (i < n && is_digit(s[i])) i++, digits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && is_digit(s[i])) i++, digits++;
  }
  if (digits == 0) return 0;
  // The exponent is tentative: `i` moves past it only once a digit is found after the 'e' and its
  // optional sign. So "1e-3" gives 4, while "1e+" and "2em" give 1, leaving the 'e' to whoever
  // reads on from there.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) j++;
    if (j < n && is_digit(s[j])) {
      while (j < n && is_digit(s[j])) j++;
      i = j;
    }
  }
  // The length counts from `at`, so an accepted sign is part of it: "-12" gives 3.
  return i - at;
}

// A whole number of an option. One beyond an int's range is taken as the
// nearer end (-INT_MAX .. INT_MAX), which every option holds to a range of
// its own or takes as "as many as there are" (--tile).
bool parse_int(const std::string &s, int *v) {
  double n;
  // The test is on the value, not the spelling: "1e3" reads as 1000 and "10.0" as 10, while "2.5"
  // is refused. Clamping has to come before the cast below, since converting a double outside
  // int's range is undefined. "99999999999" therefore becomes INT_MAX, but "1e999" is refused
  // because it is not finite.
  if (!vz_read_number(s, &n) || n != std::floor(n)) return false;
  *v = n >= INT_MAX ? INT_MAX : n <= -INT_MAX ? -INT_MAX : (int)n;
  return true;
}

// A frame number: a whole number by the rule above. False for any other
// text; *beyond when the number lies past the frames a run may render.
bool parse_frame(const std::string &s, int *frame, bool *beyond) {
  // Unlike parse_int, nothing is clamped here. A number past the limit still returns true, with
  // `*beyond` set and `*frame` 0, so that the caller can word that error differently from text
  // that is no number. When the result is false, neither output has been written.
  double v;
  if (!vz_read_number(s, &v) || v != std::floor(v)) return false;
  *beyond = std::fabs(v) > kVzFrameLimit;
  *frame = *beyond ? 0 : (int)v;
  return true;
}

// Why a frame beyond the limit is refused.
std::string frame_limit_text() {
  const std::string limit = std::to_string(kVzFrameLimit);
  return "frames run from -" + limit + " to " + limit + ", the whole numbers the host's time holds exactly";
}

// Cuts at the first `sep`, so the second half may hold more of them: "a=b=c" gives "a" and "b=c".
// An empty first half is refused, an empty second half is not; a caller that needs text there must
// check for it, as --input does and --set does not.
bool split_pair(const std::string &s, char sep, std::string *a, std::string *b) {
  size_t at = s.find(sep);
  if (at == std::string::npos || at == 0) return false;
  *a = s.substr(0, at);
  *b = s.substr(at + 1);
  return true;
}

}  // namespace

// The quotes keep an empty value or stray blanks visible in an error message.
std::string vz_quoted(const std::string &value) { return "'" + platform_shown(value) + "'"; }

std::string VzFrameRange::text() const {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + " to " + std::to_string(last);
}

std::string vz_join(const std::vector<std::string> &texts, const char *sep) {
  std::string out;
  // The separator goes in front of every item but the first, so one text comes back unchanged and
  // an empty list gives an empty string.
  for (size_t i = 0; i < texts.size(); i++) out += (i ? sep : "") + texts[i];
  return out;
}

std::string vz_lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// The number must take up the whole text: "1.5px", " 5" and an empty string are all refused.
bool vz_is_decimal(const std::string &text) {
  return !text.empty() && decimal_prefix(text, 0, true) == text.size();
}

bool vz_read_number(const std::string &text, double *value) {
  // strtod alone would also take leading blanks, hexadecimal, "inf" and "nan", and would stop
  // quietly at trailing text. Checking the spelling first leaves it only plain decimals.
  if (!vz_is_decimal(text)) return false;
  const double v = strtod(text.c_str(), nullptr);
  // A well-formed number can still be too large for a double: "1e999" comes back from strtod as
  // infinity and is refused here. `*value` is written only on success.
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool vz_read_whole(const std::string &text, long lo, long hi, long *value) {
  double v;
  if (!vz_read_number(text, &v) || v != std::floor(v) || v < (double)lo || v > (double)hi) return false;
  *value = (long)v;
  return true;
}

// Returns the first number in the expression `e` that has letters, digits, '_' or points stuck to
// its end, together with that tail, or an empty string if there is none. For "a2 + 1.5.2" the name
// `a2` is passed over whole, then "1.5" is read as the number, ".2" runs on from it, and "1.5.2"
// is returned. Likewise "0x10" comes back entire, since its number is only the "0".
std::string vz_misspelt_number(const std::string &e) {
  const size_t n = e.size();
  auto word_char = [](char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; };
  for (size_t i = 0; i < n;) {
    const char c = e[i];
    if (c == '"' || c == '\'') {
      // Quoted text is skipped up to the next quote of the same kind, so digits inside it are not
      // looked at. Without a closing quote the rest of the expression is skipped.
      const size_t close = e.find(c, i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else if (isalpha((unsigned char)c) || c == '_') {
      while (i < n && word_char(e[i])) i++;
    } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(e[i + 1]))) {
      // The number, and whatever letters, digits and points run on from it.
      const size_t end = i + decimal_prefix(e, i, false);
      size_t j = end;
      while (j < n && word_char(e[j])) j++;
      if (end == i || j != end) return e.substr(i, j - i);
      i = end;
    } else {
      i++;
    }
  }
  return std::string();
}

const char *vz_usage() {
  return "usage: vzhost [--plugin PATH] --node Q_<Node> [--effect NAME] [--input NAME=FILE]...\n"
         "              [--set PARAM=VALUE]... [--frame N | --frames A-B] [--size WxH]\n"
         "              [--tile ROWS] [--tile-order asc|desc] [--threads N]\n"
         "              [--roi X1,Y1,X2,Y2] [--fields upper|lower] [--run-level N] [--dump-plugs] --out FILE\n"
         "       vzhost [--plugin PATH] --node Q_<Node> [--effect NAME] --params\n"
         "       vzhost [--plugin PATH] --list\n"
         "       vzhost --help\n";
}

const char *vz_help() {
  // Static, so that the pointer returned from c_str() stays valid after the call; the text is put
  // together once, on first use.
  static const std::string text =
      std::string(vz_usage()) +
      "\n"
      "  --list               the node types, their inputs (* may be left out) and effects\n"
      "  --node Q_<Node>      the node type to render (\"Q_\" may be left out)\n"
      "  --effect NAME        the effect of a node with several (name, blanks as _, or number)\n"
      "  --params             the effect's parameters: names, defaults, ranges, popup items\n"
      "  --input NAME=FILE    an input image; %d or %04d in FILE numbers a sequence\n"
      "  --set PARAM=VALUE    a parameter, by its name in --params; a popup takes an item\n"
      "                       or its number; several values are separated by commas\n"
      "  --frame N, --frames A-B   the frames to render (one output file each)\n"
      "  --size WxH           the frame of a render without input files\n"
      "  --tile ROWS, --tile-order asc|desc, --threads N   how the frame is rendered\n"
      "  --roi X1,Y1,X2,Y2    render only this part of the frame (rows count from the bottom)\n"
      "  --fields upper|lower render interlaced, this field first\n"
      "  --run-level N        the host's run level\n"
      "  --dump-plugs         print the node's plugs as built\n"
      "  --out FILE           .pam .pgm .ppm .pfm .tif .tiff; %d or %04d takes the frame number\n"
      "\n"
      "Files: 8-, 16-bit or float PAM, PGM, PPM, PFM and TIFF in; the output's sample size\n"
      "follows the inputs.\n"
      "Exit status: 0 when every frame was written and the engine reported nothing at the\n"
      "warning level or above; 2 for a command line it cannot parse or a setting of the\n"
      "environment it cannot use; 130 after an interrupt; 1 for anything else.\n"
      "The README's vzhost section says the rest.\n";
  return text.c_str();
}

// Goes through the arguments in order, then checks what they require of each other. Repeated
// --input and --set options add up, --frame and --frames may be given only once between them, and
// for the other options with a value the last one wins. `*o` is reset first and filled along the
// way, so after a false return it may hold part of the command line and should not be used.
bool vz_parse_args(int argc, const char *const *argv, VzOptions *o, std::string *error) {
  *o = VzOptions{};
  bool haveFrames = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      // Only the first '=' separates option from value, so "--input=A=f.pam" leaves "A=f.pam" for
      // the --input branch to split again. Arguments without a leading "--" are not cut.
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto flag = [&](bool *target) {
      if (inlineValue) return fail(error, arg + " takes no value");
      *target = true;
      return true;
    };
    if (arg == "--list") {
      if (!flag(&o->list)) return false;
      continue;
    }
    if (arg == "--dump-plugs") {
      if (!flag(&o->dumpPlugs)) return false;
      continue;
    }
    if (arg == "--params") {
      if (!flag(&o->params)) return false;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      continue;
    }
    // An option with a value has to be both in this table and in the chain of branches below.
    // Missing from the table, it is reported as unknown; missing from the chain, its value is
    // taken and silently ignored.
    static const char *const kWithValue[] = {"--plugin", "--node",      "--effect",  "--input", "--set",
                                              "--frame",  "--frames",    "--size",    "--tile",  "--tile-order",
                                              "--threads", "--roi",      "--run-level", "--out",
                                              "--fields"};
    bool known = false;
    for (const char *k : kWithValue) known = known || arg == k;
    if (!known) return fail(error, "unknown option " + vz_quoted(arg));
    if (!inlineValue) {
      if (i + 1 >= argc) return fail(error, arg + " needs a value");
      // The next argument is taken whatever it looks like. That lets "--frame -5" work, but also
      // makes "--out --list" name a file "--list".
      value = argv[++i];
    }
    if (arg == "--plugin") {
      o->plugin = value;
    } else if (arg == "--node") {
      if (value.empty()) return fail(error, "--node needs a node type such as Q_Glows");
      // "Glows" and "Q_Glows" both end up as "Q_Glows", so later code sees just the prefixed form.
      o->node = value.rfind("Q_", 0) == 0 ? value : "Q_" + value;
    } else if (arg == "--effect") {
      o->effect = value;
      // Kept apart from the text, so that an --effect with an empty value can be told from no
      // --effect at all.
      o->effectGiven = true;
    } else if (arg == "--input") {
      std::string n, f;
      if (!split_pair(value, '=', &n, &f) || f.empty())
        return fail(error, "--input takes NAME=FILE, not " + vz_quoted(value));
      o->inputs.emplace_back(n, f);
    } else if (arg == "--set") {
      std::string n, v;
      if (!split_pair(value, '=', &n, &v)) return fail(error, "--set takes PARAM=VALUE, not " + vz_quoted(value));
      o->sets.emplace_back(n, v);
    } else if (arg == "--frame") {
      int f;
      bool beyond;
      if (!parse_frame(value, &f, &beyond))
        return fail(error, "--frame takes a whole number, not " + vz_quoted(value));
      if (beyond) return fail(error, "--frame " + platform_shown(value) + ": " + frame_limit_text());
      if (haveFrames) return fail(error, "give either --frame or --frames, once");
      haveFrames = true;
      o->firstFrame = o->lastFrame = f;
    } else if (arg == "--frames") {
      // A-B, where A may itself be negative: the first '-' after A's first
      // character that is no exponent's sign.
      size_t dash = 1;
      while (dash < value.size() && (value[dash] != '-' || value[dash - 1] == 'e' || value[dash - 1] == 'E')) dash++;
      if (dash >= value.size()) dash = std::string::npos;
      int a, b;
      bool beyondA, beyondB;
      if (dash == std::string::npos || !parse_frame(value.substr(0, dash), &a, &beyondA) ||
          !parse_frame(value.substr(dash + 1), &b, &beyondB))
        return fail(error, "--frames takes FIRST-LAST, not " + vz_quoted(value));
      if (beyondA || beyondB) return fail(error, "--frames " + platform_shown(value) + ": " + frame_limit_text());
      // Equal ends are allowed: "7-7" is one frame, the same as --frame 7.
      if (b < a) return fail(error, "--frames " + platform_shown(value) + ": the last frame comes before the first");
      if (haveFrames) return fail(error, "give either --frame or --frames, once");
      haveFrames = true;
      o->firstFrame = a;
      o->lastFrame = b;
    } else if (arg == "--size") {
      std::string w, h;
      // Clamping in parse_int keeps huge numbers on the right side of these limits:
      // "99999999999x10" arrives as INT_MAX and is refused as above 32767.
      if (!split_pair(value, 'x', &w, &h) || !parse_int(w, &o->width) || !parse_int(h, &o->height) ||
          o->width < 1 || o->height < 1 || o->width > 32767 || o->height > 32767)
        return fail(error, "--size takes WIDTHxHEIGHT, each 1 to 32767, not " + vz_quoted(value));
    } else if (arg == "--tile") {
      // There is no upper limit: a row count past int's range becomes INT_MAX.
      if (!parse_int(value, &o->tile) || o->tile < 1)
        return fail(error, "--tile takes a number of rows of at least 1, not " + vz_quoted(value));
    } else if (arg == "--tile-order") {
      if (value == "asc")
        o->descending = false;
      else if (value == "desc")
        o->descending = true;
      else
        return fail(error, "--tile-order takes asc or desc, not " + vz_quoted(value));
    } else if (arg == "--threads") {
      if (!parse_int(value, &o->threads) || o->threads < 1 || o->threads > 32)
        return fail(error, "--threads takes a number from 1 to 32, not " + vz_quoted(value));
    } else if (arg == "--roi") {
      std::string rest = value;
      for (int k = 0; k < 4; k++) {
        size_t comma = rest.find(',');
        // The fourth part takes all that is left, commas included, so a fifth number is caught:
        // "1,2,3,4,5" leaves "4,5", which parse_int refuses.
        std::string part = k < 3 ? rest.substr(0, comma) : rest;
        if ((k < 3 && comma == std::string::npos) || !parse_int(part, &o->roi[k]))
          return fail(error, "--roi takes X1,Y1,X2,Y2, not " + vz_quoted(value));
        if (k < 3) rest = rest.substr(comma + 1);
      }
      // With exclusive ends, "0,0,100,50" is 100 wide and 50 high, and equal ends would be empty.
      if (o->roi[0] >= o->roi[2] || o->roi[1] >= o->roi[3])
        return fail(error, "--roi " + platform_shown(value) +
                               " is empty (X2 and Y2 are exclusive and must exceed X1 and Y1)");
      // Two limits per axis are enough because the order was checked just above: X1 < X2 <= 32767
      // bounds X1 from above too, and X2 > X1 >= -32767 bounds X2 from below.
      if (o->roi[0] < -32767 || o->roi[1] < -32767 || o->roi[2] > 32767 || o->roi[3] > 32767)
        return fail(error, "--roi " + platform_shown(value) + " reaches beyond -32767 .. 32767");
      o->haveRoi = true;
    } else if (arg == "--fields") {
      if (value == "upper")
        o->fields = 1;
      else if (value == "lower")
        o->fields = 2;
      else
        return fail(error, "--fields takes upper or lower (the field rendered first), not " + vz_quoted(value));
    } else if (arg == "--run-level") {
      if (!parse_int(value, &o->runLevel))
        return fail(error, "--run-level takes a whole number, not " + vz_quoted(value));
    } else if (arg == "--out") {
      if (value.empty()) return fail(error, "--out needs a file name");
      o->out = value;
    }
  }
  // --help and --list need no node or output, so the checks below are skipped. Errors in the
  // arguments themselves have already been reported by then, even those that come after --help.
  if (o->help || o->list) return true;
  if (o->node.empty()) return fail(error, "--node is missing");
  // --params and --dump-plugs can do without an output file.
  if (o->out.empty() && !o->dumpPlugs && !o->params) return fail(error, "--out is missing");
  if (o->width > 0 && !o->inputs.empty())
    return fail(error, "--size sets the frame of a render without input files; with --input the frame takes "
                       "the size of the inputs (crop it with --roi)");
  // A frame number that the output's or an input's name holds in a form
  // vzhost does not write ("%5d") is an error of the option itself.
  std::string ignored;
  // A trial run: the path is thrown away and only the verdict on the pattern counts, so a bad name
  // is reported while parsing.
  if (!o->out.empty() && !vz_frame_path(o->out, o->firstFrame, &ignored, error)) return false;
  for (const auto &in : o->inputs)
    if (!vz_frame_path(in.second, o->firstFrame, &ignored, error, "--input " + platform_shown(in.first)))
      return false;
  if (o->lastFrame > o->firstFrame && !o->out.empty()) {
    std::string a, b;
    // Tries two different frame numbers to see whether the name depends on the frame.
    // "out.%04d.pam" gives "out.0000.pam" and "out.0001.pam" and passes; "out.pam" or "100%%.pam"
    // gives the same name twice, and each frame would overwrite the one before.
    if (vz_frame_path(o->out, 0, &a, &ignored) && vz_frame_path(o->out, 1, &b, &ignored) && a == b)
      return fail(error, "--frames " + std::to_string(o->firstFrame) + "-" + std::to_string(o->lastFrame) +
                             " writes one file a frame, but --out " + platform_shown(o->out) +
                             " holds no frame number (put %d or %04d in it)");
  }
  return true;
}

// True for a '%' that is not part of a "%%" pair. The form is not checked here, so "%5d" counts as
// well; vz_frame_path is what refuses it.
bool vz_is_sequence(const std::string &pattern) {
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      i++;
      continue;
    }
    return true;
  }
  return false;
}

// Builds the file name for one frame: "%%" becomes '%', and %d or %01d to %09d becomes the number.
// A name without a number is fine and comes back the same for every frame. `*path` is written only
// on success, and `what` opens the error message to say which option the pattern came from.
bool vz_frame_path(const std::string &pattern, int frame, std::string *path, std::string *error,
                   const std::string &what) {
  std::string out;
  int numbers = 0;
  for (size_t i = 0; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      i++;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    bool zero = false;
    if (j < pattern.size() && pattern[j] == '0') {
      zero = true;
      j++;
    }
    // A width is read only after a '0' and is a single digit from 1 to 9. So "%5d", "%0d" and
    // "%010d" all fail the test below: the first has no '0', the second no width, the third a '0'
    // where the 'd' should be.
    if (zero && j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '9') width = pattern[j++] - '0';
    if (j >= pattern.size() || pattern[j] != 'd' || (zero && width == 0))
      return fail(error,
                  what + " " + platform_shown(pattern) + ": only %d or %0Nd (N from 1 to 9) may stand for the frame");
    if (++numbers > 1) return fail(error, what + " " + platform_shown(pattern) + ": more than one frame number");
    char buf[32];
    // For a plain %d the width is 0, which pads nothing. The width includes the sign: with %04d,
    // frame 7 gives "0007" and frame -7 gives "-007". The buffer is ample, as the width is at most
    // 9 and an int takes at most 11 characters.
    snprintf(buf, sizeof buf, "%0*d", width, frame);
    out += buf;
    // Moves to the 'd'; the loop's own step then goes past it.
    i = j;
  }
  *path = out;
  return true;
}
