// The transitions: the wipe and dissolve families and the 31 single
// transitions made from them.
// - Every text compiles without a message at level 7 or above when From and
//   To have any element counts the text's modifiers allow.
// - Each single transition's text is its family's text of the same effect,
//   with the mix following the transition instead of the frames, except for
//   the few differences listed below; Q_DissolveFilm holds the very string of
//   Q_Dissolves' Dissolve_Film.
// - Every transition node type comes up quietly through its entry function
//   with its effects in order, and a mixer's node is a node of its single
//   transition.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "host/vazadara_base.h"
#include "language/effect_table.h"
#include "language/elnum_ctx.h"
#include "language/globals.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "registry/node_types.h"
#include "runtime/testing/testing.h"

// The one list of the transition types under test: 2 families and 31 single transitions. It is
// expanded twice, for the entry declarations and for the rows of kTypes, so a name added here
// reaches both. The order does not matter to the tests.
#define VZ_TRANSITION_TYPES(X)                                                                            \
  X(Wipes) X(Dissolves) X(WipeLine) X(WipeCircle) X(WipeRectangle) X(WipeStar) X(WipeClock) X(WipeWedge) \
  X(WipeDoubleWedge) X(WipeFourWedges) X(WipeDots) X(WipeChecker) X(WipeStripes) X(WipeBlobs)           \
  X(WipeCells) X(WipePixelate) X(WipeDiffuse) X(WipeBubble) X(WipeClouds) X(WipeRings) X(WipeTiles)     \
  X(SwishPan) X(DissolveStatic) X(DissolveSpeckle) X(DissolveDiffuse) X(DissolveBubble)                 \
  X(DissolveWaves) X(DissolvePuddle) X(DissolveVortex) X(DissolveBlur) X(DissolveLuma) X(DissolveFilm)  \
  X(DissolveGlow)

#define VZ_DECLARE_ENTRY(Node) NRiIPlug *Q_##Node(int n, ...);
extern "C" {
VZ_TRANSITION_TYPES(VZ_DECLARE_ENTRY)
}
#undef VZ_DECLARE_ENTRY

