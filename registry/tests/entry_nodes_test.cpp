// Nodes of the node types whose texts are all written, built the way a
// script builds them: through the exported entry function Q_<Node>. The
// node must come up without a message at level 7 or above, with one
// genotype per text of its row, its image inputs named and ordered as the
// row says, an effect selector listing the row's effect names in the order
// they first appear in the texts, and every variant of an effect declaring
// that effect's parameters in the same order (the node then shares the first
// variant's parameters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "host/vazadara_base.h"
#include "language/effect_table.h"
#include "language/globals.h"
#include "language/language.h"
#include "registry/effect_texts.h"
#include "registry/node_types.h"
#include "runtime/testing/testing.h"

extern "C" {
NRiIPlug *Q_MatteOps(int n, ...);
NRiIPlug *Q_MatteOpsComp(int n, ...);
NRiIPlug *Q_MathOps(int n, ...);
NRiIPlug *Q_Layer(int n, ...);
NRiIPlug *Q_ColorOps(int n, ...);
NRiIPlug *Q_DissolveStatic(int n, ...);
NRiIPlug *Q_WipeLine(int n, ...);
NRiIPlug *Q_Blurs(int n, ...);
NRiIPlug *Q_RackDefocus(int n, ...);
NRiIPlug *Q_RackDfComp(int n, ...);
NRiIPlug *Q_SoftFocus(int n, ...);
NRiIPlug *Q_EdgeBlur(int n, ...);
NRiIPlug *Q_Sharpen(int n, ...);
NRiIPlug *Q_ZDepthCueBlur(int n, ...);
NRiIPlug *Q_BandPass(int n, ...);
NRiIPlug *Q_Posterize(int n, ...);
NRiIPlug *Q_WarpDrops(int n, ...);
NRiIPlug *Q_FlysEye(int n, ...);
}

namespace {

struct CompleteType {
  const char *name;
  NRiIPlug *(*entry)(int, ...);
  const char *selector;  // the selector plug's name
};

const CompleteType kCompleteTypes[] = {
    {"Q_MatteOps", Q_MatteOps, "effect"},         {"Q_MatteOpsComp", Q_MatteOpsComp, "effect"},
    {"Q_MathOps", Q_MathOps, "operation"},        {"Q_Layer", Q_Layer, "mode"},
    {"Q_ColorOps", Q_ColorOps, "effect"},         {"Q_DissolveStatic", Q_DissolveStatic, "effect"},
    {"Q_WipeLine", Q_WipeLine, "effect"},
    // Blurs, defocus, sharpen and posterize.
    {"Q_Blurs", Q_Blurs, "effect"},               {"Q_RackDefocus", Q_RackDefocus, "effect"},
    {"Q_RackDfComp", Q_RackDfComp, "effect"},     {"Q_SoftFocus", Q_SoftFocus, "effect"},
    {"Q_EdgeBlur", Q_EdgeBlur, "effect"},         {"Q_Sharpen", Q_Sharpen, "effect"},
    {"Q_ZDepthCueBlur", Q_ZDepthCueBlur, "effect"}, {"Q_BandPass", Q_BandPass, "effect"},
    {"Q_Posterize", Q_Posterize, "effect"},
    // Drop warp and fly's-eye lenses.
    {"Q_WarpDrops", Q_WarpDrops, "effect"},       {"Q_FlysEye", Q_FlysEye, "shape"},
};

// The entry function with null image arguments and the script's version:
// the count is the images and the version.
NRiIPlug *call_entry(NRiIPlug *(*entry)(int, ...), int n_images) {
  NRiIPlug *none = nullptr;
  switch (n_images) {
    case 1: return entry(2, none, "2.03");
    case 2: return entry(3, none, none, "2.03");
    case 3: return entry(4, none, none, none, "2.03");
  }
  return nullptr;
}

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The effect name a text defines, as the node shows it (blanks for '_').
std::string effect_of(const char *text) {
  std::string s = text;
  size_t p = strlen("(def_effect ");
  std::string name = s.substr(p, s.find_first_of(" (", p) - p);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

std::vector<std::string> param_names(const genotype *g) {
  std::vector<std::string> names;
  for (int p = 0; p < g->n_params; p++) names.push_back(g->params[p] ? g->params[p]->name : "(none)");
  return names;
}

class NodeTypesEntryNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    config.write_file("q_config.text",
                      "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n");
    vazadara_plugin_static_init();
    my_nadic_register_class();
    registry_register_node_types();
  }
  vztest::ScratchConfigDir config;
};

