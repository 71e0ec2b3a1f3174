// Custom effects of the configuration file that cannot be used: a definition
// that does not compile, a header that cannot be read, or an index past the
// file's last effect. The node is made all the same, around the NoCustom
// effect (whose output is 0), after a warning that names the effect's place
// in the file; the declarations for the script compiler give an effect that
// does not compile its inputs alone. Nothing unwinds out of node creation and nothing crashes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host/tests/effect_node_fixtures.h"
#include "language/globals.h"
#include "runtime/testing/alone.h"
#include "runtime/testing/testing.h"

using hostb::Rendered;
using hostb::TestEffectNode;

namespace {

// A configuration file's settings followed by its custom effects.
const char *kSettings = "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\n";
const char *kGood = "(define Good (Source) amount=0.5 dest=(* Source amount))\n";

std::string missing_warning(const std::string &ordinal, const std::string &path) {
  return "\nYou have tried to load the " + ordinal + " custom effect from\n" + path +
         ",\nbut there are not that many custom effects defined in that file.\n"
         "Perhaps there's a syntax error in the custom effect?\n";
}

class CustomEffectFailureTest : public ::testing::Test {
 protected:
  // Writes the configuration file, then starts the plug-in, which reads it.
  void start(const std::string &customs) {
    config_path = config.write_file("q_config.text", std::string(kSettings) + customs);
    hostb::start_plugin();
  }

  vztest::ScratchConfigDir config;
  std::string config_path;
};

struct Case {
  const char *what;
  const char *customs;  // after the good effect
  int index;            // the custom effect the node asks for
  const char *ordinal;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const Case kCases[] = {
    {"a definition cut short", "(define Broken (Source)\n  dest = (+ Source \n", 1, "2nd"},
    {"an unknown function", "(define Worse (Source) dest = (no_such_function Source))\n", 1, "2nd"},
    {"an input list without parentheses", "(define Bad Source dest = 0)\n", 1, "2nd"},
    {"a header cut short", "(define Short (Source", 1, "2nd"},
    {"an index past the last effect", "", 3, "4th"},
};

// Each case in its own test, as the custom effects are read once per process.
class CustomEffectCaseTest : public CustomEffectFailureTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CustomEffectCaseTest, MakesANoCustomNodeThatRendersZero) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  const Case &c = GetParam();
  start(std::string(kGood) + c.customs);
  std::string name = "Custom";
  PluginInfo info(name.data(), c.index);
  vztest::ErrorCapture errors;
  TestEffectNode *node = nullptr;
  EXPECT_EQ(vztest::abort_code([&] { node = new TestEffectNode(&info); }), 0);
  ASSERT_NE(node, nullptr);
  node->setParent(NRiNode::getRoot());
  EXPECT_TRUE(errors.has(7, missing_warning(c.ordinal, config_path))) << testing::PrintToString(errors.texts());
  genotype *g = node->selected_genotype();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "NoCustom");
  EXPECT_TRUE(node->globals->kind_flags & GLOBALS_CUSTOM_EFFECT);
  EXPECT_EQ(node->getNbInputs(), 0);
  // NoCustom's output is 0 everywhere, in one band or in several.
  for (int band : {0, 3}) {
    SCOPED_TRACE(band);
    Rendered r = hostb::render(node->output_plug, band, NRiIRect(0, 0, 9, 7));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.pixels.size(), (size_t)9 * 7 * 4 * (size_t)r.bytes);
    size_t nonzero = 0;
    for (unsigned char b : r.pixels) nonzero += b != 0;
    EXPECT_EQ(nonzero, 0u);
  }
  delete node;
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomEffectCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return "Case" + std::to_string(p.index); });

// The good effect before the broken one still compiles and renders.
TEST_F(CustomEffectFailureTest, TheEffectBeforeABrokenOneStillLoads) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  start(std::string(kGood) + kCases[0].customs);
  std::string name = "Custom";
  PluginInfo info(name.data(), 0);
  vztest::ErrorCapture errors;
  TestEffectNode node(&info);
  genotype *g = node.selected_genotype();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "Good");
  EXPECT_EQ(node.getNbInputs(), 1);
  EXPECT_FALSE(errors.has(7, missing_warning("1st", config_path)));
}

// The script compiler's declarations: the broken effect is declared from its
// header alone, without parameters, and declaring does not unwind.
TEST_F(CustomEffectFailureTest, DeclarationsSkipTheParametersOfAnEffectThatDoesNotCompile) {
  if (!vztest::in_new_process()) return;  // the plug-in starts once per process
  start(std::string(kGood) + kCases[0].customs);
  vztest::ErrorCapture errors;
  std::string decl;
  EXPECT_EQ(vztest::abort_code([&] { decl = make_custom_declarations(2); }), 0);
  EXPECT_NE(decl.find("image Good("), std::string::npos) << decl;
  EXPECT_NE(decl.find("float amount=0.5"), std::string::npos) << decl;
  EXPECT_NE(decl.find("image Broken(image Source=0)\n {return Q_Custom_1in(Source,\"Broken\",-1);}\n"),
            std::string::npos)
      << decl;
  EXPECT_TRUE(errors.has(8, "In Broken: the text ends inside the definition.")) << testing::PrintToString(errors.texts());
}

}  // namespace