namespace {

struct transition_type {
  const char *name;
  NRiIPlug *(*entry)(int, ...);
};

// For Wipes this makes the row {"Q_Wipes", Q_Wipes}: the registry name and the entry function come
// from the same token and cannot drift apart.
#define VZ_TYPE_ROW(Node) {"Q_" #Node, Q_##Node},
const transition_type kTypes[] = {VZ_TRANSITION_TYPES(VZ_TYPE_ROW)};
#undef VZ_TYPE_ROW

// The order is that of the texts in Q_Wipes: entry k - 1 names text k, so inserting an effect in
// the family means inserting it at the same place here.
const char *const kWipeEffects[] = {
    "Wipe_Line",     "Wipe_Circle",   "Wipe_Rectangle", "Wipe_Star",   "Wipe_Clock",
    "Wipe_Wedge",    "Wipe_Double_Wedge", "Wipe_Four_Wedges", "Wipe_Dots", "Wipe_Checker",
    "Wipe_Stripes",  "Wipe_Blobs",    "Wipe_Cells",     "Wipe_Pixelate", "Wipe_Diffuse",
    "Wipe_Bubble",   "Wipe_Clouds",   "Wipe_Rings",     "Wipe_Tiles",  "Swish_Pan"};
// Same rule for the 11 texts of Q_Dissolves.
const char *const kDissolveEffects[] = {"Dissolve_Static", "Dissolve_Speckle", "Dissolve_Diffuse",
                                        "Dissolve_Bubble", "Dissolve_Waves",   "Dissolve_Puddle",
                                        "Dissolve_Vortex", "Dissolve_Blur",    "Dissolve_Luma",
                                        "Dissolve_Film",   "Dissolve_Glow"};

// A single transition: its family, the text of the family it comes from,
// the default of its mix and what else differs.
struct single_case {
  const char *node;
  const char *family;
  int family_text;  // 1-based
  const char *mix_default;
  // Pairs are applied in order after the mix has been replaced, each to the first match only.
  std::vector<std::pair<std::string, std::string>> other;  // replace first by second
};

// These strings are matched character by character against the effect texts, so even a changed
// space in a text's mix_percent makes the replacement fail.
const char *const kFamilyMix = "mix_percent=\"Linear(1,0@1,100@100)\"";
const char *const kLinearV = "mix_percent=\"LinearV(x,1,0@0,100@100)\"";
const char *const kHermiteV = "mix_percent=\"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)\"";
const std::pair<std::string, std::string> kWipeWidgetAmount = {
    "(shared autotrans widget wipe_with_edge name wipe)", "(shared autotrans widget wipe_with_edge.wipe_amount)"};

// Builds the 31 expected cases. Array position i stands for family text i + 1, so the node arrays
// must keep the family's order.
std::vector<single_case> single_cases() {
  const char *wipe_nodes[] = {"Q_WipeLine",     "Q_WipeCircle",      "Q_WipeRectangle", "Q_WipeStar",
                              "Q_WipeClock",    "Q_WipeWedge",       "Q_WipeDoubleWedge", "Q_WipeFourWedges",
                              "Q_WipeDots",     "Q_WipeChecker",     "Q_WipeStripes",   "Q_WipeBlobs",
                              "Q_WipeCells",    "Q_WipePixelate",    "Q_WipeDiffuse",   "Q_WipeBubble",
                              "Q_WipeClouds",   "Q_WipeRings",       "Q_WipeTiles",     "Q_SwishPan"};
  std::vector<single_case> cases;
  for (int i = 0; i < 20; i++) {
    single_case c{wipe_nodes[i], "Q_Wipes", i + 1, kLinearV, {}};
    // Positions 14 and 15 are Q_WipeDiffuse and Q_WipeBubble, whose own texts name the widget's
    // amount in another way than the family does.
    if (i == 14 || i == 15) c.other.push_back(kWipeWidgetAmount);
    // Here the effect name itself differs: Swish_Pan in the family, SwishPan in the single
    // transition.
    if (i == 19) c.other.push_back({"(def_effect Swish_Pan(", "(def_effect SwishPan("});
    cases.push_back(c);
  }
  const char *dissolve_nodes[] = {"Q_DissolveStatic", "Q_DissolveSpeckle", "Q_DissolveDiffuse", "Q_DissolveBubble",
                                  "Q_DissolveWaves",  "Q_DissolvePuddle",  "Q_DissolveVortex",  "Q_DissolveBlur",
                                  "Q_DissolveLuma",   "Q_DissolveFilm",    "Q_DissolveGlow"};
  for (int i = 0; i < 11; i++) {
    // Positions 3 to 6 are Bubble, Waves, Puddle and Vortex, which use the Hermite curve. Position
    // 9 is Film, which keeps the family mix because it shares the family's string.
    const bool hermite = i >= 3 && i <= 6;
    const bool film = i == 9;
    cases.push_back({dissolve_nodes[i], "Q_Dissolves", i + 1, film ? kFamilyMix : hermite ? kHermiteV : kLinearV, {}});
  }
  return cases;
}

// Replaces the first match only. When there is none, the result is a marker naming the missing
// string, so the comparison fails with the reason in its message instead of passing over a
// difference that has vanished.
std::string replace_once(std::string s, const std::string &from, const std::string &to) {
  const size_t p = s.find(from);
  if (p == std::string::npos) return "<" + from + " not found>";
  return s.replace(p, from.size(), to);
}

// The text must start with exactly "(def_effect ". The name runs from there to the next space or
// parenthesis, so "(def_effect Swish_Pan(" gives "Swish_Pan".
std::string effect_name(const std::string &text) {
  const size_t p = std::string("(def_effect ").size();
  return text.substr(p, text.find_first_of(" (", p) - p);
}

// k counts from 1. The answer is null for an unknown node, a k outside 1 to n_definitions, or a
// row without texts. The pointer is the registry's own, not a copy, which the identity check on
// Q_DissolveFilm relies on.
const char *text_of(const char *node, int k) {
  const RegistryNodeType *row = registry_find_node_type(node);
  if (!row || k < 1 || k > row->n_definitions) return nullptr;
  const char *const *texts = registry_texts(row);
  return texts ? texts[k - 1] : nullptr;
}

TEST(TransitionTexts, EveryTransitionTextIsWritten) {
  for (const transition_type &t : kTypes) {
    const RegistryNodeType *row = registry_find_node_type(t.name);
    ASSERT_NE(row, nullptr) << t.name;
    EXPECT_EQ(registry_texts_complete_p(row), 1) << t.name;
  }
  // Pins the order of the family's effects, on which the position arithmetic in single_cases
  // depends.
  for (int k = 1; k <= 20; k++) EXPECT_EQ(effect_name(text_of("Q_Wipes", k)), kWipeEffects[k - 1]);
  for (int k = 1; k <= 11; k++) EXPECT_EQ(effect_name(text_of("Q_Dissolves", k)), kDissolveEffects[k - 1]);
}

TEST(TransitionTexts, SinglesAreTheirFamilysTextsWithTheirOwnMix) {
  for (const single_case &c : single_cases()) {
    SCOPED_TRACE(c.node);
    const char *family = text_of(c.family, c.family_text);
    const char *single = text_of(c.node, 1);
    ASSERT_NE(family, nullptr);
    ASSERT_NE(single, nullptr);
    // For Q_DissolveFilm this replaces the family mix by itself, which changes nothing but still
    // fails if the mix is missing from the text.
    std::string want = replace_once(family, kFamilyMix, c.mix_default);
    for (const auto &[from, to] : c.other) want = replace_once(want, from, to);
    EXPECT_EQ(std::string(single), want);
  }
  // One string, not a copy.
  EXPECT_EQ(text_of("Q_DissolveFilm", 1), text_of("Q_Dissolves", 10));
}

// The element counts the host can give input k of a text: luminance (1)
// and rgb (3) always, luminance with alpha (2) with luma_alpha_ok, and
// rgba (4) with rgba_ok.
std::vector<int> allowed_elnums(const std::string &text) {
  // The search starts at 1 to skip the parenthesis that opens the definition. The first group
  // after it holds the inputs, and the next group holds the modifiers; only that one is searched,
  // so a word elsewhere in the text cannot count.
  const size_t open = text.find('(', 1), mods = text.find('(', text.find(')', open));
  const std::string modifiers = text.substr(mods, text.find(')', mods) - mods + 1);
  // The four patterns cover a word at the start, in the middle, at the end, or alone in the list.
  // The delimiters keep rgba_ok from matching inside a longer word such as rgba_ok_for_input.
  auto has = [&](const std::string &word) {
    return modifiers.find("(" + word + " ") != std::string::npos ||
           modifiers.find(" " + word + " ") != std::string::npos ||
           modifiers.find(" " + word + ")") != std::string::npos ||
           modifiers.find("(" + word + ")") != std::string::npos;
  };
  std::vector<int> e = {1, 3};
  if (has("luma_alpha_ok")) e.push_back(2);
  if (has("rgba_ok")) e.push_back(4);
  return e;
}

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

TEST(TransitionTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  vztest::use_full_catalogue();
  for (const transition_type &t : kTypes) {
    const RegistryNodeType *row = registry_find_node_type(t.name);
    ASSERT_NE(row, nullptr);
    for (int k = 1; k <= row->n_definitions; k++) {
      const char *text = text_of(t.name, k);
      ASSERT_NE(text, nullptr) << t.name << " text " << k;
      const std::vector<int> counts = allowed_elnums(text);
      // From and To vary independently: counts {1, 3} give 4 compilations of a text, and all four
      // counts give 16.
      for (int from : counts)
        for (int to : counts) {
          // The counts are not arguments of make_genotype_from_string, so they must be set before
          // each compilation.
          set_source_image_elnum(1, from);
          set_source_image_elnum(2, to);
          std::vector<std::string> serious;
          // Declared outside the capture block so that the result can be checked after it; each
          // genotype is freed at the end of its pass.
          std::unique_ptr<genotype, genotype_deleter> g;
          {
            vztest::ErrorCapture capture;
            g.reset(make_genotype_from_string(text));
            for (const vztest::ErrorRecord &r : capture.records())
              if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
          }
          // "elnums 13" in a failure means From has 1 element and To has 3.
          const std::string where = std::string(t.name) + " text " + std::to_string(k) + " elnums " +
                                    std::to_string(from) + std::to_string(to);
          EXPECT_NE(g, nullptr) << where;
          EXPECT_EQ(serious, std::vector<std::string>{}) << where;
        }
    }
  }
  // Leaves 3 elements everywhere, so that the last combination tried does not carry over into
  // later tests in the same process.
  for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 3);
  set_default_image_elnum(3);
}

class TransitionNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is written before the plugin starts up, so it is in place whenever the calls below
    // look for it.
    config.write_file("q_config.text",
                      "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n");
    vazadara_plugin_static_init();
    my_nadic_register_class();
    registry_register_node_types();
  }
  vztest::ScratchConfigDir config;
};

// Returns copies as strings, so the result can be used after the capture has ended.
std::vector<std::string> serious_of(const vztest::ErrorCapture &capture) {
  std::vector<std::string> serious;
  for (const vztest::ErrorRecord &r : capture.records())
    if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
  return serious;
}

TEST_F(TransitionNodes, EntryFunctionsBuildEveryTransitionQuietly) {
  for (const transition_type &t : kTypes) {
    SCOPED_TRACE(t.name);
    const RegistryNodeType *row = registry_find_node_type(t.name);
    ASSERT_NE(row, nullptr);
    NRiIPlug *none = nullptr;
    NRiIPlug *out;
    std::vector<std::string> serious;
    {
      vztest::ErrorCapture capture;
      // The 3 counts the two null inputs and the version string.
      out = t.entry(3, none, none, "2.03");
      serious = serious_of(capture);
    }
    EXPECT_EQ(serious, std::vector<std::string>{});
    ASSERT_NE(out, nullptr);
    auto *node = dynamic_cast<Q_VazadaraBase *>(out->getOwner());
    ASSERT_NE(node, nullptr);
    // Takes ownership at once, so the node is deleted at the end of each pass and also when a
    // later ASSERT returns early.
    std::unique_ptr<Q_VazadaraBase> owned(node);
    EXPECT_STREQ(node->getClassName()->getName(), t.name);
    ASSERT_EQ(node->getNbInputs(), 2);
    EXPECT_STREQ(node->getInput(0u)->getName().c_str(), "From");
    EXPECT_STREQ(node->getInput(1u)->getName().c_str(), "To");
    Globals *g = node->globals;
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->n_effects, row->n_definitions);
    EffectTable *table = g->effect_table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table_get_n_effects(table), row->n_definitions);
    for (int i = 0; i < row->n_definitions; i++) {
      // The table shows names with spaces for underscores: Wipe_Double_Wedge in the text must
      // appear as "Wipe Double Wedge". Comparing by index also checks the order of the effects.
      std::string want = effect_name(text_of(t.name, i + 1));
      for (char &c : want)
        if (c == '_') c = ' ';
      EXPECT_EQ(std::string(table_get_effect_name_i(table, i)), want);
    }
  }
}

