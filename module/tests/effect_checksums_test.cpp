// Every effect of the registry that renders renders exactly as it did when
// the checksum table was made: vzhost renders each one through the module at
// its defaults, with the sample photographs as inputs (astronaut, coffee,
// rocket in input order), and the FNV-1a 64 hash of the PAM it writes must
// match the table (data/effect_checksums.txt, written by
// make_effect_checksums.py). Speed work on kernels, converters and the
// evaluator must keep every byte; a deliberate change of an effect's output
// regenerates the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

struct Row {
  std::string node, effect, hash;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.node << " " << r.effect; }

std::vector<Row> read_table() {
  std::vector<Row> rows;
  std::ifstream f(vztest::source_path("module/tests/data/effect_checksums.txt"));
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    if (std::getline(s, r.node, '\t') && std::getline(s, r.effect, '\t') && std::getline(s, r.hash))
      rows.push_back(r);
  }
  return rows;
}

std::string fnv1a64_hex(const std::string &data) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
  return buf;
}

// The node types whose effects the table holds, and each one's inputs in
// order.
struct NodeInputs {
  const char *node;
  std::vector<const char *> inputs;
};
const std::vector<NodeInputs> &table_nodes() {
  static const std::vector<NodeInputs> nodes = {
      {"Q_ColorOps", {"Source"}},
      {"Q_MathOps", {"SourceA", "SourceB"}},
      {"Q_Layer", {"Foreground", "Background", "Matte"}},
      {"Q_Wipes", {"From", "To"}},
      {"Q_WipeLine", {"From", "To"}},
      {"Q_Dissolves", {"From", "To"}},
      {"Q_DissolveStatic", {"From", "To"}},
      {"Q_DissolveFilm", {"From", "To"}},
  };
  return nodes;
}

std::string underscores_for_blanks(std::string s) {
  for (char &c : s)
    if (c == ' ') c = '_';
  return s;
}

const NodeInputs *inputs_of(const std::string &node) {
  for (const NodeInputs &n : table_nodes())
    if (n.node == node) return &n;
  return nullptr;
}

// One test per row of the table, so that a parallel test run spreads them.
class EffectChecksums : public vztest::ModuleHostTest, public ::testing::WithParamInterface<Row> {};

TEST_P(EffectChecksums, EachEffectAtItsDefaultsKeepsItsBytes) {
  const Row &row = GetParam();
  const NodeInputs *n = inputs_of(row.node);
  ASSERT_NE(n, nullptr) << row.node;
  static const char *const samples[] = {"astronaut.ppm", "coffee.ppm", "rocket.ppm"};
  std::string out = path("out.pam");
  std::remove(out.c_str());
  std::vector<std::string> args = {"--node", row.node, "--effect", underscores_for_blanks(row.effect)};
  for (size_t k = 0; k < n->inputs.size(); k++) {
    args.push_back("--input");
    args.push_back(std::string(n->inputs[k]) + "=" + vztest::source_path("samples/") + samples[k % 3]);
  }
  args.push_back("--out");
  args.push_back(out);
  vztest::RunResult r = vzhost(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = vztest::read_file(out);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(fnv1a64_hex(bytes), row.hash);
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectChecksums, ::testing::ValuesIn(read_table()),
                         [](const ::testing::TestParamInfo<Row> &i) {
                           std::string name = i.param.node.substr(2) + "_" + i.param.effect;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(EffectChecksumTable, EveryRowBelongsToANodeTheTestRenders) {
  std::vector<Row> rows = read_table();
  ASSERT_GE(rows.size(), 59u);
  std::set<std::string> nodes;
  for (const NodeInputs &n : table_nodes()) nodes.insert(n.node);
  std::set<std::string> checked;
  for (const Row &r : rows) {
    EXPECT_TRUE(nodes.count(r.node)) << r.node;
    EXPECT_EQ(r.hash.size(), 16u) << r.node << " " << r.effect;
    checked.insert(r.node);
  }
  for (const NodeInputs &n : table_nodes()) EXPECT_TRUE(checked.count(n.node)) << "the table holds no effect of " << n.node;
}

}  // namespace
