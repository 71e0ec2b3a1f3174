// The registry's node-type table and effect texts: the table's columns, the
// embedded texts against the text files, every written text compiled with
// the full node-function catalogue, the node types whose texts are all
// written checked against their table rows, the compositing and colour
// operations' parameters against their listed declarations, and the embed
// step on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/globals.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/nodefuns.h"
#include "registry/effect_texts.h"
#include "registry/embed/embed_texts.h"
#include "runtime/fixmath.h"
#include "runtime/testing/testing.h"
#include "nodefuns/testing/full_catalogue.h"
#include "language/tests/plane_liveness.h"

namespace {

// --- Helpers -----------------------------------------------------------------

struct genotype_deleter {
  // Makes genotype_ptr free its object with free_genotype instead of delete.
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

// The full catalogue, the compile passes and the tables they read.
void set_up_compiler() {
  // Has to run before the first compile_text of a test; the tests below that compile texts call it
  // first.
  vztest::use_full_catalogue();
}

// Keeps the element counts of the record the compiler works on and puts
// them back at the end of the scope, so that the next test compiles with the
// counts it expects.
class ScopedImageElnums {
 public:
  // The members are initialised in declaration order and default_ is read through g_, so g_ must
  // stay declared before default_.
  ScopedImageElnums() : g_(globals_or_defaults()), default_(g_->default_image_elnum) {
    std::copy(std::begin(g_->var_elnums), std::end(g_->var_elnums), vars_);
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, and writes
  // back to the same record that the constructor read.
  ~ScopedImageElnums() {
    g_->default_image_elnum = default_;
    std::copy(std::begin(vars_), std::end(vars_), g_->var_elnums);
  }
  // A copy would write the saved counts back a second time, at the end of its own scope, so
  // copying is disabled.
  ScopedImageElnums(const ScopedImageElnums &) = delete;
  ScopedImageElnums &operator=(const ScopedImageElnums &) = delete;

 private:
  Globals *g_;
  uint8_t default_;
  uint8_t vars_[N_GLOBALS_VARS];
};

// Image inputs read with four elements (rgba), as when the host hands the
// node images with alpha; the default is three. Callers hold a
// ScopedImageElnums.
void use_rgba_images() {
  // Source images are numbered from 1 here. The default is raised as well, so that images without
  // a count of their own also have four elements.
  for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 4);
  set_default_image_elnum(4);
}

// Splits at any run of blanks, so leading, trailing and repeated blanks give no empty words. An
// empty string gives an empty list, which matters to callers that index the first word.
std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a signed char can hold.
std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// The effect name as the genotype keeps it: underscores become blanks.
std::string genotype_name_of(const std::string &effect) {
  // For example "Matte_Ops" becomes "Matte Ops", the form that g->name is compared with.
  std::string s = effect;
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// The effect name and input names as written at the start of a text.
struct TextHead {
  std::string effect;
  std::vector<std::string> inputs;
};
// Relies on the text beginning with "(def_effect ", which is skipped by length without a check. In
// "(def_effect A(Source)x=1" the name starts at 12 and ends at the parenthesis at 13, giving "A";
// the closing one is at 20, so characters 14 to 19 give the input "Source".
TextHead read_head(const char *text) {
  TextHead h;
  std::string s = text;
  size_t p = strlen("(def_effect ");
  size_t e = s.find_first_of(" (", p);
  h.effect = s.substr(p, e - p);
  while (e < s.size() && s[e] == ' ') e++;
  // An effect written without an input list leaves inputs empty, which the row check refuses with
  // an assertion.
  if (e < s.size() && s[e] == '(') {
    size_t close = s.find(')', e);
    h.inputs = split_words(s.substr(e + 1, close - e - 1));
  }
  return h;
}

// Every written text of every node type, with where it comes from.
struct WrittenText {
  // Both pointers refer to the registry's own table and strings; nothing here is owned or freed.
  const RegistryNodeType *type;
  int slot;  // 1-based
  const char *text;
};
std::vector<WrittenText> all_written_texts() {
  std::vector<WrittenText> out;
  for (const RegistryNodeType &t : registry_node_types) {
    const char *const *texts = registry_texts(&t);
    // A node type without a single written text has no array at all.
    if (!texts) continue;
    // Runs over all n_definitions slots instead of stopping at the first null, because a partly
    // written node type can have a null slot in front of a written one.
    for (int k = 0; k < t.n_definitions; k++)
      if (texts[k]) out.push_back({&t, k + 1, texts[k]});
  }
  return out;
}

// Labels failures with the node type and the 1-based slot, the same numbering that #slot uses in
// the text files.
std::string describe(const WrittenText &w) {
  return std::string(w.type->name) + " text " + std::to_string(w.slot);
}

// Compiles one text and returns the genotype with every message of level 7
// and above that came with it.
genotype_ptr compile_text(const char *text, std::vector<std::string> *serious) {
  // The capture must exist before the reader runs and stay alive until its records have been read
  // below. Messages under level 7 are dropped. The others are appended to the caller's list, which
  // is not cleared first, and the returned genotype may be null.
  vztest::ErrorCapture capture;
  genotype_ptr g(make_genotype_from_string(text));
  for (const vztest::ErrorRecord &r : capture.records())
    if (r.level >= 7) serious->push_back(std::to_string(r.level) + ": " + r.text);
  return g;
}

// Adding a name here puts the node type under two tests: all its slots must be filled, and its
// texts must agree with its table row on inputs, effect names and parameters.
const char *const kCompleteTypes[] = {"Q_MatteOps", "Q_MatteOpsComp", "Q_MathOps",
                                      "Q_Layer",    "Q_ColorOps",     "Q_DissolveStatic",
                                      "Q_WipeLine",
                                      // Blurs, defocus, sharpen and posterize.
                                      "Q_Blurs", "Q_RackDefocus", "Q_RackDfComp", "Q_SoftFocus",
                                      "Q_EdgeBlur", "Q_Sharpen", "Q_ZDepthCueBlur", "Q_BandPass",
                                      "Q_Posterize",
                                      // Lights.
                                      "Q_LensFlare", "Q_SpotLight", "Q_Glare",
                                      // Drop warp and fly's-eye lenses.
                                      "Q_WarpDrops", "Q_FlysEye"};

// --- The node-type table ---------------------------------------------------------

TEST(RegistryTable, RowsAddUpToThePluginsTotals) {
  int definitions = 0, transitions = 0;
  // Indexed directly by the number of inputs, 1 to 3. The assertions on n come before the
  // increment, so a bad row ends the test rather than writing outside the array.
  int by_inputs[4] = {0, 0, 0, 0};
  std::set<std::string> names;
  int previous_group = 0;
  for (const RegistryNodeType &t : registry_node_types) {
    definitions += t.n_definitions;
    transitions += t.transition;
    int n = registry_n_inputs(&t);
    ASSERT_GE(n, 1) << t.name;
    ASSERT_LE(n, 3) << t.name;
    by_inputs[n]++;
    // insert reports false in second when the name is already in the set, so this catches a node
    // type listed twice.
    EXPECT_TRUE(names.insert(t.name).second) << t.name;
    EXPECT_EQ(strncmp(t.name, "Q_", 2), 0) << t.name;
    // An effect may have several definitions, one for each set of inputs, but a row cannot name
    // more effects than it has definitions. Q_Layer, for instance, has 48 definitions of 24
    // effects.
    EXPECT_GE(t.n_definitions, t.n_effect_names) << t.name;
    // The embed step accepts the same upper limit: a #node count must be from 1 to 49.
    EXPECT_LE(t.n_definitions, 49) << t.name;
    EXPECT_GE(t.group, previous_group) << t.name << ": groups run in non-decreasing order";
    previous_group = t.group;
    // A star marks an optional input, as in "Matte*". CompleteNodeTypesMatchTheirRows relies on
    // the first input being required, since it expects every text to name it.
    EXPECT_EQ(strchr(split_words(t.inputs)[0].c_str(), '*'), nullptr)
        << t.name << ": the first input is required";
  }
  // These totals change with any row that is added, removed or given another count. The three
  // input counts must add up to the number of rows: 33 + 49 + 15 = 97.
  EXPECT_EQ(definitions, 374);
  EXPECT_EQ(transitions, 31);
  EXPECT_EQ(by_inputs[1], 33);
  EXPECT_EQ(by_inputs[2], 49);
  EXPECT_EQ(by_inputs[3], 15);
  EXPECT_STREQ(registry_node_types[0].name, "Q_LensFlare");
  EXPECT_STREQ(registry_node_types[REGISTRY_N_NODE_TYPES - 1].name, "Q_ZapFrom");
}

// Spot checks of whole rows, with and without optional inputs. Q_ZapFrom has one effect and two
// optional inputs, which allow 2 x 2 = 4 input sets, matching its 4 definitions.
TEST(RegistryTable, RowsOfSomeNodeTypes) {
  struct Row {
    const char *name, *inputs;
    int definitions, effect_names, group, transition;
  };
  const Row rows[] = {
      {"Q_Layer", "Foreground Background Matte*", 48, 24, 17, 0},
      {"Q_MathOps", "SourceA SourceB", 17, 17, 17, 0},
      {"Q_WipeLine", "From To", 1, 1, 3, 1},
      {"Q_Dissolves", "From To", 11, 11, 6, 0},
      {"Q_ZapFrom", "FromObject Background* Mask*", 4, 1, 21, 0},
      {"Q_ColorOps", "Source", 13, 13, 18, 0},
  };
  for (const Row &r : rows) {
    const RegistryNodeType *t = registry_find_node_type(r.name);
    ASSERT_NE(t, nullptr) << r.name;
    EXPECT_STREQ(t->inputs, r.inputs);
    EXPECT_EQ(t->n_definitions, r.definitions) << r.name;
    EXPECT_EQ(t->n_effect_names, r.effect_names) << r.name;
    EXPECT_EQ(t->group, r.group) << r.name;
    EXPECT_EQ(t->transition, r.transition) << r.name;
  }
  // Unknown and null names both give null, and the other lookups accept that null. Calls can
  // therefore be nested, as in registry_texts(registry_find_node_type(name)), with a single check
  // on the final result.
  EXPECT_EQ(registry_find_node_type("Q_Nothing"), nullptr);
  EXPECT_EQ(registry_find_node_type(nullptr), nullptr);
  EXPECT_EQ(registry_texts(nullptr), nullptr);
  EXPECT_EQ(registry_n_texts_written(nullptr), 0);
  EXPECT_EQ(registry_texts_complete_p(nullptr), 0);
}

// --- Embedded texts ------------------------------------------------------------

TEST(RegistryTexts, EmbeddedNodeTypesMatchTheTable) {
  // Keeps the loop below from passing without having looked at anything.
  ASSERT_GT(registry_n_embedded_texts, 0);
  for (int i = 0; i < registry_n_embedded_texts; i++) {
    const RegistryEmbeddedTexts &e = registry_embedded_texts[i];
    const RegistryNodeType *t = registry_find_node_type(e.name);
    ASSERT_NE(t, nullptr) << e.name << " is not a node type";
    EXPECT_EQ(e.n_definitions, t->n_definitions) << e.name;
    // The array has one element more than n_definitions. Loops that run until a null need this
    // terminator, and for a complete node type they reach it only after the last text.
    EXPECT_EQ(e.texts[e.n_definitions], nullptr) << e.name << ": the array ends with null";
    // Compares pointers: registry_texts hands out the embedded array itself, not a copy.
    EXPECT_EQ(registry_texts(t), e.texts) << e.name;
  }
  // The table of embedded texts holds one extra entry after the counted ones, with a null name as
  // its end mark.
  EXPECT_EQ(registry_embedded_texts[registry_n_embedded_texts].name, nullptr);
}

TEST(RegistryTexts, TheCompositingAndTransitionNodeTypesAreComplete) {
  for (const char *name : kCompleteTypes) {
    const RegistryNodeType *t = registry_find_node_type(name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(registry_texts_complete_p(t), 1) << name;
    // Checks the count as well as the predicate, so the two functions cannot disagree about what
    // complete means.
    EXPECT_EQ(registry_n_texts_written(t), t->n_definitions) << name;
    const char *const *texts = registry_texts(t);
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts[t->n_definitions], nullptr) << name;
  }
  // Node types with some texts written keep the others null in their slots.
  for (const RegistryNodeType &t : registry_node_types) {
    const int written = registry_n_texts_written(&t);
    // Leaves only the partly written node types; those with nothing written are handled by the
    // last loop.
    if (written == 0 || written == t.n_definitions) continue;
    EXPECT_EQ(registry_texts_complete_p(&t), 0) << t.name;
    const char *const *texts = registry_texts(&t);
    ASSERT_NE(texts, nullptr) << t.name;
    int nulls = 0;
    // Each comparison adds 0 or 1. The nulls must account for exactly the slots not counted as
    // written, so 3 written texts out of 5 need 2 nulls.
    for (int k = 0; k < t.n_definitions; k++) nulls += texts[k] == nullptr;
    EXPECT_EQ(nulls, t.n_definitions - written) << t.name;
  }
  // Nothing written at all: no array.
  for (const RegistryNodeType &t : registry_node_types)
    if (registry_n_texts_written(&t) == 0) { EXPECT_EQ(registry_texts(&t), nullptr) << t.name; }
}

// Slot 1 of Q_DissolveFilm is a shared slot that points at text 10 of Q_Dissolves, index 9 in the
// array.
TEST(RegistryTexts, DissolveFilmSharesTheStringOfDissolves) {
  const char *const *film = registry_texts(registry_find_node_type("Q_DissolveFilm"));
  const char *const *dissolves = registry_texts(registry_find_node_type("Q_Dissolves"));
  ASSERT_NE(film, nullptr);
  ASSERT_NE(dissolves, nullptr);
  ASSERT_NE(dissolves[9], nullptr);
  EXPECT_EQ(film[0], dissolves[9]);  // one pointer, not an equal copy
  EXPECT_EQ(film[1], nullptr);
  EXPECT_EQ(read_head(film[0]).effect, "Dissolve_Film");
  EXPECT_NE(strstr(film[0], "mix_percent=\"Linear(1,0@1,100@100)\""), nullptr);
}

TEST(RegistryTexts, EveryTextIsOneLineOfTheEffectLanguage) {
  std::vector<WrittenText> texts = all_written_texts();
  // A lower bound rather than an exact count, so that adding texts does not break the test while
  // losing many of them does.
  ASSERT_GE(texts.size(), 95u);
  for (const WrittenText &w : texts) {
    std::string s = w.text;
    // With 0 as its start position rfind can match only at the beginning, so this is a prefix
    // test.
    EXPECT_EQ(s.rfind("(def_effect ", 0), 0u) << describe(w);
    EXPECT_EQ(s.find('\n'), std::string::npos) << describe(w);
    EXPECT_EQ(s.find('\r'), std::string::npos) << describe(w);
    // Stripping removes comments only outside quotes, so this also forbids "//" inside a quoted
    // string of an embedded text. The check for '#' likewise catches a directive that was taken
    // into a text.
    EXPECT_EQ(s.find("//"), std::string::npos) << describe(w);
    EXPECT_EQ(s.find('#'), std::string::npos) << describe(w);
    EXPECT_EQ(s.back(), ')') << describe(w);
    // Input names may have at most 11 characters; "Foreground" and "Background" have 10.
    for (const std::string &input : read_head(w.text).inputs)
      EXPECT_LT(input.size(), 12u) << describe(w) << ": input " << input;
  }
}

// The build step's output is what the text files say, read again here.
TEST(RegistryTexts, EmbeddedTextsAreTheTextFilesStripped) {
  std::vector<std::string> files = {"lights.vzfx",   "glows.vzfx",       "stylise.vzfx",
                                    "transitions.vzfx", "warps.vzfx",   "blurs.vzfx",
                                    "grain.vzfx",    "generated.vzfx",   "compositing.vzfx",
                                    "time.vzfx"};
  // The order of the files does not affect the comparison below, because every parsed node is
  // matched to the registry by name.
  std::sort(files.begin(), files.end());
  std::vector<EmbedNode> nodes;
  for (const std::string &f : files) {
    // Binary mode passes carriage returns on unchanged; the strip step treats them as blanks.
    std::ifstream in(std::string(REGISTRY_TEXTS_DIR) + "/" + f, std::ios::binary);
    ASSERT_TRUE(in) << f;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Each call adds to the same list, and an empty string means success, so a failure prints the
    // reported error itself.
    ASSERT_EQ(embed_parse_file(buffer.str(), f, nodes), "");
  }
  // Runs only after all files have been read, because a #same line can name a node type that is
  // declared in a later file.
  ASSERT_EQ(embed_check_nodes(nodes), "");
  // Equal counts matter because the loop below walks the parsed nodes only and would not notice an
  // embedded node type that no file declares.
  ASSERT_EQ((int)nodes.size(), registry_n_embedded_texts);
  for (const EmbedNode &n : nodes) {
    const char *const *texts = registry_texts(registry_find_node_type(n.name.c_str()));
    ASSERT_NE(texts, nullptr) << n.name;
    for (int k = 0; k < n.n_definitions; k++) {
      const EmbedText &t = n.slots[k];
      // A slot is in one of three states: it has its own text, which must match exactly; it has
      // neither text nor #same, and must be null; or it is shared through #same and is not
      // compared here.
      if (!t.text.empty()) {
        EXPECT_EQ(t.text, texts[k]) << n.name << " text " << k + 1;
      } else if (t.same_node.empty()) {
        EXPECT_EQ(texts[k], nullptr) << n.name << " text " << k + 1;
      }
    }
  }
}

// --- Compiling -------------------------------------------------------------------

// With rgba_only, only the texts that accept images with alpha on every
// input (modifier rgba_ok); the others get rgb images from the host.
void expect_all_texts_compile(bool rgba_only) {
  for (const WrittenText &w : all_written_texts()) {
    std::string text = w.text;
    // The four patterns require a blank or parenthesis on both sides, so a longer word that merely
    // contains rgba_ok does not count as the modifier.
    bool rgba_ok = text.find("(rgba_ok ") != std::string::npos ||
                   text.find(" rgba_ok ") != std::string::npos ||
                   text.find(" rgba_ok)") != std::string::npos ||
                   text.find("(rgba_ok)") != std::string::npos;
    if (rgba_only && !rgba_ok) continue;
    std::vector<std::string> serious;
    genotype_ptr g = compile_text(w.text, &serious);
    // Does not stop the loop, so one run reports every text that fails. The plane check further
    // down is therefore guarded against a null genotype.
    EXPECT_NE(g, nullptr) << describe(w);
    // Joins the messages into the failure output, one to a line, so the reason appears next to the
    // name of the text.
    std::string all;
    for (const std::string &m : serious) all += "\n  " + m;
    EXPECT_TRUE(serious.empty()) << describe(w) << all;
    // No temp plane still to be read is overwritten, and preserved planes
    // never overlap.
    if (g) { EXPECT_EQ(liveness::check_planes(g.get()), std::vector<std::string>{}) << describe(w); }
  }
}

TEST(RegistryCompile, EveryTextCompilesWithRgbImages) {
  set_up_compiler();
  expect_all_texts_compile(false);
}

// The guard must be created before use_rgba_images. Created afterwards, it would save the changed
// counts and leave four-element images in place for later tests.
TEST(RegistryCompile, EveryTextCompilesWithRgbaImages) {
  set_up_compiler();
  ScopedImageElnums keep;
  use_rgba_images();
  expect_all_texts_compile(true);
}

// Node types whose texts are all written: what their table row says.
TEST(RegistryCompile, CompleteNodeTypesMatchTheirRows) {
  set_up_compiler();
  for (const char *name : kCompleteTypes) {
    SCOPED_TRACE(name);
    const RegistryNodeType *t = registry_find_node_type(name);
    const char *const *texts = registry_texts(t);
    ASSERT_NE(texts, nullptr);
    int count = 0;
    while (texts[count]) count++;
    EXPECT_EQ(count, t->n_definitions);

    // For "Foreground Background Matte*" the loop below yields the inputs Foreground, Background
    // and Matte in that order, with Matte also recorded as optional, its star removed.
    std::vector<std::string> table_inputs = split_words(t->inputs);
    std::vector<std::string> all_inputs;
    std::set<std::string> optional;
    for (std::string s : table_inputs) {
      if (s.back() == '*') s.pop_back(), optional.insert(s);
      all_inputs.push_back(s);
    }
    std::vector<std::string> effect_order;               // by first appearance
    std::map<std::string, std::vector<std::string>> params_of;  // effect -> parameter names
    // Keyed on the effect name in lower case together with its inputs, so the same effect may
    // appear again only with a different set of inputs.
    std::set<std::pair<std::string, std::string>> variants;     // effect, input set
    std::set<std::string> missing_somewhere;
    for (int k = 0; k < count; k++) {
      SCOPED_TRACE("text " + std::to_string(k + 1));
      TextHead head = read_head(texts[k]);
      if (k == 0) {
        EXPECT_EQ(head.inputs, all_inputs) << "the first text names every input";
      }
      // A subset of the node type's inputs, in order, with the first one.
      ASSERT_FALSE(head.inputs.empty());
      EXPECT_EQ(head.inputs[0], all_inputs[0]);
      // This index only moves forward, so one pass checks both membership and order. With inputs
      // Foreground, Background, Matte, a text naming Foreground and Matte stops at 0 and 2. A text
      // naming Matte before Background runs past the end and fails.
      size_t at = 0;
      for (const std::string &in : head.inputs) {
        while (at < all_inputs.size() && all_inputs[at] != in) at++;
        EXPECT_LT(at, all_inputs.size()) << in << " is not an input of the node type, in order";
      }
      // Collects the inputs that at least one text leaves out; the last check compares them with
      // the starred ones.
      for (const std::string &in : all_inputs)
        if (std::find(head.inputs.begin(), head.inputs.end(), in) == head.inputs.end())
          missing_somewhere.insert(in);
      std::string set;
      for (const std::string &in : head.inputs) set += in + " ";
      EXPECT_TRUE(variants.insert({lower(head.effect), set}).second)
          << head.effect << " is defined twice for inputs " << set;

      std::vector<std::string> serious;
      genotype_ptr g = compile_text(texts[k], &serious);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(std::string(g->name), genotype_name_of(head.effect));
      std::vector<std::string> names;
      for (int p = 0; p < g->n_params; p++) names.push_back(g->params[p]->name);
      std::string key = lower(head.effect);
      // The first text of an effect sets the expected parameter names. Later variants must repeat
      // them in the same order, though their defaults and options are not compared here.
      if (!params_of.count(key)) {
        effect_order.push_back(key);
        params_of[key] = names;
      } else {
        EXPECT_EQ(names, params_of[key]) << head.effect << ": variants declare the same parameters";
      }
    }
    // Counts effects and not texts, because variants of an effect share one lower-case key.
    EXPECT_EQ((int)effect_order.size(), t->n_effect_names);
    // Works in both directions: a starred input that every text names fails, and so does an
    // unstarred one that some text omits.
    EXPECT_EQ(missing_somewhere, optional) << "the optional inputs are those some text leaves out";
  }
}

// --- Declared parameters of the compositing and colour operations ----------------
//
// Each effect's parameters as they are declared for it: names, order,
// defaults and options. The check reads each list through the effect reader
// into a reference genotype and compares every parameter field the options
// set; panel-layout options are not part of the lists.

const char *const kPixelAspect =
    "pixel_aspect=\"GetDefaultAspect()\" (ignore min .1 max 10 slider_range .5 2.5)";

// The two matte node types differ only in the output parameter. It has to stay between
// invert_matte and noise_amplitude, since parameters are compared by position.
std::string matte_ops_params(bool with_output) {
  return std::string(
             "shrink_grow=.0 (min * normalize_scale 360 slider_range -36 36) "
             "edge_softness=1 (min .01) "
             "post_blur=.0 (normalize_scale 4 slider_max 36) "
             "filter=1 (radio Box Triangle Gauss) "
             "invert_matte=0 (boolean) ") +
         (with_output ? "output=0 (radio Matte RGBA RGBA_Premult) " : "") +
         "noise_amplitude=.0 (slider_max 5) "
         "noise_width=2 (normalize_scale 4 slider_max 10) "
         "frequency=100 (min .1 slider_range 1 500) "
         "frequency_rel_x=1 (min .01 slider_range .1 10) "
         "octaves=1 (min 1 max 10 int) "
         "seed=.23 "
         "noise_shift=[0 0] (min * normalize_scale 1 slider_range -360 360) "
         "jitter_frames=1 (int slider_max 30) " +
         kPixelAspect;
}

// One list serves all 17 operations of Q_MathOps, so a parameter changed for one of them must be
// changed for all or split off here.
const char *const kMathOpsParams =
    "A_lights=1 A_darks=0 (min * slider_range -2 1) A_saturation=1 (slider_range 0 2) "
    "B_lights=1 B_darks=0 (min * slider_range -2 1) B_saturation=1 (slider_range 0 2) "
    "dest_lights=1 dest_darks=0 (min * slider_range -2 1) dest_saturation=1 (slider_range 0 2) "
    "swap_inputs=0 (boolean)";

// Shared by all 24 layer modes, and applied both to the texts with a matte input and to those
// without.
const char *const kLayerParams =
    "comp_premult=1 (boolean) use_alpha=1 (boolean) swap_inputs=0 (boolean) "
    "fg_opacity=1 (max 1) fg_lights=1 fg_darks=0 (min * slider_range -2 1) "
    "fg_saturation=1 (slider_range 0 2) bg_lights=1 bg_darks=0 (min * slider_range -2 1) "
    "bg_saturation=1 (slider_range 0 2) result_lights=1 result_darks=0 (min * slider_range -2 1) "
    "result_saturation=1 (slider_range 0 2)";

// The effect name must match the text exactly, capitals and underscores included. The list is a
// std::string because some lists are assembled from pieces.
struct DeclaredEffect {
  const char *node_type;
  const char *effect;
  std::string params;
};

// Yields 2 matte effects, 17 operations, 24 layer modes and 13 colour effects, 56 in all, the
// number that the test below expects.
std::vector<DeclaredEffect> declared_effects() {
  std::vector<DeclaredEffect> d;
  d.push_back({"Q_MatteOps", "Matte_Ops", matte_ops_params(true)});
  d.push_back({"Q_MatteOpsComp", "Matte_Ops_Comp", matte_ops_params(false)});
  for (const char *op : {"Add", "Subtract", "Multiply", "Divide", "Screen", "Average", "Overlay",
                         "Minimum", "Maximum", "Difference", "Xor", "Xor_Bits", "And_Bits",
                         "Or_Bits", "Mod", "Round", "Bounce"})
    d.push_back({"Q_MathOps", op, kMathOpsParams});
  for (const char *mode :
       {"Normal", "Dissolve", "Multiply", "Screen", "Overlay", "Soft_Light", "Hard_Light",
        "Color_Dodge", "Color_Burn", "Darken", "Lighten", "Add", "Subtract", "Difference",
        "Exclusion", "Hue", "Saturation", "Chroma", "Luminance", "Linear_Dodge", "Linear_Burn",
        "Linear_Light", "Vivid_Light", "Pin_Light"})
    d.push_back({"Q_Layer", mode, kLayerParams});
  d.push_back({"Q_ColorOps", "Hue_Sat_Bright",
               "hue_shift=0 (min -1 max 1) preserve_luma=0 (boolean) "
               "saturation=1 (min * slider_range 0 2) brightness=1 "
               "offset_darks=0 (min * slider_range -2 1) scale_colors=[1 1 1] (color)"});
  d.push_back({"Q_ColorOps", "Monochrome",
               "weight_red=.3 (min -1 max 1) weight_green=.5 (min -1 max 1) "
               "weight_blue=.2 (min -1 max 1) brightness=1.0"});
  d.push_back({"Q_ColorOps", "Clamp_Chroma",
               "clamp_chroma=.5 (max 1) scale_chroma=1 (slider_max 2) clamp_luma=1 (max 1) "
               "scale_luma=1 (slider_max 2)"});
  d.push_back({"Q_ColorOps", "Pseudo_Color",
               "frequency=2 (slider_range .1 50) hue_shift=0 (min -1 max 1) "
               "saturation=1 (min * slider_range 0 2) brightness=1 scale_by_source=1 (max 1) "
               "scale_by_src_amp=1 (slider_max 10)"});
  // color1 stands before color0 here, unlike in the next two effects. The order is part of the
  // check and must not be tidied.
  d.push_back({"Q_ColorOps", "Duo_Tone",
               "color1=[1 .9 .8] (color) color0=[0 0 .2] (color) invert=0 (boolean) "
               "threshold=.5 (min -.5 max 1.5 slider_range 0 1) softness=1 (min .001 slider_max 1)"});
  // The three default colours are black, middle grey and white, and the colorN_at_bright defaults
  // place them at the matching levels 0, .5 and 1.
  d.push_back({"Q_ColorOps", "Tri_Tone",
               "color0=[0 0 0] (color) color1=[.5 .5 .5] (color) color2=[1 1 1] (color) "
               "softness=1 (min .001 slider_max 1) softness_01=1 (min .001 slider_max 1) "
               "softness_12=1 (min .001 slider_max 1) "
               "color0_at_bright=0 (min * slider_range 0 1) "
               "color1_at_bright=.5 (min * slider_range 0 1) "
               "color2_at_bright=1 (min * slider_range 0 1)"});
  // Four colours in thirds, at 0, .33, .66 and 1, with one softness for all and one for each of
  // the three neighbouring pairs.
  d.push_back({"Q_ColorOps", "Quad_Tone",
               "color0=[0 0 0] (color) color1=[.33 .33 .33] (color) color2=[.66 .66 .66] (color) "
               "color3=[1 1 1] (color) softness=1 (min .001 slider_max 1) "
               "softness_01=1 (min .001 slider_max 1) softness_12=1 (min .001 slider_max 1) "
               "softness_23=1 (min .001 slider_max 1) "
               "color0_at_bright=0 (min * slider_range 0 1) "
               "color1_at_bright=.33 (min * slider_range 0 1) "
               "color2_at_bright=.66 (min * slider_range 0 1) "
               "color3_at_bright=1 (min * slider_range 0 1)"});
  d.push_back({"Q_ColorOps", "Threshold",
               "threshold=.5 (max 1) threshold_add_color=[0 0 0] (color) "
               "softness=.2 (min .001 max 1) soft_rel_red=1 soft_rel_green=1 soft_rel_blue=1 "
               "saturation=1 (min * slider_range 0 2)"});
  // Built as a std::string so that the shared aspect declaration can be appended; the blank at the
  // end of the literal keeps the two declarations apart.
  d.push_back({"Q_ColorOps", "Hotspots",
               std::string("blur_input=0 (normalize_scale 4 slider_max 180) threshold=.7 (max 1) "
                           "threshold_add_color=[0 0 0] (color) "
                           "saturation=1 (min * slider_range 0 2) brightness=1 ") +
                   kPixelAspect});
  d.push_back({"Q_ColorOps", "Tint",
               "tint_lights=[1 1 1] (color) tint_darks=[0 0 0] (color) "
               "source_saturation=1 (min * slider_range 0 2) scale_lights=1 "
               "offset_darks=0 (min * slider_range -2 1)"});
  // The gamma, from_gamma, scale_lights and offset_darks groups each have an overall value
  // followed by red, green and blue, which makes 16 parameters.
  d.push_back({"Q_ColorOps", "Gamma",
               "gamma=1 (min .1) gamma_red=1 (min .1) gamma_green=1 (min .1) gamma_blue=1 (min .1) "
               "from_gamma=1 (min .1) from_gamma_red=1 (min .1) from_gamma_green=1 (min .1) "
               "from_gamma_blue=1 (min .1) scale_lights=1 scale_lights_red=1 "
               "scale_lights_green=1 scale_lights_blue=1 "
               "offset_darks=0 (min * slider_range -2 1) "
               "offset_darks_red=0 (min * slider_range -2 1) "
               "offset_darks_green=0 (min * slider_range -2 1) "
               "offset_darks_blue=0 (min * slider_range -2 1)"});
  d.push_back({"Q_ColorOps", "Solarize",
               "threshold=.5 (max 1) saturation=1 (min * slider_range 0 2) invert=0 (boolean) "
               "brightness=1 offset_darks=0 (min * slider_range -2 1)"});
  d.push_back({"Q_ColorOps", "Invert",
               "invert_luma=1 (boolean) invert_chroma=1 (boolean) invert_red=0 (boolean) "
               "invert_green=0 (boolean) invert_blue=0 (boolean) invert_alpha=0 (boolean) "
               "remult_by_alpha=1 (boolean) saturation=1 (min * slider_range 0 2) "
               "tint_lights=[1 1 1] (color) tint_darks=[0 0 0] (color) scale_lights=1 "
               "offset_darks=0 (min * slider_range -2 1)"});
  return d;
}

// The fields that a parameter's default and options decide, as one line.
std::string param_fields(const Param *p) {
  // Every field goes into one string, so a single comparison per parameter covers them all and a
  // mismatch shows both sides.
  std::ostringstream s;
  s << p->name << " type " << p->type << " channels " << (int)p->n_channels << "/"
    << (int)p->ui_channels;
  for (int k = 0; k < p->n_channels; k++) {
    s << " [" << p->defaults[k];
    // Null means that the channel has only a numeric default, and a null string must not be
    // streamed.
    if (p->default_exprs[k]) s << " \"" << p->default_exprs[k] << "\"";
    s << "]";
  }
  // The numbers from mode to flags are printed in hexadecimal until std::dec. Bits for sharing and
  // ownership are removed from flags, so they do not take part in the comparison.
  s << " min " << p->min << " max " << p->max << " slider " << p->slider_min << " "
    << p->slider_max << " step " << p->step << " normalize_scale " << p->normalize_scale
    << " mode 0x" << std::hex << (int)p->mode_flags << " popup 0x" << (int)p->popup_flags
    << " radio " << (int)(p->group_flags & PARAM_RADIO) << " flags 0x"
    << (int)(p->flags & ~PARAM_SHARED & ~PARAM_NAME_NOT_OWNED & ~PARAM_STATE_NAMES_NOT_OWNED &
             ~PARAM_WIDGETS_NOT_OWNED)
    << std::dec << " states " << (int)p->n_state_names << ":";
  // Goes through every slot and writes "|" for a null one, so names in different slots never
  // compare equal by accident of their count.
  for (int k = 0; k < MAX_STATE_NAMES; k++) s << " " << (p->state_names[k] ? p->state_names[k] : "|");
  return s.str();
}

TEST(RegistryParams, CompositingAndColourParametersAreAsDeclared) {
  set_up_compiler();
  std::vector<DeclaredEffect> declared = declared_effects();
  // Every effect of the five node types: 56 effects under 50 distinct names,
  // since six names exist both as operations and as layer modes.
  EXPECT_EQ(declared.size(), 56u);
  // The names found twice are Add, Subtract, Multiply, Screen, Overlay and Difference, hence 56 -
  // 6 = 50.
  std::set<std::string> distinct;
  for (const DeclaredEffect &e : declared) distinct.insert(e.effect);
  EXPECT_EQ(distinct.size(), 50u);
  int texts_checked = 0;
  for (const DeclaredEffect &e : declared) {
    SCOPED_TRACE(std::string(e.node_type) + " " + e.effect);
    // The reference: the declarations alone, read by the same reader.
    std::vector<std::string> ignored;
    // The declarations are placed in an otherwise empty effect that passes its source through, so
    // defaults and options are read by the same rules as in the real texts.
    std::string reference_text =
        std::string("(def_effect Reference (Source) ") + e.params + " dest=Source)";
    // Declared outside the capture's scope because the reference is needed for all texts of the
    // effect, while the capture must end before they are compiled.
    genotype_ptr reference;
    {
      vztest::ErrorCapture quiet;  // unreferenced parameters are reported; that is expected
      reference.reset(make_genotype_from_string(reference_text.c_str()));
    }
    ASSERT_NE(reference, nullptr) << reference_text;
    const RegistryNodeType *t = registry_find_node_type(e.node_type);
    const char *const *texts = registry_texts(t);
    ASSERT_NE(texts, nullptr);
    int variants = 0;
    for (int k = 0; texts[k]; k++) {
      // Effects of the same name in another node type are not reached, since only the texts of
      // e.node_type are walked.
      if (read_head(texts[k]).effect != e.effect) continue;
      variants++;
      texts_checked++;
      // The messages gathered in ignored are not examined; the compile tests above already refuse
      // serious ones.
      genotype_ptr g = compile_text(texts[k], &ignored);
      ASSERT_NE(g, nullptr);
      // Must end the test on a mismatch, as the loop below uses one index for both arrays.
      ASSERT_EQ(g->n_params, reference->n_params) << "text " << k + 1;
      for (int p = 0; p < g->n_params; p++)
        EXPECT_EQ(param_fields(g->params[p]), param_fields(reference->params[p]))
            << "text " << k + 1 << " parameter " << p + 1;
    }
    // Catches a declared name that no text of the node type carries, which would otherwise pass
    // without a comparison.
    EXPECT_GE(variants, 1);
  }
  // Counts texts and not effects: Q_Layer, Q_MathOps and Q_ColorOps have 48 + 17 + 13 = 78
  // definitions by their rows, which leaves 3 for the two matte node types.
  EXPECT_EQ(texts_checked, 81);
}

// Every parameter of the texts written here is used, unless marked ignore:
// the reader reports an unreferenced one, which the compile tests refuse,
// and an ignored one keeps its node without a user. This checks the second
// half: no parameter outside ignore is left without a node.
TEST(RegistryParams, EveryParameterNotIgnoredIsUsed) {
  set_up_compiler();
  for (const WrittenText &w : all_written_texts()) {
    std::vector<std::string> serious;
    genotype_ptr g = compile_text(w.text, &serious);
    ASSERT_NE(g, nullptr) << describe(w);
    for (int p = 0; p < g->n_params; p++) {
      const Param *param = g->params[p];
      // Parameters marked ignore are allowed to go unused, so they are left out of the search for
      // a node.
      if (param->mode_flags & PARAM_IGNORE) continue;
      // A node refers to its parameter by a 1-based index, so params[p] belongs to nodes whose
      // param_index is p + 1.
      bool has_node = false;
      for (int i = 0; i < g->n_nodes; i++)
        if (g->nodes[i].param_index == p + 1) has_node = true;
      EXPECT_TRUE(has_node) << describe(w) << ": " << param->name;
    }
  }
}

// --- The embed step ---------------------------------------------------------------

TEST(RegistryEmbed, StripRemovesCommentsAndLineBreaksOutsideStrings) {
  struct Case {
    const char *in, *out;
  };
  // In the first case the comment and the line break shrink to one blank, which stays because it
  // separates the words 1 and dest. Blanks next to "=" or a parenthesis separate nothing and
  // disappear.
  const Case cases[] = {
      {"(def_effect  A (Source)\n  x = 1 // the amount\n  dest = (+ Source x)\n)",
       "(def_effect A(Source)x=1 dest=(+ Source x))"},
      // Quoted text is kept as it is, "//", blanks and line breaks included.
      {"(def_effect B (S)\n s = \"a // b\n  c\"  // gone\n dest=S)",
       "(def_effect B(S)s=\"a // b\n  c\" dest=S)"},
      // A quote after a backslash does not end the string.
      {"(def_effect C (S) s=\"x\\\" // y\" dest=S)", "(def_effect C(S)s=\"x\\\" // y\" dest=S)"},
      // Blanks between words and strings stay single; tabs and CR count as blanks.
      {"(def_effect D (S)\r\n\tv = [\".5*width\"\t \".5*height\"] (screen)\r\n dest=S)",
       "(def_effect D(S)v=[\".5*width\" \".5*height\"](screen)dest=S)"},
      // A comment that ends the text, and one right after a word.
      {"(def_effect E (S) a=b// c\n dest=S) // end", "(def_effect E(S)a=b dest=S)"},
  };
  for (const Case &c : cases) EXPECT_EQ(embed_strip_text(c.in), c.out) << c.in;
}

// Follows one fixture through parsing, the check of the whole set and the generated source.
TEST(RegistryEmbed, ParsesNodesSlotsAndSharedTexts) {
  // Texts fill the slots in order from 1. "#slot 3" jumps ahead and leaves slot 2 of Q_One
  // unwritten, while "#same" takes slot 1 of Q_Two, so the text after it lands in slot 2.
  const char *file =
      "// Fixture\n"
      "#node Q_One 3   // three slots\n"
      "(def_effect A (Source)\n"
      "  x = \"1 // one\"\n"
      "  dest = Source)\n"
      "#slot 3\n"
      "(def_effect C (Source) dest = Source)\n"
      "\n"
      "#node Q_Two 2\n"
      "#same Q_One 3\n"
      "(def_effect B (Source) dest = Source)\n";
  std::vector<EmbedNode> nodes;
  ASSERT_EQ(embed_parse_file(file, "fixture.vzfx", nodes), "");
  ASSERT_EQ(embed_check_nodes(nodes), "");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, "Q_One");
  EXPECT_EQ(nodes[0].n_definitions, 3);
  EXPECT_EQ(nodes[0].slots[0].text, "(def_effect A(Source)x=\"1 // one\" dest=Source)");
  EXPECT_EQ(nodes[0].slots[0].line, 3);
  // The written and slots arrays are indexed from 0, so this is slot 2, the one skipped by "#slot
  // 3".
  EXPECT_FALSE(nodes[0].written[1]);
  EXPECT_EQ(nodes[0].slots[2].text, "(def_effect C(Source)dest=Source)");
  EXPECT_EQ(nodes[0].slots[2].line, 7);
  // The parser only records the owner's name and 1-based slot; the slot is turned into a reference
  // to the owner's array when the source is generated.
  EXPECT_EQ(nodes[1].slots[0].same_node, "Q_One");
  EXPECT_EQ(nodes[1].slots[0].same_slot, 3);
  EXPECT_EQ(nodes[1].slots[1].text, "(def_effect B(Source)dest=Source)");

  // Names such as text_0_3 combine the node's index from 0 with the slot from 1. Octal escapes
  // suit strings where a digit follows a quote: they end after three digits, so \0421 is a quote
  // and then the character 1.
  std::string source = embed_generate_source(nodes);
  // The shared slot names the owner's array element, not a copy.
  EXPECT_NE(source.find("const char text_0_3[] =\n    \"(def_effect C(Source)dest=Source)\";"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("    text_0_3,  // shared with Q_One\n"), std::string::npos) << source;
  EXPECT_NE(source.find("    nullptr,  // not written\n"), std::string::npos) << source;
  // Quotes and backslashes are escaped in octal.
  EXPECT_NE(source.find("x=\\0421 // one\\042"), std::string::npos) << source;
  // The row holds the name, the slot count and the node's array, whose number is the node's index
  // in the list.
  EXPECT_NE(source.find("{\"Q_Two\", 2, texts_1},"), std::string::npos) << source;
  EXPECT_NE(source.find("const int registry_n_embedded_texts = 2;"), std::string::npos);
}

TEST(RegistryEmbed, ReportsWhereATextFileIsWrong) {
  struct Case {
    const char *file, *error;
  };
  // Each error reads as file, line and reason. An unclosed definition is reported at the line
  // where it opens, and a slot written twice at the second text, not at the #slot line before it.
  const Case cases[] = {
      {"(def_effect A (S) dest=S)", "f.vzfx:1: definition before any #node"},
      {"#node Q_A 1\n(def_effect A (S)\n dest=S", "f.vzfx:2: definition is not closed"},
      {"#node Q_A 1\n(def_effect A (S) dest=S)\n(def_effect B (S) dest=S)",
       "f.vzfx:3: more texts than the 1 of Q_A"},
      {"#node Q_A 2\n#slot 1\n(def_effect A (S) dest=S)\n#slot 1\n(def_effect B (S) dest=S)",
       "f.vzfx:5: slot 1 of Q_A is written twice"},
      {"#node Q_A 0\n", "f.vzfx:1: #node needs a node type name and a count from 1 to 49"},
      {"#node A 1\n", "f.vzfx:1: node type name 'A' does not begin with Q_"},
      {"#node Q_A 1\n#node Q_A 1\n", "f.vzfx:2: node type Q_A is declared twice (first at f.vzfx:1)"},
      {"#node Q_A 2\n#slot 3\n", "f.vzfx:2: #slot needs a slot from 1 to 2"},
      {"#nod Q_A 1\n", "f.vzfx:1: unknown directive #nod"},
      {"#node Q_A 1\n  dest = S\n", "f.vzfx:2: unexpected text outside a definition: 'd'"},
      {"#node Q_A 1\n(define A (S) dest=S)", "f.vzfx:2: a definition must begin with \"(def_effect\""},
  };
  for (const Case &c : cases) {
    // A fresh list for each case, because the parser adds to the list it is given and would
    // otherwise see node types from earlier cases.
    std::vector<EmbedNode> nodes;
    EXPECT_EQ(embed_parse_file(c.file, "f.vzfx", nodes), c.error) << c.file;
  }
  // What only the whole set can tell.
  std::vector<EmbedNode> nodes;
  // Parsing succeeds although Q_B is not declared, since a later file could still declare it; only
  // the check of the complete set can refuse it.
  ASSERT_EQ(embed_parse_file("#node Q_A 1\n#same Q_B 1\n", "f.vzfx", nodes), "");
  EXPECT_EQ(embed_check_nodes(nodes), "f.vzfx:2: #same names the undeclared node type Q_B");
  nodes.clear();
  // Here Q_B exists and has a slot 2, but no text was written into it, so there is nothing for Q_A
  // to share.
  ASSERT_EQ(embed_parse_file("#node Q_B 2\n#node Q_A 1\n#same Q_B 2\n", "f.vzfx", nodes), "");
  EXPECT_EQ(embed_check_nodes(nodes), "f.vzfx:3: #same names text 2 of Q_B, which is not written there");
}

}  // namespace