TEST_F(TransitionNodes, MixersMakeNodesOfTheirSingleTransition) {
  int mixers = 0;
  for (const transition_type &t : kTypes) {
    SCOPED_TRACE(t.name);
    const RegistryNodeType *row = registry_find_node_type(t.name);
    ASSERT_NE(row, nullptr);
    NRiMixerType *mixer = NRiMixerType::find(t.name);
    // A mixer must exist exactly when the row is marked as a transition; a type without one, such
    // as a family, is then skipped.
    EXPECT_EQ(mixer != nullptr, row->transition == 1);
    if (!mixer) continue;
    mixers++;
    // Opened before newNode so that messages from building the node are caught.
    vztest::ErrorCapture capture;
    std::unique_ptr<NRiNode> node(mixer->newNode());
    ASSERT_NE(node, nullptr);
    auto *base = dynamic_cast<Q_VazadaraBase *>(node.get());
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(node->getClassName()->getName(), t.name);
    EXPECT_EQ(base->globals->n_effects, 1);
    EXPECT_EQ(base->getNbInputs(), 2);
    EXPECT_EQ(serious_of(capture), std::vector<std::string>{});
  }
  // The two counts together show that the registry counts no mixer beyond those of the types in
  // kTypes.
  EXPECT_EQ(mixers, 31);
  EXPECT_EQ(registry_n_mixers(), 31);
}

}  // namespace