TEST_F(NodeTypesEntryNodes, CompleteNodeTypesBuildAsTheirRowsSay) {
  for (const CompleteType &c : kCompleteTypes) {
    SCOPED_TRACE(c.name);
    const RegistryNodeType *row = registry_find_node_type(c.name);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(registry_texts_complete_p(row), 1);
    const char *const *texts = registry_texts(row);

    NRiIPlug *out;
    std::vector<std::string> serious;
    {
      vztest::ErrorCapture capture;
      out = call_entry(c.entry, registry_n_inputs(row));
      for (const vztest::ErrorRecord &r : capture.records())
        if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
    }
    EXPECT_EQ(serious, std::vector<std::string>{});
    ASSERT_NE(out, nullptr);
    auto *node = dynamic_cast<Q_VazadaraBase *>(out->getOwner());
    ASSERT_NE(node, nullptr);
    std::unique_ptr<Q_VazadaraBase> owned(node);
    EXPECT_STREQ(node->getClassName()->getName(), c.name);

    // One genotype per text, each named after its text's effect.
    Globals *g = node->globals;
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->n_effects, row->n_definitions);
    for (int k = 0; k < row->n_definitions; k++) {
      ASSERT_NE(g->genotypes[k], nullptr) << "text " << k + 1;
      EXPECT_EQ(std::string(g->genotypes[k]->name.c_str()), effect_of(texts[k])) << "text " << k + 1;
    }

    // The image inputs, in the row's order.
    std::vector<std::string> inputs = words(row->inputs);
    ASSERT_EQ(node->getNbInputs(), (int)inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
      std::string name = inputs[i];
      if (name.back() == '*') name.pop_back();
      if (lower(name) == "mask") name = "Q_Mask";  // the host's title of a mask input
      EXPECT_STREQ(node->getInput((unsigned)i)->getName().c_str(), name.c_str());
    }

    // The selector: the effect names in order of first appearance.
    std::vector<std::string> want_effects;
    for (int k = 0; k < row->n_definitions; k++) {
      std::string e = effect_of(texts[k]);
      bool seen = false;
      for (const std::string &w : want_effects) seen = seen || lower(w) == lower(e);
      if (!seen) want_effects.push_back(e);
    }
    EXPECT_EQ((int)want_effects.size(), row->n_effect_names);
    EffectTable *table = g->effect_table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table_get_n_effects(table), row->n_effect_names);
    std::vector<std::string> got_effects;
    for (int i = 0; i < table_get_n_effects(table); i++) got_effects.push_back(table_get_effect_name_i(table, i));
    EXPECT_EQ(got_effects, want_effects);
    ASSERT_NE(node->effect_plug, nullptr);
    EXPECT_STREQ(node->effect_plug->getName().c_str(), c.selector);
    // A radio selector holds the number of the effect, a popup its name.
    const bool radio = (g->genotypes[0]->effect_flags & EFFECT_SELECT_WITH_RADIO) != 0;
    EXPECT_STREQ(node->effect_plug->asString().c_str(), radio ? "0" : want_effects[0].c_str());
    EXPECT_EQ(node->effect_plug->hasFlag(NRiPlug::kHidden), row->n_effect_names == 1);

    // Variants: each text, compiled alone, declares its effect's parameters
    // in the first variant's order; the node's variants share them.
    for (int k = 0; k < row->n_definitions; k++) {
      int first = get_first_effect_from_table(table, get_effect_index_from_name(table, effect_of(texts[k]).c_str()));
      ASSERT_GE(first, 0) << "text " << k + 1;
      ASSERT_LE(first, k) << "text " << k + 1;
      genotype *mine = g->genotypes[k], *theirs = g->genotypes[first];
      ASSERT_EQ(mine->n_params, theirs->n_params) << "text " << k + 1;
      for (int p = 0; p < mine->n_params; p++)
        EXPECT_EQ(mine->params[p], theirs->params[p]) << "text " << k + 1 << " parameter " << p + 1;
      std::unique_ptr<genotype, genotype_deleter> alone;
      {
        vztest::ErrorCapture quiet;
        alone.reset(make_genotype_from_string(texts[k]));
      }
      ASSERT_NE(alone, nullptr) << "text " << k + 1;
      EXPECT_EQ(param_names(alone.get()), param_names(theirs)) << "text " << k + 1;
    }
  }
}

// The mixer and the host's virtual constructor build the same node as the
// entry function, quietly.
TEST_F(NodeTypesEntryNodes, TransitionsBuildQuietlyOnEveryPath) {
  for (const char *name : {"Q_DissolveStatic", "Q_WipeLine"}) {
    SCOPED_TRACE(name);
    NRiMixerType *mixer = NRiMixerType::find(name);
    ASSERT_NE(mixer, nullptr);
    vztest::ErrorCapture capture;
    std::unique_ptr<NRiNode> node(mixer->newNode());
    ASSERT_NE(node, nullptr);
    std::unique_ptr<NRiNode> again(node->newInstance());
    ASSERT_NE(again, nullptr);
    for (NRiNode *n : {node.get(), again.get()}) {
      auto *base = dynamic_cast<Q_VazadaraBase *>(n);
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(base->globals->n_effects, 1);
      EXPECT_EQ(base->getNbInputs(), 2);
    }
    for (const vztest::ErrorRecord &r : capture.records()) EXPECT_LT(r.level, 7) << r.text;
  }
}

}  // namespace
