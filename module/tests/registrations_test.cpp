// What the module's load leaves in the host's class registry and mixer list:
// the test loads the built module into its own process, as a host does, and
// reads the shared host stand-in. Expected, in the node-type table's order:
// "Q_<Node>_plugs" under "NRiNode", then "Q_<Node>" under "Q_VazadaraBase",
// for every node type (194 names after MyNadic's); no record of the base
// class itself; one live mixer type per single transition, named after it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"
#include "registry/effect_texts.h"
#include "runtime/testing/scratch.h"

namespace {

class ModuleRegistrations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vztest::temp_folder("vz_module_reg_");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/q_config.text") << "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\n"
                                             "scale_pixel_aspect_ratio: 0\n";
    config_dir.set(dir);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The module reads its configuration from the test's folder while the test
  // runs.
  vztest::ScopedEnv config_dir{"DODADIVA_DOROD_ADO", std::nullopt};

  // Loads the module; the registrations its load added, in order. The module
  // stays loaded for the rest of the process, so a second load adds nothing:
  // what the first load added (in whichever test it came) is kept for all.
  static std::vector<NRiClassName::Registration> load() {
    static std::vector<NRiClassName::Registration> added;
    static bool loaded = false;
    const size_t before = NRiClassName::getRegistrations().size();
    void *module = dlopen(VZMODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (module == nullptr || loaded) return added;
    loaded = true;
    std::vector<NRiClassName::Registration> all = NRiClassName::getRegistrations();
    // The host's own classes register themselves on first use; they are not
    // the module's.
    for (size_t i = before; i < all.size(); i++)
      if (std::string(all[i].name.c_str()).rfind("NRi", 0) != 0) added.push_back(all[i]);
    return added;
  }

  std::string dir;
};

TEST_F(ModuleRegistrations, LoadRegistersEveryNodeTypesTwoClassNamesInTableOrder) {
  std::vector<NRiClassName::Registration> added = load();
  std::vector<std::string> got, want = {"MyNadic < NRiMonadic"};
  for (const NRiClassName::Registration &r : added)
    got.push_back(std::string(r.name.c_str()) + " < " + r.base.c_str());
  for (const RegistryNodeType &t : registry_node_types) {
    want.push_back(std::string(t.name) + "_plugs < NRiNode");
    want.push_back(std::string(t.name) + " < Q_VazadaraBase");
  }
  ASSERT_EQ(want.size(), 1u + 194u);
  EXPECT_EQ(got, want);
  // Every record is its own word naming its class.
  for (const NRiClassName::Registration &r : added) {
    ASSERT_NE(r.record, nullptr);
    EXPECT_STREQ(r.record->getName(), r.name.c_str());
    EXPECT_EQ(NRiClassName::find(r.name), r.record);
  }
  EXPECT_EQ(NRiClassName::find("Q_VazadaraBase"), nullptr);
  EXPECT_EQ(NRiClassName::getBaseName("Q_VazadaraBase"), NRiName::nullName);
}

TEST_F(ModuleRegistrations, LoadMakesOneLiveMixerTypePerSingleTransition) {
  load();
  std::vector<std::string> got, want;
  for (NRiMixerType *m : NRiMixerType::getMixerTypes()) got.push_back(m->getName().c_str());
  for (const RegistryNodeType &t : registry_node_types)
    if (t.transition) want.push_back(t.name);
  ASSERT_EQ(want.size(), 31u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(NRiMixerType::find("Q_Wipes"), nullptr);
  EXPECT_EQ(NRiMixerType::find("Q_Dissolves"), nullptr);
  // A mixer's new node is a node of its transition, registered under its name.
  for (const char *name : {"Q_WipeLine", "Q_DissolveStatic"}) {
    NRiMixerType *mixer = NRiMixerType::find(name);
    ASSERT_NE(mixer, nullptr) << name;
    NRiNode *node = mixer->newNode();
    ASSERT_NE(node, nullptr) << name;
    ASSERT_NE(node->getClassName(), nullptr);
    EXPECT_STREQ(node->getClassName()->getName(), name);
    // The class keeps a copy of the registry's record: the same word.
    ASSERT_NE(NRiClassName::find(name), nullptr);
    EXPECT_EQ(node->getClassName()->m_name, NRiClassName::find(name)->m_name);
    delete node;
  }
}

}  // namespace
