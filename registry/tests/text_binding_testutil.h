// The check that a node type's effect texts compile without a message at
// level 7 or above for every element count the host can give their inputs.
#pragma once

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

namespace vztest {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

// The element counts the host can give input k of a text: luminance (1)
// and rgb (3) always, luminance with alpha (2) with luma_alpha_ok, and
// rgba (4) with rgba_ok or rgba_ok_for_input k.
inline std::vector<int> allowed_elnums(const std::string &text, int k) {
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

// The number of inputs a text names.
inline int n_inputs(const std::string &text) {
  const size_t open = text.find('(', 1);
  const size_t close = text.find(')', open);
  std::istringstream in(text.substr(open + 1, close - open - 1));
  std::string w;
  int n = 0;
  while (in >> w) n++;
  return n;
}

// Texts 1 .. written of node type name (all of them when written is
// negative) each bind at every combination of their inputs' element counts.
inline void expect_texts_bind(const char *name, int written = -1) {
  use_full_catalogue();
  const RegistryNodeType *t = registry_find_node_type(name);
  ASSERT_NE(t, nullptr) << name;
  const char *const *texts = registry_texts(t);
  ASSERT_NE(texts, nullptr) << name;
  if (written < 0) written = t->n_definitions;
  ASSERT_LE(written, t->n_definitions) << name;
  for (int i = 0; i < written; i++) {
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
        ErrorCapture capture;
        g.reset(make_genotype_from_string(texts[i]));
        for (const ErrorRecord &r : capture.records())
          if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
      }
      EXPECT_NE(g, nullptr) << name << " text " << i + 1 << " elnums " << counts;
      EXPECT_EQ(serious, std::vector<std::string>{}) << name << " text " << i + 1 << " elnums " << counts;
      int k = 0;
      while (k < n && ++pick[k] == sets[k].size()) pick[k++] = 0;
      if (k == n) break;
    }
  }
  for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 3);
  set_default_image_elnum(3);
}

}  // namespace vztest
