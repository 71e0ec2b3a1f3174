// The output's alpha copied from an input: the source is the input the
// effect names, whatever order the node's inputs, the effect's own list and
// the input descriptors keep; an entry that names no input leaves the
// fallback alpha; and no exec reads the buffers of an earlier node's inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/tests/effect_node_fixtures.h"
#include "language/effect_table.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::Rendered;
using hostb::TestEffectNode;

namespace {

constexpr int W = 16, H = 12;

// A reader whose alpha is the constant a and whose colours vary.
ReadNode *reader(int a, const char *id) {
  return new ReadNode(W, H, 0xf, [a](int x, int y, int s) { return s == 0 ? a : (x * 7 + y * 13 + s * 50) % 256; },
                      id);
}

class AlphaSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }

  // Renders a node with two connected inputs and deletes it with its
  // readers, leaving freed input buffers behind.
  void render_and_delete_a_two_input_node() {
    NodeType two("Q_HbTwo", {"(def_effect Two (Source Background) dest=(+ Source Background))"});
    ReadNode *a = reader(17, "first-a");
    ReadNode *b = reader(33, "first-b");
    TestEffectNode *n = new TestEffectNode(two.info);
    n->getInput(0u)->connect(a->out);
    n->getInput(1u)->connect(b->out);
    ASSERT_TRUE(hostb::render(n->output_plug).ok);
    delete n;
    delete a;
    delete b;
  }

  vztest::ScratchConfigDir config;
};

struct Case {
  const char *what;
  std::vector<const char *> texts;
  int expected_alpha;  // every output pixel's alpha
};

// Without an alpha source the output's alpha is left as the host's buffer
// held it (0 here), never taken from another input.

// Readers by input name: Source's alpha is 99, Background's 71.
const Case kCases[] = {
    {"the named input after a refused name",
     {"(def_effect Odd (LongLongLongName Background) dest=(element_of Background 0))",
      "(def_effect Other (Source) dest=Source)"},
     71},
    {"an entry that names the refused input",
     {"(def_effect Odd (Source LongLongLongName) (copy_alpha_z 1) dest=(element_of Source 0))",
      "(def_effect Other (Background) dest=Background)"},
     0},
    {"the effect's own order against the node's",
     {"(def_effect Other (Source) dest=Source)",
      "(def_effect Odd (LongLongLongName Background) dest=(element_of Background 0))"},
     71},
};

TEST_F(AlphaSourceTest, AlphaComesFromTheNamedInputOrIsTheFallback) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    render_and_delete_a_two_input_node();
    NodeType odd("Q_HbOdd", c.texts);
    TestEffectNode *n = new TestEffectNode(odd.info);
    // Odd is the effect shown, whichever definition comes first.
    n->effect_plug->set("Odd");
    std::vector<ReadNode *> readers;
    ASSERT_EQ(n->getNbInputs(), 2);
    for (int i = 0; i < n->getNbInputs(); i++) {
      const char *name = table_get_input_name_i(n->table(), i);
      readers.push_back(reader(strcmp(name, "Background") == 0 ? 71 : 99, name));
      n->getInput(i)->connect(readers.back()->out);
    }
    Rendered r = hostb::render(n->output_plug);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bytes, 1);
    ASSERT_EQ(n->selected_genotype()->name, "Odd");
    size_t wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) wrong += hostb::sample(r, W, x, y, 0) != c.expected_alpha;
    EXPECT_EQ(wrong, 0u) << "first alpha " << hostb::sample(r, W, 0, 0, 0);
    delete n;
    for (ReadNode *rd : readers) delete rd;
  }
}

}  // namespace
