// Every text's parameter declarations against the documented parameter lists
// (data/documented_parameters.txt): for each node type and effect, the
// names, their order and their defaults. A top-level assignment of a
// constant declares a parameter, so a constant written at the top level of a
// text by mistake shows here as a parameter no list has.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/language.h"
#include "language/loading.h"
#include "language/param.h"
#include "registry/effect_texts.h"
#include "runtime/testing/testing.h"
#include "nodefuns/testing/full_catalogue.h"

namespace {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

// One documented list: the declarations as they would be written in a text,
// "name=default ...", without options.
using DocumentedLists = std::map<std::pair<std::string, std::string>, std::string>;

DocumentedLists read_documented_lists() {
  DocumentedLists lists;
  std::ifstream in(std::string(REGISTRY_TESTS_DATA_DIR) + "/documented_parameters.txt");
  EXPECT_TRUE(in.good()) << "documented_parameters.txt is missing";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    const size_t colon = line.find(':');
    if (blank == std::string::npos || colon == std::string::npos || colon < blank) {
      ADD_FAILURE() << "unreadable line: " << line;
      continue;
    }
    std::string type = line.substr(0, blank);
    std::string effect = line.substr(blank + 1, colon - blank - 1);
    bool fresh = lists.emplace(std::make_pair(type, effect), line.substr(colon + 1)).second;
    EXPECT_TRUE(fresh) << "listed twice: " << type << " " << effect;
  }
  return lists;
}

std::string effect_of(const char *text) {
  const size_t p = strlen("(def_effect ");
  const std::string s = text;
  return s.substr(p, s.find_first_of(" (", p) - p);
}

// A parameter's name and defaults as one line.
std::string declaration(const Param *p) {
  std::ostringstream s;
  s << p->name << "=";
  if (p->n_channels > 1) s << "[";
  for (int k = 0; k < p->n_channels; k++) {
    if (k) s << " ";
    if (p->default_exprs[k])
      s << '"' << p->default_exprs[k] << '"';
    else
      s << p->defaults[k];
  }
  if (p->n_channels > 1) s << "]";
  return s.str();
}

std::vector<std::string> declarations(const genotype *g) {
  std::vector<std::string> d;
  for (int p = 0; p < g->n_params; p++) d.push_back(declaration(g->params[p]));
  return d;
}

genotype_ptr compile_quietly(const std::string &text) {
  vztest::ErrorCapture quiet;  // a reference's parameters go unused, which is reported
  return genotype_ptr(make_genotype_from_string(text.c_str()));
}

// The texts compile with rgb images, as a node is first made; the counts
// another test left are put back afterwards.
class RegistryDocumentedParams : public ::testing::Test {
 protected:
  void SetUp() override {
    vztest::use_full_catalogue();
    compile_state_reader_elnums(saved_, &saved_default_);
    for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 3);
    set_default_image_elnum(3);
  }
  void TearDown() override {
    for (int k = 1; k <= 4; k++) set_source_image_elnum(k, saved_[k + 2]);
    set_default_image_elnum(saved_default_);
  }
  uint8_t saved_[7] = {};
  uint8_t saved_default_ = 3;
};

TEST_F(RegistryDocumentedParams, EveryTextDeclaresItsDocumentedParameters) {
  const DocumentedLists lists = read_documented_lists();
  ASSERT_FALSE(lists.empty());
  std::set<std::pair<std::string, std::string>> seen;
  int texts_checked = 0;
  for (const RegistryNodeType &t : registry_node_types) {
    const char *const *texts = registry_texts(&t);
    ASSERT_NE(texts, nullptr) << t.name;
    for (int k = 0; k < t.n_definitions; k++) {
      SCOPED_TRACE(std::string(t.name) + " text " + std::to_string(k + 1));
      ASSERT_NE(texts[k], nullptr);
      const std::string effect = effect_of(texts[k]);
      auto it = lists.find({t.name, effect});
      if (it == lists.end()) {
        ADD_FAILURE() << "no documented list for " << effect;
        continue;
      }
      seen.insert(it->first);
      // The documented list, read by the same reader in a text of its own.
      genotype_ptr reference = compile_quietly("(def_effect Reference (Source) " + it->second + " dest=Source)");
      genotype_ptr g = compile_quietly(texts[k]);
      if (reference == nullptr || g == nullptr) {
        ADD_FAILURE() << effect << (reference ? ": the text does not compile" : ": unreadable list " + it->second);
        continue;
      }
      EXPECT_EQ(declarations(g.get()), declarations(reference.get())) << effect;
      texts_checked++;
    }
  }
  for (const auto &[key, list] : lists)
    EXPECT_TRUE(seen.count(key)) << key.first << " " << key.second << " has no text";
  EXPECT_GT(texts_checked, 0);
}

}  // namespace
