// The node-type families: class names and their parents, records, mixer
// types, the creation paths and the entry functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "registry/effect_texts.h"
#include "registry/node_types.h"
#include "runtime/testing/testing.h"

// The first argument is the number of arguments after it: 3 for two inputs and the version string,
// 2 for one input and the version.
extern "C" NRiIPlug *Q_MathOps(int n, ...);
extern "C" NRiIPlug *Q_Zap(int n, ...);

namespace {

class NodeTypesTest : public ::testing::Test {
 protected:
  // SetUp runs before each test, so in one process these three calls are repeated and must bear
  // that. The config member is constructed earlier, so the scratch directory exists by then.
  void SetUp() override {
    vazadara_plugin_static_init();
    my_nadic_register_class();
    registry_register_node_types();
  }
  vztest::ScratchConfigDir config;
};

TEST_F(NodeTypesTest, EveryNodeTypeRegistersItsClassAndHolderNames) {
  int count = 0;
  for (const RegistryNodeType &row : registry_node_types) {
    std::string name = row.name;
    EXPECT_EQ(NRiClassName::getBaseName(name.c_str()), NRiName("Q_VazadaraBase")) << name;
    EXPECT_EQ(NRiClassName::getBaseName((name + "_plugs").c_str()), NRiName("NRiNode")) << name;
    count++;
  }
  EXPECT_EQ(count, 97);
  // The base is known as a parent name only; looking it up as a class of its own must give null.
  EXPECT_EQ(NRiClassName::find("Q_VazadaraBase"), nullptr);
  EXPECT_STREQ(QS_Glows::thisClassName.m_name, "Q_Glows");
  EXPECT_STREQ(Q_Glows_plugs::thisClassName.m_name, "Q_Glows_plugs");
  EXPECT_EQ(sizeof(NRiClassName), sizeof(void *));
}

TEST_F(NodeTypesTest, RecordsCarryTheRegistryTexts) {
  PluginInfo *info = QS_MathOps::pinfo.get();
  EXPECT_STREQ(info->name, "Q_MathOps");
  const RegistryNodeType *row = registry_find_node_type("Q_MathOps");
  ASSERT_NE(row, nullptr);
  // n_effects is the number of texts written for the row, and the texts array ends with a null
  // just past that number.
  EXPECT_EQ(info->n_effects, registry_n_texts_written(row));
  EXPECT_EQ(info->group, row->group);
  EXPECT_FALSE(info->is_custom);
  EXPECT_EQ(strncmp(info->texts[0], "(def_effect", 11), 0);
  EXPECT_EQ(info->texts[info->n_effects], nullptr);
}

TEST_F(NodeTypesTest, ThirtyOneTransitionsHaveMixerTypesNamedAfterThem) {
  EXPECT_EQ(registry_n_mixers(), 31);
  EXPECT_NE(NRiMixerType::find("Q_WipeLine"), nullptr);
  // The families get no mixer type; only single transitions do.
  EXPECT_EQ(NRiMixerType::find("Q_Wipes"), nullptr);
  EXPECT_EQ(NRiMixerType::find("Q_Dissolves"), nullptr);
}

TEST_F(NodeTypesTest, MixerAndVirtualConstructorMakeCompleteNodesOfTheirType) {
  NRiMixerType *mixer = NRiMixerType::find("Q_WipeLine");
  ASSERT_NE(mixer, nullptr);
  NRiNode *node = mixer->newNode();
  ASSERT_NE(node, nullptr);
  EXPECT_NE(dynamic_cast<QS_WipeLine *>(node), nullptr);
  EXPECT_EQ(node->getParent(), nullptr);
  // The virtual constructor must give a new node of the same concrete class, with its own holder
  // of the matching _plugs type, not a bare base node.
  NRiNode *other = node->newInstance();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, node);
  EXPECT_NE(dynamic_cast<QS_WipeLine *>(other), nullptr);
  auto *base = dynamic_cast<Q_VazadaraBase *>(other);
  ASSERT_NE(base, nullptr);
  EXPECT_NE(dynamic_cast<Q_WipeLine_plugs *>(base->param_node), nullptr);
  // This compares addresses, so the node must return the class's one static name object.
  EXPECT_EQ(other->getClassName(), &QS_WipeLine::thisClassName);
  delete other;
  delete node;
}

TEST_F(NodeTypesTest, EntryFunctionBuildsANodeUnderTheRoot) {
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  NRiIPlug *out = Q_MathOps(3, static_cast<NRiIPlug *>(nullptr), static_cast<NRiIPlug *>(nullptr), "2.03");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(root->getNbChildren(), before + 1);
  EXPECT_NE(dynamic_cast<QS_MathOps *>(out->getOwner()), nullptr);
  delete out->getOwner();
}

// A node type whose record holds no texts, as the registry builds it for a
// row without them (Q_Zap's record made so for the test and put back after):
// the entry function answers null and leaves no node under the root.
TEST_F(NodeTypesTest, EntryFunctionOfATypeWithoutTextsAnswersNull) {
  PluginInfo *info = QS_Zap::pinfo.get();
  // The record is shared by the whole process, so the destructor restores it even when a failed
  // ASSERT leaves the test early.
  struct RecordBack {
    PluginInfo *info;
    int n_effects;
    const char **texts, **tails;
    ~RecordBack() {
      info->n_effects = n_effects;
      info->texts = texts;
      info->tails = tails;
    }
  } back{info, info->n_effects, info->texts, info->tails};
  ASSERT_GT(info->n_effects, 0);
  // An empty list still ends in null. The array is local, so the record must not keep pointing to
  // it after the test.
  const char *no_texts[] = {nullptr};
  info->n_effects = 0;
  info->texts = no_texts;
  info->tails = nullptr;
  NRiNode *root = NRiNode::getRoot();
  int before = root->getNbChildren();
  {
    // The capture must still be alive when its text is read, hence both checks sit inside the
    // block.
    NRiErrorCapture errors;
    EXPECT_EQ(Q_Zap(2, static_cast<NRiIPlug *>(nullptr), "2.03"), nullptr);
    EXPECT_NE(errors.getText().find("n_effects <= 0"), std::string::npos) << errors.getText();
  }
  EXPECT_EQ(root->getNbChildren(), before);
}

}  // namespace
