// Loading a module, probing node types, reading their plugs and definition
// texts, and calling entry functions.
#include "tools/vzmodule.h"

#include "platform/shown.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Probing: the stand-in image argument is the address of this text, so that
// an entry function without image inputs reads it as its version string.
char probe_text[] = "0";

struct ProbeStop {
  NRiIPlug *target;
};

// Only the addresses are compared: source may be the probe's text and not a plug at all, so
// nothing may be read through it here.
void probe_hook(NRiIPlug *target, NRiPlug *source) {
  if ((void *)source == (void *)probe_text) throw ProbeStop{target};
}

// Names that vz_node_params leaves out of the parameters: the listed ones match whole and in their
// exact case, loadDefaults also as an ending.
bool is_control_plug(const std::string &n) {
  static const char *const kControls[] = {"version", "customName", "_helpURL", "clipMode", "VazadaraHelp", "_dummy_"};
  for (const char *c : kControls)
    if (n == c) return true;
  const std::string ld = "loadDefaults";
  // The length is tested first, since the subtraction on unsigned sizes would wrap for a shorter
  // name.
  return n.size() >= ld.size() && n.compare(n.size() - ld.size(), ld.size(), ld) == 0;
}

// The value ending of a plug name and its position in its sequence, or -1.
int ending_index(const std::string &name, std::string *base, bool *colour) {
  // The order of both tables is the position returned: "scaleY" gives 1 with base "scale",
  // "colorsBlue" gives 2 with base "colors" and colour set. On -1 neither output is touched.
  static const char *const kVec[] = {"X", "Y", "Z", "W"};
  static const char *const kCol[] = {"Red", "Green", "Blue", "Alpha"};
  for (int k = 0; k < 4; k++) {
    for (int c = 0; c < 2; c++) {
      const char *e = c ? kCol[k] : kVec[k];
      size_t n = strlen(e);
      // The name must be longer than the ending, so a plug named just "X" or "Red" has no ending
      // and no empty base arises.
      if (name.size() > n && name.compare(name.size() - n, n, e) == 0) {
        *base = name.substr(0, name.size() - n);
        *colour = c == 1;
        return k;
      }
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Reading memory that the module may or may not own: the kernel tells by
// copying it into a pipe (no signal, no sanitizer interception).

bool readable(const void *p, size_t n) {
  // The pipe is made once and shared by every call, so each call must leave it empty. When no pipe
  // can be made, memory counts as unreadable.
  static int fds[2] = {-1, -1};
  if (fds[0] < 0 && pipe(fds) != 0) return false;
  char sink[256];
  while (n > 0) {
    // Each piece is at most 256 bytes and is read back at once, so a large n never fills the pipe
    // and leaves the write waiting.
    size_t k = n < sizeof sink ? n : sizeof sink;
    long w = syscall(SYS_write, fds[1], p, k);
    if (w != (long)k) {
      // A write cut short has still put w bytes in the pipe; they are drained so that the next
      // call does not read them as its own.
      if (w > 0) syscall(SYS_read, fds[0], sink, (size_t)w);
      return false;
    }
    syscall(SYS_read, fds[0], sink, k);
    p = (const char *)p + k;
    n -= k;
  }
  return true;
}

}  // namespace

// Memory is readable or not a whole page at a time, so one byte of each
// page the string reaches is asked of the kernel, not every byte (a
// definition text of some kilobytes took two system calls a byte).
bool vz_read_string(const char *p, size_t max, std::string *out) {
  // Asked of the system once. The mask below clears the low bits of an address, which works
  // because a page size is a power of two.
  static const uintptr_t kPage = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? (uintptr_t)size : (uintptr_t)4096;
  }();
  out->clear();
  uintptr_t checked = ~uintptr_t{0};  // the start of the page last found readable (all ones: none)
  for (size_t i = 0; i < max; i++) {
    const uintptr_t page = (uintptr_t)(p + i) & ~(kPage - 1);
    // Ten bytes before a page's end, for example, the kernel is asked at i = 0 and again at i =
    // 10, each time before the byte itself is read.
    if (page != checked) {
      if (!readable(p + i, 1)) return false;
      checked = page;
    }
    if (p[i] == '\0') return true;
    out->push_back(p[i]);
  }
  // Running to max without a terminator is a failure too, though out then holds the max characters
  // read: a name of 256 characters fails with max 256.
  return false;
}

namespace {

// The module's node-type record, as the plug-in lays it out.
struct PluginInfoView {
  // The fields are read straight from the module's memory by their offsets, so their order and
  // types must stay as they are, including those that nothing here uses.
  void *vptr;
  char *name;
  int n_effects;
  int group;
  bool is_custom;
  int custom_index;
  char **texts;
  char **tails;
};

// ---------------------------------------------------------------------------
// Definition texts: tokens are the six characters " ( ) = [ ] and runs of
// anything else up to white space; a quoted string runs to the next quote.

struct Tok {
  std::string text;
  // Keeps a quoted "(" or "=" apart from the real one, as text holds the string without its
  // quotes.
  bool quoted = false;
};

std::vector<Tok> tokenize(const std::string &s) {
  std::vector<Tok> out;
  size_t i = 0;
  // The quote is in this list only to end a bare word that runs into one; the loop handles a quote
  // itself before it gets to this test.
  auto single = [](char c) { return c == '(' || c == ')' || c == '=' || c == '[' || c == ']' || c == '"'; };
  while (i < s.size()) {
    char c = s[i];
    if (isspace((unsigned char)c)) {
      i++;
    } else if (c == '"') {
      size_t end = s.find('"', i + 1);
      // A string with no closing quote takes the rest of the text; i then passes the end and the
      // loop stops.
      if (end == std::string::npos) end = s.size();
      out.push_back(Tok{s.substr(i + 1, end - i - 1), true});
      i = end + 1;
    } else if (single(c)) {
      out.push_back(Tok{std::string(1, c), false});
      i++;
    } else {
      size_t start = i;
      while (i < s.size() && !isspace((unsigned char)s[i]) && !single(s[i])) i++;
      out.push_back(Tok{s.substr(start, i - start), false});
    }
  }
  return out;
}

// Decides by the start of the word only: "-.5" and "3" pass, while "-", "." and names do not.
bool is_number_word(const std::string &w) {
  size_t i = 0;
  if (i < w.size() && (w[i] == '-' || w[i] == '+')) i++;
  return i < w.size() && (isdigit((unsigned char)w[i]) || (w[i] == '.' && i + 1 < w.size()));
}

std::string blanks_for_underscores(std::string s) {
  for (char &c : s)
    if (c == '_') c = ' ';
  return s;
}

// One definition: its name, inputs, and popup items of its parameters.
struct Definition {
  std::string name;
  std::vector<std::string> inputs;
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, int> filePopups;
  std::vector<VzParamText> params;
};

// Walks the tokens with one index. It fails only when the head is not "(def_effect NAME" or
// "(define NAME"; a body it cannot follow ends the walk with what was gathered so far.
bool parse_definition(const std::string &text, Definition *d) {
  std::vector<Tok> t = tokenize(text);
  size_t i = 0;
  // False past the end as well, so the steps below may move i beyond the last token without
  // testing it each time.
  auto at = [&](const char *s) { return i < t.size() && !t[i].quoted && t[i].text == s; };
  if (!at("(")) return false;
  i++;
  if (!(at("def_effect") || at("define"))) return false;
  i++;
  if (i >= t.size()) return false;
  d->name = blanks_for_underscores(t[i++].text).substr(0, 31);
  if (at("(")) {
    for (i++; i < t.size() && !at(")"); i++) d->inputs.push_back(t[i].text);
    i++;
    if (at("(")) {
      while (i < t.size() && !at(")")) i++;
      i++;
    }
  }
  // Assignments: name = value [(options)].
  while (i < t.size() && !at(")")) {
    // The word after #ref is skipped with it; read as a name, it would have no "=" of its own and
    // would end the walk.
    if (at("#ref")) {
      i += 2;
      continue;
    }
    std::string name = t[i++].text;
    if (!at("=")) return true;  // not a form this reader follows; keep what it has
    i++;
    bool param = false;
    VzParamText pt;
    pt.name = name;
    if (at("(")) {
      // A computed value is stepped over and is no parameter. Counting depth finds its own closing
      // parenthesis: "(* .5 (+ a b))" goes 1, 2, 1, 0.
      int depth = 0;
      do {
        if (at("(")) depth++;
        if (at(")")) depth--;
        i++;
      } while (i < t.size() && depth > 0);
    } else if (at("[")) {
      pt.value = "[";
      // Elements are joined by single blanks and strings get their quotes back, so "[ 1   2 ]" is
      // kept as "[1 2]". A size above 1 means that something already follows the bracket.
      for (i++; i < t.size() && !at("]"); i++) {
        pt.value += (pt.value.size() > 1 ? " " : "") + (t[i].quoted ? "\"" + t[i].text + "\"" : t[i].text);
      }
      pt.value += "]";
      i++;
      param = true;
    } else if (i < t.size()) {
      // A bare word that is not a number, such as the name of another value, is passed over
      // without becoming a parameter.
      param = t[i].quoted || is_number_word(t[i].text);
      pt.value = t[i].quoted ? "\"" + t[i].text + "\"" : t[i].text;
      i++;
    }
    if (param && at("(")) {
      bool items = false;
      std::vector<std::string> list;
      for (i++; i < t.size() && !at(")"); i++) {
        const std::string &w = t[i].text;
        pt.options.push_back(t[i].quoted ? "\"" + w + "\"" : w);
        for (const VzFilePopup &f : vz_file_popups())
          if (!t[i].quoted && w == f.option) d->filePopups[vz_param_title(name)] = f.kind;
        // Items run from popup or radio to widget or the end of the options: "(popup a_b c widget
        // x)" gives "a b" and "c". The test of items comes before that of popup and radio, so an
        // item may itself be called "radio".
        if (w == "widget") {
          items = false;
        } else if (items) {
          list.push_back(blanks_for_underscores(w));
        } else if (w == "popup" || w == "radio") {
          items = true;
        }
      }
      i++;
      // Items and file popups are keyed by the title that vz_param_title makes, while params keep
      // the name as the text writes it.
      if (!list.empty()) d->items[vz_param_title(name)] = list;
    }
    if (param) d->params.push_back(pt);
  }
  return true;
}

// A C++ call has its number of arguments fixed when compiled, so the index sequence writes out
// s[0] to s[399] and the switch picks how many images go before them. The last case takes four
// images, so k must not be above 4.
template <size_t... I>
NRiIPlug *call_with(VzEntry fn, int n, NRiIPlug *const *im, size_t k, const char *const *s, std::index_sequence<I...>) {
  switch (k) {
    case 0:
      return fn(n, s[I]...);
    case 1:
      return fn(n, im[0], s[I]...);
    case 2:
      return fn(n, im[0], im[1], s[I]...);
    case 3:
      return fn(n, im[0], im[1], im[2], s[I]...);
    default:
      return fn(n, im[0], im[1], im[2], im[3], s[I]...);
  }
}

// Sizes both the array of texts and the index sequence in vz_call_entry; the two must agree, or
// the call would read past the array.
constexpr size_t kMaxTexts = 400;

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<VzFilePopup> &vz_file_popups() {
  // Each row ties an option word, which parse_definition looks for, to the kind kept in
  // filePopups. The two film options share a file, so only the kind tells them apart.
  static const std::vector<VzFilePopup> kinds{{0, "lens_flare_names", "q_lensflares.text"},
                                              {1, "glare_names", "q_glares.text"},
                                              {2, "neg_film_names", "q_filmtypes.text"},
                                              {3, "print_film_names", "q_filmtypes.text"}};
  return kinds;
}

void *vz_open_module(const std::string &path, std::string *error) {
  // Tested before loading so that a missing or unreadable file gets a plain message of its own,
  // not the loader's.
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot find the plug-in module '" + platform_shown(path) + "'";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
  // later call. RTLD_LOCAL keeps the module's symbols out of the general lookup, so they are found
  // through this handle.
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char *e = dlerror();
    *error =
        "cannot load the plug-in module '" + platform_shown(path) + "': " + platform_shown(e ? e : "unknown error");
  }
  return h;
}

VzEntry vz_find_entry(void *module, const std::string &node) {
  return reinterpret_cast<VzEntry>(dlsym(module, node.c_str()));
}

NRiNode *vz_probe_node(VzEntry entry, const std::string &nodeName, std::string *error) {
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  NRiIPlug *s = reinterpret_cast<NRiIPlug *>(probe_text);
  NRiNode *node = nullptr;
  // The hook is set for the whole engine, not for this call, so each way out below takes it off
  // again; left on, it would stay in the path of later connections.
  NRiIPlug::setConnectHook(probe_hook);
  try {
    NRiIPlug *out = entry(0, s, s, s, s, s, s, s, s);
    // No input was connected: a node type without image inputs.
    if (root->getNbChildren() > before)
      node = root->getChild(root->getNbChildren() - 1);
    else if (out)
      node = out->getOwner();
  } catch (const ProbeStop &stop) {
    // The entry function never returned here, so there is no output to ask; the plug it was
    // connecting leads to the node.
    node = stop.target->getOwner();
  } catch (...) {
    NRiIPlug::setConnectHook(nullptr);
    *error = nodeName + " could not build its node (see the messages above)";
    return nullptr;
  }
  NRiIPlug::setConnectHook(nullptr);
  if (!node) *error = nodeName + " made no node";
  return node;
}

std::vector<NRiIPlug *> vz_node_inputs(NRiNode *node) {
  std::vector<NRiIPlug *> out;
  NRiIPlug *output = node->getOutput();
  for (int i = 0; i < node->getNbPlugs(); i++)
    if (NRiIPlug *p = dynamic_cast<NRiIPlug *>(node->getPlug(i)))
      if (p != output) out.push_back(p);
  return out;
}

// The selector is known by its place, directly after "version", not by its name. An image plug
// there means that the node has no selector.
NRiPlug *vz_node_selector(NRiNode *node) {
  for (int i = 0; i + 1 < node->getNbPlugs(); i++)
    if (node->getPlug(i)->getName() == NRiName("version")) {
      NRiPlug *next = node->getPlug(i + 1);
      return dynamic_cast<NRiIPlug *>(next) ? nullptr : next;
    }
  return nullptr;
}

// Parameters start after the selector, or at the first plug when there is none. Plugs are filtered
// first and grouped afterwards, so a hidden or control plug lying between an X and its Y does not
// split them.
std::vector<VzParam> vz_node_params(NRiNode *node) {
  NRiPlug *selector = vz_node_selector(node);
  int start = 0;
  if (selector)
    for (int i = 0; i < node->getNbPlugs(); i++)
      if (node->getPlug(i) == selector) start = i + 1;
  std::vector<NRiPlug *> plugs;
  for (int i = start; i < node->getNbPlugs(); i++) {
    NRiPlug *p = node->getPlug(i);
    if (dynamic_cast<NRiIPlug *>(p) || p->hasFlag(NRiPlug::kHidden) || is_control_plug(p->getName().c_str())) continue;
    plugs.push_back(p);
  }
  std::vector<VzParam> out;
  for (size_t i = 0; i < plugs.size();) {
    std::string base;
    bool colour = false;
    int k = ending_index(plugs[i]->getName().c_str(), &base, &colour);
    size_t n = 1;
    if (k == 0) {
      // Gather the run X, Y, ... (or Red, Green, ...) of one base name.
      while (i + n < plugs.size()) {
        std::string b2;
        bool c2 = false;
        // A run goes on only while the ending is the next in order, of the same base and the same
        // kind. "shiftX", "shiftY", "scaleX" give "shift" with two plugs, then "scaleX" alone
        // under its full name.
        if (ending_index(plugs[i + n]->getName().c_str(), &b2, &c2) != (int)n || b2 != base || c2 != colour) break;
        n++;
      }
    }
    VzParam p;
    // A run of values, or a colour of one value ("Red"), is named by its
    // base; a lone plug ending in X is a parameter of that name.
    p.name = (k == 0 && (n > 1 || colour)) ? base : plugs[i]->getName().c_str();
    for (size_t j = 0; j < n; j++) p.plugs.push_back(plugs[i + j]);
    out.push_back(p);
    i += n;
  }
  return out;
}

// Turns a definition's name into the form its plug has: "hue_shift" and "Hue Shift" both become
// "hueShift". "shift" is the one special case.
std::string vz_param_title(const std::string &name) {
  if (name == "shift") return "shift_";
  std::string out;
  bool upper_next = false;
  for (unsigned char c : name) {
    if (c == '_' || c == ' ' || !isprint(c)) {
      upper_next = true;
      continue;
    }
    out.push_back(upper_next && isalnum(c) ? (char)toupper(c) : (char)c);
    // Punctuation that is kept also raises the letter after it: "a.b" becomes "a.B".
    upper_next = !isalnum(c);
  }
  // Done last, because a leading underscore has by then raised the first letter: "_blur" passes
  // through "Blur" to "blur".
  if (!out.empty() && isupper((unsigned char)out[0])) out[0] = (char)tolower((unsigned char)out[0]);
  return out;
}

// All or nothing: one text with a bad head leaves the catalogue empty and known false, since the
// definitions are gathered apart before anything is filled in.
bool vz_parse_definitions(const std::vector<std::string> &texts, VzCatalogue *cat) {
  *cat = VzCatalogue{};
  std::vector<Definition> defs;
  for (const std::string &t : texts) {
    Definition d;
    if (!parse_definition(t, &d)) return false;
    defs.push_back(d);
  }
  if (defs.empty()) return false;
  // The first definition sets the list and order of inputs; one that any definition lacks is
  // marked optional.
  cat->inputs = defs[0].inputs;
  cat->optional.assign(cat->inputs.size(), false);
  for (const Definition &d : defs) {
    bool seen = false;
    for (const std::string &e : cat->effects) seen = seen || e == d.name;
    if (!seen) cat->effects.push_back(d.name);
    for (size_t i = 0; i < cat->inputs.size(); i++) {
      bool has = false;
      for (const std::string &in : d.inputs) has = has || in == cat->inputs[i];
      if (!has) cat->optional[i] = true;
    }
    // insert keeps what is already there, so where two definitions give items for the same title,
    // the first one's stay.
    for (const auto &it : d.items) cat->items.insert(it);
    for (const auto &it : d.filePopups) cat->filePopups.insert(it);
    cat->definitions.emplace_back(d.name, d.inputs);
    cat->params.push_back(d.params);
  }
  cat->texts = texts;
  cat->known = true;
  return true;
}

namespace {

std::string lower_text(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

}  // namespace

// Case is ignored, and a leading "q_" is dropped from the plug's side only: plug "Q_Front" matches
// "front", but plug "front" does not match "Q_front".
bool vz_same_input(const std::string &plug, const std::string &name) {
  std::string a = lower_text(plug), b = lower_text(name);
  if (a == b) return true;
  return a.rfind("q_", 0) == 0 && a.substr(2) == b;
}

// An input is required when every definition of the effect lists it. The effect may be given in
// any case and with underscores for blanks, as definition names are stored with blanks.
std::vector<std::string> vz_required_inputs(const VzCatalogue &cat, const std::string &effect,
                                            const std::vector<std::string> &plugs) {
  std::vector<std::string> out;
  std::string want = lower_text(blanks_for_underscores(effect));
  bool any = false;
  std::vector<bool> always(plugs.size(), true);
  for (const auto &d : cat.definitions) {
    if (lower_text(d.first) != want) continue;
    any = true;
    for (size_t i = 0; i < plugs.size(); i++) {
      bool has = false;
      for (const std::string &in : d.second) has = has || vz_same_input(plugs[i], in);
      if (!has) always[i] = false;
    }
  }
  // For an unknown effect the flags are still all true, so without this every plug would be
  // reported as required.
  if (!any) return out;
  for (size_t i = 0; i < plugs.size(); i++)
    if (always[i]) out.push_back(plugs[i]);
  return out;
}

// Looks across the definitions of all effects, where vz_required_inputs looks at one. Without a
// catalogue no input is called optional.
bool vz_optional_input(const VzCatalogue &cat, const std::string &plug) {
  if (!cat.known) return false;
  for (const auto &d : cat.definitions) {
    bool has = false;
    for (const std::string &in : d.second) has = has || vz_same_input(plug, in);
    if (!has) return true;
  }
  return false;
}

bool vz_read_catalogue(void *module, const std::string &node, VzCatalogue *cat) {
  *cat = VzCatalogue{};
  if (node.rfind("Q_", 0) != 0) return false;
  std::string cls = "QS_" + node.substr(2);
  // The C++ symbol name of the class's static member pinfo, with the length of the class name in
  // front: "Q_Blur" gives class "QS_Blur" and "_ZN7QS_Blur5pinfoE".
  std::string sym = "_ZN" + std::to_string(cls.size()) + cls + "5pinfoE";
  const PluginInfoView *info = static_cast<const PluginInfoView *>(dlsym(module, sym.c_str()));
  if (!info || !readable(info, sizeof *info)) return false;
  std::string name;
  // The record must carry the node's own name, a check that the memory really has the layout
  // assumed above before its count and pointers are used.
  if (!vz_read_string(info->name, 256, &name) || name != node) return false;
  // The count is bounded before it sizes the readability test of the text pointers.
  if (info->n_effects < 1 || info->n_effects > 49 || !readable(info->texts, sizeof(char *) * (size_t)info->n_effects))
    return false;
  std::vector<std::string> texts;
  for (int i = 0; i < info->n_effects; i++) {
    std::string t;
    if (!vz_read_string(info->texts[i], 1 << 20, &t) || t.rfind("(def_effect", 0) != 0) return false;
    texts.push_back(t);
  }
  return vz_parse_definitions(texts, cat);
}

// Gives null, without calling the entry function, for more images or texts than call_with can
// pass.
NRiIPlug *vz_call_entry(VzEntry entry, const std::vector<NRiIPlug *> &images, const std::vector<std::string> &texts) {
  if (images.size() > 4 || texts.size() > kMaxTexts) return nullptr;
  NRiIPlug *im[4] = {nullptr, nullptr, nullptr, nullptr};
  for (size_t i = 0; i < images.size(); i++) im[i] = images[i];
  // Places after the given texts stay null. The others point into the caller's strings, which must
  // outlive any use of them.
  std::vector<const char *> s(kMaxTexts, nullptr);
  for (size_t i = 0; i < texts.size(); i++) s[i] = texts[i].c_str();
  // Counts the images and texts really given, not the null places that are passed after them.
  int n = (int)(images.size() + texts.size());
  return call_with(entry, n, im, images.size(), s.data(), std::make_index_sequence<kMaxTexts>{});
}
