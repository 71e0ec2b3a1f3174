// The texts of the grain, diffuse, pattern, feedback and flicker node types compile
// without a message at level 7 or above when their images have 1, 2, 3 or 4
// elements.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "runtime/testing/testing.h"

namespace {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

// Each node type with the number of its leading texts that are written.
struct written_type {
  const char *name;
  int written;
};
const written_type kTypes[] = {{"Q_Grain", 3},         {"Q_Diffuse", 2},        {"Q_Psyko", 4},
                                {"Q_Feedback", 5},      {"Q_FeedbackDistort", 1}, {"Q_Flicker", 1},
                                {"Q_FlickerRemove", 2}, {"Q_FlickerMatch", 2},    {"Q_FlickerRmMatte", 4},
                                {"Q_FlickerMchMatte", 4}};

// The element counts the host can give input k of a text: luminance (1)
// and rgb (3) always, luminance with alpha (2) with luma_alpha_ok, and
// rgba (4) with rgba_ok or rgba_ok_for_input k.
std::vector<int> allowed_elnums(const std::string &text, int k) {
  auto has = [&](const std::string &word) {
    for (const char *sep : {" ", ")"})
      for (const char *open : {"(", " "})
        if (text.find(std::string(open) + word + sep) != std::string::npos) return true;
    return false;
  };
  std::vector<int> e = {1, 3};
  if (has("luma_alpha_ok")) e.push_back(2);
  if (has("rgba_ok") || has("rgba_ok_for_input " + std::to_string(k))) e.push_back(4);
  return e;
}

int n_inputs(const std::string &text) {
  const size_t open = text.find('(', 1);
  const size_t close = text.find(')', open);
  std::istringstream in(text.substr(open + 1, close - open - 1));
  std::string w;
  int n = 0;
  while (in >> w) n++;
  return n;
}

TEST(GrainTimeTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  vztest::use_full_catalogue();
  for (const written_type &w : kTypes) {
    const char *name = w.name;
    const RegistryNodeType *t = registry_find_node_type(name);
    ASSERT_NE(t, nullptr) << name;
    const char *const *texts = registry_texts(t);
    ASSERT_NE(texts, nullptr) << name;
    ASSERT_LE(w.written, t->n_definitions) << name;
    for (int i = 0; i < w.written; i++) {
      ASSERT_NE(texts[i], nullptr) << name << " text " << i + 1;
      const std::string text = texts[i];
      const int n = n_inputs(text);
      std::vector<std::vector<int>> sets;
      for (int k = 0; k < n; k++) sets.push_back(allowed_elnums(text, k));
      std::vector<size_t> pick(n, 0);
      for (;;) {
        std::string counts;
        for (int k = 0; k < n; k++) {
          set_source_image_elnum(k + 1, sets[k][pick[k]]);
          counts += std::to_string(sets[k][pick[k]]);
        }
        std::vector<std::string> serious;
        std::unique_ptr<genotype, genotype_deleter> g;
        {
          vztest::ErrorCapture capture;
          g.reset(make_genotype_from_string(texts[i]));
          for (const vztest::ErrorRecord &r : capture.records())
            if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
        }
        EXPECT_NE(g, nullptr) << name << " text " << i + 1 << " elnums " << counts;
        EXPECT_EQ(serious, std::vector<std::string>{}) << name << " text " << i + 1 << " elnums " << counts;
        int k = 0;
        while (k < n && ++pick[k] == sets[k].size()) pick[k++] = 0;
        if (k == n) break;
      }
    }
  }
  for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 3);
  set_default_image_elnum(3);
}

}  // namespace
